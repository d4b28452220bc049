// The driver dictionary built from DD_INFO_TABLE requests: string splits at
// the column limit, array compression, hash and key columns, copies per
// company, search keys, value comparisons, binary columns, and damaged
// payloads answered with 512 while the stream stays in step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/role.h"
#include "lib/compnr/compnr.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_session.h"
#include "lib/dbs/tests/dbs_test_dd.h"
#include "tests/support/vse_root.h"

// Feeds dictionary requests as byte streams through the server's reader and checks the table
// dictionaries that come out of it. A test fills a DdPayload, send() turns it into bytes for the
// fixture's session, and dd() fetches the result from the hash list for inspection. The fixture
// resets the global static_server, the error number, the hash list and the captured log before
// each test, because these outlive a single test. The plain TEST cases further down need no
// session and call the missing list, the comparisons, the key builder and the lookup directly.
int db_initialize_driver(DbsServer *) { return 1; }

using dbs_test::DdPayload;
using dbs_test::Wire;

namespace {

// Filled by keep_log while the hook is set and cleared in SetUp, so a search in it sees just the
// messages of the running test.
std::string log_lines;
void keep_log(const char *text) { log_lines += text; log_lines += "\n"; }

// A nonzero value makes the driver's ddinfo function fail with -1 and dbs_errno 512, which lets a
// test break a build whose payload is sound.
int layer_fails = 0;
int test_handle_ddinfo(void *, void *, void *) { return layer_fails ? (dbs_errno = 512, -1) : 0; }
// Decodes the option word the way a driver would: query 0 returns bit 0, query 2 tells whether bit
// 1 is set, query 3 returns 2 or 1 by the same bit. An option word of 1 thus answers 1, 0 and 1,
// and any other query answers 0.
int test_idxopt(uint32_t options, int query)
{
    if (query == 0) return options & 1;
    if (query == 2) return (options & 2) ? 1 : 0;
    if (query == 3) return (options & 2) ? 2 : 1;
    return 0;
}
uint32_t hashed_index = 0;   // index number whose option word says hashed
int test_storage(void *, void *, void *storage)
{
    auto *st = static_cast<DbsStorageInfo *>(storage);
    // The option words of the indexes start behind words[1], so index 2 sets words[3]. Zero means
    // no hashed index and leaves the words as they came.
    if (hashed_index) st->words[1 + hashed_index] = 1;
    // An arbitrary mark that the index test finds again as refresh_time.
    st->words[66] = 77;
    return 0;
}

class DbsDict : public ::testing::Test {
protected:
    vse_test::VseRoot root;
    int32_t session = 0;

    // The order matters at the end: the hash list exists before a test can send, and the session
    // is attached last because its id goes into each request that send() builds. Clearing
    // dbs_errno afterwards keeps the setup from colouring the first check.
    void SetUp() override
    {
        set_vse(root.root().c_str());
        dbs_server = &static_server;
        dbs_test::driver_properties(static_server.properties, test_idxopt);
        static_server.functions.handle_ddinfo = test_handle_ddinfo;
        static_server.functions.get_dd_storage = test_storage;
        static_server.client_float_format = 2;
        static_server.use_binary_columns = 0;
        layer_fails = 0;
        hashed_index = 0;
        compnrSetList(nullptr);
        dbs_reset_binary_columns();
        dbs_reset_mbstore();
        dbs_create_dd_hash_list();
        log_set_log_hook(keep_log);
        log_lines.clear();
        DbRequest r = {};
        std::strcpy(r.session_name, "dict");
        ASSERT_EQ(dbs_attach_session(&r), 0);
        session = r.session_id;
        dbs_errno = 0;
    }
    void TearDown() override
    {
        // The session is looked up by id again, so a test whose attach failed skips this step.
        // Detaching comes before closing.
        if (DbsSession *s = dbs_find_session(session)) {
            detach_session(s);
            close_session(s);
        }
        dbs_remove_dd_hash_list();
        log_set_log_hook(nullptr);
        compnrSetList(nullptr);
    }

