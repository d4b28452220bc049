// Row-change detection against a delayed-lock image: merges of changes to
// other columns, conflicts within a column or a column relation, the
// no-check flag; the primary-key comparison and the tolerated errors; and
// rollback images of a session with their overflow segments, emptied at a
// transaction end and removed at the session's close.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/compnr/compnr.h"
#include "lib/dbc/dbc.h"
#include "lib/dbc/dbc_client.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_change.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_session.h"
#include "lib/dbs/tests/dbs_test_dd.h"
#include "tests/support/vse_root.h"

// This program links the client's delayed-lock images, which bring the
// client's query build with them, beside the driver's: both define the
// query trace switch. The test never traces queries; the sanitizer's
// check for one global defined twice is off for it, as the linker takes
// the first (see lib/dbs/CMakeLists.txt).
extern "C" const char *__asan_default_options() { return "detect_odr_violation=0"; }

// The fixture's SetUp fills static_server by hand, so nothing is set up here and 1 is the whole
// answer.
int db_initialize_driver(DbsServer *) { return 1; }

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

namespace {

// One installation root for the whole program: the temporary folder is
// looked up once per process.
vse_test::VseRoot *root = nullptr;
// The test framework runs SetUp before the first test and TearDown after the last, so root is null
// during static initialisation and may be used only from inside tests and fixtures.
struct RootEnvironment : ::testing::Environment {
    void SetUp() override { root = new vse_test::VseRoot; }
    void TearDown() override { delete root; }
};
// The variable exists only so that the registration runs during static initialisation, before the
// tests start. The framework takes ownership of the environment, so it must not be deleted here.
const auto *environment = ::testing::AddGlobalTestEnvironment(new RootEnvironment);

// Collects what the log hook receives, one line per call, so that a test can search for a message.
// SetUp empties it after installing the hook.
std::string log_lines;
void keep_log(const char *text) { log_lines += text; log_lines += "\n"; }
int handle_dd(void *, void *, void *) { return 0; }

}  // namespace

// Gives each test its own attached session and a fresh dictionary list. Tests make their tables
// through table(), which needs the session id that SetUp obtained.
class DbsChange : public ::testing::Test {
protected:
    // The id is kept rather than a pointer, because a test may close the session itself; TearDown
    // then looks the id up again instead of using a stale pointer.
    int32_t session = 0;

    void SetUp() override
    {
        set_vse(root->root().c_str());
        dbs_server = &static_server;
        DbsDriverProperties &p = static_server.properties;
        // static_server outlives each test, so the properties are reset before the ones needed
        // here are set; a value left by an earlier test cannot leak in.
        p = DbsDriverProperties{};
        p.max_string_length = 100;
        p.max_raw_length = 100;
        p.max_columns = 1000;
        p.array_mode = 2;
        std::memcpy(p.separators, "_._", 3);
        static_server.functions.handle_ddinfo = handle_dd;
        static_server.client_float_format = 2;
        compnrSetList(nullptr);
        dbs_reset_binary_columns();
        dbs_reset_mbstore();
        dbs_create_dd_hash_list();
        log_set_log_hook(keep_log);
        log_lines.clear();
        DbRequest r = {};
        std::strcpy(r.session_name, "change");
        ASSERT_EQ(dbs_attach_session(&r), 0);
        session = r.session_id;
    }
    void TearDown() override
    {
        // The lookup gives null when the test has already closed its session, as the rollback
        // image test does, and the teardown then skips the detach and close.
        if (DbsSession *s = dbs_find_session(session)) {
            detach_session(s);
            close_session(s);
        }
        // This comes after the session is closed, because its attached tables refer to entries of
        // the dictionary list.
        dbs_remove_dd_hash_list();
        log_set_log_hook(nullptr);
    }
    // Table k, a, b (longs) and c (3 bytes), with the given relation words.
    DbsTableDD *table(const char *name, std::vector<int> relations = {})
    {
        dbs_test::DdPayload p;
        p.table = name;
        // The columns take 4 + 4 + 4 + 3 = 15 bytes, so k, a, b and c lie at offsets 0, 4, 8 and
        // 12. row_of builds its rows to this layout, and index 1 is on column 0, which is k.
        p.col("k", 4, 3).col("a", 4, 3).col("b", 4, 3).col("c", 3, 6).index(1, 0, {0});
        p.relations = std::move(relations);
        std::string bytes = p.request(session).substr(1) + "\x07";
        DbRequest r = {};
        // Cleared first so that the check below sees only an error raised by reading this payload.
        dbs_errno = 0;
        dbs_test::fed(server_get_commu_ddinfo, &r, bytes);
        EXPECT_EQ(dbs_errno, 0);
        return dbs_dd_lookup(name, 1);
    }
};

