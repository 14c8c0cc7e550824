// Large catalogues side by side in one run: 5,000, 20,000 and 100,000 games
// (smaller movies for the larger ones, so that each file stays near 1 GB).
//
//   jumbletop-bench-scale [DIR]    DIR keeps the catalogues between runs
//                                  (default /tmp/jumbletop-scale); needs a display.
//
// Each measurement runs in a child process of its own, so that its memory is
// its own. Printed for each catalogue:
//   - open: ClientDataSet::Open on an attached file, against a bare scan of the
//     same columns through the same raw fetch path (rawScan: what the open has
//     to do at the least) of the same warm file; the two alternate, A B A B,
//     and each figure is the median of 3;
//   - memory: resident size of the program with the card view before and after
//     the open, and the size of the names themselves;
//   - first screen: from the end of the open until every card in view shows its
//     picture; one that does not come within 30 s is printed as a failure;
//   - scroll: the whole grid, a screenful per frame, top to bottom; the largest
//     gap between two frames on the UI thread, and memory against the cache bound;
//   - the view's figures twice: with the cards measured as the card view does
//     ("now"), and with every name laid out as text ("before").
// Then adding a 200 MB game on the add job's thread, into catalogues of both page
// sizes, against writing the same bytes to a plain file and its own fsync
// (the disk's other dirty data flushed before, median of 5), with the largest
// UI-thread stall meanwhile.
#include "AddGamesJob.h"
#include "CatalogueFile.h"
#include "ClientDataSet.h"
#include "GameCardModel.h"
#include "JpegCodec.h"
#include "ProcessMemory.h"
#include "RawScan.h"
#include "ScaleCatalogue.h"
#include "SqlConnection.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QProcess>
#include <QScrollBar>
#include <QSqlQuery>
#include <QStyledItemDelegate>
#include <QTimer>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

const QString kUser = QStringLiteral("SYSDBA");
const QString kPassword = QStringLiteral("quartzite");

void openConnection(SqlConnection &connection, const QString &path)
{
    connection.setParam(QStringLiteral("Database"), path);
    connection.setParam(QStringLiteral("User_Name"), kUser);
    connection.setParam(QStringLiteral("Password"), kPassword);
    connection.Open();
}

// Child: open time against the bare scan, alternating.
int timeOpen(const QString &path)
{
    int counter = 0;
    QList<double> bare, open;
    for (int run = 0; run < 3; ++run) {
        {
            SqlConnection connection(QStringLiteral("bare-%1").arg(++counter));
            openConnection(connection, path);
            QElapsedTimer timer;
            timer.start();
            const qint64 sum = rawScan(connection);
            bare << (sum > 0 ? timer.nsecsElapsed() / 1e6 : -1.0);
        }
        {
            SqlConnection connection(QStringLiteral("open-%1").arg(++counter));
            openConnection(connection, path);
            ClientDataSet rows(connection);
            QElapsedTimer timer;
            timer.start();
            rows.Open();
            open << timer.nsecsElapsed() / 1e6;
        }
    }
    std::sort(bare.begin(), bare.end());
    std::sort(open.begin(), open.end());
    std::printf("%.1f %.1f\n", open.at(1), bare.at(1));
    return 0;
}

// The cards as they were measured before: every name laid out as text each
// time the view lays the cards out.
class LayoutEveryName final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        m_cards.paint(painter, option, index);
    }
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const qsizetype lines =
            GameCardDelegate::nameLines(index.data().toString(), option.font, GameCardDelegate::nameWidth()).size();
        return {GameCardModel::kCardWidth,
                int(lines) * option.fontMetrics.lineSpacing() + 4 + GameCardModel::kPictureSize.height() + 3};
    }

private:
    GameCardDelegate m_cards;
};

bool lastCardShown(QListView &view)
{
    const int count = view.model()->rowCount();
    return count == 0 || view.visualRect(view.model()->index(count - 1, 0)).intersects(view.viewport()->rect());
}

bool screenReady(QListView &view, GameCardModel &cards)
{
    const QRect area = view.viewport()->rect();
    for (int y = 5; y < area.height(); y += 60) {
        for (int x = 5; x < area.width(); x += 60) {
            const QModelIndex i = view.indexAt(QPoint(x, y));
            if (i.isValid() && !cards.pictureReady(i.row()))
                return false;
        }
    }
    return true;
}

