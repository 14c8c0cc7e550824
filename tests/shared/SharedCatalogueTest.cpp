/*
 * Runs against a real Firebird test server to check shared catalogues: the catalog tool's link and
 * share commands, how ServerErrors words failed attachments, and several programs changing the
 * FLASH table at once. initTestCase creates two users, points XDG_CONFIG_HOME at a temporary
 * folder and turns the secret service off; init then makes a fresh three-game catalogue and shares
 * it with PLAYER before each test. Client pairs one SqlConnection with its ClientDataSet.
 * RowHolder acts as another program that holds an uncommitted statement until it sees a statement
 * waiting on it. fileValue reads what the server has committed through an attachment of its own,
 * so checks see the file and not a client's cache, and the UpdateConflicts counters show whether
 * conflicts or key clashes were met and retried.
 */
#include "AddGamesJob.h"
#include "CatalogTool.h"
#include "CatalogueFixture.h"
#include "CatalogueLink.h"
#include "ClientDataSet.h"
#include "DataError.h"
#include "FirebirdTestServer.h"
#include "LinkPasswords.h"
#include "RowHolder.h"
#include "ServerErrors.h"
#include "SettingsStore.h"
#include "SqlExec.h"
#include "SqlQuery.h"
#include "TcpProxy.h"
#include "UpdateConflicts.h"
#include "TestEnvironment.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <future>
#include <thread>

using namespace CatalogueFixture;

namespace {

// Logins that prepare() creates on the test server; STRANGER has a login but init grants it
// nothing.
const QString kPlayer = QStringLiteral("PLAYER");
const QString kPlayerPassword = QStringLiteral("dice-and-paddles");
const QString kStranger = QStringLiteral("STRANGER");
const QString kStrangerPassword = QStringLiteral("unshared");

// The port of this program's test server, known once it is laid out.
int g_serverPort = -1;

// A port of zero or less falls back to g_serverPort. That global is -1 until initTestCase sets it,
// so links must be built after setup. For example, the data rows pass -1 to mean the real server.
CatalogueLink linkTo(const QString &path, const QString &user = kPlayer, int port = -1)
{
    CatalogueLink link;
    link.host = FirebirdTestServer::kHost;
    link.port = port > 0 ? port : g_serverPort;
    link.path = path;
    link.user = user;
    return link;
}

// One program's attachment to the shared catalogue.
struct Client
{
    // A fresh UUID in the connection name lets several Clients exist at once. The constructor only
    // sets parameters; nothing attaches until open().
    explicit Client(const CatalogueLink &link, const QString &password = kPlayerPassword)
        : connection(QStringLiteral("client-") + QUuid::createUuid().toString()), data(connection)
    {
        connection.setServer(link.host, link.port);
        connection.setParam(QStringLiteral("Database"), link.path);
        connection.setParam(QStringLiteral("User_Name"), link.user);
        connection.setParam(QStringLiteral("Password"), password);
    }
    // The data set reads over the connection, so the connection must open first; a failure in
    // either throws DataError to the caller.
    void open()
    {
        connection.Open();
        data.Open();
    }
    // The point is added on the server in one UPDATE, so plays from several programs add up
    // instead of overwriting each other.
    void play(int id)
    {
        SqlQuery counter(connection);
        counter.SetSQL(QStringLiteral("UPDATE FLASH SET FLA_POINTS=FLA_POINTS+1 WHERE FLA_ID=?"));
        counter.SetParams({id});
        counter.ExecSQL();
    }
    SqlConnection connection;
    ClientDataSet data;
};

} // namespace

// Catalogues that a Firebird server holds: the tool's link and share commands,
// the server's failures in words, and several programs on one catalogue.
class SharedCatalogueTest : public QObject
{
    Q_OBJECT

    FirebirdTestServer m_server;
    // Used as XDG_CONFIG_HOME for the whole test case, so the default settings file lands here.
    QTemporaryDir m_config;
    QString m_catalogue;

