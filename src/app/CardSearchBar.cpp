/*
 * Provides a search frame that floats over a card view, starting hidden until open shows it. It
 * installs event filters on two objects. The filter on its line edit turns Enter and Esc into
 * signals and passes the arrow and page keys on to the view. The filter on the view re-places the
 * bar whenever the view is resized while the bar is showing. Text changes are forwarded unchanged
 * as the textChanged signal.
 */
#include "CardSearchBar.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QScrollBar>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

CardSearchBar::CardSearchBar(QWidget *view)
    : QFrame(view), m_view(view), m_edit(new QLineEdit(this))
{
    setObjectName(QStringLiteral("SearchBar"));
    setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    // The background is filled with the Window role so the cards underneath do not show through
    // the bar.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    m_edit->setObjectName(QStringLiteral("SearchEdit"));
    m_edit->setPlaceholderText(QStringLiteral("Find a game"));
    m_edit->setClearButtonEnabled(true);
    m_edit->setMinimumWidth(180);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 3, 4, 3);
    layout->setSpacing(4);
    auto *label = new QLabel(QStringLiteral("Find:"));
    layout->addWidget(label);
    layout->addWidget(m_edit, 1);
    connect(m_edit, &QLineEdit::textChanged, this, &CardSearchBar::textChanged);
    m_edit->installEventFilter(this);
    view->installEventFilter(this);
    hide();
}

QString CardSearchBar::text() const
{
    return m_edit->text();
}

void CardSearchBar::open(const QString &typed)
{
    // An empty typed value keeps the previous search text, and selecting all of it lets the next
    // key replace it.
    if (!typed.isEmpty())
        m_edit->setText(typed);
    place();
    show();
    raise();
    if (typed.isEmpty()) {
        m_edit->setFocus(Qt::ShortcutFocusReason);
        m_edit->selectAll();
    } else {
        // Further keys go on after the first, not over it.
        m_edit->setFocus(Qt::OtherFocusReason);
        m_edit->deselect();
        m_edit->end(false);
    }
}

void CardSearchBar::place()
{
    adjustSize();
    // For example, with a view 1000 pixels wide, a size hint of 220 and a 16-pixel vertical scroll
    // bar, the width becomes 260, the right edge 980 and the x position 720.
    const int width = qMin(qMax(sizeHint().width(), 260), m_view->width() - 8);
    resize(width, sizeHint().height());
    int right = m_view->width() - 4;
    if (auto *area = qobject_cast<QAbstractScrollArea *>(m_view)) {
        if (area->verticalScrollBar()->isVisible())
            right -= area->verticalScrollBar()->width();
    }
    // The bottom edge, where it hides the foot of a picture rather than a name.
    move(right - width, m_view->height() - height() - 4);
}

bool CardSearchBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view && event->type() == QEvent::Resize && isVisible())
        place();
    // Returning true consumes the key, so the line edit never sees these keys.
    if (watched == m_edit && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            emit accepted();
            return true;
        case Qt::Key_Escape:
            // The bar is hidden before closed is emitted, so receivers already find it hidden.
            hide();
            emit closed();
            return true;
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown: {
            // The cards move while the text keeps the focus.
            QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->text());
            QApplication::sendEvent(m_view, &copy);
            return true;
        }
        default:
            break;
        }
    }
    return QFrame::eventFilter(watched, event);
}
