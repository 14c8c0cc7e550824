#include "Unit_Main.h"

#include "DescriptionPage.h"
#include "DesktopMail.h"
#include "FileTools.h"
#include "LinkPasswords.h"
#include "MailInput.h"
#include "Unit_Relay.h"
#include "Unit_Settings.h"
#include "Unit_Utils.h"
#include "UserDialogs.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QRadioButton>
#include <QPushButton>

#include <chrono>
#include <memory>

// Mailing a screenshot or the game to a friend, and the mail settings.

namespace {

const QString kOpenInMailProgram = QStringLiteral("Open in my mail program");

// Mail to the maker's own domain, or to its author, is not sent from here.
const QString kBlockedDomain = QStringLiteral("brindlewood.example");
const QString kBlockedName = QStringLiteral("tudor.brindle");

// Only the letters A to Z change, as the remembered addresses were compared.
QString lowerAsciiLetters(QString text)
{
    for (QChar &c : text) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    }
    return text;
}

// A working file of the program's directory, found as its writers find it
// (without regard to case), copied as it is now into dir under its usual
// name. Where no copy can be made the mail takes the working file itself.
QString attachmentCopy(const QString &appDir, const QString &name, const QTemporaryDir &dir)
{
    const QString working = FileTools::resolveCaseInsensitive(appDir, name);
    if (!dir.isValid() || !QFileInfo(working).isFile())
        return working;
    const QString copy = dir.filePath(name);
    return QFile::copy(working, copy) ? copy : working;
}

// The relay server's password is kept under this name with the user's.
QString relayPasswordServer(const MailSettings &mail)
{
    return QStringLiteral("%1:%2").arg(mail.RelayHost).arg(mail.RelayPort);
}

RelayServer relayServer(const MailSettings &mail)
{
    RelayServer server;
    server.host = mail.RelayHost;
    server.port = quint16(mail.RelayPort);
    server.encryption = mail.RelayCrypto == RelayEncryption::Tls ? RelayServer::Encryption::Tls
                                                                 : RelayServer::Encryption::StartTls;
    server.user = mail.RelayUser;
    server.password = mail.RelayPassword;
    return server;
}

} // namespace

quint32 TForm_Main::systemTickCount()
{
    // A millisecond counter that wraps at 32 bits, like the desktop's tick count.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<quint32>(ms.count());
}

void TForm_Main::setupMail()
{
    TickCount = &TForm_Main::systemTickCount;
    connect(Button_Send, &QPushButton::clicked, this, &TForm_Main::Button_SendClick);
    connect(Button_Settings, &QPushButton::clicked, this, &TForm_Main::Button_SettingsClick);
    connect(Button_CancelMail, &QPushButton::clicked, this, &TForm_Main::Button_CancelMailClick);
}

void TForm_Main::showMailButtons(bool sending)
{
    Button_Send->setVisible(!sending);
    Button_CancelMail->setVisible(sending);
    Button_CancelMail->setEnabled(sending);
}

void TForm_Main::Button_CancelMailClick()
{
    if (!Relay)
        return;
    m_mailCancelled = true;
    Button_CancelMail->setEnabled(false);
    Relay->cancel();
}

void TForm_Main::stopMail()
{
    // The worker must not reach a window that is going away.
    if (Relay)
        Relay->stop();
}

