// Character menus (see mnu_page.h): reading page files, the page model,
// printing, navigation, hit tests, page buttons and menu.control.
#include "mir/mir/mnu_page.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "lib/al_1/mal.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/user.h"
#include "lib/mb/zss_width.h"
#include "mir/ds_link/ds_cwindow.h"
#include "mir/ds_link/ds_link.h"
#include "mir/ds_link/ds_process.h"
#include "mir/ds_link/ui_status.h"
#include "mir/mir/form_read.h"
#include "mir/mir/mnu_bidi.h"
#include "mir/mir/process.h"
#include "mir/mir/value.h"
#include "mir/mir/vshell.h"

namespace {

// What a process keeps for its menus, in its record's menu member (memory
// of the process, gone with it).
struct MnuProcess {
    // Null until the first load and again once the outermost menu has ended. It points into a
    // chain that `mnu_free_chain` releases, so `mnu_end` clears it straight after the release.
    MenuPage *current;
    // The position value of the item last fetched with MNU_GET_CHOICE. The next `mnu_read` hands
    // it to the header reader, which is how a choice in one menu reaches the menu loaded after it.
    uint8_t position;
};

// The right-to-left flag of the VM: -1 until the first load asks.
int mnu_bidi = -1;

// Without a current process the window calls get process 0.
int mnu_pid() { return proces_header ? proces_header->pid : 0; }

// With `create` false this only looks: a process that has not stored menu state yet gives null,
// and callers read that as no page and position 0. The record is allocated zeroed, so a new one
// starts in that same state.
MnuProcess *mnu_state(ProcessHeader *p, bool create)
{
    if (!p) return nullptr;
    if (!p->menu_record && create)
        p->menu_record = mal_allocater(long(sizeof(MnuProcess)), MAL_FLAG_ID | MAL_FLAG_ZERO, p->memory_id);
    return static_cast<MnuProcess *>(p->menu_record);
}

// The undecided value -1 counts as left to right.
bool mnu_rtl() { return mnu_bidi == 1; }

// A report on the VM log and to the user.
void mnu_report(const char *text)
{
    // The text goes through "%s" because it holds a file name, in which a percent sign would
    // otherwise be taken as a conversion.
    vsh_mesg("%s\n", text);
    ds_send_message(mnu_pid(), DS_MSG_ERROR, "%s", text);
}

// ------------------------------------------------------------------ reading

// The item data of mgen_tbl read into one scratch record: the entries keep
// mgen_tbl's item types, texts copied into members of their own (type 2)
// instead of memory of the process, since the page keeps its own copies.
constexpr int MNU_TEXT = 255;
// A plain struct with fixed members, so that offsetof can describe it and `m_read` can clear it
// with memset before each parse.
struct MnuItemData {
    uint8_t number;
    char label[MNU_TEXT];
    char kind;
    char code[MNU_TEXT];
    char menu_code[MNU_TEXT];
    uint8_t position;
    char extra[MNU_TEXT];
    uint8_t attribute, colour;
};

// Builds the list on the first call and returns the same one afterwards. Type 1 entries of
// mgen_tbl become type 2 with a size of MNU_TEXT; other types are taken over with size 0. Of the
// flags only ITEM_FILE survives.
const ItemList *mnu_item_list()
{
    static ItemEntry entries[9];
    static const ItemList list = [] {
        // Offset i is paired with entry i of mgen_tbl, so this order has to follow that table and
        // not the order of the struct. A change to the table's entries needs the same change here.
        static constexpr uint16_t offsets[9] = {
            offsetof(MnuItemData, number),    offsetof(MnuItemData, label),    offsetof(MnuItemData, kind),
            offsetof(MnuItemData, code),      offsetof(MnuItemData, menu_code), offsetof(MnuItemData, position),
            offsetof(MnuItemData, extra),     offsetof(MnuItemData, attribute), offsetof(MnuItemData, colour),
        };
        // Entries of mgen_tbl beyond the ninth have neither an offset nor room here and are left
        // out.
        int n = std::min(mgen_tbl.count, 9);
        for (int i = 0; i < n; ++i) {
            const ItemEntry &e = mgen_tbl.entries[i];
            entries[i] = {offsets[i], uint8_t(e.type == 1 ? 2 : e.type), uint8_t(e.flags & ITEM_FILE),
                          uint8_t(e.type == 1 ? MNU_TEXT : 0), nullptr};
        }
        return ItemList{entries, n};
    }();
    return &list;
}

// Reads the field records behind the header: items, the choice field's
// position and the special fields. false when the page is beyond its limits.
bool mnu_read_records(Stream *s, MenuFile *mf, const char *file)
{
    FieldHead h;
    char text[300];
    while (frm_read_field_head(s, &h)) {
        if (h.kind == 0) {
            // All three limits are tested before anything is read into item_data, so the read
            // below stays inside the buffer. A record of 255 bytes is the longest accepted.
            if (mf->item_count >= MNU_MAX_ITEMS || h.length >= 256 ||
                mf->item_data_size + h.length > MNU_MAX_ITEM_DATA) {
                std::snprintf(text, sizeof text, "menu page (%s) exceeds %d items or %d bytes of item data", file,
                              MNU_MAX_ITEMS, MNU_MAX_ITEM_DATA);
                mnu_report(text);
                return false;
            }
            // The item is counted only after its data has arrived complete, so on a short read the
            // items before it stay valid and the page is still used.
            unsigned char *at = mf->item_data + mf->item_data_size;
            // A record cut by the end of the file ends the list.
            if (h.length && sread_blok(at, h.length, s) != h.length) break;
            mf->items[mf->item_count++] = {uint8_t(h.row), uint8_t(h.column), uint16_t(mf->item_data_size),
                                           h.length};
            mf->item_data_size += h.length;
        } else if (h.kind == 'x') {
            // Only the place of the choice field is kept; its data is skipped so that the next
            // field head is read from the right position.
            mf->choice_row = uint8_t(h.row);
            mf->choice_column = uint8_t(h.column);
            if (h.length && sskip(s, h.length) != 0) break;
        } else {
            frm_special_item(&mf->form, &h, mnu_rtl());
        }
    }
    return true;
}

// The header reader reports a page it cannot open or whose magic is wrong;
// a page whose background lines exceed their room, or that ends inside
// its header, it refuses silently: that is reported here.
void mnu_report_cut_page(const char *file)
{
    // Opens the file a second time just to look at its first two bytes, most significant first. A
    // file that does not open or has another magic was reported by the header reader already, so
    // nothing is said twice.
    Stream *s = sopen(file, "r");
    if (!s) return;
    unsigned char magic[2] = {0, 0};
    bool menu = sread_blok(magic, 2, s) == 2 && (magic[0] << 8 | magic[1]) == FORM_MAGIC_MENU;
    sclose(s);
    if (!menu) return;
    char text[160];
    std::snprintf(text, sizeof text, "menu page (%s) exceeds %d bytes of background lines or ends early", file,
                  MNU_MAX_BACKGROUND);
    mnu_report(text);
}

// The memory belongs to the current process, or to id 0 when there is none. It comes zeroed, which
// `m_read` relies on for the members it does not set: links, calling page and flags.
void *mnu_allocate(size_t size)
{
    return mal_allocater(long(size), MAL_FLAG_ID | MAL_FLAG_HEADER | MAL_FLAG_ZERO,
                         proces_header ? proces_header->memory_id : 0);
}

// Copies `text` with its terminator to the write position and moves that position behind it. The
// room is not checked here: `m_read` has added up the same lengths before allocating, and a text
// copied without being counted there would run past the block.
char *mnu_copy(char *&texts, const char *text)
{
    size_t n = std::strlen(text) + 1;
    char *at = texts;
    std::memcpy(at, text, n);
    texts += n;
    return at;
}

}  // namespace

