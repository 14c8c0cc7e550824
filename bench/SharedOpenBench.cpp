// Opening a shared catalogue: the same 5,000-game file opened embedded (the
// engine in this process) and through a Firebird server on loopback, side by
// side in one run. The server is the tests' own (on a free loopback port, wire
// encryption required); it needs the package firebird3.0-server.
//
//   jumbletop-bench-shared [GAMES]     prints the open times (attach + read every row)
#include "BenchCatalogue.h"
#include "CatalogTool.h"
#include "ClientDataSet.h"
#include "FirebirdTestServer.h"
#include "SqlConnection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <algorithm>

namespace {

constexpr int kSwfBytes = 20 * 1024;
constexpr int kThumbBytes = 8 * 1024;

struct Opening
{
    double attachMs;
    double totalMs;
    int rows;
};

Opening openOnce(const QString &host, int port, const QString &path, const QString &user, const QString &password)
{
    QElapsedTimer timer;
    timer.start();
    SqlConnection connection(QStringLiteral("bench-shared"));
    connection.setServer(host, port);
    connection.setParam(QStringLiteral("Database"), path);
    connection.setParam(QStringLiteral("User_Name"), user);
    connection.setParam(QStringLiteral("Password"), password);
    connection.Open();
    const double attach = timer.nsecsElapsed() / 1e6;
    ClientDataSet rows(connection);
    rows.Open();
    const Opening result{attach, timer.nsecsElapsed() / 1e6, rows.RecordCount()};
    rows.Close();
    connection.Close();
    return result;
}

Opening median(QList<Opening> runs)
{
    std::sort(runs.begin(), runs.end(), [](const Opening &a, const Opening &b) { return a.totalMs < b.totalMs; });
    return runs.at(runs.size() / 2);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const int games = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 5000;
    const QString missing = FirebirdTestServer::missing();
    if (!missing.isEmpty()) {
        out << "cannot run: " << missing << "\n";
        return 1;
    }
    FirebirdTestServer server;
    QString why;
    const QString player = QStringLiteral("PLAYER"), password = QStringLiteral("bench-pass");
    if (!server.prepare({{player, password}}, &why)) {
        out << "cannot prepare the server: " << why << "\n";
        return 1;
    }
    const QString path = server.dataPath(QStringLiteral("Bench.GAME"));
    const QByteArray swf = noise(kSwfBytes, 1);
    fillBenchCatalogue(path, games, [&](int i) {
        return BenchGame{QStringLiteral("Game number %1").arg(i), i % 97, noise(kThumbBytes, quint32(i)), swf};
    });
    QString toolOut, toolErr;
    QTextStream toolOutStream(&toolOut), toolErrStream(&toolErr);
    if (runCatalogTool({QStringLiteral("share"), path, player}, toolOutStream, toolErrStream) != 0) {
        toolErrStream.flush();
        out << "cannot share: " << toolErr << "\n";
        return 1;
    }

    constexpr int kRuns = 5;
    QList<Opening> embedded, shared;
    // Embedded first: the server must not hold the file while this process attaches it.
    for (int run = 0; run < kRuns; ++run)
        embedded << openOnce(QString(), -1, path, QStringLiteral("SYSDBA"), QStringLiteral("quartzite"));
    if (!server.start(&why)) {
        out << "cannot start the server: " << why << "\n";
        return 1;
    }
    for (int run = 0; run < kRuns; ++run)
        shared << openOnce(FirebirdTestServer::kHost, server.port(), path, player, password);
    server.stop();

    out << QStringLiteral("catalogue: %1 games, %2 MiB (thumbnails %3 KiB, movies %4 KiB, movies not read)\n")
               .arg(games)
               .arg(QFileInfo(path).size() / 1048576.0, 0, 'f', 1)
               .arg(kThumbBytes / 1024)
               .arg(kSwfBytes / 1024);
    out << "how                       attach ms  open ms (median of 5)  first open ms  rows\n";
    const auto line = [&](const char *how, const QList<Opening> &runs) {
        const Opening m = median(runs);
        out << QStringLiteral("%1  %2  %3  %4  %5\n")
                   .arg(QLatin1String(how), -24)
                   .arg(m.attachMs, 9, 'f', 1)
                   .arg(m.totalMs, 21, 'f', 1)
                   .arg(runs.first().totalMs, 13, 'f', 1)
                   .arg(m.rows, 4);
    };
    line("embedded", embedded);
    line("server, loopback, crypt", shared);
    out << QStringLiteral("server/embedded: %1\n").arg(median(shared).totalMs / median(embedded).totalMs, 0, 'f', 2);
    return 0;
}
