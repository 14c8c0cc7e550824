#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>

class SqlConnection;

// Adds SWF files to a catalogue as new games, one after another, on a thread of
// its own through an attachment of its own, so that the window stays responsive
// while a large movie is written. Each game takes one more than the largest
// FLA_ID in the file, a counter of 0 and no thumbnail; its movie is streamed from
// the file into the BLOB in large segments, never held in memory as a whole.
//
// Crash safety is the engine's: forced (synchronous) writes stay as the file
// has them, and a game becomes visible only when its transaction commits. A
// process killed at any moment leaves every game committed before intact.
class AddGamesJob final : public QObject
{
    Q_OBJECT
public:
    struct File
    {
        QString path;
        QString name; // the game's name (FLA_NAME)
    };
    struct Result
    {
        QString path;
        QString name;
        int flaId = 0;  // 0 when the file was not added
        QString error;  // why not
    };
    struct Options
    {
        // Refuse files without an SWF signature (FWS, CWS or ZWS).
        bool requireSwf = false;
        // Games written per transaction; a batch also ends after batchBytes.
        int gamesPerTransaction = 1;
        qint64 batchBytes = 64 * 1024 * 1024;
    };

    AddGamesJob(const SqlConnection &connection, QList<File> files, Options options, QObject *parent = nullptr);
    // Same, for a file given by path and login (the catalogue tool).
    AddGamesJob(const QString &database, const QString &user, const QString &password, QList<File> files,
                Options options, QObject *parent = nullptr);
    ~AddGamesJob() override; // cancels and waits for the thread

    void start();  // on the job's own thread; signals arrive queued
    void run();    // in the calling thread; signals are emitted directly
    // Stops after the current segment; the game being written is not added.
    void cancel() { m_cancel = true; }
    bool isRunning() const { return m_thread && m_thread->isRunning(); }

    const QList<Result> &results() const { return m_results; }
    int addedCount() const;
    bool cancelled() const { return m_cancel; }

    static QString notSwfReason();
    static bool hasSwfSignature(const QByteArray &head);

signals:
    // Bytes of the whole job written so far, of total; file is the index of the file being written.
    void progress(int file, qint64 written, qint64 total);
    // A game's row is committed to the file.
    void gameAdded(int flaId, const QString &name);
    void fileFailed(const QString &path, const QString &reason);
    void finished();

private:
    QList<File> m_files;
    Options m_options;
    QString m_database, m_user, m_password;
    QString m_host; // of a catalogue on a server, whose calls are bounded in time
    int m_port = -1;
    QList<Result> m_results;
    std::atomic<bool> m_cancel{false};
    QThread *m_thread = nullptr;
};
