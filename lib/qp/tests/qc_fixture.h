// A throw-away installation for the query compiler's tests: dictionary
// dumps of a few tables (indexes, a combined column, an enumeration, a set
// and an array column) and table definitions that put them on two drivers.
// The error callback collects every reported text with its line.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/user.h"
#include "lib/qp/qp.h"
#include "lib/qpd/qpd.h"
#include "tests/support/vse_root.h"

namespace qc_test {

// Pads a name with blanks to the fixed width of 17 at which key() and the COMB lines string names
// together without a separator: tccom000.nama has 13 characters and gets 4 blanks. A name may have
// at most 17 characters, as the unsigned subtraction would wrap for a longer one.
inline std::string nm(const std::string &n) { return n + std::string(17 - n.size(), ' '); }

// The extra text goes in after the domain line as it is, so it must consist of whole lines, each
// with its own newline.
inline std::string col(const std::string &t, const std::string &c, const std::string &domain,
                       const std::string &extra = "")
{
    return "F\n:NAME:" + t + "." + c + "\n:DOMA:" + domain + "\n" + extra;
}

// The parts are full table.column names in key order. key(2, true, {"tccom000.comb"}) gives IDNO
// 002, DUPL 1 and one padded name.
inline std::string key(int number, bool dup, const std::vector<std::string> &parts)
{
    char head[64];
    std::snprintf(head, sizeof head, "I\n:IDNO:%03d\n:ACTI:1\n:DUPL:%d\n:KEYF:", number, dup ? 1 : 0);
    std::string s = head;
    for (const std::string &p : parts) s += nm(p);
    return s + "\n";
}

struct Installation : ::testing::Environment {
    std::unique_ptr<vse_test::VseRoot> root;
    void SetUp() override
    {
        root = std::make_unique<vse_test::VseRoot>();
        set_vse(root->root().c_str());
        std::strcpy(user_info.pacc, "std");
        std::strcpy(user_info.user_name, "u2");
        user_info.language = '2';
        // The suffix std repeats user_info.pacc set above, and the path is the dd directory that
        // dump() writes into.
        root->write("lib/fd" VSE_RELEASE ".std", "*:" + root->root() + "/dd\n");
        dump("dtc.pd",
             "D\n:NAME:tcnama\n:TYPE:s\n:CLEN:10\n"
             "D\n:NAME:tcnumb\n:TYPE:l\n"
             "D\n:NAME:tcamnt\n:TYPE:d\n:DIGV:9\n:DIGA:2\n"
             "D\n:NAME:tcstat\n:TYPE:e2\n:BEGN:2\n 001~open~Open\n 002~closed~Closed\n"
             "D\n:NAME:tckind\n:TYPE:e2\n:BEGN:2\n 001~red~Red\n 002~blue~Blue\n"
             "D\n:NAME:tcflag\n:TYPE:p2\n:BEGN:2\n 001~fa~Alpha\n 002~fb~Beta\n");
        const std::string c = "tccom000";
        // Index 2 runs over the combined column comb, made of numb and then nama. The REFT line
        // names tcitm000.comp, whose own REFE line points back here, so the two dumps must change
        // together.
        dump("dtccom000", col(c, "nama", "tcnama") + col(c, "numb", "tcnumb") + col(c, "stat", "tcstat") +
                              col(c, "flag", "tcflag") + col(c, "amnt", "tcamnt") +
                              "F\n:NAME:" + c + ".comb\n:COMB:" + nm(c + ".numb") + nm(c + ".nama") + "\n" +
                              key(1, false, {c + ".numb"}) + key(2, true, {c + ".comb"}) +
                              key(3, true, {c + ".stat", c + ".numb"}) +
                              "R\n:REFT:" + nm("tcitm000.comp") + "0\n");
        const std::string i = "tcitm000";
        dump("dtcitm000", col(i, "item", "tcnama") + col(i, "comp", "tcnumb", ":REFE:tccom000\n:REFM:0\n") + col(i, "amnt", "tcamnt") +
                              col(i, "kind", "tckind") + col(i, "nama", "tcnama") +
                              col(i, "qnty", "tcnumb", ":DEPT:3\n") + key(1, false, {i + ".item"}) +
                              key(2, true, {i + ".comp"}));
        const std::string o = "tcoth000";
        dump("dtcoth000", col(o, "code", "tcnama") + col(o, "numb", "tcnumb") + key(1, false, {o + ".code"}));
        const std::string m = "tcmul000";
        dump("dtcmul000", col(m, "code", "tcnama") + col(m, "numb", "tcnumb") + key(1, false, {m + ".code"}));
        // A table that no table definition serves.
        dump("dtcnod000", col("tcnod000", "code", "tcnama") + key(1, false, {"tcnod000.code"}));
        // The second field is the company: tcmul000 is on oracle for 100, on informix for 200, and
        // its last line leaves the company empty.
        root->write("lib/tabledef" VSE_RELEASE,
                    "tccom000::oracle(a)\n"
                    "tcitm000::oracle(a)\n"
                    "tcoth000::informix(b)\n"
                    "tcmul000:100:oracle(a)\n"
                    "tcmul000:200:informix(b)\n"
                    "tcmul000::oracle(a)\n");
    }
    void TearDown() override { root.reset(); }
    // The first six characters of the name give the directory: dtccom000 is written to
    // dd/dtccom/dtccom000.
    void dump(const std::string &name, const std::string &text) { root->write("dd/" + name.substr(0, 6) + "/" + name, text); }
};

// Errors reported through the error callback, one per line.
inline std::vector<std::string> &errors()
{
    // The callback has no context argument, so the reports are kept in a static that outlives each
    // test; QueryTest::SetUp empties it.
    static std::vector<std::string> e;
    return e;
}
inline std::vector<int> &error_lines()
{
    // Entry i belongs to entry i of errors(), so both are filled and cleared together.
    static std::vector<int> l;
    return l;
}
inline void collect_error(int line, const char *text)
{
    errors().push_back(text);
    error_lines().push_back(line);
}
inline std::string all_errors()
{
    std::string s;
    for (const std::string &e : errors()) s += e + "\n";
    return s;
}
// Matches a part of any one report; an empty part is found as soon as there is a report.
inline bool reported(const std::string &part)
{
    for (const std::string &e : errors())
        if (e.find(part) != std::string::npos) return true;
    return false;
}

class QueryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        init_local_dd();
        errors().clear();
        error_lines().clear();
        // The cast hides the signature from the compiler, so collect_error must keep the
        // parameters the error callback is called with.
        sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<SqlCallback>(collect_error));
        QP_DBG = 0;
    }
    void TearDown() override
    {
        // Closes the handles that parse() handed out, so a test must not use them afterwards.
        sql_close_all();
        QP_DBG = 0;
    }
    // Parses and keeps the handle (closed by TearDown).
    SqlQuery *parse(const std::string &text, int mode = 0) { return sql_parse(text.c_str(), 0, mode); }
    // The check of the compiler: 0 or -1.
    int check(const std::string &text, int mode = 7)
    {
        // The check gets a writable copy, and its size counts the closing null byte: a text of 10
        // characters is passed as 11.
        std::vector<char> buf(text.begin(), text.end());
        buf.push_back(0);
        return sql_query_check_sized(buf.data(), buf.size(), mode);
    }
};

}  // namespace qc_test
