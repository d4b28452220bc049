// The Informix dictionary completion: host types and lengths of the DBMS
// columns, the Informix row and key layouts, the physical table name, the
// index options and the storage lines of the driver information files.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_mesg.h"
#include "lib/qdb/qdb_info.h"
#include "lib/qdb/qdb_tree.h"
#include "lib/qp/qp.h"
#include "lib/qp/qs.h"
#include "servers/INFORMIX_1/inf.h"
#include "servers/INFORMIX_1/inf_later.h"
#include "servers/INFORMIX_1/inf_map.h"

// Answers -1 without reporting anything; the callers raise the error. The same driver types are
// listed in inf_sqllen, map_type and inf_align_type, so a new type has to be added to all four.
int inf_host_type(int driver_type)
{
    switch (driver_type) {
    case DBS_T_BYTE:
    case DBS_T_SHORT: return ESQL_SHORT;
    case DBS_T_LONG:
    case DBS_T_DATE: return ESQL_LONG;
    case DBS_T_FLOAT: return ESQL_FLOAT;
    case DBS_T_DOUBLE: return ESQL_DOUBLE;
    case DBS_T_STRING:
    case DBS_T_ZSTRING:
    case DBS_T_TIME: return ESQL_STRING;
    case DBS_T_RAW: return ESQL_FIXCHAR;
    default: return -1;
    }
}

// Gives the bytes of the host variable, not of the SQL column. Strings get one more for the
// terminator: size 10 gives 11, and size 0 stands for 3072 and gives 3073. Raw data has no
// terminator and keeps its size.
int inf_sqllen(int driver_type, int size)
{
    switch (driver_type) {
    case DBS_T_BYTE:
    case DBS_T_SHORT: return 2;
    case DBS_T_LONG:
    case DBS_T_DATE:
    case DBS_T_FLOAT: return 4;
    case DBS_T_DOUBLE: return 8;
    case DBS_T_STRING:
    case DBS_T_ZSTRING: return (size == 0 ? 3072 : size) + 1;
    case DBS_T_RAW: return size;
    case DBS_T_TIME: return 20;
    default: return -1;
    }
}

// The map_column slot: (request column or null, DBMS column, unused).
int inf_map_column(void *, void *column_arg, void *)
{
    auto *c = static_cast<DbsColumn *>(column_arg);
    if (!c)
        return dbs_exception(__FILE__, __LINE__, DBS_EXC_ILLEGAL | DBS_EXC_FLUSH, 0), dbs_errno = DBS_ILLEGAL_STATE, -1;
    // Checking the type first also covers the length, because inf_sqllen knows exactly the types
    // inf_host_type accepts and so cannot answer -1 below.
    int type = inf_host_type(c->type);
    if (type < 0) {
        dbs_exception(__FILE__, __LINE__, DBS_EXC_ILLEGAL | DBS_EXC_FLUSH, 2, DBS_ARG_STR, c->name, DBS_ARG_INT,
                      static_cast<int>(c->type));
        dbs_errno = DBS_ILLEGAL_STATE;
        return -1;
    }
    c->dbms_type_code = type;
    // The length is kept in 16 bits, which limits how long a column can be.
    c->dbms_length = static_cast<uint16_t>(inf_sqllen(c->type, c->size));
    return 0;
}

// Widens the host types after the normal mapping. It must run before get_inf_info, whose offsets
// and lengths are worked out from the codes and lengths set in this loop.
int remap_columns(DbsTableDD *dd, int bits)
{
    for (int i = 0; i < dd->column_count; ++i) {
        DbsColumn &c = dd->columns[i];
        // Both tests look at the driver type and not at the code just set, so a short widened to
        // long is not widened again to double.
        if ((bits & INF_MAP_SHORT_AS_LONG) && c.type == DBS_T_SHORT) {
            c.dbms_type_code = ESQL_LONG;
            c.dbms_length = 4;
        } else if ((bits & INF_MAP_LONG_AS_DOUBLE) && c.type == DBS_T_LONG) {
            c.dbms_type_code = ESQL_DOUBLE;
            c.dbms_length = 8;
        }
    }
    return 0;
}

