/*
 * Tests what TForm_Main::OpenCatalogueFile does with a path handed to it. init gives each test a
 * fresh data directory and a separate temporary directory standing for anywhere else. A test
 * creates the files, queues the scripted answers in m_dialogs.confirmAnswers before the hand-over,
 * since the window's question takes the next one. It then calls handOver, which waits until a box
 * appears or the expected catalogue is open. Finally it checks the boxes shown, the data
 * directory's files, the file locks and the catalogue box.
 */
#include "AppTestMain.h"
#include "CatalogueFixture.h"
#include "FileLocks.h"
#include "MainWindowTestBase.h"
#include "OldCatalogues.h"
#include "Unit_Main.h"

#include <QComboBox>
#include <QDir>
#include <QProgressDialog>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>

using namespace CatalogueFixture;

// Opening a catalogue that the file manager (or a terminal) hands over: from
// the data directory at once, from elsewhere copied in with the user's
// leave, never over a catalogue there, and anything else refused.
class OpenFileTest : public MainWindowTestBase
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_elsewhere;

    // The directory behind this is made anew by init for each test, so nothing placed outside
    // carries over between tests or rows.
    QString outside(const QString &name) const { return m_elsewhere->filePath(name); }
    // cleanPath drops redundant separators, so the text can be compared with the directory that
    // the confirm box names.
    QString dataDir() const { return QDir::cleanPath(m_appDir->path()); }
    QStringList files() const
    {
        // Hidden and system files are listed too and sorted by name, so any file left over in the
        // data directory makes the comparisons fail.
        return QDir(m_appDir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
    // Hands path over and waits until the window has dealt with it: a box
    // was shown, or the catalogue the test expects is open.
    bool handOver(TForm_Main &form, const QString &path, const QString &opens = {},
                  const std::function<bool()> &orDone = {})
    {
        // Counted before the call, so only boxes shown by this hand-over end the wait.
        const qsizetype boxes = m_dialogs.shown.size();
        // encodeName turns the path into local 8-bit file-name bytes, the form in which a path
        // arrives from outside.
        form.OpenCatalogueFile(QFile::encodeName(path));
        // qWaitFor keeps processing events while polling, for up to 30000 ms, and returns false on
        // timeout, so the caller's QVERIFY fails instead of hanging.
        return QTest::qWaitFor(
            [&] {
                // With an empty opens no catalogue is expected, so only a new box or orDone can
                // end the wait.
                return m_dialogs.shown.size() > boxes || (!opens.isEmpty() && form.OpenDatabasePath == opens)
                       || (orDone && orDone());
            },
            30000);
    }
    // Used only in failure messages, so a failing test shows every box text it saw.
    QString boxes() const { return m_dialogs.texts().join(QLatin1String(" | ")); }

private slots:
    void init()
    {
        freshPlace();
        // Assigning the new pointer destroys the previous test's temporary directory together with
        // its files.
        m_elsewhere = std::make_unique<QTemporaryDir>();
    }

    void aCatalogueInTheDataDirectoryOpensAtOnce_data()
    {
        QTest::addColumn<bool>("listedAtStart");
        QTest::newRow("listed in the box") << true;
        QTest::newRow("put there while the program runs") << false;
    }
    void aCatalogueInTheDataDirectoryOpensAtOnce()
    {
        QFETCH(bool, listedAtStart);
        // Created before showMain in one row and after it in the other, so both a catalogue
        // already listed and one that appears while the program runs must open without a box.
        if (listedAtStart)
            create(appPath("Arcade.GAME"), {{1, "pong", 3, {}, "FWS"}});
        auto form = showMain();
        QVERIFY(form);
        if (!listedAtStart)
            create(appPath("Arcade.GAME"), {{1, "pong", 3, {}, "FWS"}});
        // The expected path equals the handed path, so the wait ends only once OpenDatabasePath
        // has become it.
        QVERIFY(handOver(*form, appPath("Arcade.GAME"), appPath("Arcade.GAME")));
        QVERIFY2(m_dialogs.shown.isEmpty(), qPrintable(boxes()));
        QCOMPARE(form->Combo_Database->currentText(), QStringLiteral("Arcade"));
        QCOMPARE(form->PageControl->currentWidget(), form->Tab_Select);
        QCOMPARE(form->C_Fla.RecordCount(), 1);
        QVERIFY(FileLocks::isHeld(appPath("Arcade.GAME")));
        // Still one entry: opening a catalogue already in the directory does not list it twice.
        QCOMPARE(form->Combo_Database->count(), 1);
    }

    void yesCopiesTheCatalogueInAndOpensIt()
    {
        create(appPath("Demo.GAME"));
        const QString source = create(outside("Arcade.GAME"), {{1, "pong", 3, {}, "FWS"}});
        const QByteArray before = OldCatalogues::bytesOf(source);
        auto form = showMain();
        QVERIFY(form);
        // Answers the "Add ... to your catalogues?" question with yes.
        m_dialogs.confirmAnswers.enqueue(true);
        QVERIFY(handOver(*form, source, appPath("Arcade.GAME")));
        QCOMPARE(m_dialogs.shown.size(), 1);
        QCOMPARE(m_dialogs.shown.at(0).kind, QStringLiteral("confirm"));
        QCOMPARE(m_dialogs.shown.at(0).text,
                 QStringLiteral("Add Arcade to your catalogues? It is copied into %1.").arg(dataDir()));
        // QTRY_VERIFY polls with events processed, up to its default timeout, rather than checking
        // once.
        QTRY_VERIFY(FileLocks::isHeld(appPath("Arcade.GAME")));
        QCOMPARE(form->C_Fla.RecordCount(), 1);
        QCOMPARE(form->Combo_Database->currentText(), QStringLiteral("Arcade"));
        // Demo.GAME was there before; exactly these two files must remain, with no leftover from
        // the copy.
        QCOMPARE(files(), QStringList({"Arcade.GAME", "Demo.GAME"}));
        // The original is only read.
        QCOMPARE(OldCatalogues::bytesOf(source), before);
        QVERIFY(!FileLocks::isHeld(source));
    }

    void noLeavesEverythingAsItWas()
    {
        create(appPath("Demo.GAME"), {{1, "kept", 1, {}, "FWS"}});
        const QString source = create(outside("Arcade.GAME"));
        auto form = showMain();
        QVERIFY(form);
        select(*form, "Demo");
        QCOMPARE(form->C_Fla.RecordCount(), 1);
        m_dialogs.confirmAnswers.enqueue(false);
        // No path is expected to open, so the wait ends on the question box itself.
        QVERIFY(handOver(*form, source));
        QCOMPARE(m_dialogs.shown.size(), 1);
        QCOMPARE(files(), QStringList({"Demo.GAME"}));
        // The catalogue open before the refusal stays open and keeps its lock.
        QCOMPARE(form->OpenDatabasePath, appPath("Demo.GAME"));
        QCOMPARE(form->Combo_Database->count(), 1);
        QVERIFY(FileLocks::isHeld(appPath("Demo.GAME")));
    }

    // The box says so and offers nothing else: no question comes after it.
    void aCatalogueOfThatNameIsNeverReplaced_data()
    {
        QTest::addColumn<QString>("there");
        QTest::addColumn<QString>("given");
        // The three rows show that a file of that name in any letter case, or a link with the same
        // base name, all count as the same catalogue.
        QTest::newRow("same name") << "Arcade.GAME" << "Arcade.GAME";
        QTest::newRow("another letter case") << "arcade.game" << "Arcade.GAME";
        QTest::newRow("a link of that name") << "Arcade.GAMELINK" << "Arcade.GAME";
    }
    void aCatalogueOfThatNameIsNeverReplaced()
    {
        QFETCH(QString, there);
        QFETCH(QString, given);
        if (there.endsWith(QLatin1String(".GAMELINK"))) {
            QFile link(appPath(there));
            QVERIFY(link.open(QIODevice::WriteOnly));
            link.write("Server=localhost:/srv/Arcade.GAME\nUser=PLAYER\n");
        } else {
            create(appPath(there), {{1, "mine", 9, {}, "FWS"}});
        }
        const QByteArray kept = OldCatalogues::bytesOf(appPath(there));
        const QString source = create(outside(given), {{1, "theirs", 1, {}, "FWS"}});
        auto form = showMain();
        QVERIFY(form);
        // Should the window ask anything, this yes would add the file; the checks below prove it
        // is never consumed.
        m_dialogs.confirmAnswers.enqueue(true); // would be taken by a question, were one asked
        QVERIFY(handOver(*form, source));
        QCOMPARE(m_dialogs.shown.size(), 1);
        QCOMPARE(m_dialogs.shown.at(0).kind, QStringLiteral("information"));
        QCOMPARE(m_dialogs.shown.at(0).text,
                 QStringLiteral("Your catalogues already hold one named %1 (%2). It stays as it is, and %3 is not added.")
                     .arg(QFileInfo(there).completeBaseName(), appPath(there), source));
        QCOMPARE(files(), QStringList({there}));
        QCOMPARE(OldCatalogues::bytesOf(appPath(there)), kept);
        // Nothing was opened, so no catalogue data set is active.
        QVERIFY(!form->C_Fla.Active());
    }

    void whatIsNoCatalogueIsRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("says");
        // The bytes of a picture under a name without the catalogue extension are refused for the
        // name alone.
        QTest::newRow("a picture") << "Arcade.jpg" << QByteArray("\xff\xd8\xff\xe0") << "only catalogues (NAME.GAME)";
        QTest::newRow("no database inside") << "Arcade.GAME" << QByteArray(4096, 'x') << "is not a Jumbletop catalogue";
        QTest::newRow("an empty file") << "Arcade.GAME" << QByteArray() << "is not a Jumbletop catalogue";
        QTest::newRow("a link without a server") << "Arcade.GAMELINK" << QByteArray("User=PLAYER\n")
                                                 << "is not a Jumbletop catalogue";
        // The single byte "-" marks this row: no file is written, so the handed path does not
        // exist.
        QTest::newRow("missing") << "Gone.GAME" << QByteArray("-") << "does not exist!";
    }
    void whatIsNoCatalogueIsRefused()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, says);
        create(appPath("Demo.GAME"), {{1, "kept", 1, {}, "FWS"}});
        // Every other row writes its bytes, an empty file included.
        if (bytes != "-") {
            QFile file(outside(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        auto form = showMain();
        QVERIFY(form);
        select(*form, "Demo");
        m_dialogs.confirmAnswers.enqueue(true);
        QVERIFY(handOver(*form, outside(name)));
        QCOMPARE(m_dialogs.shown.size(), 1);
        QCOMPARE(m_dialogs.shown.at(0).kind, QStringLiteral("information"));
        QVERIFY2(m_dialogs.shown.at(0).text.contains(says), qPrintable(boxes()));
        QVERIFY2(m_dialogs.shown.at(0).text.contains(outside(name)), qPrintable(boxes()));
        QCOMPARE(files(), QStringList({"Demo.GAME"}));
        QCOMPARE(form->OpenDatabasePath, appPath("Demo.GAME"));
        // The refusal must leave Timer_Close stopped, so the program keeps running after it.
        QVERIFY(!form->Timer_Close->isActive());
    }

    // A link is added the same way; opening it then reaches for its server,
    // which here is nowhere, and the box says so.
    void aLinkIsCopiedInAndOpened()
    {
        QFile link(outside("Club.GAMELINK"));
        QVERIFY(link.open(QIODevice::WriteOnly));
        link.write("# Jumbletop catalogue link\nServer=127.0.0.1/1:/srv/games/Club.GAME\nUser=PLAYER\n");
        link.close();
        auto form = showMain();
        QVERIFY(form);
        m_dialogs.confirmAnswers.enqueue(true);
        QVERIFY(handOver(*form, outside("Club.GAMELINK")));
        // Two boxes are expected: the question, then the one about the unreachable server; the
        // longer timeout leaves time for the connection attempt to fail.
        QTRY_VERIFY_WITH_TIMEOUT(m_dialogs.shown.size() == 2, 60000);
        QCOMPARE(m_dialogs.shown.at(0).text,
                 QStringLiteral("Add Club to your catalogues? It is copied into %1.").arg(dataDir()));
        QCOMPARE(files(), QStringList({"Club.GAMELINK"}));
        // The link is copied byte for byte, unchanged.
        QCOMPARE(OldCatalogues::bytesOf(appPath("Club.GAMELINK")), OldCatalogues::bytesOf(outside("Club.GAMELINK")));
        QCOMPARE(form->Combo_Database->currentText(), QStringLiteral("Club"));
        // The entry now selected must be the link, not a plain catalogue.
        QVERIFY(form->databaseEntry(form->Combo_Database->currentIndex()).isLink());
    }

    // An old catalogue, once copied in, meets the question to convert it.
    void anOldCatalogueIsCopiedAndThenConverted()
    {
        QVERIFY(OldCatalogues::copyTo(QStringLiteral("Shelf.GAME"), outside("Shelf.GAME")));
        auto form = showMain();
        QVERIFY(form);
        // Answers are taken in queue order: the first goes to the add question, the second to the
        // conversion question.
        m_dialogs.confirmAnswers.enqueue(true);  // add it
        m_dialogs.confirmAnswers.enqueue(false); // but do not convert it now
        QVERIFY(handOver(*form, outside("Shelf.GAME")));
        QTRY_VERIFY_WITH_TIMEOUT(m_dialogs.shown.size() == 2, 30000);
        QVERIFY2(m_dialogs.shown.at(1).text.startsWith(QStringLiteral("Shelf was made by an older version")),
                 qPrintable(boxes()));
        QCOMPARE(files(), QStringList({"Shelf.GAME"}));
        // Declining the conversion leaves the copy identical to the source.
        QCOMPARE(OldCatalogues::bytesOf(appPath("Shelf.GAME")), OldCatalogues::bytesOf(outside("Shelf.GAME")));
    }

    // A large file shows its copy's progress; Cancel leaves no piece of it.
    void aLargeCopyShowsItsProgressAndCancelLeavesNothing()
    {
        // The header of a real catalogue, then enough bytes to be large.
        QByteArray bytes = OldCatalogues::bytesOf(emptyCatalogue());
        // 40 * 1024 * 1024 = 41,943,040 zero bytes after the header make the copy last long enough
        // for its progress dialog to show a value.
        bytes.append(QByteArray(40 * 1024 * 1024, '\0'));
        QFile file(outside("Big.GAME"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
        file.close();
        auto form = showMain();
        QVERIFY(form);
        m_dialogs.confirmAnswers.enqueue(true);
        int seenValue = -1;
        QTimer watch;
        // With a zero interval this runs on each pass of the event loop; once the dialog is
        // visible with a value above 0 it records that value and cancels.
        connect(&watch, &QTimer::timeout, this, [&] {
            auto *progress = form->findChild<QProgressDialog *>(QStringLiteral("Progress_Copy"));
            if (!progress || !progress->isVisible() || progress->value() <= 0)
                return;
            seenValue = progress->value();
            progress->cancel();
        });
        watch.start(0);
        // No catalogue is expected to open; the wait ends when a progress value was seen and the
        // dialog named Progress_Copy no longer exists.
        QVERIFY2(handOver(*form, outside("Big.GAME"), {},
                          [&] {
                              return seenValue > 0
                                     && !form->findChild<QProgressDialog *>(QStringLiteral("Progress_Copy"));
                          }),
                 qPrintable(QStringLiteral("no progress seen and cancelled; boxes: %1").arg(boxes())));
        // The cancel adds no box of its own.
        QCOMPARE(m_dialogs.shown.size(), 1); // the question only
        // The data directory was empty before, so an empty list means no part of the cancelled
        // copy was left behind.
        QCOMPARE(files(), QStringList());
        // Nothing was added to the catalogue box either.
        QCOMPARE(form->Combo_Database->count(), 0);
    }
};

JUMBLETOP_APP_TEST_MAIN(OpenFileTest)
#include "OpenFileTest.moc"
