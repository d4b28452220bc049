// The driver request protocol: the request types, their limits and the one
// request record that the database client and a driver process fill while a
// request and its reply are exchanged.
//
// On the wire a request is exactly its type byte followed by its fields, and
// a reply is exactly its fields: 16- and 32-bit integers most significant
// byte first, texts ending in one zero byte, blocks as raw bytes after their
// length. There is no padding, no length and no trailer.
//
// Invariants:
//  - a reader fills at most a field's limit and consumes the rest of the
//    field, so that the stream stays in step with the sender;
//  - variable data (message blocks, rows, missing-dictionary lists) lives in
//    a 4096-byte buffer of the side that holds the record; `block` and
//    `missing` point into it and are valid until the next request.
#pragma once

#include <cstdint>

struct Stream;

enum DbRequestType : uint8_t {
    ATT_SERVER = 0,
    DET_SERVER = 1,
    ATT_SESSION = 2,
    DET_SESSION = 3,
    EXE_TBL_CNTR = 4,
    EXE_DB_CNTR = 5,
    EXE_SESSION = 6,
    EXE_SYSTEM = 7,
    DD_INFO_TABLE = 8,
    PERMISSION = 9,
    SQL_MESSAGE = 10,
    EXE_UPDATE = 11,
    EXE_ROW_CNTR = 12,
    SEND_COMPNR = 13,
    ALTER_TABLE = 14,
};
inline constexpr int DB_REQUEST_TYPES = 15;

// Limits of the fields (characters of a text without its zero byte).
inline constexpr int DB_USER_MAX = 8;
inline constexpr int DB_COMPNR_ENV_MAX = 255;
inline constexpr int DB_ATTACH_LINE_MAX = 2843;
inline constexpr int DB_SESSION_NAME_MAX = 14;
inline constexpr int DB_SESSION_KEEP_MAX = 15;    // a renamed session keeps this many
inline constexpr int DB_TABLE_NAME_MAX = 9;
inline constexpr int DB_BLOCK_MAX = 4096;         // message blocks and rows
inline constexpr int DB_ALTER_TEXT_MAX = 3072;
inline constexpr int DB_MISSING_MAX = 256;
inline constexpr int DB_IN_BUF_SIZE = 4096;
inline constexpr int DB_AUDIT_NAME_MAX = 255;
inline constexpr int DB_FAIL_TEXT_MAX = 1024;     // text of a failed buffered update

// The text that marks a client working without reference information.
inline constexpr char DB_NO_REFS[] = "NO REFS";

// Low bytes of the database action word of EXE_DB_CNTR.
enum DbDatabaseAction : int32_t {
    DB_COMMIT_TRANS = 1,
    DB_SET_READONLY = 2,
    DB_ABORT_TRANS = 3,
    DB_PREPARE_COMMIT = 4,
    DB_TRANS_NOT_ACTIVE = 5,
    DB_START_TRANSACTION = 6,
    DB_AUDIT_COMMIT_TABLE_ACTION = 7,
    DB_AUDIT_ABORT_TABLE_ACTION = 8,
    DB_FLUSH = 9,
};

// One table the driver has no dictionary for: 10 bytes on the wire, the name
// exactly 8 bytes (not terminated), the company high byte first.
struct MissingDictionaryEntry {
    char table[8];
    uint16_t company;
};
inline constexpr int MISSING_ENTRY_SIZE = 10;

// One entry of the audit server's answer to a commit.
struct DbAuditEntry {
    char name[DB_AUDIT_NAME_MAX + 1];
    uint16_t first;
    uint16_t second;
    int32_t value;
};

// The request and its reply. Which fields a type uses is told per type in
// the comments; the rest stay zero.
struct DbRequest {
    uint8_t type;                   // DbRequestType
    int32_t retval;                 // the reply's return value

    // ATT_SERVER
    int16_t float_format;
    char user[DB_USER_MAX + 1];
    char compnr_env[DB_COMPNR_ENV_MAX + 1];
    int no_refs;                    // "NO REFS" was (or is to be) sent
    char attach_line[DB_ATTACH_LINE_MAX + 1];
    int32_t max_sessions;           // reply
    int32_t pid;                    // reply
    int32_t level;                  // reply
    uint8_t schedule;               // reply

    // sessions: ATT_SESSION name; the id of every request that names one
    char session_name[DB_SESSION_NAME_MAX + 1];
    int32_t session_id;
    uint8_t mode;                   // DET_SESSION

    // EXE_TBL_CNTR, EXE_ROW_CNTR, ALTER_TABLE
    char table[DB_TABLE_NAME_MAX + 1];
    uint16_t company;
    int32_t action;                 // EXE_TBL_CNTR, EXE_DB_CNTR; ROW: the mode
    int32_t argument;
    int32_t sequence;

    // EXE_DB_CNTR
    int32_t audit[3];
    DbAuditEntry *audit_list;       // audit server's answer to a commit
    int audit_count;
    int audit_capacity;             // receiver side: entries audit_list can hold

    // EXE_SESSION, EXE_SYSTEM, EXE_ROW_CNTR: the code and the block
    int32_t code;
    uint16_t length;                // bytes held in block (at most 4096)
    unsigned char *block;           // into the side's buffer
    uint32_t claimed;               // length the sender gave (a reader cuts it)

    // SQL_MESSAGE
    int32_t view_id;

    // missing dictionaries (EXE_TBL_CNTR, EXE_UPDATE, EXE_ROW_CNTR, ALTER_TABLE)
    int32_t missing_count;
    MissingDictionaryEntry *missing;   // missing_count entries

    // EXE_UPDATE failure detail (520)
    int32_t fail_errno;
    char fail_table[9];
    uint16_t fail_company;
    int32_t fail_text_length;
    char fail_text[DB_FAIL_TEXT_MAX + 1];

    // ALTER_TABLE
    int32_t option;
    uint32_t text_length;           // bytes held in text (at most 3072)
    char *text;
    MissingDictionaryEntry alter_missing[2];
    int32_t alter_result;

    // Payloads of types 8, 9, 11, 13 and the query stream of 10 come already
    // encoded: the sender writes these bytes after the fixed fields.
    const unsigned char *payload;
    int payload_length;
};

// One marshalling function of a side: (request record, stream).
typedef int (*DbCommuFunction)(DbRequest *request, Stream *stream);

// The 8-byte name field of a missing-dictionary entry from a table name.
void db_missing_set(MissingDictionaryEntry *entry, const char *table, uint16_t company);
// Writes and reads a list: 32-bit count, then count entries.
int db_write_missing(Stream *out, const MissingDictionaryEntry *entries, int count);
int db_write_missing_entry(Stream *out, const MissingDictionaryEntry *entry);
int db_read_missing_entry(Stream *in, MissingDictionaryEntry *entry);

// Reads and drops count bytes in pieces (works on pipes too); 0, or -1 when
// the stream ended first.
int db_skip_bytes(Stream *in, uint64_t count);
// Reads a block of `claimed` bytes into buffer, keeping at most `limit` and
// dropping the rest; returns the bytes kept, or -1 when the stream ended.
int db_read_block(Stream *in, unsigned char *buffer, uint64_t claimed, int limit);
