#include "AppTestMain.h"
#include "CatalogueFixture.h"
#include "EngineFileName.h"
#include "FileLocks.h"
#include "FileTools.h"
#include "FlashPlayer.h"
#include "InstalledProgram.h"
#include "GameCardModel.h"
#include "JpegCodec.h"
#include "MainWindowTestBase.h"
#include "OtherUser.h"
#include "ScriptedDialogs.h"
#include "SettingsStore.h"
#include "Unit_Main.h"
#include "Unit_Wait.h"

#include <QComboBox>
#include <QDir>
#include <QListView>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineView>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

using namespace CatalogueFixture;

// The cards as the view drew them on its viewport.
static QImage drawnCards(const TForm_Main &form)
{
    return form.G_C->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Whether the band of a card's name line holds anything drawn on the card's
// own background: the name's letters.
static bool lineIsInked(const QImage &shot, const QRect &card, int line, int lineSpacing)
{
    const QColor background = shot.pixelColor(card.left() + 2, card.top() + 2);
    const QRect band(card.left() + 4, card.top() + 3 + line * lineSpacing, GameCardDelegate::nameWidth(), lineSpacing);
    for (int y = band.top(); y <= band.bottom(); ++y) {
        for (int x = band.left(); x <= band.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (qAbs(c.red() - background.red()) + qAbs(c.green() - background.green())
                    + qAbs(c.blue() - background.blue()) > 120)
                return true;
        }
    }
    return false;
}

// The middle of a card's picture, below its name's lines.
static QColor pictureMiddle(const QImage &shot, const QRect &card, int lines, int lineSpacing)
{
    return shot.pixelColor(card.left() + 1 + GameCardModel::kPictureSize.width() / 2,
                           card.top() + 1 + lines * lineSpacing + 4 + GameCardModel::kPictureSize.height() / 2);
}

class MainWindowTest : public MainWindowTestBase
{
    Q_OBJECT

    void select(TForm_Main &form, const QString &entry)
    {
        const int index = form.Combo_Database->findText(entry);
        QVERIFY2(index >= 0, qPrintable(entry));
        form.Combo_Database->setCurrentIndex(index);
    }

    QStringList entries(const TForm_Main &form) const
    {
        QStringList out;
        for (int i = 0; i < form.Combo_Database->count(); ++i)
            out << form.Combo_Database->itemText(i);
        return out;
    }

private slots:
    void init()
    {
        freshPlace();
    }

    void startsOnTheWebPageCentredAtItsSize_data()
    {
        QTest::addColumn<int>("storedWidth");
        QTest::addColumn<int>("storedHeight");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("nothing stored") << 0 << 0 << QSize(514, 460);
        QTest::newRow("too small") << 300 << 200 << QSize(450, 350);
        QTest::newRow("stored size") << 600 << 500 << QSize(600, 500);
    }
    void startsOnTheWebPageCentredAtItsSize()
    {
        QFETCH(int, storedWidth);
        QFETCH(int, storedHeight);
        QFETCH(QSize, expected);
        if (storedWidth) {
            SettingsStore key;
            key.open();
            key.writeInteger("Width", storedWidth);
            key.writeInteger("Height", storedHeight);
            key.writeInteger("Top", 3); // placement is decided by centring, not by these
            key.writeInteger("Left", 5);
            QVERIFY(key.close());
        }
        auto form = showMain();
        QVERIFY(form);
        QCOMPARE(form->PageControl->currentIndex(), 2);
        QCOMPARE(form->PageControl->tabText(0), QStringLiteral("Select a game"));
        QCOMPARE(form->PageControl->tabText(1), QStringLiteral("Play the game"));
        QCOMPARE(form->PageControl->tabText(2), QStringLiteral("Web page"));
        QCOMPARE(form->windowTitle(), QStringLiteral("Jumbletop 1.01"));
        QCOMPARE(form->size(), expected);
        const QPoint desktopCentre = form->screen()->availableGeometry().center();
        QTRY_VERIFY((form->frameGeometry().center() - desktopCentre).manhattanLength() <= 2);
        QVERIFY(form->Combo_Database->currentIndex() < 0);
        QVERIFY(form->C_Fla.IsEmpty());
        QVERIFY(!form->Button_ScreenShot->isVisible());
        QVERIFY(form->Timer_Web->isActive());
        QVERIFY(!form->Timer_Close->isActive());
    }

    // The window shown at start stays that window while WebEngine's views
    // come into it (the description page, the player made ready for the
    // first game): Qt does not make its native window anew, which the user
    // would see as a flicker and a window placed again.
    void keepsItsNativeWindowWhileWebEngineStarts()
    {
        TForm_Main form(m_appDir->path() + QLatin1Char('/'), m_dialogs);
        // Each native window the form is given, from the first on.
        struct WindowIds : QObject
        {
            QList<WId> seen;
            bool eventFilter(QObject *watched, QEvent *event) override
            {
                if (event->type() == QEvent::WinIdChange) {
                    const WId id = static_cast<QWidget *>(watched)->internalWinId();
                    if (id && !seen.contains(id))
                        seen << id;
                }
                return false;
            }
        } ids;
        form.installEventFilter(&ids);
        QSignalSpy loaded(form.Web, &QWebEngineView::loadFinished);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(FlashPlayer::isPrepared(), 30000);
        QCOMPARE(ids.seen.size(), 1);
        QCOMPARE(form.internalWinId(), ids.seen.constFirst());
    }

    void listsCataloguesSortedWithoutRegardToCase()
    {
        for (const char *name : {"b.GAME", "A.game", "c.txt", ".game", "Mixed.GaMe"}) {
            QFile f(appPath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QVERIFY(QDir(m_appDir->path()).mkdir("old.game"));
        auto form = showMain();
        QVERIFY(form);
        QCOMPARE(entries(*form), (QStringList{"", "A", "b", "Mixed", "old"}));
        QVERIFY(form->Combo_Database->currentIndex() < 0);
    }

    void opensACatalogueMostPlayedFirst()
    {
        create(appPath("Arcade.game"), {{1, "five", 5, {}, "a"}, {2, "twelve", 12, {}, "b"},
                                        {3, "zero", 0, {}, "c"}});
        create(appPath("Empty.GAME"));
        auto form = showMain();
        QVERIFY(form);
        select(*form, "Arcade");
        QVERIFY(m_dialogs.shown.isEmpty());
        QCOMPARE(form->C_Fla.RecordCount(), 3);
        QCOMPARE(form->C_Fla.nameAt(0), QStringLiteral("twelve"));
        QCOMPARE(form->C_Fla.nameAt(2), QStringLiteral("zero"));
        QCOMPARE(form->statusText(0), QStringLiteral("Played 12 times"));
        // The name matched without regard to case; the path is the file's own.
        QCOMPARE(form->OpenDatabasePath, appPath("Arcade.game"));
        QCOMPARE(form->G_C->model()->rowCount(), 3);
        QCOMPARE(form->G_C->currentIndex().row(), 0);

        // Focus and current row follow each other.
        form->G_C->setCurrentIndex(form->G_C->model()->index(1, 0));
        QCOMPARE(form->C_Fla.currentIndex(), 1);
        QCOMPARE(form->statusText(0), QStringLiteral("Played 5 times"));
        form->C_Fla.setCurrentIndex(2);
        QCOMPARE(form->G_C->currentIndex().row(), 2);

        // An empty catalogue leaves the previous count in the status bar.
        select(*form, "Empty");
        QVERIFY(form->C_Fla.Active());
        QVERIFY(form->C_Fla.IsEmpty());
        QCOMPARE(form->G_C->model()->rowCount(), 0);
        QCOMPARE(form->statusText(0), QStringLiteral("Played 0 times"));
        QCOMPARE(form->OpenDatabasePath, appPath("Empty.GAME"));
        QVERIFY(!form->Timer_Close->isActive());
    }

    void theWaitWindowIsUpWhileTheEngineAttaches()
    {
        create(appPath("Arcade.GAME"), {{1, "one", 1, {}, "a"}});
        auto form = showMain();
        QVERIFY(form);
        bool waitShown = false;
        // Runs when the opening lets the queue run, before it attaches.
        QTimer::singleShot(0, form.get(), [&] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (auto *wait = qobject_cast<TForm_Wait *>(w))
                    waitShown = wait->isVisible() && !form->Connection.Connected();
            }
        });
        select(*form, "Arcade");
        QVERIFY(waitShown);
        for (QWidget *w : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<TForm_Wait *>(w)); // freed afterwards
    }

    void refusedFilesEndTheProgram_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing (a directory)")
            << "directory" << "Jumbletop database \"%1\" does not exist!";
        QTest::newRow("in use")
            << "in use"
            << "Jumbletop database file \"%1\" is used by another process.\rMaybe you have another "
               "instance of the Jumbletop application running.";
        QTest::newRow("read-only")
            << "read-only"
            << "Jumbletop database file \"%1\" is \"Read Only\".\rRemove the \"Read Olny\" atribute.";
    }
    void refusedFilesEndTheProgram()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        create(appPath("Good.GAME"), {{1, "kept", 4, {}, "a"}});
        QString path = appPath("Bad.GAME");
        QProcess holder;
        if (kind == "directory") {
            QVERIFY(QDir(m_appDir->path()).mkdir("Bad.GAME"));
        } else {
            create(path, {{1, "x", 0, {}, "a"}});
            if (kind == "read-only") {
                QVERIFY(::chmod(QFile::encodeName(path).constData(), 0444) == 0);
            } else {
                // Another process attaches the file with the engine and keeps it.
                holder.start("isql-fb", {"-q", "-u", kUser, "-p", kPassword, path});
                QVERIFY(holder.waitForStarted());
                QTRY_VERIFY_WITH_TIMEOUT(FileLocks::isHeld(path), 20000);
            }
        }
        auto form = showMain();
        QVERIFY(form);
        select(*form, "Good");
        select(*form, "Bad");
        QCOMPARE(m_dialogs.texts(), QStringList{message.arg(path)});
        // The open catalogue stays as it was until the program ends.
        QCOMPARE(form->OpenDatabasePath, appPath("Good.GAME"));
        QCOMPARE(form->C_Fla.RecordCount(), 1);
        QCOMPARE(form->Combo_Database->currentText(), QStringLiteral("Bad"));
        QVERIFY(form->Timer_Close->isActive());
        QTRY_VERIFY(!form->isVisible()); // closed by the timer, settings saved on the way
        QVERIFY(QFile::exists(SettingsStore::defaultPath()));
        if (holder.state() != QProcess::NotRunning) {
            holder.closeWriteChannel();
            holder.waitForFinished();
        }
    }

    void entriesDifferingOnlyInCaseOpenTheirOwnFiles()
    {
        create(appPath("Arcade.GAME"), {{1, "upper", 0, {}, "a"}});
        create(appPath("arcade.game"), {{1, "lower", 0, {}, "b"}});
        auto form = showMain();
        QVERIFY(form);
        QStringList listed = entries(*form);
        listed.sort();
        QCOMPARE(listed, (QStringList{"Arcade", "arcade"}));
        const QList<QPair<QString, QString>> expected = {
            {"arcade", "lower"}, {"Arcade", "upper"}, {"arcade", "lower"}};
        for (const auto &[entry, game] : expected) {
            select(*form, entry);
            QCOMPARE(form->C_Fla.nameAt(0), game);
            QCOMPARE(form->OpenDatabasePath, appPath(entry == "Arcade" ? "Arcade.GAME" : "arcade.game"));
        }
        QVERIFY(m_dialogs.shown.isEmpty());
    }

    // The probes must look at the file the entry was listed from, whose name
    // no longer decodes to the bytes that name it.
    void aNameThatIsNotUtf8KeepsItsFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("in use")
            << "in use"
            << "Jumbletop database file \"%1\" is used by another process.\rMaybe you have another "
               "instance of the Jumbletop application running.";
        QTest::newRow("read-only")
            << "read-only"
            << "Jumbletop database file \"%1\" is \"Read Only\".\rRemove the \"Read Olny\" atribute.";
    }
    void aNameThatIsNotUtf8KeepsItsFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        const QString made = create(appPath("Made.GAME"), {{1, "x", 0, {}, "a"}});
        const QByteArray native = QFile::encodeName(m_appDir->path()) + "/Caf\xe9.GAME"; // Windows-1252
        QVERIFY(::rename(QFile::encodeName(made).constData(), native.constData()) == 0);
        const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        if (kind == "in use")
            QVERIFY(::flock(fd, LOCK_EX | LOCK_NB) == 0);
        else
            QVERIFY(::chmod(native.constData(), 0444) == 0);
        auto form = showMain();
        QVERIFY(form);
        const QString readable = QString::fromUtf8("Caf\u00e9");
        QCOMPARE(entries(*form), QStringList{readable});
        select(*form, readable);
        QCOMPARE(m_dialogs.texts(), QStringList{message.arg(appPath(readable + ".GAME"))});
        QVERIFY(form->Timer_Close->isActive());
        form->Timer_Close->stop();
        ::close(fd);
    }

    // A catalogue the Windows program named in its own code page opens, also
    // over a link to another file that a crash left where its link goes; once
    // the window is gone, nothing is left beside the catalogues.
    void aNameThatIsNotUtf8Opens()
    {
        const QString made = create(appPath("Made.GAME"), {{1, "meadow", 3, {}, "FWS"}, {2, "lake", 1, {}, "FWS"}});
        const QByteArray native = QFile::encodeName(m_appDir->path()) + "/Caf\xe9.GAME"; // Windows-1252
        QVERIFY(::rename(QFile::encodeName(made).constData(), native.constData()) == 0);
        const QString other = create(appPath("Other.GAME"), {{1, "elsewhere", 0, {}, "FWS"}});
        const QByteArray stale = EngineFileName::linkPath(native);
        QVERIFY(::link(QFile::encodeName(other).constData(), stale.constData()) == 0);
        {
            auto form = showMain();
            QVERIFY(form);
            select(*form, QString::fromUtf8("Caf\u00e9"));
            QVERIFY2(m_dialogs.texts().isEmpty(), qPrintable(m_dialogs.texts().join('|')));
            QVERIFY(form->C_Fla.Active());
            QCOMPARE(form->C_Fla.RecordCount(), 2);
            QCOMPARE(form->C_Fla.nameAt(0), QStringLiteral("meadow"));
            // Attached is the file itself: another process finds it in use.
            QVERIFY(FileTools::isLockedByAnotherHolder(native));
            // And it takes changes.
            m_dialogs.inputAnswers.enqueue(QStringLiteral("meadow deluxe"));
            form->Menu_RenameClick();
            select(*form, QStringLiteral("Other"));
            QCOMPARE(form->C_Fla.nameAt(0), QStringLiteral("elsewhere"));
        }
        QCOMPARE(QDir(m_appDir->path()).entryList({".jumbletop-*"}, QDir::Files | QDir::Hidden), QStringList());
        QVERIFY(QFile::exists(other));
        auto form = showMain();
        QVERIFY(form);
        select(*form, QString::fromUtf8("Caf\u00e9"));
        QCOMPARE(form->C_Fla.nameAt(0), QStringLiteral("meadow deluxe"));
    }

    // The real program, run by a user who does not own the engine's shared
    // lock directory, opens a catalogue chosen with the mouse and keys.
    void anotherUserOpensACatalogueBesideTheSharedLockDirectory()
    {
        OtherUser user;
        const QString why = user.prepare();
        if (!why.isEmpty())
            JUMBLETOP_SKIP_MISSING(why);
        if (QStandardPaths::findExecutable("xdotool").isEmpty())
            JUMBLETOP_SKIP_MISSING(QStringLiteral("xdotool is missing"));
        // A portable copy: the program beside its catalogue, all the user's own.
        const QString program = user.home() + "/jumbletop";
        QVERIFY(QFile::copy(QStringLiteral(JUMBLETOP_BINARY), program));
        QVERIFY(user.give(program));
        const QString catalogue = create(user.home() + "/Shelf.GAME", {{1, "shelved", 3, {}, "FWS"}});
        QVERIFY(user.give(catalogue));
        QProcessEnvironment env = user.environment();
        env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
        env.insert("QT_QPA_PLATFORM", "xcb");
        const QString xauthority = qEnvironmentVariable("XAUTHORITY");
        if (!xauthority.isEmpty()) {
            const QString copy = user.home() + "/Xauthority";
            QVERIFY(QFile::copy(xauthority, copy));
            QVERIFY(user.give(copy));
            env.insert("XAUTHORITY", copy);
        }
        QProcess jumbletop;
        jumbletop.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        jumbletop.setProcessEnvironment(env);
        jumbletop.setWorkingDirectory(user.home());
        jumbletop.start("setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups", program});
        QVERIFY(jumbletop.waitForStarted());
        using InstalledProgram::xdotool;
        // Polled by hand: the look-up runs a process, which the QTRY macros
        // would run again after their time-out.
        QString window;
        QElapsedTimer waited;
        waited.start();
        while (window.isEmpty() && waited.elapsed() < 90000 && jumbletop.state() == QProcess::Running) {
            window = InstalledProgram::mainWindowOf(jumbletop.processId());
            if (window.isEmpty())
                QTest::qWait(250);
        }
        QVERIFY2(!window.isEmpty(), qPrintable(QStringLiteral("no window; the program %1 (exit code %2)")
                                                   .arg(jumbletop.state() == QProcess::Running ? "runs" : "ended")
                                                   .arg(jumbletop.exitCode())));
        // The "Select a game" tab, then the catalogue box, then its first
        // entry; again until the choice shows (a click before the window
        // takes input is lost), seen as the other user's engine holding the file.
        bool attached = false;
        waited.restart();
        while (!attached && waited.elapsed() < 90000 && jumbletop.state() == QProcess::Running) {
            if (const QString shown = InstalledProgram::mainWindowOf(jumbletop.processId()); !shown.isEmpty())
                window = shown; // the one shown now, should it have been made anew
            xdotool({"mousemove", "--window", window, "30", "10", "click", "1"});
            QTest::qWait(500); // the page is laid out before its box is there to click
            xdotool({"mousemove", "--window", window, "250", "36", "click", "1"});
            QTest::qWait(500);
            xdotool({"key", "--window", window, "Down", "Return"});
            attached = QTest::qWaitFor([&] { return FileLocks::isHeld(catalogue); }, 5000);
        }
        QVERIFY(attached);
        QVERIFY(!QDir(user.home() + "/run/jumbletop-firebird").isEmpty());
        jumbletop.terminate();
        if (!jumbletop.waitForFinished(20000)) {
            jumbletop.kill();
            jumbletop.waitForFinished();
        }
    }

    void aFileThatIsNotADatabase()
    {
        create(appPath("Good.GAME"), {{1, "kept", 4, {}, "a"}});
        QFile junk(appPath("Junk.GAME"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(4096, 'j'));
        junk.close();
        auto form = showMain();
        QVERIFY(form);
        select(*form, "Good");
        select(*form, "Junk");
        QCOMPARE(m_dialogs.texts(),
                 QStringList{"Could not open the Jumbletop database. Causes:\r\r-Application was not "
                             "installed properly. To install it you need administration "
                             "rights.\r-Database file is corupted.\r-Application can't work in the "
                             "network."});
        QVERIFY(!form->C_Fla.Active());
        QVERIFY(!form->Connection.Connected());
        QCOMPARE(form->G_C->model()->rowCount(), 0);
        QCOMPARE(form->OpenDatabasePath, appPath("Good.GAME")); // still names the previous one
        QVERIFY(!form->Timer_Close->isActive());
        QTest::qWait(200);
        QVERIFY(form->isVisible());

        // Choosing the same entry again does nothing until another was chosen.
        select(*form, "Junk");
        QCOMPARE(m_dialogs.shown.size(), 1);
        select(*form, "Good");
        QCOMPARE(form->C_Fla.RecordCount(), 1);
    }

    void cardsShowTheirThumbnails()
    {
        QImage green(200, 150, QImage::Format_RGB32);
        green.fill(Qt::green);
        const QByteArray jpeg = JpegCodec::encode(green, 40).bytes;
        create(appPath("Pics.GAME"), {{1, "picture", 3, jpeg, "a"},
                                      {2, "garbage", 2, QByteArray("\xff\xd8 not really a jpeg"), "b"},
                                      {3, "none", 1, {}, "c"}});
        auto form = showMain();
        QVERIFY(form);
        select(*form, "Pics");
        const GameCardModel *cards = form->cardModel();
        // Pictures are read on the loader's thread when the cards ask for them.
        const auto ready = [cards] {
            for (int row : {0, 1, 2})
                cards->picture(row);
            return cards->pictureReady(0) && cards->pictureReady(1) && cards->pictureReady(2);
        };
        QTRY_VERIFY(ready());
        const QImage shown = cards->picture(0).toImage();
        QCOMPARE(shown.size(), GameCardModel::kPictureSize);
        QVERIFY(qAbs(shown.pixelColor(100, 70).green() - 255) < 8);
        for (int row : {1, 2}) {
            const QImage empty = cards->picture(row).toImage();
            QCOMPARE(empty.size(), GameCardModel::kPictureSize);
            QCOMPARE(empty.pixelColor(100, 70), QColor(Qt::white));
        }
        QCOMPARE(cards->data(cards->index(1), Qt::DisplayRole).toString(), QStringLiteral("garbage"));
        QVERIFY(!(cards->flags(cards->index(0)) & Qt::ItemIsEditable));
        form->PageControl->setCurrentIndex(0);
        // Every kind of card is drawn: its name above, its picture (or white) below.
        const QImage drawn = drawnCards(*form);
        const int lineSpacing = QFontMetrics(form->G_C->font()).lineSpacing();
        for (int row : {0, 1, 2}) {
            const QRect card = form->G_C->visualRect(form->G_C->model()->index(row, 0));
            QVERIFY(drawn.rect().contains(card));
            QVERIFY2(lineIsInked(drawn, card, 0, lineSpacing), qPrintable(QString::number(row)));
            const QColor middle = pictureMiddle(drawn, card, 1, lineSpacing);
            if (row == 0)
                QVERIFY2(middle.green() > 240 && middle.red() < 16 && middle.blue() < 16, qPrintable(middle.name()));
            else
                QCOMPARE(middle, QColor(Qt::white));
        }
    }

    void longNamesWrapOntoThreeLinesAtMost()
    {
        const QString shortName = QStringLiteral("Pong");
        const QString twoLines = QStringLiteral("The Brave Little Toaster Goes to Mars and Back Again");
        const QString tooLong = QStringLiteral("WWWWW ").repeated(16).trimmed();
        const QString oneWord = QString(100, u'W');
        create(appPath("Names.GAME"), {{1, shortName.toUtf8(), 4, {}, "a"}, {2, twoLines.toUtf8(), 3, {}, "b"},
                                       {3, tooLong.toUtf8(), 2, {}, "c"}, {4, oneWord.toUtf8(), 1, {}, "d"}});
        auto form = showMain();
        QVERIFY(form);
        select(*form, "Names");
        form->PageControl->setCurrentIndex(0);
        const QFont font = form->G_C->font();
        const QFontMetrics metrics(font);
        const int width = GameCardDelegate::nameWidth();

        const QList<std::pair<QString, int>> expected = {{shortName, 1}, {twoLines, 2}, {tooLong, 3}, {oneWord, 3}};
        for (int row = 0; row < expected.size(); ++row) {
            const auto &[name, lineCount] = expected[row];
            const QStringList lines = GameCardDelegate::nameLines(name, font, width);
            QCOMPARE(lines.size(), lineCount);
            for (const QString &line : lines)
                QVERIFY2(metrics.horizontalAdvance(line) <= width, qPrintable(line));
            if (row < 2)
                QCOMPARE(lines.join(u' '), name); // whole, wrapped between words
            else
                QVERIFY(lines.constLast().endsWith(QChar(0x2026))); // cut short: the ellipsis
            // The card grows with its lines; the whole name is in the tooltip.
            const QModelIndex index = form->G_C->model()->index(row, 0);
            QCOMPARE(form->G_C->visualRect(index).height(),
                     lineCount * metrics.lineSpacing() + 4 + GameCardModel::kPictureSize.height() + 3);
            QCOMPARE(index.data(Qt::ToolTipRole).toString(), name);
        }
        // A row of cards is as tall as its tallest card: the next row starts below it.
        const QRect second = form->G_C->visualRect(form->G_C->model()->index(1, 0));
        const QRect third = form->G_C->visualRect(form->G_C->model()->index(2, 0));
        QVERIFY(third.top() > second.bottom());
        // Each card shows as many lines of its name as it was laid out for.
        const QImage drawn = drawnCards(*form);
        for (int row = 0; row < expected.size(); ++row) {
            const QRect card = form->G_C->visualRect(form->G_C->model()->index(row, 0));
            QVERIFY(drawn.rect().contains(card));
            for (int line = 0; line < expected[row].second; ++line)
                QVERIFY2(lineIsInked(drawn, card, line, metrics.lineSpacing()),
                         qPrintable(QStringLiteral("card %1, line %2").arg(row).arg(line)));
            QCOMPARE(pictureMiddle(drawn, card, expected[row].second, metrics.lineSpacing()), QColor(Qt::white));
        }

        // The view counts lines without laying most names out: it must agree
        // with the layout for every length, the ones near the edge above all.
        auto *delegate = qobject_cast<GameCardDelegate *>(form->G_C->itemDelegate());
        QVERIFY(delegate);
        for (const QString &words : {twoLines, QStringLiteral("iiiiiiii lllll WWW "), QStringLiteral("Mario & Sonic, 2 ")}) {
            QString name;
            while (name.size() < 100) {
                name += words.at(name.size() % words.size());
                QCOMPARE(delegate->lineCount(name, font), GameCardDelegate::nameLines(name, font, width).size());
            }
        }

        // A game renamed to a longer name gets a taller card.
        QVERIFY(form->C_Fla.Locate("FLA_ID", "1"));
        m_dialogs.inputAnswers.enqueue(twoLines + QStringLiteral(" (deluxe)"));
        form->Menu_RenameClick();
        const QModelIndex renamed = form->G_C->model()->index(form->C_Fla.currentIndex(), 0);
        QCOMPARE(renamed.data(Qt::DisplayRole).toString(), twoLines + QStringLiteral(" (deluxe)"));
        QTRY_COMPARE(form->G_C->visualRect(renamed).height(),
                     2 * metrics.lineSpacing() + 4 + GameCardModel::kPictureSize.height() + 3);
    }

    void rightClickFocusesTheCardUnderTheMouse()
    {
        create(appPath("Arcade.GAME"), {{1, "first", 3, {}, "a"}, {2, "second", 2, {}, "b"}});
        auto form = showMain();
        QVERIFY(form);
        select(*form, "Arcade");
        form->PageControl->setCurrentIndex(0);
        QCOMPARE(form->C_Fla.currentIndex(), 0);
        const QRect second = form->G_C->visualRect(form->G_C->model()->index(1, 0));
        QVERIFY(second.isValid());
        emit form->G_C->customContextMenuRequested(second.center());
        QCOMPARE(form->C_Fla.currentIndex(), 1);
        QTRY_VERIFY(form->PopupMenu->isVisible());
        QCOMPARE(form->PopupMenu->defaultAction(), form->Menu_PlayTheGame);
        QVERIFY(form->Menu_PlayTheGame->font().bold());
        form->PopupMenu->close();
    }

    void closingSavesTheSettings()
    {
        auto form = showMain();
        QVERIFY(form);
        form->resize(600, 420);
        form->close();
        SettingsStore key;
        QVERIFY(key.open());
        QCOMPARE(key.readInteger("Width"), std::optional<qint32>(600));
        QCOMPARE(key.readInteger("Height"), std::optional<qint32>(420));
        QCOMPARE(key.readText("Path"), std::optional<QString>(m_appDir->path() + "/"));
        QCOMPARE(key.readText("DNS"), std::optional<QString>("9.9.9.9")); // the default server
        QVERIFY(!key.hasValue("DatabasePassword")); // the login is never written out
    }
};

JUMBLETOP_APP_TEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
