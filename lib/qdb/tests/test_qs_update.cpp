// Updates and deletes the database runs as one statement, served in this
// process by the driver framework over a small DBMS layer of the test: the
// layer has the SQL cursor layer write the statement, prepares it in SQLite
// and runs it with the descriptors' values. The rows SQLite holds afterwards
// are compared with the same statement typed as SQL into a second database;
// the refusals of the execute, the one cursor of a prepared statement, its
// reopening for another physical company, and the query dumps of the trace.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/role.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/user.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_roles.h"
#include "lib/dbs/dbs_session.h"
#include "lib/dbs/tests/dbs_test_dd.h"
#include "lib/qdb/qdb_driver.h"
#include "lib/qdb/qdb_tree.h"
#include "lib/qp/qs_dump.h"
#include "lib/qp/qs_int.h"
#include "lib/qp/qs_update.h"
#include "lib/qp/tests/qs_server_fixture.h"
#include "lib/qp/tests/qs_stream.h"
#include "tests/support/vse_root.h"

// Runs UPDATE and DELETE requests through the server inside the test process and checks what they
// do to an SQLite table. The fixture encodes a request, dbs_serve_request handles it, and the
// driver functions installed by Dbms write, prepare, bind and step the statement in an in-memory
// database; a second database takes the same change typed as SQL, and both tables are compared as
// text. The driver functions find their Dbms through one static pointer, and the tests read its
// counters. SetUp must clear the server's function table before it makes the Dbms, and TearDown
// closes queries while the Dbms still exists.
int db_initialize_driver(DbsServer *) { return 1; }

namespace {

using dbs_test::Wire;
using qs_test::Q;

// ---------------------------------------------------------------- the DBMS layer

struct Dbms {
    // The driver functions are plain static functions without an object argument, so they reach
    // the layer through this pointer. The constructor sets it and the destructor clears it, which
    // allows one Dbms at a time.
    static Dbms *current;
    sqlite3 *db = nullptr;
    struct Open {
        // The statement's text pointer is set to this buffer in open(), so the two must live
        // equally long. Moving the unique_ptr into the map leaves the Open object where it is, and
        // the pointer stays valid.
        std::vector<char> buffer = std::vector<char>(16000);
        QdbStatement statement{};
        sqlite3_stmt *stmt = nullptr;
    };
    std::map<QdbCursor *, std::unique_ptr<Open>> cursors;
    std::vector<std::string> texts;
    int opens = 0, execs = 0, closes = 0, breaks = 0;
    // Set by a test that expects SQLite to reject the text. The execute fails with 1201 either
    // way; the flag merely keeps open() from reporting a test failure as well.
    bool refusals_expected = false;

