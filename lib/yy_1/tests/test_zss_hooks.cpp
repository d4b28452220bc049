// The expression language is the text system's evaluator of conversions by
// expression in every program that contains its compiler, installed before
// main: it compiles as the language does, and the arithmetic of a
// double-byte set's allocation gives what the same arithmetic done directly
// gives for every code of the range.
#include <gtest/gtest.h>

#include <cstdint>

#include "lib/mb/zss_alloc.h"
#include "lib/mb/zss_charset.h"
#include "lib/mb/zss_hooks.h"
#include "lib/yy_1/yy.h"

TEST(YyZssHooks, InstalledBeforeMain) {
    const ZssExpressionHooks *installed = zss_set_expression_hooks(nullptr);
    ASSERT_NE(installed, nullptr);
    zss_set_expression_hooks(installed);
    EXPECT_EQ(zss_expressions(), installed);
}

TEST(YyZssHooks, ConversionsFollowTheExpressions) {
    const ZssExpressionHooks *e = zss_expressions();
    ZssAllocation a{};
    a.in_kind = a.out_kind = ZSS_CONV_EXPR;
    a.in_compiled = e->compile("(int($$/256)-161)*94+$$\\256-161", ZSSmalloc);   // \\ is the remainder
    a.out_compiled = e->compile("(int($$/94)+161)*256+$$\\94+161", ZSSmalloc);
    ASSERT_TRUE(yy_is_token_buffer(static_cast<YyExpression>(a.in_compiled)));
    ASSERT_TRUE(yy_is_token_buffer(static_cast<YyExpression>(a.out_compiled)));
    EXPECT_EQ(yy_expr_compare(static_cast<YyExpression>(a.in_compiled),
                              yy_expr_compile("(int($$/256)-161)*94+$$\\256-161", ZSSmalloc)),
              0);
    EXPECT_EQ(e->compile("", ZSSmalloc), static_cast<void *>(YY_EXPR_FALSE));
    for (uint32_t hi = 0xA1; hi <= 0xFE; hi++) {
        for (uint32_t lo = 0xA1; lo <= 0xFE; lo++) {
            uint32_t c = hi * 256 + lo, intrinsic = (hi - 161) * 94 + (lo - 161);
            ASSERT_EQ(calc_ext_intrinsic(c, &a), intrinsic) << std::hex << c;
            ASSERT_EQ(calc_out(intrinsic, &a), c) << std::hex << c;
        }
    }
}
