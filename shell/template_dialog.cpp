#include "template_dialog.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>

#include "window_placement.h"

namespace tollvik {

void ddxText(DataExchange& dx, int id, QString& value) {
    auto* edit = qobject_cast<QLineEdit*>(dx.control(id));
    Q_ASSERT(edit);
    if (dx.saveAndValidate()) {
        value = edit->text();
    } else {
        edit->setText(value);
    }
}

void ddxCheck(DataExchange& dx, int id, int& value) {
    auto* box = qobject_cast<QCheckBox*>(dx.control(id));
    Q_ASSERT(box);
    if (dx.saveAndValidate()) {
        value = box->isChecked() ? 1 : 0;
    } else {
        box->setChecked(value != 0);
    }
}

TemplateDialog::TemplateDialog(int templateId, QWidget* parent) : QDialog(parent) {
    const res::DialogTemplate* tmpl = res::findDialogTemplate(templateId);
    Q_ASSERT(tmpl);
    units_ = buildDialog(*this, *tmpl);
    // Every template here sits at (0, 0): centred on the owner or the screen.
    centreWhenShown(*this);
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (w->property("dialogGroup").isValid()) w->installEventFilter(this);
    }
    if (auto* ok = qobject_cast<QAbstractButton*>(control(IDOK))) {
        connect(ok, &QAbstractButton::clicked, this, &TemplateDialog::accept);
    }
    if (auto* cancel = qobject_cast<QAbstractButton*>(control(IDCANCEL))) {
        connect(cancel, &QAbstractButton::clicked, this, &TemplateDialog::reject);
    }
}

int TemplateDialog::DoModal() {
    OnInitDialog();
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void TemplateDialog::Create() {
    OnInitDialog();
    show();
}

bool TemplateDialog::UpdateData(bool saveAndValidate) {
    DataExchange dx(*this, saveAndValidate);
    DoDataExchange(dx);
    return true;
}

void TemplateDialog::accept() {
    UpdateData(true);
    QDialog::accept();
}

bool TemplateDialog::eventFilter(QObject* watched, QEvent* event) {
    // Edits keep the arrow keys for their caret, as Windows' edit controls
    // ask for them; buttons and check boxes leave them to the dialog.
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (button == nullptr || event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
    const auto* key = static_cast<const QKeyEvent*>(event);
    if (key->modifiers().testAnyFlags(Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    bool previous = false;
    switch (key->key()) {
        case Qt::Key_Up:
        case Qt::Key_Left:
            previous = true;
            break;
        case Qt::Key_Down:
        case Qt::Key_Right:
            break;
        default:
            return false;
    }
    QWidget* next = nextInGroup(*this, button, previous);
    // As by Tab: an edit that takes the focus this way has all its text selected.
    if (next != button) next->setFocus(Qt::TabFocusReason);
    return true;
}

void TemplateDialog::DoDataExchange(DataExchange& /*dx*/) {}

bool TemplateDialog::OnInitDialog() {
    UpdateData(false);
    return true;
}

}  // namespace tollvik
