// The value interface, as built-ins see it: a process with an evaluation
// stack, a string scratch area and a symbol hash; arguments are pushed as
// the interpreter pushes them and results read back from the top entry.
#include "mir/mir/value.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "lib/al_1/date.h"
#include "lib/al_1/hash.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/user.h"
#include "lib/ds_1/ds_list.h"
#include "lib/dbc/dbc.h"
#include "lib/mb/zss_locale.h"
#include "mir/mir/process.h"
#include "tests/support/vse_root.h"

namespace {

// A cell with its own storage (strings and arrays), kept alive by the
// fixture.
struct Cells {
    // The cells are held by pointer because the builders return raw addresses, which must stay
    // valid when the vector grows with later cells.
    std::vector<std::unique_ptr<VmValueCell>> cells;
    // The buffers are owned here and not by the cells, so a test may point a cell's data elsewhere
    // without leaking or freeing anything.
    std::vector<std::unique_ptr<char[]>> storage;

    // The name is stored as a pointer, not copied here, so it must outlive the cell; the tests
    // pass literals. The cell starts zeroed, so a string or pointer cell made by this call alone
    // has no data, which some tests use on purpose.
    VmValueCell *make(uint32_t flags, const char *name = "")
    {
        cells.push_back(std::make_unique<VmValueCell>());
        VmValueCell *c = cells.back().get();
        *c = {};
        c->flags = flags;
        c->name = name;
        return c;
    }
    VmValueCell *lng(int32_t v, const char *name = "")
    {
        VmValueCell *c = make(SYM_LONG, name);
        c->value.l = v;
        return c;
    }
    VmValueCell *dbl(double v, const char *name = "")
    {
        VmValueCell *c = make(SYM_DOUBLE, name);
        c->value.d = v;
        return c;
    }
    // A STRING of `size` bytes holding `bytes` (padded with `fill`).
    VmValueCell *str(int size, const std::string &bytes, uint32_t extra = 0, const char *name = "",
                     char fill = ' ')
    {
        VmValueCell *c = make(SYM_STRING | extra, name);
        // One byte more than the size keeps a terminator behind the data, outside what the cell
        // calls its own.
        storage.push_back(std::make_unique<char[]>(size_t(size) + 1));
        char *data = storage.back().get();
        std::memset(data, fill, size_t(size));
        data[size] = '\0';
        // Bytes beyond the size are dropped, and a shorter text leaves the fill behind it: size 5
        // with "abc" gives "abc  ".
        std::memcpy(data, bytes.data(), std::min(bytes.size(), size_t(size)));
        c->value.p.data = data;
        // For a whole string the base equals the data. In a substring view the data moves forward
        // while the base stays at the start of the string.
        c->value.p.base = data;
        c->data_end = data + size;
        c->size = size;
        c->dims = 1;
        return c;
    }
    // An ARRAY with the given counts (internal order) and zeroed data.
    VmValueCell *arr(uint32_t flags, std::vector<int32_t> counts, const char *name = "")
    {
        VmValueCell *c = make(flags | SYM_ARRAY, name);
        // The number of dimensions has to be set before pre_load_array, which is handed only a
        // bare pointer to the counts. The size can be asked for only after that: a string array of
        // {3, 4, 10} takes 120 bytes.
        c->dims = int16_t(counts.size());
        EXPECT_EQ(pre_load_array(c, counts.data()), 0);
        int32_t bytes = sym_size(c);
        storage.push_back(std::make_unique<char[]>(size_t(bytes) + 1));
        char *data = storage.back().get();
        // String arrays start blank and number arrays zero. The extra byte behind the data gets
        // the same fill, so a string array has no terminator there.
        std::memset(data, (flags & SYM_STRING) ? ' ' : 0, size_t(bytes) + 1);
        c->value.p.data = data;
        c->data_end = data + bytes;
        return c;
    }
};

std::string bytes_of(const VmValueCell *c)
{
    // Takes the declared size and does not stop at a zero byte, so the tests can compare zero fill
    // and embedded zeros.
    return std::string(c->value.p.data, size_t(c->size));
}

// SetUp builds a running process by hand in the globals the value code works on: the CPU state,
// the process header and the stack size. Tests make cells, pass them through call() or straight to
// the functions, and read the outcome from result() or from the cell. TearDown must put the
// globals back, since they outlive the fixture whose members they point to.
struct ValueInterface : ::testing::Test {
    vse_test::VseRoot root;
    Cells cells;
    std::vector<VmStackEntry> stack = std::vector<VmStackEntry>(64);
    std::vector<char> scratch = std::vector<char>(VM_SCRATCH_SIZE);
    ProcessHeader process{};
    AddressStackFrame frame{};
    VmValueCell sample{};
    int saved_stack = S_STACK;

    void SetUp() override
    {
        _cpu = {};
        process = {};
        process.pid = 7;
        process.state = 1;
        process.memory_id = mal_reserve_id(0, 16384);
        // Together with the 40 ticks left in _cpu.slice below, this makes 60 ticks already used,
        // the number the error test expects to be charged.
        process.slice_length = 100;
        proces_header = &process;
        for (VmStackEntry &e : stack) {
            // Each entry starts with its cell on its own temporary, so an entry that nothing was
            // pushed to can still be read and written.
            e.cell = &e.temp;
            e.temp = {};
            e.temp.name = vm_empty_name;
        }
        S_STACK = int(stack.size());
        // The pushes below move the top up before they store, so the base entry itself never holds
        // an argument.
        _cpu.stack_base = &stack[0];
        _cpu.stack_top = &stack[0];
        _cpu.scratch_base = scratch.data();
        _cpu.scratch_free = scratch.data();
        _cpu.slice = 40;
        _cpu.symbol_hash = creat_hash_tbl(&sample, &sample.hash_link, &sample.name, 31,
                                          HASH_KEY_POINTER, nullptr);
    }
    void TearDown() override
    {
        // A run-time error of a test ends its process, which puts the
        // fixture's header on the scheduler's queues: it is gone after
        // the test.
        for (DsLinkedList *q : {running_queue, blocking_queue, sleeping_queue, terminating_queue})
            if (q) _DsRemoveListElement(q, &process);
        // The header is a member of the fixture, so it has to be off the queues and out of the
        // global before the fixture goes away.
        proces_header = nullptr;
        _cpu = {};
        S_STACK = saved_stack;
        // Done last: it releases the memory the test took under the process's id, and it reads
        // that id from the header.
        mal_free_id(process.memory_id);
    }

