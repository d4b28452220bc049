// Patterns of the expression language: regular expressions compiled into a
// small position-independent matcher program and matched by backtracking.
//
// Syntax: "^" first anchors at the start, "$" last at the end, "." any
// character, "*" repeats the previous item, "[...]" a class (leading "^"
// negates, ranges a-z, backslash escapes), "(...)" a group (at most 9),
// "{n}", "{n,}", "{n,m}" a count (n, m at most 255), "\n" a newline, "\1" to
// "\9" a back reference to a completed group, "\c" the character c. Four-byte
// ZSS characters count as one character everywhere.
//
// Compiled form: a 32-bit total length, a flag byte (anchored at start), then
// nodes; every field is written with memcpy so the program may lie at any
// address. Repeatable nodes keep their minimum and maximum count at the same
// place (after the op byte), so a following "*" or "{}" can patch them.
//
// Invariant: matching never reads past the text's zero byte. Repetitions of
// single characters and of simple groups (fixed single characters only) are
// matched in a loop; everything else recurses, bounded by the stack that is
// actually left: a match that would need more is reported as the expression
// language's error, never as no match.
#include <pthread.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "lib/yy_1/yy_int.h"

const char *yy_loc1 = nullptr;
const char *yy_loc2 = nullptr;

enum : uint8_t { OP_END = 0, OP_CHAR, OP_ANY, OP_CLASS, OP_BACKREF, OP_GROUP, OP_EOL };
enum : uint32_t { REP_INF = 0xFFFFFFFFu };
enum { HEADER = 5 };

int yy_char_at(const unsigned char *s, long n, uint32_t *c) {
    if (n <= 0 || !*s) {
        *c = 0;
        return 0;
    }
    if (*s == 0x9B && n >= 4 && s[1] && s[2] && s[3]) {
        *c = 0x9B000000u | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 8 | s[3];
        return 4;
    }
    *c = *s;
    return 1;
}

