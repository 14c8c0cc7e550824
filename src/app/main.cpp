#include "DataDirectorySetup.h"
#include "EngineLockDirectory.h"
#include "FlashPlayer.h"
#include "Fonts.h"
#include "JumbletopVersion.h"
#include "Unit_Main.h"
#include "UnixSignals.h"
#include "UserDialogs.h"

#include <QApplication>
#include <QDialog>
#include <QIcon>

#include <cstdio>
#include <cstring>

namespace {

// A request to end from outside (logout, Ctrl+C, a closed terminal) closes
// the program as its close box does. A box or dialog that is open is put
// away first, as the user would have to, so that the close is not held up.
void closeOnRequest(TForm_Main &form)
{
    for (int guard = 0; guard < 16; ++guard) {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            break;
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        else
            modal->close();
    }
    form.close();
    // Handlers that were waiting on a box must not keep the program running.
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char *argv[])
{
    // Answered before the application object, which would need a display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("jumbletop %s\n", JUMBLETOP_VERSION);
        return 0;
    }
    EngineLockDirectory::useOwn(); // before anything reaches the catalogue engine
    FlashPlayer::prepareWebEngine(); // must precede the application object
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Jumbletop"));
    QApplication::setOrganizationName(QStringLiteral("Brindlewood"));
    QApplication::setApplicationVersion(QStringLiteral(JUMBLETOP_VERSION));
    installFontSubstitutes();
    QtUserDialogs dialogs;
    app.setWindowIcon(QIcon(QStringLiteral(":/icons/jumbletop.png")));
    TForm_Main form(prepareDataDirectory(QCoreApplication::applicationDirPath()), dialogs);
    UnixSignals endRequests;
    QObject::connect(&endRequests, &UnixSignals::received, &form, [&form] { closeOnRequest(form); });
    form.show();
    return app.exec();
}
