// String helpers: alignment in fixed-width fields keeps ZSS four-byte
// characters whole and stays inside its destination; lists, positions,
// copies, trimming, numbers and the two probes.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/strhelp.h"

// F4: a four-byte character (0x9B054142); P4: a placeholder (one column);
// T4: a four-byte character whose bytes include 0x9B and 0x20.
#define F4 "\x9B\x05\x41\x42"
#define P4 "\x9B\x9C\x9D\x41"
#define T4 "\x9B\x9B\x41\x20"

namespace {

// Bytes that end exactly at an inaccessible page: a read past them faults.
class GuardedText {
public:
    explicit GuardedText(const std::string &bytes) {
        page_ = size_t(sysconf(_SC_PAGESIZE));
        base_ = static_cast<char *>(mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE,
                                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base_ + page_, page_, PROT_NONE);
        data_ = base_ + page_ - bytes.size();
        memcpy(data_, bytes.data(), bytes.size());
    }
    ~GuardedText() { munmap(base_, 2 * page_); }
    char *data() const { return data_; }

private:
    size_t page_ = 0;
    char *base_ = nullptr;
    char *data_ = nullptr;
};

// The text system's services as the string helpers reach them, for the
// cases that need more than the single-byte defaults: a test installation
// that keeps the numbers of the warnings and changes the case of the Latin-1
// letters, leaving the bytes of four-byte characters alone (the text system's
// own tables are tested with it).
std::vector<int> reported;
void record(const char *, int number) { reported.push_back(number); }

char *latin1_case(char *text, int length, bool upper) {
    unsigned char *u = reinterpret_cast<unsigned char *>(text);
    for (int off = 0; off < length && u[off];) {
        if (u[off] == 0x9B) {
            int n = 1;
            while (n < 4 && off + n < length && u[off + n]) n++;
            off += n;
            continue;
        }
        unsigned char c = u[off];
        bool lower = (c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7);
        bool capital = (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7);
        if (upper && lower) u[off] = static_cast<unsigned char>(c - 32);
        if (!upper && capital) u[off] = static_cast<unsigned char>(c + 32);
        off++;
    }
    return text;
}
char *latin1_upper(char *text, int length) { return latin1_case(text, length, true); }
char *latin1_lower(char *text, int length) { return latin1_case(text, length, false); }

class TestTextSystem {
public:
    TestTextSystem() : hooks_(*al_text_hooks()) {
        hooks_.to_upper = latin1_upper;
        hooks_.to_lower = latin1_lower;
        hooks_.warning = record;
        previous_ = al_set_text_hooks(&hooks_);
    }
    ~TestTextSystem() { al_set_text_hooks(previous_); }

private:
    AlTextHooks hooks_;
    const AlTextHooks *previous_;
};

// Runs an alignment in copy mode into a 32-byte area filled with 'x' and
// checks that nothing beyond `size` bytes was touched.
struct CopyResult { int result; std::string text; bool inside; };
CopyResult align_copy(int (*fn)(char *, int, char *, int), std::string src, int length, int size) {
    char out[32];
    memset(out, 'x', sizeof out);
    src.push_back('\0');
    int r = fn(src.data(), length, out, size);
    bool inside = true;
    for (int i = size; i < int(sizeof out); i++) inside = inside && out[i] == 'x';
    return {r, std::string(out, strnlen(out, size_t(size))), inside};
}

struct InPlaceResult { int result; std::string text; };
InPlaceResult align_in_place(int (*fn)(char *, int, char *, int), std::string text) {
    int r = fn(text.data(), int(text.size()), nullptr, 0);
    return {r, text};
}

}  // namespace

// ---------------------------------------------------------------- alignment

TEST(StrAlign, LeftInPlace) {
    struct Case { std::string text; int want; std::string out; };
    const Case cases[] = {
        {"  ab", 4, "ab  "},
        {"ab  ", 4, "ab  "},
        {"   " F4 "b", 8, F4 "b   "},
        {"    ", 4, "    "},
    };
    for (const Case &c : cases) {
        InPlaceResult r = align_in_place(str_lshift, c.text);
        EXPECT_EQ(r.result, c.want) << c.text;
        EXPECT_EQ(r.text, c.out) << c.text;
    }
}

