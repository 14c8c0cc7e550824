/*
 * Tests the main window's add, rename and delete commands against real catalogue files. Each test
 * builds a catalogue with create, opens it through the catalogue box, queues the answers for the
 * window's dialogs in m_dialogs, and then calls the menu handlers directly. Results are checked in
 * two places: in the window's dataset and card grid, and in the file itself through storedGames,
 * which reads on a connection of its own. An add runs as a job that the window exposes through
 * addJob(), so clickAdd and the drop path wait for that job to be gone before they check anything.
 */
#include "AnsiText.h"
#include "AppTestMain.h"
#include "FileBytes.h"
#include "CatalogueFixture.h"
#include "FlashPlayer.h"
#include "MainWindowTestBase.h"
#include "ScriptedDialogs.h"
#include "SwfMovie.h"
#include "Unit_Main.h"

#include <QAction>
#include <QComboBox>
#include <QFileInfo>
#include <QMenu>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QListView>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

using namespace CatalogueFixture;

namespace {

// The file dialog's title. Every add that opens the dialog records it first, so texts()
// comparisons begin with it.
const QString kOpenTitle = QStringLiteral("Please select a valid flash game file (SWF) from your hdd");
// The message after a single successful add. Its lines are split by bare carriage returns, so a
// comparison must keep "\r" and not use "\n".
const QString kInserted = QStringLiteral(
    "Game inserted in database. Things that you can to do:\r\r1. Rename the new game: right click on "
    "game and press on \"Rename game\" menu.\r2. Create a tumbnail: start the new game and press on "
    "F2 button while playing.");
// Shown after any add that ends without a stored game: a missing file, a folder, a refused insert
// or a cancelled large add.
const QString kNotInserted = QStringLiteral("Flash game was not inserted in database.");
// Asked by the delete command. A bool queued in confirmAnswers answers it.
const QString kDeleteQuestion = QStringLiteral("Do you want to delete selected game?");

// A row as the catalogue file holds it.
struct StoredGame
{
    // FLA_ID, the key of the map that storedGames returns.
    int id = 0;
    // The raw bytes of FLA_NAME, with no character set applied, so tests compare exactly what was
    // written (for example 100 bytes of 0xE9).
    QByteArray name;
    // Kept as a QVariant, so a NULL count would not compare equal to QVariant(0).
    QVariant points;
    // Filled from the query's "FLA_TUMB IS NULL" column, not from the picture itself.
    bool thumbnailNull = true;
    // The whole FLA_SWF blob, compared byte for byte with the file that was added.
    QByteArray swf;
};

// Reads the file on a connection of its own, so what it sees is what was
// committed, not what the window's cache holds.
QMap<int, StoredGame> storedGames(const QString &path)
{
    // A fresh UUID in the connection name means each call opens a new connection, apart from the
    // window's. Repeated reads in one test never share a name.
    SqlConnection connection(QStringLiteral("reader-") + QUuid::createUuid().toString());
    connection.setParam(QStringLiteral("Database"), path);
    connection.setParam(QStringLiteral("User_Name"), kUser);
    connection.setParam(QStringLiteral("Password"), kPassword);
    connection.Open();
    QMap<int, StoredGame> games;
    {
        // The query lives in an inner block so it is destroyed before the connection is closed
        // below.
        QSqlQuery query(connection.database());
        query.setForwardOnly(true);
        // Casting the name to BLOB SUB_TYPE 0 returns its stored bytes untranslated. "FLA_TUMB IS
        // NULL" yields a boolean, so the thumbnail itself is never read.
        if (!query.exec(QStringLiteral("SELECT FLA_ID, CAST(FLA_NAME AS BLOB SUB_TYPE 0), FLA_POINTS, "
                                       "FLA_TUMB IS NULL, FLA_SWF FROM FLASH")))
            throw DataError(query.lastError().text());
        while (query.next()) {
            StoredGame g;
            g.id = query.value(0).toInt();
            g.name = query.value(1).toByteArray();
            g.points = query.value(2);
            g.thumbnailNull = query.value(3).toBool();
            g.swf = query.value(4).toByteArray();
            // A QMap keyed by id keeps keys() in ascending order, which comparisons such as {4, 5,
            // 6} depend on.
            games.insert(g.id, g);
        }
    }
    connection.Close();
    return games;
}

// The file refuses one kind of change, as a catalogue with a rule of its own would.
void refuse(const QString &path, const QString &event)
{
    // Session opens the catalogue file directly, outside the window, before the window attaches
    // it.
    Session session(path);
    session.exec(QStringLiteral("CREATE EXCEPTION E_REFUSED 'refused'"));
    // The trigger fires before every row event of the named kind (INSERT, UPDATE or DELETE) and
    // raises E_REFUSED, so each such statement on FLASH fails.
    session.exec(QStringLiteral("CREATE TRIGGER T_REFUSE FOR FLASH ACTIVE BEFORE %1 AS "
                                "BEGIN EXCEPTION E_REFUSED; END").arg(event));
}

QByteArray randomBytes(qsizetype size)
{
    // Uninitialized is fine here because the loop below overwrites every byte.
    QByteArray bytes(size, Qt::Uninitialized);
    // The fixed seed 42 makes the content repeatable: the same size always gives the same bytes,
    // so a failing row can be reproduced.
    QRandomGenerator generator(42);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(generator.bounded(256));
    return bytes;
}

} // namespace

