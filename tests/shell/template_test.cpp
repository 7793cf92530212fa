// The dialogs as built from their templates: ids, kinds and texts of the
// controls, tab order, placement in dialog units, text that fits its
// control, and the artwork.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QtTest>
#include <memory>

#include "about_dialog.h"
#include "main_dialog.h"
#include "support.h"
#include "tests.h"

using tollvik::DialogUnits;
using tollvik::TemplateDialog;

namespace {

// Any id other than the main dialog's gives the About dialog. The controls are expected to exist
// straight after construction; Create() is called only in the artwork test.
std::unique_ptr<TemplateDialog> build(int templateId) {
    if (templateId == IDD_TOLLVIK_DIALOG) return std::make_unique<tollvik::MainDialog>();
    return std::make_unique<tollvik::AboutDialog>();
}

// Whether the whole text of a button, check box or label shows inside it.
QString clipped(QWidget* w) {
    // Returns an empty string when the text fits or there is none to check, otherwise a message
    // with both sizes that QVERIFY2 can print.
    const QFontMetrics fm = w->fontMetrics();
    QRect room;
    QString text;
    // With this flag an ampersand marks a shortcut and takes no width of its own. Labels replace
    // the flags below.
    int flags = Qt::TextShowMnemonic;
    QStyleOptionButton option;
    option.initFrom(w);
    if (auto* b = qobject_cast<QPushButton*>(w)) {
        text = option.text = b->text();
        // A style may reserve room for the frame of a default or auto-default button, which
        // shrinks the contents rectangle, so the option has to carry both features.
        if (b->autoDefault()) option.features |= QStyleOptionButton::AutoDefaultButton;
        if (b->isDefault()) option.features |= QStyleOptionButton::DefaultButton;
        room = w->style()->subElementRect(QStyle::SE_PushButtonContents, &option, w);
    } else if (auto* c = qobject_cast<QCheckBox*>(w)) {
        text = option.text = c->text();
        room = w->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, w);
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
        text = l->text();
        room = l->contentsRect();
        // Wrapping happens at the width of the room, so a long label normally fails by height;
        // only a single word wider than the label fails by width.
        flags = Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop;
    }
    // Line edits and picture labels leave here, as neither sets a text.
    if (text.isEmpty()) return {};
    const QRect needed = fm.boundingRect(room, flags, text);
    if (needed.width() <= room.width() && needed.height() <= room.height()) return {};
    return QStringLiteral("'%1' needs %2x%3, has %4x%5")
        .arg(text)
        .arg(needed.width())
        .arg(needed.height())
        .arg(room.width())
        .arg(room.height());
}

// The base units of a font as Windows defines them, worked out here on their
// own: the average advance of the 52 Latin letters, rounded, and the height of
// a line.
DialogUnits baseUnitsOf(const QFont& font) {
    const QFontMetrics fm(font);
    int sum = 0;
    for (char c = 'A'; c <= 'Z'; ++c) sum += fm.horizontalAdvance(QLatin1Char(c));
    for (char c = 'a'; c <= 'z'; ++c) sum += fm.horizontalAdvance(QLatin1Char(c));
    // Dividing by 52.0 keeps the fraction for rounding: a sum of 340 is 6.54 and gives 7, where
    // integer division would give 6.
    return DialogUnits{qRound(sum / 52.0), fm.height()};
}

// Direct children come back in the order of the dialog's child list, and the index column of the
// control rows relies on that being template order. Widgets without a controlId property are left
// out, so they neither count nor shift an index.
QList<QWidget*> controlsOf(const QWidget& dialog) {
    QList<QWidget*> controls;
    for (QWidget* w : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (w->property("controlId").isValid()) controls << w;
    }
    return controls;
}

}  // namespace

