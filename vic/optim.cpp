// The compiler's optimiser.
//
// Three moments: while an expression or assignment is generated the
// combiners turn pushes and stack operators into the instructions with
// variable operands and fold constants (they only look at the code just
// emitted and at the two-entry push memory); when a function is complete
// the peephole passes chain branches, drop dead code and shorten and
// compact the code; at the end of the compilation the finishing passes drop
// unreachable functions and whatever nothing uses, renumber densely and
// turn calls inside the object into relative calls.
//
// Invariants: every label count of the current function is the number of
// branches that target its address, also after a rewrite; the peephole
// passes never change the meaning of code whose targets carry counts; the
// finishing passes keep symbol, function and string numbering monotonic,
// so a renumbered operand never needs more bytes than before.
#include "vic/optim.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "headers/itab.h"
#include "lib/dbc/dbc.h"
#include "vic/codegen.h"
#include "vic/diag.h"
#include "vic/listing.h"
#include "vic/objwrite.h"

PushMemory push_memory = {{{OPTIM_NO_PUSH, 0, nullptr}, {OPTIM_NO_PUSH, 0, nullptr}}, 0};

// ------------------------------------------------------------ byte access

static inline unsigned opt_get16(const unsigned char *p) { return unsigned(p[0]) << 8 | p[1]; }
static inline uint32_t opt_get24(const unsigned char *p)
{
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}
static inline uint32_t opt_get32(const unsigned char *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
static inline void opt_put16(unsigned char *p, unsigned v)
{
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}
static inline void opt_put24(unsigned char *p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 16);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v);
}
static inline void opt_put32(unsigned char *p, uint32_t v)
{
    opt_put16(p, v >> 16);
    opt_put16(p + 2, v & 0xFFFF);
}
static uint32_t opt_getn(const unsigned char *p, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; i++)
        v = v << 8 | p[i];
    return v;
}
static void opt_putn(unsigned char *p, int n, uint32_t v)
{
    for (int i = n - 1; i >= 0; i--, v >>= 8)
        p[i] = static_cast<unsigned char>(v);
}

static inline bool opt_is_branch16(int op) { return op >= TBGT && op <= BRA; }
static inline bool opt_is_fwd8(int op) { return op >= F_TBGT && op <= F_BRA; }
static inline bool opt_is_bwd8(int op) { return op >= B_TBGT && op <= B_BRA; }

// Value bytes of a value-kind code inside SWITCH_T.
static inline int opt_value_size(int code) { return code >= 0 && code < 17 ? size_in_instructions[code] : 0; }

// The parts of a SWITCH_T instruction at `p` (its opcode).
struct OptSwitch {
    int operand_code;         // value-kind code of the switch operand
    int operand_at;           // offset of its value bytes from the opcode
    uint32_t count;
    int default_code, default_at;
    int key_kind, target_kind;
    int entries_at;           // offset of the first entry from the opcode
    int key_size, target_size;
};

static OptSwitch opt_switch_parts(const unsigned char *p)
{
    OptSwitch s{};
    int at = 1;
    s.operand_code = p[at++];
    s.operand_at = at;
    at += opt_value_size(s.operand_code);
    int count_code = p[at++];
    s.count = opt_getn(p + at, opt_value_size(count_code));
    at += opt_value_size(count_code);
    s.default_code = p[at++];
    s.default_at = at;
    at += opt_value_size(s.default_code);
    for (int i = 0; i < 2; i++) {   // subtrahend, divisor
        int code = p[at++];
        at += opt_value_size(code);
    }
    s.key_kind = p[at++];
    s.target_kind = p[at++];
    s.entries_at = at;
    s.key_size = opt_value_size(s.key_kind);
    s.target_size = opt_value_size(s.target_kind);
    return s;
}

// ---------------------------------------------------------- push memory

void push_memory_clear()
{
    push_memory.entry[0].address = push_memory.entry[1].address = OPTIM_NO_PUSH;
}

void push_memory_forget() { push_memory.entry[push_memory.last].address = OPTIM_NO_PUSH; }

void push_memory_barrier() { push_memory.entry[push_memory.last].address = OPTIM_PUSH_BARRIER; }

const PushMemoryEntry *push_memory_get(int back)
{
    const PushMemoryEntry &e = push_memory.entry[(push_memory.last + back) & 1];
    return e.address >= 0 ? &e : nullptr;
}

const PushMemoryEntry *push_memory_at(int32_t start, int32_t end)
{
    for (int back = 0; back < 2; back++) {
        const PushMemoryEntry *e = push_memory_get(back);
        if (e && e->address == start && end == start + 3 && *cg_code_at(start) == PUSH)
            return e;
    }
    return nullptr;
}

// The remembered push that is the last instruction, or null.
static PushMemoryEntry *opt_last_push()
{
    PushMemoryEntry &e = push_memory.entry[push_memory.last];
    if (e.address < 0 || e.address + 3 != cg_address() || *cg_code_at(e.address) != PUSH)
        return nullptr;
    return &e;
}

void _push(int32_t index)
{
    push_memory.last ^= 1;
    push_memory.entry[push_memory.last] = {cg_address(), index, nullptr};
    code2(PUSH, index);
}

void __push(CompilerSymbol *symbol)
{
    _push(symbol->number);
    push_memory.entry[push_memory.last].symbol = symbol;
}

// ------------------------------------------------------- operator forms

struct OptForms {
    int stack, ttx, txy, var_step, expr_step;   // 0: none
};

static OptForms opt_forms(const CompilerSymbol *op)
{
    switch (op->number) {
    case ADD: return {ADD, TTX_ADD, TXY_ADD, TX_INCR, INCR};
    case SUB: return {SUB, TTX_SUB, TXY_SUB, TX_DECR, DECR};
    case MUL: return {MUL, TTX_MUL, TXY_MUL, 0, 0};
    case DIV: return {DIV, TTX_DIV, TXY_DIV, 0, 0};
    case MOD: return {MOD, TTX_MOD, TXY_MOD, 0, 0};
    case CAT: return {CAT, TTX_CAT, TXY_CAT, 0, 0};
    default: return {op->number, 0, 0, 0, 0};
    }
}

// Moves the code [from, end) and its label counts (the count at `end`
// included, the end moves with the code) down to `to`; the code then ends
// at to + (end - from).
static void opt_move_down(int32_t from, int32_t to)
{
    int32_t end = cg_address();
    int32_t n = end - from;
    std::memmove(cg_code_at(to), cg_code_at(from), size_t(n));
    uint16_t *labels = cg_refcounts();
    uint16_t at_to = labels[to];   // branches to the start of the whole expression
    std::memmove(labels + to, labels + from, size_t(n + 1) * sizeof(uint16_t));
    labels[to] = static_cast<uint16_t>(labels[to] + at_to);
    for (int32_t a = to + n + 1; a <= end; a++)
        labels[a] = 0;
    cg_set_address(to + n);
}

