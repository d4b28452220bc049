// The driver log: opening, the whole-file lock, the writing primitives and
// the printers of actions, values and error numbers.
//
// Invariant: every printer writes between dbs_lock_log(1) and
// dbs_lock_log(2), and the stream is flushed before the lock is released,
// so a printer's output reaches the file in one piece.
#include "lib/dbs/dbs_log.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "lib/al_1/date.h"
#include "lib/al_1/log.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_mesg.h"
#include "lib/dbs/dbs_dict.h"

// Writes diagnostics about rows, tables, sessions and values to an append-only text file that
// several processes can share. dbs_init_logging takes the class mask from dbs_server, opens the
// stream and sets log_level; the action and row printers then test their class bit there and
// return early when it is clear. Captions and action lines go through dbs_printf, which prefers an
// installed message hook, while dbs_log, dbs_debug and the value loggers write to logfp directly.
// Values are first formatted into bounded local buffers through DbsOut and written afterwards
// under the lock. dbs_exit_logging closes the stream and resets level and lock depth together.
int32_t log_level = 0;
static int32_t sLog = 0;
static FILE *logfp = nullptr;
// Nesting depth of dbs_lock_log. Printers call each other while holding the lock, and only the
// step from 0 to 1 and the step back to 0 touch the file lock.
static int lock_count = 0;

FILE *dbs_log_file(void) { return logfp; }
int32_t get_dbs_log(void) { return log_level; }

// Opens path for appending: created 0600, never through a link, close-on-exec.
static FILE *dbs_open_private(const char *path)
{
    // O_APPEND makes each write land at the current end of the file, even when another process has
    // extended it since.
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    // On success the stream owns the descriptor and fclose closes both; only when fdopen fails
    // does the descriptor have to be closed here.
    FILE *f = fdopen(fd, "a");
    if (!f)
        close(fd);
    return f;
}

// Returns 0 with logfp set, or -1 with logfp untouched. An already open stream would be replaced
// without being closed, so dbs_init_logging calls this only while logfp is null. Failures are
// reported through log_mesg, because the driver log itself is not available yet. A missing or
// empty configured name falls back to dbs.log in the current directory.
int dbs_open_log(void)
{
    const char *name = dbs_server && dbs_server->dbslog_name && *dbs_server->dbslog_name
                           ? dbs_server->dbslog_name
                           : "dbs.log";
    FILE *f = dbs_open_private(name);
    if (!f) {
        log_mesg(__FILE__, __LINE__, "fopen error", 0, "Errno %d while opening logfile %s", errno, name);
        return -1;
    }
    if (fcntl(fileno(f), F_SETFD, FD_CLOEXEC) < 0) {
        log_mesg(__FILE__, __LINE__, "fopen error", 0, "Error %d while setting fd on %s\n", errno, name);
        fclose(f);
        return -1;
    }
    // Unbuffered, so that output does not linger in the process if it dies. setvbuf has to come
    // before the first output on the stream.
    setvbuf(f, nullptr, _IONBF, 0);
    logfp = f;
    return 0;
}

// May be called when nothing is open. Closing the file also drops the process's record lock on it,
// so the depth returns to 0 without an explicit unlock.
void dbs_exit_logging(void)
{
    if (logfp)
        fclose(logfp);
    logfp = nullptr;
    log_level = sLog = 0;
    lock_count = 0;
}

static void dbs_lock_report(const char *name)
{
    log_mesg(__FILE__, __LINE__, "fcntl error", 0, "File '%s' can not be locked/unlocked errno %d", name,
             errno);
}

