#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

class SqlConnection;
class ClientDataSet;

// One game as the dataset holds it.
struct ClientDataSetRow
{
    qint32 id = 0;
    qint32 originalId = 0;
    QString name;
    std::optional<qint32> points;
    // Set only while a thumbnail given through the cache is not in the file yet.
    std::optional<QByteArray> pendingThumbnail;
    // Set only while the row's movie has not been written to the file yet.
    std::optional<QByteArray> pendingSwf;
    QSet<int> changedColumns;    // columns to write for a row that is in the file
    bool nameNull = true;
    bool thumbnailNull = true;
    bool inserted = false;       // not in the file yet
};
// Moved in memory as a whole when the rows grow: 100,000 of them are read at
// every opening.
Q_DECLARE_TYPEINFO(ClientDataSetRow, Q_RELOCATABLE_TYPE);

// The games of the open catalogue, held in memory in the order of the query
// (most played first), with one current row. Ids, names and counters are
// fetched with the rows; the BLOBs, a thumbnail (FLA_TUMB) as well as a movie
// (FLA_SWF), are read from the file when a caller asks for them, so that a
// catalogue of many games opens at the speed of a scan of its names and does not
// sit in memory. The engine holds the file exclusively while attached, so the
// bytes read later are those of the opening, apart from this program's own writes.
//
// Changes are made in the cache (Edit/Insert then Post, Delete) and written by
// ApplyUpdates. Every failure throws DataError.
class Field final
{
public:
    Field(ClientDataSet &dataSet, int column) : m_dataSet(&dataSet), m_column(column) {}

    QString AsString() const;
    int AsInteger() const; // a null value reads as 0
    bool IsNull() const;
    void SetAsString(const QString &value);
    void SetAsInteger(int value);

private:
    ClientDataSet *m_dataSet;
    int m_column;
};

class ClientDataSet final : public QObject
{
    Q_OBJECT
public:
    enum Column { FLA_ID, FLA_NAME, FLA_POINTS, FLA_TUMB, FLA_SWF };
    enum class State { Inactive, Browse, Edit, Insert };

    static constexpr int kNameBytes = 100;

    explicit ClientDataSet(SqlConnection &connection, QObject *parent = nullptr);
    ~ClientDataSet() override;

    // A name as the SQL literal of the bytes the column holds: Windows-1252
    // when every character has a byte there, else UTF-8, cut to the column.
    static QString nameLiteral(const QString &name);

    // The select that feeds the cache, in its order.
    static QString selectText();

    // Fetches the rows; the first becomes current. From a server only the
    // first batch is fetched before this returns, so that the first cards show
    // after one round trip for the rows; the others follow in the background
    // (rowsAppended) while the first cards are on show. Every call below that
    // needs all rows waits for them first.
    void Open();
    void Close(); // drops every row
    // Waits, with the event loop running, until every row of the last opening
    // or reading is in; harmless when they are. Throws DataError when the rest
    // could not be read (the rows already in stay).
    void waitForRows();
    // Rows of a server still on their way, or statements still being prepared
    // ahead.
    bool busyInBackground() const;
    // Statements (besides the movie's select) that are prepared on the
    // attachment once the rows of a server are in, off the path of any
    // command, so that their first use costs no round trip to prepare.
    void setPreparedAhead(const QList<QByteArray> &texts) { m_preparedAhead = texts; }
    bool Active() const { return m_state != State::Inactive; }
    bool IsEmpty() const { return m_rows.isEmpty(); }
    State state() const { return m_state; }

    int RecordCount() const { return int(m_rows.size()); }
    int currentIndex() const { return m_current; }
    // Moves the current row; -1 only when empty. Throws while editing.
    void setCurrentIndex(int index);
    bool Locate(const QString &column, const QString &value);

    Field FieldByName(const QString &name);
    static int columnIndex(const QString &name); // -1 when unknown

    // Values of any row, for the card view.
    qint32 idAt(int row) const;
    QString nameAt(int row) const;
    int pointsAt(int row) const;
    bool thumbnailIsNullAt(int row) const;
    // Read from the file (or the pending value); throws DataError.
    QByteArray thumbnailAt(int row) const;

    // Puts a game that another attachment has just written to the file into
    // the cache, at the current position, and makes it current: nothing is
    // pending for it.
    void InsertStored(qint32 id, const QString &name, int points);

    // The attachment the rows come from (for readers on other threads, which
    // attach the same file with the same login).
    SqlConnection &connection() const { return m_connection; }

    void Edit();
    void Insert();
    void Post();
    void Cancel();
    // Deletes the current row; while inserting, it only cancels the insert.
    void Delete();
    // Writes every pending insert, change and deletion in one transaction.
    // With maxErrors 0 the call is all or nothing: when the file refuses any of
    // them nothing is written, nothing stays pending, and the cache is read
    // anew so that it shows what the file holds, still on the current game
    // when the file has it. Returns the number of refused rows.
    int ApplyUpdates(int maxErrors);
    // Why the last ApplyUpdates wrote nothing; empty after one that wrote all.
    QString lastRefusal() const { return m_lastRefusal; }
    bool lastRefusalIsRowGone() const { return m_lastRefusalRowGone; }
    bool hasPendingChanges() const;
    // Reads every row anew. The same game (FLA_ID) stays current when it is
    // still in the file, otherwise the row at the same position.
    void Refresh();

    // The bytes of a BLOB column of the current row. Throws DataError when they
    // cannot be read.
    QByteArray ReadBlob(const QString &column);
    bool blobIsNull(const QString &column);
    // Sets a BLOB column of the row being inserted or edited.
    void WriteBlob(const QString &column, const QByteArray &bytes);

signals:
    void rowsReset();           // opened, refreshed or closed
    void currentChanged(int row);
    void rowChanged(int row);   // a field of this row changed
    void rowInserted(int row);
    void rowRemoved(int row);
    void rowsAppended(int first, int last); // the rest of an opening arrived
    // The rest of an opening could not be read (not a silent server: that is
    // told through ServerCall's notifier). The rows already in stay on show.
    void rowsFailed(const QString &message);

private:
    friend class Field;

    using Row = ClientDataSetRow;

    const Row &currentRow() const;
    Row &currentRowForWrite();
    void requireActive() const;
    void requireBrowse() const;
    struct Tail;
    QList<Row> fetchRows() const;
    // On the thread of the server call; at most limit rows (all when negative),
    // leaving the cursor open when more are waiting (*more set).
    QList<Row> fetchRowsHere(int limit, bool *more) const;
    // rowsStatement: the select of rows, its cursor open when more rows wait.
    void startTail(bool more, unsigned int rowsStatement);
    void stopTail();
    void takeTail(const std::shared_ptr<Tail> &tail);
    void reapTails(bool all);
    QByteArray readStoredBlob(const char *column, qint32 id) const;
    void writeChanges(); // throws; inside a transaction
    void replaceRows(QList<Row> rows);
    QVariant fieldValue(int column) const;
    void setFieldValue(int column, const QVariant &value);

    SqlConnection &m_connection;
    QList<Row> m_rows;
    QList<qint32> m_deletedIds;
    int m_current = -1;
    State m_state = State::Inactive;
    std::optional<Row> m_editBackup;
    QString m_lastRefusal;
    bool m_lastRefusalRowGone = false;
    std::shared_ptr<Tail> m_tail; // the rows still on their way, if any
    std::vector<std::pair<std::shared_ptr<Tail>, std::thread>> m_tailThreads;
    QList<QByteArray> m_preparedAhead;
};
