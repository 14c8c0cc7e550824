/*
 * Builds the built-in description page and the maker's addresses it links to. Both web addresses
 * are assembled from one host constant, so they change together with it. html() asks the other
 * static methods for its help link and author lines, HTML-escapes each value before it enters the
 * markup, and joins fixed fragments into one string.
 */
#include "DescriptionPage.h"

namespace {

const QString MakerHost = QStringLiteral("www.brindlewood.example");

QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

} // namespace

QString DescriptionPage::homePageUrl()
{
    return QStringLiteral("http://") + MakerHost + QLatin1Char('/');
}

QString DescriptionPage::helpPageUrl()
{
    return QStringLiteral("http://") + MakerHost + QStringLiteral("/jumbletop/jumbletop.html");
}

QString DescriptionPage::shippedHelpUrl()
{
    return QStringLiteral("qrc:/help/jumbletop.html");
}

QString DescriptionPage::authorName()
{
    return QStringLiteral("Tudor Brindle");
}

QString DescriptionPage::authorEmail()
{
    return QStringLiteral("tudor@brindlewood.example");
}

QString DescriptionPage::html()
{
    // The page's last line names the home page without its closing "/".
    QString home = homePageUrl();
    if (home.endsWith(QLatin1Char('/')))
        home.chop(1);

    QString page;
    page += QStringLiteral("<html>");
    page += QStringLiteral("<big><center>Jumbletop 1.01</center></big><br>");

    page += QStringLiteral("<b>Description</b><br><br>");
    page += QStringLiteral(
        "Jumbletop is free of charge. The full version comes with 700 games and the standard "
        "version with 100. It contains no viruses, trojan horses or any other code that could "
        "harm your operating system, and it takes no data from your computer. Over 98% of the "
        "games in its archives are free; the rest are demo versions.");
    page += QStringLiteral("<br><br>");
    page += QStringLiteral(
        "With <strong>Jumbletop</strong> you can add new games to the program's databases or "
        "delete the ones you do not want, and you can mail a game you played to your friends. "
        "<strong>Please do not abuse</strong>.");

    page += QStringLiteral("<br><br><b>Help</b><br>");
    // The link names the maker's help page, not shippedHelpUrl. Escaping turns any '&', '<' or
    // quote in the address into entities, so the address cannot end the href attribute early.
    page += QStringLiteral("To get help click <a href=\"%1\">here</a><br><br>")
                .arg(escaped(helpPageUrl()));

    page += QStringLiteral("<b>Autor</b><br>");
    page += QStringLiteral("Nume: %1<br>").arg(escaped(authorName()));
    page += QStringLiteral("Email: %1<br>").arg(escaped(authorEmail()));
    // The same trimmed address fills both the link target and its visible text.
    page += QStringLiteral("Web: <a href=\"%1\">%2</a><br>").arg(escaped(home), escaped(home));

    page += QStringLiteral("</body></html>");
    return page;
}
