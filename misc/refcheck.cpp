// refcheck: recomputes the reference counters (Refcntd, Refcntu) of parent
// tables from their child tables, lists them before and after, writes them
// back on request (repair) and reports child rows whose reference points to
// no parent row.
//
// The counting keeps a key store per parent of at most ref_key_buffer - 1
// keys. When it fills before all children are read it is written out and
// emptied; since a repair clears every counter of the parent at its start,
// each write adds the counts gathered since the previous one, so that the
// final counters do not depend on the store's size.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "lib/al_1/base.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/user.h"
#include "lib/compnr/compnr.h"
#include "lib/dbc/dbc.h"
#include "lib/mb/zss_collate.h"
#include "lib/dbc/dbc_client.h"
#include "lib/dbc/dbc_cursor.h"
#include "lib/dbc/dbc_refer.h"
#include "lib/qp/qp.h"
#include "vdb_tools/vdb_tools.h"

namespace {

// Bounds the -C numbers of a whole run, repeated -C options included. The 101st number ends the
// program with status 1 before any logon.
constexpr int kMaxCompanies = 100;
// Measured after the line end and trailing blanks are stripped: 63 characters pass, 64 end the
// run.
constexpr int kMaxInfileLine = 63;
// Modulus for the vdb_exec_db(1, session) calls inside long loops. write_keys applies it to
// successful counter updates, nullify_keys to rows read.
constexpr int kCommitEvery = 101;

// Filled while main parses the arguments and only read afterwards. The char pointers refer to argv
// or to string literals, so nothing here is freed. A null before, after or undefined means that
// the list was not asked for.
struct Options {
    bool check = false, repair = false, nullify = false, single = false, debug = false;
    const char *before = nullptr, *after = nullptr, *undefined = nullptr;
    std::vector<int> companies;
    std::vector<std::string> tables;
    const char *infile = nullptr;
    const char *package = nullptr;
} opt;

// main overwrites each value through resource(), whose fallback arguments repeat these defaults. A
// changed default has to be changed in both places to take effect.
struct Resources {
    long save_only_found = 0, use_group_by = 0, key_buffer = 10000, use_hints = 1, sql_buffer = 128;
} res;

// The list files are opened by open_list at their first use, shared by all parents and closed at
// the end of main.
FILE *before_fp = nullptr, *after_fp = nullptr, *undef_fp = nullptr;
// Stays 0 until vdb_start_session has answered. die() reads it to decide whether there is a logon
// to end.
int session = 0;

// Returns the raw text after "name:", with leading blanks and the newline still in it; a line
// "ref_key_buffer: 500" gives " 500\n". The name must stand at the start of the line with the
// colon directly behind it. The loop does not stop at a match, so the last matching line wins. A
// file that cannot be opened gives an empty string.
std::string resource_value(const char *name)
{
    std::string path = std::string(get_vse()) + "/lib/defaults/db_resource", value;
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f) return value;
    char line[1024];
    size_t n = std::strlen(name);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, name, n) != 0 || line[n] != ':') continue;
        value = line + n + 1;
    }
    std::fclose(f);
    return value;
}

// The fallback covers a missing file, a missing name and a blank value. Text that does not start
// with a number is a value all the same and gives 0 through strtol, not the fallback.
long resource(const char *name, long fallback)
{
    std::string v = resource_value(name);
    const char *p = v.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p || *p == '\n') return fallback;
    return std::strtol(p, nullptr, 10);
}

void usage(const char *prog)
{
    std::fprintf(stderr,
                 "Usage: %s [-uU][-vV][-b|-B file][-a|-A file][-l|-L file][-c][-n][-r][-s][-p package][-I infile][-O "
                 "outfile][-E errfile][-N table [table [..]]][-C compnr [compnr [..]]]\n",
                 prog);
}

void help()
{
    std::fprintf(stderr, "\t-b/B : list refcnts before repair (-b  : output file is '%s')\n", "ref_before");
    std::fprintf(stderr, "\t-a/A : list refcnts after repair (-a  : output file is '%s')\n", "ref_after");
    std::fprintf(stderr, "\t-l/L : file for  undefined referencs (-l  : output file is '%s')\n", "ref_undefined");
    std::fprintf(stderr, "\t-r   : repair reference counter\n");
    std::fprintf(stderr, "\t-c   : check validity references\n");
    std::fprintf(stderr, "\t-n   : nullify undefined references\n");
    std::fprintf(stderr, "\t-s   : handle one single parent table only\n");
    std::fprintf(stderr, "\t-N <table>    : specify table(s) (format: xqadv100 or xqadv100999)\n");
    std::fprintf(stderr, "\t-C <compnr>   : specify company nr\n");
    std::fprintf(stderr, "\t-I <infile>   : file containing table(s)\n");
    std::fprintf(stderr, "\t-p <pack. comb.>: define package combination\n");
}

// Leaves with status 1 from any depth. std::exit flushes the list files that are open. Callers
// such as open_list rely on it not returning, since they use the pointer they just tested.
[[noreturn]] void die()
{
    if (session > 0) vdb_logoff();
    std::exit(1);
}

// The name matters only while *fp is null; later calls return the stream already open, so the
// lists of several parents follow each other in one file. Opening truncates, and a run that has
// nothing to list leaves an existing file of that name alone.
FILE *open_list(FILE **fp, const char *name)
{
    if (!*fp) {
        *fp = std::fopen(name, "wt");
        if (!*fp) {
            std::fprintf(stderr, "Can't open %s (errno %d)\n", name, errno);
            die();
        }
    }
    return *fp;
}

// ---------------------------------------------------------------- report

void report(const char *table, int company, char action, const char *reference)
{
    // The widths follow the heading printed by main: 8 + 3 characters of table and company, one
    // letter, 20 for the reference. No newline is written; the caller ends the line, often after
    // progress() has shown a count on it.
    std::fprintf(stderr, "%s%03d %c %-20s ", table, company, action, reference ? reference : "");
}

// Seven backspaces match the width of %7d, so each number overwrites the one before. The first
// call after report() backs into the blank padding of the reference column.
void progress(int n) { std::fprintf(stderr, "\b\b\b\b\b\b\b%7d", n); }

