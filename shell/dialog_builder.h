// Builds widgets from a dialog template: one widget per control, placed by
// converting dialog units with the base units of the dialog's font.
#pragma once

#include <QFont>
#include <QRect>
#include <QString>

#include "dialog_templates.h"

class QDialog;
class QWidget;

namespace tollvik {

// Dialog base units of a font, measured as Windows measures them: the average
// width of the 52 Latin letters, rounded, and the font's line height. A
// horizontal dialog unit is a quarter of baseX, a vertical one an eighth of baseY.
struct DialogUnits {
    int baseX = 0;
    int baseY = 0;

    static DialogUnits of(const QFont& font);

    // Each edge is mapped on its own (as MapDialogRect does), so that
    // neighbouring controls that share an edge in dialog units share it in pixels.
    QRect map(int x, int y, int cx, int cy) const;
};

// The font a template asks for, or the closest sans-serif one the system has.
QFont dialogFont(const res::DialogTemplate& tmpl);

// Turns `tmpl` into `dialog`: caption, font, window frame, fixed client size and
// the controls as children in template order (which is also the tab order).
// Every control carries its id in the property "controlId" and, unless it is
// IDC_STATIC, in its object name ("id1003"), and the number of its group in
// the property "dialogGroup". A group begins at a control marked WS_GROUP and
// runs up to the next such mark; the controls before the first mark belong to
// the last group, as the list of controls is a ring. Returns the units used.
DialogUnits buildDialog(QDialog& dialog, const res::DialogTemplate& tmpl);

QString controlName(int id);

// The control of that id among the children of `dialog`, or nullptr.
QWidget* findControl(const QWidget& dialog, int id);

// Where an arrow key moves the focus from the control `from`, as a Windows
// dialog moves it: to the next (or, with `previous`, the preceding) control of
// the same group in template order, round within the group, passing over
// controls that are hidden or disabled or cannot hold the focus (the static
// ones). `from` itself when the group offers no other.
QWidget* nextInGroup(const QWidget& dialog, QWidget* from, bool previous);

}  // namespace tollvik
