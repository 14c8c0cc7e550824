#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

// Every box the program shows goes through this interface, so that tests can
// script the user's answers instead of waiting on a real modal dialog.
// Texts keep the program's own line breaks ("\r"); the real boxes show each
// one as a new line.
class UserDialogs
{
public:
    virtual ~UserDialogs() = default;

    // Information box with a single OK button.
    virtual void information(QWidget *parent, const QString &text) = 0;
    // Information box with OK and a second button captioned choice; true when
    // the user pressed that one.
    virtual bool informationWithChoice(QWidget *parent, const QString &text, const QString &choice)
    {
        Q_UNUSED(choice);
        information(parent, text);
        return false;
    }
    // Confirmation box with Yes (the default) and No; Escape answers No.
    virtual bool confirm(QWidget *parent, const QString &text) = 0;
    // Input box starting with value, all of it selected; nullopt when the user
    // cancels. maxLength 0 takes text of any length.
    virtual std::optional<QString> inputText(QWidget *parent, const QString &caption,
                                             const QString &prompt, const QString &value,
                                             int maxLength = 0) = 0;
    // File-open dialog; empty when the user cancels.
    virtual QString openFileName(QWidget *parent, const QString &title, const QString &filter,
                                 const QString &defaultSuffix) = 0;
    // File-open dialog that takes several files; empty when the user cancels.
    virtual QStringList openFileNames(QWidget *parent, const QString &title, const QString &filter,
                                      const QString &defaultSuffix)
    {
        const QString one = openFileName(parent, title, filter, defaultSuffix);
        return one.isEmpty() ? QStringList() : QStringList{one};
    }
    // File-save dialog starting at suggestedPath (a folder and a name); it asks
    // before replacing a file. Empty when the user cancels.
    virtual QString saveFileName(QWidget *parent, const QString &title, const QString &suggestedPath) = 0;
};

// The boxes a user sees: QMessageBox, QInputDialog and QFileDialog.
class QtUserDialogs final : public UserDialogs
{
public:
    void information(QWidget *parent, const QString &text) override;
    bool informationWithChoice(QWidget *parent, const QString &text, const QString &choice) override;
    bool confirm(QWidget *parent, const QString &text) override;
    std::optional<QString> inputText(QWidget *parent, const QString &caption,
                                     const QString &prompt, const QString &value,
                                     int maxLength = 0) override;
    QString openFileName(QWidget *parent, const QString &title, const QString &filter,
                         const QString &defaultSuffix) override;
    QStringList openFileNames(QWidget *parent, const QString &title, const QString &filter,
                              const QString &defaultSuffix) override;
    QString saveFileName(QWidget *parent, const QString &title, const QString &suggestedPath) override;
};
