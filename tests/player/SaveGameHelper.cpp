// Plays one movie in a process of its own and prints what it traced about its
// saved game, so a test can start "the program" twice and see saves survive.
// Usage: flash_save_helper <storage directory> <movie.swf>
#include "FlashPlayer.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>

int main(int argc, char *argv[])
{
    FlashPlayer::prepareWebEngine();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: flash_save_helper <storage directory> <movie.swf>\n");
        return 2;
    }
    FlashPlayer::setStorageDirectory(args[1]);

    QWidget host;
    host.resize(400, 300);
    host.show();

    QString error;
    FlashPlayer *player = FlashPlayer::create(&host, &error);
    if (!player) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 3;
    }
    player->setWidth(host.width());
    player->setHeight(host.height());
    player->setParentWidget(&host);
    if (!player->LoadMovie(0, args[2]) || !player->Play()) {
        std::fprintf(stderr, "%s\n", qPrintable(player->errorString()));
        return 4;
    }

    int exitCode = 5;
    QObject::connect(player, &FlashPlayer::traced, &app, [&](const QString &message) {
        if (!message.startsWith(QLatin1String("counter=")))
            return;
        std::printf("%s\n", qPrintable(message));
        std::fflush(stdout);
        exitCode = 0;
        // Close the way the program does: the player goes first, the profile
        // at the very end. Not from inside the player's own signal.
        QTimer::singleShot(0, &app, [&] {
            delete player;
            player = nullptr;
            QCoreApplication::quit();
        });
    });
    QTimer::singleShot(60000, &app, &QCoreApplication::quit);
    app.exec();
    delete player;
    return exitCode;
}
