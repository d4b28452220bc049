// Compiler of the expression language: cuts an expression text into token
// records and copies them, with the texts they refer to, into one block of
// the caller's allocator.
//
// Invariant: the block is the token records (ended by token 0) followed by
// the saved texts; a record refers to its text by the offset from the block
// start, so the block has no pointer into itself.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "headers/vse_assert.h"
#include "lib/al_1/debug.h"
#include "lib/al_1/mal.h"
#include "lib/mb/zss.h"
#include "lib/mb/zss_hooks.h"
#include "lib/yy_1/yy_int.h"

// Cuts an expression text into tokens in one pass and packs them, with their texts, into one
// block. While a Scanner runs, records and texts grow in two separate containers, and text offsets
// count from the start of the text container; yy_expr_compile then joins the two and shifts those
// offsets. Grammar is not checked here, so an ill-formed expression still yields a block and the
// evaluator reports it. The error number and the binary length are process-wide and are reset at
// the start of each compilation. A static initializer hands the compiler and the long evaluator to
// the text system.
int expr_err = 0;
int yy_binary_length = 0;

// The text system's conversions of kind ZSS_CONV_EXPR: an allocation's
// expression is compiled when its character set is read and evaluated as a
// long with the code as "$$".
static void *yy_zss_compile(const char *text, void *(*allocate)(size_t size)) {
    return yy_expr_compile(text, allocate);
}
// Kind 1 makes "$$" a long holding the code. With the expression
// "(int($$/256)-161)*94+$$\256-161", code 0xA2A3 (41635) has the bytes 162 and 163 and gives
// 1*94+2 = 96.
static uint32_t yy_zss_evaluate(const void *compiled, uint32_t c) {
    return static_cast<uint32_t>(
        yy_l_express(static_cast<YyExpression>(const_cast<void *>(compiled)), 1, static_cast<intptr_t>(c)));
}
// Has static storage because its address, not a copy, is handed over. It holds nothing but
// function addresses, so it is already filled in when the initializer below runs.
static const ZssExpressionHooks yy_zss_hooks = {.compile = yy_zss_compile, .evaluate = yy_zss_evaluate};

extern "C" void yy_install_zss_hooks(void) { zss_set_expression_hooks(&yy_zss_hooks); }

// Installed before main in every program that contains the language, so that
// a character set read there converts with its expressions.
[[maybe_unused]] static const bool yy_zss_installed = (yy_install_zss_hooks(), true);


namespace {

struct Keyword {
    const char *text;
    int32_t token;
};

// Sorted by text for the binary search.
constexpr Keyword keywords[] = {
    {"abs", YY_T_ABS},     {"acos", YY_T_ACOS},   {"and", YY_T_AND},   {"asc", YY_T_ASC},
    {"asin", YY_T_ASIN},   {"atan", YY_T_ATAN},   {"chr", YY_T_CHR},   {"cos", YY_T_COS},
    {"cosh", YY_T_COSH},   {"date", YY_T_DATE},   {"edit", YY_T_EDIT}, {"exp", YY_T_EXP},
    {"false", YY_T_FALSE}, {"fmax", YY_T_FMAX},   {"fmin", YY_T_FMIN}, {"in", YY_T_IN},
    {"int", YY_T_INT},     {"len", YY_T_LEN},     {"log", YY_T_LOG},   {"log10", YY_T_LOG10},
    {"max", YY_T_MAX},     {"min", YY_T_MIN},     {"not", YY_T_NOT},   {"or", YY_T_OR},
    {"pi", YY_T_PI},       {"pos", YY_T_POS},     {"pow", YY_T_POW},   {"round", YY_T_ROUND},
    {"rpos", YY_T_RPOS},   {"sin", YY_T_SIN},     {"sinh", YY_T_SINH}, {"sqrt", YY_T_SQRT},
    {"str", YY_T_STR},     {"strip", YY_T_STRIP}, {"tan", YY_T_TAN},   {"tanh", YY_T_TANH},
    {"time", YY_T_TIME},   {"true", YY_T_TRUE},   {"utc", YY_T_UTC},   {"val", YY_T_VAL},
};
// Must be changed together with the table whenever a keyword is added or removed.
static_assert(std::size(keywords) == 40);

// lower_bound finds the first entry not less than the name, which may be a longer or different
// word, so equality is tested afterwards. "lo" lands on "log" and stays a plain name.
int32_t keyword_token(std::string_view name) {
    const Keyword *b = std::begin(keywords), *e = std::end(keywords);
    const Keyword *k = std::lower_bound(b, e, name, [](const Keyword &kw, std::string_view n) {
        return std::string_view(kw.text) < n;
    });
    return k != e && name == k->text ? k->token : YY_T_NAME;
}

bool name_start(uint32_t c) {
    if (c < 128) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    // Takes the accented letters of Latin-1, leaving out the multiplication sign (215) and the
    // division sign (247) that lie among them.
    if (c < 256) return c >= 192 && c != 215 && c != 247;
    return true;  // a four-byte character
}

// "$" and "." continue a name but cannot start one: "a$$" is a single name, while "$$a" is the
// value under test followed by the name "a".
bool name_char(uint32_t c) {
    return name_start(c) || (c >= '0' && c <= '9') || c == '$' || c == '.';
}

uint32_t lower(uint32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c < 128) return c;
    return ZSSwc_tolower(c);
}