// Qt Test pairs each slot with the _data slot of the same name and runs it once per row, and each
// row that needs a dialog builds a new one, so no state passes between rows. Expected pixels come
// from baseUnitsOf and DialogUnits::map; the first test checks the dialog's own units against
// baseUnitsOf, and dialogUnitsRoundLikeWindows checks map against fixed numbers. A mistake in
// either therefore shows up there as well as in the placement checks.
class TemplateTests : public QObject {
    Q_OBJECT

private slots:
    void dialogsHaveTheirCaptionsFramesAndSizes_data();
    void dialogsHaveTheirCaptionsFramesAndSizes();
    void controlsAreAsTheTemplatesSay_data();
    void controlsAreAsTheTemplatesSay();
    void tabOrderIsTemplateOrder_data();
    void tabOrderIsTemplateOrder();
    void dialogUnitsRoundLikeWindows_data();
    void dialogUnitsRoundLikeWindows();
    void textsAreNotClipped_data();
    void textsAreNotClipped();
    void artworkHasItsSizesAndDepths();
};

// Templates 102 and 100 as they are written down for the program, in dialog
// units; none of it is read from the program's own template data.
void TemplateTests::dialogsHaveTheirCaptionsFramesAndSizes_data() {
    QTest::addColumn<int>("dialog");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QSize>("size");  // dialog units
    QTest::addColumn<int>("controls");
    // The last column must equal the number of rows for that dialog in
    // controlsAreAsTheTemplatesSay_data: 10 here, 7 for About.
    QTest::newRow("main") << IDD_TOLLVIK_DIALOG << "Tollvik" << QSize(320, 124) << 10;
    QTest::newRow("About") << IDD_ABOUTBOX << "About Tollvik" << QSize(253, 85) << 7;
}

