// The dictionary against fixture dumps in a throw-away installation: the
// model each dump gives (hidden and index columns, offsets, defaults,
// enumerations, keys), the limits and damaged dumps that must fail with 512
// and their log line, the lookups and row operations, and the table
// definitions.
//
// File-device and table-definition files are read once per process, so all
// cases share one installation root and use table names of their own.
#include "lib/qpd/qpd.h"

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/user.h"
#include "tests/support/vse_root.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Log text gathered here links the fixtures to the cases. Installation builds the files once and
// hooks capture into the log, Dictionary clears the buffer and the error number before each case,
// and the cases then look up fixtures and search the buffer for the line they expect. Texts are
// appended as they come, so cases use find and not equality.
std::string logged;
void capture(const char *text) { logged += text; }

// A name list field: the full column name padded to 17 characters.
std::string nm(const std::string &n) { return n + std::string(17 - n.size(), ' '); }

// The text of dtc.pd, the domain list for names starting with tc. BEGN announces how many value
// lines follow. The doubled backslash in C++ leaves one in the file, which keeps the tilde after
// it from ending the field. The tcr and tck pairs lie on either side of the row and key limits.
const char *domain_list_tc =
    "D\n:NAME:tcnama\n:TYPE:s\n:CLEN:10\n"
    "D\n:NAME:tcnumb\n:TYPE:i\n"
    "D\n:NAME:tclong\n:TYPE:l\n:DIGV:9\n"
    "D\n:NAME:tcstat\n:TYPE:e2\n:BEGN:3\n"
    " 001~open~Open\n"
    " 002~opened~Opened\n"
    " 003~tilde~Ti\\~lde\n"
    "D\n:NAME:tcflag\n:TYPE:p2\n:BEGN:3\n"
    " 001~a~Alpha\n"
    " 002~b~Beta\n"
    " 003~c~Gamma\n"
    "D\n:NAME:tcr3066\n:TYPE:s\n:CLEN:3066\n"
    "D\n:NAME:tcr3067\n:TYPE:s\n:CLEN:3067\n"
    "D\n:NAME:tck247\n:TYPE:s\n:CLEN:247\n"
    "D\n:NAME:tck248\n:TYPE:s\n:CLEN:248\n"
    "D\n:NAME:tcbad\n:TYPE:s\n:CLEN:0\n";

std::string column(const std::string &table, const std::string &col, const std::string &domain,
                   const std::string &extra = "")
{
    // The extra text goes in after DOMA as part of the same F record, so it must consist of whole
    // lines, each with its own newline.
    return "F\n:NAME:" + table + "." + col + "\n:DOMA:" + domain + "\n" + extra;
}

// The main fixture: five columns, a combined one, three indexes.
std::string dump_tccom000()
{
    const std::string t = "tccom000";
    // nama comes before numb in the dump, but comb lists numb first. Row order and key order
    // therefore differ, which the offset and key checks rely on.
    return ":RELE:6.2\n:RFCU:no change\n"
           "D\n:DESC:skipped\n" +
           column(t, "nama", "tcnama", ":DEFA:abc\n") + column(t, "numb", "tcnumb", ":DEFA:12\n") +
           column(t, "stat", "tcstat") + column(t, "flag", "tcflag") +
           "F\n:NAME:" + t + ".comb\n:COMB:" + nm(t + ".numb") + nm(t + ".nama") + "\n" +
           "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + nm(t + ".numb") + "\n" +
           "I\n:IDNO:002\n:ACTI:1\n:DUPL:1\n:KEYF:" + nm(t + ".comb") + "\n" +
           "I\n:IDNO:003\n:ACTI:1\n:DUPL:1\n:KEYF:" + nm(t + ".stat") + nm(t + ".numb") + "\n";
}

