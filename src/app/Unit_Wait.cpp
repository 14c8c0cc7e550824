/*
 * A small frameless tool window that stays on top and shows one line of waiting text in a white,
 * bevelled panel. Each time it is shown it centres itself over the widget it was given, without
 * taking the focus; callers may change Label_Wait's text while it is up.
 */
#include "Unit_Wait.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

// With no parent it is a window of its own; centreOver may be null, and the window is then not
// moved when shown.
TForm_Wait::TForm_Wait(QWidget *centreOver)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_centreOver(centreOver)
{
    setObjectName(QStringLiteral("Form_Wait"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(299, 28);
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);

    auto *panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("Panel_Center"));
    // A lowered outer and a raised inner bevel: a sunken box with a raised edge inside.
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setLineWidth(1);
    panel->setAutoFillBackground(true);
    QPalette white = panel->palette();
    white.setColor(QPalette::Window, Qt::white);
    panel->setPalette(white);
    Panel_Center = panel;

    auto *inner = new QFrame(panel);
    inner->setFrameStyle(QFrame::Panel | QFrame::Raised);
    inner->setLineWidth(1);

    Label_Wait = new QLabel(QStringLiteral("Loading database. Please wait..."), inner);
    Label_Wait->setObjectName(QStringLiteral("Label_Wait"));
    Label_Wait->setAlignment(Qt::AlignCenter);
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(19);
    Label_Wait->setFont(font);

    auto *innerLayout = new QVBoxLayout(inner);
    innerLayout->setContentsMargins(0, 0, 0, 0);
    innerLayout->addWidget(Label_Wait);
    auto *panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(1, 1, 1, 1);
    panelLayout->addWidget(inner);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(panel);
}

// The centre is taken from the other widget's frame at each showing. For example, a centre of
// (500, 400) and a size of 299 x 28 moves it to (351, 386).
void TForm_Wait::showEvent(QShowEvent *event)
{
    if (m_centreOver) {
        const QRect over = m_centreOver->frameGeometry();
        move(over.center() - QPoint(width() / 2, height() / 2));
    }
    QWidget::showEvent(event);
}
