// Embedded selects of a 4GL program that the query server answers itself:
// several aggregates in one select list, groups ordered descending by an
// item number and by a column's name, an ORDER BY whose first key has an
// index with duplicates, and a comparison with a subquery's maximum over no
// row; at Level 1 also values no column holds (an IN list's text padded
// beyond its column, reals compared with indexed integer columns) and the
// average of an integer column as one value and in an IN subquery. The
// program runs at Level 1 (the query server reads the rows), at Level 2
// (the database answers) and at Level 2 with a LIKE beside each condition
// (the query server evaluates what the database returns); every run prints
// what sqlite3 answers over the same tables.
#include <gtest/gtest.h>

#include <string>

#include "tests/dbapp/dbapp_fixture.h"
#include "tests/support/db_root.h"

namespace {

// tsagg000: numb (key), code, grp (index 2, duplicates), val, tag.
// tsaux000: numb (key), grp, wt, tag.
::testing::AssertionResult tables(vse_test::DbRoot &db)
{
    using dbapp::nm;
    db.domains("ts", "D\n:NAME:tsnumb\n:TYPE:l\nD\n:NAME:tstag\n:TYPE:s\n:CLEN:4\n");
    db.table_dump("tsagg000", "F\n:NAME:tsagg000.numb\n:DOMA:tsnumb\nF\n:NAME:tsagg000.code\n:DOMA:tsnumb\n"
                              "F\n:NAME:tsagg000.grp\n:DOMA:tsnumb\nF\n:NAME:tsagg000.val\n:DOMA:tsnumb\n"
                              "F\n:NAME:tsagg000.tag\n:DOMA:tstag\n"
                              "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + nm("tsagg000.numb") + "\n"
                              "I\n:IDNO:002\n:ACTI:1\n:DUPL:1\n:KEYF:" + nm("tsagg000.grp") + "\n");
    db.table_dump("tsaux000", "F\n:NAME:tsaux000.numb\n:DOMA:tsnumb\nF\n:NAME:tsaux000.grp\n:DOMA:tsnumb\n"
                              "F\n:NAME:tsaux000.wt\n:DOMA:tsnumb\nF\n:NAME:tsaux000.tag\n:DOMA:tstag\n"
                              "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + nm("tsaux000.numb") + "\n");
    std::string error;
    if (!db.create_table("tsagg000", 100, "t_numb integer, t_code integer, t_grp integer, t_val integer, t_tag char(4)",
                         "t_numb", &error) ||
        !db.create_table("tsaux000", 100, "t_numb integer, t_grp integer, t_wt integer, t_tag char(4)", "t_numb", &error))
        return ::testing::AssertionFailure() << error;
    // Ids 1 to 5 with codes 10, 10, 20, 20, 30; the rows of one group
    // stored in another order than their values.
    auto r = db.sql("create index ttsagg000100_2 on ttsagg000100 (t_grp);"
                    "insert into ttsagg000100 values (3, 20, 1, 30, 'b'), (1, 10, 2, 50, 'a'), (5, 30, 1, 10, 'c'),"
                    " (2, 10, 2, 40, 'a'), (4, 20, 1, 20, 'b');"
                    "insert into ttsaux000100 values (1, 0, 10, 'x'), (2, 2, 20, 'y'), (3, 3, 30, 'z');");
    if (r.status != 0) return ::testing::AssertionFailure() << r.err;
    return ::testing::AssertionSuccess();
}

// The program; with_like puts a LIKE that every row passes beside each
// condition.
std::string program(bool with_like, bool with_beyond = false)
{
    std::string text = R"(
long n1, n2, n3, k
string t(4)
function main()
{
  select sum(tsagg000.numb):n1, avg(tsagg000.numb):n2, sum(tsagg000.code):n3 from tsagg000 WHERE_ALL
  selectdo
    vsh.mesg$(sprintf$("sums %d %d %d", n1, n2, n3))
  selecterror
    vsh.mesg$(sprintf$("sums error %d", e))
  endselect
  select sum(tsagg000.numb):n1, count(*):n2 from tsagg000 where tsagg000.numb > 100 AND_TAG
  selectdo
    vsh.mesg$(sprintf$("no rows %d %d", n1, n2))
  selectempty
    vsh.mesg$("no rows none")
  selecterror
    vsh.mesg$(sprintf$("no rows error %d", e))
  endselect
  select tsagg000.tag:t, sum(tsagg000.code):n1 from tsagg000 WHERE_ALL group by tsagg000.tag order by 1 desc
  selectdo
    vsh.mesg$(sprintf$("tag desc %s %d", strip$(t), n1))
  selecterror
    vsh.mesg$(sprintf$("tag desc error %d", e))
  endselect
  select tsagg000.tag:t, sum(tsagg000.code):n1 from tsagg000 WHERE_ALL group by tsagg000.tag order by tsagg000.tag desc
  selectdo
    vsh.mesg$(sprintf$("name desc %s %d", strip$(t), n1))
  selecterror
    vsh.mesg$(sprintf$("name desc error %d", e))
  endselect
  select tsagg000.tag:t, sum(tsagg000.code):n1 from tsagg000 WHERE_ALL group by tsagg000.tag order by 2 desc
  selectdo
    vsh.mesg$(sprintf$("sum desc %s %d", strip$(t), n1))
  selecterror
    vsh.mesg$(sprintf$("sum desc error %d", e))
  endselect
  select tsagg000.numb:k, tsagg000.grp:n1, tsagg000.val:n2 from tsagg000 WHERE_ALL order by tsagg000.grp, tsagg000.val
  selectdo
    vsh.mesg$(sprintf$("grp val %d %d %d", k, n1, n2))
  selecterror
    vsh.mesg$(sprintf$("grp val error %d", e))
  endselect
  select tsaux000.numb:k from tsaux000 where tsaux000.grp = (select max(tsagg000.grp) from tsagg000 where tsagg000.val > 1000) AND_LIKE
  selectdo
    vsh.mesg$(sprintf$("empty max %d", k))
  selectempty
    vsh.mesg$("empty max none")
  selecterror
    vsh.mesg$(sprintf$("empty max error %d", e))
  endselect
BEYOND_COLUMNS
  exit()
}
)";
    // Values no column holds, and averages of an integer column in a
    // subquery, where the query server reads the rows itself.
    const std::string beyond = R"(
  select tsagg000.numb:k from tsagg000 where tsagg000.tag in ("a      ", "c") order by 1
  selectdo
    vsh.mesg$(sprintf$("in padded %d", k))
  selecterror
    vsh.mesg$(sprintf$("in padded error %d", e))
  endselect
  select tsagg000.numb:k from tsagg000 where tsagg000.numb = 2.5
  selectdo
    vsh.mesg$(sprintf$("real equal %d", k))
  selectempty
    vsh.mesg$("real equal none")
  selecterror
    vsh.mesg$(sprintf$("real equal error %d", e))
  endselect
  select tsagg000.numb:k from tsagg000 where tsagg000.numb < 2.5 order by 1
  selectdo
    vsh.mesg$(sprintf$("real below %d", k))
  selecterror
    vsh.mesg$(sprintf$("real below error %d", e))
  endselect
  select tsagg000.numb:k from tsagg000 where tsagg000.grp >= 1.5 order by 1
  selectdo
    vsh.mesg$(sprintf$("real from %d", k))
  selecterror
    vsh.mesg$(sprintf$("real from error %d", e))
  endselect
  select tsaux000.numb:k from tsaux000 where tsaux000.numb = (select avg(tsagg000.numb) from tsagg000 where tsagg000.grp = 2)
  selectdo
    vsh.mesg$(sprintf$("avg one %d", k))
  selectempty
    vsh.mesg$("avg one none")
  selecterror
    vsh.mesg$(sprintf$("avg one error %d", e))
  endselect
  select tsaux000.numb:k from tsaux000 where tsaux000.numb in (select avg(tsagg000.numb) from tsagg000 where tsagg000.grp = 2)
  selectdo
    vsh.mesg$(sprintf$("avg in %d", k))
  selectempty
    vsh.mesg$("avg in none")
  selecterror
    vsh.mesg$(sprintf$("avg in error %d", e))
  endselect
)";
    auto replace = [&](const std::string &what, const std::string &by) {
        for (size_t at; (at = text.find(what)) != std::string::npos;) text.replace(at, what.size(), by);
    };
    replace("WHERE_ALL", with_like ? "where tsagg000.tag like '.*'" : "");
    replace("AND_TAG", with_like ? "and tsagg000.tag like '.*'" : "");
    replace("AND_LIKE", with_like ? "and tsaux000.tag like '.*'" : "");
    replace("BEYOND_COLUMNS", with_beyond ? beyond : "");
    return text;
}

