#pragma once

#include "AddGamesJob.h"
#include "CatalogueEntry.h"
#include "CatalogueLink.h"
#include "ClientDataSet.h"
#include "DataSource.h"
#include "EngineFileName.h"
#include "FileCopy.h"
#include "MailSettings.h"
#include "SqlConnection.h"
#include "SqlQuery.h"
#include "Unit_Relay.h"

#include <QIcon>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

class ApplicationEventFilter;
class AutoThumbnailer;
class CardSearchBar;
class DesignPanel;
class FlashPlayer;
class QAction;
class TForm_Wait;
class QEvent;
class QKeyEvent;
class GameCardModel;
class GameFilterModel;
class QComboBox;
class QLabel;
class QListView;
class QMenu;
class QProgressDialog;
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
    // The catalogue that OpenDatabasePath names; null until one has opened.
    CatalogueEntry OpenDatabase;
    bool MailInProgress = false;
    quint32 LastMailTick = 0;
    bool MailSucceeded = false;
    MailSettings Mail; // DnsServer, SenderName, SenderMail
    // The catalogue login, a setting of its own (kept out of the data layer).
    QString DatabaseUser;
    QString DatabasePassword;
    // The Flash player of the game now loaded, or null. Only the play command
    // creates and frees it.
    ::FlashPlayer *FlashPlayer = nullptr;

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
    // Where Send stands while a mail is on its way.
    QPushButton *Button_CancelMail;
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
    ApplicationEventFilter *ApplicationEvents;

    // --- pop-up menu of the card view ---
    QMenu *PopupMenu;
    QMenu *Menu_Favorites;
    QAction *Menu_AddFavorites;
    QAction *N4;
    QAction *Menu_PlayTheGame;
    QAction *Menu_Rename;
    QAction *Menu_DeleteGame;
    QAction *Addaflashgame1;
    QAction *Menu_Help;
    QList<QIcon> ImageList; // the menu's nine 16 x 16 pictures

    // --- data-access chain ---
    SqlConnection Connection;
    ClientDataSet C_Fla;
    DataSource D_Fla;
    SqlQuery Q_Ex1;
    StoredProc S_Fla;
    // The play counter, raised once per play.
    static inline const QString kPlayCounterSQL = QStringLiteral("UPDATE FLASH SET FLA_POINTS=FLA_POINTS+1 WHERE FLA_ID=?");

    // The two text panels of the status bar.
    // The catalogue that an entry of Combo_Database stands for.
    CatalogueEntry databaseEntry(int index) const;
    QString statusText(int panel) const;
    void setStatusText(int panel, const QString &text);
    UserDialogs &dialogs() const { return m_dialogs; }
    GameCardModel *cardModel() const { return m_cards; }
    // The cards the view shows: all of them, or those the search bar finds.
    GameFilterModel *cardFilter() const { return m_cardFilter; }

    // --- finding a game (Unit_Main_Search.cpp) ---
    CardSearchBar *SearchBar = nullptr;
    void OpenSearch(const QString &typed = {});
    void SearchChange(const QString &text);
    void SearchAccept();
    void SearchClose();

    // --- thumbnails made by playing a new game out of sight (Unit_Main_Thumbnails.cpp) ---
    AutoThumbnailer *Thumbnailer = nullptr;
    // Queues a game of the open catalogue; it gets a picture unless it has
    // one (or gets one with F2) before the picture is ready.
    void MakeThumbnail(int flaId);

    // --- catalogues an older engine wrote (Unit_Main_Convert.cpp) ---
    // Asks to convert the catalogue when an older engine wrote it, and does so
    // with a progress dialog; false when it is not to be opened (the user said
    // no or cancelled, or it could not be converted: the user has been told).
    bool ConvertOldCatalogue(const CatalogueEntry &entry);
    // The message for a shared catalogue that the server's engine refused as
    // older than itself; empty for any other failure.
    static QString oldSharedCatalogueMessage(const CatalogueLink &link, const QString &engineText);

    // --- a catalogue handed over from outside (Unit_Main_OpenFile.cpp) ---
    // Opens nativePath (absolute, NAME.GAME or NAME.GAMELINK) as soon as no
    // box is open: from the data directory as if chosen in Combo_Database,
    // from elsewhere after asking to copy it there. Anything else is refused
    // in a box and changes nothing.
    void OpenCatalogueFile(const QByteArray &nativePath);

    // --- handlers ---
    // start-up, catalogues, card view (Unit_Main.cpp)
    void FormCreate();
    void FormShow();
    void Combo_DatabasePropertiesChange();
    void Timer_CloseTimer();
    void D_FlaDataChange();
    void G_CKeyDown(QKeyEvent *event);
    // playing, screenshots and thumbnails (Unit_Main_Play.cpp)
    void G_TDblClick();
    void RaisePlayCounter(int flaId);
    void Tab_GameResize();
    // Gives the play area the size it will have when its tab shows.
    void layOutGamePage();
    // Once the player is prepared, paints the Game tab and the window out of
    // sight, so that the first game does not wait for their first drawing.
    void warmUpGamePage();
    void ApplicationEventsMessage(QEvent *event);
    void Button_ScreenShotClick();
    // The play area on the whole screen and back (Alt+Enter, Esc, Ruffle's menu).
    void PlayAreaFullScreen(bool on);
    bool PlayAreaIsFullScreen() const;
    bool PlayAreaKeyDown(QKeyEvent *event); // true: the key was the window's, not the game's
    // catalogue editing (Unit_Main_Edit.cpp)
    void Menu_RenameClick();
    void Menu_DeleteGameClick();
    void Addaflashgame1Click();
    // Adds several files one after another with a progress dialog and one
    // summary at the end; files without an SWF signature are refused. Used by
    // the add dialog when several files are chosen and for files dropped on the cards.
    void addGameFiles(const QStringList &paths);
    // The add under way, or null.
    AddGamesJob *addJob() const { return m_addJob.get(); }
    // mail and settings (Unit_Main_Mail.cpp)
    void Button_SendClick();
    void RelayDone();
    void Button_SettingsClick();
    void Button_CancelMailClick();
    // Opens the last mail, filled in, in the desktop's mail program.
    void OpenInMailProgram();
    // favourites (Unit_Main_Favorites.cpp)
    void Menu_AddFavoritesClick();
    void PopupMenuPopup();
    void FavoriteClick(QAction *item);
    // Removes the favourites of a game deleted from the open catalogue:
    // new games take the largest id plus one, so the next game added would
    // take its id and an old favourite would play that one.
    void RemoveFavoritesOf(int flaId);
    // web page (Unit_Main_Web.cpp)
    void Menu_HelpClick();
    void Button_GoClick();
    void Combo_NavigateKeyPress(QKeyEvent *event);
    void Timer_WebTimer();

