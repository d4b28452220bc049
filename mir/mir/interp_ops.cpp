// The semantics of every instruction of the byte code, and the table
// `interp_ops` that the interpreter loop dispatches through.
//
// Each function starts with the program counter just after the opcode
// byte, reads its operands (most significant byte first; distances count
// from the first byte of the distance operand) and leaves the program
// counter at the next instruction. The notation of the comments: T is the
// top stack entry, T-1 the one below; a push makes the new entry designate
// its own temporary cell.
//
// Invariant: no function allocates; new texts are written into the string
// scratch area and never past its end.
#include "mir/mir/interp.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include <sys/mman.h>

#include "headers/itab.h"
#include "lib/al_1/debug.h"
#include "lib/mb/iso8859.h"
#include "lib/mb/zss.h"
#include "mir/mir/bi_print.h"
#include "mir/mir/bi_sio.h"
#include "mir/mir/bi_string.h"
#include "mir/mir/bi_window.h"
#include "mir/mir/dbg_interp.h"
#include "mir/mir/loader.h"
#include "mir/mir/sched.h"
#include "mir/mir/symbol.h"
#include "mir/mir/vmservices.h"
#include "lib/mb/zss_collate.h"
#include "mir/mir/dbg_debug.h"
#include "mir/mir/profiler.h"
#include "mir/mir/vshell.h"
#include "mir/mir/varx.h"
#include "mir/mir/vm_debug.h"

// The flow traces of the debugger at 4GL function entry and return (events
// of dbg_interp.h), called only while DEBUG_LEVEL asks for them.
constexpr int32_t OP_FLOW_TRACES = 0x2000000 | 0x800000;
static inline bool op_flow_traced(void) { return (DEBUG_LEVEL & OP_FLOW_TRACES) != 0; }


// Bit of a function table entry: its symbols have been made.
constexpr uint32_t FUN_SYMBOLS_MADE = 0x8000;
constexpr uint32_t FUN_EXTERN = 0x100;

// ------------------------------------------------------------- operands

