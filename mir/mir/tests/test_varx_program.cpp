// The key fields that link two processes' main tables, as sessions use them:
// sessions whose records (served from the company table "xqadv999") name
// their main tables, one object compiled under each session's name, run by
// headless vshell. A customer session hands its number back to the order
// session through the order table's reference (the one a field names when
// there are two); an order session takes a customer's number through its own
// reference; sessions of the same table copy the whole first key; tables
// without a reference copy the key when the other process has a record of
// it; a session without a main table works on its record of the other's.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/db_root.h"

namespace {

std::string nm(const std::string &n) { return n + std::string(17 - n.size(), ' '); }
std::string pad(const std::string &s, size_t n) { return s + std::string(n > s.size() ? n - s.size() : 0, ' '); }

const char *const kProgram = R"P(
table ttcord000
table ttccus000
table ttcitm000
long child, who, r, n
string role(10), text(20)

function main()
{
  role = argv$(1)
  if role = "cust" then
    tccus000.numb = 42
    r = put.ref.var(parent)
    tccus000.numb = 43
    r = r + put.ref.var(parent, "tcord000.dcus")
    tccus000.numb = 0
    r = r + get.ref.var(parent)
    vsh.mesg$(sprintf$("customer %d took %d", r, tccus000.numb))
    send.bucket(parent, "ready")
    text = receive.bucket$(who)
    exit()
  endif
  if role = "order" or role = "none" then
    tcord000.numb = 7
    send.bucket(parent, "ready")
    text = receive.bucket$(who)
    vsh.mesg$(sprintf$("%s session holds %d", role, tcord000.numb))
    exit()
  endif
  if role = "item" then
    tcord000.numb = 9
    tcitm000.numb = 99
    send.bucket(parent, "ready")
    text = receive.bucket$(who)
    exit()
  endif

  tcord000.numb = 1
  child = activate("vxcust", "cust")
  text = receive.bucket$(who)
  vsh.mesg$(sprintf$("order cust %d dcus %d", tcord000.cust, tcord000.dcus))
  tcord000.cust = 0
  tccus000.numb = 5
  r = get.ref.var(child)
  vsh.mesg$(sprintf$("get %d cust %d own customer %d", r, tcord000.cust, tccus000.numb))
  send.bucket(child, "go")
  text = wait(who, 0)

  child = activate("vxord2", "order")
  text = receive.bucket$(who)
  r = get.ref.var(child)
  vsh.mesg$(sprintf$("same table %d numb %d", r, tcord000.numb))
  tcord000.numb = 8
  r = put.ref.var(child)
  send.bucket(child, "go")
  text = wait(who, 0)

  child = activate("vxitem", "item")
  text = receive.bucket$(who)
  r = get.ref.var(child)
  vsh.mesg$(sprintf$("no reference %d numb %d", r, tcord000.numb))
  send.bucket(child, "go")
  text = wait(who, 0)

  child = activate("vxnone", "none")
  text = receive.bucket$(who)
  tcord000.numb = 3
  r = put.ref.var(child)
  send.bucket(child, "go")
  text = wait(who, 0)
  vsh.mesg$(sprintf$("unknown process %d", get.ref.var(child + 100)))
  exit()
}
)P";

TEST(ProcessKeyFields, TheFieldsLinkingTwoMainTablesGoBetweenTheirSessions)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    db.domains("tc", "D\n:NAME:tcnumb\n:TYPE:l\n:DIGV:6\n");
    db.table_dump("tcord000", "F\n:NAME:tcord000.numb\n:DOMA:tcnumb\n"
                              "F\n:NAME:tcord000.cust\n:DOMA:tcnumb\n:REFE:" + nm("tccus000.numb") + "\n:REFM:0\n"
                              "F\n:NAME:tcord000.dcus\n:DOMA:tcnumb\n:REFE:" + nm("tccus000.numb") + "\n:REFM:0\n"
                              "I\n:IDNO:001\n:ACTI:1\n:KEYF:" + nm("tcord000.numb") + "\n");
    db.table_dump("tccus000", "F\n:NAME:tccus000.numb\n:DOMA:tcnumb\n"
                              "I\n:IDNO:001\n:ACTI:1\n:KEYF:" + nm("tccus000.numb") + "\n"
                              "R\n:REFT:" + nm("tcord000.cust") + "0\n"
                              "R\n:REFT:" + nm("tcord000.dcus") + "0\n");
    db.table_dump("tcitm000", "F\n:NAME:tcitm000.numb\n:DOMA:tcnumb\n"
                              "I\n:IDNO:001\n:ACTI:1\n:KEYF:" + nm("tcitm000.numb") + "\n");
    db.domains("xq", "D\n:NAME:xqkeyf\n:TYPE:s\n:CLEN:30\nD\n:NAME:xqvalu\n:TYPE:s\n:CLEN:80\n");
    db.table_dump("xqadv999", "F\n:NAME:xqadv999.keyf\n:DOMA:xqkeyf\nF\n:NAME:xqadv999.valu\n:DOMA:xqvalu\n"
                              "I\n:IDNO:001\n:ACTI:1\n:KEYF:xqadv999.keyf    \n");
    std::string error;
    ASSERT_TRUE(db.create_table("xqadv999", 0, "t_keyf char(30) not null, t_valu char(80) not null", "t_keyf",
                                &error))
        << error;
    const struct {
        const char *session, *table;
    } sessions[] = {{"vxorder", "tcord000"}, {"vxcust", "tccus000"}, {"vxord2", "tcord000"},
                    {"vxitem", "tcitm000"}, {"vxnone", ""}};
    std::string sql;
    for (const auto &s : sessions) {
        char key[64];
        std::snprintf(key, sizeof key, "%-8.8sprog%-13.13s   01", "b61", s.session);
        sql += "insert into txqadv999000 values ('" + pad(key, 30) + "', '" +
               pad(std::string("0") + s.session + "|12|" + s.table + "|1|0|0102||||", 80) + "');\n";
        auto c = db.compile(s.session, kProgram);
        ASSERT_EQ(c.status, 0) << c.err;
    }
    auto q = db.sql(sql);
    ASSERT_EQ(q.status, 0) << q.err;

    std::string messages, log;
    auto r = db.vshell("vxorder", &messages, &log);
    EXPECT_EQ(r.status, 0) << log;
    EXPECT_EQ(messages, "customer 0 took 42\n"             // put, put by field, get: the reference cust
                        "order cust 42 dcus 43\n"
                        "get 0 cust 42 own customer 5\n"  // the order table refers to the customer key
                        "same table 0 numb 7\n"
                        "order session holds 8\n"
                        "no reference 0 numb 9\n"
                        "none session holds 3\n"
                        "unknown process -1\n")
        << log;
}

}  // namespace
