// A dialog made from a template, with the data exchange that moves the values
// of bound members to their controls and back.
#pragma once

#include <QDialog>
#include <QString>

#include "dialog_builder.h"

namespace tollvik {

// One pass of the data exchange: every ddx call in DoDataExchange moves one
// value, all in the same direction.
class DataExchange {
public:
    DataExchange(QWidget& dialog, bool saveAndValidate) : dialog_(dialog), save_(saveAndValidate) {}
    // true: from the controls into the members; false: from the members into the controls.
    bool saveAndValidate() const { return save_; }
    QWidget* control(int id) const { return findControl(dialog_, id); }

private:
    QWidget& dialog_;
    bool save_;
};

// Edit text to string and back, unchanged (no trimming).
void ddxText(DataExchange& dx, int id, QString& value);
// Check box state to 0 (clear) or 1 (ticked) and back.
void ddxCheck(DataExchange& dx, int id, int& value);

class TemplateDialog : public QDialog {
    Q_OBJECT

public:
    explicit TemplateDialog(int templateId, QWidget* parent = nullptr);

    // Initialises the dialog, runs it modally and returns IDOK or IDCANCEL.
    int DoModal();
    // Initialises the dialog and shows it without a modal run of its own.
    void Create();

    // Runs DoDataExchange in one direction for all bound controls.
    bool UpdateData(bool saveAndValidate = true);

    QWidget* control(int id) const { return findControl(*this, id); }
    template <typename W>
    W* controlAs(int id) const {
        return qobject_cast<W*>(control(id));
    }

    const DialogUnits& units() const { return units_; }

    // Control 1 ends the dialog through accept(): the data exchange into the
    // members, then the end with IDOK. Control 2, Esc and the close box end it
    // through reject() with IDCANCEL.
    void accept() override;

protected:
    virtual void DoDataExchange(DataExchange& dx);
    // Fills the controls from the members. Returns true.
    virtual bool OnInitDialog();

    // The arrow keys on a button or check box move the focus within its group.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    DialogUnits units_;
};

}  // namespace tollvik
