// Runs the shell's test classes inside the real application object.
//
//   shell_tests CLASS [QtTest options]   one class: templates, main_dialog, program
//   shell_tests                          all of them
#include <QObject>
#include <QtTest>

#include <cstring>
#include <memory>
#include <vector>

#include "shell_app.h"
#include "tests.h"

int main(int argc, char* argv[]) {
    tollvik::ShellApp app(argc, argv);

    struct Entry {
        const char* name;
        std::unique_ptr<QObject> (*make)();
    };
    const Entry entries[] = {
        {"templates", makeTemplateTests},
        {"main_dialog", makeMainDialogTests},
        {"program", makeProgramTests},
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
