// Printer descriptions: the name tables, the reader and the rules applied
// after reading (old and new names of one code, the identity translation).
#include "spool/fl_setup.h"

#include <cstring>

#include "lib/al_1/env.h"
#include "lib/al_1/keytab.h"
#include "lib/al_1/mal.h"

namespace {

// The tables point into this one description while it is read: the reader
// is not re-entrant, as the filter and the table editor read one at a time.
PrinterDescription *g_reading = nullptr;

// These must equal the number of add() calls in the two halves of build_tables: any_new_style
// looks at exactly the first 69 entries, and the arrays below are sized by the sum. A new name
// needs its constant raised as well.
constexpr int kNewNames = 69, kOldNames = 61;

// The names of the combined string table: the new-style ones first.
struct NameTables {
    InfoFileEntry booleans[9];
    InfoFileEntry strings[kNewNames + kOldNames + 1];
    // Owns the text the entries in strings point to. The array never grows, so the pointers hold
    // as long as this object; a copy of it would still point into the original.
    std::string names[kNewNames + kOldNames];
};

// The name is moved into its final place before c_str() is taken, because a short string keeps its
// characters inside the object and a pointer taken earlier would go stale.
void add(NameTables &t, int &n, std::string name, char **slot)
{
    t.names[n] = std::move(name);
    t.strings[n] = InfoFileEntry{t.names[n].c_str(), slot};
    n++;
}

// Each entry pairs a name with the address of a field in d, so the reader stores straight into the
// description and d must outlive the tables.
void build_tables(NameTables &t, PrinterDescription *d)
{
    static const char *const bools[8] = {"rsf_pbold", "rsf_prev",   "rsf_punder", "rsf_pobold",
                                         "rsf_porev", "rsf_pounder", "no_carr",    "bs_emul"};
    for (int i = 0; i < 8; i++) t.booleans[i] = InfoFileEntry{bools[i], &d->booleans[i]};
    t.booleans[8] = InfoFileEntry{nullptr, nullptr};

    int n = 0;
    // New-style names.
    add(t, n, "hpos", &d->hpos);
    static const char *const fonts_on[5] = {"pdbl_wide", "pnlq", "pitalic", "psuperscript", "psubscript"};
    for (int i = 0; i < 5; i++) add(t, n, fonts_on[i], &d->font_on[3 + i]);
    // Fonts 1 to 8 have names of their own, so pfont1 is font_on[8], the ninth font, and pfont16
    // is font_on[23], the last.
    for (int i = 0; i < 16; i++) add(t, n, "pfont" + std::to_string(i + 1), &d->font_on[8 + i]);
    static const char *const fonts_off3[3] = {"olarge", "osmall", "omiddle"};
    for (int i = 0; i < 3; i++) add(t, n, fonts_off3[i], &d->font_off[i]);
    static const char *const fonts_off[5] = {"podbl_wide", "ponlq", "poitalic", "posuperscript", "posubscript"};
    for (int i = 0; i < 5; i++) add(t, n, fonts_off[i], &d->font_off[3 + i]);
    for (int i = 0; i < 16; i++) add(t, n, "pofont" + std::to_string(i + 1), &d->font_off[8 + i]);
    for (int i = 0; i < 4; i++) add(t, n, "bin" + std::to_string(i + 1), &d->code_func[i]);
    add(t, n, "landscape", &d->code_func[4]);
    add(t, n, "portrait", &d->code_func[5]);
    // The functions share one array: bins at 0 to 3, orientation at 4 and 5, then usr1 at 6 up to
    // usr16 at 21.
    for (int i = 0; i < 16; i++) add(t, n, "usr" + std::to_string(i + 1), &d->code_func[6 + i]);
    add(t, n, "barcode_dir", &d->barcode_dir);
    // Old-style names.
    static const char *const colors[8] = {"p_black", "p_red",     "p_green", "p_yellow",
                                          "p_blue",  "p_magenta", "p_cyan",  "p_white"};
    for (int i = 0; i < 8; i++) add(t, n, colors[i], &d->color[i]);
    static const char *const lines[11] = {"pctl", "pctr", "pcbl", "pcbr", "put", "prt",
                                          "plt",  "pdt",  "phb",  "pvb",  "pkr"};
    for (int i = 0; i < 11; i++) add(t, n, lines[i], &d->line[i]);
    static const char *const attrs[8] = {"pbold", "pblink", "prev", "punder", "pobold", "poblink", "porev", "pounder"};
    for (int i = 0; i < 8; i++) add(t, n, attrs[i], &d->attr[i]);
    static const char *const sizes[3] = {"large", "small", "middle"};
    for (int i = 0; i < 3; i++) add(t, n, sizes[i], &d->font_on[i]);
    for (int i = 0; i < 10; i++) add(t, n, "set" + std::to_string(i), &d->out_set[i]);
    static const char *const jobs[7] = {"initpr", "initprog", "initpr2", "resetpr", "resetprog", "resetpr2", "initpage"};
    for (int i = 0; i < 7; i++) add(t, n, jobs[i], &d->start_end[i]);
    add(t, n, "nls_out", &d->nls_out);
    // q1 fills charset[3]. The first three sets have no name and get their codes from large, small
    // and middle in pr_setup.
    for (int i = 0; i < 13; i++) add(t, n, "q" + std::to_string(i + 1), &d->charset[3 + i]);
    t.strings[n] = InfoFileEntry{nullptr, nullptr};
}

bool any_new_style(const NameTables &t)
{
    for (int i = 0; i < kNewNames; i++)
        if (*static_cast<char **>(t.strings[i].value) != nullptr)
            return true;
    return false;
}

// One code under two names: the new name takes the old one's value when
// only the old is set; a set new name then gives both its value.
void pair(char **new_name, char **old_name)
{
    if (*new_name == nullptr && *old_name != nullptr)
        *new_name = *old_name;
    if (*new_name != nullptr)
        *old_name = *new_name;
}

void identity_translation(PrinterDescription *d)
{
    for (int c = 0; c < 256; c++) {
        PrinterTranslation &e = d->translation[c];
        // Entries filled from a national table have a count and are left alone. An entry without
        // bytes also loses the set the table gave it, so the plain byte goes out in set 0.
        if (e.count == 0) {
            e.bytes.assign(1, char(c));
            e.count = 1;
            e.set = 0;
        }
    }
}

}  // namespace

