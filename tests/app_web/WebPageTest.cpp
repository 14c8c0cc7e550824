/*
 * Tests the main window's web page tab against a small HTTP server on loopback, with a request
 * interceptor that keeps the web view away from every other host. LoopbackServer answers each
 * request with a page titled after its path, or with a picture, a sound or a held-back download,
 * and records the paths it served. OfflineSites sends requests for the maker's host to that server
 * and blocks the rest, recording each one. WebPageTest builds the form, installs the interceptor
 * on the view's profile, and reads the shown document back through scripts, so checks go by title
 * and text. init creates the server before the interceptor, which keeps a reference to it, and
 * cleanup destroys them in the reverse order.
 */
#include "AppTestMain.h"
#include "DescriptionPage.h"
#include "FileBytes.h"
#include "MainWindowTestBase.h"
#include "ScriptedDialogs.h"
#include "Unit_Main.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QImage>
#include <QPushButton>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <QtTest>

namespace {

// A document carried in its own address, which a page may ask a new window for.
const char kDataPage[] = "data:text/html,<title>From a data address</title>carried";

// A small web server on loopback. Every page is titled after the path it was
// asked for, so a test can tell from the shown document which address loaded.
class LoopbackServer final : public QObject
{
public:
    // serve appends here once a request's header is complete, in arrival order, so a test can
    // compare with an exact list; favicon requests return before the append.
    QStringList paths; // every request but the browser's favicon look-ups

    // "/download" offers this file; the first half goes at once, the rest
    // when the test has released it.
    QByteArray offered = QByteArray(64 * 1024, 'g');
    // Sends each parked socket the second half and closes it; with m_released set, any later
    // /download request gets the whole file at once instead of being parked.
    void releaseDownload()
    {
        m_released = true;
        // std::as_const keeps the loop from detaching the list while iterating it.
        for (QTcpSocket *socket : std::as_const(m_held)) {
            socket->write(offered.mid(offered.size() / 2));
            socket->disconnectFromHost();
        }
        // Emptied so a second release writes nothing twice.
        m_held.clear();
    }

    // Listens on a port the system chooses; url reads that port back, so it only makes sense after
    // start returned true.
    bool start() { return m_server.listen(QHostAddress::LocalHost); }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    // The page and the tests share this, so a test compares document.title with it, e.g. "Page
    // /links".
    static QString titleFor(const QString &path) { return QStringLiteral("Page ") + path; }

    LoopbackServer()
    {
        // Drains every pending connection. Each socket deletes itself on disconnect, and readyRead
        // may come several times before the header is whole, which serve accumulates.
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            }
        });
    }