    // Calls a built-in as the interpreter does: the arguments are pushed
    // first to last, then the top moves back to argument 1.
    void call(int (*builtin)(int), std::vector<VmValueCell *> args)
    {
        // Example with two arguments and the top at entry 5: they go to entries 6 and 7, then the
        // top returns to 6. The built-in finds argument 1 at the top and argument 2 above it. Each
        // call leaves the top one entry higher than before, so many calls in one test use up the
        // 64 entries unless the test lowers the top.
        VmStackEntry *top = _cpu.stack_top;
        for (VmValueCell *a : args) {
            ++top;
            top->temp = *a;
            // The cell points at the caller's own variable and not at the copy in the temporary,
            // so a built-in that replaces the entry has a variable to remember as the replaced
            // one.
            top->cell = a;
        }
        // Without arguments the top still moves up by one, to give the result an entry of its own
        // and not overwrite the one below.
        if (args.empty())
            ++top;
        else
            top -= args.size() - 1;
        _cpu.stack_top = top;
        // The built-in's return value is dropped; tests look at the top entry through result().
        builtin(int(args.size()));
    }
    VmValueCell *result() { return _cpu.stack_top->cell; }
    void push_variable(VmValueCell *c) { (++_cpu.stack_top)->cell = c; }
    // The entry's cell is its own temporary, unlike in push_variable. That is how the stack shows
    // an expression, which has no variable behind it to write back to. The struct copy still
    // shares string data with the source cell.
    void push_temporary(VmValueCell *c)
    {
        ++_cpu.stack_top;
        _cpu.stack_top->temp = *c;
        _cpu.stack_top->cell = &_cpu.stack_top->temp;
    }
};

// ---------------------------------------------------------------- reading

TEST_F(ValueInterface, NumbersConvertAsTheLanguageDoes)
{
    // Leading blanks are skipped and reading stops at the first character that is no digit, so "
    // 42ab" is 42.
    EXPECT_EQ(get_lval(cells.str(8, "  42ab")), 42);
    EXPECT_EQ(get_lval(cells.str(6, "-17")), -17);
    // Numbers out of range stop at the nearest limit and do not wrap; the same holds for the
    // double 1e300 below.
    EXPECT_EQ(get_lval(cells.str(12, "99999999999")), INT32_MAX);
    EXPECT_EQ(get_lval(cells.str(12, "-99999999999")), INT32_MIN);
    // Fractions are cut toward zero, not rounded down: -2.9 becomes -2 and not -3.
    EXPECT_EQ(get_lval(cells.dbl(-2.9)), -2);
    EXPECT_EQ(get_lval(cells.dbl(1e300)), INT32_MAX);
    EXPECT_DOUBLE_EQ(get_dval(cells.str(8, " 3.25")), 3.25);
    EXPECT_DOUBLE_EQ(get_dval(cells.lng(-5)), -5.0);

    VmValueCell *l = cells.lng(0);
    put_dval(l, 2.9);
    EXPECT_EQ(l->value.l, 2);
    put_dval(l, -2.9);
    EXPECT_EQ(l->value.l, -2);
    VmValueCell *d = cells.dbl(0);
    put_lval(d, 7);
    EXPECT_DOUBLE_EQ(d->value.d, 7.0);
    put_sval(l, "123xyz", -1);
    EXPECT_EQ(l->value.l, 123);
    put_sval(d, "1.5e2", 3);   // only "1.5" is the text
    EXPECT_DOUBLE_EQ(d->value.d, 1.5);

    VmValueCell *s = cells.str(12, "");
    put_lval(s, -42);
    EXPECT_EQ(std::string(s->value.p.data, 4), std::string("-42\0", 4));   // zero fill
    // A double is written with six decimals. Only the first eight of the twelve bytes are
    // compared, as the fill follows them.
    put_dval(s, 2.5);
    EXPECT_EQ(std::string(s->value.p.data, 8), "2.500000");
}

TEST_F(ValueInterface, StringAssignmentFillsByTheTargetsKind)
{
    struct Case {
        uint32_t extra;
        std::string want;
    };
    // With "abc" put over "XXXXX", a FIXED target is padded with blanks, a plain one with zero
    // bytes, and a NOT_FIXED one keeps its old last two bytes.
    const Case cases[] = {
        {SYM_FIXED, "abc  "},
        {0, std::string("abc\0\0", 5)},
        {SYM_NOT_FIXED, "abcXX"},
    };
    for (const Case &c : cases) {
        VmValueCell *t = cells.str(5, "XXXXX", c.extra);
        put_sval(t, "abc", -1);
        EXPECT_EQ(bytes_of(t), c.want) << c.extra;
    }
    // A text longer than the target is cut at the size without writing past it, and a null text
    // counts as empty, so the fixed target turns all blank.
    VmValueCell *t = cells.str(5, "", SYM_FIXED);
    put_sval(t, "abcdefg", -1);
    EXPECT_EQ(bytes_of(t), "abcde");
    put_sval(t, nullptr, -1);
    EXPECT_EQ(bytes_of(t), "     ");

    // Source flag 0x40000: the text's trailing blanks are not copied.
    VmValueCell *nf = cells.str(5, "XXXXX", SYM_NOT_FIXED);
    // Only "ab" is copied from the five bytes. The target is NOT_FIXED, so its last three bytes
    // keep their X and show that no blanks were written.
    __Strcpy(nf, "ab   ", 5, SYM_NO_TRAILING);
    EXPECT_EQ(bytes_of(nf), "abXXX");

    // A ZSS target never ends inside a four-byte character.
    VmValueCell *z = cells.str(6, "", SYM_ZSS_STRING | SYM_FIXED);
    // The four-byte character begins at offset 4 and would end at offset 8, but the target has six
    // bytes. It is left out whole, and blanks take the two places.
    const char text[] = "abcd\x9b\x01\x02\x03";
    _Strcpy(z, text, 8);
    EXPECT_EQ(bytes_of(z), "abcd  ");

    // Overlap: the text starts one byte before the target's data.
    VmValueCell *whole = cells.str(8, "abcdefgh", SYM_NOT_FIXED);
    // This cell owns no storage; it is a window on bytes 1 to 7 of the other string.
    VmValueCell *shifted = cells.make(SYM_STRING | SYM_NOT_FIXED);
    shifted->value.p.data = whole->value.p.data + 1;
    shifted->size = 7;
    // The copy must behave like memmove. Going forward byte by byte would read back what it had
    // just written and give "aaaaaaaa".
    _Strcpy(shifted, whole->value.p.data, 7);
    EXPECT_EQ(bytes_of(whole), "aabcdefg");

    // _Unicpy copies zero bytes as data.
    VmValueCell *u = cells.str(4, "", SYM_FIXED);
    // The length is given because the text holds a zero byte. The three bytes are copied and the
    // fourth place gets the blank of a FIXED target.
    put_unival(u, std::string("a\0b", 3).c_str(), 3);
    EXPECT_EQ(bytes_of(u), std::string("a\0b ", 4));
}

// The rest of a long string holds only the fill after an assignment,
// whatever it held before: stray bytes anywhere in it (the first byte, a
// block edge, the last byte), for both fills, after a text of every length
// class (empty, short, longer than a block).
TEST_F(ValueInterface, AssignmentFillsTheWholeRestOfALongString)
{
    const int size = 10000;
    // The places lie on both sides of 256, 4096 and 8192, and at both ends, where a check that
    // works in steps is most likely to miss a byte.
    const int strays[] = {0, 1, 255, 256, 4095, 4096, 4097, 8191, 8192, size - 1};
    for (uint32_t extra : {0u, uint32_t(SYM_FIXED)})
        for (int length : {0, 3, 300, 5000}) {
            char fill = extra ? ' ' : '\0';
            std::string text(size_t(length), 'a');
            std::string want = text + std::string(size_t(size - length), fill);
            // The string starts as pure fill, so the one stray byte is the only odd one. Each
            // assignment restores the expected content, which makes the next place start from a
            // known state.
            VmValueCell *t = cells.str(size, "", extra, "", fill);
            for (int stray : strays) {
                // A stray byte under the text would be overwritten by the copy itself and prove
                // nothing about the fill.
                if (stray < length) continue;
                t->value.p.data[stray] = 'Z';
                _Strcpy(t, text.c_str(), length);
                EXPECT_EQ(bytes_of(t), want) << "fill " << int(fill) << ", text " << length
                                             << ", stray byte at " << stray;
            }
            // Every byte of the rest stray at once.
            std::memset(t->value.p.data, 'Z', size);
            _Strcpy(t, text.c_str(), length);
            EXPECT_EQ(bytes_of(t), want) << "fill " << int(fill) << ", text " << length;
        }
}

// The same against a model of the string, at random: sizes around the
// block and the 128-byte steps the rest is looked at in, texts of random
// length and stray bytes (the fill's other kind among them) at random
// places of the rest.
TEST_F(ValueInterface, AssignmentFillMatchesAModelAtRandom)
{
    // The seed is fixed, and it is printed on failure with the size, the fill and the round, so
    // that a failing sequence can be repeated.
    const unsigned seed = 20261229;
    std::srand(seed);
    // Several sizes sit one off a step: 383 is 256 + 127, 384 is 256 + 128, and 4225 is 4096 +
    // 129.
    const int sizes[] = {257, 300, 383, 384, 4095, 4096, 4097, 4225, 9000};
    for (int size : sizes)
        for (uint32_t extra : {0u, uint32_t(SYM_FIXED)}) {
            char fill = extra ? ' ' : '\0';
            VmValueCell *t = cells.str(size, "", extra, "", fill);
            std::string model(size_t(size), fill);
            for (int round = 0; round < 200; ++round) {
                int strays = std::rand() % 4;
                for (int k = 0; k < strays; ++k) {
                    int at = std::rand() % size;
                    // Picks Z, a blank, a zero byte or x. The blank is stray under zero fill and
                    // the zero byte under blank fill, which catches code that takes one for the
                    // other.
                    char b = "Z \0x"[std::rand() % 4];
                    t->value.p.data[at] = b;
                }
                // One round in three draws any length below the size; the others stay under 64, so
                // a short text before a long rest comes up often. The length is always less than
                // the size, so at least one byte of fill remains.
                int length = std::rand() % 3 == 0 ? std::rand() % size : std::rand() % 64;
                std::string text(size_t(length), 'a');
                for (char &c : text) c = char('a' + std::rand() % 26);
                _Strcpy(t, text.c_str(), length);
                model = text + std::string(size_t(size - length), fill);
                // Stops at the first mismatch, because the next round starts from the string this
                // one left.
                ASSERT_EQ(bytes_of(t), model) << "seed " << seed << ", size " << size << ", fill " << int(fill)
                                              << ", round " << round;
            }
        }
}

// A view's write can land beyond the end of the text in the string it looks into. The zero bytes
// between that end and the view have to become blanks, or the new text would stay hidden behind a
// terminator.
TEST_F(ValueInterface, WritingIntoASubstringViewJoinsTheString)
{
    VmValueCell *s = cells.str(8, std::string("a\0\0\0\0\0\0\0", 8));
    // Position 4, counted from 1, and length 1. Writing "x" there turns bytes 2 and 3 into blanks,
    // giving "a  x", while the four bytes after it stay zero.
    int32_t at[2] = {4, 1};
    VmValueCell view = {};
    ASSERT_EQ(set_point(&view, s, at), 0);
    EXPECT_EQ(view.flags, uint32_t(SYM_STRING | SYM_EXPR));
    put_sval(&view, "x", -1);
    EXPECT_EQ(bytes_of(s), std::string("a  x\0\0\0\0", 8));
    // The write also marks the view itself as FIXED, so its flags differ from those set_point gave
    // it.
    EXPECT_TRUE(view.flags & SYM_FIXED);
}

// The buffer size includes the terminator, so three bytes hold two characters. A cut returns 1 and
// is no error; errors are negative.
TEST_F(ValueInterface, GetSvalCutsAndWarnsAsDocumented)
{
    struct Case {
        int size;
        std::string data;
        int buffer;
        int mode;
        const char *text;
        int result;
        bool warning;
    };
    // Mode 1 strips trailing blanks before it looks at the room, so "ab   " fits into three bytes
    // uncut, while mode 0 keeps them. "abc" is cut to "ab" in each mode here, but mode 3 gives no
    // warning. A zero byte ends the text before the declared size.
    const Case cases[] = {
        {5, "ab   ", 3, 1, "ab", 0, false},
        {3, "abc", 3, 0, "ab", 1, true},
        {3, "abc", 3, 1, "ab", 1, true},
        {3, "abc", 3, 3, "ab", 1, false},
        {5, "a  b ", 10, 1, "a  b", 0, false},
        {5, "  ", 10, 0, "     ", 0, false},
        {4, std::string("ab\0d", 4), 10, 0, "ab", 0, false},
    };
    for (const Case &c : cases) {
        VmValueCell *cell = cells.str(c.size, c.data, 0, "name");
        char buffer[16];
        testing::internal::CaptureStderr();
        EXPECT_EQ(_get_sval(cell, buffer, c.buffer, c.mode), c.result) << c.data;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_STREQ(buffer, c.text) << c.data;
        EXPECT_EQ(err.find("Possible cut of in _get_sval(name)") != std::string::npos, c.warning)
            << c.data << err;
    }
    char buffer[64];
    EXPECT_EQ(_get_sval(cells.dbl(0.1), buffer, sizeof buffer, 0), 0);
    EXPECT_STREQ(buffer, "0.100000");
    // Mode 4 writes a double with 15 digits after the point and an exponent, where mode 0 gives
    // six decimals.
    EXPECT_EQ(_get_sval(cells.dbl(0.1), buffer, sizeof buffer, 4), 0);
    EXPECT_STREQ(buffer, "1.000000000000000e-01");
    EXPECT_EQ(_get_sval(cells.lng(-12), buffer, sizeof buffer, 0), 0);
    EXPECT_STREQ(buffer, "-12");
}

TEST_F(ValueInterface, GetSvalHandsOutInPlaceOrInTheScratchArea)
{
    // The zero byte in the middle tells the modes apart: mode 0 reports all six bytes, mode 1 only
    // the two before it.
    VmValueCell *s = cells.str(6, std::string("ab\0def", 6));
    char *text;
    int length;
    ASSERT_EQ(get_sval(s, &text, &length, 0), 0);
    EXPECT_EQ(text, s->value.p.data);   // mode 0: the data itself and the declared size
    EXPECT_EQ(length, 6);

    ASSERT_EQ(get_sval(s, &text, &length, 1), 0);
    EXPECT_TRUE(text >= scratch.data() && text < scratch.data() + scratch.size());
    EXPECT_STREQ(text, "ab");
    EXPECT_EQ(length, 2);
    // Two characters and their terminator are taken, so the next text starts three bytes on.
    EXPECT_EQ(_cpu.scratch_free, text + 3);   // reserved

    char *first;
    ASSERT_EQ(get_sval(cells.lng(12), &first, &length, 1), 0);
    char *second;
    ASSERT_EQ(get_sval(cells.lng(345), &second, &length, 1), 0);
    EXPECT_STREQ(first, "12");      // still valid after a further fetch
    EXPECT_STREQ(second, "345");
    // Mode 0 writes a number's text into the scratch area but leaves the free pointer where it
    // was, so the text is good only until the area is used again.
    char *unreserved = _cpu.scratch_free;
    ASSERT_EQ(get_sval(cells.dbl(1.5), &text, &length, 0), 0);
    EXPECT_STREQ(text, "1.500000");
    EXPECT_EQ(_cpu.scratch_free, unreserved);   // mode 0: numbers are not reserved

    // A text already terminated in the scratch area is used in place.
    VmValueCell *in_scratch = cells.make(SYM_STRING);
    // The data is the "345" fetched above. Its terminator stands exactly at data + size, so no
    // copy is needed.
    in_scratch->value.p.data = second;
    in_scratch->size = 3;
    ASSERT_EQ(get_sval(in_scratch, &text, &length, 1), 0);
    EXPECT_EQ(text, second);

    // A string constant terminated at its length, with mode 2.
    char constants[] = "\0\3xyz";
    // The two bounds tell get_sval which addresses belong to the constants. The text starts at
    // offset 2 and the literal's terminator follows its three bytes, so mode 2 can hand it out in
    // place, while mode 1 must give another address.
    _cpu.strings_start = constants;
    _cpu.strings_end = constants + sizeof constants;
    VmValueCell *k = cells.make(SYM_STRING);
    k->value.p.data = constants + 2;
    k->size = 3;
    ASSERT_EQ(get_sval(k, &text, &length, 2), 0);
    EXPECT_EQ(text, constants + 2);
    ASSERT_EQ(get_sval(k, &text, &length, 1), 0);
    EXPECT_NE(text, constants + 2);
}

TEST_F(ValueInterface, ScratchAreaIsNeverOverrun)
{
    // Four bytes are left, enough for three characters and a terminator, so the ten-byte text is
    // cut to "abc".
    _cpu.scratch_free = scratch.data() + scratch.size() - 4;
    VmValueCell *s = cells.str(10, "abcdefghij");
    char *text;
    int length;
    ASSERT_EQ(get_sval(s, &text, &length, 1), 0);
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(_cpu.scratch_free, scratch.data() + scratch.size());
    // With no room at all the call still succeeds and gives a readable empty text of length 0, not
    // a null pointer.
    ASSERT_EQ(get_sval(s, &text, &length, 1), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(length, 0);
}

// ---------------------------------------------------------------- totality

TEST_F(ValueInterface, EveryOperationIsDefinedForEveryCellKind)
{
    struct Kind {
        const char *what;
        VmValueCell *cell;
        bool reports;   // reading raises an error
    };
    // These four cells cover what a broken program can pass: a string and a view whose data
    // pointer is null, a function, and a cell with no type flag.
    VmValueCell *null_string = cells.make(SYM_STRING, "ns");
    VmValueCell *null_view = cells.make(SYM_LONG | SYM_POINTER, "nv");
    VmValueCell *function = cells.make(SYM_FUNCTION, "f");
    VmValueCell *none = cells.make(0, "none");
    const Kind kinds[] = {
        {"long", cells.lng(1), false},
        {"double", cells.dbl(1.5), false},
        {"string", cells.str(4, "12"), false},
        {"long array", cells.arr(SYM_LONG, {3}), true},
        {"double array", cells.arr(SYM_DOUBLE, {2, 2}), true},
        {"string array", cells.arr(SYM_STRING | SYM_FIXED, {2, 5}), true},
        {"function", function, true},
        {"no kind", none, true},
        {"string without data", null_string, true},
        {"view without data", null_view, true},
        {"null", nullptr, true},
    };
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.what);
        testing::internal::CaptureStderr();
        // Cleared for each kind, so an error state left by the previous one does not carry over.
        _cpu.status = 0;
        // The values are ignored here and for most calls below. What counts is that each call
        // returns for each kind of cell, the null pointer included.
        get_lval(k.cell);
        get_dval(k.cell);
        char buffer[32];
        char *text;
        int length;
        EXPECT_EQ(_get_sval(k.cell, buffer, sizeof buffer, 0) < 0, k.reports);
        EXPECT_EQ(get_sval(k.cell, &text, &length, 1) < 0, k.reports);
        // Even after a failure the text must point somewhere, because a built-in may go on to use
        // it without looking at the result.
        ASSERT_NE(text, nullptr);
        put_lval(k.cell, 3);
        put_dval(k.cell, 3.5);
        put_sval(k.cell, "9", -1);
        put_unival(k.cell, "9", -1);
        int32_t counts[255];
        get_dims(k.cell, counts);
        get_dims_4GL_notation(k.cell, counts);
        char *address;
        int32_t bytes;
        get_adrs_and_size(k.cell, &address, &bytes);
        VmValueCell view = {};
        int32_t at[4] = {1, 1, 1, 1};
        set_point(&view, k.cell, at);
        std::string err = testing::internal::GetCapturedStderr();
        // Only the kinds that cannot be read must have reported something. The others are not
        // required to be silent, as this loop also runs array operations on scalars.
        if (k.reports) {
            EXPECT_FALSE(err.empty());
        }
    }
}

