// A 4GL program reads a real database by key with the db.* reads: walks by
// first and next, by last and previous (locked), and probes by ge, gt, le,
// lt, eq with curr and next after each. The real vic compiles, headless
// vshell runs against dbdrv_ifx over SQLite, and every row the program saw
// is the one sqlite3 orders there. The program walks the primary key: the
// driver cannot yet search by another index (its change of order is not
// there), so the key with duplicates is read through the test driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/dbapp/dbapp_fixture.h"
#include "tests/support/db_root.h"

namespace {

const char *reads_program = R"(
table ttsred000
function probe(long k, long v, string what(2), long r)
{
  long n
  n = 0
  if r = 0 then
    n = tsred000.numb
  endif
  vsh.mesg$(sprintf$("%d %s %d: %d %d", k, what, v, r, n))
  if r = 0 then
    r = db.curr(ttsred000)
    vsh.mesg$(sprintf$("%d curr: %d %d", k, r, tsred000.numb))
    r = db.next(ttsred000)
    n = 0
    if r = 0 then
      n = tsred000.numb
    endif
    vsh.mesg$(sprintf$("%d next: %d %d", k, r, n))
  endif
}
function main()
{
  long r, k, v
  for k = 1 to 1
    r = db.change.order(ttsred000, k)
    r = db.first(ttsred000)
    while r = 0
      vsh.mesg$(sprintf$("%d f %d", k, tsred000.numb))
      r = db.next(ttsred000)
    endwhile
    vsh.mesg$(sprintf$("%d end %d", k, r))
    r = db.last(ttsred000, 1)
    while r = 0
      vsh.mesg$(sprintf$("%d l %d", k, tsred000.numb))
      r = db.prev(ttsred000, 1)
    endwhile
    vsh.mesg$(sprintf$("%d end %d", k, r))
    for v = 0 to 6
      tsred000.numb = v * 7
      tsred000.grp = v
      probe(k, v, "ge", db.ge(ttsred000))
      tsred000.numb = v * 7
      tsred000.grp = v
      probe(k, v, "gt", db.gt(ttsred000, 1))
      tsred000.numb = v * 7
      tsred000.grp = v
      probe(k, v, "le", db.le(ttsred000))
      tsred000.numb = v * 7
      tsred000.grp = v
      probe(k, v, "lt", db.lt(ttsred000, 1))
      tsred000.numb = v * 7
      tsred000.grp = v
      probe(k, v, "eq", db.eq(ttsred000))
    endfor
  endfor
  r = commit.transaction()
  exit()
}
)";

TEST(DbAppReads, EveryReadByKeySeesTheRowsSqliteOrders)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    db.domains("ts", "D\n:NAME:tsnumb\n:TYPE:l\n");
    db.table_dump("tsred000", "F\n:NAME:tsred000.numb\n:DOMA:tsnumb\n"
                              "F\n:NAME:tsred000.grp\n:DOMA:tsnumb\n"
                              "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + dbapp::nm("tsred000.numb") + "\n"
                              "I\n:IDNO:002\n:ACTI:1\n:DUPL:1\n:KEYF:" + dbapp::nm("tsred000.grp") + "\n");
    std::string error;
    ASSERT_TRUE(db.create_table("tsred000", 100, "t_numb integer, t_grp integer", "t_numb", &error)) << error;
    // 25 rows: unique numbers below 45, groups 1 to 5 with duplicates.
    std::mt19937 rng(91);
    std::set<int> numbers;
    std::string insert = "insert into ttsred000100 values ";
    while (numbers.size() < 25) {
        int n = int(rng() % 44) + 1;
        if (!numbers.insert(n).second) continue;
        insert += (numbers.size() > 1 ? ", (" : "(") + std::to_string(n) + ", " + std::to_string(rng() % 5 + 1) + ")";
    }
    ASSERT_EQ(db.sql(insert + ";").status, 0);
    ASSERT_TRUE(dbapp::compiled(db, "reads", reads_program));

    // What sqlite3 answers, in the program's order of reads.
    auto col = [](int k) { return std::string(k == 1 ? "t_numb" : "t_grp"); };
    auto ordered = [&](int k, bool desc) {
        std::string d = desc ? " desc" : "";
        auto r = db.sql("select t_numb from ttsred000100 order by " + col(k) + d + ", t_numb" + d + ";");
        std::vector<int> out;
        size_t at = 0;
        for (size_t nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
            out.push_back(std::stoi(r.out.substr(at, nl - at)));
        return out;
    };
    std::string want;
    for (int k = 1; k <= 1; ++k) {
        std::vector<int> up = ordered(k, false), down = ordered(k, true);
        for (int n : up) want += std::to_string(k) + " f " + std::to_string(n) + "\n";
        want += std::to_string(k) + " end 110\n";
        for (int n : down) want += std::to_string(k) + " l " + std::to_string(n) + "\n";
        want += std::to_string(k) + " end 110\n";
        for (int v = 0; v <= 6; ++v) {
            int value = k == 1 ? v * 7 : v;
            struct Probe { const char *what, *op; bool desc; };
            static const Probe probes[] = {
                {"ge", ">=", false}, {"gt", ">", false}, {"le", "<=", true}, {"lt", "<", true}, {"eq", "=", false},
            };
            for (const Probe &p : probes) {
                std::string d = p.desc ? " desc" : "";
                auto r = db.sql("select t_numb from ttsred000100 where " + col(k) + " " + p.op + " " +
                                std::to_string(value) + " order by " + col(k) + d + ", t_numb" + d + " limit 1;");
                std::string head = std::to_string(k) + " " + p.what + " " + std::to_string(v) + ": ";
                if (r.out.empty()) {
                    want += head + "111 0\n";
                    continue;
                }
                int n = std::stoi(r.out);
                want += head + "0 " + std::to_string(n) + "\n";
                want += std::to_string(k) + " curr: 0 " + std::to_string(n) + "\n";
                auto at = std::find(up.begin(), up.end(), n);
                if (at + 1 == up.end()) want += std::to_string(k) + " next: 110 0\n";
                else want += std::to_string(k) + " next: 0 " + std::to_string(*(at + 1)) + "\n";
            }
        }
    }
    auto r = dbapp::run(db, "reads");
    EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
    EXPECT_EQ(r.messages, want) << r.log << db.driver_log();
}

}  // namespace
