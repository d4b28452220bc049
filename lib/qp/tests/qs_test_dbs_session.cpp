// The driver framework's buffered updates served with the query server,
// which runs them: in sequence order across tables, waiting for a missing
// dictionary, and asking for missing referenced dictionaries in rounds.
#include "lib/dbs/tests/dbs_test_session.h"

namespace {

TEST_F(DbsSessions, BufferedUpdatesRunInSequenceOrderAcrossTables)
{
    int32_t s = start();
    send_dd(s, simple("tupda001"));
    send_dd(s, simple("tupdb001"));
    tables.insert("tupda0011");
    tables.insert("tupdb0011");
    // The rows of a table of the simple layout, as the client sends them.
    auto rows = [](std::vector<dbs_test::UpdateRow> list) { return simple("any").update_rows(list); };
    std::string body = Wire().u8(11).be32(s).be16(2).raw("tupda001").be16(1).b +
                       rows({dub_row(1, 1, 11, 12), dub_row(3, 1, 13, 12)}) + Wire().raw("tupdb001").be16(1).b +
                       rows({dub_row(2, 1, 22, 12), dub_row(4, 2, 24, 12), dub_row(5, 1, 25, 12)});
    calls.clear();
    EXPECT_EQ(serve(body), Wire().be32(0).b);
    std::vector<std::string> want = {
        "exec_row tupda0011 22 0 key 11", "exec_row tupdb0011 22 0 key 22", "exec_row tupda0011 22 0 key 13",
        "exec_row tupdb0011 14 0 key 24", "exec_row tupdb0011 21 0 key 24", "exec_row tupdb0011 22 0 key 25",
    };
    EXPECT_EQ(calls_matching("exec_row"), want);
    EXPECT_EQ(db(s, 0x8000 | DB_TRANS_NOT_ACTIVE), 203) << "the updates changed data";

    // A row whose sequence is below 1 fails the request instead of vanishing.
    calls.clear();
    EXPECT_EQ(be32(serve(Wire().u8(11).be32(s).be16(1).raw("tupda001").be16(1).b + rows({dub_row(0, 1, 5, 12)})), 0),
              215);
    EXPECT_TRUE(calls_matching("exec_row").empty());
    // A row block that is not whole rows of the table is refused.
    EXPECT_EQ(be32(serve(Wire().u8(11).be32(s).be16(1).raw("tupda001").be16(1).be32(10).be32(1).fill(10, 'x').b), 0),
              102);
    // A failing row: 520 with its sequence, table and company.
    fail_row_action = 21;
    fail_errno = 111;
    std::string reply = serve(Wire().u8(11).be32(s).be16(1).raw("tupda001").be16(1).b +
                              rows({dub_row(7, 1, 70, 12), dub_row(8, 2, 80, 12)}));
    EXPECT_EQ(reply, Wire().be32(520).be32(111).raw("tupda001").be16(1).be32(0).b);
    // With the flags of an immediate action the row's own error is the answer.
    reply = serve(Wire().u8(11).be32(s).be16(1).raw("tupda001").be16(1).b + rows({dub_row(9, 2, 90, 12, 0x1000)}));
    EXPECT_EQ(reply, Wire().be32(111).b);
}

TEST_F(DbsSessions, AnUpdateWhoseTableLacksADictionaryWaitsForIt)
{
    int32_t s = start();
    send_dd(s, simple("tfirst01"));
    send_dd(s, simple("tthird01"));
    tables = {"tfirst011", "tsecnd011", "tthird011"};
    auto rows = [](dbs_test::UpdateRow r) { return simple("any").update_rows({r}); };
    std::string body = Wire().u8(11).be32(s).be16(3).b + Wire().raw("tfirst01").be16(1).b + rows(dub_row(1, 1, 1, 12)) +
                       Wire().raw("tsecnd01").be16(1).b + rows(dub_row(2, 1, 2, 12)) + Wire().raw("tthird01").be16(1).b +
                       rows(dub_row(3, 1, 3, 12)) + "\x07";
    calls.clear();
    std::string copy = body;
    Stream *in = sopenFixedByteArray(copy.data(), static_cast<int>(copy.size()), "r");
    Stream *out = sopenVariableByteArray("w+", 0, 0);
    dbs_serve_request(in, out);
    EXPECT_EQ(sgetc(in), 7) << "the whole payload was read";
    sclose(in);
    sflush(out);
    unsigned char *start_p = nullptr;
    int length = 0;
    getByteArrayProperties(out, &start_p, &length);
    std::string reply(reinterpret_cast<char *>(start_p), static_cast<size_t>(length));
    sclose(out);
    EXPECT_EQ(reply, Wire().be32(513).be32(1).missing("tsecnd01", 1).b);
    EXPECT_TRUE(calls_matching("exec_row").empty());
    // The client sends the dictionary and repeats with no tables: all three run in order.
    send_dd(s, simple("tsecnd01"));
    EXPECT_EQ(serve(Wire().u8(11).be32(s).be16(0).b), Wire().be32(0).b);
    std::vector<std::string> want = {"exec_row tfirst011 22 0 key 1", "exec_row tsecnd011 22 0 key 2",
                                     "exec_row tthird011 22 0 key 3"};
    EXPECT_EQ(calls_matching("exec_row"), want);
}

TEST_F(DbsSessions, MissingReferencedDictionariesAreAskedInRoundsOf256)
{
    int32_t s = start();
    DdPayload p = simple("trefs001");
    p.col("Refcntu", 4, 3).col("Refcntd", 4, 3);
    for (int i = 0; i < 300; ++i) {
        char name[9];
        std::snprintf(name, sizeof name, "r%07d", i);
        p.from_refs.push_back({"trefs001.k", std::string(name) + ".k", 8});
    }
    send_dd(s, p);
    tables.insert("trefs0011");
    std::string update = Wire().u8(11).be32(s).be16(1).raw("trefs001").be16(1).b + p.update_rows({dub_row(1, 1, 1, 20)});
    std::string reply = serve(update);
    ASSERT_GE(reply.size(), 8u);
    EXPECT_EQ(be32(reply, 0), 513);
    EXPECT_EQ(be32(reply, 4), 256) << "the first round is full";
    for (int i = 0; i < 256; ++i) {
        char name[9];
        std::snprintf(name, sizeof name, "r%07d", i);
        send_dd(s, simple(name));
    }
    reply = serve(Wire().u8(11).be32(s).be16(0).b);
    EXPECT_EQ(be32(reply, 0), 513);
    EXPECT_EQ(be32(reply, 4), 44) << "the rest in the second round";
    EXPECT_EQ(reply.substr(8, 8), "r0000256");
}

}  // namespace

int db_initialize_driver(DbsServer *) { return 1; }
