// The DDC link against a scripted server: handshakes and initiating
// messages, separators, request texts and allowed_msglen, every result of
// ddc_get_reply with the counts of the shared block, list records, groups,
// stop, ready and abort, malformed input, a server in a process of its own
// and a driver process killed while it holds a semaphore.
#include "cint/ddc/tests/ddc_driver.h"
#include "lib/al_1/log.h"

#include <pwd.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <vector>

namespace ddc_test {
namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

using DdcLink = DdcFixture;

// The program's own log files (not the two message logs of the link).
std::string program_logs(const vse_test::VseRoot &root)
{
    std::string all;
    for (const auto &e : std::filesystem::directory_iterator(root.path("log"))) {
        std::string name = e.path().filename().string();
        if (name != "log.ddc_msg" && name != "log.ddc_offline") all += root.read("log/" + name);
    }
    return all;
}

struct InitCase {
    const char *text;
    int want;
    const char *error;
};

TEST_F(DdcLink, InitiatingMessageGivesDriverIdAndFlagsOrNamesWhatIsMissing)
{
    static const InitCase cases[] = {
        {"DRV01,DDC_INIT,1,0", 0, ""},
        {",x,1,1", -1, "No driver name specified in ',x,1,1'\n"},
        {"DRV01,x", -1, "No information to send func. in 'DRV01,x'\n"},
        {"DRV01,x,1", -1, "No information to send menus in 'DRV01,x,1'\n"},
        {"DRV01,x,1,", -1, "No information to send menus in 'DRV01,x,1,'\n"},
        {"DRIVER_ID_LONGER_THAN_14,x,0,1", 0, ""},
    };
    ASSERT_EQ(ddc_create_driver_queues("drv.in", "drv.lvf"), 0);
    root.write("srv.q", "");
    server = MSltOpen(1, root.path("srv.q").c_str(), 1, 1);
    for (const InitCase &c : cases) {
        // Order 2: the server's handshake comes first, the driver sends none.
        ASSERT_TRUE(put(msgid_in, DDC_MT_HANDSHAKE, ""));
        ASSERT_TRUE(put(msgid_in, DDC_MT_INIT, c.text));
        testing::internal::CaptureStderr();
        EXPECT_EQ(ddc_open_server_queue("srv.q", 2), c.want) << c.text;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error) << c.text;
        EXPECT_EQ(take(server), "none");
    }
    EXPECT_STREQ(ddc_driver_id(), "DRIVER_ID_LONG");
    EXPECT_EQ(ddc_send_functions_flag(), '0');
    EXPECT_EQ(ddc_send_menus_flag(), '1');
    // A server slot that does not exist fails the handshake of order 0.
    EXPECT_EQ(ddc_open_server_queue("no-such-file", 0), -1);
}

TEST_F(DdcLink, BlockSemaphoresAndKeyFilesBelongToTheInstallationsGroup)
{
    // As root the test gives the installation another group.
    const gid_t group = geteuid() == 0 ? 65534 : getegid();
    ASSERT_EQ(chown(root.root().c_str(), uid_t(-1), group), 0);
    connect();
    struct stat st;
    for (std::string f : {"shm91.", "sem99."}) {
        f += std::to_string(getpid());
        ASSERT_EQ(lstat(f.c_str(), &st), 0) << f;
        EXPECT_EQ(st.st_mode & 0777, 0660u) << f;
        EXPECT_EQ(st.st_gid, group) << f;
    }
    key_t shm_key = ftok(("shm91." + std::to_string(getpid())).c_str(), 91);
    key_t sem_key = ftok(("sem99." + std::to_string(getpid())).c_str(), 99);
    struct shmid_ds shm;
    ASSERT_EQ(shmctl(shmget(shm_key, 0, 0), IPC_STAT, &shm), 0);
    EXPECT_EQ(shm.shm_perm.mode & 0777, 0660u);
    EXPECT_EQ(shm.shm_perm.gid, group);
    struct semid_ds sem;
    union {
        int val;
        struct semid_ds *buf;
    } arg;
    arg.buf = &sem;
    ASSERT_EQ(semctl(semget(sem_key, 0, 0), 0, IPC_STAT, arg), 0);
    EXPECT_EQ(sem.sem_perm.mode & 0777, 0660u);
    EXPECT_EQ(sem.sem_perm.gid, group);
    // The queues too: the post boxes of a VM of another user of the
    // installation take them.
    struct msqid_ds q;
    ASSERT_EQ(msgctl(msgid_in, IPC_STAT, &q), 0);
    EXPECT_EQ(q.msg_perm.mode & 0777, 0660u);
    EXPECT_EQ(q.msg_perm.gid, group);
}

