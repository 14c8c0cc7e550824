#include "ProfileFile.h"

#include <QDir>
#include <QFile>
#include "FileBytes.h"
#include "TestEnvironment.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// Written by hand on Windows: CRLF, comments, blank lines, odd spacing, a
// key before any section, a line that is neither key nor header.
const QByteArray kHandWritten =
    "; Jumbletop favourites\r\n"
    "Stray=before any section\r\n"
    "\r\n"
    "  [  Arcade Classics  ]  \r\n"
    "Archive   =   Arcade\r\n"
    "\tPosition=12\r\n"
    "; a comment between keys\r\n"
    "just some words\r\n"
    "\r\n"
    "[Puzzle]\r\n"
    "archive=Brain.Teasers\r\n"
    "POSITION = -3\r\n";

} // namespace

class TestProfileFile final : public QObject
{
    Q_OBJECT

private slots:
    void missingFileHasNoSections();
    void sectionsInFileOrder();
    void namesMatchWithoutCase();
    void handWrittenFileReads_data();
    void handWrittenFileReads();
    void writeKeepsEveryOtherLine_data();
    void writeKeepsEveryOtherLine();
    void firstWriteCreatesTheFile();
    void severalKeysInOneWrite_data();
    void severalKeysInOneWrite();
    void sectionExistsOnlyWithAKey();
    void valuesReadBackAsWritten_data();
    void valuesReadBackAsWritten();
    void eightBitText();
    void sectionNameCheck_data();
    void sectionNameCheck();
    void refusedWritesChangeNothing_data();
    void refusedWritesChangeNothing();
    void unreadableFileIsAFailure();
    void writeReplacesTheFileInOnePiece();
};

void TestProfileFile::missingFileHasNoSections()
{
    QTemporaryDir dir;
    const ProfileFile ini(dir.filePath("Jumbletop.ini"));
    QCOMPARE(ini.sectionNames(), QStringList());
    QCOMPARE(ini.readValue("Arcade", "Archive", "none"), QString("none"));
    QCOMPARE(ini.sectionExists("Arcade"), false);
    QVERIFY(!QFile::exists(ini.path()));
}

void TestProfileFile::sectionsInFileOrder()
{
    QTemporaryDir dir;
    ProfileFile ini(dir.filePath("Jumbletop.ini"));
    QVERIFY(writeFile(ini.path(), "[b]\nArchive=x\n[A]\nArchive=y\n[c]\nArchive=z\n"
                                  "[B]\nArchive=dup\n"));
    QCOMPARE(ini.sectionNames(), QStringList({"b", "A", "c"}));
    // Of two sections with one name, the first one counts.
    QCOMPARE(ini.readValue("B", "Archive"), QString("x"));
}

void TestProfileFile::namesMatchWithoutCase()
{
    QTemporaryDir dir;
    ProfileFile ini(dir.filePath("Jumbletop.ini"));
    QVERIFY(writeFile(ini.path(), "[Arcade]\nArchive=Arcade\nPosition=5\n[Other]\nArchive=o\n"));

    QCOMPARE(ini.sectionExists("ARCADE"), true);
    QCOMPARE(ini.readValue("arcade", "ARCHIVE"), QString("Arcade"));

    QVERIFY(ini.writeValue("ARCADE", "archive", "Shooters"));
    QVERIFY(ini.writeValue("ARCADE", "POSITION", "77"));
    QCOMPARE(readAll(ini.path()),
             QByteArray("[Arcade]\nArchive=Shooters\nPosition=77\n[Other]\nArchive=o\n"));
    QCOMPARE(ini.sectionNames(), QStringList({"Arcade", "Other"}));
}

void TestProfileFile::handWrittenFileReads_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    QTest::newRow("spaced key and value") << "Arcade Classics" << "Archive" << "Arcade";
    QTest::newRow("indented key") << "arcade classics" << "position" << "12";
    QTest::newRow("lower-case key") << "Puzzle" << "Archive" << "Brain.Teasers";
    QTest::newRow("spaced equals") << "Puzzle" << "Position" << "-3";
    QTest::newRow("key of another section") << "Puzzle" << "Stray" << "default";
    QTest::newRow("words without equals") << "Arcade Classics" << "just some words" << "default";
    QTest::newRow("comment is no key") << "Arcade Classics" << "; a comment between keys" << "default";
    QTest::newRow("missing section") << "Racing" << "Archive" << "default";
}

