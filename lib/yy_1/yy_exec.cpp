// Evaluator of the expression language: parses a token buffer and computes
// its value in the same pass, then hands the value out as a long, a double,
// a boolean or a text. Also owns the name and message callbacks.
//
// Every subexpression is evaluated, also both branches of a conditional and
// both sides of "and" and "or", so assignments and name callbacks run the
// same way whatever the values are. Errors never stop an evaluation: the
// offending part becomes the long 0, a message goes out through yy_message
// and expr_err is -1. A syntax error makes the whole result the long 0.
//
// Invariants: strings made during an evaluation live in the work buffer
// `_yy_strbuf` and are valid until the next evaluation; the parse keeps at
// most 32 stack entries.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "lib/al_1/base.h"
#include "lib/al_1/date.h"
#include "lib/al_1/debug.h"
#include "lib/al_1/decimal.h"
#include "lib/al_1/mal.h"
#include "lib/yy_1/yy_int.h"

// Turns a token buffer into a value by recursive descent, with operator precedence passed down as
// a minimum level. Each entry point answers the constant expressions itself and gives the rest to
// evaluate(), which rewinds the work buffer, loads the check value and runs Evaluator::list().
// Operands come from tokens, functions and name callbacks as Val objects, and the entry point
// converts the last one to the type its caller wants. The callbacks, Convert2Double, the work
// buffer, yy_binary_length and expr_err are plain globals without locking, so evaluations must not
// overlap. Callbacks have to be set before an expression that uses names is evaluated.
int Convert2Double = 0;
char *_yy_strbuf = nullptr;
int _yy_strbuf_size = 0;
// Next free byte of the work buffer. It only moves forward during an evaluation, so strings built
// earlier stay intact while later ones are added.
char *_yy_tmptr = nullptr;

static YySetidFunction sSetidFun = nullptr;
static YyGetidFunction sGetidFun = nullptr;
static YyMinmaxFunction sMinvalFun = nullptr;
static YyMinmaxFunction sMaxvalFun = nullptr;
static YyMessageFunction sMesgFun = nullptr;

enum { YY_STACK_SIZE = 32 };
// Relative, not absolute: near 1000000 two numbers may differ by almost 0.9 and still compare
// equal, while near 1 the limit is about 0.0000009.
static const double YY_TOLERANCE = 9e-07;

// ------------------------------------------------------ callbacks, messages

void yy_set_binary_length(int n) {
    if (n < 0) {
        yy_message("negative length in yy_set_binary_length()");
        n = 0;
    }
    // A length above 0 fixes the byte count of strings from name callbacks and of the text written
    // by yy_s_express. With 0, both go by the terminating zero byte or the computed length.
    yy_binary_length = n;
}

void yy_reset_binary_length(void) { yy_binary_length = 0; }

void yy_set_setid_getid(YySetidFunction set, YyGetidFunction get, YyMinmaxFunction minval,
                        YyMinmaxFunction maxval) {
    // A null argument leaves the present callback in place, so one callback can be replaced
    // without knowing the others, but none can be removed here.
    if (set) sSetidFun = set;
    if (get) sGetidFun = get;
    if (minval) sMinvalFun = minval;
    if (maxval) sMaxvalFun = maxval;
}

void yy_get_setid_getid(YySetidFunction *set, YyGetidFunction *get) {
    if (set) *set = sSetidFun;
    if (get) *get = sGetidFun;
}

// Returns the previous function so that a caller can put it back later. Passing null sends
// messages to stderr again.
YyMessageFunction yy_set_message_func(YyMessageFunction function) {
    YyMessageFunction old = sMesgFun;
    sMesgFun = function;
    return old;
}

void yy_message(const char *format, ...) {
    // The text is cut at 2047 characters. It lives on this stack frame, so a message callback that
    // wants to keep it must copy it.
    char text[2048];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (DEBUG_LEVEL & YY_TRACE) fprintf(stderr, "YY: %s\n", text);
    if (sMesgFun) sMesgFun(text);
    else fprintf(stderr, "%s\n", text);
}

// --------------------------------------------------------------- values

