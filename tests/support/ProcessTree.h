#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>

// The processes below a process (WebEngine's helpers under the program), read
// from /proc, and whether one still runs.
namespace ProcessTree {

inline QByteArray readProc(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QList<qint64> descendants(qint64 pid)
{
    QList<qint64> found;
    QList<qint64> parents{pid};
    while (!parents.isEmpty()) {
        const qint64 parent = parents.takeFirst();
        const QStringList tasks =
            QDir(QStringLiteral("/proc/%1/task").arg(parent)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &task : tasks) {
            const QByteArray children = readProc(QStringLiteral("/proc/%1/task/%2/children").arg(parent).arg(task));
            for (const QByteArray &child : children.simplified().split(' ')) {
                if (!child.isEmpty()) {
                    found << child.toLongLong();
                    parents << child.toLongLong();
                }
            }
        }
    }
    return found;
}

// Gone, or a zombie nobody has reaped yet: either way it runs no more.
inline bool isRunning(qint64 pid)
{
    const QByteArray stat = readProc(QStringLiteral("/proc/%1/stat").arg(pid));
    return !stat.isEmpty() && stat.mid(stat.lastIndexOf(')') + 2, 1) != "Z";
}

// Whether a child has ended, waiting up to milliseconds for it. Qt's own
// waitForFinished() answers false for a child that has already ended (one a
// wait before it saw end), as it does for one still running.
inline bool ended(QProcess &process, int milliseconds)
{
    return process.state() == QProcess::NotRunning || process.waitForFinished(milliseconds);
}

} // namespace ProcessTree
