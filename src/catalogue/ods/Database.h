/*
 * Declares the reader of one database file behind the OdsDatabase interface. openFile opens the
 * page file and keeps its header. The system relations are then read through the fixed system
 * formats to list user tables and their columns. The FLASH relation is read one row at a time:
 * openFlash comes first, then nextFlashRow. Across rows the reader keeps a cursor, the formats,
 * and the claims and blob ids of the rows read so far. Blobs are opened from a BlobRef.
 */
#pragma once

#include "Blob.h"
#include "Format.h"
#include "Header.h"
#include "OdsReader.h"
#include "PageFile.h"
#include "Records.h"
#include "Relation.h"

#include <functional>
#include <map>

namespace ods {

class Database final : public OdsDatabase
{
public:
    bool openFile(const QString &path, OdsError *error);

    HeaderInfo header() const override { return m_header.info; }
    std::optional<QStringList> userTables(OdsError *error) override;
    std::optional<QStringList> columns(const QString &table, OdsError *error) override;
    bool openFlash(OdsError *error) override;
    Step nextFlashRow(FlashRow *row, OdsError *error) override;
    std::uint64_t flashRecordEstimate() override;
    std::unique_ptr<BlobStream> openBlob(const BlobRef &blob, OdsError *error) override;

private:
    struct RelationInfo
    {
        QString name;
        int id = 0;
        bool view = false;
        // view and system both default to false, so an entry whose flags are left unset counts as
        // an ordinary user table.
        bool system = false;
    };
    struct FieldInfo
    {
        QString name;
        int id = 0;
        int position = 0;
    };
    using RowFunction = std::function<bool(const QByteArray &data, const RecordPosition &position)>;

    bool bootstrap(OdsError *error);
    bool chooseSystemLayout(OdsError *error);
    int dataPagesPerPointerPage() const;
    PointerPages &pointerPages(int relationId);
    bool scanSystem(int relationId, const RowFunction &function, OdsError *error);
    bool readRelations(std::vector<RelationInfo> *out, OdsError *error);
    bool readFields(const QString &table, std::vector<FieldInfo> *out, OdsError *error);
    std::unique_ptr<BlobReader> blobReader(std::uint32_t relation, std::uint64_t record, const QString &what, OdsError *error);
    bool readWholeBlob(std::uint32_t relation, std::uint64_t record, const QString &what, QByteArray *out, OdsError *error);
    std::optional<std::int32_t> flashIdOf(const QByteArray &data, int formatNumber) const;
    std::optional<std::int32_t> flashIdOf(const RecordSlot &primary) const;

    PageFile m_file;
    HeaderDetails m_header;
    std::unique_ptr<RecordReader> m_records;
    Transactions m_transactions;
    SystemFormats m_system;
    bool m_bootstrapped = false;
    // Keyed by relation id. std::map keeps the references that pointerPages hands out valid when
    // entries for later relations are inserted.
    std::map<int, PointerPages> m_pointerPages;
    // Each blob's first page, with the blob that owns it.
    std::map<std::uint32_t, std::uint64_t> m_blobLeads;

    // FLASH, once openFlash succeeded.
    int m_flashId = -1;
    int m_fieldIds[5] = {};
    std::map<int, Format> m_flashFormats;
    std::unique_ptr<RelationCursor> m_flashCursor;
    std::optional<std::uint64_t> m_flashEstimate;
    Claims m_flashClaims;                     // of the rows read so far
    std::unordered_set<std::uint64_t> m_flashBlobs; // blobs the rows read so far name
};

} // namespace ods