// Reads one page file into scratch memory, checks and parses it, and only then allocates the page,
// so a refused page leaves nothing to free. The result has no window and no neighbours yet;
// `mnu_read` supplies both. Null means the page is absent, refused or without items.
MenuPage *m_read(const char *name, int page, int position)
{
    if (!name || page < 1 || page > MNU_MAX_PAGES) return nullptr;
    // The extra 1 is the page digit that is appended to the name to form the page code.
    if (std::strlen(name) + 1 > size_t(MNU_PAGE_CODE_SIZE)) return nullptr;
    char file[64];
    // Pages after the first are tried by `mnu_read` until one fails, so a missing one is the
    // normal end of a menu; the prefix sets those attempts apart from the first page, which has to
    // exist.
    std::snprintf(file, sizeof file, "%sF_MENU:%s%d", page == 1 ? "" : "{nofdlog}", name, page);
    auto mf = std::make_unique<MenuFile>();
    std::memset(mf.get(), 0, sizeof(MenuFile));
    mf->form.layout = FORM_LAYOUT_MENU;
    // The header reader moves `area` forward as it stores background lines, up to the end given as
    // its last argument. How far it has moved gives the background size below.
    char *area = reinterpret_cast<char *>(mf->background);
    Stream *s = read_frm_header(file, &mf->form, &mf->header, 'm', position, nullptr, 0, &area,
                                reinterpret_cast<char *>(mf->background) + MNU_MAX_BACKGROUND);
    if (!s) {
        mnu_report_cut_page(file);
        return nullptr;
    }
    mf->background_size = int32_t(area - reinterpret_cast<char *>(mf->background));
    bool ok = mnu_read_records(s, mf.get(), file);
    sclose(s);
    // A page has at least one item from here on. Navigation, `mnu_get_choice` and
    // MNU_GET_CHOICE_FIELD use `current` without testing it for null.
    if (!ok || mf->item_count == 0) return nullptr;

    // Every item's data, parsed before anything is allocated.
    auto data = std::make_unique<MnuItemData[]>(size_t(mf->item_count));
    size_t texts = 0;
    for (int i = 0; i < mf->item_count; ++i) {
        const MenuFile::Item &it = mf->items[i];
        MnuItemData &d = data[size_t(i)];
        std::memset(&d, 0, sizeof d);
        if (frm_parse_items(mnu_item_list(), &d, mf->item_data + it.offset, it.length) != 0) {
            char text[120];
            std::snprintf(text, sizeof text, "menu page (%s): item %d does not end inside its data", file, i + 1);
            mnu_report(text);
            return nullptr;
        }
        // The 4 stands for the terminators of the four texts: a code of 8 bytes and a label of 6
        // with the other two empty need 14 + 4 = 18 bytes.
        texts += std::strlen(d.code) + std::strlen(d.menu_code) + std::strlen(d.extra) + std::strlen(d.label) + 4;
    }

    // One block at its final size: the page, its items, its background
    // lines and the items' texts.
    size_t items_at = sizeof(MenuPage);
    // The items come directly behind the page because both hold pointers and need that alignment;
    // the background and the texts are read bytewise and may start anywhere. Since it is all one
    // block, a single mal_free releases a page.
    size_t background_at = items_at + sizeof(MenuItem) * size_t(mf->item_count);
    size_t texts_at = background_at + size_t(mf->background_size);
    auto *block = static_cast<unsigned char *>(mnu_allocate(texts_at + texts));
    if (!block) return nullptr;
    auto *p = reinterpret_cast<MenuPage *>(block);
    p->form = mf->form;
    p->form.layout = FORM_LAYOUT_MENU;
    // Size and place come from the menu header and replace whatever the copied form record held.
    p->form.height = int16_t(mf->header.rows);
    p->form.width = int16_t(mf->header.columns);
    p->form.row = int16_t(mf->header.row);
    p->form.column = int16_t(mf->header.column);
    p->form.loaded = 1;
    p->items = reinterpret_cast<MenuItem *>(block + items_at);
    p->item_count = mf->item_count;
    p->current = p->items;
    std::memcpy(block + background_at, mf->background, size_t(mf->background_size));
    p->background = block + background_at;
    p->background_size = mf->background_size;
    p->choice_row = mf->choice_row;
    p->choice_column = mf->choice_column;
    p->number = uint8_t(page);
    // Name "abc" and page 2 give the code "abc2".
    std::snprintf(p->code, sizeof p->code, "%s%d", name, page);
    // The number of digits a choice can have: 1, raised to 2 below as soon as an item number
    // exceeds 9. MNU_GET_CHOICE_FIELD passes it on.
    p->digits = 1;
    char *text = reinterpret_cast<char *>(block + texts_at);
    const bool rtl = mnu_rtl();
    for (int i = 0; i < mf->item_count; ++i) {
        const MnuItemData &d = data[size_t(i)];
        MenuItem &it = p->items[i];
        it.code = mnu_copy(text, d.code);
        it.menu_code = mnu_copy(text, d.menu_code);
        it.extra = mnu_copy(text, d.extra);
        it.label = mnu_copy(text, d.label);
        it.number = d.number;
        it.row = mf->items[i].row;
        it.number_column = mf->items[i].column;
        // The width is kept in one byte, so wider labels count as 255.
        it.text_width = uint8_t(std::clamp(ZSSmbs_width(it.label), 0, 255));
        // Left to right, a number at column 10 fills 10 and 11 and the label starts at 14. Right
        // to left, a number at column 40 with a label 10 wide puts the label at 40 - 10 - 3 = 27,
        // filling 27 to 36, and `print_label` sets the number at 39 and 40. Both leave two blank
        // columns between them.
        it.text_column = uint8_t(rtl ? it.number_column - it.text_width - 3 : it.number_column + 4);
        it.flags = i == mf->item_count - 1 ? MNU_LAST_ITEM : 0;
        it.position = d.position;
        it.kind = d.kind;
        it.attribute = d.attribute;
        it.colour = d.colour;
        if (it.number > 9) p->digits = 2;
    }
    return p;
}

