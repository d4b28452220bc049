// The driver framework's loop served with the query server: bad input, also
// a query stream the server reads cut short, ends the connection.
#include "lib/dbs/tests/dbs_test_loop.h"

namespace {

// How the process ends on bad input: (status, reply bytes).
struct EndCase {
    const char *what;
    std::string request;
    int status;
};

TEST_F(DbsLoop, BadInputEndsTheConnection)
{
    const EndCase cases[] = {
        {"end of input before any request", "", 0},
        {"a truncated request", Wire().u8(7).be32(3).be16(10).raw("abc").b, 0},
        {"a type byte outside 0..14", Wire().u8(99).b, 1},
        {"type 15", Wire().u8(15).b, 1},
        {"a dictionary cut short", Wire().u8(8).be32(1).b, 0},
        {"a query stream cut short", Wire().u8(10).be32(0).be32(1).b, 0},
    };
    for (const EndCase &c : cases) {
        auto r = vse_test::in_child([&] {
            std::string reply = serve(c.request);
            std::printf("served, reply %zu bytes\n", reply.size());
            return 42;
        });
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.out, "") << c.what << ": nothing after the end";
    }
}

}  // namespace

int db_initialize_driver(DbsServer *) { return 1; }
