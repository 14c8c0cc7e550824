/*
 * Reads the catalogue file directly, without the engine. openFile checks the header, then
 * bootstrap reads RDB$PAGES to learn each relation's pointer pages and the transaction inventory,
 * and chooseSystemLayout settles the system relations' record layout. Later reads of system
 * relations go through scanSystem, which yields only the record versions visible under the
 * inventory. openFlash checks that FLASH has its five columns and loads its record formats, and
 * nextFlashRow then walks FLASH row by row. openBlob and readWholeBlob resolve blob ids through
 * the pointer pages into BlobReaders, refusing two blobs that share pages.
 */
#include "Database.h"

#include <algorithm>

namespace ods {

namespace {

// Ids of the system relations this reader scans.
constexpr int PagesRelation = 0;
constexpr int RelationFieldsRelation = 5;
constexpr int RelationsRelation = 6;
constexpr int FormatsRelation = 8;

// Indexes into FlashFields and m_fieldIds; the order must stay the same as FlashFields.
enum FlashField { FlaId, FlaName, FlaPoints, FlaTumb, FlaSwf };
const char *const FlashFields[] = {"FLA_ID", "FLA_NAME", "FLA_POINTS", "FLA_TUMB", "FLA_SWF"};
const QString FlashTable = QStringLiteral("FLASH");

// Clears flaId when none is named, so a game id from an earlier error does not stay attached.
void fail(OdsError *error, const QString &message, std::optional<std::int32_t> flaId = std::nullopt)
{
    if (error) {
        error->message = message;
        error->flaId = flaId;
    }
}

// Metadata names are CHAR columns padded with blanks.
QString metadataName(const std::optional<QByteArray> &bytes)
{
    if (!bytes)
        return {};
    QByteArray b = *bytes;
    // Both blanks and NUL bytes are chopped, so "FLASH" padded either way compares equal to the
    // plain name.
    while (!b.isEmpty() && (b.endsWith(' ') || b.endsWith('\0')))
        b.chop(1);
    return QString::fromUtf8(b);
}

QString typeName(int type)
{
    switch (type) {
    case TypeText: return QStringLiteral("CHAR");
    case TypeVarying: return QStringLiteral("VARCHAR");
    case TypeShort: return QStringLiteral("SMALLINT");
    case TypeLong: return QStringLiteral("INTEGER");
    case TypeInt64: return QStringLiteral("BIGINT");
    case TypeBlob: return QStringLiteral("BLOB");
    default: return QStringLiteral("type %1").arg(type);
    }
}

bool isInteger(int type)
{
    return type == TypeShort || type == TypeLong || type == TypeInt64;
}

bool isText(int type)
{
    return type == TypeText || type == TypeVarying || type == TypeCString;
}

} // namespace

// On any failure the half-opened Database is destroyed and null returned, with error filled.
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
    // A file readHeader can read but marks Unsupported is refused too, with its message.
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
    // With 8192-byte pages, a 100000-byte file leaves 100000 - 12 * 8192 = 1696 bytes over and is
    // refused.
    if (m_file.fileSize() % std::uint64_t(m_header.info.pageSize) != 0) {
        fail(error, QStringLiteral("The file's length is not a whole number of %1-byte pages: it is truncated or damaged")
                        .arg(m_header.info.pageSize));
        return false;
    }
    // Page 0 holds the header, so it cannot start the page list.
    if (m_header.pagesPointerPage == 0 || m_header.pagesPointerPage >= m_file.pageCount()) {
        fail(error, QStringLiteral("The header names page %1 as the first page of the page list, but the file has %2 pages: it is truncated or damaged")
                        .arg(m_header.pagesPointerPage).arg(m_file.pageCount()));
        return false;
    }
    if (m_header.info.oldestInteresting > m_header.info.nextTransaction
        || m_header.info.oldestActive > m_header.info.nextTransaction) {
        // Taken as they are, they would show rolled-back and unfinished changes as committed.
        fail(error, QStringLiteral("The header page names transactions %1 and %2 as the oldest of interest and the oldest active, after the last one (%3): the file is damaged")
                        .arg(m_header.info.oldestInteresting).arg(m_header.info.oldestActive).arg(m_header.info.nextTransaction));
        return false;
    }
    m_records = std::make_unique<RecordReader>(m_file, m_header.info.odsMajor);
    // Each byte after the inventory page's first 20 holds four transactions; 4096-byte pages hold
    // (4096 - 20) * 4 = 16304.
    m_transactions.init(m_header.info.oldestInteresting, m_header.info.nextTransaction, (m_header.info.pageSize - 20) * 4);
    // Alignment 8 first; chooseSystemLayout may switch to 4, and bootstrap reads RDB$PAGES with
    // this one.
    m_system = systemFormats(m_header.info.odsMajor, m_header.minorOriginal, 8);
    // Order matters: chooseSystemLayout scans RDB$RELATIONS through the pointer pages that
    // bootstrap found.
    return bootstrap(error) && chooseSystemLayout(error);
}

