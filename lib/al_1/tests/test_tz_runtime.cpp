// The time zones with the runtime linked: the log's header of each line
// shows the standard offset of the zone the program runs in.
#include "lib/tz/tz.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/al_1/log.h"
#include "lib/al_1/tests/fork_child.h"
#include "lib/tz/tests/tz_zone_file.h"
#include "tests/support/vse_root.h"

using vse_test::in_child;
using vse_test::VseRoot;

TEST(TzRuntime, LogHeaderShowsTheStandardOffset)
{
    VseRoot root;
    root.write("lib/zoneinfo/Test/Central", central_zone());
    auto r = in_child([] {
        vorn_timezone_set("Test/Central");
        log_set_progname("tzlog", 0x01);
        log_mesg(__FILE__, __LINE__, "k", 0, "x");
        return 0;
    });
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(root.read("log/log.tzlog").find("(UTC-01:00)]:E:"), std::string::npos) << root.read("log/log.tzlog");
}
