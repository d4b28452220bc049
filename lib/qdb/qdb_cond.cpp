// SQL condition text: WHERE, HAVING, ON and subquery conditions from the
// query server's condition lists, with the four plans of a comparison over
// the parts of a combined key (nested, iterative, filter, keystart), the
// BETWEEN and INRANGE equality optimisation and the choice of the
// iteration condition of a complex select.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/al_1/mal.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_mesg.h"
#include "lib/qdb/qdb_hints.h"
#include "lib/qdb/qdb_internal.h"
#include "lib/qdb/qdb_tree.h"

// Slot 0 is the plan for an order comparison of combined keys, slot 1 the plan taken when slot 0
// or 2 asks for iteration but the comparison cannot iterate, and slot 2 the plan for BETWEEN. The
// values here hold until read_plans_once fills them, and an option of the index in use overrides
// slots 0 and 2 in define_expr_plan.
int32_t concat_plan[3] = {QDB_PLAN_FILTER, QDB_PLAN_FILTER, QDB_PLAN_FILTER};
// Cleared by qdb_reset_concat_plan, so that the next statement reads the settings again.
static bool plans_read = false;

static const char *const plan_str[] = {"None", "Nested", "Iterative", "Filter", "", "KeyStart"};

namespace {

// The parts of an operand as a plain array, so that a single operand and a combined key go through
// the same loops. scratch lends extract_operands room for one pointer, so list is to be used only
// while this Ops lives, and an Ops is passed by reference, not copied.
struct Ops {
    QpOperand *const *list = nullptr;
    int count = 0;
    QpOperand *scratch[1] = {nullptr};
};

void get_ops(QpOperand *op, Ops &o) { extract_operands(op, &o.list, &o.count, o.scratch); }

// With no placeholder text configured, binds are written as numbers such as :3 and one bind can be
// named several times. With a placeholder text, every mention is a marker of its own and needs its
// own descriptor, in the order of the text.
bool numbered() { return !qdb_sql_properties.placeholder || !qdb_sql_properties.placeholder[0]; }

// Where one value is wanted, a combined key stands for its first part. The result is null for a
// key without parts and for a null operand, so callers test it before use.
QpOperand *first_of(QpOperand *op)
{
    if (op && op->kind == QPS_COMBINED_KEY) {
        auto *c = static_cast<QpsCombined *>(op->data);
        return c && c->count > 0 && c->parts ? c->parts[0] : nullptr;
    }
    return op;
}

bool is_bind(QpOperand *op)
{
    op = first_of(op);
    return op && op->kind == QPS_BINDVAR;
}

// Gives the operator's number as text for an error message. The buffer is static, so the text is
// good only until the next call.
const char *name_of(int oper)
{
    static char text[16];
    std::snprintf(text, sizeof text, "%d", oper);
    return text;
}

}  // namespace

// Places a bind's day number against the range of days the database can hold, or gives -1 when the
// value is missing or is no number. With first_day 1000 and last_day 5000, day -1 is before all,
// 500 before the first, 6000 after all, and 1000 and 5000 are held. A bound of 0 or less is not
// checked.
int qdb_day_place(const QpsBind *bind)
{
    const QpOperand *v = bind ? bind->value : nullptr;
    double day;
    if (!v)
        return -1;
    if (v->kind == QP_LONG)
        day = v->lval;
    else if (v->kind == QP_DOUBLE && v->data)
        day = static_cast<const QpDoubleValue *>(v->data)->value;
    else
        return -1;
    const QdbSqlProperties &p = qdb_sql_properties;
    // Day 0 means no date, which a column can hold, so it must be let through before the tests
    // below would take it for a day before the first one.
    if (day == 0 || (p.first_day <= 0 && p.last_day <= 0))
        return QDB_DAY_HELD;
    if (day < 0)
        return QDB_DAY_BEFORE_ALL;
    if (p.first_day > 0 && day < p.first_day)
        return QDB_DAY_BEFORE_FIRST;
    if (p.last_day > 0 && day > p.last_day)
        return QDB_DAY_AFTER_ALL;
    return QDB_DAY_HELD;
}

// ---------------------------------------------------------------- plans

static int plan_word(const char *word, bool fallback)
{
    // The word must already be in upper case, since the comparison is exact. With fallback set,
    // ITERATIVE is not accepted, because that slot is used just when iteration is impossible. An
    // unknown word ends as the filter plan.
    if (std::strcmp(word, "NESTED") == 0)
        return QDB_PLAN_NESTED;
    if (!fallback && std::strcmp(word, "ITERATIVE") == 0)
        return QDB_PLAN_ITERATIVE;
    if (std::strcmp(word, "FILTER") == 0)
        return QDB_PLAN_FILTER;
    if (std::strcmp(word, "KEYSTART") == 0)
        return QDB_PLAN_KEYSTART;
    return QDB_PLAN_FILTER;
}

// Fills the three slots from the server's resource, in the form "plan/fallback", and from the
// environment variable BETWEEN_EXPR. "iterative/nested" gives slot 0 iterative and slot 1 nested;
// "nested" alone leaves slot 1 at filter; "nested/iterative" does so too, as the fallback may not
// iterate. Case does not matter.
void set_concat_expr_plan(int32_t *plans)
{
    plans[0] = plans[1] = plans[2] = QDB_PLAN_FILTER;
    const char *resource = dbs_server ? dbs_server->concat_expr : nullptr;
    if (resource && resource[0]) {
        char text[256];
        // A private copy, since the text is changed to upper case and cut at the slash; the
        // resource itself must stay as it is.
        std::snprintf(text, sizeof text, "%s", resource);
        for (char *p = text; *p; ++p)
            *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
        char *slash = std::strchr(text, '/');
        if (slash) {
            *slash = 0;
            plans[1] = plan_word(slash + 1, true);
        }
        plans[0] = plan_word(text, false);
    }
    const char *env = std::getenv("BETWEEN_EXPR");
    if (env && env[0]) {
        char text[64];
        std::snprintf(text, sizeof text, "%s", env);
        for (char *p = text; *p; ++p)
            *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
        // BETWEEN knows just these two words besides the filter plan: any other one, KEYSTART
        // included, gives filter.
        if (std::strcmp(text, "NESTED") == 0)
            plans[2] = QDB_PLAN_NESTED;
        else if (std::strcmp(text, "ITERATIVE") == 0)
            plans[2] = QDB_PLAN_ITERATIVE;
        else
            plans[2] = QDB_PLAN_FILTER;
    }
    dbs_log(DBSLOG_DEBUG, "\nConcat expr = [%d][%d][%d] ", plans[0], plans[1], plans[2]);
}

// Drops only the flag. The old plans stay in concat_plan until read_plans_once is next called from
// define_expr_plan or one of the init functions.
void qdb_reset_concat_plan(void) { plans_read = false; }

static void read_plans_once(void)
{
    if (!plans_read) {
        set_concat_expr_plan(concat_plan);
        plans_read = true;
    }
}

// Asks the driver whether the index's options answer yes to the numbered question. Without an
// index, or for a driver that offers no such call, the answer is no and the configured plan
// stands.
static bool index_option(const DbsIndex *index, int question)
{
    return index && qdb_sql_properties.get_idxopt_info && qdb_sql_properties.get_idxopt_info(question, index->options);
}

// ---------------------------------------------------------------- operands

static int write_operand(SqlTextBuilder *b, QpOperand *op, bool cast);
static bool qdb_ANSI_dyadic_cast_rule(QpOperand *l, QpOperand *r);

// Finds the descriptor that belongs to a bind just written. A numbered bind counts from 1, so word
// 3 is descriptors[2]. With placeholders it is simply the newest descriptor, so the call must come
// before another bind is set. Null when there is none, which callers have to test.
static QdbBindDescriptor *descriptor_of(SqlTextBuilder *b, const QpsBind *bind)
{
    int i = numbered() ? bind->word - 1 : b->nr_descriptors - 1;
    return i >= 0 && i < b->nr_descriptors ? &b->descriptors[i] : nullptr;
}

// In numbered mode a bind gets its descriptor at the first mention, and later mentions repeat the
// number: a bind used twice reads :1 both times. In placeholder mode each mention sets the bind
// again, so that descriptors and markers stay in step.
static int write_placeholder(SqlTextBuilder *b, QpsBind *bind)
{
    if (numbered()) {
        if (bind->word <= 0 && qdb_set_bind(b, bind) < 0)
            return -1;
        qdb_appendf(b, ":%d", bind->word);
    } else {
        if (qdb_set_bind(b, bind) < 0)
            return -1;
        qdb_append(b, qdb_sql_properties.placeholder);
    }
    return 0;
}