void oper_opt(const CompilerSymbol *op)
{
    OptForms f = opt_forms(op);
    PushMemoryEntry *last = opt_last_push();
    const PushMemoryEntry &other = push_memory.entry[push_memory.last ^ 1];
    if (!last || !f.ttx) {
        code(f.stack);
    } else if (other.address == OPTIM_PUSH_BARRIER) {
        code(f.stack);
    } else if (other.address >= 0 && other.address + 6 == cg_address()
               && *cg_code_at(other.address) == PUSH) {
        int x = other.index, y = last->index;
        cg_set_address(other.address);
        code3s(f.txy, x, y);
    } else {
        *cg_code_at(last->address) = static_cast<unsigned char>(f.ttx);
    }
    push_memory_clear();
}

void neg_opt()
{
    PushMemoryEntry *last = opt_last_push();
    if (last)
        *cg_code_at(last->address) = TX_NEG;
    else
        code(NEG);
    push_memory_clear();
}

enum OptOperandClass { OPT_EXPRESSION, OPT_VARIABLE, OPT_CONSTANT, OPT_CONSTANT_1 };

// The code [start, end) is exactly one push of a long constant: its value.
static bool opt_long_push(int32_t start, int32_t end, int32_t *value)
{
    const unsigned char *p = cg_code_at(start);
    switch (end - start) {
    case 2: if (*p != PUSHBYTE) return false; *value = p[1]; return true;
    case 3: if (*p != PUSHINT) return false; *value = int32_t(opt_get16(p + 1)); return true;
    case 5: if (*p != PUSHLONG) return false; *value = int32_t(opt_get32(p + 1)); return true;
    default: return false;
    }
}

// Classifies an operand by its type and its code. A LONG constant counts as
// one only when its code is the push of it (the code decides its value), so
// that dropping or folding a push can never lose other code.
static OptOperandClass opt_classify(uint32_t type, int32_t *value, int32_t start, int32_t end)
{
    if ((type & CONSTANT) && (type & 0x600007) == LONG) {
        if (opt_long_push(start, end, value))
            return *value == 1 ? OPT_CONSTANT_1 : OPT_CONSTANT;
    } else if (type & CONSTANT) {
        return OPT_CONSTANT;
    }
    if (end - start == 3 && *cg_code_at(start) == PUSH)
        return OPT_VARIABLE;
    return OPT_EXPRESSION;
}

// Replaces the code from `start` by the shortest push of a 32-bit value.
static void opt_push_value(int32_t start, uint32_t value)
{
    cg_set_address(start);
    if (value < 256)
        code2b(PUSHBYTE, int(value));
    else if (value > 0xFFFF)
        code_l(PUSHLONG, int32_t(value));
    else
        code2(PUSHINT, int(value));
}

// Folds two LONG constants; false when the operator does not fold them.
static bool opt_fold(int stack_op, int32_t a, int32_t b, int32_t *result)
{
    uint32_t ua = uint32_t(a), ub = uint32_t(b);
    switch (stack_op) {
    case ADD: *result = int32_t(ua + ub); return true;
    case SUB:
        if (a < b)
            return false;   // no negative constants: left to run time
        *result = int32_t(ua - ub);
        return true;
    case MUL: *result = int32_t(ua * ub); return true;
    case DIV:
    case MOD:
        if (b == 0)
            fatal_error("Division by zero.");
        if (a == INT32_MIN && b == -1)
            return false;   // overflows; the machine reports it at run time
        *result = stack_op == DIV ? a / b : a % b;
        return true;
    default: return false;
    }
}

int oper_opt_new(const CompilerSymbol *op, uint32_t left_type, uint32_t right_type,
                 int32_t left_value, int32_t right_value, int32_t *result_value,
                 int32_t left_start, int32_t right_start)
{
    OptForms f = opt_forms(op);
    int32_t end = cg_address();
    OptOperandClass left = opt_classify(left_type, &left_value, left_start, right_start);
    OptOperandClass right = opt_classify(right_type, &right_value, right_start, end);
    bool add = f.stack == ADD, sub = f.stack == SUB, mul = f.stack == MUL, div = f.stack == DIV;
    bool left_const = left == OPT_CONSTANT || left == OPT_CONSTANT_1;
    bool right_const = right == OPT_CONSTANT || right == OPT_CONSTANT_1;
    int folded = 0;

    push_memory_clear();
    if (!f.ttx) {
        code(f.stack);
        return 0;
    }
    if (left_const && right_const) {
        int32_t value;
        bool longs = (left_type & 0x600007) == LONG && (right_type & 0x600007) == LONG;
        if (longs && opt_fold(f.stack, left_value, right_value, &value)) {
            opt_push_value(left_start, uint32_t(value));
            if (result_value)
                *result_value = value;
            folded = 1;
        } else {
            code(f.stack);
        }
    } else if (left == OPT_CONSTANT_1 && right == OPT_EXPRESSION && (add || mul)) {
        opt_move_down(right_start, left_start);
        if (add)
            code(INCR);
    } else if (left == OPT_VARIABLE && right == OPT_EXPRESSION && (add || mul)) {
        int x = int(opt_get16(cg_code_at(left_start) + 1));
        opt_move_down(right_start, left_start);
        code2(f.ttx, x);
    } else if (left == OPT_EXPRESSION && right == OPT_CONSTANT_1 && (add || sub || mul || div)) {
        cg_set_address(right_start);
        if (add || sub)
            code(f.expr_step);
    } else if (left == OPT_VARIABLE && right == OPT_CONSTANT_1 && (add || sub || mul || div)) {
        cg_set_address(right_start);
        if (add || sub)
            *cg_code_at(left_start) = static_cast<unsigned char>(f.var_step);
    } else if (left == OPT_EXPRESSION && right == OPT_VARIABLE) {
        *cg_code_at(right_start) = static_cast<unsigned char>(f.ttx);
    } else if (left == OPT_CONSTANT_1 && right == OPT_VARIABLE && (add || mul)) {
        opt_move_down(right_start, left_start);
        if (add)
            *cg_code_at(left_start) = TX_INCR;
    } else if (left == OPT_VARIABLE && right == OPT_VARIABLE) {
        int x = int(opt_get16(cg_code_at(left_start) + 1));
        int y = int(opt_get16(cg_code_at(right_start) + 1));
        cg_set_address(left_start);
        code3s(f.txy, x, y);
    } else {
        code(f.stack);
    }
    return folded;
}

