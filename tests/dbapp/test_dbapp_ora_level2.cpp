// dbdrv_ora serves what dbdrv_ifx serves. The regression table's database
// cases, run with tabledef naming oracle (the call-interface stand-in's
// library and database behind it), log the messages of cases/<name>.out, as
// they do naming informix. The Level-1 oracle's random tables and queries,
// made and filled through dbdrv_ora's own table actions and inserts, give the
// rows of dbdrv_ifx at Level 2 and of SQLite over the same data; the seed is
// printed (QS_ORACLE_SEED repeats a run).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "lib/qp/tests/qs_oracle.h"
#include "tests/dbapp/dbapp_fixture.h"
#include "tests/dbdrv_mem/tests/oracle_pipes.h"
#include "tests/support/db_root.h"

namespace fs = std::filesystem;
using namespace qs_oracle;

namespace {

// Runs the same work through dbdrv_ora and dbdrv_ifx and compares what comes back. The first test
// picks the regression programs whose source touches a database and runs each in a fresh root,
// once as the root comes and once after oracle_root and name_oracle have prepared it for oracle.
// The second draws tables from one seed, loads them into SQLite, the root's own database and
// dbdrv_ora, then sends every random query over both drivers' pipes. oracle_root has to succeed
// before dbdrv_ora is started, as it makes the library, database and account files.
std::string slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string scrambled(const std::string &clear)
{
    auto r = vse_test::run_program(vse_test::bin_dir() + "/encrypt", {clear});
    std::string text = r.out;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Keeps the last line only: "x\nabc\n" is first cut to "x\nabc" and then to "abc". The
    // trailing line ends have to go first, or rfind would find the final one and leave an empty
    // text.
    if (size_t nl = text.rfind('\n'); nl != std::string::npos) text.erase(0, nl + 1);
    return text;
}

// The Oracle side of a root: the stand-in's library in a home, a database
// with the group and the user, and the driver's files. "" or the reason it
// failed.
std::string oracle_root(vse_test::DbRoot &db, std::string *home_out)
{
    const vse_test::VseRoot &r = db.root();
    std::string home = r.path("orahome");
    *home_out = home;
    std::error_code ec;
    fs::create_directories(home + "/lib", ec);
    fs::copy_file(ORA_STANDIN_LIBRARY, home + "/lib/libclntsh.so", ec);
    // One check covers both steps: copy_file sets ec afresh, and it fails too when the directory
    // could not be made.
    if (ec) return "copy of the library: " + ec.message();
    auto c = vse_test::run_program(ORA_OCIDB, {"create", home, "ORCL"}, "manager\n");
    if (c.status != 0) return "ocidb create: " + c.err;
    const std::string &g = db.group(), &u = db.user();
    // The group becomes a database user as well as a role with the prefix R_. The passwords set
    // here have to be the ones scrambled into ora_users and ora_groups below.
    auto s = vse_test::run_program(ORA_OCIDB, {"run", home, "ORCL", "system"},
                                   "manager\nCREATE USER " + g + " IDENTIFIED BY owner;\nCREATE USER " + u +
                                       " IDENTIFIED BY dbsecret;\nCREATE ROLE R_" + g + ";\n");
    if (s.status != 0) return "ocidb users: " + s.err;
    r.write("lib/ora/ora_users", u + ":" + u + ":" + scrambled("dbsecret") + ":" + g + "\n");
    r.write("lib/ora/ora_groups", g + ":" + scrambled("owner") + "\n");
    r.write("lib/ora/ora_storage", "");
    // The home and service name repeat those given to the create call above.
    r.write("lib/defaults/db_resource", "oracle_home: " + home + "\noracle_service_name: ORCL\n");
    return "";
}

void name_oracle(vse_test::DbRoot &db)
{
    // VSE_RELEASE is a string literal joined to the file name. The name oracle in this entry must
    // match the one in ipc_info, which leads to the driver program.
    db.root().write("lib/tabledef" VSE_RELEASE, "*::oracle(" + db.group() + ")\n");
    db.root().write("lib/ipc_info", "oracle p " + vse_test::bin_dir() + "/dbdrv_ora\n");
}

bool uses_database(const std::string &source)
{
    // The two literals form one pattern, the first ending in the '|' that joins them. Matching is
    // case-sensitive on the raw text, and select, update or delete count only as the first word of
    // a line with white space after it.
    static const std::regex database(R"((^|\n)\s*table\s+t|\bdb\.[a-z]|\bsql\.[a-z]|\bcommit\.transaction|)"
                                     R"((^|\n)\s*(select|update|delete)\s)");
    return std::regex_search(source, database);
}

TEST(DbAppOraCases, TheDatabaseCasesLogTheSameMessagesNamingOracleAsNamingInformix)
{
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(VIC_PROGRAMS_DIR "/cases"))
        if (e.path().extension() == ".4gl" && uses_database(slurp(e.path())))
            names.push_back(e.path().stem().string());
    // A directory is listed in no fixed order, so sorting keeps the runs and their reports in the
    // same order each time.
    std::sort(names.begin(), names.end());
    // Without this the loop would run nothing and the test would pass having compared nothing.
    ASSERT_FALSE(names.empty()) << "the regression table has no database case";
    fs::path dir = VIC_PROGRAMS_DIR "/cases";
    for (const std::string &name : names) {
        std::string want = slurp(dir / (name + ".out")), got[2];
        for (int oracle : {0, 1}) {
            // A new root for each run keeps rows written by one driver's run out of the other's.
            vse_test::DbRoot db;
            ASSERT_TRUE(db.ok()) << db.setup_error();
            std::string home;
            if (oracle) {
                ASSERT_EQ(oracle_root(db, &home), "");
                name_oracle(db);
            }
            ASSERT_TRUE(dbapp::compiled(db, name, slurp(dir / (name + ".4gl")))) << name;
            auto r = dbapp::run(db, name);
            const char *which = oracle ? "oracle" : "informix";
            EXPECT_EQ(r.result.status, 0) << name << " naming " << which << "\n" << r.result.err << r.log;
            EXPECT_EQ(r.messages, want) << name << " naming " << which << "\n" << r.log << db.driver_log();
            got[oracle] = r.messages;
        }
        // When the expected file itself is off, both comparisons above fail, and this one still
        // tells whether the two drivers agree.
        EXPECT_EQ(got[1], got[0]) << name;
    }
}

