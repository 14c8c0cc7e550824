#include "Unit_Main.h"

#include "ConvertCatalogueJob.h"
#include "EngineFileName.h"
#include "UserDialogs.h"
#include "ods/OdsReader.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProgressDialog>
#include <QRegularExpression>

// Catalogues that an older Firebird engine wrote (the Windows program's): the
// engine we ship cannot attach them, so they are converted, with the user's
// leave, into the current format before they are opened.

namespace {

const QString kConvertQuestion = QStringLiteral(
    "%1 was made by an older version of the database engine (on-disk structure %2). Convert it so that it "
    "can be opened? The original is kept as %3.");
const QString kCannotWrite = QStringLiteral(
    "%1 was made by an older version of the database engine (on-disk structure %2) and must be converted "
    "before it can be opened, but the folder %3 cannot be written.\r\rConvert it into another place with "
    "the catalogue tool:\r\rjumbletop-catalog convert \"%4\" NEW.GAME");
const QString kNotConverted =
    QStringLiteral("%1 could not be converted: %2\r\rThe original is unchanged.");
const QString kNotRead = QStringLiteral(
    "%1 could not be read: the reader of older catalogues failed on it (%2).\r\rThe original is unchanged.");
const QString kOldShared = QStringLiteral(
    "The shared catalogue %1 on %2 was made by an older version of the database engine (on-disk structure "
    "%3). It must be converted on the server with the catalogue tool:\r\rjumbletop-catalog convert %1");

QString fileNameOf(const QByteArray &path)
{
    return QFile::decodeName(path.mid(path.lastIndexOf('/') + 1));
}

QString directoryOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return QFile::decodeName(slash <= 0 ? QByteArray("/") : path.left(slash));
}

QString megabytes(qint64 bytes)
{
    return QString::number(bytes / 1048576.0, 'f', 1);
}

// The catalogue tool beside the program; JUMBLETOP_CATALOG_TOOL names another
// (tests give one that fails on purpose).
QString catalogueTool()
{
    const QString given = qEnvironmentVariable("JUMBLETOP_CATALOG_TOOL");
    return given.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/jumbletop-catalog") : given;
}

enum class ReadThrough { Read, Failed, Cancelled };

// Reads the old file once through in a child process, the catalogue tool's
// list (every row, every blob to its end), before the conversion reads it in
// this one: a fault of the reader that no check foresaw then ends that
// process, not the window. Damage the reader reports is left to the
// conversion, which names the game; only a child that did not end by itself
// counts (why says how it ended). Without the tool the file is read here only.
ReadThrough readInChild(const QString &file, QProgressDialog *dialog, QString *why)
{
    const QString tool = catalogueTool();
    if (!QFileInfo(tool).isExecutable())
        return ReadThrough::Read;
    QProcess child;
    child.setProgram(tool);
    child.setArguments({QStringLiteral("list"), file});
    child.setStandardOutputFile(QProcess::nullDevice());
    child.setStandardErrorFile(QProcess::nullDevice());
    bool cancelled = false;
    QEventLoop loop;
    QObject::connect(&child, &QProcess::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    QObject::connect(&child, &QProcess::errorOccurred, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    const QMetaObject::Connection cancel = QObject::connect(dialog, &QProgressDialog::canceled, &child, [&] {
        cancelled = true;
        child.kill();
    });
    child.start();
    if (!child.waitForStarted(10000))
        return ReadThrough::Read; // not to be run here: read in this process, as before
    loop.exec();
    QObject::disconnect(cancel);
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        child.waitForFinished();
    }
    if (cancelled)
        return ReadThrough::Cancelled;
    if (child.exitStatus() == QProcess::NormalExit)
        return ReadThrough::Read;
    *why = child.error() == QProcess::Crashed ? QStringLiteral("it crashed") : child.errorString();
    return ReadThrough::Failed;
}

} // namespace

QString TForm_Main::oldSharedCatalogueMessage(const CatalogueLink &link, const QString &engineText)
{
    // The engine's words: "unsupported on-disk structure for file ...; found 11.2, support 12.2".
    static const QRegularExpression found(QStringLiteral("unsupported on-disk structure.*found ([0-9]+\\.[0-9]+)"));
    const QRegularExpressionMatch m = found.match(engineText);
    if (!m.hasMatch())
        return {};
    return kOldShared.arg(link.path, link.host, m.captured(1));
}