    // Binds one descriptor at SQLite's 1-based position i. The order of the checks matters: null
    // wins over any type, and an indirect value holds the address of a char pointer, not the
    // characters. After that a double column is read as a double unless QDB_B_LONG_VALUE says the
    // data is a long, while any other column is read as a 32-bit integer unless QDB_B_DOUBLE_VALUE
    // is set. SQLITE_TRANSIENT makes SQLite copy the text, so the descriptor's memory may change
    // afterwards.
    static void bind(sqlite3_stmt *s, int i, const QdbBindDescriptor &d)
    {
        int type = d.column ? d.column->type : d.spec.type;
        if (!d.data || (d.flags & QDB_B_NULL))
            sqlite3_bind_null(s, i);
        else if (d.flags & QDB_B_INDIRECT)
            sqlite3_bind_text(s, i, *static_cast<char *const *>(d.data), -1, SQLITE_TRANSIENT);
        else if (type == DBS_T_DOUBLE && !(d.flags & QDB_B_LONG_VALUE))
            sqlite3_bind_double(s, i, *static_cast<const double *>(d.data));
        else if (d.flags & QDB_B_DOUBLE_VALUE)
            sqlite3_bind_double(s, i, *static_cast<const double *>(d.data));
        else
            sqlite3_bind_int(s, i, *static_cast<const int32_t *>(d.data));
    }
    // Lets the SQL cursor layer write the statement text into the buffer, then prepares that text.
    // The kind selects the request type, so a wrong kind would cast the request to the wrong
    // struct; a kind other than update or delete fails before anything is recorded.
    static int open(void *kind, void *request, void *out)
    {
        Dbms *m = current;
        auto o = std::make_unique<Open>();
        o->statement.text = o->buffer.data();
        o->statement.capacity = static_cast<int32_t>(o->buffer.size());
        QdbCursor *c = nullptr;
        int k = *static_cast<int *>(kind);
        int rc = k == QDB_ACT_UPDATE   ? qdb_open_update_cursor(static_cast<QdbUpdateRequest *>(request), &c, &o->statement)
                 : k == QDB_ACT_DELETE ? qdb_open_delete_cursor(static_cast<QdbDeleteRequest *>(request), &c, &o->statement)
                                       : -1;
        if (rc < 0)
            return -1;
        // Recorded before the prepare, so a text that SQLite refuses can be looked at too. The
        // opens counter, in contrast, goes up after a successful prepare.
        m->texts.push_back(o->statement.text);
        if (sqlite3_prepare_v2(m->db, o->statement.text, -1, &o->stmt, nullptr) != SQLITE_OK) {
            if (!m->refusals_expected)
                ADD_FAILURE() << o->statement.text << ": " << sqlite3_errmsg(m->db);
            dbs_errno = 1201;
            return -1;
        }
        m->opens++;
        c->state |= QDB_CUR_OPEN;
        m->cursors[c] = std::move(o);
        *static_cast<void **>(out) = c;
        return 0;
    }
    static int exec(void *cursor, void *, void *processed)
    {
        Dbms *m = current;
        auto *c = static_cast<QdbCursor *>(cursor);
        Open &o = *m->cursors.at(c);
        // A prepared statement that has been stepped must be reset before SQLite accepts new
        // bindings. Clearing them as well keeps a value of the previous execution from staying
        // behind in a position that is not bound this time.
        sqlite3_reset(o.stmt);
        sqlite3_clear_bindings(o.stmt);
        qdb_set_NULLs_on_inputs(c->binds, &c->input1);
        // The SET binds come first in the text, the condition's after them.
        int n = 1;
        // n is the next free position and runs on from the SET binds to the condition's. For "SET
        // name=?,qty=? WHERE k = ?" the SET binds take 1 and 2, the key takes 3, and n ends at 4.
        // Swapping the loops would put the key into the name column. A statement without SET binds
        // may leave input2 null.
        if (o.statement.input2)
            for (int i = 0; i < o.statement.input2->count; ++i)
                bind(o.stmt, n++, o.statement.input2->entries[i]);
        for (int i = 0; i < c->input1.count; ++i)
            bind(o.stmt, n++, c->input1.entries[i]);
        // n stands one past the last position, so n - 1 is the number of values bound. A
        // descriptor too few would otherwise go unnoticed, because SQLite reads an unbound
        // parameter as NULL.
        EXPECT_EQ(n - 1, sqlite3_bind_parameter_count(o.stmt)) << o.statement.text;
        if (sqlite3_step(o.stmt) != SQLITE_DONE) {
            dbs_errno = 1202;
            return -1;
        }
        // Counts executions that ran to the end, including those that matched no row. The count of
        // changed rows goes back separately through processed, where 0 is a normal result for this
        // layer.
        m->execs++;
        *static_cast<int32_t *>(processed) = sqlite3_changes(m->db);
        return 0;
    }
    // Finalizes the statement before the erase destroys the Open that holds its pointer. A cursor
    // that is not in the map, such as one closed already, answers -1 and is not counted.
    static int close(void *cursor, void *, void *)
    {
        Dbms *m = current;
        auto it = m->cursors.find(static_cast<QdbCursor *>(cursor));
        if (it == m->cursors.end())
            return -1;
        sqlite3_finalize(it->second->stmt);
        m->cursors.erase(it);
        m->closes++;
        return 0;
    }
    static int align(void *, void *, void *) { return 0; }
    static int brk(void *, void *, void *)
    {
        current->breaks++;
        return 0;
    }
    // Replaces five entries of the server's function table and leaves the others alone, so
    // handle_ddinfo from SetUp stays in force.
    Dbms()
    {
        current = this;
        sqlite3_open(":memory:", &db);
        DriverFunctionTable &f = static_server.functions;
        f.open_sql_cursor = open;
        f.exec_sql_cursor = exec;
        f.close_sql_cursor = close;
        f.break_sql_cursor = brk;
        f.align = align;
    }
    // Statements of cursors that were not closed are finalized first, since sqlite3_close refuses
    // to close a connection that still has prepared statements.
    ~Dbms()
    {
        for (auto &[c, o] : cursors)
            sqlite3_finalize(o->stmt);
        sqlite3_close(db);
        current = nullptr;
    }
};
Dbms *Dbms::current = nullptr;

// sqlite3_exec runs a whole list of statements separated by semicolons, which lets kRows and the
// three reference updates of the prepared test go in one call. The error text belongs to SQLite
// and is released with sqlite3_free, which accepts null.
void sql(sqlite3 *db, const std::string &text)
{
    char *error = nullptr;
    if (sqlite3_exec(db, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK)
        ADD_FAILURE() << text << ": " << (error ? error : "");
    sqlite3_free(error);
}

// Turns a table into one string, with "|" between columns and a line end after each row, sorted by
// the first column so that two databases compare equal whatever their storage order. The first row
// of kRows gives "1|Anna|3|1.5"; an empty table gives an empty string.
std::string rows_of(sqlite3 *db, const std::string &table)
{
    std::string out;
    sqlite3_stmt *s = nullptr;
    std::string text = "SELECT * FROM " + table + " ORDER BY 1";
    if (sqlite3_prepare_v2(db, text.c_str(), -1, &s, nullptr) != SQLITE_OK)
        return "prepare failed";
    while (sqlite3_step(s) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(s); ++i) {
            const unsigned char *t = sqlite3_column_text(s, i);
            out += (i ? "|" : "") + std::string(t ? reinterpret_cast<const char *>(t) : "NULL");
        }
        out += "\n";
    }
    sqlite3_finalize(s);
    return out;
}

int test_handle_ddinfo(void *, void *, void *) { return 0; }

// One reply: its item, error and message.
struct Answer {
    int32_t id = -1;
    // Stays -1 when the reply ends after the query id, as the test of the break expects. The error
    // likewise stays 0 unless an error item was read.
    int item = -1;
    int32_t error = 0;
    std::string message;
};

// Builds one role entry: name, level, length of the condition, then the condition itself if there
// is one. "qty > 0" is announced with length 7; an empty condition sends the length 0 and no text.
std::string role_entry(const std::string &name, int level, const std::string &cond = "")
{
    Wire w;
    w.text(name).be16(level).be16(static_cast<int>(cond.size()));
    if (!cond.empty())
        w.text(cond);
    return w.b;
}

class QsUpdate : public ::testing::Test {
protected:
    vse_test::VseRoot root;
    std::unique_ptr<Dbms> dbms;
    sqlite3 *ref = nullptr;     // the same statements typed as SQL
    int32_t session = 0;
    std::vector<int32_t> open_ids;
    // Static, so the numbering runs on from test to test and the role names r1, r2, r3 do not
    // repeat within the process.
    static int counter;