// Writes a value list such as (:1,:2,:3). An empty set is an error here, because SQL has no empty
// list; qdb_do_on_expr handles that case before it gets this far.
static int write_fixset(SqlTextBuilder *b, QpsFixSet *set)
{
    if (!set || set->count <= 0 || !set->binds)
        return qdb_exception(__LINE__, DBS_EXC_ILLEGAL, "fixed set");
    qdb_append(b, "(");
    for (int i = 0; i < set->count; ++i) {
        if (!set->binds[i])
            return qdb_exception(__LINE__, DBS_EXC_ILLEGAL, "fixed set");
        if (i)
            qdb_append(b, ",");
        if (write_placeholder(b, set->binds[i]) < 0)
            return -1;
    }
    qdb_append(b, ")");
    return 0;
}

// Writes a bind, or the whole list when the bind's value is a fixed set. With cast, the bind has
// to be set before anything is written, because the cast flag goes into its descriptor; then the
// driver's cast operator writes the text, or the plain marker stands in when the driver has none.
static int write_bind(SqlTextBuilder *b, QpsBind *bind, bool cast)
{
    if (!bind)
        return qdb_exception(__LINE__, DBS_EXC_ILLEGAL, "bind");
    if (bind->value && bind->value->kind == QPS_FIXSET)
        return write_fixset(b, static_cast<QpsFixSet *>(bind->value->data));
    auto slot = dbs_server ? dbs_server->functions.fill_cast_opr : nullptr;
    if (!cast)
        return write_placeholder(b, bind);
    // A numbered bind that already has its number keeps its descriptor; a placeholder needs a new
    // one at each mention.
    if (numbered() ? bind->word <= 0 : true) {
        if (qdb_set_bind(b, bind) < 0)
            return -1;
    }
    if (QdbBindDescriptor *d = descriptor_of(b, bind))
        d->flags |= QDB_B_CAST;
    if (slot)
        return slot(b, bind, nullptr) ? -1 : 0;
    if (numbered())
        qdb_appendf(b, ":%d", bind->word);
    else
        qdb_append(b, qdb_sql_properties.placeholder);
    return 0;
}

static int qdb_do_on_subquery(SqlTextBuilder *b, QpsSelect *s);

// Writes an arithmetic, text or substring expression. The parentheses around it keep the grouping
// of the tree whatever the precedence of the operators next to it in the SQL text.
static int qdb_do_on_sub_expr(SqlTextBuilder *b, QpsSubExpr *e)
{
    if (!e)
        return qdb_exception(__LINE__, DBS_EXC_ILLEGAL, "sub_expr");
    qdb_append(b, "(");
    const DriverFunctionTable *f = dbs_server ? &dbs_server->functions : nullptr;
    DbsGenericOp slot = nullptr;
    const char *text = nullptr;
    switch (e->oper) {
    case QP_ADD: text = "+"; break;
    case QP_SUB: text = "-"; break;
    case QP_MUL: text = "*"; break;
    case QP_DIV: text = "/"; break;
    case QP_CAT:
        // Concatenation can fall back on an operator text when the driver has no function for it.
        // QP_MOD and QP_INDEX have no such text and fail without their driver function.
        slot = f ? f->fill_concat_opr : nullptr;
        text = qdb_sql_properties.concat_operator;
        break;
    case QP_MOD: slot = f ? f->fill_mod_opr : nullptr; break;
    case QP_INDEX: slot = f ? f->fill_substr_opr : nullptr; break;
    // A range is a pair of bounds, not a value. range_bounds takes it apart for BETWEEN and
    // INRANGE, so one that arrives here is in the wrong place.
    case QP_RNG:
        return dbs_exception(QDB_TREE_SOURCE, __LINE__, DBS_EXC_UNEXPECTED, 1, DBS_ARG_INT, e->oper);
    default: return dbs_exception(QDB_TREE_SOURCE, __LINE__, DBS_EXC_ILLEGAL, 1, DBS_ARG_INT, e->oper);
    }
    if (slot) {
        // The driver's function writes the operator with both operands; just the parentheses come
        // from here.
        if (slot(b, e, nullptr))
            return qdb_fail(__LINE__, "\nError in sub_expr operator");
    } else if (e->oper == QP_MOD || e->oper == QP_INDEX) {
        // The push-down hands these only to a driver that writes them.
        return dbs_exception(QDB_TREE_SOURCE, __LINE__, DBS_EXC_NOT_IMPLEMENTED, 1, DBS_ARG_INT, e->oper);
    } else if (!text || !text[0]) {
        return qdb_fail(__LINE__, "\nError in sub_expr operator");
    } else {
        bool cast = qdb_ANSI_dyadic_cast_rule(e->op[0], e->op[1]);
        // The query server divides in doubles (7 / 2 is 3.5); a database
        // divides two integers as integers unless the dividend says
        // otherwise.
        bool in_doubles = e->oper == QP_DIV;
        // Casting the dividend alone is enough to make the division one of floating point numbers.
        // Column A by column B of alias T1 reads (CAST(T1.A AS FLOAT) / T1.B).
        if (in_doubles)
            qdb_append(b, "CAST(");
        if (write_operand(b, e->op[0], cast) < 0)
            return qdb_fail(__LINE__, "\nError in sub_expr operand%s: operator '%s'.", "1", name_of(e->oper));
        if (in_doubles)
            qdb_append(b, " AS FLOAT)");
        qdb_appendf(b, " %s ", text);
        if (write_operand(b, e->op[1], cast) < 0)
            return qdb_fail(__LINE__, "\nError in sub_expr operand%s: operator '%s'.", "2", name_of(e->oper));
    }
    qdb_append(b, ")");
    return 0;
}

// Writes any operand by its kind, calling itself for the first part of a combined key. The cast
// wish matters for binds only: a sub-expression decides it anew for its own two operands, and the
// other kinds ignore it.
static int write_operand(SqlTextBuilder *b, QpOperand *op, bool cast)
{
    if (!op)
        return qdb_exception(__LINE__, DBS_EXC_ILLEGAL, "operand");
    // An operand the driver marked for trimming is written through its trim
    // operator, which calls back here for the operand itself.
    if ((op->extra & QPS_OPERAND_TRIM) && op->kind != QPS_SUBQUERY && dbs_server && dbs_server->functions.fill_trim_opr) {
        // The flag is off during the call because the trim operator comes back through
        // qdb_do_on_operand, which would otherwise enter this branch again without end. It is set
        // again afterwards, so that an operand written several times, as in the nested plan, is
        // trimmed at each mention.
        op->extra &= ~QPS_OPERAND_TRIM;
        int r = dbs_server->functions.fill_trim_opr(b, op, reinterpret_cast<void *>(&qdb_do_on_operand));
        op->extra |= QPS_OPERAND_TRIM;
        return r ? -1 : 0;
    }
    switch (op->kind) {
    case QPS_COMBINED_KEY: {
        QpOperand *first = first_of(op);
        if (!first)
            return qdb_exception(__LINE__, DBS_EXC_ILLEGAL, "combined key");
        return write_operand(b, first, cast);
    }
    case QP_SUBEXPR: return qdb_do_on_sub_expr(b, static_cast<QpsSubExpr *>(op->data));
    case QPS_COL: {
        auto *c = static_cast<QpsColumn *>(op->data);
        if (!c)
            return qdb_exception(__LINE__, DBS_EXC_ILLEGAL, "column");
        // Some statements name their columns without a table alias; the builder knows which.
        // Otherwise the alias keeps columns of the same name in different tables apart.
        if (qdb_columns_bare(b))
            qdb_append(b, qdb_qps_column_name(c));
        else
            qdb_appendf(b, "%s.%s", c->table ? c->table->alias : "", qdb_qps_column_name(c));
        return 0;
    }
    case QPS_GRP_COL: return mk_select_item(b, static_cast<QpsColumn *>(op->data));
    case QPS_SUBQUERY: return qdb_do_on_subquery(b, static_cast<QpsSelect *>(op->data));
    case QPS_BINDVAR: return write_bind(b, static_cast<QpsBind *>(op->data), cast);
    case QPS_FIXSET: return write_fixset(b, static_cast<QpsFixSet *>(op->data));
    case QPS_COMBCOL: case QPS_COMBINED:
        return dbs_exception(QDB_TREE_SOURCE, __LINE__, DBS_EXC_UNEXPECTED, 1, DBS_ARG_INT, op->kind);
    case 63: return dbs_exception(QDB_TREE_SOURCE, __LINE__, DBS_EXC_NOT_IMPLEMENTED, 1, DBS_ARG_INT, op->kind);
    default: return dbs_exception(QDB_TREE_SOURCE, __LINE__, DBS_EXC_ILLEGAL, 1, DBS_ARG_INT, op->kind);
    }
}

// The entry for other modules, and the callback handed to the driver's trim operator. It asks for
// no cast.
int qdb_do_on_operand(SqlTextBuilder *b, QpOperand *op) { return write_operand(b, op, false); }

// ---------------------------------------------------------------- basic comparisons

