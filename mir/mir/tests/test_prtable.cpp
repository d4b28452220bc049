// Table records against fixture dictionary dumps: the record buffer bytes of
// every column type after packing the field symbols and the values after
// unpacking, arrays and combined columns, linking field and record names,
// the '$' toggle of name lookups, and the table built-ins (strip flags, key
// comparison, rounding to the domains).
#include "mir/mir/prtable.h"

#include <cmath>
#include <cstring>

#include "lib/al_1/decimal.h"
#include "lib/al_1/env.h"
#include "lib/al_1/user.h"
#include "lib/qpd/qpd.h"
#include "mir/mir/tests/bi_call.h"
#include "tests/support/dd_fixture.h"

namespace {

// Domains: rounding mode 2 (away from zero) and 0 (truncate) for the floats
// and doubles, 2 decimals each; a float domain that gives no digits.
const char *domains =
    "D\n:NAME:tpint\n:TYPE:i\n"
    "D\n:NAME:tpbyte\n:TYPE:b\n"
    "D\n:NAME:tplong\n:TYPE:l\n"
    "D\n:NAME:tpfup\n:TYPE:f\n:DIGA:2\n:RNNO:2\n"
    "D\n:NAME:tpftr\n:TYPE:f\n:DIGA:2\n:RNNO:0\n"
    "D\n:NAME:tpdup\n:TYPE:d\n:DIGA:2\n:RNNO:2\n"
    "D\n:NAME:tpdtr\n:TYPE:d\n:DIGA:2\n:RNNO:0\n"
    "D\n:NAME:tpfany\n:TYPE:f\n"
    "D\n:NAME:tpname\n:TYPE:s\n:CLEN:6\n";

// Builds one field entry of the dump. extra holds further lines, and each has to end with its own
// newline.
std::string field(const std::string &col, const std::string &domain, const std::string &extra = "")
{
    return "F\n:NAME:tptst000." + col + "\n:DOMA:" + domain + "\n" + extra;
}
// Names in the :COMB: and :KEYF: lists are joined without a separator, each blank-padded to 17
// characters. n must not be longer than 17, or the unsigned subtraction wraps round.
std::string nm(const std::string &n) { return n + std::string(17 - n.size(), ' '); }

// The combined column is made of name and lval, which are also columns of their own, so packing it
// can be checked against their values. The single index is on lval.
std::string table_dump()
{
    return field("ival", "tpint") + field("bval", "tpbyte") + field("lval", "tplong") +
           field("fup", "tpfup") + field("ftr", "tpftr") + field("dup", "tpdup") + field("dtr", "tpdtr") + field("fany", "tpfany") +
           field("name", "tpname", ":DEFA:abc\n") + field("larr", "tplong", ":DEPT:3\n") +
           field("darr", "tpdup", ":DEPT:2\n") + field("sarr", "tpname", ":DEPT:2\n") +
           "F\n:NAME:tptst000.comb\n:COMB:" + nm("tptst000.name") + nm("tptst000.lval") + "\n" +
           "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + nm("tptst000.lval") + "\n";
}

// Registration happens during static initialization, before any test runs. The pointer itself is
// not needed, and the lambda supplies the file texts when it is called.
[[maybe_unused]] vse_test::LocalDictionary *installation = vse_test::add_local_dictionary(
    [] {
        return vse_test::LocalDictionary::Files{{"dd/dtp.pd/dtp.pd", domains}, {"dd/dtptst/dtptst000", table_dump()}};
    });

// Holds the table record of tptst000 for the current process. Tests set field symbols, call
// fill_record to pack them into t->record, and call extract_fields to unpack the buffer into the
// same symbols.
struct TableRecords : bi_test::Call {
    PrTable *t = nullptr;
    void SetUp() override
    {
        bi_test::Call::SetUp();
        // Mode 1 gives the table's regular entry with a record buffer and field symbols; mode 2,
        // used further down, gives an extra entry without a buffer.
        t = find_or_creat_pr_table(nullptr, "tptst000", 1);
        ASSERT_NE(t, nullptr);
    }
    void TearDown() override
    {
        // The table records hang on the process, so they are freed before the base class takes its
        // state down.
        free_all_pr_tables(&process);
        bi_test::Call::TearDown();
    }
    // Gives null for an unknown name. Most tests use the result unchecked, so the names they pass
    // must exist.
    VmValueCell *sym(const char *name) { return static_cast<VmValueCell *>(hash_search(_cpu.symbol_hash, name)); }
    const DdColumn *col(const char *name) { return ddcolumn(name); }
    // Points into the live buffer, not at a copy. The name must be a column of the table, since
    // the lookup result is not checked.
    unsigned char *at(const char *name) { return t->record + col(name)->offset; }
    static std::string hex(const unsigned char *p, int n)
    {
        std::string s;
        // Two hex digits and the closing null fit; the unsigned char type keeps %02X from printing
        // more than two digits.
        char b[4];
        for (int i = 0; i < n; ++i) {
            std::snprintf(b, sizeof b, "%02X", p[i]);
            s += b;
        }
        return s;
    }
};

TEST_F(TableRecords, IntegersAreStoredMostSignificantFirstAndReadBack)
{
    // bytes is the stored width, and back is what unpacking yields. They differ from the input for
    // the byte column alone: 300 is 0x12C, 0x2C is stored, and 44 comes back.
    struct Case { const char *field; int32_t value; int bytes; const char *stored; int32_t back; };
    const Case cases[] = {
        {"tptst000.ival", -2, 2, "FFFE", -2},
        {"tptst000.ival", 32767, 2, "7FFF", 32767},
        {"tptst000.bval", 300, 1, "2C", 44},            // the low 8 bits, unsigned
        {"tptst000.bval", -1, 1, "FF", 255},
        {"tptst000.lval", -70000, 4, "FFFEEE90", -70000},
        {"tptst000.lval", 0x12345678, 4, "12345678", 0x12345678},
    };
    for (const Case &c : cases) {
        put_lval(sym(c.field), c.value);
        fill_record(t);
        EXPECT_EQ(hex(at(c.field), c.bytes), c.stored) << c.field << " " << c.value;
        // Clearing the symbol first means that the value checked next can only have come from the
        // record.
        put_lval(sym(c.field), 0);
        extract_fields(t);
        EXPECT_EQ(get_lval(sym(c.field)), c.back) << c.field << " " << c.value;
    }
}

TEST_F(TableRecords, FloatsAreRoundedByTheDomainAndDoublesKeepTheirBits)
{
    put_dval(sym("tptst000.fup"), 1.005);
    put_dval(sym("tptst000.ftr"), 1.005);
    const double odd = 0.1 + 0.2;   // not a two-decimal value: must come back unchanged
    put_dval(sym("tptst000.dup"), odd);
    fill_record(t);
    float f = 1.005f;
    // Packing does not round: the buffer holds the plain float 1.005f. Rounding by the domain
    // happens on unpacking.
    EXPECT_EQ(std::memcmp(at("tptst000.fup"), &f, 4), 0);   // machine byte order
    extract_fields(t);
    // 1.005f is really about 1.004999995, so rounding to the nearest hundredth would give 1.00.
    // Getting 1.01 shows that any remainder is rounded away from zero.
    EXPECT_DOUBLE_EQ(get_dval(sym("tptst000.fup")), 1.01);  // away from zero
    EXPECT_DOUBLE_EQ(get_dval(sym("tptst000.ftr")), 1.0);   // truncated
    double back = get_dval(sym("tptst000.dup"));
    // Compared as bytes, because 0.30000000000000004 must not turn into 0.3 even though this
    // domain has two decimals.
    EXPECT_EQ(std::memcmp(&back, &odd, 8), 0);
}

// Without digits in its domain a float keeps its fraction: what the record
// holds is what comes back (3.5 is not 3, 1e-30 not 0).
TEST_F(TableRecords, FloatsOfADomainWithoutDigitsComeBackAsStored)
{
    for (double v : {3.5, 2.5, -7.25, 1e-30, 0.1, 123456.789}) {
        put_dval(sym("tptst000.fany"), v);
        fill_record(t);
        put_dval(sym("tptst000.fany"), 0);
        extract_fields(t);
        // The expected value goes through float as well: 0.1 and 123456.789 have no exact float,
        // so comparing with v itself would fail.
        EXPECT_EQ(get_dval(sym("tptst000.fany")), double(float(v))) << v;
    }
}

TEST_F(TableRecords, StringsAndArraysMoveByteForByte)
{
    VmValueCell *name = sym("tptst000.name");
    EXPECT_EQ(text_of(name), "abc   ");   // the default row
    _Strcpy(name, "xyzuvw", 6);
    VmValueCell *larr = sym("tptst000.larr");
    // These checks are fatal because the memcpy calls below write fixed sizes into the arrays'
    // storage; a smaller array would be overrun.
    ASSERT_TRUE(larr->flags & SYM_ARRAY);
    ASSERT_EQ(larr->size, 3);
    const int32_t longs[3] = {1, -2, 70000};
    std::memcpy(larr->value.p.data, longs, sizeof longs);
    VmValueCell *darr = sym("tptst000.darr");
    ASSERT_EQ(darr->size, 2);
    const double doubles[2] = {0.1 + 0.2, -1e300};
    std::memcpy(darr->value.p.data, doubles, sizeof doubles);
    VmValueCell *sarr = sym("tptst000.sarr");
    ASSERT_EQ(sarr->dims, 2);
    // Two elements of six characters lie side by side with no terminator: "first " and "second".
    std::memcpy(sarr->value.p.data, "first second", 12);
    fill_record(t);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(at("tptst000.name")), 6), "xyzuvw");
    // Array elements are stored like single longs, most significant byte first: 70000 is
    // 0x00011170. The doubles below keep machine order.
    EXPECT_EQ(hex(at("tptst000.larr"), 12), "00000001FFFFFFFE00011170");
    EXPECT_EQ(std::memcmp(at("tptst000.darr"), doubles, 16), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(at("tptst000.sarr")), 12), "first second");

    // All four symbols are overwritten before unpacking, so that leftovers cannot pass for values
    // read from the record.
    std::memset(larr->value.p.data, 0, 12);
    std::memset(darr->value.p.data, 0, 16);
    std::memset(sarr->value.p.data, ' ', 12);
    _Strcpy(name, "", 0);
    extract_fields(t);
    EXPECT_EQ(text_of(name), "xyzuvw");
    EXPECT_EQ(std::memcmp(larr->value.p.data, longs, 12), 0);
    EXPECT_EQ(std::memcmp(darr->value.p.data, doubles, 16), 0);
    EXPECT_EQ(std::string(sarr->value.p.data, 12), "first second");
}

