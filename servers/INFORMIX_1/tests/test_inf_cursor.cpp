// Level-2 SQL cursors on a real database: the framework's row statements
// (select by key, insert, update with increment, delete) with their SQL
// texts, the query server's requests, array fetch and array insert, the
// open and break lists, the statement cache, deadlines, the re-prepare
// after an invalidated statement and explicit locking.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/date.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_sqlstmt.h"
#include "lib/qdb/qdb_driver.h"
#include "servers/INFORMIX_1/inf.h"
#include "servers/INFORMIX_1/inf_cursor.h"
#include "servers/INFORMIX_1/inf_later.h"
#include "servers/INFORMIX_1/inf_map.h"
#include "servers/INFORMIX_1/tests/inf_table_fixture.h"
#include "tests/support/vse_root.h"

namespace {

// Fills the string from its last byte backwards, so the low byte of v lands at the end: be(7, 4)
// gives 00 00 00 07. Keys and the long and date fields of a packed row are built with it, and
// from_be is its inverse for four bytes.
std::string be(int32_t v, int n)
{
    std::string s(static_cast<size_t>(n), '\0');
    for (int i = n - 1; i >= 0; --i, v >>= 8)
        s[static_cast<size_t>(i)] = static_cast<char>(v & 0xFF);
    return s;
}
// The bytes are widened to uint32_t before the shifts, because a first byte of 0x80 or more
// shifted by 24 as a plain int would run into the sign bit. The cast at the end restores negative
// numbers.
int32_t from_be(const unsigned char *p)
{
    return static_cast<int32_t>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]);
}

// The order and sizes fix the packed row used throughout: cl at offset 0, cstr at 4, cd at 12 and
// cdt at 20, 24 bytes in all. The substr(4, ...) checks, row() and the buffer in read() depend on
// this layout, so a change here has to be carried into them.
const std::vector<inf_test::ColumnSpec> columns = {
    {"cl", DBS_T_LONG, 4}, {"cstr", DBS_T_STRING, 8}, {"cd", DBS_T_DOUBLE, 8}, {"cdt", DBS_T_DATE, 4}};

// Common fixture: a fresh server root, one connected session and one real table with its indexes
// for every test. The tests enter either through the framework's statements (get_sql_stmt,
// sql_exec_statement, sql_fetch_statement) or directly through the informix_*_cursor functions,
// and then judge the result by table contents, by the counters in info and by the log text.
struct L2 : ::testing::Test {
    vse_test::VseRoot root;
    // static_server.properties.layer_data points at this member from SetUp until TearDown clears
    // it.
    InfServerState state{};
    // Holds the counters the tests check: the open list, the break list and the statement cache.
    // The session refers to it through dbms_private, so it has to outlive the cursors.
    InformixSessionInfo info{};
    DbsSession session{};
    DbsAttachedTable attached{};
    // Owned by the fixture. The attached table's dictionary points into it, so TearDown deletes it
    // after the cursors and statements are gone.
    inf_test::Table *t = nullptr;
    std::string log_path;
    // The driver's settings are globals shared by all tests in the process. They are saved here
    // and put back in TearDown so that one test's limits don't reach the next.
    int32_t saved_init = 0;
    InfEnv saved_env{};