int Database::dataPagesPerPointerPage() const
{
    // A pointer page's first 32 bytes are its header; the rest holds one entry per data page.
    const int bytes = m_header.info.pageSize - 32;
    if (m_header.info.odsMajor >= 12)
        return (bytes * 8 / (32 + 8)) & ~7; // a page number and eight flag bits per data page
    return bytes * 8 / (32 + 2);            // a page number and two flag bits
}

// A relation not named in RDB$PAGES gets an entry with no known pointer pages.
PointerPages &Database::pointerPages(int relationId)
{
    auto it = m_pointerPages.find(relationId);
    if (it == m_pointerPages.end())
        it = m_pointerPages.emplace(relationId, PointerPages(relationId, {})).first;
    return it->second;
}

bool Database::bootstrap(OdsError *error)
{
    // RDB$PAGES says where every relation's pointer pages and the transaction
    // inventory are; its own first pointer page is named by the header. Only
    // the engine's own transaction writes it, so its records need no
    // transaction inventory.
    std::map<int, PointerPages::Known> pointers;
    std::vector<std::uint32_t> tips;
    Claims claims;
    // The scan starts from the header's page as RDB$PAGES' pointer page of sequence 0.
    RelationCursor cursor(m_file, *m_records, PointerPages(PagesRelation, {{0, m_header.pagesPointerPage}}), dataPagesPerPointerPage());
    RecordPosition position;
    RecordSlot slot;
    QByteArray data;
    for (;;) {
        const RelationCursor::Next n = cursor.next(&position, &slot, error);
        if (n == RelationCursor::Next::End)
            break;
        if (n != RelationCursor::Next::Record) {
            if (error)
                error->message = QStringLiteral("Cannot read the list of pages (RDB$PAGES): %1").arg(error->message);
            return false;
        }
        if (slot.header.flags & RecordDeleted)
            continue;
        // versionData rather than visible: the inventory is not known until this scan ends.
        if (!m_records->versionData(slot, &data, claims, error))
            return false;
        RecordValues values(data, m_system.pages);
        const auto page = values.integer(sys::PageNumber);
        const auto relation = values.integer(sys::PageRelation);
        const auto sequence = values.integer(sys::PageSequence);
        const auto type = values.integer(sys::PageType);
        // Rows with missing or impossible numbers are skipped rather than failing the open;
        // bounding the sequence by the page count also bounds how far tips can grow.
        if (!page || !relation || !sequence || !type || *sequence < 0 || *page <= 0 || *relation < 0
            || std::uint64_t(*page) >= m_file.pageCount() || std::uint64_t(*sequence) >= m_file.pageCount())
            continue;
        if (*type == PagePointer) {
            // A later row for the same relation and sequence overrides an earlier one.
            pointers[int(*relation)][std::uint32_t(*sequence)] = std::uint32_t(*page);
        } else if (*type == PageTransactions) {
            // One inventory, whose sequences are bounded by the file's pages.
            if (tips.size() <= std::size_t(*sequence))
                tips.resize(std::size_t(*sequence) + 1, 0);
            tips[std::size_t(*sequence)] = std::uint32_t(*page);
        }
    }
    // Without inventory page 0, no record's transaction could be judged.
    if (tips.empty() || tips[0] == 0) {
        fail(error, QStringLiteral("The list of pages (RDB$PAGES) names no transaction inventory page: the file is damaged"));
        return false;
    }
    for (auto &[relation, pages] : pointers)
        m_pointerPages.emplace(relation, PointerPages(relation, std::move(pages)));
    // Set after the loop, replacing whatever pointer pages rows named for relation 0.
    m_pointerPages[PagesRelation] = PointerPages(PagesRelation, {{0, m_header.pagesPointerPage}});
    m_transactions.setPages(std::move(tips));
    m_bootstrapped = true;
    return true;
}

