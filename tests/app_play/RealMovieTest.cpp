#include "AppTestMain.h"
#include "CatalogueFixture.h"
#include "FileBytes.h"
#include "FlashPlayer.h"
#include "MainWindowTestBase.h"
#include "PlayAreaCapture.h"
#include "Unit_Main.h"

#include <QLabel>
#include <QTabWidget>
#include <QtTest>

using namespace CatalogueFixture;

namespace {

QString fixture(const QString &name)
{
    return QStringLiteral(REAL_SWF_DIR "/") + name;
}

// Where Ruffle shows a stage of this size in an area of that size: scaled to
// fit, centred, bars at the sides or above and below.
QRect shownStage(QSize stage, QSize area)
{
    const QSize fitted = stage.scaled(area, Qt::KeepAspectRatio);
    return QRect(QPoint((area.width() - fitted.width()) / 2, (area.height() - fitted.height()) / 2), fitted);
}

// Share of pixels whose colour is not within tolerance of any colour the
// expected picture has within radius pixels of the same place.
double outsideNeighbourhood(const QImage &actual, const QImage &expected, int radius, int tolerance)
{
    const QImage a = actual.convertToFormat(QImage::Format_RGB32);
    const QImage e = expected.convertToFormat(QImage::Format_RGB32);
    qint64 off = 0;
    for (int y = 0; y < e.height(); ++y) {
        for (int x = 0; x < e.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
            for (int yy = std::max(0, y - radius); yy <= std::min(e.height() - 1, y + radius); ++yy) {
                for (int xx = std::max(0, x - radius); xx <= std::min(e.width() - 1, x + radius); ++xx) {
                    const QRgb q = e.pixel(xx, yy);
                    const int c[3] = {qRed(q), qGreen(q), qBlue(q)};
                    for (int i = 0; i < 3; ++i) {
                        lo[i] = std::min(lo[i], c[i]);
                        hi[i] = std::max(hi[i], c[i]);
                    }
                }
            }
            const int v[3] = {qRed(p), qGreen(p), qBlue(p)};
            bool bad = false;
            for (int i = 0; i < 3; ++i)
                bad |= v[i] < lo[i] - tolerance || v[i] > hi[i] + tolerance;
            off += bad;
        }
    }
    return double(off) / (double(e.width()) * e.height());
}

} // namespace

// Real movies from Ruffle's test suite, played through the play command and
// compared with the pictures Flash Player drew.
class RealMovieTest : public MainWindowTestBase
{
    Q_OBJECT

private slots:
    void init() { freshPlace(); }
    void cleanup() { FlashPlayer::setRenderer(FlashPlayer::Renderer::WebGL); }

    // Ruffle draws the vectors at the play area's scale, while the expected
    // picture was drawn at the stage's size and is resampled here: edges and
    // one-pixel lines land up to a pixel apart, and gradients and blends round
    // differently. So a pixel passes when its colour is within 16 per channel
    // of a colour the expected picture has within one pixel of it, and at most
    // 1% of the pixels may fail. With WebGL the four movies stay below 0.5%;
    // the canvas renderer leaves Stage3D blank (29%), draws the glow (11%) and
    // the high-quality gradients (26%) wrong.
    void rendersAsFlashDid_data()
    {
        QTest::addColumn<QString>("movie");
        // Played at once, the player is made for the movie; played once the
        // program has had its moment, the movie goes into the player built ahead.
        QTest::addColumn<bool>("builtAhead");
        for (const bool ahead : {false, true}) {
            const char *when = ahead ? ", player built ahead" : "";
            QTest::addRow("Stage3D triangle%s", when) << "avm2_stage3d_triangle" << ahead;
            QTest::addRow("glow filter%s", when) << "filters_glow" << ahead;
            QTest::addRow("gradients%s", when) << "simple_shapes_gradients_gradients" << ahead;
            QTest::addRow("gradients at high quality%s", when) << "gradient_issue_9892" << ahead;
        }
    }
    void rendersAsFlashDid()
    {
        QFETCH(QString, movie);
        QFETCH(bool, builtAhead);
        const QByteArray swf = readAll(fixture(movie + ".swf"));
        const QImage expected(fixture(movie + ".expected.png"));
        QVERIFY(!swf.isEmpty() && !expected.isNull());
        create(appPath("Real.GAME"), {{1, movie.toUtf8(), 0, {}, swf}});
        auto form = showMain();
        QVERIFY(form);
        select(*form, "Real");
        if (builtAhead)
            QTRY_VERIFY_WITH_TIMEOUT(FlashPlayer::isPrepared(), 30000);
        form->G_TDblClick();
        QVERIFY(form->FlashPlayer);
        QTRY_VERIFY_WITH_TIMEOUT(form->FlashPlayer->isMovieLoaded(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(form->FlashPlayer->isFrameShown(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!form->FlashPlayer->rendererName().isEmpty(), 30000);
        QVERIFY2(form->FlashPlayer->rendererName().contains(QLatin1String("webgl")),
                 qPrintable(form->FlashPlayer->rendererName()));

        double outside = 1;
        QImage actual, wanted;
        // The movie needs a few frames to reach the expected picture.
        (void)QTest::qWaitFor([&] {
            const QImage shot = PlayAreaCapture::capture(form->Panel_PlayCenter);
            const QRect stage = shownStage(expected.size(), shot.size());
            actual = shot.copy(stage);
            wanted = expected.scaled(stage.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            outside = outsideNeighbourhood(actual, wanted, 1, 16);
            return outside <= 0.01;
        }, 30000);
        QVERIFY2(outside <= 0.01, qPrintable(QStringLiteral("%1% of the pixels differ").arg(outside * 100)));

        if (movie == QLatin1String("avm2_stage3d_triangle")) {
            // The triangle fills the top left quarter of the stage; on a
            // failed Stage3D that part shows nothing but the background.
            const QRect quarter(0, 0, actual.width() / 4, actual.height() / 4);
            const QColor mean = actual.copy(quarter).scaled(1, 1, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).pixelColor(0, 0);
            const QColor want = wanted.copy(quarter).scaled(1, 1, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).pixelColor(0, 0);
            QVERIFY2(std::abs(mean.red() - want.red()) < 16 && std::abs(mean.green() - want.green()) < 16
                         && std::abs(mean.blue() - want.blue()) < 16,
                     qPrintable(mean.name() + QStringLiteral(" instead of ") + want.name()));
        }
    }

    // A forced canvas renderer is what Ruffle uses, and it cannot draw Stage3D.
    void canvasCanBeForced()
    {
        FlashPlayer::setRenderer(FlashPlayer::Renderer::Canvas);
        create(appPath("Real.GAME"), {{1, "triangle", 0, {}, readAll(fixture("avm2_stage3d_triangle.swf"))}});
        auto form = showMain();
        QVERIFY(form);
        select(*form, "Real");
        form->G_TDblClick();
        QVERIFY(form->FlashPlayer);
        QTRY_COMPARE_WITH_TIMEOUT(form->FlashPlayer->rendererName(), QStringLiteral("canvas"), 30000);
    }
};

JUMBLETOP_APP_TEST_MAIN(RealMovieTest)
#include "RealMovieTest.moc"
