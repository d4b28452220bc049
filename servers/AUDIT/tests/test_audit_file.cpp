// Commit writing over real trail files: the first commit of a table, later
// commits, ending a sequence by size and by a dictionary change, the ring
// and its leftovers, long transactions, the overflow file, a failed commit
// marking the tables already written, and two processes committing to one
// table. Trails are read back by a decoder of the test's own.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/dbs/dbs.h"
#include "servers/AUDIT/audit_server.h"
#include "tests/support/run_program.h"
#include "tests/support/vse_root.h"

namespace {

// Made once for the whole suite and used by the helpers below, so it is valid only between
// SetUpTestSuite and TearDownTestSuite.
vse_test::VseRoot *root;

// Each char goes through uint8_t first, because a plain char may be signed and a byte of 80 or
// more would then spread ones over the higher bytes. No bounds are checked, so the tests look at
// the size first where it matters.
uint32_t be32(const std::string &s, size_t at)
{
    auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(s[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}
uint32_t be16(const std::string &s, size_t at)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 8 | static_cast<uint8_t>(s[at + 1]);
}

// A session with audited tables, as the driver operations will keep them.
struct Session {
    // The state links to the session tables and they link back to it, so a Session must stay at
    // one address; the two vectors own the objects and free them.
    AuditSessionState state;
    std::vector<AuditTableInfo *> tables;
    std::vector<AuditSessionTable *> session_tables;

    explicit Session(const char *name, int number)
    {
        std::snprintf(state.name, sizeof state.name, "%s", name);
        state.number = number;
    }
    ~Session()
    {
        // The session's own cleanup comes first, while the tables it is linked to still exist.
        // Then each buffer goes before the session table holding it, and the shared descriptions
        // last, each after its handler is released.
        clean_up(&state);
        free_table_pools(&state);
        for (auto *st : session_tables) delete st->buffer, delete st;
        for (auto *t : tables) {
            audit_release_handler(t);
            delete t;
        }
    }
    // A table with `columns` audited LONG columns, the first `primary` keys.
    AuditSessionTable *table(const char *name, int company, int columns, int primary = 1)
    {
        auto *t = new AuditTableInfo();
        std::snprintf(t->table, sizeof t->table, "%s", name);
        t->compnr = company;
        for (int c = 0; c < columns; ++c) {
            AuditColumn col{};
            std::snprintf(col.desc.name, sizeof col.desc.name, "col%d", c);
            col.desc.type = 3;
            col.desc.depth = 1;
            col.desc.size = 4;
            // The columns lie side by side, four bytes each, so column 2 starts at 8 and the row
            // length below must stay 4 x columns.
            col.offset = static_cast<uint16_t>(4 * c);
            t->column_list.push_back(col);
        }
        t->columns = static_cast<uint16_t>(columns);
        t->primary_columns = static_cast<uint8_t>(primary);
        t->audit_row_length = static_cast<uint16_t>(4 * columns);
        tables.push_back(t);
        auto *st = new AuditSessionTable();
        st->table = t;
        st->session = &state;
        // Appends at the end of the list, so the tables stand in the order in which the test made
        // them; the failed-commit test relies on the good table coming before the bad one.
        AuditSessionTable **tail = &state.tables;
        while (*tail) tail = &(*tail)->next;
        *tail = st;
        session_tables.push_back(st);
        return st;
    }
    // An insert record of the table: head and the row's values.
    static int insert(AuditSessionTable *st, uint32_t snat, uint32_t value)
    {
        std::vector<uint8_t> r(11 + st->table->audit_row_length);
        // The length leaves out its own two bytes: with two columns the record is 11 + 8 = 19
        // bytes and the field holds 17.
        AuditRowRecord head{static_cast<uint16_t>(r.size() - 2), snat, 0, 'I'};
        put_row_head(r.data(), &head);
        // Every column gets the same value, high byte first, so a test can check a row at
        // whichever column it likes.
        for (size_t i = 11; i + 3 < r.size(); i += 4) {
            r[i] = static_cast<uint8_t>(value >> 24);
            r[i + 1] = static_cast<uint8_t>(value >> 16);
            r[i + 2] = static_cast<uint8_t>(value >> 8);
            r[i + 3] = static_cast<uint8_t>(value);
        }
        // The caller keeps these counters; flush_to_buffer only takes the bytes. They end up in
        // the transaction header, where the byte count must match the records exactly or the next
        // transaction cannot be found.
        st->tran.rows++;
        st->tran.bytes += static_cast<uint32_t>(r.size());
        return flush_to_buffer(static_cast<int>(r.size()), r.data(), st);
    }
    // Locks are released and the buffers cleaned after a failure as well, so the next commit of
    // the session starts afresh. The stamp serves both as first word of the transaction id and as
    // commit time.
    int commit(uint32_t stamp, uint32_t counter)
    {
        state.transaction_id[0] = stamp;
        state.transaction_id[1] = counter;
        state.commit_time = stamp;
        int rc = flush_tables(&state);
        release_session_locks(&state);
        clean_up(&state);
        return rc;
    }
};

class AuditFile : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        root = new vse_test::VseRoot();
        set_vse(root->root().c_str());
        log_set_progname("audfile", LOG_DEST_FILE);
        // One definition for every table; the # stands where the company number appears in the
        // paths, so company 100 gets its files under audit/100.
        root->write("lib/auditdef6.2", "*:*:" + root->root() + "/audit/#\n");
    }
    static void TearDownTestSuite()
    {
        delete root;
        root = nullptr;
    }
    void SetUp() override
    {
        audit_reset_spec();
        root->write("lib/audit_spec", "");
        // Some tests set this variable to get tiny sequences; it lives on in the process and would
        // otherwise change the limits of the tests after them.
        unsetenv("AUD_NO_MINSEQSIZE");
        // The log grows through the whole suite. Remembering its size here lets log() return only
        // what the current test wrote.
        log_start = root->read("log/log.audfile").size();
    }
    size_t log_start = 0;
    std::string log() { return root->read("log/log.audfile").substr(log_start); }
    // Gives an empty string when the file cannot be opened, so a missing file shows up as a wrong
    // size and not as an error of its own.
    static std::string slurp(const std::string &path)
    {
        int fd = open(path.c_str(), O_RDONLY);
        std::string s;
        char b[65536];
        ssize_t n;
        while (fd >= 0 && (n = read(fd, b, sizeof b)) > 0) s.append(b, static_cast<size_t>(n));
        if (fd >= 0) close(fd);
        return s;
    }
    // A failed ASSERT returns from this helper only; the test is marked failed but goes on.
    static void setup_dir(AuditSessionTable *st) { ASSERT_EQ(check_audit_setup(st->table), 0); }
};

