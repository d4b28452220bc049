// Parameter expansion of capability strings.
//
// A capability string is copied to the output byte by byte; "%" starts an
// operation on a stack of 16-bit values (and a separate stack of floating
// values for "%f"). Conditionals skip forward to their matching "%e" or
// "%;", counting nested "%?" so that else-if chains work.
#include "va/cu_4/cu_execparm.h"

#include <cstdio>
#include <cstring>

#include "spool/capconv.h"

namespace {

// Turns a capability string and its parameters into the bytes to send, by running a small stack
// program. Each call of execparm builds a fresh CuExpansion, so stacks and the %i flag start
// clean, while cu_vars is shared by all calls and keeps its values. The loop in execparm copies
// plain bytes and dispatches on the character after "%"; operators take their operands from the
// stack and push the result back. Conditions jump with cu_skip, which moves the read position
// without running what it passes. The result is counted by out->length and has no terminator.
constexpr int CU_STACK = 32;

// Variables a..z outlive one expansion: descriptions may keep state in them.
int16_t cu_vars[26];

// Holds the state of one expansion. execparm fills it by position, so the order of the fields must
// match the initializer there.
struct CuExpansion {
    CuOutput *out;
    std::span<const CuParm> parms;
    int16_t stack[CU_STACK];
    int depth = 0;
    double fstack[CU_STACK];
    int fdepth = 0;
    bool incremented = false;

    void put(char c)
    {
        // Bytes beyond the buffer are dropped and the expansion goes on, so later %P operations
        // still take effect.
        if (out->length < CU_PARM_MAX)
            out->bytes[out->length++] = c;
    }
    void put(const char *s)
    {
        while (*s)
            put(*s++);
    }
    void push(long v)
    {
        // A full stack drops the value. The cast keeps the low 16 bits, so 40000 is stored as
        // -25536.
        if (depth < CU_STACK)
            stack[depth++] = static_cast<int16_t>(v);
    }
    // Operators ask this before popping, so that a stack that is too short is left as it was
    // instead of being partly emptied.
    bool has(int n) const { return depth >= n; }
    int pop() { return depth > 0 ? stack[--depth] : 0; }
    long parm_int(int n) const
    {
        // Parameters count from 1. The range test comes first so that n - 1 cannot wrap when it
        // becomes a size_t.
        if (n < 1 || size_t(n) > parms.size())
            return 0;
        const CuParm &p = parms[size_t(n - 1)];
        return p.kind == CuParm::Int ? p.i : 0;
    }
    double parm_double(int n) const
    {
        if (n < 1 || size_t(n) > parms.size())
            return 0;
        const CuParm &p = parms[size_t(n - 1)];
        return p.kind == CuParm::Double ? p.d : 0;
    }
    const char *parm_text(int n) const
    {
        if (n < 1 || size_t(n) > parms.size())
            return "";
        const CuParm &p = parms[size_t(n - 1)];
        return p.kind == CuParm::Text && p.s ? p.s : "";
    }

    void decimal(int value, int width, char fill)
    {
        char digits[24];
        // The value is widened before it is negated, so the negative of the smallest int still
        // fits where long is wider. The sign uses one column: -5 with width 3 leaves 2 for the
        // digits.
        long v = value;
        if (v < 0) {
            put('-');
            v = -v;
            width--;
        }
        char f[2] = {fill, 0};
        formdigit(v, digits, f, width);
        put(digits);
    }
};

// Moves p past the next "%e" (when want_else) or "%;" at this nesting level.
const char *cu_skip(const char *p, bool want_else)
{
    // Counts the "%?" seen since the start, so a "%e" or "%;" of an inner conditional is passed
    // over. An unclosed conditional stops at the terminating zero, which also ends the caller's
    // loop.
    int level = 0;
    while (*p) {
        if (*p != '%') {
            p++;
            continue;
        }
        p++;
        if (*p == 0)
            break;
        char c = *p++;
        if (c == '?')
            level++;
        else if (c == ';') {
            if (level == 0)
                return p;
            level--;
        } else if (c == 'e' && level == 0 && want_else)
            return p;
    }
    return p;
}

}  // namespace

