// The parser of the query language: SELECT with its clauses and hints,
// UPDATE ... SET ... WHERE and DELETE FROM ... WHERE.
//
// A recursive-descent parser over the scanner's tokens that accepts the
// language's grammar and calls the semantic actions in the order a
// bottom-up parser would reduce them. There is no error recovery: the first
// token that does not fit is reported (error 302) and ends the parse. The
// parser's depth stands for the state stack of 500 entries: nesting beyond
// it (parentheses, NOT, subqueries, arithmetic) ends with "yacc stack
// overflow", before the machine's own stack could be at risk.
//
// Semantic errors are counted through sql_error and do not stop the parse;
// the interface fails the parse afterwards.
#include "lib/qp/qc_int.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "lib/al_1/date.h"
#include "lib/al_1/decimal.h"
#include "lib/qpd/qpd.h"

// The query part that the semantic actions currently work on. qp_yy_parse points it at
// Qpc_top->query, yy_subquery swaps in the inner query and puts the outer one back, and it is null
// again after a parse has run, whether that parse succeeded or aborted. Table, column and flag
// handling go through it, so a change of its value decides which query receives them.
QpcQuery *qpc_cur;
// 1 while the parser stands inside an odd number of NOTs, else 0. No NOT node is built: yy_negated
// turns the operator of a predicate round and yy_kind swaps AND and OR, both by this flag.
int qpc_negate;

namespace {

// Thrown by yy_syntax and Depth after the message is out, and caught in qp_yy_parse alone. It
// unwinds the whole descent, so code after a failed yy_expect does not run.
struct YyAbort {};

// The look-ahead buffer: tokens are read on demand; peeking further reads
// further. Each entry keeps the token's line so that messages of a token
// read ahead still name its own line.
struct Tok {
    int number;
    char *text;
};
// The tokens read so far, with yy_at as the index of the current one. Consumed entries stay in the
// buffer until the parse ends, since taking a token just moves yy_at.
std::vector<Tok> yy_buf;
size_t yy_at;
int yy_depth;

// Copies the scanner's text, so that it stays valid when tokens further ahead are read. A missing
// text becomes an empty string, which lets callers use strlen and strcmp without a null test.
char *yy_save(const char *text) { return qpc_strdup(text ? text : ""); }

// Reads from the scanner until the wanted entry is buffered. Once T_EOF is the last entry the
// scanner is not called again, and a peek beyond it yields T_EOF. The result refers into yy_buf,
// and a later peek that reads more may move the buffer, so take the number or text out at once.
const Tok &yy_peek(size_t ahead = 0)
{
    while (yy_buf.size() <= yy_at + ahead) {
        if (!yy_buf.empty() && yy_buf.back().number == T_EOF) return yy_buf.back();
        int n = qp_yy_lex();
        yy_buf.push_back({n, yy_save(tokptr ? tokptr->text : "")});
    }
    return yy_buf[yy_at + ahead];
}
int yy_tok() { return yy_peek().number; }

[[noreturn]] void yy_syntax()
{
    // The offending token is the current one.
    static QpToken_rec rec;
    // The scanner may already be several tokens ahead, so tokptr is pointed at a copy of the
    // current token before the message is issued. The record is static because tokptr still points
    // to it after the exception has left this function.
    const Tok &t = yy_peek();
    rec.number = t.number;
    rec.text = t.text;
    tokptr = &rec;
    qp_yy_error("syntax error");
    throw YyAbort{};
}

char *yy_take()
{
    char *text = yy_peek().text;
    // T_EOF is not stepped over, which keeps yy_at on a valid entry however often the end is
    // taken.
    if (yy_buf[yy_at].number != T_EOF) ++yy_at;
    return text;
}
void yy_expect(int token)
{
    if (yy_tok() != token) yy_syntax();
    yy_take();
}
bool yy_accept(int token)
{
    if (yy_tok() != token) return false;
    yy_take();
    return true;
}

// Counts nesting for as long as the object lives. A parenthesis in arithmetic costs 2 (yy_primary
// and yy_expression), one around a condition 2 (yy_cond_primary and yy_condition), a NOT 1, and a
// subquery 4 plus what its clauses add. When the constructor throws, its own destructor does not
// run and yy_depth stays raised, which is why qp_yy_parse sets it back to 0.
struct Depth {
    explicit Depth(int n = 1) : n(n)
    {
        yy_depth += n;
        if (yy_depth > QP_MAX_STACK) {
            qp_yy_error("yacc stack overflow");
            throw YyAbort{};
        }
    }
    ~Depth() { yy_depth -= n; }
    int n;
};

SqlQuery *yy_handle() { return Qpc_top; }

// ------------------------------------------------------------- literals

QpOperand *yy_integer(const char *digits, bool negative)
{
    errno = 0;
    long long v = std::strtoll(digits, nullptr, 10);
    // The sign is applied to the 64-bit value before the range check. So -2147483648 is accepted,
    // although its digits alone, 2147483648, are above INT32_MAX and are refused without the
    // minus.
    if (negative) v = -v;
    if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) {
        sql_error("Integer constant %s%s out of range", negative ? "-" : "", digits);
        QpOperand *o = qpc_long(0);
        // The parse goes on with a 0 after the counted error. Type 1 is also what this parser
        // gives to an index, a LIKE operand or a range whose type check failed.
        if (o) o->type = 1;
        return o;
    }
    return qpc_long(static_cast<int32_t>(v));
}

QpOperand *yy_real(const char *digits, bool negative)
{
    QpOperand *o = qpc_operand(QP_DOUBLE);
    if (!o) return nullptr;
    o->dval = static_cast<QpDoubleValue *>(qpc_alloc(sizeof(QpDoubleValue)));
    if (!o->dval) return nullptr;
    o->dval->digits = 0xFF;
    o->dval->rounding = 0xFF;
    // The system's own reading of a number, as the virtual machine reads
    // the same literal of a program: a row it stored from 1.64 equals 1.64.
    double d = vorn_atof(digits);
    o->dval->value = negative ? -d : d;
    return o;
}

QpOperand *yy_string(const char *text)
{
    QpOperand *o = qpc_operand(QP_STRING);
    if (o) o->sval = qpc_strdup(text);
    return o;
}

// "y-m-d" with numbers; false for another form.
bool yy_read_date(const char *text, int *y, int *m, int *d, const char **rest)
{
    char *end;
    long v[3];
    const char *p = text;
    for (int i = 0; i < 3; ++i) {
        while (*p == ' ') ++p;
        if (*p < '0' || *p > '9') return false;
        errno = 0;
        v[i] = std::strtol(p, &end, 10);
        // Besides refusing absurd numbers, the limit makes the later casts from long to int
        // lossless.
        if (errno || v[i] > 99999) return false;
        p = end;
        if (i < 2) {
            if (*p != '-') return false;
            ++p;
        }
    }
    *y = static_cast<int>(v[0]);
    *m = static_cast<int>(v[1]);
    *d = static_cast<int>(v[2]);
    *rest = p;
    return true;
}

