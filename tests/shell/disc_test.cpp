// The main dialog on a DVD: the disc made by tests/interop/make_dvd.sh
// (ffmpeg, spumux, dvdauthor) chosen, dropped or reached through a title
// set's first VOB; the title question; the remux-ready set a title run
// writes. Expected facts come from the script's dvdauthor XML, expected bytes
// from ffmpeg's stream copy of the title's sources, and the option file is
// checked by mkvmerge itself.
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTreeWidget>
#include <QtTest>
#include <cstdlib>
#include <memory>

#include "main_dialog.h"
#include "support.h"
#include "tests.h"

using namespace shelltest;
using tollvik::MainDialog;

namespace {

QLineEdit* pathEdit(const MainDialog& d) { return d.controlAs<QLineEdit>(IDC_INPUT_PATH); }
QLineEdit* baseEdit(const MainDialog& d) { return d.controlAs<QLineEdit>(IDC_BASE_NAME); }
QLabel* statusOf(const MainDialog& d) { return d.findChild<QLabel*>(QStringLiteral("runStatus")); }

void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }

struct ShownDialog {
    MainDialog dialog;
    ShownDialog() {
        dialog.Create();
        if (!QTest::qWaitForWindowExposed(&dialog)) qWarning("main dialog not exposed");
    }
};

const QString kTitleList = QStringLiteral("tollvik::TitleDialog 'Tollvik'");

// Runs the program in `folder`; its standard output, or a failed check.
QByteArray runTool(const QString& program, const QStringList& arguments, const QString& folder) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        qWarning("%s %s: %s", qPrintable(program), qPrintable(arguments.join(u' ')),
                 process.readAllStandardError().constData());
        return QByteArray("failed");
    }
    return process.readAllStandardOutput();
}

// ffmpeg's copy of a source's video, as an MPEG-2 elementary stream.
QByteArray ffmpegVideo(const QString& source) {
    QTemporaryDir scratch;
    const QString out = scratch.filePath(QStringLiteral("video.m2v"));
    if (runTool(QStringLiteral("ffmpeg"),
                {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", source, "-map", "0:v", "-c",
                 "copy", "-f", "mpeg2video", out},
                scratch.path()) == "failed")
        return {};
    return readFile(out);
}

// What the title list showed, and how it was answered.
struct TitleListSeen {
    QStringList rows;  // "number | length | chapters | audio | subtitles"
    int selected = 0;  // the title selected when it opened
    bool okEnabled = false;
    bool centred = false;
};

// Notes the list, selects title `choose` (0: leaves the selection) and
// presses OK, or Cancel when `ok` is false.
Answer answerTitleList(TitleListSeen& seen, bool ok, int choose = 0) {
    return [&seen, ok, choose](QWidget* w) {
        auto* list = w->findChild<QTreeWidget*>(QStringLiteral("titleList"));
        auto* buttons = w->findChild<QDialogButtonBox*>();
        QVERIFY(list && buttons);
        const QWidget* owner = w->parentWidget();
        QVERIFY(owner);
        // Centred on the main dialog: twice the centres, within a pixel.
        seen.centred = QTest::qWaitFor(
            [&] {
                const QRect a = w->frameGeometry(), b = owner->frameGeometry();
                const QPoint d = (a.topLeft() + a.bottomRight()) - (b.topLeft() + b.bottomRight());
                return std::abs(d.x()) <= 2 && std::abs(d.y()) <= 2;
            },
            2000);
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = list->topLevelItem(i);
            QStringList cells;
            for (int c = 0; c < list->columnCount(); ++c) cells << item->text(c);
            seen.rows << cells.join(QStringLiteral(" | "));
            if (item->isSelected()) seen.selected = item->text(0).toInt();
        }
        seen.okEnabled = buttons->button(QDialogButtonBox::Ok)->isEnabled();
        if (choose != 0) {
            const QList<QTreeWidgetItem*> found =
                list->findItems(QString::number(choose), Qt::MatchExactly, 0);
            QCOMPARE(found.size(), 1);
            click(list->viewport());  // focus into the list, as the user's click gives it
            const QRect row = list->visualItemRect(found.first());
            QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, row.center());
        }
        click(buttons->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel));
    };
}

