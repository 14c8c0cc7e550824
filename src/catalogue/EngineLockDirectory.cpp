/*
 * Chooses a lock directory of the user's own for the embedded engine and publishes it through
 * FIREBIRD_LOCK. The candidates are tried in a fixed order of preference.
 */
#include "EngineLockDirectory.h"

#include "PrivateDirectory.h"

#include <QByteArray>
#include <QFile>
#include <QStandardPaths>

#include <unistd.h>

namespace EngineLockDirectory {

QString useOwn()
{
    const QByteArray preset = qgetenv("FIREBIRD_LOCK");
    // A value set before the program started wins and is returned as it stands; no separator is
    // appended to it.
    if (!preset.isEmpty())
        return QFile::decodeName(preset);

    QStringList candidates;
    if (const QString runtime = PrivateDirectory::runtimeDirectory(); !runtime.isEmpty())
        candidates << runtime + QStringLiteral("/jumbletop-firebird");
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!cache.isEmpty() && PrivateDirectory::isOwnParent(cache + QStringLiteral("/jumbletop")))
        candidates << cache + QStringLiteral("/jumbletop/firebird");
    candidates << QStringLiteral("/tmp/jumbletop-firebird-%1").arg(::geteuid());

    const QString dir = PrivateDirectory::firstPrivate(candidates);
    if (dir.isEmpty())
        return QString();
    // The engine wants the separator at the end.
    const QString value = dir + QLatin1Char('/');
    // Set in this process's environment so that the engine finds it when it first reads the
    // variable.
    qputenv("FIREBIRD_LOCK", QFile::encodeName(value));
    return value;
}

} // namespace EngineLockDirectory