// ------------------------------------------------------------------ page model

MenuItem *find_item(MenuPage *page, int number)
{
    // When two items carry the same number, the earlier one in the page file is found.
    if (!page) return nullptr;
    for (int i = 0; i < page->item_count; ++i)
        if (page->items[i].number == number) return &page->items[i];
    return nullptr;
}

// The first column of an item's clickable span.
static int mnu_span_start(const MenuItem &it) { return mnu_rtl() ? it.text_column : it.number_column; }

// Column and row count from 0. They are 64 bits wide because `mnu_find_by_pos` subtracts 1 from
// arbitrary 32-bit values.
MenuItem *find_item_by_pos(MenuPage *page, int64_t x, int64_t y)
{
    if (!page) return nullptr;
    for (int i = 0; i < page->item_count; ++i) {
        const MenuItem &it = page->items[i];
        int from = mnu_span_start(it);
        // The span covers number, gap and label, both ends included: number column 10 and width 5
        // give 10 to 18, and 18 is the last column of a label that starts at 14.
        if (it.row == y && x >= from && x <= from + it.text_width + 3) return &page->items[i];
    }
    return nullptr;
}

// Returns the number of the page the button leads to, or -1. A slot's `used` member is both the
// occupied mark and that target, which works because page numbers start at 1.
int mnu_find_special_by_pos(MenuPage *page, int64_t x, int64_t y)
{
    if (!page) return -1;
    for (int slot = MNU_SLOT_PREVIOUS; slot <= MNU_SLOT_CROSS_LAST; ++slot) {
        const SpecialSlot &s = page->form.specials[slot];
        // Here the end is excluded: a button at column 5 with width 2 answers for columns 5 and 6.
        if (s.used && s.row == y && s.column <= x && x < s.column + s.width) return s.used;
    }
    return -1;
}

// Finds the nearest item on the same row, left for a negative direction, otherwise right; null
// when there is none. Items are compared by their number column, and of two at the same column the
// later one in the page wins.
MenuItem *find_horizontal(MenuPage *page, const MenuItem *from, int direction)
{
    if (!page || !from) return nullptr;
    MenuItem *best = nullptr;
    for (int i = 0; i < page->item_count; ++i) {
        MenuItem &it = page->items[i];
        if (it.row != from->row || &it == from) continue;
        if (direction < 0) {
            // Going right, the candidate has to start beyond number column plus label width: from
            // column 10 with width 5, an item at 16 qualifies and one at 15 does not. Going left,
            // any smaller column qualifies.
            if (it.number_column < from->number_column && (!best || it.number_column >= best->number_column))
                best = &it;
        } else if (it.number_column > from->number_column + from->text_width &&
                   (!best || it.number_column <= best->number_column)) {
            best = &it;
        }
    }
    return best;
}

// Only items whose number stands in exactly the same column form a vertical line; an item shifted
// by one column is not reached this way.
MenuItem *find_vertical(MenuPage *page, const MenuItem *from, int direction)
{
    if (!page || !from) return nullptr;
    MenuItem *best = nullptr;
    for (int i = 0; i < page->item_count; ++i) {
        MenuItem &it = page->items[i];
        if (it.number_column != from->number_column || &it == from) continue;
        if (direction > 0) {
            if (it.row > from->row && (!best || it.row <= best->row)) best = &it;
        } else if (it.row < from->row && (!best || it.row >= best->row)) {
            best = &it;
        }
    }
    return best;
}