// Returns the day number, or -1 for a date that does not exist. The range test alone would let
// 2023-02-30 through, so the number is converted back and must give the same year, month and day.
int32_t yy_day_number(int y, int m, int d)
{
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > 31) return -1;
    DateNumber n = date_to_num(y, m, d);
    int yy, mm, dd;
    if (n <= 0 || num_to_date(n, &yy, &mm, &dd) != 0 || yy != y || mm != m || dd != d) return -1;
    return n;
}

QpOperand *yy_date_string(const char *text)
{
    int y, m, d;
    const char *rest;
    if (!yy_read_date(text, &y, &m, &d, &rest) || *rest) {
        sql_error("Invalid date string '%s'", text);
        return qpc_long(0);
    }
    int32_t n = yy_day_number(y, m, d);
    if (n < 0) {
        sql_error("Date string '%s' does not represent a valid date", text);
        return qpc_long(0);
    }
    return qpc_long(n);
}

QpOperand *yy_timestamp(const char *text)
{
    int y, m, d, hh, mi, ss;
    const char *rest;
    char tail;
    // The order of the tests matters, because rest has no value when yy_read_date fails. sscanf
    // must return exactly 3: a fourth conversion means that something follows the seconds. The
    // blank in its format also matches no blank at all, so the separator is tested on its own.
    if (!yy_read_date(text, &y, &m, &d, &rest) || std::sscanf(rest, " %d:%d:%d%c", &hh, &mi, &ss, &tail) != 3 ||
        *rest != ' ') {
        sql_error("Invalid timestamp string '%s'", text);
        return qpc_long(0);
    }
    if (hh < 0 || hh > 23 || mi < 0 || mi > 59 || ss < 0 || ss > 59 || yy_day_number(y, m, d) < 0) {
        sql_error("Timestamp string '%s' does not represent a valid timestamp", text);
        return qpc_long(0);
    }
    // mktime reads the fields as local time, counting years from 1900 and months from 0:
    // 2024-03-05 becomes tm_year 124 and tm_mon 2. With tm_isdst at -1 it works out daylight
    // saving itself.
    struct tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    tm.tm_hour = hh;
    tm.tm_min = mi;
    tm.tm_sec = ss;
    tm.tm_isdst = -1;
    time_t t = mktime(&tm);
    // The result must fit the 32-bit integer operand, so a moment after January 2038 is reported
    // as invalid even though its date and time are well formed.
    if (t == static_cast<time_t>(-1) || t < INT32_MIN || t > INT32_MAX) {
        sql_error("Timestamp string '%s' does not represent a valid timestamp", text);
        return qpc_long(0);
    }
    return qpc_long(static_cast<int32_t>(t));
}

// DATE.TO.NUM (y, m, d) and DATE (y, m, d): the integer literals.
QpOperand *yy_date_call(bool to_num)
{
    yy_expect(T_LP);
    // Empty parentheses are accepted for DATE alone and give date_num(), the same value as the
    // T_DATE_NUM operand. DATE.TO.NUM needs its three numbers.
    if (!to_num && yy_accept(T_RP)) return qpc_long(date_num());
    char *parts[3];
    for (int i = 0; i < 3; ++i) {
        if (i) yy_expect(T_COMMA);
        if (yy_tok() != T_INTEGER) yy_syntax();
        parts[i] = yy_take();
    }
    yy_expect(T_RP);
    int32_t n = yy_day_number(std::atoi(parts[0]), std::atoi(parts[1]), std::atoi(parts[2]));
    // The length is checked on the text, because atoi reports no overflow. Leading zeros count
    // too, so a year written as 002024 is refused.
    if (std::strlen(parts[0]) > 5 || std::strlen(parts[1]) > 5 || std::strlen(parts[2]) > 5) n = -1;
    if (n < 0) {
        if (to_num) sql_error("Illegal date format (%s, %s, %s)", parts[0], parts[1], parts[2]);
        else sql_error("Illegal date format (Y:%s, M:%s, D:%s)", parts[0], parts[1], parts[2]);
        return qpc_long(0);
    }
    return qpc_long(n);
}

// CURRENT_DATE and CURRENT_TIMESTAMP become host variables kept in the query handle. Each is
// created at its first use and shared by later uses, subqueries included, so one value filled in
// serves every place in the statement. The slot is set after the variable is complete.
QpOperand *yy_hidden_var(bool time)
{
    SqlQuery *h = yy_handle();
    QpcHostvar **slot = time ? &h->time_var : &h->date_var;
    if (!*slot) {
        auto *v = static_cast<QpcHostvar *>(qpc_alloc(sizeof(QpcHostvar)));
        if (!v) return nullptr;
        v->name = qpc_strdup(time ? "current_timestamp" : "current_date");
        v->expected = 3;
        v->kind = QP_LONG;
        *slot = v;
    }
    QpOperand *o = qpc_operand(QPC_HOSTVAR);
    if (o) o->hostvar = *slot;
    return o;
}

// Works with or without the leading colon. A nonzero list_kind also enters the variable through
// qpc_list_hostvar: 2 for the values a query takes in, while yy_select_clause uses 1 for the
// variables behind select expressions. With 0 that step is left out.
QpOperand *yy_hostvar_operand(const char *text, int list_kind)
{
    const char *name = text[0] == ':' ? text + 1 : text;
    QpcHostvar *v = add_hostvar(yy_handle(), name);
    if (!v) return nullptr;
    if (list_kind) qpc_list_hostvar(name, list_kind);
    QpOperand *o = qpc_operand(QPC_HOSTVAR);
    if (o) o->hostvar = v;
    return o;
}

// ------------------------------------------------------------ expressions

QpOperand *yy_expression();
QpExprNode *yy_condition();
QpcQuery *yy_subquery();

// Gives 3 to 6 for MIN, MAX, AVG and SUM. Whatever is not one of the first three counts as SUM, so
// callers must treat COUNT themselves; its number is 2.
int yy_aggregate_number(int t) { return t == T_MIN ? 3 : t == T_MAX ? 4 : t == T_AVG ? 5 : 6; }

// aggregate ( name ) / COUNT ( count_arg ) inside a condition.
QpOperand *yy_aggregate_call()
{
    int t = yy_tok();
    yy_take();
    yy_expect(T_LP);
    // Stays null for COUNT(*), which is how having_function gets a count without a column.
    const char *column = nullptr;
    if (t == T_COUNT) {
        if (yy_tok() == T_IDENT || yy_tok() == T_TABLE_STAR) column = yy_take();
        else if (yy_tok() == T_MUL) yy_take();
        else yy_syntax();
    } else {
        if (yy_tok() != T_IDENT) yy_syntax();
        column = yy_take();
    }
    yy_expect(T_RP);
    return having_function(qpc_cur, t == T_COUNT ? 2 : yy_aggregate_number(t), column);
}