// Operands are read as one unaligned load and a byte swap: two machine
// instructions instead of a load, shift and or per byte.
static inline uint32_t be16(const unsigned char *p)
{
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) return v;
    return __builtin_bswap16(v);
}
static inline uint32_t be24(const unsigned char *p)
{
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}
static inline uint32_t be32(const unsigned char *p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) return v;
    return __builtin_bswap32(v);
}
static inline uint32_t beN(const unsigned char *p, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

static inline VmValueCell *op_sym(InterpRegisters *r, uint32_t n)
{
    return static_cast<VmValueCell *>(r->symbols[n]);
}
static inline VmValueCell *op_sym16(InterpRegisters *r)
{
    VmValueCell *c = op_sym(r, be16(r->pc));
    r->pc += 2;
    return c;
}

static inline VmStackEntry *op_push(InterpRegisters *r)
{
    VmStackEntry *e = ++r->top;
    e->cell = &e->temp;
    return e;
}
static inline void op_make_long(VmStackEntry *e, int32_t v)
{
    e->cell = &e->temp;
    e->temp.flags = SYM_LONG;
    e->temp.value.l = v;
}
static inline void op_make_double(VmStackEntry *e, double v)
{
    e->cell = &e->temp;
    e->temp.flags = SYM_DOUBLE;
    e->temp.value.d = v;
}
static inline void op_make_string(VmStackEntry *e, char *text, int size, uint32_t zss)
{
    e->cell = &e->temp;
    e->temp.flags = SYM_STRING | zss;
    e->temp.value.p.data = text;
    e->temp.value.p.base = text;
    e->temp.data_end = text + size;
    e->temp.size = size;
}

// A number read from a cell.
struct Num {
    bool is_long;
    int32_t l;
    double d;
    double as_double() const { return is_long ? double(l) : d; }
};

// Reads a numeric operand; false after a null data pointer.
static bool op_num_slow(const VmValueCell *c, Num *n)
{
    if (!c) {
        interp_null_pointer();
        return false;
    }
    uint32_t f = c->flags;
    if (f & SYM_POINTER) {
        if (!c->value.p.data) {
            interp_null_pointer();
            return false;
        }
        if (f & (SYM_STRING | SYM_ARRAY)) {
            n->is_long = false;
            n->d = get_dval(const_cast<VmValueCell *>(c));
            return true;
        }
        n->is_long = f & SYM_LONG;
        if (n->is_long) std::memcpy(&n->l, c->value.p.data, 4);
        else std::memcpy(&n->d, c->value.p.data, 8);
        return true;
    }
    if (f & SYM_LONG) {
        n->is_long = true;
        n->l = c->value.l;
    } else if (f & (SYM_STRING | SYM_ARRAY)) {
        if (!c->value.p.data) {
            interp_null_pointer();
            return false;
        }
        n->is_long = false;
        n->d = get_dval(const_cast<VmValueCell *>(c));
    } else {
        n->is_long = false;
        n->d = c->value.d;
    }
    return true;
}

// The same; a plain long or double cell is read here, the rest by the
// general reader.
static inline __attribute__((always_inline)) bool op_num(const VmValueCell *c, Num *n)
{
    if (c && !(c->flags & (SYM_POINTER | SYM_STRING | SYM_ARRAY))) {
        if (c->flags & SYM_LONG) {
            n->is_long = true;
            n->l = c->value.l;
            n->d = 0.0;
        } else {
            n->is_long = false;
            n->l = 0;
            n->d = c->value.d;
        }
        return true;
    }
    // Through a copy, so that the caller's operand stays in registers.
    Num t{};
    bool ok = op_num_slow(c, &t);
    *n = t;
    return ok;
}

// Stores a number into a variable's own storage: a LONG keeps a long.
static void op_store_num_slow(VmValueCell *x, const Num &v)
{
    uint32_t f = x->flags;
    if (f & (SYM_STRING | SYM_ARRAY)) {
        interp_fatal("Illegal type (%o %s) name '%s' in %s", f, print_flags(f),
                     x->name && *x->name ? x->name : "<noname>", "arithmetic");
        return;
    }
    void *at = &x->value;
    if (f & SYM_POINTER) {
        if (!x->value.p.data) {
            interp_null_pointer();
            return;
        }
        at = x->value.p.data;
    }
    if (f & SYM_LONG) {
        int32_t l = v.is_long ? v.l : interp_to_long(v.d);
        std::memcpy(at, &l, 4);
    } else {
        double d = v.as_double();
        std::memcpy(at, &d, 8);
    }
}

// The same; a plain long or double cell is written here.
static inline __attribute__((always_inline)) void op_store_num(VmValueCell *x, const Num &v)
{
    uint32_t f = x->flags;
    if (!(f & (SYM_STRING | SYM_ARRAY | SYM_POINTER))) {
        if (f & SYM_LONG) x->value.l = v.is_long ? v.l : interp_to_long(v.d);
        else x->value.d = v.as_double();
        return;
    }
    op_store_num_slow(x, v);
}

static inline void op_put_num(VmStackEntry *e, const Num &v)
{
    if (v.is_long) op_make_long(e, v.l);
    else op_make_double(e, v.d);
}

enum ArithOp { A_ADD, A_SUB, A_MUL, A_DIV, A_MOD };

// a op b by the rules of the byte code: two longs give a long (wrapping;
// division truncated; remainder with the dividend's sign), else doubles.
static inline __attribute__((always_inline)) Num op_arith(ArithOp op, const Num &a, const Num &b)
{
    Num out{};
    if (a.is_long && b.is_long) {
        out.is_long = true;
        uint32_t ua = uint32_t(a.l), ub = uint32_t(b.l);
        switch (op) {
        case A_ADD: out.l = int32_t(ua + ub); break;
        case A_SUB: out.l = int32_t(ua - ub); break;
        case A_MUL: out.l = int32_t(ua * ub); break;
        case A_DIV:
        case A_MOD:
            if (b.l == 0 || (a.l == INT32_MIN && b.l == -1)) {
                interp_arith_fault();
                out.l = 0;
            } else {
                out.l = op == A_DIV ? a.l / b.l : a.l % b.l;
            }
            break;
        }
        return out;
    }
    double x = a.as_double(), y = b.as_double();
    out.is_long = false;
    switch (op) {
    case A_ADD: out.d = x + y; break;
    case A_SUB: out.d = x - y; break;
    case A_MUL: out.d = x * y; break;
    case A_DIV: out.d = x / y; break;
    case A_MOD: out.d = std::fmod(x, y); break;
    }
    return out;
}

// A string operand: its data and size (texts end at a zero byte).
struct Str {
    char *p;
    int size;
    uint32_t flags;
    int length() const
    {
        if (size <= 0) return 0;
        const void *z = std::memchr(p, 0, size_t(size));
        return z ? int(static_cast<const char *>(z) - p) : size;
    }
};

static bool op_str(const VmValueCell *c, Str *s)
{
    // A number operand takes part by its text, as the value interface gives
    // it; the text is kept apart from the work area that the result fills.
    if (c && !(c->flags & (SYM_STRING | SYM_ARRAY)) && (c->flags & (SYM_LONG | SYM_DOUBLE))) {
        static char texts[4][400];
        static int next;
        char *text = texts[next++ & 3];
        if (_get_sval(const_cast<VmValueCell *>(c), text, sizeof texts[0], 2) < 0) return false;
        s->p = text;
        s->size = int(std::strlen(text));
        s->flags = SYM_STRING;
        return true;
    }
    if (!c || !c->value.p.data) {
        interp_null_pointer();
        return false;
    }
    s->p = c->value.p.data;
    s->size = c->size > 0 ? c->size : 0;
    s->flags = c->flags;
    return true;
}

static inline bool op_is_string(const VmValueCell *c) { return c && (c->flags & SYM_STRING); }

// Compares two operands; false after a null data pointer. ordering: the
// multibyte collation decides for ZSS strings.
static bool op_compare_slow(const VmValueCell *a, const VmValueCell *b, bool ordering,
                            int *result)
{
    if (op_is_string(a) && op_is_string(b)) {
        Str x, y;
        if (!op_str(a, &x) || !op_str(b, &y)) return false;
        if (ordering && ((x.flags | y.flags) & SYM_ZSS_STRING))
            *result = ZSSmbs_Strcmp(x.p, y.p, x.size, y.size);
        else
            *result = iso_Strcmp(x.p, y.p, x.size, y.size);
        return true;
    }
    Num x, y;
    if (!op_num(a, &x) || !op_num(b, &y)) return false;
    if (x.is_long && y.is_long) *result = x.l < y.l ? -1 : (x.l > y.l ? 1 : 0);
    else *result = interp_double_cmp(x.as_double(), y.as_double());
    return true;
}

// The same; two plain longs are compared here.
static inline __attribute__((always_inline)) bool op_compare(const VmValueCell *a,
                                                              const VmValueCell *b,
                                                              bool ordering, int *result)
{
    constexpr uint32_t plain = SYM_POINTER | SYM_STRING | SYM_ARRAY;
    if (a && b && (a->flags & (plain | SYM_LONG)) == SYM_LONG &&
        (b->flags & (plain | SYM_LONG)) == SYM_LONG) {
        int32_t x = a->value.l, y = b->value.l;
        *result = x < y ? -1 : (x > y ? 1 : 0);
        return true;
    }
    return op_compare_slow(a, b, ordering, result);
}

static bool op_compare_zero(const VmValueCell *a, int *result)
{
    if (op_is_string(a)) {
        Str x;
        if (!op_str(a, &x)) return false;
        *result = iso_Strcmp(x.p, "", x.size, 0);
        return true;
    }
    Num x;
    if (!op_num(a, &x)) return false;
    if (x.is_long) *result = x.l < 0 ? -1 : (x.l > 0 ? 1 : 0);
    else *result = interp_double_cmp(x.d, 0.0);
    return true;
}

// ------------------------------------------------------------- scratch texts

static inline char *op_scratch_end(void) { return _cpu.scratch_base + VM_SCRATCH_SIZE; }
static inline bool op_in_scratch(const char *p)
{
    return _cpu.scratch_base && p >= _cpu.scratch_base && p < op_scratch_end();
}
static inline void op_reset_scratch(void)
{
    if (_cpu.frame) _cpu.scratch_free = _cpu.frame->string_mark;
}

static char op_empty_text[1];

// left & right as a new string in the scratch area, into entry e. With
// in_place, a left text that is the last one written there is extended.
static void op_concat(VmStackEntry *e, const Str &left, const Str &right, bool in_place)
{
    int ll = left.length(), rl = right.length();
    uint32_t zss = (left.flags | right.flags) & SYM_ZSS_STRING;
    char *free = _cpu.scratch_free;
    char *end = op_scratch_end();
    if (!_cpu.scratch_base || free < _cpu.scratch_base || free > end) {
        op_make_string(e, op_empty_text, 0, zss);
        return;
    }
    if (free == end) {
        // A full area is cut as everywhere else: nothing of the right text
        // fits, the left one stays the result (never an empty string).
        op_make_string(e, left.p, ll, zss);
        return;
    }
    char *start, *write;
    if (in_place && op_in_scratch(left.p) && left.p + left.size + 1 == free && ll == left.size) {
        start = left.p;
        write = left.p + ll;
    } else {
        start = free;
        int n = ll < int(end - free - 1) ? ll : int(end - free - 1);
        std::memmove(start, left.p, size_t(n));
        write = start + n;
    }
    int room = int(end - write - 1);
    int n = rl < room ? rl : room;
    std::memmove(write, right.p, size_t(n));
    write += n;
    *write = '\0';
    _cpu.scratch_free = write + 1;
    op_make_string(e, start, int(write - start), zss);
}

// ------------------------------------------------------------- data

static void op_nop(InterpRegisters *) {}

static inline __attribute__((always_inline)) void op_push_ref(InterpRegisters *r, VmValueCell *c)
{
    VmStackEntry *e = ++r->top;
    e->cell = c;
}
static inline __attribute__((always_inline)) void op_PUSH(InterpRegisters *r) { op_push_ref(r, op_sym16(r)); }
static inline __attribute__((always_inline)) void op_PUSH_B(InterpRegisters *r) { op_push_ref(r, op_sym(r, *r->pc++)); }
static void op_RESETBUF(InterpRegisters *) { op_reset_scratch(); }

static inline __attribute__((always_inline)) void op_PUSHBYTE(InterpRegisters *r) { op_make_long(op_push(r), *r->pc++); }
static inline __attribute__((always_inline)) void op_PUSHINT(InterpRegisters *r)
{
    op_make_long(op_push(r), int32_t(be16(r->pc)));
    r->pc += 2;
}
static inline __attribute__((always_inline)) void op_PUSHLONG(InterpRegisters *r)
{
    op_make_long(op_push(r), int32_t(be32(r->pc)));
    r->pc += 4;
}
static void op_PUSHNEGB(InterpRegisters *r) { op_make_long(op_push(r), -int32_t(*r->pc++)); }
static void op_PUSHNEGI(InterpRegisters *r)
{
    op_make_long(op_push(r), -int32_t(be16(r->pc)));
    r->pc += 2;
}
static void op_PUSHNEGL(InterpRegisters *r)
{
    op_make_long(op_push(r), int32_t(0u - be32(r->pc)));
    r->pc += 4;
}
static void op_PUSHFP_B(InterpRegisters *r) { op_make_double(op_push(r), _cpu.doubles[*r->pc++]); }
static void op_PUSHFP(InterpRegisters *r)
{
    op_make_double(op_push(r), _cpu.doubles[be16(r->pc)]);
    r->pc += 2;
}

// A string constant: a 16-bit length, then the text.
static void op_push_string(InterpRegisters *r, uint32_t offset)
{
    char *s = _cpu.strings_start + offset;
    int length = int(be16(reinterpret_cast<unsigned char *>(s)));
    op_make_string(op_push(r), s + 2, length, 0);
}
static void op_PUSHS_B(InterpRegisters *r) { op_push_string(r, *r->pc++); }
static void op_PUSHS(InterpRegisters *r)
{
    uint32_t off = be16(r->pc);
    r->pc += 2;
    op_push_string(r, off);
}
static void op_PUSHS_3B(InterpRegisters *r)
{
    uint32_t off = be24(r->pc);
    r->pc += 3;
    op_push_string(r, off);
}

// The assignment rule (mv_symbols); a plain long or double assigned to a
// plain long or double is done here, every other case by mv_symbols.
static inline __attribute__((always_inline)) void op_assign(VmValueCell *target,
                                                             VmValueCell *source)
{
    constexpr uint32_t kind = SYM_LONG | SYM_DOUBLE | SYM_STRING | SYM_ARRAY | SYM_COMBINED;
    if (target && source && !((target->flags | source->flags) & SYM_POINTER)) {
        uint32_t tk = target->flags & kind, sk = source->flags & kind;
        if (sk == SYM_LONG || sk == SYM_DOUBLE) {
            if (tk == SYM_DOUBLE) {
                target->value.d = sk == SYM_LONG ? double(source->value.l) : source->value.d;
                return;
            }
            if (tk == SYM_LONG) {
                target->value.l =
                    sk == SYM_LONG ? source->value.l : interp_to_long(source->value.d);
                return;
            }
        }
    }
    mv_symbols(target, source);
}

static inline __attribute__((always_inline)) void op_MOVE(InterpRegisters *r)
{
    op_reset_scratch();
    VmValueCell *target = r->top[-1].cell;
    VmValueCell *value = r->top[0].cell;
    r->top -= 2;
    op_assign(target, value);
}
static inline __attribute__((always_inline)) void op_XY_MOVE(InterpRegisters *r)
{
    op_reset_scratch();
    VmValueCell *x = op_sym(r, be16(r->pc));
    VmValueCell *y = op_sym(r, be16(r->pc + 2));
    r->pc += 4;
    op_assign(x, y);
}
static void op_XY_MOV_B(InterpRegisters *r)
{
    op_reset_scratch();
    VmValueCell *x = op_sym(r, r->pc[0]);
    VmValueCell *y = op_sym(r, r->pc[1]);
    r->pc += 2;
    mv_symbols(x, y);
}
static inline __attribute__((always_inline)) void op_POP(InterpRegisters *r) { r->top--; }

// BASE: points a BASED variable into other storage. Only an indirect cell
// can carry an address here (a long is 32 bits wide, an address is not).
// Only a variable declared BASED takes another's storage: any other keeps
// the size of its own, which the other's may not have.
static void op_BASE(InterpRegisters *r)
{
    VmValueCell *target = r->top[-1].cell;
    VmValueCell *source = r->top[0].cell;
    r->top -= 2;
    if (!(target->flags & SYM_BASED)) {
        interp_fatal("Illegal type (%o %s) name '%s' in %s", unsigned(target->flags), print_flags(target->flags),
                     target->name && *target->name ? target->name : "<noname>", "BASE");
        return;
    }
    char *address = (source->flags & SYM_INDIRECT) ? source->value.p.data : nullptr;
    target->value.p.data = address;
    if ((target->flags & (SYM_STRING | SYM_ARRAY | SYM_EXPR)) == SYM_STRING)
        target->value.p.base = address;
}

static void op_TO_LONG(InterpRegisters *r)
{
    VmStackEntry *e = r->top;
    VmValueCell *c = e->cell;
    if (c->flags & SYM_LONG) return;
    if (c->flags & SYM_STRING) {
        Str s;
        if (!op_str(c, &s)) return;
        char buffer[256];
        int n = s.length();
        if (n > 255) n = 255;
        std::memcpy(buffer, s.p, size_t(n));
        buffer[n] = '\0';
        errno = 0;
        long v = std::strtol(buffer, nullptr, 10);
        if (v > INT32_MAX) v = INT32_MAX;
        if (v < INT32_MIN) v = INT32_MIN;
        op_make_long(e, int32_t(v));
        return;
    }
    Num x;
    if (!op_num(c, &x)) return;
    op_make_long(e, x.is_long ? x.l : interp_to_long(x.d));
}

// ------------------------------------------------------------- arithmetic

template <ArithOp Op>
static void op_stack_arith(InterpRegisters *r)
{
    Num a, b;
    if (!op_num(r->top[-1].cell, &a) || !op_num(r->top[0].cell, &b)) return;
    r->top--;
    op_put_num(r->top, op_arith(Op, a, b));
}
template <ArithOp Op>
static void op_ttx(InterpRegisters *r)
{
    VmValueCell *x = op_sym16(r);
    Num a, b;
    if (!op_num(r->top->cell, &a) || !op_num(x, &b)) return;
    op_put_num(r->top, op_arith(Op, a, b));
}
template <ArithOp Op>
static inline __attribute__((always_inline)) void op_txy(InterpRegisters *r)
{
    VmValueCell *x = op_sym16(r);
    VmValueCell *y = op_sym16(r);
    Num a, b;
    if (!op_num(x, &a) || !op_num(y, &b)) return;
    op_put_num(op_push(r), op_arith(Op, a, b));
}
template <ArithOp Op>
static inline __attribute__((always_inline)) void op_xxy(InterpRegisters *r)
{
    VmValueCell *x = op_sym16(r);
    VmValueCell *y = op_sym16(r);
    Num a, b;
    if (!op_num(x, &a) || !op_num(y, &b)) return;
    op_store_num(x, op_arith(Op, a, b));
}

enum UnaryOp { U_NEG, U_INCR, U_DECR };
static inline __attribute__((always_inline)) Num op_unary(UnaryOp op, const Num &a)
{
    Num out;
    out.is_long = a.is_long;
    if (a.is_long) {
        uint32_t u = uint32_t(a.l);
        out.l = int32_t(op == U_NEG ? 0u - u : op == U_INCR ? u + 1 : u - 1);
    } else {
        out.d = op == U_NEG ? -a.d : op == U_INCR ? a.d + 1 : a.d - 1;
    }
    return out;
}
template <UnaryOp Op>
static void op_t_unary(InterpRegisters *r)
{
    Num a;
    if (!op_num(r->top->cell, &a)) return;
    op_put_num(r->top, op_unary(Op, a));
}
template <UnaryOp Op>
static void op_tx_unary(InterpRegisters *r)
{
    VmValueCell *x = op_sym16(r);
    Num a;
    if (!op_num(x, &a)) return;
    op_put_num(op_push(r), op_unary(Op, a));
}
template <UnaryOp Op>
static inline __attribute__((always_inline)) void op_x_unary(InterpRegisters *r)
{
    VmValueCell *x = op_sym16(r);
    Num a;
    if (!op_num(x, &a)) return;
    op_store_num(x, op_unary(Op, a));
}

// ------------------------------------------------------------- concatenation

// Quickened: "s = s & t", a concatenation whose left operand is the
// variable the MOVE after it assigns to (the entry below the operands
// designates that very cell). The right text is appended to the variable
// in place and its rest filled, instead of copying the variable's text into
// the scratch area and back: what the variable holds afterwards is what the
// two instructions leave (the text up to the first zero byte, then as much
// of the right text as fits, then the fill of the assignment rule), and
// both ticks are counted. Taken only where the two steps cannot differ: a
// plain string variable of its own storage (no view, pointer, array,
// combined field or multibyte string, whose assignment has rules of its
// own), a scratch area with room for the whole concatenation (the general
// path shortens it to that room), and a frame whose mark the MOVE resets
// the area to. False: nothing done.
static bool op_cat_move_in_place(InterpRegisters *r, VmStackEntry *target, const Str &a,
                                 const Str &b)
{
    constexpr uint32_t special = SYM_POINTER | SYM_ARRAY | SYM_COMBINED | SYM_EXPR |
                                 SYM_ZSS_STRING;
    if (interp_quickening <= 0 || *r->pc != MOVE || _cpu.slice <= 1 || !_cpu.frame) return false;
    VmValueCell *t = target->cell;
    if (!t || (t->flags & (SYM_STRING | special)) != SYM_STRING || t->value.p.data != a.p ||
        t->size != a.size || ((a.flags | b.flags) & SYM_ZSS_STRING))
        return false;
    char *free = _cpu.scratch_free, *end = op_scratch_end();
    if (!_cpu.scratch_base || free < _cpu.scratch_base || free >= end || op_in_scratch(a.p))
        return false;
    int ll = a.length(), rl = b.length();
    if (int64_t(ll) + rl > int64_t(end - free - 1)) return false;
    int n = a.size - ll < rl ? a.size - ll : rl;
    if (n > 0) std::memmove(a.p + ll, b.p, size_t(n));
    handle_end_after_copy(t, ll + n);
    op_reset_scratch();
    r->top = target - 1;
    r->pc += 1;
    _cpu.slice -= 1;
    return true;
}

static void op_CAT(InterpRegisters *r)
{
    Str a, b;
    if (!op_str(r->top[-1].cell, &a) || !op_str(r->top[0].cell, &b)) return;
    // The entry below the operands is only looked at when there is one.
    if (r->top - 2 >= _cpu.stack_base && r->top[-2].cell == r->top[-1].cell &&
        op_cat_move_in_place(r, r->top - 2, a, b))
        return;
    r->top--;
    op_concat(r->top, a, b, true);
}
static void op_TTX_CAT(InterpRegisters *r)
{
    VmValueCell *x = op_sym16(r);
    Str a, b;
    if (!op_str(r->top->cell, &a) || !op_str(x, &b)) return;
    if (r->top - 1 >= _cpu.stack_base && r->top[-1].cell == r->top->cell &&
        op_cat_move_in_place(r, r->top - 1, a, b))
        return;
    op_concat(r->top, a, b, true);
}
static void op_TXY_CAT(InterpRegisters *r)
{
    VmValueCell *x = op_sym16(r);
    VmValueCell *y = op_sym16(r);
    Str a, b;
    if (!op_str(x, &a) || !op_str(y, &b)) return;
    if (r->top->cell == x && op_cat_move_in_place(r, r->top, a, b)) return;
    op_concat(op_push(r), a, b, false);
}
static void op_XXY_CAT(InterpRegisters *r)
{
    VmValueCell *x = op_sym16(r);
    VmValueCell *y = op_sym16(r);
    Str a, b;
    if (!op_str(x, &a) || !op_str(y, &b)) return;
    int at = a.length();
    if (at >= a.size) return;   // already full
    int n = b.length();
    if (n > a.size - at) n = a.size - at;
    std::memmove(a.p + at, b.p, size_t(n));
    // The rest as the assignment rule fills it: of a string's own data only
    // what does not hold the fill yet is written.
    if (x->flags & SYM_NOT_FIXED) return;
    if (x->flags & (SYM_STRING | SYM_ARRAY))
        handle_end_after_copy(x, at + n);
    else
        std::memset(a.p + at + n, (x->flags & SYM_FIXED) ? ' ' : 0, size_t(a.size - at - n));
}

// ------------------------------------------------------------- element and substring references

// An index value: the first word of its entry's cell.
static bool op_index(const VmStackEntry *e, int32_t *v)
{
    VmValueCell *c = e->cell;
    if (c->flags & SYM_LONG) {
        if (c->flags & SYM_POINTER) {
            if (!c->value.p.data) {
                interp_null_pointer();
                return false;
            }
            std::memcpy(v, c->value.p.data, 4);
        } else {
            *v = c->value.l;
        }
        return true;
    }
    Num n;
    if (!op_num(c, &n)) return false;
    *v = n.is_long ? n.l : interp_to_long(n.d);
    return true;
}

static const char *op_name(const VmValueCell *c) { return c->name ? c->name : ""; }

// Takes the array indexes of dimensions last .. 0 from the stack (the last
// dimension's on top) and sums index - 1 times stride. false after an error.
static bool op_array_offset(InterpRegisters *r, const VmValueCell *x, const int32_t *pairs,
                            int last, int64_t *offset)
{
    int64_t off = 0;
    for (int k = last; k >= 0; --k) {
        int32_t i;
        if (!op_index(r->top, &i)) return false;
        int32_t stride = pairs[2 * k], count = pairs[2 * k + 1];
        if (i < 1 || i > count) {
            interp_fatal(MR_INDEXOUT, op_name(x), int(i), k + 1, int(count));
            return false;
        }
        off += int64_t(i - 1) * stride;
        r->top--;
    }
    *offset = off;
    return true;
}

// Byte offset of character position p (1-based) within a string of L bytes;
// -1 when it is not there.
static int op_char_offset(const VmValueCell *x, const char *s, int L, int32_t p)
{
    if (p < 1 || p > L) return -1;
    if (!(x->flags & SYM_ZSS_STRING)) return p - 1;
    int off = ZSSmbs_index_off(s, L, p - 1);
    return off < 0 ? -1 : off;
}

static void op_make_view(VmStackEntry *e, uint32_t flags, char *data, char *base, char *end,
                         int32_t size)
{
    e->cell = &e->temp;
    e->temp.flags = flags;
    e->temp.value.p.data = data;
    e->temp.value.p.base = base;
    e->temp.data_end = end;
    e->temp.size = size;
}

static void op_POFF(InterpRegisters *r)
{
    VmValueCell *x = op_sym16(r);
    if (!x->value.p.data) {
        interp_null_pointer();
        return;
    }
    char *data = x->value.p.data;
    if (!(x->flags & SYM_ARRAY)) {   // plain string: T holds the position
        int32_t p;
        if (!op_index(r->top, &p)) return;
        int off = op_char_offset(x, data, x->size, p);
        if (off < 0) {
            interp_fatal(MR_INDEXOUT, op_name(x), int(p), 0, int(x->size));
            return;
        }
        op_make_view(r->top, (x->flags & ~SYM_COMBINED) | SYM_EXPR, data + off, data,
                     x->data_end, x->size - off);
        return;
    }
    const int32_t *pairs = vm_dims_pairs(x);
    int d = x->dims;
    if (!pairs || d < 1) {
        interp_null_pointer();
        return;
    }
    int64_t off;
    if (!(x->flags & SYM_STRING)) {
        if (!op_array_offset(r, x, pairs, d - 1, &off)) return;
        int width = (x->flags & SYM_LONG) ? 4 : 8;
        uint32_t flags = ((x->flags & SYM_LONG) ? SYM_LONG : SYM_DOUBLE) | SYM_POINTER;
        op_make_view(op_push(r), flags, data + off * width, data, x->data_end,
                     int32_t(x->size - off));
        return;
    }
    if (!op_array_offset(r, x, pairs, d - 2, &off)) return;
    int32_t p;
    if (!op_index(r->top, &p)) return;
    int L = pairs[2 * (d - 1) + 1];
    int coff = op_char_offset(x, data + off, L, p);
    if (coff < 0) {
        interp_fatal(MR_INDEXOUT, op_name(x), int(p), 0, L);
        return;
    }
    op_make_view(r->top, (x->flags & ~(SYM_ARRAY | SYM_COMBINED)) | SYM_POINTER,
                 data + off + coff, data, x->data_end, L - coff);
}

static void op_POES(InterpRegisters *r)
{
    VmValueCell *x = op_sym16(r);
    int32_t n;
    if (!op_index(r->top, &n)) return;
    if (n < 0) {
        interp_fatal(MR_ARRY_ERR, int(n), op_name(x));
        return;
    }
    if (!x->value.p.data) {
        interp_null_pointer();
        return;
    }
    r->top--;
    char *data = x->value.p.data;
    bool zss = x->flags & SYM_ZSS_STRING;
    if (!(x->flags & SYM_ARRAY)) {
        int32_t p;
        if (!op_index(r->top, &p)) return;
        int L = x->size;
        int off = op_char_offset(x, data, L, p);
        if (off < 0) {
            interp_fatal(MR_INDEXOUT, op_name(x), int(p), 1, L);
            return;
        }
        int bytes = n;
        if (zss) {
            bytes = ZSSmbs_index_off(data + off, L - off, n);
            if (bytes < 0) bytes = L - off;
        }
        if (bytes > L - off) bytes = L - off;
        op_make_view(r->top, (x->flags & ~SYM_COMBINED) | SYM_EXPR, data + off, data,
                     x->data_end, bytes);
        return;
    }
    const int32_t *pairs = vm_dims_pairs(x);
    int d = x->dims;
    if (!pairs || d < 2 || !(x->flags & SYM_STRING)) {
        interp_null_pointer();
        return;
    }
    int64_t off;
    if (!op_array_offset(r, x, pairs, d - 2, &off)) return;
    int32_t p;
    if (!op_index(r->top, &p)) return;
    int L = pairs[2 * (d - 1) + 1];
    int coff = op_char_offset(x, data + off, L, p);
    if (coff < 0) {
        interp_fatal(MR_INDEXOUT, op_name(x), int(p), 0, L);
        return;
    }
    int bytes = n;
    if (zss) {
        bytes = ZSSmbs_index_off(data + off + coff, L - coff, n);
        if (bytes < 0) {
            interp_fatal(MR_INDEXOUT, op_name(x), int(p), 1, L);
            return;
        }
    }
    if (bytes > L - coff) bytes = L - coff;
    op_make_view(r->top, (x->flags & ~(SYM_ARRAY | SYM_COMBINED)) | SYM_POINTER,
                 data + off + coff, data, x->data_end, bytes);
}

// ------------------------------------------------------------- branches

enum Cond { C_GT, C_GE, C_LT, C_LE, C_EQ, C_NE };
enum Enc { E_REL16, E_FWD8, E_BWD8 };

static inline bool op_holds(Cond c, int cmp)
{
    switch (c) {
    case C_GT: return cmp > 0;
    case C_GE: return cmp >= 0;
    case C_LT: return cmp < 0;
    case C_LE: return cmp <= 0;
    case C_EQ: return cmp == 0;
    case C_NE: return cmp != 0;
    }
    return false;
}

// Reads the distance operand: the target, and pc moved past the operand.
template <Enc E>
static inline unsigned char *op_target(InterpRegisters *r)
{
    unsigned char *at = r->pc;
    if constexpr (E == E_REL16) {
        r->pc += 2;
        return at + int16_t(uint16_t(be16(at)));
    } else if constexpr (E == E_FWD8) {
        r->pc += 1;
        return at + *at;
    } else {
        r->pc += 1;
        return at - *at;
    }
}

template <Cond C, Enc E>
static void op_test(InterpRegisters *r)
{
    unsigned char *target = op_target<E>(r);
    VmValueCell *t = r->top->cell;
    r->top--;
    int cmp;
    if (!op_compare_zero(t, &cmp)) return;
    if (op_holds(C, cmp)) r->pc = target;
}

template <Cond C, Enc E>
static inline __attribute__((always_inline)) void op_cmp_branch(InterpRegisters *r)
{
    unsigned char *target = op_target<E>(r);
    VmValueCell *a = r->top[-1].cell, *b = r->top[0].cell;
    r->top -= 2;
    int cmp;
    if (!op_compare(a, b, C != C_EQ && C != C_NE, &cmp)) return;
    if (op_holds(C, cmp)) r->pc = target;
}

template <Enc E>
static void op_eq21(InterpRegisters *r)
{
    unsigned char *target = op_target<E>(r);
    int cmp;
    if (!op_compare(r->top[-1].cell, r->top[0].cell, false, &cmp)) return;
    if (cmp == 0) {
        r->top -= 2;
        r->pc = target;
    } else {
        r->top--;
    }
}

template <Enc E>
static void op_bra(InterpRegisters *r)
{
    r->pc = op_target<E>(r);
}

// LINE: statement boundary, debugger hook and yield point.
static void op_LINE(InterpRegisters *r)
{
    unsigned char *start = r->pc - 1;
    int line = int(be16(r->pc));
    uint32_t name_offset = be24(r->pc + 2);
    r->pc += 5;
    _cpu.line = line;
    if (proces_header) proces_header->cpu.line = line;
    _cpu.pc = r->pc;
    _cpu.stack_top = r->top;
    if (has_ui && _cpu.strings_start)
        debug_line_3b(line, _cpu.strings_start + name_offset + 2);
    if (proces_header && proces_header->end_through_profiler) {
        r->pc = proces_header->cpu.pc;
        proces_header->end_through_profiler = 0;
        return;
    }
    r->pc = _cpu.pc;
    r->top = _cpu.stack_top;
    if (_cpu.status & CPU_ENTRY) {
        _cpu.status &= ~CPU_ENTRY;
        r->pc = start;
    } else if (ObjectInProcess *o = _cpu.object; o && o->line_table) {
        o->line_table[(r->pc - 1) - o->code]++;
    }
    if (_cpu.slice == 0) skip_bonus_warning = 1;
}

// ------------------------------------------------------------- 4GL calls

// Pushes a call frame; false when the address stack is full beyond its
// spare frame (nothing pushed).
static bool op_push_frame(InterpRegisters *r, unsigned char *target, int argc, int drop)
{
    // Calls are where the evaluation stack grows without a bound of the
    // compiler (arguments left by each active call): refuse the call while
    // the room of one more frame's arguments and expression is still there.
    long depth = long(r->top - _cpu.stack_base);
    if (depth > long(S_STACK) - INTERP_STACK_RESERVE) {
        interp_fatal("%d: Symbol stack overflow %ld\n", proces_header ? proces_header->pid : 0,
                     depth);
        return false;
    }
    AddressStackFrame *f = (_cpu.frame ? _cpu.frame : _cpu.frame_base) + 1;
    long index = long(f - _cpu.frame_base);
    int limit = A_STACK > 0 ? A_STACK : 500;
    if (index >= limit) {
        interp_fatal("adres_stack overflow entries > %d\n", limit);
        if (index > limit) return false;
    }
    f->string_mark = _cpu.scratch_free;
    f->return_position = r->pc - 2;
    f->entry = target;
    f->object = _cpu.object;
    f->stack_mark = r->top;
    f->argc = uint8_t(argc);
    f->drop = uint8_t(drop);
    f->return_handler = nullptr;
    f->reserved = 0;
    f->call_time = 0;
    _cpu.frame = f;
    r->pc = target;
    return true;
}

enum CallForm { CF_VALUE, CF_VALUE_0, CF_PROC, CF_PROC_0 };
static inline bool op_has_count(CallForm f) { return f == CF_VALUE || f == CF_PROC; }
static inline int op_drop(CallForm f) { return f == CF_PROC || f == CF_PROC_0 ? 1 : 0; }

template <CallForm F, bool Forward>
static void op_rel_jsr(InterpRegisters *r)
{
    int argc = op_has_count(F) ? *r->pc++ : 0;
    unsigned char *at = r->pc;
    r->pc += 2;
    unsigned char *target = Forward ? at + be16(at) : at - be16(at);
    op_push_frame(r, target, argc, op_drop(F));
}

// Code offset of the function a FUNCTION symbol names: from its cell, or
// from its record while the symbol has no cell yet; -1 when it names none.
static int64_t op_function_offset(const ObjectInProcess *o, const void *entry)
{
    const LoadedObject *lo = o->object;
    auto *p = static_cast<const unsigned char *>(entry);
    uint32_t offset;
    if (lo && p >= lo->image && p < lo->image + lo->image_size) {
        if (p + 5 > lo->image + lo->image_size) return -1;
        uint32_t flags = read_symbol_flag_from_core(p);
        if ((flags & (SYM_FUNCTION | SYM_EXTERN)) != SYM_FUNCTION) return -1;
        offset = be32(p + 1);
    } else {
        auto *c = static_cast<const VmValueCell *>(entry);
        if (!(c->flags & SYM_FUNCTION)) return -1;
        offset = uint32_t(c->value.l);
    }
    uint32_t size = lo ? lo->header->file.section[OBJ_SEC_CODE].size : 0;
    if (offset >= size || o->code[offset] != SUB_TEXT) return -1;
    return offset;
}

template <CallForm F>
static void op_I_jsr(InterpRegisters *r)
{
    int argc = op_has_count(F) ? *r->pc++ : 0;
    uint32_t number = be16(r->pc);
    r->pc += 2;
    ObjectInProcess *o = _cpu.object;
    int64_t offset = o && o->code ? op_function_offset(o, r->symbols[number]) : -1;
    if (offset < 0) {
        interp_fatal(MR_OBJ_CURP, o && o->name ? o->name : "");
        return;
    }
    op_push_frame(r, o->code + offset, argc, op_drop(F));
}

template <CallForm F>
static void op_S_jsr(InterpRegisters *r)
{
    int argc = op_has_count(F) ? *r->pc++ : 0;
    uint32_t number = be16(r->pc);
    r->pc += 2;
    DllFunctionEntry *entry = &r->functions[number];
    if (entry->flags & FUN_EXTERN) {
        if (link_function(entry) != 0) {
            interp_error_ends_process();   // reported by the linker
            return;
        }
        r->symbols = _cpu.symbols;
        r->functions = _cpu.functions;
    }
    if (!entry->code) {
        interp_fatal("Dynamic Link failure function '%s'", entry->name ? entry->name : "");
        return;
    }
    op_push_frame(r, entry->code, argc, op_drop(F));
}

template <CallForm F, bool Short>
static void op_builtin(InterpRegisters *r)
{
    unsigned char *opcode_at = r->pc - 1;
    int number;
    if constexpr (Short) number = *r->pc++;
    else {
        number = int(be16(r->pc));
        r->pc += 2;
    }
    int argc = op_has_count(F) ? *r->pc++ : 0;
    interp_call_builtin(r, opcode_at, number, argc, op_drop(F) != 0);
}

// The function descriptor behind a function's SUB_TEXT.
struct FunctionDescriptor {
    const unsigned char *at;
    int argc, locals, externs;
    uint32_t param(int k) const { return be16(at + 10 + 2 * (k - 1)); }   // k from 1
};

static bool op_descriptor(const unsigned char *sub_text, FunctionDescriptor *d)
{
    const unsigned char *at = sub_text + be32(sub_text + 1);
    if (at[0] != SUB_LINK) return false;
    d->at = at;
    d->argc = at[5];
    d->locals = int(be16(at + 6));
    d->externs = int(be16(at + 8));
    return true;
}

static const char *op_function_name(const DllFunctionEntry *e, char *buffer, size_t size)
{
    if (e->name && *e->name) return e->name;
    std::snprintf(buffer, size, "%d", int(e->number));
    return buffer;
}

static constexpr uint32_t ARG_KINDS = SYM_LONG | SYM_DOUBLE | SYM_STRING | SYM_ARRAY;

// Binds parameter k of the descriptor to its actual argument.
static void op_bind(InterpRegisters *r, const FunctionDescriptor &d, const DllFunctionEntry *e,
                    const AddressStackFrame *f, int k)
{
    uint32_t entry = d.param(k);
    uint32_t index = entry & 0x7FFF;
    auto *param = static_cast<VmValueCell *>(r->symbols[index]);
    VmValueCell *arg = (f->stack_mark - (f->argc - k))->cell;
    uint32_t pk = param->flags & ARG_KINDS;
    uint32_t ak = arg->flags & ARG_KINDS;
    if (arg->flags & SYM_EXPR) ak &= ~SYM_ARRAY;
    if (pk != ak) {
        char fname[16], pname[16], aflags[256], pflags[256];
        std::snprintf(pname, sizeof pname, "%u", index);
        std::snprintf(aflags, sizeof aflags, "%s", print_flags(arg->flags));
        std::snprintf(pflags, sizeof pflags, "%s", print_flags(param->flags));
        interp_fatal("Arg error %s(%s): (%s, expected: %s)\n", op_function_name(e, fname, sizeof fname),
                     param->name && *param->name ? param->name : pname, aflags, pflags);
        return;
    }
    if ((entry & 0x8000) && (param->flags & (SYM_STRING | SYM_ARRAY))) {
        param->value.p.data = arg->value.p.data;
        param->value.p.base = arg->value.p.base;
        param->data_end = arg->data_end;
        param->size = arg->size;
        param->flags = (param->flags & ~(SYM_FIXED | SYM_ZSS_STRING)) |
                       (arg->flags & (SYM_FIXED | SYM_ZSS_STRING));
        return;
    }
    mv_symbols(param, arg);
}

static void op_SUB_TEXT(InterpRegisters *r)
{
    unsigned char *sub_text = r->pc - 1;
    uint32_t number = be16(r->pc + 4);
    r->pc += 6;
    ObjectInProcess *o = _cpu.object;
    FunctionDescriptor d;
    if (!o || number >= uint32_t(o->function_count) || !op_descriptor(sub_text, &d)) {
        interp_fatal(MR_OBJ_CURP, o && o->name ? o->name : "");
        return;
    }
    DllFunctionEntry *e = &r->functions[number];
    if ((_cpu.status & CPU_TIMING)) sys_t_auto_on(int(number));
    if (!_cpu.frame) _cpu.frame = _cpu.frame_base;
    AddressStackFrame *f = _cpu.frame;
    f->string_mark = _cpu.scratch_free;
    f->stack_mark = r->top;
    f->object = o;
    const bool traced = op_flow_traced();
    if (traced) {
        _cpu.pc = r->pc;
        dbg_flow_hook(DBG_FLOW_ENTRY, e, nullptr);
    }
    if (!(e->flags & FUN_SYMBOLS_MADE)) {
        if (allocate_function_symbols(o, int(number)) != 0) {
            interp_fatal(MR_OBJ_CURP, o->name ? o->name : "");
            return;
        }
        e->flags |= FUN_SYMBOLS_MADE;
    }
    e->word++;
    char fname[16];
    if (d.argc > f->argc) {
        interp_fatal("Illegal number of args (%d) for function %s expected %d.\n", int(f->argc),
                     op_function_name(e, fname, sizeof fname), d.argc);
        return;
    }
    if (d.argc == 0 && d.locals == 0) {
        if (traced) dbg_flow_hook(DBG_FLOW_BOUND, e, nullptr);
        return;
    }
    if (e->word > 1) {
        interp_fatal("Function '%s'; Recursion not possible refcount=%d.\n",
                     op_function_name(e, fname, sizeof fname), int(e->word));
        interp_fatal("Recursion not yet implemented\n");
        return;
    }
    for (int k = 1; k <= d.argc; ++k) op_bind(r, d, e, f, k);
    if (traced) dbg_flow_hook(DBG_FLOW_BOUND, e, nullptr);
}

// SUB_LINK: binds parameters by the older descriptor layout.
static void op_SUB_LINK(InterpRegisters *r)
{
    int a = r->pc[0], b = r->pc[1];
    const unsigned char *entries = r->pc + 2;
    r->pc += 2 + 2 * (a + b);
    if (!_cpu.frame) _cpu.frame = _cpu.frame_base;
    AddressStackFrame *f = _cpu.frame;
    if (a > f->argc) {
        interp_fatal("Argc problem in SUB_LINK\n");
        return;
    }
    f->string_mark = _cpu.scratch_free;
    f->stack_mark = r->top;
    if (a || b) {
        for (AddressStackFrame *g = f - 1; g >= _cpu.frame_base; --g)
            if (g->entry == f->entry) {
                interp_fatal("Recursion not yet implemented\n");
                return;
            }
    }
    for (int k = 1; k <= a; ++k) {
        auto *param = static_cast<VmValueCell *>(r->symbols[be16(entries + 2 * (k - 1)) & 0x7FFF]);
        VmValueCell *arg = (f->stack_mark - (f->argc - k))->cell;
        uint32_t ak = arg->flags & ARG_KINDS;
        if (arg->flags & SYM_EXPR) ak &= ~SYM_ARRAY;
        if ((param->flags & ARG_KINDS) != ak) {
            interp_fatal("Args not correct %s (%012o expected: %012o)\n",
                         param->name ? param->name : "", arg->flags, param->flags);
            continue;
        }
        if ((be16(entries + 2 * (k - 1)) & 0x8000) && (param->flags & (SYM_STRING | SYM_ARRAY))) {
            param->value.p = arg->value.p;
            param->data_end = arg->data_end;
            param->size = arg->size;
        } else {
            mv_symbols(param, arg);
        }
    }
}

static void op_switch_object(InterpRegisters *r, ObjectInProcess *o)
{
    ldr_set_registers(o);
    r->symbols = o->symbols;
    r->functions = o->functions;
}

// A string or array passed by reference hands the callee's view back to the
// caller's argument cell; zero bytes before a substring view become blanks.
static void op_ret_reference(VmValueCell *arg, const VmValueCell *param)
{
    arg->value.p.data = param->value.p.data;
    arg->value.p.base = param->value.p.base;
    arg->data_end = param->data_end;
    arg->size = param->size;
    if ((arg->flags & SYM_EXPR) && !(arg->flags & SYM_FIXED) && arg->value.p.data)
        for (char *p = arg->value.p.data - 1; p >= arg->value.p.base && *p == 0; --p) *p = ' ';
}

// A returned text that lives outside the scratch area is copied into it, so
// that the value outlives the callee's variables.
static void op_ret_text(VmValueCell &c)
{
    if ((c.flags & SYM_STRING) && c.value.p.data && !op_in_scratch(c.value.p.data) &&
        _cpu.scratch_base) {
        Str s{c.value.p.data, c.size > 0 ? c.size : 0, c.flags};
        int n = s.length();
        char *free = _cpu.scratch_free;
        int room = int(op_scratch_end() - free - 1);
        if (room < 0) room = 0;
        if (n > room) n = room;
        if (room > 0 || n == 0) {
            std::memmove(free, s.p, size_t(n));
            if (free < op_scratch_end()) free[n] = '\0';
            c.value.p.data = free;
            c.value.p.base = free;
            c.size = n;
            c.data_end = free + n;
            _cpu.scratch_free = free + n + 1;
        }
    }
}

static void op_RET(InterpRegisters *r)
{
    AddressStackFrame *f = _cpu.frame;
    if (!f || f <= _cpu.frame_base) {
        // The outermost function returned: the process has ended.
        if (proces_header) terminate_process(proces_header);
        interp_end_slice();
        r->pc--;   // stay on the RET should the process be looked at again
        return;
    }
    const bool traced = op_flow_traced();
    ObjectInProcess *callee = f->object;
    FunctionDescriptor d{};
    bool have = f->entry && f->entry[0] == SUB_TEXT && op_descriptor(f->entry, &d);
    if (traced) {
        uint32_t number = have && callee ? be16(f->entry + 5) : 0;
        _cpu.pc = r->pc - 1;
        dbg_flow_hook(DBG_FLOW_RETURN, have && callee && number < uint32_t(callee->function_count)
                             ? &callee->functions[number]
                             : nullptr,
                      nullptr);
    }
    _cpu.frame = f - 1;
    if (have && callee) {
        uint32_t number = be16(f->entry + 5);
        if (number < uint32_t(callee->function_count)) callee->functions[number].word--;
    }
    if ((_cpu.status & CPU_TIMING)) sys_t_auto_off(f);
    if (have && callee) {
        int n = d.argc < f->argc ? d.argc : f->argc;
        for (int k = 1; k <= n; ++k) {
            uint32_t entry = d.param(k);
            if (!(entry & 0x8000)) continue;
            auto *param = static_cast<VmValueCell *>(callee->symbols[entry & 0x7FFF]);
            VmValueCell *arg = (f->stack_mark - (f->argc - k))->cell;
            if (param->flags & (SYM_STRING | SYM_ARRAY)) {
                op_ret_reference(arg, param);
            } else {
                mv_symbols(arg, param);
            }
        }
    }
    ObjectInProcess *caller = _cpu.frame->object;
    if (caller && caller != callee) op_switch_object(r, caller);
    r->pc = f->return_position + 2;
    VmStackEntry *value = nullptr;
    if (r->top > f->stack_mark) {
        value = r->top;
        r->top = f->stack_mark;
    }
    if (f->return_handler) f->return_handler(f, r->top, value);
    if (f->drop > 0) {
        r->top -= f->argc + f->drop - 1;
        op_reset_scratch();
        return;
    }
    if (!value) {
        interp_fatal("No return value");
        return;
    }
    VmStackEntry *e = f->argc > 0 ? f->stack_mark - (f->argc - 1) : f->stack_mark + 1;
    VmValueCell copy = *value->cell;
    copy.name = vm_empty_name;
    e->temp = copy;
    e->cell = &e->temp;
    r->top = e;
    op_ret_text(e->temp);
    if (traced) dbg_flow_hook(DBG_FLOW_RETURNED, nullptr, e->cell);
}

// ------------------------------------------------------------- operand sources

// One operand of SWITCH_T and CAT_N: a code byte and its value bytes.
struct Source {
    int code;
    VmValueCell *cell;   // null for the codes that end a list
    VmValueCell own;     // constants
};

static unsigned char *op_source(InterpRegisters *r, unsigned char *p, Source *s)
{
    int code = *p++;
    int n = code >= 0 && code < 17 ? size_in_instructions[code] : 0;
    uint32_t v = beN(p, n);
    p += n;
    s->code = code;
    s->cell = nullptr;
    s->own = VmValueCell{};
    s->own.name = vm_empty_name;
    switch (code) {
    case 1:
        s->cell = r->top->cell;
        r->top--;
        break;
    case 2:
    case 3:
        s->cell = op_sym(r, v);
        break;
    case 4:
    case 5:
    case 6: {
        char *t = _cpu.strings_start + v;
        int length = int(be16(reinterpret_cast<unsigned char *>(t)));
        s->own.flags = SYM_STRING;
        s->own.value.p.data = t + 2;
        s->own.value.p.base = t + 2;
        s->own.data_end = t + 2 + length;
        s->own.size = length;
        s->cell = &s->own;
        break;
    }
    case 7:
    case 8:
    case 9:
    case 10:
        s->own.flags = SYM_LONG;
        s->own.value.l = int32_t(v);
        s->cell = &s->own;
        break;
    case 11:
    case 12:
        s->own.flags = SYM_DOUBLE;
        s->own.value.d = _cpu.doubles[v];
        s->cell = &s->own;
        break;
    case 13:
        r->top++;
        s->cell = r->top->cell;
        break;
    default:
        break;
    }
    return p;
}

static inline int op_width(int code) { return code == 7 ? 1 : code == 8 ? 2 : code == 9 ? 3 : 4; }

// ------------------------------------------------------------- switch tables

static void op_SWITCH_T(InterpRegisters *r)
{
    unsigned char *S = r->pc;
    Source value;
    unsigned char *p = op_source(r, S, &value);
    uint32_t num[4];
    for (uint32_t &v : num) {
        int w = op_width(*p++);
        v = beN(p, w);
        p += w;
    }
    uint32_t N = num[0], D = num[1], L = num[2], M = num[3];
    int K = *p++, A = *p++;
    r->pc = p;
    if (!value.cell) return;
    int ks = K >= 0 && K < 17 ? size_in_instructions[K] : 0;
    int ts = op_width(A);
    unsigned char *entries = p;
    unsigned char *after = entries + size_t(N) * size_t(ks + ts);
    unsigned char *fallback = D ? S - int64_t(int32_t(D)) : after;
    auto select = [&](uint32_t i) {
        uint32_t t = beN(entries + size_t(i) * size_t(ks + ts) + ks, ts);
        r->pc = t ? S - int64_t(int32_t(t)) : fallback;
    };
    VmValueCell *c = value.cell;
    if (K == 0 || K == 7 || K == 8 || K == 10) {
        int32_t raw;
        if (c->flags & SYM_POINTER) {
            if (!c->value.p.data) {
                interp_null_pointer();
                return;
            }
            std::memcpy(&raw, c->value.p.data, 4);
        } else {
            raw = c->value.l;
        }
        int64_t v = int64_t(raw) - int64_t(int32_t(L));
        if (M) {
            if (v % int64_t(M) != 0) {
                r->pc = fallback;
                return;
            }
            v /= int64_t(M);
        }
        if (K == 0) {
            if (v >= 0 && v < int64_t(N)) select(uint32_t(v));
            else r->pc = fallback;
            return;
        }
        int64_t lo = 0, hi = int64_t(N) - 1;
        while (lo <= hi) {
            int64_t mid = (lo + hi) / 2;
            int64_t key = beN(entries + size_t(mid) * size_t(ks + ts), ks);
            if (key == v) {
                select(uint32_t(mid));
                return;
            }
            if (key < v) lo = mid + 1;
            else hi = mid - 1;
        }
        r->pc = fallback;
        return;
    }
    if (K == 4 || K == 5 || K == 6) {
        Str s;
        if (!op_str(c, &s)) return;
        int64_t lo = 0, hi = int64_t(N) - 1;
        while (lo <= hi) {
            int64_t mid = (lo + hi) / 2;
            uint32_t off = beN(entries + size_t(mid) * size_t(ks + ts), ks);
            const char *t = _cpu.strings_start + off;
            int length = int(be16(reinterpret_cast<const unsigned char *>(t)));
            int cmp = bin_Strcmp(t + 2, s.p, length, s.size);
            if (cmp == 0) {
                select(uint32_t(mid));
                return;
            }
            if (cmp < 0) lo = mid + 1;
            else hi = mid - 1;
        }
        r->pc = fallback;
        return;
    }
    if (K == 11 || K == 12) {
        double x;
        if (c->flags & SYM_POINTER) {
            if (!c->value.p.data) {
                interp_null_pointer();
                return;
            }
            std::memcpy(&x, c->value.p.data, 8);
        } else if (c->flags & SYM_LONG) {
            x = c->value.l;
        } else {
            x = c->value.d;
        }
        if (L) x -= double(L);
        if (M) {
            if (interp_tolerance_cmp(std::fmod(x, double(M)), 0.0, 1e-07) != 0) {
                r->pc = fallback;
                return;
            }
            x /= double(M);
        }
        int64_t lo = 0, hi = int64_t(N) - 1;
        while (lo <= hi) {
            int64_t mid = (lo + hi) / 2;
            uint32_t index = beN(entries + size_t(mid) * size_t(ks + ts), ks);
            int cmp = interp_tolerance_cmp(_cpu.doubles[index], x, 1e-07);
            if (cmp == 0) {
                select(uint32_t(mid));
                return;
            }
            if (cmp < 0) lo = mid + 1;
            else hi = mid - 1;
        }
        r->pc = fallback;
        return;
    }
    // Key kinds the compiler never writes: continue after the kind bytes.
}

// ------------------------------------------------------------- concatenation lists

static inline bool op_ends_list(int code) { return code == 0 || (code >= 14 && code <= 17); }

static void op_CAT_N(InterpRegisters *r)
{
    int n = *r->pc++;
    unsigned char *p = r->pc;
    if (n > 1) r->top -= n;
    int dcode = *p;
    Source dest;
    char *write, *start;
    long room;
    VmValueCell *dcell = nullptr;
    if (dcode == 1) {
        p += 1;
        start = write = _cpu.scratch_free;
        room = long(VM_SCRATCH_SIZE - 100) - long(_cpu.scratch_free - _cpu.scratch_base);
        if (room < 0) room = 0;
    } else {
        p = op_source(r, p, &dest);
        dcell = dest.cell;
        if (!dcell || !dcell->value.p.data) {
            interp_null_pointer();
            return;
        }
        start = write = dcell->value.p.data;
        room = dcell->size > 0 ? dcell->size : 0;
    }
    uint32_t zss = 0;
    bool first = true;
    for (;;) {
        Source s;
        if (op_ends_list(*p)) {
            p = op_source(r, p, &s);
            break;
        }
        p = op_source(r, p, &s);
        Str t;
        if (!s.cell || !op_str(s.cell, &t)) {
            r->pc = p;
            return;
        }
        zss |= t.flags & SYM_ZSS_STRING;
        long k = 0;
        if (first && t.p == write) {
            while (room > 0 && k < t.size && write[0] != 0) {
                ++write;
                --room;
                ++k;
            }
        } else {
            while (room > 0 && k < t.size && t.p[k] != 0) {
                *write++ = t.p[k++];
                --room;
            }
        }
        first = false;
    }
    r->pc = p;
    if (n > 1) r->top -= n;
    if (dcell) {
        if (!(dcell->flags & SYM_NOT_FIXED))
            std::memset(write, (dcell->flags & SYM_FIXED) ? ' ' : 0, size_t(room));
        op_reset_scratch();
        return;
    }
    *write = '\0';
    op_make_string(op_push(r), start, int(write - start) + 1, zss);
    _cpu.scratch_free = write + 1;
}

// ------------------------------------------------------------- the table

// The table under construction remembers which entries were filled, so the
// compile-time check below needs no comparison of function pointers (which
// some instrumented builds do not accept as a constant expression).
struct InterpOpTable {
    std::array<InterpOperation, INTERP_LAST_OPCODE + 1> ops{};
    std::array<bool, INTERP_LAST_OPCODE + 1> filled{};
    struct Slot {
        InterpOpTable &table;
        size_t opcode;
        constexpr void operator=(InterpOperation f) {
            table.ops[opcode] = f;
            table.filled[opcode] = true;
        }
    };
    constexpr Slot operator[](size_t opcode) { return Slot{*this, opcode}; }
};

static constexpr InterpOpTable interp_build_ops()
{
    InterpOpTable t{};
    t[NOP] = op_nop;
    t[PUSH] = op_PUSH;
    t[PUSH_B] = op_PUSH_B;
    t[RESETBUF] = op_RESETBUF;
    t[PUSHBYTE] = op_PUSHBYTE;
    t[PUSHINT] = op_PUSHINT;
    t[PUSHLONG] = op_PUSHLONG;
    t[PUSHNEGB] = op_PUSHNEGB;
    t[PUSHNEGI] = op_PUSHNEGI;
    t[PUSHNEGL] = op_PUSHNEGL;
    t[PUSHFP_B] = op_PUSHFP_B;
    t[PUSHFP] = op_PUSHFP;
    t[PUSHS_B] = op_PUSHS_B;
    t[PUSHS] = op_PUSHS;
    t[PUSHS_3B] = op_PUSHS_3B;
    t[MOVE] = op_MOVE;
    t[XY_MOVE] = op_XY_MOVE;
    t[XY_MOV_B] = op_XY_MOV_B;
    t[POFF] = op_POFF;
    t[POES] = op_POES;
    t[POP] = op_POP;
    t[ADD] = op_stack_arith<A_ADD>;
    t[SUB] = op_stack_arith<A_SUB>;
    t[MUL] = op_stack_arith<A_MUL>;
    t[DIV] = op_stack_arith<A_DIV>;
    t[MOD] = op_stack_arith<A_MOD>;
    t[CAT] = op_CAT;
    t[NEG] = op_t_unary<U_NEG>;
    t[INCR] = op_t_unary<U_INCR>;
    t[DECR] = op_t_unary<U_DECR>;
    t[TTX_ADD] = op_ttx<A_ADD>;
    t[TTX_SUB] = op_ttx<A_SUB>;
    t[TTX_MUL] = op_ttx<A_MUL>;
    t[TTX_DIV] = op_ttx<A_DIV>;
    t[TTX_MOD] = op_ttx<A_MOD>;
    t[TTX_CAT] = op_TTX_CAT;
    t[TXY_ADD] = op_txy<A_ADD>;
    t[TXY_SUB] = op_txy<A_SUB>;
    t[TXY_MUL] = op_txy<A_MUL>;
    t[TXY_DIV] = op_txy<A_DIV>;
    t[TXY_MOD] = op_txy<A_MOD>;
    t[TXY_CAT] = op_TXY_CAT;
    t[TX_NEG] = op_tx_unary<U_NEG>;
    t[TX_INCR] = op_tx_unary<U_INCR>;
    t[TX_DECR] = op_tx_unary<U_DECR>;
    t[XXY_ADD] = op_xxy<A_ADD>;
    t[XXY_SUB] = op_xxy<A_SUB>;
    t[XXY_MUL] = op_xxy<A_MUL>;
    t[XXY_DIV] = op_xxy<A_DIV>;
    t[XXY_MOD] = op_xxy<A_MOD>;
    t[XXY_CAT] = op_XXY_CAT;
    t[X_NEG] = op_x_unary<U_NEG>;
    t[X_INCR] = op_x_unary<U_INCR>;
    t[X_DECR] = op_x_unary<U_DECR>;
    t[TBGT] = op_test<C_GT, E_REL16>;
    t[TBLE] = op_test<C_LE, E_REL16>;
    t[TBEQ] = op_test<C_EQ, E_REL16>;
    t[TBNE] = op_test<C_NE, E_REL16>;
    t[EQ21] = op_eq21<E_REL16>;
    t[CBGT] = op_cmp_branch<C_GT, E_REL16>;
    t[CBGE] = op_cmp_branch<C_GE, E_REL16>;
    t[CBLT] = op_cmp_branch<C_LT, E_REL16>;
    t[CBLE] = op_cmp_branch<C_LE, E_REL16>;
    t[CBEQ] = op_cmp_branch<C_EQ, E_REL16>;
    t[CBNE] = op_cmp_branch<C_NE, E_REL16>;
    t[BRA] = op_bra<E_REL16>;
    t[F_TBGT] = op_test<C_GT, E_FWD8>;
    t[F_TBLE] = op_test<C_LE, E_FWD8>;
    t[F_TBEQ] = op_test<C_EQ, E_FWD8>;
    t[F_TBNE] = op_test<C_NE, E_FWD8>;
    t[F_EQ21] = op_eq21<E_FWD8>;
    t[F_CBGT] = op_cmp_branch<C_GT, E_FWD8>;
    t[F_CBGE] = op_cmp_branch<C_GE, E_FWD8>;
    t[F_CBLT] = op_cmp_branch<C_LT, E_FWD8>;
    t[F_CBLE] = op_cmp_branch<C_LE, E_FWD8>;
    t[F_CBEQ] = op_cmp_branch<C_EQ, E_FWD8>;
    t[F_CBNE] = op_cmp_branch<C_NE, E_FWD8>;
    t[F_BRA] = op_bra<E_FWD8>;
    t[B_TBGT] = op_test<C_GT, E_BWD8>;
    t[B_TBLE] = op_test<C_LE, E_BWD8>;
    t[B_TBEQ] = op_test<C_EQ, E_BWD8>;
    t[B_TBNE] = op_test<C_NE, E_BWD8>;
    t[B_EQ21] = op_eq21<E_BWD8>;
    t[B_CBGT] = op_cmp_branch<C_GT, E_BWD8>;
    t[B_CBGE] = op_cmp_branch<C_GE, E_BWD8>;
    t[B_CBLT] = op_cmp_branch<C_LT, E_BWD8>;
    t[B_CBLE] = op_cmp_branch<C_LE, E_BWD8>;
    t[B_CBEQ] = op_cmp_branch<C_EQ, E_BWD8>;
    t[B_CBNE] = op_cmp_branch<C_NE, E_BWD8>;
    t[B_BRA] = op_bra<E_BWD8>;
    t[BASE] = op_BASE;
    t[LINE] = op_LINE;
    t[TO_LONG] = op_TO_LONG;
    t[F_JSR] = op_rel_jsr<CF_VALUE, true>;
    t[F_JSR_0] = op_rel_jsr<CF_VALUE_0, true>;
    t[F_JSR_P] = op_rel_jsr<CF_PROC, true>;
    t[F_JSR_0P] = op_rel_jsr<CF_PROC_0, true>;
    t[B_JSR] = op_rel_jsr<CF_VALUE, false>;
    t[B_JSR_0] = op_rel_jsr<CF_VALUE_0, false>;
    t[B_JSR_P] = op_rel_jsr<CF_PROC, false>;
    t[B_JSR_0P] = op_rel_jsr<CF_PROC_0, false>;
    t[I_JSR] = op_I_jsr<CF_VALUE>;
    t[I_JSR_0] = op_I_jsr<CF_VALUE_0>;
    t[I_JSR_P] = op_I_jsr<CF_PROC>;
    t[I_JSR_0P] = op_I_jsr<CF_PROC_0>;
    t[S_JSR] = op_S_jsr<CF_VALUE>;
    t[S_JSR_0] = op_S_jsr<CF_VALUE_0>;
    t[S_JSR_P] = op_S_jsr<CF_PROC>;
    t[S_JSR_0P] = op_S_jsr<CF_PROC_0>;
    t[JSR] = op_builtin<CF_VALUE, false>;
    t[JSR_0] = op_builtin<CF_VALUE_0, false>;
    t[JSR_P] = op_builtin<CF_PROC, false>;
    t[JSR_0P] = op_builtin<CF_PROC_0, false>;
    t[JSR_B] = op_builtin<CF_VALUE, true>;
    t[JSR_0_B] = op_builtin<CF_VALUE_0, true>;
    t[JSR_P_B] = op_builtin<CF_PROC, true>;
    t[JSR_0P_B] = op_builtin<CF_PROC_0, true>;
    t[SUB_LINK] = op_SUB_LINK;
    t[RET] = op_RET;
    t[CAT_N] = op_CAT_N;
    t[SWITCH_T] = op_SWITCH_T;
    t[SUB_TEXT] = op_SUB_TEXT;
    return t;
}

constexpr std::array<InterpOperation, INTERP_LAST_OPCODE + 1> interp_ops = interp_build_ops().ops;
static_assert([] {
    for (bool filled : interp_build_ops().filled)
        if (!filled) return false;
    return true;
}(), "every opcode has its semantics function");

// ------------------------------------------------------------- the slice loop
//
// `interp_execute` is direct-threaded: each instruction ends with one
// indirect jump through a 256-entry table of labels, to the next opcode's
// own label, to `slow` for the opcodes without one, or to the hand-over for
// a byte above INTERP_LAST_OPCODE. There is no loop head to return to. The
// program counter, stack top, symbol and function tables and the slice
// count live in locals, which the compiler keeps in machine registers; they
// are written back (the caller's registers and `_cpu.slice`) before
// anything that may look at or change them, and read again afterwards.
//
// A label does the cases that need nothing but plain cells (a number held
// in the cell itself: no view, string or array) and frames in order. Every
// other case, and every opcode without a label of its own, runs the
// opcode's function of `interp_ops`, the reference semantics, with the
// registers written back (label `slow`). A label decides before it changes
// anything, so the table's function always starts from the untouched
// instruction; the fast cases are exactly the ones in which that function
// can neither fail nor end the slice, so what they do is what it would do.
// (Function entry binds the parameters that need a conversion through
// op_bind itself, with the registers written back around it.)

// The flags that keep a cell from being plain.
constexpr uint32_t FP_NOT_PLAIN = SYM_POINTER | SYM_STRING | SYM_ARRAY;

static inline __attribute__((always_inline)) bool fp_plain(const VmValueCell *c)
{
    return c && !(c->flags & FP_NOT_PLAIN);
}
static inline __attribute__((always_inline)) bool fp_plain2(const VmValueCell *a,
                                                             const VmValueCell *b)
{
    return a && b && !((a->flags | b->flags) & FP_NOT_PLAIN);
}

// The number of a plain cell as a double (op_num: no LONG bit, a double).
static inline __attribute__((always_inline)) double fp_double(const VmValueCell *c)
{
    return (c->flags & SYM_LONG) ? double(c->value.l) : c->value.d;
}

// op_unary of a plain cell's number; the result has the operand's kind.
template <UnaryOp Op>
static inline __attribute__((always_inline)) int32_t fp_unary_long(int32_t x)
{
    uint32_t u = uint32_t(x);
    return int32_t(Op == U_NEG ? 0u - u : Op == U_INCR ? u + 1 : u - 1);
}
template <UnaryOp Op>
static inline __attribute__((always_inline)) double fp_unary_double(double x)
{
    return Op == U_NEG ? -x : Op == U_INCR ? x + 1 : x - 1;
}
template <UnaryOp Op>
static inline __attribute__((always_inline)) Num fp_unary(const VmValueCell *a)
{
    Num out{};
    out.is_long = (a->flags & SYM_LONG) != 0;
    if (out.is_long) out.l = fp_unary_long<Op>(a->value.l);
    else out.d = fp_unary_double<Op>(a->value.d);
    return out;
}

// a op b of two plain cells, by op_arith's rules (two longs give a long,
// else doubles); false (nothing done) for a long division that faults,
// which the table's function reports.
template <ArithOp Op>
static inline __attribute__((always_inline)) bool fp_arith(const VmValueCell *a,
                                                            const VmValueCell *b, Num *out)
{
    uint32_t fa = a->flags, fb = b->flags;
    if (fa & fb & SYM_LONG) {
        int32_t x = a->value.l, y = b->value.l;
        uint32_t ux = uint32_t(x), uy = uint32_t(y);
        out->is_long = true;
        if constexpr (Op == A_ADD) out->l = int32_t(ux + uy);
        else if constexpr (Op == A_SUB) out->l = int32_t(ux - uy);
        else if constexpr (Op == A_MUL) out->l = int32_t(ux * uy);
        else {
            if (y == 0 || (x == INT32_MIN && y == -1)) return false;
            out->l = Op == A_DIV ? x / y : x % y;
        }
        return true;
    }
    double x = (fa & SYM_LONG) ? double(a->value.l) : a->value.d;
    double y = (fb & SYM_LONG) ? double(b->value.l) : b->value.d;
    out->is_long = false;
    if constexpr (Op == A_ADD) out->d = x + y;
    else if constexpr (Op == A_SUB) out->d = x - y;
    else if constexpr (Op == A_MUL) out->d = x * y;
    else if constexpr (Op == A_DIV) out->d = x / y;
    else out->d = std::fmod(x, y);
    return true;
}

// Pushes a number into a stack entry (op_put_num).
static inline __attribute__((always_inline)) void fp_put(VmStackEntry *e, const Num &v)
{
    e->cell = &e->temp;
    if (v.is_long) {
        e->temp.flags = SYM_LONG;
        e->temp.value.l = v.l;
    } else {
        e->temp.flags = SYM_DOUBLE;
        e->temp.value.d = v.d;
    }
}

// Stores a number into a plain cell, as op_store_num does.
static inline __attribute__((always_inline)) void fp_store(VmValueCell *x, const Num &v)
{
    if (x->flags & SYM_LONG) x->value.l = v.is_long ? v.l : interp_to_long(v.d);
    else x->value.d = v.is_long ? double(v.l) : v.d;
}

// The assignment rule's number-to-number case (op_assign, mv_symbols):
// whether it applies, and doing it.
static constexpr uint32_t FP_KIND = SYM_LONG | SYM_DOUBLE | SYM_STRING | SYM_ARRAY | SYM_COMBINED;
static inline __attribute__((always_inline)) bool fp_can_assign(const VmValueCell *target,
                                                                 const VmValueCell *source)
{
    if (!target || !source || ((target->flags | source->flags) & SYM_POINTER)) return false;
    uint32_t tk = target->flags & FP_KIND, sk = source->flags & FP_KIND;
    return (sk == SYM_LONG || sk == SYM_DOUBLE) && (tk == SYM_LONG || tk == SYM_DOUBLE);
}
static inline __attribute__((always_inline)) void fp_do_assign(VmValueCell *target,
                                                                const VmValueCell *source)
{
    bool from_long = (source->flags & FP_KIND) == SYM_LONG;
    if ((target->flags & FP_KIND) == SYM_DOUBLE)
        target->value.d = from_long ? double(source->value.l) : source->value.d;
    else
        target->value.l = from_long ? source->value.l : interp_to_long(source->value.d);
}
static inline __attribute__((always_inline)) bool fp_assign(VmValueCell *target,
                                                             const VmValueCell *source)
{
    if (!target || !source) return false;
    // Two plain numbers of one kind first: the value is copied.
    constexpr uint32_t mask = FP_KIND | SYM_POINTER;
    uint32_t tk = target->flags & mask;
    if (tk == (source->flags & mask)) {
        if (tk == SYM_DOUBLE) {
            target->value.d = source->value.d;
            return true;
        }
        if (tk == SYM_LONG) {
            target->value.l = source->value.l;
            return true;
        }
    }
    if (!fp_can_assign(target, source)) return false;
    fp_do_assign(target, source);
    return true;
}

// Comparisons of plain cells, as op_compare and op_compare_zero make them.
static inline __attribute__((always_inline)) bool fp_compare(const VmValueCell *a,
                                                              const VmValueCell *b, int *cmp)
{
    if (!fp_plain2(a, b)) return false;
    if (a->flags & b->flags & SYM_LONG) {
        int32_t x = a->value.l, y = b->value.l;
        *cmp = x < y ? -1 : (x > y ? 1 : 0);
    } else {
        *cmp = interp_double_cmp(fp_double(a), fp_double(b));
    }
    return true;
}
static inline __attribute__((always_inline)) bool fp_compare_zero(const VmValueCell *a, int *cmp)
{
    if (!fp_plain(a)) return false;
    if (a->flags & SYM_LONG) *cmp = a->value.l < 0 ? -1 : (a->value.l > 0 ? 1 : 0);
    else *cmp = interp_double_cmp(a->value.d, 0.0);
    return true;
}

// A branch's distance operand: its length and the target.
template <Enc E> constexpr int fp_distance_size = E == E_REL16 ? 2 : 1;
template <Enc E>
static inline __attribute__((always_inline)) unsigned char *fp_target(unsigned char *at)
{
    if constexpr (E == E_REL16) return at + int16_t(uint16_t(be16(at)));
    else if constexpr (E == E_FWD8) return at + *at;
    else return at - *at;
}

// The bounds of the stacks for a 4GL call, as addresses: the highest stack
// top at which a call is allowed (op_push_frame's evaluation-stack reserve)
// and the first frame that is refused (its address-stack limit). They
// follow from the current process's stacks and the resources S_STACK and
// A_STACK, which only code outside the fast paths changes: interp_execute
// computes them when it starts and again after each instruction done by
// the table (fp_bounds_update in FP_LOAD).
// The same holds for what a line instruction must do (L_LINE): the line
// hook, the process's debugger state, the profiler's end of a process, a
// pending re-entry and the debugging interpreter's line trace change only
// there (an outside stop of the twin is looked at on every line).
enum FpLineMode : uint32_t { FP_LINE_PLAIN, FP_LINE_QUIET, FP_LINE_TABLE };
struct FpCallBounds {
    uintptr_t stack_top_max;
    uintptr_t frame_refused;
    uint32_t line_mode;           // FpLineMode
    ProcessHeader *line_process;  // the current process, for its line
    int32_t *line_counts;         // the instance's line counts, or null
    const unsigned char *line_code;   // its code, where line_counts start
    // A source whose line instructions only note where they stand (and
    // are counted): the quiet lines' source, or in plain mode the last one
    // met; null while none is known. Any other source is looked at by
    // fp_line_other.
    const char *line_source;
    // Calls and returns go the general way (the process is timed, or the
    // flow traces are on): both change only outside the loop's own steps.
    bool calls_general;
};
static FpCallBounds fp_bounds;
// Which lines' records pass at once in this slice (quick_silence, below).
static uintptr_t fp_silent_key;

// The last line instruction a plain or quiet line noted, whose bookkeeping
// (the line number of the CPU and of the process, the statement's pc and
// stack top in _cpu, and for a quiet line the debugger's resume point) is
// written only when something may read it: before every instruction done
// by the table, at the end of a slice and at the interpreter's other ways
// out (interp_line_sync); a call or return keeps the resume point's frame
// and instance, which are the ones of the line (fp_pin). Null while
// nothing is deferred. `resume` is the quiet lines' resume point while the current
// slice runs in quiet mode (fp_bounds.line_mode), else null.
struct FpLineNote {
    unsigned char *at;      // the line instruction's opcode
    InterpLineResume *resume;
    VmStackEntry *top;      // the stack top there (apart from `at`: two
                            // plain stores, not one packed)
};
static FpLineNote fp_line;

// A quiet line's note kept at a 4GL call or return with the frame and
// instance of the moment (the resume point's), the note itself cleared:
// written by the next reader unless a line noted since (fp_line.at, which
// is newer) is written instead. Null while none is kept.
struct FpLinePin {
    unsigned char *at;
    VmStackEntry *top;
    AddressStackFrame *frame;
    ObjectInProcess *object;
};
static FpLinePin fp_pin;

static inline __attribute__((always_inline)) void fp_line_put(unsigned char *at, VmStackEntry *top,
                                                              AddressStackFrame *frame,
                                                              ObjectInProcess *object)
{
    int32_t line = int32_t(be16(at + 1));
    _cpu.line = line;
    if (fp_bounds.line_process) fp_bounds.line_process->cpu.line = line;
    _cpu.pc = at + 6;
    _cpu.stack_top = top;
    if (InterpLineResume *resume = fp_line.resume) {
        resume->pc = at;
        resume->top = top;
        resume->frame = frame;
        resume->object = object;
    }
}

static __attribute__((noinline)) void fp_line_write(void)
{
    unsigned char *at = fp_line.at;
    if (at) {
        fp_line.at = nullptr;
        fp_pin.at = nullptr;
        fp_line_put(at, fp_line.top, _cpu.frame, _cpu.object);
    } else if ((at = fp_pin.at)) {
        fp_pin.at = nullptr;
        fp_line_put(at, fp_pin.top, fp_pin.frame, fp_pin.object);
    }
}

static inline __attribute__((always_inline)) void fp_line_sync(void)
{
    if (uintptr_t(fp_line.at) | uintptr_t(fp_pin.at)) fp_line_write();
}

// At a 4GL call or return: only the resume point's frame and instance are
// the ones of the moment, so a note with a resume point keeps them (the
// callee's or the caller's next line usually comes before any reader);
// without one, what the note gives later is the same.
static inline __attribute__((always_inline)) void fp_line_sync_frame(void)
{
    if (fp_line.resume && fp_line.at) {
        fp_pin = {fp_line.at, fp_line.top, _cpu.frame, _cpu.object};
        fp_line.at = nullptr;
    }
}

void interp_line_sync(void) { fp_line_sync(); }

template <bool Twin>
static inline __attribute__((always_inline)) void fp_bounds_update(void)
{
    // (Through an address the compiler does not know: kept in a register
    // across the table's instructions, the address would be set before
    // every indirect jump of the loop.)
    FpCallBounds *bounds = &fp_bounds;
    asm volatile("" : "+r"(bounds));
    ProcessHeader *p = proces_header;
    uint32_t mode = FP_LINE_PLAIN;
    // (Lines of code without strings, whose source names cannot be formed,
    // go through the table as well.)
    if (!p || p->end_through_profiler || (_cpu.status & CPU_ENTRY) || !_cpu.strings_start)
        mode = FP_LINE_TABLE;
    else if (has_ui && _cpu.strings_start)
        mode = p == interp_quiet_lines.process && interp_quiet_lines.resume ? FP_LINE_QUIET : FP_LINE_TABLE;
    if constexpr (Twin) {
        if ((DEBUG_LEVEL & VM_DBG_FUN) && tracelevel > 2) mode = FP_LINE_TABLE;   // -dbgfun's line trace
    }
    bounds->line_mode = mode;
    bounds->line_process = p;
    fp_line.resume = mode == FP_LINE_QUIET ? interp_quiet_lines.resume : nullptr;
    ObjectInProcess *o = _cpu.object;
    bounds->line_counts = o ? o->line_table : nullptr;
    bounds->line_code = o ? o->code : nullptr;
    bounds->line_source = mode == FP_LINE_QUIET ? interp_quiet_lines.source : nullptr;
    fp_silent_key = Twin || mode == FP_LINE_TABLE ? 0
                    : mode == FP_LINE_PLAIN       ? 1
                                                  : uintptr_t(bounds->line_source);
    int limit = A_STACK > 0 ? A_STACK : 500;
    bounds->stack_top_max =
        uintptr_t(_cpu.stack_base) +
        uintptr_t((intptr_t(S_STACK) - INTERP_STACK_RESERVE) * intptr_t(sizeof(VmStackEntry)));
    bounds->frame_refused =
        uintptr_t(_cpu.frame_base) + uintptr_t(intptr_t(limit) * intptr_t(sizeof(AddressStackFrame)));
    bounds->calls_general = (_cpu.status & CPU_TIMING) || op_flow_traced();
}

// A line instruction of a source that is not fp_bounds.line_source: false
// when the line hook or the table has something to do at it; otherwise its
// source becomes the one whose lines pass at once (in plain mode every
// source's lines only note where they stand).
static __attribute__((noinline)) bool fp_line_other(const char *source)
{
    uint32_t mode = fp_bounds.line_mode;
    if (mode == FP_LINE_TABLE || (mode == FP_LINE_QUIET && source != interp_quiet_lines.source))
        return false;
    fp_bounds.line_source = source;
    return true;
}

// The frame a 4GL call pushes, when the stacks have room for it (else the
// table's function reports the overflow): the tests of op_push_frame on
// the addresses of fp_bounds.
static inline __attribute__((always_inline)) AddressStackFrame *fp_call_frame(const VmStackEntry *top)
{
    if (intptr_t(uintptr_t(top) - fp_bounds.stack_top_max) > 0) return nullptr;
    AddressStackFrame *f = (_cpu.frame ? _cpu.frame : _cpu.frame_base) + 1;
    if (intptr_t(uintptr_t(f) - fp_bounds.frame_refused) >= 0) return nullptr;
    return f;
}

// Binds a parameter as op_bind does, in the cases that cannot fail: kinds
// that agree, and a reference to a string or array or a number assigned.
static inline __attribute__((always_inline)) bool fp_bind(VmValueCell *param, VmValueCell *arg,
                                                           uint32_t entry)
{
    uint32_t pk = param->flags & ARG_KINDS;
    uint32_t ak = arg->flags & ARG_KINDS;
    if (arg->flags & SYM_EXPR) ak &= ~SYM_ARRAY;
    if (pk != ak) return false;
    if ((entry & 0x8000) && (param->flags & (SYM_STRING | SYM_ARRAY))) {
        param->value.p.data = arg->value.p.data;
        param->value.p.base = arg->value.p.base;
        param->data_end = arg->data_end;
        param->size = arg->size;
        param->flags = (param->flags & ~(SYM_FIXED | SYM_ZSS_STRING)) |
                       (arg->flags & (SYM_FIXED | SYM_ZSS_STRING));
        return true;
    }
    return fp_assign(param, arg);
}

// Binds a parameter to its argument when both are plain numbers of one
// kind (no pointer bit in either): op_bind then assigns the value, whether
// it is passed by value or by reference. False (nothing done) otherwise.
static inline __attribute__((always_inline)) bool fp_bind_number(VmValueCell *param,
                                                                  const VmValueCell *arg)
{
    constexpr uint32_t mask = FP_KIND | SYM_POINTER;
    uint32_t pk = param->flags & mask;
    if (pk != (arg->flags & mask)) return false;
    if (pk == SYM_LONG) {
        param->value.l = arg->value.l;
        return true;
    }
    if (pk == SYM_DOUBLE) {
        param->value.d = arg->value.d;
        return true;
    }
    return false;
}

// Binds parameters from+1 .. argc of the descriptor at link (the ones
// before are bound), as op_bind does: the cases that cannot fail directly,
// from the first one that may on by op_bind, which converts or reports.
static __attribute__((noinline)) void fp_bind_rest(InterpRegisters *r, const unsigned char *link,
                                                   unsigned argc, unsigned from,
                                                   const DllFunctionEntry *e,
                                                   const AddressStackFrame *f)
{
    VmStackEntry *args = f->stack_mark - f->argc + 1;
    unsigned k = from;
    for (; k < argc; ++k) {
        uint32_t entry = be16(link + 10 + 2 * k);
        auto *param = static_cast<VmValueCell *>(r->symbols[entry & 0x7FFF]);
        if (!fp_bind(param, args[k].cell, entry)) break;
    }
    if (k == argc) return;
    FunctionDescriptor d{link, int(argc), int(be16(link + 6)), int(be16(link + 8))};
    for (int j = int(k) + 1; j <= int(argc); ++j) op_bind(r, d, e, f, j);
}

// The hand-back of op_RET for parameters 1..n of the descriptor at link
// when every number passed by reference is one the assignment rule moves
// without a conversion that can fail: strings and arrays get the callee's
// view, numbers their value. False, with nothing changed, otherwise.
static __attribute__((noinline)) bool fp_ret_hand_back(const AddressStackFrame *f,
                                                       void **callee_symbols,
                                                       const unsigned char *link, unsigned n)
{
    const unsigned char *params = link + 10;   // parameter k (from 0) at params[2k]
    VmStackEntry *args = f->stack_mark - f->argc + 1;   // its argument in args[k]
    for (unsigned k = 0; k < n; ++k) {
        if (!(params[2 * k] & 0x80)) continue;
        auto *param = static_cast<VmValueCell *>(callee_symbols[be16(params + 2 * k) & 0x7FFF]);
        if (!(param->flags & (SYM_STRING | SYM_ARRAY)) && !fp_can_assign(args[k].cell, param))
            return false;
    }
    for (unsigned k = 0; k < n; ++k) {
        if (!(params[2 * k] & 0x80)) continue;
        auto *param = static_cast<VmValueCell *>(callee_symbols[be16(params + 2 * k) & 0x7FFF]);
        VmValueCell *arg = args[k].cell;
        if (param->flags & (SYM_STRING | SYM_ARRAY)) op_ret_reference(arg, param);
        else fp_do_assign(arg, param);
    }
    return true;
}

// ---------------------------------------------------------- near the stack's end
//
// No instruction pushes more than one entry (a fused step of n instructions
// pushes at most n, one per tick it counts, and writes at most one entry
// beyond the stack top it leaves), and inside a slice the stack changes
// only by what the instructions push and pop. So a slice of n ticks that
// starts at least n entries below the evaluation stack's last entry cannot
// start an instruction beyond it, and interp_execute runs it without
// looking at the stack. A slice that starts nearer the end runs here.
//
// While the stack is not ready to its end, its last entry is the ready
// part's (interp_stack_last): a slice that would start nearer than its
// ticks first readies the entries it can reach, and only the real end
// makes it run here.

bool interp_stack_near_end_slow(const InterpRegisters *r)
{
    if (!_cpu.stack_base || S_STACK <= 0) return false;
    if (long(interp_stack_last() - r->top) >= long(_cpu.slice)) return false;
    interp_stack_reach(r->top, _cpu.slice);
    return long(interp_stack_last() - r->top) < long(_cpu.slice);
}

// A stack top beyond the ready part: true when it is beyond the real last
// entry, else the entries the rest of the slice can reach are made ready.
static __attribute__((noinline)) bool interp_stack_beyond_end(const InterpRegisters *r)
{
    if (r->top - _cpu.stack_base >= long(S_STACK)) return true;
    interp_stack_reach(r->top, _cpu.slice);
    return false;
}

void interp_execute_checked(InterpRegisters *r)
{
    for (;;) {
        if (--_cpu.slice < 1) return;
        if (_cpu.stack_base && r->top > interp_stack_last() && interp_stack_beyond_end(r)) {
            long depth = long(r->top - _cpu.stack_base);
            r->top = _cpu.stack_base + (S_STACK - 1);
            _cpu.stack_top = r->top;
            mul_vsh_error("%d: Symbol stack overflow %ld\n", proces_header ? proces_header->pid : 0,
                          depth);
            interp_end_slice();
            return;
        }
        unsigned op = *r->pc++;
        if (op > unsigned(INTERP_LAST_OPCODE)) return;
        interp_ops[op](r);
    }
}

// ---------------------------------------------------------- fused steps
//
// A few sequences that compiled code is made of are recognised at run time
// from the code bytes themselves and done in one step:
//  - PUSH x, a second push (PUSH, PUSH_B, PUSHBYTE, PUSHINT, PUSHLONG) and
//    a compare-and-branch: the test of a loop or condition;
//  - the same after X_INCR or X_DECR: a count and its loop test;
//  - PUSH t, TXY_op a b, MOVE: an assignment of a sum, difference, ...;
//  - XY_MOVE, XY_MOVE: moves come in runs.
// A fused step is taken only when the slice has room for all of its
// instructions (each one needs a tick left), counts one tick for each, and
// writes the evaluation stack's entries as the single instructions would;
// so slices, hand-over points, results and the stack are the same as one
// instruction at a time. Its parts are the plain cases of the labels below;
// when one part is not plain, nothing is fused and the first instruction
// runs alone. The bytes are read each time, so code the debugger changed is
// seen at once. In the same way a relative call goes straight on to the
// callee's SUB_TEXT and a return to a MOVE, by a direct jump to the label
// (the tick counted), without the table.

// Condition and encoding of each compare-and-branch opcode: bits 0..2 the
// outcomes (less, equal, greater) that branch, bits 3..4 the encoding + 1;
// 0 for every other opcode.
static constexpr std::array<uint8_t, 256> fp_cmp_branches()
{
    std::array<uint8_t, 256> t{};
    constexpr uint8_t gt = 4, ge = 6, lt = 1, le = 3, eq = 2, ne = 5;
    const uint8_t conds[6] = {gt, ge, lt, le, eq, ne};
    const int first[3] = {CBGT, F_CBGT, B_CBGT};   // each followed by GE LT LE EQ NE
    for (int e = 0; e < 3; ++e)
        for (int c = 0; c < 6; ++c) t[size_t(first[e] + c)] = uint8_t(conds[c] | (e + 1) << 3);
    return t;
}
static constexpr std::array<uint8_t, 256> fp_cmp_branch = fp_cmp_branches();
static_assert(fp_cmp_branch[CBNE] == (5 | 1 << 3) && fp_cmp_branch[F_CBLT] == (1 | 2 << 3) &&
                  fp_cmp_branch[B_CBLE] == (3 | 3 << 3),
              "compare-and-branch opcodes in the order GT GE LT LE EQ NE");

// PUSH x (x plain, pushed at entry first - 1) followed at p by a push and a
// compare-and-branch: does the second push into entry `second`, compares
// and returns where execution goes on; null (nothing done) when the bytes
// are another sequence or an operand is not plain.
static inline __attribute__((always_inline)) unsigned char *
fp_push_cmp_branch(unsigned char *p, const VmValueCell *x, VmStackEntry *second, void **symbols)
{
    unsigned code = p[0];
    const VmValueCell *y = nullptr;
    int32_t k = 0;
    int size;
    if (code == PUSHBYTE) {
        k = p[1];
        size = 2;
    } else if (code == PUSHLONG) {
        k = int32_t(be32(p + 1));
        size = 5;
    } else if (code == PUSHINT) {
        k = int32_t(be16(p + 1));
        size = 3;
    } else if (code == PUSH) {
        y = static_cast<VmValueCell *>(symbols[be16(p + 1)]);
        size = 3;
        if (!fp_plain(y)) return nullptr;
    } else if (code == PUSH_B) {
        y = static_cast<VmValueCell *>(symbols[p[1]]);
        size = 2;
        if (!fp_plain(y)) return nullptr;
    } else {
        return nullptr;
    }
    unsigned kind = fp_cmp_branch[p[size]];
    if (!kind) return nullptr;
    int cmp = 0;
    if (y) {
        fp_compare(x, y, &cmp);
        second->cell = const_cast<VmValueCell *>(y);
    } else {
        if (x->flags & SYM_LONG) cmp = x->value.l < k ? -1 : (x->value.l > k ? 1 : 0);
        else cmp = interp_double_cmp(x->value.d, double(k));
        op_make_long(second, k);
    }
    unsigned char *at = p + size + 1;   // the distance operand
    unsigned char *target, *next;
    switch (kind >> 3) {
    case 1:
        target = fp_target<E_REL16>(at);
        next = at + 2;
        break;
    case 2:
        target = fp_target<E_FWD8>(at);
        next = at + 1;
        break;
    default:
        target = fp_target<E_BWD8>(at);
        next = at + 1;
        break;
    }
    return (kind & (1u << (cmp + 1))) ? target : next;
}

// The test of a counted loop at `at`, as a branch back after a count
// reaches it: PUSH_B or PUSH y of a plain long, PUSHBYTE, PUSHINT or
// PUSHLONG k, and
// a compare-and-branch of a one-byte distance. Writes the two pushed
// entries (from `first`) as the pushes would, pops them, and returns where
// execution goes on; null (nothing done) for any other sequence or kind,
// which then runs an instruction at a time.
static inline __attribute__((always_inline)) unsigned char *
fp_loop_test(unsigned char *at, VmStackEntry *first, void **symbols)
{
    unsigned code = at[0];
    unsigned char *p;
    const VmValueCell *y;
    if (code == PUSH_B) {
        y = static_cast<VmValueCell *>(symbols[at[1]]);
        p = at + 2;
    } else if (code == PUSH) {
        y = static_cast<VmValueCell *>(symbols[be16(at + 1)]);
        p = at + 3;
    } else {
        return nullptr;
    }
    int32_t k;
    if (p[0] == PUSHBYTE) {
        k = p[1];
        p += 2;
    } else if (p[0] == PUSHLONG) {
        k = int32_t(be32(p + 1));
        p += 5;
    } else if (p[0] == PUSHINT) {
        k = int32_t(be16(p + 1));
        p += 3;
    } else {
        return nullptr;
    }
    unsigned kind = fp_cmp_branch[p[0]];
    // Encodings 2 and 3 (forward and backward one-byte distances): bit 4.
    if (!(kind & 0x10) || !y || (y->flags & (FP_NOT_PLAIN | SYM_LONG)) != SYM_LONG) return nullptr;
    int32_t x = y->value.l;
    unsigned outcome = x < k ? 1u : x == k ? 2u : 4u;   // the bit of kind that branches
    first[0].cell = const_cast<VmValueCell *>(y);
    op_make_long(&first[1], k);
    if (!(kind & outcome)) return p + 2;
    return (kind >> 3) == 2 ? p + 1 + p[1] : p + 1 - p[1];
}

// PUSH t followed at p by TXY_op a b and MOVE: t := a op b, with the
// result in entry `second` as TXY_ left it; null (nothing done) for another
// sequence, a cell that is not a plain number, or a faulting division.
template <ArithOp Op>
static inline __attribute__((always_inline)) unsigned char *
fp_txy_move(unsigned char *p, VmValueCell *t, uint32_t tk, const VmValueCell *a,
            const VmValueCell *b, VmStackEntry *second)
{
    Num v;
    if (!fp_arith<Op>(a, b, &v)) return nullptr;
    fp_put(second, v);
    // MOVE: the number-to-number case of the assignment rule (t is plain,
    // of kind tk).
    if (tk == SYM_DOUBLE) t->value.d = v.is_long ? double(v.l) : v.d;
    else t->value.l = v.is_long ? v.l : interp_to_long(v.d);
    op_reset_scratch();
    return p + 6;
}
static inline __attribute__((always_inline)) unsigned char *
fp_push_txy_move(unsigned char *p, VmValueCell *t, VmStackEntry *second, void **symbols)
{
    unsigned code = p[0];
    if (code < TXY_ADD || code > TXY_MOD || p[5] != MOVE) return nullptr;
    auto *a = static_cast<VmValueCell *>(symbols[be16(p + 1)]);
    auto *b = static_cast<VmValueCell *>(symbols[be16(p + 3)]);
    uint32_t tk = t->flags & FP_KIND;
    if (!fp_plain2(a, b) || (tk != SYM_LONG && tk != SYM_DOUBLE)) return nullptr;
    switch (code) {
    case TXY_ADD: return fp_txy_move<A_ADD>(p, t, tk, a, b, second);
    case TXY_SUB: return fp_txy_move<A_SUB>(p, t, tk, a, b, second);
    case TXY_MUL: return fp_txy_move<A_MUL>(p, t, tk, a, b, second);
    case TXY_DIV: return fp_txy_move<A_DIV>(p, t, tk, a, b, second);
    default: return fp_txy_move<A_MOD>(p, t, tk, a, b, second);
    }
}

// ---------------------------------------------------------- quickened forms
//
// The first time an instruction that can start one of the sequences below
// runs in an instance, the interpreter decodes the sequence once: the cells
// its operands name (symbol-table entries do not change once the code that
// names them runs), its constant and the places it can go on at. What it
// found is kept in a record of the instance's InterpQuickArea, and the slot
// of the instruction's code offset points at the record (or says that
// nothing starts there). Later runs of that instruction go straight to the
// sequence's handler, which only tests what can change: the kinds of the
// cells and the ticks left in the slice. When a test fails, the first
// instruction runs by its own label, as without the record, so a cell whose
// kind changed (a string assigned to a based variable, a reference bound
// anew) falls back there. The handlers write the evaluation stack, count
// the ticks and end where the instructions one at a time would.
//
// The slots and records live in an anonymous mapping of the process, apart
// from the code: the object's bytes are never written, whether they lie in
// the shared-memory directory or not; listings, SWITCH_T offsets and the
// debugger read the same code. Pages of the mapping are made only where
// the code runs. A slot is written once, when its byte is first run as an
// opcode, so a byte that another decoding of the code takes as an operand
// keeps the first reading and the second is not quickened.
//  - X_INCR x or X_DECR x, B_BRA or F_BRA, and the loop test it reaches
//    (PUSH_B or PUSH y of a plain long, PUSHBYTE, PUSHINT or PUSHLONG k, a
//    compare-and-branch with a one-byte distance): the count of a loop, its
//    branch back and its test;
//  - PUSH_B t or PUSH t, TXY_op a b, MOVE: t := a op b;
//  - XY_MOV_B, XY_MOV_B: two moves between numbers of one kind;
//  - up to QUICK_PUSHES pushes of cells or constants and a relative call;
//  - SUB_TEXT once the function's symbols are made, and RET for the frame
//    of the function it was first run in: entry and return with the
//    descriptor (SUB_LINK) decoded;
//  - TXY_op a b not followed by MOVE (a RET after it is started at once),
//    and XXY_op a b;
//  - LINE, with its line and source name decoded (a run of them in one
//    source, as a function starts, in one step), and X_INCR x or X_DECR
//    x, LINE, a branch back and its loop test as above (the count as the
//    last statement of a loop compiled with lines): both only while the
//    line has nothing for the line hook or the table to do, which the
//    handler looks at each time as LINE's label does (else the line
//    instruction, or the count, runs by its own label), or which the
//    record's label already says (quick_line_labels: in the fast loop the
//    records of lines that pass at once get labels that do not look);
//  - a single LINE and the instruction after it when that one starts a
//    sequence above (a statement's line and its first step): the line as
//    above, then that sequence's handler; a statement's line before the
//    count with its line, both passing at once, is one step with it.
// Sums whose cells were all doubles or all longs (or a double and a long)
// when first run get a form of their own, which tests the three kinds at
// once. A handler that ends at a fixed place goes on to the record of the
// instruction there (kept in its own record once that one has it) without
// the dispatch.

enum QuickKind : int {
    QK_COUNT_LOOP_INCR,
    QK_COUNT_LOOP_DECR,
    QK_ASSIGN_ADD,   // .. QK_ASSIGN_MOD in the order of TXY_ADD .. TXY_MOD
    QK_ASSIGN_SUB,
    QK_ASSIGN_MUL,
    QK_ASSIGN_DIV,
    QK_ASSIGN_MOD,
    QK_MOVE2_B,
    QK_PUSHES_CALL,
    QK_ENTRY,
    QK_RET,
    // t := a op b when all three were doubles, or longs, when first run
    // (in the order of TXY_ADD ..; the longs' division and remainder, which
    // can fault, are left to QK_ASSIGN_DIV and QK_ASSIGN_MOD).
    QK_ASSIGN_DD_ADD,
    QK_ASSIGN_DD_SUB,
    QK_ASSIGN_DD_MUL,
    QK_ASSIGN_DD_DIV,
    QK_ASSIGN_DD_MOD,
    QK_ASSIGN_LL_ADD,
    QK_ASSIGN_LL_SUB,
    QK_ASSIGN_LL_MUL,
    // TXY_op a b not followed by MOVE: the result pushed (in the order of
    // TXY_ADD ..), for any plain numbers, or three doubles, or three longs.
    QK_PUSHED_ADD,
    QK_PUSHED_SUB,
    QK_PUSHED_MUL,
    QK_PUSHED_DIV,
    QK_PUSHED_MOD,
    QK_PUSHED_DD_ADD,
    QK_PUSHED_DD_SUB,
    QK_PUSHED_DD_MUL,
    QK_PUSHED_DD_DIV,
    QK_PUSHED_DD_MOD,
    QK_PUSHED_LL_ADD,
    QK_PUSHED_LL_SUB,
    QK_PUSHED_LL_MUL,
    // XXY_op a b: a := a op b (in the order of XXY_ADD ..), for any plain
    // numbers, two doubles, two longs, or a double and a long.
    QK_UPDATE_ADD,
    QK_UPDATE_SUB,
    QK_UPDATE_MUL,
    QK_UPDATE_DIV,
    QK_UPDATE_MOD,
    QK_UPDATE_DD_ADD,
    QK_UPDATE_DD_SUB,
    QK_UPDATE_DD_MUL,
    QK_UPDATE_DD_DIV,
    QK_UPDATE_DD_MOD,
    QK_UPDATE_LL_ADD,
    QK_UPDATE_LL_SUB,
    QK_UPDATE_LL_MUL,
    QK_UPDATE_DL_ADD,
    QK_UPDATE_DL_SUB,
    QK_UPDATE_DL_MUL,
    // A line instruction with its line and source decoded, and the count of
    // a loop with a line instruction between the count and its branch back
    // (the statement's end, which compiled code with lines puts there).
    QK_LINE,
    QK_COUNT_LINE_LOOP_INCR,
    QK_COUNT_LINE_LOOP_DECR,
    // A line instruction and the quickened instruction after it (a
    // statement's line and its first step) in one record: the line is
    // noted, then the second one's handler runs (`inner`).
    QK_LINE_THEN,
    QK_LINES_THEN,   // the same after a run of line instructions
    // The count of a loop whose test reads the counted variable itself, a
    // long when first run: one look at its kind.
    QK_COUNT_LOOP_SAME_INCR,
    QK_COUNT_LOOP_SAME_DECR,
    // Two moves whose four cells were doubles, or longs, when first run.
    QK_MOVE2_DD,
    QK_MOVE2_LL,
    // t := a op b of three doubles, or longs, and the two short moves after
    // it when they only move between those three (a recurrence's step:
    // t = a + b, a = b, b = t), in the order of QK_ASSIGN_DD_ADD ..
    QK_ASSIGN_MOVE2_DD_ADD,
    QK_ASSIGN_MOVE2_DD_SUB,
    QK_ASSIGN_MOVE2_DD_MUL,
    QK_ASSIGN_MOVE2_DD_DIV,
    QK_ASSIGN_MOVE2_DD_MOD,
    QK_ASSIGN_MOVE2_LL_ADD,
    QK_ASSIGN_MOVE2_LL_SUB,
    QK_ASSIGN_MOVE2_LL_MUL,
    QK_COUNT
};

// The most pushes before a call that one record covers.
constexpr int QUICK_PUSHES = 4;
// The most line instructions in a row that one record covers.
constexpr int QUICK_LINE_RUN = 8;

// What one quickened instruction's handler needs.
struct QuickSite {
    const void *label;      // the handler
    const void *plain;      // the first instruction's own label
    int32_t kind;           // the record's kind (QuickKind)
    VmValueCell *x, *y, *a, *b;
    unsigned char *taken;   // a loop test's branch
    unsigned char *next;    // where execution goes on otherwise
    int32_t k;              // a loop test's constant
    // A line instruction's opcode (the record's own, or the one inside a
    // counted loop), its line and its source name as the line hook gets it.
    unsigned char *line_at;
    int32_t line;
    uintptr_t line_offset;   // line_at's offset in the code, its line count's index
    int32_t *line_count;     // that line count (fp_count_sink without counts)
    const char *source;
    // A run of line instructions of one source one after the other (a
    // function's first lines): how many, the last one in line_at.
    int32_t line_run;
    // QK_LINE_THEN: the line instructions' run (as line_run, its last one
    // at prefix_at), their source name, the last one's offset, and the
    // handler of the instruction after them, whose fields are the rest of
    // the record (`plain` is then that instruction's own label).
    unsigned char *prefix_at;
    int32_t prefix_run;
    const char *prefix_source;
    uintptr_t prefix_offset;
    int32_t *prefix_count;   // the last one's line count, as line_count
    const void *inner;
    int32_t inner_kind;
    uint32_t branch_on;     // outcomes that branch: 1 less, 2 equal, 4 greater
    // Pushes before a call: cell (null for a constant) or constant each,
    // and the call's label.
    int32_t pushes;
    VmValueCell *push_cell[QUICK_PUSHES];
    int32_t push_value[QUICK_PUSHES];
    const void *call;
    // The call decoded: its return position (the operand after its count)
    // and what the frame gets (`argc` the count passed, `call_drop`); the
    // callee's entry in `taken`, and the entry's record in `then_taken`
    // once it has one of kind QK_ENTRY taking at most the count passed.
    unsigned char *return_at;
    uint32_t call_drop;
    // The moves after an assignment (QK_ASSIGN_MOVE2_x): target, source,
    // target, source, each one of the assignment's three cells; `step`
    // when they are a := b, b := t of three distinct cells (the values are
    // then stored from the registers, not read back from the cells).
    VmValueCell *move[4];
    bool step;
    // Function entry and return: the function's entry in the instance's
    // table, its descriptor (SUB_LINK), its parameter count, whether a
    // second activation must go the general way, the first parameters'
    // by-reference bits (1 the first, 2 the second), and for a return the
    // instance and the SUB_TEXT (in `taken`) of the frame it was made for.
    DllFunctionEntry *function;
    const unsigned char *link;
    uint32_t argc;
    bool recursion_guard;
    uint32_t references;
    bool hands_back;   // a parameter the return may hand back (by reference, or past the second)
    ObjectInProcess *instance;
    // The records of the instructions at `next` and `taken` once they have
    // one (read from their slots on the way there, then kept): a handler
    // goes on to them directly.
    QuickSite *then_next;
    QuickSite *then_taken;
    // A relative call whose callee's whole body is one pushed operation of
    // two numbers and a RET: that operation's record (the entry's
    // successor), what the call is (QuickLeaf), and the record of the
    // instruction after the call and its MOVE.
    QuickSite *leaf_body;
    QuickSite *then_return;
    uint8_t leaf;
    uint8_t leaf_looks;   // times it was looked at while not known
};

// What a call record is to the one-step call (QH_LEAF_CALL): not yet known
// (the callee's entry has no record or no successor yet), not one it
// takes, or one it takes: a value call with a MOVE after it whose target
// and arguments are all the call's own pushes (its target a cell).
enum QuickLeaf : uint8_t { QUICK_LEAF_UNKNOWN, QUICK_LEAF_NONE, QUICK_LEAF_DIRECT };

// A slot, keyed by the byte after the instruction's opcode (where the
// program counter stands when its label starts): 0 not yet run, else a
// record. An instruction with nothing to quicken gets its opcode's record
// of `quick_plain`, whose handler is the instruction's own label.
// Slots below and above the code's own, never written: a slice that starts
// outside the instance's code finds 0 in them and runs plainly.
constexpr size_t QUICK_SLACK = size_t(1) << 16;

struct InterpQuickArea {
    unsigned char *code;      // the instance's code, `size` bytes
    size_t size;
    // The object record and its generation the forms were decoded from:
    // another one (a reload, a patch) has the forms made anew.
    const LoadedObject *object;
    uint32_t generation;
    uintptr_t *slots;         // slots[i]: code byte i
    QuickSite *free, *end;    // records not yet used
    QuickSite *records;       // the first record (records run up to free)
    // The lines that pass at once (fp_silent_key) the labels of the line
    // records were last set for, and how often they were set; an area
    // whose key changed too often keeps the checking labels (frozen).
    uintptr_t silent_key;
    uint32_t silent_switches;
    bool silent_frozen;
    void *map;
    size_t map_size;
    // The debugging interpreter's own forms of the same instance: its
    // records hold its own labels (made on its first run there).
    InterpQuickArea *twin;
};

// The area of an instance that cannot have one (no code, no mapping); its
// object record is none of the loader's, so it is never taken as stale.
static const LoadedObject quick_no_object{};
static InterpQuickArea quick_unavailable = [] {
    InterpQuickArea a{};
    a.object = &quick_no_object;
    return a;
}();

static InterpQuickArea *quick_area_make(ObjectInProcess *o)
{
    const LoadedObject *lo = o->object;
    if (!lo || !lo->header || !o->code) return &quick_unavailable;
    size_t size = lo->header->file.section[OBJ_SEC_CODE].size;
    if (size == 0) return &quick_unavailable;
    constexpr size_t page = 4096;
    // A record per quickened instruction; every one is at least two bytes.
    size_t records = size / 2 + 2;
    size_t slots_at = (sizeof(InterpQuickArea) + 63) & ~size_t(63);
    size_t records_at = slots_at + (size + 2 * QUICK_SLACK) * sizeof(uintptr_t);
    size_t total = (records_at + records * sizeof(QuickSite) + page - 1) & ~(page - 1);
    void *m = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
    if (m == MAP_FAILED) return &quick_unavailable;
    auto *a = new (m) InterpQuickArea{};
    char *base = static_cast<char *>(m);
    a->code = o->code;
    a->size = size;
    a->object = lo;
    a->generation = lo->generation;
    a->slots = reinterpret_cast<uintptr_t *>(base + slots_at) + QUICK_SLACK;
    a->free = reinterpret_cast<QuickSite *>(base + records_at);
    a->records = a->free;
    a->end = a->free + records;
    a->map = m;
    a->map_size = total;
    return a;
}

void interp_quick_release(ObjectInProcess *o)
{
    if (!o || !o->quick) return;
    InterpQuickArea *a = o->quick;
    o->quick = nullptr;
    if (a == &quick_unavailable) return;
    if (InterpQuickArea *t = a->twin; t && t != &quick_unavailable) munmap(t->map, t->map_size);
    munmap(a->map, a->map_size);
}

// Which line records of the fast loop may skip the looks at the line hook
// and the table (their lines have nothing for them in the current slice):
// 0 none, 1 every one (no line hook: plain mode), else the address of the
// one source name whose lines pass (the quiet lines'). Set with the slice's
// bounds; the records of an instance get the labels that go with it when
// the loop starts on the instance's code or the key changed (quick_offset),
// so a switch of the debugger (set at a hand-over) holds from the next
// instruction on, as the looks at each line would find it. The debugging
// interpreter's records always look. (Defined with the slice's bounds.)
// The fast loop's labels of the line kinds: the ones that look (as every
// other kind's) and the ones that do not (null for the other kinds).
static const void *fp_check_labels[QK_COUNT];
static const void *fp_silent_labels[QK_COUNT];
// A statement's line and a loop's count with its line (QK_LINE_THEN of a
// QK_COUNT_LINE_LOOP_x), both passing: one step that notes only the second
// line (nothing between them looks at the first), by the count's kind.
static const void *fp_silent_count_line_labels[2];
// Key changes of one instance after which its records keep looking: each
// change walks its records.
constexpr uint32_t QUICK_SILENT_SWITCHES = 64;

static inline bool quick_line_passes(uintptr_t key, const char *source)
{
    return key == 1 || (key > 1 && key == uintptr_t(source));
}
static inline bool quick_is_count_line(int32_t kind)
{
    return kind == QK_COUNT_LINE_LOOP_INCR || kind == QK_COUNT_LINE_LOOP_DECR;
}

// The labels of a line record of the fast loop for a key (other kinds are
// left as they are).
static void quick_line_labels(QuickSite *q, uintptr_t key)
{
    auto label = [&](int32_t kind, const char *source) {
        return quick_line_passes(key, source) ? fp_silent_labels[kind] : fp_check_labels[kind];
    };
    switch (q->kind) {
    case QK_LINE:
    case QK_COUNT_LINE_LOOP_INCR:
    case QK_COUNT_LINE_LOOP_DECR:
        q->label = label(q->kind, q->source);
        break;
    case QK_LINE_THEN:
    case QK_LINES_THEN:
        q->label = label(q->kind, q->prefix_source);
        if (quick_is_count_line(q->inner_kind)) {
            q->inner = label(q->inner_kind, q->source);
            if (q->kind == QK_LINE_THEN && quick_line_passes(key, q->prefix_source) &&
                quick_line_passes(key, q->source))
                q->label = fp_silent_count_line_labels[q->inner_kind == QK_COUNT_LINE_LOOP_DECR];
        }
        break;
    default:
        break;
    }
}

static __attribute__((noinline)) void quick_silence(InterpQuickArea *a, uintptr_t key)
{
    if (++a->silent_switches > QUICK_SILENT_SWITCHES) {
        a->silent_frozen = true;
        key = 0;
    }
    for (QuickSite *q = a->records; q < a->free; ++q) quick_line_labels(q, key);
    a->silent_key = key;
}

// The offset that makes slot(p) = *(uintptr_t *)(offset + p * 8) the slot of
// code byte p of the running instance; 0 when its forms are not used (off,
// no instance, no area, or pc outside the instance's code).
template <bool Twin>
static inline uintptr_t quick_offset(const unsigned char *pc)
{
    ObjectInProcess *o = _cpu.object;
    if (interp_quickening <= 0 || !o) return 0;
    InterpQuickArea *a = o->quick;
    // Forms of code that has changed since (no record or label of theirs
    // is in use here: every caller dispatches afresh after this).
    if (a) {
        const LoadedObject *lo = o->object;
        if (__builtin_expect(a->object != lo || a->generation != lo->generation, 0) && a != &quick_unavailable) {
            interp_quick_release(o);
            a = nullptr;
        }
    }
    if (!a) a = o->quick = quick_area_make(o);
    if constexpr (Twin) {
        if (a == &quick_unavailable) return 0;
        if (!a->twin) a->twin = quick_area_make(o);
        a = a->twin;
    }
    if (a->code != o->code || uintptr_t(pc) - uintptr_t(a->code) >= a->size) return 0;
    if constexpr (!Twin) {
        if (__builtin_expect(a->silent_key != fp_silent_key, 0) && !a->silent_frozen)
            quick_silence(a, fp_silent_key);
    }
    return uintptr_t(a->slots) - uintptr_t(a->code) * sizeof(uintptr_t);
}
// The running instance's offset while interp_execute runs (0: none).
static uintptr_t fp_qoff;
// Where the line records of an instance without line counts count (never
// read), so that a line record adds without a test: its last entry, with
// room below it for the counts of a run of line instructions (six bytes
// each) before it.
static int32_t fp_count_sinks[6 * (QUICK_LINE_RUN - 1) + 1];
static int32_t *const fp_count_sink = &fp_count_sinks[6 * (QUICK_LINE_RUN - 1)];
// One more in a line count (wrapping, as the count is only ever read).
static inline __attribute__((always_inline)) void fp_count(int32_t *count)
{
    *count = int32_t(uint32_t(*count) + 1u);
}
// The counts of the lines before the last of a run of line instructions
// (six bytes each, at most QUICK_LINE_RUN) whose last one counts at `last`.
static inline __attribute__((always_inline)) void fp_count_run(int32_t *last, int run)
{
    for (int i = 1; i < run; ++i) fp_count(last - 6 * i);
}

static inline __attribute__((always_inline)) uintptr_t *quick_slot(uintptr_t offset,
                                                                     const unsigned char *p)
{
    return reinterpret_cast<uintptr_t *>(offset + uintptr_t(p) * sizeof(uintptr_t));
}

// Decodes the sequence that starts at `site` (its opcode) into *q; its kind,
// or -1 when none starts there. Every byte it reads lies in [code, end).
static int quick_decide(const unsigned char *code, const unsigned char *end, unsigned char *site,
                        void **symbols, DllFunctionEntry *functions, const void *const *calls,
                        QuickSite *q)
{
    auto inside = [&](const unsigned char *p, size_t n) {
        uintptr_t at = uintptr_t(p), lo = uintptr_t(code), hi = uintptr_t(end);
        return at >= lo && at <= hi && hi - at >= n;
    };
    auto cell = [&](uint32_t n) { return static_cast<VmValueCell *>(symbols[n]); };
    unsigned op = site[0];
    // A line instruction: its line and where its source name stands in the
    // instance's strings (which stay where they are while it lives).
    auto line_of = [&](unsigned char *at) {
        const ObjectInProcess *o = _cpu.object;
        if (!inside(at, 6) || at[0] != LINE || !o || !o->strings_start) return false;
        q->line_at = at;
        q->line_offset = uintptr_t(at - o->code);
        q->line = int32_t(be16(at + 1));
        q->source = o->strings_start + be24(at + 3) + 2;
        return true;
    };
    if (op == LINE) {
        if (!line_of(site)) return -1;
        const char *source = q->source;
        q->line_run = 1;
        for (unsigned char *p = site + 6; q->line_run < QUICK_LINE_RUN && inside(p, 1) && p[0] == LINE; p += 6) {
            QuickSite saved = *q;
            if (!line_of(p) || q->source != source) {
                *q = saved;
                break;
            }
            q->line_run++;
        }
        q->next = q->line_at + 6;
        unsigned char *after = q->line_at + 6;
        if (inside(after, 1) && after[0] != LINE && after[0] != SUB_TEXT) {
            // A statement's line (or the run) and its first instruction (one
            // that is not decided yet leaves the lines a record of their own).
            QuickSite inner{};
            int kind = quick_decide(code, end, after, symbols, functions, calls, &inner);
            if (kind >= 0 && kind != QK_LINE && kind != QK_ENTRY && kind != QK_LINE_THEN &&
                kind != QK_LINES_THEN) {
                unsigned char *last = q->line_at;
                int32_t run = q->line_run;
                *q = inner;
                q->prefix_at = last;
                q->prefix_run = run;
                q->prefix_source = source;
                q->prefix_offset = uintptr_t(last - _cpu.object->code);
                q->inner_kind = kind;
                return run > 1 ? QK_LINES_THEN : QK_LINE_THEN;
            }
        }
        return QK_LINE;
    }
    if (op == X_INCR || op == X_DECR) {
        // X_x x, LINE (the statement's end), B_BRA: the line goes with it.
        unsigned char *bra = site + 3;
        bool with_line = inside(site, 4) && site[3] == LINE;
        if (with_line) {
            if (!line_of(site + 3)) return -1;
            bra = site + 9;
        }
        if (!inside(bra, 2) || (bra[0] != B_BRA && bra[0] != F_BRA)) return -1;
        unsigned char *at = bra[0] == B_BRA ? fp_target<E_BWD8>(bra + 1) : fp_target<E_FWD8>(bra + 1);
        if (!inside(at, 2)) return -1;
        unsigned char *p;
        VmValueCell *y;
        if (at[0] == PUSH_B) {
            y = cell(at[1]);
            p = at + 2;
        } else if (at[0] == PUSH && inside(at, 3)) {
            y = cell(be16(at + 1));
            p = at + 3;
        } else {
            return -1;
        }
        int32_t k;
        if (inside(p, 2) && p[0] == PUSHBYTE) {
            k = p[1];
            p += 2;
        } else if (inside(p, 3) && p[0] == PUSHINT) {
            k = int32_t(be16(p + 1));
            p += 3;
        } else if (inside(p, 5) && p[0] == PUSHLONG) {
            k = int32_t(be32(p + 1));
            p += 5;
        } else {
            return -1;
        }
        if (!inside(p, 2)) return -1;
        unsigned kind = fp_cmp_branch[p[0]];
        if (!(kind & 0x10)) return -1;   // one-byte distances only
        q->x = cell(be16(site + 1));
        q->y = y;
        q->k = k;
        q->branch_on = kind & 7;
        q->taken = (kind >> 3) == 2 ? p + 1 + p[1] : p + 1 - p[1];
        q->next = p + 2;
        if (!q->x || !y || !inside(q->taken, 1)) return -1;
        if (with_line) return op == X_INCR ? QK_COUNT_LINE_LOOP_INCR : QK_COUNT_LINE_LOOP_DECR;
        if (q->x == y && (y->flags & (FP_NOT_PLAIN | SYM_LONG)) == SYM_LONG)
            return op == X_INCR ? QK_COUNT_LOOP_SAME_INCR : QK_COUNT_LOOP_SAME_DECR;
        return op == X_INCR ? QK_COUNT_LOOP_INCR : QK_COUNT_LOOP_DECR;
    }
    if (op == PUSH_B || op == PUSH) {
        size_t n = op == PUSH_B ? 2 : 3;
        unsigned char *p = site + n;
        if (inside(site, n + 6) && p[0] >= TXY_ADD && p[0] <= TXY_MOD && p[5] == MOVE) {
            q->x = cell(op == PUSH_B ? site[1] : be16(site + 1));
            q->a = cell(be16(p + 1));
            q->b = cell(be16(p + 3));
            q->next = p + 6;
            if (!q->x || !q->a || !q->b) return -1;
            int op_index = int(p[0] - TXY_ADD);
            constexpr uint32_t mask = FP_KIND | SYM_POINTER;
            uint32_t tk = q->x->flags & mask, ak = q->a->flags & mask, bk = q->b->flags & mask;
            int same = -1;   // the kinds' form of its own, if any
            if (tk == SYM_DOUBLE && ak == SYM_DOUBLE && bk == SYM_DOUBLE) same = QK_ASSIGN_DD_ADD + op_index;
            else if (tk == SYM_LONG && ak == SYM_LONG && bk == SYM_LONG && op_index <= 2)
                same = QK_ASSIGN_LL_ADD + op_index;
            if (same < 0) return QK_ASSIGN_ADD + op_index;
            // Two short moves among the three cells after it.
            unsigned char *m = p + 6;
            if (inside(m, 6) && m[0] == XY_MOV_B && m[3] == XY_MOV_B) {
                VmValueCell *moved[4] = {cell(m[1]), cell(m[2]), cell(m[4]), cell(m[5])};
                bool among = true;
                for (VmValueCell *c : moved) among = among && c && (c == q->x || c == q->a || c == q->b);
                if (among) {
                    std::copy(std::begin(moved), std::end(moved), q->move);
                    q->step = q->x != q->a && q->x != q->b && q->a != q->b && moved[0] == q->a &&
                              moved[1] == q->b && moved[2] == q->b && moved[3] == q->x;
                    q->next = m + 6;
                    return same - QK_ASSIGN_DD_ADD + QK_ASSIGN_MOVE2_DD_ADD;
                }
            }
            return same;
        }
        // The arguments of a relative call and the call: up to QUICK_PUSHES
        // pushes of cells or constants.
        p = site;
        int count = 0;
        for (; count < QUICK_PUSHES && inside(p, 1); ++count) {
            unsigned code = p[0];
            VmValueCell *c = nullptr;
            int32_t k = 0;
            if (code == PUSH_B && inside(p, 2)) {
                c = cell(p[1]);
                p += 2;
            } else if (code == PUSH && inside(p, 3)) {
                c = cell(be16(p + 1));
                p += 3;
            } else if (code == PUSHBYTE && inside(p, 2)) {
                k = p[1];
                p += 2;
            } else if (code == PUSHINT && inside(p, 3)) {
                k = int32_t(be16(p + 1));
                p += 3;
            } else if (code == PUSHLONG && inside(p, 5)) {
                k = int32_t(be32(p + 1));
                p += 5;
            } else {
                break;
            }
            if ((code == PUSH_B || code == PUSH) && !c) return -1;
            q->push_cell[count] = c;
            q->push_value[count] = k;
        }
        if (count == 0 || !inside(p, 3) || !calls[p[0]]) return -1;
        q->pushes = count;
        q->call = calls[p[0]];
        q->next = p + 1;
        // The relative call: F_JSR.. forward, B_JSR.. back; the value and
        // procedure forms with a count byte, the procedure forms drop.
        unsigned call = p[0];
        unsigned form = call >= B_JSR ? call - B_JSR : call - F_JSR;   // JSR, JSR_0, JSR_P, JSR_0P
        bool counted = form == 0 || form == 2;
        unsigned char *at = p + 1 + (counted ? 1 : 0);
        if (!inside(at, 2)) return -1;
        q->argc = counted ? p[1] : 0;
        q->call_drop = form >= 2 ? 1 : 0;
        q->return_at = at;
        q->taken = call >= B_JSR ? at - be16(at) : at + be16(at);
        if (!inside(q->taken, 7)) q->taken = nullptr;   // (no entry record there)
        return QK_PUSHES_CALL;
    }
    if (op >= XXY_ADD && op <= XXY_MOD) {
        if (!inside(site, 5)) return -1;
        q->a = cell(be16(site + 1));
        q->b = cell(be16(site + 3));
        q->next = site + 5;
        if (!q->a || !q->b) return -1;
        int op_index = int(op - XXY_ADD);
        constexpr uint32_t mask = FP_KIND | SYM_POINTER;
        uint32_t ak = q->a->flags & mask, bk = q->b->flags & mask;
        if (ak == SYM_DOUBLE && bk == SYM_DOUBLE) return QK_UPDATE_DD_ADD + op_index;
        if (ak == SYM_LONG && bk == SYM_LONG && op_index <= 2) return QK_UPDATE_LL_ADD + op_index;
        if (ak == SYM_DOUBLE && bk == SYM_LONG && op_index <= 2) return QK_UPDATE_DL_ADD + op_index;
        return QK_UPDATE_ADD + op_index;
    }
    if (op >= TXY_ADD && op <= TXY_MOD) {
        // (Followed by MOVE it is an assignment, which TXY's label does.)
        if (!inside(site, 6) || site[5] == MOVE) return -1;
        q->a = cell(be16(site + 1));
        q->b = cell(be16(site + 3));
        q->next = site + 5;
        q->branch_on = site[5] == RET;   // the return goes on at once
        if (!q->a || !q->b) return -1;
        int op_index = int(op - TXY_ADD);
        constexpr uint32_t mask = FP_KIND | SYM_POINTER;
        uint32_t ak = q->a->flags & mask, bk = q->b->flags & mask;
        if (ak == SYM_DOUBLE && bk == SYM_DOUBLE) return QK_PUSHED_DD_ADD + op_index;
        if (ak == SYM_LONG && bk == SYM_LONG && op_index <= 2) return QK_PUSHED_LL_ADD + op_index;
        return QK_PUSHED_ADD + op_index;
    }
    if (op == SUB_TEXT || op == RET) {
        // The function: the one being entered, or the one the frame returns
        // from. Its symbols must be made (until then every entry goes the
        // general way, which makes them): -2 leaves the slot to a later run.
        ObjectInProcess *o = _cpu.object;
        AddressStackFrame *f = _cpu.frame;
        const unsigned char *entry = op == SUB_TEXT ? site : (f ? f->entry : nullptr);
        if (!o || !f || !entry || !functions || functions != o->functions) return -2;
        if (op == RET && (f->object != o || uintptr_t(f) <= uintptr_t(_cpu.frame_base))) return -2;
        if (!inside(entry, 7) || entry[0] != SUB_TEXT) return -1;
        const unsigned char *link = entry + be32(entry + 1);
        uint32_t number = be16(entry + 5);
        if (!inside(link, 10) || link[0] != SUB_LINK || number >= uint32_t(o->function_count))
            return -1;
        DllFunctionEntry *e = &functions[number];
        if (!(e->flags & FUN_SYMBOLS_MADE)) return -2;
        unsigned argc = link[5];
        if (!inside(link, 10 + 2 * size_t(argc))) return -1;
        q->function = e;
        q->link = link;
        q->argc = argc;
        q->recursion_guard = argc != 0 || be16(link + 6) != 0;
        q->references = (argc > 0 && (link[10] & 0x80) ? 1u : 0u) | (argc > 1 && (link[12] & 0x80) ? 2u : 0u);
        q->hands_back = argc > 2 || q->references != 0;
        if (argc > 0 && !(q->x = cell(be16(link + 10) & 0x7FFF))) return -1;
        if (argc > 1 && !(q->y = cell(be16(link + 12) & 0x7FFF))) return -1;
        if (op == RET) {
            q->instance = o;
            q->taken = const_cast<unsigned char *>(entry);
            return QK_RET;
        }
        return QK_ENTRY;
    }
    if (op == XY_MOV_B) {
        if (!inside(site, 6) || site[3] != XY_MOV_B) return -1;
        q->x = cell(site[1]);
        q->y = cell(site[2]);
        q->a = cell(site[4]);
        q->b = cell(site[5]);
        q->next = site + 6;
        if (!q->x || !q->y || !q->a || !q->b) return -1;
        constexpr uint32_t mask = FP_KIND | SYM_POINTER;
        uint32_t k = q->x->flags & mask;
        if ((k == SYM_DOUBLE || k == SYM_LONG) && (q->y->flags & mask) == k && (q->a->flags & mask) == k &&
            (q->b->flags & mask) == k)
            return k == SYM_DOUBLE ? QK_MOVE2_DD : QK_MOVE2_LL;
        return QK_MOVE2_B;
    }
    return -1;
}

// The records of the instructions with nothing quickened, by opcode (their
// handlers are set by interp_execute).
enum QuickPlain {
    QP_PUSH_B,
    QP_PUSH,
    QP_X_INCR,
    QP_X_DECR,
    QP_XY_MOV_B,
    QP_RET,
    QP_SUB_TEXT,
    QP_TXY_ADD,
    QP_TXY_SUB,
    QP_TXY_MUL,
    QP_TXY_DIV,
    QP_TXY_MOD,
    QP_XXY_ADD,
    QP_XXY_SUB,
    QP_XXY_MUL,
    QP_XXY_DIV,
    QP_XXY_MOD,
    QP_LINE,
    QP_COUNT
};
// One set for each loop: [0] the fast one's, [1] the debugging one's.
static QuickSite quick_plain_sets[2][QP_COUNT];
// The successor of a handler that is always dispatched (FP_QUICK_THEN).
static QuickSite quick_dispatched_sets[2];
static QuickSite *quick_plain_of(unsigned op, bool twin)
{
    QuickSite *quick_plain = quick_plain_sets[twin];
    switch (op) {
    case PUSH_B: return &quick_plain[QP_PUSH_B];
    case PUSH: return &quick_plain[QP_PUSH];
    case X_INCR: return &quick_plain[QP_X_INCR];
    case X_DECR: return &quick_plain[QP_X_DECR];
    case XY_MOV_B: return &quick_plain[QP_XY_MOV_B];
    case RET: return &quick_plain[QP_RET];
    case XXY_ADD: return &quick_plain[QP_XXY_ADD];
    case XXY_SUB: return &quick_plain[QP_XXY_SUB];
    case XXY_MUL: return &quick_plain[QP_XXY_MUL];
    case XXY_DIV: return &quick_plain[QP_XXY_DIV];
    case XXY_MOD: return &quick_plain[QP_XXY_MOD];
    case TXY_ADD: return &quick_plain[QP_TXY_ADD];
    case TXY_SUB: return &quick_plain[QP_TXY_SUB];
    case TXY_MUL: return &quick_plain[QP_TXY_MUL];
    case TXY_DIV: return &quick_plain[QP_TXY_DIV];
    case TXY_MOD: return &quick_plain[QP_TXY_MOD];
    case LINE: return &quick_plain[QP_LINE];
    default: return &quick_plain[QP_SUB_TEXT];
    }
}

// The first run of the instruction at `site` in the running instance: its
// slot written (its record, or its opcode's plain one) and returned.
// `handlers` are the loop's labels of the kinds, `plain` its labels by
// opcode, `calls` the labels of the relative calls by opcode (null for
// every other opcode).
static __attribute__((noinline)) QuickSite *
quick_examine(uintptr_t offset, unsigned char *site, void **symbols, DllFunctionEntry *functions,
              const void *const *handlers, const void *const *plain, const void *const *calls,
              bool twin)
{
    QuickSite *none = quick_plain_of(site[0], twin);
    InterpQuickArea *a = _cpu.object ? _cpu.object->quick : nullptr;
    if (twin && a) a = a->twin;
    if (!a || a->size == 0 || uintptr_t(site + 1) - uintptr_t(a->code) >= a->size) return none;
    uintptr_t *slot = quick_slot(offset, site + 1);
    if (*slot) return reinterpret_cast<QuickSite *>(*slot);
    QuickSite q{};
    int kind = a->free < a->end
                   ? quick_decide(a->code, a->code + a->size, site, symbols, functions, calls, &q)
                   : -1;
    if (kind == -2) return none;   // not yet: looked at again next time
    if (kind < 0) {
        *slot = reinterpret_cast<uintptr_t>(none);
        return none;
    }
    q.label = handlers[kind];
    q.plain = plain[site[0]];
    // The line counts a line record adds to: the instance's (made when it
    // was loaded, before its first run), or none.
    int32_t *counts = _cpu.object->line_table;
    q.line_count = counts ? counts + q.line_offset : fp_count_sink;
    q.prefix_count = counts ? counts + q.prefix_offset : fp_count_sink;
    if (kind == QK_LINE_THEN || kind == QK_LINES_THEN) {
        q.inner = handlers[q.inner_kind];
        q.plain = plain[q.prefix_at[6]];
    }
    q.kind = kind;
    if (!twin) quick_line_labels(&q, a->silent_key);
    QuickSite *r = a->free++;
    *r = q;
    *slot = reinterpret_cast<uintptr_t>(r);
    return r;
}

// The value of a pushed operation of two doubles or two longs (a record of
// QK_PUSHED_DD_ADD .. QK_PUSHED_LL_MUL) when its cells are still of the
// kind it was made for, as its handler computes it; false otherwise.
struct FpLeafValue {
    uint32_t kind;   // SYM_LONG or SYM_DOUBLE
    int32_t l;
    double d;
};
static inline __attribute__((always_inline)) bool fp_leaf_value(const QuickSite *q, FpLeafValue *v)
{
    constexpr uint32_t mask = FP_KIND | SYM_POINTER;
    const VmValueCell *a = q->a, *b = q->b;
    uint32_t k = q->kind >= QK_PUSHED_LL_ADD ? SYM_LONG : SYM_DOUBLE;
    if (((a->flags & mask) ^ k) | ((b->flags & mask) ^ k)) return false;
    v->kind = k;
    if (k == SYM_LONG) {
        uint32_t x = uint32_t(a->value.l), y = uint32_t(b->value.l);
        switch (q->kind) {
        case QK_PUSHED_LL_ADD: v->l = int32_t(x + y); return true;
        case QK_PUSHED_LL_SUB: v->l = int32_t(x - y); return true;
        default: v->l = int32_t(x * y); return true;
        }
    }
    double x = a->value.d, y = b->value.d;
    switch (q->kind) {
    case QK_PUSHED_DD_ADD: v->d = x + y; return true;
    case QK_PUSHED_DD_SUB: v->d = x - y; return true;
    case QK_PUSHED_DD_MUL: v->d = x * y; return true;
    case QK_PUSHED_DD_DIV: v->d = x / y; return true;
    default: v->d = std::fmod(x, y); return true;
    }
}

// The leaf and leaf_body of the call record `site` once its callee's
// entry has a record with a successor: a callee whose body is a pushed
// operation of two numbers that a RET follows, called for a value with a
// MOVE after the call, with nothing for the return to hand back. Nothing while that is not known,
// unless it was looked at a few times already (a call whose entry never
// gets its record, one passing too few arguments for one, is no leaf).
static __attribute__((noinline)) void quick_leaf_of(QuickSite *site)
{
    const QuickSite *en = site->then_taken;
    QuickSite *body = en ? en->then_next : nullptr;
    if (!body) {
        if (++site->leaf_looks >= 8) site->leaf = QUICK_LEAF_NONE;
        return;
    }
    site->leaf = QUICK_LEAF_NONE;
    if (!body->branch_on || body->kind < QK_PUSHED_DD_ADD || body->kind > QK_PUSHED_LL_MUL || en->argc > 2 ||
        en->hands_back || site->call_drop != 0)
        return;
    site->leaf_body = body;
    int target = site->pushes - int(site->argc) - 1;   // the MOVE's target among the pushes
    if (site->return_at[2] == MOVE && target >= 0 && site->push_cell[target]) site->leaf = QUICK_LEAF_DIRECT;
}

// Binds a parameter to the call's push `j` (a cell or a constant) as
// fp_bind_number binds it to the entry that push makes.
static inline __attribute__((always_inline)) bool fp_bind_push(VmValueCell *param, const QuickSite *q, int j)
{
    if (const VmValueCell *c = q->push_cell[j]) return fp_bind_number(param, c);
    if ((param->flags & (FP_KIND | SYM_POINTER)) != SYM_LONG) return false;
    param->value.l = q->push_value[j];
    return true;
}

// Every opcode with a label of its own.
#define FP_OPCODES(X)                                                                        \
    X(NOP) X(PUSH) X(PUSH_B) X(PUSHBYTE) X(PUSHINT) X(PUSHLONG) X(PUSHNEGB) X(PUSHNEGI)      \
    X(PUSHNEGL) X(PUSHFP_B) X(PUSHFP) X(PUSHS_B) X(PUSHS) X(PUSHS_3B) X(MOVE) X(XY_MOVE)     \
    X(XY_MOV_B) X(POP) X(ADD) X(SUB) X(MUL) X(DIV) X(MOD) X(NEG) X(INCR) X(DECR)             \
    X(TTX_ADD) X(TTX_SUB) X(TTX_MUL) X(TTX_DIV) X(TTX_MOD) X(TXY_ADD) X(TXY_SUB)           \
    X(TXY_MUL) X(TXY_DIV) X(TXY_MOD) X(TX_NEG) X(TX_INCR) X(TX_DECR) X(XXY_ADD) X(XXY_SUB)  \
    X(XXY_MUL) X(XXY_DIV) X(XXY_MOD) X(X_NEG) X(X_INCR) X(X_DECR) X(TBGT) X(TBLE) X(TBEQ)   \
    X(TBNE) X(EQ21) X(CBGT) X(CBGE) X(CBLT) X(CBLE) X(CBEQ) X(CBNE) X(BRA) X(F_TBGT)       \
    X(F_TBLE) X(F_TBEQ) X(F_TBNE) X(F_EQ21) X(F_CBGT) X(F_CBGE) X(F_CBLT) X(F_CBLE)        \
    X(F_CBEQ) X(F_CBNE) X(F_BRA) X(B_TBGT) X(B_TBLE) X(B_TBEQ) X(B_TBNE) X(B_EQ21)         \
    X(B_CBGT) X(B_CBGE) X(B_CBLT) X(B_CBLE) X(B_CBEQ) X(B_CBNE) X(B_BRA) X(F_JSR)          \
    X(F_JSR_0) X(F_JSR_P) X(F_JSR_0P) X(B_JSR) X(B_JSR_0) X(B_JSR_P) X(B_JSR_0P) X(RET)    \
    X(SUB_TEXT) X(LINE)

// The arithmetic operations, and the conditional branches by encoding.
#define FP_ARITH_OPS(X) X(ADD, A_ADD) X(SUB, A_SUB) X(MUL, A_MUL) X(DIV, A_DIV) X(MOD, A_MOD)
#define FP_UNARY_OPS(X) X(NEG, U_NEG) X(INCR, U_INCR) X(DECR, U_DECR)
#define FP_BRANCHES(X, P, E)                                                                 \
    X(P##CBGT, C_GT, E) X(P##CBGE, C_GE, E) X(P##CBLT, C_LT, E) X(P##CBLE, C_LE, E)         \
    X(P##CBEQ, C_EQ, E) X(P##CBNE, C_NE, E)
#define FP_TESTS(X, P, E) X(P##TBGT, C_GT, E) X(P##TBLE, C_LE, E) X(P##TBEQ, C_EQ, E) X(P##TBNE, C_NE, E)
#define FP_CALLS(X)                                                                          \
    X(F_JSR, CF_VALUE, true) X(F_JSR_0, CF_VALUE_0, true) X(F_JSR_P, CF_PROC, true)          \
    X(F_JSR_0P, CF_PROC_0, true) X(B_JSR, CF_VALUE, false) X(B_JSR_0, CF_VALUE_0, false)      \
    X(B_JSR_P, CF_PROC, false) X(B_JSR_0P, CF_PROC_0, false)

// Built-ins that only read their arguments and write their result, the
// variables they are given or named, the string area or a stream: none of
// them touches the process, its instance, its stacks, the status word, the
// debugger, the profiler or the resources, so after one of them the loop's
// bounds and quickened forms stay as they were.
static const BuiltinFunctionPtr fp_plain_builtins[] = {
    vis_sprintf, vis_strip,  vis_isdigit, vis_isspace, vis_asc,    vis_len,     vis_len_in_bytes,
    vis_concat,  vis_str_set, vis_scan,   vis_lshift,  vis_rshift, vis_cshift,  vis_tolower,
    vis_toupper, vis_chr,    vis_pos,     vis_rpos,    scr_tab,    sio_sputs,   bi_get_var,
    bi_put_var,
};

// Whether the plain built-in list holds f, through a small table indexed
// by the function's address (a function that shares its slot with an
// earlier one is simply not found, and takes the general way).
static bool fp_plain_builtin(BuiltinFunctionPtr f)
{
    constexpr unsigned SLOTS = 64;
    static BuiltinFunctionPtr slots[SLOTS];
    static bool made = false;
    auto slot = [](BuiltinFunctionPtr g) { return unsigned(reinterpret_cast<uintptr_t>(g) >> 4) % SLOTS; };
    if (__builtin_expect(!made, 0)) {
        for (BuiltinFunctionPtr g : fp_plain_builtins)
            if (!slots[slot(g)]) slots[slot(g)] = g;
        made = true;
    }
    return f && slots[slot(f)] == f;
}

// After an instruction done by the table (not ending the slice), whether
// the loop's bounds (fp_bounds_update) and the running instance's quickened
// forms (quick_offset) still hold, so that only the registers need to be
// taken back: after a concatenation, which writes the string area and the
// stack only. (A plain built-in is called by the loop itself.)
static inline bool fp_keeps_bounds(unsigned op)
{
    switch (op) {
    case CAT:
    case TTX_CAT:
    case TXY_CAT:
    case XXY_CAT:
    case CAT_N:
        return true;
    default:
        return false;
    }
}

// The plain built-in a call instruction names, or null for any other (and
// for a number outside the instance's table).
static inline BuiltinFunctionPtr fp_plain_callee(int number)
{
    ObjectInProcess *o = _cpu.object;
    if (!_cpu.builtins || (o && number >= o->builtin_count)) return nullptr;
    BuiltinFunctionPtr f = _cpu.builtins[number];
    return fp_plain_builtin(f) ? f : nullptr;
}

// A call of a plain built-in f by the fast loop, r->pc past the call's
// operands: the protocol of interp_call_builtin without the steps that only
// other built-ins need (a name that is not a built-in; the look at the
// stack's end, since a plain built-in leaves at most the one entry of a
// call without arguments, as any instruction may push one).
static inline __attribute__((always_inline)) void fp_call_plain(InterpRegisters *r, unsigned char *opcode_at,
                                                                BuiltinFunctionPtr f, int number, int argc,
                                                                bool procedure)
{
    VmStackEntry *before = r->top;
    VmStackEntry *top = interp_builtin_enter(r, f, number, argc);
    f(argc);
    interp_builtin_leave(r, opcode_at, before, top, argc, procedure);
}

template <bool Twin>
static void interp_execute_loop(InterpRegisters *r)
{
    // Two tables of labels: `dispatch` by opcode, and `dispatch_quick`, the
    // same except that the instructions that can start a quickened sequence
    // look at their slot first. The second one serves while the running
    // instance's forms are in use (fp_qoff not 0).
    static const void *dispatch[256];
    static const void *dispatch_quick[256];
    static const void *quick_handlers[QK_COUNT];
    static const void *quick_calls[256];
    static bool dispatch_made = false;
    if (!dispatch_made) {
        for (int i = 0; i < 256; ++i) dispatch[i] = i <= INTERP_LAST_OPCODE ? &&slow : &&done;
#define FP_SET_LABEL(OPCODE) dispatch[OPCODE] = &&L_##OPCODE;
        FP_OPCODES(FP_SET_LABEL)
#undef FP_SET_LABEL
        // (The debugging interpreter's labels hand every call to the table.)
        dispatch[JSR] = &&L_JSR;
        dispatch[JSR_0] = &&L_JSR_0;
        dispatch[JSR_P] = &&L_JSR_P;
        dispatch[JSR_0P] = &&L_JSR_0P;
        dispatch[JSR_B] = &&L_JSR_B;
        dispatch[JSR_0_B] = &&L_JSR_0_B;
        dispatch[JSR_P_B] = &&L_JSR_P_B;
        dispatch[JSR_0P_B] = &&L_JSR_0P_B;
        dispatch[CAT] = &&L_CAT;
        for (int i = 0; i < 256; ++i) dispatch_quick[i] = dispatch[i];
        dispatch_quick[PUSH_B] = &&Q_PUSH_B;
        dispatch_quick[PUSH] = &&Q_PUSH;
        dispatch_quick[X_INCR] = &&Q_X_INCR;
        dispatch_quick[X_DECR] = &&Q_X_DECR;
        dispatch_quick[XY_MOV_B] = &&Q_XY_MOV_B;
        dispatch_quick[RET] = &&Q_RET;
        dispatch_quick[LINE] = &&Q_LINE;
        quick_handlers[QK_LINE] = &&QH_LINE;
        quick_handlers[QK_LINE_THEN] = &&QH_LINE_THEN;
        quick_handlers[QK_LINES_THEN] = &&QH_LINES_THEN;
        quick_handlers[QK_COUNT_LINE_LOOP_INCR] = &&QH_COUNT_LINE_LOOP_INCR;
        quick_handlers[QK_COUNT_LINE_LOOP_DECR] = &&QH_COUNT_LINE_LOOP_DECR;
        {
            // The line kinds' labels that do not look (the fast loop's).
            const void *silent[][2] = {{&&QH_LINE, &&QH_LINE_SILENT},
                                       {&&QH_LINE_THEN, &&QH_LINE_THEN_SILENT},
                                       {&&QH_LINES_THEN, &&QH_LINES_THEN_SILENT},
                                       {&&QH_COUNT_LINE_LOOP_INCR, &&QH_COUNT_LINE_LOOP_INCR_SILENT},
                                       {&&QH_COUNT_LINE_LOOP_DECR, &&QH_COUNT_LINE_LOOP_DECR_SILENT}};
            const int kinds[] = {QK_LINE, QK_LINE_THEN, QK_LINES_THEN, QK_COUNT_LINE_LOOP_INCR,
                                 QK_COUNT_LINE_LOOP_DECR};
            const void *count_line[2] = {&&QH_LINE_COUNT_LINE_LOOP_INCR_SILENT,
                                         &&QH_LINE_COUNT_LINE_LOOP_DECR_SILENT};
            if constexpr (!Twin) {
                for (size_t i = 0; i < std::size(kinds); ++i) fp_silent_labels[kinds[i]] = silent[i][1];
                fp_silent_count_line_labels[0] = count_line[0];
                fp_silent_count_line_labels[1] = count_line[1];
            }
        }
        quick_plain_sets[Twin][QP_LINE].label = &&L_LINE;
        quick_handlers[QK_COUNT_LOOP_INCR] = &&QH_COUNT_LOOP_INCR;
        quick_handlers[QK_COUNT_LOOP_DECR] = &&QH_COUNT_LOOP_DECR;
        quick_handlers[QK_ASSIGN_ADD] = &&QH_ASSIGN_ADD;
        quick_handlers[QK_ASSIGN_SUB] = &&QH_ASSIGN_SUB;
        quick_handlers[QK_ASSIGN_MUL] = &&QH_ASSIGN_MUL;
        quick_handlers[QK_ASSIGN_DIV] = &&QH_ASSIGN_DIV;
        quick_handlers[QK_ASSIGN_MOD] = &&QH_ASSIGN_MOD;
        quick_handlers[QK_MOVE2_B] = &&QH_MOVE2_B;
        quick_handlers[QK_MOVE2_DD] = &&QH_MOVE2_DD;
        quick_handlers[QK_ASSIGN_MOVE2_DD_ADD] = &&QH_ASSIGN_MOVE2_DD_ADD;
        quick_handlers[QK_ASSIGN_MOVE2_DD_SUB] = &&QH_ASSIGN_MOVE2_DD_SUB;
        quick_handlers[QK_ASSIGN_MOVE2_DD_MUL] = &&QH_ASSIGN_MOVE2_DD_MUL;
        quick_handlers[QK_ASSIGN_MOVE2_DD_DIV] = &&QH_ASSIGN_MOVE2_DD_DIV;
        quick_handlers[QK_ASSIGN_MOVE2_DD_MOD] = &&QH_ASSIGN_MOVE2_DD_MOD;
        quick_handlers[QK_ASSIGN_MOVE2_LL_ADD] = &&QH_ASSIGN_MOVE2_LL_ADD;
        quick_handlers[QK_ASSIGN_MOVE2_LL_SUB] = &&QH_ASSIGN_MOVE2_LL_SUB;
        quick_handlers[QK_ASSIGN_MOVE2_LL_MUL] = &&QH_ASSIGN_MOVE2_LL_MUL;
        quick_handlers[QK_MOVE2_LL] = &&QH_MOVE2_LL;
        quick_handlers[QK_COUNT_LOOP_SAME_INCR] = &&QH_COUNT_LOOP_SAME_INCR;
        quick_handlers[QK_COUNT_LOOP_SAME_DECR] = &&QH_COUNT_LOOP_SAME_DECR;
        quick_handlers[QK_PUSHES_CALL] = &&QH_PUSHES_CALL;
        quick_handlers[QK_ENTRY] = &&QH_ENTRY;
        quick_handlers[QK_RET] = &&QH_RET;
        quick_handlers[QK_ASSIGN_DD_ADD] = &&QH_ASSIGN_DD_ADD;
        quick_handlers[QK_ASSIGN_DD_SUB] = &&QH_ASSIGN_DD_SUB;
        quick_handlers[QK_ASSIGN_DD_MUL] = &&QH_ASSIGN_DD_MUL;
        quick_handlers[QK_ASSIGN_DD_DIV] = &&QH_ASSIGN_DD_DIV;
        quick_handlers[QK_ASSIGN_DD_MOD] = &&QH_ASSIGN_DD_MOD;
        quick_handlers[QK_ASSIGN_LL_ADD] = &&QH_ASSIGN_LL_ADD;
        quick_handlers[QK_ASSIGN_LL_SUB] = &&QH_ASSIGN_LL_SUB;
        quick_handlers[QK_ASSIGN_LL_MUL] = &&QH_ASSIGN_LL_MUL;
        quick_plain_sets[Twin][QP_PUSH_B].label = &&L_PUSH_B;
        quick_plain_sets[Twin][QP_PUSH].label = &&L_PUSH;
        quick_plain_sets[Twin][QP_X_INCR].label = &&L_X_INCR;
        quick_plain_sets[Twin][QP_X_DECR].label = &&L_X_DECR;
        quick_plain_sets[Twin][QP_XY_MOV_B].label = &&L_XY_MOV_B;
        quick_plain_sets[Twin][QP_RET].label = &&L_RET;
        quick_plain_sets[Twin][QP_SUB_TEXT].label = &&sub_text;
        quick_dispatched_sets[Twin].label = &&QH_DISPATCHED;
#define FP_SET_PUSHED(NAME, OP)                                                              \
    dispatch_quick[TXY_##NAME] = &&Q_TXY_##NAME;                                             \
    quick_plain_sets[Twin][QP_TXY_##NAME].label = &&L_TXY_##NAME;                                       \
    quick_handlers[QK_PUSHED_##NAME] = &&QH_PUSHED_##NAME;                                   \
    quick_handlers[QK_PUSHED_DD_##NAME] = &&QH_PUSHED_DD_##NAME;
        FP_ARITH_OPS(FP_SET_PUSHED)
#undef FP_SET_PUSHED
#define FP_SET_UPDATE(NAME, OP)                                                              \
    dispatch_quick[XXY_##NAME] = &&Q_XXY_##NAME;                                             \
    quick_plain_sets[Twin][QP_XXY_##NAME].label = &&L_XXY_##NAME;                                       \
    quick_handlers[QK_UPDATE_##NAME] = &&QH_UPDATE_##NAME;                                   \
    quick_handlers[QK_UPDATE_DD_##NAME] = &&QH_UPDATE_DD_##NAME;
        FP_ARITH_OPS(FP_SET_UPDATE)
#undef FP_SET_UPDATE
        quick_handlers[QK_UPDATE_LL_ADD] = &&QH_UPDATE_LL_ADD;
        quick_handlers[QK_UPDATE_LL_SUB] = &&QH_UPDATE_LL_SUB;
        quick_handlers[QK_UPDATE_LL_MUL] = &&QH_UPDATE_LL_MUL;
        quick_handlers[QK_UPDATE_DL_ADD] = &&QH_UPDATE_DL_ADD;
        quick_handlers[QK_UPDATE_DL_SUB] = &&QH_UPDATE_DL_SUB;
        quick_handlers[QK_UPDATE_DL_MUL] = &&QH_UPDATE_DL_MUL;
        quick_handlers[QK_PUSHED_LL_ADD] = &&QH_PUSHED_LL_ADD;
        quick_handlers[QK_PUSHED_LL_SUB] = &&QH_PUSHED_LL_SUB;
        quick_handlers[QK_PUSHED_LL_MUL] = &&QH_PUSHED_LL_MUL;
#define FP_SET_CALL(NAME, FORM, FORWARD) quick_calls[NAME] = &&L_##NAME;
        FP_CALLS(FP_SET_CALL)
#undef FP_SET_CALL
        if constexpr (!Twin)
            for (int i = 0; i < QK_COUNT; ++i) fp_check_labels[i] = quick_handlers[i];
        dispatch_made = true;
    }

    unsigned char *pc = r->pc;
    VmStackEntry *top = r->top;
    void **symbols = r->symbols;
    // The function table stays in r->functions: only the table's functions
    // change it, and only function entry reads it.
    int32_t slice = _cpu.slice;
    bool sub_text_marks = false;
    // The switch is read once per slice: it only changes between runs.
    const bool quick = interp_quickening > 0;
    // (A note left by a slice that a fault's jump ended belongs to no one.)
    fp_line.at = nullptr;
    fp_pin.at = nullptr;
    fp_bounds_update<Twin>();
    // The running instance's quickened forms (0: none in use) and the table
    // that goes with them; set again wherever the instance may change.
    // (The offset lives in memory: only the instructions that start a
    // sequence read it, and a register is worth more to every label.)
    fp_qoff = quick_offset<Twin>(pc);
    const void *const *table = fp_qoff ? dispatch_quick : dispatch;
    QuickSite *qs = nullptr;
    // What a return found (RET's label or its quickened form) for the rest.
    AddressStackFrame *ret_frame;
    VmStackEntry *ret_mark;
    DllFunctionEntry *ret_function;

#define FP_SAVE()                                                                            \
    (fp_line_sync(), r->pc = pc, r->top = top, r->symbols = symbols, _cpu.slice = slice)
#define FP_LOAD()                                                                            \
    (pc = r->pc, top = r->top, symbols = r->symbols, slice = _cpu.slice, fp_bounds_update<Twin>(), \
     fp_qoff = quick_offset<Twin>(pc), table = fp_qoff ? dispatch_quick : dispatch)
    // One tick per instruction; the slice ends when the count reaches zero.
#define FP_NEXT()                                                                            \
    do {                                                                                     \
        if (--slice < 1) goto done;                                                          \
        unsigned op = *pc++;                                                                 \
        goto *table[op];                                                                     \
    } while (0)
#define FP_SYM(n) static_cast<VmValueCell *>(symbols[(n)])

    FP_NEXT();

slow:
    __attribute__((cold));
    // Every label comes here with pc just past its opcode, as the table's
    // functions take it.
    FP_SAVE();
    if constexpr (Twin) {
        // The debugging interpreter's checks and traces go with the
        // instructions that come here (built-in calls, lines, everything
        // that is not a plain case); false: the rest of the slice runs one
        // instruction at a time.
        if (!dbg_twin_instruction(r)) {
            FP_LOAD();
            goto done;
        }
        FP_LOAD();
    } else {
        const unsigned op = pc[-1];
        interp_builtin_kept_loop = false;
        interp_ops[op](r);
        if (__builtin_expect(_cpu.slice <= 1, 0)) {
            // The instruction ended the slice (a started call, a wait): what
            // the next fetch would find, without setting up the loop's
            // bounds and quickened forms for it (nothing runs before the
            // slice's end, and no line is noted since FP_SAVE).
            pc = r->pc, top = r->top, symbols = r->symbols, slice = _cpu.slice - 1;
            goto done;
        }
        if (interp_builtin_kept_loop || fp_keeps_bounds(op)) {
            // Nothing the bounds and the quickened forms follow from has
            // changed (a built-in that says so, or an instruction that
            // never does): only the registers are taken back.
            pc = r->pc, top = r->top, symbols = r->symbols, slice = _cpu.slice;
        } else {
            FP_LOAD();
        }
    }
    FP_NEXT();

    // ---------------------------------------------------------- built-in calls
    // A plain built-in is called here, the registers taken back after it
    // without setting up the loop's bounds again (nothing they follow from
    // changes); any other built-in goes by the table.
#define FP_BUILTIN_LABEL(OPCODE, FORM, SHORT)                                                \
    L_##OPCODE: {                                                                            \
        unsigned char *q = pc;                                                               \
        int number;                                                                          \
        if constexpr (SHORT) number = *q++;                                                  \
        else {                                                                               \
            number = int(be16(q));                                                           \
            q += 2;                                                                          \
        }                                                                                    \
        int argc = op_has_count(FORM) ? *q++ : 0;                                            \
        BuiltinFunctionPtr f = Twin ? nullptr : fp_plain_callee(number);                     \
        if (!f) goto slow;                                                                   \
        FP_SAVE();                                                                           \
        r->pc = q;                                                                           \
        fp_call_plain(r, pc - 1, f, number, argc, op_drop(FORM) != 0);                       \
        pc = r->pc, top = r->top, symbols = r->symbols;                                      \
        if (__builtin_expect(_cpu.slice <= 1, 0)) {                                          \
            slice = _cpu.slice - 1;                                                          \
            goto done;                                                                       \
        }                                                                                    \
        slice = _cpu.slice;                                                                  \
        FP_NEXT();                                                                           \
    }
    FP_BUILTIN_LABEL(JSR, CF_VALUE, false)
    FP_BUILTIN_LABEL(JSR_0, CF_VALUE_0, false)
    FP_BUILTIN_LABEL(JSR_P, CF_PROC, false)
    FP_BUILTIN_LABEL(JSR_0P, CF_PROC_0, false)
    FP_BUILTIN_LABEL(JSR_B, CF_VALUE, true)
    FP_BUILTIN_LABEL(JSR_0_B, CF_VALUE_0, true)
    FP_BUILTIN_LABEL(JSR_P_B, CF_PROC, true)
    FP_BUILTIN_LABEL(JSR_0P_B, CF_PROC_0, true)
#undef FP_BUILTIN_LABEL

    // A concatenation of two strings, as op_CAT makes it, here without the
    // table's call; the one it may append into its variable in place (the
    // entry below is the left operand's cell, a MOVE follows) and every
    // other kind of operand go by the table.
L_CAT: {
    if constexpr (Twin) goto slow;
    VmValueCell *x = top[-1].cell, *y = top->cell;
    if (!x || !y || !(x->flags & y->flags & SYM_STRING) || !x->value.p.data || !y->value.p.data ||
        (*pc == MOVE && top - 2 >= _cpu.stack_base && top[-2].cell == x))
        goto slow;
    // An empty right text after the last string made in the scratch area
    // (an empty part of a line being built): that string, already the
    // left entry's temporary, is the result as it stands.
    if (y->size <= 0 && x == &top[-1].temp && x->size > 0 && !((y->flags & ~x->flags) & SYM_ZSS_STRING) &&
        (x->flags & ~SYM_ZSS_STRING) == SYM_STRING && x->value.p.base == x->value.p.data &&
        x->data_end == x->value.p.data + x->size && op_in_scratch(x->value.p.data) &&
        x->value.p.data + x->size + 1 == _cpu.scratch_free && x->value.p.data[x->size] == '\0' &&
        !std::memchr(x->value.p.data, 0, size_t(x->size))) {
        --top;
        FP_NEXT();
    }
    Str a{x->value.p.data, x->size > 0 ? x->size : 0, x->flags};
    Str b{y->value.p.data, y->size > 0 ? y->size : 0, y->flags};
    --top;
    op_concat(top, a, b, true);
    FP_NEXT();
}

    // ---------------------------------------------------------- data
L_NOP:
    FP_NEXT();
    // Fused steps of three instructions after PUSH x (x pushed into top):
    // two more ticks must be left. PUSH_B, which compiled code uses for
    // its locals, is not fused: its loop tests follow a branch, and the
    // failed looks at the next bytes (PUSH_B, PUSH_B, ... before a call)
    // cost more machine instructions than the fused steps save.
#define FP_PUSH_FUSED(x)                                                                     \
    if (slice > 2 && fp_plain(x)) {                                                          \
        unsigned char *next = unsigned(*pc - TXY_ADD) <= unsigned(TXY_MOD - TXY_ADD)         \
                                  ? fp_push_txy_move(pc, x, top + 1, symbols)                \
                                  : fp_push_cmp_branch(pc, x, top + 1, symbols);             \
        if (next) {                                                                          \
            pc = next;                                                                       \
            top--; /* both operands popped */                                                \
            slice -= 2;                                                                      \
        }                                                                                    \
    }
L_PUSH: {
    VmValueCell *x = FP_SYM(be16(pc));
    pc += 2;
    (++top)->cell = x;
    FP_PUSH_FUSED(x)
    FP_NEXT();
}
L_PUSH_B: {
    VmValueCell *x = FP_SYM(*pc);
    pc += 1;
    (++top)->cell = x;
    FP_NEXT();
}
#undef FP_PUSH_FUSED
L_PUSHBYTE:
    ++top;
    op_make_long(top, *pc);
    pc += 1;
    FP_NEXT();
L_PUSHINT:
    ++top;
    op_make_long(top, int32_t(be16(pc)));
    pc += 2;
    FP_NEXT();
L_PUSHLONG:
    ++top;
    op_make_long(top, int32_t(be32(pc)));
    pc += 4;
    FP_NEXT();
L_PUSHNEGB:
    ++top;
    op_make_long(top, -int32_t(*pc));
    pc += 1;
    FP_NEXT();
L_PUSHNEGI:
    ++top;
    op_make_long(top, -int32_t(be16(pc)));
    pc += 2;
    FP_NEXT();
L_PUSHNEGL:
    ++top;
    op_make_long(top, int32_t(0u - be32(pc)));
    pc += 4;
    FP_NEXT();
L_PUSHFP_B:
    ++top;
    op_make_double(top, _cpu.doubles[*pc]);
    pc += 1;
    FP_NEXT();
L_PUSHFP:
    ++top;
    op_make_double(top, _cpu.doubles[be16(pc)]);
    pc += 2;
    FP_NEXT();
    // A string constant: a 16-bit length, then the text.
#define FP_PUSHS(OFFSET, SIZE)                                                               \
    {                                                                                        \
        char *s = _cpu.strings_start + (OFFSET);                                             \
        pc += SIZE;                                                                          \
        ++top;                                                                               \
        op_make_string(top, s + 2, int(be16(reinterpret_cast<unsigned char *>(s))), 0);      \
        FP_NEXT();                                                                           \
    }
L_PUSHS_B:
    FP_PUSHS(*pc, 1)
L_PUSHS:
    FP_PUSHS(be16(pc), 2)
L_PUSHS_3B:
    FP_PUSHS(be24(pc), 3)
#undef FP_PUSHS
L_MOVE: {
    if (!fp_assign(top[-1].cell, top[0].cell)) {
        // A string into a string variable (a received or computed text
        // assigned): mv_symbols' string copy, which cannot fail once both
        // have their data; every other case by the table (and in the
        // debugging interpreter, whose checks go with the table, all).
        if constexpr (Twin) goto slow;
        VmValueCell *t = top[-1].cell, *v = top[0].cell;
        constexpr uint32_t kind = SYM_LONG | SYM_DOUBLE | SYM_STRING | SYM_ARRAY | SYM_COMBINED;
        if (!t || !v || (t->flags & kind) != SYM_STRING ||
            (v->flags & (SYM_STRING | SYM_ARRAY | SYM_COMBINED)) != SYM_STRING || !t->value.p.data ||
            !v->value.p.data)
            goto slow;
        op_reset_scratch();
        top -= 2;
        __Strcpy(t, v->value.p.data, v->size, v->flags);
        FP_NEXT();
    }
    op_reset_scratch();
    top -= 2;
    FP_NEXT();
}
L_XY_MOVE: {
    if (!fp_assign(FP_SYM(be16(pc)), FP_SYM(be16(pc + 2)))) goto slow;
    op_reset_scratch();
    pc += 4;
    // Moves come in runs: a second XY_MOVE in the same step (its reset of
    // the scratch area would store the same mark again).
    if (*pc == XY_MOVE && slice > 1 && fp_assign(FP_SYM(be16(pc + 1)), FP_SYM(be16(pc + 3)))) {
        pc += 5;
        slice -= 1;
    }
    FP_NEXT();
}
L_XY_MOV_B: {
    if (!fp_assign(FP_SYM(pc[0]), FP_SYM(pc[1]))) goto slow;
    op_reset_scratch();
    pc += 2;
    // The same for runs of the short form.
    if (*pc == XY_MOV_B && slice > 1 && fp_assign(FP_SYM(pc[1]), FP_SYM(pc[2]))) {
        pc += 3;
        slice -= 1;
    }
    FP_NEXT();
}
L_POP:
    top--;
    FP_NEXT();

    // ---------------------------------------------------------- arithmetic
    // T-1 op T into T-1; T op X into T; X op Y pushed; X op Y into X.
#define FP_ARITH_LABELS(NAME, OP)                                                            \
    L_##NAME : {                                                                             \
        VmValueCell *a = top[-1].cell, *b = top[0].cell;                                     \
        Num v;                                                                               \
        if (!fp_plain2(a, b) || !fp_arith<OP>(a, b, &v)) goto slow;                          \
        top--;                                                                               \
        fp_put(top, v);                                                                  \
        FP_NEXT();                                                                           \
    }                                                                                        \
    L_TTX_##NAME : {                                                                         \
        VmValueCell *a = top->cell, *b = FP_SYM(be16(pc));                                   \
        Num v;                                                                               \
        if (!fp_plain2(a, b) || !fp_arith<OP>(a, b, &v)) goto slow;                          \
        pc += 2;                                                                             \
        fp_put(top, v);                                                                  \
        FP_NEXT();                                                                           \
    }                                                                                        \
    L_TXY_##NAME : {                                                                         \
        VmValueCell *a = FP_SYM(be16(pc)), *b = FP_SYM(be16(pc + 2));                        \
        Num v;                                                                               \
        if (!fp_plain2(a, b) || !fp_arith<OP>(a, b, &v)) goto slow;                          \
        pc += 4;                                                                             \
        ++top;                                                                               \
        fp_put(top, v);                                                                  \
        /* Quickened: the assignment of the result (MOVE into a plain number pushed */      \
        /* before) in the same step, as the MOVE label does it. */                           \
        if (*pc == MOVE && quick && slice > 1) {                                             \
            VmValueCell *t = top[-1].cell;                                                   \
            uint32_t tk = t ? t->flags & (FP_KIND | SYM_POINTER) : 0;                        \
            if (tk == SYM_DOUBLE || tk == SYM_LONG) {                                        \
                if (tk == SYM_DOUBLE) t->value.d = v.is_long ? double(v.l) : v.d;            \
                else t->value.l = v.is_long ? v.l : interp_to_long(v.d);                     \
                op_reset_scratch();                                                          \
                top -= 2;                                                                    \
                pc += 1;                                                                     \
                slice -= 1;                                                                  \
            }                                                                                \
        }                                                                                    \
        FP_NEXT();                                                                           \
    }                                                                                        \
    L_XXY_##NAME : {                                                                         \
        VmValueCell *a = FP_SYM(be16(pc)), *b = FP_SYM(be16(pc + 2));                        \
        Num v;                                                                               \
        if (!fp_plain2(a, b) || !fp_arith<OP>(a, b, &v)) goto slow;                          \
        pc += 4;                                                                             \
        fp_store(a, v);                                                                      \
        FP_NEXT();                                                                           \
    }
    FP_ARITH_OPS(FP_ARITH_LABELS)
#undef FP_ARITH_LABELS

    // op T into T; op X pushed; op X into X.
#define FP_UNARY_LABELS(NAME, OP)                                                            \
    L_##NAME : {                                                                             \
        VmValueCell *a = top->cell;                                                          \
        if (!fp_plain(a)) goto slow;                                                         \
        fp_put(top, fp_unary<OP>(a));                                            \
        FP_NEXT();                                                                           \
    }                                                                                        \
    L_TX_##NAME : {                                                                          \
        VmValueCell *a = FP_SYM(be16(pc));                                                   \
        if (!fp_plain(a)) goto slow;                                                         \
        pc += 2;                                                                             \
        ++top;                                                                               \
        fp_put(top, fp_unary<OP>(a));                                            \
        FP_NEXT();                                                                           \
    }                                                                                        \
    L_X_##NAME : {                                                                           \
        VmValueCell *a = FP_SYM(be16(pc));                                                   \
        if (!fp_plain(a)) goto slow;                                                         \
        pc += 2;                                                                             \
        if (a->flags & SYM_LONG) a->value.l = fp_unary_long<OP>(a->value.l);                 \
        else a->value.d = fp_unary_double<OP>(a->value.d);                                   \
        /* Quickened: a count, the loop's branch back and the loop test it reaches */     \
        /* (PUSH_B or PUSH y, push, compare-and-branch) in one step; the branch alone */     \
        /* when the target is not a loop test. */                                            \
        if (quick && OP != U_NEG && slice > 1 &&                                             \
            (*pc == B_BRA || *pc == F_BRA)) {                                                \
            unsigned char *at = *pc == B_BRA ? fp_target<E_BWD8>(pc + 1)                     \
                                             : fp_target<E_FWD8>(pc + 1);                    \
            unsigned char *next;                                                             \
            if (slice > 4 && (next = fp_loop_test(at, top + 1, symbols))) {                  \
                pc = next;                                                                   \
                slice -= 4;                                                                  \
                FP_NEXT();                                                                   \
            }                                                                                \
            pc = at;                                                                         \
            slice -= 1;                                                                      \
            FP_NEXT();                                                                       \
        }                                                                                    \
        /* A count and the loop test after it: PUSH y, push, compare-and-branch. */          \
        if (OP != U_NEG && *pc == PUSH && slice > 3) {                                       \
            VmValueCell *y = FP_SYM(be16(pc + 1));                                           \
            unsigned char *next;                                                             \
            if (fp_plain(y) && (next = fp_push_cmp_branch(pc + 3, y, top + 2, symbols))) {   \
                top[1].cell = y;                                                             \
                pc = next;                                                                   \
                slice -= 3;                                                                  \
            }                                                                                \
        }                                                                                    \
        FP_NEXT();                                                                           \
    }
    FP_UNARY_OPS(FP_UNARY_LABELS)
#undef FP_UNARY_LABELS

    // ---------------------------------------------------------- branches
    // Compare T-1 with T, both popped; test T against zero, popped; EQ21
    // pops both when equal (and branches), else only T.
#define FP_CMP_BRANCH_LABEL(NAME, C, E)                                                      \
    L_##NAME : {                                                                             \
        int cmp;                                                                             \
        if (!fp_compare(top[-1].cell, top[0].cell, &cmp)) goto slow;                         \
        unsigned char *target = fp_target<E>(pc);                                            \
        pc += fp_distance_size<E>;                                                           \
        top -= 2;                                                                            \
        if (op_holds(C, cmp)) pc = target;                                                   \
        FP_NEXT();                                                                           \
    }
#define FP_TEST_LABEL(NAME, C, E)                                                            \
    L_##NAME : {                                                                             \
        int cmp;                                                                             \
        if (!fp_compare_zero(top->cell, &cmp)) goto slow;                                    \
        unsigned char *target = fp_target<E>(pc);                                            \
        pc += fp_distance_size<E>;                                                           \
        top -= 1;                                                                            \
        if (op_holds(C, cmp)) pc = target;                                                   \
        FP_NEXT();                                                                           \
    }
#define FP_EQ21_BRA_LABELS(P, E)                                                             \
    L_##P##EQ21 : {                                                                          \
        int cmp;                                                                             \
        if (!fp_compare(top[-1].cell, top[0].cell, &cmp)) goto slow;                         \
        unsigned char *target = fp_target<E>(pc);                                            \
        pc += fp_distance_size<E>;                                                           \
        if (cmp == 0) {                                                                      \
            top -= 2;                                                                        \
            pc = target;                                                                     \
        } else {                                                                             \
            top -= 1;                                                                        \
        }                                                                                    \
        FP_NEXT();                                                                           \
    }                                                                                        \
    L_##P##BRA:                                                                              \
    pc = fp_target<E>(pc);                                                                   \
    FP_NEXT();
    FP_BRANCHES(FP_CMP_BRANCH_LABEL, , E_REL16)
    FP_BRANCHES(FP_CMP_BRANCH_LABEL, F_, E_FWD8)
    FP_BRANCHES(FP_CMP_BRANCH_LABEL, B_, E_BWD8)
    FP_TESTS(FP_TEST_LABEL, , E_REL16)
    FP_TESTS(FP_TEST_LABEL, F_, E_FWD8)
    FP_TESTS(FP_TEST_LABEL, B_, E_BWD8)
    FP_EQ21_BRA_LABELS(, E_REL16)
    FP_EQ21_BRA_LABELS(F_, E_FWD8)
    FP_EQ21_BRA_LABELS(B_, E_BWD8)
#undef FP_CMP_BRANCH_LABEL
#undef FP_TEST_LABEL
#undef FP_EQ21_BRA_LABELS

    // ---------------------------------------------------------- lines
    // A line instruction (op_LINE) when the line hook has nothing to do:
    // no user interface, or the process's debugger runs on in the same
    // source (then only where the line stands is noted). The profiler's end
    // of a process, a pending re-entry, and in the debugging interpreter its
    // line trace and an outside stop go through the table.
L_LINE: {
    // (Nothing of what follows is computed before the jump here: every
    // indirect jump of the loop may lead here, and would carry it.)
    FpCallBounds *bounds = &fp_bounds;
    asm volatile("" : "+r"(bounds) : : "memory");
    if constexpr (Twin) {
        if (global_stop_debug_flag) goto slow;
    }
    if (bounds->line_mode == FP_LINE_TABLE) goto slow;
    const char *source = _cpu.strings_start + be24(pc + 2) + 2;
    if (source != bounds->line_source && !fp_line_other(source)) goto slow;
    // Where the statement starts, for what a fault, an error report or the
    // debugger finds there: noted, and written when one may look.
    fp_line.at = pc - 1;
    fp_line.top = top;
    if (int32_t *counts = bounds->line_counts) fp_count(&counts[(pc - 1) - bounds->line_code]);
    pc += 5;
    FP_NEXT();
}

    // ---------------------------------------------------------- 4GL calls
    // A relative call pushes its frame (as op_push_frame) and continues at
    // the callee's SUB_TEXT.
#define FP_CALL_LABEL(NAME, FORM, FORWARD)                                                   \
    L_##NAME : {                                                                             \
        AddressStackFrame *f = fp_call_frame(top);                                           \
        if (!f) goto slow;                                                                   \
        int argc = op_has_count(FORM) ? *pc : 0;                                             \
        unsigned char *at = pc + (op_has_count(FORM) ? 1 : 0);                               \
        unsigned char *target = FORWARD ? at + be16(at) : at - be16(at);                     \
        f->string_mark = _cpu.scratch_free;                                                  \
        f->return_position = at;                                                             \
        f->entry = target;                                                                   \
        f->object = _cpu.object;                                                             \
        f->stack_mark = top;                                                                 \
        f->argc = uint8_t(argc);                                                             \
        f->drop = uint8_t(op_drop(FORM));                                                    \
        f->return_handler = nullptr;                                                         \
        f->reserved = 0;                                                                     \
        f->call_time = 0;                                                                    \
        fp_line_sync_frame(); /* the caller's line, with the caller's frame */               \
        _cpu.frame = f;                                                                      \
        pc = target;                                                                         \
        if (*pc == SUB_TEXT && slice > 1) { /* the callee's entry, without the table */     \
            --slice;                                                                         \
            ++pc;                                                                            \
            goto L_SUB_TEXT_CALLED;                                                          \
        }                                                                                    \
        FP_NEXT();                                                                           \
    }
    FP_CALLS(FP_CALL_LABEL)