private:
    // Collects bytes per socket until the blank line that ends the header, then takes the second
    // word of the request line as the path; request bodies are never read.
    void serve(QTcpSocket *socket)
    {
        QByteArray &request = m_pending[socket];
        request += socket->readAll();
        // Incomplete header: nothing is sent, and the next readyRead adds to the same buffer.
        if (!request.contains("\r\n\r\n"))
            return;
        // "GET /links HTTP/1.1" splits into three words; value(1) is "/links", and an empty second
        // word falls back to "/".
        const QList<QByteArray> requestLine = request.left(request.indexOf("\r\n")).split(' ');
        // Dropped once the header is complete, before any reply goes out.
        m_pending.remove(socket);
        const QString path = requestLine.value(1).isEmpty() ? QStringLiteral("/")
                                                             : QString::fromLatin1(requestLine.value(1));
        // Answered with 404 and not recorded, so paths holds only what the page or the test asked
        // for.
        if (path == QLatin1String("/favicon.ico")) {
            reply(socket, "404 Not Found", "text/plain", "no icon");
            return;
        }
        paths << path;
        // startsWith, so "/download?again" and "/download?nowhere" take the same route as
        // "/download".
        if (path.startsWith(QLatin1String("/download"))) {
            // Content-Length announces all 65536 bytes while only 32768 go now, so the browser
            // sees the download still in progress until release.
            socket->write("HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n"
                          "Content-Disposition: attachment; filename=\"game.swf\"\r\nContent-Length: "
                          + QByteArray::number(offered.size()) + "\r\nConnection: close\r\n\r\n");
            socket->write(offered.left(offered.size() / 2));
            if (m_released) {
                socket->write(offered.mid(offered.size() / 2));
                socket->disconnectFromHost();
            } else {
                // Kept open and unfinished; releaseDownload completes it.
                m_held << socket;
            }
            return;
        }
        // Any other path, known or not, gets an HTML page titled after it, so any address a test
        // types loads a page.
        if (path == QLatin1String("/pic.png"))
            reply(socket, "200 OK", "image/png", picture());
        else if (path == QLatin1String("/sound.wav"))
            reply(socket, "200 OK", "audio/wav", silence());
        else
            reply(socket, "200 OK", "text/html", page(path));
    }

    // /links holds a target link and a window.open button for a web address, and the same pair for
    // a data: address; /media holds a picture and a looping, autoplaying sound from this same
    // server.
    static QByteArray page(const QString &path)
    {
        QString body;
        if (path == QLatin1String("/links"))
            body = QStringLiteral("<a id=blank target=_blank href=\"/opened\">new window</a> "
                                  "<button id=open onclick=\"window.open('/scripted')\">open</button> "
                                  "<a id=blankdata target=_blank href=\"%1\">data window</a> "
                                  "<button id=opendata onclick=\"window.open('%1')\">open data</button>")
                       .arg(QString::fromLatin1(kDataPage));
        if (path == QLatin1String("/media"))
            body = QStringLiteral("<img id=pic src=\"/pic.png\">"
                                  "<audio id=snd src=\"/sound.wav\" autoplay loop></audio>");
        // Escaped so a path with "&" or "<" still reads back through document.title as
        // titleFor(path).
        return QStringLiteral("<html><head><title>%1</title></head><body>%2</body></html>")
            .arg(titleFor(path).toHtmlEscaped(), body)
            .toUtf8();
    }

    // A 2 by 2 PNG; the media test expects naturalWidth 2 once it is decoded.
    static QByteArray picture()
    {
        QImage image(2, 2, QImage::Format_RGB32);
        image.fill(Qt::red);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

    // Two seconds of 8 kHz, 8-bit mono silence as a WAV file.
    static QByteArray silence()
    {
        // 16000 one-byte samples at 8000 per second make the two seconds.
        const quint32 samples = 16000;
        QByteArray wav;
        QDataStream out(&wav, QIODevice::WriteOnly);
        // WAV header fields are little-endian.
        out.setByteOrder(QDataStream::LittleEndian);
        out.writeRawData("RIFF", 4);
        // The RIFF size counts what follows it: "WAVE" (4), the fmt chunk (24) and the data chunk
        // header (8) make 36, so 36 + 16000 = 16036.
        out << quint32(36 + samples);
        out.writeRawData("WAVEfmt ", 8);
        // fmt chunk: size 16, format 1 (PCM), 1 channel, 8000 samples per second, 8000 bytes per
        // second, block alignment 1, 8 bits per sample.
        out << quint32(16) << quint16(1) << quint16(1) << quint32(8000) << quint32(8000)
            << quint16(1) << quint16(8);
        out.writeRawData("data", 4);
        out << samples;
        // Unsigned 8-bit PCM is centred on 0x80, so every sample is silence.
        wav += QByteArray(samples, char(0x80));
        return wav;
    }

    // A complete HTTP/1.0 response with its length, then the close; disconnectFromHost lets
    // pending writes go out before closing.
    static void reply(QTcpSocket *socket, const char *status, const char *type, const QByteArray &body)
    {
        socket->write(QByteArray("HTTP/1.0 ") + status + "\r\nContent-Type: " + type
                      + "\r\nContent-Length: " + QByteArray::number(body.size())
                      + "\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    // Partial request bytes per socket until the header ends.
    QHash<QTcpSocket *, QByteArray> m_pending;
    // Download sockets that got only the first half.
    QList<QTcpSocket *> m_held;
    bool m_released = false;
};

// Keeps the view off the internet: the maker's pages are fetched from the
// loopback server instead (same path), everything else off loopback is blocked.
// Every address the view asked for is recorded as it was asked for.
class OfflineSites final : public QWebEngineUrlRequestInterceptor
{
public:
    // The server must outlive this object; the test builds it after the server and destroys it
    // before.
    explicit OfflineSites(const LoopbackServer &server) : m_server(server) {}
    // Each off-loopback web address, whether redirected or blocked, so a test can show the view
    // never reached outside.
    QList<QUrl> requested;

    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        const QUrl url = info.requestUrl();
        // data: and other non-web schemes pass untouched and unrecorded.
        if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
            return;
        // Loopback requests pass unrecorded here; the server keeps its own record in paths.
        if (url.host() == QLatin1String("127.0.0.1"))
            return;
        requested << url;
        // Only the host is compared, so any path on the maker's host goes to the same path on the
        // loopback server.
        if (url.host() == QUrl(DescriptionPage::homePageUrl()).host())
            info.redirect(QUrl(m_server.url(url.path())));
        else
            info.block(true);
    }

private:
    const LoopbackServer &m_server;
};

} // namespace

