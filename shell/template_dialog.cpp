#include "template_dialog.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>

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

void TemplateDialog::DoDataExchange(DataExchange&) {}

bool TemplateDialog::OnInitDialog() {
    UpdateData(false);
    return true;
}

}  // namespace tollvik
