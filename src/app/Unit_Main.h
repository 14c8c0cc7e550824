#pragma once

#include "ClientDataSet.h"
#include "DataSource.h"
#include "MailSettings.h"
#include "SqlConnection.h"
#include "SqlQuery.h"

#include <QWidget>
#include <memory>

class DesignPanel;
class GameCardModel;
class QComboBox;
class QLabel;
class QListView;
class QMenu;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QTabWidget;
class QTimer;
class QWebEngineView;
class UserDialogs;

// The main window: three pages ("Select a game", "Play the game", "Web page"),
// the status bar, and the data-access chain of the open catalogue.
// Controls are public members, named as in the program's design, so that the
// handlers read like the steps they carry out.
class TForm_Main final : public QWidget
{
    Q_OBJECT
public:
    // appDir: the directory the program works in (catalogues, working files),
    // ending in '/'. The product passes the executable's directory.
    TForm_Main(const QString &appDir, UserDialogs &dialogs, QWidget *parent = nullptr);
    ~TForm_Main() override;

    // --- shared state ---
    QString AppDir;
    QString OpenDatabasePath;
    bool MailInProgress = false;
    quint32 LastMailTick = 0;
    bool MailSucceeded = false;
    MailSettings Mail; // DnsServer, SenderName, SenderMail
    // The catalogue login, a setting of its own (kept out of the data layer).
    QString DatabaseUser;
    QString DatabasePassword;

    // --- controls ---
    QTabWidget *PageControl;
    QWidget *Tab_Select;
    QWidget *Tab_Game;
    QWidget *Tab_WebPage;
    DesignPanel *Panel_Top;
    QLabel *Label_Database;
    QComboBox *Combo_Database;
    QListView *G_C; // the card view of the grid G
    DesignPanel *Panel_PlayBottom;
    QRadioButton *Radio_Screenshot;
    QRadioButton *Radio_Game;
    QComboBox *Combo_Mail;
    QPushButton *Button_Send;
    QPushButton *Button_Settings;
    QLabel *Panel_PlayCenter;
    DesignPanel *Panel_WebTop;
    QLabel *Label_Navigate;
    QComboBox *Combo_Navigate;
    QPushButton *Button_Go;
    QWebEngineView *Web;
    QStatusBar *StatusBar;
    QPushButton *Button_ScreenShot;
    QTimer *Timer_Close;
    QTimer *Timer_Web;

    // --- data-access chain ---
    SqlConnection Connection;
    ClientDataSet C_Fla;
    DataSource D_Fla;
    SqlQuery Q_Ex1;
    StoredProc S_Fla;

    // The two text panels of the status bar.
    QString statusText(int panel) const;
    void setStatusText(int panel, const QString &text);
    UserDialogs &dialogs() const { return m_dialogs; }
    GameCardModel *cardModel() const { return m_cards; }

    // --- handlers ---
    void FormCreate();
    void FormShow();
    void Combo_DatabasePropertiesChange();
    void Timer_CloseTimer();
    void D_FlaDataChange();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildSelectPage();
    void buildGamePage();
    void buildWebPage();
    void buildStatusBar();
    void centreOnDesktop();

    UserDialogs &m_dialogs;
    GameCardModel *m_cards = nullptr;
    QLabel *m_statusPanels[2] = {nullptr, nullptr};
    bool m_shown = false;
};

// The one main window of the program, as the free routines reach it.
extern TForm_Main *Form_Main;
