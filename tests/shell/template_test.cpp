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

std::unique_ptr<TemplateDialog> build(int templateId) {
    if (templateId == IDD_TOLLVIK_DIALOG) return std::make_unique<tollvik::MainDialog>();
    return std::make_unique<tollvik::AboutDialog>();
}

// Whether the whole text of a button, check box or label shows inside it.
QString clipped(QWidget* w) {
    const QFontMetrics fm = w->fontMetrics();
    QRect room;
    QString text;
    int flags = Qt::TextShowMnemonic;
    QStyleOptionButton option;
    option.initFrom(w);
    if (auto* b = qobject_cast<QPushButton*>(w)) {
        text = option.text = b->text();
        if (b->autoDefault()) option.features |= QStyleOptionButton::AutoDefaultButton;
        if (b->isDefault()) option.features |= QStyleOptionButton::DefaultButton;
        room = w->style()->subElementRect(QStyle::SE_PushButtonContents, &option, w);
    } else if (auto* c = qobject_cast<QCheckBox*>(w)) {
        text = option.text = c->text();
        room = w->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, w);
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
        text = l->text();
        room = l->contentsRect();
        flags = Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop;
    }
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

}  // namespace

class TemplateTests : public QObject {
    Q_OBJECT

private slots:
    void controlsCarryIdsKindsAndTexts_data();
    void controlsCarryIdsKindsAndTexts();
    void tabOrderIsTemplateOrder_data();
    void tabOrderIsTemplateOrder();
    void dialogUnitsRoundLikeWindows_data();
    void dialogUnitsRoundLikeWindows();
    void dialogsArePlacedInDialogUnits_data();
    void dialogsArePlacedInDialogUnits();
    void textsAreNotClipped_data();
    void textsAreNotClipped();
    void artworkHasItsSizesAndDepths();
};

void TemplateTests::controlsCarryIdsKindsAndTexts_data() {
    QTest::addColumn<int>("dialog");
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("special");  // default button; read-only edit

    const int main = IDD_TOLLVIK_DIALOG;
    QTest::newRow("Quit") << main << IDOK << "QPushButton" << "Quit" << true;
    QTest::newRow("source path") << main << IDC_INPUT_PATH << "QLineEdit" << "" << true;
    QTest::newRow("Select Source") << main << IDC_SELECT_SOURCE << "QPushButton" << "Select Source ..." << false;
    QTest::newRow("base name") << main << IDC_BASE_NAME << "QLineEdit" << "" << false;
    QTest::newRow("Demux") << main << IDC_DEMUX << "QPushButton" << "Demux" << false;
    QTest::newRow("About") << main << IDC_ABOUT << "QPushButton" << "About ..." << false;
    QTest::newRow("video switch") << main << IDC_DISABLE_VIDEO << "QCheckBox" << "Disable Video Stream Output"
                                  << false;
    QTest::newRow("About OK") << IDD_ABOUTBOX << IDOK << "QPushButton" << "OK" << true;
}

void TemplateTests::controlsCarryIdsKindsAndTexts() {
    QFETCH(int, dialog);
    QFETCH(int, id);
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(bool, special);

    const auto d = build(dialog);
    QWidget* w = d->control(id);
    QVERIFY(w);
    QCOMPARE(w->objectName(), QStringLiteral("id%1").arg(id));
    QCOMPARE(w->property("controlId").toInt(), id);
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), kind);
    if (auto* b = qobject_cast<QAbstractButton*>(w)) QCOMPARE(b->text(), text);
    if (auto* b = qobject_cast<QPushButton*>(w)) QCOMPARE(b->isDefault(), special);
    if (auto* e = qobject_cast<QLineEdit*>(w)) QCOMPARE(e->isReadOnly(), special);
}

void TemplateTests::tabOrderIsTemplateOrder_data() {
    QTest::addColumn<int>("dialog");
    QTest::addColumn<QList<int>>("order");
    QTest::newRow("main") << IDD_TOLLVIK_DIALOG
                          << QList<int>{IDOK, IDC_INPUT_PATH, IDC_SELECT_SOURCE, IDC_BASE_NAME, IDC_DEMUX, IDC_ABOUT,
                                        IDC_DISABLE_VIDEO};
    QTest::newRow("About") << IDD_ABOUTBOX << QList<int>{IDOK};
}

