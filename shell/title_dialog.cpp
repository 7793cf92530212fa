/*
 * Shows a disc's titles as rows of a tree widget and hands back the number of the row the user
 * picks. The constructor builds one row per title, and each row carries its title number as item
 * data, which title() later reads from the selection. The same title() decides whether OK is
 * enabled, both at the start and on each selection change. Number 0 means "no title" throughout,
 * also in titleToOffer(), which picks a title without any dialog.
 */
#include "title_dialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QStringList>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "dvd/disc.h"
#include "report/mkvmerge_options.h"

namespace tollvik {

namespace {

// The order is that of the header labels in the constructor; kColumns stays last because it serves
// as the column count.
enum Column { kTitle, kLength, kChapters, kAudio, kSubPictures, kColumns };

QString languageOf(const std::string& code) {
    return code.empty() ? QStringLiteral("no language") : QString::fromStdString(languageName(code));
}

// "English (AC-3), French (LPCM)"; "none" for a title without audio.
QString audioText(const dvd::DiscTitle& title) {
    QStringList streams;
    for (const dvd::TitleAudio& audio : title.audio)
        streams << QStringLiteral("%1 (%2)").arg(
            languageOf(audio.attributes.language),
            QString::fromLatin1(dvd::audioFormatName(audio.attributes.format)));
    return streams.isEmpty() ? QStringLiteral("none") : streams.join(QStringLiteral(", "));
}

// Keeps the order of the streams: two of them, the second with an empty code, read like "English,
// no language".
QString subPictureText(const dvd::DiscTitle& title) {
    QStringList streams;
    for (const dvd::TitleSubPicture& sub : title.subPictures) streams << languageOf(sub.language);
    return streams.isEmpty() ? QStringLiteral("none") : streams.join(QStringLiteral(", "));
}

// The item has no parent yet: the caller must add it to a tree, which then owns and deletes it.
QTreeWidgetItem* itemFor(const dvd::DiscTitle& title) {
    auto* item = new QTreeWidgetItem;
    item->setText(kTitle, QString::number(title.number));
    item->setData(kTitle, Qt::UserRole, title.number);
    item->setText(kLength, QString::fromStdString(dvd::clockText(title.durationTicks)));
    item->setText(kChapters, QString::number(title.chapterStarts.size()));
    item->setText(kAudio, audioText(title));
    item->setText(kSubPictures, subPictureText(title));
    for (int column : {kTitle, kLength, kChapters})
        item->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

}  // namespace

TitleDialog::TitleDialog(const dvd::Disc& disc, int selected, const QString& caption, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    const qsizetype count = static_cast<qsizetype>(disc.titles.size());
    auto* question = new QLabel(
        count == 1 ? QStringLiteral("The disc holds one title. Demux it?")
                   : QStringLiteral("The disc holds %1 titles. Which one should be demuxed?").arg(count),
        this);
    layout->addWidget(question);

    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("titleList"));
    list_->setColumnCount(kColumns);
    list_->setHeaderLabels({QStringLiteral("Title"), QStringLiteral("Length"), QStringLiteral("Chapters"),
                            QStringLiteral("Audio"), QStringLiteral("Subtitles")});
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAllColumnsShowFocus(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->header()->setSectionsMovable(false);
    // A stretched last section would grow with the view, and header()->length() below would no
    // longer be the sum of the fitted columns.
    list_->header()->setStretchLastSection(false);
    for (const dvd::DiscTitle& title : disc.titles) {
        QTreeWidgetItem* item = itemFor(title);
        list_->addTopLevelItem(item);
        // In single selection mode this also selects the row. If no title has that number, nothing
        // is selected and title() gives 0.
        if (title.number == selected) list_->setCurrentItem(item);
    }
    for (int column = 0; column < kColumns; ++column) list_->resizeColumnToContents(column);
    question->setBuddy(list_);
    layout->addWidget(list_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // A title chosen by double-click or Enter is read at once.
    connect(list_, &QTreeWidget::itemActivated, this, &QDialog::accept);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    // The row was selected before the signal is connected, so the first state has to be set by
    // hand.
    ok->setEnabled(title() != 0);
    connect(list_, &QTreeWidget::itemSelectionChanged, ok, [this, ok] { ok->setEnabled(title() != 0); });

    // Wide enough for every column, tall enough for a few rows without scrolling.
    const int frame = 2 * list_->frameWidth();
    // Together with the max below this keeps the height between 3 and 10 rows: 1 title gets 3
    // rows, 25 titles get 10 and a scroll bar.
    const int rows = std::min(static_cast<int>(count), 10);
    // An empty list has no row to measure and hints -1, so the font height stands in.
    const int rowHeight = list_->sizeHintForRow(0) > 0 ? list_->sizeHintForRow(0) : fontMetrics().height();
    list_->setMinimumSize(list_->header()->length() + frame + list_->verticalScrollBar()->sizeHint().width(),
                          list_->header()->sizeHint().height() + frame + rowHeight * std::max(rows, 3));
    list_->setFocus();
}

int TitleDialog::title() const {
    const QList<QTreeWidgetItem*> selected = list_->selectedItems();
    return selected.isEmpty() ? 0 : selected.first()->data(kTitle, Qt::UserRole).toInt();
}

int titleToOffer(const dvd::Disc& disc, int titleSet) {
    if (titleSet == 0) return dvd::longestTitle(disc.titles);
    std::vector<dvd::DiscTitle> inSet;
    for (const dvd::DiscTitle& title : disc.titles)
        if (title.titleSet == titleSet) inSet.push_back(title);
    // A title set without titles leaves inSet empty, which gives 0 and falls back to the whole
    // disc.
    const int longest = dvd::longestTitle(inSet);
    return longest != 0 ? longest : dvd::longestTitle(disc.titles);
}

}  // namespace tollvik
