#pragma once

#include <QByteArray>
#include <QString>

// The program's command line, read before anything needs a display, so that
// --help and --version answer anywhere. Qt's own options (-platform,
// -style, ...) are let through for the application object to take.
struct CommandLine
{
    enum class Action { Run, Help, Version, BadUsage };

    Action action = Action::Run;
    // The catalogue to open, as the file system spells it, absolute; empty for none.
    QByteArray file;
    // For BadUsage: what was wrong, for the line before the usage.
    QString error;

    // argv[0] is the program. workingDirectory makes a relative file absolute.
    static CommandLine parse(int argc, const char *const argv[], const QByteArray &workingDirectory);

    static const char *usage();
};
