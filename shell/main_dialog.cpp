#include "main_dialog.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QUrl>
#include <algorithm>
#include <cstring>

#include "about_dialog.h"
#include "dvd/disc.h"
#include "engine.h"
#include "source_filter.h"
#include "title_dialog.h"
#include "wait_cursor.h"
#include "window_placement.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace tollvik {

namespace {

// The engine takes file names as bytes: the file system's encoding here, and
// UTF-8 on Windows, where it opens them through the wide-character API.
QByteArray engineName(const QString& name) {
#ifdef Q_OS_WIN
    return name.toUtf8();
#else
    return QFile::encodeName(name);
#endif
}

QString fromEngine(const std::string& name) {
#ifdef Q_OS_WIN
    return QString::fromStdString(name);
#else
    return QFile::decodeName(QByteArray::fromStdString(name));
#endif
}

// The run's progress bar, in dialog units: under the patience note, in space
// that no control of the template uses. Shown only while the engine runs.
constexpr int kProgressX = 163, kProgressY = 90, kProgressCx = 92, kProgressCy = 6;
// What the last run wrote: the two lines between the patience note and the
// buttons, the same free space. Cleared by the next action.
constexpr int kStatusX = 163, kStatusY = 87, kStatusCx = 92, kStatusCy = 16;

// The one local file a drag carries, or the one DVD folder; else an empty string.
QString droppedFile(const QMimeData* mime) {
    if (mime == nullptr || !mime->hasUrls()) return {};
    const QList<QUrl> urls = mime->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile()) return {};
    QString path = QDir::toNativeSeparators(urls.first().toLocalFile());
    if (QFileInfo(path).isDir() && dvd::videoTsFolderOf(engineName(path).toStdString()).empty()) return {};
    return path;
}

// The VIDEO_TS folder a source names: the folder itself, the folder that
// holds it or its VIDEO_TS.IFO, or a title set's first VOB with a
// VIDEO_TS.IFO beside it, whose title set `titleSet` is then set to. Empty for
// any other source.
std::string discFolderOf(const std::string& input, int& titleSet) {
    titleSet = 0;
    if (std::string folder = dvd::videoTsFolderOf(input); !folder.empty()) return folder;
    if (!isFirstTitlePart(input)) return {};
    const QFileInfo vob(fromEngine(input));
    std::string beside = engineName(vob.path()).toStdString();
    // Only the VOB's own folder counts, not a VIDEO_TS folder inside it.
    if (dvd::videoTsFolderOf(beside) != beside) return {};
    titleSet = vob.fileName().mid(4, 2).toInt();  // VTS_nn_1.VOB
    return beside;
}

// The base name of a disc run as a full path, so that the option file names
// every file in full and mkvmerge reads it from any folder.
std::string absoluteBaseName(const QString& typed) {
    const QString full = QDir::current().absoluteFilePath(QDir::fromNativeSeparators(typed));
    return engineName(QDir::toNativeSeparators(full)).constData();
}

// The command that muxes a title's set: "mkvmerge @FILE", the argument quoted when it holds a space.
QString mkvmergeCommand(const QString& optionFile) {
    const QString argument = u'@' + optionFile;
    return QStringLiteral("mkvmerge ") + (argument.contains(u' ') ? u'"' + argument + u'"' : argument);
}

QString joinedNames(const QStringList& names) {
    if (names.size() <= 1) return names.join(QString());
    return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + names.last();
}

QString hex(unsigned value) { return QStringLiteral("0x%1").arg(value, 0, 16); }

void connectClicked(MainDialog& dialog, int id, void (MainDialog::*handler)()) {
    auto* button = dialog.controlAs<QAbstractButton>(id);
    Q_ASSERT(button);
    QObject::connect(button, &QAbstractButton::clicked, &dialog, [&dialog, handler] { (dialog.*handler)(); });
}

}  // namespace