// Thrown by the scanner when a room limit is reached and caught in yy_expr_compile, so it does not
// leave this source.
struct CompileError {
    const char *message;
};

struct Scanner {
    const unsigned char *s;
    long n;
    long at = 0;
    std::vector<YyToken> tokens;
    std::string saved;  // texts, offsets relative to its start
    // Upper limits for the records, including the end record, and for the bytes of saved text.
    // yy_expr_compile sets both from the text length; string() raises save_room for patterns.
    size_t token_room, save_room;

    uint32_t peek(long ahead_bytes, int *len) const {
        uint32_t c;
        *len = yy_char_at(s + at + ahead_bytes, n - at - ahead_bytes, &c);
        return c;
    }
    // Gives 0 past the end, so lookahead needs no bounds test of its own; the text itself contains
    // no zero byte.
    int byte(long ahead) const { return at + ahead < n ? s[at + ahead] : 0; }

    void add(int32_t token, int64_t l = 0) {
        // Keeps one place free for the end record. Each token uses up at least one byte of text,
        // so a room of n + 2 is enough for n tokens and the end.
        if (tokens.size() + 1 >= token_room)
            throw CompileError{"Overflow of expression compilation token buffer"};
        YyToken t{};
        t.token = token;
        t.v.l = l;
        tokens.push_back(t);
    }
    void add_double(double d) {
        add(YY_T_DOUBLE);
        tokens.back().v.d = d;
    }
    uint64_t save(const void *data, size_t len) {
        if (saved.size() + len > save_room)
            throw CompileError{"Overflow of expression compilation save buffer"};
        uint64_t off = saved.size();
        saved.append(static_cast<const char *>(data), len);
        return off;
    }
    void add_text(int32_t token, const std::string &text) {
        // Saved before the record is added: if the save throws, no record without a valid text is
        // left among the tokens that yy_expr_compile keeps. The extra byte is the terminator that
        // readers of the text rely on.
        uint64_t off = save(text.c_str(), text.size() + 1);
        add(token);
        tokens.back().v.off = off;
    }

    // Scans an unsigned constant; a leading minus is a token of its own. A point or an exponent
    // belongs to the number only if a digit follows, so "1e" gives the long 1 and the name "e",
    // and "12.5e3" the double 12500.
    void number() {
        long start = at;
        while (byte(0) >= '0' && byte(0) <= '9') at++;
        bool real = false;
        if (byte(0) == '.' && byte(1) >= '0' && byte(1) <= '9') {
            real = true;
            at++;
            while (byte(0) >= '0' && byte(0) <= '9') at++;
        }
        if (byte(0) == 'e' || byte(0) == 'E') {
            long k = 1;
            if (byte(k) == '+' || byte(k) == '-') k++;
            if (byte(k) >= '0' && byte(k) <= '9') {
                real = true;
                at += k;
                while (byte(0) >= '0' && byte(0) <= '9') at++;
            }
        }
        const char *b = reinterpret_cast<const char *>(s + start), *e = reinterpret_cast<const char *>(s + at);
        if (!real) {
            uint64_t v = 0;
            auto r = std::from_chars(b, e, v);
            // Longs of the language have 32 bits, so a larger integer falls through and becomes a
            // double: 2147483647 stays a long, 2147483648 does not.
            if (r.ec == std::errc() && v <= 2147483647u) {
                add(YY_T_LONG, int64_t(v));
                return;
            }
        }
        double d = 0;
        std::from_chars(b, e, d);
        add_double(d);
    }

