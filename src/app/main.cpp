#include "DataDirectorySetup.h"
#include "FlashPlayer.h"
#include "Fonts.h"
#include "Unit_Main.h"
#include "UserDialogs.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    FlashPlayer::prepareWebEngine(); // must precede the application object
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Jumbletop"));
    QApplication::setOrganizationName(QStringLiteral("Brindlewood"));
    installFontSubstitutes();
    QtUserDialogs dialogs;
    app.setWindowIcon(QIcon(QStringLiteral(":/icons/jumbletop.png")));
    TForm_Main form(prepareDataDirectory(QCoreApplication::applicationDirPath()), dialogs);
    form.show();
    return app.exec();
}
