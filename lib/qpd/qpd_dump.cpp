// Dictionary dumps: reads table dumps and domain lists into the model of
// qpd.h, with the hidden columns, the index columns and the default row.
//
// A dump is read whole into lines first (each at most 8190 characters, as the
// stream line reader hands them), so counting sections never re-reads the
// file and no lookup runs past the end of what was read. Every fixed limit
// of a dump is checked while reading: past one the load fails with 512 and a
// log line, never with an overflow.
#include "lib/qpd/qpd.h"
#include "lib/qpd/qpd_int.h"

#include "lib/al_1/debug.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/user.h"
#include "lib/al_1/rstream.h"
#include "lib/al_1/table.h"
#include "lib/yy_1/yy.h"
#include "shm/shm.h"
#include "shm/shmdir.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

// Path resolved by the latest sopen or get_explode_fname. Any further open may replace it, so the
// code below tests or copies it before it reads anything that can open another file, such as a
// domain list.
extern char last_exploded_fname[STREAM_FNAME_SIZE];

namespace {

// Width of one entry in a name list. Entries carry no separator, so qpd_name_list finds them by
// stepping this many characters.
constexpr int QPD_NAME_FIELD = 17;
// Limit on the names of combined column parts, summed over the whole table with one extra byte for
// each name.
constexpr int QPD_MAX_PART_BYTES = 2048;
constexpr int QPD_MAX_DEFAULT = 3103;
// Limit on the 16-bit numbers in a table's relation block, the counts inside it included. A column
// index stored in the block must be below it too.
constexpr int QPD_MAX_RELATION = 1024;
constexpr int QPD_MAX_COLUMN_NAME = 20;

// The lines of one dump and a read position.
struct DumpLines {
    // One element for each line read. The section readers move pos forward past the lines they
    // take and leave it at the first line that is not theirs, where the next reader starts.
    std::vector<std::string> line;
    size_t pos = 0;
    bool at_end() const { return pos >= line.size(); }
    // Needs at_end() to be false, as the index is not checked. That is why each loop below tests
    // at_end() first.
    const std::string &cur() const { return line[pos]; }
};

// A tag line belongs to the section line before it. Section readers therefore take one section
// line and then loop while this is true.
bool qpd_is_tag(const std::string &l) { return !l.empty() && l[0] == ':'; }
bool qpd_is_section(const std::string &l, char letter) { return !l.empty() && l[0] == letter; }
// Tag letter 1..4 (0 when the line is shorter).
char qpd_tag(const std::string &l, int n) { return l.size() > size_t(n) ? l[n] : 0; }
// The value starts at index 6, after the colon, four tag letters and one more character that is
// skipped. A line of six characters or fewer has an empty value, which callers must expect.
std::string qpd_value(const std::string &l) { return l.size() > 6 ? l.substr(6) : std::string(); }

// Reads every line of stream.
void qpd_read_lines(Stream *s, DumpLines &d)
{
    std::vector<char> buf(DD_LINE);
    // emplace_back copies the text into a new string, so the one buffer can serve every line.
    while (sgets(buf.data(), DD_LINE, s))
        d.line.emplace_back(buf.data());
}

// Fails a load: error 512 and a log line.
bool qpd_corrupt(const char *keyword, const char *format, const char *a, int n = 0)
{
    // The result is false in every case, so a reader can set the error, log it and leave with a
    // single return statement. The format receives the text first and the number second.
    vdb_errno = 512;
    log_mesg(__FILE__, __LINE__, keyword, 0, format, a, n);
    return false;
}

// Copies value into a field of `size` bytes (size - 1 characters); too long
// a value fails the load.
bool qpd_set_text(char *field, size_t size, const std::string &value, const char *what,
                  const char *owner)
{
    // One byte is kept for the terminator: with a size of 9, 8 characters fit and 9 fail. Nothing
    // is written to the field on failure.
    if (value.size() >= size) {
        vdb_errno = 512;
        log_mesg(__FILE__, __LINE__, "Corrupt DD", 0, "%s of %s longer than %d characters", what,
                 owner, int(size - 1));
        return false;
    }
    std::memcpy(field, value.data(), value.size());
    field[value.size()] = 0;
    return true;
}

// Splits a name list into its 17-character fields, trailing blanks cut.
void qpd_name_list(const std::string &v, std::vector<std::string> &out)
{
    // The last field may be short because substr stops at the end of the text. A list of 40
    // characters gives fields at 0, 17 and 34, the last with 6 characters.
    for (size_t i = 0; i < v.size(); i += QPD_NAME_FIELD) {
        std::string n = v.substr(i, QPD_NAME_FIELD);
        while (!n.empty() && n.back() == ' ') n.pop_back();
        // Blank fields are dropped, so a position in the result need not match the field's
        // position in the dump.
        if (!n.empty()) out.push_back(n);
    }
}

// What the tags of one "F" section said. The final DdColumn array can be allocated only when the
// number of columns and indexes is known, and part names can be looked up only after sorting, so
// both wait here.
struct ColumnDraft {
    std::string name;
    const DdDomain *domain = nullptr;
    std::string default_text;
    int depth = 1;
    uint8_t flags = 0;
    bool combined = false;
    bool no_room = false;
    // Part names in "table.column" form. qpd_read_columns moves them along with their column when
    // it sorts, then turns them into pointers.
    std::vector<std::string> parts;
};

// Working data shared by the column and index readers of one table. References from every column
// collect in one list, and key_column holds the name that index 1 gives until the columns can be
// searched.
struct TableDraft {
    DdTable *t;
    std::vector<ColumnDraft> cols;
    std::vector<DdFromRef> from;
    std::string key_column;
};

}  // namespace

// Packs a short mode text into bit fields: bits 0-1 for the first character, bits 2-4 and 5-7 for
// two steps, and flags at 0x100 and 0x1000. "0rc0" gives 1, plus 1 << 2 = 4, plus 2 << 5 = 64,
// plus 0x100, which makes 0x145.
uint16_t qpd_ref_mode(const char *m)
{
    // Gives 1 to 5, which fits the three bits of a step. A step that is absent stays 0 in the
    // result and so differs from an unknown letter, which gives 5.
    auto step = [](char c) -> int {
        switch (c) {
        case 'r': return 1;
        case 'c': return 2;
        case 'n': return 3;
        case 't': return 4;
        default: return 5;
        }
    };
    int mode = m[0] == '0' ? 1 : m[0] == '1' ? 2 : 3;
    // The early returns stop at the end of the text, so no character behind the terminator is
    // read.
    if (!m[0] || !m[1]) return uint16_t(mode);
    mode |= step(m[1]) << 2;
    if (!m[2]) return uint16_t(mode);
    mode |= step(m[2]) << 5;
    if (!m[3]) return uint16_t(mode);
    if (m[3] == '0') mode |= 0x100;
    // The fourth character is not zero at this point, so m[4] is at worst the terminator.
    if (m[4] == '1') mode |= 0x1000;
    return uint16_t(mode);
}

// ------------------------------------------------------------------ domains

static uint8_t qpd_type_of_letter(char c, int16_t *size)
{
    // Maps a type letter to the type and its byte length. The -1 of the 's' entry leaves the
    // caller's length alone, to be set by the domain's own length tag.
    static const struct { char letter; uint8_t type; int16_t size; } types[] = {
        {'b', DD_BYTE, 1},   {'i', DD_INT, 2},      {'l', DD_LONG, 4},  {'f', DD_FLOAT, 4},
        {'d', DD_DOUBLE, 8}, {'s', DD_STRING, -1},  {'t', DD_DATE, 4},  {'k', DD_TIME, 4},
        {'u', DD_UTC, 4},    {'v', DD_LONG2, 4},    {'e', DD_ENUM, 1},  {'p', DD_SET, 4},
        {'c', DD_COMBINED, 0}, {'m', DD_MBSTRING, 4},
    };
    for (const auto &t : types)
        if (t.letter == c) {
            if (t.size >= 0) *size = t.size;
            return t.type;
        }
    // An unknown letter yields type 0 and leaves *size unchanged.
    return 0;
}

// Splits an enumeration value line's fields at "~", honouring "\~", "\\"
// and whole four-byte multibyte characters.
static std::vector<std::string> qpd_enum_fields(const std::string &s, size_t from)
{
    // Starting with one empty field means the result holds at least one element even for an empty
    // rest of line.
    std::vector<std::string> f(1);
    for (size_t i = from; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The four bytes are copied as a unit, so a "~" or backslash among the three bytes after
        // the lead byte does not split or escape anything. The minimum covers a character cut off
        // at the end of the line, and the loop's own step supplies the fourth advance.
        if (c == 0x9B) {
            f.back().append(s, i, std::min<size_t>(4, s.size() - i));
            i += 3;
        } else if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '~' || s[i + 1] == '\\')) {
            // Skips the backslash and keeps the character behind it. The text a\~b~c becomes the
            // two fields "a~b" and "c". A backslash before any other character is kept as it
            // stands.
            f.back() += s[++i];
        } else if (c == '~') {
            f.emplace_back();
        } else {
            f.back() += char(c);
        }
    }
    // Trailing blanks go, leading blanks stay.
    for (auto &x : f)
        while (!x.empty() && x.back() == ' ') x.pop_back();
    return f;
}

