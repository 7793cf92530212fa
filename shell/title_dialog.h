// Which title of a DVD "Demux" reads: the disc's titles in one list, each
// with its length, its chapters and the languages of its audio and
// sub-pictures, one of them selected; OK reads it, Cancel nothing.
#pragma once

#include <QDialog>
#include <QString>

class QTreeWidget;

namespace tollvik {

namespace dvd {
struct Disc;
}

class TitleDialog : public QDialog {
    Q_OBJECT

public:
    // `selected` is the number of the title selected when the dialog opens.
    TitleDialog(const dvd::Disc& disc, int selected, const QString& caption, QWidget* parent);

    // The number of the selected title; 0 when none is.
    int title() const;

private:
    QTreeWidget* list_ = nullptr;
};

// The longest title of title set `titleSet`, or of the whole disc for 0 or a
// title set without titles; the lower number on a tie, 0 for a disc without titles.
int titleToOffer(const dvd::Disc& disc, int titleSet);

}  // namespace tollvik
