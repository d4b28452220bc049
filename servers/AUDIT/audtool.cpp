// audtool: dumps, checks and replays the audit trails of a table.
//
// The trail files are read through the packing layer only, and nothing is
// read outside a record: a length or a column index that runs past what
// the record or the sequence's column descriptions hold is reported and
// ends that listing. The tool takes no locks. The replay sorts its work file
// with the system's sort program, started with an argument vector.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "lib/al_1/base.h"
#include "lib/al_1/date.h"
#include "lib/al_1/env.h"
#include "lib/al_1/lfn.h"
#include "lib/al_1/log.h"
#include "servers/AUDIT/audit_both.h"

namespace {

// Destination of everything say prints. It starts as stderr, -o points it at an append file, and
// replay_mgmt swaps it for the report while that is written. Usage text and option errors bypass
// it and go to stderr directly.
FILE *out = stderr;
// The table that info_path builds paths for. It is process-wide state: -t and table_menu set it,
// and replay_mgmt replaces it for a single call while it resolves the path of another table.
std::string table_name = "aavdb999";

// The format attribute makes the compiler check the arguments against the format string at each
// call, as it does for printf.
void say(const char *format, ...) __attribute__((format(printf, 1, 2)));
void say(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::vfprintf(out, format, ap);
    va_end(ap);
}

// Returns the info file's path for table_name, or an empty string after a message, so callers test
// for empty and print nothing more. The path of sequence 0 is built as a trial: an info path from
// which no sequence path can be formed is refused here, before seq_path is used on it.
std::string info_path(int company)
{
    std::string p = audit_info_path(table_name.c_str(), company);
    if (p.empty()) {
        say("explode_aname failed Table '%s' Comp %03d errno %d\n", table_name.c_str(), company, errno);
        return "";
    }
    if (audit_seq_path(p, 0).empty()) {
        say("BAD path from explode_aname. Table '%s' Comp %03d\n", table_name.c_str(), company);
        return "";
    }
    return p;
}

std::string seq_path(const std::string &info, int seqnr) { return audit_seq_path(info, seqnr); }

// The company and sequence number serve the error message alone; the path decides what is opened.
// The caller owns the descriptor. O_CLOEXEC keeps it out of the sort and tput programs started
// later.
int open_audit_file(const std::string &path, int company, int seqnr)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        say("open_audit_file: open failed for %s Comp. %03d seq_no %03d errno %d\n", path.c_str(), company, seqnr,
            errno);
    return fd;
}

// ---------------------------------------------------------------- displays

void show_info_hdr(const AuditInfoFile &h)
{
    // The numbers printed here are the field numbers info_mgmt accepts for editing, so a field
    // added or moved here must move in that switch as well. The precision limits the text to the
    // field's width. The status is shown in octal because it is also entered in octal.
    say("1.  Version Info\t: %.*s\n", 4, h.version);
    say("2.  Table Name\t\t: %.*s\n", 8, h.table);
    say("3.  Status\t\t: %o\n", h.status);
    say("4.  Company Number\t: %03d\n", h.compnr);
    say("5.  From Sequence\t: %d\n", h.from_seq);
    say("6.  To Sequence\t\t: %d\n", h.to_seq);
    say("7.  End Sequence\t: %d\n", h.end_seq);
    say("8.  Security\t\t: %d\n", h.security);
    say("9.  Current Sequence\t: %d\n", h.curr_seq);
    say("10. Max. Seq. Size\t: %u\n", h.max_seq_size);
    say("11. Current Offset\t: %u\n", h.curr_offset);
    say("12. Reserved space\t: %.*s\n", 8, h.reserved);
}

std::string show_dt(const char *dt)
{
    // A field that is empty or holds fourteen blanks means that no time is set and gives an empty
    // text. Otherwise the fourteen characters are cut by position: "20240131235959" becomes
    // "2024/01/31 23:59:59".
    if (!dt[0] || std::strspn(dt, " ") >= 14) return "";
    char b[32];
    std::snprintf(b, sizeof b, "%.4s/%.2s/%.2s %.2s:%.2s:%.2s", dt, dt + 4, dt + 6, dt + 8, dt + 10, dt + 12);
    return b;
}

std::string status_names(int status)
{
    // The position in this array is the bit number, so the order must follow the status bits.
    // Status 5 has bits 0 and 2 set and gives "TERMINATE_SIZE + TERMINATE_USER". Bits above 6 are
    // not named, and a status without a named bit gives "NOT SET".
    static const char *const names[] = {"TERMINATE_SIZE",     "TERMINATE_DDCHANGE", "TERMINATE_USER",
                                        "TERMINATE_CORRUPT",  "SEQUENCE_REMOVED",   "TERMINATE_VERSION",
                                        "VERSION_INCLUDED"};
    std::string s;
    for (int i = 0; i < 7; ++i) {
        if (!(status & (1 << i))) continue;
        if (!s.empty()) s += " + ";
        s += names[i];
    }
    return s.empty() ? "NOT SET" : s;
}

int seq_version(const AuditSequenceFile &h)
{
    // The version text counts only when the status says that one is included; other sequences are
    // taken as version 3. The result goes to audit_type_name, which looks up a column type by code
    // and version.
    return (h.status & VERSION_INCLUDED) ? std::atoi(h.version) : 3;
}

void show_seq_hdr(const AuditSequenceFile &h)
{
    say("\n *** SEQUENCE HEADER  %03d ***\n\n", h.seqnr);
    say("1.  Length\t\t: %u\n", h.length);
    say("2.  Sequence No.\t: %03d\n", h.seqnr);
    say("3.  Start Date/Time\t: %s\n", show_dt(h.start_dt).c_str());
    say("4.  End Date/Time\t: %s\n", show_dt(h.end_dt).c_str());
    say("5.  Status\t\t: %s\n", status_names(h.status).c_str());
    if (h.status & VERSION_INCLUDED) say("6.  Version\t\t: %.*s\n", 4, h.version);
    say("7.  Transactions\t: %u\n", h.transactions);
    // The four counters take the field numbers 8 to 11. seq_mgmt maps a number back with f - 8, so
    // field 10 is appl[2]. The extra blank lines up the one-digit numbers 8 and 9.
    for (int i = 0; i < 4; ++i) say("%d. %sAppl%d\t\t: %u\n", 8 + i, i < 2 ? " " : "", i + 1, h.appl[i]);
    say("12. Columns\t\t: %u\n", h.columns);
    say("13. Primary Columns\t: %u\n", h.primary_columns);
    say("14. Reserved\t\t: %s\n", h.reserved);
    say("\n\tNAME\t\tTYPE\t\tDEPTH\tSIZE\n");
    // The test of columns_desc covers a header that has a column count but no descriptions loaded:
    // its columns are then left out of the listing.
    for (int c = 0; c < h.columns && h.columns_desc; ++c) {
        const AuditColumnDesc &d = h.columns_desc[c];
        const char *type = audit_type_name(d.type, seq_version(h));
        // Declared outside the if because type may point into it until the line is printed.
        char invalid[32];
        if (!type) {
            std::snprintf(invalid, sizeof invalid, "INVALID TYPE %d", d.type);
            type = invalid;
        }
        // The primary columns are the first primary_columns entries of the descriptions, so
        // comparing the index is enough to mark them with "**".
        say("%s\t%-8s\t%-12s\t%u\t%u\n", c < h.primary_columns ? "**" : "", d.name, type, d.depth, d.size);
    }
}

void show_tran_hdr(const AuditTransactionHeader &t)
{
    say("\n **** TRANSACTION HEADER ***\n\n");
    say("1.  Unix id\t\t: %u\n", t.unix_id);
    say("2.  User\t\t: %s\n", t.user);
    say("3.  Update time\t\t: %s\n", show_dt(t.datetime).c_str());
    say("4.  Commit time\t\t: %s\n", show_dt(t.commit_time).c_str());
    say("5.  Session\t\t: %s\n", t.session);
    std::string status = (t.status & AUDIT_PREPARE_DONE) ? "PREPARE DONE" : "";
    if (t.status & AUDIT_COMMIT_DONE) status += " + COMMIT DONE";
    if (t.status & AUDIT_ABORT_DONE) status += " + ABORT DONE";
    if (t.status & GATI_UTC_PRESENT) status += " + GATI_UTC_PRESENT";
    say("6.  Status\t\t: %s\n", status.c_str());
    say("7.  Rows\t\t: %d\n", t.rows);
    say("8.  Bytes\t\t: %u\n", t.bytes);
    if (t.status & GATI_UTC_PRESENT) say("9.  Transaction id\t: %u %u\n", t.gati[0], t.gati[1]);
    say("10. Reserved\t\t:");
    // Printing stops at the first zero byte or after eight. The cast to an unsigned byte matters:
    // a negative char would be widened with its sign, and 0xff would print as ffffffff instead of
    // ff.
    for (int i = 0; i < 8 && t.reserved[i]; ++i) say(" %02x", static_cast<uint8_t>(t.reserved[i]));
    say("\n");
}