int map_type(int driver_type, int bits)
{
    switch (driver_type) {
    case DBS_T_BYTE: return ESQL_SHORT;
    case DBS_T_SHORT: return (bits & INF_MAP_SHORT_AS_LONG) ? ESQL_FLOAT : ESQL_SHORT;
    case DBS_T_LONG: return (bits & INF_MAP_LONG_AS_DOUBLE) ? ESQL_DOUBLE : ESQL_LONG;
    case DBS_T_FLOAT: return ESQL_FLOAT;
    case DBS_T_DOUBLE: return ESQL_DOUBLE;
    case DBS_T_STRING:
    case DBS_T_ZSTRING:
    case DBS_T_TIME: return ESQL_STRING;
    case DBS_T_DATE: return ESQL_LONG;
    case DBS_T_RAW: return ESQL_FIXCHAR;
    default:
        // An unknown type is taken as a damaged dictionary and logged, unlike in inf_host_type,
        // which only answers -1.
        dbs_errno = DBS_CORRUPT_DD;
        log_mesg(__FILE__, __LINE__, "INFORMIX_map_type", 0, "Wrong column type %o\n", driver_type);
        return -1;
    }
}

// Returns the padding to add and not the aligned offset. All numbers and dates go to a multiple of
// 8, whatever their own size: offset 13 needs 3 bytes, offset 16 none. Character data, raw data
// and times start anywhere.
int inf_align_type(int driver_type, int offset)
{
    switch (driver_type) {
    case DBS_T_BYTE:
    case DBS_T_SHORT:
    case DBS_T_LONG:
    case DBS_T_FLOAT:
    case DBS_T_DOUBLE:
    // The outer remainder turns a full step of 8 into 0 when the offset is already aligned. A
    // negative offset is refused with -1.
    case DBS_T_DATE: return offset < 0 ? -1 : (8 - offset % 8) % 8;
    case DBS_T_STRING:
    case DBS_T_RAW:
    case DBS_T_ZSTRING:
    case DBS_T_TIME: return 0;
    default:
        dbs_exception(__FILE__, __LINE__, DBS_EXC_ILLEGAL | DBS_EXC_FLUSH, 1, DBS_ARG_INT, driver_type);
        dbs_errno = DBS_ILLEGAL_STATE;
        return -1;
    }
}

// ---------------------------------------------------------------- index options

int get_idxopt_info(int question, uint32_t option)
{
    // With INF_LEVEL2 set, the option word is read by a different set of bits. Options 0x140
    // answer 1 to questions 5 and 6 and 0 to question 4. Questions 0, 1 and 3 always get 0 in this
    // mode.
    if (check_init(INF_LEVEL2)) {
        switch (question) {
        case 4: return (option & 0x80) ? 1 : 0;
        case 5: return (option & 0x100) ? 1 : 0;
        case 6: return (option & 0x40) ? 1 : 0;
        case 11: return (option & 0x200) ? 1 : 0;
        default: return 0;
        }
    }
    // Without INF_LEVEL2 only the lowest bit counts, and questions 0, 1 and 3 all ask for it.
    switch (question) {
    case 0:
    case 1:
    case 3: return (option & 1) ? 1 : 0;
    default: return 0;
    }
}

// Asks get_idxopt_info with the two arguments in the opposite order.
int inf_idxopt_question(uint32_t options, int question) { return get_idxopt_info(question, options); }

// Question 0 is answered with 0 under INF_LEVEL2, so no index counts as a hash index there and all
// hash branches of both the texts and the key lengths stay off. A null index is simply no hash
// index.
bool inf_is_hash_index(const DbsIndex *index) { return index && get_idxopt_info(0, index->options) != 0; }

int get_index_optimization(const DbsIndex *index)
{
    if (check_init(INF_LEVEL2) || !index)
        return 0;
    uint32_t v = index->options;
    // Odd option values give 12, except 3 and 5: 1 and 7 give 12, while 2, 3, 4 and 5 give 0.
    return (v & 1) && !(v >= 2 && v <= 5) ? 12 : 0;
}

