#pragma once

#include "ThumbnailLoader.h"

#include <QAbstractListModel>
#include <QCache>
#include <QFont>
#include <QHash>
#include <QListView>
#include <QPixmap>
#include <QSet>
#include <QStyledItemDelegate>
#include <QTimer>

#include <array>

class ClientDataSet;

// The games of the open catalogue as cards: a name and a thumbnail per row, in
// the rows' order. Thumbnails are read and decoded on the loader's thread when a
// card is about to be shown, and kept, keyed by FLA_ID (rows move on every
// refresh), in a cache of a fixed size in MB. Until its picture arrives a card
// shows the empty picture, or the one it showed before the rows were read anew
// (so that F2's refresh swaps the old picture for the new one without a blank).
// A missing or unreadable picture shows as the one shared empty picture.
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

    static constexpr int kDefaultCacheMB = 64;
    // About as many cards as a large window shows at once.
    static constexpr int kFirstScreenCards = 48;

    // The picture shown now; asks for it to be read when it is not there yet.
    QPixmap picture(int row) const;
    // True when the card shows the picture read since the rows were last read.
    bool pictureReady(int row) const;
    void setCacheLimitMB(int megabytes);
    int cacheLimitMB() const { return m_cache.maxCost() / 1024; }
    qint64 cachedBytes() const { return qint64(m_cache.totalCost()) * 1024; }

private:
    struct Cached
    {
        QPixmap pixmap;
        quint64 generation = 0;
    };

    void rowsReset();
    void rowsMoved();
    void requestWanted();
    void pictureLoaded(const QList<ThumbnailLoader::Picture> &pictures);

    ClientDataSet &m_dataSet;
    const QPixmap m_empty;
    ThumbnailLoader m_loader;
    // Cost in KiB.
    mutable QCache<qint32, Cached> m_cache;
    quint64 m_generation = 1;
    bool m_loaderOpen = false;
    mutable QSet<int> m_wantedRows;
    QHash<qint32, int> m_rowOfId; // made when first needed after the rows change
    mutable QTimer m_requestTimer;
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

    // How many lines nameLines() gives, without laying the text out for most names.
    int lineCount(const QString &name, const QFont &font) const;

private:
    // The view measures every card whenever it lays them out: on 100,000 games
    // that must cost next to nothing per card. A name whose letters' advances
    // add up to less than a line is on one line; the others are laid out once.
    mutable QFont m_measuredFont;
    mutable std::array<qreal, 128> m_advances{};
    mutable QHash<QString, quint8> m_lineCounts;
};

// The card view: cards left to right in rows that wrap, each row as tall as its
// tallest card.
class GameCardView final : public QListView
{
    Q_OBJECT
public:
    explicit GameCardView(QWidget *parent = nullptr);
};