// One value of a column; `p` holds the column's size bytes.
std::string value_text(const AuditColumnDesc &d, const uint8_t *p, int size)
{
    char b[512];
    // The type code alone selects how the bytes are read. The element's size is used for types 6
    // and 14, whose length varies from column to column; the numeric types read a fixed number of
    // bytes.
    switch (d.type) {
    case 1:
    case 11:
        std::snprintf(b, sizeof b, "%u", p[0]);
        return b;
    case 2:
        std::snprintf(b, sizeof b, "%d", static_cast<int16_t>(audit_get16(p)));
        return b;
    case 3:
    case 9:
    case 10:
    case 12:
        std::snprintf(b, sizeof b, "%d", static_cast<int32_t>(audit_get32(p)));
        return b;
    case 4: {
        // The four bytes are assembled as an integer first and then copied bit by bit into the
        // float. A pointer cast instead of memcpy would break the language's aliasing rules.
        uint32_t bits = audit_get32(p);
        float f;
        std::memcpy(&f, &bits, 4);
        std::snprintf(b, sizeof b, "%g", static_cast<double>(f));
        return b;
    }
    case 5: {
        // The high word comes first in the record. The words 0x3ff00000 and 0 make
        // 0x3ff0000000000000, which is the double 1.
        uint64_t bits = static_cast<uint64_t>(audit_get32(p)) << 32 | audit_get32(p + 4);
        double v;
        std::memcpy(&v, &bits, 8);
        std::snprintf(b, sizeof b, "%.15g", v);
        return b;
    }
    case 6:
        // The text may fill the whole element without a terminating zero, so strnlen bounds the
        // search to the element's size.
        return "\"" + std::string(reinterpret_cast<const char *>(p), strnlen(reinterpret_cast<const char *>(p), size)) +
               "\"";
    case 7: {
        int32_t n = static_cast<int32_t>(audit_get32(p));
        // Zero stands for a date that was not set and is tested before the conversion, so that it
        // is not reported as an invalid one.
        if (n == 0) return "Date Not Set";
        int y, m, dd;
        if (num_to_date(n, &y, &m, &dd) < 0) return "Invalid date";
        std::snprintf(b, sizeof b, "%02d/%02d/%04d", dd, m, y);
        return b;
    }
    case 8: {
        uint32_t t = audit_get32(p);
        if (t == 0) return "Time Not Set";
        // The value is counted in seconds and broken down with gmtime_r, so the listing shows UTC
        // whatever time zone the tool runs in. Zero was already taken as not set. tm counts months
        // from 0 and years from 1900, hence the two additions below.
        time_t tt = t;
        struct tm tm {};
        gmtime_r(&tt, &tm);
        std::snprintf(b, sizeof b, "%02d:%02d:%02d %02d/%02d/%04d", tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_mday,
                      tm.tm_mon + 1, tm.tm_year + 1900);
        return b;
    }
    case 14: {
        std::string s;
        for (int i = 0; i < size; ++i) {
            std::snprintf(b, sizeof b, "%02x", p[i]);
            s += b;
        }
        return s;
    }
    default:
        // An unknown type yields a text instead of an error. The column's size still comes from
        // its description, so the caller can step over it and go on with the next column.
        std::snprintf(b, sizeof b, "Bad AUDIT_type %d    ", d.type);
        return b;
    }
}

// The element size of a column (its size spread over its depth).
int element_size(const AuditColumnDesc &d) { return d.depth > 1 ? d.size / d.depth : d.size; }

void show_column(const AuditColumnDesc &d, const uint8_t *old_value, const uint8_t *new_value)
{
    // A depth of 0 or 1 is one plain value without an index in its name. With depth 3 and size 12
    // an element has 4 bytes: the elements lie at offsets 0, 4 and 8 and are named [1], [2] and
    // [3].
    int depth = d.depth > 1 ? d.depth : 1;
    int size = element_size(d);
    for (int e = 0; e < depth; ++e) {
        std::string name = d.name;
        if (depth > 1) name += "[" + std::to_string(e + 1) + "]";
        if (new_value || old_value) {
            std::string a = old_value ? value_text(d, old_value + e * size, size) : "--";
            if (new_value)
                say("\t%-12s\t%s\t%s\n", name.c_str(), a.c_str(), value_text(d, new_value + e * size, size).c_str());
            else
                say("\t%-12s\t%s\n", name.c_str(), a.c_str());
        }
    }
}

// Shows one row record (`p`, `length` bytes after the length field);
// false when the record is damaged or of an unknown kind.
bool show_row(const AuditSequenceFile &s, const uint8_t *p, int length, bool with_snat, int tran, int rec)
{
    say("\n *** ROW DATA <seq = %03d, tran_no = %d, rec_no = %d> ***", s.seqnr, tran, rec);
    // The fixed head of a row is 4 bytes of application information and 1 byte of action, 5 in
    // all; a SNAT in front adds 4 and makes it 9. The length is tested against this before a byte
    // of the record is looked at.
    int head = with_snat ? 9 : 5;
    if (length < head) {
        say("\n\tDamaged record: length %d\n", length);
        return false;
    }
    const uint8_t *q = p;
    if (with_snat) {
        say("\n\tSNAT : %u", audit_get32(q));
        q += 4;
    }
    say("\n\tAPPL INFO : %02x %02x %02x %02x\n", q[0], q[1], q[2], q[3]);
    char action = static_cast<char>(q[4]);
    const uint8_t *body = q + 5;
    // Counts the unread bytes behind the head. body and rest move together, and each value is
    // checked against rest before it is shown, which keeps the reading inside the record.
    int rest = length - head;
    switch (action) {
    case 'I': say("\tOPERATION TYPE : Insert Row\n"); break;
    case 'D': say("\tOPERATION TYPE : Delete Row\n"); break;
    case 'U': say("\tOPERATION TYPE : Update Row\n"); break;
    // Create, drop and clear concern the table as a whole: their records are complete after the
    // action byte, so no column values are looked for.
    case 'C': say("\tOPERATION TYPE : Create Table\n"); return true;
    case 'R': say("\tOPERATION TYPE : Drop Table\n"); return true;
    case 'L': say("\tOPERATION TYPE : Clear Table\n"); return true;
    default:
        say("\tBad operation type '%c'<%d> in transaction\n", action, static_cast<unsigned char>(action));
        return false;
    }
    // Inserts and deletes hold each column of the sequence once, in description order and at full
    // size, without an index or flag. The descriptions alone therefore tell where a value begins,
    // and they must be those of the same sequence.
    if (action != 'U') {
        say("\tNAME\t\tVALUE\n");
        for (int c = 0; c < s.columns; ++c) {
            const AuditColumnDesc &d = s.columns_desc[c];
            if (d.size > rest) {
                say("\tDamaged record: column %s runs past its end\n", d.name);
                return false;
            }
            show_column(d, body, nullptr);
            body += d.size;
            rest -= d.size;
        }
        return true;
    }
    say("\tNAME\t\tOLD VALUE\tNEW VALUE\n");
    // An update is a list of entries, each with a 2-byte column index, a 1-byte flag and the old
    // value, followed by the new value when the flag is 'Y'. Columns may be absent, so the index
    // and not the position identifies them.
    while (rest > 0) {
        if (rest < 3) {
            say("\tDamaged record: %d bytes left\n", rest);
            return false;
        }
        int index = static_cast<int>(audit_get16(body));
        char changed = static_cast<char>(body[2]);
        // The index comes from the file and is checked before it selects a description; the
        // largest one allowed is columns - 1.
        if (index >= s.columns) {
            say("\tDamaged record: column index %d of %d columns\n", index, s.columns);
            return false;
        }
        const AuditColumnDesc &d = s.columns_desc[index];
        // Size of the whole entry. For a 4-byte column it is 3 + 8 = 11 bytes when changed and 3 +
        // 4 = 7 when not, where the single value is shown without a new one beside it.
        int need = 3 + d.size * (changed == 'Y' ? 2 : 1);
        if (need > rest) {
            say("\tDamaged record: column %s runs past its end\n", d.name);
            return false;
        }
        if (changed == 'Y') show_column(d, body + 3, body + 3 + d.size);
        else show_column(d, body + 3, nullptr);
        body += need;
        rest -= need;
    }
    return true;
}

// One transaction of a sequence file: its header, where it lies and its
// row records.
struct Transaction {
    AuditTransactionHeader header{};
    off_t at = 0;              // the header's offset
    int header_size = 0;       // 78, or 48 without a transaction id
    off_t rows_at = 0;         // the first row record's offset
    std::vector<uint8_t> rows;
    // One status bit decides two things: whether the header carries a transaction id, which makes
    // it the longer kind, and whether each row begins with a SNAT. Readers of the rows must
    // therefore ask the header of their own transaction.
    bool with_snat() const { return header.status & GATI_UTC_PRESENT; }
};

// Reads the transaction whose header lies at `at`; false after the message
// when the header or its rows cannot be read whole.
bool read_transaction(int fd, off_t at, Transaction *t)
{
    struct stat st {};
    fstat(fd, &st);
    uint8_t hb[AUDIT_TRAN_HDR_SIZE];
    // The short header is read first, because its status byte at offset 41 tells whether the
    // longer form follows. Asking for the long form at once would fail for a short header whose
    // transaction ends close behind it at the end of the file.
    if (pread(fd, hb, AUDIT_TRAN_HDR_OLD_SIZE, at) != AUDIT_TRAN_HDR_OLD_SIZE ||
        ((hb[41] & GATI_UTC_PRESENT) &&
         pread(fd, hb + AUDIT_TRAN_HDR_OLD_SIZE, AUDIT_TRAN_HDR_SIZE - AUDIT_TRAN_HDR_OLD_SIZE,
               at + AUDIT_TRAN_HDR_OLD_SIZE) != AUDIT_TRAN_HDR_SIZE - AUDIT_TRAN_HDR_OLD_SIZE)) {
        // A read that comes back short sets no errno, so EIO stands in when there is none to
        // report.
        say("read failed for transaction header in read_next_tran, Error %d\n", errno ? errno : EIO);
        return false;
    }
    t->header = AuditTransactionHeader{};
    t->at = at;
    t->header_size = get_tran_hdr(hb, &t->header);
    t->rows_at = at + t->header_size;
    // The byte count is checked against the file's size before the buffer is sized by it. A
    // damaged count could otherwise ask for close to 4 GB.
    if (t->rows_at + static_cast<off_t>(t->header.bytes) > st.st_size) {
        say("READ FAIL read_next_row, Error %d\n", EIO);
        return false;
    }
    t->rows.resize(t->header.bytes);
    if (t->header.bytes && pread(fd, t->rows.data(), t->header.bytes, t->rows_at) != static_cast<ssize_t>(t->header.bytes)) {
        say("READ FAIL read_next_row, Error %d\n", errno);
        return false;
    }
    return true;
}