TEST_F(DdcLink, KeyFilesAreNotMadeThroughLinks)
{
    ASSERT_EQ(symlink("/tmp/ddc-elsewhere", "drv.in"), 0);
    EXPECT_EQ(ddc_create_driver_queues("drv.in", "drv.lvf"), -1);
    EXPECT_NE(access("/tmp/ddc-elsewhere", F_OK), 0);
    EXPECT_EQ(sysv_objects("msg"), 0);
    unlink("drv.in");
}

DDC_REQUEST request(const char *terminal, int kind)
{
    DDC_REQUEST r{};
    r.terminal_id = const_cast<char *>(terminal);
    r.kind = kind;
    static char t[10][4] = {"t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9", "t10"};
    char **slots[] = {&r.t1, &r.t2, &r.t3, &r.t4, &r.t5, &r.t6, &r.t7, &r.t8, &r.t9, &r.t10};
    for (int i = 0; i < 10; i++) *slots[i] = t[i];
    return r;
}

TEST_F(DdcLink, RequestTextsCarryTheirFieldsInOrderWithTheSeparatorSet)
{
    connect();
    static char e1[] = "x1", e2[] = "x2";
    char *extra[] = {e1, e2};
    DDC_REQUEST r = request("T1", 3);
    r.n_extra = 2;
    r.extra = extra;
    EXPECT_EQ(ddc_send_request(&r), 1);
    EXPECT_EQ(take(server), "1:T1,DDC_REQUEST,3,t4,t3,t5,t7,t8,t9,t10,t1,t2,t6,x1,x2");
    EXPECT_EQ(ddc_shared_word(3), 1);

    // Without a separator set the fields run together; a semicolon is
    // exported for the server's programs too.
    sep[0] = '\0';
    r.n_extra = 0;
    EXPECT_EQ(ddc_send_request(&r), 1);
    EXPECT_EQ(take(server), "1:T1DDC_REQUEST3t4t3t5t7t8t9t10t1t2t6");
    ddc_set_separation(";x");
    EXPECT_STREQ(getenv("DDC_DELIMETER"), ";");
    EXPECT_EQ(separation_char, ';');
    r.t1 = nullptr;
    EXPECT_EQ(ddc_send_request(&r), 1);
    EXPECT_EQ(take(server), "1:T1;DDC_REQUEST;3;t4;t3;t5;t7;t8;t9;t10;;t2;t6");
    EXPECT_EQ(ddc_send_request(nullptr), 0);
    EXPECT_EQ(ddc_shared_word(3), 3);

    DDC_LVF_REPEAT rep{const_cast<char *>("T9"), const_cast<char *>("A"), const_cast<char *>("B"), 42};
    EXPECT_EQ(ddc_send_LVF_repeat(&rep), 1);
    EXPECT_EQ(take(server), "12:T9;DDC_LIST_REPEAT;A;42;B");
}

TEST_F(DdcLink, AllowedMsglenRefusesOneByteMoreAndLogsOfflineRequests)
{
    connect();
    DDC_REQUEST r = request("T1", 0);
    std::string text = "T1,DDC_REQUEST,0,t4,t3,t5,t7,t8,t9,t10,t1,t2,t6";
    allowed_msglen = int(text.size());
    ddc_logging = 1;
    EXPECT_EQ(ddc_send_request(&r), 1);
    EXPECT_EQ(take(server), "1:" + text);
    EXPECT_EQ(ddc_shared_word(3), 1);
    allowed_msglen = int(text.size()) - 1;
    EXPECT_EQ(ddc_send_request(&r), -2);
    EXPECT_EQ(take(server), "none");
    EXPECT_EQ(ddc_shared_word(3), 1);
    // Only requests of kind 0 go to the offline log.
    r.kind = 5;
    EXPECT_EQ(ddc_send_request(&r), -2);
    const std::string offline = root.read("log/log.ddc_offline");
    EXPECT_TRUE(has(offline, "Offline request '" + text + "' from terminal 'T1' received, exceeding length = " +
                                 std::to_string(text.size()) + " \n at local time: "))
        << offline;
    EXPECT_FALSE(has(offline, "DDC_REQUEST,5")) << offline;
    EXPECT_TRUE(has(root.read("log/log.ddc_msg"), "Outgoing: " + text + " at local time: ")) << root.read("log/log.ddc_msg");
    // Whatever the program allows, a text must fit a message.
    allowed_msglen = 100000;
    std::string big(1100, 'b');
    r.t1 = big.data();
    EXPECT_EQ(ddc_send_request(&r), -2);
    EXPECT_EQ(ddc_shared_word(3), 1);
}