TEST_F(TableRecords, OnlyColumnsWithFieldSymbolsAreTouched)
{
    put_lval(sym("tptst000.lval"), 7);
    // t->columns runs parallel to t->table->columns, and a null entry means that the column has no
    // symbol in the program.
    t->columns[0] = nullptr;   // whichever column sorts first loses its symbol
    const DdColumn *first = &t->table->columns[0];
    // A marker byte that packing must leave alone. lval is checked afterwards to show that the
    // other columns are still packed.
    std::memset(t->record + first->offset, 0xAB, 1);
    fill_record(t);
    EXPECT_EQ(t->record[first->offset], 0xAB);
    EXPECT_EQ(hex(at("tptst000.lval"), 4), "00000007");
}

TEST_F(TableRecords, FindOrCreateKeepsOneEntryPerTableAndExtraEntriesApart)
{
    EXPECT_EQ(find_or_creat_pr_table(nullptr, "tptst000", 1), t);
    // A trailing blank in the table name makes no difference, nor does passing the process in
    // place of null.
    EXPECT_EQ(find_or_creat_pr_table(&process, "tptst000 ", 1), t);
    PrTable *extra = find_or_creat_pr_table(nullptr, "tptst000", 2);
    ASSERT_NE(extra, nullptr);
    EXPECT_NE(extra, t);
    EXPECT_EQ(extra->record, nullptr);
    EXPECT_EQ(extra->flags, 2);
    free_pr_table(&process, extra);
    EXPECT_EQ(find_or_creat_pr_table(nullptr, "tptst000", 2), extra);   // the first free entry
    EXPECT_EQ(find_or_creat_pr_table(nullptr, "tpnone00", 1), nullptr);
    EXPECT_EQ(find_or_creat_pr_table(nullptr, "", 1), nullptr);
    // Entries come in blocks of 32: the 33rd takes a new block.
    for (int i = 0; i < 40; ++i) ASSERT_NE(find_or_creat_pr_table(nullptr, "tptst000", 2), nullptr);
    // t, extra and the 40 new entries make 42: 32 fill the first block and 10 go into the second.
    int blocks = 0;
    for (auto *b = static_cast<PrTableBlock *>(process.table_records); b; b = b->next) ++blocks;
    EXPECT_EQ(blocks, 2);
    // Freed entries are taken again, newest block first.
    PrTable *newest = &static_cast<PrTableBlock *>(process.table_records)->entries[0];
    free_pr_table(&process, extra);
    free_pr_table(&process, newest);
    // The search starts in the newest block, whose entry 0 was just freed. The next free one there
    // is entry 10, so extra in the older block is passed over although it is free too.
    EXPECT_EQ(find_or_creat_pr_table(nullptr, "tptst000", 2), newest);
    EXPECT_EQ(find_or_creat_pr_table(nullptr, "tptst000", 2), newest + 10);   // after the 10 in use
    EXPECT_EQ(find_or_creat_pr_table(nullptr, "tptst000", 1), t);
}

