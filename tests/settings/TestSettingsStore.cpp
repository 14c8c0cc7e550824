/*
 * Checks SettingsStore, a per-user store of named integer and text values kept as JSON: a "values"
 * array of name, type and value entries. Each test places the file in a QTemporaryDir, calls
 * open(), reads or writes, then close() or lets the destructor close, and inspects the bytes with
 * the readAll and writeFile helpers. Writes reach the disk only at close(), whose return value and
 * errorString() report failure. A damaged file is moved aside to a ".damaged" copy, unknown
 * entries survive a rewrite, and a write renames a new file into place rather than rewriting the
 * old one.
 */
#include "CommaText.h"
#include "MailSettings.h"
#include "SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QRect>
#include "FileBytes.h"
#include "TestEnvironment.h"

#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

namespace {

// Text built to trip an encoder: double and single quotes, a comma, a backslash, CR, LF, tab, a
// control byte, non-Latin-1 characters and one beyond the Basic Multilingual Plane; it must read
// back unchanged.
const QString kAwkwardText = QString::fromUtf8("Zoë \"Z\" O'Neil, \\ \r\n\t\x01 € 🎮");

} // namespace

// Each slot makes its own temporary folder, so no test depends on what another left on disk.
class TestSettingsStore final : public QObject
{
    Q_OBJECT

private slots:
    void defaultPathFollowsXdgConfigHome();
    void firstRunCreatesNothingUntilWritten();
    void nineValuesKeepTheirTypes();
    void namesMatchWithoutCase();
    void wrongTypeIsSkippedAndLaterValuesLoad();
    // Supplies the rows for the slot below, which QtTest then runs once per row.
    void damagedStoreOpensEmptyAndStaysUntilWritten_data();
    void damagedStoreOpensEmptyAndStaysUntilWritten();
    void failedWriteLeavesTheOldFile();
    void unknownEntriesAreKept();
    void unreadableStoreReportsFailureOnWrite();
    void writeReplacesTheFileInOnePiece();
    void closingOnDestructionKeepsWrites();
};

// defaultPath() reads XDG_CONFIG_HOME when it is called. The old value is put back before QCOMPARE
// because a failing compare returns at once and would leave the variable changed for later tests.
void TestSettingsStore::defaultPathFollowsXdgConfigHome()
{
    QTemporaryDir dir;
    const QByteArray old = qgetenv("XDG_CONFIG_HOME");
    // QFile::encodeName gives the path in the local 8-bit encoding that environment variables use.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
    const QString path = SettingsStore::defaultPath();
    qputenv("XDG_CONFIG_HOME", old);
    QCOMPARE(path, dir.path() + "/Brindlewood/Jumbletop.conf");
}

void TestSettingsStore::firstRunCreatesNothingUntilWritten()
{
    QTemporaryDir dir;
    // The subfolder does not exist yet, so this also shows that open() and reads create neither
    // the folder nor the file.
    const QString path = dir.filePath("Brindlewood/Jumbletop.conf");
    {
        SettingsStore store(path);
        QVERIFY(store.open());
        QVERIFY(!store.hasValue("Top"));
        QCOMPARE(store.readText("Contacts"), std::nullopt);
        // With nothing written, close() succeeds and touches nothing on disk.
        QVERIFY(store.close());
    }
    QVERIFY(!QFile::exists(path));

    SettingsStore store(path);
    QVERIFY(store.open());
    // A single write is enough for close() to create the missing folder and then the file.
    store.writeInteger("Top", 1);
    QVERIFY(store.close());
    QVERIFY(QFile::exists(path)); // the folder is created as well
}

