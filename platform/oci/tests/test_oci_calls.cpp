// The release 8 and release 7 calls of the loaded library as the driver
// makes them: logon, DDL, DML with binds, array execute and fetch with the
// row codes, the error numbers, the lock rules, OCIBreak from another
// thread, the OCI_STANDIN switches.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/oci/tests/oci_fixture.h"

using namespace oci_test;

namespace {

// One release 8 session over the loaded library.
class Conn {
public:
    // Runs the whole logon in the order OCI needs: environment, handles, server attach,
    // attributes, session begin. Nothing is asserted here; the outcome stays in status and the
    // error record in err_, so a test can build a Conn that is meant to be refused and then ask
    // ok() and error().
    Conn(Api &api, const std::string &connect, const std::string &user, const std::string &password,
         ub4 cred = OCI_CRED_RDBMS)
        : a_(api)
    {
        ub2 cs = 0;
        size_t rs = 0;
        // The pointer is tested first because this entry point is optional: the library's ping
        // variant does not export it. The id read here is not used afterwards.
        if (a_.OCINlsEnvironmentVariableGet) a_.OCINlsEnvironmentVariableGet(&cs, sizeof cs, OCI_NLS_CHARSET_ID, 0, &rs);
        a_.OCIEnvCreate(&env_, OCI_DEFAULT, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
        a_.OCIHandleAlloc(env_, reinterpret_cast<void **>(&err_), OCI_HTYPE_ERROR, 0, nullptr);
        a_.OCIHandleAlloc(env_, reinterpret_cast<void **>(&srv_), OCI_HTYPE_SERVER, 0, nullptr);
        a_.OCIHandleAlloc(env_, reinterpret_cast<void **>(&svc_), OCI_HTYPE_SVCCTX, 0, nullptr);
        a_.OCIHandleAlloc(env_, reinterpret_cast<void **>(&usr_), OCI_HTYPE_SESSION, 0, nullptr);
        // The text goes in with its length, so no terminator is needed. A failed attach returns
        // before a session is begun; status then keeps the destructor from ending one, and err_
        // still answers error().
        status = a_.OCIServerAttach(srv_, err_, reinterpret_cast<const OraText *>(connect.data()),
                                    sb4(connect.size()), OCI_DEFAULT);
        if (status != OCI_SUCCESS) return;
        // The service context must know its server before OCISessionBegin, which reaches the
        // server through svc_.
        a_.OCIAttrSet(svc_, OCI_HTYPE_SVCCTX, srv_, 0, OCI_ATTR_SERVER, err_);
        a_.OCIAttrSet(usr_, OCI_HTYPE_SESSION, const_cast<char *>(user.c_str()), ub4(user.size()), OCI_ATTR_USERNAME,
                      err_);
        a_.OCIAttrSet(usr_, OCI_HTYPE_SESSION, const_cast<char *>(password.c_str()), ub4(password.size()),
                      OCI_ATTR_PASSWORD, err_);
        status = a_.OCISessionBegin(svc_, err_, usr_, cred, OCI_DEFAULT);
        // OCI_SUCCESS_WITH_INFO is a logon with a warning and counts as logged on. The session is
        // put into svc_ only now that it has begun; statements run through svc_ need it there.
        if (status == OCI_SUCCESS || status == OCI_SUCCESS_WITH_INFO)
            a_.OCIAttrSet(svc_, OCI_HTYPE_SVCCTX, usr_, 0, OCI_ATTR_SESSION, err_);
    }
    // Undoes the logon backwards: the session ends while its service context and server still
    // exist, err_ outlives the detach that takes it as an argument, and the environment that the
    // other handles came from goes last.
    ~Conn()
    {
        if (status == OCI_SUCCESS || status == OCI_SUCCESS_WITH_INFO) a_.OCISessionEnd(svc_, err_, usr_, OCI_DEFAULT);
        a_.OCIHandleFree(usr_, OCI_HTYPE_SESSION);
        a_.OCIHandleFree(svc_, OCI_HTYPE_SVCCTX);
        a_.OCIServerDetach(srv_, err_, OCI_DEFAULT);
        a_.OCIHandleFree(srv_, OCI_HTYPE_SERVER);
        a_.OCIHandleFree(err_, OCI_HTYPE_ERROR);
        a_.OCIHandleFree(env_, OCI_HTYPE_ENV);
        a_.OCITerminate(OCI_DEFAULT);
    }
    bool ok() const { return status == OCI_SUCCESS || status == OCI_SUCCESS_WITH_INFO; }

    // The ORA number of the last error (0 none) and its text.
    int error(std::string *text = nullptr)
    {
        sb4 code = 0;
        char buf[512] = {};
        // Asks for record 1. Any result but OCI_SUCCESS is taken as no error recorded: the answer
        // is 0 and *text stays as it was.
        if (a_.OCIErrorGet(err_, 1, nullptr, &code, reinterpret_cast<OraText *>(buf), sizeof buf, OCI_HTYPE_ERROR) !=
            OCI_SUCCESS)
            return 0;
        if (text) *text = buf;
        return code;
    }

    // The caller owns the returned handle and gives it back with free(). A query left unfreed
    // after its execute counts toward the open-cursor limit that ErrorNumbers tests.
    OCIStmt *prepare(const std::string &sql)
    {
        OCIStmt *st = nullptr;
        a_.OCIHandleAlloc(env_, reinterpret_cast<void **>(&st), OCI_HTYPE_STMT, 0, nullptr);
        a_.OCIStmtPrepare(st, err_, reinterpret_cast<const OraText *>(sql.data()), ub4(sql.size()), OCI_NTV_SYNTAX,
                          OCI_DEFAULT);
        return st;
    }
    void free(OCIStmt *st) { a_.OCIHandleFree(st, OCI_HTYPE_STMT); }

    // Runs a statement without binds once: 0 or the ORA number.
    int exec(const std::string &sql)
    {
        OCIStmt *st = prepare(sql);
        // Runs in OCI_DEFAULT mode, which does not commit, so the change stays open until commit()
        // or rollback().
        sword rc = a_.OCIStmtExecute(svc_, st, err_, 1, 0, nullptr, nullptr, OCI_DEFAULT);
        free(st);
        // The error can be read after the statement is freed because the record lives in err_, not
        // in the statement handle.
        return rc == OCI_SUCCESS ? 0 : error();
    }
    int commit() { return a_.OCITransCommit(svc_, err_, OCI_DEFAULT) == OCI_SUCCESS ? 0 : error(); }
    int rollback() { return a_.OCITransRollback(svc_, err_, OCI_DEFAULT) == OCI_SUCCESS ? 0 : error(); }

    // The first column of every row as text ("NULL" for NULL).
    std::vector<std::string> column(const std::string &sql)
    {
        OCIStmt *st = prepare(sql);
        char buf[256];
        sb2 ind = 0;
        // One row at a time lands in buf, with -1 in ind for NULL. A value longer than 255
        // characters would be cut and fetched as OCI_SUCCESS_WITH_INFO, which ends the loop below,
        // so this helper is for short values.
        a_.OCIDefineByPos(st, nullptr, err_, 1, buf, sizeof buf, SQLT_STR, &ind, nullptr, nullptr, OCI_DEFAULT);
        std::vector<std::string> out;
        // Zero iterations executes the query without fetching, so the loop sees the first row too.
        // A failed execute gives a single element with an unpadded number, such as "ORA-942". A
        // failed fetch just ends the loop: the rows so far are returned and the caller must ask
        // error().
        if (a_.OCIStmtExecute(svc_, st, err_, 0, 0, nullptr, nullptr, OCI_DEFAULT) == OCI_SUCCESS)
            while (a_.OCIStmtFetch(st, err_, 1, OCI_FETCH_NEXT, OCI_DEFAULT) == OCI_SUCCESS)
                out.push_back(ind == -1 ? "NULL" : buf);
        else
            out.push_back("ORA-" + std::to_string(error()));
        free(st);
        return out;
    }

    Api &a_;
    OCIEnv *env_ = nullptr;
    OCIError *err_ = nullptr;
    OCIServer *srv_ = nullptr;
    OCISvcCtx *svc_ = nullptr;
    OCISession *usr_ = nullptr;
    // Result of the last logon step reached, the attach or the session begin. Later statements
    // leave it alone, so it keeps telling whether there is a session to end.
    sword status = OCI_ERROR;
};

// Gives each test its own home with a fresh orcl database and the library loaded from it. The bind
// asks for the release 7 names as well, since Release7DataAreas calls them through the same Api.
class OciCalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto r = home_.create("orcl");
        ASSERT_EQ(r.status, 0) << r.err;
        lib_ = home_.load();
        ASSERT_NE(lib_, nullptr) << dlerror();
        ASSERT_TRUE(api_.bind(lib_, true)) << api_.missing;
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even when an assertion in SetUp failed, so lib_ can still be
        // null. The Conn objects are locals of the test bodies and are gone by now; their
        // destructors call into the library and need it loaded.
        if (lib_) dlclose(lib_);
    }
    // The database is an SQLite file, which lets tests open it directly, around the library, to
    // look at stored rows or to hold a lock.
    std::string db() const { return home_.path() + "/dbs/orcl.db"; }