// The add, rename and delete commands of the main window, driven through its handlers with
// scripted dialogs.
class EditTest : public MainWindowTestBase
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_files; // where the user's SWF files lie

    // Writes a file into this test's own folder. It returns an empty string if the file cannot be
    // opened or is written short, and callers check that before they use the path.
    QString userFile(const QString &name, const QByteArray &bytes) const
    {
        const QString path = m_files->filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return QString();
        return path;
    }

    // Opens the catalogue, as the user does through the catalogue box.
    std::unique_ptr<TForm_Main> openCatalogue(const QString &entry)
    {
        // showMain can yield null, and every failure here returns null, so callers only need
        // QVERIFY(form).
        auto form = showMain();
        if (!form)
            return nullptr;
        // Catalogue box entries are file names without ".GAME": Arcade.GAME appears as "Arcade".
        const int index = form->Combo_Database->findText(entry);
        if (index < 0)
            return nullptr;
        // Changing the box's index is what opens the catalogue. C_Fla.Active() then tells whether
        // it opened.
        form->Combo_Database->setCurrentIndex(index);
        if (!form->C_Fla.Active())
            return nullptr;
        form->PageControl->setCurrentIndex(0);
        // Dialogs shown while opening are dropped, so later texts() comparisons start with the
        // command under test.
        m_dialogs.shown.clear();
        return form;
    }

    // "Add a flash game", waiting for the add to end: the window stays live meanwhile.
    static bool clickAdd(TForm_Main &form)
    {
        form.Addaflashgame1Click();
        // Returns at once when no job was started, for example after a cancelled dialog. Otherwise
        // it keeps the event loop running for up to two minutes and returns false if the job is
        // still there.
        return QTest::qWaitFor([&] { return !form.addJob(); }, 120000);
    }

    QString cardName(const TForm_Main &form, int row) const
    {
        // Column 0's display text is the name the card shows.
        return form.G_C->model()->index(row, 0).data(Qt::DisplayRole).toString();
    }

    QStringList cardNames(const TForm_Main &form) const
    {
        QStringList names;
        for (int row = 0; row < form.G_C->model()->rowCount(); ++row)
            names << cardName(form, row);
        return names;
    }

    // The current game's name and the focused card, which must be the same game.
    QString currentName(TForm_Main &form) const
    {
        // When the grid's focused row and the dataset's current row differ, the result is a text
        // no game is named. Any name comparison then fails and shows why.
        if (form.G_C->currentIndex().row() != form.C_Fla.currentIndex())
            return QStringLiteral("<focus and current row differ>");
        return form.C_Fla.FieldByName(QStringLiteral("FLA_NAME")).AsString();
    }

