// Delayed locks of a table entry: the same id for the same row, ids by
// block and slot past the first block list, images moved in the hash when
// an update changes the key, the start offset, 206 for ids of a finished
// transaction and the fresh start after it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/log.h"
#include "lib/dbc/dbc.h"
#include "lib/dbc/dbc_client.h"
#include "lib/dbc/dbc_cursor.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Table "tdlock01": k (long) the primary key, v (string 6); behind the row
// the hidden _dlock and _compnr.
struct Table {
    DdColumn k{}, v{};
    DdColumn *parts[2] = {&k, nullptr};
    DdKey key{parts, 1, 1, 0};
    DdTable table{};
    Table()
    {
        std::strcpy(k.name, "tdlock01.k");
        k.type = 3, k.length = 4, k.offset = 0, k.elements = 1;
        std::strcpy(v.name, "tdlock01.v");
        v.type = 6, v.length = 6, v.offset = 4, v.elements = 1;
        std::strcpy(table.name, "tdlock01");
        table.keys = &key;
        table.key_count = 1;
        table.real_len = 10;
        table.int_len = 16;
    }
};

Bytes row(int k, const char *v)
{
    Bytes r(16, 0);
    for (int i = 0; i < 4; ++i) r[size_t(i)] = static_cast<unsigned char>(uint32_t(k) >> (24 - 8 * i));
    std::memcpy(r.data() + 4, v, std::min<size_t>(6, std::strlen(v)));
    return r;
}

Bytes image(DelayedLockElement *e) { return Bytes(dlock_element_row(e), dlock_element_row(e) + 16); }

class DbcDlock : public ::testing::Test {
protected:
    Table t;
    DbTransaction trans{};
    DbSession session{};
    DbDriverCursor cursor{};

    void SetUp() override
    {
        session.transaction = &trans;
        trans.sessions = &session;
        cursor.session = &session;
        cursor.table = &t.table;
        cursor.compnr = 1;
    }
    void TearDown() override
    {
        dlock_on_transaction_end(&trans);
        while (auto *e = static_cast<DbTableEntry *>(session.tables)) {
            session.tables = e->next;
            rm_dlock(e);
            delete e;
        }
    }
    std::string dump()
    {
        ::testing::internal::CaptureStderr();
        dump_dlock(cursor.entry);
        return ::testing::internal::GetCapturedStderr();
    }
};

}  // namespace

TEST(DbcDlockCrc, PublishedCheckValue)
{
    const char *text = "123456789";
    EXPECT_EQ(dlock_crc32(0, reinterpret_cast<const unsigned char *>(text), 9), 0xCBF43926u);
    // The register runs on across parts.
    uint32_t crc = dlock_crc32(0, reinterpret_cast<const unsigned char *>(text), 4);
    EXPECT_EQ(dlock_crc32(crc, reinterpret_cast<const unsigned char *>(text) + 4, 5), 0xCBF43926u);
}