void TestProfileFile::handWrittenFileReads()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);

    QTemporaryDir dir;
    const ProfileFile ini(dir.filePath("Jumbletop.ini"));
    QVERIFY(writeFile(ini.path(), kHandWritten));
    QCOMPARE(ini.sectionNames(), QStringList({"Arcade Classics", "Puzzle"}));
    QCOMPARE(ini.readValue(section, key, "default"), value);
}

void TestProfileFile::writeKeepsEveryOtherLine_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("expected");

    QByteArray replaced = kHandWritten;
    replaced.replace("Archive   =   Arcade\r\n", "Archive   =   Shooters\r\n");
    QTest::newRow("replace keeps spacing") << "ARCADE CLASSICS" << "archive" << "Shooters" << replaced;

    replaced = kHandWritten;
    replaced.replace("POSITION = -3\r\n", "POSITION = 40\r\n");
    QTest::newRow("replace last line") << "Puzzle" << "Position" << "40" << replaced;

    QByteArray inserted = kHandWritten;
    inserted.replace("\tPosition=12\r\n", "\tPosition=12\r\nRating=5\r\n");
    QTest::newRow("new key after the last key") << "Arcade Classics" << "Rating" << "5" << inserted;

    QTest::newRow("new section at the end") << "Racing" << "Archive" << "Cars"
                                            << kHandWritten + "[Racing]\r\nArchive=Cars\r\n";
}

void TestProfileFile::writeKeepsEveryOtherLine()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, expected);

    QTemporaryDir dir;
    ProfileFile ini(dir.filePath("Jumbletop.ini"));
    QVERIFY(writeFile(ini.path(), kHandWritten));
    QVERIFY2(ini.writeValue(section, key, value), qPrintable(ini.errorString()));
    QCOMPARE(readAll(ini.path()), expected);
    QCOMPARE(ini.readValue(section, key), value);
}

void TestProfileFile::firstWriteCreatesTheFile()
{
    QTemporaryDir dir;
    ProfileFile ini(dir.filePath("Jumbletop.ini"));
    QVERIFY(ini.writeValue("My game", "Archive", "Arcade"));
    QVERIFY(ini.writeValue("My game", "Position", "42"));
    QVERIFY(ini.writeValue("Second", "Archive", "Best.of"));
    QCOMPARE(readAll(ini.path()),
             QByteArray("[My game]\nArchive=Arcade\nPosition=42\n[Second]\nArchive=Best.of\n"));

    // A file whose last line has no line end gets one before what is added.
    QVERIFY(writeFile(ini.path(), "[a]\r\nArchive=x"));
    QVERIFY(ini.writeValue("a", "Position", "1"));
    QVERIFY(ini.writeValue("b", "Archive", "y"));
    QCOMPARE(readAll(ini.path()), QByteArray("[a]\r\nArchive=x\r\nPosition=1\r\n[b]\r\nArchive=y\r\n"));
}

void TestProfileFile::severalKeysInOneWrite_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("no file") << QByteArray() << QByteArray("[Fav]\nArchive=Arcade\nPosition=7\n");
    QTest::newRow("a new section")
        << QByteArray("[Old]\r\nArchive=x\r\n")
        << QByteArray("[Old]\r\nArchive=x\r\n[Fav]\r\nArchive=Arcade\r\nPosition=7\r\n");
    QTest::newRow("one key there, one new")
        << QByteArray("[fav]\nARCHIVE = Old\n[Next]\nArchive=y\n")
        << QByteArray("[fav]\nARCHIVE = Arcade\nPosition=7\n[Next]\nArchive=y\n");
}

void TestProfileFile::severalKeysInOneWrite()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    ProfileFile ini(dir.filePath("Jumbletop.ini"));
    if (!before.isEmpty())
        QVERIFY(writeFile(ini.path(), before));
    QVERIFY2(ini.writeValues("Fav", {{"Archive", "Arcade"}, {"Position", "7"}}), qPrintable(ini.errorString()));
    QCOMPARE(readAll(ini.path()), expected);

    // A refused key refuses the whole write.
    QVERIFY(!ini.writeValues("Fav", {{"Archive", "Other"}, {"Bad=key", "1"}}));
    QCOMPARE(readAll(ini.path()), expected);
}

