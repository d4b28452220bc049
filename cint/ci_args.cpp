// Writing back the results of a call of the C interface: the call text the
// virtual machine hands back holds the values of all arguments after the
// call; arg_compile reads it with the expression compiler and stores the
// values of the arguments passed by reference into the caller's variables.
// quote_filter prepares a string argument for a call text.
//
// Invariants: at most 255 arguments are taken; a string copied into a
// caller's variable is at most MAXSTRLEN bytes and always terminated; the
// four bytes of a multibyte character (0x9B and three more) are never split.
#include "cint/ci.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "lib/al_1/mal.h"
#include "lib/yy_1/yy.h"

// Room of the argument table: the last entry stays free.
static constexpr int CI_MAX_ARGS = 256;

void *ci_malloc(size_t size)
{
    return mal_allocater(long(size), MAL_FLAG_OWN | MAL_FLAG_HEADER, 0);
}

namespace {

struct CiArg {
    int type;
    void *target;   // the caller's variable for the kinds by reference
};

struct CiTokens {
    YyExpression e;
    ~CiTokens()
    {
        if (yy_is_token_buffer(e)) yy_free_express(e);
    }
};

void ci_store(const CiArg &a, YyExpression e, const YyToken &t, bool negative)
{
    switch (a.type) {
    case REF_LONG:
        if (t.token == YY_T_LONG)
            *static_cast<long *>(a.target) = negative ? -long(t.v.l) : long(t.v.l);
        else if (t.token == YY_T_DOUBLE)
            *static_cast<long *>(a.target) = long(negative ? -t.v.d : t.v.d);
        break;
    case REF_DOUBLE:
        if (t.token == YY_T_LONG)
            *static_cast<double *>(a.target) = double(negative ? -t.v.l : t.v.l);
        else if (t.token == YY_T_DOUBLE)
            *static_cast<double *>(a.target) = negative ? -t.v.d : t.v.d;
        break;
    case REF_STRING:
        if (t.token == YY_T_STRING) {
            char *out = static_cast<char *>(a.target);
            const char *text = yy_token_text(e, &t);
            size_t n = strnlen(text, MAXSTRLEN);
            // A multibyte character that does not fit whole is left out.
            for (size_t i = 0; i < n; i += static_cast<unsigned char>(text[i]) == 0x9B ? 4 : 1)
                if (static_cast<unsigned char>(text[i]) == 0x9B && i + 4 > n) {
                    n = i;
                    break;
                }
            std::memcpy(out, text, n);
            out[n] = '\0';
        }
        break;
    default:   // the kinds by value keep their values
        break;
    }
}

}  // namespace

int arg_compile(const void *call_text, ...)
{
    CiArg args[CI_MAX_ARGS];
    int count = 0;
    va_list ap;
    va_start(ap, call_text);
    for (;;) {
        int type = va_arg(ap, int);
        if (type == 0) break;
        if (count == CI_MAX_ARGS - 1) {
            va_end(ap);
            ci_log(__FILE__, __LINE__, "arg_compile() Too many arguments");
            return 1;
        }
        CiArg &a = args[count++];
        a.type = type;
        a.target = nullptr;
        switch (type) {
        case VAL_LONG: (void)va_arg(ap, long); break;
        case VAL_DOUBLE: (void)va_arg(ap, double); break;
        case VAL_STRING: (void)va_arg(ap, const char *); break;
        case REF_LONG:
        case REF_DOUBLE:
        case REF_STRING: a.target = va_arg(ap, void *); break;
        default:
            va_end(ap);
            ci_log(__FILE__, __LINE__, "arg_compile() Unknown type of argument");
            return 1;
        }
    }
    va_end(ap);

    CiTokens tokens{yy_expr_compile(static_cast<const char *>(call_text), ci_malloc)};
    YyExpression e = tokens.e;
    if (!yy_is_token_buffer(e)) return 1;
    if (e[0].token != YY_T_NAME || e[1].token != YY_T_LPAREN) return 1;
    int next = 0;
    bool negative = false;
    for (const YyToken *t = &e[2]; t->token != YY_T_END; t++) {
        if (t->token == YY_T_COMMA) continue;
        if (t->token == YY_T_MINUS) {
            negative = true;
            continue;
        }
        if (t->token == YY_T_RPAREN) return 0;
        if (next < count) {
            const CiArg &a = args[next++];
            if (a.target) ci_store(a, e, *t, negative);
        }
        negative = false;
    }
    return 0;
}

int ci_ext_to_zss(char *dst, const char *src);
int ci_zss_to_ext(char *dst, const char *src);

int ZSSextmbs2zssmbs(char *dst, const char *src) { return ci_ext_to_zss(dst, src); }
int ZSSzssmbs2extmbs(char *dst, const char *src) { return ci_zss_to_ext(dst, src); }

char *quote_filter(void *target, const void *text)
{
    char *out = static_cast<char *>(target);
    const unsigned char *in = static_cast<const unsigned char *>(text);
    while (*in) {
        if (*in == 0x9B) {
            *out++ = char(*in++);
            for (int i = 0; i < 3 && *in; i++) *out++ = char(*in++);
            continue;
        }
        if (*in == '"') *out++ = '"';
        *out++ = char(*in++);
    }
    *out = '\0';
    return out;
}
