// vdb_alter_table as a site runs it: the test program dbc_alter_table on a
// site's root whose tables have a current and a ".new" generation of dumps,
// against the test driver (whose alter_table slot records the lists it is
// handed) and against dbdrv_ifx (which has no such slot). Each case is one
// pair of generations of a table of its own, so that no dictionary a driver
// kept in shared memory from one case meets another.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/support/db_root.h"
#include "tests/support/run_program.h"
#include "tests/support/vse_root.h"

namespace {

// Pads a name with blanks to the 17 characters that one key part takes in a :KEYF: line. The name
// may have at most 17 characters, because the blank count is unsigned and would wrap below zero.
// "tcalt001.numb" has 13 and gets 4 blanks.
std::string nm(const std::string &n) { return n + std::string(17 - n.size(), ' '); }

// The domains of both generations: a long, a short, a 20-byte string, a
// 40-byte string, a 12-byte string, a 4-byte multibyte string and a
// 6-byte string; 20-byte strings with legal characters "abc" and "ab",
// illegal ones "x" and "xy", and one that converts to upper case.
const char *const domain_list = "D\n:NAME:tcnumb\n:TYPE:l\nD\n:NAME:tcshrt\n:TYPE:i\nD\n:NAME:tctext\n:TYPE:s\n:CLEN:20\n"
                                "D\n:NAME:tclong\n:TYPE:s\n:CLEN:40\nD\n:NAME:tcsmal\n:TYPE:s\n:CLEN:12\n"
                                "D\n:NAME:tcmult\n:TYPE:m\n:CLEN:4\nD\n:NAME:tccode\n:TYPE:s\n:CLEN:6\n"
                                "D\n:NAME:tcleg3\n:TYPE:s\n:CLEN:20\n:LEGA:abc\nD\n:NAME:tcleg2\n:TYPE:s\n:CLEN:20\n:LEGA:ab\n"
                                "D\n:NAME:tcill1\n:TYPE:s\n:CLEN:20\n:ILLE:x\nD\n:NAME:tcill2\n:TYPE:s\n:CLEN:20\n:ILLE:xy\n"
                                "D\n:NAME:tcconv\n:TYPE:s\n:CLEN:20\n:CONV:U\n";

// Builds one column section of a dump. The extra text is appended as it stands, so each of its
// lines must already end in a newline or the next section would run into it; dump() sees to that.
std::string column(const std::string &table, const std::string &name, const std::string &domain,
                   const std::string &extra = "")
{
    return "F\n:NAME:" + table + "." + name + "\n:DOMA:" + domain + "\n" + extra;
}
// Builds one index section. The parts are column names separated by commas; each is qualified with
// the table and padded by nm(), and the results are joined without a separator, so only the fixed
// width tells where a part ends. For table "tcalt001", number 2 and parts "text", the lines hold
// "002" and "tcalt001.text" with 4 blanks.
std::string index(const std::string &table, int number, int active, int duplicates, const std::string &parts)
{
    char no[8];
    std::snprintf(no, sizeof no, "%03d", number);
    std::string keys;
    for (size_t at = 0; at < parts.size();) {
        size_t comma = parts.find(',', at);
        // The last part has no comma behind it, so it ends at the end of the string; the next
        // start is then past the end and the loop stops.
        if (comma == std::string::npos) comma = parts.size();
        keys += nm(table + "." + parts.substr(at, comma - at));
        at = comma + 1;
    }
    return std::string("I\n:IDNO:") + no + "\n:ACTI:" + std::to_string(active) + "\n:DUPL:" + std::to_string(duplicates) +
           "\n:KEYF:" + keys + "\n";
}

// One row of the table of cases below. The rows are initialised by position, so a new field has to
// be added at the same place in every row.
struct Case {
    const char *what;
    std::string current_columns, new_columns;   // "name=domain[ extra]" separated by "|"
    // Held in the short form "number/active/duplicates/parts", with ";" between indexes;
    // indexes_of() turns this into dump lines once the table's name is known.
    std::string current_indexes, new_indexes;   // dump lines built by index()
    int rows;                                   // rows in the table before the alteration (-1: no table)
    int domaincheck;                            // the user's domain-check switch
    const char *options;                        // of dbc_alter_table besides the table
    // As the tests below pair them with the log, 0 goes with DBSAlterTableOk, 2 with
    // DBSAlterTableNotAtomic and 3 with DBSAlterTableNotPossible; 1 is expected where the drivers
    // get nothing to alter, and -1 comes with a vdb_errno.
    int want_mem, want_ifx;                     // the results against the two drivers
    int errno_mem, errno_ifx;                   // vdb_errno with them
    // Compared only in the run against the test driver. An empty text is a check too: the slot
    // must not have been handed any command.
    const char *mem_lines;                      // call-log lines of the test driver's alter slot, in order
};

// Builds a whole dump from the short column form, with the column sections first and the ready
// index lines after them. In "code=tccode :FILL:1" the "=" is at 4 and the blank at 11, so the
// name is "code", the domain is the 6 characters from 5 on, "tccode", and the extra is ":FILL:1".
std::string dump(const std::string &table, const std::string &columns, const std::string &indexes)
{
    std::string text;
    for (size_t at = 0; at < columns.size();) {
        size_t bar = columns.find('|', at);
        if (bar == std::string::npos) bar = columns.size();
        std::string one = columns.substr(at, bar - at);
        // The first blank ends the domain, so the extra itself may contain further blanks, but no
        // "|", which has already cut the columns apart.
        size_t eq = one.find('='), sp = one.find(' ');
        std::string extra = sp == std::string::npos ? "" : one.substr(sp + 1);
        // A "~" in the extra stands for a line break, so that one column can carry several dump
        // lines.
        for (char &c : extra)
            if (c == '~') c = '\n';
        if (!extra.empty()) extra += "\n";
        text += column(table, one.substr(0, eq), one.substr(eq + 1, sp == std::string::npos ? std::string::npos : sp - eq - 1),
                       extra);
        at = bar + 1;
    }
    return text + indexes;
}

// Index 1, active, without duplicates, on numb. It has to be defined before the cases, which copy
// and extend it while the namespace's objects are initialised in their order of definition.
const std::string key_index = "1/1/0/numb";

// Expands the short index form for one table, so "1/1/0/numb;2/1/1/text" gives two index sections.
// An empty list gives an empty text.
std::string indexes_of(const std::string &table, const std::string &list)
{
    std::string text;
    for (size_t at = 0; at < list.size();) {
        size_t semi = list.find(';', at);
        if (semi == std::string::npos) semi = list.size();
        std::string one = list.substr(at, semi - at);
        int number = 0, active = 0, duplicates = 0;
        // One byte more than the 63 characters the scan below may store, for the terminating null.
        char parts[64] = {};
        // A piece counts only when all four fields were read; a mistyped one is left out without a
        // message, and the dump then simply lacks that index.
        if (std::sscanf(one.c_str(), "%d/%d/%d/%63s", &number, &active, &duplicates, parts) == 4)
            text += index(table, number, active, duplicates, parts);
        at = semi + 1;
    }
    return text;
}

// The cases; the table of case n is "tcalt<n>", its columns numb (the key) and more.
const Case cases[] = {
    {"identical generations: the drivers reload the dictionary", "numb=tcnumb|text=tctext", "numb=tcnumb|text=tctext",
     key_index, key_index, 2, 0, "", 1, 1, 0, 0, ""},
    {"a new index only", "numb=tcnumb|text=tctext", "numb=tcnumb|text=tctext", key_index,
     key_index + ";2/1/1/text", 2, 0, "", 0, 3, 0, 0, "alter_table create_index 2\n"},
    {"a new index only, asked in mode 1", "numb=tcnumb|text=tctext", "numb=tcnumb|text=tctext", key_index,
     key_index + ";2/1/1/text", 2, 0, "-m 1", 0, 0, 0, 0, ""},
    {"an index only made inactive", "numb=tcnumb|text=tctext", "numb=tcnumb|text=tctext", key_index + ";2/1/1/text",
     key_index + ";2/0/1/text", 2, 0, "", 0, 3, 0, 0, "alter_table drop_index 2\n"},
    {"integer to long", "numb=tcnumb|qnty=tcshrt", "numb=tcnumb|qnty=tcnumb", key_index, key_index, 2, 0, "", 0, 3,
     0, 0, "alter_table modify_column qnty 2/2 -> 4/3\n"},
    {"long to integer", "numb=tcnumb|qnty=tcnumb", "numb=tcnumb|qnty=tcshrt", key_index, key_index, 2, 0, "", 3, 3,
     0, 0, ""},
    {"a required column with an empty default, table with rows", "numb=tcnumb", "numb=tcnumb|code=tccode :FILL:1",
     key_index, key_index, 2, 1, "", -1, -1, 205, 205, ""},
    {"a required column with an empty default, empty table", "numb=tcnumb", "numb=tcnumb|code=tccode :FILL:1",
     key_index, key_index, 0, 1, "", 0, 3, 0, 0, "alter_table add_column code initial <6 blanks>\n"},
    {"a required column with an empty default, no table", "numb=tcnumb", "numb=tcnumb|code=tccode :FILL:1",
     key_index, key_index, -1, 1, "", 0, 3, 0, 0, "alter_table add_column code initial <6 blanks>\n"},
    {"a split string past the maximum string length", "numb=tcnumb|text=tctext", "numb=tcnumb|text=tclong",
     key_index, key_index, 2, 0, "", 0, 3, 0, 0,
     "alter_table modify_column text_2 4/6 -> 16/6\nalter_table add_column text_3 initial <8 blanks>\n"},
    {"a string that crosses the maximum string length", "numb=tcnumb|text=tcsmal", "numb=tcnumb|text=tctext",
     key_index, key_index, 2, 0, "", 3, 3, 0, 0, ""},
    {"string to multibyte", "numb=tcnumb|text=tcsmal", "numb=tcnumb|text=tcmult", key_index, key_index, 2, 0, "", 3,
     3, 0, 0, ""},
    {"a new multibyte column whose default ends inside a four-byte character", "numb=tcnumb",
     "numb=tcnumb|mult=tcmult :DEFA:ab\x9b" "c", key_index, key_index, 2, 0, "", 3, 3, 0, 0, ""},
    {"an existing column becomes required", "numb=tcnumb|text=tctext", "numb=tcnumb|text=tctext :FILL:1", key_index,
     key_index, 2, 0, "", 3, 3, 0, 0, ""},
    {"an existing column becomes required, forced", "numb=tcnumb|text=tctext", "numb=tcnumb|text=tctext :FILL:1",
     key_index, key_index, 2, 0, "-f", 1, 1, 0, 0, ""},
    {"legal characters narrowed", "numb=tcnumb|text=tcleg3", "numb=tcnumb|text=tcleg2", key_index, key_index, 2, 0,
     "", 3, 3, 0, 0, ""},
    {"legal characters widened: nothing to alter", "numb=tcnumb|text=tcleg2", "numb=tcnumb|text=tcleg3", key_index,
     key_index, 2, 0, "", 1, 1, 0, 0, ""},
    {"illegal characters widened", "numb=tcnumb|text=tcill1", "numb=tcnumb|text=tcill2", key_index, key_index, 2, 0,
     "", 3, 3, 0, 0, ""},
    {"a new convert character", "numb=tcnumb|text=tctext", "numb=tcnumb|text=tcconv", key_index, key_index, 2, 0, "",
     3, 3, 0, 0, ""},
    {"a dropped column", "numb=tcnumb|qnty=tcnumb", "numb=tcnumb", key_index, key_index, 2, 0, "", 0, 3, 0, 0,
     "alter_table drop_column qnty\n"},
    {"a new multibyte column with a whole character as default", "numb=tcnumb",
     "numb=tcnumb|mult=tcmult :DEFA:\x9b" "abc", key_index, key_index, 2, 0, "", 0, 3, 0, 0,
     "alter_table add_column mult initial '\\x9babc'\n"},
};

// The parameter chooses the driver: true for the test driver, false for dbdrv_ifx. GoogleTest
// makes a new fixture for each test and parameter, so every test starts on its own root, while the
// cases inside one test share it and are kept apart by their table names.
class DbcAlter : public ::testing::TestWithParam<bool> {
protected:
    vse_test::DbRoot db;
    bool mem() const { return GetParam(); }