bool Database::chooseSystemLayout(OdsError *error)
{
    // ODS 10 engines aligned 8-byte fields as their platform did (4 on 32-bit
    // builds, 8 on others), and the system relations' formats are not stored
    // in the file: the layout under which RDB$RELATIONS names itself is the one.
    for (const int alignment : {8, 4}) {
        m_system = systemFormats(m_header.info.odsMajor, m_header.minorOriginal, alignment);
        bool found = false;
        const bool ok = scanSystem(RelationsRelation, [&](const QByteArray &data, const RecordPosition &) {
            RecordValues values(data, m_system.relations);
            found = values.integer(sys::RelationId) == RelationsRelation
                && metadataName(values.text(sys::RelationName)) == QLatin1String("RDB$RELATIONS");
            // Returning false stops the scan once the self-describing row is found.
            return !found;
        }, error);
        if (!ok) {
            if (error)
                error->message = QStringLiteral("Cannot read the list of tables (RDB$RELATIONS): %1").arg(error->message);
            return false;
        }
        if (found)
            return true;
        // Only files of ODS 10 or older go on to try 4-byte alignment.
        if (m_header.info.odsMajor > 10)
            break;
    }
    fail(error, QStringLiteral("The list of tables (RDB$RELATIONS) does not describe itself: the file is damaged or of a layout this program does not know"));
    return false;
}

bool Database::scanSystem(int relationId, const RowFunction &function, OdsError *error)
{
    // Checked with find so that a missing relation is refused instead of being given an empty
    // entry by pointerPages().
    if (m_pointerPages.find(relationId) == m_pointerPages.end()) {
        fail(error, QStringLiteral("The list of pages (RDB$PAGES) names no pages of system relation %1: the file is damaged").arg(relationId));
        return false;
    }
    RelationCursor cursor(m_file, *m_records, pointerPages(relationId), dataPagesPerPointerPage());
    RecordPosition position;
    RecordSlot slot;
    QByteArray data;
    int format = 0;
    Claims claims;
    for (;;) {
        const RelationCursor::Next n = cursor.next(&position, &slot, error);
        if (n == RelationCursor::Next::End)
            return true;
        if (n != RelationCursor::Next::Record)
            return false;
        // Nothing means no version of this record is visible, for instance one deleted by a
        // committed transaction or written by one still unfinished.
        const RecordReader::Seen seen = m_records->visible(slot, m_transactions, claims, &data, &format, error);
        if (seen == RecordReader::Seen::Failed)
            return false;
        if (seen == RecordReader::Seen::Nothing)
            continue;
        // A callback returning false ends the scan as a success.
        if (!function(data, position))
            return true;
    }
}

