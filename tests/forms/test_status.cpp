// The status bar against the test display server: a field is sent only
// when its text changes, field 1 always shows the process, numbers outside
// 1..5 change nothing, two processes on one main window mark each other
// for a redraw, a server of type 4 takes no status.on, and a right-to-left
// language numbers the fields from the right.
#include <gtest/gtest.h>

#include <fstream>

#include "lib/mb/zss_locale.h"
#include "mir/ds_link/ui_status.h"
#include "tests/forms/session.h"

namespace {

// The requests of a log that concern the status bar, one per line with
// their attribute values.
std::string status_requests(const std::string &log)
{
    // The log gives a request one header line and then a line per attribute. current gathers them
    // into one line, and keep tells whether the request is one of the two wanted kinds.
    std::string out, current;
    bool keep = false;
    size_t start = 0;
    // A request is complete only when the next header or the end of the log is reached, so it is
    // written out then, and both variables are reset.
    auto flush = [&] {
        if (keep) out += current + "\n";
        current.clear();
        keep = false;
    };
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        // A last line without a newline is still read: end becomes the log's size, start moves
        // past it and the loop ends.
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(start, end - start);
        start = end + 1;
        if (line.rfind("** Request ", 0) == 0) {
            flush();
            // The prefix "** Request " is 11 characters long, so the name starts at 11 and runs to
            // the next blank, or to the end of the line if there is none.
            std::string name = line.substr(11, line.find(' ', 11) - 11);
            keep = name == "SetStatusField" || name == "ChangeMainWindow";
            current = name;
        } else if (keep && line.rfind("  attribute", 0) == 0) {
            size_t colon = line.find(':');
            std::string attribute = line.substr(11, colon - 11);
            attribute.erase(0, attribute.find_first_not_of(' '));
            attribute.erase(attribute.find_last_not_of(' ') + 1);
            // The search for "=" starts at the colon, and everything behind it is kept, quotes
            // included. The name loses its first three characters below, so xxxtype with the value
            // 44 adds " type=44".
            std::string value = line.substr(line.find('=', colon) + 1);
            current += " " + attribute.substr(3) + "=" + value;
        }
    }
    // No header follows the last request, so it has to be written out here.
    flush();
    return out;
}

struct Record {
    std::string results, requests;
    int status;
};

// Runs the body in a session of its own and returns what it wrote to out, together with the status
// bar requests the server logged.
Record run(const std::vector<std::string> &server_args, bool right_to_left,
           const std::function<void(forms_test::Caller &, ProcessHeader *, std::string &)> &body)
{
    vse_test::VseRoot root;
    std::vector<std::string> args = {"-manual", "-log", root.path("server.log")};
    args.insert(args.end(), server_args.begin(), server_args.end());
    std::string results = root.path("results");
    Record r;
    r.status = forms_test::run_session(root, args, [&](forms_test::Caller &c, ProcessHeader *p) {
        // Set before the body runs, so that its first status call already numbers from the right.
        if (right_to_left) locale.locale_flags |= ZSS_LOCALE_RTL;
        // This is the name field 1 is expected to show for the session's process.
        std::strcpy(p->object_name, "ostat");
        std::string out;
        body(c, p, out);
        std::ofstream(results) << out;
    });
    r.results = root.read("results");
    r.requests = status_requests(root.read("server.log"));
    return r;
}

std::string flags(const ProcessHeader *p) { return std::to_string(p->status_bar_flags) + "\n"; }

// A second process on the same main window.
ProcessHeader *neighbour(ProcessHeader *p)
{
    // Static, because the process table is given its address and the caller goes on using it after
    // this function returns. The caller takes it out of the table again.
    static ProcessHeader other{};
    other.pid = 5;
    other.main_window = p->main_window;
    std::strcpy(other.object_name, "oother");
    // The two names differ so that the requests tell them apart: field 1 shows "mmenu", the
    // session code, and not "oother".
    std::strcpy(other.session_code, "mmenu");
    add_process_to_table(&other);
    return &other;
}