static uint32_t rd32(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// ------------------------------------------------------------- compiling

namespace {

struct PatternError {
    int code;
};

struct Compiler {
    const unsigned char *pat;
    long len;     // bytes of the pattern before its terminator
    long at = 0;  // read position
    uint8_t *out, *end;
    uint8_t *o;
    int groups = 0;
    bool closed[10] = {};
    const char *source;

    void put8(uint8_t v) {
        if (o + 1 > end) throw PatternError{50};
        *o++ = v;
    }
    void put32(uint32_t v) {
        if (o + 4 > end) throw PatternError{50};
        memcpy(o, &v, 4);
        o += 4;
    }
    bool more() const { return at < len; }
    uint32_t peek(int *n) const {
        uint32_t c;
        *n = yy_char_at(pat + at, len - at, &c);
        return c;
    }
    uint32_t next() {
        int n;
        uint32_t c = peek(&n);
        at += n;
        return c;
    }

    void repeat(uint8_t *atom, uint32_t lo, uint32_t hi) {
        memcpy(atom + 1, &lo, 4);
        memcpy(atom + 5, &hi, 4);
    }

    uint32_t number() {
        uint32_t v = 0;
        int n;
        bool any = false;
        while (more()) {
            uint32_t c = peek(&n);
            if (c < '0' || c > '9') break;
            at += n;
            v = v * 10 + (c - '0');
            if (v > 255) throw PatternError{11};
            any = true;
        }
        if (!any) throw PatternError{16};
        return v;
    }

    void count(uint8_t *atom) {
        uint32_t lo = number(), hi = lo;
        int n;
        if (!more()) throw PatternError{16};
        uint32_t c = next();
        if (c == ',') {
            if (!more()) throw PatternError{16};
            c = peek(&n);
            if (c == '}') {
                hi = REP_INF;
            } else if (c == ',') {
                throw PatternError{44};
            } else {
                hi = number();
            }
            if (!more()) throw PatternError{16};
            c = next();
            if (c == ',') throw PatternError{44};
        }
        if (c != '}') throw PatternError{16};
        if (hi != REP_INF && lo > hi) throw PatternError{46};
        repeat(atom, lo, hi);
    }

    void bracket() {
        uint8_t *node = o;
        put8(OP_CLASS);
        put32(1);
        put32(1);
        uint8_t *negp = o;
        put32(0);
        uint8_t *countp = o;
        put32(0);
        uint32_t pairs = 0, neg = 0;
        int n;
        if (more() && peek(&n) == '^') {
            at += n;
            neg = 1;
        }
        bool first = true;
        for (;;) {
            if (!more()) throw PatternError{49};
            uint32_t c = next();
            if (c == ']' && !first) break;
            first = false;
            if (c == '\n') throw PatternError{49};
            if (c == '\\') {
                if (!more()) throw PatternError{49};
                c = next();
                if (c == 'n') c = '\n';
            }
            uint32_t hi = c;
            if (more() && peek(&n) == '-' && at + n < len && pat[at + n] != ']') {
                at += n;
                hi = next();
                if (hi == '\\') {
                    if (!more()) throw PatternError{49};
                    hi = next();
                    if (hi == 'n') hi = '\n';
                }
                if (hi < c) {
                    yy_message("Regular expression %s nr %d (%s) in '%s'\n", "warning", 60,
                               "Range error in bracket (start>end)", source);
                    continue;
                }
            }
            put32(c);
            put32(hi);
            pairs++;
        }
        memcpy(negp, &neg, 4);
        memcpy(countp, &pairs, 4);
        (void)node;
    }

    // A sequence up to the pattern's end (level 0) or a ')'.
    void sequence(int level) {
        uint8_t *prev = nullptr;
        while (more()) {
            int n;
            uint32_t c = peek(&n);
            if (c == ')') {
                if (level == 0) throw PatternError{42};
                return;
            }
            at += n;
            if (c == '\n') throw PatternError{36};
            if (c == '$' && !more()) {
                put8(OP_EOL);
                prev = nullptr;
                continue;
            }
            if (c == '*' && prev) {
                repeat(prev, 0, REP_INF);
                continue;
            }
            if (c == '{' && prev) {
                count(prev);
                continue;
            }
            uint8_t *atom = o;
            if (c == '.') {
                put8(OP_ANY);
                put32(1);
                put32(1);
            } else if (c == '[') {
                bracket();
            } else if (c == '(') {
                if (groups >= 9) throw PatternError{43};
                int g = ++groups;
                put8(OP_GROUP);
                put32(1);
                put32(1);
                put32(uint32_t(g));
                uint8_t *lenp = o;
                put32(0);
                uint8_t *body = o;
                sequence(level + 1);
                if (!more()) throw PatternError{42};
                at++;  // the ')'
                put8(OP_END);
                uint32_t bl = uint32_t(o - body);
                memcpy(lenp, &bl, 4);
                closed[g] = true;
            } else if (c == '\\' && more()) {
                uint32_t e = next();
                if (e >= '1' && e <= '9') {
                    if (!closed[e - '0']) throw PatternError{25};
                    put8(OP_BACKREF);
                    put32(1);
                    put32(1);
                    put32(e - '0');
                } else {
                    put8(OP_CHAR);
                    put32(1);
                    put32(1);
                    put32(e == 'n' ? uint32_t('\n') : e);
                }
            } else {
                put8(OP_CHAR);
                put32(1);
                put32(1);
                put32(c);
            }
            prev = atom;
        }
        if (level > 0) throw PatternError{42};
    }
};

const char *pattern_error_text(int code) {
    switch (code) {
    case 11: return "Overflow in {n,m}";
    case 16: return "Non-digit in {n,m}";
    case 25: return "\\<nr> not found";
    case 36: return "Newline error";
    case 41: return "NUL (\\0) character";
    case 42: return "non-matching ')'";
    case 43: return "number of '(' larger than 9";
    case 44: return "{n,m} too much comma's";
    case 46: return "{n,m} range error n > m";
    case 49: return "\\0 or \\n in bracket RE";
    case 50: return "Buffer overflow";
    case 60: return "Range error in bracket (start>end)";
    }
    return "unknown";
}

}  // namespace

char *yy_expr_compile_low_level(const char *pattern, char *buffer, char *end, int terminator) {
    if (!pattern || !buffer || end - buffer < HEADER + 1) {
        expr_err = 50;
        return nullptr;
    }
    const unsigned char *u = reinterpret_cast<const unsigned char *>(pattern);
    long len = 0;
    while (u[len] && u[len] != (unsigned char)terminator) len++;
    Compiler cc;
    cc.pat = u;
    cc.len = len;
    cc.out = reinterpret_cast<uint8_t *>(buffer);
    cc.end = reinterpret_cast<uint8_t *>(end);
    cc.o = cc.out + HEADER;
    cc.source = pattern;
    try {
        if (terminator != 0 && !u[len]) throw PatternError{41};
        uint8_t flags = 0;
        if (len > 0 && u[0] == '^') {
            flags = 1;
            cc.at = 1;
        }
        cc.sequence(0);
        cc.put8(OP_END);
        uint32_t total = uint32_t(cc.o - cc.out);
        memcpy(cc.out, &total, 4);
        cc.out[4] = flags;
        return reinterpret_cast<char *>(cc.o);
    } catch (const PatternError &e) {
        yy_message("Regular expression %s nr %d (%s) in '%s'\n", "error", e.code,
                   pattern_error_text(e.code), pattern);
        expr_err = e.code;
        return nullptr;
    }
}

// --------------------------------------------------------------- matching

namespace {

enum ContKind { CONT_SEQ, CONT_GROUP };

struct Cont {
    ContKind kind;
    const uint8_t *pc;      // CONT_SEQ: where to go on; CONT_GROUP: the group node
    const Cont *next;
    uint32_t count;         // CONT_GROUP: iterations done before this one
    const unsigned char *start;  // CONT_GROUP: where this iteration began
};

const uint8_t end_op = OP_END;

// Headroom kept below the deepest frame the matcher may use: the report of
// the limit and whatever the caller does next must still fit.
#if defined(__SANITIZE_ADDRESS__)
constexpr uintptr_t kStackReserve = 512 * 1024;   // instrumented frames are larger
#else
constexpr uintptr_t kStackReserve = 128 * 1024;
#endif

// The lowest stack address the matcher may reach on this thread: the
// thread's stack as the system reports it, else the stack limit counted from
// here, less the reserve. 0 when neither is known (no bound).
uintptr_t yy_stack_floor(uintptr_t here) {
    uintptr_t low = 0, size = 0;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void *addr = nullptr;
        size_t sz = 0;
        if (pthread_attr_getstack(&attr, &addr, &sz) == 0 && addr && here > uintptr_t(addr) &&
            here - uintptr_t(addr) <= sz) {
            low = uintptr_t(addr);
            size = sz;
        }
        pthread_attr_destroy(&attr);
    }
    if (!size) {
        struct rlimit rl;
        if (getrlimit(RLIMIT_STACK, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 0;
        // Without the thread's bounds, take half the limit from here on.
        uintptr_t half = uintptr_t(rl.rlim_cur / 2);
        if (half <= kStackReserve || half >= here) return 0;
        return here - half + kStackReserve;
    }
    return here - low > kStackReserve ? low + kStackReserve : here;
}

struct Matcher {
    const unsigned char *gs[10] = {}, *ge[10] = {};
    const unsigned char *end = nullptr;
    uintptr_t floor = 0;      // lowest frame address allowed
    bool too_deep = false;    // the stack ran out: the answer is not known

    // Length of one occurrence of a single-character node at sp, or -1.
    int one(const uint8_t *pc, const unsigned char *sp) {
        uint32_t c;
        int n = yy_char_at(sp, 4, &c);
        if (n == 0) return -1;
        switch (*pc) {
        case OP_CHAR: return rd32(pc + 9) == c ? n : -1;
        case OP_ANY: return n;
        case OP_CLASS: {
            uint32_t neg = rd32(pc + 9), pairs = rd32(pc + 13);
            bool in = false;
            for (uint32_t i = 0; i < pairs && !in; i++)
                in = c >= rd32(pc + 17 + 8 * i) && c <= rd32(pc + 21 + 8 * i);
            return in != bool(neg) ? n : -1;
        }
        }
        return -1;
    }

    static const uint8_t *skip(const uint8_t *pc) {
        switch (*pc) {
        case OP_CHAR: return pc + 13;
        case OP_ANY: return pc + 9;
        case OP_CLASS: return pc + 17 + 8 * rd32(pc + 13);
        case OP_BACKREF: return pc + 13;
        case OP_GROUP: return pc + 17 + rd32(pc + 13);
        case OP_EOL: return pc + 1;
        }
        return pc + 1;
    }

    int backref(const uint8_t *pc, const unsigned char *sp) {
        uint32_t g = rd32(pc + 9);
        if (!gs[g] || !ge[g]) return 0;
        size_t n = size_t(ge[g] - gs[g]);
        for (size_t i = 0; i < n; i++)
            if (!sp[i] || sp[i] != gs[g][i]) return -1;
        return int(n);
    }

    bool group(const uint8_t *node, uint32_t count, const unsigned char *sp, const Cont *k) {
        uint32_t hi = rd32(node + 5), lo = rd32(node + 1);
        if (count < hi) {
            Cont c{CONT_GROUP, node, k, count, sp};
            if (match(node + 17, sp, &c)) return true;
        }
        if (count >= lo) return match(&end_op, sp, k);
        return false;
    }

    bool match(const uint8_t *pc, const unsigned char *sp, const Cont *k) {
        if (too_deep) return false;
        if (uintptr_t(__builtin_frame_address(0)) < floor) {
            too_deep = true;
            return false;
        }
        return run(pc, sp, k);
    }

    // A group whose body is single characters, each exactly once: it
    // matches at most one way at a position, so its repetition needs no
    // backtracking inside and is matched in a loop.
    static bool simple_group(const uint8_t *node) {
        const uint8_t *pc = node + 17, *end = pc + rd32(node + 13);
        if (*pc == OP_END) return false;   // an empty body repeats to no end
        for (; pc < end && *pc != OP_END; pc = skip(pc)) {
            if (*pc != OP_CHAR && *pc != OP_ANY && *pc != OP_CLASS) return false;
            if (rd32(pc + 1) != 1 || rd32(pc + 5) != 1) return false;
        }
        return pc < end;
    }

    // Length of the simple group's body at sp, or -1.
    long simple_body(const uint8_t *node, const unsigned char *sp) {
        const unsigned char *p = sp;
        for (const uint8_t *pc = node + 17; *pc != OP_END; pc = skip(pc)) {
            int n = one(pc, p);
            if (n < 0) return -1;
            p += n;
        }
        return long(p - sp);
    }

    // The repetition of a simple group, greedy like the general path: the
    // most iterations first, the group's text that of its last iteration.
    bool simple_repeat(const uint8_t *node, const unsigned char *sp, const Cont *k) {
        uint32_t lo = rd32(node + 1), hi = rd32(node + 5), g = rd32(node + 9);
        const uint8_t *next = skip(node);
        std::vector<const unsigned char *> at;
        at.push_back(sp);
        const unsigned char *p = sp;
        while (at.size() - 1 < hi) {
            long n = simple_body(node, p);
            if (n <= 0) break;
            p += n;
            at.push_back(p);
        }
        const unsigned char *os = gs[g], *oe = ge[g];
        for (size_t i = at.size(); i-- > lo;) {
            if (i > 0) {
                gs[g] = at[i - 1];
                ge[g] = at[i];
            } else {
                gs[g] = os;
                ge[g] = oe;
            }
            if (match(next, at[i], k)) return true;
            if (too_deep) break;
        }
        gs[g] = os;
        ge[g] = oe;
        return false;
    }

    bool run(const uint8_t *pc, const unsigned char *sp, const Cont *k) {
        for (;;) {
            switch (*pc) {
            case OP_END:
                if (!k) {
                    end = sp;
                    return true;
                }
                if (k->kind == CONT_SEQ) {
                    pc = k->pc;
                    k = k->next;
                    continue;
                } else {
                    const Cont *c = k;
                    uint32_t g = rd32(c->pc + 9);
                    // An empty iteration ends the repetition: it could only repeat.
                    if (sp == c->start && c->count + 1 >= rd32(c->pc + 1)) {
                        const unsigned char *os = gs[g], *oe = ge[g];
                        gs[g] = c->start;
                        ge[g] = sp;
                        if (match(&end_op, sp, c->next)) return true;
                        gs[g] = os;
                        ge[g] = oe;
                        return false;
                    }
                    const unsigned char *os = gs[g], *oe = ge[g];
                    gs[g] = c->start;
                    ge[g] = sp;
                    if (group(c->pc, c->count + 1, sp, c->next)) return true;
                    gs[g] = os;
                    ge[g] = oe;
                    return false;
                }
            case OP_EOL:
                if (*sp) return false;
                pc++;
                continue;
            case OP_GROUP: {
                if (simple_group(pc)) return simple_repeat(pc, sp, k);
                Cont after{CONT_SEQ, skip(pc), k, 0, nullptr};
                return group(pc, 0, sp, &after);
            }
            default: {
                uint32_t lo = rd32(pc + 1), hi = rd32(pc + 5);
                const uint8_t *next = skip(pc);
                if (lo == 1 && hi == 1) {
                    int n = *pc == OP_BACKREF ? backref(pc, sp) : one(pc, sp);
                    if (n < 0) return false;
                    sp += n;
                    pc = next;
                    continue;
                }
                std::vector<const unsigned char *> at;
                at.push_back(sp);
                const unsigned char *p = sp;
                while (at.size() - 1 < hi) {
                    int n = *pc == OP_BACKREF ? backref(pc, p) : one(pc, p);
                    if (n < 0) break;
                    if (n == 0) break;  // an empty back reference repeats to no end
                    p += n;
                    at.push_back(p);
                }
                if (at.size() - 1 < lo) {
                    // An empty back reference meets any count.
                    if (!(*pc == OP_BACKREF && backref(pc, p) == 0)) return false;
                    return match(next, p, k);
                }
                for (size_t i = at.size(); i-- > lo;) {
                    if (match(next, at[i], k)) return true;
                    if (too_deep) break;
                }
                return false;
            }
            }
        }
    }
};

}  // namespace

int yy_expr_step(const char *text, const char *compiled) {
    if (!text || !compiled) return 0;
    const uint8_t *prog = reinterpret_cast<const uint8_t *>(compiled);
    bool anchored = prog[4] & 1;
    const unsigned char *sp = reinterpret_cast<const unsigned char *>(text);
    uintptr_t floor = yy_stack_floor(uintptr_t(__builtin_frame_address(0)));
    for (;;) {
        Matcher m;
        m.floor = floor;
        if (m.match(prog + HEADER, sp, nullptr)) {
            yy_loc1 = reinterpret_cast<const char *>(sp);
            yy_loc2 = reinterpret_cast<const char *>(m.end);
            return 1;
        }
        if (m.too_deep) {
            yy_message("Regular expression too deep for the stack: no result");
            expr_err = -1;
            return 0;
        }
        if (anchored || !*sp) return 0;
        uint32_t c;
        sp += yy_char_at(sp, 4, &c);
    }
}
