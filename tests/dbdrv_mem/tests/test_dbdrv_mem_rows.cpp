// Buffered row actions in the bytes the client writes them, on the test
// driver's pipes: reduced rows of the sequence, action and flags and the
// table's columns. Rows of every column shape (numbers, reals, an array, a
// text long enough to be split over several columns of the database, a
// text with trailing blanks, rows that repeat their predecessor's values)
// go in and come back whole by their key; a block that is not its rows
// (rows of fixed size, as another build might send them) is refused with
// 102.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/dbs/tests/dbs_test_dd.h"
#include "lib/qp/tests/qs_stream.h"
#include "tests/dbdrv_mem/tests/driver_pipes.h"
#include "tests/support/vse_root.h"

namespace {

using dbs_test::DdPayload;
using dbs_test::UpdateRow;
using qs_test::Q;

// k long (key), arr three longs, f float, d double, txt a text of 20 (the
// driver splits texts above 8), sh short, by byte.
DdPayload shapes_dd()
{
    DdPayload p;
    p.table = "lshape";
    p.company = 1;
    p.col("k", 4, 3).col("arr", 12, 3, 0, 3).col("f", 4, 4).col("d", 8, 5).col("txt", 20, 6).col("sh", 2, 2).col("by", 1, 1);
    p.index(1, 0, {0});
    return p;
}

template <typename T> std::string native(T v)
{
    std::string s(sizeof v, '\0');
    std::memcpy(s.data(), &v, sizeof v);
    return s;
}

std::string shape_row(int32_t k, int32_t a0, float f, double d, const std::string &txt, int sh, int by)
{
    std::string t = txt;
    t.resize(20, ' ');
    return Q().be32(k).be32(a0).be32(a0 + 1).be32(a0 + 2).b + native(f) + native(d) + t + Q().be16(sh).u8(by).b;
}

class MemRows : public ::testing::Test, protected driver_pipes::DriverPipes {
protected:
    vse_test::VseRoot root;
    int32_t session = 0;
    void SetUp() override
    {
        start(root, "dbdrv_mem", [] { setenv("DBDRV_MEM_MAX_STRING", "8", 1); });
        put(Q().u8(0).be16(2).text("user").text("test-env").text("line").b);
        ASSERT_EQ(get(17).size(), 17u);
        put(Q().u8(13).text("test-env").be32(1).text("zz").be32(0).b);
        ASSERT_EQ(get32(), 0);
        put(Q().u8(2).text("s1").b);
        session = get32();
        ASSERT_EQ(get32(), 0);
        put(shapes_dd().request(session));
        ASSERT_EQ(get32(), 0);
        put(Q().u8(4).be32(session).text("lshape").be16(1).be32(4).be32(0).be32(0).b);
        get32();
        ASSERT_EQ(get32(), 0);
    }
    void TearDown() override { EXPECT_EQ(stop(), 0); }
    // EXE_UPDATE of one block of the table: its return value.
    int32_t update(const std::string &block)
    {
        put(Q().u8(11).be32(session).be16(1).raw(std::string("lshape\0\0", 8)).be16(1).raw(block).b);
        return get32();
    }
    void commit()
    {
        put(Q().u8(5).be32(session).be32(1).be32(0).be32(0).be32(0).b);
        ASSERT_EQ(get32(), 0);
        get32();
    }
    // The row of a key (EXE_ROW_CNTR, mode 0), or the error as text.
    std::string read(int32_t k)
    {
        put(Q().u8(12).be32(session).text("lshape").be16(1).be32(0).be16(4).be32(k).b);
        std::string n = get(2);
        size_t length = n.size() == 2 ? (static_cast<unsigned char>(n[0]) << 8 | static_cast<unsigned char>(n[1])) : 0;
        std::string row = get(length);
        int32_t rc = get32();
        return rc == 0 ? row : "error " + std::to_string(rc);
    }
};

TEST_F(MemRows, RowsOfEveryColumnShapeGoInAndComeBackWhole)
{
    DdPayload p = shapes_dd();
    const std::vector<std::string> rows = {
        shape_row(1, 100, 1.5f, -2.25, "a text of twenty ch.", -300, 7),
        shape_row(2, 100, 1.5f, -2.25, "a text of twenty ch.", -300, 7),   // all but its key as the row before
        shape_row(3, -5, 0.0f, 1e300, "x  y", 32767, 255),                  // inner and trailing blanks
        shape_row(4, -5, 0.0f, 1e300, "", 0, 0),
    };
    std::vector<UpdateRow> inserts;
    int32_t sequence = 0;
    for (const std::string &r : rows) inserts.push_back({++sequence, 1, 0, r});
    ASSERT_EQ(update(p.update_rows(inserts)), 0);
    commit();
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(read(static_cast<int32_t>(i + 1)), rows[i]) << "row " << i + 1;
}

TEST_F(MemRows, ABlockThatIsNotItsRowsIsRefused)
{
    std::string fixed;
    for (int32_t k = 1; k <= 2; ++k) fixed += Q().be32(k).be32(1).be32(0).b + shape_row(k, 0, 0, 0, "", 0, 0);
    EXPECT_EQ(update(Q().be32(static_cast<int64_t>(fixed.size())).be32(2).raw(fixed).b), 102);
    // The reduced rows of one row sent as two.
    DdPayload p = shapes_dd();
    std::string one = p.update_rows({{1, 1, 0, shape_row(5, 0, 0, 0, "", 0, 0)}});
    std::string twice = one.substr(0, 4) + Q().be32(2).b + one.substr(8);
    EXPECT_EQ(update(twice), 102);
    commit();
    EXPECT_EQ(read(5), "error 111") << "nothing of a refused block goes in";
}

}  // namespace