#undef FP_CALL_LABEL

    // Function entry (op_SUB_TEXT) of a function whose symbols are made,
    // not timed and not already active, with at most the arguments passed.
    // The descriptor (SUB_LINK) is read from the code on every entry, as
    // the table's function reads it: no copy of it is kept, so nothing can
    // go stale when an object is replaced or its bytes are patched. Its
    // fields are held in locals whose address is never taken, so the
    // binding loop keeps them in registers.
    // Entered from a call label, the frame is the one it pushed and its
    // marks (scratch area, stack top, instance) are already what entry
    // stores: nothing ran in between.
L_SUB_TEXT:
    sub_text_marks = true;
    goto sub_text_quick;
L_SUB_TEXT_CALLED:
    sub_text_marks = false;
sub_text_quick:
    if (fp_qoff) {   // the entry's record, made on the first entry after the symbols
        qs = reinterpret_cast<QuickSite *>(*quick_slot(fp_qoff, pc));
        if (!qs)
            qs = quick_examine(fp_qoff, pc - 1, symbols, r->functions, quick_handlers, dispatch,
                               quick_calls, Twin);
        goto *qs->label;
    }
sub_text: {
    ObjectInProcess *o = _cpu.object;
    AddressStackFrame *f = _cpu.frame;
    // Entry and return go through the table while their traces are on.
    if (!o || !f || (_cpu.status & CPU_TIMING) || op_flow_traced()) goto slow;
    uint32_t number = be16(pc + 4);
    const unsigned char *link = pc - 1 + be32(pc);
    if (number >= uint32_t(o->function_count) || link[0] != SUB_LINK) goto slow;
    DllFunctionEntry *e = &r->functions[number];
    unsigned argc = link[5], passed = f->argc;
    if (!(e->flags & FUN_SYMBOLS_MADE) || argc > passed) goto slow;
    if (e->word >= 1 && (argc != 0 || be16(link + 6) != 0)) goto slow;   // recursion
    pc += 6;
    if (sub_text_marks) {
        f->string_mark = _cpu.scratch_free;
        f->stack_mark = top;
        f->object = o;
    }
    e->word++;
    const unsigned char *params = link + 10;   // parameter k (from 0) at params[2k]
    VmStackEntry *args = top - passed + 1;     // its argument in args[k]
    // The first two parameters inline when they are plain numbers of the
    // argument's kind; the others (and any that is not) out of line, where
    // the registers of this loop are not in the way.
    unsigned k = 0;
    if (argc > 0 && fp_bind_number(FP_SYM(be16(params) & 0x7FFF), args[0].cell)) {
        k = 1;
        if (argc > 1 && fp_bind_number(FP_SYM(be16(params + 2) & 0x7FFF), args[1].cell)) k = 2;
    }
    if (k < argc) {
        FP_SAVE();
        fp_bind_rest(r, link, argc, k, e, f);
        FP_LOAD();
    }
    FP_NEXT();
}

    // Return (op_RET) to a caller in the same instance, without a return
    // handler or timing, where every number passed by reference is a plain
    // one; the returned value is copied into the entry of the first
    // argument (or above the frame's mark without arguments). The callee's
    // descriptor is read again from its code, as op_RET reads it.
