#include "CatalogTool.h"

#include "AnsiText.h"
#include "CatalogueFile.h"
#include "AutoThumbnailer.h"
#include "DataError.h"
#include "DemoCatalogue.h"
#include "FileTools.h"
#include "JpegCodec.h"
#include "SqlConnection.h"
#include "SqlQuery.h"
#include "SwfMovie.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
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
    "       jumbletop-catalog demo DIR\n"
    "       jumbletop-catalog thumbnails FILE.GAME\n";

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


using DemoCatalogue::insertGame;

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
    const QString path = dir.filePath(QString::fromLatin1(DemoCatalogue::kFileName));
    if (QFileInfo::exists(path)) {
        err << "jumbletop-catalog: " << path << " already exists; not replaced\n";
        return 1;
    }
    QString why;
    if (!DemoCatalogue::create(path, kUser, kPassword, &why)) {
        err << "jumbletop-catalog: " << why << "\n";
        return 1;
    }
    out << "created " << path << " with " << SwfMovie::demoCount() << " games\n";
    return 0;
}

int thumbnails(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (args.size() != 1) {
        err << kUsage;
        return 2;
    }
    if (!requireCatalogue(args.at(0), err))
        return 1;
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        err << "jumbletop-catalog: thumbnails needs a display (run it under xvfb-run, or with "
               "QT_QPA_PLATFORM=offscreen)\n";
        return 1;
    }
    Attached db(args.at(0));
    AutoThumbnailer job(db.connection());
    if (const int ms = qEnvironmentVariableIntValue("JUMBLETOP_THUMBNAIL_PLAY_MS"); ms > 0)
        job.setPlayMilliseconds(ms);
    int stored = 0;
    int skipped = 0;
    QEventLoop loop;
    QObject::connect(&job, &AutoThumbnailer::thumbnailStored, &loop, [&](int flaId) {
        ++stored;
        out << "[" << stored + skipped << "/" << job.pending() + stored + skipped << "] " << flaId
            << ": thumbnail stored\n";
        out.flush();
    });
    QObject::connect(&job, &AutoThumbnailer::skipped, &loop, [&](int flaId, const QString &why) {
        ++skipped;
        out << "[" << stored + skipped << "/" << job.pending() + stored + skipped << "] " << flaId
            << ": no thumbnail: " << why << "\n";
        out.flush();
    });
    QObject::connect(&job, &AutoThumbnailer::finished, &loop, &QEventLoop::quit);
    job.makeAllMissing();
    if (job.pending() == 0) {
        out << "every game has a thumbnail\n";
        return 0;
    }
    out << job.pending() << " games without a thumbnail\n";
    out.flush();
    loop.exec();
    out << stored << " thumbnails stored, " << skipped << " games left without one\n";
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
        if (command == QLatin1String("thumbnails"))
            return thumbnails(rest, out, err);
    } catch (const DataError &e) {
        err << "jumbletop-catalog: " << e.message() << "\n";
        return 1;
    }
    err << "jumbletop-catalog: unknown command '" << command << "'\n" << kUsage;
    return 2;
}
