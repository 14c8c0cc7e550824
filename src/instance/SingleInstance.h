#pragma once

#include "InstanceMessage.h"

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

// One program per user. A later start hands its file to the program that
// runs and ends; the first start listens for such hand-overs.
//
// The socket lives in a directory that only this user can enter (under
// $XDG_RUNTIME_DIR, else $TMPDIR/jumbletop-<uid>, each checked to be the
// user's own and closed to others), and every peer's user is checked again,
// so no other user can hand a file over. A test that gives each program its
// own XDG_RUNTIME_DIR gives it its own socket. A lock file beside the socket
// keeps two starts at the same moment from both becoming the first.
class SingleInstance final : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override;

    // Needs no application object. Waits while another start is deciding,
    // then gives message to the program that listens: true when it took it,
    // and this process should end. false: this process is the first (it
    // holds the lock until listen()), or no private directory could be made.
    bool handOver(const InstanceMessage &message);

    // Listens for later starts and lets them in (the application object must
    // exist). false when no socket could be made: the program runs alone.
    bool listen();

    // The socket's path; empty when no private directory could be made.
    QString socketPath() const { return m_socketPath; }

signals:
    void received(const InstanceMessage &message);

private:
    void takeConnection(QLocalSocket *socket);
    void releaseLock();

    QString m_socketPath;
    int m_lock = -1;
    QLocalServer *m_server = nullptr;
};