// Reads the enumeration value lines of a domain.
static bool qpd_read_enum(DumpLines &d, DdDomain *dom, const std::string &letters, int n)
{
    // With no language letters the domain still gets one language, marked with a blank, so its
    // values have a place to live.
    int nl = int(letters.size());
    if (nl == 0) nl = 1;
    std::vector<DdEnumLanguage *> langs;
    // tail points at the link to fill next, so the languages are chained in the order of their
    // letters without a special case for the first.
    DdEnumLanguage **tail = &dom->languages;
    for (int l = 0; l < nl; ++l) {
        auto *lang = static_cast<DdEnumLanguage *>(qpd_alloc(sizeof(DdEnumLanguage)));
        // Room for all n values is taken at once, with at least one element so that a count of
        // zero does not ask for zero bytes. The code relies on qpd_alloc giving zeroed memory:
        // count, longest and next are used without being set first.
        auto *vals = static_cast<DdEnumValue *>(qpd_alloc(sizeof(DdEnumValue) * size_t(n > 0 ? n : 1)));
        if (!lang || !vals) { vdb_errno = 501; return false; }
        lang->values = vals;
        lang->language = letters.empty() ? ' ' : letters[size_t(l)];
        *tail = lang;
        tail = &lang->next;
        langs.push_back(lang);
    }
    // Texts of this domain, stored once: looked up by their text, so that a
    // domain of many values is read in time linear in their number.
    std::unordered_map<std::string, const char *> seen;
    auto store = [&](std::string v, size_t limit) {
        // Too long a text is cut here and does not fail the load. The cut comes before the lookup,
        // so two texts that agree up to the limit share one stored copy.
        if (v.size() > limit) v.resize(limit);
        auto [at, added] = seen.try_emplace(std::move(v), nullptr);
        // The pointer kept is the one from qpd_text. The strings inside seen end with this
        // function and must not be pointed to by the domain.
        if (added) at->second = qpd_text(at->first);
        return at->second;
    };
    for (int i = 0; i < n; ++i) {
        if (d.at_end())
            return qpd_corrupt("Corrupt DD", "domain %s: %d enumeration lines missing", dom->name, n - i);
        const std::string &l = d.cur();
        // A value line is one character, which is not examined, followed by three digits. The
        // length test comes first so that the digits can be indexed.
        if (l.size() < 4 || !isdigit((unsigned char)l[1]) || !isdigit((unsigned char)l[2]) ||
            !isdigit((unsigned char)l[3]))
            return qpd_corrupt("Corrupt DD", "domain %s: bad enumeration line %d", dom->name, i + 1);
        // The digits "012" give 0 * 100 + 1 * 10 + 2 = 12.
        int number = (l[1] - '0') * 100 + (l[2] - '0') * 10 + (l[3] - '0');
        int32_t value = number;
        if (dom->type == DD_SET) {
            if (number < 1 || number > 32)
                return qpd_corrupt("Corrupt DD", "domain %s: set element %d outside 1-32", dom->name, number);
            // A set element becomes one bit: element 3 is stored as 1 << 2 = 4. The shift is
            // unsigned because element 32 uses the top bit, which makes the stored value negative.
            value = int32_t(uint32_t(1) << (number - 1));
        }
        // The fields begin after the digits, with or without a "~" between them. With two
        // languages, "V002open~Open~Offen" gives the keyword "open", "Open" for the first language
        // and "Offen" for the second.
        std::vector<std::string> f = qpd_enum_fields(l, l.size() > 4 && l[4] == '~' ? 5 : 4);
        const char *kw = store(f.empty() ? std::string() : f[0], 16);
        for (int k = 0; k < nl; ++k) {
            DdEnumLanguage *lang = langs[size_t(k)];
            // Each language receives an entry for every value line, so the same index means the
            // same value in all languages of the domain.
            DdEnumValue &v = lang->values[lang->count++];
            v.keyword = kw;
            // Field 0 is the keyword, so language k reads field k + 1. A language without a text
            // on this line gets an empty one, not a null pointer.
            v.text = store(size_t(k + 1) < f.size() ? f[size_t(k + 1)] : std::string(), 256);
            v.value = value;
            lang->longest = std::max<int>(lang->longest, int(std::strlen(v.text)));
        }
        ++d.pos;
    }
    return true;
}

// Takes the place of the expression compiler's message function while a range is compiled, so that
// a bad range shows up as one log line from qpd_read_domain and not as a message to the user.
static void qpd_range_message(const char *) {}

// Reads one domain section (d at the "D" line) into dom.
static bool qpd_read_domain(DumpLines &d, DdDomain *dom)
{
    ++d.pos;   // the "D" line
    // Gives the name a valid empty text before any tag is read, because the failure messages and
    // the later sort by strcmp both use it.
    dom->name = qpd_text("");
    std::string legal, illegal, output, input, error, range;
    bool have_range = false;
    std::string letters;
    while (!d.at_end() && qpd_is_tag(d.cur())) {
        const std::string l = d.cur();
        const std::string v = qpd_value(l);
        ++d.pos;
        char t1 = qpd_tag(l, 1), t2 = qpd_tag(l, 2), t3 = qpd_tag(l, 3), t4 = qpd_tag(l, 4);
        if (t1 == 'N') {
            // The first two characters of the value, the package, are dropped: "tcdate" is stored
            // as "date". Lookups match this by searching for the name from its third character on.
            std::string n = v.size() > 2 ? v.substr(2) : std::string();
            while (!n.empty() && n.back() == ' ') n.pop_back();
            if (n.size() > 12) return qpd_corrupt("Corrupt DD", "domain name %s longer than %d characters", n.c_str(), 12);
            dom->name = qpd_text(n);
        } else if (t1 == 'T') {
            // Sets the type's own length as well. A length tag that follows replaces it, so the
            // type tag has to come first for strings.
            dom->type = qpd_type_of_letter(v.empty() ? 0 : v[0], &dom->length);
            // The characters after the type letter are the languages, one letter each: "ede" is an
            // enumeration with languages 'd' and 'e'. They must be known before the "B" tag, whose
            // value lines are read with them. For an empty value v[0] is the zero byte, so the
            // test needs no guard.
            if ((v[0] == 'e' || v[0] == 'p') && v.size() > 1) letters = v.substr(1);
        } else if (t1 == 'C' && t2 == 'L') {
            long len = std::strtol(v.c_str(), nullptr, 10);
            // A length of zero or less is reported but does not fail the load. A column of such a
            // domain later gets length 0.
            if (len <= 0)
                log_mesg(__FILE__, __LINE__, "read domain", LOG_KIND_WARNING,
                         "WARNING: invalid string len for %s (CLEN): %d", dom->name, int(len));
            dom->length = int16_t(len);
        } else if (t1 == 'C' && t2 == 'O') {
            dom->convert = v.empty() ? 0 : v[0];
        } else if (t1 == 'A') {
            dom->adjust = v.empty() ? 0 : v[0];
        } else if (t1 == 'D' && t2 == 'I' && t3 == 'G' && t4 == 'V') {
            dom->digits_before = uint8_t(std::atoi(v.c_str()));
        } else if (t1 == 'D' && t2 == 'I' && t3 == 'G' && t4 == 'A') {
            dom->digits_after = uint8_t(std::atoi(v.c_str()));
        } else if (t1 == 'D' && t2 == 'I' && t3 == 'V') {
            dom->divide = int32_t(std::strtol(v.c_str(), nullptr, 10));
        } else if (t1 == 'D' && t2 == 'M') {
            if (v.size() > 31) return qpd_corrupt("Corrupt DD", "domain %s: error text too long", dom->name);
            error = v;
        } else if (t1 == 'I' && (t2 == 'F' || t2 == 'L')) {
            if (v.size() > 255) return qpd_corrupt("Corrupt DD", "domain %s: format too long", dom->name);
            (t2 == 'F' ? input : illegal) = v;
        } else if (t1 == 'L' || t1 == 'O') {
            if (v.size() > 255) return qpd_corrupt("Corrupt DD", "domain %s: format too long", dom->name);
            (t1 == 'L' ? legal : output) = v;
        } else if (t1 == 'P') {
            dom->p_number = uint16_t(std::atoi(v.c_str()));
        } else if (t1 == 'R' && t2 == 'A') {
            range = v;
            have_range = true;
        } else if (t1 == 'R' && t2 == 'N') {
            dom->rn_number = uint8_t(std::atoi(v.c_str()));
        } else if (t1 == 'B') {
            // The enumeration lines stand directly behind this tag and do not start with a colon.
            // qpd_read_enum moves past them, so the loop goes on with the next tag. Text without a
            // number counts as 0 and reads no lines.
            int n = std::atoi(v.c_str());
            if (n < 0) return qpd_corrupt("Corrupt DD", "domain %s: negative enumeration count %d", dom->name, n);
            if (!qpd_read_enum(d, dom, letters, n)) return false;
        }
    }
    // These resets wait until every tag is read, since the result must not depend on whether the
    // type or the conversion tag came first.
    if (dom->type != DD_STRING && dom->type != DD_MBSTRING) dom->convert = 0;
    if (dom->type == DD_ENUM || dom->type == DD_SET || dom->type == DD_STRING || dom->type == DD_MBSTRING)
        dom->divide = 0;
    dom->attributes = concat_dom_attrs(legal.c_str(), illegal.c_str(), output.c_str(), input.c_str(),
                                       error.c_str());
    if (have_range && !range.empty()) {
        // A range that does not compile leaves the domain usable. The error number is put back so
        // that the caller does not take the logged problem for a failed load.
        int saved = vdb_errno;
        YyMessageFunction old = yy_set_message_func(qpd_range_message);
        // Compiled with qpd_alloc, so that the expression comes from the same allocator as the
        // domain that points to it.
        dom->range = yy_expr_compile(range.c_str(), qpd_alloc);
        // The previous function is put back right after the compile, before anything is logged or
        // returned.
        yy_set_message_func(old);
        if (expr_err != 0)
            log_mesg(__FILE__, __LINE__, "read domain", 0, "domain: %s, range expression: %s, error %d",
                     dom->name[0] ? dom->name : "NULL", range.c_str(), expr_err);
        vdb_errno = saved;
    }
    return true;
}

