// The optimiser: generation-time combining and constant folding, the
// per-function peephole passes and the end-of-compilation passes. Code is
// built by hand (or through the emission primitives) in the compiler's code
// buffer; fatal errors end the compile, so those cases run in a child. One
// test compiles a source through the parser and reads the listing that
// object_control writes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "headers/itab.h"
#include "lib/al_1/tests/fork_child.h"
#include "lib/dbc/dbc.h"
#include "tests/support/vse_root.h"
#include "vic/codegen.h"
#include "vic/keywords.h"
#include "vic/optim.h"
#include "vic/parser.h"
#include "vic/state.h"
#include "vic/tests/vic_parse_driver.h"

using Bytes = std::vector<unsigned char>;

namespace {

// A fresh compile: state, keywords, "main", buffers; the code starts at 0.
void fresh_compile()
{
    init_vic_struct();
    init_keytab();
    vic.library_switch = 0;
    vic_init_symtab();
    // Records of "main" survive in the hash table from an earlier test.
    vic.main_function->calls = nullptr;
    vic.main_function->offset = 0;
    vic.main_function->flags = IDENT | FUNCTION | USED;
    allocate_object_buffers();
    vic_code_base = 0;
    optim_reset();
}

CompilerSymbol *variable(const char *name, uint32_t flags = LONG | IDENT)
{
    CompilerSymbol *s = addsymbol(nullptr, name, flags, TOK_NAME);
    add_symbol_list(s);
    return s;
}

// Symbols until the next one gets `number`.
void pad_symbols(int number)
{
    static int n = 0;
    while (!vic.list_tail[VIC_LIST_SYMBOL] || vic.list_tail[VIC_LIST_SYMBOL]->number + 1 < number) {
        char name[32];
        snprintf(name, sizeof name, "pad%d", n++);
        variable(name);
    }
}

// The code generator's view of the current function's bytes.
int32_t here() { return cg_address(); }
Bytes code_from(int32_t address)
{
    return Bytes(cg_code_at(address), cg_code_at(cg_address()));
}

// Hand-built function code with branches and their label counts.
struct Asm {
    Bytes b;
    std::vector<std::pair<int, int>> branches;   // operand address, target

