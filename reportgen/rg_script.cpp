// The report script. The generator does not parse the 4GL of the script:
// it scans the text for section labels, rejects statements outside
// sections and checks the page-control words of header and footer layout
// sections; each section is copied into the report source at its place,
// framed by line directives that point the compiler at the script's lines
// and back at the generated file.
#include "reportgen/rg_script.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <memory>
#include <vector>

#include "lib/al_1/hash.h"
#include "lib/al_1/stream.h"
#include "reportgen/rg.h"

// Turns one script text into sections that are pointers and lengths into that text, and later
// writes them into the generated source. A load puts the text in place, divide walks it token by
// token, label_found closes the open section and opens the next, and statement checks what lies
// between. The results land in script, the layout table and the input fields, so those fields must
// be known before the scan. The writing functions run after it, and rg_free_script comes last,
// because it drops the text that the sections point into.
ReportScript script;

namespace {

constexpr size_t WORD_LIMIT = 511;

// A layout section in the layout-section table (512 buckets by label).
struct LayoutEntry {
    // link and key serve the hash table, which chains the entries themselves; key points into
    // section.label, so that label must not change while the entry is linked.
    LayoutEntry *link = nullptr;
    const char *key = nullptr;
    LayoutSection section;
};

// The script's text (kept for the whole run: sections point into it) and
// the sections, owned here.
std::string text_of_script;
// Counted from 1 by divide and, for continued lines, by skip_to. It feeds both the error messages
// and the label_line and lines of sections, so a newline passed over uncounted would shift the
// line directives too.
int script_line = 1;
HashTable *layouts = nullptr;
std::vector<std::unique_ptr<ScriptSection>> sections;
// Entries are held by pointer so that growth of the vector does not move them: the table, the keys
// and Scan::layout hold addresses into them.
std::vector<std::unique_ptr<LayoutEntry>> layout_entries;

// Errors of the scan name the script and its line; they count like every
// error of the generator.
void scan_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
void scan_error(const char *format, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    std::fprintf(stderr, "%s(%4d): %s\n", script.name.c_str(), script_line, text);
    // The count is shared through rg, so errors counted before the scan use up the same allowance;
    // the 61st error ends the run.
    if (++rg.error_count > 60) {
        std::fprintf(stderr, "Too many errors ");
        rg_abort();
    }
}

HashTable *layout_table()
{
    if (!layouts) {
        // The sample shows the table where link and key lie within an entry; it is not itself
        // linked in.
        LayoutEntry sample;
        layouts = creat_hash_tbl(&sample, &sample.link, &sample.key, 512, HASH_KEY_POINTER, nullptr);
    }
    return layouts;
}

ScriptSection *new_section(const std::string &label, size_t start, int line)
{
    // The section is owned here whether or not a slot takes it, so a duplicate stays valid while
    // it is scanned. Length and lines are filled in later, when its end is known.
    sections.push_back(std::make_unique<ScriptSection>());
    ScriptSection *s = sections.back().get();
    s->label = label;
    s->body = text_of_script.c_str() + start;
    s->label_line = line;
    return s;
}

size_t start_of(const ScriptSection *s) { return size_t(s->body - text_of_script.c_str()); }

// The argument is unsigned because the test for 0xC0 and above would fail for a signed char.
// Digits, '.' and '_' are left out here, so they can continue a word but not start one.
bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0xC0 || c == 0x9B; }
bool is_word_char(unsigned char c) { return is_letter(c) || (c >= '0' && c <= '9') || c == '.' || c == '_'; }

// A number above 0 after the label's last point.
bool numbered(const std::string &label, std::string *kind)
{
    // "before.customer.2" gives the kind "before.customer"; "detail", "detail." and "detail.0" are
    // refused, and kind is then left as it was.
    size_t dot = label.rfind('.');
    if (dot == std::string::npos || dot + 1 >= label.size()) return false;
    long n = 0;
    for (size_t i = dot + 1; i < label.size(); ++i) {
        if (label[i] < '0' || label[i] > '9') return false;
        n = n * 10 + (label[i] - '0');
        // Only whether n is above 0 matters, so stopping here keeps a long run of digits from
        // overflowing it.
        if (n > 1000000) break;
    }
    if (n <= 0) return false;
    *kind = label.substr(0, dot);
    return true;
}

