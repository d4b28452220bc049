// Value texts of the debugger (see dbg_value.h): the short trace form of a
// cell, byte escaping, and the variable lists of the process dump.
#include "mir/mir/dbg_value.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/al_1/log.h"
#include "mir/mir/dbg_trace.h"
#include "mir/mir/loader.h"
#include "mir/mir/process.h"
#include "mir/mir/value.h"
#include "mir/mir/vshell.h"

// Tries the forms for a byte in a fixed order, and the first that fits wins: numeric for mode
// 0x40, the backslash escapes of zero-terminated text, a four-byte group led by 155, plain copy,
// control form, numeric. A null text gives an empty result and 0, and so does an out_size of 12 or
// less, because limit is then not above zero.
int strconvert(const char *text, char *out, int out_size, int mode, int length)
{
    if (!out || out_size <= 0) return 0;
    out[0] = '\0';
    if (!text) return 0;
    const int base = mode & 0x1F;
    const bool control_numeric = (mode & 0x20) != 0;
    const bool all_bytes = (mode & 0x40) != 0;
    // The longest single step writes six characters (byte 31 with mode 0x20 gives "\0x01f"), so a
    // step that starts below limit still leaves room for the terminator.
    const int limit = out_size - 12;   // room kept for one escape and the terminator
    auto *t = reinterpret_cast<const unsigned char *>(text);
    int n = 0;
    auto numeric = [&](unsigned c) {
        const char *form = base == 10 ? "\\%u" : base == 8 ? "\\0%o" : "\\0x%x";
        n += std::snprintf(out + n, size_t(out_size - n), form, c);
    };
    for (int i = 0; (length > 0 ? i < length : t[i] != 0) && n < limit; ++i) {
        unsigned c = t[i];
        if (all_bytes) {
            numeric(c);
            continue;
        }
        if (length == 0) {
            // The two tables run in parallel: the position found in specials picks the letter, so
            // newline at position 1 becomes "\n". A new escape has to go into both at the same
            // place.
            static const char specials[] = "\f\n\v\b\033\r";
            static const char letters[] = "fnvber";
            if (const char *s = c ? std::strchr(specials, int(c)) : nullptr) {
                out[n++] = '\\';
                out[n++] = letters[s - specials];
                continue;
            }
            // Backslash and caret are escaped so that literal text stays distinct from the
            // escapes: the two characters ^A come out as "\^A", while byte 1 comes out as "^A".
            // Text with a given length skips this and keeps both as they are.
            if (c == '\\' || c == '^') {
                out[n++] = '\\';
                out[n++] = char(c);
                continue;
            }
        }
        // The four bytes are copied unchanged as one unit. The tests for zero run from left to
        // right and stop at the first hit, which keeps zero-terminated text from being read past
        // its end; a group that is cut short falls through to the numeric form.
        if (c == 155 && (length == 0 || i + 3 < length) && t[i + 1] && t[i + 2] && t[i + 3]) {
            for (int k = 0; k < 4; ++k) out[n++] = char(t[i + k]);
            i += 3;
            continue;
        }
        // What is left for the numeric form at the end is 127 and 139 to 159; with base 16, byte
        // 127 becomes "\0x7f".
        if ((c >= 32 && c <= 126) || (c >= 128 && c <= 138) || c >= 160) {
            out[n++] = char(c);
        } else if (c < 32) {
            // The zero after the x is fixed text, not padding: byte 1 gives "\0x01", but byte 27
            // in text with a given length gives "\0x01b". Without mode 0x20, adding 64 turns byte
            // 1 into "^A".
            if (control_numeric)
                n += std::snprintf(out + n, size_t(out_size - n), "\\0x0%x", c);
            else {
                out[n++] = '^';
                out[n++] = char(c + 64);
            }
        } else {
            numeric(c);
        }
    }
    if (n >= out_size) n = out_size - 1;
    out[n] = '\0';
    return n;
}

