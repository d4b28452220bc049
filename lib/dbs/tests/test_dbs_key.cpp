// Key encodings: the stored byte layouts of each value type in both
// families, their order against the values' order for random values (with
// two key base bytes), the inverse that reverses it, fillers that bracket
// every key; hashed keys and rows filled through a driver dictionary, with
// multibyte strings split over several columns kept whole per character.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "lib/al_1/date.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/compnr/compnr.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_key.h"
#include "lib/dbs/dbs_session.h"
#include "lib/dbs/tests/dbs_test_dd.h"
#include "tests/support/vse_root.h"

// Checks that stored key bytes, compared one by one, sort as the values they were built from. The
// DbsKeyVectors and DbsKeyOrder tests call the encoders directly once use_family has set the
// process-wide family and base. The DbsKeyRows tests go the whole way: a DdPayload request becomes
// a table dictionary, a Record supplies row and column buffers, and fill_key or dbs_fill_row
// writes to them, partly through record_fill. The callbacks share file-level state, which SetUp
// resets; index_words has to be set before build, because the dictionary takes its index options
// from there.
int db_initialize_driver(DbsServer *) { return 1; }

namespace {

using Bytes = std::vector<unsigned char>;

// Encoding 1 selects the raw family and 2 the hex family. Both the choice and the base outlast the
// call, so a test that depends on them has to set them first.
void use_family(int encoding, int base)
{
    DbsDriverProperties p{};
    p.key_encoding = encoding;
    p.key_base = static_cast<uint8_t>(base);
    dbs_init_data(&p);
}

// Writes two uppercase digits for each of the first n bytes; n must not exceed b.size().
std::string hex_of(const Bytes &b, int n)
{
    static const char *d = "0123456789ABCDEF";
    std::string s;
    for (int i = 0; i < n; ++i) s += d[b[i] >> 4], s += d[b[i] & 15];
    return s;
}

// Takes the two steps from a long to its key: a sign character with ten digits, then digit pairs
// packed by the encoder, whose return value is the key length. In the raw family the ten digits
// give five bytes.
Bytes long_key(int32_t v, const DbsKeyEncoders *e)
{
    char text[16];
    long_to_string(text, v);
    Bytes out(32);
    out.resize(static_cast<size_t>(e->numstr_to_key(out.data(), text)));
    return out;
}

}  // namespace

