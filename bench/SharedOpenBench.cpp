// Opening a shared catalogue: the same 5,000-game file opened embedded (the
// engine in this process) and through a Firebird server on loopback, side by
// side in one run. The server is the tests' own (on a free loopback port, wire
// encryption required); it needs the package firebird3.0-server.
//
// Then the same catalogue through a TCP proxy of the tests' own that adds a
// round trip of 0, 20 and 100 ms, as a slow network would: the open (until the
// first cards can show), the first screen (with the thumbnails of the first
// cards), every row in (the rows after the first batch come in the
// background), a play's start (the movie, with the statements prepared ahead
// while the cards were on show), the play counter raised after it, F2 (the
// procedure), and the client library's requests (round trips) of each.
//
//   jumbletop-bench-shared [GAMES]          prints the open times (attach + read every row)
//   jumbletop-bench-shared --trace [--rtt MS] [GAMES]
//                                           only the proxy's runs (at MS round
//                                           trip, 0 unless given), without wire
//                                           encryption, naming each round trip
#include "BenchCatalogue.h"
#include "CatalogTool.h"
#include "ClientDataSet.h"
#include "FirebirdTestServer.h"
#include "SqlConnection.h"
#include "SqlQuery.h"
#include "TcpProxy.h"
#include "ThumbnailLoader.h"

#include <QEventLoop>
#include <QImage>
#include <QTimer>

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
    rows.waitForRows();
    const Opening result{attach, timer.nsecsElapsed() / 1e6, rows.RecordCount()};
    rows.Close();
    connection.Close();
    return result;
}

struct Step
{
    double ms = 0;
    int requests = 0;
    QStringList operations; // with --trace: the operation each request opens with
};

struct SlowLink
{
    Step open, firstScreen, allRows, play, counter, f2;
};

// The statements the window has prepared ahead (its play counter and F2's procedure).
const QString kCounter = QStringLiteral("UPDATE FLASH SET FLA_POINTS=FLA_POINTS+1 WHERE FLA_ID=?");

