/*
 * Turns a dialog template into Qt widgets and later finds those widgets again. buildDialog derives
 * the pixel size of a dialog unit from the template's font, then creates, tags and places the
 * controls one by one. The object name and the "dialogGroup" property set there are what
 * findControl and nextInGroup go by, so both work only on a dialog that has been built. The
 * widgets are children of the dialog, which owns them.
 */
#include "dialog_builder.h"

#include <QCheckBox>
#include <QDialog>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <algorithm>

namespace tollvik {

namespace {

using res::ControlKind;
using res::ControlTemplate;
namespace style = res::style;

// Standard icon size of a static icon control (SM_CXICON, SM_CYICON).
constexpr int kIconSize = 32;

// a * b / c rounded half away from zero, as Windows' MulDiv.
int mulDiv(int a, int b, int c) {
    // Widened before the multiplication, so the product of two ints cannot overflow.
    const long long p = static_cast<long long>(a) * b;
    // Half the divisor is added with the sign of p because integer division truncates toward zero:
    // 10 / 4 gives 12 / 4 = 3, and -10 / 4 gives -12 / 4 = -3. c must be positive.
    const long long q = (p >= 0 ? p + c / 2 : p - c / 2) / c;
    return static_cast<int>(q);
}

bool isStatic(ControlKind kind) {
    return kind == ControlKind::StaticText || kind == ControlKind::StaticBitmap ||
           kind == ControlKind::StaticIcon;
}

QWidget* createControl(const ControlTemplate& c, QWidget* parent) {
    const QString text = QString::fromLatin1(c.text);
    switch (c.kind) {
        case ControlKind::PushButton: {
            auto* button = new QPushButton(text, parent);
            button->setAutoDefault(true);  // Enter presses the focused push button
            // The low four bits are a button type, a number and not separate flags, so they are
            // compared whole: AutoCheckBox (0x3) has the bit of DefPushButton (0x1) set too.
            button->setDefault((c.style & 0xF) == style::DefPushButton);
            return button;
        }
        case ControlKind::Edit: {
            auto* edit = new QLineEdit(parent);
            // Style bits depend on the kind of control: 0x80 is AutoHScroll on an edit but
            // NoPrefix on a static text. Test them only inside the case of their kind.
            edit->setReadOnly((c.style & style::ReadOnly) != 0);
            edit->setFrame((c.style & style::Border) != 0);
            return edit;
        }
        case ControlKind::StaticText: {
            auto* label = new QLabel(text, parent);
            // Keeps QLabel from guessing that a caption is rich text.
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            return label;
        }
        case ControlKind::CheckBox:
            return new QCheckBox(text, parent);
        case ControlKind::StaticBitmap: {
            auto* label = new QLabel(parent);
            label->setPixmap(QPixmap(QString::fromLatin1(res::imagePath(c.image))));
            return label;
        }
        case ControlKind::StaticIcon: {
            auto* label = new QLabel(parent);
            label->setPixmap(
                QIcon(QString::fromLatin1(res::imagePath(c.image))).pixmap(kIconSize, kIconSize));
            return label;
        }
    }
    // A new ControlKind needs a case above, as buildDialog uses the result without a null check.
    return nullptr;
}

}  // namespace

DialogUnits DialogUnits::of(const QFont& font) {
    const QFontMetrics metrics(font);
    const int letters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Dividing by 26 gives twice the mean width of the 52 letters, and adding 1 before halving
    // rounds it: 338 pixels give 13, then 14 / 2 = 7 for a mean of 6.5.
    return DialogUnits{(letters / 26 + 1) / 2, metrics.height()};
}

QRect DialogUnits::map(int x, int y, int cx, int cy) const {
    const int left = mulDiv(x, baseX, 4);
    const int top = mulDiv(y, baseY, 8);
    const int right = mulDiv(x + cx, baseX, 4);
    const int bottom = mulDiv(y + cy, baseY, 8);
    // Widths follow from the rounded edges, so equal cx can differ by a pixel. With baseX 7,
    // "Demux" (x 60, cx 50) runs from 105 to 193 and is 88 wide, while "About ..." (x 166, cx 50)
    // runs from 291 to 378 and is 87 wide.
    return QRect(left, top, right - left, bottom - top);
}

QFont dialogFont(const res::DialogTemplate& tmpl) {
    QFont font(QString::fromLatin1(tmpl.fontName), tmpl.pointSize);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

DialogUnits buildDialog(QDialog& dialog, const res::DialogTemplate& tmpl) {
    dialog.setWindowTitle(QString::fromLatin1(tmpl.caption));
    // CustomizeWindowHint drops the default title bar hints, so the frame gets just what the
    // template's styles add below.
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint;
    if (tmpl.style & style::Caption) flags |= Qt::WindowTitleHint;
    if (tmpl.style & style::SysMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (tmpl.style & style::ModalFrame) flags |= Qt::MSWindowsFixedSizeDialogHint;
    dialog.setWindowFlags(flags);

    const QFont font = dialogFont(tmpl);
    // The controls inherit this font, and the units must be measured from the same one, or the
    // captions would not fit their boxes.
    dialog.setFont(font);
    const DialogUnits units = DialogUnits::of(font);
    dialog.setFixedSize(units.map(0, 0, tmpl.cx, tmpl.cy).size());

    // Controls before the first group mark belong to the last group.
    int groups = 0;
    for (const ControlTemplate& c : tmpl.controls) {
        if (c.style & style::Group) ++groups;
    }
    // The leading controls need the last group's number before any mark is met, hence the count
    // beforehand. In the main dialog two marks start this at 1: "Quit" to "Demux" get 1, "Output
    // Basename:" to the check box 0, and the patience note and picture 1 again. Without marks all
    // get 0.
    int group = std::max(groups - 1, 0);
    bool marked = false;
    for (const ControlTemplate& c : tmpl.controls) {
        if (c.style & style::Group) {
            group = marked ? group + 1 : 0;
            marked = true;
        }
        QWidget* w = createControl(c, &dialog);
        w->setProperty("controlId", c.id);
        w->setProperty("dialogGroup", group);
        // Many controls share IDC_STATIC, so a name made from it would not be unique.
        if (c.id != IDC_STATIC) w->setObjectName(controlName(c.id));
        // Tab stops take the focus by Tab and by click, other controls (as on
        // Windows) by click and arrow keys; static ones never.
        if (c.style & style::TabStop) {
            w->setFocusPolicy(Qt::StrongFocus);
        } else {
            w->setFocusPolicy(isStatic(c.kind) ? Qt::NoFocus : Qt::ClickFocus);
        }
        QRect r = units.map(c.x, c.y, c.cx, c.cy);
        // Pictures keep their own size; only their top left corner comes from the template.
        if (c.kind == ControlKind::StaticBitmap || c.kind == ControlKind::StaticIcon) {
            const auto* label = static_cast<const QLabel*>(w);
            // The size in device-independent pixels, as a high-DPI pixmap holds more pixels than
            // it should cover in the layout.
            r.setSize(label->pixmap().deviceIndependentSize().toSize());
        }
        w->setGeometry(r);
    }
    return units;
}

QString controlName(int id) { return QStringLiteral("id%1").arg(id); }

QWidget* findControl(const QWidget& dialog, int id) {
    if (id != IDC_STATIC) return dialog.findChild<QWidget*>(controlName(id), Qt::FindDirectChildrenOnly);
    return nullptr;
}

QWidget* nextInGroup(const QWidget& dialog, QWidget* from, bool previous) {
    // The controls in creation order, which is template order.
    QList<QWidget*> controls;
    for (QWidget* w : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // Widgets that a dialog adds itself, such as the main dialog's progress bar and status
        // label, lack the property and stay out of the ring.
        if (w->property("dialogGroup").isValid()) controls << w;
    }
    const qsizetype n = controls.size();
    const qsizetype at = controls.indexOf(from);
    if (at < 0) return from;
    const QVariant group = from->property("dialogGroup");
    for (qsizetype step = 1; step < n; ++step) {
        // The remainder of a negative number is negative in C++, so n is added and the remainder
        // taken again. Going back from "Quit" at 0 of 10 gives -1, then 9, the picture; the search
        // passes over it and the other group and ends at "Demux".
        QWidget* w = controls[((previous ? at - step : at + step) % n + n) % n];
        // isHidden, unlike isVisible, does not count controls as hidden merely because the dialog
        // is not shown yet.
        if (w->property("dialogGroup") == group && !w->isHidden() && w->isEnabled() &&
            w->focusPolicy() != Qt::NoFocus) {
            return w;
        }
    }
    return from;
}

}  // namespace tollvik
