// DBMS layer of the test driver over tables in memory.
//
// The call log is the file named by DBDRV_MEM_LOG (none when unset), one
// line per slot call: the slot's name and its arguments. Level 1 (driver
// level 65), 64 sessions; the exec_server slot hands every code to the
// framework's generic operation.
//
// Tables are kept by name and dropped when the server detaches; this first
// version answers every operation with success. The layer exists to drive
// the framework: what matters is that every call reaches it through the
// function table and is written to the call log.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <string>
#include <vector>
#include <unistd.h>

#include "lib/dbs/dbs.h"

namespace {

struct MemTable {
    std::vector<std::string> rows;
};
std::map<std::string, MemTable> mem_tables;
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

int mem_attach_server(DbsServer *) { mem_call("attach_server"); return 0; }
int mem_detach_server(DbsServer *) { mem_call("detach_server"); mem_tables.clear(); return 0; }
int mem_exec_server(DbsServer *server, int32_t code, unsigned char **block, uint16_t *length)
{
    mem_call("exec_server code %d length %u", code, static_cast<unsigned>(*length));
    return vdb_exec_server(server, code, block, length);
}
int mem_open_session(DbsSession *) { mem_call("open_session"); return 0; }
int mem_close_session(DbsSession *) { mem_call("close_session"); return 0; }
int mem_exec_session(DbsSession *, int32_t action) { mem_call("exec_session action %d", action); return 0; }
int mem_exec_table(DbsCursor *, int32_t action, int32_t *argument)
{
    mem_call("exec_table action %d argument %d", action, argument ? *argument : 0);
    return 0;
}
int mem_open_cursor(DbsCursor *) { mem_call("open_cursor"); return 0; }
int mem_close_cursor(DbsCursor *) { mem_call("close_cursor"); return 0; }
int mem_exec_row(DbsCursor *, int32_t action, int32_t argument)
{
    mem_call("exec_row action %#x argument %d", static_cast<unsigned>(action), argument);
    return 0;
}

}  // namespace

int db_initialize_driver(DbsServer *server)
{
    DriverFunctionTable &f = server->functions;
    f.attach_server = mem_attach_server;
    f.detach_server = mem_detach_server;
    f.exec_server = mem_exec_server;
    f.open_session = mem_open_session;
    f.close_session = mem_close_session;
    f.exec_session = mem_exec_session;
    f.exec_table = mem_exec_table;
    f.open_cursor = mem_open_cursor;
    f.close_cursor = mem_close_cursor;
    f.exec_row = mem_exec_row;
    server->properties.max_sessions = 64;
    server->properties.key_encoding = 1;
    return 1;
}