// Fills the caller's array in dump order and gives the number read, or -1 when a domain is
// corrupt. The function is not told the size of the array, so the caller must have counted the
// domains beforehand.
int read_doma_geg(Stream *stream, DdDomain *domains)
{
    DumpLines d;
    int64_t at = stream_stell(stream, 0);
    qpd_read_lines(stream, d);
    // The position is restored before parsing starts, so the stream is back where it was on
    // failure too.
    sseek(stream, at, 0);
    int n = 0;
    while (!d.at_end() && qpd_is_section(d.cur(), 'D')) {
        if (!qpd_read_domain(d, &domains[n])) return -1;
        ++n;
    }
    return n;
}

const char *concat_dom_attrs(const char *legal, const char *illegal, const char *output,
                             const char *input, const char *error)
{
    // Domains without any of the five texts share one empty block and cost no memory of their own.
    if (!*legal && !*illegal && !*output && !*input && !*error) return qpd_empty_attributes();
    std::string block;
    // The block holds the five texts one behind the other, each with its terminator, and a reader
    // finds a text by stepping over those before it. "AB", three empty texts and "x" take 3 + 1 +
    // 1 + 1 + 2 = 8 bytes.
    for (const char *s : {legal, illegal, output, input, error}) {
        block += s;
        block += '\0';
    }
    char *p = static_cast<char *>(qpd_alloc(block.size()));
    if (!p) return qpd_empty_attributes();
    std::memcpy(p, block.data(), block.size());
    return p;
}

// Reads a whole domain list dump.
static DdDomainList *qpd_read_domain_dump(DumpLines &d, const char *package, int mode)
{
    // Counting first lets the domain array be allocated in one piece of the right size. The read
    // below is bounded by this count as well.
    int n = 0;
    // Enumeration value lines sit between the tags; they do not end the list.
    for (size_t i = 0; i < d.line.size(); ++i) {
        const std::string &l = d.line[i];
        if (qpd_is_tag(l)) continue;
        // This test comes before the one for "D" because a value line may start with any
        // character. It needs a domain before it, so digits at the very start of a dump are not
        // accepted.
        if (l.size() >= 4 && isdigit((unsigned char)l[1]) && isdigit((unsigned char)l[2]) &&
            isdigit((unsigned char)l[3]) && n > 0)
            continue;
        if (!qpd_is_section(l, 'D')) break;
        ++n;
    }
    auto *list = static_cast<DdDomainList *>(qpd_alloc(sizeof(DdDomainList)));
    auto *doms = static_cast<DdDomain *>(qpd_alloc(sizeof(DdDomain) * size_t(n ? n : 1)));
    if (!list || !doms) { vdb_errno = 501; return nullptr; }
    std::memcpy(list->package, package, 2);
    list->mode = uint8_t(mode);
    list->domains = doms;
    int k = 0;
    while (k < n && !d.at_end() && qpd_is_section(d.cur(), 'D')) {
        // One corrupt domain rejects the whole list. read_domain_list then records the package as
        // absent.
        if (!qpd_read_domain(d, &doms[k])) return nullptr;
        ++k;
    }
    // Sorts the k domains really read, by name. The sort moves the structures themselves, so
    // pointers to a domain may be taken only after this step.
    std::sort(doms, doms + k, [](const DdDomain &a, const DdDomain &b) { return std::strcmp(a.name, b.name) < 0; });
    list->count = uint16_t(k);
    // Debug output of the values of enumeration and set domains, with the keyword of the first
    // value of each language.
    if (DEBUG_LEVEL & 0x1000) {
        for (int i = 0; i < k; ++i) {
            const DdDomain &dm = doms[i];
            if (dm.type != DD_ENUM && dm.type != DD_SET) continue;
            std::fprintf(stderr, "%s %.2s%s\n", dm.type == DD_ENUM ? "ENUM" : "BSET", package, dm.name);
            for (DdEnumLanguage *l = dm.languages; l; l = l->next) {
                for (int v = 0; v < l->count; ++v) {
                    if (v == 0) std::fprintf(stderr, "\tKeyword: %-20s, lang %c\n", l->values[v].keyword, l->language);
                    std::fprintf(stderr, "\t%d: %s\n", l->values[v].value, l->values[v].text);
                }
            }
        }
    }
    return list;
}

// ------------------------------------------------------- shared memory

// Where this process finds dictionary entries in the shared-memory area:
// 0 nowhere (no area, or this process is the loader, which reads the dumps
// itself), 1 the shared data store (by path and file state), 2 the static
// object directory (by path).
static int qpd_shm_kind(void)
{
    if (shm_linked() <= 0 || !vshellptrs) return 0;
    // The static directory is asked for first. When it is in use the root of the shared data store
    // is not looked up at all.
    if (shmGetShmType() == 2) return 2;
    SdsDeviceNode *root = nullptr;
    sds_get_base(&root);
    // The root of the store is fetched from its shared-memory slot the first time it is needed and
    // then set as this process's base, so later calls find it at once.
    if (!root) {
        root = static_cast<SdsDeviceNode *>(shm_slot_get(SHM_SLOT_OBJECTS));
        if (root) sds_set_base(root);
    }
    return root ? 1 : 0;
}

static bool qpd_is_loader(void) { return (dd_info.mode & DD_GLOBAL) != 0; }

static void *qpd_shm_find(int kind, const char *path, const struct stat *st)
{
    // The static directory ignores the file state, so st may be null for kind 2. Kind 1 needs a
    // filled one.
    if (kind == 2) return shmGetObjectByFN(path);
    if (kind == 1) return sds_search(path, st);
    return nullptr;
}

// A stored table is valid while every domain list it was read with is the
// one this process finds now.
static bool qpd_shm_node_valid(const DdShmTableNode *node)
{
    // Compares addresses, not contents: a list that was read again is a different list even if its
    // text is equal, because the table's columns point into the old one. The lookup may itself
    // load a list. A node without a list array passes.
    for (DdDomainList *const *l = node->lists; l && *l; ++l)
        if (read_domain_list((*l)->package) != *l) return false;
    return true;
}

static DdShmTableNode *qpd_shm_valid_node(DdShmTableNode *node)
{
    // Nodes for one path are chained, one for each set of domain lists the table was stored with.
    // The first one that fits this process is taken.
    for (; node; node = node->next)
        if (node->table && qpd_shm_node_valid(node)) return node;
    return nullptr;
}

// With the static object directory a dump is looked up by its resolved
// name alone: the file is opened only when shared memory does not hold it.
// The resolved path of `name` when that applies (current dumps only).
static bool qpd_static_path(const char *name, std::string *path)
{
    // Applies to the current generation alone. A new dump is looked for on disk, since a process
    // in new mode may need a file that the directory does not describe.
    if ((dd_info.mode & DD_NEW) || !(dd_info.mode & DD_CURRENT) || qpd_shm_kind() != 2) return false;
    if (!get_explode_fname(name)) return false;
    *path = last_exploded_fname;
    return true;
}

// Finds a package's list in this order: the process's own cache, the static directory, the shared
// data store, the dump on disk. Whatever the outcome after the cache, a list is entered, so a
// second call for the same package and generation stops at the cache.
DdDomainList *read_domain_list(const char *package)
{
    if (!package || !package[0] || !package[1] || !(dd_info.mode & 3)) return nullptr;
    if (DdDomainList *l = qpd_find_list(package, dd_info.mode & DD_GENERATION)) {
        if (dd_info.mode & DD_NEW) dd_info.new_read = 1;
        // A list with count 0 is the marker for an absent package, so it is answered as null.
        return l->count ? l : nullptr;
    }
    if (qpd_find_list_any(package, dd_info.mode & DD_GENERATION)) return nullptr;   // known to be absent
    if (qpd_is_loader()) return nullptr;   // the loader reads lists only through its own readers
    // The argument may be longer than the package, as dddomain_with_read passes a full domain
    // name. This makes a terminated copy of its first two characters.
    char pk[3] = {package[0], package[1], 0};
    // The two characters go into a logical file name, where characters such as ":" or ";" have a
    // meaning of their own. Letters and digits alone are let through.
    for (char c : {pk[0], pk[1]})
        if (!std::isalnum((unsigned char)c)) return nullptr;
    char name[64];
    std::snprintf(name, sizeof name, "{nofdlog}F_BRDD:d%s.pd%s", pk, (dd_info.mode & DD_NEW) ? ".new" : "");
    std::string static_path;
    if (qpd_static_path(name, &static_path)) {
        auto *stored = static_cast<DdDomainList *>(qpd_shm_find(2, static_path.c_str(), nullptr));
        // The lookup went by path, so the package in the object is compared before the object is
        // used as this package's list.
        if (stored && std::strncmp(stored->package, pk, 2) == 0) {
            if (DEBUG_LEVEL & 0x8000) std::fprintf(stderr, "Domain dump %s load from %s\n", pk, "srdd");
            qpd_enter_list(stored);
            return stored->count ? stored : nullptr;
        }
    }
    Stream *s = sopen(name, "r");
    DdDomainList *list = nullptr;
    // The shared copy is considered only when the dump could be opened and the current generation
    // is wanted.
    int kind = s && (dd_info.mode & DD_CURRENT) ? qpd_shm_kind() : 0;
    struct stat st {};
    // The shared data store is searched by path and file state. Without the state the list is read
    // from disk instead.
    if (kind == 1 && stream_fstat(s, &st) != 0) kind = 0;
    if (kind) {
        auto *stored = static_cast<DdDomainList *>(qpd_shm_find(kind, last_exploded_fname, &st));
        if (stored && std::strncmp(stored->package, pk, 2) == 0) {
            sclose(s);
            if (DEBUG_LEVEL & 0x8000) std::fprintf(stderr, "Domain dump %s load from %s\n", pk, "srdd");
            qpd_enter_list(stored);
            return stored->count ? stored : nullptr;
        }
    }
    if (s) {
        DumpLines d;
        qpd_read_lines(s, d);
        sclose(s);
        list = qpd_read_domain_dump(d, pk, dd_info.mode & DD_GENERATION);
        if (DEBUG_LEVEL & 0x8000) std::fprintf(stderr, "Domain dump %s load from %s\n", pk, "disk");
        // Records that something of the new generation was really read, as the cached case above
        // does.
        if (list && (dd_info.mode & DD_NEW)) dd_info.new_read = 1;
    }
    if (!list) {
        // An absent (or unreadable) list is remembered so that it is not looked for again.
        list = static_cast<DdDomainList *>(qpd_alloc(sizeof(DdDomainList)));
        if (!list) return nullptr;
        // The marker carries package and generation, and its count stays 0.
        std::memcpy(list->package, pk, 2);
        list->mode = uint8_t(dd_info.mode & DD_GENERATION);
    }
    qpd_enter_list(list);
    return list->count ? list : nullptr;
}

