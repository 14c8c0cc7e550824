#pragma once

#include <QMap>
#include <QSqlDatabase>
#include <QString>

// The attachment to one catalogue file. The Firebird engine runs inside this
// process (embedded): "Database" is a plain file path and no server is involved.
// While attached, the engine holds the file open with an exclusive lock, so
// another process cannot attach it.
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

    // Attaches the file named by "Database". Throws DataError on any failure:
    // driver or engine missing, file not a database or damaged, no access.
    void Open();
    // Ends the attachment and releases the file; harmless when not attached.
    void Close();
    bool Connected() const;

    QSqlDatabase database() const;
    QString connectionName() const { return m_name; }

private:
    QString m_name;
    QMap<QString, QString> m_params;
};