    struct Run
    {
        int code;
        QString out, err;
    };
    // Runs the tool in this process with its output captured in strings. Any password prompt gets
    // the given password; nullopt means none was given.
    Run tool(const QStringList &arguments, std::optional<QString> password = std::nullopt)
    {
        QString out, err;
        QTextStream outStream(&out), errStream(&err);
        const int code = runCatalogTool(arguments, outStream, errStream,
                                        [&](const QString &) { return password; });
        // Flushes the streams so their buffered text reaches the strings before they are returned.
        outStream.flush();
        errStream.flush();
        return {code, out, err};
    }

    void startServer()
    {
        QString why;
        QVERIFY2(m_server.start(&why), qPrintable(why));
    }

    // The first value of a select, read from the file as the server holds it
    // on an attachment of its own; invalid when there is no row.
    QVariant fileValue(const QString &text)
    {
        // A separate attachment sees only what other attachments have committed.
        Client c(linkTo(m_catalogue));
        c.connection.Open();
        QVariant value;
        {
            QSqlQuery read(c.connection.database());
            execBound(read, text, {});
            if (read.next())
                value = read.value(0);
        }
        c.connection.Close();
        return value;
    }

private slots:
    void initTestCase()
    {
        const QString missing = FirebirdTestServer::missing();
        if (!missing.isEmpty())
            JUMBLETOP_SKIP_MISSING(missing);
        // Set before anything reads SettingsStore::defaultPath(), so link passwords are stored
        // under the temporary folder.
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        LinkPasswords::setSecretServiceEnabled(false);
        QString why;
        QVERIFY2(m_server.prepare({{kPlayer, kPlayerPassword}, {kStranger, kStrangerPassword}}, &why), qPrintable(why));
        // Stored before the server starts, because linkTo() and the tests read it.
        g_serverPort = m_server.port();
        startServer();
    }

    void init()
    {
        // A fresh catalogue, made and shared on the server's machine while no
        // one has it open, like an administrator would.
        static int serial = 0;
        // The serial number gives each test its own file, so rows changed or left open by one test
        // never reach the next.
        m_catalogue = m_server.dataPath(QStringLiteral("Club%1.GAME").arg(++serial));
        // Three games with 5, 3 and 1 points and no thumbnail; the expected counts below start
        // from these.
        create(m_catalogue, {{1, "Pong", 5, {}, "FWS pong"},
                             {2, "Maze", 3, {}, "FWS maze"},
                             {3, "Snake", 1, {}, "FWS snake"}});
        // Shared through the local path while nothing has the file open.
        const Run shared = tool({"share", m_catalogue, kPlayer});
        QVERIFY2(shared.code == 0, qPrintable(shared.err));
    }

    void linkWritesTheFileAndKeepsThePasswordPrivate()
    {
        QTemporaryDir dir;
        // The link is named Club and points at the server's address for the catalogue; the
        // password comes only through the prompt callback.
        const Run linked = tool({"link", "Club", m_server.address(m_catalogue), "--user", kPlayer,
                                 "--dir", dir.path()},
                                kPlayerPassword);
        QVERIFY2(linked.code == 0, qPrintable(linked.err));
        QVERIFY(linked.out.contains("readable by you alone"));
        QString why;
        // The link file is named after the link, with the .GAMELINK suffix, inside --dir.
        const std::optional<CatalogueLink> link = CatalogueLink::readFile(dir.filePath("Club.GAMELINK"), &why);
        QVERIFY2(link, qPrintable(why));
        QCOMPARE(*link, linkTo(m_catalogue));
        QFile written(dir.filePath("Club.GAMELINK"));
        QVERIFY(written.open(QIODevice::ReadOnly));
        // The password must not be in the link file; it is stored through LinkPasswords instead.
        QVERIFY(!written.readAll().contains(kPlayerPassword.toUtf8()));
        QCOMPARE(LinkPasswords::lookup(link->server(), kPlayer), kPlayerPassword);
        const QFileInfo store(SettingsStore::defaultPath());
        // The settings file that holds the password has no read or write bits for group or others.
        QCOMPARE(int(store.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther)), 0);