// ---------------------------------------------------------------- targets

struct TargetEntry {
    std::string table;
    int company;
};
// The requested pairs without duplicates, entries of the input file before those of -N. main hands
// them one by one to collect_dd_to_update.
std::vector<TargetEntry> targets;

void add_target(const std::string &table, int company)
{
    for (const auto &t : targets)
        if (t.table == table && t.company == company) return;
    targets.push_back({table, company});
}

// Eight characters name a table, which is taken once for each -C company; eleven carry their own
// company and ignore -C. With -C 1 2, xqadv100 gives two targets, while xqadv100999 gives xqadv100
// in company 999. It has to run after the whole command line is parsed, because -C may follow -N.
void take_table_argument(const std::string &a)
{
    if (a.size() == 8) {
        if (opt.companies.empty()) {
            std::fprintf(stderr, "FATAL ERROR: Missing company number information for table %s\n", a.c_str());
            die();
        }
        for (int c : opt.companies) add_target(a, c);
    } else if (a.size() == 11) {
        // Exactly three characters are left, so once all are digits the number lies within 0 to
        // 999 and needs no range check.
        std::string digits = a.substr(8);
        for (char ch : digits)
            if (ch < '0' || ch > '9') {
                std::fprintf(stderr,
                             "FATAL ERROR: Invalid Company number %s. The number should lie between 0 and 999!\n",
                             digits.c_str());
                die();
            }
        add_target(a.substr(0, 8), std::atoi(digits.c_str()));
    } else {
        std::fprintf(stderr, "Illegal format for %s\n", a.c_str());
        die();
    }
}

// ---------------------------------------------------------------- references

bool switched_off(uint16_t mode) { return ref_check_code(mode) == 3; }
// A switched-off reference keeps neither counter, whatever its delete and change codes say.
// Otherwise the two codes are independent: one reference can feed Refcntd, Refcntu, both or none.
bool counts_delete(uint16_t mode) { return !switched_off(mode) && ref_delete_code(mode) == 1; }
bool counts_update(uint16_t mode) { return !switched_off(mode) && ref_change_code(mode) == 1; }
// Used alike when parents are collected, when children_left is summed and when child references
// are read. If these places used different tests, children_left would not reach zero at the right
// child.
bool counted(uint16_t mode) { return counts_delete(mode) || counts_update(mode); }

// Integers in the row buffers are big-endian. The bytes are joined as unsigned values so that no
// shift runs into a sign bit: 00 00 01 02 gives 258, FF FF FF FE gives -2.
int32_t be32(const unsigned char *p)
{
    return static_cast<int32_t>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]);
}

// The reverse of be32, highest byte first: shifts of 24, 16, 8 and 0 turn 258 into 00 00 01 02.
void put_be32(unsigned char *p, int32_t v)
{
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(u >> (24 - 8 * i));
}

int32_t be32(const unsigned char *p);

// Orders two keys of the parent key column c (both c->length bytes) as the
// column's type compares: -1, 0 or 1.
int ref_compare_keys(const DdColumn *c, const unsigned char *a, const unsigned char *b)
{
    // Compares instead of subtracting, because the difference of two large values of opposite sign
    // would overflow.
    auto order = [](auto x, auto y) { return x < y ? -1 : y < x ? 1 : 0; };
    switch (c->type) {
    case DD_BYTE: case DD_ENUM: {
        int r = std::memcmp(a, b, c->length);
        return r < 0 ? -1 : r > 0 ? 1 : 0;
    }
    case DD_INT:
        // The pair is joined unsigned and then narrowed to a signed 16-bit value. FF FE thus
        // becomes -2 and sorts before 00 01; left unsigned it would be 65534 and sort after it.
        return order(int16_t(uint16_t(a[0] << 8 | a[1])), int16_t(uint16_t(b[0] << 8 | b[1])));
    case DD_LONG: case DD_DATE: case DD_TIME: case DD_UTC: case DD_LONG2: case DD_SET:
        return order(be32(a), be32(b));
    case DD_FLOAT: {
        float x, y;
        // memcpy is needed because the key bytes come from a std::string and need not be aligned
        // for a float. Unlike the integers, the bytes are taken in the machine's own order.
        std::memcpy(&x, a, sizeof x);
        std::memcpy(&y, b, sizeof y);
        return order(x, y);
    }
    case DD_DOUBLE: {
        double x, y;
        std::memcpy(&x, a, sizeof x);
        std::memcpy(&y, b, sizeof y);
        return order(x, y);
    }
    case DD_STRING: {
        int r = std::memcmp(a, b, c->length);
        return r < 0 ? -1 : r > 0 ? 1 : 0;
    }
    case DD_MBSTRING: {
        int r = ZSSmbs_strcmp_with_padding(reinterpret_cast<const char *>(a), c->length,
                                           reinterpret_cast<const char *>(b), c->length);
        return r < 0 ? -1 : r > 0 ? 1 : 0;
    }
    case DD_COMBINED:
        // The parts are compared in their listed order and the first difference decides. Part
        // offsets count from the start of the row, the key bytes from the start of the combined
        // column: with the column at 20 and a part at 24, the part begins at byte 4. Parts that do
        // not lie inside the combined column are passed over.
        for (DdColumn **part = c->parts; part && *part; ++part) {
            int at = (*part)->offset - c->offset;
            if (at < 0 || at + (*part)->length > c->length) continue;
            if (int r = ref_compare_keys(*part, a + at, b + at)) return r;
        }
        return 0;
    default:
        log_mesg(__FILE__, __LINE__, "ref_compare_keys", 0, "Unknown type in ref_compare_keys %s : 0%o\n", c->name,
                 c->type);
        return 0;
    }
}

// The key store's order: by the parent key column's type.
struct KeyOrder {
    const DdColumn *column = nullptr;
    bool operator()(const std::string &a, const std::string &b) const
    {
        // The typed comparison reads column->length bytes of both keys, so it is used only when
        // both strings have the same size and at least that length. Without a column, as in a
        // default-constructed Parent, plain byte order applies.
        if (!column || a.size() != b.size() || a.size() < column->length) return a < b;
        return ref_compare_keys(column, reinterpret_cast<const unsigned char *>(a.data()),
                                reinterpret_cast<const unsigned char *>(b.data())) < 0;
    }
};

