/*
 * Implements the catalogue command-line tool. runCatalogTool checks the command and its options
 * against CatalogUsage and then dispatches to one function per command: create, add, list,
 * convert, demo, link, share or thumbnails. Each of these checks its own arguments, writes results
 * to out and errors and progress to err, and returns an exit code: 0 on success, 1 on failure, 2
 * on a usage error, and 3 from convert when games were lost. Local catalogues are created and
 * attached with one fixed built-in login. Server passwords come from g_askPassword, which
 * runCatalogTool sets before dispatching. A DataError thrown by any command becomes exit code 1.
 */
#include "CatalogTool.h"
#include "CatalogUsage.h"

#include "AddGamesJob.h"
#include "AnsiText.h"
#include "CatalogueEntry.h"
#include "CatalogueFile.h"
#include "CatalogueLink.h"
#include "LinkPasswords.h"
#include "ServerErrors.h"
#include "ClientDataSet.h"
#include "ConvertCatalogueJob.h"
#include "ods/OdsReader.h"
#include "AutoThumbnailer.h"
#include "DataDirectory.h"
#include "DataError.h"
#include "DemoCatalogue.h"
#include "FileTools.h"
#include "JpegCodec.h"
#include "SqlConnection.h"
#include "SqlQuery.h"
#include "SwfMovie.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QCoreApplication>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUuid>

#include <cstdio>
#include <termios.h>
#include <limits>
#include <unistd.h>
#include <vector>

