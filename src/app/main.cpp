#include "CommandLine.h"
#include "DataDirectorySetup.h"
#include "EngineLockDirectory.h"
#include "FlashPlayer.h"
#include "Fonts.h"
#include "JumbletopVersion.h"
#include "SingleInstance.h"
#include "Unit_Main.h"
#include "UnixSignals.h"
#include "UserDialogs.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QIcon>
#include <QTimer>

#include <cstdio>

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

// A later start came to this program: its window comes to the front, and
// above a box it shows.
void bringToFront(TForm_Main &form)
{
    if (form.isMinimized())
        form.showNormal();
    QWidget *front = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : &form;
    form.raise();
    front->raise();
    front->activateWindow();
}

} // namespace

int main(int argc, char *argv[])
{
    // Answered before the application object, which would need a display.
    const CommandLine line = CommandLine::parse(argc, argv, QFile::encodeName(QDir::currentPath()));
    switch (line.action) {
    case CommandLine::Action::Help:
        std::fputs(CommandLine::usage(), stdout);
        return 0;
    case CommandLine::Action::Version:
        std::printf("jumbletop %s\n", JUMBLETOP_VERSION);
        return 0;
    case CommandLine::Action::BadUsage:
        std::fprintf(stderr, "jumbletop: %s\n%s", qPrintable(line.error), CommandLine::usage());
        return 2;
    case CommandLine::Action::Run:
        break;
    }
    // One program per user: a file for it goes to the one that runs.
    SingleInstance instance;
    if (instance.handOver({line.file}))
        return 0;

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
    QObject::connect(&instance, &SingleInstance::received, &form, [&form](const InstanceMessage &message) {
        bringToFront(form);
        if (!message.file.isEmpty())
            form.OpenCatalogueFile(message.file);
    });
    instance.listen();
    form.show();
    if (!line.file.isEmpty())
        form.OpenCatalogueFile(line.file); // once the window has listed its catalogues
    return app.exec();
}