    // Sends the payload through the reader; returns dbs_errno and checks
    // that exactly the payload was consumed.
    int send(const DdPayload &p)
    {
        dbs_errno = 0;
        // The reader is called directly, so the first byte of the request is left out. The added
        // 0x07 stands for the next request: if it is the only byte left over, the reader took
        // neither too little nor too much, even when it reports an error.
        std::string bytes = p.request(session).substr(1) + "\x07";
        DbRequest r = {};
        std::string rest = dbs_test::fed(server_get_commu_ddinfo, &r, bytes);
        EXPECT_EQ(rest, "\x07") << "the reader left the stream out of step";
        return dbs_errno;
    }
    // A pure lookup that creates nothing, unlike search_or_create_dd, so a null answer proves that
    // no dictionary is linked for that company.
    const DbsTableDD *dd(const char *table, int company = 1) { return dbs_dd_lookup(table, company); }
};

// Split parts share the name of their base column and differ only in dbms_name, so comparing name
// collects the parts in order. A null dictionary gives an empty list, which fails the comparison
// instead of crashing.
std::vector<std::pair<int, int>> sizes_and_flags(const DbsTableDD *d, const char *name)
{
    std::vector<std::pair<int, int>> v;
    for (int i = 0; d && i < d->real_count; ++i)
        if (std::strcmp(d->columns[i].name, name) == 0) v.emplace_back(d->columns[i].size, d->columns[i].flags);
    return v;
}

struct SplitCase {
    const char *what;
    int size, type;
    std::vector<std::pair<int, int>> want;   // size and flags of each DBMS column
};

TEST_F(DbsDict, StringsSplitAtTheColumnLimit)
{
    // Names column m of tsplit01, the column the two type 14 cases use. SetUp reset the multibyte
    // store before this file existed, so the loop resets it again.
    root.write(std::string("lib/zss_mbstore") + get_release(), "tsplit01.m\n");
    // The limit L is 10 here. Among these flags 0x40 marks the first DBMS column, 0x02 a split
    // part and 0x08 a part that another one follows, so 25 bytes give 0x4A, 0x0A and 0x02 with
    // sizes 10, 10 and 5. A multibyte string of 11 bytes splits at 10 - 3 = 7 and leaves 4.
    const SplitCase cases[] = {
        {"a string of exactly L bytes", 10, 6, {{10, 0x40}}},
        {"one byte more: a second part of 1 byte", 11, 6, {{10, 0x4A}, {1, 0x02}}},
        {"three parts", 25, 6, {{10, 0x4A}, {10, 0x0A}, {5, 0x02}}},
        {"a multibyte string of exactly L bytes", 10, 14, {{10, 0x40}}},
        {"L + 1 multibyte bytes: parts of L - 3", 11, 14, {{7, 0x4A}, {4, 0x02}}},
    };
    for (const SplitCase &c : cases) {
        dbs_reset_mbstore();
        DdPayload p;
        p.table = "tsplit01";
        p.col("k", 4, 3).col(c.type == 14 ? "m" : "s", c.size, c.type).index(1, 0, {0});
        ASSERT_EQ(send(p), 0) << c.what;
        const DbsTableDD *d = dd("tsplit01");
        ASSERT_NE(d, nullptr) << c.what;
        EXPECT_EQ(sizes_and_flags(d, c.type == 14 ? "m" : "s"), c.want) << c.what;
        // Splitting adds no bytes to the row: 4 for the key plus the declared size, however many
        // parts there are.
        EXPECT_EQ(d->row_length, 4 + c.size) << c.what;
        DbsColumn *base = search_column(d, c.type == 14 ? "m" : "s");
        ASSERT_NE(base, nullptr);
        // The base column still answers its full size, 25 for parts of 10, 10 and 5, although the
        // column it points to holds only the first part.
        EXPECT_EQ(get_base_column_size(base), c.size) << c.what;
        // The next case sends the same table name, so the old dictionary has to go first or a
        // failed build could be mistaken for a good one.
        dbs_remove_dd_hash_list();
    }
    // Split parts carry their number behind the split separator.
    DdPayload p;
    p.table = "tsplit02";
    p.col("k", 4, 3).col("s", 11, 6).index(1, 0, {0});
    ASSERT_EQ(send(p), 0);
    EXPECT_STREQ(dd("tsplit02")->columns[1].dbms_name, "s_1");
    EXPECT_STREQ(dd("tsplit02")->columns[2].dbms_name, "s_2");
    EXPECT_STREQ(dd("tsplit02")->columns[0].dbms_name, "k");
}

// Two arrays of 4-byte numbers and a key: 1 + 5 + 3 DBMS columns uncompressed.
DdPayload arrays(int a_depth, int b_depth)
{
    DdPayload p;
    p.table = "tarray01";
    // The size argument covers the whole array, not one element: a depth of 5 gives 20 bytes for
    // five elements of 4 bytes. With depths 5 and 3 this makes the 9 DBMS columns.
    p.col("k", 4, 3).col("a", 4 * a_depth, 3, 0x01, a_depth).col("b", 4 * b_depth, 3, 0x01, b_depth).index(1, 0, {0});
    return p;
}

// Lists names in column order, not in the order of compression, so "a", "b" says nothing about
// which went first. The dictionary is not checked for null here, which is why callers assert it
// before.
std::vector<std::string> compressed(const DbsTableDD *d)
{
    std::vector<std::string> v;
    for (int i = 0; i < d->real_count; ++i)
        if (d->columns[i].flags & DBS_C_COMPRESSED) v.emplace_back(d->columns[i].name);
    return v;
}

TEST_F(DbsDict, ArraysAreCompressedLargestEffectFirstUntilTheTableFits)
{
    struct Case {
        const char *what;
        int a, b, max;
        std::vector<std::string> want;
        int real;
    };
    // Compressing an array folds its elements into one column and saves depth - 1. With depths 5
    // and 3 the total is 9; folding a saves 4 and gives 5, folding b as well saves 2 more and
    // gives 3. With 4 and 4 both would save 3, and taking b alone leaves 1 + 4 + 1 = 6.
    const Case cases[] = {
        {"total equal to the maximum: nothing compressed", 5, 3, 9, {}, 9},
        {"one more: the larger effect goes first and is enough", 5, 3, 8, {"a"}, 5},
        {"both needed", 5, 3, 3, {"a", "b"}, 3},
        {"equal effects: the later column first", 4, 4, 8, {"b"}, 6},
    };
    for (const Case &c : cases) {
        static_server.properties.max_columns = c.max;
        ASSERT_EQ(send(arrays(c.a, c.b)), 0) << c.what;
        const DbsTableDD *d = dd("tarray01");
        ASSERT_NE(d, nullptr) << c.what;
        EXPECT_EQ(compressed(d), c.want) << c.what;
        EXPECT_EQ(d->real_count, c.real) << c.what;
        dbs_remove_dd_hash_list();
    }
    // Still too many: 512 and no dictionary.
    static_server.properties.max_columns = 2;
    // Even with both arrays folded, k, a and b remain as 3 columns against a limit of 2, so the
    // build gives up and the message names the count after compression.
    EXPECT_EQ(send(arrays(5, 3)), 512);
    EXPECT_EQ(dd("tarray01"), nullptr);
    EXPECT_NE(log_lines.find("Too many columns (3) after compressing table 'tarray01'"), std::string::npos) << log_lines;
}

TEST_F(DbsDict, ArrayElementsAndCompressedArraysKeepTheirLayout)
{
    // Depths 3 and 2 with the key make 1 + 3 + 2 = 6 columns, and no compression takes place.
    ASSERT_EQ(send(arrays(3, 2)), 0);
    const DbsTableDD *d = dd("tarray01");
    ASSERT_EQ(d->real_count, 6);
    EXPECT_STREQ(d->columns[1].dbms_name, "a_1");
    // 0x49 is 0x40 for the first column, 0x08 for a following element and 0x01 for an array; the
    // second element drops the 0x40.
    EXPECT_EQ(d->columns[1].flags, 0x49);
    EXPECT_EQ(d->columns[2].flags, 0x09);
    EXPECT_EQ(d->columns[3].flags, 0x01);   // the last element continues nothing
    // Behind the 4 byte key and two elements of 4 bytes each.
    EXPECT_EQ(d->columns[3].offset, 4 + 8);
    DbsColumn *a = search_column(d, "a");
    int offset = 0, size = 0;
    // Elements count from 1 and the offset is relative to the start of the array, so element 2
    // lies at 4 although its offset in the row is 8. Element 4 of 3 is refused with -1.
    EXPECT_EQ(get_array_element_detail(a, 2, &offset, &size), 0);
    EXPECT_EQ(offset, 4);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(get_array_element_detail(a, 4, &offset, &size), -1);
    EXPECT_EQ(get_base_column_size(a), 12);
}

// The key and 70 arrays of two elements make 1 + 140 = 141 columns. Each compression saves one, so
// reaching 100 takes exactly 41 of them; a higher count would mean that arrays were folded
// needlessly.
TEST_F(DbsDict, MoreThanSixtyFourArrayColumnsAreCompressed)
{
    DdPayload p;
    p.table = "tmany001";
    p.col("k", 4, 3);
    for (int i = 0; i < 70; ++i) p.col("a" + std::to_string(i), 8, 3, 0x01, 2);
    p.index(1, 0, {0});
    static_server.properties.max_columns = 100;   // 141 uncompressed
    ASSERT_EQ(send(p), 0);
    const DbsTableDD *d = dd("tmany001");
    ASSERT_NE(d, nullptr);
    EXPECT_LE(d->real_count, 100);
    EXPECT_EQ(compressed(d).size(), 41u);
}

TEST_F(DbsDict, IndexesListEveryDbmsColumnOfTheirKeysAndHashColumnsFollow)
{
    hashed_index = 2;
    DdPayload p;
    p.table = "tindex01";
    // s is longer than the limit of 10 and splits into 10 and 5, and a has three elements of 2
    // bytes. Index 1 therefore covers three DBMS columns and index 2, the one marked hashed, the
    // three elements of a.
    p.col("k", 4, 3).col("s", 15, 6).col("a", 6, 2, 0x01, 3).index(1, 0, {0, 1}).index(2, 1, {2});
    ASSERT_EQ(send(p), 0);
    const DbsTableDD *d = dd("tindex01");
    ASSERT_NE(d, nullptr);
    const DbsIndex *i1 = search_index(d, 1), *i2 = search_index(d, 2);
    ASSERT_EQ(i1->part_count, 3);   // k, s_1, s_2
    ASSERT_EQ(i2->part_count, 3);   // a_1 .. a_3
    DbsColumn *bases[4];
    // Split parts fold back into one base column, so the parts k, s_1 and s_2 give the two bases k
    // and s.
    EXPECT_EQ(list_base_columns(bases, i1->parts, i1->part_count), 2);
    EXPECT_EQ(bases[1], search_column(d, "s"));
    // The last part is s_2: the primary flag must reach each split part, not only the first.
    EXPECT_TRUE(i1->parts[2]->flags & DBS_C_PRIMARY);
    EXPECT_EQ(d->hash_count, 1);
    // Hash columns stand behind the real ones and are not included in real_count, so the first of
    // them sits at that index, here 6 after 1 + 2 + 3 columns.
    const DbsColumn &h = d->columns[d->real_count];
    EXPECT_STREQ(h.name, "hash2");
    EXPECT_EQ(h.flags, 0x10);
    // 3 x short (3 each) plus index 1's hash size (long 5 + string 15).
    EXPECT_EQ(h.size, 9 + 20);
    EXPECT_TRUE(i2->parts[0]->flags & DBS_C_HASH_INPUT);
    EXPECT_EQ(d->refresh_time, 77u);
    EXPECT_EQ(search_index(d, 3), nullptr);
    // Index 2 was sent as allowing duplicates. An index number that the table lacks answers -1,
    // which a caller must not take for a true value.
    EXPECT_EQ(is_dupl_index(d, 2), 1);
    EXPECT_EQ(is_dupl_index(d, 3), -1);
    int longest = 0, dbms = 0;
    dbs_max_key_size(d, &longest, &dbms);
    // Index 1 is the longest with 4 + 15 = 19 bytes; index 2 has only 3 x 2 = 6.
    EXPECT_EQ(longest, 19);
}

// The modes rank how well the given columns fit an index: 1 a unique key in full, 2 a duplicates
// key in full, 3 only leading columns, 4 leading columns together with others, 5 nothing usable.
// Column d is held in x because d is the dictionary.
TEST_F(DbsDict, SearchKeyModes)
{
    DdPayload p;
    p.table = "tsrch001";
    p.col("a", 4, 3).col("b", 4, 3).col("c", 4, 3).col("d", 4, 3);
    p.index(1, 0, {0, 1}).index(2, 1, {2}).index(3, 1, {0, 2});
    ASSERT_EQ(send(p), 0);
    const DbsTableDD *d = dd("tsrch001");
    DbsColumn *a = search_column(d, "a"), *b = search_column(d, "b"), *c = search_column(d, "c"),
              *x = search_column(d, "d");
    struct Case {
        const char *what;
        std::vector<DbsColumn *> given;
        int mode, matched, index;
    };
    const std::vector<Case> cases = {
        {"the unique key fully given", {a, b}, 1, 2, 1},
        {"a duplicates key fully given", {c}, 2, 1, 2},
        {"a prefix of two indexes: the earlier stays", {a}, 3, 1, 1},
        {"more columns than the index's prefix", {a, x}, 4, 1, 1},
        {"a duplicates key fully matched beats a partial match", {a, c, x}, 2, 3, 3},
        {"no index: mode 5 with index 1", {x}, 5, 0, 1},
    };
    for (const Case &k : cases) {
        std::vector<DbsColumn *> list = k.given;
        // get_srch_key takes no count and stops at the null entry, so the list must end with one.
        // get_index_mode below takes a count instead and needs no end mark.
        list.push_back(nullptr);
        int mode = 0, matched = 0;
        DbsIndex *index = nullptr;
        get_srch_key(d, list.data(), &mode, &matched, &index);
        EXPECT_EQ(mode, k.mode) << k.what;
        EXPECT_EQ(matched, k.matched) << k.what;
        // An index is delivered even in mode 5, where nothing matches: the caller gets index 1 as
        // the fallback.
        ASSERT_NE(index, nullptr) << k.what;
        EXPECT_EQ(index->number, k.index) << k.what;
    }
    EXPECT_EQ(get_index_mode(search_index(d, 1), std::vector<DbsColumn *>{a, b}.data(), 2), 1);
    // The temporary vector lives until the end of the full expression, so its data pointer is
    // valid during the call. Column a is no part of index 2, hence 5; below, a leads index 1 but
    // is only half of its key, hence 3, and the added c turns that into 4.
    EXPECT_EQ(get_index_mode(search_index(d, 2), std::vector<DbsColumn *>{a}.data(), 1), 5);
    EXPECT_EQ(get_index_mode(search_index(d, 1), std::vector<DbsColumn *>{a}.data(), 1), 3);
    EXPECT_EQ(get_index_mode(search_index(d, 1), std::vector<DbsColumn *>{a, c}.data(), 2), 4);
}

TEST_F(DbsDict, ColumnsAreFoundInTheOrderTheyWereSorted)
{
    DdPayload p;
    p.table = "tnames01";
    // A first byte above 0x7f sorts before the letters as a signed char.
    p.col("zeta", 4, 3).col("\xe4lpha", 4, 3).col("Alpha", 4, 3).col("mid", 4, 3).index(1, 0, {0});
    ASSERT_EQ(send(p), 0);
    const DbsTableDD *d = dd("tnames01");
    // The search must compare bytes the same way the sort did. 0xe4 is -28 as a signed char and
    // sorts before 'A' with 65; a search comparing unsigned bytes would look for that name at the
    // wrong end.
    for (const char *n : {"zeta", "\xe4lpha", "Alpha", "mid"}) {
        DbsColumn *c = search_column(d, n);
        ASSERT_NE(c, nullptr) << n;
        EXPECT_STREQ(c->name, n);
    }
    EXPECT_EQ(search_column(d, "nothere"), nullptr);
    // base_columns is the sorted view, which is why the second column sent comes first in it.
    EXPECT_STREQ(d->base_columns[0]->name, "\xe4lpha");
}

TEST_F(DbsDict, CompaniesSharingAPhysicalCompanyGetCopies)
{
    int error = 0;
    // Maps company 2 of the table to the physical company 1. A company not listed, such as 5
    // further down, is its own physical company.
    compnrSetList(compnrClientRead("tcomp001:1:2\n", "test", &error));
    ASSERT_EQ(error, 0);
    DdPayload p;
    p.table = "tcomp001";
    p.company = 2;
    p.col("k", 4, 3).index(1, 0, {0});
    ASSERT_EQ(send(p), 0);
    const DbsTableDD *two = dd("tcomp001", 2), *one = dd("tcomp001", 1);
    ASSERT_NE(two, nullptr);
    ASSERT_NE(one, nullptr) << "the physical company gets its copy at once";
    EXPECT_EQ(two->physical_company, 1);
    EXPECT_EQ(one->physical_company, 1);
    EXPECT_EQ(one->logical_company, 1);
    // Another company of the same table is copied on first use.
    EXPECT_EQ(dd("tcomp001", 5), nullptr);
    // Company 5 was never sent, but the table is known from another company, so a copy is made and
    // linked. Its key is the eight characters of the name followed by the company as three digits.
    DbsTableDD *five = search_or_create_dd("tcomp001", 5);
    ASSERT_NE(five, nullptr);
    EXPECT_STREQ(five->key, "tcomp001005");
    EXPECT_EQ(five->physical_company, 5);
    EXPECT_EQ(dd("tcomp001", 5), five);
    // A table that nobody sent is missing.
    dbs_errno = 0;
    EXPECT_EQ(search_or_create_dd("tother01", 1), nullptr);
    EXPECT_EQ(dbs_errno, 513);
    // Names over 8 characters and companies over 999 name no dictionary.
    EXPECT_EQ(search_or_create_dd("tcomp0011", 1), nullptr);
    EXPECT_EQ(search_or_create_dd("tcomp001", 1000), nullptr);
}

// The payload is sound and the failure comes from the driver's function. The half built dictionary
// must not stay linked: a later search answers 513, the same as for a table nobody sent.
TEST_F(DbsDict, AFailedBuildIsNotFoundLater)
{
    layer_fails = 1;
    DdPayload p;
    p.table = "tfail001";
    p.col("k", 4, 3).index(1, 0, {0});
    EXPECT_EQ(send(p), 512);
    dbs_errno = 0;
    EXPECT_EQ(search_or_create_dd("tfail001", 1), nullptr);
    EXPECT_EQ(dbs_errno, 513);
}

TEST_F(DbsDict, DamagedPayloadsAreReadWholeAndAnswered512)
{
    // Returns a fresh sound payload on each call, so a case differs from it in one damaged place
    // and the 512 can come from nothing else.
    auto base = [] {
        DdPayload p;
        p.table = "tbad0001";
        p.col("k", 4, 3).col("v", 4, 3).index(1, 0, {0});
        return p;
    };
    struct Case {
        const char *what;
        DdPayload p;
    };
    std::vector<Case> cases;
    {
        DdPayload p = base();
        p.indexes[0].parts = {65535};
        cases.push_back({"an index part the client could not find", p});
    }
    {
        DdPayload p = base();
        // The two columns have the numbers 0 and 1, so 2 is the first number outside and catches a
        // comparison that is off by one.
        p.indexes[0].parts = {2};
        cases.push_back({"an index part equal to the column count", p});
    }
    {
        DdPayload p = base();
        // Each of the 33 parts names the valid column 0, so only their number can be the reason
        // for the refusal.
        p.indexes[0].parts.assign(33, 0);
        cases.push_back({"33 parts in an index", p});
    }
    {
        DdPayload p = base();
        p.combined.push_back({"cmb", {0, 7}});
        cases.push_back({"a combined column beyond the columns", p});
    }
    {
        DdPayload p = base();
        p.columns[1].name = "ninechars";
        cases.push_back({"a column name of 9 characters", p});
    }
    {
        DdPayload p = base();
        p.relations = {1, 2, 0, 5};
        cases.push_back({"a relation naming column 5 of 2", p});
    }
    {
        DdPayload p = base();
        p.relations = {2, 1, 0};
        cases.push_back({"a relation list shorter than it says", p});
    }
    {
        DdPayload p = base();
        // Its first eight characters are tbad0001, so if the name were cut instead of refused, the
        // lookup in the loop below would find the dictionary.
        p.raw_name = std::string("tbad00012", 9);
        cases.push_back({"a table name of 9 characters", p});
    }
    {
        DdPayload p = base();
        p.to_refs.push_back({std::string(18, 'r'), 8});
        cases.push_back({"a referencing column name of 18 characters", p});
    }
    for (Case &c : cases) {
        // send() also checks the byte left behind, so a damaged request has to be read to its end
        // before it is refused. Stopping at the first bad value would make the rest look like the
        // next request.
        EXPECT_EQ(send(c.p), 512) << c.what;
        EXPECT_EQ(dd("tbad0001"), nullptr) << c.what;
    }
    // The same request undamaged builds.
    EXPECT_EQ(send(base()), 0);
    EXPECT_NE(dd("tbad0001"), nullptr);
}

TEST_F(DbsDict, ElevenHundredColumnsAreReadCompletely)
{
    DdPayload p;
    p.table = "twide001";
    for (int i = 0; i < 1100; ++i) p.col("c" + std::to_string(i), 2, 2);
    p.index(1, 0, {0});
    // No column is an array, so compression could not bring 1100 columns under a lower limit. The
    // row length is 1100 x 2 = 2200, and finding c1099 shows that the last column arrived.
    static_server.properties.max_columns = 2000;
    ASSERT_EQ(send(p), 0);
    const DbsTableDD *d = dd("twide001");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->base_count, 1100);
    EXPECT_EQ(d->row_length, 2200);
    EXPECT_NE(search_column(d, "c1099"), nullptr);
}

