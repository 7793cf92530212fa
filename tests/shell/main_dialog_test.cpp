// The main dialog driven as a user drives it: real widgets, real message
// boxes and the real file dialog, answered by the test; real engine runs on
// tiny program streams written into a scratch folder.
#include "main_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDirIterator>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>
#include <cstdlib>
#include <memory>

#include "about_dialog.h"
#include "support.h"
#include "tests.h"
#include "window_placement.h"

using namespace shelltest;
using tollvik::AboutDialog;
using tollvik::MainDialog;

namespace {

// The contents writeSample stores under stream ids 0xE0 and 0xC0. The tests read the engine's
// _e0.m2v and _c0.m2a files back and compare them with these as a whole, so a lost, added or
// misrouted byte shows.
const QByteArray kVideo = payload(300, 1);
const QByteArray kAudio = payload(200, 7);

// Writes a stream of two packets, one video and one audio. The packet ids come back in the output
// names: 0xE0 gives "<base>_e0.m2v" and 0xC0 gives "<base>_c0.m2a".
QString writeSample(const WorkDir& dir, const QString& name = QStringLiteral("in.mpg")) {
    const QString path = dir.file(name);
    writeFile(path, programStream({{0xE0, kVideo}, {0xC0, kAudio}}));
    return path;
}

QLineEdit* pathEdit(const MainDialog& d) { return d.controlAs<QLineEdit>(IDC_INPUT_PATH); }
QLineEdit* baseEdit(const MainDialog& d) { return d.controlAs<QLineEdit>(IDC_BASE_NAME); }
QCheckBox* videoBox(const MainDialog& d) { return d.controlAs<QCheckBox>(IDC_DISABLE_VIDEO); }
QPushButton* button(const tollvik::TemplateDialog& d, int id) { return d.controlAs<QPushButton>(id); }

// The events are delivered synchronously, so a click whose handler opens a modal dialog returns
// only after that dialog has ended. Such clicks therefore go inside answerModals, which answers
// the dialog meanwhile.
void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }

// The edit is cleared first because key clicks insert at the caret and would add to the old text.
// The keys change the widget alone: the dialog's m_baseName stays as it was until a command takes
// the fields in, a difference several tests depend on.
void typeInto(QLineEdit* edit, const QString& text) {
    edit->clear();
    QTest::keyClicks(edit, text);
}

// A snapshot of the three controls a user can change, taken before an action and compared after
// it. The defaulted operator== is what QCOMPARE uses.
struct Fields {
    QString path, base;
    bool noVideo;
    bool operator==(const Fields&) const = default;
};
Fields fieldsOf(const MainDialog& d) {
    return {pathEdit(d)->text(), baseEdit(d)->text(), videoBox(d)->isChecked()};
}

// QCOMPARE finds this overload through the argument's namespace and prints both sides with it when
// they differ. The result has to be a heap copy, which QTest::toString makes, because QtTest
// deletes the string after printing it.
char* toString(const Fields& f) {
    return QTest::toString(
        QStringLiteral("path '%1', base '%2', %3").arg(f.path, f.base, f.noVideo ? "ticked" : "clear"));
}

// Chooses `path` in the file dialog and confirms it with "Open".
Answer chooseFile(const QString& path) {
    // The path is captured by value, since the answer runs later, from inside the file dialog's
    // event loop. A QVERIFY that fails in here leaves only this lambda: the failure is recorded,
    // but the calling test carries on with its next line.
    return [path](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        QVERIFY(dialog);
        dialog->selectFile(path);
        // "buttonBox" is the object name inside Qt's own widget-based file dialog. A native
        // platform dialog has no such child, so this lookup also depends on the shell opening the
        // Qt one.
        auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        QVERIFY(buttons);
        click(buttons->button(QDialogButtonBox::Open));
    };
}

// A dialog that was initialised and shown as on start-up, without a modal run.
struct ShownDialog {
    MainDialog dialog;
    // Create() returns with the dialog on screen, which lets a test press buttons and inspect the
    // state between presses. Tests that need the end code of a run call DoModal() instead.
    ShownDialog() {
        dialog.Create();
        if (!QTest::qWaitForWindowExposed(&dialog)) qWarning("main dialog not exposed");
    }
};

}  // namespace

// Each _data slot fills a table, and QtTest runs the slot of the same name once per row. A press
// that may open a dialog is wrapped in answerModals, which plays the given answers and returns
// what it saw; engine calls and message boxes both land in steps(). That list is shared by the
// whole process, so it is cleared just before the press whose order is checked.
class MainDialogTests : public QObject {
    Q_OBJECT

private slots:
    // "Demux": the two field tests in their order, then the run; each message as written.
    void demuxChecksFieldsThenRuns_data();
    void demuxChecksFieldsThenRuns();
    void videoSwitchIsHandedToTheEngine();
    void runShowsProgressAndDefersClose();

    // "Select Source ...".
    void fileDialogOffersItsFilters();
    void confirmedChoiceSetsAllThreeControls();
    void cancelledChoiceChangesNothing();
    void typedNameOfMissingFileIsAcceptedAndFailsTheRun();
    void fileDialogNeitherReadsNorWritesSettings();

    // Where the dialogs open.
    void centredPositionIsTheFramesCentre_data();
    void centredPositionIsTheFramesCentre();
    void dialogsOpenCentred_data();
    void dialogsOpenCentred();

    void keysAndButtonsEndTheDialog_data();
    void keysAndButtonsEndTheDialog();
    void arrowKeysMoveWithinAGroup_data();
    void arrowKeysMoveWithinAGroup();
    void aboutBoxIsFreshAndModal_data();
    void aboutBoxIsFreshAndModal();
    void otherSystemCommandsAreLeftToTheDefault_data();
    void otherSystemCommandsAreLeftToTheDefault();
};

