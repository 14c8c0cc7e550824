#pragma once

#include "MailSettings.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class UserDialogs;

// The settings dialog: edits the three mail settings and the relay server in
// the caller's copy. Nothing reaches the settings store from here; the caller
// saves at close (and keeps the relay password where passwords go).
class TForm_Settings final : public QDialog
{
    Q_OBJECT

public:
    // settings is read when the dialog is built and written only by OK;
    // the dialog is centred over centreOver (when given) each time it is shown.
    TForm_Settings(MailSettings &settings, UserDialogs &dialogs, QWidget *centreOver,
                   QWidget *parent = nullptr);

    static QString dnsHelpText();

    QLabel *Label_DNSServer = nullptr;
    QLineEdit *Edit_DNS = nullptr;
    QPushButton *Button_DNS = nullptr;
    QLabel *Label_Name = nullptr;
    QLineEdit *Edit_Name = nullptr;
    QLabel *Label_Email = nullptr;
    QLineEdit *Edit_Mail = nullptr;
    QLabel *Label_RelayHost = nullptr;
    QLineEdit *Edit_RelayHost = nullptr;
    QSpinBox *Spin_RelayPort = nullptr;
    QLabel *Label_RelayCrypto = nullptr;
    QComboBox *Combo_RelayCrypto = nullptr;
    QLabel *Label_RelayUser = nullptr;
    QLineEdit *Edit_RelayUser = nullptr;
    QLabel *Label_RelayPassword = nullptr;
    QLineEdit *Edit_RelayPassword = nullptr;
    QPushButton *Button_OK = nullptr;
    QPushButton *Button_Cancel = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void FormCreate();
    void Button_OKClick();
    void Button_CancelClick();
    void Button_DNSClick();
    void Combo_RelayCryptoChange(int index);

    MailSettings &m_settings;
    UserDialogs &m_dialogs;
    QWidget *m_centreOver;
};
