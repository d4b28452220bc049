// dbdrv_ifx as it is run by hand over two named pipes, with a real
// shared-memory area in a private IPC namespace and a throw-away
// installation: attach reads the users and groups files, each session logs
// on over its own connection to the database file, transactions show in
// the driver's SQL log, the file is in WAL mode and closed to others, bad
// information files fail the attach with their message, and the driver
// ends with 0 at the end of its input. Rows of a table with a column of
// every driver type go in, are read, changed and removed over the request
// protocol, and sqlite3 shows what was stored.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <pwd.h>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/dbs/tests/dbs_test_dd.h"
#include "lib/qp/tests/qs_stream.h"
#include "platform/esql/esql.h"
#include "servers/INFORMIX_1/tests/inf_table_fixture.h"
#include "lib/al_1/stream.h"
#include "lib/dbc/dbc_commu.h"
#include "lib/security/scramble.h"
#include "shm/shm.h"
#include "tests/support/run_program.h"
#include "tests/support/shm_fixture.h"
#include "tests/support/vse_root.h"

static const bool private_ipc = unshare(CLONE_NEWIPC) == 0;

namespace {

namespace fs = std::filesystem;

std::string scrambled(const char *clear)
{
    char out[VORN_CRYPT_LENGTH + 1];
    EXPECT_EQ(vorn_encrypt(clear, out), 0);
    return out;
}

// The driver's user: the operating-system user, in lower case.
std::string os_user()
{
    const passwd *pw = getpwuid(getuid());
    std::string name = pw ? pw->pw_name : "root";
    for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

struct DbdrvIfx : ::testing::Test {
    vse_test::VseRoot root;
    std::set<long> shm_before = vse_test::sysv_ids("shm"), sem_before = vse_test::sysv_ids("sem");
    pid_t driver = -1;
    Stream *st[2] = {nullptr, nullptr};

    void SetUp() override
    {
        if (!private_ipc) fprintf(stderr, "note: no private IPC namespace; using the machine's\n");
        fs::path data = fs::path(vse_test::bin_dir()).parent_path() / "share/zss/lib";
        for (const auto &e : fs::recursive_directory_iterator(data)) {
            if (!e.is_regular_file()) continue;
            std::ifstream in(e.path(), std::ios::binary);
            root.write("lib/" + fs::relative(e.path(), data).string(),
                       std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        }
        root.write("lib/shm_param", vse_test::shm_param_text(vse_test::shm_area_body(1024, 8)));
        set_vse(root.root().c_str());
        long size, step;
        int max;
        char *start;
        ASSERT_EQ(shm_read_param(root.path("lib/shm_param").c_str(), &size, &max, &start, &step), 0);
        ASSERT_EQ(alloc_m_seg(size, max, start, step), 1);
        users(os_user() + ":dbu1:" + scrambled("secret") + ":stock\n");
        root.write("lib/informix/inf_groups", "stock:" + scrambled("owner") + "\n");
    }
    void TearDown() override
    {
        stop();
        if (shm_linked() > 0 || link_shm_nolog() == 0) {
            testing::internal::CaptureStderr();
            clean_shm();
            testing::internal::GetCapturedStderr();
        }
        EXPECT_EQ(vse_test::sysv_ids("shm"), shm_before) << "shared-memory segments left behind";
        EXPECT_EQ(vse_test::sysv_ids("sem"), sem_before) << "semaphore sets left behind";
    }
    void users(const std::string &text) { root.write("lib/informix/inf_users", text); }

    bool with_database = true;   // the group's database is made before the driver starts
    void start(const std::vector<std::pair<std::string, std::string>> &env = {})
    {
        if (with_database) ASSERT_TRUE(esql_create_database("stock") == 0 || SQLCODE == -330) << sqlca.sqlerrm;
        unlink(root.path("tmp/dbs.to.client").c_str());
        unlink(root.path("tmp/client.to.dbs").c_str());
        ASSERT_EQ(mkfifo(root.path("tmp/dbs.to.client").c_str(), 0600), 0);
        ASSERT_EQ(mkfifo(root.path("tmp/client.to.dbs").c_str(), 0600), 0);
        const std::string program = vse_test::bin_dir() + "/dbdrv_ifx";
        const std::string log = root.path("log/dbs.log");
        driver = fork();
        if (driver == 0) {
            setenv("VSE", root.root().c_str(), 1);
            setenv("DB_MANUAL", "1", 1);
            setenv("DBSLOG", "1400", 1);   // SQL and DEBUG
            setenv("DBSLOG_NAME", log.c_str(), 1);
            for (const auto &[name, value] : env) setenv(name.c_str(), value.c_str(), 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            execl(program.c_str(), "dbdrv_ifx", static_cast<char *>(nullptr));
            _exit(127);
        }
        st[0] = sdopen(open(root.path("tmp/dbs.to.client").c_str(), O_RDONLY | O_CLOEXEC), "r");
        st[1] = sdopen(open(root.path("tmp/client.to.dbs").c_str(), O_WRONLY | O_CLOEXEC), "w");
        ASSERT_NE(st[0], nullptr);
        ASSERT_NE(st[1], nullptr);
    }
    // Closes the client's ends: the driver sees the end of its input.
    int stop()
    {
        if (st[1]) sclose(st[1]);
        if (st[0]) sclose(st[0]);
        st[0] = st[1] = nullptr;
        if (driver < 0) return -1;
        int status = 0;
        waitpid(driver, &status, 0);
        driver = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    int exchange(DbRequest &r) { return dbc_exchange(&r, st[0], st[1], nullptr); }
    int attach_server()
    {
        DbRequest r = {};
        r.type = ATT_SERVER;
        std::strcpy(r.user, "u1");
        r.float_format = 2;
        return exchange(r);
    }
    int attach_session(const char *name, int32_t *id)
    {
        DbRequest r = {};
        r.type = ATT_SESSION;
        std::strcpy(r.session_name, name);
        int rc = exchange(r);
        *id = r.session_id;
        return rc;
    }
    int transaction(int32_t id, int32_t action)
    {
        DbRequest r = {};
        r.type = EXE_DB_CNTR;
        r.session_id = id;
        r.action = action;
        return exchange(r);
    }
    // Descriptors of the driver open on a file.
    int open_on(const std::string &path)
    {
        int n = 0;
        std::error_code ec;
        for (const auto &e : fs::directory_iterator("/proc/" + std::to_string(driver) + "/fd", ec)) {
            std::error_code ec2;
            if (fs::read_symlink(e.path(), ec2) == path) ++n;
        }
        return n;
    }
    std::string process_log() { return root.read("log/log.dbdrv_ifx"); }
};

// The attach answers 0, or 519 when, as here, no company map came with it.
bool attached(int rc) { return rc == 0 || rc == 519; }

TEST_F(DbdrvIfx, SessionsLogOnOverTheirOwnConnections)
{
    start();
    ASSERT_TRUE(attached(attach_server())) << process_log();
    int32_t s1 = 0, s2 = 0;
    ASSERT_TRUE(attached(attach_session("s1", &s1))) << process_log();
    ASSERT_TRUE(attached(attach_session("s2", &s2)));
    ASSERT_GT(s1, 0);
    ASSERT_GT(s2, 0);
    const std::string db = root.path("db/informix/stock.db");
    EXPECT_EQ(open_on(db), 2) << "one database connection per session";
    EXPECT_EQ(transaction(s1, 6), 0);
    EXPECT_EQ(transaction(s1, 1), 0);
    std::string log = root.read("log/dbs.log");
    EXPECT_NE(log.find("Out informix_open_session sid 2"), std::string::npos) << log;
    EXPECT_NE(log.find("Out informix_open_session sid 3"), std::string::npos);
    size_t begin = log.find("SQL> begin work");
    ASSERT_NE(begin, std::string::npos);
    EXPECT_NE(log.find("SQL> commit work", begin), std::string::npos);
    EXPECT_EQ(log.find("secret"), std::string::npos) << "no password in the driver log";
    EXPECT_EQ(log.find("owner\n"), std::string::npos);

    auto journal = vse_test::run_program("/usr/bin/sqlite3", {db, "pragma journal_mode;"});
    EXPECT_EQ(journal.out, "wal\n") << journal.err;
    struct stat st_db;
    ASSERT_EQ(stat(db.c_str(), &st_db), 0);
    EXPECT_EQ(st_db.st_mode & 07, 0u) << "not open to others";
    struct stat st_dir;
    ASSERT_EQ(stat(root.path("db/informix").c_str(), &st_dir), 0);
    EXPECT_EQ(st_dir.st_mode & 07, 0u);

    DbRequest d = {};
    d.type = DET_SERVER;
    EXPECT_EQ(exchange(d), 0);
    EXPECT_EQ(open_on(db), 0) << "the connections are closed with the server";
    EXPECT_EQ(stop(), 0) << "end of input";
}

TEST_F(DbdrvIfx, LevelTwoAttachesAndReportsItsSettings)
{
    start({{"INF_LEVEL1", "0"}, {"INF_INIT", "200000"}});
    ASSERT_TRUE(attached(attach_server())) << process_log();
    int32_t s1 = 0;
    ASSERT_TRUE(attached(attach_session("s1", &s1)));
    EXPECT_EQ(transaction(s1, 6), 0);
    EXPECT_EQ(transaction(s1, 3), 0);
    std::string log = root.read("log/dbs.log");
    EXPECT_NE(log.find("Driver Mode set to Level 2"), std::string::npos) << log;
    EXPECT_NE(log.find("EFFECTIVE INFORMIX DRIVER SETTINGS"), std::string::npos);
    EXPECT_NE(log.find("\tInf init\t\t: 0610424\n"), std::string::npos) << "array operations preset, in octal";
    EXPECT_NE(log.find("\tMax. SQL Buffer\t\t: 16000\n"), std::string::npos);
    EXPECT_NE(log.find("SQL> rollback work"), std::string::npos);
    EXPECT_EQ(stop(), 0);
}

TEST_F(DbdrvIfx, EndOfInputBeforeAnyRequest)
{
    start();
    EXPECT_EQ(stop(), 0);
}

struct BadInfo {
    const char *what;
    std::string users, groups;
    bool users_file, groups_file;
    const char *message;
};

TEST_F(DbdrvIfx, BadInformationFilesFailTheAttach)
{
    const std::string pw = scrambled("x");
    const std::string me = os_user();
    const BadInfo cases[] = {
        {"user missing", "other:db:" + pw + ":stock\n", "stock:" + pw + "\n", true, true,
         "not specified in file '"},
        {"short password", me + ":db:abc:stock\n", "stock:" + pw + "\n", true, true, "Format problem in users file '"},
        {"malformed group line", me + ":db:" + pw + ":stock\n", "stock:xyz\n", true, true,
         "Format problem in groups file '"},
        {"users file missing", "", "stock:" + pw + "\n", false, true, "Cannot read file '"},
        {"groups file missing", me + ":db:" + pw + ":stock\n", "", true, false, "Cannot read file '"},
    };
    with_database = false;
    for (const BadInfo &c : cases) {
        unlink(root.path("lib/informix/inf_users").c_str());
        unlink(root.path("lib/informix/inf_groups").c_str());
        unlink(root.path("log/log.dbdrv_ifx").c_str());
        if (c.users_file) users(c.users);
        if (c.groups_file) root.write("lib/informix/inf_groups", c.groups);
        start();
        EXPECT_EQ(attach_server(), 514) << c.what;
        int32_t id = 0;
        EXPECT_NE(attach_session("s1", &id), 0) << c.what << ": no session without a server";
        EXPECT_EQ(stop(), 0) << c.what;
        EXPECT_NE(process_log().find(c.message), std::string::npos) << c.what << ": " << process_log();
        EXPECT_FALSE(root.exists("db/informix/stock.db")) << c.what;
    }
}


// The table of every driver type as the client describes it: index 1
// unique on cl, index 2 with duplicates on (cs, cstr).
dbs_test::DdPayload every_type_dd(bool hash = false)
{
    dbs_test::DdPayload p;
    p.table = "part";
    p.company = 1;
    p.col("cb", 1, 1).col("cs", 2, 2).col("cl", 4, 3).col("cf", 4, 4).col("cd", 8, 5).col("cstr", 8, 6)
        .col("cdt", 4, 7).col("craw", 4, 13).col("cmb", 6, 14).col("ctm", 4, 8);
    p.index(1, 0, {2}).index(2, 1, {1, 5});
    if (hash) p.index(3, 0, {5, 6});   // stored as one hash column (driver parameter option 1)
    return p;
}

// Reals travel in the float format the client named at attach (2: the
// driver's own); integers high byte first.
template <typename T> std::string native(T v)
{
    std::string s(sizeof v, '\0');
    std::memcpy(s.data(), &v, sizeof v);
    return s;
}

// A row of the table in the client's byte order.
std::string every_type_row(int b, int s, int32_t l, float f, double d, const std::string &str, int32_t date,
                           const std::string &raw, const std::string &mb, int32_t time)
{
    std::string st = str, sr = raw, sm = mb;
    st.resize(8, ' ');
    sr.resize(4, '\0');
    sm.resize(6, ' ');
    return dbs_test::Wire().u8(b).be16(s).be32(l).b + native(f) + native(d) + st +
           dbs_test::Wire().be32(date).b + sr + sm + dbs_test::Wire().be32(time).b;
}

// The client's day number of 1899-12-31, day 0 of the database.
constexpr int32_t client_day = 693595;

struct DbdrvIfxRows : DbdrvIfx {
    int32_t sid = 0;
    int32_t sequence = 0;
    int32_t last_fail = 0;   // the error a failed buffered update reported
    int32_t view_error = 0;  // the error item of the last view

    bool hash = false;   // index 3 over (cstr, cdt) as a hash column

    void attach()
    {
        root.write("lib/informix/inf_storage", "");
        if (hash) root.write("lib/informix/inf_driver_param", "part:*:I3::1::\n");
        ASSERT_TRUE(attached(attach_server())) << process_log();
        ASSERT_TRUE(attached(attach_session("s1", &sid))) << process_log();
        std::string body = every_type_dd(hash).body();
        DbRequest r = {};
        r.type = DD_INFO_TABLE;
        r.session_id = sid;
        r.payload = reinterpret_cast<const unsigned char *>(body.data());
        r.payload_length = static_cast<int>(body.size());
        ASSERT_EQ(exchange(r), 0) << process_log();
    }
    // The table made by the driver's own CREATE texts, over a connection of
    // the test's own to the same database file.
    void create_table()
    {
        dbs_server = &static_server;
        inf_init = INF_LEVEL1;
        inf_server.dd_map = 0;
        qdb_set_info_files("informix", "inf", '"');
        setenv("VSE", root.root().c_str(), 1);
        ASSERT_EQ(esql_connect("stock", "c_test", "stock", nullptr), 0) << sqlca.sqlerrm;
        {
            inf_test::Table t("stock", "part", 1, {std::begin(inf_test::every_type), std::end(inf_test::every_type)}, hash);
            t.set_parts(2, {"cs", "cstr"}, true);
            ASSERT_EQ(t.complete(), 0);
            // The driver's real columns carry its column prefix; a hash column is its own.
            std::vector<std::string> names;
            names.reserve(t.columns.size());
            for (DbsColumn &c : t.columns)
                if (!(c.flags & DBS_C_HASH)) c.dbms_name = names.emplace_back(std::string("t_") + c.name).data();
            std::vector<std::string> texts(1);
            inf_make_query(1, 0, InfTextTarget{&t.dd, nullptr, 0}, texts[0]);
            for (int n = 1; n <= (hash ? 3 : 2); ++n)
                mk_add_index(InfTextTarget{&t.dd, nullptr, 0}, InfIndexRequest{0, "asc", n}, texts.emplace_back());
            for (std::string &sql : texts) {
                if (sql.size() >= 2 && sql.compare(sql.size() - 2, 2, ";\n") == 0) sql.resize(sql.size() - 2);
                EXPECT_EQ(esql_execute_immediate(sql.c_str()), 0) << sql << ": " << sqlca.sqlerrm;
            }
        }
        esql_disconnect("c_test");
    }
    // Buffered row actions of the table: (action, row) records.
    int update(const std::vector<std::pair<int, std::string>> &records, int32_t flags = 0, const char *table = "part")
    {
        std::vector<dbs_test::UpdateRow> rows;
        for (const auto &[action, row] : records) rows.push_back({++sequence, action, flags, row});
        dbs_test::DdPayload layout = every_type_dd(hash);
        if (std::string(table) == "chld") {
            layout = dbs_test::DdPayload{};
            layout.col("numb", 4, 3).col("pnum", 4, 3);
        }
        std::string name = table;
        name.resize(8, '\0');
        std::string body = dbs_test::Wire().be16(1).raw(name).be16(1).b + layout.update_rows(rows);
        DbRequest r = {};
        r.type = EXE_UPDATE;
        r.session_id = sid;
        r.payload = reinterpret_cast<const unsigned char *>(body.data());
        r.payload_length = static_cast<int>(body.size());
        int rc = exchange(r);
        last_fail = r.fail_errno;
        return rc;
    }
    // A read by the primary key (mode 0, or 1 with an update lock); the row
    // read, or the error in its place.
    std::string read_eq(int32_t key, int mode, int *rc)
    {
        std::string k = dbs_test::Wire().be32(key).b;
        DbRequest r = {};
        r.type = EXE_ROW_CNTR;
        r.session_id = sid;
        std::strcpy(r.table, "part");
        r.company = 1;
        r.action = mode;
        r.block = reinterpret_cast<unsigned char *>(k.data());
        r.length = 4;
        *rc = exchange(r);
        return *rc == 0 ? std::string(reinterpret_cast<char *>(r.block), r.length) : std::string();
    }
    std::string sqlite(const std::string &sql)
    {
        auto r = vse_test::run_program("/usr/bin/sqlite3", {root.path("db/informix/stock.db"), sql});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
    std::string sql_log() { return root.read("log/dbs.log"); }
    // Six rows, keys 1, 2, 3, 5, 7, 9 inserted out of order.
    void six_rows()
    {
        std::vector<std::pair<int, std::string>> rows;
        for (int k : {5, 3, 9, 1, 7, 2})
            rows.push_back({1, every_type_row(1, k % 2, k, 0, 0, "r" + std::to_string(k), client_day, "", "", 0)});
        EXPECT_EQ(transaction(sid, 6), 0);
        ASSERT_EQ(update(rows), 0) << process_log();
        EXPECT_EQ(transaction(sid, 1), 0);
    }

    void put(const std::string &bytes)
    {
        ASSERT_EQ(swrite_blok(bytes.data(), static_cast<int>(bytes.size()), st[1]), static_cast<int>(bytes.size()));
        ASSERT_EQ(sflush(st[1]), 0);
    }
    std::string get(size_t n)
    {
        std::string b(n, '\0');
        int got = n ? sread_blok(b.data(), static_cast<int>(n), st[0]) : 0;
        b.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return b;
    }
    static int32_t be32_of(const std::string &b, size_t at)
    {
        if (at + 4 > b.size()) return -1;
        uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
        return static_cast<int32_t>(v);
    }
    // A view over the table's key and text, fetched `batch` rows at a time:
    // the keys in the order the rows came, and the reply item that ended it.
    // `clauses`: the WHERE and ORDER BY sections of the view, if any.
    std::vector<int32_t> view(int batch, int *last_item, const std::function<void()> &between = {},
                              const qs_test::Q &clauses = {})
    {
        std::vector<int32_t> keys;
        using qs_test::Q;
        Q q = Q().select().tables(1, {"part"}).outcols({{0, 0, "cl", 3, 4, 1}, {0, 0, "cstr", 6, 8, 1}}).add(clauses)
                  .end_query();
        if (batch) q.nr_rows(batch);
        q.fetch().end_msg();
        int32_t id = 0;
        *last_item = -1;
        for (int round = 0; round < 100; ++round) {
            put(qs_test::request(id, sid, q));
            id = be32_of(get(4), 0);
            std::string tag = get(1);
            if (tag.empty()) break;
            *last_item = static_cast<unsigned char>(tag[0]);
            if (*last_item == 229) {
                view_error = be32_of(get(4), 0);
                for (std::string c; !(c = get(1)).empty() && c[0];) {}
            }
            if (*last_item != 221 && *last_item != 222) break;
            int32_t used = be32_of(get(4), 0);
            if (used > 0) {
                int32_t rows = be32_of(get(4), 0);
                std::string block = get(static_cast<size_t>(used));
                std::vector<std::vector<dbs_test::RdsValue>> values;
                EXPECT_TRUE(dbs_test::read_reduced(block, rows, {{3, 4}, {6, 8}}, values)) << "reduced rows";
                for (const auto &v : values) keys.push_back(be32_of(v[0].bytes, 0));
            }
            if (*last_item == 222) break;
            if (between) between();
            q = Q().fetch().end_msg();
        }
        put(qs_test::request(id, sid, Q().close({id}).end_msg()));
        get(4);
        return keys;
    }
};

TEST_F(DbdrvIfxRows, RowsOfEveryTypeGoInAreReadChangedAndRemoved)
{
    start();
    attach();
    int rc = 0;
    EXPECT_EQ(transaction(sid, 6), 0);
    read_eq(1, 0, &rc);
    EXPECT_EQ(rc, 506) << "the table is not in the database yet: " << sql_log();
    EXPECT_EQ(transaction(sid, 3), 0);

    create_table();
    const std::string r1 = every_type_row(7, -300, 100001, 1.5f, -2.25, "alpha", client_day + 45000, "\x01\x02\x03\x04", "mbyte", 1000000000);
    const std::string r2 = every_type_row(0, 12, 100002, 0.0f, 1e10, "beta", client_day, std::string("\0\xff\0\x7f", 4), "", 0);
    EXPECT_EQ(transaction(sid, 6), 0);
    EXPECT_EQ(update({{1, r1}, {1, r2}}), 0) << process_log();
    EXPECT_EQ(transaction(sid, 1), 0);
    EXPECT_EQ(sqlite("select t_cb, t_cs, t_cl, t_cf, t_cd, '[' || t_cstr || ']', date(2415019.5 + t_cdt), hex(t_craw), "
                     "'[' || t_cmb || ']', t_ctm from tpart001 order by t_cl;"),
              "7|-300|100001|1.5|-2.25|[alpha   ]|2023-03-16|01020304|[mbyte ]|2001-09-09 01:46:40\n"
              "0|12|100002|0.0|10000000000.0|[beta    ]|1899-12-31|00FF007F|[      ]|1970-01-01 00:00:00\n") << sql_log();

    EXPECT_EQ(read_eq(100001, 0, &rc), r1);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(transaction(sid, 6), 0);
    EXPECT_EQ(read_eq(100002, 1, &rc), r2) << "with an update lock";
    EXPECT_EQ(rc, 0);
    read_eq(99, 0, &rc);
    EXPECT_EQ(rc, 111) << "no such row";
    EXPECT_EQ(transaction(sid, 1), 0);

    // An update names the old row first, then the new one; a delete the row.
    const std::string r1b = every_type_row(8, 301, 100001, -4.0f, 3.5, "gamma", client_day + 1, "wxyz", "neu", 86400);
    EXPECT_EQ(transaction(sid, 6), 0);
    EXPECT_EQ(update({{3, r1}, {4, r1b}, {2, r2}}), 0) << process_log();
    EXPECT_EQ(transaction(sid, 1), 0);
    EXPECT_EQ(read_eq(100001, 0, &rc), r1b);
    read_eq(100002, 0, &rc);
    EXPECT_EQ(rc, 111) << "deleted";
    EXPECT_EQ(sqlite("select count(*), max(t_cstr), date(2415019.5 + max(t_cdt)) from tpart001;"), "1|gamma   |1900-01-01\n") << sql_log();
    EXPECT_EQ(stop(), 0);
}

// A view read row by row goes on from the cursor it opened: one OPEN for
// all the next reads, however the rows are fetched.
TEST_F(DbdrvIfxRows, NextReadsGoOnFromTheOpenCursor)
{
    start();
    attach();
    create_table();
    six_rows();
    size_t before = sql_log().size();
    int item = 0;
    EXPECT_TRUE(transaction(sid, 6) == 0);
    EXPECT_EQ(view(0, &item), (std::vector<int32_t>{1, 2, 3, 5, 7, 9})) << sql_log().substr(before);
    EXPECT_EQ(item, 222);
    EXPECT_EQ(transaction(sid, 1), 0);
    std::string log = sql_log().substr(before);
    auto count = [&](const char *what) {
        int n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
        return n;
    };
    // first opens its cursor, the first next its own; the other nexts and
    // the end fetch on from it
    EXPECT_EQ(count("OPEN CURSOR ID"), 2) << log;
    EXPECT_EQ(count("FETCH OPTIMIZATION"), 5) << log;
    EXPECT_EQ(count("SQL> select"), 2);
    EXPECT_EQ(stop(), 0);
}

// A view's cursor is a hold cursor: a commit between two fetches leaves it
// open, and the view goes on where it was.
TEST_F(DbdrvIfxRows, AHoldCursorsReadSurvivesCommit)
{
    start();
    attach();
    create_table();
    six_rows();
    int item = 0, commits = 0;
    EXPECT_EQ(transaction(sid, 6), 0);
    auto keys = view(0, &item, [&] {
        EXPECT_EQ(transaction(sid, 1), 0);
        EXPECT_EQ(transaction(sid, 6), 0);
        ++commits;
    });
    EXPECT_EQ(keys, (std::vector<int32_t>{1, 2, 3, 5, 7, 9})) << sql_log();
    EXPECT_EQ(item, 222);
    EXPECT_GE(commits, 1) << "the rows came in more than one reply";
    EXPECT_EQ(transaction(sid, 1), 0);
    EXPECT_EQ(stop(), 0);
}

// An invalid prepared statement (-710) aborts the transaction with 850 and
// releases the table's statement entries: the next insert prepares afresh.
TEST_F(DbdrvIfxRows, InvalidPreparedStatementAbortsAndReleasesTheEntries)
{
    start({{"ESQL_STANDIN", "fail=execute:-710:2"}});
    attach();
    create_table();
    const std::string r1 = every_type_row(1, 1, 1, 0, 0, "one", client_day, "", "", 0);
    const std::string r2 = every_type_row(1, 1, 2, 0, 0, "two", client_day, "", "", 0);
    EXPECT_EQ(transaction(sid, 6), 0);
    EXPECT_EQ(update({{1, r1}}), 0) << process_log();
    EXPECT_EQ(update({{1, r2}}), 520) << process_log();
    EXPECT_EQ(last_fail, 850) << "the transaction is aborted";
    EXPECT_EQ(transaction(sid, 3), 0);
    EXPECT_NE(process_log().find("SQL error -710 mapped to E_VDB_ABORT"), std::string::npos) << process_log();
    EXPECT_EQ(transaction(sid, 6), 0);
    EXPECT_EQ(update({{1, r2}}), 0) << process_log();
    EXPECT_EQ(transaction(sid, 1), 0);
    EXPECT_EQ(sqlite("select t_cl from tpart001;"), "2\n");
    std::string log = sql_log();
    int prepares = 0;
    for (size_t at = log.find("SQL> insert"); at != std::string::npos; at = log.find("SQL> insert", at + 1)) ++prepares;
    EXPECT_EQ(prepares, 2) << log;
    EXPECT_EQ(stop(), 0);
}

// Views with a condition on the key or a descending order: the row
// actions the query server picks give the rows in the view's order.
TEST_F(DbdrvIfxRows, ViewsByKeyConditionAndOrderGiveTheirRows)
{
    start();
    attach();
    create_table();
    six_rows();
    using qs_test::Q;
    // A view without ORDER BY comes in the order of the reads the query
    // server picks: a "less" condition reads backwards from its key.
    struct Case {
        const char *what;
        Q clauses;
        std::vector<int32_t> keys;
        const char *sql;   // the read the view starts with; none: its statement is kept
    } const cases[] = {
        {"greater", Q().where().op(3).col(0, "cl").lng(3).end_expr(), {5, 7, 9}, "where t_cl > ? order by t_cl \n"},
        {"greater or equal", Q().where().op(4).col(0, "cl").lng(3).end_expr(), {3, 5, 7, 9},
         "where t_cl >= ? order by t_cl \n"},
        {"less", Q().where().op(5).col(0, "cl").lng(5).end_expr(), {3, 2, 1}, "where t_cl < ? order by t_cl DESC\n"},
        {"less or equal", Q().where().op(6).col(0, "cl").lng(5).end_expr(), {5, 3, 2, 1},
         "where t_cl <= ? order by t_cl DESC\n"},
        {"equal", Q().where().op(1).col(0, "cl").lng(7).end_expr(), {7}, "where t_cl = ?"},
        {"equal, none", Q().where().op(1).col(0, "cl").lng(4).end_expr(), {}, nullptr},   // prepared above
        {"descending", Q().order_by({{1, 1}}), {9, 7, 5, 3, 2, 1}, "order by t_cl DESC\n"},
        {"range", Q().where().op(17).col(0, "cl").range().lng(2).lng(7).end_expr(), {2, 3, 5, 7},
         "where t_cl >= ? order by t_cl \n"},
    };
    EXPECT_EQ(transaction(sid, 6), 0);
    for (const Case &c : cases) {
        size_t before = sql_log().size();
        int item = 0;
        EXPECT_EQ(view(0, &item, {}, c.clauses), c.keys) << c.what << "\n" << sql_log().substr(before);
        EXPECT_EQ(item, 222) << c.what << "\n" << sql_log().substr(before);
        std::string log = sql_log().substr(before);
        size_t first = log.find("SQL> select");
        if (!c.sql) {
            EXPECT_EQ(first, std::string::npos) << c.what << ": the statement is prepared once";
            continue;
        }
        EXPECT_NE(first, std::string::npos) << c.what;
        if (first != std::string::npos) {
            EXPECT_NE(log.find(c.sql, first), std::string::npos) << c.what << ": " << log.substr(first, log.find('\n', first) - first);
        }
    }
    EXPECT_EQ(transaction(sid, 1), 0);
    EXPECT_EQ(stop(), 0);
}

// With room for ten statements a session's eleventh recycles an entry:
// a locked read goes before the plain reads.
TEST_F(DbdrvIfxRows, TheEleventhStatementRecyclesALockedReadFirst)
{
    std::string defaults = root.exists("lib/defaults/db_resource") ? root.read("lib/defaults/db_resource") : "";
    root.write("lib/defaults/db_resource", defaults + "inf_max_cursors: 10\n");
    start();
    attach();
    create_table();
    six_rows();
    using qs_test::Q;
    int rc = 0;
    EXPECT_EQ(transaction(sid, 6), 0);
    size_t before = sql_log().size();
    EXPECT_FALSE(read_eq(3, 1, &rc).empty()) << rc;
    std::string log = sql_log().substr(before);
    EXPECT_FALSE(read_eq(5, 0, &rc).empty()) << rc;
    const int32_t bounds[] = {1, 2, 3, 4, 5, 6, 7, 8};
    int item = 0;
    for (int32_t b : bounds) {
        std::vector<int32_t> keys = view(0, &item, {}, Q().where().op(b % 2 ? 3 : 5).col(0, "cl").lng(b).end_expr());
        EXPECT_EQ(item, 222) << b;
        EXPECT_FALSE(keys.empty()) << b;
    }
    // The statement number that follows a marker in the driver's log.
    auto number_after = [](const std::string &text, const std::string &marker, size_t from = 0) {
        size_t at = text.find(marker, from);
        return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + marker.size());
    };
    const int locked = number_after(log, "GOT NEW ");
    log = sql_log().substr(before);
    EXPECT_GT(locked, 0) << log;
    EXPECT_EQ(number_after(log, "GOT USED "), locked) << "the locked read's entry goes first\n" << log;
    // The locked read prepares again.
    before = sql_log().size();
    EXPECT_EQ(read_eq(3, 1, &rc).substr(3, 4), dbs_test::Wire().be32(3).b) << rc;
    EXPECT_NE(sql_log().find("for update", before), std::string::npos);
    EXPECT_EQ(transaction(sid, 1), 0);
    EXPECT_EQ(stop(), 0);
}

// A hashed index: the driver stores the hash of its key columns in a
// column of its own, and the rows are read back whole.
TEST_F(DbdrvIfxRows, AHashedIndexKeepsItsHashColumn)
{
    hash = true;
    start();
    attach();
    create_table();
    six_rows();
    EXPECT_EQ(sqlite("select count(distinct hash3), count(*) from tpart001 where length(hash3) > 0;"), "6|6\n")
        << sql_log();
    int rc = 0;
    std::string row = read_eq(7, 0, &rc);
    EXPECT_EQ(rc, 0) << sql_log();
    EXPECT_EQ(row.size() >= 27 ? row.substr(19, 8) : row, "r7      ");
    EXPECT_EQ(stop(), 0);
}

// A table whose column references the key of "part": a row goes in only
// when its referenced row is there, which the driver tests by a select of
// that row locked for update, or without the lock when the framework's
// dbsinit says reference reads take none.
TEST_F(DbdrvIfxRows, AReferencingRowGoesInOnlyWhenItsReferencedRowIsThere)
{
    int32_t key = 0;
    for (const char *dbsinit : {"0", "1"}) {
        SCOPED_TRACE(dbsinit);
        start({{"DBSINIT", dbsinit}});
        attach();
        dbs_test::DdPayload child;
        child.table = "chld";
        child.company = 1;
        child.col("numb", 4, 3).col("pnum", 4, 3).index(1, 0, {0});
        child.from_refs = {{"chld.pnum", "part.cl", 0}};
        std::string body = child.body();
        DbRequest r = {};
        r.type = DD_INFO_TABLE;
        r.session_id = sid;
        r.payload = reinterpret_cast<const unsigned char *>(body.data());
        r.payload_length = static_cast<int>(body.size());
        ASSERT_EQ(exchange(r), 0) << process_log();
        if (key == 0) {
            create_table();
            six_rows();
            ASSERT_EQ(esql_connect("stock", "c_test", "stock", nullptr), 0) << sqlca.sqlerrm;
            {
                inf_test::Table t("stock", "chld", 1, {{"numb", DBS_T_LONG, 4}, {"pnum", DBS_T_LONG, 4}}, false);
                t.set_parts(1, {"numb"}, false);
                t.dd.index_count = 1;
                ASSERT_EQ(t.complete(), 0);
                std::vector<std::string> names;
                names.reserve(t.columns.size());
                for (DbsColumn &c : t.columns) c.dbms_name = names.emplace_back(std::string("t_") + c.name).data();
                std::vector<std::string> texts(1);
                inf_make_query(1, 0, InfTextTarget{&t.dd, nullptr, 0}, texts[0]);
                mk_add_index(InfTextTarget{&t.dd, nullptr, 0}, InfIndexRequest{0, "asc", 1}, texts.emplace_back());
                for (std::string &sql : texts) {
                    if (sql.size() >= 2 && sql.compare(sql.size() - 2, 2, ";\n") == 0) sql.resize(sql.size() - 2);
                    EXPECT_EQ(esql_execute_immediate(sql.c_str()), 0) << sql << ": " << sqlca.sqlerrm;
                }
            }
            esql_disconnect("c_test");
        }
        auto child_row = [](int32_t numb, int32_t pnum) { return dbs_test::Wire().be32(numb).be32(pnum).b; };
        size_t before = sql_log().size();
        EXPECT_EQ(transaction(sid, 6), 0);
        EXPECT_EQ(update({{1, child_row(++key, 5)}}, 0x200000, "chld"), 0) << process_log();   // references checked
        EXPECT_EQ(transaction(sid, 1), 0);
        std::string log = sql_log().substr(before);
        size_t test = log.find("SQL> select 1 from ");
        ASSERT_NE(test, std::string::npos) << log;
        std::string line = log.substr(test, log.find('\n', test) - test);
        EXPECT_EQ(line.find("t_cl = ?") != std::string::npos, true) << line;
        EXPECT_EQ(line.find("for update") != std::string::npos, std::string(dbsinit) == "0") << line;

        EXPECT_EQ(transaction(sid, 6), 0);
        update({{1, child_row(++key, 4)}}, 0x200000, "chld");
        EXPECT_EQ(last_fail, 606) << "no part 4: " << process_log();
        EXPECT_EQ(transaction(sid, 3), 0);
        EXPECT_EQ(stop(), 0);
    }
    EXPECT_EQ(sqlite("select t_numb, t_pnum from tchld001 order by t_numb;"), "1|5\n3|5\n");
}

// A read whose cursor cannot open on a table changed since PREPARE ends
// the view with 850; the next view prepares afresh and reads its rows.
TEST_F(DbdrvIfxRows, AReadOnAChangedTableGives850)
{
    start({{"ESQL_STANDIN", "fail=open:-710:1"}});
    attach();
    create_table();
    six_rows();
    int item = 0;
    EXPECT_EQ(transaction(sid, 6), 0);
    EXPECT_TRUE(view(0, &item).empty());
    EXPECT_EQ(item, 229);
    EXPECT_EQ(view_error, 850) << sql_log();
    EXPECT_EQ(transaction(sid, 3), 0);
    EXPECT_EQ(transaction(sid, 6), 0);
    size_t before = sql_log().size();
    EXPECT_EQ(view(0, &item), (std::vector<int32_t>{1, 2, 3, 5, 7, 9}));
    EXPECT_NE(sql_log().find("SQL> select", before), std::string::npos) << "prepared again";
    EXPECT_EQ(transaction(sid, 1), 0);
    EXPECT_EQ(stop(), 0);
}

}  // namespace