namespace {

// One value during evaluation. Only the member that matches kind counts. For strings slen is the
// length that holds: s may contain zero bytes, and the text may end before the terminator does, as
// after strip().
struct Val {
    int kind = YY_LONG;
    const char *s = nullptr;
    int32_t slen = 0;
    int32_t l = 0;
    double d = 0;
};

Val lval(int32_t v) {
    Val r;
    r.l = v;
    return r;
}
Val dval(double v) {
    Val r;
    r.kind = YY_DOUBLE;
    r.d = v;
    return r;
}
// Stores the pointer without copying. The bytes must outlive the evaluation and the entry point's
// conversion of the result, which also applies to strings returned by a name callback.
Val sval(const char *s, int32_t n) {
    Val r;
    r.kind = YY_STRING;
    r.s = s;
    r.slen = n;
    return r;
}

bool numeric(const Val &v) { return v.kind == YY_LONG || v.kind == YY_DOUBLE; }
double as_double(const Val &v) { return v.kind == YY_LONG ? double(v.l) : v.d; }

// Reduces a 64-bit result modulo 2^32, so that overflow of longs wraps instead of being undefined:
// 2147483647 + 1 becomes -2147483648.
int32_t wrap(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

// A double toward zero as a long, kept within the long's range.
int32_t trunc32(double d) {
    // Only NaN differs from itself. It must be caught first, since it would pass both range tests
    // below and converting it to an integer is undefined.
    if (!(d == d)) return 0;
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return int32_t(d);
}

// Common exit for operands of the wrong kind. The long 0 it returns lets the surrounding
// expression continue, so one mistake can lead to further messages.
Val incompatible(const char *op) {
    yy_message("Incompatible types in expression with operator '%s'", op);
    expr_err = -1;
    return lval(0);
}

// Relative comparison with the evaluator's tolerance: -1, 0 or 1.
int tolerant_cmp(double a, double b) {
    // Catches equal infinities and two zeros, for which the strict "less than" test below would
    // fail.
    if (a == b) return 0;
    double scale = std::fmax(std::fabs(a), std::fabs(b));
    if (std::fabs(a - b) < 0.9999 * YY_TOLERANCE * scale) return 0;
    return a < b ? -1 : 1;
}

// Room for n bytes and a terminator in the work buffer, or null.
char *str_room(int32_t n) {
    // The extra byte is for the terminator. A negative n, as from a sum of lengths that
    // overflowed, is refused as well. On failure the write pointer stays put, so a shorter string
    // may still fit afterwards.
    if (n < 0 || _yy_tmptr + n + 1 > _yy_strbuf + _yy_strbuf_size) {
        yy_message("Overflow of expression string buffer: value 0 assumed");
        expr_err = -1;
        return nullptr;
    }
    char *p = _yy_tmptr;
    _yy_tmptr += n + 1;
    p[n] = 0;
    return p;
}

Val make_string(const char *a, int32_t na, const char *b = nullptr, int32_t nb = 0) {
    char *p = str_room(na + nb);
    // When the buffer is full the result is a long, not a string, so callers must not assume the
    // kind of what they get back.
    if (!p) return lval(0);
    if (na) memcpy(p, a, size_t(na));
    if (nb) memcpy(p + na, b, size_t(nb));
    return sval(p, na + nb);
}

// Character count and character-aligned search of ZSS texts.
int32_t char_count(const char *s, int32_t n) {
    const unsigned char *u = reinterpret_cast<const unsigned char *>(s);
    int32_t count = 0;
    long at = 0;
    while (at < n) {
        uint32_t c;
        int k = yy_char_at(u + at, n - at, &c);
        if (k == 0) k = 1;  // an embedded zero byte of a binary string
        at += k;
        count++;
    }
    return count;
}

// 1-based character position of the first (last) occurrence of b in a, 0 if none.
int32_t char_pos(const Val &a, const Val &b, bool last) {
    // An empty search text is never found. After this test a.slen is at least 1 and the loop runs
    // at least once.
    if (b.slen == 0 || b.slen > a.slen) return 0;
    const unsigned char *u = reinterpret_cast<const unsigned char *>(a.s);
    int32_t found = 0, index = 0;
    long at = 0;
    // Steps by whole characters but compares bytes, so a match cannot begin inside a multi-byte
    // character. For "bc" in "abcabc" the match at byte 1 gives position 2; with last set the
    // search goes on to byte 4 and gives 5.
    while (at + b.slen <= a.slen) {
        index++;
        if (memcmp(a.s + at, b.s, size_t(b.slen)) == 0) {
            found = index;
            if (!last) break;
        }
        uint32_t c;
        int k = yy_char_at(u + at, a.slen - at, &c);
        at += k ? k : 1;
    }
    return found;
}

// ----------------------------------------------------------------- parser

struct SyntaxError {};
// Both exception types leave the recursion from any depth and are caught in evaluate(), so no
// parsing method has to pass on an error state.
struct StackOverflow {};

// Order is meaning here: a higher level binds tighter. "in" stands above the comparisons, so a ==
// b in [1, 2] tests b against the range first. "not" stands below them, so not a == b negates the
// comparison.
enum Level { L_COND = 1, L_OR, L_AND, L_NOT, L_CMP, L_IN, L_ADD, L_MUL, L_POW, L_UNARY };

int binary_level(int32_t t) {
    switch (t) {
    case YY_T_OR: return L_OR;
    case YY_T_AND: return L_AND;
    case YY_T_EQ: case YY_T_NE: case YY_T_LE: case YY_T_GE: case YY_T_LT: case YY_T_GT:
        return L_CMP;
    case YY_T_PLUS: case YY_T_MINUS: case YY_T_CONCAT: return L_ADD;
    case YY_T_TIMES: case YY_T_DIVIDE: case YY_T_REMAINDER: return L_MUL;
    case YY_T_POWER: return L_POW;
    }
    // 0 means the token is no binary operator, which ends the loop in expr(). "?" and "in" have no
    // entry because expr() handles them itself.
    return 0;
}

// Parser and calculator in one, used for a single evaluation. e, t and check_kind have no initial
// value and must be set before list() is called. t only moves forward, so each token is evaluated
// once and callbacks do not run twice.
struct Evaluator {
    YyExpression e;
    const YyToken *t;
    int depth = 0;
    int check_kind;
    Val check;

    int32_t peek() const { return t->token; }
    void expect(int32_t tok) {
        if (t->token != tok) throw SyntaxError{};
        t++;
    }
    const char *text(const YyToken *k) const { return yy_token_text(e, k); }

    // Stack entries of the parse: a nested construct holds some until done.
    struct Hold {
        Evaluator &ev;
        int n;
        Hold(Evaluator &ev, int n) : ev(ev), n(n) {
            ev.depth += n;
            // Parentheses hold 2 entries each, so 16 nested pairs fill the 32 and the 17th throws.
            // As every recursion into expr() takes entries first, this also bounds the depth of
            // the C++ call stack. A constructor that throws gets no destructor call, so depth
            // stays raised, which is harmless because the evaluation ends there.
            if (ev.depth > YY_STACK_SIZE) throw StackOverflow{};
        }
        ~Hold() { ev.depth -= n; }
    };

    // -------------------------------------------------------- operators

    Val arith(int32_t op, const Val &a, const Val &b) {
        static const char *names[] = {"+", "-", "&", "*", "/", "\\", "^"};
        // Works only while the token codes from YY_T_PLUS to YY_T_POWER are consecutive and in the
        // order of this table.
        const char *name = names[op - YY_T_PLUS];
        if (op == YY_T_CONCAT) {
            if (a.kind != YY_STRING || b.kind != YY_STRING) return incompatible(name);
            return make_string(a.s, a.slen, b.s, b.slen);
        }
        if (!numeric(a) || !numeric(b)) return incompatible(name);
        bool longs = a.kind == YY_LONG && b.kind == YY_LONG;
        double x = as_double(a), y = as_double(b);
        switch (op) {
        case YY_T_PLUS:
            // The 64-bit operand keeps the sum exact before it is wrapped. With Convert2Double
            // set, two longs are added as doubles and do not wrap; subtraction and multiplication
            // follow the same rule.
            if (longs && !Convert2Double) return lval(wrap(int64_t(a.l) + b.l));
            return dval(x + y);
        case YY_T_MINUS:
            if (longs && !Convert2Double) return lval(wrap(int64_t(a.l) - b.l));
            return dval(x - y);
        case YY_T_TIMES:
            if (longs && !Convert2Double) return lval(wrap(int64_t(a.l) * b.l));
            return dval(x * y);
        case YY_T_DIVIDE:
            // Division gives a double even for two longs: 7 / 2 is 3.5 and 6 / 2 is 3.0. A zero
            // divisor gives 0.0 with no message and leaves expr_err alone.
            return dval(y == 0 ? 0.0 : x / y);
        case YY_T_REMAINDER:
            if (longs) {
                // The remainder by -1 is 0 for any number, but computing it for the smallest long
                // overflows and can trap, so it is answered here. Longs stay longs in this
                // operator even when Convert2Double is set.
                if (b.l == 0 || (b.l == -1)) return lval(0);
                return lval(a.l % b.l);
            }
            return dval(y == 0 ? 0.0 : std::fmod(x, y));
        case YY_T_POWER:
            return dval(std::pow(x, y));
        }
        return lval(0);
    }

    // -1, 0, 1, or 2 when the kinds cannot be compared.
    static int compare(const Val &a, const Val &b) {
        if (a.kind == YY_LONG && b.kind == YY_LONG) return a.l < b.l ? -1 : a.l > b.l;
        if (numeric(a) && numeric(b)) return tolerant_cmp(as_double(a), as_double(b));
        if (a.kind == YY_STRING && b.kind == YY_STRING) {
            // Strings compare byte by byte over the shorter length, then the shorter one counts as
            // smaller: "ab" comes before "abc". memcmp is used because binary strings may hold
            // zero bytes.
            int32_t n = a.slen < b.slen ? a.slen : b.slen;
            int c = memcmp(a.s, b.s, size_t(n));
            if (c == 0) c = (a.slen > b.slen) - (a.slen < b.slen);
            return c < 0 ? -1 : c > 0;
        }
        return 2;
    }

    Val comparison(int32_t op, const Val &a, const Val &b) {
        static const char *names[] = {"==", "!=", "<=", ">=", "<", ">"};
        int c = compare(a, b);
        // As in arith(), the table relies on consecutive token codes, here starting at YY_T_EQ.
        if (c == 2) return incompatible(names[op - YY_T_EQ]);
        switch (op) {
        case YY_T_EQ: return lval(c == 0);
        case YY_T_NE: return lval(c != 0);
        case YY_T_LE: return lval(c <= 0);
        case YY_T_GE: return lval(c >= 0);
        case YY_T_LT: return lval(c < 0);
        case YY_T_GT: return lval(c > 0);
        }
        return lval(0);
    }

    Val binary(int32_t op, const Val &a, const Val &b) {
        if (op == YY_T_OR || op == YY_T_AND) {
            // Only longs are accepted as truth values; a double such as 1.0 is reported as
            // incompatible. Both operands are already computed, so the short-circuit operators
            // below skip no side effect.
            if (a.kind != YY_LONG || b.kind != YY_LONG) return incompatible(op == YY_T_OR ? "or" : "and");
            return lval(op == YY_T_OR ? (a.l || b.l) : (a.l && b.l));
        }
        if (binary_level(op) == L_CMP) return comparison(op, a, b);
        return arith(op, a, b);
    }

    // ------------------------------------------------------ expressions

    Val expr(int min) {
        // Precedence climbing: reads one operand, then absorbs operators whose level is at least
        // min. For 2 + 3 * 4 the "+" asks for its right side with min L_MUL, which takes 3 * 4 =
        // 12, and the sum is 14.
        Val lhs = operand();
        for (;;) {
            int32_t op = peek();
            if (op == YY_T_QUESTION && L_COND >= min) {
                t++;
                Hold h(*this, 4);
                Val mid = expr(L_COND);
                expect(YY_T_COLON);
                // Parsing the last branch at L_COND makes chains group to the right: a ? b : c ? d
                // : e is a ? b : (c ? d : e). The 4 entries are still held here, so each further
                // link of a chain adds another 4.
                Val rhs = expr(L_COND);
                if (lhs.kind != YY_LONG) lhs = incompatible(" ? : ");
                else lhs = lhs.l ? mid : rhs;
                continue;
            }
            if (op == YY_T_IN && L_IN >= min) {
                t++;
                lhs = in(lhs);
                continue;
            }
            int level = binary_level(op);
            if (level == 0 || level < min) return lhs;
            t++;
            Val rhs;
            {
                Hold h(*this, 2);
                // Asking for one level more leaves an equal operator to this loop, so operators
                // group to the left: 10 - 4 - 3 is 3, and 2 ^ 3 ^ 2 is (2 ^ 3) ^ 2 = 64.
                rhs = expr(level + 1);
            }
            lhs = binary(op, lhs, rhs);
            // Comparisons do not chain: a < b < c is a syntax error. Parentheses around one of
            // them make it valid.
            if (level == L_CMP && binary_level(peek()) == L_CMP) throw SyntaxError{};
        }
    }

    Val in(const Val &x) {
        if (peek() == YY_T_PATTERN) {
            bool ok = x.kind == YY_STRING;
            if (!ok) {
                yy_message("Only strings expexted as regular expression");
                expr_err = -1;
            }
            int32_t result = 0;
            // The list is an "or" in which the first matching pattern decides. Later patterns are
            // still stepped over, as t must end up behind the list for the caller.
            for (; peek() == YY_T_PATTERN; t++) {
                if (!ok || result) continue;
                if (yy_expr_step(x.s, text(t))) {
                    // yy_loc1 and yy_loc2 mark the start and end of the match. They are globals,
                    // so they are read before another pattern is tried.
                    int32_t start = char_count(x.s, int32_t(yy_loc1 - x.s)) + 1;
                    int32_t len = char_count(yy_loc1, int32_t(yy_loc2 - yy_loc1));
                    // Packs length and 1-based start into one long: a match of 2 characters
                    // starting at the third gives 2 * 65536 + 3 = 131075. The start is at least 1,
                    // so an empty match at the beginning still gives 1 and counts as true.
                    result = wrap(int64_t(len) * 65536 + start);
                }
            }
            return lval(result);
        }
        if (peek() != YY_T_LBRACKET) throw SyntaxError{};
        bool ok = numeric(x), hit = false;
        while (peek() == YY_T_LBRACKET) {
            t++;
            Hold h(*this, 4);
            Val lo = expr(L_COND);
            expect(YY_T_COMMA);
            Val hi = expr(L_COND);
            expect(YY_T_RBRACKET);
            // One non-numeric bound spoils the whole list, even if an earlier range has already
            // matched. The remaining ranges are evaluated all the same.
            if (!numeric(lo) || !numeric(hi)) ok = false;
            if (ok && tolerant_low_high(x, lo, hi)) hit = true;
        }
        if (!ok) {
            yy_message("Only numerics expected in ranges");
            expr_err = -1;
            return lval(0);
        }
        return lval(hit);
    }

    static bool tolerant_low_high(const Val &x, const Val &lo, const Val &hi) {
        // Both ends belong to the range, and because compare() is tolerant, a double just outside
        // a bound still counts as inside.
        return compare(lo, x) <= 0 && compare(x, hi) <= 0;
    }

    Val operand() {
        const YyToken *k = t;
        switch (k->token) {
        case YY_T_MINUS: case YY_T_PLUS: {
            t++;
            Hold h(*this, 1);
            // No binary operator reaches this level, so the sign takes just the next operand: -2 ^
            // 2 is (-2) ^ 2 = 4. Negating the smallest long wraps back to itself.
            Val v = expr(L_UNARY + 1);
            if (v.kind == YY_LONG) return k->token == YY_T_MINUS ? lval(wrap(-int64_t(v.l))) : v;
            if (v.kind == YY_DOUBLE) return k->token == YY_T_MINUS ? dval(-v.d) : v;
            return incompatible(k->token == YY_T_MINUS ? "-" : "+");
        }
        case YY_T_NOT: {
            t++;
            Hold h(*this, 1);
            // Starts at the comparison level, so "and" and "or" stay outside the negation: not a
            // and b is (not a) and b.
            Val v = expr(L_NOT + 1);
            if (v.kind != YY_LONG) return incompatible("not");
            return lval(!v.l);
        }
        case YY_T_LPAREN: {
            t++;
            Hold h(*this, 2);
            Val v = expr(L_COND);
            expect(YY_T_RPAREN);
            return v;
        }
        case YY_T_LONG: t++; return lval(int32_t(k->v.l));
        case YY_T_DOUBLE: t++; return dval(k->v.d);
        case YY_T_STRING: {
            t++;
            const char *s = text(k);
            return sval(s, int32_t(strlen(s)));
        }
        case YY_T_CHECK: t++; return check_value();
        case YY_T_TRUE: t++; return lval(1);
        case YY_T_FALSE: t++; return lval(0);
        case YY_T_PI: t++; return dval(M_PI);
        case YY_T_NAME: {
            YyIdentifier id;
            name(&id);
            return get_name(&id, sGetidFun, true);
        }
        }
        return function();
    }

    Val check_value() {
        // The kind given to the entry point decides whether "$$" may be used. A caller without a
        // check value must pass a kind outside 1 to 3.
        if (check_kind >= 1 && check_kind <= 3) return check;
        yy_message("Illegal use of '$$' in expression: value 0 assumed");
        expr_err = -1;
        return lval(0);
    }

    // A name with its optional subscripts "(e, ...; length)".
    void name(YyIdentifier *id) {
        if (peek() != YY_T_NAME) throw SyntaxError{};
        id->name = text(t);
        id->nsubs = 0;
        // A slot that the expression does not fill reads as -1, which lets a callback tell a
        // missing length from a length of 0.
        for (int32_t &s : id->subs) s = -1;
        t++;
        if (peek() != YY_T_LPAREN) return;
        t++;
        Hold h(*this, 4);
        int count = 0;
        bool too_many = false;
        for (;;) {
            Val v = expr(L_COND);
            // Surplus subscripts are still evaluated, so parsing stays in step and their side
            // effects happen; only their values are dropped.
            if (count < YY_MAX_SUBSCRIPTS) id->subs[count++] = to_long(v);
            else too_many = true;
            if (peek() != YY_T_COMMA) break;
            t++;
        }
        id->nsubs = int16_t(count);
        if (peek() == YY_T_SEMICOLON) {
            t++;
            // The length goes into the slot right after the last subscript and is not counted in
            // nsubs.
            id->subs[count] = to_long(expr(L_COND));
        }
        expect(YY_T_RPAREN);
        if (too_many) {
            yy_message("Too many subscripts for '%s': value 0 assumed", id->name);
            expr_err = -1;
            // The null name marks the identifier as unusable: get_name() then returns 0 and item()
            // skips the setter, so no callback sees a shortened subscript list.
            id->name = nullptr;
        }
    }

    // Conversion used for subscripts, date parts and the long result. Fractions are cut, not
    // rounded: 2.9 gives 2 and -2.9 gives -2. A value without a kind gives 0.
    static int32_t to_long(const Val &v) {
        if (v.kind == YY_LONG) return v.l;
        if (v.kind == YY_DOUBLE) return trunc32(v.d);
        if (v.kind == YY_STRING) return trunc32(vorn_atof(v.s));
        return 0;
    }

    Val get_name(YyIdentifier *id, YyMinmaxFunction fn, bool unknown_message) {
        if (!id->name) return lval(0);
        if (!fn) {
            yy_message("Unknown symbol '%s' in expression: value 0 assumed", id->name);
            expr_err = -1;
            return lval(0);
        }
        YyValue v{};
        fn(&v, id);
        return from_value(v);
    }

    static Val from_value(const YyValue &v) {
        switch (v.kind) {
        case YY_LONG: return lval(v.l);
        case YY_DOUBLE: return dval(v.d);
        case YY_STRING:
            if (!v.s) return sval("", 0);
            // With a binary length set, that many bytes are taken whatever they contain, so the
            // callback must supply at least that many.
            return sval(v.s, yy_binary_length > 0 ? yy_binary_length : int32_t(strlen(v.s)));
        }
        Val none;
        // Not the same as the long 0: operators report this kind as incompatible, and yy_s_express
        // turns it into an empty text.
        none.kind = YY_NONE;
        return none;
    }

    // ------------------------------------------------------- functions

    // The arguments "( e, ... )" of a function: exactly n of them.
    void args(Val *out, int n) {
        expect(YY_T_LPAREN);
        Hold h(*this, 4);
        for (int i = 0; i < n; i++) {
            if (i) expect(YY_T_COMMA);
            out[i] = expr(L_COND);
        }
        expect(YY_T_RPAREN);
    }

    // A function that may be called without parentheses, with "()" or with
    // n arguments; returns the number given.
    int optional_args(Val *out, int n) {
        if (peek() != YY_T_LPAREN) return 0;
        // Looks one token ahead because args() demands its arguments and would reject "()".
        if (t[1].token == YY_T_RPAREN) {
            t += 2;
            return 0;
        }
        args(out, n);
        return n;
    }

    Val function() {
        int32_t f = peek();
        // Steps past the token before it is known to be a function. That does no harm, as an
        // unknown one ends in the SyntaxError at the bottom.
        t++;
        Val a[6];
        switch (f) {
        case YY_T_SIN: case YY_T_COS: case YY_T_TAN: case YY_T_SINH: case YY_T_COSH:
        case YY_T_TANH: case YY_T_ASIN: case YY_T_ACOS: case YY_T_ATAN: case YY_T_EXP:
        case YY_T_LOG: case YY_T_LOG10: case YY_T_SQRT:
            args(a, 1);
            return math(f, a[0]);
        case YY_T_ABS:
            args(a, 1);
            if (a[0].kind == YY_LONG) return lval(a[0].l < 0 ? wrap(-int64_t(a[0].l)) : a[0].l);
            if (a[0].kind == YY_DOUBLE) return dval(std::fabs(a[0].d));
            return incompatible("abs()");
        case YY_T_INT:
            args(a, 1);
            return int_of(a[0]);
        case YY_T_VAL:
            args(a, 1);
            if (a[0].kind == YY_STRING) return dval(vorn_atof(a[0].s));
            if (numeric(a[0])) return dval(as_double(a[0]));
            return incompatible("val()");
        case YY_T_STR: {
            args(a, 1);
            char buf[400];
            if (a[0].kind == YY_LONG) snprintf(buf, sizeof buf, "%d", a[0].l);
            else if (a[0].kind == YY_DOUBLE) yy_f_format(a[0].d, buf, 6);
            else return incompatible("str()");
            return make_string(buf, int32_t(strlen(buf)));
        }
        case YY_T_LEN:
            args(a, 1);
            if (a[0].kind != YY_STRING) return incompatible("len()");
            return lval(char_count(a[0].s, a[0].slen));
        case YY_T_STRIP:
            args(a, 1);
            if (a[0].kind != YY_STRING) return incompatible("strip()");
            return strip(a[0]);
        case YY_T_EDIT:
            args(a, 2);
            return edit(a[0], a[1]);
        case YY_T_MIN: case YY_T_MAX:
            args(a, 2);
            return min_max(f == YY_T_MAX, a[0], a[1]);
        case YY_T_ROUND:
            args(a, 3);
            if (!numeric(a[0]) || a[1].kind != YY_LONG || a[2].kind != YY_LONG)
                return incompatible("round()");
            return dval(yy_b_round(as_double(a[0]), a[1].l, a[2].l));
        case YY_T_POS: case YY_T_RPOS:
            args(a, 2);
            if (a[0].kind != YY_STRING || a[1].kind != YY_STRING)
                return incompatible(f == YY_T_POS ? "pos()" : "rpos()");
            return lval(char_pos(a[0], a[1], f == YY_T_RPOS));
        case YY_T_ASC: {
            args(a, 1);
            if (a[0].kind != YY_STRING) return incompatible("asc()");
            int32_t sum = 0;
            // Adds up all bytes as signed values: "AB" gives 65 + 66 = 131, and a byte from 128 up
            // counts as negative, such as 228 as -28.
            for (int32_t i = 0; i < a[0].slen; i++) sum += static_cast<signed char>(a[0].s[i]);
            return lval(sum);
        }
        case YY_T_CHR: {
            args(a, 1);
            if (!numeric(a[0])) return incompatible("chr()");
            // Keeps only the low byte, so 321 gives the same character as 65. A zero byte gives an
            // empty string.
            char c = char(to_long(a[0]));
            return make_string(&c, c ? 1 : 0);
        }
        case YY_T_POW:
            args(a, 2);
            if (!numeric(a[0]) || !numeric(a[1])) return incompatible("pow");
            return dval(std::pow(as_double(a[0]), as_double(a[1])));
        case YY_T_DATE:
            if (optional_args(a, 3) == 0) return lval(date_num());
            if (!numeric(a[0]) || !numeric(a[1]) || !numeric(a[2])) return incompatible("date()");
            return lval(date_to_num(to_long(a[0]), to_long(a[1]), to_long(a[2])));
        case YY_T_TIME: {
            if (peek() == YY_T_LPAREN) {
                expect(YY_T_LPAREN);
                expect(YY_T_RPAREN);
            }
            struct tm *now = al_getdate();
            // Hours and minutes as one decimal number: 14:05 becomes 1405.
            return lval(now ? now->tm_hour * 100 + now->tm_min : 0);
        }
        case YY_T_UTC:
            if (optional_args(a, 6) == 0) return lval(int32_t(al_time(nullptr)));
            for (int i = 0; i < 6; i++)
                if (!numeric(a[i])) return incompatible("utc()");
            return utc_of(a);
        case YY_T_FMIN: case YY_T_FMAX: {
            expect(YY_T_LPAREN);
            YyIdentifier id;
            {
                // The argument must be a name, not an expression, because the callback needs the
                // identifier and not its value.
                Hold h(*this, 4);
                name(&id);
            }
            expect(YY_T_RPAREN);
            return get_name(&id, f == YY_T_FMIN ? sMinvalFun : sMaxvalFun, true);
        }
        }
        throw SyntaxError{};
    }

    static Val math(int32_t f, const Val &v) {
        // A new function needs a row here as well as a case label in function(), otherwise it is a
        // syntax error or gives 0. Results are passed on unchecked, so the square root of -1 is a
        // NaN without a message.
        static const struct { int32_t f; double (*fn)(double); const char *name; } table[] = {
            {YY_T_SIN, std::sin, "sin()"},     {YY_T_COS, std::cos, "cos()"},
            {YY_T_TAN, std::tan, "tan()"},     {YY_T_SINH, std::sinh, "sinh()"},
            {YY_T_COSH, std::cosh, "cosh()"},  {YY_T_TANH, std::tanh, "tanh()"},
            {YY_T_ASIN, std::asin, "asin()"},  {YY_T_ACOS, std::acos, "acos()"},
            {YY_T_ATAN, std::atan, "atan()"},  {YY_T_EXP, std::exp, "exp()"},
            {YY_T_LOG, std::log, "log()"},     {YY_T_LOG10, std::log10, "log10()"},
            {YY_T_SQRT, std::sqrt, "sqrt()"},
        };
        for (const auto &e : table) {
            if (e.f != f) continue;
            if (!numeric(v)) return incompatible(e.name);
            return dval(e.fn(as_double(v)));
        }
        return lval(0);
    }

    static Val int_of(const Val &v) {
        double d;
        if (v.kind == YY_LONG) return v;
        if (v.kind == YY_DOUBLE) d = v.d;
        else if (v.kind == YY_STRING) d = vorn_atof(v.s);
        else return incompatible("int()");
        // Pushes the number slightly away from zero before cutting, so that rounding noise does
        // not cost a whole unit: 2.99999999 becomes 3.00000009 and gives 3, while 2.9 still gives
        // 2.
        d += d >= 0 ? 1e-07 : -1e-07;
        return lval(trunc32(d));
    }

    static Val strip(const Val &v) {
        const unsigned char *u = reinterpret_cast<const unsigned char *>(v.s);
        long at = 0, keep = 0;
        while (at < v.slen) {
            uint32_t c;
            int k = yy_char_at(u + at, v.slen - at, &c);
            if (k == 0) k = 1;
            at += k;
            // keep is the end of the last character that is not a space, so only trailing spaces
            // go. For " a b  " it stops at 4, and the same bytes are returned with a shorter
            // length.
            if (c != ' ') keep = at;
        }
        return sval(v.s, int32_t(keep));
    }

    static Val edit(const Val &value, const Val &format) {
        if (format.kind != YY_STRING) return incompatible("edit()");
        char number[400];
        if (value.kind == YY_LONG) snprintf(number, sizeof number, "%d", value.l);
        else if (value.kind == YY_DOUBLE) yy_f_format(value.d, number, -1);
        else if (value.kind == YY_STRING) snprintf(number, sizeof number, "%.*s", int(value.slen), value.s);
        else return incompatible("edit()");
        char shown[400];
        // This copy is made before number is handed to yy_str_edit(), so the overflow message can
        // show the value as it was.
        snprintf(shown, sizeof shown, "%s", number);
        int32_t width = format.slen;
        char *out = str_room(width + 1);
        if (!out) return lval(0);
        char mask[400];
        snprintf(mask, sizeof mask, "%.*s", int(format.slen), format.s);
        if (!yy_str_edit(number, mask, out)) {
            yy_message("Overflow: format='%s' value='%s'", mask, shown);
            expr_err = -1;
        }
        return sval(out, int32_t(strlen(out)));
    }

    static Val min_max(bool max, const Val &a, const Val &b) {
        int c = compare(a, b);
        if (c == 2) return incompatible(max ? "max()" : "min()");
        // On a tie, also one within the tolerance, the first argument wins for both min and max.
        const Val &r = (max ? c >= 0 : c <= 0) ? a : b;
        // Mixed kinds give a double whichever side wins, so max(3, 2.5) is 3.0 and the kind of the
        // result does not depend on the values.
        if (r.kind == YY_LONG && (a.kind == YY_DOUBLE || b.kind == YY_DOUBLE)) return dval(r.l);
        return r;
    }

    static Val utc_of(const Val *a) {
        DateNumber day = date_to_num(to_long(a[0]), to_long(a[1]), to_long(a[2]));
        // An invalid date and a failed conversion below both give -1 without a message, and
        // expr_err is left alone.
        if (day <= 0) return lval(-1);
        int secs = to_long(a[3]) * 3600 + to_long(a[4]) * 60 + to_long(a[5]);
        DateNumber uday;
        int usecs;
        if (al_local_to_utc(&uday, &usecs, day, secs) != 0) return lval(-1);
        // Days since 1970-01-01 times 86400 plus the seconds of the UTC day: 01:00 UTC on 2
        // January 1970 gives 86400 + 3600 = 90000. The 64-bit product stays exact until it is
        // wrapped to a long.
        int64_t t = (int64_t(uday) - date_to_num(1970, 1, 1)) * 86400 + usecs;
        return lval(wrap(t));
    }

    // ------------------------------------------------------- the list

    // Whether the tokens at t start an assignment "name [(...)] :=".
    bool assignment_ahead() const {
        // Finds the ":=" by matching parentheses only. Evaluating the subscripts to get there
        // would run their callbacks here and again in name().
        if (peek() != YY_T_NAME) return false;
        const YyToken *k = t + 1;
        if (k->token == YY_T_LPAREN) {
            int nest = 0;
            for (; k->token != YY_T_END; k++) {
                if (k->token == YY_T_LPAREN) nest++;
                else if (k->token == YY_T_RPAREN && --nest == 0) break;
            }
            if (k->token == YY_T_END) return false;
            k++;
        }
        return k->token == YY_T_ASSIGN;
    }

    Val item() {
        if (!assignment_ahead()) return expr(L_COND);
        YyIdentifier id;
        // The subscripts are computed before the right-hand side, so an assignment inside a
        // subscript takes effect first.
        name(&id);
        expect(YY_T_ASSIGN);
        Hold h(*this, 2);
        Val v = expr(L_COND);
        if (!id.name) return v;
        if (!sSetidFun) {
            yy_message("Unknown symbol '%s' in assignment expression", id.name);
            expr_err = -1;
            return v;
        }
        YyValue out{};
        out.kind = v.kind;
        out.s = const_cast<char *>(v.s);
        out.l = v.l;
        out.d = v.d;
        sSetidFun(&id, &out);
        // An assignment has the value assigned, also when no setter is installed or the name was
        // rejected.
        return v;
    }

    // Items run from left to right and the last one gives the result, so in "a := 1, a + 1" the
    // setter is called before a is read.
    Val list() {
        Val v = item();
        while (peek() == YY_T_COMMA) {
            t++;
            v = item();
        }
        if (peek() != YY_T_END) throw SyntaxError{};
        return v;
    }
};

bool yy_strbuf_ready() {
    // The buffer is allocated at the first evaluation and then kept. A failed allocation is tried
    // again at the next one.
    if (_yy_strbuf) return true;
    _yy_strbuf = static_cast<char *>(mal_allocater(YY_STRBUF_SIZE, MAL_FLAG_BASE, 0));
    if (!_yy_strbuf) return false;
    _yy_strbuf_size = YY_STRBUF_SIZE;
    return true;
}

Val evaluate(YyExpression e, int kind, intptr_t value, intptr_t value2) {
    if (!yy_is_token_buffer(e)) return lval(e == YY_EXPR_TRUE);
    if (!yy_strbuf_ready()) {
        yy_message("Overflow of expression string buffer: value 0 assumed");
        expr_err = -1;
        return lval(0);
    }
    // Releases all strings of the previous evaluation at once. The pointer is global, so a name
    // callback must not start another evaluation while the outer one still holds strings.
    _yy_tmptr = _yy_strbuf;
    Evaluator ev;
    ev.e = e;
    ev.t = e;
    ev.check_kind = kind;
    switch (kind) {
    case YY_LONG: ev.check = lval(int32_t(value)); break;
    case YY_DOUBLE: {
        // The double arrives as two 32-bit halves, low half in value and high half in value2: 1.0
        // is passed as 0 and 0x3FF00000. The casts to uint32_t stop sign extension of the low half
        // from overwriting the high one.
        uint64_t bits = uint64_t(uint32_t(value)) | uint64_t(uint32_t(value2)) << 32;
        double d;
        memcpy(&d, &bits, sizeof d);
        ev.check = dval(d);
        break;
    }
    case YY_STRING: {
        const char *s = reinterpret_cast<const char *>(value);
        if (!s) s = "";
        ev.check = sval(s, int32_t(strlen(s)));
        break;
    }
    }
    try {
        // Because values are computed while parsing, assignments made before an error is found
        // remain in effect.
        return ev.list();
    } catch (const SyntaxError &) {
        yy_message("Syntax error in expression: value 0 assumed");
    } catch (const StackOverflow &) {
        yy_message("yacc stack overflow");
    }
    // expr_err is set on errors but not cleared at the start, so a caller that tests it must reset
    // it beforehand.
    expr_err = -1;
    return lval(0);
}

}  // namespace

// ------------------------------------------------------------ entry points

int32_t yy_l_express(YyExpression expression, int kind, intptr_t value, intptr_t value2) {
    if (!expression || expression == YY_EXPR_FALSE) return 0;
    if (expression == YY_EXPR_TRUE) return 1;
    Val v = evaluate(expression, kind, value, value2);
    return Evaluator::to_long(v);
}

double yy_d_express(YyExpression expression, int kind, intptr_t value, intptr_t value2) {
    if (!expression || expression == YY_EXPR_FALSE) return 0;
    if (expression == YY_EXPR_TRUE) return 1;
    int old = Convert2Double;
    // Makes +, - and * on longs work in doubles, so 2147483647 + 1 gives 2147483648 here but wraps
    // in yy_l_express. The old setting is put back so that later calls are not affected.
    Convert2Double = 1;
    Val v = evaluate(expression, kind, value, value2);
    Convert2Double = old;
    if (v.kind == YY_LONG) return v.l;
    if (v.kind == YY_DOUBLE) return v.d;
    if (v.kind == YY_STRING) return vorn_atof(v.s);
    return 0;
}

int yy_b_express(YyExpression expression, int kind, intptr_t value, intptr_t value2) {
    // The truth value is taken after conversion to a long, so 0.5 counts as false.
    return yy_l_express(expression, kind, value, value2) != 0;
}

// The return value tells the kind written: 1 for a long, 2 for a double, 3 for a string, 0 for
// none. The size of destination is not known here, so it must have room for the longest possible
// result.
int yy_s_express(YyExpression expression, char *destination, int kind, intptr_t value, intptr_t value2) {
    if (!destination) return 0;
    if (!expression || expression == YY_EXPR_FALSE || expression == YY_EXPR_TRUE) {
        strcpy(destination, expression == YY_EXPR_TRUE ? "1" : "0");
        return 1;
    }
    Val v = evaluate(expression, kind, value, value2);
    switch (v.kind) {
    case YY_LONG:
        sprintf(destination, "%d", v.l);
        return 1;
    case YY_DOUBLE:
        yy_f_format(v.d, destination, 6);
        return 2;
    case YY_STRING:
        if (yy_binary_length > 0) {
            // Exactly the binary length; a shorter result is padded with zeros.
            int32_t n = v.slen < yy_binary_length ? v.slen : yy_binary_length;
            // In binary mode no terminator is added, so destination needs exactly yy_binary_length
            // bytes for a string. With length 4 the text "ab" is stored as a, b and two zero
            // bytes.
            memcpy(destination, v.s, size_t(n));
            memset(destination + n, 0, size_t(yy_binary_length - n));
        } else {
            memcpy(destination, v.s, size_t(v.slen));
            destination[v.slen] = 0;
        }
        return 3;
    }
    destination[0] = 0;
    return 0;
}
