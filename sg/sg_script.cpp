// Reading and scanning a generator script: the scanner finds the section
// labels, checks their nesting against the keyword table, derives each
// section's function name and warns about statement words placed in
// sections where they do not belong. The 4GL itself is compiled later.
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "lib/al_1/stream.h"
#include "sg/sg.h"

// Loads a generator script into memory and cuts it into sections in one forward pass.
// sg_read_script must fill script.text before sg_scan_script runs, and the keyword index must
// exist by then. The scanner separates strings, comments and words, and passes a word that forms a
// label to label(), which closes the section before it and opens the next. Main labels such as
// form.1 choose the record in which their sub-sections are then entered, so a sub-section is
// judged by the last main label. Mistakes are reported and the scan goes on, so one run can show
// several.
GeneratorScript script;

// Tries the name in the source library first. A name containing '/' gets no second attempt in the
// current directory.
void sg_read_script(const char *name)
{
    script.name = name;
    std::string logical = std::string("{nofdlog}F_SRC:") + name;
    Stream *s = sopen(logical.c_str(), "r");
    // A plain name the source library does not hold is a file of the
    // current directory, as for the compiler.
    if (!s && !std::strchr(name, '/')) s = sopen(name, "r");
    // The code below uses s without another test, so it relies on sg_abort not returning.
    if (!s) {
        fprintf(stderr, "%s: %s\n", name, std::strerror(errno));
        fprintf(stderr, "Can't open script '%s'\n", name);
        sg_abort();
    }
    char resolved[STREAM_FNAME_SIZE];
    // Must follow the open directly, because it asks for the name resolved last. Without an -o
    // option, main derives the output path from script.path by replacing its last character with
    // 'g'.
    get_last_exploded_fname(resolved, sizeof resolved);
    script.path = resolved[0] ? resolved : name;
    script.text.clear();
    char buffer[65536];
    for (;;) {
        sg_check_quit();
        int n = sread_blok(buffer, sizeof buffer, s);
        if (n < 0) {
            fprintf(stderr, "%s: %s\n", name, std::strerror(errno));
            fprintf(stderr, "Can't read script '%s'\n", name);
            sclose(s);
            sg_abort();
        }
        if (n == 0) break;
        // Appends by count, so zero bytes in the script are kept.
        script.text.append(buffer, static_cast<size_t>(n));
    }
    sclose(s);
}

namespace {

// Longer words are consumed whole but keep only this many characters.
constexpr size_t kWordMax = 511;

// Takes unsigned char because isalpha is undefined for negative values, which plain char can give
// for bytes above 127.
bool word_start(unsigned char c) { return std::isalpha(c) != 0; }
bool word_char(unsigned char c) { return std::isalnum(c) || c == '.' || c == '_'; }

// The scan of one script.
struct Scanner {
    // A reference, not a copy: script.text must not change during the scan.
    const std::string &text;
    size_t pos = 0;
    bool line_start = true;        // only blanks and tabs since the last newline
    // Cleared by the next sub-section label; until then token() reports code as misplaced.
    bool in_main = false;          // after a main-section label: only labels
    bool any_label = false;
    // Role bits of the current main section, which a sub-section's role must share.
    uint32_t context = 0;
    std::string main_name;         // the current main section's name
    std::string main_label;
    // Null when the last label has no row of its own, such as field.x; statement checks are then
    // skipped.
    const KeywordRow *section_key = nullptr;
    std::map<int, bool> *record = nullptr;  // sub-section slots of the main section
    // the pending comment block
    bool block = false;
    size_t block_from = 0;         // the newline before the block (or 0 at the start)
    bool block_at_start = false;
    uint32_t block_line = 0;       // its first line
    // Just after the colon of the last label; close_previous() cuts the body from here.
    size_t body_from = 0;
    // slot tables
    std::map<int, bool> program_slots, maintable_slots;
    bool maintable_seen = false;
    // Slot 0 is form.all or group.all, the numbered ones follow, and 51 or 101 is the "other"
    // section. The fieldlike slots are zoom.from.all, zoom.from.other, field.all and field.other.
    std::map<int, bool> choices[61], forms[52], groups[102], fieldlike[4];
    // Kept apart from the maps, since a main section without sub-sections has an empty map and yet
    // is taken.
    bool choice_taken[61] = {}, form_taken[52] = {}, group_taken[102] = {}, fieldlike_taken[4] = {};
    std::map<int, bool> loose_choice;  // a choice that names no command has no slot