// One reply as the server writes it: fields 1 to 13 and two more.
std::string reply_text(const std::string &field4)
{
    return "T1,DDC_REPLY,7," + field4 + ",9,six,seven,eight,nine,ten,eleven,twelve,thirteen,r1,r2";
}

struct Buffers {
    char f1[15], f11[15], f12[41], f6[13], f13[5], f7[13], f8[DDC_MSGLEN], f9[DDC_MSGLEN], f10[DDC_MSGLEN],
        rest[DDC_MSGLEN];
    char h3[9], h6[15], g3[9], g6[15];
    DDC_REPLY reply{f1, 0, 0, 0, f11, f12, f6, f13, f7, f8, f9, f10, rest};
    DDC_LVF_HEADER header{h3, h6, 0, 0}, header2{g3, g6, 0, 0};
    int get(int wait) { return ddc_get_reply(&reply, &header, &header2, wait); }
};

TEST_F(DdcLink, RepliesFillTheRecordAndCompleteTheirRequest)
{
    const passwd *pw = getpwuid(getuid());
    root.write(std::string("lib/user/u/u") + (pw ? pw->pw_name : "root"), "timezone: UTC\n");
    log_set_progname("ddc_driver", 1);
    connect();
    DDC_REQUEST r = request("T1", 1);
    ASSERT_EQ(ddc_send_request(&r), 1);
    ASSERT_EQ(ddc_send_request(&r), 1);
    EXPECT_EQ(ddc_shared_word(3), 2);
    Buffers b;
    ddc_logging = 2;
    // A form-field message before it is not a reply: dropped.
    ASSERT_TRUE(put(msgid_in, DDC_MT_FORM_FIELD, "stray"));
    ASSERT_TRUE(put(msgid_in, DDC_MT_REQUEST, reply_text("2")));
    EXPECT_EQ(b.get(0), 1);
    EXPECT_EQ(ddc_shared_word(3), 2);   // field 4 is 2: still outstanding
    ASSERT_TRUE(put(msgid_in, DDC_MT_REQUEST, reply_text("0")));
    EXPECT_EQ(b.get(1), 1);
    EXPECT_EQ(ddc_shared_word(3), 1);
    EXPECT_STREQ(b.f1, "T1");
    EXPECT_EQ(b.reply.num3, 7);
    EXPECT_EQ(b.reply.num4, 0);
    EXPECT_EQ(b.reply.num5, 9);
    EXPECT_STREQ(b.f6, "six");
    EXPECT_STREQ(b.f7, "seven");
    EXPECT_STREQ(b.f8, "eight");
    EXPECT_STREQ(b.f10, "ten");
    EXPECT_STREQ(b.f11, "eleven");
    EXPECT_STREQ(b.f12, "twelve");
    EXPECT_STREQ(b.f13, "thir");   // cut to its buffer of 5
    EXPECT_STREQ(b.rest, "r1 r2");
    EXPECT_TRUE(has(root.read("log/log.ddc_msg"), "Incoming: " + reply_text("0") + " at UCT time: "));
    ASSERT_TRUE(put(msgid_in, DDC_MT_REQUEST, reply_text("1")));
    EXPECT_EQ(b.get(0), 1);
    EXPECT_EQ(ddc_shared_word(3), 0);
    // A reply with too few fields and a field 4 that is no number: missing
    // numbers, empty texts, nothing completed.
    ASSERT_EQ(ddc_send_request(&r), 1);
    ASSERT_TRUE(put(msgid_in, DDC_MT_REQUEST, "T2,DDC_REPLY,x,1y"));
    EXPECT_EQ(b.get(0), 1);
    EXPECT_EQ(b.reply.num3, -1);
    EXPECT_EQ(b.reply.num4, -1);
    EXPECT_EQ(b.reply.num5, -1);
    EXPECT_STREQ(b.f12, "");
    EXPECT_STREQ(b.rest, "");
    EXPECT_EQ(ddc_shared_word(3), 1);
    EXPECT_TRUE(has(program_logs(root), "field is not a number")) << program_logs(root);
    // Nothing there: 0 without waiting.
    EXPECT_EQ(b.get(0), 0);
}