TEST_F(ValueInterface, ErrorsNameTheVariableAndTheOperation)
{
    VmValueCell *ns = cells.make(SYM_STRING, "ns");
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_lval(ns), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Zero pointer: name 'ns' in get_lval"), std::string::npos) << err;
    EXPECT_TRUE(_cpu.status & CPU_ERROR);
    EXPECT_EQ(_cpu.slice, 0);
    // An error takes the rest of the slice away. The process is charged what it had used, 100 - 40
    // = 60 ticks, and the slice drops to 0 so that it stops running.
    EXPECT_EQ(process.used_ticks, 60);

    VmValueCell *la = cells.arr(SYM_LONG, {3});
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_lval(la), 0);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Illegal type (21 |LONG|ARRAY) name '<noname>' in get_lval"),
              std::string::npos)
        << err;

    EXPECT_STREQ(print_flags(0), "");
    EXPECT_STREQ(print_flags(SYM_TABLE | SYM_LONG), "|LONG|TABLE|ALLOCATED");
}

// ---------------------------------------------------------------- arrays

TEST_F(ValueInterface, ArraysGiveTheirDimensionsAndElements)
{
    VmValueCell *sa = cells.arr(SYM_STRING | SYM_FIXED, {3, 4, 10});   // 4GL: (10, 3, 4)
    int32_t counts[255];
    ASSERT_EQ(get_dims(sa, counts), 3);
    EXPECT_EQ(std::vector<int32_t>(counts, counts + 3), (std::vector<int32_t>{3, 4, 10}));
    ASSERT_EQ(get_dims_4GL_notation(sa, counts), 3);
    // In 4GL order the string length comes first and the other counts keep their order, so {3, 4,
    // 10} becomes {10, 3, 4}.
    EXPECT_EQ(std::vector<int32_t>(counts, counts + 3), (std::vector<int32_t>{10, 3, 4}));
    EXPECT_EQ(sym_size(sa), 120);
    // Every second entry is the step between neighbours of that dimension: 4 * 10 = 40 bytes
    // between rows, 10 between strings, 1 between characters.
    const int32_t *pairs = vm_dims_pairs(sa);
    EXPECT_EQ(pairs[0], 40);
    EXPECT_EQ(pairs[2], 10);
    EXPECT_EQ(pairs[4], 1);

    char *data;
    // The caller states the type and the number of dimensions it expects, and gets the counts in
    // internal order, so the string length is the last one. The calls below fail on a wrong type,
    // a wrong number of dimensions and a scalar.
    ASSERT_EQ(get_aval(sa, &data, SYM_STRING, 3, counts), 0);
    EXPECT_EQ(data, sa->value.p.data);
    EXPECT_EQ(counts[2], 10);
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_aval(sa, &data, SYM_LONG, 3, counts), -1);
    EXPECT_EQ(get_aval(sa, &data, SYM_STRING, 2, counts), -1);
    EXPECT_EQ(get_aval(cells.lng(1), &data, SYM_LONG, 1, counts), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Type mismatch"), std::string::npos);
    EXPECT_NE(err.find("Not an array"), std::string::npos);

    // A plain string: one dimension, its size; a scalar: none.
    EXPECT_EQ(get_dims(cells.str(7, ""), counts), 1);
    EXPECT_EQ(counts[0], 7);
    EXPECT_EQ(get_dims(cells.lng(1), counts), 0);
    VmValueCell *no_descriptor = cells.make(SYM_LONG | SYM_ARRAY);
    no_descriptor->dims = 2;
    // The counts start at 9 so that the zeros below must have been written by get_dims, which
    // finds no descriptor to read them from.
    counts[0] = counts[1] = 9;
    EXPECT_EQ(get_dims(no_descriptor, counts), 2);
    EXPECT_EQ(counts[0], 0);
    EXPECT_EQ(counts[1], 0);

    struct Size {
        VmValueCell *cell;
        int32_t bytes;
    };
    VmValueCell *l = cells.lng(1);
    const Size sizes[] = {
        {l, 4}, {cells.dbl(1), 8}, {cells.str(9, ""), 9},
        {cells.arr(SYM_LONG, {2, 3}), 24}, {cells.arr(SYM_DOUBLE, {5}), 40}, {sa, 120},
    };
    for (const Size &z : sizes) {
        char *address;
        int32_t bytes;
        ASSERT_EQ(get_adrs_and_size(z.cell, &address, &bytes), 0);
        EXPECT_EQ(bytes, z.bytes);
    }
    char *address;
    int32_t bytes;
    EXPECT_EQ(get_adrs_and_size(l, &address, &bytes), 0);
    // A scalar has no separate storage: the address lies inside the cell and is valid only as long
    // as the cell is.
    EXPECT_EQ(address, reinterpret_cast<char *>(&l->value.l));
    EXPECT_EQ(get_adrs_and_size(cells.make(SYM_FUNCTION), &address, &bytes), -1);
}