namespace {

struct Values { int k, a, b; const char *c; };
// Builds the 15-byte row image of the tables made by table(). The string must have at least three
// characters; its terminator is not copied.
Bytes row_of(const Values &v)
{
    Bytes r(15, 0);
    auto put = [&](int at, int x) {
        // Longs are written with the highest byte first whatever the host's byte order: 11 becomes
        // 00 00 00 0b. The cast to unsigned keeps the shift well defined for negative values.
        for (int i = 0; i < 4; ++i) r[size_t(at + i)] = static_cast<unsigned char>(uint32_t(x) >> (24 - 8 * i));
    };
    put(0, v.k), put(4, v.a), put(8, v.b);
    std::memcpy(r.data() + 12, v.c, 3);
    return r;
}

}  // namespace

// Each case starts from the same row as read and gives the client's and the database's versions of
// it. The merge writes into the database row, which is then compared with the expected one.
TEST_F(DbsChange, ClientChangesMergeUnlessTheSameColumnOrRelationChanged)
{
    DbsTableDD *plain = table("tchg0001");
    DbsTableDD *related = table("tchg0002", {1, 2, 1, 2});   // one relation: a and b
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(related, nullptr);
    ASSERT_EQ(related->relation_count, 1);
    // The common starting point: a column counts as changed by a side when that side's value
    // differs from this one.
    const Values read = {1, 10, 20, "xyz"};
    struct Case {
        const char *what;
        bool relation;
        int no_check;
        Values client, database;
        int want;
        Values written;   // the database row afterwards
    };
    // In the first case the client turns a from 10 into 11 and the database turns b from 20 into
    // 21, giving 11 and 21. In the last one c belongs to no relation of a table that has one, so
    // the client's "qqq" neither conflicts nor is written, and "abc" stays.
    const Case cases[] = {
        {"client a, database b: both survive", false, 0, {1, 11, 20, "xyz"}, {1, 10, 21, "xyz"}, 0, {1, 11, 21, "xyz"}},
        {"the same within a relation conflicts", true, 0, {1, 11, 20, "xyz"}, {1, 10, 21, "xyz"}, -1,
         {1, 10, 21, "xyz"}},
        {"client a, database a", false, 0, {1, 11, 20, "xyz"}, {1, 12, 20, "xyz"}, -1, {1, 12, 20, "xyz"}},
        {"nothing changed by the client", false, 0, {1, 10, 20, "xyz"}, {1, 12, 22, "abc"}, 0, {1, 12, 22, "abc"}},
        {"no-check merges what the client changed", false, 1, {1, 11, 20, "xyz"}, {1, 12, 22, "xyz"}, 0,
         {1, 11, 22, "xyz"}},
        {"no-check within a relation", true, 1, {1, 11, 20, "xyz"}, {1, 10, 21, "xyz"}, 0, {1, 11, 21, "xyz"}},
        {"a relation's column against a change outside it", true, 0, {1, 11, 20, "xyz"}, {1, 10, 20, "abc"}, 0,
         {1, 11, 20, "abc"}},
        {"columns in no relation take no part", true, 0, {1, 10, 20, "qqq"}, {1, 10, 20, "abc"}, 0,
         {1, 10, 20, "abc"}},
    };
    for (const Case &c : cases) {
        // The images are built anew for each case because a merge alters the database row in
        // place.
        Bytes o = row_of(read), n = row_of(c.client), d = row_of(c.database);
        dbs_errno = 0;
        // The order of the arguments matters: the row as read, the database row that receives the
        // merge, then the client's row.
        int rc = srv_row_changed_and_merge_rows(c.relation ? related : plain, o.data(), d.data(), n.data(), c.no_check);
        EXPECT_EQ(rc, c.want) << c.what;
        EXPECT_EQ(dbs_errno, c.want < 0 ? 201 : 0) << c.what;
        // The row is compared only after a successful merge, so the written values of the conflict
        // cases are not checked.
        if (c.want == 0) {
            EXPECT_EQ(d, row_of(c.written)) << c.what;
        }
    }
}