// Mode 1 locks, mode 2 unlocks, and calls must come in pairs. For the nested sequence 1, 1, 2, 2
// the depth runs 1, 2, 1, 0, and fcntl is called only for the first and the last. The lock is a
// POSIX record lock owned by the process: it holds off other processes that lock the file, not
// other threads of this one.
void dbs_lock_log(int mode)
{
    if (!logfp)
        return;
    const char *name = dbs_server && dbs_server->dbslog_name ? dbs_server->dbslog_name : "dbs.log";
    // Start and length stay 0, which in fcntl terms covers the file from its beginning to whatever
    // end it grows to.
    struct flock fl = {};
    fl.l_whence = SEEK_SET;
    if (mode == 1) {
        if (lock_count++ > 0)
            return;
        fl.l_type = F_WRLCK;
        // F_SETLKW waits for the other holder, and a signal may interrupt the wait, hence the
        // retry on EINTR. After any other error the depth stays raised and the caller writes
        // without the lock; logging goes on and the matching unlock still balances.
        while (fcntl(fileno(logfp), F_SETLKW, &fl) < 0) {
            if (errno == EINTR)
                continue;
            dbs_lock_report(name);
            break;
        }
    } else if (mode == 2) {
        // An unlock without a matching lock is ignored, so the depth cannot become negative.
        if (lock_count == 0 || --lock_count > 0)
            return;
        fflush(logfp);
        fl.l_type = F_UNLCK;
        if (fcntl(fileno(logfp), F_SETLK, &fl) < 0)
            dbs_lock_report(name);
    }
}

// Needs an open logfp; the three callers check that first.
static void dbs_vwrite(const char *format, va_list ap)
{
    dbs_lock_log(1);
    vfprintf(logfp, format, ap);
    dbs_lock_log(2);
}

// Writes when the mask shares at least one bit with log_level. The text goes to the file even when
// a message hook is installed.
void dbs_log(int32_t mask, const char *format, ...)
{
    if (!logfp || !(log_level & mask))
        return;
    va_list ap;
    va_start(ap, format);
    dbs_vwrite(format, ap);
    va_end(ap);
    fflush(logfp);
}

// Makes no level test, so callers check their class bit themselves. With a hook the text goes to
// the hook alone and no lock is taken here; the early return guarantees that logfp is open
// whenever the other branch runs.
void dbs_printf(const char *format, ...)
{
    const DbsMessageHooks *hooks = dbs_message_hooks();
    if (!logfp && !(hooks && hooks->vprintf))
        return;
    va_list ap;
    va_start(ap, format);
    if (hooks && hooks->vprintf)
        hooks->vprintf(format, ap);
    else
        dbs_vwrite(format, ap);
    va_end(ap);
}

void dbs_debug(const char *format, ...)
{
    if (!logfp || !(log_level & DBSLOG_DEBUG))
        return;
    va_list ap;
    va_start(ap, format);
    dbs_vwrite(format, ap);
    va_end(ap);
}

struct DbsClassLine {
    int32_t bit;
    const char *line;
};
static constexpr DbsClassLine dbs_class_lines[] = {
    {DBSLOG_DICT, "\t---- LOG DICT  INFO [0%06o] ----\n"},
    {DBSLOG_QUERY, "\t---- LOG QUERY INFO [0%06o] ----\n"},
    {DBSLOG_PLAN, "\t---- LOG PLAN  INFO [0%06o] ----\n"},
    {DBSLOG_ROW, "\t---- LOG ROW   INFO [0%06o] ----\n"},
    {DBSLOG_TABLE, "\t---- LOG TABLE INFO [0%06o] ----\n"},
    {DBSLOG_DB, "\t---- LOG DB    INFO [0%06o] ----\n"},
    {DBSLOG_DBMS, "\t---- LOG DBMS  INFO [0%06o] ----\n"},
    {DBSLOG_ADMIN, "\t---- LOG ADMIN INFO [0%06o] ----\n"},
    {DBSLOG_SQL, "\t---- LOG SQL   INFO [0%06o] ----\n"},
    {DBSLOG_DEBUG, "\t---- LOG DEBUG INFO [0%06o] ----\n"},
    {DBSLOG_QPS, "\t---- LOG QPS   INFO [0%06o] ----\n"},
    {DBSLOG_DUB, "\t---- LOG DUB   INFO [0%06o] ----\n"},
    {DBSLOG_RETRY, "\t---- LOG RETRY INFO [0%06o] ----\n"},
    {DBSLOG_LOCKS, "\t---- LOG LOCKS INFO [0%06o] ----\n"},
};