TEST_F(AuditFile, PathsComeFromTheAuditDefinitions)
{
    // The directory is "a" and the first five letters of the table, the file "a", the rest of the
    // name from its third letter and the company. The suffix is inf or the sequence number in
    // three digits.
    EXPECT_EQ(audit_info_path("tdsls040", 100), root->root() + "/audit/100/atdsls/asls040100.inf");
    EXPECT_EQ(audit_seq_path("tdsls040", 100, 7), root->root() + "/audit/100/atdsls/asls040100.007");
}

TEST_F(AuditFile, TheFirstCommitMakesTheTrailAndLaterOnesAppend)
{
    Session s("sess1", 1);
    AuditSessionTable *st = s.table("tdsls040", 100, 3);
    setup_dir(st);
    for (uint32_t r = 0; r < 3; ++r) ASSERT_EQ(Session::insert(st, r + 1, 100 + r), 0);
    ASSERT_EQ(s.commit(5000, 0x00000abc), 0);
    for (uint32_t r = 0; r < 2; ++r) ASSERT_EQ(Session::insert(st, r + 1, 200 + r), 0);
    ASSERT_EQ(s.commit(5001, 0x00010abc), 0);

    std::string info = slurp(audit_info_path("tdsls040", 100));
    // The info header, then one copy of the sequence header with three column descriptions: 41 +
    // 65 + 3 x 12 = 142. Only the sequence file holds transactions.
    ASSERT_EQ(info.size(), 41u + 65 + 36);
    EXPECT_EQ(info.substr(0, 4), "2   ");
    EXPECT_EQ(be16(info, 15), 0u);      // from
    EXPECT_EQ(be16(info, 17), 999u);    // to
    EXPECT_EQ(be16(info, 19), 0u);      // end sequence after the first
    EXPECT_EQ(be16(info, 27), 0u);      // current
    // The first transaction lies behind the 10 bytes of identification, the 65 of the header and
    // the 36 of the columns, at 111. The two transactions take 147 and 124 bytes, so the current
    // offset must be 382.
    const uint32_t first = 75 + 36;
    const uint32_t t1 = 78 + 3 * (11 + 12), t2 = 78 + 2 * (11 + 12);
    EXPECT_EQ(be32(info, 29), first + t1 + t2);
    EXPECT_EQ(be32(info, 41 + 34), 2u);   // the copy counts two transactions

    std::string seq = slurp(audit_seq_path("tdsls040", 100, 0));
    EXPECT_EQ(seq.substr(0, 8), "tdsls040");
    EXPECT_EQ(be16(seq, 8), 100u);
    EXPECT_EQ(seq.substr(10, 65 + 36), info.substr(41, 65 + 36));   // both copies agree
    // First transaction: committed, with its id and its records in order.
    EXPECT_EQ(static_cast<uint8_t>(seq[first + 41]), AUDIT_COMMIT_DONE | GATI_UTC_PRESENT);
    EXPECT_EQ(be16(seq, first + 42), 3u);
    EXPECT_EQ(be32(seq, first + 44), 5000u);
    EXPECT_EQ(be32(seq, first + 48), 0xabcu);
    // Stamp 5000 is 1 hour, 23 minutes and 20 seconds into 1970.
    EXPECT_EQ(seq.substr(first + 52, 14), "19700101012320");
    EXPECT_EQ(be32(seq, first + 74), t1 - 78);
    EXPECT_EQ(be32(seq, first + 78 + 2), 1u);          // SNAT of the first row
    EXPECT_EQ(seq[first + 78 + 10], 'I');
    EXPECT_EQ(be32(seq, first + 78 + 11 + 8), 100u);   // its third column
    // Found by adding the first transaction's length to its start, so this also proves that the
    // second one follows without a gap.
    EXPECT_EQ(be32(seq, first + t1 + 44), 5001u);

    struct stat st_info {};
    ASSERT_EQ(stat(audit_info_path("tdsls040", 100).c_str(), &st_info), 0);
    // The mask covers reading and executing by others as well as writing.
    EXPECT_EQ(st_info.st_mode & 0007, 0u) << "never writable by others";
}

