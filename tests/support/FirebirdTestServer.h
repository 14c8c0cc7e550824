#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

// A Firebird 3 server of the tests' own, run as a child process on a loopback
// port that is free when the directory is laid out, so that test programs can
// run side by side. The server gets SIGKILL when the thread that started it
// ends, so a test that crashes or is killed never leaves it holding the port.
// It has a directory of its own: a firebird.conf that binds loopback only, names
// the port and requires wire encryption, a copy of the security database that the Debian
// package firebird3.0-server made, its own lock directory, and links to the
// engine's files. Debian's system service (if one runs) listens on 3050 with
// /etc/firebird and /tmp/firebird; nothing here is shared with it.
//
// Users are created in the copied security database before the server starts.
class FirebirdTestServer final
{
public:
    static inline const QString kHost = QStringLiteral("127.0.0.1");
    static inline const QString kAdminPassword = QStringLiteral("quartzite");

    ~FirebirdTestServer() { stop(); }

    // Empty when the server can be run here; otherwise why not.
    static QString missing()
    {
        if (!QFileInfo(serverBinary()).isExecutable())
            return QStringLiteral("firebird3.0-server is not installed (scripts/test.sh installs it)");
        if (!QFileInfo(QStringLiteral("/usr/bin/isql-fb")).isExecutable())
            return QStringLiteral("isql-fb (firebird3.0-utils) is not installed");
        if (!QFileInfo(shippedSecurityDatabase()).isReadable())
            return QStringLiteral("%1 cannot be read").arg(shippedSecurityDatabase());
        return {};
    }

    // Lays out the directory and creates the users (name, password pairs).
    // SYSDBA's password becomes kAdminPassword.
    bool prepare(const QList<QPair<QString, QString>> &users, QString *why)
    {
        return prepare(users, QStringLiteral("Required"), why);
    }
    // wireCrypt as firebird.conf's WireCrypt: "Disabled" lets a proxy read the
    // operations that travel (the program's own client asks for no more than
    // "Enabled").
    bool prepare(const QList<QPair<QString, QString>> &users, const QString &wireCrypt, QString *why)
    {
        m_port = freePort();
        if (m_port <= 0) {
            *why = QStringLiteral("no free port on %1").arg(kHost);
            return false;
        }
        m_dir = std::make_unique<QTemporaryDir>();
        const QDir dir(m_dir->path());
        dir.mkpath(QStringLiteral("lock"));
        dir.mkpath(QStringLiteral("data"));
        const QString engine = engineDirectory();
        for (const char *name : {"plugins", "intl", "lib", "UDF", "firebird.msg", "plugins.conf"}) {
            if (!QFile::link(engine + QLatin1Char('/') + QLatin1String(name), dir.filePath(QLatin1String(name)))) {
                *why = QStringLiteral("cannot link %1").arg(QLatin1String(name));
                return false;
            }
        }
        if (!QFile::copy(shippedSecurityDatabase(), securityDatabase())) {
            *why = QStringLiteral("cannot copy the security database");
            return false;
        }
        QFile::setPermissions(securityDatabase(), QFile::ReadOwner | QFile::WriteOwner);
        QFile conf(dir.filePath(QStringLiteral("firebird.conf")));
        if (!conf.open(QIODevice::WriteOnly)) {
            *why = conf.errorString();
            return false;
        }
        conf.write(QStringLiteral("RemoteServicePort = %1\n"
                                  "RemoteBindAddress = %2\n"
                                  "SecurityDatabase = %3\n"
                                  "WireCrypt = %4\n")
                       .arg(m_port)
                       .arg(kHost, securityDatabase(), wireCrypt)
                       .toUtf8());
        conf.close();

        QString script = QStringLiteral("ALTER USER SYSDBA PASSWORD '%1' USING PLUGIN Srp;\n").arg(kAdminPassword);
        for (const auto &[user, password] : users)
            script += QStringLiteral("CREATE USER %1 PASSWORD '%2' USING PLUGIN Srp;\n").arg(user, password);
        script += QStringLiteral("COMMIT;\n");
        QProcess isql;
        isql.setProcessEnvironment(environment());
        isql.start(QStringLiteral("/usr/bin/isql-fb"),
                   {QStringLiteral("-q"), QStringLiteral("-user"), QStringLiteral("SYSDBA"), securityDatabase()});
        if (!isql.waitForStarted()) {
            *why = isql.errorString();
            return false;
        }
        isql.write(script.toUtf8());
        isql.closeWriteChannel();
        isql.waitForFinished(60000);
        const QByteArray errors = isql.readAllStandardError();
        if (isql.exitCode() != 0 || !errors.isEmpty()) {
            *why = QStringLiteral("creating the users failed: ") + QString::fromLocal8Bit(errors);
            return false;
        }
        return true;
    }

