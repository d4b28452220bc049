// Case statements: the parse actions driven on a prepared code buffer as the
// parser drives them, and the dispatch code they leave. Every scenario runs
// in a child process with a fresh compiler state and prints the function's
// code, the body addresses, the reference counts and the parser state; the
// parent decodes the SWITCH_T with the virtual machine's reading rules (four
// size-coded numbers, key and target kinds, targets counted backwards from
// the byte after the opcode) and checks which body each value selects.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "headers/itab.h"
#include "lib/al_1/tests/fork_child.h"
#include "vic/casegen.h"
#include "vic/codegen.h"
#include "vic/diag.h"
#include "vic/optim.h"
#include "vic/tests/vic_decl_driver.h"
#include "tests/programs/vic_fixture.h"
#include "tests/support/run_program.h"

using vse_test::ChildResult;

namespace {

// One entry of a scenario: "default", a long constant "7" or "-3", a string
// constant "'a'", or a variable name "v" (a long) / "sv" (a string).
struct Entry {
    std::string value;
    bool body_returns = false;    // the body ends with RET and is unreachable
    bool body_breaks = false;     // the body ends with "break"
    bool body_starts_nop = false; // the body starts with a NOP (an "if" keyword)
    bool body_jumps_on = false;   // the body ends with a jump to what follows (its next list)
};

struct Scenario {
    std::string switch_value = "x";   // "x" long variable, "s" string variable,
                                      // "x+1" an expression, "big" a variable numbered 300
    std::vector<Entry> entries;
};

// What the child reports.
struct Outcome {
    int status = -1;
    std::string err;
    std::vector<unsigned char> code;
    std::vector<int> bodies;            // body address of each entry, source order
    std::map<int, int> refs;            // non-zero reference counts
    int dispatch = -1;                  // address of the dispatch code
    int unreachable = -1;               // parser state bit 0x2 after the statement
    int chr_number = -1;                // global-function number of "chr$"
    int x_number = -1, s_number = -1, big_number = -1;
    std::map<std::string, int> strings; // string constant offsets
    int next_count = -1;                // nodes in the statement's next list
};

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

CompilerSymbol *variable(const char *name, uint32_t type)
{
    CompilerSymbol *s = addsymbol(nullptr, name, type | DECLARED | IDENT, TOK_NAME);
    add_symbol_list(s);
    return s;
}

// Compiles one value the way `value` does, returning its parse value.
ParseValue compile_value(const std::string &text, CompilerSymbol *x, CompilerSymbol *s,
                         CompilerSymbol *v, CompilerSymbol *sv, CompilerSymbol *big)
{
    ParseValue pv{};
    if (text == "x" || text == "s" || text == "v" || text == "sv" || text == "big") {
        CompilerSymbol *var = text == "x" ? x : text == "s" ? s : text == "v" ? v : text == "sv" ? sv : big;
        __push(var);
        pv.type = var->flags & 0x600007;
        pv.symbol = var;
        pv.dims = (pv.type & STRING) ? 1 : 0;
    } else if (text == "neg5") {
        // "- 5": the constant's code with NEG after it, still typed CONSTANT.
        push_long_constant(5);
        code(NEG);
        pv.type = LONG | CONSTANT;
        pv.symbol = constant("5", TOK_LONG_CONST);
    } else if (text == "x+1") {
        __push(x);
        push_long_constant(1);
        code(ADD);
        push_memory_clear();
        pv.type = LONG;
    } else if (text.size() >= 2 && text.front() == '\'') {
        std::string t = text.substr(1, text.size() - 2);
        CompilerSymbol *c = constant(t.c_str(), TOK_STRING_CONST);
        push_string_constant(c);
        pv.type = STRING | CONSTANT;
        pv.symbol = c;
        pv.dims = 1;
    } else {
        long n = strtol(text.c_str(), nullptr, 10);
        CompilerSymbol *c = constant(text.c_str(), TOK_LONG_CONST);
        push_long_constant(static_cast<int32_t>(n));
        pv.type = LONG | CONSTANT;
        pv.symbol = c;
    }
    return pv;
}

Outcome run(const Scenario &sc)
{
    ChildResult r = vse_test::in_child([&] {
        vic_decl_test::start();
        allocate_object_buffers();
        vic_code_base = 0;
        CompilerSymbol *x = variable("x", LONG);
        CompilerSymbol *s = variable("s", STRING);
        CompilerSymbol *v = variable("v", LONG);
        CompilerSymbol *sv = variable("sv", STRING);
        CompilerSymbol *big = nullptr;
        if (sc.switch_value == "big") {
            char name[16];
            for (int i = 0; i < 300; i++) {
                snprintf(name, sizeof name, "pad%d", i);
                variable(name, LONG);
            }
            big = variable("big", LONG);
        }
        CompilerSymbol *chr = addsymbol(nullptr, "chr$", GLOBAL | FUNCTION | DECLARED, TOK_FUNCTION);
        chr->dim[0] = chr->dim[1] = 1;
        push_memory_clear();

        // Something before the statement, so that addresses are not 0.
        code(NOP);
        int32_t m = mark();
        ParseValue swv = compile_value(sc.switch_value, x, s, v, sv, big);
        CaseSwitchValue sw{};
        case_switch_value(&sw, m, swv);
        VicJumpList *dispatch = forward_jump();
        CaseEntries entries;
        case_entries_init(&entries);
        std::vector<int> bodies;
        for (const Entry &e : sc.entries) {
            CaseValue *cv;
            if (e.value == "default") {
                cv = case_default();
            } else {
                int32_t cm = mark();
                ParseValue pv = compile_value(e.value, x, s, v, sv, big);
                cv = case_value(cm, pv);
                case_value_check(&sw, cv);
            }
            bodies.push_back(cg_address());
            ParseValue body{};
            if (e.body_starts_nop)
                code(NOP);
            push_long_constant(static_cast<int32_t>(bodies.size()));   // the body's marker
            code(POP);
            if (e.body_returns) {
                code(RET);
                vic.parser_state |= VIC_PS_UNREACHABLE;
            } else if (e.body_jumps_on) {
                push_long_constant(0);
                body.next_list = makelist(cg_branch(TBEQ));
            } else if (e.body_breaks) {
                body.break_list = makelist(cg_branch(BRA));
                vic.parser_state |= VIC_PS_UNREACHABLE;
            }
            case_entry_end(&entries, cv, &body);
        }
        int32_t before_end = cg_address();
        ParseValue result{};
        case_statement_end(&entries, &sw, dispatch, &result);
        int next_count = 0;
        for (VicJumpList *l = result.next_list; l; l = l->next)
            next_count++;
        printf("dispatch %d\n", before_end + 3);
        printf("unreachable %d\n", (vic.parser_state & VIC_PS_UNREACHABLE) ? 1 : 0);
        printf("next %d\n", next_count);
        printf("chr %d\n", (chr->flags & USED) ? chr->number : -1);
        printf("x %d\ns %d\nbig %d\n", x->number, s->number, big ? big->number : -1);
        for (CompilerSymbol *t = vic.list_head[VIC_LIST_STRING]; t; t = t->next)
            printf("string %s %d\n", t->name, t->offset);
        printf("bodies");
        for (int b : bodies)
            printf(" %d", b);
        printf("\ncode");
        int32_t end = cg_address();
        for (int32_t i = 0; i < end; i++)
            printf(" %02x", *cg_code_at(i));
        printf("\nrefs");
        for (int32_t i = 0; i <= end; i++)
            if (cg_refcounts()[i])
                printf(" %d:%d", i, cg_refcounts()[i]);
        printf("\n");
        fflush(stdout);
        return 0;
    });
    Outcome o;
    o.status = r.status;
    o.err = r.err;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string key;
        ls >> key;
        if (key == "dispatch") ls >> o.dispatch;
        else if (key == "unreachable") ls >> o.unreachable;
        else if (key == "next") ls >> o.next_count;
        else if (key == "chr") ls >> o.chr_number;
        else if (key == "x") ls >> o.x_number;
        else if (key == "s") ls >> o.s_number;
        else if (key == "big") ls >> o.big_number;
        else if (key == "string") {
            std::string name;
            int off;
            ls >> name >> off;
            o.strings[name] = off;
        } else if (key == "bodies") {
            int b;
            while (ls >> b) o.bodies.push_back(b);
        } else if (key == "code") {
            std::string h;
            while (ls >> h) o.code.push_back(static_cast<unsigned char>(std::stoi(h, nullptr, 16)));
        } else if (key == "refs") {
            std::string p;
            while (ls >> p) {
                size_t c = p.find(':');
                o.refs[std::stoi(p.substr(0, c))] = std::stoi(p.substr(c + 1));
            }
        }
    }
    return o;
}

