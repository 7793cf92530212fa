// The file types offered by "Select Video Source".
#pragma once

#include <QString>
#include <QStringList>

namespace tollvik {

// As Windows' common dialog takes it: description and pattern pairs,
// separated by "|" and ended by "||"; the first entry is in force. The
// transport-stream and DVD entries come after the four of the original
// program, which keep their places.
inline constexpr const char* kSourceFilter =
    "All Supported Formats (*.vob;*.mpg)|*.vob;*.mpg|Video Object (*.vob)|*.vob|"
    "MPEG File (*.mpg)|*.mpg|All Files (*.*)|*.*|"
    "Transport Stream (*.ts;*.m2ts;*.mts)|*.ts;*.m2ts;*.mts|"
    "DVD Video (VIDEO_TS.IFO)|VIDEO_TS.IFO||";

// Translates such a filter into QFileDialog name filters, one per entry, each
// the description followed by its patterns in Qt's syntax:
// "Video Object (*.vob)" with "*.vob" becomes "Video Object (*.vob) (*.vob)".
// Shown with QFileDialog::HideNameFilterDetails, the list presents exactly the
// descriptions. Patterns split at ";"; "*.*" (on Windows every file) becomes "*".
QStringList qtNameFilters(const QString& windowsFilter);

}  // namespace tollvik