TEST_F(DbsDict, ASessionIdThatNamesNoSessionKeepsNothing)
{
    DdPayload p;
    p.table = "tnosess1";
    p.col("k", 4, 3).index(1, 0, {0});
    // send() would use the fixture's own session, so the request is built by hand with an id that
    // was never attached. The reader still has to consume it whole; it logs the id, leaves
    // dbs_errno at 0 and links nothing.
    std::string bytes = p.request(4711).substr(1) + "\x07";
    DbRequest r = {};
    dbs_errno = 0;
    EXPECT_EQ(dbs_test::fed(server_get_commu_ddinfo, &r, bytes), "\x07");
    EXPECT_EQ(dbs_errno, 0);
    EXPECT_EQ(dd("tnosess1"), nullptr);
    EXPECT_NE(log_lines.find("Invalid session id 4711 received."), std::string::npos);
}

TEST_F(DbsDict, BinaryColumnsComeFromTheFileAndTheBuiltInList)
{
    // The last line has no newline at its end and must still count, which the pic2 case checks.
    root.write("lib/binarycolumns", "tbin0001.blob\ntbin0001.pic2");
    static_server.use_binary_columns = 1;
    struct Case {
        const char *table, *column;
        int want;
    };
    // pic and blo are only the beginnings of listed names and must not match, so names are
    // compared in full. The last two tables are not in the file and come from the built-in list.
    const Case cases[] = {
        {"tbin0001", "blob", 1}, {"tbin0001", "pic2", 1},  {"tbin0001", "pic", 0},
        {"tbin0001", "blo", 0},  {"xqadv304", "layo", 1}, {"xqtxt010", "text", 1},
    };
    for (const Case &c : cases) EXPECT_EQ(column_contains_binary_data(c.table, c.column), c.want) << c.column;
    DdPayload p;
    p.table = "tbin0001";
    p.col("k", 4, 3).col("blob", 8, 6).col("raw", 250, 0).index(1, 0, {0});
    ASSERT_EQ(send(p), 0);
    EXPECT_TRUE(search_column(dd("tbin0001"), "blob")->flags & DBS_C_BINARY);
    EXPECT_FALSE(search_column(dd("tbin0001"), "k")->flags & DBS_C_BINARY);
    // A raw column longer than the raw limit is split like a string.
    EXPECT_EQ(sizes_and_flags(dd("tbin0001"), "raw"), (std::vector<std::pair<int, int>>{{100, 0x4A}, {100, 0x0A}, {50, 0x02}}));
    static_server.use_binary_columns = 0;
    // With the switch off the same column is no longer reported, although the file still lists it.
    EXPECT_EQ(column_contains_binary_data("tbin0001", "blob"), 0);
}

