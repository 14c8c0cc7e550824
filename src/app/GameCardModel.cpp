#include "GameCardModel.h"

#include "ClientDataSet.h"
#include "JpegCodec.h"

#include <QApplication>
#include <QPainter>
#include <QTextLayout>

const QSize GameCardModel::kPictureSize(GameCardModel::kCardWidth - 2, 156);

namespace {

QPixmap emptyPicture()
{
    QPixmap pixmap(GameCardModel::kPictureSize);
    pixmap.fill(Qt::white);
    return pixmap;
}

// Runs on the loader's thread: a picture larger than the card is decoded at a
// reduced scale, then stretched to the card.
QImage decodeForCard(const QByteArray &jpeg)
{
    const QImage image = JpegCodec::decodeScaled(jpeg, GameCardModel::kPictureSize);
    if (image.isNull())
        return {};
    return image.scaled(GameCardModel::kPictureSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_RGB32);
}

int costKiB(const QPixmap &pixmap)
{
    return std::max(1, pixmap.width() * pixmap.height() * pixmap.depth() / 8 / 1024);
}

} // namespace

GameCardModel::GameCardModel(ClientDataSet &dataSet, QObject *parent)
    : QAbstractListModel(parent), m_dataSet(dataSet), m_empty(emptyPicture()), m_loader(decodeForCard)
{
    m_cache.setMaxCost(kDefaultCacheMB * 1024);
    m_requestTimer.setSingleShot(true);
    m_requestTimer.setInterval(0);
    connect(&m_requestTimer, &QTimer::timeout, this, &GameCardModel::requestWanted);
    connect(&m_loader, &ThumbnailLoader::loaded, this, &GameCardModel::pictureLoaded);
    connect(&dataSet, &ClientDataSet::rowsReset, this, &GameCardModel::rowsReset);
    connect(&dataSet, &ClientDataSet::rowInserted, this, &GameCardModel::rowsMoved);
    connect(&dataSet, &ClientDataSet::rowRemoved, this, &GameCardModel::rowsMoved);
    // The rows of a server after the first batch: the cards on show stay where they are.
    connect(&dataSet, &ClientDataSet::rowsAppended, this, [this](int first, int last) {
        beginInsertRows(QModelIndex(), first, last);
        m_rowOfId.clear();
        endInsertRows();
    });
    connect(&dataSet, &ClientDataSet::rowChanged, this, [this](int row) {
        const QModelIndex i = index(row);
        emit dataChanged(i, i);
    });
}

void GameCardModel::setCacheLimitMB(int megabytes)
{
    m_cache.setMaxCost(std::max(1, megabytes) * 1024);
}

void GameCardModel::rowsReset()
{
    beginResetModel();
    m_wantedRows.clear();
    m_rowOfId.clear();
    const bool opened = m_dataSet.Active() && !m_loaderOpen;
    if (!m_dataSet.Active()) {
        m_cache.clear();
        if (m_loaderOpen)
            m_loader.close();
        m_loaderOpen = false;
    } else {
        if (!m_loaderOpen)
            m_loader.open(m_dataSet.connection());
        m_loaderOpen = true;
        // Read anew: a picture may have changed in the file (F2). What is cached
        // stays on show until its card's picture has been read again.
        ++m_generation;
    }
    endResetModel();
    if (opened) {
        // A catalogue just opened shows its first cards: their pictures are
        // read while the view lays the cards out.
        QList<qint32> ids;
        for (int row = 0; row < std::min(rowCount(), kFirstScreenCards); ++row) {
            if (!m_dataSet.thumbnailIsNullAt(row))
                ids.append(m_dataSet.idAt(row));
        }
        if (!ids.isEmpty())
            m_loader.request(ids, m_generation);
    }
}

void GameCardModel::rowsMoved()
{
    // Pictures are keyed by FLA_ID, so they stay valid when rows move.
    beginResetModel();
    m_wantedRows.clear();
    m_rowOfId.clear();
    endResetModel();
}

int GameCardModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_dataSet.RecordCount();
}

Qt::ItemFlags GameCardModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren
                           : Qt::NoItemFlags;
}

QPixmap GameCardModel::picture(int row) const
{
    if (row < 0 || row >= m_dataSet.RecordCount() || m_dataSet.thumbnailIsNullAt(row))
        return m_empty;
    const Cached *cached = m_cache.object(m_dataSet.idAt(row));
    if (!cached || cached->generation != m_generation) {
        m_wantedRows.insert(row);
        if (!m_requestTimer.isActive())
            m_requestTimer.start();
    }
    return cached ? cached->pixmap : m_empty;
}

bool GameCardModel::pictureReady(int row) const
{
    if (row < 0 || row >= m_dataSet.RecordCount() || m_dataSet.thumbnailIsNullAt(row))
        return true;
    const Cached *cached = m_cache.object(m_dataSet.idAt(row));
    return cached && cached->generation == m_generation;
}

void GameCardModel::requestWanted()
{
    if (m_wantedRows.isEmpty() || !m_loaderOpen)
        return;
    // The cards in view first, then a screenful after them and one before,
    // so that scrolling on finds its pictures read already.
    int low = *std::min_element(m_wantedRows.cbegin(), m_wantedRows.cend());
    int high = *std::max_element(m_wantedRows.cbegin(), m_wantedRows.cend());
    const int span = high - low + 1;
    QList<int> rows(m_wantedRows.cbegin(), m_wantedRows.cend());
    std::sort(rows.begin(), rows.end());
    for (int r = high + 1; r <= high + span; ++r)
        rows.append(r);
    for (int r = low - 1; r >= low - span; --r)
        rows.append(r);
    m_wantedRows.clear();

    QList<qint32> ids;
    const int count = m_dataSet.RecordCount();
    // Never ask for more than the cache holds, or the first would push out the last.
    const qsizetype room = std::max<qsizetype>(ThumbnailLoader::kBatch, m_cache.maxCost() / costKiB(m_empty) / 2);
    for (const int r : std::as_const(rows)) {
        if (r < 0 || r >= count || m_dataSet.thumbnailIsNullAt(r))
            continue;
        const qint32 id = m_dataSet.idAt(r);
        const Cached *cached = m_cache.object(id);
        if (!cached || cached->generation != m_generation)
            ids.append(id);
        if (ids.size() >= room)
            break;
    }
    if (!ids.isEmpty())
        m_loader.request(ids, m_generation);
}