// Reads "{e1, e2, ...}" into a list that keeps the written order, as tail refers to the link the
// next element goes into. Empty braces hand a null list to make_combined. The next field is not
// set here, so the end of the list rests on qpc_alloc returning zeroed memory.
QpOperand *yy_combined()
{
    Depth depth;
    yy_expect(T_LBRACE);
    QpOperandList *first = nullptr, **tail = &first;
    if (!yy_accept(T_RBRACE)) {
        for (;;) {
            QpOperand *e = yy_expression();
            auto *l = static_cast<QpOperandList *>(qpc_alloc(sizeof(QpOperandList)));
            if (l) {
                l->operand = e;
                *tail = l;
                tail = &l->next;
            }
            if (yy_accept(T_RBRACE)) break;
            yy_expect(T_COMMA);
        }
    }
    return make_combined(first);
}

// One operand (without index).
QpOperand *yy_operand(int list_kind)
{
    int t = yy_tok();
    switch (t) {
    // A minus is accepted here just before a number literal. There is no general unary minus: "-x"
    // and "-(a + b)" are syntax errors, while "a - -1" is a subtraction of the literal -1.
    case T_SUB: {
        yy_take();
        if (yy_tok() == T_INTEGER) return yy_integer(yy_take(), true);
        if (yy_tok() == T_REAL) return yy_real(yy_take(), true);
        yy_syntax();
    }
    case T_INTEGER: return yy_integer(yy_take(), false);
    case T_REAL: return yy_real(yy_take(), false);
    case T_STRING: return yy_string(yy_take());
    case T_IDENT: return search_col(qpc_cur, yy_take());
    case T_MIN: case T_MAX: case T_AVG: case T_SUM: case T_COUNT: return yy_aggregate_call();
    case T_LBRACE: return yy_combined();
    case T_HOSTVAR: return yy_hostvar_operand(yy_take(), list_kind);
    case T_DATE_NUM:
        yy_take();
        yy_expect(T_LP);
        yy_expect(T_RP);
        return qpc_long(date_num());
    case T_DATE_TO_NUM: yy_take(); return yy_date_call(true);
    case T_DATE:
        yy_take();
        if (yy_tok() == T_STRING) return yy_date_string(yy_take());
        return yy_date_call(false);
    case T_TIMESTAMP:
        yy_take();
        if (yy_tok() != T_STRING) yy_syntax();
        return yy_timestamp(yy_take());
    case T_CURRENT_DATE: yy_take(); return yy_hidden_var(false);
    case T_CURRENT_TIMESTAMP: yy_take(); return yy_hidden_var(true);
    case T_EMPTY: yy_take(); return qpc_long(0);
    default: yy_syntax();
    }
}

// operand index_opt, or ( expression ).
QpOperand *yy_primary()
{
    Depth depth;
    if (yy_tok() == T_LP) {
        yy_take();
        QpOperand *e = yy_expression();
        yy_expect(T_RP);
        return e;
    }
    QpOperand *o = yy_operand(2);
    if (yy_tok() != T_LP) return o;
    // An index: ( e [; e] ) or ( e , e [; e] ).
    yy_take();
    QpOperand *first = yy_expression(), *second = nullptr, *len = nullptr;
    if (yy_accept(T_COMMA)) second = yy_expression();
    if (yy_accept(T_SEMI)) len = yy_expression();
    yy_expect(T_RP);
    QpOperand *node = qpc_operand(QP_SUBEXPR);
    if (!node) return nullptr;
    node->sub = static_cast<QpSubExpr *>(qpc_alloc(sizeof(QpSubExpr)));
    if (!node->sub) return nullptr;
    node->sub->oper = QP_INDEX;
    node->sub->left = o;
    node->sub->right = first;
    node->sub->third = second;
    node->sub->length = len;
    // The node must be complete before chk_indexing sees it. A result of 0 is stored as type 1 on
    // both the subexpression and the operand.
    int type = chk_indexing(node);
    node->sub->type = type ? type : 1;
    node->type = node->sub->type;
    return node;
}

// Multiplication, division and modulo share one level and group from the left: a * b / c becomes
// (a * b) / c, since each result is the left side of the next make_sub_expr.
QpOperand *yy_term()
{
    QpOperand *left = yy_primary();
    for (;;) {
        int t = yy_tok();
        int oper = t == T_MUL ? QP_MUL : t == T_DIV ? QP_DIV : t == T_MOD ? QP_MOD : 0;
        if (!oper) return left;
        yy_take();
        QpOperand *right = yy_primary();
        left = make_sub_expr(left, right, oper);
    }
}

// Addition, subtraction and concatenation share the lower level, also grouping from the left.
// Reading whole terms on both sides is what makes a + b * c multiply first.
QpOperand *yy_expression()
{
    Depth depth;
    QpOperand *left = yy_term();
    for (;;) {
        int t = yy_tok();
        int oper = t == T_ADD ? QP_ADD : t == T_SUB ? QP_SUB : t == T_CAT ? QP_CAT : 0;
        if (!oper) return left;
        yy_take();
        QpOperand *right = yy_term();
        left = make_sub_expr(left, right, oper);
    }
}

// ------------------------------------------------------------- predicates

int yy_negated(int oper)
{
    if (!qpc_negate) return oper;
    switch (oper) {
    case QP_EQ: return QP_NE;
    case QP_NE: return QP_EQ;
    case QP_GT: return QP_LE;
    case QP_GE: return QP_LT;
    case QP_LT: return QP_GE;
    case QP_LE: return QP_GT;
    case QP_CGE: return QP_CLT;
    case QP_CGT: return QP_CLE;
    case QP_CLE: return QP_CGT;
    case QP_CLT: return QP_CGE;
    case QP_IN: return QP_NOT_IN;
    case QP_NOT_IN: return QP_IN;
    case QP_LIKE: return QP_NOT_LIKE;
    case QP_NOT_LIKE: return QP_LIKE;
    case QP_BETWEEN: return QP_NOT_BETWEEN;
    case QP_NOT_BETWEEN: return QP_BETWEEN;
    case QP_INRANGE: return QP_NOT_INRANGE;
    case QP_NOT_INRANGE: return QP_INRANGE;
    case QP_EXISTS: return QP_NOT_EXISTS;
    case QP_NOT_EXISTS: return QP_EXISTS;
    default: return oper;
    }
}