TEST(DbsKeyVectors, StoredLayoutsOfEachType)
{
    use_family(1, 1);
    struct Case { int32_t value; const char *raw; };
    // 123 becomes .0000000123, in pairs 00 00 00 01 23. Each pair is stored plus the base 1, and
    // the first byte of a non-negative value also gets 0x80: 81 01 01 02 18. Negative digits are
    // complemented to nine, so -123 gives 99 99 99 98 76, stored as 64 64 64 63 4D. Lacking 0x80
    // it sorts below zero, and -124 ends in 4C, just below -123.
    const Case longs[] = {
        {123, "8101010218"}, {-123, "646464634D"}, {-124, "646464634C"}, {0, "8101010101"},
        {2147483647, "9630312530"}, {-2147483647 - 1, "4F35344034"},
    };
    for (const Case &c : longs) {
        Bytes k = long_key(c.value, &dbs_raw_key_encoders);
        EXPECT_EQ(hex_of(k, int(k.size())), c.raw) << c.value;
    }
    char text[16];
    long_to_string(text, -2147483647 - 1);
    EXPECT_STREQ(text, "-7852516351");   // 2147483648 complemented
    short_to_string(text, 0);
    EXPECT_STREQ(text, ".00000");
    Bytes k(16);
    // The five digits of a short make three bytes, the last digit standing alone in its byte. The
    // returned length counts bytes in the raw form and characters in the hex form, hence 3 here
    // and 6 below.
    EXPECT_EQ(numstr_to_raw(k.data(), text), 3);
    EXPECT_EQ(hex_of(k, 3), "810101");
    EXPECT_EQ(numstr_to_hex(k.data(), text), 6);
    EXPECT_EQ(std::string(k.begin(), k.begin() + 6), "810101");

    // The raw form stores century, year, month and day, each plus the base: 20, 6, 12 and 31
    // become 15 07 0D 20. The hex form writes the same four numbers as two hex digits each,
    // without the base.
    DateNumber eve = date_to_num(2006, 12, 31);
    EXPECT_EQ(date_to_raw(k.data(), eve), 4);
    EXPECT_EQ(hex_of(k, 4), "15070D20");
    EXPECT_EQ(date_to_hex(k.data(), eve), 8);
    EXPECT_EQ(std::string(k.begin(), k.begin() + 8), "14060C1F");
    // Date 0 has no calendar parts, so each part counts as 0. The raw bytes are then the bare base
    // and the hex digits zeros, which places an empty date before the real ones.
    date_to_raw(k.data(), 0);
    EXPECT_EQ(hex_of(k, 4), "01010101");
    date_to_hex(k.data(), 0);
    EXPECT_EQ(std::string(k.begin(), k.begin() + 8), "00000000");
    // Time 0 gives zeros too, not the digits of 1970-01-01.
    EXPECT_EQ(time_to_hex(k.data(), 0), 14);
    EXPECT_EQ(std::string(k.begin(), k.begin() + 14), "00000000000000");
    // Seven parts, each plus the base: 19, 70, 1, 2, 1, 1, 1 become 14 47 02 03 02 02 02.
    EXPECT_EQ(time_to_raw(k.data(), 86400 + 3661), 7);   // 1970-01-02 01:01:01
    EXPECT_EQ(hex_of(k, 7), "14470203020202");

    struct FloatCase { double value; int before, after; const char *text; int result; };
    // The sign character is followed by before + 1 + after digits, so 12.5 with 2 and 1 gives
    // .0125, and -12.5 the complement -9874. A value that does not fit returns 1 and takes the end
    // of its range, .9999 or -0000, which keeps it in order against those that fit. -0.0 takes the
    // positive sign, so that both zeros share one key.
    const FloatCase floats[] = {
        {12.5, 2, 1, ".0125", 0}, {123.4, 2, 1, ".9999", 1}, {-12.5, 2, 1, "-9874", 0},
        {-123.4, 2, 1, "-0000", 1}, {-0.0, 2, 1, ".0000", 0}, {7.0, 3, 0, ".0007", 0},
        {99.96, 2, 1, ".9999", 1},    // rounds past its digits
    };
    for (const FloatCase &c : floats) {
        char s[32];
        EXPECT_EQ(float_to_string(c.value, s, c.before, c.after), c.result) << c.value;
        EXPECT_STREQ(s, c.text) << c.value;
    }

    unsigned char ff = 0xFF, inv = 0;
    EXPECT_EQ(rawinv(&inv, &ff, 1), 1);
    EXPECT_EQ(inv, 1);   // the base byte, not 0
    unsigned char out[8] = {};
    EXPECT_EQ(str_to_hex(out, reinterpret_cast<const unsigned char *>("AB"), 2), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 4), "4142");
    // Each hex digit turns into 15 minus itself: 0 to F, 9 to 6, A to 5, F to 0. The width 2
    // counts key bytes, so four characters are read and written.
    EXPECT_EQ(hexinv(out, reinterpret_cast<const unsigned char *>("09AF"), 2), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 4), "F650");
    // The raw form shifts the character by the base, 41 to 42, while the hex form writes it
    // unshifted.
    EXPECT_EQ(char_to_raw(out, 0x41), 1);
    EXPECT_EQ(out[0], 0x42);
    EXPECT_EQ(char_to_hex(out, 0x41), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 2), "41");
    // Mode 4 fills with the lowest byte of a raw key, the base, and mode 2 with the highest, FF.
    // The width counts key bytes, so the hex filler of width 2 is four characters long.
    EXPECT_EQ(hash_set_raw(out, 3, 4), 3);
    EXPECT_EQ(hex_of(Bytes(out, out + 3), 3), "010101");
    EXPECT_EQ(hash_set_hex(out, 2, 2), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 4), "FFFF");
}

TEST(DbsKeyVectors, InitDataTakesTheBaseAndChoosesTheFamily)
{
    use_family(1, 1);
    EXPECT_EQ(dbs_key_encoders(), &dbs_raw_key_encoders);
    EXPECT_EQ(dbs_key_base(), 1);
    // A base of 0 is taken as given, not replaced by a default.
    use_family(2, 0);
    EXPECT_EQ(dbs_key_encoders(), &dbs_hex_key_encoders);
    EXPECT_EQ(dbs_key_base(), 0);
}

// The numeric string of a float as printed with "%0+*.*f", the point
// dropped, the sign mapped and negative digits complemented.
static std::string printed_numeric_string(double v, int before, int after, int *result)
{
    // The largest double prints 309 digits before the point, so any finite value fits with the few
    // decimals used here.
    char text[700];
    // Room for the sign, before + 1 digits and, with decimals, the point and its digits: 2 and 1
    // give 6, as in +012.5.
    int width = after ? before + after + 3 : before + 2;
    int n = std::snprintf(text, sizeof text, "%0+*.*f", width, after, v);
    bool negative = text[0] == '-';
    int digits = before + 1 + after;
    if (n != width || text[1] != '0') {
        *result = 1;
        // The extra leading digit has to stay 0. 123.4 prints as +123.4 and 99.96 rounds to
        // +100.0, both with a 1 there, so they become all nines; still larger values exceed the
        // width and end here too.
        return std::string(1, negative ? '-' : '.') + std::string(size_t(digits), negative ? '0' : '9');
    }
    std::string d;
    for (int i = 1; i < n; ++i)
        if (text[i] != '.') d += text[i];
    // A negative value that rounds to zero, such as -1e-9, must lose its sign, or its digits would
    // be complemented to nines and it would sort before zero.
    if (d.find_first_not_of('0') == std::string::npos) negative = false;
    // 'i' is 105, the sum of the codes of '0' and '9', so a digit d turns into 9 - d.
    if (negative)
        for (char &c : d) c = static_cast<char>('i' - c);
    *result = 0;
    return (negative ? "-" : ".") + d;
}

