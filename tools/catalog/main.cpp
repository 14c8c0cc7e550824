#include "CatalogTool.h"
#include "CatalogUsage.h"
#include "FlashPlayer.h"
#include "EngineLockDirectory.h"
#include "JumbletopVersion.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <memory>

int main(int argc, char *argv[])
{
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("jumbletop-catalog %s\n", JUMBLETOP_VERSION);
        return 0;
    }
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (CatalogUsage::asksForHelp(arguments)) {
        QTextStream out(stdout);
        QTextStream err(stderr);
        return CatalogUsage::help(arguments, out, err);
    }
    EngineLockDirectory::useOwn(); // before anything reaches the catalogue engine
    // Making thumbnails plays movies, which takes WebEngine and a display;
    // every other command runs without either.
    const bool playsMovies = argc > 1 && qstrcmp(argv[1], "thumbnails") == 0;
    std::unique_ptr<QCoreApplication> app;
    if (playsMovies) {
        FlashPlayer::prepareWebEngine(); // must precede the application object
        app = std::make_unique<QApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QTextStream out(stdout);
    QTextStream err(stderr);
    const int code = runCatalogTool(QCoreApplication::arguments().mid(1), out, err);
    out.flush();
    err.flush();
    return code;
}