void TemplateTests::dialogsHaveTheirCaptionsFramesAndSizes() {
    QFETCH(int, dialog);
    QFETCH(QString, caption);
    QFETCH(QSize, size);
    QFETCH(int, controls);

    const auto d = build(dialog);
    const DialogUnits expected = baseUnitsOf(d->font());
    // Zero base units would map every rectangle to nothing and make the size comparison below
    // meaningless.
    QVERIFY(expected.baseX > 0 && expected.baseY > 0);
    QCOMPARE(d->units().baseX, expected.baseX);
    QCOMPARE(d->units().baseY, expected.baseY);
    QCOMPARE(d->windowTitle(), caption);
    // With base units 6 x 13, 320 x 124 becomes 480 x 202, as 124 * 13 / 8 is 201.5 and rounds up.
    QCOMPARE(d->size(), expected.map(0, 0, size.width(), size.height()).size());
    QCOMPARE(d->minimumSize(), d->maximumSize());  // a modal frame: no resizing
    QVERIFY(!(d->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QVERIFY(d->windowFlags() & Qt::WindowTitleHint);
    QVERIFY(d->windowFlags() & Qt::WindowCloseButtonHint);
    QCOMPARE(controlsOf(*d).size(), qsizetype(controls));
}

void TemplateTests::controlsAreAsTheTemplatesSay_data() {
    QTest::addColumn<int>("dialog");
    QTest::addColumn<int>("index");  // place in template order
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");  // null: any text but an empty one
    QTest::addColumn<QRect>("units");   // x, y, width, height in dialog units
    QTest::addColumn<QString>("styles");
    QTest::addColumn<QSize>("pixels");  // pictures: their own size instead

    // Styles: default (BS_DEFPUSHBUTTON), readonly (ES_READONLY), border
    // (WS_BORDER), tabstop (WS_TABSTOP), group (WS_GROUP).
    const int main = IDD_TOLLVIK_DIALOG;
    const QString any;
    QTest::newRow("Quit") << main << 0 << 1 << "QPushButton"
                          << "Quit" << QRect(263, 103, 50, 14) << "default tabstop" << QSize();
    QTest::newRow("source path") << main << 1 << 1000 << "QLineEdit"
                                 << "" << QRect(7, 27, 306, 14) << "readonly border tabstop" << QSize();
    QTest::newRow("Select Source") << main << 2 << 1001 << "QPushButton"
                                   << "Select Source ..." << QRect(7, 7, 65, 14) << "tabstop" << QSize();
    QTest::newRow("base name") << main << 3 << 1002 << "QLineEdit"
                               << "" << QRect(18, 61, 133, 14) << "border tabstop" << QSize();
    QTest::newRow("Demux") << main << 4 << 1003 << "QPushButton"
                           << "Demux" << QRect(60, 103, 50, 14) << "tabstop" << QSize();
    QTest::newRow("label") << main << 5 << -1 << "QLabel"
                           << "Output Basename:" << QRect(11, 50, 88, 8) << "group" << QSize();
    QTest::newRow("About") << main << 6 << 1004 << "QPushButton"
                           << "About ..." << QRect(166, 103, 50, 14) << "tabstop" << QSize();
    QTest::newRow("video switch") << main << 7 << 1005 << "QCheckBox"
                                  << "Disable Video Stream Output" << QRect(7, 85, 107, 10) << "tabstop"
                                  << QSize();
    QTest::newRow("patience note") << main << 8 << -1 << "QLabel"
                                   << "Be patient.  Large files take minutes to process"
                                   << QRect(163, 65, 92, 22) << "group" << QSize();
    // The last column overrides the mapped size. At base units 6 x 13 the rectangle would map to
    // 80 x 88, one pixel wider than the bitmap, so a picture scaled to its units would fail here.
    QTest::newRow("picture") << main << 9 << -1 << "QLabel"
                             << "" << QRect(260, 46, 53, 54) << "" << QSize(79, 88);

    const int about = IDD_ABOUTBOX;
    QTest::newRow("icon") << about << 0 << -1 << "QLabel"
                          << "" << QRect(11, 17, 21, 20) << "" << QSize(32, 32);
    QTest::newRow("version line") << about << 1 << -1 << "QLabel"
                                  << "Tollvik Version 1.0" << QRect(40, 10, 119, 8) << "group" << QSize();
    QTest::newRow("date line") << about << 2 << -1 << "QLabel" << any << QRect(54, 24, 119, 8) << "group"
                               << QSize();
    QTest::newRow("OK") << about << 3 << 1 << "QPushButton"
                        << "OK" << QRect(196, 7, 50, 14) << "default group tabstop" << QSize();
    QTest::newRow("credit 1") << about << 4 << -1 << "QLabel" << any << QRect(48, 39, 155, 8) << "group"
                              << QSize();
    QTest::newRow("credit 2") << about << 5 << -1 << "QLabel" << any << QRect(96, 58, 136, 8) << "group"
                              << QSize();
    QTest::newRow("credit 3") << about << 6 << -1 << "QLabel" << any << QRect(39, 48, 183, 8) << "group"
                              << QSize();
}

void TemplateTests::controlsAreAsTheTemplatesSay() {
    QFETCH(int, dialog);
    QFETCH(int, index);
    QFETCH(int, id);
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(QRect, units);
    QFETCH(QString, styles);
    QFETCH(QSize, pixels);
    // Skipping empty parts makes a row without styles an empty list, so each contains() below is
    // false for it.
    const QStringList style = styles.split(u' ', Qt::SkipEmptyParts);

    const auto d = build(dialog);
    const QList<QWidget*> controls = controlsOf(*d);
    // Guards the list access below, which has no bounds check of its own in release builds.
    QVERIFY(index < controls.size());
    QWidget* w = controls[index];
    QCOMPARE(w->property("controlId").toInt(), id);
    // Several controls share the id -1, so a lookup by that id could not single one out.
    if (id != -1) QCOMPARE(d->control(id), w);
    // Compares the exact class name, so a subclass with its own Q_OBJECT macro would not match.
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), kind);

    const DialogUnits du = baseUnitsOf(d->font());
    const QRect expected = du.map(units.x(), units.y(), units.width(), units.height());
    QCOMPARE(w->pos(), expected.topLeft());
    // A default QSize is invalid, which is how a row without a pixel size falls back to the mapped
    // one. The position comes from the units in both cases.
    QCOMPARE(w->size(), pixels.isValid() ? pixels : expected.size());
    QVERIFY(d->rect().contains(w->geometry()));

    QString shown;
    // QAbstractButton covers push buttons and the check box alike.
    if (auto* b = qobject_cast<QAbstractButton*>(w)) shown = b->text();
    if (auto* e = qobject_cast<QLineEdit*>(w)) shown = e->text();
    if (auto* l = qobject_cast<QLabel*>(w)) {
        shown = l->text();
        if (!shown.isEmpty()) {
            // Plain text keeps Qt from guessing the format and treating a text that looks like
            // markup as rich text.
            QCOMPARE(l->textFormat(), Qt::PlainText);
            QVERIFY(l->wordWrap());
            QCOMPARE(l->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
        } else {
            // A label without text has to be a picture, so a missing image fails here even if the
            // label has the right size.
            QVERIFY(!l->pixmap().isNull());
        }
    }
    // Only a null string asks for any text; otherwise the shown text must match exactly.
    if (text.isNull()) {
        QVERIFY(!shown.isEmpty());
    } else {
        QCOMPARE(shown, text);
    }

    if (auto* b = qobject_cast<QPushButton*>(w)) QCOMPARE(b->isDefault(), style.contains(u"default"));
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
        QCOMPARE(e->isReadOnly(), style.contains(u"readonly"));
        QCOMPARE(e->hasFrame(), style.contains(u"border"));
    }
    // Applies to every kind of control: a tab stop must take focus by both Tab and click, and a
    // control without the style must not have exactly that policy.
    QCOMPARE(w->focusPolicy() == Qt::StrongFocus, style.contains(u"tabstop"));
    // A group mark starts a new group; an unmarked control stays in the group
    // of the one before it (the first one in that of the last: a ring).
    QWidget* before = controls[(index + controls.size() - 1) % controls.size()];
    // Adding the size before the remainder keeps index 0 from going negative: with 10 controls it
    // gives 9. So Quit is compared with the picture, and as Quit has no group mark, both must be
    // in one group, the one that the patience note starts.
    QCOMPARE(w->property("dialogGroup") != before->property("dialogGroup"), style.contains(u"group"));
}