namespace {

// The option test guards the cast, since key_info points to another structure in an index that is
// not a hash index.
const DbsHashInfo *hash_info(const DbsIndex *index)
{
    return inf_is_hash_index(index) ? static_cast<const DbsHashInfo *>(index->key_info) : nullptr;
}

int host_size(const DbsColumn *c)
{
    int n = rtypmsize(c->dbms_type_code, c->dbms_length);
    // A negative answer from the library counts as no bytes, so it cannot move an offset
    // backwards.
    return n < 0 ? 0 : n;
}

}  // namespace

// Adds up the plain host lengths with no padding between the parts. A hash index counts its hash
// column once, or twice when it has a second one. The index must not be null.
int inf_get_keylen(const DbsIndex *index)
{
    if (const DbsHashInfo *h = hash_info(index); h && h->hash_column)
        return h->hash_column->dbms_length * (h->hash_column2 ? 2 : 1);
    int n = 0;
    for (int i = 0; i < index->part_count; ++i)
        n += index->parts[i]->dbms_length;
    return n;
}

// Lays the key out as a host structure, each part on the boundary its type needs. A 2-byte short
// followed by a 4-byte integer takes 8 bytes where integers align on 4, not the 6 of
// inf_get_keylen.
int inf_aligned_key_len(const DbsIndex *index)
{
    int at = 0;
    auto add = [&at](const DbsColumn *c) { at = rtypalign(at, c->dbms_type_code) + host_size(c); };
    // A hash index has one key value at a time in this layout, so only the first hash column is
    // placed.
    if (const DbsHashInfo *h = hash_info(index); h && h->hash_column) {
        add(h->hash_column);
        return at;
    }
    for (int i = 0; i < index->part_count; ++i)
        add(index->parts[i]);
    return at;
}

InfTableCompletion *inf_completion(const DbsTableDD *dd)
{
    return dd ? static_cast<InfTableCompletion *>(dd->dbms_private) : nullptr;
}

// Places the stored columns one after another in the row buffer and then works out the key sizes
// of the table. The type codes must be final by now: a later remap would leave the offsets wrong.
int get_inf_info(DbsTableDD *dd)
{
    InfTableCompletion *info = inf_completion(dd);
    int at = 0;
    int n = dd->real_count + dd->hash_count;
    for (int i = 0; i < n && i < dd->column_count; ++i) {
        DbsColumn &c = dd->columns[i];
        // Each column first moves up to the boundary of its type, and at then steps past its
        // bytes. A failed alignment stops the work with DBS_ILLEGAL_STATE, before any length is
        // stored.
        at = rtypalign(at, c.dbms_type_code);
        if (at < 0)
            return dbs_errno = DBS_ILLEGAL_STATE, -1;
        c.dbms_offset = static_cast<uint16_t>(at);
        at += host_size(&c);
    }
    // Four bytes on a long boundary follow the last column. If the columns end at 13 and longs
    // align on 4, the row length is 16 + 4 = 20.
    int row_len = rtypalign(at, ESQL_LONG) + 4;
    dbs_debug("In get_inf_info db_row_len = %d\n", row_len);
    int max_key = 0, max_parts = 0;
    for (int i = 0; i < dd->index_count; ++i) {
        const DbsIndex &x = dd->indexes[i];
        // Entries without a status are not active and must not enlarge the key buffers.
        if (!x.status)
            continue;
        max_key = std::max(max_key, inf_get_keylen(&x));
        // A hash index compares a single column, however many parts it was made from.
        max_parts = std::max(max_parts, inf_is_hash_index(&x) ? 1 : static_cast<int>(x.part_count));
    }
    const DbsIndex *primary = search_index(dd, 1);
    int prim = primary ? inf_aligned_key_len(primary) : 0;
    dbs_debug("In get_inf_info prim_key_len = %d\n", prim);
    dbs_debug("In get_inf_info max_key_len %d max_no_parts %d", max_key, max_parts);
    // The offsets are set with or without a completion record; only the lengths and flags need it.
    if (info) {
        info->row_len = row_len;
        info->prim_key_len = prim;
        info->max_key_len = max_key + 4;
        // Three parts in the widest index give 2 * (3 + 1) = 8.
        info->max_parts = 2 * (max_parts + 1);
        std::string part;
        // The flags are only ever switched on. That works because inf_handle_ddinfo gets the
        // record zeroed. A missing "T" line leaves both flags off.
        if (get_inf_spec(dd->table, dd->physical_company, "T", INF_SQL_STATISTICS, &part) == 0 && part == "1")
            info->flags |= INF_DD_STATISTICS;
        if (get_inf_spec(dd->table, dd->physical_company, "T", INF_SQL_PROFILE, &part) == 0 && part == "1")
            info->flags |= INF_DD_PROFILE;
    }
    return 0;
}

