/*
 * Works through a queue of games one at a time to give each a thumbnail picture. next() takes the
 * head job, checks the game in the catalogue, writes its movie to a temporary file and starts the
 * MovieThumbnailer on it. The maker's finished signal comes back to onPicture(), which checks the
 * game again, encodes the picture as JPEG, stores it and calls next() for the following job.
 * m_current holds the job whose movie is playing, and m_done and m_total feed the progress signal.
 * Each job keeps the database name it was queued under, and holdsDatabase() compares that name
 * with the connection before reading and again before storing.
 */
#include "AutoThumbnailer.h"

#include "AddGamesJob.h"
#include "DataError.h"
#include "FileTools.h"
#include "JpegCodec.h"
#include "MovieThumbnailer.h"
#include "ServerCall.h"
#include "SqlConnection.h"
#include "SqlQuery.h"

#include <QCoreApplication>
#include <QDir>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTimer>

namespace {

// Reads the movie and whether the game has a thumbnail; false when the game
// is gone.
bool readGame(SqlConnection &connection, int flaId, bool *hasThumbnail, QByteArray *movie)
{
    bool found = false;
    ServerCall::run(connection, [&] {
        QSqlQuery query(connection.database());
        query.setForwardOnly(true);
        // Column 0 is a 0/1 flag, so the stored thumbnail bytes are never fetched, only whether
        // there are any.
        query.prepare(QStringLiteral("SELECT CASE WHEN FLA_TUMB IS NULL THEN 0 ELSE 1 END, FLA_SWF "
                                     "FROM FLASH WHERE FLA_ID = ?"));
        query.addBindValue(flaId);
        if (!query.exec())
            throw DataError(QStringLiteral("cannot read the game"));
        found = query.next();
        if (!found)
            return;
        *hasThumbnail = query.value(0).toInt() != 0;
        // onPicture passes null here because it needs only the flag.
        if (movie)
            *movie = query.value(1).toByteArray();
    });
    return found;
}

} // namespace

AutoThumbnailer::AutoThumbnailer(SqlConnection &connection, QObject *parent)
    : QObject(parent), m_connection(connection), m_maker(new MovieThumbnailer(this))
{
    connect(m_maker, &MovieThumbnailer::finished, this, &AutoThumbnailer::onPicture);
}

AutoThumbnailer::~AutoThumbnailer()
{
    // The maker is stopped before the directory holding its movie file is removed.
    m_maker->abort();
    if (!m_movieDir.isEmpty())
        QDir(m_movieDir).removeRecursively();
}

void AutoThumbnailer::setPlayMilliseconds(int ms)
{
    m_maker->playMilliseconds = ms;
}

bool AutoThumbnailer::holdsDatabase(const QString &database) const
{
    return m_connection.Connected() && m_connection.param(QStringLiteral("Database")) == database;
}

void AutoThumbnailer::makeThumbnail(int flaId)
{
    if (!m_connection.Connected())
        return;
    // The database name travels with the job, so a job queued before the catalogue changed is
    // skipped rather than stored into another catalogue.
    m_queue.append({flaId, m_connection.param(QStringLiteral("Database"))});
    ++m_total;
    emit progress(m_done, m_total);
    // From the event loop: the caller finishes its own work first.
    QTimer::singleShot(0, this, &AutoThumbnailer::next);
}

void AutoThumbnailer::makeAllMissing()
{
    if (!m_connection.Connected())
        return;
    QList<int> ids;
    ServerCall::run(m_connection, [&] {
        QSqlQuery query(m_connection.database());
        query.setForwardOnly(true);
        // The highest-scoring games come first; ties go by id.
        if (!query.exec(QStringLiteral("SELECT FLA_ID FROM FLASH WHERE FLA_TUMB IS NULL ORDER BY FLA_POINTS DESC, FLA_ID")))
            throw DataError(QStringLiteral("cannot read the games"));
        while (query.next())
            ids << query.value(0).toInt();
    });
    const QString database = m_connection.param(QStringLiteral("Database"));
    for (int id : std::as_const(ids))
        m_queue.append({id, database});
    // m_total counts every job queued since the queue last ran empty: three queued earlier plus
    // five found here give a total of 8.
    m_total += int(ids.size());
    emit progress(m_done, m_total);
    QTimer::singleShot(0, this, &AutoThumbnailer::next);
}

void AutoThumbnailer::setHeld(bool held)
{
    if (m_held == held)
        return;
    m_held = held;
    // abort() stops the maker without a finished signal, and m_done is left alone, so the job put
    // back at the head is counted only once.
    if (held && m_current) {
        m_maker->abort();
        m_queue.prepend(*m_current);
        m_current.reset();
    }
    // On release, next() starts again from the head, which is the job put back above.
    if (!held)
        QTimer::singleShot(0, this, &AutoThumbnailer::next);
}

