// Screen text lists of form files read off a stream (drawn without a
// display connection, and skipped in the fast reader's layout: the stream
// ends right after the list either way), and window sizes from the current
// event.
#include "mir/mir/ds_formtext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "headers/ds_proto.h"
#include "lib/al_1/stream.h"
#include "lib/ds_1/ds.h"
#include "mir/mir/process.h"

namespace {

std::vector<std::string> errors;
void keep_error(int, const char *text, const char *) { errors.push_back(text ? text : ""); }

// The byte after the list, read from a stream over the bytes.
int after(void (*reader)(Stream *), std::string bytes)
{
    bytes += 'Z';
    Stream *s = sopenFixedByteArray(bytes.data(), int(bytes.size()), "r");
    reader(s);
    int c = sgetc(s);
    sclose(s);
    return c;
}

ProcessHeader process{};
void draw(Stream *s) { ds_decompress(s, &process, 3); }

TEST(FormText, ListsEndAtTheirZeroLength)
{
    std::string long_text(255, 'x');
    struct Case { const char *what; std::string drawn, skipped; };
    const std::vector<Case> cases = {
        {"empty", std::string("\0\0\0\0", 4), std::string("\0\0\0\0", 4)},
        {"two records", std::string("\1\2\7\2ab", 6) + std::string("\3\4\0\1c", 5) + std::string(4, '\0'),
         std::string("\1\2\7\2\0ab", 7) + std::string("\3\4\0\1\0c", 6) + std::string(4, '\0')},
        {"255 bytes", std::string("\1\1\1\xFF", 4) + long_text + std::string(4, '\0'),
         std::string("\1\1\1\xFF\0", 5) + long_text + std::string(4, '\0')},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(after(draw, c.drawn), 'Z') << c.what;
        EXPECT_EQ(after(ds_decompress_skip, c.skipped), 'Z') << c.what;
    }
    // A list cut short ends with its data.
    EXPECT_EQ(after(draw, std::string("\1\2\7\5ab", 6)), -1);
}

TEST(FormText, WindowSizeFromTheCurrentEvent)
{
    DsSetErrorHandler(keep_error);
    int32_t event[12] = {};
    process.input_record = event;
    event[0] = DsNresizeWindow;
    event[2] = 9;
    event[3] = 132;
    event[4] = 43;
    EXPECT_EQ(ds_get_width(&process, 1), 132);   // a resize of any window
    EXPECT_EQ(ds_get_height(&process, 1), 43);
    event[0] = DsNresizeWindow + 1;
    EXPECT_EQ(ds_get_width(&process, 9), 132);   // another event of the window
    errors.clear();
    EXPECT_EQ(ds_get_width(&process, 1), 0);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("wrong event type or window"), std::string::npos);
    process.input_record = nullptr;
}

}  // namespace