// An empty "message" stands for a run without any message box, and an empty "output" for one that
// adds no file. In "order" the entries with " [wait]" happened under the wait cursor: the video
// switch is passed on before the cursor is set, the demuxing and the failure message come while it
// is held.
void MainDialogTests::demuxChecksFieldsThenRuns_data() {
    QTest::addColumn<QString>("source");  // "" none, "sample" a program stream, "missing" no such file
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("output");     // the video file expected, if the run succeeds
    QTest::addColumn<QStringList>("order");  // what the handler does, in order

    const QString noInput = QStringLiteral("Need to specify input file");
    const QString noName = QStringLiteral("Need to specify an output name.  For example: Out");
    const QString box = QStringLiteral("QMessageBox 'Tollvik': ");
    // With both fields empty only the input message appears, which fixes the order of the two
    // tests: the source first, and no second box after the first refusal.
    QTest::newRow("nothing given") << ""
                                   << "" << noInput << "" << QStringList{box + noInput};
    QTest::newRow("name but no source") << ""
                                        << "Out" << noInput << "" << QStringList{box + noInput};
    QTest::newRow("source but no name") << "sample"
                                        << "" << noName << "" << QStringList{box + noName};
    // The field test looks only for an empty path. A path to a file that does not exist passes it,
    // reaches the engine and comes back as the run's failure.
    QTest::newRow("source cannot be opened")
        << "missing"
        << "Out"
        << "Unable to process file"
        << ""
        << QStringList{"setVideoDisabled(0)", "demuxFile(missing.vob, Out) [wait]",
                       box + "Unable to process file [wait]"};
    QTest::newRow("success") << "sample"
                             << "Out"
                             << ""
                             << "Out_e0.m2v"
                             << QStringList{"setVideoDisabled(0)", "demuxFile(in.mpg, Out) [wait]"};
    // Only an empty name is refused; spaces are not trimmed. In the expected step the first of the
    // four spaces follows the comma and the other three are the name, which also starts the output
    // file "   _e0.m2v".
    QTest::newRow("name of spaces") << "sample"
                                    << "   "
                                    << ""
                                    << "   _e0.m2v"
                                    << QStringList{"setVideoDisabled(0)", "demuxFile(in.mpg,    ) [wait]"};
}

void MainDialogTests::demuxChecksFieldsThenRuns() {
    QFETCH(QString, source);
    QFETCH(QString, base);
    QFETCH(QString, message);
    QFETCH(QString, output);
    QFETCH(QStringList, order);

    WorkDir dir;
    QVERIFY(dir.isValid());
    QString path;
    if (source == u"sample") path = writeSample(dir);
    if (source == u"missing") path = dir.file(QStringLiteral("missing.vob"));
    // Listed after the sample is written, so the source file is part of the starting state and
    // only what the run adds can differ.
    const QStringList filesBefore = dir.files();

    ShownDialog shown;
    MainDialog& d = shown.dialog;
    pathEdit(d)->setText(path);
    typeInto(baseEdit(d), base);
    const Fields before = fieldsOf(d);

    // Entries left by earlier rows and tests would otherwise stand in front of this press's own.
    steps().clear();
    const QList<ModalSeen> seen = answerModals([&] { click(button(d, IDC_DEMUX)); });
    QCOMPARE(steps(), order);

    if (message.isEmpty()) {
        QCOMPARE(seen.size(), 0);
    } else {
        // The size is checked before seen[0] is read: a failed QCOMPARE returns from the test, so
        // an empty list is not indexed.
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen[0].className, QStringLiteral("QMessageBox"));
        QCOMPARE(seen[0].text, message);
        QVERIFY(seen[0].okOnly);
        QCOMPARE(seen[0].parent, &d);
        // Only the run's failure is reported while the wait cursor is still held.
        QCOMPARE(seen[0].waitCursor, message == u"Unable to process file");
    }
    QVERIFY(!QApplication::overrideCursor());
    QCOMPARE(fieldsOf(d), before);
    QCOMPARE(d.m_baseName, base);  // taken in as typed, spaces included

    // The folder must hold the old files plus exactly the two outputs, so a stray file fails the
    // row, as does any output left by a refused or failed run. The sort puts the names in the
    // order files() is compared in: in.mpg, Out_e0.m2v, Out_c0.m2a become Out_c0.m2a, Out_e0.m2v,
    // in.mpg, capitals first.
    QStringList expected = filesBefore;
    if (!output.isEmpty()) {
        QCOMPARE(readFile(dir.file(output)), kVideo);
        QCOMPARE(readFile(dir.file(base + QStringLiteral("_c0.m2a"))), kAudio);
        expected << output << base + QStringLiteral("_c0.m2a");
        expected.sort();
    }
    QCOMPARE(dir.files(), expected);
}

// Two runs in one dialog, the first with video off and the second with it on again. The second
// must pass an explicit 0 to the engine. The base names differ so that On_e0.m2v can only come
// from the second run.
void MainDialogTests::videoSwitchIsHandedToTheEngine() {
    WorkDir dir;
    ShownDialog shown;
    MainDialog& d = shown.dialog;
    pathEdit(d)->setText(writeSample(dir));

    typeInto(baseEdit(d), QStringLiteral("Off"));
    click(videoBox(d));
    QVERIFY(videoBox(d)->isChecked());
    steps().clear();
    QCOMPARE(answerModals([&] { click(button(d, IDC_DEMUX)); }).size(), 0);
    // The extra parentheses are needed because the preprocessor does not treat braces as grouping:
    // the comma inside the list would otherwise split it into two macro arguments.
    QCOMPARE(steps(), (QStringList{"setVideoDisabled(1)", "demuxFile(in.mpg, Off) [wait]"}));
    QCOMPARE(d.m_disableVideo, 1);
    QVERIFY(!QFile::exists(dir.file(QStringLiteral("Off_e0.m2v"))));
    QCOMPARE(readFile(dir.file(QStringLiteral("Off_c0.m2a"))), kAudio);

    // Cleared again before the next press: video comes back in that run.
    typeInto(baseEdit(d), QStringLiteral("On"));
    click(videoBox(d));
    steps().clear();
    QCOMPARE(answerModals([&] { click(button(d, IDC_DEMUX)); }).size(), 0);
    QCOMPARE(steps(), (QStringList{"setVideoDisabled(0)", "demuxFile(in.mpg, On) [wait]"}));
    QCOMPARE(d.m_disableVideo, 0);
    QCOMPARE(readFile(dir.file(QStringLiteral("On_e0.m2v"))), kVideo);
}