L_RET: {
    {
    AddressStackFrame *f = _cpu.frame;
    // (A null frame is at or below the base as an address.)
    if (uintptr_t(f) <= uintptr_t(_cpu.frame_base) || (_cpu.status & CPU_TIMING) || f->return_handler ||
        op_flow_traced())
        goto slow;
    ObjectInProcess *callee = f->object, *caller = f[-1].object;
    const unsigned char *entry = f->entry;
    if (caller != callee && caller) goto slow;
    if (!callee || !entry || entry[0] != SUB_TEXT) goto slow;
    if (!caller) {   // the return position is not known to lie in this instance's code
        fp_qoff = 0;
        table = dispatch;
    }
    const unsigned char *link = entry + be32(entry + 1);
    uint32_t number = be16(entry + 5);
    VmStackEntry *mark = f->stack_mark;
    if (link[0] != SUB_LINK || number >= uint32_t(callee->function_count) ||
        (f->drop == 0 && top <= mark))
        goto slow;
    // Nothing to hand back unless some parameter is passed by reference
    // (bit 0x8000 of its entry: the top bit of the entry's first byte).
    // The entries of the first n <= 2 parameters end at link[8 + 2n].
    unsigned n = link[5] < f->argc ? link[5] : f->argc;
    if ((n > 2 || (n > 0 && ((link[10] | link[8 + 2 * n]) & 0x80))) &&
        !fp_ret_hand_back(f, callee->symbols, link, n))
        goto slow;
    ret_frame = f;
    ret_mark = mark;
    ret_function = &callee->functions[number];
    }
    // The return itself, from the frame, its mark and the callee's entry in
    // the function table (also the end of the quickened return).
ret_done:
    AddressStackFrame *f = ret_frame;
    VmStackEntry *mark = ret_mark;
    fp_line_sync_frame();   // the callee's last line, with the callee's frame
    _cpu.frame = f - 1;
    ret_function->word--;
    pc = f->return_position + 2;
    VmStackEntry *value = top;   // when top > mark
    // (The frame's counts are read where they are used: it stays in place.
    // Without a drop there is a value above the mark, and every way below
    // sets top from the mark itself.)
    if (f->drop > 0) {
        if (top > mark) top = mark;
        top -= f->argc + f->drop - 1;
        op_reset_scratch();
        FP_NEXT();
    }
    VmStackEntry *e = mark - f->argc + 1;   // (mark + 1 without arguments)
    // The cell copied field by field (op_RET copies it whole, name aside;
    // an assignment of the whole cell becomes a string instruction). The
    // source may be this very cell: every field is read before any is
    // written.
    const VmValueCell *v = value->cell;
    VmValueCell &c = e->temp;
    uint32_t flags = v->flags;
    // A number assigned at once by the MOVE after the call, into a number
    // variable of its kind: the result entry, which the MOVE takes off the
    // stack again, is not made (what the MOVE stores is the same). Only
    // the number is read for it.
    if (*pc == MOVE && slice > 1) {
        constexpr uint32_t mask = FP_KIND | SYM_POINTER;
        VmValueCell *t = e[-1].cell;
        uint32_t vk = flags & mask;
        if (t && (t->flags & mask) == vk) {
            if (vk == SYM_LONG) t->value.l = v->value.l;
            else if (vk == SYM_DOUBLE) t->value.d = v->value.d;
            else goto ret_cell;
            --slice;
            ++pc;
            op_reset_scratch();
            top = e - 2;
            FP_NEXT();
        }
    }
ret_cell:
    auto p = v->value.p;
    char *data_end = v->data_end;
    int32_t extra = v->extra, size = v->size;
    int16_t dims = v->dims;
    VmValueCell *hash_link = v->hash_link;
    c.value.p = p;
    c.data_end = data_end;
    c.extra = extra;
    c.dims = dims;
    c.flags = flags;
    c.size = size;
    c.hash_link = hash_link;
    c.name = vm_empty_name;
    e->cell = &c;
    top = e;
    if (flags & SYM_STRING) op_ret_text(c);
    if (*pc == MOVE && slice > 1) {   // the returned value assigned, without the table
        --slice;
        ++pc;
        goto L_MOVE;
    }
    FP_NEXT();
}

    // ---------------------------------------------------------- quickened forms
    // The end of a handler, pc at the next opcode: the next instruction's
    // record, when it has one, started directly (what its dispatch and slot
    // would find), else the dispatch.
    // (An instruction that never has a record, one without a look at its
    // slot in dispatch_quick, is kept as quick_dispatched, whose handler
    // dispatches it.)
