// XML calls and signatures of library functions as users make them: a
// library object and callers compiled with the real vic, run by the real
// vshell. Call documents are read from text, called, and written back with
// their result or error list; a signature's types make a call document
// that then runs.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/programs/vic_fixture.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The four signatures differ on purpose: add2 takes two values and returns a long, set7 writes
// through a reference and returns nothing, hello takes no arguments, and count takes two reference
// arrays. The call documents use the first three; count gives the signature test its array
// parameters.
const char *const kLibrary = R"4gl(
function extern long add2(long a, long b)
{
  return(a + b)
}
function extern set7(reference long x)
{
  x = 7
}
function extern string hello()
{
  return("hi")
}
function extern long count(reference long v(), reference string names())
{
  names = "done"
  return(v(2))
}
)4gl";

// Runs each call document of the program's list and logs its outcome and
// the document afterwards.
std::string caller_source(const std::vector<std::string> &documents)
{
  std::string s = "long doc, cnode, st\nstring out(4000), err(200)\nfunction main()\n{\n";
  for (const std::string &d : documents) {
    // Each document ends up inside a 4GL string literal in double quotes, so its attributes use
    // single quotes; a double quote in d would end the literal early. The doc element gives the
    // call a parent, under which the result tuple appears beside the constructor.
    s += "  doc = xmlreadfromstring(\"<doc>" + d + "</doc>\", err)\n";
    s += "  cnode = xmlgetfirstchild(doc)\n";
    s += "  st = xmlexecutedllmethod(cnode)\n";
    s += "  st = st * 1\n";
    s += "  xmlwritetostring(out, doc)\n";
    s += "  vsh.mesg$(sprintf$(\"st %d %s\", st, strip$(out)))\n";
  }
  // Handle 0 means no node; the call answers with a status, expected to be -3, and the program
  // goes on.
  s += "  vsh.mesg$(sprintf$(\"zero %d\", xmlexecutedllmethod(0)))\n}\n";
  return s;
}

// Joins the parts as raw markup, so method and parameters must already be well-formed elements or
// empty. The library name is fixed to tlclib; documents with another one or none are written out
// in full by the test.
std::string call_document(const std::string &language, const std::string &method, const std::string &parameters)
{
  return "<constructor language='" + language + "'><dll>tlclib</dll>" + method + parameters + "</constructor>";
}

// SetUp compiles tlclib before the test compiles and runs its callers, because a call looks the
// library up by the name in its document.
class XmlCallProgram : public ::testing::Test {
protected:
  vic_test::VicRoot v;

  void SetUp() override { compile("tlclib", kLibrary); }
  // The ASSERT leaves this helper, not the test that called it. After a failure in SetUp
  // GoogleTest skips the test body, but within a body the next statement still runs, so a later
  // failure can stem from a failed compile.
  void compile(const std::string &object, const std::string &text)
  {
    v.source(object + ".4gl", text);
    auto c = v.vic({"-o", object, object + ".4gl"});
    ASSERT_EQ(c.status, 0) << c.err << c.out << text;
  }
  std::string run(const std::string &object)
  {
    std::string messages, log;
    auto r = v.vshell(object, &messages, &log);
    EXPECT_EQ(r.status, 0) << r.err << log;
    return messages;
  }
};

TEST_F(XmlCallProgram, CallDocumentsGiveResultsOrErrorLists)
{
  // ADD2 in capitals finds add2, and the result carries the library's spelling: 3 + 4 comes back
  // as 7 under add2.
  const std::string ok = call_document("VornDLL", "<method scope='out' dt='i4'>ADD2</method>",
                                       "<parameters><a dt='i4'>3</a><b dt='i4'>4</b></parameters>");
  // The first four calls succeed. The others fail at different checks: language, argument count,
  // method name, dt of the method, scope and dt of an argument, missing dll, unknown dll, missing
  // constructor.
  const std::vector<std::string> documents = {
      ok,
      call_document("VornDLL", "<method>set7</method>", "<parameters><x dt='i4' scope='inout'>1</x></parameters>"),
      call_document("VornDLL", "<method scope='out'>hello</method>", ""),
      call_document("VornDLL", "<method>add2</method>", "<parameters><a dt='i4'>3</a><b dt='i4'>4</b></parameters>"),
      call_document("vorndll", "<method>add2</method>", ""),
      call_document("VornDLL", "<method>add2</method>", ""),
      call_document("VornDLL", "<method>nofun</method>", ""),
      call_document("VornDLL", "<method dt='zz'>add2</method>", ""),
      call_document("VornDLL", "<method>add2</method>", "<parameters><a dt='i4' scope='out'>3</a><b dt='i4'>4</b></parameters>"),
      call_document("VornDLL", "<method>add2</method>", "<parameters><a dt='qq'>3</a><b>4</b></parameters>"),
      "<constructor language='VornDLL'><method>add2</method></constructor>",
      "<constructor language='VornDLL'><dll>nosuch</dll><method>add2</method></constructor>",
      "<call/>",
  };
  compile("txqlc0100m000", caller_source(documents));
  std::string m = run("txqlc0100m000");
  // The fragments are looked up anywhere in the collected messages, so their order is not checked.
  // Quotes and angle brackets in error texts appear as entities because the errors are part of the
  // document when it is written.
  const char *const want[] = {
      "st 0 <?xml version=\"1.0\"?><doc><constructor",
      "<tuple><old><add2><add2>7</add2></add2></old></tuple></doc>",
      "<tuple><old><set7><x>7</x></set7></old></tuple></doc>",
      "<tuple><old><hello><hello>hi</hello></hello></old></tuple></doc>",
      // without scope on the method no return value
      "</constructor><tuple><old><add2/></old></tuple></doc>",
      "st -3 <?xml version=\"1.0\"?><doc><constructor language=\"vorndll\">",
      "<error TYPE=\"Enumeration\"><elem>attribute language has wrong value (not VornDLL)</elem></error>",
      "st -2 ", "<elem>Illegal number of args (0) for &apos;tlclib&apos;.&apos;add2&apos; expected 2</elem>",
      "<elem>methodName &apos;nofun&apos; unknown in dll &apos;tlclib&apos;</elem>",
      "<elem>wrong or unknown dt attribute (zz) in &lt;method&gt;</elem>",
      "<elem>error with argument &apos;a&apos; in &apos;tlclib&apos;.&apos;add2&apos;: scope mismatch callByRef is false</elem>",
      "<elem>error with argument &apos;a&apos; in &apos;tlclib&apos;.&apos;add2&apos;: wrong or unknown dt attribute (qq) in &lt;method&gt;</elem>",
      "<elem>tag &lt;constructor&gt;&lt;dll&gt; not found</elem>",
      "st -1 ", "<elem>can&apos;t load dll &apos;nosuch&apos;</elem>",
      "<elem>tag &lt;constructor&gt; not found</elem>",
      "zero -3\n",
  };
  for (const char *w : want) EXPECT_TRUE(has(m, w)) << w << "\n" << m;
}

