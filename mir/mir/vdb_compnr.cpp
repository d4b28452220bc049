// The company table accessor and compnr.check.
#include "mir/mir/vdb_compnr.h"

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/al_1/log.h"
#include "lib/dbc/dbc.h"
#include "lib/dbc/dbc_client.h"
#include "lib/dbc/dbc_cursor.h"
#include "lib/dbc/dbc_session.h"
#include "lib/qpd/qpd.h"
#include "mir/ds_link/ds_link.h"
#include "mir/mir/prtable.h"
#include "mir/mir/value.h"
#include "mir/mir/vdb_fun.h"

namespace {

constexpr const char *TADV_TABLE = "xqadv999";
constexpr int TADV_KEY = 30;

// The accessor's state: closed while cursor is null.
struct TadvState {
    // tadv_open sets this last, so an open that fails halfway leaves the accessor closed and the
    // next call tries again from the start.
    DbCursor *cursor = nullptr;
    DdTable *table = nullptr;
    std::vector<unsigned char> record;   // row length + 1 bytes, handed out
    std::vector<unsigned char> row;      // the cursor's row, hidden columns included
};
TadvState tadv;

int current_pid() { return proces_header ? proces_header->pid : 0; }

int report(int error)
{
    if (error && error != 111) ds_send_message(current_pid(), DS_MSG_ERROR, "vdb_errno %d on xqadv999\n\r", error);
    return error;
}

int tadv_open()
{
    DdTable *t = ddtable(TADV_TABLE);
    if (!t) {
        ds_send_message(current_pid(), DS_MSG_ERROR, "Can't open dd_table of xqadv999\n\r");
        return 513;
    }
    // The buffers are laid out anew only for another table or row length. The cursor is opened on
    // the address of row, so that vector must keep its storage for as long as the cursor is open.
    if (tadv.record.size() != size_t(t->int_len) + 1 || tadv.table != t) {
        tadv.record.assign(size_t(t->int_len) + 1, 0);
        tadv.row.assign(size_t(t->int_len), 0);
        tadv.table = t;
    }
    if (!session_id_notrans) session_id_notrans = vdb_start_session("vshell(main)");
    if (!session_id_notrans) return report(vdb_errno ? vdb_errno : 525);
    DbCursor *c = nullptr;
    if (vdb_open_record(&c, TADV_TABLE, 0, tadv.row.data(), session_id_notrans) != 0)
        return report(vdb_errno ? vdb_errno : 215);
    tadv.cursor = c;
    return 0;
}

}  // namespace

int tadv999_io(char **value, int operation, const char *format, ...)
{
    if (value) *value = nullptr;
    if (!tadv.cursor) {
        if (int error = tadv_open()) return error;
    }
    int rc = 0;
    switch (operation) {
    case TADV_FIND: {
        char key[512];
        va_list ap;
        va_start(ap, format);
        std::vsnprintf(key, sizeof key, format ? format : "", ap);
        va_end(ap);
        char padded[TADV_KEY + 1];
        // The format both pads and cuts: a short key gets trailing blanks up to 30 characters and
        // a long one loses its tail. The key goes into row because the cursor reads it there.
        std::snprintf(padded, sizeof padded, "%-30.30s", key);
        std::memcpy(tadv.record.data(), padded, TADV_KEY);
        std::memcpy(tadv.row.data(), padded, TADV_KEY);
        rc = vdb_exec_row(tadv.cursor, 13, 0, 0);
        break;
    }
    case TADV_NEXT:
        rc = vdb_exec_row(tadv.cursor, 5, 0, 0);
        break;
    case TADV_CLOSE: {
        // The error number is taken before vdb_close, so the caller gets the state from before the
        // close. Resetting the state afterwards frees both buffers, and value addresses handed out
        // earlier die with them.
        int error = vdb_errno;
        vdb_close(tadv.cursor);
        tadv = TadvState{};
        return error;
    }
    default:
        return vdb_errno;
    }
    if (rc != 0) return report(vdb_errno ? vdb_errno : 215);
    // The record holds the row's data; its value part ends as a text where
    // the hidden columns begin.
    std::memcpy(tadv.record.data(), tadv.row.data(), tadv.table->real_len);
    std::fill(tadv.record.begin() + tadv.table->real_len, tadv.record.end(), 0);
    if (value) *value = reinterpret_cast<char *>(tadv.record.data()) + TADV_KEY;
    return 0;
}

int tadv999_compnr(int company, char **value)
{
    char *found = nullptr;
    // For company 7 the format gives 8 blanks, "comp007" and 16 blanks, which is 31 characters;
    // tadv999_io cuts this to the 30 of the key.
    int rc = tadv999_io(&found, TADV_FIND, "        comp%03d%16s", company, "");
    if (rc == 0 && found) {
        size_t n = std::strlen(found);
        while (n > 0 && found[n - 1] == ' ') found[--n] = 0;
    }
    if (value) *value = rc == 0 ? found : nullptr;
    return rc;
}

int vis_comp_aut(int argc)
{
    int company = get_lval(vm_arg(1));
    // set_new_compnr answers with the company that was set before. The same number means there is
    // nothing to switch, and a negative answer means the change was refused, so the table entries
    // stay as they are.
    int previous = set_new_compnr(company);
    if (previous == company) {
        vm_result_long(1);
        return 0;
    }
    if (previous < 0) {
        vm_result_long(0);
        return 0;
    }
    for (auto *b = static_cast<PrTableBlock *>(proces_header->table_records); b; b = b->next)
        for (PrTable &e : b->entries) {
            // Entries bound to a company of their own by db_bind keep it. The others get the new
            // default on their open cursor, and their company variable becomes -1, which
            // vdb_open_entry reads as the process's company.
            if (!e.table || (e.flags & PRT_KEEP_COMPANY)) continue;
            if (e.cursor) vdb_set_default_compnr(e.cursor, company);
            // The table's company variable follows the new default company.
            if (e.company) put_lval(e.company, -1);
        }
    vm_result_long(1);
    return 0;
}