namespace {

// The one login every local catalogue is created and attached with; share also uses the user as
// the default administrator for a remote catalogue.
const QString kUser = QStringLiteral("SYSDBA");
const QString kPassword = QStringLiteral("quartzite");

// Set by runCatalogTool before any command runs; link and share call it for server passwords, so a
// caller can supply its own prompt in place of the terminal one.
PasswordPrompt g_askPassword;

// Takes "--name VALUE" out of args; nullopt when absent, an empty text when the value is missing.
std::optional<QString> takeOption(QStringList &args, const QString &name)
{
    // Only the first occurrence is taken out. For example, ["--user", "bob", "x"] gives "bob" and
    // leaves ["x"], and ["x", "--user"] gives an empty text and leaves ["x"]. A second "--user"
    // stays in args, where the commands' argument count checks reject it.
    const int at = args.indexOf(name);
    if (at < 0)
        return std::nullopt;
    const QString value = at + 1 < args.size() ? args.at(at + 1) : QString();
    args.remove(at, at + 1 < args.size() ? 2 : 1);
    return value;
}

// Server user names go into GRANT statements: plain identifiers only.
bool isUserName(const QString &name)
{
    // A letter first, then at most 62 letters, digits, underscores or dollar signs, so 63
    // characters at most. The name is pasted into GRANT text with arg(), so this check keeps
    // spaces, quotes and separators out of the statement.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z][A-Za-z0-9_$]{0,62}$"));
    return plain.match(name).hasMatch();
}

// The file of dir that the program would list under name with the given
// extension (".game" or ".gamelink"), matched as the program matches a
// favourite's catalogue: a to z in either case. Empty when there is none.
QString sameNamedEntry(const QString &dir, const QString &name, const QByteArray &extension)
{
    // Only a to z is folded to upper case; any other letter must match exactly, so an accented
    // lower-case letter and its capital count as different names.
    const auto upperAscii = [](QString text) {
        for (QChar &c : text) {
            if (c >= u'a' && c <= u'z')
                c = QChar(c.unicode() - (u'a' - u'A'));
        }
        return text;
    };
    for (const QByteArray &fileName : FileTools::entryNames(dir)) {
        // Everything from the last dot is compared lower-cased, so "X.GAMELINK" matches
        // ".gamelink" while "x.game.bak" matches neither extension. Names without a dot are
        // skipped.
        const qsizetype dot = fileName.lastIndexOf('.');
        if (dot < 0 || fileName.mid(dot).toLower() != extension)
            continue;
        // The catalogue name is taken from the raw file-name bytes through
        // CatalogueEntry::localFile; the path returned is built from the decoded name.
        if (upperAscii(CatalogueEntry::localFile(fileName).name) == upperAscii(name))
            return QDir(dir).filePath(AnsiText::decode(fileName));
    }
    return QString();
}

// A local catalogue may not take the name of a link beside it: the program
// would list both under one name, and a favourite could play from the wrong one.
bool refuseLinkedName(const QString &catalogue, QTextStream &err)
{
    const QFileInfo file(catalogue);
    // Only a file with the suffix "game", in any case, is checked; any other name is let through
    // unchecked.
    if (file.suffix().compare(QLatin1String("game"), Qt::CaseInsensitive) != 0)
        return false;
    const QString link = sameNamedEntry(file.absolutePath(), file.completeBaseName(), ".gamelink");
    if (link.isEmpty())
        return false;
    err << "jumbletop-catalog: " << link << " already lists a shared catalogue named \""
        << file.completeBaseName() << "\"; choose another name\n";
    return true;
}

// Attaches a local catalogue for the lifetime of the object. Each instance gets a connection name
// built from a fresh UUID, so several attachments never share one name. The destructor closes the
// connection also when a command leaves by a thrown DataError.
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

// Gives the two common failures in the tool's own words before any connection is tried: the path
// is not a regular file, or another process holds a lock on it.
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


using DemoCatalogue::insertGame;

int create(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (args.size() != 1) {
        err << CatalogUsage::usage();
        return 2;
    }
    if (refuseLinkedName(args.at(0), err))
        return 1;
    CatalogueFile::create(args.at(0), kUser, kPassword);
    out << "created " << args.at(0) << "\n";
    return 0;
}

int add(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (args.size() < 2) {
        err << CatalogUsage::usage();
        return 2;
    }
    if (!requireCatalogue(args.at(0), err))
        return 1;
    // Every movie must be readable before the first is added, so a missing one adds nothing at all.
    QList<AddGamesJob::File> files;
    // Every movie is opened and its signature checked before the job is even constructed, so one
    // bad path returns 1 with nothing written.
    for (const QString &swfPath : args.mid(1)) {
        QFile file(swfPath);
        if (!QFileInfo(swfPath).isFile() || !file.open(QIODevice::ReadOnly)) {
            err << "jumbletop-catalog: " << swfPath << ": cannot read: "
                << (QFileInfo(swfPath).isDir() ? QStringLiteral("a folder") : file.errorString()) << "\n";
            return 1;
        }
        // peek() reads the first three bytes without moving the read position; the file closes at
        // the end of each loop turn.
        if (!AddGamesJob::hasSwfSignature(file.peek(3))) {
            err << "jumbletop-catalog: " << swfPath
                << ": not a Flash movie (it does not start with FWS, CWS or ZWS); nothing added\n";
            return 1;
        }
        // The game is named after the complete base name: "a.b.swf" becomes "a.b".
        files.append({swfPath, QFileInfo(swfPath).completeBaseName()});
    }
    // Many games per transaction: each commit waits for the disk, so a
    // hundred small games cost one wait instead of a hundred.
    AddGamesJob::Options options;
    options.gamesPerTransaction = 100;
    // Passed to the job as its byte batch size of 64 MB; how the job uses it is up to AddGamesJob.
    options.batchBytes = 64 * 1024 * 1024;
    AddGamesJob job(args.at(0), kUser, kPassword, files, options);

    // Progress goes to the error stream: on a terminal one line redrawn in
    // place; elsewhere a line when a movie starts, every 16 MB and when its
    // last byte is written, so that a log stays readable.
    const bool terminal = isatty(STDERR_FILENO);
    QElapsedTimer sinceLine;
    sinceLine.start();
    int lastFile = -1;
    qint64 fileStart = 0, lastMark = 0;
    // written counts bytes across all files, so fileStart records the value seen at the first
    // report of each file and done is the current file's share. lastMark is -1 right after a file
    // starts, which forces a line for that first report.
    QObject::connect(&job, &AddGamesJob::progress, [&](int file, qint64 written, qint64 total) {
        if (file != lastFile) {
            lastFile = file;
            fileStart = written;
            lastMark = -1;
        }
        // The file size is read again from disk on each report and is the end point that done is
        // compared with.
        const qint64 fileBytes = QFileInfo(files.at(file).path).size();
        const qint64 done = written - fileStart;
        if (terminal) {
            // On a terminal a line is redrawn at most every 100 ms, except for the first report of
            // a file and for its last, when done reaches the file size.
            if (lastMark >= 0 && done < fileBytes && sinceLine.elapsed() < 100)
                return;
        } else {
            // Elsewhere mark is the 16 MB step reached, and the maximum value once the file is
            // complete, so each step and the end print exactly once. A 40 MB file prints at marks
            // 0, 1 and 2 (0, 16 and 32 MB) and then at its end, four lines in all.
            const qint64 mark = done >= fileBytes ? std::numeric_limits<qint64>::max() : done / (16 << 20);
            if (mark == lastMark)
                return;
            lastMark = mark;
        }
        // On a terminal this turns the -1 of a new file into 0, so the next reports are throttled
        // by time; elsewhere lastMark is already at least 0.
        lastMark = std::max<qint64>(lastMark, 0);
        sinceLine.restart();
        const QString line = QStringLiteral("adding %1 of %2 (%3): %4 of %5 MB, %6 of %7 MB in all")
                                 .arg(file + 1)
                                 .arg(files.size())
                                 .arg(QFileInfo(files.at(file).path).fileName())
                                 .arg(done / 1048576.0, 0, 'f', 1)
                                 .arg(fileBytes / 1048576.0, 0, 'f', 1)
                                 .arg(written / 1048576.0, 0, 'f', 1)
                                 .arg(total / 1048576.0, 0, 'f', 1);
        // Carriage return and the ANSI erase-line sequence return to the start of the line and
        // clear it, so the new progress text overwrites the old.
        if (terminal)
            err << "\r\033[K" << line;
        else
            err << line << "\n";
        err.flush();
    });
    // The progress line is cleared first so that an "added" line on the same terminal is not
    // appended to it.
    QObject::connect(&job, &AddGamesJob::gameAdded, [&](int flaId, const QString &name) {
        if (terminal)
            err << "\r\033[K";
        out << "added " << flaId << " " << name << "\n";
        out.flush();
    });
    job.run();
    if (terminal)
        err << "\r\033[K";
    // A result with flaId 0 is a movie that was not added; any such result makes the exit code 1
    // even when other games were added.
    int failed = 0;
    for (const AddGamesJob::Result &r : job.results()) {
        if (r.flaId == 0) {
            ++failed;
            err << "jumbletop-catalog: " << r.path << ": not added: " << r.error << "\n";
        }
    }
    err.flush();
    return failed == 0 ? 0 : 1;
}

QString odsVersion(const ods::HeaderInfo &header)
{
    return QStringLiteral("%1.%2").arg(header.odsMajor).arg(header.odsMinor);
}

// Lists a catalogue written by an older engine version by reading the file directly through ods,
// in the same columns as list() prints. A failure to open the file or its games table returns 1
// before anything is printed.
int listOld(const QString &path, const ods::Probe &probe, QTextStream &out, QTextStream &err)
{
    ods::OdsError error;
    const std::unique_ptr<ods::OdsDatabase> db = ods::OdsDatabase::open(path, &error);
    if (!db || !db->openFlash(&error)) {
        err << "jumbletop-catalog: " << path << ": "
            << (error.flaId ? QStringLiteral("game %1: ").arg(*error.flaId) : QString()) << error.message << "\n";
        return 1;
    }
    struct Line
    {
        std::int32_t id;
        std::optional<std::int32_t> points;
        qint64 tumb, swf;
        QByteArray name;
    };
    QList<Line> lines;
    int unreadable = 0;
    // Each blob is read to its end, as a conversion reads it: the listing
    // shows what converting would find, and names the game of a damaged one.
    std::vector<char> buffer(1024 * 1024);
    // Gives 0 for a null reference, the blob's size once it has been read to its end, and -1 when
    // it cannot be opened or a read fails. Each -1 is counted as unreadable and reported with the
    // game id when the error carries one.
    auto blobSize = [&](const ods::BlobRef &ref) -> qint64 {
        if (ref.isNull())
            return 0;
        ods::OdsError why;
        const std::unique_ptr<ods::BlobStream> blob = db->openBlob(ref, &why);
        if (blob) {
            std::int64_t n = 0;
            while ((n = blob->read(buffer.data(), std::int64_t(buffer.size()))) > 0) {
            }
            // A read of 0 means end of data; a negative read is an error, which falls through to
            // the report below.
            if (n == 0)
                return blob->size();
            why = blob->error();
        }
        ++unreadable;
        err << "jumbletop-catalog: " << path << ": " << (why.flaId ? QStringLiteral("game %1: ").arg(*why.flaId) : QString())
            << why.message << "\n";
        return -1;
    };
    ods::FlashRow row;
    for (bool more = true; more;) {
        // End stops the loop; Failed reports and stops; BadRow reports and goes on to the next
        // row; Row is collected. Both error cases count as unreadable.
        switch (db->nextFlashRow(&row, &error)) {
        case ods::OdsDatabase::Step::End:
            more = false;
            break;
        case ods::OdsDatabase::Step::Failed:
            more = false;
            [[fallthrough]];
        case ods::OdsDatabase::Step::BadRow:
            ++unreadable;
            err << "jumbletop-catalog: " << path << ": "
                << (error.flaId ? QStringLiteral("game %1: ").arg(*error.flaId) : QString()) << error.message << "\n";
            break;
        case ods::OdsDatabase::Step::Row:
            lines.append({row.flaId, row.points, blobSize(row.tumb), blobSize(row.swf), row.name.value_or(QByteArray())});
            break;
        }
    }
    // As the engine orders them: most played first, no counter last.
    std::stable_sort(lines.begin(), lines.end(), [](const Line &a, const Line &b) {
        if (a.points.has_value() != b.points.has_value())
            return a.points.has_value();
        return a.points.value_or(0) > b.points.value_or(0);
    });
    // The notice goes to err so that out holds only the table.
    err << "jumbletop-catalog: " << path << " was made by an older version of the database engine (on-disk structure "
        << odsVersion(probe.header) << "); it is read without the engine. To open it in Jumbletop, convert it: "
        << "jumbletop-catalog convert " << path << "\n";
    out << "id\tplayed\tthumbnail\tmovie\tname\n";
    for (const Line &l : std::as_const(lines)) {
        // A missing counter prints as 0, and an unreadable blob prints its size as -1.
        out << l.id << '\t' << l.points.value_or(0) << '\t' << l.tumb << '\t' << l.swf << '\t'
            << AnsiText::decode(l.name) << '\n';
    }
    return unreadable == 0 ? 0 : 1;
}

int convert(QStringList args, QTextStream &out, QTextStream &err)
{
    // --salvage is taken out wherever it stands and however often it is given.
    const bool salvage = args.removeAll(QStringLiteral("--salvage")) > 0;
    // One or two positional arguments, and the first may not look like an option.
    if (args.size() < 1 || args.size() > 2 || args.first().startsWith(QLatin1String("--"))) {
        err << CatalogUsage::usage();
        return 2;
    }
    const QString oldPath = args.at(0);
    // value(1) gives an empty path when there is no second argument; the Replacing message and the
    // final report both treat that case apart.
    const QString newPath = args.value(1);
    if (!requireCatalogue(oldPath, err))
        return 1;
    ConvertCatalogueJob::Options options;
    options.salvage = salvage;
    ConvertCatalogueJob job(QFile::encodeName(oldPath), QFile::encodeName(newPath), kUser, kPassword, options);

    // Progress goes to the error stream: on a terminal one line redrawn in
    // place; elsewhere a line when a game starts and every megabyte of a
    // large movie, so that a log (or a test) can follow it.
    const bool terminal = isatty(STDERR_FILENO);
    QElapsedTimer sinceLine;
    sinceLine.start();
    ConvertCatalogueJob::Stage stage = ConvertCatalogueJob::Stage::Reading;
    int lastGame = -1;
    qint64 lastMegabyte = -1;
    auto line = [&](const QString &text) {
        if (terminal)
            err << "\r\033[K" << text;
        else
            err << text << "\n";
        err.flush();
    };
    // A new stage resets lastGame so that its first progress report always prints. On a terminal a
    // newline follows the stage text, leaving it above the redrawn progress line, except for Done.
    QObject::connect(&job, &ConvertCatalogueJob::stageChanged, [&](ConvertCatalogueJob::Stage now) {
        stage = now;
        lastGame = -1;
        switch (now) {
        case ConvertCatalogueJob::Stage::Reading:
            line(QStringLiteral("reading %1").arg(oldPath));
            break;
        case ConvertCatalogueJob::Stage::Copying:
            line(QStringLiteral("copying the games into a new catalogue"));
            break;
        case ConvertCatalogueJob::Stage::Checking:
            line(QStringLiteral("checking the new catalogue"));
            break;
        case ConvertCatalogueJob::Stage::Replacing:
            line(newPath.isEmpty() ? QStringLiteral("keeping the original and renaming the new catalogue")
                                   : QStringLiteral("naming the new catalogue %1").arg(newPath));
            break;
        case ConvertCatalogueJob::Stage::Done:
            break;
        }
        if (!terminal || now == ConvertCatalogueJob::Stage::Done)
            return;
        err << "\n";
    });
    QObject::connect(&job, &ConvertCatalogueJob::progress,
                     [&](int games, int totalGames, qint64 bytes, qint64 totalBytes, int flaId) {
                         const qint64 megabyte = bytes >> 20;
                         // While copying, games counts finished games, so the one in progress is
                         // games + 1; std::min below keeps the number shown within totalGames.
                         const int game = stage == ConvertCatalogueJob::Stage::Copying ? games + 1 : games;
                         const bool newGame = game != lastGame;
                         // A new game always prints. Otherwise a terminal redraws after 100 ms,
                         // and elsewhere a line is printed when the megabyte count changes.
                         if (terminal ? (!newGame && sinceLine.elapsed() < 100)
                                      : (!newGame && megabyte == lastMegabyte))
                             return;
                         // When not on a terminal the check stage prints only at every hundredth
                         // game and at the last one. With 250 games that gives lines at 0, 100,
                         // 200 and 250.
                         if (!terminal && stage == ConvertCatalogueJob::Stage::Checking && games % 100 != 0
                             && games != totalGames)
                             return;
                         lastGame = game;
                         lastMegabyte = megabyte;
                         sinceLine.restart();
                         line(QStringLiteral("%1 game %2 of %3 (id %4): %5 of %6 MB")
                                  .arg(stage == ConvertCatalogueJob::Stage::Checking ? QStringLiteral("checking")
                                                                                      : QStringLiteral("converting"))
                                  .arg(std::min(game, totalGames))
                                  .arg(totalGames)
                                  .arg(flaId)
                                  .arg(bytes / 1048576.0, 0, 'f', 1)
                                  .arg(totalBytes / 1048576.0, 0, 'f', 1));
                     });
    // Each lost game is reported as it happens, after the progress line is cleared; the summary at
    // the end refers back to these lines.
    QObject::connect(&job, &ConvertCatalogueJob::gameLost, [&](const ConvertCatalogueJob::LostGame &lost) {
        if (terminal)
            err << "\r\033[K";
        err << "jumbletop-catalog: "
            << (lost.flaId ? QStringLiteral("game %1").arg(*lost.flaId) : QStringLiteral("a game of unknown id"))
            << " not converted: " << lost.reason << "\n";
        err.flush();
    });
    job.run();
    if (terminal)
        err << "\r\033[K";
    const ConvertCatalogueJob::Result &result = job.result();
    // A failed job returns 1 with nothing converted; lost games alone do not make result.ok false.
    if (!result.ok) {
        err << "jumbletop-catalog: " << oldPath << ": " << result.error << "; nothing converted\n";
        return 1;
    }
    if (!result.notCarried.isEmpty())
        out << "not carried over (a catalogue has no use for them): " << result.notCarried.join(QStringLiteral(", "))
            << "\n";
    out << "converted " << oldPath << ": " << result.games << " games, "
        << QString::number(result.bytes / 1048576.0, 'f', 1) << " MB";
    // An empty keptOriginal means the new catalogue went to newPath; otherwise the original was
    // kept under the name reported.
    if (result.keptOriginal.isEmpty())
        out << ", into " << newPath << "\n";
    else
        out << "; the original is kept as " << QFile::decodeName(result.keptOriginal) << "\n";
    // Lost games give exit code 3, apart from plain failure (1), so a caller can tell that a
    // partial catalogue was written.
    if (!result.lostGames.isEmpty()) {
        err << "jumbletop-catalog: "
            << (result.lostGames.size() == 1 ? QStringLiteral("1 game could not be read and is")
                                             : QStringLiteral("%1 games could not be read and are").arg(result.lostGames.size()))
            << " not in the new catalogue (listed above)\n";
        return 3;
    }
    return 0;
}

int list(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (args.size() != 1) {
        err << CatalogUsage::usage();
        return 2;
    }
    if (!requireCatalogue(args.at(0), err))
        return 1;
    // An older engine's file cannot be attached: its rows are read from the
    // file itself, so that a user sees what is in it before converting.
    const ods::Probe probe = ods::probeFile(args.at(0));
    if (probe.kind == ods::FileKind::Old)
        return listOld(args.at(0), probe, out, err);
    if (probe.kind == ods::FileKind::Unsupported) {
        err << "jumbletop-catalog: " << args.at(0) << ": " << probe.message << "\n";
        return 1;
    }
    Attached db(args.at(0));
    QSqlQuery query(db.connection().database());
    query.setForwardOnly(true);
    // The name is cast to a binary blob so its raw bytes reach AnsiText::decode unchanged; a
    // missing counter or blob reads as 0.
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
        err << CatalogUsage::usage();
        return 2;
    }
    const QDir dir(args.at(0));
    if (!dir.exists()) {
        err << "jumbletop-catalog: " << args.at(0) << ": no such directory\n";
        return 1;
    }
    // The demo catalogue always takes DemoCatalogue's fixed file name inside the given directory,
    // and an existing file of that name is never replaced.
    const QString path = dir.filePath(QString::fromLatin1(DemoCatalogue::kFileName));
    if (QFileInfo::exists(path)) {
        err << "jumbletop-catalog: " << path << " already exists; not replaced\n";
        return 1;
    }
    // A link of the same name beside it is refused as well, for the reason given at
    // refuseLinkedName.
    if (refuseLinkedName(path, err))
        return 1;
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
        err << CatalogUsage::usage();
        return 2;
    }
    if (!requireCatalogue(args.at(0), err))
        return 1;
    // Thumbnails need a QApplication, not a plain QCoreApplication, since the movies are played to
    // draw them.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        err << "jumbletop-catalog: thumbnails needs a display (run it under xvfb-run, or with "
               "QT_QPA_PLATFORM=offscreen)\n";
        return 1;
    }
    Attached db(args.at(0));
    AutoThumbnailer job(db.connection());
    // The environment variable sets the play time only when positive; an unset or non-numeric
    // value reads as 0 and is ignored.
    if (const int ms = qEnvironmentVariableIntValue("JUMBLETOP_THUMBNAIL_PLAY_MS"); ms > 0)
        job.setPlayMilliseconds(ms);
    int stored = 0;
    int skipped = 0;
    QEventLoop loop;
    // Each line shows games handled so far out of handled plus still pending.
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
    // finished ends the event loop. If makeAllMissing leaves nothing pending, the function returns
    // before the loop ever runs.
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

