/*
 * Stands in for the user's dialogs in tests. Each call appends a Box with its kind and text to
 * shown, keeps its other arguments in the last* fields, and takes its answer from the front of
 * that call's own queue. A test fills the queues before the code under test runs, then reads
 * shown, texts() or lastText() afterwards. The queues are first in, first out, so answers are used
 * in the order the boxes appear.
 */
#pragma once

#include "UserDialogs.h"

#include <QQueue>
#include <QStringList>

// Records every box the program shows and answers with what the test queued.
// A box that finds no queued answer gets the safe one: No, Cancel, no file.
class ScriptedDialogs final : public UserDialogs
{
public:
    struct Box
    {
        QString kind; // "information", "confirm", "input", "open", "save"
        QString text; // the box's text (or prompt / title)
    };

    // Kept in call order. information and informationWithChoice both record kind "information", so
    // only lastChoice tells them apart.
    QList<Box> shown;
    QQueue<bool> confirmAnswers;
    QQueue<bool> choiceAnswers; // true: the second button of informationWithChoice
    QString lastChoice;
    QQueue<std::optional<QString>> inputAnswers;
    QQueue<QString> fileAnswers;
    QQueue<QStringList> filesAnswers; // answers of the several-file dialog, before fileAnswers
    QQueue<QString> saveAnswers;
    QString lastInputCaption, lastInputValue, lastFilter, lastDefaultSuffix, lastSuggestedPath;
    int lastInputMaxLength = 0;

    QStringList texts() const
    {
        QStringList out;
        for (const Box &b : shown)
            out << b.text;
        return out;
    }
    // Gives an empty string when no box has been shown, instead of failing.
    QString lastText() const { return shown.isEmpty() ? QString() : shown.constLast().text; }

    void information(QWidget *, const QString &text) override { shown.append({"information", text}); }
    bool informationWithChoice(QWidget *, const QString &text, const QString &choice) override
    {
        shown.append({"information", text});
        lastChoice = choice;
        // An empty queue answers false, as if the first button was pressed.
        return choiceAnswers.isEmpty() ? false : choiceAnswers.dequeue();
    }
    bool confirm(QWidget *, const QString &text) override
    {
        shown.append({"confirm", text});
        return confirmAnswers.isEmpty() ? false : confirmAnswers.dequeue();
    }
    std::optional<QString> inputText(QWidget *, const QString &caption, const QString &prompt,
                                     const QString &value, int maxLength = 0) override
    {
        lastInputMaxLength = maxLength;
        // The prompt goes into shown; the caption is kept apart in lastInputCaption.
        shown.append({"input", prompt});
        lastInputCaption = caption;
        lastInputValue = value;
        // An empty queue gives std::nullopt, which is not the same answer as a queued empty
        // string.
        return inputAnswers.isEmpty() ? std::nullopt : inputAnswers.dequeue();
    }
    QString openFileName(QWidget *, const QString &title, const QString &filter,
                         const QString &defaultSuffix) override
    {
        shown.append({"open", title});
        lastFilter = filter;
        lastDefaultSuffix = defaultSuffix;
        return fileAnswers.isEmpty() ? QString() : fileAnswers.dequeue();
    }
    QStringList openFileNames(QWidget *parent, const QString &title, const QString &filter,
                              const QString &defaultSuffix) override
    {
        // With no queued file list, the call goes to the base class, and nothing is recorded here
        // in shown or the last* fields.
        if (filesAnswers.isEmpty())
            return UserDialogs::openFileNames(parent, title, filter, defaultSuffix);
        shown.append({"open", title});
        lastFilter = filter;
        lastDefaultSuffix = defaultSuffix;
        return filesAnswers.dequeue();
    }
    QString saveFileName(QWidget *, const QString &title, const QString &suggestedPath) override
    {
        shown.append({"save", title});
        lastSuggestedPath = suggestedPath;
        return saveAnswers.isEmpty() ? QString() : saveAnswers.dequeue();
    }
};
