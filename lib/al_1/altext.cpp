// Message text tables: the runtime library's table `al_text`, setting a
// table to its defaults, applying a language file
// ("lib/textinf/<prefix>text0<language>") to it, and dumping a table as a
// language file of its defaults.
//
// Every variable of a table points at a valid text: its default unless
// escape decoding or a language file changed it, in which case it points at
// a decoded copy kept in the base group for the life of the process (texts
// replaced earlier are never freed, since code may still hold them).
#include "lib/al_1/altext.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/escape.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/stream.h"

const char *AL_CANTOPEN;
const char *AL_UNEXEOL;
const char *AL_BADSETNO;
const char *AL_DISCARD;
const char *AL_IDENTICAL;
const char *AL_OVERLAP;
const char *AL_UNEXPEOF;
const char *AL_EMPTYSTR;
const char *AL_UNKENT;
const char *AL_RESNOTFND;
const char *AL_BADRESTYPE;
const char *AL_VRCN;
const char *AL_MAXVRC;
const char *AL_MAXRES;

TextTableEntry al_text[] = {
    {"AL_CANTOPEN", &AL_CANTOPEN, "Can't open %s: error %d\n"},
    {"AL_UNEXEOL", &AL_UNEXEOL, "Unexpected end of line at line %d in file %s\n"},
    {"AL_BADSETNO", &AL_BADSETNO, "Bad character set number at line %d of %s\n"},
    {"AL_DISCARD", &AL_DISCARD, "%s sequences: \"%s\" discarded\n"},
    {"AL_IDENTICAL", &AL_IDENTICAL, "Identical key: '%s'"},
    {"AL_OVERLAP", &AL_OVERLAP, "Overlapping key: '%s'"},
    {"AL_UNEXPEOF", &AL_UNEXPEOF, "Unexpected end of file at line %d in file %s"},
    {"AL_EMPTYSTR", &AL_EMPTYSTR, "Empty string at line %d in file %s"},
    {"AL_UNKENT", &AL_UNKENT, "Unknown entry at line %d in file %s (%s)"},
    {"AL_RESNOTFND", &AL_RESNOTFND, "Resource '%s' not found\n"},
    {"AL_BADRESTYPE", &AL_BADRESTYPE, "Bad resource type for '%s'\n"},
    {"AL_VRCN", &AL_VRCN, "resource n_vrc_path should be defined before vrc_path\n"},
    {"AL_MAXVRC", &AL_MAXVRC, "Too many or changed vrc_path entries, maximum %d according to n_vrc_path\n"},
    {"AL_MAXRES", &AL_MAXRES, "Can't add more resources. Limit is %d arrays\n"},
    {nullptr, nullptr, nullptr},
};

int init_text_array(TextTableEntry *table)
{
    for (TextTableEntry *entry = table; entry && entry->key; ++entry) {
        const char *text = entry->text ? entry->text : "";
        // Most texts hold no escape, control or four-byte character: they
        // decode to themselves and are taken as they are, without a copy
        // decoded to compare (every program start runs through its tables).
        if (!std::strpbrk(text, "\\^\x9b")) {
            *entry->variable = text;
            continue;
        }
        std::vector<char> decoded(std::strlen(text) + 1);
        make_string(text, decoded.data());
        if (std::strcmp(decoded.data(), text) == 0)
            *entry->variable = text;
        else
            *entry->variable = mal_strsave(decoded.data(), MAL_FLAG_BASE, 0);
    }
    return 0;
}

int init_default_al_text(void)
{
    static bool done = false;
    if (!done) {
        done = true;
        init_text_array(al_text);
    }
    return 1;
}

// ---- language files --------------------------------------------------------------------------

static constexpr int TEXT_LINE_READ = 510;    // characters read per line
static constexpr int TEXT_NAME_MAX = 256;     // characters of the file name in messages
static constexpr unsigned char TEXT_ZSS_LEAD = 0x9B;

class TextStream {
public:
    explicit TextStream(Stream *s) : s_(s) {}
    ~TextStream()
    {
        if (s_) sclose(s_);
    }
    TextStream(const TextStream &) = delete;
    TextStream &operator=(const TextStream &) = delete;
    Stream *get() const { return s_; }

private:
    Stream *s_;
};

