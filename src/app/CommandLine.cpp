#include "CommandLine.h"

#include <QByteArrayList>
#include <QFile>
#include <QUrl>
#include <cstring>

namespace {

const char kUsage[] =
    "usage: jumbletop [FILE]\n"
    "       jumbletop --help | --version\n"
    "\n"
    "Opens the program, or the catalogue FILE: NAME.GAME, or NAME.GAMELINK for a\n"
    "shared catalogue. A catalogue in the data directory opens at once; one from\n"
    "elsewhere is copied into the data directory first, if you agree. While the\n"
    "program runs, starting it again hands FILE to it and brings its window to the\n"
    "front.\n"
    "\n"
    "  -h, --help     show this and end\n"
    "  --version      show the version and end\n"
    "\n"
    "See jumbletop(1) for more.\n";

// Options of QGuiApplication and QApplication; Qt takes them with one dash or two.
const QByteArrayList kQtValueOptions = {"platform", "platformpluginpath", "platformtheme", "plugin",
                                        "qmljsdebugger", "style", "stylesheet", "session", "display",
                                        "geometry", "qwindowgeometry", "qwindowicon", "qwindowtitle",
                                        "title", "name", "font", "fn", "background", "bg", "foreground",
                                        "fg", "button", "btn", "visual", "ncols", "cmap", "im", "inputstyle"};
const QByteArrayList kQtFlagOptions = {"reverse", "widgetcount", "nograb", "dograb", "sync", "testability"};

// Strips one or two leading dashes and any =value, so "--style=fusion" and "-style" both give
// "style".
QByteArray optionName(const QByteArray &argument)
{
    QByteArray name = argument.mid(argument.startsWith("--") ? 2 : 1);
    if (const qsizetype equals = name.indexOf('='); equals >= 0)
        name.truncate(equals);
    return name;
}

} // namespace

const char *CommandLine::usage()
{
    return kUsage;
}

CommandLine CommandLine::parse(int argc, const char *const argv[], const QByteArray &workingDirectory)
{
    CommandLine line;
    bool optionsEnded = false;
    QByteArrayList files;
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        // After "--", every argument is a file, and so is a lone "-".
        if (optionsEnded || !argument.startsWith('-') || argument == "-") {
            files << argument;
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--help" || argument == "-h") {
            line.action = Action::Help;
            return line;
        } else if (argument == "--version") {
            line.action = Action::Version;
            return line;
        } else if (const QByteArray name = optionName(argument); kQtValueOptions.contains(name)) {
            // "-style fusion" skips "fusion", while "-style=fusion" skips nothing; as the last
            // argument, the skip just ends the loop.
            if (!argument.contains('='))
                ++i; // its value
        } else if (!kQtFlagOptions.contains(name)) {
            line.action = Action::BadUsage;
            line.error = QStringLiteral("unknown option '%1'").arg(QString::fromLocal8Bit(argument));
            return line;
        }
    }
    // Counted only after the scan, so "a b" fails here while "a b --version" has already returned
    // Version.
    if (files.size() > 1) {
        line.action = Action::BadUsage;
        line.error = QStringLiteral("one file at a time");
        return line;
    }
    if (!files.isEmpty()) {
        line.file = files.first();
        // What a desktop passes when an entry asks for a URL (%u).
        if (line.file.startsWith("file://"))
            line.file = QFile::encodeName(QUrl::fromEncoded(line.file).toLocalFile());
        if (!line.file.startsWith('/'))
            line.file = workingDirectory + '/' + line.file;
    }
    return line;
}
