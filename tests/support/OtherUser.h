#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// Runs real programs as another user ("nobody") on a machine where the
// engine's shared lock directory, /tmp/firebird, was made first by someone
// else, as happens when root or the Firebird server package used the engine
// first. Tests run as root; without root there is nobody to become.
class OtherUser
{
public:
    static constexpr uid_t kUid = 65534; // nobody
    static constexpr gid_t kGid = 65534; // nogroup

    // Empty when the situation can be set up, else why not.
    QString prepare()
    {
        if (::geteuid() != 0)
            return QStringLiteral("needs root to run programs as another user");
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            return QStringLiteral("setpriv (util-linux) is missing");
        struct stat st {};
        if (::lstat("/tmp/firebird", &st) != 0) {
            // Made as root would make it. Root's tests keep working with it; it
            // is taken away again if nothing went into it meanwhile.
            if (::mkdir("/tmp/firebird", 0755) != 0)
                return QStringLiteral("cannot make /tmp/firebird");
            m_madeSharedDirectory = true;
        } else if (st.st_uid == kUid || (st.st_mode & S_IWOTH)) {
            return QStringLiteral("/tmp/firebird is open to nobody here: nothing to show");
        }
        if (!m_home.isValid())
            return QStringLiteral("no temporary directory");
        // The user's own home, runtime and config places, inside the test's.
        for (const QString &sub : {QString(), QStringLiteral("/run"), QStringLiteral("/config"), QStringLiteral("/tmp")}) {
            const QByteArray path = QFile::encodeName(m_home.path() + sub);
            ::mkdir(path.constData(), 0700);
            if (::chown(path.constData(), kUid, kGid) != 0)
                return QStringLiteral("cannot give %1 to nobody").arg(m_home.path() + sub);
        }
        return QString();
    }

    ~OtherUser()
    {
        if (m_madeSharedDirectory)
            ::rmdir("/tmp/firebird");
    }

    QString home() const { return m_home.path(); }

    // Gives a file made by the test to the other user.
    bool give(const QString &path) const
    {
        return ::chown(QFile::encodeName(path).constData(), kUid, kGid) == 0;
    }

    // The other user's environment: no FIREBIRD_LOCK of ours, its own places
    // (the test's own are closed to others).
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("FIREBIRD_LOCK"));
        env.remove(QStringLiteral("XDG_CACHE_HOME"));
        env.remove(QStringLiteral("XDG_DATA_HOME"));
        env.remove(QStringLiteral("XDG_STATE_HOME"));
        env.insert(QStringLiteral("TMPDIR"), home() + QStringLiteral("/tmp"));
        env.insert(QStringLiteral("HOME"), home());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home() + QStringLiteral("/run"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home() + QStringLiteral("/config"));
        return env;
    }

    // Starts program as the other user.
    void start(QProcess &process, const QString &program, const QStringList &arguments) const
    {
        process.setProcessEnvironment(environment());
        process.setWorkingDirectory(home());
        process.start(QStringLiteral("setpriv"),
                      QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                                  QStringLiteral("--clear-groups"), program}
                          + arguments);
    }

private:
    QTemporaryDir m_home{QStringLiteral("/tmp/jumbletop-other-user-XXXXXX")};
    bool m_madeSharedDirectory = false;
};