void TemplateTests::tabOrderIsTemplateOrder() {
    QFETCH(int, dialog);
    QFETCH(QList<int>, order);
    const auto d = build(dialog);
    QList<int> chain;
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
    QTest::newRow("Quit at 7x13") << 7 << 13 << QRect(263, 103, 50, 14) << QRect(460, 167, 88, 23);
    QTest::newRow("halves round up") << 6 << 12 << QRect(1, 1, 1, 1) << QRect(2, 2, 1, 1);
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

void TemplateTests::dialogsArePlacedInDialogUnits_data() {
    QTest::addColumn<int>("dialog");
    QTest::newRow("main") << IDD_TOLLVIK_DIALOG;
    QTest::newRow("About") << IDD_ABOUTBOX;
}

void TemplateTests::dialogsArePlacedInDialogUnits() {
    QFETCH(int, dialog);
    const auto d = build(dialog);
    const tollvik::res::DialogTemplate* t = tollvik::res::findDialogTemplate(dialog);
    QVERIFY(t);
    const DialogUnits& du = d->units();
    QVERIFY(du.baseX > 0 && du.baseY > 0);
    QCOMPARE(d->windowTitle(), QString::fromLatin1(t->caption));
    QCOMPARE(d->size(), du.map(0, 0, t->cx, t->cy).size());
    QCOMPARE(d->minimumSize(), d->maximumSize());
    QVERIFY(!(d->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QVERIFY(d->windowFlags() & Qt::WindowCloseButtonHint);

    // The children in template order, each where its template entry puts it.
    const QList<QWidget*> children = d->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    QList<QWidget*> controls;
    for (QWidget* w : children) {
        if (w->property("controlId").isValid()) controls << w;
    }
    QCOMPARE(controls.size(), qsizetype(t->controls.size()));
    for (qsizetype i = 0; i < controls.size(); ++i) {
        const tollvik::res::ControlTemplate& c = t->controls[static_cast<std::size_t>(i)];
        const QRect expected = du.map(c.x, c.y, c.cx, c.cy);
        QCOMPARE(controls[i]->property("controlId").toInt(), c.id);
        QCOMPARE(controls[i]->pos(), expected.topLeft());
        if (c.kind == tollvik::res::ControlKind::StaticBitmap) {
            QCOMPARE(controls[i]->size(), QSize(79, 88));  // the bitmap's own size
        } else if (c.kind == tollvik::res::ControlKind::StaticIcon) {
            QCOMPARE(controls[i]->size(), QSize(32, 32));
        } else {
            QCOMPARE(controls[i]->size(), expected.size());
        }
        QVERIFY(d->rect().contains(controls[i]->geometry()));
    }
}

void TemplateTests::textsAreNotClipped_data() { dialogsArePlacedInDialogUnits_data(); }

void TemplateTests::textsAreNotClipped() {
    QFETCH(int, dialog);
    const auto d = build(dialog);
    d->show();
    QVERIFY(QTest::qWaitForWindowExposed(d.get()));
    int texts = 0;
    for (QWidget* w : d->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const QString why = clipped(w);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        if (qobject_cast<QAbstractButton*>(w) || (qobject_cast<QLabel*>(w) && !qobject_cast<QLabel*>(w)->text().isEmpty()))
            ++texts;
    }
    QCOMPARE(texts, dialog == IDD_TOLLVIK_DIALOG ? 7 : 6);
}

void TemplateTests::artworkHasItsSizesAndDepths() {
    // Bitmap 130: 79 x 88, 24 bits per pixel.
    const QByteArray bmp = shelltest::readFile(QString::fromLatin1(tollvik::res::imagePath(IDB_PICTURE)));
    QVERIFY(bmp.startsWith("BM"));
    auto le32 = [](const QByteArray& b, int at) { return qFromLittleEndian<qint32>(b.constData() + at); };
    auto le16 = [](const QByteArray& b, int at) { return qFromLittleEndian<quint16>(b.constData() + at); };
    QCOMPARE(le32(bmp, 18), 79);
    QCOMPARE(le32(bmp, 22), 88);
    QCOMPARE(le16(bmp, 28), 24);

    // Icon group 128: a 32 x 32 and a 16 x 16 image, 16 colours each.
    const QByteArray ico = shelltest::readFile(QString::fromLatin1(tollvik::res::imagePath(IDR_MAINFRAME)));
    QCOMPARE(le16(ico, 2), 1);  // icon
    QCOMPARE(le16(ico, 4), 2);  // images
    for (int i = 0; i < 2; ++i) {
        const int entry = 6 + 16 * i;
        QCOMPARE(int(quint8(ico[entry])), i == 0 ? 32 : 16);
        QCOMPARE(int(quint8(ico[entry + 2])), 16);  // colours
        QCOMPARE(le16(ico, entry + 6), 4);          // bits per pixel
    }

    // The dialog's icon offers both sizes and is the window's icon.
    tollvik::MainDialog d;
    d.Create();
    const QList<QSize> sizes = d.m_icon.availableSizes();
    QVERIFY(sizes.contains(QSize(32, 32)));
    QVERIFY(sizes.contains(QSize(16, 16)));
    QCOMPARE(d.windowIcon().cacheKey(), d.m_icon.cacheKey());
}

std::unique_ptr<QObject> makeTemplateTests() { return std::make_unique<TemplateTests>(); }

#include "template_test.moc"