int assign_opt(int32_t start, int32_t end)
{
    push_memory_clear();
    const unsigned char *target = cg_code_at(start);
    int32_t n = end - start - 3;
    if (*target == PUSH && end == cg_address() && (n == 3 || n == 5)) {
        int x = int(opt_get16(target + 1));
        const unsigned char *value = target + 3;
        int op = *value;
        int folded_op = 0, a = 0, b = 0;
        if (n == 5 && itab[op].length == 5 && itab[op].paired_opcode
            && itab[op].operand_kind == OPK_SYM16_SYM16) {
            int first = int(opt_get16(value + 1)), second = int(opt_get16(value + 3));
            if (first == x) {
                folded_op = itab[op].paired_opcode;
                a = x;
                b = second;
            } else if (second == x && (op == TXY_ADD || op == TXY_MUL)) {
                folded_op = itab[op].paired_opcode;
                a = x;
                b = first;
            }
        } else if (n == 3 && op == PUSH) {
            folded_op = XY_MOVE;
            a = x;
            b = int(opt_get16(value + 1));
        } else if (n == 3 && itab[op].paired_opcode && itab[op].operand_kind == OPK_SYM16
                   && int(opt_get16(value + 1)) == x) {
            folded_op = itab[op].paired_opcode;
            a = x;
            b = -1;
        }
        if (folded_op) {
            uint16_t *labels = cg_refcounts();
            uint16_t at_end = labels[end];
            labels[end] = 0;
            cg_set_address(start);
            if (b < 0)
                code2(folded_op, a);
            else
                code3s(folded_op, a, b);
            labels[cg_address()] = static_cast<uint16_t>(labels[cg_address()] + at_end);
            return 1;
        }
    }
    code(MOVE);
    return 0;
}

// ----------------------------------------------------------- set operations

struct OptBitFunction {
    const char *name;
    CompilerSymbol *symbol;
};
static OptBitFunction opt_bit_functions[] = {
    {"bit.and", nullptr}, {"bit.or", nullptr}, {"bit.exor", nullptr},
    {"bit.in", nullptr},  {"bit.inv", nullptr},
};
static const CompilerSymbol *opt_bit_compile;   // global-function list the cache belongs to

static int opt_bit_number(int which)
{
    if (opt_bit_compile != vic.list_head[VIC_LIST_GLOB_FUN]) {
        for (OptBitFunction &f : opt_bit_functions)
            f.symbol = nullptr;
    }
    OptBitFunction &f = opt_bit_functions[which];
    if (!f.symbol)
        f.symbol = lookfunction(f.name);
    opt_bit_compile = vic.list_head[VIC_LIST_GLOB_FUN];
    return f.symbol->number;
}

static bool opt_same_domain(const DdDomain *a, const DdDomain *b)
{
    return a == b || (a->name && b->name && std::strcmp(a->name, b->name) == 0);
}

const DdDomain *bit_opt(const DdDomain *left, const CompilerSymbol *op, const DdDomain *right)
{
    push_memory_clear();
    const char *name = op && op->name ? op->name : "?";
    if (left && right && !opt_same_domain(left, right)) {
        error("Illegal domain combination: '%s %s %s'", left->name ? left->name : "", name,
              right->name ? right->name : "");
        return nullptr;
    }
    const DdDomain *domain = left ? left : right;
    enum { AND, OR, EXOR, IN, INV };
    switch (name[0]) {
    case '*': code3sb(JSR, opt_bit_number(AND), 2); break;
    case '+': code3sb(JSR, opt_bit_number(OR), 2); break;
    case '/': code3sb(JSR, opt_bit_number(EXOR), 2); break;
    case 'i': code3sb(JSR, opt_bit_number(IN), 2); break;
    case '-':
        code3sb(JSR, opt_bit_number(INV), 1);
        code3sb(JSR, opt_bit_number(AND), 2);
        break;
    default:
        error("Badd operation '%s' on set", name);
        return nullptr;
    }
    return domain;
}

void bra_invert(int32_t address)
{
    unsigned char *op = cg_code_at(address);
    int paired = itab[*op].paired_opcode;
    if (!opt_is_branch16(*op) || !paired)
        fatal_error("Bad branch inversion.");
    *op = static_cast<unsigned char>(paired);
}

// ------------------------------------------------------------- per function

// The function being optimised: its code and label counts, both indexed
// by addresses relative to the function's start.
static unsigned char *opt_fn;
static uint16_t *opt_labels;
static int32_t opt_fn_length;

// The code generator's address of the function's first byte: its code base
// when addresses count from the buffer's start, 0 when they count from the
// code base.
static int32_t opt_function_address()
{
    return vic_code_base - static_cast<int32_t>(cg_code_at(0) - vic.code_buffer);
}

static void opt_select_function(int32_t length)
{
    opt_fn = vic.code_buffer + vic_code_base;
    opt_labels = cg_refcounts() + opt_function_address();
    opt_fn_length = length;
}

// What the compacting walk does with an opcode.
enum OptCompactClass : uint8_t {
    OPT_KEEP,        // copied as it is
    OPT_NOP,         // dropped
    OPT_BRANCH16,    // 16-bit distance; shortened when it fits in 8 bits
    OPT_FWD8,        // 8-bit forward distance
    OPT_BWD8,        // 8-bit backward distance
    OPT_SWITCH,      // SWITCH_T: backward distances in its entries
    OPT_SHORTENS,    // XY_MOVE and the JSR forms: shortened when the operands fit
};
// What the first peephole walk does with an opcode.
enum OptFirstWalk : uint8_t { OPT_PASS, OPT_PUSH, OPT_BRA, OPT_RET, OPT_CBRA };

