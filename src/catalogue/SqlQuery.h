#pragma once

#include <QList>
#include <QSqlRecord>
#include <QString>
#include <QVariant>

class SqlConnection;

// An ad-hoc statement on the catalogue connection. Values travel as bound
// parameters ("?" in the text, given in order), never spliced into the text.
// Each statement is committed as soon as it has run.
class SqlQuery final
{
public:
    explicit SqlQuery(SqlConnection &connection);

    void Close();
    void SetSQL(const QString &text);
    QString SQL() const { return m_text; }
    // Parameters for the next ExecSQL or Open, in the order of the "?" marks.
    void SetParams(const QList<QVariant> &values);

    // Runs a statement that returns no rows. Throws DataError.
    void ExecSQL();
    // Runs a select and keeps its first row. Throws DataError.
    void Open();
    bool Active() const { return m_active; }
    bool IsEmpty() const { return !m_hasRow; }
    // Field of the current row; a null value reads as 0. Throws DataError.
    int FieldAsInteger(const QString &name) const;
    QVariant FieldValue(const QString &name) const;

private:
    SqlConnection &m_connection;
    QString m_text;
    QList<QVariant> m_params;
    QSqlRecord m_row;
    bool m_active = false;
    bool m_hasRow = false;
};

// The call of a stored procedure with input parameters, declared in order.
class StoredProc final
{
public:
    StoredProc(SqlConnection &connection, const QString &procedure, const QStringList &paramNames);

    void SetParam(const QString &name, const QVariant &value);
    // The statement ExecProc runs (to prepare it ahead).
    QString statementText() const;
    // Runs EXECUTE PROCEDURE with the parameters set; committed at once. Throws DataError.
    void ExecProc();

private:
    SqlConnection &m_connection;
    QString m_procedure;
    QStringList m_names;
    QList<QVariant> m_values;
};
