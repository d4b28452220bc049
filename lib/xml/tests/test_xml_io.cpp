// Writing nodes as XML text and reading XML text into nodes: golden bytes,
// whitespace modes, depth limits, several documents on one stream and bad
// input.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>

#include "lib/al_1/mal.h"
#include "lib/al_1/stream.h"
#include "lib/mb/zss_locale.h"
#include "lib/xml/xml_io.h"

namespace {

// Fixture that gives one test its own context and turns the library's buffers into strings, so
// that whole texts can be compared at once.
struct XmlIo : ::testing::Test {
    int id = 0;
    XmlContext *ctx = nullptr;
    // Keeps the value the global switch had before the test, because TearDown has to put it back
    // for whatever runs next in the process.
    int saved_iso = 0;
    void SetUp() override
    {
        saved_iso = is_iso88591;
        // With the switch on, nodes hold accented letters as single Latin-1 bytes: é is 0xE9 in a
        // node and 0xC3 0xA9 in the written text. Several expected values below depend on it.
        is_iso88591 = 1;
        id = mal_reserve_id(0, 16384);
        ctx = xmlCreateContext(id);
    }
    void TearDown() override
    {
        // Teardown runs against the order of SetUp: the context goes while the id it was created
        // with is still reserved, and the id is given back afterwards.
        xmlDeleteContext(ctx);
        mal_free_id(id);
        is_iso88591 = saved_iso;
    }
    // A parent of 0 makes an element without a parent, which is how the tests start a new tree.
    int32_t el(const char *name, int32_t parent = 0) { return xmlNewElement(name, parent, ctx); }
    // Takes exactly the number of bytes the writer returned. A negative return becomes an empty
    // string, and rc hands out the number itself. The buffer ends at 65536 bytes, so tests with
    // longer texts ask for the size first and bring their own buffer.
    std::string write(int32_t first, int32_t last, int pretty, int *rc = nullptr)
    {
        char buf[65536];
        int n = xmlWriteBuffer(buf, sizeof buf, first, last, pretty);
        if (rc) *rc = n;
        return n >= 0 ? std::string(buf, size_t(n)) : std::string();
    }
    // Returns the handle of the node read, or 0 on failure. A caller that passes error gets the
    // buffer as a string after a successful read too, so the reader has to leave a terminated text
    // in both cases.
    int32_t read(const std::string &text, int mode, std::string *error = nullptr)
    {
        char err[XML_ERROR_SIZE];
        int32_t r = xmlReadBufferExt(text.data(), int(text.size()), err, sizeof err, mode, ctx);
        if (error) *error = err;
        return r;
    }
    std::string data(int32_t n)
    {
        // Room for the terminator xmlGetData writes is added here and cut off again below, so the
        // string compares equal to the bare data.
        std::string s(size_t(xmlGetDataLength(n) + 1), '\0');
        xmlGetData(n, s.data(), int(s.size()));
        s.resize(s.size() - 1);
        return s;
    }
};

TEST_F(XmlIo, GoldenWriterBytes)
{
    int32_t a = el("a"), b = el("b", a);
    xmlNewData("x", b, ctx);
    el("c", a);
    EXPECT_EQ(write(a, a, 0), "<?xml version=\"1.0\"?><a><b>x</b><c/></a>");
    // Pretty mode puts a and its children on lines of their own but leaves b, which holds text, on
    // one line: a line feed or tab beside x would become part of its data when read back.
    EXPECT_EQ(write(a, a, 1), "<?xml version=\"1.0\"?>\n<a>\n\t<b>x</b>\n\t<c/>\n</a>\n");

    int32_t e = el("e");
    xmlSetAttribute(e, "k", "1", ctx);
    xmlSetAttribute(e, "l", "2", ctx);
    // In pretty mode the attributes stand on separate lines too, one tab deeper than their
    // element, and the closing slash returns to the element's own indent.
    EXPECT_EQ(write(e, e, 1), "<?xml version=\"1.0\"?>\n<e\n\tk=\"1\"\n\tl=\"2\"\n/>\n");
    EXPECT_EQ(write(e, e, 0), "<?xml version=\"1.0\"?><e k=\"1\" l=\"2\"/>");

    int32_t s = el("s");
    xmlNewData("<&\"'>", s, ctx);
    xmlSetAttribute(s, "v", "a\"b", ctx);
    EXPECT_EQ(write(s, s, 0), "<?xml version=\"1.0\"?><s v=\"a&quot;b\">&lt;&amp;&quot;&apos;&gt;</s>");
    // A data node written on its own, without a parent element, goes out unescaped; the same
    // characters inside s above became entities.
    int32_t top = xmlNewData("<&>", 0, ctx);
    EXPECT_EQ(write(top, top, 0), "<?xml version=\"1.0\"?><&>");

    // Type 4 is a processing instruction. Its one text holds target and data together and is
    // written as it stands, since entities have no meaning inside an instruction.
    int32_t pi = xmlNewNode("target some <data>", 0, ctx, 4);
    EXPECT_EQ(write(pi, pi, 0), "<?xml version=\"1.0\"?><?target some <data>?>");

    int32_t w = el("w");
    // An XML parser turns a literal tab or line break in an attribute value into a blank, so the
    // writer has to use character references there. In element data tab and line feed survive, and
    // they stay literal.
    xmlSetAttribute(w, "v", "a\tb\nc\rd", ctx);
    xmlNewData("a\tb\nc", w, ctx);
    EXPECT_EQ(write(w, w, 0), "<?xml version=\"1.0\"?><w v=\"a&#9;b&#10;c&#13;d\">a\tb\nc</w>");

    // Type 3 is a document type declaration, built from special attributes: NAMEURL alone gives
    // the SYSTEM form, and adding NAMEPUBLICID switches to PUBLIC with the public id ahead of the
    // URL.
    int32_t dtd = xmlNewNode("doc", 0, ctx, 3);
    xmlSetAttribute(dtd, "NAMEURL", "doc.dtd", ctx);
    EXPECT_EQ(write(dtd, dtd, 0), "<?xml version=\"1.0\"?><!DOCTYPE doc SYSTEM \"doc.dtd\">");
    xmlSetAttribute(dtd, "NAMEPUBLICID", "-//X//Y", ctx);
    EXPECT_EQ(write(dtd, dtd, 0), "<?xml version=\"1.0\"?><!DOCTYPE doc PUBLIC \"-//X//Y\" \"doc.dtd\">");
    // A data child of the declaration becomes its internal subset in brackets, again without
    // escaping, as the markup in it must stay markup.
    xmlNewData("<!ELEMENT doc ANY>", dtd, ctx);
    EXPECT_EQ(write(dtd, dtd, 1),
              "<?xml version=\"1.0\"?>\n<!DOCTYPE doc PUBLIC \"-//X//Y\" \"doc.dtd\" [\n\t<!ELEMENT doc ANY>\n]>\n");
}

TEST_F(XmlIo, DepthTwentyIndentsWithTwentyTabs)
{
    int32_t root = el("n0"), n = root;
    // Each turn hangs the new element under the last one. The root has depth 0, so after twenty
    // turns the innermost element has depth 20 and needs twenty tabs; a run of 21 would mean the
    // indent is off by one.
    for (int i = 1; i <= 20; ++i) n = el("n", n);
    std::string text = write(root, root, 1);
    EXPECT_NE(text.find("\n" + std::string(20, '\t') + "<n/>"), std::string::npos);
    EXPECT_EQ(text.find(std::string(21, '\t')), std::string::npos);
}

TEST_F(XmlIo, WriterFailures)
{
    int32_t bad = el("b");
    // The byte 0x01 is not allowed in XML text, so writing stops in the middle of this data.
    xmlNewData("ok\x01no", bad, ctx);
    char buf[256];
    EXPECT_EQ(xmlWriteToBuffer(buf, sizeof buf, bad, bad, 0, nullptr), -4);
    // What was written before the bad byte stays in the buffer: 21 bytes of declaration, 3 of the
    // start tag and the 2 letters of "ok" make 26.
    EXPECT_EQ(std::string(buf, 26), "<?xml version=\"1.0\"?><b>ok");
    EXPECT_EQ(xmlWriteBuffer(buf, sizeof buf, 0, 0, 0), -1);
    int32_t big = el("big");
    xmlNewData(std::string(100, 'z').c_str(), big, ctx);
    // The two sizes fail at different places. Ten bytes cannot hold the 21-byte declaration, which
    // gives -2; forty hold it and the start tag, 26 bytes together, and run out within the hundred
    // z's, which gives -3.
    EXPECT_EQ(xmlWriteBuffer(buf, 10, big, big, 0), -2);
    EXPECT_EQ(xmlWriteBuffer(buf, 40, big, big, 0), -3);
    // The counting form measures the whole text while storing what fits.
    int full = xmlWriteBufferExt(nullptr, 0, big, big, 0);
    // Declaration 21, start tag 5, data 100 and end tag 6 make 132. The next call returns the same
    // 132 although it has room for 40, so callers must compare the result with their buffer's size
    // to notice a cut.
    EXPECT_EQ(full, 21 + 5 + 100 + 6);
    EXPECT_EQ(xmlWriteBufferExt(buf, 40, big, big, 0), full);
    EXPECT_EQ(std::string(buf, 26), "<?xml version=\"1.0\"?><big>");
    EXPECT_EQ(xmlContainsValidZssCharactersOnly("plain"), 1);
    EXPECT_EQ(xmlContainsValidZssCharactersOnly("bell\x07"), 0);
}

TEST_F(XmlIo, LatinTextsLeaveAsUtf8AndComeBack)
{
    int32_t e = el("caf\xe9");
    xmlNewData("na\xefve", e, ctx);
    std::string text = write(e, e, 0);
    // Element names are converted as well as data, and in both the start and the end tag; a tag
    // converted on one side alone would not match when read.
    EXPECT_EQ(text, "<?xml version=\"1.0\"?><caf\xc3\xa9>na\xc3\xafve</caf\xc3\xa9>");
    int32_t back = read(text, 0);
    ASSERT_NE(back, 0);
    EXPECT_STREQ(xmlGetNameValue(back), "caf\xe9");
    EXPECT_EQ(data(back), "na\xefve");
}

// Names and attribute values far beyond 10240 bytes, in two-byte UTF-8
// characters that become one byte each, are read whole and written back.
TEST_F(XmlIo, LongNamesAndValuesConvert)
{
    std::string name(12000, 'n'), value;
    // The value takes 30000 bytes in the document and 15000 in the node, so the checks below
    // expect half the length that was read.
    for (int i = 0; i < 15000; ++i) value += "\xc3\xa9";
    std::string doc = "<" + name + " a=\"" + value + "\">" + value + "</" + name + ">";
    std::string err;
    int32_t r = read(doc, 0, &err);
    ASSERT_NE(r, 0) << err;
    EXPECT_EQ(std::strlen(xmlGetNameValue(r)), name.size());
    const char *a = xmlGetAttributeValue(r, "a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(std::string(a), std::string(15000, '\xe9'));
    EXPECT_EQ(data(r), std::string(15000, '\xe9'));
    // The text has 84010 bytes after the declaration, too many for the fixture's write(). The
    // first call measures, the second fills a buffer of just that size.
    int full = xmlWriteBufferExt(nullptr, 0, r, r, 0);
    ASSERT_GT(full, 0);
    std::string out(size_t(full), '\0');
    ASSERT_EQ(xmlWriteBufferExt(out.data(), full, r, r, 0), full);
    EXPECT_EQ(out, "<?xml version=\"1.0\"?>" + doc);
}

TEST_F(XmlIo, WhitespaceModes)
{
    const std::string doc = "<a>\n  x\n</a>";
    struct Case {
        int mode;
        const char *want;
    };
    // One text, four results. Mode 0 drops the line feeds at both ends but keeps the two blanks
    // before x, mode 1 keeps everything, mode 2 strips all blanks at the ends, and mode 7 gives
    // the same as mode 0 here.
    const Case cases[] = {{0, "  x"}, {1, "\n  x\n"}, {2, "x"}, {7, "  x"}};
    for (const Case &c : cases) {
        int32_t a = read(doc, c.mode);
        ASSERT_NE(a, 0);
        EXPECT_EQ(xmlGetNumChilds(a), 1) << c.mode;
        EXPECT_EQ(data(xmlGetFChild(a)), c.want) << c.mode;
    }
    // Text made of nothing but blanks leaves no data node in mode 0, so b is the one child.
    int32_t a = read("<a> <b/> </a>", 0);
    EXPECT_EQ(xmlGetNumChilds(a), 1);
    EXPECT_STREQ(xmlGetNameValue(xmlGetFChild(a)), "b");
    // xml:space switches a subtree, and the mode returns after it.
    a = read("<a><p xml:space=\"preserve\"> <q/> </p><r> <s/> </r></a>", 2);
    ASSERT_NE(a, 0);
    int32_t p = xmlGetFChild(a);
    // Under "preserve" the blanks on both sides of q are nodes of their own, giving three
    // children. In r, outside that subtree, mode 2 drops them again and s remains alone.
    EXPECT_EQ(xmlGetNumChilds(p), 3);
    EXPECT_EQ(xmlGetNumChilds(xmlGetRSib(p)), 1);
}

TEST_F(XmlIo, ReadsStructureAttributesAndInstructions)
{
    std::string err;
    int32_t first = read("<?xml version=\"1.0\"?><!-- c --><!DOCTYPE r><r k=\"v&amp;w\" q='\"'>"
                         "t&lt;<![CDATA[<raw>]]>&#233;<?target some data?><e/></r>",
                         0, &err);
    ASSERT_NE(first, 0) << err;
    EXPECT_EQ(xmlGetParent(first), 0);
    EXPECT_EQ(xmlGetRSib(first), 0);
    EXPECT_STREQ(xmlGetAttributeValue(first, "k"), "v&w");
    EXPECT_STREQ(xmlGetAttributeValue(first, "q"), "\"");
    int32_t t = xmlGetFChild(first);
    // Text, entity, CDATA section and character reference join into one data node: "t<", then
    // "<raw>" taken literally, then é as its single Latin-1 byte.
    EXPECT_EQ(data(t), "t<<raw>\xe9");
    int32_t pi = xmlGetRSib(t);
    EXPECT_EQ(xmlGetType(pi), 4);
    EXPECT_EQ(data(pi), "target some data");
    EXPECT_EQ(write(pi, pi, 0), "<?xml version=\"1.0\"?><?target some data?>");
}

// What the writer makes, another reader (Python's) reads as it was meant:
// the processing instruction's target and data, attribute values with tab,
// line feed and carriage return, the escaped characters; and this reader
// reads it back to the same nodes.
TEST_F(XmlIo, WrittenDocumentReadsBackInAnotherReaderAndInThisOne)
{
    int32_t r = el("r");
    xmlNewNode("style href=\"a.css\" & more", r, ctx, 4);
    int32_t e = el("e", r);
    xmlSetAttribute(e, "v", "tab\there\nline\rcr <&>\"'", ctx);
    xmlNewData("text <&> \"'", e, ctx);
    std::string doc = write(r, r, 0);
    // A writable array, because mkstemp puts the chosen name in place of the X's and the command
    // and unlink need that name later.
    char path[] = "/tmp/xml_roundtrip_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The leading colons pick the system call; plain write would find the fixture's own helper.
    ASSERT_EQ(::write(fd, doc.data(), doc.size()), ssize_t(doc.size()));
    close(fd);
    // The script sits between single quotes for the shell, so it must use double quotes for its
    // own strings. The file name follows as its first argument.
    std::string cmd = std::string("python3 -c 'import sys, xml.dom.minidom as m\n"
                                  "d = m.parse(sys.argv[1]).documentElement\n"
                                  "p = d.firstChild; e = p.nextSibling\n"
                                  "print(repr((p.target, p.data, e.getAttribute(\"v\"), e.firstChild.data)))' ") +
                      path;
    FILE *py = popen(cmd.c_str(), "r");
    ASSERT_NE(py, nullptr);
    char line[1024] = "";
    // repr prints line breaks as backslash escapes, so the whole tuple arrives as one line and a
    // single fgets is enough.
    std::string out = fgets(line, sizeof line, py) ? line : "";
    // pclose waits for Python to end, so the file can be removed afterwards. A status other than
    // 0, such as from a missing python3 or a parse error, fails the test.
    EXPECT_EQ(pclose(py), 0) << doc;
    unlink(path);
    EXPECT_EQ(out, "('style', 'href=\"a.css\" & more', 'tab\\there\\nline\\rcr <&>\"\\'', 'text <&> \"\\'')\n")
        << doc;

    std::string err;
    int32_t back = read(doc, 0, &err);
    ASSERT_NE(back, 0) << err << doc;
    int32_t pi = xmlGetFChild(back);
    EXPECT_EQ(data(pi), "style href=\"a.css\" & more");
    EXPECT_STREQ(xmlGetAttributeValue(xmlGetRSib(pi), "v"), "tab\there\nline\rcr <&>\"'");
}

TEST_F(XmlIo, DepthLimit)
{
    auto nest = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += "<e>";
        for (int i = 0; i < n; ++i) s += "</e>";
        return s;
    };
    std::string err;
    // These two calls pin the limit from both sides: 254 nested elements are accepted and 255 are
    // refused. The message has no line and column, unlike those of the parser in the next test.
    EXPECT_NE(read(nest(254), 0, &err), 0) << err;
    EXPECT_EQ(read(nest(255), 0, &err), 0);
    EXPECT_EQ(err, "No more stack entries available");
}

TEST_F(XmlIo, BadInputGivesZeroAndTheParsersMessage)
{
    struct Case {
        std::string text;
        const char *starts;
    };
    // Lines count from 1 and columns from 0: in the first case the column 8 is the name in the end
    // tag, behind six characters of start tags and "</". The lone 0xE9 is refused although the
    // fixture has Latin-1 switched on, because a document without a declared encoding is read as
    // UTF-8. The last case grows tenfold per entity, from 10 characters in a to a billion in l,
    // and must end in an error.
    const Case cases[] = {
        {"<a><b></a>", "Line: 1;Col: 8; mismatched tag"},
        {"<a>\n<b>", "Line: 2;Col: 3; no element found"},
        {"", "Line: 1;Col: 0; no element found"},
        {"<a>\xe9</a>", "Line: 1;Col: 3; not well-formed"},
        {"<a>\xc3</a>", "Line: 1;Col: 3; not well-formed"},
        {"<a/>junk", "Line: 1;Col: 0; junk after document element"},
        {"<a/><b/>", "Line: 1;Col: 0; junk after document element"},
        {"<!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
         "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
         "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\"><!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">"
         "]><l>&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;</l>",
         "Line: 1;Col: "},
    };
    for (const Case &c : cases) {
        std::string err;
        EXPECT_EQ(read(c.text, 0, &err), 0) << c.text.substr(0, 20);
        // rfind with position 0 matches at the start or not at all, so this compares a prefix and
        // leaves the rest of the message open.
        EXPECT_EQ(err.rfind(c.starts, 0), 0u) << err;
    }
    // The error buffer's size bounds the message.
    char small[8];
    // Seven characters and the terminator fill the eight bytes, so the message ends after "Line:
    // 1".
    EXPECT_EQ(xmlReadBuffer("<a>", 3, small, sizeof small, ctx), 0);
    EXPECT_STREQ(small, "Line: 1");
}

TEST_F(XmlIo, TwoDocumentsInOneBuffer)
{
    // The second XML declaration marks where the first document ends. One call reads up to there
    // and returns a without failing on b.
    const std::string two = "<?xml version=\"1.0\"?><a/>\n<!-- x --><?pi d?>\n<?xml version=\"1.0\"?><b/>";
    std::string err;
    int32_t a = read(two, 0, &err);
    ASSERT_NE(a, 0) << err;
    EXPECT_STREQ(xmlGetNameValue(a), "a");
    // The instruction after the document element stays with it.
    EXPECT_EQ(xmlGetType(xmlGetRSib(a)), 4);
}

// Puts the content into a new file and removes it at the end of the scope, so whoever reads the
// file has to be done by then.
struct TempFile {
    char path[64] = "/tmp/xmlioXXXXXX";
    TempFile(const std::string &content)
    {
        int fd = mkstemp(path);
        // EXPECT and not ASSERT: a fatal assertion returns from the function, which does not
        // compile in a constructor.
        EXPECT_EQ(::write(fd, content.data(), content.size()), ssize_t(content.size()));
        close(fd);
    }
    ~TempFile() { unlink(path); }
};

TEST_F(XmlIo, TwoDocumentsOnAFileStreamAndAPipe)
{
    const std::string first = "<?xml version=\"1.0\"?>\n<a>1</a>\n";
    const std::string second = "<?xml version=\"1.0\"?>\n<b>2</b>\n";
    TempFile f(first + second);
    Stream *s = sopen(f.path, "r");
    ASSERT_NE(s, nullptr);
    char err[XML_ERROR_SIZE];
    int32_t a = xmlRead(s, err, sizeof err, ctx);
    ASSERT_NE(a, 0) << err;
    EXPECT_STREQ(xmlGetNameValue(a), "a");
    // The reader may take in more than one document, yet afterwards the stream has to stand right
    // behind the first, 31 bytes in, or the next xmlRead would miss the start of b.
    EXPECT_EQ(stream_stell(s, 0), int64_t(first.size()));
    int32_t b = xmlRead(s, err, sizeof err, ctx);
    ASSERT_NE(b, 0) << err;
    EXPECT_STREQ(xmlGetNameValue(b), "b");
    EXPECT_EQ(xmlRead(s, err, sizeof err, ctx), 0);
    sclose(s);

    // A pipe cannot seek: the bytes read past the first document go back
    // into the stream's buffer.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string both = first + second;
    // Both documents are small enough for the pipe's own buffer, so this write finishes before
    // there is a reader.
    ASSERT_EQ(::write(fds[1], both.data(), both.size()), ssize_t(both.size()));
    // Without closing the writing end the reader would wait for more bytes and not see the end of
    // the input.
    close(fds[1]);
    Stream *p = sdopen(fds[0], "r");
    ASSERT_NE(p, nullptr);
    a = xmlRead(p, err, sizeof err, ctx);
    ASSERT_NE(a, 0) << err;
    b = xmlRead(p, err, sizeof err, ctx);
    ASSERT_NE(b, 0) << err;
    EXPECT_STREQ(xmlGetNameValue(b), "b");
    sclose(p);
}

TEST_F(XmlIo, LargeDocumentAcrossChunksRoundTrips)
{
    // The text is laid out just as the compact writer does it, with double quotes, &amp; and no
    // blanks between elements, so the comparison at the end can be byte for byte.
    std::string doc = "<?xml version=\"1.0\"?><r>";
    while (doc.size() < 10u * 1024 * 1024) doc += "<i n=\"42\">text &amp; more</i>";
    doc += "</r>";
    TempFile f(doc);
    Stream *s = sopen(f.path, "r");
    char err[XML_ERROR_SIZE];
    int32_t r = xmlRead(s, err, sizeof err, ctx);
    sclose(s);
    ASSERT_NE(r, 0) << err;
    int n = xmlWriteBufferExt(nullptr, 0, r, r, 0);
    EXPECT_EQ(n, int(doc.size()));
    std::string out(size_t(n), '\0');
    EXPECT_EQ(xmlWriteBufferExt(out.data(), n, r, r, 0), n);
    EXPECT_EQ(out, doc);
}

TEST_F(XmlIo, MemoryStreamsSeekAndCount)
{
    char buf[8] = "abcdefg";
    XmlBufferStream b;
    xmlInitBufferStream(&b, buf, 7);
    const XmlStreamFunctions *fn = b.base.functions;
    // A position past the end is held at the length, 7. Whence 2 counts back from the end, so 2
    // gives 5; whence 1 goes on from there and is held at 7 again; an unknown whence returns 0.
    EXPECT_EQ(fn->Seek(&b.base, 100, 0), 7);
    EXPECT_EQ(fn->Seek(&b.base, 2, 2), 5);
    EXPECT_EQ(fn->Seek(&b.base, 100, 1), 7);
    EXPECT_EQ(fn->Seek(&b.base, 3, 9), 0);
    XmlSmartBufferStream c;
    xmlInitSmartBufferStream(&c, buf, 4);
    // This stream reports all six bytes as written and moves its position to 6, but stores the
    // four that fit. The e after them shows that nothing went past the given size.
    EXPECT_EQ(c.buffer.base.functions->Write(&c.buffer.base, "123456", 6), 6);
    EXPECT_EQ(c.buffer.base.functions->Tell(&c.buffer.base), 6);
    EXPECT_EQ(std::string(buf, 5), "1234e");
}

// The canonical form xmllint gives of a file, comments taken out (the
// reader keeps none); empty when xmllint is not there or refuses it.
std::string canonical(const std::string &path)
{
    std::string cmd = "xmllint --c14n '" + path + "' 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return {};
    std::string out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    // The output may be partial when xmllint fails, so it is dropped and the caller sees an empty
    // string.
    if (pclose(p) != 0) return {};
    // [^] also matches line feeds, and the lazy repeat stops at the first end mark, so two
    // comments are not taken as one. The optional line feed is the one the canonical form puts
    // after a comment ahead of the root.
    return std::regex_replace(out, std::regex("<!--[^]*?-->\\n?"), "");
}

TEST_F(XmlIo, RoundTripsGiveTheCanonicalFormOfXmllint)
{
    if (system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint not installed";
    const char *corpus[] = {
        "<?xml version=\"1.0\"?>\n<!-- head --><r a=\"1\" b='say \"hi\"' c=\"it's\">\n  <x>t &amp; &lt;u&gt;</x>\n</r>",
        "<r><![CDATA[<not a tag> & more]]><e/>tail</r>",
        "<r>&#65;&#x42;&#233;&#x20AC; &quot;q&quot; &apos;a&apos;</r>",
        "<r t=\"caf\xc3\xa9 \xe2\x82\xac \xe6\x97\xa5\xe6\x9c\xac\">\xf0\x9f\x98\x80 \xe6\x97\xa5</r>",
        "<a><b><c><d>deep</d></c></b><!-- c --><b2 x=\"&lt;&amp;&gt;\"/></a>",
    };
    for (const char *doc : corpus) {
        TempFile in(doc);
        std::string want = canonical(in.path);
        ASSERT_FALSE(want.empty()) << doc;
        char err[XML_ERROR_SIZE];
        // Mode 1 keeps the blanks between elements, which the canonical form keeps as well;
        // another mode would lose them and the forms would differ.
        int32_t r = xmlReadFromBufferExt(doc, int(std::strlen(doc)), err, sizeof err, 1, ctx, nullptr);
        ASSERT_NE(r, 0) << err;
        char buf[4096];
        int n = xmlWriteToBuffer(buf, sizeof buf, r, 0, 0, nullptr);
        ASSERT_GT(n, 0);
        TempFile out(std::string(buf, size_t(n)));
        // Quotes, CDATA sections, references and empty tags may come out differently from the
        // source, and the canonical form levels that. Characters outside Latin-1, such as the euro
        // sign, still have to survive.
        EXPECT_EQ(canonical(out.path), want) << doc;
    }
}

}  // namespace
