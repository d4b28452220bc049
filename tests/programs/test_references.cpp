// Built-ins against independent references, as a 4GL program meets them:
// a generated program is compiled by the real vic and run by the real
// vshell, and what it logs is compared with what Python computes for the
// same input (zoneinfo for local times, the proleptic Gregorian ordinal of
// datetime for day numbers). The cases come from a fixed seed; a failing
// line names its case.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/programs/vic_fixture.h"

namespace fs = std::filesystem;

namespace {

// Compiles and runs one program; its logged messages.
std::string run_4gl(vic_test::VicRoot &v, const std::string &name, const std::string &text)
{
    v.source(name + ".4gl", text);
    auto c = v.vic({"-o", name, name + ".4gl"});
    EXPECT_EQ(c.status, 0) << c.err;
    std::string messages, log;
    auto r = v.vshell(name, &messages, &log);
    EXPECT_EQ(r.status, 0) << r.err << log;
    return messages;
}

// Runs a Python script with its arguments; its standard output.
std::string run_python(const std::string &script, const std::vector<std::string> &args)
{
    std::vector<std::string> a = {"-c", script};
    a.insert(a.end(), args.begin(), args.end());
    auto r = vse_test::run_program("/usr/bin/python3", a, "", {}, 120);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Compares two line lists; the case of each differing line is named.
void expect_same_lines(const std::string &ours, const std::string &reference, const std::vector<std::string> &cases)
{
    std::vector<std::string> a = lines_of(ours), b = lines_of(reference);
    ASSERT_EQ(a.size(), cases.size()) << ours;
    ASSERT_EQ(b.size(), cases.size()) << reference;
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(a[i], b[i]) << cases[i];
}

// A local time of a zone and how its daylight-saving state is given: -1
// unknown (three arguments), 0 "DST_OFF", 1 "DST_ON".
struct LocalTime {
    int year, month, day, seconds, flag;
};

const char *kZoneReference = R"(
import sys
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo
zone = ZoneInfo(sys.argv[1])
for line in open(sys.argv[2]):
    y, m, d, secs, flag = map(int, line.split())
    naive = datetime(y, m, d) + timedelta(seconds=secs)
    local = (naive - datetime(1970, 1, 1)) // timedelta(seconds=1)
    if flag < 0:
        a = int(naive.replace(tzinfo=zone, fold=0).timestamp())
        b = int(naive.replace(tzinfo=zone, fold=1).timestamp())
        # A wall-clock time in a gap, with its state unknown, has no answer.
        back = datetime.fromtimestamp(a, zone).replace(tzinfo=None)
        print("0 %d" % a if back == naive else "-1")
    else:
        # A known state reads the wall-clock time in that state: the
        # standard offset of the day, plus the hour of summer time for DST_ON.
        noon = datetime(y, m, d, 12, tzinfo=zone)
        standard = (noon.utcoffset() - noon.dst()) // timedelta(seconds=1)
        print("0 %d" % (local - standard - (3600 if flag else 0)))
)";

}  // namespace

