/*
 * Tests ProfileFile, a reader and writer of INI files that keeps the bytes of every line it does
 * not change. Each test writes a file in a temporary folder with writeFile(), acts on it through a
 * ProfileFile, and compares the bytes on disk from readAll() and what the reading methods return.
 * Section and key names match without case. Reads give std::nullopt when the file cannot be read,
 * and a bad name or value refuses the whole write. A write replaces the file through a rename, in
 * Windows-1252 whenever every character fits and otherwise in UTF-8.
 */
#include "ProfileFile.h"

#include <QDir>
#include <QFile>
#include "FileBytes.h"
#include "SmallDisk.h"
#include "TestEnvironment.h"

#include <QTemporaryDir>
#include <sys/stat.h>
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

// Each slot is one test, and each _data slot fills the table that its partner of the same name
// reads through QFETCH.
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
    void windows1252WhenEveryCharacterFits_data();
    void windows1252WhenEveryCharacterFits();
    void sectionNameCheck_data();
    void sectionNameCheck();
    void refusedWritesChangeNothing_data();
    void refusedWritesChangeNothing();
    void unreadableFileIsAFailure();
    void writeReplacesTheFileInOnePiece();
    void removingSectionsKeepsEveryOtherLine_data();
    void removingSectionsKeepsEveryOtherLine();
    void aFullDiskKeepsTheFile_data();
    void aFullDiskKeepsTheFile();
};

// A missing file is not a failure: the reads hold values (no sections, the default, false), and
// reading never creates the file.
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
    // [B] repeats [b] without regard to case, so it is not listed again, and the first spelling,
    // "b", is the one listed.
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

    // Writing through names of another case changes the existing lines and keeps their spelling,
    // both "[Arcade]" and "Archive".
    QVERIFY(ini.writeValue("ARCADE", "archive", "Shooters"));
    QVERIFY(ini.writeValue("ARCADE", "POSITION", "77"));
    QCOMPARE(readAll(ini.path()),
             QByteArray("[Arcade]\nArchive=Shooters\nPosition=77\n[Other]\nArchive=o\n"));
    QCOMPARE(ini.sectionNames(), QStringList({"Arcade", "Other"}));
}

// Each row looks up one key in kHandWritten; "default" as the value marks a lookup that must find
// nothing.
void TestProfileFile::handWrittenFileReads_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    QTest::newRow("spaced key and value") << "Arcade Classics" << "Archive" << "Arcade";
    // The key is indented with a tab and the section is named in a different case.
    QTest::newRow("indented key") << "arcade classics" << "position" << "12";
    QTest::newRow("lower-case key") << "Puzzle" << "Archive" << "Brain.Teasers";
    QTest::newRow("spaced equals") << "Puzzle" << "Position" << "-3";
    // A key above the first header belongs to no section, so Puzzle does not see it.
    QTest::newRow("key of another section") << "Puzzle" << "Stray" << "default";
    // A line without '=' is not a key, even when asked for by its whole text.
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
    // The header "  [  Arcade Classics  ]  " reads as "Arcade Classics", since blanks inside and
    // outside the brackets are trimmed.
    QCOMPARE(ini.sectionNames(), QStringList({"Arcade Classics", "Puzzle"}));
    QCOMPARE(ini.readValue(section, key, "default"), value);
}

// Each expected file is kHandWritten with one line changed or added; everything else, the CRLF
// line ends and comments included, must stay byte for byte.
void TestProfileFile::writeKeepsEveryOtherLine_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("expected");

    QByteArray replaced = kHandWritten;
    // The line keeps its blanks around '=' and only the value changes.
    replaced.replace("Archive   =   Arcade\r\n", "Archive   =   Shooters\r\n");
    QTest::newRow("replace keeps spacing") << "ARCADE CLASSICS" << "archive" << "Shooters" << replaced;

    replaced = kHandWritten;
    replaced.replace("POSITION = -3\r\n", "POSITION = 40\r\n");
    QTest::newRow("replace last line") << "Puzzle" << "Position" << "40" << replaced;

    QByteArray inserted = kHandWritten;
    // A new key goes right after the section's last key, ahead of the comment and the words line
    // that follow it, and it gets the file's CRLF line end.
    inserted.replace("\tPosition=12\r\n", "\tPosition=12\r\nRating=5\r\n");
    QTest::newRow("new key after the last key") << "Arcade Classics" << "Rating" << "5" << inserted;

    // A section that is not there is added at the end of the file, with the file's CRLF line ends.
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
    // readValue gives an optional, here compared with the plain value that was written.
    QCOMPARE(ini.readValue(section, key), value);
}