TEST(DbsKeyVectors, FloatsGiveThePrintedNumericString)
{
    std::mt19937_64 g(12);
    // Some of these are exact ties in binary, such as 0.125 at two decimals. Others only look like
    // ties: 1.005 is stored slightly below its decimal value and has to round down, as it does in
    // the printed form.
    const double ties[] = {0.125, 2.5, -2.5, 0.5, 1.005, -0.045, 999.995, 1e15, -1e-9, 0.0, 5e-3};
    for (int before = 0; before <= 12; ++before)
        for (int after = 0; after <= 6; ++after) {
            std::vector<double> values(std::begin(ties), std::end(ties));
            for (int i = 0; i < 400; ++i) {
                // A 53-bit fraction below 1 is scaled by 2^-20 to 2^39, so the values reach from
                // tiny ones to about 5.5e11 and overflow the smaller digit counts.
                double m = std::ldexp(double(g() >> 11) / 9007199254740992.0, int(g() % 60) - 20);
                values.push_back(g() % 2 ? -m : m);
                // Thousandths, some with a half added, lie on or next to the decimal ties for two
                // and fewer decimals.
                values.push_back(std::round(m * 1000.0) / 1000.0 + (g() % 2 ? 0.5 : 0.0));
            }
            for (double v : values) {
                char got[40];
                int want_result = 0;
                std::string want = printed_numeric_string(v, before, after, &want_result);
                ASSERT_EQ(float_to_string(v, got, before, after), want_result) << v << " " << before << "." << after;
                ASSERT_EQ(std::string(got), want) << v << " " << before << "." << after;
            }
        }
}

// ---------------------------------------------------------------- order

