#pragma once

#include <QWidget>

class QLabel;

// "Loading database. Please wait..." shown while a catalogue is attached and read.
// It has no behaviour of its own: the catalogue opening creates, shows and frees it.
class TForm_Wait final : public QWidget
{
    Q_OBJECT
public:
    explicit TForm_Wait(QWidget *centreOver = nullptr);

    QWidget *Panel_Center;
    QLabel *Label_Wait;

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *m_centreOver;
};