TEST(StatusBar, FieldsAreSentWhenTheyChange)
{
    Record r = run({}, false, [](forms_test::Caller &c, ProcessHeader *p, std::string &out) {
        set_status_bar();
        out += flags(p);
        c.call("status.mess", {c.str("before on")});   // not sending yet: nothing
        c.call("status.on");
        out += flags(p);
        c.call("status.mess", {c.str("hello")});
        c.call("status.mess", {c.str("hello")});
        c.call("status.field", {c.lng(6), c.str("x")});
        c.call("status.field", {c.lng(0), c.str("x")});
        c.call("status.field", {c.lng(1), c.str("x")});
        // Cut to 15 characters, which leaves "a text wider th".
        c.call("status.field", {c.lng(5), c.str("a text wider than fifteen columns")});
        // Fields 3 and 4 have held no text yet, so the empty text is no change and neither appears
        // among the requests.
        c.call("status.field", {c.lng(3), c.lng(0)});   // text number 0: the empty text
        c.call("status.field", {c.lng(4), c.lng(0)});
        out += flags(p);
        c.call("status.off");
        c.call("status.mess", {c.str("after off")});
        out += flags(p);
    });
    EXPECT_EQ(r.status, 0);
    // status.on adds 2 to the 1 left by set_status_bar, showing the fields adds 8 to make 11, and
    // status.off takes the 2 away, leaving 9.
    EXPECT_EQ(r.results, "1\n3\n11\n9\n");
    // Field numbers are one lower on the wire: status.mess writes field 2, sent as 1. The second
    // "hello", fields 0 and 6 and the texts outside status.on and status.off send nothing, and the
    // "x" for field 1 gives way to "ostat".
    EXPECT_EQ(r.requests,
              "ChangeMainWindow type=44\n"
              "SetStatusField fieldNumber=1 string=\"hello\"\n"
              "SetStatusField fieldNumber=0 string=\"ostat\"\n"
              "SetStatusField fieldNumber=4 string=\"a text wider th\"\n");
}

TEST(StatusBar, TwoProcessesRedrawEachOther)
{
    Record r = run({}, false, [](forms_test::Caller &c, ProcessHeader *p, std::string &out) {
        ProcessHeader *b = neighbour(p);
        c.call("status.on", {c.lng(1)});   // only this process
        out += flags(p) + flags(b);
        c.call("status.on");               // every process on the main window
        out += flags(p) + flags(b);
        c.call("status.mess", {c.str("from A")});
        out += flags(b);                   // writing a field marks nobody
        // A restore sends all five fields, unchanged and empty ones too. It adds 8 to the flags of
        // p (3 to 11) and marks b with 4 (2 to 6).
        restore_status_fields(p);
        out += flags(p) + flags(b);
        // Called directly with b, since the built-ins called through c act on p here.
        process_status(b, 2, "from B", 0);
        // The mark goes the other way now: b loses its 4 and gains 8 (6 to 10), while p is marked
        // with 4 (11 to 15).
        restore_status_fields(b);          // field 1 first, then 2 to 5
        out += flags(p) + flags(b);
        // With the argument 1 only p loses its 2 (15 to 13); b stays at 10.
        c.call("status.off", {c.lng(1)});
        out += flags(p) + flags(b);
        remove_process_from_table(b);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.results, "3\n0\n3\n2\n2\n11\n6\n15\n10\n13\n10\n");
    EXPECT_EQ(r.requests,
              "SetStatusField fieldNumber=1 string=\"from A\"\n"
              "SetStatusField fieldNumber=0 string=\"ostat\"\n"
              "SetStatusField fieldNumber=1 string=\"from A\"\n"
              "SetStatusField fieldNumber=2 string=\"\"\n"
              "SetStatusField fieldNumber=3 string=\"\"\n"
              "SetStatusField fieldNumber=4 string=\"\"\n"
              "SetStatusField fieldNumber=1 string=\"from B\"\n"
              "SetStatusField fieldNumber=0 string=\"mmenu\"\n"
              "SetStatusField fieldNumber=1 string=\"from B\"\n"
              "SetStatusField fieldNumber=2 string=\"\"\n"
              "SetStatusField fieldNumber=3 string=\"\"\n"
              "SetStatusField fieldNumber=4 string=\"\"\n");
}

TEST(StatusBar, AServerOfTypeFourHasNoStatusLine)
{
    Record r = run({"-type", "4"}, false, [](forms_test::Caller &c, ProcessHeader *p, std::string &out) {
        c.call("status.on");
        out += flags(p);
        c.call("status.mess", {c.str("unseen")});
        // status.on has not set this bit on type 4, so it is set by hand. Otherwise the flags
        // would read 1 whether or not status.off had done anything.
        p->status_bar_flags |= 0x2;
        c.call("status.off");   // acts on type 4 too
        out += flags(p);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.results, "1\n1\n");
    EXPECT_EQ(r.requests, "");
}

TEST(StatusBar, RightToLeftNumbersFieldsFromTheRight)
{
    // Field n is sent as 5 - n here instead of n - 1: field 1 goes out as 4 and field 5 as 0. The
    // body writes no results, so only the requests are compared.
    Record r = run({}, true, [](forms_test::Caller &c, ProcessHeader *, std::string &) {
        c.call("status.on");
        c.call("status.field", {c.lng(1), c.str("")});
        c.call("status.field", {c.lng(5), c.str("last")});
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.requests,
              "SetStatusField fieldNumber=4 string=\"ostat\"\n"
              "SetStatusField fieldNumber=0 string=\"last\"\n");
}

}  // namespace
