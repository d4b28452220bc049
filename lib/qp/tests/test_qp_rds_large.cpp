// A large reduced result set: two million five-column rows spill into the
// overflow file and read back equal, while the process's peak resident
// memory grows by less than 8 MiB (the rows live in the file, not in memory).
// Its own program, so that the peak is not an earlier test's.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstring>
#include <string>

#include "lib/al_1/env.h"
#include "lib/qp/qp_rds.h"
#include "tests/support/vse_root.h"

namespace {

long peak_kib()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

const RdsColumn columns[] = {
    {.type = RDS_LONG, .size = 4, .offset = 0, .dept = 1},
    {.type = RDS_SHORT, .size = 2, .offset = 4, .dept = 1},
    {.type = RDS_VSTRING, .size = 20, .offset = 6, .dept = 1},
    {.type = RDS_DOUBLE, .size = 8, .offset = 26, .dept = 1},
    {.type = RDS_BYTE, .size = 1, .offset = 34, .dept = 1},
};
constexpr int ROW = 35;
constexpr int ROWS = 2000000;

// Row i: its number, a short that repeats every 7 rows, a text that
// changes every 100 rows, a double that changes every 1000 and a byte.
void make_row(int i, unsigned char *row)
{
    std::memset(row, ' ', ROW);
    auto u = static_cast<uint32_t>(i);
    row[0] = static_cast<unsigned char>(u >> 24);
    row[1] = static_cast<unsigned char>(u >> 16);
    row[2] = static_cast<unsigned char>(u >> 8);
    row[3] = static_cast<unsigned char>(u);
    row[4] = 0;
    row[5] = static_cast<unsigned char>(i % 7);
    std::string text = "text " + std::to_string(i / 100);
    std::memcpy(row + 6, text.data(), text.size());
    double d = (i / 1000) * 0.5;
    std::memcpy(row + 26, &d, 8);
    row[34] = static_cast<unsigned char>(i / 50000);
}

TEST(RdsLarge, TwoMillionRowsReadBackEqualInLittleMemory)
{
    vse_test::VseRoot root;
    set_vse(root.root().c_str());
    Rds *rds = rds_open(3 * 5 + 4 + ROW + 2, ROW, 5, columns, 0, RDS_REDUCED);
    ASSERT_NE(rds, nullptr);
    unsigned char row[ROW], back[ROW];
    make_row(0, row);
    ASSERT_EQ(rds_put_seq(rds, row), 0);
    long before = peak_kib();
    for (int i = 1; i < ROWS; ++i) {
        make_row(i, row);
        ASSERT_EQ(rds_put_seq(rds, row), 0) << i;
    }
    EXPECT_GT(rds->used, 65536u * 100);
    EXPECT_NE(rds->overflow_stream, nullptr);
    ASSERT_EQ(rds_start_get_seq(rds), 0);
    for (int i = 0; i < ROWS; ++i) {
        ASSERT_EQ(rds_get_seq(rds, back), 0) << i;
        make_row(i, row);
        ASSERT_EQ(std::memcmp(row, back, ROW), 0) << "row " << i;
    }
    EXPECT_EQ(rds_get_seq(rds, back), 1);
    long grown = peak_kib() - before;
    EXPECT_LT(grown, 8 * 1024) << "peak resident memory grew by " << grown << " KiB";
    rds_close(rds);
}

}  // namespace