struct KeyEntry {
    // account sets 1 or 2 before it stores an entry. Keeping state 2 saves a second read of a
    // missing parent row and a second line in the undefined list, until the store is emptied.
    int state = 0;   // 1 the parent row exists, 2 it does not
    // Counts gathered since the last write_keys, not totals of the run. They stay 0 in state 2,
    // since account returns before adding.
    int32_t refcntd = 0, refcntu = 0;
};

// Built by collect_dd_to_update, given its children_left by count_all, filled by account, then
// written and closed by finish_child. The address of row is passed to vdb_open_record, so the
// buffer must not be resized while cursor is open.
struct Parent {
    std::string table;
    int company = 0;
    DdTable *dd = nullptr;
    // Counts references, not child tables: a child with two counted references to this parent adds
    // 2.
    int children_left = 0;
    DbCursor *cursor = nullptr;
    std::vector<unsigned char> row;
    std::map<std::string, KeyEntry, KeyOrder> keys;
    // Set once the last expected reference is finished. count_child refuses further references to
    // such a parent, whose counters are already out.
    bool written = false;
    int updates = 0;
};
// ChildRef and find_parent hold plain pointers into this vector, so it may grow only while parents
// are collected, not during counting. do_special_compnr closes its cursor before another parent is
// added, so no cursor is open when the elements move.
std::vector<Parent> parents;

Parent *find_parent(const std::string &table, int company)
{
    for (auto &p : parents)
        if (p.table == table && p.company == company) return &p;
    return nullptr;
}

// Does nothing for a parent already open, so count_child can call it for each reference. The row
// gets its size first because its address goes into the open call.
bool open_parent(Parent &p)
{
    if (p.cursor) return true;
    p.row.assign(p.dd->int_len, 0);
    if (vdb_open_record(&p.cursor, p.table.c_str(), p.company, p.row.data(), session) != 0) {
        std::fprintf(stderr, "Error %d for vdb_open on %s%03d\n", vdb_errno, p.table.c_str(), p.company);
        p.cursor = nullptr;
        return false;
    }
    return true;
}

// Accepts a parent that is not open. The cursor is cleared even after a failed close, so that
// open_parent can open the table again.
void close_parent(Parent &p)
{
    if (p.cursor && vdb_close(p.cursor) != 0)
        std::fprintf(stderr, "Error %d for vdb_close on %s%03d\n", vdb_errno, p.table.c_str(), p.company);
    p.cursor = nullptr;
}

// The counters of every row in key order, into fp.
void print_refcnt(Parent &p, FILE *fp)
{
    DdTable *t = p.dd;
    // The heading names only the counters the table has, with a tab between them when there are
    // two.
    std::fprintf(fp, "%s%s%s\n", t->refcnt_d ? t->refcnt_d->name : "", t->refcnt_d && t->refcnt_u ? "\t" : "",
                 t->refcnt_u ? t->refcnt_u->name : "");
    int n = 0;
    // Action 1 reads the first row and 5 each following one, both into p.row. Errors 110 and 111
    // are the normal end and stay silent; 506 means that the table does not exist.
    for (int action = 1;; action = 5) {
        if (vdb_exec_row(p.cursor, action, 0, p.company) != 0) {
            if (vdb_errno == 506) std::fprintf(stderr, " Table %s%03d doesn't exist\n", p.table.c_str(), p.company);
            else if (vdb_errno != 110 && vdb_errno != 111)
                std::fprintf(stderr, " Read first/next error %d on table %s%03d\n", vdb_errno, p.table.c_str(),
                             p.company);
            break;
        }
        vdb_check_signal();
        ++n;
        if (t->refcnt_d) std::fprintf(fp, "\t%d ", be32(p.row.data() + t->refcnt_d->offset));
        if (t->refcnt_u) std::fprintf(fp, "\t%d", be32(p.row.data() + t->refcnt_u->offset));
        std::fprintf(fp, "\n");
        if (n % 100 == 0) progress(n);
    }
    progress(n);
    std::fprintf(stderr, "\n");
}

// Writes the counted values of the parent's key store (repair only) and
// empties it. The values are added to what the table holds: the repair
// cleared every counter at its start, and earlier writes of this run hold
// the counts of the keys seen before.
void write_keys(Parent &p)
{
    if (opt.repair) {
        const DdColumn *key = p.dd->key_column;
        for (auto &[bytes, e] : p.keys) {
            // Entries for missing parents have no row to update, and zero counts would add
            // nothing.
            if (e.state != 1 || (e.refcntd == 0 && e.refcntu == 0)) continue;
            // The counter record: the key, and twice each count at the
            // counters' places (an even value adds, it does not set).
            std::vector<unsigned char> rec(size_t(p.dd->int_len) + 1, 0);
            std::memcpy(rec.data() + key->offset, bytes.data(), bytes.size());
            // A count of 3 is stored as 6, the even form that adds 3. The doubling is done
            // unsigned because signed overflow would be undefined.
            if (p.dd->refcnt_d) put_be32(rec.data() + p.dd->refcnt_d->offset, int32_t(uint32_t(e.refcntd) * 2u));
            if (p.dd->refcnt_u) put_be32(rec.data() + p.dd->refcnt_u->offset, int32_t(uint32_t(e.refcntu) * 2u));
            // One bit for each counter that has something to add, plus 0x100 in all cases: only
            // Refcntd gives 0x900, only Refcntu 0x500, both 0xD00.
            int flags = (e.refcntd ? 0x800 : 0) | (e.refcntu ? 0x400 : 0) | 0x100;
            DbCompanyCursor *cc = nullptr;
            // The order of the tests matters, because cc->chain may be touched only after the
            // cursor was obtained. A failed update is reported and the loop goes on with the next
            // key.
            if (vdb_get_internal_cursor(&cc, p.cursor, p.company) != 0 || !cc ||
                vdb_do_exec_row(cc->chain, DBC_UPD_REFCNT, rec.data(), flags, 1) < 0)
                std::fprintf(stderr, " Update refcnt err %d on table %.*s\n", vdb_errno, 8, p.table.c_str());
            else if (++p.updates % kCommitEvery == 0)
                vdb_exec_db(1, session);
        }
        vdb_exec_db(1, session);
    }
    // Done without repair as well. The store then serves only the existence check and the row
    // counts, and emptying it makes room for further keys.
    p.keys.clear();
}