// local.to.utc in two zones of the time-zone database, over the spring and
// autumn changes of many years: the gap with a known state gives the time
// of the other offset, the gap with an unknown state gives -1, and every
// other time the UTC time zoneinfo gives. (Wall-clock times that occur
// twice are asked with a known state only.)
TEST(References, LocalToUtcAgreesWithZoneinfo)
{
    vic_test::VicRoot v;
    for (const char *zone : {"Europe/Amsterdam", "America/New_York"}) {
        fs::path from = fs::path("/usr/share/zoneinfo") / zone;
        if (!fs::exists(from)) GTEST_SKIP() << "no " << from;
        fs::path to = fs::path(v.root.path("lib/zoneinfo")) / zone;
        fs::create_directories(to.parent_path());
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    }
    std::mt19937 random(4);
    for (const char *zone : {"Europe/Amsterdam", "America/New_York"}) {
        std::vector<LocalTime> times;
        auto add = [&](LocalTime t) { times.push_back(t); };
        for (int i = 0; i < 240; ++i) {
            int year = 1981 + int(random() % 56);
            int month = int(random() % 4) == 0 ? 1 + int(random() % 12) : (random() % 2 ? 3 : (random() % 2 ? 10 : 11));
            int day = 1 + int(random() % 28);
            int seconds = int(random() % 5) == 0 ? int(random() % 86400) : int(random() % (5 * 3600));
            add({year, month, day, seconds, int(random() % 3) - 1});
        }
        // The gaps and doubled hours of 2021, in every state.
        for (auto [m, d] : std::vector<std::pair<int, int>>{{3, 28}, {3, 14}, {10, 31}, {11, 7}})
            for (int flag : {-1, 0, 1})
                for (int s : {5400, 7200, 9000, 10799}) add({2021, m, d, s, flag});
        std::string list, source = "long u, st, n, y, m, d, s, f\nstring line(40)\n\nfunction main()\n{\n";
        source += std::string("  st = set.time.zone(\"") + zone + "\")\n";
        source += "  n = seq.open(\"times.txt\", \"r\")\n"
                  "  while seq.gets(line, 40, n) = 0\n"
                  "    y = lval(line(1; 4))\n    m = lval(line(6; 2))\n    d = lval(line(9; 2))\n    s = lval(line(12; 6))\n    f = lval(line(19; 2))\n"
                  "    u = 0\n"
                  "    if f < 0 then\n"
                  "      st = local.to.utc(date.to.num(y, m, d), s, u)\n"
                  "    else\n"
                  "      if f = 1 then\n"
                  "        st = local.to.utc(date.to.num(y, m, d), s, u, \"DST_ON\")\n"
                  "      else\n"
                  "        st = local.to.utc(date.to.num(y, m, d), s, u, \"DST_OFF\")\n"
                  "      endif\n"
                  "    endif\n"
                  "    if st = 0 then\n      vsh.mesg$(sprintf$(\"%d %d\", st, u))\n"
                  "    else\n      vsh.mesg$(sprintf$(\"%d\", st))\n    endif\n"
                  "  endwhile\n  seq.close(n)\n}\n";
        std::vector<std::string> names;
        for (const LocalTime &t : times) {
            char row[64];
            std::snprintf(row, sizeof row, "%04d %02d %02d %06d %2d\n", t.year, t.month, t.day, t.seconds, t.flag);
            list += row;
            names.push_back(std::string(zone) + " " + row);
        }
        // Wall-clock times that occur twice, asked with an unknown state,
        // are dropped from both lists: which of the two they give is open.
        std::string reference_all = run_python(kZoneReference, {zone, v.root.write("src/times.txt", list)});
        const char *ambiguous = R"(
import sys
from datetime import datetime, timedelta
from zoneinfo import ZoneInfo
zone = ZoneInfo(sys.argv[1])
for line in open(sys.argv[2]):
    y, m, d, secs, flag = map(int, line.split())
    naive = datetime(y, m, d) + timedelta(seconds=secs)
    two = naive.replace(tzinfo=zone, fold=0).utcoffset() != naive.replace(tzinfo=zone, fold=1).utcoffset()
    back = datetime.fromtimestamp(int(naive.replace(tzinfo=zone).timestamp()), zone).replace(tzinfo=None)
    print(1 if two and back == naive and flag < 0 else 0)
)";
        std::vector<std::string> drop = lines_of(run_python(ambiguous, {zone, v.root.path("src/times.txt")}));
        ASSERT_EQ(drop.size(), times.size());
        std::string kept_list, reference;
        std::vector<std::string> kept_names, all_reference = lines_of(reference_all);
        ASSERT_EQ(all_reference.size(), times.size());
        for (size_t i = 0; i < times.size(); ++i) {
            if (drop[i] == "1") continue;
            char row[64];
            std::snprintf(row, sizeof row, "%04d %02d %02d %06d %2d\n", times[i].year, times[i].month, times[i].day,
                          times[i].seconds, times[i].flag);
            kept_list += row;
            kept_names.push_back(names[i]);
            reference += all_reference[i] + "\n";
        }
        v.root.write("src/times.txt", kept_list);
        std::string ours = run_4gl(v, "zonecheck", source);
        expect_same_lines(ours, reference, kept_names);
    }
}

// date.to.num against the ordinal of Python's datetime (1 January of year 1
// is day 1 in both), for valid and invalid dates; years past 9999 (which
// datetime does not know) are counted 400 years, 146097 days, on from their
// equivalent: the year is not checked, so 1 January 10000 is 3652060.
TEST(References, DateToNumAgreesWithTheGregorianOrdinal)
{
    vic_test::VicRoot v;
    std::mt19937 random(7);
    std::string list;
    std::vector<std::string> names;
    auto add = [&](int y, int m, int d) {
        char row[40];
        std::snprintf(row, sizeof row, "%05d %02d %02d\n", y, m, d);
        list += row;
        names.push_back(row);
    };
    for (int i = 0; i < 300; ++i) add(1 + int(random() % 10400), 1 + int(random() % 13), 1 + int(random() % 31));
    for (auto [y, m, d] : std::vector<std::tuple<int, int, int>>{
             {1, 1, 1}, {9999, 12, 31}, {10000, 1, 1}, {10000, 2, 29}, {10400, 2, 29}, {2000, 2, 29}, {1900, 2, 29},
             {2001, 4, 31}, {2001, 0, 1}, {2001, 12, 0}})
        add(y, m, d);
    v.root.write("src/dates.txt", list);
    std::string ours = run_4gl(v, "datecheck", R"(long n, y, m, d
string line(20)
function main()
{
  n = seq.open("dates.txt", "r")
  while seq.gets(line, 20, n) = 0
    y = lval(line(1; 5))
    m = lval(line(7; 2))
    d = lval(line(10; 2))
    vsh.mesg$(sprintf$("%d", date.to.num(y, m, d)))
  endwhile
  seq.close(n)
}
)");
    std::string reference = run_python(R"(
import sys
from datetime import date
for line in open(sys.argv[1]):
    y, m, d = map(int, line.split())
    shift = 0
    while y > 9999:
        y -= 400
        shift += 146097
    try:
        print(date(y, m, d).toordinal() + shift)
    except ValueError:
        print(-1)
)",
                                       {v.root.path("src/dates.txt")});
    expect_same_lines(ours, reference, names);
}