// GoogleTest runs this SetUp once before the first case and TearDown after the last one, so the
// installation outlives every Dictionary fixture.
struct Installation : ::testing::Environment {
    std::unique_ptr<vse_test::VseRoot> root;
    void SetUp() override
    {
        root = std::make_unique<vse_test::VseRoot>();
        set_vse(root->root().c_str());
        std::strcpy(user_info.pacc, "std");
        std::strcpy(user_info.user_name, "u2");
        user_info.language = '2';
        // The file's suffix is the pacc value set above, and its entry leads to the dd folder that
        // write_dump fills.
        root->write("lib/fd6.2.std", "*:" + root->root() + "/dd\n");
        write_dump("dtc.pd", domain_list_tc);
        write_dump("dtccom000", dump_tccom000());
        // All definition lines must stand here before the first lookup, because a later rewrite of
        // the file would not be read. The {other} line comes before the plain tdusr000 line, so
        // that a lookup by u2 has to pass over it.
        root->write("lib/tabledef6.2",
                    "# table definitions\n"
                    "tdpre:*:oracle(a,'b,c')\n"
                    "this line has no separators\n"
                    "tdcmp000:100,200:oracle&informix+\n"
                    "tdalt000::oracle(x)|informix(y)\n"
                    "tdaud000::oracle:Y\n"
                    "xqaud000::oracle:Y\n"
                    "{other}tdusr000::db2\n"
                    "tdusr000::mysql\n"
                    "tdmny000::oracle(1)&oracle(2)&oracle(3)&oracle(4)&oracle(5)&oracle(6)&oracle(7)&oracle(8)"
                    "&oracle(9)&oracle(10)&oracle(11)\n"
                    "tdbad000::host1!nosuchdrv\n");
        log_set_log_hook(capture);
    }
    void TearDown() override { root.reset(); }
    void write_dump(const std::string &name, const std::string &text)
    {
        // The folder is the first six characters of the file name: dtccom000 goes to
        // dd/dtccom/dtccom000, dtcnew000.new to dd/dtcnew/dtcnew000.new, and dtc.pd, exactly six
        // long, to dd/dtc.pd/dtc.pd.
        root->write("dd/" + name.substr(0, 6) + "/" + name, text);
    }
};
// Registration happens during static initialisation, before the tests run. GoogleTest owns the
// object and deletes it; inst is only a borrowed pointer through which cases add more dumps.
Installation *inst = static_cast<Installation *>(::testing::AddGlobalTestEnvironment(new Installation));

class Dictionary : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The dictionary is set up first and the buffer and error number are cleared after it, so
        // nothing left by this call or an earlier case can satisfy a check.
        init_local_dd();
        logged.clear();
        vdb_errno = 0;
    }
};

