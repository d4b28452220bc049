// ALTER TABLE of the Oracle layer (see the header). The framework has
// already compared the two dictionaries; this module decides whether the
// lists can be carried out in place and, when so, runs them as Oracle
// statements in the owner's group connection: the indexes that go, one
// statement for the dropped columns, one for the added and modified ones,
// then the indexes that come.
//
// Invariants:
//  - every statement text is built before the first one runs, so a default
//    value that cannot be written (205) changes nothing in the database;
//  - a default value reaches the text only as a literal: strings between
//    single quotes with every quote doubled and cut at a zero byte, numbers
//    and dates as formatted numbers, raw values as hexadecimal digits.
#include "servers/ORACLE_2/ora_alter.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/date.h"
#include "lib/al_1/list.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_alter.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_mesg.h"
#include "lib/mb/zss_convert.h"
#include "servers/ORACLE_2/ora.h"
#include "servers/ORACLE_2/ora_convert.h"
#include "servers/ORACLE_2/ora_table.h"

namespace {

constexpr int ORA_ALTER_CONVERSION = 205;   // a default value that cannot be written
constexpr int ORA_INDEX_MISSING = 109;      // the index to drop does not exist
constexpr int ORA_INDEX_FAILED = 114;       // an index of the new layout could not be made
constexpr int ORA_TABLE_MISSING = 506;      // the table is not there: said as it is

const char *physical(const DbsTableDD *dd) { return dd->physical_name ? dd->physical_name : dd->table; }
const char *dbms_name(const DbsColumn *c) { return c->dbms_name ? c->dbms_name : c->name; }
int dbms_size(const DbsColumn *c) { return c->dbms_length ? c->dbms_length : c->size; }
// A binary column is made as RAW whatever its dictionary type (as at CREATE TABLE).
int column_type(const DbsColumn *c) { return (c->flags & DBS_C_BINARY) ? int{DBS_T_RAW} : int{c->type}; }
bool sized_type(int type) { return type == DBS_T_STRING || type == DBS_T_RAW || type == DBS_T_ZSTRING; }

template <typename Element, typename Visit> void each(const DsList *list, Visit visit)
{
    for (const DsListNode *n = list ? list->first : nullptr; n; n = n->next)
        visit(*static_cast<const Element *>(n->data));
}

size_t count(const DsList *list) { return list ? static_cast<size_t>(list->count) : 0; }

void appendf(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string &out, const char *format, ...)
{
    char piece[128];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(piece, sizeof piece, format, ap);
    va_end(ap);
    if (n > 0)
        out.append(piece, static_cast<size_t>(n) < sizeof piece ? static_cast<size_t>(n) : sizeof piece - 1);
}

int conversion_failed(const DbsColumn *c, const char *what)
{
    dbs_errno = ORA_ALTER_CONVERSION;
    dbs_new_message(__FILE__, __LINE__, "Alter table");
    dbs_mesg("\nDefault value of column %s: %s.", dbms_name(c), what);
    dbs_flush_message(__FILE__, __LINE__);
    dbs_errno = ORA_ALTER_CONVERSION;
    return -1;
}

int32_t get_be(const unsigned char *p, int size)
{
    uint32_t v = 0;
    for (int i = 0; i < size; ++i)
        v = v << 8 | p[i];
    if (size == 2)
        return static_cast<int16_t>(v);
    return static_cast<int32_t>(v);
}

// A text value as a literal: trailing blanks dropped, an all-blank value a
// single blank, every quote doubled. A zero byte ends the value.
void append_quoted(std::string &out, const char *text, size_t length)
{
    length = strnlen(text, length);
    while (length > 0 && text[length - 1] == ' ')
        --length;
    out += '\'';
    if (length == 0)
        out += ' ';
    for (size_t i = 0; i < length; ++i) {
        out += text[i];
        if (text[i] == '\'')
            out += '\'';
    }
    out += '\'';
}

// The statements of one change, in the order they run.
struct AlterPlan {
    std::vector<std::string> drop_indexes;     // "drop index ..."
    std::string drop_columns;                  // empty: none
    std::string add_modify;                    // empty: none
    std::vector<std::string> create_indexes;   // the create-index texts of the new layout
};

int build_plan(const AlterInfo *info, AlterPlan &plan)
{
    const DbsTableDD *old_dd = info->old_dd;
    bool failed = false;
    each<AlterIndexElement>(info->drop_index, [&](const AlterIndexElement &e) {
        if (failed)
            return;
        const char *name = mk_index_name(old_dd, e.index->number);
        if (!name) {
            dbs_flush_message(__FILE__, __LINE__);
            dbs_errno = DBS_ILLEGAL_STATE;
            failed = true;
            return;
        }
        plan.drop_indexes.push_back(std::string("drop index ") + name);
    });
    if (failed)
        return -1;
    if (count(info->drop_column) > 0) {
        appendf(plan.drop_columns, "alter table %s ", physical(old_dd));
        if (oracleCreateDropColumnCommands(info, plan.drop_columns) < 0)
            return -1;
    }
    if (count(info->add_column) > 0 || count(info->modify_column) > 0) {
        appendf(plan.add_modify, "alter table %s ", physical(old_dd));
        if (oracleCreateAddColumnCommands(info, plan.add_modify) < 0 ||
            oracleCreateModifyColumnCommands(info, plan.add_modify) < 0)
            return -1;
    }
    each<AlterIndexElement>(info->create_index, [&](const AlterIndexElement &e) {
        std::string text;
        if (failed)
            return;
        if (make_table_sql(info->new_dd, ORA_MODE_CREATE_INDEX, e.index->number, text) < 0) {
            failed = true;
            return;
        }
        plan.create_indexes.push_back(text);
    });
    return failed ? -1 : 0;
}

int run_plan(DbsSession *session, const AlterPlan &plan)
{
    for (const std::string &text : plan.drop_indexes) {
        if (oracle_exec_sql(session, text.c_str()) == 0)
            continue;
        if (dbs_errno != ORA_INDEX_MISSING)
            return -1;
        // Dropped already, or never made: what the change wants.
        dbs_errno = 0;
    }
    for (const std::string *text : {&plan.drop_columns, &plan.add_modify})
        if (!text->empty() && oracle_exec_sql(session, text->c_str()) < 0)
            return -1;
    for (const std::string &text : plan.create_indexes) {
        if (oracle_exec_sql(session, text.c_str()) == 0)
            continue;
        if (dbs_errno != ORA_TABLE_MISSING)
            dbs_errno = ORA_INDEX_FAILED;
        return -1;
    }
    return 0;
}

}  // namespace

