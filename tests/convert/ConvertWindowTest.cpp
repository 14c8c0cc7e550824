/*
 * Drives the real main window through choosing catalogues that older engines wrote, in its
 * database combo box. goodOpenBeside creates and opens a current one-game catalogue "Good" next to
 * a copied old fixture. Each test then queues answers in m_dialogs.confirmAnswers before select
 * and afterwards checks the dialogs recorded in m_dialogs.shown. goodStaysOpenAndTheOldFileAlone
 * is the shared check for every path that must change nothing. The cases cover yes, no, cancelling
 * during progress, a damaged file, a reader child that crashes, a folder that cannot be written
 * and a shared catalogue.
 */
#include "AppTestMain.h"
#include "CatalogueFixture.h"
#include "MainWindowTestBase.h"
#include "OldCatalogues.h"
#include "Unit_Main.h"

#include <QComboBox>
#include <QDir>
#include <QListView>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using namespace CatalogueFixture;
using namespace OldCatalogues;

// Choosing a catalogue that an older engine wrote, in the real main window.
class ConvertWindowTest : public MainWindowTestBase
{
    Q_OBJECT

    QStringList files() const
    {
        // Same flags as the listing in ConvertTest, so that any leftover file in the application
        // folder breaks the exact comparisons.
        return QDir(m_appDir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
    QStringList listed(const TForm_Main &form) const
    {
        // Collects the combo's item texts in order. These are catalogue names without .GAME, for
        // example "Good" and "Shelf".
        QStringList out;
        for (int i = 0; i < form.Combo_Database->count(); ++i)
            out << form.Combo_Database->itemText(i);
        return out;
    }
    // The window with "Good" open, and an old catalogue beside it.
    std::unique_ptr<TForm_Main> goodOpenBeside(const QString &fixtureName, const QString &as)
    {
        // Good gets exactly one game, so a RecordCount of 1 later shows that Good is the open
        // catalogue.
        create(appPath("Good.GAME"), {{1, "kept", 4, {}, "FWS"}});
        // Any failed step returns null, which makes the caller's QVERIFY(form) fail.
        if (!copyTo(fixtureName, appPath(as)))
            return nullptr;
        auto form = showMain();
        if (!form)
            return nullptr;
        select(*form, "Good");
        // Checks that selecting Good really opened it, before the test touches the old file.
        if (form->C_Fla.RecordCount() != 1)
            return nullptr;
        return form;
    }
    // The catalogue that was open stays open, and the old file as it was.
    void goodStaysOpenAndTheOldFileAlone(TForm_Main &form, const QString &old, const QString &fixtureName)
    {
        QVERIFY(form.C_Fla.Active());
        QCOMPARE(form.C_Fla.RecordCount(), 1);
        QCOMPARE(form.OpenDatabasePath, appPath("Good.GAME"));
        QCOMPARE(bytesOf(appPath(old)), bytesOf(fixture(fixtureName)));
        QCOMPARE(files(), QStringList({"Good.GAME", old}));
        // Timer_Close being inactive shows that the window is not about to close after the
        // refusal.
        QVERIFY(!form.Timer_Close->isActive());
    }

private slots:
    // Runs before each test function. The exact files() lists rely on every test starting without
    // another test's files.
    void init() { freshPlace(); }

    void yesConvertsAndOpens_data()
    {
        QTest::addColumn<QString>("fixtureName");
        QTest::addColumn<QString>("version");
        QTest::newRow("Firebird 2.5") << "Shelf.GAME" << "11.2";
        QTest::newRow("Firebird 1.5") << "Shelf15.GAME" << "10.1";
    }
    void yesConvertsAndOpens()
    {
        QFETCH(QString, fixtureName);
        QFETCH(QString, version);
        auto form = goodOpenBeside(fixtureName, "Shelf.GAME");
        QVERIFY(form);
        // The answer is queued before select, which asks the question while it runs and uses up
        // this answer.
        m_dialogs.confirmAnswers.enqueue(true);
        select(*form, "Shelf");
        // Exactly one dialog, the question. On failure, all shown texts are joined with " | " to
        // form the message.
        QVERIFY2(m_dialogs.shown.size() == 1, qPrintable(m_dialogs.texts().join(QLatin1String(" | "))));
        QCOMPARE(m_dialogs.shown.at(0).kind, QStringLiteral("confirm"));
        // The row's version fills the structure number, so the Shelf15 row expects "on-disk
        // structure 10.1".
        QCOMPARE(m_dialogs.shown.at(0).text,
                 QStringLiteral("Shelf was made by an older version of the database engine (on-disk structure %1). "
                                "Convert it so that it can be opened? The original is kept as Shelf.GAME.orig.")
                     .arg(version));
        QVERIFY(form->C_Fla.Active());
        QCOMPARE(form->C_Fla.RecordCount(), expected("Shelf").size());
        QCOMPARE(form->OpenDatabasePath, appPath("Shelf.GAME"));
        QCOMPARE(form->G_C->model()->rowCount(), expected("Shelf").size());
        // The progress dialog must be gone once the conversion has finished.
        QVERIFY(!form->findChild<QProgressDialog *>());
        QCOMPARE(bytesOf(appPath("Shelf.GAME.orig")), bytesOf(fixture(fixtureName)));
        QCOMPARE(files(), QStringList({"Good.GAME", "Shelf.GAME", "Shelf.GAME.orig"}));

        // The next start lists the catalogue once, and never the kept original.
        form.reset();
        auto again = showMain();
        QVERIFY(again);
        // Shelf is listed once, and Shelf.GAME.orig is not listed.
        QCOMPARE(listed(*again), QStringList({"Good", "Shelf"}));
        select(*again, "Shelf");
        // The count is still 1 because m_dialogs keeps the earlier question, so no new dialog
        // appeared.
        QCOMPARE(m_dialogs.shown.size(), 1); // no question: it opens as any other
        QCOMPARE(again->C_Fla.RecordCount(), expected("Shelf").size());
    }

    void noOpensNothing()
    {
        auto form = goodOpenBeside("Shelf8k.GAME", "Shelf8k.GAME");
        QVERIFY(form);
        // Declining must leave everything as it was, and no progress dialog may have appeared.
        m_dialogs.confirmAnswers.enqueue(false);
        select(*form, "Shelf8k");
        QCOMPARE(m_dialogs.shown.size(), 1);
        QCOMPARE(m_dialogs.shown.at(0).kind, QStringLiteral("confirm"));
        QVERIFY(!form->findChild<QProgressDialog *>());
        goodStaysOpenAndTheOldFileAlone(*form, "Shelf8k.GAME", "Shelf8k.GAME");
    }

    void cancelDuringTheProgress()
    {
        auto form = goodOpenBeside("Shelf.GAME", "Shelf.GAME");
        QVERIFY(form);
        m_dialogs.confirmAnswers.enqueue(true);
        // The user presses Cancel once the progress shows part of the work done.
        QString seenLabel;
        QTimer cancel;
        // The 1 ms timer can fire only while select is processing events, so it polls the progress
        // dialog while the conversion is running.
        cancel.setInterval(1);
        connect(&cancel, &QTimer::timeout, this, [&] {
            auto *dialog = form->findChild<QProgressDialog *>(QStringLiteral("Progress_Convert"));
            // Waits until the dialog named Progress_Convert exists and reports a value above 0.
            if (!dialog || dialog->value() <= 0)
                return;
            seenLabel = dialog->labelText();
            // Stopped before clicking so that Cancel is pressed only once.
            cancel.stop();
            auto *button = dialog->findChild<QPushButton *>();
            QVERIFY(button && button->text() == QStringLiteral("Cancel"));
            button->click();
        });
        cancel.start();
        select(*form, "Shelf");
        cancel.stop();
        // A matching label reads, for example, "Converting Shelf: game 5 of 32, 1.5 of 12.0 MB".
        // The 32 is fixed in the pattern as the total game count.
        QVERIFY2(seenLabel.contains(QRegularExpression(R"(^Converting Shelf: game \d+ of 32, [0-9.]+ of [0-9.]+ MB$)")),
                 qPrintable(seenLabel));
        QCOMPARE(m_dialogs.shown.size(), 1); // the question; cancelling says nothing more
        QVERIFY(!form->findChild<QProgressDialog *>());
        goodStaysOpenAndTheOldFileAlone(*form, "Shelf.GAME", "Shelf.GAME");
    }

    // A damaged old file: the user is told which game could not be read, and
    // nothing changes.
    void aDamagedOldFileIsNotConverted()
    {
        auto form = goodOpenBeside("Shelf.GAME", "Shelf.GAME");
        QVERIFY(form);
        {
            QFile f(appPath("Shelf.GAME"));
            QVERIFY(f.open(QIODevice::ReadWrite));
            // Same damage as in ConvertTest: four zeroed pages at the midpoint, rounded down to
            // 4096 bytes.
            f.seek(f.size() / 2 / 4096 * 4096);
            f.write(QByteArray(4 * 4096, '\0'));
        }
        const QByteArray damaged = bytesOf(appPath("Shelf.GAME"));
        m_dialogs.confirmAnswers.enqueue(true);
        select(*form, "Shelf");
        // Two dialogs: the question first, then the error.
        QCOMPARE(m_dialogs.shown.size(), 2);
        const QString text = m_dialogs.shown.at(1).text;
        // The parts of the message are separated by two carriage returns, "\r\r", not newlines.
        QVERIFY2(text.contains(QRegularExpression(R"(^Shelf could not be converted: game \d+: .+\r\rThe original is unchanged\.$)")),
                 qPrintable(text));
        QVERIFY(form->C_Fla.Active());
        QCOMPARE(form->OpenDatabasePath, appPath("Good.GAME"));
        QCOMPARE(bytesOf(appPath("Shelf.GAME")), damaged);
        QCOMPARE(files(), QStringList({"Good.GAME", "Shelf.GAME"}));
    }

    // The old file is read through once in a child process first: a reader
    // that dies on it (here a stand-in for the catalogue tool that kills
    // itself) ends in a box, and the window goes on with nothing changed.
    void aReaderThatDiesLeavesTheWindowUp()
    {
        auto form = goodOpenBeside("Shelf.GAME", "Shelf.GAME");
        QVERIFY(form);
        QTemporaryDir toolDir;
        const QString tool = toolDir.filePath(QStringLiteral("jumbletop-catalog"));
        {
            QFile f(tool);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The script sends SIGSEGV to its own process, so the child dies on a signal.
            f.write("#!/bin/sh\nkill -SEGV $$\n");
        }
        // The script must be executable by its owner to be started.
        QVERIFY(QFile::setPermissions(tool, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        // The variable points the window at the script instead of the usual tool. It is unset
        // right after select so that later tests are not affected.
        qputenv("JUMBLETOP_CATALOG_TOOL", QFile::encodeName(tool));
        m_dialogs.confirmAnswers.enqueue(true);
        select(*form, "Shelf");
        qunsetenv("JUMBLETOP_CATALOG_TOOL");
        QCOMPARE(m_dialogs.shown.size(), 2);
        const QString text = m_dialogs.shown.at(1).text;
        // The text inside the parentheses is left unchecked. Only the fixed start and end of the
        // message are compared.
        QVERIFY2(text.startsWith(QStringLiteral("Shelf could not be read: the reader of older catalogues failed on it ("))
                     && text.endsWith(QStringLiteral(").\r\rThe original is unchanged.")),
                 qPrintable(text));
        goodStaysOpenAndTheOldFileAlone(*form, "Shelf.GAME", "Shelf.GAME");
    }

    void aFolderThatCannotBeWritten()
    {
        auto form = goodOpenBeside("Shelf.GAME", "Shelf.GAME");
        QVERIFY(form);
        // The old permissions are saved so they can be restored.
        const QFileDevice::Permissions was = QFile::permissions(m_appDir->path());
        // No write bit is set for anyone, so nothing can be created in the folder.
        QVERIFY(QFile::setPermissions(m_appDir->path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner
                                                            | QFileDevice::ReadGroup | QFileDevice::ExeGroup));
        // The queued answer goes unused because an information box is shown in place of the
        // question.
        m_dialogs.confirmAnswers.enqueue(true); // never asked
        select(*form, "Shelf");
        // Restored before any check, since a failing QVERIFY returns at once and would leave the
        // folder locked for cleanup.
        QFile::setPermissions(m_appDir->path(), was);
        QCOMPARE(m_dialogs.shown.size(), 1);
        QCOMPARE(m_dialogs.shown.at(0).kind, QStringLiteral("information"));
        const QString text = m_dialogs.shown.at(0).text;
        QVERIFY2(text.startsWith("Shelf was made by an older version of the database engine (on-disk structure "
                                 "11.2) and must be converted"),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("the folder %1 cannot be written").arg(m_appDir->path())), qPrintable(text));
        // The message gives the command for converting into a new file elsewhere, with the old
        // path in quotes.
        QVERIFY2(text.contains(QStringLiteral("jumbletop-catalog convert \"%1\" NEW.GAME").arg(appPath("Shelf.GAME"))),
                 qPrintable(text));
        goodStaysOpenAndTheOldFileAlone(*form, "Shelf.GAME", "Shelf.GAME");
    }

    // A shared catalogue's server refuses an old file in the engine's words;
    // the user is told to convert it there.
    void anOldSharedCatalogueIsToBeConvertedOnTheServer()
    {
        QVERIFY(copyTo("Shelf.GAME", appPath("Shelf.GAME")));
        QString engineText;
        // Attaching directly must throw a DataError. Its message carries the engine's own wording,
        // including "found 11.2".
        try {
            Session attach(appPath("Shelf.GAME"));
        } catch (const DataError &e) {
            engineText = e.message();
        }
        QVERIFY2(engineText.contains("found 11.2"), qPrintable(engineText));
        CatalogueLink link;
        link.host = QStringLiteral("games.example");
        link.path = QStringLiteral("/srv/games/Shelf.GAME");
        // The static helper builds the message from the link's host and path and from the
        // structure number found in the engine text.
        QCOMPARE(TForm_Main::oldSharedCatalogueMessage(link, engineText),
                 QStringLiteral("The shared catalogue /srv/games/Shelf.GAME on games.example was made by an older "
                                "version of the database engine (on-disk structure 11.2). It must be converted on "
                                "the server with the catalogue tool:\r\rjumbletop-catalog convert "
                                "/srv/games/Shelf.GAME"));
        // Engine text that holds no on-disk structure mismatch gives an empty message.
        QVERIFY(TForm_Main::oldSharedCatalogueMessage(link, "connection refused").isEmpty());
        // Nothing in this test may write to the old file.
        QCOMPARE(bytesOf(appPath("Shelf.GAME")), bytesOf(fixture("Shelf.GAME")));
    }
};

JUMBLETOP_APP_TEST_MAIN(ConvertWindowTest)
#include "ConvertWindowTest.moc"
