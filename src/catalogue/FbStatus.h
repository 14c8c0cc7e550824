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

// Whether the engine's status names the error code among its errors.
inline bool fbStatusHas(const ISC_STATUS *status, ISC_STATUS code)
{
    for (const ISC_STATUS *cursor = status; *cursor != isc_arg_end;) {
        const ISC_STATUS kind = *cursor++;
        if (kind == isc_arg_gds && *cursor == code)
            return true;
        // Every argument is one value, except a counted string's two.
        cursor += kind == isc_arg_cstring ? 2 : 1;
    }
    return false;
}