// ---------------------------------------------------------------- collecting parents

bool key_empty(const unsigned char *p, const DdColumn *c);
std::string key_text(const DdColumn *c, const unsigned char *p);

// The nullify pass: the table's optional references to rows that do not
// exist are set to the column's empty (default) value, row by row under
// lock.
void nullify_keys(Parent &p)
{
    // One optional reference with its own cursor on the table it points to. The buffer address is
    // given to vdb_open_record before the Target is moved into refs; a moved vector keeps its
    // storage, so the address stays valid, whereas a copy would have another one.
    struct Target {
        const DdFromRef *ref;
        std::string table;
        DdTable *dd = nullptr;
        DbCursor *cursor = nullptr;
        std::vector<unsigned char> row;
    };
    std::vector<Target> refs;
    for (int i = 0; i < p.dd->from_count; ++i) {
        const DdFromRef &r = p.dd->from_refs[i];
        // Mandatory references are left as they are. The test is switched_off and not counted(),
        // so optional references that keep no counter are nullified too.
        if (!(r.mode & REF_OPTIONAL) || switched_off(r.mode)) continue;
        if (!r.column) {
            std::fprintf(stderr, "Column %s not defined\n", r.column_name);
            continue;
        }
        Target t;
        t.ref = &r;
        // The first eight characters of ref_name are the table; the column part follows them.
        t.table.assign(r.ref_name, 8);
        t.dd = ddtable(t.table.c_str());
        if (!t.dd || !t.dd->key_column) {
            std::fprintf(stderr, "Column %s not defined\n", r.ref_name);
            continue;
        }
        t.row.assign(size_t(t.dd->int_len) + 1, 0);
        if (vdb_open_record(&t.cursor, t.table.c_str(), p.company, t.row.data(), session) != 0) {
            std::fprintf(stderr, "Error %d for vdb_open on %s%03d\n", vdb_errno, t.table.c_str(), p.company);
            continue;
        }
        refs.push_back(std::move(t));
    }
    if (refs.empty()) {
        std::fprintf(stderr, "\n");
        return;
    }
    int n = 0;
    set_signal_table(p.table.c_str(), p.company);
    set_signal_rownum(&n);
    // Actions 2 and 6 stand where print_refcnt uses 1 and 5, since a row read here may be
    // rewritten by action 23 below.
    for (int action = 2;; action = 6) {
        if (vdb_exec_row(p.cursor, action, 0, p.company) != 0) {
            if (vdb_errno != 110 && vdb_errno != 111)
                std::fprintf(stderr, "Read FIRST error %d on table %s\n", vdb_errno, p.table.c_str());
            break;
        }
        vdb_check_signal();
        bool changed = false;
        for (auto &t : refs) {
            const DdColumn *col = t.ref->column;
            unsigned char *key = p.row.data() + col->offset;
            if (key_empty(key, col)) continue;
            const DdColumn *pk = t.dd->key_column;
            std::memset(t.row.data(), 0, t.row.size());
            // The child column and the parent key may differ in length, so only the shorter length
            // is copied; the rest of the cleared buffer stays zero.
            std::memcpy(t.row.data() + pk->offset, key, std::min<size_t>(col->length, pk->length));
            if (vdb_exec_row(t.cursor, 13, 0, p.company) == 0) continue;
            // Only 111 proves that the parent row is missing. After any other error the reference
            // is kept, because the row may well exist.
            if (vdb_errno != 111) {
                std::fprintf(stderr, "Read error %d for DB_EQ on table %.*s\n", vdb_errno, 8, t.table.c_str());
                continue;
            }
            // Has to come before the overwrite below, which destroys the key being shown.
            if (opt.debug)
                std::fprintf(stderr, "Nullify [%s->%s] %s\n", t.ref->column_name, t.ref->ref_name,
                             key_text(col, key).c_str());
            // Without a default row, text is filled with spaces and other types with zeros.
            // key_empty accepts both, so a later run passes over these references.
            if (p.dd->default_row) std::memcpy(key, p.dd->default_row + col->offset, col->length);
            else std::memset(key, col->type == DD_STRING || col->type == DD_MBSTRING ? ' ' : 0, col->length);
            changed = true;
        }
        // One rewrite covers all references changed in the row.
        if (changed && vdb_exec_row(p.cursor, 23, 0, p.company) != 0)
            std::fprintf(stderr, "Rewrite failed error %d\n", vdb_errno);
        if (++n % kCommitEvery == 0) vdb_exec_db(1, session);
        if (n % 100 == 0) progress(n);
    }
    vdb_exec_db(1, session);
    set_signal_table(nullptr, 0);
    progress(n);
    std::fprintf(stderr, "\n");
    for (auto &t : refs)
        if (t.cursor && vdb_close(t.cursor) != 0)
            std::fprintf(stderr, "Error %d for vdb_close on %s%03d\n", vdb_errno, t.table.c_str(), p.company);
}

// The order is fixed: the list of old counters must be taken before action 9 clears them. The
// parent is closed at the end, and count_child opens it again for counting.
void do_special_compnr(Parent &p)
{
    if (!open_parent(p)) die();
    if (opt.before) {
        report(p.table.c_str(), p.company, 'B', nullptr);
        std::fprintf(stderr, "\n");
        print_refcnt(p, open_list(&before_fp, opt.before));
    }
    // Only the progress line is written here. The list itself comes from finish_child, once the
    // new counters are in the table.
    if (opt.after) {
        report(p.table.c_str(), p.company, 'A', nullptr);
        std::fprintf(stderr, "\n");
    }
    if (opt.repair) {
        vdb_exec_db(1, session);
        report(p.table.c_str(), p.company, 'Z', nullptr);
        std::fprintf(stderr, "*\n");
        int arg = 0;
        // A table that does not exist (506) has nothing to clear. Any other error ends the run,
        // because write_keys adds to what is there: an uncleared 5 with 3 child rows would end as
        // 8.
        if (vdb_exec_table(p.cursor, 9, &arg, p.company) != 0 && vdb_errno != 506) {
            std::fprintf(stderr, " Clear reference counters error %d on table %s%03d\n", vdb_errno, p.table.c_str(),
                         p.company);
            die();
        }
        vdb_exec_db(1, session);
    }
    if (opt.nullify) {
        report(p.table.c_str(), p.company, 'N', nullptr);
        nullify_keys(p);
    }
    close_parent(p);
}

