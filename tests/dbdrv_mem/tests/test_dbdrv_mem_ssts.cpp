// Row reads of table cursors through SQL statement handles, by the real
// client against dbdrv_mem: reads on a key other than a read by the whole
// primary key run as queries fetched in sets, next and previous are served
// from the open set, every read of the family over random rows with unique
// and duplicate keys answers what sqlite3 orders, and a locked read skips a
// row another transaction deleted after the set was fetched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "lib/dbc/dbc.h"
#include "lib/dbc/dbc_client.h"
#include "lib/dbc/dbc_cursor.h"
#include "lib/dbc/dbc_ssts.h"
#include "tests/dbdrv_mem/tests/mem_client_fixture.h"

namespace {

using namespace mem_client;

// The table has one unique number key, one number key with duplicates and one text key with
// duplicates, so a test picks the kind of key it needs by the number it passes to Table::order.
struct MemSsts : Fixture {
    void add_tables() override
    {
        // numb the primary key; grp and text keys with duplicates.
        root.write("XQ7.2/dtcrds/dtcrds000", "F\n:NAME:tcrds000.numb\n:DOMA:tcnumb\nF\n:NAME:tcrds000.grp\n"
                                           ":DOMA:tcnumb\nF\n:NAME:tcrds000.text\n:DOMA:tctext\n"
                                           "I\n:IDNO:001\n:ACTI:1\n:KEYF:tcrds000.numb    \n"
                                           "I\n:IDNO:002\n:ACTI:1\n:DUPL:1\n:KEYF:tcrds000.grp     \n"
                                           "I\n:IDNO:003\n:ACTI:1\n:DUPL:1\n:KEYF:tcrds000.text    \n");
    }
};

// A record in the test's own form, with the text held without its trailing blanks. Equality takes
// in all three columns, so a read that lands on the right key with the wrong remainder still
// counts as a miss.
struct Row {
    int numb = 0, grp = 0;
    std::string text;
    bool operator==(const Row &o) const { return numb == o.numb && grp == o.grp && text == o.text; }
};

// The program's handle on tcrds000 in company 1.
struct Table {
    // Reads and writes go through cursor, while the row buffer they fill or send belongs to
    // company. Both stay null until open has succeeded, so no other method may be called before
    // it.
    DbCursor *cursor = nullptr;
    DbCompanyCursor *company = nullptr;
    DdTable *dd = nullptr;
    const DdColumn *numb = nullptr, *grp = nullptr, *text = nullptr;
    // The steps build on each other: the company cursor is taken from the cursor just opened, and
    // the column offsets that set and get use come from dd. A false result leaves the handle
    // unusable.
    bool open(int id)
    {
        dd = ddtable("tcrds000");
        if (!dd || vdb_open(&cursor, "tcrds000", 1, nullptr, 0, id) != 0 ||
            vdb_get_internal_cursor(&company, cursor, 1) != 0)
            return false;
        numb = ddcolumn_by_ddtable(dd, "numb");
        grp = ddcolumn_by_ddtable(dd, "grp");
        text = ddcolumn_by_ddtable(dd, "text");
        return numb && grp && text;
    }
    // Numbers stand in the row with their high byte first: 258 becomes 00 00 01 02 through the
    // shifts 24, 16, 8 and 0. The cast to unsigned lets a negative probe such as -1 go in as ff ff
    // ff ff.
    static void put32(unsigned char *p, int v)
    {
        for (int i = 0; i < 4; ++i) p[i] = uint8_t(uint32_t(v) >> (24 - 8 * i));
    }
    // The inverse of put32. Each high byte is widened to unsigned before its shift, because a byte
    // of 0x80 or more shifted by 24 would not fit a signed int.
    static int get32(const unsigned char *p)
    {
        return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
    }
    void set(const Row &r)
    {
        // Blanks go in first, so a short text ends up padded to its column and nothing of the row
        // read before remains. The numbers must follow, or the fill would overwrite them.
        std::memset(company->row, ' ', dd->real_len);
        put32(company->row + numb->offset, r.numb);
        put32(company->row + grp->offset, r.grp);
        std::memcpy(company->row + text->offset, r.text.data(), std::min<size_t>(r.text.size(), text->length));
    }
    Row get() const
    {
        Row r;
        r.numb = get32(company->row + numb->offset);
        r.grp = get32(company->row + grp->offset);
        std::string t(reinterpret_cast<const char *>(company->row) + text->offset, text->length);
        // Cuts the padding that set put in. For a text of blanks only, find_last_not_of gives
        // npos, npos + 1 wraps to 0, and the result is an empty string.
        r.text = t.substr(0, t.find_last_not_of(' ') + 1);
        return r;
    }
    int insert(const Row &r)
    {
        set(r);
        // Action 22 inserts the row now in the buffer. It stays part of the open transaction until
        // the caller commits with vdb_exec_db(1, id).
        return vdb_exec_row(cursor, 22, 0, -1);
    }
    // Table action 3 chooses the key, by its number, that later reads follow.
    int order(int key) { return vdb_exec_table(cursor, 3, &key, -1); }
    // The read actions are odd numbers, and the even number after each is the same read with a
    // lock: 1 first, 3 last, 5 next, 7 previous, 9 greater, 11 greater or equal, 13 equal, 15
    // current, 17 less, 19 less or equal. Reads by value take their key from the buffer, so set
    // comes before them.
    int read(int action) { return vdb_exec_row(cursor, action, 0, -1); }
};

// Runs an SQL script through the sqlite3 program; its output lines.
std::vector<std::string> sqlite(const std::string &db, const std::string &script)
{
    // The script reaches sqlite3 as a file on its standard input, so the quotes in the SQL need no
    // escaping for the shell. The path itself stands unquoted in the command and must hold no
    // blanks.
    std::string file = db + ".sql";
    if (FILE *f = std::fopen(file.c_str(), "w")) {
        std::fputs(script.c_str(), f);
        std::fclose(f);
    }
    std::vector<std::string> out;
    std::string cmd = "sqlite3 -batch " + db + " < " + file;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char line[512];
    // A failure of sqlite3 shows only as lines that are not there, which is why the caller checks
    // how many came back. A line of more than 511 characters would arrive as several entries.
    while (std::fgets(line, sizeof line, p)) {
        std::string l(line);
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        out.push_back(l);
    }
    pclose(p);
    return out;
}

// Counts query executions and parses around each group of reads, to tell reads served from the
// open set from those that go to the driver. Results alone would not show the difference.
TEST_F(MemSsts, FirstAndNextReadInSetsOfTheRowsPerSetOnOneHandlePerKind)
{
    int rc = in_child([] {
        int id = vdb_start_session("sets");
        Table t;
        CHILD_CHECK(1, id > 0 && t.open(id));
        int arg = 0;
        // Action 4 creates the table for the company.
        CHILD_CHECK(2, vdb_exec_table(t.cursor, 4, &arg, -1) == 0);
        // Rows 10 to 100 get grp 1, 2, 0, 1 and so on. By key 2, with ties in order of numb, they
        // read 30, 60, 90, then 10, 40, 70, 100, then 20, 50, 80; the checks below follow this
        // sequence.
        for (int k = 1; k <= 10; ++k) CHILD_CHECK(3, t.insert({k * 10, k % 3, "row"}) == 0);
        CHILD_CHECK(4, vdb_exec_db(1, id) == 0);
        // 0 or less means sets of 3.
        ssts_set_rows(0);
        CHILD_CHECK(5, ssts_rows_per_set() == 3);
        CHILD_CHECK(6, t.order(2) == 0);
        // The counters run on through the process, so the checks use differences from here, after
        // the inserts and the commit.
        int exec0 = ssts_executions(), parse0 = ssts_parses();
        // db_first fills a set of three rows; the next two come from it.
        CHILD_CHECK(7, t.read(1) == 0 && t.get().numb == 30);   // grp 0: 30, 60, 90
        CHILD_CHECK(8, t.read(5) == 0 && t.get().numb == 60);
        CHILD_CHECK(9, t.read(5) == 0 && t.get().numb == 90);
        CHILD_CHECK(10, ssts_executions() - exec0 == 1 && ssts_parses() - parse0 == 1);
        // The set is used up: the next read runs the next-handle's query,
        // whose set serves two more; then the same handle runs again.
        CHILD_CHECK(11, t.read(5) == 0 && t.get().numb == 10);
        CHILD_CHECK(12, t.read(5) == 0 && t.get().numb == 40);
        CHILD_CHECK(13, t.read(5) == 0 && t.get().numb == 70);
        // The second set held 10, 40 and 70, so these three reads cost one execution together.
        CHILD_CHECK(14, ssts_executions() - exec0 == 2);
        CHILD_CHECK(15, t.read(5) == 0 && t.get().numb == 100);
        // Row 100 needed a third execution but no third parse: one parse was for the handle of
        // first, one for the handle of next, which ran again from its new position.
        CHILD_CHECK(16, ssts_executions() - exec0 == 3 && ssts_parses() - parse0 == 2);
        // Bigger sets: one query serves the whole table.
        CHILD_CHECK(17, ssts_set_rows(20) == 3);
        CHILD_CHECK(18, t.order(3) == 0);   // new key: the handles are built again
        // Taken after the change of key, so that only the reads on key 3 count.
        int exec1 = ssts_executions();
        CHILD_CHECK(19, t.read(1) == 0);
        // Every row has the text "row", so key 3 is one run of ten duplicates and only the primary
        // key orders it. First and nine nexts use up the ten rows; the eleventh read must report
        // the end.
        for (int k = 1; k < 10; ++k) CHILD_CHECK(20, t.read(5) == 0);
        CHILD_CHECK(21, t.read(5) != 0 && vdb_errno == 110);
        CHILD_CHECK(22, ssts_executions() - exec1 == 1);   // the end is the set's own
        // An empty company: first is 110, current without a row 112.
        CHILD_CHECK(23, vdb_exec_table(t.cursor, 5, &arg, -1) == 0);
        CHILD_CHECK(24, t.read(1) != 0 && vdb_errno == 110);
        CHILD_CHECK(25, t.read(15) != 0 && vdb_errno == 112);
        // A read by value that finds nothing gives 111, unlike the 110 of a first on the same
        // empty table.
        CHILD_CHECK(26, t.read(11) != 0 && vdb_errno == 111);
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages();
}

// The expected answer of one read over the rows in sqlite3's order.
struct Oracle {
    // Answers are positions in this vector. It must be sorted by the key set below, with
    // duplicates in order of numb, or answer's scans stop at the wrong row.
    std::vector<Row> rows;      // in the order of the key
    int key = 1;
    int pos = -1;               // -1: no position
    // The key value of a row and of a probe.
    static std::string kv(const Row &r, int key)
    {
        char b[64];
        // Numbers are compared as strings, so they are shifted by 1000000000 and padded to 11
        // digits. A probe of -1 becomes 00999999999 and sorts before 0, which becomes 01000000000;
        // without the shift the minus sign would spoil the order.
        if (key == 1) std::snprintf(b, sizeof b, "%011d", r.numb + 1000000000);
        else if (key == 2) std::snprintf(b, sizeof b, "%011d", r.grp + 1000000000);
        else return r.text;
        return b;
    }
    // -1: fails with err.
    int answer(int base, const Row &probe, int *err)
    {
        // The switch sets err even when a row is found, so the caller may look at it only after a
        // negative result.
        int n = int(rows.size());
        std::string v = kv(probe, key);
        int found = -1;
        switch (base) {
        case 1: found = n ? 0 : -1; *err = 110; break;
        case 3: found = n ? n - 1 : -1; *err = 110; break;
        case 5: found = pos >= 0 && pos + 1 < n ? pos + 1 : -1; *err = 110; break;
        case 7: found = pos > 0 ? pos - 1 : -1; *err = 110; break;
        case 15: found = pos; *err = 112; break;
        case 9: case 11: case 13:
            // Scans forward and stops at the first match, so among duplicates the one with the
            // lowest numb wins. With grp values 0, 0, 2, 2 and a probe of 1, action 11 finds index
            // 2; with a probe of 2, action 13 finds index 2 as well.
            for (int i = 0; i < n && found < 0; ++i) {
                std::string k = kv(rows[size_t(i)], key);
                if ((base == 9 && k > v) || (base == 11 && k >= v) || (base == 13 && k == v)) found = i;
            }
            *err = 111;
            break;
        case 17: case 19:
            // Scans from the end, so the last match wins. With grp values 0, 0, 2, 2 and a probe
            // of 2, action 19 finds index 3 and action 17 index 1.
            for (int i = n - 1; i >= 0 && found < 0; --i) {
                std::string k = kv(rows[size_t(i)], key);
                if ((base == 17 && k < v) || (base == 19 && k <= v)) found = i;
            }
            *err = 111;
            break;
        }
        // A read that fails also loses the position: pos becomes -1, and the next relative read
        // has nothing to start from.
        pos = found;
        return found;
    }
};

// Loads the same random rows into sqlite3 and into the driver, then plays random reads on each key
// against Oracle. The child inherits the generator's state at the fork, so its steps follow on
// from the numbers used for the rows.
TEST_F(MemSsts, EveryReadOfTheFamilyAnswersWhatSqliteOrders)
{
    const std::string db = root.path("tmp/oracle.db");
    // The fixed seed repeats the same rows and steps in each run, so a step number printed on
    // failure can be found again.
    std::mt19937 rng(4711);
    std::vector<Row> rows;
    std::map<int, bool> used;
    const char *words[] = {"apple", "berry", "cherry", "damson", "elder", "fig", "grape"};
    while (rows.size() < 40) {
        int n = int(rng() % 500) + 1;
        // numb is the unique key, so a number drawn twice is skipped. With 40 rows over 6 groups
        // and 7 words, duplicates in the other two keys are certain.
        if (used[n]) continue;
        used[n] = true;
        rows.push_back({n, int(rng() % 6), words[rng() % 7]});
    }
    std::string script = "CREATE TABLE t(numb INTEGER PRIMARY KEY, grp INTEGER, text TEXT);\n";
    for (const Row &r : rows)
        script += "INSERT INTO t VALUES(" + std::to_string(r.numb) + "," + std::to_string(r.grp) + ",'" + r.text +
                  "');\n";
    // Ties are ordered by numb, the order expected of the driver for duplicates. The line 'k'
    // separates the three lists.
    script += "SELECT numb FROM t ORDER BY numb;\nSELECT 'k';\nSELECT numb FROM t ORDER BY grp, numb;\n"
              "SELECT 'k';\nSELECT numb FROM t ORDER BY text, numb;\n";
    std::vector<std::string> out = sqlite(db, script);
    // Three lists of 40 numbers and two separators make 122 lines.
    ASSERT_EQ(out.size(), rows.size() * 3 + 2) << "sqlite3 gave no rows";
    std::map<int, Row> by_numb;
    for (const Row &r : rows) by_numb[r.numb] = r;
    // Indexed by key number, so entry 0 stays empty.
    std::vector<std::vector<Row>> ordered(4);
    int k = 1;
    for (const std::string &l : out) {
        if (l == "k") { ++k; continue; }
        ordered[size_t(k)].push_back(by_numb[std::stoi(l)]);
    }
    int rc = in_child([&] {
        int id = vdb_start_session("family");
        Table t;
        CHILD_CHECK(1, id > 0 && t.open(id));
        int arg = 0;
        CHILD_CHECK(2, vdb_exec_table(t.cursor, 4, &arg, -1) == 0);
        for (const Row &r : rows) CHILD_CHECK(3, t.insert(r) == 0);
        CHILD_CHECK(4, vdb_exec_db(1, id) == 0);
        static const int bases[] = {1, 3, 5, 7, 9, 11, 13, 15, 17, 19};
        for (int key = 1; key <= 3; ++key) {
            CHILD_CHECK(5, t.order(key) == 0);
            Oracle o;
            o.rows = ordered[size_t(key)];
            o.key = key;
            for (int step = 0; step < 400; ++step) {
                int base = bases[rng() % 10];
                // Next and previous are asked for more often, so that sets run out.
                if (rng() % 3 == 0) base = rng() % 2 ? 5 : 7;
                bool locked = rng() % 3 == 0;
                Row probe = rows[rng() % rows.size()];
                // Moves the probe by -1, 0 or 1, so that it also falls between the rows or outside
                // them.
                probe.numb += int(rng() % 3) - 1;
                probe.grp += int(rng() % 3) - 1;
                // The longer text equals none of the words and sorts directly after its own:
                // "fig", "figa", "grape".
                if (rng() % 4 == 0) probe.text += "a";
                // Next, previous and current need a position; after a failed read, or at the
                // start, a first takes their place.
                if ((base == 5 || base == 7 || base == 15) && o.pos < 0) base = 1;
                int err = 0;
                int want = o.answer(base, probe, &err);
                // The probe goes into the buffer before next and previous too. They must go on
                // from the cursor's position, whatever key the buffer holds.
                t.set(probe);
                int got = t.read(locked ? base + 1 : base);
                if (want < 0) {
                    if (got == 0 || vdb_errno != err) {
                        std::fprintf(stderr, "key %d step %d action %d: want error %d, got %d/%d (%d)\n", key,
                                     step, base, err, got, vdb_errno, t.get().numb);
                        // 11 to 13 mean a wrong error and 21 to 23 a wrong row, the last digit
                        // being the key. The numbers of the checks do not overlap with these.
                        return 10 + key;
                    }
                    continue;
                }
                const Row &w = o.rows[size_t(want)];
                if (got != 0 || !(t.get() == w)) {
                    std::fprintf(stderr, "key %d step %d action %d%s probe %d/%d/%s: want %d, got rc %d e %d row %d\n",
                                 key, step, base, locked ? " locked" : "", probe.numb, probe.grp,
                                 probe.text.c_str(), w.numb, got, vdb_errno, t.get().numb);
                    return 20 + key;
                }
            }
            // A whole walk each way in the order of the key.
            std::vector<int> walk;
            for (int r = t.read(1); r == 0; r = t.read(5)) walk.push_back(t.get().numb);
            // The loop ends on any error, so the check wants 110, the regular end, as well as the
            // full number of rows.
            CHILD_CHECK(30, vdb_errno == 110 && walk.size() == o.rows.size());
            for (size_t i = 0; i < walk.size(); ++i) CHILD_CHECK(31, walk[i] == o.rows[i].numb);
            walk.clear();
            // Backwards with locks: 4 is the locked last and 8 the locked previous.
            for (int r = t.read(4); r == 0; r = t.read(8)) walk.push_back(t.get().numb);
            CHILD_CHECK(32, vdb_errno == 110 && walk.size() == o.rows.size());
            for (size_t i = 0; i < walk.size(); ++i) CHILD_CHECK(33, walk[i] == o.rows[o.rows.size() - 1 - i].numb);
        }
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages();
}

// Two sessions in one process, each with its own transaction. The rows share grp 7, so on key 2
// only numb orders them, and each deletion by the second session hits a row the reader would come
// to next.
TEST_F(MemSsts, ALockedReadSkipsARowAnotherTransactionDeleted)
{
    int rc = in_child([] {
        int one = vdb_start_session("reader");
        int two = vdb_start_session("deleter");
        Table a, b;
        CHILD_CHECK(1, one > 0 && two > 0 && a.open(one) && b.open(two));
        int arg = 0;
        CHILD_CHECK(2, vdb_exec_table(a.cursor, 4, &arg, -1) == 0);
        for (int k = 1; k <= 5; ++k) CHILD_CHECK(3, a.insert({k, 7, "r"}) == 0);
        CHILD_CHECK(4, vdb_exec_db(1, one) == 0);
        ssts_set_rows(3);
        CHILD_CHECK(5, a.order(2) == 0);
        // The reader's set holds rows 1, 2 and 3; row 1 is locked.
        CHILD_CHECK(6, a.read(2) == 0 && a.get().numb == 1);
        // The lock number stands both in the cursor and in the row; the update further down
        // depends on the one in the row.
        CHILD_CHECK(7, a.company->dlock_id > 0 && get_dlock_from_row(a.dd, a.company->row) == a.company->dlock_id);
        // Row 2 goes in the other transaction.
        b.set({2, 7, "r"});
        // The deleter locks the row by its value, deletes it with action 21 and commits, all
        // before the reader moves on.
        CHILD_CHECK(8, b.read(14) == 0 && b.read(21) == 0 && vdb_exec_db(1, two) == 0);
        // The other transaction's commit refreshed the reader's handles on
        // the table: the next read runs its query again after row 1.
        int exec0 = ssts_executions();
        CHILD_CHECK(9, a.read(6) == 0 && a.get().numb == 3);
        CHILD_CHECK(10, ssts_executions() == exec0 + 1);
        // The row is the reader's delayed lock: an update goes through.
        int dlock = a.company->dlock_id;
        CHILD_CHECK(11, get_dlock_from_row(a.dd, a.company->row) == dlock);
        a.set({3, 7, "changed"});
        // set has refilled the buffer, so the lock number saved from the read is put back before
        // the update is sent.
        put_dlock_in_row(a.dd, a.company->row, dlock);
        CHILD_CHECK(12, vdb_exec_row(a.cursor, 23, 0, -1) == 0 && vdb_exec_db(1, one) == 0);
        // The buffer's text is blank here, so "changed" can only come from the row read back.
        a.set({3, 0, ""});
        CHILD_CHECK(13, a.order(1) == 0 && a.read(13) == 0 && a.get().text == "changed");
        // Rows 3 and 4 go while the reader's set holds 1, 3 and 4: the read
        // goes on after the last of them.
        CHILD_CHECK(14, a.order(2) == 0 && a.read(2) == 0 && a.get().numb == 1);
        for (int k : {3, 4}) {
            b.set({k, 7, ""});
            CHILD_CHECK(15, b.read(14) == 0 && b.read(21) == 0);
        }
        CHILD_CHECK(16, vdb_exec_db(1, two) == 0);
        CHILD_CHECK(17, a.read(6) == 0 && a.get().numb == 5);
        CHILD_CHECK(18, a.read(6) != 0 && vdb_errno == 110);
        // With every row gone a locked first ends with 110.
        for (int k : {1, 5}) {
            b.set({k, 7, ""});
            // The reader locked row 1 and then row 5 in the same transaction. Its commit must come
            // before the deleter's first locked read, and it releases both rows.
            if (k == 1) CHILD_CHECK(19, vdb_exec_db(1, one) == 0);   // the reader's lock on 1 goes
            CHILD_CHECK(20, b.read(14) == 0 && b.read(21) == 0);
        }
        CHILD_CHECK(21, vdb_exec_db(1, two) == 0);
        CHILD_CHECK(22, a.read(2) != 0 && vdb_errno == 110);
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages();
}


TEST(SstsQueryText, ByReadAndKey)
{
    // The texts need only the table's keys: a made-up table with a primary
    // key a, a key b with duplicates and a two-column key (b, c) with them.
    DdColumn a{}, b{}, c{};
    // Column names carry the table's name in front, and the offsets 0, 4 and 12 put the columns
    // end to end by their lengths 4, 8 and 2.
    std::strcpy(a.name, "tx.a");
    a.type = DD_LONG;
    a.length = 4;
    std::strcpy(b.name, "tx.b");
    b.type = DD_STRING;
    b.length = 8;
    b.offset = 4;
    std::strcpy(c.name, "tx.c");
    c.type = DD_INT;
    c.length = 2;
    c.offset = 12;
    DdColumn *p1[] = {&a, nullptr}, *p2[] = {&b, nullptr}, *p3[] = {&b, &c, nullptr};
    // The second value is the key's number as the queries name it (_index1 to _index3), the last
    // is 1 for a key with duplicates.
    DdKey keys[3] = {{p1, 1, 1, 0}, {p2, 2, 1, 1}, {p3, 3, 1, 1}};
    DdTable t{};
    std::strcpy(t.name, "tx");
    t.keys = keys;
    t.key_count = 3;
    struct Case { int key, action, position; const char *text; };
    // The texts are compared to the blank. On a key with duplicates, next and previous add the
    // primary key as a tie breaker, or they would skip the rows with an equal key. Its placeholder
    // follows those of the key: :2 after the one column of key 2, :3 after the two of key 3.
    static const Case cases[] = {
        {1, 1, 0, "SELECT tx.* WHERE tx._index1 >= { :1 } ORDER BY  tx.a ASC AS SET WITH 3 ROWS"},
        {1, 4, 0, "SELECT tx.* WHERE tx._index1 <= { :1 } ORDER BY  tx.a DESC AS SET WITH 3 ROWS"},
        {1, 13, 0, "SELECT tx.* WHERE tx._index1 = { :1 }  AS SET WITH 3 ROWS"},
        {2, 5, 1, "SELECT tx.* WHERE tx._index2 > { :1 } OR ( tx._index2 = { :1 } AND tx._index1 > {:2 } ) "
                  "ORDER BY  tx.b ASC,  tx.a ASC AS SET WITH 3 ROWS"},
        {2, 34, 1, "SELECT tx.* WHERE tx._index2 < { :1 } OR ( tx._index2 = { :1 } AND tx._index1 < {:2 } ) "
                   "ORDER BY  tx.b DESC,  tx.a DESC AS SET WITH 3 ROWS"},
        {2, 15, 1, "SELECT tx.* WHERE tx._index2 = { :1 } AND tx._index1 = { :2 } ORDER BY  tx.b ASC,  tx.a ASC AS SET WITH 3 ROWS"},
        {2, 11, 1, "SELECT tx.* WHERE tx._index2 >= { :1 } ORDER BY  tx.b ASC,  tx.a ASC AS SET WITH 3 ROWS"},
        {3, 5, 1, "SELECT tx.* WHERE tx._index3 > { :1, :2 } OR ( tx._index3 = { :1, :2 } AND tx._index1 > {:3 } ) "
                  "ORDER BY  tx.b ASC,  tx.c ASC,  tx.a ASC AS SET WITH 3 ROWS"},
        {3, 19, 0, "SELECT tx.* WHERE tx._index3 <= { :1, :2 } ORDER BY  tx.b DESC,  tx.c DESC,  tx.a DESC "
                   "AS SET WITH 3 ROWS"},
    };
    for (const Case &k : cases) {
        char text[512];
        ASSERT_GT(ssts_query_text(text, sizeof text, &t, k.key, k.action, k.position, 3), 0) << k.action;
        EXPECT_STREQ(text, k.text) << k.key << " " << k.action;
    }
    char text[512];
    testing::internal::CaptureStderr();
    // The table has keys 1 to 3, so key 4 is refused with 215. Below, action 22 is refused because
    // it is an insert and has no query.
    EXPECT_LT(ssts_query_text(text, sizeof text, &t, 4, 1, 0, 3), 0);
    EXPECT_EQ(vdb_errno, 215);
    EXPECT_LT(ssts_query_text(text, sizeof text, &t, 1, 22, 0, 3), 0);
    testing::internal::GetCapturedStderr();
}

TEST(SstsExtremes, MinimumAndMaximumByType)
{
    // The expected values are the raw bytes of the row, high byte first: 80 00 is -32768 for
    // DD_INT. Values with a zero byte are given a length, since a plain literal would end at the
    // zero.
    struct Case { uint8_t type; uint16_t length; std::string min, max; };
    static const Case cases[] = {
        {DD_BYTE, 1, std::string("\0", 1), "\x7f"},
        {DD_INT, 2, std::string("\x80\0", 2), "\x7f\xff"},
        {DD_LONG, 4, std::string("\x80\0\0\0", 4), "\x7f\xff\xff\xff"},
        {DD_DATE, 4, std::string("\0\0\0\0", 4), std::string("\x00\x37\xb9\xdb", 4)},
        {DD_TIME, 4, std::string("\0\0\0\0", 4), "\x7f\xff\xff\xff"},
        {DD_STRING, 3, "\x01\x01\x01", "\xff\xff\xff"},
    };
    for (const Case &c : cases) {
        DdColumn col{};
        std::strcpy(col.name, "tx.c");
        col.type = c.type;
        col.length = c.length;
        // An offset other than 0 shows whether the value goes to the column's place: written at
        // the start of the row, the bytes would be read back shifted by one.
        col.offset = 1;
        unsigned char row[16] = {};
        ASSERT_EQ(ssts_fill_extreme(row, &col, 0), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(row) + 1, c.length), c.min) << int(c.type);
        ASSERT_EQ(ssts_fill_extreme(row, &col, 1), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(row) + 1, c.length), std::string(c.max.data(), c.length))
            << int(c.type);
    }
    DdColumn d{};
    d.type = DD_DOUBLE;
    d.length = 8;
    unsigned char row[8];
    ASSERT_EQ(ssts_fill_extreme(row, &d, 1), 0);
    double v;
    // A double stands in the row in the machine's own byte order, so it is copied out as it is and
    // compared as a number, not byte by byte.
    std::memcpy(&v, row, 8);
    EXPECT_DOUBLE_EQ(v, 9.999999999999e75);
    DdColumn bad{};
    std::strcpy(bad.name, "tx.x");
    // A combined column has no extreme of its own: the call must fail and leave 215 in vdb_errno.
    bad.type = DD_COMBINED;
    testing::internal::CaptureStderr();
    EXPECT_LT(ssts_fill_extreme(row, &bad, 0), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(vdb_errno, 215);
}

}  // namespace