TEST_F(TableRecords, FieldAndRecordNamesLink)
{
    // "rcd.t" followed by the table name stands for the whole row. Its data pointer is the record
    // buffer itself, so a change to the buffer shows in the symbol at once.
    VmValueCell *rec = file_field_link(nullptr, "rcd.ttptst000", nullptr);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->flags, 0xA64u);
    EXPECT_EQ(rec->size, t->table->int_len);
    EXPECT_EQ(rec->value.p.data, reinterpret_cast<char *>(t->record));
    EXPECT_EQ(comb_parts(rec), t);
    EXPECT_EQ(file_field_link(nullptr, "tptst000.lval", nullptr), sym("tptst000.lval"));

    struct Case { const char *name; bool found; };
    const Case cases[] = {
        {"nodot", false}, {"tptst000.nosuch", false}, {"tpnone00.x", false},
        {"rcd.tpnone00", false}, {"", false}, {"tptst000.ival", true},
    };
    for (const Case &c : cases) EXPECT_EQ(file_field_link(nullptr, c.name, nullptr) != nullptr, c.found) << c.name;

    // With a cell: it must be a dictionary name of an existing column.
    VmValueCell *plain = lng(0);
    plain->name = "tptst000.lval";
    EXPECT_EQ(file_field_link(nullptr, "tptst000.lval", plain), nullptr);
    plain->flags |= SYM_DD_NAME;
    EXPECT_EQ(file_field_link(nullptr, "tptst000.lval", plain), plain);
    plain->name = "tptst000.nosuch";
    EXPECT_EQ(file_field_link(nullptr, "tptst000.nosuch", plain), nullptr);
}

