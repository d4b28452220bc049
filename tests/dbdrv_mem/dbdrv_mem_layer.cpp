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
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include <unistd.h>

#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_session.h"

namespace {

struct MemTable {
    std::map<std::string, std::string> rows;   // primary key -> row
};
std::map<std::string, MemTable> mem_tables;

struct MemUndo {
    std::string table, key;
    std::optional<std::string> before;   // none: the row did not exist
};
std::map<DbsSession *, std::vector<MemUndo>> mem_undo;

int mem_log_fd = -2;   // -2 not opened yet, -1 none

// One line per slot call into the call log; nothing is formatted without one.
void mem_call(const char *format, ...) __attribute__((format(printf, 1, 2)));
void mem_call(const char *format, ...)
{
    if (mem_log_fd == -2) {
        const char *path = std::getenv("DBDRV_MEM_LOG");
        mem_log_fd = path && *path ? open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600) : -1;
    }
    if (mem_log_fd < 0)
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

int mem_attach_server(DbsServer *) { mem_call("attach_server"); return 0; }
int mem_detach_server(DbsServer *)
{
    mem_call("detach_server");
    mem_tables.clear();
    mem_undo.clear();
    return 0;
}
int mem_exec_server(DbsServer *server, int32_t code, unsigned char **block, uint16_t *length)
{
    mem_call("exec_server code %d length %u", code, static_cast<unsigned>(*length));
    return vdb_exec_server(server, code, block, length);
}
int mem_attach_session(DbsSession *s) { mem_call("attach_session %d", s->id); return 0; }
int mem_detach_session(DbsSession *s) { mem_call("detach_session %d", s->id); return 0; }
int mem_open_session(DbsSession *s) { mem_call("open_session %d", s->id); return 0; }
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
            if (it->before)
                t.rows[it->key] = *it->before;
            else
                t.rows.erase(it->key);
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
    mem_call("exec_table %s action %d argument %d", name.c_str(), action, argument ? *argument : 0);
    auto it = mem_tables.find(name);
    switch (action & 0xff) {
    case DBS_T_CREATE_TABLE:
        if (it != mem_tables.end())
            return dbs_errno = 507, -1;
        mem_tables[name];
        return 0;
    case DBS_T_DROP_TABLE:
        if (it == mem_tables.end())
            return dbs_errno = 506, -1;
        mem_tables.erase(it);
        return 0;
    case DBS_T_CLEAR_TABLE:
        if (it == mem_tables.end())
            return dbs_errno = 506, -1;
        for (auto &row : it->second.rows)
            mem_remember(c->session, name, row.first);
        it->second.rows.clear();
        return 0;
    case 8:
        if (it == mem_tables.end())
            return dbs_errno = 506, -1;
        if (argument)
            *argument = static_cast<int32_t>(it->second.rows.size());
        return 0;
    default:
        return 0;
    }
}

int mem_open_cursor(DbsCursor *c)
{
    const DbsTableDD *dd = mem_dd(c);
    std::string name = dd ? mem_physical(dd) : "";
    mem_call("open_cursor %s", name.c_str());
    if (!mem_tables.count(name))
        return dbs_errno = 506, -1;
    return 0;
}
int mem_close_cursor(DbsCursor *c) { mem_call("close_cursor %d", c->id); return 0; }

int mem_exec_row(DbsCursor *c, int32_t action, int32_t argument)
{
    const DbsTableDD *dd = mem_dd(c);
    std::string name = dd ? mem_physical(dd) : "";
    auto it = mem_tables.find(name);
    if (!dd || it == mem_tables.end()) {
        mem_call("exec_row %s action %d argument %d", name.c_str(), action, argument);
        return dbs_errno = 506, -1;
    }
    size_t len = dd->row_length;
    MemTable &t = it->second;
    std::string key = mem_key(c, c->row);
    std::string hex;
    for (unsigned char ch : key) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", ch);
        hex += b;
    }
    mem_call("exec_row %s action %d argument %d key %s", name.c_str(), action, argument, hex.c_str());
    auto row = t.rows.find(key);
    switch (action) {
    case 13: case 14:
        if (row == t.rows.end())
            return dbs_errno = 111, -1;
        std::memcpy(c->row, row->second.data(), len);
        return 0;
    case 22:
        if (row != t.rows.end())
            return dbs_errno = 100, -1;
        mem_remember(c->session, name, key);
        t.rows[key] = std::string(reinterpret_cast<char *>(c->row), len);
        return 0;
    case 21:
        if (row == t.rows.end())
            return dbs_errno = 111, -1;
        mem_remember(c->session, name, key);
        t.rows.erase(row);
        return 0;
    case 23: {
        // The old image is at the row, the new one right behind it.
        if (row == t.rows.end())
            return dbs_errno = 111, -1;
        std::string new_key = mem_key(c, c->row + len);
        mem_remember(c->session, name, key);
        if (new_key != key) {
            mem_remember(c->session, name, new_key);
            t.rows.erase(row);
        }
        t.rows[new_key] = std::string(reinterpret_cast<char *>(c->row + len), len);
        return 0;
    }
    default:
        return 0;
    }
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
    const char *spec = std::getenv("DBDRV_MEM_HASHED");
    if (!spec)
        return 0;
    std::string s(spec);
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