// Runs the event loop until the dataset has nothing left to do in the background.
void settle(const ClientDataSet &rows)
{
    QElapsedTimer limit;
    limit.start();
    while (rows.busyInBackground() && limit.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// One run of the four operations through the proxy, each timed and its
// requests counted.
SlowLink throughProxy(TcpProxy &proxy, int games, const QString &path, const QString &user, const QString &password)
{
    SlowLink r;
    QElapsedTimer timer;
    proxy.resetCounts();
    timer.start();
    SqlConnection connection(QStringLiteral("bench-proxy"));
    connection.setServer(FirebirdTestServer::kHost, proxy.port());
    connection.setParam(QStringLiteral("Database"), path);
    connection.setParam(QStringLiteral("User_Name"), user);
    connection.setParam(QStringLiteral("Password"), password);
    connection.Open();
    StoredProc proc(connection, QStringLiteral("FLASH_UTUMB"), {QStringLiteral("FLA_ID"), QStringLiteral("FLA_TUMB")});
    ClientDataSet rows(connection);
    rows.setPreparedAhead({kCounter.toUtf8(), proc.statementText().toUtf8()});
    rows.Open();
    r.open = {timer.nsecsElapsed() / 1e6, proxy.requests(), proxy.log()};
    const int openRequests = proxy.requests();

    // The first screen: the open, then the thumbnails of the first cards, as
    // the card view asks the loader for them (a window of 1280 x 1024 shows 24).
    {
        ThumbnailLoader loader([](const QByteArray &bytes) {
            QImage image;
            image.loadFromData(bytes);
            return image;
        });
        QList<qint32> ids;
        for (int i = 0; i < std::min(rows.RecordCount(), int(ThumbnailLoader::kBatch)); ++i)
            ids << rows.idAt(i);
        QEventLoop loop;
        int pictures = 0;
        QObject::connect(&loader, &ThumbnailLoader::loaded, &loop, [&](const QList<ThumbnailLoader::Picture> &p) {
            pictures += int(p.size());
            if (pictures >= ids.size())
                loop.quit();
        });
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loader.open(connection);
        loader.request(ids, 1);
        loop.exec();
        // The rows of the open that arrive while the first cards are read are
        // no request of the first screen's (they travel in the background).
        r.firstScreen = {timer.nsecsElapsed() / 1e6, proxy.requests(), proxy.log()};
        // Every row in, in the background.
        rows.waitForRows();
        r.allRows = {timer.nsecsElapsed() / 1e6, proxy.requests() - openRequests, {}};
        if (rows.RecordCount() != games)
            qFatal("%d rows of %d", rows.RecordCount(), games);
        loader.close();
    }
    // The user looks at the cards before choosing one: what is prepared ahead is ready.
    settle(rows);

    // A play's start: the movie (the player gets it), then the counter, as the window does.
    proxy.resetCounts();
    timer.restart();
    rows.setCurrentIndex(0);
    const QByteArray movie = rows.ReadBlob(QStringLiteral("FLA_SWF"));
    r.play = {timer.nsecsElapsed() / 1e6, proxy.requests(), proxy.log()};
    proxy.resetCounts();
    timer.restart();
    SqlQuery counter(connection);
    counter.SetSQL(kCounter);
    counter.SetParams({rows.idAt(0)});
    counter.ExecSQL();
    r.counter = {timer.nsecsElapsed() / 1e6, proxy.requests(), proxy.log()};

    // F2: the procedure with a thumbnail.
    proxy.resetCounts();
    timer.restart();
    proc.SetParam(QStringLiteral("FLA_ID"), rows.idAt(0));
    proc.SetParam(QStringLiteral("FLA_TUMB"), noise(kThumbBytes, 7));
    proc.ExecProc();
    r.f2 = {timer.nsecsElapsed() / 1e6, proxy.requests(), proxy.log()};
    rows.Close();
    connection.Close();
    Q_UNUSED(movie)
    return r;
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
    QStringList args = app.arguments().mid(1);
    const bool trace = args.removeAll(QStringLiteral("--trace")) > 0;
    int traceRtt = 0;
    if (const qsizetype at = args.indexOf(QStringLiteral("--rtt")); at >= 0 && at + 1 < args.size()) {
        traceRtt = args.at(at + 1).toInt();
        args.remove(at, 2);
    }
    const int games = !args.isEmpty() ? args.first().toInt() : 5000;
    const QString missing = FirebirdTestServer::missing();
    if (!missing.isEmpty()) {
        out << "cannot run: " << missing << "\n";
        return 1;
    }
    FirebirdTestServer server;
    QString why;
    const QString player = QStringLiteral("PLAYER"), password = QStringLiteral("bench-pass");
    if (!server.prepare({{player, password}}, trace ? QStringLiteral("Disabled") : QStringLiteral("Required"), &why)) {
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

    if (trace) {
        if (!server.start(&why)) {
            out << "cannot start the server: " << why << "\n";
            return 1;
        }
        TcpProxy proxy(FirebirdTestServer::kHost, server.port());
        proxy.setLogging(true);
        proxy.setMode(traceRtt > 0 ? TcpProxy::Mode::Delay : TcpProxy::Mode::Pass, traceRtt);
        throughProxy(proxy, games, path, player, password);
        const SlowLink r = throughProxy(proxy, games, path, player, password);
        server.stop();
        for (const auto &[name, step] : {std::pair{"open", r.open}, std::pair{"first screen (with the open)", r.firstScreen},
                                         std::pair{"play start", r.play}, std::pair{"play counter (after the start)", r.counter},
                                         std::pair{"F2", r.f2}}) {
            out << name << ": " << step.requests << " requests\n";
            for (const QString &op : step.operations)
                out << "  " << op << "\n";
        }
        return 0;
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
    QList<QPair<int, SlowLink>> slow;
    {
        TcpProxy proxy(FirebirdTestServer::kHost, server.port());
        for (const int rtt : {0, 20, 100}) {
            proxy.setMode(rtt == 0 ? TcpProxy::Mode::Pass : TcpProxy::Mode::Delay, rtt);
            throughProxy(proxy, games, path, player, password); // warms the server's cache
            slow.append({rtt, throughProxy(proxy, games, path, player, password)});
        }
    }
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
    out << "\nthrough a proxy adding a round trip (ms; requests of the client library = round trips)\n";
    out << "rtt ms      open ms (rt)   first screen ms (rt)   all rows ms (rt)   play start ms (rt)   counter after ms (rt)        F2 ms (rt)\n";
    for (const auto &[rtt, r] : std::as_const(slow)) {
        const auto cell = [](const Step &s, int width) {
            return QStringLiteral("%1 (%2)").arg(s.ms, 0, 'f', 1).arg(s.requests).rightJustified(width);
        };
        out << QStringLiteral("%1  %2  %3  %4  %5  %6  %7\n")
                   .arg(rtt, 6)
                   .arg(cell(r.open, 14))
                   .arg(cell(r.firstScreen, 20))
                   .arg(cell(r.allRows, 16))
                   .arg(cell(r.play, 18))
                   .arg(cell(r.counter, 21))
                   .arg(cell(r.f2, 16));
    }
    out << "goals: first screen within 500 ms at 20 ms and 1500 ms at 100 ms; a play within 1 round trip + the movie\n";
    return 0;
}
