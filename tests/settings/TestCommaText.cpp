/*
 * Checks the two functions that turn a string list into one line of comma-separated text and parse
 * it back. The writing rows fix the output: entries holding a comma, a quote or any character up
 * to the blank are quoted, quotes inside are doubled, and empty entries turn into bare commas. The
 * reading rows fix how blanks, control characters, commas and stray quotes are handled. Two
 * round-trip tests, one table-driven and one random, require reading to give back exactly what
 * writing produced.
 */
#include "CommaText.h"
#include "TestEnvironment.h"

#include <QRandomGenerator>
#include <QTest>

class TestCommaText final : public QObject
{
    Q_OBJECT

private slots:
    void writing_data();
    void writing();
    void reading_data();
    void reading();
    void roundTripKeepsAwkwardLists_data();
    void roundTripKeepsAwkwardLists();
    void roundTripKeepsRandomLists();
};

// The empty list writes as empty text, but a single empty entry must be written as two quotes so
// that reading returns one empty entry rather than none.
void TestCommaText::writing_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("text");

    QTest::newRow("empty list") << QStringList{} << QString();
    QTest::newRow("one empty entry") << QStringList{""} << "\"\"";
    QTest::newRow("plain entries") << QStringList{"a@b.com", "c@d.org"} << "a@b.com,c@d.org";
    QTest::newRow("blank quoted") << QStringList{"John Smith", "x"} << "\"John Smith\",x";
    QTest::newRow("comma quoted") << QStringList{"a,b"} << "\"a,b\"";
    QTest::newRow("quote doubled") << QStringList{"say \"hi\""} << "\"say \"\"hi\"\"\"";
    QTest::newRow("lone quote") << QStringList{"\""} << "\"\"\"\"";
    // Character 1 sits below the blank, so it is quoted like the tab, while character 33 and
    // non-ASCII letters are written plainly.
    QTest::newRow("control char 1") << QStringList{QString(QChar(1))} << QString("\"") + QChar(1) + "\"";
    QTest::newRow("tab") << QStringList{"a\tb"} << "\"a\tb\"";
    QTest::newRow("char 33 not quoted") << QStringList{"!a"} << "!a";
    QTest::newRow("non-ASCII not quoted") << QStringList{"zoë@example.com"} << "zoë@example.com";
    // With two or more entries an empty one needs no quotes, since the commas alone keep its
    // place.
    QTest::newRow("two empty entries") << QStringList{"", ""} << ",";
    QTest::newRow("empty between") << QStringList{"a", "", "b"} << "a,,b";
    QTest::newRow("empty last") << QStringList{"a", ""} << "a,";
}

void TestCommaText::writing()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, text);
    QCOMPARE(toCommaText(entries), text);
}

void TestCommaText::reading_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("entries");

    QTest::newRow("empty text") << QString() << QStringList{};
    // Blanks and control characters outside quotes only separate entries and never become part of
    // one, so text of blanks alone gives an empty list.
    QTest::newRow("only blanks") << "  \t " << QStringList{};
    QTest::newRow("two quotes") << "\"\"" << QStringList{""};
    QTest::newRow("plain") << "a,b" << QStringList{"a", "b"};
    QTest::newRow("blank separates") << "a b" << QStringList{"a", "b"};
    QTest::newRow("control separates") << QString("a") + QChar(2) + "b" << QStringList{"a", "b"};
    QTest::newRow("blanks around comma") << "  a ,  b  " << QStringList{"a", "b"};
    QTest::newRow("newline around comma") << "a\r\n,\r\nb" << QStringList{"a", "b"};
    QTest::newRow("quoted keeps blanks and comma") << "\" a, b \",c" << QStringList{" a, b ", "c"};
    QTest::newRow("doubled quote") << "\"say \"\"hi\"\"\"" << QStringList{"say \"hi\""};
    // A comma at the very end adds an empty last entry, yet a comma followed by blanks adds
    // nothing; the writer never ends with a blank, so both forms still round-trip.
    QTest::newRow("trailing comma adds empty") << "a," << QStringList{"a", ""};
    QTest::newRow("comma then blank adds nothing") << "a, " << QStringList{"a"};
    QTest::newRow("double comma") << "a,,b" << QStringList{"a", "", "b"};
    QTest::newRow("lone comma") << "," << QStringList{"", ""};
    QTest::newRow("leading comma") << ",a" << QStringList{"", "a"};
    // A quote counts only at the start of an entry; inside a plain entry it is kept as an ordinary
    // character.
    QTest::newRow("quote inside plain entry") << "ab\"c" << QStringList{"ab\"c"};
    // After a closing quote the text that follows starts a new entry, so this gives two entries,
    // not one joined entry.
    QTest::newRow("text after closing quote") << "\"a\"b" << QStringList{"a", "b"};
    // An unclosed quote is not an error: everything to the end of the text becomes the entry,
    // blanks included.
    QTest::newRow("missing closing quote runs to end") << "x,\"a b" << QStringList{"x", "a b"};
    QTest::newRow("quoted empty between") << "a,\"\",b" << QStringList{"a", "", "b"};
}

void TestCommaText::reading()
{
    QFETCH(QString, text);
    QFETCH(QStringList, entries);
    QCOMPARE(fromCommaText(text), entries);
}

void TestCommaText::roundTripKeepsAwkwardLists_data()
{
    QTest::addColumn<QStringList>("entries");

    QTest::newRow("empty list") << QStringList{};
    QTest::newRow("one empty") << QStringList{""};
    QTest::newRow("two empty") << QStringList{"", ""};
    QTest::newRow("three empty") << QStringList{"", "", ""};
    QTest::newRow("empty first") << QStringList{"", "a b"};
    QTest::newRow("leading and trailing blanks") << QStringList{" a ", "\tb\t"};
    QTest::newRow("only a blank") << QStringList{" "};
    QTest::newRow("quotes") << QStringList{"\"", "\"\"", "a\"b", "\"x\""};
    QTest::newRow("commas") << QStringList{",", ",,", "a,"};
    QTest::newRow("line breaks") << QStringList{"a\r\nb", "\n"};
}

void TestCommaText::roundTripKeepsAwkwardLists()
{
    QFETCH(QStringList, entries);
    QCOMPARE(fromCommaText(toCommaText(entries)), entries);
}

// A fixed seed makes every run draw the same 5000 lists of zero to five entries, each zero to five
// characters long, so a failure can be repeated.
void TestCommaText::roundTripKeepsRandomLists()
{
    // Entries are drawn mostly from the characters the rules treat specially.
    const QString alphabet = QStringLiteral(" ,\"\t\r\n\x01\x1f!~aZ@.é€");
    QRandomGenerator random(20240601);
    for (int round = 0; round < 5000; ++round) {
        QStringList entries;
        const int count = random.bounded(0, 6);
        for (int i = 0; i < count; ++i) {
            QString entry;
            const int length = random.bounded(0, 6);
            for (int j = 0; j < length; ++j)
                entry += alphabet.at(random.bounded(alphabet.size()));
            entries << entry;
        }
        const QString text = toCommaText(entries);
        const QStringList back = fromCommaText(text);
        // The message lists the round, the entries joined by bars, the written text and what came
        // back, which is enough to add the case to the awkward-list table.
        if (back != entries) {
            QFAIL(qPrintable(QStringLiteral("round %1: %2 -> %3 -> %4")
                                 .arg(round)
                                 .arg(entries.join(QStringLiteral("|")), text,
                                      back.join(QStringLiteral("|")))));
        }
    }
}

JUMBLETOP_APPLESS_TEST_MAIN(TestCommaText)
#include "TestCommaText.moc"
