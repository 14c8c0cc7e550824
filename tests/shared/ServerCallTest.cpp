#include "TestEnvironment.h"
#include "CatalogTool.h"
#include "CatalogueFixture.h"
#include "ClientDataSet.h"
#include "DataError.h"
#include "FileTools.h"
#include "FirebirdTestServer.h"
#include "RowHolder.h"
#include "SilentServerSetup.h"
#include "ServerCall.h"
#include "SqlQuery.h"
#include "StallMeter.h"
#include "TcpProxy.h"
#include "ThumbnailLoader.h"

#include <QSignalSpy>
#include <QtTest>

using namespace CatalogueFixture;

using namespace SilentServerSetup;

// The one place where statements reach a server: bounded in time, cancelled,
// cut off when the server goes silent, and never holding up the event loop of
// the thread that calls. A real server behind a proxy of the tests' own.
class ServerCallTest : public QObject
{
    Q_OBJECT

    FirebirdTestServer m_server;
    std::unique_ptr<TcpProxy> m_proxy;
    QString m_catalogue;

    void attach(SqlConnection &connection)
    {
        connection.setServer(FirebirdTestServer::kHost, m_proxy->port());
        connection.setParam(QStringLiteral("Database"), m_catalogue);
        connection.setParam(QStringLiteral("User_Name"), kPlayer);
        connection.setParam(QStringLiteral("Password"), kPlayerPassword);
        connection.Open();
    }

private slots:
    void initTestCase()
    {
        const QString missing = FirebirdTestServer::missing();
        if (!missing.isEmpty())
            JUMBLETOP_SKIP_MISSING(missing);
        const QString why = startServer(m_server);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        ServerCall::setTimeoutSeconds(kTimeoutSeconds);
    }

    void init()
    {
        static int serial = 0;
        m_catalogue = m_server.dataPath(QStringLiteral("Calls%1.GAME").arg(++serial));
        create(m_catalogue, {{1, "Pong", 5, QByteArray("\xff\xd8 pong"), "FWS pong"},
                             {2, "Maze", 3, QByteArray("\xff\xd8") + QByteArray(39998, 'm'), "FWS maze"}});
        QString why;
        m_proxy = shareBehindProxy(m_server, m_catalogue, &why);
        QVERIFY2(m_proxy, qPrintable(why));
    }
    void cleanup() { m_proxy.reset(); }

    // A statement on a silent server, from the event loop's thread: cut off
    // after the deadline, told as a server that does not answer, and the
    // event loop turned all along.
    void aSilentServerIsCutOffWithoutStallingTheLoop()
    {
        SqlConnection connection(QStringLiteral("silent"));
        attach(connection);
        ClientDataSet rows(connection);
        rows.Open();
        QCOMPARE(rows.RecordCount(), 2);
        // What the opening does in the background is done: the call under test is the only one.
        QTRY_VERIFY(!rows.busyInBackground());
        QSignalSpy silent(ServerCall::notifier(), &ServerCall::Notifier::silent);
        QSignalSpy waiting(ServerCall::notifier(), &ServerCall::Notifier::waiting);
        m_proxy->setMode(TcpProxy::Mode::Silent);
        StallMeter meter;
        QElapsedTimer clock;
        clock.start();
        SqlQuery counter(connection);
        counter.SetSQL(QStringLiteral("UPDATE FLASH SET FLA_POINTS=FLA_POINTS+1 WHERE FLA_ID=?"));
        counter.SetParams({1});
        try {
            counter.ExecSQL();
            QFAIL("a statement ran on a silent server");
        } catch (const DataError &e) {
            QCOMPARE(e.kind(), DataError::Kind::Timeout);
            QCOMPARE(e.message(), QStringLiteral("The server 127.0.0.1 does not answer"));
        }
        const qint64 took = clock.elapsed();
        QVERIFY2(took >= kTimeoutSeconds * 1000 - 200 && took < kTimeoutSeconds * 1000 + 3000,
                 qPrintable(QString::number(took)));
        QVERIFY2(meter.largestStallMs() < kMaxHoldMs, qPrintable(QStringLiteral("%1 ms (gap %2 ms)").arg(meter.largestStallMs()).arg(meter.largestGapMs())));
        QTRY_COMPARE(silent.size(), 1);
        QCOMPARE(silent.at(0).at(1).toInt(), m_proxy->port());
        QVERIFY(!waiting.isEmpty() && waiting.at(0).at(1).toBool());
        QCOMPARE(ServerCall::running(), 0);
        // Closing the dropped attachment does not wait either.
        clock.restart();
        connection.Close();
        QVERIFY2(clock.elapsed() < kMaxHoldMs, qPrintable(QString::number(clock.elapsed())));

        // The server answers again: a new attachment works.
        m_proxy->setMode(TcpProxy::Mode::Pass);
        attach(connection);
        rows.Open();
        QCOMPARE(rows.RecordCount(), 2);
        QVERIFY(rows.Locate("FLA_ID", "1"));
        QCOMPARE(rows.FieldByName("FLA_POINTS").AsInteger(), 5);
    }