// Two binds as the operands of one operation are both cast when the
// database cannot type them itself.
static bool qdb_ANSI_dyadic_cast_rule(QpOperand *l, QpOperand *r)
{
    return qdb_sql_properties.dyadic_cast && is_bind(l) && is_bind(r);
}

// A value compared with a group's value of a column (the grouping column,
// or its MIN or MAX) is bound as that column, as a value compared with the
// column in WHERE is: a date or time then reaches the database in its date
// form, not as the day count, and a text as the column holds it, padded
// with blanks (the group's value is the stored text, trailing blanks and
// all, which the database compares as they are).
static void type_bind_by_group_column(QpOperand *column_side, QpOperand *bind_side)
{
    column_side = first_of(column_side);
    bind_side = first_of(bind_side);
    if (!column_side || column_side->kind != QPS_GRP_COL || !column_side->data || !bind_side ||
        bind_side->kind != QPS_BINDVAR || !bind_side->data)
        return;
    auto *column = static_cast<QpsColumn *>(column_side->data);
    if ((column->flags & 0x38) != 0x08 || !column->column)
        return;
    auto *bind = static_cast<QpsBind *>(bind_side->data);
    // A bind already tied to a column keeps that column, so the first typing stands when the same
    // bind is compared again. Without a value there is no kind to judge by.
    if ((bind->flags & QPS_BIND_COLUMN) || !bind->value)
        return;
    int type = column->column->type, kind = bind->value->kind;
    bool day_or_second = (type == DBS_T_DATE || type == DBS_T_TIME) && kind == QP_LONG;
    bool text = (type == DBS_T_STRING || type == DBS_T_ZSTRING) && kind == QP_STRING;
    if (!day_or_second && !text)
        return;
    bind->column = column;
    // A day or second count is also marked as a long, since its value is a number while its column
    // is a date or time. Text needs the column alone.
    bind->flags |= QPS_BIND_COLUMN | (day_or_second ? QPS_BIND_LONG : 0);
}

// ---------------------------------------------------------------- days the database cannot hold

// A date column of a comparison: a table's, or a group's value of one (the
// grouping column, its MIN or MAX), whose values are the days rows hold.
static bool date_column(QpOperand *op)
{
    op = first_of(op);
    if (!op || !op->data || (op->kind != QPS_COL && op->kind != QPS_GRP_COL))
        return false;
    auto *c = static_cast<QpsColumn *>(op->data);
    if (op->kind == QPS_GRP_COL && (c->flags & 0x38) != 0x08)
        return false;
    return c->column && c->column->type == DBS_T_DATE;
}

// The bind of a day number the text is written for, its place noted so
// that the cursor is made again when the value moves to another place.
static int day_of(SqlTextBuilder *b, QpOperand *value, QpsBind **bind)
{
    value = first_of(value);
    if (!value || value->kind != QPS_BINDVAR || !value->data)
        return -1;
    *bind = static_cast<QpsBind *>(value->data);
    int place = qdb_day_place(*bind);
    // With no day number, or no room left to note one, the caller writes the comparison as it
    // stands. Folding it without a note would leave a cursor in use whose text no longer fits a
    // new value.
    if (place < 0 || b->nr_days >= QDB_MAX_BINDS)
        return -1;
    // A held day is noted too: when the statement runs again with a day outside the range, the
    // text has to change just as in the opposite case.
    b->days[b->nr_days++] = {*bind, static_cast<int8_t>(place)};
    return place;
}

// A condition of the same truth on every row of the column's table: the
// column equal to itself, or not (a NULL the database holds stays unknown,
// as it is in the comparison it stands for).
static int write_constant(SqlTextBuilder *b, QpOperand *column, bool truth)
{
    if (write_operand(b, column, false) < 0)
        return -1;
    // For column D of alias T1 this gives T1.D = T1.D for true and T1.D <> T1.D for false.
    qdb_append(b, truth ? " = " : " <> ");
    return write_operand(b, column, false);
}

// The database's first day, which it keeps for no date (0): the bind as the
// lowest value of its column.
static int write_first_day(SqlTextBuilder *b, QpsBind *bind)
{
    // A numbered bind that already has a descriptor shares it with its other mentions. Marking it
    // now would turn those into the first day as well, so the bind is used here only if it is
    // marked already; otherwise 0 tells the caller to take back its text.
    if (numbered() && bind->word > 0) {
        QdbBindDescriptor *d = descriptor_of(b, bind);
        if (!d || d->special != 1)
            return 0;
    } else if (qdb_set_bind(b, bind) < 0) {
        return -1;
    } else if (QdbBindDescriptor *d = descriptor_of(b, bind)) {
        // Marks the fresh descriptor so that the bind stands for the lowest value of its column
        // instead of its own day.
        d->special = 1;
    }
    if (numbered())
        qdb_appendf(b, ":%d", bind->word);
    else
        qdb_append(b, qdb_sql_properties.placeholder);
    return 1;
}

// A date column compared with a day the database holds no row of (before
// its first day, after its last, or the day its first day stands in for
// when that is no date): no row equals it, so = is false and <> true, and
// an order comparison has the truth it has on every row, or, for a day
// between no date and the first day, the truth of the same comparison with
// the first day, which only the rows of no date hold. 1 written, 0 written
// nothing (the comparison goes as it is), -1 error.
static int write_day_pair(SqlTextBuilder *b, QpOperand *l, const char *op, QpOperand *r)
{
    // The column may stand on either side. With the value on the left, mirrored turns the sense of
    // the operator, so that "value < column" is handled as "column > value".
    QpOperand *column = l, *value = r;
    bool mirrored = false;
    if (!date_column(l)) {
        if (!date_column(r))
            return 0;
        column = r;
        value = l;
        mirrored = true;
    }
    QpsBind *bind = nullptr;
    int place = day_of(b, value, &bind);
    // One test covers both -1, no usable day, and a held day. It relies on QDB_DAY_HELD being
    // smaller than the three places outside the range.
    if (place <= QDB_DAY_HELD)
        return 0;
    bool equal = std::strcmp(op, "=") == 0, unequal = std::strcmp(op, "<>") == 0;
    if (equal || unequal)
        return write_constant(b, column, unequal) < 0 ? -1 : 1;
    if (op[0] != '<' && op[0] != '>')
        return 0;
    bool above = (op[0] == '>') != mirrored;  // the column above the value
    // No row equals such a day, so > and >= have the same truth, as do < and <=. A column above a
    // day before all is true, above a day after all false; a column below a day after all is true,
    // below a day before all false.
    if (place == QDB_DAY_BEFORE_ALL || place == QDB_DAY_AFTER_ALL)
        return write_constant(b, column, above == (place == QDB_DAY_BEFORE_ALL)) < 0 ? -1 : 1;
    size_t mark = b->pos;
    if (write_operand(b, column, false) < 0)
        return -1;
    // With first day 1000 and the value 500, "D >= 500" becomes "D > first day" and "D < 500"
    // becomes "D <= first day". Rows of no date are stored as the first day and count as 0, below
    // 500, so they must fall on the lower side.
    qdb_append(b, above ? " > " : " <= ");
    int written = write_first_day(b, bind);
    // The first day could not be bound, so the column and operator already written are taken back
    // and the caller writes the comparison in its usual form. The test against capacity keeps the
    // closing zero inside the buffer.
    if (written == 0 && mark < b->capacity) {
        b->pos = mark;
        b->text[mark] = 0;
    }
    return written;
}

// An IN list of a date column without the days the database holds no row
// of: no row equals them, so they are dropped (every one: IN is false, NOT
// IN true). 1 written, 0 nothing (the list goes as it is), -1 error.
static int write_day_set(SqlTextBuilder *b, QpCondition *c)
{
    if (!date_column(c->left))
        return 0;
    // The set may be the right operand itself or the value of a bind; both forms are accepted, as
    // in type_set_by_column and empty_set.
    QpOperand *right = c->right;
    if (right && right->kind == QPS_BINDVAR && right->data)
        right = static_cast<QpsBind *>(right->data)->value;
    if (!right || right->kind != QPS_FIXSET || !right->data)
        return 0;
    auto *set = static_cast<QpsFixSet *>(right->data);
    if (!set->binds || set->count <= 0)
        return 0;
    std::vector<QpsBind *> held;
    for (int i = 0; i < set->count; ++i) {
        QpsBind *bind = set->binds[i];
        if (!bind)
            return 0;
        // day_of takes an operand, so each bind is wrapped in a temporary one. What is noted in
        // the builder is the bind, not this wrapper, which ends with the loop step.
        QpOperand operand{QPS_BINDVAR, 0, bind, 0};
        QpsBind *seen = nullptr;
        // A value that is no day number counts as held and stays in the list. With last day 5000,
        // the list (4000, 6000) keeps 4000 and is written as IN (:1).
        if (day_of(b, &operand, &seen) <= QDB_DAY_HELD)
            held.push_back(bind);
    }
    // Nothing was dropped, so the usual path writes the list. The places noted above remain, so a
    // later value that moves out of the range is still noticed.
    if (held.size() == static_cast<size_t>(set->count))
        return 0;
    bool in = c->oper == QP_IN;
    if (held.empty())
        return write_constant(b, c->left, !in) < 0 ? -1 : 1;
    if (write_operand(b, c->left, false) < 0)
        return -1;
    qdb_appendf(b, " %sIN (", in ? "" : "NOT ");
    for (size_t i = 0; i < held.size(); ++i) {
        if (i)
            qdb_append(b, ",");
        if (write_placeholder(b, held[i]) < 0)
            return -1;
    }
    qdb_append(b, ")");
    return 1;
}