// Returns 0 when logging is on or not wanted (mode below 1), and -1 when the file cannot be
// opened; in that case the level is 0 and the printers that test it stay silent. Calling it again
// reuses the open stream, so a new mode takes effect without reopening the file.
int dbs_init_logging(void)
{
    int32_t mode = dbs_server ? dbs_server->dbslog : 0;
    if (mode < 1) {
        log_level = sLog = 0;
        return 0;
    }
    if (!logfp && dbs_open_log() < 0) {
        log_level = sLog = 0;
        return -1;
    }
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    // All class bits are set for the moment so that the banner passes the mask test in dbs_log
    // whatever classes are configured. The real mode replaces them once the header is written.
    log_level = 0x3ffff;
    // Held across the banner and the class lines, so that headers of processes starting together
    // do not mix; the locks taken inside only raise the depth.
    dbs_lock_log(1);
    dbs_log(0x3ffff, "\n<%d> %04d-%02d-%02d[%02d:%02d:%02d]: Logging started mode 0%o\n",
            static_cast<int>(getpid()), tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
            tm.tm_sec, static_cast<unsigned>(mode));
    for (const DbsClassLine &c : dbs_class_lines)
        if (mode & c.bit)
            dbs_printf(c.line, static_cast<unsigned>(c.bit));
    dbs_lock_log(2);
    log_level = sLog = mode;
    return 0;
}

// ---------------------------------------------------------------- name tables

template <size_t N>
static const char *dbs_name_of(const char *const (&table)[N], int index, const char *other)
{
    // The sign is tested before the cast, since a negative index would otherwise turn into a huge
    // size_t. With the 13 type names, 12 gives "time", while 13 and -1 give the caller's
    // substitute.
    return index >= 0 && static_cast<size_t>(index) < N ? table[index] : other;
}

// The position in this table and in the name tables below is the code itself, so an entry inserted
// in the middle would rename all codes after it.
static const char *const type_names[] = {"", "char", "short", "long", "float", "double", "string",
                                         "date", "raw", "Zstring", "rowid", "seq", "time"};
const char *str_type(int type) { return dbs_name_of(type_names, type, ""); }

static const char *const mode_names[] = {"RECORD", "LOW", "HIGH", "UNDEF", "INACTIVE"};
const char *str_mode(int mode) { return dbs_name_of(mode_names, mode, "???"); }

static const char *const row_names[] = {
    "", "R_FIRST", "R_FIRST*", "R_LAST", "R_LAST*", "R_NEXT", "R_NEXT*", "R_PREV", "R_PREV*",
    "R_GREAT", "R_GREAT*", "R_GTEQ", "R_GTEQ*", "R_EQUAL", "R_EQUAL*", "R_CURR", "R_CURR*",
    "R_LESS", "R_LESS*", "R_EQLE", "R_EQLE*", "R_DEL", "R_INS", "R_UPD", "R_REF*"};
const char *row_to_string(int action) { return dbs_name_of(row_names, action, ""); }

static const char *const tbl_names[] = {"", "T_CRIDX", "T_DRIDX", "T_CHORD", "T_CRTBL",
                                        "T_CLTBL", "T_DRTBL", "T_LOCK", "T_NRROWS", "T_CLREF",
                                        "T_ALTER", "T_LD_START", "T_LD_END", "T_STATS"};
const char *tbl_to_string(int action) { return dbs_name_of(tbl_names, action, ""); }

static const char *const db_names[] = {"", "D_COMMIT", "D_READONLY", "D_ABORT", "D_PREPARE",
                                       "D_NOTACTIVE", "D_START_TRANS", "D_AUDIT_COMMIT_TABLE_ACTION",
                                       "D_AUDIT_ABORT_TABLE_ACTION"};
const char *db_to_string(int action) { return dbs_name_of(db_names, action, ""); }

struct DbsErrorName {
    int number;
    const char *name;
};
// The numbers are sparse, so this table is searched by value instead of being indexed.
static constexpr DbsErrorName error_names[] = {
    {100, "DUPL"},        {103, "BADKEY"},      {106, "NOTEXCL"},           {107, "LOCKED"},
    {108, "KEXISTS"},     {110, "ENDFILE"},     {111, "NOREC"},             {112, "NOCURR"},
    {113, "FLOCKED"},     {201, "ROW_CHANGED"}, {203, "TRANSACTION_IS_ON"}, {204, "READ_ONLY"},
    {206, "NOT_LOCKED"},  {506, "NO_TABLE"},    {507, "TABLE_EXIST"},       {509, "BAD_CURSOR"},
    {510, "DB_NOT_ON"},
};