uint32_t be(const std::vector<unsigned char> &c, size_t at, int width)
{
    uint32_t v = 0;
    for (int i = 0; i < width; i++) v = (v << 8) | c.at(at + i);
    return v;
}

// A SWITCH_T read with the virtual machine's rules.
struct Switch {
    int at = -1;
    int operand_code = -1;
    uint32_t operand = 0;
    int codes[4] = {};
    uint32_t n = 0, deflt = 0, subtrahend = 0, divisor = 0;
    int key_kind = -1, target_kind = -1;
    std::vector<std::pair<uint32_t, uint32_t>> entries;   // key, target
    size_t length = 0;

    // Address the machine continues at for a long value.
    int select(int32_t value) const
    {
        int base = at + 1;
        int after = at + int(length);
        int fallback = deflt ? base - int(deflt) : after;
        auto target = [&](size_t i) { return entries[i].second ? base - int(entries[i].second) : fallback; };
        int64_t v = int64_t(value) - int64_t(int32_t(subtrahend));
        if (divisor) {
            if (v % int64_t(divisor) != 0) return fallback;
            v /= int64_t(divisor);
        }
        if (key_kind == 0) return v >= 0 && v < int64_t(n) ? target(size_t(v)) : fallback;
        for (size_t i = 0; i < entries.size(); i++)
            if (int64_t(entries[i].first) == v) return target(i);
        return fallback;
    }
    int select_string(uint32_t offset) const
    {
        int base = at + 1;
        int fallback = deflt ? base - int(deflt) : at + int(length);
        for (const auto &e : entries)
            if (e.first == offset) return e.second ? base - int(e.second) : fallback;
        return fallback;
    }
};

