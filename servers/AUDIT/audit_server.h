// The audit server's records: what it keeps per process, per audited table,
// per session and per session and table, and the trail operations of a
// commit (file handlers and locks, row-image buffers and the overflow file,
// opening, ending and writing sequences).
//
// Invariants: nothing of a transaction reaches a trail before its commit;
// a transaction belongs to a trail only once the info header's current
// offset has moved behind it, and the records are on disk before that
// header is (fdatasync); every lock a commit takes is held until the whole
// commit of the session has ended.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "servers/AUDIT/audit_both.h"
#include "servers/AUDIT/audit_spec.h"

struct DbsTableDD;
struct DbsAttachedTable;

constexpr int AUDIT_SEGMENT_SIZE = 10240;
constexpr int AUDIT_SEGMENTS = 5;
constexpr int AUDIT_BUFFER_SIZE = AUDIT_SEGMENT_SIZE * AUDIT_SEGMENTS;   // 51200
constexpr int AUDIT_MAX_ROWS = 32767;
constexpr int AUDIT_WORK_AREA = 8192;

// File handler flag bits.
enum AuditHandlerFlags : int {
    AUD_H_INFO_CREATED = 0x01,
    AUD_H_SEQ_CREATED = 0x02,
    AUD_H_INFO_EXISTED = 0x04,
    AUD_H_SEQ_EXISTED = 0x08,
    AUD_H_SEQ_MISMATCH = 0x10,
    AUD_H_INFO_LOCKED = 0x20,
    AUD_H_INFO_SEQ_LOCKED = 0x40,
    AUD_H_SEQ_LOCKED = 0x80,
};

struct AuditTableInfo;

// The open info and sequence files of one table.
struct AuditFileHandler {
    int seq_fd = -1;
    int info_fd = -1;
    int flags = 0;
    // Where the info file's copy of sequence copy_seq began when it was
    // last locked (-1: not known). A commit locks the info header and that
    // copy in one range and checks the copy is still there under the lock.
    long copy_at = 0;
    int copy_seq = -1;
    // How far the open sequence file is known to reach (0: not known): it
    // only grows while it is open, so a commit that ends before this mark
    // needs no look at its size. Reset whenever seq_fd changes.
    long seq_filled = 0;
    AuditTableInfo *owner = nullptr;
    AuditFileHandler *next = nullptr;
    AuditFileHandler *prev = nullptr;
};

// A data block of a row buffer.
struct AuditDataBlock {
    uint8_t data[AUDIT_SEGMENT_SIZE];
    AuditDataBlock *link = nullptr;
};

// The process's data blocks.
struct AuditServerData {
    AuditDataBlock *used = nullptr;
    AuditDataBlock *free = nullptr;
};

// Offsets of spilled buffers in the session's overflow file.
struct AuditOverflowRecord {
    uint16_t count = 0;
    uint32_t offsets[AUDIT_SEGMENTS] = {};
    AuditOverflowRecord *next = nullptr;
};

// A session's records of one table, in the order they were made.
struct AuditRowBuffer {
    uint32_t count = 0;
    AuditDataBlock *segments[AUDIT_SEGMENTS] = {};
    AuditOverflowRecord *overflow = nullptr;
};

// One audited column in audit order.
struct AuditColumn {
    AuditColumnDesc desc;      // name, type, depth (at least 1), size (whole column)
    uint16_t offset = 0;       // in the framework's row buffer
    uint16_t dd_index = 0;     // in the dictionary's column array
};

// One table and company with audited columns.
struct AuditTableInfo {
    char table[9] = {};
    int compnr = 0;
    uint8_t primary_columns = 0;
    uint16_t columns = 0;
    uint16_t audit_row_length = 0;
    uint16_t row_length = 0;                 // the framework's full row length
    std::vector<AuditColumn> column_list;    // audit order
    DbsTableDD *dd = nullptr;
    uint16_t sessions_with_cursors = 0;
    AuditInfoFile info{};
    AuditSequenceFile seq{};
    std::vector<AuditColumnDesc> seq_columns;   // storage of seq.columns_desc
    AuditFileHandler *handler = nullptr;
    AuditSetColumns set;
};