    int at() const { return int(b.size()); }
    Asm &op(int o) { b.push_back(static_cast<unsigned char>(o)); return *this; }
    Asm &u8(int v) { return op(v & 0xFF); }
    Asm &u16(int v) { return u8(v >> 8).u8(v); }
    Asm &u32(uint32_t v) { return u16(int(v >> 16)).u16(int(v & 0xFFFF)); }
    Asm &sub_text() { return op(SUB_TEXT).u32(0).u16(0); }
    Asm &fill(int op_code, int n) { for (int i = 0; i < n; i++) op(op_code); return *this; }
    // A 16-bit branch to `target` (an address, maybe later).
    Asm &branch(int o, int target)
    {
        op(o);
        branches.push_back({at(), target});
        return u16(0);
    }
    // Loads the code as the current function at `base` with its label counts.
    void load(int base = 0)
    {
        for (auto [p, t] : branches) {
            int d = t - p;
            b[size_t(p)] = static_cast<unsigned char>(d >> 8);
            b[size_t(p) + 1] = static_cast<unsigned char>(d);
        }
        vic_code_base = base;
        std::memcpy(vic.code_buffer + base, b.data(), b.size());
        vic.code_write = vic.code_buffer + base + b.size();
        int32_t first = base - int32_t(cg_code_at(0) - vic.code_buffer);
        for (auto [p, t] : branches)
            cg_refcounts()[first + t]++;
    }
};

Bytes function_bytes(int32_t length)
{
    return Bytes(vic.code_buffer + vic_code_base, vic.code_buffer + vic_code_base + length);
}

bool counts_clear(int32_t length)
{
    int32_t first = vic_code_base - int32_t(cg_code_at(0) - vic.code_buffer);
    for (int32_t a = 0; a <= length; a++)
        if (cg_refcounts()[first + a])
            return false;
    return true;
}

class Optim : public ::testing::Test {
protected:
    void SetUp() override { fresh_compile(); }
};

const Bytes SUB_TEXT0 = {SUB_TEXT, 0, 0, 0, 0, 0, 0};

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

// ------------------------------------------------------------ combining

TEST_F(Optim, AssignmentOfIncrementIsOneInstruction)
{
    CompilerSymbol *x = variable("x");
    int32_t start = here();
    __push(x);                   // the target
    int32_t left = here();
    __push(x);
    int32_t right = here();
    code2b(PUSHBYTE, 1);
    EXPECT_EQ(oper_opt_new(&p_add, LONG, LONG | CONSTANT, 0, 1, nullptr, left, right), 0);
    EXPECT_EQ(code_from(left), (Bytes{TX_INCR, 0, 0}));
    EXPECT_EQ(assign_opt(start, here()), 1);
    EXPECT_EQ(code_from(start), (Bytes{X_INCR, 0, 0}));
}

TEST_F(Optim, PlainCopyBecomesMoveAndShortMove)
{
    CompilerSymbol *x = variable("x"), *y = variable("y");
    int32_t start = here();
    __push(x);
    __push(y);
    EXPECT_EQ(assign_opt(start, here()), 1);
    EXPECT_EQ(code_from(start), (Bytes{XY_MOVE, 0, 0, 0, 1}));

    // In a function the peephole pass shortens it when both indexes are below 256.
    fresh_compile();
    pad_symbols(255);
    CompilerSymbol *a = variable("a255"), *b = variable("b256");
    ASSERT_EQ(a->number, 255);
    for (CompilerSymbol *target : {a, b}) {
        fresh_compile();
        Asm f;
        f.sub_text();
        f.op(XY_MOVE).u16(target->number).u16(3);
        f.op(RET);
        f.load();
        vic.options = VIC_OPT_OBJECT;
        int32_t n = optim_function_object(f.at(), 0);
        Bytes want = target == a ? cat({SUB_TEXT0, {XY_MOV_B, 255, 3, RET}})
                                 : cat({SUB_TEXT0, {XY_MOVE, 1, 0, 0, 3, RET}});
        EXPECT_EQ(function_bytes(n), want) << target->name;
    }
}

struct FoldCase {
    const char *name;
    const CompilerSymbol *op;
    int32_t left, right;
    int folded;
    int32_t value;
    Bytes code;
};

TEST_F(Optim, ConstantFolding)
{
    const FoldCase cases[] = {
        {"2+3", &p_add, 2, 3, 1, 5, {PUSHBYTE, 5}},
        {"2-3", &p_sub, 2, 3, 0, 0, {PUSHBYTE, 2, PUSHBYTE, 3, SUB}},
        {"3-3", &p_sub, 3, 3, 1, 0, {PUSHBYTE, 0}},
        {"300*300", &p_mul, 300, 300, 1, 90000, {PUSHLONG, 0, 1, 0x5F, 0x90}},
        {"255+1", &p_add, 255, 1, 1, 256, {PUSHINT, 1, 0}},
        {"65535+1", &p_add, 65535, 1, 1, 65536, {PUSHLONG, 0, 1, 0, 0}},
        {"7/2", &p_div, 7, 2, 1, 3, {PUSHBYTE, 3}},
        {"7\\2", &p_mod, 7, 2, 1, 1, {PUSHBYTE, 1}},
        {"65536*65536 wraps", &p_mul, 65536, 65536, 1, 0, {PUSHBYTE, 0}},
    };
    for (const FoldCase &c : cases) {
        fresh_compile();
        int32_t left = here();
        push_long_constant(c.left);
        int32_t right = here();
        push_long_constant(c.right);
        int32_t value = -1;
        EXPECT_EQ(oper_opt_new(c.op, LONG | CONSTANT, LONG | CONSTANT, c.left, c.right, &value, left,
                               right),
                  c.folded)
            << c.name;
        if (c.folded) {
            EXPECT_EQ(value, c.value) << c.name;
        }
        EXPECT_EQ(code_from(left), c.code) << c.name;
    }
}

TEST_F(Optim, ConstantTypeWithOtherCodeIsNotTakenForAPush)
{
    // The type says "constant 1", but the code is a variable's push (a
    // constant name): nothing may be dropped.
    variable("one");
    int32_t left = here();
    _push(0);
    int32_t right = here();
    code2b(PUSHBYTE, 1);
    EXPECT_EQ(oper_opt_new(&p_mul, LONG | CONSTANT, LONG | CONSTANT, 1, 1, nullptr, left, right), 0);
    EXPECT_EQ(code_from(left), (Bytes{PUSH, 0, 0}));   // x * 1 is x
    vic.code_write = vic.code_buffer;
    code3s(TXY_ADD, 0, 0);
    right = here();
    code2b(PUSHBYTE, 0);
    EXPECT_EQ(oper_opt_new(&p_div, LONG | CONSTANT, LONG | CONSTANT, 5, 0, nullptr, 0, right), 0);
    EXPECT_EQ(code_from(0), (Bytes{TXY_ADD, 0, 0, 0, 0, PUSHBYTE, 0, DIV}));
}

TEST(OptimFatal, DivisionByZero)
{
    for (const CompilerSymbol *op : {&p_div, &p_mod}) {
        vse_test::ChildResult r = vse_test::in_child([op] {
            fresh_compile();
            int32_t left = here();
            code2b(PUSHBYTE, 7);
            int32_t right = here();
            code2b(PUSHBYTE, 0);
            oper_opt_new(op, LONG | CONSTANT, LONG | CONSTANT, 7, 0, nullptr, left, right);
            return 0;
        });
        EXPECT_EQ(r.status, 1) << op->name;
        EXPECT_NE(r.err.find("Division by zero."), std::string::npos) << r.err;
    }
}

// Operand shapes for the table of oper_opt_new.
enum Shape { VAR_X, VAR_Y, ONE, FIVE, EXPR };

struct ShapeCase {
    const char *name;
    const CompilerSymbol *op;
    Shape left, right;
    Bytes code;
};

TEST_F(Optim, OperandCombinations)
{
    // EXPR is a value that is not one PUSH: TXY_MUL 7 8. x is symbol 0, y symbol 1.
    const Bytes expr = {TXY_MUL, 0, 7, 0, 8};
    const ShapeCase cases[] = {
        {"x+y", &p_add, VAR_X, VAR_Y, {TXY_ADD, 0, 0, 0, 1}},
        {"x&y", &p_cat, VAR_X, VAR_Y, {TXY_CAT, 0, 0, 0, 1}},
        {"e-y", &p_sub, EXPR, VAR_Y, cat({expr, {TTX_SUB, 0, 1}})},
        {"x*e", &p_mul, VAR_X, EXPR, cat({expr, {TTX_MUL, 0, 0}})},
        {"x-e", &p_sub, VAR_X, EXPR, cat({{PUSH, 0, 0}, expr, {SUB}})},
        {"1+e", &p_add, ONE, EXPR, cat({expr, {INCR}})},
        {"1*e", &p_mul, ONE, EXPR, expr},
        {"1/e", &p_div, ONE, EXPR, cat({{PUSHBYTE, 1}, expr, {DIV}})},
        {"e+1", &p_add, EXPR, ONE, cat({expr, {INCR}})},
        {"e-1", &p_sub, EXPR, ONE, cat({expr, {DECR}})},
        {"e/1", &p_div, EXPR, ONE, expr},
        {"e\\1", &p_mod, EXPR, ONE, cat({expr, {PUSHBYTE, 1, MOD}})},
        {"x-1", &p_sub, VAR_X, ONE, {TX_DECR, 0, 0}},
        {"x*1", &p_mul, VAR_X, ONE, {PUSH, 0, 0}},
        {"1+x", &p_add, ONE, VAR_X, {TX_INCR, 0, 0}},
        {"1*x", &p_mul, ONE, VAR_X, {PUSH, 0, 0}},
        {"1-x", &p_sub, ONE, VAR_X, {PUSHBYTE, 1, PUSH, 0, 0, SUB}},
        {"5+x", &p_add, FIVE, VAR_X, {PUSHBYTE, 5, PUSH, 0, 0, ADD}},
        {"x+5", &p_add, VAR_X, FIVE, {PUSH, 0, 0, PUSHBYTE, 5, ADD}},
        {"e*e", &p_mul, EXPR, EXPR, cat({expr, expr, {MUL}})},
    };
    for (const ShapeCase &c : cases) {
        fresh_compile();
        variable("x");
        variable("y");
        uint32_t types[2];
        int32_t values[2] = {0, 0}, starts[2];
        Shape shapes[2] = {c.left, c.right};
        for (int i = 0; i < 2; i++) {
            starts[i] = here();
            types[i] = LONG;
            switch (shapes[i]) {
            case VAR_X: _push(0); break;
            case VAR_Y: _push(1); break;
            case ONE: code2b(PUSHBYTE, 1); types[i] |= CONSTANT; values[i] = 1; break;
            case FIVE: code2b(PUSHBYTE, 5); types[i] |= CONSTANT; values[i] = 5; break;
            case EXPR: code3s(TXY_MUL, 7, 8); break;
            }
        }
        oper_opt_new(c.op, types[0], types[1], values[0], values[1], nullptr, starts[0], starts[1]);
        EXPECT_EQ(code_from(0), c.code) << c.name;
    }
}

TEST_F(Optim, MovedOperandKeepsItsBranchTargets)
{
    // x + (value with an internal branch to its end): the value moves over
    // the PUSH of x, and its branch target (the end) moves with it.
    variable("x");
    int32_t left = here();
    _push(0);
    int32_t right = here();
    code2b(PUSHBYTE, 1);
    int32_t operand = here() + 1;
    code2(BRA, 0);
    code2b(PUSHBYTE, 2);
    int32_t end = here();
    cg_code_at(operand)[0] = 0;
    cg_code_at(operand)[1] = static_cast<unsigned char>(end - operand);
    cg_refcounts()[end]++;
    cg_refcounts()[left]++;   // a branch to the start of the whole expression
    oper_opt_new(&p_add, LONG, LONG, 0, 0, nullptr, left, right);
    EXPECT_EQ(cg_refcounts()[left], 1);
    EXPECT_EQ(code_from(left), (Bytes{PUSHBYTE, 1, BRA, 0, 4, PUSHBYTE, 2, TTX_ADD, 0, 0}));
    EXPECT_EQ(cg_refcounts()[end], 0);
    EXPECT_EQ(cg_refcounts()[end - 3], 1);   // the TTX_ADD is the target now
}

TEST_F(Optim, OperOptAfterPushes)
{
    variable("a");
    variable("b");
    struct Case {
        const char *name;
        void (*emit)();
        Bytes code;
    };
    const Case cases[] = {
        {"a b +", [] { _push(0); _push(1); }, {TXY_ADD, 0, 0, 0, 1}},
        {"e b +", [] { code(MUL); _push(1); }, {MUL, TTX_ADD, 0, 1}},
        {"a | b +", [] { _push(0); push_memory_barrier(); _push(1); }, {PUSH, 0, 0, PUSH, 0, 1, ADD}},
        {"a e +", [] { _push(0); code(NEG); }, {PUSH, 0, 0, NEG, ADD}},
        {"a b(forgotten) +", [] { _push(0); _push(1); push_memory_forget(); }, {PUSH, 0, 0, PUSH, 0, 1, ADD}},
    };
    for (const Case &c : cases) {
        vic.code_write = vic.code_buffer;
        push_memory_clear();
        c.emit();
        oper_opt(&p_add);
        EXPECT_EQ(code_from(0), c.code) << c.name;
    }
    // The markers are reset after an operator.
    EXPECT_EQ(push_memory_get(0), nullptr);
    EXPECT_EQ(push_memory_get(1), nullptr);
}

TEST_F(Optim, Negation)
{
    variable("a");
    _push(0);
    neg_opt();
    EXPECT_EQ(code_from(0), (Bytes{TX_NEG, 0, 0}));
    vic.code_write = vic.code_buffer;
    code3s(TXY_ADD, 0, 0);
    neg_opt();
    EXPECT_EQ(code_from(0), (Bytes{TXY_ADD, 0, 0, 0, 0, NEG}));
}

TEST_F(Optim, AssignmentForms)
{
    struct Case {
        const char *name;
        Bytes value;
        int folded;
        Bytes code;
    };
    // Target x is symbol 2, y is 3.
    const Case cases[] = {
        {"x = x + y", {TXY_ADD, 0, 2, 0, 3}, 1, {XXY_ADD, 0, 2, 0, 3}},
        {"x = y + x", {TXY_ADD, 0, 3, 0, 2}, 1, {XXY_ADD, 0, 2, 0, 3}},
        {"x = y * x", {TXY_MUL, 0, 3, 0, 2}, 1, {XXY_MUL, 0, 2, 0, 3}},
        {"x = y - x", {TXY_SUB, 0, 3, 0, 2}, 0, {PUSH, 0, 2, TXY_SUB, 0, 3, 0, 2, MOVE}},
        {"x = x & y", {TXY_CAT, 0, 2, 0, 3}, 1, {XXY_CAT, 0, 2, 0, 3}},
        {"x = -x", {TX_NEG, 0, 2}, 1, {X_NEG, 0, 2}},
        {"x = x - 1", {TX_DECR, 0, 2}, 1, {X_DECR, 0, 2}},
        {"x = y - 1", {TX_DECR, 0, 3}, 0, {PUSH, 0, 2, TX_DECR, 0, 3, MOVE}},
        {"x = y", {PUSH, 0, 3}, 1, {XY_MOVE, 0, 2, 0, 3}},
        {"x = 1", {PUSHBYTE, 1}, 0, {PUSH, 0, 2, PUSHBYTE, 1, MOVE}},
        {"x = 70000", {PUSHLONG, 0, 1, 0x11, 0x70}, 0, {PUSH, 0, 2, PUSHLONG, 0, 1, 0x11, 0x70, MOVE}},
    };
    for (const Case &c : cases) {
        vic.code_write = vic.code_buffer;
        code2(PUSH, 2);
        for (unsigned char b : c.value)
            code(b);
        EXPECT_EQ(assign_opt(0, here()), c.folded) << c.name;
        EXPECT_EQ(code_from(0), c.code) << c.name;
    }
    // An element target (POFF) is never folded.
    vic.code_write = vic.code_buffer;
    code2(POFF, 2);
    code2(PUSH, 3);
    EXPECT_EQ(assign_opt(0, here()), 0);
    EXPECT_EQ(code_from(0), (Bytes{POFF, 0, 2, PUSH, 0, 3, MOVE}));
}

TEST_F(Optim, SetOperationsCallTheBitBuiltins)
{
    const char *names[] = {"bit.and", "bit.or", "bit.exor", "bit.in", "bit.inv"};
    for (const char *n : names)
        if (!looktoken(nullptr, n, TOK_FUNCTION))
            addsymbol(nullptr, n, GLOBAL | FUNCTION, TOK_FUNCTION);
    DdDomain colours{"colours", 12, 4}, sizes{"sizes", 12, 4};
    CompilerSymbol in_op{}, bad{};
    in_op.name = "in";
    bad.name = "&";

    EXPECT_EQ(bit_opt(&colours, &p_mul, &colours), &colours);
    EXPECT_EQ(bit_opt(nullptr, &p_add, &colours), &colours);
    EXPECT_EQ(bit_opt(&colours, &p_div, nullptr), &colours);
    EXPECT_EQ(bit_opt(&colours, &in_op, &colours), &colours);
    EXPECT_EQ(bit_opt(&colours, &p_sub, &colours), &colours);
    int f_and = looktoken(nullptr, "bit.and", TOK_FUNCTION)->number;
    int f_or = looktoken(nullptr, "bit.or", TOK_FUNCTION)->number;
    int f_exor = looktoken(nullptr, "bit.exor", TOK_FUNCTION)->number;
    int f_in = looktoken(nullptr, "bit.in", TOK_FUNCTION)->number;
    int f_inv = looktoken(nullptr, "bit.inv", TOK_FUNCTION)->number;
    Bytes want;
    for (auto [f, n] : std::initializer_list<std::pair<int, int>>{
             {f_and, 2}, {f_or, 2}, {f_exor, 2}, {f_in, 2}, {f_inv, 1}, {f_and, 2}})
        want.insert(want.end(), {JSR, static_cast<unsigned char>(f >> 8), static_cast<unsigned char>(f),
                                 static_cast<unsigned char>(n)});
    EXPECT_EQ(code_from(0), want);

    int errors = vic.error_count;
    testing::internal::CaptureStderr();
    EXPECT_EQ(bit_opt(&colours, &p_add, &sizes), nullptr);
    EXPECT_EQ(bit_opt(&colours, &bad, &colours), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(vic.error_count, errors + 2);
    EXPECT_NE(err.find("Illegal domain combination: 'colours + sizes'"), std::string::npos) << err;
    EXPECT_NE(err.find("Badd operation '&' on set"), std::string::npos) << err;
    EXPECT_EQ(code_from(0), want);   // nothing emitted after an error
}

TEST_F(Optim, BranchInversion)
{
    const std::pair<int, int> pairs[] = {{TBGT, TBLE}, {TBEQ, TBNE}, {CBGE, CBLT}, {CBEQ, CBNE}, {CBLE, CBGT}};
    for (auto [from, to] : pairs) {
        vic.code_write = vic.code_buffer;
        code2(from, 0);
        bra_invert(0);
        EXPECT_EQ(*cg_code_at(0), to);
    }
    for (int op : {BRA, EQ21, PUSH}) {
        vse_test::ChildResult r = vse_test::in_child([op] {
            fresh_compile();
            code2(op, 0);
            bra_invert(0);
            return 0;
        });
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Bad branch inversion."), std::string::npos) << r.err;
    }
}

// ------------------------------------------------------------ per function

class OptimFunction : public Optim {
protected:
    void SetUp() override
    {
        Optim::SetUp();
        vic.options = VIC_OPT_OBJECT;
    }
    Bytes run(Asm &f, int base = 0)
    {
        f.load(base);
        int32_t n = optim_function_object(f.at(), base);
        EXPECT_EQ(cg_address() - (cg_code_at(0) - vic.code_buffer == 0 ? base : 0), n);
        EXPECT_TRUE(counts_clear(f.at()));
        return function_bytes(n);
    }
};

TEST_F(OptimFunction, BranchChainsEndAtTheReturn)
{
    Asm f;
    f.sub_text();                    // 0
    f.op(PUSHBYTE).u8(1);            // 7
    f.branch(TBEQ, 15);              // 9: to the RET
    f.branch(BRA, 16);               // 12: to a BRA to the RET: becomes RET
    f.op(RET);                       // 15
    f.branch(BRA, 15);               // 16: to the RET: becomes RET, then dead
    f.op(RET);                       // 19: dead
    EXPECT_EQ(run(f, 40), cat({SUB_TEXT0, {PUSHBYTE, 1, F_TBEQ, 2, RET, RET}}));
}

TEST_F(OptimFunction, ConditionalBranchFollowsChainsAndSkipsNops)
{
    Asm f;
    f.sub_text();                    // 0
    f.op(PUSHBYTE).u8(1);            // 7
    f.branch(TBNE, 13);              // 9: to a NOP, then a BRA
    f.op(RET);                       // 12
    f.op(NOP);                       // 13: (a branch target)
    f.branch(BRA, 18);               // 14: to the LINE
    f.op(RET);                       // 17: dead
    f.op(LINE).u16(3).u8(0).u16(0);  // 18
    f.op(RET);                       // 24
    // The TBNE goes straight to the LINE; the NOP and the BRA become dead.
    EXPECT_EQ(run(f), cat({SUB_TEXT0, {PUSHBYTE, 1, F_TBNE, 2, RET, LINE, 0, 3, 0, 0, 0, RET}}));
}

TEST_F(OptimFunction, DeadCodeAfterReturnDisappears)
{
    Asm f;
    f.sub_text();
    f.op(PUSHBYTE).u8(0);            // 7
    f.branch(TBEQ, 22);              // 9: to the second part
    f.op(RET);                       // 12
    f.op(PUSHBYTE).u8(1);            // 13: dead
    f.branch(CBEQ, 24);              // 15: dead; its target loses its count
    f.op(PUSHINT).u16(2);            // 18: dead
    f.op(ADD);                       // 21: dead
    f.op(PUSHBYTE).u8(2);            // 22: target
    f.op(RET);                       // 24: only the dead CBEQ targeted it
    f.op(RET);                       // 25: dead after the RET at 24
    EXPECT_EQ(run(f), cat({SUB_TEXT0, {PUSHBYTE, 0, F_TBEQ, 2, RET, PUSHBYTE, 2, RET}}));
}

// Dead code behind a later RET held the last branch to an earlier address:
// only a second walk sees that address dead, and then the BRA over it.
TEST_F(OptimFunction, DeadCodeFreedByALaterBranchTakesASecondWalk)
{
    Asm f;
    f.sub_text();
    f.branch(BRA, 13);               // 7: over the code at 10
    f.op(PUSHBYTE).u8(1);            // 10: only the dead BRA at 16 targets it
    f.op(RET);                       // 12
    f.op(PUSHBYTE).u8(3);            // 13
    f.op(RET);                       // 15
    f.branch(BRA, 10);               // 16: dead after the RET
    f.op(RET);                       // 19: dead
    EXPECT_EQ(run(f), cat({SUB_TEXT0, {PUSHBYTE, 3, RET}}));
}

// A 16-bit distance counts the bytes the short forms removed between the
// branch and its target, forward (known only behind the branch) and back.
TEST_F(OptimFunction, LongBranchesCountTheRemovedBytesBetween)
{
    Asm f;
    f.sub_text();
    f.op(PUSHBYTE).u8(1);            // 7
    f.branch(TBEQ, 321);             // 9: forward to the RET
    f.op(PUSH).u16(5);               // 12: becomes PUSH_B, one byte less
    f.fill(ADD, 300);                // 15
    f.op(PUSH).u16(6);               // 315: one byte less again
    f.branch(TBNE, 12);              // 318: back to the first PUSH
    f.op(RET);                       // 321
    Bytes out = run(f);
    ASSERT_EQ(out.size(), size_t(322 - 2));
    EXPECT_EQ(out[9], TBEQ);
    EXPECT_EQ(int16_t(out[10] << 8 | out[11]), 319 - 10);
    EXPECT_EQ(out[319], RET);
    EXPECT_EQ(out[316], TBNE);
    EXPECT_EQ(int16_t(out[317] << 8 | out[318]), 12 - 317);
    EXPECT_EQ(out[12], PUSH_B);
}

TEST_F(OptimFunction, BranchOverDeadCodeDisappears)
{
    Asm f;
    f.sub_text();
    f.branch(BRA, 14);               // 7: over dead code, nothing branches to it
    f.op(PUSHBYTE).u8(1);            // 10
    f.op(PUSHBYTE).u8(2);            // 12
    f.op(PUSHBYTE).u8(3);            // 14
    f.op(RET);                       // 16
    EXPECT_EQ(run(f), cat({SUB_TEXT0, {PUSHBYTE, 3, RET}}));

    // Live code between the BRA and its target keeps it.
    fresh_compile();
    vic.options = VIC_OPT_OBJECT;
    Asm g;
    g.sub_text();
    g.op(PUSHBYTE).u8(1);            // 7
    g.branch(TBEQ, 15);              // 9
    g.branch(BRA, 17);               // 12
    g.op(PUSHBYTE).u8(2);            // 15: target of the TBEQ
    g.op(PUSHBYTE).u8(5);            // 17
    g.op(RET);                       // 19
    EXPECT_EQ(run(g), cat({SUB_TEXT0, {PUSHBYTE, 1, F_TBEQ, 3, F_BRA, 3, PUSHBYTE, 2, PUSHBYTE, 5, RET}}));
}

TEST_F(OptimFunction, ShortAndLongBranches)
{
    struct Case {
        int distance;
        int op;
        int operand;   // after compaction
    };
    const Case cases[] = {
        {255, F_TBEQ, 254}, {-255, B_TBEQ, 255}, {256, TBEQ, 256}, {-256, TBEQ, -256}, {3, F_TBEQ, 2},
    };
    for (const Case &c : cases) {
        fresh_compile();
        vic.options = VIC_OPT_OBJECT;
        Asm f;
        f.sub_text();
        int target = 0, branch = 0;
        if (c.distance > 0) {
            f.op(PUSHBYTE).u8(1);
            branch = f.at();
            target = branch + 1 + c.distance;
            f.branch(TBEQ, target);
            f.fill(ADD, target - f.at());
            f.op(RET);
        } else {
            target = f.at();
            f.fill(ADD, -c.distance - 1);
            branch = f.at();
            f.branch(TBEQ, target);
            f.op(RET);
        }
        Bytes out = run(f);
        ASSERT_GT(out.size(), size_t(branch + 2)) << c.distance;
        EXPECT_EQ(out[size_t(branch)], c.op) << c.distance;
        int operand = c.op == TBEQ ? int16_t(out[size_t(branch) + 1] << 8 | out[size_t(branch) + 2])
                                   : out[size_t(branch) + 1];
        EXPECT_EQ(operand, c.operand) << c.distance;
        // The target is still the instruction it was.
        int lands = c.op == B_TBEQ ? branch + 1 - operand : branch + 1 + operand;
        EXPECT_EQ(out[size_t(lands)], c.distance > 0 ? RET : ADD) << c.distance;
        EXPECT_EQ(out.back(), RET);
    }
}

TEST_F(OptimFunction, ShortOperandForms)
{
    Asm f;
    f.sub_text();
    f.op(PUSH).u16(5);
    f.op(PUSH).u16(300);
    f.op(JSR).u16(7).u8(2);
    f.op(JSR).u16(256).u8(2);
    f.op(JSR_P).u16(255).u8(1);
    f.op(JSR_0).u16(9);
    f.op(JSR_0P).u16(0x1234);
    f.op(XY_MOVE).u16(1).u16(256);
    f.op(RET);
    EXPECT_EQ(run(f), cat({SUB_TEXT0,
                           {PUSH_B, 5, PUSH, 1, 0x2C, JSR_B, 7, 2, JSR, 1, 0, 2, JSR_P_B, 255, 1,
                            JSR_0_B, 9, JSR_0P, 0x12, 0x34, XY_MOVE, 0, 1, 1, 0, RET}}));
}

TEST_F(OptimFunction, SwitchTargetsFollowTheCompaction)
{
    Asm f;
    f.sub_text();                            // 0
    f.branch(BRA, 18);                       // 7: to the switch
    int l1 = f.at();
    f.op(PUSH).u16(5).op(RET);               // 10: case 1 (PUSH_B + NOP)
    int l2 = f.at();
    f.op(PUSH).u16(6).op(RET);               // 14: case 2
    ASSERT_EQ(f.at(), 18);
    int s = f.at() + 1;                      // distances count from after the opcode
    f.op(SWITCH_T).op(1).op(7).op(3);        // value from the stack, 3 entries
    f.op(7).op(s - l2);                      // default: case 2
    f.op(0).op(0).op(0).op(7);               // no subtrahend, divisor; direct table; 1-byte targets
    f.op(s - l1).op(0).op(s - l2);           // entry 1 has no case
    f.op(RET);
    // The cases are switch targets: give them their counts as the case code does.
    f.load();
    int32_t first = -int32_t(cg_code_at(0) - vic.code_buffer);
    cg_refcounts()[first + l1]++;
    cg_refcounts()[first + l2]++;
    int32_t n = optim_function_object(f.at(), 0);
    // Removed: the BRA's third byte and one byte of each PUSH.
    Bytes want = cat({SUB_TEXT0, {F_BRA, 7, PUSH_B, 5, RET, PUSH_B, 6, RET, SWITCH_T, 1, 7, 3, 7, 4, 0,
                                  0, 0, 7, 7, 0, 4, RET}});
    EXPECT_EQ(function_bytes(n), want);
}

TEST(OptimFatal, FunctionSizeLimit)
{
    for (int length : {32768, 32769}) {
        vse_test::ChildResult r = vse_test::in_child([length] {
            fresh_compile();
            vic.options = VIC_OPT_OBJECT;
            CompilerSymbol *f = addsymbol(nullptr, "bigfun", IDENT | FUNCTION, TOK_FUNCTION);
            add_fun_list(f);
            f->offset = 100;
            vic.current_scope = f;
            Asm a;
            a.sub_text();
            a.fill(ADD, length - 8);
            a.op(RET);
            a.load(100);
            int32_t n = optim_function_object(a.at(), 100);
            printf("%d\n", n);
            return 0;
        });
        if (length == 32768) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, "32768\n");
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("Function 'bigfun' too large"), std::string::npos) << r.err;
        }
    }
}

