// The application object: runs the main dialog modally; the program ends
// when that dialog closes.
#pragma once

#include <QApplication>

namespace tollvik {

class ShellApp : public QApplication {
    Q_OBJECT

public:
    // Qt is handed the program name alone: nothing of the command line is
    // read, not even the options Qt itself would take. No application name is
    // set: Qt takes the program's. The program keeps no settings, so the
    // settings that Qt's own dialogs read and write are sent nowhere.
    ShellApp(int argc, char** argv);

    // Runs the main dialog until "Quit", Enter, Esc or the close box ends it,
    // whatever the end code. Returns false: there is nothing left to run.
    bool InitInstance();
};

}  // namespace tollvik