// ------------------------------------------------------------------- tables

namespace {

// Reads the tag lines of one "F" section.
bool qpd_column_tags(DumpLines &d, TableDraft &td, ColumnDraft &c)
{
    while (!d.at_end() && qpd_is_tag(d.cur())) {
        const std::string l = d.cur();
        const std::string v = qpd_value(l);
        ++d.pos;
        char t1 = qpd_tag(l, 1), t2 = qpd_tag(l, 2), t3 = qpd_tag(l, 3), t4 = qpd_tag(l, 4);
        if (t1 == 'N') {
            std::string n = v;
            while (!n.empty() && n.back() == ' ') n.pop_back();
            if (n.size() > QPD_MAX_COLUMN_NAME)
                return qpd_corrupt("Corrupt DD", "column name %s longer than %d characters", n.c_str(),
                                   QPD_MAX_COLUMN_NAME);
            c.name = n;
            c.default_text.clear();
        } else if (t1 == 'D' && t2 == 'O') {
            // May read another package's list and so open another file in the middle of this
            // table. That works because the table's lines are already in memory.
            c.domain = dddomain_with_read(v.c_str());
            // In new mode a package may have no new list, so the lookup is repeated with the mode
            // switched to the current generation. The mode is put back before the result is
            // tested, so a failure leaves it as it was.
            if (!c.domain && (dd_info.mode & DD_NEW)) {
                int mode = dd_info.mode;
                dd_info.mode = (mode & ~DD_NEW) | DD_CURRENT;
                c.domain = dddomain_with_read(v.c_str());
                dd_info.mode = mode;
            }
            if (!c.domain) {
                vdb_errno = 512;
                log_mesg(__FILE__, __LINE__, "ddtable", 0, "search domain '%s' failed\n", v.c_str());
                return false;
            }
        } else if (t1 == 'D' && t2 == 'E' && t3 == 'F') {
            if (v.size() > QPD_MAX_DEFAULT)
                return qpd_corrupt("Corrupt DD", "default of %s longer than %d characters", c.name.c_str(),
                                   QPD_MAX_DEFAULT);
            c.default_text = v;
        } else if (t1 == 'D' && t2 == 'E' && t3 == 'P') {
            long depth = std::strtol(v.c_str(), nullptr, 10);
            // The range is that of the 8-bit element count in the column. A depth of 0 is accepted
            // here and becomes one element later.
            if (depth < 0 || depth > 255)
                return qpd_corrupt("Corrupt DD", "column %s: depth %d outside 0-255", c.name.c_str(), int(depth));
            c.depth = int(depth);
        } else if (t1 == 'D' && t2 == 'B') {
            c.flags |= DD_F_HIDDEN;
        } else if (t1 == 'F') {
            c.flags |= DD_F_REQUIRED;
        } else if (t1 == 'C') {
            c.combined = true;
            // Names are appended, so a part list spread over several tags is read in full.
            qpd_name_list(v, c.parts);
        } else if (t1 == 'T') {
            c.combined = true;
            c.no_room = true;
        } else if (t1 == 'R' && t2 == 'E' && t4 != 'M') {
            // Starts a reference from this column. The column's name is copied now, so the name
            // tag must come before the reference tags.
            DdFromRef r{};
            if (!qpd_set_text(r.column_name, sizeof r.column_name, c.name, "column name", c.name.c_str()) ||
                !qpd_set_text(r.ref_name, sizeof r.ref_name, v.substr(0, 17), "reference", c.name.c_str()))
                return false;
            td.from.push_back(r);
            c.flags |= DD_F_REFERENCE;
        } else if (t1 == 'R' && t2 == 'E' && t4 == 'M') {
            // The mode and, below, the error text go to the reference added last. Without one they
            // are ignored.
            if (!td.from.empty()) td.from.back().mode = qpd_ref_mode(v.c_str());
        } else if (t1 == 'R' && t2 == 'F') {
            if (!td.from.empty() &&
                !qpd_set_text(td.from.back().error_text, sizeof td.from.back().error_text, v, "reference error text",
                              c.name.c_str()))
                return false;
        }
    }
    return true;
}

DdColumn **qpd_column_array(const std::vector<DdColumn *> &v)
{
    // The extra element stays null, since qpd_alloc memory is relied on to be zeroed, and ends the
    // array for the loops over parts. An empty list still gives a valid array with nothing but the
    // end mark.
    auto **a = static_cast<DdColumn **>(qpd_alloc(sizeof(DdColumn *) * (v.size() + 1)));
    if (!a) return nullptr;
    std::copy(v.begin(), v.end(), a);
    return a;
}

// Adds the plain columns of c (combined ones expanded) to out.
void qpd_plain_parts(DdColumn *c, std::vector<DdColumn *> &out, int depth = 0)
{
    if (c->type == DD_COMBINED && c->parts) {
        // Combined columns can name each other as parts. The depth limit ends such a circle, which
        // would otherwise recurse without end.
        if (depth > 16) return;
        for (DdColumn **p = c->parts; *p; ++p) qpd_plain_parts(*p, out, depth + 1);
    } else if (c->type != DD_COMBINED) {
        out.push_back(c);
    }
}

bool qpd_read_columns(DumpLines &d, TableDraft &td, int nfi)
{
    DdTable *t = td.t;
    // running is the row offset after the columns placed so far. real_len is its value after the
    // last column that is not hidden.
    int running = 0;
    int real_len = 0;
    while (!d.at_end() && qpd_is_section(d.cur(), 'F')) {
        ++d.pos;
        ColumnDraft c;
        if (!qpd_column_tags(d, td, c)) return false;
        td.cols.push_back(c);
    }
    int ndump = int(td.cols.size());
    int slots = nfi + 2;
    // nfi counts column and index sections together, so the rest after the columns is the number
    // of indexes. Five columns and two indexes give nfi = 7, slots = 9 and nkeys = 9 - 5 - 2 = 2.
    // The range matches the 8-bit key_count.
    int nkeys = slots - ndump - 2;
    if (nkeys < 0 || nkeys > 255) return qpd_corrupt("Corrupt DD", "table %s: %d indexes", t->name, nkeys);
    int total = ndump + 2 + nkeys;
    auto *cols = static_cast<DdColumn *>(qpd_alloc(sizeof(DdColumn) * size_t(total)));
    if (!cols) { vdb_errno = 501; return false; }
    t->columns = cols;
    int part_bytes = 0;
    for (int i = 0; i < ndump; ++i) {
        ColumnDraft &c = td.cols[size_t(i)];
        DdColumn &col = cols[i];
        if (!qpd_set_text(col.name, sizeof col.name, c.name, "column name", t->name)) return false;
        col.flags = c.flags;
        col.elements = uint8_t(c.depth ? c.depth : 1);
        // A combined column takes no room of its own in the row. Its place and size come from its
        // parts, which are resolved after the sort.
        if (c.combined) {
            col.type = DD_COMBINED;
            for (auto &p : c.parts) part_bytes += int(p.size()) + 1;
            if (part_bytes > QPD_MAX_PART_BYTES)
                return qpd_corrupt("Corrupt DD", "table %s: combined column parts exceed %d bytes", t->name,
                                   QPD_MAX_PART_BYTES);
            col.elements = 1;
            continue;
        }
        col.domain = c.domain;
        if (c.domain) {
            col.type = c.domain->type;
            int len = c.domain->length > 0 ? c.domain->length : 0;
            // An array column occupies all its elements: a domain of 4 bytes with 3 elements gives
            // 12. The cap keeps the product within the 16-bit length.
            col.length = uint16_t(std::min(len * col.elements, 0xFFFF));
        }
        if (col.elements > 1) col.flags |= DD_F_ARRAY;
        // Columns are packed in dump order without any alignment gap, so their values may start at
        // odd addresses in a row.
        col.offset = uint16_t(running);
        running += col.length;
        // Six bytes of the row limit stay reserved for the two columns added below, one of 4 and
        // one of 2 bytes.
        if (running > DD_MAX_ROW - 6) {
            vdb_errno = 512;
            log_mesg(__FILE__, __LINE__, "ddtable", 0, "table %s exceeds max rowlength (=%d)", t->name, DD_MAX_ROW);
            return false;
        }
        // Hidden columns at the end of the row do not count. Visible columns of 4 and 10 bytes
        // followed by a hidden one of 2 give running = 16 and real_len = 14. A hidden column with
        // a visible one behind it is counted.
        if (!(col.flags & DD_F_HIDDEN)) real_len = running;
    }
    t->real_len = uint16_t(real_len);
    t->int_len = uint16_t(real_len + 6);
    t->key_count = uint8_t(nkeys);
    // Sized by running, not real_len alone, because fill_default also writes the hidden columns at
    // the end. In the example above that is 16 + 6 = 22 bytes.
    t->default_row = static_cast<unsigned char *>(qpd_alloc(size_t(std::max(running, real_len) + 6)));
    if (!t->default_row) { vdb_errno = 501; return false; }
    // Columns without a default go through fill_default too, with an empty text, so that it can
    // set the empty value for their type.
    for (int i = 0; i < ndump; ++i)
        if (cols[i].type != DD_COMBINED && !td.cols[size_t(i)].default_text.empty())
            fill_default(&cols[i], t->default_row, td.cols[size_t(i)].default_text.c_str());
        else if (cols[i].type != DD_COMBINED)
            fill_default(&cols[i], t->default_row, "");

    // The hidden columns, then one index column per key, last key first.
    DdColumn &dl = cols[ndump];
    std::snprintf(dl.name, sizeof dl.name, "%s._dlock", t->name);
    // Placed directly behind the visible part of the row, with the two-byte column 4 bytes further
    // on. For real_len = 14 they start at 14 and 18, and int_len is 20.
    dl.type = DD_LONG; dl.length = 4; dl.elements = 1; dl.offset = t->real_len; dl.flags = DD_F_HIDDEN;
    dl.domain = qpd_hidden_domain(0);
    DdColumn &cn = cols[ndump + 1];
    std::snprintf(cn.name, sizeof cn.name, "%s._compnr", t->name);
    cn.type = DD_INT; cn.length = 2; cn.elements = 1; cn.offset = uint16_t(t->real_len + 4); cn.flags = DD_F_HIDDEN;
    cn.domain = qpd_hidden_domain(1);
    // Two bytes of 0xFF are -1 as a two-byte integer, in either byte order.
    t->default_row[cn.offset] = 0xFF;
    t->default_row[cn.offset + 1] = 0xFF;
    for (int k = 0; k < nkeys; ++k) {
        DdColumn &ix = cols[ndump + 2 + k];
        std::snprintf(ix.name, sizeof ix.name, "%s._index%d", t->name, nkeys - k);
        // Index columns start without parts, offset or length. qpd_read_indexes supplies these
        // once the keys are known.
        ix.type = DD_COMBINED; ix.elements = 1; ix.flags = DD_F_INDEX;
    }
    // Set before the first search by ddcolumn_by_ddtable, which receives just the table and a name
    // and so depends on the table being filled and sorted.
    t->column_count = uint16_t(total);

    // Sort, keeping the drafts' part names with their columns.
    std::vector<int> order(static_cast<size_t>(total));
    // Sorts positions instead of the columns themselves, so that the old position of each column
    // is still known when its part names are fetched. From here on cols and td.cols no longer run
    // in parallel.
    for (int i = 0; i < total; ++i) order[size_t(i)] = i;
    std::sort(order.begin(), order.end(), [&](int a, int b) { return std::strcmp(cols[a].name, cols[b].name) < 0; });
    std::vector<DdColumn> sorted(cols, cols + total);
    std::vector<std::vector<std::string>> parts(static_cast<size_t>(total));
    for (int i = 0; i < total; ++i) {
        cols[i] = sorted[size_t(order[size_t(i)])];
        // Positions from ndump on are the added hidden and index columns. They have no draft, so
        // their part lists stay empty.
        if (order[size_t(i)] < ndump) parts[size_t(i)] = td.cols[size_t(order[size_t(i)])].parts;
    }
    // The reference list becomes part of the table later and keeps this order by column name.
    std::sort(td.from.begin(), td.from.end(),
              [](const DdFromRef &a, const DdFromRef &b) { return std::strcmp(a.column_name, b.column_name) < 0; });

    // Combined columns take their parts' place and size.
    for (int i = 0; i < total; ++i) {
        DdColumn &col = cols[i];
        // Index columns have the combined type as well but are skipped here, because their parts
        // come from the keys and not from a column section.
        if (col.type != DD_COMBINED || (col.flags & DD_F_INDEX)) continue;
        std::vector<DdColumn *> pv;
        for (const std::string &pn : parts[size_t(i)]) {
            // Names in the dump are "table.column", while the search within one table takes what
            // follows the dot. A name without a dot counts as not found.
            const char *dot = std::strchr(pn.c_str(), '.');
            DdColumn *p = dot ? ddcolumn_by_ddtable(t, dot + 1) : nullptr;
            // A part that is missing, or that is the combined column itself, fails the load.
            if (!p || p == &col) {
                vdb_errno = 512;
                log_mesg(__FILE__, __LINE__, "ddtable", 0,
                         "Can't find child column - dictionary may contain conflicting versions or could be corrupted");
                return false;
            }
            pv.push_back(p);
        }
        col.parts = qpd_column_array(pv);
        if (!col.parts) { vdb_errno = 501; return false; }
        // The column starts where the first part in its list starts, and its length is the sum of
        // the parts' lengths. Parts of 4 and 6 bytes give 10.
        if (!pv.empty()) col.offset = pv[0]->offset;
        int size = 0;
        for (DdColumn *p : pv) {
            size += p->length;
            // Marks the part so that it can be recognised as belonging to a combined column, and,
            // when that column refers to another table, as part of a reference.
            p->flags |= DD_F_PART;
            if (col.flags & DD_F_REFERENCE) p->flags |= DD_F_REF_PART;
        }
        col.length = uint16_t(std::min(size, 0xFFFF));
    }
    return true;
}

bool qpd_read_indexes(DumpLines &d, TableDraft &td)
{
    DdTable *t = td.t;
    t->keys = static_cast<DdKey *>(qpd_alloc(sizeof(DdKey) * t->key_count));
    if (!t->keys) { vdb_errno = 501; return false; }
    int k = -1;
    // Part names are held back for each index and resolved after all index sections are read.
    std::vector<std::vector<std::string>> names(static_cast<size_t>(t->key_count));
    while (!d.at_end() && qpd_is_section(d.cur(), 'I')) {
        ++d.pos;
        if (++k >= t->key_count) return qpd_corrupt("Corrupt DD", "table %s: more indexes than counted", t->name);
        DdKey &key = t->keys[k];
        while (!d.at_end() && qpd_is_tag(d.cur())) {
            const std::string l = d.cur();
            const std::string v = qpd_value(l);
            ++d.pos;
            char t1 = qpd_tag(l, 1), t2 = qpd_tag(l, 2), t4 = qpd_tag(l, 4);
            // This number, not the order in the dump, identifies the key. It must come before the
            // key column tag, which is taken for index 1 alone.
            if (t1 == 'I') key.number = uint8_t(std::atoi(v.c_str()));
            else if (t1 == 'A') key.active = uint8_t(v.empty() ? 0 : v[0] - '0');
            else if (t1 == 'D' && t2 == 'U') key.duplicates = uint8_t(v.empty() ? 0 : v[0] - '0');
            else if (t1 == 'K' && t4 == 'F') qpd_name_list(v, names[size_t(k)]);
            else if (t1 == 'K' && t4 == 'L' && key.number == 1) {
                td.key_column = v.substr(0, 17);
                while (!td.key_column.empty() && td.key_column.back() == ' ') td.key_column.pop_back();
            }
        }
    }
    // Runs over the indexes really read. Unlike the relation and audit lists, an unknown column is
    // an error here, because a key without one of its parts would be a different key.
    for (int i = 0; i <= k; ++i) {
        DdKey &key = t->keys[i];
        std::vector<DdColumn *> pv;
        int size = 0;
        for (const std::string &pn : names[size_t(i)]) {
            const char *dot = std::strchr(pn.c_str(), '.');
            DdColumn *p = dot ? ddcolumn_by_ddtable(t, dot + 1) : nullptr;
            if (!p) return qpd_corrupt("ddtable", "column %s not found in DD", pn.c_str());
            pv.push_back(p);
            size += p->length;
        }
        // A key of exactly DD_MAX_KEY bytes is accepted.
        if (size >= DD_MAX_KEY + 1) {
            vdb_errno = 512;
            log_mesg(__FILE__, __LINE__, "ddtable", 0, "table %s exceeds max indexlength (=%d) for index %d", t->name,
                     DD_MAX_KEY, key.number);
            return false;
        }
        key.parts = qpd_column_array(pv);
        if (!key.parts) { vdb_errno = 501; return false; }
    }
    // A name given by index 1 wins. If there is none or it is not found, the first part of key 1
    // is taken.
    if (!td.key_column.empty()) {
        const char *dot = std::strchr(td.key_column.c_str(), '.');
        t->key_column = dot ? ddcolumn_by_ddtable(t, dot + 1) : nullptr;
    }
    if (!t->key_column && t->key_count) {
        if (DdKey *k1 = key_desc(t, 1); k1 && k1->parts && k1->parts[0]) t->key_column = k1->parts[0];
    }
    // Joins each index column with its key by number, as both lists may be in a different order. A
    // number without a key is reported and its column gets an empty part list, so that loops over
    // parts still work.
    for (int n = 1; n <= t->key_count; ++n) {
        char part[16];
        std::snprintf(part, sizeof part, "_index%d", n);
        DdColumn *ix = ddcolumn_by_ddtable(t, part);
        DdKey *key = key_desc(t, n);
        if (!key) {
            std::fprintf(stderr, "Illegal key %d\n", n);
            if (ix) ix->parts = qpd_column_array({});
            continue;
        }
        std::vector<DdColumn *> pv;
        // Combined parts are expanded, so the length and offset of the index column are those of
        // plain columns.
        for (DdColumn **p = key->parts; p && *p; ++p) qpd_plain_parts(*p, pv);
        int size = 0;
        for (DdColumn *p : pv) size += p->length;
        if (ix) {
            bool has_combined = false;
            for (DdColumn **p = key->parts; p && *p; ++p) has_combined |= (*p)->type == DD_COMBINED;
            if (has_combined) {
                ix->parts = qpd_column_array(pv);
            } else {
                std::vector<DdColumn *> direct;
                for (DdColumn **p = key->parts; p && *p; ++p) direct.push_back(*p);
                ix->parts = qpd_column_array(direct);
            }
            ix->length = uint16_t(size);
            if (!pv.empty()) ix->offset = pv[0]->offset;
        }
    }
    return true;
}

bool qpd_read_relations(DumpLines &d, DdTable *t)
{
    // Layout: the number of groups, then for each group its size and its column indexes. The
    // groups {3, 4} and {0} are stored as 2, 2, 3, 4, 1, 0.
    std::vector<uint16_t> block(1, 0);
    std::vector<bool> used(static_cast<size_t>(t->column_count));
    auto add_group = [&](const std::vector<int> &g) -> bool {
        // The size of the group itself takes one number, hence the 1. The test comes before
        // anything is added.
        if (block.size() + 1 + g.size() > size_t(QPD_MAX_RELATION))
            return qpd_corrupt("Corrupt DD", "table %s: relations exceed %d numbers", t->name, QPD_MAX_RELATION);
        block.push_back(uint16_t(g.size()));
        for (int n : g) block.push_back(uint16_t(n));
        ++block[0];
        return true;
    };
    while (!d.at_end() && qpd_is_section(d.cur(), 'L')) {
        ++d.pos;
        std::vector<std::string> names;
        while (!d.at_end() && qpd_is_tag(d.cur())) qpd_name_list(qpd_value(d.line[d.pos++]), names);
        std::vector<int> g;
        for (const std::string &n : names) {
            const char *dot = std::strchr(n.c_str(), '.');
            DdColumn *c = dot ? ddcolumn_by_ddtable(t, dot + 1) : nullptr;
            // Names that are not in the table are passed over without failing.
            if (!c) continue;
            std::vector<DdColumn *> plain;
            qpd_plain_parts(c, plain);
            for (DdColumn *p : plain) {
                // The number is the position in the sorted column array, so the relations are
                // valid for this order of columns only.
                long num = p - t->columns;
                if (num < 0 || num >= t->column_count || num >= QPD_MAX_RELATION) {
                    vdb_errno = 512;
                    log_mesg(__FILE__, __LINE__, "ddtable", 0, "Column offset too large or too small.\n");
                    return false;
                }
                g.push_back(int(num));
                used[size_t(num)] = true;
            }
        }
        // A section without any known column still adds a group of size 0.
        if (!add_group(g)) return false;
    }
    // Plain visible columns that no section named each get a group of their own. With at least one
    // section present, every such column is therefore in the block.
    for (int i = 0; i < t->column_count; ++i) {
        const DdColumn &c = t->columns[i];
        if (!used[size_t(i)] && c.type != DD_COMBINED && !(c.flags & DD_F_HIDDEN)) {
            if (i >= QPD_MAX_RELATION) {
                vdb_errno = 512;
                log_mesg(__FILE__, __LINE__, "ddtable", 0, "Column offset too large or too small.\n");
                return false;
            }
            if (!add_group({i})) return false;
        }
    }
    t->relations = static_cast<uint16_t *>(qpd_alloc(block.size() * sizeof(uint16_t)));
    if (!t->relations) { vdb_errno = 501; return false; }
    std::copy(block.begin(), block.end(), t->relations);
    return true;
}

bool qpd_read_to_refs(DumpLines &d, DdTable *t)
{
    std::vector<DdToRef> refs;
    while (!d.at_end() && qpd_is_section(d.cur(), 'R')) {
        ++d.pos;
        while (!d.at_end() && qpd_is_tag(d.cur())) {
            const std::string &l = d.line[d.pos++];
            // Other tags of the section are skipped.
            if (qpd_tag(l, 1) != 'R') continue;
            std::string v = qpd_value(l);
            DdToRef r{};
            // The value is a 17-character name with the mode text directly behind it, so the mode
            // starts at index 17. If the value ends earlier the mode is read from an empty text. r
            // was zeroed before, which supplies the end of the copied name.
            std::string n = v.substr(0, 17);
            while (!n.empty() && n.back() == ' ') n.pop_back();
            std::memcpy(r.column_name, n.data(), n.size());
            r.mode = qpd_ref_mode(v.size() > 17 ? v.c_str() + 17 : "");
            refs.push_back(r);
        }
    }
    if (refs.size() > 0xFFFF) return qpd_corrupt("Corrupt DD", "table %s: too many references", t->name);
    t->to_count = uint16_t(refs.size());
    // Without references the array stays unset, so to_count has to be looked at first.
    if (refs.empty()) return true;
    t->to_refs = static_cast<DdToRef *>(qpd_alloc(sizeof(DdToRef) * refs.size()));
    if (!t->to_refs) { vdb_errno = 501; return false; }
    std::copy(refs.begin(), refs.end(), t->to_refs);
    return true;
}

// Builds the byte ranges of a row that are audited, from the columns an "A" section names or,
// without that section, from the plain visible columns except the two reference counters.
bool qpd_read_audit(DumpLines &d, DdTable *t)
{
    std::vector<DdColumn *> cols;
    bool section = false;
    if (!d.at_end() && qpd_is_section(d.cur(), 'A')) {
        section = true;
        ++d.pos;
        std::vector<std::string> names;
        while (!d.at_end() && qpd_is_tag(d.cur())) qpd_name_list(qpd_value(d.line[d.pos++]), names);
        for (const std::string &n : names) {
            const char *dot = std::strchr(n.c_str(), '.');
            if (DdColumn *c = dot ? ddcolumn_by_ddtable(t, dot + 1) : nullptr) {
                c->flags |= DD_F_AUDIT;
                cols.push_back(c);
            }
        }
    } else {
        for (int i = 0; i < t->column_count; ++i) {
            DdColumn *c = &t->columns[i];
            // refcnt_u and refcnt_d must be set before this runs, which qpd_read_table takes care
            // of by its order of calls.
            if (c->type == DD_COMBINED || (c->flags & DD_F_HIDDEN) || c == t->refcnt_u || c == t->refcnt_d) continue;
            cols.push_back(c);
        }
    }
    // A section that names no known column leaves audit_ranges unset. That differs from a table
    // without the section, which gets an array in any case.
    if (section && cols.empty()) return true;
    // The merge below compares a column with the last range alone, so it needs the columns in row
    // order.
    std::sort(cols.begin(), cols.end(), [](const DdColumn *a, const DdColumn *b) { return a->offset < b->offset; });
    std::vector<uint16_t> r;
    for (DdColumn *c : cols) {
        // Columns that touch or overlap are joined into one range. Offsets and lengths (0,4),
        // (4,2) and (10,3) become 0, 6, 10, 3, followed by the closing pair.
        if (!r.empty() && r[r.size() - 2] + r.back() >= c->offset) {
            // The larger end counts, because a combined column may be followed by one of its own
            // parts, which lies wholly inside it.
            int end = std::max(r[r.size() - 2] + r.back(), c->offset + c->length);
            r.back() = uint16_t(end - r[r.size() - 2]);
        } else {
            r.push_back(c->offset);
            r.push_back(c->length);
        }
    }
    // A pair of zeros closes the list, as no count is stored with it.
    r.push_back(0);
    r.push_back(0);
    t->audit_ranges = static_cast<uint16_t *>(qpd_alloc(r.size() * sizeof(uint16_t)));
    if (!t->audit_ranges) { vdb_errno = 501; return false; }
    std::copy(r.begin(), r.end(), t->audit_ranges);
    return true;
}

bool qpd_read_sequence(DumpLines &d, DdTable *t)
{
    // The section is optional. Without it the table has no sequence array and the load goes on.
    if (d.at_end() || !qpd_is_section(d.cur(), 'S')) return true;
    ++d.pos;
    std::vector<std::string> names;
    while (!d.at_end() && qpd_is_tag(d.cur())) qpd_name_list(qpd_value(d.line[d.pos++]), names);
    std::vector<DdColumn *> cols;
    for (const std::string &n : names) {
        const char *dot = std::strchr(n.c_str(), '.');
        if (DdColumn *c = dot ? ddcolumn_by_ddtable(t, dot + 1) : nullptr) cols.push_back(c);
    }
    t->sequence = qpd_column_array(cols);
    return t->sequence != nullptr;
}

}  // namespace

