#pragma once

#include <QStringList>
#include <QTextStream>

#include <functional>
#include <optional>

// The catalogue tool's commands, apart from main() so that tests can run them.
// Returns the process exit code: 0 done, 1 failed, 2 bad usage, 3 converted
// with games left out (convert --salvage).
// askPassword shows its prompt and reads a password; nullopt when none was
// given. By default it reads the terminal without echo.
using PasswordPrompt = std::function<std::optional<QString>(const QString &prompt)>;
int runCatalogTool(const QStringList &arguments, QTextStream &out, QTextStream &err,
                   const PasswordPrompt &askPassword = {});

// The terminal prompt: the typed characters are not shown.
std::optional<QString> readPasswordWithoutEcho(const QString &prompt);