int vm_width(int code) { return code == 7 ? 1 : code == 8 ? 2 : code == 9 ? 3 : 4; }

Switch decode(const std::vector<unsigned char> &c, int at)
{
    Switch s;
    s.at = at;
    EXPECT_EQ(c.at(at), SWITCH_T);
    size_t p = size_t(at) + 1;
    s.operand_code = c.at(p++);
    int ow = size_in_instructions[s.operand_code];
    s.operand = be(c, p, ow);
    p += ow;
    uint32_t *num[4] = {&s.n, &s.deflt, &s.subtrahend, &s.divisor};
    for (int i = 0; i < 4; i++) {
        s.codes[i] = c.at(p++);
        int w = vm_width(s.codes[i]);
        // The compiler writes only the codes both readers agree on.
        EXPECT_TRUE(s.codes[i] == 7 || s.codes[i] == 8 || s.codes[i] == 10) << s.codes[i];
        EXPECT_EQ(w, size_in_instructions[s.codes[i]]);
        *num[i] = be(c, p, w);
        p += w;
    }
    s.key_kind = c.at(p++);
    s.target_kind = c.at(p++);
    int kw = size_in_instructions[s.key_kind], tw = vm_width(s.target_kind);
    EXPECT_EQ(tw, size_in_instructions[s.target_kind]);
    for (uint32_t i = 0; i < s.n; i++) {
        uint32_t key = be(c, p, kw);
        p += kw;
        uint32_t t = be(c, p, tw);
        p += tw;
        s.entries.push_back({key, t});
    }
    s.length = p - size_t(at);
    EXPECT_EQ(size_t(sizeof_instruction(c.data() + at)), s.length);
    return s;
}