// Owner own, table abc and company 7 give "own".tabc007, quotes included. mk_index_name takes this
// form apart at the dot, so the two must change together. Companies above 999 simply take more
// digits.
std::string inf_physical_name(const char *owner, const char *table, int company)
{
    char company_text[16];
    std::snprintf(company_text, sizeof company_text, "%03d", company);
    std::string s = "\"";
    s += owner ? owner : "";
    s += "\".t";
    s += table ? table : "";
    s += company_text;
    return s;
}

// The handle_ddinfo slot: (session, dictionary, storage record).
int inf_handle_ddinfo(void *, void *dd_arg, void *)
{
    auto *dd = static_cast<DbsTableDD *>(dd_arg);
    if (!dd)
        return dbs_errno = DBS_ILLEGAL_STATE, -1;
    // Both allocations are made under the dictionary's own mal_id and not tied to this call, since
    // the dictionary keeps pointers to them.
    auto *info = static_cast<InfTableCompletion *>(
        mal_allocater(static_cast<long>(sizeof(InfTableCompletion)), MAL_FLAG_ID | MAL_FLAG_ZERO, dd->mal_id));
    if (!info)
        return dbs_errno = DBS_MEMORY, -1;
    // The record has to be attached before get_inf_info runs, because that finds it through the
    // dictionary.
    dd->dbms_private = info;
    const char *owner = dd->owner;
    // A table without an owner of its own belongs to the group, when the driver information names
    // one.
    if (!owner && qdb_info_files.group)
        owner = qdb_info_files.group->name;
    std::string name = inf_physical_name(owner, dd->table, dd->physical_company);
    // The name is copied into dictionary memory, since the local string is gone when the function
    // returns.
    auto *p = static_cast<char *>(mal_allocater(static_cast<long>(name.size() + 1), MAL_FLAG_ID | MAL_FLAG_ZERO, dd->mal_id));
    if (!p)
        return dbs_errno = DBS_MEMORY, -1;
    std::memcpy(p, name.c_str(), name.size() + 1);
    dd->physical_name = p;
    int bits = 0;
    // The table's own option bits replace the server's map completely. A table with only bit 8
    // widens its shorts and leaves its longs alone, even if the server map asks for both.
    if (dd->table_options & (8 | 16))
        bits = ((dd->table_options & 8) ? INF_MAP_SHORT_AS_LONG : 0) | ((dd->table_options & 16) ? INF_MAP_LONG_AS_DOUBLE : 0);
    else
        bits = inf_server.dd_map;
    // Widening comes before the layout, so get_inf_info measures the final host types.
    remap_columns(dd, bits);
    dbs_debug("\nIn inf_handle_ddinfo table_name %s\n", dd->physical_name);
    return get_inf_info(dd);
}

// The slot passes only pointers, so the type and the offset travel as integers inside them and are
// never dereferenced.
int inf_align(void *type, void *offset, void *)
{
    return inf_align_type(static_cast<int>(reinterpret_cast<intptr_t>(type)),
                          static_cast<int>(reinterpret_cast<intptr_t>(offset)));
}

// ---------------------------------------------------------------- storage lines

namespace {

// Splits at blanks and commas, any number in a row: "DBSPACE dbs1, NEXT 32" gives four words. The
// views point into the caller's text, which has to outlive them.
std::vector<std::string_view> words_of(std::string_view s)
{
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (std::isspace(static_cast<unsigned char>(s[i])) || s[i] == ','))
            ++i;
        size_t b = i;
        while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i])) && s[i] != ',')
            ++i;
        if (i > b)
            out.push_back(s.substr(b, i - b));
    }
    return out;
}

