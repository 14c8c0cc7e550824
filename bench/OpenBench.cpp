// Opening a catalogue: the time to attach the file and read its rows, the
// peak memory of the process that does it, and how that time compares with
// what the opening has to do at the least: attaching the same file and
// scanning the same columns through the same raw fetch path, without keeping
// the rows (rawScan). The two alternate, each in a process of its own.
//
//   jumbletop-bench-open [DIR]     builds catalogues of 100, 700 and 5000 games in DIR
//                                  (a temporary directory by default) and prints figures.
#include "BenchCatalogue.h"
#include "RawScan.h"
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

// The reference, in a process of its own as the open is.
int scanOnce(const QString &path)
{
    QElapsedTimer timer;
    timer.start();
    SqlConnection connection(QStringLiteral("bench-scan"));
    connection.setParam(QStringLiteral("Database"), path);
    connection.setParam(QStringLiteral("User_Name"), kUser);
    connection.setParam(QStringLiteral("Password"), kPassword);
    connection.Open();
    const qint64 sum = rawScan(connection);
    const qint64 ns = timer.nsecsElapsed();
    std::printf("%lld %ld %lld\n", static_cast<long long>(ns), peakKiB(), static_cast<long long>(sum));
    connection.Close();
    return sum < 0 ? 1 : 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args.at(1) == QLatin1String("--open-once"))
        return openOnce(args.at(2));
    if (args.size() == 3 && args.at(1) == QLatin1String("--scan-once"))
        return scanOnce(args.at(2));

    QTemporaryDir temp;
    const QString dir = args.size() > 1 ? args.at(1) : temp.path();
    QTextStream out(stdout);
    out << "games  rows  file MB  open ms  scan ms  open/scan  open peak RSS MiB  scan peak RSS MiB"
           "   (medians of 3, open and scan alternating, each attaching the file)\n";
    for (const int games : {100, 700, 5000}) {
        const QString path = dir + QStringLiteral("/bench-%1.GAME").arg(games);
        QFile::remove(path);
        build(path, games);
        QList<double> opens, scans;
        long openPeak = 0, scanPeak = 0;
        int rows = 0;
        auto runChild = [&](const char *mode) {
            QProcess child;
            child.start(app.applicationFilePath(), {QString::fromLatin1(mode), path});
            child.waitForFinished(-1);
            const QList<QByteArray> parts = child.readAllStandardOutput().trimmed().split(' ');
            if (parts.size() != 3 || child.exitCode() != 0) {
                out << mode << " failed: " << child.readAllStandardError() << "\n";
                return QList<QByteArray>();
            }
            return parts;
        };
        for (int run = 0; run < 3; ++run) {
            const QList<QByteArray> open = runChild("--open-once");
            const QList<QByteArray> scan = runChild("--scan-once");
            if (open.isEmpty() || scan.isEmpty())
                return 1;
            opens << open.at(0).toDouble() / 1e6;
            openPeak = std::max(openPeak, open.at(1).toLong());
            rows = open.at(2).toInt();
            scans << scan.at(0).toDouble() / 1e6;
            scanPeak = std::max(scanPeak, scan.at(1).toLong());
        }
        std::sort(opens.begin(), opens.end());
        std::sort(scans.begin(), scans.end());
        out << QStringLiteral("%1  %2  %3  %4  %5  %6  %7  %8\n")
                   .arg(games, 5)
                   .arg(rows, 4)
                   .arg(QFile(path).size() / 1048576.0, 7, 'f', 1)
                   .arg(opens.at(1), 7, 'f', 1)
                   .arg(scans.at(1), 7, 'f', 1)
                   .arg(opens.at(1) / scans.at(1), 9, 'f', 2)
                   .arg(openPeak / 1024.0, 17, 'f', 1)
                   .arg(scanPeak / 1024.0, 17, 'f', 1);
        out.flush();
        QFile::remove(path);
    }
    return 0;
}