void TestProfileFile::firstWriteCreatesTheFile()
{
    QTemporaryDir dir;
    ProfileFile ini(dir.filePath("Jumbletop.ini"));
    // A new file is written with LF line ends.
    QVERIFY(ini.writeValue("My game", "Archive", "Arcade"));
    QVERIFY(ini.writeValue("My game", "Position", "42"));
    QVERIFY(ini.writeValue("Second", "Archive", "Best.of"));
    QCOMPARE(readAll(ini.path()),
             QByteArray("[My game]\nArchive=Arcade\nPosition=42\n[Second]\nArchive=Best.of\n"));

    // A file whose last line has no line end gets one before what is added.
    QVERIFY(writeFile(ini.path(), "[a]\r\nArchive=x"));
    // Added lines take the file's CRLF, and a last line without a line end gets one first:
    // "Archive=x" becomes "Archive=x\r\n".
    QVERIFY(ini.writeValue("a", "Position", "1"));
    QVERIFY(ini.writeValue("b", "Archive", "y"));
    QCOMPARE(readAll(ini.path()), QByteArray("[a]\r\nArchive=x\r\nPosition=1\r\n[b]\r\nArchive=y\r\n"));
}

void TestProfileFile::severalKeysInOneWrite_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("expected");
    // An empty "before" means no file is written first.
    QTest::newRow("no file") << QByteArray() << QByteArray("[Fav]\nArchive=Arcade\nPosition=7\n");
    QTest::newRow("a new section")
        << QByteArray("[Old]\r\nArchive=x\r\n")
        << QByteArray("[Old]\r\nArchive=x\r\n[Fav]\r\nArchive=Arcade\r\nPosition=7\r\n");
    // ARCHIVE keeps its spelling and spacing with only its value replaced, and Position is added
    // within [fav], ahead of [Next].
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
    // The valid Archive pair is not applied either, so the file is unchanged.
    QCOMPARE(readAll(ini.path()), expected);
}

void TestProfileFile::sectionExistsOnlyWithAKey()
{
    QTemporaryDir dir;
    const ProfileFile ini(dir.filePath("Jumbletop.ini"));
    QVERIFY(writeFile(ini.path(), "[Empty]\n; only a comment\n\n[Full]\nArchive=\n"));
    QCOMPARE(ini.sectionNames(), QStringList({"Empty", "Full"}));
    // A section with only comments and blank lines is listed by sectionNames, but it does not
    // exist for sectionExists.
    QCOMPARE(ini.sectionExists("empty"), false);
    QCOMPARE(ini.sectionExists("FULL"), true); // an empty value is still a key
    // An empty value is found, so the result is "" and not the default.
    QCOMPARE(ini.readValue("Full", "Archive", "default"), QString(""));
}