TEST(StrAlign, LeftCopyNeverCutsAFourByteCharacter) {
    struct Case { std::string src; int size; int want; std::string out; };
    const Case cases[] = {
        {"  abcd", 3, 2, "ab"},
        {"  a" F4, 5, 1, "a"},                 // F4 does not fit: dropped whole
        {"  a" F4, 6, 5, "a" F4},
        {"  a" F4 "b ", 10, 7, "a" F4 "b "},   // trailing blanks copied as they are
        {"x" T4 "yz", 6, 5, "x" T4},           // 0x9B inside a character is no lead byte
        {"x" T4 "yz", 5, 1, "x"},
        {"ab", 1, 0, ""},
    };
    for (const Case &c : cases) {
        CopyResult r = align_copy(str_lshift, c.src, 100, c.size);
        EXPECT_EQ(r.result, c.want) << c.src << " size " << c.size;
        EXPECT_EQ(r.text, c.out) << c.src << " size " << c.size;
        EXPECT_TRUE(r.inside) << c.src << " size " << c.size;
    }
    char out[4] = "zz";
    char src[] = "ab";
    EXPECT_EQ(str_lshift(src, 2, out, 0), 0);
    EXPECT_STREQ(out, "zz");
}

TEST(StrAlign, RightInPlace) {
    struct Case { std::string text; std::string out; };
    const Case cases[] = {
        {"ab  ", "  ab"},
        {"ab", "ab"},
        {"a" F4 "  ", "  a" F4},
        {"a" T4, "a" T4},            // its last byte is 0x20 but no blank
        {"a" T4 " ", " a" T4},
        {"   ", "   "},
    };
    for (const Case &c : cases) {
        InPlaceResult r = align_in_place(str_rshift, c.text);
        EXPECT_EQ(r.result, int(c.text.size())) << c.text;
        EXPECT_EQ(r.text, c.out) << c.text;
    }
}

TEST(StrAlign, RightCopyBlanksACharacterCutByTheLeftEdge) {
    struct Case { std::string src; int size; int want; std::string out; };
    const Case cases[] = {
        {"ab  ", 10, 4, "  ab"},
        {"abcdef", 4, 3, "def"},
        {"a" F4 "bc", 6, 5, "   bc"},       // F4 cut by the left edge becomes blanks
        {"a" F4 "bc", 7, 6, F4 "bc"},
        {"a" F4 "bc", 8, 7, "a" F4 "bc"},
        {F4 "  ", 4, 3, "   "},
        {"x" T4, 5, 4, T4},          // its last byte 0x20 is no trailing blank
        {"x" T4, 6, 5, "x" T4},
    };
    for (const Case &c : cases) {
        CopyResult r = align_copy(str_rshift, c.src, 100, c.size);
        EXPECT_EQ(r.result, c.want) << c.src << " size " << c.size;
        EXPECT_EQ(r.text, c.out) << c.src << " size " << c.size;
        EXPECT_TRUE(r.inside) << c.src << " size " << c.size;
    }
}

TEST(StrAlign, CentreInPlace) {
    struct Case { std::string text; int want; std::string out; };
    const Case cases[] = {
        {"ab    ", 6, "  ab  "},
        {"abc    ", 7, "  abc  "},             // the extra blank goes to the right
        {"  ab  ", 0, "  ab  "},               // already there: nothing done
        {"      ", 0, "      "},
        {"    ab", 6, "  ab  "},
        {"a" P4 "      ", 11, "   a" P4 "   "}, // columns, not bytes, decide
        {"      a" P4, 11, "   a" P4 "   "},
    };
    for (const Case &c : cases) {
        InPlaceResult r = align_in_place(str_cshift, c.text);
        EXPECT_EQ(r.result, c.want) << c.text;
        EXPECT_EQ(r.text, c.out) << c.text;
    }
}

TEST(StrAlign, CentreInPlaceKeepsTheTerminator) {
    char text[8] = " a\0zzzz";
    EXPECT_EQ(str_cshift(text, 7, nullptr, 0), 2);
    EXPECT_EQ(std::string(text, 7), std::string("a \0zzzz", 7));
}

