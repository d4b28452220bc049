// Conversion between typed XML data elements and 4GL values: dt codes both
// ways, sparse arrays, dimensions, dates with zones, Base64 and refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/al_1/date.h"
#include "lib/al_1/mal.h"
#include "lib/mb/zss_locale.h"
#include "lib/xml/xml_io.h"
#include "mir/mir/value.h"
#include "mir/mir/xml_convert.h"

namespace {

struct XmlConvert : ::testing::Test {
    int id = 0;
    XmlContext *ctx = nullptr;
    int saved_iso = 0;
    char msg[256] = "";
    void SetUp() override
    {
        saved_iso = is_iso88591;
        is_iso88591 = 1;
        id = mal_reserve_id(0, 16384);
        ctx = xmlCreateContext(id);
    }
    void TearDown() override
    {
        xmlDeleteContext(ctx);
        mal_free_id(id);
        is_iso88591 = saved_iso;
    }
    int32_t element(const char *text) { return xmlNewDataElement("v", text, 0, ctx); }
    std::string xml(int32_t n)
    {
        char buf[4096];
        int r = xmlWriteToBuffer(buf, sizeof buf, n, n, 0, nullptr);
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
    xdXmlNodeTo4GlData(element("1970-01-02T00:00:00"), 0, nullptr, 13, s, sizeof s, 1, SYM_STRING,
                       XD_FLAG_UTC_TEXT, msg, sizeof msg, ctx);
    EXPECT_STREQ(s, "86400");
    // A fixed string is padded with blanks.
    char f[6];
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
        const void *src = c.s ? static_cast<const void *>(c.s) : (c.type == SYM_LONG ? static_cast<const void *>(&c.l) : &c.d);
        int size = c.s ? int(std::strlen(c.s)) : c.type == SYM_LONG ? 4 : 8;
        int32_t e = xdCDataToXmlDe(0, 0, nullptr, c.dt, src, size, 1, "v", c.type, 6, msg, sizeof msg, ctx);
        ASSERT_NE(e, 0) << msg;
        EXPECT_EQ(xml(e), c.want) << c.dt;
    }
    int32_t date = date_to_num(2006, 10, 6);
    EXPECT_EQ(xml(xdCDataToXmlDe(0, 0, nullptr, 15, &date, 4, 1, "v", SYM_LONG, 0, msg, sizeof msg, ctx)),
              "<v>2006-10-06</v>");
    double d = 1;
    EXPECT_EQ(xdCDataToXmlDe(0, 0, nullptr, 20, &d, 8, 1, "v", SYM_DOUBLE, 0, msg, sizeof msg, ctx), 0);
    EXPECT_STREQ(msg, "Conversion of DOUBLE to xml.node not supported");
    EXPECT_EQ(xdCDataToXmlDe(0, 0, nullptr, 33, &d, 8, 1, "v", SYM_DOUBLE, 0, msg, sizeof msg, ctx), 0);
    EXPECT_STREQ(msg, "Unknown XML data type!");
}

TEST_F(XmlConvert, SparseArraysBothWays)
{
    const int32_t values[3] = {5, 0, 7};
    const int32_t dims[1] = {3};
    int32_t e = xdCDataToXmlDe(0, 1, dims, 6, values, 4, 3, "a", SYM_LONG, 0, msg, sizeof msg, ctx);
    EXPECT_EQ(xml(e), "<a><e0>5</e0><e2>7</e2></a>");
    int32_t back[3] = {-1, -1, -1};
    EXPECT_EQ(xdXmlNodeTo4GlData(xmlGetFChild(e), 1, dims, 6, back, 4, 3, SYM_LONG, 0, msg, sizeof msg, ctx), 8);
    EXPECT_EQ(back[0], 5);
    EXPECT_EQ(back[1], -1);
    EXPECT_EQ(back[2], 7);
    // Two dimensions.
    const int32_t grid[6] = {1, 0, 0, 0, 0, 6};
    const int32_t gd[2] = {2, 3};
    int32_t g = xdCDataToXmlDe(0, 2, gd, 6, grid, 4, 6, "g", SYM_LONG, 0, msg, sizeof msg, ctx);
    EXPECT_EQ(xml(g), "<g><e0><e0>1</e0></e0><e1><e2>6</e2></e1></g>");
    int32_t gb[6] = {0};
    EXPECT_EQ(xdXmlNodeTo4GlData(xmlGetFChild(g), 2, gd, 6, gb, 4, 6, SYM_LONG, 0, msg, sizeof msg, ctx), 8);
    EXPECT_EQ(gb[5], 6);
    int32_t found[4];
    EXPECT_EQ(xdCalcDimensions(xmlGetFChild(g), 6, found), 2);
    EXPECT_EQ(found[0], 2);
    EXPECT_EQ(found[1], 3);
}

TEST_F(XmlConvert, BadIndicesAndShapesAreRefused)
{
    char err[XML_ERROR_SIZE];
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
    EXPECT_EQ(xdXmlNodeTo4GlData(element("<a><b>x</b></a>"), 0, nullptr, 20, &l, 4, 1, SYM_LONG, 0, msg, sizeof msg, ctx), 4);
    ASSERT_NE(l, 0);
    EXPECT_STREQ(xmlGetNameValue(l), "a");
    int32_t e = xdCDataToXmlDe(0, 0, nullptr, 20, &l, 4, 1, "v", SYM_LONG, 0, msg, sizeof msg, ctx);
    char text[64];
    xmlGetData(e, text, sizeof text);
    EXPECT_STREQ(text, "<?xml version=\"1.0\"?><a><b>x</b></a>");
    EXPECT_EQ(xdXmlNodeTo4GlData(element("<a>"), 0, nullptr, 20, &l, 4, 1, SYM_LONG, 0, msg, sizeof msg, ctx), -1);
    EXPECT_EQ(std::string(msg).rfind("Failed to convert xml.node to XML type: Line: 1;", 0), 0u) << msg;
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
    VmValueCell s{};
    s.flags = SYM_STRING;
    s.value.p.data = s.value.p.base = text;
    s.size = int32_t(sizeof text - 1);
    s.data_end = text + s.size;
    EXPECT_EQ(xdSymbolToNewXmlDe(parent, 0, "t", 1, 0, &s, msg, sizeof msg, ctx), 0) << msg;
    EXPECT_EQ(xdSymbolToNewXmlDe(parent, 0, "r", 1, 2, &s, msg, sizeof msg, ctx), 0) << msg;
    EXPECT_EQ(xml(parent), "<p><n>42</n><t>&lt;q&gt;x&lt;/q&gt;</t><r><q>x</q></r></p>");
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
    VmValueCell *s = xdAllocArraySymbol("s", SYM_STRING, 1, three, 5, msg, sizeof msg);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(get_adrs_and_size(s, &data, &bytes), 0);
    EXPECT_EQ(bytes, 15);
    EXPECT_EQ(std::string(data, 15), std::string(15, ' '));
    xdFreeArraySymbol(s);
    const int32_t huge[3] = {1000, 1000, 1000};
    EXPECT_EQ(xdAllocArraySymbol("h", SYM_DOUBLE, 3, huge, 0, msg, sizeof msg), nullptr);
    EXPECT_STREQ(msg, "problems with memory allocation");
    const int32_t negative[1] = {-4};
    EXPECT_EQ(xdAllocArraySymbol("n", SYM_LONG, 1, negative, 0, msg, sizeof msg), nullptr);

    char out[6];
    EXPECT_EQ(xdXmlStringCopy(out, 6, true, "ab", -1), 2);
    EXPECT_EQ(std::string(out, 6), "ab    ");
    EXPECT_EQ(xdXmlStringCopy(out, 6, false, "abcdefgh", -1), 6);
    EXPECT_EQ(std::string(out, 6), "abcdef");
    EXPECT_EQ(xdXmlStringCopy(out, 6, false, "a\0b", 3), 3);
    EXPECT_EQ(std::string(out, 4), std::string("a\0b\0", 4));
    char back[8];
    EXPECT_EQ(xdCStringXmlCopy(back, sizeof back, "a b   ", 6, -1), 3);
    EXPECT_STREQ(back, "a b");
    int32_t e = xmlNewElement("e", 0, ctx);
    EXPECT_EQ(xsVdbTypeOfNode(e), 6);
    xmlSetAttribute(e, "dt", "date", ctx);
    EXPECT_EQ(xsVdbTypeOfNode(e), 7);
}

}  // namespace
