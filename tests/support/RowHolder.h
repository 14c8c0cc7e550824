#pragma once

#include "CatalogueLink.h"
#include "DataError.h"
#include "SqlConnection.h"
#include "SqlExec.h"

#include <QElapsedTimer>
#include <QSqlQuery>
#include <QThread>
#include <QUuid>

#include <future>
#include <thread>

// Another program on the shared catalogue: on a thread and an attachment of
// its own it runs one change and keeps its transaction open until a statement
// of some other attachment is seen waiting in the engine (its text containing
// `waiterText`, in the monitoring tables), then commits. So the statement under
// test has certainly met the held row, however slow the machine.
class RowHolder final
{
public:
    RowHolder(const CatalogueLink &link, const QString &password, const QString &change, const QString &waiterText,
              int maxHoldMs = 20000)
        : m_maxHoldMs(maxHoldMs)
    {
        std::promise<QString> held;
        m_held = held.get_future();
        m_thread = std::thread([this, link, password, change, waiterText, held = std::move(held)]() mutable {
            run(link, password, change, waiterText, held);
        });
    }
    ~RowHolder() { join(); }

    // Empty once the change is made and held; otherwise why not.
    QString waitHeld() { return m_held.get(); }
    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    // After join: whether the other statement was seen waiting for the row.
    bool sawWaiter() const { return m_sawWaiter; }
    QString problem() const { return m_problem; }

private:
    static void attach(SqlConnection &connection, const CatalogueLink &link, const QString &password)
    {
        connection.setServer(link.host, link.port);
        connection.setParam(QStringLiteral("Database"), link.path);
        connection.setParam(QStringLiteral("User_Name"), link.user);
        connection.setParam(QStringLiteral("Password"), password);
        connection.Open();
    }

    void run(const CatalogueLink &link, const QString &password, const QString &change, const QString &waiterText,
             std::promise<QString> &held)
    {
        bool told = false;
        try {
            SqlConnection holder(QStringLiteral("holder-") + QUuid::createUuid().toString());
            SqlConnection watcher(QStringLiteral("watcher-") + QUuid::createUuid().toString());
            attach(holder, link, password);
            attach(watcher, link, password);
            QSqlDatabase db = holder.database();
            qint64 holderId = 0;
            {
                QSqlQuery me(db);
                execBound(me, QStringLiteral("SELECT CURRENT_CONNECTION FROM RDB$DATABASE"), {});
                me.next();
                holderId = me.value(0).toLongLong();
            }
            if (!db.transaction())
                throw DataError(QStringLiteral("no transaction"));
            {
                QSqlQuery hold(db);
                execBound(hold, change, {});
            }
            held.set_value(QString());
            told = true;
            QElapsedTimer clock;
            clock.start();
            while (!m_sawWaiter && clock.elapsed() < m_maxHoldMs) {
                // Each look is a transaction of its own: a fresh picture of the engine.
                QSqlQuery look(watcher.database());
                execBound(look,
                          QStringLiteral("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 "
                                         "AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$ATTACHMENT_ID <> ? "
                                         "AND MON$SQL_TEXT CONTAINING ?"),
                          {holderId, waiterText});
                m_sawWaiter = look.next() && look.value(0).toInt() > 0;
                if (!m_sawWaiter)
                    QThread::msleep(20);
            }
            if (!db.commit())
                throw DataError(QStringLiteral("commit failed"));
            watcher.Close();
            holder.Close();
        } catch (const DataError &e) {
            m_problem = e.message();
            if (!told)
                held.set_value(e.message());
        }
    }

    std::future<QString> m_held;
    std::thread m_thread;
    int m_maxHoldMs;
    bool m_sawWaiter = false;
    QString m_problem;
};