// Reads a table dump's lines into t (name and mode already set).
bool qpd_read_table(DumpLines &d, DdTable *t)
{
    // Collects what the sections say in td and moves it into t. A false result means that t is
    // partly filled and must not be entered into the cache.
    TableDraft td{t, {}, {}, {}};
    while (!d.at_end() && qpd_is_tag(d.cur())) {
        const std::string &l = d.line[d.pos++];
        if (qpd_tag(l, 1) == 'R' && qpd_tag(l, 4) == 'U') {
            if (!qpd_set_text(t->refuse_update, sizeof t->refuse_update, qpd_value(l), "refusal text", t->name))
                return false;
        } else if (qpd_tag(l, 1) == 'R' && qpd_tag(l, 4) == 'D') {
            if (!qpd_set_text(t->refuse_delete, sizeof t->refuse_delete, qpd_value(l), "refusal text", t->name))
                return false;
        }
    }
    // Domain sections inside a table dump are skipped. The columns' domains come from the
    // packages' domain lists.
    while (!d.at_end() && qpd_is_section(d.cur(), 'D')) {
        ++d.pos;
        while (!d.at_end() && qpd_is_tag(d.cur())) ++d.pos;
    }
    if (d.at_end() || !qpd_is_section(d.cur(), 'F'))
        return qpd_corrupt("ddtable", "table %s has no columns", t->name);
    // Column and index sections from here on.
    int nfi = 0;
    // Looks ahead with its own index and leaves d.pos alone, since the column reader must know the
    // number of indexes before it reaches them.
    size_t i = d.pos;
    for (; i < d.line.size() && (qpd_is_tag(d.line[i]) || qpd_is_section(d.line[i], 'F')); ++i)
        if (!qpd_is_tag(d.line[i])) ++nfi;
    for (; i < d.line.size() && (qpd_is_tag(d.line[i]) || qpd_is_section(d.line[i], 'I')); ++i)
        if (!qpd_is_tag(d.line[i])) ++nfi;
    if (!qpd_read_columns(d, td, nfi)) return false;
    if (!d.at_end() && qpd_is_section(d.cur(), 'I') && t->key_count) {
        if (!qpd_read_indexes(d, td)) return false;
    } else if (t->key_count) {
        t->keys = static_cast<DdKey *>(qpd_alloc(sizeof(DdKey) * t->key_count));
    }
    // Each reader takes its own section letter at the current position, so the sections have to
    // follow one another as F, I, L, R, A, S. A section out of this order is not read and does not
    // fail the load.
    if (!d.at_end() && qpd_is_section(d.cur(), 'L') && !qpd_read_relations(d, t)) return false;
    if (!qpd_read_to_refs(d, t)) return false;
    // Looked up between the references and the audit ranges, because the audit reader leaves these
    // two columns out. Either may be null in a table that lacks it.
    t->refcnt_u = ddcolumn_by_ddtable(t, "Refcntu");
    t->refcnt_d = ddcolumn_by_ddtable(t, "Refcntd");
    if (!qpd_read_audit(d, t)) return false;
    if (!qpd_read_sequence(d, t)) return false;
    if (td.from.size() > 0xFFFF) return qpd_corrupt("Corrupt DD", "table %s: too many references", t->name);
    t->from_count = uint16_t(td.from.size());
    if (!td.from.empty()) {
        // Copied last, after qpd_read_columns has sorted the list. Pointers into this array are
        // handed out later, so it must keep its address.
        t->from_refs = static_cast<DdFromRef *>(qpd_alloc(sizeof(DdFromRef) * td.from.size()));
        if (!t->from_refs) { vdb_errno = 501; return false; }
        std::copy(td.from.begin(), td.from.end(), t->from_refs);
    }
    return true;
}

