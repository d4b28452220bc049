// The test driver's alter_table and column_changed slots: they change no
// table, they record what the framework's analysis hands them in the call
// log and answer as the test's scenario says.
//
// Call log lines: "alter_table <table><company> mode <n>" and one line per
// list element ("alter_table drop_index <n>", "alter_table drop_column
// <name>", "alter_table modify_column <name> <old size>/<old type> ->
// <new size>/<new type>", "alter_table add_column <name> initial <value>",
// "alter_table create_index <n>"); "column_changed <name> <size>/<type> ->
// <size>/<type> => <answer>". An initial value is shown as "<n blanks>" or
// its first 32 bytes quoted, a byte outside printable ASCII as "\xNN".
//
// Scenario: DBDRV_MEM_ALTER is alter_table's answer (default 0, altered),
// DBDRV_MEM_COLUMN_CHANGED column_changed's (default 1, the change matters).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/al_1/list.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_alter.h"
#include "lib/dbs/dbs_dict.h"

void dbdrv_mem_call(const char *text);

namespace {

int mem_alter_scenario(const char *name, int fallback)
{
    const char *v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

void mem_alter_line(const std::string &text) { dbdrv_mem_call(text.c_str()); }

const char *mem_alter_name(const DbsColumn *c) { return c->dbms_name ? c->dbms_name : c->name; }

std::string mem_alter_shape(const DbsColumn *c)
{
    return std::to_string(c->size) + "/" + std::to_string(c->type);
}

std::string mem_alter_value(const unsigned char *bytes, int size)
{
    if (!bytes)
        return "none";
    bool blank = true;
    for (int i = 0; i < size && blank; ++i)
        blank = bytes[i] == ' ';
    if (blank)
        return "<" + std::to_string(size) + " blanks>";
    std::string out = "'";
    for (int i = 0; i < size && i < 32; ++i) {
        unsigned char b = bytes[i];
        if (b >= 0x20 && b < 0x7f && b != '\\' && b != '\'') {
            out += static_cast<char>(b);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", b);
            out += hex;
        }
    }
    return out + (size > 32 ? "'..." : "'");
}

int mem_alter_table(void *, void *alter, void *mode_word)
{
    auto *info = static_cast<AlterInfo *>(alter);
    int mode = static_cast<int>(reinterpret_cast<intptr_t>(mode_word));
    char head[64];
    std::snprintf(head, sizeof head, "alter_table %s%03d mode %d", info->old_dd->table, info->old_dd->physical_company,
                  mode);
    mem_alter_line(head);
    for (DsListNode *n = info->drop_index->first; n; n = n->next)
        mem_alter_line("alter_table drop_index " +
                       std::to_string(static_cast<AlterIndexElement *>(n->data)->index->number));
    for (DsListNode *n = info->drop_column->first; n; n = n->next)
        mem_alter_line(std::string("alter_table drop_column ") +
                       mem_alter_name(static_cast<AlterColumnElement *>(n->data)->column));
    for (DsListNode *n = info->modify_column->first; n; n = n->next) {
        auto *m = static_cast<AlterModifyElement *>(n->data);
        mem_alter_line(std::string("alter_table modify_column ") + mem_alter_name(m->old_column) + " " +
                       mem_alter_shape(m->old_column) + " -> " + mem_alter_shape(m->new_column));
    }
    for (DsListNode *n = info->add_column->first; n; n = n->next) {
        auto *a = static_cast<AlterAddElement *>(n->data);
        mem_alter_line(std::string("alter_table add_column ") + mem_alter_name(a->column) + " initial " +
                       mem_alter_value(a->initial, a->column->size));
    }
    for (DsListNode *n = info->create_index->first; n; n = n->next)
        mem_alter_line("alter_table create_index " +
                       std::to_string(static_cast<AlterIndexElement *>(n->data)->index->number));
    return mem_alter_scenario("DBDRV_MEM_ALTER", DBSAlterTableOk);
}

int mem_column_changed(void *old_column, void *new_column, void *)
{
    auto *o = static_cast<const DbsColumn *>(old_column);
    auto *n = static_cast<const DbsColumn *>(new_column);
    int answer = mem_alter_scenario("DBDRV_MEM_COLUMN_CHANGED", 1);
    mem_alter_line(std::string("column_changed ") + mem_alter_name(o) + " " + mem_alter_shape(o) + " -> " +
                   mem_alter_shape(n) + " => " + std::to_string(answer));
    return answer;
}

}  // namespace

// Called by the layer's db_initialize_driver.
int mem_alter_install(DbsServer *server)
{
    server->functions.alter_table = mem_alter_table;
    server->functions.column_changed = mem_column_changed;
    return 0;
}
