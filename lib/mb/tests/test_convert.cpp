// Conversions between native text and ZSS: EUC-JP text and every byte of
// the ISO 8859 sets through ZSS and back, characters without counterpart
// (-3) and cut-off characters (-2) with their reports, output sizes that are
// never passed (-1, checked against a guard page right behind the room),
// fixed-width fields and cleaning.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/mb/tests/guarded_text.h"
#include "lib/mb/tests/locale_data.h"
#include "lib/mb/zss_charset.h"
#include "lib/mb/zss_convert.h"
#include "lib/mb/zss_locale.h"

using namespace locale_test;

namespace {

vse_test::VseRoot *sRoot = nullptr;

class ConvertEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        sRoot = new vse_test::VseRoot;
        set_vse(sRoot->root().c_str());
        make_installation(*sRoot);
        ASSERT_EQ(ZSSinitialize(record), 0) << reports().all();
    }
    void TearDown() override {
        delete sRoot;
        sRoot = nullptr;
    }
};
const auto *const sEnvironment = ::testing::AddGlobalTestEnvironment(new ConvertEnvironment);

// An output area of exactly `room` bytes that ends at an inaccessible page:
// a write past the room faults at once.
class GuardedOut {
public:
    explicit GuardedOut(size_t room) : room_(room) {
        page_ = size_t(sysconf(_SC_PAGESIZE));
        pages_ = (room + page_ - 1) / page_ + 1;
        base_ = static_cast<char *>(mmap(nullptr, (pages_ + 1) * page_, PROT_READ | PROT_WRITE,
                                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base_ + pages_ * page_, page_, PROT_NONE);
        data_ = base_ + pages_ * page_ - room;
        std::memset(data_, 'Z', room);
    }
    ~GuardedOut() { munmap(base_, (pages_ + 1) * page_); }
    char *data() const { return data_; }
    std::string text() const { return std::string(data_, strnlen(data_, room_)); }
    std::string bytes(size_t n) const { return std::string(data_, n); }

private:
    size_t room_, page_ = 0, pages_ = 0;
    char *base_ = nullptr;
    char *data_ = nullptr;
};

class Convert : public ::testing::Test {
protected:
    void use(const char *name) {
        ASSERT_EQ(ZSSsetlocale(name, record), 0) << name << ": " << reports().all();
        reports().clear();
    }
    void SetUp() override { reports().clear(); }
};

std::string zss4(uint32_t z) {
    return std::string{char(z >> 24), char(z >> 16), char(z >> 8), char(z)};
}

// Every character of the current set, as native text (code 0 left out).
std::string all_native_characters(int *count) {
    std::string s;
    *count = 0;
    for (int i = 0; i < curset->allocation_count; i++) {
        const ZssAllocation &a = curset->allocations[i];
        for (uint32_t c = a.first; c <= a.last; c++) {
            if (c == 0) continue;
            s += charset_test::native_bytes(c, a.bytes);
            ++*count;
        }
    }
    return s;
}

}  // namespace

