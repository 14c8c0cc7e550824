/*
 * Tests the main window on catalogues shared through a database server the test starts itself.
 * initTestCase prepares the server once with the PLAYER account; init then starts it again, writes
 * a new catalogue of three games (blue played 5 times, red 12, green 1), shares it with PLAYER and
 * writes a link to it named Club in the program's directory. The window is driven through its
 * handlers, with dialogs answered from the m_dialogs queues, while inFile reads the file on a
 * separate connection, so every check sees what the server holds and not what the window last
 * read.
 */
#include "AnsiText.h"
#include "AppTestMain.h"
#include "CatalogTool.h"
#include "CatalogueFixture.h"
#include "FirebirdTestServer.h"
#include "LinkPasswords.h"
#include "MainWindowTestBase.h"
#include "RowHolder.h"
#include "SwfMovie.h"
#include "TcpProxy.h"
#include "Unit_Main.h"
#include "UpdateConflicts.h"

#include <QComboBox>
#include <QListView>
#include <QTabWidget>
#include <QtTest>

using namespace CatalogueFixture;

namespace {

// The only account prepared on the server; every link and every inFile check logs in with it.
const QString kPlayer = QStringLiteral("PLAYER");
const QString kPlayerPassword = QStringLiteral("dice-and-paddles");

// Each game is a movie of one colour, and the add test compares the stored movie with a second
// call for the same colour.
QByteArray colourMovie(const QColor &colour)
{
    return SwfMovie::solidColour(colour, 24).toSwf();
}

} // namespace

// The main window on a shared catalogue: everything a local catalogue offers,
// the server's failures in words, and two windows on one catalogue.
class SharedAppTest : public MainWindowTestBase
{
    Q_OBJECT

    FirebirdTestServer m_server;
    // Path of the current test's catalogue on the server, set anew by init.
    QString m_catalogue;

    // Reads the file as the server holds it, on a connection of its own.
    QVariant inFile(const QString &text, const QList<QVariant> &params = {})
    {
        // A new name on each call keeps this connection apart from any other connection the test
        // or the window has open.
        SqlConnection connection(QStringLiteral("check-") + QUuid::createUuid().toString());
        connection.setServer(FirebirdTestServer::kHost, m_server.port());
        connection.setParam(QStringLiteral("Database"), m_catalogue);
        connection.setParam(QStringLiteral("User_Name"), kPlayer);
        connection.setParam(QStringLiteral("Password"), kPlayerPassword);
        connection.Open();
        // Stays an invalid QVariant when no row comes back, which is how the tests see that a game
        // was deleted.
        QVariant value;
        {
            // The query lives in its own block, so it is gone before the connection closes.
            QSqlQuery query(connection.database());
            execBound(query, text, params);
            if (query.next())
                value = query.value(0);
        }
        connection.Close();
        return value;
    }
    // A game that is no longer in the file gives 0, since an invalid QVariant converts to 0.
    int pointsOf(int id) { return inFile("SELECT FLA_POINTS FROM FLASH WHERE FLA_ID=?", {id}).toInt(); }
    int games() { return inFile("SELECT COUNT(*) FROM FLASH").toInt(); }

    // A link in the program's directory, its password in the user's store.
    void link(const QString &name, const QString &address, const QString &user, const QString &password)
    {
        QString out, err;
        QTextStream o(&out), e(&err);
        // The callback hands the tool the given password instead of asking for one; anything the
        // tool reports goes to err.
        const int code = runCatalogTool({"link", name, address, "--user", user, "--dir", m_appDir->path()}, o, e,
                                        [&](const QString &) { return std::optional<QString>(password); });
        // QTextStream buffers its writes, so without the flush err could still be empty when a
        // failure is shown.
        e.flush();
        QVERIFY2(code == 0, qPrintable(err));
    }

    void startServer()
    {
        QString why;
        QVERIFY2(m_server.start(&why), qPrintable(why));
    }

private slots:
    void initTestCase()
    {
        // A non-empty answer names what the machine lacks to run the server, and the whole test is
        // skipped.
        const QString missing = FirebirdTestServer::missing();
        if (!missing.isEmpty())
            JUMBLETOP_SKIP_MISSING(missing);
        // Set before any link is written, so every link this test writes keeps its password with
        // this setting off.
        LinkPasswords::setSecretServiceEnabled(false);
        QString why;
        QVERIFY2(m_server.prepare({{kPlayer, kPlayerPassword}}, &why), qPrintable(why));
        startServer();
    }