TEST_F(ValueInterface, SetPointMakesElementAndSubstringViews)
{
    VmValueCell *la = cells.arr(SYM_LONG, {3, 4});
    // Each element holds its own offset, so the value read through a view tells which element it
    // points at.
    for (int i = 0; i < 12; i++) reinterpret_cast<int32_t *>(la->value.p.data)[i] = i;
    VmValueCell view = {};
    int32_t at[2] = {2, 3};   // row 2, column 3: element 1 * 4 + 2
    ASSERT_EQ(set_point(&view, la, at), 0);
    EXPECT_EQ(view.flags, uint32_t(SYM_LONG | SYM_POINTER));
    EXPECT_EQ(get_lval(&view), 6);
    // A view's size counts the elements from its own to the end of the array, not just one.
    EXPECT_EQ(view.size, 12 - 6);
    put_lval(&view, 99);
    EXPECT_EQ(reinterpret_cast<int32_t *>(la->value.p.data)[6], 99);

    // Index 0 or one beyond the count: -1 and the view untouched.
    const int32_t bad[][2] = {{0, 1}, {4, 1}, {1, 0}, {1, 5}};
    for (const auto &b : bad) {
        VmValueCell before = view;
        EXPECT_EQ(set_point(&view, la, b), -1);
        EXPECT_EQ(std::memcmp(&before, &view, sizeof view), 0);
    }

    // The array holds "hello " and "world!". Position 3 of the second string starts "rld!", so
    // only four of the ten bytes asked for are given. The COMBINED flag is not passed on to the
    // view.
    VmValueCell *sa = cells.arr(SYM_STRING | SYM_FIXED | SYM_COMBINED, {2, 6});
    std::memcpy(sa->value.p.data, "hello world!", 12);
    int32_t sub[3] = {3, 2, 10};   // position 3 of string 2, up to 10 bytes
    ASSERT_EQ(set_point(&view, sa, sub), 0);
    EXPECT_EQ(view.flags, uint32_t(SYM_STRING | SYM_FIXED | SYM_POINTER));
    EXPECT_EQ(bytes_of(&view), "rld!");   // the rest of the string only
    // Position 7 lies outside a string of six bytes and is refused, as is the negative length
    // below. A length that is merely too long is cut.
    int32_t sub_bad[3] = {7, 1, 1};
    EXPECT_EQ(set_point(&view, sa, sub_bad), -1);
    int32_t sub_neg[3] = {1, 1, -1};
    EXPECT_EQ(set_point(&view, sa, sub_neg), -1);

    VmValueCell *s = cells.str(5, "abcde");
    int32_t part[2] = {2, 3};
    ASSERT_EQ(set_point(&view, s, part), 0);
    EXPECT_EQ(bytes_of(&view), "bcd");
    // The base keeps pointing at the start of the whole string, from where a later write through
    // the view can fill the gap before it.
    EXPECT_EQ(view.value.p.base, s->value.p.data);
    int32_t beyond[2] = {5, 100};
    ASSERT_EQ(set_point(&view, s, beyond), 0);
    EXPECT_EQ(bytes_of(&view), "e");
    int32_t outside[2] = {6, 1};
    EXPECT_EQ(set_point(&view, s, outside), -1);
}

