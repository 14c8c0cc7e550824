#include "Unit_Main.h"

#include "DataError.h"
#include "UserDialogs.h"

#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QListView>
#include <QMimeData>
#include <QProgressDialog>
#include <QUrl>

#include <functional>

// Adding, renaming and deleting games.

namespace {

const QString kSelectDatabase = QStringLiteral("Please select a database.");
const QString kOpenTitle = QStringLiteral("Please select a valid flash game file (SWF) from your hdd");
// Both spellings: the desktop's own dialogs (GTK, the portal) match a pattern
// with regard to case, and would hide maze.swf behind "*.SWF" alone.
const QString kOpenFilter = QStringLiteral("Flash files (*.swf *.SWF)");
const QString kOpenDefaultExt = QStringLiteral(".swf");
const QString kInserted = QStringLiteral(
    "Game inserted in database. Things that you can to do:\r\r1. Rename the new game: right click on "
    "game and press on \"Rename game\" menu.\r2. Create a tumbnail: start the new game and press on "
    "F2 button while playing.");
const QString kNotInserted = QStringLiteral("Flash game was not inserted in database.");
const QString kRenameCaption = QStringLiteral("Rename game");
const QString kRenamePrompt = QStringLiteral("Enter the new game");
const QString kDeleteQuestion = QStringLiteral("Do you want to delete selected game?");

} // namespace

namespace {

// Takes SWF files dropped from a file manager onto the card view.
class CardDropFilter final : public QObject
{
public:
    CardDropFilter(std::function<void(const QStringList &)> add, QObject *parent)
        : QObject(parent), m_add(std::move(add))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto *drag = static_cast<QDropEvent *>(event);
            if (localFiles(drag->mimeData()).isEmpty())
                return false;
            drag->acceptProposedAction();
            return true;
        }
        case QEvent::Drop: {
            auto *drop = static_cast<QDropEvent *>(event);
            const QStringList files = localFiles(drop->mimeData());
            if (files.isEmpty())
                return false;
            drop->acceptProposedAction();
            // After the drop has ended, so that the file manager is not kept waiting.
            QMetaObject::invokeMethod(this, [this, files] { m_add(files); }, Qt::QueuedConnection);
            return true;
        }
        default:
            return QObject::eventFilter(watched, event);
        }
    }

private:
    static QStringList localFiles(const QMimeData *mime)
    {
        QStringList files;
        if (!mime || !mime->hasUrls())
            return files;
        for (const QUrl &url : mime->urls()) {
            if (url.isLocalFile() && !QFileInfo(url.toLocalFile()).isDir())
                files << url.toLocalFile();
        }
        return files;
    }

    std::function<void(const QStringList &)> m_add;
};

} // namespace

void TForm_Main::setupEditing()
{
    // The three menu items are wired with the rest of the pop-up menu.
    G_C->viewport()->setAcceptDrops(true);
    G_C->viewport()->installEventFilter(
        new CardDropFilter([this](const QStringList &files) { addGameFiles(files); }, G_C->viewport()));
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
        const int flaId = C_Fla.FieldByName(QStringLiteral("FLA_ID")).AsInteger();
        C_Fla.Delete();
        // A refused deletion leaves the cache read anew from the file.
        if (C_Fla.ApplyUpdates(0) != 0) {
            if (!reportGoneGame())
                reportServerFailure(C_Fla.lastRefusal());
            return;
        }
        RemoveFavoritesOf(flaId);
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
    if (m_addJob)
        return; // one add at a time; its progress dialog is on show
    const QStringList paths = m_dialogs.openFileNames(this, kOpenTitle, kOpenFilter, kOpenDefaultExt);
    if (paths.isEmpty())
        return;
    startAdding(paths, paths.size() == 1);
}

void TForm_Main::addGameFiles(const QStringList &paths)
{
    if (!C_Fla.Active()) {
        m_dialogs.information(this, kSelectDatabase);
        return;
    }
    if (m_addJob || paths.isEmpty())
        return;
    startAdding(paths, false);
}

