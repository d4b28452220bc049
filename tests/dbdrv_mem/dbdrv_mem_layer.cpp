// DBMS layer of the test driver over tables in memory.
//
// The call log is the file named by DBDRV_MEM_LOG (none when unset), one
// line per slot call: the slot's name and its arguments. Level 1 (driver
// level 65), 64 sessions; the exec_server slot hands every code to the
// framework's generic operation.
//
// Tables live in memory by physical name ("t" table name and the physical
// company), rows by their primary key; they are dropped when the server
// detaches. A transaction keeps an undo list of the rows it changed, so an
// abort puts every row back. Level-1 cursors open only on tables that
// exist (506 otherwise). The limits of string, raw and column counts come
// from DBDRV_MEM_MAX_STRING, DBDRV_MEM_MAX_RAW and DBDRV_MEM_MAX_COLUMNS;
// DBDRV_MEM_HASHED ("table:index,..." ) marks indexes as hashed.
//
// Reads go in the order of the cursor's index (the primary index until a
// change of order): by the index's key, rows of equal keys by their primary
// key. Each cursor remembers the row it stands on, so next and prev go on
// from there and a keyed read (gt, gteq, equal, less, eqle) takes its key
// from the cursor's row. Every row action is logged with the index, the key
// it was given and its outcome ("=> 0" or "=> <error>").
//
// Test switches, each "table:n,m;table2:k" with 1-based row numbers in
// primary-key order (of any company): DBDRV_MEM_LOCKED rows answer every
// read that reaches them with 107 and the cursor stays before them (a read
// again meets the lock again); DBDRV_MEM_DENIED rows answer 208 and the
// cursor stands on the refused row, so the next read goes on after it.
// DBDRV_MEM_SLOW makes every read wait that many milliseconds.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include <unistd.h>

#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_session.h"

namespace {

// One row in the order of an index: its key in that index, then its
// primary key, which orders rows of equal keys.
struct MemEntry {
    std::string key;
    const std::string *primary;
    const char *row;   // the row's bytes, while the table is unchanged
};

struct MemOrder {
    uint64_t version = 0;
    std::vector<MemEntry> entries;
    // The entries' keys again, packed at the index's key width: a keyed
    // read searches these few bytes instead of the entries.
    std::string keys;
    size_t width = 0;
};

struct MemTable {
    std::map<std::string, std::string> rows;   // primary key -> row
    uint64_t version = 1;                      // grows with every change
    std::map<int, MemOrder> orders;            // by index number, rebuilt when stale
};
std::map<std::string, MemTable> mem_tables;

// Where a cursor stands: the entry of the row read last.
struct MemPosition {
    bool valid = false;
    std::string key;
    // The row's primary key: held at its table entry while the table stays
    // as it was (a read then touches no more of the row than its bytes),
    // copied before anything changes the table.
    const std::string *primary_at = nullptr;
    std::string primary;
    const MemTable *table = nullptr;   // the order `at` indexes, while unchanged
    uint64_t version = 0;
    int index = 0;
    size_t at = 0;
};
std::map<const DbsCursor *, MemPosition> mem_positions;

// The position of the cursor read last: a join reads one cursor many times
// in a row. Map nodes stay put until erased, and every erase forgets it.
const DbsCursor *mem_last_cursor = nullptr;
MemPosition *mem_last_position = nullptr;

MemPosition &mem_position_of(const DbsCursor *c)
{
    if (c != mem_last_cursor || !mem_last_position) {
        mem_last_position = &mem_positions[c];
        mem_last_cursor = c;
    }
    return *mem_last_position;
}

// Before a table changes: the positions on it keep their own copy of their
// row's primary key, since the entry it stands at may go.
void mem_changing(const MemTable &t)
{
    for (auto &[cursor, pos] : mem_positions)
        if (pos.primary_at && pos.table == &t) {
            pos.primary = *pos.primary_at;
            pos.primary_at = nullptr;
        }
}

const std::string &mem_primary(const MemPosition &pos) { return pos.primary_at ? *pos.primary_at : pos.primary; }

void mem_forget_position(const DbsCursor *c)
{
    mem_positions.erase(c);
    mem_last_cursor = nullptr;
    mem_last_position = nullptr;
}

struct MemUndo {
    std::string table, key;
    std::optional<std::string> before;   // none: the row did not exist
};
std::map<DbsSession *, std::vector<MemUndo>> mem_undo;

int mem_log_fd = -2;   // -2 not opened yet, -1 none
std::string mem_log_path;   // the DBDRV_MEM_LOG it was opened for

// Whether the call log is open (following DBDRV_MEM_LOG).
bool mem_logging(bool follow = true);

// One line per slot call into the call log; nothing is formatted without one.
void mem_call(const char *format, ...) __attribute__((format(printf, 1, 2)));
void mem_call(const char *format, ...)
{
    if (!mem_logging(false))
        return;

    char line[512];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(line, sizeof line - 1, format, ap);
    va_end(ap);
    if (n < 0)
        return;
    if (n > static_cast<int>(sizeof line) - 2)
        n = static_cast<int>(sizeof line) - 2;
    line[n] = '\n';
    ssize_t w = write(mem_log_fd, line, static_cast<size_t>(n) + 1);
    (void)w;
}

// Whether the log is open; `follow` reads the variable again (every slot
// but the row actions: a process that serves several logs in turn, tests
// in process, follows it without a look at it per row).
bool mem_logging(bool follow)
{
    if (!follow && mem_log_fd != -2)
        return mem_log_fd >= 0;
    const char *path = std::getenv("DBDRV_MEM_LOG");
    if (mem_log_fd == -2 || mem_log_path != (path ? path : "")) {
        if (mem_log_fd >= 0)
            close(mem_log_fd);
        mem_log_path = path ? path : "";
        mem_log_fd = path && *path ? open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600) : -1;
    }
    return mem_log_fd >= 0;
}