// The 0 for other tokens is used as "no comparison" by yy_predicate and yy_paren_is_condition, so
// an operator code of 0 could not be told apart from it.
int yy_comparator(int t)
{
    switch (t) {
    case T_EQ: return QP_EQ;
    case T_NE: return QP_NE;
    case T_GT: return QP_GT;
    case T_GE: return QP_GE;
    case T_LT: return QP_LT;
    case T_LE: return QP_LE;
    case T_CGE: return QP_CGE;
    case T_CGT: return QP_CGT;
    case T_CLE: return QP_CLE;
    case T_CLT: return QP_CLT;
    default: return 0;
    }
}

// Sets just the left side and the operator; the caller fills in right before checks and qpc_leaf.
// Null means that memory ran out.
QpPredicate *yy_pred(QpOperand *left, int oper)
{
    auto *p = static_cast<QpPredicate *>(qpc_alloc(sizeof(QpPredicate)));
    if (p) {
        p->left = left;
        p->oper = oper;
    }
    return p;
}

// The operator passed in is the plain one, without NOT applied: callers hand over QP_IN, QP_EXISTS
// or the comparison as written, while the predicate carries the negated form. subquery_result runs
// after the inner query has been read completely.
QpOperand *yy_subquery_operand(int oper)
{
    QpcQuery *sub = yy_subquery();
    if (!sub) return nullptr;
    sub->subq_oper = oper;
    subquery_result(sub, oper);
    QpOperand *o = qpc_operand(QPC_SUBQUERY);
    if (o) o->subquery = sub;
    return o;
}

// Called with IN already taken. The list form accepts literals and names but no expressions, and
// its elements go one by one into the set held by the predicate, which therefore has to exist
// first. A minus is allowed before numbers only.
QpExprNode *yy_in_predicate(QpOperand *left, bool not_opt)
{
    int oper = yy_negated(not_opt ? QP_NOT_IN : QP_IN);
    yy_expect(T_LP);
    QpPredicate *p = yy_pred(left, oper);
    if (!p) return nullptr;
    if (yy_tok() == T_SELECT) {
        p->right = yy_subquery_operand(QP_IN);
        yy_expect(T_RP);
    } else {
        for (;;) {
            // A number may carry its minus sign, as it may everywhere else
            // in a condition: the set holds the negative value.
            bool negative = yy_accept(T_SUB);
            int t = yy_tok();
            if (negative ? t != T_INTEGER && t != T_REAL
                         : t != T_INTEGER && t != T_REAL && t != T_STRING && t != T_IDENT)
                yy_syntax();
            char *text = yy_take();
            if (negative) {
                size_t n = std::strlen(text);
                // Room for the sign and the terminator: "5" has n = 1 and needs 3 bytes. The copy
                // of n + 1 bytes brings the terminator along.
                char *signed_text = static_cast<char *>(qpc_alloc(n + 2));
                if (!signed_text) return nullptr;
                signed_text[0] = '-';
                std::memcpy(signed_text + 1, text, n + 1);
                text = signed_text;
            }
            QpToken_rec rec{t, text, nullptr};
            add_in_const_set(p, &rec, t);
            if (yy_accept(T_RP)) break;
            yy_expect(T_COMMA);
        }
    }
    check_compnr_expr(p);
    return qpc_leaf(p);
}

QpExprNode *yy_like_predicate(QpOperand *left, bool not_opt)
{
    int oper = yy_negated(not_opt ? QP_NOT_LIKE : QP_LIKE);
    if (yy_tok() != T_STRING) yy_syntax();
    const char *pattern = yy_take();
    if (qpc_cur && (qpc_cur->flags & (QPC_UPDATE | QPC_DELETE)))
        sql_error("Operator LIKE not supported in UPDATE/DELETE statements.");
    size_t n = std::strlen(pattern);
    // The pattern must match the whole text, so missing anchors are added: "abc" and "^abc" both
    // become "^abc$", and an empty pattern becomes "^$". The 3 extra bytes are two anchors and the
    // terminator.
    char *anchored = static_cast<char *>(qpc_alloc(n + 3));
    if (!anchored) return nullptr;
    size_t k = 0;
    if (pattern[0] != '^') anchored[k++] = '^';
    std::memcpy(anchored + k, pattern, n);
    k += n;
    // The test for n == 0 has to come first, as pattern[n - 1] would otherwise read before the
    // string.
    if (n == 0 || pattern[n - 1] != '$') anchored[k++] = '$';
    anchored[k] = 0;
    QpPredicate *p = yy_pred(left, oper);
    if (!p) return nullptr;
    p->right = qpc_operand(QP_STRING);
    if (p->right) p->right->sval = anchored;
    if (left && p->right && !qpc_type_check(left, p->right, 1)) left->type = 1;
    return qpc_leaf(p);
}

QpExprNode *yy_range_predicate(QpOperand *left, bool not_opt, bool inrange)
{
    QpOperand *low = yy_expression();
    operand_allowed(low);
    // This AND belongs to the range. yy_expression stops in front of an AND, so the token is still
    // there, and yy_cond_and sees just those that join conditions.
    yy_expect(T_AND);
    QpOperand *high = yy_expression();
    operand_allowed(high);
    // INRANGE is kept for a lower bound written in braces. With a single value as lower bound it
    // is stored as a plain BETWEEN.
    if (inrange && (!low || low->kind != QPC_COMBINED)) inrange = false;
    int oper = inrange ? (not_opt ? QP_NOT_INRANGE : QP_INRANGE) : (not_opt ? QP_NOT_BETWEEN : QP_BETWEEN);
    // The written NOT and an enclosing one cancel out: in NOT x NOT BETWEEN 1 AND 5 the operator
    // is first QP_NOT_BETWEEN, then turned back to QP_BETWEEN.
    oper = yy_negated(oper);
    QpOperand *range = make_sub_expr(low, high, QP_RNG);
    int ok = 1;
    if (left && low && !qpc_type_check(left, low, 1)) ok = 0;
    if (left && high && !qpc_type_check(left, high, 1)) ok = 0;
    if (range && range->sub) range->sub->type = ok ? get_qp_type(low) : 1;
    if (range) range->type = ok && low ? get_qp_type(low) : 1;
    QpPredicate *p = yy_pred(left, oper);
    if (!p) return nullptr;
    p->right = range;
    comparison_predicate(p);
    return qpc_leaf(p);
}

// Skips one reference operand in the look-ahead; its length in tokens.
size_t yy_operand_length(size_t at)
{
    int t = yy_peek(at).number;
    if (t == T_SUB) return 2;
    if (t == T_LBRACE || ((t == T_DATE || t == T_DATE_TO_NUM || t == T_DATE_NUM) && yy_peek(at + 1).number == T_LP)) {
        int open = t == T_LBRACE ? T_LBRACE : T_LP, close = t == T_LBRACE ? T_RBRACE : T_RP;
        size_t i = t == T_LBRACE ? at : at + 1;
        int depth = 0;
        for (;; ++i) {
            int n = yy_peek(i).number;
            if (n == T_EOF) return i - at;
            if (n == open) ++depth;
            else if (n == close && --depth == 0) return i - at + 1;
        }
    }
    if (t == T_DATE || t == T_TIMESTAMP) return 2;
    return 1;
}