// Covers both ends of qint32, zero, a negative number, and texts that are empty or contain quotes,
// commas, colons and slashes. A second store then reads them back, so the values come from the
// file, not from memory.
void TestSettingsStore::nineValuesKeepTheirTypes()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Jumbletop.conf");
    {
        SettingsStore store(path);
        QVERIFY(store.open());
        store.writeInteger("Top", -32);
        store.writeInteger("Left", std::numeric_limits<qint32>::min());
        store.writeInteger("Width", std::numeric_limits<qint32>::max());
        store.writeInteger("Height", 0);
        store.writeText("DNS", "127.0.0.1:5353");
        store.writeText("Name", kAwkwardText);
        // A null QString is stored as text; it reads back as an empty string and still counts as
        // present.
        store.writeText("Mail", QString());
        store.writeText("Contacts", "\"a b\",c");
        store.writeText("Path", "/opt/jumbletop/");
        QVERIFY(store.close());
    }

    SettingsStore store(path);
    QVERIFY(store.open());
    QCOMPARE(store.readInteger("Top"), -32);
    QCOMPARE(store.readInteger("Left"), std::numeric_limits<qint32>::min());
    QCOMPARE(store.readInteger("Width"), std::numeric_limits<qint32>::max());
    QCOMPARE(store.readInteger("Height"), 0);
    QCOMPARE(store.readText("DNS"), QString("127.0.0.1:5353"));
    QCOMPARE(store.readText("Name"), kAwkwardText);
    QCOMPARE(store.readText("Mail"), QString(""));
    QVERIFY(store.hasValue("Mail")); // an empty text is still a value
    QCOMPARE(store.readText("Contacts"), QString("\"a b\",c"));
    QCOMPARE(store.readText("Path"), QString("/opt/jumbletop/"));

    // A value reads only as its own type.
    QCOMPARE(store.valueType("Top"), SettingsStore::Type::Integer);
    QCOMPARE(store.valueType("DNS"), SettingsStore::Type::Text);
    // Reads do not convert between types: an integer asked for as text gives nullopt, not "-32".
    QCOMPARE(store.readText("Top"), std::nullopt);
    QCOMPARE(store.readInteger("DNS"), std::nullopt);

    // Writing a value of the other type replaces it.
    store.writeText("Top", "5");
    QCOMPARE(store.readInteger("Top"), std::nullopt);
    QCOMPARE(store.readText("Top"), QString("5"));
}

void TestSettingsStore::namesMatchWithoutCase()
{
    QTemporaryDir dir;
    SettingsStore store(dir.filePath("Jumbletop.conf"));
    QVERIFY(store.open());
    store.writeInteger("Top", 1);
    // The second spelling updates the existing entry, since names match without regard to case;
    // the value changes, the stored name does not.
    store.writeInteger("TOP", 2);
    QCOMPARE(store.readInteger("top"), 2);
    QVERIFY(store.close());
    // The bytes are read only after close(), because that is when the file is written.
    const QByteArray bytes = readAll(store.path());
    QCOMPARE(bytes.count("\"Top\""), 1); // one value, under its first spelling
    QCOMPARE(bytes.count("TOP"), 0);
}

void TestSettingsStore::wrongTypeIsSkippedAndLaterValuesLoad()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Jumbletop.conf");
    // Several entries are written with a declared type that differs from what the later reads
    // expect: Top is text, Width holds 1.5 under "integer", and DNS holds a number.
    const QByteArray json = R"({"values": [
        {"name": "Top", "type": "text", "value": "100"},
        {"name": "Left", "type": "integer", "value": 30},
        {"name": "Width", "type": "integer", "value": 1.5},
        {"name": "Height", "type": "integer", "value": 480},
        {"name": "DNS", "type": "integer", "value": 9},
        {"name": "Name", "type": "text", "value": "Ann"},
        {"name": "Mail", "type": "text", "value": "ann@example.com"},
        {"name": "Contacts", "type": "text", "value": "\"b c\",d"}
    ]})";
    QVERIFY(writeFile(path, json));

    // Each value is read on its own: one of the wrong type reads as nothing
    // and leaves the others as they are. (How the program falls back on its
    // defaults then is the main window's test.)
    SettingsStore store(path);
    QVERIFY(store.open());
    QCOMPARE(store.readInteger("Top"), std::nullopt);       // text where a number belongs
    QCOMPARE(store.readText("Top"), std::optional<QString>("100"));
    QCOMPARE(store.readInteger("Left"), std::optional<int>(30));
    QCOMPARE(store.readInteger("Width"), std::nullopt);     // not a whole number
    QCOMPARE(store.readInteger("Height"), std::optional<int>(480));
    QCOMPARE(store.readText("DNS"), std::nullopt);          // a number where text belongs
    QCOMPARE(store.readInteger("DNS"), std::optional<int>(9));
    QCOMPARE(store.readText("Name"), std::optional<QString>("Ann"));
    QCOMPARE(store.readText("Mail"), std::optional<QString>("ann@example.com"));
    QCOMPARE(store.readText("Contacts"), std::optional<QString>("\"b c\",d"));

    // Writing a value gives it the type it is written with.
    store.writeInteger("Top", 20);
    store.writeText("DNS", "10.0.0.1");
    QVERIFY(store.close());
    SettingsStore again(path);
    QVERIFY(again.open());
    QCOMPARE(again.readInteger("Top"), std::optional<int>(20));
    QCOMPARE(again.readText("DNS"), std::optional<QString>("10.0.0.1"));
    QCOMPARE(again.readInteger("Left"), std::optional<int>(30));
}

