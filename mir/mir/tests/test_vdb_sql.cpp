// The embedded-SQL built-ins over a fixture dictionary: handles belong to the
// process that parsed them, check-mode parses stay silent, binds hand the
// variables' values to the query, and the callbacks find, read and write
// the program's variables by the column types of a query's values.
#include "mir/mir/vdb_sql.h"

#include <cmath>
#include <cstring>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/user.h"
#include "lib/qp/qp.h"
#include "lib/qpd/qpd.h"
#include "mir/mir/objid.h"
#include "mir/mir/prtable.h"
#include "mir/mir/retry.h"
#include "mir/mir/tests/bi_call.h"
#include "mir/mir/vdb_compnr.h"
#include "tests/support/vse_root.h"

namespace {

// Pads a name with blanks to 17 characters for the KEYF line of the index: "tssql000.numb" has 13
// and gets 4. A name longer than 17 must not be passed, since the unsigned subtraction would wrap
// to a huge count and the string constructor would throw.
std::string nm(const std::string &n) { return n + std::string(17 - n.size(), ' '); }

// Builds the dictionary once for the whole test program. The tests share it, so a changed field or
// length here changes the row layout that the fetch and record tests count on.
struct Installation : ::testing::Environment {
    std::unique_ptr<vse_test::VseRoot> root;
    void SetUp() override
    {
        root = std::make_unique<vse_test::VseRoot>();
        set_vse(root->root().c_str());
        std::strcpy(user_info.pacc, "std");
        user_info.language = '2';
        // The suffix std is the same as the package set in user_info.pacc, and the line points to
        // the dd directory below the root, where the files of the next two writes go.
        root->write("lib/fd" VSE_RELEASE ".std", "*:" + root->root() + "/dd\n");
        // Three domains, one for each kind the tests bind and fetch: a text of 10, a long and a
        // double. The table below uses each of them for one field.
        root->write("dd/dts.pd/dts.pd",
                    "D\n:NAME:tsnama\n:TYPE:s\n:CLEN:10\n"
                    "D\n:NAME:tsnumb\n:TYPE:l\n"
                    "D\n:NAME:tsamnt\n:TYPE:d\n:DIGV:9\n:DIGA:2\n");
        const std::string t = "tssql000";
        root->write("dd/dtssql/dtssql000", "F\n:NAME:" + t + ".nama\n:DOMA:tsnama\n" +
                                               "F\n:NAME:" + t + ".numb\n:DOMA:tsnumb\n" +
                                               "F\n:NAME:" + t + ".amnt\n:DOMA:tsamnt\n" +
                                               "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + nm(t + ".numb") + "\n");
        // Comes last, after the root, the package, the language and the dictionary files are set
        // up.
        init_local_dd();
    }
    void TearDown() override { root.reset(); }
};
// Registered during static initialisation, so it is in place before the tests run. GoogleTest
// takes ownership of the object; the variable exists only to make the call happen and is never
// read.
[[maybe_unused]] auto *installation = ::testing::AddGlobalTestEnvironment(new Installation);

// Gives each test a process with an empty handle table of its own, so that handles and open
// queries do not carry over from one test to the next.
struct Sql : bi_test::Call {
    ObjectIdTable *ids[OBJID_KINDS] = {};
    void SetUp() override
    {
        // The base class goes first, because the lines below change the process it has prepared.
        bi_test::Call::SetUp();
        process.object_ids = ids;
        init_sql_funcs();
        process.db_session = 0;
    }
    void TearDown() override
    {
        // Queries and table entries belong to the process, so they are released while it still
        // exists and before the base class takes its state down.
        close_sql_list(&process);
        free_all_pr_tables(&process);
        bi_test::Call::TearDown();
    }
    // With check left at -1 the built-in is called with one argument only; 0 or more is passed on
    // as a second argument. Calls with the argument absent and with it given can thus both be
    // tested.
    int32_t parse(const std::string &text, int check = -1)
    {
        std::vector<VmValueCell *> args = {str(text)};
        if (check >= 0) args.push_back(lng(check));
        return l("sql.parse", args);
    }
    // Kind 1 is the handle kind of queries. The cast is unchecked, so pass only a handle that
    // parse returned and that is still open.
    SqlQuery *query(int32_t handle) { return static_cast<SqlQuery *>(id_to_pointer(1, handle)); }
    // Walks the query's linked list of host variables and compares names exactly. The result is
    // nullptr when the query has no variable of that name, so assert on it before reading a value.
    QpcHostvar *hostvar(SqlQuery *q, const char *name)
    {
        for (QpcHostvar *v = q->hostvars; v; v = v->next)
            if (std::strcmp(v->name, name) == 0) return v;
        return nullptr;
    }
    VmValueCell *sym(const char *name) { return get_symbol(name); }
};

TEST_F(Sql, ParseListsTheQueryWithItsRetryState)
{
    int32_t plain = parse("select tssql000.nama from tssql000");
    ASSERT_GT(plain, 0);
    EXPECT_EQ(get_lval(&error), 0);
    SqlListEntry *e = get_sql_list(query(plain));
    ASSERT_NE(e, nullptr);
    // A query without a retry clause is listed with state -3, one parsed with "with retry" with
    // -2. Both differ from the -1 that saving without a retry point returns below.
    EXPECT_EQ(e->retry_state, -3);
    int32_t retry = parse("select tssql000.nama from tssql000 order by tssql000.nama with retry");
    ASSERT_GT(retry, 0);
    ASSERT_NE(get_sql_list(query(retry)), nullptr);
    EXPECT_EQ(get_sql_list(query(retry))->retry_state, -2);
    // Newest first.
    EXPECT_EQ(static_cast<SqlListEntry *>(process.sql_queries)->query, query(retry));
    // Without a retry point nothing is saved.
    EXPECT_EQ(mir_sql_save_retry(), -1);
}

TEST_F(Sql, ASyntaxErrorInCheckModeGivesZeroWithoutAMessage)
{
    testing::internal::CaptureStderr();
    // The 1 turns check mode on. The text is the same as in the second half of the test, so the
    // argument alone accounts for the different output.
    int32_t h = parse("select from where", 1);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(h, 0);
    EXPECT_EQ(out, "");
    EXPECT_FALSE(_cpu.status & CPU_ERROR);
    EXPECT_EQ(process.sql_queries, nullptr);
    // Check mode silences the message but not the result: the program can still see from the error
    // variable that the text was wrong.
    EXPECT_NE(get_lval(&error), 0);
    // Outside check mode the same text is reported.
    testing::internal::CaptureStderr();
    EXPECT_EQ(parse("select from where"), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("errors during scanning/parsing"), std::string::npos);
}

TEST_F(Sql, HandlesOfOtherProcessesAndClosedHandlesAreRefused)
{
    int32_t h = parse("select tssql000.nama from tssql000");
    ASSERT_GT(h, 0);
    SqlQuery *q = query(h);
    // The same handle seen from a second process of the VM.
    ProcessHeader other{};
    // The second process has its own, empty handle table, so the number in h means nothing there
    // although the query is still open.
    ObjectIdTable *other_ids[OBJID_KINDS] = {};
    other.object_ids = other_ids;
    other.pid = 4;
    other.memory_id = mal_reserve_id(0, 4096);
    // The built-ins take the calling process from this global. It has to point back to the
    // fixture's process before the query can be used again.
    proces_header = &other;
    // 77 is only a marker: if one of the refused calls set the error variable, the check after
    // them would no longer find it.
    put_lval(&error, 77);
    EXPECT_EQ(l("sql.exec", {lng(h)}), -1);
    EXPECT_EQ(l("sql.fetch", {lng(h)}), -1);
    EXPECT_EQ(l("sql.close", {lng(h)}), -1);
    EXPECT_EQ(get_lval(&error), 77);   // e untouched
    proces_header = &process;
    mal_free_id(other.memory_id);
    // Still open for its own process; gone after close.
    EXPECT_EQ(get_sql_list(q)->query, q);
    EXPECT_EQ(l("sql.close", {lng(h)}), 0);
    EXPECT_EQ(process.sql_queries, nullptr);
    EXPECT_EQ(l("sql.exec", {lng(h)}), -1);
    EXPECT_EQ(l("sql.break", {lng(h)}), -1);
    // 0 is what parse returns on failure, so a program that goes on without checking its handle
    // gets -1 here as well.
    EXPECT_EQ(l("sql.exec", {lng(0)}), -1);
}

TEST_F(Sql, BindsGiveTheVariablesValuesToTheQuery)
{
    // One variable for each kind: n is compared with a long field, s with a text and d with a
    // double. Each value therefore ends in a different member of its host variable: lval, sval or
    // dval.
    int32_t h = parse("select tssql000.nama from tssql000 where tssql000.numb = :n and tssql000.nama = :s "
                      "and tssql000.amnt > :d");
    ASSERT_GT(h, 0);
    SqlQuery *q = query(h);
    EXPECT_EQ(l("sql.where.bind", {lng(h), str("n"), lng(42)}), 0);
    // sql.bind.input fills the same list of host variables as sql.where.bind. The variable is 10
    // long, yet the query sees "abc" as a text ending after three characters.
    EXPECT_EQ(l("sql.bind.input", {lng(h), str("s"), str("abc", 10)}), 0);
    EXPECT_EQ(l("sql.where.bind", {lng(h), str("d"), dbl(2.5)}), 0);
    ASSERT_NE(hostvar(q, "n"), nullptr);
    EXPECT_EQ(hostvar(q, "n")->lval, 42);
    EXPECT_STREQ(hostvar(q, "s")->sval, "abc");
    // dval is a pointer, unlike lval, and has to be checked before its value is read.
    ASSERT_NE(hostvar(q, "d")->dval, nullptr);
    EXPECT_EQ(hostvar(q, "d")->dval->value, 2.5);
    // An array cannot be bound; the process ends with the message.
    std::string err = reported("sql.where.bind", {lng(h), str("n"), array(SYM_LONG, {3})});
    EXPECT_NE(err.find("Array not implemented"), std::string::npos) << err;
}

TEST_F(Sql, SelectBindStoresTheVariableInTheSelectPart)
{
    int32_t h = parse("select tssql000.numb:x from tssql000");
    ASSERT_GT(h, 0);
    VmValueCell *x = lng(0);
    EXPECT_EQ(l("sql.select.bind", {lng(h), str("x"), x}), 0);
    // Compares addresses: the select part refers to the program's own cell and not to a copy of
    // its value.
    EXPECT_EQ(query(h)->query->select->handle, x);
    VmValueCell *odd = cell();
    // A combination of flags that is neither long, double nor text, to reach the branch that
    // refuses a kind it cannot bind.
    odd->flags = SYM_POINTER | SYM_FUNCTION;
    std::string err = reported("sql.select.bind", {lng(h), str("x"), odd});
    EXPECT_NE(err.find("Unimplemented type"), std::string::npos) << err;
}

// Fetching straight after the parse leaves out sql.exec. The call gives -1 and a message, but the
// query stays open: sql.break still accepts the handle with 0, where a closed one would give -1.
TEST_F(Sql, FetchOfAQueryNotExecutedFailsAndEndsInTheErrorPolicy)
{
    int32_t h = parse("select tssql000.nama from tssql000");
    ASSERT_GT(h, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(l("sql.fetch", {lng(h)}), -1);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Query should be in Exec Status"), std::string::npos) << out;
    EXPECT_EQ(l("sql.break", {lng(h)}), 0);
}

TEST_F(Sql, CloseSqlListClosesEveryQuery)
{
    int32_t a = parse("select tssql000.nama from tssql000");
    int32_t b = parse("select tssql000.numb from tssql000");
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    // Taken while the handles are still valid. After the close these pointers are only compared
    // with the entries of the list, never followed.
    SqlQuery *qa = query(a), *qb = query(b);
    close_sql_list(&process);
    EXPECT_EQ(process.sql_queries, nullptr);
    // Closing has to take the queries out of the global list too, not just out of the process's
    // own; an entry left behind would point to a closed query.
    for (SqlQuery *q = sql_top_list; q; q = q->next) {
        EXPECT_NE(q, qa);
        EXPECT_NE(q, qb);
    }
}

// ------------------------------------------------------------- callbacks

TEST_F(Sql, PutStoresEachColumnTypeAsItsKind)
{
    // One value as a query delivers it: the column type, the raw bytes, and the kind and number
    // expected in the variable. A double holds each 32-bit integer exactly, so one member serves
    // both kinds.
    struct Case {
        int type;
        std::vector<unsigned char> bytes;
        uint32_t kind;
        double want;
    };
    // The float and the double are copied in the machine's own byte order, while the integers in
    // the table are written with the highest byte first.
    float f = 1.23456f;
    unsigned char fb[4];
    std::memcpy(fb, &f, 4);
    double d = -7.125;
    unsigned char db[8];
    std::memcpy(db, &d, 8);
    // Traced: type 1 is unsigned, so FF gives 255; type 2 is signed, so FF FE gives -2; type 3
    // reads FF FE EE 90 as -70000. In the last row the single byte 12 is filled up with zero bytes
    // on the right, which makes it the highest byte of the long.
    const Case cases[] = {
        {1, {0xFF}, SYM_LONG, 255},
        {11, {0x07}, SYM_LONG, 7},
        {2, {0xFF, 0xFE}, SYM_LONG, -2},
        {3, {0xFF, 0xFE, 0xEE, 0x90}, SYM_LONG, -70000},
        {8, {0x00, 0x01, 0x00, 0x00}, SYM_LONG, 65536},
        {4, {fb[0], fb[1], fb[2], fb[3]}, SYM_DOUBLE, 1.23},
        {5, {db[0], db[1], db[2], db[3], db[4], db[5], db[6], db[7]}, SYM_DOUBLE, -7.125},
        {3, {0x12}, SYM_LONG, 0x12000000},   // a short value is padded, never read past
    };
    for (const Case &c : cases) {
        VmValueCell *v = c.kind == SYM_LONG ? lng(0) : dbl(0);
        // The first number is the count of elements, here one. The second is 2 for type 4, where
        // 1.23456 is expected to arrive as 1.23; the other types pass 0.
        const int info[3] = {1, c.type == 4 ? 2 : 0, 0};
        mir_sql_put_extvar(v, c.bytes.data(), c.type, int(c.bytes.size()), info);
        // The tolerance is tight on purpose: 1.23 held as a float is off by about 2e-8 and would
        // fail, so the rounding has to be done in double.
        if (c.kind == SYM_LONG) EXPECT_EQ(get_lval(v), int32_t(c.want)) << c.type;
        else EXPECT_NEAR(get_dval(v), c.want, 1e-9) << c.type;
    }
    // The length 3 decides, not the end of the source: "abc" is taken from "abcdefgh" and the
    // fixed text of 6 is filled with blanks.
    VmValueCell *s = str("", 6, SYM_FIXED);
    mir_sql_put_extvar(s, "abcdefgh", 6, 3, nullptr);
    EXPECT_EQ(text_of(s), "abc   ");
    // Type 0 is a whole row of raw bytes. The variable holds 4, so the last two of the 6 bytes are
    // dropped.
    VmValueCell *row = str("", 4);
    mir_sql_put_extvar(row, "\1\2\3\4\5\6", 0, 6, nullptr);
    EXPECT_EQ(text_of(row), std::string("\1\2\3\4", 4));
    testing::internal::CaptureStderr();
    mir_sql_put_extvar(lng(0), "\0\0\0\0", 13, 4, nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Illegal type 13 in mir_sql_put_extvar"), std::string::npos);
}

TEST_F(Sql, ArraysReceiveAsManyElementsAsBothSidesHave)
{
    // Three texts of 10 receive a 24-byte value of 3 elements: 8 characters
    // each, padded with two blanks.
    VmValueCell *texts = array(SYM_STRING, {3, 10});
    const int info3[3] = {3, 0, 0};
    mir_sql_put_extvar(texts, "aaaaaaaabbbbbbbbcccccccc", 6, 24, info3);
    EXPECT_EQ(std::string(data<char>(texts), 30), "aaaaaaaa  bbbbbbbb  cccccccc  ");
    // Longs from 2-byte integers: the column has 2, the array 3 elements.
    VmValueCell *longs = array(SYM_LONG, {3});
    // The marker shows that an element without a matching column value keeps what it had.
    data<int32_t>(longs)[2] = 99;
    const int info2[3] = {2, 0, 0};
    const unsigned char shorts[] = {0x00, 0x05, 0xFF, 0xFF};
    // 4 bytes for 2 elements make 2 bytes each: 00 05 gives 5 and FF FF gives -1.
    mir_sql_put_extvar(longs, shorts, 2, 4, info2);
    EXPECT_EQ(data<int32_t>(longs)[0], 5);
    EXPECT_EQ(data<int32_t>(longs)[1], -1);
    EXPECT_EQ(data<int32_t>(longs)[2], 99);
    // Two dimensions of numbers are too many.
    testing::internal::CaptureStderr();
    mir_sql_put_extvar(array(SYM_LONG, {2, 2}), shorts, 2, 4, info2);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Too many dimensions"), std::string::npos);
}

TEST_F(Sql, GetGivesLongsDoublesAndTextsAndRefusesArrays)
{
    // The callback writes one member and tells through kind which one it is: 3 for the long, 5 for
    // the double, 6 for the text.
    union {
        int32_t l;
        double d;
        const char *s;
    } slot{};
    int kind = 0, length = 0;
    EXPECT_EQ(mir_sql_get_extvar(lng(-5), &slot, &kind, &length), 0);
    EXPECT_EQ(kind, 3);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(slot.l, -5);
    EXPECT_EQ(mir_sql_get_extvar(dbl(0.5), &slot, &kind, &length), 0);
    EXPECT_EQ(kind, 5);
    EXPECT_EQ(slot.d, 0.5);
    EXPECT_EQ(mir_sql_get_extvar(str("xyz", 5), &slot, &kind, &length), 0);
    EXPECT_EQ(kind, 6);
    // The length is that of the variable, 5, not that of its contents. For this reason only the
    // first three characters are compared.
    EXPECT_EQ(length, 5);
    EXPECT_EQ(std::string(slot.s, 3), "xyz");
    EXPECT_EQ(mir_sql_get_extvar(array(SYM_LONG, {2}), &slot, &kind, &length), -1);
}

TEST_F(Sql, CreateFindsVariablesFieldsAndTables)
{
    int size = 0;
    void *table = nullptr;
    // A field name makes the table's record with its field symbols.
    auto *field = static_cast<VmValueCell *>(mir_sql_crt_extvar("tssql000.numb", 1, &table, &size, 0));
    ASSERT_NE(field, nullptr);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(static_cast<PrTable *>(table)->table, ddtable("tssql000"));
    // The cell returned is the one the symbol table knows by that name, so the program and the
    // query work on the same variable.
    EXPECT_EQ(field, sym("tssql000.numb"));
    // A table gives its record variable.
    auto *record = static_cast<VmValueCell *>(mir_sql_crt_extvar("tssql000", 2, &table, &size, 0));
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->name, "rcd.ttssql000");
    EXPECT_EQ(size, ddtable("tssql000")->int_len);
    // A whole row into it reaches the fields at fill time.
    std::vector<unsigned char> row(ddtable("tssql000")->int_len, 0);
    const DdColumn *numb = ddcolumn("tssql000.numb");
    // The long is stored with its highest byte first, so offset + 3 is its lowest byte and the
    // field reads 9.
    row[numb->offset + 3] = 9;
    mir_sql_put_extvar(record, row.data(), 0, int(row.size()), nullptr);
    mir_sql_fill_cols();
    EXPECT_EQ(get_lval(field), 9);
    // A table handle held in a variable.
    PrTable *entry = find_or_creat_pr_table(nullptr, "tssql000", 1);
    // A program holds a table as a number, so the entry is registered under the table kind and its
    // number is kept in a long variable.
    VmValueCell *handle = lng(pointer_to_id(PR_TABLE_ID_KIND, entry));
    handle->name = "th";
    // Linking makes the variable findable by name; without it "th" would be an undefined symbol.
    hash_link(_cpu.symbol_hash, handle);
    // Cleared before each call, so that a pointer left by an earlier one cannot pass for a result.
    table = nullptr;
    EXPECT_EQ(mir_sql_crt_extvar("th", 4, &table, &size, 0), handle);
    EXPECT_EQ(table, entry);
    table = nullptr;
    // Type 2 also accepts the name of a variable that holds a table handle, not only the name of a
    // table as above.
    EXPECT_EQ(mir_sql_crt_extvar("th", 2, &table, &size, 0), handle);
    EXPECT_EQ(table, entry);
    // Names that are nothing.
    testing::internal::CaptureStderr();
    // Three different failures, each with its own message: a column name without a point, a name
    // that no variable has, and a type the callback does not know.
    EXPECT_EQ(mir_sql_crt_extvar("nopoint", 1, &table, &size, 0), nullptr);
    EXPECT_EQ(mir_sql_crt_extvar("nosuch", 3, nullptr, &size, 0), nullptr);
    EXPECT_EQ(mir_sql_crt_extvar("x", 9, nullptr, &size, 0), nullptr);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Illegal column name 'nopoint'"), std::string::npos) << out;
    EXPECT_NE(out.find("Undefined symbol nosuch (type 3) used in query"), std::string::npos) << out;
    EXPECT_NE(out.find("Unexpected type 9 in mir_sql_var"), std::string::npos) << out;
}

TEST_F(Sql, ErrorsAreShownUnlessBypassed)
{
    testing::internal::CaptureStderr();
    mir_sql_error(1, "first text");
    VmValueCell *bypass = lng(1);
    bypass->name = "error.bypass";
    // Linked between the two errors, so the first is shown and the second is held back by the
    // value 1 of the variable.
    hash_link(_cpu.symbol_hash, bypass);
    mir_sql_error(2, "second text");
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("first text"), std::string::npos) << out;
    EXPECT_EQ(out.find("second text"), std::string::npos) << out;
}

// ------------------------------------------------------------- company table

TEST_F(Sql, CompanyTableWithoutDictionaryEntryGives513EachTime)
{
    // Run twice to show that the first failure is not remembered in a way that changes the result
    // or silences the message.
    for (int i = 0; i < 2; ++i) {
        testing::internal::CaptureStderr();
        // Starts as an address that is not null, so that the check below proves the function
        // cleared it. It must not be followed.
        char *value = reinterpret_cast<char *>(1);
        EXPECT_EQ(tadv999_compnr(100, &value), 513);
        EXPECT_EQ(value, nullptr);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("Can't open dd_table of xqadv999"), std::string::npos);
    }
}

TEST_F(Sql, CompanyCheckSwitchesTheCompanyAndTheTablesFollow)
{
    process.company = 100;
    PrTable *entry = find_or_creat_pr_table(nullptr, "tssql000", 1);
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(entry->company, nullptr);
    put_lval(entry->company, 100);
    // The current company: 1, and no table is touched.
    EXPECT_EQ(l("compnr.check", {lng(100)}), 1);
    EXPECT_EQ(get_lval(entry->company), 100);
    // Another one: the tables' company variables follow the new default.
    EXPECT_EQ(l("compnr.check", {lng(200)}), 1);
    EXPECT_EQ(process.company, 200);
    // The variable gets -1 and not 200; the number of the new company is kept in process.company
    // alone.
    EXPECT_EQ(get_lval(entry->company), -1);
}

}  // namespace
