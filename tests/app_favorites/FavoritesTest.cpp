/*
 * Drives the main window's Favorites submenu end to end through the .ini file named after the
 * program, which sits beside the catalogues. Each test writes or leaves out that file, builds
 * catalogues through the fixture, shows the form, and queues answers for the input and confirm
 * dialogs before triggering menu actions. openMenu fires the pop-up menu's aboutToShow so the
 * submenu rebuilds, then turns each item after the two fixed ones into an Offered record for
 * comparison. Adding is checked on the file's exact bytes, choosing on the open catalogue, the
 * current game, the page shown and the points stored in the catalogue file.
 */
#include "AppTestMain.h"
#include "CatalogueFixture.h"
#include "FileLocks.h"
#include "FlashPlayer.h"
#include "MainWindowTestBase.h"
#include "ScriptedDialogs.h"
#include "SmallDisk.h"
#include "SwfMovie.h"
#include "Unit_Main.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QListView>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>

#include <sys/inotify.h>
#include <unistd.h>

using namespace CatalogueFixture;

namespace {

// Expected confirm text when an added name matches an existing section; the tests answer "ARCADE"
// against "[Arcade]", so the match ignores case.
const QString kOverwrite = QStringLiteral(
    "The name that you entered for the shortcut already exists\ron your Favorites menu. Do you want "
    "to overwrite it?");
// Status text 1 after a Position that cannot be read, or a file that cannot be opened at all.
const QString kErrorReading = QStringLiteral("Error reading favorites");
// Status text 1 when the favourite's catalogue opens but no game has its Position as FLA_ID.
const QString kNotLocated = QStringLiteral("Could not locate the game");

// A favourite as the submenu offers it: caption and the two carried values.
struct Offered
{
    // The item's caption; openMenu appends " <wrong picture>" when the icon differs, so a bad
    // picture fails the comparison by name.
    QString name;
    QString archive;
    int position;
    // QCOMPARE on QList<Offered> needs this member-wise equality over all three fields.
    bool operator==(const Offered &) const = default;
};

// Found by argument lookup when a comparison fails; {"A", "Arcade", 2} prints as "A -> Arcade/2".
char *toString(const Offered &o)
{
    return QTest::toString(QStringLiteral("%1 -> %2/%3").arg(o.name, o.archive).arg(o.position));
}

// Each colour gives different bytes, so comparing Flash.swf with one of these tells which game's
// movie was written.
QByteArray colourMovie(const QColor &colour)
{
    return SwfMovie::solidColour(colour, 2).toSwf();
}

// Counts how often a file of a directory is put in place (made, or replaced by
// a rename), as a reader of that directory would see it change.
class Replacements
{
public:
    // IN_NONBLOCK makes read fail once the queue is empty, ending count's loop instead of
    // blocking; IN_CREATE sees a new file and IN_MOVED_TO sees one renamed onto the name. Only
    // events after construction are counted.
    explicit Replacements(const QString &dir) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        inotify_add_watch(m_fd, QFile::encodeName(dir).constData(), IN_CREATE | IN_MOVED_TO);
    }
    // Closing the descriptor also drops its watch.
    ~Replacements() { ::close(m_fd); }
    // Copying is deleted so two objects never close one descriptor.
    Replacements(const Replacements &) = delete;
    Replacements &operator=(const Replacements &) = delete;

    // Drains every pending event, adds those naming fileName to the running total and returns the
    // total since construction; events are consumed, so a second call adds only newer ones.
    int count(const QString &fileName)
    {
        // The buffer is read through inotify_event pointers, hence the alignment.
        alignas(inotify_event) char buffer[8192];
        ssize_t got;
        while ((got = ::read(m_fd, buffer, sizeof buffer)) > 0) {
            for (char *at = buffer; at < buffer + got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                // An event with len 0 carries no name; the name is NUL-padded, and decoding the
                // pointer stops at the first NUL.
                if (event->len && QFile::decodeName(event->name) == fileName)
                    ++m_count;
                // A record is the fixed header plus len bytes of name, so this lands on the next
                // record.
                at += sizeof(inotify_event) + event->len;
            }
        }
        return m_count;
    }

private:
    int m_fd;
    int m_count = 0;
};

} // namespace

// Lets QList<Offered> be a QTest data column.
Q_DECLARE_METATYPE(Offered)

class FavoritesTest : public MainWindowTestBase
{
    Q_OBJECT

    // The program's name with ".ini", in the window's directory.
    QString iniPath() const
    {
        // For a program file named "Fav", this is appPath("Fav.ini").
        return appPath(QFileInfo(QCoreApplication::applicationFilePath()).fileName() + QStringLiteral(".ini"));
    }

