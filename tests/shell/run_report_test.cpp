// How the main dialog accounts for a run: the cause of a failure, a run that
// extracted nothing, what a run wrote, a title set's parts, a transport
// stream read again through its program tables, and a file dropped onto the
// dialog. Real engine runs on files built here; expected bytes are the
// fixtures' own payloads.
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>
#include <memory>

#include "fixtures.h"
#include "main_dialog.h"
#include "psi_fixtures.h"
#include "support.h"
#include "tests.h"

using namespace shelltest;
using tollvik::MainDialog;

namespace {

using Bytes = fixtures::Bytes;
using fixtures::operator+;

QByteArray bytesOf(const Bytes& b) {
    return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
}

QLineEdit* pathEdit(const MainDialog& d) { return d.controlAs<QLineEdit>(IDC_INPUT_PATH); }
QLineEdit* baseEdit(const MainDialog& d) { return d.controlAs<QLineEdit>(IDC_BASE_NAME); }
QCheckBox* videoBox(const MainDialog& d) { return d.controlAs<QCheckBox>(IDC_DISABLE_VIDEO); }
QLabel* statusOf(const MainDialog& d) { return d.findChild<QLabel*>(QStringLiteral("runStatus")); }

void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }

void typeInto(QLineEdit* edit, const QString& text) {
    edit->clear();
    QTest::keyClicks(edit, text);
}

struct ShownDialog {
    MainDialog dialog;
    ShownDialog() {
        dialog.Create();
        if (!QTest::qWaitForWindowExposed(&dialog)) qWarning("main dialog not exposed");
    }
};

// Presses "Demux" with this source and base name and answers what opens.
QList<ModalSeen> demux(MainDialog& d, const QString& source, const QString& base,
                       QList<Answer> answers = {}) {
    pathEdit(d)->setText(source);
    typeInto(baseEdit(d), base);
    steps().clear();
    return answerModals([&] { click(d.controlAs<QPushButton>(IDC_DEMUX)); }, answers);
}

// --- transport streams --------------------------------------------------------

constexpr std::uint16_t kPmtPid = 0x1000;

// A PES packet with a PTS; PES_packet_length 0 (unbounded) unless `bounded`.
Bytes pesBytes(std::uint8_t streamId, const Bytes& payload, bool bounded) {
    Bytes pes = fixtures::startCode(streamId);
    const std::size_t length = bounded ? 3 + 5 + payload.size() : 0;
    pes.push_back(static_cast<std::uint8_t>(length >> 8));
    pes.push_back(static_cast<std::uint8_t>(length));
    pes = pes + Bytes{0x80, 0x80, 0x05, 0x21, 0x00, 0x01, 0x00, 0x01} + payload;
    return pes;
}

// The PES bytes cut into 188-byte packets of one PID.
void carry(std::vector<Bytes>& packets, std::uint16_t pid, const Bytes& pes) {
    std::uint8_t counter = 0;
    for (std::size_t at = 0; at < pes.size(); at += 184) {
        psi_fixtures::Packet packet;
        packet.pid = pid;
        packet.payloadUnitStart = at == 0;
        packet.counter = counter++ & 0xF;
        packet.payload.assign(pes.begin() + static_cast<std::ptrdiff_t>(at),
                              pes.begin() + static_cast<std::ptrdiff_t>(std::min(pes.size(), at + 184)));
        packets.push_back(packet.build());
    }
}

