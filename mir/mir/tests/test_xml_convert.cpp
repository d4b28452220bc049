// Conversion between typed XML data elements and 4GL values: dt codes both
// ways, sparse arrays, dimensions, dates with zones, Base64 and refusals.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/al_1/date.h"
#include "lib/al_1/mal.h"
#include "lib/mb/zss_locale.h"
#include "lib/xml/xml_io.h"
#include "mir/mir/tests/bi_call.h"
#include "mir/mir/value.h"
#include "mir/mir/xml_convert.h"

namespace {

// Base for conversions that need no process: each test has its own memory id with an XML context
// on it, and msg receives the reason when a conversion is refused.
struct XmlConvert : ::testing::Test {
    int id = 0;
    XmlContext *ctx = nullptr;
    int saved_iso = 0;
    char msg[256] = "";
    void SetUp() override
    {
        // is_iso88591 is a global shared by the whole test program, so TearDown puts the old value
        // back.
        saved_iso = is_iso88591;
        is_iso88591 = 1;
        id = mal_reserve_id(0, 16384);
        ctx = xmlCreateContext(id);
    }
    void TearDown() override
    {
        // The context was created on the memory id, so it has to go before the id is freed.
        xmlDeleteContext(ctx);
        mal_free_id(id);
        is_iso88591 = saved_iso;
    }
    // The text becomes the element's data, not markup: even an unclosed tag is accepted here and
    // is parsed only by a conversion with dt 20.
    int32_t element(const char *text) { return xmlNewDataElement("v", text, 0, ctx); }
    std::string xml(int32_t n)
    {
        char buf[4096];
        int r = xmlWriteToBuffer(buf, sizeof buf, n, n, 0, nullptr);
        // Written output begins with the XML declaration, 21 characters long; skipping it leaves
        // the bare element for comparison.
        return r < 0 ? "" : std::string(buf + 21, size_t(r - 21));
    }
};

TEST_F(XmlConvert, TextToLongDoubleAndString)
{
    struct Case {
        const char *text;
        int dt;
        int32_t want_long;
        double want_double;
        const char *want_string;
    };
    // Fractions are cut toward zero, so -3.75 gives the long -3, and 99999999999 stops at
    // INT32_MAX. Zones are applied: 12:30 at -05:00 is 17:30 UTC, and 1160092800 + 63000 =
    // 1160155800. Into a string a dateTime keeps its text, while the time 12:30 becomes its
    // seconds, 12 * 3600 + 30 * 60 = 45000.
    const Case cases[] = {
        {"42", 6, 42, 42, "42"},
        {"-7", 2, -7, -7, "-7"},
        {"3.75", 11, 3, 3.75, "3.75"},
        {"-3.75", 18, -3, -3.75, "-3.75"},
        {"99999999999", 6, INT32_MAX, 99999999999.0, "99999999999"},
        {"2006-10-06T12:30:00-05:00", 13, 1160155800, 1160155800, "2006-10-06T12:30:00-05:00"},
        {"2006-10-06T12:30:00+02:00", 14, 1160130600, 1160130600, "2006-10-06T12:30:00+02:00"},
        {"2006-10-06", 13, 1160092800, 1160092800, "2006-10-06"},
        {"12:30", 16, 45000, 45000, "45000"},
        {"NDI=", 19, 42, 42, "42"},
        {"1", 12, 1, 1, "1"},
    };
    for (const Case &c : cases) {
        int32_t e = element(c.text);
        int32_t l = 0;
        double d = 0;
        char s[40];
        // The result is the number of bytes stored: 4 for a long, 8 for a double, and for a string
        // its length without the terminator.
        EXPECT_EQ(xdXmlNodeTo4GlData(e, 0, nullptr, c.dt, &l, 4, 1, SYM_LONG, 0, msg, sizeof msg, ctx), 4) << msg;
        EXPECT_EQ(l, c.want_long) << c.text;
        EXPECT_EQ(xdXmlNodeTo4GlData(e, 0, nullptr, c.dt, &d, 8, 1, SYM_DOUBLE, 0, msg, sizeof msg, ctx), 8);
        EXPECT_DOUBLE_EQ(d, c.want_double) << c.text;
        int n = xdXmlNodeTo4GlData(e, 0, nullptr, c.dt, s, sizeof s, 1, SYM_STRING, 0, msg, sizeof msg, ctx);
        EXPECT_EQ(n, int(std::strlen(c.want_string))) << c.text;
        EXPECT_STREQ(s, c.want_string);
    }
    // A date into a long is its day number; a dateTime into a string can be
    // its UTC seconds.
    int32_t l = 0;
    xdXmlNodeTo4GlData(element("2006-10-06"), 0, nullptr, 15, &l, 4, 1, SYM_LONG, 0, msg, sizeof msg, ctx);
    EXPECT_EQ(l, date_to_num(2006, 10, 6));
    char s[12];
    // A dateTime without a zone counts as UTC, so the second day of 1970 starts at 86400.
    xdXmlNodeTo4GlData(element("1970-01-02T00:00:00"), 0, nullptr, 13, s, sizeof s, 1, SYM_STRING,
                       XD_FLAG_UTC_TEXT, msg, sizeof msg, ctx);
    EXPECT_STREQ(s, "86400");
    // A fixed string is padded with blanks.
    char f[6];
    // The blanks fill all six bytes and leave no room for a terminator, hence the comparison with
    // an explicit length.
    xdXmlNodeTo4GlData(element("ab"), 0, nullptr, 1, f, sizeof f, 1, SYM_STRING | SYM_FIXED, 0, msg, sizeof msg, ctx);
    EXPECT_EQ(std::string(f, 6), "ab    ");
}

TEST_F(XmlConvert, ValueToElement)
{
    struct Case {
        int dt;
        uint32_t type;
        int32_t l;
        double d;
        const char *s;
        const char *want;
    };
    // A zero long, double or date gives an empty element instead of a 0, and trailing blanks of a
    // string are dropped. Seconds are written as UTC without a zone: 1160155800 gives 17:30.
    const Case cases[] = {
        {6, SYM_LONG, 42, 0, nullptr, "<v>42</v>"},
        {6, SYM_LONG, 0, 0, nullptr, "<v/>"},
        {11, SYM_DOUBLE, 0, 0.0, nullptr, "<v/>"},
        {11, SYM_DOUBLE, 0, 2.5, nullptr, "<v>2.5</v>"},
        {1, SYM_STRING, 0, 0, "text  ", "<v>text</v>"},
        {13, SYM_LONG, 1160155800, 0, nullptr, "<v>2006-10-06T17:30:00</v>"},
        {15, SYM_LONG, 0, 0, nullptr, "<v/>"},
        {16, SYM_LONG, 45000, 0, nullptr, "<v>12:30:00</v>"},
        {19, SYM_STRING, 0, 0, "42", "<v>NDI=</v>"},
    };
    for (const Case &c : cases) {
        // A row fills just the member its type needs: s when it is set, else l for SYM_LONG, else
        // d. The size below must follow the same choice, since it tells the conversion how many
        // bytes the source has.
        const void *src = c.s ? static_cast<const void *>(c.s) : (c.type == SYM_LONG ? static_cast<const void *>(&c.l) : &c.d);
        int size = c.s ? int(std::strlen(c.s)) : c.type == SYM_LONG ? 4 : 8;
        int32_t e = xdCDataToXmlDe(0, 0, nullptr, c.dt, src, size, 1, "v", c.type, 6, msg, sizeof msg, ctx);
        ASSERT_NE(e, 0) << msg;
        EXPECT_EQ(xml(e), c.want) << c.dt;
    }
    int32_t date = date_to_num(2006, 10, 6);
    EXPECT_EQ(xml(xdCDataToXmlDe(0, 0, nullptr, 15, &date, 4, 1, "v", SYM_LONG, 0, msg, sizeof msg, ctx)),
              "<v>2006-10-06</v>");
    // A refused conversion returns 0 instead of an element and leaves the reason in msg. The code
    // 20 is known but takes no double; 33 is not a known code at all.
    double d = 1;
    EXPECT_EQ(xdCDataToXmlDe(0, 0, nullptr, 20, &d, 8, 1, "v", SYM_DOUBLE, 0, msg, sizeof msg, ctx), 0);
    EXPECT_STREQ(msg, "Conversion of DOUBLE to xml.node not supported");
    EXPECT_EQ(xdCDataToXmlDe(0, 0, nullptr, 33, &d, 8, 1, "v", SYM_DOUBLE, 0, msg, sizeof msg, ctx), 0);
    EXPECT_STREQ(msg, "Unknown XML data type!");
}

// Bytes of every value (zero bytes and high bytes included) written as
// "bin.base64" give what the base64 tool gives, and read back unchanged.
TEST_F(XmlConvert, Base64AgreesWithTheBase64Tool)
{
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += char(i);
    for (size_t length : {size_t(1), size_t(2), size_t(3), size_t(200), size_t(256)}) {
        // Taking the tail means that length 1 is the byte 255 and that the zero byte comes in only
        // with length 256. Lengths 1, 2 and 3 cover the three endings of Base64: two padding
        // signs, one and none.
        std::string part = bytes.substr(256 - length);
        // mkstemp writes the chosen name into this array, so it has to be writable.
        char path[] = "/tmp/xml_b64XXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, part.data(), part.size()), ssize_t(part.size()));
        close(fd);
        // The option -w0 turns off line wrapping and the final newline, so the output can be
        // compared as it stands.
        std::string cmd = std::string("base64 -w0 ") + path;
        FILE *p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char out[1024] = "";
        size_t n = std::fread(out, 1, sizeof out - 1, p);
        ASSERT_EQ(pclose(p), 0);
        unlink(path);
        int32_t e = xdCDataToXmlDe(0, 0, nullptr, 19, part.data(), int(part.size()), 1, "v", SYM_STRING, 0, msg,
                                   sizeof msg, ctx);
        ASSERT_NE(e, 0) << msg;
        EXPECT_EQ(xml(e), "<v>" + std::string(out, n) + "</v>") << length;
        // The conversion is told the exact length, without room for a terminator. The fill pattern
        // makes bytes that were not written stand out in the comparison.
        std::string back(length + 8, '\x55');
        EXPECT_EQ(xdXmlNodeTo4GlData(e, 0, nullptr, 19, back.data(), int(length), 1, SYM_STRING, 0, msg, sizeof msg,
                                     ctx),
                  int(length));
        EXPECT_EQ(back.substr(0, length), part) << length;
    }
}

TEST_F(XmlConvert, SparseArraysBothWays)
{
    const int32_t values[3] = {5, 0, 7};
    const int32_t dims[1] = {3};
    // Zero elements are left out and the others are named by their index, so 5, 0, 7 gives e0 and
    // e2.
    int32_t e = xdCDataToXmlDe(0, 1, dims, 6, values, 4, 3, "a", SYM_LONG, 0, msg, sizeof msg, ctx);
    EXPECT_EQ(xml(e), "<a><e0>5</e0><e2>7</e2></a>");
    // Reading starts at the first child, not at the array element itself. An index without an
    // element leaves its target as it was, so back[1] keeps -1; the result 8 counts two longs of 4
    // bytes.
    int32_t back[3] = {-1, -1, -1};
    EXPECT_EQ(xdXmlNodeTo4GlData(xmlGetFChild(e), 1, dims, 6, back, 4, 3, SYM_LONG, 0, msg, sizeof msg, ctx), 8);
    EXPECT_EQ(back[0], 5);
    EXPECT_EQ(back[1], -1);
    EXPECT_EQ(back[2], 7);
    // Two dimensions.
    const int32_t grid[6] = {1, 0, 0, 0, 0, 6};
    // The last dimension runs fastest: grid[5] has the indices 5 / 3 = 1 and 5 % 3 = 2 and is
    // written as e2 inside e1.
    const int32_t gd[2] = {2, 3};
    int32_t g = xdCDataToXmlDe(0, 2, gd, 6, grid, 4, 6, "g", SYM_LONG, 0, msg, sizeof msg, ctx);
    EXPECT_EQ(xml(g), "<g><e0><e0>1</e0></e0><e1><e2>6</e2></e1></g>");
    int32_t gb[6] = {0};
    EXPECT_EQ(xdXmlNodeTo4GlData(xmlGetFChild(g), 2, gd, 6, gb, 4, 6, SYM_LONG, 0, msg, sizeof msg, ctx), 8);
    EXPECT_EQ(gb[5], 6);
    int32_t found[4];
    // Without a dims attribute each dimension is the highest index at its level plus one: e1
    // outside gives 2, e2 inside gives 3.
    EXPECT_EQ(xdCalcDimensions(xmlGetFChild(g), 6, found), 2);
    EXPECT_EQ(found[0], 2);
    EXPECT_EQ(found[1], 3);
}

TEST_F(XmlConvert, BadIndicesAndShapesAreRefused)
{
    char err[XML_ERROR_SIZE];
    // Valid indices are 0 to 2. One document is just past the end, one is negative, and one is too
    // large for 32 bits and must not wrap round into the range.
    const char *docs[] = {"<a><e3>1</e3></a>", "<a><e-1>1</e-1></a>", "<a><e99999999999>1</e99999999999></a>"};
    int32_t dims[1] = {3};
    for (const char *doc : docs) {
        int32_t a = xmlReadFromBuffer(doc, int(std::strlen(doc)), err, sizeof err, ctx, nullptr);
        ASSERT_NE(a, 0) << err;
        int32_t out[3] = {0};
        EXPECT_EQ(xdXmlNodeTo4GlData(xmlGetFChild(a), 1, dims, 6, out, 4, 3, SYM_LONG, 0, msg, sizeof msg, ctx), -1);
        EXPECT_EQ(std::string(msg).rfind("Invalid index number (indexNo ", 0), 0u) << msg;
    }
    // Absurd sizes are refused before anything is written.
    int32_t big[2] = {100000, 100000};
    int32_t one = 0;
    EXPECT_EQ(xdXmlNodeTo4GlData(element("1"), 2, big, 6, &one, 4, 1410065408, SYM_LONG, 0, msg, sizeof msg, ctx), -1);
    struct DimsCase {
        const char *dims;
        int dt, want;
    };
    // For a string type the last number is the length, so 4,10 with dt 1 is one dimension. Four
    // dimensions, a negative number, a word and a number beyond 32 bits give -1.
    const DimsCase dcases[] = {{"3", 6, 1}, {"2,3", 6, 2}, {"4,10", 1, 1}, {"1,2,3,4", 6, -1},
                               {"-2", 6, -1}, {"x", 6, -1}, {"99999999999", 6, -1}};
    for (const DimsCase &c : dcases) {
        int32_t e = xmlNewElement("a", 0, ctx);
        xmlSetAttribute(e, "dims", c.dims, ctx);
        int32_t d[4];
        EXPECT_EQ(xdGetDimensions(e, c.dt, d), c.want) << c.dims;
    }
    EXPECT_EQ(xdXmlNodeTo4GlData(element("x"), 0, nullptr, 21, &one, 4, 1, SYM_LONG, 0, msg, sizeof msg, ctx), -1);
    EXPECT_STREQ(msg, "Unknown datatype within the XML message: 21");
    double d;
    EXPECT_EQ(xdXmlNodeTo4GlData(element("<a/>"), 0, nullptr, 20, &d, 8, 1, SYM_DOUBLE, 0, msg, sizeof msg, ctx), -1);
    EXPECT_STREQ(msg, "Conversion of xml.node to DOUBLE symbol not supported");
}

TEST_F(XmlConvert, XmlNodeValues)
{
    int32_t l = -1;
    // With dt 20 the element's text is parsed as XML and the long receives the handle of the
    // resulting node, here a. The way back writes that node as text, declaration included.
    EXPECT_EQ(xdXmlNodeTo4GlData(element("<a><b>x</b></a>"), 0, nullptr, 20, &l, 4, 1, SYM_LONG, 0, msg, sizeof msg, ctx), 4);
    ASSERT_NE(l, 0);
    EXPECT_STREQ(xmlGetNameValue(l), "a");
    int32_t e = xdCDataToXmlDe(0, 0, nullptr, 20, &l, 4, 1, "v", SYM_LONG, 0, msg, sizeof msg, ctx);
    char text[64];
    xmlGetData(e, text, sizeof text);
    EXPECT_STREQ(text, "<?xml version=\"1.0\"?><a><b>x</b></a>");
    EXPECT_EQ(xdXmlNodeTo4GlData(element("<a>"), 0, nullptr, 20, &l, 4, 1, SYM_LONG, 0, msg, sizeof msg, ctx), -1);
    // The parser's own message, with its line number, follows the fixed prefix, so only the start
    // is compared.
    EXPECT_EQ(std::string(msg).rfind("Failed to convert xml.node to XML type: Line: 1;", 0), 0u) << msg;
    // Two numberings of types are translated into each other, and the unknown number 99 gives 0.
    EXPECT_EQ(xsVdbToDt(8), 13);
    EXPECT_EQ(xsVdbToDt(99), 0);
    EXPECT_EQ(xsDtToVdb(15), 7);
}

TEST_F(XmlConvert, CellsWrittenAsResults)
{
    int32_t parent = xmlNewElement("p", 0, ctx);
    VmValueCell l{};
    l.flags = SYM_LONG;
    l.value.l = 42;
    EXPECT_EQ(xdSymbolToNewXmlDe(parent, 0, "n", 6, 0, &l, msg, sizeof msg, ctx), 0) << msg;
    char text[] = "<q>x</q>";
    // A string cell built by hand: data and base both hold the start, size leaves out the
    // terminator, and data_end points just behind the last byte.
    VmValueCell s{};
    s.flags = SYM_STRING;
    s.value.p.data = s.value.p.base = text;
    s.size = int32_t(sizeof text - 1);
    s.data_end = text + s.size;
    EXPECT_EQ(xdSymbolToNewXmlDe(parent, 0, "t", 1, 0, &s, msg, sizeof msg, ctx), 0) << msg;
    // The argument after dt picks the form. With 0 the string is written as data and its markup is
    // escaped; with 2 it is parsed and the resulting element is placed under r.
    EXPECT_EQ(xdSymbolToNewXmlDe(parent, 0, "r", 1, 2, &s, msg, sizeof msg, ctx), 0) << msg;
    EXPECT_EQ(xml(parent), "<p><n>42</n><t>&lt;q&gt;x&lt;/q&gt;</t><r><q>x</q></r></p>");
    // Form 1 expects an array, and l is a plain long without dimensions.
    EXPECT_EQ(xdSymbolToNewXmlDe(parent, 0, "r", 1, 1, &l, msg, sizeof msg, ctx), -1);
    EXPECT_STREQ(msg, "Failed to retrieve dimensions");
    EXPECT_EQ(xdSymbolToNewXmlDe(parent, 0, "r", 1, 7, &l, msg, sizeof msg, ctx), -1);
    EXPECT_STREQ(msg, "Unknown XML container type!");
    char bad[] = "<q>";
    s.value.p.data = s.value.p.base = bad;
    s.size = 3;
    EXPECT_EQ(xdSymbolToNewXmlDe(parent, 0, "r", 1, 2, &s, msg, sizeof msg, ctx), -1);
    EXPECT_STREQ(msg, "Unable to retrieve XML nodes from string!");
}

TEST_F(XmlConvert, TemporaryArraysAndStringCopies)
{
    const int32_t dims[2] = {2, 3};
    // The 2 * 3 longs of 4 bytes make 24 bytes. The cell belongs to the caller, who gives it back
    // with xdFreeArraySymbol.
    VmValueCell *a = xdAllocArraySymbol("arr", SYM_LONG, 2, dims, 0, msg, sizeof msg);
    ASSERT_NE(a, nullptr) << msg;
    char *data = nullptr;
    int32_t bytes = 0;
    ASSERT_EQ(get_adrs_and_size(a, &data, &bytes), 0);
    EXPECT_EQ(bytes, 24);
    int32_t counts[256];
    ASSERT_EQ(_get_dims(a, counts, 0), 2);
    EXPECT_EQ(counts[0], 2);
    EXPECT_EQ(counts[1], 3);
    EXPECT_STREQ(a->name, "arr");
    xdFreeArraySymbol(a);
    const int32_t three[1] = {3};
    // For strings the 5 is the length of one element: 3 * 5 = 15 bytes, all blank from the start.
    VmValueCell *s = xdAllocArraySymbol("s", SYM_STRING, 1, three, 5, msg, sizeof msg);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(get_adrs_and_size(s, &data, &bytes), 0);
    EXPECT_EQ(bytes, 15);
    EXPECT_EQ(std::string(data, 15), std::string(15, ' '));
    xdFreeArraySymbol(s);
    // 1000 * 1000 * 1000 doubles need 8000000000 bytes, more than a 32-bit size can hold.
    const int32_t huge[3] = {1000, 1000, 1000};
    EXPECT_EQ(xdAllocArraySymbol("h", SYM_DOUBLE, 3, huge, 0, msg, sizeof msg), nullptr);
    EXPECT_STREQ(msg, "problems with memory allocation");
    const int32_t negative[1] = {-4};
    EXPECT_EQ(xdAllocArraySymbol("n", SYM_LONG, 1, negative, 0, msg, sizeof msg), nullptr);

    char out[6];
    // The third argument asks for blank padding, and -1 as length means up to the terminator. The
    // result counts the text without the padding, 2 for ab. Text longer than the buffer is cut and
    // gets no terminator; with an explicit length a zero byte inside the text is copied too.
    EXPECT_EQ(xdXmlStringCopy(out, 6, true, "ab", -1), 2);
    EXPECT_EQ(std::string(out, 6), "ab    ");
    EXPECT_EQ(xdXmlStringCopy(out, 6, false, "abcdefgh", -1), 6);
    EXPECT_EQ(std::string(out, 6), "abcdef");
    EXPECT_EQ(xdXmlStringCopy(out, 6, false, "a\0b", 3), 3);
    EXPECT_EQ(std::string(out, 4), std::string("a\0b\0", 4));
    char back[8];
    // This direction drops trailing blanks, keeps inner ones and terminates the result.
    EXPECT_EQ(xdCStringXmlCopy(back, sizeof back, "a b   ", 6, -1), 3);
    EXPECT_STREQ(back, "a b");
    int32_t e = xmlNewElement("e", 0, ctx);
    // A node without a dt attribute counts as type 6.
    EXPECT_EQ(xsVdbTypeOfNode(e), 6);
    xmlSetAttribute(e, "dt", "date", ctx);
    EXPECT_EQ(xsVdbTypeOfNode(e), 7);
}

}  // namespace

