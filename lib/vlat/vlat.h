// Binary logging and tracing: trace records, the trace file, and the
// switches that choose which records are written.
//
// A record is a 12-byte header (host identifier, process id, kind, body
// length) and a body that begins with a 16-bit subtype. On file every
// integer is stored most significant byte first, except the host
// identifier, which is the four bytes of an IPv4 address as they come
// (network order). In memory a body holds its integers in host order at the
// offsets of the record layouts below; `vlat_write` converts it to file order
// and `vlat_read` back.
//
// Invariants: a body is never longer than VLAT_MAX_BODY bytes; each record
// reaches the file with one gathering write, so processes that append to one
// file never split each other's records; every body `vlat_read` returns has
// at least the fixed fields of its subtype and zero-terminated strings at
// offsets inside the body.
#pragma once

#include <cstddef>
#include <cstdint>

// ------------------------------------------------------------------ records

enum VlatRecordKind : int {
    VLAT_KIND_PROC = 0,    // process
    VLAT_KIND_SESS = 1,    // session
    VLAT_KIND_RETRY = 2,   // retry point
    VLAT_KIND_TRANS = 3,   // transaction
    VLAT_KIND_SQL = 4,     // query
    VLAT_KINDS = 5,
};

inline constexpr int VLAT_HEADER_SIZE = 12;
inline constexpr int VLAT_MAX_BODY = 65533;           // 0xFFFD
inline constexpr int VLAT_THRESHOLD_SUBTYPE = 0x7FFF;  // the threshold wrapper
inline constexpr int VLAT_WRAPPER_SIZE = 8;            // subtype, filler, duration

// Results of vlat_read besides a body length and 0 (end of file).
enum VlatReadError : int {
    VLAT_ERR_IO = -1,         // the file cannot be opened or read (errno tells why)
    VLAT_ERR_TRUNCATED = -2,  // the file ends inside a record
    VLAT_ERR_DAMAGED = -3,    // a header or body that no writer produces
};

// Wall-clock time: seconds since 1970 and nanoseconds, 32 bits each.
struct VlatTime {
    uint32_t sec;
    uint32_t nsec;
};

// The header of one record, in host order. The host identifier keeps the
// bytes of the IPv4 address (network order) in memory as on file.
struct VlatRecord {
    uint32_t hid;
    int32_t pid;
    uint16_t kind;
    uint16_t length;     // of the body
    unsigned char *body;
};

// Body layouts. Offsets are the on-file offsets; strings follow the fixed
// part at the offset named with each layout (use offsetof, not sizeof, where
// a layout ends in a 16-bit field). Filler is written as zero.

// Threshold wrapper: the inner body follows at offset 8.
struct VlatWrapper {
    int16_t subtype;      // VLAT_THRESHOLD_SUBTYPE
    int16_t filler;
    int32_t duration;     // microseconds
};

// Process 0 start: user name and program name from offset 16.
struct VlatProcStart {
    int16_t subtype;
    uint16_t user_offset;   // from byte 16, 0
    uint16_t prog_offset;   // from byte 16
    int16_t filler;
    VlatTime time;
};

// Process 1 exit (length 12).
struct VlatProcExit {
    int16_t subtype;
    int16_t filler;
    VlatTime time;
};

// Process 2 ppid (length 12).
struct VlatProcPpid {
    int16_t subtype;
    int16_t filler;
    uint32_t hid;           // parent's host, network order
    int32_t ppid;
};

// Process 3 state: the normalised setting from offset 4.
struct VlatProcState {
    int16_t subtype;
    uint16_t text_offset;   // from byte 4, 0
};

// Process 4 text: the text from offset 14, two filler bytes after its zero.
struct VlatProcText {
    int16_t subtype;
    int16_t filler;
    VlatTime time;
    uint16_t text_offset;   // from byte 14, 0
};

// Session 0 start and 1 reuse: session name and location from offset 20.
struct VlatSessStart {
    int16_t subtype;
    int16_t filler;
    VlatTime time;
    int32_t sid;
    uint16_t name_offset;   // from byte 20, 0
    uint16_t loc_offset;    // from byte 20
};