// Each test starts from freshPlace with a new server and interceptor; the form is built lazily by
// showMain, or earlier by createMain when a test must hook the view before it shows.
class WebPageTest : public MainWindowTestBase
{
    Q_OBJECT

    std::unique_ptr<LoopbackServer> m_server;
    std::unique_ptr<OfflineSites> m_sites;
    std::unique_ptr<TForm_Main> m_form;

    // The interceptor goes on the view's profile before the window shows, so it is in place before
    // any page can load.
    void createMain()
    {
        // The program directory is passed with a trailing slash, together with the scripted
        // dialogs that answer every box.
        m_form = std::make_unique<TForm_Main>(m_appDir->path() + QLatin1Char('/'), m_dialogs);
        m_form->Web->page()->profile()->setUrlRequestInterceptor(m_sites.get());
    }

    // Builds the form only if createMain has not, then waits for it to be exposed.
    bool showMain()
    {
        if (!m_form)
            createMain();
        m_form->show();
        return QTest::qWaitForWindowExposed(m_form.get());
    }

    // Runs a script in the shown document and waits for its result.
    QVariant evaluate(const QString &script)
    {
        // The answer may come after we stopped waiting for it, even while the
        // page is torn down; it must then land somewhere that still exists.
        struct Answer
        {
            bool done = false;
            QVariant value;
        };
        // Shared and captured by value, so the callback writes into an Answer still alive after a
        // timeout has returned.
        auto answer = std::make_shared<Answer>();
        m_form->Web->page()->runJavaScript(script, [answer](const QVariant &value) {
            answer->value = value;
            answer->done = true;
        });
        // After 10 s "<no answer>" comes back instead; it equals no title or number, so the
        // caller's check fails rather than hangs.
        if (!QTest::qWaitFor([&] { return answer->done; }, 10000))
            return QStringLiteral("<no answer>");
        return answer->value;
    }

    // A positive sign that the page has taken in everything sent to it before
    // (a script's answer comes back after it), and that nothing started
    // loading meanwhile: a load starts within the call that asks for it.
    bool nothingLoadedSince(const QSignalSpy &started)
    {
        // started is the caller's spy on loadStarted, made before the action; evaluate runs the
        // event loop, so a load the action caused would have been emitted by now.
        return evaluate("1").toInt() == 1 && started.isEmpty();
    }

    // An empty string while a document has no body yet, so polling during a load gets text rather
    // than an error.
    QString documentText() { return evaluate("document.body ? document.body.innerText : ''").toString(); }
    QString documentTitle() { return evaluate("document.title").toString(); }

    bool waitForDescriptionPage()
    {
        // Polls the shown text for up to 30 s, since the description page loads on a timer after
        // the window shows.
        return QTest::qWaitFor([&] { return documentText().contains("Jumbletop 1.01"); }, 30000);
    }

    // List items only, not the edit text, so a typed address shows in currentText but never here.
    QStringList navigateEntries() const
    {
        QStringList out;
        for (int i = 0; i < m_form->Combo_Navigate->count(); ++i)
            out << m_form->Combo_Navigate->itemText(i);
        return out;
    }