// Watches a run from inside with a timer, then checks afterwards what was sampled. This works only
// because the dialog handles events during the run, which is also how a close request can arrive
// before the run has ended.
void MainDialogTests::runShowsProgressAndDefersClose() {
    WorkDir dir;
    // About 3.4 MB, so the engine reports progress a few times (once per MiB).
    QList<Packet> packets;
    QByteArray video;
    // 1700 packets of 2000 bytes are 3,400,000 bytes, a little over three times 1,048,576, so at
    // least three reports fall within the run. The payloads are collected in order as the expected
    // video file.
    for (int i = 0; i < 1700; ++i) {
        packets.append({0xE0, payload(2000, i)});
        video += packets.last().payload;
    }
    const QString path = dir.file(QStringLiteral("big.vob"));
    writeFile(path, programStream(packets));

    ShownDialog shown;
    MainDialog& d = shown.dialog;
    auto* bar = d.findChild<QProgressBar*>(QStringLiteral("runProgress"));
    QVERIFY(bar);
    QVERIFY(!bar->isVisible());
    // The bar sits in free space: it covers no control of the template.
    for (QWidget* w : d.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // Template controls are recognised by their "controlId" property. Children without it are
        // helpers of the dialog and are left out of the overlap test.
        if (w != bar && w->property("controlId").isValid()) {
            QVERIFY2(!w->geometry().intersects(bar->geometry()), qPrintable(w->objectName()));
        }
    }
    QVERIFY(d.rect().contains(bar->geometry()));

    pathEdit(d)->setText(path);
    typeInto(baseEdit(d), QStringLiteral("Big"));

    // Timers still fire during the run: watch the dialog from one, and ask it to close.
    QStringList titles;
    // The first two start as true and are and-ed with every sample, so a single bad sample is
    // enough to make them false. With no samples at all they would stay true; the check on
    // titles.size() below rules that out.
    bool barShown = true, waitCursor = true, openAfterClose = false, closeAsked = false;
    QTimer watch;
    // An interval of zero makes the timer due each time the event loop is entered, so every round
    // of event handling during the run gives a sample.
    watch.setInterval(0);
    connect(&watch, &QTimer::timeout, [&] {
        // Ticks before the run starts or after it ends are dropped; the title, bar and cursor are
        // expected to differ there.
        if (!d.running()) return;
        titles << d.windowTitle();
        barShown = barShown && bar->isVisible();
        waitCursor = waitCursor && QApplication::overrideCursor() &&
                     QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        // Closing is asked for once, on the first sample inside the run. The visibility is read
        // straight after close() returns, which tells a request that was put off from one carried
        // out at once.
        if (!closeAsked) {
            closeAsked = true;
            d.close();
            openAfterClose = d.isVisible();
        }
    });
    watch.start();
    const QList<ModalSeen> seen = answerModals([&] { click(button(d, IDC_DEMUX)); });
    watch.stop();

    QCOMPARE(seen.size(), 0);
    QVERIFY(titles.size() >= 2);
    int last = 0;
    static const QRegularExpression percentTitle(QStringLiteral("^Tollvik - (\\d+)%$"));
    for (const QString& t : titles) {
        const QRegularExpressionMatch m = percentTitle.match(t);
        QVERIFY2(m.hasMatch(), qPrintable(t));
        const int percent = m.captured(1).toInt();
        // The percentages may repeat but not fall, and must stay within 0 to 100. Since each
        // sampled title has to match the pattern, the title must already carry a percentage when
        // the run first handles events.
        QVERIFY(percent >= last && percent <= 100);
        last = percent;
    }
    QVERIFY(barShown);
    QVERIFY(waitCursor);
    // The close request waited for the end of the run, which went on to the end.
    QVERIFY(closeAsked && openAfterClose);
    QCOMPARE(readFile(dir.file(QStringLiteral("Big_e0.m2v"))), video);
    QVERIFY(!d.isVisible());
    QCOMPARE(d.result(), int(QDialog::Rejected));
    QCOMPARE(d.windowTitle(), QStringLiteral("Tollvik"));
    // isHidden() is used here, not isVisible(): the dialog is closed by now, and a child of a
    // closed window is not visible whatever its own state. isHidden() is true only if the bar
    // itself was hidden.
    QVERIFY(bar->isHidden());
}