bool Database::readRelations(std::vector<RelationInfo> *out, OdsError *error)
{
    out->clear();
    const bool ok = scanSystem(RelationsRelation, [&](const QByteArray &data, const RecordPosition &) {
        RecordValues values(data, m_system.relations);
        RelationInfo r;
        r.name = metadataName(values.text(sys::RelationName));
        r.id = int(values.integer(sys::RelationId).value_or(-1));
        r.view = values.blob(sys::ViewBlr).has_value(); // an all-zero blob id is no view definition either
        r.system = values.integer(sys::SystemFlag).value_or(0) != 0;
        // Rows without a name or id are left out.
        if (!r.name.isEmpty() && r.id >= 0)
            out->push_back(r);
        return true;
    }, error);
    if (!ok && error)
        error->message = QStringLiteral("Cannot read the list of tables (RDB$RELATIONS): %1").arg(error->message);
    return ok;
}

bool Database::readFields(const QString &table, std::vector<FieldInfo> *out, OdsError *error)
{
    out->clear();
    const bool ok = scanSystem(RelationFieldsRelation, [&](const QByteArray &data, const RecordPosition &) {
        RecordValues values(data, m_system.relationFields);
        // RDB$RELATION_FIELDS holds every table's columns; those of other tables are skipped.
        if (metadataName(values.text(sys::FieldRelation)) != table)
            return true;
        FieldInfo f;
        f.name = metadataName(values.text(sys::FieldName));
        f.id = int(values.integer(sys::FieldId).value_or(-1));
        // A missing position falls back to the field id, so the sort orders by position, then by
        // id.
        f.position = int(values.integer(sys::FieldPosition).value_or(f.id));
        if (!f.name.isEmpty())
            out->push_back(f);
        return true;
    }, error);
    if (!ok && error)
        error->message = QStringLiteral("Cannot read the columns of %1 (RDB$RELATION_FIELDS): %2").arg(table, error->message);
    std::stable_sort(out->begin(), out->end(), [](const FieldInfo &a, const FieldInfo &b) {
        return a.position < b.position || (a.position == b.position && a.id < b.id);
    });
    return ok;
}

std::optional<QStringList> Database::userTables(OdsError *error)
{
    std::vector<RelationInfo> relations;
    if (!readRelations(&relations, error))
        return std::nullopt;
    QStringList names;
    for (const RelationInfo &r : relations) {
        if (!r.system && !r.view)
            names << r.name;
    }
    return names;
}

std::optional<QStringList> Database::columns(const QString &table, OdsError *error)
{
    std::vector<RelationInfo> relations;
    if (!readRelations(&relations, error))
        return std::nullopt;
    // Exact match against names with their padding already chopped.
    if (std::none_of(relations.begin(), relations.end(), [&](const RelationInfo &r) { return r.name == table; })) {
        fail(error, QStringLiteral("The database has no table %1").arg(table));
        return std::nullopt;
    }
    std::vector<FieldInfo> fields;
    if (!readFields(table, &fields, error))
        return std::nullopt;
    QStringList names;
    for (const FieldInfo &f : fields)
        names << f.name;
    return names;
}