TEST_F(DbsDict, FloatColumnsConvertBetweenTheClientsFormatAndTheDrivers)
{
    static_server.client_float_format = 1;   // most significant byte first
    DdPayload p;
    p.table = "tfloat01";
    p.col("d", 8, 5).col("f", 4, 4).col("a", 16, 5, 0x01, 2).index(1, 0, {0});
    ASSERT_EQ(send(p), 0);
    const DbsTableDD *d = dd("tfloat01");
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->float_key_list, nullptr);
    // The array a counts as one float column, so d, f and a make 3, although the row holds four
    // values.
    EXPECT_EQ(d->float_count, 3);
    unsigned char row[28];
    double values[4] = {1.5, 0, -2.25, 1e10};
    float f = 3.5f;
    // The row lies packed: d at 0, f at 8 and the two elements of a at 12 and 20, 28 bytes in all.
    // It is written in host order and later compared with format 2, so the test expects a host
    // that stores the least significant byte first.
    std::memcpy(row, &values[0], 8);
    std::memcpy(row + 8, &f, 4);
    std::memcpy(row + 12, &values[2], 8);
    std::memcpy(row + 20, &values[3], 8);
    unsigned char big[28];
    std::memcpy(big, row, sizeof row);
    for (int at : {0, 12, 20}) std::reverse(big + at, big + at + 8);
    std::reverse(big + 8, big + 12);
    unsigned char work[28];
    std::memcpy(work, big, sizeof work);
    // Converts the columns of the key only, here d in bytes 0 to 7, and must leave the other 20
    // bytes alone. dbs_convert_flt_rest then does f and both elements of a, so the two calls
    // together convert each value once.
    dbs_convert_flt_key(d, work, 1, 2);
    EXPECT_EQ(std::memcmp(work, row, 8), 0) << "the key column";
    EXPECT_EQ(std::memcmp(work + 8, big + 8, 20), 0) << "the other columns stay";
    dbs_convert_flt_rest(d, work, 1, 2);
    EXPECT_EQ(std::memcmp(work, row, sizeof row), 0) << "every element of the array too";
    static_server.client_float_format = 2;
}

