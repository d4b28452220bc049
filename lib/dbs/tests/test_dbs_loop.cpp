// Serving requests: the loop's return-value rule, the end of input, bad type
// bytes and truncated requests, object ids and the administration slot
// (a query stream cut short is served with the query server, in its tests).

#include "lib/dbs/tests/dbs_test_loop.h"

namespace {

// The expected strings are complete replies, so an extra or missing byte fails a case as surely as
// a wrong number. In these cases the 32-bit return value comes last, after the block if the
// message has one.
TEST_F(DbsLoop, SystemMessagesAnswerWithTheirReturnValue)
{
    // A type 7 request carries a code, a 16-bit length and the block. For code 5 the block holds
    // the client's version: 0x2AC is 684 and gets 0, 0x20C is 524 and also gets 0, 0x2AD is 685
    // and gets 511. The block comes back unchanged even when the version is refused.
    const SystemCase cases[] = {
        {"code 5, the client's version", Wire().u8(7).be32(5).be16(4).be32(0x2AC).b,
         Wire().be16(4).be32(0x2AC).be32(0).b},
        {"code 5, an older compatible version", Wire().u8(7).be32(5).be16(4).be32(0x20C).b,
         Wire().be16(4).be32(0x20C).be32(0).b},
        {"code 5, another version", Wire().u8(7).be32(5).be16(4).be32(0x2AD).b,
         Wire().be16(4).be32(0x2AD).be32(511).b},
        {"code 3 echoes its block", Wire().u8(7).be32(3).be16(5).raw("hello").b,
         Wire().be16(5).raw("hello").be32(0).b},
        {"a session id that names no session", Wire().u8(3).be32(9).u8(1).b, Wire().be32(505).b},
        {"detaching an unattached server", Wire().u8(1).b, Wire().be32(0).b},
        // Code 77 would fail with 215: the reader's 102 shows the handler was skipped.
        {"a block over 4096 bytes is refused by the reader", Wire().u8(7).be32(77).be16(5000).fill(5000, 'x').b,
         Wire().be16(4096).fill(4096, 'x').be32(102).b},
    };
    for (const SystemCase &c : cases)
        EXPECT_EQ(serve(c.request), c.reply) << c.what;
    // Written while the third case was served: 0x2AD is 685, the server's own 0x2AC is 684.
    EXPECT_NE(log_lines.find("Different versions of client (685) and server (684)"), std::string::npos);
}

TEST_F(DbsLoop, AFailureWithoutAnErrorNumberIsAnswered215)
{
    // The empty block is still sent, as a zero length, ahead of the substituted 215.
    EXPECT_EQ(serve(Wire().u8(7).be32(77).be16(0).b), Wire().be16(0).be32(215).b);
    // The substituted number also stays in dbs_errno, so the reply and the variable agree.
    EXPECT_EQ(dbs_errno, 215);
    EXPECT_NE(log_lines.find("Msg type = 7 returned error without setting dbs_errno"), std::string::npos);
}

TEST_F(DbsLoop, RequestsAreServedOneAfterAnother)
{
    // Both requests lie in one stream. If the first reader took a byte too many or too few, the
    // second type byte would be misread and the reply would differ.
    std::string two = Wire().u8(7).be32(3).be16(1).raw("a").u8(1).b;
    EXPECT_EQ(serve(two, 2), Wire().be16(1).raw("a").be32(0).be32(0).b);
}

// Ids start at 1, so the test needs a process in which no object id has been handed out before it
// runs.
TEST(DbsObjectIds, BlocksOf128AndLowestFreeFirst)
{
    int dummy[200];
    // Ids 1 to 128 fill the first block; the 129th pointer forces a second one, covering 129 to
    // 256.
    for (int i = 0; i < 129; ++i)
        EXPECT_EQ(vdb_ptr_to_id(&dummy[i]), i + 1);
    EXPECT_EQ(vdb_id_to_ptr(129), &dummy[128]) << "the 129th id lives in the second block";
    EXPECT_EQ(vdb_free_object_id(5), 0);
    EXPECT_EQ(vdb_id_to_ptr(5), nullptr);
    EXPECT_EQ(vdb_ptr_to_id(&dummy[150]), 5) << "a freed id is handed out again";
    EXPECT_EQ(vdb_id_to_ptr(0), nullptr);
    EXPECT_EQ(vdb_id_to_ptr(-3), nullptr);
    EXPECT_EQ(vdb_id_to_ptr(257), nullptr) << "no third block yet";
    // With two blocks the highest possible id is 256, so 300 is refused with 1, while 200 lies
    // inside the second block and gives 0 although it was not handed out.
    EXPECT_EQ(vdb_free_object_id(300), 1);
    EXPECT_EQ(vdb_free_object_id(200), 0) << "an empty slot of an existing block";
    // Id 5 is in use again, so the lowest free one is 130; freeing the empty slot 200 did not move
    // it to the front.
    EXPECT_EQ(vdb_ptr_to_id(&dummy[151]), 130);
}

// ---------------------------------------------------------------- administration slot

int print_into(void *argument, const char *format, ...)
{
    *static_cast<std::string *>(argument) += format;
    // The format is appended without expanding its arguments, so exact comparison suits messages
    // that have no conversions.
    return 0;
}

DbsControlCommand slot_for(int32_t target, int32_t command, const char *text)
{
    DbsControlCommand c = {};
    c.version = 10;
    c.target = target;
    // The issuer defaults to the user running the test, which is what lets the commands in the
    // first slot test through.
    c.issuer = static_cast<int32_t>(getuid());
    c.command = command;
    std::snprintf(c.text, sizeof c.text, "%s", text);
    return c;
}

TEST(DbsSlot, CommandsOfTheSlot)
{
    std::string printed;
    int32_t me = static_cast<int32_t>(getpid());

    // The process id is off by one, so the call must leave the slot for its real target.
    DbsControlCommand other = slot_for(me + 1, 3, "17");
    EXPECT_EQ(handle_shm_message(&other, print_into, &printed), 0);
    EXPECT_EQ(other.target, me + 1) << "a command for another process stays";

    // The argument is read as octal because of its leading zero: "017" gives 15, not 17.
    DbsControlCommand debug = slot_for(me, 3, "017");
    handle_shm_message(&debug, print_into, &printed);
    EXPECT_EQ(DEBUG_LEVEL, 017);
    EXPECT_EQ(debug.result, 1);
    EXPECT_EQ(debug.target, 0) << "the slot is freed";
    // DEBUG_LEVEL is global, and the next slot test takes 0 as proof that its command did not run.
    DEBUG_LEVEL = 0;

    DbsControlCommand unknown = slot_for(me, 9, "");
    handle_shm_message(&unknown, print_into, &printed);
    // The string is compared whole, so this also shows that the two earlier commands printed
    // nothing.
    EXPECT_EQ(printed, "Unsupported command (ignored).\n");
    EXPECT_EQ(unknown.result, 1);
}

TEST(DbsSlot, OnlyTheDriversUserOrAnAdministratorMayCommand)
{
    std::string printed;
    log_lines.clear();
    log_set_log_hook(keep_log);
    DbsControlCommand c = slot_for(static_cast<int32_t>(getpid()), 3, "777");
    // The issuer differs from the driver's user and not_admin is set; the refusal is tested with
    // both conditions in place.
    c.issuer = static_cast<int32_t>(getuid()) + 4242;
    c.not_admin = 1;
    handle_shm_message(&c, print_into, &printed);
    log_set_log_hook(nullptr);
    EXPECT_EQ(DEBUG_LEVEL, 0) << "not run";
    EXPECT_EQ(c.result, 0);
    // A refused command frees the slot as well; result staying 0 instead of 1 is what tells it
    // from one that was handled.
    EXPECT_EQ(c.target, 0);
    EXPECT_NE(log_lines.find("Command 3 (arg '777') issued by user"), std::string::npos);
}

}  // namespace

// Defined outside the unnamed namespace so that it has external linkage; it ignores its argument
// and returns 1.
int db_initialize_driver(DbsServer *) { return 1; }
