// The host layer with the runtime linked: its refusals arrive in the
// runtime's log through the services the runtime installs.
#include "lib/hal/hal.h"

#include "lib/al_1/log.h"
#include "tests/support/vse_root.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string logged;
void capture(const char *text) { logged += text; }

TEST(HalRuntime, AccessRefusesUnknownCompatFlag)
{
    vse_test::VseRoot root;
    log_set_log_hook(capture);
    logged.clear();
    EXPECT_EQ(HAL_access_ex(root.root().c_str(), 0, 1), -1);
    log_set_log_hook(nullptr);
    EXPECT_NE(logged.find("No valid HAL compat flag specified."), std::string::npos) << logged;
    EXPECT_EQ(HAL_access_ex(root.root().c_str(), 0, 0), 0);
}

}  // namespace