TEST_F(DbsDict, RolesAreReadWithTheirConditions)
{
    struct Case {
        const char *what;
        std::string payload;
        int want;
        std::vector<std::string> roles;
    };
    // The condition's length counts its characters alone, 8 for "numb > 4", and the text is left
    // out altogether when the length is 0.
    auto entry = [](const std::string &name, int perm, const std::string &cond) {
        Wire w;
        w.text(name).be16(perm).be16(static_cast<int>(cond.size()));
        if (!cond.empty()) w.text(cond);
        return w.b;
    };
    // The length sent before a role name is one more than its characters, 6 for "clerk".
    auto role = [](const std::string &name, const std::string &groups) {
        return Wire().be16(static_cast<int>(name.size()) + 1).text(name).b + groups;
    };
    // An empty role name, with length 1 and a single zero byte, ends the list.
    const std::string end = Wire().be16(1).u8(0).b;
    // The cases build on each other and must run in this order: the third expects clerk and boss
    // from the second. Its bad role is dropped and sets 302, yet reading goes on, so good after it
    // is still stored.
    const Case cases[] = {
        {"no roles: the end mark alone", end, 0, {}},
        {"two roles, groups ended by an empty text",
         role("clerk", entry("tccom000:*", 5, "") + entry("tccom*:001", 3, "numb > 4") + std::string(1, '\0') +
                           std::string(1, '\0')) +
             role("boss", entry("*:*", 9, "") + std::string(1, '\0') + std::string(1, '\0')) + end,
         0, {"clerk", "boss"}},
        {"a condition that does not compile: 302 and the role is not kept",
         role("bad", entry("tccom000:*", 5, "numb in \"a{3,2}\"") + std::string(1, '\0') + std::string(1, '\0')) +
             role("good", entry("*:*", 1, "") + std::string(1, '\0') + std::string(1, '\0')) + end,
         302, {"clerk", "boss", "good"}},
    };
    for (const Case &c : cases) {
        dbs_errno = 0;
        DbRequest r = {};
        EXPECT_EQ(dbs_test::fed(server_get_commu_permission, &r, c.payload + "\x07"), "\x07") << c.what;
        EXPECT_EQ(dbs_errno, c.want) << c.what;
        std::vector<std::string> names;
        // The argument 1 starts the walk over the table and 0 moves on, until null ends it.
        for (Role *x = rpl_get_role(ROLE_TABLE, 1); x; x = rpl_get_role(ROLE_TABLE, 0)) names.emplace_back(x->name);
        // The store keeps the roles of earlier requests.
        EXPECT_EQ(names, c.roles) << c.what;
    }
    EXPECT_EQ(end, std::string("\0\1\0", 3));
}

