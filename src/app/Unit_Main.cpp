/*
 * Builds and runs the main window. The constructor makes the three tab pages, the status bar and
 * the card view's pop-up menu, links the card view to the catalogue's data set, installs key and
 * mouse filters, and then calls each concern's setup routine. The card view shows GameCardModel
 * through GameFilterModel, and C_Fla's current row and the focused card are kept as one game in
 * both directions. Choosing an entry in Combo_Database checks the file, converts it if needed, and
 * opens Connection and then C_Fla behind a wait window. The first show loads settings and lists
 * catalogues; closing stops mail, saves settings and drops server calls.
 */
#include "Unit_Main.h"

#include "ServerCall.h"

#include "DataError.h"
#include "DesignPanel.h"
#include "FileTools.h"
#include "Fonts.h"
#include "GameCardModel.h"
#include "GameFilterModel.h"
#include "MenuPictures.h"
#include "UserDialogs.h"
#include "Unit_Utils.h"
#include "Unit_Wait.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QOpenGLWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>
#include <QWebEngineView>

// Set by the constructor and cleared by the destructor only while it still points at that window.
TForm_Main *Form_Main = nullptr;

namespace {

// Controls were laid out for a client area 506 pixels wide.
constexpr int kDesignWidth = 506;

// Each "%s" in these messages is replaced by withPath; they are not printf formats.
const QString kNotExist = QStringLiteral("Jumbletop database \"%s\" does not exist!");
const QString kInUse = QStringLiteral(
    "Jumbletop database file \"%s\" is used by another process.\rMaybe you have another instance of "
    "the Jumbletop application running.");
const QString kReadOnly = QStringLiteral(
    "Jumbletop database file \"%s\" is \"Read Only\".\rRemove the \"Read Olny\" atribute.");
const QString kCouldNotOpen = QStringLiteral(
    "Could not open the Jumbletop database. Causes:\r\r-Application was not installed properly. To "
    "install it you need administration rights.\r-Database file is corupted.\r-Application can't "
    "work in the network.");

// The message is taken by value, so the constant is untouched, and every "%s" in the copy becomes
// path.
QString withPath(QString message, const QString &path)
{
    return message.replace(QLatin1String("%s"), path);
}

QFont formFont()
{
    return windowFont(11); // laid out for MS Sans Serif, 11 pixels
}

} // namespace

// Members are built in declaration order with Connection first, so the data set, query and stored
// procedure get a built connection. The connection's name carries a fresh UUID, so each window's
// name is distinct.
TForm_Main::TForm_Main(const QString &appDir, UserDialogs &dialogs, QWidget *parent)
    : QWidget(parent),
      Connection(QStringLiteral("catalogue-") + QUuid::createUuid().toString(QUuid::WithoutBraces)),
      C_Fla(Connection),
      D_Fla(C_Fla),
      Q_Ex1(Connection),
      S_Fla(Connection, QStringLiteral("FLASH_UTUMB"), {QStringLiteral("FLA_ID"), QStringLiteral("FLA_TUMB")}),
      m_dialogs(dialogs)
{
    // Set before the pages are built and before the setup routines below run.
    Form_Main = this;
    setObjectName(QStringLiteral("Form_Main"));
    setWindowTitle(QStringLiteral("Jumbletop 1.01"));
    setFont(formFont());
    setMinimumSize(450, 350);
    resize(514, 460);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    // WebEngine's views draw through OpenGL, and the first such view to come
    // into a window already on the screen makes Qt build the window anew: a
    // new native window, which flickers and is placed again on X11 and is a
    // new surface on Wayland, a moment after start. A stand-in of that kind,
    // there before the window is first made, gives it that drawing from the
    // start.
    auto *openGLComposition = new QOpenGLWidget(this);
    openGLComposition->setObjectName(QStringLiteral("openGLComposition"));
    openGLComposition->hide();

    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    buildSelectPage();
    buildGamePage();
    buildWebPage();
    buildStatusBar();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(PageControl, 1);
    layout->addWidget(StatusBar);

    Button_ScreenShot = new QPushButton(QStringLiteral("Shot"), this);
    Button_ScreenShot->setObjectName(QStringLiteral("Button_ScreenShot"));
    Button_ScreenShot->hide();

    // The failure paths of Combo_DatabasePropertiesChange start this timer after their message
    // box. The window then closes from the event loop 100 ms later, not from inside the handler.
    Timer_Close = new QTimer(this);
    Timer_Close->setInterval(100);
    connect(Timer_Close, &QTimer::timeout, this, &TForm_Main::Timer_CloseTimer);
    Timer_Web = new QTimer(this);
    // Started only in FormShow.
    Timer_Web->setInterval(1000);

    connect(&D_Fla, &DataSource::DataChange, this, &TForm_Main::D_FlaDataChange);

    buildPopupMenu();
    // Keys arrive at the view itself and double clicks at its viewport, so both are filtered.
    G_C->installEventFilter(this);
    G_C->viewport()->installEventFilter(this);
    // Sees every key before the control that has the focus does.
    ApplicationEvents = new ApplicationEventFilter(this);
    qApp->installEventFilter(ApplicationEvents);

    // Run once all controls and the pop-up menu exist.
    setupPlaying();
    setupEditing();
    setupServerCalls();
    setupMail();
    setupFavorites();
    setupWebPage();
    setupSearch();
    setupThumbnails();

    // Ensures exactly one trailing slash is added when missing: "/opt/app" becomes "/opt/app/",
    // and "/opt/app/" stays as it is.
    AppDir = appDir.endsWith(QLatin1Char('/')) ? appDir : appDir + QLatin1Char('/');
    FormCreate();
}

