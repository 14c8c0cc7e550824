#pragma once

#include "CatalogueFile.h"
#include "DataError.h"
#include "SqlConnection.h"
#include "SqlExec.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <QVariant>
#include <QtTest>

// Builds small real catalogue files for tests: rows go in through plain SQL on
// a short-lived connection of their own, which is closed again so that the
// program under test can attach the file.
namespace CatalogueFixture {

inline const QString kUser = QStringLiteral("SYSDBA");
inline const QString kPassword = QStringLiteral("quartzite");

struct Game
{
    int id;
    QByteArray name;         // raw bytes, as a file may hold them
    QVariant points;         // null QVariant for a null counter
    QByteArray thumbnail;    // empty = null
    QByteArray swf;          // stored as is
    bool swfNull = false;
};

class Session
{
public:
    explicit Session(const QString &path)
        : m_connection(QStringLiteral("fixture-") + QUuid::createUuid().toString())
    {
        m_connection.setParam(QStringLiteral("Database"), path);
        m_connection.setParam(QStringLiteral("User_Name"), kUser);
        m_connection.setParam(QStringLiteral("Password"), kPassword);
        m_connection.Open();
    }
    ~Session() { m_connection.Close(); }

    void exec(const QString &text, const QList<QVariant> &params = {})
    {
        QSqlQuery query(m_connection.database());
        execBound(query, text, params);
    }
    QVariant value(const QString &text, const QList<QVariant> &params = {})
    {
        QSqlQuery query(m_connection.database());
        execBound(query, text, params);
        return query.next() ? query.value(0) : QVariant();
    }

private:
    SqlConnection m_connection;
};

inline void addGames(const QString &path, const QList<Game> &games)
{
    Session session(path);
    for (const Game &g : games) {
        // The name goes in as raw bytes so that non-UTF-8 names can be made.
        // A hex literal carries the name's bytes past the driver's text encoding.
        session.exec(QStringLiteral("INSERT INTO FLASH (FLA_ID, FLA_NAME, FLA_POINTS, FLA_TUMB, FLA_SWF) "
                                    "VALUES (?, x'%1', ?, ?, ?)")
                         .arg(QString::fromLatin1(g.name.toHex())),
                     {g.id, g.points,
                      g.thumbnail.isEmpty() ? QVariant(QMetaType(QMetaType::QByteArray)) : QVariant(g.thumbnail),
                      g.swfNull ? QVariant(QMetaType(QMetaType::QByteArray)) : QVariant(g.swf)});
    }
}

// An empty catalogue made by the program's own code, once per test program.
// Making one through the engine (a new database, its table, index and
// procedure) costs about a fifth of a second of processor time, and the tests
// make hundreds; a copy of this file is the same catalogue in a few
// milliseconds. The file is only read here, never attached again.
inline QString emptyCatalogue()
{
    static QTemporaryDir dir; // removed as the test program ends
    static const QString path = [] {
        const QString file = dir.filePath(QStringLiteral("Empty.GAME"));
        CatalogueFile::create(file, kUser, kPassword);
        return file;
    }();
    return path;
}

inline QString create(const QString &path, const QList<Game> &games = {})
{
    // Refuses a path that exists, as making it through the engine does.
    QFile empty(emptyCatalogue());
    if (!empty.copy(path))
        throw DataError(QStringLiteral("cannot make %1: %2").arg(path, empty.errorString()));
    if (!games.isEmpty())
        addGames(path, games);
    return path;
}

} // namespace CatalogueFixture
