#include "Unit_Main.h"

#include "DataError.h"
#include "UserDialogs.h"

#include <QFile>
#include <QFileInfo>

// Adding, renaming and deleting games.

namespace {

const QString kSelectDatabase = QStringLiteral("Please select a database.");
const QString kOpenTitle = QStringLiteral("Please select a valid flash game file (SWF) from your hdd");
// The description keeps its upper-case pattern; the dialog matches it without
// regard to case, so maze.swf and MAZE.SWF are both offered.
const QString kOpenFilter = QStringLiteral("Flash files (*.SWF)");
const QString kOpenDefaultExt = QStringLiteral(".swf");
const QString kMaxId = QStringLiteral("SELECT MAX(FLA_ID) AS FLA_ID FROM FLASH");
const QString kInserted = QStringLiteral(
    "Game inserted in database. Things that you can to do:\r\r1. Rename the new game: right click on "
    "game and press on \"Rename game\" menu.\r2. Create a tumbnail: start the new game and press on "
    "F2 button while playing.");
const QString kNotInserted = QStringLiteral("Flash game was not inserted in database.");
const QString kRenameCaption = QStringLiteral("Rename game");
const QString kRenamePrompt = QStringLiteral("Enter the new game");
const QString kDeleteQuestion = QStringLiteral("Do you want to delete selected game?");

// Every byte of the file, read in one piece: this array becomes the new row's
// movie by implicit sharing, so a large game is held in memory once.
QByteArray readWholeFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw DataError(file.errorString());
    const qint64 size = file.size();
    QByteArray bytes = file.read(size);
    if (bytes.size() != size)
        throw DataError(file.errorString());
    return bytes;
}

} // namespace

void TForm_Main::setupEditing()
{
    // The three menu items are wired with the rest of the pop-up menu.
}

void TForm_Main::Menu_RenameClick()
{
    if (C_Fla.IsEmpty())
        return;
    try {
        const QString name = C_Fla.FieldByName(QStringLiteral("FLA_NAME")).AsString();
        const std::optional<QString> newName = m_dialogs.inputText(this, kRenameCaption, kRenamePrompt, name, 255);
        if (!newName)
            return;
        C_Fla.Edit();
        C_Fla.FieldByName(QStringLiteral("FLA_NAME")).SetAsString(*newName);
        C_Fla.Post();
        // A refused rename leaves the cache read anew from the file.
        if (C_Fla.ApplyUpdates(0) != 0 && !reportGoneGame())
            reportServerFailure(C_Fla.lastRefusal());
    } catch (const DataError &e) {
        // the command ends without a word, unless a shared catalogue's server is out of reach
        reportServerFailure(e.message());
    }
}

void TForm_Main::Menu_DeleteGameClick()
{
    if (C_Fla.IsEmpty())
        return;
    if (!m_dialogs.confirm(this, kDeleteQuestion))
        return;
    try {
        C_Fla.Delete();
        // A refused deletion leaves the cache read anew from the file.
        if (C_Fla.ApplyUpdates(0) != 0 && !reportGoneGame())
            reportServerFailure(C_Fla.lastRefusal());
    } catch (const DataError &e) {
        // the command ends without a word, unless a shared catalogue's server is out of reach
        reportServerFailure(e.message());
    }
}

void TForm_Main::Addaflashgame1Click()
{
    if (!C_Fla.Active()) {
        m_dialogs.information(this, kSelectDatabase);
        return;
    }
    const QString path = m_dialogs.openFileName(this, kOpenTitle, kOpenFilter, kOpenDefaultExt);
    if (path.isEmpty())
        return;

    int newId = 0;
    try {
        Q_Ex1.SetSQL(kMaxId);
        Q_Ex1.Open();
        newId = Q_Ex1.FieldAsInteger(QStringLiteral("FLA_ID")) + 1;
        Q_Ex1.Close();
        C_Fla.Insert();
        C_Fla.FieldByName(QStringLiteral("FLA_NAME")).SetAsString(QFileInfo(path).fileName());
        C_Fla.FieldByName(QStringLiteral("FLA_ID")).SetAsInteger(newId);
        C_Fla.FieldByName(QStringLiteral("FLA_POINTS")).SetAsInteger(0);
        C_Fla.WriteBlob(QStringLiteral("FLA_SWF"), readWholeFile(path));
        C_Fla.Post();
        // The success message only when the row is in the file: a refused row
        // has already left the cache, which now shows what the file holds.
        if (C_Fla.ApplyUpdates(0) != 0)
            throw DataError(kNotInserted);
    } catch (const std::exception &e) { // DataError, or no memory for the movie
        Q_Ex1.Close();
        discardNewGame(newId);
        // On a shared catalogue an unreachable server is named instead.
        const auto *data = dynamic_cast<const DataError *>(&e);
        const QString why = !data ? QString() : data->message() == kNotInserted ? C_Fla.lastRefusal() : data->message();
        if (!reportServerFailure(why))
            m_dialogs.information(this, kNotInserted);
        return;
    }
    m_dialogs.information(this, kInserted);
    MakeThumbnail(newId);
}

void TForm_Main::discardNewGame(int newId)
{
    try {
        if (C_Fla.state() == ClientDataSet::State::Insert) {
            C_Fla.Cancel();
        } else if (C_Fla.hasPendingChanges() && C_Fla.Locate(QStringLiteral("FLA_ID"), QString::number(newId))) {
            // Posted, but neither written nor read anew: a later ApplyUpdates
            // must not write it.
            C_Fla.Delete();
        }
    } catch (const DataError &) {
        // nothing more can be undone
    }
}