namespace {

// One value type as a key part: a random value's row bytes and the order
// of two such values.
struct TypeCase {
    const char *what;
    DbsColumn column;
    // Row bytes are high byte first for integers, dates and times, but in machine order for
    // floating values.
    std::function<Bytes(std::mt19937 &)> make;
    std::function<int(const Bytes &, const Bytes &)> compare;
};

// Keeps the low n bytes of v, highest first: be(0xFFFFFFFE, 2) gives FF FE, a short of -2.
Bytes be(uint32_t v, int n)
{
    Bytes b(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) b[size_t(i)] = static_cast<unsigned char>(v >> (8 * (n - 1 - i)));
    return b;
}
// Two bytes have to pass through int16_t to keep their sign: FF FE is -2, not 65534.
int32_t from_be(const Bytes &b)
{
    uint32_t v = 0;
    for (unsigned char c : b) v = v << 8 | c;
    return b.size() == 2 ? int16_t(v) : int32_t(v);
}
template <typename T> int cmp(T a, T b) { return a < b ? -1 : a > b ? 1 : 0; }

// The two digit counts matter for floating columns, where they set the length of the numeric
// string; the other types leave them 0.
DbsColumn column_of(int type, int size, int before = 0, int after = 0)
{
    DbsColumn c{};
    std::strcpy(c.name, "c");
    c.type = static_cast<uint8_t>(type);
    c.size = static_cast<uint16_t>(size);
    c.digits_before = static_cast<uint8_t>(before);
    c.digits_after = static_cast<uint8_t>(after);
    return c;
}

std::vector<TypeCase> type_cases()
{
    auto ints = [](int n) {
        return [n](std::mt19937 &g) {
            uint32_t v = g();
            // One draw in eight is an edge that plain random draws would rarely hit: zero, or the
            // most negative value of the width, 0x8000 for two bytes and 0x80000000 for four.
            if (g() % 8 == 0) v = (g() % 2) ? 0x80000000u >> (32 - 8 * n) : 0;   // extremes and zero
            return be(v, n);
        };
    };
    auto int_cmp = [](const Bytes &a, const Bytes &b) { return cmp(from_be(a), from_be(b)); };
    auto dbl = [](std::mt19937 &g) {
        // The range is -1200 to 1200 while the column holds three digits before the point, so the
        // outermost values share the end key of their side.
        double v = (double(g()) / 4294967296.0 - 0.5) * 2400.0;   // some beyond 999.99
        Bytes b(8);
        std::memcpy(b.data(), &v, 8);
        return b;
    };
    auto dbl_cmp = [](const Bytes &a, const Bytes &b) {
        double x, y;
        std::memcpy(&x, a.data(), 8);
        std::memcpy(&y, b.data(), 8);
        return cmp(x, y);
    };
    auto flt = [](std::mt19937 &g) {
        float v = float((double(g()) / 4294967296.0 - 0.5) * 200.0);
        Bytes b(4);
        std::memcpy(b.data(), &v, 4);
        return b;
    };
    auto flt_cmp = [](const Bytes &a, const Bytes &b) {
        float x, y;
        std::memcpy(&x, a.data(), 4);
        std::memcpy(&y, b.data(), 4);
        return cmp(x, y);
    };
    auto text = [](std::mt19937 &g) {
        Bytes b(6);
        for (auto &c : b) c = static_cast<unsigned char>(' ' + g() % 90);
        return b;
    };
    auto text_cmp = [](const Bytes &a, const Bytes &b) { return cmp(std::memcmp(a.data(), b.data(), a.size()), 0); };
    return {
        {"char", column_of(DBS_T_BYTE, 1), [](std::mt19937 &g) { return Bytes{static_cast<unsigned char>(g() % 200)}; },
         [](const Bytes &a, const Bytes &b) { return cmp(a[0], b[0]); }},
        {"short", column_of(DBS_T_SHORT, 2), ints(2), int_cmp},
        {"long", column_of(DBS_T_LONG, 4), ints(4), int_cmp},
        {"double 3.2", column_of(DBS_T_DOUBLE, 8, 3, 2), dbl, dbl_cmp},
        {"float 2.0", column_of(DBS_T_FLOAT, 4, 2, 0), flt, flt_cmp},
        {"date", column_of(DBS_T_DATE, 4), [](std::mt19937 &g) { return be(g() % 3652060, 4); }, int_cmp},
        {"time", column_of(DBS_T_TIME, 4), [](std::mt19937 &g) { return be(g() % 2 ? g() >> 1 : g() % 100000, 4); },
         int_cmp},
        {"string", column_of(DBS_T_STRING, 6), text, text_cmp},
    };
}

// A failing part returns a negative length. It is reported and then raised to 0, because the cast
// to size_t would otherwise ask for a huge vector. EXPECT is used since ASSERT needs a function
// that returns void.
Bytes encode(const DbsColumn &c, const Bytes &v)
{
    Bytes out(64);
    int n = gen_hash_part(&c, out.data(), v.data());
    EXPECT_GT(n, 0);
    out.resize(static_cast<size_t>(std::max(n, 0)));
    return out;
}

// The bytes decide first; if one key is the beginning of the other, the shorter one sorts first.
int key_cmp(const Bytes &a, const Bytes &b)
{
    size_t n = std::min(a.size(), b.size());
    int r = std::memcmp(a.data(), b.data(), n);
    return r ? cmp(r, 0) : cmp(a.size(), b.size());
}

}  // namespace

// Each type is tried with four combinations of family and base. 300 random values are encoded
// every time and all 44850 pairs of them compared.
TEST(DbsKeyOrder, EncodingOrderIsValueOrderAndTheInverseReversesIt)
{
    std::mt19937 g(25);
    struct Family { int encoding, base; };
    const Family families[] = {{1, 1}, {1, 7}, {2, 1}, {2, 7}};
    for (const Family &f : families) {
        use_family(f.encoding, f.base);
        const DbsKeyEncoders *e = dbs_key_encoders();
        for (const TypeCase &t : type_cases()) {
            std::string label = std::string(t.what) + (f.encoding == 1 ? " raw B=" : " hex B=") + std::to_string(f.base);
            std::vector<Bytes> values, keys, inverses;
            for (int i = 0; i < 300; ++i) {
                values.push_back(t.make(g));
                keys.push_back(encode(t.column, values.back()));
                Bytes inv(keys.back().size());
                // The encoder functions count the width in key bytes, and a hex key spends two
                // characters on each, so its length is halved.
                int width = f.encoding == 1 ? int(inv.size()) : int(inv.size()) / 2;
                e->key_inverse(inv.data(), keys.back().data(), width);
                inverses.push_back(inv);
                // The fillers of the key's width bracket it.
                Bytes low(keys.back().size()), high(keys.back().size());
                e->hash_set(low.data(), width, 4);
                e->hash_set(high.data(), width, 2);
                ASSERT_LE(key_cmp(low, keys.back()), 0) << label;
                ASSERT_GE(key_cmp(high, keys.back()), 0) << label;
                ASSERT_LE(key_cmp(low, inv), 0) << label;
                ASSERT_GE(key_cmp(high, inv), 0) << label;
            }
            // With 3.2 digits, 12.341 and 12.342 both become .001234, so different floating values
            // can share a key. The other types lose nothing and must keep different values apart.
            bool exact = t.column.type != DBS_T_DOUBLE && t.column.type != DBS_T_FLOAT;
            for (size_t i = 0; i + 1 < values.size(); ++i)
                for (size_t j = i + 1; j < values.size(); ++j) {
                    int want = t.compare(values[i], values[j]);
                    int got = key_cmp(keys[i], keys[j]);
                    int back = key_cmp(inverses[i], inverses[j]);
                    if (exact) {
                        ASSERT_EQ(got, want) << label << " pair " << i << "," << j;
                        ASSERT_EQ(back, -want) << label;
                    } else {
                        // Values rounded to their digits may meet, never cross.
                        ASSERT_TRUE(got == want || got == 0) << label << " pair " << i << "," << j;
                        // Measured against the order of the keys, not of the values, since the
                        // inverse is formed from the key and inherits its ties.
                        ASSERT_EQ(back, -got) << label;
                    }
                }
        }
    }
    // Puts back the raw family with base 1, as the setting would otherwise last beyond this test.
    use_family(1, 1);
}