// Opens the real file dialog on a folder of nine small files and reads, for each filter, which of
// them remain listed. Everything is recorded inside the answer and most of it is compared after
// the dialog has closed.
void MainDialogTests::fileDialogOffersItsFilters() {
    WorkDir dir;
    const QStringList names{"a.vob",  "b.mpg", "c.ts",         "D.VOB",       "e.txt",
                            "f.m2ts", "G.MTS", "VIDEO_TS.IFO", "VTS_01_0.IFO"};
    for (const QString& n : names) writeFile(dir.file(n), "x");

    ShownDialog shown;
    MainDialog& d = shown.dialog;

    QStringList shownFilters, nameFilters;
    QString selected;
    bool modal = false;
    // The files each filter should list, in filter order; "*.vob" matches D.VOB as on Windows.
    const QList<QStringList> listed{{"a.vob", "b.mpg", "D.VOB"}, {"a.vob", "D.VOB"}, {"b.mpg"}, names,
                                    {"c.ts", "f.m2ts", "G.MTS"}, {"VIDEO_TS.IFO"}};
    // Set only when the whole of check() has passed. A failing comparison there returns from
    // check() alone, so the reject() after it still ends the dialog, and this flag carries the
    // outcome to the test.
    bool listedOk = false;
    Answer inspect = [&](QWidget* w) {
        auto* fd = qobject_cast<QFileDialog*>(w);
        QVERIFY(fd);
        modal = fd->isModal();
        nameFilters = fd->nameFilters();
        selected = fd->selectedNameFilter();
        auto* combo = fd->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        QVERIFY(combo);
        // The combo box gives the texts as the user sees them. nameFilters() is kept apart because
        // its strings are the ones handed to selectNameFilter().
        for (int i = 0; i < combo->count(); ++i) shownFilters << combo->itemText(i);

        // The files each filter lists; "All Files" first, so that the folder is known to be loaded.
        auto check = [&] {
            auto* model = fd->findChild<QFileSystemModel*>();
            QVERIFY(model);
            fd->setDirectory(dir.path());
            auto visible = [&] {
                QStringList v;
                for (const QString& n : names) {
                    // The model gives a valid index only for a file that the filter in force lets
                    // through. The result follows the order of "names", so the expected lists must
                    // be written in that order too.
                    if (model->index(dir.file(n)).isValid()) v << n;
                }
                return v;
            };
            for (int i : {3, 0, 1, 2, 4, 5}) {
                fd->selectNameFilter(nameFilters.value(i));
                // The file system model loads folders and applies filters in the background, so
                // the list is polled until it matches or the time is up. The last filter must list
                // VIDEO_TS.IFO and leave out VTS_01_0.IFO.
                QTRY_COMPARE(visible(), listed.value(i));
            }
            listedOk = true;
        };
        check();
        fd->reject();
    };
    const QList<ModalSeen> seen = answerModals([&] { click(button(d, IDC_SELECT_SOURCE)); }, {inspect});

    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].className, QStringLiteral("QFileDialog"));
    QCOMPARE(seen[0].title, QStringLiteral("Select Video Source"));
    QCOMPARE(seen[0].parent, &d);
    QVERIFY(seen[0].waitCursor);  // held from before the file dialog's run to after it
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(modal);
    // The original four in their places, then the transport streams and the DVD.
    QCOMPARE(shownFilters, (QStringList{"All Supported Formats (*.vob;*.mpg)", "Video Object (*.vob)",
                                        "MPEG File (*.mpg)", "All Files (*.*)",
                                        "Transport Stream (*.ts;*.m2ts;*.mts)", "DVD Video (VIDEO_TS.IFO)"}));
    QCOMPARE(selected, shownFilters.value(0));  // the first entry is in force
    QCOMPARE(nameFilters.size(), 6);
    QVERIFY(listedOk);
}

// A confirmed choice stores the path and then writes all three controls from the dialog's members.
// Text and ticks that no "Demux" has taken in are therefore replaced by the older member values.
void MainDialogTests::confirmedChoiceSetsAllThreeControls() {
    WorkDir dir;
    const QString first = writeSample(dir, QStringLiteral("first.mpg"));
    const QString second = writeSample(dir, QStringLiteral("second.vob"));
    ShownDialog shown;
    MainDialog& d = shown.dialog;

    QList<int> order;
    connect(pathEdit(d), &QLineEdit::textChanged, [&] { order << IDC_INPUT_PATH; });
    connect(baseEdit(d), &QLineEdit::textChanged, [&] { order << IDC_BASE_NAME; });
    connect(videoBox(d), &QCheckBox::toggled, [&] { order << IDC_DISABLE_VIDEO; });

    // Typed and ticked, but never taken in by "Demux": the choice sets both back.
    typeInto(baseEdit(d), QStringLiteral("Typed"));
    click(videoBox(d));
    // Typing "Typed" gave five textChanged signals and the click one toggled, six entries that do
    // not belong to the choice. The edits before it are needed all the same: a control set to the
    // value it already has emits no signal, and the order could not be seen.
    order.clear();
    QList<ModalSeen> seen = answerModals([&] { click(button(d, IDC_SELECT_SOURCE)); }, {chooseFile(first)});
    QCOMPARE(seen.size(), 1);
    QCOMPARE(fieldsOf(d), (Fields{QDir::toNativeSeparators(first), "", false}));
    QCOMPARE(d.m_inputPath, QDir::toNativeSeparators(first));
    QCOMPARE(order, (QList<int>{IDC_INPUT_PATH, IDC_BASE_NAME, IDC_DISABLE_VIDEO}));

    // After a "Demux", its values are the ones the next choice restores.
    typeInto(baseEdit(d), QStringLiteral("Out"));
    click(videoBox(d));
    QCOMPARE(answerModals([&] { click(button(d, IDC_DEMUX)); }).size(), 0);
    // The members now hold "Out" and a ticked box from the run just made. Changing both controls
    // again makes them differ from the members, so the next choice must visibly put "Out" and the
    // tick back.
    typeInto(baseEdit(d), QStringLiteral("Other"));
    click(videoBox(d));
    seen = answerModals([&] { click(button(d, IDC_SELECT_SOURCE)); }, {chooseFile(second)});
    QCOMPARE(seen.size(), 1);
    QCOMPARE(fieldsOf(d), (Fields{QDir::toNativeSeparators(second), "Out", true}));
}

