// Converting a catalogue through the on-disk reader against adding the same
// games with the add job, in one run on one disk; and the memory a conversion
// takes above idle when the catalogue holds a very large movie.
//
//   jumbletop-bench-convert [--games N] [--megabytes M] [--movie-megabytes L] [--dir DIR]
//
// Defaults: 5,000 games of about 1 GB in all, and a 200 MB movie. DIR holds
// the files while the benchmark runs (default: the temporary directory); all of
// them are removed at the end.

#include "AddGamesJob.h"
#include "CatalogueFile.h"
#include "ConvertCatalogueJob.h"
#include "EngineLockDirectory.h"
#include "ods/ReadThrough.h"
#include "ProcessMemory.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>

namespace {

const QString kUser = QStringLiteral("SYSDBA");
const QString kPassword = QStringLiteral("quartzite");

// Movie-like bytes that do not compress: an SWF signature and noise.
void writeMovie(const QString &path, qint64 size, quint32 seed)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    QByteArray block(1 << 20, Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 1;
    for (qint64 done = 0; done < size;) {
        const qint64 n = std::min<qint64>(block.size(), size - done);
        for (qint64 i = 0; i < n; i += 4) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            std::memcpy(block.data() + i, &x, std::min<qint64>(4, n - i));
        }
        if (done == 0)
            block.replace(0, 3, "FWS");
        f.write(block.constData(), n);
        done += n;
    }
}

struct Timed
{
    double seconds = 0;
    QString error;
};

Timed add(const QString &catalogue, const QList<AddGamesJob::File> &files)
{
    CatalogueFile::create(catalogue, kUser, kPassword);
    // As the catalogue tool adds many games: one commit per hundred games or 64 MB.
    AddGamesJob::Options options;
    options.gamesPerTransaction = 100;
    options.batchBytes = 64 * 1024 * 1024;
    AddGamesJob job(catalogue, kUser, kPassword, files, options);
    QElapsedTimer timer;
    timer.start();
    job.run();
    Timed t{timer.nsecsElapsed() / 1e9, {}};
    if (job.addedCount() != files.size())
        t.error = QStringLiteral("the add job added %1 of %2 games").arg(job.addedCount()).arg(files.size());
    return t;
}

struct Conversion
{
    Timed total;
    double stageSeconds[5] = {};
    int games = 0;
};

Conversion convert(const QString &from, const QString &to)
{
    ConvertCatalogueJob::Options options;
    options.acceptCurrent = true; // the engine made it; the reader reads it all the same
    ConvertCatalogueJob job(QFile::encodeName(from), QFile::encodeName(to), kUser, kPassword, options);
    Conversion c;
    QElapsedTimer timer, stage;
    int current = 0;
    QObject::connect(&job, &ConvertCatalogueJob::stageChanged, [&](ConvertCatalogueJob::Stage now) {
        if (stage.isValid())
            c.stageSeconds[current] += stage.nsecsElapsed() / 1e9;
        stage.start();
        current = int(now);
    });
    timer.start();
    job.run();
    c.total.seconds = timer.nsecsElapsed() / 1e9;
    if (!job.result().ok)
        c.total.error = job.result().error;
    c.games = job.result().games;
    return c;
}

qint64 argument(const QStringList &args, const QString &name, qint64 fallback)
{
    const int at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toLongLong() : fallback;
}

} // namespace

