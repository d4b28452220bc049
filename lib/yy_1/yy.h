// The expression language: a small typed expression evaluator with pattern
// matching. A text is compiled once (`yy_expr_compile`) into a compact,
// position-independent token buffer and evaluated any number of times as a
// long, a double, a boolean or a text. Names in an expression are resolved at
// evaluation time through callbacks that the calling program installs; "$$"
// stands for the value under test that the caller hands to each evaluation.
//
// Invariants: a compiled expression is either one of the constant handles
// YY_EXPR_FALSE (1) and YY_EXPR_TRUE (2) or a block whose token records end
// with a record of token 0 and whose texts lie behind the records in the same
// block, addressed by offsets from the block start (so a block may be copied
// or moved as a whole). Longs of the language are 32-bit and wrap around.
// The evaluator keeps its state in process-wide variables: it is not
// reentrant, and a name callback must not start another evaluation.
#pragma once

#include <cstddef>
#include <cstdint>

// ------------------------------------------------------------------ tokens

enum YyTokenNumber : int32_t {
    YY_T_END = 0,
    YY_T_STRING = 257,     // string constant: offset of its zero-terminated text
    YY_T_NAME = 258,       // name: offset of its lower-cased text
    YY_T_LONG = 259,       // long constant: the value
    YY_T_DOUBLE = 260,     // double constant: the value
    YY_T_PATTERN = 261,    // compiled pattern: offset of the compiled pattern
    YY_T_CHECK = 262,      // "$$", the value under test
    YY_T_TRUE = 263,
    YY_T_FALSE = 264,
    YY_T_ASSIGN = 265,     // ":="
    YY_T_VAL = 267, YY_T_ABS = 268, YY_T_ACOS = 269, YY_T_AND = 270, YY_T_ASC = 271,
    YY_T_ASIN = 272, YY_T_ATAN = 273, YY_T_CHR = 274, YY_T_COS = 275, YY_T_COSH = 276,
    YY_T_DATE = 277, YY_T_UTC = 278, YY_T_EDIT = 279, YY_T_EXP = 280, YY_T_IN = 281,
    YY_T_INT = 282, YY_T_LEN = 283, YY_T_LOG = 284, YY_T_LOG10 = 285, YY_T_MAX = 286,
    YY_T_MIN = 287, YY_T_NOT = 288, YY_T_OR = 289, YY_T_PI = 290, YY_T_POS = 291,
    YY_T_POW = 292, YY_T_ROUND = 293, YY_T_RPOS = 294, YY_T_STR = 295, YY_T_STRIP = 296,
    YY_T_TAN = 297, YY_T_TANH = 298, YY_T_TIME = 299, YY_T_SIN = 300, YY_T_SINH = 301,
    YY_T_SQRT = 302,
    YY_T_COMMA = 303, YY_T_LPAREN = 304, YY_T_RPAREN = 305, YY_T_LBRACKET = 306,
    YY_T_RBRACKET = 307, YY_T_SEMICOLON = 308,
    YY_T_FMIN = 309, YY_T_FMAX = 310,
    YY_T_QUESTION = 311, YY_T_COLON = 312,
    YY_T_EQ = 313, YY_T_NE = 314, YY_T_LE = 315, YY_T_GE = 316, YY_T_LT = 317, YY_T_GT = 318,
    YY_T_PLUS = 319, YY_T_MINUS = 320, YY_T_CONCAT = 321, YY_T_TIMES = 322,
    YY_T_DIVIDE = 323, YY_T_REMAINDER = 324, YY_T_POWER = 325,
};

// One token record. The value is wide enough for a double and for any
// offset within the block; texts are addressed by their offset from the
// start of the block (the first record), never by a pointer.
struct YyToken {
    int32_t token;        // YyTokenNumber, or the code of a stray character
    int32_t reserved;     // 0
    union {
        int64_t l;        // YY_T_LONG
        double d;         // YY_T_DOUBLE
        uint64_t off;     // YY_T_STRING, YY_T_NAME, YY_T_PATTERN
    } v;
};

// A compiled expression: a token buffer or one of the two constant handles.
typedef YyToken *YyExpression;
#define YY_EXPR_FALSE (reinterpret_cast<YyExpression>(uintptr_t(1)))
#define YY_EXPR_TRUE (reinterpret_cast<YyExpression>(uintptr_t(2)))

// True when the handle is a token buffer (not a constant, not null).
inline bool yy_is_token_buffer(YyExpression e) { return reinterpret_cast<uintptr_t>(e) > 2; }
// The text (or compiled pattern) a string, name or pattern record refers to.
inline const char *yy_token_text(YyExpression e, const YyToken *t) {
    return reinterpret_cast<const char *>(e) + t->v.off;
}

// ------------------------------------------------------- values and names

enum YyValueKind : int { YY_NONE = 0, YY_LONG = 1, YY_DOUBLE = 2, YY_STRING = 3 };

// A value handed to and from the name callbacks. A string lives in the
// evaluation's string buffer (`_yy_strbuf`) or in memory the caller keeps
// alive for the evaluation; a callback that copies a string into the buffer
// starts at `_yy_tmptr` and moves it past the terminator.
struct YyValue {
    int32_t kind;         // YyValueKind
    char *s;
    int32_t l;
    double d;
};

