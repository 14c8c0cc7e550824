/*
 * Drives the settings dialog through widget clicks and key presses and checks what ends up in the
 * MailSettings object given to it. The dialog writes to that object only when OK is pressed;
 * Cancel, the close box, Enter and Escape leave it as it was. A ScriptedDialogs object takes the
 * dialog's message boxes and records them, so the tests can check what would have been shown
 * without anything blocking. Other tests pin the fixed layout, the tab order, the relay port that
 * follows the encryption choice and the placement over the main window.
 */
#include "Fonts.h"
#include "MailSettings.h"
#include "ScriptedDialogs.h"
#include "Unit_Settings.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

// Only the DNS server, name and mail are given; every other field keeps the MailSettings default,
// which the relay test expects to show as port 587 with STARTTLS.
const MailSettings kStart{"9.9.9.9", "Ann Lee", "ann@example.com"};

} // namespace

// Found by QCOMPARE through argument-dependent lookup, so not in the anonymous namespace.
static bool operator==(const MailSettings &a, const MailSettings &b)
{
    // All eight fields are compared, so a dialog that changes any relay field behind the user's
    // back also fails the tests.
    return a.DnsServer == b.DnsServer && a.SenderName == b.SenderName
           && a.SenderMail == b.SenderMail && a.RelayHost == b.RelayHost && a.RelayPort == b.RelayPort
           && a.RelayCrypto == b.RelayCrypto && a.RelayUser == b.RelayUser && a.RelayPassword == b.RelayPassword;
}

// QTest calls this to print both sides when a MailSettings comparison fails; any encryption value
// other than Tls prints as STARTTLS.
static char *toString(const MailSettings &s)
{
    return QTest::toString(QStringList{s.DnsServer, s.SenderName, s.SenderMail, s.RelayHost,
                                       QString::number(s.RelayPort),
                                       s.RelayCrypto == RelayEncryption::Tls ? "TLS" : "STARTTLS", s.RelayUser,
                                       s.RelayPassword}
                               .join(" | "));
}

class TestSettingsDialog final : public QObject
{
    Q_OBJECT

private slots:
    void layoutMatchesTheForm();
    void formCreateCopiesSettingsIn();
    void okCopiesTextsAsTyped_data();
    void okCopiesTextsAsTyped();
    void cancelAndCloseBoxKeepSettings_data();
    void cancelAndCloseBoxKeepSettings();
    void enterAndEscapeDoNothing_data();
    void enterAndEscapeDoNothing();
    void relayServerIsEditedToo();
    void questionButtonExplainsTheDnsServer();
    void tabOrder();
    void centredOverTheMainWindow();
};

