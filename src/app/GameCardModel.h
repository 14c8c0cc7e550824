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

// Draws one card: a 1-pixel border, the name above, the picture below.
class GameCardDelegate final : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