TEST_F(Dictionary, TableModelHasHiddenAndIndexColumnsSortedByName)
{
    DdTable *t = ddtable("tccom000");
    ASSERT_NE(t, nullptr) << logged;
    EXPECT_EQ(t->column_count, 5 + 5);   // dump columns + _dlock, _compnr, three index columns
    EXPECT_EQ(t->key_count, 3);
    // The strict comparison proves more than the order: two columns of the same name would fail it
    // too.
    for (int i = 1; i < t->column_count; ++i)
        EXPECT_LT(std::strcmp(t->columns[i - 1].name, t->columns[i].name), 0);
    // Offsets follow the dump order: nama 10, numb 2, stat 1, flag 4.
    DdColumn *nama = ddcolumn("tccom000.nama"), *numb = ddcolumn("tccom000.numb");
    DdColumn *stat = ddcolumn("tccom000.stat"), *flag = ddcolumn("tccom000.flag");
    ASSERT_TRUE(nama && numb && stat && flag);
    EXPECT_EQ(nama->offset, 0);
    EXPECT_EQ(numb->offset, 10);
    EXPECT_EQ(stat->offset, 12);
    EXPECT_EQ(flag->offset, 13);
    // The dump's columns take 10 + 2 + 1 + 4 = 17 bytes. The hidden _dlock adds 4 and _compnr 2,
    // which makes 23. Nothing is aligned: flag starts at the odd offset 13.
    EXPECT_EQ(t->real_len, 17);
    EXPECT_EQ(t->int_len, 23);
    DdColumn *dl = ddcolumn_by_ddtable(t, "_dlock"), *cn = ddcolumn_by_ddtable(t, "_compnr");
    ASSERT_TRUE(dl && cn);
    EXPECT_EQ(dl->offset, 17);
    EXPECT_EQ(cn->offset, 21);
    // Bytes 21 and 22 are _compnr, whose default is all ones. Below, the string default is padded
    // with blanks to 10, and the number 12 is stored high byte first as 00 0C.
    EXPECT_EQ(t->default_row[21], 0xFF);
    EXPECT_EQ(t->default_row[22], 0xFF);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(t->default_row), 10), "abc       ");
    EXPECT_EQ(t->default_row[10], 0x00);
    EXPECT_EQ(t->default_row[11], 0x0C);
    EXPECT_STREQ(t->refuse_update, "no change");
    // The combined column takes its first part's place and both sizes.
    DdColumn *comb = ddcolumn("tccom000.comb");
    ASSERT_NE(comb, nullptr);
    EXPECT_EQ(comb->type, DD_COMBINED);
    // Offset and length do not describe one stretch of the row: numb lies at 10-11 and nama at
    // 0-9, while 10 + 12 would run past the 17 data bytes. The value has to be gathered through
    // the parts.
    EXPECT_EQ(comb->offset, 10);
    EXPECT_EQ(comb->length, 12);
    EXPECT_TRUE(numb->flags & DD_F_PART);
    // Index columns: the key's parts, combined parts expanded.
    DdColumn *ix2 = ddcolumn_by_ddtable(t, "_index2"), *ix3 = ddcolumn_by_ddtable(t, "_index3");
    ASSERT_TRUE(ix2 && ix3);
    EXPECT_EQ(get_nr_columns(ix2->parts), 2);
    EXPECT_EQ(ix2->parts[0], numb);
    EXPECT_EQ(ix2->parts[1], nama);
    EXPECT_EQ(ix2->length, 12);
    EXPECT_EQ(ix3->parts[0], stat);
    EXPECT_EQ(ix3->length, 3);
    EXPECT_EQ(t->key_column, numb);
    // The largest of the three key sizes: 2 for numb, 12 for numb with nama, 3 for stat with numb.
    EXPECT_EQ(vdb_max_key_size_of_table(t), 12);
    // The second lookup comes from the cache.
    EXPECT_EQ(ddtable("tccom000"), t);
}

TEST_F(Dictionary, EnumerationsAndSets)
{
    const DdDomain *stat = dddomain_with_read("tcstat");
    const DdDomain *flag = dddomain_with_read("tcflag");
    ASSERT_TRUE(stat && flag);
    EXPECT_EQ(stat->type, DD_ENUM);
    EXPECT_EQ(flag->type, DD_SET);
    // Digits 003: value 3 in an enumeration, mask 4 in a set.
    int32_t lo, hi;
    get_enum_minmax(stat, &lo, &hi);
    EXPECT_EQ(hi, 3);
    get_enum_minmax(flag, &lo, &hi);
    // A set's maximum has all its elements present: 1 + 2 + 4 = 7.
    EXPECT_EQ(hi, 7);
    EXPECT_EQ(enum_keyw_const(flag, "c"), 4);
    char text[256];
    ASSERT_EQ(get_enum_descr(stat, 3, -1, text), 1);
    EXPECT_STREQ(text, "Ti~lde");   // "\~" stays in the text
    // Descriptions match by their beginning and without regard to case. "ope" fits both Open and
    // Opened and gives the first, 1; "ned" is only the end of a description and gives 0.
    struct { const char *in; int32_t want; } consts[] = {
        {"Open", 1}, {"ope", 1}, {"Opened", 2}, {"ned", 0}, {"Ti", 3},
    };
    for (auto &c : consts) EXPECT_EQ(get_enum_const(stat, c.in, nullptr), c.want) << c.in;
    // Set elements are joined with a slash and their masks added: Alpha 1 and Gamma 4 give 5. The
    // next check turns 5 back into the same text.
    EXPECT_EQ(get_enum_const(flag, "Alpha/Gamma", nullptr), 5);
    ASSERT_EQ(get_enum_descr(flag, 5, -1, text), 1);
    EXPECT_STREQ(text, "Alpha/Gamma");
    // Mask 8 would be a fourth element, which tcflag does not have, so the call returns 0.
    EXPECT_EQ(get_enum_descr(flag, 8, -1, text), 0);
    int32_t v = 0;
    // The part before the dot names the domain and the part after it the keyword. The result is
    // the very record found above, not a copy.
    EXPECT_EQ(dddomain_from_enum_keyw("tcstat.opened", &v), stat);
    EXPECT_EQ(v, 2);
    char name[16];
    EXPECT_STREQ(dddomainname_from_domain(stat, name), "tcstat");
}