    static QStringList presetEntries()
    {
        // The list the form starts with; comparing with it shows that submitting never adds an
        // entry.
        return {DescriptionPage::homePageUrl(), DescriptionPage::helpPageUrl()};
    }

    void typeAddress(const QString &address)
    {
        // Cleared first so the typed keys replace the old text rather than extend it.
        m_form->Combo_Navigate->clearEditText();
        QTest::keyClicks(m_form->Combo_Navigate, address);
    }

    // "Go" clicks the button, "Enter" presses Return, any other value presses keypad Enter; these
    // match the rows of addSubmitRows.
    void submit(const QString &how)
    {
        if (how == QLatin1String("Go"))
            QTest::mouseClick(m_form->Button_Go, Qt::LeftButton);
        else if (how == QLatin1String("Enter"))
            QTest::keyClick(m_form->Combo_Navigate, Qt::Key_Return);
        else
            QTest::keyClick(m_form->Combo_Navigate, Qt::Key_Enter, Qt::KeypadModifier);
    }

    // The help page comes from inside the program: shown in the tab, with what
    // a person needs, and the maker's host (not on the network) never asked.
    bool showsTheShippedHelpPage()
    {
        // On timeout the shown title and address are logged to explain the failure.
        if (!QTest::qWaitFor([&] { return documentTitle() == QLatin1String("Jumbletop help"); }, 30000)) {
            qWarning() << "shown instead:" << documentTitle() << m_form->Web->url();
            return false;
        }
        const QString text = documentText();
        // Every phrase must be in the page's text; the first one missing is logged.
        for (const char *part : {"Select a game", "Play the game", "Web page", "F2", "F11", "F12", "Alt",
                                 "F5", "Ctrl", "~/.local/share/jumbletop", "Add a flash game",
                                 "jumbletop-catalog convert OLD.GAME", "jumbletop-catalog link"}) {
            if (!text.contains(QLatin1String(part))) {
                qWarning() << "the help page does not say" << part;
                return false;
            }
        }
        // The view's address must also be the shipped one, neither the interceptor nor the server
        // may have seen a request, and the list must be unchanged.
        return m_form->Web->url() == QUrl(DescriptionPage::shippedHelpUrl()) && m_sites->requested.isEmpty()
            && m_server->paths.isEmpty() && navigateEntries() == presetEntries();
    }

    // Rows for the tests run once per way of submitting.
    void addSubmitRows()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Go button") << "Go";
        QTest::newRow("Return key") << "Enter";
        QTest::newRow("keypad Enter") << "Keypad";
    }