TEST_F(DbcDlock, TheSameRowKeepsItsIdAndTheNewerImage)
{
    EXPECT_EQ(put_dlock_row(&cursor, row(7, "first").data()), 1);
    EXPECT_EQ(put_dlock_row(&cursor, row(8, "other").data()), 2);
    EXPECT_EQ(put_dlock_row(&cursor, row(7, "again").data()), 1);
    EXPECT_EQ(put_dlock_row(&cursor, row(9, "third").data()), 3);
    DelayedLockElement *e = get_dlock_row(&cursor, 1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(image(e), row(7, "again"));
    EXPECT_EQ(e->id, 1);
    for (int bad : {0, -1, 4, 1000}) {
        vdb_errno = 0;
        EXPECT_EQ(get_dlock_row(&cursor, bad), nullptr) << bad;
        EXPECT_EQ(vdb_errno, 206) << bad;
    }
}

TEST_F(DbcDlock, The81stIdGrowsTheBlockListAndEveryIdStaysFound)
{
    for (int i = 1; i <= 80; ++i) ASSERT_EQ(put_dlock_row(&cursor, row(i * 10, "r").data()), i);
    EXPECT_NE(dump().find("size 8 total 0 start 0"), std::string::npos);
    ASSERT_EQ(put_dlock_row(&cursor, row(810, "r").data()), 81);
    std::string text = dump();
    EXPECT_NE(text.find("size 16 total 0 start 0"), std::string::npos) << text;
    EXPECT_NE(text.find("[ 8:  0]"), std::string::npos);
    EXPECT_NE(text.find("Dump of dlocks in hash structure (no_elems=81)"), std::string::npos);
    // By id through the blocks, and by key through the grown hash.
    for (int i = 1; i <= 81; ++i) {
        DelayedLockElement *e = get_dlock_row(&cursor, i);
        ASSERT_NE(e, nullptr) << i;
        EXPECT_EQ(image(e), row(i * 10, "r")) << i;
        EXPECT_EQ(put_dlock_row(&cursor, row(i * 10, "s").data()), i);
    }
    for (int i = 82; i <= 250; ++i) ASSERT_EQ(put_dlock_row(&cursor, row(i * 10, "r").data()), i);
    EXPECT_NE(dump().find("size 32 "), std::string::npos);
}

TEST_F(DbcDlock, AnUpdateThatChangesTheKeyMovesTheImage)
{
    for (int i = 1; i <= 30; ++i) ASSERT_EQ(put_dlock_row(&cursor, row(i, "r").data()), i);
    DelayedLockElement *e = get_dlock_row(&cursor, 5);
    ASSERT_NE(e, nullptr);
    uint32_t old_hash = e->hash;
    ASSERT_EQ(dlock_update_row(&cursor, e, row(5000, "moved").data()), 0);
    EXPECT_NE(e->hash, old_hash);
    EXPECT_TRUE(e->state & DLOCK_UPDATED);
    EXPECT_EQ(image(get_dlock_row(&cursor, 5)), row(5000, "moved"));
    EXPECT_EQ(put_dlock_row(&cursor, row(5000, "again").data()), 5);   // found under its new key
    EXPECT_EQ(put_dlock_row(&cursor, row(5, "old").data()), 31);       // the old key is free
    // A fixed store replaces the image of its id and clears the update mark.
    EXPECT_EQ(put_dlock_row_fixed(&cursor, row(6000, "fixed").data(), 5), 5);
    EXPECT_FALSE(get_dlock_row(&cursor, 5)->state & DLOCK_UPDATED);
    EXPECT_EQ(put_dlock_row(&cursor, row(6000, "x").data()), 5);
    EXPECT_EQ(put_dlock_row_fixed(&cursor, row(77, "new").data(), 0), 32);
    vdb_errno = 0;
    EXPECT_EQ(put_dlock_row_fixed(&cursor, row(1, "x").data(), 99), -1);
    EXPECT_EQ(vdb_errno, 206);
}

TEST_F(DbcDlock, IdsOfAFinishedTransactionAreGoneAndTheNextStartsAfresh)
{
    ASSERT_EQ(init_dlock_offset(&cursor, 1000), 0);
    EXPECT_EQ(put_dlock_row(&cursor, row(1, "a").data()), 1001);
    EXPECT_EQ(put_dlock_row(&cursor, row(2, "b").data()), 1002);
    EXPECT_EQ(init_dlock_offset(&cursor, 5), -1);   // ids are out
    ASSERT_NE(get_dlock_row(&cursor, 1002), nullptr);
    dlock_on_transaction_end(&trans);
    EXPECT_EQ(trans.delayed_locks, nullptr);
    vdb_errno = 0;
    EXPECT_EQ(get_dlock_row(&cursor, 1001), nullptr);
    EXPECT_EQ(vdb_errno, 206);
    EXPECT_NE(dump().find("total 2 start 1000"), std::string::npos);
    // The next transaction: a new period, a new hash, the old rows unknown.
    EXPECT_EQ(put_dlock_row(&cursor, row(2, "b").data()), 1001);
    EXPECT_EQ(put_dlock_row(&cursor, row(3, "c").data()), 1002);
    EXPECT_EQ(image(get_dlock_row(&cursor, 1001)), row(2, "b"));
}

TEST_F(DbcDlock, ARowWithoutCompanyHasNoDriverCursor)
{
    DbCursor c{};
    c.table = &t.table;
    c.default_company = -1;
    DbDriverCursor *out = &cursor;
    vdb_errno = 0;
    EXPECT_EQ(vdb_determine_row_cursor(&out, &c), -1);
    EXPECT_EQ(vdb_errno, 519);
    EXPECT_EQ(out, nullptr);
}

TEST_F(DbcDlock, AHeaderLeftByAnotherTableIsNeverUsed)
{
    EXPECT_EQ(put_dlock_row(&cursor, row(1, "a").data()), 1);
    EXPECT_EQ(put_dlock_row(&cursor, row(2, "b").data()), 2);
    // The entry's memory now serves a table with longer rows.
    Table wide;
    std::strcpy(wide.table.name, "tdlock02");
    wide.table.int_len = 40;
    cursor.entry->table = &wide.table;
    cursor.table = &wide.table;
    Bytes long_row(40, 'w');
    EXPECT_EQ(put_dlock_row(&cursor, long_row.data()), 1);
    DelayedLockElement *e = get_dlock_row(&cursor, 1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(Bytes(dlock_element_row(e), dlock_element_row(e) + 40), long_row);
    vdb_errno = 0;
    EXPECT_EQ(get_dlock_row(&cursor, 2), nullptr);
    EXPECT_EQ(vdb_errno, 206);
    cursor.entry->table = &t.table;   // the fixture frees it as its own
    cursor.table = &t.table;
}
