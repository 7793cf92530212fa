/*
 * Runs shell code against real files and widgets and logs what came up. WorkDir gives a test its
 * own current folder, and programStream and payload make input that writeFile can put there.
 * answerModals runs an action while a timer polls for the modal widget that blocks it, records
 * that widget, adds a line to the list behind steps(), then calls the next Answer or closeModal.
 * That list is shared by the whole process and keeps its lines until a caller clears it.
 */
#include "support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QtTest>

#include "fixtures.h"

namespace shelltest {

WorkDir::WorkDir() : previous_(QDir::currentPath()) { QDir::setCurrent(dir_.path()); }

// This body runs before dir_ is destroyed, so the process has left the folder by the time
// QTemporaryDir removes it.
WorkDir::~WorkDir() { QDir::setCurrent(previous_); }

QStringList WorkDir::files() const { return QDir(dir_.path()).entryList(QDir::Files, QDir::Name); }

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray payload(int size, int seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    // Bytes run from 0x10 to 0xEF and then wrap: a sum of 223 gives 0xEF, 224 gives 0x10 again.
    // The sum must not be negative, since -16 would give 0x00.
    for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>(0x10 + (seed + i) % 0xE0);
    return bytes;
}

QByteArray programStream(const QList<Packet>& packets) {
    using fixtures::operator+=;
    fixtures::Bytes ps = fixtures::mpeg2Pack();
    for (const Packet& p : packets) {
        Q_ASSERT(p.payload.size() <= 0xFFFF - 8);  // PES_packet_length counts the flags and the PTS
        ps += fixtures::Mpeg2Pes{.streamId = p.id,
                                 .payload = fixtures::Bytes(p.payload.begin(), p.payload.end())}
                  .build();
    }
    ps += fixtures::endCode();
    return QByteArray(reinterpret_cast<const char*>(ps.data()), static_cast<qsizetype>(ps.size()));
}

QStringList& steps() {
    static QStringList list;
    return list;
}

void closeModal(QWidget* modal) {
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
            ok->click();
            return;
        }
    }
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        dialog->reject();
    } else {
        modal->close();
    }
}

Answer clickButton(int standardButton) {
    // QVERIFY returns from this lambda alone, so a wrong box fails the test but stays open until
    // the deadline in answerModals closes it.
    return [standardButton](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        QVERIFY(box);
        QAbstractButton* b = box->button(static_cast<QMessageBox::StandardButton>(standardButton));
        QVERIFY(b);
        b->click();
    };
}

QList<ModalSeen> answerModals(const std::function<void()>& action, QList<Answer> answers, QWidget* ignore) {
    QList<ModalSeen> seen;
    // Turns null when the widget is deleted, so a later dialog at the same address still counts as
    // new.
    QPointer<QWidget> answered;
    bool timedOut = false;
    const QDeadlineTimer deadline(20000);

    QTimer poll;
    poll.setInterval(5);
    // action() blocks in the modal widget's own event loop, and that loop delivers these ticks.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (deadline.hasExpired()) {
            // Whatever is still open was not answered as the test meant: close it.
            timedOut = true;
            if (modal && modal != ignore) closeModal(modal);
            return;
        }
        if (!modal || modal == ignore || !modal->isVisible() || modal == answered) return;
        answered = modal;
        // The widget is read before the answer runs, because answering may close or delete it.
        ModalSeen s;
        s.className = QString::fromLatin1(modal->metaObject()->className());
        s.title = modal->windowTitle();
        s.parent = modal->parentWidget();
        s.waitCursor =
            QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            s.text = box->text();
            s.informativeText = box->informativeText();
            s.icon = box->icon();
            s.buttons = static_cast<int>(box->buttons().size());
            s.okOnly = s.buttons == 1 && box->button(QMessageBox::Ok) != nullptr;
            s.yesNo = s.buttons == 2 && box->button(QMessageBox::Yes) && box->button(QMessageBox::No);
        }
        seen.append(s);
        QString step = QStringLiteral("%1 '%2'").arg(s.className, s.title);
        if (!s.text.isEmpty()) step += QStringLiteral(": ") + s.text;
        steps() << step + (s.waitCursor ? QStringLiteral(" [wait]") : QString());
        if (!answers.isEmpty()) {
            answers.takeFirst()(modal);
        } else {
            closeModal(modal);
        }
    });
    poll.start();
    action();
    poll.stop();
    // Marks the test as failed without leaving the function, so the caller still gets what was
    // seen.
    if (timedOut) QTest::qFail("a modal widget stayed open until the deadline", __FILE__, __LINE__);
    return seen;
}

bool dropUrls(QWidget* onto, const QList<QUrl>& urls) {
    QMimeData mime;
    mime.setUrls(urls);
    mime.setText(urls.isEmpty() ? QString() : urls.first().toString());
    const QPoint at = onto->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::LinkAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(onto, &enter);
    if (!enter.isAccepted()) return false;
    // Offers the action left in the enter event after the widget handled it; a refused enter never
    // gets this far.
    QDropEvent dropped(QPointF(at), enter.dropAction(), &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(onto, &dropped);
    return dropped.isAccepted();
}

}  // namespace shelltest