int main(int argc, char *argv[])
{
    EngineLockDirectory::useOwn();
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int games = int(argument(args, QStringLiteral("--games"), 5000));
    const qint64 totalBytes = argument(args, QStringLiteral("--megabytes"), 1000) << 20;
    const qint64 movieBytes = argument(args, QStringLiteral("--movie-megabytes"), 200) << 20;
    const int dirAt = args.indexOf(QStringLiteral("--dir"));
    QTemporaryDir dir(dirAt >= 0 && dirAt + 1 < args.size() ? args.at(dirAt + 1) + QStringLiteral("/bench-convert-XXXXXX")
                                                            : QDir::tempPath() + QStringLiteral("/bench-convert-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot make a directory to work in\n");
        return 1;
    }

    // Memory first, on a catalogue holding one very large movie.
    {
        const QString movie = dir.filePath(QStringLiteral("large.swf"));
        writeMovie(movie, movieBytes, 7);
        const QString catalogue = dir.filePath(QStringLiteral("Large.GAME"));
        const Timed made = add(catalogue, {{movie, QStringLiteral("large")}});
        QFile::remove(movie);
        if (!made.error.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(made.error));
            return 1;
        }
        const qint64 idleKb = statusKb("VmRSS");
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        const bool reset = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
        clear.close();
        const Conversion c = convert(catalogue, dir.filePath(QStringLiteral("LargeConverted.GAME")));
        const qint64 peakKb = statusKb("VmHWM");
        if (!c.total.error.isEmpty()) {
            std::fprintf(stderr, "conversion failed: %s\n", qPrintable(c.total.error));
            return 1;
        }
        std::printf("converting a catalogue with a %lld MB movie: %.1f s, peak memory %.1f MB above idle "
                    "(idle %.1f MB, peak %.1f MB%s; goal: at most 64 MB above idle)\n",
                    movieBytes >> 20, c.total.seconds, (peakKb - idleKb) / 1024.0, idleKb / 1024.0, peakKb / 1024.0,
                    reset ? "" : ", the peak could not be reset: it includes the set-up");
        std::fflush(stdout);
        QFile::remove(catalogue);
        QFile::remove(dir.filePath(QStringLiteral("LargeConverted.GAME")));
    }

    // Sizes from 20% to 180% of the mean, spread evenly, adding up to about totalBytes.
    QList<AddGamesJob::File> files;
    const qint64 mean = totalBytes / games;
    qint64 written = 0;
    for (int i = 0; i < games; ++i) {
        const qint64 size = mean / 5 + (mean * 8 / 5) * ((i * 7919) % games) / games;
        const QString path = dir.filePath(QStringLiteral("movies/game %1.swf").arg(i + 1));
        if (i == 0)
            QDir().mkpath(dir.filePath(QStringLiteral("movies")));
        writeMovie(path, size, quint32(i));
        files.append({path, QStringLiteral("Game number %1").arg(i + 1)});
        written += size;
    }
    std::printf("%d games, %.2f GB of movies in plain files\n", games, written / 1073741824.0);
    std::fflush(stdout);

    const QString catalogue = dir.filePath(QStringLiteral("Games.GAME"));
    const Timed added = add(catalogue, files);
    if (!added.error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(added.error));
        return 1;
    }
    QDir(dir.filePath(QStringLiteral("movies"))).removeRecursively();
    const Conversion c = convert(catalogue, dir.filePath(QStringLiteral("Converted.GAME")));
    if (!c.total.error.isEmpty() || c.games != games) {
        std::fprintf(stderr, "conversion failed: %s (%d games)\n", qPrintable(c.total.error), c.games);
        return 1;
    }
    std::printf("add job, inserting from plain files: %7.1f s\n", added.seconds);
    std::printf("conversion through the reader:       %7.1f s  (%.2fx the insertion; goal: at most 1.3x)\n",
                c.total.seconds, c.total.seconds / added.seconds);
    std::printf("  of which: reading the old file's rows %.1f s, copying %.1f s, checking %.1f s, renaming %.1f s\n",
                c.stageSeconds[0], c.stageSeconds[1], c.stageSeconds[2], c.stageSeconds[3]);
    // What the window adds before converting: the whole file read through
    // once (every row, every blob to its end), as its child process does.
    QElapsedTimer readTimer;
    readTimer.start();
    const ods::ReadThrough read = ods::readThrough(catalogue);
    const double readSeconds = readTimer.nsecsElapsed() / 1e9;
    std::printf("reading it through once, as the window's child process does first: %.1f s for %.2f GB "
                "(%.0f%% of the conversion)%s\n",
                readSeconds, read.blobBytes / 1073741824.0, 100 * readSeconds / c.total.seconds,
                read.errors.isEmpty() ? "" : qPrintable(QStringLiteral("; ") + read.errors.first()));
    return 0;
}
