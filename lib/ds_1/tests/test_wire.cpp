// Wire format of the display protocol: golden bytes written by hand for each
// data type and message class, the readers' edge cases, and Unicode mode
// against iconv.
#include <gtest/gtest.h>

#include <iconv.h>
#include <unistd.h>

#include <cstring>

#include "lib/al_1/mal.h"
#include "lib/ds_1/tests/ds_test_util.h"

using ds_test::Bytes;

namespace {

// Checks both halves of the display protocol in one process. Messages built with the sending calls
// are compared byte for byte with strings assembled through Bytes, and such strings are fed to the
// readers, which fill attribute slots that the tests then query. A sender opens a message, adds
// attributes and sends it; a reader takes one message at a time, and its slots hold until the next
// one replaces them. Every test begins with reset_link(), since streams, slots and recorded
// reports are shared state.
class Wire : public ::testing::Test {
protected:
    void SetUp() override { ds_test::reset_link(); }
};

// Converts a whole string in one iconv call. The output gets four bytes per input byte plus 8, so
// it cannot run out for the encodings used here; iconv lowers ol by what it wrote, so size minus
// ol is the result's length. EXPECT is used because ASSERT cannot return from a function with a
// result.
std::string iconv_convert(const char *to, const char *from, const std::string &in)
{
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, iconv_t(-1));
    std::string out(in.size() * 4 + 8, '\0');
    char *ip = const_cast<char *>(in.data()), *op = out.data();
    size_t il = in.size(), ol = out.size();
    EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), size_t(-1));
    iconv_close(cd);
    out.resize(out.size() - ol);
    return out;
}

// Attribute values travel as intptr_t; for a text that is a pointer to a zero-terminated string,
// so v must not be 0. The copy stays usable after the slots are reused.
std::string text_of(intptr_t v) { return reinterpret_cast<const char *>(v); }

}  // namespace

// Each attribute goes out as a two-byte id and its value: four bytes for a number, a two-byte
// length before a text, a four-byte count before blocks and arrays. Array counts are elements, and
// a point array counts coordinates, so one point is sent with count 2.
TEST_F(Wire, RequestOfEveryDataTypeHasTheHandWrittenBytes)
{
    const unsigned char block[3] = {1, 2, 3};
    const int16_t shorts[2] = {1, -1};
    const int32_t longs[1] = {70000};
    const int32_t points[2] = {1, 2};
    DsSetRequest(DsMsgChangeWindow, 7, 9);
    DsSetAttribute(DsNx, 5);
    DsSetAttribute(DsNforeground, -2);
    DsSetAttribute(DsNtitle, "ab");
    DsSetAttribute(DsNdata, block, 3);
    DsSetAttribute(DsNshortArray, shorts, 2);
    DsSetAttribute(DsNlongArray, longs, 1);
    DsSetAttribute(DsNpointArray, points, 2);
    DsSetAttribute(DsNnativeData, block, -5);   // a negative length goes out as 0
    EXPECT_EQ(DsSendRequest(), 0);
    Bytes want;
    // Ids are spelled as numbers here, so a renumbered constant shows up as a changed byte.
    want.header(1, 4, 7, 9, 8)
        .u16(3).u32(5)
        .u16(1).u32(0xFFFFFFFE)
        .u16(15).text("ab")
        .u16(33).u32(3).u8(1).u8(2).u8(3)
        .u16(42).u32(2).u16(1).u16(0xFFFF)
        .u16(47).u32(1).u32(70000)
        .u16(40).u32(2).u32(1).u32(2)
        .u16(215).u32(0);
    EXPECT_EQ(ds_test::output(), want.s);

    // The server half reads back what the VM half wrote.
    ds_test::feed(want.s);
    int type, process, object;
    ASSERT_EQ(DsNextRequest(&type, &process, &object), 1);
    EXPECT_EQ(type, 4);
    EXPECT_EQ(process, 7);
    EXPECT_EQ(object, 9);
    intptr_t v;
    ASSERT_EQ(DsGetAttribute(DsNforeground, &v), 1);
    // The value crossed the wire as 0xFFFFFFFE and must be sign-extended; zero extension would
    // give 4294967294 in a 64-bit intptr_t.
    EXPECT_EQ(v, -2);
    ASSERT_EQ(DsGetAttribute(DsNtitle, &v), 1);
    EXPECT_EQ(text_of(v), "ab");
    EXPECT_EQ(DsGetAttributeSize(DsNdata), 3);
    ASSERT_EQ(DsGetAttribute(DsNshortArray, &v), 1);
    EXPECT_EQ(reinterpret_cast<int16_t *>(v)[1], -1);
    ASSERT_EQ(DsGetAttribute(DsNpointArray, &v), 1);
    EXPECT_EQ(DsGetAttributeSize(DsNpointArray), 2);
    EXPECT_EQ(reinterpret_cast<int32_t *>(v)[1], 2);
    EXPECT_EQ(DsGetAttributeSize(DsNnativeData), 0);
    EXPECT_EQ(DsGetAttribute(DsNy, &v), 0);
    // v still held the point array's address, so this shows that a miss overwrites the caller's
    // variable.
    EXPECT_EQ(v, 0);
    // The result is a slot position with -1 for a miss, so 0 is a hit and must not be tested as
    // false.
    EXPECT_EQ(DsGetAttributeNr(DsNx), 0);
    EXPECT_EQ(DsGetAttributeNr(DsNy), -1);
    EXPECT_TRUE(DsIsAttributeSet(DsNtitle));
    EXPECT_EQ(DsGetNumMessageFields(), 8);
    EXPECT_EQ(DsGetMessageFieldType(2), DsNtitle);
    // The eight fields have indexes 0 to 7; index 8 is the first one outside, answered with 0 and
    // a null pointer.
    EXPECT_EQ(DsGetMessageFieldType(8), 0);
    EXPECT_EQ(DsGetAttributeData(8), nullptr);
}