void GameCardModel::pictureLoaded(const QList<ThumbnailLoader::Picture> &pictures)
{
    for (const ThumbnailLoader::Picture &p : pictures) {
        const Cached *old = m_cache.object(p.id);
        // A picture read before the rows were read anew does not replace a newer one.
        if (old && old->generation > p.generation)
            continue;
        auto *entry = new Cached{p.image.isNull() ? m_empty : QPixmap::fromImage(p.image), p.generation};
        m_cache.insert(p.id, entry, p.image.isNull() ? 1 : costKiB(entry->pixmap));
    }
    // Card by card: a change over every row makes the icon view measure every
    // card again, which on 100,000 games holds the UI thread for a second.
    if (m_rowOfId.isEmpty() && m_dataSet.RecordCount() > 0) {
        m_rowOfId.reserve(m_dataSet.RecordCount());
        for (int r = 0; r < m_dataSet.RecordCount(); ++r)
            m_rowOfId.insert(m_dataSet.idAt(r), r);
    }
    for (const ThumbnailLoader::Picture &p : pictures) {
        const int row = m_rowOfId.value(p.id, -1);
        if (row >= 0 && row < rowCount()) {
            const QModelIndex i = index(row);
            emit dataChanged(i, i, {Qt::DecorationRole});
        }
    }
}

QVariant GameCardModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_dataSet.RecordCount())
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return m_dataSet.nameAt(index.row());
    case Qt::DecorationRole:
        return picture(index.row());
    default:
        return {};
    }
}

QStringList GameCardDelegate::nameLines(const QString &name, const QFont &font, int width)
{
    QTextLayout layout(name, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (lines.size() == kMaxNameLines - 1) {
            // The last line shown takes all the rest, cut short where it must be.
            const QString rest = name.mid(line.textStart()).trimmed();
            lines << QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
            break;
        }
        QString text = name.mid(line.textStart(), line.textLength());
        while (!text.isEmpty() && text.back().isSpace())
            text.chop(1);
        lines << text;
    }
    layout.endLayout();
    if (lines.isEmpty())
        lines << QString();
    return lines;
}

int GameCardDelegate::lineCount(const QString &name, const QFont &font) const
{
    if (font != m_measuredFont) {
        m_measuredFont = font;
        m_advances.fill(-1);
        m_lineCounts.clear();
    }
    // Kerning and ligatures only ever bring letters closer in the faces we use;
    // the margin leaves names near the edge to the real layout.
    const qreal room = nameWidth() - 4;
    qreal width = 0;
    bool plain = true;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u >= 0x7f) {
            plain = false;
            break;
        }
        qreal &advance = m_advances[u];
        if (advance < 0)
            advance = QFontMetricsF(font).horizontalAdvance(c);
        width += advance;
        if (width > room)
            break;
    }
    if (plain && width <= room)
        return 1;
    const auto known = m_lineCounts.constFind(name);
    if (known != m_lineCounts.cend())
        return *known;
    const int lines = int(nameLines(name, font, nameWidth()).size());
    if (m_lineCounts.size() >= 200000)
        m_lineCounts.clear();
    m_lineCounts.insert(name, quint8(lines));
    return lines;
}

void GameCardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                             const QModelIndex &index) const
{
    painter->save();
    const QRect card = option.rect.adjusted(0, 0, -1, -1);
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette &pal = option.palette;
    painter->fillRect(option.rect, selected ? pal.highlight() : pal.base());
    painter->setPen(pal.color(QPalette::Mid));
    painter->drawRect(card);

    const QStringList lines = nameLines(index.data(Qt::DisplayRole).toString(), option.font, nameWidth());
    const int lineSpacing = option.fontMetrics.lineSpacing();
    const int textHeight = int(lines.size()) * lineSpacing + 4;
    painter->setFont(option.font);
    painter->setPen(selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text));
    for (int i = 0; i < lines.size(); ++i) {
        const QRect lineRect(card.left() + 4, card.top() + 3 + i * lineSpacing, nameWidth(), lineSpacing);
        painter->drawText(lineRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, lines[i]);
    }

    const QPixmap picture = index.data(Qt::DecorationRole).value<QPixmap>();
    const QRect pictureRect(card.left() + 1, card.top() + 1 + textHeight, GameCardModel::kPictureSize.width(),
                            GameCardModel::kPictureSize.height());
    painter->drawPixmap(pictureRect, picture);
    if (option.state & QStyle::State_HasFocus) {
        painter->setPen(QPen(pal.color(QPalette::Highlight), 1, Qt::DotLine));
        painter->drawRect(card.adjusted(1, 1, -1, -1));
    }
    painter->restore();
}

QSize GameCardDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const int lines = lineCount(index.data(Qt::DisplayRole).toString(), option.font);
    return {GameCardModel::kCardWidth,
            lines * option.fontMetrics.lineSpacing() + 4 + GameCardModel::kPictureSize.height() + 3};
}

GameCardView::GameCardView(QWidget *parent) : QListView(parent)
{
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    // A long name makes its card taller, and its row of cards with it.
    setUniformItemSizes(false);
    setSpacing(2);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}