// dbdrv_ora over a root's pipes with one session; its tables are made and
// filled through the driver (dictionary, create, buffered inserts, commit).
struct OraPipes : driver_pipes::DriverPipes {
    // sequence runs on across tables, so no two rows inserted in a session share a number.
    int32_t session = 0, sequence = 0;
    // A failed ASSERT in open returns from open only, so the caller has to test this flag before
    // going on.
    bool up = false;

    // Each reply is read in full before the next request, since unread bytes would be taken for
    // the next answer.
    void open(vse_test::DbRoot &db)
    {
        start(db.root(), "dbdrv_ora");
        put(Q().u8(0).be16(2).text(db.user()).text("test-env").text("line").b);
        ASSERT_EQ(get(17).size(), 17u);
        put(Q().u8(13).text("test-env").be32(1).text("zz").be32(0).b);
        ASSERT_EQ(get32(), 0);
        put(Q().u8(2).text("s1").b);
        session = get32();
        ASSERT_GT(session, 0);
        ASSERT_EQ(get32(), 0);
        up = true;
    }
    void table(const DdPayload &p, const std::vector<std::string> &rows)
    {
        put(p.request(session));
        ASSERT_EQ(get32(), 0) << p.table;
        put(Q().u8(4).be32(session).text(p.table).be16(p.company).be32(4).be32(0).be32(0).b);
        // The create reply has a word before its status; it is read to keep the pipe in step.
        get32();
        ASSERT_EQ(get32(), 0) << "create " << p.table;
        std::vector<dbs_test::UpdateRow> inserts;
        for (const std::string &r : rows) inserts.push_back({++sequence, 1, 0, r});
        std::string name = p.table;
        // The name is sent raw, without a length, so it must fill exactly 8 bytes: "lone" gets
        // four zero bytes.
        name.resize(8, '\0');
        put(Q().u8(11).be32(session).be16(1).raw(name).be16(p.company).raw(p.update_rows(inserts)).b);
        ASSERT_EQ(get32(), 0) << "insert into " << p.table;
    }
    void commit()
    {
        put(Q().u8(5).be32(session).be32(1).be32(0).be32(0).be32(0).b);
        ASSERT_EQ(get32(), 0);
        // Here the extra word follows the status, the reverse of the create reply.
        get32();
    }
    Reply run(const Q &query, const std::vector<OutCol> &layout)
    {
        return oracle_pipes::fetch_all(*this, session, query, layout);
    }
};