TEST_F(OptimFunction, CheckOnlyCompileKeepsCodeButClearsCounts)
{
    vic.options = 0;
    Asm f;
    f.sub_text();
    f.op(PUSH).u16(1);
    f.branch(TBEQ, 15);
    f.op(PUSHBYTE).u8(0);
    f.op(RET);
    Bytes before = f.b;
    Bytes out = run(f);
    before[11] = 0;
    before[12] = 4;
    EXPECT_EQ(out, before);
}

// ------------------------------------------------------ end of compilation

namespace {

// Appends a function's code (SUB_TEXT with its size, body, RET) and its
// frame to the code buffer; returns its offset.
int32_t emit_function(CompilerSymbol *f, const Bytes &body, const Bytes &frame_entries, int args,
                      int locals, int externs)
{
    int32_t start = int32_t(vic.code_write - vic.code_buffer);
    f->offset = start;
    uint32_t size = uint32_t(7 + body.size() + 1);
    Asm a;
    a.op(SUB_TEXT).u32(size).u16(f->number);
    a.b.insert(a.b.end(), body.begin(), body.end());
    a.op(RET);
    a.op(SUB_LINK).u32(uint32_t(10 + frame_entries.size())).u8(args).u16(locals).u16(externs);
    a.b.insert(a.b.end(), frame_entries.begin(), frame_entries.end());
    std::memcpy(vic.code_write, a.b.data(), a.b.size());
    vic.code_write += a.b.size();
    return start;
}

CompilerSymbol *function(const char *name, uint32_t flags = IDENT | FUNCTION)
{
    CompilerSymbol *f = looktoken(nullptr, name, TOK_FUNCTION);
    if (!f)
        f = addsymbol(nullptr, name, flags, TOK_FUNCTION);
    f->flags = flags;
    f->calls = nullptr;
    f->offset = 0;
    add_fun_list(f);
    return f;
}

CompilerSymbol *string_constant(const char *text)
{
    CompilerSymbol *s = constant(text, TOK_STRING_CONST);
    s->flags &= ~uint32_t(USED);
    add_str_list(s);
    return s;
}

uint16_t be16(const unsigned char *p) { return uint16_t(p[0] << 8 | p[1]); }

}  // namespace