    // A server that answers, but a statement that waits past the deadline
    // (another program holds the row): the client library's cancel ends it,
    // and the server is not taken for silent.
    void aCallPastItsDeadlineIsCancelled()
    {
        SqlConnection connection(QStringLiteral("cancelled"));
        attach(connection);
        QSignalSpy silent(ServerCall::notifier(), &ServerCall::Notifier::silent);
        CatalogueLink link;
        link.host = FirebirdTestServer::kHost;
        link.port = m_server.port();
        link.path = m_catalogue;
        link.user = kPlayer;
        // Held until our statement is seen waiting; ours is cancelled first.
        RowHolder other(link, kPlayerPassword, QStringLiteral("UPDATE FLASH SET FLA_POINTS=0 WHERE FLA_ID=1"),
                        QStringLiteral("NO SUCH STATEMENT"), (kTimeoutSeconds + 3) * 1000);
        QCOMPARE(other.waitHeld(), QString());
        StallMeter meter;
        QElapsedTimer clock;
        clock.start();
        SqlQuery counter(connection);
        counter.SetSQL(QStringLiteral("UPDATE FLASH SET FLA_POINTS=FLA_POINTS+1 WHERE FLA_ID=?"));
        counter.SetParams({1});
        try {
            counter.ExecSQL();
            QFAIL("the statement ran past a held row");
        } catch (const DataError &e) {
            QVERIFY2(e.kind() != DataError::Kind::Timeout, qPrintable(e.message()));
            QVERIFY2(e.message().contains("cancelled", Qt::CaseInsensitive), qPrintable(e.message()));
        }
        const qint64 took = clock.elapsed();
        QVERIFY2(took >= kTimeoutSeconds * 1000 - 200 && took < kTimeoutSeconds * 1000 + 1000,
                 qPrintable(QString::number(took)));
        QVERIFY2(meter.largestStallMs() < kMaxHoldMs, qPrintable(QStringLiteral("%1 ms (gap %2 ms)").arg(meter.largestStallMs()).arg(meter.largestGapMs())));
        other.join();
        QCOMPARE(silent.size(), 0);
        // The attachment goes on.
        SqlQuery read(connection);
        read.SetSQL(QStringLiteral("SELECT FLA_POINTS FROM FLASH WHERE FLA_ID=1"));
        read.Open();
        QCOMPARE(read.FieldAsInteger("FLA_POINTS"), 0);
    }

