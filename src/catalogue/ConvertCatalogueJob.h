#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <optional>

// Turns a catalogue written by an older Firebird engine into one the engine we
// ship attaches. The old file is read by the on-disk reader (never by an
// engine, never written); every visible row of FLASH goes into a new catalogue
// made by the engine: the same FLA_ID, the name's bytes, the counter (NULL
// stays NULL), thumbnail and movie byte for byte, streamed in large segments.
//
// The new catalogue is written to a temporary file beside its destination,
// read back through the engine and compared (row count, names, counters, and
// each blob's length and CRC-32), flushed to the disk, and only then takes its
// name. Converting in place keeps the old file as NAME.GAME.orig (".orig.2"
// and so on when taken), by a hard link made before the new file is renamed
// over the catalogue's name: a process killed at any moment leaves the old
// file under its own name, or the new complete catalogue beside the kept
// original. A temporary file a killed run left is removed by the next one.
class ConvertCatalogueJob final : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        // Convert what can be read; games that cannot be read are left out and
        // listed in Result::lostGames instead of failing the conversion.
        bool salvage = false;
        // A file in the current on-disk structure is refused unless this is
        // set (the engine opens it as it is); the benchmark converts one.
        bool acceptCurrent = false;
    };
    struct LostGame
    {
        std::optional<int> flaId; // unknown when the record itself could not be read
        QString reason;
    };
    struct Result
    {
        bool ok = false;
        bool cancelled = false;
        QString error;           // why not, naming the game where there is one
        int games = 0;           // rows written and checked
        qint64 bytes = 0;        // blob bytes written
        QStringList notCarried;  // "table X", "column FLASH.Y": what the old file had besides
        QList<LostGame> lostGames;
        QByteArray keptOriginal; // in place: where the old file is kept
        QByteArray converted;    // the new catalogue's path
    };
    enum class Stage { Reading, Copying, Checking, Replacing, Done };
    Q_ENUM(Stage)

    // newPath empty: in place. Paths are the file system's own bytes, so that a
    // name the Windows program made (not valid UTF-8) converts too.
    ConvertCatalogueJob(const QByteArray &oldPath, const QByteArray &newPath, const QString &user,
                        const QString &password, Options options, QObject *parent = nullptr);
    ~ConvertCatalogueJob() override; // cancels and waits for the thread

    void start(); // on the job's own thread; signals arrive queued
    void run();   // in the calling thread; signals are emitted directly
    // Stops at the next segment, removes the temporary file and leaves the old
    // one as it was. Too late once the new file is taking the catalogue's name.
    void cancel() { m_cancel = true; }
    bool isRunning() const { return m_thread && m_thread->isRunning(); }
    const Result &result() const { return m_result; }

    // Where the conversion of the catalogue at path writes before renaming:
    // hidden, beside it, not named like a catalogue, the same for every run.
    static QByteArray temporaryPath(const QByteArray &destination);
    // The name under which converting oldPath in place keeps the original:
    // oldPath.orig, or .orig.2 and so on when another file has that name.
    static QByteArray keptOriginalPath(const QByteArray &oldPath);
    // Whether the conversion can write its files in directory: a directory
    // without any write permission bit cannot, whoever runs it.
    static bool canWriteIn(const QByteArray &directory);

signals:
    void stageChanged(ConvertCatalogueJob::Stage stage);
    // Games copied (or checked) of totalGames, blob bytes of totalBytes; game is
    // the FLA_ID being copied, or 0.
    void progress(int games, int totalGames, qint64 bytes, qint64 totalBytes, int flaId);
    void gameLost(const ConvertCatalogueJob::LostGame &game);
    void finished();

private:
    void convert();
    QByteArray m_old, m_new;
    QString m_user, m_password;
    Options m_options;
    Result m_result;
    std::atomic<bool> m_cancel{false};
    QThread *m_thread = nullptr;
};

Q_DECLARE_METATYPE(ConvertCatalogueJob::LostGame)