// A keyword in upper or lower case.
bool is_word(std::string_view w, std::string_view upper)
{
    // The word must be wholly upper or wholly lower case: LOCK and lock match, Lock does not.
    if (w == upper)
        return true;
    if (w.size() != upper.size())
        return false;
    for (size_t i = 0; i < w.size(); ++i)
        if (w[i] != static_cast<char>(std::tolower(static_cast<unsigned char>(upper[i]))))
            return false;
    return true;
}

// The word after a keyword, or nothing (found tells whether the keyword is there).
std::string_view value_of(const std::vector<std::string_view> &w, std::string_view key, bool *found = nullptr)
{
    for (size_t i = 0; i < w.size(); ++i)
        if (is_word(w[i], key)) {
            if (found)
                *found = true;
            // A keyword at the end of the line is found but has an empty value, so a caller that
            // must tell this from a missing keyword needs found.
            return i + 1 < w.size() ? w[i + 1] : std::string_view();
        }
    if (found)
        *found = false;
    return {};
}

bool has(const std::vector<std::string_view> &w, std::string_view key)
{
    bool found = false;
    value_of(w, key, &found);
    return found;
}

}  // namespace

// Turns one storage line into the piece of SQL, or the answer, the selector asks for. The pieces
// end in a blank so the builders can join them directly. A null line counts as an empty one.
std::string make_sql_part(const char *line_arg, int selector)
{
    std::string_view line = line_arg ? line_arg : "";
    if (selector == INF_SQL_FRAGMENT) {
        size_t b = line.find('[');
        if (b == std::string_view::npos)
            return "";
        size_t e = line.find(']', b + 1);
        // The clause is the text between the brackets, taken as it stands; without a closing
        // bracket it runs to the end of the line.
        return std::string(line.substr(b + 1, e == std::string_view::npos ? std::string_view::npos : e - b - 1));
    }
    // The line is cut at the bracket so that words of a fragment clause, such as a dbspace name,
    // are not taken for keywords. Keywords therefore have to stand before it.
    if (size_t b = line.find('['); b != std::string_view::npos)
        line = line.substr(0, b);
    auto w = words_of(line);
    switch (selector) {
    case INF_SQL_STATISTICS: return has(w, "STATISTICS") ? "1" : "0";
    case INF_SQL_PROFILE: return has(w, "PROFILE") ? "1" : "0";
    case INF_SQL_CLUSTER: return has(w, "CLUSTERED") ? "cluster " : "";
    case INF_SQL_DBSPACE: {
        std::string_view v = value_of(w, "DBSPACE");
        return v.empty() ? "" : "in " + std::string(v) + " ";
    }
    case INF_SQL_HOLD: return has(w, "HOLD") ? "Y" : "";
    default: break;
    }
    std::string out;
    bool temp = false;
    for (auto x : w)
        temp = temp || x == "TEMP";
    // The leading letter is for mk_create_tbl, which reads and removes it. The line "DBSPACE dbs1
    // INITIAL 64 NEXT 32 LOCK PAGE" gives "Nin dbs1 extent size 64 next size 32 lock mode PAGE ".
    out += temp ? "Ywith no log " : "N";
    if (auto v = value_of(w, "DBSPACE"); !v.empty())
        out += "in " + std::string(v) + " ";
    if (auto v = value_of(w, "INITIAL"); !v.empty())
        out += "extent size " + std::string(v) + " ";
    if (auto v = value_of(w, "NEXT"); !v.empty())
        out += "next size " + std::string(v) + " ";
    bool lock = false;
    auto v = value_of(w, "LOCK", &lock);
    // A lock mode is always written: without the keyword, or with no word after it, the table gets
    // row locks.
    if (lock && !v.empty())
        out += "lock mode " + std::string(v) + " ";
    else
        out += "lock mode row ";
    return out;
}

// -1 means the table has no line for this key, and out is then empty. 0 means there is a line,
// though the part asked for may still be empty. With a null out the call only asks whether a line
// exists.
int get_inf_spec(const char *table, int company, const char *key, int selector, std::string *out)
{
    const char *line = "";
    if (qdb_get_storage_param(table, company, key, &line) < 0) {
        if (out)
            out->clear();
        return -1;
    }
    if (out)
        *out = make_sql_part(line, selector);
    return 0;
}