// Quotes inside the text are not doubled, so it must hold none.
std::string quoted(const std::string &s) { return "'" + s + "'"; }

TEST(DbAppOraLevel2, RandomQueriesGiveTheRowsOfInformixAtLevel2AndOfSqlite)
{
    uint32_t seed = oracle_seed();
    // The Informix side: the tables in the embedded database, by sqlite3.
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    std::string home;
    ASSERT_EQ(oracle_root(db, &home), "");
    Sqlite lite;
    std::vector<DdPayload> dictionaries;
    std::vector<std::vector<std::string>> images;
    std::string inserts;
    // The callback keeps each dictionary and its rows at the same index, so that dbdrv_ora can be
    // given the same data later.
    fill_tables(seed, lite, [&](const DdPayload &p, const std::vector<std::string> &rows) {
        dictionaries.push_back(p);
        images.push_back(rows);
        std::string error;
        bool one = p.table == "lone";
        ASSERT_TRUE(db.create_table(p.table, p.company,
                                    one ? "t_a integer, t_b integer, t_s char(6) collate rtrim"
                                        : "t_k integer, t_a integer, t_v char(4) collate rtrim",
                                    one ? "t_a" : "t_k", &error))
            << error;
        char name[32];
        std::snprintf(name, sizeof name, "t%s%03d", p.table.c_str(), p.company);
        // A row image is two 4-byte integers, at 0 and 4, then the text from byte 8, its trailing
        // blanks cut.
        for (const std::string &r : rows)
            inserts += std::string("insert into ") + name + " values (" + std::to_string(be32(r, 0)) + ", " +
                       std::to_string(be32(r, 4)) + ", " + quoted(rtrim(r.substr(8))) + ");\n";
    });
    ASSERT_EQ(db.sql(inserts).status, 0);
    oracle_pipes::IfxPipes ifx;
    ifx.open(db, "0");
    ASSERT_TRUE(ifx.up);
    // Dictionaries are enough here, as the rows are already in the database.
    for (const DdPayload &p : dictionaries) ifx.dictionary(p);
    OraPipes ora;
    ora.open(db);
    ASSERT_TRUE(ora.up) << db.driver_log();
    // A commit after each table: the stand-in keeps one writer per database,
    // and a table is made in the owner's connection, not the session's.
    for (size_t i = 0; i < dictionaries.size(); ++i) {
        ora.table(dictionaries[i], images[i]);
        ora.commit();
    }

    Gen g(seed + 13);
    int failures = 0;
    const Family families[] = {SINGLE, JOIN, GROUPING, SUBQUERY};
    for (int n = 0; n < 200 && failures < 5; ++n) {
        // The families take turns, so 200 queries give 50 of each; query 5 is a JOIN.
        OracleQuery q = random_query(families[n % 4], g);
        Reply o = ora.run(q.q, q.layout), i = ifx.run(q.q, q.layout);
        if (o.item != 222 || i.item != 222) {
            ADD_FAILURE() << "seed " << seed << " query " << n << ": " << q.sql << ": dbdrv_ora reply " << o.item
                          << " error " << o.error << " " << o.message << ", dbdrv_ifx reply " << i.item << " error "
                          << i.error << "\n" << db.driver_log();
            ++failures;
            continue;
        }
        // expect_same returns nothing used here, so a grown count of test parts shows a mismatch.
        // A query failing all three comparisons still adds one to failures.
        int before = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        std::vector<Row> want = lite.rows(q.sql);
        expect_same(o.rows, want, "dbdrv_ora: " + q.sql, seed, n, q.ordered);
        expect_same(i.rows, want, "dbdrv_ifx at Level 2: " + q.sql, seed, n, q.ordered);
        expect_same(o.rows, i.rows, "dbdrv_ora against dbdrv_ifx: " + q.sql, seed, n, q.ordered);
        if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() != before)
            ++failures;
    }
    EXPECT_EQ(ora.stop(), 0);
    EXPECT_EQ(ifx.stop(), 0);
}

}  // namespace