// Refused attributes are reported and skipped while the request stays open, so what follows them
// is still sent.
TEST_F(Wire, RequestBuilderRefusals)
{
    DsSetAttribute(DsNx, 1);   // no request open
    EXPECT_TRUE(ds_test::reports().any("Request type not set"));
    DsSetRequest(DsMsgPrintString, 1, 2);
    DsSetAttribute(DsNargList, 1);   // cannot travel
    EXPECT_TRUE(ds_test::reports().any("Unknown data type : 9"));
    // The ids alternate between two values, so from the third call on each is a duplicate, which
    // is reported but still sent. The refused DsNargList took no slot: 32 calls fill the request
    // and the 33rd is turned away.
    for (int i = 0; i < 33; i++) DsSetAttribute(DsNx + (i % 2), i);
    EXPECT_TRUE(ds_test::reports().any("Internal error"));
    EXPECT_TRUE(ds_test::reports().any("Attribute DsNx is already set"));
    DsSendRequest();
    std::string out = ds_test::output();
    ASSERT_GE(out.size(), size_t(18));
    EXPECT_EQ(Bytes().header(1, 13, 1, 2, 32).s, out.substr(0, 18));
    // Thirty-two integer attributes of 6 bytes each and nothing else.
    EXPECT_EQ(out.size(), size_t(18 + 32 * 6));
}

// Replies, reply errors and library calls share the request's header layout under their own class
// numbers. Fatal errors and signals are shorter: magic, class and a few fixed fields, with no
// attribute count.
TEST_F(Wire, AnswersOfTheServerHaveTheHandWrittenBytes)
{
    DsSetReply(DsMsgGetCWindow, 3, 4);
    DsSetAttribute(DsNrow, 10);
    DsSendReply();
    DsSendReplyError(DsMsgFieldInput, 3, 4);   // always flushed
    DsSendMulFatalError(0, 3, 5);
    // DsSetDLL only opens the message; attributes and sending go through the same calls as for a
    // reply.
    DsSetDLL(DsMsgRecvDLL, 3, 0);
    DsSetAttribute(DsNdllName, "lib");
    DsSetAttribute(DsNfunctionCall, "f(1)");
    DsSetAttribute(DsNmode, 2);
    DsSendReply();
    // The signal number takes two bytes, process and value four each, so -1 ends up as 0xFFFFFFFF.
    DsSendSignal(DsNkillProcess, 3, -1);
    Bytes want;
    want.header(3, 18, 3, 4, 1).u16(17).u32(10);
    want.header(5, 33, 3, 4, 0);
    want.magic().u16(8).u32(3).u32(5);
    want.header(9, 41, 3, 0, 3).u16(220).text("lib").u16(221).text("f(1)").u16(38).u32(2);
    want.magic().u16(6).u16(1).u32(3).u32(0xFFFFFFFF);
    EXPECT_EQ(ds_test::output(), want.s);
}

static DsReply vm_reply[4];
// Knows processes 1 to 3 and returns null for others, which makes the reply to process 9 one
// without a record. Element 0 is never handed out.
static DsReply *vm_lookup(int process) { return process >= 1 && process <= 3 ? &vm_reply[process] : nullptr; }

