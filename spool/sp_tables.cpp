// The queue tables as the daemon binds them: each table's cursor works on
// a record in the dictionary's row layout, whose columns the daemon finds
// by name when it opens the table; every row operation goes through
// pd_rowop, and the job and printer row helpers re-read a row with a lock
// before it is changed.
//
// Invariant: a table's record is allocated once at open with the
// dictionary's internal row length, so the cursor's pointer to it stays
// valid until the table is closed.
#include "spool/sp_spoold.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "lib/al_1/log.h"
#include "lib/al_1/user.h"
#include "lib/dbc/dbc.h"
#include "lib/dbc/dbc_client.h"
#include "lib/dbc/dbc_cursor.h"
#include "lib/mb/zss_convert.h"

// Moves queue rows between the database and memory as raw byte images whose fields are reached
// through rq, pr and ld. open_tables has to run first: it opens the three cursors and then fills
// those column maps; until then each column counts as absent, so reads give empty or 0 and writes
// do nothing. The job and printer helpers copy the caller's image into the table's single record,
// run one pd_rowop on it and, after a locking read, copy the fresh row back. That record is
// shared, so its content holds only until the next operation on the same table. Committing is left
// to the caller, through sp_commit.
PrintRequestColumns rq;
PrinterRecordColumns pr;
LogicalDeviceRecordColumns ld;

std::string sp_get_str(const SpRow &row, const SpColumn &c)
{
    // A column that is absent, or that would end past the row, reads as empty: offset 10 with
    // width 4 needs a row of at least 14 bytes.
    if (!c.present || size_t(c.offset) + c.width > row.size()) return {};
    const char *p = reinterpret_cast<const char *>(row.data()) + c.offset;
    // The first NUL ends the text before blanks are trimmed, so the six bytes "AB", two blanks,
    // NUL, "x" give "AB".
    size_t n = 0;
    while (n < c.width && p[n] != '\0') ++n;
    while (n > 0 && p[n - 1] == ' ') --n;
    return std::string(p, n);
}

void sp_set_str(SpRow &row, const SpColumn &c, std::string_view text)
{
    if (!c.present || size_t(c.offset) + c.width > row.size()) return;
    unsigned char *p = row.data() + c.offset;
    size_t n = std::min<size_t>(text.size(), c.width);
    // A four-byte character is never cut in half at the column's end.
    for (size_t i = 0; i < n;) {
        // 0x9B leads a four-byte character. With width 6 and four letters followed by such a
        // character, n starts at 6, the character would need 8, so n drops to 4 and two blanks
        // fill the rest.
        if ((unsigned char)text[i] == 0x9B) {
            if (i + 4 > n) { n = i; break; }
            i += 4;
        } else {
            ++i;
        }
    }
    std::memcpy(p, text.data(), n);
    // The padding also wipes the tail of a longer earlier value.
    std::memset(p + n, ' ', c.width - n);
}

long sp_get_num(const SpRow &row, const SpColumn &c)
{
    if (!c.present || size_t(c.offset) + c.width > row.size()) return 0;
    const unsigned char *p = row.data() + c.offset;
    switch (c.width) {
    case 1: return p[0];
    // Two- and four-byte numbers are signed, so FF FE reads as -2; a one-byte column is unsigned,
    // 0 to 255.
    case 2: return int16_t(uint16_t(p[0] << 8 | p[1]));
    case 4: return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
    default: return 0;
    }
}

void sp_set_num(SpRow &row, const SpColumn &c, long value)
{
    if (!c.present || size_t(c.offset) + c.width > row.size()) return;
    unsigned char *p = row.data() + c.offset;
    // Values too large for the column lose their high bytes without notice: 300 in a one-byte
    // column is stored as 44.
    uint32_t v = uint32_t(value);
    switch (c.width) {
    case 1: p[0] = uint8_t(v); break;
    case 2: p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); break;
    case 4: p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v); break;
    default: break;
    }
}

// Unlike sp_get_str, this strips NULs only at the end; one inside the text stays.
std::string sp_cut(std::string_view text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
    return std::string(text);
}

// ---------------------------------------------------------------- multibyte columns

std::string sp_to_external(std::string_view zss)
{
    std::string in(zss);
    // Room for four output bytes per input byte plus 8: 3 bytes in, 20 out.
    std::vector<char> out(in.size() * 4 + 8);
    int n = ZSSzssmbs2extmbs_n(out.data(), in.c_str(), int(out.size()));
    if (n < 0) return in;   // no text system set up: the bytes as they are
    return std::string(out.data());
}

