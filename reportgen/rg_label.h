// Report specials and labels: the specials of one layout as a list ordered
// by position, which the line merge writes one `r_append_line` call at a
// time, and the search of label texts by language, package VRC and space.
#pragma once

#include <string>
#include <vector>

// Special kinds of the layout specials table.
enum ReportSpecialKind : int {
    RS_COMPANY_NAME = 1, RS_COMPANY_NUMBER = 2, RS_DATE = 3, RS_TIME = 4, RS_COUNTER = 5, RS_PAGE = 6,
    RS_DESCRIPTION = 7, RS_LABEL = 8,
};

struct ReportSpecialItem {
    int kind = 0;
    int column = 0;
    int row = 0;
    int width = 0;            // print width
    int length = 0;           // space available
    int format = 0;           // bold 1 + reverse 4 + underline 8
    int colour = 0;
    std::string text;         // description or label line
    int layout_kind = 0;
    ReportSpecialItem *next = nullptr;
};

// Reads the labels package VRC and its derivation path; a VRC that is not
// there is an error and the abort. Called once at start-up (the special
// list reads it itself when that has not happened).
void rg_read_label_vrc();

// Builds the special list of a layout (kind, field, sequence) of the
// report, freeing the list of the previous layout; returns its head.
ReportSpecialItem *rg_build_special_list(int layout_kind, const std::string &field, int sequence);
// The head of the current layout's list.
ReportSpecialItem *rg_special_list();
// Writes one special into the code part, adds one to *items (the line's
// item count) and returns the next item.
ReportSpecialItem *rg_write_special(ReportSpecialItem *item, int *items);
// Frees the current list.
void rg_free_special_list();

// The record counter prints an aggregate of "1" (a count, or in a detail
// layout a subtotal): the aggregate code of the generator sets this hook to
// its own generator, so that the numbering runs over the whole report. It
// returns the expression that prints the aggregate. Without it the counter
// generates its aggregate itself.
using RgAggregateHook = std::string (*)(int function, const std::string &expression);
extern RgAggregateHook rg_special_aggregate;

// What the label search and splitting give, for the tests: the label text
// of (language, package, code) for a length and height, and its lines.
struct RgLabelLine {
    std::string text;
    int offset = 0;
};
std::string rg_find_label(char language, const std::string &package, const std::string &code, int length, int height);
std::vector<RgLabelLine> rg_split_label(const std::string &text, int length, bool fixed_width, int adjust, bool by_column,
                                        const std::string &code);
