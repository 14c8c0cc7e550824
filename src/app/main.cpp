#include "EngineLockDirectory.h"
#include "FlashPlayer.h"
#include "Fonts.h"
#include "Unit_Main.h"
#include "UserDialogs.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    EngineLockDirectory::useOwn(); // before anything reaches the catalogue engine
    FlashPlayer::prepareWebEngine(); // must precede the application object
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Jumbletop"));
    QApplication::setOrganizationName(QStringLiteral("Brindlewood"));
    installFontSubstitutes();
    QtUserDialogs dialogs;
    TForm_Main form(QCoreApplication::applicationDirPath() + QLatin1Char('/'), dialogs);
    form.show();
    return app.exec();
}