    // Settings and function slots come first, then logging, then the table and the connection, and
    // the attached table last. An ASSERT that fails leaves SetUp at that point, and gtest then
    // skips the test body but still runs TearDown.
    void SetUp() override
    {
        dbs_server = &static_server;
        saved_init = inf_init;
        saved_env = inf_env;
        // gtest calls SetUp after the object is fully constructed, so the virtual extra_init()
        // reaches the derived fixture and its flags are in place before the driver's properties
        // are set up.
        inf_init = INF_LEVEL2 | INF_KEY_POSITIONING | INF_LOCKSSFU | INF_RETAIN_UPDATE_LOCKS | extra_init();
        inf_env.max_sql_buffer = 16000;
        // Several tests count against these limits: 31 opens against 30 open cursors, 21 broken
        // cursors against 20 retained ones, arrays of 5 rows, and 71 statement texts against a
        // cache of 70. Changing a value here means reworking the expected numbers there.
        inf_env.open_cursors = 30;
        inf_env.retained_cursors = 20;
        inf_env.max_array_fetch = 5;
        inf_env.max_array_insert = 5;
        inf_env.use_hints = 1;
        inf_env.use_prepare_cache = 1;
        inf_env.prepare_cache_length = 70;
        inf_env.stmt_least_fit_policy = 1;
        inf_server.dd_map = 0;
        FetArrSize = 1;
        static_server.properties.level_bits = 0x2C;
        static_server.properties.key_encoding = 1;
        static_server.hint_idx_weight_equal = static_server.hint_idx_weight_range = 1;
        static_server.hint_idx_weight_factor = 1.0;
        initialize_driver_variable_properties(&static_server);
        // The global command buffer gets the same 16000 bytes as max_sql_buffer above. The two
        // sizes belong together, and TearDown frees the buffer.
        g_sql_cmd = static_cast<char *>(std::calloc(1, 16000));
        inf_set_sql_properties(&static_server);
        DriverFunctionTable &f = static_server.functions;
        f.open_sql_cursor = informix_open_cursor;
        f.close_sql_cursor = informix_close_cursor;
        f.exec_sql_cursor = informix_exec_cursor;
        f.fetch_sql_cursor = informix_fetch_cursor;
        f.break_sql_cursor = informix_break_cursor;
        f.align = inf_align;
        f.map_type_spec = inf_map_type_spec;
        qdb_set_info_files("informix", "inf", '"');
        static_server.properties.layer_data = &state;
        // The path is a member because the server structure keeps a bare pointer into the string.
        // It must stay unchanged until TearDown has ended logging and cleared that pointer.
        log_path = root.path("log/dbs.log");
        static_server.dbslog_name = log_path.data();
        // The tests take statement texts, prepare counts, cache messages and bound values from the
        // log, so they would fail with one of these categories switched off.
        static_server.dbslog = DBSLOG_SQL | DBSLOG_DEBUG | DBSLOG_DBMS;
        ASSERT_EQ(dbs_init_logging(), 0);
        t = new inf_test::Table("prd", "abc001", 5, columns, false);
        ASSERT_EQ(t->complete(), 0);
        // Error -330 is let through so that a database left by an earlier test can be used again.
        // The connect that follows shows whether it is really there.
        ASSERT_TRUE(esql_create_database("l2db") == 0 || SQLCODE == -330) << sqlca.sqlerrm;
        ASSERT_EQ(esql_connect("l2db", "conn_2", "prd", nullptr), 0) << sqlca.sqlerrm;
        // The current connection, the session number and the name conn_2 all carry the same number
        // and have to agree.
        state.current = 2;
        info.session_number = 2;
        session.dbms_private = &info;
        session.mal_id = mal_reserve_id(0, 4096);
        std::string s;
        // The table and then its two indexes are created from the driver's own generated texts.
        // The first index makes a second row with the same cl a duplicate, which the array insert
        // test needs.
        inf_make_query(1, 0, InfTextTarget{&t->dd, nullptr, 0}, s);
        run(s);
        for (int n = 1; n <= 2; ++n) {
            s.clear();
            mk_add_index(InfTextTarget{&t->dd, nullptr, 0}, InfIndexRequest{0, "asc", n}, s);
            run(s);
        }
        attached.dictionary = &t->dd;
        attached.session = &session;
    }
    // Hook for derived fixtures: the returned INF_ bits are added to inf_init before the driver is
    // set up. Setting them later, in a test body, would come after the setup calls have run.
    virtual int32_t extra_init() { return 0; }
    // Goes from the outside in: statements, then cursors, then the statement pool, then the
    // connection they all need. It also undoes what a test may leave set when an ASSERT ends it
    // early, such as the concat plan and the failure switch.
    void TearDown() override
    {
        // s->next is read after s has been closed, so the loop relies on sql_close_statement
        // leaving the node itself in place. It walks the fixture's own attached table; statements
        // on another attached table have to be closed by the test.
        for (DbsSqlStatement *s = attached.statements; s; s = s->next)
            sql_close_statement(s);
        informix_free_l2_cursors(&info);
        free_stmt_pool(&info);
        static_server.concat_expr = nullptr;
        qdb_reset_concat_plan();
        esql_disconnect("conn_2");
        dbs_exit_logging();
        static_server.dbslog = 0;
        static_server.dbslog_name = nullptr;
        static_server.properties.layer_data = nullptr;
        std::free(g_sql_cmd);
        g_sql_cmd = nullptr;
        delete t;
        inf_init = saved_init;
        inf_env = saved_env;
        // Without removing the variable and reading the switches again, a failure requested by one
        // test but not yet used up could strike in the next.
        unsetenv("ESQL_STANDIN");
        esql_reload_switches();
    }
    // Takes a copy because the generated texts end in ";\n", which is cut off before execution:
    // "create ...;\n" becomes "create ...". A failure is reported with the text and does not stop
    // the test.
    static void run(std::string s)
    {
        if (s.size() >= 2 && s.compare(s.size() - 2, 2, ";\n") == 0)
            s.resize(s.size() - 2);
        EXPECT_EQ(esql_execute_immediate(s.c_str()), 0) << s << ": " << sqlca.sqlerrm;
    }
    std::string log() const { return root.read("log/dbs.log"); }
    // The statement texts the log shows as written ("SQL> ...").
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        std::string l = log();
        // The newline in front is part of the pattern, so that "Prepare SQL> ..." lines are left
        // out and a text is counted where it stands at the start of a line. Skipping 6 characters
        // lands on the text itself.
        for (size_t at = 0; (at = l.find("\nSQL> ", at)) != std::string::npos;) {
            at += 6;
            size_t end = l.find('\n', at);
            if (l.compare(at, 4, "set ") != 0)   // the deferred-prepare switch
                out.push_back(l.substr(at, end - at));
        }
        return out;
    }
    // Counts occurrences that don't overlap, stepping on by the length of what. The search text
    // must not be empty, since the position would then stand still.
    static size_t count(const std::string &text, const std::string &what)
    {
        size_t n = 0;
        for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
            ++n;
        return n;
    }
    // A packed row of the four real columns.
    static std::string row(int32_t l, const char *s, double d, int32_t day)
    {
        std::string text(s);
        // Pads with blanks or cuts to the column's 8 bytes: "seven" becomes "seven" plus three
        // blanks, which is also how the value comes back from a fetch.
        text.resize(8, ' ');
        std::string dbl(8, '\0');
        // The double goes in with the host's byte order, while the long and the date are
        // big-endian. Comparing a whole row with what read() returns works because both sides use
        // this mix.
        std::memcpy(dbl.data(), &d, 8);
        return be(l, 4) + text + dbl + be(day, 4);
    }
    // Counts directly through the ESQL layer, past the cursors under test. It therefore adds no
    // text to texts(), as the first test shows by calling it before comparing the list, and takes
    // no place in the statement cache.
    int32_t rows_in_table()
    {
        std::string q = "select count(*) from " + std::string(t->dd.physical_name);
        EXPECT_EQ(esql_prepare("q_count", q.c_str()), 0) << sqlca.sqlerrm;
        // Starts at -1 so that a count that did not arrive can't pass for an empty table.
        int32_t n = -1;
        sqlvar_struct v{};
        v.sqltype = ESQL_LONG;
        v.sqllen = 4;
        v.sqldata = reinterpret_cast<char *>(&n);
        sqlda out{};
        out.sqld = 1;
        out.sqlvar = &v;
        esql_execute("q_count", nullptr, &out);
        esql_free("q_count");
        return n;
    }
    DbsColumn *key() { return t->col("cl"); }
    // Asked for again on each insert with the same arguments. The first test shows the effect: two
    // inserts leave a single INSERT text in the log.
    DbsSqlStatement *insert_statement() { return get_sql_stmt(&attached, nullptr, 0, nullptr, 0, DBS_SQL_INSERT, 2); }
    // Mode 0 executes at once, DBS_SQLX_BUFFER collects the row for an array insert, and
    // DBS_SQLX_FLUSH_ONLY sends what was collected without the row passed in. A failed ASSERT here
    // ends this helper and not the calling test, which goes on.
    void insert(const std::string &r, int mode = 0)
    {
        DbsSqlStatement *s = insert_statement();
        ASSERT_NE(s, nullptr) << dbs_errno;
        ASSERT_EQ(sql_exec_statement(s, nullptr, reinterpret_cast<const unsigned char *>(r.data()), mode), 0)
            << dbs_errno;
    }
    // Reads the row of a key: the packed row, or empty with the error.
    std::string read(int32_t k, int *error = nullptr)
    {
        DbsColumn *where[] = {key()};
        DbsSqlStatement *s = get_sql_stmt(&attached, where, 1, nullptr, 0, DBS_SQL_SELECT, 0x248);
        EXPECT_NE(s, nullptr) << dbs_errno;
        std::string kv = be(k, 4);
        // Room for the full packed row, 4 + 8 + 8 + 4 bytes. A shorter buffer would be overrun by
        // the fetch, which is given no length.
        std::string out(24, '\0');
        // A failed execute skips the fetch, so dbs_errno still belongs to the call that failed.
        // For a key without a row the error is 110.
        if (sql_exec_statement(s, reinterpret_cast<const unsigned char *>(kv.data()), nullptr, 0) < 0 ||
            sql_fetch_statement(s, reinterpret_cast<unsigned char *>(out.data())) < 0) {
            if (error)
                *error = dbs_errno;
            return {};
        }
        return out;
    }
    // A simple select of the table through the generic layer: the given
    // output columns, no key, the output array size asked.
    QdbCursor *open_select(std::vector<DbsColumn *> outs, int array, QueryHints *hints = nullptr,
                           DbsColumn *where = nullptr)
    {
        // The output columns live in the session's memory and not on the stack, because the cursor
        // works on the caller's column array beyond the open. The join test relies on the same
        // thing when it reads the fetched rows through its own array.
        auto *cols = static_cast<QdbOutputColumn *>(mal_allocater(long(sizeof(QdbOutputColumn) * outs.size()),
                                                                   MAL_FLAG_ID | MAL_FLAG_ZERO, session.mal_id));
        for (size_t i = 0; i < outs.size(); ++i) {
            cols[i] = QdbOutputColumn{};
            cols[i].column = outs[i];
            cols[i].kind = 0x08;
        }
        auto *list = static_cast<QdbOutputList *>(mal_allocater(sizeof(QdbOutputList), MAL_FLAG_ID | MAL_FLAG_ZERO,
                                                                 session.mal_id));
        *list = QdbOutputList{cols, int32_t(outs.size()), uint16_t(array), 0, nullptr};
        QdbSelectRequest r{};
        r.session = &session;
        r.table = &t->dd;
        r.output = list;
        r.hints = hints;
        r.mal_id = session.mal_id;
        // Without a where column the key list stays null and the select has no condition. With
        // one, a single descriptor bound to that column adds the key condition, which makes a
        // different statement text.
        QdbBindList *keys = nullptr;
        if (where) {
            keys = static_cast<QdbBindList *>(mal_allocater(sizeof(QdbBindList), MAL_FLAG_ID | MAL_FLAG_ZERO, session.mal_id));
            auto *d = static_cast<QdbBindDescriptor *>(
                mal_allocater(sizeof(QdbBindDescriptor), MAL_FLAG_ID | MAL_FLAG_ZERO, session.mal_id));
            *d = QdbBindDescriptor{};
            d->flags = QDB_B_COLUMN;
            d->column = where;
            d->type = where->type;
            *keys = QdbBindList{d, 1, 1, 0, nullptr};
        }
        r.keys = keys;
        void *c = nullptr;
        int kind = QDB_ACT_SELECT;
        // A failure becomes a null pointer with the reason left in dbs_errno. The request itself
        // is a local and is gone after the return.
        if (informix_open_cursor(&kind, &r, &c) < 0)
            return nullptr;
        return static_cast<QdbCursor *>(c);
    }
    // Every long of the first output column until the end of the set.
    std::vector<int32_t> fetch_all(QdbCursor *c, int *error = nullptr)
    {
        // Ends at the first non-zero return, whether that is the end of the set or a real error. A
        // caller that must tell them apart passes error and expects 110. The first output column
        // has to be a long, since four big-endian bytes are read from it.
        std::vector<int32_t> out;
        while (informix_fetch_cursor(c, nullptr, nullptr) == 0)
            out.push_back(from_be(static_cast<unsigned char *>(c->output.columns[0].rows[0])));
        if (error)
            *error = dbs_errno;
        return out;
    }
    // The mode is taken by value so that its address can be handed on, and a local counter stands
    // in when the caller doesn't want the number of rows.
    int exec(QdbCursor *c, int mode = 0, int32_t *rows = nullptr)
    {
        int32_t n = 0;
        return informix_exec_cursor(c, &mode, rows ? rows : &n);
    }
};

