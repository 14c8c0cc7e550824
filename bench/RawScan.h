#pragma once

#include "ClientDataSet.h"
#include "RowBuffer.h"
#include "SqlConnection.h"

#include <QSqlDriver>
#include <QVariant>

#include <ibase.h>

// The reference for the opening of a catalogue: what ClientDataSet::Open does
// to fetch the rows (the same statement, ClientDataSet::selectText(), through
// the client library on the driver's attachment into the same buffers,
// RowBuffer), without keeping the rows. Returns the sum of ids, name lengths
// and counters, so that nothing can be left out; -1 when the scan failed.
inline qint64 rawScan(SqlConnection &connection)
{
    const QVariant handle = connection.database().driver()->handle();
    bool ok = false;
    isc_db_handle attachment = handle.toUInt(&ok);
    if (!ok || attachment == 0)
        return -1;
    ISC_STATUS_ARRAY status{};
    isc_tr_handle tr = 0;
    isc_stmt_handle stmt = 0;
    static const char tpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed, isc_tpb_rec_version,
                               isc_tpb_wait};
    qint64 sum = -1;
    const QByteArray text = ClientDataSet::selectText().toUtf8();
    RowBuffer buffer;
    if (!isc_start_transaction(status, &tr, 1, &attachment, short(sizeof tpb), tpb)
        && !isc_dsql_allocate_statement(status, &attachment, &stmt)
        && !isc_dsql_prepare(status, &tr, &stmt, 0, text.constData(), SQL_DIALECT_V6, nullptr)
        && !isc_dsql_describe(status, &stmt, SQL_DIALECT_V6, buffer.out.get())) {
        buffer.bind();
        if (!isc_dsql_execute(status, &tr, &stmt, SQL_DIALECT_V6, nullptr)) {
            qint64 total = 0;
            ISC_STATUS fetched = 0;
            while ((fetched = isc_dsql_fetch(status, &stmt, SQL_DIALECT_V6, buffer.out.get())) == 0)
                total += buffer.id + (buffer.nameNull < 0 ? 0 : buffer.name.length)
                    + (buffer.pointsNull < 0 ? 0 : buffer.points) + buffer.thumbNull;
            if (fetched == 100)
                sum = total;
        }
    }
    ISC_STATUS_ARRAY ignored{};
    if (stmt)
        isc_dsql_free_statement(ignored, &stmt, DSQL_drop);
    if (tr)
        isc_rollback_transaction(ignored, &tr);
    return sum;
}
