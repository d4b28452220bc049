// Events and signals on the wire: the compact layout of every event type with
// its signedness, the extended grid event, Unicode keys and the traces.
#include <gtest/gtest.h>

#include <cstring>

#include "lib/ds_1/tests/ds_test_util.h"

using ds_test::Bytes;

namespace {

// Checks events and signals in both directions: hand-built bytes are fed in and read into a
// record, and a record is sent and its output compared with the expected bytes. SetUp gives each
// test a fresh link, handlers and streams. A message is read in a fixed order, first the number,
// then the class, then the body with the reader for that class. Several tests replace the output
// stream midway so that they compare just the bytes of the next send.
class Events : public ::testing::Test {
protected:
    void SetUp() override { ds_test::reset_link(); }
};

// Words that are not listed stay zero, so an expected record also states that the remaining words
// are empty. The list must not be longer than the record's word array.
DsEvent event_of(std::initializer_list<int32_t> words)
{
    DsEvent e = {};
    int i = 0;
    for (int32_t w : words) e.word[i++] = w;
    return e;
}

// Feeds one complete message, magic and class included, and checks that each of the three read
// steps succeeds. The record is deliberately not filled beforehand, so what it holds comes from
// DsReadEvent.
DsEvent read_back(const std::string &bytes)
{
    ds_test::feed(bytes);
    DsEvent e;
    EXPECT_EQ(DsReadMessageNumber(), 1);
    EXPECT_EQ(DsReadMessageClass(), DsClassEvent);
    EXPECT_EQ(DsReadEvent(&e), 1);
    return e;
}

}  // namespace

// Hand-written bytes of one event of each layout, and the record the VM reads.
TEST_F(Events, CompactLayoutsHaveTheHandWrittenBytesAndSignedness)
{
    struct Case {
        const char *what;
        std::string wire;                    // after magic and class
        std::initializer_list<int32_t> read;  // words 0.. of the record
    };
    // The same 16 bits widen differently by field: 0xFFFE as a button coordinate reads as -2,
    // while 0xFFFF as a menu item reads as 65535 and 0x8000 in the scrollbar event stays positive.
    // The key press leaves words 4 and 5 zero and puts its last field in word 6.
    const Case cases[] = {
        {"button press", Bytes().u16(1).u32(5).u32(9).u16(0xFFFE).u16(3).u32(1).u32(2).u16(100).u16(200).s,
         {1, 5, 9, -2, 3, 1, 2, 100, 200}},
        {"motion", Bytes().u16(3).u32(5).u32(9).u16(1).u16(2).u32(3).u16(4).u16(0xFFFF).s,
         {3, 5, 9, 1, 2, 3, 4, -1}},
        {"key press", Bytes().u16(4).u32(5).u32(9).u32(0x41).u16(0xFFFF).s,
         {4, 5, 9, 0x41, 0, 0, -1, 0, 0}},
        {"move", Bytes().u16(5).u32(5).u32(9).u16(1).u16(2).u16(3).u16(4).s, {5, 5, 9, 1, 2, 3, 4}},
        {"resize", Bytes().u16(6).u32(5).u32(9).u16(80).u16(24).u16(640).u16(480).s,
         {6, 5, 9, 80, 24, 640, 480}},
        {"leave", Bytes().u16(11).u32(5).u32(9).u16(3).u16(4).u16(103).u16(204).s,
         {11, 5, 9, 3, 4, 103, 204}},
        {"menu select", Bytes().u16(7).u32(5).u32(9).u16(0xFFFF).s, {7, 5, 9, 65535}},
        {"timer", Bytes().u16(16).u32(5).u32(9).s, {16, 5, 9}},
        {"scrollbar", Bytes().u16(9).u32(5).u32(9).u16(0x8000).u32(-7).s, {9, 5, 9, 0x8000, -7}},
        {"button select", Bytes().u16(17).u32(5).u32(9).u16(0xFFFF).u16(1).u16(2).s, {17, 5, 9, 65535, 1, 2}},
        {"change focus", Bytes().u16(20).u32(5).u32(9).u32(13).s, {20, 5, 9, 13}},
        {"list box", Bytes().u16(23).u32(5).u32(9).u32(4).u32(1).u16(0xFFFF).s, {23, 5, 9, 4, 1, 65535}},
        {"ole", Bytes().u16(27).u32(5).u32(9).u32(1).u32(2).u32(3).u32(4).s, {27, 5, 9, 1, 2, 3, 4}},
        {"termination", Bytes().u16(28).u32(5).u32(9).u32(1).u32(-1).s, {28, 5, 9, 1, -1}},
        {"help", Bytes().u16(32).u32(5).u32(9).u32(1).u32(2).u32(3).u32(4).s, {32, 5, 9, 1, 2, 3, 4}},
        {"dll", Bytes().u16(30).u32(5).u32(77).s, {30, 5, 77}},
    };
    for (const Case &c : cases) {
        DsEvent want = event_of(c.read);
        DsEvent got = read_back(Bytes().magic().u16(4).raw(c.wire).s);
        // All twelve words are compared, so words a layout does not carry must have been set to
        // zero by the reader.
        for (int w = 0; w < 12; w++) EXPECT_EQ(got.word[w], want.word[w]) << c.what << " word " << w;
        // The server writes the same bytes from the record.
        ds_test::capture_output();
        EXPECT_EQ(DsSendEvent(&want), 1) << c.what;
        EXPECT_EQ(ds_test::output(), Bytes().magic().u16(4).raw(c.wire).s) << c.what;
    }
}

