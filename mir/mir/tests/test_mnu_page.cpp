// Menu page files and menu.control without a display: chains read from
// generated page files, the page model (moves, hit tests, page buttons),
// the commands' answers and the refusal of bad pages and bad names.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/user.h"
#include "mir/mir/mnu_page.h"
#include "mir/mir/tests/bi_call.h"
#include "mir/mir/tests/menu_gen.h"
#include "tests/support/vse_root.h"

namespace {

using menu_gen::Item;
using menu_gen::PageFile;

// One installation root for the whole program: the file-device table is
// read once.
vse_test::VseRoot &menu_root()
{
    static vse_test::VseRoot *root = [] {
        auto *r = new vse_test::VseRoot;
        set_vse(r->root().c_str());
        std::strcpy(user_info.pacc, "std");
        user_info.language = '2';
        r->write("lib/fd6.2.std", "*:" + r->root() + "/dd\n");
        return r;
    }();
    return *root;
}

struct Menus : bi_test::Call {
    vse_test::VseRoot &root = menu_root();

    void SetUp() override
    {
        Call::SetUp();
        mnu_set_bidi(0);
    }
    void TearDown() override
    {
        mnu_set_bidi(-1);
        Call::TearDown();
    }
    void page(const std::string &name, int number, const PageFile &f)
    {
        root.write(menu_gen::page_path("dd", name, number), f.bytes());
    }
    // menu.control with its arguments, as the interpreter calls it.
    int32_t mc(std::vector<VmValueCell *> args)
    {
        VmStackEntry *top = &stack[0];
        for (VmValueCell *a : args) {
            ++top;
            top->temp = *a;
            top->cell = a;
        }
        top -= args.size() - 1;
        _cpu.stack_top = top;
        mnu_control(int(args.size()));
        return get_lval(result());
    }
    int32_t mc(int command) { return mc({lng(command)}); }
    int32_t load(const std::string &name) { return mc({lng(MNU_LOAD), str(name)}); }
    MenuPage *cur() { return mnu_current_page(&process); }
    int item() { return cur() ? cur()->current->number : -1; }
    std::pair<int, int> index()
    {
        VmValueCell *i = lng(0), *n = lng(0);
        mc({lng(MNU_GET_PAGE_INDEX), i, n});
        return {get_lval(i), get_lval(n)};
    }
};

// A page of one item per entry: (row, column, number, label).
PageFile grid(const std::vector<std::tuple<int, int, int, std::string>> &items)
{
    PageFile f;
    f.rows = 12;
    f.columns = 70;
    f.form.box[1] = 1;   // box type 1: equal pages share a window
    for (auto &[row, column, number, label] : items)
        f.items.push_back(Item{.row = row, .column = column, .number = std::to_string(number), .label = label});
    return f;
}

const std::vector<std::tuple<int, int, int, std::string>> kGrid = {
    {1, 2, 1, "One"}, {1, 20, 2, "Two"}, {1, 40, 3, "Three"},
    {2, 2, 4, "Four"}, {2, 20, 5, "Five"},
    {3, 2, 6, "Six"}, {3, 40, 7, "Seven"},
    {5, 20, 8, "Eight"},
};

TEST_F(Menus, ChainsLoadFromTheirPageFiles)
{
    for (int n = 1; n <= 3; ++n) page("mtpmain", n, grid(kGrid));
    // Page 4 is missing: three pages and no report of it.
    testing::internal::CaptureStderr();
    ASSERT_EQ(load("mtpmain1"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("mtpmain4"), std::string::npos);
    EXPECT_EQ(index(), std::make_pair(1, 3));
    EXPECT_STREQ(process.session_code, "mtpmain");
    VmValueCell *code = str("", 20);
    EXPECT_EQ(mc({lng(MNU_GET_PAGE_CODE), code}), 1);
    EXPECT_STREQ(text_of(code).c_str(), "mtpmain1");
    EXPECT_EQ(cur()->flags, MNU_HAS_NEXT | MNU_SHARED_WINDOW);
    EXPECT_EQ(cur()->next->flags, MNU_HAS_PREVIOUS | MNU_HAS_NEXT | MNU_SHARED_WINDOW);
    EXPECT_EQ(cur()->items[7].flags, MNU_LAST_ITEM);
    EXPECT_EQ(cur()->items[0].text_column, 6);
    EXPECT_EQ(cur()->items[0].text_width, 3);
    // Page moves: next stays on the last, previous on the first.
    struct Step { int command, page; };
    for (Step s : std::vector<Step>{{MNU_NEXT_PAGE, 2}, {MNU_NEXT_PAGE, 3}, {MNU_NEXT_PAGE, 3}, {MNU_FIRST_PAGE, 1},
                                    {MNU_PREV_PAGE, 1}, {MNU_LAST_PAGE, 3}, {MNU_MIDDLE_PAGE, 2}}) {
        EXPECT_EQ(mc(s.command), 1);
        EXPECT_EQ(index().first, s.page) << s.command;
    }
    EXPECT_EQ(mc({lng(MNU_SELECT_PAGE), lng(3), lng(2)}), 1);
    EXPECT_EQ(index().first, 3);
    EXPECT_EQ(mc({lng(MNU_SELECT_PAGE), lng(1), lng(7)}), 1);   // other modes stay
    EXPECT_EQ(index().first, 3);
    // The start digit: 0 the middle page, beyond the last the last.
    EXPECT_EQ(mc(MNU_END), -1);
    EXPECT_EQ(cur(), nullptr);
    for (auto [name, start] : std::vector<std::pair<std::string, int>>{{"mtpmain0", 2}, {"mtpmain9", 3}, {"mtpmain2", 2}}) {
        EXPECT_EQ(load(name), 1);
        EXPECT_EQ(index(), std::make_pair(start, 3)) << name;
        EXPECT_EQ(mc(MNU_END), -1);
    }
}

TEST_F(Menus, PageCountsAndSharedWindows)
{
    // Two pages start on page 1 for digit 0; the middle page is page 2.
    page("mtptwo", 1, grid(kGrid));
    PageFile boxed = grid(kGrid);
    boxed.form.box[1] = 2;   // box type 2: a window per page
    page("mtptwo", 2, boxed);
    ASSERT_EQ(load("mtptwo0"), 1);
    EXPECT_EQ(index(), std::make_pair(1, 2));
    EXPECT_EQ(cur()->flags & MNU_SHARED_WINDOW, 0);
    EXPECT_EQ(mc(MNU_MIDDLE_PAGE), 1);
    EXPECT_EQ(index().first, 2);
    EXPECT_EQ(mc(MNU_END), -1);
    // One page stays on page 1 and shares nothing.
    page("mtpone", 1, grid(kGrid));
    ASSERT_EQ(load("mtpone0"), 1);
    EXPECT_EQ(mc(MNU_MIDDLE_PAGE), 1);
    EXPECT_EQ(index(), std::make_pair(1, 1));
    EXPECT_EQ(cur()->flags, 0);
    EXPECT_EQ(mc(MNU_END), -1);
}

// Moves on one page (no neighbour pages: left and right wrap), from the
// item selected to the item reached.
TEST_F(Menus, MovesWithinAPage)
{
    page("mtpgrid", 1, grid(kGrid));
    ASSERT_EQ(load("mtpgrid1"), 1);
    struct Move { int from, command, to; };
    const Move moves[] = {
        {1, MNU_RIGHT, 2}, {2, MNU_RIGHT, 3}, {3, MNU_RIGHT, 1},   // the row's end wraps to its start
        {1, MNU_LEFT, 3}, {3, MNU_LEFT, 2}, {5, MNU_LEFT, 4},
        {8, MNU_LEFT, 8}, {8, MNU_RIGHT, 8},                       // a single item on its row stays
        {6, MNU_RIGHT, 7}, {7, MNU_RIGHT, 6},
        {1, MNU_DOWN, 4}, {4, MNU_DOWN, 6}, {6, MNU_DOWN, 1},       // the column's end wraps to its top
        {1, MNU_UP, 6}, {2, MNU_DOWN, 5}, {5, MNU_DOWN, 8}, {8, MNU_DOWN, 2}, {2, MNU_UP, 8},
        {3, MNU_DOWN, 7}, {7, MNU_UP, 3},
        {1, MNU_NEXT_ITEM, 2}, {8, MNU_NEXT_ITEM, 1},
    };
    for (const Move &m : moves) {
        ASSERT_EQ(mc({lng(MNU_SELECT_ITEM), lng(m.from)}), 1);
        EXPECT_EQ(mc(m.command), 1);
        EXPECT_EQ(item(), m.to) << "from " << m.from << " command " << m.command;
    }
    EXPECT_EQ(mc({lng(MNU_SELECT_ITEM), lng(42)}), -1);
    EXPECT_EQ(item(), 1);
    EXPECT_EQ(mc(MNU_END), -1);
}

TEST_F(Menus, MovesTieToTheLaterItemAndTurnPages)
{
    // Right of "Two" (column 20, width 3) lie 30, 30 and 40: the later 30.
    page("mtptie", 1, grid({{1, 20, 1, "Two"}, {1, 30, 2, "A"}, {1, 30, 3, "B"}, {1, 40, 4, "C"},
                            {4, 20, 5, "D"}, {4, 20, 6, "E"}}));
    page("mtptie", 2, grid({{1, 2, 1, "Left"}, {1, 20, 2, "Right"}}));
    ASSERT_EQ(load("mtptie1"), 1);
    EXPECT_EQ(mc(MNU_RIGHT), 1);
    EXPECT_EQ(item(), 3);
    EXPECT_EQ(mc({lng(MNU_SELECT_ITEM), lng(4)}), 1);
    EXPECT_EQ(mc(MNU_LEFT), 1);
    EXPECT_EQ(item(), 3);
    EXPECT_EQ(mc(MNU_SELECT_ITEM), -1);   // no number given
    EXPECT_EQ(mc({lng(MNU_SELECT_ITEM), lng(1)}), 1);
    EXPECT_EQ(mc(MNU_DOWN), 1);
    EXPECT_EQ(item(), 6);
    // The right end of page 1 turns to page 2, whose current item is kept;
    // its left end turns back; page 1 has no previous page and wraps left.
    EXPECT_EQ(mc({lng(MNU_SELECT_ITEM), lng(4)}), 1);
    EXPECT_EQ(mc(MNU_RIGHT), 1);
    EXPECT_EQ(index().first, 2);
    EXPECT_EQ(item(), 1);
    EXPECT_EQ(mc(MNU_LEFT), 1);
    EXPECT_EQ(index().first, 1);
    EXPECT_EQ(item(), 4);
    EXPECT_EQ(mc({lng(MNU_SELECT_ITEM), lng(1)}), 1);
    EXPECT_EQ(mc(MNU_LEFT), 1);
    EXPECT_EQ(item(), 4);
    EXPECT_EQ(index().first, 1);
    EXPECT_EQ(mc({lng(MNU_SELECT_PAGE), lng(2), lng(2)}), 1);
    EXPECT_EQ(mc({lng(MNU_SELECT_ITEM), lng(2)}), 1);
    EXPECT_EQ(mc(MNU_RIGHT), 1);   // last page: wraps
    EXPECT_EQ(item(), 1);
    EXPECT_EQ(mc(MNU_END), -1);
}

TEST_F(Menus, TheChosenItemAndTheChoiceField)
{
    PageFile f;
    f.choice_field = true;
    f.choice_row = 8;
    f.choice_column = 30;
    std::string long_label(242, 'L');
    f.items = {Item{.row = 1, .column = 2, .number = "1", .label = "Prog", .kind = 'p', .code = "otpprog",
                    .menu_code = "no", .position = 4, .extra = "x1"},
               Item{.row = 2, .column = 2, .number = "2", .label = "Sess", .kind = 's', .code = "stpsess"},
               Item{.row = 3, .column = 2, .number = "10", .label = "Menu", .kind = 'm', .code = "no",
                    .menu_code = "mtpsub1"},
               Item{.row = 4, .column = 2, .number = "11", .label = long_label, .kind = '?', .code = "no"}};
    page("mtpchoi", 1, f);
    ASSERT_EQ(load("mtpchoi1"), 1);
    VmValueCell *col = lng(0), *row = lng(0), *digits = lng(0), *number = lng(0);
    EXPECT_EQ(mc({lng(MNU_GET_CHOICE_FIELD), col, row, digits, number}), 1);
    EXPECT_EQ(get_lval(col), 31);
    EXPECT_EQ(get_lval(row), 9);
    EXPECT_EQ(get_lval(digits), 2);   // an item number of 10
    EXPECT_EQ(get_lval(number), 1);
    struct Want { int number, kind; std::string name, label, extra; int position; };
    const Want wants[] = {{1, 1, "otpprog", "Prog", "x1", 4}, {2, 2, "stpsess", "Sess", "", 0},
                          {10, 3, "mtpsub1", "Menu", "", 0}, {11, 0, "", std::string(240, 'L'), "", 0}};
    for (const Want &w : wants) {
        ASSERT_EQ(mc({lng(MNU_SELECT_ITEM), lng(w.number)}), 1);
        VmValueCell *kind = lng(-5), *name = str("", 300), *label = str("", 300), *extra = str("", 300);
        EXPECT_EQ(mc({lng(MNU_GET_CHOICE), kind, name, label, extra}), 1);
        EXPECT_EQ(get_lval(kind), w.kind) << w.number;
        auto trimmed = [](const VmValueCell *c) {
            std::string s = text_of(c).c_str();
            return s.substr(0, s.find_last_not_of(' ') + 1);
        };
        EXPECT_EQ(trimmed(name), w.name);
        EXPECT_EQ(trimmed(label), w.label);
        EXPECT_EQ(trimmed(extra), w.extra);
        EXPECT_EQ(mnu_position_index(&process), w.position);
    }
    EXPECT_EQ(mc(MNU_END), -1);
}

TEST_F(Menus, CommandsWithoutAMenuAndUnknownCommands)
{
    for (int c : {0, 18, -3, 25, 1000}) EXPECT_EQ(mc(c), 1) << c;
    for (int c : {MNU_LEFT, MNU_RIGHT, MNU_DOWN, MNU_UP, MNU_NEXT_ITEM, MNU_FIRST_PAGE, MNU_LAST_PAGE,
                  MNU_NEXT_PAGE, MNU_PREV_PAGE, MNU_GET_CHOICE, MNU_MIDDLE_PAGE, MNU_FIND_BY_POS, MNU_SELECT_ITEM,
                  MNU_SELECT_PAGE, MNU_PRINT_SPECIALS, MNU_END, MNU_GET_PAGE_CODE, MNU_GET_CHOICE_FIELD,
                  MNU_GET_PAGE_INDEX})
        EXPECT_EQ(mc(c), -1) << c;
}

// Names MNU_LOAD refuses before it reads anything, each with its log line.
TEST_F(Menus, BadMenuNamesAreRefused)
{
    page("mtpmain", 1, grid(kGrid));
    struct Case { std::string name, session, logged; };
    const Case cases[] = {
        {"", "", "no menu name"},
        {"mtpmain", "", "does not end in a page digit"},
        {"", "mtpmain", "does not end in a page digit"},
        {"mtpabcdefghijkl12", "", "exceeds 16 characters"},
        {std::string(128, 'm') + "1", "", "exceeds 16 characters"},
        {std::string(400, 'm'), "", "exceeds 16 characters"},
        {"mtpnone1", "", "Error"},
    };
    for (const Case &c : cases) {
        std::strncpy(process.session_code, c.session.c_str(), sizeof process.session_code - 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(load(c.name), -1) << c.name;
        std::string err = testing::internal::GetCapturedStderr();
        if (c.logged != "Error") EXPECT_NE(err.find(c.logged), std::string::npos) << c.name << ": " << err;
        EXPECT_EQ(cur(), nullptr);
    }
    // An empty name stands for the session code.
    std::strcpy(process.session_code, "mtpmain1");
    EXPECT_EQ(load(""), 1);
    EXPECT_STREQ(process.session_code, "mtpmain");
    EXPECT_EQ(mc(MNU_END), -1);
}

// Pages beyond the limits or with an item text running out of its data:
// page 1 fails the load, a later page ends the chain.
TEST_F(Menus, BadPagesAreRefused)
{
    PageFile many = grid({});
    for (int i = 0; i < 257; ++i) many.items.push_back(Item{.row = i % 10, .column = 2, .label = "a"});
    PageFile heavy = grid({});
    for (int i = 0; i < 17; ++i) heavy.items.push_back(Item{.row = i, .column = 2, .label = std::string(240, 'h')});
    PageFile wide = grid({});
    for (int i = 0; i < 9; ++i) wide.lines.push_back({0, i, 0, std::string(230, 'w')});
    wide.items.push_back(Item{.label = "a"});
    PageFile cut = grid({});
    cut.items.push_back(Item{.label = "unterminated", .data_override = std::string("1\0unterminated", 14)});
    PageFile magic = grid(kGrid);
    magic.magic = 014003;
    PageFile empty = grid({});
    PageFile full = grid({});
    for (int i = 0; i < 256; ++i) full.items.push_back(Item{.row = i % 10, .column = 2 + 6 * (i / 10), .label = "a"});
    struct Case { const char *what; std::string bytes; const char *logged; };
    const Case cases[] = {
        {"257 items", many.bytes(), "exceeds 256 items"},
        {"4,080 bytes of item data", heavy.bytes(), "4096 bytes of item data"},
        {"2,115 bytes of background", wide.bytes(), "(F_MENU:mtpbad1) exceeds 2048 bytes of background lines"},
        {"a file ending in its header", grid(kGrid).bytes().substr(0, 30), "exceeds 2048 bytes of background lines or ends early"},
        {"an unterminated label", cut.bytes(), "does not end inside its data"},
        {"a form's magic", magic.bytes(), "special 14003 of (F_MENU:mtpbad1) incorrect"},
        {"no items", empty.bytes(), ""},
    };
    auto raw = [&](int number, const std::string &bytes) {
        root.write(menu_gen::page_path("dd", "mtpbad", number), bytes);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        raw(1, c.bytes);
        testing::internal::CaptureStderr();
        EXPECT_EQ(load("mtpbad1"), -1);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.logged), std::string::npos) << err;
        EXPECT_EQ(cur(), nullptr);
        // The same page as page 2 ends the chain after page 1.
        page("mtpbad", 1, grid(kGrid));
        raw(2, c.bytes);
        testing::internal::CaptureStderr();
        int loaded = load("mtpbad1");
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(loaded, 1);
        EXPECT_EQ(index(), std::make_pair(1, 1));
        EXPECT_EQ(mc(MNU_END), -1);
    }
    // 256 items are a page; the end of the file ends its records.
    full.trailer = std::string("\x00\x01", 2);
    page("mtpfull", 1, full);
    ASSERT_EQ(load("mtpfull1"), 1);
    EXPECT_EQ(cur()->item_count, 256);
    EXPECT_EQ(mc(MNU_END), -1);
}

// Hit tests over windows of their own: the current page, another page of
// the same menu (level 0) and the calling menu (level 1); page buttons.
TEST_F(Menus, HitTestsAndPageButtons)
{
    PageFile first = grid({{1, 2, 1, "One"}, {1, 20, 2, "Two"}});
    first.lines = {{30, 8, 0, "->"}, {40, 8, 0, "-> again"}, {2, 6, 3, " Totals "}};
    page("mtpcall", 1, first);
    PageFile second = grid({{1, 2, 1, "Uno"}});
    second.lines = {{1, 8, 0, "<-"}, {30, 8, 0, "->"}, {10, 6, 0, "x Totals"}};
    page("mtpcall", 2, second);
    ASSERT_EQ(load("mtpcall1"), 1);
    MenuPage *p1 = cur(), *p2 = p1->next;
    // "->" of page 1 leads to page 2 (its first occurrence only); page 2's
    // "->" has no next page and stays empty; its "<-" leads back.
    const SpecialSlot &next1 = p1->form.specials[MNU_SLOT_NEXT];
    EXPECT_EQ(next1.used, 2);
    EXPECT_EQ(next1.column, 29);   // a column further left: nothing stands before it
    EXPECT_EQ(next1.row, 8);
    EXPECT_EQ(next1.width, 2);
    EXPECT_EQ(p2->form.specials[MNU_SLOT_NEXT].used, 0);
    EXPECT_EQ(p2->form.specials[MNU_SLOT_PREVIOUS].used, 1);
    EXPECT_EQ(p1->form.specials[MNU_SLOT_PREVIOUS].used, 0);
    // Page 1's highlighted " Totals " is found on page 2 in another
    // attribute: a cross-page button there, back to page 1.
    const SpecialSlot &cross = p2->form.specials[MNU_SLOT_CROSS_FIRST];
    EXPECT_EQ(cross.used, 1);
    EXPECT_EQ(cross.row, 6);
    EXPECT_EQ(cross.column, 11);   // the blank before it has the line's attribute
    EXPECT_EQ(cross.width, 8);
    EXPECT_EQ(p1->form.specials[MNU_SLOT_CROSS_FIRST].used, 0);

    PageFile sub = grid({{1, 2, 1, "Sub"}});
    page("mtpsub", 1, sub);
    ASSERT_EQ(load("mtpsub1"), 1);
    MenuPage *s1 = cur();
    EXPECT_EQ(s1->calling, p1);
    p1->form.window = p2->form.window = 101;   // give the pages distinct windows
    p2->form.window = 102;
    s1->form.window = 201;
    struct Hit { int window, x, y, item, out_window, level, page; };
    const Hit hits[] = {
        {201, 3, 2, 1, -1, 0, -1},     // the current page: x and y count from 1
        {201, 9, 2, 1, -1, 0, -1},     // the span ends 3 columns behind the text (8, or 9 counted from 1)
        {201, 10, 2, 0, -1, 0, -1},
        {101, 21, 2, 2, 101, 1, -1},   // the calling menu
        {102, 3, 2, 1, 102, 1, -1},
        {102, 31, 9, 0, 102, 1, -1},   // "->" of the last page: no button
        {101, 30, 9, 0, 101, 1, 2},    // "->" of page 1 leads to page 2
        {102, 12, 7, 0, 102, 1, 1},    // the cross-page button
        {999, 3, 2, 0, -1, 0, -1},     // no such window
        {201, INT32_MIN, INT32_MIN, 0, -1, 0, -1},
    };
    for (const Hit &h : hits) {
        VmValueCell *it = lng(-9), *w = lng(-9), *lv = lng(-9), *pg = lng(-9);
        EXPECT_EQ(mc({lng(MNU_FIND_BY_POS), lng(h.window), lng(h.x), lng(h.y), it, w, lv, pg}), 1);
        EXPECT_EQ(get_lval(it), h.item) << h.window << " " << h.x << "," << h.y;
        EXPECT_EQ(get_lval(w), h.out_window) << h.window << " " << h.x << "," << h.y;
        EXPECT_EQ(get_lval(lv), h.level) << h.window << " " << h.x << "," << h.y;
        EXPECT_EQ(get_lval(pg), h.page) << h.window << " " << h.x << "," << h.y;
    }
    // Within the sub-menu's own chain another page is level 0.
    EXPECT_EQ(mc(MNU_END), 1);
    EXPECT_EQ(cur(), p1);
    EXPECT_STREQ(process.session_code, "mtpcall1");
    VmValueCell *it = lng(-9), *w = lng(-9), *lv = lng(-9), *pg = lng(-9);
    EXPECT_EQ(mc({lng(MNU_FIND_BY_POS), lng(102), lng(3), lng(2), it, w, lv, pg}), 1);
    EXPECT_EQ(get_lval(it), 1);
    EXPECT_EQ(get_lval(w), 102);
    EXPECT_EQ(get_lval(lv), 0);
    EXPECT_EQ(mc(MNU_END), -1);
}

// In a right-to-left language the text stands left of the number and the
// clickable span starts at the text.
TEST_F(Menus, RightToLeftPagesShiftTheirTexts)
{
    mnu_set_bidi(1);
    page("mtprtl", 1, grid({{1, 30, 1, "Alpha"}}));
    ASSERT_EQ(load("mtprtl1"), 1);
    EXPECT_EQ(cur()->items[0].text_column, 30 - 5 - 3);
    struct Hit { int x, item; };
    for (Hit h : std::vector<Hit>{{22, 0}, {23, 1}, {31, 1}, {32, 0}}) {
        VmValueCell *it = lng(-9), *w = lng(-9), *lv = lng(-9), *pg = lng(-9);
        EXPECT_EQ(mc({lng(MNU_FIND_BY_POS), lng(cur()->form.window), lng(h.x), lng(2), it, w, lv, pg}), 1);
        EXPECT_EQ(get_lval(it), h.item) << h.x;
    }
    EXPECT_EQ(mc(MNU_END), -1);
}

}  // namespace
