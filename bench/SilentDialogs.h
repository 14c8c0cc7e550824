#pragma once

#include "UserDialogs.h"

// Dialogs for a benchmark's main window: a box is printed, never waited on;
// questions are answered no, and file dialogs choose nothing.
class SilentDialogs final : public UserDialogs
{
public:
    void information(QWidget *, const QString &text) override { qWarning("box: %s", qPrintable(text)); }
    bool confirm(QWidget *, const QString &) override { return false; }
    std::optional<QString> inputText(QWidget *, const QString &, const QString &, const QString &, int) override
    {
        return std::nullopt;
    }
    QString openFileName(QWidget *, const QString &, const QString &, const QString &) override { return {}; }
    QString saveFileName(QWidget *, const QString &, const QString &) override { return {}; }
};