TEST_F(ValueInterface, LinkedCellsShareStorage)
{
    VmValueCell *var = cells.lng(5, "attr.id");
    VmValueCell *field = cells.make(SYM_LONG | SYM_DD_NAME, "xqgfd101.id");
    // The first cell gives up its own value and points at the storage of the second, so a write
    // through the field changes the variable too.
    ASSERT_EQ(link_symbols(field, var, 1, SYM_FIXED), 0);
    EXPECT_TRUE(field->flags & SYM_POINTER);
    EXPECT_EQ(field->size, 1);
    EXPECT_EQ(get_lval(field), 5);
    put_lval(field, 8);
    EXPECT_EQ(var->value.l, 8);

    VmValueCell *s = cells.str(10, "abc", SYM_FIXED);
    VmValueCell *t = cells.str(10, "", SYM_FIXED);
    ASSERT_EQ(link_symbols(t, s, 0, 0), 0);
    EXPECT_EQ(t->value.p.data, s->value.p.data);
    // The last argument names the flags that may differ. Without it a FIXED and a plain string do
    // not link (-2); with SYM_FIXED they do. Different sizes give -3 and different types -1.
    EXPECT_EQ(link_symbols(cells.str(10, ""), s, 0, 0), -2);   // FIXED differs
    EXPECT_EQ(link_symbols(cells.str(10, ""), s, 0, SYM_FIXED), 0);
    EXPECT_EQ(link_symbols(cells.str(9, "", SYM_FIXED), s, 0, 0), -3);
    EXPECT_EQ(link_symbols(cells.make(SYM_FUNCTION), s, 0, 0), -1);
}