TEST(DbsMissing, ANameAlreadyListedIsNotAddedAgainEvenForAnotherCompany)
{
    MissingDictionaryEntry list[DB_MISSING_MAX];
    int count = 0;
    EXPECT_EQ(fill_missing_dd(list, "tmiss001", 1, &count), 1);
    // The name alone decides. The second company is not recorded, and the answer 0 leaves the
    // count as it was.
    EXPECT_EQ(fill_missing_dd(list, "tmiss001", 2, &count), 0);
    EXPECT_EQ(fill_missing_dd(list, "tmiss002", 2, &count), 1);
    EXPECT_EQ(count, 2);
    // The table name is read as exactly eight characters, so the check does not depend on a
    // terminator behind it.
    EXPECT_EQ(std::string(list[1].table, 8), "tmiss002");
    EXPECT_EQ(list[1].company, 2);
    // Two entries are in already, so starting at 2 fills the list exactly to its maximum. Each
    // name has eight characters, an m and seven digits, and differs from the others, or it would
    // answer 0. The next new name then gets -1 and leaves the count unchanged.
    for (int i = 2; i < DB_MISSING_MAX; ++i) {
        char name[9];
        std::snprintf(name, sizeof name, "m%07d", i);
        ASSERT_EQ(fill_missing_dd(list, name, 1, &count), 1);
    }
    EXPECT_EQ(fill_missing_dd(list, "tmiss999", 1, &count), -1) << "the list holds 256";
    EXPECT_EQ(count, DB_MISSING_MAX);
}