// The counterpart of the confirmed choice: after a cancel nothing is written back from the
// members. The fields are typed and ticked but not taken in, so a write-back would replace "Typed"
// by an empty text and clear the box.
void MainDialogTests::cancelledChoiceChangesNothing() {
    WorkDir dir;
    const QString chosen = writeSample(dir);
    ShownDialog shown;
    MainDialog& d = shown.dialog;
    // A first, confirmed choice gives the path a value, so that a cancel which emptied it or took
    // the other file would be noticed.
    QCOMPARE(answerModals([&] { click(button(d, IDC_SELECT_SOURCE)); }, {chooseFile(chosen)}).size(), 1);
    typeInto(baseEdit(d), QStringLiteral("Typed"));
    click(videoBox(d));
    const Fields before = fieldsOf(d);

    // Cancel with a different file selected in the dialog, then by Esc.
    const QList<Answer> cancels{
        [&](QWidget* w) {
            auto* fd = qobject_cast<QFileDialog*>(w);
            fd->selectFile(dir.file(QStringLiteral("other.vob")));
            auto* buttons = fd->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            click(buttons->button(QDialogButtonBox::Cancel));
        },
        [&](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); },
    };
    for (const Answer& cancel : cancels) {
        QCOMPARE(answerModals([&] { click(button(d, IDC_SELECT_SOURCE)); }, {cancel}).size(), 1);
        QCOMPARE(fieldsOf(d), before);
        QCOMPARE(d.m_inputPath, QDir::toNativeSeparators(chosen));
        QCOMPARE(d.m_baseName, QString());
    }
}

// The file dialog accepts a typed name without asking whether the file exists, and the failure
// comes only from the run. The sample in the folder is there for the last check: it must still be
// the only file, so the failed run left no output behind.
void MainDialogTests::typedNameOfMissingFileIsAcceptedAndFailsTheRun() {
    WorkDir dir;
    writeSample(dir);
    ShownDialog shown;
    MainDialog& d = shown.dialog;

    Answer type = [&](QWidget* w) {
        auto* fd = qobject_cast<QFileDialog*>(w);
        fd->setDirectory(dir.path());
        auto* name = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        QTest::keyClicks(name, QStringLiteral("missing.vob"));
        QTest::keyClick(name, Qt::Key_Return);
    };
    QCOMPARE(answerModals([&] { click(button(d, IDC_SELECT_SOURCE)); }, {type}).size(), 1);
    const QString missing = QDir::toNativeSeparators(dir.file(QStringLiteral("missing.vob")));
    QCOMPARE(pathEdit(d)->text(), missing);

    typeInto(baseEdit(d), QStringLiteral("Out"));
    const QList<ModalSeen> seen = answerModals([&] { click(button(d, IDC_DEMUX)); });
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].text, QStringLiteral("Unable to process file"));
    QVERIFY(seen[0].waitCursor);
    QVERIFY(!QApplication::overrideCursor());
    QCOMPARE(fieldsOf(d), (Fields{missing, "Out", false}));
    QCOMPARE(dir.files(), QStringList{"in.mpg"});
}

void MainDialogTests::fileDialogNeitherReadsNorWritesSettings() {
    // shell_tests runs with a configuration folder of its own; Qt's file
    // dialog would keep its state there, in QtProject.conf.
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // Checked before anything is written. If the variable did not point into the temporary folder,
    // the planted file below could replace the settings of the person running the tests.
    QVERIFY(config.startsWith(QDir::tempPath()));
    WorkDir dir;
    const QString earlier = dir.file(QStringLiteral("earlier"));
    QVERIFY(QDir().mkpath(earlier));
    const QString url = QUrl::fromLocalFile(earlier).toString();
    const QString settingsFile = config + QStringLiteral("/QtProject.conf");
    // Each %1 is replaced by the same folder URL, so one folder stands for the history, the last
    // visit and the shortcuts. The view mode List is chosen because it differs from Qt's default
    // and would show if it were read.
    const QByteArray planted = QStringLiteral(
                                   "[FileDialog]\nhistory=%1\nlastVisited=%1\nshortcuts=%1\n"
                                   "viewMode=List\nsidebarWidth=333\n")
                                   .arg(url)
                                   .toUtf8();
    writeFile(settingsFile, planted);
    // Lists paths, not contents, so it catches files added or removed anywhere under the folder. A
    // rewritten QtProject.conf is caught by comparing its bytes separately.
    auto everything = [&] {
        QStringList all;
        QDirIterator it(config, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) all << it.next();
        all.sort();
        return all;
    };
    const QStringList before = everything();

    ShownDialog shown;
    MainDialog& d = shown.dialog;
    QStringList history;
    QList<QUrl> sidebar;
    // Starts with the planted value, the wrong one, so the comparison with Detail cannot pass
    // unless the answer really ran and read the dialog.
    QFileDialog::ViewMode viewMode = QFileDialog::List;
    Answer look = [&](QWidget* w) {
        auto* fd = qobject_cast<QFileDialog*>(w);
        QVERIFY(fd);
        history = fd->history();
        sidebar = fd->sidebarUrls();
        viewMode = fd->viewMode();
        fd->setDirectory(dir.path());  // a folder visited: Qt would note it on closing
        fd->reject();
    };
    QCOMPARE(answerModals([&] { click(button(d, IDC_SELECT_SOURCE)); }, {look}).size(), 1);

    // Nothing came from the planted settings ...
    QVERIFY2(!history.contains(earlier), qPrintable(history.join(u',')));
    QVERIFY(!sidebar.contains(QUrl::fromLocalFile(earlier)));
    QCOMPARE(viewMode, QFileDialog::Detail);  // Qt's own default, not the planted List
    // ... and the file dialog, destroyed by now, left them as they were.
    QCOMPARE(readFile(settingsFile), planted);
    QCOMPARE(everything(), before);
    QFile::remove(settingsFile);
}

