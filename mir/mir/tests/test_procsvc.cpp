// The VM's process services below the built-ins: object ids, the message
// table and its translation, the screen and report texts of the dump, the
// mask-file lines and message events, the first day of the week, and the
// shell command's statuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "lib/al_1/env.h"
#include "lib/al_1/user.h"
#include "mir/mir/bi_shell.h"
#include "mir/mir/extvar.h"
#include "mir/mir/mir_txt.h"
#include "mir/mir/objid.h"
#include "mir/mir/procdump.h"
#include "mir/mir/value.h"
#include "mir/mir/process.h"
#include "mir/mir/vms.h"
#include "tests/support/vse_root.h"

namespace {

// A process of its own for the id tables (the base group owns its memory).
struct IdProcess : ::testing::Test {
    // The header and its id tables live inside the fixture, zeroed for each test, so no id
    // registered by one test is visible in the next.
    ProcessHeader header{};
    ObjectIdTable *tables[OBJID_KINDS] = {};
    ProcessHeader *saved_current = nullptr, *saved_init = nullptr;
    void SetUp() override
    {
        // Both globals are redirected to the same header, so a lookup through the current process
        // and one through the initial process reach the same tables. The old values are kept
        // because other tests in the program may run on real processes.
        saved_current = proces_header;
        saved_init = INIT_PROCES;
        header.object_ids = tables;
        proces_header = INIT_PROCES = &header;
    }
    void TearDown() override
    {
        // The header dies with the fixture, so leaving either global on it would hand a dangling
        // pointer to whatever test runs next.
        proces_header = saved_current;
        INIT_PROCES = saved_init;
    }
};


}  // namespace

// An id belongs to its kind: registering a pointer again under one kind gives the same id back,
// and another kind keeps its own table. 0 stands for "no object" in both directions, and kinds
// outside the table are refused with 0 or null instead of being used as an index.
TEST_F(IdProcess, SamePointerSameIdAndKindsAreIndependent)
{
    int a = 0, b = 0;
    int32_t id1 = pointer_to_id(3, &a);
    ASSERT_NE(id1, 0);
    EXPECT_EQ(pointer_to_id(3, &a), id1);
    int32_t id_kind2 = pointer_to_id(2, &a);
    EXPECT_NE(id_kind2, 0);
    EXPECT_EQ(id_to_pointer(3, id1), &a);
    EXPECT_EQ(id_to_pointer(2, id_kind2), &a);
    EXPECT_EQ(id_to_pointer(1, id1), nullptr) << "kind 1 never registered";
    EXPECT_EQ(pointer_to_id(3, nullptr), 0);
    EXPECT_EQ(pointer_to_id(5, &b), 0);
    EXPECT_EQ(pointer_to_id(-1, &b), 0);
    EXPECT_EQ(id_to_pointer(7, id1), nullptr);
    EXPECT_EQ(id_to_pointer(3, 0), nullptr);
    EXPECT_EQ(id_to_pointer(3, int32_t(0x80000001u)), nullptr) << "a negative id designates nothing";
    // The upper seven bits of a valid id are kept and the slot number in the low 24 bits is set to
    // its maximum, so the lookup has to stop at the end of an existing chain.
    EXPECT_EQ(id_to_pointer(3, (id1 & 0x7F000000) | 0xFFFFFF), nullptr) << "beyond the chain";
    EXPECT_EQ(uint32_t(id1) >> 31, 0u);
}

