// reportgen: turns one report of the dictionary tables into a 4GL source.
// All state of a run is in the one record `rg`; errors are counted there
// and the run aborts at the 61st, or after the passes when any was counted,
// so that no output is ever left behind by a failed run.
#pragma once

#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct DbCursor;
struct DdTable;
struct DdColumn;
struct DdDomain;
struct ScriptSection;

// Bits of rg.flags; the generated program receives them too.
enum ReportFlags : unsigned {
    b_r_befr = 0x1, b_r_head = 0x2, b_r_befn = 0x4, b_r_deta = 0x8, b_r_aftn = 0x10, b_r_foot = 0x20,
    b_r_aftr = 0x40, b_r_aggregates = 0x80, b_r_dtes = 0x100, b_r_skip = 0x200, b_r_script_skip = 0x1e00,
    b_r_cbreaks = 0x2000, b_r_to_sort = 0x4000, b_r_push = 0x8000, b_r_text = 0x20000, b_r_befp = 0x40000,
    b_r_sort_suppr = 0x100000,
};

// Symbol flags: type bits, table column, table, input field.
enum : unsigned {
    RG_INTEGER = 0x1, RG_FLOAT = 0x2, RG_STRING = 0x4, RG_DATE = 0x10, RG_COLUMN = 0x20, RG_TABLE = 0x20,
    RG_ENUM = 0x40, RG_SET = 0x80, RG_INPUT = 0x100,
};

struct ReportInputField {
    std::string name;
    unsigned flags = 0;
    int number = 0;
    int sort_level = 0;
    bool before = false, after = false;
    const DdDomain *domain = nullptr;
    int string_length = 0;
    int depth = 1;
    int position = 0;
    std::string domain_name;   // as declared in the generated source
    ScriptSection *before_print = nullptr;   // the script's before.print section
};

// One bound dictionary table: its cursor works on `row`, which has the
// dictionary's internal layout; columns are found by name.
struct RgTable {
    const char *name = nullptr;
    DbCursor *cursor = nullptr;
    DdTable *dd = nullptr;
    std::vector<unsigned char> row;
    int index = 1;   // the cursor's index
    // The report's rows of a table read in one walk, in index order, from
    // the key of the first positioning read on: later reads are answered
    // from them instead of one request each (see rg_read).
    bool cacheable = false, cache_tried = false, cached = false;
    std::vector<unsigned char> cache_start;
    std::vector<std::vector<unsigned char>> cache;
    size_t cache_at = 0;   // the cached row last answered
    // Columns found by name, by the name's address (the callers pass literals):
    // each in a slot chosen by that address, the ones that share a slot in
    // the list after them. The walks look columns up many times a row.
    static constexpr size_t COLUMN_SLOTS = 64;
    mutable std::array<std::pair<const char *, const DdColumn *>, COLUMN_SLOTS> column_slots{};
    mutable std::vector<std::pair<const char *, const DdColumn *>> columns;
    std::string str(const char *column) const;        // stripped of trailing blanks
    std::string_view text(const char *column) const;  // the same, in the row
    long num(const char *column) const;
    void set_str(const char *column, std::string_view v);
    void set_num(const char *column, long v);
};

// A row action on a table (first 1, next 5, greater or equal 11, equal
// 13): true when a row was read into t.row. A read that finds nothing
// leaves the row as it was.
bool rg_read(RgTable &t, int action);

enum RgTableIndex { T_AAD110, T_ADV111, T_ADV140, T_ADV330, T_ADV335, T_ADV332, T_ADV331, T_ADV333, T_ADV334, T_ADV341, T_COUNT };

// The command-line fields keep their sizes: values that do not fit give
// the usage.
inline constexpr size_t RG_NAME_SIZE = 256, RG_VRC_SIZE = 80, RG_PACC_SIZE = 12;
// A sort level is a signed byte.
inline constexpr int RG_MAX_SORT_ITEMS = 127;

struct ReportGenerator {
    ReportInputField *field_table[512] = {};
    int sort_count = 0;
    int last_real_sort = 0;
    int sort_table[512] = {};
    unsigned char sort_modes[512] = {};
    std::string report_code;
    std::string xml_header;
    std::string code_name, aggr_name, output_name;
    FILE *code = nullptr, *aggr = nullptr, *output = nullptr;
    // Files this run made; only those are removed by the abort.
    bool made_code = false, made_aggr = false, made_output = false;
    std::string package_vrc;
    unsigned flags = 0;
    int error_count = 0;
    int field_count = 0;
    int extra_elements = 0;
    int record_length = 0;
    int indentation = 1;
    int print_width = 80, bottom_margin = 2, footer_margin = -1, top_margin = 2;
    int label_count = 0, footer_rows = 0;
    int sort_separator = 2;   // control-B between the values of a record
    int code_line_counter = 0;
    // The report row's values.
    char language = ' ';
    bool bidi = false, upper_description = false;
    std::string description, script_name;
    int font = 0;
    bool fixed_font = false;
    std::string record_times;
    // Database.
    int session = 0;
    bool logged_on = false, shm = false;
    RgTable tables[T_COUNT];
    // Symbols by name (several entries may share a name).
    std::unordered_multimap<std::string, ReportInputField *> symbols;
    std::vector<ReportInputField *> owned;
    ~ReportGenerator();
};

