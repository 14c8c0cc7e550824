/*
 * Tests the single-instance hand-over over real local sockets. InstanceMessage::decode is fed
 * whole, partial and malformed byte strings. SingleInstance objects in one process stand in for
 * separate program starts: one listens, and later ones call handOver and are seen through the
 * received signal. Other cases check the socket directory's owner and mode, which runtime
 * directories are used, and how a socket file left by a program that was killed is taken over.
 */
#include "InstanceMessage.h"
#include "SingleInstance.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// One program per user, over a real local socket: the first start listens,
// a later one hands its file over. Each runtime directory is a world of its
// own, so tests that give each program its own never meet.
class SingleInstanceTest : public QObject
{
    Q_OBJECT

    static QByteArray framed(quint32 length, const QByteArray &body)
    {
        // A 4-byte big-endian length comes first, then the body. The length is given separately
        // from the body, so a row can announce more than it sends: framed(20, "/home/u/")
        // announces 20 bytes but carries 8.
        QByteArray bytes(4, '\0');
        qToBigEndian(length, bytes.data());
        return bytes + body;
    }

private slots:
    void readsWhatArrived_data()
    {
        QTest::addColumn<QByteArray>("received");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("file");
        using S = InstanceMessage::Status;
        QTest::newRow("a file") << InstanceMessage{"/home/u/Arcade.GAME"}.encode() << int(S::Complete)
                                << QByteArray("/home/u/Arcade.GAME");
        QTest::newRow("no file: come to the front") << InstanceMessage{}.encode() << int(S::Complete) << QByteArray();
        // Bytes that are not UTF-8 come back unchanged, because the file is carried as raw bytes.
        QTest::newRow("a name that is not UTF-8") << InstanceMessage{"/tmp/Caf\xe9.GAME"}.encode() << int(S::Complete)
                                                  << QByteArray("/tmp/Caf\xe9.GAME");
        // Only 2 of the 4 length bytes have arrived, so decode waits rather than failing.
        QTest::newRow("half a length") << QByteArray(2, '\0') << int(S::NeedMore) << QByteArray();
        QTest::newRow("half a path") << framed(20, "/home/u/") << int(S::NeedMore) << QByteArray();
        // The path must begin with a slash, so a complete but relative name is rejected.
        QTest::newRow("a relative path") << framed(11, "Arcade.GAME") << int(S::Bad) << QByteArray();
        // Length 8 takes "/a", a NUL and "b.GAM", and the NUL inside the path makes it bad.
        QTest::newRow("a NUL inside") << framed(8, QByteArray("/a\0b.GAME", 8)) << int(S::Bad) << QByteArray();
        // Only one body byte has arrived, yet the announced length alone is enough to reject the
        // message instead of waiting for the rest, unlike "half a path".
        QTest::newRow("too long to be a path") << framed(InstanceMessage::kMaxLength + 1, "/") << int(S::Bad)
                                               << QByteArray();
        // The largest value that the 32-bit length field can hold is also rejected at once rather
        // than waited for.
        QTest::newRow("the largest length") << framed(0xffffffffu, "/") << int(S::Bad) << QByteArray();
    }
    void readsWhatArrived()
    {
        QFETCH(QByteArray, received);
        QFETCH(int, status);
        QFETCH(QByteArray, file);
        const InstanceMessage::Decoded decoded = InstanceMessage::decode(received);
        // Status is compared as an int to match the int column. The file is empty in every row
        // that is not Complete.
        QCOMPARE(int(decoded.status), status);
        QCOMPARE(decoded.message.file, file);
    }