TEST_F(IdProcess, FreedSlotsAreReusedAndChainsGrowByBlocks)
{
    // Ten pointers 2048 bytes apart share bits 4..10: one bucket, two blocks.
    alignas(4096) static char area[2048 * 10];
    int32_t ids[10];
    for (int i = 0; i < 10; ++i) ids[i] = pointer_to_id(4, area + 2048 * i);
    for (int i = 0; i < 10; ++i) {
        // The low 24 bits number the slots of a chain from 1, in order of registration: the first
        // pointer gets 1 and the tenth gets 10. Starting at 1 keeps a valid id apart from 0.
        EXPECT_EQ(ids[i] & 0xFFFFFF, i + 1) << i;
        EXPECT_EQ(id_to_pointer(4, ids[i]), area + 2048 * i);
    }
    EXPECT_EQ(free_object_id(4, ids[0]), 0);
    EXPECT_EQ(id_to_pointer(4, ids[0]), nullptr);
    // Freeing id 0 is accepted as nothing to do, while a slot number past the allocated blocks,
    // here 500 in a chain of ten entries, reports 1.
    EXPECT_EQ(free_object_id(4, 0), 0);
    EXPECT_EQ(free_object_id(4, (ids[0] & 0x7F000000) | 500), 1) << "no such block";
    // The first slot of the chain is free again: the next pointer of that
    // bucket takes it.
    alignas(4096) static char later[4096];
    // The new area is also aligned to 4096, so its bits 4..10 are zero like those of the first ten
    // pointers. The reused slot yields the very same id, which means an id must not be kept after
    // it is freed: it may later designate another object.
    EXPECT_EQ(pointer_to_id(4, later), ids[0]);
}

// ---------------------------------------------------------------- messages