// Gives "107 LOCKED" for 107; an unknown number keeps an empty name, so 999 gives "999 " with the
// trailing space. The result lives in one static buffer and is valid only until the next call.
const char *errno_to_string(int number)
{
    static char errstr[64];
    const char *name = "";
    for (const DbsErrorName &e : error_names)
        if (e.number == number)
            name = e.name;
    std::snprintf(errstr, sizeof errstr, "%d %s", number, name);
    return errstr;
}

// ---------------------------------------------------------------- action printers

void log_dbs_action(const char *(*name)(int), int32_t id, const char *table_key, int32_t action)
{
    // The class is derived from which name function was passed: row_to_string selects ROW,
    // tbl_to_string selects TABLE, and any other function counts as DB.
    int32_t mask = name == row_to_string ? DBSLOG_ROW : name == tbl_to_string ? DBSLOG_TABLE : DBSLOG_DB;
    if (!(log_level & mask))
        return;
    dbs_lock_log(1);
    // Only the low eight bits of the action select the name. An action of 0x10D is looked up as 13
    // and prints R_EQUAL.
    dbs_printf("\n\n<%d> %s [%d]--------- %s on %s ------------\n", static_cast<int>(getpid()), user_name(), id,
               name(action & 0xff), table_key ? table_key : "DATABASE");
    dbs_lock_log(2);
}

void dbs_log_row_action(int32_t id, const char *table_key, int32_t action)
{
    if (!(log_level & DBSLOG_ROW))
        return;
    dbs_lock_log(1);
    dbs_printf("\n\n<%d> %s [%d]--------- %s on %s ------------\n", static_cast<int>(getpid()), user_name(), id,
               row_to_string(action & 0xff), table_key ? table_key : "");
    dbs_lock_log(2);
}

void dbs_log_db_action(int32_t id, int32_t action)
{
    if (!(log_level & DBSLOG_DB))
        return;
    dbs_lock_log(1);
    dbs_printf("\n\n<%d> %s [%d]--------- %s on session ------------\n", static_cast<int>(getpid()),
               user_name(), id, db_to_string(action & 0xff));
    dbs_lock_log(2);
}

// The argument is printed as a plain number after the action name. table_key must not be null, as
// no substitute is supplied here.
void dbs_log_table_action(int32_t id, const char *table_key, int32_t action, int32_t argument)
{
    if (!(log_level & DBSLOG_TABLE))
        return;
    dbs_lock_log(1);
    dbs_printf("\n\n<%d> %s [%d]--------- %s %d on %s ------------\n", static_cast<int>(getpid()), user_name(),
               id, tbl_to_string(action & 0xff), argument, table_key);
    dbs_lock_log(2);
}

void dbs_log_alter_table(int32_t id, const char *table, int company, int mode)
{
    if (!(log_level & DBSLOG_TABLE))
        return;
    static const char *const modes[] = {"???", "DBSAlterTableModeCheck", "DBSAlterTableModeAtomic",
                                        "DBSAlterTableModeNotAtomic"};
    const char *m = mode >= 1 && mode <= 3 ? modes[mode] : modes[0];
    dbs_lock_log(1);
    dbs_printf("\n\n<%d> %s [%d]--------- %s %s on %s%03d ------------\n", static_cast<int>(getpid()),
               user_name(), id, "ALTER TABLE", m, table, company);
    dbs_lock_log(2);
}

// An error of 0 means success and prints nothing, so callers can pass their result on
// unconditionally.
static void dbs_print_error_line(int32_t mask, int error)
{
    if (!error || !(log_level & mask))
        return;
    dbs_lock_log(1);
    dbs_printf("\nError %s.", errno_to_string(error));
    dbs_lock_log(2);
    if (logfp)
        fflush(logfp);
}
void dbs_print_vdb_table(int error) { dbs_print_error_line(DBSLOG_TABLE, error); }
void dbs_print_vdb_db(int error) { dbs_print_error_line(DBSLOG_DB, error); }