    static constexpr const char *kRows =
        "INSERT INTO tupd VALUES (1,'Anna',3,1.5);INSERT INTO tupd VALUES (2,'Bert',8,2.25);"
        "INSERT INTO tupd VALUES (3,'Carl',5,0);INSERT INTO tupd VALUES (4,'Dora',12,-4);"
        "INSERT INTO tupd VALUES (5,'Emil',8,9.75);";

    void SetUp() override
    {
        set_vse(root.root().c_str());
        qs_test::reset_server();
        // The table is emptied before the Dbms is constructed further down; the other way round
        // this line would wipe out the functions the Dbms has just installed.
        static_server.functions = DriverFunctionTable{};
        static_server.functions.handle_ddinfo = test_handle_ddinfo;
        static_server.properties.max_string_length = 255;
        // The refusal test clears this bit in the shared static_server, so it has to be set again
        // here for whichever test runs next.
        static_server.properties.level_bits |= 8;
        user_info.usertype = 'S';
        dbms = std::make_unique<Dbms>();
        qdb_sql_properties = QdbSqlProperties{};
        qdb_sql_properties.placeholder = "?";
        qdb_sql_properties.concat_operator = "||";
        qdb_sql_properties.sql_capabilities = 0x2C;
        qdb_sql_properties.max_tables_joined = 20;
        qdb_sql_properties.key_encoding = 1;
        qdb_sql_properties.max_sql_buffer = 16000;
        session = qs_test::attach_session("upd");
        dbs_test::DdPayload p;
        p.table = "tupd";
        p.company = 1;
        // Index columns are given as positions counted from 0: the first index is on k (0), the
        // second on qty (2). The columns must match the CREATE TABLE below, because statements are
        // written from this dictionary and run against that table.
        p.col("k", 4, 3).col("name", 20, 6).col("qty", 4, 3).col("price", 8, 5).index(1, 0, {0}).index(2, 1, {2});
        ASSERT_EQ(p.read_in_process(session), 0);
        dbs_errno = 0;
        const char *create = "CREATE TABLE tupd (k INTEGER PRIMARY KEY, name TEXT, qty INTEGER, price REAL);";
        sql(dbms->db, create);
        sql(dbms->db, kRows);
        sqlite3_open(":memory:", &ref);
        sql(ref, create);
        sql(ref, kRows);
    }
    void TearDown() override
    {
        // Closing goes through the server and the driver functions, so it comes first, while
        // session, dictionary and Dbms are still there. The ids in the list are above 0, so
        // request() adds nothing to the list during the loop.
        for (int32_t id : open_ids)
            request(id, Q().close({id}).end_msg());
        Qps_top = nullptr;
        while (Role *r = rpl_get_role(ROLE_TABLE, 1))
            dbs_destroy_role(r);
        if (DbsSession *s = dbs_find_session(session)) {
            detach_session(s);
            close_session(s);
        }
        dbs_remove_dd_hash_list();
        dbs_exit_logging();
        static_server.dbslog_name = nullptr;
        user_info.usertype = 0;
        QP_DBG = 0;
        qdb_sql_properties = QdbSqlProperties{};
        dbms.reset();
        sqlite3_close(ref);
    }

