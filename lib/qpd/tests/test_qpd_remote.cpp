// Table definitions that lead to another host's file: a host that cannot
// be reached makes its alternative unreadable (the next alternative serves
// the table, and the file is not asked for again), and a table whose only
// server is such a host has no definition (505).
#include "lib/qpd/qpd.h"

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/user.h"
#include "tests/support/vse_root.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string logged;
void capture(const char *text) { logged += std::string(text) + "\n"; }

TEST(RemoteTabledef, AnUnreachableHostLeavesItsAlternativeUnreadable)
{
    vse_test::VseRoot root;
    set_vse(root.root().c_str());
    std::strcpy(user_info.pacc, "std");
    std::strcpy(user_info.user_name, "u2");
    // 127.0.0.2 is no name of this host: its file is asked for there, and
    // nothing serves it.
    root.write("lib/tabledef" VSE_RELEASE, "tdrem000::127.0.0.2|oracle(z)\n"
                                           "tdrem001::127.0.0.2\n");
    log_set_log_hook(capture);

    DbServerList l{};
    ASSERT_EQ(client_get_tabledef("tdrem000", 1, &l), 0) << logged;
    ASSERT_EQ(l.count, 1);
    ServerLink *position = l.link[0];
    ASSERT_NE(position, nullptr);
    EXPECT_STREQ(position->spec->driver, "oracle");
    EXPECT_STREQ(position->spec->specs, "z");

    // The remote record is shared by its host name and stays unreadable.
    DbServerList again{};
    EXPECT_EQ(client_get_tabledef("tdrem001", 1, &again), -1);
    EXPECT_EQ(vdb_errno, 505);
    EXPECT_NE(logged.find("tdrem001"), std::string::npos) << logged;
    DbServerList first{};
    ASSERT_EQ(client_get_tabledef("tdrem000", 1, &first), 0);
    EXPECT_EQ(first.link[0]->spec, position->spec);
    // The printed global list names the remote host as "*remote*", of type
    // 32 with the unreadable mark 0x400.
    testing::internal::CaptureStderr();
    dump_server_list();
    std::string list = testing::internal::GetCapturedStderr();
    size_t at = list.find("server '127.0.0.2' specs '*remote*' server ");
    ASSERT_NE(at, std::string::npos) << list;
    size_t type = list.find(" type ", at);
    EXPECT_EQ(list.substr(type, list.find('\n', type) - type), " type 02040") << list;
    log_set_log_hook(nullptr);
}

}  // namespace
