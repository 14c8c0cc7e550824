#include "Unit_Main.h"

#include "CardSearchBar.h"
#include "GameCardModel.h"
#include "GameFilterModel.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QShortcut>

// Finding a game: a search bar over the card view narrows the cards to the
// names that contain its text. The focused card stays the current row of
// C_Fla throughout, so every command still acts on the card the user sees.

namespace {

QString matchText(int shown, int total)
{
    if (shown == 1)
        return QStringLiteral("1 of %1 games matches").arg(total);
    return QStringLiteral("%1 of %2 games match").arg(shown).arg(total);
}

} // namespace

void TForm_Main::setupSearch()
{
    SearchBar = new CardSearchBar(G_C);
    auto *find = new QShortcut(QKeySequence::Find, Tab_Select);
    find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, this, [this] { OpenSearch(); });
    connect(SearchBar, &CardSearchBar::textChanged, this, &TForm_Main::SearchChange);
    connect(SearchBar, &CardSearchBar::accepted, this, &TForm_Main::SearchAccept);
    connect(SearchBar, &CardSearchBar::closed, this, &TForm_Main::SearchClose);
}

bool TForm_Main::searchKey(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Find)) {
        OpenSearch();
        return true;
    }
    // A printable key typed at the cards starts a search with it; keys held
    // with Ctrl, Alt or Meta stay shortcuts, and a space stays the view's.
    const QString text = event->text();
    if (text.isEmpty() || !text.at(0).isPrint() || text.at(0).isSpace()
        || (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return false;
    OpenSearch(SearchBar->isVisible() ? SearchBar->text() + text : text);
    return true;
}

void TForm_Main::OpenSearch(const QString &typed)
{
    PageControl->setCurrentWidget(Tab_Select);
    SearchBar->open(typed);
}

void TForm_Main::SearchChange(const QString &text)
{
    m_cardFilter->setSearchText(text);
    // The current game stays current while it is shown; otherwise the first
    // card found becomes the current one.
    const int row = C_Fla.currentIndex();
    const bool shown = row >= 0 && m_cardFilter->mapFromSource(m_cards->index(row)).isValid();
    if (!shown && m_cardFilter->rowCount() > 0 && C_Fla.Active()
        && C_Fla.state() == ClientDataSet::State::Browse) {
        C_Fla.setCurrentIndex(m_cardFilter->mapToSource(m_cardFilter->index(0, 0)).row());
    }
    if (G_C->currentIndex().isValid())
        G_C->scrollTo(G_C->currentIndex());
    if (m_cardFilter->isFiltering())
        setStatusText(1, matchText(m_cardFilter->rowCount(), m_cards->rowCount()));
    else if (statusText(1).contains(QLatin1String(" games match")))
        setStatusText(1, QString());
}

void TForm_Main::SearchAccept()
{
    if (m_cardFilter->rowCount() == 0)
        return;
    const int first = m_cardFilter->mapToSource(m_cardFilter->index(0, 0)).row();
    if (first != C_Fla.currentIndex()) {
        if (!C_Fla.Active() || C_Fla.state() != ClientDataSet::State::Browse)
            return;
        C_Fla.setCurrentIndex(first);
    }
    G_TDblClick();
}

void TForm_Main::SearchClose()
{
    SearchBar->hide();
    // Clearing the text shows every card again; the current game keeps the focus.
    SearchBar->edit()->clear();
    SearchChange(QString());
    if (G_C->currentIndex().isValid())
        G_C->scrollTo(G_C->currentIndex(), QAbstractItemView::PositionAtCenter);
    G_C->setFocus();
}