// Drags the folder or file onto the dialog and drops it; true when taken.
bool drop(QWidget* onto, const QString& path) { return dropUrls(onto, {QUrl::fromLocalFile(path)}); }

// Copies every file of the folder into `to`, names in lower case when asked.
bool copyFolder(const QString& from, const QString& to, bool lowerCase) {
    if (!QDir().mkpath(to)) return false;
    for (const QString& name : QDir(from).entryList(QDir::Files)) {
        if (!QFile::copy(from + u'/' + name, to + u'/' + (lowerCase ? name.toLower() : name))) return false;
    }
    return true;
}

// "CHAPTER01=00:00:00.000" ... as milliseconds, with each name checked.
QList<int> chapterTimes(const QByteArray& text) {
    QList<int> times;
    const QRegularExpression line(
        QStringLiteral("^CHAPTER(\\d\\d)=(\\d\\d):(\\d\\d):(\\d\\d)\\.(\\d\\d\\d)\\n"
                       "CHAPTER\\1NAME=Chapter (\\d+)\\n"));
    QString rest = QString::fromUtf8(text);
    while (!rest.isEmpty()) {
        const QRegularExpressionMatch m = line.match(rest);
        if (!m.hasMatch() || m.captured(1).toInt() != times.size() + 1 ||
            m.captured(6).toInt() != times.size() + 1)
            return {-1};
        times << ((m.captured(2).toInt() * 60 + m.captured(3).toInt()) * 60 + m.captured(4).toInt()) * 1000 +
                     m.captured(5).toInt();
        rest = rest.mid(m.capturedLength());
    }
    return times;
}

}  // namespace

class DiscTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void titleListOffersEveryTitleWithTheLongestSelected();
    void cancelRunsNothing();
    void okWritesTheRemuxReadySet();
    void droppedDiscFolderIsTheSource_data();
    void droppedDiscFolderIsTheSource();
    void firstVobBesideTheIfoIsAskedForATitle_data();
    void firstVobBesideTheIfoIsAskedForATitle();
    void badIfoIsReported();

private:
    // Presses "Demux" with this source and base name and answers what opens.
    QList<ModalSeen> demux(MainDialog& d, const QString& source, const QString& base, QList<Answer> answers);

    QTemporaryDir scratch_;
    QString disc_;     // the disc's root, holding VIDEO_TS and work
    QString videoTs_;  // its VIDEO_TS folder
};