std::string sp_to_zss(std::string_view external)
{
    std::string in(external);
    std::vector<char> out(in.size() * 4 + 8);
    int n = ZSSextmbs_n2zssmbs_n(out.data(), in.data(), int(in.size()), int(out.size()), 0);
    if (n < 0) return in;
    return std::string(out.data());
}

// ---------------------------------------------------------------- opening

static SpColumn sp_column(const DdTable *t, const char *name)
{
    SpColumn c;
    const DdColumn *col = ddcolumn_by_ddtable(t, name);
    // A column missing from the dictionary is no error: present stays false and the accessors skip
    // it, which lets one column map serve both printer layouts.
    if (!col) return c;
    c.offset = col->offset;
    c.width = col->length;
    c.type = col->type;
    c.present = true;
    return c;
}

static void sp_resolve_columns(void)
{
    const DdTable *t = sp.requests.dd;
    rq = PrintRequestColumns{
        .ccby = sp_column(t, "ccby"), .ccdt = sp_column(t, "ccdt"), .cctm = sp_column(t, "cctm"),
        .cdev = sp_column(t, "cdev"), .date = sp_column(t, "date"), .errm = sp_column(t, "errm"),
        .font = sp_column(t, "font"), .fpag = sp_column(t, "fpag"), .igpe = sp_column(t, "igpe"),
        .lmar = sp_column(t, "lmar"), .loca = sp_column(t, "loca"), .lpid = sp_column(t, "lpid"),
        .ncop = sp_column(t, "ncop"), .pgln = sp_column(t, "pgln"), .seqn = sp_column(t, "seqn"),
        .stat = sp_column(t, "stat"), .sttm = sp_column(t, "sttm"), .time = sp_column(t, "time"),
        .tmpf = sp_column(t, "tmpf"), .tpag = sp_column(t, "tpag"), .tpap = sp_column(t, "tpap"),
        .user = sp_column(t, "user"), .uusr = sp_column(t, "uusr"),
    };
    t = sp.printers.dd;
    pr = PrinterRecordColumns{
        .devc = sp_column(t, "devc"), .devd = sp_column(t, "devd"), .devt = sp_column(t, "devt"),
        .frfd = sp_column(t, "frfd"), .lmar = sp_column(t, "lmar"), .loca = sp_column(t, "loca"),
        .lpid = sp_column(t, "lpid"), .pcmd = sp_column(t, "pcmd"), .pcom = sp_column(t, "pcom"),
        .stat = sp_column(t, "stat"), .tpap = sp_column(t, "tpap"),
    };
    t = sp.devices.dd;
    ld = LogicalDeviceRecordColumns{.lplg = sp_column(t, "lplg"), .lpph = sp_column(t, "lpph")};
}

// Opens one table with its record; 0, or vdb_errno.
static int sp_open_one(SpTable &table, const char *name)
{
    table.name = name;
    DdTable *t = ddtable(name);
    // The fallback must be non-zero, because 0 would tell open_tables that the table is open.
    if (!t) return vdb_errno ? vdb_errno : 506;
    table.dd = t;
    table.row.assign(t->int_len, 0);
    if (t->default_row) std::memcpy(table.row.data(), t->default_row, t->int_len);
    int company = sp.company >= 0 ? sp.company : user_info.compnr;
    if (vdb_open_record(&table.cursor, name, company, table.row.data(), sp.session) < 0) {
        table.cursor = nullptr;
        return vdb_errno ? vdb_errno : 506;
    }
    // A cursor that opens is not yet a table that exists: the first read
    // tells (the client opens cursors lazily at its drivers).
    if (vdb_exec_row(table.cursor, 1, DBC_OK_NOT_FOUND, -1) < 0 && vdb_errno != 110 && vdb_errno != 111) {
        // Saved first, since closing the cursor may itself change vdb_errno.
        int e = vdb_errno;
        vdb_close(table.cursor);
        table.cursor = nullptr;
        return e;
    }
    return 0;
}