// The VM half keeps one record per process, so its DsGetAttribute and DsGetAttributeSize take the
// process first, unlike the server's versions. The messages are read strictly in stream order,
// each by the reader of its class.
TEST_F(Wire, VmReadsRepliesErrorsAndDllMessagesIntoTheProcessRecords)
{
    // Clean first, then overwrite: the assignment alone would lose the pointers to values the
    // slots own.
    for (DsReply &r : vm_reply) { DsCleanMessage(r.slots); r = DsReply{}; }
    DsSetReplyLookup(vm_lookup);
    Bytes in;
    in.header(3, 18, 2, 4, 2).u16(17).u32(10).u16(15).text("title");
    in.header(3, 18, 9, 4, 1).u16(15).text("for a process without record");
    in.header(5, 33, 1, 4, 0);
    in.header(9, 41, 3, 0, 3).u16(220).text("lib").u16(221).text("f(1)").u16(38).u32(2);
    in.header(9, 41, 3, 0, 1).u16(220).text("lib");   // no DsNmode
    ds_test::feed(in.s);
    ASSERT_TRUE(DsReadMessageNumber());
    ASSERT_EQ(DsReadMessageClass(), 3);
    EXPECT_EQ(DsReadReply(), 2);
    intptr_t v;
    EXPECT_EQ(DsGetAttribute(2, DsNtitle, &v), 1);
    EXPECT_EQ(text_of(v), "title");
    EXPECT_EQ(DsGetAttributeSize(2, DsNtitle), 5);
    EXPECT_EQ(DsGetAttribute(2, DsNcolumn, &v), 0);
    EXPECT_EQ(v, 0);
    ASSERT_TRUE(DsReadMessageNumber());
    ASSERT_EQ(DsReadMessageClass(), 3);
    EXPECT_EQ(DsReadReply(), 0);   // read into a scratch record: the stream stays in step
    ASSERT_TRUE(DsReadMessageNumber());
    ASSERT_EQ(DsReadMessageClass(), 5);
    EXPECT_EQ(DsReadReplyError(), 1);
    // A reply error carries no attributes; the record of its process shows it as status -1.
    EXPECT_EQ(vm_reply[1].status, -1);
    ASSERT_TRUE(DsReadMessageNumber());
    ASSERT_EQ(DsReadMessageClass(), 9);
    char call[8];
    // The result is the message's DsNmode, here 2. "lib f(1)" has 8 characters and needs a ninth
    // byte for the zero, so the last one is dropped.
    EXPECT_EQ(DsReadDLL(call, sizeof call), 2);
    EXPECT_STREQ(call, "lib f(1");   // composed into the sized buffer, cut
    ASSERT_TRUE(DsReadMessageNumber());
    ASSERT_EQ(DsReadMessageClass(), 9);
    // A known content tells a buffer left alone from one that was emptied.
    std::strcpy(call, "keep");
    EXPECT_EQ(DsReadDLL(call, sizeof call), 0);
    EXPECT_STREQ(call, "keep");
    EXPECT_FALSE(DsLinkBroken());
    // The records are static and outlive the test, so their values are released here and the
    // lookup is withdrawn.
    for (DsReply &r : vm_reply) DsCleanMessage(r.slots);
    DsSetReplyLookup(nullptr);
}

// The reader skips bytes until it meets the magic pair, so a stream that lost its place can
// recover at the next message.
TEST_F(Wire, MagicSearch)
{
    struct Case {
        std::string prefix;
        bool found;
    };
    const Case cases[] = {
        {"", true},
        {std::string("\x00", 1), true},   // one byte off: the shifted pair is taken
        {"xyz", true},
    };
    for (const Case &c : cases) {
        ds_test::feed(c.prefix + Bytes().header(3, 0, 0, 0, 0).s);
        // The prefixes contain unprintable bytes, so a failure names its case by length: 0, 1 or
        // 3.
        EXPECT_EQ(DsReadMessageNumber(), 1) << c.prefix.size();
        EXPECT_EQ(DsReadMessageClass(), 3);
    }
    // Either magic byte alone is accepted.
    ds_test::feed(std::string("\x9A\x00\x00\x07", 4));
    EXPECT_EQ(DsReadMessageNumber(), 1);
    EXPECT_EQ(DsReadMessageClass(), 7);
    // The length must be given because the literal starts with a zero byte; without it the string
    // would be empty.
    ds_test::feed(std::string("\x00\xEA\x00\x07", 4));
    EXPECT_EQ(DsReadMessageNumber(), 1);
    EXPECT_EQ(DsReadMessageClass(), 7);
    ds_test::feed("abcdef");
    EXPECT_EQ(DsReadMessageNumber(), 0);
    EXPECT_TRUE(ds_test::reports().any("No message found in stream"));
}

// 4095 characters are kept, and the other 905 must still be consumed; otherwise the reader would
// take text bytes for the next attribute's id.
TEST_F(Wire, LongTextIsCutAndTheNextAttributeIsIntact)
{
    std::string long_text(5000, 'x');
    ds_test::feed(Bytes().header(1, 13, 1, 2, 2).u16(11).text(long_text).u16(17).u32(42).s);
    int type, process, object;
    ASSERT_EQ(DsNextRequest(&type, &process, &object), 1);
    intptr_t v;
    ASSERT_EQ(DsGetAttribute(DsNstring, &v), 1);
    EXPECT_EQ(DsGetAttributeSize(DsNstring), 4095);
    EXPECT_EQ(text_of(v), std::string(4095, 'x'));
    ASSERT_EQ(DsGetAttribute(DsNrow, &v), 1);
    EXPECT_EQ(v, 42);
}