void DiscTests::initTestCase() {
    for (const char* tool : {"ffmpeg", "spumux", "dvdauthor"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 not found: the test disc cannot be made").arg(tool)));
    }
    QVERIFY(scratch_.isValid());
    disc_ = scratch_.filePath(QStringLiteral("disc"));
    videoTs_ = disc_ + QStringLiteral("/VIDEO_TS");
    QCOMPARE(runTool(QStringLiteral(TOLLVIK_MAKE_DVD), {disc_}, scratch_.path()), QByteArray());
    QVERIFY(QFileInfo::exists(videoTs_ + QStringLiteral("/VIDEO_TS.IFO")));
}

QList<ModalSeen> DiscTests::demux(MainDialog& d, const QString& source, const QString& base,
                                  QList<Answer> answers) {
    pathEdit(d)->setText(source);
    baseEdit(d)->setText(base);
    steps().clear();
    return answerModals([&] { click(d.controlAs<QPushButton>(IDC_DEMUX)); }, answers);
}

void DiscTests::titleListOffersEveryTitleWithTheLongestSelected() {
    WorkDir dir;
    ShownDialog shown;
    MainDialog& d = shown.dialog;
    // Away from the screen's centre, so that the owner is what the list is centred on.
    d.move(d.pos() + QPoint(40, 30));

    // VIDEO_TS.IFO chosen in the file dialog, through its DVD filter.
    const QString ifo = QDir::toNativeSeparators(videoTs_ + QStringLiteral("/VIDEO_TS.IFO"));
    Answer choose = [&](QWidget* w) {
        auto* fd = qobject_cast<QFileDialog*>(w);
        QVERIFY(fd);
        fd->selectNameFilter(fd->nameFilters().last());
        fd->selectFile(ifo);
        click(fd->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Open));
    };
    answerModals([&] { click(d.controlAs<QPushButton>(IDC_SELECT_SOURCE)); }, {choose});
    QCOMPARE(pathEdit(d)->text(), ifo);

    TitleListSeen list;
    baseEdit(d)->setText(QStringLiteral("Out"));
    steps().clear();
    const QList<ModalSeen> seen =
        answerModals([&] { click(d.controlAs<QPushButton>(IDC_DEMUX)); }, {answerTitleList(list, false)});

    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].parent, &d);
    QVERIFY(!seen[0].waitCursor);
    QVERIFY(list.centred);
    QCOMPARE(list.selected, 5);  // the longest
    QVERIFY(list.okEnabled);
    // Lengths, chapters and languages as the script's dvdauthor XML has them;
    // the NTSC title's length within the frames its IFO time may round to.
    const QString episode = QStringLiteral("English (AC-3), German (MPEG audio)");
    const QList<QStringList> expected{
        {"1", "0:00:05\\.000", "3", episode, "English"},
        {"2", "0:00:05\\.000", "3", episode, "English"},
        {"3", "0:00:05\\.000", "3", episode, "English"},
        {"4", "0:00:02\\.000", "1", episode, "English"},
        {"5", "0:00:06\\.000", "3", "English (AC-3), French (LPCM)", "English, German"},
        {"6", "0:00:03\\.00\\d", "2", "English (AC-3)", "none"},
    };
    QCOMPARE(list.rows.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QStringList cells = list.rows[i].split(QStringLiteral(" | "));
        QCOMPARE(cells.size(), 5);
        const QRegularExpression length(QRegularExpression::anchoredPattern(expected[i][1]));
        QVERIFY2(length.match(cells[1]).hasMatch(), qPrintable(list.rows[i]));
        cells[1] = expected[i][1];
        QCOMPARE(cells, expected[i]);
    }
}

void DiscTests::cancelRunsNothing() {
    WorkDir dir;
    ShownDialog shown;
    MainDialog& d = shown.dialog;
    TitleListSeen list;
    const QList<ModalSeen> seen = demux(d, videoTs_ + QStringLiteral("/VIDEO_TS.IFO"), QStringLiteral("Out"),
                                        {answerTitleList(list, false)});
    QCOMPARE(steps(), QStringList{kTitleList});  // no engine call, no other box
    QCOMPARE(seen.size(), 1);
    QVERIFY(dir.files().isEmpty());
    QVERIFY(statusOf(d)->text().isEmpty());
    QVERIFY(!QApplication::overrideCursor());
}

