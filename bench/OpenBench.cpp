// Opening a catalogue: the time to attach the file and read its rows, the
// peak memory of the process that does it, and how that time compares with
// reading the same thumbnail bytes from a plain file.
//
//   jumbletop-bench-open [DIR]     builds catalogues of 100, 700 and 5000 games in DIR
//                                  (a temporary directory by default) and prints figures.
#include "BenchCatalogue.h"
#include "CatalogueFile.h"
#include "ClientDataSet.h"
#include "SqlConnection.h"
#include "SqlQuery.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUuid>

#include <cstdio>

namespace {

const QString kUser = QStringLiteral("SYSDBA");
const QString kPassword = QStringLiteral("quartzite");
constexpr int kSwfBytes = 200 * 1024;
constexpr int kThumbBytes = 8 * 1024;

long peakKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

void build(const QString &path, int games)
{
    const QByteArray swf = noise(kSwfBytes, 1);
    fillBenchCatalogue(path, games, [&](int i) {
        return BenchGame{QStringLiteral("Game number %1").arg(i), i % 97, noise(kThumbBytes, quint32(i)), swf};
    });
}

// Runs in a process of its own so that its peak memory is the opening's alone.
int openOnce(const QString &path)
{
    QElapsedTimer timer;
    timer.start();
    SqlConnection connection(QStringLiteral("bench-open"));
    connection.setParam(QStringLiteral("Database"), path);
    connection.setParam(QStringLiteral("User_Name"), kUser);
    connection.setParam(QStringLiteral("Password"), kPassword);
    connection.Open();
    ClientDataSet rows(connection);
    rows.Open();
    const qint64 ns = timer.nsecsElapsed();
    std::printf("%lld %ld %d\n", static_cast<long long>(ns), peakKiB(), rows.RecordCount());
    rows.Close();
    connection.Close();
    return 0;
}

double plainReadMs(const QString &path, int games)
{
    {
        QFile plain(path);
        plain.open(QIODevice::WriteOnly);
        for (int i = 1; i <= games; ++i)
            plain.write(noise(kThumbBytes, quint32(i)));
    }
    QElapsedTimer timer;
    timer.start();
    QFile plain(path);
    plain.open(QIODevice::ReadOnly);
    qint64 total = 0;
    while (!plain.atEnd())
        total += plain.read(kThumbBytes).size();
    const double ms = timer.nsecsElapsed() / 1e6;
    return total > 0 ? ms : -1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args.at(1) == QLatin1String("--open-once"))
        return openOnce(args.at(2));

    QTemporaryDir temp;
    const QString dir = args.size() > 1 ? args.at(1) : temp.path();
    QTextStream out(stdout);
    out << "games  rows  file MB  open ms (median of 3)  peak RSS MiB  plain read ms  open/plain\n";
    for (const int games : {100, 700, 5000}) {
        const QString path = dir + QStringLiteral("/bench-%1.GAME").arg(games);
        QFile::remove(path);
        build(path, games);
        QList<double> times;
        long peak = 0;
        int rows = 0;
        for (int run = 0; run < 3; ++run) {
            QProcess child;
            child.start(app.applicationFilePath(), {QStringLiteral("--open-once"), path});
            child.waitForFinished(-1);
            const QList<QByteArray> parts = child.readAllStandardOutput().trimmed().split(' ');
            if (parts.size() != 3) {
                out << "open failed: " << child.readAllStandardError() << "\n";
                return 1;
            }
            times << parts.at(0).toDouble() / 1e6;
            peak = std::max(peak, parts.at(1).toLong());
            rows = parts.at(2).toInt();
        }
        std::sort(times.begin(), times.end());
        const double plain = plainReadMs(dir + QStringLiteral("/thumbs-%1.bin").arg(games), games);
        out << QStringLiteral("%1  %7  %2  %3  %4  %5  %6\n")
                   .arg(games, 5)
                   .arg(QFile(path).size() / 1048576.0, 7, 'f', 1)
                   .arg(times.at(1), 21, 'f', 1)
                   .arg(peak / 1024.0, 12, 'f', 1)
                   .arg(plain, 13, 'f', 2)
                   .arg(times.at(1) / plain, 10, 'f', 1)
                   .arg(rows, 4);
        out.flush();
        QFile::remove(path);
        QFile::remove(dir + QStringLiteral("/thumbs-%1.bin").arg(games));
    }
    return 0;
}