// The farthest item reached by steps in one direction (the item itself
// when there is no step).
static MenuItem *mnu_far(MenuPage *page, MenuItem *from, MenuItem *(*step)(MenuPage *, const MenuItem *, int),
                         int direction)
{
    // The navigation commands call this with the opposite direction to wrap around: no item
    // further right means going to the leftmost one of the row. The guard limits the walk to
    // item_count + 1 steps whatever `step` returns.
    MenuItem *at = from;
    for (int guard = 0; guard <= page->item_count; ++guard) {
        MenuItem *n = step(page, at, direction);
        if (!n) break;
        at = n;
    }
    return at;
}

// A line is a header of 5 bytes followed by `length` bytes of text, packed one after another, so
// the record is laid over the bytes wherever they start.
static const ScreenImageRecord *mnu_line(const unsigned char *at) { return reinterpret_cast<const ScreenImageRecord *>(at); }

// Calls f for each background line of page.
template <typename F>
static void mnu_each_line(const MenuPage *page, F f)
{
    // The header has to fit before `length` may be read, and the whole line has to fit before `f`
    // sees it; a cut line ends the walk. `f` ends it early by returning false.
    const unsigned char *at = page->background, *end = page->background + page->background_size;
    while (at + 5 <= end) {
        const ScreenImageRecord *line = mnu_line(at);
        if (at + 5 + line->length > end) break;
        if (!f(line)) break;
        at += 5 + line->length;
    }
}

static int mnu_attribute_word(const MenuItem *item)
{
    // The low four bits of the attribute go to bits 8 to 11 and those of the colour to bits 12 to
    // 15: attribute 4 with colour 2 gives 0x2400.
    return (item->attribute & 0xf) << 8 | (item->colour & 0xf) << 12;
}

// A null item is accepted and prints nothing.
void print_label(MenuPage *page, const MenuItem *item, int highlighted)
{
    if (!page || !item) return;
    const int pid = mnu_pid(), w = page->form.window, word = mnu_attribute_word(item);
    char number[16];
    std::snprintf(number, sizeof number, "%2d", item->number);
    // The number never carries bit 0x400, while the highlight flips that bit on the label. With
    // the word 0x2000 a highlighted label prints as 0x2400; with 0x2400 it prints as 0x2000, so
    // the current item differs from its normal look in both cases.
    ds_print_string(pid, w, item->number_column - (mnu_rtl() ? 1 : 0), item->row, number, word & ~0x400);
    ds_print_string(pid, w, item->text_column, item->row, item->label, highlighted ? word ^ 0x400 : word);
}

// The order matters: the background goes first, since labels and special fields are printed over
// it. The window is not cleared here; `mnu_show` does that when a shared window changes its page.
void mnu_print_text(MenuPage *page)
{
    if (!page) return;
    const int pid = mnu_pid();
    mnu_each_line(page, [&](const ScreenImageRecord *line) {
        ds_print_string(pid, page->form.window, line->column, line->row, line->text, line->attribute << 8);
        return true;
    });
    for (int i = 0; i < page->item_count; ++i) print_label(page, &page->items[i], &page->items[i] == page->current);
    frm_draw_specials(&page->form);
}

// Answers from the stored background lines, not from the screen, so labels and special fields are
// not seen. The first line covering the position decides. On 0 the outputs stay as they were; each
// of them may be null.
int mnu_kar_on_x_y(const MenuPage *page, int x, int y, char *character, int *attribute)
{
    int found = 0;
    if (!page) return 0;
    mnu_each_line(page, [&](const ScreenImageRecord *line) {
        if (line->row == y && x >= line->column && x < line->column + line->length) {
            if (character) *character = line->text[x - line->column];
            if (attribute) *attribute = line->attribute;
            found = 1;
            return false;
        }
        return true;
    });
    return found;
}

// Finds the first background line containing the text without its outer blanks. The outputs are
// set only on a hit, and each of them may be null.
int mnu_scan_for_text(const MenuPage *page, const char *text, int *column, int *row, int *width, int *attribute)
{
    if (!page || !text) return 0;
    std::string_view t(text);
    size_t b = t.find_first_not_of(' ');
    // A text of blanks alone has nothing to search for, and the trimming below needs at least one
    // other character.
    if (b == std::string_view::npos) return 0;
    t = t.substr(b, t.find_last_not_of(' ') - b + 1);
    int found = 0;
    mnu_each_line(page, [&](const ScreenImageRecord *line) {
        std::string_view l(line->text, line->length);
        size_t at = l.find(t);
        if (at == std::string_view::npos) return true;
        int c = line->column + int(at);
        char before = 0;
        int before_attribute = 0;
        // The column moves one to the left when the place before the match is empty or a blank of
        // the same attribute, so the blank leading a button belongs to it. " OK " at column 10
        // matches "OK" at 11 and is reported at 10; the width is that of the untrimmed text, 4,
        // and covers 10 to 13.
        if (c > 0 && (!mnu_kar_on_x_y(page, c - 1, line->row, &before, &before_attribute) ||
                      (before == ' ' && before_attribute == line->attribute)))
            --c;
        if (column) *column = c;
        if (row) *row = line->row;
        if (width) *width = ZSSmbs_width(text);
        if (attribute) *attribute = line->attribute;
        found = 1;
        return false;
    });
    return found;
}

// Takes the first free slot from `first` to `last`: 0, or -1 when they are all taken. The target
// is stored as the slot's `used` value, so it has to be nonzero or the slot would still count as
// free.
int mnu_add_special(MenuPage *page, int first, int last, int row, int column, int width, int target)
{
    if (!page) return -1;
    for (int slot = first; slot <= last && slot < FORM_SPECIAL_SLOTS; ++slot) {
        SpecialSlot &s = page->form.specials[slot];
        if (s.used) continue;
        s = {uint8_t(target), uint8_t(row), uint8_t(column), 0, 0, uint8_t(std::clamp(width, 0, 255))};
        return 0;
    }
    return -1;
}

