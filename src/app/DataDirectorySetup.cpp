#include "DataDirectorySetup.h"

#include "DataDirectory.h"
#include "DemoCatalogue.h"

#include <QStandardPaths>

QString prepareDataDirectory(const QString &programDir)
{
    const DataDirectory::Choice choice = DataDirectory::choose(
        programDir, QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    if (!choice.error.isEmpty())
        qWarning("jumbletop: %s", qPrintable(choice.error));
    if (choice.created) {
        // The demo catalogue is made with the default catalogue login; the
        // embedded engine takes any login for a file that the user can write.
        QString why;
        if (!DemoCatalogue::create(choice.path + QLatin1String(DemoCatalogue::kFileName), QStringLiteral("SYSDBA"),
                                   QStringLiteral("quartzite"), &why))
            qWarning("jumbletop: the demo catalogue was not made: %s", qPrintable(why));
    }
    return choice.path;
}
