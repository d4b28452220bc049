// The standard-program generator: a generator script (4GL fragments under
// section labels) becomes a 4GL source whose sections are functions framed
// by the standard includes "vic_interface" and "vic_scriptend".
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Class bits of a keyword.
enum SectionClass : uint32_t {
    SC_PROGRAM = 0x1,
    SC_FORM = 0x2,
    SC_CHOICE = 0x4,
    SC_FIELD = 0x8,
    SC_FUNCTIONS = 0x20,
    SC_MAINTABLE = 0x40,
    SC_STATEMENT = 0x80,
    SC_ALL = 0x200,
    SC_OTHER = 0x400,
    SC_ZOOM = 0x800,
    SC_BEFORE_DO_OCC = 0x8000,
    SC_ON_DO_OCC = 0x10000,
    SC_AFTER_DO_OCC = 0x80000,
    SC_GROUP = 0x40000000,
};

struct KeywordRow {
    const char *name;
    int code;
    uint32_t cls;
    int slot;
    int reserved;
};

// The keyword table: 174 rows and the empty row that ends it.
inline constexpr int SG_KEYWORDS = 174;
extern const KeywordRow keyword[SG_KEYWORDS + 1];

// Builds the name index of the table (512 buckets); the lookup before it
// finds nothing.
void sg_keytab_build();
const KeywordRow *sg_keyword(std::string_view name);
// Whether a statement word may stand in a section (the section's keyword and,
// for choice sections, the command of the choice).
bool sg_statement_allowed(const KeywordRow &word, const KeywordRow &section, std::string_view main_name);

// One labelled section of a script.
struct GeneratorSection {
    std::string label;         // lower case
    std::string function;      // empty: the body is dropped
    std::string_view comment;  // the comment block before the label, from the newline before it
    bool comment_at_start = false;  // the block starts on the script's first line
    uint32_t comment_lines = 0;
    std::string_view body;     // from the character after the label's ':'
    uint32_t lines = 0;        // newlines of the body
    uint32_t label_line = 0;
};

struct FieldRecord {
    std::string name;
    bool zoom = false;
    std::map<int, bool> sub;  // taken sub-section slots by keyword code
};

struct GeneratorScript {
    std::string name;      // as given
    std::string path;      // resolved
    std::string text;
    uint32_t line = 1;
    std::vector<GeneratorSection> sections;
    std::vector<FieldRecord> fields;  // named fields and zoom processes, in script order
};

struct GeneratorProgram {
    std::string output_name;  // in line directives
    std::string output_path;  // opened
    bool maintable = false;
    bool line_form = false;   // -l
    FILE *out = nullptr;
    uint32_t line = 0;
    std::string std_source = "vic_std";
    bool std_found = false;
};

// Process-wide state.
extern int errors;
extern bool script_conversion;
extern bool sg_warnings;
extern GeneratorScript script;
extern GeneratorProgram program;
extern volatile std::sig_atomic_t sg_quit;

// Messages with the script's base name and current line; the 61st error aborts.
void sg_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
void sg_warning(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Closes and removes an open output, exits 1.
[[noreturn]] void sg_abort();
// Aborts when SIGQUIT came.
inline void sg_check_quit()
{
    if (sg_quit) sg_abort();
}

// Reads the script (aborts when it cannot); scans it into its sections.
void sg_read_script(const char *name);
void sg_scan_script();
// Opens the output (refusing the script itself), writes it; exits on failure.
void sg_open_output();
void sg_write_program();
// Looks the standard source up in the include directories (sets std_found).
void sg_find_std_source();
