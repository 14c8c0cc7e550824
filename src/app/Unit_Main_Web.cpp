#include "Unit_Main.h"

#include "DescriptionPage.h"
#include "UserDialogs.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QWebEngineDownloadRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QKeyEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QWebEngineSettings>
#include <QWebEngineView>

// The web page tab.

namespace {

// Hands the address box's key presses to its handler. The main window's own
// event filter already serves the whole application, so the box gets one of
// its own; the key always goes on to the box afterwards.
class NavigateKeyFilter final : public QObject
{
public:
    explicit NavigateKeyFilter(TForm_Main *form) : QObject(form), m_form(form) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_form->Combo_Navigate && event->type() == QEvent::KeyPress)
            m_form->Combo_NavigateKeyPress(static_cast<QKeyEvent *>(event));
        return false;
    }

private:
    TForm_Main *m_form;
};

// The tab's page. The maker's help page is on a host that is not on the
// network; wherever its address is asked for (the address box, "Help page",
// the description page's link) the tab shows the help page shipped inside the
// program instead, in the same view.
class WebTabPage final : public QWebEnginePage
{
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        if (isMainFrame && url == QUrl(DescriptionPage::helpPageUrl())) {
            // Not from inside the check: the refused navigation must end first.
            QMetaObject::invokeMethod(
                this, [this] { load(QUrl(DescriptionPage::shippedHelpUrl())); }, Qt::QueuedConnection);
            return false;
        }
        return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
    }
};

// Enter and Return both type a carriage return, whatever the text reports.
bool typesCarriageReturn(const QKeyEvent *event)
{
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter
        || event->text() == QLatin1String("\r");
}

// The browser is handed the address as the user typed it; like any browser's
// address bar it reads "example.com" as a web address. An empty text gives an
// empty address, which the view takes as it is.
void navigate(QWebEngineView *web, const QString &address)
{
    web->load(QUrl::fromUserInput(address));
}

bool opensInTheTab(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// A data: address can carry a whole document; the status bar names its start.
QString shortAddress(const QUrl &url)
{
    QString text = url.toDisplayString();
    if (text.size() > 60)
        text = text.left(57) + QStringLiteral("...");
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString sizeText(qint64 bytes)
{
    return QLocale::system().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

// A file the page offers for download: the user chooses where it goes (the
// Downloads folder unless told otherwise), and the second status panel follows
// it to its end.
void startDownload(TForm_Main *form, QWebEngineDownloadRequest *download)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    const QString target = form->dialogs().saveFileName(form, QStringLiteral("Save the download"),
                                                        QDir(folder).filePath(download->downloadFileName()));
    if (target.isEmpty()) {
        download->cancel();
        return;
    }
    const QFileInfo chosen(target);
    download->setDownloadDirectory(chosen.absolutePath());
    download->setDownloadFileName(chosen.fileName());

    const auto shownName = [download] {
        return QDir::toNativeSeparators(QDir(download->downloadDirectory()).filePath(download->downloadFileName()));
    };
    QObject::connect(download, &QWebEngineDownloadRequest::receivedBytesChanged, form, [form, download, shownName] {
        const qint64 total = download->totalBytes();
        form->setStatusText(1, total > 0 ? QStringLiteral("Downloading %1: %2 of %3")
                                               .arg(shownName(), sizeText(download->receivedBytes()), sizeText(total))
                                         : QStringLiteral("Downloading %1: %2")
                                               .arg(shownName(), sizeText(download->receivedBytes())));
    });
    QObject::connect(download, &QWebEngineDownloadRequest::isFinishedChanged, form, [form, download, shownName] {
        if (!download->isFinished())
            return;
        // Nothing here cancels an accepted download; WebEngine itself does
        // when it cannot write where the user chose, and that is a failure.
        if (download->state() == QWebEngineDownloadRequest::DownloadCompleted) {
            form->setStatusText(1, QStringLiteral("Downloaded %1.").arg(shownName()));
        } else {
            QString why = download->interruptReasonString();
            if (download->state() == QWebEngineDownloadRequest::DownloadCancelled || why.isEmpty())
                why = QStringLiteral("the file could not be written there");
            form->setStatusText(1, QStringLiteral("Download of %1 failed: %2.").arg(shownName(), why));
        }
    });
    form->setStatusText(1, QStringLiteral("Downloading %1").arg(shownName()));
    download->accept();
}

} // namespace

void TForm_Main::setupWebPage()
{
    Combo_Navigate->addItem(DescriptionPage::homePageUrl());
    Combo_Navigate->addItem(DescriptionPage::helpPageUrl());
    Web->setPage(new WebTabPage(Web));

    // Pages may show their pictures and play their videos and sounds.
    QWebEngineSettings *settings = Web->settings();
    settings->setAttribute(QWebEngineSettings::AutoLoadImages, true);
    settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);

    // The tab is the program's only browser window: a page that asks for a
    // new window gets its address shown here instead, but only a web address.
    // A script's window.open("data:..."), "file:..." or "javascript:..." would
    // otherwise run as if the user had typed it.
    connect(Web->page(), &QWebEnginePage::newWindowRequested, this,
            [this](QWebEngineNewWindowRequest &request) {
                const QUrl url = request.requestedUrl();
                if (opensInTheTab(url))
                    Web->load(url);
                else
                    setStatusText(1, QStringLiteral("A page asked to open %1 in a new window; only web "
                                                    "pages (http, https) open here, so it was not opened.")
                                         .arg(shortAddress(url)));
            });
    connect(Web->page()->profile(), &QWebEngineProfile::downloadRequested, this,
            [this](QWebEngineDownloadRequest *download) {
                if (download->page() == Web->page())
                    startDownload(this, download);
            });

    // The view's own navigation is deliberately not followed: the address box
    // only ever changes when the user or the program sets it.
    connect(Button_Go, &QPushButton::clicked, this, &TForm_Main::Button_GoClick);
    Combo_Navigate->installEventFilter(new NavigateKeyFilter(this));
    connect(Timer_Web, &QTimer::timeout, this, &TForm_Main::Timer_WebTimer);
}

void TForm_Main::Menu_HelpClick()
{
    PageControl->setCurrentIndex(2);
    Combo_Navigate->setEditText(DescriptionPage::helpPageUrl());
    Button_GoClick();
}

void TForm_Main::Button_GoClick()
{
    navigate(Web, Combo_Navigate->currentText());
}

void TForm_Main::Combo_NavigateKeyPress(QKeyEvent *event)
{
    if (typesCarriageReturn(event))
        Button_GoClick();
}

void TForm_Main::Timer_WebTimer()
{
    Timer_Web->stop();
    try {
        // The page names its links in full, so it needs no base address; and
        // without one it stands on no site's origin.
        Web->setHtml(DescriptionPage::html());
    } catch (...) {
        // The tab then simply stays as it was.
    }
}