TEST_F(Events, CompactGridEventKeepsSelectionMarkFirstInMemory)
{
    std::string wire = Bytes().magic().u16(4).u16(29).u32(5).u32(9)
                           .u32(1).u32(2).u32(3).u32(4).u32(5).u32(6).u32(7).u32(8)
                           .u16(0xFFFF).u16(2).s;
    DsEvent e = read_back(wire);
    // The eight 32-bit values 1 to 8 land in words 3 to 10, so word 3 holds 1 and word 10 holds 8.
    for (int w = 3; w <= 10; w++) EXPECT_EQ(e.word[w], w - 2);
    // Two 16-bit values share word 11. Copying the memory out tests their order as stored,
    // whatever the byte order of the machine: -1 first, then 2.
    int16_t halves[2];
    std::memcpy(halves, &e.word[11], 4);
    EXPECT_EQ(halves[0], -1);
    EXPECT_EQ(halves[1], 2);
    ds_test::capture_output();
    DsSendEvent(&e);
    EXPECT_EQ(ds_test::output(), wire);
}

TEST_F(Events, EveryTypeWithALayoutRoundTrips)
{
    for (int type = 0; type < DsNumEventTypes; type++) {
        if (!DsEventHasLayout(type)) continue;
        // Starting from zero lets the whole record be compared with memcmp; only type, process and
        // object are set, which each layout carries.
        DsEvent e = {};
        e.word[0] = type;
        e.word[1] = 12;
        e.word[2] = 34;
        ds_test::capture_output();
        ASSERT_EQ(DsSendEvent(&e), 1);
        DsEvent got = read_back(ds_test::output());
        EXPECT_EQ(std::memcmp(&got, &e, sizeof e), 0) << type;
    }
}

TEST_F(Events, TypesWithoutLayoutAreRefusedOnBothSides)
{
    for (int type : {0, 13, 15, 18, 19, 22, 24, 34, 37, 99}) {
        // Each refused read leaves the link broken, so the next type needs a fresh link and an
        // empty report record.
        ds_test::reset_link();
        DsEvent e = event_of({type, 1, 2});
        EXPECT_EQ(DsSendEvent(&e), 0) << type;
        EXPECT_EQ(ds_test::output(), "") << type;
        ds_test::feed(Bytes().magic().u16(4).u16(type).u32(1).u32(2).s);
        DsReadMessageNumber();
        DsReadMessageClass();
        EXPECT_EQ(DsReadEvent(&e), 0) << type;
        EXPECT_TRUE(DsLinkBroken()) << type;
        EXPECT_TRUE(ds_test::reports().any("Unknown event type")) << type;
    }
}

TEST_F(Events, OlderLayoutAddsMenuStateAndDropsControl)
{
    // In this layout the menu event sends word 4 as an extra 16-bit field, here the 4 after item
    // 3. The button event stops after 1 and 2, and its last word, 3, never reaches the wire.
    DsSetOldEventProtocol();
    DsEvent menu = event_of({7, 5, 9, 3, 4});
    DsEvent select = event_of({17, 5, 9, 1, 2, 3});
    DsSendEvent(&menu);
    DsSendEvent(&select);
    EXPECT_EQ(ds_test::output(), Bytes().magic().u16(4).u16(7).u32(5).u32(9).u16(3).u16(4)
                                     .magic().u16(4).u16(17).u32(5).u32(9).u16(1).u16(2).s);
}

