#pragma once

#include "Header.h"
#include "OdsReader.h"
#include "PageFile.h"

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
    PageFile m_file;
    HeaderDetails m_header;
};

} // namespace ods
