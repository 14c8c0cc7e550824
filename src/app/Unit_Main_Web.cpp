#include "Unit_Main.h"

#include "DescriptionPage.h"

#include <QComboBox>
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

} // namespace

void TForm_Main::setupWebPage()
{
    Combo_Navigate->addItem(DescriptionPage::homePageUrl());
    Combo_Navigate->addItem(DescriptionPage::helpPageUrl());

    // Pages may show their pictures and play their videos and sounds.
    QWebEngineSettings *settings = Web->settings();
    settings->setAttribute(QWebEngineSettings::AutoLoadImages, true);
    settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);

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