void TemplateTests::tabOrderIsTemplateOrder_data() {
    QTest::addColumn<int>("dialog");
    QTest::addColumn<QList<int>>("order");
    // Labels are absent because they take no Tab focus. The read-only source path is still a stop.
    QTest::newRow("main") << IDD_TOLLVIK_DIALOG
                          << QList<int>{IDOK,      IDC_INPUT_PATH, IDC_SELECT_SOURCE, IDC_BASE_NAME,
                                        IDC_DEMUX, IDC_ABOUT,      IDC_DISABLE_VIDEO};
    QTest::newRow("About") << IDD_ABOUTBOX << QList<int>{IDOK};
}

void TemplateTests::tabOrderIsTemplateOrder() {
    QFETCH(int, dialog);
    QFETCH(QList<int>, order);
    const auto d = build(dialog);
    QList<int> chain;
    // The focus chain is a ring through the dialog itself, so the walk ends on coming back to it.
    // A Tab stop without a controlId would add 0 to the list and fail the comparison.
    for (QWidget* w = d->nextInFocusChain(); w != d.get(); w = w->nextInFocusChain()) {
        if (w->focusPolicy() & Qt::TabFocus) chain << w->property("controlId").toInt();
    }
    QCOMPARE(chain, order);
}

void TemplateTests::dialogUnitsRoundLikeWindows_data() {
    QTest::addColumn<int>("baseX");
    QTest::addColumn<int>("baseY");
    QTest::addColumn<QRect>("units");
    QTest::addColumn<QRect>("pixels");
    // Each edge is x * baseX / 4 and y * baseY / 8, rounded half away from zero.
    QTest::newRow("Quit at 6x13") << 6 << 13 << QRect(263, 103, 50, 14) << QRect(395, 167, 75, 23);
    // The left edge is 460.25, so 460, and the right edge 313 * 7 / 4 is 547.75, so 548, which
    // leaves a width of 88.
    QTest::newRow("Quit at 7x13") << 7 << 13 << QRect(263, 103, 50, 14) << QRect(460, 167, 88, 23);
    // Left is 1.5 and becomes 2, right is exactly 3, so the width is 1. Rounding the size by
    // itself would turn 1.5 into 2.
    QTest::newRow("halves round up") << 6 << 12 << QRect(1, 1, 1, 1) << QRect(2, 2, 1, 1);
    // The height tells the two methods apart: top 1.625 becomes 2 and bottom 3.25 becomes 3,
    // leaving 1, while a height rounded by itself would be 2.
    QTest::newRow("edges, not sizes") << 7 << 13 << QRect(1, 1, 1, 1) << QRect(2, 2, 2, 1);
}

void TemplateTests::dialogUnitsRoundLikeWindows() {
    QFETCH(int, baseX);
    QFETCH(int, baseY);
    QFETCH(QRect, units);
    QFETCH(QRect, pixels);
    const DialogUnits du{baseX, baseY};
    QCOMPARE(du.map(units.x(), units.y(), units.width(), units.height()), pixels);
}