// A table written in the current commit.
struct AuditTwoPhaseEntry {
    char table[9];
    int compnr;
    int seqnr;
    uint32_t offset;
    AuditTwoPhaseEntry *next;
};

struct AuditSessionState;

// One session's records of one audited table.
struct AuditSessionTable {
    uint16_t cursors = 0;
    DbsAttachedTable *owner = nullptr;
    AuditTableInfo *table = nullptr;
    AuditSessionState *session = nullptr;
    AuditRowBuffer *buffer = nullptr;
    AuditTransactionHeader tran{};
    AuditSessionTable *next = nullptr;       // the session's tables, in the order they came
};

// One session.
struct AuditSessionState {
    char name[16] = {};
    int number = 0;
    int oflow_fd = -1;
    uint32_t oflow_end = 0;
    AuditTwoPhaseEntry *two_phase = nullptr;
    AuditSessionTable *tables = nullptr;
    uint32_t transaction_id[2] = {};
    uint32_t commit_time = 0;
    // The tables the last commit wrote, in the order it wrote them: what
    // the commit's reply lists, and what is marked aborted in the trails
    // when the client reports that the commit failed elsewhere.
    std::vector<AuditTwoPhaseEntry> committed;
};

// The process's data blocks (one per process).
AuditServerData *audit_server_data(void);

// ---------------------------------------------------------------- locks and handlers
// The lock retries (resource aud_lock_retry; below 1: wait).
extern int aud_lock_retry;
int audit_lock_mgmt(int fd, int type, int whence, long start, long length);
int lock_info_hdr(AuditTableInfo *table);
int lock_seq_hdr(int which, int operation, AuditTableInfo *table);
int unlock_tbl_files(AuditTableInfo *table);
void release_session_locks(AuditSessionState *session);
int attach_handler(AuditTableInfo *table);
int aud_lru_open(const char *path, int flags, int mode);
int close_lru_handler(void);
// Makes the table's handler the least recently used one.
void audit_handler_to_lru_end(AuditTableInfo *table);
// Closes the handler's files and puts it back on the free list.
void audit_release_handler(AuditTableInfo *table);
// The number of handlers in use (tests).
int audit_handlers_in_use(void);

// ---------------------------------------------------------------- row buffers
int flush_to_buffer(int length, const uint8_t *record, AuditSessionTable *table);
int fill_mem_buf(int length, const uint8_t *bytes, AuditRowBuffer *buffer);
int flush_to_oflow(AuditSessionTable *table);
int write_audit_data(AuditSessionTable *table, int seq_fd);
// The transaction header `head` and the table's records written at
// `offset` of the sequence file: records held in memory go in the same
// call as the header; spilled ones follow it. 0, or 1 after the log line.
int write_audit_data_at(AuditSessionTable *table, int seq_fd, const uint8_t *head, size_t head_length, off_t offset);
void clean_up(AuditSessionState *session);
void free_table_pools(AuditSessionState *session);
int alloc_pool(AuditDataBlock **block, AuditServerData *data);
void free_pool(AuditDataBlock *block, AuditServerData *data);

// ---------------------------------------------------------------- trail files
// The path of a sequence of a table and company.
std::string audit_seq_path(const char *table, int compnr, int seqnr);
int flush_tables(AuditSessionState *session);
int flush_to_file(int flag, AuditSessionTable *table);
int open_files(AuditSessionTable *table);
int open_sequence(int flag, AuditTableInfo *table);
int open_next_seq(int cause, AuditTableInfo *table);
int close_sequence(AuditTableInfo *table);
int check_curr_seq(AuditSessionTable *table);
int chk_curr_cleanup(AuditTableInfo *table, int number);
int chk_next_cleanup(AuditTableInfo *table, int number);
int dd_is_changed(AuditTableInfo *table);
int write_diff_size_dd(AuditTableInfo *table);
int set_tbl_status(AuditSessionTable *table, int status);
int aud_mk_2ph_info(AuditSessionState *session, AuditSessionTable *table, uint32_t offset);
int tran_too_big(AuditSessionTable *table);
// The audit directory of a new table: made when missing, checked for access.
int check_audit_setup(AuditTableInfo *table);