    // A double-quoted string; false when it has no closing quote.
    bool string() {
        std::string text;
        at++;
        for (;;) {
            if (at >= n) return false;
            if (s[at] == '"') {
                // A doubled quote inside the string stands for one quote character: "a""b" in the
                // source gives a"b.
                if (byte(1) == '"') {
                    text += '"';
                    at += 2;
                    continue;
                }
                at++;
                break;
            }
            text += char(s[at++]);
        }
        int32_t prev = tokens.empty() ? 0 : tokens.back().token;
        // Only the token directly before decides: after "in", or after another pattern, the string
        // is compiled as a pattern. In `x in ("a")` the previous token is the parenthesis, so "a"
        // stays a string.
        if (prev == YY_T_IN || prev == YY_T_PATTERN) {
            // A compiled pattern takes more room than its text: it brings its own.
            size_t room = 16 * text.size() + 64;
            std::vector<char> buf(room);
            // On failure the pattern compiler has already reported the error and set expr_err; the
            // text is then stored as an ordinary string and scanning goes on.
            char *end = yy_expr_compile_low_level(text.c_str(), buf.data(), buf.data() + room, 0);
            if (end) {
                // The room grows by exactly what the pattern takes, so patterns do not use up the
                // share of the other texts.
                save_room += size_t(end - buf.data());
                uint64_t off = save(buf.data(), size_t(end - buf.data()));
                add(YY_T_PATTERN);
                tokens.back().v.off = off;
                return true;
            }
        }
        add_text(YY_T_STRING, text);
        return true;
    }

    // Takes the longest run of name characters, lowered one by one and encoded again, and only
    // then looks for a keyword. Keywords therefore match in any case, and "log10" is not split
    // into "log" and 10.
    void name() {
        std::string text;
        for (;;) {
            int len;
            uint32_t c = peek(0, &len);
            if (len == 0 || !name_char(c)) break;
            char enc[4];
            int k = ZSSwc2mbs(enc, lower(c));
            text.append(enc, size_t(k));
            at += len;
        }
        int32_t t = keyword_token(text);
        if (t == YY_T_NAME) add_text(YY_T_NAME, text);
        else add(t);
    }

    void scan() {
        while (at < n) {
            int c = s[at];
            if (c == ' ' || c == '\t') {
                at++;
                continue;
            }
            if (c >= '0' && c <= '9') {
                number();
                continue;
            }
            if (c == '"') {
                if (!string()) return;  // no closing quote: the list ends here
                continue;
            }
            int len;
            uint32_t wc = peek(0, &len);
            if (name_start(wc)) {
                name();
                continue;
            }
            int d = byte(1);
            int32_t t = 0;
            int width = 1;
            // Comparison signs are accepted in either order: "<>" and "><" both mean not equal,
            // "=<" equals "<=", and "=>" equals ">=". The longer sign wins over the single
            // character.
            switch (c) {
            case '$': if (d == '$') { t = YY_T_CHECK; width = 2; } break;
            case ':': if (d == '=') { t = YY_T_ASSIGN; width = 2; } else t = YY_T_COLON; break;
            case '<':
                if (d == '>') { t = YY_T_NE; width = 2; }
                else if (d == '=') { t = YY_T_LE; width = 2; }
                else t = YY_T_LT;
                break;
            case '>':
                if (d == '<') { t = YY_T_NE; width = 2; }
                else if (d == '=') { t = YY_T_GE; width = 2; }
                else t = YY_T_GT;
                break;
            case '=':
                if (d == '<') { t = YY_T_LE; width = 2; }
                else if (d == '>') { t = YY_T_GE; width = 2; }
                else t = YY_T_EQ;
                break;
            case ',': t = YY_T_COMMA; break;
            case '(': t = YY_T_LPAREN; break;
            case ')': t = YY_T_RPAREN; break;
            case '[': t = YY_T_LBRACKET; break;
            case ']': t = YY_T_RBRACKET; break;
            case ';': t = YY_T_SEMICOLON; break;
            case '?': t = YY_T_QUESTION; break;
            case '+': t = YY_T_PLUS; break;
            case '-': t = YY_T_MINUS; break;
            case '&': t = YY_T_CONCAT; break;
            case '*': t = YY_T_TIMES; break;
            case '/': t = YY_T_DIVIDE; break;
            case '\\': t = YY_T_REMAINDER; break;
            case '^': t = YY_T_POWER; break;
            }
            // The code is a single byte from 1 to 255, so it clashes neither with the end token 0
            // nor with the named tokens, which start at 257.
            if (t == 0) t = c;  // a stray character: the grammar rejects it
            add(t);
            at += width;
        }
    }
};

}  // namespace