// ---------------------------------------------------------------- Level-2 slots of the SQL generation

// The map_type_spec slot: the type specs of binds and outputs that are no
// table column keep the driver type and size (this layer makes their host
// variables itself); the answer is the host type, or -1 for a type without
// one.
int inf_map_type_spec(void *spec_arg, void *, void *)
{
    const auto *spec = static_cast<const QdbTypeSpec *>(spec_arg);
    int type = spec ? inf_host_type(spec->type) : -1;
    if (type < 0)
        return dbs_exception(__FILE__, __LINE__, DBS_EXC_ILLEGAL | DBS_EXC_FLUSH, 1, DBS_ARG_INT,
                             spec ? spec->type : -1);
    return type;
}

// The fill_mod_opr slot: the remainder of a division as MOD(a,b).
int inf_fill_mod_opr(void *builder_arg, void *expr_arg, void *)
{
    auto *b = static_cast<SqlTextBuilder *>(builder_arg);
    auto *e = static_cast<QpsSubExpr *>(expr_arg);
    if (!b || !e || !e->op[0] || !e->op[1])
        return 1;
    qdb_append(b, "MOD(");
    if (qdb_do_on_operand(b, e->op[0]))
        return 1;
    qdb_append(b, ",");
    if (qdb_do_on_operand(b, e->op[1]))
        return 1;
    return qdb_append(b, ")") ? 0 : 1;
}