void TestSettingsDialog::layoutMatchesTheForm()
{
    MailSettings settings = kStart;
    ScriptedDialogs dialogs;
    // Each test builds its own dialog on a local copy of kStart, so no test can leak edits into
    // another.
    TForm_Settings form(settings, dialogs, nullptr);

    QCOMPARE(form.windowTitle(), QString("Settings"));
    // The Windows form's size, grown downwards by the relay server's rows.
    QCOMPARE(form.size(), QSize(267, 204));
    // Minimum and maximum sizes being equal means the window cannot be resized.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QCOMPARE(form.font().family(), windowFont(11).family());
    QCOMPARE(form.font().pixelSize(), windowFont(11).pixelSize());

    struct Expect
    {
        QWidget *widget;
        QRect geometry; // an empty size means: only the position is fixed
    };
    const Expect expected[] = {
        {form.Label_DNSServer, {8, 12, 0, 0}},
        {form.Edit_DNS, {72, 8, 161, 21}},
        {form.Button_DNS, {238, 9, 26, 19}},
        {form.Label_Name, {8, 35, 0, 0}},
        {form.Edit_Name, {72, 32, 194, 21}},
        {form.Label_Email, {8, 60, 0, 0}},
        {form.Edit_Mail, {72, 56, 194, 21}},
        {form.Label_RelayHost, {8, 86, 0, 0}},
        {form.Edit_RelayHost, {72, 82, 136, 21}},
        {form.Spin_RelayPort, {212, 82, 54, 21}},
        {form.Label_RelayCrypto, {8, 110, 0, 0}},
        {form.Combo_RelayCrypto, {72, 106, 194, 21}},
        {form.Label_RelayUser, {8, 134, 0, 0}},
        {form.Edit_RelayUser, {72, 130, 194, 21}},
        {form.Label_RelayPassword, {8, 158, 0, 0}},
        {form.Edit_RelayPassword, {72, 154, 194, 21}},
        {form.Button_OK, {109, 178, 75, 22}},
        {form.Button_Cancel, {190, 178, 75, 22}},
    };
    // Labels are checked by position only, because their size follows their text and font.
    for (const Expect &e : expected) {
        QCOMPARE(e.widget->pos(), e.geometry.topLeft());
        if (e.geometry.width() > 0)
            QCOMPARE(e.widget->size(), e.geometry.size());
    }

    QCOMPARE(form.Label_DNSServer->text(), QString("DNS Server"));
    QCOMPARE(form.Label_Name->text(), QString("Your name"));
    QCOMPARE(form.Label_Email->text(), QString("Your mail"));
    QCOMPARE(form.Button_DNS->text(), QString("?"));
    QCOMPARE(form.Button_OK->text(), QString("&OK"));
    QCOMPARE(form.Button_Cancel->text(), QString("&Cancel"));
    QVERIFY(form.Edit_DNS->maxLength() >= 32767); // free text, no limit of ours
}

void TestSettingsDialog::formCreateCopiesSettingsIn()
{
    MailSettings settings = kStart;
    ScriptedDialogs dialogs;
    TForm_Settings form(settings, dialogs, nullptr);
    QCOMPARE(form.Edit_DNS->text(), kStart.DnsServer);
    QCOMPARE(form.Edit_Name->text(), kStart.SenderName);
    QCOMPARE(form.Edit_Mail->text(), kStart.SenderMail);
}

void TestSettingsDialog::okCopiesTextsAsTyped_data()
{
    QTest::addColumn<QString>("dns");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("mail");

    QTest::newRow("all cleared") << "" << "" << "";
    QTest::newRow("blanks kept") << " 1.1.1.1 " << "  Bob  " << " bob@x.org";
    QTest::newRow("with port") << "127.0.0.1:5353" << "Zoe Smith" << "zoe@example.com";
}

// The DNS server, name and mail are copied exactly as typed, with leading and trailing blanks kept
// and a port suffix allowed, unlike the relay host further down.
void TestSettingsDialog::okCopiesTextsAsTyped()
{
    QFETCH(QString, dns);
    QFETCH(QString, name);
    QFETCH(QString, mail);

    MailSettings settings = kStart;
    ScriptedDialogs dialogs;
    TForm_Settings form(settings, dialogs, nullptr);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    form.Edit_DNS->clear();
    form.Edit_Name->clear();
    form.Edit_Mail->clear();
    QTest::keyClicks(form.Edit_DNS, dns);
    QTest::keyClicks(form.Edit_Name, name);
    QTest::keyClicks(form.Edit_Mail, mail);
    QTest::mouseClick(form.Button_OK, Qt::LeftButton);

    QCOMPARE(form.result(), int(QDialog::Accepted));
    QVERIFY(!form.isVisible());
    // The relay fields of the expected value keep their defaults, which equal kStart's, so this
    // also checks that OK leaves them alone.
    QCOMPARE(settings, (MailSettings{dns, name, mail}));
    // An empty record means OK showed no message box, even for cleared fields.
    QVERIFY(dialogs.shown.isEmpty());
}

void TestSettingsDialog::cancelAndCloseBoxKeepSettings_data()
{
    QTest::addColumn<bool>("useCloseBox");
    QTest::newRow("Cancel") << false;
    QTest::newRow("close box") << true;
}