MainDialog::MainDialog(QWidget* parent)
    : TemplateDialog(IDD_TOLLVIK_DIALOG, parent),
      m_icon(QString::fromLatin1(res::imagePath(IDR_MAINFRAME))),
      m_caption(windowTitle()) {
    connectClicked(*this, IDC_SELECT_SOURCE, &MainDialog::OnSelectSource);
    connectClicked(*this, IDC_DEMUX, &MainDialog::OnDemux);
    connectClicked(*this, IDC_ABOUT, &MainDialog::OnAbout);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("runProgress"));
    m_progress->setTextVisible(false);
    m_progress->setRange(0, 100);
    m_progress->setFocusPolicy(Qt::NoFocus);
    m_progress->setGeometry(units().map(kProgressX, kProgressY, kProgressCx, kProgressCy));
    m_progress->hide();

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("runStatus"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_status->setFocusPolicy(Qt::NoFocus);
    m_status->setGeometry(units().map(kStatusX, kStatusY, kStatusCx, kStatusCy));

    // A file dropped anywhere on the dialog, the edits included, is the source.
    setAcceptDrops(true);
    for (int id : {IDC_INPUT_PATH, IDC_BASE_NAME}) controlAs<QLineEdit>(id)->setAcceptDrops(false);
    // Changing a field is the next action: what the last run wrote goes.
    connect(controlAs<QLineEdit>(IDC_BASE_NAME), &QLineEdit::textEdited, this, &MainDialog::clearStatus);
    connect(controlAs<QAbstractButton>(IDC_DISABLE_VIDEO), &QAbstractButton::toggled, this,
            &MainDialog::clearStatus);
}

void MainDialog::DoDataExchange(DataExchange& dx) {
    ddxText(dx, IDC_INPUT_PATH, m_inputPath);
    ddxText(dx, IDC_BASE_NAME, m_baseName);
    ddxCheck(dx, IDC_DISABLE_VIDEO, m_disableVideo);
}

bool MainDialog::OnInitDialog() {
    TemplateDialog::OnInitDialog();

#ifdef Q_OS_WIN
    if (HMENU menu = GetSystemMenu(reinterpret_cast<HWND>(winId()), FALSE)) {
        const char* about = res::findString(IDS_ABOUTBOX);
        if (about && *about) {
            AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
            AppendMenuA(menu, MF_STRING, IDM_ABOUTBOX, about);
        }
    }
#endif
    // Other platforms offer no system menu to extend; "About ..." stays the way in.

    setWindowIcon(m_icon);
    return true;
}

bool MainDialog::OnSysCommand(unsigned id, std::intptr_t /*lParam*/) {
    if ((id & 0xFFF0) == IDM_ABOUTBOX) {
        AboutDialog about(this);
        about.DoModal();
        return true;
    }
    return false;
}

#ifdef Q_OS_WIN
bool MainDialog::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
    if (eventType == "windows_generic_MSG") {
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message == WM_SYSCOMMAND &&
            OnSysCommand(static_cast<unsigned>(msg->wParam), static_cast<std::intptr_t>(msg->lParam))) {
            *result = 0;
            return true;
        }
    }
    return TemplateDialog::nativeEvent(eventType, message, result);
}
#endif

void MainDialog::OnSelectSource() {
    // Owned by the main dialog so that it opens over it, as Windows' common
    // dialog does for an application's main window. The widget-based dialog
    // behaves the same everywhere: it lets any name be typed (the file need
    // not exist) and shows the filter descriptions as they are written.
    QFileDialog dialog(this, QStringLiteral("Select Video Source"));
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(qtNameFilters(QString::fromLatin1(kSourceFilter)));
    centreWhenShown(dialog);

    clearStatus();
    WaitCursor wait;
    if (dialog.exec() == QDialog::Accepted) {
        const QStringList files = dialog.selectedFiles();
        if (!files.isEmpty()) takeSource(QDir::toNativeSeparators(files.first()));
    }
}

void MainDialog::takeSource(const QString& path) {
    m_inputPath = path;
    // Sets all three controls, so the base name and the check box return to
    // the values the last "Demux" took in.
    UpdateData(false);
}