// Child: memory, first screen, scrolling, with the card view's delegate or
// with every name laid out.
int viewOnce(const QString &path, bool layoutEveryName)
{
    GameCardView view;
    view.resize(1000, 700);
    SqlConnection connection(QStringLiteral("view"));
    ClientDataSet rows(connection);
    GameCardModel cards(rows);
    view.setModel(&cards);
    if (layoutEveryName)
        view.setItemDelegate(new LayoutEveryName(&view));
    else
        view.setItemDelegate(new GameCardDelegate(&view));
    view.show();
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
    const qint64 emptyKb = statusKb("VmRSS");

    openConnection(connection, path);
    rows.Open();
    QElapsedTimer sinceOpen;
    sinceOpen.start();
    qint64 nameBytes = 0;
    for (int r = 0; r < rows.RecordCount(); ++r)
        nameBytes += rows.nameAt(r).size() * 2 + 24;
    view.setCurrentIndex(cards.index(0));
    QApplication::processEvents();
    const qint64 afterOpenKb = statusKb("VmRSS");
    bool firstScreenShown = true;
    while (!screenReady(view, cards)) {
        if (sinceOpen.elapsed() > 30000) {
            firstScreenShown = false;
            break;
        }
        view.viewport()->repaint();
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // A first screen that never came is no figure.
    const double firstScreenMs = firstScreenShown ? sinceOpen.nsecsElapsed() / 1e6 : -1;

    // Scroll the whole grid, one screenful per frame, as fast as frames come.
    QScrollBar *bar = view.verticalScrollBar();
    QElapsedTimer frame;
    frame.start();
    qint64 worstGapNs = 0, peakKb = 0;
    int frames = 0;
    QTimer tick;
    tick.setInterval(16);
    QEventLoop loop;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        worstGapNs = std::max(worstGapNs, frame.nsecsElapsed());
        frame.restart();
        ++frames;
        if (bar->value() >= bar->maximum() && lastCardShown(view)) {
            loop.quit();
            return;
        }
        bar->setValue(bar->value() + view.viewport()->height());
        view.viewport()->repaint();
        if (frames % 64 == 0)
            peakKb = std::max(peakKb, statusKb("VmRSS"));
    });
    // The gap is from the start of one frame to the start of the next: the
    // frame's own work and whatever else held the UI thread (pictures
    // arriving), never less than the 16 ms the timer waits.
    frame.restart();
    tick.start();
    QElapsedTimer scroll;
    scroll.start();
    loop.exec();
    const double scrollS = scroll.elapsed() / 1000.0;
    peakKb = std::max(peakKb, statusKb("VmRSS"));
    std::printf("%lld %lld %lld %.1f %.1f %d %.1f %lld %lld %d\n", static_cast<long long>(emptyKb),
                static_cast<long long>(afterOpenKb), static_cast<long long>(nameBytes), firstScreenMs,
                worstGapNs / 1e6, frames, scrollS, static_cast<long long>(peakKb),
                static_cast<long long>(cards.cachedBytes()), cards.cacheLimitMB());
    rows.Close();
    return 0;
}

double plainWriteMs(const QString &path, qint64 megabytes)
{
    QByteArray chunk(1 << 20, 'p');
    // Whatever else is waiting to go to the disk (the movie just written, for
    // one) goes first, so that the fsync below waits for this file alone.
    ::sync();
    QElapsedTimer timer;
    timer.start();
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (qint64 i = 0; i < megabytes; ++i) {
        if (::write(fd, chunk.constData(), size_t(chunk.size())) != chunk.size())
            return -1;
    }
    ::fsync(fd);
    ::close(fd);
    const double ms = timer.nsecsElapsed() / 1e6;
    QFile::remove(path);
    return ms;
}

// Child: a 200 MB game added on the job's thread while a window runs frames.
int addOnce(const QString &catalogue, const QString &movie)
{
    GameCardView view;
    view.resize(1000, 700);
    view.show();
    QApplication::processEvents();
    AddGamesJob job(catalogue, kUser, kPassword, {{movie, QStringLiteral("big.swf")}}, {});
    QElapsedTimer frame, total;
    qint64 worstNs = 0;
    QTimer tick;
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        worstNs = std::max(worstNs, frame.nsecsElapsed());
        frame.restart();
        view.viewport()->repaint();
    });
    QEventLoop loop;
    QObject::connect(&job, &AddGamesJob::finished, &loop, &QEventLoop::quit);
    total.start();
    frame.start();
    tick.start();
    job.start();
    loop.exec();
    const double ms = total.nsecsElapsed() / 1e6;
    if (job.addedCount() != 1) {
        std::fprintf(stderr, "add failed: %s\n", qPrintable(job.results().value(0).error));
        return 1;
    }
    std::printf("%.1f %.1f\n", ms, worstNs / 1e6);
    return 0;
}

void printViewRow(int games, const char *layout, const QString &path, const QList<QByteArray> &open,
                  const QList<QByteArray> &view)
{
    const double openMs = open.at(0).toDouble(), bareMs = open.at(1).toDouble();
    const double emptyMb = view.at(0).toDouble() / 1024, afterMb = view.at(1).toDouble() / 1024;
    const double namesMb = view.at(2).toDouble() / 1048576.0;
    const double firstScreenMs = view.at(3).toDouble();
    const QByteArray firstScreen = firstScreenMs < 0 ? QByteArray("FAILED (>30 s)")
                                                     : QByteArray::number(firstScreenMs, 'f', 1);
    std::printf("%6d  %-6s  %8.0f  %7.1f  %12.1f  %9.2f  %8.1f  %13.1f  %8.1f  %20.1f  %15s  %18.1f  %6s  %8s  "
                "%11.1f  %6.1f / %d\n",
                games, layout, QFileInfo(path).size() / 1048576.0, openMs, bareMs, openMs / bareMs, emptyMb, afterMb,
                namesMb, afterMb - emptyMb - namesMb, firstScreen.constData(), view.at(4).toDouble(),
                view.at(5).constData(), view.at(6).constData(), view.at(7).toDouble() / 1024,
                view.at(8).toDouble() / 1048576.0, view.at(9).toInt());
    std::fflush(stdout);
}