void DiscTests::okWritesTheRemuxReadySet() {
    WorkDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("out")));
    const QString out = dir.file(QStringLiteral("out"));
    ShownDialog shown;
    MainDialog& d = shown.dialog;
    TitleListSeen list;
    // The base name typed relative to the current folder.
    const QList<ModalSeen> seen = demux(d, videoTs_ + QStringLiteral("/VIDEO_TS.IFO"),
                                        QStringLiteral("out/Out"), {answerTitleList(list, true)});
    QCOMPARE(seen.size(), 1);
    QCOMPARE(steps(), (QStringList{kTitleList, "runDemuxJob(VIDEO_TS, " + out + "/Out, title 5) [wait]"}));

    // Title 5's streams, each in two parts at its VOB id join, LPCM as WAVE,
    // both sub-picture streams as VobSub, the chapters and the option file.
    const QStringList files = QDir(out).entryList(QDir::Files, QDir::Name);
    QCOMPARE(files, (QStringList{"Out.chapters.txt", "Out.mkvmerge.json", "Out_120.idx", "Out_120.sub",
                                 "Out_121.idx", "Out_121.sub", "Out_180-2.ac3", "Out_180.ac3",
                                 "Out_1a0-2.wav", "Out_1a0.wav", "Out_e0-2.m2v", "Out_e0.m2v"}));
    QVERIFY(dir.files().isEmpty());
    const QByteArray video = ffmpegVideo(disc_ + QStringLiteral("/work/feature_a.mpg"));
    QVERIFY(!video.isEmpty());
    QVERIFY(readFile(out + QStringLiteral("/Out_e0.m2v")) == video);

    // Three chapters: at the start, one inside the first source file, and
    // one at the second's start, 3 s in.
    const QList<int> chapters = chapterTimes(readFile(out + QStringLiteral("/Out.chapters.txt")));
    QCOMPARE(chapters.size(), 3);
    QCOMPARE(chapters[0], 0);
    QVERIFY2(chapters[1] > 0 && chapters[1] < 3000, qPrintable(QString::number(chapters[1])));
    QCOMPARE(chapters[2], 3000);

    // The label, and the command in its tool tip.
    const QString folder = QDir::toNativeSeparators(out);
    const QString written = QStringLiteral("Title 5: %1 files written to").arg(files.size());
    const QString command = QStringLiteral("mkvmerge @") + folder + QStringLiteral("/Out.mkvmerge.json");
    QCOMPARE(statusOf(d)->text().split(u'\n').value(0), written);
    QCOMPARE(statusOf(d)->text().split(u'\n').size(), 2);
    QCOMPARE(statusOf(d)->toolTip(), written + u' ' + folder + u'\n' + command);

    // The command as given, in a folder from which the typed base name leads
    // nowhere: mkvmerge reads every file and gives the Matroska file the
    // title's chapters and languages.
    if (QStandardPaths::findExecutable(QStringLiteral("mkvmerge")).isEmpty()) QSKIP("mkvmerge not found");
    QVERIFY(runTool(QStringLiteral("mkvmerge"), {command.section(u' ', 1)}, out) != "failed");
    const QJsonObject mkv =
        QJsonDocument::fromJson(
            runTool(QStringLiteral("mkvmerge"), {"-J", out + QStringLiteral("/Out.mkv")}, dir.path()))
            .object();
    QCOMPARE(mkv.value("chapters").toArray().first().toObject().value("num_entries").toInt(), 3);
    QStringList tracks;
    for (const QJsonValue& t : mkv.value("tracks").toArray())
        tracks << t["type"].toString() + u' ' + t["properties"]["language"].toString();
    QCOMPARE(tracks, (QStringList{"video und", "audio eng", "audio fre", "subtitles eng", "subtitles ger"}));
}

void DiscTests::droppedDiscFolderIsTheSource_data() {
    QTest::addColumn<QString>("which");  // "VIDEO_TS", "root" (the folder holding it), "plain" (no disc)
    QTest::addColumn<bool>("taken");
    QTest::newRow("the VIDEO_TS folder") << "VIDEO_TS" << true;
    QTest::newRow("the folder that holds VIDEO_TS") << "root" << true;
    QTest::newRow("a folder without a disc") << "plain" << false;
}