TEST_F(DbsChange, PrimaryKeysAndToleratedErrors)
{
    DbsTableDD *dd = table("tchg0003");
    ASSERT_NE(dd, nullptr);
    // Rows a and b share k = 1 and differ in every other column, while c differs from a in k
    // alone. Together they show that only the key column counts.
    Bytes a = row_of({1, 2, 3, "abc"}), b = row_of({1, 9, 9, "zzz"}), c = row_of({2, 2, 3, "abc"});
    EXPECT_EQ(prim_key_changed(dd, a.data(), b.data()), 0);
    EXPECT_EQ(prim_key_changed(dd, a.data(), c.data()), 1);

    struct Case { int error, flags, want; };
    // Bit 0x10 tolerates error 100, 0x4 tolerates 111 and 0x40 tolerates 201, and each error is
    // also tried with another error's bit. Error 205 is refused with all sixteen bits set, and no
    // error at all gives -1 too.
    const Case cases[] = {
        {100, 0x10, 0}, {100, 0x4, -1}, {111, 0x4, 0}, {111, 0x40, -1}, {201, 0x40, 0}, {201, 0x10, -1},
        {205, 0xffff, -1}, {0, 0x54, -1},
    };
    for (const Case &t : cases) {
        dbs_errno = t.error;
        EXPECT_EQ(handle_dbs_errno(t.flags), t.want) << t.error << " " << t.flags;
        // A tolerated error is reset to 0; one that is not tolerated stays in dbs_errno for the
        // caller.
        EXPECT_EQ(dbs_errno, t.want == 0 ? 0 : t.error) << t.error;
    }
}

// ---------------------------------------------------------------- rollback images

