/*
 * Checks the description page's HTML from DescriptionPage against expectations written out in this
 * test: the preset home and help addresses, that the page is one line of printable ASCII with no
 * head or body opening tag, and what Qt's rich-text reader makes of it. Most tests load the HTML
 * into a QTextDocument and then inspect either its plain text or its runs. Runs are the fragments
 * of each block with their character format and their block's alignment; runs() gathers them and
 * runWith() searches them. Each test builds its own document, so the tests share no state and can
 * run in any order.
 */
#include "DescriptionPage.h"
#include "TestEnvironment.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QUrl>
#include <QtTest>

namespace {

// One fragment of the rendered page: text that shares one character format, with the alignment of
// the block that holds it, so all runs of one paragraph carry the same alignment.
struct Run
{
    QString text;
    QTextCharFormat format;
    Qt::Alignment alignment;
};

// The page as a rich-text reader sees it: every run of text with its look.
QList<Run> runs(const QTextDocument &doc)
{
    QList<Run> out;
    // Blocks are walked in document order and the fragments within each block in order, so the
    // list follows reading order; invalid fragments are skipped.
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().isValid())
                out.append({it.fragment().text(), it.fragment().charFormat(),
                            block.blockFormat().alignment()});
    return out;
}

// Returns the first run whose text contains the given text, or nullptr. The pointer points into
// all, so it is valid only while that list lives unchanged.
const Run *runWith(const QList<Run> &all, const QString &text)
{
    for (const Run &r : all)
        if (r.text.contains(text))
            return &r;
    return nullptr;
}

// What the page must say, written out here rather than taken from the
// functions under test.
const QString kHome = QStringLiteral("http://www.brindlewood.example/");
// The page shows the home address without the trailing slash that homePageUrl() returns, both as
// link text and as link target.
const QString kHomeWithoutSlash = QStringLiteral("http://www.brindlewood.example");
const QString kHelp = QStringLiteral("http://www.brindlewood.example/jumbletop/jumbletop.html");
const QString kAuthor = QStringLiteral("Tudor Brindle");
const QString kEmail = QStringLiteral("tudor@brindlewood.example");

} // namespace

class DescriptionPageTest final : public QObject
{
    Q_OBJECT

private slots:
    void presetAddressesAreTheMakersPages();
    void pageIsOneLineOfAsciiHtml();
    void pageReadsInTheGivenOrder();
    void headingsAreBoldAndTheTitleStandsOut_data();
    void headingsAreBoldAndTheTitleStandsOut();
    void linksLeadToTheHelpAndHomePages();
    void descriptionSaysWhatTheProgramIs();
};

// The addresses are compared literally first, then parsed, so that each part (scheme, path, host)
// is checked on its own and both pages are shown to share one host.
void DescriptionPageTest::presetAddressesAreTheMakersPages()
{
    QCOMPARE(DescriptionPage::homePageUrl(), kHome);
    QCOMPARE(DescriptionPage::helpPageUrl(), kHelp);
    const QUrl home(DescriptionPage::homePageUrl());
    const QUrl help(DescriptionPage::helpPageUrl());
    QVERIFY(home.isValid());
    QVERIFY(help.isValid());
    QCOMPARE(home.scheme(), QStringLiteral("http"));
    QCOMPARE(help.scheme(), QStringLiteral("http"));
    QCOMPARE(home.path(), QStringLiteral("/"));
    QCOMPARE(help.path(), QStringLiteral("/jumbletop/jumbletop.html"));
    QVERIFY(!home.host().isEmpty());
    QCOMPARE(help.host(), home.host());
    QVERIFY(home.host().endsWith(QStringLiteral(".example")));
}

void DescriptionPageTest::pageIsOneLineOfAsciiHtml()
{
    const QString page = DescriptionPage::html();
    // One line means neither LF nor CR anywhere, not even at the end.
    QVERIFY(!page.contains(QLatin1Char('\n')));
    QVERIFY(!page.contains(QLatin1Char('\r')));
    // Every character must be in 0x20..0x7E, so tabs and any non-ASCII letter fail too; the
    // message gives the offending code in hex.
    for (QChar c : page)
        QVERIFY2(c.unicode() >= 0x20 && c.unicode() < 0x7F,
                 qPrintable(QStringLiteral("character U+%1").arg(c.unicode(), 4, 16)));

    QVERIFY(page.startsWith(QStringLiteral("<html>")));
    QVERIFY(page.endsWith(QStringLiteral("</body></html>")));
    QVERIFY(!page.contains(QStringLiteral("<head"), Qt::CaseInsensitive));
    QVERIFY(!page.contains(QStringLiteral("<body"), Qt::CaseInsensitive));
}