// Settles the cells without a fetchable value first: arrays show their data address, strings and
// pointers without data a fixed text. Only then is _get_sval called. The result 1 goes to any cell
// that reaches the fetch and is not a string.
int print_sym_contents(VmValueCell *cell, int, char *out)
{
    if (!cell) {
        std::snprintf(out, DBG_SYM_TEXT_SIZE, "[null sym]");
        return 0;
    }
    if (cell->flags & SYM_ARRAY) {
        std::snprintf(out, DBG_SYM_TEXT_SIZE, "^0x%08" PRIxPTR,
                      reinterpret_cast<uintptr_t>(cell->value.p.data));
        return 0;
    }
    if ((cell->flags & (SYM_STRING | SYM_POINTER)) && !cell->value.p.data) {
        std::snprintf(out, DBG_SYM_TEXT_SIZE, "[based and null]");
        return 0;
    }
    char text[256];
    _get_sval(cell, text, sizeof text, 2);
    if (!(cell->flags & SYM_STRING)) {
        std::snprintf(out, DBG_SYM_TEXT_SIZE, "%s", text);
        return 1;
    }
    // A string of 128 characters is still shown whole; a longer one is reduced to its first 127
    // and marked with ">" after the closing quote.
    const bool cut = std::strlen(text) > 128;
    if (cut) text[127] = '\0';
    char escaped[252];
    strconvert(text, escaped, sizeof escaped, 16, 0);
    std::snprintf(out, DBG_SYM_TEXT_SIZE, "\"%s\"%s", escaped, cut ? ">" : "");
    return 0;
}

// The order of the tests decides when several flags are set: LONG and DOUBLE hide FIXED and BASED,
// the combined word must be tested before its two parts, and a based string is listed as BASED.
const char *get_type(const VmValueCell *cell)
{
    uint32_t f = cell ? cell->flags : 0;
    if (f & SYM_LONG) return "LONG";
    if (f & SYM_DOUBLE) return "DOUBLE";
    if ((f & SYM_FIXED) && (f & SYM_BASED)) return "FXD-BSD";
    if (f & SYM_BASED) return "BASED";
    if (f & SYM_FIXED) return "FIXED";
    if (f & SYM_STRING) return "STRING";
    return "";
}

extern int tracelevel;

const char *debug_print_sym_type(const VmValueCell *cell)
{
    if (tracelevel < 3 || !cell) return "";
    // The masked bits must match a case exactly, so two type bits together, or 0x4000 with
    // anything but 4, end in the default text.
    switch (cell->flags & 0x4007) {
    case 1: return "long";
    case 2: return "double";
    case 4: return "string";
    case 0x4004: return "mb string";
    default: return "!!!unknown!!!";
    }
}

// ------------------------------------------------------------- variable lists

void (*dbg_info_writer)(const char *text) = nullptr;
int (*dbg_page_hook)(int *scroll_state, int characters) = nullptr;
int dbg_printer_lines = 0;

// The listing in progress: its file (mode 1), its page state (mode 0) and
// whether paging stopped it.
static FILE *dbg_list_file = nullptr;
// Shared by all lines of a listing. Whoever starts a listing resets it together with the stop
// flag; nested calls must leave both alone.
static int dbg_list_scroll = 0;
static bool dbg_list_stopped = false;

// Counts one line per call, so a text with several line ends would shift the page breaks. The
// heading, the empty line after it and the first text make 3; the text written at count 62 is
// followed by three empty lines, which brings the count to 66 and makes the next call start page
// 2.
void printer_formatter(const char *line, FILE *file)
{
    if (!file || !line) return;
    if (dbg_printer_lines % 66 == 0) {
        const char *program = proces_header ? proces_header->object_name : "";
        std::fprintf(file, "survey of variables in program %s, page %d\n\r\n\r%s", program,
                     dbg_printer_lines / 66 + 1, line);
        dbg_printer_lines += 3;
    } else if (dbg_printer_lines % 66 == 62) {
        // The last line of a page, then empty lines up to the page's end.
        std::fputs(line, file);
        for (++dbg_printer_lines; dbg_printer_lines % 66 != 0; ++dbg_printer_lines) std::fputs("\n\r", file);
    } else {
        std::fputs(line, file);
        ++dbg_printer_lines;
    }
}

// One line of a listing in its mode: -1 go on, 0 stopped, 1 skip the item.
static int dbg_list_line(int mode, const char *format, ...) __attribute__((format(printf, 2, 3)));
static int dbg_list_line(int mode, const char *format, ...)
{
    if (dbg_list_stopped) return 0;
    char text[8192];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    int r = -1;
    if (mode == 0) {
        // The pager is asked before the text goes out: on 0 this line is dropped and the flag
        // silences the rest of the listing, while on 1 the line is still written and the caller
        // skips what remains of the item.
        if (dbg_page_hook) r = dbg_page_hook(&dbg_list_scroll, int(std::strlen(text)));
        if (r == 0) {
            dbg_list_stopped = true;
            return 0;
        }
        if (dbg_info_writer) dbg_info_writer(text);
    } else if (mode == 1) {
        printer_formatter(text, dbg_list_file);
    } else if (mode == 2) {
        // The finished text goes through "%s" because a variable's value may contain percent
        // signs, which must not be taken as a format.
        log_printf("%s", text);
    } else {
        vsh_mesg("%s", text);
    }
    return r;
}