    explicit Scanner(const std::string &t) : text(t) {}

    // Gives 0 past the end, so looking ahead needs no bounds test.
    int at(size_t i) const { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0; }

    // A string or comment runs to the end of its line unless the next line
    // starts with '^'.
    void skip_to(char end)
    {
        while (pos < text.size()) {
            char c = text[pos];
            if (end && c == end) {
                ++pos;
                return;
            }
            if (c == '\n') {
                if (at(pos + 1) == '^') {
                    // The newline is consumed here and never reaches run(), so it must be counted
                    // here.
                    script.line++;
                    pos += 2;
                    continue;
                }
                // Leaves pos on the newline, so that run() counts it and sets line_start.
                return;
            }
            ++pos;
        }
    }

    // Completes the last section, with end exclusive. Text before the first label belongs to no
    // section and is dropped.
    void close_previous(size_t end)
    {
        if (script.sections.empty()) return;
        GeneratorSection &s = script.sections.back();
        size_t from = body_from;
        // Keeps the unsigned length below from wrapping.
        if (end < from) end = from;
        s.body = std::string_view(text).substr(from, end - from);
        s.lines = 0;
        for (char c : s.body)
            if (c == '\n') s.lines++;
    }

    void token(const std::string &word)
    {
        if (!any_label)
            sg_error("Token '%s' not allowed outside a section", word.c_str());
        else if (in_main)
            sg_error("Token '%s' not expected in main_section '%s'", word.c_str(), main_label.c_str());
    }

    // The caller must pass a record that lives until the next main label, as sub-sections are
    // entered through it.
    void open_main(uint32_t ctx, const std::string &name, const std::string &label, std::map<int, bool> *rec)
    {
        context = ctx;
        main_name = name;
        main_label = label;
        record = rec;
        in_main = true;
    }

    // A slot of a main-section table; false (with the error) when taken.
    bool take(bool &taken, const std::string &label)
    {
        if (taken) {
            sg_error("Section '%s' already defined", label.c_str());
            return false;
        }
        taken = true;
        return true;
    }

    static bool number_in(const std::string &digits, int low, int high, int *value)
    {
        // At most three digits, so stoi cannot overflow. Leading zeros pass: form.007 and form.7
        // both mean slot 7, and the second is reported as defined twice.
        if (digits.empty() || digits.size() > 3) return false;
        for (char c : digits)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        *value = std::stoi(digits);
        return *value >= low && *value <= high;
    }

    // The zoom flag keeps field.x and zoom.from.x apart, as both live in script.fields.
    FieldRecord *find_field(const std::string &name, bool zoom)
    {
        for (FieldRecord &f : script.fields)
            if (f.zoom == zoom && f.name == name) return &f;
        return nullptr;
    }