int mem_env(const char *name, int fallback)
{
    const char *v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

std::string mem_physical(const DbsTableDD *dd)
{
    char name[24];
    std::snprintf(name, sizeof name, "t%s%03d", dd->table, dd->physical_company);
    return name;
}

const DbsTableDD *mem_dd(DbsCursor *c) { return c && c->table ? c->table->dictionary : nullptr; }

// The physical name and table of a dictionary, kept for the row actions
// (they come by the million); forgotten whenever a table goes or comes.
struct MemNamed {
    std::string name;
    MemTable *table;
};
std::map<const DbsTableDD *, MemNamed> mem_named;
// The entry looked up last, cleared with the map.
const DbsTableDD *mem_last_dd = nullptr;
const MemNamed *mem_last_named = nullptr;

void mem_forget_named()
{
    mem_named.clear();
    mem_last_dd = nullptr;
    mem_last_named = nullptr;
}

const MemNamed &mem_named_of(const DbsTableDD *dd)
{
    if (dd == mem_last_dd && mem_last_named)
        return *mem_last_named;
    auto it = mem_named.find(dd);
    if (it == mem_named.end()) {
        std::string name = mem_physical(dd);
        auto t = mem_tables.find(name);
        it = mem_named.insert_or_assign(dd, MemNamed{name, t == mem_tables.end() ? nullptr : &t->second}).first;
    }
    mem_last_dd = dd;
    mem_last_named = &it->second;
    return it->second;
}

std::string mem_key(DbsCursor *c, const unsigned char *row)
{
    const DbsIndex *primary = search_index(mem_dd(c), 1);
    std::string key(static_cast<size_t>(dbs_key_size(primary)), '\0');
    if (primary)
        dbs_extract_key(reinterpret_cast<unsigned char *>(key.data()), row, primary);
    return key;
}

void mem_remember(DbsSession *s, const std::string &table, const std::string &key)
{
    MemTable &t = mem_tables[table];
    auto it = t.rows.find(key);
    mem_undo[s].push_back(MemUndo{table, key, it == t.rows.end() ? std::nullopt : std::optional(it->second)});
}

// The switches as last read: at every read that starts a scan (not next or
// prev), so that a scan sees one setting throughout.
struct MemSwitches {
    std::string locked, denied;
    int slow = 0;
} mem_switches;

// One pass over the environment for the three switches (reads come by the
// million).
void mem_read_switches()
{
    const char *l = nullptr, *d = nullptr, *w = nullptr;
    for (char **e = environ; e && *e; ++e) {
        // The first byte turns nearly every variable away before a compare.
        if (**e != 'D' || std::strncmp(*e, "DBDRV_MEM_", 10) != 0)
            continue;
        const char *rest = *e + 10;
        if (std::strncmp(rest, "LOCKED=", 7) == 0)
            l = rest + 7;
        else if (std::strncmp(rest, "DENIED=", 7) == 0)
            d = rest + 7;
        else if (std::strncmp(rest, "SLOW=", 5) == 0)
            w = rest + 5;
    }
    if (!l)
        mem_switches.locked.clear();
    else if (mem_switches.locked != l)
        mem_switches.locked = l;
    if (!d)
        mem_switches.denied.clear();
    else if (mem_switches.denied != d)
        mem_switches.denied = d;
    mem_switches.slow = w && *w ? std::atoi(w) : 0;
}

int mem_attach_server(DbsServer *)
{
    mem_logging(true);
    mem_call("attach_server");
    return 0;
}
int mem_detach_server(DbsServer *)
{
    mem_call("detach_server");
    mem_tables.clear();
    mem_forget_named();
    mem_undo.clear();
    mem_positions.clear();
    mem_last_cursor = nullptr;
    mem_last_position = nullptr;
    return 0;
}
int mem_exec_server(DbsServer *server, int32_t code, unsigned char **block, uint16_t *length)
{
    mem_call("exec_server code %d length %u", code, static_cast<unsigned>(*length));
    return vdb_exec_server(server, code, block, length);
}
int mem_attach_session(DbsSession *s) { mem_call("attach_session %d", s->id); return 0; }
int mem_detach_session(DbsSession *s) { mem_call("detach_session %d", s->id); return 0; }
int mem_open_session(DbsSession *s)
{
    mem_logging(true);
    mem_call("open_session %d", s->id);
    return 0;
}
int mem_close_session(DbsSession *s)
{
    mem_call("close_session %d", s->id);
    mem_undo.erase(s);
    return 0;
}

int mem_exec_session(DbsSession *s, int32_t action)
{
    mem_call("exec_session %d action %d", s->id, action);
    int a = action & 0xff;
    if (a == DB_ABORT_TRANS) {
        auto &undo = mem_undo[s];
        for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
            MemTable &t = mem_tables[it->table];
            mem_changing(t);
            if (it->before)
                t.rows[it->key] = *it->before;
            else
                t.rows.erase(it->key);
            ++t.version;
        }
        undo.clear();
    } else if (a == DB_COMMIT_TRANS) {
        mem_undo[s].clear();
    }
    return 0;
}

