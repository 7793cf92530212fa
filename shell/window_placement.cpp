#include "window_placement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QScreen>
#include <QWidget>

namespace tollvik {

namespace {

QMargins frameMargins(const QWidget& w) {
    const QRect frame = w.frameGeometry();
    const QRect client = w.geometry();
    return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
            frame.bottom() - client.bottom()};
}

class Centring : public QObject {
public:
    explicit Centring(QWidget& window) : QObject(&window), window_(window) {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &window_) return false;
        switch (event->type()) {
            case QEvent::Show:
                placing_ = true;
                place();
                break;
            case QEvent::Resize:
            case QEvent::Move:
            case QEvent::UpdateRequest:
                if (placing_) place();
                break;
            case QEvent::WindowActivate:
                if (placing_) {
                    place();
                    placing_ = false;
                }
                break;
            default:
                break;
        }
        return false;
    }

private:
    // The owner's window while it is on screen, else none.
    QWidget* owner() const {
        QWidget* parent = window_.parentWidget();
        QWidget* owner = parent ? parent->window() : nullptr;
        return owner && owner->isVisible() && !owner->isMinimized() ? owner : nullptr;
    }

    void place() {
        QWidget* over = owner();
        QMargins frame = frameMargins(window_);
        if (frame.isNull() && over) frame = frameMargins(*over);  // not framed yet: as its owner is
        QScreen* screen = over ? over->screen() : window_.screen();
        if (!screen) screen = QGuiApplication::primaryScreen();
        if (!over && !screen) return;
        const QRect target = over ? over->frameGeometry() : screen->availableGeometry();
        const QPoint pos = centredClientPos(window_.size(), frame, target);
        // move() places the frame as far as Qt knows it: shift by what Qt takes
        // the frame to be, so that the client area lands at pos.
        if (pos != window_.geometry().topLeft())
            window_.move(pos - (window_.geometry().topLeft() - window_.pos()));
    }

    QWidget& window_;
    bool placing_ = false;
};

// Half of v, rounded down.
int half(int v) { return v >= 0 ? v / 2 : -((1 - v) / 2); }

}  // namespace

QPoint centredClientPos(QSize client, QMargins frame, const QRect& over) {
    const int frameWidth = client.width() + frame.left() + frame.right();
    const int frameHeight = client.height() + frame.top() + frame.bottom();
    return {over.x() + half(over.width() - frameWidth) + frame.left(),
            over.y() + half(over.height() - frameHeight) + frame.top()};
}

void centreWhenShown(QWidget& window) { new Centring(window); }

}  // namespace tollvik