// The first transaction header of a sequence file.
off_t first_transaction(const AuditSequenceFile &s) { return AUDIT_SEQ_ID_SIZE + 2 + s.length; }

// Transaction `n` (from 1) of a sequence; false after the message.
bool find_transaction(int fd, const AuditSequenceFile &s, uint32_t n, Transaction *t)
{
    if (n < 1 || n > s.transactions) {
        say("This seq. has no more trans.\n");
        return false;
    }
    off_t at = first_transaction(s);
    // There is no index of transactions: where one begins is known only from the header and byte
    // count of the one before. Finding transaction 3 thus reads 1 and 2 with their rows, and
    // damage in an earlier one stops the search.
    for (uint32_t i = 1;; ++i) {
        if (!read_transaction(fd, at, t)) return false;
        if (i == n) return true;
        at = t->rows_at + t->header.bytes;
    }
}

// The row record at `*p` of a transaction: its length after the length
// field, or -1 (after the message) when it runs past the transaction;
// 0 at the end.
int row_at(const Transaction &t, size_t p)
{
    // Fewer than two bytes cannot hold a length field and count as the end. A stored length of
    // zero returns 0 too, so callers stop there as well and cannot loop on a record without
    // content.
    if (p + 2 > t.rows.size()) return 0;
    int length = static_cast<int>(audit_get16(&t.rows[p]));
    // With 20 bytes of rows and a record at 10, a length of 8 ends exactly at 20 and is accepted,
    // while 9 would reach 21 and gives -1.
    if (p + 2 + static_cast<size_t>(length) > t.rows.size()) {
        say("\n\tDamaged record: length %d past the transaction\n", length);
        return -1;
    }
    return length;
}

// Where the trail of a sequence ends: a transaction belongs to it only once
// the info header's current offset has moved behind it, which a commit
// ended by a crash never did. -1 for a sequence that is not the current
// one (all of it is the trail).
off_t trail_end(const AuditInfoFile &info, int seqnr)
{
    return seqnr == info.curr_seq ? static_cast<off_t>(info.curr_offset) : -1;
}

bool past_trail(const Transaction &t, off_t end)
{
    // A transaction that ends exactly at the current offset belongs to the trail. With rows at 600
    // and 100 bytes of them, an end of 700 keeps it and 699 puts it past the trail. A negative end
    // means that there is no limit.
    return end >= 0 && t.rows_at + static_cast<off_t>(t.header.bytes) > end;
}

// Names, by transaction id, the transactions of a sequence from `at` (the
// n-th on) that lie past the trail's end: written by a commit that did not
// end, they are no part of the table's history. Their count.
int name_past_trail(int fd, const AuditSequenceFile &s, off_t at, uint32_t n, off_t end)
{
    int named = 0;
    struct stat st {};
    fstat(fd, &st);
    // Both limits are needed: the header may count more transactions than were written, and the
    // file may hold bytes that are no counted transaction.
    for (; n <= s.transactions && at + AUDIT_TRAN_HDR_OLD_SIZE <= st.st_size; ++n) {
        uint8_t hb[AUDIT_TRAN_HDR_SIZE] = {};
        // Up to the long header's size is requested, but a short header near the end of the file
        // may return less. What was read is therefore compared with the short size first, and with
        // the real size once get_tran_hdr has told it.
        ssize_t got = pread(fd, hb, sizeof hb, at);
        if (got < AUDIT_TRAN_HDR_OLD_SIZE) break;
        AuditTransactionHeader h{};
        int size = get_tran_hdr(hb, &h);
        if (got < size) break;
        say("\n ***  TRANSACTION %u %u OF SEQ %03d AT OFFSET %ld IS PAST THE CURRENT OFFSET %ld: ITS COMMIT DID NOT "
            "END, IT IS NOT IN THE TRAIL ***\n",
            h.gati[0], h.gati[1], s.seqnr, static_cast<long>(at), static_cast<long>(end));
        ++named;
        at += size + static_cast<off_t>(h.bytes);
    }
    return named;
}

uint32_t trail_transactions(int fd, const AuditSequenceFile &s, off_t end, off_t *next)
{
    return audit_trail_transactions(fd, &s, end, next);
}

// Lists the transactions of an open sequence file with their rows, up to
// the trail's end.
void dump_transactions(int fd, const AuditSequenceFile &s, off_t end)
{
    off_t at = first_transaction(s);
    for (uint32_t n = 1; n <= s.transactions; ++n) {
        // Tested before anything is read, so a transaction that begins at or behind the end is not
        // opened for display. One that begins before the end but reaches past it is caught by
        // past_trail after its header has been read.
        if (end >= 0 && at >= end) {
            name_past_trail(fd, s, at, n, end);
            return;
        }
        Transaction t;
        if (!read_transaction(fd, at, &t)) return;
        if (past_trail(t, end)) {
            name_past_trail(fd, s, at, n, end);
            return;
        }
        show_tran_hdr(t.header);
        size_t p = 0;
        for (int r = 1;; ++r) {
            // A damaged row ends the list of this transaction's rows only. The next transaction is
            // found from the header's byte count, not from where the rows stopped, so the listing
            // continues there.
            int length = row_at(t, p);
            if (length <= 0) break;
            if (!show_row(s, &t.rows[p + 2], length, t.with_snat(), static_cast<int>(n), r)) break;
            p += 2 + static_cast<size_t>(length);
        }
        at = t.rows_at + t.header.bytes;
    }
}

// Loads the header from the sequence file itself. Callers release columns_desc with free after
// either result; resetting the structure first makes sure that they do not free an older pointer.
bool read_seq_from_file(int fd, AuditSequenceFile *s)
{
    *s = AuditSequenceFile{};
    if (read_seq_hdr(fd, 2, s) != 0) {
        say("read fail in reading_seqh, Error %d\n", errno);
        return false;
    }
    return true;
}

// A copy and its sequence file's header; for the current sequence (`end`
// not -1) they may count transactions past the trail that a commit ended
// by a crash left behind: the copies then agree on the trail, and those
// transactions are named.
void compare_copy(const AuditSequenceFile &info, const AuditSequenceFile &seq, int sfd, off_t end)
{
    if (end >= 0 && info.transactions != seq.transactions) {
        // Equalising the count lets chk_seq_hdr compare all the rest. The copy shares columns_desc
        // with seq and must not be freed. The difference is accepted only if one of the counts
        // equals the number of transactions in the trail: with 5 in the info file, 6 in the
        // sequence file and a trail of 5, the headers agree and transaction 6 is named.
        AuditSequenceFile same = seq;
        same.transactions = info.transactions;
        off_t next = 0;
        uint32_t trail = trail_transactions(sfd, seq, end, &next);
        if (chk_seq_hdr(&info, &same) == 0 && (info.transactions == trail || seq.transactions == trail)) {
            say("\n SEQUENCE NO. %03d O.K\n", info.seqnr);
            // name_past_trail stops at the header's transaction count, so it gets the header with
            // the higher one; the other would end the loop before the surplus transactions.
            AuditSequenceFile longer = info.transactions > seq.transactions ? info : seq;
            name_past_trail(sfd, longer, next, trail + 1, end);
            return;
        }
    }
    if (chk_seq_hdr(&info, &seq) == 0) {
        say("\n SEQUENCE NO. %03d O.K\n", info.seqnr);
        // Equal headers can still count transactions behind the current offset, when both were
        // written before the offset moved. The headers are then in order and the surplus is named.
        if (end >= 0) {
            off_t next = 0;
            uint32_t trail = trail_transactions(sfd, seq, end, &next);
            if (trail < seq.transactions) name_past_trail(sfd, seq, next, trail + 1, end);
        }
        return;
    }
    say("\t ***  SEQUENCE HEADER %d FOUND CHANGED ***\n\n", info.seqnr);
    say("\t\t\tSEQ HDR IN INFO FILE\tSEQ HDR IN SEQUENCE FILE\n");
    say("Length\t\t\t%u\t\t\t%u\n", info.length, seq.length);
    say("Number\t\t\t%d\t\t\t%d\n", info.seqnr, seq.seqnr);
    say("Start\t\t\t%s\t%s\n", show_dt(info.start_dt).c_str(), show_dt(seq.start_dt).c_str());
    say("End\t\t\t%s\t%s\n", show_dt(info.end_dt).c_str(), show_dt(seq.end_dt).c_str());
    say("Status\t\t\t%o\t\t\t%o\n", info.status, seq.status);
    if ((info.status | seq.status) & VERSION_INCLUDED) say("Version\t\t\t%s\t\t\t%s\n", info.version, seq.version);
    say("Transactions\t\t%u\t\t\t%u\n", info.transactions, seq.transactions);
    for (int i = 0; i < 4; ++i) say("Appl%d\t\t\t%u\t\t\t%u\n", i + 1, info.appl[i], seq.appl[i]);
    say("Columns\t\t\t%u\t\t\t%u\n", info.columns, seq.columns);
    // The table below walks both description lists with one index, which works only when they are
    // equally long.
    if (info.columns != seq.columns) return;
    for (int c = 0; c < info.columns; ++c) {
        const AuditColumnDesc &a = info.columns_desc[c], &b = seq.columns_desc[c];
        say("  %-8s %u %u %u\t\t%-8s %u %u %u\n", a.name, a.type, a.depth, a.size, b.name, b.type, b.depth, b.size);
    }
}