// The expected point is the client area's, while the centring is done on the whole frame: the
// frame's corner is found first, then the left and top margins are added. With the title bar, y is
// (1024 - 223) / 2 = 400.5, taken as 400, and 400 + 20 gives 420.
void MainDialogTests::centredPositionIsTheFramesCentre_data() {
    QTest::addColumn<QSize>("client");
    QTest::addColumn<QMargins>("frame");  // left, top, right, bottom
    QTest::addColumn<QRect>("over");
    QTest::addColumn<QPoint>("clientPos");

    QTest::newRow("no frame") << QSize(560, 202) << QMargins() << QRect(0, 0, 1280, 1024) << QPoint(360, 411);
    // The frame 562 x 223 at (359, 400): its centre is the screen's.
    QTest::newRow("title bar and borders")
        << QSize(560, 202) << QMargins(1, 20, 1, 1) << QRect(0, 0, 1280, 1024) << QPoint(360, 420);
    // The frame is 445 x 159. x is 359 + (562 - 445) / 2 = 417.5, taken as 417, plus 1 for the
    // border; y is 400 + (223 - 159) / 2 = 432, plus 20 for the title bar.
    QTest::newRow("on an owner off the origin")
        << QSize(443, 138) << QMargins(1, 20, 1, 1) << QRect(359, 400, 562, 223) << QPoint(418, 452);
    QTest::newRow("odd room rounds up and left")
        << QSize(10, 10) << QMargins() << QRect(0, 0, 15, 15) << QPoint(2, 2);
    // Half of 15 - 20 is -2.5, and the result must be -3. Rounding therefore goes down for
    // negative room as well; a plain integer division in C++ would cut towards zero and give -2.
    QTest::newRow("larger than the room")
        << QSize(20, 20) << QMargins() << QRect(0, 0, 15, 15) << QPoint(-3, -3);
}

void MainDialogTests::centredPositionIsTheFramesCentre() {
    QFETCH(QSize, client);
    QFETCH(QMargins, frame);
    QFETCH(QRect, over);
    QFETCH(QPoint, clientPos);
    QCOMPARE(tollvik::centredClientPos(client, frame, over), clientPos);
}

void MainDialogTests::dialogsOpenCentred_data() {
    QTest::addColumn<QString>("which");
    QTest::newRow("main dialog, on the screen") << "main";
    QTest::newRow("About box, on the main dialog") << "about";
    QTest::newRow("message box, on the main dialog") << "message";
    QTest::newRow("file dialog, on the main dialog") << "file";
}

// Compares real window frames with the screen or with the owner's frame. Positions are polled, not
// read once, because a window manager may add the frame or carry out a move some time after the
// call.
void MainDialogTests::dialogsOpenCentred() {
    QFETCH(QString, which);
    // Twice the centre, so that half pixels count; within a pixel of the target.
    auto centre2 = [](const QRect& r) { return QPoint(2 * r.x() + r.width(), 2 * r.y() + r.height()); };
    auto near = [&](const QRect& a, const QRect& b) {
        const QPoint d = centre2(a) - centre2(b);
        // The centres are doubled, so a difference of 2 here is one pixel. That leaves room for
        // the half pixel lost when the free space is odd.
        return std::abs(d.x()) <= 2 && std::abs(d.y()) <= 2;
    };
    auto show = [](const QRect& r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };

    MainDialog d;
    d.Create();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    const QRect screen = d.screen()->availableGeometry();
    if (which == u"main") {
        // Under a window manager the frame arrives after the window is mapped.
        QTRY_VERIFY2_WITH_TIMEOUT(near(d.frameGeometry(), screen), qPrintable(show(d.frameGeometry())), 5000);
        return;
    }

    // The main dialog away from the screen's centre, so that the owner is what counts.
    QVERIFY(QTest::qWaitForWindowActive(&d));
    d.move(screen.topLeft() + QPoint(40, 30));
    QTRY_COMPARE(d.pos(), screen.topLeft() + QPoint(40, 30));
    bool centred = false;
    QString where;
    // No check is made in here: the result goes into "centred" and "where", and the dialog is
    // closed either way. A check that returned early would leave the modal dialog open.
    Answer measure = [&](QWidget* w) {
        centred = QTest::qWaitFor([&] { return near(w->frameGeometry(), d.frameGeometry()); }, 5000);
        where = show(w->frameGeometry()) + QStringLiteral(" over ") + show(d.frameGeometry());
        closeModal(w);
    };
    const QList<ModalSeen> seen = answerModals(
        [&] {
            if (which == u"about") click(button(d, IDC_ABOUT));
            // Both fields are still empty, so "Demux" stops at the missing input and shows its
            // message box without starting a run.
            if (which == u"message") click(button(d, IDC_DEMUX));
            if (which == u"file") click(button(d, IDC_SELECT_SOURCE));
        },
        {measure});
    QCOMPARE(seen.size(), 1);
    QVERIFY2(centred, qPrintable(where));
}

void MainDialogTests::keysAndButtonsEndTheDialog_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("typed");  // "Typed" is typed into the base-name edit first
    QTest::addColumn<int>("endCode");
    QTest::addColumn<QString>("baseTaken");  // m_baseName after the end: taken in only by IDOK

    QTest::newRow("Enter at start") << "enter" << false << IDOK << "";
    QTest::newRow("Space at start") << "space" << false << IDOK << "";
    QTest::newRow("Enter in the base-name edit") << "enter in name" << true << IDOK << "Typed";
    QTest::newRow("Enter in the path edit") << "enter in path" << true << IDOK << "Typed";
    QTest::newRow("Quit button") << "quit" << true << IDOK << "Typed";
    // Esc and the close box end with IDCANCEL and leave m_baseName empty although "Typed" stands
    // in the edit. The IDOK rows take the same text in.
    QTest::newRow("Esc") << "escape" << true << IDCANCEL << "";
    QTest::newRow("close box") << "close" << true << IDCANCEL << "";
}

