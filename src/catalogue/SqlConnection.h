#pragma once

#include <QMap>
#include <QSqlDatabase>
#include <QString>

#include <memory>

class ReadSession;

// The attachment to one catalogue file. Without a server the Firebird engine
// runs inside this process (embedded): "Database" is a plain file path, and
// while attached the engine holds the file open with an exclusive lock, so
// another process cannot attach it. With a server (setServer), "Database" is
// the path on the server's machine and the client library reaches the server
// over TCP; several programs then share the file.
class SqlConnection final
{
public:
    explicit SqlConnection(const QString &connectionName);
    ~SqlConnection();
    SqlConnection(const SqlConnection &) = delete;
    SqlConnection &operator=(const SqlConnection &) = delete;

    // Named parameters: "Database", "User_Name", "Password", "RoleName",
    // "SQLDialect", "ServerCharSet" ... The login is the caller's to set.
    void setParam(const QString &name, const QString &value);
    QString param(const QString &name) const;

    // The server that holds the catalogue; an empty host attaches the file
    // embedded. A port below 1 is the server's usual one.
    void setServer(const QString &host, int port);
    QString host() const { return m_host; }
    int port() const { return m_port; }
    // The catalogue as the client library names it: the path, or
    // "host[/port]:path" on a server.
    QString clientAddress() const;
    // The same server, catalogue and login as other, for an attachment of
    // one's own (another thread's, say). Not attached by this.
    void copySettingsFrom(const SqlConnection &other);

    // Attaches the file named by "Database". Throws DataError on any failure:
    // driver or engine missing, file not a database or damaged, no access.
    void Open();
    // Ends the attachment and releases the file; harmless when not attached.
    void Close();
    bool Connected() const;

    // The attachment, for statements. On the thread of a server call (see
    // ServerCall) it is the attachment that the call was made for.
    QSqlDatabase database() const;
    QString connectionName() const { return m_name; }

    // What a server call carries to its thread: the driver's attachment and
    // the client library's handle to cancel it (0 while not attached).
    struct Binding
    {
        QString name;
        QSqlDatabase database;
        unsigned int attachment = 0;
    };
    Binding binding() const;
    // The client library's handle of the attachment; 0 while not attached.
    unsigned int attachmentHandle() const { return m_attachment; }
    // The reads of the attachment (see ReadSession); null while not attached.
    // Shared, so that a reader on another thread keeps it while it reads.
    std::shared_ptr<ReadSession> reads() const { return m_reads; }

    // While alive, database() and Connected() of the connection named by
    // binding answer with it on this thread (Qt hands a connection only to the
    // thread that made it; the client library itself serves any thread).
    class BoundHere final
    {
    public:
        explicit BoundHere(const Binding &binding);
        ~BoundHere();
        BoundHere(const BoundHere &) = delete;
        BoundHere &operator=(const BoundHere &) = delete;

    private:
        const Binding *m_previous;
    };

private:
    QString m_name;
    QMap<QString, QString> m_params;
    QString m_host;
    int m_port = -1;
    unsigned int m_attachment = 0;
    std::shared_ptr<ReadSession> m_reads;
};