// Short texts are stored inside the message instead of on the heap, and owns tells the two apart.
// 127 characters and their zero still fit inline; 128 do not.
TEST_F(Wire, InlineSlotsHoldTwoShortValues)
{
    ds_test::feed(Bytes().header(1, 13, 1, 2, 4)
                      .u16(11).text(std::string(127, 'a'))
                      .u16(14).text(std::string(128, 'b'))
                      .u16(15).text("c")
                      .u16(22).text("d").s);
    int type, process, object;
    ASSERT_EQ(DsNextRequest(&type, &process, &object), 1);
    struct Case {
        int id;
        int owns;
    };
    // The first text takes one inline slot, the second is too long and goes to the heap, the third
    // takes the other slot. The fourth has one character but finds no slot left, so it is
    // allocated too.
    const Case cases[] = {{DsNstring, 0}, {DsNname, 1}, {DsNtitle, 0}, {DsNmnemonic, 1}};
    for (const Case &c : cases) EXPECT_EQ(DsGetAttributeData(DsGetAttributeNr(c.id))->owns, c.owns) << c.id;
    DsInlineSlots slots = {};
    EXPECT_NE(DsStringMalloc(&slots, 10), nullptr);
    // A slot is handed out whole: the 10-byte request used up one, this takes the second, and even
    // one more byte is refused.
    EXPECT_NE(DsStringMalloc(&slots, 127), nullptr);
    EXPECT_EQ(DsStringMalloc(&slots, 1), nullptr);
}

// DsNextRequest handles at most one message per call, so 0 can also mean that a message was
// consumed which is no request. Callers must ask DsLinkBroken() before they treat 0 as the end.
TEST_F(Wire, ClassesTheServerReaderMeets)
{
    // A sync is echoed at once; the request behind it is read by the next call.
    // A class-2 request is returned without reading the attributes it announces.
    ds_test::feed(Bytes().magic().u16(7).raw(Bytes().header(2, 5, 1, 2, 3).s)
                      .raw(Bytes().header(1, 10, 0, 0, 0).s)
                      .magic().u16(11).s);
    int type, process, object;
    EXPECT_EQ(DsNextRequest(&type, &process, &object), 0);
    EXPECT_EQ(ds_test::output(), Bytes().magic().u16(7).s);
    ASSERT_EQ(DsNextRequest(&type, &process, &object), 1);
    EXPECT_EQ(type, 5);
    // The header announced three attributes, but the next request follows directly; trying to read
    // them would eat that request.
    EXPECT_EQ(DsGetNumMessageFields(), 0);
    ASSERT_EQ(DsNextRequest(&type, &process, &object), 1);
    EXPECT_EQ(type, 10);
    EXPECT_EQ(DsNextRequest(&type, &process, &object), 0);
    EXPECT_TRUE(ds_test::reports().any("Message class 11 unknown"));
}

// At 300 characters the text is too long for an inline slot, so it has an allocation of its own
// that can be handed over. Releasing takes it out of the slot, and from then on the caller must
// free it with mal_free.
TEST_F(Wire, ReleasedAttributeBelongsToTheCaller)
{
    std::string long_text(300, 'q');
    ds_test::feed(Bytes().header(1, 13, 1, 2, 1).u16(11).text(long_text)
                      .raw(Bytes().header(1, 13, 1, 2, 0).s).s);
    int type, process, object;
    ASSERT_EQ(DsNextRequest(&type, &process, &object), 1);
    intptr_t v = 0;
    ASSERT_EQ(DsReleaseAttribute(DsNstring, &v), 1);
    ASSERT_EQ(DsNextRequest(&type, &process, &object), 1);   // must not free it
    EXPECT_EQ(text_of(v), long_text);
    mal_free(reinterpret_cast<void *>(v));
    // The second request has no attributes, so the release fails and clears v, which held the
    // freed address.
    EXPECT_EQ(DsReleaseAttribute(DsNstring, &v), 0);
    EXPECT_EQ(v, 0);
}

