#include "Unit_Main.h"

#include "CatalogueLink.h"
#include "FileCopy.h"
#include "FileTools.h"
#include "UserDialogs.h"
#include "Unit_Utils.h"
#include "ods/OdsReader.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QProgressDialog>
#include <QTabWidget>
#include <QTimer>

#include <sys/stat.h>

// A catalogue handed to the program from outside: on its command line, or by
// a later start (a double-click in the file manager while the program runs).
// One in the data directory opens as if chosen in the "Database" box; one
// from elsewhere is copied in first, with the user's leave.

namespace {

const QString kAddQuestion = QStringLiteral("Add %1 to your catalogues? It is copied into %2.");
const QString kNameTaken = QStringLiteral(
    "Your catalogues already hold one named %1 (%2). It stays as it is, and %3 is not added.");
const QString kNotCatalogue = QStringLiteral("%1 is not a Jumbletop catalogue: %2\r\rNothing was changed.");
const QString kWrongExtension = QStringLiteral(
    "only catalogues (NAME.GAME) and links to shared catalogues (NAME.GAMELINK) can be opened.");
const QString kNotExist = QStringLiteral("Jumbletop database \"%1\" does not exist!");
const QString kInUse = QStringLiteral(
    "Jumbletop database file \"%1\" is used by another process.\rMaybe you have another instance of "
    "the Jumbletop application running.");
const QString kNotCopied = QStringLiteral("%1\r\rYour catalogues are unchanged.");

// Copies at least this large show their progress.
constexpr qint64 kLargeFile = 16 * 1024 * 1024;

QByteArray extensionOf(const QByteArray &fileName)
{
    const qsizetype dot = fileName.lastIndexOf('.');
    return dot < 0 ? QByteArray() : fileName.mid(dot).toLower();
}

bool sameDirectory(const QByteArray &a, const QByteArray &b)
{
    struct stat first {}, second {};
    return ::stat(a.constData(), &first) == 0 && ::stat(b.constData(), &second) == 0
           && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

} // namespace

void TForm_Main::OpenCatalogueFile(const QByteArray &nativePath)
{
    m_filesToOpen.append(nativePath);
    QTimer::singleShot(0, this, &TForm_Main::openFilesHandedOver);
}

void TForm_Main::openFilesHandedOver()
{
    // One at a time, and never inside another box or a job's progress: the
    // next file waits until the user is done with what is on the screen.
    if (m_openingFile || m_filesToOpen.isEmpty())
        return;
    if (QApplication::activeModalWidget() || !isVisible()) {
        QTimer::singleShot(200, this, &TForm_Main::openFilesHandedOver);
        return;
    }
    m_openingFile = true;
    const QByteArray path = m_filesToOpen.takeFirst();
    openOneCatalogueFile(path);
    m_openingFile = false;
    if (!m_filesToOpen.isEmpty())
        QTimer::singleShot(0, this, &TForm_Main::openFilesHandedOver);
}

void TForm_Main::openOneCatalogueFile(const QByteArray &nativePath)
{
    const qsizetype slash = nativePath.lastIndexOf('/');
    const QByteArray fileName = nativePath.mid(slash + 1);
    const QByteArray extension = extensionOf(fileName);
    const bool link = extension == ".gamelink";
    const CatalogueEntry given = link ? CatalogueEntry::serverLink(nativePath) : CatalogueEntry::localFile(nativePath);
    const QString shown = given.displayPath();

    if (extension != ".game" && !link) {
        m_dialogs.information(this, kNotCatalogue.arg(shown, kWrongExtension));
        return;
    }
    if (!FileTools::isFile(nativePath)) {
        m_dialogs.information(this, kNotExist.arg(shown));
        return;
    }
    // What the file holds, before anything is copied or closed.
    QString why;
    if (link && !CatalogueLink::readFile(given.enginePath(), &why)) {
        m_dialogs.information(this, kNotCatalogue.arg(shown, why));
        return;
    }
    if (!link) {
        const ods::Probe probe = ods::probeFile(given.enginePath());
        if (probe.kind == ods::FileKind::NotFirebird || probe.kind == ods::FileKind::Unsupported) {
            m_dialogs.information(this, kNotCatalogue.arg(shown, probe.message));
            return;
        }
    }

    const QByteArray dataDir = QFile::encodeName(AppDir);
    if (sameDirectory(nativePath.left(slash + 1), dataDir)) {
        chooseCatalogue(link ? CatalogueEntry::serverLink(dataDir + fileName)
                             : CatalogueEntry::localFile(dataDir + fileName));
        return;
    }

    // Never over a catalogue of that name, in any letter case or kind: the
    // box would list two of one name, and a favourite could open the wrong one.
    for (const QByteArray &existing : FileTools::entryNames(AppDir)) {
        const QByteArray kind = extensionOf(existing);
        if (kind != ".game" && kind != ".gamelink")
            continue;
        const CatalogueEntry there = CatalogueEntry::localFile(dataDir + existing);
        if (QString::compare(there.name, given.name, Qt::CaseInsensitive) == 0) {
            m_dialogs.information(this, kNameTaken.arg(there.name, there.displayPath(), shown));
            return;
        }
    }
    // A copy of a catalogue that an engine holds open would be torn.
    if (!link && FileTools::isLockedByAnotherHolder(nativePath)) {
        m_dialogs.information(this, kInUse.arg(shown));
        return;
    }
    const QString dataDirShown = QDir::toNativeSeparators(QDir::cleanPath(AppDir));
    if (!m_dialogs.confirm(this, kAddQuestion.arg(given.name, dataDirShown)))
        return;

    const QByteArray target = dataDir + fileName;
    const FileCopy::Result copied = copyIntoDataDirectory(given, target);
    switch (copied.outcome) {
    case FileCopy::Outcome::Copied:
        break;
    case FileCopy::Outcome::TargetExists: // appeared while the question was open
        m_dialogs.information(this, kNameTaken.arg(given.name, QFile::decodeName(target), shown));
        return;
    case FileCopy::Outcome::Cancelled:
        return;
    case FileCopy::Outcome::Failed:
        m_dialogs.information(this, kNotCopied.arg(copied.error));
        return;
    }
    chooseCatalogue(link ? CatalogueEntry::serverLink(target) : CatalogueEntry::localFile(target));
}

FileCopy::Result TForm_Main::copyIntoDataDirectory(const CatalogueEntry &source, const QByteArray &target)
{
    struct stat st {};
    if (::stat(source.file.constData(), &st) != 0 || st.st_size < kLargeFile)
        return FileCopy::copyToNewName(source.file, target);

    QProgressDialog progress(this);
    progress.setObjectName(QStringLiteral("Progress_Copy"));
    progress.setWindowTitle(QStringLiteral("Add a catalogue"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.setMinimumDuration(0);
    progress.setMinimumWidth(400);
    progress.setRange(0, 1000);
    progress.setLabelText(QStringLiteral("Copying %1").arg(source.name));
    progress.show();
    return FileCopy::copyToNewName(source.file, target, [&](qint64 done, qint64 total) {
        progress.setLabelText(QStringLiteral("Copying %1: %2 of %3 MB")
                                  .arg(source.name)
                                  .arg(done / 1048576.0, 0, 'f', 1)
                                  .arg(total / 1048576.0, 0, 'f', 1));
        progress.setValue(total > 0 ? int(done * 1000 / total) : 0);
        QApplication::processEvents(); // the bar moves and Cancel is heard
        return !progress.wasCanceled();
    });
}

void TForm_Main::chooseCatalogue(const CatalogueEntry &entry)
{
    PageControl->setCurrentWidget(Tab_Select);
    int at = -1;
    for (int i = 0; i < Combo_Database->count() && at < 0; ++i) {
        if (databaseEntry(i).file == entry.file)
            at = i;
    }
    // Put there after the program listed its catalogues.
    if (at < 0)
        at = InsertDatabaseEntry(entry);
    // The entry already chosen runs nothing, as in the box itself.
    Combo_Database->setCurrentIndex(at);
}
