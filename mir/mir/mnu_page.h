// Character menus: the chain of up to nine menu pages a 4GL menu program
// drives through menu.control, each page read from its own page file
// ("F_MENU:" followed by the menu name and the page number).
//
// A page file starts with the header and form block of form files (read by
// the form header reader, kind 'm', which also copies the background text
// records); then come 8-byte field records: choice items (kind 0, followed
// by their item data in the order of mgen_tbl), the position of the choice
// input field (kind 'x', its data read and dropped) and special fields (any
// other kind: the special-item letters of forms).
//
// Invariants:
//  - a page lives in one block of the process's memory, allocated once at
//    its final size: the page record, its items, its background lines and
//    the texts of its items; the items point into that block and nothing
//    moves it. MNU_END frees the blocks.
//  - a page holds at most 256 items, 4,096 bytes of item data and 2,048
//    bytes of background lines, and every item text ends inside its item
//    data; a page beyond that is refused (page 1: the load fails; a later
//    page ends the chain).
//  - the chains of a process form a stack through their calling page; the
//    process's current menu page is the top of that stack.
//
// 64-bit: the page record holds native pointers; the file's words keep
// their widths and byte order.
#pragma once

#include <cstdint>

#include "mir/mir/ds_form.h"

struct ProcessHeader;

// Limits of one page.
constexpr int MNU_MAX_ITEMS = 256;
constexpr int MNU_MAX_ITEM_DATA = 4096;
constexpr int MNU_MAX_BACKGROUND = 2048;
constexpr int MNU_MAX_PAGES = 9;
constexpr int MNU_PAGE_CODE_SIZE = 16;
constexpr int MNU_NAME_SIZE = 128;

// MenuPage flags.
enum : uint8_t { MNU_HAS_PREVIOUS = 8, MNU_HAS_NEXT = 16, MNU_SHARED_WINDOW = 64 };
// MenuItem flags.
enum : uint8_t { MNU_LAST_ITEM = 4 };
// Slots of the page buttons in the form part's special slots.
enum : int { MNU_SLOT_PREVIOUS = 6, MNU_SLOT_NEXT = 7, MNU_SLOT_CROSS_FIRST = 8, MNU_SLOT_CROSS_LAST = 16 };

// Commands of menu.control.
enum MenuCommand : int {
    MNU_LEFT = 1,
    MNU_RIGHT = 2,
    MNU_DOWN = 3,
    MNU_UP = 4,
    MNU_NEXT_ITEM = 5,
    MNU_EXECUTE_CHOICE = 6,
    MNU_EXECUTE_ZOOM_CHOICE = 7,
    MNU_FIND_ITEM = 8,
    MNU_FIRST_PAGE = 9,
    MNU_LAST_PAGE = 10,
    MNU_NEXT_PAGE = 11,
    MNU_PREV_PAGE = 12,
    MNU_GET_CHOICE = 13,
    MNU_MIDDLE_PAGE = 14,
    MNU_FIND_BY_POS = 15,
    MNU_SELECT_ITEM = 16,
    MNU_SELECT_PAGE = 17,
    MNU_LOAD = 19,
    MNU_PRINT_SPECIALS = 20,
    MNU_END = 21,
    MNU_GET_PAGE_CODE = 22,
    MNU_GET_CHOICE_FIELD = 23,
    MNU_GET_PAGE_INDEX = 24,
};

// One background line of a page as the header reader copies it: the
// file's four head bytes (column, row, attribute byte, length), then the
// text and a zero byte; the lines follow each other in the page block.
struct ScreenImageRecord {
    uint8_t column, row, attribute, length;
    char text[1];
};

// One loaded page. Its form part holds the window, layout 1, the
// description texts, the special slots (0-5 the special fields, 6 "<-",
// 7 "->", 8-16 cross-page buttons whose used byte is the page they lead
// to), the box and colour members, the geometry and the loaded mark.
struct MenuPage {
    FormRecord form;
    MenuItem *items;                   // item_count items in file order
    int32_t item_count;
    MenuItem *current;
    MenuPage *calling;                 // the page current when the chain was loaded
    MenuPage *previous, *next;
    char code[MNU_PAGE_CODE_SIZE + 1]; // menu name and page number
    uint8_t number;                    // 1 .. 9
    uint8_t digits;                    // 1, or 2 when an item number exceeds 9
    uint8_t choice_row, choice_column;
    uint8_t flags;                     // MNU_HAS_PREVIOUS, MNU_HAS_NEXT, MNU_SHARED_WINDOW
    const unsigned char *background;   // ScreenImageRecord records
    int32_t background_size;
};

// What the reader takes from one page file before the page is built: the
// header, the form part, the background lines, the items' data and the
// special fields.
struct MenuFile {
    FormFileHeader header;
    FormRecord form;
    unsigned char background[MNU_MAX_BACKGROUND];
    int32_t background_size;
    struct Item {
        uint8_t row, column;
        uint16_t offset, length;       // of its data in item_data
    } items[MNU_MAX_ITEMS];
    int32_t item_count;
    unsigned char item_data[MNU_MAX_ITEM_DATA];
    int32_t item_data_size;
    uint8_t choice_row, choice_column;
};

// Loads the chain named by name, whose last character is the start page
// digit (0: the middle page). The start page, or null when no page could
// be read.
MenuPage *mnu_read(const char *name);
// Loads page `page` of menu `name` with the window position of index
// position. Null when it cannot be read or is no page.
MenuPage *m_read(const char *name, int page, int position);
// The page model.
MenuItem *find_item(MenuPage *page, int number);
// The first item on row y whose clickable span holds column x.
MenuItem *find_item_by_pos(MenuPage *page, int64_t x, int64_t y);
// The first filled page-button slot (6..16) on row y holding column x, or -1.
int mnu_find_special_by_pos(MenuPage *page, int64_t x, int64_t y);
// The item left (direction -1) or right (1) of the current one on its row;
// null when there is none.
MenuItem *find_horizontal(MenuPage *page, const MenuItem *from, int direction);
// The item below (1) or above (-1) in the same number column; null when none.
MenuItem *find_vertical(MenuPage *page, const MenuItem *from, int direction);
void mnu_print_text(MenuPage *page);
void print_label(MenuPage *page, const MenuItem *item, int highlighted);
// The background character and its line's attribute at (x, y): 1, or 0 when
// no background line covers the position.
int mnu_kar_on_x_y(const MenuPage *page, int x, int y, char *character, int *attribute);
// Finds text (leading and trailing blanks ignored) in the background lines:
// 1 with the button's column, row, width and the matching line's
// attribute, 0 when absent.
int mnu_scan_for_text(const MenuPage *page, const char *text, int *column, int *row, int *width, int *attribute);
// Puts a button into the first empty slot of first .. last; 0, or -1 when
// all are used.
int mnu_add_special(MenuPage *page, int first, int last, int row, int column, int width, int target);
// The page and cross-page buttons of every page of the chain from first.
void mnu_find_text_buttons(MenuPage *first);

// The process's current menu page (null for none).
MenuPage *mnu_current_page(ProcessHeader *process);
// The window position index the process gives what it starts.
int mnu_position_index(ProcessHeader *process);
// Frees the chain of page (every page of its menu) and destroys its windows.
void mnu_free_chain(MenuPage *page);
// The right-to-left flag of the menus: -1 has the next load ask
// ZSSislang_bidi again, 0 or 1 sets it.
void mnu_set_bidi(int flag);

// The built-in menu.control.
int mnu_control(int argc);