// Decides by the token behind the first operand and consumes nothing. It has to run before
// yy_expression, because that would already resolve a name as a column, which is wrong for a table
// alias in a reference.
bool yy_reference_ahead()
{
    size_t n = yy_operand_length(0);
    int after = yy_peek(n).number;
    return after == T_FROM || after == T_REFERS || (after == T_REFERRED && yy_tok() == T_IDENT);
}

// A name that is an alias in the current query stands for that table, even if a column has the
// same name. Tables of an outer query are not searched here; such a name goes on to yy_operand as
// a column.
QpOperand *yy_reference_operand()
{
    if (yy_tok() == T_IDENT) {
        const char *name = yy_peek().text;
        for (QpcRefTable *t = qpc_cur ? qpc_cur->tables : nullptr; t; t = t->next)
            if (std::strcmp(t->alias, name) == 0) {
                yy_take();
                QpOperand *o = qpc_operand(QPC_REFTABLE);
                if (o) o->table = t;
                return o;
            }
    }
    return yy_operand(2);
}

// Reads "table REFERRED BY operand" or "operand [FROM name] REFERS TO table", both with optional
// PATH and UNREF parts, into a local record. make_reference turns that record into the condition
// and returns it through out, so no predicate is built here.
QpExprNode *yy_reference_predicate()
{
    QpcReference ref{};
    if (yy_tok() == T_IDENT && yy_peek(1).number == T_REFERRED) {
        ref.kind = T_REFERRED;
        ref.table = yy_take();
        yy_take();
        yy_expect(T_BY);
        ref.operand = yy_reference_operand();
    } else {
        ref.kind = T_REFERS;
        ref.operand = yy_reference_operand();
        if (yy_accept(T_FROM)) {
            if (yy_tok() != T_IDENT) yy_syntax();
            ref.from = yy_take();
        }
        yy_expect(T_REFERS);
        yy_expect(T_TO);
        if (yy_tok() != T_IDENT) yy_syntax();
        ref.table = yy_take();
    }
    if (yy_accept(T_PATH)) {
        for (;;) {
            if (yy_tok() != T_IDENT) yy_syntax();
            char *name = yy_take();
            // Columns beyond QP_MAX_PATH are still read but not stored, which keeps the array
            // within its bounds while the parse goes on.
            if (ref.npath == QP_MAX_PATH) sql_error("More than %d columns in PATH option", QP_MAX_PATH);
            else ref.path[ref.npath++] = name;
            if (!yy_accept(T_COMMA)) break;
        }
    }
    if (yy_accept(T_UNREF)) {
        switch (yy_tok()) {
        case T_SKIP: ref.unref = QP_REF_SKIP; break;
        case T_CLEAR: ref.unref = QP_REF_CLEAR; break;
        case T_SETUNREF: ref.unref = QP_REF_SETUNREF; break;
        case T_CLEARUNREF: ref.unref = QP_REF_CLRUNREF; break;
        default: yy_syntax();
        }
        yy_take();
    }
    QpExprNode *out = nullptr;
    make_reference(qpc_cur, &ref, &out);
    return out;
}

// Tries the forms in a fixed order: EXISTS, which has no left side, then references found by
// look-ahead, then an expression followed by a comparison or by an optional NOT and a keyword.
QpExprNode *yy_predicate()
{
    if (yy_tok() == T_EXISTS) {
        yy_take();
        yy_expect(T_LP);
        QpPredicate *p = yy_pred(nullptr, yy_negated(QP_EXISTS));
        if (p) operator_allowed(p->oper);
        QpOperand *sub = yy_subquery_operand(QP_EXISTS);
        yy_expect(T_RP);
        if (!p) return nullptr;
        p->right = sub;
        return qpc_leaf(p);
    }
    if (yy_reference_ahead()) return yy_reference_predicate();
    QpOperand *left = yy_expression();
    operand_allowed(left);
    int t = yy_tok();
    if (int cmp = yy_comparator(t)) {
        yy_take();
        int oper = yy_negated(cmp);
        operator_allowed(oper);
        QpOperand *right;
        // Two tokens are needed to decide, since "(" may also begin an ordinary expression such as
        // (b + 1).
        if (yy_tok() == T_LP && yy_peek(1).number == T_SELECT) {
            Depth depth;
            yy_take();
            // The subquery gets the comparison as written, cmp, and the predicate gets oper, which
            // may be negated.
            right = yy_subquery_operand(cmp);
            yy_expect(T_RP);
        } else {
            right = yy_expression();
        }
        operand_allowed(right);
        QpPredicate *p = yy_pred(left, oper);
        if (!p) return nullptr;
        p->right = right;
        comparison_predicate(p);
        return qpc_leaf(p);
    }
    bool not_opt = yy_accept(T_NOT);
    switch (yy_tok()) {
    case T_IN: yy_take(); operator_allowed(QP_IN); return yy_in_predicate(left, not_opt);
    case T_LIKE: yy_take(); operator_allowed(QP_LIKE); return yy_like_predicate(left, not_opt);
    case T_BETWEEN: yy_take(); operator_allowed(QP_BETWEEN); return yy_range_predicate(left, not_opt, false);
    case T_INRANGE: yy_take(); operator_allowed(QP_INRANGE); return yy_range_predicate(left, not_opt, true);
    default: yy_syntax();
    }
}

// Whether a '(' at the start of a condition opens a condition rather than
// an expression: an expression never holds a comparison, a predicate
// keyword or AND/OR, at any depth.
bool yy_paren_is_condition()
{
    int depth = 0;
    for (size_t i = 0;; ++i) {
        int t = yy_peek(i).number;
        if (t == T_EOF) return true;
        if (t == T_LP || t == T_LBRACE) { ++depth; continue; }
        if (t == T_RP || t == T_RBRACE) {
            if (--depth == 0) return false;
            continue;
        }
        if (yy_comparator(t) || t == T_AND || t == T_OR || t == T_NOT || t == T_IN || t == T_LIKE ||
            t == T_BETWEEN || t == T_INRANGE || t == T_EXISTS || t == T_REFERS || t == T_REFERRED ||
            t == T_SELECT)
            return true;
    }
}

// A single condition that comes out of parentheses or NOT gets the AND kind, so that it counts as
// a group of one. Chains already joined are left as they are.
QpExprNode *yy_mark_single(QpExprNode *node)
{
    if (node && (node->flags & QP_NODE_LEAF) && !node->next) node->flags |= QP_NODE_AND;
    return node;
}