bool layout_label(const std::string &label)
{
    std::string kind;
    if (!numbered(label, &kind)) return false;
    // rfind with position 0 is a prefix test: "before.customer.2" passes by its beginning, while
    // detail, header and footer must be the whole kind. "before.print" and "before.layout" have no
    // number and so fall through to the later tests of label_found.
    return kind.rfind("before", 0) == 0 || kind.rfind("after", 0) == 0 || kind == "detail" || kind == "header" ||
           kind == "footer";
}

bool field_label(const std::string &label)
{
    std::string kind;
    // "field.item" qualifies; "field.item.1" does not, since it ends in a number.
    return label.rfind("field", 0) == 0 && label.find('.') != std::string::npos && !numbered(label, &kind);
}

// The scanner's state while dividing.
struct Scan {
    // Must refer to text_of_script itself, not a copy: new_section applies offsets found here to
    // that string.
    const std::string &text;
    size_t pos = 0;
    int tokens = 0;           // tokens on the current line so far
    bool in_query = false;
    ScriptSection *current = nullptr;          // the section statements go to
    LayoutSection *layout = nullptr;           // the current layout section
    std::string field;                         // the current field
    bool layout_part = false;                  // current is a before/after.layout part
    bool complained = false;                   // statements outside a section reported
    bool ended = false;
};

// Ends the section before a label that starts at `at` on its line.
void end_section(Scan &s, size_t at, bool label_starts_line)
{
    if (!s.current) return;
    ScriptSection *c = s.current;
    size_t end = at > 0 ? at - 1 : 0;   // the character before the label is dropped
    // For a label at the start of a line the dropped character is the newline. In
    // "declaration:\nstring a\nfunctions:" the body starts at 12 and the label at 22, so end is 21
    // and the length 9. Two labels on successive lines give length 0.
    c->length = end > start_of(c) ? end - start_of(c) : 0;
    // Counts the body's newlines plus the one section_gen writes after it. In the example above
    // that is 3 - 1 = 2. Before an indented label only a blank is dropped, the newline stays in
    // the body, and one more line is counted.
    c->lines = script_line - c->label_line + (label_starts_line ? 0 : 1);
    s.current = nullptr;
}

void fill(ScriptSection *&slot, ScriptSection *section, const std::string &label)
{
    // The first definition wins. The caller still makes the duplicate the current section, so its
    // statements are checked but not reported as lying outside a section.
    if (slot) scan_error("Section '%s' already defined", label.c_str());
    else slot = section;
}

void label_found(Scan &s, const std::string &label, size_t label_at, size_t body, bool starts_line)
{
    // Must come first, while s.current is still the old section. From here on current is null, so
    // a label that is rejected below leaves its statements outside any section.
    end_section(s, label_at, starts_line);
    s.complained = false;
    s.layout_part = false;
    if (layout_label(label)) {
        LayoutSection *l = rg_layout_section(label);
        if (l) {
            // The layout already found still becomes the current one, so a part it lacks can be
            // added under the repeated label.
            scan_error("Section '%s' already defined", label.c_str());
        } else {
            layout_entries.push_back(std::make_unique<LayoutEntry>());
            LayoutEntry *e = layout_entries.back().get();
            e->section.label = label;
            e->section.flags = 1;
            // The key can be taken only once the label is in its final place, and the entry linked
            // only once it has its key.
            e->key = e->section.label.c_str();
            hash_link(layout_table(), e);
            l = &e->section;
        }
        // A layout label opens no section by itself; statements are accepted only after a
        // before.layout or after.layout label that follows it.
        s.layout = l;
        s.field.clear();
        return;
    }
    ScriptSection **program = label == "declaration"          ? &script.declaration
                              : label == "before.program"     ? &script.before_program
                              : label == "after.program"      ? &script.after_program
                              : label == "after.receive.data" ? &script.after_receive
                                                              : nullptr;
    if (program) {
        ScriptSection *section = new_section(label, body, script_line);
        fill(*program, section, label);
        s.current = section;
        s.layout = nullptr;
        s.field.clear();
        return;
    }
    if (label == "functions") {
        ScriptSection *section = new_section(label, body, script_line);
        size_t end = s.text.size();
        // The last newline is left out because section_gen adds one after the body.
        if (end > body && s.text[end - 1] == '\n') --end;
        section->length = end > body ? end - body : 0;
        int lines = 0;
        for (size_t i = body; i < body + section->length; ++i)
            if (s.text[i] == '\n') ++lines;
        section->lines = lines;
        fill(script.functions, section, label);
        s.layout = nullptr;
        s.field.clear();
        // The functions section takes the rest of the text, so words with a ':' in it are not read
        // as labels. s.current stays null, which keeps divide from overwriting the length set
        // here.
        s.ended = true;
        return;
    }
    if (label == "before.layout" || label == "after.layout") {
        // s.layout survives these two labels, so both parts can follow one layout label in either
        // order; program, functions and field labels clear it.
        if (!s.layout) {
            scan_error("No current layout");
            return;
        }
        ScriptSection *section = new_section(label, body, script_line);
        fill(label == "before.layout" ? s.layout->before_layout : s.layout->after_layout, section, label);
        s.current = section;
        s.layout_part = true;
        return;
    }
    if (field_label(label)) {
        // Six characters are "field.", so "field.item" gives "item" and a bare "field." an empty
        // name.
        std::string name = label.size() > 6 ? label.substr(6) : std::string();
        s.layout = nullptr;
        s.field.clear();
        ReportInputField *f = rg_lookup(name, RG_INPUT);
        if (!f) {
            scan_error("Field '%s' not a report input field.", name.c_str());
            return;
        }
        if (f->before_print) {
            scan_error("Section '%s' already defined", label.c_str());
            return;
        }
        // Set only after the checks passed, so a before.print under a rejected field reports "No
        // current field".
        s.field = name;
        return;
    }
    if (label == "before.print") {
        if (s.field.empty()) {
            scan_error("No current field");
            return;
        }
        ScriptSection *section = new_section(label, body, script_line);
        ReportInputField *f = rg_lookup(s.field, RG_INPUT);
        if (f && !f->before_print) f->before_print = section;
        // rg_before_print_dispatcher writes the real macro only if this flag is set.
        rg.flags |= b_r_befp;
        s.current = section;
        return;
    }
    scan_error("label '%s' not expected within section", label.c_str());
}