    void init()
    {
        freshPlace();
        FlashPlayer::setRuffleDirectory(QString());
        // Each test begins with the server running, also after serverStoppedInMidSession has
        // stopped it.
        startServer();
        // The counter gives each test its own file, Club1, Club2 and so on, so no test ever opens
        // the rows another one changed.
        static int serial = 0;
        m_catalogue = m_server.dataPath(QStringLiteral("Club%1.GAME").arg(++serial));
        create(m_catalogue, {{1, "blue", 5, {}, colourMovie(Qt::blue)},
                             {2, "red", 12, {}, colourMovie(Qt::red)},
                             {3, "green", 1, {}, colourMovie(Qt::green)}});
        QString out, err;
        QTextStream o(&out), e(&err);
        // Sharing gives PLAYER access to the file; without it the link below would not open.
        QCOMPARE(runCatalogTool({"share", m_catalogue, kPlayer}, o, e), 0);
        link("Club", m_server.address(m_catalogue), kPlayer, kPlayerPassword);
    }

    // Attic.gamelink names no server and Elsewhere.GAMELINK names a user with no stored password;
    // the list is sorted by name whatever the case of the extension, and a link carries an icon
    // where a local file has none.
    void linksAreListedMarkedAndBadOnesTold()
    {
        {
            QFile bad(appPath("Attic.gamelink"));
            QVERIFY(bad.open(QIODevice::WriteOnly));
            bad.write("User=PLAYER\n");
        }
        {
            QFile unknown(appPath("Elsewhere.GAMELINK"));
            QVERIFY(unknown.open(QIODevice::WriteOnly));
            // The server's address for an empty path, less its last character, gives the HOST/PORT
            // part that the message below names.
            unknown.write(QStringLiteral("Server=%1:/srv/x.GAME\nUser=GUEST\n")
                              .arg(m_server.address(QString()).chopped(1))
                              .toUtf8());
        }
        create(appPath("Local.GAME"));
        auto form = showMain();
        QVERIFY(form);
        QStringList names;
        for (int i = 0; i < form->Combo_Database->count(); ++i)
            names << form->Combo_Database->itemText(i);
        QCOMPARE(names, QStringList({"Attic", "Club", "Elsewhere", "Local"}));
        QVERIFY(!form->Combo_Database->itemIcon(1).isNull());
        QVERIFY(form->Combo_Database->itemIcon(3).isNull());

        select(*form, "Local");
        QVERIFY(form->C_Fla.Active());
        select(*form, "Attic");
        QCOMPARE(m_dialogs.lastText(), QStringLiteral("The catalogue link \"%1\" cannot be read: it names no server "
                                                      "(a line Server=HOST[/PORT]:PATH)")
                                           .arg(appPath("Attic.gamelink")));
        select(*form, "Elsewhere");
        QCOMPARE(m_dialogs.lastText(), QStringLiteral("No password is stored for GUEST on 127.0.0.1/%1.\r"
                                                      "Link the catalogue again with: jumbletop-catalog link")
                                           .arg(m_server.port()));
        // Neither touched the catalogue that was open, nor ends the program.
        QVERIFY(form->C_Fla.Active());
        // An inactive close timer shows that neither failure started to end the program.
        QVERIFY(!form->Timer_Close->isActive());
    }

    // Over a slow link the first cards show before every row is in; the
    // others join them, in the catalogue's order, with the first card current.
    void aLargeCatalogueShowsItsFirstCardsAndThenEveryCard()
    {
        // 2500 games are enough that, through the slow proxy, the first rows are shown before the
        // last ones arrive.
        constexpr int kGames = 2500;
        const QString path = m_server.dataPath(QStringLiteral("Large.GAME"));
        // The server's data directory outlives a single test, so the large catalogue is built and
        // shared only once.
        if (!QFile::exists(path)) {
            QList<Game> many;
            for (int id = 1; id <= kGames; ++id)
                many.append({id, QByteArray("Game ") + QByteArray::number(id), (id * 37) % 101, {}, "FWS"});
            create(path, many);
            QString out, err;
            QTextStream o(&out), e(&err);
            QCOMPARE(runCatalogTool({"share", path, kPlayer}, o, e), 0);
        }
        TcpProxy proxy(FirebirdTestServer::kHost, m_server.port());
        // All traffic to the server goes through this delaying proxy, which makes the rows come in
        // slowly.
        proxy.setMode(TcpProxy::Mode::Delay, 40);
        // The link names the proxy's port instead of the server's, in the form HOST/PORT:PATH.
        link("Large", QStringLiteral("%1/%2:%3").arg(FirebirdTestServer::kHost).arg(proxy.port()).arg(path), kPlayer,
             kPlayerPassword);
        auto form = showMain();
        QVERIFY(form);
        select(*form, "Large");
        QVERIFY2(form->C_Fla.Active(), qPrintable(m_dialogs.texts().join('|')));
        // Fewer rows than games right after opening proves the cards were shown before loading
        // ended.
        QVERIFY2(form->C_Fla.RecordCount() < kGames, qPrintable(QString::number(form->C_Fla.RecordCount())));
        QCOMPARE(form->G_C->model()->rowCount(), form->C_Fla.RecordCount());
        // The first game's id is kept to show that the current card does not move while the other
        // rows come in.
        const qint32 first = form->C_Fla.idAt(0);
        QTRY_COMPARE(form->G_C->model()->rowCount(), kGames);
        QCOMPARE(form->C_Fla.RecordCount(), kGames);
        // Each row has no more points than the row before it: most played first.
        for (int row = 1; row < kGames; ++row)
            QVERIFY2(form->C_Fla.pointsAt(row) <= form->C_Fla.pointsAt(row - 1), qPrintable(QString::number(row)));
        QCOMPARE(form->C_Fla.currentIndex(), 0);
        QCOMPARE(form->C_Fla.idAt(0), first);
        QCOMPARE(form->G_C->currentIndex().row(), 0);
        QVERIFY(m_dialogs.texts().isEmpty());
        form.reset();
    }