QpExprNode *yy_cond_primary()
{
    Depth depth;
    if (yy_tok() == T_NOT) {
        yy_take();
        // Toggling instead of setting makes NOT NOT cancel out, and the second toggle restores the
        // state of the surroundings. NOT covers one primary: in NOT a = 1 AND b = 2 only the first
        // comparison is negated.
        qpc_negate ^= 1;
        QpExprNode *c = yy_cond_primary();
        qpc_negate ^= 1;
        return yy_mark_single(c);
    }
    if (yy_tok() == T_LP && yy_paren_is_condition()) {
        yy_take();
        QpExprNode *c = yy_condition();
        yy_expect(T_RP);
        return yy_mark_single(c);
    }
    return yy_predicate();
}

// Under a NOT an AND list is stored as an OR list and the reverse, matching the operators that
// yy_negated turns round.
int yy_kind(int kind) { return qpc_negate ? (kind == QP_NODE_AND ? QP_NODE_OR : QP_NODE_AND) : kind; }

// Binds tighter than OR, because yy_condition reads whole AND lists as its operands. Each primary
// leaves qpc_negate as it found it, so yy_kind sees the negation around this list and not one
// inside it.
QpExprNode *yy_cond_and()
{
    QpExprNode *left = yy_cond_primary();
    while (yy_tok() == T_AND) {
        yy_take();
        QpExprNode *right = yy_cond_primary();
        left = merge_list(right, left, yy_kind(QP_NODE_AND));
    }
    return left;
}

QpExprNode *yy_condition()
{
    Depth depth;
    QpExprNode *left = yy_cond_and();
    while (yy_tok() == T_OR) {
        yy_take();
        QpExprNode *right = yy_cond_and();
        left = merge_list(right, left, yy_kind(QP_NODE_OR));
    }
    return left;
}

// WHERE condition: phase 1 while it is read; an OR list at the root goes
// into an AND level.
QpExprNode *yy_where_clause()
{
    if (!yy_accept(T_WHERE)) return nullptr;
    SqlQuery *h = yy_handle();
    h->parse_phase = 1;
    QpExprNode *c = yy_condition();
    if (c && (c->flags & QP_NODE_KIND) == QP_NODE_OR) c = make_AND_level(c, 0);
    h->parse_phase = 0;
    return c;
}

// ---------------------------------------------------------------- clauses

bool yy_for_update()
{
    if (yy_tok() == T_FOR && yy_peek(1).number == T_UPDATE) {
        yy_take();
        yy_take();
        return true;
    }
    return false;
}

// Without an alias the table name serves as one, so later lookups can compare aliases alone. The
// flags are 0x7, or 0xF with FOR UPDATE.
QpcRefTable *yy_table_ref()
{
    if (yy_tok() != T_IDENT) yy_syntax();
    char *name = yy_take();
    char *alias = name;
    if (yy_tok() == T_IDENT) alias = yy_take();
    int flags = 0x1 | 0x2 | 0x4;
    if (yy_for_update()) flags |= 0x8;
    const char *using_var = nullptr;
    if (yy_accept(T_USING)) {
        if (yy_tok() != T_HOSTVAR) yy_syntax();
        using_var = yy_take();
    }
    return qpc_table(qpc_cur, name, alias, flags, using_var);
}

void yy_from_clause()
{
    if (!yy_accept(T_FROM)) return;
    for (;;) {
        yy_table_ref();
        if (!yy_accept(T_COMMA)) break;
    }
}

QpcSelect *yy_select_expr()
{
    int t = yy_tok();
    switch (t) {
    case T_IDENT: return make_select(yy_take(), 0x48);
    case T_MUL: yy_take(); return make_select(nullptr, 0x58);
    case T_TABLE_STAR: {
        char *text = yy_take();
        size_t n = std::strlen(text);
        // Cuts the last two characters of the token, so "t.*" leaves "t". Writing in place is
        // possible because yy_save made a copy for this parser.
        if (n >= 2) text[n - 2] = 0;
        return make_select(text, 0x50);
    }
    case T_MIN: case T_MAX: case T_AVG: case T_SUM: {
        yy_take();
        yy_expect(T_LP);
        if (yy_tok() != T_IDENT) yy_syntax();
        char *name = yy_take();
        yy_expect(T_RP);
        // An aggregate makes the query grouped even without GROUP BY; yy_group_clause later relies
        // on this flag to check the select list.
        if (qpc_cur) qpc_cur->flags |= QPC_GROUPED;
        // The aggregate number sits in the low bits: MIN gives 0x48 | 3 = 0x4B, in line with the
        // 0x4A used for COUNT, whose number is 2.
        return make_select(name, 0x48 | yy_aggregate_number(t));
    }
    case T_COUNT: {
        yy_take();
        yy_expect(T_LP);
        char *name = nullptr;
        if (yy_tok() == T_IDENT) name = yy_take();
        else if (yy_tok() == T_TABLE_STAR) {
            name = yy_take();
            size_t n = std::strlen(name);
            if (n >= 2) name[n - 2] = 0;
        } else if (!yy_accept(T_MUL)) yy_syntax();
        yy_expect(T_RP);
        if (qpc_cur) qpc_cur->flags |= QPC_GROUPED;
        return make_select(name, 0x4A);
    }
    default: yy_syntax();
    }
}

