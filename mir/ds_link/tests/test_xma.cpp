// The XMA bridge with a registered component: each operation of an
// xmaRequestEvent reaches its slot with the event's arguments, the data
// block only during the call; an operation outside 0..6 reaches none.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>

#include <string>
#include <vector>

#include "lib/al_1/stream.h"
#include "lib/ds_1/ds.h"
#include "mir/ds_link/ds_process.h"
#include "mir/ds_link/ds_xma.h"

namespace {

// Sends hand-built events through DsXMADispatchRequest to a table of recording functions, and
// checks the replies of the senders as trace text. Incoming calls gather in one global list and
// outgoing requests in one global string, which the tests clear before they compare. The
// registered vector, the message handler and the trace switch outlive a single call, so each test
// that sets them puts them back at its end. The last test joins both directions: a loaded library
// receives the events and answers through the same senders.
struct Call {
    int slot, pid, object, context;
    std::string text, data;
};
// Global because the vector holds plain function pointers: a lambda converts to one only when it
// captures nothing, so the recorder has no other place to store its calls.
std::vector<Call> calls;

// Copies the block, so the record stays valid after the call returns. Null data and a length of
// zero or less both become an empty string, and the tests cannot tell them apart.
std::string bytes(const void *data, int length)
{
    return data && length > 0 ? std::string(static_cast<const char *>(data), size_t(length)) : std::string();
}

// The first number each function records is its slot, equal to the DsNmode value that selects it.
// Arguments a slot does not receive are recorded as 0: process and object for OpenConnection,
// object for CloseConnection.
const DsXMABridgeFunctionVector recorder = {
    .OpenConnection = [](int context) { calls.push_back({0, 0, 0, context, "", ""}); },
    .CreateObject = [](int pid, int object, int context, const char *name) {
        // The name becomes a std::string, which must not be built from null, so a create event
        // sent to this recorder needs a text.
        calls.push_back({1, pid, object, context, name, ""});
    },
    .GetObjectRef = [](int pid, int object, int context) { calls.push_back({2, pid, object, context, "", ""}); },
    .BindToObjectRef = [](int pid, int object, int context, const void *data, int length) {
        calls.push_back({3, pid, object, context, "", bytes(data, length)});
    },
    .Invoke = [](int pid, int object, int context, const char *method, const void *data, int length) {
        calls.push_back({4, pid, object, context, method, bytes(data, length)});
    },
    .Release = [](int pid, int object, int context) { calls.push_back({5, pid, object, context, "", ""}); },
    .CloseConnection = [](int pid, int context) { calls.push_back({6, pid, 0, context, "", ""}); },
};

// An xmaRequestEvent for process 4, object 8 with the given attributes
// (mode < -100: no DsNmode).
void dispatch(int mode, int context, const char *text, const char *data)
{
    // The element, its attribute block and the strings are only pointed to, and the first two end
    // with this function. That is enough because the recorder copies what it keeps during the
    // dispatch.
    DsEventElement element = {};
    DsEventAttr block = {};
    element.event.word[0] = DsNxmaRequestEvent;
    element.event.word[1] = 4;
    element.event.word[2] = 8;
    element.attributes = &block;
    auto add = [&](int id, intptr_t value, int length) {
        // The count is both the next free index and the number of slots in use, so attributes lie
        // without gaps in the order added. One event gets at most four. The value field carries
        // either an integer or a pointer cast to intptr_t.
        block.slots[block.count++] = DsTdata{id, 0, length, value};
    };
    // A mode of -1 still becomes an attribute, which the out-of-range case relies on; only values
    // of -100 and below leave it out.
    if (mode > -100) add(DsNmode, mode, 4);
    // Context 0 is sent as no attribute at all, and the slot is still expected to receive 0.
    if (context) add(DsNcontext, context, 4);
    // The length leaves out the terminating zero: "Sheet" is sent with length 5.
    if (text) add(DsNstring, reinterpret_cast<intptr_t>(text), int(std::strlen(text)));
    if (data) add(DsNdata, reinterpret_cast<intptr_t>(data), int(std::strlen(data)));
    DsXMADispatchRequest(&element);
}

TEST(Xma, EachOperationReachesItsSlotWithTheEventsArguments)
{
    calls.clear();
    SetDsXMABridgeFunctionVector(&recorder);
    dispatch(0, 3, nullptr, nullptr);
    // CreateObject takes a name but no data, so the data sent along must not show up in the
    // record. The bind event below checks the reverse, with an unused text.
    dispatch(1, 0, "Sheet", "ignored");
    dispatch(2, 5, nullptr, nullptr);
    dispatch(3, 5, "ignored", "ref");
    dispatch(-1000, 5, "Run", "args");   // no mode: Invoke
    dispatch(5, 5, nullptr, nullptr);
    dispatch(6, 3, nullptr, nullptr);
    dispatch(7, 3, nullptr, nullptr);    // dropped
    dispatch(-1, 3, nullptr, nullptr);   // dropped
    // Reset before the first ASSERT, which leaves the test at once on failure and would keep the
    // recorder registered for the tests that follow.
    ResetDsXMABridgeFunctionVector();
    // Nine events less the two dropped ones give seven calls. This has to be an ASSERT, as the
    // loop below indexes calls up to 6.
    ASSERT_EQ(calls.size(), 7u);
    const Call want[] = {
        {0, 0, 0, 3, "", ""},      {1, 4, 8, 0, "Sheet", ""}, {2, 4, 8, 5, "", ""},    {3, 4, 8, 5, "", "ref"},
        {4, 4, 8, 5, "Run", "args"}, {5, 4, 8, 5, "", ""},     {6, 4, 0, 3, "", ""},
    };
    for (size_t i = 0; i < 7; i++) {
        EXPECT_EQ(calls[i].slot, want[i].slot) << i;
        EXPECT_EQ(calls[i].pid, want[i].pid) << i;
        EXPECT_EQ(calls[i].object, want[i].object) << i;
        EXPECT_EQ(calls[i].context, want[i].context) << i;
        EXPECT_EQ(calls[i].text, want[i].text) << i;
        EXPECT_EQ(calls[i].data, want[i].data) << i;
    }
}

TEST(Xma, RegisteringCopiesTheVectorAndANullSlotStillAnswers)
{
    calls.clear();
    DsXMABridgeFunctionVector v = recorder;
    SetDsXMABridgeFunctionVector(&v);
    v.GetObjectRef = nullptr;   // the registered copy is not changed
    dispatch(2, 1, nullptr, nullptr);
    // One call shows that the slot was still filled. Had the link kept a pointer to v, it would
    // have found the null set above.
    EXPECT_EQ(calls.size(), 1u);
    DsXMABridgeFunctionVector holes = recorder;
    holes.Release = nullptr;
    // Registering again replaces the earlier vector without a reset in between.
    SetDsXMABridgeFunctionVector(&holes);
    calls.clear();
    dispatch(5, 1, nullptr, nullptr);   // the "not running" reply, no call
    EXPECT_TRUE(calls.empty());
    ResetDsXMABridgeFunctionVector();
}

// The message handler appends here, so the replies to several events can be compared as one text
// in the order they were sent.
std::string traced;
void trace(const char *text) { traced += text; }

// Each sender's XmaReply as the request trace shows it.
TEST(Xma, SendersBuildTheirRepliesWithTheAttributesGiven)
{
    DsCheckTables();
    // Nothing arrives on the input and the written requests are discarded, so the trace is the
    // only result to check.
    DsSetStreams(sopen("/dev/null", "r"), sopen("/dev/null", "w"));
    DsSetMessageHandler(trace);
    DsMessagePrint(1);
    struct Case {
        // The senders differ in their parameters; wrapping each call in a lambda without captures
        // gives them one common type for the table.
        void (*send)();
        const char *want;
    };
    // A reply names its operation in DsNmode, except for Invoke, which has none, just as an event
    // without a mode means Invoke. A context of 0 is left out, as the CreateObject case shows.
    // Error replies add the code and the text behind the other attributes.
    static const Case cases[] = {
        {[] { DsXMASendOpenConnectionResult(4, 9); },
         "** Request XmaReply send to process 4,object 0\n  attribute           DsNcontext : (long)\t=9\n"
         "  attribute              DsNmode : (int)\t=0\n"},
        {[] { DsXMASendCreateObjectResult(4, 8, 0); },
         "** Request XmaReply send to process 4,object 8\n  attribute              DsNmode : (int)\t=1\n"},
        {[] { DsXMASendGetObjectRefResult(4, 8, 9, "ref", 3); },
         "** Request XmaReply send to process 4,object 8\n  attribute           DsNcontext : (long)\t=9\n"
         "  attribute              DsNmode : (int)\t=2\n  attribute              DsNdata : (void *)(3)=\"ref\"\n"},
        {[] { DsXMASendBindToObjectRefResult(4, 8, 9); },
         "** Request XmaReply send to process 4,object 8\n  attribute           DsNcontext : (long)\t=9\n"
         "  attribute              DsNmode : (int)\t=3\n"},
        {[] { DsXMASendInvokeResult(4, 8, 9, "out", 3); },
         "** Request XmaReply send to process 4,object 8\n  attribute           DsNcontext : (long)\t=9\n"
         "  attribute              DsNdata : (void *)(3)=\"out\"\n"},
        {[] { DsXMASendReleaseResult(4, 8, 9); },
         "** Request XmaReply send to process 4,object 8\n  attribute           DsNcontext : (long)\t=9\n"
         "  attribute              DsNmode : (int)\t=5\n"},
        {[] { DsXMASendCloseConnectionResult(4, 9); },
         "** Request XmaReply send to process 4,object 0\n  attribute           DsNcontext : (long)\t=9\n"
         "  attribute              DsNmode : (int)\t=6\n"},
        {[] { DsXMASendOpenConnectionError(9, 7, "no"); },
         "** Request XmaReply send to process 0,object 0\n  attribute           DsNcontext : (long)\t=9\n"
         "  attribute              DsNmode : (int)\t=0\n  attribute             DsNerror : (long)\t=7\n"
         "  attribute            DsNstring : (char *)(2)=\"no\"\n"},
        {[] { DsXMASendInvokeError(4, 8, 9, 7, "no"); },
         "** Request XmaReply send to process 4,object 8\n  attribute           DsNcontext : (long)\t=9\n"
         "  attribute             DsNerror : (long)\t=7\n  attribute            DsNstring : (char *)(2)=\"no\"\n"},
        {[] { DsXMASendCloseConnectionError(4, 9, 7, "no"); },
         "** Request XmaReply send to process 4,object 0\n  attribute           DsNcontext : (long)\t=9\n"
         "  attribute              DsNmode : (int)\t=6\n  attribute             DsNerror : (long)\t=7\n"
         "  attribute            DsNstring : (char *)(2)=\"no\"\n"},
    };
    for (const Case &c : cases) {
        traced.clear();
        c.send();
        EXPECT_EQ(traced, c.want);
    }
    DsMessagePrint(0);
    DsSetMessageHandler(nullptr);
}

// The test component loaded as a library: it registers itself, every slot
// gets the event's arguments and answers through its sender.
TEST(Xma, ALoadedComponentIsCalledAndAnswersThroughTheSenders)
{
    // RTLD_NOW resolves the library's symbols here, so a missing one fails the load and not a
    // later call. RTLD_LOCAL keeps its names out of the global lookup, so they are found through
    // the handle.
    void *library = dlopen(XMA_COMPONENT, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    // The compiler cannot check these casts: the signatures must match the library's own
    // definitions.
    auto start = reinterpret_cast<void (*)()>(dlsym(library, "xma_component_start"));
    auto calls_of = reinterpret_cast<const char *(*)()>(dlsym(library, "xma_component_calls"));
    ASSERT_TRUE(start && calls_of);
    DsCheckTables();
    DsSetStreams(sopen("/dev/null", "r"), sopen("/dev/null", "w"));
    DsSetMessageHandler(trace);
    DsMessagePrint(1);
    traced.clear();
    // Has to come before the first dispatch, since it registers the component's vector.
    start();
    dispatch(0, 3, nullptr, nullptr);
    dispatch(1, 3, "Sheet", nullptr);
    dispatch(2, 3, nullptr, nullptr);
    dispatch(3, 3, nullptr, "ref-1");
    dispatch(4, 3, "Run", "args");
    dispatch(5, 3, nullptr, nullptr);
    dispatch(6, 3, nullptr, nullptr);
    dispatch(9, 3, nullptr, nullptr);   // no such operation: no call, no reply
    EXPECT_STREQ(calls_of(),
                 "OpenConnection 0 0 3\nCreateObject 4 8 3 text=Sheet\nGetObjectRef 4 8 3\n"
                 "BindToObjectRef 4 8 3 data=ref-1\nInvoke 4 8 3 text=Run data=args\nRelease 4 8 3\n"
                 "CloseConnection 4 0 3\n");
    // Seven replies for eight events. The first goes to process 0 although its event named process
    // 4, because OpenConnection is handed the context alone.
    EXPECT_EQ(traced,
              "** Request XmaReply send to process 0,object 0\n  attribute           DsNcontext : (long)\t=3\n"
              "  attribute              DsNmode : (int)\t=0\n"
              "** Request XmaReply send to process 4,object 8\n  attribute           DsNcontext : (long)\t=3\n"
              "  attribute              DsNmode : (int)\t=1\n"
              "** Request XmaReply send to process 4,object 8\n  attribute           DsNcontext : (long)\t=3\n"
              "  attribute              DsNmode : (int)\t=2\n  attribute              DsNdata : (void *)(5)=\"ref-1\"\n"
              "** Request XmaReply send to process 4,object 8\n  attribute           DsNcontext : (long)\t=3\n"
              "  attribute              DsNmode : (int)\t=3\n"
              "** Request XmaReply send to process 4,object 8\n  attribute           DsNcontext : (long)\t=3\n"
              "  attribute              DsNdata : (void *)(4)=\"args\"\n"
              "** Request XmaReply send to process 4,object 8\n  attribute           DsNcontext : (long)\t=3\n"
              "  attribute              DsNmode : (int)\t=5\n"
              "** Request XmaReply send to process 4,object 0\n  attribute           DsNcontext : (long)\t=3\n"
              "  attribute              DsNmode : (int)\t=6\n");
    // Unregistered before the library goes: later requests get the error reply.
    ResetDsXMABridgeFunctionVector();
    DsMessagePrint(0);
    DsSetMessageHandler(nullptr);
    // The functions found by dlsym are gone after this, so the call list had to be read earlier.
    dlclose(library);
}

}  // namespace