// Writes one comparison "left op right"; the plans, the ranges and the simple comparisons are
// built from it. The binds are typed first, so that they carry their column when the operands are
// written. Then a day outside the database's range replaces the comparison by its folded form, and
// only what is left is written as it stands.
static int write_pair(SqlTextBuilder *b, QpOperand *l, const char *op, QpOperand *r)
{
    type_bind_by_group_column(l, r);
    type_bind_by_group_column(r, l);
    if (int folded = write_day_pair(b, l, op, r))
        return folded < 0 ? qdb_fail(__LINE__, "\nError in basic expr operand%d, operator '%s'.", 1, op) : 0;
    bool cast = qdb_ANSI_dyadic_cast_rule(l, r);
    if (write_operand(b, l, cast) < 0)
        return qdb_fail(__LINE__, "\nError in basic expr operand%d, operator '%s'.", 1, op);
    qdb_appendf(b, " %s ", op);
    if (write_operand(b, r, cast) < 0)
        return qdb_fail(__LINE__, "\nError in basic expr operand%d, operator '%s'.", 2, op);
    return 0;
}

// Writes the pairs from index "from" on, with the joiner between them but not before the first, so
// a caller that has already written something adds its own connector. Parts beyond the shorter
// side are ignored, and nothing is written when "from" reaches its length.
static int write_pairs(SqlTextBuilder *b, const Ops &l, const Ops &r, int from, const char *op, const char *joiner)
{
    int n = std::min(l.count, r.count);
    for (int i = from; i < n; ++i) {
        if (i > from)
            qdb_append(b, joiner);
        if (write_pair(b, l.list[i], op, r.list[i]) < 0)
            return -1;
    }
    return 0;
}

// The QP_C operators share the SQL text of the plain ones; they differ in how the parts of a key
// are joined, which qdb_do_on_expr decides. Null for any other operator.
static const char *op_text(int op)
{
    switch (op) {
    case QP_GT: case QP_CGT: return ">";
    case QP_GE: case QP_CGE: return ">=";
    case QP_LT: case QP_CLT: return "<";
    case QP_LE: case QP_CLE: return "<=";
    case QP_EQ: return "=";
    case QP_NE: return "<>";
    default: return nullptr;
    }
}

// ---------------------------------------------------------------- combined keys

static int mk_nested_expr(SqlTextBuilder *b, const QpOperand *const *l, const QpOperand *const *r, int n, int op)
{
    // Compares keys in their order by recursion: the first part decides, or it is equal and the
    // rest decides. (a,b,c) >= (1,2,3) becomes a > 1 OR a = 1 AND (b > 2 OR b = 2 AND (c >= 3)).
    // Only the last part carries the given operator; the earlier ones must be strict. The OR at
    // the top has no parentheses of its own, so the caller has to supply them.
    const char *strict = (op == QP_GT || op == QP_GE) ? ">" : "<";
    auto *L = const_cast<QpOperand *const *>(l);
    auto *R = const_cast<QpOperand *const *>(r);
    if (n == 1)
        return write_pair(b, L[0], op_text(op), R[0]);
    if (write_pair(b, L[0], strict, R[0]) < 0)
        return qdb_fail(__LINE__, "\nError in nested expr operator%s '%s'.", "", strict);
    qdb_append(b, " OR ");
    if (write_pair(b, L[0], "=", R[0]) < 0)
        return qdb_fail(__LINE__, "\nError in nested expr operator%s '%s'.", "", "=");
    qdb_append(b, " AND (");
    if (mk_nested_expr(b, l + 1, r + 1, n - 1, op) < 0)
        return qdb_fail(__LINE__, "\nError in last nested expr (operator %d).", op);
    qdb_append(b, ")");
    return 0;
}

// Writes one step of a comparison that is split over several statements, each a simple range on
// the index. For (a,b,c) >= (1,2,3), step 1 is a = 1 AND b = 2 AND c >= 3, step 2 is a = 1 AND b >
// 2, step 3 is a > 1. The steps do not overlap, and run in this order they give the rows in key
// order.
static int qdb_concat_expr_do_iterative(SqlTextBuilder *b, QpOperand *const *l, QpOperand *const *r, int n, int op)
{
    if (op < QP_GT || op > QP_LE)
        return qdb_exception(__LINE__, DBS_EXC_ILLEGAL, "iter");
    // Reports how many steps this comparison needs. The step is then held between 1 and n, so a
    // step not yet set counts as the first.
    b->iter_steps = n;
    int s = std::clamp(b->iter_step, 1, n);
    const char *strict = (op == QP_GT || op == QP_GE) ? ">" : "<";
    int eq = n - s;
    for (int i = 0; i < eq; ++i) {
        if (write_pair(b, l[i], "=", r[i]) < 0)
            return qdb_fail(__LINE__, "\nError in iterative expr (op %d), expr #%d.", op, i);
        qdb_append(b, " AND ");
    }
    // Only step 1 compares the last part, so only there may the bound itself be included; in later
    // steps equality at this part belongs to an earlier step.
    if (write_pair(b, l[eq], s == 1 ? op_text(op) : strict, r[eq]) < 0)
        return qdb_fail(__LINE__, "\nError in iterative expr (op %d), expr #%d.", op, eq);
    return 0;
}

// Puts a plain range on the first part in front, which an index can start from, and takes out the
// rows that share the first value but fail on the rest. (a,b) > (1,2) becomes a >= 1 AND NOT(a = 1
// AND (b <= 2)).
static int qdb_concat_expr_do_filter(SqlTextBuilder *b, QpOperand *const *l, QpOperand *const *r, int n, int op)
{
    const char *lead;
    int complement;
    switch (op) {
    // The lead includes equality even for a strict operator, because rows equal in the first part
    // may still pass on a later one. The complement is the exact opposite of the operator, as it
    // describes the rows to be removed.
    case QP_GT: lead = ">="; complement = QP_LE; break;
    case QP_GE: lead = ">="; complement = QP_LT; break;
    case QP_LT: lead = "<="; complement = QP_GE; break;
    case QP_LE: lead = "<="; complement = QP_GT; break;
    default: return qdb_exception(__LINE__, DBS_EXC_ILLEGAL, "filter");
    }
    if (n == 1) {
        if (write_pair(b, l[0], op_text(op), r[0]) < 0)
            return qdb_fail(__LINE__, "\nError in single filter expr (operator %d).", op);
        return 0;
    }
    if (write_pair(b, l[0], lead, r[0]) < 0)
        return qdb_fail(__LINE__, "\nError in filter expr (operator %d).", op);
    qdb_append(b, " AND NOT(");
    if (write_pair(b, l[0], "=", r[0]) < 0)
        return qdb_fail(__LINE__, "\nError in filter expr (operator %d).", op);
    qdb_append(b, " AND (");
    if (mk_nested_expr(b, l + 1, r + 1, n - 1, complement) < 0)
        return qdb_fail(__LINE__, "\nError in filter expr (operator %d).", op);
    qdb_append(b, "))");
    return 0;
}

// The chain after the first pair: " AND (" pair i strict " OR (" pair i+1
// inclusive, closed by two parentheses per step.
static int mk_concat_expr(SqlTextBuilder *b, QpOperand *const *l, QpOperand *const *r, int n, const char *strict,
                          const char *inclusive)
{
    // Step i says that part i is past its bound, or else that part i+1 has at least reached its
    // own. Later steps nest inside the open parenthesis, which is why the closing ones all come at
    // the end: three parts make two steps and four parentheses.
    for (int i = 0; i + 1 < n; ++i) {
        qdb_append(b, " AND (");
        if (write_pair(b, l[i], strict, r[i]) < 0)
            return qdb_fail(__LINE__, "\nError in keystart expr operator%s '%s'.", "", strict);
        qdb_append(b, " OR (");
        if (write_pair(b, l[i + 1], inclusive, r[i + 1]) < 0)
            return qdb_fail(__LINE__, "\nError in keystart expr operator%s '%s'.", "", inclusive);
    }
    for (int i = 0; i + 1 < n; ++i)
        qdb_append(b, "))");
    return 0;
}

