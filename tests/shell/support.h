// Helpers for driving the real dialogs: a scratch working folder, a writer
// of tiny MPEG-2 program streams, and an answerer for modal widgets.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>
#include <QWidget>
#include <functional>

class QWidget;

namespace shelltest {

// A fresh folder that is also the current folder while the object lives.
class WorkDir {
public:
    WorkDir();
    ~WorkDir();
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;

    bool isValid() const { return dir_.isValid(); }
    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.filePath(name); }
    // Names of the files in the folder, sorted.
    QStringList files() const;

private:
    QTemporaryDir dir_;
    QString previous_;
};

void writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);

// Drags the URLs onto the widget's centre and drops them, as the window
// system hands a drop to the widget under the pointer; true when taken.
bool dropUrls(QWidget* onto, const QList<QUrl>& urls);

// Payload bytes that never form a start code (00 00 01).
QByteArray payload(int size, int seed);

// An MPEG-2 program stream: one pack header, then for each entry of `packets`
// a PES packet of stream `id` with a PTS and the given payload, then the end code.
struct Packet {
    unsigned char id;
    QByteArray payload;
};
QByteArray programStream(const QList<Packet>& packets);

// What a modal widget showed when it was answered.
struct ModalSeen {
    QString className;  // e.g. "QMessageBox", "QFileDialog", "tollvik::AboutDialog"
    QString title;
    QString text;             // a message box's text
    QString informativeText;  // ... the lines under it
    int icon = 0;             // ... its QMessageBox::Icon
    int buttons = 0;          // a message box's number of buttons
    bool okOnly = false;      // ... and whether the one button is OK
    bool yesNo = false;       // ... or whether its two buttons are Yes and No
    bool waitCursor = false;  // the wait cursor was held while it was shown
    QWidget* parent = nullptr;
};

// Runs `action` and answers each modal widget that opens meanwhile (other
// than `ignore`) with the next of `answers`. A widget for which no answer is
// left is closed (message boxes with their OK button). Returns what each
// modal widget showed, in order of appearance.
using Answer = std::function<void(QWidget*)>;
QList<ModalSeen> answerModals(const std::function<void()>& action, QList<Answer> answers = {},
                              QWidget* ignore = nullptr);

// What the shell did, in order: each call into the engine, as
// "setVideoDisabled(1)", "demuxFile(in.mpg, Out)", "demuxFiles(a.vob b.vob, Out)"
// or "runDemuxJob(in.ts, Out, tables)" (sources by their file names), and each modal widget that answerModals
// saw, as "QMessageBox 'Tollvik': Need to specify input file"; each with " [wait]" when the wait cursor was
// held at that moment. Tests clear it as they need.
QStringList& steps();

// Clicks a message box's OK button, or rejects any other dialog.
void closeModal(QWidget* modal);

// Clicks the message box's button of that kind ("Yes", "No", ...).
Answer clickButton(int standardButton);

}  // namespace shelltest
