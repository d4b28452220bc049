// Table privileges the driver grants and revokes are recorded in the
// catalog, each privilege once; a grant on a table that is not there fails
// with -206, one that is not a grant statement with -201; the statistics
// forms the driver sends all run.
#include <gtest/gtest.h>

#include <string>

#include "platform/esql/tests/esql_fixture.h"

namespace {

std::string auth(const char *grantee)
{
    Desc out;
    out.text(16);
    std::string sql = std::string("select tabauth from esql_tabauth where tabname = 'tabc001100' and grantee = '") +
                      grantee + "'";
    if (esql_prepare("s_a", sql.c_str()) != 0) return "prepare " + std::to_string(SQLCODE);
    int rc = esql_execute("s_a", nullptr, out.get());
    esql_free("s_a");
    return rc == 0 ? out.get_text(0) : rc == 100 ? "none" : "execute " + std::to_string(rc);
}

TEST_F(EsqlTest, TablePrivilegesAreRecordedAndRevoked)
{
    run("create table \"grp\".tabc001100 (a integer not null, b char(4) not null)");
    run("create unique index abc0011001agrp on \"grp\".tabc001100 ( a asc ) in dbs1");
    run("grant select, insert, update, delete on \"grp\".tabc001100 to \"grpr\"");
    EXPECT_EQ(auth("grpr"), "suid");
    run("grant select, index on \"grp\".tabc001100 to \"grpr\", \"u1\" as \"grp\"");
    EXPECT_EQ(auth("grpr"), "suidx");
    EXPECT_EQ(auth("u1"), "sx");
    run("revoke update, index on \"grp\".tabc001100 from \"grpr\"");
    EXPECT_EQ(auth("grpr"), "sid");
    run("revoke all on \"grp\".tabc001100 from \"u1\"");
    EXPECT_EQ(auth("u1"), "none");
    // the privilege table is the catalog's, not one of the driver's tables
    Desc out;
    out.longs();
    ASSERT_EQ(esql_prepare("s_t", "select count(*) from systables where tabname like 'esql%'"), 0);
    ASSERT_EQ(esql_execute("s_t", nullptr, out.get()), 0);
    EXPECT_EQ(out.get_long(0), 0);

    EXPECT_EQ(esql_execute_immediate("grant select on \"grp\".tnothere to \"grpr\""), -206);
    EXPECT_EQ(esql_execute_immediate("grant select on \"grp\".tabc001100"), -201);
    EXPECT_EQ(esql_execute_immediate("grant fly on \"grp\".tabc001100 to \"grpr\""), -201);
    EXPECT_EQ(auth("grpr"), "sid");

    for (const char *s : {"update statistics for table \"grp\".tabc001100",
                          "update statistics medium for table \"grp\".tabc001100 distributions only",
                          "update statistics high for table \"grp\".tabc001100(a)",
                          "update statistics for table \"grp\".tabc001100(a,b)",
                          "update statistics low for table \"grp\".tabc001100",
                          "lock table \"grp\".tabc001100 in exclusive mode"})
        EXPECT_EQ(esql_execute_immediate(s), 0) << s << ": " << sqlca.sqlerrm;
    run("drop table \"grp\".tabc001100");
}

}  // namespace