void MainDialogTests::keysAndButtonsEndTheDialog() {
    QFETCH(QString, action);
    QFETCH(bool, typed);
    QFETCH(int, endCode);
    QFETCH(QString, baseTaken);

    MainDialog d;
    QWidget* focusAtStart = nullptr;
    bool stuck = false;
    // DoModal() does not return until the dialog ends, so the user's part is queued beforehand and
    // runs as soon as the modal loop starts.
    QTimer::singleShot(0, &d, [&] {
        if (!QTest::qWaitForWindowActive(&d)) qWarning("main dialog not active");
        // Read before anything is typed, since typing moves the focus. It must be "Quit", which is
        // why Space at the start ends the dialog as Enter does.
        focusAtStart = QApplication::focusWidget();
        if (typed) {
            baseEdit(d)->setFocus();
            QTest::keyClicks(baseEdit(d), QStringLiteral("Typed"));
        }
        QWidget* keys = QApplication::focusWidget() ? QApplication::focusWidget() : &d;
        if (action == u"enter") QTest::keyClick(keys, Qt::Key_Return);
        if (action == u"space") QTest::keyClick(keys, Qt::Key_Space);
        if (action == u"escape") QTest::keyClick(keys, Qt::Key_Escape);
        if (action == u"close") d.close();
        if (action == u"quit") click(button(d, IDOK));
        if (action == u"enter in name") QTest::keyClick(baseEdit(d), Qt::Key_Return);
        if (action == u"enter in path") {
            pathEdit(d)->setFocus();
            QTest::keyClick(pathEdit(d), Qt::Key_Return);
        }
    });
    // A way out if the action has no effect: without it DoModal() would wait for ever. The dialog
    // is the timer's context, so the timer goes with it and does not fire after a normal end.
    QTimer::singleShot(10000, &d, [&] {
        if (d.isVisible()) {
            stuck = true;
            d.done(QDialog::Rejected);
        }
    });

    int code = 0;
    // Nothing else opens on the way: no file dialog, no message box.
    const QList<ModalSeen> seen = answerModals([&] { code = d.DoModal(); }, {}, &d);
    QVERIFY(!stuck);
    QCOMPARE(seen.size(), 0);
    QCOMPARE(focusAtStart, button(d, IDOK));
    QCOMPARE(code, endCode);
    QCOMPARE(d.m_baseName, baseTaken);
}

void MainDialogTests::arrowKeysMoveWithinAGroup_data() {
    QTest::addColumn<int>("dialog");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("disabled");  // a control disabled first, or 0
    QTest::addColumn<int>("to");

    // Template 102 has two groups: "Quit" up to "Demux" (with the picture and
    // the patience note before them, whose mark starts the group), and
    // "About ..." with the check box after the label's mark. Template 100's
    // "OK" is a group of its own.
    const int main = IDD_TOLLVIK_DIALOG;
    // Taken together, the rows describe a ring: "Quit", the path edit, "Select Source ...", the
    // base-name edit, "Demux" and back to "Quit". Down and Right go forward in it, Up and Left go
    // back.
    QTest::newRow("Down from Quit") << main << IDOK << int(Qt::Key_Down) << 0 << IDC_INPUT_PATH;
    QTest::newRow("Right from Quit") << main << IDOK << int(Qt::Key_Right) << 0 << IDC_INPUT_PATH;
    QTest::newRow("Up from Quit, round the group") << main << IDOK << int(Qt::Key_Up) << 0 << IDC_DEMUX;
    QTest::newRow("Left from Quit") << main << IDOK << int(Qt::Key_Left) << 0 << IDC_DEMUX;
    QTest::newRow("Down from Demux, round the group") << main << IDC_DEMUX << int(Qt::Key_Down) << 0 << IDOK;
    QTest::newRow("Up from Select Source")
        << main << IDC_SELECT_SOURCE << int(Qt::Key_Up) << 0 << IDC_INPUT_PATH;
    QTest::newRow("Down from Select Source")
        << main << IDC_SELECT_SOURCE << int(Qt::Key_Down) << 0 << IDC_BASE_NAME;
    // This group has two members, so one step forward and one step back end on the same control.
    // With the check box disabled, as in a later row, the focus stays on "About ...".
    QTest::newRow("Down from About") << main << IDC_ABOUT << int(Qt::Key_Down) << 0 << IDC_DISABLE_VIDEO;
    QTest::newRow("Up from About") << main << IDC_ABOUT << int(Qt::Key_Up) << 0 << IDC_DISABLE_VIDEO;
    QTest::newRow("Down from the check box")
        << main << IDC_DISABLE_VIDEO << int(Qt::Key_Down) << 0 << IDC_ABOUT;
    QTest::newRow("a disabled control is passed over")
        << main << IDOK << int(Qt::Key_Down) << IDC_INPUT_PATH << IDC_SELECT_SOURCE;
    QTest::newRow("no other in the group")
        << main << IDC_ABOUT << int(Qt::Key_Right) << IDC_DISABLE_VIDEO << IDC_ABOUT;
    QTest::newRow("an edit keeps its arrows")
        << main << IDC_BASE_NAME << int(Qt::Key_Left) << 0 << IDC_BASE_NAME;
    QTest::newRow("About box: OK alone") << IDD_ABOUTBOX << IDOK << int(Qt::Key_Down) << 0 << IDOK;
}