// A token that is not a label.
void statement(Scan &s, const std::string &word)
{
    if (!s.current) {
        // Reported once per gap: complained holds until the next label clears it.
        if (!s.complained) scan_error("No statements expected outside section");
        s.complained = true;
        return;
    }
    // layout_part is set only with a current layout, so s.layout can be used below. Words arrive
    // in lower case and '.' belongs to a word, so "SKIP.TO" is compared as "skip.to".
    if (s.layout_part && (word == "page" || word == "to.page" || word == "skip.to" || word == "skip")) {
        rg.flags |= b_r_script_skip;
        const std::string &l = s.layout->label;
        // The labels accepted by layout_label start with before, after, detail, header or footer,
        // so the first letter is enough to tell header and footer.
        if (!l.empty() && (l[0] == 'f' || l[0] == 'h'))
            scan_error("FUNCTION '%s' not allowed in section '%s'", word.c_str(), l.c_str());
    }
}

// Skips a string or a comment: up to `stop` (a double quote) or the end of
// the line; a following line that starts with '^' continues it.
void skip_to(Scan &s, char stop)
{
    const std::string &t = s.text;
    while (s.pos < t.size()) {
        char c = t[s.pos];
        // With stop 0, as for comments, this test is off and only the end of the line stops the
        // skip.
        if (stop && c == stop) {
            ++s.pos;
            return;
        }
        if (c == '\n') {
            if (s.pos + 1 < t.size() && t[s.pos + 1] == '^') {
                // The '^' must directly follow the newline. The line is counted here because
                // divide does not get to see this newline.
                s.pos += 2;
                ++script_line;
                continue;
            }
            // An unclosed string therefore ends with its line, and divide still counts the line
            // and resets tokens.
            return;   // the newline is the scanner's
        }
        ++s.pos;
    }
}

