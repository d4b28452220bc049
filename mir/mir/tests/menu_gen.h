// A small writer of menu page files for the tests, in the order the menu
// generator writes them: the 56-byte header shared with form files, the
// form block of the classic layout, the background text records up to one
// of length 0, then the field records: choice items with their item data,
// the choice input field ('x') and special fields. Every value a test does
// not set is zero or an empty text.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "mir/mir/tests/form_gen.h"

namespace menu_gen {

using form_gen::Bytes;

struct Item {
    int row = 0, column = 0;
    std::string number = "1";     // decimal text
    std::string label;
    char kind = 'p';              // 'p', 's', 'm' or anything else
    std::string code, menu_code;
    int position = 0;
    std::string extra;
    int attribute = 0, colour = 0;
    std::string data_override;    // the item data used instead when not empty
    int length_override = -1;     // the data length written instead when >= 0
};

struct Special {
    int row = 0, column = 0;
    char kind = 'U';
    int width = 0, colour = 0, attribute = 0;
};

struct Line {
    int column, row, attr;
    std::string text;
};

inline std::string item_data(const Item &i)
{
    if (!i.data_override.empty()) return i.data_override;
    Bytes o;
    o.t(i.number).t(i.label).b(i.kind).t(i.code).t(i.menu_code).b(i.position).t(i.extra).b(i.attribute).b(i.colour);
    return o.s;
}

struct PageFile {
    int magic = 044003;
    int rows = 10, columns = 40;
    std::vector<std::pair<int, int>> positions;   // (row, column) for index 0..9
    form_gen::FormBlock form;
    std::vector<Line> lines;
    std::vector<Item> items;
    std::vector<Special> specials;
    bool choice_field = false;
    int choice_row = 0, choice_column = 0;
    std::string trailer;                          // bytes behind the last record

    std::string bytes() const
    {
        std::string block = form_gen::classic_form_block(form);
        Bytes o;
        o.w(magic).w(rows - 1).w(columns - 1).w(int(block.size())).w(0).w(0).w(0).w(int(items.size()));
        for (int i = 0; i < 10; ++i) {
            auto p = i < int(positions.size()) ? positions[size_t(i)] : std::make_pair(0, 0);
            o.w(p.first).w(p.second);
        }
        o.raw(block);
        for (const Line &l : lines) o.b(l.column).b(l.row).b(l.attr).b(int(l.text.size())).raw(l.text);
        o.b(0).b(0).b(0).b(0);
        if (choice_field) o.w(choice_row).w(choice_column).w(3).b(0).b('x').raw("abc");
        for (const Special &s : specials) o.w(s.row).w(s.column).b(s.colour).b(s.attribute).b(s.width).b(s.kind);
        for (const Item &i : items) {
            std::string d = item_data(i);
            o.w(i.row).w(i.column).w(i.length_override >= 0 ? i.length_override : int(d.size())).b(0).b(0).raw(d);
        }
        o.raw(trailer);
        return o.s;
    }
};

// The file of page `page` of menu `name` below the package folder dir.
inline std::string page_path(const std::string &dir, const std::string &name, int page, char language = '2')
{
    return form_gen::form_path(dir, name + std::to_string(page), language);
}

}  // namespace menu_gen