TEST_F(Dictionary, RowOperations)
{
    DdTable *t = ddtable("tccom000");
    ASSERT_NE(t, nullptr);
    // Sized by int_len and not real_len, so the row also has room for the hidden columns.
    std::vector<unsigned char> row(t->int_len, 0);
    DdColumn *numb = ddcolumn("tccom000.numb"), *nama = ddcolumn("tccom000.nama");
    fill_default(numb, row.data(), "12");
    EXPECT_EQ(row[10], 0x00);
    EXPECT_EQ(row[11], 0x0C);
    // The shorter length is set on a copy, because ddcolumn hands out the dictionary's own record,
    // which later lookups share.
    DdColumn small = *nama;
    small.length = 5;
    fill_default(&small, row.data(), "12");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(row.data()), 5), "12   ");
    char text[64];
    EXPECT_STREQ(defa_domain(t, numb, text), "12");
    // A key whose part is combined copies the combined column's parts in order.
    std::memcpy(row.data(), "ABCDEFGHIJ", 10);
    unsigned char key[32];
    // Index numbers count from 1. Bytes 10-11 still hold the 12 stored by fill_default, so the key
    // is 00 0C followed by the ten letters from the start of the row.
    vdb_extract_key(key, row.data(), key_desc(t, 2));
    EXPECT_EQ(key[0], 0x00);
    EXPECT_EQ(key[1], 0x0C);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(key + 2), 10), "ABCDEFGHIJ");
    std::vector<unsigned char> other(t->int_len, 0);
    // The reverse of the extraction: each part goes from the key back to its own offset in an
    // empty row, after which both rows must agree on this key.
    vdb_fill_key(other.data(), key, key_desc(t, 2));
    EXPECT_EQ(vdb_compare_key_in_row(row.data(), other.data(), key_desc(t, 2)), 0);
    unsigned char key2[32];
    std::memcpy(key2, key, sizeof key2);
    // Raises the low byte of numb from 12 to 13. The name part stays equal, so the first part
    // alone decides the order.
    key2[1] = 0x0D;
    EXPECT_LT(vdb_compare_key(key, key2, key_desc(t, 2)), 0);
}

TEST_F(Dictionary, ColumnNameSyntax)
{
    // The table part must have exactly eight characters, and a digit in third place is refused.
    // The part after the dot may have 2 to 8 characters and may start with an underscore.
    struct { const char *name; int ok; } cases[] = {
        {"tccom000.ab", 1}, {"tccom000._b", 1}, {"tccom000.abcdefgh", 1},
        {"tc1om000.ab", 0}, {"tccom000.a", 0},  {"tccom000.abcdefghi", 0}, {"tccom000x.ab", 0},
    };
    for (auto &c : cases) EXPECT_EQ(check_syntax_column_name(c.name), c.ok) << c.name;
}

