#pragma once

#include <QByteArray>
#include <QString>
#include <QtTest>

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

// Every test program's own place on the machine, and its word on the parts it
// could not find.
//
// A test program runs with a home, XDG directories, a runtime directory and a
// TMPDIR of its own inside one temporary directory, so that nothing it or the
// program under test writes lands among the user's files or another test's
// (tests run in parallel), and everything left there is removed at the end,
// by the bytes of its name, whatever the name's encoding.
//
// A test that cannot run for a missing part (a server, a tool, a font, root)
// calls JUMBLETOP_SKIP_MISSING. Under scripts/test.sh, which promises every
// part (JUMBLETOP_REQUIRE_ALL=1), that is a failure naming the part; in a
// plain run it is a skip, and the program then ends with kSkipReturnCode so
// that CTest reports the test as skipped instead of passed.
namespace TestEnvironment {

inline constexpr int kSkipReturnCode = 77;

inline bool requireAll()
{
    return qEnvironmentVariableIntValue("JUMBLETOP_REQUIRE_ALL") != 0;
}

inline bool &skippedForMissingPart()
{
    static bool skipped = false;
    return skipped;
}

namespace detail {

inline int openUp(const char *path, const struct stat *st, int type, struct FTW *)
{
    // A directory the test made read-only would keep its entries.
    if (type == FTW_D && (st->st_mode & S_IRWXU) != S_IRWXU)
        ::chmod(path, st->st_mode | S_IRWXU);
    return 0;
}

inline int removeOne(const char *path, const struct stat *, int, struct FTW *)
{
    if (::remove(path) != 0)
        std::fprintf(stderr, "test environment: cannot remove %s\n", path);
    return 0;
}

} // namespace detail

// Removes a tree by the bytes of its names (no decoding, so names that are not
// UTF-8 go too), without following links out of it.
inline bool removeTree(const QByteArray &root)
{
    if (root.isEmpty())
        return true;
    ::nftw(root.constData(), detail::openUp, 32, FTW_PHYS);
    ::nftw(root.constData(), detail::removeOne, 32, FTW_PHYS | FTW_DEPTH);
    struct stat st {};
    return ::lstat(root.constData(), &st) != 0;
}

class Place
{
public:
    Place()
    {
        QByteArray base = qgetenv("TMPDIR");
        if (base.isEmpty())
            base = "/tmp";
        QByteArray pattern = base + "/jumbletop-test-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            std::perror("test environment: mkdtemp");
            std::exit(EXIT_FAILURE);
        }
        m_root = pattern;
        const struct
        {
            const char *variable;
            const char *sub;
        } places[] = {
            {"HOME", "/home"},           {"XDG_CONFIG_HOME", "/config"}, {"XDG_DATA_HOME", "/data"},
            {"XDG_CACHE_HOME", "/cache"}, {"XDG_STATE_HOME", "/state"},  {"XDG_RUNTIME_DIR", "/runtime"},
            {"TMPDIR", "/tmp"},
        };
        for (const auto &p : places) {
            const QByteArray path = m_root + p.sub;
            // 0700: the runtime directory must be private, and the rest is.
            if (::mkdir(path.constData(), 0700) != 0) {
                std::perror("test environment: mkdir");
                std::exit(EXIT_FAILURE);
            }
            // A test run as a client of a compositor that its parent test
            // started keeps that compositor's runtime directory: its socket
            // is there.
            if (qstrcmp(p.variable, "XDG_RUNTIME_DIR") == 0 && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
                && !qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
                continue;
            qputenv(p.variable, path);
        }
        // The engine's lock directory follows the runtime directory above
        // unless a caller pinned it.
        qunsetenv("FIREBIRD_LOCK");
    }
    Place(const Place &) = delete;
    Place &operator=(const Place &) = delete;

    ~Place()
    {
        if (!removeTree(m_root))
            std::fprintf(stderr, "test environment: %s is left behind\n", m_root.constData());
    }

    QByteArray root() const { return m_root; }

    // The program's exit code: failures as Qt Test counts them, or the skip
    // code when nothing failed but something was skipped for a missing part.
    static int exitCode(int failures)
    {
        if (failures == 0 && skippedForMissingPart())
            return kSkipReturnCode;
        return failures;
    }

private:
    QByteArray m_root;
};

} // namespace TestEnvironment

// Skips the current test function for a missing part, or fails it when every
// part is required. Takes a QString or a string literal naming the part.
#define JUMBLETOP_SKIP_MISSING(what)                                                                \
    do {                                                                                           \
        const QString jumbletopMissing_ = (what);                                                  \
        if (TestEnvironment::requireAll())                                                         \
            QFAIL(qPrintable(QStringLiteral("missing: %1 (JUMBLETOP_REQUIRE_ALL says every part "   \
                                            "is present)")                                         \
                                 .arg(jumbletopMissing_)));                                        \
        TestEnvironment::skippedForMissingPart() = true;                                           \
        QSKIP(qPrintable(jumbletopMissing_));                                                      \
    } while (false)

#if defined(QT_WIDGETS_LIB)
#include <QApplication>
#define JUMBLETOP_TEST_APPLICATION QApplication
#elif defined(QT_GUI_LIB)
#include <QGuiApplication>
#define JUMBLETOP_TEST_APPLICATION QGuiApplication
#else
#define JUMBLETOP_TEST_APPLICATION QCoreApplication
#endif

// main() for a test program, as QTEST_MAIN and QTEST_GUILESS_MAIN, inside a
// place of its own that is removed after the application object is gone.
#define JUMBLETOP_TEST_MAIN_WITH(Application, TestObject)                                          \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        TestEnvironment::Place place;                                                              \
        int failures = 0;                                                                          \
        {                                                                                          \
            QTest::Internal::callInitMain<TestObject>();                                           \
            Application app(argc, argv);                                                           \
            app.setAttribute(Qt::AA_Use96Dpi, true);                                               \
            TestObject tc;                                                                         \
            QTEST_SET_MAIN_SOURCE_PATH                                                             \
            failures = QTest::qExec(&tc, argc, argv);                                              \
        }                                                                                          \
        return TestEnvironment::Place::exitCode(failures);                                         \
    }

#define JUMBLETOP_APPLESS_TEST_MAIN(TestObject)                                                    \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        TestEnvironment::Place place;                                                              \
        int failures = 0;                                                                          \
        {                                                                                          \
            TestObject tc;                                                                         \
            QTEST_SET_MAIN_SOURCE_PATH                                                             \
            failures = QTest::qExec(&tc, argc, argv);                                              \
        }                                                                                          \
        return TestEnvironment::Place::exitCode(failures);                                         \
    }

#define JUMBLETOP_TEST_MAIN(TestObject) JUMBLETOP_TEST_MAIN_WITH(JUMBLETOP_TEST_APPLICATION, TestObject)
#define JUMBLETOP_GUILESS_TEST_MAIN(TestObject) JUMBLETOP_TEST_MAIN_WITH(QCoreApplication, TestObject)