static TextTableEntry *text_find(TextTableEntry *table, const std::string &key)
{
    for (TextTableEntry *entry = table; entry && entry->key; ++entry)
        if (key == entry->key) return entry;
    return nullptr;
}

enum class TextLine { Comment, Entry, NoEnd, BadChar };

// Splits one line into its key and the raw text between the quotes. A
// backslash keeps the next character inside the text (so an escaped quote
// does not close it) and a four-byte character is taken whole.
static TextLine text_parse_line(const char *line, std::string &key, std::string &raw)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(line);
    while (*p && std::isspace(*p)) ++p;
    if (*p == 0 || *p == '#') return TextLine::Comment;
    key.clear();
    while (*p && !std::isspace(*p)) key.push_back(static_cast<char>(*p++));
    while (*p && std::isspace(*p)) ++p;
    if (*p == 0) return TextLine::NoEnd;
    if (*p != '"') return TextLine::BadChar;
    ++p;
    raw.clear();
    while (*p) {
        if (*p == '"') return TextLine::Entry;
        int take = 1;
        if (*p == '\\' && p[1]) take = 2;
        else if (*p == TEXT_ZSS_LEAD) take = 4;
        for (int i = 0; i < take; ++i) {
            if (!p[i]) return TextLine::NoEnd;
            raw.push_back(static_cast<char>(p[i]));
        }
        p += take;
    }
    return TextLine::NoEnd;
}

int read_text_file(TextTableEntry *table, const char *prefix, int language)
{
    const char *forced = getvar("AL_TEXT_LANG");
    if (forced && *forced) language = static_cast<unsigned char>(*forced);
    TextStream in(open_vse_file("lib/textinf/%2.2stext0%c", prefix ? prefix : "", language));
    if (!in.get()) return -1;
    const char *opened = get_last_exploded_fname_ptr();
    std::string file = opened ? opened : "";
    if (file.size() > TEXT_NAME_MAX) file.resize(TEXT_NAME_MAX);

    char line[TEXT_LINE_READ + 1];
    std::string key, raw;
    for (int number = 1; sgets(line, sizeof line, in.get()); ++number) {
        switch (text_parse_line(line, key, raw)) {
        case TextLine::Comment: continue;
        case TextLine::NoEnd:
            log_mesg(__FILE__, __LINE__, "hashtext", 0, "Unexpected eof at %d of %s\n", number,
                     file.c_str());
            continue;
        case TextLine::BadChar:
            log_mesg(__FILE__, __LINE__, "hashtext", 0, "Unexpected char at %d of %s\n", number,
                     file.c_str());
            continue;
        case TextLine::Entry: break;
        }
        TextTableEntry *entry = text_find(table, key);
        if (!entry || !entry->variable) continue;
        std::vector<char> decoded(raw.size() + 1);
        make_string(raw.c_str(), decoded.data());
        const char *current = *entry->variable;
        if (!current || std::strcmp(current, decoded.data()) != 0)
            *entry->variable = mal_strsave(decoded.data(), MAL_FLAG_BASE, 0);
    }
    return 0;
}

// Prints the defaults as a language file. A double quote of a text is
// written escaped, so that the file reads back as the same text.
int dump_text(TextTableEntry *table)
{
    for (TextTableEntry *entry = table; entry && entry->key; ++entry) {
        char printable[128];
        to_ascii_len(entry->text ? entry->text : "", printable, 108, -1, 110);
        printable[110] = '\0';
        std::string quoted;
        for (const char *p = printable; *p; ++p) {
            if (*p == '"') quoted.push_back('\\');
            quoted.push_back(*p);
        }
        std::printf("%-15s \"%s\"\n", entry->key, quoted.c_str());
    }
    std::fflush(stdout);
    return 0;
}

void init_al_messages(int language)
{
    static int last_loaded = 0;
    if (language == last_loaded) return;
    init_default_al_text();
    read_text_file(al_text, "al", language);
    last_loaded = language;
}