TEST(MirText, TranslationsMustTakeTheDefaultsArguments)
{
    struct Case {
        const char *original, *translation;
        int want;
    };
    // Conversions have to agree in order, type and length modifier, because the caller's arguments
    // stay the same whatever the language. Swapping "%s" and "%d" therefore fails although both
    // are present, and "%lo" does not match "%o". "%%" takes no argument and may move or appear
    // freely, while "%*d" takes two arguments and cannot be replaced by "%d".
    static const Case cases[] = {
        {"Type mismatch", "Typen passen nicht", 1},
        {"%s index %d out of dims [%d] %d", "%s: Index %d ausserhalb [%d] %d", 1},
        {"%s index %d", "%d index %s", 0},
        {"Error %d on system", "Error %n on system", 0},
        {"Error %d on system", "Error %s on system", 0},
        {"Field (%s,%lo) different from dd (%lo)", "(%s,%lo) / (%o)", 0},
        {"100%% done %d", "%d, 100%%", 1},
        {"width %*d", "width %d", 0},
        {"Not an array", "%s", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mir_text_conversions_match(c.original, c.translation), c.want) << c.translation;
}

TEST(MirText, ALanguageFileChangesOnlyWhatItRedefinesSoundly)
{
    vse_test::VseRoot root;
    set_vse(root.root().c_str());
    // The three entries take different paths: one is usable, one has its conversions swapped, and
    // one lacks its closing quote.
    root.write("lib/textinf/mrtext02",
               "# a translation\n"
               "MR_TYPEMIS \"Typen passen nicht\"\n"
               "MR_INDEXOUT \"%d index %s\"\n"
               "MR_NOTARRAY \"unterminated\n");
    init_mir_text();
    const char old_language = user_info.language;
    user_info.language = '2';
    unsetenv("AL_TEXT_LANG");
    // Unusable lines do not make the load fail: the result is 0 although two of the three entries
    // are skipped.
    EXPECT_EQ(init_messages(), 0);
    EXPECT_STREQ(MR_TYPEMIS, "Typen passen nicht");
    EXPECT_STREQ(MR_INDEXOUT, "%s index %d out of dims [%d] %d") << "other conversions: default kept";
    EXPECT_STREQ(MR_NOTARRAY, "Not an array") << "a malformed line leaves the default";
    EXPECT_STREQ(MR_DEBUGGER, "Debugger");
    EXPECT_STREQ(MR_DBG_STATUS, "Debugger");
    user_info.language = '3';
    // The defaults are set up again first, so the translation loaded for language 2 is gone when
    // the missing file makes init_messages return -1.
    init_mir_text();
    EXPECT_EQ(init_messages(), -1) << "no file for language 3";
    EXPECT_STREQ(MR_TYPEMIS, "Type mismatch");
    user_info.language = old_language;
}

// ---------------------------------------------------------------- dump texts

TEST(ProcessDump, ScreenBytesBecomeText)
{
    struct Case {
        std::string bytes, want;
    };
    // Literals are split after a hex escape because the escape would otherwise swallow following
    // hex digits, as with the "A" after \x8c. The last input gives its length of 6 explicitly
    // since it contains a zero byte; zero and \x9f vanish, \x7f and \xa0 pass through.
    const Case cases[] = {
        {"\x8c" "AB  " "\x8b" "  ", "AB##  "},                 // highlighted blanks print as "#"
        {"\x80\x88\x81\n\x89 \x89\n\x82\x88\x83", "+-+\n| |\n+-+"},  // a box
        {"a\x1b" "Xb", "ab"},                                     // escape hides the next byte
        {"a\n\nb\n\rc", "a\nbc"},   // a newline before a line end is dropped; 13 itself prints nothing
        {std::string("x\0\x7f\x9f\xa0y", 6), "x\x7f\xa0y"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(log_screen_text(reinterpret_cast<const unsigned char *>(c.bytes.data()), c.bytes.size()),
                  c.want);
}

TEST(ProcessDump, ReportsListIsReadWithinItsLength)
{
    // An item is three leading bytes, a name of 12, a two-digit description length and the
    // description, so the first takes 3 + 12 + 2 + 5 = 22 bytes. The output puts an "r" before the
    // name. The trailing "+xx" produces no line.
    std::string list = std::string("Aab") + "report000001" + "05" + "First" + "Bcd" + "report000002" +
                       "03" + "Two" + "+xx";
    EXPECT_EQ(log_reports_text(list.data(), list.size()),
              "report name 'rreport000001' : First\nreport name 'rreport000002' : Two\n");
    // Cut inside the second item's description: only the first is read.
    EXPECT_EQ(log_reports_text(list.data(), 22 + 17 + 1),
              "report name 'rreport000001' : First\n");
    EXPECT_EQ(log_reports_text("Aab", 3), "");
    EXPECT_EQ(log_reports_text("Aabreport000001x9First", 22), "") << "a length that is no number";
}

// ---------------------------------------------------------------- messages

TEST(Vms, MaskFileLines)
{
    struct Case {
        const char *line;
        int taken;
        const char *mask, *object;
        int add, boot;
    };
    // Fields are separated by colons or commas. "y" and "yes" both set add_mask, and the fourth
    // field counts as boot when it reads "boot", not "later". A comment line, an empty mask or
    // object, or a missing third field rejects the line.
    static const Case cases[] = {
        {"news:oxnews:y\n", 1, "news", "oxnews", 1, 0},
        {"news,oxnews,n,boot", 1, "news", "oxnews", 0, 1},
        {"news:oxnews:yes:later", 1, "news", "oxnews", 1, 0},
        {"# news:oxnews:y", 0, "", "", 0, 0},
        {":oxnews:y", 0, "", "", 0, 0},
        {"news::y", 0, "", "", 0, 0},
        {"news:oxnews", 0, "", "", 0, 0},
    };
    for (const Case &c : cases) {
        VmsMaskEntry e{};
        ASSERT_EQ(vms_parse_mask_line(c.line, &e), c.taken) << c.line;
        if (!c.taken) continue;
        EXPECT_STREQ(e.mask, c.mask);
        EXPECT_STREQ(e.object, c.object);
        EXPECT_EQ(e.add_mask, c.add) << c.line;
        EXPECT_EQ(e.boot, c.boot) << c.line;
    }
    // The prefix has 14 characters, so the line is 264 long; its first three fields would be
    // accepted on their own.
    std::string long_line = "news:oxnews:y:" + std::string(250, 'x');
    VmsMaskEntry e{};
    EXPECT_EQ(vms_parse_mask_line(long_line.c_str(), &e), 0) << "over 254 characters";
}

TEST(Vms, MessageEventCarriesTypeAndSender)
{
    int32_t longs[14];
    for (int i = 0; i < 14; ++i) longs[i] = 100 + i;
    int32_t event[VMS_EVENT_WORDS];
    // The first two words are replaced by the event type 18 and the sender 9, so 100 and 101 do
    // not appear; the words from index 2 on keep their positions.
    vms_build_event(longs, 12, 9, event);
    EXPECT_EQ(event[0], 18);
    EXPECT_EQ(event[1], 9);
    for (int i = 2; i < 12; ++i) EXPECT_EQ(event[i], 100 + i);
    // The same array is used again and still holds 104 and up from the first call, so the zeros
    // below show that the unused words are really cleared.
    vms_build_event(longs, 4, 3, event);
    EXPECT_EQ(event[3], 103);
    EXPECT_EQ(event[4], 0) << "missing words are 0";
    EXPECT_EQ(event[11], 0);
}

TEST(ExternalVariables, TableAndFirstDay)
{
    EXPECT_EQ(count_extern_symbols(), 44);
    char line[128];
    // Entries are addressed by position, so inserting one into the table shifts these indexes as
    // well as changing the count.
    EXPECT_STREQ(ext_var_declaration(&ext_var_tbl[14], line, sizeof line), "extern long pid");
    EXPECT_STREQ(ext_var_declaration(&ext_var_tbl[28], line, sizeof line), "extern string spool.device(14)");
    EXPECT_STREQ(ext_var_declaration(&ext_var_tbl[3], line, sizeof line), "extern string language$(1) based");
    // Digits 1 to 7 follow (digit + 4) % 7 + 1: '1' gives 6, '2' gives 7 and '3' wraps to 1.
    // Anything else, such as '9' or an unset digit, is treated like '1'.
    const struct {
        char digit;
        int day;
    } days[] = {{'1', 6}, {'2', 7}, {'3', 1}, {'4', 2}, {'5', 3}, {'6', 4}, {'7', 5}, {'9', 6}, {'\0', 6}};
    for (auto d : days) EXPECT_EQ(ext_first_day(d.digit), d.day) << d.digit;
}

// ---------------------------------------------------------------- shell

TEST(Shell, StatusesOfTheCommandOnly)
{
    EXPECT_EQ(mul_blocking_shell("exit 3", 0), 3);
    // The shell kills itself, and death by a signal is reported as 128 plus the signal number: 128
    // + 9 = 137.
    EXPECT_EQ(mul_blocking_shell("kill -9 $$", 0), 137);
    EXPECT_EQ(mul_blocking_shell("exit 0", SHELL_NO_WAIT), 0);
    // Another child of the VM keeps its exit status for its owner.
    pid_t other = fork();
    // This child ends after 0.2 s, while the command below is still running. Were the shell
    // function to wait for any child, it would collect this one and the waitpid for it would fail.
    if (other == 0) {
        usleep(200000);
        _exit(7);
    }
    ASSERT_GT(other, 0);
    EXPECT_EQ(mul_blocking_shell("sleep 0.4; exit 2", 0), 2);
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    // The command sees descriptors 0..2 only.
    int extra = open("/dev/null", O_RDONLY);
    ASSERT_GE(extra, 3);
    // The descriptor is opened without close-on-exec, so it would reach the command unless closed
    // on the way. "test -e" exits with 1 when the entry does not exist.
    std::string probe = "test -e /proc/self/fd/" + std::to_string(extra);
    EXPECT_EQ(mul_blocking_shell(probe.c_str(), 0), 1);
    close(extra);
}

TEST(Shell, EmptyCommandOnATerminalPrompts)
{
    int master = -1;
    // The child gets a terminal of its own as standard input and output, and passes the shell's
    // status on as its exit code; the parent plays the user at the master side.
    pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) _exit(mul_blocking_shell("", 0));
    std::string seen;
    char buffer[256];
    bool sent = false;
    // At most 200 waits of 50 ms bound the idle time to about ten seconds. Normally the loop ends
    // earlier, when reading the master fails or returns nothing because the child's side has
    // closed.
    for (int round = 0; round < 200; ++round) {
        fd_set in;
        FD_ZERO(&in);
        FD_SET(master, &in);
        timeval t{0, 50000};
        if (select(master + 1, &in, nullptr, nullptr, &t) > 0) {
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            seen.append(buffer, size_t(n));
        }
        // The search runs over everything received so far, since the prompt may arrive in pieces.
        // The flag is needed because the prompt stays in that text and would trigger the answer
        // again.
        if (!sent && seen.find("vshell" VSE_RELEASE " > ") != std::string::npos) {
            ASSERT_EQ(write(master, "exit 5\n", 7), 7);
            sent = true;
        }
    }
    int status = 0;
    // The master is closed after the child has been collected; closing it earlier would hang up
    // the terminal and could end the child by a signal instead of its exit status.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(master);
    EXPECT_NE(seen.find("vshell" VSE_RELEASE " > "), std::string::npos) << seen;
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 5);
}

// ---------------------------------------------------------------- the event boundary

// The display link's event posting as this test program provides it (the
// conversion into the display form is the VM's own): the event is kept,
// the post succeeds while `event_post_ok`.
static int32_t posted_event[VMS_EVENT_WORDS];
static int posted_count = 0;
static bool event_post_ok = true;
int ds_send_event(void *event)
{
    std::memcpy(posted_event, event, sizeof posted_event);
    // Attempts are counted, including those that are made to fail.
    ++posted_count;
    return event_post_ok ? 1 : 0;
}

TEST_F(IdProcess, AMessageWithAnEventIsQueuedOnlyWhenTheEventIsPosted)
{
    // The fixture's header is the current process, so its pid 5 becomes the sender of the messages
    // below.
    header.pid = 5;
    ProcessHeader receiver{};
    receiver.pid = 6;
    // The receiver has to be in the process table to be found by pid 6. It is a local object, so
    // it must be taken out again before the test returns.
    add_process_to_table(&receiver);
    int32_t longs[12];
    for (int i = 0; i < 12; ++i) longs[i] = 1000 + i;

    // The length -1 lets the text's own length count, and success returns the receiver's pid. The
    // type 9 given here does not survive, because the message comes with an event.
    EXPECT_EQ(send_vms("with event", -1, longs, 12, 9, "", 6), 6);
    EXPECT_EQ(posted_count, 1);
    // The display form: type, receiver, sender, then the words the message
    // event's layout carries (the array's third and fourth elements).
    EXPECT_EQ(posted_event[0], 18);
    EXPECT_EQ(posted_event[1], 6) << "the event is addressed to the receiver";
    EXPECT_EQ(posted_event[2], 5) << "the sender";
    EXPECT_EQ(posted_event[3], 1002);
    EXPECT_EQ(posted_event[4], 1003);
    ASSERT_NE(receiver.message_first, nullptr);
    EXPECT_EQ(receiver.message_first->id, 0) << "an event message has type 0";
    EXPECT_EQ(receiver.message_first->type, 5) << "the bucket's type word is the sender";
    EXPECT_EQ(std::string(receiver.message_first->data, size_t(receiver.message_first->length)), "with event");

    event_post_ok = false;
    EXPECT_EQ(send_vms("lost", -1, longs, 3, 0, "", 6), 0) << "a failed post delivers nothing";
    // First and last are still the same bucket, so the failed send queued nothing behind the
    // earlier message.
    EXPECT_EQ(receiver.message_first, receiver.message_last);
    // Posting is still set to fail here, so success shows that a message without event words does
    // not go through the post at all.
    EXPECT_EQ(send_vms("typed", -1, nullptr, 0, 4, "", 6), 6) << "no event: nothing to post";
    ASSERT_NE(receiver.message_last, nullptr);
    EXPECT_EQ(receiver.message_last->id, 4);
    EXPECT_EQ(send_vms("nobody", -1, nullptr, 0, 4, "", 4711), 0);
    EXPECT_EQ(send_vms("no mask", -1, nullptr, 0, 4, "", 0), 0) << "a broadcast needs a mask";
    event_post_ok = true;
    remove_process_from_table(&receiver);
}