void DescriptionPageTest::pageReadsInTheGivenOrder()
{
    QTextDocument doc;
    doc.setHtml(DescriptionPage::html());
    const QString text = doc.toPlainText();

    const QStringList inOrder = {
        QStringLiteral("Jumbletop 1.01"),
        QStringLiteral("Description"),
        QStringLiteral("Please do not abuse."),
        QStringLiteral("Help"),
        QStringLiteral("To get help click here"),
        QStringLiteral("Autor"),
        QStringLiteral("Nume: ") + kAuthor,
        QStringLiteral("Email: ") + kEmail,
        QStringLiteral("Web: ") + kHomeWithoutSlash,
    };
    // from moves past the end of each match, so each part must occur after the previous one; a
    // part that occurs only earlier in the text is reported as missing or out of order.
    qsizetype from = 0;
    for (const QString &part : inOrder) {
        const qsizetype at = text.indexOf(part, from);
        QVERIFY2(at >= 0, qPrintable(QStringLiteral("\"%1\" missing or out of order in: %2")
                                         .arg(part, text)));
        from = at + part.size();
    }

    // The author block ends with its three lines and nothing after them.
    QVERIFY(text.trimmed().endsWith(QStringLiteral("Web: ") + kHomeWithoutSlash));
}

// Each text must be a whole run of its own, not just part of one, so the bold span must not take
// in neighbouring words.
void DescriptionPageTest::headingsAreBoldAndTheTitleStandsOut_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("Description") << QStringLiteral("Description");
    QTest::newRow("Help") << QStringLiteral("Help");
    QTest::newRow("Autor") << QStringLiteral("Autor");
    QTest::newRow("Jumbletop in the second paragraph") << QStringLiteral("Jumbletop");
    QTest::newRow("Please do not abuse") << QStringLiteral("Please do not abuse");
}

void DescriptionPageTest::headingsAreBoldAndTheTitleStandsOut()
{
    QFETCH(QString, text);
    QTextDocument doc;
    doc.setHtml(DescriptionPage::html());
    const QList<Run> all = runs(doc);

    // Every run equal to the text must be bold, and at least one such run must exist.
    bool found = false;
    for (const Run &r : all)
        if (r.text == text) {
            QVERIFY2(r.format.fontWeight() >= QFont::Bold, qPrintable(text));
            found = true;
        }
    QVERIFY2(found, qPrintable(QStringLiteral("no run of its own for \"%1\"").arg(text)));

    // The title is checked in every data row; it is found by substring because its run may hold
    // more than the title words.
    const Run *title = runWith(all, QStringLiteral("Jumbletop 1.01"));
    QVERIFY(title);
    QVERIFY(title->alignment & Qt::AlignHCenter);
    // A positive FontSizeAdjustment means the title is set larger than the default font size.
    QVERIFY(title->format.property(QTextFormat::FontSizeAdjustment).toInt() > 0);
}

void DescriptionPageTest::linksLeadToTheHelpAndHomePages()
{
    QTextDocument doc;
    doc.setHtml(DescriptionPage::html());

    // Only anchor runs are kept, in reading order, so the comparison below checks the order and
    // that there are exactly two links.
    QList<QPair<QString, QString>> links; // text, target
    for (const Run &r : runs(doc))
        if (r.format.isAnchor())
            links.append({r.text, r.format.anchorHref()});

    const QList<QPair<QString, QString>> expected = {
        {QStringLiteral("here"), kHelp},
        {kHomeWithoutSlash, kHomeWithoutSlash},
    };
    QCOMPARE(links, expected);
}

void DescriptionPageTest::descriptionSaysWhatTheProgramIs()
{
    QTextDocument doc;
    doc.setHtml(DescriptionPage::html());
    const QString text = doc.toPlainText();
    // Each phrase is a case-sensitive substring of the plain text; its position is not checked.
    for (const char *word : {"free of charge", "700 games", "100", "viruses", "trojan horses",
                             "98%", "demo versions", "add new games", "delete", "mail"})
        QVERIFY2(text.contains(QLatin1String(word)), word);
}

JUMBLETOP_TEST_MAIN(DescriptionPageTest)
#include "DescriptionPageTest.moc"
