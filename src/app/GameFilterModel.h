#pragma once

#include <QAbstractProxyModel>
#include <QList>
#include <QString>

// The cards whose names contain a search text, without regard to letter case
// or accents ("cafe" finds "Café"), in the order of the cards below. An empty
// text shows every card, row for row.
//
// Each name is folded once when the cards are read, so a keystroke costs one
// pass of plain substring tests over the folded names. A change of the text
// resets the model: on 100,000 cards one reset is far cheaper for the view
// than thousands of scattered row removals.
class GameFilterModel final : public QAbstractProxyModel
{
    Q_OBJECT
public:
    explicit GameFilterModel(QAbstractItemModel *cards, QObject *parent = nullptr);

    // Lower case, accents and other marks removed, compatibility forms spelt
    // out ("ﬁ" becomes "fi").
    static QString fold(const QString &text);

    void setSearchText(const QString &text);
    QString searchText() const { return m_text; }
    bool isFiltering() const { return !m_folded.isEmpty(); }

    QModelIndex mapToSource(const QModelIndex &proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex &sourceIndex) const override;
    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;

private:
    void readNames();
    void filter();
    void onSourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles);

    QString m_text;
    QString m_folded;
    QList<QString> m_names;  // folded, one per source row; read only while searching
    QList<int> m_shown;      // source rows, in order
    QList<int> m_proxyRowOf; // per source row: its row here, or -1
};