// As an example, "%i%p1%d;%p2%d" with 4 and 9 gives "5;10": %i sets the flag, each %p pushes its
// parameter plus 1, each %d pops one, and the bare ";" is copied.
CuOutput *execparm(const char *cap, CuOutput *out, std::span<const CuParm> parms)
{
    out->length = 0;
    if (cap == nullptr)
        return out;
    CuExpansion x{out, parms, {}, 0, {}, 0, false};
    const char *p = cap;
    while (*p) {
        if (*p != '%') {
            x.put(*p++);
            continue;
        }
        p++;
        char op = *p;
        if (op == 0)
            break;
        p++;
        switch (op) {
        case 'p':
            if (*p >= '1' && *p <= '9') {
                int n = *p++ - '0';
                long v = x.parm_int(n);
                // The increment is applied when the parameter is pushed, so %i must stand before
                // the %p it is to affect. Parameters from the third on are not changed.
                x.push(x.incremented && n <= 2 ? v + 1 : v);
            }
            break;
        case 'i':
            x.incremented = true;
            break;
        case '\'':
            if (*p) {
                // The unsigned cast keeps bytes from 0x80 up positive on the stack. A missing
                // closing quote is accepted.
                x.push(static_cast<unsigned char>(*p++));
                if (*p == '\'')
                    p++;
            }
            break;
        case '{': {
            bool negative = *p == '-';
            if (negative)
                p++;
            long v = 0;
            while (*p >= '0' && *p <= '9') {
                // Stops growing once v reaches 100000, so a long digit string cannot overflow, yet
                // its digits are still consumed. The push then reduces the value to 16 bits.
                if (v < 100000)
                    v = v * 10 + (*p - '0');
                p++;
            }
            if (*p == '}')
                p++;
            x.push(negative ? -v : v);
            break;
        }
        case 'P':
        case 'g':
            if (*p >= 'a' && *p <= 'z') {
                int v = *p++ - 'a';
                if (op == 'g')
                    x.push(cu_vars[v]);
                else if (x.has(1))
                    cu_vars[v] = static_cast<int16_t>(x.pop());
            } else if (*p) {
                p++;   // a non-letter names no variable
            }
            break;
        case '+': case '-': case '*': case '/': case 'm':
        case '&': case '|': case '^': case '=': case '<': case '>': {
            if (!x.has(2))
                break;
            // The right operand is on top, so "%p1%p2%-" gives parameter 1 minus parameter 2.
            // These are separate declarators, so b is popped before a.
            int b = x.pop(), a = x.pop();
            long r = 0;
            switch (op) {
            case '+': r = long(a) + b; break;
            case '-': r = long(a) - b; break;
            case '*': r = long(a) * b; break;
            // Division and remainder by zero give 0 instead of stopping the process.
            case '/': r = b ? a / b : 0; break;
            case 'm': r = b ? a % b : 0; break;
            case '&': r = a & b; break;
            case '|': r = a | b; break;
            case '^': r = a ^ b; break;
            case '=': r = a == b; break;
            case '<': r = a < b; break;
            case '>': r = a > b; break;
            }
            x.push(r);
            break;
        }
        case '!':
            if (x.has(1))
                x.push(!x.pop());
            break;
        case '~':
            if (x.has(1))
                x.push(~x.pop());
            break;
        case 'd':
            if (x.has(1))
                x.decimal(x.pop(), 0, ' ');
            break;
        case '2': case '3':
        case '0': {
            char fill = ' ';
            int width = op - '0';
            if (op == '0') {
                fill = '0';
                // After "%0" the next digit is the width, so "%03d" means zero fill and width 3.
                // In "%3d" the digit is the operator itself and the fill is a space.
                width = *p >= '0' && *p <= '9' ? *p++ - '0' : 0;
            }
            if (*p)
                p++;   // the conversion letter, whatever it is
            if (x.has(1))
                x.decimal(x.pop(), width, fill);
            break;
        }
        case 'c':
            if (x.has(1))
                x.put(static_cast<char>(x.pop() & 0xFF));
            break;
        case 's':
            // The text is read straight from parameter 1, because the stack holds integers only.
            x.put(x.parm_text(1));
            break;
        case 'f':
            if (*p >= '1' && *p <= '9') {
                int n = *p++ - '0';
                if (x.fdepth < CU_STACK)
                    x.fstack[x.fdepth++] = x.parm_double(n);
            }
            break;
        case '.':
            if (*p >= '0' && *p <= '9') {
                int decimals = *p++ - '0';
                if (*p)
                    p++;   // the conversion letter, whatever it is
                if (x.fdepth > 0) {
                    char text[64];
                    double v = x.fstack[--x.fdepth];
                    // Below 1e40 there are at most 40 digits before the point; with sign, point
                    // and 9 decimals that fits in 64 bytes. A NaN fails both comparisons and gives
                    // an empty text.
                    if (v > -1e40 && v < 1e40)
                        std::snprintf(text, sizeof text, "%.*f", decimals, v);
                    else
                        text[0] = 0;
                    x.put(text);
                }
            }
            break;
        case '?':
            break;
        case 't':
            // In "%?%p1%{7}%>%tA%eB%;" the value 9 leaves 1, so A is written and the "%e" then
            // jumps past "%;". The value 3 leaves 0, so this jump lands after "%e" and B is
            // written. An empty stack counts as false.
            if (!x.pop())
                p = cu_skip(p, true);
            break;
        case 'e':
            p = cu_skip(p, false);
            break;
        case ';':
            break;
        default:
            break;   // any other character after % is skipped
        }
    }
    return out;
}

CuOutput *execparm(const char *cap, CuOutput *out, long p1, long p2)
{
    // The array lives until the inner call returns, which is as long as the span is used.
    const CuParm parms[2] = {CuParm::of(p1), CuParm::of(p2)};
    return execparm(cap, out, std::span<const CuParm>(parms));
}
