// The 4GL event record: which event word lands in which record element for
// every type with a layout, the 16-bit fields, and the way back leaving
// unnamed words alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "mir/mir/bi_event.h"

namespace {

struct Layout {
    std::vector<int> types;
    // Element 0 (the type) and element 1 (the window, from event word 2) are checked for each type
    // by the test itself, so the pairs start at element 2.
    std::vector<std::pair<int, int>> element_word;   // record element, event word
};

// Types in one row share a layout, and an empty pair list leaves only type and window to check.
// Word order is not always kept: for type 4, element 5 comes from word 7 and element 7 from word
// 6.
const Layout kLayouts[] = {
    {{1, 2, 14}, {{2, 3}, {3, 4}, {4, 6}, {5, 5}, {6, 7}, {7, 8}}},
    {{3}, {{2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}}},
    {{4}, {{2, 3}, {3, 4}, {4, 5}, {5, 7}, {6, 8}, {7, 6}}},
    {{5, 6, 10, 11, 27, 32}, {{2, 3}, {3, 4}, {4, 5}, {5, 6}}},
    {{7, 31, 20, 34}, {{2, 3}}},
    {{8, 12, 16, 35}, {}},
    {{9, 21, 15, 18, 19, 28}, {{2, 3}, {3, 4}}},
    {{17, 25, 26, 37}, {{2, 3}, {3, 4}, {4, 5}}},
    {{23, 33}, {{2, 3}, {3, 4}}},
    {{29}, {{2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 10}}},
};

TEST(EventRecord, EveryTypeTakesItsWordsAndGivesThemBack)
{
    for (const Layout &l : kLayouts)
        for (int type : l.types) {
            int32_t event[12];
            // Word w holds 100 + w, so a wrong value in the record names the word it was taken
            // from.
            for (int w = 0; w < 12; w++) event[w] = 100 + w;
            event[0] = type;
            int32_t record[12] = {};
            evt_get_event(event, record);
            EXPECT_EQ(record[0], type);
            EXPECT_EQ(record[1], 102) << type;
            for (auto [element, word] : l.element_word) EXPECT_EQ(record[element], 100 + word) << type << " " << element;
            int32_t back[12];
            // The -1 fill is a value no event word holds, so a word that evt_put_event leaves
            // alone can be told from one it writes.
            for (int w = 0; w < 12; w++) back[w] = -1;
            evt_put_event(record, back);
            EXPECT_EQ(back[0], type);
            EXPECT_EQ(back[1], -1) << "word 1 is the receiver's";
            EXPECT_EQ(back[2], 102);
            for (auto [element, word] : l.element_word) EXPECT_EQ(back[word], 100 + word) << type;
        }
}

TEST(EventRecord, SixteenBitFieldsAreSignedAndCut)
{
    // 70000 needs more than 16 bits; what comes back is 70000 - 65536 = 4464.
    int32_t record[12] = {23, 5, 1, 2, 70000};
    int32_t event[12] = {};
    evt_put_event(record, event);
    int32_t again[12] = {};
    evt_get_event(event, again);
    EXPECT_EQ(again[4], 4464);

    int32_t grid[12] = {29, 5, 0, 0, 0, 0, 0, 0, 0, 0, -2, 40000};
    std::memset(event, 0, sizeof event);
    evt_put_event(grid, event);
    evt_get_event(event, again);
    EXPECT_EQ(again[10], -2);
    EXPECT_EQ(again[11], 40000 - 65536);
}

TEST(EventRecord, TypesWithoutLayoutCarryOnlyTypeAndWindow)
{
    // Words 3 and 4 are nonzero so that a stray copy into record element 2 would show.
    for (int type : {0, 13, 22, 24, 30, 36, 38, 500}) {
        int32_t event[12] = {type, 1, 9, 3, 4};
        int32_t record[12] = {};
        evt_get_event(event, record);
        EXPECT_EQ(record[0], type);
        EXPECT_EQ(record[1], 9);
        EXPECT_EQ(record[2], 0) << type;
    }
}

}  // namespace