    // The thumbnail loader on its own thread: its batch on a silent server is
    // cut off too, the server is told silent, and closing the loader does not wait.
    void theThumbnailLoaderIsCutOff()
    {
        SqlConnection connection(QStringLiteral("loader"));
        attach(connection);
        ThumbnailLoader loader([](const QByteArray &bytes) { return QImage(bytes.size(), 1, QImage::Format_RGB32); });
        QSignalSpy loaded(&loader, &ThumbnailLoader::loaded);
        loader.open(connection);
        loader.request({1, 2}, 1);
        QTRY_COMPARE(loaded.size(), 1);
        // A small picture travels in the row, a large one as a BLOB: both whole.
        const QList<ThumbnailLoader::Picture> first = loaded.at(0).at(0).value<QList<ThumbnailLoader::Picture>>();
        QCOMPARE(first.at(0).image.width(), 7);
        QCOMPARE(first.at(1).image.width(), 40000);
        // Through the window's own attachment: another would cost a login's round trips.
        QCOMPARE(m_proxy->connections(), 1);

        QSignalSpy silent(ServerCall::notifier(), &ServerCall::Notifier::silent);
        m_proxy->setMode(TcpProxy::Mode::Silent);
        StallMeter meter;
        loader.request({2, 1}, 2);
        QTRY_COMPARE_WITH_TIMEOUT(silent.size(), 1, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 2, 5000);
        // Unreadable pictures come back empty.
        QVERIFY(loaded.at(1).at(0).value<QList<ThumbnailLoader::Picture>>().at(0).image.isNull());
        QElapsedTimer clock;
        clock.start();
        loader.close();
        QVERIFY2(clock.elapsed() < kMaxHoldMs, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(meter.largestStallMs() < kMaxHoldMs, qPrintable(QStringLiteral("%1 ms (gap %2 ms)").arg(meter.largestStallMs()).arg(meter.largestGapMs())));
        ServerCall::abandon(FirebirdTestServer::kHost, m_proxy->port());
    }

    // Switching catalogue while the loader's batch hangs on a silent server:
    // neither close() nor open() waits for it, the hanging batch's pictures
    // are never handed out, and the catalogue opened next (a file of this
    // machine) gets its pictures once that batch has been cut off.
    void theLoaderIsNotWaitedForWhileItsBatchHangs()
    {
        SqlConnection connection(QStringLiteral("hanging"));
        attach(connection);
        QTemporaryDir here;
        const QString local = here.filePath(QStringLiteral("Local.GAME"));
        create(local, {{7, "Here", 0, QByteArray("\xff\xd8 here!"), "FWS here"}});
        SqlConnection next(QStringLiteral("next"));
        next.setParam(QStringLiteral("Database"), local);
        next.setParam(QStringLiteral("User_Name"), kUser);
        next.setParam(QStringLiteral("Password"), kPassword);

        ThumbnailLoader loader([](const QByteArray &bytes) { return QImage(bytes.size(), 1, QImage::Format_RGB32); });
        QSignalSpy loaded(&loader, &ThumbnailLoader::loaded);
        QSignalSpy silent(ServerCall::notifier(), &ServerCall::Notifier::silent);
        loader.open(connection);
        m_proxy->setMode(TcpProxy::Mode::Silent);
        loader.request({1, 2}, 1);
        QTRY_VERIFY(ServerCall::running() > 0);
        StallMeter meter;
        QElapsedTimer clock;
        clock.start();
        loader.close();
        const qint64 closing = clock.restart();
        loader.open(next);
        const qint64 opening = clock.elapsed();
        QVERIFY2(closing < kMaxHoldMs && opening < kMaxHoldMs, qPrintable(QStringLiteral("close %1 ms, open %2 ms").arg(closing).arg(opening)));
        loader.request({7}, 2);
        QTRY_COMPARE_WITH_TIMEOUT(silent.size(), 1, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, 10000);
        const QList<ThumbnailLoader::Picture> pictures = loaded.at(0).at(0).value<QList<ThumbnailLoader::Picture>>();
        QCOMPARE(pictures.size(), 1);
        QCOMPARE(pictures.at(0).id, 7);
        QCOMPARE(pictures.at(0).image.width(), 8); // every byte of the stored picture
        QTest::qWait(200);
        QCOMPARE(loaded.size(), 1);
        QVERIFY2(meter.largestStallMs() < kMaxHoldMs, qPrintable(QStringLiteral("%1 ms (gap %2 ms)").arg(meter.largestStallMs()).arg(meter.largestGapMs())));
        // A file of this machine is released when close() returns.
        loader.close();
        QVERIFY2(!FileTools::isLockedByAnotherHolder(local), "the loader still holds the local catalogue");
        connection.Close();
    }

    void cleanupTestCase() { m_server.stop(); }
};

JUMBLETOP_GUILESS_TEST_MAIN(ServerCallTest)
#include "ServerCallTest.moc"