// The push-down question: 0 when Informix evaluates the condition, 1 when
// the query server must (2 for the reference test it keeps itself).
namespace {

// Tells where an operand stands, which decides what is refused: inside arithmetic, columns of
// dates and times; inside a concatenation, bind variables.
enum { INF_PD_PLAIN = 0, INF_PD_SUBEXPR = 1, INF_PD_CONCAT = 2, INF_PD_INDEX = 3 };

// Goes down the expression tree and returns the first answer that is not 0, so one operand
// Informix cannot take keeps the whole condition in the query server.
int inf_supports_operand(const QpOperand *o, int mode, int depth)
{
    // Nesting beyond 64 levels is left to the query server, which also bounds the recursion.
    if (!o || depth > 64)
        return 1;
    if (o->kind < QP_SUBEXPR || o->kind > QPS_FIXSET)
        return 1;
    switch (o->kind) {
    case QP_SUBEXPR: {
        const auto *e = static_cast<const QpsSubExpr *>(o->data);
        if (!e)
            return 1;
        switch (e->oper) {
        // The operands get the mode of the operator directly above them, not that of the outer
        // expression. A date column inside a sum is thus refused, while the same column compared
        // directly is accepted.
        case QP_ADD: case QP_SUB: case QP_MUL: case QP_DIV: case QP_MOD:
            for (int i = 0; i < 2; ++i)
                if (int r = inf_supports_operand(e->op[i], INF_PD_SUBEXPR, depth + 1))
                    return r;
            return 0;
        case QP_CAT:
            for (int i = 0; i < 2; ++i)
                if (int r = inf_supports_operand(e->op[i], INF_PD_CONCAT, depth + 1))
                    return r;
            return 0;
        // A range is accepted without a look at its bounds; inf_supports_expression checks them
        // one by one against the left side.
        case QP_RNG: return 0;
        default: return 1;
        }
    }
    case QPS_COL:
    case QPS_GRP_COL: {
        const auto *c = static_cast<const QpsColumn *>(o->data);
        if (!c || !c->table || !c->table->dictionary)
            return 0;   // not a column of the database's tables
        const DbsColumn *d = c->column;
        // A group's COUNT(*) names no column: the database counts it in a
        // HAVING as it does in a select list.
        if (!d)
            return o->kind == QPS_GRP_COL && (c->flags & 0x1C0) == 0x140 ? 0 : 1;
        // Any of the three lowest column flags keeps the condition in the query server.
        if (d->flags & 0x7) {
            if (log_level & DBSLOG_DEBUG)
                dbs_debug("\nNon-supported flag 0%o column %s.", static_cast<unsigned>(d->flags), d->name);
            return 1;
        }
        if (mode == INF_PD_INDEX && d->type != DBS_T_STRING && d->type != DBS_T_ZSTRING && d->type != DBS_T_RAW) {
            if (log_level & DBSLOG_DEBUG)
                dbs_debug("\nNon-string type column '%s', type %d used for indexing operator.", d->name, d->type);
            return 1;
        }
        // Host dates and times do not take part in pushed-down arithmetic, so such a condition is
        // evaluated by the query server.
        if (mode == INF_PD_SUBEXPR && (d->type == DBS_T_DATE || d->type == DBS_T_TIME)) {
            if (log_level & DBSLOG_DEBUG)
                dbs_debug("\nDatatype DATE column '%s', type %d used in sub expression.", d->name, d->type);
            return 1;
        }
        return 0;
    }
    case QPS_SUBQUERY:
    case QPS_FIXSET: return 0;
    // A bind variable is accepted anywhere but in a concatenation.
    case QPS_BINDVAR: return mode == INF_PD_CONCAT ? 1 : 0;
    default: return 1;
    }
}

// Compares two sides that may be lists, element by element. The first answer that is not 0 ends
// it, and -1 means the operands could not be taken apart.
int inf_supports_pair(QpOperand *left, QpOperand *right)
{
    QpOperand *scratch_l[1], *scratch_r[1];
    QpOperand *const *l = nullptr, *const *r = nullptr;
    int nl = 0, nr = 0;
    if ((left && extract_operands(left, &l, &nl, scratch_l) < 0) ||
        (right && extract_operands(right, &r, &nr, scratch_r) < 0))
        return dbs_flush_message(__FILE__, __LINE__), -1;
    int n = std::max(nl, nr);
    for (int i = 0; i < n; ++i) {
        // Where one list is shorter, the other's extra operands are still checked, alone and in
        // plain mode.
        const QpOperand *a = i < nl ? l[i] : nullptr, *b = i < nr ? r[i] : nullptr;
        if (a) {
            // An operand facing an expression is held to the rules for arithmetic. A date column
            // compared with another column passes, but compared with a sum it is refused.
            int mode = b && b->kind == QP_SUBEXPR ? INF_PD_SUBEXPR : INF_PD_PLAIN;
            if (int x = inf_supports_operand(a, mode, 0))
                return x;
        }
        if (b) {
            int mode = a && a->kind == QP_SUBEXPR ? INF_PD_SUBEXPR : INF_PD_PLAIN;
            if (int x = inf_supports_operand(b, mode, 0))
                return x;
        }
    }
    return 0;
}

}  // namespace

// The operator alone decides some cases: LIKE stays in the query server whatever its operands are.
// For all others the operands decide, through inf_supports_pair.
int inf_supports_expression(void *oper_arg, void *left_arg, void *right_arg)
{
    int oper = static_cast<int>(reinterpret_cast<intptr_t>(oper_arg));
    auto *left = static_cast<QpOperand *>(left_arg);
    auto *right = static_cast<QpOperand *>(right_arg);
    switch (oper) {
    case QP_LIKE:
    case QP_NOT_LIKE: return 1;
    case QP_REF_CLRUNREF: return 2;
    case QP_COMPNR: return 0;
    default: break;
    }
    if (oper == QP_BETWEEN || oper == QP_NOT_BETWEEN || oper == QP_INRANGE || oper == QP_NOT_INRANGE) {
        // The two bounds of the right side, each against the left.
        if (right && right->kind == QP_SUBEXPR && right->data) {
            const auto *range = static_cast<const QpsSubExpr *>(right->data);
            // Each bound is paired with the left side on its own, so one computed bound is enough
            // to put the left column under the arithmetic rules. An error of -1 is passed on like
            // a refusal.
            for (int i = 0; i < 2; ++i)
                if (int x = inf_supports_pair(left, range->op[i]))
                    return x;
            return 0;
        }
    }
    // Also reached by a range operator whose right side is not a filled expression; it is then
    // checked like any other comparison.
    return inf_supports_pair(left, right);
}