TEST(DbsCompare, FloatsWithinTheTolerance)
{
    auto d = [](double v) {
        std::string s(8, '\0');
        std::memcpy(s.data(), &v, 8);
        return s;
    };
    struct Case {
        double a, b;
        int mode, digits, want;
    };
    // With mode 0x20 and 2 digits a difference of 0.004 counts as equal and one of 0.006 does not,
    // in both directions. Without the mode bit the comparison is exact, so 1.004 against 1.0 gives
    // 1.
    const Case cases[] = {
        {1.004, 1.0, 0x20, 2, 0},  {1.006, 1.0, 0x20, 2, 1}, {0.996, 1.0, 0x20, 2, 0},
        {0.994, 1.0, 0x20, 2, -1},
        {1.2, 1.0, 0x20, 2, 1},    {1.0, 1.2, 0x20, 2, -1},  {1.004, 1.0, 0, 2, 1},
        {1.0, 1.004, 0, 2, -1},    {2.0, 2.0, 0, 2, 0},
    };
    for (const Case &c : cases) {
        std::string a = d(c.a), b = d(c.b);
        EXPECT_EQ(dbs_data_compare(c.mode, reinterpret_cast<const unsigned char *>(a.data()),
                                   reinterpret_cast<const unsigned char *>(b.data()), DBS_T_DOUBLE, 8, c.digits),
                  c.want)
            << c.a << " " << c.b;
    }
    std::string a = d(1.0), b = d(2.0);
    // With 10 digits the answer is -2, not the -1 that means smaller, so a caller must not test
    // for -1 alone.
    EXPECT_EQ(dbs_data_compare(0x20, reinterpret_cast<const unsigned char *>(a.data()),
                               reinterpret_cast<const unsigned char *>(b.data()), DBS_T_DOUBLE, 8, 10),
              -2);
    // Integers: signed, most significant byte first; mode 0x10 only tells different.
    const unsigned char m1[4] = {0xff, 0xff, 0xff, 0xff}, p1[4] = {0, 0, 0, 1};
    EXPECT_EQ(dbs_data_compare(0, m1, p1, DBS_T_LONG, 4, 0), -1);
    EXPECT_EQ(dbs_data_compare(0x10, m1, p1, DBS_T_LONG, 4, 0), 1);
    EXPECT_EQ(dbs_data_compare(0x10, p1, p1, DBS_T_LONG, 4, 0), 0);
}

TEST(DbsCompare, EmptyKeyParts)
{
    DbsColumn s = {}, l = {}, r = {};
    s.type = DBS_T_STRING;
    s.size = 4;
    l.type = DBS_T_LONG;
    l.size = 4;
    r.type = DBS_T_RAW;
    r.size = 2;
    // The key holds its parts packed in this order: 4 bytes of number, 4 of string, 2 raw, 10 in
    // all. One empty part is enough for the answer 0, while a key of no parts counts as filled.
    DbsColumn *parts[] = {&l, &s, &r};
    struct Case {
        std::string key;
        int want;
    };
    // The explicit length of 10 is needed because the keys contain zero bytes, at which a plain
    // literal would end.
    const Case cases[] = {
        {std::string("\0\0\0\1ab  \0\1", 10), 1},
        {std::string("\0\0\0\1    \0\1", 10), 0},   // all blanks
        {std::string("\0\0\0\0ab  \0\1", 10), 0},   // zero number
        {std::string("\0\0\0\1ab  \0\0", 10), 0},   // zero raw bytes
    };
    for (const Case &c : cases)
        EXPECT_EQ(dbs_chk_key_filled(parts, reinterpret_cast<const unsigned char *>(c.key.data()), 3), c.want);
    EXPECT_EQ(dbs_chk_key_filled(parts, nullptr, 0), 1);
}