#define FP_QUICK_THEN(FIELD)                                                                 \
    do {                                                                                     \
        QuickSite *then = qs->FIELD;                                                         \
        if (__builtin_expect(!then, 0)) {                                                    \
            then = reinterpret_cast<QuickSite *>(*quick_slot(fp_qoff, pc + 1));              \
            if (!then && dispatch_quick[*pc] == dispatch[*pc]) then = &quick_dispatched_sets[Twin];     \
            if (!then) FP_NEXT();                                                            \
            qs->FIELD = then;                                                                \
        }                                                                                    \
        if (--slice < 1) goto done;                                                          \
        ++pc;                                                                                \
        qs = then;                                                                           \
        goto *then->label;                                                                   \
    } while (0)

    // A successor without records, pc past its opcode and its tick counted.
QH_DISPATCHED:
    goto *dispatch_quick[pc[-1]];

    // An instruction that can start a sequence, with its forms in use: its
    // slot's record, or its first run (quick_examine), or its own label.
#define FP_QUICK_CHECK(NAME)                                                                 \
    Q_##NAME : {                                                                             \
        qs = reinterpret_cast<QuickSite *>(*quick_slot(fp_qoff, pc));                        \
        if (!qs)                                                                             \
            qs = quick_examine(fp_qoff, pc - 1, symbols, r->functions, quick_handlers,       \
                               dispatch, quick_calls, Twin);                         \
        goto *qs->label;                                                                     \
    }
    FP_QUICK_CHECK(PUSH_B)
    FP_QUICK_CHECK(PUSH)
    FP_QUICK_CHECK(X_INCR)
    FP_QUICK_CHECK(X_DECR)
    FP_QUICK_CHECK(XY_MOV_B)
    FP_QUICK_CHECK(RET)
    FP_QUICK_CHECK(TXY_ADD)
    FP_QUICK_CHECK(TXY_SUB)
    FP_QUICK_CHECK(TXY_MUL)
    FP_QUICK_CHECK(TXY_DIV)
    FP_QUICK_CHECK(TXY_MOD)
    FP_QUICK_CHECK(XXY_ADD)
    FP_QUICK_CHECK(XXY_SUB)
    FP_QUICK_CHECK(XXY_MUL)
    FP_QUICK_CHECK(XXY_DIV)
    FP_QUICK_CHECK(XXY_MOD)
    FP_QUICK_CHECK(LINE)