    Home home_;
    void *lib_ = nullptr;
    Api api_;
};

TEST_F(OciCalls, LogonChecksUsersAndResolvesTheSid)
{
    {
        // The inner block ends this session before the cases below log on, so they see the new
        // user from sessions of their own.
        Conn c(api_, "orcl", "system", "manager");
        EXPECT_TRUE(c.ok());
        EXPECT_EQ(c.exec("CREATE USER scott IDENTIFIED BY Tiger"), 0);
    }
    // An error of 0 means the logon must succeed. The same orcl is reached by bare name, behind a
    // host and port, with a domain after it, or as SID or SERVICE_NAME in a description. A name
    // that does not resolve gives 12154, a wrong user or password 1017.
    struct Case {
        const char *connect, *user, *password;
        int error;
    } cases[] = {
        {"orcl", "SCOTT", "Tiger", 0},
        {"orcl", "scott", "tiger", 1017},   // passwords keep their case
        {"orcl", "nobody", "x", 1017},
        {"nosuch", "system", "manager", 12154},
        {"or cl", "system", "manager", 12154},
        {"host:1521/orcl", "system", "manager", 0},
        {"orcl.example.com", "system", "manager", 0},
        {"(DESCRIPTION=(ADDRESS=(PROTOCOL=beq))(CONNECT_DATA=(SID=orcl)))", "system", "manager", 0},
        {"(DESCRIPTION = (CONNECT_DATA = (SID = orcl)))", "system", "manager", 0},
        // The driver's local template with its blanks dropped.
        {"(DESCRIPTION=(SDU=8192)(TDU=8192)(ADDRESS=(PROTOCOL=beq)(PROGRAM=/h/bin/oracle)(ARGV0=oracleorcl)"
         "(ARGS='(DESCRIPTION=(LOCAL=YES)(SDU=8192)(TDU=8192)(ADDRESS=(PROTOCOL=beq)))')(ENVS='ORACLE_SID=orcl'))"
         "(CONNECT_DATA=(SID=orcl)))",
         "system", "manager", 0},
        {"(DESCRIPTION=(CONNECT_DATA=(SERVICE_NAME=orcl)))", "system", "manager", 0},
        {"(DESCRIPTION = (CONNECT_DATA = (SID = other)))", "system", "manager", 12154},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.connect + std::string(" ") + k.user);
        Conn c(api_, k.connect, k.user, k.password);
        EXPECT_EQ(c.ok() ? 0 : c.error(), k.error);
    }
    // The stored password is a salted hash, never the text.
    sqlite3 *db = nullptr;
    // The local db hides the fixture's method of that name, hence this->.
    ASSERT_EQ(sqlite3_open(this->db().c_str(), &db), SQLITE_OK);
    sqlite3_stmt *st = nullptr;
    // The user is looked up in lower case, the form in which the name is stored.
    sqlite3_prepare_v2(db, "SELECT salt, hash FROM oci_users WHERE name = 'scott'", -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    std::string salt = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
    std::string hash = reinterpret_cast<const char *>(sqlite3_column_text(st, 1));
    // Only the salt's length and the absence of the plain password are checked, so the test does
    // not depend on how the hash is computed.
    EXPECT_EQ(salt.size(), 32u);
    EXPECT_EQ(hash.find("Tiger"), std::string::npos);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

TEST_F(OciCalls, OperatingSystemUsersLogOnExternally)
{
    const char *login = getenv("USER");
    // An unset or empty USER falls back to root, as can happen in a bare build environment.
    std::string me = login && *login ? login : "root";
    {
        Conn c(api_, "orcl", "system", "manager");
        // The name is the login name behind an OPS$ prefix. The quotes let it hold characters that
        // a plain identifier could not.
        ASSERT_EQ(c.exec("CREATE USER \"OPS$" + me + "\" IDENTIFIED EXTERNALLY"), 0);
    }
    // With OCI_CRED_EXT the user name given does not decide: "ignored" was never created, yet the
    // logon must succeed through the operating system user.
    Conn ext(api_, "orcl", "ignored", "", OCI_CRED_EXT);
    EXPECT_TRUE(ext.ok()) << ext.error();
    // The same user with an ordinary password logon and an empty password must get 1017; having no
    // password must not match an empty one.
    Conn pw(api_, "orcl", "ops$" + me, "", OCI_CRED_RDBMS);   // no password of its own
    EXPECT_EQ(pw.error(), 1017);
}

// The steps build on one another: the rows 1, 3, 4 and 5 committed by the array insert are what
// the later fetches, the cut value and the update count on.
TEST_F(OciCalls, DdlDmlBindsAndArrays)
{
    Conn c(api_, "orcl", "system", "manager");
    ASSERT_TRUE(c.ok());
    ASSERT_EQ(c.exec("CREATE TABLE grp.t001 (k NUMBER not null, name VARCHAR2(8) not null, d DATE not null, "
                     "r RAW(4)) TABLESPACE users STORAGE (INITIAL 10K)"),
              0);
    // This index is what makes the second key 1 in the array insert fail with error 1.
    ASSERT_EQ(c.exec("CREATE UNIQUE INDEX t001$idx1 ON grp.t001 (k)"), 0);
    EXPECT_EQ(c.exec("CREATE TABLE grp.t001 (k NUMBER)"), 955);

    // Array insert of five rows whose second is a duplicate of the first.
    OCIStmt *ins = c.prepare("INSERT INTO grp.t001 (k, name, d, r) VALUES (:1, :2, :3, :4)");
    int32_t keys[5] = {1, 1, 3, 4, 5};
    char names[5][8];
    ub1 dates[5][7];
    ub1 raws[5][4] = {{1, 2, 3, 4}, {0}, {0}, {0}, {0}};
    // An indicator of -1 sends NULL whatever the buffer holds, so only the first row gets a raw
    // value. Of the four rows that get in, three have r NULL.
    sb2 raw_ind[5] = {0, -1, -1, -1, -1};
    for (int i = 0; i < 5; i++) {
        // SQLT_AFC is fixed length: all 8 bytes are filled with blanks and there is no terminator.
        memset(names[i], ' ', 8);
        names[i][0] = char('a' + i);
        // The seven-byte date holds century and year plus 100, then month and day as they are,
        // then hour, minute and second plus 1. So 120, 124 is 2024, and 13, 31, 1 is 12:30:00.
        ub1 d[7] = {120, 124, 2, ub1(i + 1), 13, 31, 1};   // 2024-02-0i 12:30:00
        memcpy(dates[i], d, 7);
    }
    // The value size is also the step from one array element to the next, so it must equal the
    // size of one row's element: 4, 8, 7 and 4 bytes in these binds. The placeholder's length
    // counts its colon.
    api_.OCIBindByName(ins, nullptr, c.err_, reinterpret_cast<const OraText *>(":1"), 2, keys, 4, SQLT_INT, nullptr,
                       nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
    api_.OCIBindByName(ins, nullptr, c.err_, reinterpret_cast<const OraText *>(":2"), 2, names, 8, SQLT_AFC, nullptr,
                       nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
    api_.OCIBindByName(ins, nullptr, c.err_, reinterpret_cast<const OraText *>(":3"), 2, dates, 7, SQLT_DAT, nullptr,
                       nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
    api_.OCIBindByName(ins, nullptr, c.err_, reinterpret_cast<const OraText *>(":4"), 2, raws, 4, SQLT_BIN, raw_ind,
                       nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
    ub4 offset = 0, done = 0;
    std::vector<ub4> counts;
    // Each pass sends what is left and, on a duplicate, goes on behind it. The first inserts index
    // 0 and stops at index 1, so rows is 1 and offset becomes 0 + 1 + 1 = 2. The second inserts
    // indexes 2 to 4, so counts is {1, 3} and done is 4.
    for (;;) {
        sword rc = api_.OCIStmtExecute(c.svc_, ins, c.err_, 5 - offset, offset, nullptr, nullptr, OCI_DEFAULT);
        ub4 rows = 0;
        // The row count is read after a failure too: it tells how many rows went in before the
        // refused one, and the next offset is worked out from it.
        api_.OCIAttrGet(ins, OCI_HTYPE_STMT, &rows, nullptr, OCI_ATTR_ROW_COUNT, c.err_);
        counts.push_back(rows);
        done += rows;
        if (rc == OCI_SUCCESS) break;
        ASSERT_EQ(c.error(), 1);
        offset += rows + 1;
        // If the last row were the refused one, offset would reach 5 and no rows would be left to
        // send.
        if (offset >= 5) break;
    }
    EXPECT_EQ(counts, (std::vector<ub4>{1, 3}));
    EXPECT_EQ(done, 4u);
    c.free(ins);
    // Committed here so that the rollback after the update further down takes back the update
    // alone.
    ASSERT_EQ(c.commit(), 0);
    EXPECT_EQ(c.column("SELECT k FROM grp.t001 ORDER BY k"), (std::vector<std::string>{"1", "3", "4", "5"}));
    EXPECT_EQ(c.column("SELECT d FROM grp.t001 WHERE k = 3"), (std::vector<std::string>{"2024-02-03 12:30:00"}));
    EXPECT_EQ(c.column("SELECT count(rowid) FROM grp.t001 WHERE r IS NULL"), (std::vector<std::string>{"3"}));

    // Array fetch: 3 of 5 wanted rows remain; NULL and truncation codes.
    OCIStmt *sel = c.prepare("SELECT k, name, d, nvl(r, NULL) FROM grp.t001 WHERE k >= :b1 ORDER BY k");
    int32_t from = 3;
    api_.OCIBindByName(sel, nullptr, c.err_, reinterpret_cast<const OraText *>(":b1"), 3, &from, 4, SQLT_INT, nullptr,
                       nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
    int16_t k[5];
    char nm[5][2];
    ub1 dd[5][7];
    ub1 rr[5][4];
    // Indexed by column first, then row, so that each define gets a run of five indicators, one
    // for each row it may receive.
    sb2 ind[4][5];
    ub2 rc_k[5], rc_n[5], rc_r[5];
    // As with the binds, each define's size is the step between rows. The arrays hold five rows
    // because the fetch asks for up to five.
    api_.OCIDefineByPos(sel, nullptr, c.err_, 1, k, 2, SQLT_INT, ind[0], nullptr, rc_k, OCI_DEFAULT);
    api_.OCIDefineByPos(sel, nullptr, c.err_, 2, nm, 2, SQLT_STR, ind[1], nullptr, rc_n, OCI_DEFAULT);
    api_.OCIDefineByPos(sel, nullptr, c.err_, 3, dd, 7, SQLT_DAT, ind[2], nullptr, nullptr, OCI_DEFAULT);
    api_.OCIDefineByPos(sel, nullptr, c.err_, 4, rr, 4, SQLT_BIN, ind[3], nullptr, rc_r, OCI_DEFAULT);
    ASSERT_EQ(api_.OCIStmtExecute(c.svc_, sel, c.err_, 0, 0, nullptr, nullptr, OCI_DEFAULT), OCI_SUCCESS);
    // OCI_NO_DATA means that fewer rows came than were asked for, not that none did. The three
    // rows are in the arrays, and the row count is what tells how many to read.
    EXPECT_EQ(api_.OCIStmtFetch(sel, c.err_, 5, OCI_FETCH_NEXT, OCI_DEFAULT), OCI_NO_DATA);
    ub4 rows = 0;
    api_.OCIAttrGet(sel, OCI_HTYPE_STMT, &rows, nullptr, OCI_ATTR_ROW_COUNT, c.err_);
    EXPECT_EQ(rows, 3u);
    EXPECT_EQ(k[0], 3);
    EXPECT_EQ(k[2], 5);
    EXPECT_EQ(std::string(nm[0]), "c");   // "c" and its terminator fit
    EXPECT_EQ(rc_n[0], 0);
    // 1405 is the column's own code for a fetched NULL and goes with the indicator -1.
    EXPECT_EQ(rc_r[0], 1405);
    EXPECT_EQ(ind[3][0], -1);
    // Dates come back in the same seven-byte form: day 3 as it is, hour 12 as 13.
    EXPECT_EQ(dd[0][3], 3);
    EXPECT_EQ(dd[0][4], 13);
    c.free(sel);

    OCIStmt *cut = c.prepare("SELECT name || 'xyz' FROM grp.t001 WHERE k = 1");
    char small[3];
    sb2 ci = 0;
    ub2 crc = 0;
    api_.OCIDefineByPos(cut, nullptr, c.err_, 1, small, 3, SQLT_STR, &ci, nullptr, &crc, OCI_DEFAULT);
    api_.OCIStmtExecute(c.svc_, cut, c.err_, 0, 0, nullptr, nullptr, OCI_DEFAULT);
    // The value is "axyz", so the padding bound with the name is not in it. Three bytes hold "ax"
    // and the terminator; the column code is 1406 and the indicator gives the full length, 4.
    EXPECT_EQ(api_.OCIStmtFetch(cut, c.err_, 1, OCI_FETCH_NEXT, OCI_DEFAULT), OCI_SUCCESS_WITH_INFO);
    EXPECT_EQ(crc, 1406);
    EXPECT_EQ(ci, 4);
    EXPECT_EQ(std::string(small), "ax");
    c.free(cut);

    // Update with a bind; the rows processed.
    OCIStmt *up = c.prepare("UPDATE grp.t001 a SET name = :1 WHERE a.k > :2");
    // SQLT_STR reads up to the terminator, so the size of 8 is an upper bound and "new" goes in
    // without padding.
    char nv[8] = "new";
    int32_t above = 3;
    api_.OCIBindByName(up, nullptr, c.err_, reinterpret_cast<const OraText *>(":1"), 2, nv, 8, SQLT_STR, nullptr,
                       nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
    api_.OCIBindByName(up, nullptr, c.err_, reinterpret_cast<const OraText *>(":2"), 2, &above, 4, SQLT_INT, nullptr,
                       nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
    EXPECT_EQ(api_.OCIStmtExecute(c.svc_, up, c.err_, 1, 0, nullptr, nullptr, OCI_DEFAULT), OCI_SUCCESS);
    api_.OCIAttrGet(up, OCI_HTYPE_STMT, &rows, nullptr, OCI_ATTR_ROW_COUNT, c.err_);
    // Of the keys 1, 3, 4 and 5, two lie above 3.
    EXPECT_EQ(rows, 2u);
    c.free(up);
    EXPECT_EQ(c.rollback(), 0);
    EXPECT_EQ(c.column("SELECT count(*) FROM grp.t001 WHERE name = 'new'"), (std::vector<std::string>{"0"}));
}

TEST_F(OciCalls, ErrorNumbers)
{
    Conn c(api_, "orcl", "system", "manager");
    ASSERT_TRUE(c.ok());
    ASSERT_EQ(c.exec("CREATE TABLE grp.t (k NUMBER not null, s VARCHAR2(3))"), 0);
    // The cases run in order in one session, and some need an earlier one: the first CREATE ROLE
    // r_grp succeeds, which makes the second fail with 1921 and gives the grants a role to name.
    // The literal with (+) and grp.t in it must run as plain text, not be read as a join mark or a
    // table name.
    struct Case {
        const char *sql;
        int error;
    } cases[] = {
        {"SELECT * FROM grp.missing", 942},
        {"INSERT INTO grp.t (k) VALUES (NULL)", 1400},
        {"INSERT INTO grp.t (k, s) VALUES (1, 'abcd')", 12899},
        {"DROP TABLE grp.missing", 942},
        {"CREATE USER system IDENTIFIED BY x", 1920},
        {"CREATE ROLE connect", 1921},
        {"CREATE ROLE r_grp", 0},
        {"CREATE ROLE r_grp", 1921},
        {"GRANT select, insert, update, delete ON grp.t TO \"R_GRP\"", 0},
        {"GRANT select ON grp.t TO nobody", 1917},
        {"GRANT select ON grp.missing TO r_grp", 942},
        {"DROP USER nobody", 1918},
        {"DROP ROLE nobody", 1919},
        {"ALTER SESSION SET NLS_DATE_FORMAT = 'YYYY'", 0},
        {"SELECT 'it''s (+) grp.t' FROM dual", 0},
        {"SELECT to_date('2024-13-01', 'YYYY-MM-DD') FROM dual", 1843},
        {"SELECT to_date('x', 'YYYY') FROM dual", 1861},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.sql);
        EXPECT_EQ(c.exec(k.sql), k.error);
    }
    std::string text;
    EXPECT_EQ(c.exec("SELECT * FROM grp.missing"), 942);
    c.error(&text);
    // rfind with position 0 is a starts-with test. In the message the number is padded to five
    // digits, unlike what column() builds.
    EXPECT_EQ(text.rfind("ORA-00942: ", 0), 0u) << text;
    // One GRANT naming four privileges is expected as four rows, under the role's name in lower
    // case although the statement quoted it in capitals.
    EXPECT_EQ(c.column("SELECT privilege FROM oci_grants WHERE grantee = 'r_grp' ORDER BY privilege"),
              (std::vector<std::string>{"delete", "insert", "select", "update"}));

    // A read-only transaction refuses writes.
    EXPECT_EQ(api_.OCITransStart(c.svc_, c.err_, 0, OCI_TRANS_READONLY), OCI_SUCCESS);
    EXPECT_EQ(c.exec("INSERT INTO grp.t (k) VALUES (1)"), 1456);
    // The commit ends the read-only transaction, which is why the same insert goes through on the
    // next line.
    EXPECT_EQ(c.commit(), 0);
    EXPECT_EQ(c.exec("INSERT INTO grp.t (k) VALUES (1)"), 0);

    // The open-cursor limit.
    std::vector<OCIStmt *> open;
    int got = 0;
    // Each executed query keeps its cursor until its statement is freed. The handle is stored
    // before the execute, so open also holds the refused one: 300 succeed, the next gives 1000,
    // and the size is 301. The bound of 400 stops the loop if no limit shows up.
    for (int i = 0; i < 400 && !got; i++) {
        OCIStmt *st = c.prepare("SELECT k FROM grp.t");
        open.push_back(st);
        if (api_.OCIStmtExecute(c.svc_, st, c.err_, 0, 0, nullptr, nullptr, OCI_DEFAULT) != OCI_SUCCESS)
            got = c.error();
    }
    EXPECT_EQ(got, 1000);
    EXPECT_EQ(open.size(), 301u);
    for (auto *st : open) c.free(st);
    EXPECT_EQ(c.exec("SELECT k FROM grp.t"), 0);
}

TEST_F(OciCalls, OuterJoinsAndFunctions)
{
    Conn c(api_, "orcl", "system", "manager");
    ASSERT_TRUE(c.ok());
    ASSERT_EQ(c.exec("CREATE TABLE grp.a (k NUMBER, v VARCHAR2(5))"), 0);
    ASSERT_EQ(c.exec("CREATE TABLE grp.b (k NUMBER, w VARCHAR2(5))"), 0);
    ASSERT_EQ(c.exec("INSERT INTO grp.a VALUES (1, 'x')"), 0);
    ASSERT_EQ(c.exec("INSERT INTO grp.a VALUES (2, 'y')"), 0);
    ASSERT_EQ(c.exec("INSERT INTO grp.b VALUES (1, 'p')"), 0);
    // The (+) makes grp.b the optional side: key 2 has no partner there, its w is NULL, and nvl
    // turns that into "y-?". The BETWEEN brings an AND of its own that does not separate two
    // conditions.
    EXPECT_EQ(c.column("SELECT a.v || '-' || nvl(b.w, '?') FROM grp.a a, grp.b b WHERE b.k (+) = a.k AND "
                       "a.k BETWEEN 1 AND 2 ORDER BY a.k"),
              (std::vector<std::string>{"x-p", "y-?"}));
    EXPECT_EQ(c.column("SELECT chr(65) || mod(7, 3) FROM dual"), (std::vector<std::string>{"A1"}));
    // The push-down's trimming of a substring.
    EXPECT_EQ(c.column("SELECT a.v FROM grp.a a WHERE REPLACE(NVL(RTRIM(NVL(SUBSTR(a.v, 1, 1),CHR(0))),' '),CHR(0)) "
                       "= 'y'"),
              (std::vector<std::string>{"y"}));
    EXPECT_EQ(c.column("SELECT t.v FROM grp.a t WHERE t.v LIKE 'x%'"), (std::vector<std::string>{"x"}));
    EXPECT_EQ(c.exec("TRUNCATE TABLE grp.b"), 0);
    EXPECT_EQ(c.column("SELECT count(*) FROM grp.b"), (std::vector<std::string>{"0"}));
    // Checks only that the statement is accepted.
    EXPECT_EQ(c.exec("ANALYZE TABLE grp.a ESTIMATE STATISTICS"), 0);
}

// Another process's writer: a plain SQLite connection holding the write lock.
struct OtherWriter {
    explicit OtherWriter(const std::string &path)
    {
        sqlite3_open(path.c_str(), &db);
        // IMMEDIATE takes the write lock right here; a plain BEGIN would put it off until the
        // first write.
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    }
    ~OtherWriter()
    {
        // A test may have rolled back already. SQLite then answers with an error, which is
        // ignored.
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    sqlite3 *db = nullptr;
};

TEST_F(OciCalls, OneWriterNowaitWaitAndBreak)
{
    Conn c(api_, "orcl", "system", "manager");
    ASSERT_TRUE(c.ok());
    ASSERT_EQ(c.exec("CREATE TABLE grp.t (k NUMBER)"), 0);
    ASSERT_EQ(c.exec("INSERT INTO grp.t VALUES (1)"), 0);
    // The commit must come before OtherWriter: with the insert still open, this session would hold
    // the write lock and BEGIN IMMEDIATE could not get it.
    ASSERT_EQ(c.commit(), 0);
    OtherWriter other(db());
    // Readers never wait.
    EXPECT_EQ(c.column("SELECT k FROM grp.t"), (std::vector<std::string>{"1"}));
    EXPECT_EQ(c.exec("SELECT k FROM grp.t FOR UPDATE NOWAIT"), 54);
    EXPECT_EQ(c.exec("LOCK TABLE grp.t IN EXCLUSIVE MODE NOWAIT"), 54);
    // Here the lock is waited for during the given second, and running out of time has its own
    // number, 30006 instead of 54.
    EXPECT_EQ(c.exec("SELECT k FROM grp.t FOR UPDATE WAIT 1"), 30006);
    EXPECT_EQ(c.rollback(), 0);

    // Without NOWAIT the update waits until it is broken from elsewhere.
    std::atomic<bool> stop{false};
    // The break is sent again and again, since one that arrives before the update is waiting might
    // have nothing to interrupt. The first 300 ms give the update time to get there.
    std::thread breaker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        while (!stop) {
            api_.OCIBreak(c.svc_, c.err_);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    int rc = c.exec("UPDATE grp.t SET k = 2");
    stop = true;
    // The thread works on c's handles, so it is joined before c is used again; otherwise a late
    // break could hit the rollback.
    breaker.join();
    EXPECT_EQ(rc, 1013);
    EXPECT_EQ(c.rollback(), 0);

    // Another session of this process holding the lock is refused at once.
    Conn d(api_, "orcl", "system", "manager");
    // The outside writer lets go first, so that d can take the lock.
    sqlite3_exec(other.db, "ROLLBACK", nullptr, nullptr, nullptr);
    ASSERT_EQ(d.exec("UPDATE grp.t SET k = 3"), 0);
    // This update has no NOWAIT, yet it must not wait: d's commit comes later on this same thread,
    // so waiting here would never end.
    EXPECT_EQ(c.exec("UPDATE grp.t SET k = 4"), 54);
    EXPECT_EQ(d.commit(), 0);
    EXPECT_EQ(c.exec("UPDATE grp.t SET k = 4"), 0);
    EXPECT_EQ(c.commit(), 0);
}

TEST_F(OciCalls, StandinSwitches)
{
    {
        // Entries are separated by semicolons. A fail entry names the call and the error number it
        // is to give.
        setenv("OCI_STANDIN", "fail=OCIStmtFetch:3113;banner=Oracle Stand-in Release 9.2.0.1.0 - Test", 1);
        Conn c(api_, "orcl", "system", "manager");
        ASSERT_TRUE(c.ok());
        char banner[128];
        api_.OCIServerVersion(c.srv_, c.err_, reinterpret_cast<OraText *>(banner), sizeof banner, OCI_HTYPE_SERVER);
        EXPECT_STREQ(banner, "Oracle Stand-in Release 9.2.0.1.0 - Test");
        // The execute works and the first fetch fails, so column() returns no rows at all rather
        // than an "ORA-" element, and the number is left in err_.
        EXPECT_EQ(c.column("SELECT 1 FROM dual"), (std::vector<std::string>{}));
        EXPECT_EQ(c.error(), 3113);
    }
    {
        setenv("OCI_STANDIN", "fail=OCIStmtExecute:604:1653", 1);
        Conn c(api_, "orcl", "system", "manager");
        std::string text;
        EXPECT_EQ(c.exec("SELECT 1 FROM dual"), 604);
        c.error(&text);
        size_t nl = text.find('\n');
        ASSERT_NE(nl, std::string::npos);
        // The second number comes back as a second message line. Adding 5 skips the newline and
        // "ORA-", and atoi reads the padded digits as 1653.
        EXPECT_EQ(atoi(text.c_str() + nl + 5), 1653) << text;
    }
    {
        setenv("OCI_STANDIN", "fail=OCISessionBegin:28002", 1);
        // Two rounds show that a fail entry without a count is not used up by its first hit. 28002
        // is a warning, so both sessions must still run queries.
        for (int i = 0; i < 2; i++) {
            Conn c(api_, "orcl", "system", "manager");
            EXPECT_EQ(c.status, OCI_SUCCESS_WITH_INFO);
            EXPECT_EQ(c.error(), 28002);
            EXPECT_EQ(c.column("SELECT 1 FROM dual"), (std::vector<std::string>{"1"}));
        }
    }
    {
        // With the 1 at the end the failure strikes once: c1 is refused and c2 logs on. For the
        // execute above, the third number was a second error instead.
        setenv("OCI_STANDIN", "fail=OCISessionBegin:3113:1", 1);
        Conn c1(api_, "orcl", "system", "manager");
        EXPECT_EQ(c1.error(), 3113);
        Conn c2(api_, "orcl", "system", "manager");
        EXPECT_TRUE(c2.ok());
    }
    {
        setenv("OCI_STANDIN", "charset=UTF8", 1);
        Conn c(api_, "orcl", "system", "manager");
        EXPECT_EQ(c.column("select upper(value) from v$nls_parameters where parameter = 'NLS_CHARACTERSET'"),
                  (std::vector<std::string>{"UTF8"}));
        // The session stays open while the switch is removed, and the next query must already give
        // the default, so the character set is not fixed at logon.
        unsetenv("OCI_STANDIN");
        EXPECT_EQ(c.column("select upper(value) from v$nls_parameters where parameter = 'NLS_CHARACTERSET'"),
                  (std::vector<std::string>{"US7ASCII"}));
    }
    setenv("NLS_LANG", "AMERICAN_AMERICA.WE8ISO8859P1", 1);
    ub2 id = 0;
    size_t size = 0;
    EXPECT_EQ(api_.OCINlsEnvironmentVariableGet(&id, sizeof id, OCI_NLS_CHARSET_ID, 0, &size), OCI_SUCCESS);
    EXPECT_EQ(id, OCI_STANDIN_CS_WE8ISO8859P1);
    // An unknown character set name must be reported as an error, not replaced by a default.
    setenv("NLS_LANG", "AMERICAN_AMERICA.NOSUCHSET", 1);
    EXPECT_EQ(api_.OCINlsEnvironmentVariableGet(&id, sizeof id, OCI_NLS_CHARSET_ID, 0, &size), OCI_ERROR);
}

TEST_F(OciCalls, Release7DataAreas)
{
    Lda_Def lda;
    ub1 hda[256];
    // The release 7 calls return the error number itself, not a status. A length of -1 marks a
    // text that ends with its terminator.
    EXPECT_EQ(api_.olog(&lda, hda, reinterpret_cast<const text *>("system"), -1,
                        reinterpret_cast<const text *>("wrong"), -1, reinterpret_cast<const text *>("orcl"), -1, 0),
              1017);
    ASSERT_EQ(api_.olog(&lda, hda, reinterpret_cast<const text *>("system"), -1,
                        reinterpret_cast<const text *>("manager"), -1, reinterpret_cast<const text *>("orcl"), -1, 0),
              0);
    Cda_Def cda;
    ASSERT_EQ(api_.oopen(&cda, &lda, nullptr, -1, -1, nullptr, -1), 0);
    ASSERT_EQ(api_.oparse(&cda, reinterpret_cast<const text *>("CREATE TABLE grp.t7 (k NUMBER, s CHAR(4))"), -1, 1, 2),
              0);
    ASSERT_EQ(api_.oexn(&cda, 1, 0), 0);
    ASSERT_EQ(api_.oparse(&cda, reinterpret_cast<const text *>("INSERT INTO grp.t7 VALUES (:1, :s)"), -1, 1, 2), 0);
    int16_t keys[3] = {7, 8, 9};
    char s[3][4] = {{'a', ' ', ' ', ' '}, {'b', 'b', ' ', ' '}, {'c', ' ', ' ', ' '}};
    // The first placeholder is bound by position and the second by name, so both calls are
    // exercised on one statement. The sizes 2 and 4 are again the step between rows.
    ASSERT_EQ(api_.obndrn(&cda, 1, reinterpret_cast<ub1 *>(keys), 2, SQLT_INT, -1, nullptr, nullptr, -1, -1), 0);
    ASSERT_EQ(api_.obndrv(&cda, reinterpret_cast<const text *>(":s"), -1, reinterpret_cast<ub1 *>(s), 4, SQLT_AFC, -1,
                          nullptr, nullptr, -1, -1),
              0);
    ASSERT_EQ(api_.oexn(&cda, 3, 0), 0);
    EXPECT_EQ(cda.rpc, 3u);
    ASSERT_EQ(api_.ocom(&lda), 0);
    ASSERT_EQ(api_.oparse(&cda, reinterpret_cast<const text *>("SELECT k, s FROM grp.t7 WHERE s = 'bb' OR k > 8"), -1,
                          1, 2),
              0);
    // Room for two rows, exactly what the WHERE matches (8 through 'bb', 9 through k > 8),
    // although ofen below asks for 5. Data or a condition that matches more rows needs larger
    // arrays.
    int32_t k[2];
    char out[2][4];
    ub2 rc[2];
    api_.odefin(&cda, 1, reinterpret_cast<ub1 *>(k), 4, SQLT_INT, -1, nullptr, nullptr, -1, -1, nullptr, nullptr);
    api_.odefin(&cda, 2, reinterpret_cast<ub1 *>(out), 4, SQLT_AFC, -1, nullptr, nullptr, -1, -1, nullptr, rc);
    ASSERT_EQ(api_.oexn(&cda, 1, 0), 0);
    // 1403 is the release 7 form of the short fetch: the rows that were there have been delivered,
    // and rpc counts them.
    EXPECT_EQ(api_.ofen(&cda, 5), 1403);
    EXPECT_EQ(cda.rpc, 2u);
    EXPECT_EQ(k[0], 8);
    // SQLT_AFC output is padded with blanks and has no terminator, so the length is given.
    EXPECT_EQ(std::string(out[0], 4), "bb  ");
    // The parse is deferred, so a missing table goes unnoticed here and comes up as 942 at the
    // execute, both as the result and in the cursor's rc.
    EXPECT_EQ(api_.oparse(&cda, reinterpret_cast<const text *>("SELECT * FROM grp.none"), -1, 1, 2), 0);
    EXPECT_EQ(api_.oexn(&cda, 1, 0), 942);
    EXPECT_EQ(cda.rc, 942);
    char msg[128];
    api_.oerhms(&lda, 942, reinterpret_cast<text *>(msg), sizeof msg);
    EXPECT_EQ(std::string(msg).rfind("ORA-00942", 0), 0u);
    EXPECT_EQ(api_.oclose(&cda), 0);
    EXPECT_EQ(api_.ologof(&lda), 0);

    // A warning at logon leaves the session usable; the text is the area's.
    setenv("OCI_STANDIN", "fail=olog:28002", 1);
    ASSERT_EQ(api_.olog(&lda, hda, reinterpret_cast<const text *>("system"), -1,
                        reinterpret_cast<const text *>("manager"), -1, reinterpret_cast<const text *>("orcl"), -1, 0),
              28002);
    api_.oerhms(&lda, 28002, reinterpret_cast<text *>(msg), sizeof msg);
    EXPECT_EQ(std::string(msg).rfind("ORA-28002", 0), 0u);
    unsetenv("OCI_STANDIN");
    // One area more than the limit, so that the last oopen fails with 1000 in its own area.
    std::vector<Cda_Def> areas(301);
    int opened = 0;
    for (auto &a : areas) {
        if (api_.oopen(&a, &lda, nullptr, -1, -1, nullptr, -1) != 0) break;
        opened++;
    }
    EXPECT_EQ(opened, 300);
    EXPECT_EQ(areas[300].rc, 1000);
    // Closes just the areas that were opened; the refused one holds no cursor.
    for (int i = 0; i < opened; i++) api_.oclose(&areas[size_t(i)]);
    EXPECT_EQ(api_.ocom(&lda), 0);
    EXPECT_EQ(api_.ologof(&lda), 0);
}

}  // namespace
