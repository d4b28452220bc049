// The byte-level built-ins called as the interpreter calls them: record sort
// and search over byte, long and double records; SHA-1 handles and base64;
// bit sets and binary buffers.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "mir/mir/bi_sort.h"
#include "mir/mir/tests/bi_call.h"

namespace {

// Calls the built-ins directly on value cells built in memory and checks both the returned code
// and the bytes left in the cells. The helpers build key descriptors and long arrays and turn
// results back into vectors or hexadecimal text. Sort works in place, so its tests fill an array,
// sort it and read the same memory again, while search returns a record number counted from 1 or a
// negative code. The SHA-1 tests depend on call order, since a handle is created, initialized, fed
// and then read out. Buffers are often filled with a marker character first, which shows how far a
// built-in wrote.
struct DataBuiltins : bi_test::Call {
    // A key descriptor of rows {offset, flags, type, length}.
    VmValueCell *descriptor(std::vector<std::array<int32_t, 4>> rows, int32_t room = -1)
    {
        // Without room the array gets one row per descriptor row. A given room must not be smaller
        // than that, because the copy below writes each row.
        VmValueCell *d = array(SYM_LONG, {room < 0 ? int32_t(rows.size()) : room, 4});
        // One row is four longs, 16 bytes, so row r starts at element 4 * r.
        for (size_t r = 0; r < rows.size(); ++r) std::memcpy(data<int32_t>(d) + 4 * r, rows[r].data(), 16);
        return d;
    }
    VmValueCell *longs(std::vector<int32_t> v)
    {
        VmValueCell *a = array(SYM_LONG, {int32_t(v.size())});
        std::memcpy(data<int32_t>(a), v.data(), 4 * v.size());
        return a;
    }
    static std::vector<int32_t> values(VmValueCell *a) { return {(int32_t *)a->value.p.data, (int32_t *)a->value.p.data + a->size}; }
    static std::string hex(const char *p, size_t n)
    {
        static const char digits[] = "0123456789abcdef";
        std::string s;
        for (size_t i = 0; i < n; ++i) {
            // The cast to unsigned keeps bytes from 0x80 up from giving a negative index into
            // digits.
            s += digits[(unsigned char)p[i] >> 4];
            s += digits[(unsigned char)p[i] & 15];
        }
        return s;
    }
};

// Stores the lowest byte last: 7 becomes 00 00 00 07. Long fields in byte records (type 3) are
// compared in this order.
void put_be32(char *p, int32_t v)
{
    for (int i = 3; i >= 0; --i, v >>= 8) p[i] = char(v & 0xff);
}

// ------------------------------------------------------------- sort

TEST_F(DataBuiltins, SortByteRecordsByDescendingLongThenText)
{
    // Three records of 8 bytes: a long (most significant byte first) and a 3-character text.
    VmValueCell *recs = array(SYM_STRING, {3, 8});
    char *p = recs->value.p.data;
    const struct { int32_t n; const char *t; } in[] = {{5, "bcd"}, {7, "zzz"}, {5, "abc"}};
    for (int i = 0; i < 3; ++i) {
        put_be32(p + 8 * i, in[i].n);
        std::memcpy(p + 8 * i + 4, in[i].t, 3);
    }
    // Offsets count from 1. The first key is the long at byte 1, descending through flag 1; the
    // second is the text of 3 at byte 5; the row with offset 0 ends the list. So 7 comes first,
    // and the two records with 5 are ordered by abc and bcd.
    EXPECT_EQ(l("qss.sort", {recs, descriptor({{1, 1, 3, 0}, {5, 0, 6, 3}, {0, 0, 0, 0}})}), 0);
    EXPECT_EQ(std::string(p + 4, 3), "zzz");
    EXPECT_EQ(std::string(p + 12, 3), "abc");
    EXPECT_EQ(std::string(p + 20, 3), "bcd");
}

TEST_F(DataBuiltins, SortCompareTextUpToZeroWhenAsked)
{
    // "ab\0x" and "ab\0a": equal as zero-ended text, ordered by bytes otherwise.
    VmValueCell *recs = array(SYM_STRING, {2, 4});
    std::memcpy(recs->value.p.data, "ab\0xab\0a", 8);
    // Flag 2 ends the comparison at the zero byte, so the key "ab\0q" equals record 1 although the
    // fourth bytes differ.
    EXPECT_EQ(l("qss.search", {lng(7), str(std::string("ab\0q", 4)), recs, descriptor({{1, 2, 6, 4}})}), 1);
    // With flags 0 all four bytes count, and the record ending in a moves before the one ending in
    // x.
    EXPECT_EQ(l("qss.sort", {recs, descriptor({{1, 0, 6, 4}})}), 0);
    EXPECT_EQ(std::string(recs->value.p.data, 8), std::string("ab\0aab\0x", 8));
}

TEST_F(DataBuiltins, SortEveryColumnTypeOfByteRecords)
{
    // One field per record of each type; two records in reverse order each time.
    struct Case { int32_t type, size; std::string low, high; };
    // Float and double fields are taken as images in the machine's own byte order, so their bytes
    // are copied straight from the variables.
    float f1 = -1.5f, f2 = 2.0f;
    double d1 = -3.0, d2 = 1e300;
    const Case cases[] = {
        {1, 1, "\x01", "\xf0"}, {11, 1, "\x00", "\xff"},
        {2, 2, "\xff\xfe", "\x00\x01"},                           // -2 < 1
        {3, 4, "\x80\x00\x00\x00", "\x7f\xff\xff\xff"},           // INT32_MIN < INT32_MAX
        {7, 4, "\xff\xff\xff\xff", "\x00\x00\x00\x00"}, {12, 4, "\x00\x00\x01\x00", "\x00\x01\x00\x00"},
        {4, 4, std::string((char *)&f1, 4), std::string((char *)&f2, 4)},
        {5, 8, std::string((char *)&d1, 8), std::string((char *)&d2, 8)},
        {14, 3, "ab\xff", "b\x00\x00"},
    };
    for (const Case &c : cases) {
        std::string lo(c.low.data(), size_t(c.size)), hi(c.high.data(), size_t(c.size));
        VmValueCell *recs = array(SYM_STRING, {2, c.size});
        // The higher record goes in first, so the check fails if the sort leaves the records where
        // they are.
        std::memcpy(recs->value.p.data, (hi + lo).data(), size_t(2 * c.size));
        EXPECT_EQ(l("qss.sort", {recs, descriptor({{1, 0, c.type, c.size}})}), 0) << c.type;
        EXPECT_EQ(std::string(recs->value.p.data, size_t(2 * c.size)), lo + hi) << "type " << c.type;
    }
}

TEST_F(DataBuiltins, SortCountsAndLargeArrays)
{
    VmValueCell *a = longs({3, 1, 2});
    // For a long array the descriptor's offset counts elements and its type stays 0. A count of 0
    // sorts nothing.
    EXPECT_EQ(l("qss.sort", {a, descriptor({{1, 0, 0, 0}}), lng(0)}), 0);
    EXPECT_EQ(values(a), (std::vector<int32_t>{3, 1, 2}));
    // A count of 2 sorts the first two elements, 3 and 1, and leaves the 2 behind them alone.
    EXPECT_EQ(l("qss.sort", {a, descriptor({{1, 0, 0, 0}}), lng(2)}), 0);
    EXPECT_EQ(values(a), (std::vector<int32_t>{1, 3, 2}));
    // A count of -1 stands for the whole array.
    EXPECT_EQ(l("qss.sort", {a, descriptor({{1, 0, 0, 0}}), lng(-1)}), 0);
    EXPECT_EQ(values(a), (std::vector<int32_t>{1, 2, 3}));

    // More records than the pointer array on the stack holds, two keys.
    std::mt19937 rng(7);
    VmValueCell *pairs = array(SYM_LONG, {20000, 2});
    std::vector<std::pair<int32_t, int32_t>> want(20000);
    // The first column has just 100 different values for 20000 rows, so many rows tie and the
    // second key has to decide. The fixed seed gives the same rows on each run.
    for (auto &w : want) w = {int32_t(rng() % 100), int32_t(rng())};
    std::memcpy(pairs->value.p.data, want.data(), sizeof(int32_t) * 40000);
    EXPECT_EQ(l("qss.sort", {pairs, descriptor({{1, 1, 0, 0}, {2, 0, 0, 0}})}), 0);
    // The same order as the descriptor's: first column descending, second ascending. Rows equal in
    // both columns are identical, so it does not matter which of them comes first.
    std::sort(want.begin(), want.end(), [](auto x, auto y) { return x.first != y.first ? x.first > y.first : x.second < y.second; });
    EXPECT_EQ(std::memcmp(pairs->value.p.data, want.data(), sizeof(int32_t) * 40000), 0);

    // Records longer than the record buffer on the stack.
    VmValueCell *wide = array(SYM_STRING, {3, 5000});
    for (int i = 0; i < 3; ++i) std::memset(wide->value.p.data + 5000 * i, 'c' - i, 5000);
    // The key is byte 4999 of 5000, so the compare has to reach almost to the end of the record.
    EXPECT_EQ(l("qss.sort", {wide, descriptor({{4999, 0, 1, 0}})}), 0);
    EXPECT_EQ(wide->value.p.data[0], 'a');
    // Byte 14999 is the last one of the third record; together with byte 0 it shows that the
    // records moved over their full length.
    EXPECT_EQ(wide->value.p.data[14999], 'c');
}

TEST_F(DataBuiltins, SortPutsNotANumberAfterEveryNumber)
{
    VmValueCell *a = array(SYM_DOUBLE, {6});
    // NaN is neither below nor above any number, so a plain less-than would give the sort no
    // consistent order.
    double in[] = {NAN, 2.0, -INFINITY, NAN, -1.0, INFINITY};
    std::memcpy(a->value.p.data, in, sizeof in);
    EXPECT_EQ(l("qss.sort", {a, descriptor({{1, 0, 0, 0}})}), 0);
    double *out = data<double>(a);
    EXPECT_EQ(out[0], -INFINITY);
    EXPECT_EQ(out[1], -1.0);
    EXPECT_EQ(out[2], 2.0);
    EXPECT_EQ(out[3], INFINITY);
    EXPECT_TRUE(std::isnan(out[4]) && std::isnan(out[5]));
}

TEST_F(DataBuiltins, SortAndSearchRefuseBadDescriptorsAndKeys)
{
    VmValueCell *recs = array(SYM_STRING, {2, 8});
    VmValueCell *one = longs({1});
    std::vector<std::array<int32_t, 4>> many(33, {1, 0, 0, 0});
    // The wanted code belongs to both built-ins, with count passed as the last argument.
    struct Case { const char *what; VmValueCell *array, *descriptor; int32_t count, want; };
    // A count of -2 is refused while -1 means the whole array. A field fails when its end lies
    // outside the record: a double at byte 5 would need bytes 5 to 12 of 8.
    const Case cases[] = {
        {"not an array", lng(1), descriptor({{1, 0, 0, 0}}), -1, -11},
        {"descriptor not a long array", one, str("x"), -1, -11},
        {"one-dimensional string", str("abcd"), descriptor({{1, 0, 1, 0}}), -1, -12},
        {"negative count", one, descriptor({{1, 0, 0, 0}}), -2, -13},
        {"count beyond the array", one, descriptor({{1, 0, 0, 0}}), 2, -14},
        {"33 rows", one, descriptor(many), -1, -14},
        {"three columns", one, array(SYM_LONG, {1, 3}), -1, -14},
        {"field outside the record", recs, descriptor({{5, 0, 5, 0}}), -1, -15},
        {"long element outside", one, descriptor({{2, 0, 0, 0}}), -1, -15},
        {"text length 0", recs, descriptor({{1, 0, 6, 0}}), -1, -15},
        {"type 13", recs, descriptor({{1, 0, 13, 0}}), -1, -16},
        {"type 0", recs, descriptor({{1, 0, 0, 0}}), -1, -16},
        {"no key field", one, descriptor({{0, 0, 0, 0}, {1, 0, 0, 0}}), -1, -18},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(l("qss.sort", {c.array, c.descriptor, lng(c.count)}), c.want) << c.what;
        // The descriptor is checked before the key: the long key 1 does not suit byte records and
        // gives -23 further down, but here the descriptor's own code comes back.
        EXPECT_EQ(l("qss.search", {lng(7), lng(1), c.array, c.descriptor, lng(c.count)}), c.want) << c.what;
    }

    // A long at byte 1 and a text of 4 at byte 5 together reach byte 8, the end of the record.
    VmValueCell *d = descriptor({{1, 0, 3, 0}, {5, 0, 6, 4}});
    // 0x80 says that the key is a whole record, which has to be a string; a long gives -21.
    EXPECT_EQ(l("qss.search", {lng(7 + 0x80), lng(1), recs, d}), -21);
    // Seven characters end before the last key field does, with or without the whole-record bit.
    EXPECT_EQ(l("qss.search", {lng(7 + 0x80), str("1234567"), recs, d}), -22);
    EXPECT_EQ(l("qss.search", {lng(7), str("1234567"), recs, d}), -22);
    EXPECT_EQ(l("qss.search", {lng(7), lng(1), recs, d}), -23);
    // The key's type has to match the array's: a double is refused for longs.
    EXPECT_EQ(l("qss.search", {lng(7), dbl(1), one, descriptor({{1, 0, 0, 0}})}), -23);
    VmValueCell *pairs = array(SYM_LONG, {2, 2});
    // Two key fields need two key values, and a single long supplies one.
    EXPECT_EQ(l("qss.search", {lng(7), lng(1), pairs, descriptor({{1, 0, 0, 0}, {2, 0, 0, 0}})}), -22);

    VmValueCell *lost = longs({1});
    // An array whose data pointer is null is a run-time error, not just a code; the result is
    // still set to -1.
    lost->value.p.data = nullptr;
    std::string err = reported("qss.sort", {lost, descriptor({{1, 0, 0, 0}})});
    EXPECT_EQ(get_lval(result()), -1);
    EXPECT_NE(err.find("Zero pointer: name 'v' in qss.sort"), std::string::npos) << err;
}

TEST_F(DataBuiltins, SearchSortedLongsByEveryMode)
{
    VmValueCell *a = longs({10, 20, 20, 20, 30});
    VmValueCell *d = descriptor({{1, 0, 0, 0}});
    struct Case { int mode; int32_t key; int want; };
    // 5 to 9 ask for a record above, at or above, equal to, below, and at or below the key; 1 and
    // 2 ask for the first and the last. 64 searches by halving, so 7 + 64 meets the middle 20 at
    // position 3, and adding 0x100 gives the first of the equal ones, 2. With 0x100, mode 5 gives
    // the nearest record above the 20s, 5, and mode 8 the nearest below, 1.
    const Case cases[] = {
        {7 + 64, 20, 3}, {7 + 64 + 0x100, 20, 2}, {5 + 64 + 0x100, 20, 5}, {8 + 64 + 0x100, 20, 1},
        {6 + 64, 25, 5}, {9 + 64, 35, 5}, {5 + 64, 35, -1}, {7 + 64, 25, -1}, {8 + 64, 10, -1},
        {9 + 64 + 0x100, 25, 4}, {8 + 64 + 0x100, 25, 4}, {6 + 64 + 0x100, 15, 2}, {5 + 64 + 0x100, 30, -1},
        {1 + 64, 0, 1}, {2 + 64, 0, 5}, {10 + 64, 20, 2}, {3 + 64, 20, -1}, {4, 20, -1},
        {7, 20, 2}, {1, 0, 1}, {2, 0, 5}, {5, 20, 5}, {8, 20, 1}, {9, 25, 2}, {6, 31, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(l("qss.search", {lng(c.mode), lng(c.key), a, d}), c.want) << "mode " << c.mode << " key " << c.key;
    // With a count of 0 there is no record to find, even for a key that is in the array.
    EXPECT_EQ(l("qss.search", {lng(7 + 64), lng(20), a, d, lng(0)}), -1);

    // Without 64 the array need not be sorted, and the nearest match wins, not the first: at or
    // above 15 lie 30 and 20, and the result is 3, the position of 20.
    VmValueCell *b = longs({30, 10, 20});
    EXPECT_EQ(l("qss.search", {lng(6), lng(15), b, d}), 3);
    EXPECT_EQ(l("qss.search", {lng(6), lng(10), b, d}), 2);
    EXPECT_EQ(l("qss.search", {lng(8), lng(25), b, d}), 3);
}

TEST_F(DataBuiltins, SearchWithKeyArraysAndWholeRecords)
{
    VmValueCell *pairs = array(SYM_LONG, {3, 2});
    int32_t in[] = {1, 5, 1, 7, 2, 5};
    std::memcpy(pairs->value.p.data, in, sizeof in);
    VmValueCell *d = descriptor({{2, 0, 0, 0}, {1, 0, 0, 0}});
    VmValueCell *key = longs({5, 2});   // second element first, as the descriptor lists them
    // The key means second element 5 and first element 2. Record 1 has the 5 but not the 2, so
    // record 3 is the match.
    EXPECT_EQ(l("qss.search", {lng(7), key, pairs, d}), 3);

    // A whole-record key shorter than the record: the rest counts as zero bytes.
    VmValueCell *recs = array(SYM_STRING, {2, 6});
    std::memcpy(recs->value.p.data, "ab\0\0\0\0abc\0\0\0", 12);
    // Both records begin with ab and the field is 2 bytes long, so both match and the first is
    // returned.
    EXPECT_EQ(l("qss.search", {lng(7 + 0x80), str("ab"), recs, descriptor({{1, 0, 6, 2}})}), 1);
    // A field of 6 bytes reaches past the 2-character key, which is refused, not padded.
    EXPECT_EQ(l("qss.search", {lng(7 + 0x80), str("ab"), recs, descriptor({{1, 0, 6, 6}})}), -22);
}

// ------------------------------------------------------------- SHA-1 and base64

TEST_F(DataBuiltins, ShaHandlesComeFromTheTopOfTheTable)
{
    std::vector<int32_t> got;
    for (int i = 0; i < 4; ++i) got.push_back(l("sha.create", {}));
    // Handle 1 is freed while 5 and 4 have not been given out yet; those come first, and 1 is used
    // again last.
    call("sha.destroy", {lng(1)});
    for (int i = 0; i < 3; ++i) got.push_back(l("sha.create", {}));
    EXPECT_EQ(got, (std::vector<int32_t>{2, 1, 0, 3, 5, 4, 1}));
    // A full table of six grows to twelve: the old capacity, then from the top.
    EXPECT_EQ(l("sha.create", {}), 6);
    EXPECT_EQ(l("sha.create", {}), 11);
}

TEST_F(DataBuiltins, ShaDigestsTheDataAsGiven)
{
    int32_t h = l("sha.create", {});
    VmValueCell *out = str("", 24);
    // The marker shows that exactly 20 bytes are written and the other 4 stay untouched.
    std::memset(out->value.p.data, '#', 24);
    call("sha.initialize", {lng(h)});
    call("sha.add.data", {lng(h), str("abc")});
    EXPECT_EQ(l("sha.compute.output", {lng(h), out}), 20);
    EXPECT_EQ(hex(out->value.p.data, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(std::string(out->value.p.data + 20, 4), "####");

    // A declared size of 10 hashes all ten bytes; a number hashes as its text.
    call("sha.initialize", {lng(h)});
    call("sha.add.data", {lng(h), str("abc", 10)});
    l("sha.compute.output", {lng(h), out});
    EXPECT_EQ(hex(out->value.p.data, 20), "ad799a1a658116c558a42e75979f52c1a14bf9a9");
    call("sha.initialize", {lng(h)});
    call("sha.add.data", {lng(h), lng(1)});
    // Data added in two steps counts as one text: the numbers 1 and 2 give the digest of "12".
    call("sha.add.data", {lng(h), lng(2)});
    l("sha.compute.output", {lng(h), out});
    EXPECT_EQ(hex(out->value.p.data, 20), "7b52009b64fd0a2a49e6d8a939753077792b0554");

    // A short destination and unknown handles: nothing written, still 20.
    VmValueCell *shorter = str("", 19);
    call("sha.initialize", {lng(h)});
    EXPECT_EQ(l("sha.compute.output", {lng(h), shorter}), 20);
    EXPECT_EQ(std::string(shorter->value.p.data, 19), std::string(19, '\0'));
    // -1 is below the table, 3 and 1000 lie beyond the three handles a new table starts with, and
    // 1 is inside it but was not given out, as the first handle is 2.
    for (int32_t bad : {-1, 3, 1000, 1}) {
        call("sha.add.data", {lng(bad), str("x")});
        call("sha.initialize", {lng(bad)});
        call("sha.destroy", {lng(bad)});
        EXPECT_EQ(l("sha.compute.output", {lng(bad), shorter}), 20);
    }
    EXPECT_EQ(std::string(shorter->value.p.data, 19), std::string(19, '\0'));
}

TEST_F(DataBuiltins, Base64WritesOnlyWhatFits)
{
    VmValueCell *eight = str("", 10), *seven = str("", 7);
    std::memset(eight->value.p.data, '.', 10);
    // Four bytes become 8 characters. The last two positions keep their dots, so no terminator is
    // added.
    EXPECT_EQ(l("base64.encode", {str(std::string("\x00\xff\x10\x41", 4)), eight}), 8);
    EXPECT_EQ(text_of(eight), "AP8QQQ==..");
    // Encoding is all or nothing: 8 characters do not fit into 7, nothing is written, and the
    // length needed is still returned.
    EXPECT_EQ(l("base64.encode", {str("abcd"), seven}), 8);
    EXPECT_EQ(text_of(seven), std::string(7, '\0'));
    EXPECT_EQ(l("base64.encode", {str(""), seven}), 0);

    VmValueCell *two = str("", 2), *many = str("", 8);
    // Decoding writes as much as fits, here 2 of 3 bytes, and returns the full length.
    EXPECT_EQ(l("base64.decode", {str("YWJj"), two}), 3);
    EXPECT_EQ(text_of(two), "ab");
    // The line break and the blank inside the text are skipped.
    EXPECT_EQ(l("base64.decode", {str("YW\nJj ZA=="), many}), 4);
    EXPECT_EQ(std::string(many->value.p.data, 4), "abcd");
    EXPECT_NE(reported("base64.decode", {str("YWJj"), lng(0)}).find("Type mismatch"), std::string::npos);
}

// ------------------------------------------------------------- bits and buffers

TEST_F(DataBuiltins, BitsWorkOnThe32BitPattern)
{
    struct Case { const char *name; int32_t a, b, want; };
    // Shift counts use their low five bits: 33 shifts by 1, 32 by 0 and -1 by 31. A right shift
    // keeps the sign, so -8 becomes -4. bit.in gives 1 when the bits of the first number are all
    // set in the second: 5 is in 7 but not in 6.
    const Case cases[] = {
        {"bit.and", 12, 10, 8}, {"bit.or", 12, 10, 14}, {"bit.exor", 12, 10, 6}, {"bit.inv", 0, 0, -1},
        {"bit.in", 5, 7, 1}, {"bit.in", 5, 6, 0}, {"bit.in", 0, 0, 1},
        {"bit.shiftr", -8, 1, -4}, {"bit.shiftl", 1, 33, 2}, {"bit.shiftl", 1, 31, INT32_MIN},
        {"bit.shiftr", INT32_MIN, 31, -1}, {"bit.shiftr", 16, -1, 0}, {"bit.shiftl", -1, 32, -1},
    };
    for (const Case &c : cases) EXPECT_EQ(l(c.name, {lng(c.a), lng(c.b)}), c.want) << c.name << " " << c.a << " " << c.b;
}

TEST_F(DataBuiltins, StoreAndLoadByteImages)
{
    struct Case { const char *store; VmValueCell *value; std::string image; };
    // Longs and shorts are stored with the most significant byte first, floats and doubles with
    // the least significant first. store.byte keeps the low 8 bits: 300 - 256 = 44, which is 2c.
    const Case cases[] = {
        {"store.long", lng(0x01020304), "\x01\x02\x03\x04"},
        {"store.short", lng(-2), "\xff\xfe"},
        {"store.byte", lng(300), "\x2c"},
        {"store.double", dbl(1.5), std::string("\0\0\0\0\0\0\xf8\x3f", 8)},
        {"store.float", dbl(1.5), std::string("\0\0\xc0\x3f", 4)},
    };
    for (const Case &c : cases) {
        VmValueCell *b = str("", 10);
        std::memset(b->value.p.data, '*', 10);
        call(c.store, {c.value, b});
        // The stars behind the image show that nothing beyond the value's own size was written.
        EXPECT_EQ(text_of(b), c.image + std::string(10 - c.image.size(), '*')) << c.store;
    }
    VmValueCell *b = str("\x01\x02\x03\x04", 4);
    EXPECT_EQ(l("load.long", {b}), 0x01020304);
    // The argument 1 reverses the byte order of a long, so 01 02 03 04 is read from its last byte
    // on.
    EXPECT_EQ(l("load.long", {b, lng(1)}), 0x04030201);
    VmValueCell *s = str("\xff\xfe");
    EXPECT_EQ(l("load.short", {s}), -2);
    // Read the other way round, ff fe is 0xfeff, which is -257 as a signed short; 2 gives the same
    // as no argument.
    EXPECT_EQ(l("load.short", {s, lng(1)}), -257);
    EXPECT_EQ(l("load.short", {s, lng(2)}), -2);
    // A byte is read without sign: c8 gives 200, not -56.
    EXPECT_EQ(l("load.byte", {str("\xc8")}), 200);
    VmValueCell *dd = str(std::string("\0\0\0\0\0\0\xf8\x3f", 8));
    EXPECT_EQ(d("load.double", {dd}), 1.5);
    // For doubles and floats the argument 1 selects the most significant byte first, the opposite
    // of their default.
    EXPECT_EQ(d("load.double", {str(std::string("\x3f\xf8\0\0\0\0\0\0", 8)), lng(1)}), 1.5);
    VmValueCell *f = str("", 4);
    call("store.float", {dbl(0.1), f});
    // 0.1 loses digits when stored as a float, so the value to expect is the float widened again,
    // not 0.1 itself.
    EXPECT_EQ(d("load.float", {f}), double(0.1f));
    EXPECT_EQ(d("load.float", {str(std::string("\x3f\xc0\0\0", 4)), lng(1)}), 1.5);
}

TEST_F(DataBuiltins, ShortBuffersAreRunTimeErrors)
{
    struct Case { const char *name; std::vector<int> widths; };
    for (auto [name, width] : std::vector<std::pair<const char *, int>>{
             {"store.short", 2}, {"store.long", 4}, {"store.float", 4}, {"store.double", 8}}) {
        // The buffer lies inside this block with marked bytes before and behind it, so a write
        // that runs past either end changes a marker.
        char *guard = bytes(16);
        std::memset(guard, '=', 16);
        VmValueCell *b = str("", width - 1);
        b->value.p.data = guard + 4;   // a short buffer inside a larger block
        std::string err = reported(name, {lng(-1), b});
        EXPECT_NE(err.find("Array bound error size"), std::string::npos) << name << err;
        // The whole block must be unchanged: the size is checked before the first byte is stored,
        // and no part of the value is written.
        EXPECT_EQ(std::string(guard, 16), std::string(16, '=')) << name;
    }
    EXPECT_NE(reported("load.double", {str("1234567")}).find("Array bound error size 8"), std::string::npos);
    // After the error the result is still a valid double, 0.0.
    EXPECT_EQ(get_dval(result()), 0.0);
    EXPECT_NE(reported("load.long", {lng(5)}).find("Type mismatch"), std::string::npos);
}

}  // namespace