Scenario longs(std::initializer_list<const char *> values)
{
    Scenario sc;
    for (const char *v : values) sc.entries.push_back({v});
    return sc;
}

}  // namespace

TEST(CaseTable, DirectTableWithGapAndDefaultNamesTheVariable)
{
    Scenario sc = longs({"1", "2", "3", "5", "default"});
    sc.entries[2].body_jumps_on = true;
    Outcome o = run(sc);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    // The PUSH x and the BRA became the BRA (distance + 3) and three NOPs.
    ASSERT_GE(o.code.size(), 7u);
    EXPECT_EQ(o.code[1], BRA);
    int distance = int16_t(be(o.code, 2, 2));
    EXPECT_EQ(2 + distance, o.dispatch);
    EXPECT_EQ(o.code[4], NOP);
    EXPECT_EQ(o.code[5], NOP);
    EXPECT_EQ(o.code[6], NOP);
    Switch s = decode(o.code, o.dispatch);
    EXPECT_EQ(s.operand_code, 2);
    EXPECT_EQ(int(s.operand), o.x_number);
    EXPECT_EQ(s.n, 5u);
    EXPECT_EQ(s.subtrahend, 1u);
    EXPECT_EQ(s.divisor, 0u);
    EXPECT_EQ(s.key_kind, 0);
    EXPECT_EQ(s.target_kind, 7);
    EXPECT_EQ(s.entries[3].second, 0u);   // value 4: no case of its own
    EXPECT_EQ(s.select(1), o.bodies[0]);
    EXPECT_EQ(s.select(2), o.bodies[1]);
    EXPECT_EQ(s.select(3), o.bodies[2]);
    EXPECT_EQ(s.select(5), o.bodies[3]);
    EXPECT_EQ(s.select(4), o.bodies[4]);   // the default
    EXPECT_EQ(s.select(0), o.bodies[4]);
    EXPECT_EQ(s.select(6), o.bodies[4]);
    // Every target raised its body's count; the body after the one that
    // jumps on keeps that jump's count although the case value's code that
    // stood there was cut out. The dispatch address is the first jump's target.
    for (size_t i = 0; i < o.bodies.size(); i++)
        EXPECT_EQ(o.refs[o.bodies[i]], i == 3 ? 2 : 1) << i;
    EXPECT_EQ(int(o.code[size_t(o.bodies[3]) - 3]), TBEQ);
    EXPECT_EQ(o.bodies[3] - 2 + int16_t(be(o.code, size_t(o.bodies[3]) - 2, 2)), o.bodies[3]);
    EXPECT_EQ(o.refs[o.dispatch], 1);
    // The end jump is the statement's next list; the code ends after the table.
    EXPECT_EQ(o.next_count, 1);
    EXPECT_EQ(o.code.size(), size_t(o.dispatch) + s.length);
    EXPECT_EQ(o.unreachable, 0);
}