int link(QStringList args, QTextStream &out, QTextStream &err)
{
    // Options are taken out before the count check, so they may stand anywhere. --user is required
    // and --dir is optional, but neither may be given an empty value.
    const std::optional<QString> user = takeOption(args, QStringLiteral("--user"));
    const std::optional<QString> dirOption = takeOption(args, QStringLiteral("--dir"));
    if (args.size() != 2 || !user || user->isEmpty() || (dirOption && dirOption->isEmpty())) {
        err << CatalogUsage::usage();
        return 2;
    }
    const QString name = args.at(0);
    // The name becomes a file name inside the directory, so an empty one or one with a slash is
    // refused.
    if (name.isEmpty() || name.contains(QLatin1Char('/'))) {
        err << "jumbletop-catalog: \"" << name << "\" cannot be a catalogue name\n";
        return 1;
    }
    QString why;
    std::optional<CatalogueLink> target = CatalogueLink::fromAddress(args.at(1), &why);
    if (!target) {
        err << "jumbletop-catalog: " << why << "\n";
        return 1;
    }
    target->user = *user;
    // The program lists the links in its data directory, found as the program
    // finds it: this tool sits beside the program. Finding it may make it, so
    // it is looked for only when no directory was given.
    const QDir dir(dirOption ? *dirOption
                             : DataDirectory::choose(QCoreApplication::applicationDirPath(),
                                                     QStandardPaths::writableLocation(
                                                         QStandardPaths::GenericDataLocation))
                                   .path);
    if (!dir.exists()) {
        err << "jumbletop-catalog: " << dir.path() << ": no such directory\n";
        return 1;
    }
    // The file gets an upper-case extension. The exists check is for this exact name, while
    // sameNamedEntry below matches local catalogues in any case.
    const QString fileName = dir.filePath(name + QStringLiteral(".GAMELINK"));
    if (QFileInfo::exists(fileName)) {
        err << "jumbletop-catalog: " << fileName << " already exists; not replaced\n";
        return 1;
    }
    if (const QString local = sameNamedEntry(dir.path(), name, ".game"); !local.isEmpty()) {
        err << "jumbletop-catalog: " << local << " is a local catalogue named \"" << name
            << "\"; choose another name for the link\n";
        return 1;
    }
    // The password is asked for only after every check that can fail without it, and it is stored
    // before the link file is written.
    const std::optional<QString> password =
        g_askPassword(QStringLiteral("Password for %1 on %2: ").arg(target->user, target->server()));
    if (!password) {
        err << "jumbletop-catalog: no password given; nothing written\n";
        return 1;
    }
    why.clear();
    const std::optional<LinkPasswords::Place> place =
        LinkPasswords::store(target->server(), target->user, *password, &why);
    if (!place) {
        err << "jumbletop-catalog: the password could not be stored: " << why << "\n";
        return 1;
    }
    if (!target->writeFile(fileName, &why)) {
        err << "jumbletop-catalog: " << why << "\n";
        return 1;
    }
    // A non-empty why after a successful write is a warning from writeFile, not a failure.
    if (!why.isEmpty())
        err << "jumbletop-catalog: warning: " << why << "\n";
    out << "linked " << fileName << " to " << target->address() << " as " << target->user << "\n"
        << (*place == LinkPasswords::Place::SecretService
                ? "the password is in the desktop's secret store\n"
                : "the password is in the settings store, readable by you alone\n");
    return 0;
}