// A template is a separate slot array taken from one request and merged into later ones, so it
// must outlive the message it came from.
TEST_F(Wire, TemplatesCopyDefaultsIntoRequests)
{
    ds_test::feed(Bytes().header(1, 23, 1, 2, 5)
                      .u16(DsNobjectType).u32(DsCtemplate).u16(DsNparent).u32(7)
                      .u16(DsNx).u32(3).u16(DsNtitle).text("t").u16(DsNwidth).u32(80)
                      .raw(Bytes().header(1, 23, 1, 3, 3).u16(DsNtemplate).u32(1)
                               .u16(DsNx).u32(9).u16(DsNheight).u32(4).s)
                      .raw(Bytes().header(1, 23, 1, 4, 1).u16(DsNx).u32(1).s).s);
    int type, process, object;
    ASSERT_EQ(DsNextRequest(&type, &process, &object), 1);
    DsTdata *tmpl = nullptr;
    int count = 0;
    // Of the five attributes, object type and parent are not defaults, which leaves x, title and
    // width.
    EXPECT_EQ(DsGetTemplate(&tmpl, &count), 3);
    ASSERT_EQ(DsNextRequest(&type, &process, &object), 1);
    ASSERT_EQ(DsSetTemplate(tmpl, count), 0);
    intptr_t v;
    EXPECT_EQ(DsGetAttribute(DsNtemplate, &v), 0);
    ASSERT_EQ(DsGetAttribute(DsNx, &v), 1);
    EXPECT_EQ(v, 9);   // the request's own value wins
    ASSERT_EQ(DsGetAttribute(DsNtitle, &v), 1);
    EXPECT_EQ(text_of(v), "t");
    // DsNtemplate is gone; x and height come from the request, title and width from the template.
    EXPECT_EQ(DsGetNumMessageFields(), 4);
    EXPECT_TRUE(DsIsAttributeSet(DsNwidth));
    // Pointer and count are passed by address because the array can grow. The changed x keeps its
    // place at index 0, as checked below.
    EXPECT_EQ(DsChangeTemplate(&tmpl, &count), 4);   // x changed, height appended
    ASSERT_EQ(DsNextRequest(&type, &process, &object), 1);
    EXPECT_EQ(DsSetTemplate(tmpl, count), -1);   // no DsNtemplate
    EXPECT_EQ(tmpl[0].id, DsNx);
    EXPECT_EQ(tmpl[0].value, 9);
    DsFreeTemplate(tmpl, count);
}

// The test writes to a pipe and reads it in the same thread, so each read shows what had been
// flushed by then, and would block if nothing had.
TEST_F(Wire, FlushesOnlyWhereAsked)
{
    // A request larger than the stream buffer is completed by DsSendRequest.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Stream *out = sdopen(fds[1], "w");
    ds_outstream = out;
    std::string big(10000, 'z');
    DsSetRequest(DsMsgPrintPrimitive, 1, 2);
    DsSetAttribute(DsNdata, big.data(), int(big.size()));
    DsSendRequest();
    std::string got(20000, '\0');
    ssize_t n = read(fds[0], got.data(), got.size());
    // 18 header bytes, 2 for the id, 4 for the length and the 10000 data bytes: 10024 in all, with
    // no separate flush.
    EXPECT_EQ(n, ssize_t(18 + 2 + 4 + big.size()));
    // A small one stays buffered without auto-flush, goes out with it.
    DsSetRequest(DsMsgPrintString, 1, 2);
    DsSendRequest();
    EXPECT_EQ(stream_room(out) < out->bufsize, true);
    // This call toggles the mode, so it is made again after the request to restore the old state.
    DsAutoFlushSwitch();
    DsSetRequest(DsMsgPrintString, 1, 2);
    DsSendRequest();
    DsAutoFlushSwitch();
    n = read(fds[0], got.data(), got.size());
    // Two requests without attributes, 18 bytes each: the flush of the second also carries out the
    // first.
    EXPECT_EQ(n, 36);
    // A reply waits for the caller's flush; a reply error is flushed at once.
    DsSetReply(DsMsgGetCWindow, 3, 4);
    DsSendReply();
    EXPECT_LT(stream_room(out), out->bufsize);
    DsSendReplyError(DsMsgGetCWindow, 3, 4);
    n = read(fds[0], got.data(), got.size());
    // The waiting reply leaves together with the error, so the order of sending is kept.
    EXPECT_EQ(n, 18 + 18);
    sclose(out);
    close(fds[0]);
    ds_test::capture_output();
}