private slots:
    // The server must be listening before the interceptor is built around it.
    void init()
    {
        freshPlace();
        m_server = std::make_unique<LoopbackServer>();
        QVERIFY(m_server->start());
        m_sites = std::make_unique<OfflineSites>(*m_server);
    }

    // The interceptor is taken off the profile first; then form, interceptor and server go in that
    // order, each after what refers to it.
    void cleanup()
    {
        if (m_form)
            m_form->Web->page()->profile()->setUrlRequestInterceptor(nullptr);
        m_form.reset();
        m_sites.reset();
        m_server.reset();
    }

    // The form is built first so the loadStarted hook exists before show, and the clock starts
    // just before show; the first load must come no sooner than 900 ms after.
    void showsTheDescriptionPageAboutASecondAfterStart()
    {
        createMain();
        QElapsedTimer sinceShown;
        qint64 firstLoadAfter = -1;
        connect(m_form->Web, &QWebEngineView::loadStarted, this, [&] {
            if (firstLoadAfter < 0)
                firstLoadAfter = sinceShown.elapsed();
        });
        sinceShown.start();
        QVERIFY(showMain());

        // The web page tab, index 2, is current from the start.
        QCOMPARE(m_form->PageControl->currentIndex(), 2);
        QCOMPARE(navigateEntries(), presetEntries());
        QCOMPARE(m_form->Combo_Navigate->currentText(), DescriptionPage::homePageUrl());
        // Still pending right after show; once the page is shown it must have stopped.
        QVERIFY(m_form->Timer_Web->isActive());

        QVERIFY(waitForDescriptionPage());
        QVERIFY2(firstLoadAfter >= 900, qPrintable(QString::number(firstLoadAfter)));
        const QString text = documentText();
        for (const char *part : {"Description", "Please do not abuse", "To get help click here", "Autor"})
            QVERIFY2(text.contains(part), part);
        QVERIFY(!m_form->Timer_Web->isActive());
        // Shown from the program itself: the maker's site was never asked for.
        QVERIFY(m_sites->requested.isEmpty());
        // The description page comes from the program, so the server saw nothing either.
        QVERIFY(m_server->paths.isEmpty());
        QCOMPARE(m_form->Combo_Navigate->currentText(), DescriptionPage::homePageUrl());

        // The timer fired once: a page loaded afterwards is not replaced.
        typeAddress(m_server->url("/later"));
        submit("Go");
        QTRY_COMPARE_WITH_TIMEOUT(documentTitle(), LoopbackServer::titleFor("/later"), 30000);
        // Made only after the typed page shows, so it catches any later load, such as a timer
        // replacing the page.
        QSignalSpy started(m_form->Web, &QWebEngineView::loadStarted);
        QVERIFY(!m_form->Timer_Web->isActive()); // nothing left to replace it
        QVERIFY(nothingLoadedSince(started));
        QCOMPARE(documentTitle(), LoopbackServer::titleFor("/later"));
        QVERIFY(m_dialogs.shown.isEmpty());
    }

    void loadsTheTypedAddressWithoutAddingItToTheList_data() { addSubmitRows(); }
    void loadsTheTypedAddressWithoutAddingItToTheList()
    {
        QFETCH(QString, how);
        QVERIFY(showMain());
        QVERIFY(waitForDescriptionPage());

        // The row's name goes into the query, e.g. "/typed?by=Enter", so each row asks for a
        // distinct address.
        const QString address = m_server->url("/typed?by=" + how);
        typeAddress(address);
        submit(how);
        QTRY_COMPARE_WITH_TIMEOUT(documentTitle(), LoopbackServer::titleFor("/typed?by=" + how), 30000);
        // Loaded once, and only when asked: no key before Enter started a load.
        QCOMPARE(m_server->paths, QStringList{"/typed?by=" + how});
        QCOMPARE(m_form->Combo_Navigate->currentText(), address);
        QCOMPARE(navigateEntries(), presetEntries());

        // A second address replaces the first in the box, and still only in the box.
        const QString next = m_server->url("/next");
        typeAddress(next);
        submit(how);
        QTRY_COMPARE_WITH_TIMEOUT(documentTitle(), LoopbackServer::titleFor("/next"), 30000);
        QCOMPARE(m_form->Combo_Navigate->currentText(), next);
        QCOMPARE(navigateEntries(), presetEntries());
        QVERIFY(m_dialogs.shown.isEmpty());
    }

    // Backspace turns ".../abc" into ".../ab" and Home only moves the cursor; neither may start a
    // load.
    void otherKeysOnlyEditTheAddress()
    {
        QVERIFY(showMain());
        QVERIFY(waitForDescriptionPage());
        QSignalSpy started(m_form->Web, &QWebEngineView::loadStarted);
        typeAddress(m_server->url("/abc"));
        QTest::keyClick(m_form->Combo_Navigate, Qt::Key_Backspace);
        QTest::keyClick(m_form->Combo_Navigate, Qt::Key_Home);
        QCOMPARE(m_form->Combo_Navigate->currentText(), m_server->url("/ab"));
        QVERIFY(nothingLoadedSince(started));
        QVERIFY(m_server->paths.isEmpty());
        QVERIFY(documentText().contains("Jumbletop 1.01"));
    }

    void helpPageSwitchesToTheWebPageAndSetsTheAddress()
    {
        QVERIFY(showMain());
        QVERIFY(waitForDescriptionPage());
        // From another tab and with stale text, so the Help menu must both switch the tab and
        // replace the text.
        m_form->PageControl->setCurrentIndex(0);
        m_form->Combo_Navigate->setEditText("something typed earlier");

        m_form->Menu_Help->trigger();
        QCOMPARE(m_form->PageControl->currentIndex(), 2);
        QCOMPARE(m_form->Combo_Navigate->currentText(), DescriptionPage::helpPageUrl());
        QCOMPARE(navigateEntries(), presetEntries());
        QVERIFY(showsTheShippedHelpPage());
        QVERIFY(m_dialogs.shown.isEmpty());
    }

    // The help page's entry of the address list, chosen or typed, and loaded as any address is.
    void helpAddressInTheBoxShowsTheShippedPage_data() { addSubmitRows(); }
    void helpAddressInTheBoxShowsTheShippedPage()
    {
        QFETCH(QString, how);
        QVERIFY(showMain());
        QVERIFY(waitForDescriptionPage());
        // Index 1 is the help entry, as in presetEntries.
        m_form->Combo_Navigate->setCurrentIndex(1);
        QCOMPARE(m_form->Combo_Navigate->currentText(), DescriptionPage::helpPageUrl());
        submit(how);
        QVERIFY(showsTheShippedHelpPage());
        QCOMPARE(m_form->Combo_Navigate->currentText(), DescriptionPage::helpPageUrl());

        // Any other address still goes where it says.
        typeAddress(m_server->url("/after-help"));
        submit(how);
        QTRY_COMPARE_WITH_TIMEOUT(documentTitle(), LoopbackServer::titleFor("/after-help"), 30000);
    }

    // The link's centre is computed in the page and clicked on the view's focus proxy, so the
    // click goes the way a user's would; following a link leaves the address box as it was.
    void hereLinkLoadsTheHelpPageAndTheBoxKeepsItsText()
    {
        QVERIFY(showMain());
        QVERIFY(waitForDescriptionPage());
        const QVariantList centre =
            evaluate("(function() {"
                     "  for (const a of document.links)"
                     "    if (a.textContent === 'here') {"
                     "      const r = a.getBoundingClientRect();"
                     "      return [r.left + r.width / 2, r.top + r.height / 2];"
                     "    }"
                     "  return [];"
                     "})()")
                .toList();
        QCOMPARE(centre.size(), 2);
        // Rounded, since rectangle coordinates may be fractional.
        const QPoint at(qRound(centre.at(0).toDouble()), qRound(centre.at(1).toDouble()));

        QWidget *surface = m_form->Web->focusProxy();
        QVERIFY(surface);
        QTest::mouseClick(surface, Qt::LeftButton, {}, at);

        QVERIFY(showsTheShippedHelpPage());
        QCOMPARE(m_form->Combo_Navigate->currentText(), DescriptionPage::homePageUrl());
        QCOMPARE(navigateEntries(), presetEntries());
    }

    void emptyAddressIsPassedOn_data() { addSubmitRows(); }
    // Waits only for loadFinished, whatever its result, then checks that nothing left loopback and
    // no box appeared.
    void emptyAddressIsPassedOn()
    {
        QFETCH(QString, how);
        QVERIFY(showMain());
        QVERIFY(waitForDescriptionPage());
        m_form->Combo_Navigate->clearEditText();
        QSignalSpy finished(m_form->Web, &QWebEngineView::loadFinished);
        submit(how);
        // The empty address has been handed to the browser and dealt with.
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 30000);
        QCOMPARE(m_form->Combo_Navigate->currentText(), QString());
        QCOMPARE(navigateEntries(), presetEntries());
        QVERIFY(m_dialogs.shown.isEmpty());
        QVERIFY(m_sites->requested.isEmpty());

        // The tab still works afterwards.
        typeAddress(m_server->url("/after-empty"));
        submit(how);
        QTRY_COMPARE_WITH_TIMEOUT(documentTitle(), LoopbackServer::titleFor("/after-empty"), 30000);
    }

    // Links meant for a new window, clicked by the user or opened by a script:
    // web addresses open in the tab, any other scheme is left alone and the
    // status bar says why.
    void linksForANewWindowOpenInTheView_data()
    {
        // Two rows use web addresses and two use the data: address; for the latter nothing may
        // open.
        QTest::addColumn<QString>("element");
        QTest::addColumn<bool>("clicked"); // a real mouse click, or the page's own script
        QTest::addColumn<QString>("opens"); // the path shown afterwards; empty: nothing opens
        QTest::newRow("web link with a target") << "blank" << true << "/opened";
        QTest::newRow("window.open of a web address") << "open" << false << "/scripted";
        QTest::newRow("data: link with a target") << "blankdata" << true << QString();
        QTest::newRow("window.open of a data: address") << "opendata" << false << QString();
    }
    void linksForANewWindowOpenInTheView()
    {
        QFETCH(QString, element);
        QFETCH(bool, clicked);
        QFETCH(QString, opens);
        QVERIFY(showMain());
        QVERIFY(waitForDescriptionPage());
        typeAddress(m_server->url("/links"));
        submit("Go");
        QTRY_COMPARE_WITH_TIMEOUT(documentTitle(), LoopbackServer::titleFor("/links"), 30000);
        // Status field 1 is empty before the trigger, so any text afterwards comes from it.
        QCOMPARE(m_form->statusText(1), QString());

        QSignalSpy started(m_form->Web, &QWebEngineView::loadStarted);
        if (clicked) {
            const QVariantList at =
                evaluate(QStringLiteral("(function(){var r=document.getElementById('%1').getBoundingClientRect();"
                                        "return [r.left + r.width / 2, r.top + r.height / 2];})()")
                             .arg(element))
                    .toList();
            QCOMPARE(at.size(), 2);
            QWidget *surface = m_form->Web->focusProxy();
            QVERIFY(surface);
            // toInt truncates the fractional centre, which still lands inside the element.
            QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(at[0].toInt(), at[1].toInt()));
        } else {
            // A script click runs the element's own handler, which calls window.open for the
            // button rows.
            evaluate(QStringLiteral("document.getElementById('%1').click()").arg(element));
        }

        if (!opens.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(documentTitle(), LoopbackServer::titleFor(opens), 30000);
            QCOMPARE(m_form->statusText(1), QString());
            return;
        }
        // The refusal names the address, which begins like kDataPage.
        QTRY_VERIFY_WITH_TIMEOUT(m_form->statusText(1).contains("not opened"), 30000);
        QVERIFY2(m_form->statusText(1).contains("\"data:text/html,"), qPrintable(m_form->statusText(1)));
        // Refused, and nothing loads in its place.
        QVERIFY(nothingLoadedSince(started));
        QCOMPARE(documentTitle(), LoopbackServer::titleFor("/links"));
        QCOMPARE(m_form->Web->url(), QUrl(m_server->url("/links")));
        QVERIFY(m_dialogs.shown.isEmpty());
    }

    // Three downloads in turn: saved to a chosen place, cancelled, and aimed at a path that cannot
    // be written; the dialogs take answers from their queue in order.
    void downloadsAskWhereAndReportTheirEnd()
    {
        QVERIFY(showMain());
        QVERIFY(waitForDescriptionPage());
        QTemporaryDir chosen;
        const QString target = chosen.filePath("kept.swf");
        m_dialogs.saveAnswers.enqueue(target);
        typeAddress(m_server->url("/download"));
        submit("Go");

        // Asked where to save, starting in the user's Downloads folder.
        QTRY_COMPARE_WITH_TIMEOUT(m_dialogs.shown.size(), 1, 30000);
        // The first box shown must be a save dialog.
        QCOMPARE(m_dialogs.shown.constFirst().kind, QStringLiteral("save"));
        // The suggested name comes from the server's Content-Disposition header.
        QCOMPARE(QFileInfo(m_dialogs.lastSuggestedPath).fileName(), QStringLiteral("game.swf"));
        QCOMPARE(QFileInfo(m_dialogs.lastSuggestedPath).absolutePath(),
                 QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
        // Progress while the rest is on its way, then the end.
        QTRY_VERIFY_WITH_TIMEOUT(m_form->statusText(1).startsWith("Downloading"), 30000);
        // While the second half is held, the progress text names the chosen file.
        QVERIFY(m_form->statusText(1).contains("kept.swf"));
        // Lets the held socket send the rest and close.
        m_server->releaseDownload();
        QTRY_COMPARE_WITH_TIMEOUT(m_form->statusText(1),
                                  QStringLiteral("Downloaded %1.").arg(QDir::toNativeSeparators(target)), 30000);
        // The whole 64 KiB must be in the file, byte for byte.
        QCOMPARE(readAll(target), m_server->offered);

        // Cancelled in the dialog: nothing is saved, nothing said.
        m_dialogs.shown.clear();
        // Cleared so any text seen afterwards comes from the cancelled download.
        m_form->setStatusText(1, QString());
        // QPointer turns null if the request object is deleted, so the checks below allow for it
        // going away.
        QPointer<QWebEngineDownloadRequest> download;
        const QMetaObject::Connection seen =
            connect(m_form->Web->page()->profile(), &QWebEngineProfile::downloadRequested, this,
                    [&download](QWebEngineDownloadRequest *request) { download = request; });
        // Disconnected when the test returns, so the lambda holding a local by reference cannot
        // run later.
        const auto forget = qScopeGuard([seen] { QObject::disconnect(seen); });
        typeAddress(m_server->url("/download?again"));
        submit("Go");
        QTRY_COMPARE_WITH_TIMEOUT(m_dialogs.shown.size(), 1, 30000);
        // The download has come to its end, cancelled: nothing more can follow.
        QTRY_VERIFY_WITH_TIMEOUT(download, 30000);
        // Either deleted or finished; only a surviving request has a state to check.
        QTRY_VERIFY_WITH_TIMEOUT(!download || download->isFinished(), 30000);
        if (download)
            QCOMPARE(download->state(), QWebEngineDownloadRequest::DownloadCancelled);
        QCOMPARE(m_form->statusText(1), QString());
        // The folder still holds only the first download's file.
        QCOMPARE(QDir(chosen.path()).entryList(QDir::Files), QStringList{"kept.swf"});

        // A place the file cannot be written to (a file where the folder
        // should be): the user is told it failed.
        m_dialogs.saveAnswers.enqueue(chosen.filePath("kept.swf/inside.swf"));
        // The saved file stands where a folder is expected, so the write must fail.
        typeAddress(m_server->url("/download?nowhere"));
        submit("Go");
        QTRY_VERIFY2_WITH_TIMEOUT(m_form->statusText(1).startsWith("Download of"), qPrintable(m_form->statusText(1)),
                                  60000);
        QVERIFY2(m_form->statusText(1).contains("failed"), qPrintable(m_form->statusText(1)));
        // The failed download left the earlier file untouched.
        QCOMPARE(readAll(target), m_server->offered);
    }

    // A picture and a looping sound from the loopback server, with no user action in the page.
    void pagesShowPicturesAndPlaySoundsByThemselves()
    {
        QVERIFY(showMain());
        QVERIFY(waitForDescriptionPage());
        typeAddress(m_server->url("/media"));
        submit("Go");
        QTRY_COMPARE_WITH_TIMEOUT(documentTitle(), LoopbackServer::titleFor("/media"), 30000);
        // naturalWidth 2 shows the PNG was fetched and decoded.
        QTRY_COMPARE_WITH_TIMEOUT(evaluate("document.getElementById('pic').naturalWidth").toInt(), 2, 30000);
        // Started without any click in the page.
        QTRY_COMPARE_WITH_TIMEOUT(evaluate("document.getElementById('snd').paused").toBool(), false, 30000);
        // A currentTime above zero shows playback moving, not only unpaused.
        QTRY_VERIFY_WITH_TIMEOUT(evaluate("document.getElementById('snd').currentTime").toDouble() > 0, 30000);
    }
};

// The .moc include supplies the meta-object code for the Q_OBJECT class declared in this file.
JUMBLETOP_APP_TEST_MAIN(WebPageTest)
#include "WebPageTest.moc"
