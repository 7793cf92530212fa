#include "shell_app.h"

#include <QSettings>

#include "main_dialog.h"
#include "version.h"

namespace tollvik {

namespace {

// QApplication keeps references to its argument count and vector for its
// whole life; the one application object gets these.
int qtArgc = 1;
char fallbackName[] = "tollvik";
char* qtArgv[] = {fallbackName, nullptr};

// Qt's file dialog restores its folder, history, sidebar and view from the
// user's settings when it opens and stores them when it closes, through
// QSettings(UserScope, "QtProject") in the native format. Where that format is
// a file (Unix), point both scopes at a path that can neither be read nor
// created, so that every such read finds nothing and every write fails silently.
void keepNoSettings() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    const QString nowhere = QStringLiteral("/dev/null");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, nowhere);
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, nowhere);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, nowhere);
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, nowhere);
#endif
}

// Runs before the QApplication base is built, so that nothing Qt does at
// start-up sees the command line or a settings file.
int& programNameOnly(int argc, char** argv) {
    if (argc > 0 && argv != nullptr && argv[0] != nullptr) qtArgv[0] = argv[0];
    keepNoSettings();
    return qtArgc;
}

}  // namespace

ShellApp::ShellApp(int argc, char** argv) : QApplication(programNameOnly(argc, argv), qtArgv) {
    setApplicationVersion(QStringLiteral(TOLLVIK_VERSION));
    setDesktopFileName(QStringLiteral("org.tollvik.Tollvik"));  // org.tollvik.Tollvik.desktop
}

// Not static, though it reads no member: the dialog runs on this application,
// which must have been built first.
bool ShellApp::InitInstance() {  // NOLINT(readability-convert-member-functions-to-static)
    MainDialog dialog;
    dialog.DoModal();
    return false;
}

}  // namespace tollvik