// Registers the table as a parent if at least one counted reference points to it, then follows its
// own counted references upwards. Asking for order lines thus also takes in the orders and, from
// there, the customers. A parent is registered before its references are followed, so a cycle A to
// B to A stops at find_parent.
void collect_dd_to_update(const std::string &table, int company)
{
    DdTable *dd = ddtable(table.c_str());
    if (!dd) {
        std::fprintf(stderr, "No DD found for %s\n", table.c_str());
        return;
    }
    bool is_parent = false;
    for (int i = 0; i < dd->to_count; ++i) is_parent |= counted(dd->to_refs[i].mode);
    if (is_parent && !find_parent(table, company)) {
        Parent p;
        p.table = table;
        p.company = company;
        p.dd = dd;
        p.keys = std::map<std::string, KeyEntry, KeyOrder>(KeyOrder{dd->key_column});
        parents.push_back(std::move(p));
        if (opt.before || opt.after || opt.check || opt.repair || opt.nullify) do_special_compnr(parents.back());
    }
    // With -s the climb to further parents is left out. It is also pointless without check or
    // repair, because then nothing is counted.
    if (opt.single || !(opt.check || opt.repair)) return;
    for (int i = 0; i < dd->from_count; ++i) {
        const DdFromRef &r = dd->from_refs[i];
        if (!counted(r.mode)) continue;
        std::string parent(r.ref_name, 8);
        if (parent != table && !find_parent(parent, company)) collect_dd_to_update(parent, company);
    }
}

// ---------------------------------------------------------------- counting

struct ChildRef {
    const DdFromRef *ref;
    Parent *parent;
    // Child rows that were counted, summed over all companies read. Empty optional references and
    // those to missing parents are not included.
    int rows = 0;
};

// Text is empty when it holds only spaces and zero bytes, other types when all bytes are zero. The
// number 0 therefore counts as no reference.
bool key_empty(const unsigned char *p, const DdColumn *c)
{
    if (c->type == DD_STRING || c->type == DD_MBSTRING) {
        for (int i = 0; i < c->length; ++i)
            if (p[i] != ' ' && p[i] != 0) return false;
        return true;
    }
    for (int i = 0; i < c->length; ++i)
        if (p[i] != 0) return false;
    return true;
}

// The key values of a child row as the undefined-references file shows them.
std::string key_text(const DdColumn *c, const unsigned char *p)
{
    if (c->type == DD_STRING || c->type == DD_MBSTRING) {
        std::string t(reinterpret_cast<const char *>(p), c->length);
        while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.pop_back();
        return t;
    }
    // These lengths are shown as signed big-endian integers. Only the first byte carries the sign:
    // FF FE gives -1 * 256 + 254 = -2.
    if (c->length == 1 || c->length == 2 || c->length == 4) {
        int64_t v = int8_t(p[0]);
        for (int i = 1; i < c->length; ++i) v = v * 256 + p[i];
        return std::to_string(v);
    }
    // Other lengths, such as those of combined keys, are shown as two hex digits per byte.
    std::string t;
    char b[4];
    for (int i = 0; i < c->length; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        t += b;
    }
    return t;
}

// After a child: its counts per reference, and the parents whose child
// references have all been read written out.
void finish_child(const std::string &child, int company, std::vector<ChildRef> &refs)
{
    for (auto &cr : refs) {
        std::fprintf(stderr, "%s%03d %c %.*s%03d%-*s %7d %s%03d%s\n", child.c_str(), company, opt.repair ? 'R' : 'C', 8,
                     cr.parent->table.c_str(), cr.parent->company, 9, cr.ref->ref_name + 8, cr.rows, child.c_str(),
                     company, cr.ref->column_name + 8);
        Parent &p = *cr.parent;
        // Goes down once per reference, matching the way count_all counted up. At zero the order
        // is fixed: write_keys needs the open cursor, the list must see the written counters, and
        // closing comes last.
        if (--p.children_left == 0) {
            write_keys(p);
            if (opt.after) {
                report(p.table.c_str(), p.company, 'A', nullptr);
                std::fprintf(stderr, "\n");
                print_refcnt(p, open_list(&after_fp, opt.after));
            }
            close_parent(p);
            p.written = true;
        }
    }
}