std::unique_ptr<BlobReader> Database::blobReader(std::uint32_t relation, std::uint64_t record, const QString &what, OdsError *error)
{
    const std::uint64_t perPage = std::uint64_t(m_records->maxRecordsPerPage());
    const std::uint64_t perPointer = std::uint64_t(dataPagesPerPointerPage());
    const std::uint64_t line = record % perPage;
    const std::uint64_t dataSequence = record / perPage;
    const std::uint64_t slotIndex = dataSequence % perPointer;
    const std::uint64_t pointerSequence = dataSequence / perPointer;
    // A pointer sequence at or past the page count cannot name a page and is refused before any
    // lookup.
    if (pointerSequence >= m_file.pageCount()) {
        fail(error, QStringLiteral("%1 has an impossible blob id (record %2): the file is damaged").arg(what).arg(record));
        return nullptr;
    }
    OdsError pageError;
    const std::uint32_t pointer = pointerPages(int(relation)).page(m_file, std::uint32_t(pointerSequence), &pageError);
    // A page number of 0 means the pointer page could not be found; pageError says why when it
    // can.
    if (pointer == 0) {
        fail(error, QStringLiteral("%1 cannot be found (no pointer page %2 of relation %3)%4")
                        .arg(what).arg(pointerSequence).arg(relation)
                        .arg(pageError.message.isEmpty() ? QString() : QStringLiteral(": ") + pageError.message));
        return nullptr;
    }
    PointerPage pp;
    if (!readPointerPage(m_file, pointer, &pp, &pageError)) {
        fail(error, QStringLiteral("%1 cannot be found: %2").arg(what, pageError.message));
        return nullptr;
    }
    if (slotIndex >= pp.dataPages.size() || pp.dataPages[slotIndex] == 0) {
        fail(error, QStringLiteral("%1 cannot be found: its data page is missing").arg(what));
        return nullptr;
    }
    RecordSlot slot;
    if (!m_records->slot(pp.dataPages[slotIndex], std::uint16_t(line), &slot, &pageError)) {
        fail(error, QStringLiteral("%1 cannot be found%2").arg(what,
                pageError.message.isEmpty() ? QStringLiteral(": its record is missing") : QStringLiteral(": ") + pageError.message));
        return nullptr;
    }
    // The slot must hold a blob record, not a row or a fragment of one.
    if (!(slot.header.flags & RecordBlob)) {
        fail(error, QStringLiteral("%1 cannot be found: page %2, record %3 is not a blob").arg(what).arg(pp.dataPages[slotIndex]).arg(line));
        return nullptr;
    }
    auto reader = std::make_unique<BlobReader>(m_file, slot, what);
    if (!reader->valid(error))
        return nullptr;
    if (reader->hasPages()) {
        // The pages of a blob name its first page; a second blob naming the
        // same one would hand out the same bytes again, as often as the file
        // names it.
        const std::uint64_t key = (std::uint64_t(relation) << 48) | record;
        // m_blobLeads lasts for the whole Database, so sharing is caught across every blob opened
        // since.
        const auto [owner, added] = m_blobLeads.emplace(reader->leadPage(), key);
        if (!added && owner->second != key) {
            fail(error, QStringLiteral("%1 shares its pages (from page %2) with another blob: the file is damaged").arg(what).arg(reader->leadPage()));
            return nullptr;
        }
    }
    return reader;
}

bool Database::readWholeBlob(std::uint32_t relation, std::uint64_t record, const QString &what, QByteArray *out, OdsError *error)
{
    auto reader = blobReader(relation, record, what, error);
    if (!reader)
        return false;
    // Only record formats are read whole.
    if (reader->size() > MaxDescriptorSize) {
        fail(error, QStringLiteral("%1 is implausibly large: the file is damaged").arg(what));
        return false;
    }
    out->resize(qsizetype(reader->size()));
    std::int64_t done = 0;
    // n == 0 before the size is reached leaves done short, which the check below refuses.
    while (done < reader->size()) {
        const std::int64_t n = reader->read(out->data() + done, reader->size() - done);
        if (n < 0) {
            if (error)
                *error = reader->error();
            return false;
        }
        if (n == 0)
            break;
        done += n;
    }
    // The zero-byte read returns -1 if the reader has failed; a short total also counts as ending
    // early.
    if (reader->read(out->data(), 0) < 0 || done != reader->size()) {
        fail(error, QStringLiteral("%1 ends early: the file is damaged").arg(what));
        return false;
    }
    return true;
}