TEST_F(XmlCallProgram, OnlyToolsObjectsMayCall)
{
  // From an allowed object this call ends in an argument-count error with an error list. Here the
  // status is -13 without an error element, so the caller is judged before the arguments are
  // counted.
  compile("tlcx0100m000", caller_source({call_document("VornDLL", "<method>add2</method>", "")}));
  std::string m = run("tlcx0100m000");
  EXPECT_TRUE(has(m, "st -13 <?xml version=\"1.0\"?><doc><constructor")) << m;
  EXPECT_FALSE(has(m, "<error")) << m;
}

TEST_F(XmlCallProgram, ASignaturesTypesMakeACallDocumentThatRuns)
{
  compile("txqls0100m000", R"4gl(
long sig, none
string out(4000)
function main()
{
  sig = xmldllsignature("tlclib")
  xmlwritetostring(out, sig)
  vsh.mesg$(strip$(out))
  none = xmldllsignature("nosuch")
  vsh.mesg$(sprintf$("none %d", none))
}
)4gl");
  std::string m = run("txqls0100m000");
  // By-value parameters have scope in, references inout. An array parameter adds arrayDepth, and
  // the string array declared without a length reports an elementSize of 32768.
  for (const char *w : {
           "<DllSignature><dllName>tlclib</dllName>",
           "<MethodSignature><methodName>add2</methodName><datatype>i4</datatype><Parameter><parameterName>a"
           "</parameterName><scope>in</scope><datatype>i4</datatype></Parameter><Parameter><parameterName>b",
           // a function without parameters
           "<MethodSignature><methodName>hello</methodName><datatype>string</datatype></MethodSignature>",
           "<Parameter><parameterName>x</parameterName><scope>inout</scope><datatype>i4</datatype></Parameter>",
           "<parameterName>v</parameterName><scope>inout</scope><datatype>i4</datatype><arrayDepth>1</arrayDepth>",
           "<parameterName>names</parameterName><scope>inout</scope><datatype>string</datatype><arrayDepth>1"
           "</arrayDepth><elementSize>32768</elementSize>",
           "none 0\n"})
    EXPECT_TRUE(has(m, w)) << w << "\n" << m;

  // The types of add2's parameters and result, copied into a call document.
  std::smatch s;
  // The match results point into the searched string, so text has to stay alive and unchanged
  // until the document is built.
  std::string text = m;
  // Group 1 is the result type, groups 2 and 3 are the first parameter's name and type, groups 4
  // and 5 the second's.
  std::regex method(R"(<methodName>add2</methodName><datatype>([^<]*)</datatype><Parameter><parameterName>(\w+)</parameterName><scope>\w+</scope><datatype>([^<]*)</datatype></Parameter><Parameter><parameterName>(\w+)</parameterName><scope>\w+</scope><datatype>([^<]*)</datatype>)");
  ASSERT_TRUE(std::regex_search(text, s, method)) << m;
  // Filled in from the match, parameter a carries 20 and b carries 22, both with dt i4, so the
  // call must answer 42.
  std::string document = call_document("VornDLL", "<method scope='out' dt='" + s[1].str() + "'>add2</method>",
                                       "<parameters><" + s[2].str() + " dt='" + s[3].str() + "'>20</" + s[2].str() +
                                           "><" + s[4].str() + " dt='" + s[5].str() + "'>22</" + s[4].str() +
                                           "></parameters>");
  compile("txqlt0100m000", caller_source({document}));
  std::string r = run("txqlt0100m000");
  EXPECT_TRUE(has(r, "st 0 ")) << r;
  EXPECT_TRUE(has(r, "<tuple><old><add2><add2>42</add2></add2></old></tuple>")) << r;
}

}  // namespace