TEST_F(Optim, FinishingPassesDropWhatNothingUsesAndRenumber)
{
    vic.options = VIC_OPT_OBJECT;
    CompilerSymbol *a = variable("fa");                     // 0: used by main
    CompilerSymbol *b = variable("fb");                     // 1: only the dead function
    CompilerSymbol *e = variable("fe", LONG | EXTERN);      // 2: external, used by f's frame
    CompilerSymbol *c = variable("fc");                     // 3: f's argument
    CompilerSymbol *d = variable("fd", LONG | EXTERN | DD_NAME);   // 4: unused dictionary name
    CompilerSymbol *x = variable("fx", LONG | EXTERN);      // 5: unused external: kept
    CompilerSymbol *s1 = string_constant("hello");          // offset 0: dead function only
    CompilerSymbol *s2 = string_constant("xy");             // offset 8
    ASSERT_EQ(s2->offset, 8);
    CompilerSymbol *g = function("dead_g");                 // 1
    CompilerSymbol *f = function("live_f");                 // 2
    CompilerSymbol *h = function("lib_h", IDENT | FUNCTION | REF_TO_DLL);   // 3
    add_dll_list("lib1");
    add_dll_list("lib2");
    optim_set_function_dll(h, vic.dll_list->next);
    add_fun_call(vic.main_function, f);
    add_fun_call(vic.main_function, h);

    // Start-up code, then dead_g, main and live_f.
    code2(S_JSR_0P, 0);
    code2(JSR_0P, 0);
    emit_function(g, {PUSH, 0, 1, PUSHS_B, 0}, {}, 0, 0, 0);
    emit_function(vic.main_function, {PUSH, 0, 0, PUSHS_B, 8, S_JSR_0P, 0, 2, S_JSR, 1, 0, 3}, {}, 0,
                  0, 0);
    emit_function(f, {PUSH_B, 3, S_JSR_0, 0, 0, LINE, 0, 1, 0, 0, 8}, {0x80, 3, 0, 2}, 1, 0, 1);

    optim_finishing_passes();

    // main moved to 6, live_f behind main's 20 bytes and 10-byte frame.
    EXPECT_EQ(vic.main_function->offset, 6);
    EXPECT_EQ(f->offset, 36);
    EXPECT_EQ(g->offset, 0);
    Bytes want = {F_JSR_0P, 0, 5, JSR_0P, 0, 0,
                  // main
                  SUB_TEXT, 0, 0, 0, 20, 0, 0, PUSH, 0, 0, PUSHS_B, 0, F_JSR_0P, 0, 17, S_JSR, 1, 0, 2,
                  RET, SUB_LINK, 0, 0, 0, 10, 0, 0, 0, 0, 0,
                  // live_f: the call of main is backwards now
                  SUB_TEXT, 0, 0, 0, 19, 0, 1, PUSH_B, 2, B_JSR_0, 0, 40, LINE, 0, 1, 0, 0, 0, RET,
                  SUB_LINK, 0, 0, 0, 14, 1, 0, 0, 0, 1, 0x80, 2, 0, 1};
    EXPECT_EQ(Bytes(vic.code_buffer, vic.code_write), want);

    // Symbols: used ones and externals that are not dictionary names, densely.
    EXPECT_TRUE(a->flags & USED);
    EXPECT_FALSE(b->flags & USED);
    EXPECT_FALSE(d->flags & USED);
    EXPECT_TRUE(x->flags & USED);
    EXPECT_EQ(a->number, 0);
    EXPECT_EQ(e->number, 1);
    EXPECT_EQ(c->number, 2);
    EXPECT_EQ(x->number, 3);
    EXPECT_EQ(b->number, 0);
    std::vector<CompilerSymbol *> listed;
    for (CompilerSymbol *s = vic.list_head[VIC_LIST_SYMBOL]; s; s = s->next)
        listed.push_back(s);
    EXPECT_EQ(listed, (std::vector<CompilerSymbol *>{a, e, c, x}));
    EXPECT_EQ(vic.list_tail[VIC_LIST_SYMBOL], x);
    EXPECT_EQ(get_sym(2, vic.list_head[VIC_LIST_SYMBOL]), c);
    EXPECT_EQ(get_sym(0, vic.list_head[VIC_LIST_SYMBOL]), a);
    // Strings and functions.
    EXPECT_FALSE(s1->flags & USED);
    EXPECT_EQ(s2->offset, 0);
    EXPECT_EQ(search_str(0, vic.list_head[VIC_LIST_STRING]), s2);
    EXPECT_EQ(vic.main_function->number, 0);
    EXPECT_EQ(f->number, 1);
    EXPECT_EQ(h->number, 2);
    EXPECT_FALSE(g->flags & USED);
    EXPECT_EQ(get_sym(1, vic.list_head[VIC_LIST_FUNCTION]), f);
    EXPECT_EQ(be16(vic.code_buffer + f->offset + 5), 1);
    // Only the DLL object a used function comes from is numbered.
    EXPECT_EQ(optim_dll_number(vic.dll_list), 0);
    EXPECT_EQ(optim_dll_number(vic.dll_list->next), 1);
    EXPECT_TRUE(optim_dll_used(vic.dll_list->next));

    // A second run (the listing after the object) changes nothing.
    optim_finishing_passes();
    EXPECT_EQ(Bytes(vic.code_buffer, vic.code_write), want);
    EXPECT_EQ(c->number, 2);
    EXPECT_EQ(s2->offset, 0);
    EXPECT_EQ(f->number, 1);
}