TEST_F(TableRecords, FieldSymbolsAreMadeForAProgramWithoutTheTableYet)
{
    // A process that has none of the table's names yet: the loader's first
    // reference creates the table record.
    free_all_pr_tables(&process);
    _cpu.symbol_hash = creat_hash_tbl(&sample, &sample.hash_link, &sample.name, 31, HASH_KEY_POINTER, nullptr);
    // The live _cpu and the copy saved in the process must name the same table, or symbols would
    // be made in one and looked up in the other.
    process.cpu.symbol_hash = _cpu.symbol_hash;
    VmValueCell *f = file_field_link(&process, "tptst000.dup", nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->flags & (SYM_KIND | SYM_DD_NAME), SYM_DOUBLE | SYM_DD_NAME);
    ASSERT_NE(process.table_records, nullptr);
    // Asking for one field brings in the whole table, including the symbol of its row.
    EXPECT_NE(sym("rcd.ttptst000"), nullptr);
}

TEST_F(TableRecords, SearchNameTogglesTheTrailingDollar)
{
    VmValueCell *a = lng(1);
    a->name = "a";
    hash_link(_cpu.symbol_hash, a);
    VmValueCell *b = lng(2);
    // This one is stored with the dollar and a without it, so both directions of the toggle are
    // tried. A lone "$" and a name of 300 characters are simply not found.
    b->name = "b$";
    hash_link(_cpu.symbol_hash, b);
    std::string longname(300, 'x');
    struct Case { const char *name; VmValueCell *want; };
    const Case cases[] = {
        {"a", a}, {"a$", a}, {"b", b}, {"b$", b}, {"c", nullptr}, {"$", nullptr}, {longname.c_str(), nullptr},
    };
    for (const Case &c : cases) EXPECT_EQ(search_name(_cpu.symbol_hash, c.name), c.want) << c.name;
}