// ---------------------------------------------------------------- dictionary keys and rows

namespace {

struct FillCall {
    std::string column;
    int mode;
    std::string value;   // size bytes of the value, "<none>" without one
};
std::vector<FillCall> calls;
int fail_column = -1;   // the call number that fails

int record_fill(DbsColumn *c, unsigned char *buffer, const unsigned char *value, int mode)
{
    // Only recorded calls are counted, from 0, and a failing call is not recorded. With calls
    // cleared, 0 therefore fails the very next call, and -1 matches none.
    if (int(calls.size()) == fail_column)
        return -1;
    calls.push_back({c->dbms_name ? c->dbms_name : c->name, mode,
                     value ? std::string(reinterpret_cast<const char *>(value), c->size) : "<none>"});
    // The value goes in unencoded. A Record buffer has twice the column size plus 8 bytes, so the
    // copy fits.
    if (buffer && value)
        std::memcpy(buffer, value, c->size);
    return 0;
}

std::string log_lines;
void keep_log(const char *text) { log_lines += text; log_lines += "\n"; }

// Answers questions about an index from the option bits in index_words: bit 0 stands for the hash
// column, bit 1 for a second, inverted one. Query 3 combines them: options 3 give 2, options 1
// give 1 and options 0 give 0.
int idx_hashed(uint32_t options, int query)
{
    if (query == 0) return options & 1;
    if (query == 2) return (options & 2) ? 1 : 0;
    if (query == 3) return (options & 2) ? 2 : (options & 1);
    return 0;
}
uint32_t index_words[4];
int storage(void *, void *, void *st)
{
    // Index numbers start at 1 but their words at 2, so index_words[1] to [3] land in words[2] to
    // words[4].
    for (int i = 1; i <= 3; ++i) static_cast<DbsStorageInfo *>(st)->words[1 + i] = index_words[i];
    return 0;
}
int handle_dd(void *, void *, void *) { return 0; }

}  // namespace

class DbsKeyRows : public ::testing::Test {
protected:
    vse_test::VseRoot root;
    int32_t session = 0;

    void SetUp() override
    {
        set_vse(root.root().c_str());
        dbs_server = &static_server;
        // The server record is shared by the whole program, so its properties are cleared and
        // filled again for each test. This has to come before dbs_init_data, which takes family
        // and base from them.
        DbsDriverProperties &p = static_server.properties;
        p = DbsDriverProperties{};
        // Strings longer than 10 bytes are split over several columns; the test with the 14-byte
        // string depends on this.
        p.max_string_length = 10;
        p.max_raw_length = 100;
        p.max_columns = 1000;
        p.array_mode = 2;
        std::memcpy(p.separators, "_._", 3);
        p.idxopt_info = idx_hashed;
        p.key_encoding = 1;
        p.key_base = 1;
        p.capabilities = 0x40 | 0x8;
        static_server.functions.handle_ddinfo = handle_dd;
        static_server.functions.get_dd_storage = storage;
        static_server.client_float_format = 2;
        std::memset(index_words, 0, sizeof index_words);
        dbs_init_data(&p);
        compnrSetList(nullptr);
        dbs_reset_binary_columns();
        dbs_reset_mbstore();
        dbs_create_dd_hash_list();
        log_set_log_hook(keep_log);
        log_lines.clear();
        calls.clear();
        fail_column = -1;
        DbRequest r = {};
        std::strcpy(r.session_name, "keys");
        ASSERT_EQ(dbs_attach_session(&r), 0);
        session = r.session_id;
    }
    // Undoes SetUp in reverse: the session is detached before it is closed, then the dictionary
    // list goes, and the log hook is removed last, so lines logged on the way are still caught.
    void TearDown() override
    {
        if (DbsSession *s = dbs_find_session(session)) {
            detach_session(s);
            close_session(s);
        }
        dbs_remove_dd_hash_list();
        log_set_log_hook(nullptr);
    }
    // Feeds the payload to the server function without the request's first byte and with a closing
    // byte 7, then looks the table up by name and company. The result can be null, so callers
    // check it before use.
    DbsTableDD *build(const dbs_test::DdPayload &p)
    {
        std::string bytes = p.request(session).substr(1) + "\x07";
        DbRequest r = {};
        dbs_errno = 0;
        dbs_test::fed(server_get_commu_ddinfo, &r, bytes);
        EXPECT_EQ(dbs_errno, 0);
        return dbs_dd_lookup(p.table.c_str(), p.company);
    }
};