// Needs the chain already linked and the pages numbered, because the targets are the numbers of
// neighbouring pages. It fills special slots and prints nothing.
void mnu_find_text_buttons(MenuPage *first)
{
    for (MenuPage *p = first; p; p = p->next) {
        int column, row, width, attribute;
        // "->" counts only on a page with a successor and "<-" only on one with a predecessor. A
        // hit replaces whatever the slot held before.
        if (p->next && mnu_scan_for_text(p, "->", &column, &row, &width, &attribute))
            p->form.specials[MNU_SLOT_NEXT] = {p->next->number, uint8_t(row), uint8_t(column), 0, 0,
                                               uint8_t(width)};
        if (p->previous && mnu_scan_for_text(p, "<-", &column, &row, &width, &attribute))
            p->form.specials[MNU_SLOT_PREVIOUS] = {p->previous->number, uint8_t(row), uint8_t(column), 0, 0,
                                                   uint8_t(width)};
    }
    // A highlighted line of one page that another page shows in another
    // attribute leads from that page to the owner of the line.
    for (MenuPage *owner = first; owner; owner = owner->next) {
        mnu_each_line(owner, [&](const ScreenImageRecord *line) {
            if (line->attribute == 0) return true;
            std::string text(line->text, line->length);
            for (MenuPage *other = first; other; other = other->next) {
                if (other == owner) continue;
                int column, row, width, attribute;
                // If page 1 has the line "Orders" with attribute 4 and page 2 shows "Orders" with
                // attribute 0, page 2 gets a button leading to page 1. Equal attributes make no
                // button. When the cross slots of a page are full, further links to it are
                // dropped, as the result is not looked at.
                if (mnu_scan_for_text(other, text.c_str(), &column, &row, &width, &attribute) &&
                    attribute != line->attribute)
                    mnu_add_special(other, MNU_SLOT_CROSS_FIRST, MNU_SLOT_CROSS_LAST, row, column, width,
                                    owner->number);
            }
            return true;
        });
    }
}

// ------------------------------------------------------------------ chains

MenuPage *mnu_current_page(ProcessHeader *process)
{
    MnuProcess *s = mnu_state(process, false);
    return s ? s->current : nullptr;
}

int mnu_position_index(ProcessHeader *process)
{
    MnuProcess *s = mnu_state(process, false);
    return s ? s->position : 0;
}

// A negative flag makes the next `mnu_read` ask the language table again. Label columns are fixed
// when a page is read, whereas number printing and hit tests follow the flag at the time of use,
// so a change fits only pages loaded after it.
void mnu_set_bidi(int flag) { mnu_bidi = flag < 0 ? -1 : flag ? 1 : 0; }

static MenuPage *mnu_first(MenuPage *p)
{
    while (p && p->previous) p = p->previous;
    return p;
}

static int mnu_page_count(MenuPage *p)
{
    int n = 0;
    for (p = mnu_first(p); p; p = p->next) ++n;
    return n;
}

// Searches the whole chain from any of its pages, by page number; null when no page has it.
static MenuPage *mnu_page_number(MenuPage *p, int number)
{
    for (p = mnu_first(p); p; p = p->next)
        if (p->number == number) return p;
    return nullptr;
}

// Decides whether pages can share one window: size, place, box and colours have to agree, and both
// boxes have to be of type 1. `mnu_read` also compares the first page with itself, so another box
// type there rules out sharing at once.
static bool mnu_same_frame(const FormRecord &a, const FormRecord &b)
{
    return a.height == b.height && a.width == b.width && a.row == b.row && a.column == b.column &&
           a.box_on == b.box_on && a.box_type == 1 && b.box_type == 1 && a.box_fg_active == b.box_fg_active &&
           a.box_bg_active == b.box_bg_active && a.window_bg_active == b.window_bg_active &&
           a.box_fg_inactive == b.box_fg_inactive && a.box_bg_inactive == b.box_bg_inactive &&
           a.window_bg_inactive == b.window_bg_inactive;
}

