// Runs the shell's test classes inside the real application object.
//
//   shell_tests CLASS [QtTest options]   one class: templates, main_dialog, run_report, program, disc
//   shell_tests                          all of them
//
// The tests run with configuration, data and cache folders of their own,
// fresh for each run and removed after it, so that whatever the dialogs might
// read or write is never the user's.
#include <QByteArray>
#include <QDir>
#include <QObject>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>
#include <memory>
#include <vector>

#include "shell_app.h"
#include "tests.h"

int main(int argc, char* argv[]) {
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/shell_tests-home-XXXXXX"));
    if (!home.isValid()) qFatal("no scratch folder for the settings");
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const QString dir = home.filePath(QString::fromLatin1(name).toLower());
        QDir().mkpath(dir);
        qputenv(name, QFile::encodeName(dir));
    }

    // Options that Qt itself would take from a command line: the application
    // object must ignore them (program_test checks that it did).
    char reverse[] = "-reverse";
    char titleOption[] = "-qwindowtitle";
    char title[] = "Taken from the command line";
    char* appArgv[] = {argv[0], reverse, titleOption, title, nullptr};
    tollvik::ShellApp app(4, appArgv);

    struct Entry {
        const char* name;
        std::unique_ptr<QObject> (*make)();
    };
    const Entry entries[] = {
        {"templates", makeTemplateTests},
        {"main_dialog", makeMainDialogTests},
        {"run_report", makeRunReportTests},
        {"program", makeProgramTests},
        {"disc", makeDiscTests},
    };

    const char* only = argc > 1 && argv[1][0] != '-' ? argv[1] : nullptr;
    std::vector<char*> args{argv[0]};
    for (int i = only ? 2 : 1; i < argc; ++i) args.push_back(argv[i]);

    int failures = 0;
    bool ran = false;
    for (const Entry& e : entries) {
        if (only && std::strcmp(only, e.name) != 0) continue;
        ran = true;
        std::unique_ptr<QObject> tests = e.make();
        failures += QTest::qExec(tests.get(), static_cast<int>(args.size()), args.data());
    }
    if (!ran) {
        qCritical("no test class named %s", only);
        return 2;
    }
    return failures == 0 ? 0 : 1;
}
