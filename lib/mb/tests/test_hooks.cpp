// Tests of the services the text system takes from the libraries above it:
// without an area every table stays in the process, without an expression
// language an expression conversion leaves the code as it is, and an
// installed table is used until it is taken back.
#include <gtest/gtest.h>

#include "lib/mb/zss_charset.h"
#include "lib/mb/zss_hooks.h"

namespace {

// Puts back whatever the program had installed, whatever a test did.
struct HooksGuard {
    const ZssShmHooks *shm = zss_set_shm_hooks(nullptr);
    const ZssExpressionHooks *expressions = zss_set_expression_hooks(nullptr);
    ~HooksGuard() {
        zss_set_shm_hooks(shm);
        zss_set_expression_hooks(expressions);
    }
};

int fake_compiles = 0;
void *fake_compile(const char *, void *(*)(size_t)) {
    fake_compiles++;
    static int handle;
    return &handle;
}
uint32_t fake_evaluate(const void *, uint32_t c) { return c * 2; }
const ZssExpressionHooks fake_expressions = {.compile = fake_compile, .evaluate = fake_evaluate};

}  // namespace

TEST(ZssHooks, WithoutAnAreaNothingIsShared) {
    HooksGuard guard;
    const ZssShmHooks *area = zss_shm();
    EXPECT_EQ(area->linked(), 0);
    EXPECT_EQ(area->bind(), -1);
    struct stat status = {};
    EXPECT_EQ(area->find("lib/zss_c", &status), nullptr);
    EXPECT_EQ(area->find("lib/zss_c", nullptr), nullptr);
    EXPECT_EQ(area->add("lib/zss_c", &status, &status), -1);
    EXPECT_EQ(area->allocate(16), nullptr);
}

TEST(ZssHooks, WithoutExpressionsTheCodeStays) {
    HooksGuard guard;
    EXPECT_EQ(zss_expressions()->compile("$$+1", nullptr), nullptr);
    static int handle;
    ZssAllocation a{};
    a.in_kind = a.out_kind = ZSS_CONV_EXPR;
    a.in_compiled = a.out_compiled = &handle;
    for (uint32_t c : {0u, 0x41u, 0xA4A2u, 0xFFFFFFFFu}) {
        EXPECT_EQ(calc_ext_intrinsic(c, &a), c);
        EXPECT_EQ(calc_out(c, &a), c);
    }
}

TEST(ZssHooks, AnInstalledTableIsUsedUntilTakenBack) {
    HooksGuard guard;
    EXPECT_EQ(zss_set_expression_hooks(&fake_expressions), nullptr);   // the default was in force
    ZssAllocation a{};
    a.in_kind = a.out_kind = ZSS_CONV_EXPR;
    a.in_compiled = zss_expressions()->compile("$$*2", nullptr);
    a.out_compiled = nullptr;   // never compiled: stays the code
    EXPECT_EQ(fake_compiles, 1);
    EXPECT_EQ(calc_ext_intrinsic(21, &a), 42u);
    EXPECT_EQ(calc_out(21, &a), 21u);
    EXPECT_EQ(zss_set_expression_hooks(nullptr), &fake_expressions);
    EXPECT_EQ(calc_ext_intrinsic(21, &a), 21u);
}