void MainDialogTests::arrowKeysMoveWithinAGroup() {
    QFETCH(int, dialog);
    QFETCH(int, from);
    QFETCH(int, key);
    QFETCH(int, disabled);
    QFETCH(int, to);

    std::unique_ptr<tollvik::TemplateDialog> d;
    if (dialog == IDD_TOLLVIK_DIALOG) {
        d = std::make_unique<MainDialog>();
    } else {
        d = std::make_unique<AboutDialog>();
    }
    // Done before Create(), which is possible because the controls exist once the dialog object is
    // constructed. Zero means that the row disables nothing.
    if (disabled) d->control(disabled)->setEnabled(false);
    d->Create();
    QVERIFY(QTest::qWaitForWindowActive(d.get()));
    QWidget* start = d->control(from);
    start->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), start);
    auto* edit = qobject_cast<QLineEdit*>(start);
    // Setting the text puts the caret behind the last letter, at 3. One press of Left must move it
    // to 2 while the focus stays in the edit.
    if (edit) edit->setText(QStringLiteral("abc"));

    QTest::keyClick(start, Qt::Key(key));
    QCOMPARE(QApplication::focusWidget(), d->control(to));
    if (edit) QCOMPARE(edit->cursorPosition(), 2);  // the caret moved instead
}

void MainDialogTests::aboutBoxIsFreshAndModal_data() {
    QTest::addColumn<int>("command");  // 0: the "About ..." button, else the system command
    QTest::addColumn<QString>("closing");

    for (const char* closing : {"OK", "Esc", "close box"}) {
        QTest::addRow("button, %s", closing) << 0 << closing;
    }
    // These values cover both ends and the middle of 0x10 to 0x1F: the low four bits of the
    // command make no difference. The values just outside, 0x0F and 0x20, are tested with the
    // commands left to the default.
    QTest::newRow("system command 0x10, OK") << 0x10 << "OK";
    QTest::newRow("system command 0x1F, Esc") << 0x1F << "Esc";
    QTest::newRow("system command 0x15, close box") << 0x15 << "close box";
}

// Opens the About box twice in a row and checks that each opening has an object of its own, is
// modal, belongs to the main dialog and is gone afterwards, with the main dialog's fields
// untouched.
void MainDialogTests::aboutBoxIsFreshAndModal() {
    QFETCH(int, command);
    QFETCH(QString, closing);

    ShownDialog shown;
    MainDialog& d = shown.dialog;
    typeInto(baseEdit(d), QStringLiteral("Kept"));
    const Fields before = fieldsOf(d);

    QList<bool> marked, modal;
    QStringList versions;
    Answer answer = [&](QWidget* w) {
        auto* about = qobject_cast<AboutDialog*>(w);
        QVERIFY(about);
        // The mark is looked for first and set afterwards. If the second opening showed the same
        // object again, it would find the mark left by the first.
        marked << about->property("seenBefore").isValid();
        about->setProperty("seenBefore", true);
        modal << about->isModal();
        for (QLabel* l : about->findChildren<QLabel*>()) {
            if (l->text().startsWith(u"Tollvik Version")) versions << l->text();
        }
        if (closing == u"OK") click(about->controlAs<QPushButton>(IDOK));
        if (closing == u"Esc") QTest::keyClick(about, Qt::Key_Escape);
        if (closing == u"close box") about->close();
    };
    QList<bool> handled;
    auto open = [&] {
        if (command == 0) {
            click(button(d, IDC_ABOUT));
        } else {
            handled << d.OnSysCommand(static_cast<unsigned>(command), 0);
        }
    };
    const QList<ModalSeen> seen = answerModals(
        [&] {
            open();
            open();
        },
        {answer, answer});

    QCOMPARE(seen.size(), 2);
    for (const ModalSeen& s : seen) {
        QCOMPARE(s.className, QStringLiteral("tollvik::AboutDialog"));
        QCOMPARE(s.title, QStringLiteral("About Tollvik"));
        QCOMPARE(s.parent, &d);
    }
    QCOMPARE(marked, (QList<bool>{false, false}));
    QCOMPARE(modal, (QList<bool>{true, true}));
    QCOMPARE(versions, (QStringList{"Tollvik Version 1.0", "Tollvik Version 1.0"}));
    if (command != 0) QCOMPARE(handled, (QList<bool>{true, true}));
    // The box has the main dialog as its parent, so one that was only hidden on closing would
    // still be found among the children.
    QVERIFY(d.findChildren<AboutDialog*>().isEmpty());
    QVERIFY(d.isVisible());
    QCOMPARE(fieldsOf(d), before);
}

void MainDialogTests::otherSystemCommandsAreLeftToTheDefault_data() {
    QTest::addColumn<unsigned>("command");
    QTest::newRow("0x0F") << 0x0Fu;
    QTest::newRow("0x20") << 0x20u;
    QTest::newRow("SC_MOVE") << 0xF010u;
    QTest::newRow("SC_CLOSE") << 0xF060u;
}

void MainDialogTests::otherSystemCommandsAreLeftToTheDefault() {
    QFETCH(unsigned, command);
    ShownDialog shown;
    // Starts as true so that the false expected below can only come from the call. Even the close
    // command leaves the dialog open here, because the handler merely reports that it did not deal
    // with it.
    bool handled = true;
    QCOMPARE(answerModals([&] { handled = shown.dialog.OnSysCommand(command, 0); }).size(), 0);
    QVERIFY(!handled);
    QVERIFY(shown.dialog.isVisible());
}

// The class is defined in this source file, so the test program reaches it only through this
// function and owns the object it returns. For the same reason the generated moc code is included
// at the end of the file, where the class is known.
std::unique_ptr<QObject> makeMainDialogTests() { return std::make_unique<MainDialogTests>(); }

#include "main_dialog_test.moc"