TForm_Main::~TForm_Main()
{
    // The application-wide filter is removed first, so no key reaches the window while it is being
    // torn down.
    qApp->removeEventFilter(ApplicationEvents);
    stopMail();
    // The data set is closed before the connection it reads through.
    C_Fla.Close();
    Connection.Close();
    if (Form_Main == this)
        Form_Main = nullptr;
}

void TForm_Main::buildSelectPage()
{
    Tab_Select = new QWidget;
    Tab_Select->setObjectName(QStringLiteral("Tab_Select"));
    Panel_Top = new DesignPanel(kDesignWidth);
    Panel_Top->setObjectName(QStringLiteral("Panel_Top"));
    Panel_Top->setFixedHeight(25);
    Label_Database = new QLabel(QStringLiteral("Database"));
    Label_Database->setObjectName(QStringLiteral("Label_Database"));
    // Rectangles are in the 506-pixel design space of kDesignWidth; the Stretch anchor lets the
    // combo widen with the window.
    Panel_Top->place(Label_Database, QRect(6, 5, 48, 14));
    Combo_Database = new QComboBox;
    Combo_Database->setObjectName(QStringLiteral("Combo_Database"));
    Combo_Database->setEditable(false);
    Panel_Top->place(Combo_Database, QRect(56, 1, 450, 21), DesignPanel::Anchor::Stretch);
    connect(Combo_Database, &QComboBox::currentIndexChanged, this,
            &TForm_Main::Combo_DatabasePropertiesChange);

    G_C = new GameCardView;
    G_C->setObjectName(QStringLiteral("G_C"));
    G_C->setSelectionMode(QAbstractItemView::SingleSelection);
    G_C->setSelectionBehavior(QAbstractItemView::SelectItems);
    G_C->setEditTriggers(QAbstractItemView::NoEditTriggers);
    G_C->setDragEnabled(false);
    m_cards = new GameCardModel(C_Fla, this);
    m_cardFilter = new GameFilterModel(m_cards, this);
    G_C->setModel(m_cardFilter);
    G_C->setItemDelegate(new GameCardDelegate(G_C));

    // The focused card and the current row are one game.
    connect(G_C->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) {
                // Focus moves C_Fla only in Browse state and only when the row differs. This keeps
                // an edit from being left and stops a loop with followCurrentRow.
                const int row = m_cardFilter->mapToSource(current).row();
                if (current.isValid() && C_Fla.Active() && C_Fla.state() == ClientDataSet::State::Browse
                    && row != C_Fla.currentIndex())
                    C_Fla.setCurrentIndex(row);
            });
    // Moves the view's focus to C_Fla's current row. A negative row means there is no current row,
    // and nothing changes.
    auto followCurrentRow = [this] {
        const int row = C_Fla.currentIndex();
        if (row < 0)
            return;
        // Invalid while the search hides the current game: no card has the focus.
        const QModelIndex index = m_cardFilter->mapFromSource(m_cards->index(row));
        if (!index.isValid())
            return;
        // The comparison keeps this and the currentChanged handler above from calling each other
        // back and forth.
        if (G_C->currentIndex() != index)
            G_C->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    };
    connect(&C_Fla, &ClientDataSet::currentChanged, this, followCurrentRow);
    // After a filter reset the view has lost its current card, so it is set again from C_Fla.
    connect(m_cardFilter, &QAbstractItemModel::modelReset, this, followCurrentRow);

    auto *layout = new QVBoxLayout(Tab_Select);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Panel_Top);
    layout->addWidget(G_C, 1);
    PageControl->addTab(Tab_Select, QStringLiteral("Select a game"));
}