// What the passes need to know of every opcode byte, by the byte: they ask
// once per instruction, so one load answers instead of a chain of tests.
//  - length: the fixed length, 0 where the instruction carries its own
//    (SUB_LINK, SWITCH_T, CAT_N), the table has none or the byte is no
//    opcode: those are measured by sizeof_instruction;
//  - compact, first_walk: the classes above;
//  - visit: the operand kind as the finishing walks see it, OPK_NONE for an
//    instruction with no operand they visit (and for a byte that is no
//    opcode).
struct OptOpcodes {
    uint8_t length[256] = {};
    uint8_t compact[256] = {};
    uint8_t first_walk[256] = {};
    uint8_t visit[256] = {};
    OptOpcodes()
    {
        for (int op = 0; op < 256; op++) {
            if (op == NOP)
                compact[op] = OPT_NOP;
            else if (opt_is_branch16(op))
                compact[op] = OPT_BRANCH16;
            else if (opt_is_fwd8(op))
                compact[op] = OPT_FWD8;
            else if (opt_is_bwd8(op))
                compact[op] = OPT_BWD8;
            else if (op == SWITCH_T)
                compact[op] = OPT_SWITCH;
            else if (op == XY_MOVE || op == JSR || op == JSR_P || op == JSR_0 || op == JSR_0P)
                compact[op] = OPT_SHORTENS;
            if (opt_is_branch16(op))
                first_walk[op] = OPT_CBRA;
        }
        first_walk[PUSH] = OPT_PUSH;
        first_walk[BRA] = OPT_BRA;
        first_walk[RET] = OPT_RET;
        for (int op = 0; op < ITAB_SIZE; op++) {
            if (op != SUB_LINK && op != SWITCH_T && op != CAT_N && itab[op].length > 0)
                length[op] = uint8_t(itab[op].length);
            switch (itab[op].operand_kind) {
            case OPK_SYM16:
            case OPK_SYM8:
            case OPK_SYM16_SYM16:
            case OPK_SYM8_SYM8:
            case OPK_NUM16_SYM16:
            case OPK_ARGS_FUNC:
            case OPK_STR8:
            case OPK_STR16:
            case OPK_STR24:
            case OPK_LINE:
            case OPK_SUB_LINK:
            case OPK_SWITCH: visit[op] = uint8_t(itab[op].operand_kind); break;
            default: break;
            }
        }
    }
};
static const OptOpcodes opt_opcodes;

// The length of the instruction at `p`: the table's, unless the instruction
// carries its own.
static inline int opt_size_of(const unsigned char *p)
{
    if (int n = opt_opcodes.length[p[0]])
        return n;
    int n = sizeof_instruction(p);   // 0 also for a byte that is no opcode
    if (n <= 0)
        fatal_error("ERROR IN OBJECT CODE");
    return n;
}

static inline int opt_length_at(int32_t a) { return opt_size_of(opt_fn + a); }

static inline int32_t opt_branch_distance(int32_t p) { return int16_t(opt_get16(opt_fn + p)); }

constexpr int32_t OPT_CHAIN_RET = -1;
constexpr unsigned char OPT_BLANKED = 0xFF;   // a BRA being followed

// Where a branch to `t` really ends: past NOPs and through chains of BRA;
// OPT_CHAIN_RET when `to_ret` and the chain ends at a RET.
static int32_t opt_chain_end(int32_t t, bool to_ret)
{
    while (t < opt_fn_length && opt_fn[t] == NOP)
        t++;
    if (t >= opt_fn_length)
        return t;
    if (opt_fn[t] == BRA) {
        opt_fn[t] = OPT_BLANKED;
        int32_t next = t + 1 + opt_branch_distance(t + 1);
        int32_t end = next >= 0 && next < opt_fn_length ? opt_chain_end(next, to_ret) : t;
        opt_fn[t] = BRA;
        return end;
    }
    if (to_ret && opt_fn[t] == RET)
        return OPT_CHAIN_RET;
    return t;
}

static int opt_retarget(int32_t p, bool to_ret)
{
    int32_t t = p + opt_branch_distance(p);
    if (t < 0 || t >= opt_fn_length)
        return 0;
    if (opt_fn[t] != NOP && opt_fn[t] != BRA && !(to_ret && opt_fn[t] == RET))
        return 0;
    int32_t end = opt_chain_end(t, to_ret);
    if (end == OPT_CHAIN_RET) {
        if (opt_labels[t])
            opt_labels[t]--;
        opt_fn[p - 1] = RET;
        opt_fn[p] = NOP;
        opt_fn[p + 1] = NOP;
        return 1;
    }
    if (end != t) {
        if (opt_labels[t])
            opt_labels[t]--;
        opt_put16(opt_fn + p, uint16_t(end - p));
        opt_labels[end]++;
    }
    return 0;
}

void cbra(int32_t p) { opt_retarget(p, false); }

int bra(int32_t p) { return opt_retarget(p, true); }

// Lowers the label count of the target of a dead branch at `a`; returns
// the target when its count dropped to 0, else -1.
static int32_t opt_drop_target(int32_t a)
{
    if (!opt_is_branch16(opt_fn[a]))
        return -1;
    int32_t t = a + 1 + opt_branch_distance(a + 1);
    if (t >= 0 && t < opt_fn_length && opt_labels[t] && --opt_labels[t] == 0)
        return t;
    return -1;
}

// The BRA and RET instructions of the function, by ascending address, as
// the first peephole walk leaves them: dead code can only follow them.
static std::vector<int32_t> opt_exits;

// Makes the code behind a BRA or RET that no branch targets NOPs, going
// from one BRA or RET to the next (the code between stays as it is); true
// when it changed the code or a label count, and *again (when given) tells
// whether a second walk could change more.
static bool make_nops(int32_t length, bool *again)
{
    opt_select_function(length);
    // Whether a byte or a label count changed: a pass that changed nothing
    // leaves the same code and counts, and a second one would do the same.
    bool changed = false;
    // A walk asks only whether a count is 0, and asks for an address when
    // it reaches it, and counts only go down: a second walk finds more only
    // where this one took the last count of an address it had reached
    // already, or walks through a counted address inside an instruction
    // that this one made NOPs.
    bool more = false;
    int32_t a = 0;
    for (int32_t exit : opt_exits) {
        if (exit < a)
            continue;   // in dead code made NOPs already
        int op = opt_fn[exit];
        if (op != BRA && op != RET)
            continue;
        a = exit;
        int n = opt_length_at(a);
        int32_t bra_at = a;
        int32_t target = op == BRA ? a + 1 + opt_branch_distance(a + 1) : -1;
        a += n;
        while (a < length && !opt_labels[a]) {
            int m = opt_length_at(a);
            if (opt_fn[a] != NOP)
                changed = true;   // a branch whose target loses a count is no NOP either
            int32_t freed = opt_drop_target(a);
            if (freed >= 0 && freed < a + m)
                more = true;
            for (int i = 1; i < m; i++)
                if (a + i < length && opt_labels[a + i])
                    more = true;
            std::memset(opt_fn + a, NOP, size_t(m));
            a += m;
        }
        if (op == BRA && a == target && !opt_labels[bra_at]) {
            if (opt_labels[target] && --opt_labels[target] == 0)
                more = true;
            std::memset(opt_fn + bra_at, NOP, 3);
            changed = true;
        }
    }
    if (again)
        *again = changed && more;
    return changed;
}