// A broadcast-style transport stream: a PAT and a PMT that list `streams`,
// then one PES packet on each of PIDs 0x100 (video) and 0x101 (audio), none
// of them on the fixed PIDs 0xE0, 0xC0 and 0xBD.
struct BroadcastTs {
    QByteArray bytes;
    Bytes video = fixtures::counting(900, 3);
    Bytes audio = fixtures::counting(300, 9);
};
BroadcastTs broadcastTs(const std::vector<psi_fixtures::PmtEntry>& streams) {
    BroadcastTs ts;
    std::vector<Bytes> packets;
    if (!streams.empty()) {
        packets = psi_fixtures::carrySections(0, {psi_fixtures::patSection(1, {{1, kPmtPid}}).build()});
        for (const Bytes& p :
             psi_fixtures::carrySections(kPmtPid, {psi_fixtures::pmtSection(1, 0x100, {}, streams).build()}))
            packets.push_back(p);
    }
    carry(packets, 0x101, pesBytes(0xC0, ts.audio, true));
    carry(packets, 0x100, pesBytes(0xE0, ts.video, false));
    ts.bytes = bytesOf(psi_fixtures::concat(packets));
    return ts;
}

}  // namespace

class RunReportTests : public QObject {
    Q_OBJECT

private slots:
    void failureNamesTheFileAndTheCause_data();
    void failureNamesTheFileAndTheCause();
    void nothingExtractedSaysWhatTheSourceHeld_data();
    void nothingExtractedSaysWhatTheSourceHeld();
    void runShowsWhatItWroteUntilTheNextAction();
    void transportStreamIsOfferedItsProgramTables_data();
    void transportStreamIsOfferedItsProgramTables();
    void titleSetIsReadAsOneWhenAsked_data();
    void titleSetIsReadAsOneWhenAsked();
    void droppedFileBecomesTheSource();
};

void RunReportTests::failureNamesTheFileAndTheCause_data() {
    QTest::addColumn<QString>("source");  // written into the folder unless "missing"
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("cause");  // %1: the source's full path

    QTest::newRow("no such source") << "missing.vob"
                                    << "Out"
                                    << "Cannot open %1: No such file or directory";
    QTest::newRow("not a multiplex") << "notes.txt"
                                     << "Out"
                                     << "No MPEG program stream or transport stream signature in %1";
    QTest::newRow("another container") << "film.mkv"
                                       << "Out"
                                       << "%1 is a Matroska file, not an MPEG multiplex";
    QTest::newRow("no such output folder") << "in.vob"
                                           << "nowhere/Out"
                                           << "Cannot create nowhere/Out_e0.m2v: No such file or directory";
    QTest::newRow("base name too long")
        << "in.vob" << QString(256, u'b') << "The base name is longer than 255 bytes";
}

void RunReportTests::failureNamesTheFileAndTheCause() {
    QFETCH(QString, source);
    QFETCH(QString, base);
    QFETCH(QString, cause);

    WorkDir dir;
    const QString path = dir.file(source);
    if (source == u"notes.txt") writeFile(path, QByteArray(5000, 'x'));
    if (source == u"film.mkv") {
        // An EBML header, then five packets' sync bytes that would be found behind it.
        QByteArray bytes = QByteArray("\x1A\x45\xDF\xA3", 4) + QByteArray(5 * 188, '\0');
        for (int k = 0; k < 5; ++k) bytes[4 + 188 * k] = 0x47;
        writeFile(path, bytes);
    }
    if (source == u"in.vob") writeFile(path, programStream({{0xE0, payload(100, 1)}}));

    ShownDialog shown;
    MainDialog& d = shown.dialog;
    const QList<ModalSeen> seen = demux(d, path, base);

    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].text, QStringLiteral("Unable to process file"));
    QCOMPARE(seen[0].informativeText, source + u'\n' + cause.arg(path));
    QCOMPARE(seen[0].icon, int(QMessageBox::Warning));
    QVERIFY(seen[0].okOnly);
    QVERIFY(seen[0].waitCursor);
    QVERIFY(statusOf(d)->text().isEmpty());
}