// ---------------------------------------------------------------- values

// A bounded appender: never writes past its buffer, always terminated.
struct DbsOut {
    // The buffer belongs to the caller and must hold at least one byte. Callers write the first
    // terminator themselves, because add and put may never run.
    char *p;
    int size;
    int len = 0;
    void add(const char *format, ...) __attribute__((format(printf, 2, 3)))
    {
        if (len >= size - 1)
            return;
        va_list ap;
        va_start(ap, format);
        int n = std::vsnprintf(p + len, static_cast<size_t>(size - len), format, ap);
        va_end(ap);
        // vsnprintf returns the length the text would have had, not what fitted, so the sum is
        // clamped. With size 10 and len 7, a five-character text stores two characters and a
        // terminator, and len becomes 9, after which further calls do nothing.
        if (n > 0)
            len = len + n < size - 1 ? len + n : size - 1;
    }
    void put(char c)
    {
        if (len < size - 1) {
            p[len++] = c;
            p[len] = 0;
        }
    }
};

static constexpr int DBS_VALUE_LIMIT = 1024;

// Makes a byte string printable and returns its length. The limit is tested before each step, and
// the longest step adds 12 characters, so out needs room for limit + 13 bytes. With the 1023
// passed by dbs_quoted that is 1036, within its buffer of 1056.
int dbs_printf_zss_string(const unsigned char *source, char *out, int n, int limit)
{
    int len = 0;
    for (int i = 0; i < n && len <= limit; ++i) {
        unsigned char c = source[i];
        if (c == 0) {
            out[len++] = '\\';
            out[len++] = '0';
        } else if (c == 0x9B) {
            // 0x9B opens a group of four bytes. It is copied unchanged only if the three following
            // bytes exist and are not zero; otherwise it is shown in hexadecimal with missing
            // bytes as 00. A source ending in 9B 41 gives [0x9b410000].
            if (i + 3 < n && source[i + 1] && source[i + 2] && source[i + 3]) {
                std::memcpy(out + len, source + i, 4);
                len += 4;
            } else {
                unsigned b1 = i + 1 < n ? source[i + 1] : 0, b2 = i + 2 < n ? source[i + 2] : 0,
                         b3 = i + 3 < n ? source[i + 3] : 0;
                len += std::snprintf(out + len, 16, "[0x%.2x%.2x%.2x%.2x]", c, b1, b2, b3);
            }
            // Together with the loop's own increment this steps over the whole group, also when it
            // was incomplete.
            i += 3;
        } else {
            out[len++] = static_cast<char>(c);
        }
    }
    out[len] = 0;
    return len;
}

// A quoted string value, zero bytes shown as "\0", cut at 1024 output
// characters with " > 1024".
static void dbs_quoted(DbsOut &o, const unsigned char *s, int size, bool zss)
{
    // The extra 32 bytes take up the overshoot of dbs_printf_zss_string and the terminator.
    char text[DBS_VALUE_LIMIT + 32];
    int len = 0;
    bool cut = false;
    if (zss) {
        len = dbs_printf_zss_string(s, text, size, DBS_VALUE_LIMIT - 1);
        if (len > DBS_VALUE_LIMIT) {
            len = DBS_VALUE_LIMIT;
            cut = true;
        }
    } else {
        for (int i = 0; i < size; ++i) {
            int need = s[i] == 0 ? 2 : 1;
            // The room is checked for the whole replacement, so a "\0" is never cut in half at the
            // limit.
            if (len + need > DBS_VALUE_LIMIT) {
                cut = true;
                break;
            }
            if (s[i] == 0) {
                text[len++] = '\\';
                text[len++] = '0';
            } else {
                text[len++] = static_cast<char>(s[i]);
            }
        }
    }
    text[len] = 0;
    // Zero bytes have been replaced by now, so %s prints the text to its full length, and a
    // percent sign in the data is not taken for a format.
    o.add("\"%s\"", text);
    if (cut)
        o.add(" > %d", DBS_VALUE_LIMIT);
}

