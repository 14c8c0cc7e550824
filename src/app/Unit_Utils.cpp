#include "Unit_Utils.h"

#include "CommaText.h"
#include "DataError.h"
#include "FileTools.h"
#include "PlayAreaCapture.h"
#include "UserDialogs.h"
#include "SettingsStore.h"
#include "Unit_Main.h"

#include <QComboBox>
#include <QStyle>
#include <QLabel>
#include <QDir>

namespace {

const QString kDefaultDatabaseUser = QStringLiteral("SYSDBA");
const QString kDefaultDatabasePassword = QStringLiteral("quartzite");

QStringList comboItems(const QComboBox *combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

} // namespace

void LoadSettings()
{
    TForm_Main *form = Form_Main;
    SettingsStore key;
    key.open(); // a key that cannot be read loads as one without values

    // A value of the wrong type cannot be read; it is skipped and the rest still load.
    QRect geometry = form->geometry();
    if (const auto top = key.readInteger(QStringLiteral("Top")))
        geometry.moveTop(*top);
    if (const auto left = key.readInteger(QStringLiteral("Left")))
        geometry.moveLeft(*left);
    form->move(geometry.topLeft());
    QSize size = form->size();
    if (const auto width = key.readInteger(QStringLiteral("Width")))
        size.setWidth(*width);
    if (const auto height = key.readInteger(QStringLiteral("Height")))
        size.setHeight(*height);
    form->resize(size.expandedTo(form->minimumSize()));

    if (const auto dns = key.readText(QStringLiteral("DNS")))
        form->Mail.DnsServer = *dns;
    if (const auto name = key.readText(QStringLiteral("Name")))
        form->Mail.SenderName = *name;
    if (const auto mail = key.readText(QStringLiteral("Mail")))
        form->Mail.SenderMail = *mail;
    if (form->Mail.DnsServer.isEmpty())
        form->Mail.DnsServer = QString::fromLatin1(DefaultDnsServer);

    form->Combo_Mail->clear();
    form->Combo_Mail->addItems(fromCommaText(key.readText(QStringLiteral("Contacts")).value_or(QString())));
    form->Combo_Mail->setCurrentIndex(-1);

    // The catalogue login is a setting too; nothing writes it, so it stays
    // whatever the user put in the store, or the engine's usual default.
    form->DatabaseUser = key.readText(QStringLiteral("DatabaseUser")).value_or(kDefaultDatabaseUser);
    form->DatabasePassword =
        key.readText(QStringLiteral("DatabasePassword")).value_or(kDefaultDatabasePassword);
}

void SaveSettings()
{
    TForm_Main *form = Form_Main;
    SettingsStore key;
    key.open();
    const QRect frame = form->frameGeometry();
    key.writeInteger(QStringLiteral("Top"), frame.top());
    key.writeInteger(QStringLiteral("Left"), frame.left());
    key.writeInteger(QStringLiteral("Width"), form->width());
    key.writeInteger(QStringLiteral("Height"), form->height());
    key.writeText(QStringLiteral("DNS"), form->Mail.DnsServer);
    key.writeText(QStringLiteral("Name"), form->Mail.SenderName);
    key.writeText(QStringLiteral("Mail"), form->Mail.SenderMail);
    key.writeText(QStringLiteral("Contacts"), toCommaText(comboItems(form->Combo_Mail)));
    key.writeText(QStringLiteral("Path"), form->AppDir);
    key.close();
}

void ListDatabases()
{
    TForm_Main *form = Form_Main;
    const QDir dir(form->AppDir);
    const QStringList entries =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    QSignalBlocker quiet(form->Combo_Database); // listing opens nothing
    for (const QString &entry : entries) {
        const int dot = entry.lastIndexOf(QLatin1Char('.'));
        const QString extension = dot < 0 ? QString() : entry.mid(dot).toLower();
        const bool link = extension == QLatin1String(".gamelink");
        if (extension != QLatin1String(".game") && !link)
            continue;
        const QString name = entry.left(dot);
        // Kept sorted without regard to case as entries come in.
        int at = 0;
        while (at < form->Combo_Database->count()
               && QString::compare(form->Combo_Database->itemText(at), name, Qt::CaseInsensitive) <= 0)
            ++at;
        form->Combo_Database->insertItem(at, name);
        if (link) {
            // A catalogue on a server: marked, and it keeps its link file's name.
            form->Combo_Database->setItemIcon(at, form->style()->standardIcon(QStyle::SP_DriveNetIcon));
            form->Combo_Database->setItemData(at, dir.filePath(entry), LinkFileRole);
            form->Combo_Database->setItemData(at, QStringLiteral("Shared catalogue (%1)").arg(entry), Qt::ToolTipRole);
        }
    }
    form->Combo_Database->setCurrentIndex(-1);
}

void TakeScreenshot()
{
    TForm_Main *form = Form_Main;
    const QString path = FileTools::resolveCaseInsensitive(form->AppDir, QStringLiteral("Flash.jpg"));
    const EncodedJpeg jpeg = PlayAreaCapture::screenshotJpeg(form->Panel_PlayCenter);
    if (!jpeg)
        throw DataError(jpeg.error);
    if (!FileTools::writeAtomically(path, jpeg.bytes))
        form->dialogs().information(form, QStringLiteral("Could not save screenshot on disk."));
}

void TakeThumbnail()
{
    TForm_Main *form = Form_Main;
    const QString path = FileTools::resolveCaseInsensitive(form->AppDir, QStringLiteral("Flash-tumb.jpg"));
    QString why;
    if (!PlayAreaCapture::writeThumbnail(form->Panel_PlayCenter, path, &why))
        throw DataError(why);
}
