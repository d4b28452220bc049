// Audit-trail packing layer, shared by the audit server and the audit-trail
// tool: the memory form of every on-disk record of an audit trail (info
// file, sequence files, transaction headers, row records, the two-phase
// records) and the routines that pack them into file bytes, unpack them and
// position a file at a record.
//
// Invariants: every integer in a file is big-endian and every text field has
// its fixed width without a terminating zero; records are packed and
// unpacked field by field, never by copying a structure. Memory forms carry a
// terminating zero after every name field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

// Sizes of the fixed records.
constexpr int AUDIT_INFO_HDR_SIZE = 41;
constexpr int AUDIT_SEQ_ID_SIZE = 10;         // table name and company before the header
constexpr int AUDIT_SEQ_HDR_FIXED = 65;       // sequence header without column descriptions
constexpr int AUDIT_COLUMN_DESC_SIZE = 12;
constexpr int AUDIT_TRAN_HDR_SIZE = 78;       // with GATI_UTC_PRESENT
constexpr int AUDIT_TRAN_HDR_OLD_SIZE = 48;   // older headers without transaction id
constexpr int AUDIT_ROW_HEAD_SIZE = 11;       // length, SNAT, application, action
constexpr int AUDIT_2PH_TBL_SIZE = 16;
constexpr int AUDIT_DATETIME_SIZE = 14;

// Info file versions and the sequence version the server writes.
// The audit server's error numbers (in dbs_errno; memory is 501): audit
// set-up and audit-file state, a corrupted info file, a lock held by
// another process, a refused operation or a reached limit.
enum AuditError : int32_t {
    AUDIT_ERR_SETUP = 251, AUDIT_ERR_INFO_CORRUPT = 252, AUDIT_ERR_LOCKED = 253, AUDIT_ERR_REFUSED = 254,
};

inline constexpr char AUDIT_INFO_VERSION[] = "2   ";
inline constexpr char AUDIT_SEQ_VERSION[] = "4   ";

// Sequence status bits.
enum AuditSequenceStatus : int {
    TERMINATE_SIZE = 0x01,
    TERMINATE_DDCHANGE = 0x02,
    TERMINATE_USER = 0x04,
    TERMINATE_CORRUPT = 0x08,
    SEQUENCE_REMOVED = 0x10,
    TERMINATE_VERSION = 0x20,
    VERSION_INCLUDED = 0x40,
};

// Transaction status bits.
enum AuditTransactionStatus : int {
    AUDIT_COMMIT_DONE = 0x01,
    AUDIT_ABORT_DONE = 0x02,
    AUDIT_PREPARE_DONE = 0x04,
    GATI_UTC_PRESENT = 0x08,
};

// Positioning modes of audit_seek_mgmt.
enum AuditSeekMode : int {
    AUDIT_SEEK_INFO_HDR = 1,
    AUDIT_SEEK_SEQ_ID = 2,
    AUDIT_SEEK_SEQ_HDR = 4,
    AUDIT_SEEK_INFO_SEQ = 8,
    AUDIT_SEEK_TRAN = 16,
    AUDIT_SEEK_ROW = 32,
    AUDIT_SEEK_START = 64,
};

// Info header (offset 0 of the info file).
struct AuditInfoFile {
    char version[5];
    char table[9];
    int16_t compnr;
    uint8_t status;
    int16_t from_seq;
    int16_t to_seq;
    int16_t end_seq;         // -1: no sequence opened yet
    uint32_t max_seq_size;
    int16_t security;
    int16_t curr_seq;
    uint32_t curr_offset;
    char reserved[9];
};

// One audited column of a sequence header.
struct AuditColumnDesc {
    char name[9];
    uint8_t type;
    uint8_t depth;
    uint16_t size;
};

// Sequence header: the same bytes at offset 10 of a sequence file and in the
// info file's copy. `columns_desc` is an array of `columns` entries, owned by
// whoever filled it (read_seq_hdr allocates it with malloc when it is null).
struct AuditSequenceFile {
    uint16_t length;          // 63 + 12 x columns
    int16_t seqnr;
    char start_dt[15];
    char end_dt[15];
    uint16_t status;
    uint32_t transactions;
    uint32_t appl[4];
    uint16_t columns;
    uint8_t primary_columns;
    char version[5];          // "4   " when status has VERSION_INCLUDED
    char reserved[9];
    AuditColumnDesc *columns_desc;
};

// Transaction header of a sequence file.
struct AuditTransactionHeader {
    uint32_t unix_id;
    char user[9];
    char datetime[15];
    char session[16];
    uint8_t status;
    int16_t rows;
    uint32_t gati[2];         // commit stamp; counter << 16 | installation checksum
    char commit_time[15];
    char reserved[9];
    uint32_t bytes;
};

