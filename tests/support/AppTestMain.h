#pragma once

#include "FlashPlayer.h"
#include "Fonts.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>

// main() for tests that build the main window: the Flash player's URL scheme
// must be registered before the application object exists, and the games'
// saved data goes to a temporary place instead of the user's. The player's
// profile is released before that place is removed, so that it writes
// nothing after.
#define JUMBLETOP_APP_TEST_MAIN(TestObject)                                                        \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        TestEnvironment::Place place;                                                              \
        int failures = 0;                                                                          \
        FlashPlayer::prepareWebEngine();                                                           \
        {                                                                                          \
            QApplication app(argc, argv);                                                          \
            QTemporaryDir storage;                                                                 \
            FlashPlayer::setStorageDirectory(storage.path());                                      \
            installFontSubstitutes();                                                              \
            {                                                                                      \
                TestObject tc;                                                                     \
                QTEST_SET_MAIN_SOURCE_PATH                                                         \
                failures = QTest::qExec(&tc, argc, argv);                                          \
            }                                                                                      \
            FlashPlayer::releaseProfile();                                                         \
        }                                                                                          \
        return TestEnvironment::Place::exitCode(failures);                                         \
    }
