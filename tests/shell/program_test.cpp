// The application object and the tollvik program as a whole.
#include <QProcess>
#include <QPushButton>
#include <QtTest>
#include <iterator>

#include "main_dialog.h"
#include "shell_app.h"
#include "support.h"
#include "tests.h"
#include "version.h"

using namespace shelltest;

// Exercises the application object's start-up, the version constants and the handling of
// command-line arguments. The in-process cases work on the application instance that already
// exists in the test process, so they depend on how it was constructed. The last case instead
// launches the built program as a separate process and watches it from outside.
class ProgramTests : public QObject {
    Q_OBJECT

private slots:
    void initInstanceRunsTheDialogOnceAndReturnsFalse_data();
    void initInstanceRunsTheDialogOnceAndReturnsFalse();
    void versionIs1001();
    void qtTakesNoOptionsFromTheCommandLine();
    void programTakesNothingFromItsCommandLine();
};

void ProgramTests::initInstanceRunsTheDialogOnceAndReturnsFalse_data() {
    QTest::addColumn<bool>("quit");  // "Quit" (IDOK) or Esc (IDCANCEL): the same end
    QTest::newRow("Quit") << true;
    QTest::newRow("Esc") << false;
}

void ProgramTests::initInstanceRunsTheDialogOnceAndReturnsFalse() {
    QFETCH(bool, quit);
    auto* app = qobject_cast<tollvik::ShellApp*>(QCoreApplication::instance());
    QVERIFY(app);

    // Runs while the dialog is open. A failing QVERIFY here records the failure but returns only
    // from this lambda, not from the test.
    Answer end = [quit](QWidget* w) {
        auto* d = qobject_cast<tollvik::MainDialog*>(w);
        QVERIFY(d);
        if (quit) {
            QTest::mouseClick(d->controlAs<QPushButton>(IDOK), Qt::LeftButton);
        } else {
            QTest::keyClick(d, Qt::Key_Escape);
        }
    };
    // Starts as true so that the check for false proves InitInstance returned and its result was
    // stored.
    bool result = true;
    const QList<ModalSeen> seen = answerModals([&] { result = app->InitInstance(); }, {end});
    QVERIFY(!result);
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].className, QStringLiteral("tollvik::MainDialog"));
    QCOMPARE(seen[0].title, QStringLiteral("Tollvik"));
    QCOMPARE(seen[0].parent, nullptr);
}

void ProgramTests::versionIs1001() {
    // File and product version 1.0.0.1, written "1, 0, 0, 1" in the version
    // resource; the About box shows "Tollvik Version 1.0" (main_dialog).
    QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral("1.0.0.1"));
    QCOMPARE(QStringLiteral(TOLLVIK_VERSION_TEXT), QStringLiteral("1, 0, 0, 1"));
    // The macro expands to a comma-separated list, so it can initialise an array, which is then
    // compared element by element.
    const int commas[] = {TOLLVIK_VERSION_COMMAS};
    QCOMPARE(QList<int>(std::begin(commas), std::end(commas)), (QList<int>{1, 0, 0, 1}));
}

void ProgramTests::qtTakesNoOptionsFromTheCommandLine() {
    // shell_tests hands the application object "-reverse -qwindowtitle ...".
    QCOMPARE(QCoreApplication::arguments().size(), 1);
    // Had Qt acted on "-reverse", this would be Qt::RightToLeft.
    QCOMPARE(QGuiApplication::layoutDirection(), Qt::LeftToRight);
    tollvik::MainDialog d;
    d.Create();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    QCOMPARE(d.windowTitle(), QStringLiteral("Tollvik"));
    // The native window keeps its own title, so it is compared as well as the widget's;
    // windowHandle() is null until that window has been created.
    QCOMPARE(d.windowHandle()->title(), QStringLiteral("Tollvik"));
    QVERIFY(!d.isRightToLeft());
}

void ProgramTests::programTakesNothingFromItsCommandLine() {
    WorkDir dir;
    const QString input = dir.file(QStringLiteral("in.mpg"));
    // A real stream with video, so an engine run would have something to extract.
    writeFile(input, programStream({{0xE0, payload(100, 0)}}));

    // Arguments a demultiplexer might take: the program neither runs the engine
    // on them nor ends; it shows its dialog and waits.
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(dir.path());
    program.start(QStringLiteral(TOLLVIK_PROGRAM),
                  {input, QStringLiteral("Out"), QStringLiteral("--no-video")});
    QVERIFY(program.waitForStarted());
    // False means the two seconds ran out with the process still alive, so a passing run takes at
    // least that long.
    QVERIFY(!program.waitForFinished(2000));
    QCOMPARE(program.state(), QProcess::Running);
    QCOMPARE(dir.files(), QStringList{"in.mpg"});
    // The dialog would wait forever, so the process is killed, then waited for before the locals
    // are destroyed.
    program.kill();
    program.waitForFinished();
}

std::unique_ptr<QObject> makeProgramTests() { return std::make_unique<ProgramTests>(); }

#include "program_test.moc"