int open_tables(void)
{
    static const struct { SpTable SpState::*table; const char *name; const char *format; } order[] = {
        {&SpState::devices, "xqaad301", "Printer daemon vdb_open failed xqaad301. vdb_errno: %d\n"},
        {&SpState::printers, "xqaad300", "Printer daemon vdb_open failed xqaad300. vdb_errno: %d\n"},
        {&SpState::requests, "xqaad320", "Printer daemon vdb_open failed xqaad320. vdb_errno: %d\n"},
    };
    // One allowance for all three tables together: with maxtries 30, a first table that uses 20
    // waits leaves 10 for the others. With 0, the first failure is final.
    int minutes = sp.maxtries;
    for (const auto &o : order) {
        for (;;) {
            int e = sp_open_one(sp.*(o.table), o.name);
            if (e == 0) break;
            log_mesg(__FILE__, __LINE__, "vdb_open", 0, o.format, e);
            if (minutes <= 0) {
                if (sp.lock_created) remove_lockfile();
                if (sp.in_tests) return -1;
                exit(1);
            }
            log_mesg(__FILE__, __LINE__, "vdb_open", 0, "Retrying for %d minutes", minutes);
            sp_sleep(60);
            --minutes;
            if (sp_check_signal()) return -1;
        }
    }
    int index = 2;
    if (vdb_exec_table(sp.requests.cursor, 3, &index, -1) < 0) {
        log_mesg(__FILE__, __LINE__, "vdb_open", 0, "Printer daemon change index failed. vdb_errno: %d\n",
                 vdb_errno);
        if (sp.lock_created) remove_lockfile();
        if (sp.in_tests) return -1;
        exit(1);
    }
    sp.vantaro = ddcolumn_by_ddtable(sp.printers.dd, "xmli") != nullptr;
    // Needs the dd pointers set by the opens above.
    sp_resolve_columns();
    return 0;
}

void close_tables(void)
{
    for (SpTable *t : {&sp.devices, &sp.printers, &sp.requests}) {
        if (t->cursor) vdb_close(t->cursor);
        // Clearing the pointer makes a second close do nothing and lets pd_rowop refuse the table.
        t->cursor = nullptr;
    }
}

int pd_rowop(SpTable &table, int action)
{
    errno = 0;
    // Cleared so that the caller finds only this operation's error in vdb_errno; without an open
    // cursor the result is -1 with vdb_errno still 0.
    vdb_errno = 0;
    if (!table.cursor) return -1;
    if (vdb_exec_row(table.cursor, action, 0, -1) == 0) return 0;
    // These two codes, which the first read at open also accepts, are returned as -1 but not
    // logged here.
    if (vdb_errno != 110 && vdb_errno != 111)
        log_mesg(__FILE__, __LINE__, "spoold", 0, "%s: exec_row '%s' op %d error, vdb_errno %d\n",
                 sp.progname.c_str(), table.name, action, vdb_errno);
    return -1;
}

// Without a session there is nothing to commit, and that counts as success.
int sp_commit(void) { return sp.session ? vdb_exec_db(1, sp.session) : 0; }

void sp_blank_request(SpRow &row)
{
    const DdTable *t = sp.requests.dd;
    row.assign(t->int_len, 0);
    for (int i = 0; i < t->column_count; ++i) {
        const DdColumn &c = t->columns[i];
        if (c.type == 6 || c.type == 14)
            if (size_t(c.offset) + c.length <= row.size()) std::memset(row.data() + c.offset, ' ', c.length);
    }
}

// ---------------------------------------------------------------- job and printer rows

int search_job_rec(PrintJob &job)
{
    // Copying between rows of equal length keeps the record's buffer, which the cursor points to;
    // a swap or move would leave it pointing elsewhere.
    sp.requests.row = job.request;
    if (pd_rowop(sp.requests, 14) != 0) {
        log_mesg(__FILE__, __LINE__, "spoold", 0, "%s: search or lock on txqaad320 failed\n", sp.progname.c_str());
        return -1;
    }
    // The database's row replaces the whole image, so change fields only after this call; earlier
    // unsaved changes are lost. On failure the job keeps its old image.
    job.request = sp.requests.row;
    return 0;
}

int update_job_rec(PrintJob &job)
{
    sp.requests.row = job.request;
    // Writes the full image, so a stale copy would overwrite other columns too; lock and re-read
    // with search_job_rec first.
    return pd_rowop(sp.requests, 23);
}

int set_spool_status(PrintJob &job, int status, bool search_first)
{
    // Pass search_first false only when the row is already locked and freshly read.
    if (search_first && search_job_rec(job) != 0) return -1;
    // Set in memory before the write, so the job shows the new status even if the update fails.
    sp_set_num(job.request, rq.stat, status);
    return update_job_rec(job);
}

int search_dev_rec(SpRow &image)
{
    std::string devc = sp_get_str(image, pr.devc);
    // Only devc goes into the record; the rest is left from the previous operation until the read
    // replaces it.
    sp_set_str(sp.printers.row, pr.devc, devc);
    if (pd_rowop(sp.printers, 14) != 0) {
        log_mesg(__FILE__, __LINE__, "spoold", 0, "%s: search on txqaad300 failed\n", sp.progname.c_str());
        return -1;
    }
    image = sp.printers.row;
    return 0;
}

int update_dev_rec(SpRow &image)
{
    sp.printers.row = image;
    return pd_rowop(sp.printers, 23);
}
