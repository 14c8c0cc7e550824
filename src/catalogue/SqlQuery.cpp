#include "SqlQuery.h"

#include "DataError.h"
#include "ReadSession.h"
#include "SqlConnection.h"
#include "ServerCall.h"
#include "SqlExec.h"
#include "UpdateConflicts.h"

#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>

#include <vector>

namespace {

void runStatement(SqlConnection &connection, const QString &text, const QList<QVariant> &params,
                  QSqlRecord *firstRow, bool *hasRow)
{
    ServerCall::run(connection, [&] {
        QSqlQuery query(connection.database());
        query.setForwardOnly(true);
        execBound(query, text, params);
        if (firstRow) {
            *hasRow = query.next();
            *firstRow = *hasRow ? query.record() : QSqlRecord();
        }
    });
}

// A statement of whole numbers and bytes and no rows (the play counter, F2's
// procedure) runs on a statement prepared once per attachment, in a
// transaction of its own, committed: over a slow link it costs the round trips
// of starting the transaction, running and committing, and none to prepare and
// drop it every time. False when the parameters do not fit it.
bool runPrepared(SqlConnection &connection, const QString &text, const QList<QVariant> &params)
{
    constexpr int kMaxParams = 8;
    const std::shared_ptr<ReadSession> reads = connection.reads();
    if (!reads || params.size() > kMaxParams)
        return false;
    for (const QVariant &value : params) {
        if (value.isNull())
            return false;
        if (value.typeId() == QMetaType::QByteArray && value.toByteArray().size() <= kInlineBlobBytes)
            continue;
        if (value.typeId() != QMetaType::Int)
            return false;
    }
    ServerCall::run(connection, [&] {
        QMutexLocker lock(&reads->lock());
        const QByteArray statementText = text.toUtf8();
        isc_stmt_handle *stmt = reads->statement(statementText, statementText, nullptr);
        ISC_LONG values[kMaxParams] = {};
        short nulls[kMaxParams] = {};
        std::vector<QByteArray> texts(params.size());
        Sqlda in(int(params.size()));
        for (int i = 0; i < params.size(); ++i) {
            if (params.at(i).typeId() == QMetaType::Int) {
                values[i] = params.at(i).toInt();
                in.bindInteger(i, &values[i], &nulls[i]);
                continue;
            }
            // A VARCHAR of raw bytes (character set OCTETS): a length, then the bytes.
            const QByteArray bytes = params.at(i).toByteArray();
            const short length = short(bytes.size());
            texts[i] = QByteArray(reinterpret_cast<const char *>(&length), sizeof length) + bytes;
            in.bind(i, SQL_VARYING, length, texts[i].data(), &nulls[i]);
            in.get()->sqlvar[i].sqlsubtype = 1; // OCTETS
        }
        static const char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version,
                                   isc_tpb_wait};
        ISC_STATUS_ARRAY status{};
        isc_tr_handle tr = 0;
        if (isc_start_transaction(status, &tr, 1, reads->attachment(), short(sizeof tpb), tpb))
            throwStatus(status, QStringLiteral("Could not start a transaction"));
        if (isc_dsql_execute(status, &tr, stmt, SQL_DIALECT_V6, params.isEmpty() ? nullptr : in.get())) {
            ISC_STATUS_ARRAY ignored{};
            isc_rollback_transaction(ignored, &tr);
            throwStatus(status, QStringLiteral("Could not run the statement"));
        }
        if (isc_commit_transaction(status, &tr)) {
            ISC_STATUS_ARRAY ignored{};
            isc_rollback_transaction(ignored, &tr);
            throwStatus(status, QStringLiteral("Could not commit the statement"));
        }
    });
    return true;
}

} // namespace

SqlQuery::SqlQuery(SqlConnection &connection)
    : m_connection(connection)
{
}

void SqlQuery::Close()
{
    m_active = false;
    m_hasRow = false;
    m_row = QSqlRecord();
}

void SqlQuery::SetSQL(const QString &text)
{
    Close();
    m_text = text;
    m_params.clear();
}

void SqlQuery::SetParams(const QList<QVariant> &values)
{
    m_params = values;
}

void SqlQuery::ExecSQL()
{
    // On a shared catalogue two programs may raise one counter at the same
    // moment; the engine then refuses the later of the two short transactions
    // instead of queueing it. Its statement ran alone and was rolled back, so
    // running it again is safe, and every play still counts.
    UpdateConflicts::retry([&] {
        if (!runPrepared(m_connection, m_text, m_params))
            runStatement(m_connection, m_text, m_params, nullptr, nullptr);
    });
}

void SqlQuery::Open()
{
    Close();
    runStatement(m_connection, m_text, m_params, &m_row, &m_hasRow);
    m_active = true;
}

QVariant SqlQuery::FieldValue(const QString &name) const
{
    if (!m_active)
        throw DataError(QStringLiteral("Query is not open."));
    const int index = m_row.indexOf(name);
    if (!m_hasRow)
        return QVariant();
    if (index < 0)
        throw DataError(QStringLiteral("Field '%1' not found").arg(name));
    return m_row.value(index);
}

int SqlQuery::FieldAsInteger(const QString &name) const
{
    const QVariant value = FieldValue(name);
    return value.isNull() ? 0 : value.toInt();
}

StoredProc::StoredProc(SqlConnection &connection, const QString &procedure,
                       const QStringList &paramNames)
    : m_connection(connection), m_procedure(procedure), m_names(paramNames)
{
    m_values.resize(m_names.size());
}

void StoredProc::SetParam(const QString &name, const QVariant &value)
{
    const int index = m_names.indexOf(name);
    if (index < 0)
        throw DataError(QStringLiteral("Parameter '%1' not found").arg(name));
    m_values[index] = value;
}

void StoredProc::ExecProc()
{
    const QString text = statementText();
    // Another program's change to the same game makes the procedure's update
    // fail after that change commits; the call is run again like a statement.
    UpdateConflicts::retry([&] {
        if (!runPrepared(m_connection, text, m_values))
            runStatement(m_connection, text, m_values, nullptr, nullptr);
    });
}

QString StoredProc::statementText() const
{
    QStringList marks;
    for (int i = 0; i < m_names.size(); ++i)
        marks << QStringLiteral("?");
    return QStringLiteral("EXECUTE PROCEDURE %1(%2)").arg(m_procedure, marks.join(QLatin1Char(',')));
}