int share(QStringList args, QTextStream &out, QTextStream &err)
{
    // Here --user names the administrator for a remote catalogue; kUser is used when it is absent.
    const std::optional<QString> admin = takeOption(args, QStringLiteral("--user"));
    if (args.size() < 2 || (admin && admin->isEmpty())) {
        err << CatalogUsage::usage();
        return 2;
    }
    const QString target = args.at(0);
    const QStringList users = args.mid(1);
    // Every name is checked before any connection is made, so one bad name grants nothing.
    for (const QString &user : users) {
        if (!isUserName(user)) {
            err << "jumbletop-catalog: \"" << user << "\" is not a server user name; nothing granted\n";
            return 1;
        }
    }
    // A local file is attached embedded as its owner; anything else that reads
    // as SERVER:PATH goes through that server with an administrator's login.
    const bool local = QFileInfo(target).isFile();
    std::optional<CatalogueLink> remote;
    if (!local) {
        QString why;
        remote = target.contains(QLatin1Char(':')) ? CatalogueLink::fromAddress(target, &why) : std::nullopt;
        if (!remote) {
            // The target is neither a file nor an address, so requireCatalogue reports it as a
            // missing catalogue file.
            requireCatalogue(target, err);
            return 1;
        }
        remote->user = admin.value_or(kUser);
    }
    SqlConnection connection(QStringLiteral("tool-share-") + QUuid::createUuid().toString());
    connection.setParam(QStringLiteral("RoleName"), QString());
    if (local) {
        connection.setParam(QStringLiteral("Database"), target);
        connection.setParam(QStringLiteral("User_Name"), kUser);
        connection.setParam(QStringLiteral("Password"), kPassword);
    } else {
        const std::optional<QString> password =
            g_askPassword(QStringLiteral("Password for %1 on %2: ").arg(remote->user, remote->server()));
        if (!password) {
            err << "jumbletop-catalog: no password given; nothing granted\n";
            return 1;
        }
        connection.setServer(remote->host, remote->port);
        connection.setParam(QStringLiteral("Database"), remote->path);
        connection.setParam(QStringLiteral("User_Name"), remote->user);
        connection.setParam(QStringLiteral("Password"), *password);
    }
    // Every grant runs in one transaction, and any failure rolls it back, so exit code 1 means no
    // user got any right.
    try {
        connection.Open();
        QSqlDatabase db = connection.database();
        if (!db.transaction())
            throw DataError(db.lastError().text());
        QSqlQuery query(db);
        for (const QString &user : users) {
            // What a player does: read the games, raise a counter, store a
            // thumbnail (through the procedure), add, rename and delete.
            for (const QString &grant :
                 {QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON FLASH TO USER %1"),
                  QStringLiteral("GRANT EXECUTE ON PROCEDURE FLASH_UTUMB TO USER %1")}) {
                if (!query.exec(grant.arg(user))) {
                    const QString why = query.lastError().text();
                    db.rollback();
                    throw DataError(why);
                }
            }
        }
        // The procedure writes the thumbnail with rights of its own.
        if (!query.exec(QStringLiteral("GRANT UPDATE ON FLASH TO PROCEDURE FLASH_UTUMB"))) {
            const QString why = query.lastError().text();
            db.rollback();
            throw DataError(why);
        }
        if (!db.commit())
            throw DataError(db.lastError().text());
    } catch (const DataError &e) {
        // For a remote catalogue ServerErrors may give a clearer reason; otherwise the engine's
        // own message is shown.
        const std::optional<QString> clear = remote ? ServerErrors::describe(*remote, e.message()) : std::nullopt;
        err << "jumbletop-catalog: " << clear.value_or(e.message()) << "; nothing granted\n";
        return 1;
    }
    connection.Close();
    out << "shared " << target << " with " << users.join(QStringLiteral(", ")) << "\n";
    return 0;
}

} // namespace