TEST(StrAlign, CentreCopyStaysInsideItsSize) {
    struct Case { std::string src; int length, size, want; std::string out; };
    const Case cases[] = {
        {"  ab", 4, 10, 4, " ab "},
        {"  ab", 4, 4, 4, " ab"},                 // the last position becomes the terminator
        {"ab", 10, 10, 3, "ab "},                 // a terminator counts as a field position
        {"  abcdef  ", 10, 5, 5, "abcd"},
        {"  a" P4 "  ", 9, 6, 6, "a" P4},
        {"  a" P4 "  ", 9, 5, 5, "a   "},          // P4 would pass the field: left out whole
        {"    ", 4, 8, 0, ""},
    };
    for (const Case &c : cases) {
        CopyResult r = align_copy(str_cshift, c.src, c.length, c.size);
        EXPECT_EQ(r.result, c.want) << c.src << " size " << c.size;
        EXPECT_EQ(r.text, c.out) << c.src << " size " << c.size;
        EXPECT_TRUE(r.inside) << c.src << " size " << c.size;
    }
}

TEST(StrAlign, TextEndingInsideAFourByteCharacterIsNotReadPastItsEnd) {
    TestTextSystem text_system;
    for (auto fn : {str_lshift, str_rshift, str_cshift}) {
        GuardedText src(std::string("  a\x9B\x05\0", 6));
        char out[16];
        memset(out, 'x', sizeof out);
        int r = fn(src.data(), 100, out, 16);
        EXPECT_GE(r, 0);
        EXPECT_EQ(memchr(out, '\x9B', 16), nullptr);   // the cut character is not copied
    }
}

TEST(StrCase, WholeTextThroughTheZssTables) {
    TestTextSystem text_system;
    char text[] = "a\x9B\x61\x62\x63z\xE9";
    str_toupper(text);
    EXPECT_STREQ(text, "A\x9B\x61\x62\x63Z\xC9");   // bytes inside the character stay
    str_tolower(text);
    EXPECT_STREQ(text, "a\x9B\x61\x62\x63z\xE9");
}

// ---------------------------------------------------- numbers and trimming

TEST(StrNumbers, Ltos) {
    struct Case { int32_t v; const char *text; };
    const Case cases[] = {{0, "0"}, {7, "7"}, {-5, "-5"}, {INT32_MAX, "2147483647"},
                          {INT32_MIN, "-2147483648"}};
    for (const Case &c : cases) {
        char buf[12];
        ltos(c.v, buf);
        EXPECT_STREQ(buf, c.text);
    }
}

TEST(StrTrim, StripKeepsFourByteCharactersWhole) {
    struct Case { std::string text, strip, white; };
    const Case cases[] = {
        {"ab  ", "ab", "ab"},
        {"ab \t\n\r\v\f", "ab \t\n\r\v\f", "ab"},
        {"  ", "", ""},
        {"a" T4, "a" T4, "a" T4},                  // its last byte 0x20 is no blank
        {"a" T4 "  ", "a" T4, "a" T4},
        {"\x9B\x0D\x0A\x09", "\x9B\x0D\x0A\x09", "\x9B\x0D\x0A\x09"},
        {"", "", ""},
    };
    for (const Case &c : cases) {
        std::string a = c.text, b = c.text;
        EXPECT_EQ(std::string(strip(a.data())), c.strip);
        EXPECT_EQ(std::string(strip_whitespace(b.data())), c.white);
    }
}

// ------------------------------------------------------- lists and positions

TEST(StrList, GetItem) {
    struct Case { std::string text; std::string item; std::string rest; };
    const Case cases[] = {
        {"a\\,b,c", "a\\,b", "c"},          // one backslash: the comma belongs to the item
        {"a\\\\,b", "a\\\\", "b"},          // two: the item ends there
        {"x" "\x9B\x2C\x41\x42" ",y", "x" "\x9B\x2C\x41\x42", "y"},   // ',' inside a character
        {"\\" F4 ",z", "\\" F4, "z"},
        {",b", "", "b"},
    };
    for (const Case &c : cases) {
        char item[32];
        char *next = get_item(c.text.c_str(), item, ',');
        EXPECT_EQ(std::string(item), c.item) << c.text;
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(std::string(next), c.rest) << c.text;
    }
    const char *text = "abc";
    char item[8];
    EXPECT_EQ(get_item(text, item, ','), text + 4);   // behind the terminator
    EXPECT_STREQ(item, "abc");
    EXPECT_EQ(get_item(nullptr, item, ','), nullptr);
}

TEST(StrList, GetItemStopsAtAnIncompleteCharacterAtTheEnd) {
    TestTextSystem text_system;
    reported.clear();
    GuardedText text(std::string("a\x9B\x05\0", 4));
    char item[8];
    char *next = get_item(text.data(), item, ',');
    EXPECT_STREQ(item, "a");
    EXPECT_EQ(next, text.data() + 4);
    EXPECT_EQ(reported, std::vector<int>{42});
}

