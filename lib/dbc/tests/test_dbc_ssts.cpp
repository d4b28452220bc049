// The variable transfer of statement handles without a driver: a cursor's
// mapped binds to and from a row, the company of the bound row through the
// _compnr bind or the row's hidden column (none without such a bind), a
// column compared in two rows, and the rows per set.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lib/al_1/log.h"
#include "lib/dbc/dbc.h"
#include "lib/dbc/dbc_cursor.h"
#include "lib/dbc/dbc_ssts.h"

namespace {

// Table "tssts001": k (long) the primary key, v (string 6), then _dlock and
// _compnr behind the data.
struct Table {
    DdColumn k{}, v{};
    DdColumn *parts[2] = {&k, nullptr};
    DdKey key{parts, 1, 1, 0};
    DdTable table{};
    Table()
    {
        std::strcpy(k.name, "tssts001.k");
        k.type = DD_LONG, k.length = 4, k.offset = 0, k.elements = 1;
        std::strcpy(v.name, "tssts001.v");
        v.type = DD_STRING, v.length = 6, v.offset = 4, v.elements = 1;
        std::strcpy(table.name, "tssts001");
        table.keys = &key;
        table.key_count = 1;
        table.real_len = 10;
        table.int_len = 16;
    }
};

TEST(SstsTransfer, MappedBindsMoveTheirColumnsBetweenVariablesAndTheRow)
{
    Table t;
    unsigned char k[4] = {0, 0, 1, 2};
    char v[6] = {'a', 'b', 'c', ' ', ' ', ' '};
    DbMappedBind binds[2] = {};
    binds[0].address = k, binds[0].length = 4, binds[0].offset = 0;
    binds[1].address = v, binds[1].length = 6, binds[1].offset = 4;
    DbCursor cursor{};
    cursor.table = &t.table;
    cursor.mapped = binds;
    cursor.bind_count = 2;
    std::vector<unsigned char> row(t.table.int_len, 0xEE);
    ASSERT_EQ(vdb_bind_to_buf(&cursor, row.data()), 0);
    EXPECT_EQ(std::memcmp(row.data(), "\0\0\1\2abc   ", 10), 0);
    EXPECT_EQ(row[10], 0xEE) << "the hidden columns are not the binds'";
    std::memcpy(row.data(), "\0\0\0\7xyz   ", 10);
    ASSERT_EQ(vdb_buf_to_bind(&cursor, row.data()), 0);
    EXPECT_EQ(k[3], 7);
    EXPECT_EQ(std::memcmp(v, "xyz   ", 6), 0);
    EXPECT_EQ(vdb_bind_to_buf(nullptr, row.data()), -1);
    // Without binds the bind list itself is the row.
    DbBind none[1] = {};
    EXPECT_EQ(bind_to_buf(none, 0, row.data()), reinterpret_cast<unsigned char *>(none));
}

TEST(SstsTransfer, TheCompanyComesFromTheCompnrBindOrTheRow)
{
    Table t;
    int16_t company = 42;
    DbMappedBind binds[1] = {};
    binds[0].address = &company, binds[0].length = 2, binds[0].offset = 14;
    DbCursor cursor{};
    cursor.table = &t.table;
    cursor.mapped = binds;
    cursor.bind_count = 1;
    cursor.company_bind = &binds[0];
    EXPECT_EQ(get_compnr_from_bind(&cursor), 42);
    EXPECT_EQ(put_compnr_in_bind(&cursor, 7), 0);
    EXPECT_EQ(company, 7);
    // Mapped binds without a _compnr bind: no company, nothing stored.
    cursor.company_bind = nullptr;
    EXPECT_EQ(get_compnr_from_bind(&cursor), -1);
    EXPECT_EQ(put_compnr_in_bind(&cursor, 9), -1);
    EXPECT_EQ(company, 7);
    // A ready row layout: the row's hidden column.
    std::vector<unsigned char> row(t.table.int_len, 0);
    DbCompanyCursor c{};
    c.row = row.data();
    DbCursor plain{};
    plain.table = &t.table;
    plain.companies = &c;
    EXPECT_EQ(put_compnr_in_bind(&plain, 123), 0);
    EXPECT_EQ(row[14], 0);
    EXPECT_EQ(row[15], 123);
    EXPECT_EQ(get_compnr_from_bind(&plain), 123);
}

TEST(SstsTransfer, ColumnsCompareByTheirType)
{
    Table t;
    const unsigned char a[10] = {0xFF, 0xFF, 0xFF, 0xFE, 'b'}, b[10] = {0, 0, 0, 1, 'a'};
    EXPECT_LT(col_compare(a, b, &t.k), 0) << "-2 before 1";
    EXPECT_GT(col_compare(a, b, &t.v), 0);
    EXPECT_EQ(col_compare(a, a, &t.k), 0);
}

TEST(SstsRows, ZeroOrLessMeansSetsOfThree)
{
    int before = ssts_set_rows(10);
    EXPECT_EQ(before, 3) << "the resource's -1 default";
    EXPECT_EQ(ssts_rows_per_set(), 10);
    EXPECT_EQ(ssts_set_rows(0), 10);
    EXPECT_EQ(ssts_rows_per_set(), 3);
    EXPECT_EQ(ssts_set_rows(-5), 3);
    EXPECT_EQ(ssts_rows_per_set(), 3);
}

TEST(SstsCalls, AnActionWithoutAHandleIs215)
{
    Table t;
    DbSession session{};
    DbDriverCursor d{&session, &t.table, 1, 0, nullptr, nullptr, nullptr};
    std::vector<unsigned char> row(t.table.int_len, 0), keys(8, 0), keys2(8, 0);
    DbCompanyCursor c{};
    c.chain = c.read_cursor = &d;
    c.row = row.data();
    c.key = 1;
    c.key_buffers[0] = keys.data();
    c.key_buffers[1] = keys2.data();
    c.validity = 255;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ssts_call(1, row.data(), 22, &c), 1);
    EXPECT_EQ(vdb_errno, 215);
    EXPECT_EQ(ssts_call(3, row.data(), 1, &c), 1);
    testing::internal::GetCapturedStderr();
    // Kind 2 after an update: the changed row is the current position.
    std::memcpy(row.data(), "\0\0\0\5", 4);
    EXPECT_EQ(ssts_call(2, row.data(), 23, &c), 0);
    EXPECT_EQ(keys[3], 5);
    ssts_forget_cursor(&c);
}

}  // namespace