    void SetUp() override
    {
        // The root is built with the fixture, before an assertion can be used; a failure is
        // reported here, and being fatal in SetUp it keeps the test body from running.
        ASSERT_TRUE(db.ok()) << db.setup_error();
        // The name informix stays and only the program behind it changes, so table definitions
        // that say informix serve both drivers.
        if (mem()) db.root().write("lib/ipc_info", "informix p " + vse_test::bin_dir() + "/dbdrv_mem\n");
        db.domains("tc", domain_list);
        // The new generation of the domains is the same text as the current one. A difference
        // between generations can therefore come only from the dumps of the tables.
        db.root().write("obj/dtc.pd/dtc.pd.new", domain_list);
        std::string mbstore;
        // Each case's table is entered in two spellings, for instance "tcalt000" and "Tcalt000".
        for (int i = 0; i < int(std::size(cases)); ++i) mbstore += table(i) + "\n" + upper(table(i)) + "\n";
        db.root().write("lib/zss_mbstore" VSE_RELEASE, mbstore);
    }
    // Gives names of eight characters, so 7 becomes "tcalt007". The tests count from 0, 100, 200
    // and 300; the names stay distinct as long as there are no more than 100 cases.
    static std::string table(int n)
    {
        char name[16];
        std::snprintf(name, sizeof name, "tcalt%03d", n);
        return name;
    }
    static std::string upper(std::string name)
    {
        // toupper takes an unsigned char value, and a negative char would be undefined; hence the
        // cast.
        name[0] = char(std::toupper(static_cast<unsigned char>(name[0])));
        return name;
    }
    // Replaces the whole user file, not just the switch, so everything the program needs from it
    // must be in this text. The company 100 matters: the program runs without -c, takes the
    // company from here, and the expected lines end the table name in 100.
    void user_domaincheck(int on)
    {
        std::string os = db.user();
        std::string text = "timezone: UTC\npacc: b61\ncompnr: 100\ndomaincheck: " + std::to_string(on) + "\n";
        // The user file as DbRoot wrote it, by the operating-system name.
        for (const char *dir : {"lib/user/u", "lib/user"}) {
            std::string path = std::string(dir) + "/u" + os;
            // Only a file that is already there is rewritten, so the place where the user is
            // looked up does not change.
            if (db.root().exists(path)) db.root().write(path, text);
        }
    }
    // Runs dbc_alter_table once, with the options split at blanks. The environment is taken by
    // value: a caller can add variables for one run, but the ones set here replace any of the same
    // name.
    vse_test::ProgramResult run(const std::string &table, const std::string &options,
                                std::map<std::string, std::string> env = {})
    {
        std::vector<std::string> args;
        for (size_t at = 0; at < options.size();) {
            size_t sp = options.find(' ', at);
            if (sp == std::string::npos) sp = options.size();
            // Drops empty pieces. A case without options of its own yields " -C -i 2", whose
            // leading blank would otherwise become an empty argument.
            if (sp > at) args.push_back(options.substr(at, sp - at));
            at = sp + 1;
        }
        // The table goes last, since the program wants exactly one argument after its options.
        args.push_back(table);
        env["VSE"] = db.root().root();
        env["DBDRV_MEM_LOG"] = db.root().path("tmp/calls");
        // Strings longer than 16 bytes are split over several columns. 20 bytes become 16 and 4,
        // and 40 bytes become 16, 16 and 8; growing from 20 to 40 thus widens text_2 from 4 to 16
        // and adds text_3 with 8 blanks, as the cases expect.
        env["DBDRV_MEM_MAX_STRING"] = "16";
        env["DBSLOG"] = "1000";
        env["DBSLOG_NAME"] = db.root().path("tmp/dbs.log");
        return vse_test::run_program(vse_test::bin_dir() + "/dbc_alter_table", args, "", env);
    }
    // The alter slot's lines of the test driver's call log.
    std::string alter_lines() const
    {
        std::string log = db.root().read("tmp/calls"), out;
        for (size_t at = 0; at < log.size();) {
            size_t end = log.find('\n', at);
            if (end == std::string::npos) end = log.size();
            std::string line = log.substr(at, end - at);
            // rfind from position 0 matches only at the start of the line. Lines with " mode " are
            // left out, so the expected texts list only the commands.
            if (line.rfind("alter_table ", 0) == 0 && line.find(" mode ") == std::string::npos) out += line + "\n";
            at = end + 1;
        }
        return out;
    }
};

// Takes each case through the same steps: write both generations and the user file, provide the
// table with its rows, run the program, then compare its output, exit status, alter calls and log.
// A failed ASSERT ends the whole loop, while a failed EXPECT lets the later cases run.
TEST_P(DbcAlter, GenerationsOfATable)
{
    for (int n = 0; n < int(std::size(cases)); ++n) {
        const Case &c = cases[n];
        SCOPED_TRACE(c.what);
        std::string t = table(n);
        db.table_dump(t, dump(t, c.current_columns, indexes_of(t, c.current_indexes)));
        // The directory is named after the first five characters of the table, so "tcalt003" has
        // its new dump in obj/dtcalt/dtcalt003.new.
        db.root().write("obj/d" + t.substr(0, 5) + "/d" + t + ".new", dump(t, c.new_columns, indexes_of(t, c.new_indexes)));
        user_domaincheck(c.domaincheck);
        std::string options = c.options;
        if (c.rows < 0) {
            // The table is not there at all.
        } else if (mem()) {
            // The program creates and fills the table itself, through the test driver. With 0
            // rows, -C still creates it and the fill loop does nothing, which gives the empty
            // table.
            options += " -C -i " + std::to_string(c.rows);
        } else {
            std::string error;
            // One layout serves all cases: it has each column that a current generation names. The
            // rows set only the key and leave the other columns null.
            ASSERT_TRUE(db.create_table(t, 100, "t_numb integer, t_text text, t_qnty integer", "t_numb", &error))
                << error;
            for (int r = 1; r <= c.rows; ++r)
                ASSERT_EQ(db.sql("insert into t" + t + "100 (t_numb) values (" + std::to_string(r) + ");").status, 0);
        }
        // Emptied before every run, so that alter calls of the previous case cannot be taken for
        // this one's.
        db.root().write("tmp/calls", "");
        auto r = run(t, options);
        int want = mem() ? c.want_mem : c.want_ifx, errno_want = mem() ? c.errno_mem : c.errno_ifx;
        char line[128];
        std::snprintf(line, sizeof line, "vdb_alter_table %s100: %d vdb_errno %d\n", t.c_str(), want, errno_want);
        EXPECT_EQ(r.out, line) << r.err;
        // Only -1 makes the program fail; "not possible" (3) and "nothing to alter" (1) are
        // answers and leave the status at 0.
        EXPECT_EQ(r.status, want == -1 ? 1 : 0);
        if (mem()) {
            EXPECT_EQ(alter_lines(), c.mem_lines);
        }
        // Whatever the answer, the program's own log line after the call
        // was written: the comparison left the log switched on.
        EXPECT_NE(db.root().read("log/log.dbc_alter_table").find(line + 0, 0, std::strlen(line) - 1),
                  std::string::npos);
    }
}

// A changed table goes to no driver while the handle's company has buffered
// rows or a mirror; an index change still goes to every session.
TEST_P(DbcAlter, BufferedRowsAndMirrorsKeepAChangedTableAsItIs)
{
    // The current generation is the same for every entry, numb and a short qnty with one index. An
    // entry gives only the new generation, and whether a mirror or a buffered row stands in the
    // way.
    struct Pending {
        const char *what;
        bool mirrored;
        const char *options;
        const char *new_columns, *new_indexes;
        int want;
        const char *mem_lines;
    };
    // The entries below keep pointers into this string and into key_index, so both must stay
    // unchanged until the loop is done.
    const std::string more = key_index + ";2/1/1/qnty";
    const Pending pending[] = {
        {"buffered rows, a changed column", false, "-b", "numb=tcnumb|qnty=tcnumb", key_index.c_str(), 3, ""},
        {"buffered rows, a new index", false, "-b", "numb=tcnumb|qnty=tcshrt", more.c_str(), mem() ? 0 : 3,
         "alter_table create_index 2\n"},
        {"a mirrored table, a changed column", true, "", "numb=tcnumb|qnty=tcnumb", key_index.c_str(), 3, ""},
        {"a mirrored table, a new index", true, "", "numb=tcnumb|qnty=tcshrt", more.c_str(), 0,
         "alter_table create_index 2\nalter_table create_index 2\n"},
    };
    int n = 300;
    for (const Pending &p : pending) {
        if (p.mirrored && !mem()) continue;   // the embedded database is one
        SCOPED_TRACE(p.what);
        std::string t = table(n++);
        db.table_dump(t, dump(t, "numb=tcnumb|qnty=tcshrt", indexes_of(t, key_index)));
        db.root().write("obj/d" + t.substr(0, 5) + "/d" + t + ".new", dump(t, p.new_columns, indexes_of(t, p.new_indexes)));
        // Written anew for every entry, so that a mirror does not outlast its own case. A mirrored
        // table lies on databases a and b, which is why its new index is expected twice in the
        // call log.
        db.root().write("lib/tabledef" VSE_RELEASE, p.mirrored ? t + "::informix(a)&informix(b)\n*::informix(stock)\n"
                                                               : "*::informix(stock)\n");
        std::string options = p.options;
        if (mem()) {
            options += " -C";
        } else {
            ASSERT_TRUE(db.create_table(t, 100, "t_numb integer, t_qnty integer", "t_numb"));
        }
        db.root().write("tmp/calls", "");
        auto r = run(t, options);
        EXPECT_EQ(r.out, "vdb_alter_table " + t + "100: " + std::to_string(p.want) + " vdb_errno 0\n") << r.err;
        if (mem()) {
            EXPECT_EQ(alter_lines(), p.mem_lines);
        }
    }
}

// The new generation drops index 2, adds index 3 on a new column code, and lets text grow from 20
// to 40 bytes. The expected list also fixes the order: the column code has to exist before an
// index on it is created.
TEST_P(DbcAlter, TheDriversDebugLogListsTheCommands)
{
    const std::string t = "tcalt100";
    db.table_dump(t, dump(t, "numb=tcnumb|text=tctext", indexes_of(t, key_index + ";2/1/1/text")));
    db.root().write("obj/dtcalt/dtcalt100.new",
                    dump(t, "numb=tcnumb|text=tclong|code=tccode", indexes_of(t, key_index + ";3/1/0/code")));
    if (!mem()) {
        ASSERT_TRUE(db.create_table(t, 100, "t_numb integer, t_text text", "t_numb"));
    }
    // Without -m the program uses mode 2, which is the atomic mode the log must name.
    auto r = run(t, mem() ? "-C" : "");
    EXPECT_EQ(r.out, std::string("vdb_alter_table tcalt100100: ") + (mem() ? "0" : "3") + " vdb_errno 0\n") << r.err;
    std::string log = db.root().read("tmp/dbs.log");
    EXPECT_NE(log.find("\nAlter Table: in dbs_alter_table() table=tcalt100100, mode=DBSAlterTableModeAtomic\n"),
              std::string::npos)
        << log;
    // The test driver splits strings at 16 bytes; Informix names its
    // columns "t_<column>" and keeps the 40 bytes in one.
    EXPECT_NE(log.find(mem() ? "Alter Table commands:\n"
                               "  Alter Table Drop index 2\n"
                               "  Alter Table Modify column text_2\n"
                               "  Alter Table Create column code\n"
                               "  Alter Table Create column text_3\n"
                               "  Alter Table Create index 3\n"
                             : "Alter Table commands:\n"
                               "  Alter Table Drop index 2\n"
                               "  Alter Table Modify column t_text\n"
                               "  Alter Table Create column t_code\n"
                               "  Alter Table Create index 3\n"),
              std::string::npos)
        << log;
    // The driver without the slot still gets its commands listed above; only the call itself is
    // reported as not implemented, and that becomes "not possible" in the answer.
    EXPECT_NE(log.find(mem() ? "Alter Table: db_alter_table() returns DBSAlterTableOk\n"
                             : "Alter Table: db_alter_table() function not implemented; alter not possible\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(std::string("Alter Table: dbs_alter_table() returns ") +
                       (mem() ? "DBSAlterTableOk\n" : "DBSAlterTableNotPossible\n")),
              std::string::npos)
        << log;
    // The variables of the second run speak to the test driver alone.
    if (!mem()) return;
    // The scenario's answers: the layer alters only non-atomically, and the
    // DBMS sees no change in the grown part.
    db.root().write("tmp/dbs.log", "");
    r = run(t, "-m 3", {{"DBDRV_MEM_ALTER", "2"}, {"DBDRV_MEM_COLUMN_CHANGED", "0"}});
    EXPECT_EQ(r.out, "vdb_alter_table tcalt100100: 2 vdb_errno 0\n") << r.err;
    log = db.root().read("tmp/dbs.log");
    EXPECT_NE(log.find("mode=DBSAlterTableModeNotAtomic\n"), std::string::npos) << log;
    // This holds only because the log was emptied after the first run, whose list did contain a
    // modified column.
    EXPECT_EQ(log.find("Modify column"), std::string::npos) << log;
    EXPECT_NE(log.find("Alter Table: db_alter_table() returns DBSAlterTableNotAtomic\n"), std::string::npos) << log;
}

// The current dump is intact in every case, so creating the table succeeds and the -1 comes from
// vdb_alter_table. Had the filling failed, the program would have stopped before printing the
// result line compared here.
TEST_P(DbcAlter, MissingOrDamagedNewDumpsAre513AndTheLogIsOnAgain)
{
    struct Damaged {
        const char *what;
        const char *text;   // null: no ".new" dump at all
    };
    const Damaged damaged[] = {
        {"no new generation", nullptr},
        {"a new dump without column sections", "I\n:IDNO:001\n:ACTI:1\n"},
        {"garbage", "\x01\x02 not a dump\n\n:::\n"},
    };
    int n = 200;
    for (const Damaged &d : damaged) {
        SCOPED_TRACE(d.what);
        std::string t = table(n++);
        db.table_dump(t, dump(t, "numb=tcnumb|text=tctext", indexes_of(t, key_index)));
        // For the null entry nothing is written, so the new generation is really absent rather
        // than an empty file.
        if (d.text) db.root().write("obj/d" + t.substr(0, 5) + "/d" + t + ".new", d.text);
        if (!mem()) {
            ASSERT_TRUE(db.create_table(t, 100, "t_numb integer, t_text text", "t_numb"));
        }
        auto r = run(t, mem() ? "-C" : "");
        EXPECT_EQ(r.out, "vdb_alter_table " + t + "100: -1 vdb_errno 513\n") << r.err;
        EXPECT_EQ(r.status, 1);
        // The program's own line after the call reached its log.
        EXPECT_NE(db.root().read("log/log.dbc_alter_table").find("vdb_alter_table " + t + "100: -1 vdb_errno 513"),
                  std::string::npos);
    }
}

// Runs every test twice, and the last argument turns the parameter into a readable name, as in
// "Drivers/DbcAlter.GenerationsOfATable/dbdrv_mem". GoogleTest needs these names to be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Drivers, DbcAlter, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "dbdrv_mem" : "dbdrv_ifx"; });

}  // namespace
