// The in-band cursor sequence tab$ called as the interpreter calls it: its
// four bytes for any column number, against the sequence built the plain way
// (ESC, 0x14, then the quotient and remainder by 64, both moved up by 33,
// each byte taken modulo 256).
#include "mir/mir/tests/bi_call.h"

#include <cstdint>
#include <limits>
#include <random>

namespace {

using InBand = bi_test::Call;

std::string tab_sequence(int32_t n)
{
    std::string s = "\x1B\x14";
    s.push_back(char((n / 64 + 33) & 0xFF));
    s.push_back(char((n % 64 + 33) & 0xFF));
    // a string result ends at a zero byte (a quotient or remainder of 223)
    return s.substr(0, s.find('\0'));
}

TEST_F(InBand, TabGivesItsFourBytesForAnyColumn)
{
    EXPECT_EQ(s("tab$", {lng(70)}), std::string("\x1B\x14\x22\x27", 4));
    EXPECT_EQ(s("tab$", {}), tab_sequence(0));   // no argument: column 0
    std::vector<int32_t> columns = {0, 1, 63, 64, -1, -63, -64, -65, 222 * 64 + 63, 223 * 64, 16383,
                                    std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()};
    const unsigned seed = 20261229;
    std::mt19937 random(seed);
    std::uniform_int_distribution<int32_t> any(std::numeric_limits<int32_t>::min(),
                                               std::numeric_limits<int32_t>::max());
    std::uniform_int_distribution<int32_t> report(-200, 20000);
    for (int i = 0; i < 2000; ++i) columns.push_back(i % 2 ? any(random) : report(random));
    for (int32_t n : columns) {
        ASSERT_EQ(s("tab$", {lng(n)}), tab_sequence(n)) << "column " << n << ", seed " << seed;
        // a double argument is taken as its long value
        if (n > -1000000 && n < 1000000) {
            ASSERT_EQ(s("tab$", {dbl(double(n))}), tab_sequence(n)) << "column " << n << ", seed " << seed;
        }
    }
}

// The result goes to the string work area after what is already there, and
// a full work area shortens it as every string result is shortened.
TEST_F(InBand, TabResultsFollowEachOtherInTheWorkArea)
{
    _cpu.scratch_free = scratch.data();
    call("tab$", {lng(130)});
    std::string first = text_of(result());
    const char *first_at = result()->value.p.data;
    call("tab$", {lng(5)});
    EXPECT_EQ(first, tab_sequence(130));
    EXPECT_EQ(text_of(result()), tab_sequence(5));
    EXPECT_NE(result()->value.p.data, first_at);
    EXPECT_EQ(std::string(first_at, 4), tab_sequence(130));   // the first one is still whole

    // the free pointer moves past the result and its zero byte, also when
    // the result ends early at a zero byte
    for (int32_t n : {70, 14272, 223 * 64 + 5, 64 * 5 + 223 - 64 * 3}) {
        char *at = _cpu.scratch_free;
        call("tab$", {lng(n)});
        EXPECT_EQ(text_of(result()), tab_sequence(n)) << n;
        EXPECT_EQ(result()->value.p.data, at) << n;
        EXPECT_EQ(_cpu.scratch_free, at + tab_sequence(n).size() + 1) << n;
        EXPECT_EQ(at[tab_sequence(n).size()], '\0') << n;
    }

    // near the end of the work area: room for all four bytes and the zero,
    // one byte less, and two bytes and the zero
    for (auto [room, kept] : {std::pair{5, 4}, std::pair{4, 3}, std::pair{3, 2}, std::pair{1, 0}}) {
        _cpu.scratch_free = scratch.data() + VM_SCRATCH_SIZE - room;
        call("tab$", {lng(70)});
        EXPECT_EQ(text_of(result()), std::string("\x1B\x14\x22\x27", size_t(kept))) << room;
    }
}

}  // namespace