YyExpression yy_expr_compile(const char *text, YyAllocateFunction allocate) {
    expr_err = 0;
    yy_binary_length = 0;
    if (!text || !*text) return YY_EXPR_FALSE;
    long n = long(strlen(text));
    if (DEBUG_LEVEL & YY_TRACE)
        fprintf(stderr, "YY: before compile: expr_len = %d expr = '%s'\n", int(n), text);
    Scanner sc;
    sc.s = reinterpret_cast<const unsigned char *>(text);
    sc.n = n;
    sc.token_room = size_t(n) + 2;
    sc.save_room = 8 * (size_t(n) + 2);
    try {
        sc.scan();
    } catch (const CompileError &e) {
        yy_message("%s", e.message);
        expr_err = -1;
        // What was scanned so far is kept; the evaluator reports what it lacks.
    }
    if (DEBUG_LEVEL & YY_TRACE)
        fprintf(stderr, "YY: after  compile: nr of tokens %d\n", int(sc.tokens.size()));
    // Reached by a text of blanks only, or by one that opens with an unclosed string.
    if (sc.tokens.empty()) return YY_EXPR_FALSE;
    // Only a long is folded into a handle: "01" becomes YY_EXPR_TRUE, while "1.0" is a double and
    // gets a block.
    if (sc.tokens.size() == 1 && sc.tokens[0].token == YY_T_LONG) {
        if (sc.tokens[0].v.l == 1) return YY_EXPR_TRUE;
        if (sc.tokens[0].v.l == 0) return YY_EXPR_FALSE;
    }
    size_t ntok = sc.tokens.size() + 1;
    // For "a+1" there are three tokens and the end record, 4 * 16 = 64 bytes, then the 2 bytes of
    // "a" and its terminator: 66 in all. The name's offset moves from 0 to 64.
    size_t head = ntok * sizeof(YyToken);
    size_t size = head + sc.saved.size();
    // The header flag makes the block individually freeable, which yy_free_express needs.
    if (!allocate) allocate = [](size_t len) { return mal_allocater(long(len), MAL_FLAG_OWN | MAL_FLAG_HEADER, 0); };
    void *block = allocate(size);
    if (!block) {
        expr_err = -1;
        return nullptr;
    }
    YyToken *t = static_cast<YyToken *>(block);
    for (size_t i = 0; i + 1 < ntok; i++) {
        t[i] = sc.tokens[i];
        int32_t k = t[i].token;
        VSE_ASSERT(k != YY_T_END);   // only the last record ends the block
        if (k == YY_T_STRING || k == YY_T_NAME || k == YY_T_PATTERN) {
            t[i].v.off += head;
            VSE_ASSERT(t[i].v.off >= head && t[i].v.off < size);   // texts lie behind the records
        }
    }
    t[ntok - 1] = YyToken{};
    memcpy(reinterpret_cast<char *>(block) + head, sc.saved.data(), sc.saved.size());
    return t;
}

void yy_free_express(YyExpression expression) {
    if (yy_is_token_buffer(expression)) mal_free(expression);
    yy_binary_length = 0;
}

// A pattern starts with its length in bytes. It may lie at any offset behind other texts, so the
// number is copied out instead of being read through a possibly misaligned pointer.
static uint32_t yy_pattern_size(const char *p) {
    uint32_t n;
    memcpy(&n, p, 4);
    return n;
}

// Constant handles are equal only to themselves, so "1" differs from "1.0". Two buffers are walked
// in step; if one is shorter, its end record meets another token and the walk stops there. Texts
// are compared by content, not by offset.
int yy_expr_compare(YyExpression a, YyExpression b) {
    if (!yy_is_token_buffer(a) || !yy_is_token_buffer(b)) return a == b ? 0 : 1;
    for (const YyToken *x = a, *y = b;; x++, y++) {
        if (x->token != y->token) return 1;
        switch (x->token) {
        case YY_T_END: return 0;
        case YY_T_LONG:
            if (x->v.l != y->v.l) return 1;
            break;
        case YY_T_DOUBLE:
            if (x->v.d != y->v.d) return 1;
            break;
        case YY_T_STRING: case YY_T_NAME:
            if (strcmp(yy_token_text(a, x), yy_token_text(b, y)) != 0) return 1;
            break;
        case YY_T_PATTERN: {
            const char *p = yy_token_text(a, x), *q = yy_token_text(b, y);
            uint32_t n = yy_pattern_size(p);
            // Lengths are compared first, so that memcmp does not run past the shorter pattern.
            if (n != yy_pattern_size(q) || memcmp(p, q, n) != 0) return 1;
            break;
        }
        }
    }
}
