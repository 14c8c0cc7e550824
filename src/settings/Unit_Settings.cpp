/*
 * Builds the fixed-size modal dialog that edits a MailSettings: the DNS server, the sender's name
 * and mail, and the relay server's host, port, encryption, user and password. Every widget is
 * placed by absolute pixel geometry, with no layout. The constructor builds the widgets, names
 * them, sets the tab order and connects the buttons. FormCreate() then copies the caller's
 * settings into the widgets, and only Button_OKClick() copies them back before accept(). Changing
 * the encryption moves the port between the two usual ports. Escape is swallowed, and each show
 * centres the dialog over the given widget.
 */
#include "Unit_Settings.h"

#include "Fonts.h"
#include "UserDialogs.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QWindow>

namespace {

// The widest rows end at 266 (left 72 + width 194), one pixel inside this width.
constexpr int kClientWidth = 267;
// The Windows form's three rows, then the relay server's four, then the buttons.
constexpr int kClientHeight = 204;
// The buttons, 22 pixels high, end at 200, inside the client height of 204; the edit rows above
// them are 24 pixels apart, from 8 to 154.
constexpr int kButtonsTop = 178;
constexpr int kEditHeight = 21;

QLabel *makeLabel(QWidget *parent, const QString &text, int left, int top)
{
    auto *label = new QLabel(text, parent);
    label->move(left, top);
    // Sizes the label to its text, since no layout does it.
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

// The window flags leave only a title and a close box, with no minimise, maximise or help buttons.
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
    // Modal, so while it is open the user can work only in this dialog.
    setModal(true);

    // Laid out for MS Sans Serif, 11 pixels high: the face and size that keep
    // its captions whole here.
    setFont(windowFont(11));

    Label_DNSServer = makeLabel(this, QStringLiteral("DNS Server"), 8, 12);
    // The DNS edit is narrower than the other edits (ending at 233) to leave room for the "?"
    // button at 238 to 264.
    Edit_DNS = makeEdit(this, 72, 8, 161);
    Button_DNS = makeButton(this, QStringLiteral("?"), 238, 9, 26, 19);
    Label_Name = makeLabel(this, QStringLiteral("Your name"), 8, 35);
    Edit_Name = makeEdit(this, 72, 32, 194);
    Label_Email = makeLabel(this, QStringLiteral("Your mail"), 8, 60);
    Edit_Mail = makeEdit(this, 72, 56, 194);

    // Most home connections block port 25: the user's own server is the way out.
    Label_RelayHost = makeLabel(this, QStringLiteral("Mail server"), 8, 86);
    Edit_RelayHost = makeEdit(this, 72, 82, 136);
    Edit_RelayHost->setPlaceholderText(QStringLiteral("none: straight to your friend's"));
    Edit_RelayHost->setToolTip(QStringLiteral("Your provider's server for outgoing mail (SMTP). Leave it "
                                              "empty to deliver straight to the recipient's mail server."));
    Spin_RelayPort = new QSpinBox(this);
    // A port is 1 to 65535; setValue() clamps a stored port outside that range, and OK then saves
    // the clamped value.
    Spin_RelayPort->setRange(1, 65535);
    Spin_RelayPort->setGeometry(212, 82, 54, kEditHeight);
    Spin_RelayPort->setToolTip(QStringLiteral("Port: 587 with STARTTLS, 465 with TLS"));
    Label_RelayCrypto = makeLabel(this, QStringLiteral("Security"), 8, 110);
    Combo_RelayCrypto = new QComboBox(this);
    // The index order matters: 0 is StartTls and 1 is Tls in FormCreate(), Button_OKClick() and
    // Combo_RelayCryptoChange().
    Combo_RelayCrypto->addItems({QStringLiteral("STARTTLS"), QStringLiteral("TLS from the start")});
    Combo_RelayCrypto->setGeometry(72, 106, 194, kEditHeight);
    Label_RelayUser = makeLabel(this, QStringLiteral("User name"), 8, 134);
    Edit_RelayUser = makeEdit(this, 72, 130, 194);
    Label_RelayPassword = makeLabel(this, QStringLiteral("Password"), 8, 158);
    Edit_RelayPassword = makeEdit(this, 72, 154, 194);
    Edit_RelayPassword->setEchoMode(QLineEdit::Password);

    Button_OK = makeButton(this, QStringLiteral("&OK"), 109, kButtonsTop, 75, 22);
    Button_Cancel = makeButton(this, QStringLiteral("&Cancel"), 190, kButtonsTop, 75, 22);

    // Each widget gets its member's name, by which findChild() or a style sheet can reach it.
    Label_DNSServer->setObjectName(QStringLiteral("Label_DNSServer"));
    Edit_DNS->setObjectName(QStringLiteral("Edit_DNS"));
    Button_DNS->setObjectName(QStringLiteral("Button_DNS"));
    Label_Name->setObjectName(QStringLiteral("Label_Name"));
    Edit_Name->setObjectName(QStringLiteral("Edit_Name"));
    Label_Email->setObjectName(QStringLiteral("Label_Email"));
    Edit_Mail->setObjectName(QStringLiteral("Edit_Mail"));
    Label_RelayHost->setObjectName(QStringLiteral("Label_RelayHost"));
    Edit_RelayHost->setObjectName(QStringLiteral("Edit_RelayHost"));
    Spin_RelayPort->setObjectName(QStringLiteral("Spin_RelayPort"));
    Label_RelayCrypto->setObjectName(QStringLiteral("Label_RelayCrypto"));
    Combo_RelayCrypto->setObjectName(QStringLiteral("Combo_RelayCrypto"));
    Label_RelayUser->setObjectName(QStringLiteral("Label_RelayUser"));
    Edit_RelayUser->setObjectName(QStringLiteral("Edit_RelayUser"));
    Label_RelayPassword->setObjectName(QStringLiteral("Label_RelayPassword"));
    Edit_RelayPassword->setObjectName(QStringLiteral("Edit_RelayPassword"));
    Button_OK->setObjectName(QStringLiteral("Button_OK"));
    Button_Cancel->setObjectName(QStringLiteral("Button_Cancel"));

    // Tab follows the rows top to bottom and then the buttons; the "?" button comes last, although
    // it sits in the first row.
    setTabOrder(Edit_DNS, Edit_Name);
    setTabOrder(Edit_Name, Edit_Mail);
    setTabOrder(Edit_Mail, Edit_RelayHost);
    setTabOrder(Edit_RelayHost, Spin_RelayPort);
    setTabOrder(Spin_RelayPort, Combo_RelayCrypto);
    setTabOrder(Combo_RelayCrypto, Edit_RelayUser);
    setTabOrder(Edit_RelayUser, Edit_RelayPassword);
    setTabOrder(Edit_RelayPassword, Button_OK);
    setTabOrder(Button_OK, Button_Cancel);
    setTabOrder(Button_Cancel, Button_DNS);

    // No resizing: the absolute geometry above does not adapt to another size.
    setFixedSize(kClientWidth, kClientHeight);

    connect(Button_OK, &QPushButton::clicked, this, &TForm_Settings::Button_OKClick);
    connect(Button_Cancel, &QPushButton::clicked, this, &TForm_Settings::Button_CancelClick);
    connect(Button_DNS, &QPushButton::clicked, this, &TForm_Settings::Button_DNSClick);

    FormCreate();
    // After FormCreate: the stored port is the user's, whatever the encryption.
    connect(Combo_RelayCrypto, &QComboBox::currentIndexChanged, this, &TForm_Settings::Combo_RelayCryptoChange);
}

QString TForm_Settings::dnsHelpText()
{
    // Lines are separated by carriage returns, and the default server is appended, so the text
    // always names DefaultDnsServer.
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
    // Fills the widgets from the caller's settings; it runs once, from the constructor, so a
    // dialog shown again keeps what was last typed.
    Edit_DNS->setText(m_settings.DnsServer);
    Edit_Name->setText(m_settings.SenderName);
    Edit_Mail->setText(m_settings.SenderMail);
    Edit_RelayHost->setText(m_settings.RelayHost);
    Spin_RelayPort->setValue(m_settings.RelayPort);
    // Any value other than Tls shows as STARTTLS.
    Combo_RelayCrypto->setCurrentIndex(m_settings.RelayCrypto == RelayEncryption::Tls ? 1 : 0);
    Edit_RelayUser->setText(m_settings.RelayUser);
    Edit_RelayPassword->setText(m_settings.RelayPassword);
}

void TForm_Settings::Button_OKClick()
{
    // The other texts are stored exactly as typed; only the host below is trimmed.
    m_settings.DnsServer = Edit_DNS->text();
    m_settings.SenderName = Edit_Name->text();
    m_settings.SenderMail = Edit_Mail->text();
    // A host name has no blanks; one pasted with a blank around it is meant without.
    m_settings.RelayHost = Edit_RelayHost->text().trimmed();
    m_settings.RelayPort = Spin_RelayPort->value();
    m_settings.RelayCrypto = Combo_RelayCrypto->currentIndex() == 1 ? RelayEncryption::Tls : RelayEncryption::StartTls;
    m_settings.RelayUser = Edit_RelayUser->text();
    // The password goes into the caller's copy like the rest; saving it is left to the caller.
    m_settings.RelayPassword = Edit_RelayPassword->text();
    // accept() comes after every field is written, so a caller that sees Accepted finds the new
    // values in place.
    accept();
}

void TForm_Settings::Button_CancelClick()
{
    // Leaves the caller's settings as they were, since only OK writes them.
    reject();
}

void TForm_Settings::Button_DNSClick()
{
    // The help text is shown through the injected UserDialogs, parented to this dialog.
    m_dialogs.information(this, dnsHelpText());
}

void TForm_Settings::Combo_RelayCryptoChange(int index)
{
    // Follow the usual port of the chosen encryption unless the user chose another.
    const int usual = index == 1 ? DefaultTlsRelayPort : DefaultRelayPort;
    const int other = index == 1 ? DefaultRelayPort : DefaultTlsRelayPort;
    // Example: with STARTTLS and port 587, choosing TLS finds the port equal to "other" (587) and
    // sets 465; choosing back restores 587. A port such as 2525 is left alone both ways.
    if (Spin_RelayPort->value() == other)
        Spin_RelayPort->setValue(usual);
}

void TForm_Settings::showEvent(QShowEvent *event)
{
    if (m_centreOver) {
        // The whole top-level window of centreOver is used, so passing any child widget centres
        // over its window.
        const QRect over = m_centreOver->window()->frameGeometry();
        QRect frame = frameGeometry();
        frame.moveCenter(over.center());
        // Moving before QDialog::showEvent() places the dialog before it appears, on every show
        // and not only the first.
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
        // Accepting the event stops it from reaching QDialog's own Escape handling; Escape with a
        // modifier, and every other key, still goes to QDialog.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