int mem_exec_table(DbsCursor *c, int32_t action, int32_t *argument)
{
    const DbsTableDD *dd = mem_dd(c);
    std::string name = dd ? mem_physical(dd) : "";
    mem_logging(true);
    mem_read_switches();
    mem_call("exec_table %s action %d argument %d", name.c_str(), action, argument ? *argument : 0);
    auto it = mem_tables.find(name);
    switch (action & 0xff) {
    case DBS_T_CREATE_TABLE:
        if (it != mem_tables.end())
            return dbs_errno = 507, -1;
        mem_tables[name];
        mem_forget_named();
        return 0;
    case DBS_T_DROP_TABLE:
        if (it == mem_tables.end())
            return dbs_errno = 506, -1;
        mem_changing(it->second);
        mem_tables.erase(it);
        mem_forget_named();
        return 0;
    case DBS_T_CLEAR_TABLE:
        if (it == mem_tables.end())
            return dbs_errno = 506, -1;
        for (auto &row : it->second.rows)
            mem_remember(c->session, name, row.first);
        mem_changing(it->second);
        it->second.rows.clear();
        ++it->second.version;
        return 0;
    case 8:
        if (it == mem_tables.end())
            return dbs_errno = 506, -1;
        if (argument)
            *argument = static_cast<int32_t>(it->second.rows.size());
        return 0;
    case 3:
        // The framework takes the index as the cursor's order once this
        // succeeds; reads then start afresh in that order.
        if (it == mem_tables.end())
            return dbs_errno = 506, -1;
        if (!argument || !search_index(dd, *argument))
            return dbs_errno = 512, -1;
        mem_forget_position(c);
        return 0;
    default:
        return 0;
    }
}

int mem_open_cursor(DbsCursor *c)
{
    const DbsTableDD *dd = mem_dd(c);
    std::string name = dd ? mem_physical(dd) : "";
    mem_logging(true);
    mem_read_switches();
    mem_call("open_cursor %s", name.c_str());
    if (!mem_tables.count(name))
        return dbs_errno = 506, -1;
    return 0;
}
int mem_close_cursor(DbsCursor *c)
{
    mem_call("close_cursor %d", c->id);
    mem_forget_position(c);
    return 0;
}