void AutoThumbnailer::clear()
{
    m_maker->abort();
    m_queue.clear();
    m_current.reset();
    // No progress or finished signal is sent for the cleared queue.
    m_done = m_total = 0;
}

void AutoThumbnailer::next()
{
    // Skipped jobs are drained in this loop without a turn of the event loop; a started movie
    // returns at once, and onPicture picks up from there.
    while (!m_current && !m_held && !m_queue.isEmpty()) {
        const Job job = m_queue.takeFirst();
        if (!holdsDatabase(job.database)) {
            ++m_done;
            emit skipped(job.flaId, QStringLiteral("its catalogue is no longer open"));
            continue;
        }
        bool hasThumbnail = false;
        QByteArray movie;
        QString why;
        try {
            if (!readGame(m_connection, job.flaId, &hasThumbnail, &movie))
                why = QStringLiteral("the game is gone");
            else if (hasThumbnail)
                why = QStringLiteral("it has a thumbnail");
            // The player shows nothing for such a file and says nothing
            // either: without this, the job would wait out its whole time-out.
            else if (!AddGamesJob::hasSwfSignature(movie.left(3)))
                why = AddGamesJob::notSwfReason();
        } catch (const DataError &e) {
            why = e.message();
        }
        if (why.isEmpty()) {
            // The directory is named after the process id and is created again if it has
            // disappeared since the last job.
            if (m_movieDir.isEmpty() || !QDir(m_movieDir).exists()) {
                m_movieDir = QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation))
                                 .filePath(QStringLiteral("jumbletop-thumbnails-%1").arg(QCoreApplication::applicationPid()));
                QDir().mkpath(m_movieDir);
            }
            // The player reads the movie from a file; each game gets its own
            // name, so a player still winding down never reads the next one.
            const QString path = QDir(m_movieDir).filePath(QStringLiteral("movie-%1.swf").arg(job.flaId));
            // Checked to the last byte: a movie cut short by a full disk would
            // play as something else, or not at all.
            if (FileTools::writeAtomically(path, movie, &why)) {
                m_current = job;
                m_maker->start(path);
                return;
            }
        }
        ++m_done;
        emit skipped(job.flaId, why);
        emit progress(m_done, m_total);
    }
    // finished is sent only when something was queued, and the counters reset so the next batch
    // counts from 0.
    if (!m_current && m_queue.isEmpty() && m_total > 0) {
        m_done = m_total = 0;
        emit finished();
    }
}

void AutoThumbnailer::onPicture(const QImage &picture, const QString &why)
{
    // A picture that arrives when no job is under way (after clear or setHeld) is ignored.
    if (!m_current)
        return;
    const Job job = *m_current;
    m_current.reset();
    // The movie file is removed whether or not a picture came back.
    QFile::remove(QDir(m_movieDir).filePath(QStringLiteral("movie-%1.swf").arg(job.flaId)));
    QString reason = why;
    // A reason from the maker takes precedence over the catalogue checks.
    if (reason.isEmpty() && !holdsDatabase(job.database))
        reason = QStringLiteral("its catalogue is no longer open");
    if (reason.isEmpty()) {
        try {
            bool hasThumbnail = false;
            if (!readGame(m_connection, job.flaId, &hasThumbnail, nullptr))
                reason = QStringLiteral("the game is gone");
            else if (hasThumbnail)
                reason = QStringLiteral("it has a thumbnail"); // the user took one meanwhile
        } catch (const DataError &e) {
            reason = e.message();
        }
    }
    if (reason.isEmpty()) {
        const EncodedJpeg jpeg = JpegCodec::encode(picture, JpegCodec::ThumbnailQuality);
        // A failed encoding converts to false and carries its error text, which becomes the skip
        // reason.
        if (!jpeg)
            reason = jpeg.error;
        else {
            try {
                StoredProc store(m_connection, QStringLiteral("FLASH_UTUMB"),
                                 {QStringLiteral("FLA_ID"), QStringLiteral("FLA_TUMB")});
                store.SetParam(QStringLiteral("FLA_ID"), job.flaId);
                store.SetParam(QStringLiteral("FLA_TUMB"), jpeg.bytes);
                store.ExecProc();
            } catch (const DataError &e) {
                reason = e.message();
            }
        }
    }
    ++m_done;
    if (reason.isEmpty())
        emit thumbnailStored(job.flaId);
    else
        emit skipped(job.flaId, reason);
    emit progress(m_done, m_total);
    // Called directly here, so the next movie starts as soon as this result has been reported.
    next();
}