// The current sequence file is filled with zeros ahead of the trail, so
// that the commits after the first write over blocks the file already has
// and its size stays put (their data sync carries no metadata); what lies
// past the current offset is zero, the dump reads the trail alone, and
// the fill never passes the maximum sequence size.
TEST_F(AuditFile, TheCurrentSequenceIsFilledAheadAndCommitsDoNotGrowIt)
{
    Session s("sess9", 9);
    AuditSessionTable *st = s.table("tdsls049", 100, 3);
    setup_dir(st);
    std::string path = audit_seq_path("tdsls049", 100, 0);
    struct stat first {};
    for (uint32_t n = 0; n < 50; ++n) {
        for (uint32_t r = 0; r < 10; ++r) ASSERT_EQ(Session::insert(st, r + 1, n * 10 + r), 0);
        ASSERT_EQ(s.commit(7000 + n, 0), 0) << log();
        struct stat now {};
        ASSERT_EQ(stat(path.c_str(), &now), 0);
        // The size after the first commit is the yardstick: the fill happens there, and the 49
        // commits after it must fit into it.
        if (n == 0) first = now;
        EXPECT_EQ(now.st_size, first.st_size) << "commit " << n;
    }
    // 111 + 50 x (78 + 230) = 15511, the end of the trail proper. The file itself is longer, so
    // its size no longer tells where the trail ends; only the info header's offset does.
    const off_t end = 75 + 36 + 50 * (78 + 10 * (11 + 12));
    std::string info = slurp(audit_info_path("tdsls049", 100));
    ASSERT_EQ(be32(info, 29), static_cast<uint32_t>(end));
    EXPECT_GT(first.st_size, end);
    EXPECT_LE(first.st_size, 2097152);
    // st_blocks counts units of 512 bytes. A file merely extended by truncation would have fewer
    // blocks than its size needs.
    EXPECT_GE(first.st_blocks * 512, first.st_size) << "written, not a hole";
    std::string seq = slurp(path);
    EXPECT_EQ(seq.find_first_not_of('\0', static_cast<size_t>(end)), std::string::npos);
    auto dump = vse_test::run_program("audtool", {"-t", "tdsls049", "-C", "100", "-i", "-s", "000"});
    EXPECT_EQ(dump.status, 0) << dump.err;
    size_t listed = 0;
    for (size_t at = dump.err.find("TRANSACTION HEADER"); at != std::string::npos;
         at = dump.err.find("TRANSACTION HEADER", at + 1))
        ++listed;
    // The tool must stop at the current offset: zeros read as a transaction header would add
    // entries to the count. Its listing is taken from the error output.
    EXPECT_EQ(listed, 50u) << dump.err;

    // A small maximum size bounds the fill.
    setenv("AUD_NO_MINSEQSIZE", "1", 1);
    root->write("lib/audit_spec", "tdsls048::MAXSEQSIZE 400\n");
    // A table has already been committed in this test, so SetUp's reset is not enough and the
    // settings are reset again after the file is written.
    audit_reset_spec();
    AuditSessionTable *small = s.table("tdsls048", 100, 2);
    setup_dir(small);
    ASSERT_EQ(Session::insert(small, 1, 1), 0);
    ASSERT_EQ(s.commit(7100, 0), 0) << log();
    struct stat bounded {};
    ASSERT_EQ(stat(audit_seq_path("tdsls048", 100, 0).c_str(), &bounded), 0);
    // The trail needs only 75 + 24 + 78 + 19 = 196 bytes; the fill goes on to the maximum and
    // stops there.
    EXPECT_EQ(bounded.st_size, 400);
}

TEST_F(AuditFile, ASequenceEndsWhenTheNextTransactionWouldPassItsSize)
{
    setenv("AUD_NO_MINSEQSIZE", "1", 1);
    root->write("lib/audit_spec", "tdsls041::MAXSEQSIZE 400\n");
    Session s("sess2", 2);
    AuditSessionTable *st = s.table("tdsls041", 100, 2);
    setup_dir(st);
    for (int round = 0; round < 3; ++round) {
        for (uint32_t r = 0; r < 4; ++r) ASSERT_EQ(Session::insert(st, r + 1, r), 0);   // 78 + 4 x 19 = 154
        // After one transaction the file stands at 99 + 154 = 253; a second would reach 407, past
        // 400, so each round after the first closes a sequence and opens the next.
        ASSERT_EQ(s.commit(6000 + round, 0), 0) << log();
    }
    std::string info = slurp(audit_info_path("tdsls041", 100));
    // 99 bytes of header and 154 a transaction: one transaction a sequence.
    EXPECT_EQ(be16(info, 27), 2u);
    EXPECT_EQ(be16(info, 19), 2u);
    std::string seq0 = slurp(audit_seq_path("tdsls041", 100, 0));
    EXPECT_EQ(seq0.size(), 400u) << "a closed sequence is padded to its size";
    // The sequence header starts at 10 and its status lies 32 bytes in. Masked, because the same
    // field holds other flags such as VERSION_INCLUDED.
    EXPECT_EQ(be16(seq0, 10 + 32) & TERMINATE_SIZE, static_cast<uint32_t>(TERMINATE_SIZE));
    EXPECT_NE(seq0.substr(10 + 18, 14), std::string(14, ' ')) << "end date-time set";
    // The count belongs to the closed sequence alone; the transaction that did not fit is counted
    // in the next one.
    EXPECT_EQ(be32(seq0, 10 + 34), 1u);
    std::string seq1 = slurp(audit_seq_path("tdsls041", 100, 1));
    EXPECT_EQ(be32(seq1, 10 + 34), 1u);
    // The info file's copy of sequence 0 was closed in place.
    EXPECT_EQ(be16(info, 41 + 32) & TERMINATE_SIZE, static_cast<uint32_t>(TERMINATE_SIZE));
}

TEST_F(AuditFile, TheRingWrapsOnlyOverARemovedSequence)
{
    setenv("AUD_NO_MINSEQSIZE", "1", 1);
    root->write("lib/audit_spec", "tdsls042::TOSEQ 2 MAXSEQSIZE 260\n");
    Session s("sess3", 3);
    AuditSessionTable *st = s.table("tdsls042", 100, 2);
    setup_dir(st);
    // Each commit takes 154 bytes, and 99 + 154 = 253 fits 260 only once, so each call after the
    // first needs a new sequence number.
    auto one_commit = [&](uint32_t stamp) {
        for (uint32_t r = 0; r < 4; ++r) Session::insert(st, r + 1, r);
        return s.commit(stamp, 0);
    };
    for (uint32_t n = 0; n < 3; ++n) ASSERT_EQ(one_commit(7000 + n), 0) << log();
    // Sequences 0, 1, 2 used: the next commit would take 0, which is still there.
    EXPECT_EQ(one_commit(7010), 1);
    // The ring has the numbers 0 to 2. After 2 comes 0 again, and as long as that sequence is
    // there the commit fails rather than overwrite its audit data.
    EXPECT_EQ(dbs_errno, 254);
    EXPECT_NE(log().find("Seq no 0 of tdsls042100 exists. Delete it using Vezez 4IR"), std::string::npos) << log();
    // The administration marks 0 removed and deletes its file.
    std::string info_path = audit_info_path("tdsls042", 100);
    int fd = open(info_path.c_str(), O_RDWR);
    uint8_t status[2];
    ASSERT_EQ(pread(fd, status, 2, 41 + 32), 2);
    // The flag is added to the low byte, second in the file, so the reason for which the sequence
    // was closed is kept.
    status[1] |= SEQUENCE_REMOVED;
    ASSERT_EQ(pwrite(fd, status, 2, 41 + 32), 2);
    close(fd);
    // The mark in the info file and the removal of the file are both made before the commit that
    // takes number 0 again.
    unlink(audit_seq_path("tdsls042", 100, 0).c_str());
    ASSERT_EQ(one_commit(7011), 0) << log();
    std::string info = slurp(info_path);
    EXPECT_EQ(be16(info, 27), 0u);
    // The end sequence stays at 2, the highest number used, although the current one has gone back
    // to 0.
    EXPECT_EQ(be16(info, 19), 2u);
}