void divide(Scan &s)
{
    const std::string &t = s.text;
    while (s.pos < t.size() && !s.ended) {
        unsigned char c = (unsigned char)t[s.pos];
        if (c == '\r' || c == ' ' || c == '\t') {
            ++s.pos;
            continue;
        }
        if (c == '\n') {
            ++s.pos;
            ++script_line;
            s.tokens = 0;
            continue;
        }
        if (c == '|') {
            skip_to(s, 0);
            continue;
        }
        // Read before the count goes up; only the first token of a line can be a label. Comments
        // and blanks do not count as tokens.
        bool first = s.tokens == 0;
        ++s.tokens;
        if (c == '"') {
            ++s.pos;
            skip_to(s, '"');
            // The empty word keeps a string such as "page" from being taken for a page-control
            // word, while a string outside a section is still reported.
            statement(s, {});
            continue;
        }
        if (!is_letter(c)) {
            ++s.pos;
            if (c != ',' && c != ':') statement(s, {});
            else statement(s, {});
            continue;
        }
        // A word; carriage returns inside are skipped like everywhere.
        size_t start = s.pos;
        std::string word;
        bool too_long = false;
        while (s.pos < t.size()) {
            unsigned char w = (unsigned char)t[s.pos];
            if (w == '\r') {
                ++s.pos;
                continue;
            }
            if (!is_word_char(w)) break;
            // The 512th character marks the word as too long; the rest is consumed but not stored,
            // so scanning resumes behind the word. Only A to Z are lowered, other letters keep
            // their byte.
            if (word.size() >= WORD_LIMIT) too_long = true;
            else word += char(w >= 'A' && w <= 'Z' ? w - 'A' + 'a' : w);
            ++s.pos;
        }
        if (s.pos < t.size() && t[s.pos] == '$') {
            // The '$' belongs to the name, so "page$" is not the word "page".
            if (word.size() < WORD_LIMIT) word += '$';
            ++s.pos;
        }
        if (too_long) {
            scan_error("Word '%.32s...' longer than %zu characters", word.c_str(), WORD_LIMIT);
            continue;
        }
        // The ':' must touch the word. "default" is excluded so that a case branch does not end
        // the section, and within a query such a word is ordinary text.
        if (s.pos < t.size() && t[s.pos] == ':' && first && word != "default" && !s.in_query) {
            ++s.pos;   // the ':' ends the label
            // Tells a label in the first column from an indented one, which end_section needs for
            // its line count.
            bool starts_line = start == 0 || t[start - 1] == '\n';
            label_found(s, word, start, s.pos, starts_line);
            continue;
        }
        // The query state ends at endselect or at the first of the branch words, after which
        // labels are recognised again.
        if (word == "select") s.in_query = true;
        else if (word == "endselect" || word == "selectdo" || word == "selecterror" || word == "selecteos" ||
                 word == "selectempty")
            s.in_query = false;
        statement(s, word);
    }
    if (s.current) {
        ScriptSection *c = s.current;
        c->length = t.size() > start_of(c) ? t.size() - start_of(c) : 0;
        // The body runs to the end of the text, last newline included: "declaration:\nstring a\n"
        // has length 10 and 3 - 1 + 1 = 3 lines, two newlines plus the one section_gen adds.
        c->lines = script_line - c->label_line + 1;
        s.current = nullptr;
    }
}

std::string_view section_text(const ScriptSection *s)
{
    // The view borrows from text_of_script and ends with it.
    return s->body ? std::string_view(s->body, s->length) : std::string_view();
}

void scan()
{
    script_line = 1;
    layout_table();
    Scan s{text_of_script};
    divide(s);
}

}  // namespace

void rg_read_script()
{
    // Without a script the layout table is not created, and the lookup and the layout functions
    // below then do nothing.
    if (rg.script_name.empty()) return;
    std::string logical = "{nofdlog}F_SRC:" + rg.script_name;
    script.name = rg.script_name;
    Stream *in = sopen(logical.c_str(), "r");
    const char *resolved = get_last_exploded_fname_ptr();
    // Used only in messages; the name as given stands in when no expanded name is at hand.
    std::string path = resolved && *resolved ? resolved : rg.script_name;
    if (!in) {
        std::fprintf(stderr, "%s: %s\n", rg.script_name.c_str(), std::strerror(errno));
        std::fprintf(stderr, "Can't open script '%s'\n", path.c_str());
        // rg_abort must not return, since `in` is used below without another check.
        rg_abort();
    }
    std::string text;
    char block[4096];
    for (;;) {
        int n = sread_blok(block, int(sizeof block), in);
        if (n < 0) {
            std::fprintf(stderr, "%s: %s\n", rg.script_name.c_str(), std::strerror(errno));
            std::fprintf(stderr, "Can't read script '%s'\n", path.c_str());
            sclose(in);
            rg_abort();
        }
        if (n == 0) break;
        text.append(block, size_t(n));
    }
    sclose(in);
    // The script is a text: it ends at a NUL.
    text_of_script = text.substr(0, std::strlen(text.c_str()));
    scan();
}

void rg_scan_script_text(const std::string &name, const std::string &text)
{
    script.name = name;
    // Replaces the text under any existing sections, so a further scan needs rg_free_script first;
    // script slots still filled would also be reported as already defined.
    text_of_script = text.substr(0, std::strlen(text.c_str()));
    scan();
}