    // Sends one request over in-memory streams and decodes the start of the reply: the query id,
    // then an item, and for an error item its number and message. Id 0 asks for a new query, whose
    // id is taken from the reply.
    Answer request(int32_t id, const Q &items)
    {
        std::string bytes = qs_test::request(id, session, items);
        Stream *in = sopenFixedByteArray(bytes.data(), static_cast<int>(bytes.size()), "r");
        Stream *out = sopenVariableByteArray("w+", 0, 0);
        dbs_serve_request(in, out);
        // The stream must be flushed before its array is looked at. The bytes are then copied into
        // b, because the array belongs to the stream, which is closed before the reply is decoded.
        sflush(out);
        unsigned char *start = nullptr;
        int length = 0;
        getByteArrayProperties(out, &start, &length);
        std::string b(reinterpret_cast<char *>(start), static_cast<size_t>(length));
        sclose(in);
        sclose(out);
        Answer a;
        qs_test::Reply r{b};
        a.id = r.be32();
        // Remembers a query the server has created, also when its execute failed, so that TearDown
        // can close it.
        if (id == 0 && a.id > 0)
            open_ids.push_back(a.id);
        if (r.done())
            return a;
        a.item = r.u8();
        if (a.item == DBV_RCV_ERROR) {
            a.error = r.be32();
            a.message = r.text();
        }
        return a;
    }
    // A delete or update of tupd in company 1: the statement, then the
    // condition's items (ended by the caller's end_expr), then exec.
    static Q del(const Q &where) { return Q().del().tables(1, {"tupd"}).where().add(where).end_query(); }
    // The count must equal the number of column and value pairs in set, since it is written ahead
    // of them and nothing here compares the two: name and qty together need 2. The number of host
    // variables goes before the SET list and is left out when it is 0.
    static Q upd(const Q &set, int count, const Q &where, int hostvars = 0)
    {
        Q q;
        q.update().tables(1, {"tupd"});
        if (hostvars)
            q.hostvars(hostvars);
        q.u8(DBV_UPDATE_SPEC).be16(count).add(set).where().add(where).end_query();
        return q;
    }
    // Feeds the server a permission reply holding one new role. The length in front of the name is
    // one more than the name itself, 3 for "r1"; every group ends with a zero byte, and one more
    // zero byte closes the list of groups.
    void roles(const std::vector<std::string> &groups)
    {
        std::string name = "r" + std::to_string(++counter);
        std::string body = Wire().be16(static_cast<int>(name.size()) + 1).text(name).b;
        for (const std::string &g : groups)
            body += g + std::string(1, '\0');
        body += std::string(1, '\0');
        DbRequest r = {};
        dbs_errno = 0;
        ASSERT_EQ(dbs_test::fed(server_get_commu_permission, &r, body + Wire().be16(1).u8(0).b), "");
        ASSERT_EQ(dbs_errno, 0);
    }
    std::string trace_to_file()
    {
        std::string log = root.path("dbs.log");
        static_server.dbslog_name = const_cast<char *>(log.c_str());
        EXPECT_EQ(dbs_open_log(), 0);
        log_level = DBSLOG_QPS | DBSLOG_DEBUG;
        return log;
    }
    static std::string read_file(const std::string &path)
    {
        std::ifstream f(path);
        std::stringstream text;
        text << f.rdbuf();
        return text.str();
    }
};
int QsUpdate::counter = 0;

}  // namespace

