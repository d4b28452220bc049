// The XML object model: checked handles, interned texts, node contents and
// the placements of node lists.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/mal.h"
#include "lib/mb/zss_locale.h"
#include "lib/xml/xml_model.h"

namespace {

// A tracer is a plain function without a user pointer, so the lines it collects have to live
// outside the fixture. Tests clear them just before the call they want to observe.
std::vector<std::string> traces;

// Formats a trace at once, since its arguments are valid during the call alone. The first argument
// is ignored, and a line is cut after 255 characters.
void collect(int, const char *format, ...)
{
    char line[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    traces.emplace_back(line);
}

// Fixture with one context per test and helpers that turn a list of nodes into a short string, so
// that a whole order of siblings is checked in one comparison.
struct XmlModel : ::testing::Test {
    int id = 0;
    XmlContext *ctx = nullptr;
    void SetUp() override
    {
        id = mal_reserve_id(0, 16384);
        ctx = xmlCreateContext(id);
        ASSERT_NE(ctx, nullptr);
        traces.clear();
    }
    void TearDown() override
    {
        // The tracer is set without a context and would outlast the test. Taking it out first also
        // keeps the deletion below from adding traces.
        xmlSetLogTracer(nullptr);
        xmlDeleteContext(ctx);
        mal_free_id(id);
    }
    int32_t el(const char *name, int32_t parent = 0) { return xmlNewElement(name, parent, ctx); }
    std::string name(int32_t n)
    {
        const char *v = xmlGetNameValue(n);
        return v ? v : "<none>";
    }
    // The names of a chain, "a b c", data nodes as their text in quotes.
    std::string chain(int32_t first)
    {
        std::string out;
        for (int32_t n = first; n; n = xmlGetRSib(n)) {
            if (!out.empty()) out += ' ';
            if (xmlGetType(n) == 1) {
                // Data is cut at 63 characters here, so texts compared through chain() have to be
                // shorter than 64.
                char buf[64];
                xmlGetData(n, buf, sizeof buf);
                out += std::string("\"") + buf + "\"";
            } else {
                out += name(n);
            }
        }
        return out;
    }
    // An element without children gives the handle 0, for which chain() returns an empty string.
    std::string children(int32_t parent) { return chain(xmlGetFChild(parent)); }
};

TEST_F(XmlModel, HandlesAreCheckedAndStaleOnesTraceAsFreed)
{
    int32_t a = el("a");
    ASSERT_NE(a, 0);
    EXPECT_EQ(xmlValidNode(a), 1);
    EXPECT_EQ(xmlValidNode(0), 0);
    xmlSetLogTracer(collect);
    traces.clear();
    ASSERT_EQ(xmlDeleteList(a, a, ctx), 0);
    // The deletion may trace on its own; clearing again makes sure the counts below belong to the
    // checks that follow.
    traces.clear();
    // xmlValidNode asks quietly: a freed handle gives 0 and no trace. The accessor after it
    // returns 0 as well but leaves one trace with its own name in it.
    EXPECT_EQ(xmlValidNode(a), 0);
    EXPECT_TRUE(traces.empty());
    EXPECT_EQ(xmlGetParent(a), 0);
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0].rfind("action FreedNodeAccess(xmlGetParent)", 0), 0u) << traces[0];
    // A handle that never named a node.
    traces.clear();
    // This accessor answers -1 and not 0 for a bad handle, and the trace says Invalid, not Freed,
    // because no node had this number.
    EXPECT_EQ(xmlGetType(0x7ffffff0), -1);
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_NE(traces[0].find("InvalidNodeAccess(xmlGetType)"), std::string::npos);
    // With a tracer installed freed records are never reused.
    int32_t b = el("b");
    EXPECT_NE(b, a);
    EXPECT_EQ(xmlValidNode(a), 0);
}