// Writes inclusive bounds in a chain: (a,b,c) >= (1,2,3) becomes a >= 1 AND (a > 1 OR (b >= 2 AND
// (b > 2 OR (c >= 3)))). A strict operator gets one more condition at the end, since the chain
// itself lets the equal key through.
static int qdb_concat_expr_do_keystart(SqlTextBuilder *b, QpOperand *const *l, QpOperand *const *r, int n, int op)
{
    if (n == 1)
        return write_pair(b, l[0], op_text(op), r[0]);
    bool strict_op = op == QP_GT || op == QP_LT;
    const char *inclusive = (op == QP_GT || op == QP_GE) ? ">=" : "<=";
    const char *strict = (op == QP_GT || op == QP_GE) ? ">" : "<";
    if (write_pair(b, l[0], inclusive, r[0]) < 0)
        return qdb_fail(__LINE__, "\nError in initial keystart expr (operator %d).", op);
    if (mk_concat_expr(b, l, r, n, strict, inclusive) < 0)
        return -1;
    // At least one part must differ, which shuts out just the key equal to the bound: for (a,b) >
    // (1,2) this adds a <> 1 OR b <> 2.
    if (strict_op) {
        qdb_append(b, " AND ( ( ");
        for (int i = 0; i < n; ++i) {
            if (i)
                qdb_append(b, " OR ");
            if (write_pair(b, l[i], "<>", r[i]) < 0)
                return qdb_fail(__LINE__, "\nError in 'not equal'-expression operator '%s'.", "<>");
        }
        qdb_append(b, " ) )");
    }
    return 0;
}

// Chooses the plan for one comparison: the configured slot, then an option of the index in use,
// then the check whether iteration is possible at all. NOT BETWEEN takes slot 0, as only
// QP_BETWEEN itself reads slot 2.
static int define_expr_plan(SqlTextBuilder *b, QpCondition *c, int op)
{
    read_plans_once();
    int plan = c && c->oper == QP_BETWEEN ? concat_plan[2] : concat_plan[0];
    if (b->index) {
        // The first option that applies wins, so the order of these questions is a ranking.
        if (index_option(b->index, 4))
            plan = QDB_PLAN_ITERATIVE;
        else if (index_option(b->index, 6))
            plan = QDB_PLAN_NESTED;
        else if (index_option(b->index, 5))
            plan = QDB_PLAN_FILTER;
        else if (index_option(b->index, 11))
            plan = QDB_PLAN_KEYSTART;
    }
    if (plan == QDB_PLAN_ITERATIVE) {
        // Only the bound at which the scan starts can be split into steps: the lower one when
        // reading forward, the upper one for direction 2. For a BETWEEN read forward, the call
        // with QP_GE iterates and the one with QP_LE takes the fallback plan.
        bool direction = ((op == QP_GT || op == QP_GE) && b->direction != 2) ||
                         ((op == QP_LT || op == QP_LE) && b->direction == 2);
        // The comparison must also be the very condition chosen by qdb_check_iteration, with a
        // step set. Several comparisons stepping at once would miss combinations of their rows.
        if (!(b->iter_step > 0 && direction && c && c == b->iter_condition)) {
            dbs_log(DBSLOG_DEBUG, "\nDefault plan taken %d ([%d] [%d] [%d] [%p] [%p])", concat_plan[1],
                    concat_plan[0], concat_plan[1], concat_plan[2], static_cast<void *>(c),
                    static_cast<void *>(b->iter_condition));
            plan = concat_plan[1];
        }
    }
    return plan;
}

// Writes an order comparison of keys in parentheses under the chosen plan. k is the number of
// leading parts the caller has already written as equalities; when there are any, the connecting
// AND is written here, and nothing at all when no part remains.
static int qdb_do_on_nested_expr(SqlTextBuilder *b, QpCondition *c, const Ops &l, const Ops &r, int op, int k)
{
    int n = std::min(l.count, r.count);
    if (n <= 0)
        return qdb_exception(__LINE__, DBS_EXC_ILLEGAL, "combined comparison");
    if (k > 0) {
        if (k >= n) {
            dbs_log(DBSLOG_DEBUG, "\nAll (%d) columns in BETWEEN optimized.", k);
            return 0;
        }
        qdb_append(b, " AND ");
    }
    qdb_append(b, "(");
    int plan = define_expr_plan(b, c, op);
    // Indexed by the plan number, so a new plan needs its name at the matching place.
    static const char *const final_names[] = {"", "nested", "iterative", "filter", "", "keystart"};
    dbs_log(DBSLOG_DEBUG, "\nFinal plan: %s, equal_optim: %d ", final_names[plan], k);
    QpOperand *const *L = l.list + k;
    QpOperand *const *R = r.list + k;
    int rc;
    switch (plan) {
    case QDB_PLAN_NESTED: rc = mk_nested_expr(b, L, R, n - k, op); break;
    case QDB_PLAN_ITERATIVE: rc = qdb_concat_expr_do_iterative(b, L, R, n - k, op); break;
    case QDB_PLAN_KEYSTART: rc = qdb_concat_expr_do_keystart(b, L, R, n - k, op); break;
    default: rc = qdb_concat_expr_do_filter(b, L, R, n - k, op); break;
    }
    if (rc < 0)
        return -1;
    qdb_append(b, ")");
    (void)plan_str;
    return 0;
}

// "Bound to the same value": the same bind variable, so that a statement
// run again with new values still compares what it says.
static bool same_bind(QpOperand *x, QpOperand *y)
{
    x = first_of(x);
    y = first_of(y);
    if (!x || !y || x->kind != QPS_BINDVAR || y->kind != QPS_BINDVAR || !x->data || !y->data)
        return false;
    if (x->data == y->data)
        return true;
    auto *bx = static_cast<QpsBind *>(x->data);
    auto *by = static_cast<QpsBind *>(y->data);
    // Two binds also match when they share one value operand. Equal numbers in separate operands
    // do not count, because a later run may set them apart.
    return bx->value && bx->value == by->value;
}

// Takes a range apart into the parts of its lower and its upper bound. Any other right side is an
// error, so the callers can rely on both lists being filled in from real operands.
static int range_bounds(QpCondition *c, Ops &lower, Ops &upper)
{
    QpOperand *r = c->right;
    if (!r || r->kind != QP_SUBEXPR || !r->data)
        return qdb_exception(__LINE__, DBS_EXC_ILLEGAL, "range");
    auto *e = static_cast<QpsSubExpr *>(r->data);
    if (e->oper != QP_RNG || !e->op[0] || !e->op[1])
        return qdb_exception(__LINE__, DBS_EXC_ILLEGAL, "range");
    get_ops(e->op[0], lower);
    get_ops(e->op[1], upper);
    return 0;
}

// Writes the leading parts whose two bounds are the same bind as equalities, and returns how many
// there were, or -1. It stops at the first difference: in a comparison by key order, the bounds of
// a later part matter only while the earlier parts equal theirs, so an equal pair further on
// proves nothing.
static int qdb_optimize_between_and_inrange(SqlTextBuilder *b, const Ops &l, const Ops &lo, const Ops &up)
{
    int k = 0;
    while (k < l.count && k < lo.count && k < up.count && same_bind(lo.list[k], up.list[k])) {
        if (k)
            qdb_append(b, " AND ");
        if (write_pair(b, l.list[k], "=", lo.list[k]) < 0)
            return qdb_fail(__LINE__, "\nError in between -> eq expr (operator %d).", QP_BETWEEN);
        ++k;
    }
    return k;
}

// Splits a BETWEEN into two key comparisons, one against each bound. NOT BETWEEN is the key below
// the lower bound or above the upper one, in parentheses because of its OR and without the
// equality shortcut.
static int qdb_do_on_between_expr(SqlTextBuilder *b, QpCondition *c)
{
    Ops l, lo, up;
    get_ops(c->left, l);
    if (range_bounds(c, lo, up) < 0)
        return -1;
    if (c->oper == QP_NOT_BETWEEN) {
        qdb_append(b, "(");
        if (qdb_do_on_nested_expr(b, c, l, lo, QP_LT, 0) < 0)
            return qdb_fail(__LINE__, "\nError in %s in %s operand.", "NOT BETWEEN", "lower boundary");
        qdb_append(b, " OR ");
        if (qdb_do_on_nested_expr(b, c, l, up, QP_GT, 0) < 0)
            return qdb_fail(__LINE__, "\nError in %s in %s operand.", "NOT BETWEEN", "upper boundary");
        qdb_append(b, ")");
        return 0;
    }
    // (a,b) between (:1,:2) and (:1,:3), with the same bind for a, gives k = 1 and the text a = :1
    // AND (b >= :2) AND (b <= :3).
    int k = qdb_optimize_between_and_inrange(b, l, lo, up);
    if (k < 0)
        return -1;
    if (qdb_do_on_nested_expr(b, c, l, lo, QP_GE, k) < 0)
        return qdb_fail(__LINE__, "\nError in %s in %s operand.", "BETWEEN", "lower boundary");
    // With k above 0, qdb_do_on_nested_expr writes the AND itself; a second one here would break
    // the text.
    if (k == 0)
        qdb_append(b, " AND ");
    if (qdb_do_on_nested_expr(b, c, l, up, QP_LE, k) < 0)
        return qdb_fail(__LINE__, "\nError in %s in %s operand.", "BETWEEN", "upper boundary");
    return 0;
}

