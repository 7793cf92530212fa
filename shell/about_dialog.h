// The About box, dialog template 100: version, release date and credits.
#pragma once

#include "template_dialog.h"

namespace tollvik {

class AboutDialog : public TemplateDialog {
    Q_OBJECT

public:
    // The parent is the window it is modal over; template 100 binds no controls.
    explicit AboutDialog(QWidget* parent = nullptr) : TemplateDialog(IDD_ABOUTBOX, parent) {}
};

}  // namespace tollvik