TEST(CaseTable, DivisorSubtrahendAndKeyedTables)
{
    struct Case {
        Scenario sc;
        uint32_t n, subtrahend, divisor;
        int key_kind;
        std::vector<uint32_t> keys;
    } cases[] = {
        {longs({"10", "20", "30"}), 3, 10, 10, 0, {}},
        {longs({"1", "1000"}), 2, 1, 0, 8, {0, 999}},
        {longs({"30", "10", "20"}), 3, 10, 10, 0, {}},          // inserted in order
        {longs({"0", "10", "25"}), 3, 0, 0, 7, {0, 10, 25}},    // 25 is no multiple of 10
        {longs({"0", "5", "10", "15"}), 4, 0, 5, 0, {}},
        {longs({"1", "100000"}), 2, 1, 0, 10, {0, 99999}},
        {longs({"-5", "5"}), 2, 0xFFFFFFFBu, 0, 7, {0, 10}},
        {longs({"-4", "-2", "0"}), 3, 0xFFFFFFFCu, 2, 0, {}},
    };
    for (const Case &c : cases) {
        Outcome o = run(c.sc);
        ASSERT_EQ(o.status, 0) << o.err;
        Switch s = decode(o.code, o.dispatch);
        EXPECT_EQ(s.n, c.n) << c.sc.entries[0].value;
        EXPECT_EQ(s.subtrahend, c.subtrahend);
        EXPECT_EQ(s.divisor, c.divisor);
        EXPECT_EQ(s.key_kind, c.key_kind);
        EXPECT_EQ(s.deflt, 0u);
        for (size_t i = 0; i < c.keys.size(); i++) EXPECT_EQ(s.entries.at(i).first, c.keys[i]);
        for (size_t i = 0; i < c.sc.entries.size(); i++) {
            int32_t v = int32_t(strtol(c.sc.entries[i].value.c_str(), nullptr, 10));
            EXPECT_EQ(s.select(v), o.bodies[i]) << v;
        }
        // A value without a case continues after the table: the statement's end.
        EXPECT_EQ(s.select(7), o.dispatch + int(s.length));
    }
}

TEST(CaseTable, SwitchOnAnExpressionOrAHighSymbolIndex)
{
    Scenario sc = longs({"1", "2"});
    sc.switch_value = "x+1";
    Outcome o = run(sc);
    ASSERT_EQ(o.status, 0) << o.err;
    Switch s = decode(o.code, o.dispatch);
    EXPECT_EQ(s.operand_code, 1);   // the value is on the stack
    EXPECT_EQ(o.code[1], PUSH);     // the expression stays

    sc.switch_value = "big";
    o = run(sc);
    ASSERT_EQ(o.status, 0) << o.err;
    s = decode(o.code, o.dispatch);
    EXPECT_EQ(s.operand_code, 3);
    EXPECT_EQ(int(s.operand), o.big_number);
    EXPECT_GT(o.big_number, 255);
}

TEST(CaseTable, BodiesStartingWithNopAreTargetedPastIt)
{
    Scenario sc = longs({"1", "2"});
    sc.entries[1].body_starts_nop = true;
    Outcome o = run(sc);
    ASSERT_EQ(o.status, 0) << o.err;
    Switch s = decode(o.code, o.dispatch);
    EXPECT_EQ(s.select(2), o.bodies[1] + 1);
    EXPECT_EQ(o.refs[o.bodies[1] + 1], 1);
}

TEST(CaseTable, StringSwitchUsesStringOffsetKeys)
{
    Scenario sc;
    sc.switch_value = "s";
    sc.entries = {{"'b'"}, {"'a'"}, {"default"}};
    Outcome o = run(sc);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    Switch s = decode(o.code, o.dispatch);
    EXPECT_EQ(s.operand_code, 2);
    EXPECT_EQ(int(s.operand), o.s_number);
    EXPECT_EQ(s.n, 2u);
    EXPECT_EQ(s.subtrahend, 0u);
    EXPECT_EQ(s.divisor, 0u);
    EXPECT_EQ(s.key_kind, 4);
    ASSERT_EQ(s.entries.size(), 2u);
    // Keys ascend by text, as the machine's binary search needs.
    EXPECT_EQ(s.entries[0].first, uint32_t(o.strings.at("a")));
    EXPECT_EQ(s.entries[1].first, uint32_t(o.strings.at("b")));
    EXPECT_EQ(s.select_string(o.strings.at("a")), o.bodies[1]);
    EXPECT_EQ(s.select_string(o.strings.at("b")), o.bodies[0]);
    EXPECT_EQ(s.select_string(9999), o.bodies[2]);
}