    // Truncates any earlier file; the file closes at the end of the scope, so its bytes are on
    // disk before the form reads them. A failed QVERIFY returns only from this helper.
    void writeIni(const QByteArray &bytes) const
    {
        QFile file(iniPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Gives an empty array both for a missing file and for one that cannot be opened, which is
    // what the "no file" checks compare against.
    QByteArray iniBytes() const
    {
        QFile file(iniPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A missing entry fails with the entry as the message; the caller carries on after the helper
    // returns.
    static void select(TForm_Main &form, const QString &entry)
    {
        const int index = form.Combo_Database->findText(entry);
        QVERIFY2(index >= 0, qPrintable(entry));
        form.Combo_Database->setCurrentIndex(index);
    }

    // Opens the pop-up menu's rebuild as the menu's opening runs it, and reads
    // back what the submenu offers after its two fixed items.
    static QList<Offered> openMenu(TForm_Main &form)
    {
        // Emitting the signal runs the rebuild without showing any menu.
        emit form.PopupMenu->aboutToShow();
        const QList<QAction *> items = form.Menu_Favorites->actions();
        // One sentinel entry makes the caller's comparison fail readably instead of reading the
        // wrong items.
        if (items.size() < 2 || items.at(0) != form.Menu_AddFavorites || items.at(1) != form.N4)
            return {{QStringLiteral("<fixed items lost>"), {}, 0}};
        QList<Offered> out;
        for (qsizetype i = 2; i < items.size(); ++i) {
            const QVariantMap carried = items.at(i)->data().toMap();
            out.append({items.at(i)->text(), carried.value("Archive").toString(),
                        carried.value("Position").toInt()});
            // Every favourite must carry the ImageList picture at index 8; cache keys compare the
            // same picture.
            if (items.at(i)->icon().cacheKey() != form.ImageList.at(8).cacheKey())
                out.last().name += QStringLiteral(" <wrong picture>");
        }
        return out;
    }

    static QAction *favoriteItem(TForm_Main &form, const QString &name)
    {
        // Rebuilds first so the search sees the file as it is now; returns the first exact caption
        // match, or nullptr.
        openMenu(form);
        const QList<QAction *> items = form.Menu_Favorites->actions();
        for (qsizetype i = 2; i < items.size(); ++i) {
            if (items.at(i)->text() == name)
                return items.at(i);
        }
        return nullptr;
    }

    // Reads FLA_POINTS through its own session on the file; pointsInFileAfterClose lets the form
    // release the file before this runs.
    static int pointsInFile(const QString &path, int id)
    {
        Session session(path);
        return session.value("SELECT FLA_POINTS FROM FLASH WHERE FLA_ID=?", {id}).toInt();
    }

    // Three games, most played first: red (2), blue (1), green (3).
    QString arcade(const QString &fileName = QStringLiteral("Arcade.GAME"))
    {
        // The third value is the points pointsInFile reads: blue starts at 5, and one play of it
        // is expected to leave 6. Returns the catalogue's path.
        return create(appPath(fileName), {{1, "blue", 5, {}, colourMovie(Qt::blue)},
                                          {2, "red", 12, {}, colourMovie(Qt::red)},
                                          {3, "green", 1, {}, colourMovie(Qt::green)}});
    }

    // Opens the catalogue and focuses the game with the given id.
    static void focusGame(TForm_Main &form, const QString &entry, int id)
    {
        // Opens the catalogue, then locates the game by FLA_ID; either failure is recorded and the
        // helper returns.
        select(form, entry);
        QVERIFY(form.C_Fla.Locate("FLA_ID", QString::number(id)));
    }

private slots:
    // Runs once before all tests; with English (US) collation, "éclair" sorts between "Eagle" and
    // "Zed".
    void initTestCase()
    {
        // The user's locale decides the order of the submenu.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void init()
    {
        // Runs before each test, so no test sees another's files.
        freshPlace();
        FlashPlayer::setRuffleDirectory(QString());
    }

    // --- the submenu, rebuilt from the file at each opening ---

    void menuOffersTheFileSortedAndStopsAtABadPosition_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QList<Offered>>("expected");
        QTest::addColumn<QString>("status");

        QTest::newRow("no file") << QByteArray() << QList<Offered>{} << QString();
        // Sorting ignores case: "A" (Position 2) comes before "b" and "c".
        QTest::newRow("sorted without regard to case")
            << QByteArray("[b]\nArchive=Arcade\nPosition=1\n[A]\nArchive=Arcade\nPosition=2\n"
                          "[c]\nArchive=Other\nPosition=3\n")
            << QList<Offered>{{"A", "Arcade", 2}, {"b", "Arcade", 1}, {"c", "Other", 3}} << QString();
        // By code point "D" would precede "a" and "b"; here it comes last.
        QTest::newRow("upper case does not sort first")
            << QByteArray("[b]\nArchive=A\nPosition=1\n[D]\nArchive=A\nPosition=2\n[a]\nArchive=A\nPosition=3\n")
            << QList<Offered>{{"a", "A", 3}, {"b", "A", 1}, {"D", "A", 2}} << QString();
        // By code point é (U+00E9) would sort after "Zed"; the collation places it after "Eagle".
        QTest::newRow("by the user's collation, not by code")
            << QString::fromUtf8("[Zed]\nArchive=A\nPosition=1\n[\u00e9clair]\nArchive=A\nPosition=2\n"
                                 "[Eagle]\nArchive=A\nPosition=3\n").toUtf8()
            << QList<Offered>{{"Eagle", "A", 3}, {QString::fromUtf8("\u00e9clair"), "A", 2}, {"Zed", "A", 1}}
            << QString();
        // A section without a usable Archive is dropped quietly and does not stop the list or set
        // the status.
        QTest::newRow("missing or empty Archive is skipped")
            << QByteArray("[a]\nPosition=1\n[b]\nArchive=\nPosition=2\n[c]\nArchive=Arcade\nPosition=3\n")
            << QList<Offered>{{"c", "Arcade", 3}} << QString();
        // Sorted a, b, c: a is offered, b stops the reading, and c is never reached.
        QTest::newRow("Position abc stops the list")
            << QByteArray("[a]\nArchive=Arcade\nPosition=1\n[b]\nArchive=Arcade\nPosition=abc\n"
                          "[c]\nArchive=Arcade\nPosition=3\n")
            << QList<Offered>{{"a", "Arcade", 1}} << kErrorReading;
        // The stop happens in sorted order: a, m, z gives a, then m stops, so z is lost although
        // it comes first in the file.
        QTest::newRow("empty Position stops the list, wherever it is in the file")
            << QByteArray("[z]\nArchive=Arcade\nPosition=9\n[m]\nArchive=Arcade\nPosition=\n"
                          "[a]\nArchive=Arcade\nPosition=1\n")
            << QList<Offered>{{"a", "Arcade", 1}} << kErrorReading;
        QTest::newRow("missing Position stops the list")
            << QByteArray("[a]\nArchive=Arcade\n") << QList<Offered>{} << kErrorReading;
        // -2147483648 is the smallest int and is accepted; 2147483648 is one past the largest and
        // stops the list.
        QTest::newRow("Position beyond 32 bits stops the list")
            << QByteArray("[a]\nArchive=Arcade\nPosition=-2147483648\n[b]\nArchive=Arcade\nPosition=2147483648\n")
            << QList<Offered>{{"a", "Arcade", std::numeric_limits<int>::min()}} << kErrorReading;
        // Section names and values are trimmed, key names match ignoring case and spacing,
        // comments and blank lines are skipped, and CRLF line ends are read.
        QTest::newRow("written by hand: CRLF, comments, odd spacing")
            << QByteArray("; kept by hand\r\n\r\n[ Zed ]\r\n  archive =  Arcade  \r\nPOSITION=3\r\n\r\n"
                          "[alpha]\r\n; an old note\r\nArchive=Best.of\r\nPosition = 1\r\n")
            << QList<Offered>{{"alpha", "Best.of", 1}, {"Zed", "Arcade", 3}} << QString();
    }
    void menuOffersTheFileSortedAndStopsAtABadPosition()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QList<Offered>, expected);
        QFETCH(QString, status);
        // An empty row means no file at all.
        if (!ini.isEmpty())
            writeIni(ini);
        auto form = showMain();
        QVERIFY(form);
        QCOMPARE(openMenu(*form), expected);
        QCOMPARE(form->statusText(1), status);
        // A bad file only sets the status text; no dialog is shown.
        QVERIFY(m_dialogs.shown.isEmpty());
        // The next opening replaces the items: nothing is offered twice.
        form->setStatusText(1, QString());
        QCOMPARE(openMenu(*form), expected);
        QCOMPARE(form->statusText(1), status);
    }

    // No caching between openings: rewriting the file changes the next menu, and removing it
    // empties the menu.
    void menuFollowsTheFileAtEachOpening()
    {
        writeIni("[one]\nArchive=Arcade\nPosition=1\n");
        auto form = showMain();
        QVERIFY(form);
        QCOMPARE(openMenu(*form), (QList<Offered>{{"one", "Arcade", 1}}));
        writeIni("[two]\nArchive=Arcade\nPosition=2\n");
        QCOMPARE(openMenu(*form), (QList<Offered>{{"two", "Arcade", 2}}));
        QVERIFY(QFile::remove(iniPath()));
        QCOMPARE(openMenu(*form), QList<Offered>{});
    }

    void aFileThatCannotBeRead()
    {
        // A directory at the file's path makes opening it as a file fail.
        QVERIFY(QDir().mkpath(iniPath())); // a directory where the file should be
        arcade();
        auto form = showMain();
        QVERIFY(form);
        QCOMPARE(openMenu(*form), QList<Offered>{});
        QCOMPARE(form->statusText(1), kErrorReading);

        // Adding fails without a word and leaves it as it was.
        focusGame(*form, "Arcade", 2);
        m_dialogs.inputAnswers.enqueue(QStringLiteral("red"));
        form->Menu_AddFavorites->trigger();
        // Only the Name prompt is shown: no error box follows the failed write.
        QCOMPARE(m_dialogs.texts(), QStringList{"Name"});
        QVERIFY(QFileInfo(iniPath()).isDir());
    }

    // --- adding ---

    void addsTheCurrentGame_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("archive");
        QTest::newRow("Arcade.GAME") << "Arcade.GAME" << "Arcade" << "Arcade";
        // Only the last extension is dropped, so "Best.of.GAME" is listed as "Best.of".
        QTest::newRow("a dot in the base name") << "Best.of.GAME" << "Best.of" << "Best.of";
        // The extension is recognised in any case.
        QTest::newRow("extension in other case") << "Mixed.game" << "Mixed" << "Mixed";
    }
    void addsTheCurrentGame()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, entry);
        QFETCH(QString, archive);
        arcade(fileName);
        auto form = showMain();
        QVERIFY(form);
        // Game 3 is green, whose name becomes the prompt's default value.
        focusGame(*form, entry, 3);
        m_dialogs.inputAnswers.enqueue(QStringLiteral("My pick"));
        // Created just before the trigger so only this add's file changes are counted.
        Replacements replaced(m_appDir->path());
        form->Menu_AddFavorites->trigger();
        // One put-in-place of the .ini: the file is replaced once with both keys, not written key
        // by key.
        QCOMPARE(replaced.count(QFileInfo(iniPath()).fileName()), 1); // both keys at once

