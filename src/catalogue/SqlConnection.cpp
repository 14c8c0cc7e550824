/*
 * Keeps the parameters of one named Qt connection on the QIBASE driver, and attaches and detaches
 * it through ServerCall::run, so an attachment to a server is bounded by the call deadline. After
 * Open it also holds the client library's attachment handle and a ReadSession on it. A
 * thread-local Binding, installed by BoundHere, lets the thread of a server call use a connection
 * that Qt registered on another thread. binding(), Connected() and database() all look at that
 * Binding before Qt's registry.
 */
#include "SqlConnection.h"

#include "DataError.h"
#include "EngineRelease.h"
#include "FbStatus.h"
#include "ReadSession.h"
#include "ServerCall.h"
#include "FileTools.h"

#include <QFile>
#include <QSqlDriver>
#include <QVariant>
#include <QSqlError>
#include <QMutexLocker>
#include <QThread>

#include <utility>

namespace {

// Binding in effect on this thread, or null. BoundHere saves the previous one and restores it, so
// nested scopes unwind in reverse order.
thread_local const SqlConnection::Binding *t_bound = nullptr;

} // namespace

SqlConnection::BoundHere::BoundHere(const Binding &binding)
    : m_previous(t_bound)
{
    t_bound = &binding;
}

SqlConnection::BoundHere::~BoundHere()
{
    t_bound = m_previous;
}

SqlConnection::Binding SqlConnection::binding() const
{
    // Inside a bound scope the bound Binding is passed on, so a call started within another call
    // carries the same attachment.
    if (t_bound && t_bound->name == m_name)
        return *t_bound;
    Binding b;
    b.name = m_name;
    if (QSqlDatabase::contains(m_name))
        b.database = QSqlDatabase::database(m_name, false);
    b.attachment = m_attachment;
    return b;
}

SqlConnection::SqlConnection(const QString &connectionName)
    : m_name(connectionName)
{
    // Open reads only Database, User_Name, Password, RoleName and ServerCharSet. The other entries
    // are only stored, and copySettingsFrom copies them.
    m_params = {
        {QStringLiteral("DriverName"), QStringLiteral("FireBirdEmbeded")},
        {QStringLiteral("RoleName"), QStringLiteral("RoleName")},
        {QStringLiteral("SQLDialect"), QStringLiteral("3")},
        {QStringLiteral("Interbase TransIsolation"), QStringLiteral("ReadCommited")},
        {QStringLiteral("WaitOnLocks"), QStringLiteral("True")},
        {QStringLiteral("CommitRetain"), QStringLiteral("False")},
        {QStringLiteral("BlobSize"), QStringLiteral("-1")},
        {QStringLiteral("ServerCharSet"), QString()},
        {QStringLiteral("LocaleCode"), QStringLiteral("0000")},
        {QStringLiteral("ErrorResourceFile"), QString()},
    };
}

SqlConnection::~SqlConnection()
{
    Close();
    // Drops the name from Qt's registry after detaching, so the same name can be added again.
    if (QSqlDatabase::contains(m_name))
        QSqlDatabase::removeDatabase(m_name);
}

void SqlConnection::setParam(const QString &name, const QString &value)
{
    m_params.insert(name, value);
}

QString SqlConnection::param(const QString &name) const
{
    return m_params.value(name);
}

void SqlConnection::setServer(const QString &host, int port)
{
    m_host = host;
    // A port of 0 or below is stored as -1, and clientAddress then leaves it out. For example,
    // setServer("h", 0) gives "h:path" and setServer("h", 3051) gives "h/3051:path".
    m_port = port > 0 ? port : -1;
}

QString SqlConnection::clientAddress() const
{
    const QString database = param(QStringLiteral("Database"));
    if (m_host.isEmpty())
        return database;
    return m_host + (m_port > 0 ? QStringLiteral("/%1").arg(m_port) : QString()) + QLatin1Char(':') + database;
}

void SqlConnection::copySettingsFrom(const SqlConnection &other)
{
    m_params = other.m_params;
    m_host = other.m_host;
    m_port = other.m_port;
}

