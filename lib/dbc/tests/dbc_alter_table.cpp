// dbc_alter_table: runs vdb_alter_table of the client library on one table
// and prints its answer, as the administration tool will.
//
//   dbc_alter_table [-f] [-m mode] [-c compnr] [-C] [-i rows] [-b] table
//
// -f force, -m the mode (1 ask only, 2 atomic (default), 3 not atomic), -c
// the company (default: the user's), -C creates the table and -i fills it
// with that many rows (keys 1, 2, ... in its first four bytes) in a
// transaction of their own first; -b leaves one inserted row buffered in the
// handle's transaction when vdb_alter_table is called. Prints "vdb_alter_table <table><company>:
// <result> vdb_errno <n>" and logs the same line afterwards; the exit status
// is 0 when the result is not -1.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/al_1/base.h"
#include "lib/al_1/log.h"
#include "lib/al_1/user.h"
#include "lib/dbc/dbc.h"
#include "lib/dbc/dbc_alter.h"
#include "lib/dbc/dbc_client.h"
#include "lib/dbc/dbc_cursor.h"
#include "lib/dbc/dbc_session.h"
#include "lib/qpd/qpd.h"

namespace {

struct Options {
    int force = 0, mode = 2, compnr = -1, create = 0, rows = 0, buffered = 0;
    const char *table = nullptr;
};

int usage(const char *program)
{
    std::fprintf(stderr, "usage: %s [-f] [-m mode] [-c compnr] [-C] [-i rows] [-b] table\n", program);
    return 2;
}

// Creates and fills the table in a transaction of its own.
int fill(const Options &o, int compnr)
{
    int id = vdb_start_session("fill");
    DdTable *t = ddtable(o.table);
    if (!id || !t)
        return -1;
    std::vector<unsigned char> record(size_t(t->int_len) + 16, ' ');
    DbCursor *c = nullptr;
    if (vdb_open_record(&c, o.table, compnr, record.data(), id) < 0)
        return -1;
    int arg = 0;
    int rc = o.create ? vdb_exec_table(c, 4, &arg, compnr) : 0;
    for (int i = 1; rc == 0 && i <= o.rows; ++i) {
        std::fill(record.begin(), record.end(), ' ');
        record[0] = 0, record[1] = 0, record[2] = uint8_t(i >> 8), record[3] = uint8_t(i);
        rc = vdb_exec_row(c, 22, 0, compnr);
    }
    if (rc == 0)
        rc = vdb_exec_db(1, id);
    vdb_close(c);
    vdb_stop_session(id);
    return rc;
}

}  // namespace

int main(int argc, char **argv)
{
    BaseInit(argv[0]);
    log_set_progname(argv[0], LOG_DEST_FILE);
    Options o;
    int c;
    while ((c = getopt(argc, argv, "fm:c:Ci:b")) != -1) {
        switch (c) {
        case 'f': o.force = 1; break;
        case 'm': o.mode = std::atoi(optarg); break;
        case 'c': o.compnr = std::atoi(optarg); break;
        case 'C': o.create = 1; break;
        case 'i': o.rows = std::atoi(optarg); break;
        case 'b': o.buffered = 1; break;
        default: return usage(argv[0]);
        }
    }
    if (optind + 1 != argc)
        return usage(argv[0]);
    o.table = argv[optind];
    if (init_user() != 0) {
        std::fprintf(stderr, "%s: no user file\n", argv[0]);
        return 1;
    }
    init_local_dd();
    if (vdb_logon(user_info.user_name) != 0) {
        std::fprintf(stderr, "%s: database logon failed, vdb_errno %d\n", argv[0], vdb_errno);
        return 1;
    }
    int compnr = o.compnr >= 0 ? o.compnr : user_info.compnr;
    if ((o.create || o.rows) && fill(o, compnr) < 0) {
        std::fprintf(stderr, "%s: filling %s failed, vdb_errno %d\n", argv[0], o.table, vdb_errno);
        vdb_logoff();
        return 1;
    }
    int id = vdb_start_session("alter");
    DdTable *t = ddtable(o.table);
    std::vector<unsigned char> record(t ? size_t(t->int_len) + 16 : 16, ' ');
    DbCursor *cursor = nullptr;
    int result = -1;
    if (id && t && vdb_open_record(&cursor, o.table, compnr, record.data(), id) == 0) {
        if (o.buffered) {
            record[0] = 0, record[1] = 0, record[2] = 0x27, record[3] = 0x0f;
            vdb_exec_row(cursor, 22, 0, compnr);
        }
        result = vdb_alter_table(cursor, o.compnr, o.force, o.mode);
    }
    int error = vdb_errno;
    std::printf("vdb_alter_table %s%03d: %d vdb_errno %d\n", o.table, compnr, result, error);
    log_mesg(__FILE__, __LINE__, "dbc_alter_table", 0, "vdb_alter_table %s%03d: %d vdb_errno %d", o.table, compnr,
             result, error);
    if (cursor)
        vdb_close(cursor);
    if (id)
        vdb_stop_session(id);
    vdb_logoff();
    return result == -1 ? 1 : 0;
}