        // The link and the stored password reach the catalogue.
        Client client(*link, *LinkPasswords::lookup(link->server(), kPlayer));
        client.open();
        QCOMPARE(client.data.RecordCount(), 3);

        // An existing link is not replaced; no password given writes nothing.
        QCOMPARE(tool({"link", "Club", "h:/x", "--user", "U", "--dir", dir.path()}, "pw").code, 1);
        // Without a password the tool also refuses, and it writes no link file.
        QCOMPARE(tool({"link", "Other", "h:/x", "--user", "U", "--dir", dir.path()}).code, 1);
        QVERIFY(!QFileInfo::exists(dir.filePath("Other.GAMELINK")));
        // An address without a colon is refused with code 1.
        QCOMPARE(tool({"link", "Bad", "no-colon-here", "--user", "U", "--dir", dir.path()}, "pw").code, 1);
        // Leaving out --user gives code 2, not the 1 of the refusals above.
        QCOMPARE(tool({"link", "Club2", "h:/x", "--dir", dir.path()}, "pw").code, 2);
    }

    void shareRefusesNamesThatAreNotUsers()
    {
        // A name with a semicolon and SQL is not a user, so the tool refuses it, grants nothing,
        // and STRANGER still cannot read the catalogue.
        const Run bad = tool({"share", m_catalogue, "PLAYER; DROP TABLE FLASH"});
        QCOMPARE(bad.code, 1);
        QVERIFY(bad.err.contains("nothing granted"));
        Client stranger(linkTo(m_catalogue, kStranger), kStrangerPassword);
        try {
            stranger.open();
            QFAIL("a user without grants read the catalogue");
        } catch (const DataError &e) {
            QCOMPARE(ServerErrors::describe(linkTo(m_catalogue, kStranger), e.message()),
                     QStringLiteral("The catalogue %1 on 127.0.0.1 is not shared with STRANGER").arg(m_catalogue));
        }
        // Granted over the server itself, with the administrator's login.
        const Run granted = tool({"share", m_server.address(m_catalogue), kStranger},
                                 FirebirdTestServer::kAdminPassword);
        QVERIFY2(granted.code == 0, qPrintable(granted.err));
        stranger.open();
        QCOMPARE(stranger.data.RecordCount(), 3);
    }

    void serverFailuresInWords_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("message");
        // An empty path means the test's own catalogue, and port -1 means the running server;
        // freePort() gives a port where nothing listens.
        QTest::newRow("nothing listens") << QString() << kPlayer << kPlayerPassword << FirebirdTestServer::freePort()
                                         << "Could not reach the server 127.0.0.1: connection refused";
        QTest::newRow("wrong password") << QString() << kPlayer << "guess" << -1
                                        << "The server refused the login for PLAYER";
        QTest::newRow("unknown user") << QString() << "NOBODY" << "guess" << -1
                                      << "The server refused the login for NOBODY";
        QTest::newRow("no such catalogue") << "/srv/games/Gone.GAME" << kPlayer << kPlayerPassword
                                           << -1
                                           << "The catalogue /srv/games/Gone.GAME does not exist on 127.0.0.1";
    }
    void serverFailuresInWords()
    {
        QFETCH(QString, path);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(int, port);
        QFETCH(QString, message);
        const CatalogueLink link = linkTo(path.isEmpty() ? m_catalogue : path, user, port);
        Client client(link, password);
        try {
            client.open();
            QFAIL("the attachment succeeded");
        } catch (const DataError &e) {
            // When describe() has no wording for an error, the raw message is compared instead, so
            // a mismatch shows the server's own text.
            QCOMPARE(ServerErrors::describe(link, e.message()).value_or(e.message()), message);
        }
        // A failed open leaves both the connection and the data set closed.
        QVERIFY(!client.connection.Connected());
        QVERIFY(!client.data.Active());
    }

    void playsFromSeveralProgramsAddUp()
    {
        Client a(linkTo(m_catalogue)), b(linkTo(m_catalogue));
        a.open();
        b.open();
        // Twenty plays in all on Maze, which starts at 3, so 23 is expected.
        for (int i = 0; i < 10; ++i) {
            a.play(2);
            b.play(2);
        }
        // a's cache still holds the points from when it opened; only a refresh brings in the
        // plays.
        a.data.Refresh();
        QVERIFY(a.data.Locate("FLA_ID", "2"));
        QCOMPARE(a.data.FieldByName("FLA_POINTS").AsInteger(), 23);
        Client c(linkTo(m_catalogue));
        c.connection.Open();
        SqlQuery read(c.connection);
        read.SetSQL("SELECT FLA_POINTS FROM FLASH WHERE FLA_ID=2");
        read.Open();
        QCOMPARE(read.FieldAsInteger("FLA_POINTS"), 23);
    }

    // Another program's play, not yet committed, when ours runs: ours waits
    // for it, meets the engine's update conflict, and runs again. Both count.
    void aPlayMeetingAnotherProgramsOpenPlayCountsBoth()
    {
        Client a(linkTo(m_catalogue));
        a.open();
        const int conflictsBefore = UpdateConflicts::conflictsSeen();
        // The other program adds a point to Maze without committing and holds until it sees a
        // statement containing FLA_POINTS+1 waiting on its row.
        RowHolder other(linkTo(m_catalogue), kPlayerPassword,
                        QStringLiteral("UPDATE FLASH SET FLA_POINTS=FLA_POINTS+1 WHERE FLA_ID=2"),
                        QStringLiteral("FLA_POINTS+1"));
        const QString held = other.waitHeld();
        QVERIFY2(held.isEmpty(), qPrintable(held));
        QString problem;
        try {
            a.play(2); // waits for the other program's commit
        } catch (const DataError &e) {
            problem = e.message();
        }
        other.join();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY2(other.problem().isEmpty(), qPrintable(other.problem()));
        QVERIFY(other.sawWaiter());
        QVERIFY(UpdateConflicts::conflictsSeen() > conflictsBefore);
        // 3 to start, plus 1 from the other program and 1 from ours, gives 5.
        QCOMPARE(fileValue("SELECT FLA_POINTS FROM FLASH WHERE FLA_ID=2").toInt(), 5);
    }

    // A rename, a deletion or F2's procedure on a game that another program
    // holds a change to: each waits for it, meets the conflict, is written again
    // and then holds; with a single attempt allowed, the conflict is told in
    // words and nothing of it is in the file.
    void changesMeetingAHeldGame_data()
    {
        // Each change runs once with five attempts, where the retry succeeds, and once with a
        // single attempt, where the conflict is reported.
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("attempts");
        for (const char *change : {"rename", "delete", "thumbnail"}) {
            QTest::addRow("%s, tried again", change) << QString::fromLatin1(change) << 5;
            QTest::addRow("%s, still refused", change) << QString::fromLatin1(change) << 1;
        }
    }
    void changesMeetingAHeldGame()
    {
        QFETCH(QString, change);
        QFETCH(int, attempts);
        Client a(linkTo(m_catalogue));
        a.open();
        QVERIFY(a.data.Locate("FLA_ID", "3"));
        const int conflictsBefore = UpdateConflicts::conflictsSeen();
        const int attemptsBefore = UpdateConflicts::attempts();
        UpdateConflicts::setAttempts(attempts);
        // Puts the number of attempts back even when a check fails and returns early, so later
        // tests are not affected.
        const auto restore = qScopeGuard([&] { UpdateConflicts::setAttempts(attemptsBefore); });
        // The text RowHolder waits to see, matching the statement that each change sends to the
        // held row.
        const QString waiter = change == "rename"   ? QStringLiteral("FLA_NAME=")
                               : change == "delete" ? QStringLiteral("DELETE FROM FLASH")
                                                    : QStringLiteral("FLASH_UTUMB");
        // The other program adds a point to Snake, which starts at 1, and holds the row
        // uncommitted.
        RowHolder other(linkTo(m_catalogue), kPlayerPassword,
                        QStringLiteral("UPDATE FLASH SET FLA_POINTS=FLA_POINTS+1 WHERE FLA_ID=3"), waiter);
        const QString held = other.waitHeld();
        QVERIFY2(held.isEmpty(), qPrintable(held));

        int refused = 0;
        QString refusal;
        if (change == "rename") {
            a.data.Edit();
            a.data.FieldByName("FLA_NAME").SetAsString("Python");
            a.data.Post();
            // ApplyUpdates returns how many changes were refused, so 0 means the change was
            // written.
            refused = a.data.ApplyUpdates(0);
            refusal = a.data.lastRefusal();
        } else if (change == "delete") {
            a.data.Delete();
            refused = a.data.ApplyUpdates(0);
            refusal = a.data.lastRefusal();
        } else {
            StoredProc proc(a.connection, QStringLiteral("FLASH_UTUMB"),
                            {QStringLiteral("FLA_ID"), QStringLiteral("FLA_TUMB")});
            proc.SetParam(QStringLiteral("FLA_ID"), 3);
            proc.SetParam(QStringLiteral("FLA_TUMB"), QByteArray("\xff\xd8 picture"));
            try {
                proc.ExecProc();
            } catch (const DataError &e) {
                refused = 1;
                refusal = e.message();
                QCOMPARE(e.kind(), DataError::Kind::Conflict);
            }
        }
        other.join();
        QVERIFY2(other.problem().isEmpty(), qPrintable(other.problem()));
        QVERIFY(other.sawWaiter());
        QVERIFY(UpdateConflicts::conflictsSeen() > conflictsBefore);
        // The other program's change is in the file either way.
        const bool written = attempts > 1;
        if (written) {
            QCOMPARE(refused, 0);
            QVERIFY2(refusal.isEmpty(), qPrintable(refusal));
        } else {
            QCOMPARE(refused, 1);
            QCOMPARE(refusal, QStringLiteral("Another computer is changing this game; try again."));
            // The refusal is already in plain words, so describe() returns it unchanged.
            QCOMPARE(ServerErrors::describe(linkTo(m_catalogue), refusal), refusal);
        }
        // The other program's point always lands, so Snake has 1 + 1 = 2 unless our delete removed
        // the row, which leaves no value at all.
        const QVariant points = fileValue("SELECT FLA_POINTS FROM FLASH WHERE FLA_ID=3");
        if (change == "delete") {
            QCOMPARE(points.isValid(), !written);
            QCOMPARE(a.data.RecordCount(), written ? 2 : 3);
        } else {
            QCOMPARE(points.toInt(), 2);
        }
        if (change == "rename") {
            // The cast to OCTETS reads the stored name as raw bytes, whatever the column's
            // character set.
            QCOMPARE(QString::fromLatin1(fileValue("SELECT CAST(FLA_NAME AS VARCHAR(100) CHARACTER SET OCTETS) "
                                                   "FROM FLASH WHERE FLA_ID=3")
                                             .toByteArray()),
                     written ? QStringLiteral("Python") : QStringLiteral("Snake"));
            // A refused rename leaves the cache showing what the file holds.
            QVERIFY(a.data.Locate("FLA_ID", "3"));
            QCOMPARE(a.data.FieldByName("FLA_NAME").AsString(),
                     written ? QStringLiteral("Python") : QStringLiteral("Snake"));
        }
        // A refused procedure call leaves the thumbnail NULL, which reads back as an empty array.
        if (change == "thumbnail")
            QCOMPARE(fileValue("SELECT FLA_TUMB FROM FLASH WHERE FLA_ID=3").toByteArray(),
                     written ? QByteArray("\xff\xd8 picture") : QByteArray());
    }

    // Two programs adding at once compute the same MAX(FLA_ID)+1: the other's
    // game, not yet committed, holds id 4 when ours is inserted. Ours waits,
    // meets the key clash when the other commits, reads the maximum again and
    // takes 5: both games are there, with distinct ids.
    void twoProgramsAddingAtOnceBothAreAdded()
    {
        Client a(linkTo(m_catalogue));
        a.open();
        QTemporaryDir dir;
        const QString movie = dir.filePath("Tetris.swf");
        {
            QFile file(movie);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // "FWS" plus 200000 bytes gives the 200003 octets checked below.
            file.write(QByteArray("FWS") + QByteArray(200000, 'x'));
        }
        const int clashesBefore = UpdateConflicts::keyClashesSeen();
        // The other program takes MAX(FLA_ID)+1 = 4 and holds it uncommitted while our job
        // computes the same id.
        RowHolder other(linkTo(m_catalogue), kPlayerPassword,
                        QStringLiteral("INSERT INTO FLASH (FLA_ID, FLA_NAME, FLA_POINTS, FLA_SWF) "
                                       "VALUES ((SELECT MAX(FLA_ID) + 1 FROM FLASH), 'Tetris elsewhere', 0, 'FWS')"),
                        QStringLiteral("INSERT INTO FLASH"));
        const QString held = other.waitHeld();
        QVERIFY2(held.isEmpty(), qPrintable(held));
        AddGamesJob job(a.connection, {{movie, QStringLiteral("Tetris.swf")}}, {});
        job.run();
        other.join();
        QVERIFY2(other.problem().isEmpty(), qPrintable(other.problem()));
        QVERIFY(other.sawWaiter());
        // Exactly one clash: the job read the maximum again once and then took 5.
        QCOMPARE(UpdateConflicts::keyClashesSeen(), clashesBefore + 1);
        QCOMPARE(job.addedCount(), 1);
        QCOMPARE(job.results().at(0).flaId, 5);
        QCOMPARE(fileValue("SELECT COUNT(*) FROM FLASH").toInt(), 5);
        // Five rows with five distinct ids show that neither game overwrote the other.
        QCOMPARE(fileValue("SELECT COUNT(DISTINCT FLA_ID) FROM FLASH").toInt(), 5);
        QCOMPARE(fileValue("SELECT OCTET_LENGTH(FLA_SWF) FROM FLASH WHERE FLA_ID=5").toInt(), 200003);
        QCOMPARE(fileValue("SELECT FLA_NAME FROM FLASH WHERE FLA_ID=4").toString(), QStringLiteral("Tetris elsewhere"));
    }

    void thumbnailThroughTheProcedure_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::newRow("small") << 300;
        QTest::newRow("largest inside the statement") << 32000;
        QTest::newRow("one more: a BLOB of its own") << 32001;
        QTest::newRow("large") << 100000;
    }
    void thumbnailThroughTheProcedure()
    {
        QFETCH(int, bytes);
        QByteArray picture("\xff\xd8");
        // Bytes are appended until the picture reaches the row's size. For example, i = 37 gives
        // 259, which wraps to 3 as a char.
        for (int i = 0; picture.size() < bytes; ++i)
            picture.append(char(i * 7 + i / 256)); // every byte value, zeros too
        Client a(linkTo(m_catalogue));
        a.open();
        StoredProc proc(a.connection, QStringLiteral("FLASH_UTUMB"), {QStringLiteral("FLA_ID"), QStringLiteral("FLA_TUMB")});
        for (const int id : {3, 2}) { // the second call runs on the statement the first prepared
            proc.SetParam(QStringLiteral("FLA_ID"), id);
            proc.SetParam(QStringLiteral("FLA_TUMB"), picture);
            proc.ExecProc();
        }
        // Committed: another program sees it, and no transaction that writes stays open.
        QCOMPARE(fileValue("SELECT COUNT(*) FROM FLASH WHERE FLA_TUMB IS NOT NULL").toInt(), 2);
        // MON$TRANSACTIONS lists the server's transactions. Counting writable ones other than this
        // query's own shows that the procedure committed and left no write transaction open.
        QCOMPARE(fileValue("SELECT COUNT(*) FROM MON$TRANSACTIONS "
                           "WHERE MON$READ_ONLY=0 AND MON$TRANSACTION_ID<>CURRENT_TRANSACTION").toInt(), 0);
        a.data.Refresh();
        for (const char *id : {"3", "2"}) {
            QVERIFY(a.data.Locate("FLA_ID", id));
            // Both rows must hold the full picture, at every size from the data rows.
            QCOMPARE(a.data.ReadBlob("FLA_TUMB"), picture);
        }
    }

    // The rows of a large catalogue come in batches: the first cards show
    // after the first, the others arrive meanwhile, in the same order, and
    // whatever the user does meanwhile sees every row.
    void rowsArriveAfterTheFirstCards_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("nothing") << "nothing";
        QTest::newRow("refresh") << "refresh";
        QTest::newRow("close and open again") << "reopen";
        QTest::newRow("locate the last game") << "locate";
        QTest::newRow("play a game") << "play";
    }
    void rowsArriveAfterTheFirstCards()
    {
        QFETCH(QString, meanwhile);
        // Enough rows that they arrive over the slowed proxy in more than one batch.
        constexpr int kGames = 3500;
        // One catalogue for every row: making and sharing it takes seconds.
        const QString path = m_server.dataPath(QStringLiteral("Large.GAME"));
        if (!QFile::exists(path)) {
            QList<Game> games;
            for (int id = 1; id <= kGames; ++id)
                games.append({id, QByteArray("Game ") + QByteArray::number(id), (id * 37) % 101, {},
                              QByteArray("FWS ") + QByteArray::number(id)});
            create(path, games);
            const Run shared = tool({"share", path, kPlayer});
            QVERIFY2(shared.code == 0, qPrintable(shared.err));
        }
        // A slow link, so that the rows are still on their way.
        TcpProxy proxy(FirebirdTestServer::kHost, m_server.port());
        // Every exchange through the proxy is slowed, so open() returns before all the rows have
        // come.
        proxy.setMode(TcpProxy::Mode::Delay, 40);
        Client a(linkTo(path, kPlayer, proxy.port()));
        QSignalSpy appended(&a.data, &ClientDataSet::rowsAppended);
        QSignalSpy failed(&a.data, &ClientDataSet::rowsFailed);
        a.open();
        // Only some rows have arrived when open() returns, but at least one has.
        QVERIFY2(a.data.RecordCount() < kGames, qPrintable(QString::number(a.data.RecordCount())));
        QVERIFY(a.data.RecordCount() > 0);
        const qint32 first = a.data.idAt(0);
        int played = 0;
        int pointsBefore = 0;

        if (meanwhile == "refresh") {
            a.data.Refresh();
        } else if (meanwhile == "reopen") {
            a.data.Close();
            a.data.Open();
        } else if (meanwhile == "locate") {
            QVERIFY(a.data.Locate("FLA_ID", QString::number(kGames)));
            QCOMPARE(a.data.FieldByName("FLA_NAME").AsString(), QStringLiteral("Game %1").arg(kGames));
        } else if (meanwhile == "play") {
            // Row 1 has already arrived. Its SWF is read and it is played while the other rows are
            // still on their way.
            a.data.setCurrentIndex(1);
            const int id = a.data.FieldByName("FLA_ID").AsInteger();
            QCOMPARE(a.data.ReadBlob("FLA_SWF"), QByteArray("FWS ") + QByteArray::number(id));
            pointsBefore = a.data.FieldByName("FLA_POINTS").AsInteger();
            a.play(id);
            played = id;
        }
        // Blocks until every batch has arrived, whatever happened meanwhile.
        a.data.waitForRows();
        QCOMPARE(a.data.RecordCount(), kGames);
        QVERIFY(!appended.isEmpty());
        QVERIFY(failed.isEmpty());
        QSet<qint32> ids;
        for (int row = 0; row < kGames; ++row) {
            ids.insert(a.data.idAt(row));
            if (row > 0)
                QVERIFY2(a.data.pointsAt(row) <= a.data.pointsAt(row - 1), qPrintable(QString::number(row)));
        }
        // 3500 distinct ids means no row was lost or repeated.
        QCOMPARE(ids.size(), kGames);
        if (meanwhile == "nothing")
            QCOMPARE(a.data.idAt(0), first);
        if (played) {
            a.data.Refresh();
            QVERIFY(a.data.Locate("FLA_ID", QString::number(played)));
            QCOMPARE(a.data.FieldByName("FLA_POINTS").AsInteger(), pointsBefore + 1);
        }
        // Everything in the background ends; the attachment closes and the
        // catalogue opens again.
        QTRY_VERIFY(!a.data.busyInBackground());
        a.data.Close();
        a.connection.Close();
        // Opening again on the same Client shows that the earlier attachment and background work
        // were fully released.
        a.open();
        a.data.waitForRows();
        QCOMPARE(a.data.RecordCount(), kGames);
    }

    void renameAndDeleteWriteOnlyWhatChanged()
    {
        Client a(linkTo(m_catalogue)), b(linkTo(m_catalogue));
        a.open();
        b.open();
        // b plays Maze after a read the rows: a's rename must not put the old counter back.
        b.play(2);
        QVERIFY(a.data.Locate("FLA_ID", "2"));
        a.data.Edit();
        a.data.FieldByName("FLA_NAME").SetAsString("Labyrinth");
        a.data.Post();
        QCOMPARE(a.data.ApplyUpdates(0), 0);
        // b deletes Snake while a still shows it; a then renames it.
        QVERIFY(b.data.Locate("FLA_ID", "3"));
        b.data.Delete();
        QCOMPARE(b.data.ApplyUpdates(0), 0);
        QVERIFY(a.data.Locate("FLA_ID", "3"));
        a.data.Edit();
        a.data.FieldByName("FLA_NAME").SetAsString("Python");
        a.data.Post();
        // The row b deleted cannot be renamed, so one change is refused, and the refusal is
        // recognised as a missing row.
        QCOMPARE(a.data.ApplyUpdates(0), 1);
        QVERIFY(a.data.lastRefusalIsRowGone());
        QVERIFY(a.data.lastRefusal().contains("deleted meanwhile"));
        // a's cache now shows what the file holds: Snake is gone, Maze renamed and played.
        QCOMPARE(a.data.RecordCount(), 2);
        QVERIFY(!a.data.Locate("FLA_ID", "3"));
        b.data.Refresh();
        QVERIFY(b.data.Locate("FLA_ID", "2"));
        QCOMPARE(b.data.FieldByName("FLA_NAME").AsString(), QStringLiteral("Labyrinth"));
        // 4 is Maze's 3 plus b's play, showing that a's rename did not write the points.
        QCOMPARE(b.data.FieldByName("FLA_POINTS").AsInteger(), 4);
    }

    void serverStoppedAndBack()
    {
        Client client(linkTo(m_catalogue));
        client.open();
        m_server.stop();
        // Two attempts show that the lost attachment keeps failing with the same wording, not a
        // different error.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                client.play(1);
                QFAIL("a statement ran with the server stopped");
            } catch (const DataError &e) {
                QCOMPARE(ServerErrors::describe(linkTo(m_catalogue), e.message()).value_or(e.message()),
                         QStringLiteral("Could not reach the server 127.0.0.1: the connection was lost"));
            }
        }
        startServer();
        Client again(linkTo(m_catalogue));
        again.open();
        QCOMPARE(again.data.RecordCount(), 3);
        // The old attachment was lost with the stopped server, so it is closed and opened again
        // before it reads.
        client.connection.Close();
        client.open();
        QCOMPARE(client.data.RecordCount(), 3);
    }

    void cleanupTestCase() { m_server.stop(); }
};

JUMBLETOP_GUILESS_TEST_MAIN(SharedCatalogueTest)
#include "SharedCatalogueTest.moc"