bool Database::openFlash(OdsError *error)
{
    std::vector<RelationInfo> relations;
    if (!readRelations(&relations, error))
        return false;
    // A view named FLASH does not count as the table.
    const auto flash = std::find_if(relations.begin(), relations.end(),
                                    [](const RelationInfo &r) { return r.name == FlashTable && !r.view; });
    if (flash == relations.end()) {
        fail(error, QStringLiteral("The database has no table FLASH: it is not a catalogue"));
        return false;
    }
    m_flashId = flash->id;

    std::vector<FieldInfo> fields;
    if (!readFields(FlashTable, &fields, error))
        return false;
    QStringList missing;
    for (int i = 0; i < 5; ++i) {
        const auto f = std::find_if(fields.begin(), fields.end(),
                                    [&](const FieldInfo &fi) { return fi.name == QLatin1String(FlashFields[i]); });
        // Missing columns are gathered so that one message names all of them.
        if (f == fields.end() || f->id < 0)
            missing << QLatin1String(FlashFields[i]);
        else
            m_fieldIds[i] = f->id;
    }
    if (!missing.isEmpty()) {
        fail(error, QStringLiteral("The table FLASH lacks the column%1 %2: it is not a catalogue")
                        .arg(missing.size() > 1 ? QStringLiteral("s") : QString(), missing.join(QStringLiteral(", "))));
        return false;
    }

    m_flashFormats.clear();
    // The highest of the five field ids; format fields past it are cut off below.
    const int lastField = *std::max_element(std::begin(m_fieldIds), std::end(m_fieldIds));
    bool formatsOk = true;
    const bool scanned = scanSystem(FormatsRelation, [&](const QByteArray &data, const RecordPosition &) {
        RecordValues values(data, m_system.formats);
        // RDB$FORMATS holds every relation's formats; only FLASH's are kept.
        if (values.integer(sys::FormatRelation).value_or(-1) != m_flashId)
            return true;
        const int number = int(values.integer(sys::FormatNumber).value_or(-1));
        const auto blob = values.blob(sys::FormatDescriptor);
        // A record names its format in one byte: no record has a format beyond.
        if (number < 0 || number > 255 || !blob)
            return true;
        const QString what = QStringLiteral("The record format %1 of FLASH").arg(number);
        if (m_flashFormats.count(number)) {
            // Read once each: a file that names a format many times costs no more than one that names it once.
            fail(error, QStringLiteral("%1 is stored twice: the file is damaged").arg(what));
            formatsOk = false;
            return false;
        }
        QByteArray descriptor;
        // Reads and checks the descriptor blob whole, including that its pages are shared with no
        // other blob.
        if (!readWholeBlob(blob->relation, blob->record, what, &descriptor, error)) {
            formatsOk = false;
            return false;
        }
        auto format = parseFormat(descriptor, m_header.info.odsMajor);
        if (!format) {
            fail(error, QStringLiteral("%1 cannot be read: the file is damaged").arg(what));
            formatsOk = false;
            return false;
        }
        // Only FLASH's five columns are read: the fields after them need no memory.
        if (format->fields.size() > lastField + 1)
            format->fields.resize(lastField + 1);
        m_flashFormats[number] = std::move(*format);
        return true;
    }, error);
    if (!scanned || !formatsOk) {
        // Both add a prefix; a failure of the scan itself also names RDB$FORMATS, while the
        // callback's own failures already say which format.
        if (error && scanned)
            error->message = QStringLiteral("Cannot read the record formats of FLASH: %1").arg(error->message);
        else if (error)
            error->message = QStringLiteral("Cannot read the record formats of FLASH (RDB$FORMATS): %1").arg(error->message);
        return false;
    }
    if (m_flashFormats.empty()) {
        fail(error, QStringLiteral("The table FLASH has no record format: the file is damaged"));
        return false;
    }
    // The newest format says what the columns are now.
    const Format &current = m_flashFormats.rbegin()->second;
    for (int i = 0; i < 5; ++i) {
        if (!current.has(m_fieldIds[i])) {
            fail(error, QStringLiteral("The table FLASH lacks the column %1 in its record format: the file is damaged").arg(QLatin1String(FlashFields[i])));
            return false;
        }
        const int type = current.fields[m_fieldIds[i]].type;
        // FLA_ID and FLA_POINTS must be integers, FLA_NAME text, and FLA_TUMB and FLA_SWF blobs.
        const bool fits = (i == FlaId || i == FlaPoints) ? isInteger(type) : i == FlaName ? isText(type) : type == TypeBlob;
        if (!fits) {
            fail(error, QStringLiteral("The column %1 of FLASH is a %2, which a catalogue does not have").arg(QLatin1String(FlashFields[i]), typeName(type)));
            return false;
        }
    }
    // The cursor, the estimate, the claims and the set of seen blobs all start over, so the walk
    // begins again from FLASH's first row.
    m_flashCursor = std::make_unique<RelationCursor>(m_file, *m_records, pointerPages(m_flashId), dataPagesPerPointerPage());
    m_flashEstimate.reset();
    m_flashClaims.clear();
    m_flashBlobs.clear();
    return true;
}

