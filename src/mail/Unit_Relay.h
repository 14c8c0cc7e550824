#pragma once

#include "MxResolver.h"
#include "SmtpClient.h"

#include <QMutex>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <memory>

class MessageComposer;
class QTimer;
class StopSignal;

// What tests may change; the product uses the defaults.
struct RelayOptions
{
    quint16 smtpPort = 25;
    int dnsTimeoutMs = MxResolver::DefaultTimeoutMs;
    SmtpTimeouts smtpTimeouts;
};

// The mail relay worker: on its own thread it
// asks the configured DNS server for the recipient domain's MX records, orders
// the exchangers, and offers the message to one exchanger after another until
// one accepts it. It knows nothing of the main window.
//
// How the main window uses it, all on the main thread:
//
//   auto *relay = new TRelay(DnsServer, SenderName, SenderMail, recipient,
//                            "Jumbletop", body, attachments, {}, this);
//   connect(relay, &TRelay::statusChanged, this, <second status panel := text>);
//   connect(relay, &TRelay::outcomeReported, this, <MailSucceeded := value>);
//   connect(relay, &TRelay::relayDone, this, &TForm_Main::RelayDone);
//   Relay = relay;        // a QPointer<TRelay>
//   relay->start();       // only now does the thread run: the end handler is in place
//
// Connect with the default connection type: every signal is emitted on the
// thread that created the worker (the main thread), never on the worker's
// thread, so no BlockingQueuedConnection is wanted (and it would deadlock).
// - statusChanged and outcomeReported are hand-offs: the worker thread waits
//   until the main thread has emitted them and the slots have returned.
// - relayDone is the end handler: emitted once, after the thread body has
//   ended; the worker deletes itself (deleteLater) after the slot returns.
//   Do not delete it yourself inside that slot.
//
// When the program closes (TForm_Main's closeEvent, or its destructor): call
//   if (Relay) Relay->stop();
// stop() ends every wait of the worker at once (DNS, name look-up, connect,
// reply, send, a hand-off in progress), lets the thread run out and returns
// when it has ended — promptly, a few milliseconds. After requestStop() or
// stop() the worker emits nothing more: no status line, no outcome, no
// relayDone, so it never touches a main window that is going away. Deleting
// the worker (e.g. as a child of the main window being destroyed) does the
// same: the destructor stops it and waits for the thread.
//
// Unsafe input (a control character or line break in the recipient, the
// sender's name or address, or the subject; MailInput::isSafeHeaderText, which
// the send command calls first) is refused: no DNS query, no connection, the
// one status line "Could not send mail. Error:" with the reason, and the
// outcome "not delivered". So is an attachment that exists but cannot be read.
//
// Only the MX query goes to the DNS server of the settings; the exchangers'
// host names are resolved as the system resolves names (HostLookup).
//
// With a relay server (setRelayServer) no MX query is made: the one "exchanger"
// tried is the relay server, reached over TLS with the user's login
// (SmtpClient). The status lines are the same.
//
// cancel() and the time limit (setTimeLimit) end every wait at once, as stop()
// does, but the worker still ends the normal way: its last status line says
// "Could not send mail. Error:" with the reason, the outcome is "not
// delivered", and relayDone follows. Before every outcome "not delivered",
// failureExplained says why in words a user can act on.
class TRelay final : public QThread
{
    Q_OBJECT

public:
    TRelay(const QString &DnsServer, const QString &SenderName, const QString &SenderMail,
           const QString &Recipient, const QString &Subject, const QString &Body,
           const QString &Attachments, const RelayOptions &Options = {},
           QObject *parent = nullptr);
    ~TRelay() override;

    // Main thread. See the class comment.
    void requestStop();
    void stop();

    // Main thread, before start().
    void setRelayServer(const RelayServer &server);
    // The whole send fails after ms; 0 or less: no limit.
    void setTimeLimit(int ms) { m_timeLimitMs = ms; }
    // Main thread: the user gave up on this mail.
    void cancel();

    // The rule of ResolveMX step 6: ascending preference, then the host name
    // without regard to case; the same preference and name (without regard to
    // case) twice gives one entry, the first in the reply's order.
    static QStringList OrderExchangers(const QList<MxRecord> &Records);

signals:
    // ShowStatus: the second status panel's text becomes text.
    void statusChanged(const QString &text);
    // ReportOutcome: MailSucceeded := mailSucceeded.
    void outcomeReported(bool mailSucceeded);
    // Right before outcomeReported(false): why the mail was not delivered.
    void failureExplained(const QString &reason);
    // The end handler (RelayDone).
    void relayDone();

protected:
    void run() override;

private:
    void Execute();
    bool CheckInput();
    bool ResolveMX();
    void SendMail();
    bool SendToHost(const QString &Host);
    void ReportOutcome();
    // False when a stop was requested before the line reached the main thread.
    bool ShowStatus();
    // StatusText := "Could not send mail. Error:" and the reason; the reason
    // is kept for failureExplained.
    void ShowFailure(const QString &reason);
    // error, or what a cancel or the time limit made of it.
    QString Explain(const QString &error) const;

    // Worker thread: runs call on the main thread and waits until it has run.
    // False, without waiting, once a stop has been requested.
    bool HandOff(std::function<void()> call);
    void onThreadFinished();

    // Declared first, so that it outlives the components that poll it.
    std::unique_ptr<StopSignal> m_stop;

    // The worker's state, in the order the steps fill it.
    QString AttachmentPaths;
    QString FromName;
    QString LookupAddress;
    QString FromAddress;
    QString RecipientAddress;
    QString MailSubject;
    QString MailBody;
    qint32 Outcome = 0;
    QString StatusText;
    QStringList Exchangers;
    std::unique_ptr<MxResolver> Resolver;
    std::unique_ptr<MessageComposer> MailMessage;
    std::unique_ptr<SmtpClient> Smtp;

    QByteArray m_messageBytes; // MailMessage as composed once, sent to each exchanger
    RelayServer m_relayServer;
    int m_timeLimitMs = 0;
    QTimer *m_timeLimit = nullptr;
    enum class Cancel { None, ByUser, TimeLimit };
    std::atomic<Cancel> m_cancel{Cancel::None};
    QString m_reason; // worker thread, then read in the ReportOutcome hand-off
    QMutex m_handOffMutex;
    QWaitCondition m_handOffWake;
    quint64 m_handOffsPosted = 0; // worker thread
    quint64 m_handOffsRun = 0;    // guarded by m_handOffMutex
    bool m_stopRequested = false; // guarded by m_handOffMutex
    bool m_ended = false;         // main thread
};
