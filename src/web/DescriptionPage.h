#pragma once

#include <QString>

// The page the web tab shows a second after start-up. It is built into the
// program and never fetched, so the tab has something to show offline.
class DescriptionPage final
{
public:
    DescriptionPage() = delete;

    // The maker's pages, the two preset entries of the address box in this order.
    static QString homePageUrl(); // "http://" + host + "/"
    static QString helpPageUrl(); // "http://" + host + "/jumbletop/jumbletop.html"

    // The help page shipped inside the program, shown wherever the help
    // page's address is asked for: the maker's host is not on the network.
    static QString shippedHelpUrl(); // "qrc:/help/jumbletop.html"

    static QString authorName();
    static QString authorEmail();

    // One line of plain ASCII HTML: title, description, help link, author.
    static QString html();
};
