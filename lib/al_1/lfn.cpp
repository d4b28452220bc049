// Logical file names and file-device tables.
//
// _explode_fname walks the ';' alternatives of a name one candidate per
// call; a kind alternative ("F_OBJ:order") asks explode_name for one
// directory of its table per attempt, a path alternative is expanded once.
// Tables are text files below the installation root, read once and kept
// sorted by key for a binary search.
//
// Invariants: the find_path cursor and the current table of path_node are
// module-wide, so one iteration finishes its attempts before another
// starts; every text written into a caller's buffer fits EXPLODE_PATH_MAX
// bytes, or the call fails.
#include "lib/al_1/lfn.h"

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/resource.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/user.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// The third value is the length of the name, which lfn_match_kind compares before it expects a
// colon. A new kind needs the right length here and its own path format in explode_name.
const ExplodeKind explode_list[7] = {
    {"F_OBJ", F_OBJ, 5},  {"F_FORM", F_FORM, 6}, {"F_MENU", F_MENU, 6}, {"F_BRDD", F_BRDD, 6},
    {"F_SRC", F_SRC, 5},  {"F_AUD", F_AUD, 5},   {"F_TABL", F_TABL, 6},
};

static constexpr int LFN_TRACE_BIT = 0x400;
static constexpr int LFN_ALLOC_ID = 33;
static constexpr size_t LFN_VARNAME_MAX = 127;
static constexpr size_t LFN_LINE_MAX = 4096;

// The count of -1 makes path_node find nothing until a load succeeds. Tables for further
// combinations are chained behind this head, while the audit and ISAM heads stand alone.
static FileDeviceTable lfn_filedev_head = {nullptr, -1, "", "", 0, nullptr};
static FileDeviceTable lfn_auditdev_head = {nullptr, -1, "", "", 0, nullptr};
static FileDeviceTable lfn_isamdev_head = {nullptr, -1, "", "", 0, nullptr};

// The table whose items path_node searches, and the find_path cursor.
static FileDeviceTable *lfn_current_table;
// Points into the directory text of the item found by init_path, at the next directory to hand
// out; null when the list is used up or nothing matched.
static const char *lfn_path_cursor;

static void lfn_trace(const char *format, const char *text)
{
    if (DEBUG_LEVEL & LFN_TRACE_BIT)
        std::fprintf(stderr, format, text);
}

// Writes into out (EXPLODE_PATH_MAX bytes); 0 when the text did not fit.
__attribute__((format(printf, 2, 3))) static int lfn_format(char *out, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(out, EXPLODE_PATH_MAX, format, ap);
    va_end(ap);
    // vsnprintf returns the length it needed, so a result equal to EXPLODE_PATH_MAX has already
    // lost its last character. The buffer is emptied so that no cut path can be used.
    if (n < 0 || n >= EXPLODE_PATH_MAX) {
        out[0] = '\0';
        return 0;
    }
    return 1;
}

