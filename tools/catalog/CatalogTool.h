#pragma once

#include <QStringList>
#include <QTextStream>

// The catalogue tool's commands, apart from main() so that tests can run them.
// Returns the process exit code: 0 done, 1 failed, 2 bad usage.
int runCatalogTool(const QStringList &arguments, QTextStream &out, QTextStream &err);