// What sqlite3 answers to the same selects, as the program prints it.
std::string sqlite_answers(const vse_test::DbRoot &db, bool with_beyond = false)
{
    struct Query {
        const char *label, *sql;
    };
    const Query queries[] = {
        {"sums", "select sum(t_numb), cast(avg(t_numb) as integer), sum(t_code) from ttsagg000100;"},
        {"no rows", "select coalesce(sum(t_numb), 0), count(*) from ttsagg000100 where t_numb > 100;"},
        {"tag desc", "select t_tag, sum(t_code) from ttsagg000100 group by t_tag order by 1 desc;"},
        {"name desc", "select t_tag, sum(t_code) from ttsagg000100 group by t_tag order by t_tag desc;"},
        {"sum desc", "select t_tag, sum(t_code) from ttsagg000100 group by t_tag order by 2 desc;"},
        {"grp val", "select t_numb, t_grp, t_val from ttsagg000100 order by t_grp, t_val;"},
        {"empty max", "select t_numb from ttsaux000100 where t_grp = (select max(t_grp) from ttsagg000100 "
                      "where t_val > 1000);"},
        {"in padded", "select t_numb from ttsagg000100 where rtrim(t_tag) in ('a', 'c') order by 1;"},
        {"real equal", "select t_numb from ttsagg000100 where t_numb = 2.5;"},
        {"real below", "select t_numb from ttsagg000100 where t_numb < 2.5 order by 1;"},
        {"real from", "select t_numb from ttsagg000100 where t_grp >= 1.5 order by 1;"},
        // An average of integers is their integer quotient.
        {"avg one", "select t_numb from ttsaux000100 where t_numb = (select sum(t_numb) / count(t_numb) from "
                    "ttsagg000100 where t_grp = 2);"},
        {"avg in", "select t_numb from ttsaux000100 where t_numb in (select sum(t_numb) / count(t_numb) from "
                   "ttsagg000100 where t_grp = 2);"},
    };
    std::string want;
    for (const Query &q : queries) {
        if (!with_beyond && std::string(q.label) == "in padded")
            break;
        auto r = db.sql(q.sql);
        if (r.status != 0) return "sqlite3: " + r.err;
        if (r.out.empty()) want += std::string(q.label) + " none\n";
        for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1) {
            std::string line = r.out.substr(at, nl - at);
            for (char &c : line)
                if (c == '|') c = ' ';
            want += std::string(q.label) + " " + line + "\n";
        }
    }
    return want;
}