void pr_clear(PrinterDescription *d)
{
    std::memset(d->line, 0, sizeof d->line);
    std::memset(d->charset, 0, sizeof d->charset);
    std::memset(d->font_on, 0, sizeof d->font_on);
    std::memset(d->font_off, 0, sizeof d->font_off);
    std::memset(d->code_func, 0, sizeof d->code_func);
    std::memset(d->color, 0, sizeof d->color);
    std::memset(d->attr, 0, sizeof d->attr);
    std::memset(d->start_end, 0, sizeof d->start_end);
    std::memset(d->out_set, 0, sizeof d->out_set);
    d->hpos = d->barcode_dir = d->nls_out = nullptr;
    std::memset(d->booleans, 0, sizeof d->booleans);
    d->old_style = 0;
    // The translation entries hold std::string objects, which must be assigned and cannot be
    // zeroed like the pointer arrays above.
    for (PrinterTranslation &e : d->translation) e = PrinterTranslation{};
}

std::string pr_printinf_dir()
{
    const char *dir = getvar("PRINTINF");
    // An empty PRINTINF counts as not set; taken literally it would make the directory an empty
    // path.
    if (dir && *dir)
        return dir;
    const char *vse = getvar("VSE");
    return std::string(vse ? vse : "") + "/lib/printinf";
}

int pr_setup(const char *type, PrinterDescription *d)
{
    // Clearing first keeps codes of a type read earlier into the same description from showing
    // through where the new one sets nothing.
    pr_clear(d);
    if (type == nullptr || *type == '\0') {
        identity_translation(d);
        return 0;
    }
    NameTables tables;
    build_tables(tables, d);
    g_reading = d;
    std::string dir = pr_printinf_dir();
    int ok = read_info_file(dir.c_str(), type, tables.booleans, nullptr, tables.strings, nullptr, 1);
    g_reading = nullptr;
    if (!ok) {
        // A read that failed may already have filled some fields, so the description is cleared
        // once more.
        pr_clear(d);
        identity_translation(d);
        return 0;
    }
    if (d->nls_out) {
        if (KeyTable *t = get_tr_tbl(d->nls_out)) {
            for (int c = 0; c < 256; c++) {
                const KeyTableEntry &k = t->entries[c];
                PrinterTranslation &e = d->translation[c];
                if (k.length > 0 && k.bytes) {
                    // The bytes are copied with their length, so they may include zero bytes and
                    // stay valid after the table is freed below.
                    e.bytes.assign(k.bytes, size_t(k.length));
                    e.count = k.length;
                }
                // The set later serves as an index into the ten out_set codes, so a value outside
                // 0 to 9 becomes 0.
                e.set = k.set >= 0 && k.set <= 9 ? k.set : 0;
            }
            mal_free(t);
        }
    }
    // Runs with or without a national table and fills what is still empty, so that each of the 256
    // entries has at least one byte.
    identity_translation(d);
    // Has to be decided before the pairs are formed: pair() copies old values into new-style
    // fields, and a description with only q1 would then look as if it had set pdbl_wide.
    d->old_style = any_new_style(tables) ? 0 : 1;
    pair(&d->charset[0], &d->font_on[0]);
    pair(&d->charset[1], &d->font_on[1]);
    pair(&d->charset[2], &d->font_on[2]);
    pair(&d->font_on[3], &d->charset[3]);     // pdbl_wide, q1
    pair(&d->font_off[3], &d->charset[4]);    // podbl_wide, q2
    pair(&d->font_on[4], &d->charset[5]);     // pnlq, q3
    pair(&d->font_off[4], &d->charset[6]);    // ponlq, q4
    pair(&d->font_on[5], &d->charset[7]);     // pitalic, q5
    pair(&d->font_off[5], &d->charset[8]);    // poitalic, q6
    pair(&d->code_func[4], &d->charset[13]);  // landscape, q11
    pair(&d->code_func[5], &d->charset[14]);  // portrait, q12
    return 1;
}

// Reads left to right and skips both characters of a pair, so the stored A\0B\\C becomes five
// bytes: A, zero, B, one backslash, C. For the same reason two backslashes followed by 0 give a
// backslash and the digit, not a zero byte. A null code gives an empty string.
std::string pr_code_bytes(const char *code)
{
    std::string out;
    if (code == nullptr)
        return out;
    for (const char *p = code; *p; p++) {
        if (*p == '\\' && p[1] == '\\') {
            out += '\\';
            p++;
        } else if (*p == '\\' && p[1] == '0') {
            out += '\0';
            p++;
        } else {
            // A backslash before anything else, or at the very end, is sent as it stands; p[1] is
            // then at worst the terminator, so the test above stays inside the string.
            out += *p;
        }
    }
    return out;
}
