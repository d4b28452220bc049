// SQL cursors: a statement of more than 255 binds names its placeholders
// (":b<n>"), copied into a text sized for the letters added.
#include <gtest/gtest.h>

#include <string>

#include "servers/ORACLE_2/ora_cursor.h"

namespace {

TEST(OraCursor, ThreeHundredBindsGoByName)
{
    std::string text = "INSERT INTO o.t001 VALUES (", want = text;
    for (int i = 1; i <= 300; ++i) {
        text += (i > 1 ? "," : "") + std::string(":") + std::to_string(i);
        want += (i > 1 ? "," : "") + std::string(":b") + std::to_string(i);
    }
    text += ")";
    want += ")";
    std::string named = ora_named_placeholders(text);
    EXPECT_EQ(named, want);
    EXPECT_EQ(named.size(), text.size() + 300);

    struct Case {
        const char *text, *want;
    } cases[] = {
        {"SELECT a FROM t WHERE b = ':1' AND c = :1", "SELECT a FROM t WHERE b = ':1' AND c = :b1"},
        {"UPDATE t SET s = 'it''s :2' WHERE k = :3", "UPDATE t SET s = 'it''s :2' WHERE k = :b3"},
        {"", ""},
        {":", ":b"},
        {"'unterminated :1", "'unterminated :1"},
    };
    for (const Case &c : cases) EXPECT_EQ(ora_named_placeholders(c.text), c.want) << c.text;
}

}  // namespace