// Short forms. Rewrites the instruction at `p` into its shorter encoding
// where its operands fit, the freed bytes becoming NOPs behind it; true
// when it did.
static inline bool opt_shorten(unsigned char *p)
{
    int op = *p;
    if (opt_is_branch16(op)) {
        int32_t d = int16_t(opt_get16(p + 1));
        if (d < -255 || d > 255)
            return false;
        int fwd = itab[op].alternate_opcode;
        p[0] = static_cast<unsigned char>(d < 0 ? itab[fwd].alternate_opcode : fwd);
        p[1] = static_cast<unsigned char>(d < 0 ? -d : d);
        p[2] = NOP;
        return true;
    }
    if (op == XY_MOVE) {
        if (opt_get16(p + 1) >= 256 || opt_get16(p + 3) >= 256)
            return false;
        unsigned char x = p[2], y = p[4];
        p[0] = XY_MOV_B;
        p[1] = x;
        p[2] = y;
        p[3] = p[4] = NOP;
        return true;
    }
    if ((op == JSR || op == JSR_P || op == JSR_0 || op == JSR_0P) && opt_get16(p + 1) < 256) {
        p[0] = itab[op].alternate_opcode;
        p[1] = p[2];
        if (op == JSR || op == JSR_P) {
            p[2] = p[3];
            p[3] = NOP;
        } else {
            p[2] = NOP;
        }
        return true;
    }
    return false;
}

// The NOPs of the function being compacted, by ascending address (room
// for one per byte). The bytes removed before an address are the NOPs
// below it: a target on a NOP lands on what follows it, and a NOP is one
// byte, so no instruction holds one.
static std::vector<int32_t> opt_nops;

static inline uint32_t opt_removed_before(const int32_t *nops, int32_t count, int32_t target)
{
    return uint32_t(std::lower_bound(nops, nops + count, target) - nops);
}

// A distance operand whose target lies past the instruction that holds
// it: the NOPs below the target are all known only at the end.
struct OptPendingFix {
    int32_t at;       // the operand's address after the move
    int32_t target;   // the target's address before the move
    uint32_t base;    // the new operand without the target's removed bytes
    int8_t size;      // operand bytes
    bool add;         // the target's removed bytes are added (else subtracted)
};
static std::vector<OptPendingFix> opt_fixes;

// The state of the compacting walk. The kept instructions move down a run
// at a time: `run` is where the instructions not moved yet start, `out`
// where they go.
struct OptCompact {
    unsigned char *fn;
    int32_t *nops;
    int32_t nop_count;
    int32_t out, run;
};

static inline void opt_move_run(OptCompact &c, int32_t upto)
{
    if (upto <= c.run)
        return;
    if (c.out != c.run)
        std::memmove(c.fn + c.out, c.fn + c.run, size_t(upto - c.run));
    c.out += upto - c.run;
    c.run = upto;
}

// The operand at `at` of the instruction that ends at `limit` becomes
// base +/- the bytes removed before the target: now when the target is
// below the instruction's end (all NOPs there are known), else when the
// walk is done.
static void opt_fix_distance(OptCompact &c, unsigned char *at, int size, uint32_t base, bool add,
                             int32_t target, int32_t limit)
{
    if (target >= limit) {
        opt_fixes.push_back({c.out + int32_t(at - c.fn) - c.run, target, base, int8_t(size), add});
        return;
    }
    uint32_t r = opt_removed_before(c.nops, c.nop_count, target);
    opt_putn(at, size, add ? base + r : base - r);
}

// An instruction that is neither kept as it is nor a NOP: shortened where
// it can be, its distances fixed. Returns its address's successor.
static int32_t opt_compact_instruction(OptCompact &c, int32_t a, int n, int kind)
{
    unsigned char *p = c.fn + a;
    int32_t end = a + n;
    if ((kind == OPT_BRANCH16 || kind == OPT_SHORTENS) && opt_shorten(p)) {
        n = opt_length_at(a);
        kind = opt_opcodes.compact[*p];
    }
    uint32_t before = uint32_t(c.nop_count);
    int32_t limit = a + n;
    switch (kind) {
    case OPT_BRANCH16: {
        int32_t d = int16_t(opt_get16(p + 1));
        opt_fix_distance(c, p + 1, 2, uint32_t(d) + before, false, a + 1 + d, limit);
        break;
    }
    case OPT_FWD8: {
        int32_t d = p[1];
        opt_fix_distance(c, p + 1, 1, uint32_t(d) + before, false, a + 1 + d, limit);
        break;
    }
    case OPT_BWD8: {
        int32_t d = p[1];
        opt_fix_distance(c, p + 1, 1, uint32_t(d) - before, true, a + 1 - d, limit);
        break;
    }
    case OPT_SWITCH: {
        OptSwitch s = opt_switch_parts(p);
        auto entry = [&](unsigned char *at, int size) {
            uint32_t d = opt_getn(at, size);
            if (d)
                opt_fix_distance(c, at, size, d - before, true, a + 1 - int32_t(d), limit);
        };
        entry(p + s.default_at, opt_value_size(s.default_code));
        for (uint32_t i = 0; i < s.count; i++)
            entry(p + s.entries_at + i * (s.key_size + s.target_size) + s.key_size, s.target_size);
        break;
    }
    default: break;
    }
    if (limit < end) {   // the bytes a short form freed are NOPs
        opt_move_run(c, limit);
        for (int32_t t = limit; t < end; t++)
            c.nops[c.nop_count++] = t;
        c.run = end;
    }
    return end;
}

int32_t tel_nops(int32_t length)
{
    opt_select_function(length);
    if (opt_nops.size() < size_t(length))
        opt_nops.resize(size_t(length));
    opt_fixes.clear();
    OptCompact c = {opt_fn, opt_nops.data(), 0, 0, 0};
    const unsigned char *fn = c.fn;
    for (int32_t a = 0; a < length;) {
        int op = fn[a];
        int n = opt_size_of(fn + a);
        int kind = opt_opcodes.compact[op];
        if (kind == OPT_KEEP) {
            a += n;
        } else if (kind == OPT_NOP) {
            opt_move_run(c, a);
            c.nops[c.nop_count++] = a;
            a += n;
            c.run = a;
        } else {
            a = opt_compact_instruction(c, a, n, kind);
        }
    }
    opt_move_run(c, length);
    for (const OptPendingFix &f : opt_fixes) {
        uint32_t r = opt_removed_before(c.nops, c.nop_count, f.target);
        opt_putn(c.fn + f.at, f.size, f.add ? f.base + r : f.base - r);
    }
    return c.out;
}

