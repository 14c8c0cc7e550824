/*
 * Creates a catalogue file in two steps: first the bare database, through the client library's
 * CREATE DATABASE, then a separate Qt SQL connection that adds the FLASH table, its descending
 * points index and the thumbnail procedure. create wraps both steps and removes the file if either
 * throws, so a failed creation leaves nothing behind.
 */
#include "CatalogueFile.h"

#include "DataError.h"
#include "FbStatus.h"
#include "SqlConnection.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <ibase.h>

namespace {

// Doubles each single quote so the text can stand inside a SQL string literal; O'Neil becomes
// 'O''Neil'.
QString sqlLiteral(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

void createEmptyDatabase(const QString &path, const QString &user, const QString &password)
{
    const QByteArray statement =
        QStringLiteral("CREATE DATABASE %1 USER %2 PASSWORD %3 PAGE_SIZE 16384")
            .arg(sqlLiteral(path), sqlLiteral(user), sqlLiteral(password))
            .toUtf8();
    ISC_STATUS_ARRAY status{};
    isc_db_handle db = 0;
    isc_tr_handle tr = 0;
    // With both handles zero, CREATE DATABASE attaches the new file through db, which must then be
    // detached before the schema step opens it again.
    if (isc_dsql_execute_immediate(status, &db, &tr, 0, statement.constData(), SQL_DIALECT_V6,
                                   nullptr)) {
        throw DataError(fbStatusText(status));
    }
    isc_detach_database(status, &db);
}

void createSchema(const QString &path, const QString &user, const QString &password)
{
    // A unique connection name, so this temporary connection cannot collide with any other open
    // connection.
    SqlConnection connection(QStringLiteral("catalogue-create-") + QUuid::createUuid().toString());
    connection.setParam(QStringLiteral("Database"), path);
    connection.setParam(QStringLiteral("User_Name"), user);
    connection.setParam(QStringLiteral("Password"), password);
    connection.setParam(QStringLiteral("RoleName"), QString());
    connection.Open();
    const QStringList statements = {
        QStringLiteral("CREATE TABLE FLASH ("
                       " FLA_ID INTEGER NOT NULL PRIMARY KEY,"
                       " FLA_NAME VARCHAR(100),"
                       " FLA_POINTS INTEGER,"
                       " FLA_TUMB BLOB SUB_TYPE 0,"
                       " FLA_SWF BLOB SUB_TYPE 0)"),
        QStringLiteral("CREATE DESCENDING INDEX FLASH_POINTS ON FLASH (FLA_POINTS)"),
        QStringLiteral("CREATE PROCEDURE FLASH_UTUMB (FLA_ID INTEGER, FLA_TUMB BLOB SUB_TYPE 0) AS "
                       "BEGIN UPDATE FLASH SET FLA_TUMB = :FLA_TUMB WHERE FLA_ID = :FLA_ID; END"),
    };
    {
        // Scoped so that the query is destroyed before the connection closes.
        QSqlQuery query(connection.database());
        for (const QString &statement : statements) {
            if (!query.exec(statement))
                throw DataError(query.lastError().text());
        }
    }
    connection.Close();
}

} // namespace

namespace CatalogueFile {

void create(const QString &path, const QString &user, const QString &password)
{
    if (QFileInfo::exists(path))
        throw DataError(QStringLiteral("%1 already exists").arg(path));
    try {
        createEmptyDatabase(QFileInfo(path).absoluteFilePath(), user, password);
        createSchema(QFileInfo(path).absoluteFilePath(), user, password);
    } catch (...) {
        // Runs on an exception from either step, then rethrows it unchanged.
        QFile::remove(path);
        throw;
    }
}

} // namespace CatalogueFile
