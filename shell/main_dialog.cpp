#include "main_dialog.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QProgressBar>
#include <algorithm>
#include <cstring>

#include "about_dialog.h"
#include "engine.h"
#include "source_filter.h"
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

// The run's progress bar, in dialog units: under the patience note, in space
// that no control of the template uses. Shown only while the engine runs.
constexpr int kProgressX = 163, kProgressY = 90, kProgressCx = 92, kProgressCy = 6;

void connectClicked(TemplateDialog& dialog, int id, void (MainDialog::*handler)()) {
    auto* button = dialog.controlAs<QAbstractButton>(id);
    Q_ASSERT(button);
    QObject::connect(button, &QAbstractButton::clicked, &dialog,
                     [&dialog, handler] { (static_cast<MainDialog&>(dialog).*handler)(); });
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

bool MainDialog::OnSysCommand(unsigned id, std::intptr_t) {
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

    WaitCursor wait;
    if (dialog.exec() == QDialog::Accepted) {
        const QStringList files = dialog.selectedFiles();
        if (!files.isEmpty()) {
            m_inputPath = QDir::toNativeSeparators(files.first());
            // Sets all three controls, so the base name and the check box
            // return to the values the last "Demux" took in.
            UpdateData(false);
        }
    }
}

void MainDialog::OnDemux() {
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

    setVideoDisabled(m_disableVideo);
    {
        WaitCursor wait;
        if (runEngine(inputPath.constData(), baseName.constData()) != 0) {
            messageBox("Unable to process file");  // while the wait cursor is held
        }
    }

    if (m_closeDeferred) {
        m_closeDeferred = false;
        close();
    }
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

int MainDialog::runEngine(const char* inputPath, const char* baseName) {
    m_running = true;
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->show();
    setProgressObserver(
        [](void* self, std::uint64_t bytesRead, std::uint64_t totalBytes) {
            static_cast<MainDialog*>(self)->showProgress(bytesRead, totalBytes);
        },
        this);

    const int result = demuxFile(inputPath, baseName);

    setProgressObserver(nullptr, nullptr);
    m_progress->hide();
    setWindowTitle(m_caption);
    m_running = false;
    return result;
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