// Runs the four statement kinds on one table and then compares the log with the exact texts. Eight
// executions (two inserts, three reads, two updates, one delete) leave four texts, so repeated use
// of a statement must not write its text again.
TEST_F(L2, TheFrameworksStatementsWithTheirTexts)
{
    const int day = date_to_num(2026, 12, 27);
    insert(row(7, "seven", 1.5, day));
    insert(row(8, "eight", 2.5, 0));
    std::string r = read(7);
    EXPECT_EQ(r, row(7, "seven", 1.5, day));
    // update with increment of cd, by key
    DbsColumn *where[] = {key()}, *set[] = {t->col("cd")};
    DbsSqlStatement *up = get_sql_stmt(&attached, where, 1, set, 1, DBS_SQL_UPDATE, 13);
    ASSERT_NE(up, nullptr);
    double plus = 10.0;
    std::string k = be(7, 4);
    // The increment is done by the database through "cd=cd+ ?", so only the 10.0 is bound and the
    // stored 1.5 becomes 11.5 without a read before it.
    ASSERT_EQ(sql_exec_statement(up, reinterpret_cast<const unsigned char *>(k.data()),
                                 reinterpret_cast<const unsigned char *>(&plus), 0),
              0)
        << dbs_errno;
    EXPECT_EQ(read(7), row(7, "seven", 11.5, day));
    // an update of a vanished row: 111
    std::string k9 = be(9, 4);
    // The statement itself runs without a database error but touches no row. That is reported as
    // failure 111, distinct from the 110 a read gives for a missing key.
    EXPECT_EQ(sql_exec_statement(up, reinterpret_cast<const unsigned char *>(k9.data()),
                                 reinterpret_cast<const unsigned char *>(&plus), 0),
              -1);
    EXPECT_EQ(dbs_errno, 111);
    DbsSqlStatement *del = get_sql_stmt(&attached, where, 1, nullptr, 0, DBS_SQL_DELETE, 8);
    ASSERT_NE(del, nullptr);
    ASSERT_EQ(sql_exec_statement(del, reinterpret_cast<const unsigned char *>(k.data()), nullptr, 0), 0) << dbs_errno;
    int error = 0;
    EXPECT_EQ(read(7, &error), "");
    EXPECT_EQ(error, 110);
    EXPECT_EQ(rows_in_table(), 1);

    std::string name = t->dd.physical_name;
    // In order of first use. Select carries the FIRST_ROWS hint, while update and delete name the
    // first index, whose name is generated and so is asked for here and not written out.
    const std::vector<std::string> want = {
        "INSERT INTO " + name + " (cl,cstr,cd,cdt) VALUES (?,?,?,?)",
        "SELECT  {+   FIRST_ROWS   }  cl,cstr,cd,cdt FROM " + name + " a WHERE cl=?",
        "UPDATE  {+   INDEX( " + std::string(mk_rdbms_idx_name(1, &t->dd)) + ")   }  " + name +
            " SET cd=cd+ ? WHERE cl=?",
        "DELETE  {+   INDEX( " + std::string(mk_rdbms_idx_name(1, &t->dd)) + ")   }  FROM " + name + " WHERE cl=?",
    };
    EXPECT_EQ(texts(), want);
    // the values bound, for support
    std::string l = log();
    EXPECT_NE(l.find("\n----- DBMS Where Input ----\nBind nr 1 : cl         : "), std::string::npos) << l;
    EXPECT_NE(l.find("----- DBMS Update Input ----"), std::string::npos);
    EXPECT_NE(l.find("----- DBMS Output Row ----"), std::string::npos);
}

// The strings travel as bound values and so don't become part of the statement. Both are padded to
// 8 characters on the way back: the first has 7 and gains one blank, the second has 6 and gains
// two.
TEST_F(L2, ATextWithQuotesBracesCommentsAndSemicolonsIsAValue)
{
    const char *nasty = "'{x}--;";
    insert(row(1, nasty, 0, 0));
    insert(row(2, "\";drop", 0, 0));
    EXPECT_EQ(read(1).substr(4, 8), std::string(nasty) + " ");
    EXPECT_EQ(read(2).substr(4, 8), "\";drop  ");
    EXPECT_EQ(rows_in_table(), 2) << "no statement but the insert ran";
}

// Three keys read through one statement must show one prepare. The second and third read take the
// existing cursor again with a new key value.
TEST_F(L2, AReRunAfterABreakOnlyOpensAgain)
{
    for (int k = 1; k <= 3; ++k)
        insert(row(k, "r", 0, 0));
    EXPECT_EQ(read(1).substr(0, 4), be(1, 4));
    EXPECT_EQ(read(2).substr(0, 4), be(2, 4));
    EXPECT_EQ(read(3).substr(0, 4), be(3, 4));
    std::string l = log();
    EXPECT_EQ(count(l, "Prepare SQL> SELECT"), 1u) << l;
    EXPECT_GE(count(l, "Taking cursor ("), 2u);
}

// The request asks for 5000 rows per fetch, but without INF_ARRAY_OPERATIONS in inf_init the size
// comes down to 1. L2Array below makes the same request with the flag set.
TEST_F(L2, ArraySizesFollowTheRequestTheLimitAndWithNRows)
{
    QdbCursor *c = open_select({key()}, 5000);
    ASSERT_NE(c, nullptr) << dbs_errno;
    EXPECT_EQ(c->output.array_size, 1) << "no array fetch without the array operations";
    informix_close_cursor(c, nullptr, nullptr);
}

// The same fixture with array fetch and array insert switched on. The flag has to arrive through
// extra_init, before SetUp configures the driver.
struct L2Array : L2 {
    int32_t extra_init() override { return INF_ARRAY_OPERATIONS; }
};