// A record with one buffer per DBMS column.
struct Record {
    std::vector<Bytes> storage;
    std::vector<unsigned char *> pointers;
    DbsRowRecord r{};
    // The record keeps pointers to the dictionary and the row, so both must outlive it; a
    // temporary row would leave r.row dangling. The buffer pointers refer to this object's
    // storage, so a copy of a Record would still fill the buffers of the first one.
    Record(DbsTableDD *dd, const Bytes &row)
    {
        // The 0xEE filling makes bytes that an encoder left out show up in a comparison.
        for (int i = 0; i < dd->column_count; ++i) storage.emplace_back(2u * dd->columns[i].size + 8, 0xEE);
        for (Bytes &b : storage) pointers.push_back(b.data());
        r.dictionary = dd;
        r.row = row.data();
        r.buffers = pointers.data();
        r.fill_column = record_fill;
    }
    // c must point into the dictionary's own column array, as its position there selects the
    // buffer. The hash columns in DbsHashInfo do.
    Bytes column(const DbsColumn *c, int n) const
    {
        const Bytes &b = storage[size_t(c - r.dictionary->columns)];
        return Bytes(b.begin(), b.begin() + n);
    }
};

TEST_F(DbsKeyRows, HashedKeysFromRowsAndTheirLimitsBracketEveryKey)
{
    index_words[1] = 0;        // index 1 plain
    index_words[2] = 1 | 2;    // index 2 hashed with a second, inverted hash column
    dbs_test::DdPayload p;
    p.table = "tkey0001";
    p.col("k", 4, 3).col("d", 4, 7).col("s", 3, 6).index(1, 0, {0}).index(2, 1, {1, 2});
    DbsTableDD *dd = build(p);
    ASSERT_NE(dd, nullptr);
    DbsIndex *x2 = search_index(dd, 2);
    ASSERT_NE(x2, nullptr);
    auto *h = static_cast<DbsHashInfo *>(x2->key_info);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h->hash_column2, nullptr);
    // date 4 + string 3, then index 1's long (5) for the duplicates.
    ASSERT_EQ(h->hash_column->size, 4 + 3 + 5);
    int n = h->hash_column->size;

    std::mt19937 g(7);
    Bytes low, high;
    {
        Bytes row(dd->row_length, 0);
        Record rec(dd, row);
        // Mode 1 takes the value from the row, 2 the high filler and 4 the low one. The first mode
        // applies to the index's own parts, the second to the key of index 1 appended to them.
        ASSERT_EQ(fill_key(&rec.r, x2, 4, 4), 0);
        low = rec.column(h->hash_column, n);
        ASSERT_EQ(fill_key(&rec.r, x2, 2, 2), 0);
        high = rec.column(h->hash_column, n);
        EXPECT_EQ(low, Bytes(size_t(n), 1));
        EXPECT_EQ(high, Bytes(size_t(n), 0xFF));
    }
    for (int i = 0; i < 200; ++i) {
        Bytes row(dd->row_length, 0);
        Bytes k = be(g(), 4), d = be(g() % 3652060, 4);
        // The columns lie in the row as declared: k at offset 0, d at 4 and s at 8.
        std::copy(k.begin(), k.end(), row.begin());
        std::copy(d.begin(), d.end(), row.begin() + 4);
        for (int c = 0; c < 3; ++c) row[size_t(8 + c)] = static_cast<unsigned char>('a' + g() % 26);
        Record rec(dd, row);
        ASSERT_EQ(dbs_fill_key(&rec.r, x2, 1, 1), 0);
        Bytes key = rec.column(h->hash_column, n);
        EXPECT_LE(key_cmp(low, key), 0);
        EXPECT_GE(key_cmp(high, key), 0);
        // The parts one behind the other: date, string, then index 1's key.
        Bytes want(16);
        // Built with the single encoders as a reference: 4 bytes of date, 3 of string and 5 for
        // the ten digits of the long, 12 in all.
        int at = date_to_raw(want.data(), from_be(d));
        at += str_to_raw(want.data() + at, row.data() + 8, 3);
        char text[16];
        long_to_string(text, from_be(k));
        at += numstr_to_raw(want.data() + at, text);
        want.resize(size_t(at));
        EXPECT_EQ(key, want);
        Bytes inv(key.size());
        rawinv(inv.data(), key.data(), n);
        EXPECT_EQ(rec.column(h->hash_column2, n), inv);
        // Only the key's low half from the row: limits of a range over index 1.
        ASSERT_EQ(fill_key(&rec.r, x2, 1, 4), 0);
        Bytes half = rec.column(h->hash_column, n);
        // Date and string fill the first seven bytes. The five bytes 01 behind them are the lowest
        // filler, so this key sorts at or before that of each row with the same date and string.
        EXPECT_TRUE(std::equal(half.begin(), half.begin() + 7, key.begin()));
        EXPECT_EQ(Bytes(half.begin() + 7, half.end()), Bytes(5, 1));
    }
    // An index without hash column hands its modes to the layer.
    calls.clear();
    Bytes row(dd->row_length, 'x');
    Record rec(dd, row);
    // Index 1 has a single part and nothing appended, so only the first mode, 2, reaches
    // record_fill.
    ASSERT_EQ(fill_key(&rec.r, search_index(dd, 1), 2, 4), 0);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].column, "k");
    EXPECT_EQ(calls[0].mode, 2);
    // A failing fill names the column and the table.
    calls.clear();
    fail_column = 0;
    log_lines.clear();
    EXPECT_EQ(fill_key(&rec.r, search_index(dd, 1), 1, 1), -1);
    EXPECT_NE(log_lines.find("Fill column k table tkey0001 data error."), std::string::npos) << log_lines;
}