// Each statement against SQLite's own answer to the same SQL: a text with
// quotes, a semicolon and "--" reaches the table as a value.
TEST_F(QsUpdate, UpdatesAndDeletesChangeTheRowsSqliteExpects)
{
    struct Case {
        const char *what;
        Q items;
        const char *reference;
    } cases[] = {
        {"update one row by its key",
         upd(Q().text("name").str("O'Brien; -- {x}").text("qty").lng(7), 2, Q().op(1).col(0, "k").lng(3).end_expr()),
         "UPDATE tupd SET name='O''Brien; -- {x}', qty=7 WHERE k=3"},
        {"update by a range on a second index",
         upd(Q().text("price").dbl(1.25), 1, Q().op(QP_GE).col(0, "qty").lng(8).end_expr()),
         "UPDATE tupd SET price=1.25 WHERE qty>=8"},
        {"delete by a condition on two columns",
         del(Q().and_().op(QP_GT).col(0, "qty").lng(4).op(QP_LT).col(0, "k").lng(5).end_list().end_expr()),
         "DELETE FROM tupd WHERE qty>4 AND k<5"},
        {"delete the rest", del(Q().op(QP_GE).col(0, "k").lng(0).end_expr()), "DELETE FROM tupd WHERE k>=0"},
    };
    // The cases build on each other, as both databases keep the changes. Case one sets qty of row
    // 3 to 7; case two reprices rows 2, 4 and 5; case three deletes rows 2, 3 and 4, because row 1
    // has qty 3 and row 5 fails k<5; the last case removes rows 1 and 5.
    for (Case &c : cases) {
        Answer a = request(0, Q(c.items).exec().end_msg());
        EXPECT_EQ(a.item, DBV_RCV_SUCCESS) << c.what << ": " << a.error << " " << a.message;
        sql(ref, c.reference);
        EXPECT_EQ(rows_of(dbms->db, "tupd"), rows_of(ref, "tupd")) << c.what << "\n" << dbms->texts.back();
    }
    // Each execute opened exactly one statement. This is an ASSERT because the next line indexes
    // into the list.
    ASSERT_EQ(dbms->texts.size(), 4u);
    EXPECT_EQ(dbms->texts[0], "UPDATE tupd SET name=?,qty=? WHERE k = ?");
    EXPECT_EQ(rows_of(dbms->db, "tupd"), "");
}

// No row matched: 111, nothing changed; the query can be run again.
TEST_F(QsUpdate, AStatementThatMatchesNoRowAnswers111)
{
    std::string before = rows_of(dbms->db, "tupd");
    Answer a = request(0, del(Q().op(1).col(0, "k").lng(99).end_expr()).exec().end_msg());
    EXPECT_EQ(a.item, DBV_RCV_ERROR);
    // The test layer itself answers success with 0 changed rows here, so the 111 is made by the
    // server code above the driver functions.
    EXPECT_EQ(a.error, 111);
    a = request(0, upd(Q().text("qty").lng(1), 1, Q().op(1).col(0, "name").str("Nobody").end_expr()).exec().end_msg());
    EXPECT_EQ(a.item, DBV_RCV_ERROR);
    EXPECT_EQ(a.error, 111);
    EXPECT_EQ(rows_of(dbms->db, "tupd"), before);
}