TEST_F(DdcLink, NoticesOfPendingListRecordsDoubleTheResult)
{
    connect();
    Buffers b;
    // A notice and a reply: the notice fills the header, the reply counts twice.
    ASSERT_TRUE(put(msgid_in, DDC_MT_LIST_START, "T1,DDC_LIST_START,LIST1,4,5,ident"));
    ASSERT_TRUE(put(msgid_in, DDC_MT_REQUEST, reply_text("0")));
    EXPECT_EQ(b.get(1), 2);
    EXPECT_STREQ(b.h3, "LIST1");
    EXPECT_STREQ(b.h6, "ident");
    EXPECT_EQ(b.header.num4, 4);
    EXPECT_EQ(b.header.num5, 5);
    EXPECT_EQ(ddc_get_LVFs_pending(), 1);
    // A notice alone: factor 2 without waiting gives -2.
    ASSERT_TRUE(put(msgid_in, DDC_MT_LIST_START, "T1,DDC_LIST_START,LIST2,1,2,x"));
    EXPECT_EQ(b.get(1), -2);
    EXPECT_EQ(ddc_get_LVFs_pending(), 2);
    // Two notices: the second is the next message and fills header2.
    ASSERT_TRUE(put(msgid_in, DDC_MT_LIST_START, "T1,DDC_LIST_START,LIST3,1,2,x"));
    ASSERT_TRUE(put(msgid_in, DDC_MT_LIST_START, "T1,DDC_LIST_START,LIST4,,2,second"));
    EXPECT_EQ(b.get(0), -2);
    EXPECT_STREQ(b.h3, "LIST3");
    EXPECT_STREQ(b.g3, "LIST4");
    EXPECT_STREQ(b.g6, "second");
    EXPECT_EQ(b.header2.num4, -1);
    EXPECT_EQ(ddc_get_LVFs_pending(), 4);
    EXPECT_EQ(ddc_get_reply(nullptr, &b.header, &b.header2, 0), -5);
    EXPECT_EQ(ddc_get_reply(&b.reply, &b.header, nullptr, 0), -5);
}

TEST_F(DdcLink, AServerThatEndedAnswersMinusThreeThenMinusFourOrItsLastReplies)
{
    connect();
    Buffers b;
    DDC_REQUEST r = request("T1", 1);
    ASSERT_EQ(ddc_send_request(&r), 1);
    ASSERT_TRUE(put(msgid_in, DDC_MT_END_REQ, "SRV,DDC_END_REQ"));
    EXPECT_EQ(b.get(0), -3);
    EXPECT_EQ(ddc_shared_word(0), 0);
    // Gone: nothing more is sent.
    EXPECT_EQ(ddc_send_request(&r), 0);
    EXPECT_EQ(take(server), "1:T1,DDC_REQUEST,1,t4,t3,t5,t7,t8,t9,t10,t1,t2,t6");
    EXPECT_EQ(take(server), "none");
    // One request is still outstanding: its reply is taken, then -4.
    ASSERT_TRUE(put(msgid_in, DDC_MT_REQUEST, reply_text("0")));
    EXPECT_EQ(b.get(0), 1);
    EXPECT_EQ(b.get(0), -4);
}

TEST_F(DdcLink, AnEndMessageMakesTheNextRequestUnsent)
{
    connect();
    ASSERT_TRUE(put(msgid_in, DDC_MT_END_REQ, "SRV,DDC_END_REQ"));
    DDC_REQUEST r = request("T1", 1);
    EXPECT_EQ(ddc_send_request(&r), 0);
    EXPECT_EQ(take(server), "none");
    EXPECT_EQ(ddc_shared_word(0), 0);
    EXPECT_EQ(ddc_shared_word(3), 0);
    Buffers b;
    EXPECT_EQ(b.get(0), -4);
}

TEST_F(DdcLink, FailedReceivesGiveMinusOne)
{
    connect();
    Buffers b;
    DDC_REQUEST r = request("T1", 1);
    ASSERT_EQ(ddc_send_request(&r), 1);
    fail_receive_after = 2;   // the look's two receives succeed, the next fails
    EXPECT_EQ(b.get(0), -1);
    fail_receive_after = -1;
    // The driver's own slot removed: the look fails.
    msgctl(msgid_in, IPC_RMID, nullptr);
    EXPECT_EQ(b.get(0), -1);
}

