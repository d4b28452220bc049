// Key translation tables (see keytab.h).
//
// The file is read in one block and parsed into a working table of 256
// byte strings, which is then packed into one block with the entries in
// front of their bytes, so that the caller frees a table with one call.
#include "lib/al_1/keytab.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "lib/al_1/altext.h"
#include "lib/al_1/env.h"
#include "lib/al_1/escape.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/stream.h"

namespace {

// The row's index in the 256-entry working table is the character code, so the code is not stored
// here; empty bytes mean that no line set it.
struct WorkEntry {
    std::string bytes;
    int32_t set = 0;
};

bool keytab_valid_name(const char *name)
{
    // The name is pasted into a path list whose alternatives are separated by ';', so a ';', '$'
    // or '/' in it would change which files the list stands for.
    return name && *name && std::strchr(name, '/') == nullptr && std::strchr(name, ';') == nullptr &&
           std::strchr(name, '$') == nullptr && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}

// A program that runs with other rights than its user's takes no table
// directory from the user's environment.
bool keytab_setid()
{
    return getuid() != geteuid() || getgid() != getegid();
}

bool keytab_blank(char c) { return c == ' ' || c == '\t'; }
bool keytab_field_end(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The bytes of one field in escape notation.
std::string keytab_decode(const char *start, size_t len)
{
    // The count from make_string, not a terminating zero, sets the result's length, so a decoded
    // zero byte stays in the field. A count of zero or less gives an empty string.
    std::string text(start, len);
    std::vector<char> out(len + 1);
    int n = make_string(text.c_str(), out.data());
    return std::string(out.data(), size_t(n > 0 ? n : 0));
}

// With NLSINF set to "/n" and the name "abc", the list is "/n/abc;/n/a/abc"; when that fails the
// installation's directories are still tried. shown gets the first path alone, for the caller's
// messages.
Stream *keytab_open(const char *name, std::string *shown)
{
    const char *nlsinf = keytab_setid() ? nullptr : getvar("NLSINF");
    if (nlsinf && *nlsinf) {
        std::string list = std::string(nlsinf) + "/" + name + ";" + nlsinf + "/" + name[0] + "/" + name;
        *shown = std::string(nlsinf) + "/" + name;
        if (Stream *s = sopen(list.c_str(), "rt"))
            return s;
    } else {
        *shown = std::string("lib/nlsinf/") + name;
    }
    return open_vse_file("lib/nlsinf/%s;lib/nlsinf/%c/%s", name, name[0], name);
}

// A line holds a code, its sequence and an optional set number, split at blanks before decoding,
// so a blank inside a field has to be written as an escape. Text after the third field is ignored.
void keytab_parse(const std::string &text, const char *path, std::vector<WorkEntry> &work)
{
    int line = 0;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        // Blanks and empty lines before a line are no lines of their own.
        while (i < n && (keytab_blank(text[i]) || text[i] == '\n' || text[i] == '\r'))
            i++;
        if (i >= n)
            break;
        line++;
        size_t eol = text.find('\n', i);
        if (eol == std::string::npos)
            eol = n;
        // Leaving i on the newline is enough, because the skip at the top of the loop steps over
        // it.
        if (text[i] == '#' || text[i] == '!') {
            i = eol;
            continue;
        }
        size_t code_start = i;
        while (i < eol && !keytab_field_end(text[i]))
            i++;
        size_t code_end = i;
        while (i < eol && keytab_blank(text[i]))
            i++;
        if (i >= eol || text[i] == '\r') {
            log_mesg(__FILE__, __LINE__, "keytab", 0, AL_UNEXEOL, line, path);
            i = eol;
            continue;
        }
        size_t seq_start = i;
        while (i < eol && !keytab_field_end(text[i]))
            i++;
        size_t seq_end = i;
        while (i < eol && keytab_blank(text[i]))
            i++;
        size_t set_start = i;
        while (i < eol && !keytab_field_end(text[i]))
            i++;
        size_t set_end = i;
        i = eol;

        std::string code = keytab_decode(text.data() + code_start, code_end - code_start);
        std::string seq = keytab_decode(text.data() + seq_start, seq_end - seq_start);
        // A field that decodes to nothing drops the line without a message, since there is no code
        // to index by or no sequence to store.
        if (code.empty() || seq.empty())
            continue;
        int32_t set = 0;
        if (set_end > set_start) {
            // The set number is the decoded byte's own value: byte 3 selects set 3, while the
            // character '3' has the value 51, is logged and leaves set 0. The line's sequence is
            // stored either way.
            std::string s = keytab_decode(text.data() + set_start, set_end - set_start);
            unsigned char b = s.empty() ? 0 : static_cast<unsigned char>(s[0]);
            if (b > 9)
                log_mesg(__FILE__, __LINE__, "keytab", 0, AL_BADSETNO, line, path);
            else
                set = b;
        }
        // Only the first decoded byte is the code. The unsigned cast keeps codes 128 to 255 inside
        // the table where char is signed, and a later line for the same code replaces the earlier
        // one.
        WorkEntry &e = work[static_cast<unsigned char>(code[0])];
        e.bytes = seq;
        e.set = set;
    }
}

}  // namespace