// Loads the chain of a menu and returns the page to start with, chosen by the last character of
// the name. The process's current page is only read here, as the caller of the new chain; making
// the start page current is left to `mnu_show`. Null when page 1 cannot be read.
MenuPage *mnu_read(const char *name)
{
    if (!name || !*name) return nullptr;
    // Asked once per VM: a table that cannot be opened answers -1, which is kept here as left to
    // right and not asked again unless `mnu_set_bidi` resets the flag.
    if (mnu_bidi < 0) mnu_bidi = ZSSislang_bidi(static_cast<unsigned char>(user_info.language)) == 1 ? 1 : 0;
    std::string base(name);
    // "abc3" reads the pages of "abc" and starts at page 3. The last character is removed whether
    // it is a digit or not, which is why `mnu_load` refuses names without one.
    int digit = base.back() - '0';
    base.pop_back();
    if (digit < 0 || digit > 9) digit = 1;
    ProcessHeader *proc = proces_header;
    MenuPage *calling = mnu_current_page(proc);
    const int position = mnu_position_index(proc);
    MenuPage *pages[MNU_MAX_PAGES];
    int count = 0;
    // Pages are read from 1 upwards until the first failure, so a gap in the numbering ends the
    // menu.
    while (count < MNU_MAX_PAGES) {
        MenuPage *p = m_read(base.c_str(), count + 1, position);
        if (!p) break;
        pages[count++] = p;
    }
    if (count == 0) return nullptr;
    bool shared = count > 1;
    for (int i = 0; i < count; ++i) {
        MenuPage *p = pages[i];
        p->previous = i > 0 ? pages[i - 1] : nullptr;
        p->next = i + 1 < count ? pages[i + 1] : nullptr;
        p->flags = uint8_t((p->previous ? MNU_HAS_PREVIOUS : 0) | (p->next ? MNU_HAS_NEXT : 0));
        // Each page of the chain remembers the page that was current before the load, so the way
        // back does not depend on where in the chain the menu is left.
        p->calling = calling;
        p->current = p->items;
        if (!mnu_same_frame(pages[0]->form, p->form)) shared = false;
    }
    const int pid = mnu_pid(), main = proc ? proc->main_window : 0;
    if (shared) {
        const FormRecord &f = pages[0]->form;
        // The shared window is opened without text; `mnu_show` prints the start page into it.
        // Separate windows are printed right away, in the other branch.
        int w = ds_newwin(pid, main, f.height, f.width, f.row, f.column, 7, f.window_bg_active);
        for (int i = 0; i < count; ++i) {
            pages[i]->form.window = w;
            pages[i]->flags |= MNU_SHARED_WINDOW;
        }
    } else {
        for (int i = 0; i < count; ++i) {
            FormRecord &f = pages[i]->form;
            f.window = ds_newwin(pid, main, f.height, f.width, f.row, f.column, 7, f.window_bg_active);
            mnu_print_text(pages[i]);
            form_win(&f, 6);
        }
    }
    mnu_find_text_buttons(pages[0]);
    // Digit 0 asks for the middle page: 3 pages start at 2, 5 pages at 3. A digit beyond the last
    // page starts at the last one: digit 9 with 4 pages gives 4.
    MenuPage *start = pages[std::min(digit == 0 ? (count + 1) / 2 : digit, count) - 1];
    form_win(&start->form, shared ? 5 : 1);
    return start;
}

// Releases the whole chain that holds `page`, from last to first, together with its windows.
// Calling menus are not touched. Pointers to pages or items of this chain are dead afterwards.
void mnu_free_chain(MenuPage *page)
{
    if (!page) return;
    const int pid = mnu_pid();
    MenuPage *last = mnu_first(page);
    while (last->next) last = last->next;
    // Read before the loop, because the pages holding them are freed in it. A shared window is
    // destroyed once, after the loop, and not once per page.
    const bool shared = last->flags & MNU_SHARED_WINDOW;
    const int window = last->form.window;
    for (MenuPage *p = last; p;) {
        // Fetched first, since the link lies inside the block about to be freed.
        MenuPage *previous = p->previous;
        if (!shared && p->form.window) ds_destroy_window(pid, p->form.window);
        mal_free(p);
        p = previous;
    }
    if (shared && window) ds_destroy_window(pid, window);
}

// ------------------------------------------------------------------ menu.control