TEST_F(Convert, EucJpTextRoundTrip) {
    use("ja_JP");
    int chars = 0;
    const std::string native = all_native_characters(&chars);
    ASSERT_GT(chars, 7000);
    const int len = int(native.size());

    std::vector<char> z(native.size() * 2 + 1), back(native.size() + 1);
    int zlen = ZSSextmbs_n2zssmbs_n(z.data(), native.c_str(), len, int(z.size()), 0);
    ASSERT_GT(zlen, 0) << reports().all();
    EXPECT_EQ(ZSSmblen_n(z.data(), zlen), chars);
    EXPECT_EQ(ZSSzssmbs_n2extmbs_n(back.data(), z.data(), zlen, int(back.size())), len);
    EXPECT_EQ(std::string(back.data()), native);

    // One character at a time (the plain lookups) gives the same codes as
    // the whole text (the set index).
    const char *p = z.data();
    size_t off = 0;
    for (int i = 0; i < curset->allocation_count; i++) {
        const ZssAllocation &a = curset->allocations[i];
        for (uint32_t c = std::max<uint32_t>(a.first, 1); c <= a.last; c++) {
            ZssWideChar want = ZSSextwc2zsswc(c);
            ASSERT_EQ(ZSSmbs2wc(p), want) << std::hex << c;
            ASSERT_EQ(ZSSzsswc2extwc(want), c);
            p = ZSSmbnext(p);
            off += a.bytes;
        }
    }
    EXPECT_EQ(off, native.size());

    // The forms without an output size and the wide forms agree.
    std::vector<char> z2(ZSS_CONVERT_ROOM), back2(ZSS_CONVERT_ROOM);
    EXPECT_EQ(ZSSextmbs2zssmbs(z2.data(), native.c_str()), zlen);
    EXPECT_EQ(std::memcmp(z2.data(), z.data(), size_t(zlen) + 1), 0);
    EXPECT_EQ(ZSSzssmbs2extmbs(back2.data(), z2.data()), len);
    EXPECT_EQ(std::string(back2.data()), native);

    std::vector<ZssWideChar> w(ZSS_CONVERT_ROOM);
    EXPECT_EQ(ZSSextmbs2zsswcs(w.data(), native.c_str()), chars);
    std::fill(back2.begin(), back2.end(), 0);
    EXPECT_EQ(ZSSzsswcs2extmbs(back2.data(), w.data()), len);
    EXPECT_EQ(std::string(back2.data()), native);

    std::vector<uint32_t> ext(ZSS_CONVERT_ROOM);
    EXPECT_EQ(ZSSextmbs2extwcs(ext.data(), native.c_str()), chars);
    std::fill(back2.begin(), back2.end(), 0);
    EXPECT_EQ(ZSSextwcs2extmbs(back2.data(), ext.data()), len);
    EXPECT_EQ(std::string(back2.data()), native);
    std::vector<uint32_t> ext2(ZSS_CONVERT_ROOM);
    EXPECT_EQ(ZSSzsswcs2extwcs(ext2.data(), w.data()), chars);
    EXPECT_EQ(ext2, ext);
    EXPECT_TRUE(reports().texts.empty()) << reports().all();
}