// One child row's reference (or a group of amount rows with that key)
// into the parent's key store; false after a failed equal read.
bool account(ChildRef &cr, const unsigned char *key, int32_t amount)
{
    const DdColumn *col = cr.ref->column;
    // An empty optional reference points nowhere on purpose, so it is neither counted nor listed.
    // An empty mandatory one is looked up like any other key.
    if ((cr.ref->mode & REF_OPTIONAL) && key_empty(key, col)) return true;
    Parent &p = *cr.parent;
    std::string bytes(reinterpret_cast<const char *>(key), col->length);
    auto it = p.keys.find(bytes);
    if (it == p.keys.end()) {
        // With ref_key_buffer at 10000 the store is written out when it holds 9999 keys and a new
        // one arrives. Values below 2 are raised to 2, which leaves room for a single key. This
        // must happen before the new entry goes in, since write_keys clears the map.
        if (p.keys.size() + 1 >= size_t(res.key_buffer > 1 ? res.key_buffer : 2)) write_keys(p);
        const DdColumn *pk = p.dd->key_column;
        std::memset(p.row.data(), 0, p.row.size());
        std::memcpy(p.row.data() + pk->offset, key, std::min<size_t>(col->length, pk->length));
        KeyEntry e;
        if (vdb_exec_row(p.cursor, 13, 0, p.company) == 0) e.state = 1;
        else if (vdb_errno == 111) e.state = 2;
        else {
            std::fprintf(stderr, " Read EQ err %d on table %s%03d\n", vdb_errno, p.table.c_str(), p.company);
            return false;
        }
        // With ref_save_only_found set, missing keys take no room in the store, but each further
        // row with such a key is read and listed again. The iterator then stays at end(), which is
        // harmless because state 2 returns before it is used.
        if (e.state == 1 || res.save_only_found == 0) it = p.keys.emplace(bytes, e).first;
        if (e.state == 2) {
            if (opt.undefined) {
                // Kept across calls so that the heading is written only when the reference differs
                // from the one listed last.
                static std::string last;
                FILE *fp = open_list(&undef_fp, opt.undefined);
                std::string name = std::string(cr.ref->column_name) + " -> " + cr.ref->ref_name;
                if (name != last) std::fprintf(fp, "%s -> %s\n", cr.ref->column_name, cr.ref->ref_name);
                last = name;
                std::fprintf(fp, "%s\n", key_text(col, key).c_str());
            }
            return true;
        }
    } else if (it->second.state == 2) {
        return true;
    }
    // amount is 1 for a plain row and the group's count for a grouped one, so a group of 40 rows
    // adds 40 in one step.
    cr.rows += amount;
    if (counts_delete(cr.ref->mode)) it->second.refcntd += amount;
    if (counts_update(cr.ref->mode)) it->second.refcntu += amount;
    return true;
}

// The physical company of table in logical company k.
int physical_of(const std::string &table, int k)
{
    // A negative answer is taken as "not mapped", and the company stands for itself.
    int phys = compnrLogicToPhysic(compnrGetCompnrData(table.c_str()), k);
    return phys < 0 ? k : phys;
}

// The tool's own sequential query: a column list (or one grouped column and
// its count) of the child, each selected value delivered into the row
// buffer at the next of the offsets computed for the query. The shared
// sequential query of the tools reads whole rows only.
struct RefSeq {
    std::vector<unsigned char> row;
    // The order must match the select list, because values are assigned by position and not by
    // name. Pointers to the elements serve as handles, so the vector must not grow once the query
    // is parsed.
    std::vector<int> offsets;   // one per selected value, in select order
    size_t handed_out = 0;
};
// The callbacks have no parameter for a context, so the running query is reached through this
// pointer. count_query sets it before parsing and clears it before its local RefSeq goes out of
// scope.
RefSeq *ref_seq = nullptr;

void ref_seq_error(int code, const char *text) { std::fprintf(stderr, "[%d] %s\n", code, text ? text : ""); }

// Hands out the address of the next offset as the handle for one selected value, and null once all
// are given out.
void *ref_seq_crt_var(const char *, int, void **, int *size, int)
{
    if (size) *size = 0;
    if (!ref_seq || ref_seq->handed_out >= ref_seq->offsets.size()) return nullptr;
    return &ref_seq->offsets[ref_seq->handed_out++];
}

// Copies a value to the offset its handle points to, cut off at the end of the row buffer.
void ref_seq_put_var(void *handle, const void *data, int, int length, const int *)
{
    if (!ref_seq || !handle || !data || length <= 0) return;
    size_t at = size_t(*static_cast<const int *>(handle));
    if (at >= ref_seq->row.size()) return;
    std::memcpy(ref_seq->row.data() + at, data, std::min(size_t(length), ref_seq->row.size() - at));
}

// The callbacks of the tool's query for the length of one query call.
struct RefSeqCallbacks {
    // The constructor keeps the callbacks it replaces and the destructor puts them back. The
    // object lives only around the parse, fetch and close calls, so the reads that account makes
    // between two fetches run with the previous callbacks in place.
    SqlCallback saved[3];
    RefSeqCallbacks()
    {
        saved[0] = sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<SqlCallback>(ref_seq_error));
        saved[1] = sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<SqlCallback>(ref_seq_crt_var));
        saved[2] = sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<SqlCallback>(ref_seq_put_var));
    }
    ~RefSeqCallbacks()
    {
        sql_init_func(SQL_FUNC_ERROR, saved[0]);
        sql_init_func(SQL_CRT_EXTVAR, saved[1]);
        sql_init_func(SQL_PUT_EXTVAR, saved[2]);
    }
};

// Drops the part up to the first dot, because the query puts its own alias "a." in front.
const char *column_part(const DdColumn *c)
{
    const char *dot = std::strchr(c->name, '.');
    return dot ? dot + 1 : c->name;
}