TEST_F(DbsKeyRows, UnknownTypesAndRowsWithHashedKeys)
{
    DbsColumn c = column_of(DBS_T_ROWID, 4);
    unsigned char out[16], in[4] = {};
    // A row id has no key encoding, so the call returns -1 and logs the type number with the
    // column name.
    EXPECT_EQ(gen_hash_part(&c, out, in), -1);
    EXPECT_NE(log_lines.find("Unknown datatype 10 of field c"), std::string::npos) << log_lines;

    index_words[1] = 1;   // index 1 hashed
    dbs_test::DdPayload p;
    p.table = "tkey0002";
    p.col("k", 2, 2).col("t", 4, 8).index(1, 0, {0});
    DbsTableDD *dd = build(p);
    ASSERT_NE(dd, nullptr);
    Bytes row = {0xFF, 0xFE, 0, 0, 0, 0};   // -2, time 0
    Record rec(dd, row);
    ASSERT_EQ(dbs_fill_row(&rec.r), 0);
    // The hash column is encoded straight into its buffer without passing through record_fill, so
    // just k and t are counted.
    ASSERT_EQ(calls.size(), 2u);   // the real columns
    auto *h = static_cast<DbsHashInfo *>(search_index(dd, 1)->key_info);
    // -2 as .99998 complemented "-99997": 99+1, 99+1, 7+1.
    EXPECT_EQ(hex_of(rec.column(h->hash_column, 3), 3), "646408");
}