void TForm_Main::startAdding(const QStringList &paths, bool oneChosenFile)
{
    QList<AddGamesJob::File> files;
    for (const QString &path : paths)
        files.append({path, QFileInfo(path).fileName()});
    AddGamesJob::Options options;
    // The single chosen file is stored whatever it holds; many files at once
    // (a folder's worth, or a drop) are checked for being movies.
    options.requireSwf = !oneChosenFile;
    m_addJob = std::make_unique<AddGamesJob>(Connection, files, options);

    m_addProgress = new QProgressDialog(this);
    m_addProgress->setWindowTitle(QStringLiteral("Add a flash game"));
    m_addProgress->setWindowModality(Qt::WindowModal);
    m_addProgress->setAutoClose(false);
    m_addProgress->setAutoReset(false);
    m_addProgress->setRange(0, 1000);
    m_addProgress->setMinimumDuration(300);
    m_addProgress->setLabelText(QStringLiteral("Adding %1").arg(files.constFirst().name));
    connect(m_addProgress, &QProgressDialog::canceled, m_addJob.get(), &AddGamesJob::cancel);

    const qsizetype count = files.size();
    connect(m_addJob.get(), &AddGamesJob::progress, this,
            [this, files, count](int file, qint64 written, qint64 total) {
                if (!m_addProgress)
                    return;
                const QString name = files.value(file).name;
                m_addProgress->setLabelText(count == 1 ? QStringLiteral("Adding %1").arg(name)
                                                       : QStringLiteral("Adding %1 (%2 of %3)")
                                                             .arg(name)
                                                             .arg(file + 1)
                                                             .arg(count));
                m_addProgress->setValue(total > 0 ? int(written * 1000 / total) : 0);
            });
    connect(m_addJob.get(), &AddGamesJob::gameAdded, this, [this](int flaId, const QString &name) {
        // Taken in the order added: showing a card lets the message queue run
        // (the status text), which can bring the next game in meanwhile.
        m_addedGames.append({flaId, name});
        if (m_takingAddedGames)
            return;
        m_takingAddedGames = true;
        while (!m_addedGames.isEmpty()) {
            const auto [id, gameName] = m_addedGames.takeFirst();
            // The row is in the file already: the cache takes it as stored, as
            // the current card, without writing anything.
            try {
                C_Fla.InsertStored(id, gameName, 0);
            } catch (const DataError &) {
                // the card appears when the rows are next read
            }
            emit gameAdded(id);
            MakeThumbnail(id);
        }
        m_takingAddedGames = false;
    });
    connect(m_addJob.get(), &AddGamesJob::finished, this, [this, oneChosenFile] { addingFinished(oneChosenFile); });
    m_addJob->start();
}

void TForm_Main::addingFinished(bool oneChosenFile)
{
    if (m_addProgress) {
        m_addProgress->close();
        m_addProgress->deleteLater();
    }
    const QList<AddGamesJob::Result> results = m_addJob->results();
    if (oneChosenFile) {
        // On a shared catalogue an unreachable server is named instead.
        if (m_addJob->addedCount() == 1)
            m_dialogs.information(this, kInserted);
        else if (!reportServerFailure(results.value(0).error))
            m_dialogs.information(this, kNotInserted);
    } else {
        const int added = m_addJob->addedCount();
        QString text = added == 1 ? QStringLiteral("1 game was added to the database.")
                                  : QStringLiteral("%1 games were added to the database.").arg(added);
        QStringList failed;
        for (const AddGamesJob::Result &r : results) {
            if (r.flaId == 0)
                failed << QStringLiteral("%1: %2").arg(QFileInfo(r.path).fileName(), r.error);
        }
        if (!failed.isEmpty())
            text += QStringLiteral("\r\rNot added (%1):\r").arg(failed.size()) + failed.join(QStringLiteral("\r"));
        m_dialogs.information(this, text);
    }
    // Released only now, so that one add at a time holds while the message is on show.
    m_addJob.release()->deleteLater();
}