TEST_F(XmlModel, ReusedRecordsDoNotAnswerToOldHandles)
{
    // Fill the first block so the freed record comes round again.
    std::vector<int32_t> nodes;
    // The hundred nodes also serve as witnesses: after the records have gone round, the 99 that
    // were not deleted must still be valid.
    for (int i = 0; i < 100; ++i) nodes.push_back(el("n"));
    int32_t old = nodes[0];
    xmlDeleteList(old, old, ctx);
    for (int i = 0; i < 10100; ++i) el("m");  // the free list wraps to the old record
    // By now the record may hold a new node, but the old handle must not name it, or code that
    // kept the handle would change a stranger's data.
    EXPECT_EQ(xmlValidNode(old), 0);
    for (size_t i = 1; i < nodes.size(); ++i) ASSERT_EQ(xmlValidNode(nodes[i]), 1);
}

TEST_F(XmlModel, HandlesOfADeletedContextAreFreedAndOtherContextsAreNotLinked)
{
    // The second context gets an id of its own, so it can be torn down in the middle of the test
    // while ctx stays usable.
    int id2 = mal_reserve_id(0, 16384);
    XmlContext *other = xmlCreateContext(id2);
    int32_t foreign = xmlNewElement("f", 0, other);
    int32_t kid = xmlNewElement("k", foreign, other);
    int32_t mine = el("m");
    // Reading across contexts is allowed, linking is not.
    EXPECT_EQ(name(foreign), "f");
    // A foreign parent is refused for a new node, and so is a move in either direction: mine under
    // foreign, and foreign's child under mine. A copy is refused too when its target belongs to
    // the other context.
    EXPECT_EQ(xmlNewElement("x", foreign, ctx), 0);
    EXPECT_EQ(xmlMoveListAndAppendToChildList(mine, mine, foreign), 0);
    EXPECT_EQ(xmlMoveListAndAppendToChildList(kid, kid, mine), 0);
    EXPECT_EQ(xmlDupListAndAppendToChildList(mine, mine, foreign, ctx), 0);
    // A copy into our own context is fine.
    int32_t copy = xmlDupListAndAppendToChildList(foreign, foreign, mine, ctx);
    EXPECT_NE(copy, 0);
    EXPECT_EQ(children(mine), "f");
    xmlSetLogTracer(collect);
    xmlDeleteContext(other);
    mal_free_id(id2);
    traces.clear();
    EXPECT_EQ(xmlValidNode(foreign), 0);
    EXPECT_EQ(xmlGetFChild(foreign), 0);
    // One trace for two calls, since xmlValidNode does not trace.
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_NE(traces[0].find("FreedNodeAccess(xmlGetFChild)"), std::string::npos);
    // The copy owns its whole subtree in ctx, child and names included, so deleting the source's
    // context does not touch it.
    EXPECT_EQ(children(copy), "k");
}

TEST_F(XmlModel, EqualNamesShareOneStringAndRenamingKeepsTheOther)
{
    int32_t a = el("same"), b = el("same");
    const char *ta = xmlGetNameValue(a), *tb = xmlGetNameValue(b);
    // Compares the pointers, not the characters: both names are the same stored string, and its
    // count of users is 2.
    EXPECT_EQ(ta, tb);
    EXPECT_EQ(xml_string_of(ta)->refs, 2);
    EXPECT_EQ(xmlSetName(a, "other", ctx), 0);
    EXPECT_EQ(name(a), "other");
    EXPECT_EQ(name(b), "same");
    // Renaming a gave up its share, so the count falls from 2 to 1, and the pointer taken for b
    // earlier still leads to its text.
    EXPECT_EQ(xml_string_of(tb)->refs, 1);
    // With their terminators the names need 48 and 49 bytes. Both lengths must come back whole.
    std::string s47(47, 'x'), s48(48, 'y');
    int32_t c = el(s47.c_str()), d = el(s48.c_str());
    EXPECT_EQ(name(c), s47);
    EXPECT_EQ(name(d), s48);
    EXPECT_EQ(xml_string_of(xmlGetNameValue(d))->length, 48u);
}

