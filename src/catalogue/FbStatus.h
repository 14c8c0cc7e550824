#pragma once

#include <QString>

#include <ibase.h>

// The engine's words for a failed call of the client library.
inline QString fbStatusText(const ISC_STATUS *status)
{
    QString text;
    char buffer[512];
    const ISC_STATUS *cursor = status;
    while (fb_interpret(buffer, sizeof buffer, &cursor)) {
        if (!text.isEmpty())
            text += QStringLiteral(" - ");
        text += QString::fromLocal8Bit(buffer);
    }
    return text;
}