void RunReportTests::nothingExtractedSaysWhatTheSourceHeld_data() {
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<bool>("noVideo");
    QTest::addColumn<QStringList>("lines");  // the informative text, %1: the source's size

    // A DVD sub-picture (private stream 1, substream 0x20) is never written.
    QByteArray subPicture = QByteArray(1, '\x20') + payload(200, 4);
    QTest::newRow("sub-pictures only")
        << programStream({{0xBD, subPicture}}) << false
        << QStringList{
               "The source is an MPEG program stream (%1 bytes read) without a stream that is written: "
               "video 0xE0, MPEG audio 0xC0, AC-3, DTS or LPCM audio."};
    QTest::newRow("video only, video off")
        << programStream({{0xE0, payload(200, 4)}}) << true
        << QStringList{
               "The source is an MPEG program stream (%1 bytes read) without a stream that is written: "
               "video 0xE0, MPEG audio 0xC0, AC-3, DTS or LPCM audio.",
               "Video output is off (\"Disable Video Stream Output\")."};
    QTest::newRow("transport stream without tables")
        << broadcastTs({}).bytes << false
        << QStringList{"The source is an MPEG-2 transport stream (%1 bytes read).",
                       "It has no program tables that list a stream."};
}

void RunReportTests::nothingExtractedSaysWhatTheSourceHeld() {
    QFETCH(QByteArray, source);
    QFETCH(bool, noVideo);
    QFETCH(QStringList, lines);

    WorkDir dir;
    writeFile(dir.file(QStringLiteral("in.vob")), source);
    ShownDialog shown;
    MainDialog& d = shown.dialog;
    if (noVideo) click(videoBox(d));
    const QList<ModalSeen> seen = demux(d, dir.file(QStringLiteral("in.vob")), QStringLiteral("Out"));

    QCOMPARE(steps(), (QStringList{QStringLiteral("setVideoDisabled(%1)").arg(noVideo ? 1 : 0),
                                   "demuxFile(in.vob, Out) [wait]",
                                   "QMessageBox 'Tollvik': Nothing extracted from in.vob"}));
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].icon, int(QMessageBox::Information));
    QVERIFY(seen[0].okOnly);
    QCOMPARE(seen[0].informativeText.split(u'\n'), lines.join(u'\n').arg(source.size()).split(u'\n'));
    QCOMPARE(dir.files(), QStringList{"in.vob"});
    QVERIFY(statusOf(d)->text().isEmpty());
}

void RunReportTests::runShowsWhatItWroteUntilTheNextAction() {
    WorkDir dir;
    const QString source = dir.file(QStringLiteral("in.mpg"));
    writeFile(source, programStream({{0xE0, payload(300, 1)}, {0xC0, payload(200, 2)}}));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("out")));
    const QString folder = QDir::toNativeSeparators(dir.file(QStringLiteral("out")));

    ShownDialog shown;
    MainDialog& d = shown.dialog;
    QLabel* status = statusOf(d);
    QVERIFY(status);
    // It sits in free space, inside the dialog.
    for (QWidget* w : d.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (w->property("controlId").isValid())
            QVERIFY2(!w->geometry().intersects(status->geometry()), qPrintable(w->objectName()));
    }
    QVERIFY(d.rect().contains(status->geometry()));
    QVERIFY(status->text().isEmpty());

    // No box; the label names the count and the outputs' folder.
    QCOMPARE(demux(d, source, QStringLiteral("out/Out")).size(), 0);
    QVERIFY(status->isVisible());
    QCOMPARE(status->toolTip(), QStringLiteral("2 files written to ") + folder);
    const QStringList lines = status->text().split(u'\n');
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QStringLiteral("2 files written to"));
    if (lines[1] != folder) {  // shortened in the middle to fit its line
        QVERIFY2(lines[1].contains(QChar(0x2026)), qPrintable(lines[1]));
        QVERIFY(folder.startsWith(lines[1].section(QChar(0x2026), 0, 0)));
        QVERIFY(folder.endsWith(lines[1].section(QChar(0x2026), 1)));
    }
    QVERIFY(status->fontMetrics().horizontalAdvance(lines[1]) <= status->width());
    QVERIFY(status->fontMetrics().lineSpacing() * 2 <= status->height() + 1);

    // Each next action clears it.
    const QList<std::function<void()>> actions{
        [&] { QTest::keyClicks(baseEdit(d), QStringLiteral("x")); },
        [&] { click(videoBox(d)); },
        [&] {
            answerModals([&] { click(d.controlAs<QPushButton>(IDC_SELECT_SOURCE)); });  // cancelled
        },
        [&] {
            QCOMPARE(demux(d, QString(), QStringLiteral("Out")).size(), 1);  // "Need to specify input file"
        },
    };
    for (const auto& action : actions) {
        QCOMPARE(demux(d, source, QStringLiteral("Out")).size(), 0);
        QVERIFY(!status->text().isEmpty());
        action();
        QVERIFY(status->text().isEmpty());
        QVERIFY(status->toolTip().isEmpty());
    }

    // One file: the singular.
    videoBox(d)->setChecked(true);
    QCOMPARE(demux(d, source, QStringLiteral("Audio")).size(), 0);
    QCOMPARE(status->toolTip(), QStringLiteral("1 file written to ") + QDir::toNativeSeparators(dir.path()));
}

