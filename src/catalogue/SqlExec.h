#pragma once

#include "DataError.h"

#include <QList>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

// Prepares text, binds params to its "?" marks in order and runs it.
// Throws DataError with the engine's words on failure.
inline void execBound(QSqlQuery &query, const QString &text, const QList<QVariant> &params)
{
    if (!query.prepare(text))
        throw DataError(query.lastError().text());
    for (int i = 0; i < params.size(); ++i)
        query.bindValue(i, params.at(i));
    if (!query.exec())
        throw DataError(query.lastError().text());
}