void TForm_Main::buildGamePage()
{
    Tab_Game = new QWidget;
    Tab_Game->setObjectName(QStringLiteral("Tab_Game"));
    Panel_PlayCenter = new QLabel(QStringLiteral("Double click on a game from \"Select a game\" tab."));
    Panel_PlayCenter->setObjectName(QStringLiteral("Panel_PlayCenter"));
    Panel_PlayCenter->setAlignment(Qt::AlignCenter);
    // A minimum of 1 by 1 lets the layout shrink the panel below the size of its text.
    Panel_PlayCenter->setMinimumSize(1, 1);
    Panel_PlayCenter->setAutoFillBackground(true); // a panel in the button-face colour

    Panel_PlayBottom = new DesignPanel(kDesignWidth);
    Panel_PlayBottom->setObjectName(QStringLiteral("Panel_PlayBottom"));
    Panel_PlayBottom->setFixedHeight(24);
    Panel_PlayBottom->setAutoFillBackground(true);
    QPalette silver = Panel_PlayBottom->palette();
    silver.setColor(QPalette::Window, QColor(0xC0, 0xC0, 0xC0));
    Panel_PlayBottom->setPalette(silver);
    Radio_Screenshot = new QRadioButton(QStringLiteral("Screenshot"));
    Radio_Screenshot->setObjectName(QStringLiteral("Radio_Screenshot"));
    Panel_PlayBottom->place(Radio_Screenshot, QRect(1, 5, 75, 17));
    // "&&" shows one ampersand, since a single one marks a keyboard shortcut.
    Radio_Game = new QRadioButton(QStringLiteral("Game && screenshot"));
    Radio_Game->setObjectName(QStringLiteral("Radio_Game"));
    Radio_Game->setChecked(true);
    Panel_PlayBottom->place(Radio_Game, QRect(77, 5, 114, 17));
    Combo_Mail = new QComboBox;
    Combo_Mail->setObjectName(QStringLiteral("Combo_Mail"));
    Combo_Mail->setEditable(true);
    Combo_Mail->setInsertPolicy(QComboBox::NoInsert);
    Panel_PlayBottom->place(Combo_Mail, QRect(192, 3, 210, 19), DesignPanel::Anchor::Stretch);
    Button_Send = new QPushButton(QStringLiteral("Send"));
    Button_Send->setObjectName(QStringLiteral("Button_Send"));
    Panel_PlayBottom->place(Button_Send, QRect(405, 4, 48, 18), DesignPanel::Anchor::Right);
    Button_CancelMail = new QPushButton(QStringLiteral("Cancel"));
    Button_CancelMail->setObjectName(QStringLiteral("Button_CancelMail"));
    // Cancel takes Send's rectangle, so only one of the two is visible at a time.
    Panel_PlayBottom->place(Button_CancelMail, QRect(405, 4, 48, 18), DesignPanel::Anchor::Right);
    Button_CancelMail->setVisible(false);
    Button_Settings = new QPushButton(QStringLiteral("Settings"));
    Button_Settings->setObjectName(QStringLiteral("Button_Settings"));
    Panel_PlayBottom->place(Button_Settings, QRect(456, 4, 47, 18), DesignPanel::Anchor::Right);

    auto *layout = new QVBoxLayout(Tab_Game);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Panel_PlayCenter, 1);
    layout->addWidget(Panel_PlayBottom);
    PageControl->addTab(Tab_Game, QStringLiteral("Play the game"));
}

