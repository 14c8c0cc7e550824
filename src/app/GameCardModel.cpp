#include "GameCardModel.h"

#include "ClientDataSet.h"
#include "JpegCodec.h"

#include <QApplication>
#include <QPainter>
#include <QTextLayout>

const QSize GameCardModel::kPictureSize(GameCardModel::kCardWidth - 2, 156);

GameCardModel::GameCardModel(ClientDataSet &dataSet, QObject *parent)
    : QAbstractListModel(parent), m_dataSet(dataSet)
{
    connect(&dataSet, &ClientDataSet::rowsReset, this, &GameCardModel::resetAll);
    connect(&dataSet, &ClientDataSet::rowInserted, this, &GameCardModel::resetAll);
    connect(&dataSet, &ClientDataSet::rowRemoved, this, &GameCardModel::resetAll);
    connect(&dataSet, &ClientDataSet::rowChanged, this, [this](int row) {
        m_pictures.remove(row);
        const QModelIndex i = index(row);
        emit dataChanged(i, i);
    });
}

void GameCardModel::resetAll()
{
    beginResetModel();
    m_pictures.clear();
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
    auto it = m_pictures.constFind(row);
    if (it != m_pictures.constEnd())
        return *it;
    QPixmap pixmap(kPictureSize);
    pixmap.fill(Qt::white);
    const QByteArray jpeg = m_dataSet.thumbnailAt(row);
    if (!jpeg.isEmpty()) {
        // A picture larger than the card is decoded at a reduced scale.
        const QImage image = JpegCodec::decodeScaled(jpeg, kPictureSize);
        if (!image.isNull()) {
            pixmap = QPixmap::fromImage(image.scaled(kPictureSize, Qt::IgnoreAspectRatio,
                                                     Qt::SmoothTransformation));
        }
    }
    m_pictures.insert(row, pixmap);
    return pixmap;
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

namespace {

int nameHeight(const QStyleOptionViewItem &option, const QModelIndex &index)
{
    const int lines = GameCardDelegate::nameLines(index.data(Qt::DisplayRole).toString(), option.font,
                                                  GameCardDelegate::nameWidth())
                          .size();
    return lines * option.fontMetrics.lineSpacing() + 4;
}

} // namespace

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
    return {GameCardModel::kCardWidth, nameHeight(option, index) + GameCardModel::kPictureSize.height() + 3};
}