// A conversion kept for many pieces gives for each piece what a call of its
// own gives (codes, result, reports), whatever the piece holds: characters
// of every allocation, bytes no character starts with, cut-off characters,
// zero bytes, and rooms too small. Short pieces take the plain lookups, so
// they are the reference. A long text converted whole (the set index and
// the runs taken straight from it) equals its characters converted one by one.
TEST_F(Convert, LongConversionsAgreeWithPlainLookups) {
    use("ja_JP");
    std::vector<std::string> units;   // the characters, then some bytes of no character
    for (int i = 0; i < curset->allocation_count; i++) {
        const ZssAllocation &a = curset->allocations[i];
        for (uint32_t c = std::max<uint32_t>(a.first, 1); c <= a.last && c - a.first < 300; c++)
            units.push_back(charset_test::native_bytes(c, a.bytes));
    }
    const size_t valid = units.size();
    for (std::string junk : {"\xA4", "\x8E", "\x8F", "\xFF", "\x9B", "\n", ""})
        units.push_back(junk.empty() ? std::string(1, '\0') : junk);
    const int set = locale.charset_number;
    std::mt19937 rng(104);
    struct Result {
        int rc;
        std::string out, reports;
        bool operator==(const Result &) const = default;
    };
    for (int dir = 0; dir < 2; dir++) {
        ZssConversion *kept = ZSSconversion_open(set);
        for (int round = 0; round < 3000; round++) {
            std::string piece;
            for (int n = int(rng() % 12); n > 0; n--)
                piece += units[rng() % (rng() % 4 ? valid : units.size())];
            if (dir == 1) {   // ZSS text: the piece converted, with cut-off and unknown characters
                std::vector<char> z(piece.size() * 4 + 8);
                int n = ZSSextmbs_n2zssmbs_n_id(z.data(), piece.data(), int(piece.size()), int(z.size()), 1, set);
                piece.assign(z.data(), size_t(std::max(n, 0)));
                if (rng() % 4 == 0) piece += zss4(0x9B7F7F7F);
                if (rng() % 4 == 0) piece += "\x9B\x0C";
            }
            int room = rng() % 3 ? int(piece.size()) * 4 + 8 : int(rng() % (piece.size() * 4 + 2));
            auto run = [&](bool with_kept) {
                std::vector<char> out(size_t(room) + 1, 'Z');
                reports().clear();
                int len = int(piece.size());
                int rc = dir == 0 ? (with_kept ? ZSSconv_extmbs_n2zssmbs_n(kept, out.data(), piece.data(), len, room, 1)
                                               : ZSSextmbs_n2zssmbs_n_id(out.data(), piece.data(), len, room, 1, set))
                                  : (with_kept ? ZSSconv_zssmbs_n2extmbs_n(kept, out.data(), piece.data(), len, room)
                                               : ZSSzssmbs_n2extmbs_n_id(out.data(), piece.data(), len, room, set));
                return Result{rc, std::string(out.data(), size_t(room)), reports().all()};
            };
            Result plain = run(false), with_kept = run(true);
            ASSERT_TRUE(plain == with_kept) << "direction " << dir << " round " << round << ": " << plain.rc << " "
                                            << with_kept.rc << " " << plain.reports << " | " << with_kept.reports;
        }
        ZSSconversion_close(kept);
    }

    // Long text of valid characters, whole against one by one.
    std::string text, want;
    for (int n = 0; n < 20000; n++) {
        const std::string &u = units[rng() % valid];
        text += u;
        char z[16];
        int k = ZSSextmbs_n2zssmbs_n_id(z, u.data(), int(u.size()), sizeof z, 0, set);
        ASSERT_GT(k, 0) << reports().all();
        want.append(z, size_t(k));
    }
    std::vector<char> z(text.size() * 4 + 8), back(text.size() + 8);
    int k = ZSSextmbs_n2zssmbs_n_id(z.data(), text.data(), int(text.size()), int(z.size()), 0, set);
    ASSERT_EQ(k, int(want.size())) << reports().all();
    EXPECT_TRUE(std::string(z.data(), size_t(k)) == want);
    EXPECT_EQ(ZSSzssmbs_n2extmbs_n_id(back.data(), z.data(), k, int(back.size()), set), int(text.size()));
    EXPECT_TRUE(std::string(back.data(), text.size()) == text);
}

TEST_F(Convert, EucJpCharacters) {
    use("ja_JP");
    char out[32];
    // Hiragana A (JIS 0x2422) and an ASCII letter.
    ASSERT_EQ(ZSSextmbs_n2zssmbs_n(out, "\xA4\xA2" "A", 3, sizeof out, 0), 5);
    EXPECT_EQ(std::string(out), zss4(0x9B0C2422) + "A");
    EXPECT_EQ(ZSSextwc2zsswc(0xA4A2), 0x9B0C2422u);
    EXPECT_EQ(ZSSzsswc2extwc(0x9B0C2422), 0xA4A2u);
    EXPECT_EQ(ZSSzsswc2extmbs(out, 0x9B0C2422), 2);
    EXPECT_EQ(std::string(out, 2), "\xA4\xA2");
    EXPECT_EQ(ZSSextwc2extmbs(out, 0xA4A2), 2);
    EXPECT_EQ(std::string(out, 2), "\xA4\xA2");
    EXPECT_EQ(ZSSis_extmbs_leadbyte(0xA4), 1);
    EXPECT_EQ(ZSSis_extmbs_leadbyte('A'), 0);
    // Half-width kana through the set's expressions.
    ASSERT_EQ(ZSSextmbs_n2zssmbs_n(out, "\x8E\xB1", 2, sizeof out, 0), 4);
    ASSERT_EQ(ZSSzssmbs_n2extmbs_n(out + 8, out, 4, 8), 2);
    EXPECT_EQ(std::string(out + 8), "\x8E\xB1");
    // A line-drawing code is its own native byte; a placeholder a space.
    std::string zin = std::string("\x80") + zss4(0x9B9C9D07);
    EXPECT_EQ(ZSSzssmbs_n2extmbs_n(out, zin.c_str(), int(zin.size()), sizeof out), 2);
    EXPECT_EQ(std::string(out), "\x80 ");
}