// With key encoding 2 the bytes are copied as characters after "0x", at most 1023 of them.
// Otherwise each byte takes four characters, so 7 and 255 give "007 255 ". That loop stops once
// 1025 characters are reached, which is after 257 bytes and 1028 characters.
int dbs_print_raw_data(const unsigned char *bytes, int n, char *out, int out_size)
{
    DbsOut o{out, out_size};
    out[0] = 0;
    if (dbs_server && dbs_server->properties.key_encoding == 2) {
        o.add("0x");
        for (int i = 0; i < n && i < 1023; ++i)
            o.put(static_cast<char>(bytes[i]));
    } else {
        for (int i = 0; i < n && o.len < 1025; ++i)
            o.add("%03d ", bytes[i]);
    }
    return o.len;
}

// Reads a big-endian number from any address without needing alignment. The shifts are done
// unsigned so that a set top bit is well defined; FF FF FF FE gives -2.
static int32_t dbs_be32(const unsigned char *p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                                static_cast<uint32_t>(p[2]) << 8 | p[3]);
}

// Formats a value in row layout: short, long, date and time are big-endian, while float and double
// are copied in the machine's own order. Returns the text length; a value shorter than its type
// needs, or a type without a case such as 10 or 11, leaves out empty and returns 0. out_size must
// be at least 1.
int dbs_format_vdb_data(char *out, int out_size, const void *address, int type, int size)
{
    DbsOut o{out, out_size};
    out[0] = 0;
    const auto *p = static_cast<const unsigned char *>(address);
    // A number is read only when the value holds all of its bytes.
    static constexpr int widths[13] = {0, 1, 2, 4, 4, 8, 0, 4, 0, 0, 0, 0, 4};
    if (type >= 0 && type < 13 && size < widths[type])
        return 0;
    switch (type) {
    case 1: o.add("<%d>", p[0]); break;
    case 2: o.add("<%d>", static_cast<int16_t>(p[0] << 8 | p[1])); break;
    case 3: o.add("<%d>", dbs_be32(p)); break;
    case 4: { float f; std::memcpy(&f, p, sizeof f); o.add("<%8.6f>", static_cast<double>(f)); break; }
    case 5: { double d; std::memcpy(&d, p, sizeof d); o.add("<%17.8f>", d); break; }
    case 6: dbs_quoted(o, p, size, false); break;
    case 9: dbs_quoted(o, p, size, true); break;
    case 7: {
        int32_t n = dbs_be32(p);
        o.add("<%ld> : ", static_cast<long>(n));
        int y, m, d;
        // Both ends are tested first, so num_to_date only sees day numbers from 1 to 3652059. A
        // valid date prints as day/month/year.
        if (n > 3652059)
            o.add("> MAX_DATE (%d)", 3652059);
        else if (n <= 0)
            o.add("< MIN_DATE (%d)", 1);
        else if (num_to_date(n, &y, &m, &d) == 0)
            o.add("%d/%d/%d", d, m, y);
        else
            o.add("Conversion Error");
        break;
    }
    case 8: {
        // Large enough for both forms of dbs_print_raw_data, whose longest text is 1028
        // characters.
        char raw[2200];
        dbs_print_raw_data(p, size, raw, sizeof raw);
        o.add("%s", raw);
        break;
    }
    case 12: {
        int32_t t = dbs_be32(p);
        o.add("<%d> : ", t);
        int y, mo, d, h, mi, s;
        if (t < 0)
            o.add("< MIN_TIME (%d)", 0);
        else if (al_unpack_utc(t, &y, &mo, &d, &h, &mi, &s) == 0)
            o.add("[%.2d:%.2d:%.2d %d/%d/%d]", h, mi, s, d, mo, y);
        else
            o.add("UTC conversion Error");
        break;
    }
    default: break;
    }
    return o.len;
}

// out must have 1100 bytes, as the size is fixed here and not passed. The longest result is 1033
// characters: 1024 of text, two quotes and " > 1024". Types other than 6 and 9 give an empty
// string.
int dbs_print_string_data(const void *value, int type, int size, char *out)
{
    DbsOut o{out, 1100};
    out[0] = 0;
    if (type == 6 || type == 9)
        dbs_quoted(o, static_cast<const unsigned char *>(value), size, type == 9);
    return o.len;
}

