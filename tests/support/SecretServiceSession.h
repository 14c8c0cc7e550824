#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

// A desktop's Secret Service for one test: a private D-Bus session bus and a
// GNOME Keyring daemon on it, with a login keyring of its own that is unlocked
// at start, both real processes (packages dbus-daemon, gnome-keyring). The
// test's own process is pointed at that bus while the object lives.
class SecretServiceSession final
{
public:
    SecretServiceSession() = default;
    SecretServiceSession(const SecretServiceSession &) = delete;
    SecretServiceSession &operator=(const SecretServiceSession &) = delete;

    ~SecretServiceSession()
    {
        for (QProcess *p : {&m_keyring, &m_bus}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(5000))
                    p->kill();
                p->waitForFinished(5000);
            }
        }
        if (m_hadAddress)
            qputenv("DBUS_SESSION_BUS_ADDRESS", m_oldAddress);
        else
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    // False, with why, when either process did not come up.
    bool start(QString *why)
    {
        if (!m_dir.isValid()) {
            *why = QStringLiteral("no temporary directory");
            return false;
        }
        const QString runtime = m_dir.filePath(QStringLiteral("run"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_bus.waitForStarted(10000) || !waitForLine(m_bus, &m_address)) {
            *why = QStringLiteral("dbus-daemon did not start: ") + m_bus.errorString()
                + QString::fromLocal8Bit(m_bus.readAllStandardError());
            return false;
        }

        m_hadAddress = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
        m_oldAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address);

        // On a loaded machine the keyring has been seen to come up without its
        // login collection; a second daemon on a fresh keyring folder does.
        QString errors;
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (startKeyring(attempt, runtime, &errors))
                return true;
        }
        *why = QStringLiteral("the keyring never offered its login collection: ") + errors;
        return false;
    }

private:
    bool startKeyring(int attempt, const QString &runtime, QString *errors)
    {
        if (m_keyring.state() != QProcess::NotRunning) {
            m_keyring.kill();
            m_keyring.waitForFinished(5000);
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(m_address));
        env.insert(QStringLiteral("HOME"), m_dir.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data%1").arg(attempt)));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        m_keyring.setProcessEnvironment(env);
        m_keyring.start(QStringLiteral("gnome-keyring-daemon"),
                        {QStringLiteral("--foreground"), QStringLiteral("--components=secrets"),
                         QStringLiteral("--unlock"), QStringLiteral("--replace")});
        if (!m_keyring.waitForStarted(10000)) {
            *errors += QStringLiteral("gnome-keyring-daemon did not start: ") + m_keyring.errorString();
            return false;
        }
        // --unlock reads the login keyring's password up to the end of input.
        m_keyring.write("test-login-password");
        m_keyring.waitForBytesWritten(5000); // no event loop runs here to send it
        m_keyring.closeWriteChannel();
        m_keyring.waitForBytesWritten(1000);

        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 20000) {
            if (loginCollectionReady())
                return true;
            if (m_keyring.state() == QProcess::NotRunning)
                break;
            QThread::msleep(200);
        }
        *errors += QString::fromLocal8Bit(m_keyring.readAllStandardError() + m_lastAnswer);
        return false;
    }

    static bool waitForLine(QProcess &process, QByteArray *line)
    {
        QElapsedTimer waited;
        waited.start();
        while (!process.canReadLine() && waited.elapsed() < 10000)
            process.waitForReadyRead(200);
        if (!process.canReadLine())
            return false;
        *line = process.readLine().trimmed();
        return !line->isEmpty();
    }

    // The collection that libsecret's default alias names, asked for on the bus.
    bool loginCollectionReady()
    {
        QProcess ask;
        ask.start(QStringLiteral("dbus-send"),
                  {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                   QStringLiteral("--dest=org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                   QStringLiteral("org.freedesktop.Secret.Service.ReadAlias"), QStringLiteral("string:default")});
        ask.waitForFinished(5000);
        m_lastAnswer = ask.readAllStandardOutput() + ask.readAllStandardError();
        return ask.exitCode() == 0 && m_lastAnswer.contains("/collection/login");
    }

    QTemporaryDir m_dir;
    QProcess m_bus;
    QProcess m_keyring;
    QByteArray m_address;
    QByteArray m_oldAddress;
    QByteArray m_lastAnswer;
    bool m_hadAddress = false;
};