// A time and one id (length 16): session 2 stop (session id), session 5 to 7
// and transaction 5 and 6 (driver session id), SQL 1 to 5, 9 and 101 to 105
// (query id).
struct VlatTimeId {
    int16_t subtype;
    int16_t filler;
    VlatTime time;
    int32_t id;
};

// Session 3 and 4, transaction 3 and 4: a driver session (length 28).
struct VlatVdb {
    int16_t subtype;
    int16_t filler;
    VlatTime time;
    int32_t sid;
    uint32_t hid;           // driver's host, network order
    int32_t dbs_pid;
    int32_t dbs_sid;
};

// Retry 0 set: location from offset 28.
struct VlatRetrySet {
    int16_t subtype;
    int16_t filler;
    VlatTime time;
    int32_t vshell_pid;
    int32_t sid;
    uint16_t loc_offset;    // from byte 28, 0
    int16_t filler2;
    int32_t point;
};

// Retry 1 jump: location from offset 24.
struct VlatRetryJump {
    int16_t subtype;
    int16_t filler;
    VlatTime time;
    int32_t vshell_pid;
    uint16_t loc_offset;    // from byte 24, 0
    int16_t filler2;
    int32_t point;
};

// Transaction 0 commit and 1 abort: location from offset 18, two filler
// bytes after its zero.
struct VlatTransCommit {
    int16_t subtype;
    int16_t filler;
    VlatTime time;
    int32_t sid;
    uint16_t loc_offset;    // from byte 18, 0
};

// Transaction 2 commit failed (length 8).
struct VlatTransFailed {
    int16_t subtype;
    int16_t filler;
    int32_t sid;
};

// SQL 0 info: location and SQL text from offset 16.
struct VlatSqlInfo {
    int16_t subtype;
    int16_t filler;
    int32_t qid;
    int32_t sid;
    uint16_t loc_offset;    // from byte 16, 0
    uint16_t text_offset;   // from byte 16
};

// SQL 8 aggr and 108 dbs_aggr (length 64), durations in microseconds.
struct VlatSqlAggr {
    int16_t subtype;
    int16_t filler;
    int32_t qid;
    int32_t parse;
    int32_t exec_count, exec_total, exec_first, exec_max;
    int32_t fetch_count, fetch_total, fetch_first, fetch_max;
    int32_t break_count, break_total, break_first, break_max;
    int32_t close;
};

// SQL 10 netid (length 12).
struct VlatSqlNetid {
    int16_t subtype;
    int16_t filler;
    int32_t qid;
    int32_t net_qid;
};

// SQL 100 dbs_info: SQL text from offset 18, two filler bytes after its zero.
struct VlatSqlDbsInfo {
    int16_t subtype;
    int16_t filler;
    int32_t net_qid;
    int32_t dbs_qid;
    int32_t dbs_sid;
    uint16_t text_offset;   // from byte 18, 0
};

// SQL 208 db_calls (length 24).
struct VlatSqlDbCalls {
    int16_t subtype;
    int16_t filler;
    int32_t dbs_qid;
    int32_t calls;
    int32_t total;
    int32_t first;
    int32_t longest;
};

// ------------------------------------------------------ records and the file

// Writes one record: -1 when the length exceeds VLAT_MAX_BODY or writing is
// not possible, 0 for an empty body, else the bytes written (header and
// body). The body is converted to file order in place.
int vlat_write(int kind, void *body, int length);
// Queues a copy of a record for writing just before the next record this
// process writes; -1 when it is too long or memory is short, else 0.
int vlat_write_to_buf(int kind, const void *body, int length);
// Reads the next record whose kind is switched on (records of other kinds
// than the five are returned as they are). The body, in host order, lies in
// the reader's buffer until the next call. Returns the body length, 0 at end
// of file, or a VlatReadError.
int vlat_read(uint32_t *hid, int32_t *pid, int *kind, unsigned char **body, int *length);

// Convert a body between host order and file order in place. -1 (nothing
// converted) when the body is shorter than the fixed fields of its subtype
// or its strings lie outside it (checked on the file-order side), else 0.
int vlat_hton(int kind, void *body, int length);
int vlat_ntoh(int kind, void *body, int length);

