// The multibyte storage list: its answers for tables, columns and companies,
// its traces, damaged lines, and the driver dictionary it decides (a
// multibyte column kept is split at the limit less 3 bytes, one made
// single-byte at the limit itself).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/compnr/compnr.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_mbstore.h"
#include "lib/dbs/dbs_session.h"
#include "lib/dbs/tests/dbs_test_dd.h"
#include "tests/support/vse_root.h"

// Kept out of the unnamed namespace for external linkage; it ignores the server and reports 1.
int db_initialize_driver(DbsServer *) { return 1; }

namespace {

std::string log_lines;
// Adds a newline after each message, so that searches run over separate lines and messages do not
// merge.
void keep_log(const char *text) { log_lines += text; log_lines += "\n"; }
// These callbacks accept whatever they are given and return 0, so building a dictionary needs no
// real database behind it.
int test_handle_ddinfo(void *, void *, void *) { return 0; }
int test_idxopt(uint32_t, int) { return 0; }
int test_storage(void *, void *, void *) { return 0; }

// Gives each test its own root directory, an unloaded storage list, a new dictionary hash list and
// an attached session. The server object and the log text are globals, so SetUp has to put them
// into a known state.
class DbsMbStore : public ::testing::Test {
protected:
    vse_test::VseRoot root;
    int32_t session = 0;