void run_at(const char *level1, bool with_like, bool with_beyond = false)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    ASSERT_TRUE(tables(db));
    std::string want = sqlite_answers(db, with_beyond);
    ASSERT_EQ(want, std::string("sums 15 3 90\nno rows 0 0\n"
                                "tag desc c 30\ntag desc b 40\ntag desc a 20\n"
                                "name desc c 30\nname desc b 40\nname desc a 20\n"
                                "sum desc b 40\nsum desc c 30\nsum desc a 20\n"
                                "grp val 5 1 10\ngrp val 4 1 20\ngrp val 3 1 30\ngrp val 2 2 40\ngrp val 1 2 50\n"
                                "empty max none\n") +
                        (with_beyond ? "in padded 1\nin padded 2\nin padded 5\nreal equal none\n"
                                       "real below 1\nreal below 2\nreal from 1\nreal from 2\navg one 1\navg in 1\n"
                                     : ""));
    ASSERT_TRUE(dbapp::compiled(db, "aggsort", program(with_like, with_beyond)));
    auto r = dbapp::run(db, "aggsort", {{"INF_LEVEL1", level1}});
    EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
    EXPECT_EQ(r.messages, want) << r.log << db.driver_log();
}

TEST(DbAppLevel1Queries, AggregatesOrderingAndAnEmptySubqueryGiveSqlitesAnswersAtLevel1) { run_at("1", false, true); }

TEST(DbAppLevel1Queries, TheSameAtLevel2) { run_at("0", false); }

// A LIKE the database does not take: the query server evaluates at Level 2.
TEST(DbAppLevel1Queries, TheSameAtLevel2WithALikeTheQueryServerEvaluates) { run_at("0", true); }

}  // namespace

