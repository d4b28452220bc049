// set.min, set.max, set.fmin and set.fmax as a user's program runs them:
// compiled with the real vic against fixture dumps and run by the real
// vshell, the limits follow a domain named as second argument, the domain
// of a table field the variable is, or the variable's own type; domain
// types without limits leave the variable alone. Without a form the choice
// built-ins answer as for no form.
#include <string>

#include "tests/programs/vic_fixture.h"

namespace {

TEST(ZoomPrograms, LimitsFollowTheDomain)
{
    vic_test::VicRoot v;
    ASSERT_TRUE(v.includes_ok);
    v.root.write("obj/dtp.pd/dtp.pd",
                 "D\n:NAME:tpsmall\n:TYPE:i\n:DIGV:4\n"
                 "D\n:NAME:tpbyte\n:TYPE:b\n"
                 "D\n:NAME:tpstat\n:TYPE:e23\n:BEGI:2\n 002~open~Open~Offen\n 005~closed~Closed~Zu\n"
                 "D\n:NAME:tpflgs\n:TYPE:p2\n:BEGI:2\n 001~red~Red\n 004~blue~Blue\n"
                 "D\n:NAME:tplng2\n:TYPE:v\n"
                 "D\n:NAME:tpcode\n:TYPE:s\n:CLEN:3\n:CONV:U\n");
    auto nm = [](const std::string &n) { return n + std::string(17 - n.size(), ' '); };
    v.root.write("obj/dtpzom/dtpzom000",
                 "F\n:NAME:tpzom000.small\n:DOMA:tpsmall\n"
                 "F\n:NAME:tpzom000.code\n:DOMA:tpcode\n"
                 "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + nm("tpzom000.small") + "\n");
    v.source("limits.4gl", R"(
table ttpzom000
long l, a(3)
double d
string s(8)

function main()
{
  set.max(tpzom000.small)
  set.min(l, "tpsmall")
  vsh.mesg$(sprintf$("column max %d, domain min %d", tpzom000.small, l))
  set.max(d, "tpbyte")
  vsh.mesg$(sprintf$("byte max as a double %d", d))
  set.min(a, "tpstat")
  vsh.mesg$(sprintf$("enum min %d %d %d", a(1), a(2), a(3)))
  set.max(l, "tpstat")
  vsh.mesg$(sprintf$("enum max %d", l))
  set.max(l, "tpflgs")
  vsh.mesg$(sprintf$("set max %d", l))
  l = 77
  set.max(l, "tplng2")
  vsh.mesg$(sprintf$("type 10 keeps %d", l))
  set.max(l)
  vsh.mesg$(sprintf$("own type max %d", l))
  set.fmax(s, "tpcode")
  vsh.mesg$(sprintf$("input max length %d", len(strip$(s))))
  vsh.mesg$(sprintf$("no form: act.zoom %d choice %d option %d key %d", act.zoom(), get.choice.data(), is.option.on(0, 100), key.to.option(1, 65)))
  exit()
}
)");
    auto c = v.vic({"-o", "limits", "limits.4gl"});
    ASSERT_EQ(c.status, 0) << c.out << c.err;
    std::string messages, log;
    auto r = v.vshell("limits", &messages, &log);
    EXPECT_EQ(r.status, 0) << r.err << log;
    EXPECT_EQ(messages,
              "column max 32767, domain min -32768\n"
              "byte max as a double 127\n"
              "enum min 2 2 2\n"
              "enum max 5\n"
              "set max 9\n"   // every value of the set: bits 1 and 4
              "type 10 keeps 77\n"
              "own type max 2147483647\n"
              "input max length 3\n"
              "no form: act.zoom -1 choice 0 option 0 key -1\n")
        << log;
}

}  // namespace