// Checks the sizes first and then the data: 5000 asked is cut to 1000, and buffer_rows of 10 in
// the hints brings it to 10.
TEST_F(L2Array, ArrayFetchHandsOutRowsOneAtATime)
{
    QdbCursor *c = open_select({key()}, 5000);
    ASSERT_NE(c, nullptr) << dbs_errno;
    EXPECT_EQ(c->output.array_size, 1000);
    informix_close_cursor(c, nullptr, nullptr);
    QueryHints hints{};
    hints.array_fetch = -1;
    hints.buffer_rows = 10;
    c = open_select({key()}, 5000, &hints);
    ASSERT_NE(c, nullptr) << dbs_errno;
    EXPECT_EQ(c->output.array_size, 10);
    informix_close_cursor(c, nullptr, nullptr);

    // With an insert array of 5 the rows go out as 5, 5 and a rest of 2. The rest waits for the
    // flush below, whose row 13 is just a carrier for the call, which is why the table then holds
    // 12 rows and not 13.
    for (int k = 1; k <= 12; ++k)
        insert(row(k, "r", 0, 0), DBS_SQLX_BUFFER);
    insert(row(13, "r", 0, 0), DBS_SQLX_FLUSH_ONLY);
    EXPECT_EQ(rows_in_table(), 12);
    c = open_select({key(), t->col("cstr")}, 5);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(exec(c), 0) << dbs_errno;
    int error = 0;
    std::vector<int32_t> got = fetch_all(c, &error);
    EXPECT_EQ(error, 110);
    ASSERT_EQ(got.size(), 12u);
    for (int k = 1; k <= 12; ++k)
        EXPECT_EQ(got[size_t(k - 1)], k);
    // Twelve rows with arrays of 5 arrive as 5, 5 and 2, so the full-array message appears twice.
    // The caller still sees one row per fetch, in rows[0].
    EXPECT_EQ(count(log(), "Fetched 5 rows from DBMS."), 2u);
    informix_close_cursor(c, nullptr, nullptr);
}

TEST_F(L2Array, ArrayFetchHintsOfTheQuery)
{
    for (int k = 1; k <= 9; ++k)
        insert(row(k, "r", 0, 0), DBS_SQLX_BUFFER);
    insert(row(10, "r", 0, 0), DBS_SQLX_FLUSH_ONLY);   // sends the nine, not its own values
    QpsTable qt{};
    std::snprintf(qt.name, sizeof qt.name, "abc");
    std::snprintf(qt.alias, sizeof qt.alias, "a");
    qt.dictionary = &t->dd;
    QpsColumn item{};
    item.table = &qt;
    item.column = key();
    item.flags = 0x1;
    QpsColumn *items[] = {&item};
    QpsTable *tables[] = {&qt};
    struct Case {
        int array_fetch, array_size;
        int want;
    };
    // The request itself asks for no array size. With no hint the result is 1; array_fetch 1
    // without a size takes max_array_fetch, 5; a size of 7 given along with it wins over that
    // limit; and -1 with a size of 3 gives 3.
    const Case cases[] = {{0, 0, 1}, {1, 0, 5}, {1, 7, 7}, {-1, 3, 3}};
    for (const Case &k : cases) {
        // Built anew for each case, because the cursor keeps using the column array until it is
        // closed at the end of the loop body.
        QdbOutputColumn out{};
        out.column = key();
        out.kind = 0x08;
        QdbOutputList list{&out, 1, 0, 0, nullptr};
        QueryHints hints{};
        hints.array_fetch = k.array_fetch;
        hints.array_size = k.array_size;
        QdbSelectRequest r{};
        r.session = &session;
        r.output = &list;
        r.items = items;
        r.nr_items = 1;
        r.tables = tables;
        r.nr_tables = 1;
        r.hints = &hints;
        r.flags = QDB_SEL_COMPLEX;
        r.mal_id = session.mal_id;
        void *opened = nullptr;
        int kind = QDB_ACT_SELECT;
        ASSERT_EQ(informix_open_cursor(&kind, &r, &opened), 0) << dbs_errno;
        auto *c = static_cast<QdbCursor *>(opened);
        EXPECT_EQ(c->output.array_size, k.want) << k.array_fetch << " " << k.array_size;
        ASSERT_EQ(exec(c), 0);
        // The array size changes how rows travel and not what is delivered, so every case has to
        // return all nine.
        EXPECT_EQ(fetch_all(c).size(), 9u) << k.array_fetch << " " << k.array_size;
        informix_close_cursor(c, nullptr, nullptr);
    }
}

// Four rows are buffered, the fifth fills the array and sends it, and one of the five collides
// with an existing key. The duplicate must neither stop the others nor overwrite the old row.
TEST_F(L2Array, AnArrayInsertOfFiveWithADuplicate)
{
    insert(row(3, "old", 0, 0));
    DbsSqlStatement *s = insert_statement();
    ASSERT_NE(s, nullptr);
    auto *c = static_cast<QdbCursor *>(s->cursor_id);
    EXPECT_EQ(c->input2.array_size, 5);
    const int keys[] = {1, 2, 3, 4, 5};
    for (int i = 0; i < 4; ++i) {
        std::string r = row(keys[i], "new", 0, 0);
        ASSERT_EQ(sql_exec_statement(s, nullptr, reinterpret_cast<const unsigned char *>(r.data()), DBS_SQLX_BUFFER), 0);
    }
    EXPECT_EQ(rows_in_table(), 1) << "four rows buffered, nothing sent";
    std::string r = row(5, "new", 0, 0);
    int32_t processed = 0;
    int mode = DBS_SQLX_BUFFER;
    // the framework lays the values out, then executes
    auto *e = static_cast<DbsInputBind *>(s->values->entries);
    size_t at = 0;
    for (int i = 0; i < s->values->count; ++i) {
        e[i].data = r.data() + at;
        at += e[i].column->size;
    }
    ASSERT_EQ(informix_exec_cursor(c, &mode, &processed), 0) << dbs_errno;
    EXPECT_EQ(processed, 5) << "the duplicate counts";
    // One old row plus the four new ones: the duplicate was counted as processed but not stored.
    EXPECT_EQ(rows_in_table(), 5);
    EXPECT_EQ(read(3).substr(4, 3), "old");
    // a flush with nothing buffered does nothing
    mode = DBS_SQLX_FLUSH_ONLY;
    // The counter still holds 5 from the call before, so the 0 checked next shows that the driver
    // sets it even when there is nothing to send.
    EXPECT_EQ(informix_exec_cursor(c, &mode, &processed), 0);
    EXPECT_EQ(processed, 0);
}

// A value of 1 counts as a deadline long past and 0 as no deadline. The checks must come before
// the database is called: error 313 at the execute, at the fetch of an already open set, and at a
// delete that then leaves both rows in place.
TEST_F(L2, DeadlinesPassedBeforeOpenExecuteAndFetch)
{
    insert(row(1, "a", 0, 0));
    insert(row(2, "b", 0, 0));
    QdbCursor *c = open_select({key()}, 1);
    ASSERT_NE(c, nullptr);
    qdb_set_cursor_timeout(c, 1);
    EXPECT_EQ(exec(c), -1);
    EXPECT_EQ(dbs_errno, 313);
    qdb_set_cursor_timeout(c, 0);
    ASSERT_EQ(exec(c), 0) << dbs_errno;
    qdb_set_cursor_timeout(c, 1);
    EXPECT_EQ(informix_fetch_cursor(c, nullptr, nullptr), -1);
    EXPECT_EQ(dbs_errno, 313);
    informix_close_cursor(c, nullptr, nullptr);
    // an EXECUTEd statement
    DbsColumn *where[] = {key()};
    DbsSqlStatement *del = get_sql_stmt(&attached, where, 1, nullptr, 0, DBS_SQL_DELETE, 8);
    ASSERT_NE(del, nullptr);
    // The timeout belongs to the driver's cursor, which a framework statement carries in
    // cursor_id.
    qdb_set_cursor_timeout(static_cast<QdbCursor *>(del->cursor_id), 1);
    std::string k = be(1, 4);
    EXPECT_EQ(sql_exec_statement(del, reinterpret_cast<const unsigned char *>(k.data()), nullptr, 0), -1);
    EXPECT_EQ(dbs_errno, 313);
    EXPECT_EQ(rows_in_table(), 2) << "nothing was sent";
}