namespace {

// Why a page is shown: a move within the chain, a fresh load, or the return to the calling menu.
// Only the fresh load skips the activation, which `mnu_read` has done, and prints into a new
// shared window.
enum MnuShow { MNU_SHOW_CHANGE, MNU_SHOW_LOADED, MNU_SHOW_RETURN };

// Makes page the shown page: the highlight moves within a page; another
// page is printed into a shared window or has its own window activated and
// raised. After a load the start page's window is active already and a
// shared one is still empty.
void mnu_show(ProcessHeader *proc, MenuPage *old, const MenuItem *old_item, MenuPage *page, MnuShow how)
{
    const int pid = mnu_pid();
    MnuProcess *state = mnu_state(proc, true);
    if (old == page) {
        // Only the two labels concerned are printed again; when the highlight did not move,
        // nothing is drawn.
        if (old_item != page->current) {
            print_label(page, old_item, 0);
            print_label(page, page->current, 1);
        }
    } else {
        const bool same_window = old && old->form.window == page->form.window && (page->flags & MNU_SHARED_WINDOW);
        // The page being left is told so only when its window differs; pages in a shared window
        // stay in the active one.
        if (old && !same_window) form_win(&old->form, 2);
        const FormRecord &f = page->form;
        if (same_window) {
            // With a box the outermost row and column on each side are spared: a window 80 wide
            // and 20 high is cleared from (1, 1) over 78 by 18.
            if (f.box_on) ds_cl_screen(pid, f.window, 1, 1, f.width - 2, f.height - 2);
            else ds_cl_screen(pid, f.window, 0, 0, f.width, f.height);
            mnu_print_text(page);
        } else {
            if (how == MNU_SHOW_LOADED && (page->flags & MNU_SHARED_WINDOW)) mnu_print_text(page);
            if (how != MNU_SHOW_LOADED) form_win(&page->form, 1);
            ds_make_first_window(pid, f.window);
        }
    }
    if (state) state->current = page;
    if (proc) proc->screen_window = page->form.window;
}

// Output arguments count from 1, and one the caller did not pass is skipped, so a program may give
// fewer arguments than the command can fill.
int mnu_put_long(int argc, int k, int32_t v)
{
    if (argc >= k) put_lval(vm_arg(k), v);
    return 0;
}

int mnu_put_text(int argc, int k, const char *text, int length = -1)
{
    if (argc >= k) put_sval(vm_arg(k), text ? text : "", length);
    return 0;
}

std::string mnu_arg_text(int argc, int k, int size)
{
    if (argc < k) return {};
    // Room for `size` bytes and a terminator. Returning through c_str ends the string at the
    // terminator, so its size is that of the text and not of the buffer.
    std::string buffer(size_t(size) + 1, '\0');
    _get_sval(vm_arg(k), buffer.data(), size + 1, 1);
    return buffer.c_str();
}

// Result 1, or -1 when there is no usable name or the menu cannot be read; in that case the
// current menu and the session code stay unchanged.
int mnu_load(ProcessHeader *proc, int argc)
{
    char line[400];
    std::string name = mnu_arg_text(argc, 2, 255);
    // Without a name the process's session code serves as one. The length is bounded by the field,
    // which need not hold a terminator.
    if (name.empty() && proc) name.assign(proc->session_code, strnlen(proc->session_code, PROC_NAME_SIZE));
    if (name.empty()) {
        vsh_mesg("menu.control MNU_LOAD: no menu name and no session code\n");
        return -1;
    }
    // The page code is the name (its start digit replaced by the page
    // number) and has room for 16 characters.
    if (name.size() > size_t(MNU_PAGE_CODE_SIZE)) {
        std::snprintf(line, sizeof line, "menu.control MNU_LOAD: the page code of '%.*s' exceeds %d characters\n",
                      MNU_NAME_SIZE, name.c_str(), MNU_PAGE_CODE_SIZE);
        vsh_mesg("%s", line);
        return -1;
    }
    if (name.back() < '0' || name.back() > '9') {
        vsh_mesg("menu.control MNU_LOAD: menu name '%s' does not end in a page digit\n", name.c_str());
        return -1;
    }
    MenuPage *old = mnu_current_page(proc);
    MenuPage *start = mnu_read(name.c_str());
    if (!start) return -1;
    if (proc) {
        size_t n = std::strlen(start->code);
        std::memset(proc->session_code, 0, PROC_NAME_SIZE);
        // The session code becomes the page code without its last character: "abc2" is stored as
        // "abc". Clearing the field first removes the rest of a longer old code, and copying at
        // most PROC_NAME_SIZE - 1 bytes keeps a terminator.
        std::memcpy(proc->session_code, start->code, std::min(n - 1, size_t(PROC_NAME_SIZE - 1)));
    }
    mnu_show(proc, old, nullptr, start, MNU_SHOW_LOADED);
    return 1;
}

// Ends the whole menu, not just the page, and goes back to the page it was called from: 1, or -1
// when the outermost menu ended and no page is left.
int mnu_end(ProcessHeader *proc, MenuPage *page)
{
    // Taken before the release, because it is stored in the page that is freed next.
    MenuPage *calling = page->calling;
    mnu_free_chain(page);
    if (MnuProcess *s = mnu_state(proc, false)) s->current = nullptr;
    if (proc && calling) {
        std::memset(proc->session_code, 0, PROC_NAME_SIZE);
        std::memcpy(proc->session_code, calling->code, std::min(std::strlen(calling->code), size_t(PROC_NAME_SIZE - 1)));
    }
    process_status(proc, 1, nullptr, 0);
    if (!calling) return -1;
    // No old page is passed, since that one is freed. The calling menu's window kept its contents
    // and only has to be activated and raised.
    mnu_show(proc, nullptr, nullptr, calling, MNU_SHOW_RETURN);
    return 1;
}

// The hit test: the page of this window, searched from the current page up
// through the calling menus.
int mnu_find_by_pos(MenuPage *current, int argc)
{
    // Arguments 2 to 4 are window, column and row. The answers go to 5 (item number or 0), 6 (the
    // window hit, -1 for the current page), 7 (how many menus up) and 8 (target of a button or
    // -1).
    const int window = get_lval(vm_arg(2));
    // Counted from 1 by the caller; any 32-bit value may come.
    const int64_t x = int64_t(argc >= 3 ? get_lval(vm_arg(3)) : 0) - 1;
    const int64_t y = int64_t(argc >= 4 ? get_lval(vm_arg(4)) : 0) - 1;
    // The current page is tested before its chain because the pages of a shared window all have
    // the same window; searching from the first page would find one that is not on display. The
    // calling page gets the same precedence below.
    MenuPage *found = current->form.window == window ? current : nullptr;
    int level = 0;
    for (MenuPage *menu = current; !found && menu;) {
        for (MenuPage *p = mnu_first(menu); p && !found; p = p->next)
            if (p->form.window == window) found = p;
        if (found) break;
        MenuPage *calling = mnu_first(menu)->calling;
        if (!calling) break;
        ++level;
        if (calling->form.window == window) found = calling;
        menu = calling;
    }
    if (!found) {
        // No menu owns the window. The command still succeeds, and the answers say no item, no
        // window, level 0 and no button.
        mnu_put_long(argc, 5, 0);
        mnu_put_long(argc, 6, -1);
        mnu_put_long(argc, 7, 0);
        mnu_put_long(argc, 8, -1);
        return 1;
    }
    MenuItem *item = find_item_by_pos(found, x, y);
    mnu_put_long(argc, 5, item ? item->number : 0);
    mnu_put_long(argc, 6, found == current ? -1 : found->form.window);
    mnu_put_long(argc, 7, level);
    // An item takes precedence: buttons are searched only when no item lies at the position.
    mnu_put_long(argc, 8, item ? -1 : mnu_find_special_by_pos(found, x, y));
    return 1;
}

// Translates the item's kind for the program: 'p' gives 1 and 's' gives 2, both with the item's
// code; 'm' gives 3 with its menu code. Other kinds give 0 and an empty name, still with result 1.
int mnu_get_choice(ProcessHeader *proc, MenuPage *page, int argc)
{
    const MenuItem *it = page->current;
    int kind = 0;
    const char *name = "";
    switch (it->kind) {
    case 'p': kind = 1; name = it->code; break;
    case 's': kind = 2; name = it->code; break;
    case 'm': kind = 3; name = it->menu_code; break;
    default: break;
    }
    mnu_put_long(argc, 2, kind);
    mnu_put_text(argc, 3, name);
    // At most 240 bytes of the label are handed over.
    mnu_put_text(argc, 4, it->label, int(std::min(std::strlen(it->label), size_t(240))));
    mnu_put_text(argc, 5, it->extra);
    // Kept for the next menu load, see `mnu_read`.
    if (MnuProcess *s = mnu_state(proc, true)) s->position = it->position;
    return 1;
}

}  // namespace