// Characters that would change what a logical file name opens.
static bool qpd_safe_table_name(const char *name)
{
    // The name is placed into a logical file name, where a ";" for instance would begin a second
    // name to try, as ddtable's own fallback does.
    return !std::strpbrk(name, "/!;:{}$\\");
}

// Declared ahead because ddtable and this function call each other.
static void qpd_link_references(DdTable *t, DdTableNode *node, bool own);

// Finds a table in this order: the process's cache, the static directory, the shared data store,
// the dump on disk. A table found outside the cache is entered and then tied to the references of
// other tables.
DdTable *ddtable(const char *name)
{
    // The name must have exactly 8 characters, which the file name buffer and the copy into the
    // table rely on. The dot test turns away column names.
    if (!name || std::strlen(name) != 8 || name[0] == ' ' || std::strchr(name, '.')) return nullptr;
    if (!qpd_safe_table_name(name)) return nullptr;
    if (!(dd_info.mode & 3)) {
        std::fputs("local_DD uninitialized (call init_local_dd)\n", stderr);
        return nullptr;
    }
    if (DdTable *t = ddtable_local(name)) return t;
    if (qpd_is_loader()) return nullptr;   // the loader reads dumps only through its own readers
    char fname[80];
    if (dd_info.mode & DD_NEW)
        std::snprintf(fname, sizeof fname, "F_BRDD:d%s.new;F_BRDD:d%s", name, name);
    else
        std::snprintf(fname, sizeof fname, "F_BRDD:d%s", name);
    std::string static_path;
    if (qpd_static_path(fname, &static_path)) {
        // A stored table counts only with the domain lists this process uses. Otherwise the search
        // goes on with the file.
        if (DdShmTableNode *stored = qpd_shm_valid_node(static_cast<DdShmTableNode *>(qpd_shm_find(2, static_path.c_str(), nullptr)))) {
            if (DEBUG_LEVEL & 0x8000) std::fprintf(stderr, "Table dump %s load from srdd (no disk check done)\n", name);
            DdTableNode *node = qpd_enter_table(stored->table);
            if (!node) { vdb_errno = 501; return nullptr; }
            qpd_link_references(stored->table, node, false);
            return stored->table;
        }
    }
    Stream *s = sopen(fname, "r");
    if (!s) {
        vdb_errno = 513;
        return nullptr;
    }
    // In new mode the file name lists two choices, and the resolved path tells which one was
    // opened. This is looked at now, since reading the table can open domain lists and replace the
    // path.
    size_t plen = std::strlen(last_exploded_fname);
    bool is_new = plen >= 4 && std::strcmp(last_exploded_fname + plen - 4, ".new") == 0;
    // The copy the loader put into shared memory, while the dump on disk is
    // the one it was read from.
    int kind = !is_new && (dd_info.mode & DD_CURRENT) ? qpd_shm_kind() : 0;
    struct stat st {};
    if (kind == 1 && stream_fstat(s, &st) != 0) kind = 0;
    if (kind) {
        std::string path = last_exploded_fname;
        if (DdShmTableNode *stored = qpd_shm_valid_node(static_cast<DdShmTableNode *>(qpd_shm_find(kind, path.c_str(), &st)))) {
            sclose(s);
            if (DEBUG_LEVEL & 0x8000) std::fprintf(stderr, "Table dump %s load from %s\n", name, "srdd");
            DdTableNode *node = qpd_enter_table(stored->table);
            if (!node) { vdb_errno = 501; return nullptr; }
            qpd_link_references(stored->table, node, false);
            return stored->table;
        }
    }
    DumpLines d;
    qpd_read_lines(s, d);
    // Closed before parsing, so no stream of this table is open while domain lists or referenced
    // tables are read.
    sclose(s);
    // In new mode the second name may have opened the current dump. It is not loaded as a table of
    // the new generation: the caller gets null and error 513, as for a missing file.
    if ((dd_info.mode & DD_NEW) && !is_new) {
        vdb_errno = 513;
        return nullptr;
    }
    auto *t = static_cast<DdTable *>(qpd_alloc(sizeof(DdTable)));
    if (!t) { vdb_errno = 501; return nullptr; }
    std::memcpy(t->name, name, 8);
    t->mode = uint8_t(dd_info.mode & DD_GENERATION);
    if (!qpd_read_table(d, t)) return nullptr;
    if (DEBUG_LEVEL & 0x8000) std::fprintf(stderr, "Table dump %s load from %s\n", name, "disk");
    // The table must be in the cache before it is linked. Linking can load tables that refer back
    // to this one, and finding it in the cache is what ends that recursion.
    DdTableNode *node = qpd_enter_table(t);
    if (!node) { vdb_errno = 501; return nullptr; }
    qpd_link_references(t, node, true);
    return t;
}

