// Keys in the double-byte locales: the locale kind from the text system's
// locale, and characters assembled from a lead byte and its second byte,
// also when they arrive in two reads.
#include "va/cu_4/cu_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lib/al_1/env.h"
#include "lib/mb/tests/locale_data.h"
#include "lib/mb/zss_convert.h"
#include "lib/mb/zss_locale.h"
#include "tests/support/vse_root.h"
#include "va/cu_4/cu_setup.h"
#include "va/cu_4/cu_win.h"

namespace {

// KANJIEUC and GB_SHIFTJIS have the same definition here and get identical locale files in SetUp,
// so the different kinds expected for them, 2 and 3, follow from the name alone.
const char *const locales = "de_DE: ISO88591, NULL\n"
                            "ja_JP: EUCJP, C\n"
                            "KANJIEUC: EUCJP, C\n"
                            "GB_SHIFTJIS: EUCJP, C\n";

class CuLocaleKeys : public ::testing::Test {
protected:
    vse_test::VseRoot root;
    int master = -1;
    CuDisplay *d = nullptr;
    void SetUp() override
    {
        set_vse(root.root().c_str());
        locale_test::make_installation(root, locales);
        for (const char *name : {"KANJIEUC", "GB_SHIFTJIS"})
            root.write(std::string("lib/locale/") + name, "ascii 1\njisx0201 1\njisx0208 2\n");
        // Runs after the root is set and the locale files are written, so that the text system
        // starts on this test's installation.
        ASSERT_EQ(ZSSinitialize(locale_test::record), 0) << locale_test::reports().all();
    }
    void use(const char *name) { ASSERT_EQ(ZSSsetlocale(name, locale_test::record), 0) << name; }
    void TearDown() override
    {
        if (d)
            close_display(d, 0);
        if (master >= 0)
            close(master);
        // The chosen locale outlives the fixture; going back to de_DE keeps a double-byte locale
        // from leaking into later tests.
        ZSSsetlocale("de_DE", locale_test::record);
    }
};

TEST_F(CuLocaleKeys, KindFollowsTheLocale)
{
    const struct {
        const char *name;
        int kind;
    } cases[] = {{"de_DE", 1}, {"ja_JP", 0}, {"KANJIEUC", 2}, {"GB_SHIFTJIS", 3}};
    for (const auto &c : cases) {
        use(c.name);
        EXPECT_EQ(cu_setlocale(), c.kind) << c.name;
    }
}

TEST_F(CuLocaleKeys, DoubleByteCharactersAreAssembled)
{
    // The locale is chosen before init_nls, which leaves its kind in cu_locale: 2 for KANJIEUC, as
    // in the test above.
    use("KANJIEUC");
    master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    setenv("TERMINF", root.path("lib/terminf").c_str(), 1);
    set_curses_mode(0);
    root.write("lib/terminf/k/kt", "ku=\\E[A, tmo=1, clear=C, cup=\\E[%i%p1%d;%p2%dH,");
    ASSERT_NE(cu_setup("kt"), 0);
    init_nls();
    EXPECT_EQ(cu_locale, 2);
    d = open_display(ptsname(master), 0);
    ASSERT_NE(d, nullptr);
    put_display_on_foreground(d);
    auto send = [&](const char *bytes) {
        // The length comes from strlen, so a zero byte cannot be sent this way.
        ASSERT_EQ(write(master, bytes, std::strlen(bytes)), ssize_t(std::strlen(bytes)));
    };
    // Lead byte A4 and second byte A2 form the external code 0xA4A2; getkey delivers the converted
    // character, not the two raw bytes.
    const int pair = static_cast<int>(ZSSextwc2zsswc(0xA4A2));
    // getkey returns 0 when it has no key to deliver, so a pair of 0 would let the comparisons
    // below pass without any character.
    ASSERT_NE(pair, 0);
    int status = 0;
    send("\xA4");   // the lead byte alone waits for its second byte
    // Nothing is delivered and status -2 reports the unfinished character. The lead byte is kept
    // for the next call, where A2 alone completes the pair.
    EXPECT_EQ(getkey(d->tty, 0x16, &status), 0);
    EXPECT_EQ(status, -2);
    send("\xA2");
    EXPECT_EQ(getkey(d->tty, 0x16, &status), pair);
    // In one read: the pair, a one-byte character and a key, in order.
    send("\xA4\xA2" "a\x1b[A");
    // The three calls share one write, so bytes left over from one key must survive for the next.
    // The plain 'a' goes through the same conversion as the pair, while the cursor key arrives as
    // its key code 0x201.
    EXPECT_EQ(getkey(d->tty, 0x14, &status), pair);
    EXPECT_EQ(getkey(d->tty, 0x14, &status), static_cast<int>(ZSSextwc2zsswc('a')));
    EXPECT_EQ(getkey(d->tty, 0x14, &status), 0x201);
}

}  // namespace