TEST_F(DdcLink, ListRecordsComeFromTheLvfSlot)
{
    connect();
    char terminal[9], data[8], text[DDC_LVF_TEXT_SIZE];
    int number = 0;
    ASSERT_TRUE(put(msgid_LVF, DDC_MT_LIST_ELEM, "T1,DDC_LIST_ELEM,TERMINAL99,article,0123456789"));
    EXPECT_EQ(ddc_get_LVFrecord(terminal, data, int(sizeof data), &number, text), 1);
    EXPECT_STREQ(terminal, "TERMINAL");
    EXPECT_STREQ(text, "A");
    EXPECT_STREQ(data, "0123456");
    EXPECT_EQ(number, 7);
    // The last record takes one pending record off.
    Buffers b;
    ASSERT_TRUE(put(msgid_in, DDC_MT_LIST_START, "T1,DDC_LIST_START,L,1,1,x"));
    EXPECT_EQ(b.get(0), -2);
    EXPECT_EQ(ddc_get_LVFs_pending(), 1);
    ASSERT_TRUE(put(msgid_LVF, DDC_MT_LIST_END, "T1,DDC_LIST_END,TERM2,last,kind,12"));
    EXPECT_EQ(ddc_get_LVFrecord(terminal, data, int(sizeof data), &number, text), 0);
    EXPECT_STREQ(terminal, "TERM2");
    EXPECT_STREQ(data, "last");
    EXPECT_STREQ(text, "kind");
    EXPECT_EQ(number, 12);
    EXPECT_EQ(ddc_get_LVFs_pending(), 0);
    ASSERT_TRUE(put(msgid_LVF, DDC_MT_MENU_LINE, "T1,what"));
    EXPECT_EQ(ddc_get_LVFrecord(terminal, data, int(sizeof data), &number, text), -1);
    EXPECT_EQ(ddc_get_LVFrecord(nullptr, data, int(sizeof data), &number, text), -1);
    EXPECT_EQ(ddc_get_LVFrecord(terminal, nullptr, 0, &number, text), -1);
}