void section_gen(const ScriptSection *section)
{
    if (!section) return;
    rg_printf(rg.code, "# %d \"%s\"\n", section->label_line, script.name.c_str());
    rg_puts(rg.code, section_text(section));
    rg_puts(rg.code, "\n");
    rg_printf(rg.code, "# - %d \"%s\"\n", rg.code_line_counter + 2, rg.output_name.c_str());
    rg.code_line_counter += 2 + section->lines;
}

LayoutSection *rg_layout_section(const std::string &label)
{
    // Labels are stored in lower case, so the caller must pass them that way. The pointer returned
    // is valid until rg_free_script.
    if (!layouts) return nullptr;
    auto *e = static_cast<LayoutEntry *>(hash_psearch(layouts, label.c_str()));
    return e ? &e->section : nullptr;
}

namespace {

// The input fields with a before.print section, visited in the order of
// the symbol table's iteration (a hash table of 512 buckets by name).
struct FieldEntry {
    FieldEntry *link = nullptr;
    // Borrowed from the input field's name, which must stay unchanged while the table is in use.
    const char *key = nullptr;
    const ScriptSection *section = nullptr;
};

int write_case(void *record, void *)
{
    auto *e = static_cast<FieldEntry *>(record);
    genv("case \"%s\":", e->key);
    section_gen(e->section);
    genv("\tbreak");
    rg_puts(rg.code, "\n");
    return 1;
}

int write_layout_functions(void *record, void *)
{
    const LayoutSection &l = static_cast<LayoutEntry *>(record)->section;
    bool any = false;
    // Only parts marked as used are written. For "detail.1" the function is r.s.detail.1.bef.lay,
    // the name a caller must use.
    if (l.before_layout && l.before_layout->used) {
        any = true;
        rg_printf(rg.code, "\nfunction extern r.s.%s.bef.lay()\n{\n", l.label.c_str());
        section_gen(l.before_layout);
        rg_puts(rg.code, "}\n");
    }
    if (l.after_layout && l.after_layout->used) {
        any = true;
        rg_printf(rg.code, "\nfunction extern r.s.%s.aft.lay()\n{\n", l.label.c_str());
        section_gen(l.after_layout);
        rg_puts(rg.code, "}\n");
    }
    // Also reached by a layout label with neither part under it.
    if (!any) rg_warning("Section '%s' defined but never used.", l.label.c_str());
    return 1;
}

}  // namespace

void rg_before_print_dispatcher()
{
    // Otherwise the macro is defined as empty, so that its uses in the output still compile to
    // nothing.
    if (!((rg.flags & b_r_text) && (rg.flags & b_r_befp))) {
        rg_puts(rg.output, "\t#define R_BEFP(X)\n");
        return;
    }
    rg_puts(rg.output, "\t#define R_BEFP(X)\t{\n");
    // The leading '^' continues the define over the line end. The macro goes to rg.output, the
    // function it calls to rg.code.
    rg_puts(rg.output, "^\t\t\tif ( lattr.print ) then\n");
    rg_puts(rg.output, "^\t\t\t\tr_text_before_print(X)\n");
    rg_puts(rg.output, "^\t\t\tendif\n");
    rg_puts(rg.output, "^}\n");
    rg_puts(rg.code, "\nfunction extern r_text_before_print(const string textfield())\n{\n");
    rg_puts(rg.code, "\ton case textfield\n");
    std::vector<FieldEntry> entries;
    // The field table is counted from 1 to field_count inclusive, and null slots are skipped.
    for (int i = 1; i <= rg.field_count; ++i)
        if (const ReportInputField *f = rg.field_table[i]; f && f->before_print)
            entries.push_back({nullptr, f->name.c_str(), f->before_print});
    FieldEntry sample;
    HashTable *order = creat_hash_tbl(&sample, &sample.link, &sample.key, 512, HASH_KEY_POINTER, nullptr);
    // Linking starts only after the vector is complete: a later push_back could move the entries
    // and leave the table with stale addresses.
    for (FieldEntry &e : entries) hash_link(order, &e);
    loop_hash_ext(order, write_case, nullptr);
    clean_hash(order);   // the entries are the vector's
    rg_puts(rg.code, "\tendcase\n");
    rg_puts(rg.code, "}\n");
}

void rg_layout_section_functions()
{
    if (layouts) loop_hash_ext(layouts, write_layout_functions, nullptr);
}

void rg_free_script()
{
    // The table goes first, while the entries it links still exist; then the slots of script are
    // emptied before the sections they point to are freed, and the text goes last.
    if (layouts) clean_hash(layouts);   // the entries are owned here
    layouts = nullptr;
    script = ReportScript{};
    sections.clear();
    layout_entries.clear();
    text_of_script.clear();
}
