// Retry points of the real client against dbdrv_mem: a query WITH RETRY
// over ORDER BY text, numb saves its position while it fetches, and a retry
// runs it again at the driver from there, after the saved row or (REPEAT
// LAST ROW) at it, with the query's own condition still applied; the next
// execution starts from the beginning again, and a retry without a saved
// position does too.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "lib/qp/qp.h"
#include "tests/dbdrv_mem/tests/mem_client_fixture.h"

namespace {

using namespace mem_client;

struct MemRetry : Fixture {};

// The select variables of the queries: one buffer per column name.
std::map<std::string, std::string> &variables()
{
    static std::map<std::string, std::string> v;
    return v;
}
void *create_variable(const char *name, int, void **, int *size, int)
{
    // Named by the column: "tccom000.numb" is "numb".
    const char *dot = std::strchr(name, '.');
    auto &v = variables()[dot ? dot + 1 : name];
    if (size) *size = 64;
    return &v;
}
void put_variable(void *handle, const void *data, int, int length, const int *)
{
    static_cast<std::string *>(handle)->assign(static_cast<const char *>(data), static_cast<size_t>(length));
}
void record_error(int, const char *text) { capture((std::string("error: ") + text).c_str()); }

int32_t numb_of(const std::string &v)
{
    if (v.size() < 4) return -1;
    auto b = [&v](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(v[static_cast<size_t>(i)])); };
    return static_cast<int32_t>(b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3));
}

// Fetches up to n rows (all with -1) as "numb text " items.
std::string fetch(SqlQuery *q, int n = -1)
{
    std::string rows;
    while (n-- != 0 && sql_fetch(q) == 0) {
        std::string text = variables()["text"];
        text = text.substr(0, text.find_first_of(std::string(" \0", 2)));
        rows += std::to_string(numb_of(variables()["numb"])) + text + " ";
    }
    return rows;
}

int setup_rows(int id)
{
    DbSession *s = session_for("tccom000", 1, id);
    DdTable *t = ddtable("tccom000");
    if (!s || !t) return -1;
    DbDriverCursor c{s, t, 1, 0, nullptr, nullptr, nullptr};
    int arg = 0;
    if (vdb_do_exec_table(&c, 4, &arg) != 0) return -1;
    const char *texts[] = {"a", "a", "b", "b", "c"};
    for (int k = 1; k <= 5; ++k) {
        std::string row = row_of(t, k, texts[k - 1]);
        if (vdb_do_exec_row(&c, DBC_UPD_INSERT, reinterpret_cast<const unsigned char *>(row.data()), 0, 0) != 0)
            return -1;
    }
    return vdb_do_exec_db(s, DB_COMMIT_TRANS);
}

// The client's stream trace (switch 0x4000) of one call, into a file.
template <typename F> int traced(const std::string &path, F call)
{
    std::fflush(stderr);
    int saved = dup(2);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(fd, 2);
    close(fd);
    QP_DBG = 0x4000;
    int rc = call();
    QP_DBG = 0;
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    return rc;
}

void install_callbacks()
{
    sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<SqlCallback>(record_error));
    sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<SqlCallback>(create_variable));
    sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<SqlCallback>(put_variable));
}

TEST_F(MemRetry, ARetryContinuesAfterTheSavedRow)
{
    const std::string trace = root.path("tmp/trace");
    int rc = in_child([trace] {
        install_callbacks();
        int id = vdb_start_session("mem");
        if (setup_rows(id) != 0) return 1;
        SqlQuery *q = sql_parse("select numb, text from tccom000 where numb <> 4 order by text, numb with retry", id, 0);
        if (!q) return 2;
        if (sql_exec(q, 1) != 0) return 3;
        capture(("all: " + fetch(q)).c_str());
        if (sql_exec(q, 1) != 0) return 4;
        capture(("before: " + fetch(q, 2)).c_str());
        sql_save_rpoint(q);
        capture(("on: " + fetch(q, 1)).c_str());
        // The views go to the driver with the first fetch.
        std::string rows;
        if (traced(trace, [q, &rows] {
                int r = sql_retry(q);
                rows = fetch(q);
                return r;
            }) != 0)
            return 5;
        capture(("retried: " + rows).c_str());
        if (sql_exec(q, 1) != 0) return 6;
        capture(("again: " + fetch(q)).c_str());
        // Without a saved position a retry starts from the beginning.
        if (sql_retry(q) != 0) return 7;
        capture(("unsaved: " + fetch(q)).c_str());
        sql_close(q);
        return 0;
    });
    ASSERT_EQ(rc, 0) << messages();
    std::string m = messages();
    EXPECT_NE(m.find("all: 1a 2a 3b 5c \n"), std::string::npos) << m;
    EXPECT_NE(m.find("before: 1a 2a \n"), std::string::npos) << m;
    EXPECT_NE(m.find("on: 3b \n"), std::string::npos) << m;
    // (text > 'a') OR (text = 'a' AND numb > 2), and numb <> 4.
    EXPECT_NE(m.find("retried: 3b 5c \n"), std::string::npos) << m;
    // On the wire: [[text = 'a' AND numb > 2] OR text > 'a'] AND numb <> 4.
    std::string t = root.read("tmp/trace");
    const std::string a = "'a" + std::string(19, ' ');
    EXPECT_NE(t.find("(t173)DBV_WHERE \n(t161)AND \n(t160)OR \n(t161)AND \n(t1)= \n(t40)QpcCol (bu1)0 (s)text \n"
                     "(t33)QpString (s)a"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("\n(t3)> \n(t40)QpcCol (bu1)0 (s)numb \n(t34)QpLong (bu4)2 \n(t166)EndList \n"
                     "(t3)> \n(t40)QpcCol (bu1)0 (s)text \n(t33)QpString (s)a"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("\n(t166)EndList \n(t2)<> \n(t40)QpcCol (bu1)0 (s)numb \n(t34)QpLong (bu4)4 \n(t166)EndList \n"
                     "(t164)EndExpr"),
              std::string::npos)
        << t;
    EXPECT_NE(m.find("again: 1a 2a 3b 5c \n"), std::string::npos) << m;
    EXPECT_NE(m.find("unsaved: 1a 2a 3b 5c \n"), std::string::npos) << m;
    EXPECT_EQ(m.find("\nerror: "), std::string::npos) << m;
}

TEST_F(MemRetry, AnInclusiveRetryRepeatsTheSavedRow)
{
    int rc = in_child([] {
        install_callbacks();
        int id = vdb_start_session("mem");
        if (setup_rows(id) != 0) return 1;
        SqlQuery *q = sql_parse("select numb, text from tccom000 order by text desc, numb with retry repeat last row", id, 0);
        if (!q) return 2;
        if (sql_exec(q, 1) != 0) return 3;
        capture(("before: " + fetch(q, 3)).c_str());
        sql_save_rpoint(q);
        fetch(q, 1);
        if (sql_retry(q) != 0) return 4;
        capture(("retried: " + fetch(q)).c_str());
        sql_close(q);
        return 0;
    });
    ASSERT_EQ(rc, 0) << messages();
    std::string m = messages();
    EXPECT_NE(m.find("before: 5c 3b 4b \n"), std::string::npos) << m;
    // (text < 'b') OR (text = 'b' AND numb >= 4)
    EXPECT_NE(m.find("retried: 4b 1a 2a \n"), std::string::npos) << m;
}

}  // namespace