// ---------------------------------------------------------------- results

TEST_F(ValueInterface, ResultsReplaceTheTopEntry)
{
    VmValueCell *arg = cells.lng(3);
    call([](int) { vm_result_long(41); return 1; }, {arg});
    // The cell that the result pushed out stays known in _cpu.replaced, while the result itself
    // goes into the entry's temporary and leaves the argument untouched.
    EXPECT_EQ(_cpu.replaced, arg);
    EXPECT_EQ(result(), &_cpu.stack_top->temp);
    EXPECT_EQ(result()->flags, uint32_t(SYM_LONG));
    EXPECT_EQ(get_lval(result()), 41);

    // The length wins over the terminator: five bytes of "hello world" are copied into the scratch
    // area.
    call([](int) { s_assign_top("hello world", 5); return 3; }, {});
    EXPECT_EQ(result()->flags, uint32_t(SYM_STRING));
    EXPECT_EQ(bytes_of(result()), "hello");
    EXPECT_TRUE(result()->value.p.data >= scratch.data() &&
                result()->value.p.data < scratch.data() + scratch.size());
    char *copy = result()->value.p.data;
    call([](int) { s_assign_top(_cpu.scratch_base, -1); return 3; }, {});
    EXPECT_EQ(result()->value.p.data, copy);   // a scratch text is used in place
    // A null text gives an empty string, not an error, and the last argument adds the multibyte
    // flag.
    call([](int) { mbs_assign_top(nullptr, -1, 1); return 3; }, {});
    EXPECT_EQ(result()->flags, uint32_t(SYM_STRING | SYM_ZSS_STRING));
    EXPECT_EQ(result()->size, 0);
}

// ---------------------------------------------------------------- names