// One bound of an INRANGE from part k on. As in qdb_do_on_nested_expr, it writes its own leading
// AND when equalities stand before it, and nothing when they covered every part.
static int inrange_side(SqlTextBuilder *b, const Ops &l, const Ops &side, int k, const char *op)
{
    int n = std::min(l.count, side.count);
    if (k > 0) {
        if (k >= n) {
            dbs_log(DBSLOG_DEBUG, "\nAll (%d) columns in INRANGE optimized.", k);
            return 0;
        }
        qdb_append(b, " AND ");
    }
    return write_pairs(b, l, side, k, op, " AND ");
}

// INRANGE holds each part within its own two bounds, unlike BETWEEN, which follows the key order.
// For (a,b) from (1,5) to (3,9), the key (2,4) is between the bounds but not in range, because 4
// is below 5.
static int qdb_do_on_inrange_expr(SqlTextBuilder *b, QpCondition *c)
{
    Ops l, lo, up;
    get_ops(c->left, l);
    if (range_bounds(c, lo, up) < 0)
        return -1;
    if (c->oper == QP_NOT_INRANGE) {
        qdb_append(b, "(");
        if (write_pairs(b, l, lo, 0, "<", " OR ") < 0)
            return -1;
        qdb_append(b, " OR ");
        if (write_pairs(b, l, up, 0, ">", " OR ") < 0)
            return -1;
        qdb_append(b, ")");
        return 0;
    }
    int k = qdb_optimize_between_and_inrange(b, l, lo, up);
    if (k < 0)
        return -1;
    if (inrange_side(b, l, lo, k, ">=") < 0)
        return -1;
    if (k == 0)
        qdb_append(b, " AND ");
    return inrange_side(b, l, up, k, "<=");
}

// ---------------------------------------------------------------- outer joins

static int qdb_do_on_oj_expr(SqlTextBuilder *b, QpCondition *c)
{
    // An outer join condition takes one of three forms: (+) for a database without ANSI joins, a
    // plain equality in the ON text, or, in WHERE, an equality that also lets nulls pass.
    Ops l, r;
    get_ops(c->left, l);
    get_ops(c->right, r);
    for (int i = 0; i < l.count; ++i)
        if (is_bind(l.list[i])) {
            dbs_exception(QDB_TREE_SOURCE, __LINE__, DBS_EXC_UNEXPECTED, 1, DBS_ARG_INT, c->oper);
            return qdb_fail(__LINE__, "\nInternal Tree transformation failed.");
        }
    uint32_t cap = qdb_sql_properties.sql_capabilities;
    // This database wants the join in the ON text, so WHERE gets nothing. The result 1 tells
    // qdb_do_on_expr_node to take back the connector it has written.
    if (b->in_where && (cap & QDB_SQL_ANSI_OJ) && !(cap & QDB_SQL_OJ_IN_WHERE))
        return 1;
    int n = std::min(l.count, r.count);
    if (n <= 0)
        return qdb_exception(__LINE__, DBS_EXC_ILLEGAL, "outer join");
    for (int i = 0; i < n; ++i) {
        if (i)
            qdb_append(b, " AND ");
        QpOperand *x = l.list[i], *y = r.list[i];
        if (!(cap & QDB_SQL_ANSI_OJ)) {
            if (write_operand(b, x, false) < 0)
                return -1;
            // The mark follows the left operand, whose table is thereby the one that is filled
            // with nulls when no row matches.
            qdb_append(b, " (+) = ");
            if (write_operand(b, y, false) < 0)
                return -1;
        } else if (!b->in_where) {
            if (write_pair(b, x, "=", y) < 0)
                return -1;
        } else {
            // The parentheses keep the ORs together when further conditions follow with AND.
            qdb_append(b, "(");
            if (write_pair(b, x, "=", y) < 0)
                return -1;
            qdb_append(b, " OR ");
            if (write_operand(b, x, false) < 0)
                return -1;
            qdb_append(b, " IS NULL OR ");
            if (write_operand(b, y, false) < 0)
                return -1;
            qdb_append(b, " IS NULL)");
        }
    }
    return 0;
}

// ---------------------------------------------------------------- conditions

// The values of a set compared with a date or time column are day counts
// and seconds of the column's own kind: bound as the column, so that the
// database gets them in its date form, as a comparison with one value does.
static void type_set_by_column(QpOperand *left, QpOperand *right)
{
    left = first_of(left);
    if (!left || left->kind != QPS_COL || !left->data)
        return;
    auto *column = static_cast<QpsColumn *>(left->data);
    if (!column->column || (column->column->type != DBS_T_DATE && column->column->type != DBS_T_TIME))
        return;
    if (right && right->kind == QPS_BINDVAR && right->data)
        right = static_cast<QpsBind *>(right->data)->value;
    if (!right || right->kind != QPS_FIXSET || !right->data)
        return;
    auto *set = static_cast<QpsFixSet *>(right->data);
    for (int i = 0; set->binds && i < set->count; ++i) {
        QpsBind *bind = set->binds[i];
        // A bind that already has a column keeps it, and an empty one is passed over. The kind is
        // judged for each value, so one set may mix long and double values.
        if (!bind || (bind->flags & QPS_BIND_COLUMN) || !bind->value)
            continue;
        if (bind->value->kind == QP_LONG)
            bind->flags |= QPS_BIND_LONG;
        else if (bind->value->kind == QP_DOUBLE)
            bind->flags |= QPS_BIND_DOUBLE;
        else
            continue;
        bind->column = column;
        bind->flags |= QPS_BIND_COLUMN;
    }
}

// A value set of no value, as the right side of IN.
static bool empty_set(QpOperand *right)
{
    if (right && right->kind == QPS_BINDVAR && right->data)
        right = static_cast<QpsBind *>(right->data)->value;
    return right && right->kind == QPS_FIXSET && right->data && static_cast<QpsFixSet *>(right->data)->count <= 0;
}