// The failure is switched on after the cursor has been prepared and strikes the database open
// inside exec. The driver has to prepare again and retry by itself, so exec still returns 0 and
// the log shows two prepares, one from each round.
TEST_F(L2, AnInvalidatedStatementIsPreparedAgainOnce)
{
    insert(row(1, "a", 0, 0));
    QdbCursor *c = open_select({key()}, 1);
    ASSERT_NE(c, nullptr);
    setenv("ESQL_STANDIN", "fail=open:-710", 1);
    esql_reload_switches();
    ASSERT_EQ(exec(c), 0) << dbs_errno;
    EXPECT_EQ(fetch_all(c), std::vector<int32_t>{1});
    std::string l = log();
    EXPECT_EQ(count(l, "prepared stmt is invalid"), 1u);
    EXPECT_EQ(count(l, "Prepare SQL> SELECT"), 2u);
    informix_close_cursor(c, nullptr, nullptr);
}

// In SQL, MAX over no rows still delivers one row, holding NULL. The driver has to turn that into
// the end of the set, so the first fetch fails with 110. With rows 4 and 9 the same request
// delivers 9.
TEST_F(L2, TheMaximumOfAnEmptyTableEndsTheSet)
{
    QpsTable qt{};
    std::snprintf(qt.name, sizeof qt.name, "abc");
    std::snprintf(qt.alias, sizeof qt.alias, "a");
    qt.dictionary = &t->dd;
    QpsColumn item{};
    item.table = &qt;
    item.column = key();
    item.flags = 0x1 | 0x2 | (2 << 6);   // MAX of the column
    QpsColumn *items[] = {&item};
    QpsTable *tables[] = {&qt};
    QdbOutputColumn out{};
    // The result of an aggregate is not a column of the table, so the output gives its type and
    // length directly where the other tests set a column.
    out.spec = {DBS_T_LONG, 4};
    out.kind = 0x80;
    QdbOutputList list{&out, 1, 1, 0, nullptr};
    QdbSelectRequest r{};
    r.session = &session;
    r.output = &list;
    r.items = items;
    r.nr_items = 1;
    r.tables = tables;
    r.nr_tables = 1;
    r.flags = QDB_SEL_COMPLEX;
    r.mal_id = session.mal_id;
    void *opened = nullptr;
    int kind = QDB_ACT_SELECT;
    ASSERT_EQ(informix_open_cursor(&kind, &r, &opened), 0) << dbs_errno;
    auto *c = static_cast<QdbCursor *>(opened);
    ASSERT_EQ(exec(c), 0) << dbs_errno;
    EXPECT_EQ(informix_fetch_cursor(c, nullptr, nullptr), -1);
    EXPECT_EQ(dbs_errno, 110);
    informix_close_cursor(c, nullptr, nullptr);
    insert(row(4, "x", 0, 0));
    insert(row(9, "y", 0, 0));
    // The request and its output list are used a second time, which is allowed since the first
    // cursor has been closed.
    ASSERT_EQ(informix_open_cursor(&kind, &r, &opened), 0) << dbs_errno;
    c = static_cast<QdbCursor *>(opened);
    ASSERT_EQ(exec(c), 0) << dbs_errno;
    EXPECT_EQ(fetch_all(c), std::vector<int32_t>{9});
    informix_close_cursor(c, nullptr, nullptr);
    EXPECT_NE(log().find("SQL> SELECT  {+   FIRST_ROWS   }  MAX(a.cl) FROM"), std::string::npos) << log();
}

}  // namespace

namespace {

// The cursors of a table's columns in every order and subset, with and
// without the key condition: more distinct texts than the cache holds.
std::vector<std::pair<std::vector<DbsColumn *>, bool>> shapes(inf_test::Table &t, size_t n)
{
    // Ordered choices of one to four columns give 4 + 12 + 24 + 24 = 64 texts without the key
    // condition, so a request for 71 also takes 7 with it. The first entry is cl alone without a
    // key, which the cache test checks and builds on.
    std::vector<DbsColumn *> all = {t.col("cl"), t.col("cstr"), t.col("cd"), t.col("cdt")};
    std::vector<std::pair<std::vector<DbsColumn *>, bool>> out;
    for (bool keyed : {false, true})
        for (unsigned mask = 1; mask < 16; ++mask) {
            std::vector<DbsColumn *> cols;
            for (int i = 0; i < 4; ++i)
                if (mask & (1u << i))
                    cols.push_back(all[size_t(i)]);
            // next_permutation runs through all orders only from a sorted start. The sort is by
            // pointer value, so the order within a column set can differ from run to run, while
            // the set of shapes without a key stays complete.
            std::sort(cols.begin(), cols.end());
            do {
                if (out.size() < n)
                    out.push_back({cols, keyed});
            } while (std::next_permutation(cols.begin(), cols.end()));
        }
    return out;
}

}  // namespace

// Two cursors with the same text share one entry and count as two references. Afterwards the cache
// is filled until one entry has to go, and the cursor that loses it must recover at its next
// execute.
TEST_F(L2, TheCacheSharesATextAndEvictsTheLeastRecentlyUsed)
{
    // Inserted past the driver, because an insert statement of the framework would take up one of
    // the 70 cache entries counted below.
    run("insert into " + std::string(t->dd.physical_name) + " (cl, cstr, cd, cdt) values (1, 'a', 0, 2)");
    QdbCursor *a = open_select({key()}, 1), *b = open_select({key()}, 1);
    ASSERT_TRUE(a && b);
    auto *la = static_cast<InformixL2Cursor *>(a->dbms_private), *lb = static_cast<InformixL2Cursor *>(b->dbms_private);
    EXPECT_EQ(la->statement, lb->statement);
    EXPECT_EQ(la->statement->references, 2);
    EXPECT_EQ(count(log(), "Prepare SQL> SELECT"), 1u) << "the second is only declared";
    informix_close_cursor(b, nullptr, nullptr);
    EXPECT_EQ(la->statement->references, 1);
    ASSERT_EQ(exec(a), 0);
    EXPECT_EQ(fetch_all(a), std::vector<int32_t>{1});

    // 70 entries with a's, the oldest; the 71st text evicts it.
    auto all = shapes(*t, 71);
    ASSERT_EQ(all.size(), 71u);
    ASSERT_TRUE(all[0].first.size() == 1 && all[0].first[0] == key() && !all[0].second);
    // Starts at 1 because shape 0 is the text a already holds. Shapes 1 to 69 bring the cache to
    // 70, and shape 70 forces out the oldest entry. Each cursor is closed at once, yet its entry
    // stays in the cache, which is what lets it fill up.
    for (size_t i = 1; i < all.size(); ++i) {
        QdbCursor *c = open_select(all[i].first, 1, nullptr, all[i].second ? key() : nullptr);
        ASSERT_NE(c, nullptr) << i << ": " << dbs_errno;
        informix_close_cursor(c, nullptr, nullptr);
    }
    EXPECT_EQ(info.cache_count, 70);
    EXPECT_EQ(count(log(), "STMT_CACHE: Victim"), 1u);
    // The victim is chosen by age although a still refers to it, so the driver must clear the
    // pointer in the cursor. A stale one would be used by the execute that follows.
    EXPECT_EQ(la->statement, nullptr) << "a lost its evicted entry";
    ASSERT_EQ(exec(a), 0) << dbs_errno;
    EXPECT_EQ(fetch_all(a), std::vector<int32_t>{1});
    // The trailing " a\n" keeps the keyed variant out of the count, since its text goes on with
    // WHERE after the alias.
    std::string a_text = "Prepare SQL> SELECT  {+   FIRST_ROWS   }  cl FROM " + std::string(t->dd.physical_name) + " a\n";
    EXPECT_EQ(count(log(), a_text), 2u) << "prepared again";
    informix_close_cursor(a, nullptr, nullptr);
}