// Callers keep using the one-byte text format; in Unicode mode conversion happens while an
// attribute is written or read. The expected bytes come from iconv, independent of the code under
// test. The 12-byte sample becomes 15 bytes of UTF-8 and 24 of UCS-2.
TEST_F(Wire, UnicodeModeAgainstIconv)
{
    ds_unicode = 1;
    // The literal is split because a hex escape takes every hex digit that follows; unsplit, the e
    // would belong to the escape.
    const std::string latin1 = "Gr\xfc\xdf" "e \xe0 vous";   // Latin-1 is ZSS in a one-byte locale
    const std::string utf8 = iconv_convert("UTF-8", "LATIN1", latin1);
    const std::string ucs2 = iconv_convert("UCS-2LE", "LATIN1", latin1);
    std::string strings = latin1 + '\0' + "b";   // two strings, the last without zero byte
    DsSetRequest(DsMsgPrintPrimitive, 1, 2);
    DsSetAttribute(DsNstring, latin1.c_str());
    DsSetAttribute(DsNdata, latin1.data(), int(latin1.size()));
    DsSetAttribute(DsNstringArray, strings.data(), int(strings.size()));
    DsSendRequest();
    DsSetRequest(DsMsgPrintString, 1, 2);
    // The message type decides: the same attribute was converted to UCS-2 in the print primitive
    // above.
    DsSetAttribute(DsNdata, latin1.data(), int(latin1.size()));   // a plain block here
    DsSendRequest();
    Bytes want;
    // The length of attribute 328 counts bytes, not strings: 2 for the number of strings, 2 + 15
    // for the first, 2 + 1 for the second, 22 in all.
    want.header(1, 15, 1, 2, 3)
        .u16(11).u16(int(utf8.size())).raw(utf8)
        .u16(33).u32(int(ucs2.size())).raw(ucs2)
        .u16(328).u32(2 + 2 + utf8.size() + 2 + 1).u16(2).u16(int(utf8.size())).raw(utf8).u16(1).raw("b");
    want.header(1, 13, 1, 2, 1).u16(33).u32(int(latin1.size())).raw(latin1);
    ASSERT_EQ(ds_test::output(), want.s);

    // Read back: texts and string arrays become ZSS again; fields as UCS-2.
    ds_test::feed(Bytes().header(1, 15, 1, 2, 3)
                      .u16(11).u16(int(utf8.size())).raw(utf8)
                      .u16(327).u32(int(ucs2.size())).raw(ucs2)
                      .u16(328).u32(2 + 2 + utf8.size() + 2 + 1).u16(2).u16(int(utf8.size())).raw(utf8).u16(1).raw("b").s);
    int type, process, object;
    ASSERT_EQ(DsNextRequest(&type, &process, &object), 1);
    intptr_t v;
    ASSERT_EQ(DsGetAttribute(DsNstring, &v), 1);
    EXPECT_EQ(text_of(v), latin1);
    ASSERT_EQ(DsGetAttribute(DsNfieldData, &v), 1);
    EXPECT_EQ(text_of(v), latin1);
    ASSERT_EQ(DsGetAttribute(DsNstringArray, &v), 1);
    // Each string ends with a zero after reading, also the last one, which was sent without: 12 +
    // 1 + 1 + 1 = 15 bytes.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(v), size_t(DsGetAttributeSize(DsNstringArray))),
              latin1 + '\0' + "b" + '\0');
    EXPECT_TRUE(ds_test::reports().fatals.empty());
}

// Texts embedded in binary blocks are converted in place, so their length fields and the block's
// own length have to be recomputed, while numbers stay untouched. The menu block grows from 17 to
// 19 bytes because each of its two accented letters takes two bytes in UTF-8.
TEST_F(Wire, UnicodeStructuredBlocks)
{
    ds_unicode = 1;
    // Menu data version 2: level, id (2 bytes), name, flags.
    Bytes menu;
    menu.u32(2).u32(1).u8(1).u16(7).text("\xe9t\xe9").u8(3);
    Bytes cmds;
    cmds.u32(1).u32(1).u32(5).text("a").text("\xfc");
    DsSetRequest(DsMsgChangeMainWindow, 1, 2);
    DsSetAttribute(DsNmenuData, menu.s.data(), int(menu.s.size()));
    DsSetAttribute(DsNcommandStrings, cmds.s.data(), int(cmds.s.size()));
    DsSendRequest();
    Bytes menu_out;
    menu_out.u32(2).u32(1).u8(1).u16(7).u16(5).raw("\xc3\xa9t\xc3\xa9").u8(3);
    Bytes cmds_out;
    cmds_out.u32(1).u32(1).u32(5).u16(1).raw("a").u16(2).raw("\xc3\xbc");
    Bytes want;
    want.header(1, 16, 1, 2, 2)
        .u16(232).u32(int(menu_out.s.size())).raw(menu_out.s)
        .u16(266).u32(int(cmds_out.s.size())).raw(cmds_out.s);
    EXPECT_EQ(ds_test::output(), want.s);
    // A wrong version is a fatal error and the attribute carries nothing.
    Bytes bad;
    // The first word is the version. Command strings use 1 here, so the 2 that is valid for menu
    // data is refused.
    bad.u32(2).u32(0);
    DsSetRequest(DsMsgChangeMainWindow, 1, 2);
    DsSetAttribute(DsNcommandStrings, bad.s.data(), int(bad.s.size()));
    DsSendRequest();
    ASSERT_EQ(ds_test::reports().fatals.size(), 1u);
    EXPECT_EQ(ds_test::reports().fatals[0], "DsWriteUTF8CommandStrings: Illegal DsNcommandStrings version");
}