// Counterpart of dbs_format_vdb_data for values in program memory instead of row layout. Types 1
// to 3 are all read as a 32-bit integer and types 4 and 5 both as a double, in the machine's byte
// order, so a char needs four bytes here and a float eight. Passing a row value to this function
// would show wrong numbers.
int dbs_format_qps_data(char *out, int out_size, const void *address, int type, int size)
{
    DbsOut o{out, out_size};
    out[0] = 0;
    const auto *p = static_cast<const unsigned char *>(address);
    static constexpr int widths[13] = {0, 4, 4, 4, 8, 8, 0, 4, 0, 0, 0, 0, 4};
    if (type >= 0 && type < 13 && size < widths[type])
        return 0;
    switch (type) {
    case 1:
    case 2:
    case 3: { int32_t v; std::memcpy(&v, p, sizeof v); o.add("<%d>", v); break; }
    case 4: { double d; std::memcpy(&d, p, sizeof d); o.add("<%8.6f>", d); break; }
    case 5: { double d; std::memcpy(&d, p, sizeof d); o.add("<%17.8f>", d); break; }
    // The string ends at its first zero byte or at size, whichever comes first. A size of 0 lets
    // the scan run up to 1024 bytes, so such a string must be terminated or have that many
    // readable bytes.
    case 6: dbs_quoted(o, p, static_cast<int>(strnlen(reinterpret_cast<const char *>(p), static_cast<size_t>(size > 0 ? size : DBS_VALUE_LIMIT))), false); break;
    case 9: dbs_quoted(o, p, size, true); break;
    case 7: {
        int32_t n;
        std::memcpy(&n, p, sizeof n);
        o.add("<%ld> : ", static_cast<long>(n));
        int y, m, d;
        if (n > 3652059)
            o.add("> MAX_DATE (%d)", 3652059);
        else if (n <= 0)
            o.add("< MIN_DATE (%d)", 1);
        else if (num_to_date(n, &y, &m, &d) == 0)
            o.add("'%d/%d/%d'", d, m, y);
        else
            o.add("Conversion Error");
        break;
    }
    case 8: {
        char raw[2200];
        dbs_print_raw_data(p, size, raw, sizeof raw);
        o.add("%s", raw);
        break;
    }
    case 12: {
        int32_t t;
        std::memcpy(&t, p, sizeof t);
        o.add("<%d> : ", t);
        int y, mo, d, h, mi, s;
        if (t < 0)
            o.add("< MIN_TIME (%d)", 0);
        else if (al_unpack_utc(t, &y, &mo, &d, &h, &mi, &s) == 0)
            o.add("[%.2d:%.2d:%.2d %d/%d/%d]", h, mi, s, d, mo, y);
        else
            o.add("UTC conversion Error");
        break;
    }
    default: break;
    }
    return o.len;
}

// Makes no level test of its own. The text is formatted before the lock is taken, which keeps
// other processes waiting only for the write itself.
void dbs_log_qps_data(const void *address, int type, int size)
{
    if (!logfp)
        return;
    char text[2300];
    dbs_format_qps_data(text, sizeof text, address, type, size);
    dbs_lock_log(1);
    fputs(text, logfp);
    dbs_lock_log(2);
}

void dbs_log_vdb_data(const void *address, int type, int size)
{
    if (!logfp)
        return;
    char text[2300];
    dbs_format_vdb_data(text, sizeof text, address, type, size);
    dbs_lock_log(1);
    fputs(text, logfp);
    dbs_lock_log(2);
}

// ---------------------------------------------------------------- rows and keys

