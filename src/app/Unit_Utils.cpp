#include "Unit_Utils.h"

#include "ServerCall.h"

#include "CatalogueEntry.h"
#include "CommaText.h"
#include "DataError.h"
#include "FileTools.h"
#include "PlayAreaCapture.h"
#include "UserDialogs.h"
#include "SettingsStore.h"
#include "Unit_Main.h"

#include <QComboBox>
#include <QDir>
#include <QStyle>
#include <QLabel>
#include <QFile>
#include <QSet>

namespace {

const QString kDefaultDatabaseUser = QStringLiteral("SYSDBA");
const QString kDefaultDatabasePassword = QStringLiteral("quartzite");

// Upper-cases a to z only, as a favourite's catalogue name is matched.
QString upperAscii(QString text)
{
    for (QChar &c : text) {
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - (u'a' - u'A'));
    }
    return text;
}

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
    // A key that cannot be read loads as one without values. The user hears
    // of it once, here, so that remembered recipients are not lost unnoticed.
    // The store may have been found damaged, and set aside, by whatever
    // opened it first in this run (the player's preparation does, before the
    // window exists): that is told here all the same.
    const bool opened = key.open();
    const QString damagedCopy = SettingsStore::takeDamageNotice();
    if (!damagedCopy.isEmpty())
        form->setStatusText(1, QStringLiteral("The settings were damaged; the defaults are used and "
                                              "the old file is kept as %1.")
                                   .arg(QDir::toNativeSeparators(damagedCopy)));
    else if (!opened)
        form->setStatusText(1, QStringLiteral("The settings could not be read; the defaults are used "
                                              "and they will not be saved: %1")
                                   .arg(key.errorString()));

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
    // The relay server; its password is looked up when it is needed.
    form->Mail.RelayHost = key.readText(QStringLiteral("RelayHost")).value_or(QString());
    const auto port = key.readInteger(QStringLiteral("RelayPort"));
    form->Mail.RelayPort = port && *port > 0 && *port < 65536 ? *port : DefaultRelayPort;
    form->Mail.RelayCrypto = key.readText(QStringLiteral("RelayEncryption")) == QLatin1String("TLS")
        ? RelayEncryption::Tls
        : RelayEncryption::StartTls;
    form->Mail.RelayUser = key.readText(QStringLiteral("RelayUser")).value_or(QString());
    // Seconds a whole send may take; not in the dialog.
    const auto limit = key.readInteger(QStringLiteral("SendTimeLimit"));
    form->Mail.SendTimeLimit = limit && *limit > 0 ? *limit : DefaultSendTimeLimit;

    form->Combo_Mail->clear();
    form->Combo_Mail->addItems(fromCommaText(key.readText(QStringLiteral("Contacts")).value_or(QString())));
    form->Combo_Mail->setCurrentIndex(-1);

    // The catalogue login is a setting too; nothing writes it, so it stays
    // whatever the user put in the store, or the engine's usual default.
    form->DatabaseUser = key.readText(QStringLiteral("DatabaseUser")).value_or(kDefaultDatabaseUser);
    form->DatabasePassword =
        key.readText(QStringLiteral("DatabasePassword")).value_or(kDefaultDatabasePassword);
    // Seconds a call to a catalogue's server may take before it is cut off.
    ServerCall::setTimeoutSeconds(key.readInteger(QStringLiteral("ServerTimeout")).value_or(10));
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
    key.writeText(QStringLiteral("RelayHost"), form->Mail.RelayHost);
    key.writeInteger(QStringLiteral("RelayPort"), form->Mail.RelayPort);
    key.writeText(QStringLiteral("RelayEncryption"),
                  form->Mail.RelayCrypto == RelayEncryption::Tls ? QStringLiteral("TLS") : QStringLiteral("STARTTLS"));
    key.writeText(QStringLiteral("RelayUser"), form->Mail.RelayUser);
    key.writeInteger(QStringLiteral("SendTimeLimit"), form->Mail.SendTimeLimit);
    key.close();
}

void ListDatabases()
{
    TForm_Main *form = Form_Main;
    // Names come as the file system's bytes, and each entry keeps its file:
    // a name that is not UTF-8, or one that differs from another only in case,
    // must still open its own file.
    const QByteArray dir = QFile::encodeName(form->AppDir);
    QSignalBlocker quiet(form->Combo_Database); // listing opens nothing
    QList<CatalogueEntry> entries;
    QSet<QString> localNames; // as a favourite's "Archive" matches them: a to z in either case
    for (const QByteArray &fileName : FileTools::entryNames(form->AppDir)) {
        const qsizetype dot = fileName.lastIndexOf('.');
        const QByteArray extension = dot < 0 ? QByteArray() : fileName.mid(dot).toLower();
        const bool link = extension == ".gamelink";
        if (extension != ".game" && !link)
            continue;
        entries.append(link ? CatalogueEntry::serverLink(dir + fileName) : CatalogueEntry::localFile(dir + fileName));
        if (!link)
            localNames.insert(upperAscii(entries.constLast().name));
    }
    for (CatalogueEntry entry : std::as_const(entries)) {
        // A link named like a local catalogue gets a name of its own: the two
        // must look different in the box, and a favourite (which keeps the
        // name it was added under) must find its own catalogue again. The
        // plain name stays the local file's, as favourites have always meant.
        if (entry.isLink() && localNames.contains(upperAscii(entry.name)))
            entry.name = QStringLiteral("%1 (shared)").arg(entry.name);
        InsertDatabaseEntry(entry);
    }
    form->Combo_Database->setCurrentIndex(-1);
}

int InsertDatabaseEntry(const CatalogueEntry &entry)
{
    TForm_Main *form = Form_Main;
    QSignalBlocker quiet(form->Combo_Database); // listing opens nothing
    // Kept sorted without regard to case as entries come in.
    int at = 0;
    while (at < form->Combo_Database->count()
           && QString::compare(form->Combo_Database->itemText(at), entry.name, Qt::CaseInsensitive) <= 0)
        ++at;
    const bool noneChosen = form->Combo_Database->currentIndex() < 0;
    form->Combo_Database->insertItem(at, entry.name, QVariant::fromValue(entry));
    // The box chooses the first entry it gets by itself; the user has not.
    if (noneChosen)
        form->Combo_Database->setCurrentIndex(-1);
    if (entry.isLink()) {
        // A catalogue on a server: marked so that the user sees it is shared.
        form->Combo_Database->setItemIcon(at, form->style()->standardIcon(QStyle::SP_DriveNetIcon));
        form->Combo_Database->setItemData(at, QStringLiteral("Shared catalogue (%1)").arg(entry.displayPath()),
                                          Qt::ToolTipRole);
    }
    return at;
}

bool TakeScreenshot()
{
    TForm_Main *form = Form_Main;
    const QString path = FileTools::resolveCaseInsensitive(form->AppDir, QStringLiteral("Flash.jpg"));
    const EncodedJpeg jpeg = PlayAreaCapture::screenshotJpeg(form->Panel_PlayCenter);
    if (!jpeg)
        throw DataError(jpeg.error);
    QString why;
    if (!FileTools::writeAtomically(path, jpeg.bytes, &why)) {
        form->dialogs().information(form, why);
        return false;
    }
    return true;
}

void TakeThumbnail()
{
    TForm_Main *form = Form_Main;
    const QString path = FileTools::resolveCaseInsensitive(form->AppDir, QStringLiteral("Flash-tumb.jpg"));
    QString why;
    if (!PlayAreaCapture::writeThumbnail(form->Panel_PlayCenter, path, &why))
        throw DataError(why);
}