void TForm_Main::buildWebPage()
{
    Tab_WebPage = new QWidget;
    Tab_WebPage->setObjectName(QStringLiteral("Tab_WebPage"));
    Panel_WebTop = new DesignPanel(kDesignWidth);
    Panel_WebTop->setObjectName(QStringLiteral("Panel_WebTop"));
    Panel_WebTop->setFixedHeight(22);
    Label_Navigate = new QLabel(QStringLiteral("Navigate"));
    Label_Navigate->setObjectName(QStringLiteral("Label_Navigate"));
    Panel_WebTop->place(Label_Navigate, QRect(9, 3, 46, 14));
    Combo_Navigate = new QComboBox;
    Combo_Navigate->setObjectName(QStringLiteral("Combo_Navigate"));
    Combo_Navigate->setEditable(true);
    Combo_Navigate->setInsertPolicy(QComboBox::NoInsert);
    Panel_WebTop->place(Combo_Navigate, QRect(56, 0, 416, 21), DesignPanel::Anchor::Stretch);
    Button_Go = new QPushButton(QStringLiteral("Go"));
    Button_Go->setObjectName(QStringLiteral("Button_Go"));
    Panel_WebTop->place(Button_Go, QRect(473, 1, 31, 19), DesignPanel::Anchor::Right);

    Web = new QWebEngineView;
    Web->setObjectName(QStringLiteral("Web"));

    auto *layout = new QVBoxLayout(Tab_WebPage);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Panel_WebTop);
    layout->addWidget(Web, 1);
    PageControl->addTab(Tab_WebPage, QStringLiteral("Web page"));
}

void TForm_Main::buildStatusBar()
{
    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setFixedHeight(19);
    StatusBar->setSizeGripEnabled(true);
    // 200 + 306 = 506, the design width.
    const int widths[2] = {200, 306};
    for (int i = 0; i < 2; ++i) {
        m_statusPanels[i] = new QLabel;
        m_statusPanels[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        m_statusPanels[i]->setFixedWidth(widths[i]);
        StatusBar->addWidget(m_statusPanels[i]);
    }
}

// panel must be 0 or 1, the two labels built in buildStatusBar.
QString TForm_Main::statusText(int panel) const
{
    return m_statusPanels[panel]->text();
}

void TForm_Main::setStatusText(int panel, const QString &text)
{
    m_statusPanels[panel]->setText(text);
}

void TForm_Main::FormCreate()
{
    // Resets the mail state the constructor's member initialisers also set.
    MailInProgress = false;
    LastMailTick = 0;
}

void TForm_Main::FormShow()
{
    if (Combo_Navigate->count() > 0)
        Combo_Navigate->setCurrentIndex(0);
    // Index 2 is the "Web page" tab, the third one added.
    PageControl->setCurrentIndex(2);
    LoadSettings();
    ListDatabases();
    Timer_Web->start();
}

void TForm_Main::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // FormShow and centring run on the first show only, not on each later show.
    if (m_shown)
        return;
    m_shown = true;
    FormShow();
    // Centring comes after FormShow, so it uses the frame size the window has by then.
    centreOnDesktop();
}

void TForm_Main::centreOnDesktop()
{
    QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect desktop = screen->availableGeometry();
    const QSize outer = frameGeometry().size();
    // The frame's size includes the title bar. Example: with available geometry 1920 x 1040 at (0,
    // 0), the centre is (959, 519). A 530 x 500 frame then gives (959 - 265, 519 - 250) + (1, 1) =
    // (695, 270).
    move(desktop.center() - QPoint(outer.width() / 2, outer.height() / 2) + QPoint(1, 1));
}

void TForm_Main::closeEvent(QCloseEvent *event)
{
    // Set first, so handlers reached during the steps below can see that the window is closing.
    m_closing = true;
    stopMail();
    SaveSettings();
    // A call that hangs on a silent server must not keep the program from
    // ending: the server's connections are dropped, and the calls end at once.
    if (m_openLink)
        ServerCall::abandon(m_openLink->host, m_openLink->port);
    // abandonAll is called only when some call is still running.
    if (ServerCall::running() > 0)
        ServerCall::abandonAll();
    QWidget::closeEvent(event);
}

void TForm_Main::Timer_CloseTimer()
{
    Timer_Close->stop();
    close();
}

std::unique_ptr<TForm_Wait> TForm_Main::showWaitWindow()
{
    // On screen before the engine attaches, which holds the UI thread.
    auto wait = std::make_unique<TForm_Wait>(this);
    m_waitWindow = wait.get();
    wait->show();
    // The repaint and event pass put the window on the screen before the caller's blocking open
    // begins.
    wait->repaint();
    QApplication::processEvents();
    return wait;
}

CatalogueEntry TForm_Main::databaseEntry(int index) const
{
    return Combo_Database->itemData(index).value<CatalogueEntry>();
}