bool TForm_Main::ConvertOldCatalogue(const CatalogueEntry &entry)
{
    const ods::Probe probe = ods::probeFile(EngineFileName(entry.file).path());
    if (probe.kind != ods::FileKind::Old)
        return true; // the engine opens it, or reports it as before
    const QString version = QStringLiteral("%1.%2").arg(probe.header.odsMajor).arg(probe.header.odsMinor);
    const QByteArray directory = QFile::encodeName(directoryOf(entry.file));
    if (!ConvertCatalogueJob::canWriteIn(directory)) {
        m_dialogs.information(this, kCannotWrite.arg(entry.name, version, QFile::decodeName(directory),
                                                     entry.displayPath()));
        return false;
    }
    const QString kept = fileNameOf(ConvertCatalogueJob::keptOriginalPath(entry.file));
    if (!m_dialogs.confirm(this, kConvertQuestion.arg(entry.name, version, kept)))
        return false;

    ConvertCatalogueJob job(entry.file, QByteArray(), DatabaseUser, DatabasePassword, {});
    auto *dialog = new QProgressDialog(this);
    dialog->setObjectName(QStringLiteral("Progress_Convert"));
    dialog->setWindowTitle(QStringLiteral("Convert a catalogue"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setRange(0, 1000);
    dialog->setMinimumDuration(0);
    dialog->setMinimumWidth(400); // room for the games and megabytes
    dialog->setLabelText(QStringLiteral("Reading %1").arg(entry.name));
    dialog->show();
    QString why;
    const ReadThrough read = [&] {
        const EngineFileName readable(entry.file); // a name the tool can take, while it reads
        return readInChild(readable.path(), dialog, &why);
    }();
    if (read != ReadThrough::Read) {
        delete dialog;
        if (read == ReadThrough::Failed)
            m_dialogs.information(this, kNotRead.arg(entry.name, why));
        return false;
    }
    dialog->setLabelText(QStringLiteral("Converting %1").arg(entry.name));
    connect(dialog, &QProgressDialog::canceled, &job, &ConvertCatalogueJob::cancel, Qt::DirectConnection);
    ConvertCatalogueJob::Stage stage = ConvertCatalogueJob::Stage::Reading;
    connect(&job, &ConvertCatalogueJob::stageChanged, dialog, [&stage](ConvertCatalogueJob::Stage now) { stage = now; });
    connect(&job, &ConvertCatalogueJob::progress, dialog,
            [&, dialog](int games, int totalGames, qint64 bytes, qint64 totalBytes, int) {
                const bool checking = stage == ConvertCatalogueJob::Stage::Checking;
                dialog->setLabelText(QStringLiteral("%1 %2: game %3 of %4, %5 of %6 MB")
                                         .arg(checking ? QStringLiteral("Checking") : QStringLiteral("Converting"),
                                              entry.name)
                                         .arg(games)
                                         .arg(totalGames)
                                         .arg(megabytes(bytes), megabytes(totalBytes)));
                // Copying fills the first nine tenths, checking the rest.
                const int part = totalBytes > 0 ? int(bytes * 1000 / totalBytes)
                                                : totalGames > 0 ? games * 1000 / totalGames : 0;
                dialog->setValue(checking ? 900 + part / 10 : part * 9 / 10);
            });
    QEventLoop loop;
    connect(&job, &ConvertCatalogueJob::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    dialog->show();
    job.start();
    loop.exec();
    dialog->close();
    delete dialog;

    const ConvertCatalogueJob::Result &result = job.result();
    if (result.cancelled)
        return false;
    if (!result.ok) {
        m_dialogs.information(this, kNotConverted.arg(entry.name, result.error));
        return false;
    }
    setStatusText(1, result.notCarried.isEmpty()
                         ? QStringLiteral("%1 was converted; the original is kept as %2.")
                               .arg(entry.name, fileNameOf(result.keptOriginal))
                         : QStringLiteral("%1 was converted (not carried over: %2); the original is kept as %3.")
                               .arg(entry.name, result.notCarried.join(QStringLiteral(", ")),
                                    fileNameOf(result.keptOriginal)));
    return true;
}