// Writes one condition by its operator. The result is 0 when text was written, 1 when an outer
// join condition has no place in this clause, and negative on error; on an error the text is left
// incomplete and must not be used.
int qdb_do_on_expr(SqlTextBuilder *b, QpCondition *c)
{
    if (!c)
        return qdb_exception(__LINE__, DBS_EXC_ILLEGAL, "condition");
    Ops l, r;
    switch (c->oper) {
    case QP_EQ: case QP_REF_SKIP:
        get_ops(c->left, l);
        get_ops(c->right, r);
        if (std::min(l.count, r.count) <= 0)
            return qdb_fail(__LINE__, "\nError in basic expr.");
        return write_pairs(b, l, r, 0, "=", " AND ");
    // These operators compare part by part, not in key order: (a,b) with QP_CGT against (1,2) is a
    // > 1 AND b > 2, while QP_GT would also accept a = 5, b = 0.
    case QP_CGT: case QP_CGE: case QP_CLT: case QP_CLE:
        get_ops(c->left, l);
        get_ops(c->right, r);
        if (std::min(l.count, r.count) <= 0)
            return qdb_fail(__LINE__, "\nError in basic expr.");
        return write_pairs(b, l, r, 0, op_text(c->oper), " AND ");
    case QP_NE: {
        get_ops(c->left, l);
        get_ops(c->right, r);
        if (std::min(l.count, r.count) <= 0)
            return qdb_fail(__LINE__, "\nError in basic expr.");
        // Keys differ as soon as one part does, hence the OR. With two or more parts it needs
        // parentheses, or a following AND would bind to the last part alone.
        bool wrap = l.count >= 2 && r.count >= 2;
        if (wrap)
            qdb_append(b, " ( ");
        if (write_pairs(b, l, r, 0, "<>", " OR ") < 0)
            return qdb_fail(__LINE__, "\nError in 'not equal'-expression operator '%s'.", "<>");
        if (wrap)
            qdb_append(b, " ) ");
        return 0;
    }
    case QP_GT: case QP_GE: case QP_LT: case QP_LE:
        get_ops(c->left, l);
        get_ops(c->right, r);
        if (qdb_do_on_nested_expr(b, c, l, r, c->oper, 0) < 0)
            return qdb_fail(__LINE__, "\nError in '%s'-expression operator '%s'.", "combined", op_text(c->oper));
        return 0;
    case QP_LIKE: case QP_NOT_LIKE: {
        QpOperand *right = first_of(c->right);
        if (!right || right->kind != QPS_BINDVAR)
            return qdb_exception(__LINE__, DBS_EXC_ILLEGAL, "LIKE pattern");
        if (write_operand(b, c->left, false) < 0)
            return qdb_fail(__LINE__, "\nError in basic expr operand%d, operator '%s'.", 1, "LIKE");
        qdb_appendf(b, " %s%s ", c->oper == QP_NOT_LIKE ? "NOT " : "", "LIKE");
        // Set only while the pattern itself is written, and cleared before the error test so that
        // a failure does not leave it on for later binds.
        b->in_pattern = true;
        int written = write_operand(b, right, false);
        b->in_pattern = false;
        if (written < 0)
            return qdb_fail(__LINE__, "\nError in basic expr operand%d, operator '%s'.", 2, "LIKE");
        // The descriptor exists only once the pattern has been written, so the flag has to come
        // after it.
        if (QdbBindDescriptor *d = descriptor_of(b, static_cast<QpsBind *>(right->data)))
            d->flags |= QDB_B_LIKE;
        return 0;
    }
    case QP_IN: case QP_NOT_IN:
        // The order matters: the values are first typed by the column, then days outside the range
        // are dropped, and an empty set is caught before the general path, where write_fixset
        // would report it as an error.
        type_set_by_column(c->left, c->right);
        if (int folded = write_day_set(b, c))
            return folded < 0 ? qdb_fail(__LINE__, "\nError in basic expr operand%d, operator '%s'.", 2, "IN") : 0;
        if (empty_set(c->right)) {
            // No value (every text of the list was longer than the column):
            // nothing is in it, everything but the null value is not.
            if (write_operand(b, c->left, false) < 0)
                return qdb_fail(__LINE__, "\nError in basic expr operand%d, operator '%s'.", 1, "IN");
            qdb_append(b, c->oper == QP_NOT_IN ? " = " : " <> ");
            if (write_operand(b, c->left, false) < 0)
                return qdb_fail(__LINE__, "\nError in basic expr operand%d, operator '%s'.", 1, "IN");
            return 0;
        }
        if (write_operand(b, c->left, false) < 0)
            return qdb_fail(__LINE__, "\nError in basic expr operand%d, operator '%s'.", 1, "IN");
        qdb_appendf(b, " %sIN ", c->oper == QP_NOT_IN ? "NOT " : "");
        if (write_operand(b, c->right, false) < 0)
            return qdb_fail(__LINE__, "\nError in basic expr operand%d, operator '%s'.", 2, "IN");
        return 0;
    case QP_EXISTS: case QP_NOT_EXISTS:
        if (!c->right || c->right->kind != QPS_SUBQUERY)
            return qdb_exception(__LINE__, DBS_EXC_ILLEGAL, "EXISTS");
        // The subquery writes its own parentheses, so just the keyword and a blank go in front.
        qdb_appendf(b, "%sEXISTS ", c->oper == QP_NOT_EXISTS ? "NOT " : "");
        return write_operand(b, c->right, false);
    case QP_BETWEEN: case QP_NOT_BETWEEN: return qdb_do_on_between_expr(b, c);
    case QP_INRANGE: case QP_NOT_INRANGE: return qdb_do_on_inrange_expr(b, c);
    case QP_REF_CLEAR: case QP_REF_SETUNREF: case QP_REF_CLRUNREF: return qdb_do_on_oj_expr(b, c);
    default: return dbs_exception(QDB_TREE_SOURCE, __LINE__, DBS_EXC_ILLEGAL, 1, DBS_ARG_INT, c->oper);
    }
}

// Writes a list of conditions, with nested lists in parentheses, and returns 1 when none of them
// produced any text. Each node carries the connector that joins it to what stands before it.
int qdb_do_on_expr_node(SqlTextBuilder *b, QpExprNode *list)
{
    bool wrote = false;
    int depth = 0;
    for (QpExprNode *n = list; n; n = n->next) {
        // Counts the nodes of this one list, so that a list linked into a ring ends in an error
        // and not in an endless loop.
        if (++depth > 100000)
            return qdb_exception(__LINE__, DBS_EXC_ILLEGAL, "list");
        // Taken before the connector, so that cutting back to it removes the connector and any
        // empty parentheses along with the condition. If the middle one of A, join, B writes
        // nothing, the text is A AND B.
        size_t mark = b->pos;
        // Depends on text having been written, not on the position: if the first node wrote
        // nothing, the second must not start with AND.
        if (wrote)
            qdb_append(b, (n->flags & QP_NODE_OR) ? " OR " : " AND ");
        int r;
        if (n->flags & QP_NODE_LEAF) {
            r = qdb_do_on_expr(b, static_cast<QpCondition *>(n->child));
        } else {
            qdb_append(b, "(");
            r = qdb_do_on_expr_node(b, static_cast<QpExprNode *>(n->child));
            qdb_append(b, ")");
        }
        if (r < 0)
            return -1;
        if (r == 1)
            qdb_cut(b, mark);
        else
            wrote = true;
    }
    return wrote ? 0 : 1;
}

// Writes the WHERE clause, or nothing when every condition in it belongs to the ON text; the
// keyword is then cut off again. in_where is put back to its former value because this function
// also runs for subqueries inside an outer condition.
int mk_where_clause(SqlTextBuilder *b, QpExprNode *list)
{
    if (!list)
        return 0;
    size_t mark = b->pos;
    qdb_append(b, " WHERE ");
    bool saved = b->in_where;
    b->in_where = true;
    int r = qdb_do_on_expr_node(b, list);
    b->in_where = saved;
    if (r < 0)
        return -1;
    if (r == 1)
        qdb_cut(b, mark);
    return 0;
}

int mk_having_clause(SqlTextBuilder *b, QpExprNode *list)
{
    qdb_append(b, " HAVING ");
    // Unlike in WHERE, the keyword is not taken back, and 1 is passed on when nothing was written.
    // qdb_do_on_subquery treats that as an error.
    return qdb_do_on_expr_node(b, list);
}

// ---------------------------------------------------------------- subqueries

static int qdb_do_on_subquery(SqlTextBuilder *b, QpsSelect *s)
{
    if (!s || !s->outcols || s->nr_outcols < 1)
        return qdb_exception(__LINE__, DBS_EXC_ILLEGAL, "subquery");
    bool saved = b->in_where;
    // The select list and the FROM text are not part of WHERE, even when the subquery stands in
    // one, so that joins there take their ON form. mk_where_clause sets the flag again for the
    // subquery's own conditions.
    b->in_where = false;
    QdbHintTexts *outer_hints = b->hints;
    qdb_append(b, "(SELECT ");
    QdbHintTexts *hints = nullptr;
    if (dbs_server && dbs_server->functions.hints_for_subquery)
        dbs_server->functions.hints_for_subquery(b, s, &hints);
    if (hints && (hints->flags & QDB_H_SELECT) && hints->hint)
        qdb_appendf(b, "%s ", hints->hint);
    // The outer statement's hints must not apply inside the subquery, so they are replaced even
    // when there are none for it, and put back at the end.
    b->hints = hints;
    // Only the first output column is selected; the others serve as items for GROUP BY.
    int rc = mk_select_item(b, s->outcols[0]);
    std::vector<QpsTable *> tables;
    for (QpsTable *t = s->tables; t && rc >= 0; t = t->next) {
        if (tables.size() >= static_cast<size_t>(QDB_MAX_SUBQUERY_TABLES)) {
            rc = dbs_exception(QDB_TREE_SOURCE, __LINE__, DBS_EXC_ILLEGAL, 1, DBS_ARG_STR, "MaxSubqTables");
            break;
        }
        tables.push_back(t);
    }
    if (rc >= 0 && (mk_from_clause(b, tables.data(), static_cast<int>(tables.size()), s->hints, s->where) < 0 ||
                    mk_where_clause(b, s->where) < 0)) {
        qdb_fail(__LINE__, "\nError in from/where clause of subquery.");
        rc = -1;
    }
    if (rc >= 0 && s->nr_group > 0) {
        qdb_append(b, " GROUP BY ");
        for (int i = 0; i < s->nr_group && rc >= 0; ++i) {
            int item = s->group[i];
            // Group items count from 1, so item 2 is outcols[1]. The column is written out again
            // below, because it need not be in the select list.
            if (item < 1 || item > s->nr_outcols) {
                rc = qdb_exception(__LINE__, DBS_EXC_ILLEGAL, "group item");
                break;
            }
            if (i)
                qdb_append(b, ",");
            rc = mk_select_item(b, s->outcols[item - 1]);
        }
    }
    if (rc >= 0 && s->having && mk_having_clause(b, s->having) != 0)
        rc = -1;
    if (rc >= 0 && s->nr_order > 0) {
        qdb_append(b, " ORDER BY ");
        for (int i = 0; i < s->nr_order; ++i)
            qdb_appendf(b, "%s%d%s", i ? "," : "", s->order[i].column, s->order[i].descending ? " DESC" : "");
    }
    // An error is carried in rc and not returned at once, so that the hints and in_where of the
    // outer statement are restored on that path too.
    qdb_append(b, ")");
    b->hints = outer_hints;
    b->in_where = saved;
    return rc < 0 ? -1 : 0;
}