    // Returns false when the scan ends (the functions section).
    bool label(const std::string &word, size_t label_pos, size_t colon)
    {
        // The previous section ends at the label, or before its comment block.
        close_previous(block ? block_from : label_pos);
        GeneratorSection sec;
        sec.label = word;
        sec.label_line = script.line;
        if (block) {
            sec.comment_at_start = block_at_start;
            size_t end = label_pos;
            // up to the newline that ends the block's last line
            while (end > block_from && text[end - 1] != '\n') --end;
            // The comment starts with the newline before the block and omits the last one before
            // the label. A single comment line gives "\n| text", or "| text" at the start of the
            // script.
            if (end > block_from && text[end - 1] == '\n') --end;
            sec.comment = std::string_view(text).substr(block_from, end - block_from);
            sec.comment_lines = script.line - block_line;
            block = false;
        }
        body_from = colon + 1;
        any_label = true;
        const KeywordRow *k = sg_keyword(word);
        section_key = k;
        bool go_on = true;
        if (k) {
            const uint32_t cls = k->cls;
            const int code = k->code;
            if (cls == SC_PROGRAM) {
                context = SC_PROGRAM;
                main_name.clear();
                in_main = false;
                record = &program_slots;
                if (take(program_slots[code], word)) sec.function = code == 262 ? "NO_BRACES" : word;
            } else if (code == 280) {
                sec.function = "NO_BRACES";
                go_on = false;
            } else if (code == 281) {
                if (maintable_seen) sg_error("Section '%s' already defined", word.c_str());
                maintable_seen = true;
                open_main(SC_MAINTABLE, "", word, &maintable_slots);
            } else if (cls == SC_MAINTABLE) {
                in_main = false;
                // Needs main.table.io before it; after form.1, say, before.read is refused.
                if (!(context & SC_MAINTABLE))
                    sg_error("Section '%s' not expected", k->name);
                else if (take(maintable_slots[code], word))
                    sec.function = word;
            } else if (code == 268 || code == 269) {
                int slot = code == 268 ? 0 : 51;
                take(form_taken[slot], word);
                // A main section defined twice starts with an empty record, so its sub-sections
                // are not reported as repeats too.
                forms[slot].clear();
                open_main(SC_FORM, code == 268 ? "all" : "other", word, &forms[slot]);
            } else if (code == 325 || code == 326) {
                int slot = code == 325 ? 0 : 101;
                take(group_taken[slot], word);
                groups[slot].clear();
                open_main(SC_GROUP, code == 325 ? "all" : "other", word, &groups[slot]);
            } else if (code == 270 || code == 271) {
                int slot = k->slot;
                take(fieldlike_taken[slot], word);
                fieldlike[slot].clear();
                open_main(SC_FIELD, code == 270 ? "all" : "other", word, &fieldlike[slot]);
            } else if (code == 301 || code == 302) {
                int slot = code == 301 ? 0 : 1;
                take(fieldlike_taken[slot], word);
                fieldlike[slot].clear();
                // Both role bits are set, so on.entry and field sections such as before.input fit
                // here. The name is the whole label, giving functions like on.entry.zoom.from.all.
                open_main(SC_ZOOM | SC_FIELD, word, word, &fieldlike[slot]);
            } else if ((cls == SC_CHOICE && code >= 256) || cls == SC_FORM || cls == SC_GROUP || cls == SC_FIELD ||
                       cls == SC_ZOOM) {
                // Cleared even if the label is refused, so that the statements below it do not
                // each raise an error.
                in_main = false;
                if (!(cls & context) || !record)
                    sg_error("Section '%s' not expected", k->name);
                else if (take((*record)[code], word))
                    sec.function = word + "." + main_name;
            }
            // Any other keyword is recorded without a function: its body is
            // dropped and the context stays.
        } else {
            auto after = [&](size_t n) { return word.substr(n); };
            int n = 0;
            // The length test leaves a bare "field." to the error branch. field.all and
            // field.other do not get here, as they have rows in the table.
            if (word.rfind("field.", 0) == 0 && word.size() > 6) {
                std::string name = after(6);
                if (find_field(name, false)) sg_error("Section '%s' already defined", word.c_str());
                script.fields.push_back({name, false, {}});
                open_main(SC_FIELD, name, word, &script.fields.back().sub);
            } else if (word.rfind("zoom.from.", 0) == 0 && word.size() > 10) {
                std::string name = after(10);
                if (find_field(name, true)) sg_error("Section '%s' already defined", word.c_str());
                script.fields.push_back({name, true, {}});
                open_main(SC_ZOOM | SC_FIELD, word, word, &script.fields.back().sub);
            } else if (word.rfind("choice.", 0) == 0 && word.size() > 7) {
                std::string name = after(7);
                const KeywordRow *command = sg_keyword(name);
                std::map<int, bool> *rec = &loose_choice;
                // The limit keeps the index inside choices and choice_taken; section names such as
                // before.choice (259) use the loose record.
                if (command && command->cls == SC_CHOICE && command->code < 61) {
                    take(choice_taken[command->code], word);
                    rec = &choices[command->code];
                }
                rec->clear();
                open_main(SC_CHOICE, name, word, rec);
            } else if (word.rfind("group.", 0) == 0 && number_in(after(6), 1, 100, &n)) {
                take(group_taken[n], word);
                groups[n].clear();
                open_main(SC_GROUP, after(6), word, &groups[n]);
            } else if (word.rfind("form.", 0) == 0 && number_in(after(5), 1, 50, &n)) {
                take(form_taken[n], word);
                forms[n].clear();
                open_main(SC_FORM, after(5), word, &forms[n]);
            } else {
                sg_error("Label '%s' not expected within a section", word.c_str());
                // Context and record stay those of the last main section, so later sub-sections
                // still attach to it.
                in_main = false;
            }
        }
        // Refused labels are stored too, without a function, because close_previous() gives the
        // body to the last element.
        script.sections.push_back(std::move(sec));
        if (!go_on) {
            // The functions section runs to the end; a final newline is not its own.
            size_t end = text.size();
            if (end > body_from && text[end - 1] == '\n') --end;
            close_previous(end);
        }
        return go_on;
    }