// ---------------------------------------------------------------- decisions

int oracle_column_changed(void *old_column, void *new_column, void *)
{
    const auto *o = static_cast<const DbsColumn *>(old_column);
    const auto *n = static_cast<const DbsColumn *>(new_column);
    if (!o || !n || !sized_type(column_type(o)))
        return 0;
    return dbms_size(o) != dbms_size(n) ? 1 : 0;
}

bool alterCommandIsPossible(const AlterInfo *request)
{
    bool possible = true;
    each<AlterModifyElement>(request->modify_column, [&](const AlterModifyElement &e) {
        if (sized_type(column_type(e.old_column)) && dbms_size(e.new_column) < dbms_size(e.old_column))
            possible = false;
    });
    return possible;
}

bool isAtomicAlterCommand(const AlterInfo *request)
{
    if (count(request->drop_column) == 0)
        return true;
    return count(request->add_column) == 0 && count(request->modify_column) == 0;
}

// ---------------------------------------------------------------- texts

int appendColumnNameAndType(const DbsColumn *c, std::string &out)
{
    out += dbms_name(c);
    switch (column_type(c)) {
    case 1: case 2: case 3: case 4: case 5: out += " NUMBER"; break;
    case 6: case 9: appendf(out, check_init(ORA_CHAR_COLUMNS) ? " CHAR(%d)" : " VARCHAR2(%d)", dbms_size(c)); break;
    case 7: case 12: out += " DATE"; break;
    case 8: appendf(out, " RAW(%d)", dbms_size(c)); break;
    default: break;
    }
    return 0;
}