// Runs in two stages: the first switch handles what needs no current page, the second works on the
// current page. Queries return their result at once; navigation commands only choose an item or a
// target page and leave the drawing to the single `mnu_show` at the end.
int mnu_control(int argc)
{
    auto result = [](int32_t v) {
        vm_result_long(v);
        return 1;
    };
    const int command = argc >= 1 ? get_lval(vm_arg(1)) : 0;
    ProcessHeader *proc = proces_header;
    switch (command) {
    case MNU_EXECUTE_CHOICE:
        mul_vsh_error("mnu_control : not impl MNU_EXECUTE_CHOICE\n");
        return result(-1);
    case MNU_EXECUTE_ZOOM_CHOICE:
        mul_vsh_error("mnu_control :not impl MNU_EXECUTE_ZOOM_CHOICE\n");
        return result(-1);
    case MNU_FIND_ITEM:
        mul_vsh_error("mnu_control :not impl MNU_FIND_ITEM\n");
        return result(-1);
    case MNU_LOAD:
        return result(mnu_load(proc, argc));
    default:
        // Numbers outside the command range, and 18, answer 1 without needing a menu.
        if (command <= 0 || command == 18 || command > MNU_GET_PAGE_INDEX) return result(1);
        break;
    }
    MenuPage *page = mnu_current_page(proc);
    if (!page) return result(-1);
    // Remembered before any command moves `current`, so that `mnu_show` can take the highlight off
    // the old label.
    MenuItem *old_item = page->current;
    MenuPage *target = page;
    switch (command) {
    case MNU_LEFT:
    case MNU_RIGHT: {
        const int direction = command == MNU_LEFT ? -1 : 1;
        // Three choices in turn: a neighbour on the row, else the adjacent page, else the far end
        // of the same row. On a page change the target keeps the item that was current when it was
        // last shown.
        if (MenuItem *n = find_horizontal(page, page->current, direction)) {
            page->current = n;
        } else if (MenuPage *side = direction < 0 ? page->previous : page->next) {
            target = side;
        } else {
            page->current = mnu_far(page, page->current, find_horizontal, -direction);
        }
        break;
    }
    case MNU_DOWN:
    case MNU_UP: {
        const int direction = command == MNU_DOWN ? 1 : -1;
        // Up and down never change the page: beyond the last item of a column the highlight goes
        // to its other end.
        if (MenuItem *n = find_vertical(page, page->current, direction)) page->current = n;
        else page->current = mnu_far(page, page->current, find_vertical, -direction);
        break;
    }
    case MNU_NEXT_ITEM:
        // Follows the order of the page file and returns from the last item to the first.
        page->current = page->current + 1 < page->items + page->item_count ? page->current + 1 : page->items;
        break;
    case MNU_FIRST_PAGE: target = mnu_first(page); break;
    case MNU_LAST_PAGE:
        while (target->next) target = target->next;
        break;
    case MNU_NEXT_PAGE:
        if (page->next) target = page->next;
        break;
    case MNU_PREV_PAGE:
        if (page->previous) target = page->previous;
        break;
    case MNU_GET_CHOICE: return result(mnu_get_choice(proc, page, argc));
    // 5 pages give 5 / 2 + 1 = 3, and a single page gives 1.
    case MNU_MIDDLE_PAGE: target = mnu_page_number(page, mnu_page_count(page) / 2 + 1); break;
    case MNU_FIND_BY_POS:
        if (argc < 2) return result(-1);
        return result(mnu_find_by_pos(page, argc));
    case MNU_SELECT_ITEM: {
        // A missing argument becomes -1, which no item can match as item numbers are a single
        // unsigned byte, so the command fails.
        MenuItem *it = find_item(page, argc >= 2 ? get_lval(vm_arg(2)) : -1);
        if (!it) return result(-1);
        page->current = it;
        break;
    }
    case MNU_SELECT_PAGE: {
        // Mode 1 takes the value as a window, mode 2 as a page number. With another mode or
        // without a match the page stays and the result is still 1.
        const int value = argc >= 2 ? get_lval(vm_arg(2)) : 0, mode = argc >= 3 ? get_lval(vm_arg(3)) : 0;
        MenuPage *p = nullptr;
        if (mode == 1) {
            for (p = mnu_first(page); p && p->form.window != value; p = p->next) {}
        } else if (mode == 2) {
            p = mnu_page_number(page, value);
        }
        if (p) target = p;
        break;
    }
    case MNU_PRINT_SPECIALS: frm_draw_specials(&page->form); return result(1);
    case MNU_END: return result(mnu_end(proc, page));
    case MNU_GET_PAGE_CODE: mnu_put_text(argc, 2, page->code); return result(1);
    case MNU_GET_CHOICE_FIELD:
        // Stored positions count from 0, the program's from 1.
        mnu_put_long(argc, 2, page->choice_column + 1);
        mnu_put_long(argc, 3, page->choice_row + 1);
        mnu_put_long(argc, 4, page->digits);
        mnu_put_long(argc, 5, page->current->number);
        return result(1);
    case MNU_GET_PAGE_INDEX: {
        // The place in the chain counted from 1, together with the number of pages.
        int index = 1;
        for (MenuPage *p = mnu_first(page); p && p != page; p = p->next) ++index;
        mnu_put_long(argc, 2, index);
        mnu_put_long(argc, 3, mnu_page_count(page));
        return result(1);
    }
    default: return result(1);
    }
    // A page looked up by number may not exist; the current page then stays.
    if (!target) target = page;
    mnu_show(proc, page, old_item, target, MNU_SHOW_CHANGE);
    return result(1);
}
