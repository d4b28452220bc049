// Finding nodes by name and by match pattern, enumerations, and the
// comparison of node lists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/al_1/mal.h"
#include "lib/mb/zss_locale.h"
#include "lib/xml/xml_io.h"
#include "lib/xml/xml_search.h"

namespace {

// Gives each test its own node context on its own reserved id, with the ISO flag set for the
// duration. The helpers turn node handles into short texts such as "b#b1", so that a failed
// comparison shows which node was found instead of a bare number.
struct XmlSearch : ::testing::Test {
    int id = 0;
    XmlContext *ctx = nullptr;
    int saved_iso = 0;
    void SetUp() override
    {
        // The flag is global, so the old value is kept and put back in TearDown; otherwise the
        // setting would leak into tests that run later in the same process.
        saved_iso = is_iso88591;
        is_iso88591 = 1;
        id = mal_reserve_id(0, 16384);
        ctx = xmlCreateContext(id);
    }
    void TearDown() override
    {
        // The context was created on this id, so it goes first and the id is released after it.
        xmlDeleteContext(ctx);
        mal_free_id(id);
        is_iso88591 = saved_iso;
    }
    int32_t read(const char *text)
    {
        char err[XML_ERROR_SIZE];
        int32_t r = xmlReadBuffer(text, int(std::strlen(text)), err, sizeof err, ctx);
        // A failed read does not end the test: the parser's message is reported and 0 is returned.
        // The reader empties err before it starts, so printing it works even when no message was
        // written.
        EXPECT_NE(r, 0) << err;
        return r;
    }
    // The "id" attribute (or the name) of a node, for readable answers.
    static std::string tag(int32_t n)
    {
        // A zero handle becomes a plain word, so the case tables can expect "no match" in the same
        // column as a found node.
        if (!n) return "none";
        const char *id = xmlGetAttributeValue(n, "id");
        return std::string(xmlGetNameValue(n)) + (id ? std::string("#") + id : "");
    }
    // The nodes of an "InMemory XmlNodes" enumeration, as tags.
    static std::string entries(int32_t e)
    {
        std::string out;
        for (int32_t k = xmlGetFChild(e); k; k = xmlGetRSib(k)) {
            char buf[32];
            // Each entry holds the handle of a found node as decimal text, not the node itself. It
            // is read back as a number before tag() can look the node up.
            xmlGetData(k, buf, sizeof buf);
            if (!out.empty()) out += ' ';
            out += tag(int32_t(std::strtol(buf, nullptr, 10)));
        }
        return out;
    }
};

// The ids make nodes of equal name distinguishable. One item lies inside another, and b occurs
// under two different parents, so a wrong search order or depth shows up in the answer.
const char *kDoc =
    "<root id=\"r\">"
    "<a id=\"a1\"><b id=\"b1\"/><c id=\"c1\"/><b id=\"b2\"/></a>"
    "<item id=\"5\"><order id=\"o1\"><x id=\"x1\"><item id=\"7\"/></x></order></item>"
    "<a id=\"a2\"><b id=\"b3\"/></a>"
    "</root>";

TEST_F(XmlSearch, FirstMatchPatterns)
{
    int32_t root = read(kDoc);
    int32_t a1 = xmlGetFChild(root);
    int32_t x1 = xmlFindFirstMatch(root, "?<x>");
    struct Case {
        int32_t from;
        const char *pattern;
        const char *want;
    };
    // c1 is the second child of a1, so "<a><c>" has to get past b1, while "lChild." goes straight
    // to b2 and a test for c fails there. "^<x>" answers x1 itself, so the upward search includes
    // its starting node.
    const Case cases[] = {
        {a1, "<a><c>", "c#c1"},
        {a1, "<a><b>", "b#b1"},
        {a1, "<a>lChild.<b>", "b#b2"},
        {a1, "<a>lChild.<c>", "none"},
        {root, "?<item id=\"7\">", "item#7"},
        {root, "?<item>", "item#5"},
        {root, "?<=\"7\">", "item#7"},
        {root, "<root>fChild.right.<item>", "item#5"},
        {x1, "^<order>", "order#o1"},
        {x1, "^<x>", "x#x1"},
        {x1, "parent.parent.<item>", "item#5"},
        {root, "-<b>", "b#b1"},
        {root, "?<b id>", "b#b1"},
        {root, "?<zz>", "none"},
        {root, "<a b=\"x>", "none"},
        {root, "", "none"},
    };
    for (const Case &c : cases) EXPECT_EQ(tag(xmlFindFirstMatch(c.from, c.pattern)), c.want) << c.pattern;
}

TEST_F(XmlSearch, PatternsThatDoNotCompile)
{
    struct Case {
        const char *pattern;
        int steps;
    };
    const Case cases[] = {
        {"<a><b>", 3},         // the implicit fChild between two tag tests
        {"?<a>", 1},           // the tag test belongs to the search step
        {"<a>?<b>", 3},
        {"<a b=\"x>", -1},
        {"<a b=\"x\"=>", -1},
        {"", -1},
        {"<a", 1},             // a missing ">" at the end is accepted
        {"fChildren", -1},     // not a keyword: skipped, nothing left
    };
    for (const Case &c : cases) EXPECT_EQ(xml_pattern_steps(c.pattern), c.steps) << c.pattern;
    // Seventy navigation steps are expected to be refused with -1, just like a malformed pattern,
    // and not cut to a shorter one.
    std::string many;
    for (int i = 0; i < 70; ++i) many += "fChild.";
    EXPECT_EQ(xml_pattern_steps(many.c_str()), -1);
}

TEST_F(XmlSearch, EnumerationsOfMatchesAndNames)
{
    int32_t root = read(kDoc);
    int32_t e = xmlFindMatch(root, "?<b>", ctx);
    EXPECT_STREQ(xmlGetAttributeValue(e, "TYPE"), "InMemory XmlNodes");
    EXPECT_EQ(entries(e), "b#b1 b#b2 b#b3");
    // A pattern without a match still gives an enumeration, with no children. The search by name
    // further down differs: it returns 0 and sets the count to 0.
    e = xmlFindMatch(root, "?<nothing>", ctx);
    ASSERT_NE(e, 0);
    EXPECT_EQ(xmlGetNumChilds(e), 0);
    int count = -1;
    // The limit of 2 stops the search before b3; the calls that pass 0 are not cut.
    e = xmlFindNodes(root, "b", 2, &count, ctx);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(entries(e), "b#b1 b#b2");
    EXPECT_STREQ(xmlGetNameValue(xmlGetFChild(e)), "e0");
    EXPECT_EQ(xmlFindNodes(root, "zz", 0, &count, ctx), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(xmlFindNodes(xmlNewData("t", 0, ctx), "t", 0, &count, ctx), 0);
    EXPECT_EQ(tag(xmlFindFirst(root, "c")), "c#c1");
    EXPECT_EQ(xmlFindFirstInList(0, 0, "c"), 0);
}

TEST_F(XmlSearch, SiblingGroups)
{
    int32_t root = read("<r><b/><b/><x><b/></x><y><b/></y></r>");
    int count = 0;
    int32_t e = xmlFindSetOfSiblingNodes(xmlGetFChild(root), "b", 0, &count, ctx);
    ASSERT_NE(e, 0);
    // The count is of nodes, not groups: two b side by side, one in x and one in y make 4 nodes in
    // three groups.
    EXPECT_EQ(count, 4);
    EXPECT_STREQ(xmlGetAttributeValue(e, "TYPE"), "Enumeration");
    std::string groups;
    for (int32_t g = xmlGetFChild(e); g; g = xmlGetRSib(g)) {
        int32_t inner = xmlGetFChild(g);
        groups += std::string(xmlGetNameValue(g)) + ":" + std::to_string(xmlGetNumChilds(inner)) + " ";
        EXPECT_STREQ(xmlGetAttributeValue(inner, "TYPE"), "InMemory XmlNodeId");
    }
    EXPECT_EQ(groups, "e0:2 e1:1 e1:1 ");
}

TEST_F(XmlSearch, ListComparison)
{
    int32_t a = read("<e k=\"1\"><c>x</c></e>");
    int32_t b = read("<e k=\"1\"><c>y</c></e>");
    int32_t c = read("<e k=\"2\"><c>x</c></e>");
    struct Case {
        int32_t other;
        int depth, flags, want;
    };
    // b differs from a in the text below c, and c differs in the attribute k. Depth 1 does not
    // reach the text and flag 1 disregards it, so both give 0; flag 2 does the same for the
    // attribute, while flag 64 leaves the text difference visible.
    const Case cases[] = {
        {b, 0, 0, 1}, {b, 0, 1, 0}, {b, 1, 0, 0}, {b, 0, 64, 1},
        {c, 0, 0, 1}, {c, 0, 2, 0}, {a, 0, 0, 0},
    };
    for (const Case &k : cases)
        EXPECT_EQ(xmlListCmp(a, a, k.other, k.other, k.depth, k.flags), k.want) << k.depth << " " << k.flags;
    EXPECT_EQ(xmlListCmp(0, 0, a, a, 0, 0), -1);
}

}  // namespace