TEST_F(TableRecords, CombinedColumnsPackTheirParts)
{
    VmValueCell *comb = sym("tptst000.comb");
    ASSERT_NE(comb, nullptr);
    ASSERT_NE(comb_parts(comb), nullptr);
    EXPECT_EQ(comb->size, 10);   // name (6) and lval (4)
    _Strcpy(sym("tptst000.name"), "abcdef", 6);
    // 0x41424344 stored most significant byte first reads "ABCD" in ASCII, which makes the packed
    // long visible as text below.
    put_lval(sym("tptst000.lval"), 0x41424344);
    VmValueCell *six = str("------", 6);
    // The destination comes first in all of these copy functions.
    EXPECT_EQ(comb_to_sym(six, comb), 0);
    EXPECT_EQ(text_of(six), "abcdef");   // the first 6 bytes of the packed parts
    VmValueCell *twelve = str("............", 12);
    EXPECT_EQ(comb_to_sym(twelve, comb), 0);
    EXPECT_EQ(text_of(twelve), "abcdefABCD..");   // the rest stays

    // The explicit length is needed because the text contains null bytes. Its last four bytes are
    // 0, 0, 1 and 2, which make the long 0x102.
    VmValueCell *source = str(std::string("uvwxyz\0\0\1\2", 10), 10);
    // Writing to a combined column unpacks straight into the symbols of its parts.
    EXPECT_EQ(sym_to_comb(comb, source), 0);
    EXPECT_EQ(text_of(sym("tptst000.name")), "uvwxyz");
    EXPECT_EQ(get_lval(sym("tptst000.lval")), 0x102);

    // Plain combined variables copy the shorter size.
    VmValueCell *plain = str("12345678", 8, SYM_COMBINED);
    VmValueCell *three = str("abc", 3);
    EXPECT_EQ(sym_to_comb(plain, three), 0);
    EXPECT_EQ(text_of(plain), "abc45678");
    EXPECT_EQ(comb_to_sym(three, plain), 0);
    EXPECT_EQ(text_of(three), "abc");
    // The source is packed from its parts first, so the bytes are the name and lval set just
    // above.
    EXPECT_EQ(comb_to_comb(plain, comb), 0);
    EXPECT_EQ(text_of(plain).substr(0, 6), "uvwxyz");

    // Record to record: packed, copied and unpacked.
    VmValueCell *rec = sym("rcd.ttptst000");
    put_lval(sym("tptst000.ival"), -2);
    EXPECT_EQ(comb_to_comb(comb, rec), 0);   // the combined column takes the row's first 10 bytes
    // Source and destination are the same row. The fields are packed before they are unpacked, so
    // ival must keep the -2 that was set in its symbol and not yet in the buffer.
    EXPECT_EQ(comb_to_comb(rec, rec), 0);
    EXPECT_EQ(get_lval(sym("tptst000.ival")), -2);
}

// ------------------------------------------------------------- built-ins

TEST_F(TableRecords, StripModeOfTablesAndSymbols)
{
    // A table is passed as a variable whose name is "t" plus the table name; its value plays no
    // part here.
    VmValueCell *handle = lng(0);
    handle->name = "ttptst000";
    EXPECT_EQ(l("set.strip.mode", {handle, lng(1)}), 0);
    EXPECT_TRUE(sym("tptst000.name")->flags & PRT_STRIP_FLAG);
    // String fields take the flag, single or array. The numeric fields and the combined column
    // listed below do not, though the call covers the whole table.
    EXPECT_TRUE(sym("tptst000.sarr")->flags & PRT_STRIP_FLAG);
    for (const char *n : {"tptst000.lval", "tptst000.dup", "tptst000.larr", "tptst000.comb"})
        EXPECT_FALSE(sym(n)->flags & PRT_STRIP_FLAG) << n;
    EXPECT_EQ(l("set.strip.mode", {handle, lng(0)}), 0);
    EXPECT_FALSE(sym("tptst000.name")->flags & PRT_STRIP_FLAG);
    VmValueCell *none = lng(0);
    none->name = "ttpnone00";
    EXPECT_EQ(l("set.strip.mode", {none, lng(1)}), -1);

    VmValueCell *s = str("a", 4);
    EXPECT_EQ(l("set.symbol.strip.mode", {s, lng(1)}), 0);
    EXPECT_TRUE(s->flags & PRT_STRIP_FLAG);
    EXPECT_EQ(l("set.symbol.strip.mode", {s, lng(0)}), 0);
    EXPECT_FALSE(s->flags & PRT_STRIP_FLAG);
    // A single symbol must be a string: a long and an array of longs are both refused with -1.
    EXPECT_EQ(l("set.symbol.strip.mode", {lng(3), lng(1)}), -1);
    EXPECT_EQ(l("set.symbol.strip.mode", {array(SYM_LONG, {2}), lng(1)}), -1);
}

