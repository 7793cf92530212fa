#include "window_placement.h"

#include <QElapsedTimer>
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
                // A window manager may frame or resize the window just after it
                // is activated: it is placed again while it settles, and left
                // where the user puts it after that.
                // Only a new frame or a new size counts then: a move is the user's.
                if (placing_ && activated_.isValid() && activated_.elapsed() > kSettleMs) placing_ = false;
                if (placing_ && (!activated_.isValid() || frameMargins(window_) != placedFrame_ ||
                                 window_.size() != placedSize_))
                    place();
                break;
            case QEvent::WindowActivate:
                if (placing_) {
                    place();
                    if (!activated_.isValid()) activated_.start();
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
        QWidget* owner = parent != nullptr ? parent->window() : nullptr;
        return owner != nullptr && owner->isVisible() && !owner->isMinimized() ? owner : nullptr;
    }

    void place() {
        QWidget* over = owner();
        QMargins frame = frameMargins(window_);
        if (frame.isNull() && over != nullptr)
            frame = frameMargins(*over);  // not framed yet: as its owner is
        QScreen* screen = over != nullptr ? over->screen() : window_.screen();
        if (screen == nullptr) screen = QGuiApplication::primaryScreen();
        if (over == nullptr && screen == nullptr) return;
        const QRect target = over != nullptr ? over->frameGeometry() : screen->availableGeometry();
        moveClientTo(centredClientPos(window_.size(), frame, target));
        placedFrame_ = frameMargins(window_);
        placedSize_ = window_.size();
    }

    // move() places the frame as far as Qt knows it: shift by what Qt takes
    // the frame to be, so that the client area lands at pos.
    // pos comes by value rather than as a local of place(): GCC 12 at -O3 took
    // such a local, alive across place()'s early return, to be read after its
    // end of life there (a false -Wdangling-pointer).
    void moveClientTo(QPoint pos) {
        if (pos != window_.geometry().topLeft())
            window_.move(pos - (window_.geometry().topLeft() - window_.pos()));
    }

    static constexpr qint64 kSettleMs = 500;

    QWidget& window_;
    bool placing_ = false;
    QElapsedTimer activated_;
    QMargins placedFrame_;
    QSize placedSize_;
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