TEST_F(AuditFile, AnAddedColumnEndsTheSequenceAndAReusedNumberRewritesTheInfoFile)
{
    setenv("AUD_NO_MINSEQSIZE", "1", 1);
    root->write("lib/audit_spec", "tdsls043::TOSEQ 2\n");
    Session s("sess4", 4);
    AuditSessionTable *st = s.table("tdsls043", 100, 2);
    setup_dir(st);
    Session::insert(st, 1, 1);
    ASSERT_EQ(s.commit(8000, 0), 0);
    // One more audited column.
    AuditTableInfo *t = st->table;
    AuditColumn extra = t->column_list[0];
    std::snprintf(extra.desc.name, sizeof extra.desc.name, "added");
    t->column_list.push_back(extra);
    // The column count and the row length must follow the list: insert() sizes its record by the
    // row length, and the sequence header describes the columns.
    t->columns = 3;
    t->audit_row_length = 12;
    Session::insert(st, 1, 2);
    ASSERT_EQ(s.commit(8001, 0), 0) << log();
    std::string info = slurp(audit_info_path("tdsls043", 100));
    // There was ample room left in sequence 0. It ends because its header describes two columns,
    // and rows of three could not be read with that.
    EXPECT_EQ(be16(info, 27), 1u);
    EXPECT_EQ(be16(info, 41 + 32) & TERMINATE_DDCHANGE, static_cast<uint32_t>(TERMINATE_DDCHANGE));
    // The copy of sequence 1 has three columns; the later ones stay readable.
    const size_t copy1 = 41 + 65 + 24;
    EXPECT_EQ(be16(info, copy1), 63u + 36);
    EXPECT_EQ(be16(info, copy1 + 2), 1u);
    // The copies now differ in length, 89 bytes for sequence 0 and 101 for sequence 1, so the
    // place of a copy has to be found through the lengths before it.
    EXPECT_EQ(info.size(), copy1 + 65 + 36);
}

TEST_F(AuditFile, ALongTransactionIsRefusedAndLeavesNoInfoFile)
{
    setenv("AUD_NO_MINSEQSIZE", "1", 1);
    root->write("lib/audit_spec", "tdsls044::MAXSEQSIZE 300\n");
    Session s("sess5", 5);
    AuditSessionTable *st = s.table("tdsls044", 100, 2);
    setup_dir(st);
    for (uint32_t r = 0; r < 10; ++r) Session::insert(st, r + 1, r);   // 190 bytes + 153 + 24 > 300
    // Even an empty sequence could not take it: 99 + 78 + 190 = 367, over 300. Opening a new one
    // would not help, so the commit is refused.
    EXPECT_EQ(s.commit(9000, 0), 1);
    EXPECT_NE(log().find("Long transaction in sess sess5 table tdsls044100. ABORT !!!"), std::string::npos);
    // exists() wants a path below the root, so the root and the slash behind it are cut off.
    EXPECT_FALSE(root->exists(audit_info_path("tdsls044", 100).substr(root->root().size() + 1)));
}

TEST_F(AuditFile, SpilledBuffersReachTheSequenceWholeAndInOrder)
{
    Session s("sess6", 6);
    AuditSessionTable *a = s.table("tdsls045", 100, 5);   // 31-byte records: they straddle the chunks
    AuditSessionTable *b = s.table("tdsls046", 100, 2);
    setup_dir(a);
    setup_dir(b);
    const uint32_t rows = 4000;
    // The inserts alternate, so the spilled parts of both tables lie mixed in the one file; a part
    // given to the wrong table or in the wrong order would break the checks below.
    for (uint32_t r = 0; r < rows; ++r) {
        ASSERT_EQ(Session::insert(a, r, r), 0);
        // The complement makes the values of the two tables differ in every row.
        ASSERT_EQ(Session::insert(b, r, ~r), 0);
    }
    // The name is made of the session number, 6, and the process id, so sessions and processes do
    // not share a file.
    std::string oflow = std::string(get_vse_tmp()) + "/ao6." + std::to_string(getpid());
    struct stat st {};
    ASSERT_EQ(stat(oflow.c_str(), &st), 0) << "both tables spill into one file";
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(s.commit(9500, 0), 0) << log();
    EXPECT_NE(stat(oflow.c_str(), &st), 0) << "removed at the end of the commit";
    for (auto [name, size, flip] : {std::tuple{"tdsls045", 31u, false}, std::tuple{"tdsls046", 19u, true}}) {
        std::string seq = slurp(audit_seq_path(name, 100, 0));
        // The record size gives the columns: (31 - 11) / 4 = 5, so the rows start at 75 + 60 + 78
        // = 213; for 19 bytes it is two columns and 177.
        size_t at = 75 + 12 * ((size - 11) / 4) + 78;
        for (uint32_t r = 0; r < rows; ++r, at += size) {
            // ASSERT and not EXPECT, since one slipped byte would make every later row fail too.
            ASSERT_EQ(be16(seq, at), size - 2) << name << " row " << r;
            ASSERT_EQ(be32(seq, at + 2), r) << name;
            ASSERT_EQ(be32(seq, at + 11), flip ? ~r : r) << name;
        }
    }
}

