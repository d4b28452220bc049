// Argument lists in a process without display: items by value and by
// reference, the lists' memory in the process's group, and the argument
// counts the list built-ins refuse.
#include "mir/mir/tests/bi_call.h"

#include "lib/al_1/mal.h"
#include "lib/ds_1/ds.h"
#include "mir/mir/bi_gfx.h"

namespace {

using GfxList = bi_test::Call;

TEST_F(GfxList, ListsLiveInTheProcessGroupAndGiveItBack)
{
    long before = malloc_totals(process.memory_id);
    int32_t list = l("create.arglist", {});
    EXPECT_EQ(list, 1);
    EXPECT_EQ(l("create.arglist", {}), 2);   // ids count from 1 per process
    std::string forty(40, 'x');
    EXPECT_EQ(l("add.arg", {lng(list), lng(DsNstring), str(forty)}), 1);
    EXPECT_EQ(l("add.arg", {lng(list), lng(DsNx), lng(5)}), 1);
    VmValueCell *a = array(SYM_LONG, {100});
    EXPECT_EQ(l("add.arg", {lng(list), lng(DsNlongArray), a}), 1);
    long with_items = malloc_totals(process.memory_id);
    EXPECT_GT(with_items, before + 40 + 400);

    EXPECT_EQ(l("delete.arg", {lng(list), lng(DsNx)}), 1);
    EXPECT_EQ(l("delete.arg", {lng(list), lng(DsNx)}), 0);         // gone
    EXPECT_EQ(l("delete.arg", {lng(99), lng(DsNx)}), 0);           // no such list
    EXPECT_EQ(l("delete.arg", {lng(list)}), 0);                    // one argument
    EXPECT_EQ(l("destroy.arglist", {lng(list), lng(1)}), 0);       // two arguments
    EXPECT_EQ(l("print.arglist", {}), 0);
    EXPECT_EQ(l("destroy.arglist", {lng(list)}), 1);
    EXPECT_EQ(l("destroy.arglist", {lng(list)}), 1);               // unknown: still 1
    EXPECT_LT(malloc_totals(process.memory_id), with_items - 400);
    EXPECT_EQ(l("add.arg", {lng(list), lng(DsNx), lng(5)}), 0);   // the list is gone
    // What is left (list 2) goes with the process's group.
}

TEST_F(GfxList, ItemSizesAndKinds)
{
    int32_t list = l("create.arglist", {});
    VmValueCell *n = lng(7);
    VmValueCell *d = dbl(2.5);
    EXPECT_EQ(l("add.ref.arg", {lng(list), lng(DsNx), n}), 1);
    EXPECT_EQ(l("add.arg", {lng(list), lng(DsNy), d}), 1);
    EXPECT_EQ(l("add.arg", {lng(list), lng(DsNname), str(std::string(31, 'a'))}), 1);
    EXPECT_EQ(l("add.arg", {lng(list), lng(DsNtitle), str(std::string(40, 'b'))}), 1);
    // Only three arguments make an item.
    EXPECT_EQ(l("add.arg", {lng(list), lng(DsNwidth)}), 0);
    EXPECT_EQ(l("add.arg", {lng(list), lng(DsNwidth), lng(1), lng(2)}), 0);
    auto *table = process.arg_lists;
    ASSERT_NE(table, nullptr);
    auto *gl = static_cast<GfxArgList *>(DsGetHashElement(table, uint32_t(list)));
    ASSERT_NE(gl, nullptr);
    auto item = [&](int id) { return static_cast<GfxArgItem *>(DsGetHashElement(gl->items, uint32_t(id))); };
    ASSERT_TRUE(item(DsNx) && item(DsNy) && item(DsNname) && item(DsNtitle));
    EXPECT_EQ(item(DsNx)->by_reference, 1);
    EXPECT_EQ(item(DsNx)->size, -1);
    EXPECT_EQ(item(DsNy)->value.l, 2);         // a double by value is kept as a long
    EXPECT_EQ(item(DsNname)->size, 32);        // 31 bytes and a zero byte, inside the item
    EXPECT_EQ(item(DsNname)->capacity, 0);
    EXPECT_EQ(item(DsNtitle)->size, 41);       // in a block of its own
    EXPECT_EQ(item(DsNtitle)->capacity, 41);
    EXPECT_EQ(item(DsNname)->kind, int32_t(SYM_STRING));
}

}  // namespace