// An entry length is checked against what is left of the array. Such an array becomes empty, yet
// the request itself is still delivered.
TEST_F(Wire, UnicodeReadRefusesStringArrayEntriesOutsideTheirCount)
{
    ds_unicode = 1;
    // The entry claims 60000 bytes inside a 6-byte array.
    ds_test::feed(Bytes().header(1, 15, 1, 2, 1).u16(328).u32(6).u16(1).u16(60000).raw("ab").s);
    int type, process, object;
    ASSERT_EQ(DsNextRequest(&type, &process, &object), 1);
    EXPECT_EQ(DsGetAttributeSize(DsNstringArray), 0);
    // One byte cannot even hold the two-byte number of strings, which counts as a fatal error,
    // unlike the oversized entry before it.
    ds_test::feed(Bytes().header(1, 15, 1, 2, 1).u16(328).u32(1).s);
    ASSERT_EQ(DsNextRequest(&type, &process, &object), 1);
    ASSERT_EQ(ds_test::reports().fatals.size(), 1u);
    EXPECT_EQ(ds_test::reports().fatals[0], "DsReadUTF8StringArray: illegal data length");
}

// Once the size of a value is unknown the next message cannot be located, so the reader gives up
// the link instead of searching on. The limit is 32 attributes, and an unknown id has no data type
// that would tell its length.
TEST_F(Wire, ReadersCloseTheLinkOnWhatTheyCannotParse)
{
    struct Case {
        const char *what;
        std::string bytes;
        // Null means that no particular report is expected for the case.
        const char *report;
    };
    const Case cases[] = {
        {"33 attributes", Bytes().header(1, 13, 1, 2, 33).s, "Too many attributes received "},
        {"unknown id", Bytes().header(1, 13, 1, 2, 2).u16(400).u32(1).u16(3).u32(1).s,
         "Attribute of unknown type 400"},
        {"lying length", Bytes().header(1, 13, 1, 2, 1).u16(33).u32(0x7FFFFFFF).raw("abc").s, nullptr},
    };
    for (const Case &c : cases) {
        ds_test::reset_link();
        // A valid request follows the bad one; the second call must return 0 all the same, because
        // a broken link stays broken.
        ds_test::feed(c.bytes + Bytes().header(1, 10, 0, 0, 0).s);
        int type, process, object;
        EXPECT_EQ(DsNextRequest(&type, &process, &object), 0) << c.what;
        EXPECT_TRUE(DsLinkBroken()) << c.what;
        EXPECT_EQ(DsNextRequest(&type, &process, &object), 0) << c.what;
        if (c.report) {
            EXPECT_TRUE(ds_test::reports().any(c.report)) << c.what;
        }
    }
    // Input that ends inside a header or a value ends the link as well.
    const std::string whole = Bytes().header(1, 13, 1, 2, 2).u16(11).text("abc").u16(42).u32(1).u16(7).s;
    // Tries every proper prefix of the 33-byte request, from empty input to one byte short, so
    // cuts fall into the header, an id, a length and the array data.
    for (size_t cut = 0; cut < whole.size(); cut++) {
        ds_test::reset_link();
        ds_test::feed(whole.substr(0, cut));
        int type, process, object;
        EXPECT_EQ(DsNextRequest(&type, &process, &object), 0) << cut;
        EXPECT_TRUE(DsLinkBroken()) << cut;
    }
}

// A copied slot gets its own allocation and owns set to 1, although the source only borrows local
// data.
TEST_F(Wire, CopyAndOffsetOfSlots)
{
    const int32_t longs[3] = {1, 2, 3};
    DsTdata src = {DsNlongArray, 0, 3, reinterpret_cast<intptr_t>(longs)};
    DsTdata copy;
    DsCopyDsTdata(&copy, &src);
    EXPECT_EQ(copy.owns, 1);
    EXPECT_NE(copy.value, src.value);
    EXPECT_EQ(reinterpret_cast<int32_t *>(copy.value)[2], 3);
    DsTdata text = {DsNtitle, 0, 2, reinterpret_cast<intptr_t>("hi")};
    DsTdata text_copy;
    DsCopyDsTdata(&text_copy, &text);
    // The length 2 leaves out the zero, so the copy has to supply its own terminator.
    EXPECT_STREQ(reinterpret_cast<char *>(text_copy.value), "hi");
    DsTdata slots[DS_MAX_ATTRIBUTES] = {};
    // Plain assignment moves ownership into the array; cleaning the two originals as well would
    // free the values twice.
    slots[0] = copy;
    slots[1] = text_copy;
    EXPECT_EQ(DsOffsetInMessage(slots, DsNtitle, 32), 1);
    // The last argument limits how many slots are searched: with 1 only slot 0 is looked at, and
    // the title is in slot 1.
    EXPECT_EQ(DsOffsetInMessage(slots, DsNtitle, 1), -1);
    EXPECT_EQ(DsOffsetInMessage(slots, DsNx, 32), -1);
    DsCleanMessage(slots);
    EXPECT_EQ(slots[0].id, 0);
    EXPECT_EQ(slots[0].owns, 0);
}