// Data texts are each node's own (short ones in cells, long ones
// allocated): equal values do not share, and changing, copying or deleting
// one leaves the other and the interned names as they were.
TEST_F(XmlModel, DataTextsAreOwnCopiesOutsideTheNameTable)
{
    std::string s48(48, 'v');
    // The same steps run for a short text and for one of 48 characters, as the two are stored in
    // different ways.
    for (const std::string &v : {std::string("12.25"), s48}) {
        int32_t e = el("row"), a = xmlNewData(v.c_str(), e, ctx), b = xmlNewData(v.c_str(), e, ctx);
        ASSERT_NE(a, 0);
        ASSERT_NE(b, 0);
        const char *ta = xml_node_of(a)->text, *tb = xml_node_of(b)->text;
        EXPECT_NE(ta, tb);
        // A count of -1 marks a text that takes no part in sharing, in contrast to the counts of 1
        // and 2 that names have.
        EXPECT_EQ(xml_string_of(ta)->refs, -1);
        EXPECT_EQ(xmlSetData(a, "changed", ctx), 0);
        EXPECT_EQ(children(e), "\"changed\" \"" + v + "\"");
        // The copy is placed right after b. When b is deleted next, the children read the same as
        // before, now with the copy's text in b's place.
        int32_t copy = xmlDupListAndAdd(b, b, b, ctx);
        ASSERT_NE(copy, 0);
        EXPECT_NE(xml_node_of(copy)->text, tb);
        xmlDeleteList(b, b, ctx);
        EXPECT_EQ(children(e), "\"changed\" \"" + v + "\"");
        xmlDeleteList(e, e, ctx);
    }
    int32_t x = el("row"), y = el("row");
    // Exactly 2, though the loop made two more elements called "row": deleting them gave their
    // shares of the name back.
    EXPECT_EQ(xml_string_of(xmlGetNameValue(x))->refs, 2);
    EXPECT_EQ(xmlGetNameValue(x), xmlGetNameValue(y));
}