void TestProfileFile::valuesReadBackAsWritten_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("line");

    // Values with a leading or trailing blank, or enclosed in a pair of either kind of quotes, are
    // written inside double quotes, and reading gives back the value as written. A lone quote, '='
    // or ';' inside a value needs no quoting.
    QTest::newRow("plain") << "Arcade" << QByteArray("Archive=Arcade");
    QTest::newRow("empty") << "" << QByteArray("Archive=");
    QTest::newRow("inner blanks") << "My Games" << QByteArray("Archive=My Games");
    QTest::newRow("leading blank") << " Arcade" << QByteArray("Archive=\" Arcade\"");
    QTest::newRow("trailing tab") << "Arcade\t" << QByteArray("Archive=\"Arcade\t\"");
    QTest::newRow("enclosed in quotes") << "\"x\"" << QByteArray("Archive=\"\"x\"\"");
    QTest::newRow("enclosed in single quotes") << "'x'" << QByteArray("Archive=\"'x'\"");
    QTest::newRow("one quote") << "\"x" << QByteArray("Archive=\"x");
    QTest::newRow("equals and semicolon") << "a=b;c" << QByteArray("Archive=a=b;c");
    // é fits Windows-1252 and is written in one byte each time; Ω does not, and the file is
    // written in UTF-8.
    QTest::newRow("non-ASCII") << "Jeux d'été" << QByteArray("Archive=Jeux d'\xe9t\xe9");
    QTest::newRow("beyond Windows-1252") << "Ωmega" << QByteArray("Archive=Ωmega");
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
    // The second write replaces an existing line, so this checks the quoting on the path that
    // edits a line in place as well as the one that adds it.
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
    // Each line is decoded on its own: a line that is valid UTF-8 reads as UTF-8, and any other
    // line reads as Windows-1252.
    QCOMPARE(ini.sectionNames(), QStringList({"Café €", "Zoë"}));
    // Names match without case beyond ASCII as well, so "CAFÉ €" finds "Café €".
    QCOMPARE(ini.readValue("CAFÉ €", "Archive"), QString("Naïve…"));
    QCOMPARE(ini.readValue("zoë", "Archive"), QString("€"));

    // Text beyond Windows-1252 is UTF-8; a Windows-1252 line that gets a new
    // value becomes UTF-8 whole, the other lines keep their bytes.
    QVERIFY(ini.writeValue("Zoë", "Clé", "ñ Ω"));
    QVERIFY(ini.writeValue("Café €", "Position", "1"));
    QCOMPARE(readAll(ini.path()),
             QByteArray("[Caf\xe9 \x80]\nArchive=Na\xefve\x85\nPosition=1\n"
                        "[Zo\xc3\xab]\nArchive=\xe2\x82\xac\n"
                        "Cl\xc3\xa9=\xc3\xb1 \xce\xa9\n"));
    QCOMPARE(ini.readValue("Zoë", "clé"), QString("ñ Ω"));

    // A UTF-8 byte order mark is not part of the first line's text.
    QVERIFY(writeFile(ini.path(), "\xEF\xBB\xBF[First]\nArchive=a\n"));
    // With the mark skipped, the header is read as [First] and not as text that begins with the
    // mark.
    QCOMPARE(ini.sectionNames(), QStringList({"First"}));
}

void TestProfileFile::windows1252WhenEveryCharacterFits_data()
{
    // Each row gives the file before (empty means none), the section and the Archive value to
    // write, and the exact bytes expected after.
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("a new file")
        << QByteArray() << "Café" << "Crème brûlée"
        << QByteArray("[Caf\xe9]\nArchive=Cr\xe8me br\xfbl\xe9\x65\n");
    QTest::newRow("the characters of 0x80 to 0x9F")
        << QByteArray() << "€uro" << "“quoted” – …"
        << QByteArray("[\x80uro]\nArchive=\x93quoted\x94 \x96 \x85\n");
    // When every character fits, UTF-8 lines are rewritten in Windows-1252 even where they were
    // not changed, so the header's two-byte ë becomes one byte.
    QTest::newRow("UTF-8 lines that fit become Windows-1252")
        << QByteArray("; notes\r\n[Zo\xc3\xab]\r\nArchive=Old\r\n") << "Zoë" << "Ñandú"
        << QByteArray("; notes\r\n[Zo\xeb]\r\nArchive=\xd1\x61nd\xfa\r\n");
    // The untouched [Naïve] lines keep their single-byte ï.
    QTest::newRow("a Windows-1252 file keeps its bytes")
        << QByteArray("[Caf\xe9]\nArchive=x\n[Na\xefve]\nArchive=y\n") << "Café" << "z"
        << QByteArray("[Caf\xe9]\nArchive=z\n[Na\xefve]\nArchive=y\n");
    // Ω does not fit, so the whole file stays UTF-8, and the new header and the é value are
    // written in UTF-8 too.
    QTest::newRow("a character beyond Windows-1252 keeps UTF-8")
        << QByteArray("[Caf\xc3\xa9]\nArchive=x\n") << "Ωmega" << "é"
        << QByteArray("[Caf\xc3\xa9]\nArchive=x\n[\xce\xa9mega]\nArchive=\xc3\xa9\n");
    // "Ã©" in Windows-1252 is the bytes of "é" in UTF-8: it would not read back.
    QTest::newRow("text whose bytes read as UTF-8 keeps UTF-8")
        << QByteArray() << "Odd" << "Ã©"
        << QByteArray("[Odd]\nArchive=\xc3\x83\xc2\xa9\n");
    // The UTF-8 mark keeps the file in UTF-8 even though é would fit Windows-1252.
    QTest::newRow("a UTF-8 mark keeps UTF-8")
        << QByteArray("\xEF\xBB\xBF[A]\nArchive=x\n") << "A" << "é"
        << QByteArray("\xEF\xBB\xBF[A]\nArchive=\xc3\xa9\n");
}