TEST_F(ValueInterface, NamedAndPredefinedVariables)
{
    VmValueCell *count = cells.lng(3, "count");
    VmValueCell *title = cells.str(8, "report", SYM_FIXED, "title");
    hash_link(_cpu.symbol_hash, count);
    hash_link(_cpu.symbol_hash, title);
    EXPECT_EQ(get_symbol("count"), count);
    EXPECT_EQ(get_symbol("nothing"), nullptr);
    EXPECT_EQ(nget_lval("count"), 3);
    // A name that is not in the hash reads as 0 or as an empty text, and writing to it does
    // nothing.
    EXPECT_EQ(nget_lval("nothing"), 0);
    char buffer[32];
    // The function is given no buffer size, so the caller must have room for the whole string and
    // a terminator: nine bytes for this title, whose trailing blanks are kept.
    nget_sval("title", buffer);
    EXPECT_STREQ(buffer, "report  ");
    nget_sval("nothing", buffer);
    EXPECT_STREQ(buffer, "");
    nput_lval("count", 9);
    EXPECT_EQ(count->value.l, 9);
    nput_sval("title", "x");
    EXPECT_EQ(bytes_of(title), "x       ");
    nput_lval("nothing", 1);   // nothing happens
    nput_dval("count", 4.7);
    EXPECT_EQ(count->value.l, 4);

    // The slots point at the same cells the hash finds by name, so a write by slot shows up in the
    // variable. An empty slot or an index out of range reads as 0 or as an empty text and ignores
    // writes.
    process.quick[0] = count;
    process.quick[4] = title;
    EXPECT_EQ(qget_lval(0), 4);
    EXPECT_EQ(qget_lval(1), 0);   // empty slot
    EXPECT_EQ(qget_lval(500), 0);
    qput_lval(0, 11);
    EXPECT_EQ(count->value.l, 11);
    qput_sval(4, "file");
    qget_sval(4, buffer);
    EXPECT_STREQ(buffer, "file    ");
    qget_sval(2, buffer);
    EXPECT_STREQ(buffer, "");
    qput_sval(2, "ignored");
    // The way back from a cell to its slot. It gives -1 for a null pointer and for a cell in no
    // slot.
    EXPECT_EQ(get_qid(title), 4);
    EXPECT_EQ(get_qid(nullptr), -1);
    EXPECT_EQ(get_qid(cells.lng(0)), -1);
}

// ---------------------------------------------------------------- change checks

TEST_F(ValueInterface, ChangeChecksSeeAndUndoChanges)
{
    VmValueCell *s = cells.str(4, "abcd", SYM_FIXED);
    EXPECT_EQ(change_check(s), -1);   // no list yet
    ASSERT_EQ(on_change_check(s), 0);
    EXPECT_EQ(change_check(s), 0);
    put_sval(s, "wxyz", -1);
    // Finding a change also makes the new data the current state, so the second call reports none.
    // The old value is kept for cc_not_curr.
    EXPECT_EQ(change_check(s), 1);
    EXPECT_EQ(change_check(s), 0);
    // Swaps the current value with the one before the change, which is why calling it twice ends
    // at "wxyz" again.
    EXPECT_EQ(cc_not_curr(s), 1);
    EXPECT_EQ(bytes_of(s), "abcd");   // back to the value before the change
    EXPECT_EQ(cc_not_curr(s), 1);
    EXPECT_EQ(bytes_of(s), "wxyz");   // a second call undoes the first
    // Now that a list exists, a cell that is not on it gives -2, where the first call in this test
    // gave -1. A cell without data gives -3.
    EXPECT_EQ(change_check(cells.str(4, "")), -2);
    EXPECT_EQ(change_check(cells.make(SYM_STRING)), -3);

    // The same data seen through a cell of another size.
    VmValueCell other = *s;
    // The copy shares its data pointer with s, so the entry is found by the data. The entry was
    // made for four bytes, and a size of 2 is refused with -4.
    other.size = 2;
    EXPECT_EQ(change_check(&other), -4);
    EXPECT_EQ(add_change_check(&process, 0, &other, nullptr), -4);

    VmValueCell *l = cells.lng(1);
    VmChangeCheck *entry = nullptr;
    ASSERT_EQ(add_change_check(&process, 1, l, &entry), 0);
    EXPECT_NE(entry, nullptr);
    // Written past the put functions on purpose: the check compares the stored data and does not
    // depend on how it was changed.
    l->value.l = 2;
    EXPECT_EQ(validate_change_check(&process, 1, l, entry), 1);
    EXPECT_EQ(restore_change_check(&process, 1, l, entry), 1);
    EXPECT_EQ(l->value.l, 1);
    EXPECT_EQ(drop_change_check(&process, 1, l), 0);
    EXPECT_EQ(drop_change_check(&process, 1, l), -2);
    EXPECT_EQ(off_change_check(s), 0);
    EXPECT_EQ(change_check(s), -2);
    // Lists 0 and 1 are accepted in this test; list 2 is refused with -1.
    EXPECT_EQ(add_change_check(&process, 2, l, nullptr), -1);
}

// ---------------------------------------------------------------- buckets