int32_t peephole(int32_t length)
{
    opt_select_function(length);
    opt_exits.clear();
    unsigned char *fn = opt_fn;
    for (int32_t a = 0; a < length;) {
        unsigned char *p = fn + a;
        int op = *p;
        int n = opt_size_of(p);
        switch (opt_opcodes.first_walk[op]) {
        case OPT_PUSH:
            if (opt_get16(p + 1) < 256) {
                p[0] = PUSH_B;
                p[1] = p[2];
                p[2] = NOP;
            }
            break;
        case OPT_BRA:
            bra(a + 1);   // maybe a RET now
            opt_exits.push_back(a);
            break;
        case OPT_RET: opt_exits.push_back(a); break;
        case OPT_CBRA: cbra(a + 1); break;
        default: break;
        }
        a += n;
    }
    bool again = false;
    make_nops(length, &again);
    if (again)
        make_nops(length, nullptr);
    int32_t new_length = tel_nops(length);
    std::memset(opt_labels, 0, (size_t(length) + 1) * sizeof(uint16_t));
    return new_length;
}

static CompilerSymbol *opt_function_at(int32_t offset)
{
    for (CompilerSymbol *f = vic.list_head[VIC_LIST_FUNCTION]; f; f = f->next)
        if (f->offset == offset)
            return f;
    return vic.current_scope;
}

int32_t optim_function_object(int32_t length, int32_t start)
{
    if (length > OPTIM_MAX_FUNCTION) {
        CompilerSymbol *f = opt_function_at(start);
        fatal_error("Function '%s' too large", f && f->name ? f->name : "");
    }
    // Room for the frame and the next function of the same size.
    cg_reserve(2 * OPTIM_MAX_FUNCTION);
    check_labels();
    int32_t new_length = length;
    // After errors no output is written and the code may hold branches that
    // were never patched: the passes are not worth running on it.
    if ((vic.options & (VIC_OPT_OBJECT | VIC_OPT_LISTING)) && vic.error_count == 0) {
        new_length = peephole(length);
    } else {
        // The counts must still not leak into the next function.
        opt_select_function(length);
        std::memset(opt_labels, 0, (size_t(length) + 1) * sizeof(uint16_t));
    }
    cg_set_address(opt_function_address() + new_length);
    return new_length;
}

// ------------------------------------------------------- end of compilation

// Which 4GL DLL object each library function came from, and the DLL
// objects' numbers after renumbering (absent: unused).
static std::unordered_map<const CompilerSymbol *, VicListLink *> opt_function_dlls;
static std::unordered_map<const VicListLink *, int> opt_dll_numbers;
static std::unordered_map<const VicListLink *, bool> opt_dll_marks;

void optim_set_function_dll(CompilerSymbol *function, VicListLink *dll) { opt_function_dlls[function] = dll; }

VicListLink *optim_function_dll(const CompilerSymbol *function)
{
    auto it = opt_function_dlls.find(function);
    return it == opt_function_dlls.end() ? nullptr : it->second;
}

int optim_dll_number(const VicListLink *dll)
{
    auto it = opt_dll_numbers.find(dll);
    return it == opt_dll_numbers.end() ? 0 : it->second;
}

bool optim_dll_used(const VicListLink *dll) { return optim_dll_number(dll) > 0; }

// State the finishing passes hand to each other.
static int32_t opt_symbol_count, opt_function_count;
static std::vector<int32_t> opt_new_symbol, opt_new_function;        // by old number
static std::unordered_map<int32_t, CompilerSymbol *> opt_strings;    // by old offset
static std::unordered_map<int32_t, int32_t> opt_new_string;          // old offset -> new

void optim_reset()
{
    opt_function_dlls.clear();
    opt_dll_numbers.clear();
    opt_dll_marks.clear();
    opt_new_symbol.clear();
    opt_new_function.clear();
    opt_strings.clear();
    opt_new_string.clear();
    opt_nops.clear();
    opt_fixes.clear();
    for (OptBitFunction &f : opt_bit_functions)
        f.symbol = nullptr;
    opt_bit_compile = nullptr;
    push_memory_clear();
}

static int32_t opt_code_length() { return static_cast<int32_t>(vic.code_write - vic.code_buffer); }

static inline bool opt_has_code(const CompilerSymbol *f)
{
    return f->offset > 0 && !(f->flags & REF_TO_DLL) && f->offset < opt_code_length()
           && vic.code_buffer[f->offset] == SUB_TEXT;
}

void clear_used_marks()
{
    for (int kind : {VIC_LIST_SYMBOL, VIC_LIST_FUNCTION, VIC_LIST_STRING})
        for (CompilerSymbol *s = vic.list_head[kind]; s; s = s->next)
            s->flags &= ~uint32_t(USED);
    opt_dll_marks.clear();
}

void mark_reachable_functions()
{
    std::vector<CompilerSymbol *> work;
    if (vic.main_function)
        work.push_back(vic.main_function);
    while (!work.empty()) {
        CompilerSymbol *f = work.back();
        work.pop_back();
        if (f->flags & USED)
            continue;
        f->flags |= USED;
        for (auto *l = static_cast<VicListLink *>(f->calls); l; l = l->next)
            if (auto *callee = static_cast<CompilerSymbol *>(l->value); !(callee->flags & USED))
                work.push_back(callee);
    }
    for (CompilerSymbol *f = vic.list_head[VIC_LIST_FUNCTION]; f; f = f->next)
        if (!(f->flags & USED) && opt_has_code(f)) {
            remove_fun_not_used();
            break;
        }
}

// Length of a function's code with its frame: SUB_TEXT through RET, then SUB_LINK.
static int32_t opt_function_extent(int32_t offset)
{
    const unsigned char *p = vic.code_buffer + offset;
    int32_t size = int32_t(opt_get32(p + 1));
    int32_t end = offset + size;
    if (end < opt_code_length() && vic.code_buffer[end] == SUB_LINK)
        end += int32_t(opt_get32(vic.code_buffer + end + 1));
    return end - offset;
}

void remove_fun_not_used()
{
    std::vector<CompilerSymbol *> functions;
    for (CompilerSymbol *f = vic.list_head[VIC_LIST_FUNCTION]; f; f = f->next)
        if (opt_has_code(f))
            functions.push_back(f);
    std::sort(functions.begin(), functions.end(),
              [](const CompilerSymbol *a, const CompilerSymbol *b) { return a->offset < b->offset; });
    int32_t length = opt_code_length();
    int32_t read = 0, write = 0;
    auto keep = [&](int32_t upto) {
        if (upto <= read)
            return;
        if (write != read)
            std::memmove(vic.code_buffer + write, vic.code_buffer + read, size_t(upto - read));
        write += upto - read;
        read = upto;
    };
    for (CompilerSymbol *f : functions) {
        if (f->offset < read)
            continue;   // a second record of code already handled
        keep(f->offset);   // code between functions (the start-up code) stays
        int32_t extent = opt_function_extent(f->offset);
        if (f->flags & USED) {
            f->offset = write;
            keep(read + extent);
        } else {
            read += extent;
            f->offset = 0;
        }
    }
    keep(length);
    vic.code_write = vic.code_buffer + write;
}