#undef FP_QUICK_CHECK

    // The count, the branch back and the loop test (five instructions):
    // what X_INCR's label, the branch and fp_loop_test do.
// A count loop's test of CELL (holding the long VALUE) against its bound,
// the stack as the test leaves it, and its branch; the loop was STEPS
// instructions.
#define FP_COUNT_LOOP_TEST(CELL, VALUE, STEPS)                                               \
    do {                                                                                     \
        int32_t v_ = (VALUE), k_ = qs->k;                                                    \
        unsigned outcome = v_ < k_ ? 1u : v_ == k_ ? 2u : 4u;                                \
        top[1].cell = (CELL);                                                                \
        op_make_long(&top[2], k_);                                                           \
        slice -= (STEPS);                                                                    \
        if (qs->branch_on & outcome) {                                                       \
            pc = qs->taken;                                                                  \
            FP_QUICK_THEN(then_taken);                                                       \
        }                                                                                    \
        pc = qs->next;                                                                       \
        FP_QUICK_THEN(then_next);                                                            \
    } while (0)
#define FP_COUNT_LOOP(NAME, OP)                                                              \
    QH_COUNT_LOOP_##NAME : {                                                                 \
        VmValueCell *x = qs->x, *y = qs->y;                                                  \
        if (slice <= 4 || (x->flags & FP_NOT_PLAIN) ||                                       \
            (y->flags & (FP_NOT_PLAIN | SYM_LONG)) != SYM_LONG)                              \
            goto L_X_##NAME;                                                                 \
        if (x->flags & SYM_LONG) x->value.l = fp_unary_long<OP>(x->value.l);                 \
        else x->value.d = fp_unary_double<OP>(x->value.d);                                   \
        FP_COUNT_LOOP_TEST(y, y->value.l, 4);                                                \
    }
    FP_COUNT_LOOP(INCR, U_INCR)
    FP_COUNT_LOOP(DECR, U_DECR)
