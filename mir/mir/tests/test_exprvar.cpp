// The expression language's view of variables: strings handed over as
// text or, in binary mode, as all their bytes, and never past the free space
// of the expression string buffer.
#include "mir/mir/exprvar.h"

#include <gtest/gtest.h>

#include <cstring>

#include "lib/al_1/hash.h"
#include "mir/mir/builtin.h"
#include "mir/mir/process.h"
#include "mir/mir/value.h"

BuiltinFunction ext_fun_tbl[] = {
    {nullptr, nullptr, nullptr, BI_UNKNOWN, nullptr},
};

namespace {

struct ExprVar : ::testing::Test {
    char data[10] = {'a', 'b', 'c'};   // a string of size 10 holding 3 characters
    VmValueCell cell{};
    char buffer[64];
    void SetUp() override
    {
        VmValueCell sample{};
        _cpu = CpuState{};
        _cpu.symbol_hash = creat_hash_tbl(&sample, &sample.hash_link, &sample.name, 31, HASH_KEY_POINTER, nullptr);
        cell.flags = SYM_STRING;
        cell.value.p.data = data;
        cell.data_end = data + sizeof data;
        cell.size = sizeof data;
        cell.name = "s";
        hash_link(_cpu.symbol_hash, &cell);
        std::memset(buffer, '#', sizeof buffer);
        _yy_strbuf = _yy_tmptr = buffer;
        _yy_strbuf_size = sizeof buffer;
    }
    void TearDown() override
    {
        set_original_expression_mode();
        _yy_strbuf = _yy_tmptr = nullptr;
        _cpu = CpuState{};
    }
};

TEST_F(ExprVar, StringsAsTextOrAllTheirBytes)
{
    YyIdentifier id{"s", 0, {}};
    YyValue v{};
    ASSERT_EQ(getid(&v, &id), 0);
    EXPECT_EQ(v.kind, YY_STRING);
    EXPECT_STREQ(v.s, "abc");
    EXPECT_EQ(_yy_tmptr, buffer + 4);

    set_binary_getid_string_mode();
    ASSERT_EQ(getid(&v, &id), 0);
    EXPECT_EQ(v.s, buffer + 4);
    EXPECT_EQ(std::memcmp(v.s, data, 10), 0);   // all 10 bytes, zeros included
    EXPECT_EQ(_yy_tmptr, buffer + 4 + 11);
}

TEST_F(ExprVar, CopiesStayWithinTheBuffer)
{
    _yy_strbuf_size = 6;   // room for five bytes and the terminator
    set_binary_getid_string_mode();
    YyIdentifier id{"s", 0, {}};
    YyValue v{};
    ASSERT_EQ(getid(&v, &id), 0);
    EXPECT_EQ(_yy_tmptr, buffer + 6);
    EXPECT_EQ(buffer[6], '#');
    ASSERT_EQ(getid(&v, &id), 0);   // no room left: nothing written
    EXPECT_EQ(buffer[6], '#');
    EXPECT_LE(_yy_tmptr, buffer + 6);
}

TEST_F(ExprVar, AssignmentsAndUnknownNames)
{
    YyIdentifier id{"s", 0, {}};
    char text[] = "xy";
    YyValue in{YY_STRING, text, 0, 0};
    EXPECT_EQ(setid(&id, &in), 0);
    EXPECT_EQ(std::strncmp(data, "xy", 2), 0);
    YyIdentifier unknown{"nothing", 0, {}};
    expr_err = 0;
    EXPECT_EQ(setid(&unknown, &in), -1);
    EXPECT_EQ(expr_err, -1);
    expr_err = 0;
    YyValue v{};
    getid(&v, &unknown);
    EXPECT_EQ(v.kind, YY_LONG);
    EXPECT_EQ(v.l, 0);
    EXPECT_EQ(expr_err, -1);
    // A plain string takes one subscript (the position), not two.
    YyIdentifier two{"s", 2, {1, 1, -1}};
    expr_err = 0;
    getid(&v, &two);
    EXPECT_EQ(expr_err, -1);
}

}  // namespace