// The compare chain: for each entry the value's code, EQ21 to its body; then
// POP, RESETBUF and the BRA to the default. Returns the EQ21 targets in order
// and the default's, reading from the dispatch address.
struct Chain {
    std::vector<std::vector<unsigned char>> values;
    std::vector<int> targets;
    int default_target = -1;
    bool ends_right = false;
};

Chain read_chain(const Outcome &o)
{
    Chain ch;
    size_t p = size_t(o.dispatch);
    std::vector<unsigned char> value;
    while (p < o.code.size()) {
        unsigned char op = o.code[p];
        if (op == EQ21) {
            ch.targets.push_back(int(p) + 1 + int16_t(be(o.code, p + 1, 2)));
            ch.values.push_back(value);
            value.clear();
            p += 3;
        } else if (op == POP) {
            ch.ends_right = p + 1 < o.code.size() && o.code[p + 1] == RESETBUF;
            p += 2;
            if (p < o.code.size() && o.code[p] == BRA) {
                ch.default_target = int(p) + 1 + int16_t(be(o.code, p + 1, 2));
                p += 3;
            }
            ch.ends_right = ch.ends_right && p == o.code.size();
            break;
        } else {
            int n = sizeof_instruction(o.code.data() + p);
            value.insert(value.end(), o.code.begin() + long(p), o.code.begin() + long(p) + n);
            p += size_t(n);
        }
    }
    return ch;
}

TEST(CaseChain, VariableCaseValueTurnsTheStatementIntoAChain)
{
    Scenario sc;
    sc.switch_value = "s";
    sc.entries = {{"'a'"}, {"sv"}, {"'b'"}, {"default"}};
    Outcome o = run(sc);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.code[1], PUSH);   // the switch value stays on the stack
    Chain ch = read_chain(o);
    ASSERT_TRUE(ch.ends_right);
    // Constants first in order ("a", "b"), then the variable in source order.
    ASSERT_EQ(ch.targets.size(), 3u);
    EXPECT_EQ(ch.targets[0], o.bodies[0]);
    EXPECT_EQ(ch.targets[1], o.bodies[2]);
    EXPECT_EQ(ch.targets[2], o.bodies[1]);
    EXPECT_EQ(ch.values[2], (std::vector<unsigned char>{PUSH, 0, uint8_t(o.s_number + 2)}));
    EXPECT_EQ(ch.default_target, o.bodies[3]);
    // The value codes were cut out of the bodies' places.
    EXPECT_EQ(o.code[size_t(o.bodies[0])], PUSHBYTE);
    EXPECT_EQ(o.code[size_t(o.bodies[0]) + 1], 1);
    EXPECT_EQ(o.refs[o.bodies[3]], 1);   // the chain's BRA
    EXPECT_EQ(o.chr_number, -1);
}

TEST(CaseChain, NumericValueOfAStringSwitchIsConvertedWithChr)
{
    Scenario sc;
    sc.switch_value = "s";
    sc.entries = {{"65"}, {"v"}};
    Outcome o = run(sc);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(has(o.err, "Case value should have type STRING")) << o.err;
    Chain ch = read_chain(o);
    ASSERT_EQ(ch.values.size(), 2u);
    ASSERT_GE(o.chr_number, 0);
    for (const auto &v : ch.values) {
        ASSERT_GE(v.size(), 4u);
        std::vector<unsigned char> tail(v.end() - 4, v.end());
        EXPECT_EQ(tail, (std::vector<unsigned char>{JSR, uint8_t(o.chr_number >> 8),
                                                    uint8_t(o.chr_number & 0xff), 1}));
    }
    EXPECT_EQ(ch.default_target, -1);   // no default: the chain ends the statement
    EXPECT_TRUE(ch.ends_right);
}