extern ReportGenerator rg;
extern volatile std::sig_atomic_t rg_quit_signal;

// rg_error: errors, warnings and the abort.
void rg_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
void rg_warning(const char *format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void rg_abort();
// Aborts when SIGQUIT arrived; the generator calls it between its steps.
void rg_check_quit();
// Writes to a generated stream; a failing write aborts.
void rg_puts(FILE *f, std::string_view text);
void rg_printf(FILE *f, const char *format, ...) __attribute__((format(printf, 2, 3)));
void dgenv(const char *format, ...) __attribute__((format(printf, 1, 2)));
void genv(const char *format, ...) __attribute__((format(printf, 1, 2)));

// rg_keytab: the symbol table.
ReportInputField *rg_add_symbol(const std::string &name, unsigned flags);
ReportInputField *rg_lookup(const std::string &name, unsigned mask);

// rg_isam: the dictionary tables.
void rg_open_database();
void rg_close_database();
void rg_find_report();
void rg_read_input_fields();
void rg_read_report_options();
// Exits 1 after closing the database and detaching shared memory, without
// the abort's message (a report that is not there).
[[noreturn]] void rg_exit_not_present();
// The report's key (language, package, version, release, customer, module,
// report) from the report row into a layout table's row, later columns
// cleared; and whether a row read still belongs to the report.
void rg_set_layout_key(RgTable &t);
bool rg_same_layout_report(const RgTable &t);

// rg_script: the report script. Its sections point into the script's text,
// which is kept for the whole run.
struct ScriptSection {
    std::string label;        // lower-cased
    bool used = false;
    const char *body = nullptr;
    size_t length = 0;
    int lines = 0;
    int label_line = 0;
};
// A layout section (label kind.n) with its before.layout and after.layout parts.
struct LayoutSection {
    std::string label;
    unsigned flags = 1;
    ScriptSection *before_layout = nullptr, *after_layout = nullptr;
};
// The program sections of the script; null when the script has none.
struct ReportScript {
    std::string name;
    ScriptSection *declaration = nullptr, *before_program = nullptr, *after_program = nullptr,
                  *after_receive = nullptr, *functions = nullptr;
};
extern ReportScript script;
// Reads the script rg.script_name and scans it into sections; nothing
// without a script. Called once the input fields are known.
void rg_read_script();
// Writes one section into the code part framed by its line directives.
void section_gen(const ScriptSection *section);
// The layout section of a layout label ("detail.1"), or null. The layout
// merge marks the parts it uses.
LayoutSection *rg_layout_section(const std::string &label);
// The before-print dispatcher: its macro in the declarations part and,
// with text fields and before.print sections, r_text_before_print().
void rg_before_print_dispatcher();
// The layout-section functions r.s.<label>.bef.lay()/aft.lay() of the used
// parts, and the warnings of sections never used.
void rg_layout_section_functions();

// rg_gen: layouts, print lines and print expressions.
void rg_generate_layouts();
// After the layouts: r_suppress_init(), r.reset.other(), r.reset.detail().
void rg_suppression_functions();
void rg_domain_init_function();
void rg_text_output_function();
bool rg_has_domain_formats();
// Rounding of an expression of a domain (floating kinds by the domain's
// format variables, strings stripped) and the language argument of a type.
std::string rg_round(const std::string &expression, const DdDomain *domain, bool aggregate);

// rg_alg: sorting, breaks, aggregates and the record file.
void rg_sort_item_opened(int item, int field_number);   // r.sort() and its r.sorttab line
void rg_sort_call_and_breaks();
void rg_break_control();
void rg_dispatchers();
void rg_record_file_functions();
// One aggregate of a layout field: the expression that prints it, and the
// type (3 count, 5 otherwise). detail: the layout is a detail layout.
std::string rg_aggregate(int function, const std::string &expression, const std::string &condition,
                         const DdDomain *domain, int *type);
// The pending aggregate resets, written at the end of a layout function.
void rg_write_resets();