void create_renumber_array()
{
    // After a first renumbering the dropped records (number 0) stand last,
    // so the count is the highest number, not the tail's.
    opt_symbol_count = opt_function_count = 0;
    for (CompilerSymbol *s = vic.list_head[VIC_LIST_SYMBOL]; s; s = s->next)
        opt_symbol_count = std::max(opt_symbol_count, int32_t(s->number) + 1);
    for (CompilerSymbol *f = vic.list_head[VIC_LIST_FUNCTION]; f; f = f->next)
        opt_function_count = std::max(opt_function_count, int32_t(f->number) + 1);
    size_t capacity = 2 * size_t(vic.code_buffer_size) / sizeof(CompilerSymbol *);
    if (size_t(opt_symbol_count) + size_t(opt_function_count) > capacity)
        fatal_error("Compiler buffer too small to create object.");
    auto **array = reinterpret_cast<CompilerSymbol **>(vic.companion_buffer);
    std::fill(array, array + opt_symbol_count + opt_function_count, nullptr);
    vic.symbol_index = array;
    vic.function_index = array + opt_symbol_count;
    for (CompilerSymbol *s = vic.list_head[VIC_LIST_SYMBOL]; s; s = s->next)
        if (s->number < opt_symbol_count && !vic.symbol_index[s->number])
            vic.symbol_index[s->number] = s;
    for (CompilerSymbol *f = vic.list_head[VIC_LIST_FUNCTION]; f; f = f->next)
        if (f->number < opt_function_count && !vic.function_index[f->number])
            vic.function_index[f->number] = f;
    opt_strings.clear();
    for (CompilerSymbol *s = vic.list_head[VIC_LIST_STRING]; s; s = s->next)
        opt_strings.emplace(s->offset, s);
    vic.indexed = 1;
}

static CompilerSymbol *opt_symbol(uint32_t number)
{
    if (number < uint32_t(opt_symbol_count) && vic.symbol_index[number])
        return vic.symbol_index[number];
    fatal_error("Symbol number '%d' not found.", int(number));
}

static CompilerSymbol *opt_function(uint32_t number)
{
    if (number < uint32_t(opt_function_count) && vic.function_index[number])
        return vic.function_index[number];
    fatal_error("Symbol number '%d' not found.", int(number));
}

static CompilerSymbol *opt_string(uint32_t offset)
{
    auto it = opt_strings.find(int32_t(offset));
    if (it == opt_strings.end())
        fatal_error("String with offset '%d' not found.", int(offset));
    return it->second;
}

// One visitor over the operands that name symbols, strings and functions;
// the checking pass marks them, the renumbering pass rewrites them. The
// visitor's parts are inlined into the walk: v.symbol(at, size,
// keep_top_bit), v.string(at, size), and v.function(call, index) for a call
// by function index (the call's opcode and its index operand).
template <typename Symbol, typename String, typename Function>
struct OptOperandVisitor {
    Symbol symbol;
    String string;
    Function function;
};

template <typename Visitor>
static void opt_visit_code(const Visitor &v)
{
    // The visitors write operand bytes only: the buffer stays where it is.
    unsigned char *code = vic.code_buffer;
    int32_t length = opt_code_length();
    for (int32_t a = 0; a < length;) {
        unsigned char *p = code + a;
        int op = *p;
        int n = opt_size_of(p);
        a += n;
        int kind = opt_opcodes.visit[op];
        if (kind == OPK_NONE)
            continue;
        switch (kind) {
        case OPK_SYM16:
            if (op == S_JSR_0 || op == S_JSR_0P)
                v.function(p, p + 1);
            else
                v.symbol(p + 1, 2, false);
            break;
        case OPK_SYM8: v.symbol(p + 1, 1, false); break;
        case OPK_SYM16_SYM16:
            v.symbol(p + 1, 2, false);
            v.symbol(p + 3, 2, false);
            break;
        case OPK_SYM8_SYM8:
            v.symbol(p + 1, 1, false);
            v.symbol(p + 2, 1, false);
            break;
        case OPK_NUM16_SYM16: v.symbol(p + 3, 2, false); break;
        case OPK_ARGS_FUNC: v.function(p, p + 2); break;
        case OPK_STR8: v.string(p + 1, 1); break;
        case OPK_STR16: v.string(p + 1, 2); break;
        case OPK_STR24: v.string(p + 1, 3); break;
        case OPK_LINE: v.string(p + 3, 3); break;
        case OPK_SUB_LINK: {
            int args = p[5];
            int locals = int(opt_get16(p + 6)), externs = int(opt_get16(p + 8));
            unsigned char *q = p + 10;
            for (int i = 0; i < args; i++, q += 2)
                v.symbol(q, 2, true);
            for (int i = 0; i < locals + externs; i++, q += 2)
                v.symbol(q, 2, false);
            break;
        }
        case OPK_SWITCH: {
            OptSwitch s = opt_switch_parts(p);
            int size = opt_value_size(s.operand_code);
            if (s.operand_code == 2 || s.operand_code == 3)
                v.symbol(p + s.operand_at, size, false);
            else if (s.operand_code >= 4 && s.operand_code <= 6)
                v.string(p + s.operand_at, size);
            if (s.key_kind >= 4 && s.key_kind <= 6)
                for (uint32_t i = 0; i < s.count; i++)
                    v.string(p + s.entries_at + i * (s.key_size + s.target_size), s.key_size);
            break;
        }
        default: break;
        }
    }
}

void check_symbols_not_used()
{
    OptOperandVisitor mark = {
        .symbol = [](unsigned char *at, int size, bool top_bit) {
            uint32_t n = opt_getn(at, size);
            if (top_bit)
                n &= 0x7FFF;
            opt_symbol(n)->flags |= USED;
        },
        .string = [](unsigned char *at, int size) { opt_string(opt_getn(at, size))->flags |= USED; },
        .function = [](unsigned char *call, unsigned char *index) {
            CompilerSymbol *f = opt_function(opt_get16(index));
            if (*call >= S_JSR && *call <= S_JSR_0P)
                f->flags |= USED;
            else if (*call == I_JSR || *call == I_JSR_P)
                f->flags |= USED;
        },
    };
    opt_visit_code(mark);
}