// A cursor counts as open from informix_open_cursor on, without an execute. The 31st open passes
// the limit of 30 and breaks cursor 0, and all 31 share the same text, so the statement cache
// plays no part here.
TEST_F(L2, TheOpenAndBreakListsKeepTheirLimits)
{
    run("insert into " + std::string(t->dd.physical_name) + " (cl, cstr, cd, cdt) values (1, 'a', 0, 2)");
    std::vector<QdbCursor *> cursors;
    for (int i = 0; i < 31; ++i) {
        QdbCursor *c = open_select({key()}, 1);
        ASSERT_NE(c, nullptr) << i;
        cursors.push_back(c);
    }
    EXPECT_EQ(info.l2_open_count, 30);
    EXPECT_EQ(info.l2_break_count, 1);
    EXPECT_TRUE(cursors[0]->state & INF_QC_BROKEN) << "the oldest open cursor was broken";
    // Cursor 0 is already on the break list, so breaking 1 to 20 would make 21. The limit of 20
    // pushes out cursor 0, the oldest, and the count stays at 20. A detached cursor still has to
    // work: its next execute opens it anew.
    for (int i = 1; i <= 20; ++i)
        ASSERT_EQ(informix_break_cursor(cursors[size_t(i)], nullptr, nullptr), 0);
    EXPECT_EQ(info.l2_break_count, 20);
    EXPECT_TRUE(cursors[0]->state & INF_QC_DETACHED) << "the 21st broken cursor detached the oldest";
    ASSERT_EQ(exec(cursors[0]), 0) << dbs_errno;
    EXPECT_EQ(fetch_all(cursors[0]), std::vector<int32_t>{1});
    EXPECT_NE(log().find("Cursor detached: re-opening."), std::string::npos);
    // Closing has to succeed in all three states, open, broken and detached, and leave both lists
    // empty.
    for (QdbCursor *c : cursors)
        EXPECT_EQ(informix_close_cursor(c, nullptr, nullptr), 0);
    EXPECT_EQ(info.l2_open_count + info.l2_break_count, 0);
}

// Same table code and same column set, but company 6. The physical table name differs, and so do
// the texts. Key 1 exists in both tables with different contents, which would show if a statement
// were used for the wrong company.
TEST_F(L2, AnotherCompanysTableHasItsOwnStatement)
{
    insert(row(1, "five", 0, 0));
    inf_test::Table other("prd", "abc001", 6, columns, false);
    ASSERT_EQ(other.complete(), 0);
    std::string s;
    inf_make_query(1, 0, InfTextTarget{&other.dd, nullptr, 0}, s);
    run(s);
    DbsAttachedTable six{};
    six.dictionary = &other.dd;
    six.session = &session;
    std::string r = row(1, "six", 0, 0);
    DbsSqlStatement *ins = get_sql_stmt(&six, nullptr, 0, nullptr, 0, DBS_SQL_INSERT, 2);
    ASSERT_NE(ins, nullptr);
    ASSERT_EQ(sql_exec_statement(ins, nullptr, reinterpret_cast<const unsigned char *>(r.data()), 0), 0) << dbs_errno;
    EXPECT_EQ(read(1).substr(4, 4), "five");
    DbsColumn *where[] = {other.col("cl")};
    DbsSqlStatement *sel = get_sql_stmt(&six, where, 1, nullptr, 0, DBS_SQL_SELECT, 0x248);
    ASSERT_NE(sel, nullptr);
    std::string k = be(1, 4), out(24, '\0');
    ASSERT_EQ(sql_exec_statement(sel, reinterpret_cast<const unsigned char *>(k.data()), nullptr, 0), 0);
    ASSERT_EQ(sql_fetch_statement(sel, reinterpret_cast<unsigned char *>(out.data())), 0) << dbs_errno;
    EXPECT_EQ(out.substr(4, 3), "six");
    EXPECT_EQ(info.cache_count, 4) << "two tables, two texts each";
    // These statements hang on six, which TearDown doesn't walk, and they refer to the dictionary
    // in other. Both are locals and end with the test, so the statements have to be closed first.
    sql_close_statement(ins);
    sql_close_statement(sel);
}