QList<QByteArray> child(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QCoreApplication::applicationFilePath(), arguments);
    process.waitForFinished(-1);
    return process.readAllStandardOutput().trimmed().split(' ');
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args.at(1) == QLatin1String("--open"))
        return timeOpen(args.at(2));
    if (args.size() == 4 && args.at(1) == QLatin1String("--view"))
        return viewOnce(args.at(2), args.at(3) == QLatin1String("before"));
    if (args.size() == 4 && args.at(1) == QLatin1String("--add"))
        return addOnce(args.at(2), args.at(3));

    const QString dir = args.size() > 1 ? args.at(1) : QStringLiteral("/tmp/jumbletop-scale");
    QDir().mkpath(dir);
    const QString thumbPath = dir + QStringLiteral("/thumb.jpg");
    std::string thumbnail;
    {
        // DIR/thumb.jpg when there is one; otherwise a busy 200 x 150 picture
        // of about the size of a real thumbnail.
        QFile thumb(thumbPath);
        QByteArray bytes;
        if (thumb.open(QIODevice::ReadOnly)) {
            bytes = thumb.readAll();
        } else {
            QImage picture(200, 150, QImage::Format_RGB32);
            for (int y = 0; y < picture.height(); ++y) {
                for (int x = 0; x < picture.width(); ++x)
                    picture.setPixel(x, y, qRgb((x * 7 + y * 3) % 256, (x * y) % 256, ((x ^ y) * 5) % 256));
            }
            bytes = JpegCodec::encode(picture, JpegCodec::ThumbnailQuality).bytes;
        }
        thumbnail.assign(bytes.constData(), size_t(bytes.size()));
    }

    std::printf("games   cards   file MB  open ms  bare scan ms  open/bare  empty MB  after open MB  names MB  "
                "above empty-names MB  first screen ms  largest frame gap ms (16 ms frames)  frames  scroll s  peak RSS MB  "
                "cache MB / bound\n");
    const QList<QPair<int, int>> sizes{{5000, 200 * 1024}, {20000, 40 * 1024}, {100000, 2 * 1024}};
    for (const auto &[games, movieBytes] : sizes) {
        const QString path = dir + QStringLiteral("/scale-%1.GAME").arg(games);
        if (!QFile::exists(path))
            ScaleCatalogue::build(path.toStdString(), games, thumbnail, size_t(movieBytes));
        const QList<QByteArray> open = child({QStringLiteral("--open"), path});
        // The cards as they are measured now, and as they were before, side by side.
        for (const char *layout : {"before", "now"}) {
            const QList<QByteArray> view = child({QStringLiteral("--view"), path, QLatin1String(layout)});
            if (open.size() != 2 || view.size() != 10) {
                std::printf("%d: a measurement failed\n", games);
                continue;
            }
            printViewRow(games, layout, path, open, view);
        }
    }

    // Adding a 200 MB game.
    const qint64 mb = 200;
    const QString movie = dir + QStringLiteral("/big-200.swf");
    {
        QFile file(movie);
        file.open(QIODevice::WriteOnly);
        QByteArray chunk(1 << 20, Qt::Uninitialized);
        for (qint64 i = 0; i < mb; ++i) {
            for (int j = 0; j < chunk.size(); ++j)
                chunk[j] = char((quint32(i * chunk.size() + j) * 2654435761u) >> 13);
            if (i == 0)
                chunk.replace(0, 3, "FWS");
            file.write(chunk);
        }
    }
    QList<double> plainRuns;
    for (int run = 0; run < 5; ++run)
        plainRuns << plainWriteMs(dir + QStringLiteral("/plain.bin"), mb);
    std::sort(plainRuns.begin(), plainRuns.end());
    const double plain = plainRuns.at(2);
    std::printf("\nadd a 200 MB game (forced writes on, one transaction, 64 KB segments, on the job's thread)\n"
                "page size  add ms  plain write+fsync ms (median of 5)  add/plain  largest UI frame gap ms (10 ms frames)\n");
    for (const int pageSize : {8192, 16384}) {
        const QString catalogue = dir + QStringLiteral("/add-%1.GAME").arg(pageSize);
        QFile::remove(catalogue);
        ScaleCatalogue::build(catalogue.toStdString(), 3, thumbnail, 1024, pageSize);
        ::sync(); // as for the plain write: the add's own writes only
        const QList<QByteArray> add = child({QStringLiteral("--add"), catalogue, movie});
        if (add.size() != 2) {
            std::printf("%9d  add failed\n", pageSize);
            continue;
        }
        std::printf("%9d  %6.0f  %20.0f  %9.1f  %17.1f\n", pageSize, add.at(0).toDouble(), plain,
                    add.at(0).toDouble() / plain, add.at(1).toDouble());
        std::fflush(stdout);
        QFile::remove(catalogue);
    }
    QFile::remove(movie);
    return 0;
}
