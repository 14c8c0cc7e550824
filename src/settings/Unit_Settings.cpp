#include "Unit_Settings.h"

#include "Fonts.h"
#include "UserDialogs.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWindow>

namespace {

constexpr int kClientWidth = 267;
constexpr int kClientHeight = 108;
constexpr int kEditHeight = 21;

QLabel *makeLabel(QWidget *parent, const QString &text, int left, int top)
{
    auto *label = new QLabel(text, parent);
    label->move(left, top);
    label->adjustSize();
    return label;
}

QLineEdit *makeEdit(QWidget *parent, int left, int top, int width)
{
    auto *edit = new QLineEdit(parent);
    edit->setGeometry(left, top, width, kEditHeight);
    return edit;
}

QPushButton *makeButton(QWidget *parent, const QString &text, int left, int top, int width,
                        int height)
{
    auto *button = new QPushButton(text, parent);
    button->setGeometry(left, top, width, height);
    // Enter must not press a button that merely has the focus.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

} // namespace

TForm_Settings::TForm_Settings(MailSettings &settings, UserDialogs &dialogs, QWidget *centreOver,
                               QWidget *parent)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                  | Qt::MSWindowsFixedSizeDialogHint)
    , m_settings(settings)
    , m_dialogs(dialogs)
    , m_centreOver(centreOver)
{
    setObjectName(QStringLiteral("Form_Settings"));
    setWindowTitle(QStringLiteral("Settings"));
    setModal(true);

    // Laid out for MS Sans Serif, 11 pixels high: the face and size that keep
    // its captions whole here.
    setFont(windowFont(11));

    Label_DNSServer = makeLabel(this, QStringLiteral("DNS Server"), 8, 12);
    Edit_DNS = makeEdit(this, 72, 8, 161);
    Button_DNS = makeButton(this, QStringLiteral("?"), 238, 9, 26, 19);
    Label_Name = makeLabel(this, QStringLiteral("Your name"), 8, 35);
    Edit_Name = makeEdit(this, 72, 32, 194);
    Label_Email = makeLabel(this, QStringLiteral("Your mail"), 8, 60);
    Edit_Mail = makeEdit(this, 72, 56, 194);
    Button_OK = makeButton(this, QStringLiteral("&OK"), 109, 82, 75, 22);
    Button_Cancel = makeButton(this, QStringLiteral("&Cancel"), 190, 82, 75, 22);

    Label_DNSServer->setObjectName(QStringLiteral("Label_DNSServer"));
    Edit_DNS->setObjectName(QStringLiteral("Edit_DNS"));
    Button_DNS->setObjectName(QStringLiteral("Button_DNS"));
    Label_Name->setObjectName(QStringLiteral("Label_Name"));
    Edit_Name->setObjectName(QStringLiteral("Edit_Name"));
    Label_Email->setObjectName(QStringLiteral("Label_Email"));
    Edit_Mail->setObjectName(QStringLiteral("Edit_Mail"));
    Button_OK->setObjectName(QStringLiteral("Button_OK"));
    Button_Cancel->setObjectName(QStringLiteral("Button_Cancel"));

    setTabOrder(Edit_DNS, Edit_Name);
    setTabOrder(Edit_Name, Edit_Mail);
    setTabOrder(Edit_Mail, Button_OK);
    setTabOrder(Button_OK, Button_Cancel);
    setTabOrder(Button_Cancel, Button_DNS);

    setFixedSize(kClientWidth, kClientHeight);

    connect(Button_OK, &QPushButton::clicked, this, &TForm_Settings::Button_OKClick);
    connect(Button_Cancel, &QPushButton::clicked, this, &TForm_Settings::Button_CancelClick);
    connect(Button_DNS, &QPushButton::clicked, this, &TForm_Settings::Button_DNSClick);

    FormCreate();
}

QString TForm_Settings::dnsHelpText()
{
    return QStringLiteral("How to get your DNS (xxx.xxx.xxx.xxx):\r"
                          "Start->Settings->Network & Dialup Connections->\r"
                          "Local Area Connection->Properties->\r"
                          "Internet Protocol (TCP/IP)->Preferred DNS Server.\r"
                          "\r"
                          "If you can't get your dns server, choose the\r"
                          "DNS from my ISP: ")
           + QLatin1String(DefaultDnsServer) + QLatin1Char('.');
}

void TForm_Settings::FormCreate()
{
    Edit_DNS->setText(m_settings.DnsServer);
    Edit_Name->setText(m_settings.SenderName);
    Edit_Mail->setText(m_settings.SenderMail);
}

void TForm_Settings::Button_OKClick()
{
    m_settings.DnsServer = Edit_DNS->text();
    m_settings.SenderName = Edit_Name->text();
    m_settings.SenderMail = Edit_Mail->text();
    accept();
}

void TForm_Settings::Button_CancelClick()
{
    reject();
}

void TForm_Settings::Button_DNSClick()
{
    m_dialogs.information(this, dnsHelpText());
}

void TForm_Settings::showEvent(QShowEvent *event)
{
    if (m_centreOver) {
        const QRect over = m_centreOver->window()->frameGeometry();
        QRect frame = frameGeometry();
        frame.moveCenter(over.center());
        move(frame.topLeft());
        // Without a Qt parent the window manager still needs to know whose
        // dialog this is, to keep it above the main window.
        if (windowHandle() && m_centreOver->window()->windowHandle() && !parentWidget())
            windowHandle()->setTransientParent(m_centreOver->window()->windowHandle());
    }
    QDialog::showEvent(event);
}

void TForm_Settings::keyPressEvent(QKeyEvent *event)
{
    // Escape must not cancel: only the buttons and the close box end the dialog.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
