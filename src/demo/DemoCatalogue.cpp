/*
 * Builds the demo catalogue. A new catalogue file is created, then opened over a SQL connection,
 * and each generated demo movie is inserted with a 200 by 150 JPEG preview as its thumbnail. A
 * failure after the file exists removes it again, so callers get either a filled catalogue or no
 * file.
 */
#include "DemoCatalogue.h"

#include "AnsiText.h"
#include "CatalogueFile.h"
#include "ClientDataSet.h"
#include "DataError.h"
#include "JpegCodec.h"
#include "SqlConnection.h"
#include "SqlQuery.h"
#include "SwfMovie.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace DemoCatalogue {

int insertGame(SqlConnection &connection, const QString &name, const QByteArray &swf,
               const QByteArray &thumbnail)
{
    SqlQuery max(connection);
    max.SetSQL(QStringLiteral("SELECT MAX(FLA_ID) AS FLA_ID FROM FLASH"));
    max.Open();
    // The new id is one above the highest FLA_ID present.
    const int id = max.FieldAsInteger(QStringLiteral("FLA_ID")) + 1;
    SqlQuery insert(connection);
    insert.SetSQL(QStringLiteral(
        "INSERT INTO FLASH (FLA_ID, FLA_NAME, FLA_POINTS, FLA_TUMB, FLA_SWF) VALUES (?, %1, 0, ?, ?)")
                       .arg(ClientDataSet::nameLiteral(name)));
    insert.SetParams({id,
                      thumbnail.isEmpty() ? QVariant(QMetaType(QMetaType::QByteArray)) : QVariant(thumbnail),
                      swf});
    insert.ExecSQL();
    return id;
}

bool create(const QString &path, const QString &user, const QString &password, QString *error)
{
    // An existing file is never overwritten.
    if (QFileInfo::exists(path)) {
        if (error)
            *error = QStringLiteral("%1 already exists; not replaced").arg(path);
        return false;
    }
    try {
        CatalogueFile::create(path, user, password);
    } catch (const DataError &e) {
        if (error)
            *error = e.message();
        return false;
    }
    try {
        // A unique connection name keeps this connection apart from any other the program has
        // open.
        SqlConnection connection(QStringLiteral("demo-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
        connection.setParam(QStringLiteral("Database"), path);
        connection.setParam(QStringLiteral("User_Name"), user);
        connection.setParam(QStringLiteral("Password"), password);
        connection.setParam(QStringLiteral("RoleName"), QString());
        connection.Open();
        for (int i = 0; i < SwfMovie::demoCount(); ++i) {
            const SwfMovie movie = SwfMovie::demo(i);
            const EncodedJpeg thumb = JpegCodec::encode(movie.previewImage(QSize(200, 150)),
                                                        JpegCodec::ThumbnailQuality);
            insertGame(connection, SwfMovie::demoName(i), movie.toSwf(), thumb.bytes);
        }
        connection.Close();
    } catch (const DataError &e) {
        // The file was created above, so it is removed when filling it fails.
        QFile::remove(path);
        if (error)
            *error = e.message();
        return false;
    }
    return true;
}

} // namespace DemoCatalogue