// One fixture dump per case: what it is, its text, whether it loads, and
// the log line a failure writes.
struct DumpCase {
    const char *table;
    std::string text;
    bool loads;
    // Any part of the expected line will do. It is compared only for dumps that must fail, so
    // cases that load leave it empty.
    const char *log;
};

std::vector<DumpCase> dump_cases()
{
    // Limits are tested in pairs. With the 6 hidden bytes, 3066 gives a row of exactly 3072 and
    // loads, while 3067 gives 3073 and fails; keys of 247 and 248 bytes do the same for the index
    // limit.
    return {
        {"tcrow001", column("tcrow001", "big", "tcr3066"), true, ""},
        {"tcrow002", column("tcrow002", "big", "tcr3067"), false, "table tcrow002 exceeds max rowlength (=3072)"},
        {"tckey001", column("tckey001", "k", "tck247") + "I\n:IDNO:001\n:KEYF:" + nm("tckey001.k") + "\n", true, ""},
        {"tckey002", column("tckey002", "k", "tck248") + "I\n:IDNO:001\n:KEYF:" + nm("tckey002.k") + "\n", false,
         "table tckey002 exceeds max indexlength (=247) for index 1"},
        {"tcnof001", ":RELE:6.2\nD\n:DESC:x\n", false, "has no columns"},
        {"tcdom001", column("tcdom001", "x", "tcnone"), false, "search domain 'tcnone' failed"},
        {"tckey003", column("tckey003", "k", "tcnumb") + "I\n:IDNO:001\n:KEYF:" + nm("tckey003.zz") + "\n", false,
         "column tckey003.zz not found in DD"},
        {"tccmb001", "F\n:NAME:tccmb001.c\n:COMB:" + nm("tccmb001.zz") + "\n" + column("tccmb001", "a", "tcnumb"),
         false, "Can't find child column"},
        {"tclen001", "F\n:NAME:tclen001.abcdefghijklmnop\n:DOMA:tcnumb\n", false, "longer than 20"},
        {"tcdef001", column("tcdef001", "a", "tcnama", ":DEFA:" + std::string(3104, 'x') + "\n"), false,
         "longer than 3103"},
        {"tcdep001", column("tcdep001", "ab", "tcnama", ":DEPT:3\n"), true, ""},
    };
}

TEST_F(Dictionary, FixtureDumpsLoadOrFailWith512)
{
    for (const DumpCase &c : dump_cases()) {
        // The dump is written just before the table's first lookup. Each case needs a table name
        // of its own, since a loaded table is answered from the cache.
        inst->write_dump(std::string("d") + c.table, c.text);
        logged.clear();
        vdb_errno = 0;
        DdTable *t = ddtable(c.table);
        EXPECT_EQ(t != nullptr, c.loads) << c.table << ": " << logged;
        if (!c.loads) {
            EXPECT_EQ(vdb_errno, 512) << c.table;
            EXPECT_NE(logged.find(c.log), std::string::npos) << c.table << ": " << logged;
        }
    }
    DdTable *row = ddtable("tcrow001");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->real_len, 3066);
    // The accepted row fills the limit exactly: 3066 data bytes plus 4 for _dlock and 2 for
    // _compnr.
    EXPECT_EQ(row->int_len, 3072);
    DdColumn *arr = ddcolumn("tcdep001.ab");
    ASSERT_NE(arr, nullptr);
    EXPECT_EQ(arr->elements, 3);
    // length covers the whole array, 3 elements of 10 bytes, not a single element.
    EXPECT_EQ(arr->length, 30);
    EXPECT_TRUE(arr->flags & DD_F_ARRAY);
}

