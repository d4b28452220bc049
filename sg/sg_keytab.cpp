// The keyword table of generator scripts: section labels by role, choice
// commands and the statement words whose placement is checked. One constant
// table, checked when it is compiled, indexed by name at start.
#include <array>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "sg/sg.h"

namespace {

// Holds the constant table of generator words and answers two questions for the scanner: which row
// a word has, and whether a statement word may stand in a given section. The compiler checks the
// table's shape, so a badly edited row stops the build. At run time sg_keytab_build must come
// first, since it fills the hash buckets that sg_keyword searches. The scanner then hands the rows
// it got back to sg_statement_allowed, which decides by the section's code, its role bits and the
// name of the main section.
constexpr uint32_t C = SC_CHOICE, P = SC_PROGRAM, F = SC_FORM, G = SC_GROUP, D = SC_FIELD, M = SC_MAINTABLE,
                   Z = SC_ZOOM, S = SC_STATEMENT;

}  // namespace

// A row gives name, code, role bits, slot and a field that must stay 0. Codes may repeat but names
// may not: zoom and chc.zoom share code 33, so choice.zoom and choice.chc.zoom take the same slot
// in a script. The scanner reserves choice slots below 61, so a command with a higher code would
// count there as naming no command. It reads the slot column for field.all and field.other but
// repeats the form, group and zoom slots as literals, so change both together. A new row also
// needs new totals in the checks below.
constexpr KeywordRow keyword[SG_KEYWORDS + 1] = {
    // choice commands (code = slot of the choice table)
    {"start.set", 1, C, 0, 0}, {"first.view", 2, C, 0, 0}, {"next.view", 3, C, 0, 0},
    {"prev.view", 4, C, 0, 0}, {"last.view", 5, C, 0, 0}, {"def.find", 6, C, 0, 0},
    {"find.data", 7, C, 0, 0}, {"first.set", 8, C, 0, 0}, {"next.set", 9, C, 0, 0},
    {"display.set", 10, C, 0, 0}, {"prev.set", 11, C, 0, 0}, {"rotate.curr", 12, C, 0, 0},
    {"last.set", 13, C, 0, 0}, {"add.set", 14, C, 0, 0}, {"update.db", 15, C, 0, 0},
    {"dupl.occur", 16, C, 0, 0}, {"recover.set", 17, C, 0, 0}, {"mark.delete", 18, C, 0, 0},
    {"mark.occur", 19, C, 0, 0}, {"change.order", 20, C, 0, 0}, {"modify.set", 21, C, 0, 0},
    {"restart.input", 22, C, 0, 0}, {"print.data", 23, C, 0, 0}, {"change.frm", 24, C, 0, 0},
    {"first.frm", 25, C, 0, 0}, {"next.frm", 26, C, 0, 0}, {"prev.frm", 27, C, 0, 0},
    {"last.frm", 28, C, 0, 0}, {"move.frm", 29, C, 0, 0}, {"resize.frm", 30, C, 0, 0},
    {"options", 32, C, 0, 0}, {"zoom", 33, C, 0, 0}, {"chc.zoom", 33, C, 0, 0},
    {"interrupt", 34, C, 0, 0}, {"end.program", 35, C, 0, 0}, {"abort.program", 36, C, 0, 0},
    {"cont.process", 37, C, 0, 0}, {"text.manager", 38, C, 0, 0}, {"select.item", 39, C, 0, 0},
    {"create.job", 40, C, 0, 0}, {"run.job", 41, C, 0, 0}, {"global.copy", 43, C, 0, 0},
    {"global.delete", 42, C, 0, 0}, {"save.defaults", 44, C, 0, 0}, {"get.defaults", 45, C, 0, 0},
    {"pushbutton", 46, C, 0, 0}, {"start.query", 47, C, 0, 0}, {"vms", 48, C, 0, 0},
    {"chm", 49, C, 0, 0}, {"user.0", 51, C, 0, 0}, {"user.1", 52, C, 0, 0},
    {"user.2", 53, C, 0, 0}, {"user.3", 54, C, 0, 0}, {"user.4", 55, C, 0, 0},
    {"user.5", 56, C, 0, 0}, {"user.6", 57, C, 0, 0}, {"user.7", 58, C, 0, 0},
    {"user.8", 59, C, 0, 0}, {"user.9", 60, C, 0, 0},
    // choice sections
    {"before.choice", 259, C, 0, 0}, {"on.choice", 260, C, 0, 0}, {"after.choice", 261, C, 0, 0},
    // program sections
    {"declaration", 262, P, 0, 0}, {"before.program", 263, P, 0, 0}, {"on.error", 264, P, 0, 0},
    {"after.program", 265, P, 0, 0}, {"before.display.object", 320, P, 0, 0},
    {"before.new.object", 327, P, 0, 0}, {"after.update.db.commit", 291, P, 0, 0},
    {"after.form.read", 321, P, 0, 0}, {"before.workflow", 313, P, 0, 0}, {"after.workflow", 314, P, 0, 0},
    {"before.suspend.workflow", 315, P, 0, 0}, {"after.suspend.workflow", 316, P, 0, 0},
    {"abort.workflow", 317, P, 0, 0}, {"before.restart", 318, P, 0, 0}, {"after.restart", 319, P, 0, 0},
    // form sections
    {"before.form", 266, F, 0, 0}, {"after.form", 267, F, 0, 0}, {"init.form", 294, F, 0, 0},
    {"form.all", 268, F | SC_ALL, 0, 0}, {"form.other", 269, F | SC_OTHER, 51, 0},
    // group sections
    {"before.group", 322, G, 0, 0}, {"after.group", 323, G, 0, 0}, {"init.group", 324, G, 0, 0},
    {"group.all", 325, G | SC_ALL, 0, 0}, {"group.other", 326, G | SC_OTHER, 101, 0},
    // field sections
    {"init.field", 272, D, 0, 0}, {"before.field", 296, D, 0, 0}, {"before.input", 273, D, 0, 0},
    {"before.select", 295, D, 0, 0}, {"before.display", 274, D, 0, 0}, {"before.zoom", 299, D, 0, 0},
    {"on.input", 275, D, 0, 0}, {"after.input", 276, D, 0, 0}, {"after.field", 297, D, 0, 0},
    {"after.display", 277, D, 0, 0}, {"after.zoom", 300, D, 0, 0}, {"when.field.changes", 278, D, 0, 0},
    {"check.input", 279, D, 0, 0}, {"before.checks", 298, D, 0, 0}, {"ref.input", 306, D, 0, 0},
    {"ref.display", 307, D, 0, 0}, {"domain.error", 309, D, 0, 0},
    {"field.all", 270, D | SC_ALL, 2, 0}, {"field.other", 271, D | SC_OTHER, 3, 0},
    // the functions section
    {"functions", 280, SC_FUNCTIONS, 0, 0},
    // main-table input and output
    {"main.table.io", 281, M, 0, 0}, {"before.read", 282, M, 0, 0}, {"before.write", 283, M, 0, 0},
    {"before.rewrite", 284, M, 0, 0}, {"before.delete", 285, M, 0, 0}, {"after.read", 287, M, 0, 0},
    {"after.write", 288, M, 0, 0}, {"after.rewrite", 289, M, 0, 0}, {"after.delete", 290, M, 0, 0},
    {"after.skip.delete", 310, M, 0, 0}, {"after.skip.write", 311, M, 0, 0},
    {"after.skip.rewrite", 312, M, 0, 0}, {"read.view", 308, M, 0, 0},
    // zoom processes
    {"on.entry", 304, Z, 0, 0}, {"on.exit", 305, Z, 0, 0},
    {"zoom.from.all", 301, Z | SC_ALL, 0, 0}, {"zoom.from.other", 302, Z | SC_OTHER, 1, 0},
    // labels without a section role
    {"source.header", 292, 0, 0, 0}, {"user.options", 293, 0, 0, 0}, {"init.form.field", 412, 0, 0, 0},
    {"if.maintable", 402, 0, 0, 0}, {"if.display", 403, 0, 0, 0}, {"type.1", 404, 0, 0, 0},
    {"type.2", 405, 0, 0, 0}, {"type.3", 406, 0, 0, 0}, {"type.4", 407, 0, 0, 0},
    {"before.all.occ", 408, SC_ALL, 0, 0}, {"before.do.occ", 409, SC_BEFORE_DO_OCC, 0, 0},
    {"on.do.occ", 410, SC_ON_DO_OCC, 0, 0}, {"after.do.occ", 411, SC_AFTER_DO_OCC, 0, 0},
    // statement words
    {"execute", 501, S, 0, 0}, {"display", 502, S, 0, 0}, {"display.fld", 503, S, 0, 0},
    {"display.occ", 504, S, 0, 0}, {"display.curr.occ", 505, S, 0, 0}, {"display.all", 506, S, 0, 0},
    {"blank.all", 507, S, 0, 0}, {"make.current", 508, S, 0, 0}, {"input.again", 509, S, 0, 0},
    {"choice.again", 510, S, 0, 0}, {"end", 511, S, 0, 0}, {"skip.io", 512, S, 0, 0},
    {"do.all.occ", 514, S, 0, 0}, {"do.occ", 515, S, 0, 0}, {"update.occ", 516, S, 0, 0},
    {"on.old.occ", 517, S, 0, 0}, {"to.form", 518, S, 0, 0}, {"input", 519, S, 0, 0},
    {"to.key", 521, S, 0, 0}, {"to.field", 522, S, 0, 0}, {"import", 523, S, 0, 0},
    {"export", 524, S, 0, 0}, {"in.ret", 525, S, 0, 0}, {"curr.key", 526, S, 0, 0},
    {"update.status", 527, S, 0, 0}, {"store.occ.min", 528, S, 0, 0}, {"store.occ.max", 529, S, 0, 0},
    {"set.limits.off", 539, S, 0, 0}, {"range.check.off", 530, S, 0, 0}, {"check.all.input", 538, S, 0, 0},
    {"activate.search", 537, S, 0, 0}, {"marked", 536, S, 0, 0}, {"mark.status", 535, S, 0, 0},
    {"mark.occ", 534, S, 0, 0}, {"remove.mark", 533, S, 0, 0}, {"set.fields.default", 532, S, 0, 0},
    {"before.update.check", 531, S, 0, 0},
    {nullptr, 0, 0, 0, 0},
};