void RunReportTests::transportStreamIsOfferedItsProgramTables_data() {
    QTest::addColumn<bool>("knownTypes");  // the PMT lists MPEG video and audio, else a type nobody writes
    QTest::addColumn<bool>("yes");
    QTest::newRow("No") << true << false;
    QTest::newRow("Yes") << true << true;
    QTest::newRow("Yes, but the tables list nothing that is written") << false << true;
}

void RunReportTests::transportStreamIsOfferedItsProgramTables() {
    QFETCH(bool, knownTypes);
    QFETCH(bool, yes);

    WorkDir dir;
    const std::vector<psi_fixtures::PmtEntry> streams =
        knownTypes ? std::vector<psi_fixtures::PmtEntry>{{0x02, 0x100, {}},
                                                         {0x04, 0x101, psi_fixtures::iso639Descriptor("nor")}}
                   : std::vector<psi_fixtures::PmtEntry>{{0x99, 0x100, {}}};
    const BroadcastTs ts = broadcastTs(streams);
    const QString source = dir.file(QStringLiteral("in.ts"));
    writeFile(source, ts.bytes);

    ShownDialog shown;
    MainDialog& d = shown.dialog;
    // The engine call under way whenever the caption shows the percent read.
    QStringList progressDuring;
    connect(&d, &QWidget::windowTitleChanged, [&](const QString& title) {
        if (title.endsWith(u'%') && !progressDuring.contains(steps().last()))
            progressDuring << steps().last();
    });
    const QList<ModalSeen> seen =
        demux(d, source, QStringLiteral("Out"), {clickButton(yes ? QMessageBox::Yes : QMessageBox::No)});

    // The offer: what the tables list, and the question.
    QVERIFY(seen.size() >= 1);
    QCOMPARE(seen[0].text, QStringLiteral("Nothing extracted from in.ts"));
    QCOMPARE(seen[0].icon, int(QMessageBox::Question));
    QVERIFY(seen[0].yesNo);
    QVERIFY(!seen[0].waitCursor);
    QStringList listed = knownTypes
                             ? QStringList{"    PID 0x100: MPEG-1/2 video", "    PID 0x101: MPEG audio (nor)"}
                             : QStringList{"    PID 0x100: unknown"};
    const QStringList informative =
        QStringList{
            QStringLiteral("The source is an MPEG-2 transport stream (%1 bytes read).").arg(ts.bytes.size()),
            "Its program tables list:"} +
        listed +
        QStringList{
            "", "This run reads PIDs 0xE0, 0xC0 and 0xBD only. Extract the streams the program tables list?"};
    QCOMPARE(seen[0].informativeText.split(u'\n'), informative);

    QStringList expectedSteps{"setVideoDisabled(0)", "demuxFile(in.ts, Out) [wait]",
                              "QMessageBox 'Tollvik': Nothing extracted from in.ts"};
    if (yes) expectedSteps << "runDemuxJob(in.ts, Out, tables) [wait]";
    if (yes && !knownTypes) expectedSteps << "QMessageBox 'Tollvik': Nothing extracted from in.ts";
    QCOMPARE(steps(), expectedSteps);
    QStringList runs{expectedSteps[1]};
    if (yes) runs << expectedSteps[3];
    QCOMPARE(progressDuring, runs);  // both runs show their progress

    if (!yes) {
        QCOMPARE(seen.size(), 1);
        QCOMPARE(dir.files(), QStringList{"in.ts"});
        QVERIFY(statusOf(d)->text().isEmpty());
    } else if (knownTypes) {
        QCOMPARE(seen.size(), 1);
        QCOMPARE(dir.files(), (QStringList{"Out_100.m2v", "Out_101.m2a", "in.ts"}));
        QCOMPARE(readFile(dir.file(QStringLiteral("Out_100.m2v"))), bytesOf(ts.video));
        QCOMPARE(readFile(dir.file(QStringLiteral("Out_101.m2a"))), bytesOf(ts.audio));
        QCOMPARE(statusOf(d)->toolTip(),
                 QStringLiteral("2 files written to ") + QDir::toNativeSeparators(dir.path()));
    } else {
        // Offered once: the second run's box only says so.
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen[1].icon, int(QMessageBox::Information));
        QVERIFY(seen[1].okOnly);
        QVERIFY(seen[1].informativeText.contains(u"PID 0x100: unknown"));
        QVERIFY(!seen[1].informativeText.contains(u"Extract"));
        QCOMPARE(dir.files(), QStringList{"in.ts"});
    }
    QVERIFY(!QApplication::overrideCursor());
}

