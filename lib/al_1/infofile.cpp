// Capability description files (see infofile.h).
//
// A file is read whole (its first INFO_FILE_MAX bytes) and walked entry by
// entry; an include reads the named file at that point with the same
// tables, so later entries override included ones. The chain of files being
// read is kept on the stack of the reader to stop cycles.
#include "lib/al_1/infofile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "lib/al_1/altext.h"
#include "lib/al_1/escape.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/stream.h"

namespace {

// One set of tables is shared by a file and all its includes. A table may be null and otherwise
// ends at an entry whose name is null. `quiet` silences only the message about unknown names.
struct InfoTables {
    InfoFileEntry *booleans, *numbers, *strings, *keys;
    int quiet, keep_escapes;
};

// The names of the files being read, outermost first.
using InfoChain = std::vector<std::string>;

// Linear search in which the first of several equal names wins. A null table simply finds nothing,
// so callers need no test of their own.
InfoFileEntry *info_find(InfoFileEntry *table, std::string_view name)
{
    if (table == nullptr)
        return nullptr;
    for (InfoFileEntry *e = table; e->name; e++)
        if (name == e->name)
            return e;
    return nullptr;
}

std::string_view info_trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// A device-type name names one file of one subdirectory.
bool info_valid_name(const char *name)
{
    // The name becomes a path component and its first character a directory, so it must not be
    // empty, contain a slash or be a dot name. Included names pass the same test.
    return name && *name && std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}

// Takes a length because the bytes need not end in zero, and adds the terminator itself. info_copy
// may let two entries point to one such copy, so code that releases a value must not assume a
// single owner.
char *info_permanent(const char *bytes, size_t len)
{
    char *copy = static_cast<char *>(mal_allocater(long(len) + 1, MAL_FLAG_BASE, 0));
    std::memcpy(copy, bytes, len);
    copy[len] = 0;
    return copy;
}

// The value decoded from escape notation; -1 when it exceeds `max` bytes.
int info_convert(std::string_view value, int keep_escapes, int max, std::string *out)
{
    // make_string_filtered gets no length, so the view is first copied into a string that ends in
    // zero.
    std::string text(value);
    // The filtered form may double a byte; it is never longer than twice the text.
    std::vector<char> buf(2 * text.size() + 2);
    int n = make_string_filtered(text.c_str(), buf.data(), keep_escapes);
    // A value that is too long is refused as a whole, never shortened.
    if (n > max)
        return -1;
    out->assign(buf.data(), size_t(n));
    return n;
}

// Declared early because the reader is recursive: info_read calls info_entry, that calls
// info_assign, and an include there calls info_read again.
int info_read(const char *dir, const char *name, const InfoTables &t, InfoChain &chain);

void info_too_long(const char *path, int line, std::string_view name, int max)
{
    std::string shown(name);
    log_mesg(__FILE__, __LINE__, "infofile", 0,
             "Value of %s at line %d in file %s is longer than %d bytes", shown.c_str(), line,
             path, max);
}

// One "name=value" entry; true when a table took it.
bool info_assign(std::string_view name, std::string_view value, const InfoTables &t,
                 const char *dir, const char *path, int line, InfoChain &chain)
{
    // Tested before the tables, so a capability of this name could not be assigned. The result of
    // the nested read is ignored: a failed include has logged its own message, and the current
    // file goes on.
    if (name == "include") {
        std::string target(value);
        info_read(dir, target.c_str(), t, chain);
        return true;
    }
    // The order strings, keys, numbers decides when a name is in more than one table.
    if (InfoFileEntry *e = info_find(t.strings, name)) {
        std::string v;
        int n = info_convert(value, t.keep_escapes, INFO_STRING_MAX, &v);
        // The entry keeps its former value but still counts as taken, so no second message about
        // an unknown name follows.
        if (n < 0)
            info_too_long(path, line, name, INFO_STRING_MAX);
        else
            *static_cast<char **>(e->value) = n == 0 ? nullptr : info_permanent(v.data(), v.size());
        return true;
    }
    // In this table `value` is itself the pointer to the text, while in the strings table it is
    // the address of the caller's pointer. An empty key becomes an empty text, whereas an empty
    // string becomes null.
    if (InfoFileEntry *e = info_find(t.keys, name)) {
        std::string v;
        int n = info_convert(value, t.keep_escapes, INFO_KEY_MAX, &v);
        if (n < 0)
            info_too_long(path, line, name, INFO_KEY_MAX);
        else
            e->value = info_permanent(v.data(), v.size());
        return true;
    }
    if (InfoFileEntry *e = info_find(t.numbers, name)) {
        std::string v(value);
        // Decimal only. Text after the digits is ignored, and a value without digits gives 0.
        long n = std::strtol(v.c_str(), nullptr, 10);
        *static_cast<int16_t *>(e->value) = int16_t(n);
        return true;
    }
    return false;
}

// One "first@second" entry: the first capability takes the second's value.
void info_copy(std::string_view first, std::string_view second, const InfoTables &t)
{
    // Both names must be in the same table, and booleans are not searched. The value is taken as
    // it stands now, so a later change of the second capability does not reach the first. For
    // strings and keys only the pointer is copied.
    InfoFileEntry *a, *b;
    if ((a = info_find(t.strings, first)) && (b = info_find(t.strings, second))) {
        *static_cast<char **>(a->value) = *static_cast<char **>(b->value);
    } else if ((a = info_find(t.numbers, first)) && (b = info_find(t.numbers, second))) {
        *static_cast<int16_t *>(a->value) = *static_cast<int16_t *>(b->value);
    } else if ((a = info_find(t.keys, first)) && (b = info_find(t.keys, second))) {
        a->value = b->value;
    } else {
        std::string f(first), s(second);
        log_mesg(__FILE__, __LINE__, "infofile", 0, "Can't perform assignment %s@%s\n", f.c_str(),
                 s.c_str());
    }
}

void info_entry(std::string_view entry, const InfoTables &t, const char *dir, const char *path,
                int line, InfoChain &chain)
{
    // The sign that comes first decides the kind of entry: "a=b@c" assigns "b@c" to a, while
    // "a@b=c" is a copy entry.
    size_t eq = entry.find('='), at = entry.find('@');
    bool taken;
    std::string_view name;
    if (eq != std::string_view::npos && (at == std::string_view::npos || eq < at)) {
        name = info_trim(entry.substr(0, eq));
        // Only the name is trimmed. Blanks after the equals sign belong to the value.
        taken = info_assign(name, entry.substr(eq + 1), t, dir, path, line, chain);
    } else if (at != std::string_view::npos) {
        info_copy(info_trim(entry.substr(0, at)), info_trim(entry.substr(at + 1)), t);
        return;
    } else {
        name = info_trim(entry);
        // A bare name switches a boolean on, and a leading exclamation mark switches it off.
        bool off = !name.empty() && name.front() == '!';
        if (off)
            name.remove_prefix(1);
        InfoFileEntry *e = info_find(t.booleans, name);
        if (e)
            *static_cast<int32_t *>(e->value) = off ? 0 : 1;
        taken = e != nullptr;
    }
    if (!taken && !t.quiet) {
        std::string shown(name);
        log_mesg(__FILE__, __LINE__, "infofile", LOG_DEST_FILE, AL_UNKENT, line, path,
                 shown.c_str());
    }
}

// Returns 0 when the file is refused or cannot be opened, and 1 once it has been walked, whatever
// its entries or includes reported.
int info_read(const char *dir, const char *name, const InfoTables &t, InfoChain &chain)
{
    if (!info_valid_name(name)) {
        log_mesg(__FILE__, __LINE__, "infofile", 0, "Invalid description name '%s'",
                 name ? name : "");
        return 0;
    }
    // Only files still open are in the chain, so including one file twice in a row is allowed. If
    // a includes b and b includes a, the second a is stopped here.
    for (const std::string &open : chain)
        if (open == name) {
            log_mesg(__FILE__, __LINE__, "infofile", 0,
                     "Include cycle: description %s includes itself", name);
            return 0;
        }
    if (int(chain.size()) >= INFO_MAX_INCLUDE_DEPTH) {
        log_mesg(__FILE__, __LINE__, "infofile", 0,
                 "Includes nested deeper than %d files at description %s",
                 INFO_MAX_INCLUDE_DEPTH, name);
        return 0;
    }

    // Files are grouped by first character: "abc" is read from dir/a/abc.
    std::string path = std::string(dir) + "/" + name[0] + "/" + name;
    Stream *in = sopen(path.c_str(), "rt");
    if (in == nullptr) {
        // Saved at once, before another call can change errno.
        int err = errno;
        log_mesg(__FILE__, __LINE__, "infofile", 0, AL_CANTOPEN, path.c_str(), err);
        return 0;
    }
    std::vector<char> text(INFO_FILE_MAX + 2);
    int n = sread_blok(text.data(), INFO_FILE_MAX, in);
    sclose(in);
    // A failed read is treated like an empty file.
    if (n < 0)
        n = 0;
    // The added newline gives a comment on the last line an end, and the buffer has room reserved
    // for it.
    text[size_t(n)] = '\n';
    std::string_view all(text.data(), size_t(n) + 1);

    // Pushed only after the file was opened and popped after the walk, so the chain is the
    // caller's again on every return.
    chain.emplace_back(name);
    int line = 1;
    size_t i = 0;
    while (i < all.size()) {
        char c = all[i];
        if (c == '\n') {
            line++;
            i++;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            i++;
            continue;
        }
        // A comment starts only where an entry could start; inside an entry the character is
        // ordinary text. The newline is left for the next round, which counts it.
        if (c == '#') {
            size_t eol = all.find('\n', i);
            i = eol == std::string_view::npos ? all.size() : eol;
            continue;
        }
        // The next comma ends the entry even after a backslash, so a value cannot contain a
        // literal one.
        size_t comma = all.find(',', i);
        if (comma == std::string_view::npos)
            break;   // text after the last comma is no entry
        std::string_view entry = all.substr(i, comma - i);
        int entry_line = line;
        for (char e : entry)
            if (e == '\n')
                line++;
        info_entry(entry, t, dir, path.c_str(), entry_line, chain);
        i = comma + 1;
    }
    chain.pop_back();
    return 1;
}

// `show` returns null to leave an entry out of the listing.
void info_print(const InfoFileEntry *table, const char *(*show)(const InfoFileEntry &e))
{
    if (table == nullptr)
        return;
    for (const InfoFileEntry *e = table; e->name; e++)
        if (const char *v = show(*e))
            std::fprintf(stderr, "%-15s %s\n", e->name, v);
}

}  // namespace

