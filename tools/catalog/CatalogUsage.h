#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>

// What jumbletop-catalog says about itself: the usage of every command, and
// a few lines on one command for "help COMMAND". Apart from the commands so
// that main() can answer --help without starting anything.
namespace CatalogUsage {

// Every command's usage lines, one command after another.
QString usage();

// The commands, in the order the usage names them.
QStringList commands();

// The options command takes ("--salvage", "--user", ...), --help included.
QStringList optionsOf(const QString &command);

// True when the arguments ask for help rather than for work: "help ...",
// "--help" or "-h" anywhere.
bool asksForHelp(const QStringList &arguments);

// Answers such a request: the usage, or one command's lines for "help
// COMMAND" and "COMMAND --help", on out with exit code 0; an unknown
// command gets its name and the usage on err with exit code 2.
int help(const QStringList &arguments, QTextStream &out, QTextStream &err);

} // namespace CatalogUsage