// Address of the body's time field (inside a threshold wrapper: of the
// inner body), or null for a record without one.
VlatTime *vlat_get_timestamp_from_buf(int kind, void *body);

uint32_t vlat_get_hid(void);
uint32_t vlat_get_hid_host(const char *host);
// The host's name, or "unknown", cut to the buffer and zero-terminated.
char *vlat_hid_to_hostname(uint32_t hid, char *buffer, int size);

// The wall clock; -1 when it cannot be read (the time is then 0).
int vlat_get_time(VlatTime *time);
int32_t vlat_time_diff(const VlatTime *earlier, const VlatTime *later);
double vlat_time_to_secs(int32_t duration);
int32_t vlat_secs_to_time(double seconds);
// The time (now when null) as text in a static buffer of 32 characters;
// default format "%Y/%m/%d %T.%s", where "%s" (with an optional width, 3 by
// default) is the fraction of the second.
char *vlat_time_str(const VlatTime *time, const char *format);

// Sets the resource vlatlog: an open file is reopened under the new name
// ("" writes to standard output and reads from standard input).
void vlat_file_name(const char *name);

// ------------------------------------------------------------------ switches

// Callbacks: the location used in session, transaction, retry and SQL
// records; and the notices of changed settings, a changed file name and a
// text record, which a client uses to forward them to its drivers.
typedef const char *(*VlatLocationCallback)(void);
typedef void (*VlatStateCallback)(const char *normalised);
typedef void (*VlatLogFileCallback)(const char *file_name);
typedef void (*VlatTextCallback)(const char *text);

struct VlatState {
    int32_t state[VLAT_KINDS];            // bit set per kind; 0 = off
    int32_t threshold[VLAT_KINDS];        // microseconds; -1 = off
    int32_t previous_state[VLAT_KINDS];
    int32_t previous_threshold[VLAT_KINDS];
    int activated;                        // some state was once non-zero
    char *template_text;                  // resource vlat (normalised after each change)
    char *file_name;                      // resource vlatlog
    VlatLocationCallback location;
    VlatStateCallback state_change;
    VlatLogFileCallback log_file_change;
    VlatTextCallback text;
};

// Writer set-up, once per process: registers the resources vlat and
// vlatlog, chooses the default file "<VSE_TMP>/vlat.<pid>", queues the
// process-start record and applies the template. A second call (of either
// set-up) does nothing.
void vlat_initiate(void);
// Reader set-up: as vlat_initiate, but no record is ever written and later
// changes of vlat are not interpreted.
void vlat_initiate_readonly(void);
// What the process's exit does for the trace, once tracing was switched on
// in it: the process-exit record (written once) and the close of the file;
// for a process that ends without running its exit handlers (_exit).
void vlat_process_exit(void);

int32_t vlat_get_state(int kind);
int32_t vlat_set_state(int kind, int32_t state);
int32_t vlat_get_threshold(int kind);
int32_t vlat_set_threshold(int kind, int32_t threshold);

VlatLocationCallback vlat_set_loc_callback(VlatLocationCallback callback);
VlatStateCallback vlat_set_state_callback(VlatStateCallback callback);
VlatLogFileCallback vlat_set_log_file_callback(VlatLogFileCallback callback);
VlatTextCallback vlat_set_text_callback(VlatTextCallback callback);
// The current program location from the location callback ("-+-+-" without).
const char *vlat_get_location(void);

// The normalised form of the current settings, and the trace file name.
const char *vlat_get_template(void);
const char *vlat_get_file_name(void);

// Parses and applies a template; 0, or 1 on a syntax error (the clauses
// before it stay applied).
int vlat_handle_template(const char *text);

// Keeps a copy of a body that is written, wrapped with its duration, only
// when the operation lasts at least the kind's threshold; 0 or -1.
int vlat_threshold_save(int kind, int subtype, const VlatTime *start, const void *body,
                        int length);
// Ends the kept operation of that kind and subtype: 1 when the wrapped
// record was written, 0 when none was kept or it was too short, -1 when the
// write failed. The copy is dropped either way.
int vlat_threshold_check(int kind, int subtype);