// Ties a newly cached table into the references of the tables already
// cached; `own` when this process read the table (a shared copy has its
// from-references set by the loader and is never written to).
static void qpd_link_references(DdTable *t, DdTableNode *node, bool own)
{
    for (int i = 0; i < t->from_count; ++i) {
        DdFromRef &r = t->from_refs[i];
        // For a table read by this process the reference gets pointers to its column and table.
        // For a shared copy both are taken as they are.
        if (own) {
            const char *dot = std::strchr(r.column_name, '.');
            r.column = dot ? ddcolumn_by_ddtable(t, dot + 1) : nullptr;
            r.table = t;
        }
        char target[9] = {};
        // The table is the first 8 characters of the referenced name, and target was zeroed, so it
        // is terminated.
        std::memcpy(target, r.ref_name, std::min<size_t>(8, std::strlen(r.ref_name)));
        if (DdTableNode *other = local_ddtable(target)) {
            for (int k = 0; k < other->table->to_count; ++k)
                if (!other->to_entries[k] && std::strcmp(other->table->to_refs[k].column_name, r.column_name) == 0) {
                    // Takes the first free slot with this column name and stops, so one reference
                    // fills one slot. The slots belong to the cache node of this process, which
                    // lets them be filled for shared tables too.
                    other->to_entries[k] = &r;
                    break;
                }
        }
    }
    for (int k = 0; k < t->to_count; ++k) {
        const char *col = t->to_refs[k].column_name;
        // In this mode the tables that refer to this one are loaded as well, through ddtable and
        // so with their own references. A table that refers to itself is left out because it is
        // already loaded.
        if (dd_info.mode & DD_WITH_REFS) {
            char other[9] = {};
            std::memcpy(other, col, std::min<size_t>(8, std::strlen(col)));
            if (std::strcmp(other, t->name) != 0 && !ddtable(other)) {
                log_mesg(__FILE__, __LINE__, "ddtable", 0, "DD for %s not found", other);
                // A missing referring table is logged but does not fail this one, so its error
                // number is cleared.
                vdb_errno = 0;
            }
        }
        // Loading the other table may already have filled this slot through the loop above, and a
        // filled slot is kept.
        if (!node->to_entries[k]) node->to_entries[k] = ddfrom_ref(col);
    }
}

const char *qpdDDGetEnv(void)
{
    static std::string env;
    // The text is built once and kept for the life of the process, so later changes to the
    // environment or user data are not seen.
    if (!env.empty()) return env.c_str();
    char buf[600];
    const char *rem = std::getenv("VSE_REM");
    // An empty variable counts as unset, and the text is then made from user and host.
    if (rem && *rem) {
        std::snprintf(buf, sizeof buf, "%s %s", rem, user_info.pacc);
    } else {
        std::string host = getsyshostname() ? getsyshostname() : "";
        for (char &c : host) c = char(std::tolower((unsigned char)c));
        std::snprintf(buf, sizeof buf, "%s@%s %s", get_vse() ? get_vse() : "", host.c_str(), user_info.pacc);
    }
    env = buf;
    return env.c_str();
}