    void aLaterStartHandsItsFileOver()
    {
        SingleInstance first;
        QVERIFY(!first.socketPath().isEmpty());
        // Before anyone listens, handOver finds nobody to connect to and returns false.
        QVERIFY2(!first.handOver({}), "nobody listens yet");
        QVERIFY(first.listen());
        QSignalSpy received(&first, &SingleInstance::received);

        SingleInstance second;
        // Two instances in the same environment compute the same socket path, and that shared path
        // is how a later start finds the first.
        QCOMPARE(second.socketPath(), first.socketPath());
        QVERIFY(second.handOver({"/home/u/Arcade.GAME"}));
        // The signal may have been emitted before wait starts, and wait only counts new emissions,
        // so an already full spy also counts as success.
        QVERIFY2(received.wait(30000) || !received.isEmpty(), "the running program got nothing");
        QCOMPARE(received.first().first().value<InstanceMessage>().file, QByteArray("/home/u/Arcade.GAME"));

        SingleInstance third; // started without a file
        QVERIFY(third.handOver({}));
        // An empty file still arrives as a second message, which asks the running program to come
        // to the front.
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 2, 30000);
        QVERIFY(received.at(1).first().value<InstanceMessage>().file.isEmpty());
    }

    // Only the user can reach the socket: its directory lets nobody else in.
    void theSocketIsPrivate()
    {
        SingleInstance first;
        QVERIFY(!first.handOver({}));
        QVERIFY(first.listen());
        struct stat st {};
        const QByteArray dir = QFile::encodeName(QFileInfo(first.socketPath()).path());
        // lstat looks at the entry itself, so a symlink would fail the S_ISDIR check instead of
        // passing as the directory it points to.
        QCOMPARE(::lstat(dir.constData(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        QCOMPARE(st.st_uid, ::geteuid());
        // The mask 077 covers the group and other permission bits, and all of them must be clear.
        QCOMPARE(st.st_mode & 077, 0u);
    }

    void eachRuntimeDirectoryIsItsOwnWorld_data()
    {
        QTest::addColumn<QString>("runtime"); // "" unsets it; "other" is another user's
        QTest::addColumn<QString>("socketUnder");
        QTest::newRow("set") << "own" << "own";
        // An empty, a relative, or another user's runtime directory is not used, and the socket
        // goes under the temporary directory instead.
        QTest::newRow("empty: the temporary directory") << "" << "tmp";
        QTest::newRow("relative: the temporary directory") << "relative" << "tmp";
        QTest::newRow("another user's: the temporary directory") << "other" << "tmp";
    }
    void eachRuntimeDirectoryIsItsOwnWorld()
    {
        QFETCH(QString, runtime);
        QFETCH(QString, socketUnder);
        // The variable is restored on every way out of the test, including a skip or a failed
        // check.
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        auto restore = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", saved); });

        // A program that runs with the test's own runtime directory.
        SingleInstance running;
        QVERIFY(!running.handOver({}));
        QVERIFY(running.listen());

        // As short as a real one (/run/user/1000): under the suite's own deep
        // TMPDIR, the socket's path would not fit a socket address and the
        // program would rightly fall back to the temporary directory.
        QTemporaryDir place(QStringLiteral("/tmp/jt-run-XXXXXX"));
        QVERIFY(place.isValid());
        const QString own = place.filePath(QStringLiteral("run"));
        QVERIFY(QDir().mkdir(own));
        if (runtime == QLatin1String("own")) {
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(own));
        } else if (runtime == QLatin1String("relative")) {
            // A relative value, which would be resolved against the working directory, is set to
            // check that it is ignored.
            qputenv("XDG_RUNTIME_DIR", "run");
        } else if (runtime == QLatin1String("other")) {
            // Giving the directory to a different uid needs root, so without root the row is
            // skipped.
            if (::geteuid() != 0)
                JUMBLETOP_SKIP_MISSING(QStringLiteral("root, to give a directory to another user"));
            QVERIFY(::chown(QFile::encodeName(own).constData(), 65534, 65534) == 0);
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(own));
        } else {
            qputenv("XDG_RUNTIME_DIR", "");
        }
        SingleInstance elsewhere;
        const QString expected = socketUnder == QLatin1String("own") ? own : QDir::tempPath();
        // Adding the slash keeps a sibling that merely shares the prefix, such as a run2
        // directory, from passing.
        QVERIFY2(elsewhere.socketPath().startsWith(expected + QLatin1Char('/')), qPrintable(elsewhere.socketPath()));
        QVERIFY(elsewhere.socketPath() != running.socketPath());
        // The new path differs from the running one, so the hand-over finds nobody listening and
        // fails, and this instance can then listen itself.
        QVERIFY2(!elsewhere.handOver({"/home/u/Arcade.GAME"}), "reached a program of another runtime directory");
        QVERIFY(elsewhere.listen());
    }

    // A program that was killed leaves its socket; the next start takes its place.
    void aSocketLeftBehindIsTakenOver()
    {
        // probe never listens and is only used to learn the socket path that the next start will
        // use.
        SingleInstance probe;
        const QByteArray path = QFile::encodeName(probe.socketPath());
        // The parent directory is made by hand because nothing has listened yet to create it.
        QVERIFY(QDir().mkpath(QFileInfo(probe.socketPath()).path()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        // Binding creates the socket file. Once it is closed without listening, a connection to it
        // is refused, just like the file a killed program leaves behind.
        QCOMPARE(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
        ::close(fd); // bound, never listening: as a killed program leaves it

        SingleInstance next;
        // The hand-over fails on the refused connection, and listen then replaces the old file
        // with a live socket.
        QVERIFY(!next.handOver({"/home/u/Arcade.GAME"}));
        QVERIFY(next.listen());
        QSignalSpy received(&next, &SingleInstance::received);
        SingleInstance later;
        // The later start reaches the program that took over, which shows the new socket is live.
        QVERIFY(later.handOver({"/home/u/Puzzles.GAME"}));
        QVERIFY(received.wait(30000) || !received.isEmpty());
    }
};

JUMBLETOP_GUILESS_TEST_MAIN(SingleInstanceTest)
#include "SingleInstanceTest.moc"
