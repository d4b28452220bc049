// Trace switches: templates from the environment and at run time, their
// normalised form, the process-state, text and exit records they cause, the
// resources, the reader set-up that never writes, and held records that are
// written only when their operation lasted long enough.
//
// The switches are per process, so every case runs in a child of its own.
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "lib/al_1/resource.h"
#include "lib/al_1/tests/fork_child.h"
#include "lib/vlat/vlat.h"
#include "tests/support/vse_root.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct Rec {
    int kind;
    Bytes body;
};

int16_t subtype_of(const Rec &r)
{
    int16_t s;
    std::memcpy(&s, r.body.data(), 2);
    return s;
}

std::vector<Rec> read_file(const std::string &file)
{
    vlat_initiate_readonly();
    vlat_file_name(file.c_str());
    for (int k = 0; k < VLAT_KINDS; ++k) vlat_set_state(k, 32767);
    std::vector<Rec> out;
    uint32_t hid;
    int32_t pid;
    int kind, length;
    unsigned char *body;
    while (vlat_read(&hid, &pid, &kind, &body, &length) > 0)
        out.push_back({kind, Bytes(body, body + length)});
    return out;
}

// Failures recorded so far in the running test; a child compares against
// the count it inherited from its parent.
int failed_parts()
{
    const ::testing::TestResult *r = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int n = 0;
    for (int i = 0; i < r->total_part_count(); ++i) n += r->GetTestPartResult(i).failed();
    return n;
}