TEST_F(AuditFile, AFailedCommitMarksTheTablesWrittenBeforeAsAborted)
{
    Session s("sess7", 7);
    AuditSessionTable *good = s.table("tdsls047", 100, 2);
    AuditSessionTable *bad = s.table("tdsls048", 100, 2);
    setup_dir(good);
    setup_dir(bad);
    // An info file of another structure version stops the second table.
    root->write(audit_info_path("tdsls048", 100).substr(root->root().size() + 1),
                std::string("1   ") + std::string(37, '\0'));
    // The tables are written in the order they were made, so the good one is already in its file
    // when the bad one fails.
    Session::insert(good, 1, 1);
    Session::insert(bad, 1, 1);
    EXPECT_EQ(s.commit(9900, 0), 1);
    EXPECT_NE(log().find("have structure version 1   , which can not be used"), std::string::npos) << log();
    std::string seq = slurp(audit_seq_path("tdsls047", 100, 0));
    // The transaction is not cut off again but stays with its status changed from committed to
    // aborted. GATI_UTC_PRESENT has to remain, because it tells a reader that the header is the
    // 78-byte form.
    EXPECT_EQ(static_cast<uint8_t>(seq[75 + 24 + 41]), AUDIT_ABORT_DONE | GATI_UTC_PRESENT);
}