TEST(CaseChain, StringValueOfALongSwitchIsReportedAndCompared)
{
    Scenario sc;
    sc.entries = {{"'a'"}, {"1"}};
    Outcome o = run(sc);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(has(o.err, "Case value should have type LONG")) << o.err;
    Chain ch = read_chain(o);
    EXPECT_EQ(ch.targets.size(), 2u);   // a string among longs: no table
    EXPECT_EQ(o.chr_number, -1);
}

TEST(CaseChain, EmptyStatementIsSwitchValueTwoJumpsPopResetbuf)
{
    Outcome o = run(Scenario{});
    ASSERT_EQ(o.status, 0) << o.err;
    // The first jump leads to the dispatch code (POP); the second is the
    // statement's next list, patched by the statement that follows.
    EXPECT_EQ(o.code, (std::vector<unsigned char>{NOP, PUSH, 0, uint8_t(o.x_number), BRA, 0, 5, BRA,
                                                  0, 0, POP, RESETBUF}));
    EXPECT_EQ(o.next_count, 1);
    EXPECT_EQ(o.unreachable, 0);
}

TEST(CaseChecks, DuplicatesAreReported)
{
    Scenario sc;
    sc.switch_value = "s";
    sc.entries = {{"'a'"}, {"'a'"}, {"default"}, {"default"}};
    Outcome o = run(sc);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(has(o.err, "Duplicate value 'a' in case.")) << o.err;
    EXPECT_TRUE(has(o.err, "Duplicate default in case.")) << o.err;

    // Equal numbers: reported, then the table's zero step is fatal.
    o = run(longs({"2", "2"}));
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(has(o.err, "Duplicate value '2' in case.")) << o.err;
    EXPECT_TRUE(has(o.err, "Duplicate value in case.")) << o.err;

    // A duplicate against a variable switch value's chain is only reported.
    sc = longs({"3", "v", "3"});
    o = run(sc);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(has(o.err, "Duplicate value '3' in case.")) << o.err;
}

TEST(CaseReachability, UnreachableAfterOnlyWhenLastBodyEndsAndDefaultExists)
{
    struct Case {
        std::vector<Entry> entries;
        int unreachable;
    } cases[] = {
        {{{"1"}, {"default", true}}, 1},
        {{{"1", true}, {"default"}}, 0},          // the last body completes
        {{{"1", true}, {"2", true}}, 0},          // no default
        {{{"1", false, true}, {"default", true}}, 0},   // a break leads after it
    };
    for (const Case &c : cases) {
        Scenario sc;
        sc.entries = c.entries;
        Outcome o = run(sc);
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.unreachable, c.unreachable);
    }
    // The break joins the statement's next list.
    Scenario sc;
    sc.entries = {{"1", false, true}, {"2"}};
    Outcome o = run(sc);
    EXPECT_EQ(o.next_count, 2);
}

TEST(CaseChain, ComputedConstantIsComparedAtRunTime)
{
    Outcome o = run(longs({"5", "neg5"}));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");   // not taken for a second 5
    Chain ch = read_chain(o);
    ASSERT_EQ(ch.values.size(), 2u);
    EXPECT_EQ(ch.values[1], (std::vector<unsigned char>{PUSHBYTE, 5, NEG}));
    EXPECT_EQ(ch.targets[1], o.bodies[1]);
}