#undef FP_COUNT_LOOP

    // The same when the test reads the counted variable, a long when first
    // run: its one look covers both (any other kind goes the general way).
#define FP_COUNT_LOOP_SAME(NAME, OP)                                                         \
    QH_COUNT_LOOP_SAME_##NAME : {                                                            \
        VmValueCell *x = qs->x;                                                              \
        if (slice <= 4 || (x->flags & (FP_NOT_PLAIN | SYM_LONG)) != SYM_LONG) goto L_X_##NAME; \
        int32_t v = fp_unary_long<OP>(x->value.l);                                           \
        x->value.l = v;                                                                      \
        FP_COUNT_LOOP_TEST(x, v, 4);                                                         \
    }
    FP_COUNT_LOOP_SAME(INCR, U_INCR)
    FP_COUNT_LOOP_SAME(DECR, U_DECR)
#undef FP_COUNT_LOOP_SAME

    // What L_LINE does for the line instruction at AT (its line and source
    // decoded), the stack top as it is there; FAIL when the line hook or
    // the table has something to do at it (nothing changed then). LOOK:
    // whether that is looked at; the line records of the fast loop have a
    // second label that does not look, which they get while their lines
    // have nothing for either (fp_silent_key, quick_line_labels).
#define FP_LINE_NOTE(AT, COUNT, SOURCE, LOOK, FAIL)                                          \
    do {                                                                                     \
        if constexpr (Twin) {                                                                \
            if (global_stop_debug_flag) FAIL;                                                \
        }                                                                                    \
        if (LOOK && __builtin_expect((SOURCE) != fp_bounds.line_source, 0) &&                \
            !fp_line_other(SOURCE))                                                          \
            FAIL;                                                                            \
        fp_line.at = (AT);                                                                   \
        fp_line.top = top;                                                                   \
        fp_count(COUNT);                                                                     \
    } while (0)

    // A line instruction by its record: no decoding, and on to the next
    // record without the dispatch. A run of them notes the last one (what
    // the ones before it noted is overwritten at once) and counts each.
    // A statement's line and its first instruction (QH_LINE_THEN): the line
    // noted and ticked as its label would, then the instruction's handler
    // with pc past its opcode, as if dispatched. The same after a run of
    // line instructions (a function's first lines, QH_LINES_THEN): the last
    // one noted, each counted and ticked, as QH_LINE does.