// Reads the fetched rows of one query; false when the counting of this
// child has to end. With grouped, refs holds the one reference counted and
// each row carries its count, a 32-bit big-endian value after the key.
bool count_query(const std::string &child, int k, DdTable *cd, std::vector<ChildRef *> &refs, bool grouped)
{
    RefSeq seq;
    // The four extra bytes hold the group count when the key is the last column: with a row of 100
    // bytes and a key at 90 of length 10, the count takes bytes 100 to 103.
    seq.row.assign(size_t(cd->int_len) + 4, 0);
    std::string text = "select ";
    for (ChildRef *cr : refs) {
        text += "a." + std::string(column_part(cr->ref->column)) + ", ";
        // Text and offset are appended in the same pass, which keeps the select list and the
        // offsets in step. Two references give "select a.x, a.y from" and two offsets.
        seq.offsets.push_back(cr->ref->column->offset);
    }
    int count_at = 0;
    if (grouped) {
        count_at = refs[0]->ref->column->offset + refs[0]->ref->column->length;
        text += "count(*):a ";
        seq.offsets.push_back(count_at);
    } else {
        text.resize(text.size() - 2);
    }
    text += " from " + child + " a";
    if (grouped) text += " group by " + std::string(column_part(refs[0]->ref->column));
    if (res.use_hints && res.sql_buffer > 0)
        text += " hint all rows and buffer " + std::to_string(res.sql_buffer) +
                " rows and array fetching and array size " + std::to_string(res.sql_buffer);

    report(child.c_str(), k, opt.repair ? 'R' : 'C', nullptr);
    ref_seq = &seq;
    SqlQuery *q = nullptr;
    int n = 0;
    bool go_on = true, ok = false;
    {
        RefSeqCallbacks swap;
        q = sql_parse(text.c_str(), session, 0);
        if (!q) std::fprintf(stderr, "sql_parse error %d Query '%s'\n", vdb_errno, text.c_str());
        else if (sql_exec(q, k) < 0) std::fprintf(stderr, "sql_exec error %d Company %d\n", vdb_errno, k);
        else ok = true;
    }
    // A child table that does not exist simply has no rows. go_on stays true, so the remaining
    // companies are still read.
    if (!ok && vdb_errno == 506) {
        std::fprintf(stderr, " Table %s%03d doesn't exist\n", child.c_str(), k);
    } else if (!ok) {
        std::fprintf(stderr, " Read first/next error %d on table %s%03d\n", vdb_errno, child.c_str(), k);
        go_on = false;
    } else {
        set_signal_table(child.c_str(), k);
        set_signal_rownum(&n);
        for (;;) {
            int rc;
            {
                RefSeqCallbacks swap;
                rc = sql_fetch(q);
            }
            // A non-zero return also marks the end of the rows; with vdb_errno 0, 110 or 111 it is
            // no error.
            if (rc != 0) {
                if (vdb_errno != 0 && vdb_errno != 111 && vdb_errno != 110) {
                    std::fprintf(stderr, " Read first/next error %d on table %s%03d\n", vdb_errno, child.c_str(), k);
                    go_on = false;
                }
                break;
            }
            vdb_check_signal();
            ++n;
            if (n % 100 == 0) progress(n);
            int32_t amount = 1;
            if (grouped) {
                // The count may lie over the bytes of the column behind the key. That does no
                // harm, since a grouped query selects only the key.
                const unsigned char *c = seq.row.data() + count_at;
                amount = int32_t(uint32_t(c[0]) << 24 | uint32_t(c[1]) << 16 | uint32_t(c[2]) << 8 | c[3]);
            }
            bool failed = false;
            for (ChildRef *cr : refs)
                if (!account(*cr, seq.row.data() + cr->ref->column->offset, amount)) {
                    failed = true;
                    break;
                }
            if (failed) {
                go_on = false;
                break;
            }
        }
    }
    // The query is closed under the tool's callbacks, while ref_seq still points to seq.
    if (q) {
        RefSeqCallbacks swap;
        sql_close(q);
    }
    ref_seq = nullptr;
    set_signal_table(nullptr, 0);
    progress(n);
    std::fprintf(stderr, "\n");
    vdb_exec_db(1, session);
    return go_on;
}

// The queries over the child in company k for the references in refs:
// one for all of them, or with ref_use_group_by one grouped query per
// reference.
bool count_child_in(const std::string &child, int k, DdTable *cd, std::vector<ChildRef *> &refs)
{
    // Plain counting reads the child once for all its references. A group can have only one key,
    // so grouping needs one query per reference: three references mean three queries.
    if (!res.use_group_by) return count_query(child, k, cd, refs, false);
    for (ChildRef *cr : refs) {
        std::vector<ChildRef *> one{cr};
        if (!count_query(child, k, cd, one, true)) return false;
    }
    return true;
}

// Finds the counted references of the child whose parents were collected, works out in which
// companies the matching rows lie, reads each of these and settles the result in finish_child.
void count_child(const std::string &child, int company)
{
    DdTable *cd = ddtable(child.c_str());
    if (!cd) {
        std::fprintf(stderr, "No DD found for %s\n", child.c_str());
        return;
    }
    std::vector<ChildRef> refs;
    for (int i = 0; i < cd->from_count; ++i) {
        const DdFromRef &r = cd->from_refs[i];
        if (!counted(r.mode) || !r.column) continue;
        Parent *p = find_parent(std::string(r.ref_name, 8), company);
        if (!p) continue;
        if (p->written) {
            std::fprintf(stderr, "ERROR for parent :%s child :%s, corrupt dd's\n", p->table.c_str(), child.c_str());
            continue;
        }
        if (!open_parent(*p)) return;
        refs.push_back({&r, p});
    }
    if (refs.empty()) return;
    // The companies whose child rows reach these parents: the given one,
    // each parent's physical company and every logical company mapped
    // onto it.
    std::vector<int> companies{company};
    auto add = [&](int k) {
        if (std::find(companies.begin(), companies.end(), k) == companies.end()) companies.push_back(k);
    };
    bool too_many = false;
    for (const auto &cr : refs) {
        add(cr.parent->company);
        CompnrMapping *m = compnrGetCompnrData(cr.parent->table.c_str());
        // If companies 1 and 2 of the parent share physical company 1, child rows of company 2
        // also point to the parent rows of company 1 and must be counted there.
        for (int k = 0; m && k < 1000; ++k)
            if (compnrLogicToPhysic(m, k) == cr.parent->company) add(k);
    }
    if (companies.size() > 1000) {
        std::fprintf(stderr, "Number of logical companies (%d) exceed maximum (%d)\n", int(companies.size()), 1000);
        std::fprintf(stderr, "%s%03d not checked\n", child.c_str(), company);
        too_many = true;
    }
    for (size_t i = 0; !too_many && i < companies.size(); ++i) {
        int k = companies[i];
        // Example: if company 2 of the child is stored in company 1, reading both would count the
        // same rows twice.
        if (physical_of(child, k) != k) continue;   // the child's rows of k are those of another company
        std::vector<ChildRef *> taking;
        // Rows of company k count only for parents whose table, seen from k, is the one in the
        // parent's own company. The parents of one child can be mapped differently, so this is
        // decided per reference.
        for (auto &cr : refs)
            if (physical_of(cr.parent->table, k) == cr.parent->company) taking.push_back(&cr);
        if (!taking.empty() && !count_child_in(child, k, cd, taking)) break;
    }
    finish_child(child, company, refs);
}