// Failures of the string forms: result, report, and what dst holds.
TEST_F(Convert, CharactersWithoutCounterpartAndCutOff) {
    use("ja_JP");
    struct ToZss {
        const char *src;
        int len, cont, want;
        const char *report, *dst;
    };
    const ToZss to_zss[] = {
        {"A\xA9\xA1" "B", 4, 0, -3, "Can't convert EXT character 0xa9a1\n", "A"},   // row 9 is empty
        {"A\xA9\xA1" "B", 4, 1, 2, "Can't convert EXT character 0xa9a1\n", "AB"},
        {"\xA4", 1, 0, -3, "Can't convert EXT character 0xa4\n", ""},             // lead byte at the end
        {"\xA4\xA2", 1, 0, -3, "Can't convert EXT character 0xa4\n", ""},         // the count ends inside
    };
    for (const ToZss &c : to_zss) {
        reports().clear();
        char out[16];
        EXPECT_EQ(ZSSextmbs_n2zssmbs_n(out, c.src, c.len, sizeof out, c.cont), c.want) << c.src;
        EXPECT_EQ(std::string(out), c.dst);
        EXPECT_TRUE(reports().has(std::string("*** Error in ZSSextmbs_n2zssmbs_n:\n") + c.report)) << reports().all();
    }

    struct ToNative {
        std::string src;
        int n, want;
        const char *report, *dst;
    };
    const ToNative to_native[] = {
        {"A" + zss4(0x9B070141), 5, -3, "Can't convert ZSS character 0x9b070141\n", "A"},   // a Greek letter
        {"A" + zss4(0x9B0C2422), 4, -2, "Incomplete multibyte string detected\n", "A"},
        {std::string("A\x9B\x0C"), 10, -2, "Incomplete multibyte string detected\n", "A"},
    };
    for (const ToNative &c : to_native) {
        reports().clear();
        char out[16];
        EXPECT_EQ(ZSSzssmbs_n2extmbs_n(out, c.src.c_str(), c.n, sizeof out), c.want);
        EXPECT_EQ(std::string(out), c.dst);
        EXPECT_TRUE(reports().has(c.report)) << reports().all();
    }

    // The streaming form keeps a character cut off by the count for later.
    std::string text = "A" + zss4(0x9B0C2422);
    char out[16];
    int n = 4;
    EXPECT_EQ(ZSSzssmbs_nb2extmbs_nb(out, text.c_str(), &n, sizeof out), 1);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(std::string(out), "A");
    n = 5;
    EXPECT_EQ(ZSSzssmbs_nb2extmbs_nb(out, text.c_str(), &n, sizeof out), 3);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(ZSSzssmbs_n2extmbs_n_id(out, text.c_str(), 4, sizeof out, locale.charset_number), -2);

    // Error reports name the single-character forms too.
    reports().clear();
    EXPECT_EQ(ZSSextwc2zsswc(0xA9A1), 0u);
    EXPECT_TRUE(reports().has("*** Error in ZSSextwc2zsswc:\nCan't convert ZSS character 0xa9a1\n")) << reports().all();
    EXPECT_EQ(ZSSzsswc2extmbs(out, 0x9B070141), -1);
    EXPECT_EQ(ZSSextwc2extmbs(out, 0xA9A1), -1);
}