void RunReportTests::titleSetIsReadAsOneWhenAsked_data() {
    QTest::addColumn<QStringList>("parts");  // the title's files in the folder
    QTest::addColumn<int>("answer");         // 0: no question expected
    QTest::addColumn<QStringList>("order");
    QTest::addColumn<QList<int>>("read");  // the parts whose video the output holds

    const QString ask = QStringLiteral("QMessageBox 'Tollvik': Read VTS_01_1.VOB with %1 as one title?");
    const QStringList three{"VTS_01_1.VOB", "VTS_01_2.VOB", "VTS_01_3.VOB"};
    QTest::newRow("Yes") << three << int(QMessageBox::Yes)
                         << QStringList{ask.arg("VTS_01_2.VOB and VTS_01_3.VOB"), "setVideoDisabled(0)",
                                        "demuxFiles(VTS_01_1.VOB VTS_01_2.VOB VTS_01_3.VOB, Out) [wait]"}
                         << QList<int>{0, 1, 2};
    QTest::newRow("No") << three << int(QMessageBox::No)
                        << QStringList{ask.arg("VTS_01_2.VOB and VTS_01_3.VOB"), "setVideoDisabled(0)",
                                       "demuxFile(VTS_01_1.VOB, Out) [wait]"}
                        << QList<int>{0};
    QTest::newRow("one part continues, in lower case")
        << QStringList{"vts_01_1.vob", "vts_01_2.vob"} << int(QMessageBox::Yes)
        << QStringList{"QMessageBox 'Tollvik': Read vts_01_1.vob with vts_01_2.vob as one title?",
                       "setVideoDisabled(0)", "demuxFiles(vts_01_1.vob vts_01_2.vob, Out) [wait]"}
        << QList<int>{0, 1};
    QTest::newRow("a gap after the first part: no question")
        << QStringList{"VTS_01_1.VOB", "VTS_01_3.VOB"} << 0
        << QStringList{"setVideoDisabled(0)", "demuxFile(VTS_01_1.VOB, Out) [wait]"} << QList<int>{0};
}

