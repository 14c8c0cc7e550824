#include "Unit_Main.h"

#include "DataError.h"
#include "FileTools.h"
#include "ProfileFile.h"
#include "UserDialogs.h"

#include <QAction>
#include <QApplication>
#include <QCollator>
#include <QComboBox>
#include <QFileInfo>
#include <QMenu>
#include <QVariantMap>

#include <algorithm>

// Favourites: named shortcuts to a game in a catalogue, kept in an .ini file
// beside the program and offered in the pop-up menu's "Favorites" submenu.

namespace {

const QString kAddCaption = QStringLiteral("Add to favorites");
const QString kAddPrompt = QStringLiteral("Name");
constexpr int kNameMaxLength = 255;
const QString kOverwrite = QStringLiteral(
    "The name that you entered for the shortcut already exists\ron your Favorites menu. Do you want "
    "to overwrite it?");
const QString kBadName = QStringLiteral(
    "A favorite's name cannot be empty, cannot begin or end with a blank, and cannot hold \"[\", "
    "\"]\", \"=\", a line break or a tab.\rPlease choose another name.");
const QString kErrorReading = QStringLiteral("Error reading favorites");
const QString kNoDatabase = QStringLiteral("Jumbletop database \"%s\" does not exists");
const QString kNotLocated = QStringLiteral("Could not locate the game");

const QString kArchive = QStringLiteral("Archive");
const QString kPosition = QStringLiteral("Position");
// The first two items of the submenu are its own; favourites follow them.
constexpr int kFirstFavorite = 2;

// The program's own name with ".ini", in the program's directory. Taken from
// AppDir rather than from the executable's full path so that a window given
// another directory keeps its favourites there.
ProfileFile favoritesFile(const QString &appDir)
{
    return ProfileFile(appDir + QFileInfo(QCoreApplication::applicationFilePath()).fileName()
                       + QStringLiteral(".ini"));
}

// Upper-cases a to z only: any other letter must match as it stands.
QString upperAscii(QString text)
{
    for (QChar &c : text) {
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - (u'a' - u'A'));
    }
    return text;
}

} // namespace

void TForm_Main::setupFavorites()
{
    // "Add to favorites" and the menu's opening are wired with the rest of the
    // pop-up menu; each favourite item is wired when the menu is rebuilt.
}

void TForm_Main::Menu_AddFavoritesClick()
{
    if (!C_Fla.Active() || C_Fla.IsEmpty())
        return;
    try {
        const QString gameName = C_Fla.FieldByName(QStringLiteral("FLA_NAME")).AsString();
        const QString gameId = C_Fla.FieldByName(QStringLiteral("FLA_ID")).AsString();

        const std::optional<QString> name =
            m_dialogs.inputText(this, kAddCaption, kAddPrompt, gameName, kNameMaxLength);
        if (!name)
            return;
        // The file could not give such a name back as it was typed.
        if (!ProfileFile::isValidSectionName(*name)) {
            m_dialogs.information(this, kBadName);
            return;
        }
        const QString archive = OpenDatabase.name;

        ProfileFile favorites = favoritesFile(AppDir);
        const std::optional<bool> exists = favorites.sectionExists(*name);
        if (!exists)
            return;
        if (*exists && !m_dialogs.confirm(this, kOverwrite))
            return;
        // Both keys in one replacement of the file: a section left with only
        // one of them would stop the whole submenu with a reading error.
        // A file that could not be written whole is kept as it was; the user
        // hears why rather than finding the favourite missing later.
        if (!favorites.writeValues(*name, {{kArchive, archive}, {kPosition, gameId}}))
            m_dialogs.information(this, favorites.errorString());
    } catch (const DataError &) {
        // adding a favourite fails without a word
    }
}

void TForm_Main::PopupMenuPopup()
{
    const QList<QAction *> items = Menu_Favorites->actions();
    for (qsizetype i = items.size() - 1; i >= kFirstFavorite; --i) {
        Menu_Favorites->removeAction(items.at(i));
        // A favourite's own click may still be on the stack.
        items.at(i)->deleteLater();
    }

    const ProfileFile favorites = favoritesFile(AppDir);
    std::optional<QStringList> names = favorites.sectionNames();
    // The favourites offered so far stay in the menu.
    auto readingFailed = [this] {
        setStatusText(1, kErrorReading);
        QApplication::processEvents();
    };
    if (!names) {
        readingFailed();
        return;
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(names->begin(), names->end(),
                     [&collator](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });

    for (const QString &name : std::as_const(*names)) {
        const std::optional<QString> archive = favorites.readValue(name, kArchive, QString());
        const std::optional<QString> positionText = favorites.readValue(name, kPosition, QString());
        if (!archive || !positionText) {
            readingFailed();
            return;
        }
        if (archive->isEmpty())
            continue;
        bool isNumber = false;
        const int position = positionText->toInt(&isNumber, 10);
        if (!isNumber) {
            readingFailed();
            return;
        }

        auto *item = new QAction(ImageList.at(8), name, Menu_Favorites);
        item->setData(QVariantMap{{kArchive, *archive}, {kPosition, position}});
        connect(item, &QAction::triggered, this, [this, item] { FavoriteClick(item); });
        Menu_Favorites->addAction(item);
    }
}

void TForm_Main::RemoveFavoritesOf(int flaId)
{
    // The catalogue is named as choosing a favourite finds it.
    const QString archive = upperAscii(OpenDatabase.name);
    ProfileFile favorites = favoritesFile(AppDir);
    const std::optional<int> removed = favorites.removeSections([&](const ProfileFile::Section &section) {
        bool isNumber = false;
        const int position = section.value(kPosition).toInt(&isNumber, 10);
        return isNumber && position == flaId && upperAscii(section.value(kArchive)) == archive;
    });
    if (!removed)
        setStatusText(1, QStringLiteral("The favorites of the deleted game could not be removed: %1")
                             .arg(favorites.errorString()));
}

void TForm_Main::FavoriteClick(QAction *item)
{
    if (!item)
        return;
    const QVariantMap carried = item->data().toMap();
    const QString archive = carried.value(kArchive).toString();
    const int position = carried.value(kPosition).toInt();

    // The entry spelled exactly as stored wins over one that differs only in case.
    int entry = Combo_Database->findText(archive, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    for (int i = 0; i < Combo_Database->count() && entry < 0; ++i) {
        if (upperAscii(Combo_Database->itemText(i)) == upperAscii(archive))
            entry = i;
    }
    const QString path = entry >= 0 ? databaseEntry(entry).displayPath()
                                    : FileTools::resolveCaseInsensitive(AppDir, archive + QStringLiteral(".GAME"));
    const bool exists = entry >= 0 ? FileTools::isFile(databaseEntry(entry).file) : QFileInfo(path).isFile();
    if (!exists) {
        m_dialogs.information(this, QString(kNoDatabase).replace(QLatin1String("%s"), path));
        return;
    }
    if (entry < 0)
        return;
    // Opens the catalogue as the user's own choice would, unless it is the
    // entry already selected.
    Combo_Database->setCurrentIndex(entry);
    // A refused opening (missing, in use, read-only) leaves the previous
    // catalogue open: its rows are not the favourite's, and a game of the same
    // id there must not be played in its stead.
    if (C_Fla.Active() && OpenDatabase != databaseEntry(entry))
        return;

    try {
        if (C_Fla.Locate(QStringLiteral("FLA_ID"), QString::number(position))) {
            G_TDblClick();
            return;
        }
    } catch (const std::exception &) {
        // reported below, as a game that was not found
    }
    setStatusText(1, kNotLocated);
    QApplication::processEvents();
}