template <class Body>
void in_test_child(Body body)
{
    auto r = vse_test::in_child([&] {
        int before = failed_parts();
        body();
        return failed_parts() > before ? 1 : 0;
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

class VlatSwitch : public ::testing::Test {
protected:
    vse_test::VseRoot root;
    std::string file = root.path("tmp/trace");
    void SetUp() override
    {
        unsetenv("VLAT");
        unsetenv("VLATSEP");
        setenv("VLATLOG", file.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("VLAT");
        unsetenv("VLATSEP");
        unsetenv("VLATLOG");
    }
};

// The first template comes from VLAT at set-up, the others are applied in
// turn; `rc` is the result of the last one.
struct TemplateCase {
    std::vector<const char *> templates;
    const char *sep;
    int32_t state[VLAT_KINDS];
    int32_t threshold[VLAT_KINDS];
    const char *normalised;
    int rc;
};

constexpr int32_t OFF = -1;

const TemplateCase template_cases[] = {
    // The process kind is forced on when tracing starts and never shown.
    {{"sql 011 th 0.5"}, nullptr, {1, 0, 0, 0, 9}, {OFF, OFF, OFF, OFF, 500000},
     " sql 011 th 0.5", 0},
    {{"sql,011,th,0.5"}, ",", {1, 0, 0, 0, 9}, {OFF, OFF, OFF, OFF, 500000}, " sql 011 th 0.5", 0},
    // "default" clears everything first (the process kind too), "+default" adds.
    {{"sess 2 trans 4 th 3", "default"}, nullptr, {0, 1, 0, 0, 9}, {OFF, OFF, OFF, OFF, 1000000},
     " sess 01 th off sql 011 th 1", 0},
    {{"sess 2 trans 4 th 3", "+default"}, nullptr, {1, 3, 0, 4, 9},
     {OFF, OFF, OFF, 3000000, 1000000}, " sess 03 th off trans 04 th 3 sql 011 th 1", 0},
    // "+" only lowers a threshold, "-" only raises it.
    {{"sql 011 th 1", "+sql th 2"}, nullptr, {1, 0, 0, 0, 9}, {OFF, OFF, OFF, OFF, 1000000},
     " sql 011 th 1", 0},
    {{"sql 011 th 1", "-sql th 2"}, nullptr, {1, 0, 0, 0, 9}, {OFF, OFF, OFF, OFF, 2000000},
     " sql 011 th 2", 0},
    {{"sql 011 th 2", "+sql th 0.25"}, nullptr, {1, 0, 0, 0, 9}, {OFF, OFF, OFF, OFF, 250000},
     " sql 011 th 0.25", 0},
    {{"sql 011 th 2", "-sql th off"}, nullptr, {1, 0, 0, 0, 9}, {OFF, OFF, OFF, OFF, OFF},
     " sql 011 th off", 0},
    // "all 0" switches the process kind off too, and tracing stays activated.
    {{"sess 1", "all 0", "sess 1"}, nullptr, {0, 1, 0, 0, 0}, {OFF, OFF, OFF, OFF, OFF},
     " sess 01 th off", 0},
    {{"sess 1", "=off"}, nullptr, {0, 0, 0, 0, 0}, {OFF, OFF, OFF, OFF, OFF}, "", 0},
    // A keyword followed by more letters is an identifier and sets nothing.
    {{"", "sqlx"}, nullptr, {0, 0, 0, 0, 0}, {OFF, OFF, OFF, OFF, OFF}, "", 0},
    {{"", "s011"}, nullptr, {0, 0, 0, 0, 0}, {OFF, OFF, OFF, OFF, OFF}, "", 0},
    // Kinds by number, state words, reals, hexadecimal and octal.
    {{"", "t 4 s 3 th .5"}, nullptr, {1, 0, 0, 0, 3}, {OFF, OFF, OFF, OFF, 500000},
     " sql 03 th 0.5", 0},
    {{"", "sql 0x10 threshold 2 trans state 010 th 5."}, nullptr, {1, 0, 0, 8, 16},
     {OFF, OFF, OFF, 5000000, 2000000}, " trans 010 th 5 sql 020 th 2", 0},
    // Activation forces the process kind to 1 whatever the template gave it.
    {{"", "all 7 -retry 2 th default"}, nullptr, {1, 7, 5, 7, 7}, {OFF, OFF, OFF, OFF, OFF},
     " sess 07 th off retry 05 th off trans 07 th off sql 07 th off", 0},
    {{"", "sql 3 th 0 sess 1 th -1"}, nullptr, {1, 1, 0, 0, 3}, {OFF, OFF, OFF, OFF, 0},
     " sess 01 th off sql 03 th 0", 0},
    {{"", "sql 1 th default retry 1 th default"}, nullptr, {1, 0, 1, 0, 1},
     {OFF, OFF, OFF, OFF, 1000000}, " retry 01 th off sql 01 th 1", 0},
    {{"", "proc 1"}, nullptr, {1, 0, 0, 0, 0}, {OFF, OFF, OFF, OFF, OFF}, "", 0},
    {{"", "sess 1 +sess 6 -sess 2"}, nullptr, {1, 5, 0, 0, 0}, {OFF, OFF, OFF, OFF, OFF},
     " sess 05 th off", 0},
    // Syntax errors: what came before the error stays.
    {{"", "sess 1 sql"}, nullptr, {1, 1, 0, 0, 0}, {OFF, OFF, OFF, OFF, OFF}, " sess 01 th off", 1},
    {{"", "sess 1 t 9 s 1"}, nullptr, {1, 1, 0, 0, 0}, {OFF, OFF, OFF, OFF, OFF},
     " sess 01 th off", 1},
    {{"", "trans 1 th sess"}, nullptr, {1, 0, 0, 1, 0}, {OFF, OFF, OFF, OFF, OFF},
     " trans 01 th off", 1},
    {{"", "\"unterminated"}, nullptr, {0, 0, 0, 0, 0}, {OFF, OFF, OFF, OFF, OFF}, "", 1},
    {{"", "+"}, nullptr, {0, 0, 0, 0, 0}, {OFF, OFF, OFF, OFF, OFF}, "", 1},
};

TEST_F(VlatSwitch, TemplatesSwitchKindsAndThresholds)
{
    for (const TemplateCase &c : template_cases) {
        std::string label = c.templates.back();
        auto r = vse_test::in_child([&] {
            int before = failed_parts();
            setenv("VLAT", c.templates[0], 1);
            if (c.sep) setenv("VLATSEP", c.sep, 1);
            vlat_initiate();
            int rc = 0;
            for (size_t i = 1; i < c.templates.size(); ++i) rc = vlat_handle_template(c.templates[i]);
            EXPECT_EQ(rc, c.rc);
            for (int k = 0; k < VLAT_KINDS; ++k) {
                EXPECT_EQ(vlat_get_state(k), c.state[k]) << "kind " << k;
                EXPECT_EQ(vlat_get_threshold(k), c.threshold[k]) << "kind " << k;
            }
            EXPECT_STREQ(vlat_get_template(), c.normalised);
            char resource[512] = {};
            EXPECT_EQ(al_getres_by_name("vlat", resource), 1);
            EXPECT_STREQ(resource, c.normalised);
            // The normalised form is itself a template that gives the same.
            std::string form = c.normalised;
            EXPECT_EQ(vlat_handle_template(form.c_str()), 0);
            EXPECT_EQ(vlat_get_template(), form);
            for (int k = VLAT_KIND_SESS; k < VLAT_KINDS; ++k) EXPECT_EQ(vlat_get_state(k), c.state[k]);
            return failed_parts() > before ? 1 : 0;
        });
        EXPECT_EQ(r.status, 0) << "template '" << label << "'\n" << r.out;
    }
}

TEST_F(VlatSwitch, LogClauseNamesTheTraceFile)
{
    std::string plain = root.path("tmp/plain");
    std::string blank = root.path("tmp/with blank");
    in_test_child([&] {
        setenv("VLAT", ("log " + plain + " sess 1").c_str(), 1);
        vlat_initiate();
        EXPECT_EQ(std::string(vlat_get_file_name()), plain);
        EXPECT_EQ(vlat_get_state(VLAT_KIND_SESS), 1);
        EXPECT_EQ(vlat_handle_template(("logfile \"" + blank + "\" trans 1").c_str()), 0);
        EXPECT_EQ(std::string(vlat_get_file_name()), blank);
        EXPECT_EQ(vlat_get_state(VLAT_KIND_TRANS), 1);
        EXPECT_EQ(vlat_handle_template("log"), 1);
    });
    // The first state record went to the first file, the second to the other.
    EXPECT_TRUE(root.exists("tmp/plain"));
    EXPECT_TRUE(root.exists("tmp/with blank"));
    EXPECT_FALSE(root.exists("tmp/trace"));
}

std::vector<std::string> state_notices;
void note_state(const char *form) { state_notices.push_back(form); }

TEST_F(VlatSwitch, ChangesWriteStateRecordsAndTheExitRecordFollows)
{
    auto w = vse_test::in_child([&] {
        setenv("VLAT", "sql 011 th 0.5", 1);
        vlat_set_state_callback(note_state);
        vlat_initiate();
        vlat_handle_template("sql 011 th 0.5");   // no change: no record, no notice
        vlat_handle_template("+sess 1");
        bool ok = state_notices == std::vector<std::string>{" sql 011 th 0.5",
                                                            " sess 01 th off sql 011 th 0.5"};
        std::exit(ok ? 0 : 1);   // the exit record is written on the way out
        return 0;
    });
    ASSERT_EQ(w.status, 0);
    in_test_child([&] {
        std::vector<Rec> got = read_file(file);
        ASSERT_EQ(got.size(), 4u);
        EXPECT_EQ(subtype_of(got[0]), 0);   // start
        EXPECT_EQ(subtype_of(got[1]), 3);   // state
        EXPECT_STREQ(reinterpret_cast<const char *>(got[1].body.data()) + 4, " sql 011 th 0.5");
        EXPECT_EQ(subtype_of(got[2]), 3);
        EXPECT_STREQ(reinterpret_cast<const char *>(got[2].body.data()) + 4,
                     " sess 01 th off sql 011 th 0.5");
        EXPECT_EQ(subtype_of(got[3]), 1);   // exit
        EXPECT_EQ(got[3].body.size(), 12u);
        for (const Rec &r : got) EXPECT_EQ(r.kind, VLAT_KIND_PROC);
    });
}

TEST_F(VlatSwitch, WithoutTracingNothingIsWritten)
{
    in_test_child([&] {
        vlat_initiate();
        EXPECT_STREQ(vlat_get_template(), "");
        std::exit(0);
    });
    EXPECT_FALSE(root.exists("tmp/trace"));
}

std::string last_text;
void note_text(const char *text) { last_text = text; }

TEST_F(VlatSwitch, QuotedWordWritesATextRecord)
{
    auto w = vse_test::in_child([&] {
        setenv("VLAT", "\"hello world\"", 1);
        vlat_set_text_callback(note_text);
        vlat_initiate();
        bool ok = last_text == "hello world" && vlat_get_state(VLAT_KIND_PROC) == 0;
        ok = ok && vlat_handle_template("'it\\'s'") == 0 && last_text == "it\\'s";
        return ok ? 0 : 1;
    });
    ASSERT_EQ(w.status, 0);
    in_test_child([&] {
        std::vector<Rec> got = read_file(file);
        ASSERT_EQ(got.size(), 3u);   // start, two texts
        EXPECT_EQ(subtype_of(got[1]), 4);
        EXPECT_STREQ(reinterpret_cast<const char *>(got[1].body.data()) + 14, "hello world");
        EXPECT_EQ(got[1].body.size(), 14u + 12 + 2);
        EXPECT_STREQ(reinterpret_cast<const char *>(got[2].body.data()) + 14, "it\\'s");
    });
}

std::string last_file;
void note_file(const char *name) { last_file = name; }

TEST_F(VlatSwitch, ResourcesChangeTheSettingsAtRunTime)
{
    std::string other = root.path("tmp/other");
    in_test_child([&] {
        unsetenv("VLATLOG");
        vlat_initiate();
        vlat_set_log_file_callback(note_file);
        EXPECT_EQ(al_setres_by_name("vlat", "sess 1 sql 2 th 3", 1), 0);
        EXPECT_EQ(vlat_get_state(VLAT_KIND_SESS), 1);
        EXPECT_EQ(vlat_get_threshold(VLAT_KIND_SQL), 3000000);
        char value[512] = {};
        al_getres_by_name("vlat", value);
        EXPECT_STREQ(value, " sess 01 th off sql 02 th 3");
        EXPECT_EQ(al_setres_by_name("vlatlog", other.c_str(), 1), 0);
        EXPECT_EQ(last_file, other);
        EXPECT_EQ(std::string(vlat_get_file_name()), other);
        EXPECT_EQ(al_updreses_by_comstring("VLAT=trans", nullptr), 0);
        EXPECT_EQ(vlat_get_state(VLAT_KIND_TRANS), 0);
        EXPECT_EQ(vlat_get_state(VLAT_KIND_SESS), 1);   // "trans" alone is a syntax error
    });
    EXPECT_TRUE(root.exists("tmp/other"));   // the open file was reopened under the new name
}

TEST_F(VlatSwitch, ReaderSetUpNeverWrites)
{
    in_test_child([&] {
        int before = failed_parts();
        setenv("VLAT", "sess 1 \"text\"", 1);
        vlat_initiate_readonly();
        EXPECT_EQ(vlat_get_state(VLAT_KIND_SESS), 1);
        vlat_initiate();   // a second set-up does nothing
        EXPECT_EQ(vlat_handle_template("sql 1"), 0);
        std::exit(failed_parts() > before ? 1 : 0);
    });
    EXPECT_FALSE(root.exists("tmp/trace"));
}

TEST_F(VlatSwitch, HeldRecordIsWrittenWrappedOnlyWhenItLastedLongEnough)
{
    VlatTransCommit commit{0, 0, {}, 77, 0};
    Bytes body(18 + 4 + 2, 0);
    std::memcpy(body.data(), &commit, 18);
    std::memcpy(body.data() + 18, "loc", 4);
    auto w = vse_test::in_child([&] {
        setenv("VLAT", "trans 1 th 2", 1);
        vlat_initiate();
        VlatTime now, long_ago;
        vlat_get_time(&now);
        long_ago = now;
        long_ago.sec -= 3;
        int bad = 0;
        // A commit that took 3 seconds against 2: written once, then dropped.
        bad += vlat_threshold_save(VLAT_KIND_TRANS, 0, &long_ago, body.data(), 24) != 0;
        bad += vlat_threshold_check(VLAT_KIND_TRANS, 0) != 1;
        bad += vlat_threshold_check(VLAT_KIND_TRANS, 0) != 0;
        // One that took no time: not written.
        bad += vlat_threshold_save(VLAT_KIND_TRANS, 1, &now, body.data(), 24) != 0;
        bad += vlat_threshold_check(VLAT_KIND_TRANS, 1) != 0;
        // Threshold off: kept copies are dropped unwritten.
        bad += vlat_set_threshold(VLAT_KIND_TRANS, -5) != 2000000;
        bad += vlat_get_threshold(VLAT_KIND_TRANS) != -1;
        bad += vlat_threshold_save(VLAT_KIND_TRANS, 0, &long_ago, body.data(), 24) != 0;
        bad += vlat_threshold_check(VLAT_KIND_TRANS, 0) != 0;
        // The table grows past its first six entries.
        vlat_set_threshold(VLAT_KIND_TRANS, 0);
        for (int s = 10; s < 20; ++s)
            bad += vlat_threshold_save(VLAT_KIND_TRANS, s, &long_ago, body.data(), 24) != 0;
        for (int s = 19; s >= 10; --s) bad += vlat_threshold_check(VLAT_KIND_TRANS, s) != 1;
        bad += vlat_threshold_save(VLAT_KIND_TRANS, 0, &now, body.data(), VLAT_MAX_BODY) != -1;
        return bad;
    });
    ASSERT_EQ(w.status, 0);
    in_test_child([&] {
        std::vector<Rec> got = read_file(file);
        ASSERT_EQ(got.size(), 2u + 1 + 10);   // start, state, the commit, 10 more
        const Rec &r = got[2];
        EXPECT_EQ(r.kind, VLAT_KIND_TRANS);
        ASSERT_EQ(r.body.size(), 24u + 8);
        VlatWrapper wrapper;
        std::memcpy(&wrapper, r.body.data(), 8);
        EXPECT_EQ(wrapper.subtype, VLAT_THRESHOLD_SUBTYPE);
        EXPECT_GE(wrapper.duration, 3000000);
        EXPECT_LT(wrapper.duration, 3000000 + 10000000);
        EXPECT_EQ(Bytes(r.body.begin() + 8, r.body.end()), body);
        VlatTime *t = vlat_get_timestamp_from_buf(VLAT_KIND_TRANS, got[2].body.data());
        EXPECT_EQ(reinterpret_cast<unsigned char *>(t), got[2].body.data() + 12);
    });
}

}  // namespace