TEST_F(AuditFile, TwoProcessesCommittingToOneTableFollowEachOther)
{
    {
        // This session ends with the block, before the forks, so neither child inherits its state.
        Session s("sess8", 8);
        AuditSessionTable *st = s.table("tdsls049", 100, 2);
        setup_dir(st);
    }
    constexpr int kCommits = 50;
    std::vector<pid_t> pids;
    for (int p = 0; p < 2; ++p) {
        pid_t pid = fork();
        if (pid == 0) {
            // Each child builds its own session after the fork, with its own number, so the two
            // share nothing but the trail files.
            Session s(p ? "child2" : "child1", 10 + p);
            AuditSessionTable *st = s.table("tdsls049", 100, 2);
            for (int c = 0; c < kCommits; ++c) {
                for (uint32_t r = 0; r < 3; ++r) Session::insert(st, r, static_cast<uint32_t>(p));
                // The child's index becomes the second word of the transaction id, which tells the
                // parent below who wrote a transaction.
                if (s.commit(10000 + static_cast<uint32_t>(c), static_cast<uint32_t>(p)) != 0) _exit(1);
            }
            // _exit leaves without running the destructors and exit handlers that the child copied
            // from the test program. A failure reaches the parent only as exit status 1.
            _exit(0);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string info = slurp(audit_info_path("tdsls049", 100));
    std::string seq = slurp(audit_seq_path("tdsls049", 100, 0));
    EXPECT_EQ(be32(info, 41 + 34), 2u * kCommits);
    size_t at = 75 + 24;
    int count[2] = {0, 0};
    // Steps from header to header by the byte counts. Each transaction is 78 + 3 x 19 = 135 bytes,
    // so the walk must end at 99 + 100 x 135 = 13599; an overlap or a lost update would throw it
    // off.
    for (int t = 0; t < 2 * kCommits; ++t) {
        ASSERT_EQ(be16(seq, at + 42), 3u) << "transaction " << t << " whole";
        uint32_t who = be32(seq, at + 48);
        ASSERT_LT(who, 2u);
        ++count[who];
        at += 78 + be32(seq, at + 74);
    }
    EXPECT_EQ(at, be32(info, 29));
    EXPECT_EQ(count[0], kCommits);
    EXPECT_EQ(count[1], kCommits);
}

// A writer whose remembered place of the sequence header has gone stale
// (another writer ended that sequence) finds the current one, and the
// other writer's remembered place of the new sequence still holds.
TEST_F(AuditFile, AWriterFollowsASequenceThatAnotherWriterEnded)
{
    setenv("AUD_NO_MINSEQSIZE", "1", 1);
    root->write("lib/audit_spec", "tdsls050::MAXSEQSIZE 400\n");
    // Two sessions in one process act as the two writers, so the order of their commits is fixed
    // and the stale place arises each time.
    Session a("sessa", 20), b("sessb", 21);
    AuditSessionTable *ta = a.table("tdsls050", 100, 2);
    AuditSessionTable *tb = b.table("tdsls050", 100, 2);
    setup_dir(ta);
    // 99 bytes of header and 97 a transaction of one row: three a sequence.
    auto commit = [](Session &s, AuditSessionTable *st, uint32_t n) {
        // The number is both the row's value and part of the transaction id, so each transaction
        // can be recognised in the file.
        Session::insert(st, 1, n);
        return s.commit(11000 + n, n);
    };
    ASSERT_EQ(commit(a, ta, 1), 0) << log();
    ASSERT_EQ(commit(b, tb, 2), 0) << log();
    ASSERT_EQ(commit(b, tb, 3), 0) << log();
    // Three transactions end at 99 + 3 x 97 = 390; a fourth would need 487, past 400.
    ASSERT_EQ(commit(b, tb, 4), 0) << log();   // ends sequence 0, opens 1
    ASSERT_EQ(commit(a, ta, 5), 0) << log();   // a still remembers sequence 0
    // The commit of a has moved the end of sequence 1 meanwhile, so b must take the offset from
    // the info file and not from its own last write.
    ASSERT_EQ(commit(b, tb, 6), 0) << log();
    std::string info = slurp(audit_info_path("tdsls050", 100));
    std::string seq0 = slurp(audit_seq_path("tdsls050", 100, 0));
    std::string seq1 = slurp(audit_seq_path("tdsls050", 100, 1));
    EXPECT_EQ(be16(info, 27), 1u);
    EXPECT_EQ(be32(info, 41 + 34), 3u);            // sequence 0's copy
    // Sequence 0's copy takes 65 + 24 = 89 bytes behind the 41 of the info header, so the next
    // copy begins at 130.
    EXPECT_EQ(be32(info, 130 + 34), 3u);           // sequence 1's copy, behind it
    EXPECT_EQ(be32(seq0, 10 + 34), 3u);
    EXPECT_EQ(be32(seq1, 10 + 34), 3u);
    // Sequence 1 holds transactions 4, 5 and 6, whole and in order, and the
    // info header points behind the last.
    size_t at = 75 + 24;
    for (uint32_t n : {4u, 5u, 6u}) {
        ASSERT_EQ(be16(seq1, at + 42), 1u) << n;
        // The first column's value lies behind the transaction header and the 11 bytes of the row
        // head.
        EXPECT_EQ(be32(seq1, at + 78 + 11), n);
        at += 78 + be32(seq1, at + 74);
    }
    EXPECT_EQ(at, be32(info, 29));
}

// ---------------------------------------------------------------- audtool

TEST_F(AuditFile, AudtoolDumpsChecksAndReportsAMissingSequence)
{
    setenv("AUD_NO_MINSEQSIZE", "1", 1);
    root->write("lib/audit_spec", "tdsls050::MAXSEQSIZE 260\n");
    Session s("sess9", 9);
    AuditSessionTable *st = s.table("tdsls050", 100, 2);
    setup_dir(st);
    for (uint32_t c = 0; c < 3; ++c) {
        for (uint32_t r = 0; r < 4; ++r) Session::insert(st, r + 1, 40 + r);
        ASSERT_EQ(s.commit(20000 + c, 7), 0) << log();
    }
    // Removes the middle one of three sequences, to see that the tool reports it, goes on to 002
    // and still ends with status 0.
    unlink(audit_seq_path("tdsls050", 100, 1).c_str());
    auto r = vse_test::run_program("audtool", {"-t", "tdsls050", "-C", "100", "-i", "-s", "000-002"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("range_seq 1 range_cnr 0"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\t*** TABLE NAME tdsls050 COMP_NR 100 ***"), std::string::npos);
    EXPECT_NE(r.err.find("1.  Version Info\t: 2   "), std::string::npos);
    EXPECT_NE(r.err.find("***  SEQUENCE NO. 000 ***"), std::string::npos);
    EXPECT_NE(r.err.find("***  SEQUENCE NO. 002 ***"), std::string::npos);
    EXPECT_NE(r.err.find("OPEN FAIL for " + audit_seq_path("tdsls050", 100, 1)), std::string::npos);
    EXPECT_NE(r.err.find("OPERATION TYPE : Insert Row"), std::string::npos);
    EXPECT_NE(r.err.find("COMMIT DONE + GATI_UTC_PRESENT"), std::string::npos);
    EXPECT_NE(r.err.find("Transaction id\t: 20002 7"), std::string::npos);
    // The rows hold 40 to 43, so 43 shows that the listing got as far as the last row of a
    // transaction.
    EXPECT_NE(r.err.find("col1        \t43"), std::string::npos) << r.err;

    // -c: the copies of 0 and 2 agree; 1 is gone.
    r = vse_test::run_program("audtool", {"-t", "tdsls050", "-C", "100", "-i", "-c"});
    EXPECT_NE(r.err.find(" SEQUENCE NO. 000 O.K"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" SEQUENCE NO. 002 O.K"), std::string::npos);
    // A changed count in a sequence file shows both sides.
    int fd = open(audit_seq_path("tdsls050", 100, 0).c_str(), O_RDWR);
    uint8_t n = 9;
    // The transaction count lies at 34 to 37 of the header; its last byte is the lowest, so the
    // count goes from 1 to 9 in the sequence file while the info file keeps 1.
    ASSERT_EQ(pwrite(fd, &n, 1, 10 + 37), 1);
    close(fd);
    r = vse_test::run_program("audtool", {"-t", "tdsls050", "-C", "100", "-i", "-c"});
    EXPECT_NE(r.err.find("***  SEQUENCE HEADER 0 FOUND CHANGED ***"), std::string::npos) << r.err;

    r = vse_test::run_program("audtool", {"-C", "1"});
    // A wrong argument ends the tool with 1, whereas the help below counts as success.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Customer number should be in the range 000-999"), std::string::npos);
    r = vse_test::run_program("audtool", {"-u"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("\t-c To verify the seq hdrs in info and seq file"), std::string::npos);
}

TEST_F(AuditFile, AudtoolReportsADamagedRecordAndReadsNothingPastIt)
{
    Session s("sess10", 10);
    AuditSessionTable *st = s.table("tdsls051", 100, 2);
    setup_dir(st);
    // An update whose column index lies past the sequence's columns.
    uint8_t rec[11 + 3 + 8];
    AuditRowRecord head{static_cast<uint16_t>(sizeof rec - 2), 1, 0, 'U'};
    put_row_head(rec, &head);
    // The update's body is a two-byte column index, one byte and then the values. Index 7 would
    // lead past the two column descriptions.
    rec[11] = 0;
    rec[12] = 7;   // column 7 of 2
    rec[13] = 'Y';
    std::memset(rec + 14, 1, 8);
    // insert() builds only whole-row inserts, so this record is made by hand and the counters are
    // set here instead.
    st->tran.rows = 1;
    st->tran.bytes = sizeof rec;
    ASSERT_EQ(flush_to_buffer(sizeof rec, rec, st), 0);
    ASSERT_EQ(s.commit(30000, 1), 0);
    auto r = vse_test::run_program("audtool", {"-t", "tdsls051", "-C", "100", "-s", "000"});
    // The damage is reported in the text only; the exit status stays 0, so a script has to look at
    // the output.
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("Damaged record: column index 7 of 2 columns"), std::string::npos) << r.err;
}

TEST_F(AuditFile, AudtoolReplaysAWindowByTransactionIdAcrossTables)
{
    Session s("sess11", 11);
    AuditSessionTable *a = s.table("tdsls052", 100, 1);
    AuditSessionTable *b = s.table("tdsls053", 100, 1);
    setup_dir(a);
    setup_dir(b);
    // Three transactions a minute apart, after the sequence was opened.
    const uint32_t t0 = static_cast<uint32_t>(time(nullptr) / 60 * 60 + 3600);
    for (uint32_t c = 0; c < 3; ++c) {
        Session::insert(b, 2, 200 + c);   // SNAT 2 in the later table
        Session::insert(a, 1, 100 + c);   // SNAT 1
        // The counter sits in the upper half of the word, so the second and third commits carry
        // 65536 and 131072, the numbers looked for in the report.
        ASSERT_EQ(s.commit(t0 + 60 * c, c << 16), 0) << log();
    }
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The tool finds replay_tables through its working directory, which it inherits. The old
    // directory is restored right after the run, before a failing ASSERT could leave the other
    // tests in the wrong place.
    ASSERT_EQ(chdir(root->root().c_str()), 0);
    root->write("replay_tables", "tdsls053 tdsls052\n");
    char from[15], to[15], at[15];
    audit_format_datetime(t0 + 60, from);
    audit_format_datetime(t0 + 120, to);
    // The window runs from the second commit to the third, both ends included; the first lies a
    // minute before it.
    auto r = vse_test::run_program("audtool", {"-C", "100", "-S", from, "-E", to});
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string report = root->read("tmp/replay_out");
    auto gati = [&](uint32_t stamp, uint32_t counter) {
        audit_format_datetime(stamp, at);
        char b[128];
        // The precisions cut the fourteen digits into year, month, day and time, since none of the
        // parts ends with a zero of its own.
        std::snprintf(b, sizeof b, "GATI %u %u Time %.4s/%.2s/%.2s %.2s:%.2s:%.2s", stamp, counter, at, at + 4, at + 6,
                      at + 8, at + 10, at + 12);
        return std::string(b);
    };
    EXPECT_EQ(report.find(gati(t0, 0)), std::string::npos) << "outside the window";
    // Status 9, committed with the id present, is printed in octal as 011.
    size_t first = report.find(gati(t0 + 60, 65536) + " Status 011 COMMITED");
    size_t second = report.find(gati(t0 + 120, 131072));
    ASSERT_NE(first, std::string::npos) << report;
    ASSERT_NE(second, std::string::npos);
    // In one block, the rows by SNAT: the table written second comes first.
    size_t ra = report.find("*** Table tdsls052 Company 100", first);
    size_t rb = report.find("*** Table tdsls053 Company 100", first);
    // npos is the largest value, so a missing heading fails one of these two comparisons as well
    // and needs no check of its own.
    EXPECT_LT(ra, rb);
    EXPECT_LT(rb, second);
    EXPECT_NE(report.find("*** END OF REPLAY ! HAVE A NICE DAY !! ***"), std::string::npos);
    EXPECT_FALSE(root->exists("tmp/lort")) << "the work file goes at the end";
    struct stat st {};
    ASSERT_EQ(stat(root->path("tmp/replay_out").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AuditFile, AudtoolMenusBrowseAndEditOnlyTheChosenBytesUnderTheTrailLock)
{
    Session s("sess12", 12);
    AuditSessionTable *st = s.table("tdsls054", 100, 2);
    setup_dir(st);
    for (uint32_t c = 0; c < 2; ++c) {
        // The SNATs are 1 and 2 in the first transaction and 11 and 12 in the second.
        for (uint32_t r = 0; r < 2; ++r) Session::insert(st, 10 * c + r + 1, 50 + r);
        ASSERT_EQ(s.commit(40000 + c, 3), 0) << log();
    }
    const std::string info = audit_info_path("tdsls054", 100), seq = audit_seq_path("tdsls054", 100, 0);

    // A bad choice, the table and company, the info header with its
    // sequences, sequence 0 browsed through its first transaction, quit.
    auto r = vse_test::run_program("audtool", {},
                                   "9\n\n1\ntdsls054\n100\n\n2\n1\n0\n\n\n\nN\nN\n\n7\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("1. Enter table name and compnr"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Bad choice"), std::string::npos);
    EXPECT_NE(r.err.find("Table tdsls054 Company 100"), std::string::npos);
    EXPECT_NE(r.err.find("Seq no. 000\n"), std::string::npos);
    EXPECT_NE(r.err.find(" *** SEQUENCE HEADER  000 ***"), std::string::npos);
    EXPECT_NE(r.err.find("ROW DATA <seq = 000, tran_no = 1, rec_no = 2>"), std::string::npos);
    EXPECT_NE(r.err.find("This trans. has no more rows"), std::string::npos);
    EXPECT_EQ(r.err.find("tran_no = 2"), std::string::npos) << "the second transaction was declined";

    // Edits: the info header's security, the second transaction's unix id,
    // the SNAT of the first transaction's second row and the transaction
    // count of the info file's copy of sequence 0.
    const std::string seq_before = slurp(seq), info_before = slurp(info);
    // Each group of answers goes from the menu item through the choice of record and field to the
    // new value, and 0 ends the editing. One answer too many or too few would shift all that
    // follow.
    r = vse_test::run_program("audtool", {},
                              "1\ntdsls054\n100\n\n"
                              "2\n2\n8\n77\n0\n\n"
                              "4\n2\n0\n2\n1\n4242\n0\n\n"
                              "5\n2\n0\n1\n2\nY\n99\n\n"
                              "3\n2\n0\n1\n7\n5\n0\n\n7\n");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string seq_after = slurp(seq), info_after = slurp(info);
    // Transactions start at 99. Row 2 begins at 99 + 78 + 19 = 196 and its SNAT two bytes on, at
    // 198; the second transaction is at 99 + 78 + 38 = 215, with the unix id as its first field.
    const size_t first = 10 + 65 + 2 * 12, row2_snat = first + 78 + 19 + 2, tran2 = first + 78 + 2 * 19;
    ASSERT_EQ(seq_after.size(), seq_before.size());
    EXPECT_EQ(be32(seq_after, row2_snat), 99u) << r.err;
    EXPECT_EQ(be32(seq_after, tran2), 4242u);
    // Also proves that the count edited in the info file's copy did not change the sequence file's
    // own header.
    for (size_t i = 0; i < seq_after.size(); ++i) {
        if ((i < row2_snat || i >= row2_snat + 4) && (i < tran2 || i >= tran2 + 4)) {
            ASSERT_EQ(seq_after[i], seq_before[i]) << "byte " << i << " of the sequence file changed";
        }
    }
    EXPECT_EQ(be16(info_after, 25), 77u);
    EXPECT_EQ(be32(info_after, 41 + 34), 5u);
    // Only the security at 25 and 26 and the count at 75 to 78 may differ.
    for (size_t i = 0; i < info_after.size(); ++i) {
        if ((i < 25 || i >= 27) && (i < 41 + 34 || i >= 41 + 38)) {
            ASSERT_EQ(info_after[i], info_before[i]) << "byte " << i << " of the info file changed";
        }
    }

    // While an audit server holds the info header's lock, an edit is
    // refused and writes nothing.
    int fd = open(info.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_len = 41;
    // The lock belongs to this process, so the tool started as another process runs into it.
    // Closing any descriptor of the file here would drop it, so the file must not be read with
    // slurp() before the run is over.
    ASSERT_EQ(fcntl(fd, F_SETLK, &fl), 0);
    // The table given with -t stands as the default, so the empty answer to the first question
    // keeps it.
    r = vse_test::run_program("audtool", {"-t", "tdsls054"}, "1\n\n100\n\n2\n2\n8\n5\n0\n\n7\n");
    close(fd);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("The trail of tdsls054 company 100 is being written; nothing was changed."),
              std::string::npos)
        << r.err;
    // Compared with the state after the earlier edits, which are still in place.
    EXPECT_EQ(slurp(info), info_after);

    // The end of the input ends the tool.
    r = vse_test::run_program("audtool", {}, "2\n");
    // The input stops in the middle of the menus; the tool must take that as quitting and not ask
    // again for ever.
    EXPECT_EQ(r.status, 0);
}

}  // namespace

// The bytes a fixed set of commits leaves in the trail files, the clock's
// date-times of the sequence headers blanked: three tables committed
// together, one on a small sequence size so that it ends and opens
// sequences on the way, the other on the default size with its fill
// ahead, a third with commits large enough to pass the first stretch
// filled ahead. Any change in what a commit writes, where, or how much it fills
// shows here; the digest is sha256sum's over the files in name order.
TEST_F(AuditFile, AFixedSetOfCommitsLeavesTheSameTrailBytes)
{
    setenv("AUD_NO_MINSEQSIZE", "1", 1);
    root->write("lib/audit_spec", "tdsls058::MAXSEQSIZE 700\n");
    audit_reset_spec();
    Session s("sessb", 12);
    AuditSessionTable *big = s.table("tdsls057", 100, 3);
    AuditSessionTable *small = s.table("tdsls058", 100, 2);
    AuditSessionTable *wide = s.table("tdsls059", 100, 3);
    setup_dir(big);
    setup_dir(small);
    setup_dir(wide);
    for (uint32_t n = 0; n < 40; ++n) {
        for (uint32_t r = 0; r < 1 + n % 7; ++r) ASSERT_EQ(Session::insert(big, r + 1, n * 100 + r), 0);
        if (n % 3 != 1) {
            for (uint32_t r = 0; r < 1 + n % 4; ++r) ASSERT_EQ(Session::insert(small, r + 1, n * 50 + r), 0);
        }
        // 23 KB a commit: the trail passes the first stretch filled ahead.
        if (n < 14) {
            for (uint32_t r = 0; r < 1000; ++r) ASSERT_EQ(Session::insert(wide, r + 1, n * 1000 + r), 0);
        }
        ASSERT_EQ(s.commit(1800000000u + n, 0x00010000u + n), 0) << log();
    }
    // Blanks the two date-times of every sequence header copy in a file:
    // the sequence file's one at offset 10, the info file's behind its
    // header, one after the other.
    auto blank = [](std::string *f, size_t at, size_t end) {
        while (at + AUDIT_SEQ_HDR_FIXED <= end && at + AUDIT_SEQ_HDR_FIXED <= f->size()) {
            f->replace(at + 4, 28, 28, '.');
            at += be16(*f, at) + 2;
        }
    };
    std::string all;
    for (const char *table : {"tdsls057", "tdsls058", "tdsls059"}) {
        std::string info = slurp(audit_info_path(table, 100));
        ASSERT_GT(info.size(), 41u);
        blank(&info, 41, info.size());
        all += info;
        for (int q = 0; q <= static_cast<int>(be16(info, 19)); ++q) {
            std::string seq = slurp(audit_seq_path(table, 100, q));
            ASSERT_FALSE(seq.empty()) << table << " sequence " << q;
            blank(&seq, 10, 10 + AUDIT_SEQ_HDR_FIXED);
            all += seq;
        }
    }
    EXPECT_EQ(be16(slurp(audit_info_path("tdsls058", 100)), 19), 6u) << "the small table ran through sequences";
    std::string path = root->path("tmp/trail.bytes");
    root->write("tmp/trail.bytes", all);
    auto sum = vse_test::run_program("/usr/bin/sha256sum", {path});
    ASSERT_EQ(sum.status, 0) << sum.err;
    EXPECT_EQ(sum.out.substr(0, 64), "875ee1c13e8c5f0ca56da828379ab6b9d237e6294cf79116d2c448e3605d70e0") << all.size() << " bytes";
    unlink(path.c_str());
}
