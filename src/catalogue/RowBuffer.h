#pragma once

#include "AnsiText.h"
#include "ClientDataSet.h"
#include "ReadSession.h"

#include <algorithm>

// The columns of the select of rows (ClientDataSet::selectText()), bound to
// buffers of their own: the open's fetch reads through them, and so does the
// benchmarks' reference scan, so that both read the same way.
struct RowBuffer
{
    struct
    {
        short length;
        char bytes[ClientDataSet::kNameBytes];
    } name{};
    ISC_LONG id = 0, points = 0, thumbNull = 0;
    short idNull = 0, nameNull = 0, pointsNull = 0, thumbNullNull = 0;
    Sqlda out{4};

    void bind()
    {
        out.bindInteger(0, &id, &idNull);
        out.bind(1, SQL_VARYING, ClientDataSet::kNameBytes, &name, &nameNull);
        out.bindInteger(2, &points, &pointsNull);
        out.bindInteger(3, &thumbNull, &thumbNullNull);
    }
    ClientDataSetRow row() const
    {
        ClientDataSetRow r;
        r.id = r.originalId = id;
        r.nameNull = nameNull < 0;
        if (!r.nameNull)
            r.name = AnsiText::decode(QByteArrayView(name.bytes, std::clamp<int>(name.length, 0, ClientDataSet::kNameBytes)));
        if (pointsNull >= 0)
            r.points = points;
        r.thumbnailNull = thumbNull != 0;
        return r;
    }
};