KeyTable *get_tr_tbl(const char *name)
{
    init_default_al_text();
    if (!keytab_valid_name(name)) {
        log_mesg(__FILE__, __LINE__, "keytab", 0, "Invalid key table name '%s'", name ? name : "");
        return nullptr;
    }
    std::string shown;
    Stream *in = keytab_open(name, &shown);
    if (in == nullptr) {
        // errno is copied at once, before another call can change it.
        int err = errno;
        log_mesg(__FILE__, __LINE__, "keytab", 0, AL_CANTOPEN, shown.c_str(), err);
        return nullptr;
    }
    std::string text(KEYTAB_FILE_MAX, '\0');
    int got = sread_blok(text.data(), KEYTAB_FILE_MAX, in);
    sclose(in);
    // A failed or empty read still yields a table, with no sequence in its 256 entries; null is
    // kept for a bad name or a file that does not open.
    text.resize(size_t(got > 0 ? got : 0));
    text += '\n';

    std::vector<WorkEntry> work(256);
    keytab_parse(text, shown.c_str(), work);

    size_t total = 0;
    for (const WorkEntry &e : work)
        total += e.bytes.size();
    auto *table = static_cast<KeyTable *>(mal_allocater(long(sizeof(KeyTable) + total),
                                                        MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0));
    // The sequences start right behind the entries and the entry pointers lead into this same
    // block, so they die with the table and a plain copy of it would still point here.
    char *bytes = reinterpret_cast<char *>(table + 1);
    for (int c = 0; c < 256; c++) {
        const WorkEntry &w = work[size_t(c)];
        KeyTableEntry &e = table->entries[c];
        e.set = w.set;
        if (w.bytes.empty()) {
            e.length = 0;
            e.bytes = nullptr;
            continue;
        }
        e.length = int16_t(w.bytes.size());
        e.bytes = bytes;
        std::memcpy(bytes, w.bytes.data(), w.bytes.size());
        bytes += w.bytes.size();
    }
    return table;
}

// The first byte picks the list. The bytes are copied into the new node, so the caller may free
// its own afterwards.
void link_key(KeyLinkNode **heads, const char *bytes, int length, int code)
{
    if (length <= 0)
        return;
    KeyLinkNode **link = &heads[static_cast<unsigned char>(bytes[0])];
    for (; *link; link = &(*link)->next) {
        const KeyLinkNode *other = *link;
        // Equality over the shorter length means equal sequences or one being a prefix of the
        // other: "ab" against "abc" compares two bytes and is an overlap. As the list is sorted
        // and free of prefixes, a clash is met before the first greater sequence, where the search
        // stops.
        int shorter = length < other->length ? length : other->length;
        int cmp = std::memcmp(bytes, other->bytes, size_t(shorter));
        if (cmp == 0) {
            char shown[8192];
            std::string first(bytes, size_t(length < 79 ? length : 79));
            to_ascii_len(first.c_str(), shown, 10, int(first.size()), int(sizeof shown));
            log_mesg(__FILE__, __LINE__, "keytab", 0,
                     length == other->length ? AL_IDENTICAL : AL_OVERLAP, shown);
            return;
        }
        if (cmp < 0)
            break;
    }
    auto *node = static_cast<KeyLinkNode *>(
        mal_allocater(sizeof(KeyLinkNode), MAL_FLAG_BASE | MAL_FLAG_ZERO, 0));
    node->bytes = static_cast<char *>(mal_allocater(length, MAL_FLAG_BASE | MAL_FLAG_ZERO, 0));
    std::memcpy(node->bytes, bytes, size_t(length));
    node->length = int16_t(length);
    node->code = int16_t(code);
    // link is the slot that led here, a head or a node's next, so inserting at the front, in the
    // middle and at the end is the same step.
    node->next = *link;
    *link = node;
}

void cvt_tr_table_to_keylink_tables(const KeyTable *table, KeyLinkNode **single,
                                    KeyLinkNode **multi)
{
    // Codes are entered in ascending order, so when two codes share a sequence the lower one is
    // kept and the higher one is logged by link_key.
    for (int c = 0; c < 256; c++) {
        const KeyTableEntry &e = table->entries[c];
        if (e.length <= 0)
            continue;
        link_key(e.length == 1 ? single : multi, e.bytes, e.length, c);
    }
}

int load_input_tables(const char *name, KeyLinkNode **single, KeyLinkNode **multi)
{
    KeyTable *table = get_tr_tbl(name);
    if (table == nullptr)
        return -1;
    // New sequences join those already in the lists, so several tables can be loaded into the same
    // heads; the table can go afterwards because link_key made copies.
    cvt_tr_table_to_keylink_tables(table, single, multi);
    mal_free(table);
    return 0;
}