std::optional<std::int32_t> Database::flashIdOf(const QByteArray &data, int formatNumber) const
{
    const auto format = m_flashFormats.find(formatNumber);
    if (format == m_flashFormats.end())
        return std::nullopt;
    const auto id = RecordValues(data, format->second).integer(m_fieldIds[FlaId]);
    // FLA_ID may be stored as BIGINT; values outside 32 bits count as unreadable.
    if (!id || *id < INT32_MIN || *id > INT32_MAX)
        return std::nullopt;
    return std::int32_t(*id);
}

std::optional<std::int32_t> Database::flashIdOf(const RecordSlot &primary) const
{
    // FLA_ID lies near the record's start: its first piece is enough, even
    // when the rest of the record or its versions cannot be read.
    QByteArray data;
    // At most 65536 bytes of the first piece are expanded; enough for FLA_ID and bounded whatever
    // the record claims.
    decompress(primary.body.constData(), primary.body.size(), &data, 65536);
    return flashIdOf(data, primary.header.format);
}

OdsDatabase::Step Database::nextFlashRow(FlashRow *row, OdsError *error)
{
    if (!m_flashCursor) {
        fail(error, QStringLiteral("FLASH is not open"));
        return Step::Failed;
    }
    RecordPosition position;
    RecordSlot slot;
    QByteArray data;
    int formatNumber = 0;
    for (;;) {
        OdsError local;
        // The cursor reports into local, so error gets only messages that fail has put in context.
        const RelationCursor::Next n = m_flashCursor->next(&position, &slot, &local);
        if (n == RelationCursor::Next::End)
            return Step::End;
        if (n == RelationCursor::Next::Failed) {
            fail(error, QStringLiteral("Cannot read FLASH further: %1").arg(local.message));
            return Step::Failed;
        }
        if (n == RelationCursor::Next::BadPage) {
            fail(error, QStringLiteral("Games of FLASH could not be read: %1").arg(local.message));
            return Step::BadRow;
        }
        const QString where = QStringLiteral("page %1, record %2").arg(position.page).arg(position.line);
        // Names the game where its id can be read, else where its record lies.
        auto bad = [&](std::optional<std::int32_t> flaId, const QString &why) {
            if (flaId)
                fail(error, QStringLiteral("Game %1 (%2) could not be read: %3").arg(*flaId).arg(where, why), flaId);
            else
                fail(error, QStringLiteral("A game of FLASH (%1) could not be read: %2").arg(where, why));
            return Step::BadRow;
        };
        // m_flashClaims lasts for the whole walk, not one row.
        const RecordReader::Seen seen = m_records->visible(slot, m_transactions, m_flashClaims, &data, &formatNumber, &local);
        if (seen == RecordReader::Seen::Nothing)
            continue;
        if (seen == RecordReader::Seen::Failed)
            return bad(flashIdOf(slot), local.message);
        const auto format = m_flashFormats.find(formatNumber);
        if (format == m_flashFormats.end())
            return bad(flashIdOf(slot), QStringLiteral("it has record format %1, which RDB$FORMATS does not hold: the file is damaged").arg(formatNumber));
        if (data.size() != format->second.recordLength) {
            // The engine refuses such a record; its missing fields must not read as NULL.
            return bad(flashIdOf(data, formatNumber), QStringLiteral("its record is %1 bytes long, but its format %2 makes it %3 (wrong record length): the file is damaged")
                                                          .arg(data.size()).arg(formatNumber).arg(format->second.recordLength));
        }
        RecordValues values(data, format->second);
        // Also catches an id that is NULL or outside 32 bits even though the format holds the
        // field.
        const auto id = flashIdOf(data, formatNumber);
        if (!id)
            return bad(std::nullopt, QStringLiteral("it has no readable FLA_ID"));
        const std::int32_t flaId = *id;
        *row = FlashRow{};
        row->flaId = flaId;
        // A field that the row's format lacks reads as NULL, as a column added
        // after the row was written does.
        auto present = [&](int field) { return values.fieldFits(m_fieldIds[field]) && !values.isNull(m_fieldIds[field]); };
        if (present(FlaName)) {
            row->name = values.text(m_fieldIds[FlaName]);
            if (!row->name)
                return bad(flaId, QStringLiteral("its name cannot be read"));
        }
        if (present(FlaPoints)) {
            const auto points = values.integer(m_fieldIds[FlaPoints]);
            // Values outside 32 bits are refused rather than cut short.
            if (!points || *points < INT32_MIN || *points > INT32_MAX)
                return bad(flaId, QStringLiteral("its counter cannot be read"));
            row->points = std::int32_t(*points);
        }
        for (const int field : {FlaTumb, FlaSwf}) {
            BlobRef &ref = field == FlaTumb ? row->tumb : row->swf;
            // Game and column are set even for a NULL blob, so a later message can still name
            // them.
            ref.flaId = flaId;
            ref.column = QLatin1String(FlashFields[field]);
            if (!present(field))
                continue;
            const auto blob = values.blob(m_fieldIds[field]);
            if (!blob)
                continue; // an all-zero id is a NULL blob too
            // A row's blobs belong to its table and to it alone.
            if (int(blob->relation) != m_flashId)
                return bad(flaId, QStringLiteral("its %1 names a blob of another table: the file is damaged").arg(ref.column));
            // m_flashBlobs lasts the whole walk, so a blob named by two games is refused at the
            // second one.
            if (!m_flashBlobs.insert(blob->record).second)
                return bad(flaId, QStringLiteral("its %1 names a blob that another game names too: the file is damaged").arg(ref.column));
            ref.relationId = blob->relation;
            ref.recordNumber = blob->record;
            ref.null = false;
        }
        return Step::Row;
    }
}

std::uint64_t Database::flashRecordEstimate()
{
    // A negative FLASH id gives an estimate of 0 without counting.
    if (m_flashId < 0)
        return 0;
    // Counted once, then kept until openFlash resets it.
    if (!m_flashEstimate) {
        RelationCursor counter(m_file, *m_records, pointerPages(m_flashId), dataPagesPerPointerPage());
        m_flashEstimate = counter.countRecords();
    }
    return *m_flashEstimate;
}

std::unique_ptr<BlobStream> Database::openBlob(const BlobRef &blob, OdsError *error)
{
    if (blob.isNull()) {
        fail(error, QStringLiteral("The blob is NULL"), blob.flaId);
        return nullptr;
    }
    // Messages then name the blob as, for example, "FLA_SWF of game 12".
    const QString what = blob.flaId
        ? QStringLiteral("%1 of game %2").arg(blob.column.isEmpty() ? QStringLiteral("A blob") : blob.column).arg(*blob.flaId)
        : QStringLiteral("A blob");
    auto reader = blobReader(blob.relationId, blob.recordNumber, what, error);
    if (!reader) {
        if (error)
            error->flaId = blob.flaId;
        return nullptr;
    }
    reader->setGame(blob.flaId);
    return reader;
}

} // namespace ods