// A prepared update with a host variable in its SET list and in its
// condition: one cursor, one execution per execute, each with the values
// sent before it; a break and a run that matched nothing change neither.
TEST_F(QsUpdate, ExecutingAPreparedStatementAgainUsesItsOneCursor)
{
    Q first = upd(Q().text("qty").hostvar(0), 1, Q().op(1).col(0, "k").hostvar(1).end_expr(), 2);
    // Each value follows the number of its host variable: variable 0 gets 40 for the SET list,
    // variable 1 gets 1 for the key. The same layout is sent before each later execute.
    Answer a = request(0, Q(first).prepared().hvars(2).u8(0).lng(40).u8(1).lng(1).exec().end_msg());
    ASSERT_EQ(a.item, DBV_RCV_SUCCESS) << a.error << " " << a.message;
    int32_t id = a.id;
    a = request(id, Q().hvars(2).u8(0).lng(41).u8(1).lng(2).exec().end_msg());
    EXPECT_EQ(a.item, DBV_RCV_SUCCESS) << a.error;
    a = request(id, Q().hvars(2).u8(0).lng(42).u8(1).lng(77).exec().end_msg());
    EXPECT_EQ(a.error, 111) << "no row with that key";
    a = request(id, Q().brk({id}).end_msg());
    EXPECT_EQ(a.item, -1);
    a = request(id, Q().hvars(2).u8(0).lng(43).u8(1).lng(4).exec().end_msg());
    EXPECT_EQ(a.item, DBV_RCV_SUCCESS) << a.error;
    EXPECT_EQ(dbms->opens, 1);
    // The four runs include the one with key 77, which SQLite completed without changing a row.
    EXPECT_EQ(dbms->execs, 4);
    EXPECT_EQ(dbms->breaks, 1);
    sql(ref, "UPDATE tupd SET qty=40 WHERE k=1; UPDATE tupd SET qty=41 WHERE k=2; UPDATE tupd SET qty=43 WHERE k=4");
    EXPECT_EQ(rows_of(dbms->db, "tupd"), rows_of(ref, "tupd"));
    a = request(id, Q().close({id}).end_msg());
    // The test has closed the query itself, so TearDown must not send a second close for the same
    // id.
    open_ids.clear();
    EXPECT_EQ(dbms->closes, 1);
    EXPECT_TRUE(dbms->cursors.empty());
}

// The refusals of the execute, each with its reply; the table is unchanged.
TEST_F(QsUpdate, TheExecuteRefusesWhatTheDatabaseCannotTakeAsOneStatement)
{
    user_info.usertype = 'U';
    const char *refused = "Update queries handled by driver are not supported";
    struct Case {
        const char *what;
        std::vector<std::string> role;
        int error;
        const char *message;
        const char *logged;     // the driver exception
    } cases[] = {
        {"a read-only role", {role_entry("tupd:*", 2)}, 208, "No permission to execute SQL statement",
         "No permission to execute SQL statement"},
        {"no entry for the table", {role_entry("tother:*", 16)}, 208, "No permission to execute SQL statement",
         "No permission to execute SQL statement"},
        {"a conditional right", {role_entry("tupd:*c", 16, "qty > 0"), role_entry("tupd:*", 2)}, 215, refused,
         "SQL Update/Delete with table data permissions is not supported."},
        {"a right of the company alone", {role_entry("tupd:001", 16)}, 215, refused,
         "SQL Update/Delete with company nr dependent data  permissions is not supported."},
    };
    std::string before = rows_of(dbms->db, "tupd");
    std::string log = trace_to_file();
    for (const Case &c : cases) {
        // Roles are removed until none is found, so that the rights of the previous case cannot
        // decide this one.
        while (Role *r = rpl_get_role(ROLE_TABLE, 1))
            dbs_destroy_role(r);
        roles(c.role);
        // The log grows from case to case, and the first two cases expect the same text. Looking
        // at just the part written since this point keeps the second from passing on the line of
        // the first.
        size_t logged_before = read_file(log).size();
        Answer a = request(0, del(Q().op(1).col(0, "k").lng(2).end_expr()).exec().end_msg());
        EXPECT_EQ(a.item, DBV_RCV_ERROR) << c.what;
        EXPECT_EQ(a.error, c.error) << c.what;
        EXPECT_EQ(a.message, c.message) << c.what;
        // The driver exception of the execute, in the driver log.
        std::string logged = read_file(log).substr(logged_before);
        EXPECT_NE(logged.find(c.logged), std::string::npos) << c.what << "\n" << logged;
        // A query refused once stays refused.
        a = request(a.id, Q().exec().end_msg());
        EXPECT_EQ(a.error, 304) << c.what;
    }
    // A plain delete right lets the same statement through.
    while (Role *r = rpl_get_role(ROLE_TABLE, 1))
        dbs_destroy_role(r);
    roles({role_entry("tupd:*", 16)});
    Answer a = request(0, del(Q().op(1).col(0, "k").lng(2).end_expr()).exec().end_msg());
    EXPECT_EQ(a.item, DBV_RCV_SUCCESS) << a.error << " " << a.message;
    // This is the first cursor opened in the whole test, which shows that the four refused
    // statements did not get as far as the database.
    EXPECT_EQ(dbms->opens, 1);
    EXPECT_NE(rows_of(dbms->db, "tupd"), before);

    // Rows of either of two companies: more than one company-number
    // expression, which one statement on one table cannot take.
    a = request(0, del(Q().or_().op(QP_COMPNR).compnr_tbl(0).compnr_oper().lng(1).op(QP_COMPNR).compnr_tbl(0)
                           .compnr_oper().lng(2).end_list().end_expr())
                       .exec().end_msg());
    EXPECT_EQ(a.error, 215);
    EXPECT_EQ(a.message, "Update queries handled by driver are not supported");
    EXPECT_EQ(dbms->opens, 1);

    // A driver that takes no SQL evaluates rows itself: refused as well.
    static_server.properties.level_bits &= ~8;
    a = request(0, del(Q().op(1).col(0, "k").lng(3).end_expr()).exec().end_msg());
    EXPECT_EQ(a.error, 215);
    EXPECT_EQ(a.message, "Update queries handled by driver are not supported");
}