void dbs_print_vdb_col(const DbsColumn *c, const unsigned char *row)
{
    if (!(log_level & DBSLOG_ROW) || !logfp || !c || !row)
        return;
    const unsigned char *v = row + c->offset;
    // Such a column is printed as raw bytes below, without applying its type or element type.
    bool non_base_split = (c->flags & DBS_C_SPLIT) && !(c->flags & DBS_C_BASE);
    dbs_lock_log(1);
    dbs_printf("\nCol  %-10s : %-7s : ", c->dbms_name ? c->dbms_name : c->name, str_type(c->type));
    if (c->flags & DBS_C_COMPRESSED) {
        // An element size of 0 or less counts as 1, which avoids a division by zero and keeps the
        // loop advancing.
        int element = c->element > 0 ? c->element : 1;
        // A split column derives the count from its own bytes: size 40 with elements of 4 gives
        // 10. Otherwise the count is the array depth, and the loop bound stops a depth of 12 at
        // the same 10 elements if only 40 bytes are there.
        int count = (c->flags & DBS_C_SPLIT) ? c->size / element : c->depth;
        dbs_printf("compressed array column [no %d type %s size %d]:", count, str_type(c->element_type), c->element);
        if (non_base_split) {
            dbs_printf("(Split: non-base) ");
            dbs_log_vdb_data(v, DBS_T_RAW, c->size);
        } else {
            // Only the elements that lie inside the column's bytes.
            for (int e = 0; e < count && (e + 1) * element <= c->size; ++e) {
                dbs_printf("\n   [%d] : ", e);
                dbs_log_vdb_data(v + e * element, c->element_type, element);
            }
        }
    } else if (non_base_split) {
        dbs_printf("(Split: non-base) ");
        dbs_log_vdb_data(v, DBS_T_RAW, c->size);
    } else {
        dbs_log_vdb_data(v, c->type, c->size);
    }
    dbs_lock_log(2);
}

// A column is printed only when its bytes lie inside the cursor's row.
static const DbsTableDD *dbs_cursor_dd(const DbsCursor *cursor)
{
    // Null when the cursor, its row, its table or the dictionary is missing; the callers then
    // print their caption without columns.
    return cursor && cursor->row && cursor->table ? cursor->table->dictionary : nullptr;
}
static bool dbs_col_in_row(const DbsTableDD *dd, const DbsColumn *c)
{
    // A column may end exactly at the row's end: offset 96 with size 4 fits a row length of 100.
    return c && c->offset + c->size <= dd->row_length;
}

// With an error only the error line is printed and the cursor is not looked at. Otherwise the
// caption is followed by the real columns, leaving out hash and pseudo columns.
void dbs_print_vdb_row(const DbsCursor *cursor, const char *caption, int error)
{
    if (!(log_level & DBSLOG_ROW) || !logfp)
        return;
    dbs_lock_log(1);
    if (error) {
        dbs_printf("\nError %s.", errno_to_string(error));
    } else {
        dbs_printf("\n%s", caption ? caption : "");
        if (const DbsTableDD *dd = dbs_cursor_dd(cursor))
            for (int i = 0; i < dd->real_count && i < dd->column_count; ++i) {
                const DbsColumn *c = &dd->columns[i];
                if (!(c->flags & (DBS_C_HASH | DBS_C_HASH2 | DBS_C_PSEUDO)) && dbs_col_in_row(dd, c))
                    dbs_print_vdb_col(c, cursor->row);
            }
    }
    dbs_lock_log(2);
}

// Prints the current values of the index's columns in key order, taken from the cursor's row and
// not from the stored key. The options are shown in octal.
void dbs_print_vdb_key(const DbsCursor *cursor)
{
    if (!(log_level & DBSLOG_ROW) || !logfp || !cursor || !cursor->index)
        return;
    const DbsIndex *x = cursor->index;
    const DbsTableDD *dd = dbs_cursor_dd(cursor);
    dbs_lock_log(1);
    dbs_printf("\nKey values index %d, idxopt %o:", x->number, x->options);
    for (int k = 0; dd && x->parts && k < x->part_count; ++k)
        if (dbs_col_in_row(dd, x->parts[k]))
            dbs_print_vdb_col(x->parts[k], cursor->row);
    dbs_lock_log(2);
}

// Appends one statement to log.sql in the current directory, independent of log_level and of the
// driver log's lock. The file is opened and closed on each call, and if it cannot be opened the
// statement is dropped silently.
void log_dbsquery(const char *text)
{
    FILE *f = dbs_open_private("log.sql");
    if (!f)
        return;
    std::fprintf(f, "SQL> %s\n", text);
    fclose(f);
}