void MainDialog::dragEnterEvent(QDragEnterEvent* event) {
    if (!m_running && !droppedFile(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void MainDialog::dropEvent(QDropEvent* event) {
    const QString path = droppedFile(event->mimeData());
    if (m_running || path.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    clearStatus();
    takeSource(path);
}

void MainDialog::OnDemux() {
    clearStatus();
    UpdateData(true);

    // The texts as the engine reads them, up to the first NUL. Neither is cut;
    // the engine refuses a base name over 255 bytes with a failed run.
    const QByteArray inputPath = engineName(m_inputPath);
    const QByteArray baseName = engineName(m_baseName);
    if (std::strlen(inputPath.constData()) == 0) {
        messageBox("Need to specify input file");
        return;
    }
    if (std::strlen(baseName.constData()) == 0) {
        messageBox("Need to specify an output name.  For example: Out");
        return;
    }

    int titleSet = 0;
    const std::string disc = discFolderOf(inputPath.constData(), titleSet);
    if (disc.empty()) {
        runFileSource(inputPath.constData(), baseName.constData());
    } else {
        runDisc(disc, titleSet);
    }

    if (m_closeDeferred) {
        m_closeDeferred = false;
        close();
    }
}

void MainDialog::runFileSource(const std::string& input, const char* baseName) {
    const std::vector<std::string> inputs = sourceFiles(input);
    setVideoDisabled(m_disableVideo);
    const int result = runSource(inputs, baseName);

    // A close asked for during the run ends the dialog now, with no more questions.
    if (result == 0 && !m_closeDeferred) {
        const DemuxOutcome& outcome = lastOutcome();
        if (!outcome.outputs.empty()) {
            showWritten(outcome);
        } else if (reportNothingExtracted(outcome, true)) {
            runProgramTables(inputs, baseName);
        }
    }
}

void MainDialog::runDisc(const std::string& folder, int titleSet) {
    dvd::Disc disc;
    if (!readDiscOrReport(folder, disc)) return;
    TitleDialog ask(disc, titleToOffer(disc, titleSet), m_caption, this);
    centreWhenShown(ask);
    if (ask.exec() != QDialog::Accepted || ask.title() == 0) return;
    const dvd::DiscTitle& title = disc.titles[static_cast<std::size_t>(ask.title()) - 1];

    DemuxJob job;
    job.inputs = {folder};
    job.baseName = absoluteBaseName(m_baseName);
    job.videoDisabled = m_disableVideo != 0;
    job.disc = &disc;
    job.title = title.number;
    job.wav = job.subtitles = true;  // the remux-ready set
    RunReport report;
    report.attach(job);
    DemuxOutcome outcome;
    if (runJob(job, outcome) != 0) return;
    report.finish(job, outcome);
    if (outcome.outputs.empty()) {
        if (!m_closeDeferred) reportNothingExtracted(outcome, false);
        return;
    }

    QStringList leftOut;
    const QStringList extra = writeTitleFiles(job.baseName, title, report, leftOut);
    if (m_closeDeferred) return;
    const auto count = static_cast<qsizetype>(outcome.outputs.size()) + extra.size();
    const QString written =
        QStringLiteral("Title %1: %2 written to")
            .arg(QString::number(title.number),
                 count == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(count));
    QStringList more;
    const QString optionFile = fromEngine(job.baseName + ".mkvmerge.json");
    if (extra.contains(optionFile)) more << mkvmergeCommand(optionFile);
    if (!leftOut.isEmpty())
        more << QStringLiteral("Left out of the option file, as mkvmerge cannot read them: ") +
                    leftOut.join(QStringLiteral(", "));
    showStatus(written, QFileInfo(fromEngine(outcome.outputs.front().fileName)).absolutePath(),
               more.join(u'\n'));
}

bool MainDialog::readDiscOrReport(const std::string& folder, dvd::Disc& disc) {
    WaitCursor wait;  // as a run's failure, reported while it is held
    dvd::IfoError error = dvd::readDisc(folder, disc);
    if (error.ok() && disc.titles.empty()) error.what = "VIDEO_TS.IFO lists no title";
    if (error.ok()) return true;
    DemuxOutcome failed;
    failed.failure = {DemuxStatus::DiscFault, error.what, 0, 0, 0};
    reportFailure(failed);
    return false;
}

QStringList MainDialog::writeTitleFiles(const std::string& baseName, const dvd::DiscTitle& title,
                                        const RunReport& report, QStringList& leftOut) {
    QStringList written;
    QStringList failed;
    std::string chapters = baseName + ".chapters.txt";
    if (writeWholeFile(chapters, chaptersText(title.chapterStarts))) {
        written << fromEngine(chapters);
    } else {
        failed << fromEngine(chapters);
        chapters.clear();  // not named in the option file
    }
    const std::string name = baseName + ".mkvmerge.json";
    const MkvmergeOptions options = report.mkvmerge(baseName, chapters);
    for (const std::string& file : options.leftOut) leftOut << QFileInfo(fromEngine(file)).fileName();
    if (writeWholeFile(name, options.json)) {
        written << fromEngine(name);
    } else {
        failed << fromEngine(name);
    }
    if (!failed.isEmpty()) {
        QMessageBox box(QMessageBox::Warning, m_caption, QStringLiteral("Unable to write file"),
                        QMessageBox::Ok, this);
        box.setInformativeText(failed.join(u'\n'));
        centreWhenShown(box);
        box.exec();
    }
    return written;
}

std::vector<std::string> MainDialog::sourceFiles(const std::string& first) {
    // A title set's first file: its parts may be read as one source.
    std::vector<std::string> inputs{first};
    if (isFirstTitlePart(first)) {
        const std::vector<std::string> parts = titleSetContinuation(first);
        if (!parts.empty() && askTitleSet(m_inputPath, parts))
            inputs.insert(inputs.end(), parts.begin(), parts.end());
    }
    return inputs;
}

int MainDialog::runSource(const std::vector<std::string>& inputs, const char* baseName) {
    if (inputs.size() == 1)
        return runEngine([&] { return demuxFile(inputs.front().c_str(), baseName); }, lastOutcome());
    std::vector<const char*> paths;
    paths.reserve(inputs.size());
    for (const std::string& p : inputs) paths.push_back(p.c_str());
    return runEngine([&] { return demuxFiles(paths.data(), static_cast<int>(paths.size()), baseName); },
                     lastOutcome());
}

void MainDialog::runProgramTables(const std::vector<std::string>& inputs, const char* baseName) {
    DemuxJob job;
    job.inputs = inputs;
    job.baseName = baseName;
    job.videoDisabled = m_disableVideo != 0;
    job.programTables = true;
    DemuxOutcome tables;
    if (runJob(job, tables) != 0) return;
    if (tables.outputs.empty()) {
        reportNothingExtracted(tables, false);
    } else {
        showWritten(tables);
    }
}

int MainDialog::runJob(DemuxJob job, DemuxOutcome& outcome) {
    job.progress = progressObserver;
    job.progressContext = this;
    return runEngine([&] { return runDemuxJob(job, outcome); }, outcome);
}

bool MainDialog::askTitleSet(const QString& first, const std::vector<std::string>& parts) {
    QStringList names;
    for (const std::string& p : parts) names << QFileInfo(fromEngine(p)).fileName();
    const QString firstName = QFileInfo(first).fileName();
    QMessageBox box(QMessageBox::Question, m_caption,
                    QStringLiteral("Read %1 with %2 as one title?").arg(firstName, joinedNames(names)),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setInformativeText(
        QStringLiteral("%1 %2 the title that %3 begins. No reads %3 alone.")
            .arg(joinedNames(names),
                 names.size() == 1 ? QStringLiteral("continues") : QStringLiteral("continue"), firstName));
    box.setDefaultButton(QMessageBox::Yes);
    centreWhenShown(box);
    return box.exec() == QMessageBox::Yes;
}

void MainDialog::OnAbout() {
    AboutDialog about(this);
    about.DoModal();
}

void MainDialog::messageBox(const char* text) {
    QMessageBox box(QMessageBox::NoIcon, m_caption, QString::fromLatin1(text), QMessageBox::Ok, this);
    centreWhenShown(box);
    box.exec();
}

void MainDialog::progressObserver(void* self, std::uint64_t bytesRead, std::uint64_t totalBytes) {
    static_cast<MainDialog*>(self)->showProgress(bytesRead, totalBytes);
}

int MainDialog::runEngine(const std::function<int()>& call, const DemuxOutcome& outcome) {
    WaitCursor wait;
    m_running = true;
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->show();
    setProgressObserver(progressObserver, this);

    const int result = call();

    setProgressObserver(nullptr, nullptr);
    m_progress->hide();
    setWindowTitle(m_caption);
    m_running = false;
    if (result != 0) reportFailure(outcome);  // while the wait cursor is held
    return result;
}

void MainDialog::reportFailure(const DemuxOutcome& outcome) {
    QMessageBox box(QMessageBox::Warning, m_caption, QStringLiteral("Unable to process file"),
                    QMessageBox::Ok, this);
    QString cause = fromEngine(describeFailure(outcome.failure));
    // A cause that begins with the source's name keeps it as it is spelt.
    if (!cause.isEmpty() && outcome.failure.status != DemuxStatus::NotMpeg) cause[0] = cause[0].toUpper();
    box.setInformativeText(QFileInfo(m_inputPath).fileName() + u'\n' + cause);
    centreWhenShown(box);
    box.exec();
}

bool MainDialog::reportNothingExtracted(const DemuxOutcome& outcome, bool offerTables) {
    const QString bytes = QStringLiteral("%1 %2").arg(
        QString::number(outcome.bytesRead),
        outcome.bytesRead == 1 ? QStringLiteral("byte") : QStringLiteral("bytes"));
    QStringList lines;
    switch (outcome.container) {
        case ContainerKind::ProgramStream:
            lines << QStringLiteral(
                         "The source is an MPEG program stream (%1 read) without a stream that is "
                         "written: video 0xE0, MPEG audio 0xC0, AC-3, DTS or LPCM audio.")
                         .arg(bytes);
            break;
        case ContainerKind::TransportStream:
            lines << QStringLiteral("The source is an MPEG-2 transport stream (%1 read).").arg(bytes);
            break;
        case ContainerKind::None:
            lines << QStringLiteral("The source holds no MPEG multiplex (%1 read).").arg(bytes);
            break;
    }
    if (m_disableVideo) lines << QStringLiteral("Video output is off (\"Disable Video Stream Output\").");

    const bool tablesListStreams = !outcome.tsStreams.empty();
    if (outcome.container == ContainerKind::TransportStream) {
        if (tablesListStreams) {
            lines << QStringLiteral("Its program tables list:");
            for (const ListedStream& listed : outcome.tsStreams) {
                const StreamIdentity& s = listed.identity;
                QString line = QStringLiteral("    PID %1: %2").arg(hex(s.key), fromEngine(s.label));
                if (!s.transport.language.empty())
                    line += QStringLiteral(" (%1)").arg(fromEngine(s.transport.language));
                lines << line;
            }
        } else {
            lines << QStringLiteral("It has no program tables that list a stream.");
        }
    }
    const bool offer =
        offerTables && outcome.container == ContainerKind::TransportStream && tablesListStreams;
    if (offer) {
        lines << QString();  // the question as a paragraph of its own
        lines << QStringLiteral(
            "This run reads PIDs 0xE0, 0xC0 and 0xBD only. Extract the streams the program "
            "tables list?");
    }

    QMessageBox box(offer ? QMessageBox::Question : QMessageBox::Information, m_caption,
                    QStringLiteral("Nothing extracted from %1").arg(QFileInfo(m_inputPath).fileName()),
                    offer ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, this);
    box.setInformativeText(lines.join(u'\n'));
    if (offer) box.setDefaultButton(QMessageBox::Yes);
    centreWhenShown(box);
    return box.exec() == QMessageBox::Yes && offer;
}

void MainDialog::showWritten(const DemuxOutcome& outcome) {
    const auto count = static_cast<qsizetype>(outcome.outputs.size());
    const QString written =
        count == 1 ? QStringLiteral("1 file written to") : QStringLiteral("%1 files written to").arg(count);
    showStatus(written, QFileInfo(fromEngine(outcome.outputs.front().fileName)).absolutePath(), QString());
}

void MainDialog::showStatus(const QString& written, const QString& folder, const QString& more) {
    const QString native = QDir::toNativeSeparators(folder);
    // The folder on a line of its own, shortened in the middle to fit; whole in the tool tip.
    const QString shown = m_status->fontMetrics().elidedText(native, Qt::ElideMiddle, m_status->width());
    m_status->setText(written + u'\n' + shown);
    m_status->setToolTip(written + u' ' + native + (more.isEmpty() ? QString() : u'\n' + more));
    m_status->show();
}

void MainDialog::clearStatus() {
    m_status->clear();
    m_status->setToolTip(QString());
}

void MainDialog::showProgress(std::uint64_t bytesRead, std::uint64_t totalBytes) {
    if (totalBytes > 0) {
        const auto percent = static_cast<int>(std::min<std::uint64_t>(bytesRead * 100 / totalBytes, 100));
        m_progress->setValue(percent);
        setWindowTitle(QStringLiteral("%1 - %2%").arg(m_caption).arg(percent));
    } else {
        m_progress->setRange(0, 0);  // size unknown: a busy bar
    }
    // Repaint and let timers and window-system requests through, but keep the
    // user's input queued until the run is over: the run stays one
    // synchronous call, and no second run can start inside it.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void MainDialog::closeEvent(QCloseEvent* event) {
    if (m_running) {
        // Closing would end the modal run under the engine; close once it returns.
        m_closeDeferred = true;
        event->ignore();
        return;
    }
    TemplateDialog::closeEvent(event);
}

}  // namespace tollvik