TEST_F(Optim, FinishingPassesRenumberShortOperandsAndSwitches)
{
    vic.options = VIC_OPT_OBJECT;
    variable("ua");                      // 0: unused
    CompilerSymbol *v = variable("uv");  // 1
    CompilerSymbol *w = variable("uw");  // 2
    string_constant("unused");           // 0
    CompilerSymbol *k = string_constant("key");   // 9
    code2(S_JSR_0P, 0);
    // XY_MOV_B, PUSH_B, a switch on a variable with string keys, PUSHS.
    Bytes body = {XY_MOV_B, 2, 1, PUSH_B, 2, PUSHS, 0, 9,
                  SWITCH_T, 2, 1, 7, 1, 0, 0, 0, 4, 7, 9, 3};
    emit_function(vic.main_function, body, {}, 0, 0, 0);
    optim_finishing_passes();
    EXPECT_EQ(v->number, 0);
    EXPECT_EQ(w->number, 1);
    EXPECT_EQ(k->offset, 0);
    Bytes want = {F_JSR_0P, 0, 2, SUB_TEXT, 0, 0, 0, 28, 0, 0, XY_MOV_B, 1, 0, PUSH_B, 1, PUSHS, 0, 0,
                  SWITCH_T, 2, 0, 7, 1, 0, 0, 0, 4, 7, 0, 3, RET, SUB_LINK, 0, 0, 0, 10, 0, 0, 0, 0, 0};
    EXPECT_EQ(Bytes(vic.code_buffer, vic.code_write), want);
}