void DiscTests::droppedDiscFolderIsTheSource() {
    QFETCH(QString, which);
    QFETCH(bool, taken);
    WorkDir dir;
    const QString path = QDir::toNativeSeparators(which == u"VIDEO_TS" ? videoTs_
                                                  : which == u"root"   ? disc_
                                                                       : dir.path());
    ShownDialog shown;
    MainDialog& d = shown.dialog;
    pathEdit(d)->setText(QStringLiteral("before.vob"));

    QCOMPARE(drop(&d, path), taken);
    QCOMPARE(pathEdit(d)->text(), taken ? path : QStringLiteral("before.vob"));
    if (!taken) return;

    baseEdit(d)->setText(QStringLiteral("Out"));  // the drop set it from the member, empty before a run
    TitleListSeen list;
    steps().clear();
    answerModals([&] { click(d.controlAs<QPushButton>(IDC_DEMUX)); }, {answerTitleList(list, false)});
    QCOMPARE(steps(), QStringList{kTitleList});
    QCOMPARE(list.selected, 5);
}

void DiscTests::firstVobBesideTheIfoIsAskedForATitle_data() {
    QTest::addColumn<bool>("lowerCase");  // the disc's file names
    QTest::newRow("names in upper case") << false;
    QTest::newRow("names in lower case") << true;
}

void DiscTests::firstVobBesideTheIfoIsAskedForATitle() {
    QFETCH(bool, lowerCase);
    WorkDir dir;
    const QString folder = dir.file(QStringLiteral("VIDEO_TS"));
    QVERIFY(copyFolder(videoTs_, folder, lowerCase));
    const QString vob =
        folder + (lowerCase ? QStringLiteral("/vts_01_1.vob") : QStringLiteral("/VTS_01_1.VOB"));

    ShownDialog shown;
    MainDialog& d = shown.dialog;
    TitleListSeen list;
    // Title set 1's longest title offered (1, the lowest of three of 5 s);
    // title 4, the bumper, chosen.
    demux(d, vob, QStringLiteral("Out"), {answerTitleList(list, true, 4)});
    QCOMPARE(list.selected, 1);
    QCOMPARE(list.rows.size(), 6);  // every title of the disc
    // No question about the title set's parts: the title's cells are read.
    QCOMPARE(steps(),
             (QStringList{kTitleList, "runDemuxJob(VIDEO_TS, " + dir.file("Out") + ", title 4) [wait]"}));
    const QByteArray video = ffmpegVideo(disc_ + QStringLiteral("/work/bumper.mpg"));
    QVERIFY(!video.isEmpty());
    QVERIFY(readFile(dir.file(QStringLiteral("Out_e0.m2v"))) == video);
    QVERIFY(statusOf(d)->text().startsWith(u"Title 4: "));
}

void DiscTests::badIfoIsReported() {
    WorkDir dir;
    const QString folder = dir.file(QStringLiteral("VIDEO_TS"));
    QVERIFY(copyFolder(videoTs_, folder, false));
    // Title set 2's IFO and its backup copy both cut short in their tables.
    for (const char* name : {"/VTS_02_0.IFO", "/VTS_02_0.BUP"}) {
        QFile ifo(folder + QString::fromLatin1(name));
        QVERIFY(ifo.resize(300));
    }
    const QStringList before = QDir(folder).entryList(QDir::Files, QDir::Name);

    ShownDialog shown;
    MainDialog& d = shown.dialog;
    const QList<ModalSeen> seen =
        demux(d, folder + QStringLiteral("/VIDEO_TS.IFO"), QStringLiteral("Out"), {});
    QCOMPARE(steps(), QStringList{"QMessageBox 'Tollvik': Unable to process file [wait]"});
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].icon, int(QMessageBox::Warning));
    const QStringList lines = seen[0].informativeText.split(u'\n');
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QStringLiteral("VIDEO_TS.IFO"));
    QVERIFY2(lines[1].startsWith(u"VTS_02_0.IFO: "), qPrintable(lines[1]));
    QVERIFY(dir.files().isEmpty());
    QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name), before);
    QVERIFY(!QApplication::overrideCursor());
}

std::unique_ptr<QObject> makeDiscTests() { return std::make_unique<DiscTests>(); }

#include "disc_test.moc"
