#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QPixmap>
#include <QStyledItemDelegate>

class ClientDataSet;

// The games of the open catalogue as cards: a name and a thumbnail per row, in
// the rows' order. Each thumbnail is decoded and scaled once and kept until its
// row changes; a missing or unreadable picture shows as an empty one.
class GameCardModel final : public QAbstractListModel
{
    Q_OBJECT
public:
    static constexpr int kCardWidth = 210;
    static const QSize kPictureSize;

    explicit GameCardModel(ClientDataSet &dataSet, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    QPixmap picture(int row) const;

private:
    void resetAll();

    ClientDataSet &m_dataSet;
    mutable QHash<int, QPixmap> m_pictures;
};

// Draws one card: a 1-pixel border, the name above, the picture below. A long
// name wraps onto up to three lines, the last one ending in an ellipsis when
// the name still does not fit, and the card grows to hold them; the view's
// tooltip shows the whole name.
class GameCardDelegate final : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int kMaxNameLines = 3;

    using QStyledItemDelegate::QStyledItemDelegate;

    // The lines a name is shown on in a card of the given text width.
    static QStringList nameLines(const QString &name, const QFont &font, int width);
    static int nameWidth() { return GameCardModel::kCardWidth - 1 - 8; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
