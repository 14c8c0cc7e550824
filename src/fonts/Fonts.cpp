/*
 * Chooses one sans-serif family per process and uses it both for window fonts and as the
 * substitute for two Windows face names. chosenFace keeps its result in a function-local static,
 * so the list of installed families is read only once.
 */
#include "Fonts.h"

#include <QFontDatabase>
#include <QStringList>

namespace {

struct Choice
{
    QString family;
    int smallerBy; // pixels taken off the design size
};

Choice chosenFace()
{
    static const Choice choice = [] {
        const QStringList installed = QFontDatabase::families();
        // The first installed family in this order wins and is drawn 1 pixel smaller; with none of
        // them, DejaVu Sans is drawn 2 smaller. A design size of 11 gives 10 with Liberation Sans,
        // 9 with DejaVu Sans.
        for (const QString &family : {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                      QStringLiteral("Arial")}) {
            if (installed.contains(family, Qt::CaseInsensitive))
                return Choice{family, 1};
        }
        return Choice{QStringLiteral("DejaVu Sans"), 2};
    }();
    return choice;
}

} // namespace

QFont windowFont(int designPixelSize)
{
    const Choice choice = chosenFace();
    QFont font(choice.family);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(designPixelSize - choice.smallerBy);
    return font;
}

void installFontSubstitutes()
{
    const QStringList faces = {chosenFace().family};
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"), faces);
    QFont::insertSubstitutions(QStringLiteral("Tahoma"), faces);
}