TEST_F(ValueInterface, BucketsQueueAndMatchById)
{
    // A zeroed queue is an empty one. Length -1 takes the text up to its terminator; the third
    // bucket gives its length because it holds a zero byte.
    VmsBucketQueue q = {};
    ASSERT_EQ(put_bucket(&q, "first", "n1", 1, -1, 9, -1), 0);
    ASSERT_EQ(put_bucket(&q, "second", nullptr, 2, -1, 4, -1), 0);
    ASSERT_EQ(put_bucket(&q, std::string("a\0b", 3).c_str(), "n3", 3, -1, 5, 3), 0);

    int type, length;
    char buffer[16], name[16];
    // A negative id asks for the first bucket whose id is not above its absolute value. Of 9, 4
    // and 5, the 9 is passed over and the 4 is taken.
    ASSERT_EQ(get_bucket(&q, &type, buffer, sizeof buffer, name, sizeof name, -5, &length), 0);
    EXPECT_EQ(type, 2);   // the first bucket whose id is at most 5
    EXPECT_STREQ(buffer, "second");
    EXPECT_STREQ(name, "");
    // A positive id must match exactly. Only 9 and 5 are left, so 6 finds nothing and the queue
    // stays as it is.
    EXPECT_EQ(get_bucket(&q, &type, buffer, sizeof buffer, name, sizeof name, 6, &length), -1);
    // One byte has room for the terminator only, so the text comes back empty with length 0. The
    // bucket still leaves the queue, and the rest of its text is lost.
    ASSERT_EQ(get_bucket(&q, &type, buffer, 1, name, sizeof name, 5, &length), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(length, 0);
    EXPECT_STREQ(name, "n3");
    EXPECT_EQ(q.last, q.first);   // the tail stays right
    // Put in right after the last bucket was taken out. If the tail still pointed at that one,
    // this bucket would not be reachable from the first.
    ASSERT_EQ(put_bucket(&q, "third", "a-long-name", 4, -1, 1, -1), 0);
    // Id 0 takes the first bucket whatever its id. The text is cut to three characters and a
    // terminator, and the length counts what was delivered.
    ASSERT_EQ(get_bucket(&q, &type, buffer, 4, name, 5, 0, &length), 0);
    EXPECT_STREQ(buffer, "fir");
    EXPECT_EQ(length, 3);
    EXPECT_STREQ(name, "n1");
    // The name is cut to its buffer like the text, and the length pointer may be null.
    ASSERT_EQ(get_bucket(&q, &type, buffer, sizeof buffer, name, 5, 0, nullptr), 0);
    EXPECT_STREQ(name, "a-lo");
    EXPECT_EQ(q.first, nullptr);
    EXPECT_EQ(q.last, nullptr);
}

// ---------------------------------------------------------------- argument built-ins

TEST_F(ValueInterface, ArgumentBuiltinsReachTheCallersArguments)
{
    // The running 4GL function got (variable n, expression 2.5, variable s).
    VmValueCell *n = cells.lng(10, "n");
    VmValueCell *s = cells.str(6, "abc", SYM_FIXED, "s");
    push_variable(n);
    push_temporary(cells.dbl(2.5));
    push_variable(s);
    frame.argc = 3;
    // The mark points at the last argument, so with argc = 3 the first one lies two entries below.
    // It has to be set before the first call(), which pushes its own arguments above it.
    frame.stack_mark = _cpu.stack_top;
    _cpu.frame = &frame;

    call(vis_get_argc, {});
    EXPECT_EQ(get_lval(result()), 3);
    _cpu.stack_top--;
    struct Type {
        int n;
        int type;
    };
    // Arguments count from 1, so 0 and 4 are out of range and give -1. The expression reports its
    // type just as the variables do.
    for (const Type &t : {Type{0, -1}, Type{1, 3}, Type{2, 5}, Type{3, 6}, Type{4, -1}}) {
        call(vis_get_arg_type, {cells.lng(t.n)});
        EXPECT_EQ(get_lval(result()), t.type) << t.n;
    }
    call(vis_get_long_arg, {cells.lng(1)});
    EXPECT_EQ(get_lval(result()), 10);
    call(vis_get_double_arg, {cells.lng(2)});
    EXPECT_DOUBLE_EQ(get_dval(result()), 2.5);
    call(vis_get_string_arg, {cells.lng(3)});
    EXPECT_EQ(bytes_of(result()), "abc   ");
    // An argument out of range reads as an empty string of size 0.
    call(vis_get_string_arg, {cells.lng(9)});
    EXPECT_EQ(result()->size, 0);

    // The value goes through the stack entry into the caller's variable, and the built-in's own
    // result tells whether that worked: 0 or -1.
    call(vis_put_long_arg, {cells.lng(1), cells.lng(77)});
    EXPECT_EQ(get_lval(result()), 0);
    EXPECT_EQ(n->value.l, 77);
    // Argument 2 lives only in its stack entry, so there is no variable to write to and the call
    // is refused.
    call(vis_put_double_arg, {cells.lng(2), cells.dbl(1.0)});
    EXPECT_EQ(get_lval(result()), -1);   // passed as an expression
    call(vis_put_string_arg, {cells.lng(3), cells.str(3, "xyz")});
    EXPECT_EQ(get_lval(result()), 0);
    EXPECT_EQ(bytes_of(s), "xyz   ");
    call(vis_put_long_arg, {cells.lng(0), cells.lng(1)});
    EXPECT_EQ(get_lval(result()), -1);
}

// ---------------------------------------------------------------- the rest

TEST_F(ValueInterface, DictionaryTypesMapToFlags)
{
    struct Case {
        int type;
        uint32_t iso, multibyte;
    };
    // Type 14 is the only one here that depends on the locale: it gains the multibyte flag when
    // the character set is not ISO 8859-1. The numbers at the ends, 0 and 15, give no flags.
    const Case cases[] = {
        {1, SYM_LONG, SYM_LONG},       {3, SYM_LONG, SYM_LONG},     {4, SYM_DOUBLE, SYM_DOUBLE},
        {5, SYM_DOUBLE, SYM_DOUBLE},   {6, SYM_STRING, SYM_STRING}, {9, SYM_LONG, SYM_LONG},
        {12, SYM_LONG, SYM_LONG},      {13, SYM_COMBINED, SYM_COMBINED},
        {14, SYM_STRING, SYM_STRING | SYM_ZSS_STRING}, {0, 0, 0}, {15, 0, 0},
    };
    // The locale switch is a global shared with other tests, so it is put back after the loop.
    int saved = is_iso88591;
    for (const Case &c : cases) {
        is_iso88591 = 1;
        EXPECT_EQ(conv_to_symflag(c.type), c.iso) << c.type;
        is_iso88591 = 0;
        EXPECT_EQ(conv_to_symflag(c.type), c.multibyte) << c.type;
    }
    is_iso88591 = saved;
    DdDomain domain = {"dom", 4, 0};
    EXPECT_EQ(symflag_of_domain(&domain), uint32_t(SYM_DOUBLE));
    DdColumn column = {"tccom000.nama", 6, 30, 3, nullptr};
    EXPECT_EQ(symflag_of_column(&column), uint32_t(SYM_STRING | SYM_DD_NAME | SYM_ARRAY));
    EXPECT_EQ(symflag_of_column(nullptr), 0u);
}

TEST_F(ValueInterface, ProcessMemoryCompanyAndDates)
{
    char *p = static_cast<char *>(_id_malloc(16));
    EXPECT_EQ(p[15], 0);
    EXPECT_EQ(std::string(_id_strsave("abc")), "abc");
    // An empty text takes no process memory: the shared empty name comes back, so the result must
    // not be freed or written to.
    EXPECT_EQ(_id_strsave(""), vm_empty_name);
    char *freeable = _id_strsave_wf("exit text");
    // The process owns this text from here on. free_exit_val releases it and clears the pointer,
    // and get_exit_val gives an empty text for a null one.
    process.exit_value = freeable;
    EXPECT_STREQ(get_exit_val(&process), "exit text");
    free_exit_val(&process);
    EXPECT_STREQ(get_exit_val(&process), "");
    EXPECT_EQ(process.exit_value, nullptr);

    // Thirteen characters, three blanks and the terminator make the 17 bytes copied.
    std::memcpy(process.session_code, "tdsls4100m000   ", 17);
    process.company = 100;
    // The previous company is returned, so a caller can switch back to it later.
    EXPECT_EQ(set_new_compnr(200), 100);
    EXPECT_EQ(process.company, 200);

    char buffer[16];
    const char *layout = nullptr;
    fmt_date(date_to_num(2024, 3, 9), buffer, 2, &layout);
    // The layout comes from the user's settings, with a fixed pattern when none is set, so the
    // test accepts either and does not depend on the environment.
    EXPECT_STREQ(layout, user_info.date_pattern_long[0] ? user_info.date_pattern_long : "YYYYMMDD");
}

}  // namespace