    void statement(const KeywordRow &word)
    {
        // Code directly under a main label has already been reported by token().
        if (!section_key || in_main) return;
        if (!sg_statement_allowed(word, *section_key, main_name))
            sg_warning("4GL-FUNCTION '%s' not allowed in section '%s'", word.name,
                       script.sections.back().label.c_str());
    }

    void run()
    {
        std::string word;
        while (pos < text.size()) {
            sg_check_quit();
            unsigned char c = static_cast<unsigned char>(text[pos]);
            if (c == '\n') {
                script.line++;
                line_start = true;
                ++pos;
                continue;
            }
            if (c == ' ' || c == '\t') {
                ++pos;
                continue;
            }
            bool first = line_start;
            line_start = false;
            if (c == '|') {
                // Only a comment that begins its line opens a block, and further comment lines
                // extend it.
                if (first && !block) {
                    block = true;
                    block_line = script.line;
                    size_t nl = text.rfind('\n', pos);
                    block_at_start = nl == std::string::npos;
                    block_from = block_at_start ? 0 : nl;
                }
                skip_to(0);
                continue;
            }
            if (c == '"') {
                // Code after a comment makes that comment part of the body, not of the next label.
                block = false;
                ++pos;
                skip_to('"');
                continue;
            }
            if (c == ',' || c == ':') {
                token(std::string(1, static_cast<char>(c)));
                ++pos;
                continue;
            }
            if (!word_start(c)) {
                ++pos;
                continue;
            }
            size_t start = pos;
            word.clear();
            while (pos < text.size() && word_char(static_cast<unsigned char>(text[pos]))) {
                // Folding to lower case makes labels and keywords independent of case, as the
                // table requires.
                if (word.size() < kWordMax) word += static_cast<char>(std::tolower(static_cast<unsigned char>(text[pos])));
                ++pos;
            }
            // The '$' becomes part of the word, so end$ is not taken for the statement end.
            if (at(pos) == '$') {
                if (word.size() < kWordMax) word += '$';
                ++pos;
            }
            if (first && at(pos) == ':') {
                int next = at(pos + 1);
                // A letter or '_' right after the colon, as in table:field, means no label, and
                // neither does default: of a case. The end of the text does count as a label's
                // end.
                if (!std::isalpha(next) && next != '_' && word != "default") {
                    // After the functions section, label() has already closed the last body.
                    if (!label(word, start, pos)) return;
                    ++pos;
                    continue;
                }
                // a word before ':' that is no label is skipped, with its ':'
                ++pos;
                continue;
            }
            block = false;
            const KeywordRow *k = sg_keyword(word);
            token(word);
            if (k && k->cls == SC_STATEMENT) statement(*k);
        }
        // A comment block still pending at the end stays in the last body.
        close_previous(text.size());
    }
};

}  // namespace

// Leaves its results in script; main tests errors afterwards, before any output is opened.
void sg_scan_script()
{
    Scanner s(script.text);
    s.run();
}