void TForm_Main::Combo_DatabasePropertiesChange()
{
    // -1 when the combo is empty or cleared.
    if (Combo_Database->currentIndex() < 0)
        return;
    // The entry names its own file: the one it was listed from, in any case.
    const CatalogueEntry entry = databaseEntry(Combo_Database->currentIndex());
    // A catalogue on a server has no local file to check.
    if (entry.isLink()) {
        openCatalogueLink(entry);
        return;
    }
    const QString path = entry.displayPath();

    // The local checks run in order: the file exists, no other holder has locked it, and it is
    // writable. Each failure shows its message and starts Timer_Close, so the program closes.
    if (!FileTools::isFile(entry.file)) {
        m_dialogs.information(this, withPath(kNotExist, path));
        Timer_Close->start();
        return;
    }
    if (FileTools::isLockedByAnotherHolder(entry.file)) {
        m_dialogs.information(this, withPath(kInUse, path));
        Timer_Close->start();
        return;
    }
    if (FileTools::isReadOnly(entry.file)) {
        m_dialogs.information(this, withPath(kReadOnly, path));
        Timer_Close->start();
        return;
    }
    // A file an older engine wrote is converted first, or not opened at all.
    if (!ConvertOldCatalogue(entry))
        return;

    // The previous catalogue is closed before the connection is reconfigured. A failed open below
    // therefore leaves no catalogue open.
    C_Fla.Close();
    Connection.Close();
    // An empty host with port -1 sets no server, since this catalogue is a local file.
    Connection.setServer(QString(), -1);
    m_openLink.reset();
    // Kept for as long as the catalogue is open; it is reset when opening fails.
    m_engineFileName = std::make_unique<EngineFileName>(entry.file);
    Connection.setParam(QStringLiteral("Database"), m_engineFileName->path());
    Connection.setParam(QStringLiteral("User_Name"), DatabaseUser);
    Connection.setParam(QStringLiteral("Password"), DatabasePassword);

    // The wait window lives until this method returns.
    const std::unique_ptr<TForm_Wait> wait = showWaitWindow();
    try {
        Connection.Open();
        C_Fla.Open();
        // The open catalogue is recorded only after both Connection and C_Fla opened.
        OpenDatabasePath = path;
        OpenDatabase = entry;
    } catch (const DataError &) {
        C_Fla.Close();
        Connection.Close();
        m_engineFileName.reset();
        // Hidden so the message box does not sit behind it.
        wait->hide();
        m_dialogs.information(this, kCouldNotOpen);
    }
}

void TForm_Main::D_FlaDataChange()
{
    // With no rows there is no FLA_POINTS to read, and the panel keeps its text.
    if (C_Fla.IsEmpty())
        return;
    try {
        setStatusText(0, QStringLiteral("Played %1 times").arg(C_Fla.FieldByName(QStringLiteral("FLA_POINTS")).AsInteger()));
        // Paints the status panel at once, even while a longer step is still running.
        QApplication::processEvents();
    } catch (const DataError &) {
        // the previous text stays
    }
}