// -i (with -c: the copies checked against their sequence files).
void dump_info(int company, bool check)
{
    std::string path = info_path(company);
    if (path.empty()) return;
    int fd = open_audit_file(path, company, 0);
    if (fd < 0) return;
    AuditInfoFile info{};
    if (read_info_hdr(fd, &info) != 0) {
        say("Read fail in info file, read_info_file_ta, Error %d\n", errno);
        close(fd);
        return;
    }
    say("***  INFO HEADER ***\n");
    show_info_hdr(info);
    say("\n***  END OF INFO HEADER ***\n\n");
    struct stat st {};
    fstat(fd, &st);
    off_t at = AUDIT_INFO_HDR_SIZE;
    // The info file is its header followed by the copies of the sequence headers, one behind the
    // other. Each copy is a fixed part and its column descriptions, and its length leads to the
    // next.
    while (at + AUDIT_SEQ_HDR_FIXED <= st.st_size) {
        uint8_t fixed[AUDIT_SEQ_HDR_FIXED];
        if (pread(fd, fixed, sizeof fixed, at) != AUDIT_SEQ_HDR_FIXED) break;
        AuditSequenceFile copy{};
        get_seq_hdr(fixed, &copy);
        off_t end = at + 2 + copy.length;
        // The length field does not count its own two bytes, hence the - 2. It must match the
        // column count exactly and the copy must end inside the file. This also guarantees that
        // the next offset lies further on, so the loop ends, and it limits the buffers allocated
        // below.
        if (copy.length < AUDIT_SEQ_HDR_FIXED - 2 ||
            static_cast<size_t>(copy.length) != AUDIT_SEQ_HDR_FIXED - 2u + AUDIT_COLUMN_DESC_SIZE * copy.columns ||
            end > st.st_size) {
            say("read fail in reading_seqh, Error %d\n", EIO);
            break;
        }
        std::vector<uint8_t> dd(static_cast<size_t>(AUDIT_COLUMN_DESC_SIZE) * copy.columns);
        std::vector<AuditColumnDesc> columns(copy.columns);
        // The descriptions are stored in the local vector, which releases them. This copy must not
        // be passed to free, unlike seq below, whose descriptions read_seq_hdr supplied.
        copy.columns_desc = columns.data();
        if (!dd.empty() && pread(fd, dd.data(), dd.size(), at + AUDIT_SEQ_HDR_FIXED) != static_cast<ssize_t>(dd.size()))
            break;
        get_seq_dd(dd.data(), &copy);
        // Checking replaces the listing: a copy is either compared with its sequence file or
        // shown. A sequence file that cannot be opened is reported and the walk goes on with the
        // next copy.
        if (check) {
            std::string sp = seq_path(path, copy.seqnr);
            int sfd = open(sp.c_str(), O_RDONLY | O_CLOEXEC);
            if (sfd < 0) {
                say("OPEN FAIL for %s file errno %d\n", sp.c_str(), errno);
            } else {
                AuditSequenceFile seq{};
                if (read_seq_from_file(sfd, &seq)) compare_copy(copy, seq, sfd, trail_end(info, copy.seqnr));
                std::free(seq.columns_desc);
                close(sfd);
            }
        } else {
            show_seq_hdr(copy);
        }
        at = end;
    }
    say("\n***  END OF INFO FILE ***\n\n");
    close(fd);
}

void dump_sequences(int company, int from, int to)
{
    std::string path = info_path(company);
    if (path.empty()) return;
    // Without its info header no sequence has a known end: all of each is listed.
    AuditInfoFile info{};
    // No sequence listed has the number -1, so trail_end returns "no limit" for each of them
    // unless the info header is read successfully below.
    info.curr_seq = -1;
    if (int ifd = open(path.c_str(), O_RDONLY | O_CLOEXEC); ifd >= 0) {
        if (read_info_hdr(ifd, &info) != 0) info.curr_seq = -1;
        close(ifd);
    }
    for (int n = from; n <= to; ++n) {
        std::string sp = seq_path(path, n);
        int fd = open(sp.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            // Gaps in the range are reported and skipped, so a request such as 000-999 lists what
            // there is.
            say("OPEN FAIL for %s file errno %d\n", sp.c_str(), errno);
            continue;
        }
        say("\n***  SEQUENCE NO. %03d ***\n\n", n);
        AuditSequenceFile s{};
        if (read_seq_from_file(fd, &s)) {
            show_seq_hdr(s);
            dump_transactions(fd, s, trail_end(info, n));
        }
        std::free(s.columns_desc);
        close(fd);
        say("\n***  END OF SEQ %d ***\n\n", n);
    }
}

// ---------------------------------------------------------------- replay

struct LortLine {
    // The two words form one transaction id. The rows of a transaction that touched several tables
    // share it, which is how the replay brings them together from separate trails.
    uint32_t gati[2];
    uint32_t snat;
    int status;
    std::string table;
    int company, seq, tran, row;
    std::string commit;
};