TEST_F(DbsDict, TheDictionaryListingGoesToTheDriverLog)
{
    std::string path = root.path("dbs.log");
    static_server.dbslog = DBSLOG_DICT;
    // The server keeps a pointer into path, so path has to live until logging has ended and the
    // pointer is taken back below.
    static_server.dbslog_name = const_cast<char *>(path.c_str());
    ASSERT_EQ(dbs_init_logging(), 0);
    DdPayload p;
    p.table = "tlist001";
    p.col("k", 4, 3).col("s", 12, 6).index(1, 0, {0});
    ASSERT_EQ(send(p), 0);
    // Logging ends before the file is read back, so the listing is complete by then.
    dbs_exit_logging();
    static_server.dbslog = 0;
    static_server.dbslog_name = nullptr;
    log_level = 0;
    std::string text = root.read("dbs.log");
    EXPECT_NE(text.find("----- Dictionary for tlist001 compnr 001 -----"), std::string::npos) << text;
    EXPECT_NE(text.find("\nNumber of real columns : 3"), std::string::npos) << text;
    EXPECT_NE(text.find("\nn    Column   Type Size Dept Elem  Flag Digv Diga DbName"), std::string::npos);
    // The flag is printed in decimal: 74 is 0x4A, the first of two split parts. s has 12 bytes, so
    // its parts are 10 and 2, and with k there are 3 real columns.
    EXPECT_NE(text.find("\n2    s           6   10    0    0    74    0    0 s_1 "), std::string::npos) << text;
    EXPECT_NE(text.find("\nI  Dupl Opt Status Parts\n1     0   0      1 k        "), std::string::npos) << text;
}

}  // namespace

// snprintf serves as the reference for the hand made key. Company 1234 behind eight characters
// would need 12, so the key is cut to "tabcdefg123", while -1 is padded to "-01". Both buffers
// start filled with Z and are compared over all 12 bytes, so a stray write behind the terminator
// shows too.
TEST(DbsDictKey, TheKeyIsTheTableCutToEightAndTheCompanyOfThreeDigitsAtLeastInElevenCharacters)
{
    struct Case { const char *table; int company; };
    const Case cases[] = {{"tccom", 1},       {"tccom001", 0},   {"abcdefghij", 12}, {"t", 999},
                          {"t", 1000},        {"tabcdefg", 1234}, {"x", -1},        {"x", -12},
                          {"x", -123},        {"tabcdefg", -5},   {"", 7},          {"ab", 2147483647},
                          {"ab", -2147483647 - 1}};
    for (const Case &c : cases) {
        char want[12], got[12];
        std::memset(want, 'Z', sizeof want);
        std::memset(got, 'Z', sizeof got);
        std::snprintf(want, sizeof want, "%.8s%03d", c.table, c.company);
        dbs_dd_make_key(got, c.table, c.company);
        EXPECT_EQ(std::memcmp(want, got, sizeof want), 0) << c.table << " " << c.company << ": " << got;
    }
}

// A lookup answers the dictionary the buckets hold now: a newer one linked
// under the same key, the name cut to its first eight characters, and the
// buckets emptied are all seen at the next lookup of the same table.
TEST(DbsDictLookup, ALookupFollowsEveryDictionaryLinkedOrRemovedSinceTheLastOne)
{
    dbs_create_dd_hash_list();
    DbsTableDD first{}, newer{}, longer{};
    dbs_dd_make_key(first.key, "tlook", 1);
    dbs_dd_link(&first);
    EXPECT_EQ(dbs_dd_lookup("tlook", 1), &first);
    // The repeated lookup also covers an answer remembered from the first one, and the lookups
    // after it check that such an answer is not given for another company or a shorter name.
    EXPECT_EQ(dbs_dd_lookup("tlook", 1), &first);
    EXPECT_EQ(dbs_dd_lookup("tlook", 2), nullptr);
    EXPECT_EQ(dbs_dd_lookup("tloo", 1), nullptr);
    dbs_dd_make_key(newer.key, "tlook", 1);
    dbs_dd_link(&newer);
    // The first dictionary is still linked under the same key, but the one linked last wins.
    EXPECT_EQ(dbs_dd_lookup("tlook", 1), &newer);
    dbs_dd_make_key(longer.key, "tlookupx", 1);
    dbs_dd_link(&longer);
    EXPECT_EQ(dbs_dd_lookup("tlookupxyz", 1), &longer);
    EXPECT_EQ(dbs_dd_lookup("tlookupx", 1), &longer);
    EXPECT_EQ(dbs_dd_lookup("tlook", 1), &newer);
    dbs_remove_dd_hash_list();
    // Neither emptying the list nor creating it anew may bring back an earlier answer, which would
    // point to a dictionary no longer listed.
    EXPECT_EQ(dbs_dd_lookup("tlook", 1), nullptr);
    dbs_create_dd_hash_list();
    EXPECT_EQ(dbs_dd_lookup("tlook", 1), nullptr);
    EXPECT_EQ(dbs_dd_lookup("tlookupx", 1), nullptr);
    dbs_remove_dd_hash_list();
}