TEST_F(Dictionary, DamagedDomainListsFail)
{
    // A set element outside 1-32 fails the whole list; so its columns fail.
    inst->write_dump("dtx.pd", "D\n:NAME:txflag\n:TYPE:p2\n:BEGN:1\n 033~x~X\n");
    inst->write_dump("dtxcom000", column("txcom000", "f", "txflag"));
    EXPECT_EQ(dddomain_with_read("txflag"), nullptr);
    EXPECT_NE(logged.find("outside 1-32"), std::string::npos) << logged;
    EXPECT_EQ(ddtable("txcom000"), nullptr);
    EXPECT_EQ(vdb_errno, 512);
    // A length of 0 is a warning only.
    logged.clear();
    EXPECT_NE(dddomain_with_read("tcbad"), nullptr);
    // The message gives the domain as "bad", without its tc prefix.
    EXPECT_NE(logged.find("WARNING: invalid string len for bad (CLEN): 0"), std::string::npos) << logged;
    // Too few enumeration lines for the count.
    inst->write_dump("dty.pd", "D\n:NAME:tystat\n:TYPE:e2\n:BEGN:5\n 001~a~A\n");
    EXPECT_EQ(dddomain_with_read("tystat"), nullptr);
}

TEST_F(Dictionary, MissingDumpsAndUnsafeNames)
{
    EXPECT_EQ(ddtable("tcnone00"), nullptr);
    // A dump that does not exist gives 513, unlike the 512 of a dump that exists but cannot be
    // used.
    EXPECT_EQ(vdb_errno, 513);
    for (const char *n : {"tc/om000", "tc!om000", "tc;om000", "tc:om000", "tc{om000", "tccom00", " ccom000"}) {
        vdb_errno = 0;
        EXPECT_EQ(ddtable(n), nullptr) << n;
        EXPECT_EQ(vdb_errno, 0) << n;   // refused before any dump is opened
    }
}

TEST_F(Dictionary, NewGenerationInMode3)
{
    inst->write_dump("dtcnew000", column("tcnew000", "a", "tcnumb"));
    inst->write_dump("dtcnew000.new", column("tcnew000", "a", "tcnumb") + column("tcnew000", "b", "tcnumb"));
    inst->write_dump("dtcold000", column("tcold000", "a", "tcnumb"));
    // Mode 3 reads the dumps ending in .new; mode 1, set further down, reads the plain ones.
    init_dd_mode(3);
    DdTable *n = ddtable("tcnew000");
    ASSERT_NE(n, nullptr) << logged;   // its domains come from the current list (no dtc.pd.new)
    // Two dump columns plus _dlock and _compnr; without an index there are no index columns.
    EXPECT_EQ(n->column_count, 2 + 2);
    EXPECT_EQ(ddtable("tcold000"), nullptr);   // no ".new" dump: absent
    init_dd_mode(1);
    DdTable *c = ddtable("tcnew000");
    ASSERT_NE(c, nullptr);
    // Each mode has its own record for the table. After the switch n is compared only as an
    // address and not read.
    EXPECT_NE(c, n);
    EXPECT_EQ(c->column_count, 1 + 2);
    EXPECT_NE(ddtable("tcold000"), nullptr);
    EXPECT_EQ(get_dd_mode(), 1);
}

TEST_F(Dictionary, EnvironmentText)
{
    const char *env = qpdDDGetEnv();
    std::string want = inst->root->root() + "@";
    EXPECT_EQ(std::string(env).compare(0, want.size(), want), 0) << env;
    EXPECT_NE(std::string(env).find(" std"), std::string::npos) << env;
}

// ------------------------------------------------------- table definitions

