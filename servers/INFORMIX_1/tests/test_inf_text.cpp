// The SQL texts the Informix driver writes itself: every make_query code,
// the positioning WHERE and ORDER BY clauses, CREATE TABLE and INDEX with
// their storage clauses, index names, the clear-table queries and the
// fatal-SQL log; and every text prepared by the embedded-SQL library on a
// table made by the builders' own CREATE texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/dbs/dbs.h"
#include "servers/INFORMIX_1/inf.h"
#include "servers/INFORMIX_1/inf_map.h"
#include "servers/INFORMIX_1/tests/inf_table_fixture.h"
#include "tests/support/vse_root.h"

namespace {

// Pins down, character by character, the SQL the driver generates for a table, an index, an access
// plan and the bits set in inf_init. The fixture points the library at a root of its own and
// resets the driver's globals; a test then builds a table and, except for one whose physical name
// is set by hand, completes it before a builder sees it. The text that comes back is compared with
// literals, and one test also creates the table on a live database and prepares statements against
// it. log_text is shared by the tests and gathers what the log hook receives.
std::string log_text;
// Appends rather than replaces, so a test searches the whole text with find and clears it first
// when only later messages count.
void keep_log(const char *text) { log_text += text; }

// The owner in quotes, then t, the table code and the company as three digits: prd, abc001 and 5
// give "prd".tabc001005.
const char *const T = "\"prd\".tabc001005";
// The names stand in the order in which code 1 creates the columns. Select lists depend on it, and
// the insert, update and create literals repeat it, so a change to the fixture's columns has to be
// made in all of them.
const std::string all_columns = "cb, cs, cl, cf, cd, cstr, cdt, craw, cmb, ctm, hash3";

// googletest builds a new object for each test, so every test starts with its own root directory.
// The driver's settings are globals and outlive that object, which is why SetUp and TearDown both
// put them back.
struct InfText : ::testing::Test {
    vse_test::VseRoot root;
    void SetUp() override
    {
        set_vse(root.root().c_str());   // the information files of this test's own root
        dbs_server = &static_server;
        // Tests switch bits on in inf_init and leave them there, so each test starts again from
        // plain level 1 and an empty dictionary map.
        inf_init = INF_LEVEL1;
        inf_server.dd_map = 0;
        qdb_set_info_files("informix", "inf", '"');
        qdb_release_buffers();
        log_set_log_hook(keep_log);
        log_text.clear();
    }
    void TearDown() override
    {
        inf_init = INF_LEVEL1;
        log_set_log_hook(nullptr);
        unsetenv("INF_DUMP_SQL");
        inf_reset_fatal_sql_log();
    }
    // Returns the complete text, with its closing semicolon and newline. Note that the argument
    // comes last here but second in inf_make_query.
    static std::string text(int code, const InfTextTarget &t, int argument = 0)
    {
        std::string out;
        inf_make_query(code, argument, t, out);
        return out;
    }
};

TEST_F(InfText, EveryCode)
{
    inf_test::Table t("prd", "abc001", 5);
    ASSERT_EQ(t.complete(), 0);
    // Code 14 resets these two columns: cs and cl are set to 0 in rows where either is not 0 yet.
    t.dd.refcntd = t.col("cs");
    t.dd.refcntu = t.col("cl");
    InfTextTarget x{&t.dd, t.index(1), 0};
    const std::string sel = "select " + all_columns + ", rowid from " + T + " where ";
    // The argument matters to three codes only: the lock mode for 3, the index number for 5 and
    // the seconds to wait for 12. Lock modes 2, 4 and 8 all give an exclusive lock, while mode 1
    // and the codes 6 and 999 give a bare terminator. On this unique index of one part, 797 to 800
    // repeat the texts of 793 to 796.
    struct Case {
        int code, argument;
        std::string want;
    } const cases[] = {
        {1, 0,
         std::string("create  table ") + T +
             " (cb smallint not null,cs smallint not null,cl integer not null,cf smallfloat not null,"
             "cd float not null,cstr char(8) not null,cdt date not null,craw char(4) not null,cmb nchar(6) not null,"
             "ctm datetime year to second not null,hash3 char(12) not null) lock mode row ;\n"},
        {2, 0, std::string("drop table ") + T + ";\n"},
        {3, 4, std::string("lock table ") + T + " in exclusive mode;\n"},
        {3, 2, std::string("lock table ") + T + " in exclusive mode;\n"},
        {3, 8, std::string("lock table ") + T + " in exclusive mode;\n"},
        {3, 1, ";\n"},
        {4, 0, std::string("delete from ") + T + ";\n"},
        {5, 1, std::string("create unique  index abc0010051aprd on ") + T + " ( cl asc ) ;\n"},
        {5, 2, std::string("create   index abc0010052aprd on ") + T + " ( cs asc, cstr asc ) ;\n"},
        {5, 3, std::string("create unique  index abc0010053aprd on ") + T + " ( hash3 asc ) ;\n"},
        {7, 0, "commit work;\n"},
        {8, 0, "rollback work;\n"},
        {9, 0, "begin work;\n"},
        {10, 0, std::string("select count(*) from ") + T + ";\n"},
        {12, 30, "set lock mode to wait 30;\n"},
        {13, 0, std::string("revoke all on ") + T + " from public;\n"},
        {14, 0, std::string("update ") + T + " set cs = 0, cl = 0 where cs != 0 or cl != 0;\n"},
        {289, 0, sel + "cl = ? for read only;\n"},
        {290, 0, sel + "cl = ? AND rowid = ?;\n"},
        {291, 0, sel + "cl = ? AND rowid = ? for update;\n"},
        {297, 0, std::string("select 1 from ") + T + " where cl = ?;\n"},
        {298, 0, std::string("select 1 from ") + T + " where cl = ? AND rowid = ? for update;\n"},
        {292, 0, std::string("delete from ") + T + " where rowid = ?;\n"},
        {293, 0, std::string("insert into ") + T + " values ( ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ? );\n"},
        {294, 0,
         std::string("update ") + T +
             " set  cb = ?, cs = ?, cl = ?, cf = ?, cd = ?, cstr = ?, cdt = ?, craw = ?, cmb = ?, ctm = ?, "
             "hash3 = ? where rowid = ?;\n"},
        {793, 0, sel + "cl >= ? order by cl ;\n"},
        {794, 0, sel + "cl <= ? order by cl DESC;\n"},
        {795, 0, sel + "cl > ? order by cl ;\n"},
        {796, 0, sel + "cl < ? order by cl DESC;\n"},
        {797, 0, sel + "cl >= ? order by cl ;\n"},
        {798, 0, sel + "cl <= ? order by cl DESC;\n"},
        {799, 0, sel + "cl > ? order by cl ;\n"},
        {800, 0, sel + "cl < ? order by cl DESC;\n"},
        {6, 0, ";\n"},
        {999, 0, ";\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(text(c.code, x, c.argument), c.want) << c.code << " " << c.argument;

    // Without row ids rows are addressed by the primary key.
    inf_init = INF_LEVEL1 | INF_KEY_POSITIONING;
    // With key positioning the rowid column also leaves the select list. Index 1 is the primary
    // key itself, so its condition appears once and is not added a second time.
    EXPECT_EQ(text(292, x), std::string("delete from ") + T + " where cl = ?;\n");
    EXPECT_EQ(text(290, x), "select " + all_columns + " from " + T + " where cl = ?;\n");
    EXPECT_EQ(text(291, x), "select " + all_columns + " from " + T + " where cl = ? for update;\n");
    EXPECT_NE(text(294, x).find(" where cl = ?;\n"), std::string::npos);
    // An index with duplicates is made unique by its unique columns.
    InfTextTarget dup{&t.dd, t.index(2), 0};
    EXPECT_EQ(text(290, dup), "select " + all_columns + " from " + T + " where cs = ? AND cstr = ? AND cl = ?;\n");
    // The primary key column cl takes the place of rowid as the last part that separates rows with
    // equal cs and cstr, both in the comparison and in the order.
    EXPECT_EQ(text(795, dup), "select " + all_columns + " from " + T +
                                  " where cs > ? OR cs = ? AND (cstr > ? OR cstr = ? AND (cl > ? )) order by cs , "
                                  "cstr , cl ;\n");
    inf_init = INF_LEVEL1;
    // AND binds tighter than OR, so the first level needs no brackets. After a row with cs 5, cstr
    // "ab" and rowid 7 come cs 6, then cs 5 with "ac", then the same key with rowid 8. Five values
    // must be bound: cs twice, cstr twice and the row id once.
    EXPECT_EQ(text(795, dup), sel + "cs > ? OR cs = ? AND (cstr > ? OR cstr = ? AND rowid > ?) order by cs , cstr , rowid  ;\n");
    EXPECT_EQ(text(796, dup),
              sel + "cs < ? OR cs = ? AND (cstr < ? OR cstr = ? AND rowid < ?) order by cs DESC, cstr DESC, rowid DESC ;\n");
    // Here every row with an equal key qualifies, so rowid is not compared. It stays in the order,
    // which keeps duplicates in a fixed sequence.
    EXPECT_EQ(text(797, dup), sel + "cs > ? OR cs = ? AND (cstr >= ?) order by cs , cstr , rowid  ;\n");

    // Hash cursors compare their hash column; key-only reads take the mapped name.
    InfTextTarget hash{&t.dd, t.index(3), INF_Q_HASH};
    EXPECT_EQ(text(793, hash), sel + "hash3 >= ? order by hash3 ;\n");
    EXPECT_EQ(text(796, hash), sel + "hash3 < ? order by hash3 DESC;\n");
    // A range binds two values, the lower and the upper bound. Adding the LIKE or MATCHES bit, as
    // below, replaces both comparisons with a single pattern and a single value.
    hash.qep = INF_Q_HASH | INF_Q_RANGE;
    EXPECT_EQ(text(289, hash), sel + "hash3 >= ? AND hash3 <= ? for read only;\n");
    hash.qep = INF_Q_HASH | INF_Q_RANGE | INF_Q_LIKE;
    EXPECT_EQ(text(297, hash), std::string("select 1 from ") + T + " where hash3 like ?;\n");
    hash.qep = INF_Q_HASH | INF_Q_RANGE | INF_Q_MATCHES;
    EXPECT_EQ(text(297, hash), std::string("select 1 from ") + T + " where hash3 matches ?;\n");
    hash.qep = INF_Q_HASH | INF_Q_ADD_HASH | INF_Q_HASH1;
    EXPECT_EQ(text(289, hash), "select cb, cs, cl, cf, cd, cstr, cdt, craw, cmb, ctm, hash3, rowid from " + std::string(T) +
                                   " where hash3 = ? for read only;\n");
    // Only the index's own columns and the row id are fetched, while the condition and order are
    // those of an ordinary read on index 2.
    InfTextTarget key_only{&t.dd, t.index(2), INF_Q_KEY_ONLY};
    EXPECT_EQ(text(793, key_only), std::string("select cs, cstr, rowid from ") + T +
                                       " where cs > ? OR cs = ? AND (cstr >= ?) order by cs , cstr , rowid  ;\n");
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // text begins with the index hint.
    inf_init = INF_LEVEL1 | INF_FULL_ROW_SELECT;
    EXPECT_EQ(text(289, x).rfind("select {+ INDEX(abc0010051aprd) } cb, ", 0), 0u) << text(289, x);
}

TEST_F(InfText, PositioningOnAThreeColumnIndex)
{
    inf_test::Table t("prd", "abc001", 5, {{"a", DBS_T_LONG, 4}, {"b", DBS_T_LONG, 4}, {"c", DBS_T_LONG, 4}}, false);
    t.set_parts(1, {"a", "b", "c"}, false);
    ASSERT_EQ(t.complete(), 0);
    InfTextTarget x{&t.dd, t.index(1), 0};
    // Take the key 1, 2, 3. Code 795 finds 1, 2, 4 and 1, 3, 0 and 2, 0, 0, but not the key
    // itself; 793 differs only in the last comparison, >=, and so includes it. 796 and 798 mirror
    // this downwards, with DESC on each part.
    struct Case {
        int code;
        const char *where;
        const char *order;
    } const cases[] = {
        {796, "a < ? OR a = ? AND (b < ? OR b = ? AND (c < ?))", " order by a DESC, b DESC, c DESC;\n"},
        {795, "a > ? OR a = ? AND (b > ? OR b = ? AND (c > ?))", " order by a , b , c ;\n"},
        {793, "a > ? OR a = ? AND (b > ? OR b = ? AND (c >= ?))", " order by a , b , c ;\n"},
        {798, "a < ? OR a = ? AND (b < ? OR b = ? AND (c <= ?))", " order by a DESC, b DESC, c DESC;\n"},
    };
    for (const Case &c : cases) {
        std::string s;
        inf_make_query(c.code, 0, x, s);
        std::string want = std::string("select a, b, c, rowid from ") + T + " where " + c.where + c.order;
        EXPECT_EQ(s, want) << c.code;
    }
    // reversed order of a second hash part: no DESC, operators turned
    x.qep = INF_Q_HASH2;
    std::string s;
    // Code 800 otherwise compares with < and sorts descending, as the cases of the first test
    // show.
    inf_make_query(800, 0, x, s);
    EXPECT_NE(s.find("c > ?)) order by a , b , c ;"), std::string::npos) << s;
}

TEST_F(InfText, StorageClausesAndIndexNames)
{
    // The keywords on a T line do not appear in the order in which SQL needs them. TEMP goes
    // before the word table and also adds "with no log", the text in brackets becomes the fragment
    // clause, and CLUSTERED shows up only in the text of the first index.
    root.write("lib/informix/inf_storage_param",
               "abc001:*:T:TEMP DBSPACE sp1 INITIAL 32 NEXT 16 CLUSTERED [round robin]\n"
               "abc001:*:I2:DBSPACE ix2\n"
               "abc001:*:I3:[expression hash3 < 'm' in d1, remainder in d2]\n");
    inf_test::Table t("prd", "abc001", 5, {{"a", DBS_T_LONG, 4}, {"b", DBS_T_STRING, 3}}, false);
    t.set_parts(1, {"a"}, false);
    t.set_parts(2, {"b"}, true);
    ASSERT_EQ(t.complete(), 0);
    InfTextTarget x{&t.dd, nullptr, 0};
    std::string s;
    mk_create_tbl(x, s);
    EXPECT_EQ(s, std::string("create temp table ") + T +
                     " (a integer not null,b char(3) not null) fragment by round robin with no log in sp1 extent "
                     "size 32 next size 16 lock mode row ");
    s.clear();
    // mk_add_index and mk_create_tbl write no terminator, unlike inf_make_query.
    mk_add_index(x, InfIndexRequest{0, "asc", 1}, s);
    EXPECT_EQ(s, std::string("create unique cluster  index abc0010051aprd on ") + T + " ( a asc ) ");
    s.clear();
    // The direction is copied into the column list as given, but the index name takes its first
    // letter in lower case: DESC gives abc0010052dprd.
    mk_add_index(x, InfIndexRequest{0, "DESC", 2}, s);
    EXPECT_EQ(s, std::string("create   index abc0010052dprd on ") + T + " ( b DESC ) in ix2 ");
    s.clear();
    // Index 2 allows duplicates, yet a first field of 8 makes the statement ask for a unique
    // index. The dbspace is the same as before.
    mk_add_index(x, InfIndexRequest{8, "asc", 2}, s);
    EXPECT_EQ(s, std::string("create unique  index abc0010052aprd on ") + T + " ( b asc ) in ix2 ");

    // The owner is cut to five characters, and further if the name would pass 18. abcdef keeps
    // five in abc0010053aabcde, which has 16 characters; abc123xy, 100, 120 and d already take 15,
    // which leaves room for abc.
    struct Name {
        const char *owner, *table;
        int company, number;
        char direction;
        const char *name;
    } const names[] = {
        {"prd", "abc123xy", 100, 2, 'a', "abc123xy1002aprd"},
        {"abcdef", "abc123xy", 100, 12, 'a', "abc123xy10012aabcd"},
        {"abcdef", "abc123xy", 100, 120, 'd', "abc123xy100120dabc"},
        {"abcdef", "abc001", 5, 3, 'a', "abc0010053aabcde"},
    };
    for (const Name &n : names) {
        inf_test::Table nt(n.owner, n.table, n.company, {{"a", DBS_T_LONG, 4}}, false);
        ASSERT_EQ(nt.complete(), 0);
        std::string name = mk_index_name(n.number, n.direction, &nt.dd);
        EXPECT_EQ(name, n.name);
        EXPECT_LE(name.size(), 18u);
    }
    // a name without an owner part
    inf_test::Table bare("o", "x", 0, {{"a", DBS_T_LONG, 4}}, false);
    // This table is not completed, so the name is set by hand. Without an owner the index name
    // ends after the direction letter, and the first letter of tname is dropped as the leading t
    // is elsewhere.
    bare.dd.physical_name = const_cast<char *>("tname");
    EXPECT_EQ(mk_index_name(7, 'a', &bare.dd), "name7a");
    EXPECT_STREQ(mk_rdbms_idx_name(7, &bare.dd), "name7a");

    std::string sel, del;
    // The two texts work as a pair: the select reads up to 1000 keys in key order, and the delete
    // takes the rows up to a bound key.
    mk_cleartable_autocommit_queries(&t.dd, sel, del);
    EXPECT_EQ(sel, std::string("select first 1000 a from ") + T + " order by a");
    EXPECT_EQ(del, std::string("delete from ") + T + " where a <= ? ");
    t.set_parts(1, {"a", "b"}, false);
    // Both strings still hold the earlier pair, so the builder has to replace their content and
    // not append to it.
    mk_cleartable_autocommit_queries(&t.dd, sel, del);
    EXPECT_EQ(sel, std::string("select first 1000 a, b from ") + T + " order by a, b");
    EXPECT_EQ(del, std::string("delete from ") + T + " where a <= ? AND b = ? ");
}

TEST_F(InfText, AWideTableGetsItsWholeTextAndASmallBufferNone)
{
    std::vector<inf_test::ColumnSpec> cols;
    std::vector<std::string> names;
    names.reserve(3000);
    for (int i = 0; i < 3000; ++i)
        names.push_back("c" + std::to_string(i));
    // All names are in place before the first c_str() is taken. Growing the vector afterwards
    // could move the short strings and leave such pointers dangling.
    for (const std::string &n : names)
        cols.push_back({n.c_str(), DBS_T_LONG, 4});
    inf_test::Table t("prd", "wide01", 0, cols, false);
    t.set_parts(1, {"c0"}, false);
    ASSERT_EQ(t.complete(), 0);
    std::string s;
    inf_make_query(293, 0, InfTextTarget{&t.dd, nullptr, 0}, s);
    // Each column adds "?, ", three characters, the last one without its comma and blank, and the
    // text ends in four more. With a prefix of 38 characters that makes 38 + 8998 + 4 = 9040.
    EXPECT_EQ(s.size(), std::string("insert into \"prd\".twide01000 values ( ").size() + 3000 * 3 - 2 + 4);
    DbsAttachedTable at{};
    at.dictionary = &t.dd;
    DbsCursor cursor{};
    cursor.table = &at;
    char small[256];
    dbs_errno = 0;
    // A text that does not fit is refused whole: the result is null, dbs_errno is set and the
    // buffer holds an empty string, never a truncated statement.
    EXPECT_EQ(make_query(293, 0, small, sizeof small, &cursor), nullptr);
    EXPECT_EQ(dbs_errno, DBS_ILLEGAL_STATE);
    EXPECT_EQ(small[0], 0);
    char room[64];
    // Code 12 names no table, so a null cursor will do. The result points at the terminating zero,
    // where a caller could go on writing.
    char *end = make_query(12, 5, room, sizeof room, nullptr);
    ASSERT_NE(end, nullptr);
    EXPECT_STREQ(room, "set lock mode to wait 5;\n");
    EXPECT_EQ(end, room + std::strlen(room));
}

// Every text the builders write, prepared on a table made by their own
// CREATE TABLE and CREATE INDEX texts.
TEST_F(InfText, EveryTextPreparesOnARealTable)
{
    root.write("lib/informix/inf_storage_param", "abc001:*:T:DBSPACE sp1 LOCK page CLUSTERED\nabc001:*:I2:DBSPACE ix\n");
    FetArrSize = 1;
    // A create that fails with -330 is let through, so a database that is already there does not
    // stop the test. The connect that follows has to succeed in any case.
    ASSERT_TRUE(esql_create_database("textdb") == 0 || SQLCODE == -330) << sqlca.sqlerrm;
    ASSERT_EQ(esql_connect("textdb", "conn_1", "prd", nullptr), 0) << sqlca.sqlerrm;
    inf_test::Table t("prd", "abc001", 5);
    ASSERT_EQ(t.complete(), 0);
    t.dd.refcntd = t.col("cs");
    t.dd.refcntu = t.col("cl");
    // Passes one statement without its terminator. Texts from mk_add_index have none and go
    // through whole.
    auto run = [](const std::string &sql) {
        std::string one = sql.substr(0, sql.rfind(";\n") == sql.size() - 2 ? sql.size() - 2 : sql.size());
        EXPECT_EQ(esql_execute_immediate(one.c_str()), 0) << one << ": " << sqlca.sqlerrm;
    };
    std::string s;
    inf_make_query(1, 0, InfTextTarget{&t.dd, nullptr, 0}, s);
    run(s);
    for (int n = 1; n <= 3; ++n) {
        s.clear();
        mk_add_index(InfTextTarget{&t.dd, nullptr, 0}, InfIndexRequest{0, n == 2 ? "desc" : "asc", n}, s);
        run(s);
    }
    const int codes[] = {2, 3, 4, 10, 13, 14, 289, 290, 291, 292, 293, 294, 297, 298, 793, 794, 795, 796, 797, 798, 799, 800};
    const int32_t plans[] = {0, INF_Q_KEY_ONLY};
    // These plans compare the hash column, so they are added only for index 3.
    const int32_t hash_plans[] = {INF_Q_HASH, INF_Q_HASH | INF_Q_RANGE, INF_Q_HASH | INF_Q_RANGE | INF_Q_LIKE,
                                  INF_Q_HASH | INF_Q_RANGE | INF_Q_MATCHES, INF_Q_HASH | INF_Q_ADD_HASH | INF_Q_HASH1,
                                  INF_Q_HASH | INF_Q_HASH2};
    int prepared = 0;
    for (int32_t init : {int32_t(INF_LEVEL1), INF_LEVEL1 | INF_KEY_POSITIONING, INF_LEVEL1 | INF_FULL_ROW_SELECT}) {
        inf_init = init;
        for (int number = 1; number <= 3; ++number)
            for (int code : codes) {
                std::vector<int32_t> qeps(std::begin(plans), std::end(plans));
                if (number == 3)
                    qeps.insert(qeps.end(), std::begin(hash_plans), std::end(hash_plans));
                for (int32_t qep : qeps) {
                    s.clear();
                    // The argument 4 serves code 3, which needs a valid lock mode to give a
                    // statement at all; the other codes in the list take no argument.
                    inf_make_query(code, 4, InfTextTarget{&t.dd, t.index(number), qep}, s);
                    std::string one = s.substr(0, s.size() - 2);
                    // The statements are prepared and not executed, so the drop, delete and revoke
                    // texts leave the table as it is for the next round.
                    EXPECT_EQ(esql_prepare("s1", one.c_str()), 0)
                        << "code " << code << " index " << number << " qep " << qep << " init " << init << ": " << one
                        << ": " << sqlca.sqlerrm;
                    ++prepared;
                }
            }
    }
    // Three settings, 22 codes and 2 + 2 + 8 plans over the three indexes make 792 texts. The
    // lower bound guards against loops that have run empty.
    EXPECT_GT(prepared, 200);
    std::string sel, del;
    mk_cleartable_autocommit_queries(&t.dd, sel, del);
    EXPECT_EQ(esql_prepare("s2", sel.c_str()), 0) << sel << ": " << sqlca.sqlerrm;
    EXPECT_EQ(esql_prepare("s3", del.c_str()), 0) << del << ": " << sqlca.sqlerrm;
    s.clear();
    inf_make_query(2, 0, InfTextTarget{&t.dd, nullptr, 0}, s);
    // The drop is executed last, since every prepare above needs the table, and a table left
    // behind would make the create fail on the next run.
    run(s);
    esql_free("s1");
    esql_free("s2");
    esql_free("s3");
    esql_disconnect("conn_1");
}

TEST_F(InfText, FatalStatementsAreAppendedToAPrivateLog)
{
    root.write("log/.keep", "");
    // A fixed umask makes the permission check below independent of the environment: 0660 without
    // 022 is 0640.
    mode_t old = umask(022);
    log_fatal_sql_statement("select broken from t");
    log_fatal_sql_statement("second statement");
    umask(old);
    std::string path = root.path("log/log.inf.sql");
    std::string text = root.read("log/log.inf.sql");
    EXPECT_NE(text.find("\n------ Log Fatal SQL Statement -----\nUser\t: "), std::string::npos) << text;
    EXPECT_NE(text.find("\nSQL\t:\nselect broken from t\n------ End of Log Message -----"), std::string::npos);
    // Both statements are found in the same file, so the second call appended to it.
    EXPECT_NE(text.find("second statement"), std::string::npos);
    EXPECT_NE(log_text.find("See fatal SQL statement in '" + path + "'."), std::string::npos) << log_text;
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);   // 0660 less the umask, which stays in force
    // A symbolic link is not followed; the default log is used instead.
    std::string target = root.path("elsewhere");
    std::string link = root.path("dump.sql");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // The calls above have already used the default log, so the log state is reset before the
    // environment variable names another file.
    inf_reset_fatal_sql_log();
    setenv("INF_DUMP_SQL", link.c_str(), 1);
    log_text.clear();
    log_fatal_sql_statement("third");
    // Nothing in the test creates the target, so it would exist only if the log had been opened
    // through the link.
    EXPECT_FALSE(root.exists("elsewhere"));
    EXPECT_NE(log_text.find("Dumping to default log file."), std::string::npos) << log_text;
    EXPECT_NE(root.read("log/log.inf.sql").find("third"), std::string::npos);
}

}  // namespace