// Every byte of each ISO 8859 set goes to ZSS and back unchanged; bytes the
// set does not define have no ZSS form. The one-byte ZSS codes 0x8B-0x9A
// are format codes (no native form) and 0x9B opens a four-byte character,
// so a set that maps the C1 bytes onto them by identity cannot bring those
// back: the format codes are dropped on the way out, and 0x9B is refused on
// the way in, where it would swallow the three bytes after it.
TEST_F(Convert, EveryByteOfEachIso8859Set) {
    for (const char *name : {"iso88591", "el_GR", "ISO-8859-1"}) {
        use(name);
        std::string defined;
        for (int b = 1; b < 256; b++) {
            char in[2] = {char(b), 0}, z[8], back[8];
            const bool in_set = zss_find_in_range(uint32_t(b)) != nullptr;
            if (!in_set || b == 0x9B) {
                EXPECT_EQ(ZSSextmbs_n2zssmbs_n(z, in, 1, sizeof z, 0), -3) << name << " " << b;
                continue;
            }
            int zl = ZSSextmbs_n2zssmbs_n(z, in, 1, sizeof z, 0);
            ASSERT_TRUE(zl == 1 || zl == 4) << name << " " << b;
            int nl = ZSSzssmbs_n2extmbs_n(back, z, zl, sizeof back);
            if (b >= 0x8B && b <= 0x9A) {
                EXPECT_EQ(nl, 0) << name << " " << b;
                continue;
            }
            defined += char(b);
            ASSERT_EQ(nl, 1) << name << " " << b;
            EXPECT_EQ(back[0], char(b)) << name << " " << b;
        }
        // The whole table in one string, through the set index.
        std::vector<char> z(defined.size() * 4 + 1), back(defined.size() + 1);
        int zl = ZSSextmbs_n2zssmbs_n(z.data(), defined.c_str(), int(defined.size()), int(z.size()), 0);
        ASSERT_GT(zl, 0);
        EXPECT_EQ(ZSSzssmbs_n2extmbs_n(back.data(), z.data(), zl, int(back.size())), int(defined.size()));
        EXPECT_EQ(std::string(back.data()), defined) << name;
        if (!std::strcmp(name, "el_GR")) {
            EXPECT_EQ(defined.size(), 252u - 17u);   // 0xAE, 0xD2 and 0xFF are not defined
            EXPECT_EQ(ZSSextwc2zsswc(0xC1), 0x9B070141u);
        } else {
            EXPECT_EQ(defined.size(), 255u - 17u);
            EXPECT_EQ(zl, int(defined.size()));   // Latin-1 keeps its codes
            EXPECT_EQ(std::memcmp(z.data(), defined.data(), defined.size()), 0);
        }
    }
    // A native 0x9B between other text is reported and never joins them.
    use("ISO-8859-1");
    char z[16];
    EXPECT_EQ(ZSSextmbs_n2zssmbs_n(z, "A\x9B" "BCD", 5, sizeof z, 0), -3);
    EXPECT_EQ(std::string(z), "A");
    EXPECT_EQ(ZSSextmbs_n2zssmbs_n(z, "A\x9B" "BCD", 5, sizeof z, 1), 4);
    EXPECT_EQ(std::string(z), "ABCD");
    EXPECT_TRUE(reports().has("Can't convert EXT character 0x9b\n"));
}