// A cursor that cannot be opened fails the execute with the driver's error.
TEST_F(QsUpdate, AStatementTheDatabaseRefusesFailsWithItsError)
{
    sql(dbms->db, "DROP TABLE tupd");
    // The table is gone from SQLite but still in the dictionary, so the statement is written as
    // usual and then fails in the prepare.
    dbms->refusals_expected = true;
    Answer a = request(0, del(Q().op(1).col(0, "k").lng(3).end_expr()).exec().end_msg());
    EXPECT_EQ(a.item, DBV_RCV_ERROR);
    EXPECT_EQ(a.error, 1201);
    EXPECT_EQ(dbms->opens, 0);
}

// The trace: the update's dump under 0x4, the plan lines under 0x1000 and
// the operations' names in the debug class; nothing at all with the
// driver log's query classes off.
TEST_F(QsUpdate, TheTraceShowsTheUpdateQueryDump)
{
    std::string log = trace_to_file();
    QP_DBG = QPS_DBG_UPDATE;
    Answer a = request(0, upd(Q().text("qty").lng(9), 1, Q().op(1).col(0, "k").lng(5).end_expr()).exec().end_msg());
    ASSERT_EQ(a.item, DBV_RCV_SUCCESS);
    std::string text = read_file(log);
    for (const char *line :
         {"build_update_db_expr\n", "init_update_db_expr\n", "open_update_db_expr_cursor\n", "make_input_binds\n",
          "driver_handle_update_query\n", "exec_update_db_expr_cursor\n", "prepare_update_db_expr_for_exec\n",
          "Update query:\n", "Query 0x", "Tables\n", "   tupd (a) dep 1 flag 0", "Used columns\n",
          "      tupd(a).k\n", "      tupd(a).qty\n", "Output Columns (total 0)\n", "Where expression\n",
          "   Operand1: \n      tupd(a).k\n   Operator: =\n   Operand2: \n      Bind\n         Long: 5\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;

    // Off: not one line more.
    size_t size = text.size();
    // QP_DBG stays set, so it is the log level that silences the dump. The query is executed again
    // to give the trace a reason to write.
    log_level = 0;
    a = request(a.id, Q().exec().end_msg());
    EXPECT_EQ(a.error, 0);
    EXPECT_EQ(read_file(log).size(), size);
}

// The whole-query dump and the plan of a select part printed directly.
TEST_F(QsUpdate, TheWholeQueryDumpNamesItsPartsInOrder)
{
    std::string log = trace_to_file();
    // The query is put together by hand from objects on the stack; the dump is called directly,
    // without a request, a session lookup or QP_DBG. The objects point at each other and have to
    // outlive qps_dump_all.
    QpsQuery q{};
    QpsSelect part{};
    QpsTable t{};
    std::strcpy(t.name, "tupd");
    std::strcpy(t.alias, "a");
    t.table_id = 1;
    t.select = &part;
    QpsColumn c{};
    c.table = &t;
    char name[] = "qty";
    c.name = name;
    t.columns = &c;
    QpsColumn *outs[1] = {&c};
    part.outcols = outs;
    part.nr_outcols = 1;
    part.tables = &t;
    // Both entries name column 1 and differ in the second field: 0 is printed as (A), 1 as (D).
    QpsOrderEntry order[2] = {{1, 0}, {1, 1}};
    part.order = order;
    part.nr_order = 2;
    uint16_t group[1] = {1};
    part.group = group;
    part.nr_group = 1;
    QueryHints hints{};
    hints.array_fetch = 0;
    hints.row_mode = 1;
    hints.buffer_rows = 10;
    part.hints = &hints;
    q.main = &part;
    q.tables = &t;
    q.nr_tables = 1;
    q.compnr = 7;
    q.client_qid = 12;
    q.rds_full = 10;
    q.flags = QPS_OUTCOLS_RECEIVED;
    qps_dump_all(&q);
    std::string text = read_file(log);
    const char *want[] = {"Sql id 0 company 007 sid 0 flag 32 (QID : 12)\n",
                          "Input Columns (total 0)\n",
                          "Output Columns (total 1)\n   [ 0] qty\n",
                          "Rds Full: 10\n",
                          "All tables\n   tupd flag 0\n",
                          "Tables\n   tupd (a) dep 1 flag 00\n   Used columns\n      tupd(a).qty\n",
                          "Group By Ids: 1\n",
                          "Order By Ids: 1(A) 1(D)\n",
                          "Hints:\n   buffer 10 rows\n   disable array fetching\n   first rows\n"};
    // Each search starts where the previous text was found, so a part printed out of order fails
    // even if its text is present.
    size_t at = 0;
    for (const char *w : want) {
        size_t found = text.find(w, at);
        EXPECT_NE(found, std::string::npos) << w << "\n" << text;
        if (found != std::string::npos)
            at = found;
    }
}

// Another company whose table lies in another physical company: the next
// execute closes the cursor and opens it on that company's dictionary; the
// same company again keeps it.
TEST_F(QsUpdate, ACompanyChangeToAnotherPhysicalCompanyReopensTheCursor)
{
    dbs_test::DdPayload p;
    p.table = "tupd";
    // The same layout is read for company 2, so that the compnr(2) executes below find a
    // dictionary for their company.
    p.company = 2;
    p.col("k", 4, 3).col("name", 20, 6).col("qty", 4, 3).col("price", 8, 5).index(1, 0, {0}).index(2, 1, {2});
    ASSERT_EQ(p.read_in_process(session), 0);
    std::string log = trace_to_file();
    Answer a = request(0, upd(Q().text("qty").lng(1), 1, Q().op(1).col(0, "k").lng(1).end_expr()).exec().end_msg());
    ASSERT_EQ(a.item, DBV_RCV_SUCCESS) << a.error << " " << a.message;
    int32_t id = a.id;
    a = request(id, Q().compnr(2).exec().end_msg());
    EXPECT_EQ(a.item, DBV_RCV_SUCCESS) << a.error << " " << a.message;
    EXPECT_EQ(dbms->opens, 2);
    EXPECT_EQ(dbms->closes, 1);
    // The row already has qty 1 from the earlier runs. SQLite counts the rows an UPDATE matches,
    // whether or not the value differs, so the answer is success and not 111.
    a = request(id, Q().compnr(2).exec().end_msg());
    EXPECT_EQ(a.item, DBV_RCV_SUCCESS) << a.error << " " << a.message;
    EXPECT_EQ(dbms->opens, 2) << "the same company keeps the cursor";
    EXPECT_EQ(dbms->execs, 3);
    std::string text = read_file(log);
    size_t first = text.find("Free old db_expr and build new\n");
    EXPECT_NE(first, std::string::npos) << text;
    // Searching on from first + 1 shows that the line stands in the log once: the third execute,
    // for company 2 again, rebuilt nothing.
    EXPECT_EQ(text.find("Free old db_expr and build new\n", first + 1), std::string::npos);
}