void TemplateTests::textsAreNotClipped_data() {
    QTest::addColumn<int>("dialog");
    QTest::newRow("main") << IDD_TOLLVIK_DIALOG;
    QTest::newRow("About") << IDD_ABOUTBOX;
}

void TemplateTests::textsAreNotClipped() {
    QFETCH(int, dialog);
    const auto d = build(dialog);
    d->show();
    // Measuring waits until the dialog is on screen, when the style has been applied to its
    // widgets and their fonts and contents rectangles are final.
    QVERIFY(QTest::qWaitForWindowExposed(d.get()));
    int texts = 0;
    for (QWidget* w : d->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const QString why = clipped(w);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        if (qobject_cast<QAbstractButton*>(w) ||
            (qobject_cast<QLabel*>(w) && !qobject_cast<QLabel*>(w)->text().isEmpty()))
            ++texts;
    }
    // Proves that the loop really met the texts. Main has four push buttons, the check box and two
    // text labels; About has OK and five text labels.
    QCOMPARE(texts, dialog == IDD_TOLLVIK_DIALOG ? 7 : 6);
}

void TemplateTests::artworkHasItsSizesAndDepths() {
    // Bitmap 130: 79 x 88, 24 bits per pixel.
    const QByteArray bmp = shelltest::readFile(QString::fromLatin1(tollvik::res::imagePath(IDB_PICTURE)));
    // readFile returns an empty array for a file it cannot open, so this stops the test before the
    // reads at fixed offsets below.
    QVERIFY(bmp.startsWith("BM"));
    // Both readers take the bytes as little-endian whatever the host is, and need no alignment.
    // They do not check the length, so the array must reach past the offset.
    auto le32 = [](const QByteArray& b, int at) { return qFromLittleEndian<qint32>(b.constData() + at); };
    auto le16 = [](const QByteArray& b, int at) { return qFromLittleEndian<quint16>(b.constData() + at); };
    // The info header follows the 14-byte file header: width is at its offset 4, height at 8 and
    // bits per pixel at 14, hence 18, 22 and 28. A positive height means that the rows are stored
    // bottom up.
    QCOMPARE(le32(bmp, 18), 79);
    QCOMPARE(le32(bmp, 22), 88);
    QCOMPARE(le16(bmp, 28), 24);

    // Icon group 128: a 32 x 32 and a 16 x 16 image, 16 colours each.
    const QByteArray ico = shelltest::readFile(QString::fromLatin1(tollvik::res::imagePath(IDR_MAINFRAME)));
    QCOMPARE(le16(ico, 2), 1);  // icon
    QCOMPARE(le16(ico, 4), 2);  // images
    for (int i = 0; i < 2; ++i) {
        // A 6-byte header comes first, then 16 bytes for each image, so the entries start at 6 and
        // 22.
        const int entry = 6 + 16 * i;
        // The first byte of an entry is the width, so the larger image has to be listed first.
        // Going through quint8 avoids a negative value where char is signed.
        QCOMPARE(int(quint8(ico[entry])), i == 0 ? 32 : 16);
        QCOMPARE(int(quint8(ico[entry + 2])), 16);  // colours
        QCOMPARE(le16(ico, entry + 6), 4);          // bits per pixel
    }

    // The dialog's icon offers both sizes and is the window's icon.
    tollvik::MainDialog d;
    // m_icon and the window icon are read only after this call.
    d.Create();
    const QList<QSize> sizes = d.m_icon.availableSizes();
    QVERIFY(sizes.contains(QSize(32, 32)));
    QVERIFY(sizes.contains(QSize(16, 16)));
    // Copies of a QIcon share their cache key, so equal keys mean the very same icon and not just
    // one that looks alike.
    QCOMPARE(d.windowIcon().cacheKey(), d.m_icon.cacheKey());
}

// The class is local to this source file, so callers get it as a plain QObject and own it. The moc
// output is included below because a Q_OBJECT class defined in a source file needs it there.
std::unique_ptr<QObject> makeTemplateTests() { return std::make_unique<TemplateTests>(); }

#include "template_test.moc"