namespace {

// The table's shape, checked by the compiler: every row named, unique names,
// the empty end row, and the rows grouped by role in the order above
// (commands, choice sections, program, form, group, field, functions,
// main-table, zoom, the rest, statement words).
constexpr bool same(const char *a, const char *b)
{
    while (*a && *a == *b) ++a, ++b;
    // Equal only if both strings ended together: "zoom" against "zoom.from.all" stops at the
    // terminator and '.', which differ.
    return *a == *b;
}

// Gives the position of a row's role in the required table order, which is also its index in the
// expected counts.
constexpr int group_of(const KeywordRow &r)
{
    // SC_ALL and SC_OTHER are extra marks on a role, so they are masked off first: form.all then
    // counts as a form row, while before.all.occ is left with 0 and falls to group 9.
    uint32_t c = r.cls & ~uint32_t(SC_ALL | SC_OTHER);
    // Commands and choice sections share one role, and the code separates them: 60 (user.9) gives
    // 0, 259 (before.choice) gives 1.
    if (c == SC_CHOICE) return r.code < 256 ? 0 : 1;
    switch (c) {
    case SC_PROGRAM: return 2;
    case SC_FORM: return 3;
    case SC_GROUP: return 4;
    case SC_FIELD: return 5;
    case SC_FUNCTIONS: return 6;
    case SC_MAINTABLE: return 7;
    case SC_ZOOM: return 8;
    case SC_STATEMENT: return 10;
    default: return 9;
    }
}

// Returns false at the first broken rule. Being evaluated by the compiler, it costs nothing at
// start.
constexpr bool table_is_sound(const KeywordRow (&t)[SG_KEYWORDS + 1], int rows_expected)
{
    // The end row is found by its null name. Initialisers missing from the array would leave null
    // names too, so a short table shows up as a wrong row count.
    int rows = 0;
    while (t[rows].name) ++rows;
    if (rows != rows_expected || t[rows].code || t[rows].cls) return false;
    int counts[11] = {};
    for (int i = 0; i < rows; ++i) {
        if (!t[i].name[0] || t[i].reserved) return false;
        // Groups may not go backwards. Order inside a group is free.
        if (i && group_of(t[i]) < group_of(t[i - 1])) return false;
        counts[group_of(t[i])]++;
        for (int j = 0; j < i; ++j)
            if (same(t[i].name, t[j].name)) return false;
    }
    // The entries follow group_of and add up to 174. Adding a field section, for example, means
    // raising 19 here as well as SG_KEYWORDS and the 175 asserted below.
    constexpr int expected[11] = {59, 3, 15, 5, 5, 19, 1, 13, 4, 13, 37};
    for (int g = 0; g < 11; ++g)
        if (counts[g] != expected[g]) return false;
    return true;
}

static_assert(sizeof keyword / sizeof keyword[0] == 175, "174 keywords and the end row");
static_assert(table_is_sound(keyword, SG_KEYWORDS), "keyword rows grouped, named and unique");
// Pins both ends of the table, because the count and order checks would not notice two rows of one
// group changing places.
static_assert(same(keyword[0].name, "start.set") && keyword[SG_KEYWORDS - 1].code == 531);

// Name index: 512 buckets of row indexes.
constexpr unsigned kBuckets = 512;
// Holds indexes into keyword rather than copies, and stays empty until sg_keytab_build has run.
std::array<std::vector<short>, kBuckets> buckets;

unsigned hash_of(std::string_view name)
{
    // Unsigned arithmetic may wrap without harm. For "vms" the steps are 118, 3767 and 116892,
    // which modulo 512 gives bucket 156.
    unsigned h = 0;
    for (unsigned char c : name) h = h * 31 + c;
    return h % kBuckets;
}

bool in(int code, std::initializer_list<int> codes)
{
    for (int c : codes)
        if (c == code) return true;
    return false;
}

}  // namespace

