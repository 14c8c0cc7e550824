#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// A real Wayland compositor with a seat: weston on its X11 back end, inside
// the test's X server. (Its headless back end has no seat, and Qt's Wayland
// client then fails in WebEngine's input-method code.)
class Weston final
{
public:
    ~Weston()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(10000))
                m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    QString runtimeDir() const { return m_runtime.path(); }
    QString socketName() const { return QStringLiteral("wayland-jumbletop-test"); }

    bool start(QString *why)
    {
        // The compositor and its clients insist on a private runtime directory.
        QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("weston"),
                        {QStringLiteral("--backend=x11-backend.so"), QStringLiteral("--socket=") + socketName(),
                         QStringLiteral("--idle-time=0"), QStringLiteral("--width=1024"),
                         QStringLiteral("--height=768")});
        if (!m_process.waitForStarted(10000)) {
            *why = QStringLiteral("weston did not start: ") + m_process.errorString();
            return false;
        }
        // Ready once its shell runs: clients that come earlier find no seat.
        QByteArray log;
        const bool up = QTest::qWaitFor([&] {
            log += m_process.readAll();
            return log.contains("launching '") && log.contains("desktop-shell")
                && QFileInfo::exists(QDir(m_runtime.path()).filePath(socketName()));
        }, 30000);
        QTest::qWait(1000);
        if (!up || m_process.state() != QProcess::Running) {
            *why = QStringLiteral("weston did not come up: ") + QString::fromLocal8Bit(log + m_process.readAll());
            return false;
        }
        return true;
    }

private:
    // Directly in /tmp: the socket's path must fit the 107 bytes of a Unix
    // socket address, which the test's own temporary place may exceed.
    QTemporaryDir m_runtime{QStringLiteral("/tmp/jumbletop-wl-XXXXXX")};
    QProcess m_process;
};