// Works in two passes because children_left must be complete for all parents before the first
// child is read; otherwise a parent could reach zero too early. A parent with three counted
// references from two child tables gets 3 in children_left but only two entries in children.
void count_all()
{
    std::vector<TargetEntry> children;
    for (auto &p : parents) {
        for (int i = 0; i < p.dd->to_count; ++i) {
            const DdToRef &r = p.dd->to_refs[i];
            if (!counted(r.mode)) continue;
            ++p.children_left;
            std::string child(r.column_name, 8);
            bool seen = false;
            for (const auto &c : children) seen |= c.table == child && c.company == p.company;
            if (!seen) children.push_back({child, p.company});
        }
    }
    for (const auto &c : children) count_child(c.table, c.company);
}

}  // namespace

int main(int argc, char **argv)
{
    vdb_set_progname(argv[0]);
    const char *prog = vdb_progname();
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (a[0] != '-' || !a[1]) {
            usage(prog);
            return 0;
        }
        // Takes the value from the same argument (-Bfile) or from the next one (-B file),
        // advancing i in the second case. A missing value shows the usage and ends with status 0.
        auto value = [&]() -> const char * {
            if (a[2]) return a + 2;
            if (i + 1 < argc) return argv[++i];
            usage(prog);
            std::exit(0);
        };
        switch (a[1]) {
        case 'U': usage(prog); help(); return 0;
        case 'v': case 'V': print_version(0); return 0;
        case 'a': opt.after = "ref_after"; break;
        case 'A': opt.after = value(); break;
        case 'b': opt.before = "ref_before"; break;
        case 'B': opt.before = value(); break;
        case 'l': opt.undefined = "ref_undefined"; break;
        case 'L': opt.undefined = value(); break;
        case 'c': opt.check = true; break;
        case 'd': opt.debug = true; break;
        case 'r': opt.repair = true; break;
        case 's': opt.single = true; break;
        case 'n': opt.nullify = true; break;
        case 'p': opt.package = value(); break;
        case 'I': opt.infile = value(); break;
        // Redirects the whole standard error stream, so progress lines and messages after this
        // option go to the file.
        case 'E': if (!std::freopen(value(), "w", stderr)) return 1; break;
        case 'O': if (!std::freopen(value(), "w", stdout)) return 1; break;
        case 'N':
        case 'C': {
            // Both options take all following arguments up to the next one that starts with a
            // dash, besides a value attached directly, as in -C100.
            bool tables = a[1] == 'N';
            std::vector<const char *> list;
            if (a[2]) list.push_back(a + 2);
            while (i + 1 < argc && argv[i + 1][0] != '-') list.push_back(argv[++i]);
            for (const char *v : list) {
                if (tables) {
                    opt.tables.push_back(v);
                    continue;
                }
                if (opt.companies.size() >= size_t(kMaxCompanies)) {
                    std::fprintf(stderr, "FATAL ERROR: More than %d company numbers given (%s)\n", kMaxCompanies, v);
                    return 1;
                }
                char *end = nullptr;
                long c = std::strtol(v, &end, 10);
                // The whole text must be a number: an empty value, 12x and 1000 are all refused.
                if (!*v || *end || c < 0 || c > 999) {
                    std::fprintf(stderr,
                                 "FATAL ERROR: Invalid Company number %s. The number should lie between 0 and 999!\n", v);
                    return 1;
                }
                opt.companies.push_back(int(c));
            }
            break;
        }
        default: usage(prog); return 0;
        }
    }
    set_signals();
    res.save_only_found = resource("ref_save_only_found", 0);
    res.use_group_by = resource("ref_use_group_by", 0);
    res.key_buffer = resource("ref_key_buffer", 10000);
    res.use_hints = resource("ref_use_query_hints", 1);
    res.sql_buffer = resource("ref_sql_buffer_size", 128);

    if (vdb_init_api(prog, "1", 0, nullptr) != 0) {
        std::fprintf(stderr, "FATAL ERROR: Initialization failed\n");
        return 1;
    }
    if (vdb_logon(user_info.user_name) != 0) {
        std::fprintf(stderr, "FATAL ERROR: logon failed (error %d)\n", vdb_errno);
        return 1;
    }
    session = vdb_start_session(prog);
    // die() would skip the logoff here, because it looks at session, so the logon is ended
    // explicitly.
    if (session <= 0) {
        std::fprintf(stderr, "FATAL ERROR: session failed (error %d)\n", vdb_errno);
        vdb_logoff();
        return 1;
    }
    std::fprintf(stderr, "Table       M Reference            Count   More Info\n"
                         "----------- - -------------------- ------- -----------------------\n");
    if (!opt.infile && opt.tables.empty()) std::fprintf(stderr, "No tables specified (use -I or -N)\n");
    if (opt.infile) {
        FILE *f = std::fopen(opt.infile, "r");
        if (!f) {
            std::fprintf(stderr, "Can't open %s (errno %d)\n", opt.infile, errno);
            die();
        }
        char line[1024];
        while (std::fgets(line, sizeof line, f)) {
            std::string l = line;
            // A line without a newline is accepted only as the last one of the file. Elsewhere it
            // means that fgets cut a longer line at the size of the buffer.
            bool whole = !l.empty() && l.back() == '\n';
            while (!l.empty() && (l.back() == '\n' || l.back() == '\r' || l.back() == ' ')) l.pop_back();
            if (l.size() > size_t(kMaxInfileLine) || (!whole && !std::feof(f))) {
                std::fprintf(stderr, "FATAL ERROR: Line longer than %d characters in %s\n", kMaxInfileLine,
                             opt.infile);
                std::fclose(f);
                die();
            }
            if (!l.empty()) take_table_argument(l);
        }
        std::fclose(f);
    }
    for (const auto &t : opt.tables) take_table_argument(t);
    // All targets are collected, and with repair their counters cleared, before counting starts. A
    // clear in the middle of the counting would wipe counts already written.
    for (const auto &t : targets) collect_dd_to_update(t.table, t.company);
    if (opt.check || opt.repair) count_all();
    for (FILE *fp : {before_fp, after_fp, undef_fp})
        if (fp) std::fclose(fp);
    // A last vdb_exec_db comes before the session is stopped, and the logoff comes last, as the
    // session was started after the logon.
    vdb_exec_db(1, session);
    vdb_stop_session(session);
    vdb_logoff();
    return 0;
}