namespace {

// Reads the whole file unformatted, so bytes that look like white space are kept. A file that
// cannot be opened gives an empty result.
Bytes file_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Follows two tables that share one session's overflow file: images fill memory, go out in
// segments of 100, and vanish at a commit and at the close.
TEST_F(DbsChange, RollbackImagesOverflowInSegmentsAndGoAtTransactionEndAndClose)
{
    ASSERT_NE(table("tchg0004"), nullptr);
    ASSERT_NE(table("tchg0005"), nullptr);
    DbsSession *s = dbs_find_session(session);
    DbsCursor *c = attach_cursor(s, "tchg0004", 1, 0);
    DbsCursor *other = attach_cursor(s, "tchg0005", 1, 0);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(other, nullptr);
    DbsAttachedTable *t = c->table;
    // The extra byte is the action letter, stored in front of the 15 row bytes.
    const int size = 16;   // row length + 1
    char name[1024];
    ASSERT_TRUE(dbs_rollback_file_name(name, sizeof name, s));
    char want[1024];
    // The name is made of the process id and the session id: process 1234 with session 1 gives
    // rb001234.0001.
    std::snprintf(want, sizeof want, "%s/rb%06d.%04d", root->path("tmp").c_str(),
                  static_server.pid ? static_server.pid : static_cast<int>(getpid()), s->id);
    EXPECT_STREQ(name, want);
    // Every image differs, so a misplaced one is noticed: image 3 holds k = 3, a = 6 and b = 9.
    auto image = [](int i) { return row_of({i, i * 2, i * 3, "img"}); };
    for (int i = 1; i <= 100; ++i) ASSERT_EQ(server_save_update(t, image(i).data(), 'I', size), 0);
    EXPECT_FALSE(fs::exists(name)) << "100 images stay in memory";
    // The 101st image finds the memory full, so the first 100 are written out and this one stays
    // in memory. Its letter 'd' marks it for the check of the second segment below.
    ASSERT_EQ(server_save_update(t, image(101).data(), 'd', size), 0);
    ASSERT_TRUE(fs::exists(name));
    struct stat st;
    // lstat looks at the name itself, so a link would not pass with the mode of its target.
    ASSERT_EQ(lstat(name, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    Bytes file = file_bytes(name);
    ASSERT_EQ(file.size(), 100u * size);
    for (int i = 1; i <= 100; ++i) {
        Bytes want = image(i);
        EXPECT_EQ(file[size_t((i - 1) * size)], 'I');
        EXPECT_TRUE(std::equal(want.begin(), want.end(), file.begin() + (i - 1) * size + 1)) << i;
    }
    ASSERT_NE(t->rollback, nullptr);
    ASSERT_NE(t->rollback->newest, nullptr);
    EXPECT_EQ(t->rollback->newest->offsets[0], 0);
    EXPECT_EQ(t->rollback->count, 1);
    // Another table's segment between the two of this table.
    for (int i = 0; i < 101; ++i) ASSERT_EQ(server_save_update(other->table, image(i).data(), 'D', size), 0);
    // Images 102 to 200 fill the memory behind the 101st, and the 201st pushes those 100 out as
    // this table's second segment.
    for (int i = 102; i <= 201; ++i) ASSERT_EQ(server_save_update(t, image(i).data(), 'i', size), 0);
    EXPECT_EQ(t->rollback->newest->count, 2);
    // The file holds images 1 to 100 at byte 0, the other table's 100 at 1600 and this segment at
    // 3200, so a table's segments need not be adjacent and each needs its own offset.
    EXPECT_EQ(t->rollback->newest->offsets[1], 200 * size);
    EXPECT_EQ(file_bytes(name).size(), 300u * size);
    EXPECT_EQ(file_bytes(name)[200 * size], 'd');   // the 101st image starts the second segment

    // A transaction end empties the file and drops every image.
    DbRequest commit = {};
    commit.session_id = session;
    commit.action = DB_COMMIT_TRANS;
    EXPECT_EQ(dbs_exec_db(&commit), 0);
    EXPECT_EQ(t->rollback, nullptr);
    EXPECT_EQ(other->table->rollback, nullptr);
    // The file is truncated but not removed, so the session goes on using it in the next
    // transaction.
    EXPECT_TRUE(fs::exists(name));
    EXPECT_EQ(fs::file_size(name), 0u);
    for (int i = 1; i <= 101; ++i) ASSERT_EQ(server_save_update(t, image(i).data(), 'I', size), 0);
    EXPECT_EQ(fs::file_size(name), 100u * size);
    // Offsets start again at 0 after the commit.
    EXPECT_EQ(t->rollback->newest->offsets[0], 0);

    // The close of the session removes it.
    detach_session(s);
    // From here on s, t and the cursors must not be used. TearDown finds no session under the id
    // and leaves it alone.
    close_session(s);
    EXPECT_FALSE(fs::exists(name));
}

TEST_F(DbsChange, AnOverflowFileThatCannotBeMadeGives516)
{
    ASSERT_NE(table("tchg0006"), nullptr);
    DbsSession *s = dbs_find_session(session);
    DbsCursor *c = attach_cursor(s, "tchg0006", 1, 0);
    ASSERT_NE(c, nullptr);
    char name[1024];
    ASSERT_TRUE(dbs_rollback_file_name(name, sizeof name, s));
    // A link planted under the name is never followed.
    std::string target = root->path("tmp/elsewhere");
    // The target does not exist, so an open that followed the link and created the file would
    // leave a trace at the target, which is checked below.
    ASSERT_EQ(symlink(target.c_str(), name), 0);
    Bytes row = row_of({1, 2, 3, "abc"});
    // These 100 images fit in memory and need no file, so they succeed in spite of the link; the
    // next one is the first to open it.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(server_save_update(c->table, row.data(), 'I', 16), 0);
    dbs_errno = 0;
    EXPECT_EQ(server_save_update(c->table, row.data(), 'I', 16), -1);
    EXPECT_EQ(dbs_errno, 516);
    EXPECT_NE(log_lines.find(std::string("Cannot open ") + name + " errno "), std::string::npos) << log_lines;
    EXPECT_FALSE(fs::exists(target));
    // Removes the link itself, so that it does not stay behind under the session's file name.
    unlink(name);
}

// The file-size limit applies to a whole process and lowering its hard value cannot normally be
// undone, so the failing write happens in a child that reports through its exit code.
TEST_F(DbsChange, AShortWriteGives516AndLeavesNoPartOfASegment)
{
    ASSERT_NE(table("tchg0007"), nullptr);
    DbsSession *s = dbs_find_session(session);
    DbsCursor *c = attach_cursor(s, "tchg0007", 1, 0);
    ASSERT_NE(c, nullptr);
    const int size = 16;
    Bytes row = row_of({1, 2, 3, "abc"});
    // A child (its own file name) under a file-size limit that the second
    // segment passes.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        char name[1024];
        if (!dbs_rollback_file_name(name, sizeof name, s)) _exit(9);
        // Passing the limit raises this signal, which would kill the child by default. When it is
        // ignored the write fails with an error that the code can handle.
        signal(SIGXFSZ, SIG_IGN);
        // The limit is 150 * 16 = 2400 bytes: the first segment of 1600 fits, and the second,
        // which would end at 3200, breaks off after 800.
        struct rlimit limit = {rlim_t(150 * size), rlim_t(150 * size)};
        setrlimit(RLIMIT_FSIZE, &limit);
        for (int i = 0; i < 200; ++i)
            if (server_save_update(c->table, row.data(), 'I', size) != 0) _exit(10);
        dbs_errno = 0;
        // The 201st image forces the second segment out and must fail. Exit codes tell the
        // failures apart: 9 no file name, 10 an earlier save failed, 11 a wrong answer here, 13 a
        // missing file or wrong size.
        if (server_save_update(c->table, row.data(), 'I', size) != -1 || dbs_errno != 516) _exit(11);
        struct stat st;
        // The size must be back at 1600, with the 800 bytes that did fit cut off again.
        int rc = stat(name, &st) == 0 && st.st_size == 100 * size ? 0 : 13;
        unlink(name);
        // _exit ends the child without returning to the test framework, which would otherwise run
        // the remaining tests and remove the shared root folder a second time.
        _exit(rc);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---------------------------------------------------------------- with the client's images

TEST_F(DbsChange, TheClientsDelayedLockImageAgainstTheDriversMerge)
{
    // Both tables have the same columns; the client side below uses one description for either,
    // since relations matter only to the driver's merge.
    DbsTableDD *plain = table("tchg0008");
    DbsTableDD *related = table("tchg0009", {1, 2, 1, 2});
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(related, nullptr);
    // The client's picture of the same table: the row, then _dlock and _compnr.
    DdColumn k{};
    k.type = 3, k.length = 4, k.offset = 0, k.elements = 1;
    DdColumn *parts[2] = {&k, nullptr};
    DdKey key{parts, 1, 1, 0};
    DdTable t{};
    std::strcpy(t.name, "tchg0008");
    // The client's row is 21 bytes long, of which the first 15 are the row the driver knows. The
    // comparisons below therefore copy only 15 bytes out of an image.
    t.keys = &key, t.key_count = 1, t.real_len = 15, t.int_len = 21;
    auto client_row = [](const Values &v) {
        Bytes r = row_of(v);
        r.resize(21, 0);
        return r;
    };
    struct Case {
        const char *what;
        bool relation;
        Values database;       // the row when the client's first update arrives
        int first;             // the driver's answer to it
        Values later;          // the row when the second update arrives
    };
    // The later row is used only by the first case, as the other two end in a conflict at the
    // first update.
    const Case cases[] = {
        {"another column changed meanwhile", false, {1, 10, 21, "xyz"}, 0, {1, 11, 21, "zzz"}},
        {"the same relation changed meanwhile", true, {1, 10, 21, "xyz"}, -1, {1, 11, 21, "xyz"}},
        {"the client's own column changed meanwhile", false, {1, 12, 20, "xyz"}, -1, {1, 12, 20, "xyz"}},
    };
    for (const Case &c : cases) {
        // Each case has its own transaction and session record, linked both ways, so the first
        // image stored gets id 1 again.
        DbTransaction trans{};
        DbSession session_record{};
        session_record.transaction = &trans;
        trans.sessions = &session_record;
        DbDriverCursor cursor{};
        cursor.session = &session_record;
        cursor.table = &t;
        cursor.compnr = 1;
        DbsTableDD *dd = c.relation ? related : plain;

        int id = put_dlock_row(&cursor, client_row({1, 10, 20, "xyz"}).data());
        ASSERT_EQ(id, 1) << c.what;
        // First update: a = 11, sent with the image as read.
        DelayedLockElement *e = get_dlock_row(&cursor, id);
        ASSERT_NE(e, nullptr);
        // The flag is derived from the state of the image: it stays 0 until dlock_update_row has
        // marked the image as updated.
        int32_t flags = (e->state & DLOCK_UPDATED) ? 0x40000 : 0;
        EXPECT_EQ(flags, 0) << c.what;
        // A copy is taken because the later dlock_update_row replaces the contents of the image.
        Bytes old_image(dlock_element_row(e), dlock_element_row(e) + 15);
        Bytes wanted = row_of({1, 11, 20, "xyz"});
        Bytes db = row_of(c.database);
        dbs_errno = 0;
        EXPECT_EQ(srv_row_changed_and_merge_rows(dd, old_image.data(), db.data(), wanted.data(), flags & 0x40000),
                  c.first) << c.what;
        if (c.first < 0) {
            EXPECT_EQ(dbs_errno, 201) << c.what;
        } else {
            // Column a comes from the client and b = 21 from the database, though the client still
            // believes b is 20.
            EXPECT_EQ(db, row_of({1, 11, 21, "xyz"})) << c.what;
            // Stores the client's own row as the new image, with b = 20, not the merged row with b
            // = 21.
            ASSERT_EQ(dlock_update_row(&cursor, e, client_row({1, 11, 20, "xyz"}).data()), 0);
            // Second update in the same transaction: the image is the client's
            // own row now, and flag 0x40000 lets the driver merge whatever the
            // database holds.
            e = get_dlock_row(&cursor, id);
            flags = (e->state & DLOCK_UPDATED) ? 0x40000 : 0;
            EXPECT_EQ(flags, 0x40000);
            // Against the image a goes from 11 to 13 while b is 20 in both, so a is the only
            // column the client changed.
            Bytes image(dlock_element_row(e), dlock_element_row(e) + 15), again = row_of({1, 13, 20, "xyz"});
            Bytes now = row_of(c.later);
            EXPECT_EQ(srv_row_changed_and_merge_rows(dd, image.data(), now.data(), again.data(), flags & 0x40000), 0);
            // Only a is overwritten: the result is 1, 13, 21, "zzz", and the stale 20 for b does
            // not reach the database row.
            EXPECT_EQ(now, row_of({1, 13, c.later.b, c.later.c})) << c.what;
        }
        // The end of the transaction drops its images, so the same id now gives null and error
        // 206.
        dlock_on_transaction_end(&trans);
        vdb_errno = 0;
        EXPECT_EQ(get_dlock_row(&cursor, id), nullptr);
        EXPECT_EQ(vdb_errno, 206);
        // Storing the image left a table entry in the session record. That record lives on the
        // stack, so the test frees the entry itself, and rm_dlock has to come before the delete
        // because it works on the entry.
        auto *entry = static_cast<DbTableEntry *>(session_record.tables);
        rm_dlock(entry);
        delete entry;
    }
}
