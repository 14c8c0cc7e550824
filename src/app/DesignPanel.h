#pragma once

#include <QFrame>
#include <QList>
#include <QRect>

// A panel whose controls sit at fixed pixel positions, drawn for a panel
// designWidth wide. When the panel is wider or narrower, a control either keeps
// its place, stretches with the width, or keeps its distance to the right edge.
class DesignPanel final : public QFrame
{
    Q_OBJECT
public:
    enum class Anchor { Left, Stretch, Right };

    explicit DesignPanel(int designWidth, QWidget *parent = nullptr);
    void place(QWidget *control, const QRect &designGeometry, Anchor anchor = Anchor::Left);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Placed
    {
        QWidget *control;
        QRect geometry;
        Anchor anchor;
    };
    void relayout();

    int m_designWidth;
    QList<Placed> m_placed;
};
