#include "CatalogTool.h"
#include "EngineLockDirectory.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    EngineLockDirectory::useOwn(); // before anything reaches the catalogue engine
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const int code = runCatalogTool(QCoreApplication::arguments().mid(1), out, err);
    out.flush();
    err.flush();
    return code;
}