void TestSettingsDialog::cancelAndCloseBoxKeepSettings()
{
    QFETCH(bool, useCloseBox);

    MailSettings settings = kStart;
    ScriptedDialogs dialogs;
    TForm_Settings form(settings, dialogs, nullptr);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.Edit_DNS->setText("");
    form.Edit_Name->setText("Changed");

    // close() returns true only when the close event is accepted, so the close box must end in the
    // same Rejected result as Cancel.
    if (useCloseBox)
        QVERIFY(form.close());
    else
        QTest::mouseClick(form.Button_Cancel, Qt::LeftButton);

    QCOMPARE(form.result(), int(QDialog::Rejected));
    QVERIFY(!form.isVisible());
    QCOMPARE(settings, kStart);
}

void TestSettingsDialog::enterAndEscapeDoNothing_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");

    // Four focus targets times three keys give twelve rows; in a default QDialog, Enter would
    // press the default button and Escape would reject.
    for (const char *focus : {"Edit_DNS", "Edit_Mail", "Button_OK", "Button_Cancel"}) {
        QTest::addRow("Enter in %s", focus) << focus << int(Qt::Key_Return);
        QTest::addRow("keypad Enter in %s", focus) << focus << int(Qt::Key_Enter);
        QTest::addRow("Escape in %s", focus) << focus << int(Qt::Key_Escape);
    }
}

void TestSettingsDialog::enterAndEscapeDoNothing()
{
    QFETCH(QString, focus);
    QFETCH(int, key);

    MailSettings settings = kStart;
    ScriptedDialogs dialogs;
    TForm_Settings form(settings, dialogs, nullptr);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.activateWindow();
    form.Edit_Name->setText("Changed");

    // The lookup uses object names, so the dialog's widgets must carry names equal to these member
    // names.
    auto *target = form.findChild<QWidget *>(focus);
    QVERIFY(target);
    target->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), target);

    QTest::keyClick(target, Qt::Key(key));
    // The short wait lets any queued reaction to the key happen before the dialog is checked for
    // still being visible.
    QTest::qWait(50);
    QVERIFY(form.isVisible());
    QCOMPARE(settings, kStart);
    QVERIFY(dialogs.shown.isEmpty());
}

// Checks the relay host and login fields, the password echo mode and the port's link to the
// encryption choice, which index 1 sets to TLS and index 0 to STARTTLS.
void TestSettingsDialog::relayServerIsEditedToo()
{
    MailSettings settings = kStart;
    settings.RelayHost = "smtp.example.net";
    settings.RelayUser = "ann";
    settings.RelayPassword = "old secret";
    const MailSettings before = settings;
    ScriptedDialogs dialogs;
    TForm_Settings form(settings, dialogs, nullptr);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.Edit_RelayHost->text(), QString("smtp.example.net"));
    QCOMPARE(form.Spin_RelayPort->value(), 587);
    QCOMPARE(form.Combo_RelayCrypto->currentText(), QString("STARTTLS"));
    QCOMPARE(form.Edit_RelayPassword->echoMode(), QLineEdit::Password);
    QCOMPARE(form.Edit_RelayPassword->text(), QString("old secret"));

    // TLS from the start moves the usual port along; a port of the user's own stays.
    form.Combo_RelayCrypto->setCurrentIndex(1);
    QCOMPARE(form.Spin_RelayPort->value(), 465);
    form.Combo_RelayCrypto->setCurrentIndex(0);
    QCOMPARE(form.Spin_RelayPort->value(), 587);
    form.Spin_RelayPort->setValue(2525);
    // After the user sets 2525, switching to TLS no longer moves the port, because the port
    // follows only while it holds the other choice's usual value.
    form.Combo_RelayCrypto->setCurrentIndex(1);
    QCOMPARE(form.Spin_RelayPort->value(), 2525);

    form.Edit_RelayHost->clear();
    QTest::keyClicks(form.Edit_RelayHost, " mail.example.org ");
    form.Edit_RelayUser->clear();
    QTest::keyClicks(form.Edit_RelayUser, "ann.lee");
    form.Edit_RelayPassword->clear();
    QTest::keyClicks(form.Edit_RelayPassword, "new secret");
    QCOMPARE(settings, before); // nothing until OK
    QTest::mouseClick(form.Button_OK, Qt::LeftButton);

    MailSettings expected = kStart;
    // Unlike the three upper fields, the relay host is trimmed of the blanks typed around it.
    expected.RelayHost = "mail.example.org";
    expected.RelayPort = 2525;
    expected.RelayCrypto = RelayEncryption::Tls;
    expected.RelayUser = "ann.lee";
    expected.RelayPassword = "new secret";
    QCOMPARE(settings, expected);
}