void TestSettingsStore::damagedStoreOpensEmptyAndStaysUntilWritten_data()
{
    QTest::addColumn<QByteArray>("bytes");

    // Each row is a file that open() must refuse: empty, truncated JSON, key=value lines, binary
    // bytes, a top-level array, an object without "values", and an entry without "name".
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("cut short") << QByteArray(R"({"values": [{"name": "Top", "type": "integer", "va)");
    QTest::newRow("not JSON") << QByteArray("Top=5\nLeft=6\n");
    // The length is given explicitly because the literal starts with a NUL byte, which would
    // otherwise end it at zero bytes.
    QTest::newRow("binary") << QByteArray("\x00\xff\xfe\x01garbage", 11);
    QTest::newRow("array at top") << QByteArray(R"([1, 2, 3])");
    QTest::newRow("no values") << QByteArray(R"({"key": "x"})");
    QTest::newRow("value without name") << QByteArray(R"({"values": [{"type": "integer", "value": 1}]})");
}

void TestSettingsStore::damagedStoreOpensEmptyAndStaysUntilWritten()
{
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    const QString path = dir.filePath("Jumbletop.conf");
    const QString copy = path + ".damaged";
    // An existing copy with different content shows that the newest damaged file replaces it.
    QVERIFY(writeFile(copy, "an older damaged store"));
    QVERIFY(writeFile(path, bytes));

    {
        SettingsStore store(path);
        // open() fails but leaves a usable, empty store; close() still succeeds because nothing
        // was written.
        QVERIFY(!store.open());
        QVERIFY(!store.errorString().isEmpty());
        // damagedCopyPath() tells the caller where the refused file was moved.
        QCOMPARE(store.damagedCopyPath(), copy);
        QVERIFY(!store.hasValue("Top"));
        QVERIFY(store.close());
    }
    // The damaged file is kept whole beside the path, the newest one only;
    // the path itself is free for a fresh store.
    QVERIFY(!QFile::exists(path));
    QCOMPARE(readAll(copy), bytes);

    {
        SettingsStore store(path);
        QVERIFY(store.open());
        // The damaged file was moved away, so this open finds no file at all and reports no copy.
        QVERIFY(store.damagedCopyPath().isEmpty());
        store.writeText("DNS", "1.2.3.4");
        QVERIFY(store.close());
    }
    SettingsStore store(path);
    QVERIFY(store.open());
    QCOMPARE(store.readText("DNS"), QString("1.2.3.4"));
    QVERIFY(!store.hasValue("Top"));
    // Writing a fresh store leaves the moved copy untouched.
    QCOMPARE(readAll(copy), bytes);
}

void TestSettingsStore::failedWriteLeavesTheOldFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Jumbletop.conf");
    {
        SettingsStore store(path);
        QVERIFY(store.open());
        store.writeText("Contacts", "ann@example.org");
        QVERIFY(store.close());
    }
    const QByteArray oldBytes = readAll(path);

    // A full disk, as even root meets it: the process may write no file
    // larger than the old store.
    struct rlimit saved;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // The cap is the old file's size; 4096 characters of 'x' cannot fit, so writing the new file
    // fails partway while the old file stays within the limit.
    small.rlim_cur = static_cast<rlim_t>(oldBytes.size());
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    // Starts true so that the check after the limits are restored proves close() actually returned
    // false.
    bool closed = true;
    QString error;
    {
        SettingsStore store(path);
        const bool opened = store.open();
        store.writeText("Contacts", QString(4096, u'x'));
        closed = store.close();
        // Taken here, while it still holds close()'s message.
        error = store.errorString();
        store.writeText("Contacts", "not written either"); // the destructor's close fails too
        QVERIFY(opened);
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);

    QVERIFY(!closed);
    QVERIFY(!error.isEmpty());
    // Together these show that nothing partial replaced the store and that no temporary file,
    // hidden ones included, was left beside it.
    QCOMPARE(readAll(path), oldBytes);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList{"Jumbletop.conf"});
}

