#include "Database.h"

namespace ods {

namespace {
void fail(OdsError *error, const QString &message)
{
    if (error) {
        error->message = message;
        error->flaId.reset();
    }
}
} // namespace

std::unique_ptr<OdsDatabase> OdsDatabase::open(const QString &path, OdsError *error)
{
    auto db = std::make_unique<Database>();
    if (!db->openFile(path, error))
        return nullptr;
    return db;
}

bool Database::openFile(const QString &path, OdsError *error)
{
    if (!m_file.open(path, error))
        return false;
    FileKind kind = FileKind::NotFirebird;
    QString message;
    if (!readHeader(m_file, &m_header, &kind, &message) || kind == FileKind::Unsupported) {
        fail(error, message);
        return false;
    }
    if (m_header.nextHeaderPage != 0) {
        fail(error, QStringLiteral("The database continues in further files, which this program does not read"));
        return false;
    }
    if (m_header.encrypted) {
        fail(error, QStringLiteral("The database is encrypted"));
        return false;
    }
    if (m_file.fileSize() % std::uint64_t(m_header.info.pageSize) != 0) {
        fail(error, QStringLiteral("The file's length is not a whole number of %1-byte pages: it is truncated or damaged")
                        .arg(m_header.info.pageSize));
        return false;
    }
    return true;
}

std::optional<QStringList> Database::userTables(OdsError *error)
{
    fail(error, QStringLiteral("Reading tables is not implemented yet"));
    return std::nullopt;
}

std::optional<QStringList> Database::columns(const QString &, OdsError *error)
{
    fail(error, QStringLiteral("Reading tables is not implemented yet"));
    return std::nullopt;
}

bool Database::openFlash(OdsError *error)
{
    fail(error, QStringLiteral("Reading tables is not implemented yet"));
    return false;
}

OdsDatabase::Step Database::nextFlashRow(FlashRow *, OdsError *error)
{
    fail(error, QStringLiteral("Reading tables is not implemented yet"));
    return Step::Failed;
}

std::uint64_t Database::flashRecordEstimate()
{
    return 0;
}

std::unique_ptr<BlobStream> Database::openBlob(const BlobRef &, OdsError *error)
{
    fail(error, QStringLiteral("Reading blobs is not implemented yet"));
    return nullptr;
}

} // namespace ods