        QCOMPARE(m_dialogs.texts(), QStringList{"Name"});
        QCOMPARE(m_dialogs.lastInputCaption, QStringLiteral("Add to favorites"));
        QCOMPARE(m_dialogs.lastInputValue, QStringLiteral("green"));
        QCOMPARE(m_dialogs.lastInputMaxLength, 255);
        // A new file uses LF line ends, with the section, then Archive, then Position.
        QCOMPARE(iniBytes(), ("[My pick]\nArchive=" + archive + "\nPosition=3\n").toUtf8());
        QCOMPARE(openMenu(*form), (QList<Offered>{{"My pick", archive, 3}}));
    }

    void overwritingAnExistingNameAsks_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("Yes replaces both keys") << true;
        QTest::newRow("No writes nothing") << false;
    }
    void overwritingAnExistingNameAsks()
    {
        QFETCH(bool, yes);
        arcade();
        const QByteArray before = "[Arcade]\nArchive=Old\nPosition=1\n[Other]\nArchive=Arcade\nPosition=3\n";
        writeIni(before);
        auto form = showMain();
        QVERIFY(form);
        focusGame(*form, "Arcade", 2);
        // Differs from "[Arcade]" only in case, so it counts as the same name.
        m_dialogs.inputAnswers.enqueue(QStringLiteral("ARCADE"));
        m_dialogs.confirmAnswers.enqueue(yes);
        form->Menu_AddFavorites->trigger();

        QCOMPARE(m_dialogs.texts(), (QStringList{"Name", kOverwrite}));
        QCOMPARE(m_dialogs.shown.last().kind, QStringLiteral("confirm"));
        if (yes) {
            // Yes rewrites that section in place and keeps its spelling "[Arcade]"; "[Other]" is
            // untouched.
            QCOMPARE(iniBytes(), QByteArray("[Arcade]\nArchive=Arcade\nPosition=2\n[Other]\nArchive=Arcade\nPosition=3\n"));
            QCOMPARE(openMenu(*form), (QList<Offered>{{"Arcade", "Arcade", 2}, {"Other", "Arcade", 3}}));
        } else {
            // No leaves every byte as it was.
            QCOMPARE(iniBytes(), before);
        }
    }

    void cancelWritesNothing_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::newRow("no file yet") << QByteArray();
        QTest::newRow("a file") << QByteArray("[x]\r\nArchive=Arcade\r\nPosition=1\r\n");
    }
    void cancelWritesNothing()
    {
        QFETCH(QByteArray, before);
        arcade();
        if (!before.isEmpty())
            writeIni(before);
        auto form = showMain();
        QVERIFY(form);
        focusGame(*form, "Arcade", 1);
        // Cancel must not create a file or touch an existing one.
        form->Menu_AddFavorites->trigger(); // no answer queued: Cancel
        QCOMPARE(m_dialogs.texts(), QStringList{"Name"});
        QCOMPARE(QFile::exists(iniPath()), !before.isEmpty());
        QCOMPARE(iniBytes(), before);
    }

    void addingWithoutAGameDoesNothing_data()
    {
        QTest::addColumn<QString>("open");
        QTest::newRow("no catalogue open") << QString();
        QTest::newRow("empty catalogue") << "Empty";
    }
    void addingWithoutAGameDoesNothing()
    {
        QFETCH(QString, open);
        // A catalogue with no games.
        create(appPath("Empty.GAME"));
        auto form = showMain();
        QVERIFY(form);
        if (!open.isEmpty())
            select(*form, open);
        m_dialogs.inputAnswers.enqueue(QStringLiteral("anything"));
        form->Menu_AddFavorites->trigger();
        // Without a current game there is no prompt at all, not even Name.
        QVERIFY(m_dialogs.shown.isEmpty());
        QVERIFY(!QFile::exists(iniPath()));
    }

    // Rows cover names that cannot appear as written in a section header; leading and trailing
    // blanks are included because reading trims them, as with "[ Zed ]".
    void refusesANameTheFileCannotHold_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << "";
        QTest::newRow("brackets") << "[best]";
        QTest::newRow("closing bracket") << "a]b";
        QTest::newRow("equals sign") << "a=b";
        QTest::newRow("line break") << "two\nlines";
        QTest::newRow("carriage return") << "two\rlines";
        QTest::newRow("tab") << "a\tb";
        QTest::newRow("leading blank") << " red";
        QTest::newRow("trailing blank") << "red ";
    }
    void refusesANameTheFileCannotHold()
    {
        QFETCH(QString, name);
        arcade();
        const QByteArray before = "; mine\n[red]\nArchive=Arcade\nPosition=2\n";
        writeIni(before);
        auto form = showMain();
        QVERIFY(form);
        focusGame(*form, "Arcade", 2);
        m_dialogs.inputAnswers.enqueue(name);
        // A Yes is queued so that a name reaching the overwrite question would be written; the
        // information box must come first.
        m_dialogs.confirmAnswers.enqueue(true);
        form->Menu_AddFavorites->trigger();

        // Exactly Name and the refusal: no overwrite question is asked.
        QCOMPARE(m_dialogs.shown.size(), 2);
        QCOMPARE(m_dialogs.shown.at(1).kind, QStringLiteral("information"));
        QVERIFY(m_dialogs.shown.at(1).text.startsWith(QLatin1String("A favorite's name cannot")));
        QCOMPARE(iniBytes(), before);
    }

    // An overwrite of a hand-written file changes only the values: "zed" matches "[ Zed ]"; "
    // archive =  Old  " becomes "  archive =  Arcade", keeping the key's spelling and spacing;
    // "POSITION=3" becomes "POSITION=2". Comments and blank lines stay. The missing final line end
    // is added, and the new section follows in CRLF like the rest of the file.
    void aHandWrittenFileKeepsItsOtherLines()
    {
        arcade();
        writeIni("; kept by hand\r\n"
                 "\r\n"
                 "[ Zed ]\r\n"
                 "  archive =  Old  \r\n"
                 "POSITION=3\r\n"
                 "\r\n"
                 "[alpha]\r\n"
                 "; an old note\r\n"
                 "Archive=Arcade\r\n"
                 "Position = 1");
        auto form = showMain();
        QVERIFY(form);
        focusGame(*form, "Arcade", 2);
        m_dialogs.inputAnswers.enqueue(QStringLiteral("zed"));
        m_dialogs.confirmAnswers.enqueue(true);
        form->Menu_AddFavorites->trigger();
        m_dialogs.inputAnswers.enqueue(QStringLiteral("New one"));
        form->Menu_AddFavorites->trigger();

        QCOMPARE(m_dialogs.texts(), (QStringList{"Name", kOverwrite, "Name"}));
        QCOMPARE(iniBytes(), QByteArray("; kept by hand\r\n"
                                        "\r\n"
                                        "[ Zed ]\r\n"
                                        "  archive =  Arcade\r\n"
                                        "POSITION=2\r\n"
                                        "\r\n"
                                        "[alpha]\r\n"
                                        "; an old note\r\n"
                                        "Archive=Arcade\r\n"
                                        "Position = 1\r\n"
                                        "[New one]\r\n"
                                        "Archive=Arcade\r\n"
                                        "Position=2\r\n"));
        // Sorted ignoring case: alpha, New one, Zed.
        QCOMPARE(openMenu(*form),
                 (QList<Offered>{{"alpha", "Arcade", 1}, {"New one", "Arcade", 2}, {"Zed", "Arcade", 2}}));
    }

    // A full disk: the file of 200 favourites stays whole, and the user
    // hears which file could not be saved and why.
    void addingOnAFullDiskKeepsTheFile_data()
    {
        // Bytes left free on the small disk before the add.
        QTest::addColumn<qint64>("free");
        QTest::newRow("no room at all") << qint64(0);
        QTest::newRow("room for a part") << qint64(SmallDisk::kPage);
    }
    void addingOnAFullDiskKeepsTheFile()
    {
        QFETCH(qint64, free);
        SmallDisk disk(8192, m_appDir->path());
        // Without a mountable small file system the test is skipped, not failed.
        if (!disk.isMounted())
            JUMBLETOP_SKIP_MISSING(QStringLiteral("a small file system of the test's own: ") + disk.errorString());
        arcade();
        QByteArray favorites;
        for (int i = 1; i <= 200; ++i)
            favorites += "[Favourite pick " + QByteArray::number(i) + "]\r\nArchive=Arcade\r\nPosition=2\r\n";
        writeIni(favorites);
        // More than two pages, so a file cut short by the full disk would show in the comparison.
        QVERIFY(favorites.size() > 2 * SmallDisk::kPage);
        {
            auto form = showMain();
            QVERIFY(form);
            focusGame(*form, "Arcade", 3);
            // Filled only once the form is up and the game focused, so only the add meets the full
            // disk.
            QVERIFY(disk.fill(free));
            m_dialogs.inputAnswers.enqueue(QStringLiteral("New one"));
            form->Menu_AddFavorites->trigger();
            QCOMPARE(m_dialogs.texts(),
                     (QStringList{"Name", QStringLiteral("Could not save %1: the disk is full").arg(iniPath())}));
            // The old file survives whole, byte for byte, and still offers all 200 entries.
            QCOMPARE(iniBytes(), favorites);
            QCOMPARE(openMenu(*form).size(), 200);
        }
    }

    // --- choosing ---

    void choosingAFavoritePlaysItsGame_data()
    {
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QString>("openFirst");
        QTest::newRow("another catalogue open") << "Arcade" << "Other";
        // The favourite's catalogue name is matched ignoring case.
        QTest::newRow("none open, name in other case") << "aRCADE" << QString();
        QTest::newRow("already open") << "Arcade" << "Arcade";
    }
    void choosingAFavoritePlaysItsGame()
    {
        QFETCH(QString, archive);
        QFETCH(QString, openFirst);
        const QString path = arcade();
        create(appPath("Other.GAME"), {{2, "other red", 50, {}, colourMovie(Qt::yellow)}});
        // "Also blue" is a second entry; the test chooses "Blue one" by caption.
        writeIni(("[Blue one]\nArchive=" + archive + "\nPosition=1\n[Also blue]\nArchive=Arcade\nPosition=1\n").toUtf8());
        auto form = showMain();
        QVERIFY(form);
        if (!openFirst.isEmpty())
            select(*form, openFirst);
        // Counts reloads of the games; choosing within the open catalogue must not reload it.
        QSignalSpy reopened(&form->C_Fla, &ClientDataSet::rowsReset);
        // Starts on the first page so the switch to page 1 can be seen.
        form->PageControl->setCurrentIndex(0);

        QAction *item = favoriteItem(*form, "Blue one");
        QVERIFY(item);
        item->trigger();

        QVERIFY(m_dialogs.shown.isEmpty());
        QCOMPARE(form->Combo_Database->currentText(), QStringLiteral("Arcade"));
        QCOMPARE(form->OpenDatabasePath, path);
        if (openFirst == "Arcade")
            QCOMPARE(reopened.count(), 0);
        else
            QVERIFY(reopened.count() > 0);
        QCOMPARE(form->C_Fla.FieldByName("FLA_ID").AsInteger(), 1);
        // The grid's current row follows the dataset's.
        QCOMPARE(form->G_C->currentIndex().row(), form->C_Fla.currentIndex());
        QVERIFY(form->FlashPlayer);
        QCOMPARE(form->PageControl->currentIndex(), 1);
        // One play: blue's points go from 5 to 6.
        QCOMPARE(pointsInFileAfterClose(*form, path, 1), 6);
        QFile working(appPath("Flash.swf"));
        QVERIFY(working.open(QIODevice::ReadOnly));
        // The working movie is blue's, not the game that was current before.
        QCOMPARE(working.readAll(), colourMovie(Qt::blue));
        QCOMPARE(form->statusText(1), QString());
    }

    // A local catalogue and a link of the same name: the box tells them apart
    // in words, and a favourite's plain name is the local file's.
    void aLocalCatalogueAndALinkOfOneName_data()
    {
        QTest::addColumn<QString>("linkFile");
        QTest::addColumn<QString>("archive");
        QTest::newRow("same spelling") << "Arcade.GAMELINK" << "Arcade";
        QTest::newRow("link spelt in other case") << "ARCADE.gamelink" << "Arcade";
        QTest::newRow("favourite spelt in other case") << "Arcade.GAMELINK" << "aRCADE";
    }
    void aLocalCatalogueAndALinkOfOneName()
    {
        QFETCH(QString, linkFile);
        QFETCH(QString, archive);
        const QString path = arcade();
        {
            // No server listens there: opening the link would only report that.
            QFile link(appPath(linkFile));
            QVERIFY(link.open(QIODevice::WriteOnly));
            link.write("Server=127.0.0.1/1:/srv/games/Arcade.GAME\nUser=PLAYER\n");
        }
        writeIni(("[Blue one]\nArchive=" + archive + "\nPosition=1\n").toUtf8());
        auto form = showMain();
        QVERIFY(form);

        // The link is listed under its base name followed by " (shared)".
        const QString linkName = QFileInfo(linkFile).completeBaseName() + QStringLiteral(" (shared)");
        QStringList shown;
        for (int i = 0; i < form->Combo_Database->count(); ++i)
            shown << form->Combo_Database->itemText(i);
        QCOMPARE(shown, (QStringList{"Arcade", linkName}));
        // The local catalogue has no icon; the link has one.
        QVERIFY(form->Combo_Database->itemIcon(0).isNull());
        QVERIFY(!form->Combo_Database->itemIcon(1).isNull());

        form->PageControl->setCurrentIndex(0);
        QAction *item = favoriteItem(*form, "Blue one");
        QVERIFY(item);
        item->trigger();
        // On failure, prints every dialog text shown.
        QVERIFY2(m_dialogs.shown.isEmpty(), qPrintable(m_dialogs.texts().join('|')));
        QCOMPARE(form->Combo_Database->currentText(), QStringLiteral("Arcade"));
        QCOMPARE(form->OpenDatabasePath, path);
        QCOMPARE(form->C_Fla.FieldByName("FLA_ID").AsInteger(), 1);
        QCOMPARE(form->PageControl->currentIndex(), 1);
        // The local file was opened and played, not the link.
        QCOMPARE(pointsInFileAfterClose(*form, path, 1), 6);
    }

    void twoNamesForOneGameBothPlayIt()
    {
        const QString path = arcade();
        writeIni("[First]\nArchive=Arcade\nPosition=3\n[Second]\nArchive=Arcade\nPosition=3\n");
        auto form = showMain();
        QVERIFY(form);
        select(*form, "Arcade");
        for (const char *name : {"First", "Second"}) {
            form->PageControl->setCurrentIndex(0);
            // Moves back to the first row so each choice must locate game 3 again.
            form->C_Fla.setCurrentIndex(0);
            QAction *item = favoriteItem(*form, name);
            QVERIFY(item);
            item->trigger();
            QCOMPARE(form->C_Fla.FieldByName("FLA_ID").AsInteger(), 3);
            QCOMPARE(form->PageControl->currentIndex(), 1);
        }
        QVERIFY(m_dialogs.shown.isEmpty());
        // Two plays: green's points go from 1 to 3.
        QCOMPARE(pointsInFileAfterClose(*form, path, 3), 3);
    }

    void choosingAFavoriteThatCannotPlay_data()
    {
        QTest::addColumn<QString>("archive");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("box");     // %1: the catalogue's path
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("selected"); // the entry selected afterwards

        // No such file: a box names the path, and Other stays open.
        QTest::newRow("catalogue deleted")
            << "Gone" << 1 << "Jumbletop database \"%1\" does not exists" << QString() << "Other";
        // Late.GAME is created after the form is shown, so it is not listed and nothing is said.
        QTest::newRow("catalogue not listed") << "Late" << 1 << QString() << QString() << "Other";
        // "ÉTÉ" does not match the listed "été": nothing opens and nothing is said.
        QTest::newRow("upper-casing changes a to z only") << QString::fromUtf8("ÉTÉ") << 1 << QString()
                                                            << QString() << "Other";
        // The catalogue opens but game 99 is absent: only the status text reports it.
        QTest::newRow("game deleted") << "Arcade" << 99 << QString() << kNotLocated << "Arcade";
    }
    void choosingAFavoriteThatCannotPlay()
    {
        QFETCH(QString, archive);
        QFETCH(int, position);
        QFETCH(QString, box);
        QFETCH(QString, status);
        QFETCH(QString, selected);
        arcade();
        create(appPath("Other.GAME"), {{1, "other", 50, {}, colourMovie(Qt::yellow)}});
        {
            // An empty file, only so that "été" is listed.
            QFile lowerCase(appPath(QString::fromUtf8("été.GAME"))); // listed, but never opened
            QVERIFY(lowerCase.open(QIODevice::WriteOnly));
        }
        writeIni(("[Fav]\nArchive=" + archive + "\nPosition=" + QString::number(position) + "\n").toUtf8());
        auto form = showMain();
        QVERIFY(form);
        QCOMPARE(form->Combo_Database->findText(QString::fromUtf8("été")) >= 0, true);
        // Created after the box was filled, so it stays unlisted.
        create(appPath("Late.GAME"), {{1, "late", 0, {}, colourMovie(Qt::white)}});
        select(*form, "Other");
        form->PageControl->setCurrentIndex(0);

        QAction *item = favoriteItem(*form, "Fav");
        QVERIFY(item);
        item->trigger();

        QCOMPARE(m_dialogs.texts(), box.isEmpty() ? QStringList{} : QStringList{box.arg(appPath(archive + ".GAME"))});
        QCOMPARE(form->statusText(1), status);
        QCOMPARE(form->Combo_Database->currentText(), selected);
        QCOMPARE(form->OpenDatabasePath, appPath(selected + ".GAME"));
        QVERIFY(!form->FlashPlayer);
        QCOMPARE(form->PageControl->currentIndex(), 0);
        // A failed choice does not start the close timer.
        QVERIFY(!form->Timer_Close->isActive());
    }

    // A refused opening leaves the previous catalogue open; its game with the
    // same id must not be played in the favourite's stead.
    void aFavoriteWhoseCatalogueIsRefusedPlaysNothing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("box");
        QTest::newRow("in use") << "in use"
                                << "Jumbletop database file \"%1\" is used by another process.\rMaybe you have "
                                   "another instance of the Jumbletop application running.";
        QTest::newRow("read-only") << "read-only"
                                   << "Jumbletop database file \"%1\" is \"Read Only\".\rRemove the \"Read "
                                      "Olny\" atribute.";
    }
    void aFavoriteWhoseCatalogueIsRefusedPlaysNothing()
    {
        QFETCH(QString, kind);
        QFETCH(QString, box);
        const QString path = arcade();
        const QString other = create(appPath("Other.GAME"), {{1, "other", 50, {}, colourMovie(Qt::yellow)}});
        writeIni("[Fav]\nArchive=Arcade\nPosition=1\n");
        QProcess holder;
        if (kind == "in use") {
            // Another process attaches the file with the engine and keeps it.
            holder.start("isql-fb", {"-q", "-u", kUser, "-p", kPassword, path});
            QVERIFY(holder.waitForStarted());
            // Waits up to 20 s for the lock to appear before showing the form.
            QTRY_VERIFY_WITH_TIMEOUT(FileLocks::isHeld(path), 20000);
        } else {
            // Removes write permission for everyone.
            QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
        }
        auto form = showMain();
        QVERIFY(form);
        select(*form, "Other");
        form->PageControl->setCurrentIndex(0);

        QAction *item = favoriteItem(*form, "Fav");
        QVERIFY(item);
        item->trigger();

        QCOMPARE(m_dialogs.texts(), QStringList{box.arg(path)});
        QVERIFY(!form->FlashPlayer);
        QCOMPARE(form->PageControl->currentIndex(), 0);
        QVERIFY(form->Timer_Close->isActive()); // the program ends, as for the user's own choice
        // Stopped so the form stays open for the remaining checks.
        form->Timer_Close->stop();
        // Other's game 1 keeps its 50 points: the open catalogue's game of the same id was not
        // played.
        QCOMPARE(pointsInFileAfterClose(*form, other, 1), 50);
        if (holder.state() != QProcess::NotRunning) {
            // Closing its input ends the session; it gets 20 s to finish.
            holder.closeWriteChannel();
            QVERIFY(holder.waitForFinished(20000));
        }
    }

private:
    // The engine holds an attached file for itself: let go of it before looking.
    static int pointsInFileAfterClose(TForm_Main &form, const QString &path, int id)
    {
        // Closes the dataset, then the connection, so the engine releases the file before the new
        // session opens it.
        form.C_Fla.Close();
        form.Connection.Close();
        return pointsInFile(path, id);
    }
};

// Builds main() for this test class.
JUMBLETOP_APP_TEST_MAIN(FavoritesTest)
#include "FavoritesTest.moc"
