#include "shell_app.h"

#include "main_dialog.h"
#include "version.h"

namespace tollvik {

ShellApp::ShellApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationVersion(QStringLiteral(TOLLVIK_VERSION));
    setDesktopFileName(QStringLiteral("tollvik"));
}

bool ShellApp::InitInstance() {
    MainDialog dialog;
    dialog.DoModal();
    return false;
}

}  // namespace tollvik