// Common head of a row record.
struct AuditRowRecord {
    uint16_t length;          // bytes after the length field
    uint32_t snat;
    uint32_t appl;
    char action;              // I D U C R L
};

// Two-phase records (packed, never written to a trail).
struct AuditTwoPhaseTable {
    char table[9];
    int16_t compnr;
    int16_t seqnr;
    uint32_t offset;
};

// The 4-byte scratch buffer of the packers; set up once per process.
uint8_t *audit_align_ptr(void);

// Packing: each put writes the record's file bytes to `out` and returns their
// count; each get reads them from `in` (at least that many bytes) and returns
// the count consumed.
int put_info_hdr(uint8_t *out, const AuditInfoFile *header);
int get_info_hdr(const uint8_t *in, AuditInfoFile *header);
// The fixed part and every column description (65 + 12 x columns bytes);
// the length field written is 63 + 12 x columns.
int put_seq_hdr(uint8_t *out, const AuditSequenceFile *header);
// The fixed 65 bytes only; columns_desc is left as it is.
int get_seq_hdr(const uint8_t *in, AuditSequenceFile *header);
// `columns` column descriptions into `columns_desc`.
int get_seq_dd(const uint8_t *in, AuditSequenceFile *header);
// 78 bytes, or 48 when the status lacks GATI_UTC_PRESENT.
int put_tran_hdr(uint8_t *out, const AuditTransactionHeader *header);
int get_tran_hdr(const uint8_t *in, AuditTransactionHeader *header);
int put_row_head(uint8_t *out, const AuditRowRecord *row);
// `with_snat` 0 for the records of a transaction header without GATI_UTC_PRESENT.
int get_row_head(const uint8_t *in, AuditRowRecord *row, int with_snat);
int put_2ph_hdr(uint8_t *out, const char *session, int status, const uint8_t *dump, int dump_length,
                int tables);
int put_2ph_tbl(uint8_t *out, const AuditTwoPhaseTable *table);
int get_2ph_tbl(const uint8_t *in, AuditTwoPhaseTable *table);
// The action letter of code 0..5 (I D U C R L); 0 for any other code.
char get_aud_code(int code);
// The code of an action letter; -1 for an unknown letter.
int audit_action_code(char letter);
// The name of a column type code as a sequence of `version` stores it
// ("BYTE" … "MULTIBYTE"); null for an unknown code.
const char *audit_type_name(int type, int version);

// "YYYYMMDDhhmmss" of a UTC time (15 bytes with the zero).
void audit_format_datetime(uint32_t seconds, char out[15]);

// File access: 0 on success, 1 on failure with dbs_errno set and a log line.
int read_info_hdr(int fd, AuditInfoFile *header);
int write_info_hdr(int fd, const AuditInfoFile *header);
// which 1: the info file's copy of header->seqnr; 2: the sequence file's header.
int read_seq_hdr(int fd, int which, AuditSequenceFile *header);
int write_seq_hdr(int fd, int which, AuditSequenceFile *header);
int read_tran_hdr(int fd, int sequence, int transaction, AuditTransactionHeader *header);
int write_tran_hdr(int fd, const AuditTransactionHeader *header);
// 0 when the two headers agree in everything but length, version and reserved.
int chk_seq_hdr(const AuditSequenceFile *a, const AuditSequenceFile *b);
// The transactions of a sequence file that lie wholly before `end` (its
// info header's current offset; -1: no end), counted from the first
// behind the header for at most header->transactions; *next, when given,
// gets the offset behind the last of them. A commit that a crash ended
// before it moved the current offset leaves a transaction behind that end:
// it is no part of the trail, though a header may count it.
uint32_t audit_trail_transactions(int fd, const AuditSequenceFile *header, off_t end, off_t *next);

// Big-endian fields of a record's bytes.
uint16_t audit_get16(const uint8_t *in);
uint32_t audit_get32(const uint8_t *in);

// Whole transfers: true, or false with errno set (EIO when a transfer ended
// early without a reason); an interrupted call is retried.
bool audit_read_all(int fd, void *buffer, size_t length);
bool audit_write_all(int fd, const void *buffer, size_t length);
bool audit_pread_all(int fd, void *buffer, size_t length, off_t offset);
bool audit_pwrite_all(int fd, const void *buffer, size_t length, off_t offset);

// The info-file path of a table and company from the audit definitions
// ("" with errno set when none covers it), and the path of one of its
// sequences ("" for a path that does not end in ".inf").
std::string audit_info_path(const char *table, int compnr);
std::string audit_seq_path(const std::string &info_path, int seqnr);

// Positions fd by mode; the new offset or -1.
long audit_seek_mgmt(int mode, int sequence, int transaction, int row, int fd);