std::string mem_hex(const std::string &bytes)
{
    std::string hex;
    for (unsigned char ch : bytes) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", ch);
        hex += b;
    }
    return hex;
}

std::string mem_index_key(const DbsIndex *index, const unsigned char *row)
{
    std::string key(static_cast<size_t>(dbs_key_size(index)), '\0');
    dbs_extract_key(reinterpret_cast<unsigned char *>(key.data()), row, index);
    return key;
}

// The rows of a table in the order of one index.
const MemOrder &mem_order(MemTable &t, const DbsIndex *index)
{
    MemOrder &o = t.orders[index->number];
    if (o.version == t.version)
        return o;
    o.entries.clear();
    o.entries.reserve(t.rows.size());
    for (const auto &r : t.rows)
        o.entries.push_back(MemEntry{mem_index_key(index, reinterpret_cast<const unsigned char *>(r.second.data())),
                                     &r.first, r.second.data()});
    std::stable_sort(o.entries.begin(), o.entries.end(), [index](const MemEntry &x, const MemEntry &y) {
        return dbs_compare_key(reinterpret_cast<const unsigned char *>(x.key.data()),
                               reinterpret_cast<const unsigned char *>(y.key.data()), index) < 0;
    });
    o.width = static_cast<size_t>(dbs_key_size(index));
    o.keys.assign(o.entries.size() * o.width, '\0');
    for (size_t i = 0; i < o.entries.size(); ++i)
        std::memcpy(o.keys.data() + i * o.width, o.entries[i].key.data(), std::min(o.width, o.entries[i].key.size()));
    o.version = t.version;
    return o;
}