void TForm_Main::Button_SendClick()
{
    if (!FlashPlayer) {
        m_dialogs.information(this, QStringLiteral("No game loaded!"));
        return;
    }
    if (MailInProgress) {
        m_dialogs.information(this, QStringLiteral("Sending mail. Please wait."));
        return;
    }
    Combo_Mail->setCurrentText(lowerAsciiLetters(Combo_Mail->currentText()));
    const QString recipient = Combo_Mail->currentText();

    // A line break in a setting would write lines of its own into the mail.
    if (Mail.DnsServer.isEmpty() || Mail.SenderName.isEmpty() || Mail.SenderMail.isEmpty()
        || !MailInput::isSafeHeaderText(Mail.SenderName) || !MailInput::isSafeHeaderText(Mail.SenderMail)
        || !MailInput::isSafeHeaderText(Mail.DnsServer)) {
        m_dialogs.information(this, QStringLiteral("Please fill all fields from Settings window."));
        return;
    }
    if (recipient.size() < 6 || !MailInput::isSafeHeaderText(recipient)) {
        m_dialogs.information(this, QStringLiteral("Invalid mail address"));
        return;
    }
    // The pause counts from the last delivered mail of this run only.
    if (m_mailDelivered) {
        const quint32 since = TickCount() - LastMailTick;
        if (since < 120000) {
            setStatusText(1, QStringLiteral("Wait %1 seconds before sending another mail.")
                                 .arg((120000 - since) / 1000));
            return;
        }
    }
    if (recipient.contains(kBlockedDomain) || recipient.contains(kBlockedName))
        return;

    MailInProgress = true;
    try {
        // A screenshot that did not reach the disk whole is not sent: the
        // box has said why.
        if (!TakeScreenshot()) {
            MailInProgress = false;
            return;
        }
    } catch (const std::exception &failure) {
        MailInProgress = false;
        m_dialogs.information(this, QString::fromStdString(failure.what()));
        return;
    }

    // The worker reads the attachments only once an exchanger is found; by
    // then another game may have written its movie over the working file. So
    // the mail takes copies of the files as they are now, which live as long
    // as the worker does.
    auto taken = std::make_shared<QTemporaryDir>();
    QString attachments = attachmentCopy(AppDir, QStringLiteral("Flash.jpg"), *taken);
    if (Radio_Game->isChecked())
        attachments += QStringLiteral("\r") + attachmentCopy(AppDir, QStringLiteral("Flash.swf"), *taken);

    const QString body = QStringLiteral("Hello,\r\r") + Mail.SenderName + QStringLiteral(" (")
                         + Mail.SenderMail
                         + QStringLiteral(") sent you this mail using \"Jumbletop\" program.")
                         + QStringLiteral("\r") + QStringLiteral("Please find attached file.")
                         + QStringLiteral("\r\r\r") + QStringLiteral("Jumbletop homepage: ")
                         + DescriptionPage::homePageUrl()
                         + QStringLiteral(" - over 700 free jumbletop for download.")
                         + QStringLiteral("\r\r");

    auto *relay = new TRelay(Mail.DnsServer, Mail.SenderName, Mail.SenderMail, recipient,
                             QStringLiteral("Jumbletop"), body, attachments, MailOptions, this);
    if (!Mail.RelayHost.isEmpty()) {
        lookUpRelayPassword();
        relay->setRelayServer(relayServer(Mail));
    }
    relay->setTimeLimit(Mail.SendTimeLimit * 1000);
    m_mailCancelled = false;
    m_mailFailure.clear();
    m_mailRecipient = recipient;
    m_mailBody = body;
    m_mailWithGame = Radio_Game->isChecked();
    connect(relay, &TRelay::statusChanged, this, [this](const QString &text) { setStatusText(1, text); });
    connect(relay, &TRelay::failureExplained, this, [this](const QString &reason) { m_mailFailure = reason; });
    connect(relay, &TRelay::outcomeReported, this, [this](bool succeeded) { MailSucceeded = succeeded; });
    connect(relay, &TRelay::relayDone, this, &TForm_Main::RelayDone);
    connect(relay, &QObject::destroyed, relay, [taken] {}); // keeps the copies until the worker goes
    Relay = relay;
    relay->start();
    showMailButtons(true);

    bool known = false;
    for (int i = 0; i < Combo_Mail->count() && !known; ++i)
        known = lowerAsciiLetters(Combo_Mail->itemText(i)) == recipient;
    if (!known)
        Combo_Mail->addItem(recipient);
}

void TForm_Main::RelayDone()
{
    showMailButtons(false);
    if (MailSucceeded) {
        m_dialogs.information(this, QStringLiteral("Mail sent."));
        LastMailTick = TickCount();
        m_mailDelivered = true;
    } else {
        // The Windows program's sentence, then what really went wrong, and
        // the way out that works on any network.
        const QString text = m_mailCancelled
            ? QStringLiteral("Sending cancelled.")
            : QStringLiteral("Error sending email. Plaase verify your internet connection")
                + QStringLiteral("\r\r") + m_mailFailure;
        if (m_dialogs.informationWithChoice(this, text, kOpenInMailProgram))
            OpenInMailProgram();
    }
    MailInProgress = false;
}

void TForm_Main::OpenInMailProgram()
{
    QStringList files{FileTools::resolveCaseInsensitive(AppDir, QStringLiteral("Flash.jpg"))};
    if (m_mailWithGame)
        files << FileTools::resolveCaseInsensitive(AppDir, QStringLiteral("Flash.swf"));
    QString why;
    if (!DesktopMail::open(m_mailRecipient, QStringLiteral("Jumbletop"), MailInput::splitLines(m_mailBody), files,
                           &why))
        m_dialogs.information(this, QStringLiteral("Your mail program could not be opened: ") + why);
}

void TForm_Main::lookUpRelayPassword()
{
    // Asked once per run and only when needed: the desktop may have to
    // unlock its keyring for it.
    if (m_relayPasswordLooked || Mail.RelayHost.isEmpty() || Mail.RelayUser.isEmpty())
        return;
    m_relayPasswordLooked = true;
    Mail.RelayPassword = LinkPasswords::lookup(relayPasswordServer(Mail), Mail.RelayUser,
                                               LinkPasswords::Kind::MailRelay)
                             .value_or(QString());
}

void TForm_Main::keepRelayPassword()
{
    if (Mail.RelayHost.isEmpty() || Mail.RelayUser.isEmpty() || Mail.RelayPassword.isEmpty())
        return;
    QString why;
    if (!LinkPasswords::store(relayPasswordServer(Mail), Mail.RelayUser, Mail.RelayPassword, &why,
                              LinkPasswords::Kind::MailRelay))
        m_dialogs.information(this, QStringLiteral("The mail server's password could not be kept: ") + why);
    else if (!why.isEmpty())
        setStatusText(1, why);
}

void TForm_Main::Button_SettingsClick()
{
    lookUpRelayPassword();
    const MailSettings before = Mail;
    TForm_Settings settings(Mail, m_dialogs, this);
    if (settings.exec() != QDialog::Accepted)
        return;
    if (Mail.RelayHost != before.RelayHost || Mail.RelayPort != before.RelayPort
        || Mail.RelayUser != before.RelayUser || Mail.RelayPassword != before.RelayPassword)
        keepRelayPassword();
}