signals:
    // A game added by this window is in the file (for what follows an add, such as its thumbnail).
    void gameAdded(int flaId);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Each concern wires its own handlers, called once from the constructor.
    void setupPlaying();
    void setupEditing();
    void setupMail();
    void setupFavorites();
    void setupWebPage();
    void setupSearch();
    void setupThumbnails();
    bool searchKey(QKeyEvent *event);
    void buildPopupMenu();
    void buildSelectPage();
    void buildGamePage();
    void buildWebPage();
    void buildStatusBar();
    void centreOnDesktop();

    UserDialogs &m_dialogs;
    GameCardModel *m_cards = nullptr;
    GameFilterModel *m_cardFilter = nullptr;
    QLabel *m_statusPanels[2] = {nullptr, nullptr};
    bool m_shown = false;
    // --- state of the concerns, each kept by its own file ---
    // playing (Unit_Main_Play.cpp)
    // The game whose movie the player shows: F2 stores its picture there,
    // whichever card is current by then.
    struct PlayedGame
    {
        CatalogueEntry catalogue;
        int flaId = 0;
    };
    std::optional<PlayedGame> m_played;
    // editing (Unit_Main_Edit.cpp)
    void startAdding(const QStringList &paths, bool oneChosenFile);
    void addingFinished(bool oneChosenFile);
    // Declared after the data-access chain, so destroyed (cancelled and joined) before it.
    std::unique_ptr<AddGamesJob> m_addJob;
    QPointer<QProgressDialog> m_addProgress;
    QList<QPair<int, QString>> m_addedGames; // committed, not yet in the cache
    bool m_takingAddedGames = false;
    // mail (Unit_Main_Mail.cpp)
    bool m_mailDelivered = false; // LastMailTick holds a delivery of this run
    bool m_mailCancelled = false;
    QString m_mailFailure;             // why the last mail was not delivered
    QString m_mailRecipient;           // the last mail, for the desktop's mail program
    QString m_mailBody;
    bool m_mailWithGame = false;
    bool m_relayPasswordLooked = false;
    void stopMail();
    void showMailButtons(bool sending);
    void lookUpRelayPassword();
    void keepRelayPassword();
public:
    // The 32-bit millisecond tick count, and the worker's port and time-outs:
    // the product's own unless a test sets them.
    quint32 (*TickCount)() = nullptr;
    static quint32 systemTickCount();
    RelayOptions MailOptions;
    QPointer<TRelay> Relay;
private:
    // favourites (Unit_Main_Favorites.cpp)
    // web page (Unit_Main_Web.cpp)
    // shared catalogues (Unit_Main_Shared.cpp)
    std::optional<CatalogueLink> m_openLink; // set while the open catalogue is a server's
    std::unique_ptr<EngineFileName> m_engineFileName; // the open local catalogue's name for the engine
    // The wait window, shown and painted before a catalogue is attached.
    std::unique_ptr<TForm_Wait> showWaitWindow();
    // Opens the catalogue that a .GAMELINK file names; the local file probes do not apply.
    void openCatalogueLink(const CatalogueEntry &entry);
    // Shows the server's failure in words when the open catalogue is shared
    // and the engine's text is one of the server's; false when nothing was shown.
    bool reportServerFailure(const QString &engineText);
    // Shows why the last write was refused when another program deleted the game.
    bool reportGoneGame();
    // Calls to a server: "Waiting for the server H..." while one lasts, and the
    // catalogue closed as a whole when its server stops answering.
    void setupServerCalls();
    void serverSilent(const QString &host, int port);
    QPointer<TForm_Wait> m_waitWindow;
    // catalogues handed over (Unit_Main_OpenFile.cpp)
    void openFilesHandedOver();
    void openOneCatalogueFile(const QByteArray &nativePath);
    FileCopy::Result copyIntoDataDirectory(const CatalogueEntry &source, const QByteArray &target);
    void chooseCatalogue(const CatalogueEntry &entry);
    QList<QByteArray> m_filesToOpen;
    bool m_openingFile = false;
    bool m_closing = false;
public:
    // F5 in the card view: reads a shared catalogue's rows anew, with what
    // the other programs changed. A local catalogue has no other writer.
    void refreshSharedCatalogue();
private:
};

// Sees every event of the application before its control does, and hands the
// keys to the main window: ApplicationEventsMessage, then PlayAreaKeyDown,
// which keeps the full-screen keys from the game.
class ApplicationEventFilter final : public QObject
{
    Q_OBJECT
public:
    explicit ApplicationEventFilter(TForm_Main *form) : QObject(form), m_form(form) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    TForm_Main *m_form;
};

// The one main window of the program, as the free routines reach it.
extern TForm_Main *Form_Main;
