// The 4GL permission and reference built-ins of the database client (see
// vdb_perm.h). Table arguments resolve as in the other database built-ins:
// the handle's object id, else the table named by the variable ("t" and
// the table code), whose handle is then stored in the variable.
#include "mir/mir/vdb_perm.h"

#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/log.h"
#include "lib/dbc/dbc.h"
#include "lib/dbc/dbc_client.h"
#include "lib/dbc/dbc_cursor.h"
#include "lib/dbc/dbc_refer.h"
#include "lib/dbc/dbc_roles.h"
#include "lib/qpd/qpd.h"
#include "mir/mir/objid.h"
#include "mir/mir/process.h"
#include "mir/mir/prtable.h"
#include "mir/mir/value.h"
#include "mir/mir/vdb_fun.h"

namespace {

// The entry of a table argument by its handle alone.
PrTable *perm_by_handle(VmValueCell *cell)
{
    int32_t handle = cell ? get_lval(cell) : 0;
    auto *entry = handle ? static_cast<PrTable *>(id_to_pointer(PR_TABLE_ID_KIND, handle)) : nullptr;
    return entry && entry->table ? entry : nullptr;
}

const char *perm_variable_table(VmValueCell *cell)
{
    const char *name = cell ? cell->name : nullptr;
    return name && name[0] && name[1] ? name + 1 : nullptr;
}

// The entry of a table argument, made when needed; null with e set.
PrTable *perm_resolve(VmValueCell *cell)
{
    if (PrTable *entry = perm_by_handle(cell))
        return entry;
    const char *table = perm_variable_table(cell);
    if (!table) {
        qput_lval(0, 513);
        return nullptr;
    }
    vdb_errno = 0;
    PrTable *entry = find_or_creat_pr_table(nullptr, table, 1);
    if (!entry) {
        qput_lval(0, vdb_errno ? vdb_errno : 509);
        return nullptr;
    }
    put_lval(cell, pointer_to_id(PR_TABLE_ID_KIND, entry));
    return entry;
}

std::string perm_table_name(const PrTable *entry)
{
    return std::string(entry->table->name, strnlen(entry->table->name, 8));
}

// The entry's cursor, opened in the process's company when it has none.
int perm_open(PrTable *entry)
{
    if (entry->cursor)
        return 0;
    ProcessHeader *p = proces_header;
    return vdb_open_record(&entry->cursor, perm_table_name(entry).c_str(), p ? p->company : 0, entry->record,
                           p ? p->db_session : 0);
}

int perm_company(const PrTable *entry)
{
    if (entry->cursor)
        return vdb_compnr_from_cursor(entry->cursor);
    return proces_header ? proces_header->company : 0;
}

// The error policy for a failed call: e is set and the result is -1,
// unless the policy went back to the retry point (then nothing is written).
int perm_failed(const PrTable *entry, int kind)
{
    int error = vdb_errno ? vdb_errno : 509;
    handle_error(perm_table_name(entry).c_str(), perm_company(entry), error, 0, 0, kind);
    if (vdb_retry_jumped())
        return 1;
    qput_lval(0, error);
    vm_result_long(-1);
    return 1;
}

}  // namespace

int db_permission(int argc)
{
    ProcessHeader *p = proces_header;
    if (check_or_set_transaction_id(p) < 0) {
        vm_result_long(-1);
        return 1;
    }
    PrTable *entry = perm_resolve(argc >= 1 ? vm_arg(1) : nullptr);
    if (!entry) {
        vm_result_long(-1);
        return 1;
    }
    const DdTable *t = entry->table;
    vdb_errno = 0;
    const DdColumn *column = nullptr;
    if (argc >= 2) {
        char name[64];
        _get_sval(vm_arg(2), name, sizeof name, 1 | 2);
        if (name[0]) {
            // "column" or "table.column" of the handle's table.
            const char *dot = std::strchr(name, '.');
            column = ddcolumn_by_ddtable(t, dot ? dot + 1 : name);
            if (!column) {
                log_mesg(__FILE__, __LINE__, "Invalid dd column", 0, "Invalid column '%s'", name);
                vdb_errno = 504;
                return perm_failed(entry, 5);
            }
        }
    }
    // The row as the third argument holds it, read within its size.
    std::vector<unsigned char> row;
    if (argc >= 3) {
        char *data = nullptr;
        int32_t size = 0;
        row.assign(size_t(t->int_len) + 1, 0);
        if (get_adrs_and_size(vm_arg(3), &data, &size) == 0 && data && size > 0)
            std::memcpy(row.data(), data, size_t(size < t->int_len ? size : t->int_len));
    }
    if (perm_open(entry) < 0)
        return perm_failed(entry, 5);
    int answer = vdb_permission(entry->cursor, -1, column, row.empty() ? nullptr : row.data());
    if (answer < 0)
        return perm_failed(entry, 5);
    qput_lval(0, 0);
    vm_result_long(answer);
    return 1;
}

int db_check_restricted(int argc)
{
    VmValueCell *cell = argc >= 1 ? vm_arg(1) : nullptr;
    PrTable *entry = perm_by_handle(cell);
    if (!entry) {
        const char *table = perm_variable_table(cell);
        entry = table ? find_or_creat_pr_table(nullptr, table, 1) : nullptr;
        if (!entry) {
            log_mesg(__FILE__, __LINE__, "check_restricted", 0, "find_or_creat for %s failed", table ? table : "");
            vm_result_long(-1);
            return 1;
        }
    }
    ProcessHeader *p = proces_header;
    if (check_or_set_transaction_id(p) < 0) {
        vm_result_long(-1);
        return 1;
    }
    int kind = argc >= 2 ? get_lval(vm_arg(2)) : 1;
    const DdTable *t = entry->table;
    // The current row: the record buffer as the last action left it.
    std::vector<unsigned char> row(size_t(t->int_len) + 1, 0);
    if (entry->record)
        std::memcpy(row.data(), entry->record, t->int_len);
    const char *text = "";
    int result = -1;
    vdb_errno = 0;
    if (RefCheck *check = vdbchkres_Construct()) {
        int rc = vdbchkres_Initialize(check, t, kind, perm_company(entry), 2, p ? p->db_session : 0);
        if (rc == 0)
            result = vdbchkres_Execute(check, row.data(), &text);
        else if (rc > 0)
            vdb_errno = rc;
        // The text lives in the question: keep it before it goes.
        std::string kept = text ? text : "";
        vdbchkres_Destruct(check);
        if (argc >= 3)
            put_sval(vm_arg(3), kept.c_str(), -1);
    } else {
        vdb_errno = 501;
        if (argc >= 3)
            put_sval(vm_arg(3), "", -1);
    }
    qput_lval(0, result < 0 ? (vdb_errno ? vdb_errno : 215) : 0);
    vm_result_long(result);
    return 1;
}

int db_ref_handle_mode(int argc)
{
    char name[32] = "";
    if (argc >= 1)
        _get_sval(vm_arg(1), name, sizeof name, 1 | 2);
    bool for_delete = argc >= 2 && get_lval(vm_arg(2)) != 0;
    DdTable *t = std::strlen(name) <= 8 ? ddtable(name) : nullptr;
    if (!t) {
        log_mesg(__FILE__, __LINE__, "db_ref_handle_mode", 0, "unknown table '%s'\n", name);
        vm_result_long(-1);
        return 1;
    }
    vm_result_long(vdb_reference_duration(t, for_delete ? 21 : 23));
    return 1;
}
