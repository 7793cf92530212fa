// Where a dialog opens: a template at position (0, 0) is centred, as Windows
// centres a dialog box, its window frame on the frame of its owner or, with no
// owner on screen, on the work area of the screen.
#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace tollvik {

// The top left corner of the client area of a window of client size `client`
// and frame `frame` whose whole frame is centred on `over`. Odd differences
// round toward the top left.
QPoint centredClientPos(QSize client, QMargins frame, const QRect& over);

// Centres `window` each time it is shown. Before the window system has framed
// the window its frame is taken to be the owner's (or none); once the frame is
// known, by the time the window is first activated, the window is centred once
// more with it, and then left where the user puts it.
void centreWhenShown(QWidget& window);

}  // namespace tollvik