void TestProfileFile::sectionExistsOnlyWithAKey()
{
    QTemporaryDir dir;
    const ProfileFile ini(dir.filePath("Jumbletop.ini"));
    QVERIFY(writeFile(ini.path(), "[Empty]\n; only a comment\n\n[Full]\nArchive=\n"));
    QCOMPARE(ini.sectionNames(), QStringList({"Empty", "Full"}));
    QCOMPARE(ini.sectionExists("empty"), false);
    QCOMPARE(ini.sectionExists("FULL"), true); // an empty value is still a key
    QCOMPARE(ini.readValue("Full", "Archive", "default"), QString(""));
}

void TestProfileFile::valuesReadBackAsWritten_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("plain") << "Arcade" << QByteArray("Archive=Arcade");
    QTest::newRow("empty") << "" << QByteArray("Archive=");
    QTest::newRow("inner blanks") << "My Games" << QByteArray("Archive=My Games");
    QTest::newRow("leading blank") << " Arcade" << QByteArray("Archive=\" Arcade\"");
    QTest::newRow("trailing tab") << "Arcade\t" << QByteArray("Archive=\"Arcade\t\"");
    QTest::newRow("enclosed in quotes") << "\"x\"" << QByteArray("Archive=\"\"x\"\"");
    QTest::newRow("enclosed in single quotes") << "'x'" << QByteArray("Archive=\"'x'\"");
    QTest::newRow("one quote") << "\"x" << QByteArray("Archive=\"x");
    QTest::newRow("equals and semicolon") << "a=b;c" << QByteArray("Archive=a=b;c");
    QTest::newRow("non-ASCII") << "Jeux d'été" << QByteArray("Archive=Jeux d'été");
}

void TestProfileFile::valuesReadBackAsWritten()
{
    QFETCH(QString, value);
    QFETCH(QByteArray, line);

    QTemporaryDir dir;
    ProfileFile ini(dir.filePath("Jumbletop.ini"));
    QVERIFY(ini.writeValue("Fav", "Archive", value));
    QCOMPARE(readAll(ini.path()), "[Fav]\n" + line + "\n");
    QCOMPARE(ini.readValue("Fav", "Archive"), value);
    // Replacing the value in place quotes it the same way.
    QVERIFY(ini.writeValue("Fav", "Archive", "old"));
    QVERIFY(ini.writeValue("Fav", "Archive", value));
    QCOMPARE(readAll(ini.path()), "[Fav]\n" + line + "\n");
}

void TestProfileFile::eightBitText()
{
    QTemporaryDir dir;
    ProfileFile ini(dir.filePath("Jumbletop.ini"));
    // One line in Windows-1252, one in UTF-8, as a file edited by two programs may hold.
    QVERIFY(writeFile(ini.path(), "[Caf\xe9 \x80]\nArchive=Na\xefve\x85\n"
                                  "[Zo\xc3\xab]\nArchive=\xe2\x82\xac\n"
                                  "Cl\xe9=x\n"));
    QCOMPARE(ini.sectionNames(), QStringList({"Café €", "Zoë"}));
    QCOMPARE(ini.readValue("CAFÉ €", "Archive"), QString("Naïve…"));
    QCOMPARE(ini.readValue("zoë", "Archive"), QString("€"));

    // New text is UTF-8; a Windows-1252 line that gets a new value becomes UTF-8 whole.
    QVERIFY(ini.writeValue("Zoë", "Clé", "ñ"));
    QVERIFY(ini.writeValue("Café €", "Position", "1"));
    QCOMPARE(readAll(ini.path()),
             QByteArray("[Caf\xe9 \x80]\nArchive=Na\xefve\x85\nPosition=1\n"
                        "[Zo\xc3\xab]\nArchive=\xe2\x82\xac\n"
                        "Cl\xc3\xa9=\xc3\xb1\n"));
    QCOMPARE(ini.readValue("Zoë", "clé"), QString("ñ"));

    // A UTF-8 byte order mark is not part of the first line's text.
    QVERIFY(writeFile(ini.path(), "\xEF\xBB\xBF[First]\nArchive=a\n"));
    QCOMPARE(ini.sectionNames(), QStringList({"First"}));
}