// "%-7s %-19s %.*s\n" in pieces of at most 50 characters of the value.
static void dbg_list_value(int mode, const char *type, const char *name, const std::string &value)
{
    const char *format = mode == 1 ? "%-7s %-19s %.*s\n\r" : "%-7s %-19s %.*s\n";
    size_t at = 0;
    // The loop body runs before the test, so an empty value still gets its line. A value of 120
    // characters gives three lines of 50, 50 and 20, each repeating type and name.
    do {
        size_t n = value.size() - at < 50 ? value.size() - at : 50;
        dbg_list_line(mode, format, type, name, int(n), value.c_str() + at);
        at += n;
    } while (at < value.size());
}

// True for an empty text as well, so empty values count as blank or zero to the callers.
static bool dbg_only(const std::string &s, char c)
{
    return s.find_first_not_of(c) == std::string::npos;
}

// Walks the elements in storage order and keeps the printed indexes in step. Level 0 is a listing
// of its own, which takes over and hands back the caller's pager state; used_vars passes level 1
// so that one pager state and one stop flag run through all its variables.
int dump_array(int mode, void *, void *file, VmValueCell *cell, int *scroll_state, int format, int level)
{
    if (!cell) return -1;
    if (level == 0 && mode == 0) {
        // A listing of its own: the pager starts where the caller's stands.
        dbg_list_stopped = false;
        dbg_list_scroll = scroll_state ? *scroll_state : 0;
    }
    if (mode == 1 && file) dbg_list_file = static_cast<FILE *>(file);
    const char *name = cell->name ? cell->name : "";
    if (!cell->value.p.data) {
        if (mode == 0) dbg_list_line(0, "\n\r %c%c  %s based and null%c%c", 27, 52, name, 27, 48);
        else dbg_list_line(mode, mode == 1 ? "  %s based and null\n\r" : "  %s based and null\n", name);
        return dbg_list_stopped ? 0 : -1;
    }
    int32_t counts[256] = {};
    int dims = get_dims(cell, counts);
    if (dims < 1) return -1;
    // The index array below has ten entries.
    if (dims > 10) dims = 10;
    const bool strings = (cell->flags & SYM_STRING) != 0;
    // A string's last dimension is its length: each element is one string.
    int element_dims = strings ? dims - 1 : dims;
    // For a string array with the counts 3 and 20 the width is 20 and one dimension remains,
    // giving three elements. A string with a single dimension has no index left and is printed as
    // one element without parentheses.
    int32_t width = strings ? counts[dims - 1] : (cell->flags & SYM_DOUBLE) ? 8 : 4;
    if (width < 0) width = 0;
    int64_t elements = 1;
    // A count of zero or less makes the product 0, so the loop shows no element.
    for (int i = 0; i < element_dims; ++i) elements *= counts[i] > 0 ? counts[i] : 0;
    // The space between data and data_end bounds the reading; without a usable data_end it is 0.
    // Numeric arrays are also held to cell->size elements, whichever is smaller.
    int64_t bytes = cell->data_end > cell->value.p.data ? cell->data_end - cell->value.p.data : 0;
    if (!strings && cell->size > 0 && int64_t(cell->size) * width < bytes) bytes = int64_t(cell->size) * width;
    int index[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    bool shown_any = false;
    for (int64_t e = 0; e < elements; ++e) {
        int64_t at = e * width;
        if (at + width > bytes) break;   // never past the cell's data
        const char *p = cell->value.p.data + at;
        std::string value;
        if (strings) {
            // The copy supplies a terminator that a completely filled element lacks; strconvert
            // with length 0 then stops at the first zero byte or at the full width.
            std::string raw(p, size_t(width));
            char escaped[5120];
            strconvert(raw.c_str(), escaped, sizeof escaped, 16, 0);
            value = escaped;
        } else if (cell->flags & SYM_DOUBLE) {
            double d;
            // Copied rather than read through a cast pointer, since the element's address need not
            // be aligned for a double.
            std::memcpy(&d, p, sizeof d);
            char t[64];
            std::snprintf(t, sizeof t, "%.6f", d);
            value = t;
            // "0.000000" contains a point and would fail the all-zeros test below, so an exact
            // zero is reduced to "0". A tiny non-zero value keeps the long form and is listed.
            if (d == 0) value = "0";
        } else {
            int32_t l;
            std::memcpy(&l, p, sizeof l);
            value = std::to_string(l);
        }
        // These formats drop blank strings and zeros; used_vars passes 0 and so gets the short
        // list. The indexes still advance for a dropped element, so the ones shown keep their true
        // positions.
        bool left_out = (format <= 2 || format == 7 || format == 8) &&
                        (strings ? dbg_only(value, ' ') : dbg_only(value, '0'));
        if (!left_out) {
            shown_any = true;
            std::string element = name;
            if (element_dims > 0) {
                element += "(";
                for (int i = 0; i < element_dims; ++i)
                    element += std::to_string(index[i]) + (i + 1 < element_dims ? "," : "");
                element += ")";
            }
            if (mode == 0) {
                std::string shown = strings ? "\"" + value + "\"" : value;
                const bool cut = shown.size() > 4094;
                int r = dbg_list_line(0, "\n\r %-17s = %.*s%s", element.c_str(), int(cut ? 4094 : shown.size()),
                                      shown.c_str(), cut ? " ..." : "");
                if (r == 0) break;
                if (r == 1) {
                    shown_any = true;
                    break;   // the rest of this array is skipped
                }
            } else {
                dbg_list_value(mode, get_type(cell), element.c_str(), strings ? "\"" + value + "\"" : value);
            }
        }
        // Counts like an odometer with the last index fastest: counts 2 and 3 give (1,1), (1,2),
        // (1,3), (2,1) and so on.
        for (int i = element_dims - 1; i >= 0; --i) {
            if (++index[i] <= counts[i]) break;
            index[i] = 1;
        }
    }
    if (!shown_any && mode == 0) dbg_list_line(0, "\r\nArray '%s' is empty", name);
    if (level == 0 && mode == 0 && scroll_state) *scroll_state = dbg_list_scroll;
    return dbg_list_stopped ? 0 : -1;
}

// The named variables of one instance.
static void _used_vars(const ObjectInProcess *o, int mode, int with_values)
{
    const LoadedObject *lo = o->object;
    for (int i = 0; i < o->symbol_count; ++i) {
        auto *p = static_cast<const unsigned char *>(o->symbols[i]);
        // This test must come before the cast: a slot that points into the loaded image does not
        // lead to a cell of this instance.
        if (!p || (lo && p >= lo->image && p < lo->image + lo->image_size)) continue;   // not made
        auto *cell = static_cast<VmValueCell *>(o->symbols[i]);
        if (!cell->name || !*cell->name || (cell->flags & SYM_FUNCTION)) continue;
        if (!(cell->flags & (SYM_STRING | SYM_ARRAY))) {
            std::string value;
            if (with_values) {
                char text[8192];
                _get_sval(cell, text, sizeof text, 2);
                // With values asked for, a number whose text is empty or all zeros is left out, in
                // line with the elements dropped by dump_array.
                if (dbg_only(text, '0')) continue;
                char escaped[8192];
                strconvert(text, escaped, sizeof escaped, 16, 0);
                value = escaped;
            }
            if (mode == 0) {
                const bool cut = value.size() > 4092;
                if (dbg_list_line(0, "\n\r %-17s%s%.*s%s", cell->name, with_values ? " = " : "",
                                  int(cut ? 4092 : value.size()), value.c_str(), cut ? " ..." : "") == 0)
                    return;
            } else {
                dbg_list_line(mode, mode == 1 ? "%-7s %-19s %.*s\n\r" : "%-7s %-19s %.*s\n", get_type(cell),
                              cell->name, int(value.size()), value.c_str());
            }
            continue;
        }
        if (with_values) {
            // Plain strings take this way too, as arrays whose last dimension is the length. The
            // null scroll state and level 1 keep the listing's own pager running, and 0 ends this
            // object's variables.
            if (dump_array(mode, nullptr, dbg_list_file, cell, nullptr, 0, 1) == 0) return;
            continue;
        }
        int32_t counts[256] = {};
        int dims = get_dims_4GL_notation(cell, counts);
        std::string decl = std::string(cell->name) + "(";
        for (int k = 0; k < dims; ++k) decl += std::to_string(counts[k]) + ",";
        // Removes the comma after the last count, so 3 and 20 give "name(3,20)"; without
        // dimensions the parentheses stay empty.
        if (dims > 0) decl.pop_back();
        decl += ")";
        if (mode == 0) {
            if (dbg_list_line(0, "\n\r %s", decl.c_str()) == 0) return;
        } else {
            dbg_list_line(mode, mode == 1 ? "%-7s %s \n\r" : "%-7s %s \n", get_type(cell), decl.c_str());
        }
    }
}

// Sets up the shared listing state, then lets _used_vars go through the objects in list order
// until paging stops it. A listing stopped by the pager still returns 0.
int used_vars(int mode, int with_values)
{
    auto *list = static_cast<const OipList *>(_cpu.object_list);
    if (!proces_header || !list || list->count <= 0) return -1;
    dbg_list_stopped = false;
    dbg_list_scroll = 0;
    if (mode == 1) {
        dbg_list_file = create_debug_tmp_file();
        if (!dbg_list_file) return -1;
        // Zero makes the first line of the new file open page 1 with its heading.
        dbg_printer_lines = 0;
    }
    for (int i = 0; i < list->count && !dbg_list_stopped; ++i)
        if (list->items[i]) _used_vars(list->items[i], mode, with_values);
    if (mode == 1) {
        close_debug_tmp_file();
        // Cleared because the file is closed now; printer_formatter ignores a null file.
        dbg_list_file = nullptr;
    }
    return 0;
}

// ------------------------------------------------------------- symbol tables

void pr_symbol_table(ObjectInProcess *o, FILE *file)
{
    if (!o || !file) return;
    const char *object = o->name ? o->name : "";
    std::fprintf(file, "****** object: %s ; start of symboltbl *******\n\r", object);
    std::fprintf(file, "SYMBOLS:\n");
    const LoadedObject *lo = o->object;
    for (int i = 0; i < o->symbol_count; ++i) {
        auto *p = static_cast<const unsigned char *>(o->symbols[i]);
        if (!p || (lo && p >= lo->image && p < lo->image + lo->image_size)) continue;   // not made
        auto *cell = static_cast<VmValueCell *>(o->symbols[i]);
        std::fprintf(file, "(%d)-> flags %lo ", i + 1, static_cast<unsigned long>(cell->flags));
        if (cell->flags & (SYM_LONG | SYM_DOUBLE | SYM_STRING)) {
            std::fprintf(file, "size %d ", int(cell->size));
            int32_t counts[256] = {};
            // Dimensions are asked for arrays only; a plain cell prints its size and value without
            // them.
            int dims = (cell->flags & SYM_ARRAY) ? get_dims(cell, counts) : 0;
            if (dims > 0) {
                std::fprintf(file, "nr_dims %d ", dims);
                for (int k = 0; k < dims && k < 256; ++k) std::fprintf(file, "[%d] %d ", k, int(counts[k]));
            }
            // An array has no value text: taking one would be an illegal
            // type for the value interface and end the listed process.
            char value[8192] = "";
            if (!(cell->flags & SYM_ARRAY) && (cell->value.p.data || !(cell->flags & (SYM_STRING | SYM_POINTER))))
                _get_sval(cell, value, sizeof value, 3);
            std::fprintf(file, " value (%s)", value);
        }
        if (cell->name && *cell->name) std::fprintf(file, " name (%s)", cell->name);
        std::fprintf(file, "\n\r");
    }
    std::fprintf(file, "FUNCTIONS:\n");
    for (int k = 0; k < o->function_count; ++k) {
        const DllFunctionEntry *e = &o->functions[k];
        // The entry address as its offset in the code of its object: the
        // listing stays the same from run to run.
        const ObjectInProcess *home = e->owner ? e->owner : o;
        // The code start must come from the object that owns the function, since the entry address
        // lies in that object's code. An entry without code shows 0 and is marked unresolved
        // below.
        long pc = e->code && home->code ? long(e->code - home->code) : 0;
        std::fprintf(file, "(%d)-> flags %lo ", k + 1, static_cast<unsigned long>(e->flags));
        std::fprintf(file, " name (%s) refcount (%d) pc (%ld)", e->name ? e->name : "", int(e->word), pc);
        if (!e->code) std::fprintf(file, " unresolved dll function\n");
        else if (e->owner && e->owner != o) std::fprintf(file, " function in dll: %s\n", e->owner->name ? e->owner->name : "");
        else std::fprintf(file, "\n");
    }
    std::fprintf(file, "****** object: %s ; end of symboltbl *******\n\r", object);
}

int pr_symbol_tbl(int pid)
{
    ProcessHeader *p = pid == 0 || (proces_header && pid == proces_header->pid) ? proces_header : get_process(pid);
    if (!p) return -1;
    // The current process is read from the live _cpu, any other one from the state kept in its
    // header.
    const CpuState &cpu = p == proces_header ? _cpu : p->cpu;
    auto *list = static_cast<const OipList *>(cpu.object_list);
    // Tested before the file is made, so a process without objects leaves no empty spool file
    // behind.
    if (!list || list->count <= 0) return -1;
    FILE *file = create_debug_tmp_file();
    if (!file) return -1;
    for (int i = 0; i < list->count; ++i)
        if (list->items[i]) pr_symbol_table(list->items[i], file);
    close_debug_tmp_file();
    return 0;
}