// With tracing on, the reader describes each attribute through the message handler, using names
// for enumerated values and decimal codes in angle brackets for control characters, so a tab
// appears as <9>.
TEST_F(Wire, AttributeTrace)
{
    DsMessagePrint(1);
    ds_test::feed(Bytes().header(1, 13, 1, 2, 3).u16(DsNobjectType).u32(DsCpushButton)
                      .u16(DsNtitle).text("a\tb").u16(DsNshortArray).u32(2).u16(1).u16(2).s);
    int type, process, object;
    ASSERT_EQ(DsNextRequest(&type, &process, &object), 1);
    DsMessagePrint(0);
    std::string all;
    // The pieces are joined before the search, so the test does not depend on how the trace is
    // split into messages.
    for (const auto &m : ds_test::reports().messages) all += m;
    EXPECT_NE(all.find("** Request PrintString received for process 1,object 2\n"), std::string::npos);
    EXPECT_NE(all.find("(enum)\t=DsCpushButton\n"), std::string::npos);
    EXPECT_NE(all.find("(char *)(3)=\"a<9>b\"\n"), std::string::npos);
    EXPECT_NE(all.find("(short *)=\"<1><2>\"\n"), std::string::npos);
}

// The printer gets a raw block and its size. Version 1 stores level, id and flags in four bytes
// each, version 2 in one, two and one.
TEST_F(Wire, MenuDataTrace)
{
    struct Case {
        std::string block;
        const char *want;
    };
    const Case cases[] = {
        {Bytes().u32(1).u32(1).u32(2).u32(17).text("File").u32(3).s,
         "\tVersion=1, Count=1\n\t\tLevel=02, Id=000017, Flags=03, Name=File\n"},
        {Bytes().u32(2).u32(1).u8(1).u16(5).text("Edit").u8(0).s,
         "\tVersion=2, Count=1\n\t\tLevel=01, Id=000005, Flags=00, Name=Edit\n"},
        {Bytes().u32(2).u32(2).u8(1).u16(5).text("Edit").u8(0).u8(1).s,
         "\tVersion=2, Count=2\n\t\tLevel=01, Id=000005, Flags=00, Name=Edit\n\n\tBuffer too small!\n"},
        {Bytes().u32(9).u32(0).s, "\tVersion=9, Count=0\n\\tUnsuported version\n"},
    };
    for (const Case &c : cases) {
        // Recording starts anew for each case, because the whole collected text is compared.
        ds_test::record_reports();
        DsPrintMenuData(reinterpret_cast<const unsigned char *>(c.block.data()), int(c.block.size()));
        std::string all;
        for (const auto &m : ds_test::reports().messages) all += m;
        EXPECT_EQ(all, c.want);
    }
}

// Only the name inside a tree entry is converted; the 18 bytes before it are copied as they are.
// The block grows from 40 to 41 bytes, and the sent length must follow.
TEST_F(Wire, UnicodeTreeData)
{
    ds_unicode = 1;
    Bytes tree;
    tree.u32(1).u32(1).u32(1).raw(std::string(18, 'f')).u8(7).text("\xe9").u32(4).u16(2);
    DsSetRequest(DsMsgChangeObject, 1, 2);
    DsSetAttribute(DsNtreeData, tree.s.data(), int(tree.s.size()));
    DsSendRequest();
    Bytes converted;
    converted.u32(1).u32(1).u32(1).raw(std::string(18, 'f')).u8(7).u16(2).raw("\xc3\xa9").u32(4).u16(2);
    EXPECT_EQ(ds_test::output(), Bytes().header(1, 24, 1, 2, 1).u16(330).u32(int(converted.s.size()))
                                     .raw(converted.s).s);
    Bytes short_block;
    short_block.u32(2).u32(5).u32(0);   // five fixed entries that are not there
    DsSetRequest(DsMsgChangeObject, 1, 2);
    DsSetAttribute(DsNtreeData, short_block.s.data(), int(short_block.s.size()));
    DsSendRequest();
    ASSERT_EQ(ds_test::reports().fatals.size(), 1u);
    EXPECT_EQ(ds_test::reports().fatals[0], "DsWriteUTF8TreeData: Illegal DsNTreeData size");
}

// The duplicate DsNx triggers a report while the request is being read, and the handler sets the
// error code at that moment. The reader then knows the process, so a fatal error for process 7
// with object 0 goes out, and the request is still returned.
TEST_F(Wire, ErrorCodeSetWhileReadingEndsTheProcess)
{
    // An installed handler that drops the process of a bad request.
    DsSetErrorHandler([](int, const char *, const char *) { DsSetRequestErrorCode(1); });
    ds_test::feed(Bytes().header(1, 13, 7, 8, 2).u16(DsNx).u32(1).u16(DsNx).u32(2).s);
    int type, process, object;
    ASSERT_EQ(DsNextRequest(&type, &process, &object), 1);
    EXPECT_EQ(ds_test::output(), Bytes().magic().u16(8).u32(7).u32(0).s);
    // Outside the reading of a request nothing is sent.
    ds_test::capture_output();
    DsSetRequestErrorCode(1);
    EXPECT_EQ(ds_test::output(), "");
}
