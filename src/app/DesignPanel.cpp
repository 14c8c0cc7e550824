/*
 * Reparents each placed control and keeps its design rectangle and anchor; every placement and
 * every resize lays all controls out again from the panel's width minus the design width.
 */
#include "DesignPanel.h"

DesignPanel::DesignPanel(int designWidth, QWidget *parent)
    : QFrame(parent), m_designWidth(designWidth)
{
}

void DesignPanel::place(QWidget *control, const QRect &designGeometry, Anchor anchor)
{
    control->setParent(this);
    m_placed.append({control, designGeometry, anchor});
    relayout();
}

void DesignPanel::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    relayout();
}

void DesignPanel::relayout()
{
    // For example, with design width 400 and panel width 450, Stretch widths grow by 50 and Right
    // controls shift by 50; when narrower, a Stretch width stops at 0.
    const int extra = width() - m_designWidth;
    for (const Placed &p : std::as_const(m_placed)) {
        QRect g = p.geometry;
        if (p.anchor == Anchor::Stretch)
            g.setWidth(std::max(0, g.width() + extra));
        else if (p.anchor == Anchor::Right)
            g.moveLeft(g.left() + extra);
        p.control->setGeometry(g);
    }
}