// Text that is too long is cut without notice and the result is always terminated. size must be at
// least 1, since size - 1 would wrap at 0.
static void lfn_copy(char *out, size_t size, std::string_view text)
{
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// The result is a view into the caller's text and is valid only as long as that text is unchanged.
static std::string_view lfn_rstrip(std::string_view s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

static std::string_view lfn_strip(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    return lfn_rstrip(s);
}

// --- expansion of ${NAME} references ----------------------------------------------

static bool lfn_expand(std::string_view path, std::string &out, int mode)
{
    out.clear();
    bool remote = false;  // between a '!' and the next ':'
    for (size_t i = 0; i < path.size(); i++) {
        char c = path[i];
        if (c == '!')
            remote = true;
        else if (c == ':')
            remote = false;
        // References after a '!' are copied as they stand, for the other host to resolve: in
        // "h!${A}/x:${B}/y" only ${B} is replaced here. A '$' without a brace is plain text.
        if (remote || c != '$' || i + 1 >= path.size() || path[i + 1] != '{') {
            out += c;
            continue;
        }
        size_t close = path.find('}', i + 2);
        if (close == std::string_view::npos)
            return false;
        std::string name(path.substr(i + 2, close - i - 2));
        if (name.size() > LFN_VARNAME_MAX)
            name.resize(LFN_VARNAME_MAX);
        const char *value;
        if (name == "VSE")
            value = get_vse_ex(mode);
        else if (name == "VSE_TMP")
            value = get_vse_tmp_ex(mode);
        else
            value = getvar(name.c_str());
        // An unset variable fails the whole expansion, as does a missing brace, rather than
        // leaving a path with a gap in it.
        if (!value)
            return false;
        // The value goes straight to the output and is not scanned again, so references inside it
        // are not expanded and a ':' or '!' in it does not change remote.
        out += value;
        i = close;
    }
    return true;
}

// out must hold EXPLODE_PATH_MAX bytes and must not be the same buffer as path, because it is
// emptied before path is read. It stays empty on failure.
int _expand_fname(const char *path, char *out, int mode)
{
    if (!out)
        return 0;
    out[0] = '\0';
    if (!path)
        return 0;
    std::string result;
    if (!lfn_expand(path, result, mode) || result.size() >= EXPLODE_PATH_MAX)
        return 0;
    std::memcpy(out, result.c_str(), result.size() + 1);
    return 1;
}

int expand_fname(const char *path, char *out)
{
    return _expand_fname(path, out, 0);
}

int expand_fname_ex(const char *path, char *out, int mode)
{
    return _expand_fname(path, out, mode);
}

// --- tables ------------------------------------------------------------------------------

int compar(const void *a, const void *b)
{
    // init_filepath sorts and path_node searches with this one order, so a change here must suit
    // both. With duplicate keys it is not defined which item the search returns.
    const char *ka = static_cast<const FileDeviceItem *>(a)->key;
    const char *kb = static_cast<const FileDeviceItem *>(b)->key;
    int d = static_cast<unsigned char>(ka[0]) - static_cast<unsigned char>(kb[0]);
    return d ? d : std::strcmp(ka, kb);
}

// One line of a table: user list, keys, company field and directories.
struct LfnLine {
    std::vector<std::string> keys;  // full item keys
    std::string dirs;
};

// Splits one expanded line; false when the line does not apply or is bad.
static bool lfn_parse_line(std::string_view line, int definition_format, LfnLine &out)
{
    // In definition format, for user u2, "{u1,u2}art,inv:100:/d" gives the keys "{u2}art|100" and
    // "{u2}inv|100", both with the directory text "/d". Without that format the company field is
    // absent and the keys have no '|' part.
    line = lfn_strip(line);
    if (line.find(':') == std::string_view::npos)
        return false;
    std::string user_prefix;
    if (!line.empty() && line.front() == '{') {
        size_t close = line.find('}');
        if (close == std::string_view::npos)
            return false;
        std::string_view users = line.substr(1, close - 1);
        bool mine = false;
        std::string_view me = user_info.user_name;
        while (!users.empty()) {
            size_t comma = users.find(',');
            std::string_view u = lfn_strip(users.substr(0, comma));
            if (!u.empty() && u == me)
                mine = true;
            if (comma == std::string_view::npos)
                break;
            users.remove_prefix(comma + 1);
        }
        // Lines for other users are dropped while loading, so the finished table suits only the
        // current user. An empty list "{}" matches nobody.
        if (!mine)
            return false;
        user_prefix = "{" + std::string(me) + "}";
        line = lfn_strip(line.substr(close + 1));
    }
    // The colon is searched again because the one found above may have been inside the user list.
    size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return false;
    std::string_view keys = line.substr(0, colon);
    std::string_view rest = line.substr(colon + 1);
    std::string company;
    if (definition_format) {
        size_t c2 = rest.find(':');
        if (c2 == std::string_view::npos)
            return false;
        std::string_view field = lfn_strip(rest.substr(0, c2));
        // "|*" is the entry for any company; init_path tries it right after the key with the exact
        // company number.
        if (field == "*") {
            company = "|*";
        } else if (field.size() == 3 && std::isdigit(static_cast<unsigned char>(field[0])) &&
                   std::isdigit(static_cast<unsigned char>(field[1])) &&
                   std::isdigit(static_cast<unsigned char>(field[2]))) {
            char buf[8];
            // The same "|%03d" form is used by init_path, and the two must agree because keys are
            // compared as text.
            std::snprintf(buf, sizeof buf, "|%03d", std::atoi(std::string(field).c_str()));
            company = buf;
        } else {
            return false;
        }
        rest = rest.substr(c2 + 1);
    }
    // The directories stay one text with their colons; find_path cuts one off per attempt.
    out.dirs = std::string(lfn_strip(rest));
    out.keys.clear();
    while (true) {
        size_t comma = keys.find(',');
        std::string_view k = lfn_strip(keys.substr(0, comma));
        if (!k.empty())
            out.keys.push_back(user_prefix + std::string(k) + company);
        if (comma == std::string_view::npos)
            break;
        keys.remove_prefix(comma + 1);
    }
    return !out.keys.empty();
}

// Fills a table from its file and returns 0, or returns -1 with the table untouched.
// definition_format expects the company field in each line, and no_remote refuses a table that
// lives on another host.
int init_filepath(FileDeviceTable *table, const char *path, int definition_format, int no_remote)
{
    if (!table || !path)
        return -1;
    Stream *s = open_vse_file("%s", path);
    if (!s) {
        log_mesg(__FILE__, __LINE__, "init filedev", 0, "Can not open '%s' error %d", path, errno);
        return -1;
    }
    if (const char *bang = std::strchr(last_exploded_fname, '!')) {
        // The table lives on another host: its components are resolved
        // there, so the file is not read here.
        sclose(s);
        if (no_remote)
            return -1;
        // From "h1!/lib/x" the host becomes "h1". explode_name tests this field before it looks
        // for directories, so the empty item list is not searched.
        lfn_copy(table->host, sizeof table->host,
                 std::string_view(last_exploded_fname, static_cast<size_t>(bang - last_exploded_fname)));
        table->items = nullptr;
        table->count = 0;
        table->loaded = 1;
        return 0;
    }
    std::vector<LfnLine> lines;
    std::vector<char> buf(LFN_LINE_MAX);
    while (sgets(buf.data(), static_cast<int>(buf.size()), s)) {
        if (buf[0] == '#')
            continue;
        std::string expanded;
        // Expansion comes before the line is split, so a variable may hold several directories
        // separated by colons. A line with an unset variable is skipped and the rest of the table
        // still loads.
        if (!lfn_expand(buf.data(), expanded, 0))
            continue;
        LfnLine line;
        if (lfn_parse_line(expanded, definition_format, line))
            lines.push_back(std::move(line));
    }
    sclose(s);
    // There is one item per key, not per line: two lines with three and one keys make four items.
    size_t count = 0;
    for (const LfnLine &l : lines)
        count += l.keys.size();
    FileDeviceItem *items = nullptr;
    if (count) {
        items = static_cast<FileDeviceItem *>(
            mal_allocater(static_cast<long>(count * sizeof(FileDeviceItem)), MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, LFN_ALLOC_ID));
        std::map<std::string, char *> shared;  // equal directory texts share one copy
        size_t n = 0;
        for (const LfnLine &l : lines) {
            // The map creates a missing entry with a null pointer, and the reference lets the new
            // copy be stored for later lines with the same text.
            char *&dirs = shared[l.dirs];
            if (!dirs)
                dirs = mal_strsave(l.dirs.c_str(), MAL_FLAG_OWN | MAL_FLAG_HEADER, 0);
            for (const std::string &k : l.keys) {
                items[n].dirs = dirs;
                items[n].key = mal_strsave(k.c_str(), MAL_FLAG_OWN | MAL_FLAG_HEADER, 0);
                n++;
            }
        }
        // path_node's binary search depends on this order.
        std::qsort(items, count, sizeof(FileDeviceItem), compar);
    }
    table->items = items;
    table->count = static_cast<int>(count);
    table->host[0] = '\0';
    // Set even when no line applied, so an empty table counts as loaded and its file is not read
    // again.
    table->loaded = 1;
    return 0;
}

// The head holds the table of the user's own combination and other combinations are chained behind
// it, each read once. An empty combination means the head's.
FileDeviceTable *load_filedev(FileDeviceTable *head, const char *combination)
{
    if (!head)
        head = &lfn_filedev_head;
    if (!head->loaded) {
        lfn_copy(head->combination, sizeof head->combination, user_info.pacc);
        char path[512];
        std::snprintf(path, sizeof path, "lib/fd%s.%s", get_release(), head->combination);
        // A failure leaves loaded unset, so the next call tries the file again; it does not keep a
        // different combination from being loaded below.
        if (init_filepath(head, path, 0, 0) != 0)
            head->count = -1;
    }
    if (!combination || !*combination || std::strcmp(combination, head->combination) == 0)
        return head->loaded ? head : nullptr;
    FileDeviceTable *last = head;
    for (FileDeviceTable *t = head->next; t; t = t->next) {
        if (std::strcmp(t->combination, combination) == 0)
            return t->loaded ? t : nullptr;
        last = t;
    }
    auto *t = static_cast<FileDeviceTable *>(mal_allocater(sizeof(FileDeviceTable), MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, LFN_ALLOC_ID));
    t->count = -1;
    lfn_copy(t->combination, sizeof t->combination, combination);
    char path[512];
    std::snprintf(path, sizeof path, "lib/fd%s.%s", get_release(), t->combination);
    // The table joins the chain only after a successful load, so a failed combination leaves no
    // trace and is tried again next time.
    if (init_filepath(t, path, 0, 0) != 0) {
        mal_free(t);
        return nullptr;
    }
    last->next = t;
    return t;
}

FileDeviceTable *load_auditdev(FileDeviceTable *head, const char *file)
{
    if (!head || !file)
        return nullptr;
    if (!head->loaded) {
        char path[512];
        std::snprintf(path, sizeof path, "lib/%s%s", file, get_release());
        // Both ones matter: these files carry a company field, and a table found on another host
        // is refused. After a failure loaded stays unset and the next call tries again.
        if (init_filepath(head, path, 1, 1) != 0) {
            head->count = -1;
            return nullptr;
        }
    }
    return head;
}

// --- directory lists -------------------------------------------------------------------

FileDeviceItem *path_node(const char *key)
{
    // Searches the table that init_path made current, so it has to run first. The count test
    // covers both a table not loaded (-1) and an empty or remote one (0).
    FileDeviceTable *t = lfn_current_table;
    if (!t || !key || t->count <= 0)
        return nullptr;
    // The cast only satisfies the item's type; compar does not write to the key.
    char *k = const_cast<char *>(key);
    FileDeviceItem probe = {nullptr, k};
    return static_cast<FileDeviceItem *>(
        std::bsearch(&probe, t->items, static_cast<size_t>(t->count), sizeof(FileDeviceItem), compar));
}

// Looks the key up with the user's prefix first, then without.
static FileDeviceItem *lfn_lookup(const std::string &key)
{
    if (user_info.user_name[0]) {
        std::string mine = "{" + std::string(user_info.user_name) + "}" + key;
        if (FileDeviceItem *item = path_node(mine.c_str()))
            return item;
    }
    return path_node(key.c_str());
}

int init_path(const char *name, FileDeviceTable *table, int company)
{
    lfn_current_table = table;
    // Cleared before the search so that a name without a match cannot continue on the previous
    // name's directories.
    lfn_path_cursor = nullptr;
    if (!name || !table)
        return 0;
    std::string n = name;
    auto part = [&](size_t from, size_t len) { return from < n.size() ? n.substr(from, len) : std::string(); };
    std::vector<std::string> keys;
    if (company < 0) {
        // Keys go from exact to general. For "otdabc123" they are "otdabc123", "otdabc", "otd",
        // "?tdabc", "?td", "o" and "*"; the '?' is an ordinary character that stands in the
        // table's key, not a pattern.
        keys = {n, part(0, 6), part(0, 3), "?" + part(1, 5), "?" + part(1, 2), part(0, 1), "*"};
    } else {
        char c[16];
        std::snprintf(c, sizeof c, "|%03d", company);
        // For "tdabc123" and company 7 the order is "tdabc123|007", "tdabc123|*", "tdabc|007",
        // "tdabc|*", "td|007", "td|*", "*|007" and "*|*", so a closer name wins over a closer
        // company.
        keys = {n + c, n + "|*", part(0, 5) + c, part(0, 5) + "|*", part(0, 2) + c, part(0, 2) + "|*",
                std::string("*") + c, "*|*"};
    }
    // The first match ends the search and its directories are not merged with those of more
    // general keys. Both user forms of a key are tried before the next key, so an exact general
    // entry beats the user's entry for a shorter prefix.
    for (const std::string &key : keys) {
        if (FileDeviceItem *item = lfn_lookup(key)) {
            lfn_path_cursor = item->dirs;
            return 1;
        }
    }
    return 0;
}

// Attempt 0 looks the name up; later attempts only move the cursor on and ignore name and table.
// With the list "/a:/b", attempts 0, 1 and 2 give "/a", "/b" and 0.
int find_path(const char *name, char *out, int attempt, FileDeviceTable *table, int company)
{
    out[0] = '\0';
    if (attempt == 0 && !init_path(name, table, company))
        return 0;
    if (!lfn_path_cursor)
        return 0;
    std::string dir;
    const char *p = lfn_path_cursor;
    for (; *p && *p != ':'; p++) {
        // A '#' becomes the company number in three digits, so "/d#" gives "/d007" for company 7;
        // a negative company stands for the user's own.
        if (*p == '#') {
            char c[16];
            std::snprintf(c, sizeof c, "%03d", company < 0 ? user_info.compnr : company);
            dir += c;
        } else {
            dir += *p;
        }
    }
    lfn_path_cursor = *p ? p + 1 : nullptr;
    // The stripped view points into dir itself, so it is copied to a new string before dir is
    // replaced.
    dir = std::string(lfn_strip(dir));
    if (dir.size() >= EXPLODE_PATH_MAX)
        return 0;
    std::memcpy(out, dir.c_str(), dir.size() + 1);
    // A blank directory counts as a failure, so a result of 1 promises at least one character,
    // which explode_name relies on.
    return out[0] ? 1 : 0;
}

// --- one candidate -----------------------------------------------------------------------

static const ExplodeKind *lfn_kind(int kind)
{
    for (const ExplodeKind &k : explode_list)
        if (k.bit == kind)
            return &k;
    return nullptr;
}

// Builds the candidate for one attempt, counted from 1, and returns 0 when there is none.
// Candidates that do not come from a directory list are given on attempt 1 only; otherwise the
// iterator would get them again without end.
int explode_name(FileDeviceTable *table, const char *name_in, char *out, int kind, int attempt,
                 int company, const char *host)
{
    out[0] = '\0';
    if (!name_in)
        return 0;
    if (std::strchr(name_in, '/'))
        return attempt == 1 ? lfn_format(out, "%s", name_in) : 0;
    std::string name(lfn_rstrip(name_in));
    // Another host gets the name as it came in, since it splits off the language itself.
    std::string original = name;
    std::string lang;
    if (kind == F_FORM || kind == F_MENU) {
        // A form or menu name of more than 15 characters carries its language as the last one:
        // "ptdabc123" padded to 15 and followed by "2" gives the name "ptdabc123" and language
        // "2". Shorter names take the user's language, if one is set.
        if (name.size() > 15) {
            lang = name.substr(name.size() - 1);
            name.pop_back();
            name = std::string(lfn_rstrip(name));
        } else if (user_info.language) {
            lang = std::string(1, user_info.language);
        }
    } else if (kind == F_OBJ && !name.empty() && name[0] == 'r') {
        // "rtdabc1232" becomes the object name "otdabc123" with language "2".
        lang = name.substr(name.size() - 1);
        name.pop_back();
        if (!name.empty())
            name[0] = 'o';
    }
    if (name.empty())
        return 0;
    const ExplodeKind *k = lfn_kind(kind);
    if (!k || (kind == F_OBJ && (name.empty() || name[0] != 'o')))
        return attempt == 1 ? lfn_format(out, "%s", name.c_str()) : 0;
    const char *from4 = name.size() > 3 ? name.c_str() + 3 : "";
    bool table_kind = kind == F_AUD || kind == F_TABL;
    if (table_kind) {
        // A nine-character table name loses its first character, "ttdabc123" becoming "tdabc123".
        // The erase shifts the text, so from4 is set again below and is then "abc123".
        if (name.size() == 9)
            name.erase(0, 1);
        from4 = name.size() > 2 ? name.c_str() + 2 : "";  // the table from its third character
        // With a host given in the name itself no table is consulted: an audit name is passed on
        // as "h1!{cnum=100}F_AUD:tdabc123", and an ISAM name has no remote form.
        if (host && *host) {
            if (kind == F_TABL || attempt != 1)
                return 0;
            return lfn_format(out, "%s!{cnum=%d}F_AUD:%s", host, company, name.c_str());
        }
    }
    // When the table is on another host the answer is a logical name for that host, with the
    // combination passed along so that it uses the same table.
    if (table && table->host[0]) {
        if (attempt != 1)
            return 0;
        switch (kind) {
        case F_FORM:
        case F_MENU:
            // Padding to 15 puts the language in the sixteenth place, where the length test above
            // finds it when the name is split again.
            return lfn_format(out, "%s!{package=%s}%s:%-*s%s", table->host, table->combination, k->name, 15,
                              name.c_str(), lang.c_str());
        case F_AUD:
        case F_TABL:
            return 0;
        default:
            return lfn_format(out, "%s!{package=%s}%s:%s", table->host, table->combination, k->name,
                              original.c_str());
        }
    }
    // These kinds use only the first directory of their list.
    if ((kind == F_BRDD || table_kind) && attempt != 1)
        return 0;
    char dir[EXPLODE_PATH_MAX];
    // find_path counts attempts from 0. The -1 for the other kinds selects the keys without a
    // company part.
    if (!find_path(name.c_str(), dir, attempt - 1, table, table_kind ? company : -1))
        return 0;
    size_t dirlen = std::strlen(dir);
    if (table_kind && std::strchr(dir, '!')) {
        if (kind == F_TABL)
            return 0;
        return lfn_format(out, "%s{cnum=%d}F_AUD:%s", dir, company, name.c_str());
    }
    // find_path returned 1, so dir is not empty and this index is valid. A directory ending in '!'
    // is a host, which gets a logical name instead of a path.
    if (dir[dirlen - 1] == '!') {
        const char *comb = table ? table->combination : "";
        if (kind == F_FORM || kind == F_MENU)
            return lfn_format(out, "%s{package=%s}%s:%-*s%s", dir, comb, k->name, 15, name.c_str(), lang.c_str());
        return lfn_format(out, "%s{package=%s}%s:%s", dir, comb, k->name, original.c_str());
    }
    const char *n = name.c_str();
    const char *l = lang.c_str();
    switch (kind) {
    case F_OBJ:
        // With "/d", the name "otdabc123" and language "2" this gives "/d/otdabc2/oabc1232": the
        // directory takes the first six characters, the file the part from the fourth on, and both
        // end in the language.
        return lfn_format(out, "%s/%.6s%s/o%s%s", dir, n, l, from4, l);
    case F_FORM:
    case F_MENU:
        return lfn_format(out, "%s/%.6s%s/%c%s%s", dir, n, l, n[0], from4, l);
    case F_BRDD:
        return lfn_format(out, "%s/%.6s/%s", dir, n, n);
    case F_SRC:
        return lfn_format(out, "%s/%.6s/%c%s", dir, n, n[0], from4);
    case F_AUD:
        // For "tdabc123" and company 100 this is "/d/atdabc/aabc123100.inf"; the ISAM form below
        // gives "/d/ttdabc/tabc123100".
        return lfn_format(out, "%s/a%.5s/a%s%03d.inf", dir, n, from4, company);
    case F_TABL:
        return lfn_format(out, "%s/t%.5s/t%s%03d", dir, n, from4, company);
    }
    return 0;
}

// --- the iterator --------------------------------------------------------------------------

// Parses the leading option groups; returns the text after them.
static const char *lfn_parse_options(const char *name, ExplodeState *st)
{
    // Groups may come in any order and may repeat, the last value winning. The first text that is
    // no known group starts the name, even if it begins with a brace.
    const char *p = name;
    for (;;) {
        if (std::strncmp(p, "{nolog}", 7) == 0) {
            st->options |= EXPLODE_NOLOG;
            p += 7;
        } else if (std::strncmp(p, "{nosyslog}", 10) == 0) {
            st->options |= EXPLODE_NOSYSLOG;
            p += 10;
        } else if (std::strncmp(p, "{nofdlog}", 9) == 0) {
            st->options |= EXPLODE_NOFDLOG;
            p += 9;
        } else if (std::strncmp(p, "{package=", 9) == 0) {
            p += 9;
            const char *close = std::strchr(p, '}');
            if (!close)
                return p;  // without its brace the rest is the name
            lfn_copy(st->combination, sizeof st->combination,
                     std::string_view(p, static_cast<size_t>(close - p)));
            p = close + 1;
        } else if (std::strncmp(p, "{cnum=", 6) == 0) {
            p += 6;
            const char *close = std::strchr(p, '}');
            if (!close)
                return p;
            int company = std::atoi(std::string(p, static_cast<size_t>(close - p)).c_str());
            // A company of -1 stands for the user's own; text that is not a number gives 0 through
            // atoi.
            st->company = company == -1 ? user_info.compnr : company;
            p = close + 1;
        } else {
            return p;
        }
    }
}

// The table of a kind, loaded on first need.
static FileDeviceTable *lfn_table_for(int kind, const ExplodeState *st)
{
    // Audit and ISAM definitions do not depend on the combination, so a {package=} option has no
    // effect on them.
    if (kind == F_AUD)
        return load_auditdev(&lfn_auditdev_head, "auditdef");
    if (kind == F_TABL)
        return load_auditdev(&lfn_isamdev_head, "isamdef");
    return load_filedev(&lfn_filedev_head, st->combination);
}

// Finds the kind of an alternative (after an optional host and '!');
// the host goes to st->host and *rest points behind the kind's colon.
static int lfn_match_kind(std::string_view alt, ExplodeState *st, size_t *rest)
{
    size_t start = 0;
    st->host[0] = '\0';
    size_t bang = alt.find('!');
    size_t colon = alt.find(':');
    // The '!' has to come before the first colon, or it belongs to the path. "h1!F_AUD:x" gives
    // the host "h1" and a rest of 9, the offset of "x".
    if (bang != std::string_view::npos && bang < colon && bang < sizeof st->host) {
        lfn_copy(st->host, sizeof st->host, alt.substr(0, bang));
        start = bang + 1;
    }
    for (const ExplodeKind &k : explode_list) {
        std::string_view s = alt.substr(start);
        if (s.size() > static_cast<size_t>(k.length) && s.substr(0, static_cast<size_t>(k.length)) == k.name &&
            s[static_cast<size_t>(k.length)] == ':') {
            *rest = start + static_cast<size_t>(k.length) + 1;
            return k.bit;
        }
    }
    // Without a kind the alternative is a plain path that keeps its host part in the text, so the
    // host field must not hold it as well.
    st->host[0] = '\0';
    return 0;
}

// The caller zeroes the state before the first call and passes it unchanged to the next ones. name
// must stay in place during the iteration, because current points into it.
int _explode_fname(const char *caller, const char *name, char *out, int done, ExplodeState *st)
{
    if (!st || !name)
        return 0;
    // Zero options mark a fresh state; EXPLODE_STARTED keeps them from being zero again, so the
    // setup runs once.
    if (st->options == 0) {
        std::memset(st, 0, sizeof *st);
        st->company = user_info.compnr;
        st->options = EXPLODE_STARTED;
        lfn_trace("_explode_fname :(%s)\n", name);
        st->current = lfn_parse_options(name, st);
    }
    if (done || !st->current)
        return 0;
    for (;;) {
        // tried is still set when the last attempt gave nothing or the alternative was a path, and
        // both mean moving on. A candidate from a kind clears it, so the next call asks the same
        // alternative for its next directory.
        if (st->tried) {
            st->tried = 0;
            st->in_progress = 0;
            const char *semi = std::strchr(st->current, ';');
            st->current = semi ? semi + 1 : nullptr;
            if (!st->current)
                break;
        }
        const char *semi = std::strchr(st->current, ';');
        std::string_view alt = lfn_rstrip(std::string_view(
            st->current, semi ? static_cast<size_t>(semi - st->current) : std::strlen(st->current)));
        // The attempt count and kind belong to one alternative and start afresh with each.
        if (!st->in_progress) {
            st->in_progress = 1;
            st->attempt = 0;
            st->kind = 0;
            st->text_offset = 0;
            size_t rest = 0;
            if (alt.find(':') != std::string_view::npos)
                st->kind = lfn_match_kind(alt, st, &rest);
            if (st->kind) {
                st->had_kind = 1;
                st->text_offset = static_cast<int>(rest);
            }
        }
        st->tried = 1;
        // The host part and the kind are not part of the component's name.
        std::string text(alt.substr(static_cast<size_t>(st->text_offset)));
        if (!st->kind || text.find('/') != std::string::npos) {
            // A path whose variables cannot be expanded is passed over in favour of the next
            // alternative.
            if (st->attempt++ == 0 && _expand_fname(text.c_str(), out, 0))
                break;
            continue;
        }
        // Loading a table opens files; the error the caller's last open left
        // decides the closing message, so keep it.
        int caller_errno = errno;
        FileDeviceTable *table = lfn_table_for(st->kind, st);
        errno = caller_errno;
        // Without a table the iteration ends here, even if more alternatives follow, and the
        // closing message is not written.
        if (!table) {
            st->current = nullptr;
            return 0;
        }
        st->table = table;
        st->attempt++;
        if (!explode_name(table, text.c_str(), out, st->kind, st->attempt, st->company, st->host))
            continue;
        st->tried = 0;
        break;
    }
    if (!st->current) {
        out[0] = '\0';
        if (st->options & EXPLODE_NOLOG)
            return 0;
        // errno is the result of the caller's attempt to use the last candidate. A missing file
        // means that no definition led to one, which is reported only if a kind was used; other
        // values are reported as an error.
        if (errno == 0 || errno == ENOENT || errno == EEXIST) {
            if (st->had_kind && !(st->options & EXPLODE_NOFDLOG))
                log_mesg(__FILE__, __LINE__, caller ? caller : "explode", 0,
                         "\nNo definition in definition file for %s(%s, %s)", caller ? caller : "", name,
                         st->last);
        } else if (!(st->options & EXPLODE_NOSYSLOG)) {
            log_mesg(__FILE__, __LINE__, caller ? caller : "explode", 0, "\nError during %s(%s, %s)",
                     caller ? caller : "", name, st->last);
        }
        return 0;
    }
    lfn_copy(st->last, sizeof st->last, out);
    // Cleared so that the next call sees only what the caller's use of this candidate left. Other
    // calls made in between that set errno would change the closing message.
    errno = 0;
    lfn_trace("_explode :(%s)\n", out);
    return 1;
}

// --- audit and ISAM files -----------------------------------------------------------------

int explode_aname(const char *table_name, char *out, int company)
{
    if (!out)
        return 0;
    out[0] = '\0';
    if (!table_name)
        return 0;
    std::string lower = table_name;
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    char logical[EXPLODE_PATH_MAX];
    // The company travels as an option in the name, so -1 selects the user's own company here too.
    if (!lfn_format(logical, "{cnum=%d}F_AUD:%s", company, lower.c_str()))
        return 0;
    ExplodeState st{};
    int found = _explode_fname("explode_aname", logical, out, 0, &st);
    char rest[EXPLODE_PATH_MAX];
    // With done set the call returns before it writes a candidate, and out keeps the first result.
    _explode_fname("explode_aname", logical, rest, 1, &st);
    return found;
}

int explode_tname(const char *table_name, char *out)
{
    if (!out)
        return 0;
    out[0] = '\0';
    if (!table_name)
        return 0;
    char logical[EXPLODE_PATH_MAX];
    // No company is given, so the state's default, the user's company, is used. The name keeps its
    // case, unlike in explode_aname.
    if (!lfn_format(logical, "F_TABL:%s", table_name))
        return 0;
    ExplodeState st{};
    if (_explode_fname("explode_tname", logical, out, 0, &st))
        return 1;
    out[0] = '\0';
    return 0;
}