TEST_F(Dictionary, TableDefinitions)
{
    DbServerList l{};
    ASSERT_EQ(client_get_tabledef("tdpre123", 5, &l), 0) << logged;
    ASSERT_EQ(l.count, 1);
    EXPECT_STREQ(l.link[0]->spec->driver, "oracle");
    // An unquoted comma becomes the byte 1, and a quoted one stays a comma without its quotes. The
    // literal is split in two because the b would otherwise be taken as a further hex digit of the
    // escape.
    EXPECT_STREQ(l.link[0]->spec->specs, "a\x01" "b,c");
    EXPECT_EQ(server_vdb_type(l.link[0]->spec) & SRV_TYPE_MASK, SRV_DRIVER);

    ASSERT_EQ(client_get_tabledef("tdcmp000", 200, &l), 0);
    ASSERT_EQ(l.count, 2);
    // With & both servers are listed, and the + after informix makes that one, the second link,
    // the server for reading.
    EXPECT_EQ(read_driver_for_table("tdcmp000", 200), l.link[1]);
    // Company 300 is not in the line's list 100,200, so no definition applies. The message joins
    // table and company into one name.
    EXPECT_EQ(client_get_tabledef("tdcmp000", 300, &l), -1);
    EXPECT_EQ(vdb_errno, 505);
    EXPECT_NE(logged.find("no server defined for 'tdcmp000300', cannot start driver"), std::string::npos);

    ASSERT_EQ(client_get_tabledef("tdalt000", 1, &l), 0);
    // Servers joined with | count as one link: the second hangs from the first as its alternative
    // and does not add to the count.
    ASSERT_EQ(l.count, 1);
    ASSERT_NE(l.link[0]->alternative, nullptr);
    EXPECT_STREQ(l.link[0]->alternative->spec->driver, "informix");

    ASSERT_EQ(client_get_tabledef("tdaud000", 1, &l), 0);
    // The Y field adds an audit server as a second link. The same text for xqaud000 below gives
    // only one link, so the table's name matters too.
    ASSERT_EQ(l.count, 2);
    EXPECT_EQ(l.link[1]->spec->flags & SRV_TYPE_MASK, SRV_AUDIT);
    EXPECT_STREQ(l.link[1]->spec->specs, "");
    char hosts[64];
    ASSERT_EQ(get_audit_hosts("tdaud000", 1, hosts, sizeof hosts), 0);
    EXPECT_STREQ(hosts, "localhost");
    ASSERT_EQ(client_get_tabledef("xqaud000", 1, &l), 0);
    EXPECT_EQ(l.count, 1);

    // The user list: u2 is not "other".
    ASSERT_EQ(client_get_tabledef("tdusr000", 1, &l), 0);
    EXPECT_STREQ(l.link[0]->spec->driver, "mysql");

    // Eleven servers make the whole lookup fail; the list is not cut to ten.
    EXPECT_EQ(client_get_tabledef("tdmny000", 1, &l), -1);
    EXPECT_NE(logged.find("More than 10 servers defined for table tdmny000"), std::string::npos) << logged;
    EXPECT_EQ(client_get_tabledef("tdbad000", 1, &l), -1);
    // This searches the text gathered since the case began. The definition file is read once per
    // process, so a case added earlier that looks up a definition could use up this message.
    EXPECT_NE(logged.find("without its two ':' skipped: this line has no separators"), std::string::npos) << logged;
    EXPECT_NE(logged.find("Unknown driver type: host1!nosuchdrv"), std::string::npos) << logged;

    // The same text makes the same server record; a 7-character prefix serves nothing.
    DbServerList a{}, b{};
    ASSERT_EQ(client_get_tabledef("tdpre000", 1, &a), 0);
    ASSERT_EQ(client_get_tabledef("tdpre999", 2, &b), 0);
    EXPECT_EQ(a.link[0]->spec, b.link[0]->spec);
    EXPECT_EQ(compare_single_spec(a.link[0], b.link[0]), 0);
    EXPECT_EQ(table_in_driver("tdpre000", a.link[0]->spec), 1);
    EXPECT_EQ(table_in_driver("tdcmp000", a.link[0]->spec), 0);
    EXPECT_EQ(table_fixed_driver("tdpre000"), a.link[0]->spec);
}

}  // namespace