// Prints the prompt to stderr and turns echo off only when stdin is a terminal whose attributes
// could be read; TCSAFLUSH also drops input typed before the prompt. After the line is read the
// old settings come back and a newline is written, since the Enter key was not echoed. nullopt is
// returned only on end of input with nothing read, so an empty line gives an empty password. A
// trailing CR from CRLF input is dropped.
std::optional<QString> readPasswordWithoutEcho(const QString &prompt)
{
    std::fputs(prompt.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    termios saved{};
    const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    QByteArray line;
    int c = 0;
    while ((c = std::fgetc(stdin)) != EOF && c != '\n')
        line.append(char(c));
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputc('\n', stderr);
    }
    if (c == EOF && line.isEmpty())
        return std::nullopt;
    if (line.endsWith('\r'))
        line.chop(1);
    return QString::fromLocal8Bit(line);
}

int runCatalogTool(const QStringList &arguments, QTextStream &out, QTextStream &err,
                   const PasswordPrompt &askPassword)
{
    // An empty prompt function falls back to reading from the terminal without echo.
    g_askPassword = askPassword ? askPassword : PasswordPrompt(readPasswordWithoutEcho);
    if (arguments.isEmpty()) {
        err << CatalogUsage::usage();
        return 2;
    }
    // A help request is answered before the command name is checked.
    if (CatalogUsage::asksForHelp(arguments))
        return CatalogUsage::help(arguments, out, err);
    const QString command = arguments.at(0);
    const QStringList rest = arguments.mid(1);
    if (!CatalogUsage::commands().contains(command)) {
        err << "jumbletop-catalog: unknown " << (command.startsWith(QLatin1Char('-')) ? "option" : "command") << " '"
            << command << "'\n"
            << CatalogUsage::usage();
        return 2;
    }
    // An option the command does not take would otherwise be read as a file.
    const QStringList options = CatalogUsage::optionsOf(command);
    // Each argument that looks like an option must be one the command takes. The value after
    // --user or --dir is skipped, so a value beginning with "-" is allowed. A lone "-" counts as
    // an ordinary argument.
    for (qsizetype at = 0; at < rest.size(); ++at) {
        const QString &argument = rest.at(at);
        if (options.contains(argument)) {
            if (argument == QLatin1String("--user") || argument == QLatin1String("--dir"))
                ++at; // its value may start with anything
        } else if (argument.size() > 1 && argument.startsWith(QLatin1Char('-'))) {
            err << "jumbletop-catalog: " << command << ": unknown option '" << argument << "'\n"
                << CatalogUsage::usage();
            return 2;
        }
    }
    try {
        if (command == QLatin1String("create"))
            return create(rest, out, err);
        if (command == QLatin1String("add"))
            return add(rest, out, err);
        if (command == QLatin1String("list"))
            return list(rest, out, err);
        if (command == QLatin1String("convert"))
            return convert(rest, out, err);
        if (command == QLatin1String("demo"))
            return demo(rest, out, err);
        if (command == QLatin1String("link"))
            return link(rest, out, err);
        if (command == QLatin1String("share"))
            return share(rest, out, err);
        if (command == QLatin1String("thumbnails"))
            return thumbnails(rest, out, err);
    } catch (const DataError &e) {
        err << "jumbletop-catalog: " << e.message() << "\n";
        return 1;
    }
    return 2; // not reached: every listed command is handled above
}