// The whole road: the real compiler writes the dispatch code of every form
// and the real machine runs it.
TEST(CaseProgram, EveryDispatchFormSelectsTheRightBodyInTheMachine)
{
    namespace fs = std::filesystem;
    if (!fs::exists(vse_test::bin_dir() + "/vic") || !fs::exists(vse_test::bin_dir() + "/vshell"))
        GTEST_SKIP() << "vic and vshell are not built";
    vic_test::VicRoot v;
    v.source("cases.4gl", R"(| Case statements of every dispatch form.
long n
string s(10), t(10)

| Keyed table: 1 and 1000.
function string keyed(long v)
{
  string r(10)
  r = "none"
  on case v
  case 1000:
    r = "thousand"
    break
  case 1:
    r = "one"
    break
  endcase
  return(r)
}

| Direct table with divisor 10 on a computed switch value.
function long stepped(long v)
{
  long r
  r = 0
  on case v + 0
  case 30:
    r = 3
    break
  case 10:
    r = 1
    break
  case 20:
    r = 2
    break
  default:
    r = -1
  endcase
  return(r)
}

| A negated value: compared in a chain; the first body falls through.
function long negative(long v)
{
  long r
  r = 0
  on case v
  case -5:
    r = 1
  case 5:
    r = r + 10
    break
  default:
    r = 99
  endcase
  return(r)
}

| String table.
function string names(string v(10))
{
  string r(10)
  on case v
  case "b":
    r = "bee"
    break
  case "a":
    r = "ay"
    break
  default:
    r = "?"
  endcase
  return(r)
}

| String chain: a variable case value.
function string chain(string v(10))
{
  string r(10)
  r = "-"
  on case v
  case "x":
    r = "ex"
    break
  case t:
    r = "tee"
    break
  endcase
  return(r)
}

| continue inside a case inside a loop; break leaves the case only.
function long looped()
{
  long k, c
  c = 0
  for k = 1 to 6
    on case k
    case 2:
      continue
    case 4:
      c = c + 100
      break
    default:
      c = c + 1
    endcase
  endfor
  return(c)
}

function main()
{
  vsh.mesg$(keyed(1))
  vsh.mesg$(keyed(1000))
  vsh.mesg$(keyed(500))
  vsh.mesg$(stepped(10))
  vsh.mesg$(stepped(20))
  vsh.mesg$(stepped(30))
  vsh.mesg$(stepped(15))
  vsh.mesg$(stepped(40))
  vsh.mesg$(negative(-5))
  vsh.mesg$(negative(5))
  vsh.mesg$(negative(0))
  vsh.mesg$(names("a"))
  vsh.mesg$(names("b"))
  vsh.mesg$(names("c"))
  t = "tt"
  vsh.mesg$(chain("x"))
  vsh.mesg$(chain("tt"))
  vsh.mesg$(chain("q"))
  vsh.mesg$(looped())
  on case n
  endcase
  vsh.mesg$("end")
}
)");
    auto c = v.vic({"-o", "cases", "cases.4gl"});
    ASSERT_EQ(c.status, 0) << c.err;
    std::string messages, log;
    auto r = v.vshell(v.root.path("src/cases"), &messages, &log);
    EXPECT_EQ(r.status, 0) << r.err << log;
    EXPECT_EQ(messages, "one\nthousand\nnone\n1\n2\n3\n-1\n-1\n11\n10\n99\nay\nbee\n?\nex\ntee\n-\n104\nend\n")
        << log;
}

TEST(CaseProgram, StatementAfterACaseThatAlwaysReturnsIsNotReached)
{
    namespace fs = std::filesystem;
    if (!fs::exists(vse_test::bin_dir() + "/vic"))
        GTEST_SKIP() << "vic is not built";
    vic_test::VicRoot v;
    v.source("unreached.4gl", "function long f(long x)\n{\n  on case x\n  case 1:\n    x = 2\n"
                              "  default:\n    return(1)\n  endcase\n  return(0)\n}\n"
                              "function long g(long x)\n{\n  on case x\n  case 1:\n    break\n"
                              "  default:\n    return(1)\n  endcase\n  return(0)\n}\n"
                              "function main()\n{\n  vsh.mesg$(f(1) + g(1))\n}\n");
    auto c = v.vic({"-o", "unreached", "unreached.4gl"});
    EXPECT_EQ(c.status, 0) << c.err;
    // Only f's final return is not reached: g's "break" leads past its case.
    EXPECT_NE(c.err.find("unreached.4gl(   9): Warning(5): Statement not reached"), std::string::npos) << c.err;
    EXPECT_EQ(c.err.find("(  19): Warning(5): Statement not reached"), std::string::npos) << c.err;
}