void TForm_Main::buildPopupMenu()
{
    // The menu uses list indexes that match drawMenuPictures' order: 7 favourites, 0 add, 1 play,
    // 2 rename, 3 delete, 4 add a game, 5 help.
    ImageList = drawMenuPictures();
    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
    // A flat menu in the system's colours: Tahoma 8 pt, a 24-pixel picture
    // column, the selected item in the highlight colour with a border of it.
    PopupMenu->setStyleSheet(QStringLiteral(
        "QMenu { font-family: Tahoma; font-size: 11px; background: palette(button);"
        "  border: 1px solid palette(mid); padding: 1px; }"
        "QMenu::item { padding: 3px 16px 3px 6px; border: 1px solid transparent;"
        "  color: palette(window-text); background: palette(button); }"
        "QMenu::item:selected { background: palette(highlight); border: 1px solid palette(highlight);"
        "  color: palette(window-text); }"
        "QMenu::item:disabled { color: palette(mid); }"
        "QMenu::icon { left: 4px; }"
        "QMenu::separator { height: 1px; background: palette(mid); margin: 3px 2px 3px 26px; }"));

    Menu_Favorites = PopupMenu->addMenu(ImageList.at(7), QStringLiteral("Favorites"));
    Menu_Favorites->setObjectName(QStringLiteral("Menu_Favorites"));
    // The submenu is given the same style sheet explicitly.
    Menu_Favorites->setStyleSheet(PopupMenu->styleSheet());
    Menu_AddFavorites = Menu_Favorites->addAction(ImageList.at(0), QStringLiteral("Add to favorites"));
    Menu_AddFavorites->setObjectName(QStringLiteral("Menu_AddFavorites"));
    N4 = Menu_Favorites->addSeparator();
    PopupMenu->addSeparator();
    Menu_PlayTheGame = PopupMenu->addAction(ImageList.at(1), QStringLiteral("Play the game"));
    Menu_PlayTheGame->setObjectName(QStringLiteral("Menu_PlayTheGame"));
    QFont bold = Menu_PlayTheGame->font();
    bold.setBold(true);
    Menu_PlayTheGame->setFont(bold);
    // The default action is shown bold. It and a double click both call G_TDblClick.
    PopupMenu->setDefaultAction(Menu_PlayTheGame);
    PopupMenu->addSeparator();
    Menu_Rename = PopupMenu->addAction(ImageList.at(2), QStringLiteral("Rename game"));
    Menu_Rename->setObjectName(QStringLiteral("Menu_Rename"));
    Menu_DeleteGame = PopupMenu->addAction(ImageList.at(3), QStringLiteral("Delete game"));
    Menu_DeleteGame->setObjectName(QStringLiteral("Menu_DeleteGame"));
    Addaflashgame1 = PopupMenu->addAction(ImageList.at(4), QStringLiteral("Add a flash game"));
    Addaflashgame1->setObjectName(QStringLiteral("Addaflashgame1"));
    PopupMenu->addSeparator();
    Menu_Help = PopupMenu->addAction(ImageList.at(5), QStringLiteral("Help page"));
    Menu_Help->setObjectName(QStringLiteral("Menu_Help"));

    connect(Menu_AddFavorites, &QAction::triggered, this, &TForm_Main::Menu_AddFavoritesClick);
    connect(Menu_PlayTheGame, &QAction::triggered, this, &TForm_Main::G_TDblClick);
    connect(Menu_Rename, &QAction::triggered, this, &TForm_Main::Menu_RenameClick);
    connect(Menu_DeleteGame, &QAction::triggered, this, &TForm_Main::Menu_DeleteGameClick);
    connect(Addaflashgame1, &QAction::triggered, this, &TForm_Main::Addaflashgame1Click);
    connect(Menu_Help, &QAction::triggered, this, &TForm_Main::Menu_HelpClick);
    connect(PopupMenu, &QMenu::aboutToShow, this, &TForm_Main::PopupMenuPopup);

    G_C->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(G_C, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        // The commands act on the card that was right-clicked.
        const QModelIndex under = G_C->indexAt(pos);
        // A right click on empty space keeps the card that was current.
        if (under.isValid())
            G_C->setCurrentIndex(under);
        // A search that shows no card leaves no card for the commands to act on.
        if (m_cardFilter->isFiltering() && m_cardFilter->rowCount() == 0)
            return;
        // The view reports pos in its viewport's coordinates, so it is mapped from the viewport.
        PopupMenu->popup(G_C->viewport()->mapToGlobal(pos));
    });
}

void TForm_Main::G_CKeyDown(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        G_TDblClick();
    else if (event->key() == Qt::Key_F5)
        refreshSharedCatalogue();
}

bool TForm_Main::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == G_C && event->type() == QEvent::KeyPress) {
        // The search bar sees keys first; a key it uses goes no further.
        if (searchKey(static_cast<QKeyEvent *>(event)))
            return true;
        G_CKeyDown(static_cast<QKeyEvent *>(event));
        // Return and F5 are acted on, but the key still goes on to the view, so arrows and other
        // keys keep working.
        return false;
    }
    if (watched == G_C->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            G_TDblClick();
            // A left double click is consumed, so the view does not act on it too.
            return true;
        }
    }
    if (watched == Panel_PlayCenter && event->type() == QEvent::Resize)
        Tab_GameResize();
    return QWidget::eventFilter(watched, event);
}

bool ApplicationEventFilter::eventFilter(QObject *watched, QEvent *event)
{
    // A key event travels from the focused control up to its window, passing
    // the application's filters once per control on the way: it is taken once,
    // where it starts.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        // When there is no focused control, the active window is the start; when there is neither,
        // each pass of the key is handed on.
        QWidget *start = QApplication::focusWidget();
        if (!start)
            start = QApplication::activeWindow();
        if (watched == start || !start) {
            m_form->ApplicationEventsMessage(event);
            // The full-screen keys are the window's, kept from the game;
            // every other key goes on to its control as usual.
            return m_form->PlayAreaKeyDown(static_cast<QKeyEvent *>(event));
        }
    }
    return false;
}
