#pragma once

#include "FlashPlayer.h"
#include "Fonts.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>

// main() for tests that build the main window: the Flash player's URL scheme
// must be registered before the application object exists, and the games'
// saved data goes to a temporary place instead of the user's.
#define JUMBLETOP_APP_TEST_MAIN(TestObject)                                                        \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        FlashPlayer::prepareWebEngine();                                                           \
        QApplication app(argc, argv);                                                              \
        QTemporaryDir storage;                                                                     \
        FlashPlayer::setStorageDirectory(storage.path());                                          \
        installFontSubstitutes();                                                                  \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