// Output sizes: each case's room is followed by a guard page, and running out
// of room is -1 with error 41.
TEST_F(Convert, NeverPastTheRoom) {
    struct Case {
        const char *locale;
        int room;
        std::string src;
        int (*fn)(char *dst, const std::string &src, int room);
        int want;
        std::string dst;
    };
    auto to_zss = [](char *d, const std::string &s, int room) {
        return ZSSextmbs_n2zssmbs_n(d, s.c_str(), int(s.size()), room, 0);
    };
    auto to_native = [](char *d, const std::string &s, int room) {
        return ZSSzssmbs_n2extmbs_n(d, s.c_str(), int(s.size()), room);
    };
    auto wide_to_native = [](char *d, const std::string &s, int room) {
        std::vector<uint32_t> w;
        for (unsigned char c : s) w.push_back(c == 0xA4 ? 0xA4A2 : c);
        w.push_back(0);
        return ZSSextwcs2extmbs_n(d, w.data(), room);
    };
    auto nb = [](char *d, const std::string &s, int room) {
        int n = int(s.size());
        return ZSSzssmbs_nb2extmbs_nb(d, s.c_str(), &n, room);
    };
    const std::string hira = zss4(0x9B0C2422);
    const Case cases[] = {
        {"ja_JP", 3, "ABC", to_zss, -1, "AB"},
        {"ISO-8859-1", 3, "ABC", to_zss, -1, "AB"},
        {"ISO-8859-1", 4, "ABC", to_zss, 3, "ABC"},
        {"ja_JP", 4, "\xA4\xA2", to_zss, -1, ""},
        {"ja_JP", 5, "\xA4\xA2", to_zss, 4, hira},
        {"ja_JP", 2, hira, to_native, -1, ""},
        {"ja_JP", 3, hira, to_native, 2, "\xA4\xA2"},
        {"ISO-8859-1", 2, "ABC", to_native, -1, "A"},
        {"ISO-8859-1", 1, "A", to_native, -1, ""},
        {"ISO-8859-1", 3, "A\x8B" "B", to_native, 2, "AB"},
        {"ISO-8859-1", 2, "ABC", nb, -1, "A"},
        {"ja_JP", 0, "A", to_zss, -1, ""},
        {"ja_JP", 2, "\xA4" "A", wide_to_native, -1, "\xA4\xA2"},
        {"ja_JP", 3, "\xA4" "A", wide_to_native, 3, "\xA4\xA2" "A"},   // fills the room, no terminator
        {"ja_JP", 4, "\xA4" "A", wide_to_native, 3, std::string("\xA4\xA2" "A\0", 4)},
    };
    for (const Case &c : cases) {
        use(c.locale);
        GuardedOut out(size_t(c.room));
        EXPECT_EQ(c.fn(out.data(), c.src, c.room), c.want) << c.locale << " " << c.src << " " << c.room;
        if (c.room) {
            EXPECT_EQ(out.bytes(c.dst.size()), c.dst) << c.locale << " " << c.src;
        }
        EXPECT_EQ(c.want == -1, reports().has("Target string")) << reports().all();
    }
}

// The forms without an output size stop at ZSS_CONVERT_ROOM.
TEST_F(Convert, FormsWithoutSizeHaveOne) {
    const std::string big(40000, 'a');
    std::string zbig;
    for (int i = 0; i < 9000; i++) zbig += zss4(0x9B0C2422);
    for (const char *name : {"ja_JP", "ISO-8859-1"}) {
        use(name);
        {
            GuardedOut out(ZSS_CONVERT_ROOM);
            EXPECT_EQ(ZSSextmbs2zssmbs(out.data(), big.c_str()), -1) << name;
            EXPECT_EQ(out.text().size(), size_t(ZSS_CONVERT_ROOM - 1));
            EXPECT_TRUE(reports().has("Target string (32767) not big enough")) << reports().all();
        }
        {
            GuardedOut out(ZSS_CONVERT_ROOM);
            EXPECT_EQ(ZSSzssmbs2extmbs(out.data(), big.c_str()), -1) << name;
            EXPECT_EQ(out.text().size(), size_t(ZSS_CONVERT_ROOM - 1));
        }
        {
            GuardedOut out(ZSS_CONVERT_ROOM);
            EXPECT_EQ(ZSSextmbs_n2zssmbs(out.data(), big.c_str(), int(big.size())), -1) << name;
        }
    }
    use("ja_JP");
    GuardedOut out(ZSS_CONVERT_ROOM);
    EXPECT_EQ(ZSSzssmbs2extmbs(out.data(), zbig.c_str()), 18000);   // 36000 ZSS bytes fit as 18000 native
}