// Reads one hint into the given record. Unset is 0 for the row mode, sizes and switches, but -1
// for array_fetch, where 0 means NO ARRAY FETCHING and 1 ARRAY FETCHING. Repeating a hint is a
// counted error and does not stop the parse.
void yy_hint(QueryHints *hints)
{
    int t = yy_tok();
    switch (t) {
    case T_USE: {
        yy_take();
        yy_expect(T_INDEX);
        int numbers[5];
        int count = 0;
        bool too_many = false;
        for (;;) {
            if (yy_tok() != T_INTEGER) yy_syntax();
            int n = std::atoi(yy_take());
            // At most four numbers are stored; the rest are read and dropped, and the error is
            // given once after the whole hint has been read.
            if (count == 4) too_many = true;
            else numbers[count++] = n;
            if (!yy_accept(T_COMMA)) break;
        }
        yy_expect(T_ON);
        if (yy_tok() != T_IDENT) yy_syntax();
        char *table = yy_take();
        int direction = 0;
        if (yy_accept(T_DESC)) direction = 2;
        else if (yy_accept(T_ASC)) direction = 1;
        if (too_many) sql_error("Only %d index hints allowed per table", 4);
        // The name after ON is compared with the aliases, so a table with an alias has to be named
        // by it. This needs the FROM clause to be read first, as the clause order of the grammar
        // ensures.
        QpcRefTable *rt = nullptr;
        for (QpcRefTable *x = qpc_cur->tables; x; x = x->next)
            if (std::strcmp(x->alias, table) == 0) rt = x;
        if (!rt) {
            sql_error("Table '%s' not in query.", table);
            return;
        }
        for (int i = 0; i < count; ++i) {
            bool found = false;
            char part[16];
            std::snprintf(part, sizeof part, "_index%d", numbers[i]);
            for (int k = 0; rt->dd && k < rt->dd->key_count; ++k)
                if (rt->dd->keys[k].number == numbers[i]) found = true;
            if (!found) sql_error("No index %d on table '%s'", numbers[i], table);
        }
        if (!hints->index_hints) createList(&hints->index_hints, Qpc_top->mal_id);
        if (!hints->index_hints) return;
        // One entry per table is allowed, so the list is searched for the same table before a new
        // entry goes in.
        for (auto *h = static_cast<QpIndexHint *>(firstList(hints->index_hints)); h;
             h = static_cast<QpIndexHint *>(nextList(hints->index_hints)))
            if (h->table == rt) {
                sql_error("Multiple index hints specified on table %s", table);
                return;
            }
        auto *h = static_cast<QpIndexHint *>(qpc_alloc(sizeof(QpIndexHint)));
        if (!h) return;
        h->table = rt;
        h->count = count;
        std::memcpy(h->index, numbers, sizeof(int) * static_cast<size_t>(count));
        h->direction = direction;
        insertList(hints->index_hints, h);
        return;
    }
    case T_ALL: case T_FIRST:
        yy_take();
        yy_expect(T_ROWS);
        if (hints->row_mode) sql_error("Row mode already specified");
        else hints->row_mode = t == T_ALL ? 2 : 1;
        return;
    case T_ARRAY:
        yy_take();
        if (yy_accept(T_FETCHING)) {
            if (hints->array_fetch >= 0) sql_error("Array fetch mode already specified");
            hints->array_fetch = 1;
            return;
        }
        yy_expect(T_SIZE);
        if (yy_tok() != T_INTEGER) yy_syntax();
        {
            long n = std::strtol(yy_take(), nullptr, 10);
            if (n < 1) sql_error("Array size must be at least 1");
            else if (hints->array_size) sql_error("Array size already specified");
            else hints->array_size = static_cast<int>(n > INT32_MAX ? INT32_MAX : n);
        }
        return;
    case T_NO:
        yy_take();
        if (yy_accept(T_HINTS)) {
            if (hints->no_hints) sql_error("Hint 'no hints' already specified");
            hints->no_hints = 1;
            return;
        }
        yy_expect(T_ARRAY);
        yy_expect(T_FETCHING);
        if (hints->array_fetch >= 0) sql_error("Array fetch mode already specified");
        hints->array_fetch = 0;
        return;
    case T_BUFFER: {
        yy_take();
        if (yy_tok() != T_INTEGER) yy_syntax();
        long n = std::strtol(yy_take(), nullptr, 10);
        yy_expect(T_ROWS);
        if (n < 1) sql_error("Buffer size must be at least 1");
        else if (hints->buffer_rows) sql_error("Buffer size already specified");
        else hints->buffer_rows = static_cast<int>(n > INT32_MAX ? INT32_MAX : n);
        return;
    }
    case T_STRING: {
        char *text = yy_take();
        if (std::strlen(text) > 1023) sql_error("String hint too long, max. %d", 1024);
        else if (hints->string_hint) sql_error("String hint already specified");
        else hints->string_hint = qpc_strdup(text);
        return;
    }
    case T_ORDERED:
        yy_take();
        if (hints->ordered) sql_error("Hint 'ordered' already specified");
        hints->ordered = 1;
        return;
    default: yy_syntax();
    }
}

void yy_hint_clause()
{
    if (!yy_accept(T_HINT)) return;
    if (!qpc_cur->hints) {
        qpc_cur->hints = static_cast<QueryHints *>(qpc_alloc(sizeof(QueryHints)));
        if (qpc_cur->hints) qpc_cur->hints->array_fetch = -1;
    }
    // Stands in when the hint record could not be allocated, so that the clause is still parsed to
    // its end. It is reset for each hint, which keeps one hint from being reported as a repeat of
    // another.
    static QueryHints scratch;
    for (;;) {
        scratch = QueryHints{};
        scratch.array_fetch = -1;
        yy_hint(qpc_cur->hints ? qpc_cur->hints : &scratch);
        if (!yy_accept(T_AND)) break;
    }
}

void yy_group_clause()
{
    if (yy_tok() == T_GROUP) {
        yy_take();
        yy_expect(T_BY);
        for (;;) {
            if (yy_tok() != T_IDENT) yy_syntax();
            make_groupby(qpc_cur, yy_take());
            if (!yy_accept(T_COMMA)) break;
        }
        qpc_cur->flags |= QPC_GROUPED;
        check_group_ident(qpc_cur);
        if (yy_accept(T_HAVING)) {
            SqlQuery *h = yy_handle();
            h->parse_phase = 2;
            QpExprNode *c = yy_condition();
            if (c && (c->flags & QP_NODE_KIND) == QP_NODE_OR) c = make_AND_level(c, 0);
            qpc_cur->having = c;
            h->parse_phase = 0;
        }
    } else if (qpc_cur->flags & QPC_GROUPED) {
        check_group_ident(qpc_cur);
    }
}

// WITH RETRY [REPEAT LAST ROW]; true when it was there.
bool yy_retry_opt(bool *repeat)
{
    // Looks at two tokens, because WITH alone may belong to something else. The repeat flag is
    // written just when the clause is there, so the caller sets its own start value.
    if (yy_tok() != T_WITH || yy_peek(1).number != T_RETRY) return false;
    yy_take();
    yy_take();
    *repeat = false;
    if (yy_accept(T_REPEAT)) {
        yy_expect(T_LAST);
        yy_expect(T_ROW);
        *repeat = true;
    }
    return true;
}

void yy_order_clause()
{
    bool repeat = false;
    if (yy_tok() != T_ORDER) {
        // Without ORDER BY a retry clause has nothing to continue from.
        yy_retry_opt(&repeat);
        return;
    }
    yy_take();
    yy_expect(T_BY);
    for (;;) {
        int t = yy_tok();
        if (t != T_IDENT && t != T_INTEGER) yy_syntax();
        char *text = yy_take();
        int desc = 0;
        if (yy_accept(T_DESC)) desc = 1;
        else yy_accept(T_ASC);
        // An item is a name or an integer, and the last argument tells make_orderby which of the
        // two the text is. ASC is the default and is merely skipped.
        make_orderby(qpc_cur, text, desc, t == T_INTEGER);
        if (!yy_accept(T_COMMA)) break;
    }
    qpc_cur->flags |= QPC_ORDERED;
    // The retry condition over the ORDER BY columns is built here, once;
    // saving a row later only fills in its values.
    if (yy_retry_opt(&repeat)) generate_retry_expr(qpc_cur, repeat ? 1 : 0);
}

