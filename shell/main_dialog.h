// The main dialog, template 102: pick a source file, type an output base
// name, choose whether video is written, and run the engine.
#pragma once

#include <QIcon>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "template_dialog.h"

class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QProgressBar;

namespace tollvik {

struct DemuxJob;
struct DemuxOutcome;
class RunReport;

namespace dvd {
struct Disc;
struct DiscTitle;
}  // namespace dvd

class MainDialog : public TemplateDialog {
    Q_OBJECT

public:
    explicit MainDialog(QWidget* parent = nullptr);

    // Bound by DoDataExchange to edit 1000, edit 1002 and check box 1005.
    QString m_inputPath;     // full path of the chosen source file
    QString m_baseName;      // output base name handed to the engine
    int m_disableVideo = 0;  // 1: no video output for the next run
    QIcon m_icon;            // icon group 128: caption and taskbar icon

    // A system command. Ids 0x10 to 0x1F open the About box and return true;
    // any other returns false and is left to the window system's default
    // processing (move, close, ...).
    bool OnSysCommand(unsigned id, std::intptr_t lParam);

    void OnSelectSource();  // button 1001, "Select Source ..."
    void OnDemux();         // button 1003, "Demux"
    void OnAbout();         // button 1004, "About ..."

    // True while the engine runs.
    bool running() const { return m_running; }

protected:
    void DoDataExchange(DataExchange& dx) override;
    bool OnInitDialog() override;
    void closeEvent(QCloseEvent* event) override;
    // A single local file dropped onto the dialog becomes the source, and so
    // does a single DVD folder (VIDEO_TS, or a folder that holds it).
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
#ifdef Q_OS_WIN
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
#endif

private:
    void messageBox(const char* text);
    // The source as chosen in the file dialog or dropped: all three controls
    // are set from the members.
    void takeSource(const QString& path);
    // "Demux" on a source that is no DVD: a file, or a title set's parts.
    void runFileSource(const std::string& input, const char* baseName);
    // "Demux" on a DVD folder: reads its IFOs, asks which title (the longest
    // one of `titleSet` offered, or of the disc for 0) and writes that
    // title's remux-ready set with its chapters and mkvmerge option file.
    void runDisc(const std::string& folder, int titleSet);
    // Reads the disc's IFOs; a fault is reported in the failure box.
    bool readDiscOrReport(const std::string& folder, dvd::Disc& disc);
    // Writes the title's chapters and option file beside its streams; a file
    // that cannot be written is reported. Returns the files written, and sets
    // `leftOut` to the streams the option file leaves out.
    QStringList writeTitleFiles(const std::string& baseName, const dvd::DiscTitle& title,
                                const RunReport& report, QStringList& leftOut);
    // The files "Demux" reads: the source, and after a title set's first file
    // the parts that continue it when the user wants them read with it.
    std::vector<std::string> sourceFiles(const std::string& first);
    // Asks whether the parts that continue a title set's first file are read
    // with it; true for Yes.
    bool askTitleSet(const QString& first, const std::vector<std::string>& parts);
    // The run of "Demux": demuxFile, or demuxFiles for a title set's parts.
    int runSource(const std::vector<std::string>& inputs, const char* baseName);
    // The same source again, through its program tables, and what it wrote.
    void runProgramTables(const std::vector<std::string>& inputs, const char* baseName);
    // Every run after the first of "Demux": the job through runDemuxJob, with
    // the dialog's progress display, by runEngine.
    int runJob(DemuxJob job, DemuxOutcome& outcome);
    // Runs `call` under the wait cursor and the progress display; a failure is
    // reported while the wait cursor is still held. Returns the call's result.
    int runEngine(const std::function<int()>& call, const DemuxOutcome& outcome);
    void showProgress(std::uint64_t bytesRead, std::uint64_t totalBytes);
    // The engine's progress observer, with the dialog as its context.
    static void progressObserver(void* self, std::uint64_t bytesRead, std::uint64_t totalBytes);
    void reportFailure(const DemuxOutcome& outcome);
    // For a run that returned 0 but wrote no file. Returns true when the user
    // asks to read a transport stream through its program tables (offered
    // only when `offerTables` and the tables list streams).
    bool reportNothingExtracted(const DemuxOutcome& outcome, bool offerTables);
    void showWritten(const DemuxOutcome& outcome);
    // The label's two lines: `written`, then the folder (shortened to fit);
    // the tool tip has both whole, then `more` on lines of its own.
    void showStatus(const QString& written, const QString& folder, const QString& more);
    void clearStatus();

    QString m_caption;
    QProgressBar* m_progress = nullptr;
    QLabel* m_status = nullptr;
    bool m_running = false;
    bool m_closeDeferred = false;
};

}  // namespace tollvik