void TestProfileFile::sectionNameCheck_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");

    QTest::newRow("plain") << "Arcade" << true;
    QTest::newRow("inner blanks and punctuation") << "My best game! (v2); 100%" << true;
    QTest::newRow("non-ASCII") << "Jeu d'été 🎮" << true;
    QTest::newRow("starts with semicolon") << ";x" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("only blanks") << "   " << false;
    QTest::newRow("leading blank") << " Arcade" << false;
    QTest::newRow("trailing blank") << "Arcade " << false;
    QTest::newRow("opening bracket") << "a[b" << false;
    QTest::newRow("closing bracket") << "a]b" << false;
    QTest::newRow("equals sign") << "a=b" << false;
    QTest::newRow("line feed") << "a\nb" << false;
    QTest::newRow("carriage return") << "a\rb" << false;
    QTest::newRow("tab") << "a\tb" << false;
    QTest::newRow("other control") << QString("a") + QChar(0x1b) + "b" << false;
    QTest::newRow("lone surrogate") << QString("a") + QChar(0xD800) << false;
}

void TestProfileFile::sectionNameCheck()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QCOMPARE(ProfileFile::isValidSectionName(name), valid);

    if (valid) {
        // Whatever the check lets through comes back as the same section.
        QTemporaryDir dir;
        ProfileFile ini(dir.filePath("Jumbletop.ini"));
        QVERIFY(ini.writeValue("Other", "Archive", "o"));
        QVERIFY(ini.writeValue(name, "Archive", "a"));
        QCOMPARE(ini.sectionNames(), QStringList({"Other", name}));
        QCOMPARE(ini.readValue(name, "Archive"), QString("a"));
    }
}

void TestProfileFile::refusedWritesChangeNothing_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    QTest::newRow("bad section") << "a]b" << "Archive" << "x";
    QTest::newRow("empty section") << "" << "Archive" << "x";
    QTest::newRow("key with equals") << "Fav" << "a=b" << "x";
    QTest::newRow("comment key") << "Fav" << ";Archive" << "x";
    QTest::newRow("value with line feed") << "Fav" << "Archive" << "x\n[Evil]";
    QTest::newRow("value with carriage return") << "Fav" << "Archive" << "x\r";
}

void TestProfileFile::refusedWritesChangeNothing()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);

    QTemporaryDir dir;
    ProfileFile ini(dir.filePath("Jumbletop.ini"));
    QVERIFY(!ini.writeValue(section, key, value));
    QVERIFY(!ini.errorString().isEmpty());
    QVERIFY(!QFile::exists(ini.path()));

    QVERIFY(writeFile(ini.path(), kHandWritten));
    QVERIFY(!ini.writeValue(section, key, value));
    QCOMPARE(readAll(ini.path()), kHandWritten);
}

void TestProfileFile::unreadableFileIsAFailure()
{
    QTemporaryDir dir;
    ProfileFile ini(dir.filePath("Jumbletop.ini"));
    QVERIFY(QDir().mkpath(ini.path() + "/inside")); // a folder in the file's place
    QCOMPARE(ini.sectionNames(), std::nullopt);
    QCOMPARE(ini.readValue("a", "b"), std::nullopt);
    QCOMPARE(ini.sectionExists("a"), std::nullopt);
    QVERIFY(!ini.writeValue("a", "b", "c"));
    QVERIFY(!ini.errorString().isEmpty());
    QVERIFY(QFileInfo(ini.path() + "/inside").isDir());
}

void TestProfileFile::writeReplacesTheFileInOnePiece()
{
    QTemporaryDir dir;
    ProfileFile ini(dir.filePath("Jumbletop.ini"));
    QVERIFY(writeFile(ini.path(), kHandWritten));

    // A reader that opened the file before the write keeps all of the old
    // file: the new one is a different file renamed into place.
    QFile reader(ini.path());
    QVERIFY(reader.open(QIODevice::ReadOnly));
    QVERIFY(ini.writeValue("Puzzle", "Position", "9"));
    QCOMPARE(reader.readAll(), kHandWritten);
    QCOMPARE(ini.readValue("Puzzle", "Position"), QString("9"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList{"Jumbletop.ini"});
}

JUMBLETOP_APPLESS_TEST_MAIN(TestProfileFile)
#include "TestProfileFile.moc"