// The Windows program reads the file as Windows-1252; it is written so
// whenever that holds all of it, and it still reads back as written.
void TestProfileFile::windows1252WhenEveryCharacterFits()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    ProfileFile ini(dir.filePath("Jumbletop.ini"));
    if (!before.isEmpty())
        QVERIFY(writeFile(ini.path(), before));
    // value() takes the list out of the optional, so the file must be readable here.
    const QStringList sectionsBefore = ini.sectionNames().value();
    QVERIFY(ini.writeValue(section, "Archive", value));
    QCOMPARE(readAll(ini.path()), after);
    QCOMPARE(ini.readValue(section, "Archive"), value);
    // The expected names are those from before, plus the new section at the end unless it matched
    // one of them without case.
    QStringList sections = sectionsBefore;
    if (!sections.contains(section, Qt::CaseInsensitive))
        sections << section;
    QCOMPARE(ini.sectionNames(), sections);
}

void TestProfileFile::sectionNameCheck_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");

    QTest::newRow("plain") << "Arcade" << true;
    QTest::newRow("inner blanks and punctuation") << "My best game! (v2); 100%" << true;
    QTest::newRow("non-ASCII") << "Jeu d'été 🎮" << true;
    // A leading ';' is allowed in a section name, unlike in a key, which is refused in
    // refusedWritesChangeNothing.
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
    // A lone surrogate is half a character and is refused.
    QTest::newRow("lone surrogate") << QString("a") + QChar(0xD800) << false;
}

void TestProfileFile::sectionNameCheck()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QCOMPARE(ProfileFile::isValidSectionName(name), valid);

    // A valid name is also written for real. Other is written first, so the new name must come
    // second in file order and read back by its exact spelling.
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
    // A '=' in a key or a leading ';' would make the line read back as a different key or as a
    // comment.
    QTest::newRow("key with equals") << "Fav" << "a=b" << "x";
    QTest::newRow("comment key") << "Fav" << ";Archive" << "x";
    // A line end in a value would start a new line in the file, here a header.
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
    // The refusal comes before any file is made, and errorString says why.
    QVERIFY(!ini.writeValue(section, key, value));
    QVERIFY(!ini.errorString().isEmpty());
    QVERIFY(!QFile::exists(ini.path()));

    QVERIFY(writeFile(ini.path(), kHandWritten));
    // The same refusal against an existing file leaves its bytes as they were.
    QVERIFY(!ini.writeValue(section, key, value));
    QCOMPARE(readAll(ini.path()), kHandWritten);
}

void TestProfileFile::unreadableFileIsAFailure()
{
    QTemporaryDir dir;
    ProfileFile ini(dir.filePath("Jumbletop.ini"));
    // This folder makes the path exist but fail to read as a file.
    QVERIFY(QDir().mkpath(ini.path() + "/inside")); // a folder in the file's place
    // Reads give nullopt, unlike the empty answers for a missing file, so a caller can tell "no
    // file" from "could not read".
    QCOMPARE(ini.sectionNames(), std::nullopt);
    QCOMPARE(ini.readValue("a", "b"), std::nullopt);
    QCOMPARE(ini.sectionExists("a"), std::nullopt);
    QVERIFY(!ini.writeValue("a", "b", "c"));
    QVERIFY(!ini.errorString().isEmpty());
    // The failed write leaves the folder and what is in it in place.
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
    // Opened before the write, the reader still sees all of the old bytes afterwards, because the
    // file at the path is a different one.
    QVERIFY(reader.open(QIODevice::ReadOnly));
    QVERIFY(ini.writeValue("Puzzle", "Position", "9"));
    QCOMPARE(reader.readAll(), kHandWritten);
    QCOMPARE(ini.readValue("Puzzle", "Position"), QString("9"));
    // Hidden and System list dot-files too, so no temporary file from the write may be left beside
    // the result.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList{"Jumbletop.ini"});
}

