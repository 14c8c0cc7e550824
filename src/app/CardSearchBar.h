#pragma once

#include <QFrame>

class QLabel;
class QLineEdit;

// The small search bar that floats over the bottom right corner of the card
// view. It only reports what the user does; the main window decides what
// that means for the cards.
class CardSearchBar final : public QFrame
{
    Q_OBJECT
public:
    // view: the widget it floats over and sends the arrow and page keys to.
    explicit CardSearchBar(QWidget *view);

    QLineEdit *edit() const { return m_edit; }
    QString text() const;

    // Shows the bar with the focus in its box; typed, when given, replaces
    // the box's text (the first key typed in the card view).
    void open(const QString &typed = {});

signals:
    void textChanged(const QString &text);
    void accepted(); // Enter
    void closed();   // Esc, or the bar lost its text box some other way

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();

    QWidget *m_view;
    QLineEdit *m_edit;
};