struct KeyCase {
    const char *what;
    std::string a, b;
    // Each triple is a start counted from 1, a length in bytes and a type number. {3, 4, 3} is a
    // long in bytes 3 to 6.
    std::vector<int32_t> parts;   // triples
    int want;
};

// Gives the width low bytes of v, most significant first, as the records store integers. be(-300,
// 2) is FE D4. The cast keeps the shifts well defined for negative values.
std::string be(int32_t v, int width)
{
    std::string s;
    for (int i = width - 1; i >= 0; --i) s += char((uint32_t(v) >> (8 * i)) & 0xFF);
    return s;
}
// The bytes of v in machine order, which is how records hold floats and doubles.
template <typename T>
std::string raw(T v)
{
    return std::string(reinterpret_cast<const char *>(&v), sizeof v);
}

// The signed cases matter because -1 is stored as FF FF FF FF, which would sort after 1 if the
// bytes were compared as text. The combined part and type 15 end the comparison: the longs 5 and 4
// differ there, yet the result is 0. A length of 8 with the long type compares two elements, and 9
// against 3 decides.
TEST_F(TableRecords, KeyCompareByPartTypes)
{
    const KeyCase cases[] = {
        {"equal", "abc", "abc", {1, 3, 6}, 0},
        {"text", "abd", "abc", {1, 3, 6}, 1},
        {"text only its length", "abX", "abY", {1, 2, 6}, 0},
        {"long signed", be(-1, 4), be(1, 4), {1, 4, 3}, -1},
        {"short signed", be(-300, 2), be(2, 2), {1, 2, 2}, -1},
        {"second part decides", "aa" + be(5, 4), "aa" + be(4, 4), {1, 2, 6, 3, 4, 3}, 1},
        {"after a combined part", "aa" + be(5, 4), "aa" + be(4, 4), {1, 2, 6, 3, 4, 13, 3, 4, 3}, 0},
        {"after type 15", "aa" + be(5, 4), "aa" + be(4, 4), {1, 2, 6, 3, 4, 15}, 0},
        {"float", raw(1.5f), raw(2.5f), {1, 4, 4}, -1},
        {"double", raw(-0.5), raw(-1.5), {1, 8, 5}, 1},
        {"long array", be(1, 4) + be(9, 4), be(1, 4) + be(3, 4), {1, 8, 3}, 1},
    };
    for (const KeyCase &c : cases) {
        VmValueCell *a = str(c.a), *b = str(c.b);
        auto *d = array(SYM_LONG, {int32_t(c.parts.size())});
        std::memcpy(d->value.p.data, c.parts.data(), c.parts.size() * 4);
        int32_t n = int32_t(c.parts.size() / 3);
        int32_t got = l("key.compare", {a, b, d, lng(n)});
        // Just the sign of the result counts, so it is reduced to -1, 0 or 1 before comparing.
        EXPECT_EQ(got < 0 ? -1 : got > 0 ? 1 : 0, c.want) << c.what;
    }
    auto *d = array(SYM_LONG, {3});
    // With no parts the records count as equal, although "a" and "b" differ.
    EXPECT_EQ(l("key.compare", {str("a"), str("b"), d, lng(0)}), 0);
}