// ---------------------------------------------------------------- plan set-up

static const DbsColumn *map_operand_on_index(QpOperand *op)
{
    // Gives the dictionary column behind a plain column operand, for comparison by address with
    // the parts of an index. Binds, expressions and group values give null.
    op = first_of(op);
    if (!op || op->kind != QPS_COL || !op->data)
        return nullptr;
    return static_cast<QpsColumn *>(op->data)->column;
}

// Tests whether one condition could be run in steps over the index. It counts a fitting condition
// and remembers it, returns 0 for one that does not matter, and -2 for a key comparison on other
// columns, which rules out iteration for the whole list.
static int qdb_check_iter_expr(QpCondition *c, const DbsIndex *index, int direction, QpCondition **found, int *count)
{
    Ops l, r;
    get_ops(c->left, l);
    bool qualifies = false;
    if (c->oper >= QP_GT && c->oper <= QP_LE) {
        get_ops(c->right, r);
        QpOperand *l0 = l.count ? first_of(l.list[0]) : nullptr;
        // A comparison of a single part is already a plain range, so at least two parts are needed
        // on both sides, beginning with a column on the left and a bind on the right.
        qualifies = l.count >= 2 && l0 && l0->kind == QPS_COL && r.count >= 2 && is_bind(r.list[0]);
    } else if (c->oper == QP_BETWEEN || c->oper == QP_NOT_BETWEEN) {
        QpOperand *l0 = l.count ? first_of(l.list[0]) : nullptr;
        qualifies = l.count >= 2 && l0 && l0->kind == QPS_COL;
    }
    if (!qualifies)
        return 0;
    // The parts must match the index from its first one on and in its order, as far as both reach;
    // otherwise the steps would not give the rows in index order.
    int n = std::min<int>(l.count, index->part_count);
    for (int i = 0; i < n; ++i)
        if (!index->parts || map_operand_on_index(l.list[i]) != index->parts[i]) {
            dbs_log(DBSLOG_DEBUG, "\nCheck iter expr %p op %d: %d ", static_cast<void *>(c), c->oper, -1);
            return -2;   // another key: no iteration
        }
    // An order comparison counts only when its bound is where the scan begins. A BETWEEN has a
    // bound at either end, so one of them fits whichever way the index is read.
    bool counts = c->oper == QP_BETWEEN || c->oper == QP_NOT_BETWEEN ||
                  ((c->oper == QP_GT || c->oper == QP_GE) && direction != 2) ||
                  ((c->oper == QP_LT || c->oper == QP_LE) && direction == 2);
    dbs_log(DBSLOG_DEBUG, "\nCheck iter expr %p op %d: %d ", static_cast<void *>(c), c->oper, counts ? 1 : 0);
    if (counts) {
        *found = c;
        ++*count;
    }
    return 0;
}

static int check_list(QpExprNode *list, const DbsIndex *index, int direction, QpCondition **found, int *count)
{
    for (QpExprNode *n = list; n; n = n->next) {
        // A list joined by OR never iterates.
        if ((n->flags & QP_NODE_OR) && (n->next || n != list))
            return -2;
        int r = 0;
        if (n->flags & QP_NODE_LEAF)
            r = qdb_check_iter_expr(static_cast<QpCondition *>(n->child), index, direction, found, count);
        else if (!(n->flags & QP_NODE_AND))
            r = check_list(static_cast<QpExprNode *>(n->child), index, direction, found, count);
        // -2 and errors both end the walk at once; qdb_check_iteration tells them apart.
        if (r < 0)
            return r;
    }
    return 0;
}

int qdb_check_iteration(QpExprNode *list, const DbsIndex *index, int direction, QpCondition **condition)
{
    *condition = nullptr;
    if (!index)
        return 0;
    QpCondition *found = nullptr;
    int count = 0;
    int r = check_list(list, index, direction, &found, &count);
    if (r == -1)
        return -1;
    // Exactly one condition can be split into steps. With two candidates, neither is chosen and
    // the usual plans apply.
    if (r == -2 || count != 1)
        return 0;
    *condition = found;
    return 1;
}

// Prepares a select before its text is written: finds the index that gives the order, may add a
// hint for it, and settles whether and on which condition the statement runs in steps.
// define_expr_plan later reads the index, direction, condition and step from the builder.
int init_complex_select(SqlTextBuilder *b, QdbSelectRequest *r)
{
    read_plans_once();
    dbs_log(DBSLOG_DEBUG, "\nInit complex select.");
    QpsTable *table = nullptr;
    int direction = 1;
    DbsIndex *index = nullptr;
    if (r->nr_order > 0) {
        index = get_index_from_orderby_list(r, &table, &direction);
        // A hint of the query for the same table that names another index first means the order
        // will not come from this one, so it is dropped.
        if (index && r->hints && r->hints->index_hints) {
            for (auto *h = static_cast<QpsIndexHint *>(firstList(r->hints->index_hints)); h;
                 h = static_cast<QpsIndexHint *>(nextList(r->hints->index_hints)))
                if (h->table == table && h->count > 0 && h->index && h->index[0] != index->number)
                    index = nullptr;
        }
        // The database is told which index gives the order, unless the
        // query chose its plan itself.
        QueryHints *h = r->hints;
        bool exec_plan = h && ((h->index_hints && firstList(h->index_hints)) || h->row_mode || h->string_hint ||
                               h->ordered);
        if (index && table && h && !exec_plan && !h->no_hints) {
            // Both blocks are allocated under the request's memory id, as the hint list keeps
            // pointing to them after this function returns.
            auto *hint = static_cast<QpsIndexHint *>(
                mal_allocater(sizeof(QpsIndexHint), MAL_FLAG_ID | MAL_FLAG_ZERO, r->mal_id));
            auto *number = static_cast<uint8_t *>(mal_allocater(1, MAL_FLAG_ID | MAL_FLAG_ZERO, r->mal_id));
            if (!hint || !number || (!h->index_hints && createList(&h->index_hints, r->mal_id) < 0)) {
                dbs_errno = DBS_MEMORY;
                return -1;
            }
            hint->table = table;
            hint->flag = static_cast<uint8_t>(direction);
            hint->count = 1;
            number[0] = index->number;
            hint->index = number;
            if (insertList(h->index_hints, hint) < 0) {
                dbs_errno = DBS_MEMORY;
                return -1;
            }
            // A later call for the same request finds this hint and the row mode, takes the plan
            // as already chosen, and so adds no second hint.
            h->row_mode = 1;
        }
    } else {
        // Without ORDER BY, the index and reading direction can come only from the query's hints.
        index = get_index_from_qp_hints(r->hints, &table, &direction);
    }
    b->index = index;
    b->direction = direction;
    r->iter_index = index;
    r->direction = static_cast<int8_t>(direction);
    if (index && (concat_plan[0] == QDB_PLAN_ITERATIVE || index_option(index, 4))) {
        // The decision is made once for a request and kept, including a negative one, so later
        // calls with the same request write the same kind of statement.
        if (!(r->flags & QDB_SEL_ITER_DECIDED)) {
            QpCondition *c = nullptr;
            int found = qdb_check_iteration(r->where, index, direction, &c);
            if (found < 0) {
                dbs_log(DBSLOG_DEBUG, "\nError after iter check.");
                return -1;
            }
            dbs_log(DBSLOG_DEBUG, found ? "\nIteration applied." : "\nNo iteration applied.");
            r->flags |= QDB_SEL_ITER_DECIDED;
            if (found) {
                r->iter_condition = c;
                r->flags |= QDB_SEL_ITERATION;
            }
        }
    }
    if (r->flags & QDB_SEL_ITERATION) {
        b->iter_condition = r->iter_condition;
        // A child request carries the step it stands for; the first statement is step 1, the range
        // nearest to the bound. Without iteration the builder's step is not touched here, and
        // define_expr_plan falls back unless both step and condition are set.
        b->iter_step = (r->flags & QDB_SEL_CHILD) ? r->step : 1;
    }
    dbs_log(DBSLOG_DEBUG, "\nInit complex select done.");
    return 0;
}

// A delete has no order to keep, so no index or iteration is set up; only the plans must have been
// read before its conditions are written.
int init_complex_delete(void)
{
    read_plans_once();
    dbs_log(DBSLOG_DEBUG, "\nInit complex delete done.");
    return 0;
}

// As for a delete, only the plans are read here.
int init_complex_update(void)
{
    read_plans_once();
    dbs_log(DBSLOG_DEBUG, "\nInit complex update done.");
    return 0;
}