TEST_F(Convert, FixedWidthFields) {
    use("ja_JP");
    char f[8];
    std::memset(f, 'Z', sizeof f);
    EXPECT_EQ(ZSSextmbs_n2zssmbs_n_nonull(f, "AB  ", 4, 2, 0), 2);   // trailing blanks may be cut
    EXPECT_EQ(std::string(f, 2), "AB");
    EXPECT_EQ(ZSSextmbs_n2zssmbs_n_nonull(f, "ABC", 3, 5, 0), 5);
    EXPECT_EQ(std::string(f, 5), "ABC  ");
    EXPECT_EQ(ZSSextmbs_n2zssmbs_n_nonull(f, "\xA4\xA2", 2, 3, 0), -1);
    EXPECT_TRUE(reports().has("Target string (3) not big enough (source 2)\n"));
    EXPECT_EQ(ZSSextmbs_n2zssmbs_n_nonull(f, "A\xA9\xA1" "B", 4, 5, 0), -3);
    EXPECT_EQ(std::string(f, 5), "A    ");
    EXPECT_EQ(ZSSextmbs_n2zssmbs_n_nonull(f, "A\xA9\xA1" "B", 4, 5, 1), 5);
    EXPECT_EQ(std::string(f, 5), "AB   ");
    EXPECT_EQ(ZSSextmbs_n2zssmbs_n_nonull(f, std::string("A\0B", 3).c_str(), 3, 3, 0), -3);
    EXPECT_TRUE(reports().has("Unexpected end of string detected during conversion\n"));
    EXPECT_EQ(ZSSextmbs_n2zssmbs_n_nonull(f, std::string("A\0B", 3).c_str(), 3, 3, 1), 3);
    EXPECT_EQ(std::string(f, 3), "AB ");

    std::string hira = zss4(0x9B0C2422);
    EXPECT_EQ(ZSSzssmbs_n2extmbs_n_nonull(f, ("A" + hira).c_str(), 5, 4, 0), 4);
    EXPECT_EQ(std::string(f, 4), "A\xA4\xA2 ");
    EXPECT_EQ(ZSSzssmbs_n2extmbs_n_nonull(f, ("A" + hira).c_str(), 5, 2, 0), -1);
    EXPECT_EQ(ZSSzssmbs_n2extmbs_n_nonull(f, ("A" + hira).c_str(), 4, 4, 0), -2);
    EXPECT_EQ(ZSSzssmbs_n2extmbs_n_nonull(f, ("A" + zss4(0x9B070141)).c_str(), 5, 3, 0), -3);
    EXPECT_EQ(ZSSzssmbs_n2extmbs_n_nonull(f, ("A" + zss4(0x9B070141) + "B").c_str(), 6, 3, 1), 3);
    EXPECT_EQ(std::string(f, 3), "AB ");
    reports().clear();
    EXPECT_EQ(ZSSzssmbs_n2extmbs_n_nonull(f, "A\x8B" "B", 3, 3, 0), 3);   // codes without native form
    EXPECT_EQ(std::string(f, 3), "AB ");
    EXPECT_TRUE(reports().has("Can't convert ZSS character 0x8b\n"));

    use("ISO-8859-1");
    std::memset(f, 'Z', sizeof f);
    EXPECT_EQ(ZSSextmbs_n2zssmbs_n_nonull(f, "ABC", 4, 5, 0), 3);
    EXPECT_EQ(std::string(f, 4), std::string("ABC\0", 4));
    std::string ph = "A\x8B" + zss4(0x9B9C9D07) + "B";
    EXPECT_EQ(ZSSzssmbs_n2extmbs_n_nonull(f, ph.c_str(), int(ph.size()), 5, 0), 5);
    EXPECT_EQ(std::string(f, 5), "A B  ");
    EXPECT_EQ(ZSSzssmbs_n2extmbs_n_nonull(f, "ABC", 3, 2, 0), -1);
}

TEST_F(Convert, OneByteCopiesOfTheIsoLocale) {
    use("ISO-8859-1");
    char out[16];
    EXPECT_EQ(ZSSzssmbs_n2extmbs_n(out, "A\x8B" "B", 3, sizeof out), 2);
    EXPECT_EQ(std::string(out), "AB");
    std::string ph = zss4(0x9B9C9D07);
    EXPECT_EQ(ZSSzssmbs_n2extmbs_n(out, ph.c_str(), 4, sizeof out), 1);
    EXPECT_EQ(std::string(out), " ");
    EXPECT_EQ(ZSSzssmbs2extmbs(out, ph.c_str()), 1);
    EXPECT_EQ(std::string(out), " ");
    EXPECT_EQ(ZSSextmbs_n2zssmbs_n(out, "\xE9t\xE9", 3, sizeof out, 0), 3);
    EXPECT_EQ(std::string(out), "\xE9t\xE9");
    EXPECT_EQ(ZSSextwc2zsswc(0xE9), 0xE9u);
    EXPECT_EQ(ZSSzsswc2extwc(0x9B9C9D41), 0x20u);
    EXPECT_EQ(ZSSis_extmbs_leadbyte(0xA4), 0);
}