// Counts by one of four kinds of pattern, from the current position of the stream, which is
// restored afterwards: "F;I", "F,REFR", a single section letter, or the name of a tag.
int count_items(Stream *stream, const char *pattern)
{
    int64_t at = stream_stell(stream, 0);
    DumpLines d;
    qpd_read_lines(stream, d);
    sseek(stream, at, 0);
    int n = 0;
    size_t i = 0;
    if (std::strcmp(pattern, "F;I") == 0) {
        for (; i < d.line.size() && (qpd_is_tag(d.line[i]) || qpd_is_section(d.line[i], 'F')); ++i)
            if (!qpd_is_tag(d.line[i])) ++n;
        for (; i < d.line.size() && (qpd_is_tag(d.line[i]) || qpd_is_section(d.line[i], 'I')); ++i)
            if (!qpd_is_tag(d.line[i])) ++n;
    } else if (std::strcmp(pattern, "F,REFR") == 0) {
        for (; i < d.line.size() && (qpd_is_tag(d.line[i]) || qpd_is_section(d.line[i], 'F')); ++i)
            if (d.line[i].compare(0, 5, ":REFR") == 0) ++n;
    } else if (std::strlen(pattern) == 1) {
        // Stops at the first section with another letter, so a later run of the same letter is not
        // counted.
        for (; i < d.line.size() && (qpd_is_tag(d.line[i]) || qpd_is_section(d.line[i], pattern[0])); ++i)
            if (!qpd_is_tag(d.line[i])) ++n;
    } else {
        // A tag is counted through all the lines read, in any section. The first four characters
        // of the pattern are compared.
        for (const std::string &l : d.line)
            if (qpd_is_tag(l) && l.compare(1, 4, pattern, 0, 4) == 0) ++n;
    }
    return n;
}

// ------------------------------------------------------------ the loader

// Names of the list file are dump names below the package's folders: a
// name that could redirect the logical file name is not opened.
static bool qpd_sds_name_ok(const char *file)
{
    size_t n = file ? std::strlen(file) : 0;
    if (n < 2 || file[0] != 'd' || std::strpbrk(file, "/!;:{}$\\")) return false;
    // The loader stores dumps of the current generation, so names of new dumps are turned away.
    return !(n >= 4 && std::strcmp(file + n - 4, ".new") == 0);
}

namespace {
// One dump opened for the loader, with its resolved path and file state.
struct SdsDump {
    // Owned by this structure and closed by its destructor, so the loader functions can return at
    // any point. It is passed by reference, as a copy would close the same stream twice.
    Stream *stream = nullptr;
    std::string path;
    struct stat st {};
    ~SdsDump() { if (stream) sclose(stream); }
};
}  // namespace

static bool qpd_sds_open(const char *package, const char *file, const char *keyword, SdsDump &dump)
{
    if (!qpd_sds_name_ok(file)) return false;
    char name[STREAM_FNAME_SIZE];
    int n = std::snprintf(name, sizeof name, "{package=%s}F_BRDD:%s", package ? package : "", file);
    // A name that was cut short could open a different file, so it is refused.
    if (n < 0 || size_t(n) >= sizeof name) return false;
    dump.stream = sopen(name, "r");
    if (!dump.stream) return false;
    dump.path = last_exploded_fname;
    // The static directory looks objects up by path alone, so for it a missing file state does not
    // matter.
    if (stream_fstat(dump.stream, &dump.st) != 0 && shmGetShmType() != 2) {
        log_mesg(__FILE__, __LINE__, keyword, 0, "stream_fstat failed\n");
        return false;
    }
    return true;
}

// Stores value under the dump's path: 0 added, 1 replaced, -2 failed.
static int qpd_sds_store(const char *package, const char *file, const SdsDump &dump, int type, void *value)
{
    if (shmGetShmType() == 2) return shmAddObjectToShm(package, file, dump.path.c_str(), type, value);
    if (sds_add(dump.path.c_str(), &dump.st, value)) return 0;
    // Reached when adding did not succeed, as when the path is already stored. The entry is then
    // replaced with the new value and file state.
    if (sds_change(dump.path.c_str(), &dump.st, value)) return 1;
    return -2;
}

static DdDomainList *qpd_sds_read_list(SdsDump &dump, const char *pk)
{
    DumpLines d;
    qpd_read_lines(dump.stream, d);
    return qpd_read_domain_dump(d, pk, DD_CURRENT);
}

int read_dd_domain_list_in_sds(const char *package, const char *file)
{
    SdsDump dump;
    if (!qpd_sds_open(package, file, "Read domain", dump)) return -1;
    // The file name is "d" and then the package. At least two characters are certain here, so
    // file[2] is at worst the terminator.
    const char pk[3] = {file[1], file[2], 0};
    int mode = dd_info.mode;
    // The cached list of the current generation is dropped, so the mode is switched for this one
    // call and put back after it.
    dd_info.mode = (mode | DD_CURRENT) & ~DD_NEW;
    unlink_domain_list(pk);
    dd_info.mode = mode;
    int kind = shmGetShmType() == 2 ? 2 : 1;
    // Shared memory already holds a list for this file. It is entered into the cache all the same,
    // because in the loader's mode read_domain_list answers from the cache alone. Lists therefore
    // have to be loaded before the tables that use them.
    if (auto *stored = static_cast<DdDomainList *>(qpd_shm_find(kind, dump.path.c_str(), &dump.st))) {
        qpd_enter_list(stored);
        return 2;
    }
    DdDomainList *list = qpd_sds_read_list(dump, pk);
    if (!list) return -1;
    qpd_enter_list(list);
    return qpd_sds_store(package, file, dump, SHM_TYPE_DOMAINS, list);
}

// The static directory's way of loading a list. It is asked by package and file name first, so a
// list already loaded costs no open and returns 2. In that case nothing is entered into the cache.
int qpdrLoadPDomainList(const char *package, const char *file)
{
    if (shmObjectIsLoaded(package, file)) return 2;
    SdsDump dump;
    if (!qpd_sds_open(package, file, "Read domain", dump)) return -1;
    const char pk[3] = {file[1], file[2], 0};
    DdDomainList *list = qpd_sds_read_list(dump, pk);
    if (!list) return -1;
    qpd_enter_list(list);
    int rc = shmAddObjectToShm(package, file, dump.path.c_str(), SHM_TYPE_DOMAINS, list);
    // Results 0 to 2 are passed on, the two failures are logged and passed on, and any other value
    // becomes -1.
    switch (rc) {
    case 0:
    case 1:
    case 2: return rc;
    case -2: log_mesg(__FILE__, __LINE__, "Reload object to SHM", 0, "shmAddObjectToShm failed\n"); return -2;
    case -1: log_mesg(__FILE__, __LINE__, "Add object to SHM", 0, "shmAddObjectToShm failed\n"); return -1;
    default: return -1;
    }
}

int read_dd_table_in_sds(const char *package, const char *file)
{
    SdsDump dump;
    if (!qpd_sds_open(package, file, "Read ddtable", dump)) return -1;
    // "d" and a table name of 8 characters. This length is what permits the fixed copy of 8 bytes
    // below.
    if (std::strlen(file) != 9) return -1;
    const char *name = file + 1;
    int kind = shmGetShmType() == 2 ? 2 : 1;
    // Kept for later: if this path already has a chain of nodes, the new one is added to it. When
    // a node in the chain fits the present domain lists there is nothing to do, and the answer is
    // 2.
    auto *first = static_cast<DdShmTableNode *>(qpd_shm_find(kind, dump.path.c_str(), &dump.st));
    if (qpd_shm_valid_node(first)) return 2;

    DumpLines d;
    qpd_read_lines(dump.stream, d);
    auto *t = static_cast<DdTable *>(qpd_alloc(sizeof(DdTable)));
    if (!t) return -1;
    std::memcpy(t->name, name, 8);
    t->mode = DD_CURRENT;
    int mode = dd_info.mode;
    // The domain lookups inside qpd_read_table follow the mode, so it is set to the current
    // generation for the read and put back before the result is tested.
    dd_info.mode = (mode | DD_CURRENT) & ~DD_NEW;
    bool read = qpd_read_table(d, t);
    dd_info.mode = mode;
    if (!read) return -1;
    DdTableNode *cached = qpd_enter_table(t);
    if (!cached) return -1;
    qpd_link_references(t, cached, true);

    // The distinct domain lists of its columns, which must stay the same for
    // the stored table to be valid.
    std::vector<DdDomainList *> lists;
    for (int i = 0; i < t->column_count; ++i) {
        const DdDomain *dom = t->columns[i].domain;
        DdDomainList *l = dom ? dddomain_list_from_domain(dom) : nullptr;
        // Columns without a domain, or whose domain belongs to no known list, add nothing. A list
        // used by several columns is recorded once.
        if (!l || std::find(lists.begin(), lists.end(), l) != lists.end()) continue;
        if (int(lists.size()) >= DD_SHM_MAX_LISTS) {
            log_mesg(__FILE__, __LINE__, "Read ddtable", 0, "table %s uses more than %d domain lists", t->name,
                     DD_SHM_MAX_LISTS);
            return -1;
        }
        lists.push_back(l);
    }
    auto *node = static_cast<DdShmTableNode *>(qpd_alloc(sizeof(DdShmTableNode)));
    // One element more than there are lists, left null as the end mark that qpd_shm_node_valid
    // looks for.
    auto **array = static_cast<DdDomainList **>(qpd_alloc(sizeof(DdDomainList *) * (lists.size() + 1)));
    if (!node || !array) return -1;
    std::copy(lists.begin(), lists.end(), array);
    // The node is filled completely before it is linked, because other processes may be walking
    // the chain at that moment.
    node->table = t;
    node->lists = array;
    if (first) {
        // Processes that still see the older lists keep their generation.
        DdShmTableNode *last = first;
        while (last->next) last = last->next;
        // Added at the end, so the nodes before it stay in place. The path already leads to the
        // head of this chain, so nothing has to be stored again.
        last->next = node;
        return 0;
    }
    return qpd_sds_store(package, file, dump, SHM_TYPE_TABLE, node);
}
