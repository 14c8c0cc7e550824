#pragma once

#include <QString>

#include <ibase.h>

#include <optional>

// One attachment of the client library to a catalogue, with the transaction
// and the statement its user works in; all three are released on every way
// out. The jobs that stream blobs attach through it rather than through
// Qt SQL; each starts and ends its transactions in its own way.
class ClientAttachment
{
public:
    // cachePages: the pages the engine caches for this attachment, when not
    // its default.
    ClientAttachment(const QString &database, const QString &user, const QString &password,
                     std::optional<int> cachePages = std::nullopt);
    ~ClientAttachment();
    ClientAttachment(const ClientAttachment &) = delete;
    ClientAttachment &operator=(const ClientAttachment &) = delete;

    // False when the engine refused: status says why.
    bool isAttached() const { return db != 0; }
    // Drops the statement, rolls back the transaction and detaches; false when
    // the engine refused the detach (status says why).
    bool detach();

    // Why the attach was refused, in the engine's words, naming who holds
    // the file when that was the reason.
    QString refusal() const;

    ISC_STATUS_ARRAY status{};
    isc_db_handle db = 0;
    isc_tr_handle tr = 0;
    isc_stmt_handle stmt = 0;

private:
    QString m_heldBy;
};