    bool start(QString *why)
    {
        if (m_process && m_process->state() != QProcess::NotRunning)
            return true;
        if (portAnswers()) {
            *why = QStringLiteral("something already listens on %1:%2").arg(kHost).arg(m_port);
            return false;
        }
        m_process = std::make_unique<QProcess>();
        m_process->setProcessEnvironment(environment());
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        const pid_t parent = getpid();
        m_process->setChildProcessModifier([parent] {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The parent may have died between fork and prctl.
            if (::getppid() != parent)
                ::_exit(1);
        });
        m_process->start(serverBinary(), {});
        if (!m_process->waitForStarted()) {
            *why = m_process->errorString();
            return false;
        }
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 60000) {
            if (m_process->state() == QProcess::NotRunning) {
                *why = QStringLiteral("the server ended: ") + QString::fromLocal8Bit(m_process->readAll());
                return false;
            }
            if (portAnswers())
                return true;
            QThread::msleep(100);
        }
        *why = QStringLiteral("the server did not open its port");
        return false;
    }

    void stop()
    {
        if (!m_process || m_process->state() == QProcess::NotRunning)
            return;
        // A server still holding a connection through a silent proxy waits for
        // it when asked to stop; the test is done with it, so it is killed.
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(10000);
        }
        // The port is free once the listener has gone.
        QElapsedTimer clock;
        clock.start();
        while (portAnswers() && clock.elapsed() < 10000)
            QThread::msleep(100);
    }

    bool running() const { return m_process && m_process->state() == QProcess::Running; }
    int port() const { return m_port; }

    // A loopback port that nothing listened on a moment ago (for a server that
    // is not there, or for this one).
    static int freePort()
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress(kHost), 0))
            return -1;
        return probe.serverPort();
    }

    // Where catalogue files for the server go (the server reads them as root, like the tests).
    QString dataPath(const QString &name) const { return QDir(m_dir->path()).filePath(QStringLiteral("data/") + name); }
    QString address(const QString &path) const { return QStringLiteral("%1/%2:%3").arg(kHost).arg(m_port).arg(path); }

private:
    static QString serverBinary() { return QStringLiteral("/usr/sbin/firebird"); }
    static QString shippedSecurityDatabase() { return QStringLiteral("/var/lib/firebird/3.0/system/security3.fdb"); }
    static QString engineDirectory()
    {
        // The engine directory of firebird3.0-server-core, where its plugins live.
        for (const QString &candidate : {QStringLiteral("/usr/lib/x86_64-linux-gnu/firebird/3.0"),
                                         QStringLiteral("/usr/lib/aarch64-linux-gnu/firebird/3.0")}) {
            if (QFileInfo(candidate + QStringLiteral("/plugins")).isDir())
                return candidate;
        }
        return QStringLiteral("/usr/lib/firebird/3.0");
    }
    QString securityDatabase() const { return QDir(m_dir->path()).filePath(QStringLiteral("security3.fdb")); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("FIREBIRD"), m_dir->path());
        env.insert(QStringLiteral("FIREBIRD_LOCK"), QDir(m_dir->path()).filePath(QStringLiteral("lock")));
        env.insert(QStringLiteral("FIREBIRD_TMP"), QDir(m_dir->path()).filePath(QStringLiteral("lock")));
        return env;
    }

    bool portAnswers() const
    {
        QTcpSocket probe;
        probe.connectToHost(kHost, quint16(m_port));
        const bool answered = probe.waitForConnected(1000);
        probe.abort();
        return answered;
    }

    int m_port = -1;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
};