void RunReportTests::titleSetIsReadAsOneWhenAsked() {
    QFETCH(QStringList, parts);
    QFETCH(int, answer);
    QFETCH(QStringList, order);
    QFETCH(QList<int>, read);

    // Each part a program stream of its own, cut at a pack: only the last has the end code.
    WorkDir dir;
    QList<Bytes> video;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        video << fixtures::counting(500 + 100 * static_cast<std::size_t>(i), static_cast<std::uint8_t>(i));
        Bytes part =
            fixtures::mpeg2Pack() + fixtures::Mpeg2Pes{.streamId = 0xE0, .payload = video.last()}.build();
        if (i + 1 == parts.size()) part = part + fixtures::endCode();
        writeFile(dir.file(parts[i]), bytesOf(part));
    }

    ShownDialog shown;
    MainDialog& d = shown.dialog;
    QList<Answer> answers;
    if (answer != 0) answers << clickButton(answer);
    const QList<ModalSeen> seen = demux(d, dir.file(parts[0]), QStringLiteral("Out"), answers);

    QCOMPARE(steps(), order);
    QCOMPARE(seen.size(), answer != 0 ? 1 : 0);
    if (answer != 0) {
        QCOMPARE(seen[0].icon, int(QMessageBox::Question));
        QVERIFY(seen[0].yesNo);
        QVERIFY(!seen[0].waitCursor);
    }
    QByteArray expected;
    for (int i : read) expected += bytesOf(video[i]);
    QCOMPARE(readFile(dir.file(QStringLiteral("Out_e0.m2v"))), expected);
    QCOMPARE(statusOf(d)->toolTip(),
             QStringLiteral("1 file written to ") + QDir::toNativeSeparators(dir.path()));
}

void RunReportTests::droppedFileBecomesTheSource() {
    WorkDir dir;
    const QString first = dir.file(QStringLiteral("first.vob"));
    const QString second = dir.file(QStringLiteral("second.mpg"));
    writeFile(first, programStream({{0xE0, payload(100, 1)}}));
    writeFile(second, programStream({{0xE0, payload(100, 2)}}));

    ShownDialog shown;
    MainDialog& d = shown.dialog;
    // A run, so that the base name and the check box have values taken in.
    QCOMPARE(demux(d, first, QStringLiteral("Out")).size(), 0);
    QVERIFY(!statusOf(d)->text().isEmpty());
    typeInto(baseEdit(d), QStringLiteral("Typed"));
    click(videoBox(d));

    // Dragged over a widget and dropped, as the window system delivers it:
    // to the widget under the pointer, and on to its parents.
    const auto drop = dropUrls;

    // Refused: two files, a remote file, no file; nothing changes.
    const QString typedState = baseEdit(d)->text();
    QVERIFY(!drop(&d, {QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)}));
    QVERIFY(!drop(&d, {QUrl(QStringLiteral("https://example.org/a.vob"))}));
    QVERIFY(!drop(&d, {}));
    QCOMPARE(pathEdit(d)->text(), first);
    QCOMPARE(baseEdit(d)->text(), typedState);

    // Onto the base-name edit: the edit does not take the name as text; the
    // dialog takes the file as the source, and all three controls are set
    // from the members, as after a choice in the file dialog.
    steps().clear();
    QVERIFY(drop(baseEdit(d), {QUrl::fromLocalFile(second)}));
    QCOMPARE(d.m_inputPath, QDir::toNativeSeparators(second));
    QCOMPARE(pathEdit(d)->text(), QDir::toNativeSeparators(second));
    QCOMPARE(baseEdit(d)->text(), QStringLiteral("Out"));
    QVERIFY(!videoBox(d)->isChecked());
    QVERIFY(statusOf(d)->text().isEmpty());
    QVERIFY(steps().isEmpty());  // nothing runs

    // Onto the dialog itself, then "Demux" runs on the dropped file.
    QVERIFY(drop(&d, {QUrl::fromLocalFile(first)}));
    QCOMPARE(pathEdit(d)->text(), QDir::toNativeSeparators(first));
    steps().clear();
    QCOMPARE(answerModals([&] { click(d.controlAs<QPushButton>(IDC_DEMUX)); }).size(), 0);
    QCOMPARE(steps(), (QStringList{"setVideoDisabled(0)", "demuxFile(first.vob, Out) [wait]"}));
}

std::unique_ptr<QObject> makeRunReportTests() { return std::make_unique<RunReportTests>(); }

#include "run_report_test.moc"
