// Domain checks as a user's program runs them: a 4GL program that declares
// a table, compiled with the real vic against fixture dumps and run by the
// real vshell, checks its field variables with check.all.domain; without a
// current form check.domain answers 1.
#include <string>

#include "tests/programs/vic_fixture.h"

namespace {

// The domains and the table dump of the programs below.
void write_dumps(vic_test::VicRoot &v)
{
    v.root.write("obj/dtp.pd/dtp.pd",
                 "D\n:NAME:tprng\n:TYPE:l\n:RANG:$$ > 10\n:DMSG:above ten\n"
                 "D\n:NAME:tpamnt\n:TYPE:d\n:DIGV:2\n:DMSG:two digits\n"
                 "D\n:NAME:tpbig\n:TYPE:d\n:DIGV:16\n"
                 "D\n:NAME:tpabc\n:TYPE:s\n:CLEN:6\n:LEGA:abc\n:DMSG:only abc\n"
                 "D\n:NAME:tputc\n:TYPE:u\n:RANG:$$ > 5\n:DMSG:utc\n");
    auto nm = [](const std::string &n) { return n + std::string(17 - n.size(), ' '); };
    v.root.write("obj/dtpdom/dtpdom000",
                 "F\n:NAME:tpdom000.a_rng\n:DOMA:tprng\n"
                 "F\n:NAME:tpdom000.b_req\n:DOMA:tprng\n:FILL:1\n"
                 "F\n:NAME:tpdom000.c_amnt\n:DOMA:tpamnt\n"
                 "F\n:NAME:tpdom000.d_abc\n:DOMA:tpabc\n"
                 "F\n:NAME:tpdom000.e_utc\n:DOMA:tputc\n"
                 "F\n:NAME:tpdom000.g_big\n:DOMA:tpbig\n"
                 "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + nm("tpdom000.b_req") + "\n");
}

TEST(DomainPrograms, CheckAllDomainReportsTheFirstInvalidField)
{
    vic_test::VicRoot v;
    ASSERT_TRUE(v.includes_ok);
    write_dumps(v);
    v.source("domrun.4gl", R"(
table ttpdom000
string col(20), txt(20)
long r

function show()
{
  col = ""
  txt = ""
  r = check.all.domain("ttpdom000", col, txt)
  vsh.mesg$(sprintf$("%d '%s' '%s'", r, strip$(col), strip$(txt)))
}

function main()
{
  tpdom000.a_rng = 11
  tpdom000.b_req = 12
  tpdom000.c_amnt = 99.99
  tpdom000.d_abc = "ab c"
  tpdom000.e_utc = 1
  tpdom000.g_big = 1.0e300
  show()
  tpdom000.b_req = 0
  show()
  tpdom000.b_req = 12
  tpdom000.c_amnt = 100.0
  show()
  tpdom000.c_amnt = -1000.0
  tpdom000.d_abc = "abd"
  show()
  tpdom000.d_abc = ""
  tpdom000.a_rng = 3
  show()
  r = check.all.domain("tnosuch000", col, txt)
  vsh.mesg$(sprintf$("unknown table %d", r))
  r = check.domain(col, txt)
  vsh.mesg$(sprintf$("no form %d", r))
  exit()
}
)");
    auto c = v.vic({"-o", "domrun", "domrun.4gl"});
    ASSERT_EQ(c.status, 0) << c.out << c.err;
    std::string messages, log;
    auto r = v.vshell("domrun", &messages, &log);
    EXPECT_EQ(r.status, 0) << r.err << log;
    EXPECT_EQ(messages,
              "0 '' ''\n"
              "2 'tpdom000.b_req' 'above ten'\n"
              "2 'tpdom000.c_amnt' 'two digits'\n"
              "2 'tpdom000.d_abc' 'only abc'\n"
              "2 'tpdom000.a_rng' 'above ten'\n"
              "unknown table 1\n"
              "no form 1\n")
        << log;
}

// db.check.row.domains checks the record made from the field variables:
// 0 with an empty message, 205 with the failing column's message, -1 for a
// table the process does not know.
TEST(DomainPrograms, CheckRowDomainsChecksTheRecordOfTheFields)
{
    vic_test::VicRoot v;
    ASSERT_TRUE(v.includes_ok);
    write_dumps(v);
    v.source("rowdom.4gl", R"(
table ttpdom000
string msg(200)
long r

function main()
{
  tpdom000.a_rng = 11
  tpdom000.b_req = 12
  tpdom000.c_amnt = 9.5
  tpdom000.d_abc = "abc"
  tpdom000.e_utc = 9
  msg = "x"
  r = db.check.row.domains(ttpdom000, msg)
  vsh.mesg$(sprintf$("%d [%s] e=%d", r, strip$(msg), e))
  tpdom000.a_rng = 3
  r = db.check.row.domains(ttpdom000, msg)
  vsh.mesg$(sprintf$("%d e=%d", r, e))
  vsh.mesg$(strip$(msg))
  exit()
}
)");
    auto c = v.vic({"-o", "rowdom", "rowdom.4gl"});
    ASSERT_EQ(c.status, 0) << c.out << c.err;
    std::string messages, log;
    auto r = v.vshell("rowdom", &messages, &log);
    EXPECT_EQ(r.status, 0) << r.err << log;
    EXPECT_EQ(messages, "0 [] e=0\n"
                        "205 e=205\n"
                        "tpdom000.a_rng not according to RANG (value 3)\n")
        << log;
}

}  // namespace
