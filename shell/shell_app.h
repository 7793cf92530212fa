// The application object: runs the main dialog modally; the program ends
// when that dialog closes.
#pragma once

#include <QApplication>

namespace tollvik {

class ShellApp : public QApplication {
    Q_OBJECT

public:
    // Qt takes the options it knows from the command line; nothing else of
    // it is read. No application name is set: Qt takes the program's.
    ShellApp(int& argc, char** argv);

    // Runs the main dialog until "Quit", Enter, Esc or the close box ends it,
    // whatever the end code. Returns false: there is nothing left to run.
    bool InitInstance();
};

}  // namespace tollvik