#define FP_LINE_HANDLERS(SUFFIX, LOOK)                                                       \
    QH_LINE##SUFFIX : {                                                                      \
        int run = qs->line_run;                                                              \
        if (slice < run) goto L_LINE;                                                        \
        FP_LINE_NOTE(qs->line_at, qs->line_count, qs->source, LOOK, goto L_LINE);            \
        if (run > 1) {                                                                       \
            fp_count_run(qs->line_count, run);                                               \
            slice -= run - 1;                                                                \
        }                                                                                    \
        pc = qs->next;                                                                       \
        FP_QUICK_THEN(then_next);                                                            \
    }                                                                                        \
    QH_LINE_THEN##SUFFIX : {                                                                 \
        if (__builtin_expect(--slice < 1, 0)) {                                              \
            ++slice;                                                                         \
            goto L_LINE;                                                                     \
        }                                                                                    \
        FP_LINE_NOTE(pc - 1, qs->prefix_count, qs->prefix_source, LOOK, {                    \
            ++slice;                                                                         \
            goto L_LINE;                                                                     \
        });                                                                                  \
        pc += 6;                                                                             \
        goto *qs->inner;                                                                     \
    }                                                                                        \
    QH_LINES_THEN##SUFFIX : {                                                                \
        int run = qs->prefix_run;                                                            \
        if (slice <= run) goto L_LINE;                                                       \
        FP_LINE_NOTE(qs->prefix_at, qs->prefix_count, qs->prefix_source, LOOK, goto L_LINE); \
        if (run > 1) fp_count_run(qs->prefix_count, run);                                    \
        pc = qs->prefix_at + 7;                                                              \
        slice -= run;                                                                        \
        goto *qs->inner;                                                                     \
    }
    FP_LINE_HANDLERS(, true)
    FP_LINE_HANDLERS(_SILENT, false)
#undef FP_LINE_HANDLERS

    // The count, the line instruction after it, the branch back and the
    // loop test (six instructions), when the line has nothing for the hook.
#define FP_COUNT_LINE_LOOP(NAME, OP, SUFFIX, LOOK)                                           \
    QH_COUNT_LINE_LOOP_##NAME##SUFFIX : {                                                    \
        VmValueCell *x = qs->x, *y = qs->y;                                                  \
        if (slice <= 5 || (x->flags & FP_NOT_PLAIN) ||                                       \
            (y->flags & (FP_NOT_PLAIN | SYM_LONG)) != SYM_LONG)                              \
            goto L_X_##NAME;                                                                 \
        FP_LINE_NOTE(qs->line_at, qs->line_count, qs->source, LOOK, goto L_X_##NAME);        \
        if (x->flags & SYM_LONG) x->value.l = fp_unary_long<OP>(x->value.l);                 \
        else x->value.d = fp_unary_double<OP>(x->value.d);                                   \
        FP_COUNT_LOOP_TEST(y, y->value.l, 5);                                                \
    }
    FP_COUNT_LINE_LOOP(INCR, U_INCR, , true)
    FP_COUNT_LINE_LOOP(DECR, U_DECR, , true)
    FP_COUNT_LINE_LOOP(INCR, U_INCR, _SILENT, false)
    FP_COUNT_LINE_LOOP(DECR, U_DECR, _SILENT, false)
#undef FP_COUNT_LINE_LOOP

    // A statement's line, then the count, its line, the branch back and the
    // loop test (seven instructions) when both lines pass: the first line
    // is counted and ticked, its note left to the second's.
#define FP_LINE_COUNT_LINE_LOOP(NAME, OP)                                                    \
    QH_LINE_COUNT_LINE_LOOP_##NAME##_SILENT : {                                              \
        VmValueCell *x = qs->x, *y = qs->y;                                                  \
        if (slice <= 6 || (x->flags & FP_NOT_PLAIN) ||                                       \
            (y->flags & (FP_NOT_PLAIN | SYM_LONG)) != SYM_LONG)                              \
            goto QH_LINE_THEN_SILENT;                                                        \
        fp_count(qs->prefix_count);                                                          \
        FP_LINE_NOTE(qs->line_at, qs->line_count, qs->source, false, goto QH_LINE_THEN_SILENT); \
        if (x->flags & SYM_LONG) x->value.l = fp_unary_long<OP>(x->value.l);                 \
        else x->value.d = fp_unary_double<OP>(x->value.d);                                   \
        FP_COUNT_LOOP_TEST(y, y->value.l, 6);                                                \
    }
    FP_LINE_COUNT_LINE_LOOP(INCR, U_INCR)
    FP_LINE_COUNT_LINE_LOOP(DECR, U_DECR)
#undef FP_LINE_COUNT_LINE_LOOP
#undef FP_COUNT_LOOP_TEST
#undef FP_LINE_NOTE

    // t := a op b (three instructions), as PUSH, TXY_op and MOVE leave it.
#define FP_ASSIGN(NAME, OP)                                                                  \
    QH_ASSIGN_##NAME : {                                                                     \
        VmValueCell *t = qs->x, *a = qs->a, *b = qs->b;                                      \
        uint32_t tk = t->flags & (FP_KIND | SYM_POINTER);                                    \
        Num v;                                                                               \
        if (slice <= 2 || (tk != SYM_LONG && tk != SYM_DOUBLE) ||                            \
            ((a->flags | b->flags) & FP_NOT_PLAIN) || !fp_arith<OP>(a, b, &v))               \
            goto *qs->plain;                                                                 \
        top[1].cell = t;                                                                     \
        fp_put(&top[2], v);                                                                  \
        if (tk == SYM_DOUBLE) t->value.d = v.is_long ? double(v.l) : v.d;                    \
        else t->value.l = v.is_long ? v.l : interp_to_long(v.d);                             \
        op_reset_scratch();                                                                  \
        pc = qs->next;                                                                       \
        slice -= 2;                                                                          \
        FP_QUICK_THEN(then_next);                                                            \
    }
    FP_ARITH_OPS(FP_ASSIGN)
#undef FP_ASSIGN

    // The same for three cells of one kind, as they were when first run:
    // one test of the three kinds, the operation without the tests of
    // fp_arith; any other kinds go the general way above.
#define FP_ASSIGN_OF(NAME, OP, K, FIELD, TEMP, EXPR)                                         \
    QH_ASSIGN_##K##_##NAME : {                                                               \
        constexpr uint32_t mask = FP_KIND | SYM_POINTER;                                     \
        VmValueCell *t = qs->x, *a = qs->a, *b = qs->b;                                      \
        if (slice <= 2 || (((t->flags & mask) ^ TEMP) | ((a->flags & mask) ^ TEMP) |         \
                           ((b->flags & mask) ^ TEMP)))                                      \
            goto QH_ASSIGN_##NAME;                                                           \
        auto x = a->value.FIELD, y = b->value.FIELD;                                         \
        auto v = EXPR;                                                                       \
        top[1].cell = t;                                                                     \
        top[2].cell = &top[2].temp;                                                          \
        top[2].temp.flags = TEMP;                                                            \
        top[2].temp.value.FIELD = v;                                                         \
        t->value.FIELD = v;                                                                  \
        op_reset_scratch();                                                                  \
        pc = qs->next;                                                                       \
        slice -= 2;                                                                          \
        FP_QUICK_THEN(then_next);                                                            \
    }
    FP_ASSIGN_OF(ADD, A_ADD, DD, d, SYM_DOUBLE, x + y)
    FP_ASSIGN_OF(SUB, A_SUB, DD, d, SYM_DOUBLE, x - y)
    FP_ASSIGN_OF(MUL, A_MUL, DD, d, SYM_DOUBLE, x * y)
    FP_ASSIGN_OF(DIV, A_DIV, DD, d, SYM_DOUBLE, x / y)
    FP_ASSIGN_OF(MOD, A_MOD, DD, d, SYM_DOUBLE, std::fmod(x, y))
    FP_ASSIGN_OF(ADD, A_ADD, LL, l, SYM_LONG, int32_t(uint32_t(x) + uint32_t(y)))
    FP_ASSIGN_OF(SUB, A_SUB, LL, l, SYM_LONG, int32_t(uint32_t(x) - uint32_t(y)))
    FP_ASSIGN_OF(MUL, A_MUL, LL, l, SYM_LONG, int32_t(uint32_t(x) * uint32_t(y)))
#undef FP_ASSIGN_OF

    // The same and the two short moves after it (five instructions): the
    // moves' cells are among the three, so their kinds are looked at once.
    // Anything else runs the first instruction by its own label.
#define FP_ASSIGN_MOVE2_OF(NAME, K, FIELD, TEMP, EXPR)                                       \
    QH_ASSIGN_MOVE2_##K##_##NAME : {                                                         \
        constexpr uint32_t mask = FP_KIND | SYM_POINTER;                                     \
        VmValueCell *t = qs->x, *a = qs->a, *b = qs->b;                                      \
        if (slice <= 4 || (((t->flags & mask) ^ TEMP) | ((a->flags & mask) ^ TEMP) |         \
                           ((b->flags & mask) ^ TEMP)))                                      \
            goto *qs->plain;                                                                 \
        auto x = a->value.FIELD, y = b->value.FIELD;                                         \
        auto v = EXPR;                                                                       \
        top[1].cell = t;                                                                     \
        top[2].cell = &top[2].temp;                                                          \
        top[2].temp.flags = TEMP;                                                            \
        top[2].temp.value.FIELD = v;                                                         \
        t->value.FIELD = v;                                                                  \
        if (qs->step) { /* a := b, b := t */                                                 \
            a->value.FIELD = y;                                                              \
            b->value.FIELD = v;                                                              \
        } else {                                                                             \
            qs->move[0]->value.FIELD = qs->move[1]->value.FIELD;                             \
            qs->move[2]->value.FIELD = qs->move[3]->value.FIELD;                             \
        }                                                                                    \
        op_reset_scratch();                                                                  \
        pc = qs->next;                                                                       \
        slice -= 4;                                                                          \
        FP_QUICK_THEN(then_next);                                                            \
    }
    FP_ASSIGN_MOVE2_OF(ADD, DD, d, SYM_DOUBLE, x + y)
    FP_ASSIGN_MOVE2_OF(SUB, DD, d, SYM_DOUBLE, x - y)
    FP_ASSIGN_MOVE2_OF(MUL, DD, d, SYM_DOUBLE, x * y)
    FP_ASSIGN_MOVE2_OF(DIV, DD, d, SYM_DOUBLE, x / y)
    FP_ASSIGN_MOVE2_OF(MOD, DD, d, SYM_DOUBLE, std::fmod(x, y))
    FP_ASSIGN_MOVE2_OF(ADD, LL, l, SYM_LONG, int32_t(uint32_t(x) + uint32_t(y)))
    FP_ASSIGN_MOVE2_OF(SUB, LL, l, SYM_LONG, int32_t(uint32_t(x) - uint32_t(y)))
    FP_ASSIGN_MOVE2_OF(MUL, LL, l, SYM_LONG, int32_t(uint32_t(x) * uint32_t(y)))
#undef FP_ASSIGN_MOVE2_OF

    // a op b pushed (TXY_op), and a RET after it started at once, by its
    // record, without the dispatch (its tick counted).
#define FP_PUSHED_THEN()                                                                     \
    pc = qs->next;                                                                           \
    if (qs->branch_on && slice > 1) {                                                        \
        --slice;                                                                             \
        ++pc;                                                                                \
        goto Q_RET;                                                                          \
    }                                                                                        \
    FP_QUICK_THEN(then_next);
#define FP_PUSHED(NAME, OP)                                                                  \
    QH_PUSHED_##NAME : {                                                                     \
        VmValueCell *a = qs->a, *b = qs->b;                                                  \
        Num v;                                                                               \
        if (((a->flags | b->flags) & FP_NOT_PLAIN) || !fp_arith<OP>(a, b, &v))               \
            goto L_TXY_##NAME;                                                               \
        ++top;                                                                               \
        fp_put(top, v);                                                                      \
        FP_PUSHED_THEN()                                                                     \
    }
    FP_ARITH_OPS(FP_PUSHED)
#undef FP_PUSHED
#define FP_PUSHED_OF(NAME, K, FIELD, TEMP, EXPR)                                             \
    QH_PUSHED_##K##_##NAME : {                                                               \
        constexpr uint32_t mask = FP_KIND | SYM_POINTER;                                     \
        VmValueCell *a = qs->a, *b = qs->b;                                                  \
        if (((a->flags & mask) ^ TEMP) | ((b->flags & mask) ^ TEMP)) goto QH_PUSHED_##NAME;  \
        auto x = a->value.FIELD, y = b->value.FIELD;                                         \
        auto v = EXPR; /* (before anything is written, should it fault) */                   \
        ++top;                                                                               \
        top->cell = &top->temp;                                                              \
        top->temp.flags = TEMP;                                                              \
        top->temp.value.FIELD = v;                                                           \
        FP_PUSHED_THEN()                                                                     \
    }
    FP_PUSHED_OF(ADD, DD, d, SYM_DOUBLE, x + y)
    FP_PUSHED_OF(SUB, DD, d, SYM_DOUBLE, x - y)
    FP_PUSHED_OF(MUL, DD, d, SYM_DOUBLE, x * y)
    FP_PUSHED_OF(DIV, DD, d, SYM_DOUBLE, x / y)
    FP_PUSHED_OF(MOD, DD, d, SYM_DOUBLE, std::fmod(x, y))
    FP_PUSHED_OF(ADD, LL, l, SYM_LONG, int32_t(uint32_t(x) + uint32_t(y)))
    FP_PUSHED_OF(SUB, LL, l, SYM_LONG, int32_t(uint32_t(x) - uint32_t(y)))
    FP_PUSHED_OF(MUL, LL, l, SYM_LONG, int32_t(uint32_t(x) * uint32_t(y)))
#undef FP_PUSHED_OF
#undef FP_PUSHED_THEN

    // a := a op b (XXY_op), as its label does it.
#define FP_UPDATE(NAME, OP)                                                                  \
    QH_UPDATE_##NAME : {                                                                     \
        VmValueCell *a = qs->a, *b = qs->b;                                                  \
        Num v;                                                                               \
        if (((a->flags | b->flags) & FP_NOT_PLAIN) || !fp_arith<OP>(a, b, &v))               \
            goto L_XXY_##NAME;                                                               \
        fp_store(a, v);                                                                      \
        pc = qs->next;                                                                       \
        FP_QUICK_THEN(then_next);                                                            \
    }
    FP_ARITH_OPS(FP_UPDATE)
#undef FP_UPDATE
#define FP_UPDATE_OF(NAME, K, AK, BK, EXPR)                                                  \
    QH_UPDATE_##K##_##NAME : {                                                               \
        constexpr uint32_t mask = FP_KIND | SYM_POINTER;                                     \
        VmValueCell *a = qs->a, *b = qs->b;                                                  \
        if (((a->flags & mask) ^ AK) | ((b->flags & mask) ^ BK)) goto QH_UPDATE_##NAME;      \
        EXPR;                                                                                \
        pc = qs->next;                                                                       \
        FP_QUICK_THEN(then_next);                                                            \
    }
    FP_UPDATE_OF(ADD, DD, SYM_DOUBLE, SYM_DOUBLE, a->value.d = a->value.d + b->value.d)
    FP_UPDATE_OF(SUB, DD, SYM_DOUBLE, SYM_DOUBLE, a->value.d = a->value.d - b->value.d)
    FP_UPDATE_OF(MUL, DD, SYM_DOUBLE, SYM_DOUBLE, a->value.d = a->value.d * b->value.d)
    FP_UPDATE_OF(DIV, DD, SYM_DOUBLE, SYM_DOUBLE, a->value.d = a->value.d / b->value.d)
    FP_UPDATE_OF(MOD, DD, SYM_DOUBLE, SYM_DOUBLE, a->value.d = std::fmod(a->value.d, b->value.d))
    FP_UPDATE_OF(ADD, LL, SYM_LONG, SYM_LONG,
                 a->value.l = int32_t(uint32_t(a->value.l) + uint32_t(b->value.l)))
    FP_UPDATE_OF(SUB, LL, SYM_LONG, SYM_LONG,
                 a->value.l = int32_t(uint32_t(a->value.l) - uint32_t(b->value.l)))
    FP_UPDATE_OF(MUL, LL, SYM_LONG, SYM_LONG,
                 a->value.l = int32_t(uint32_t(a->value.l) * uint32_t(b->value.l)))
    FP_UPDATE_OF(ADD, DL, SYM_DOUBLE, SYM_LONG, a->value.d = a->value.d + double(b->value.l))
    FP_UPDATE_OF(SUB, DL, SYM_DOUBLE, SYM_LONG, a->value.d = a->value.d - double(b->value.l))
    FP_UPDATE_OF(MUL, DL, SYM_DOUBLE, SYM_LONG, a->value.d = a->value.d * double(b->value.l))
#undef FP_UPDATE_OF

    // Two moves between numbers of one kind (two instructions).
QH_MOVE2_B: {
    constexpr uint32_t mask = FP_KIND | SYM_POINTER;
    VmValueCell *t1 = qs->x, *s1 = qs->y, *t2 = qs->a, *s2 = qs->b;
    uint32_t k1 = t1->flags & mask, k2 = t2->flags & mask;
    if (slice <= 1 || k1 != (s1->flags & mask) || k2 != (s2->flags & mask) ||
        (k1 != SYM_LONG && k1 != SYM_DOUBLE) || (k2 != SYM_LONG && k2 != SYM_DOUBLE))
        goto *qs->plain;
    if (k1 == SYM_LONG) t1->value.l = s1->value.l;
    else t1->value.d = s1->value.d;
    if (k2 == SYM_LONG) t2->value.l = s2->value.l;
    else t2->value.d = s2->value.d;
    op_reset_scratch();
    pc = qs->next;
    slice -= 1;
    FP_QUICK_THEN(then_next);
}
    // The same for four cells of one kind, as they were when first run.
#define FP_MOVE2_OF(K, FIELD, TEMP)                                                          \
    QH_MOVE2_##K : {                                                                         \
        constexpr uint32_t mask = FP_KIND | SYM_POINTER;                                     \
        VmValueCell *t1 = qs->x, *s1 = qs->y, *t2 = qs->a, *s2 = qs->b;                      \
        if (slice <= 1 || (((t1->flags & mask) ^ TEMP) | ((s1->flags & mask) ^ TEMP) |       \
                           ((t2->flags & mask) ^ TEMP) | ((s2->flags & mask) ^ TEMP)))       \
            goto QH_MOVE2_B;                                                                 \
        t1->value.FIELD = s1->value.FIELD;                                                   \
        t2->value.FIELD = s2->value.FIELD;                                                   \
        op_reset_scratch();                                                                  \
        pc = qs->next;                                                                       \
        slice -= 1;                                                                          \
        FP_QUICK_THEN(then_next);                                                            \
    }
    FP_MOVE2_OF(DD, d, SYM_DOUBLE)
    FP_MOVE2_OF(LL, l, SYM_LONG)
#undef FP_MOVE2_OF

    // The entry's binding of the passed arguments (the frame f, the callee's
    // function e, argc and passed set): the first two plain numbers straight
    // from their cells, the rest the general way; then the entry's successor.
#define FP_ENTRY_BIND(EN)                                                                    \
    do {                                                                                     \
        e->word++;                                                                           \
        VmStackEntry *args = top - passed + 1;                                               \
        unsigned k = 0;                                                                      \
        if (argc > 0 && fp_bind_number((EN)->x, args[0].cell)) {                             \
            k = 1;                                                                           \
            if (argc > 1 && fp_bind_number((EN)->y, args[1].cell)) k = 2;                    \
        }                                                                                    \
        if (k < argc) {                                                                      \
            FP_SAVE();                                                                       \
            fp_bind_rest(r, (EN)->link, argc, k, e, f);                                      \
            FP_LOAD();                                                                       \
            FP_NEXT();                                                                       \
        }                                                                                    \
        qs = (EN);                                                                           \
        FP_QUICK_THEN(then_next);                                                            \
    } while (0)

    // Function entry with its descriptor decoded: what sub_text does, less
    // the reading of the descriptor.
QH_ENTRY: {
    AddressStackFrame *f = _cpu.frame;
    DllFunctionEntry *e = qs->function;
    unsigned argc = qs->argc, passed;
    if (!f || fp_bounds.calls_general || !(e->flags & FUN_SYMBOLS_MADE) ||
        argc > (passed = f->argc) || (e->word >= 1 && qs->recursion_guard))
        goto sub_text;
    pc += 6;
    if (sub_text_marks) {
        f->string_mark = _cpu.scratch_free;
        f->stack_mark = top;
        f->object = _cpu.object;
    }
    FP_ENTRY_BIND(qs);
}

    // Return with the callee's descriptor decoded: what RET's label tests,
    // for the frame of the function this RET was first run in.
QH_RET: {
    AddressStackFrame *f = _cpu.frame;
    if (uintptr_t(f) <= uintptr_t(_cpu.frame_base) || fp_bounds.calls_general || f->return_handler)
        goto L_RET;
    ObjectInProcess *callee = f->object;
    VmStackEntry *mark = f->stack_mark;
    if (callee != qs->instance || f->entry != qs->taken || f[-1].object != callee ||
        (f->drop == 0 && top <= mark))
        goto L_RET;
    // (Nothing to hand back unless the descriptor has a parameter by
    // reference or more than two: the frame's count only narrows that.)
    if (qs->hands_back) {
        unsigned n = qs->argc < f->argc ? qs->argc : f->argc;
        if ((n > 2 || (n > 0 && (qs->references & (n == 1 ? 1u : 3u)))) &&
            !fp_ret_hand_back(f, callee->symbols, qs->link, n))
            goto L_RET;
    }
    ret_frame = f;
    ret_mark = mark;
    ret_function = qs->function;
    goto ret_done;
}

    // The pushes of a call's arguments and the call: the pushes as their
    // labels make them, then the call's label as if dispatched.
QH_PUSHES_CALL:
    if (!Twin && qs->leaf != QUICK_LEAF_NONE) goto QH_LEAF_CALL;
pushes_call: {
    int n = qs->pushes;
    // (The pushes and the call's own tick: with fewer left, the pushes
    // one by one and the call the general way, as the slice ends among
    // them.)
    if (slice <= n + 1) goto *qs->plain;
    // (Unrolled: one site has always the same count, and the loop's test
    // and count would cost as much as the pushes.)
#define FP_QUICK_PUSH(I)                                                                     \
    if (VmValueCell *c = qs->push_cell[I]) top[1 + I].cell = c;                              \
    else op_make_long(&top[1 + I], qs->push_value[I]);
    static_assert(QUICK_PUSHES == 4);
    switch (n) {
    case 4: FP_QUICK_PUSH(3) [[fallthrough]];
    case 3: FP_QUICK_PUSH(2) [[fallthrough]];
    case 2: FP_QUICK_PUSH(1) [[fallthrough]];
    case 1: FP_QUICK_PUSH(0) break;
    default: break;
    }
#undef FP_QUICK_PUSH
    top += n;
    pc = qs->next;
    slice -= n;
    // The call and the callee's entry in one step once the entry has its
    // record: what the call's label and QH_ENTRY do, with the call and the
    // entry decoded. Every test of the entry is made before the frame is
    // pushed; when one fails, the call's label does it all the general way.
    QuickSite *en = qs->then_taken;
    if (__builtin_expect(!en, 0)) {
        if (!qs->taken) goto *qs->call;
        auto *c = reinterpret_cast<QuickSite *>(*quick_slot(fp_qoff, qs->taken + 1));
        if (!c || c->kind != QK_ENTRY || c->argc > qs->argc) goto *qs->call;
        en = qs->then_taken = c;
    }
    DllFunctionEntry *e = en->function;
    AddressStackFrame *f;
    if (fp_bounds.calls_general || !(e->flags & FUN_SYMBOLS_MADE) ||
        (e->word >= 1 && en->recursion_guard) || !(f = fp_call_frame(top)))
        goto *qs->call;
    unsigned passed = qs->argc, argc = en->argc;
    f->string_mark = _cpu.scratch_free;
    f->return_position = qs->return_at;
    f->entry = qs->taken;
    f->object = _cpu.object;
    f->stack_mark = top;
    f->argc = uint8_t(passed);
    f->drop = uint8_t(qs->call_drop);
    f->return_handler = nullptr;
    f->reserved = 0;
    f->call_time = 0;
    fp_line_sync_frame();   // the caller's line, with the caller's frame
    _cpu.frame = f;
    --slice;                // the entry's tick
    pc = qs->taken + 7;     // past SUB_TEXT and its operands
    FP_ENTRY_BIND(en);
}

    // A value call of a function whose whole body is `return(a op b)` of
    // two plain numbers (its entry's successor a pushed operation that a
    // RET follows), with a MOVE after it, when the call's pushes are its
    // arguments and the MOVE's target: call, entry, operation, return and
    // MOVE in one step. The parameters are bound and the target assigned
    // from what the pushes name, which are not made; the frame the call
    // would push is looked at (the address stack's end) but not written,
    // since nothing could look at it before the RET takes it off again.
    // What the RET does that is not done here cannot apply: nothing to
    // hand back, the same instance, no return handler, and the callee's
    // active count back where it was. The ticks are the instructions'.
    // Anything else, or any test that fails, goes the way of
    // QH_PUSHES_CALL (binding a number twice stores the same value). A
    // call not yet known is looked at first.
QH_LEAF_CALL:
    if constexpr (!Twin) {
        if (qs->leaf == QUICK_LEAF_UNKNOWN) quick_leaf_of(qs);
        int n = qs->pushes;
        if (qs->leaf == QUICK_LEAF_DIRECT && slice > n + 4) {
            QuickSite *en = qs->then_taken;
            DllFunctionEntry *fe = en->function;
            unsigned argc = en->argc;
            int base = n - int(qs->argc);   // the first argument's push
            constexpr uint32_t mask = FP_KIND | SYM_POINTER;
            FpLeafValue v;
            VmValueCell *t = qs->push_cell[base - 1];
            if (!fp_bounds.calls_general && (fe->flags & FUN_SYMBOLS_MADE) &&
                !(fe->word >= 1 && en->recursion_guard) && fp_call_frame(top + n) &&
                (argc < 1 || fp_bind_push(en->x, qs, base)) && (argc < 2 || fp_bind_push(en->y, qs, base + 1)) &&
                fp_leaf_value(qs->leaf_body, &v) && (t->flags & mask) == v.kind) {
                if (v.kind == SYM_LONG) t->value.l = v.l;
                else t->value.d = v.d;
                op_reset_scratch();
                top += base - 1;
                slice -= n + 4;
                pc = qs->return_at + 3;
                FP_QUICK_THEN(then_return);
            }
        }
    }
    goto pushes_call;
#undef FP_ENTRY_BIND

done:
    FP_SAVE();
#undef FP_QUICK_THEN
#undef FP_SAVE
#undef FP_LOAD
#undef FP_NEXT
#undef FP_SYM
}
void interp_execute(InterpRegisters *r) { interp_execute_loop<false>(r); }
void interp_execute_twin(InterpRegisters *r) { interp_execute_loop<true>(r); }

#undef FP_OPCODES
#undef FP_ARITH_OPS
#undef FP_UNARY_OPS
#undef FP_BRANCHES
#undef FP_TESTS
#undef FP_CALLS