TEST_F(XmlModel, NewNodeTypesAndParents)
{
    // The last argument is the type: 1 data, 2 element, 3 document type, 4 processing instruction.
    // Values outside that range, 0 and 5 below, create nothing and return 0.
    int32_t e = xmlNewNode("a", 0, ctx, 2);
    EXPECT_EQ(xmlGetType(e), 2);
    int32_t t = xmlNewNode("t", e, ctx, 1);
    EXPECT_EQ(xmlGetType(t), 1);
    EXPECT_EQ(xmlGetParent(t), e);
    EXPECT_EQ(xmlNewNode("x", 0, ctx, 5), 0);
    EXPECT_EQ(xmlNewNode("x", 0, ctx, 0), 0);
    EXPECT_EQ(xmlNewNode("x", t, ctx, 2), 0);  // a data node takes no children
    // The refused x left no trace in the tree: e still has its one child and t has none.
    EXPECT_EQ(xmlGetNumChilds(e), 1);
    EXPECT_EQ(xmlGetNumChilds(t), 0);
    EXPECT_EQ(xmlGetType(xmlNewNode("d", 0, ctx, 3)), 3);
    EXPECT_EQ(xmlGetType(xmlNewNode("p q", 0, ctx, 4)), 4);
    // Makes an element with a data child from the first three bytes of the text, so "abcdef" gives
    // "abc".
    int32_t de = xmlNewDataElementNBytes("n", "abcdef", 3, e, ctx);
    char buf[16];
    EXPECT_EQ(xmlGetData(de, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "abc");
}

TEST_F(XmlModel, DataOfASubtreeJoinsTextsWithBlanks)
{
    struct Case {
        std::vector<const char *> texts;
        const char *want;
    };
    // A blank goes in front of a text once the result has something in it. For a, "" and b that
    // gives "a", "a " and "a  b"; empty texts at the start add nothing, so "", "", c, d gives "c
    // d".
    const Case cases[] = {
        {{"a", "", "b"}, "a  b"},
        {{"", "b"}, "b"},
        {{"", "", "c", "d"}, "c d"},
        {{}, ""},
    };
    for (const Case &c : cases) {
        int32_t e = el("e");
        for (const char *t : c.texts) xmlNewData(t, e, ctx);
        char buf[32];
        ASSERT_EQ(xmlGetData(e, buf, sizeof buf), 0);
        EXPECT_STREQ(buf, c.want);
        // The length function has to follow the same rule for blanks, because callers size their
        // buffers by it.
        EXPECT_EQ(xmlGetDataLength(e), int(std::strlen(c.want)));
    }
    // Nested elements and the cut at the buffer's end.
    int32_t r = el("r");
    xmlNewDataElement("x", "one", r, ctx);
    xmlNewDataElement("y", "two", r, ctx);
    xmlNewDataElement("x", "three", r, ctx);
    char small[5];
    xmlGetData(r, small, sizeof small);
    // The full text is "one two three"; five bytes hold four characters and the terminator, so the
    // cut falls after the first blank.
    EXPECT_STREQ(small, "one ");
    char buf[64];
    EXPECT_EQ(xmlGetDataElement(r, "x", buf, sizeof buf), 0);
    // The texts of both x children are joined and the y between them is skipped, which makes nine
    // characters. With no match the calls return -1, which tells a missing element from an empty
    // one.
    EXPECT_STREQ(buf, "one three");
    EXPECT_EQ(xmlGetDataElementLength(r, "x"), 9);
    EXPECT_EQ(xmlGetDataElementLength(r, "z"), -1);
    EXPECT_EQ(xmlGetDataElement(r, "z", buf, sizeof buf), -1);
}

TEST_F(XmlModel, AttributesKeepOrderAndAnswerByIndex)
{
    int32_t e = el("e");
    EXPECT_EQ(xmlSetAttribute(e, "a", "1", ctx), 0);
    EXPECT_EQ(xmlSetAttribute(e, "b", "2", ctx), 0);
    // Setting a name that exists replaces the value and keeps its place: the count stays 2 and a
    // still comes before b.
    EXPECT_EQ(xmlSetAttribute(e, "a", "3", ctx), 0);
    EXPECT_EQ(xmlGetNumAttributes(e), 2);
    EXPECT_STREQ(xmlGetAttributeValue(e, "a"), "3");
    // Indexes start at 1, and 0 is taken as 1, so the first two calls name the same attribute.
    // Past the last one the result is null.
    EXPECT_STREQ(xmlGetAttributeNameValue(e, 0), "a");
    EXPECT_STREQ(xmlGetAttributeNameValue(e, 1), "a");
    EXPECT_STREQ(xmlGetAttributeNameValue(e, 2), "b");
    EXPECT_EQ(xmlGetAttributeNameValue(e, 3), nullptr);
    // A bounded copy that fills the buffer leaves no terminator.
    char buf[4] = {'#', '#', '#', '#'};
    // The name fills the one byte offered, so the call succeeds without a terminator; the
    // untouched # behind it proves that nothing more was written.
    EXPECT_EQ(xmlGetAttributeName(e, 2, buf, 1), 0);
    EXPECT_EQ(buf[0], 'b');
    EXPECT_EQ(buf[1], '#');
    // Deleting an attribute that is not there counts as success.
    EXPECT_EQ(xmlDeleteAttribute(e, "zz", ctx), 0);
    EXPECT_EQ(xmlDeleteAttribute(e, "a", ctx), 0);
    EXPECT_EQ(xmlGetNumAttributes(e), 1);
    int32_t t = xmlNewData("t", e, ctx);
    // Names and attributes belong to elements and texts to data nodes. Calls on the wrong kind
    // return -1.
    EXPECT_EQ(xmlSetAttribute(t, "a", "1", ctx), -1);
    EXPECT_EQ(xmlSetName(t, "n", ctx), -1);
    EXPECT_EQ(xmlSetData(e, "n", ctx), -1);
    EXPECT_EQ(xmlSetData(t, "new", ctx), 0);
    EXPECT_EQ(xmlGetName(t, buf, sizeof buf), -1);
}

TEST_F(XmlModel, RewriteDataElement)
{
    int32_t r = el("r");
    int32_t c = el("c", r);
    xmlNewData("one", c, ctx);
    el("inner", c);
    xmlNewData("two", c, ctx);
    // The former children of c, two texts and an element, all give way to a single data node.
    EXPECT_EQ(xmlRewriteDataElement(r, "c", "new", ctx), 0);
    EXPECT_EQ(children(c), "\"new\"");
    // An empty match gets one data child; a missing one is appended.
    el("e", r);
    EXPECT_EQ(xmlRewriteDataElement(r, "e", "x", ctx), 0);
    EXPECT_EQ(xmlRewriteDataElement(r, "f", "y", ctx), 0);
    EXPECT_EQ(children(r), "c e f");
    char buf[8];
    xmlGetDataElement(r, "f", buf, sizeof buf);
    EXPECT_STREQ(buf, "y");
    // Without a parent there is nowhere to append a missing element, so the call fails.
    EXPECT_EQ(xmlRewriteDataElement(0, "f", "y", ctx), -1);
}

TEST_F(XmlModel, DtAndCtCodes)
{
    struct Case {
        const char *dt;
        int code;
    };
    // The match is exact and minds the case: "Int" and "fixed.14.4" give 0, while "int" and "i4"
    // share code 6.
    const Case cases[] = {
        {"string", 1}, {"i1", 2}, {"ui1", 3}, {"i2", 4}, {"ui2", 5}, {"int", 6}, {"i4", 6},
        {"ui4", 7}, {"i8", 8}, {"ui8", 9}, {"r4", 10}, {"r8", 11}, {"boolean", 12},
        {"dateTime", 13}, {"dateTime.tz", 14}, {"date", 15}, {"time", 16}, {"time.tz", 17},
        {"fixed", 18}, {"bin.base64", 19}, {"xml.node", 20}, {"fixed.14.4", 0}, {"Int", 0},
    };
    for (const Case &c : cases) {
        int32_t e = el("e");
        xmlSetAttribute(e, "dt", c.dt, ctx);
        char buf[32];
        EXPECT_EQ(xmlGetDt(e, buf, sizeof buf), c.code) << c.dt;
        // The buffer receives the attribute's text even when the code is 0, so a caller can still
        // report the unknown type.
        EXPECT_STREQ(buf, c.dt);
    }
    char buf[64];
    EXPECT_EQ(xmlGetDt(0, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "Invalid XML node");
    // An element without dt counts as a string, code 1, and the buffer then holds a message and no
    // type name. The code for a bad node is 0, the same as for an unknown type.
    EXPECT_EQ(xmlGetDt(el("e"), buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "XML attribute 'dt=' not specified");
    int32_t e = el("e");
    // 0 stands for no ct attribute, 1 for "array" and 2 for "elements".
    EXPECT_EQ(xmlGetCt(e), 0);
    xmlSetAttribute(e, "ct", "array", ctx);
    EXPECT_EQ(xmlGetCt(e), 1);
    xmlSetAttribute(e, "ct", "elements", ctx);
    EXPECT_EQ(xmlGetCt(e), 2);
}

// The placements on a fresh tree p(a b c d) q(x).
struct Placement {
    const char *what;
    // Indexes into the array n that the test builds for each case, not handles, as the nodes do
    // not exist yet when the table is written.
    int first, last, target;  // 0 none, 1..4 a..d, 5 q, 6 x, 7 p
    // 1 inserts before the target, 2 adds after it, 3 appends to the end of its chain, 4 detaches,
    // 5 puts the run in front of the target's children and 6 behind them.
    int placement;
    bool ok;
    // The expected children afterwards. For a refused move they equal the starting state, so a
    // failure that had already unlinked something would show.
    const char *p_after, *q_after;
};

TEST_F(XmlModel, MovePlacements)
{
    // A first or last of 0 leaves that end open: 3 and 0 take c and d, 0 and 2 take a and b, but
    // both 0 name no run and fail. A run may move within its own chain: a added after d gives b c
    // d a. Its target must not lie inside the run.
    const Placement cases[] = {
        {"insert b..c before x", 2, 3, 6, 1, true, "a d", "b c x"},
        {"add b after x", 2, 2, 6, 2, true, "a c d", "x b"},
        {"append c.. to x's chain", 3, 0, 6, 3, true, "a b", "x c d"},
        {"detach a..b", 1, 2, 0, 4, true, "c d", "x"},
        {"insert in q's children", 4, 4, 5, 5, true, "a b c", "d x"},
        {"append to q's children", 1, 1, 5, 6, true, "b c d", "x a"},
        {"first 0: from the start through b", 0, 2, 5, 6, true, "c d", "x a b"},
        {"detach with a target", 1, 1, 6, 4, false, "a b c d", "x"},
        {"into children of a data target", 1, 1, 6, 6, false, "a b c d", "x"},
        {"before itself", 2, 2, 2, 1, false, "a b c d", "x"},
        {"into the run", 1, 3, 2, 2, false, "a b c d", "x"},
        {"into p from p's children", 1, 1, 7, 6, true, "b c d a", "x"},
        {"append after the last of its chain", 2, 2, 4, 3, true, "a c d b", "x"},
        {"add after the last of the run's own chain", 1, 1, 4, 2, true, "b c d a", "x"},
        {"both 0", 0, 0, 5, 6, false, "a b c d", "x"},
    };
    for (const Placement &c : cases) {
        int32_t p = el("p");
        // Slot 0 stays 0 so that index 0 means no node. Slot 6 is filled afterwards, because x
        // needs the handle of q in slot 5.
        int32_t n[8] = {0, el("a", p), el("b", p), el("c", p), el("d", p), el("q"), 0, p};
        n[6] = xmlNewElement("x", n[5], ctx);
        // This case needs a target that cannot have children. The element x stays under q, which
        // is why q is still expected to hold x.
        if (std::string(c.what).find("data target") != std::string::npos)
            n[6] = xmlNewData("x", 0, ctx);
        int32_t r = xml_move_list(n[c.first], n[c.last], n[c.target], c.placement);
        EXPECT_EQ(r != 0, c.ok) << c.what;
        // The result is the first node of the run. With an open start that is a, the beginning of
        // the chain.
        if (c.ok) EXPECT_EQ(r, n[c.first ? c.first : 1]) << c.what;
        std::string q = children(n[5]);
        if (q == "\"x\"") q = "x";
        EXPECT_EQ(children(p), c.p_after) << c.what;
        EXPECT_EQ(q, c.q_after) << c.what;
        // The links stay consistent both ways.
        for (int32_t k = xmlGetFChild(p); k; k = xmlGetRSib(k)) EXPECT_EQ(xmlGetParent(k), p) << c.what;
        // The outer ends must point nowhere: a last child with a right sibling, or a first child
        // with a left one, would mean a neighbour was not relinked.
        if (int32_t l = xmlGetLChild(p)) EXPECT_EQ(xmlGetRSib(l), 0) << c.what;
        if (int32_t f = xmlGetFChild(p)) EXPECT_EQ(xmlGetLSib(f), 0) << c.what;
    }
}

TEST_F(XmlModel, MovesOfWholeChainsAndCircularMoves)
{
    int32_t p = el("p"), only = el("o", p), q = el("q");
    EXPECT_EQ(xmlMoveListAndAppendToChildList(only, only, q), only);
    // Moving the sole child away has to clear both ends in p; a last child left behind would point
    // to a node that now belongs to q.
    EXPECT_EQ(xmlGetFChild(p), 0);
    EXPECT_EQ(xmlGetLChild(p), 0);
    // Into its own subtree, at any depth.
    int32_t deep = el("deep", el("mid", only));
    // At this point q holds only, which holds mid and deep. Putting q or only beside or under deep
    // would close a ring cut off from the tree, so both calls return 0 and change nothing.
    EXPECT_EQ(xmlMoveListAndAppendToChildList(q, 0, deep), 0);
    EXPECT_EQ(xmlMoveListAndInsert(only, 0, deep), 0);
    EXPECT_EQ(xmlGetParent(only), q);
    // The last two children: the node before them becomes the last child.
    int32_t r = el("r"), a = el("a", r), b = el("b", r), c = el("c", r);
    // xmlMoveList takes the run out without placing it. b and c lose their parent but stay linked
    // to each other, as the chain below shows.
    EXPECT_EQ(xmlMoveList(b, c), b);
    EXPECT_EQ(xmlGetLChild(r), a);
    EXPECT_EQ(xmlGetParent(b), 0);
    EXPECT_EQ(chain(b), "b c");
    // Detaching a whole chain by its last node.
    EXPECT_EQ(xmlMoveList(0, xmlGetLChild(q)), only);
    EXPECT_EQ(xmlGetNumChilds(q), 0);
}

TEST_F(XmlModel, CopiesAndDeletes)
{
    int32_t src = el("s");
    xmlSetAttribute(src, "a", "1", ctx);
    xmlSetAttribute(src, "b", "2", ctx);
    int32_t k1 = el("k1", src);
    xmlNewData("t", src, ctx);
    el("k3", src);
    int32_t copy = xmlDupList(src, src, ctx);
    ASSERT_NE(copy, 0);
    EXPECT_NE(copy, src);
    EXPECT_EQ(xmlGetParent(copy), 0);
    EXPECT_STREQ(xmlGetAttributeNameValue(copy, 1), "a");
    EXPECT_STREQ(xmlGetAttributeNameValue(copy, 2), "b");
    EXPECT_EQ(children(copy), "k1 \"t\" k3");
    // The copy goes down the whole subtree: its first child is another node than k1, and its
    // parent is the copy, not the source.
    EXPECT_NE(xmlGetFChild(copy), k1);
    EXPECT_EQ(xmlGetParent(xmlGetFChild(copy)), copy);
    EXPECT_EQ(xmlDeleteList(copy, 0, ctx), 0);
    EXPECT_EQ(children(src), "k1 \"t\" k3");
    // Nothing to copy gives 0, the handle for no node, while nothing to delete is an error, -1.
    EXPECT_EQ(xmlDupList(0, 0, ctx), 0);
    EXPECT_EQ(xmlDeleteList(0, 0, ctx), -1);
    // Copies placed beside and under a target.
    int32_t t = el("t");
    // An open end copies k1 and its right siblings in order, and the result is the first of the
    // copies, used below as a target.
    int32_t c2 = xmlDupListAndAppendToChildList(k1, 0, t, ctx);
    EXPECT_EQ(children(t), "k1 \"t\" k3");
    EXPECT_EQ(xmlGetParent(c2), t);
    xmlDupListAndInsert(k1, k1, c2, ctx);
    EXPECT_EQ(children(t), "k1 k1 \"t\" k3");
    // Deleting inside a chain relinks its neighbours.
    EXPECT_EQ(xmlDeleteList(c2, xmlGetRSib(c2), ctx), 0);
    EXPECT_EQ(children(t), "k1 k3");
    // Checks the link backwards, which chain() does not see because it walks to the right.
    EXPECT_EQ(xmlGetLSib(xmlGetLChild(t)), xmlGetFChild(t));
}

TEST_F(XmlModel, CountsAndNavigation)
{
    int32_t p = el("p"), a = el("a", p), b = el("b", p), c = el("c", p);
    // Siblings are counted without the node itself: b has a and c, and c has nothing to its right.
    EXPECT_EQ(xmlGetNumSib(b), 2);
    EXPECT_EQ(xmlGetNumLSib(c), 2);
    EXPECT_EQ(xmlGetNumRSib(a), 2);
    EXPECT_EQ(xmlGetNumRSib(c), 0);
    EXPECT_EQ(xmlGetLSib(b), a);
    EXPECT_EQ(xmlGetRSib(b), c);
    EXPECT_EQ(xmlGetNumChilds(p), 3);
    EXPECT_EQ(xmlGetNumChilds(0), 0);
}

}  // namespace