TEST_F(TableRecords, KeyComparePartsOutsideTheRecordsAreRunTimeErrors)
{
    struct Case { std::vector<int32_t> parts; int32_t n; };
    // The records are 4 bytes long. A part of 4 bytes from position 3 would end at 6, and two
    // parts would need six numbers where the description has three.
    const Case cases[] = {
        {{3, 4, 3}, 1},    // runs past the 4-byte records
        {{0, 2, 6}, 1},    // offset 0 is before the record
        {{1, -1, 6}, 1},
        {{1, 2, 6}, 2},    // more parts than the description holds
    };
    for (const Case &c : cases) {
        auto *d = array(SYM_LONG, {int32_t(c.parts.size())});
        std::memcpy(d->value.p.data, c.parts.data(), c.parts.size() * 4);
        std::string err = reported("key.compare", {str("abcd"), str("abce"), d, lng(c.n)});
        EXPECT_NE(err.find("key.compare"), std::string::npos) << err;
        // Besides the message, the built-in leaves 0 as its result.
        EXPECT_EQ(get_lval(result()), 0);
    }
}

TEST_F(TableRecords, TableRoundFollowsTheDomains)
{
    put_dval(sym("tptst000.dup"), 2.345);
    put_dval(sym("tptst000.dtr"), 2.345);
    put_lval(sym("tptst000.lval"), 12345);
    const double darr[2] = {1.111, -1.111};
    std::memcpy(sym("tptst000.darr")->value.p.data, darr, 16);

    // A long field as argument changes nothing; a double field only itself.
    EXPECT_EQ(l("table.round", {sym("tptst000.lval"), sym("tptst000.dtr")}), 0);
    EXPECT_EQ(get_lval(sym("tptst000.lval")), 12345);
    // dtr has the truncating domain, so 2.345 becomes 2.34. dup was not named in the call and
    // keeps its value, until the table call below rounds it up to 2.35.
    EXPECT_DOUBLE_EQ(get_dval(sym("tptst000.dtr")), 2.34);
    EXPECT_DOUBLE_EQ(get_dval(sym("tptst000.dup")), 2.345);

    // A table name rounds every double field.
    EXPECT_EQ(l("table.round", {str("ttptst000")}), 0);
    EXPECT_DOUBLE_EQ(get_dval(sym("tptst000.dup")), 2.35);
    const double *elements = data<double>(sym("tptst000.darr"));
    // Each element is rounded by the array's domain, away from zero on both sides: 1.111 becomes
    // 1.12 and -1.111 becomes -1.12.
    EXPECT_DOUBLE_EQ(elements[0], 1.12);
    EXPECT_DOUBLE_EQ(elements[1], -1.12);

    // Without arguments: the process's main table.
    put_dval(sym("tptst000.dup"), 0.001);
    // main_table holds the plain table name, without the leading "t" that the argument form needs.
    std::strcpy(process.main_table, "tptst000");
    EXPECT_EQ(l("table.round", {}), 0);
    EXPECT_DOUBLE_EQ(get_dval(sym("tptst000.dup")), 0.01);
    // A name that is no table and a plain long are passed over without an error.
    EXPECT_EQ(l("table.round", {str("tnone"), lng(4)}), 0);
}

}  // namespace

namespace {

TEST_F(TableRecords, AFieldNameHeldByAVariableOfAnotherKindStopsTheProcess)
{
    // A fresh symbol table where the program already holds tptst000.lval as
    // a string: the table's field symbols cannot be made.
    free_all_pr_tables(&process);
    _cpu.symbol_hash = creat_hash_tbl(&sample, &sample.hash_link, &sample.name, 31, HASH_KEY_POINTER, nullptr);
    process.cpu.symbol_hash = _cpu.symbol_hash;
    // A string of length 4 under the name of a long column. The message checked below quotes this
    // name and this length.
    VmValueCell *clash = str("abcd", 4);
    clash->name = "tptst000.lval";
    hash_link(_cpu.symbol_hash, clash);
    testing::internal::CaptureStderr();
    // The clash makes the whole call return null and is reported on stderr.
    EXPECT_EQ(find_or_creat_pr_table(nullptr, "tptst000", 1), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Field (tptst000.lval,4) different from dd (101)"), std::string::npos) << err;
    EXPECT_EQ(clash->flags, SYM_STRING);   // left as it was
}

}  // namespace