// Clearing first makes a second call harmless, as it would otherwise enter the rows twice.
void sg_keytab_build()
{
    for (auto &b : buckets) b.clear();
    for (short i = 0; keyword[i].name; ++i) buckets[hash_of(keyword[i].name)].push_back(i);
}

// Matches the exact spelling in lower case, so callers fold the case themselves. The result points
// into the constant table and stays valid for the whole run; an unknown name gives null, as does
// any name before the index is built.
const KeywordRow *sg_keyword(std::string_view name)
{
    for (short i : buckets[hash_of(name)])
        if (name == keyword[i].name) return &keyword[i];
    return nullptr;
}

// Takes the row of the statement word, the row of the section it stands in and the main section's
// name without its prefix, such as "update.db" for choice.update.db.
bool sg_statement_allowed(const KeywordRow &word, const KeywordRow &section, std::string_view main_name)
{
    const int s = section.code;
    const uint32_t cls = section.cls;
    constexpr uint32_t choice_form_group = SC_CHOICE | SC_FORM | SC_GROUP;
    // It must be static: a constexpr initializer_list refers to a backing array, which has to have
    // static storage to be a constant.
    static constexpr std::initializer_list<int> choice_again = {259, 260, 261, 273, 275, 276, 278, 279, 295, 296, 297};
    switch (word.code) {
    case 501:  // execute
        // This exception comes before the list, which contains 261. So execute is refused in
        // after.choice of choice.update.db but accepted in its before.choice (259).
        if (s == 261 && main_name == "update.db") return false;
        return in(s, {259, 260, 261, 266, 267, 294, 322, 323, 324, 304, 291});
    case 502: case 503: case 504: case 505: case 506: case 528: case 529: case 539:
        return s != 263;
    case 508: case 518: case 533: case 534: case 535:
        // The role bits admit whole families of sections; 276 adds after.input, a field section
        // outside them.
        return (cls & choice_form_group) || s == 276;
    case 536:  // marked
        return (cls & choice_form_group) || s == 305;
    case 532:  // set.fields.default
        return (cls & (SC_FORM | SC_GROUP)) != 0;
    case 509:  // input.again
        return in(s, {275, 276, 278, 297, 299});
    case 510:  // choice.again
        return in(s, choice_again);
    case 514: case 515:  // do.all.occ, do.occ
        // The choice.again sections plus before.zoom and after.zoom.
        return in(s, choice_again) || s == 299 || s == 300;
    case 512:  // skip.io
        return in(s, {283, 284, 285, 287, 308});
    case 521:  // to.key
        return in(s, {259, 260, 261, 266, 267, 294, 322, 323, 324, 304});
    case 522:  // to.field
        return in(s, {259, 276, 277, 297});
    case 525:  // in.ret
        return in(s, {275, 276, 297});
    case 537:  // activate.search
        return in(s, {275, 279});
    case 538:  // check.all.input
        return in(s, {259, 260, 294, 324});
    case 531:  // before.update.check
        return s == 279;
    default:
        // Words without a case, such as end or import, may stand in any section.
        return true;
    }
}