private slots:
    void init()
    {
        // freshPlace sets up an empty place for the catalogues. A new file folder replaces the
        // previous test's, which is deleted with it.
        freshPlace();
        m_files = std::make_unique<QTemporaryDir>();
    }

    void withoutGamesTheCommandsDoNothing()
    {
        create(appPath("Empty.GAME"));
        auto form = showMain();
        QVERIFY(form);
        // The queued file must still be there after the add: it proves the file dialog was never
        // opened.
        m_dialogs.fileAnswers.enqueue(userFile("maze.swf", "FWS"));

        // No catalogue chosen yet.
        QVERIFY(clickAdd(*form));
        // With no catalogue chosen, the add only asks for a database.
        QCOMPARE(m_dialogs.texts(), QStringList{"Please select a database."});
        QCOMPARE(m_dialogs.fileAnswers.size(), 1); // the file dialog never opened
        form->Menu_RenameClick();
        form->Menu_DeleteGameClick();
        // Rename and delete add no dialog of their own while no catalogue is open: the count stays
        // at the one message.
        QCOMPARE(m_dialogs.shown.size(), 1);

        // A catalogue without games: nothing to rename or delete.
        form->Combo_Database->setCurrentIndex(form->Combo_Database->findText("Empty"));
        QVERIFY(form->C_Fla.Active());
        m_dialogs.shown.clear();
        // Answers are queued so that a rename or delete question would be answered. An empty shown
        // list then proves neither was asked.
        m_dialogs.inputAnswers.enqueue(QStringLiteral("new"));
        m_dialogs.confirmAnswers.enqueue(true);
        form->Menu_RenameClick();
        form->Menu_DeleteGameClick();
        QVERIFY(m_dialogs.shown.isEmpty());
        QVERIFY(form->C_Fla.IsEmpty());
        // Nothing was left in edit or waiting to be written.
        QVERIFY(!form->C_Fla.hasPendingChanges());
    }

    void addsAGame_data()
    {
        // Existing ids, the user's file, its bytes, and the id and stored name bytes the add must
        // give.
        QTest::addColumn<QList<int>>("existingIds");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("expectedId");
        QTest::addColumn<QByteArray>("expectedName");

        const QByteArray movie = SwfMovie::demo(1).toSwf();
        // No rows: the first id is 1.
        QTest::newRow("empty catalogue") << QList<int>{} << "maze.swf" << movie << 1 << QByteArray("maze.swf");
        // Ids 3, 10 and 57 give 57 + 1 = 58. The gaps 1, 2 and 4 to 9 are not reused.
        QTest::newRow("largest id 57, free ids below")
            << QList<int>{3, 57, 10} << "maze.swf" << movie << 58 << QByteArray("maze.swf");
        // The length 18 is passed explicitly because the text contains a zero byte, which would
        // end a C string. Its bytes are "plain text" (10), "\r\n" (2), "\0" (1), "\xff" (1) and "
        // end" (4), 18 in all.
        QTest::newRow("not a movie, stored as is")
            << QList<int>{1} << "notes.txt" << QByteArray("plain text\r\n\0\xff end", 18) << 2
            << QByteArray("notes.txt");
        // An empty file is still stored, as an empty blob.
        QTest::newRow("empty file") << QList<int>{1} << "nothing.swf" << QByteArray() << 2
                                    << QByteArray("nothing.swf");
        // Larger than the engine's BLOB segments, with every byte value.
        QTest::newRow("3 MB of every byte value")
            << QList<int>{1} << "big.swf" << randomBytes(3 * 1024 * 1024 + 7) << 2 << QByteArray("big.swf");
        // 146 'n' plus ".swf" makes 150 characters. The first 100 are all 'n', so the extension
        // never reaches the stored name.
        const QString longName = QString(146, QLatin1Char('n')) + QStringLiteral(".swf");
        QTest::newRow("150-character name is cut to 100")
            << QList<int>{1} << longName << movie << 2 << QByteArray(100, 'n');
        // 60 U+0416 plus ".swf" is expected back as 50 characters, 100 bytes of UTF-8 at two bytes
        // each, so no character is split.
        QTest::newRow("name in UTF-8 cut at a character boundary")
            << QList<int>{1} << QString(60, QChar(0x0416)) + ".swf" << movie << 2
            << QString(50, QChar(0x0416)).toUtf8();
        // What the Windows program reads: one byte, one character.
        QTest::newRow("name in Windows-1252 cut at 100 characters")
            << QList<int>{1} << QString(120, QChar(0xE9)) + ".swf" << movie << 2 << QByteArray(100, '\xe9');
    }
    void addsAGame()
    {
        QFETCH(QList<int>, existingIds);
        QFETCH(QString, fileName);
        QFETCH(QByteArray, bytes);
        QFETCH(int, expectedId);
        QFETCH(QByteArray, expectedName);

        QList<Game> games;
        // Existing rows are named "game N", played 2N times, with a thumbnail, so the checks below
        // can tell them apart from the added row.
        for (const int id : existingIds)
            games.append({id, "game " + QByteArray::number(id), id * 2, QByteArray("thumb"), "FWS"});
        const QString catalogue = create(appPath("Arcade.GAME"), games);
        auto form = openCatalogue("Arcade");
        QVERIFY(form);
        const QString file = userFile(fileName, bytes);
        QVERIFY(!file.isEmpty());
        m_dialogs.fileAnswers.enqueue(file);

        QVERIFY(clickAdd(*form));

        // Exactly two dialogs: the file dialog and the success message, in that order.
        QCOMPARE(m_dialogs.texts(), (QStringList{kOpenTitle, kInserted}));
        QCOMPARE(m_dialogs.shown.constLast().kind, QStringLiteral("information"));
        // The filter lists both cases of the extension. addDialogOffersMoviesInEitherCase shows
        // why.
        QCOMPARE(m_dialogs.lastFilter, QStringLiteral("Flash files (*.swf *.SWF)"));
        QCOMPARE(m_dialogs.lastDefaultSuffix, QStringLiteral(".swf"));

        // The new card is the current one, without a picture, played 0 times.
        QCOMPARE(form->C_Fla.RecordCount(), games.size() + 1);
        QCOMPARE(form->C_Fla.state(), ClientDataSet::State::Browse);
        QVERIFY(!form->C_Fla.hasPendingChanges());
        QCOMPARE(form->C_Fla.FieldByName("FLA_ID").AsInteger(), expectedId);
        // AnsiText::decode turns the expected stored bytes into the text the dataset shows, so the
        // same row checks both sides.
        QCOMPARE(currentName(*form), AnsiText::decode(expectedName));
        QCOMPARE(form->C_Fla.FieldByName("FLA_POINTS").AsInteger(), 0);
        // The added row has no picture yet.
        QVERIFY(form->C_Fla.blobIsNull("FLA_TUMB"));
        QCOMPARE(cardName(*form, form->G_C->currentIndex().row()), AnsiText::decode(expectedName));
        // Status field 0 reflects the count of the new current row, which is 0.
        QCOMPARE(form->statusText(0), QStringLiteral("Played 0 times"));

        // Read back from the file on its own connection, to see what was committed.
        const QMap<int, StoredGame> stored = storedGames(catalogue);
        QCOMPARE(stored.size(), games.size() + 1);
        QVERIFY(stored.contains(expectedId));
        const StoredGame &added = stored[expectedId];
        QCOMPARE(added.name, expectedName);
        QCOMPARE(added.points, QVariant(0));
        QVERIFY(added.thumbnailNull);
        // Sizes are compared first, so a truncated blob reports its length rather than an
        // unreadable byte difference.
        QCOMPARE(added.swf.size(), bytes.size());
        QVERIFY(added.swf == bytes);
        // Every earlier row keeps its name.
        for (const Game &g : std::as_const(games))
            QCOMPARE(stored[g.id].name, g.name); // the others untouched
    }

    // The desktop's file dialogs (GTK, the portal) match the filter's patterns
    // with regard to case. A real Qt file dialog told to do the same, given the
    // filter the add command gives, must still offer the movie however its
    // name is spelt, and nothing else.
    void addDialogOffersMoviesInEitherCase_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::newRow("lower case") << "maze.swf";
        QTest::newRow("upper case") << "PONG.SWF";
    }
    void addDialogOffersMoviesInEitherCase()
    {
        QFETCH(QString, fileName);
        create(appPath("Arcade.GAME"), {{1, "old", 0, {}, "FWS"}});
        auto form = openCatalogue("Arcade");
        QVERIFY(form);
        QVERIFY(!userFile(fileName, SwfMovie::demo(1).toSwf()).isEmpty());
        QVERIFY(!userFile("notes.txt", "not a movie").isEmpty());
        QVERIFY(clickAdd(*form)); // the scripted dialog cancels; only its filter is kept
        QCOMPARE(m_dialogs.texts(), QStringList{kOpenTitle});
        QCOMPARE(m_dialogs.lastDefaultSuffix, QStringLiteral(".swf"));

        // A real Qt dialog built from the title, folder and filter the add command passed to the
        // scripted one.
        QFileDialog dialog(nullptr, kOpenTitle, m_files->path(), m_dialogs.lastFilter);
        // A non-native dialog is needed because its file list is a QListView the test can find.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        // With CaseSensitive, Qt matches "*.swf" only in lower case, as those desktop dialogs do,
        // so "PONG.SWF" is offered only through the filter's "*.SWF".
        dialog.setFilter(dialog.filter() | QDir::CaseSensitive);
        dialog.show();
        // "listView" is the object name of the non-native dialog's file list.
        auto *list = dialog.findChild<QListView *>(QStringLiteral("listView"));
        QVERIFY(list);
        const auto offered = [&] {
            QStringList names;
            const QModelIndex root = list->rootIndex();
            for (int row = 0; row < list->model()->rowCount(root); ++row)
                names << list->model()->index(row, 0, root).data().toString();
            return names;
        };
        // QTRY because the dialog's file model fills its rows asynchronously. notes.txt must not
        // appear.
        QTRY_COMPARE_WITH_TIMEOUT(offered(), QStringList{fileName}, 10000);
    }

    void addingTheSameFileTwiceGivesTwoGames()
    {
        // The one existing id is 4, so the two adds must get 5 and 6.
        const QString catalogue = create(appPath("Arcade.GAME"), {{4, "old", 1, {}, "FWS"}});
        auto form = openCatalogue("Arcade");
        QVERIFY(form);
        const QByteArray movie = SwfMovie::demo(2).toSwf();
        const QString file = userFile("maze.swf", movie);
        // Both answers are queued together; each add takes the next one.
        m_dialogs.fileAnswers << file << file;
        QVERIFY(clickAdd(*form));
        QVERIFY(clickAdd(*form));
        QCOMPARE(m_dialogs.texts(), (QStringList{kOpenTitle, kInserted, kOpenTitle, kInserted}));
        QCOMPARE(form->C_Fla.RecordCount(), 3);
        // The second added row (6) is current after the second add.
        QCOMPARE(form->C_Fla.FieldByName("FLA_ID").AsInteger(), 6);

        const QMap<int, StoredGame> stored = storedGames(catalogue);
        QCOMPARE(stored.keys(), (QList<int>{4, 5, 6}));
        QCOMPARE(stored[5].name, QByteArray("maze.swf"));
        QCOMPARE(stored[6].name, QByteArray("maze.swf"));
        QVERIFY(stored[5].swf == movie && stored[6].swf == movie);
    }

    void cancellingTheFileDialogChangesNothing()
    {
        create(appPath("Arcade.GAME"), {{1, "one", 1, {}, "FWS"}});
        auto form = openCatalogue("Arcade");
        QVERIFY(form);
        // The empty answer queue makes the scripted file dialog cancel.
        QVERIFY(clickAdd(*form)); // no file queued: the user cancels
        QCOMPARE(m_dialogs.texts(), QStringList{kOpenTitle});
        QCOMPARE(form->C_Fla.RecordCount(), 1);
        QVERIFY(!form->C_Fla.hasPendingChanges());
    }

    void aFileThatCannotBeReadIsNotInserted_data()
    {
        QTest::addColumn<QString>("kind");
        // The path below is never created, as if a missing name were typed.
        QTest::newRow("typed name of a missing file") << "missing";
        // A directory carries the chosen name, so the path exists but cannot be read as a file.
        QTest::newRow("a folder") << "folder";
    }
    void aFileThatCannotBeReadIsNotInserted()
    {
        QFETCH(QString, kind);
        const QString catalogue = create(appPath("Arcade.GAME"), {{1, "one", 3, {}, "FWS"}, {2, "two", 1, {}, "FWS"}});
        auto form = openCatalogue("Arcade");
        QVERIFY(form);
        // The second row is made current first, so the check below proves the failed add leaves it
        // current.
        form->C_Fla.setCurrentIndex(1);
        QString path = m_files->filePath("typed.swf");
        if (kind == "folder")
            QVERIFY(QDir(m_files->path()).mkdir("typed.swf"));
        m_dialogs.fileAnswers.enqueue(path);

        QVERIFY(clickAdd(*form));

        QCOMPARE(m_dialogs.texts(), (QStringList{kOpenTitle, kNotInserted}));
        QCOMPARE(cardNames(*form), (QStringList{"one", "two"}));
        QCOMPARE(form->C_Fla.state(), ClientDataSet::State::Browse);
        QVERIFY(!form->C_Fla.hasPendingChanges());
        QCOMPARE(form->C_Fla.currentIndex(), 1);
        QCOMPARE(currentName(*form), QStringLiteral("two"));
        // The failed add does not leave Q_Ex1 open.
        QVERIFY(!form->Q_Ex1.Active());

        // Nothing of the failed game is written by the next change.
        m_dialogs.fileAnswers.enqueue(userFile("good.swf", "FWS good"));
        QVERIFY(clickAdd(*form));
        QCOMPARE(m_dialogs.lastText(), kInserted);
        const QMap<int, StoredGame> stored = storedGames(catalogue);
        QCOMPARE(stored.keys(), (QList<int>{1, 2, 3}));
        QCOMPARE(stored[3].name, QByteArray("good.swf"));
    }

    // The success message used to follow any return of the write, even one
    // that wrote nothing.
    void aGameTheFileRefusesIsReportedAndLeavesNoCard()
    {
        const QString catalogue = create(appPath("Arcade.GAME"), {{1, "one", 3, {}, "FWS"}});
        // Every insert into FLASH now fails inside the engine.
        refuse(catalogue, "INSERT");
        auto form = openCatalogue("Arcade");
        QVERIFY(form);
        m_dialogs.fileAnswers.enqueue(userFile("maze.swf", "FWS maze"));

        QVERIFY(clickAdd(*form));

        QCOMPARE(m_dialogs.texts(), (QStringList{kOpenTitle, kNotInserted}));
        QCOMPARE(cardNames(*form), QStringList{"one"});
        QCOMPARE(form->C_Fla.state(), ClientDataSet::State::Browse);
        QVERIFY(!form->C_Fla.hasPendingChanges());
        QCOMPARE(currentName(*form), QStringLiteral("one"));

        // A later change is written on its own, without the refused game.
        m_dialogs.inputAnswers.enqueue(QStringLiteral("renamed"));
        form->Menu_RenameClick();
        const QMap<int, StoredGame> stored = storedGames(catalogue);
        QCOMPARE(stored.keys(), QList<int>{1});
        QCOMPARE(stored[1].name, QByteArray("renamed"));
    }

    void severalFilesAreAddedWithOneSummary_data()
    {
        // One file list, either chosen in the add dialog or dropped on the card grid.
        QTest::addColumn<bool>("dropped"); // else chosen in the add dialog
        QTest::newRow("chosen together") << false;
        QTest::newRow("dropped on the cards") << true;
    }
    void severalFilesAreAddedWithOneSummary()
    {
        QFETCH(bool, dropped);
        const QString catalogue = create(appPath("Arcade.GAME"), {{7, "old", 5, {}, "FWS"}});
        auto form = openCatalogue("Arcade");
        QVERIFY(form);
        // Starts with the "CWS" signature, so it counts as a movie although the rest is random.
        const QByteArray compressed = QByteArray("CWS\x0a") + randomBytes(300);
        // Expected: maze.swf, packed.swf and renamed.SWF.txt (which starts with "ZWS") are added;
        // notes.txt has no signature and gone.swf was never written. That gives 3 added and 2
        // refused.
        const QStringList files{userFile("maze.swf", SwfMovie::demo(1).toSwf()), userFile("notes.txt", "plain text"),
                                userFile("packed.swf", compressed), m_files->filePath("gone.swf"),
                                userFile("renamed.SWF.txt", "ZWS lzma")};
        // Records each gameAdded signal, so the order of the ids can be checked.
        QSignalSpy added(form.get(), &TForm_Main::gameAdded);

        if (dropped) {
            QMimeData mime;
            QList<QUrl> urls;
            for (const QString &f : files)
                urls << QUrl::fromLocalFile(f);
            mime.setUrls(urls);
            QWidget *target = form->G_C->viewport();
            const QPoint at = target->rect().center();
            QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(target, &enter);
            // The enter event must be accepted, otherwise a real drag would never deliver the drop
            // below.
            QVERIFY(enter.isAccepted());
            QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(target, &drop);
            QVERIFY(drop.isAccepted());
            // The drop starts the job after it returns, so the test first waits for the job to
            // appear and then for it to end.
            QTRY_VERIFY(form->addJob());
            QVERIFY(QTest::qWaitFor([&] { return !form->addJob(); }, 120000));
            // A drop opens no file dialog: the summary is the only dialog.
            QCOMPARE(m_dialogs.shown.size(), 1);
        } else {
            m_dialogs.filesAnswers.enqueue(files);
            QVERIFY(clickAdd(*form));
            // The file dialog and then the summary.
            QCOMPARE(m_dialogs.shown.size(), 2);
            QCOMPARE(m_dialogs.shown.at(0).text, kOpenTitle);
        }

        const QString notSwf = QStringLiteral("not an SWF movie (no FWS, CWS or ZWS signature)");
        // The summary's lines split on "\r": 0 the count, 1 blank, 2 the heading, 3 and 4 one
        // refused file each. Five in all.
        const QStringList summary = m_dialogs.lastText().split(QLatin1Char('\r'));
        QCOMPARE(summary.value(0), QStringLiteral("3 games were added to the database."));
        QCOMPARE(summary.value(2), QStringLiteral("Not added (2):"));
        QCOMPARE(summary.value(3), QStringLiteral("notes.txt: ") + notSwf);
        // The reason for a missing file is not fixed here, only which file it names.
        QVERIFY2(summary.value(4).startsWith(QStringLiteral("gone.swf: ")), qPrintable(summary.value(4)));
        QCOMPARE(summary.size(), 5);

        // One after another, each the current card in turn: the last one stays current.
        QList<int> addedIds;
        for (const QList<QVariant> &signal : std::as_const(added))
            addedIds << signal.at(0).toInt();
        // Ids follow the largest existing id 7: 8, 9 and 10, in the order of the list.
        QCOMPARE(addedIds, (QList<int>{8, 9, 10}));
        QCOMPARE(form->C_Fla.RecordCount(), 4);
        QVERIFY(!form->C_Fla.hasPendingChanges());
        // The last file added stays the current card.
        QCOMPARE(currentName(*form), QStringLiteral("renamed.SWF.txt"));
        QCOMPARE(form->statusText(0), QStringLiteral("Played 0 times"));
        const QMap<int, StoredGame> stored = storedGames(catalogue);
        QCOMPARE(stored.keys(), (QList<int>{7, 8, 9, 10}));
        QCOMPARE(stored[8].name, QByteArray("maze.swf"));
        QVERIFY(stored[8].swf == SwfMovie::demo(1).toSwf());
        QCOMPARE(stored[9].name, QByteArray("packed.swf"));
        QVERIFY(stored[9].swf == compressed);
        // Id 10 is renamed.SWF.txt, stored with a count of 0.
        QCOMPARE(stored[10].points, QVariant(0));
    }

    // A large game is written on another thread: the window keeps answering,
    // and cancelling in the progress dialog adds nothing.
    void aLargeAddCanBeCancelled()
    {
        const QString catalogue = create(appPath("Arcade.GAME"), {{1, "one", 3, {}, "FWS"}});
        auto form = openCatalogue("Arcade");
        QVERIFY(form);
        // 48 MB plus the signature, large enough that the job is still running when cancel is
        // clicked.
        m_dialogs.fileAnswers.enqueue(userFile("big.swf", QByteArray("FWS") + randomBytes(48 * 1024 * 1024)));
        // Called directly, not through clickAdd, so the test can act while the job runs.
        form->Addaflashgame1Click();
        QVERIFY(form->addJob());
        QProgressDialog *dialog = form->findChild<QProgressDialog *>();
        QVERIFY(dialog);
        // The progress dialog's first push button is taken as its cancel button.
        QPushButton *cancel = dialog->findChild<QPushButton *>();
        QVERIFY(cancel);
        cancel->click();
        QVERIFY(QTest::qWaitFor([&] { return !form->addJob(); }, 120000));
        // A cancelled add reports the same message as a failed one.
        QCOMPARE(m_dialogs.texts(), (QStringList{kOpenTitle, kNotInserted}));
        QCOMPARE(cardNames(*form), QStringList{"one"});
        QCOMPARE(storedGames(catalogue).keys(), QList<int>{1});
    }

    void renames_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("new name") << "Maze Runner" << QByteArray("Maze Runner");
        // An empty answer is stored as an empty name.
        QTest::newRow("empty text") << "" << QByteArray("");
        QTest::newRow("unchanged") << "second" << QByteArray("second");
        // 150 'x' are cut to their first 100.
        QTest::newRow("150 characters cut to 100") << QString(150, QLatin1Char('x')) << QByteArray(100, 'x');
        // Quotes, a semicolon and "--" must be stored exactly as typed.
        QTest::newRow("quotes and a semicolon") << "it's \"x\"; --" << QByteArray("it's \"x\"; --");
    }
    void renames()
    {
        QFETCH(QString, typed);
        QFETCH(QByteArray, expected);
        const QString catalogue = create(appPath("Arcade.GAME"),
                                         {{1, "first", 9, {}, "FWS"}, {2, "second", 5, {}, "FWS"}});
        auto form = openCatalogue("Arcade");
        QVERIFY(form);
        // The second row ("second", 5 plays) is the one renamed.
        form->C_Fla.setCurrentIndex(1);
        m_dialogs.inputAnswers.enqueue(typed);

        form->Menu_RenameClick();

        QCOMPARE(m_dialogs.shown.size(), 1);
        QCOMPARE(m_dialogs.shown.constFirst().kind, QStringLiteral("input"));
        QCOMPARE(m_dialogs.shown.constFirst().text, QStringLiteral("Enter the new game"));
        QCOMPARE(m_dialogs.lastInputCaption, QStringLiteral("Rename game"));
        // The input box starts with the current name and accepts 255 characters, although only 100
        // are stored.
        QCOMPARE(m_dialogs.lastInputValue, QStringLiteral("second"));
        QCOMPARE(m_dialogs.lastInputMaxLength, 255);
        QCOMPARE(cardNames(*form), (QStringList{"first", QString::fromUtf8(expected)}));
        QCOMPARE(currentName(*form), QString::fromUtf8(expected));
        QVERIFY(!form->C_Fla.hasPendingChanges());

        const QMap<int, StoredGame> stored = storedGames(catalogue);
        QCOMPARE(stored[2].name, expected);
        // The rename leaves the play count as it was.
        QCOMPARE(stored[2].points, QVariant(5));
        QCOMPARE(stored[1].name, QByteArray("first"));
    }

    void cancellingTheRenameOrAnsweringNoChangesNothing()
    {
        const QString catalogue = create(appPath("Arcade.GAME"),
                                         {{1, "first", 9, {}, "FWS"}, {2, "second", 5, {}, "FWS"}});
        auto form = openCatalogue("Arcade");
        QVERIFY(form);
        // nullopt is the cancelled input box; false is No to the delete question.
        m_dialogs.inputAnswers.enqueue(std::nullopt);
        form->Menu_RenameClick();
        m_dialogs.confirmAnswers.enqueue(false);
        form->Menu_DeleteGameClick();

        QCOMPARE(m_dialogs.texts(), (QStringList{"Enter the new game", kDeleteQuestion}));
        QCOMPARE(m_dialogs.shown.at(1).kind, QStringLiteral("confirm"));
        QCOMPARE(cardNames(*form), (QStringList{"first", "second"}));
        QCOMPARE(form->C_Fla.state(), ClientDataSet::State::Browse);
        QVERIFY(!form->C_Fla.hasPendingChanges());
        QCOMPARE(storedGames(catalogue).size(), 2);
    }

    void deletesAfterYesAndTheNextCardBecomesCurrent()
    {
        const QString catalogue = create(appPath("Arcade.GAME"),
                                         {{1, "a", 9, {}, "FWS"}, {2, "b", 5, {}, "FWS"}, {3, "c", 1, {}, "FWS"}});
        auto form = openCatalogue("Arcade");
        QVERIFY(form);
        // The middle row "b" is the one deleted.
        form->C_Fla.setCurrentIndex(1);
        m_dialogs.confirmAnswers.enqueue(true);

        form->Menu_DeleteGameClick();

        QCOMPARE(m_dialogs.texts(), QStringList{kDeleteQuestion});
        QCOMPARE(cardNames(*form), (QStringList{"a", "c"}));
        // After "b" goes, the next card "c" becomes current, and the status bar shows c's count of
        // 1.
        QCOMPARE(currentName(*form), QStringLiteral("c"));
        QCOMPARE(form->statusText(0), QStringLiteral("Played 1 times"));
        QCOMPARE(storedGames(catalogue).keys(), (QList<int>{1, 3}));

        // The last card: the one before it becomes current.
        m_dialogs.confirmAnswers.enqueue(true);
        form->Menu_DeleteGameClick();
        QCOMPARE(cardNames(*form), QStringList{"a"});
        QCOMPARE(currentName(*form), QStringLiteral("a"));
        QCOMPARE(storedGames(catalogue).keys(), QList<int>{1});
    }

    // A deleted game's favourites go with it: the next game added takes its
    // id (one more than the largest), and an old favourite would play that one.
    void deletingAGameRemovesItsFavorites_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        // Only [Gone] names Arcade with position 3. [Beta] has the same position but names another
        // catalogue, so it stays.
        QTest::newRow("one favourite")
            << QByteArray("; my games\r\n[Alpha]\r\nArchive=Arcade\r\nPosition=2\r\n"
                          "[Gone]\r\nArchive=Arcade\r\nPosition=3\r\n"
                          "[Beta]\r\nArchive=Other\r\nPosition=3\r\n")
            << QByteArray("; my games\r\n[Alpha]\r\nArchive=Arcade\r\nPosition=2\r\n"
                          "[Beta]\r\nArchive=Other\r\nPosition=3\r\n");
        // Named as the favourites menu finds the catalogue: letters a to z in any case.
        QTest::newRow("two names, one in other case, the last without a line end")
            << QByteArray("[Gone]\nArchive=Arcade\nPosition=3\n[ Kept ]\n archive = Arcade \nposition=1\n"
                          "[Also gone]\nARCHIVE=ARCADE\nPosition = 3")
            << QByteArray("[ Kept ]\n archive = Arcade \nposition=1\n");
        // No section points to the deleted game, so the file stays as it was.
        QTest::newRow("none of it") << QByteArray("[Alpha]\nArchive=Arcade\nPosition=2\n")
                                    << QByteArray("[Alpha]\nArchive=Arcade\nPosition=2\n");
    }
    void deletingAGameRemovesItsFavorites()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        const QString catalogue = create(appPath("Arcade.GAME"),
                                         {{1, "a", 9, {}, "FWS"}, {2, "b", 5, {}, "FWS"}, {3, "c", 1, {}, "FWS"}});
        // Other.GAME also has an id 3, so its favourite at position 3 must survive.
        create(appPath("Other.GAME"), {{3, "other", 1, {}, "FWS"}});
        // The favourites file is named after the running executable's file name plus ".ini", in
        // the program's place.
        const QString ini =
            appPath(QFileInfo(QCoreApplication::applicationFilePath()).fileName() + QStringLiteral(".ini"));
        QVERIFY(writeFile(ini, before));
        auto form = openCatalogue("Arcade");
        QVERIFY(form);
        QVERIFY(form->C_Fla.Locate("FLA_ID", "3"));
        m_dialogs.confirmAnswers.enqueue(true);
        // Triggering the menu action goes through its connection, not through a direct call to the
        // handler.
        form->Menu_DeleteGame->trigger();
        QCOMPARE(storedGames(catalogue).keys(), (QList<int>{1, 2}));
        // Compared byte for byte: the lines that stay keep their text and line ends.
        QCOMPARE(readAll(ini), after);

        // The next game takes the deleted one's id; no favourite leads to it.
        m_dialogs.fileAnswers.enqueue(userFile("new.swf", "FWS new"));
        QVERIFY(clickAdd(*form));
        // Ids 1 and 2 remain, so the next id is 2 + 1 = 3, the deleted game's.
        QCOMPARE(form->C_Fla.FieldByName("FLA_ID").AsInteger(), 3);
        // Emitting aboutToShow makes the popup build its favourites submenu.
        emit form->PopupMenu->aboutToShow();
        for (QAction *item : form->Menu_Favorites->actions()) {
            const QVariantMap carried = item->data().toMap();
            // No entry may carry Arcade (in any case) with position 3, which would now play the
            // new game.
            QVERIFY2(!(carried.value("Archive").toString().compare("Arcade", Qt::CaseInsensitive) == 0
                       && carried.value("Position").toInt() == 3),
                     qPrintable(item->text()));
        }
        QVERIFY(!form->statusText(1).contains("favorites", Qt::CaseInsensitive));
    }

    // The play command raises the counter in the file only; the cached row
    // keeps the count it was read with.
    void changesAfterTheCounterWasRaisedInTheFileAreWritten()
    {
        const QString catalogue = create(appPath("Arcade.GAME"),
                                         {{1, "first", 9, {}, "FWS"}, {2, "second", 5, {}, "FWS"}});
        auto form = openCatalogue("Arcade");
        QVERIFY(form);
        for (const int id : {1, 2}) {
            // The same statement for both rows raises each count in the file by one, behind the
            // dataset's back.
            form->Q_Ex1.SetSQL(QStringLiteral("UPDATE FLASH SET FLA_POINTS=FLA_POINTS+1 WHERE FLA_ID=?"));
            form->Q_Ex1.SetParams({id});
            form->Q_Ex1.ExecSQL();
        }
        // The cached row still holds 9 while the file holds 10.
        QCOMPARE(form->C_Fla.pointsAt(0), 9);

        m_dialogs.inputAnswers.enqueue(QStringLiteral("renamed"));
        form->Menu_RenameClick();
        // Row 0 was renamed. Row 1, whose file count changed from 5 to 6, is deleted next.
        form->C_Fla.setCurrentIndex(1);
        m_dialogs.confirmAnswers.enqueue(true);
        form->Menu_DeleteGameClick();

        QCOMPARE(cardNames(*form), QStringList{"renamed"});
        const QMap<int, StoredGame> stored = storedGames(catalogue);
        QCOMPARE(stored.keys(), QList<int>{1});
        QCOMPARE(stored[1].name, QByteArray("renamed"));
        // 9 + 1 = 10: the rename does not write the cached count back.
        QCOMPARE(stored[1].points, QVariant(10)); // the raised count is kept, not the cached 9
    }

    void aRefusedRenameOrDeleteShowsWhatTheFileHolds_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("rename") << "rename";
        QTest::newRow("delete") << "delete";
    }
    void aRefusedRenameOrDeleteShowsWhatTheFileHolds()
    {
        QFETCH(QString, command);
        const QString catalogue = create(appPath("Arcade.GAME"),
                                         {{1, "first", 9, {}, "FWS"}, {2, "second", 5, {}, "FWS"}});
        // Only the statement the command needs is refused.
        refuse(catalogue, command == "rename" ? "UPDATE" : "DELETE");
        auto form = openCatalogue("Arcade");
        QVERIFY(form);
        form->C_Fla.setCurrentIndex(1);
        m_dialogs.inputAnswers.enqueue(QStringLiteral("renamed"));
        m_dialogs.confirmAnswers.enqueue(true);

        if (command == "rename")
            form->Menu_RenameClick();
        else
            form->Menu_DeleteGameClick();

        // A refused change shows no message of its own.
        QCOMPARE(m_dialogs.shown.size(), 1); // only the question; no message
        QCOMPARE(cardNames(*form), (QStringList{"first", "second"}));
        QCOMPARE(form->C_Fla.state(), ClientDataSet::State::Browse);
        QVERIFY(!form->C_Fla.hasPendingChanges());
        // Grid focus and dataset row still agree after the refused write.
        QCOMPARE(form->G_C->currentIndex().row(), form->C_Fla.currentIndex());
        if (command == "rename")
            QCOMPARE(currentName(*form), QStringLiteral("second"));
        const QMap<int, StoredGame> stored = storedGames(catalogue);
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored[2].name, QByteArray("second"));
    }

    void renamingOrDeletingThePlayingGameKeepsItPlaying()
    {
        const QByteArray movie = SwfMovie::demo(3).toSwf();
        const QString catalogue = create(appPath("Arcade.GAME"),
                                         {{1, "playing", 9, {}, movie}, {2, "other", 5, {}, movie}});
        auto form = openCatalogue("Arcade");
        QVERIFY(form);
        // Plays the current card, the first row "playing".
        form->G_TDblClick();
        // On failure, the dialogs shown explain why no player was created.
        QVERIFY2(form->FlashPlayer, qPrintable(m_dialogs.texts().join('|')));
        QTRY_VERIFY_WITH_TIMEOUT(form->FlashPlayer->isMovieLoaded(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!form->FlashPlayer->isSuspended(), 10000);
        FlashPlayer *player = form->FlashPlayer;
        // Back on page 0, where the card commands act.
        form->PageControl->setCurrentIndex(0);

        m_dialogs.inputAnswers.enqueue(QStringLiteral("still playing"));
        form->Menu_RenameClick();
        QCOMPARE(cardNames(*form), (QStringList{"still playing", "other"}));
        m_dialogs.confirmAnswers.enqueue(true);
        form->Menu_DeleteGameClick();
        QCOMPARE(cardNames(*form), QStringList{"other"});
        QCOMPARE(storedGames(catalogue).keys(), QList<int>{2});

        // The same player object is still there after the rename and the delete.
        QCOMPARE(form->FlashPlayer, player);
        QVERIFY(form->FlashPlayer->isMovieLoaded());
        // A short wait, so a suspension that followed later would show.
        QTest::qWait(300);
        QVERIFY(!form->FlashPlayer->isSuspended());
        // The player stays in the play panel.
        QCOMPARE(form->FlashPlayer->parentWidget(), form->Panel_PlayCenter);
    }
};

// The test main for this class.
JUMBLETOP_APP_TEST_MAIN(EditTest)
#include "EditTest.moc"