void TestSettingsStore::unknownEntriesAreKept()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Jumbletop.conf");
    // One entry has a type the store does not know, and one has an integer beyond qint32.
    const QByteArray json = R"({"values": [
        {"name": "Blob", "type": "binary", "value": [1, 2, 3]},
        {"name": "Big", "type": "integer", "value": 4294967295}
    ]})";
    QVERIFY(writeFile(path, json));
    {
        SettingsStore store(path);
        QVERIFY(store.open());
        QVERIFY(store.hasValue("Blob"));
        QCOMPARE(store.valueType("Blob"), SettingsStore::Type::Other);
        QCOMPARE(store.readText("Blob"), std::nullopt);
        QCOMPARE(store.readInteger("Blob"), std::nullopt);
        QCOMPARE(store.readInteger("Big"), std::nullopt); // beyond 32 bits
        // One write forces a rewrite of the whole file, which must still carry the two unknown
        // entries.
        store.writeInteger("Top", 7);
        QVERIFY(store.close());
    }
    SettingsStore store(path);
    QVERIFY(store.open());
    QCOMPARE(store.valueType("Blob"), SettingsStore::Type::Other);
    QCOMPARE(store.valueType("Big"), SettingsStore::Type::Other);
    QCOMPARE(store.readInteger("Top"), 7);
    // The raw bytes keep the unknown type name and the large number exactly as they were.
    QVERIFY(readAll(path).contains("\"binary\""));
    QVERIFY(readAll(path).contains("4294967295"));
}

void TestSettingsStore::unreadableStoreReportsFailureOnWrite()
{
    // A folder where the file should be can be neither read nor replaced.
    QTemporaryDir dir;
    const QString path = dir.filePath("Jumbletop.conf");
    // A directory with a child at the store's path can be neither read as a file nor replaced by a
    // rename.
    QVERIFY(QDir().mkpath(path + "/inside"));

    SettingsStore store(path);
    QVERIFY(!store.open());
    QVERIFY(!store.hasValue("Top"));
    QVERIFY(store.close()); // nothing written, nothing to fail
    store.writeInteger("Top", 1);
    // Once there is something to write, close() tries to replace the directory and fails.
    QVERIFY(!store.close());
    QVERIFY(!store.errorString().isEmpty());
    QVERIFY(QFileInfo(path + "/inside").isDir());
    // This is not treated as a damaged file, so nothing is moved aside and the directory stays.
    QVERIFY(store.damagedCopyPath().isEmpty());
    QVERIFY(!QFile::exists(path + ".damaged"));
}

void TestSettingsStore::writeReplacesTheFileInOnePiece()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Jumbletop.conf");
    {
        SettingsStore store(path);
        QVERIFY(store.open());
        store.writeText("Name", "old");
        QVERIFY(store.close());
    }
    const QByteArray oldBytes = readAll(path);

    // A reader that opened the file before the write keeps the whole old
    // file: the new one is a different file renamed into place.
    QFile reader(path);
    QVERIFY(reader.open(QIODevice::ReadOnly));

    SettingsStore store(path);
    QVERIFY(store.open());
    // The new text makes the file far larger than the old one, so an in-place rewrite would show
    // up in what the earlier reader gets.
    store.writeText("Name", QString(10000, u'n'));
    QVERIFY(store.close());

    QCOMPARE(reader.readAll(), oldBytes);
    QVERIFY(readAll(path).contains(QByteArray(10000, 'n')));
    // The new file was renamed over the old one, so no temporary file remains.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList{"Jumbletop.conf"});
}

void TestSettingsStore::closingOnDestructionKeepsWrites()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Jumbletop.conf");
    {
        SettingsStore store(path);
        QVERIFY(store.open());
        // No close(): the destructor closes the store and writes the value.
        store.writeInteger("Top", 3);
    }
    SettingsStore store(path);
    QVERIFY(store.open());
    QCOMPARE(store.readInteger("Top"), 3);
}

JUMBLETOP_APPLESS_TEST_MAIN(TestSettingsStore)
#include "TestSettingsStore.moc"
