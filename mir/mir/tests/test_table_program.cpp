// Table fields as a user's program sees them: a 4GL program that declares a
// table, compiled with the real vic against fixture dumps and run by the real
// vshell, writes its fields, moves them through the record, compares keys,
// rounds to the domains and strips its strings.
#include <string>

#include "tests/programs/vic_fixture.h"

namespace {

TEST(TablePrograms, FieldsMoveThroughTheRecordBuffer)
{
    vic_test::VicRoot v;
    ASSERT_TRUE(v.includes_ok);
    v.root.write("obj/dtp.pd/dtp.pd",
                 "D\n:NAME:tpint\n:TYPE:i\n"
                 "D\n:NAME:tpbyte\n:TYPE:b\n"
                 "D\n:NAME:tplong\n:TYPE:l\n"
                 "D\n:NAME:tpdup\n:TYPE:d\n:DIGA:2\n:RNNO:2\n"
                 "D\n:NAME:tpname\n:TYPE:s\n:CLEN:6\n");
    auto nm = [](const std::string &n) { return n + std::string(17 - n.size(), ' '); };
    v.root.write("obj/dtptst/dtptst000",
                 "F\n:NAME:tptst000.ival\n:DOMA:tpint\n"
                 "F\n:NAME:tptst000.bval\n:DOMA:tpbyte\n"
                 "F\n:NAME:tptst000.lval\n:DOMA:tplong\n"
                 "F\n:NAME:tptst000.dval\n:DOMA:tpdup\n"
                 "F\n:NAME:tptst000.name\n:DOMA:tpname\n:DEFA:abc\n"
                 "F\n:NAME:tptst000.comb\n:COMB:" + nm("tptst000.name") + nm("tptst000.lval") + "\n");
    v.source("tblrun.4gl", R"(
table ttptst000
string copy(10)
long k(6), r
function main()
{
  vsh.mesg$(sprintf$("default '%s'", tptst000.name))
  tptst000.ival = -2
  tptst000.bval = 300
  tptst000.lval = 70000
  tptst000.name = "abcdef"
  copy = rcd.ttptst000
  tptst000.ival = 0
  tptst000.bval = 0
  rcd.ttptst000 = copy
  vsh.mesg$(sprintf$("back %d %d %d '%s'", tptst000.ival, tptst000.bval, tptst000.lval, tptst000.name))
  tptst000.dval = 2.341
  r = table.round(tptst000.dval)
  vsh.mesg$(sprintf$("round %.3f", tptst000.dval))
  tptst000.name = "xy"
  copy = tptst000.name
  vsh.mesg$(sprintf$("plain '%s'", copy))
  r = set.strip.mode(ttptst000, 1)
  copy = tptst000.name
  vsh.mesg$(sprintf$("strip %d '%s'", r, copy))
  k(1) = 1
  k(2) = 2
  k(3) = 6
  vsh.mesg$(sprintf$("key %d %d", key.compare("ab", "ac", k, 1), key.compare("ab", "ab", k, 1)))
  exit()
}
)");
    auto c = v.vic({"-o", "tblrun", "tblrun.4gl"});
    ASSERT_EQ(c.status, 0) << c.out << c.err;
    std::string messages, log;
    auto r = v.vshell("tblrun", &messages, &log);
    EXPECT_EQ(r.status, 0) << r.err << log;
    EXPECT_EQ(messages,
              "default 'abc   '\n"
              "back -2 44 70000 'abcdef'\n"

              "round 2.350\n"
              "plain 'xy    '\n"
              "strip 0 'xy'\n"
              "key -1 0\n")
        << log;
}

}  // namespace
