/*
 * Builds jumbletop-catalog's help text from one constant table of commands, each row holding usage
 * lines, a summary and options. usage() joins every row's synopsis, with only the very first line
 * prefixed "usage:" and the rest indented to match, then appends the help and --version lines.
 * help() picks one row by name for "help COMMAND" or "COMMAND --help", after asksForHelp() has
 * decided that help is wanted. Nothing is kept between calls.
 */
#include "CatalogUsage.h"

#include <array>

namespace {

// One table row; all four fields point at string literals, so the pointer find() returns stays
// valid for the whole program.
struct Command
{
    const char *name;
    const char *usage;   // its synopsis lines, after "jumbletop-catalog "
    const char *summary; // what it does, a few lines
    const char *options; // space-separated, --help left out
};

// Kept in step with the manual page jumbletop-catalog(1), which says more.
constexpr std::array kCommands = {
    Command{"create", "create FILE.GAME", "Makes a new, empty catalogue; an existing file is never overwritten.", ""},
    Command{"add", "add FILE.GAME GAME.swf...",
            "Adds each movie as a new game, named after its file. Every file must be a Flash\n"
            "movie before the first is added; otherwise nothing is added.",
            ""},
    Command{"list", "list FILE.GAME",
            "Prints one line per game, most played first: number, plays, thumbnail and movie\n"
            "sizes, name. A catalogue of an older engine is read without the engine.",
            ""},
    Command{"convert", "convert OLD.GAME [NEW.GAME] [--salvage]",
            "Converts a catalogue that an older Firebird engine wrote (the Windows program's)\n"
            "into the current format: in place, keeping OLD.GAME.orig, or into NEW.GAME.\n"
            "--salvage converts what can be read from a damaged file and lists the rest.",
            "--salvage"},
    Command{"demo", "demo DIR", "Makes the demo catalogue Demo.GAME in DIR.", ""},
    Command{"thumbnails", "thumbnails FILE.GAME",
            "Plays every game without a thumbnail out of sight and stores a picture of it.\n"
            "Needs a display (your desktop, or xvfb-run).",
            ""},
    Command{"link", "link NAME SERVER[/PORT]:PATH --user USER [--dir DIR]",
            "Writes NAME.GAMELINK in the data directory (or DIR): a catalogue that a Firebird\n"
            "server holds. The password is asked for and kept in the Secret Service.",
            "--user --dir"},
    Command{"share",
            "share FILE.GAME USER...\n"
            "share SERVER[/PORT]:PATH USER... [--user ADMIN]",
            "Grants server users what a player needs on a shared catalogue: directly on the\n"
            "file, or through the server, logged in as ADMIN (SYSDBA unless given).",
            "--user"},
};

// Appended by usage() after every command; the seven-space indent matches the width of "usage: "
// that synopsis() uses.
const char kHelpLines[] =
    "       jumbletop-catalog help [COMMAND]\n"
    "       jumbletop-catalog --version\n";

// Exact, case-sensitive match; an unknown or empty name gives nullptr, which callers treat as no
// such command.
const Command *find(const QString &name)
{
    for (const Command &command : kCommands) {
        if (name == QLatin1String(command.name))
            return &command;
    }
    return nullptr;
}

// Only the first line gets "usage: " when first is set; every later line, including share's second
// usage line, gets seven spaces so the program names line up, e.g. "usage: jumbletop-catalog share
// FILE.GAME USER..." then "       jumbletop-catalog share SERVER[/PORT]:PATH ...".
QString synopsis(const Command &command, bool first)
{
    QString text;
    const QStringList lines = QString::fromLatin1(command.usage).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        text += (first ? QStringLiteral("usage: ") : QStringLiteral("       ")) + QStringLiteral("jumbletop-catalog ")
                + line + QLatin1Char('\n');
        first = false;
    }
    return text;
}

bool isHelpOption(const QString &argument)
{
    return argument == QLatin1String("--help") || argument == QLatin1String("-h");
}

} // namespace

namespace CatalogUsage {

QString usage()
{
    QString text;
    bool first = true;
    for (const Command &command : kCommands) {
        text += synopsis(command, first);
        // Cleared so that only the create command's first line carries "usage: ".
        first = false;
    }
    return text + QLatin1String(kHelpLines);
}

QStringList commands()
{
    QStringList names;
    for (const Command &command : kCommands)
        names << QLatin1String(command.name);
    return names;
}

QStringList optionsOf(const QString &command)
{
    const Command *found = find(command);
    // --help comes first for any name, so an unknown command gets just --help.
    QStringList options{QStringLiteral("--help")};
    // SkipEmptyParts turns an empty options string into no entries rather than one empty string.
    if (found)
        options += QString::fromLatin1(found->options).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return options;
}

bool asksForHelp(const QStringList &arguments)
{
    // The word help counts only as the first argument; --help or -h count anywhere.
    if (!arguments.isEmpty() && arguments.first() == QLatin1String("help"))
        return true;
    for (const QString &argument : arguments) {
        if (isHelpOption(argument))
            return true;
    }
    return false;
}

int help(const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    // "help COMMAND" and "COMMAND --help" ask about the same command.
    QString about;
    // value(1) is empty when "help" stands alone, so the full usage follows; "--help add" also
    // leaves about empty, while "add --help" asks about add.
    if (!arguments.isEmpty() && arguments.first() == QLatin1String("help"))
        about = arguments.value(1);
    else if (!arguments.isEmpty() && !isHelpOption(arguments.first()))
        about = arguments.first();
    if (about.isEmpty()) {
        out << usage();
        return 0;
    }
    const Command *command = find(about);
    // Exit code 2 is the tool's bad-usage code.
    if (!command) {
        err << "jumbletop-catalog: unknown command '" << about << "'\n" << usage();
        return 2;
    }
    out << synopsis(*command, true) << "\n" << command->summary << "\n";
    const QString options = QString::fromLatin1(command->options);
    if (!options.isEmpty())
        out << "\noptions: " << options << "\n";
    out << "\nSee jumbletop-catalog(1) for more.\n";
    return 0;
}

} // namespace CatalogUsage