// The cache holds three texts for company 5: the insert, the select by key and the select of c
// without a key. Removal is checked first with a company that matches none of them and then with
// the right one.
TEST_F(L2, DroppingATableTakesExactlyItsStatementsOutOfTheCache)
{
    insert(row(1, "five", 0, 0));
    EXPECT_EQ(read(1).substr(4, 4), "five");
    // Not created in the database, since only its table code and company number are needed to ask
    // for a removal.
    inf_test::Table other("prd", "abc001", 6, columns, false);
    ASSERT_EQ(other.complete(), 0);
    QdbCursor *c = open_select({key()}, 1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(info.cache_count, 3);
    // another company of the same table: nothing of company 5 goes
    EXPECT_EQ(remove_linked_stmts_from_cache(other.dd.table, other.dd.physical_company, &info), 0);
    EXPECT_EQ(info.cache_count, 3);
    EXPECT_EQ(remove_linked_stmts_from_cache(t->dd.table, t->dd.physical_company, &info), 0);
    EXPECT_EQ(info.cache_count, 0);
    EXPECT_NE(log().find("Found: Statement["), std::string::npos);
    // the cursor whose entry went prepares a new one at its next execute
    ASSERT_EQ(exec(c), 0) << dbs_errno;
    EXPECT_EQ(fetch_all(c), std::vector<int32_t>{1});
    EXPECT_EQ(info.cache_count, 1);
    informix_close_cursor(c, nullptr, nullptr);
}

// A failed open has to take back both its place on the open list and its new cache entry. If the
// entry stayed, the next open of the same text would find one without a prepared statement behind
// it.
TEST_F(L2, AFailedPrepareLeavesNothingBehind)
{
    setenv("ESQL_STANDIN", "fail=prepare:-201", 1);
    esql_reload_switches();
    EXPECT_EQ(open_select({key()}, 1), nullptr);
    EXPECT_EQ(dbs_errno, 1201) << "the native error, no table maps it";
    EXPECT_EQ(info.l2_open_count, 0);
    EXPECT_EQ(info.cache_count, 0) << "an entry never prepared goes without FREE";
    // The switch is still set in the environment, but it made one prepare fail and is used up, so
    // the same request goes through now.
    QdbCursor *c = open_select({key()}, 1);
    ASSERT_NE(c, nullptr) << "the next open prepares";
    EXPECT_EQ(info.cache_count, 1);
    informix_close_cursor(c, nullptr, nullptr);
}

// Switches on explicit locking: before an update or delete the driver selects the row FOR UPDATE
// through a companion cursor.
struct L2Locking : L2 {
    int32_t extra_init() override { return INF_LOCK_FOR_UPDATE | INF_LOCK_FOR_DELETE; }
};

TEST_F(L2Locking, UpdateAndDeleteLockTheirRowsFirst)
{
    insert(row(1, "a", 1, 0));
    insert(row(2, "b", 2, 0));
    DbsColumn *where[] = {key()}, *set[] = {t->col("cd")};
    DbsSqlStatement *up = get_sql_stmt(&attached, where, 1, set, 1, DBS_SQL_UPDATE, 9);
    ASSERT_NE(up, nullptr) << dbs_errno;
    auto *c = static_cast<QdbCursor *>(up->cursor_id);
    ASSERT_NE(c->companion, nullptr);
    EXPECT_TRUE(c->plan & QDB_PLAN_LOCK_COMPANION);
    double v = 7;
    std::string k = be(2, 4);
    // A lock taken by a FOR UPDATE select lasts until the transaction ends, so the locking select
    // and the update have to run inside the same one.
    ASSERT_EQ(esql_begin_work(), 0);
    ASSERT_EQ(sql_exec_statement(up, reinterpret_cast<const unsigned char *>(k.data()),
                                 reinterpret_cast<const unsigned char *>(&v), 0),
              0)
        << dbs_errno;
    ASSERT_EQ(esql_commit_work(), 0);
    // Here cd is replaced and not incremented as in the first test: row 2 holds 7 afterwards,
    // where an increment would have given 2 + 7 = 9.
    EXPECT_EQ(read(2), row(2, "b", 7, 0));
    std::string l = log();
    EXPECT_NE(l.find("SQL> SELECT  {+   FIRST_ROWS   }  cl FROM " + std::string(t->dd.physical_name) +
                     " a WHERE cl=? FOR UPDATE"),
              std::string::npos)
        << l;
    DbsSqlStatement *del = get_sql_stmt(&attached, where, 1, nullptr, 0, DBS_SQL_DELETE, 8);
    ASSERT_NE(del, nullptr);
    EXPECT_NE(static_cast<QdbCursor *>(del->cursor_id)->companion, nullptr);
    ASSERT_EQ(sql_exec_statement(del, reinterpret_cast<const unsigned char *>(k.data()), nullptr, 0), 0) << dbs_errno;
    EXPECT_EQ(rows_in_table(), 1);
}

// The request has no condition, so two rows of the first table combine with the one row of the
// second into two results. Both tables have the same column names, and the aliases a and b have to
// keep them apart.
TEST_F(L2, AJoinOfTwoTablesDeliversEveryColumn)
{
    inf_test::Table other("prd", "abd001", 5, columns, false);
    ASSERT_EQ(other.complete(), 0);
    std::string s;
    inf_make_query(1, 0, InfTextTarget{&other.dd, nullptr, 0}, s);
    run(s);
    run("insert into " + std::string(t->dd.physical_name) + " values (1, 'one', 1.5, 2)");
    run("insert into " + std::string(t->dd.physical_name) + " values (2, 'two', 2.5, 2)");
    run("insert into " + std::string(other.dd.physical_name) + " values (2, 'deux', 20, 2)");
    QpsTable qa{}, qb{};
    std::snprintf(qa.alias, sizeof qa.alias, "a");
    std::snprintf(qb.alias, sizeof qb.alias, "b");
    qa.dictionary = &t->dd;
    qb.dictionary = &other.dd;
    QpsColumn ia{}, ib{}, ic{};
    ia.table = &qa, ia.column = key(), ia.flags = 1;
    ib.table = &qb, ib.column = other.col("cstr"), ib.flags = 1;
    ic.table = &qb, ic.column = other.col("cl"), ic.flags = 1;
    QpsColumn *items[] = {&ia, &ib, &ic};
    QpsTable *tables[] = {&qa, &qb};
    QdbOutputColumn out[3] = {};
    out[0].column = key();
    out[1].column = other.col("cstr");
    out[2].column = other.col("cl");
    for (auto &o : out)
        o.kind = 0x08;
    QdbOutputList list{out, 3, 1, 0, nullptr};
    // Sorts by the first output column. Without it the database could return the two rows in
    // either order and the comparison below would not be stable.
    QpsOrderEntry order[] = {{1, 0}};
    QdbSelectRequest r{};
    r.session = &session;
    r.output = &list;
    r.items = items;
    r.nr_items = 3;
    r.tables = tables;
    r.nr_tables = 2;
    r.order = order;
    r.nr_order = 1;
    r.flags = QDB_SEL_COMPLEX;
    r.mal_id = session.mal_id;
    void *opened = nullptr;
    int kind = QDB_ACT_SELECT;
    ASSERT_EQ(informix_open_cursor(&kind, &r, &opened), 0) << dbs_errno;
    auto *c = static_cast<QdbCursor *>(opened);
    ASSERT_EQ(exec(c), 0);
    std::vector<std::string> got;
    while (informix_fetch_cursor(c, nullptr, nullptr) == 0) {
        // The values are read through the test's own out array, where the driver places the row
        // pointers, and not through the cursor.
        auto *p = static_cast<unsigned char *>(out[0].rows[0]);
        auto *q = static_cast<unsigned char *>(out[2].rows[0]);
        got.push_back(std::to_string(from_be(p)) + "|" + std::string(static_cast<char *>(out[1].rows[0]), 8) + "|" +
                      std::to_string(from_be(q)));
    }
    EXPECT_EQ(dbs_errno, 110);
    EXPECT_EQ(got, (std::vector<std::string>{"1|deux    |2", "2|deux    |2"}));
    informix_close_cursor(c, nullptr, nullptr);
}

// Builds operand trees by hand and asks the driver whether the database may evaluate a condition;
// no statement is run. An answer of 0 means the database takes it, and the other values mean it
// does not.
TEST_F(L2, WhichConditionsTheDatabaseTakes)
{
    QpsTable qt{};
    qt.dictionary = &t->dd;
    QpsColumn cl{}, cdt{};
    cl.table = cdt.table = &qt;
    cl.column = key();
    cdt.column = t->col("cdt");
    QpOperand col_l{}, col_dt{}, bind{}, sub{}, cat{};
    col_l.kind = QPS_COL, col_l.data = &cl;
    col_dt.kind = QPS_COL, col_dt.data = &cdt;
    bind.kind = QPS_BINDVAR;
    QpsSubExpr plus{}, concat{};
    // Two subexpressions, cdt + bind and cl concatenated with a bind. Each is refused as an
    // operand, while the plain comparison of cl with cdt is accepted, so the refusal comes from
    // the arithmetic and not from the date column as such.
    plus.oper = QP_ADD, plus.op[0] = &col_dt, plus.op[1] = &bind;
    concat.oper = QP_CAT, concat.op[0] = &col_l, concat.op[1] = &bind;
    sub.kind = QP_SUBEXPR, sub.data = &plus;
    cat.kind = QP_SUBEXPR, cat.data = &concat;
    // The slot receives the operator in a pointer-sized argument, so the number is cast into a
    // pointer and not pointed to.
    auto ask = [](int oper, QpOperand *l, QpOperand *r) {
        return inf_supports_expression(reinterpret_cast<void *>(static_cast<intptr_t>(oper)), l, r);
    };
    EXPECT_EQ(ask(QP_EQ, &col_l, &bind), 0);
    EXPECT_EQ(ask(QP_GT, &col_l, &col_dt), 0);
    EXPECT_EQ(ask(QP_LIKE, &col_l, &bind), 1) << "patterns stay with the server";
    EXPECT_EQ(ask(QP_REF_CLRUNREF, &col_l, &bind), 2);
    EXPECT_EQ(ask(QP_COMPNR, nullptr, nullptr), 0);
    EXPECT_EQ(ask(QP_EQ, &col_l, &sub), 1) << "a date in arithmetic";
    EXPECT_EQ(ask(QP_EQ, &col_l, &cat), 1) << "a bind in a concatenation";
    QpOperand literal{};
    // The same comparison with a bind variable is accepted above, so it is the literal operand
    // that leads to the refusal.
    literal.kind = QP_LONG;
    EXPECT_EQ(ask(QP_EQ, &col_l, &literal), 1) << "values go as binds only";
}

namespace {
// Put into the get_idxopt_info slot by the test below, so that no index option is reported for any
// index.
int no_index_options(int, uint32_t) { return 0; }
}  // namespace

// A combined key >= (1, 2) over an index of (cl, cdt), read in key order:
// three steps, the parent serving the first, children opened through the
// Informix slot one after the other; run again, it starts at step 1.
TEST_F(L2, AThreeStepIterativeSelect)
{
    inf_test::Table it("prd", "abe001", 5, columns, false);
    // The key parts have to be set before complete(), which finishes the dictionary with them. The
    // statement texts later name this second index in their hint.
    it.set_parts(2, {"cl", "cdt", "cd"}, false);
    ASSERT_EQ(it.complete(), 0);
    std::string s;
    inf_make_query(1, 0, InfTextTarget{&it.dd, nullptr, 0}, s);
    run(s);
    // Values are in the order cl, cstr, cd, cdt. The start key is (cl, cdt, cd) = (1, 2, 3): 'a'
    // and 'b' match in step one, 'c' in step two and 'd' in step three. 'e' has a smaller cl, and
    // 'f' agrees in cl and cdt but has cd 1, below 3.
    const char *rows[] = {"(1, 'a', 3, 2)", "(1, 'b', 9, 2)", "(1, 'c', 1, 3)", "(2, 'd', 0, 1)", "(0, 'e', 5, 9)",
                          "(1, 'f', 1, 2)"};
    for (const char *r : rows)
        run("insert into " + std::string(it.dd.physical_name) + " values " + r);
    // Static because the server structure keeps a pointer into the string. The reset after the
    // assignment makes the new plan count, and both are undone at the end of the test.
    static std::string plan = "iterative/keystart";
    static_server.concat_expr = plan.data();
    qdb_reset_concat_plan();
    qdb_sql_properties.get_idxopt_info = no_index_options;
    QpsTable qt{};
    std::snprintf(qt.alias, sizeof qt.alias, "a");
    qt.dictionary = &it.dd;
    QpsColumn cl{}, cdt{}, cd{};
    for (auto [c, d] : {std::pair{&cl, it.col("cl")}, std::pair{&cdt, it.col("cdt")}, std::pair{&cd, it.col("cd")}})
        c->table = &qt, c->column = d, c->flags = 9;
    QpOperand ocl{QPS_COL, 0, &cl, 0}, ocdt{QPS_COL, 0, &cdt, 0}, ocd{QPS_COL, 0, &cd, 0};
    QpOperand v1{QP_LONG, 0, nullptr, 1}, v2{QP_LONG, 0, nullptr, 2}, v3{QP_LONG, 0, nullptr, 3};
    QpsBind b1{}, b2{}, b3{};
    // The start values go in as binds that point at long operands, since a bare literal would not
    // be accepted for the database.
    b1.value = &v1, b2.value = &v2, b3.value = &v3;
    QpOperand ob1{QPS_BINDVAR, 0, &b1, 0}, ob2{QPS_BINDVAR, 0, &b2, 0}, ob3{QPS_BINDVAR, 0, &b3, 0};
    QpOperand *lparts[] = {&ocl, &ocdt, &ocd}, *rparts[] = {&ob1, &ob2, &ob3};
    QpsCombined lc{3, lparts}, rc{3, rparts};
    QpOperand left{QPS_COMBINED, 0, &lc, 0}, right{QPS_COMBINED, 0, &rc, 0};
    // One comparison of two three-part operands. The driver splits it into steps, as SQL text with
    // plain comparisons of single columns can express it in parts that follow the index.
    QpCondition cond{&left, &right, QP_GE};
    QpExprNode where{};
    where.flags = QP_NODE_LEAF;
    where.child = &cond;
    QpsColumn *items[] = {&cl, &cdt, &cd};
    QpsTable *tables[] = {&qt};
    QdbOutputColumn out[3] = {};
    out[0].column = it.col("cl");
    out[1].column = it.col("cdt");
    out[2].column = it.col("cd");
    for (auto &o : out)
        o.kind = 0x08;
    QdbOutputList list{out, 3, 1, 0, nullptr};
    QpsOrderEntry order[] = {{1, 0}, {2, 0}, {3, 0}};
    QdbSelectRequest r{};
    r.session = &session;
    r.output = &list;
    r.items = items;
    r.nr_items = 3;
    r.tables = tables;
    r.nr_tables = 1;
    r.where = &where;
    r.order = order;
    r.nr_order = 3;
    r.flags = QDB_SEL_COMPLEX;
    r.mal_id = session.mal_id;
    void *opened = nullptr;
    int kind = QDB_ACT_SELECT;
    ASSERT_EQ(informix_open_cursor(&kind, &r, &opened), 0) << dbs_errno;
    auto *c = static_cast<QdbCursor *>(opened);
    ASSERT_TRUE(c->plan & QDB_PLAN_ITER_PARENT);
    EXPECT_EQ(c->steps, 3);
    // Executes the parent and fetches to the end. The step changes happen inside the fetch calls,
    // so the caller sees one continuous set closed by a single 110.
    auto all = [&] {
        std::vector<std::string> got;
        EXPECT_EQ(exec(c), 0) << dbs_errno;
        while (informix_fetch_cursor(c, nullptr, nullptr) == 0) {
            double d;
            std::memcpy(&d, out[2].rows[0], 8);
            got.push_back(std::to_string(from_be(static_cast<unsigned char *>(out[0].rows[0]))) + "," +
                          std::to_string(from_be(static_cast<unsigned char *>(out[1].rows[0]))) + "," +
                          std::to_string(int(d)));
        }
        EXPECT_EQ(dbs_errno, 110);
        return got;
    };
    // the Informix day numbers come back as the driver's day numbers
    int32_t day2 = 0, day3 = 0, day1 = 0;
    INFORMIX_to_vshell(2, &day2);
    INFORMIX_to_vshell(3, &day3);
    INFORMIX_to_vshell(1, &day1);
    auto d = [](int32_t v) { return std::to_string(v); };
    const std::vector<std::string> want = {"1," + d(day2) + ",3", "1," + d(day2) + ",9", "1," + d(day3) + ",1",
                                           "2," + d(day1) + ",0"};
    std::vector<std::string> first = all();
    EXPECT_EQ(first, want);
    EXPECT_EQ(all(), first) << "run again: from step 1";
    std::string l = log();
    // After two complete runs there are still three prepares, one for each step, so the second run
    // uses the statements of the first.
    EXPECT_EQ(count(l, "Prepare SQL> SELECT"), 3u) << l;
    std::vector<std::string> steps = texts();
    ASSERT_EQ(steps.size(), 3u);
    // the ORDER BY names the index the database is told
    const std::string head = "SELECT  {+   FIRST_ROWS  INDEX(a " + std::string(mk_rdbms_idx_name(2, &it.dd)) +
                             ")   }  a.cl,a.cdt,a.cd FROM " + std::string(it.dd.physical_name) + " a  WHERE ";
    // The steps narrow from the right: first all leading parts equal and the last one >=, then a
    // shorter prefix with a strict >, and finally cl alone. The strict comparison keeps rows of an
    // earlier step from being delivered twice, and running them in this order gives the order of
    // the key.
    EXPECT_EQ(steps[0], head + "(a.cl = ? AND a.cdt = ? AND a.cd >= ?) ORDER BY 1,2,3");
    EXPECT_EQ(steps[1], head + "(a.cl = ? AND a.cdt > ?) ORDER BY 1,2,3");
    EXPECT_EQ(steps[2], head + "(a.cl > ?) ORDER BY 1,2,3");
    informix_close_cursor(c, nullptr, nullptr);
    // The pointer is cleared before the plan is reset, so that the reset doesn't pick up the
    // iterative setting again for later statements.
    static_server.concat_expr = nullptr;
    qdb_reset_concat_plan();
}