TEST(OptimFatal, IndexArraysMustFitTheBuffer)
{
    vse_test::ChildResult r = vse_test::in_child([] {
        fresh_compile();
        vic.code_buffer_size = 64;   // room for 16 pointers only
        pad_symbols(20);
        code2(S_JSR_0P, 0);
        create_renumber_array();
        return 0;
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Compiler buffer too small to create object."), std::string::npos) << r.err;
}

TEST(OptimControl, NothingIsWrittenAfterErrors)
{
    vse_test::ChildResult r = vse_test::in_child([] {
        fresh_compile();
        vic.options = VIC_OPT_OBJECT | VIC_OPT_LISTING;
        snprintf(vic.output_name, sizeof vic.output_name, "/nonexistent-dir/x/y.o");
        vic.error_count = 1;
        code2(S_JSR_0P, 0);
        object_control();
        printf("code %02x\n", vic.code_buffer[0]);   // no finishing passes ran
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "code 6c\n");
}

// ------------------------------------------------- through the compiler

namespace {

// Compiles `text` as the driver does, with a small standard include, and
// writes the assembler listing through object_control; returns the
// listing (or the diagnostics when the compile failed).
std::string compile_to_listing(vse_test::VseRoot &root, const std::string &text)
{
    root.write("inc/vic_vshell", "function global exit()\n"
                                 "function global vsh.mesg$(long v)\n"
                                 "function __initialize_object()\n{\n}\n");
    std::string listing = root.path("prog.i");
    vic_test::Options o;
    o.include_dirs = root.path("inc") + ":";
    std::string source = root.write("src/prog.vc", text);
    vse_test::ChildResult r = vse_test::in_child([&] {
        vic_test::start_compile(o);
        snprintf(vic.source_name, sizeof vic.source_name, "%s", source.c_str());
        vic.options |= VIC_OPT_LISTING;
        compile_control();
        snprintf(vic.output_name, sizeof vic.output_name, "%s", listing.c_str());
        object_control();
        fflush(stdout);
        stop_compiler();
        return 99;
    });
    if (r.status != 0)
        return "status " + std::to_string(r.status) + "\n" + r.err;
    return root.read("prog.i");
}

}  // namespace

TEST(OptimCompile, ListingShowsTheCombinedAndFoldedCode)
{
    vse_test::VseRoot root;
    std::string l = compile_to_listing(root, "long x, y, z, only_dead\n"
                                             "string s\n"
                                             "function dead()\n{\n  only_dead = 7\n  s = \"dead text\"\n}\n"
                                             "function long twice(long v)\n{\n  return(v * 2)\n}\n"
                                             "function main()\n{\n"
                                             "  x = x + 1\n"
                                             "  x = y\n"
                                             "  y = 2 + 3\n"
                                             "  y = 2 - 3\n"
                                             "  y = 300 * 300\n"
                                             "  z = twice(x)\n"
                                             "  s = \"kept\"\n"
                                             "  vsh.mesg$(z)\n"
                                             "}\n");
    // Without the address column, so that the layout before main does not matter.
    std::string text;
    for (size_t at = 0; at < l.size();) {
        size_t end = l.find('\n', at);
        std::string row = l.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
        size_t tab = row.find('\t');
        text += tab != std::string::npos && row.find_first_not_of(' ') == row.find_first_of("0123456789")
                    ? row.substr(tab)
                    : row;
        at = end == std::string::npos ? l.size() : end + 1;
    }
    // One listing line: the mnemonic in 8 columns, then the operands.
    auto line = [](std::string mnemonic, const std::string &operands) {
        mnemonic.resize(8, ' ');
        return "\t" + mnemonic + operands + "\n";
    };
    for (const std::string &want : {
             line("X_INCR", "   x"),                                  // x = x + 1
             line("XY_MOV_B", "   x   y"),                            // x = y
             line("PUSHBYTE", "   5") + line("MOVE", ""),             // y = 2 + 3
             line("PUSHBYTE", "   2") + line("PUSHBYTE", "   3") + line("SUB", ""),
             line("PUSHLONG", "   90000"),                            // y = 300 * 300
             line("B_JSR", "   twice   1"),                           // a call inside the object
             line("F_JSR_0P", "   main"),
         })
        EXPECT_NE(text.find(want), std::string::npos) << want << "\nin:\n" << text;
    // The function nothing calls, and what only it used, are gone.
    EXPECT_EQ(l.find("dead"), std::string::npos) << l;
    EXPECT_NE(l.find("(global)  s\n"), std::string::npos) << l;
}

TEST_F(OptimFunction, BufferGrowsBeforeItCouldOverflow)
{
    int32_t size = vic.code_buffer_size;
    int32_t base = size - 40000;   // a function as large as this one more would not fit
    Asm f;
    f.sub_text();
    f.op(PUSH).u16(1);
    f.op(RET);
    Bytes out = run(f, base);
    EXPECT_GE(vic.code_buffer_size, 2 * size);
    EXPECT_EQ(out, cat({SUB_TEXT0, {PUSH_B, 1, RET}}));
}
