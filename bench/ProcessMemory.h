/*
 * Reads one numeric field from this process's procfs status file, returning -1 when the file
 * cannot be opened or the key never appears.
 */
#pragma once

#include <QByteArray>
#include <QFile>

// A value in kB from /proc/self/status ("VmRSS", "VmHWM").
inline qint64 statusKb(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The colon stops the key from matching a longer field name that starts with it.
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        // "VmRSS:   1234 kB" gives 1234: the text after the prefix, trimmed, then its first
        // space-separated word.
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}