// Takes the records without the used mark out of a numbered list: they are
// in no section of the object, and searches by number or offset (which
// the dropped records would share, all being 0) find the used record.
static void opt_drop_unused(VicListKind kind)
{
    CompilerSymbol *head = nullptr, **tail = &head, *last = nullptr;
    for (CompilerSymbol *s = vic.list_head[kind]; s;) {
        CompilerSymbol *next = s->next;
        s->next = nullptr;
        if (s->flags & USED) {
            *tail = s;
            tail = &s->next;
            last = s;
        }
        s = next;
    }
    vic.list_head[kind] = head;
    vic.list_tail[kind] = last;
}

void renumber_used_symbols()
{
    opt_new_function.assign(size_t(opt_function_count), 0);
    int32_t dropped = 0;
    for (int32_t i = 0; i < opt_function_count; i++) {
        CompilerSymbol *f = vic.function_index[i];
        if (!f || !(f->flags & USED)) {
            dropped++;
            continue;
        }
        opt_new_function[size_t(i)] = i - dropped;
        if (VicListLink *dll = optim_function_dll(f))
            opt_dll_marks[dll] = true;
        if (opt_has_code(f))
            opt_put16(vic.code_buffer + f->offset + 5, uint16_t(i - dropped));
    }
    opt_new_symbol.assign(size_t(opt_symbol_count), 0);
    dropped = 0;
    for (int32_t i = 0; i < opt_symbol_count; i++) {
        CompilerSymbol *s = vic.symbol_index[i];
        if (s && !(s->flags & USED) && (s->flags & EXTERN) && !(s->flags & DD_NAME))
            s->flags |= USED;
        if (!s || !(s->flags & USED)) {
            dropped++;
            continue;
        }
        opt_new_symbol[size_t(i)] = i - dropped;
    }
    opt_new_string.clear();
    int32_t unused_space = 0;
    for (CompilerSymbol *s = vic.list_head[VIC_LIST_STRING]; s; s = s->next) {
        if (s->flags & USED)
            opt_new_string[s->offset] = s->offset - unused_space;
        else
            unused_space += s->dim[0] + 3;
    }
    // The tables take the new numbers; the index arrays follow them.
    for (int32_t i = 0; i < opt_function_count; i++)
        if (CompilerSymbol *f = vic.function_index[i])
            f->number = static_cast<uint16_t>(opt_new_function[size_t(i)]);
    for (int32_t i = 0; i < opt_symbol_count; i++)
        if (CompilerSymbol *s = vic.symbol_index[i])
            s->number = static_cast<uint16_t>(opt_new_symbol[size_t(i)]);
}

void renumber_syms_in_object()
{
    OptOperandVisitor rewrite = {
        .symbol = [](unsigned char *at, int size, bool top_bit) {
            uint32_t n = opt_getn(at, size);
            uint32_t flag = top_bit ? n & 0x8000 : 0;
            n &= top_bit ? 0x7FFF : 0xFFFFFFFF;
            opt_symbol(n);   // must exist
            opt_putn(at, size, uint32_t(opt_new_symbol[n]) | flag);
        },
        .string = [](unsigned char *at, int size) {
            uint32_t offset = opt_getn(at, size);
            opt_string(offset);
            auto it = opt_new_string.find(int32_t(offset));
            opt_putn(at, size, it == opt_new_string.end() ? 0 : uint32_t(it->second));
        },
        .function = [](unsigned char *call, unsigned char *index) {
            uint32_t old = opt_get16(index);
            CompilerSymbol *f = opt_function(old);
            int op = *call;
            if (op >= S_JSR && op <= S_JSR_0P && opt_has_code(f) && !optim_function_dll(f)) {
                int32_t p = int32_t(index - vic.code_buffer);
                int32_t d = f->offset - p;
                if (d >= 0 && d <= 0xFFFF) {
                    *call = itab[op].alternate_opcode;
                    opt_put16(index, uint16_t(d));
                    return;
                }
                if (d < 0 && -d <= 0xFFFF) {
                    *call = itab[itab[op].alternate_opcode].alternate_opcode;
                    opt_put16(index, uint16_t(-d));
                    return;
                }
            }
            opt_put16(index, uint16_t(opt_new_function[old]));
        },
    };
    opt_visit_code(rewrite);
}

void renumber_str_offset()
{
    for (CompilerSymbol *s = vic.list_head[VIC_LIST_STRING]; s; s = s->next) {
        auto it = opt_new_string.find(s->offset);
        s->offset = (s->flags & USED) && it != opt_new_string.end() ? it->second : 0;
    }
    // Offsets are final now: the lookup table follows them.
    opt_strings.clear();
    for (CompilerSymbol *s = vic.list_head[VIC_LIST_STRING]; s; s = s->next)
        if (s->flags & USED)
            opt_strings.emplace(s->offset, s);
}

void renumber_dlls()
{
    opt_dll_numbers.clear();
    int number = 0;
    for (VicListLink *l = vic.dll_list; l; l = l->next)
        if (opt_dll_marks.count(l))
            opt_dll_numbers[l] = ++number;
}

// The index arrays and the numbered lists hold the used records only,
// by their new numbers.
static void opt_finish_tables()
{
    std::vector<CompilerSymbol *> symbols(static_cast<size_t>(opt_symbol_count));
    std::vector<CompilerSymbol *> functions(static_cast<size_t>(opt_function_count));
    for (int32_t i = 0; i < opt_symbol_count; i++)
        if (CompilerSymbol *s = vic.symbol_index[i]; s && (s->flags & USED))
            symbols[size_t(s->number)] = s;
    for (int32_t i = 0; i < opt_function_count; i++)
        if (CompilerSymbol *f = vic.function_index[i]; f && (f->flags & USED))
            functions[size_t(f->number)] = f;
    std::copy(symbols.begin(), symbols.end(), vic.symbol_index);
    std::copy(functions.begin(), functions.end(), vic.function_index);
    opt_drop_unused(VIC_LIST_SYMBOL);
    opt_drop_unused(VIC_LIST_FUNCTION);
    opt_drop_unused(VIC_LIST_STRING);
}

void optim_finishing_passes()
{
    clear_used_marks();
    mark_reachable_functions();
    create_renumber_array();
    check_symbols_not_used();
    renumber_used_symbols();
    renumber_syms_in_object();
    renumber_str_offset();
    renumber_dlls();
    opt_finish_tables();
}

void object_control()
{
    if (vic.error_count)
        return;
    if (vic.options & VIC_OPT_OBJECT) {
        optim_finishing_passes();
        if (open_object() == 0) {
            write_object();
            close_object();
        }
    }
    if (vic.options & VIC_OPT_LISTING) {
        optim_finishing_passes();
        if (open_assembler() == 0) {
            write_assembler(vic_listing_stream());
            close_assembler();
        }
    }
}
