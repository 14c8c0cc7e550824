/*
 * Attaches to a catalogue through the client library with a hand-built parameter block, retrying
 * through EngineRelease while the file is held elsewhere, and releases the statement, then the
 * transaction, then the attachment, on destruction or on detach.
 */
#include "ClientAttachment.h"

#include "EngineRelease.h"
#include "FbStatus.h"
#include "FileTools.h"

#include <QByteArray>
#include <QFile>

#include <vector>

ClientAttachment::ClientAttachment(const QString &database, const QString &user, const QString &password,
                                   std::optional<int> cachePages)
{
    // Each entry after the version byte is a tag, one length byte, then the value; that single
    // length byte is why the user and password are cut to 255 bytes.
    std::vector<char> dpb{char(isc_dpb_version1)};
    auto add = [&](char tag, const QByteArray &value) {
        dpb.push_back(tag);
        dpb.push_back(char(value.size()));
        dpb.insert(dpb.end(), value.begin(), value.end());
    };
    add(char(isc_dpb_user_name), user.toUtf8().left(255));
    add(char(isc_dpb_password), password.toUtf8().left(255));
    if (cachePages) {
        const int pages = *cachePages;
        // The page count goes in as the int's four bytes, in host byte order.
        add(char(isc_dpb_num_buffers), QByteArray(reinterpret_cast<const char *>(&pages), 4));
    }
    const QByteArray path = QFile::encodeName(database);
    const bool attached = EngineRelease::attachWhenReleased(
        path,
        [&] {
            if (!isc_attach_database(status, 0, path.constData(), &db, short(dpb.size()), dpb.data()))
                return true;
            // Resetting db here means isAttached() reports false after the refused try.
            db = 0;
            return false;
        },
        [&] { return fbStatusHas(status, isc_already_opened); });
    if (attached)
        FileTools::keepFromChildProcesses(path);
    else if (fbStatusHas(status, isc_already_opened))
        m_heldBy = EngineRelease::holdersText(path);
}

QString ClientAttachment::refusal() const
{
    return fbStatusText(status) + m_heldBy;
}

ClientAttachment::~ClientAttachment()
{
    ISC_STATUS_ARRAY ignored{};
    if (stmt)
        isc_dsql_free_statement(ignored, &stmt, DSQL_drop);
    if (tr)
        isc_rollback_transaction(ignored, &tr);
    if (db)
        isc_detach_database(ignored, &db);
}

bool ClientAttachment::detach()
{
    ISC_STATUS_ARRAY ignored{};
    if (stmt)
        isc_dsql_free_statement(ignored, &stmt, DSQL_drop);
    stmt = 0;
    if (tr)
        isc_rollback_transaction(ignored, &tr);
    tr = 0;
    // When the engine refuses the detach, the function returns false with db still set, so the
    // destructor tries the detach again.
    if (db && isc_detach_database(status, &db))
        return false;
    db = 0;
    return true;
}