enum { YY_MAX_SUBSCRIPTS = 5 };
// A name as the callbacks see it: its lower-cased text and its subscripts.
// The slot after the last subscript holds the length given after ";" in the
// subscript list, or -1 (the variable's declared size) when none was given.
struct YyIdentifier {
    const char *name;
    int16_t nsubs;
    int32_t subs[YY_MAX_SUBSCRIPTS + 1];
};

typedef int (*YySetidFunction)(YyIdentifier *id, YyValue *value);
typedef int (*YyGetidFunction)(YyValue *value, YyIdentifier *id);
typedef int (*YyMinmaxFunction)(YyValue *value, YyIdentifier *id);
typedef void (*YyMessageFunction)(const char *text);
typedef void *(*YyAllocateFunction)(size_t size);

// --------------------------------------------------------------- globals

// 0 at the start of a compilation; -1 after an error of the compiler or the
// evaluator; the pattern error number after a pattern that did not compile.
extern int expr_err;
// Set: + - * of two longs give a double (yy_d_express sets it while it runs).
extern int Convert2Double;
// The evaluation's string work buffer (128 KiB): start, size and cursor.
extern char *_yy_strbuf;
extern int _yy_strbuf_size;
extern char *_yy_tmptr;
// Start and end of the last match found by yy_expr_step.
extern const char *yy_loc1;
extern const char *yy_loc2;

// ------------------------------------------------------------ compiling

// Compiles a text: YY_EXPR_FALSE for an empty text or the single constant 0,
// YY_EXPR_TRUE for the single constant 1, else a token buffer obtained from
// allocate(size) (the runtime allocator's own group when allocate is null).
// `yy_free_express` releases it with `mal_free`, so only a buffer from an
// individually freeable block of the runtime allocator (MAL_FLAG_HEADER) may
// be passed there; one from any other allocator is released by its owner
// (for instance with its whole allocation id). Null when the allocator
// fails. Clears the binary length.
YyExpression yy_expr_compile(const char *text, YyAllocateFunction allocate);
// Frees a token buffer (constants are left alone); clears the binary length.
void yy_free_express(YyExpression expression);
// 0 when both hold the same tokens with equal values, 1 otherwise.
int yy_expr_compare(YyExpression a, YyExpression b);

// -------------------------------------------------------------- evaluating
// The check kind gives the type of "$$": 1 a long (value), 2 a double whose
// eight bytes are the low 32 bits of value followed by the low 32 bits of
// value2 (the two machine words of the double), 3 a zero-terminated text
// (value is its address); any other kind: the expression has no "$$".

int32_t yy_l_express(YyExpression expression, int kind, intptr_t value = 0, intptr_t value2 = 0);
double yy_d_express(YyExpression expression, int kind, intptr_t value = 0, intptr_t value2 = 0);
int yy_b_express(YyExpression expression, int kind, intptr_t value = 0, intptr_t value2 = 0);
// Stores the result as text ("%ld", a double with 6 decimals, or the string;
// with a binary length set exactly that many bytes, unterminated) and returns
// 1, 2 or 3 for a long, double or string result, 0 for any other. The
// destination must hold the result (at most `_yy_strbuf_size` bytes).
int yy_s_express(YyExpression expression, char *destination, int kind, intptr_t value = 0,
                 intptr_t value2 = 0);

// Helper for check kind 2: the two words of a double.
inline void yy_double_words(double d, intptr_t *value, intptr_t *value2) {
    uint64_t bits;
    __builtin_memcpy(&bits, &d, sizeof bits);
    *value = intptr_t(uint32_t(bits));
    *value2 = intptr_t(uint32_t(bits >> 32));
}

// ------------------------------------------------------ the text system

// Installs the language as the text system's expression evaluator (for the
// conversions of its character sets). Done before main in every program that
// contains the language's compiler; a program that reads character sets and
// compiles no expression itself keeps the compiler by this unmangled name
// (-Wl,--undefined=yy_install_zss_hooks).
extern "C" void yy_install_zss_hooks(void);

// ------------------------------------------------------ callbacks, messages

void yy_set_binary_length(int n);
void yy_reset_binary_length(void);
void yy_set_setid_getid(YySetidFunction set, YyGetidFunction get, YyMinmaxFunction minval,
                        YyMinmaxFunction maxval);
void yy_get_setid_getid(YySetidFunction *set, YyGetidFunction *get);
YyMessageFunction yy_set_message_func(YyMessageFunction function);
void yy_message(const char *format, ...) __attribute__((format(printf, 1, 2)));

// --------------------------------------------------------------- patterns

// Compiles the pattern up to the terminator character (or its zero byte)
// into [buffer, end); returns the end of the compiled pattern, or null with
// the error reported and its number in expr_err.
char *yy_expr_compile_low_level(const char *pattern, char *buffer, char *end, int terminator);
// Non-zero when the compiled pattern matches somewhere in the text; the
// match is then [yy_loc1, yy_loc2).
int yy_expr_step(const char *text, const char *compiled);