    void everyCommandWorksOnAShared()
    {
        auto form = showMain();
        QVERIFY(form);
        QCOMPARE(form->Combo_Database->findText("Club"), 0);
        select(*form, "Club");
        QVERIFY2(form->C_Fla.Active(), qPrintable(m_dialogs.texts().join('|')));
        QCOMPARE(form->C_Fla.RecordCount(), 3);
        // Red, with 12 plays, is the first and current card, so the play below counts for game 2.
        QCOMPARE(form->statusText(0), QStringLiteral("Played 12 times"));

        // Play: the counter goes up in the file and the game plays.
        form->G_TDblClick();
        QCOMPARE(pointsOf(2), 13);
        QCOMPARE(form->PageControl->currentIndex(), 1);
        QVERIFY(form->FlashPlayer);

        // F2: the thumbnail is stored through the procedure.
        QVERIFY(inFile("SELECT FLA_TUMB FROM FLASH WHERE FLA_ID=2").isNull());
        form->Button_ScreenShotClick();
        // A stored thumbnail begins with the JPEG start-of-image marker; before F2 the column was
        // NULL.
        QVERIFY(inFile("SELECT FLA_TUMB FROM FLASH WHERE FLA_ID=2").toByteArray().startsWith("\xff\xd8"));

        // Add.
        const QString swf = appPath("maze.swf");
        {
            QFile f(swf);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(colourMovie(Qt::yellow));
        }
        // The queued path answers the file dialog that adding a game opens.
        m_dialogs.fileAnswers.enqueue(swf);
        form->Addaflashgame1Click();
        // The game is added on the add job's thread, through the server too.
        QTRY_VERIFY_WITH_TIMEOUT(!form->addJob(), 60000);
        QVERIFY(m_dialogs.lastText().startsWith("Game inserted in database."));
        QCOMPARE(games(), 4);
        // The new game takes id 4, after the three games of the catalogue.
        QCOMPARE(inFile("SELECT FLA_SWF FROM FLASH WHERE FLA_ID=4").toByteArray(), colourMovie(Qt::yellow));

        // Rename and delete.
        QVERIFY(form->C_Fla.Locate("FLA_ID", "1"));
        m_dialogs.inputAnswers.enqueue(QStringLiteral("navy"));
        form->Menu_RenameClick();
        // The name is read as raw bytes and decoded by AnsiText, so the check does not depend on
        // the server converting character sets.
        QCOMPARE(AnsiText::decode(inFile("SELECT CAST(FLA_NAME AS VARCHAR(100) CHARACTER SET OCTETS) "
                                         "FROM FLASH WHERE FLA_ID=1").toByteArray()),
                 QStringLiteral("navy"));
        QVERIFY(form->C_Fla.Locate("FLA_ID", "3"));
        m_dialogs.confirmAnswers.enqueue(true);
        form->Menu_DeleteGameClick();
        QVERIFY(inFile("SELECT FLA_ID FROM FLASH WHERE FLA_ID=3").isNull());
        QCOMPARE(games(), 3);
    }