bool run_sort(const std::string &file)
{
    std::string tmp = get_vse_tmp();
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // Sorts on the first three fields of a line: the two id words, then the SNAT. The
        // comparison is numeric, so 10 comes after 9 and not after 1. Naming the input as the
        // output is allowed for sort, which reads all its input before it writes.
        const char *argv[] = {"sort", "-n", "-k1,1", "-k2,2", "-k3,3", "-T", tmp.c_str(), "-o", file.c_str(),
                              file.c_str(), nullptr};
        execvp("sort", const_cast<char *const *>(argv));
        // Reached only when sort could not be started. _exit leaves the stdio buffers inherited
        // from the parent unflushed; exit would write their content a second time.
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // An exit status other than 0, such as the 127 above, and an end by a signal both count as
    // failure, so a half-sorted file is not replayed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Collects the lort lines of one table's trail inside the window.
void collect(FILE *lort, const std::string &table, int company, const char *start, const char *end)
{
    std::string info = audit_info_path(table.c_str(), company);
    // A table without a usable trail for this company is passed over, so the list of tables may
    // name more than each company has.
    if (info.empty()) return;
    int fd = open(info.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    AuditInfoFile h{};
    bool ok = read_info_hdr(fd, &h) == 0;
    close(fd);
    if (!ok) return;
    for (int n = h.from_seq; n <= h.end_seq; ++n) {
        int sfd = open(seq_path(info, n).c_str(), O_RDONLY | O_CLOEXEC);
        if (sfd < 0) continue;
        AuditSequenceFile s{};
        if (read_seq_hdr(sfd, 2, &s) != 0) {
            close(sfd);
            continue;
        }
        if (!(s.status & VERSION_INCLUDED)) {
            say("Sequence has no version\n");
        } else if (std::strcmp(s.version, AUDIT_SEQ_VERSION) != 0) {
            say("Sequence has different version\n");
        } else if (std::strcmp(s.start_dt, end) <= 0 &&
                   (std::strspn(s.end_dt, " ") >= 14 || std::strcmp(s.end_dt, start) >= 0)) {
            struct stat st {};
            fstat(sfd, &st);
            off_t trail = trail_end(h, n);
            off_t at = AUDIT_SEQ_ID_SIZE + 2 + s.length;
            for (uint32_t t = 1; t <= s.transactions; ++t) {
                uint8_t hb[AUDIT_TRAN_HDR_SIZE];
                if (pread(sfd, hb, sizeof hb, at) != AUDIT_TRAN_HDR_SIZE) break;
                AuditTransactionHeader th{};
                int hsize = get_tran_hdr(hb, &th);
                if (at + hsize + static_cast<off_t>(th.bytes) > st.st_size) break;
                if (trail >= 0 && at + hsize + static_cast<off_t>(th.bytes) > trail) break;   // not in the trail
                // Rows are collected for a transaction whose first id word is not zero and whose
                // commit time lies in the window, both ends included. For others the row loop is
                // skipped, and the offset still advances to the next header.
                bool inside = th.gati[0] != 0 && std::strcmp(th.commit_time, start) >= 0 &&
                              std::strcmp(th.commit_time, end) <= 0;
                off_t r = at + hsize, rows_end = r + th.bytes;
                for (int row = 1; inside && r + AUDIT_ROW_HEAD_SIZE <= rows_end; ++row) {
                    uint8_t rh[AUDIT_ROW_HEAD_SIZE];
                    if (pread(sfd, rh, sizeof rh, r) != AUDIT_ROW_HEAD_SIZE) break;
                    AuditRowRecord rec{};
                    get_row_head(rh, &rec, 1);
                    // Ten blank-separated fields, read back by the sscanf in replay_mgmt: both
                    // formats must change together, and the first three must stay the sort keys.
                    // The line holds where the row lies and not its values; those are read again
                    // during the replay.
                    if (std::fprintf(lort, "%u %u %u %d %s %d %d %d %d %.*s\n", th.gati[0], th.gati[1], rec.snat,
                                     th.status, table.c_str(), company, n, static_cast<int>(t), row, 14,
                                     th.commit_time) < 0)
                        say("Write to lort failed. Error %d\n", errno);
                    r += 2 + rec.length;
                }
                at += hsize + th.bytes;
            }
        }
        std::free(s.columns_desc);
        close(sfd);
    }
}

// Works in three passes: collect writes one line for each row in the window, run_sort orders the
// lines by transaction and SNAT, and the loop then fetches each row from its sequence file and
// prints it. The report is written to replay_out in the temporary directory.
int replay_mgmt(int company, const char *start, const char *end)
{
    std::string tmp = get_vse_tmp();
    std::string lort_path = tmp + "/lort";
    // An old work file is removed first because O_EXCL refuses an existing name. The file used is
    // thus one that this call created, readable by its owner only.
    unlink(lort_path.c_str());
    int lfd = open(lort_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    FILE *lort = lfd >= 0 ? fdopen(lfd, "w+") : nullptr;
    if (!lort) {
        say("Open %s failed. Mode '%s' errno = %d\n", lort_path.c_str(), "w+", errno);
        return 1;
    }
    // Removes the work file on every return from here on. The path is set in its initialiser, so
    // it must stay behind the successful open.
    struct LortRemover {
        std::string path;
        ~LortRemover() { unlink(path.c_str()); }
    } remover{lort_path};
    // The names are read from the current directory, separated by white space and at most 63
    // characters each, which fits the buffer with its terminating zero.
    FILE *tables = std::fopen("replay_tables", "r");
    if (!tables) {
        say("fopen on ./%s failed, errno %d.\n", "replay_tables", errno);
        std::fclose(lort);
        return 1;
    }
    char name[64];
    while (std::fscanf(tables, "%63s", name) == 1) collect(lort, name, company, start, end);
    std::fclose(tables);
    // Closing writes out the buffered lines. It has to come before the sort, which opens the file
    // by name in another process.
    std::fclose(lort);
    if (!run_sort(lort_path)) {
        say("sort of %s failed\n", lort_path.c_str());
        return 1;
    }
    std::string report = tmp + "/replay_out";
    unlink(report.c_str());
    int rfd = open(report.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    FILE *rep = rfd >= 0 ? fdopen(rfd, "w") : nullptr;
    if (!rep) {
        say("Open %s failed. Mode '%s' errno = %d\n", report.c_str(), "w", errno);
        return 1;
    }
    FILE *saved = out;
    // From here until out is restored, say writes to the report, error messages included. The loop
    // is therefore left with break and not with return: a return would skip the restore and leave
    // the report open.
    out = rep;
    const char *stars = "\n*****************************************************************************\n";
    FILE *in = std::fopen(lort_path.c_str(), "r");
    char line[512];
    // Start values that differ from the first id, so that the first transaction gets its heading.
    uint32_t last[2] = {0xffffffffu, 0xffffffffu};
    int rc = 0;
    while (in && std::fgets(line, sizeof line, in)) {
        LortLine l{};
        char tbl[64], commit[32];
        // The widths leave room for the terminating zero in tbl and commit. A line that does not
        // give all ten fields is passed over.
        if (std::sscanf(line, "%u %u %u %d %63s %d %d %d %d %31s", &l.gati[0], &l.gati[1], &l.snat, &l.status, tbl,
                        &l.company, &l.seq, &l.tran, &l.row, commit) != 10)
            continue;
        if (l.gati[0] == 0 && l.gati[1] == 0) {
            say("SKIPPED Table %s Comp nr %d Seq %d Tran %d Stat %#o\n\n", tbl, l.company, l.seq, l.tran, l.status);
            continue;
        }
        // A heading is printed when the id differs from that of the line before. This gives one
        // heading for a transaction only because the file is sorted by id.
        if (l.gati[0] != last[0] || l.gati[1] != last[1]) {
            // The two lowest status bits decide: 1 is committed, 2 is aborted, and 0 or 3 is in
            // doubt.
            const char *what = (l.status & 3) == 1 ? " COMMITED" : (l.status & 3) == 2 ? " ABORTED" : " IN-DOUBT";
            say("%sGATI %u %u Time %.4s/%.2s/%.2s %.2s:%.2s:%.2s Status %#o%s\n", stars, l.gati[0], l.gati[1], commit,
                commit + 4, commit + 6, commit + 8, commit + 10, commit + 12, l.status, what);
            last[0] = l.gati[0];
            last[1] = l.gati[1];
        }
        // info_path takes the table from the global name, which is exchanged for this one call and
        // put back at once, so the table chosen by the user stays selected.
        std::string saved_table = table_name;
        table_name = tbl;
        std::string info = info_path(l.company);
        table_name = saved_table;
        int sfd = info.empty() ? -1 : open_audit_file(seq_path(info, l.seq), l.company, l.seq);
        if (sfd < 0) {
            rc = 1;
            break;
        }
        AuditSequenceFile s{};
        AuditTransactionHeader th{};
        // The row is located again by sequence, transaction and row number. The order matters:
        // audit_seek_mgmt comes last because the reads below continue from the file position it
        // leaves.
        bool ok = read_seq_hdr(sfd, 2, &s) == 0 && read_tran_hdr(sfd, l.seq, l.tran, &th) == 0 &&
                  audit_seek_mgmt(AUDIT_SEEK_ROW, l.seq, l.tran, l.row, sfd) >= 0;
        uint8_t lb[2];
        std::vector<uint8_t> rec;
        if (ok && read(sfd, lb, 2) == 2) {
            rec.resize(audit_get16(lb));
            ok = read(sfd, rec.data(), rec.size()) == static_cast<ssize_t>(rec.size());
        } else {
            ok = false;
        }
        if (ok) {
            say("\n *** Table %s Company %03d", tbl, l.company);
            show_row(s, rec.data(), static_cast<int>(rec.size()), true, l.tran, l.row);
        }
        std::free(s.columns_desc);
        close(sfd);
        // One unreadable row ends the replay with result 1. The rows printed before it stay in the
        // report, which still gets its closing line.
        if (!ok) {
            say("READ FAIL read_next_row, Error %d\n", errno);
            rc = 1;
            break;
        }
    }
    if (in) std::fclose(in);
    say("%s\t\t*** END OF REPLAY ! HAVE A NICE DAY !! ***\n\n", stars);
    std::fclose(rep);
    out = saved;
    return rc;
}

// ---------------------------------------------------------------- options

void usage()
{
    std::fprintf(stderr, "\t-t <tablename> For the table name\n");
    std::fprintf(stderr, "\t-C <000> or <000-999> To dump for the table with the comp. number from initial to final "
                         "value\n");
    std::fprintf(stderr, "\t-i To dump the entire Info file\n");
    std::fprintf(stderr, "\t-s <000> or <000-999> To dump Seq. from initial to final value\n");
    std::fprintf(stderr, "\t-o <dump_file> To dump to a particular log file\n");
    std::fprintf(stderr, "\t-c To verify the seq hdrs in info and seq file\n");
    std::fprintf(stderr, "\t-S Start date and time for replay\n");
    std::fprintf(stderr, "\t-E End date and time for replay\n");
    std::fprintf(stderr, "\t-u Gives the usage of the options\n");
}

// "ccc" or "ccc-ccc": false when out of 000..999.
bool parse_range(const char *text, int *from, int *to)
{
    auto three = [](const char *p) {
        return p[0] >= '0' && p[0] <= '9' && p[1] >= '0' && p[1] <= '9' && p[2] >= '0' && p[2] <= '9';
    };
    // The digits are tested by position, so "007" gives 7 for both ends and "010-025" gives 10 and
    // 25. The order of the two ends is not looked at here; main refuses a range that runs
    // backwards.
    if (std::strlen(text) < 3 || !three(text)) return false;
    *from = *to = (text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0');
    if (text[3] == '-') {
        if (std::strlen(text + 4) < 3 || !three(text + 4)) return false;
        *to = (text[4] - '0') * 100 + (text[5] - '0') * 10 + (text[6] - '0');
    }
    return true;
}

// Tests the form and not the calendar: exactly fourteen digits. The replay compares these texts
// with strcmp, which follows time order only for values of equal length.
bool valid_datetime(const char *t) { return std::strlen(t) == 14 && std::strspn(t, "0123456789") == 14; }

// ---------------------------------------------------------------- menus
//
// Every answer is one line of at most 255 characters (the rest of a longer
// line is dropped). The end of the input ends the tool as "Quit" would. An
// edit is written back only under the info header's record lock, taken
// without waiting, and only when the record still holds what was shown: a
// trail an audit server is writing is refused, and nothing it wrote is
// overwritten by an older copy.

int company_nr = 0;
// Set once and not cleared. ask_number and ask_yes return false both for an unwanted answer and
// for the end of the input, so loops that ask again must test this flag or they would not end.
bool input_ended = false;

bool ask(const char *prompt, std::string *answer)
{
    say("%s", prompt);
    // The prompt has no line end and out may be buffered, so it is flushed before the tool waits
    // for the answer.
    std::fflush(out);
    answer->clear();
    if (input_ended) return false;
    char b[256];
    if (!std::fgets(b, sizeof b, stdin)) {
        input_ended = true;
        return false;
    }
    size_t n = std::strlen(b);
    if (n && b[n - 1] == '\n') {
        b[--n] = 0;
    } else {
        // No line end in the buffer means that the line was longer than 255 characters, and its
        // rest is read away so that it does not answer the next prompt. It can also be a last line
        // without a line end: that answer is kept, and the next call finds the end.
        int c;
        while ((c = std::getchar()) != EOF && c != '\n') {}
    }
    *answer = b;
    return true;
}

// Y (the default) or N.
bool ask_yes(const char *prompt)
{
    std::string a;
    // The end of the input counts as No although an empty line is Yes. Otherwise the "Read next"
    // loops would run on with nobody answering.
    if (!ask(prompt, &a)) return false;
    return a.empty() || a[0] == 'Y' || a[0] == 'y';
}

// A whole number of the base within [lo, hi]; false (after "Bad value") for
// anything else or at the end of the input.
bool ask_number(const char *prompt, long long lo, long long hi, long long *value, int base = 10)
{
    std::string a;
    if (!ask(prompt, &a)) return false;
    // strtoll reports an overflow through errno and does not clear it, so an older error would
    // reject a good number. The test of *end refuses trailing characters: "12x" is bad. In base 8
    // "17" is 15 and "18" is bad.
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(a.c_str(), &end, base);
    if (a.empty() || errno || *end || v < lo || v > hi) {
        say("\n\t\tBad value \n");
        return false;
    }
    *value = v;
    return true;
}

void clear_screen()
{
    // Pending output must reach the terminal before tput clears it, or it would appear on the
    // fresh screen.
    std::fflush(out);
    pid_t pid = fork();
    if (pid == 0) {
        // Messages of tput, for example about an unknown terminal, are dropped. The result is not
        // looked at either: without tput the menu simply follows the earlier output.
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 2);
        const char *argv[] = {"tput", "clear", nullptr};
        execvp("tput", const_cast<char *const *>(argv));
        _exit(127);
    }
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

// The write lock on the info header of the current table, taken without
// waiting; the descriptor of the info file opened for writing, or -1.
int lock_info_for_edit(const std::string &info)
{
    // Opened for writing because a write lock needs a writable descriptor. Closing the result
    // releases the lock. Record locks belong to the process and go when any descriptor of the file
    // is closed, so callers must not open and close the info file a second time while they hold
    // it.
    int fd = open(info.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        say("open_audit_file: open failed for %s Comp. %03d seq_no %03d errno %d\n", info.c_str(), company_nr, 0,
            errno);
        return -1;
    }
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = AUDIT_INFO_HDR_SIZE;
    // F_SETLK returns at once instead of waiting. POSIX allows either EACCES or EAGAIN for a lock
    // held by another process, so both are taken as "being written".
    while (fcntl(fd, F_SETLK, &fl) != 0) {
        if (errno == EINTR) continue;
        if (errno == EACCES || errno == EAGAIN)
            say("\n\tThe trail of %s company %03d is being written; nothing was changed.\n", table_name.c_str(),
                company_nr);
        else
            say("\n\tLock failed for %s, errno %d; nothing was changed.\n", info.c_str(), errno);
        close(fd);
        return -1;
    }
    return fd;
}

// Writes `now` at `at` of `fd` when the file still holds `before` there.
bool write_back(int fd, off_t at, const std::vector<uint8_t> &before, const std::vector<uint8_t> &now)
{
    // The lock is taken after the user has finished editing, so the record may have changed since
    // it was shown. It is read again and compared with the old bytes. Both vectors must have the
    // same size, since the first sets what is compared and the second what is overwritten.
    std::vector<uint8_t> current(before.size());
    if (!audit_pread_all(fd, current.data(), current.size(), at)) {
        say("\n\tRead failed before the write back, errno %d; nothing was changed.\n", errno);
        return false;
    }
    if (current != before) {
        say("\n\tThe record changed while it was edited; nothing was changed.\n");
        return false;
    }
    // Success is reported after fdatasync, so "Written." means that the data was handed to the
    // disk and not just to the cache.
    if (!audit_pwrite_all(fd, now.data(), now.size(), at) || fdatasync(fd) != 0) {
        say("\n\tWrite failed, errno %d\n", errno);
        return false;
    }
    say("\n\tWritten.\n");
    return true;
}

// A fixed-width text field: the answer cut or padded with blanks.
void set_text(char *field, size_t width, const std::string &value)
{
    // The field needs width + 1 bytes, as a zero is put behind the text. With width 8, "abc"
    // becomes "abc" and five blanks, and a longer answer is cut to 8 characters.
    std::memset(field, ' ', width);
    std::memcpy(field, value.data(), std::min(width, value.size()));
    field[width] = 0;
}

bool ask_text(size_t width, char *field)
{
    std::string a;
    if (!ask("\tEnter new value : ", &a)) return false;
    set_text(field, width, a);
    return true;
}

// A date-time field: 14 digits, or empty for a blank field.
bool ask_datetime(char *field)
{
    std::string a;
    if (!ask("\tEnter new value [YYYYMMDDhhmmss] : ", &a)) return false;
    // An empty answer passes and is stored as fourteen blanks, the form show_dt shows as empty and
    // collect takes as a sequence that has not ended.
    if (!a.empty() && !valid_datetime(a.c_str())) {
        say("\n\t\tBad value \n");
        return false;
    }
    set_text(field, AUDIT_DATETIME_SIZE, a);
    return true;
}

// The value is narrowed to the field's type without a further test, so the caller must pass limits
// that fit that type. After a bad value the field keeps what it had.
template <class T> bool ask_field(T *field, long long lo, long long hi, int base = 10)
{
    long long v = 0;
    if (!ask_number(base == 8 ? "\tEnter new value (octal) : " : "\tEnter new value : ", lo, hi, &v, base))
        return false;
    *field = static_cast<T>(v);
    return true;
}

int sub_menu(const char *title)
{
    for (;;) {
        say("\n\t\t%s\n\n\t\t1. Read\n\t\t2. Update\n\t\t3. Return to MAIN MENU\n", title);
        std::string a;
        // The end of the input returns 3, the way back to the main menu, which then sees the flag
        // and ends the tool.
        if (!ask("\n\t\tEnter your choice [1] : ", &a)) return 3;
        if (a.empty() || a == "1") return 1;
        if (a == "2") return 2;
        if (a == "3") return 3;
        say("\n\t\tBad choice \n");
    }
}

std::string current_info()
{
    return info_path(company_nr);
}

bool read_info(const std::string &path, AuditInfoFile *h)
{
    int fd = open_audit_file(path, company_nr, 0);
    if (fd < 0) return false;
    bool ok = read_info_hdr(fd, h) == 0;
    if (!ok) say("Read fail in info file, read_info_file_ta, Error %d\n", errno);
    close(fd);
    return ok;
}

// The sequence header of sequence `n` from its sequence file (which 2) or
// from the info file's copy (which 1), with the header's offset in that file.
bool read_seq(const std::string &info, int n, int which, AuditSequenceFile *s, off_t *at, int *fd_out)
{
    std::string path = which == 1 ? info : seq_path(info, n);
    int fd = open_audit_file(path, company_nr, n);
    if (fd < 0) return false;
    *s = AuditSequenceFile{};
    s->seqnr = static_cast<int16_t>(n);
    // The info file holds many copies, so the one for n has to be looked up, and a position of 0
    // or less means that it was not found. In a sequence file the header sits at a fixed place
    // behind the file's identification.
    long where = which == 1 ? audit_seek_mgmt(AUDIT_SEEK_INFO_SEQ, n, 0, 0, fd) : AUDIT_SEQ_ID_SIZE;
    if (where <= 0 || read_seq_hdr(fd, which, s) != 0) {
        say("read fail in reading_seqh, Error %d\n", errno ? errno : ENOENT);
        std::free(s->columns_desc);
        s->columns_desc = nullptr;
        close(fd);
        return false;
    }
    *at = where;
    // On success the caller owns columns_desc, and the descriptor too if it asked for it;
    // otherwise that is closed here. After a failure there is nothing left to free or close.
    if (fd_out) *fd_out = fd;
    else close(fd);
    return true;
}

std::vector<uint8_t> seq_bytes(const AuditSequenceFile &s)
{
    std::vector<uint8_t> b(static_cast<size_t>(AUDIT_SEQ_HDR_FIXED) + AUDIT_COLUMN_DESC_SIZE * s.columns);
    // A shallow copy: the column descriptions stay shared with s, so nothing is freed here.
    AuditSequenceFile copy = s;
    put_seq_hdr(b.data(), &copy);
    return b;
}

std::vector<uint8_t> tran_bytes(const AuditTransactionHeader &t)
{
    std::vector<uint8_t> b(AUDIT_TRAN_HDR_SIZE);
    // The buffer has room for the long header and is cut to the size put_tran_hdr returns. A
    // header without a transaction id thus comes out short, and writing it back does not touch the
    // rows behind it.
    b.resize(static_cast<size_t>(put_tran_hdr(b.data(), &t)));
    return b;
}

// Shows rows of a transaction from row `first` on, asking before each next
// one; with `edit_snat` it offers to change each row's SNAT.
void browse_rows(const std::string &info, const AuditSequenceFile &s, const Transaction &t, int tran,
                 int first, bool edit_snat)
{
    size_t p = 0;
    for (int r = 1;; ++r) {
        int length = row_at(t, p);
        if (length < 0) return;
        if (length == 0) {
            say("This trans. has no more rows\n");
            return;
        }
        // Rows before the first one wanted are stepped over by their length without being shown or
        // checked further. The question comes before each later row, not before the first.
        if (r >= first) {
            if (r > first && !ask_yes("\nRead next row ? ")) return;
            if (!show_row(s, &t.rows[p + 2], length, t.with_snat(), tran, r)) return;
            if (edit_snat && ask_yes("\nUpdate SNAT ? ")) {
                long long v = 0;
                if (!t.with_snat())
                    say("\n\tThe rows of this transaction have no SNAT.\n");
                else if (ask_number("Enter SNAT Value : ", 0, UINT32_MAX, &v)) {
                    // The lock is on the info file although a sequence file is written, because
                    // that one lock stands for the whole trail. It is closed after the write.
                    int lfd = lock_info_for_edit(info);
                    if (lfd >= 0) {
                        // The SNAT is the first four bytes behind the 2-byte length, at p + 2 to p
                        // + 5. They exist, because show_row has just accepted the record and asks
                        // for at least 9 bytes when there is a SNAT. The new value is stored high
                        // byte first: 258 becomes 0, 0, 1, 2.
                        std::vector<uint8_t> before(t.rows.begin() + static_cast<long>(p) + 2,
                                                    t.rows.begin() + static_cast<long>(p) + 6);
                        std::vector<uint8_t> now = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                                                    static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
                        int wfd = open(seq_path(info, s.seqnr).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
                        if (wfd < 0) {
                            say("\n\tOpen failed, errno %d\n", errno);
                        } else {
                            write_back(wfd, t.rows_at + static_cast<off_t>(p) + 2, before, now);
                            close(wfd);
                        }
                        close(lfd);
                    }
                }
            }
        }
        p += 2 + static_cast<size_t>(length);
    }
}

// Shows the transactions of an open sequence from `first` on.
void browse_transactions(const std::string &info, int fd, const AuditSequenceFile &s, uint32_t first)
{
    for (uint32_t n = first;; ++n) {
        if (n > s.transactions) {
            say("This seq. has no more trans.\n");
            return;
        }
        if (!ask_yes("\nRead next transaction ? ")) return;
        Transaction t;
        // Each step searches from the start of the sequence again, so going forward gets slower
        // with the number of transactions already passed.
        if (!find_transaction(fd, s, n, &t)) return;
        show_tran_hdr(t.header);
        if (ask_yes("\nRead next row ? ")) browse_rows(info, s, t, static_cast<int>(n), 1, false);
    }
}

void browse_sequence(const std::string &info, int n)
{
    AuditSequenceFile s{};
    off_t at = 0;
    int fd = -1;
    if (!read_seq(info, n, 2, &s, &at, &fd)) return;
    show_seq_hdr(s);
    browse_transactions(info, fd, s, 1);
    std::free(s.columns_desc);
    close(fd);
}

void table_menu()
{
    std::string a;
    char prompt[96];
    std::snprintf(prompt, sizeof prompt, "\n\tEnter table name [%s] : ", table_name.c_str());
    if (!ask(prompt, &a)) return;
    if (!a.empty()) {
        // The name becomes part of a file path, so a slash or blank is refused, and it may have at
        // most the 8 characters of the table field. An empty answer keeps the present table.
        if (a.size() > 8 || a.find_first_of("/ \t") != std::string::npos) {
            say("\n\t\tBad value \n");
            return;
        }
        table_name = a;
    }
    std::snprintf(prompt, sizeof prompt, "\tEnter company number [%03d] : ", company_nr);
    if (!ask(prompt, &a)) return;
    if (a.empty()) return;
    int from = 0, to = 0;
    if (a.size() != 3 || !parse_range(a.c_str(), &from, &to)) {
        say("Customer number should be in the range 000-999\n");
        return;
    }
    company_nr = from;
}

void info_mgmt()
{
    int choice = sub_menu("INFO HEADER MANAGEMENT");
    if (choice == 3) return;
    std::string info = current_info();
    AuditInfoFile h{};
    if (info.empty() || !read_info(info, &h)) return;
    if (choice == 1) {
        show_info_hdr(h);
        int fd = open(info.c_str(), O_RDONLY | O_CLOEXEC);
        // Lists the sequences whose header copy is found in the info file; numbers in the range
        // without a copy are left out.
        for (int n = h.from_seq; fd >= 0 && n <= h.end_seq; ++n)
            if (audit_seek_mgmt(AUDIT_SEEK_INFO_SEQ, n, 0, 0, fd) > 0) say("Seq no. %03d\n", n);
        if (fd >= 0) close(fd);
        std::string a;
        if (!ask("Enter the seq no. for more details or 'q' to return to MAIN MENU : ", &a) || a == "q" || a == "Q")
            return;
        char *end = nullptr;
        long n = std::strtol(a.c_str(), &end, 10);
        if (a.empty() || *end || n < 0 || n > 999) {
            say("\n\t\tBad value \n");
            return;
        }
        for (;;) {
            browse_sequence(info, static_cast<int>(n));
            if (input_ended || !ask_yes("\nRead next sequence ? ")) return;
            if (++n > h.end_seq) {
                say("Info file has no more seq.\n");
                return;
            }
        }
    }
    // h stays as it was read, because its bytes are what write_back expects to find in the file.
    // All changes go to edited.
    AuditInfoFile edited = h;
    for (;;) {
        show_info_hdr(edited);
        long long f = 0;
        if (!ask_number("\n\tEnter the field no. for updation or 0 to quit : ", 0, 12, &f)) {
            // A bad number asks again, while the end of the input leaves without writing. Changes
            // reach the file only when the user enters 0.
            if (input_ended) return;
            continue;
        }
        if (f == 0) break;
        switch (f) {
        case 1: ask_text(4, edited.version); break;
        case 2: ask_text(8, edited.table); break;
        case 3: ask_field(&edited.status, 0, 0377, 8); break;
        case 4: ask_field(&edited.compnr, 0, 999); break;
        case 5: ask_field(&edited.from_seq, 0, 999); break;
        case 6: ask_field(&edited.to_seq, 0, 999); break;
        // The end sequence and the current sequence also accept -1, unlike the other sequence
        // numbers. With an end of -1 the loops from from_seq to end_seq do not run.
        case 7: ask_field(&edited.end_seq, -1, 999); break;
        case 8: ask_field(&edited.security, INT16_MIN, INT16_MAX); break;
        case 9: ask_field(&edited.curr_seq, -1, 999); break;
        case 10: ask_field(&edited.max_seq_size, 0, UINT32_MAX); break;
        case 11: ask_field(&edited.curr_offset, 0, UINT32_MAX); break;
        case 12: ask_text(8, edited.reserved); break;
        }
        if (input_ended) return;
    }
    int fd = lock_info_for_edit(info);
    if (fd < 0) return;
    std::vector<uint8_t> before(AUDIT_INFO_HDR_SIZE), now(AUDIT_INFO_HDR_SIZE);
    put_info_hdr(before.data(), &h);
    put_info_hdr(now.data(), &edited);
    write_back(fd, 0, before, now);
    close(fd);
}

bool ask_seq_and_file(int *n, int *which)
{
    long long v = 0, w = 2;
    if (!ask_number("\n\tEnter the seq no. : ", 0, 999, &v)) return false;
    if (!ask_number("\tRead the header from 1. Info file 2. Sequence file : ", 1, 2, &w)) return false;
    *n = static_cast<int>(v);
    *which = static_cast<int>(w);
    return true;
}

void seq_mgmt()
{
    int choice = sub_menu("SEQUENCE HEADER MANAGEMENT");
    if (choice == 3) return;
    std::string info = current_info();
    int n = 0, which = 2;
    if (info.empty() || !ask_seq_and_file(&n, &which)) return;
    AuditSequenceFile s{};
    off_t at = 0;
    if (!read_seq(info, n, which, &s, &at, nullptr)) return;
    // Releases the column descriptions on each of the returns below. edited shares the same
    // pointer and must not free it again.
    struct Free {
        AuditSequenceFile *s;
        ~Free() { std::free(s->columns_desc); }
    } release{&s};
    show_seq_hdr(s);
    if (choice == 1) {
        int fd = open_audit_file(seq_path(info, n), company_nr, n);
        if (fd < 0) return;
        // The transactions are counted by the header of the sequence file itself, even when the
        // header shown came from the info file's copy, since the two counts may differ.
        AuditSequenceFile inseq{};
        if (read_seq_from_file(fd, &inseq)) browse_transactions(info, fd, inseq, 1);
        std::free(inseq.columns_desc);
        close(fd);
        return;
    }
    AuditSequenceFile edited = s;
    for (;;) {
        long long f = 0;
        if (!ask_number("\n\tEnter the field no. for updation or 0 to quit : ", 0, 11, &f)) {
            if (input_ended) return;
            continue;
        }
        if (f == 0) break;
        // Field 1, the length, is shown but cannot be changed: it follows from the number of
        // column descriptions.
        if (f < 2) {
            say("\n\t\tBad value \n");
            continue;
        }
        switch (f) {
        case 2: ask_field(&edited.seqnr, 0, 999); break;
        case 3: ask_datetime(edited.start_dt); break;
        case 4: ask_datetime(edited.end_dt); break;
        case 5: ask_field(&edited.status, 0, 0177, 8); break;
        case 6: ask_text(4, edited.version); break;
        case 7: ask_field(&edited.transactions, 0, UINT32_MAX); break;
        default: ask_field(&edited.appl[f - 8], 0, UINT32_MAX); break;
        }
        if (input_ended) return;
        show_seq_hdr(edited);
    }
    int lfd = lock_info_for_edit(info);
    if (lfd < 0) return;
    // For the info file's copy the locked descriptor itself is used. A second one on the same file
    // would drop the lock as soon as it was closed. The test at the end keeps lfd from being
    // closed twice.
    int fd = which == 1 ? lfd : open(seq_path(info, n).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) say("\n\tOpen failed, errno %d\n", errno);
    else write_back(fd, at, seq_bytes(s), seq_bytes(edited));
    if (fd >= 0 && fd != lfd) close(fd);
    close(lfd);
}

bool ask_tran(int *n, uint32_t *tran)
{
    long long v = 0, t = 0;
    if (!ask_number("\n\tEnter the seq no. : ", 0, 999, &v)) return false;
    if (!ask_number("\tEnter the transaction no. : ", 1, UINT32_MAX, &t)) return false;
    *n = static_cast<int>(v);
    *tran = static_cast<uint32_t>(t);
    return true;
}

void tran_mgmt()
{
    int choice = sub_menu("TRANSACTION HEADER MANAGEMENT");
    if (choice == 3) return;
    std::string info = current_info();
    int n = 0;
    uint32_t tran = 0;
    if (info.empty() || !ask_tran(&n, &tran)) return;
    AuditSequenceFile s{};
    off_t at = 0;
    int fd = -1;
    if (!read_seq(info, n, 2, &s, &at, &fd)) return;
    // Frees the descriptions and closes the sequence file on each return. t and the header in it
    // stay usable, as the rows were read into memory.
    struct Close {
        AuditSequenceFile *s;
        int fd;
        ~Close()
        {
            std::free(s->columns_desc);
            close(fd);
        }
    } release{&s, fd};
    Transaction t;
    if (!find_transaction(fd, s, tran, &t)) return;
    show_tran_hdr(t.header);
    if (choice == 1) {
        if (ask_yes("\nRead next row ? ")) browse_rows(info, s, t, static_cast<int>(tran), 1, false);
        return;
    }
    AuditTransactionHeader edited = t.header;
    for (;;) {
        long long f = 0;
        if (!ask_number("\n\tEnter the field no. for updation or 0 to quit : ", 0, 10, &f)) {
            if (input_ended) return;
            continue;
        }
        if (f == 0) break;
        switch (f) {
        case 1: ask_field(&edited.unix_id, 0, UINT32_MAX); break;
        case 2: ask_text(8, edited.user); break;
        case 3: ask_datetime(edited.datetime); break;
        case 4: ask_datetime(edited.commit_time); break;
        case 5: ask_text(15, edited.session); break;
        case 6: {
            // The answer goes into a local first, so that a refused value leaves edited as it was.
            // The exclusive or keeps the bits that differ: from 011 to 001 the difference is 010,
            // which is refused, while 011 to 012 differs in 003 and is accepted.
            uint8_t status = edited.status;
            if (ask_field(&status, 0, 0377, 8)) {
                // The transaction-id bit decides the header's size; the
                // rows behind it would be read from the wrong place.
                if ((status ^ edited.status) & GATI_UTC_PRESENT)
                    say("\n\tThe transaction-id bit (010) decides the header's size and cannot be changed.\n");
                else
                    edited.status = status;
            }
            break;
        }
        case 7: ask_field(&edited.rows, INT16_MIN, INT16_MAX); break;
        // Readers find the next transaction by adding this count to the start of the rows, so a
        // new value moves the place where all later headers of the sequence are looked for.
        case 8: ask_field(&edited.bytes, 0, UINT32_MAX); break;
        case 9:
            // A short header has no room for the id. The second word is asked for only after the
            // first was accepted; the first stays changed if the second is refused.
            if (!t.with_snat()) say("\n\tThis transaction has no transaction id.\n");
            else if (ask_field(&edited.gati[0], 0, UINT32_MAX)) ask_field(&edited.gati[1], 0, UINT32_MAX);
            break;
        case 10: ask_text(8, edited.reserved); break;
        }
        if (input_ended) return;
        show_tran_hdr(edited);
    }
    int lfd = lock_info_for_edit(info);
    if (lfd < 0) return;
    int wfd = open(seq_path(info, n).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (wfd < 0) {
        say("\n\tOpen failed, errno %d\n", errno);
    } else {
        // t.header still holds the values as read, so its bytes serve as the expected content.
        // Both images have the same size because the bit that decides it cannot be edited.
        write_back(wfd, t.at, tran_bytes(t.header), tran_bytes(edited));
        close(wfd);
    }
    close(lfd);
}

void record_mgmt()
{
    int choice = sub_menu("RECORD MANAGEMENT");
    if (choice == 3) return;
    std::string info = current_info();
    int n = 0;
    uint32_t tran = 0;
    long long rec = 1;
    if (info.empty() || !ask_tran(&n, &tran)) return;
    if (!ask_number("\tEnter the record no. : ", 1, INT32_MAX, &rec)) return;
    AuditSequenceFile s{};
    off_t at = 0;
    int fd = -1;
    if (!read_seq(info, n, 2, &s, &at, &fd)) return;
    Transaction t;
    if (find_transaction(fd, s, tran, &t))
        browse_rows(info, s, t, static_cast<int>(tran), static_cast<int>(rec), choice == 2);
    std::free(s.columns_desc);
    close(fd);
}

void replay_menu()
{
    std::string start, end;
    if (!ask("\n\tEnter Start Date/Time [YYYYMMDDhhmmss] : ", &start)) return;
    if (!ask("\tEnter End Date/Time [YYYYMMDDhhmmss] : ", &end)) return;
    if (!valid_datetime(start.c_str()) || !valid_datetime(end.c_str())) {
        say("\n\t\tBad value \n");
        return;
    }
    if (replay_mgmt(company_nr, start.c_str(), end.c_str()) == 0)
        say("\n\tThe replay is in %s/replay_out\n", get_vse_tmp());
}

int main_menu()
{
    for (;;) {
        clear_screen();
        say("\n\t\tAUDIT TRAIL TOOL\tTable %s Company %03d\n\n", table_name.c_str(), company_nr);
        say("\t\t1. Enter table name and compnr\n\t\t2. Info header mgmt\n\t\t3. Seq header mgmt\n"
            "\t\t4. Trans header mgmt\n\t\t5. Record mgmt\n\t\t6. Replay Transactions\n\t\t7. Quit\n");
        std::string a;
        if (!ask("\n\t\tEnter your choice [1] : ", &a)) return 0;
        // An empty answer is 1 and a single digit from 1 to 7 is itself. Anything else, such as
        // "12" or "x", becomes 0 and falls to the default case.
        int choice = a.empty() ? 1 : (a.size() == 1 && a[0] >= '1' && a[0] <= '7') ? a[0] - '0' : 0;
        switch (choice) {
        case 1: table_menu(); break;
        case 2: info_mgmt(); break;
        case 3: seq_mgmt(); break;
        case 4: tran_mgmt(); break;
        case 5: record_mgmt(); break;
        case 6: replay_menu(); break;
        case 7: return 0;
        default: say("\n\t\tBad choice \n"); break;
        }
        if (input_ended) return 0;
        // The pause keeps the result readable: the next round begins by clearing the screen.
        ask("\n\t\tPress return to cont...", &a);
        if (input_ended) return 0;
    }
}

}  // namespace

int main(int argc, char **argv)
{
    log_set_progname(argv[0], LOG_DEST_FILE);
    bool info = false, check = false, seqs = false, to_file = false;
    int seq_from = 0, seq_to = 0, cnr_from = 0, cnr_to = 0;
    bool range_seq = false, range_cnr = false;
    const char *start = nullptr, *end = nullptr;
    int opt;
    // Turns off the messages of getopt itself; the default case prints the usage instead.
    opterr = 0;
    while ((opt = getopt(argc, argv, "uUvVcit:s:C:E:S:o:")) != -1) {
        switch (opt) {
        case 'u':
        case 'U':
            usage();
            return 0;
        case 'v':
        case 'V':
            print_version(0);
            return 0;
        case 'c': check = true; break;
        case 'i': info = true; break;
        case 't': table_name = optarg; break;
        case 's':
        case 'C': {
            // -s and -C share the parsing and differ in where the bounds go. Without -C the
            // company range is 000 to 000, so the loops below run once.
            int *from = opt == 's' ? &seq_from : &cnr_from, *to = opt == 's' ? &seq_to : &cnr_to;
            if (!parse_range(optarg, from, to) || *from > *to) {
                std::fprintf(stderr, "Customer number should be in the range 000-999\n");
                return 1;
            }
            if (opt == 's') seqs = true, range_seq = *to != *from;
            else range_cnr = *to != *from;
            break;
        }
        case 'S': start = optarg; break;
        case 'E': end = optarg; break;
        case 'o': {
            FILE *f = std::fopen(optarg, "a");
            if (!f) {
                std::fprintf(stderr, "Open fail for log file Error %d\n", errno);
                // break leaves only the switch, so moving optind to the end is what stops the
                // option loop. The options after this one are not read, and the output stays on
                // stderr.
                optind = argc;
                break;
            }
            out = f;
            to_file = true;
            break;
        }
        default:
            usage();
            return 1;
        }
    }
    // A replay needs both times and takes precedence over the listing options. A failing company
    // does not stop the ones after it; the exit status tells that at least one failed.
    if (start && end) {
        if (!valid_datetime(start) || !valid_datetime(end)) {
            std::fprintf(stderr, "Start and end are written YYYYMMDDhhmmss\n");
            return 1;
        }
        int rc = 0;
        for (int c = cnr_from; c <= cnr_to; ++c) rc |= replay_mgmt(c, start, end);
        return rc;
    }
    // The menu is for a call without -i, -s, -c and -o. A table or company given on its own still
    // leads to it, and the table name is then already filled in.
    if (!info && !seqs && !check && !to_file) return main_menu();
    std::fprintf(stderr, "info %d from_seq %d to_seq %d from_cnr %d to_cnr %dchk_flag %d\n", info ? 1 : 0, seq_from,
                 seq_to, cnr_from, cnr_to, check ? 1 : 0);
    std::fprintf(stderr, "range_seq %d range_cnr %d\n", range_seq ? 1 : 0, range_cnr ? 1 : 0);
    for (int c = cnr_from; c <= cnr_to; ++c) {
        say("\t*** TABLE NAME %s COMP_NR %03d ***\n", table_name.c_str(), c);
        if (info) dump_info(c, check);
        // With -c the sequences are not listed, even if -s was given.
        if (seqs && !check) dump_sequences(c, seq_from, seq_to);
    }
    if (out != stderr) std::fclose(out);
    return 0;
}