void TestProfileFile::removingSectionsKeepsEveryOtherLine_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<int>("removed");
    QTest::addColumn<QByteArray>("after");
    // The Puzzle section matches on its Position of -3 and goes with its header. The blank line
    // above [Puzzle] belongs to Arcade Classics and stays, and so do the key above any header and
    // the comments.
    QTest::newRow("the hand-written file's second section") << kHandWritten << 1
        << QByteArray("; Jumbletop favourites\r\nStray=before any section\r\n\r\n"
                      "  [  Arcade Classics  ]  \r\nArchive   =   Arcade\r\n\tPosition=12\r\n"
                      "; a comment between keys\r\njust some words\r\n\r\n");
    // [A] and [a] both match the name without case, so both go, including the last line with no
    // line end: removal reaches every section of a name, while reads see only the first.
    QTest::newRow("the first section, and a later one of the same name")
        << QByteArray("[A]\nArchive=Puzzle\nPosition=1\n[B]\nArchive=Puzzle\nPosition=1\n[a]\nArchive=x") << 2
        << QByteArray("[B]\nArchive=Puzzle\nPosition=1\n");
    QTest::newRow("Windows-1252 lines keep their bytes")
        << QByteArray("[Caf\xe9]\nArchive=Na\xefve\n[Gone]\nPosition=-3\n") << 1
        << QByteArray("[Caf\xe9]\nArchive=Na\xefve\n");
    QTest::newRow("nothing to remove") << QByteArray("[Kept]\nArchive=Arcade\n") << 0
                                       << QByteArray("[Kept]\nArchive=Arcade\n");
}

// Sections go whole, each with its header, keys and other lines; the other
// lines keep their bytes, all in one replacement of the file.
void TestProfileFile::removingSectionsKeepsEveryOtherLine()
{
    QFETCH(QByteArray, before);
    QFETCH(int, removed);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    ProfileFile ini(dir.filePath("Jumbletop.ini"));
    QVERIFY(writeFile(ini.path(), before));
    // Gives 0 when stat fails, so a missing file cannot equal a real inode.
    auto inode = [&] {
        struct stat st {};
        return ::stat(QFile::encodeName(ini.path()).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    const ino_t before_inode = inode();
    // value("position") finds the key written as "Position", so a Section's lookups ignore case
    // too.
    const std::optional<int> count = ini.removeSections([](const ProfileFile::Section &section) {
        return section.name.compare("a", Qt::CaseInsensitive) == 0 || section.value("position") == "-3";
    });
    // The count of sections removed, which is nullopt only when the file cannot be handled.
    QCOMPARE(count, std::optional<int>(removed));
    QCOMPARE(readAll(ini.path()), after);
    // Nothing removed: the file is not written at all.
    QCOMPARE(inode() == before_inode, removed == 0);
}

void TestProfileFile::aFullDiskKeepsTheFile_data()
{
    QTest::addColumn<qint64>("free"); // bytes left on the disk before the write
    // The bytes left free before the write: none, or exactly one page.
    QTest::newRow("no room at all") << qint64(0);
    QTest::newRow("room for a part") << qint64(SmallDisk::kPage);
}

// Adding a favourite on a full disk: the file of 200 favourites stays whole
// and the failure says why, naming the file.
void TestProfileFile::aFullDiskKeepsTheFile()
{
    QFETCH(qint64, free);
    // A file system of the test's own, small enough to fill; the test is skipped where it cannot
    // be mounted.
    SmallDisk disk(32);
    if (!disk.isMounted())
        JUMBLETOP_SKIP_MISSING(QStringLiteral("a small file system of the test's own: ") + disk.errorString());
    QByteArray favorites;
    for (int i = 1; i <= 200; ++i)
        favorites += "[Favourite " + QByteArray::number(i) + "]\r\nArchive=Arcade\r\nPosition="
                     + QByteArray::number(i) + "\r\n";
    ProfileFile ini(disk.filePath("Jumbletop.ini"));
    QVERIFY(writeFile(ini.path(), favorites));
    // With one page free, a new file of more than two pages can start but never finish, so the old
    // file must survive a half-written attempt.
    QVERIFY(favorites.size() > 2 * SmallDisk::kPage);
    // Fills the disk until only "free" bytes are left.
    QVERIFY(disk.fill(free));

    QVERIFY(!ini.writeValues("New one", {{"Archive", "Arcade"}, {"Position", "201"}}));
    // The message names the file and the reason, the full disk.
    QCOMPARE(ini.errorString(), QStringLiteral("Could not save %1: the disk is full").arg(ini.path()));
    QCOMPARE(readAll(ini.path()), favorites);
    // .filler is the file that fills the disk; besides it, only the original file may remain, with
    // no partial copy left behind.
    QCOMPARE(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList({".filler", "Jumbletop.ini"}));
}

JUMBLETOP_APPLESS_TEST_MAIN(TestProfileFile)
#include "TestProfileFile.moc"