    // refused points at a port with nothing listening; login has no address, so the real catalogue
    // is used with a wrong password; missing names a path the server does not have.
    void serverFailuresInBoxes_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        QTest::newRow("refused") << QStringLiteral("127.0.0.1/%1:/srv/games/Arcade.GAME").arg(FirebirdTestServer::freePort())
                                 << kPlayerPassword
                                 << "Could not reach the server 127.0.0.1: connection refused";
        QTest::newRow("login") << QString() << "wrong" << "The server refused the login for PLAYER";
        QTest::newRow("missing") << m_server.address(QStringLiteral("/srv/games/Arcade.GAME")) << kPlayerPassword
                                 << "The catalogue /srv/games/Arcade.GAME does not exist on 127.0.0.1";
    }
    void serverFailuresInBoxes()
    {
        QFETCH(QString, address);
        QFETCH(QString, password);
        QFETCH(QString, message);
        // The server's failure leaves the catalogue that is open as it was.
        link("Broken", address.isEmpty() ? m_server.address(m_catalogue) : address, "PLAYER", password);
        auto form = showMain();
        QVERIFY(form);
        // With an address, Club is opened first to show that the failure leaves it open; the login
        // row opens nothing first, so no catalogue is active at the end.
        if (!address.isEmpty()) {
            select(*form, "Club");
            QVERIFY(form->C_Fla.Active());
        }
        select(*form, "Broken");
        QCOMPARE(m_dialogs.lastText(), message);
        QCOMPARE(form->C_Fla.Active(), !address.isEmpty());
        QVERIFY(!form->Timer_Close->isActive());
        QVERIFY(form->isVisible());
    }

    // Another program keeps changing the game while ours renames it: with a
    // single attempt allowed the rename is refused, told in words, and the card
    // shows the name the file holds.
    void aRenameMeetingAnotherProgramIsToldInWords()
    {
        auto form = showMain();
        QVERIFY(form);
        select(*form, "Club");
        QVERIFY(form->C_Fla.Locate("FLA_ID", "3"));
        // The number of attempts is global; the scope guard puts it back even if a check ends the
        // test early.
        const int attempts = UpdateConflicts::attempts();
        UpdateConflicts::setAttempts(1);
        const auto restore = qScopeGuard([&] { UpdateConflicts::setAttempts(attempts); });
        CatalogueLink link;
        link.host = FirebirdTestServer::kHost;
        link.port = m_server.port();
        link.path = m_catalogue;
        link.user = kPlayer;
        // Another connection changes game 3 and keeps hold of the row; waitHeld returns an empty
        // string once the row is held.
        RowHolder other(link, kPlayerPassword, QStringLiteral("UPDATE FLASH SET FLA_POINTS=7 WHERE FLA_ID=3"),
                        QStringLiteral("FLA_NAME="));
        QCOMPARE(other.waitHeld(), QString());
        m_dialogs.inputAnswers.enqueue(QStringLiteral("teal"));
        form->Menu_RenameClick();
        other.join();
        // Our rename waited on the held row before it was refused.
        QVERIFY(other.sawWaiter());
        QCOMPARE(m_dialogs.lastText(), QStringLiteral("Another computer is changing this game; try again."));
        QVERIFY(form->C_Fla.Locate("FLA_ID", "3"));
        QCOMPARE(form->C_Fla.FieldByName("FLA_NAME").AsString(), QStringLiteral("green"));
        // The 7 written by the other connection shows that the rows were read anew after the
        // refusal.
        QCOMPARE(form->C_Fla.FieldByName("FLA_POINTS").AsInteger(), 7);
        QCOMPARE(inFile("SELECT FLA_NAME FROM FLASH WHERE FLA_ID=3").toString(), QStringLiteral("green"));
        // Tried again once the other program is done, it is written.
        UpdateConflicts::setAttempts(attempts);
        m_dialogs.inputAnswers.enqueue(QStringLiteral("teal"));
        form->Menu_RenameClick();
        QCOMPARE(inFile("SELECT FLA_NAME FROM FLASH WHERE FLA_ID=3").toString(), QStringLiteral("teal"));
    }

    void twoWindowsOnOneCatalogue()
    {
        auto a = showMain();
        auto b = showMain();
        QVERIFY(a && b);
        select(*a, "Club");
        select(*b, "Club");
        QVERIFY(a->C_Fla.Active() && b->C_Fla.Active());
        QVERIFY(a->C_Fla.Locate("FLA_ID", "3"));
        QVERIFY(b->C_Fla.Locate("FLA_ID", "3"));
        // Each window plays game 3 ten times: 1 + 20 = 21, so no play was lost between the two
        // windows.
        for (int i = 0; i < 10; ++i) {
            a->G_TDblClick();
            b->G_TDblClick();
        }
        QCOMPARE(pointsOf(3), 21);

        // a renames blue while b deletes red; after a refresh each sees the other's change.
        QVERIFY(a->C_Fla.Locate("FLA_ID", "1"));
        m_dialogs.inputAnswers.enqueue(QStringLiteral("navy"));
        a->Menu_RenameClick();
        QVERIFY(b->C_Fla.Locate("FLA_ID", "2"));
        m_dialogs.confirmAnswers.enqueue(true);
        b->Menu_DeleteGameClick();
        // F5 in the card view reads the rows anew.
        QTest::keyClick(a->G_C, Qt::Key_F5);
        QTest::keyClick(b->G_C, Qt::Key_F5);
        QVERIFY(!a->C_Fla.Locate("FLA_ID", "2"));
        QVERIFY(b->C_Fla.Locate("FLA_ID", "1"));
        QCOMPARE(b->C_Fla.FieldByName("FLA_NAME").AsString(), QStringLiteral("navy"));
        QVERIFY(a->C_Fla.Locate("FLA_ID", "3"));
        QCOMPARE(a->C_Fla.FieldByName("FLA_POINTS").AsInteger(), 21);

        // One renames the game the other has just deleted: a clear message,
        // nothing written, and the cards show what the file holds.
        QVERIFY(a->C_Fla.Locate("FLA_ID", "3"));
        QVERIFY(b->C_Fla.Locate("FLA_ID", "3"));
        m_dialogs.confirmAnswers.enqueue(true);
        b->Menu_DeleteGameClick();
        m_dialogs.inputAnswers.enqueue(QStringLiteral("lime"));
        const int boxes = m_dialogs.shown.size();
        a->Menu_RenameClick();
        // Two more boxes: the rename's input box, then the message; the rename was not tried
        // again.
        QCOMPARE(m_dialogs.shown.size(), boxes + 2); // the input box, then the message
        QCOMPARE(m_dialogs.lastText(), QStringLiteral("This game is no longer in the catalogue: it was deleted meanwhile."));
        // With red and green deleted, only blue is left, which shows that a reread the rows after
        // the failure.
        QCOMPARE(a->C_Fla.RecordCount(), 1);
        QVERIFY(!a->C_Fla.Locate("FLA_ID", "3"));
        // Playing a game that the other deleted says so too.
        QVERIFY(b->C_Fla.Locate("FLA_ID", "1"));
        m_dialogs.confirmAnswers.enqueue(true);
        b->Menu_DeleteGameClick();
        QVERIFY(a->C_Fla.Locate("FLA_ID", "1"));
        a->G_TDblClick();
        QCOMPARE(m_dialogs.lastText(), QStringLiteral("This game is no longer in the catalogue: it was deleted meanwhile."));
        QVERIFY(a->C_Fla.IsEmpty());
    }

    void serverStoppedInMidSession()
    {
        auto form = showMain();
        QVERIFY(form);
        select(*form, "Club");
        QVERIFY(form->C_Fla.Active());
        // The server stops with the window still connected, so the next commands find the
        // connection lost.
        m_server.stop();
        const QString lost = QStringLiteral("Could not reach the server 127.0.0.1: the connection was lost");
        form->G_TDblClick();
        QCOMPARE(m_dialogs.lastText(), lost);
        const int boxes = m_dialogs.shown.size();
        m_dialogs.inputAnswers.enqueue(QStringLiteral("navy"));
        form->Menu_RenameClick();
        // The input box is shown before the lost connection comes to light, then the message.
        QCOMPARE(m_dialogs.shown.size(), boxes + 2);
        QCOMPARE(m_dialogs.lastText(), lost);
        QVERIFY(form->isVisible());
        QVERIFY(!form->Timer_Close->isActive());

        // While it is down, choosing the catalogue says so; once back, it opens.
        select(*form, "Club");
        QCOMPARE(m_dialogs.lastText(), QStringLiteral("Could not reach the server 127.0.0.1: connection refused"));
        startServer();
        // Clearing the combo's choice first makes the next choice of Club a change of index.
        form->Combo_Database->setCurrentIndex(-1);
        select(*form, "Club");
        QVERIFY2(form->C_Fla.Active(), qPrintable(m_dialogs.lastText()));
        QCOMPARE(form->C_Fla.RecordCount(), 3);
        form->G_TDblClick();
        // Red goes from 12 to 13: the play tried while the server was down counted nothing.
        QCOMPARE(pointsOf(2), 13);
    }

    // Stops the server once all the tests have run.
    void cleanupTestCase() { m_server.stop(); }
};

JUMBLETOP_APP_TEST_MAIN(SharedAppTest)
#include "SharedAppTest.moc"