int appendColumnDefault(const DbsColumn *c, const unsigned char *value, std::string &out)
{
    int type = column_type(c);
    int size = c->size;
    if (!value)
        return conversion_failed(c, "no value");
    switch (type) {
    case DBS_T_BYTE: appendf(out, "%d", value[0]); return 0;
    case DBS_T_SHORT: appendf(out, "%d", static_cast<int>(get_be(value, 2))); return 0;
    case DBS_T_LONG: appendf(out, "%d", static_cast<int>(get_be(value, 4))); return 0;
    case DBS_T_FLOAT: {
        float f;
        std::memcpy(&f, value, sizeof f);
        appendf(out, "%f", static_cast<double>(f));
        return 0;
    }
    case DBS_T_DOUBLE: {
        double d;
        std::memcpy(&d, value, sizeof d);
        appendf(out, "%lf", d);
        return 0;
    }
    case DBS_T_STRING: append_quoted(out, reinterpret_cast<const char *>(value), static_cast<size_t>(size)); return 0;
    case DBS_T_ZSTRING: {
        int room = dbms_size(c);
        int used = static_cast<int>(strnlen(reinterpret_cast<const char *>(value), static_cast<size_t>(size)));
        std::string external(static_cast<size_t>(room) + 8, '\0');
        int n = used == 0 ? 0 : ZSSzssmbs_n2extmbs_n(external.data(), reinterpret_cast<const char *>(value), used,
                                                     room + 1);
        if (n < 0 || n > room)
            return conversion_failed(c, "multibyte conversion failed");
        append_quoted(out, external.data(), static_cast<size_t>(n));
        return 0;
    }
    case DBS_T_DATE: {
        unsigned char b[7];
        if (!ora_date_from_day(get_be(value, 4), b))
            return conversion_failed(c, "day number out of range");
        int year = (b[0] - 100) * 100 + (b[1] - 100);
        appendf(out, "TO_DATE('%+05d%02d%02d','SYYYYMMDD')", year, b[2], b[3]);
        return 0;
    }
    case DBS_T_TIME: {
        int y, mo, d, h, mi, s;
        if (al_unpack_utc(static_cast<UtcTime>(get_be(value, 4)), &y, &mo, &d, &h, &mi, &s) < 0)
            return conversion_failed(c, "time out of range");
        appendf(out, "TO_DATE('%+05d%02d%02d%02d%02d%02d','SYYYYMMDDHH24MISS' )", y, mo, d, h, mi, s);
        return 0;
    }
    case DBS_T_RAW:
        out += '\'';
        for (int i = 0; i < size; ++i)
            appendf(out, "%02X", value[i]);
        out += '\'';
        return 0;
    default: return 0;
    }
}

int oracleCreateDropColumnCommands(const AlterInfo *request, std::string &out)
{
    out += "drop (";
    bool first = true;
    each<AlterColumnElement>(request->drop_column, [&](const AlterColumnElement &e) {
        if (!first)
            out += ",";
        out += dbms_name(e.column);
        first = false;
    });
    out += ") ";
    return 0;
}

int oracleCreateAddColumnCommands(const AlterInfo *request, std::string &out)
{
    if (count(request->add_column) == 0)
        return 0;
    out += "add (";
    bool first = true, failed = false;
    each<AlterAddElement>(request->add_column, [&](const AlterAddElement &e) {
        if (failed)
            return;
        if (!first)
            out += ",";
        first = false;
        appendColumnNameAndType(e.column, out);
        out += " DEFAULT ";
        if (appendColumnDefault(e.column, e.initial, out) < 0)
            failed = true;
        out += " NOT NULL";
    });
    out += ") ";
    return failed ? -1 : 0;
}

int oracleCreateModifyColumnCommands(const AlterInfo *request, std::string &out)
{
    if (count(request->modify_column) == 0)
        return 0;
    out += "modify (";
    bool first = true;
    each<AlterModifyElement>(request->modify_column, [&](const AlterModifyElement &e) {
        if (!first)
            out += ",";
        first = false;
        appendColumnNameAndType(e.new_column, out);
    });
    out += ") ";
    return 0;
}

// ---------------------------------------------------------------- the change

int oracle_alter_table(void *session_word, void *request, void *mode_word)
{
    auto *session = static_cast<DbsSession *>(session_word);
    const auto *info = static_cast<const AlterInfo *>(request);
    int mode = static_cast<int>(reinterpret_cast<intptr_t>(mode_word));
    dbs_debug("In oracle_alter_table\n");
    int result;
    if (!info || !info->old_dd || !info->new_dd) {
        dbs_errno = DBS_ILLEGAL_STATE;
        result = DBSAlterTableError;
    } else if (!alterCommandIsPossible(info)) {
        result = DBSAlterTableNotPossible;
    } else if ((mode == DBSAlterTableModeCheck || mode == DBSAlterTableModeAtomic) && !isAtomicAlterCommand(info)) {
        result = DBSAlterTableNotAtomic;
    } else if (mode == DBSAlterTableModeCheck) {
        result = DBSAlterTableOk;
    } else {
        AlterPlan plan;
        result = build_plan(info, plan) == 0 && run_plan(session, plan) == 0 ? DBSAlterTableOk : DBSAlterTableError;
    }
    dbs_debug("Out oracle_alter_table\n");
    return result;
}