void TestSettingsDialog::questionButtonExplainsTheDnsServer()
{
    MailSettings settings = kStart;
    ScriptedDialogs dialogs;
    TForm_Settings form(settings, dialogs, nullptr);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QTest::mouseClick(form.Button_DNS, Qt::LeftButton);

    QCOMPARE(dialogs.shown.size(), 1);
    QCOMPARE(dialogs.shown.first().kind, QString("information"));
    // The text is compared exactly, including its \r line breaks and the blank line made by two of
    // them.
    QCOMPARE(dialogs.lastText(),
             QString("How to get your DNS (xxx.xxx.xxx.xxx):\r"
                     "Start->Settings->Network & Dialup Connections->\r"
                     "Local Area Connection->Properties->\r"
                     "Internet Protocol (TCP/IP)->Preferred DNS Server.\r\r"
                     "If you can't get your dns server, choose the\r"
                     "DNS from my ISP: 9.9.9.9."));
    // The explanation neither closes the dialog nor changes any setting.
    QVERIFY(form.isVisible());
    QCOMPARE(settings, kStart);
}

void TestSettingsDialog::tabOrder()
{
    MailSettings settings = kStart;
    ScriptedDialogs dialogs;
    TForm_Settings form(settings, dialogs, nullptr);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.activateWindow();
    QTRY_VERIFY(form.isActiveWindow());

    // The first control in tab order has the focus when the dialog opens.
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(form.Edit_DNS));

    // Eleven Tab presses go once round the whole ring: the DNS help button comes after Cancel, and
    // the last press lands back on the DNS field.
    const QList<QWidget *> order = {form.Edit_Name,         form.Edit_Mail,      form.Edit_RelayHost,
                                    form.Spin_RelayPort,    form.Combo_RelayCrypto, form.Edit_RelayUser,
                                    form.Edit_RelayPassword, form.Button_OK,    form.Button_Cancel,
                                    form.Button_DNS,        form.Edit_DNS};
    for (QWidget *next : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTRY_COMPARE(QApplication::focusWidget(), next);
    }
    // The label takes no focus, so Tab never stops on it.
    QCOMPARE(form.Label_DNSServer->focusPolicy(), Qt::NoFocus);
}

void TestSettingsDialog::centredOverTheMainWindow()
{
    QWidget mainWindow;
    mainWindow.setGeometry(300, 200, 800, 600);
    mainWindow.show();
    QVERIFY(QTest::qWaitForWindowExposed(&mainWindow));

    MailSettings settings = kStart;
    ScriptedDialogs dialogs;
    TForm_Settings form(settings, dialogs, &mainWindow);
    // The main window is passed in, yet the dialog is not its child widget, so it opens as a
    // window of its own.
    QVERIFY(!form.parentWidget()); // owned by nobody, as the main window's dialogs are
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // Frame centres are compared, title bars included, and a total offset of up to two pixels is
    // allowed for rounding.
    const QPoint offset = form.frameGeometry().center() - mainWindow.frameGeometry().center();
    QVERIFY2(offset.manhattanLength() <= 2, qPrintable(QStringLiteral("off by %1,%2")
                                                           .arg(offset.x())
                                                           .arg(offset.y())));
}

JUMBLETOP_TEST_MAIN(TestSettingsDialog)
#include "TestSettingsDialog.moc"