    void SetUp() override
    {
        // The storage list is looked up below this root, so it must be set before the first
        // question about a column.
        set_vse(root.root().c_str());
        // A value inherited from the environment could switch on traces and disturb the captured
        // output.
        unsetenv("VDB_DEBUG");
        dbs_server = &static_server;
        dbs_test::driver_properties(static_server.properties, test_idxopt);
        static_server.functions.handle_ddinfo = test_handle_ddinfo;
        static_server.functions.get_dd_storage = test_storage;
        compnrSetList(nullptr);
        dbs_reset_mbstore();
        dbs_create_dd_hash_list();
        log_set_log_hook(keep_log);
        log_lines.clear();
        // The dictionary requests built in parts() carry a session id, so a session has to exist
        // first.
        DbRequest r = {};
        std::strcpy(r.session_name, "mbstore");
        ASSERT_EQ(dbs_attach_session(&r), 0);
        session = r.session_id;
    }
    void TearDown() override
    {
        // TearDown also runs when the attach assertion in SetUp fails; the lookup then finds no
        // session and the closing is skipped.
        if (DbsSession *s = dbs_find_session(session)) {
            detach_session(s);
            close_session(s);
        }
        // Done after the session is closed, so the session does not outlive the dictionary list.
        dbs_remove_dd_hash_list();
        log_set_log_hook(nullptr);
        dbs_reset_mbstore();
        unsetenv("VDB_DEBUG");
    }
    void list(const std::string &text)
    {
        // The file name ends in the release, so the text must be written under the name built from
        // get_release().
        root.write(std::string("lib/zss_mbstore") + get_release(), text);
        // The list is read at the first question and then kept; without the reset the next
        // question would be answered from the previous text.
        dbs_reset_mbstore();
    }
    // The DBMS column sizes of the 11-byte multibyte column `name` of table
    // pqrst010 in `company`, as the driver builds its dictionary.
    std::vector<int> parts(int company, const char *name)
    {
        dbs_test::DdPayload p;
        p.table = "pqrst010";
        p.company = company;
        p.col("k", 4, 3).col("name", 11, 14).col("city", 11, 14).index(1, 0, {0});
        dbs_errno = 0;
        // The first byte is the request type, which the reader does not expect, so it is cut off.
        // The 0x07 added at the end must be left over, which proves the reader stopped exactly at
        // the end of the dictionary.
        std::string bytes = p.request(session).substr(1) + "\x07";
        DbRequest r = {};
        std::string rest = dbs_test::fed(server_get_commu_ddinfo, &r, bytes);
        EXPECT_EQ(rest, "\x07");
        std::vector<int> v;
        // If the dictionary was not stored, the lookup gives null and the result is an empty
        // vector, which matches neither expected list.
        const DbsTableDD *d = dbs_dd_lookup("pqrst010", company);
        // The comparison covers just the length of the given name, so the parts of a split column
        // are collected in dictionary order, whatever follows the name.
        for (int i = 0; d && i < d->real_count; ++i)
            if (std::strncmp(d->columns[i].name, name, std::strlen(name)) == 0) v.push_back(d->columns[i].size);
        return v;
    }
};

// The limit is 10: less 3 it is 7, and the 11 bytes become 7 + 4. At the full limit they become 10
// + 1.
const std::vector<int> kept = {7, 4};     // multibyte: parts of the limit less 3
const std::vector<int> single = {10, 1};  // single-byte: parts of the limit

TEST_F(DbsMbStore, AnswersByTableColumnAndCompany)
{
    struct Case {
        const char *what, *file;
        std::vector<std::tuple<const char *, const char *, int, int>> asks;   // table, column, company, answer
    };
    // A three-digit company follows the 8-character table name directly: "pqrst010100.name" is
    // table pqrst010, company 100, column name. "pqrst010007" therefore matches company 7 but not
    // 70. A question may give the column with or without its table prefix.
    const Case cases[] = {
        {"no file", nullptr, {{"pqrst010", "name", 100, 0}}},
        {"an empty file", "", {{"pqrst010", "name", 100, 0}}},
        {"a column in one company", "pqrst010100.name\n",
         {{"pqrst010", "name", 100, 1}, {"pqrst010", "pqrst010.name", 100, 1}, {"pqrst010", "city", 100, 0},
          {"pqrst010", "name", 101, 0}, {"pqrst011", "name", 100, 0}}},
        {"a whole table", "pqrst010\n", {{"pqrst010", "name", 1, 1}, {"pqrst010", "city", 999, 1}, {"pqrst011", "name", 1, 0}}},
        {"a column in every company", "pqrst010.city\n", {{"pqrst010", "city", 5, 1}, {"pqrst010", "name", 5, 0}}},
        {"a table in one company", "pqrst010007\n", {{"pqrst010", "city", 7, 1}, {"pqrst010", "city", 70, 0}}},
        {"every table", "*\n", {{"pqrst010", "name", 1, 1}, {"zzzzzzzz", "x", 0, 1}}},
        {"comments, blanks and empty lines", "# pqrst010\n\n   pqrst010.name   \n\t\n",
         {{"pqrst010", "name", 3, 1}, {"pqrst010", "city", 3, 0}}},
    };
    for (const Case &c : cases) {
        // A null file means that none exists, which differs from "", where an empty file is
        // written. The file of an earlier case has to be removed and the loaded list dropped.
        if (c.file) list(c.file);
        else {
            std::remove((root.root() + "/lib/zss_mbstore" + get_release()).c_str());
            dbs_reset_mbstore();
        }
        for (auto &[t, col, company, want] : c.asks)
            EXPECT_EQ(convert_to_local_format(t, col, company), want) << c.what << ": " << t << " " << col << " " << company;
    }
}

TEST_F(DbsMbStore, DriverDictionaryKeepsOnlyTheListedColumns)
{
    // After a change of list the test asks for a company not used before, so a dictionary stored
    // under the earlier list cannot supply the answer.
    list("pqrst010100.name\n");
    EXPECT_EQ(parts(100, "name"), kept);
    EXPECT_EQ(parts(100, "city"), single);
    EXPECT_EQ(parts(101, "name"), single);

    list("pqrst010\n");
    EXPECT_EQ(parts(102, "name"), kept);
    EXPECT_EQ(parts(102, "city"), kept);

    list("*\n");
    EXPECT_EQ(parts(103, "city"), kept);

    // Without a file no column counts as listed, and both fall back to the single-byte split.
    std::remove((root.root() + "/lib/zss_mbstore" + get_release()).c_str());
    dbs_reset_mbstore();
    EXPECT_EQ(parts(104, "name"), single);
    EXPECT_EQ(parts(104, "city"), single);
}

TEST_F(DbsMbStore, DamagedLinesAreReportedAndSkipped)
{
    // Eight damaged lines precede one good line, so a bad line must neither end the reading nor
    // upset the line count. The line with the embedded zero byte is built with an explicit length
    // of 5, because a plain literal would end at the zero.
    std::string text = "pqrst010 city\n"                 // a blank inside
                       "pqrst0101.name\n"                // a head of 9 characters
                       "pqrst010abc.name\n"              // no company digits
                       "pqrst010.\n"                     // no column
                       "pqrst010.name.x\n"               // a second "."
                       "\x01\x02\x03\n" +
                       std::string("pqrst010") + std::string(300, 'x') + "\n" +   // over 255 characters
                       std::string("ab\0cd", 5) + "\n" +
                       "pqrst010100.name\n";             // the good line still counts
    list(text);
    EXPECT_EQ(convert_to_local_format("pqrst010", "name", 100), 1);
    // The first line names city but has a blank inside; it must not count as an entry for the
    // column.
    EXPECT_EQ(convert_to_local_format("pqrst010", "city", 100), 0);
    // The third line has letters where the company belongs. Taking it as an entry for every
    // company would make this answer 1.
    EXPECT_EQ(convert_to_local_format("pqrst010", "name", 101), 0);
    for (int line = 1; line <= 8; ++line)
        EXPECT_NE(log_lines.find("line " + std::to_string(line) + " "), std::string::npos) << line << "\n" << log_lines;
    // The overlong seventh line must count as one line; were its tail read as another, the good
    // line would be numbered 10 and the damaged eighth 9.
    EXPECT_EQ(log_lines.find("line 9 "), std::string::npos) << log_lines;
    EXPECT_NE(log_lines.find("is longer than 255 characters"), std::string::npos) << log_lines;
    // A line of exactly 255 characters is read (and named nothing valid only
    // for its length, so it is reported for that, not for its length).
    list(std::string(255, 'a') + "\n");
    convert_to_local_format("pqrst010", "name", 100);
    // The log was not cleared, so first and last match coincide when the message still stands
    // there once, from the line of 308 characters in the first list.
    EXPECT_EQ(log_lines.find("is longer than 255"), log_lines.rfind("is longer than 255")) << log_lines;
}

TEST_F(DbsMbStore, TracesUnderVdbDebug040)
{
    // Company 7 does not match the first entry, so the answer 1 must come from "*".
    list("pqrst010100.name\n*\n");
    // Set before the first question, because reading the file and adding its entries are traced at
    // that moment.
    setenv("VDB_DEBUG", "040", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(convert_to_local_format("pqrst010", "pqrst010.city", 7), 1);
    std::string err = testing::internal::GetCapturedStderr();
    std::string path = root.root() + "/lib/zss_mbstore" + get_release();
    // The question was put as "pqrst010.city", but the trace shows the column with its table
    // prefix already removed.
    EXPECT_EQ(err, "DBG_MBSTORE: Reading " + path + "\n"
                   "DBG_MBSTORE: Adding pqrst010100.name\n"
                   "DBG_MBSTORE: Adding *\n"
                   "DBG_MBSTORE: search(pqrst010, city, 7) -> 1\n");
    // Octal 02 does not contain the 040 bit. The list is not reset in between, so silence here
    // means the variable is consulted again for a later question.
    setenv("VDB_DEBUG", "02", 1);
    testing::internal::CaptureStderr();
    convert_to_local_format("pqrst010", "city", 7);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
