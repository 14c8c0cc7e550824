/*
 * Keeps two index maps over the source rows. m_shown lists, in order, the source rows whose folded
 * name contains the folded search text, and m_proxyRowOf gives each source row its place in
 * m_shown or -1. filter() rebuilds both inside a begin/end reset whenever the text or the source's
 * structure changes. Folded names are read from the source's DisplayRole only while searching.
 * Data changes to names may move a row in or out and then reset; other changes are forwarded row
 * by row.
 */
#include "GameFilterModel.h"

GameFilterModel::GameFilterModel(QAbstractItemModel *cards, QObject *parent)
    : QAbstractProxyModel(parent)
{
    setSourceModel(cards);
    // The cards only ever change as a whole or one row at a time (the data
    // set resets its model on inserts and deletions), so every structural
    // change is taken as a reset.
    auto begin = [this] { beginResetModel(); };
    // Runs after the matching begin lambda on the paired "about to" signal, so one reset stays
    // open between the two source signals.
    auto end = [this] {
        // Cleared so that the next search refolds every name; otherwise a source of the same size
        // would keep stale names.
        m_names.clear();
        filter();
        endResetModel();
    };
    connect(cards, &QAbstractItemModel::modelAboutToBeReset, this, begin);
    connect(cards, &QAbstractItemModel::modelReset, this, end);
    connect(cards, &QAbstractItemModel::rowsAboutToBeInserted, this, begin);
    connect(cards, &QAbstractItemModel::rowsInserted, this, end);
    connect(cards, &QAbstractItemModel::rowsAboutToBeRemoved, this, begin);
    connect(cards, &QAbstractItemModel::rowsRemoved, this, end);
    connect(cards, &QAbstractItemModel::rowsAboutToBeMoved, this, begin);
    connect(cards, &QAbstractItemModel::rowsMoved, this, end);
    connect(cards, &QAbstractItemModel::layoutAboutToBeChanged, this, begin);
    connect(cards, &QAbstractItemModel::layoutChanged, this, end);
    connect(cards, &QAbstractItemModel::dataChanged, this, &GameFilterModel::onSourceDataChanged);
    // Fills the maps for the source as first set; with no text yet, every row is shown.
    filter();
}

QString GameFilterModel::fold(const QString &text)
{
    // KD decomposition splits "é" into "e" plus a combining accent, which the mark test below then
    // drops.
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString folded;
    folded.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        const QChar::Category category = c.category();
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
            || category == QChar::Mark_Enclosing)
            continue;
        folded.append(c);
    }
    return folded.toCaseFolded();
}

void GameFilterModel::setSearchText(const QString &text)
{
    // m_text follows every change, but "Cafe" after "cafe" folds the same, so no reset follows.
    if (text == m_text)
        return;
    const QString folded = fold(text);
    m_text = text;
    if (folded == m_folded)
        return;
    beginResetModel();
    m_folded = folded;
    filter();
    endResetModel();
}

void GameFilterModel::readNames()
{
    QAbstractItemModel *cards = sourceModel();
    const int rows = cards->rowCount();
    m_names.resize(rows);
    for (int row = 0; row < rows; ++row)
        m_names[row] = fold(cards->index(row, 0).data(Qt::DisplayRole).toString());
}

void GameFilterModel::filter()
{
    // Every card shows while there is no text: the names are folded only
    // for a search, not at every reading of the rows.
    const int rows = sourceModel()->rowCount();
    // Names are read again only when searching and their count no longer matches the rows.
    if (!m_folded.isEmpty() && m_names.size() != rows)
        readNames();
    m_shown.clear();
    m_proxyRowOf.fill(-1, rows);
    if (m_folded.isEmpty()) {
        m_shown.resize(rows);
        for (int row = 0; row < rows; ++row)
            m_shown[row] = m_proxyRowOf[row] = row;
        return;
    }
    for (int row = 0; row < rows; ++row) {
        // For example, the text "mar" on names "mario", "zelda" and "mars" gives m_shown 0, 2 and
        // m_proxyRowOf 0, -1, 1.
        if (m_names.at(row).contains(m_folded)) {
            m_proxyRowOf[row] = int(m_shown.size());
            m_shown.append(row);
        }
    }
}

void GameFilterModel::onSourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                          const QList<int> &roles)
{
    // A picture that arrives changes no name.
    const bool namesChanged = roles.isEmpty() || roles.contains(Qt::DisplayRole);
    bool shownChanged = false;
    // Skipped for picture-only changes and while m_names is empty; rows past the end of m_names
    // are not refolded.
    for (int row = topLeft.row(); namesChanged && row <= bottomRight.row() && row < m_names.size(); ++row) {
        m_names[row] = fold(sourceModel()->index(row, 0).data(Qt::DisplayRole).toString());
        const bool shown = m_folded.isEmpty() || m_names.at(row).contains(m_folded);
        shownChanged = shownChanged || shown != (m_proxyRowOf.at(row) >= 0);
    }
    if (shownChanged) {
        // A renamed game that no longer matches (or now does) keeps the
        // cards in step with the text.
        beginResetModel();
        filter();
        endResetModel();
        return;
    }
    // Nothing moved in or out, so each visible source row is passed on at its proxy row, with the
    // same roles.
    for (int row = topLeft.row(); row <= bottomRight.row() && row < m_proxyRowOf.size(); ++row) {
        const int at = m_proxyRowOf.at(row);
        if (at >= 0)
            emit dataChanged(index(at, 0), index(at, 0), roles);
    }
}

QModelIndex GameFilterModel::mapToSource(const QModelIndex &proxyIndex) const
{
    if (!proxyIndex.isValid() || proxyIndex.row() >= m_shown.size())
        return {};
    return sourceModel()->index(m_shown.at(proxyIndex.row()), proxyIndex.column());
}

QModelIndex GameFilterModel::mapFromSource(const QModelIndex &sourceIndex) const
{
    if (!sourceIndex.isValid() || sourceIndex.row() >= m_proxyRowOf.size())
        return {};
    const int row = m_proxyRowOf.at(sourceIndex.row());
    return row < 0 ? QModelIndex() : createIndex(row, sourceIndex.column());
}

QModelIndex GameFilterModel::index(int row, int column, const QModelIndex &parent) const
{
    // One flat column: any parent or any column other than 0 gives no index.
    if (parent.isValid() || row < 0 || row >= m_shown.size() || column != 0)
        return {};
    return createIndex(row, column);
}

QModelIndex GameFilterModel::parent(const QModelIndex &) const
{
    return {};
}

int GameFilterModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_shown.size());
}

int GameFilterModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 1;
}
