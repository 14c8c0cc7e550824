/*
 * Registers Liberation Sans, Arimo and Arial as substitutes for both fonts, so a missing face
 * falls back to them.
 */
#include "Fonts.h"

#include <QFont>
#include <QStringList>

void installFontSubstitutes()
{
    const QStringList arialWidths = {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                     QStringLiteral("Arial")};
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"), arialWidths);
    QFont::insertSubstitutions(QStringLiteral("Tahoma"), arialWidths);
}
