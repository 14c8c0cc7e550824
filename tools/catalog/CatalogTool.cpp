#include "CatalogTool.h"

#include "AnsiText.h"
#include "CatalogueFile.h"
#include "ClientDataSet.h"
#include "DataError.h"
#include "FileTools.h"
#include "JpegCodec.h"
#include "SqlConnection.h"
#include "SqlQuery.h"
#include "SwfMovie.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QUuid>

namespace {

const QString kUser = QStringLiteral("SYSDBA");
const QString kPassword = QStringLiteral("quartzite");

const char kUsage[] =
    "usage: jumbletop-catalog create FILE.GAME\n"
    "       jumbletop-catalog add FILE.GAME GAME.swf...\n"
    "       jumbletop-catalog list FILE.GAME\n"
    "       jumbletop-catalog demo DIR\n";

class Attached
{
public:
    explicit Attached(const QString &path)
        : m_connection(QStringLiteral("tool-") + QUuid::createUuid().toString())
    {
        m_connection.setParam(QStringLiteral("Database"), path);
        m_connection.setParam(QStringLiteral("User_Name"), kUser);
        m_connection.setParam(QStringLiteral("Password"), kPassword);
        m_connection.setParam(QStringLiteral("RoleName"), QString());
        m_connection.Open();
    }
    ~Attached() { m_connection.Close(); }
    SqlConnection &connection() { return m_connection; }

private:
    SqlConnection m_connection;
};

bool requireCatalogue(const QString &path, QTextStream &err)
{
    if (!QFileInfo(path).isFile()) {
        err << "jumbletop-catalog: " << path << ": no such catalogue file\n";
        return false;
    }
    // The engine would say this in its own words ("lock", "engine instance").
    if (FileTools::isLockedByAnotherHolder(path)) {
        err << "jumbletop-catalog: " << path << " is in use by another process\n";
        return false;
    }
    return true;
}

// Every movie starts with its signature: uncompressed, zlib or LZMA.
bool isSwf(const QByteArray &bytes)
{
    return bytes.startsWith("FWS") || bytes.startsWith("CWS") || bytes.startsWith("ZWS");
}

int insertGame(SqlConnection &connection, const QString &name, const QByteArray &swf,
               const QByteArray &thumbnail)
{
    SqlQuery max(connection);
    max.SetSQL(QStringLiteral("SELECT MAX(FLA_ID) AS FLA_ID FROM FLASH"));
    max.Open();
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

int create(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (args.size() != 1) {
        err << kUsage;
        return 2;
    }
    CatalogueFile::create(args.at(0), kUser, kPassword);
    out << "created " << args.at(0) << "\n";
    return 0;
}

int add(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (args.size() < 2) {
        err << kUsage;
        return 2;
    }
    if (!requireCatalogue(args.at(0), err))
        return 1;
    // Every movie is read first, so a missing one adds nothing at all.
    QList<QPair<QString, QByteArray>> games;
    for (const QString &swfPath : args.mid(1)) {
        QFile file(swfPath);
        if (!QFileInfo(swfPath).isFile() || !file.open(QIODevice::ReadOnly)) {
            err << "jumbletop-catalog: " << swfPath << ": cannot read: " << file.errorString() << "\n";
            return 1;
        }
        const QByteArray bytes = file.readAll();
        if (!isSwf(bytes)) {
            err << "jumbletop-catalog: " << swfPath
                << ": not a Flash movie (it does not start with FWS, CWS or ZWS); nothing added\n";
            return 1;
        }
        games.append({QFileInfo(swfPath).completeBaseName(), bytes});
    }
    Attached db(args.at(0));
    for (const auto &game : games) {
        const int id = insertGame(db.connection(), game.first, game.second, {});
        out << "added " << id << " " << game.first << "\n";
    }
    return 0;
}

int list(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (args.size() != 1) {
        err << kUsage;
        return 2;
    }
    if (!requireCatalogue(args.at(0), err))
        return 1;
    Attached db(args.at(0));
    QSqlQuery query(db.connection().database());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral(
            "SELECT FLA_ID, CAST(FLA_NAME AS BLOB SUB_TYPE 0), COALESCE(FLA_POINTS, 0), "
            "COALESCE(OCTET_LENGTH(FLA_TUMB), 0), COALESCE(OCTET_LENGTH(FLA_SWF), 0) "
            "FROM FLASH ORDER BY FLA_POINTS DESC")))
        throw DataError(QStringLiteral("cannot read the games"));
    out << "id\tplayed\tthumbnail\tmovie\tname\n";
    while (query.next()) {
        out << query.value(0).toInt() << '\t' << query.value(2).toInt() << '\t'
            << query.value(3).toLongLong() << '\t' << query.value(4).toLongLong() << '\t'
            << AnsiText::decode(query.value(1).toByteArray()) << '\n';
    }
    return 0;
}

int demo(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (args.size() != 1) {
        err << kUsage;
        return 2;
    }
    const QDir dir(args.at(0));
    if (!dir.exists()) {
        err << "jumbletop-catalog: " << args.at(0) << ": no such directory\n";
        return 1;
    }
    const QString path = dir.filePath(QStringLiteral("Demo.GAME"));
    if (QFileInfo::exists(path)) {
        err << "jumbletop-catalog: " << path << " already exists; not replaced\n";
        return 1;
    }
    CatalogueFile::create(path, kUser, kPassword);
    try {
        Attached db(path);
        for (int i = 0; i < SwfMovie::demoCount(); ++i) {
            const SwfMovie movie = SwfMovie::demo(i);
            const EncodedJpeg thumb = JpegCodec::encode(movie.previewImage(QSize(200, 150)), 40);
            insertGame(db.connection(), SwfMovie::demoName(i), movie.toSwf(), thumb.bytes);
        }
    } catch (...) {
        QFile::remove(path);
        throw;
    }
    out << "created " << path << " with " << SwfMovie::demoCount() << " games\n";
    return 0;
}

} // namespace

int runCatalogTool(const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    if (arguments.isEmpty()) {
        err << kUsage;
        return 2;
    }
    const QString command = arguments.at(0);
    const QStringList rest = arguments.mid(1);
    try {
        if (command == QLatin1String("create"))
            return create(rest, out, err);
        if (command == QLatin1String("add"))
            return add(rest, out, err);
        if (command == QLatin1String("list"))
            return list(rest, out, err);
        if (command == QLatin1String("demo"))
            return demo(rest, out, err);
    } catch (const DataError &e) {
        err << "jumbletop-catalog: " << e.message() << "\n";
        return 1;
    }
    err << "jumbletop-catalog: unknown command '" << command << "'\n" << kUsage;
    return 2;
}