TEST(StrList, Positions) {
    struct Case { const char *text, *pattern; int first, last; };
    const Case cases[] = {
        {"xabxab", "ab", 2, 5}, {"xabxab", "", 0, 0}, {"xa", "ab", 0, 0},
        {"aaa", "aa", 1, 2},    {"", "a", 0, 0},      {"abc", "abc", 1, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(pos(c.text, c.pattern), c.first) << c.text << " / " << c.pattern;
        EXPECT_EQ(rpos(c.text, c.pattern), c.last) << c.text << " / " << c.pattern;
    }
}

// --------------------------------------------------------- copies and fills

TEST(StrCopy, CopiesAndFills) {
    char d[16];
    memset(d, 'x', sizeof d);
    EXPECT_EQ(copystr(d, "abc"), d + 4);
    EXPECT_STREQ(d, "abc");

    memset(d, 'x', sizeof d);
    EXPECT_EQ(fillnstr(d, 3, "ab"), d + 6);
    EXPECT_STREQ(d, "ababab");
    EXPECT_EQ(fillnstr(d, 0, "zz"), d);
    EXPECT_STREQ(d, "ababab");

    memset(d, 'x', sizeof d);
    EXPECT_EQ(ncopystr(d, "abcdef", 3, 1), d + 4);
    EXPECT_EQ(std::string(d, 5), std::string("abc\0x", 5));
    memset(d, 'x', sizeof d);
    EXPECT_EQ(ncopystr(d, "abcdef", 3, 0), d + 3);   // not terminated
    EXPECT_EQ(d[3], 'x');
    memset(d, 'x', sizeof d);
    EXPECT_EQ(ncopystr(d, "ab", 5, 0), d + 2);       // at the copied zero byte
    EXPECT_EQ(std::string(d, 4), std::string("ab\0x", 4));
    EXPECT_EQ(ncopystr(d, "ab", 5, 1), d + 3);

    int16_t s1[4] = {1, 2, 3, 4}, s2[4] = {};
    shortcpy(s2, s1, 3);
    EXPECT_EQ(s2[2], 3);
    EXPECT_EQ(s2[3], 0);
    shortset(s2, -7, 2);
    EXPECT_EQ(s2[1], -7);
    EXPECT_EQ(s2[2], 3);
    uint32_t c1[3] = {0x9B054142, 2, 3}, c2[3] = {};
    chtype_cpy(c2, c1, 2);
    EXPECT_EQ(c2[0], 0x9B054142u);
    EXPECT_EQ(c2[2], 0u);
    chtype_set(c2, 0x20 | 0x800000, 3);
    EXPECT_EQ(c2[2], 0x800020u);
}

// ------------------------------------------------------------------- probes

TEST(StrProbes, SplitProgramName) {
    struct Case { const char *path, *name, *package, *module; };
    const Case cases[] = {
        {"/vse/obj/Oabcdefghij", "Oabcdefghij", "abc", "defghij"},
        {"Oabcde", "Oabcde", "abc", "de     "},
        {"/x/Oab", "Oab", "", ""},
        {"/x/prog", "prog", "", ""},
    };
    for (const Case &c : cases) {
        char name[64], package[4], module[8];
        split_prognaam(c.path, name, package, module);
        EXPECT_STREQ(name, c.name);
        EXPECT_STREQ(package, c.package);
        EXPECT_STREQ(module, c.module);
    }
}

// Runs scanterm in a child whose descriptors 0-2 are `fd`; its exit status.
static int scanterm_with(int fd) {
    pid_t pid = fork();
    if (pid == 0) {
        for (int i = 0; i <= 2; i++) dup2(fd, i);
        _exit(scanterm() & 0xff);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StrProbes, ScantermWithoutATerminalIs99) {
    int fd = open("/dev/null", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(scanterm_with(fd), 99);
    close(fd);
}

TEST(StrProbes, ScantermGivesTheNumberAtTheEndOfTheTerminalName) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminals";
    const char *name = ptsname(master);
    ASSERT_NE(name, nullptr);
    std::string slave_name = name;
    int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    size_t digits = slave_name.find_last_not_of("0123456789") + 1;
    int want = atoi(slave_name.c_str() + digits);
    EXPECT_EQ(scanterm_with(slave), want & 0xff) << slave_name;
    close(slave);
    close(master);
}