TEST_F(DbsKeyRows, SplitMultibyteStringsKeepFourByteCharactersWhole)
{
    // The entry has the form table.column and is written before build, so that it is in place when
    // the dictionary is made.
    root.write(std::string("lib/zss_mbstore") + get_release(), "tsplit09.m\n");
    dbs_test::DdPayload p;
    p.table = "tsplit09";
    p.col("k", 4, 3).col("m", 14, 14).index(1, 0, {0});
    DbsTableDD *dd = build(p);
    ASSERT_NE(dd, nullptr);
    ASSERT_EQ(dd->real_count, 3);   // k, m_1 and m_2 of 7 bytes each
    struct Case {
        const char *what;
        std::string value;              // 14 bytes
        std::vector<std::string> parts; // values handed to the layer (size + 3 each)
    };
    const std::string lead = "\x9B\x01\x02\x03";
    // The cut is at byte 7, and each part is blank-filled to 10. In the second case the character
    // covers bytes 5 to 8, so the first part takes 9 bytes and the second starts at f. In the
    // third it covers bytes 6 to 9 and the first part needs all 10, which is why a part has three
    // spare bytes: a character starting on its last regular byte brings three more.
    const Case cases[] = {
        {"plain text", "abcdefghijklmn", {"abcdefg   ", "hijklmn   "}},
        {"a character across the boundary moves into the first part", "abcde" + lead + "fghij",
         {"abcde" + lead + " ", "fghij     "}},
        {"a character at the boundary's start", "abcdef" + lead + "ghij", {"abcdef" + lead, "ghij      "}},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(c.value.size(), 14u) << c.what;
        Bytes row(dd->row_length, 0);
        std::memcpy(row.data() + 4, c.value.data(), 14);
        Record rec(dd, row);
        calls.clear();
        ASSERT_EQ(dbs_fill_row(&rec.r), 0) << c.what;
        ASSERT_EQ(calls.size(), 3u) << c.what;
        EXPECT_EQ(calls[1].value, c.parts[0]) << c.what;
        EXPECT_EQ(calls[2].value, c.parts[1]) << c.what;
        EXPECT_EQ(calls[1].mode, 1);
    }
    // A character that cannot end inside the value is refused.
    Bytes row(dd->row_length, 'a');
    // The value starts at row offset 4 and has 14 bytes. A character that starts at byte 12 would
    // need bytes 12 to 15.
    row[4 + 12] = 0x9B;
    Record rec(dd, row);
    log_lines.clear();
    EXPECT_EQ(dbs_fill_row(&rec.r), -1);
    EXPECT_NE(log_lines.find("Fill column m table tsplit09 data error."), std::string::npos) << log_lines;
}

TEST_F(DbsKeyRows, TextBetweenZssAndTheDatabasesOwnForm)
{
    char out[16];
    dbs_errno = 0;
    // The text ends at its zero byte: the zz behind it is dropped and the rest of the 5 bytes is
    // filled with blanks.
    EXPECT_EQ(dbs_zss_2_external(0, out, "abc\0zz", 5, 6), 5);
    EXPECT_EQ(std::string(out, 5), "abc  ");
    EXPECT_EQ(dbs_zss_2_external(1, out, "", 4, 4), 4);
    EXPECT_EQ(dbs_zss_2_external(2, out, "", 4, 4), 4);
    EXPECT_EQ(dbs_errno, 0);
    // A text that does not fit is an error, never a success.
    EXPECT_EQ(dbs_zss_2_external(0, out, "abcdef", 3, 6), 0);
    EXPECT_EQ(dbs_errno, 205);

    // dbs_errno still holds the 205 of the failed call and has to be cleared, or the next check
    // would trip over it.
    dbs_errno = 0;
    EXPECT_GE(dbs_external_2_zss(out, "ab", 4, 2), 2);
    EXPECT_EQ(dbs_errno, 0);
    EXPECT_EQ(std::string(out, 2), "ab");
    // 9B opens a four-byte character, but the input ends right behind it, so the conversion fails
    // instead of passing on a fragment.
    int rc = dbs_external_2_zss(out, "a\x9b", 4, 2);
    EXPECT_LT(rc, 0);
    EXPECT_EQ(dbs_errno, 205);
}

TEST_F(DbsKeyRows, MultibyteKeysAreCollationWeights)
{
    root.write(std::string("lib/zss_mbstore") + get_release(), "tkey0003.m\n");
    index_words[1] = 1;
    dbs_test::DdPayload p;
    p.table = "tkey0003";
    p.col("m", 6, 14).index(1, 0, {0});
    DbsTableDD *dd = build(p);
    ASSERT_NE(dd, nullptr);
    auto *h = static_cast<DbsHashInfo *>(search_index(dd, 1)->key_info);
    ASSERT_NE(h, nullptr);
    // Blank-fills the text to the column's six bytes and returns the first six key bytes, which
    // mean something only if rc is 0. The row lives just for this call, which is enough because
    // column returns a copy.
    auto key_of = [&](const char *text, int *rc) {
        Bytes row(6, ' ');
        std::memcpy(row.data(), text, std::min<size_t>(6, std::strlen(text)));
        Record rec(dd, row);
        *rc = fill_key(&rec.r, search_index(dd, 1), 1, 1);
        return rec.column(h->hash_column, 6);
    };
    int rc = 0;
    Bytes abc = key_of("abc", &rc);
    ASSERT_EQ(rc, 0);
    Bytes abd = key_of("abd", &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_LT(key_cmp(abc, abd), 0);
    // A four-byte character cut off by the column's end has no weights.
    log_lines.clear();
    dbs_errno = 0;
    key_of("abcde\x9b", &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(dbs_errno, 205);
    EXPECT_NE(log_lines.find("Conversion from ZSS to HASH failed for column m"), std::string::npos) << log_lines;
}