void SqlConnection::Open()
{
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QIBASE")))
        throw DataError(QStringLiteral("The Firebird driver (QIBASE) is not installed."));
    QSqlDatabase db = QSqlDatabase::contains(m_name)
                          ? QSqlDatabase::database(m_name, false)
                          : QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), m_name);
    // A second Open detaches first, so the new settings take effect.
    if (db.isOpen())
        db.close();
    // No host name: the client library attaches the file with its embedded
    // engine. With one, the driver asks for "host/port:path" from the server.
    db.setHostName(m_host);
    db.setPort(m_host.isEmpty() ? -1 : m_port);
    db.setDatabaseName(param(QStringLiteral("Database")));
    db.setUserName(param(QStringLiteral("User_Name")));
    db.setPassword(param(QStringLiteral("Password")));
    QStringList options;
    const QString role = param(QStringLiteral("RoleName"));
    if (!role.isEmpty())
        options << QStringLiteral("ISC_DPB_SQL_ROLE_NAME=") + role;
    const QString charset = param(QStringLiteral("ServerCharSet"));
    if (!charset.isEmpty())
        options << QStringLiteral("ISC_DPB_LC_CTYPE=") + charset;
    db.setConnectOptions(options.join(QLatin1Char(';')));
    // Cleared before attaching, so a failed attach leaves the handle at 0.
    m_attachment = 0;
    // On a server the attachment is made where the window does not wait for it.
    const bool local = m_host.isEmpty();
    // db is captured by reference: run returns only after work has finished, and whatever work
    // throws is rethrown here.
    ServerCall::run(*this, [&db, local] {
        const QByteArray path = QFile::encodeName(db.databaseName());
        QString why;
        // The second lambda tells EngineRelease, from the words of the last failure, whether the
        // file is held by another engine instance. Only an embedded attachment counts this way.
        const bool attached = EngineRelease::attachWhenReleased(
            path,
            [&] {
                if (db.open())
                    return true;
                why = db.lastError().text();
                db.close();
                return false;
            },
            // The driver passes on the engine's words, not its error code.
            [&] { return local && why.contains(QLatin1String("already opened with engine instance")); });
        // The message names who holds the file, but only for the embedded case that was matched
        // above.
        if (!attached && local && why.contains(QLatin1String("already opened with engine instance")))
            why += EngineRelease::holdersText(path);
        if (!attached)
            throw DataError(why.isEmpty() ? QStringLiteral("Could not attach the database.") : why);
        if (local)
            FileTools::keepFromChildProcesses(path);
    });
    bool ok = false;
    // The driver gives the handle as a QVariant. If it does not convert, the handle stays 0 and no
    // ReadSession is made, so reads() returns null.
    const unsigned int handle = db.driver()->handle().toUInt(&ok);
    m_attachment = ok ? handle : 0;
    m_reads = m_attachment ? std::make_shared<ReadSession>(m_attachment) : nullptr;
}

void SqlConnection::Close()
{
    if (!QSqlDatabase::contains(m_name))
        return;
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    if (!db.isOpen())
        return;
    // The prepared statements and the reading transaction end first: the
    // engine does not detach an attachment that still has a transaction.
    const std::shared_ptr<ReadSession> reads = std::exchange(m_reads, nullptr);
    // Detaching is one more message to the server; a silent one is not waited for.
    try {
        ServerCall::run(*this, [&db, reads] {
            if (reads) {
                // Waits until a reader on another thread, such as the thumbnail worker, has left
                // the session before ending it.
                QMutexLocker lock(&reads->lock());
                reads->end();
            }
            db.close();
        });
    } catch (const DataError &) {
        // After a cut-off or failed detach the driver's side is closed here anyway, so Connected()
        // answers false.
        db.close();
    }
    m_attachment = 0;
}

bool SqlConnection::Connected() const
{
    // On a bound thread the answer comes from the bound database, because Qt hands a connection
    // only to the thread that made it.
    if (t_bound && t_bound->name == m_name)
        return t_bound->database.isOpen();
    return QSqlDatabase::contains(m_name) && QSqlDatabase::database(m_name, false).isOpen();
}

QSqlDatabase SqlConnection::database() const
{
    if (!Connected())
        throw DataError(QStringLiteral("Database is not connected."));
    if (t_bound && t_bound->name == m_name)
        return t_bound->database;
    return QSqlDatabase::database(m_name, false);
}