TEST_F(DdcLink, GroupsAreSentInReverseAndTheSelectionIsRead)
{
    connect();
    DDC_GROUP g3{const_cast<char *>("g3"), nullptr}, g2{const_cast<char *>("g2"), &g3},
        g1{const_cast<char *>("g1"), &g2};
    for (int i = 0; i < 2; i++) ASSERT_TRUE(put(msgid_in, DDC_MT_ACK, "SRV,DDC_ACK"));
    ASSERT_TRUE(put(msgid_in, DDC_MT_LIST_START, "SRV,DDC_LIST_START,grp_sel,0"));
    ASSERT_TRUE(put(msgid_in, DDC_MT_LIST_ELEM, "SRV,DDC_LIST_ELEM,grp_sel,A,g2"));
    ASSERT_TRUE(put(msgid_in, DDC_MT_LIST_ELEM, "SRV,DDC_LIST_ELEM,grp_sel,A,g3"));
    ASSERT_TRUE(put(msgid_in, DDC_MT_LIST_END, "SRV,DDC_LIST_END,grp_sel"));
    EXPECT_EQ(ddc_group_selection(&g1), 0);
    std::vector<std::string> sent;
    for (std::string m; (m = take(server)) != "none";) sent.push_back(m);
    EXPECT_EQ(sent, (std::vector<std::string>{"9:DRV01,DDC_LIST_START,grp_lst,0", "10:DRV01,DDC_LIST_ELEM,grp_lst,A,g3",
                                              "10:DRV01,DDC_LIST_ELEM,grp_lst,A,g2",
                                              "10:DRV01,DDC_LIST_ELEM,grp_lst,A,g1", "11:DRV01,DDC_LIST_END,grp_lst",
                                              "6:DRV01,DDC_ACK", "6:DRV01,DDC_ACK"}));
    ASSERT_NE(ddc_selected_groups, nullptr);
    EXPECT_STREQ(ddc_selected_groups->name, "g2");
    ASSERT_NE(ddc_selected_groups->next, nullptr);
    EXPECT_STREQ(ddc_selected_groups->next->name, "g3");
    EXPECT_EQ(ddc_selected_groups->next->next, nullptr);

    // A selection element of another list fires the messages.
    for (int i = 0; i < 2; i++) ASSERT_TRUE(put(msgid_in, DDC_MT_ACK, "SRV,DDC_ACK"));
    ASSERT_TRUE(put(msgid_in, DDC_MT_LIST_START, "SRV,DDC_LIST_START,grp_sel,0"));
    ASSERT_TRUE(put(msgid_in, DDC_MT_LIST_ELEM, "SRV,DDC_LIST_ELEM,other,A,g2"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(ddc_group_selection(&g3), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Wrong list identification, messages are fired now..\n");
    while (take(server) != "none") {
    }
    // No acknowledgement comes: the groups cannot be sent.
    fail_receive_after = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ddc_group_selection(&g3), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(err, "DDC Driver can not send groups to DDC Server.\n")) << err;
}

TEST_F(DdcLink, StopReadyAndAbortLeaveNothingBehind)
{
    connect();
    const std::string shm_file = "shm91." + std::to_string(getpid()), sem_file = "sem99." + std::to_string(getpid());
    EXPECT_TRUE(root.exists(shm_file));
    EXPECT_TRUE(root.exists(sem_file));
    ASSERT_TRUE(put(msgid_in, DDC_MT_END_REQ, "SRV,DDC_END_REQ"));
    EXPECT_EQ(ddc_stop_server(), 1);
    EXPECT_EQ(take(server), "19:DRV01,DDC_END_REQ");
    ASSERT_TRUE(put(msgid_LVF, DDC_MT_LIST_ELEM, "left,over"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(ddc_ready_to_stop(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Good shmctl for IPC_RMID\nGood semctl for IPC_RMID\n");
    EXPECT_EQ(take(server), "2:DRV01,DDC_END");
    EXPECT_EQ(take(msgid_LVF), "none");
    EXPECT_FALSE(root.exists(shm_file));
    EXPECT_FALSE(root.exists(sem_file));
    EXPECT_EQ(sysv_objects("shm"), 0);
    EXPECT_EQ(sysv_objects("sem"), 0);
    // Abort removes the three slots and their key files.
    EXPECT_EQ(ddc_abort_immediately(), 1);
    server = -1;
    EXPECT_EQ(sysv_objects("msg"), 0);
    EXPECT_FALSE(root.exists("drv.in"));
    EXPECT_FALSE(root.exists("drv.lvf"));
    EXPECT_EQ(ddc_abort_immediately(), 0);
}

struct FieldCase {
    int n;
    const char *text;
    int size;
    int want;
    const char *field;
};

TEST(DdcFields, FieldsAreCutToTheirBufferAndMissingOnesAnswerMinusOne)
{
    separation_char = ',';
    static const FieldCase cases[] = {
        {1, "a,bb,,ccc", 10, 1, "a"},   {2, "a,bb,,ccc", 10, 2, "bb"},  {3, "a,bb,,ccc", 10, 0, ""},
        {4, "a,bb,,ccc", 10, 3, "ccc"}, {5, "a,bb,,ccc", 10, -1, ""},   {4, "a,bb,,ccc", 3, 2, "cc"},
        {0, "a", 10, -1, ""},           {1, "", 10, 0, ""},             {2, "", 10, -1, ""},
    };
    for (const FieldCase &c : cases) {
        char buffer[16];
        std::memset(buffer, 'X', sizeof buffer);
        EXPECT_EQ(get_field_of_msg(c.n, c.text, buffer, c.size), c.want) << c.n << " " << c.text;
        EXPECT_STREQ(buffer, c.field) << c.n << " " << c.text;
    }
    EXPECT_EQ(get_field_of_msg(1, nullptr, nullptr, 0), -1);

    // Walking with a cursor: the fields in turn, then none.
    const char *cursor = "one,,three-long";
    char buffer[6];
    EXPECT_EQ(get_next_field(&cursor, buffer, int(sizeof buffer)), 3);
    EXPECT_STREQ(buffer, "one");
    EXPECT_EQ(get_next_field(&cursor, buffer, int(sizeof buffer)), 0);
    EXPECT_EQ(get_next_field(&cursor, buffer, int(sizeof buffer)), 5);
    EXPECT_STREQ(buffer, "three");
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(get_next_field(&cursor, buffer, int(sizeof buffer)), -1);
    EXPECT_STREQ(buffer, "");
}

TEST_F(DdcLink, StartServerRunsTheProgramWithItsArguments)
{
    EXPECT_EQ(ddc_start_server("/bin/sh", "sh", "-c", "echo \"$0 $1\" > started", "first", "second", nullptr), 0);
    int status = -1;
    wait(&status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(root.read("started"), "first second\n");
    EXPECT_EQ(ddc_start_server(nullptr, "x", nullptr, nullptr, nullptr, nullptr, nullptr), -1);
}

// A VM without a display reads the driver's acknowledgement and closes its
// end of the link at once. The stand-in VM here answers the handshake,
// reads once and ends: the driver must have sent its acknowledgement and
// the start event together, or its later write fails and ends it.
TEST_F(DdcLink, StartingAVmSendsTheAcknowledgementAndTheEventInOneWrite)
{
    // Its one read waits before the handshake, as the VM's does.
    root.write("bin/vm", "#!/bin/sh\n"
                         "dd bs=4096 count=1 <&$4 2>/dev/null | wc -c > \"$VSE/first-read.tmp\" &\n"
                         "sleep 0.3\n"
                         "printf 'O.K.\\0' >&$3\n"
                         "wait\n"
                         "mv \"$VSE/first-read.tmp\" \"$VSE/first-read\"\n");
    ASSERT_EQ(chmod(root.path("bin/vm").c_str(), 0755), 0);
    root.write("lib/ipc_info", "vshell p " + root.path("bin/vm") + "\n");
    setenv("DS_AS", "vshell", 1);
    pid_t driver = fork();
    if (driver == 0) _exit(ddc_start_vshell("-logfile", "vm.log", nullptr, nullptr, nullptr) == 0 ? 0 : 5);
    int status = -1;
    ASSERT_EQ(waitpid(driver, &status, 0), driver);
    unsetenv("DS_AS");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (int i = 0; i < 1000 && !root.exists("first-read"); i++) usleep(10000);
    // "O.K." with its zero, and the event: message number, class, type 30
    // and its fields.
    EXPECT_EQ(std::stoi("0" + root.read("first-read")), 19);
}

TEST_F(DdcLink, MalformedAndOverlongMessagesAreCutNotOverrun)
{
    connect();
    Buffers b;
    // 1024 bytes without a terminator, and a message of 3000 bytes that the
    // driver program cuts to its buffer: both end inside the buffers.
    std::string full = reply_text("0") + std::string(DDC_MSGLEN, 'z');
    ASSERT_TRUE(put(msgid_in, DDC_MT_REQUEST, full, DDC_MSGLEN));
    EXPECT_EQ(b.get(0), 1);
    EXPECT_EQ(std::strlen(b.rest), size_t(DDC_MSGLEN) - reply_text("0").find("r1"));
    std::string huge(3000, 'h');
    ASSERT_TRUE(put(msgid_in, DDC_MT_REQUEST, huge, huge.size()));
    EXPECT_EQ(b.get(0), 1);
    EXPECT_EQ(std::strlen(b.f1), 14u);
    // Types above regular_num are left in the slot.
    ASSERT_TRUE(put(msgid_in, 25, "T1,unknown kind"));
    EXPECT_EQ(b.get(0), 0);
    EXPECT_EQ(take(msgid_in), "25:T1,unknown kind");
    // An empty message.
    ASSERT_TRUE(put(msgid_in, DDC_MT_REQUEST, "", 0));
    EXPECT_EQ(b.get(0), 1);
    EXPECT_STREQ(b.f1, "");
    EXPECT_EQ(b.reply.num4, -1);
}

// Waits at most seconds for a child; its status, or -1 (killed) on time-out.
int wait_child(pid_t pid, int seconds)
{
    for (int i = 0; i < seconds * 100; i++) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

TEST_F(DdcLink, ADriverKilledHoldingASemaphoreDoesNotStopTheOther)
{
    connect();
    pid_t child = fork();
    if (child == 0) {
        // The look takes semaphore 0 and then receives: the process dies there.
        die_in_receive = true;
        Buffers b;
        b.get(0);
        _exit(0);
    }
    int status = wait_child(child, 10);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    key_t key = ftok(("sem99." + std::to_string(getpid())).c_str(), 99);
    int semid = semget(key, 3, 0);
    ASSERT_GE(semid, 0);
    for (int i = 0; i < 3; i++) EXPECT_EQ(semctl(semid, i, GETVAL), 1) << "semaphore " << i;
    // The other driver goes on: a notice and a reply.
    Buffers b;
    ASSERT_TRUE(put(msgid_in, DDC_MT_LIST_START, "T1,DDC_LIST_START,L,1,1,x"));
    ASSERT_TRUE(put(msgid_in, DDC_MT_REQUEST, reply_text("2")));
    EXPECT_EQ(b.get(0), 2);
    EXPECT_EQ(ddc_get_LVFs_pending(), 1);
}

TEST_F(DdcLink, AServerInItsOwnProcessAnswersThroughTheServerHalf)
{
    ASSERT_EQ(ddc_create_driver_queues("drv.in", "drv.lvf"), 0);
    pid_t child = fork();
    if (child == 0) {
        // The server: its own slot, then the driver's slots with the
        // handshake of order 1, the initiating message, one reply, the end.
        ddc_set_separation(",");
        if (ddc_create_server_queue("srv.q") < 0) _exit(2);
        DDC_QUEUES q = ddc_open_driver_queues("drv.in", "drv.lvf", 1);
        if (q.out < 0 || q.lvf < 0) _exit(3);
        put(q.out, DDC_MT_INIT, "SRV01,DDC_INIT,0,0");
        Raw m;
        if (msgrcv(msgid_in, &m, sizeof m.mtext, DDC_MT_ACK, 0) < 0) _exit(4);
        if (msgrcv(msgid_in, &m, sizeof m.mtext, DDC_MT_REQUEST, 0) < 0) _exit(5);
        put(q.out, DDC_MT_REQUEST, "T7,DDC_REPLY,1,0,2,from server");
        put(q.lvf, DDC_MT_LIST_ELEM, "T7,DDC_LIST_ELEM,T7,x,record");
        if (msgrcv(msgid_in, &m, sizeof m.mtext, DDC_MT_END_REQ, 0) < 0) _exit(6);
        put(q.out, DDC_MT_END_REQ, "SRV01,DDC_END_REQ");
        if (msgrcv(msgid_in, &m, sizeof m.mtext, DDC_MT_END, 0) < 0) _exit(7);
        msgctl(msgid_in, IPC_RMID, nullptr);
        unlink("srv.q");
        _exit(0);
    }
    ASSERT_EQ(ddc_open_server_queue("srv.q", 1), 0);
    EXPECT_STREQ(ddc_driver_id(), "SRV01");
    ddc_set_separation(",");
    ASSERT_EQ(ddc_init_mem(), 0);
    ASSERT_EQ(ddc_start_communications(), 0);
    DDC_REQUEST r = request("T7", 2);
    ASSERT_EQ(ddc_send_request(&r), 1);
    Buffers b;
    EXPECT_EQ(b.get(1), 1);
    EXPECT_STREQ(b.f1, "T7");
    EXPECT_EQ(b.reply.num4, 0);
    EXPECT_EQ(ddc_shared_word(3), 0);
    char terminal[9], data[32], text[DDC_LVF_TEXT_SIZE];
    int number = 0;
    EXPECT_EQ(ddc_get_LVFrecord(terminal, data, int(sizeof data), &number, text), 1);
    EXPECT_STREQ(data, "record");
    EXPECT_EQ(ddc_stop_server(), 1);
    testing::internal::CaptureStderr();
    ddc_ready_to_stop();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(wait_child(child, 10), 0);
    msgid_out = -1;   // removed by the server
}

}  // namespace
}  // namespace ddc_test

namespace ddc_test {
namespace {

template <typename T>
T *record()
{
    return static_cast<T *>(std::calloc(1, sizeof(T)));
}

TEST(DdcFree, RecordsAreFreedWithTheirTextsAndNoneAnswersMinusOne)
{
    DDC_REQUEST *r = record<DDC_REQUEST>();
    r->terminal_id = strdup("T1");
    r->t1 = strdup("1");
    r->t6 = strdup("6");
    r->n_extra = 2;
    r->extra = static_cast<char **>(std::calloc(2, sizeof(char *)));
    r->extra[0] = strdup("x");
    static char kept[] = "t7 stays the caller's";
    r->t7 = kept;
    EXPECT_EQ(ddc_free_REQUEST_memory(r), 0);
    DDC_REPLY *reply = record<DDC_REPLY>();
    reply->field1 = strdup("a");
    reply->rest = strdup("b");
    EXPECT_EQ(ddc_free_REPLY_memory(reply), 0);
    DDC_LVF_HEADER *h = record<DDC_LVF_HEADER>();
    h->field3 = strdup("c");
    EXPECT_EQ(ddc_free_LVF_HEADER_memory(h), 0);
    DDC_LVF_REPEAT *rep = record<DDC_LVF_REPEAT>();
    rep->text_b = strdup("d");
    EXPECT_EQ(ddc_free_LVF_REPEAT_memory(rep), 0);
    DDC_LVF_RECORD *lvf = record<DDC_LVF_RECORD>();
    lvf->data = strdup("e");
    EXPECT_EQ(ddc_free_LVFrecord(lvf), 0);
    EXPECT_EQ(ddc_free_REQUEST_memory(nullptr), -1);
    EXPECT_EQ(ddc_free_REPLY_memory(nullptr), -1);
    EXPECT_EQ(ddc_free_LVF_HEADER_memory(nullptr), -1);
    EXPECT_EQ(ddc_free_LVF_REPEAT_memory(nullptr), -1);
    EXPECT_EQ(ddc_free_LVFrecord(nullptr), -1);
    EXPECT_EQ(ddc_terminal_list(), 1);
}

}  // namespace
}  // namespace ddc_test