int read_info_file_part(const char *dir, const char *name, InfoFileEntry *booleans,
                        InfoFileEntry *numbers, InfoFileEntry *strings, InfoFileEntry *keys,
                        int quiet, int keep_escapes)
{
    init_default_al_text();
    // Nothing is reset first, so capabilities the files do not mention keep the values the caller
    // gave them.
    InfoTables t{booleans, numbers, strings, keys, quiet, keep_escapes};
    InfoChain chain;
    return info_read(dir, name, t, chain);
}

int read_info_file(const char *dir, const char *name, InfoFileEntry *booleans,
                   InfoFileEntry *numbers, InfoFileEntry *strings, InfoFileEntry *keys,
                   int keep_escapes)
{
    return read_info_file_part(dir, name, booleans, numbers, strings, keys, 0, keep_escapes);
}

void print_strings(const InfoFileEntry *strings)
{
    info_print(strings, [](const InfoFileEntry &e) -> const char * {
        // One more level of indirection than in print_keys, as the entry holds the address of the
        // caller's pointer.
        const char *v = *static_cast<char **>(e.value);
        return v ? unctrl_str(v) : nullptr;
    });
}

void print_keys(const InfoFileEntry *keys)
{
    info_print(keys, [](const InfoFileEntry &e) -> const char * {
        const char *v = static_cast<const char *>(e.value);
        return v && *v ? unctrl_str(v) : nullptr;
    });
}

void print_numbers(const InfoFileEntry *numbers)
{
    if (numbers == nullptr)
        return;
    // Numbers have no unset state, so each entry is printed. The 16-bit type must match the store
    // in info_assign.
    for (const InfoFileEntry *e = numbers; e->name; e++)
        std::fprintf(stderr, "%-15s %d\n", e->name, *static_cast<int16_t *>(e->value));
}

void print_bools(const InfoFileEntry *booleans)
{
    if (booleans == nullptr)
        return;
    // Read as 32 bits, the width info_entry writes.
    for (const InfoFileEntry *e = booleans; e->name; e++)
        std::fprintf(stderr, "%-15s %s\n", e->name,
                     *static_cast<int32_t *>(e->value) ? "true" : "false");
}