// Terminated text may end at the last byte of a mapping: the one-byte copies
// read nothing past its zero, however long the plain run before it.
TEST_F(Convert, TerminatedTextEndingAtAMappingsEnd) {
    use("ISO-8859-1");
    for (size_t len : {size_t(0), size_t(1), size_t(63), size_t(64), size_t(65), size_t(1000)}) {
        std::string plain(len, 'x');
        GuardedText text(plain + std::string(1, '\0'));
        std::vector<char> out(ZSS_CONVERT_ROOM + 16);
        EXPECT_EQ(ZSSextmbs2zssmbs(out.data(), text.data()), int(len)) << len;
        EXPECT_EQ(std::string(out.data()), plain) << len;
        EXPECT_EQ(ZSSzssmbs2extmbs_n(out.data(), text.data(), int(out.size())), int(len)) << len;
        EXPECT_EQ(std::string(out.data()), plain) << len;
    }
}

TEST_F(Convert, CharacterSizesAndCounts) {
    use("ja_JP");
    char out[32];
    EXPECT_EQ(ZSSextmbs2zssmbs_n(out, "A\xA4\xA2" "B", 1, 10), 1);   // one-byte characters only
    EXPECT_EQ(std::string(out), "A");
    EXPECT_EQ(ZSSextmbs2zssmbs_n(out, "A\xA4\xA2" "B", 4, 10), 6);
    EXPECT_EQ(ZSSextmbs2zssmbs_n(out, "A\xA4\xA2" "B", 4, 2), 5);
    ZssWideChar w[8];
    EXPECT_EQ(ZSSextmbs2zsswcs_n(w, "A\xA9\xA1" "BC", 2), 1);   // the dropped character counts
    EXPECT_EQ(w[0], ZssWideChar('A'));
    EXPECT_EQ(w[1], 0u);
    uint32_t e[3];
    EXPECT_EQ(ZSSextmbs2extwcs_n(e, "A\xA4\xA2" "B", 2), 2);
    EXPECT_EQ(e[1], 0xA4A2u);
    const ZssWideChar zw[] = {'A', 0x9B0C2422, 'B', 0};
    EXPECT_EQ(ZSSzsswcs2extmbs_n(out, zw, 2), 3);
    EXPECT_EQ(std::string(out), "A\xA4\xA2");
    uint32_t ew[4];
    EXPECT_EQ(ZSSzsswcs2extwcs_n(ew, zw, 2), 2);
    EXPECT_EQ(ew[1], 0xA4A2u);
    EXPECT_EQ(ew[2], 0u);
}

TEST_F(Convert, Cleaning) {
    use("el_GR");
    char native[] = "A\xFF" "B";
    EXPECT_EQ(ZSSextmbs_clean(native, 3), 2);
    EXPECT_EQ(std::string(native), "A B");
    char fine[] = "A\xC1" "B";
    EXPECT_EQ(ZSSextmbs_clean(fine, 3), 0);

    use("ja_JP");
    char eucjp[] = "\xA4\xA2\xA9\xA1" "A";
    EXPECT_EQ(ZSSextmbs_clean(eucjp, 5), 3);
    EXPECT_EQ(std::string(eucjp), "\xA4\xA2  A");

    std::string text = "A" + zss4(0x9B070141) + zss4(0x9B9C9D01) + "B" + zss4(0x9B0C2422).substr(0, 2);
    std::vector<char> s(text.begin(), text.end());
    s.push_back(0);
    EXPECT_EQ(ZSSzssmbs_clean(s.data(), int(text.size())), 2);
    EXPECT_EQ(std::string(s.data()), "A    " + zss4(0x9B9C9D01) + "B  ");
}