// ----------------------------------------------------------- call arguments
// An argument element turned into the call cell at the stack position, in
// a process with an evaluation stack and a string scratch area.


namespace {

// Stack entry 1 is where the argument goes. xdXmlDeToSymbolStack turns an element into a cell
// there, guided by the cell of the formal parameter, and xd_release_stack_cell gives back what
// that cell holds.
struct XmlArgument : bi_test::Call {
    XmlContext *ctx = nullptr;
    int saved_iso = 0;
    char msg[256] = "";
    void SetUp() override
    {
        // The base comes first because the context is created on the process's memory id and
        // stack_top points into the stack.
        Call::SetUp();
        saved_iso = is_iso88591;
        is_iso88591 = 1;
        ctx = xmlCreateContext(process.memory_id);
        process.xml_context = ctx;
        _cpu.stack_top = &stack[1];
    }
    void TearDown() override
    {
        // The context goes before the base is torn down, since it was created on the process's
        // memory id; clearing xml_context keeps the process from pointing at a deleted context.
        xmlDeleteContext(ctx);
        process.xml_context = nullptr;
        is_iso88591 = saved_iso;
        Call::TearDown();
    }
    int32_t parse(const char *text)
    {
        char err[XML_ERROR_SIZE];
        int32_t n = xmlReadFromBuffer(text, int(std::strlen(text)), err, sizeof err, ctx, nullptr);
        EXPECT_NE(n, 0) << text << ": " << err;
        return n;
    }
    // Stands for the formal parameter of a called function. Size counts for strings alone; other
    // kinds get a cell that carries nothing but its kind.
    VmValueCell *param(uint32_t kind, int size = 0)
    {
        if (kind == SYM_STRING) return str("", size);
        VmValueCell *c = cell();
        c->flags = kind;
        return c;
    }
    // This is the entry's own temp for a single value but a separately allocated cell for an
    // array, so it is fetched anew after each conversion.
    VmValueCell *arg() { return _cpu.stack_top->cell; }
    std::string written(int32_t n)
    {
        char buf[4096];
        int r = xmlWriteToBuffer(buf, sizeof buf, n, n, 0, nullptr);
        return r < 21 ? "" : std::string(buf + 21, size_t(r - 21));
    }
};

TEST_F(XmlArgument, ScalarsByDtCode)
{
    struct Case {
        const char *xml;
        int dt, scope;
        uint32_t kind;
        int by_ref;
        int32_t want_long;
        double want_double;
        const char *want_text;  // for strings: the cell's bytes
        int want_size;
        bool heap;
    };
    // The size follows the element, not the parameter's 40: hello takes 5 bytes, and dims 8 widens
    // it to 8 with zero bytes. The dateTime with scope 2 gets 31 bytes, 19 of text and 12 zero
    // bytes. Base64 by reference is kept outside the scratch area, with size 2 under scope 3 and
    // size 1 under scope 2.
    const Case cases[] = {
        {"<a>42</a>", 6, 1, SYM_LONG, 0, 42, 0, nullptr, 0, false},
        {"<a>3.75</a>", 11, 1, SYM_DOUBLE, 0, 0, 3.75, nullptr, 0, false},
        {"<a>-3.75</a>", 11, 3, SYM_LONG, 1, -3, 0, nullptr, 0, false},
        {"<a>12:30</a>", 16, 1, SYM_LONG, 0, 45000, 0, nullptr, 0, false},
        {"<a>2006-10-06T12:30:00-05:00</a>", 13, 1, SYM_DOUBLE, 0, 0, 1160155800, nullptr, 0, false},
        {"<a>hello</a>", 1, 1, SYM_STRING, 0, 0, 0, "hello", 5, false},
        {"<a>hello</a>", 1, 3, SYM_STRING, 1, 0, 0, "hello", 5, false},
        {"<a dims=\"8\">hello</a>", 1, 3, SYM_STRING, 1, 0, 0, "hello\0\0\0", 8, false},
        {"<a>2006-10-06T12:30:00</a>", 13, 2, SYM_STRING, 1, 0, 0,
         "2006-10-06T12:30:00\0\0\0\0\0\0\0\0\0\0\0\0", 31, false},
        {"<a>2006-10-06</a>", 15, 1, SYM_STRING, 0, 0, 0, "732590", 6, false},  // its day number
        {"<a>NDI=</a>", 19, 1, SYM_STRING, 0, 0, 0, "42", 2, false},
        {"<a>NDI=</a>", 19, 3, SYM_STRING, 1, 0, 0, "42", 2, true},
        {"<a>NDI=</a>", 19, 2, SYM_STRING, 1, 0, 0, "4", 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.xml);
        int32_t e = parse(c.xml);
        VmValueCell *p = param(c.kind, 40);
        char *free_before = _cpu.scratch_free;
        ASSERT_EQ(xdXmlDeToSymbolStack(e, c.dt, 0, c.scope, p, c.by_ref, msg, sizeof msg, ctx), 0) << msg;
        VmValueCell *a = arg();
        EXPECT_EQ(a, &_cpu.stack_top->temp);
        EXPECT_EQ(a->flags & SYM_KIND, c.kind);
        if (c.kind == SYM_LONG) EXPECT_EQ(a->value.l, c.want_long);
        if (c.kind == SYM_DOUBLE) EXPECT_DOUBLE_EQ(a->value.d, c.want_double);
        if (c.kind == SYM_STRING) {
            EXPECT_EQ(a->size, c.want_size);
            EXPECT_EQ(text_of(a), std::string(c.want_text, size_t(c.want_size)));
            // SYM_BASED marks text kept outside the scratch area, and scratch_free then stays put.
            // Otherwise the text starts at the old scratch_free, which moves on by the size plus a
            // terminator, 6 bytes for hello.
            EXPECT_EQ((a->flags & SYM_BASED) != 0, c.heap);
            if (c.heap) {
                EXPECT_EQ(_cpu.scratch_free, free_before);
            } else {
                EXPECT_EQ(a->value.p.data, free_before);
                EXPECT_EQ(_cpu.scratch_free, free_before + c.want_size + 1);
                EXPECT_EQ(a->value.p.data[a->size], '\0');
            }
        }
        // Gives back what the entry holds before the next row uses the same entry.
        xd_release_stack_cell(_cpu.stack_top, c.dt, 0, false);
    }
    // A text beyond the argument limit is cut to it.
    std::string big(40000, 'x');
    int32_t e = xmlNewDataElement("a", big.c_str(), 0, ctx);
    ASSERT_EQ(xdXmlDeToSymbolStack(e, 1, 0, 1, param(SYM_STRING, 8), 0, msg, sizeof msg, ctx), 0) << msg;
    EXPECT_EQ(arg()->size, XD_ARGUMENT_TEXT);
    // With little room left in the scratch area the text is cut to the room.
    _cpu.scratch_free = scratch.data() + scratch.size() - 4;
    ASSERT_EQ(xdXmlDeToSymbolStack(e, 1, 0, 1, param(SYM_STRING, 8), 0, msg, sizeof msg, ctx), 0) << msg;
    EXPECT_EQ(arg()->size, 3);
    EXPECT_EQ(_cpu.scratch_free, scratch.data() + scratch.size());
    // With none left the argument is refused and nothing is written.
    VmValueCell *before = arg();
    EXPECT_EQ(xdXmlDeToSymbolStack(e, 1, 0, 1, param(SYM_STRING, 8), 0, msg, sizeof msg, ctx), -1);
    EXPECT_STREQ(msg, "too large for internal buffer, use long argument");
    EXPECT_EQ(arg(), before);
}

TEST_F(XmlArgument, ArraysByDims)
{
    // Sparse longs: e1 is missing, the dimension comes from the last index.
    int32_t e = parse("<a><e0>5</e0><e2>7</e2></a>");
    VmValueCell *p = array(SYM_LONG, {3});
    ASSERT_EQ(xdXmlDeToSymbolStack(e, 6, 1, 1, p, 1, msg, sizeof msg, ctx), 0) << msg;
    VmValueCell *a = arg();
    ASSERT_NE(a, &_cpu.stack_top->temp);
    ASSERT_TRUE(a->flags & SYM_ARRAY);
    int32_t counts[256];
    ASSERT_EQ(_get_dims(a, counts, 0), 1);
    EXPECT_EQ(counts[0], 3);
    EXPECT_EQ(data<int32_t>(a)[0], 5);
    // The new array starts out as zeros, so the missing e1 reads 0. In a plain conversion into an
    // existing array the old value would remain.
    EXPECT_EQ(data<int32_t>(a)[1], 0);
    EXPECT_EQ(data<int32_t>(a)[2], 7);
    EXPECT_STREQ(a->name, "a");
    // The release also points the entry back at its own temp, ready for the next argument.
    xd_release_stack_cell(_cpu.stack_top, 6, 1, false);
    EXPECT_EQ(arg(), &_cpu.stack_top->temp);

    // Doubles in two dimensions given by dims.
    e = parse("<m dims=\"2,3\"><e0><e2>1.5</e2></e0><e1><e0>2.5</e0></e1></m>");
    // With 3 columns, e2 inside e0 lands at 0 * 3 + 2 = 2 and e0 inside e1 at 1 * 3 + 0 = 3.
    ASSERT_EQ(xdXmlDeToSymbolStack(e, 11, 1, 3, array(SYM_DOUBLE, {2, 3}), 1, msg, sizeof msg, ctx), 0) << msg;
    a = arg();
    EXPECT_DOUBLE_EQ(data<double>(a)[2], 1.5);
    EXPECT_DOUBLE_EQ(data<double>(a)[3], 2.5);
    EXPECT_DOUBLE_EQ(data<double>(a)[0], 0.0);
    xd_release_stack_cell(_cpu.stack_top, 11, 1, false);

    // Strings: the last dims number is the string length; the array is
    // blank-filled.
    e = parse("<s dims=\"2,4\"><e1>ab</e1></s>");
    // The element's dims give two strings of 4 bytes, although the parameter is declared with 10.
    // Element e1 starts at byte 4, so ab comes after four blanks.
    ASSERT_EQ(xdXmlDeToSymbolStack(e, 1, 1, 1, array(SYM_STRING, {2, 10}), 1, msg, sizeof msg, ctx), 0) << msg;
    a = arg();
    EXPECT_EQ(std::string(a->value.p.data, 8), "    ab  ");
    xd_release_stack_cell(_cpu.stack_top, 1, 1, false);
}

TEST_F(XmlArgument, ElementsAsHandleOrText)
{
    int32_t e = parse("<a x=\"1\"><b>t</b></a>");
    // A long parameter receives the handle of a copy, so changes made through it do not reach the
    // source. The release deletes the copy and leaves the source valid.
    ASSERT_EQ(xdXmlDeToSymbolStack(e, 1, 2, 1, param(SYM_LONG), 0, msg, sizeof msg, ctx), 0) << msg;
    int32_t copy = arg()->value.l;
    EXPECT_NE(copy, 0);
    EXPECT_NE(copy, e);
    EXPECT_EQ(written(copy), written(e));
    xd_release_stack_cell(_cpu.stack_top, 1, 2, false);
    EXPECT_EQ(xmlValidNode(copy), 0);
    EXPECT_EQ(xmlValidNode(e), 1);

    char *free_before = _cpu.scratch_free;
    // A string parameter gets the element written out as text in the scratch area, terminator
    // included in the space taken.
    ASSERT_EQ(xdXmlDeToSymbolStack(e, 1, 2, 3, param(SYM_STRING, 8), 1, msg, sizeof msg, ctx), 0) << msg;
    std::string text = text_of(arg());
    EXPECT_EQ(text.substr(0, 21), "<?xml version=\"1.0\"?>");
    EXPECT_NE(text.find("<a x=\"1\"><b>t</b></a>"), std::string::npos) << text;
    EXPECT_EQ(_cpu.scratch_free, free_before + text.size() + 1);
}

TEST_F(XmlArgument, RefusalsLeaveTheEntryAlone)
{
    int32_t scalar = parse("<a>1</a>");
    int32_t empty_array = parse("<a/>");
    int32_t two_dims = parse("<a><e0><e0>1</e0></e0></a>");
    int32_t absurd = parse("<a dims=\"100000,100000\"><e0>1</e0></a>");
    int32_t bad_index = parse("<a dims=\"3\"><e5>1</e5></a>");
    int32_t four_dims = parse("<a dims=\"1,1,1,1\"><e0>1</e0></a>");
    std::string big = "<a>" + std::string(40000, 'y') + "</a>";
    int32_t large = parse(big.c_str());
    struct Case {
        int32_t element;
        int dt, ct, scope;
        VmValueCell *parameter;
        int by_ref;
        const char *want;
    };
    // The number after dt is the form: 0 a value, 1 an array, 2 an element. Scope 2 needs a
    // reference, while an element for a long must not have one. The empty array has neither dims
    // nor children to count, and e5 lies outside dims 3. The 40000 characters, which are cut when
    // passed as a value, are refused as an element, because cut markup would no longer be
    // well-formed.
    const Case cases[] = {
        {scalar, 6, 0, 2, param(SYM_LONG), 0, "scope mismatch callByRef is false"},
        {scalar, 6, 3, 1, param(SYM_LONG), 0, "not supported Ct types"},
        {scalar, 25, 0, 1, param(SYM_LONG), 0, "Unknown datatype within the XML message: 25"},
        {scalar, 20, 0, 1, param(SYM_DOUBLE), 0, "Conversion of xml.node to DOUBLE symbol not supported"},
        {scalar, 6, 0, 1, array(SYM_LONG, {2}), 0, "Unsupported symbol type!"},
        {scalar, 6, 2, 1, param(SYM_LONG), 1, "callByRef not allowed for CtElements to LONG arguments"},
        {scalar, 1, 2, 2, param(SYM_STRING, 8), 0, "scope mismatch callByRef is false"},
        {large, 1, 2, 1, param(SYM_STRING, 8), 0, "too large for internal buffer, use long argument"},
        {empty_array, 6, 1, 1, array(SYM_LONG, {2}), 1, "problems with calculating dimensions"},
        {two_dims, 6, 1, 1, array(SYM_LONG, {2}), 1, "Number of dimensions doesn't match 4Gl 1 Xml 2"},
        {two_dims, 6, 1, 1, param(SYM_LONG), 1, "Number of dimensions doesn't match 4Gl 0 Xml 2"},
        {absurd, 6, 1, 1, array(SYM_LONG, {2, 2}), 1, "problems with memory allocation"},
        {bad_index, 6, 1, 1, array(SYM_LONG, {3}), 1, "problems with assinging info to memory"},
        {four_dims, 6, 1, 1, array(SYM_LONG, {1}), 1, "problems with calculating dimensions"},
        {0, 6, 0, 1, param(SYM_LONG), 0, "Unsupported symbol type!"},
    };
    for (const Case &c : cases) {
        // A refused argument must not leave a half-built entry or used-up scratch space, so both
        // are compared with their state before the call.
        VmStackEntry before = *_cpu.stack_top;
        char *free_before = _cpu.scratch_free;
        EXPECT_EQ(xdXmlDeToSymbolStack(c.element, c.dt, c.ct, c.scope, c.parameter, c.by_ref, msg, sizeof msg, ctx),
                  -1)
            << c.want;
        EXPECT_STREQ(msg, c.want);
        EXPECT_EQ(_cpu.stack_top->cell, before.cell) << c.want;
        EXPECT_EQ(_cpu.scratch_free, free_before) << c.want;
    }
}

}  // namespace