// Reads AS [PREPARED] SET [WITH n ROWS]. The count is a host variable or a number; going through
// yy_operand also lets a signed number pass at this point.
void yy_as_set_clause()
{
    if (!yy_accept(T_AS)) return;
    if (yy_accept(T_PREPARED)) qpc_cur->flags |= QPC_PREPARED;
    yy_expect(T_SET);
    if (!yy_accept(T_WITH)) return;
    if (yy_tok() == T_HOSTVAR) qpc_cur->row_count = yy_hostvar_operand(yy_take(), 2);
    else if (yy_tok() == T_INTEGER || yy_tok() == T_SUB) qpc_cur->row_count = yy_operand(0);
    else yy_syntax();
    yy_expect(T_ROWS);
}

void yy_select_clause()
{
    yy_expect(T_SELECT);
    if (yy_for_update()) qpc_cur->flags |= QPC_FOR_UPDATE;
    for (;;) {
        QpcSelect *part = yy_select_expr();
        const char *host = nullptr;
        if (yy_tok() == T_HOSTVAR) {
            host = yy_take();
            if (host[0] == ':') ++host;
            // Takes the name without its colon, unlike yy_hostvar_operand, which strips the colon
            // itself.
            qpc_list_hostvar(host, 1);
        }
        if (part) add_select(qpc_cur, part, host);
        if (!yy_accept(T_COMMA)) break;
    }
}

// The order of the calls follows what each step needs. The select list is read before the tables
// are known, so complete_select1 runs after FROM and before WHERE looks up columns;
// complete_select2 waits until grouping and ordering are in place. Hints come last and find their
// tables by alias.
void yy_select_statement()
{
    qpc_cur->flags |= QPC_SELECT;
    yy_select_clause();
    yy_from_clause();
    complete_select1(qpc_cur);
    qpc_cur->where = yy_where_clause();
    yy_group_clause();
    yy_order_clause();
    complete_select2(qpc_cur);
    yy_as_set_clause();
    yy_hint_clause();
}

// Reads an inner SELECT with exactly one select expression and no ORDER BY, and needs an outer
// query in qpc_cur. The parser state belonging to the outer query (qpc_cur, qpc_negate,
// parse_phase) is saved and put back around it; after a syntax error that is skipped, and
// qp_yy_parse resets the first two.
QpcQuery *yy_subquery()
{
    Depth depth(4);
    SqlQuery *h = yy_handle();
    int saved_phase = h->parse_phase;
    QpcQuery *outer = qpc_cur;
    QpcQuery *sub = get_new_c_query(h->mal_id);
    if (!sub) return nullptr;
    sub->parent = outer;
    // Marks the outer query for as long as the inner one is read, so that code reached from there
    // can see through parent that a NOT applies. The flag is cleared again below.
    if (qpc_negate) outer->flags |= QPC_NEGATED;
    else outer->flags &= ~QPC_NEGATED;
    int saved_negate = qpc_negate;
    // A NOT outside must not reach into the inner conditions: in NOT EXISTS (SELECT ... WHERE a =
    // 1) the operator becomes QP_NOT_EXISTS and a = 1 stays as it is.
    qpc_negate = 0;
    qpc_cur = sub;
    sub->flags |= QPC_SELECT;
    yy_expect(T_SELECT);
    QpcSelect *part = yy_select_expr();
    if (part) add_select(sub, part, nullptr);
    yy_from_clause();
    complete_select1(sub);
    sub->where = yy_where_clause();
    // A subquery may be grouped too: EXISTS over the groups a HAVING keeps,
    // IN over a group column.
    yy_group_clause();
    yy_hint_clause();
    qpc_cur = outer;
    qpc_negate = saved_negate;
    outer->flags &= ~QPC_NEGATED;
    complete_select2(sub);
    // Back to the clause the subquery stands in.
    h->parse_phase = saved_phase ? saved_phase : 1;
    return sub;
}

void yy_update_statement()
{
    qpc_cur->flags |= QPC_UPDATE;
    yy_expect(T_UPDATE);
    yy_table_ref();
    yy_expect(T_SET);
    for (;;) {
        if (yy_tok() != T_IDENT) yy_syntax();
        char *column = yy_take();
        yy_expect(T_EQ);
        QpOperand *value;
        // A new value is a literal, a date form or a host variable. Columns, arithmetic and
        // CURRENT_DATE are syntax errors here, although yy_operand itself would accept names and
        // CURRENT_DATE.
        switch (yy_tok()) {
        case T_INTEGER: case T_REAL: case T_STRING: case T_SUB: case T_HOSTVAR: case T_DATE_NUM:
        case T_DATE_TO_NUM: case T_DATE: case T_TIMESTAMP:
            value = yy_operand(2);
            break;
        default: yy_syntax();
        }
        add_set_spec(qpc_cur, column, value);
        if (!yy_accept(T_COMMA)) break;
    }
    qpc_cur->where = yy_where_clause();
    complete_select2(qpc_cur);
}

void yy_delete_statement()
{
    qpc_cur->flags |= QPC_DELETE;
    yy_expect(T_DELETE);
    yy_expect(T_FROM);
    yy_table_ref();
    qpc_cur->where = yy_where_clause();
    complete_select2(qpc_cur);
}

}  // namespace

// Returns 1 if the parse was cut short by a syntax error, too deep nesting or a missing Qpc_top,
// and 0 if the text fits the grammar. A 0 does not mean that the query is valid, because errors
// counted through sql_error leave the result alone.
int qp_yy_parse(void)
{
    yy_buf.clear();
    yy_at = 0;
    yy_depth = 0;
    // An aborted parse leaves these variables wherever it stopped, possibly inside a NOT, so they
    // are set at the start of each run and not just at its end.
    qpc_negate = 0;
    try {
        if (!Qpc_top) {
            sql_error("Global var Qpc_top not set");
            return 1;
        }
        qpc_cur = Qpc_top->query;
        switch (yy_tok()) {
        case T_SELECT: yy_select_statement(); break;
        case T_UPDATE: yy_update_statement(); break;
        case T_DELETE: yy_delete_statement(); break;
        default: yy_syntax();
        }
        // Anything left behind a complete statement is an error, including a clause written in the
        // wrong order, such as a WHERE after ORDER BY.
        if (yy_tok() != T_EOF) yy_syntax();
    } catch (const YyAbort &) {
        qpc_cur = nullptr;
        yy_buf.clear();
        return 1;
    }
    qpc_cur = nullptr;
    yy_buf.clear();
    return 0;
}