// Whether the switch variable names this row: its 1-based place in
// primary-key order among the rows of a table of that name.
bool mem_switched(const std::string &s, const DbsTableDD *dd, const MemTable &t, const std::string &primary)
{
    if (s.empty())
        return false;
    long place = -1;
    for (size_t at = 0; at < s.size();) {
        size_t end = s.find(';', at);
        std::string part = s.substr(at, end == std::string::npos ? std::string::npos : end - at);
        size_t colon = part.find(':');
        if (colon != std::string::npos && part.substr(0, colon) == dd->table) {
            if (place < 0) {
                auto it = t.rows.find(primary);
                place = it == t.rows.end() ? 0 : std::distance(t.rows.begin(), it) + 1;
            }
            for (size_t p = colon + 1; p < part.size();) {
                if (std::atol(part.c_str() + p) == place)
                    return true;
                size_t comma = part.find(',', p);
                if (comma == std::string::npos)
                    break;
                p = comma + 1;
            }
        }
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return false;
}

// A read in index order: the entry it lands on, or none (110 when the
// order runs out, 111 when a keyed read finds nothing).
int mem_read(DbsCursor *c, MemTable &t, const DbsIndex *index, int action, const std::string &key)
{
    const DbsTableDD *dd = mem_dd(c);
    const MemOrder &o = mem_order(t, index);
    const std::vector<MemEntry> &e = o.entries;
    auto key_at = [&o](size_t i) { return reinterpret_cast<const unsigned char *>(o.keys.data()) + i * o.width; };
    auto bytes = [](const std::string &k) { return reinterpret_cast<const unsigned char *>(k.data()); };
    // The first entry whose key is not below k (lower) or above k (upper).
    auto lower = [&](const std::string &k) {
        size_t lo = 0, hi = e.size();
        while (lo < hi) {
            size_t mid = lo + (hi - lo) / 2;
            if (dbs_compare_key(key_at(mid), bytes(k), index) < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        return e.begin() + static_cast<long>(lo);
    };
    auto upper = [&](const std::string &k) {
        size_t lo = 0, hi = e.size();
        while (lo < hi) {
            size_t mid = lo + (hi - lo) / 2;
            if (dbs_compare_key(bytes(k), key_at(mid), index) < 0)
                hi = mid;
            else
                lo = mid + 1;
        }
        return e.begin() + static_cast<long>(lo);
    };
    MemPosition &pos = mem_position_of(c);
    // The place of the remembered row: the first entry after it.
    auto after_position = [&]() {
        auto it = upper(pos.key);
        auto lo = lower(pos.key);
        for (auto j = lo; j != it; ++j)
            if (*j->primary > mem_primary(pos))
                return j;
        return it;
    };
    auto before_position = [&]() {
        auto lo = lower(pos.key);
        auto hi = upper(pos.key);
        for (auto j = hi; j != lo;) {
            --j;
            if (*j->primary < mem_primary(pos))
                return j + 1;
        }
        return lo;
    };
    std::vector<MemEntry>::const_iterator hit = e.end();
    int missing = 111;
    // Next and prev from a row whose place in this order is still known.
    bool known = pos.valid && pos.table == &t && pos.version == t.version && pos.index == index->number &&
                 pos.at < e.size();
    switch ((action + 1) / 2 * 2 - 1) {
    case 1: hit = e.begin(); missing = 110; break;
    case 3: if (!e.empty()) hit = e.end() - 1; missing = 110; break;
    case 5:
        hit = known ? e.begin() + static_cast<long>(pos.at) + 1 : pos.valid ? after_position() : e.begin();
        missing = 110;
        break;
    case 7: {
        auto it = known ? e.begin() + static_cast<long>(pos.at) : pos.valid ? before_position() : e.end();
        if (it != e.begin()) hit = it - 1;
        missing = 110;
        break;
    }
    case 9: hit = upper(key); break;
    case 11: hit = lower(key); break;
    case 13: {
        auto it = lower(key);
        if (it != e.end() && dbs_compare_key(bytes(key), key_at(static_cast<size_t>(it - e.begin())), index) >= 0)
            hit = it;
        break;
    }
    case 17: {
        auto it = lower(key);
        if (it != e.begin()) hit = it - 1;
        break;
    }
    case 19: {
        auto it = upper(key);
        if (it != e.begin()) hit = it - 1;
        break;
    }
    default: return dbs_errno = 102, -1;
    }
    if (hit == e.end())
        return dbs_errno = missing, -1;
    // A locked row stays where it is: a read again (the framework's lock
    // wait) meets it again.
    if (mem_switched(mem_switches.locked, dd, t, *hit->primary))
        return dbs_errno = 107, -1;
    pos.valid = true;
    pos.key = hit->key;
    pos.primary_at = hit->primary;
    pos.table = &t;
    pos.version = t.version;
    pos.index = index->number;
    pos.at = static_cast<size_t>(hit - e.begin());
    if (mem_switched(mem_switches.denied, dd, t, *hit->primary))
        return dbs_errno = 208, -1;
    std::memcpy(c->row, hit->row, dd->row_length);
    return 0;
}

int mem_exec_row(DbsCursor *c, int32_t action, int32_t argument)
{
    const DbsTableDD *dd = mem_dd(c);
    const MemNamed *named = dd ? &mem_named_of(dd) : nullptr;
    if (!named || !named->table) {
        mem_call("exec_row %s action %d argument %d => 506", named ? named->name.c_str() : "", action, argument);
        return dbs_errno = 506, -1;
    }
    const std::string &name = named->name;
    size_t len = dd->row_length;
    MemTable &t = *named->table;
    int rc = 0;
    if (action >= 1 && action <= 20) {
        const DbsIndex *index = c->index ? c->index : search_index(dd, 1);
        if (!index) {
            mem_call("exec_row %s action %d argument %d => 512", name.c_str(), action, argument);
            return dbs_errno = 512, -1;
        }
        int step = (action + 1) / 2 * 2 - 1;
        if (step != 5 && step != 7)
            mem_read_switches();
        if (mem_switches.slow > 0)
            usleep(static_cast<useconds_t>(mem_switches.slow) * 1000u);
        // Next and prev go on from the cursor's place: their key is built
        // only for the log.
        bool logging = mem_logging(false);
        std::string key = (step != 5 && step != 7) || logging ? mem_index_key(index, c->row) : std::string();
        rc = mem_read(c, t, index, action, key);
        if (logging)
            mem_call("exec_row %s action %d argument %d index %d key %s => %d", name.c_str(), action, argument,
                 index->number, mem_hex(key).c_str(), rc < 0 ? dbs_errno : 0);
        return rc;
    }
    std::string key = mem_key(c, c->row);
    auto row = t.rows.find(key);
    switch (action) {
    case 22:
        if (row != t.rows.end()) {
            dbs_errno = 100, rc = -1;
            break;
        }
        mem_remember(c->session, name, key);
        mem_changing(t);
        t.rows[key] = std::string(reinterpret_cast<char *>(c->row), len);
        ++t.version;
        break;
    case 21:
        if (row == t.rows.end()) {
            dbs_errno = 111, rc = -1;
            break;
        }
        mem_remember(c->session, name, key);
        mem_changing(t);
        t.rows.erase(row);
        ++t.version;
        break;
    case 23: {
        // The old image is at the row, the new one right behind it.
        if (row == t.rows.end()) {
            dbs_errno = 111, rc = -1;
            break;
        }
        std::string new_key = mem_key(c, c->row + len);
        mem_remember(c->session, name, key);
        mem_changing(t);
        if (new_key != key) {
            mem_remember(c->session, name, new_key);
            t.rows.erase(row);
        }
        t.rows[new_key] = std::string(reinterpret_cast<char *>(c->row + len), len);
        ++t.version;
        break;
    }
    default:
        break;
    }
    if (mem_logging(false))
        mem_call("exec_row %s action %d argument %d key %s => %d", name.c_str(), action, argument,
                 mem_hex(key).c_str(), rc < 0 ? dbs_errno : 0);
    return rc;
}

int mem_handle_ddinfo(void *, void *dictionary, void *)
{
    auto *dd = static_cast<DbsTableDD *>(dictionary);
    mem_call("handle_ddinfo %s compnr %03d phys %03d columns %d", dd->table, dd->logical_company,
             dd->physical_company, dd->column_count);
    return 0;
}

int mem_map_column(void *, void *column, void *)
{
    auto *c = static_cast<DbsColumn *>(column);
    c->dbms_length = c->size;
    return 0;
}

// Index options from DBDRV_MEM_HASHED: "table:n,m;table2:k" marks those
// indexes hashed (option 1).
int mem_get_dd_storage(void *, void *request, void *storage)
{
    auto *r = static_cast<DbsDDInfoRequest *>(request);
    auto *st = static_cast<DbsStorageInfo *>(storage);
    const char *hashed = std::getenv("DBDRV_MEM_HASHED");
    if (!hashed)
        return 0;
    std::string s(hashed);
    for (size_t at = 0; at < s.size();) {
        size_t end = s.find(';', at);
        std::string part = s.substr(at, end == std::string::npos ? std::string::npos : end - at);
        size_t colon = part.find(':');
        if (colon != std::string::npos && part.substr(0, colon) == r->table) {
            std::string list = part.substr(colon + 1);
            for (size_t p = 0; p < list.size();) {
                int n = std::atoi(list.c_str() + p);
                if (n >= 1 && n <= 64)
                    st->words[1 + n] = 1;
                size_t comma = list.find(',', p);
                if (comma == std::string::npos)
                    break;
                p = comma + 1;
            }
        }
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return 0;
}

int mem_idxopt_info(uint32_t options, int query)
{
    switch (query) {
    case 0: return options & 1;
    case 2: return (options & 2) ? 1 : 0;
    case 3: return (options & 2) ? 2 : 1;
    default: return 0;
    }
}

}  // namespace

int db_initialize_driver(DbsServer *server)
{
    DriverFunctionTable &f = server->functions;
    f.attach_server = mem_attach_server;
    f.detach_server = mem_detach_server;
    f.exec_server = mem_exec_server;
    f.attach_session = mem_attach_session;
    f.detach_session = mem_detach_session;
    f.open_session = mem_open_session;
    f.close_session = mem_close_session;
    f.exec_session = mem_exec_session;
    f.exec_table = mem_exec_table;
    f.open_cursor = mem_open_cursor;
    f.close_cursor = mem_close_cursor;
    f.exec_row = mem_exec_row;
    f.handle_ddinfo = mem_handle_ddinfo;
    f.map_column = mem_map_column;
    f.get_dd_storage = mem_get_dd_storage;
    DbsDriverProperties &p = server->properties;
    p.max_sessions = 64;
    p.key_encoding = 1;
    p.max_string_length = mem_env("DBDRV_MEM_MAX_STRING", 255);
    p.max_raw_length = mem_env("DBDRV_MEM_MAX_RAW", 255);
    p.max_columns = mem_env("DBDRV_MEM_MAX_COLUMNS", 1000);
    p.array_mode = 2;
    std::memcpy(p.separators, "_._", 3);
    std::memcpy(p.hash_prefix, "hash", 5);
    p.idxopt_info = mem_idxopt_info;
    return 1;
}