TEST_F(Events, ExtendedGridEventFillsTheRecord)
{
    Bytes wire;
    // The header announces six attributes. Single values follow their attribute number directly,
    // while arrays put an element count in between, so the range is sent as 4 and then 1, 2, 3, 4.
    wire.header(10, 29, 5, 9, 6)
        .u16(DsNrow).u32(3).u16(DsNcolumn).u32(4)
        .u16(DsNcolWidth).u32(1).u32(50).u16(DsNrowHeight).u32(1).u32(2)
        .u16(DsNrange).u32(4).u32(1).u32(2).u32(3).u32(4)
        .u16(DsNreason).u32(7);
    ds_test::feed(wire.s);
    ASSERT_EQ(DsReadMessageNumber(), 1);
    ASSERT_EQ(DsReadMessageClass(), DsClassExtEvent);
    DsEvent e = {};
    static DsEventAttr block;
    ASSERT_EQ(DsReadExtEvent(&e, &block), 1);
    EXPECT_EQ(e.word[0], 29);
    EXPECT_EQ(e.word[3], 3);
    EXPECT_EQ(e.word[4], 4);
    EXPECT_EQ(e.word[5], 50);
    EXPECT_EQ(e.word[6], 2);
    // The range arrives as top, left, bottom, right, but the record stores left before top and
    // right before bottom. The four distinct values would expose a missing swap.
    EXPECT_EQ(e.word[8], 1);    // top
    EXPECT_EQ(e.word[7], 2);    // left
    EXPECT_EQ(e.word[10], 3);   // bottom
    EXPECT_EQ(e.word[9], 4);    // right
    int16_t halves[2];
    std::memcpy(halves, &e.word[11], 4);
    EXPECT_EQ(halves[0], 0);   // no DsNselected: left as it was
    EXPECT_EQ(halves[1], 7);
    intptr_t v;
    EXPECT_EQ(DsGetAttrFromEventAttr(&block, DsNreason, &v), 1);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(DsGetAttrSizeFromEventAttr(&block, DsNrange), 4);
    // Without a block the lookup returns 0 and also resets the output value, which still held 7
    // from the lookup above.
    EXPECT_EQ(DsGetAttrFromEventAttr(nullptr, DsNreason, &v), 0);
    EXPECT_EQ(v, 0);
    DsCleanMessage(block.slots);

    // The server writes the same message.
    const int32_t width[1] = {50}, height[1] = {2}, range[4] = {1, 2, 3, 4};
    DsSetExtEvent(DsNgridEvent, 5, 9);
    // The attributes are set in the order of the hand-built message, because the output is
    // compared with it byte for byte.
    DsSetAttribute(DsNrow, 3);
    DsSetAttribute(DsNcolumn, 4);
    DsSetAttribute(DsNcolWidth, width, 1);
    DsSetAttribute(DsNrowHeight, height, 1);
    DsSetAttribute(DsNrange, range, 4);
    DsSetAttribute(DsNreason, 7);
    DsSendExtEvent(1);
    EXPECT_EQ(ds_test::output(), wire.s);

    // The header claims 33 attributes and none follow, so the refusal has to come from the count
    // itself, before any attribute is read.
    ds_test::feed(Bytes().header(10, 29, 5, 9, 33).s);
    DsReadMessageNumber();
    DsReadMessageClass();
    EXPECT_EQ(DsReadExtEvent(&e, &block), 0);
    EXPECT_TRUE(ds_test::reports().any("Too many attributes received "));
    EXPECT_TRUE(DsLinkBroken());
}

TEST_F(Events, UnicodeKeys)
{
    struct Case {
        int unicode;
        uint32_t key;
        int32_t want;
    };
    // With Unicode mode on, the high bits of the key select a conversion: 0x800000E9 becomes 0xE9,
    // while 0x41 has none of them set and passes through. The last key cannot be converted and
    // becomes 0, and the report checked after the loop comes from it.
    const Case cases[] = {
        {0, 0x800000E9, int32_t(0x800000E9)},   // normal mode: untouched
        {1, 0x41, 0x41},                         // no conversion bit
        {1, 0x800000E9, 0xE9},                   // Latin-1 in the low half
        {1, 0x02002500, 0x88},                   // a box-drawing character
        {1, 0x08000416, 0},                      // no ZSS form here
    };
    for (const Case &c : cases) {
        ds_unicode = c.unicode;
        DsEvent e = read_back(Bytes().magic().u16(4).u16(4).u32(1).u32(2).u32(int64_t(c.key)).u16(0).s);
        EXPECT_EQ(e.word[3], c.want) << std::hex << c.key;
    }
    EXPECT_TRUE(ds_test::reports().any("ZSSunicode_n2zssmbs_n failed"));
}

TEST_F(Events, SignalsAndTraces)
{
    // Tracing is on for exactly the three sends below, so the collected text holds their lines and
    // nothing else.
    DsEventPrint(1);
    DsSendSignal(DsNtimerSignal, 7, 0);
    DsEvent key = event_of({4, 5, 9, 0x41, 0, 0, 2});
    DsSendEvent(&key);
    DsEvent leave = event_of({11, 5, 9, 3, 4, 103, 204});
    DsSendEvent(&leave);
    DsEventPrint(0);
    // The pieces are joined before comparing, so the test does not depend on how the library
    // splits the trace over handler calls.
    std::string all;
    for (const auto &m : ds_test::reports().messages) all += m;
    EXPECT_EQ(all, "sending signal DsNtimerSignal\n  receiver:7 \n  value  : 0\n"
                   "<< Event type: DsNkeyPress, process: 5, object: 9\n"
                   "  key     : 65 (0x41, 0101)\n  state   : 2\n**FLUSH**\n"
                   "<< Event type: DsNleaveNotify, process: 5, object: 9\n"
                   "  x       : 3\n  y       : 4\n  root_x  : 103\n  root_y  : 204\n**FLUSH**\n");
    // The captured output holds the signal followed by two events. Only the first message is read
    // back, and the class check confirms that it is the signal.
    ds_test::feed(ds_test::output());
    int signal, process, value;
    ASSERT_EQ(DsReadMessageNumber(), 1);
    ASSERT_EQ(DsReadMessageClass(), DsClassSignal);
    ASSERT_EQ(DsReadSignal(&signal, &process, &value), 1);
    EXPECT_EQ(signal, DsNtimerSignal);
    EXPECT_EQ(process, 7);
    EXPECT_EQ(value, 0);
}
