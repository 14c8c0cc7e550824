/*
 * Creates a Firebird database file through the C client API and fills it for benchmarks. The
 * database is created with a DSQL statement, detached, and reattached with a parameter buffer from
 * loginDpb. Three DDL statements then run, each in its own committed transaction. After that, one
 * prepared INSERT bound through an XSQLDA runs in transactions of 2000 rows, and putBlob writes
 * both blobs of a row before that row's insert. Every API call goes through check, so any failure
 * ends the process and no caller ever sees an error return.
 */
#pragma once

#include <ibase.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Builds a large benchmark catalogue straight through the client library: the
// same table, index and procedure as the program's catalogues, one game per row
// with the given thumbnail and a movie of movieBytes bytes. Forced writes are
// off while the scratch file fills (the file is the benchmark's own) and on again
// when it is done, as in every catalogue the program meets.
namespace ScaleCatalogue {

// failed is the API call's status return, where nonzero means an error. On error this prints what,
// then each message in the status vector, then exits with code 1.
inline void check(const ISC_STATUS *status, bool failed, const char *what)
{
    if (!failed)
        return;
    char buffer[512];
    const ISC_STATUS *cursor = status;
    std::fprintf(stderr, "%s:", what);
    // fb_interpret advances cursor past each message it formats and returns 0 once the vector is
    // exhausted.
    while (fb_interpret(buffer, sizeof buffer, &cursor))
        std::fprintf(stderr, " %s", buffer);
    std::fprintf(stderr, "\n");
    std::exit(1);
}

// Builds a buffer of tag, one-byte length and value clusters after the version byte. A negative
// forceWrite leaves the file's forced-write setting untouched, while 0 or 1 sets it.
inline std::vector<char> loginDpb(int forceWrite)
{
    std::vector<char> dpb{char(isc_dpb_version1)};
    auto add = [&](char tag, const std::string &value) {
        dpb.push_back(tag);
        dpb.push_back(char(value.size()));
        dpb.insert(dpb.end(), value.begin(), value.end());
    };
    add(char(isc_dpb_user_name), "SYSDBA");
    add(char(isc_dpb_password), "quartzite");
    // For example, loginDpb(0) appends the tag, a length of 1 and the value 0.
    if (forceWrite >= 0) {
        dpb.push_back(char(isc_dpb_force_write));
        dpb.push_back(1);
        dpb.push_back(char(forceWrite));
    }
    return dpb;
}

// The segment length is an unsigned short, so the bytes go in pieces of at most 65535. For
// example, 150000 bytes are written as 65535, 65535 and 18930. A size of 0 writes no segment and
// yields an empty blob.
inline ISC_QUAD putBlob(ISC_STATUS *st, isc_db_handle *db, isc_tr_handle *tr, const char *bytes, size_t size)
{
    isc_blob_handle blob = 0;
    ISC_QUAD id{};
    check(st, isc_create_blob2(st, db, tr, &blob, &id, 0, nullptr), "create blob");
    for (size_t done = 0; done < size;) {
        const unsigned short n = static_cast<unsigned short>(std::min<size_t>(size - done, 65535));
        check(st, isc_put_segment(st, &blob, n, bytes + done), "put segment");
        done += n;
    }
    check(st, isc_close_blob(st, &blob), "close blob");
    return id;
}

inline void build(const std::string &path, int games, const std::string &thumbnail, size_t movieBytes,
                  int pageSize = 16384)
{
    ISC_STATUS_ARRAY st{};
    isc_db_handle db = 0;
    isc_tr_handle tr = 0;
    const std::string create = "CREATE DATABASE '" + path + "' USER 'SYSDBA' PASSWORD 'quartzite' PAGE_SIZE "
                               + std::to_string(pageSize);
    // With a zero database handle, CREATE DATABASE leaves the new database attached in db. It is
    // detached at once so it can be reattached with the parameter buffer.
    check(st, isc_dsql_execute_immediate(st, &db, &tr, 0, create.c_str(), SQL_DIALECT_V6, nullptr), "create");
    isc_detach_database(st, &db);
    db = 0;
    // Forced writes are set to 0 for the fill, so pages are not flushed synchronously on each
    // write.
    std::vector<char> dpb = loginDpb(0);
    check(st, isc_attach_database(st, 0, path.c_str(), &db, short(dpb.size()), dpb.data()), "attach");
    for (const char *ddl : {"CREATE TABLE FLASH (FLA_ID INTEGER NOT NULL PRIMARY KEY, FLA_NAME VARCHAR(100),"
                            " FLA_POINTS INTEGER, FLA_TUMB BLOB SUB_TYPE 0, FLA_SWF BLOB SUB_TYPE 0)",
                            "CREATE DESCENDING INDEX FLASH_POINTS ON FLASH (FLA_POINTS)",
                            "CREATE PROCEDURE FLASH_UTUMB (FLA_ID INTEGER, FLA_TUMB BLOB SUB_TYPE 0) AS "
                            "BEGIN UPDATE FLASH SET FLA_TUMB = :FLA_TUMB WHERE FLA_ID = :FLA_ID; END"}) {
        // Each statement commits before the next one runs, so the index and the procedure see the
        // table as committed.
        check(st, isc_start_transaction(st, &tr, 1, &db, 0, nullptr), "start");
        check(st, isc_dsql_execute_immediate(st, &db, &tr, 0, ddl, SQL_DIALECT_V6, nullptr), ddl);
        check(st, isc_commit_transaction(st, &tr), "commit");
    }
    // Every row gets the same movie: the three letters, or fewer if movieBytes is under 3,
    // followed by bytes computed from each position.
    std::string movie(movieBytes, '\0');
    std::memcpy(movie.data(), "FWS", std::min<size_t>(3, movieBytes));
    for (size_t i = 3; i < movieBytes; ++i)
        movie[i] = char((i * 2654435761u) >> 13);

    // calloc zeroes the descriptor. Adding 1 to each sqltype marks the value as nullable, and
    // every sqlind points at the shared notNull, whose 0 means "not null".
    XSQLDA *in = static_cast<XSQLDA *>(std::calloc(1, XSQLDA_LENGTH(5)));
    in->version = SQLDA_VERSION1;
    in->sqln = in->sqld = 5;
    ISC_LONG id = 0, points = 0;
    ISC_QUAD thumbId{}, movieId{};
    char name[100];
    short notNull = 0;
    auto bind = [&](int i, short type, short len, void *data) {
        in->sqlvar[i].sqltype = short(type + 1);
        in->sqlvar[i].sqllen = len;
        in->sqlvar[i].sqldata = static_cast<char *>(data);
        in->sqlvar[i].sqlind = &notNull;
    };
    bind(0, SQL_LONG, 4, &id);
    bind(1, SQL_TEXT, 0, name);
    bind(2, SQL_LONG, 4, &points);
    bind(3, SQL_BLOB, 8, &thumbId);
    bind(4, SQL_BLOB, 8, &movieId);
    isc_stmt_handle stmt = 0;
    check(st, isc_dsql_allocate_statement(st, &db, &stmt), "allocate");
    // Prepare takes a transaction handle, so each batch re-prepares the statement. For example,
    // 5000 games give transactions for rows 1–2000, 2001–4000 and 4001–5000.
    for (int first = 1; first <= games; first += 2000) {
        check(st, isc_start_transaction(st, &tr, 1, &db, 0, nullptr), "start");
        check(st, isc_dsql_prepare(st, &tr, &stmt, 0, "INSERT INTO FLASH VALUES (?, ?, ?, ?, ?)", SQL_DIALECT_V6,
                                   nullptr),
              "prepare");
        for (int i = first; i < first + 2000 && i <= games; ++i) {
            id = i;
            points = i % 97;
            // Names as long as real collections' are: one in two wraps onto a
            // second or third line of its card.
            static const char *const kTitles[] = {
                "", ": Pixel Knights", ": Return of the Pixel Knights and Their Dragons",
                ": The Very Long Journey Through the Castle of the Forgotten Wizard"};
            // snprintf returns the text length, which SQL_TEXT needs because it has no terminator.
            // For example, row 6 takes kTitles[2].
            in->sqlvar[1].sqllen = short(std::snprintf(name, sizeof name, "Game number %d%s", i, kTitles[i % 4]));
            // The blobs are created in the row's transaction, and their ids are copied into the
            // bound variables before the insert runs.
            thumbId = putBlob(st, &db, &tr, thumbnail.data(), thumbnail.size());
            movieId = putBlob(st, &db, &tr, movie.data(), movie.size());
            check(st, isc_dsql_execute(st, &tr, &stmt, SQL_DIALECT_V6, in), "insert");
        }
        check(st, isc_commit_transaction(st, &tr), "commit");
    }
    isc_dsql_free_statement(st, &stmt, DSQL_drop);
    std::free(in);
    isc_detach_database(st, &db);
    db = 0;
    // Attaching with forced writes set to 1 stores that setting in the file; nothing else is done
    // before detaching.
    dpb = loginDpb(1);
    check(st, isc_attach_database(st, 0, path.c_str(), &db, short(dpb.size()), dpb.data()), "attach");
    isc_detach_database(st, &db);
}

} // namespace ScaleCatalogue
