// ZSS locales: the locale list, the current locale, the set information of
// a locale and the start-up of the ZSS layer.
//
// Owns `locale` (a copy of the selected record), `is_iso88591`, the locale
// table (process memory, or shared memory once the loader put it there), the
// built-in ISO-8859-1 locale and the switches of the layer. While the
// built-in locale is in force the loaded character-set table is set aside and
// the built-in one-set table is `zss`; leaving the built-in locale puts the
// loaded table back.
//
// Invariants: every name that becomes a path component (locale names, set
// names) passes ZSSis_safe_name first, otherwise the file counts as missing;
// tables found in shared memory are only read.
#include "lib/mb/zss_locale.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "lib/al_1/args.h"
#include "lib/al_1/debug.h"
#include "lib/al_1/env.h"
#include "lib/al_1/hash.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/resource.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/table.h"
#include "lib/mb/iso8859.h"
#include "lib/mb/zss_cfile.h"
#include "lib/mb/zss_charset.h"
#include "lib/mb/zss_bidi.h"
#include "lib/mb/zss_collate.h"
#include "lib/mb/zss_convert.h"
#include "lib/mb/zss_hooks.h"
#include "lib/mb/zss_unicode.h"

// The virtual machine finds the locale's string order through a weak
// reference; this one keeps the collation module in every program that
// selects a locale.
[[gnu::used]] static int (*const zss_collation_entry)(const char *, const char *, int, int) = ZSSmbs_Strcmp;

// A working copy: ZSSsetlocale changes flags, bounds and set information here, while the record in
// the locale table keeps the values from the list.
ZssLocale locale = {};
int is_iso88591 = 0;
int zss_keep_warnings = 0;
int zss_host_order = 0;
int zss_old_bidi = 0;

namespace {

// The %255s conversions in read_fonts write into buffers of this size, so the two numbers have to
// change together.
constexpr int kLineSize = 256;      // lines of up to 255 characters
constexpr int kMaxFields = 50;
constexpr int kLocaleBuckets = 19;

// Bounds used where the list gives none: db min, db max, forms min, forms max.
constexpr uint32_t kDefaultBounds[4] = {1, 247, 32, 122};

// Set at the very end of ZSSinitialize, so a start-up that failed is tried again by the next call.
bool sInitialised = false;
bool sDefaultInForce = false;
// Valid while sDefaultInForce is true; ZSSreset_default_locale moves it back into zss and clears
// it.
ZssSetTable *sKeptTable = nullptr;   // the loaded table while the default is in force
bool sNoUnicode = false;
int sShared = 0;
HashTable *sLocales = nullptr;

char sDefaultName[] = "ISO-8859-1";
char sDefaultNls[] = "NULL";
char sDefaultCharset[] = "ISO88591";
char sDefaultFont[] = "iso8859-1";
ZssSetInfo sDefaultSetInfo = {sDefaultFont, 1, 0};

const ZssLocale kDefaultLocale = {
    .link = nullptr, .charset_number = 0, .name = sDefaultName, .nls_locale = sDefaultNls,
    .charset_name = sDefaultCharset, .set_infos = &sDefaultSetInfo, .set_info_count = 1,
    .internal_factor = 1, .database_factor = 1,
    .db_min = 1, .db_max = 0xF7, .forms_min = 0x20, .forms_max = 0x7A,
    .db_min_1b = 1, .db_max_1b = 0xF7, .forms_min_1b = 0x20, .forms_max_1b = 0x7A,
    .locale_flags = 0,
    .ext_db_min = 1, .ext_db_max = 0xF7, .ext_forms_min = 0x20, .ext_forms_max = 0x7A,
    .ext_db_min_1b = 1, .ext_db_max_1b = 0xF7, .ext_forms_min_1b = 0x20, .ext_forms_max_1b = 0x7A,
};

bool zss_trace(void) { return (DEBUG_LEVEL & DBG_MULTIBYTE) != 0; }

// Closes a stream on every path out of a reader.
struct StreamCloser {
    Stream *s;
    ~StreamCloser() {
        if (s) sclose(s);
    }
};

// Strips a run of trailing line ends, so "x\r\n" becomes "x" and lists with either kind of line
// end read alike.
void zss_chomp(char *line) {
    size_t len = std::strlen(line);
    while (len && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = '\0';
}

// Numbers the eight bounds so that loops can treat them alike: 0 to 3 are the multi-byte ones, 4
// to 7 the single-byte ones, each group in the order of kDefaultBounds. zss_ext_bound has to keep
// the same order, because check_locale pairs the two by index.
ZssWideChar *zss_bound(ZssLocale *r, int k) {
    ZssWideChar *b[8] = {&r->db_min,    &r->db_max,    &r->forms_min,    &r->forms_max,
                         &r->db_min_1b, &r->db_max_1b, &r->forms_min_1b, &r->forms_max_1b};
    return b[k];
}
uint32_t *zss_ext_bound(ZssLocale *r, int k) {
    uint32_t *b[8] = {&r->ext_db_min,    &r->ext_db_max,    &r->ext_forms_min,    &r->ext_forms_max,
                      &r->ext_db_min_1b, &r->ext_db_max_1b, &r->ext_forms_min_1b, &r->ext_forms_max_1b};
    return b[k];
}

void zss_dump_locale(ZssLocale *r) {
    std::fprintf(stderr, "ZSS locale         : %s\n", r->name);
    std::fprintf(stderr, "ZSS characterset   : %s\n", r->charset_name);
    std::fprintf(stderr, "NLS locale         : %s\n", r->nls_locale);
    std::fprintf(stderr, "Internal Factor    : %d\n", r->internal_factor);
    std::fprintf(stderr, "Database Factor    : %d\n", r->database_factor);
    auto four = [](const char *head, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        std::fprintf(stderr, "%s", head);
        std::fprintf(stderr, " Database min.     : 0x%x\n", a);
        std::fprintf(stderr, " Database max.     : 0x%x\n", b);
        std::fprintf(stderr, " Forms min.        : 0x%x\n", c);
        std::fprintf(stderr, " Forms max.        : 0x%x\n", d);
    };
    four("Multi byte strings (external):\n", r->ext_db_min, r->ext_db_max, r->ext_forms_min,
         r->ext_forms_max);
    four("Single byte strings (external):\n", r->ext_db_min_1b, r->ext_db_max_1b,
         r->ext_forms_min_1b, r->ext_forms_max_1b);
    four("Multi byte strings (zss):\n", r->db_min, r->db_max, r->forms_min, r->forms_max);
    four("Single byte strings (zss):\n", r->db_min_1b, r->db_max_1b, r->forms_min_1b,
         r->forms_max_1b);
    std::fprintf(stderr, " BIDI              : %d\n", r->locale_flags & ZSS_LOCALE_RTL);
    std::fprintf(stderr, "-------------------------------------\n");
}

void zss_bidi_init(void) {
    ZSSbidi_init();
}

// Loads both Unicode tables of the current set; a failure is a warning.
void zss_read_unicode(void) {
    // A missing set name becomes the empty string, which ZSSis_safe_name refuses, so both tables
    // then end in a warning.
    const char *set = curset && curset->name ? curset->name : "";
    static const struct {
        const char *suffix;
        int direction;
    } tables[] = {{".U2N", 1}, {".N2U", 2}};
    for (const auto &t : tables) {
        char path[UNI_PATH_ROOM > 512 ? UNI_PATH_ROOM : 512];
        std::snprintf(path, sizeof path, "lib/unicode/%s%s", set, t.suffix);
        // The warning shows this copy, taken before path is handed to the reader as a writable
        // buffer.
        char shown[sizeof path];
        std::memcpy(shown, path, sizeof path);
        // The name test comes first and short-circuits, so a refused set name does not reach the
        // reader.
        if (!ZSSis_safe_name(set) || UNIread_mapping_table(path, 0, 0, t.direction) != 0)
            zss_error("ZSSsetlocale", ZSS_WARNING, 24, shown);
    }
}

void zss_clear_unicode(void) {
    pUni2Nat = nullptr;
    pNat2Uni = nullptr;
}

int zss_enum_trampoline(void *record, void *arg);
// Packs the typed callback and its argument into the one pointer that loop_hash_ext passes along;
// the trampoline unpacks it and hands the callback's result back to the loop.
struct EnumCall {
    ZssLocaleEnumFunction fn;
    void *arg;
};
int zss_enum_trampoline(void *record, void *arg) {
    EnumCall *call = static_cast<EnumCall *>(arg);
    return call->fn(static_cast<ZssLocale *>(record), call->arg);
}
// loop_hash passes no argument to its callback, so the function to call travels in this variable,
// which ZSSloop_locales sets for the duration of a loop.
ZssLocaleLoopFunction sLoopFunction = nullptr;
void zss_loop_trampoline(void *record) { sLoopFunction(static_cast<ZssLocale *>(record)); }

}  // namespace

// ------------------------------------------------------------------ names

int ZSSis_safe_name(const char *name) {
    // Accepts ASCII letters, digits, '_', '.', '@' and '-', up to 255 characters; a 256th
    // character arrives with len at 255 and is refused. With no slash allowed, and "." and ".."
    // excluded, a name stays a single path component. The ranges are spelled out, so the result
    // does not depend on the C locale that ZSSsetlocale switches.
    if (!name || !*name) return 0;
    if (!std::strcmp(name, ".") || !std::strcmp(name, "..")) return 0;
    size_t len = 0;
    for (const char *p = name; *p; p++, len++) {
        unsigned char c = (unsigned char)*p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '.' || c == '@' || c == '-';
        if (!ok || len >= 255) return 0;
    }
    return 1;
}

// Returns the length written, as sprintf does. buf must have room for the prefix and the release
// string; the callers here pass 256 bytes.
int GetZssOFilename(char *buf) { return std::sprintf(buf, "lib/zss_c%s", get_release()); }
int GetZssLocFilename(char *buf) { return std::sprintf(buf, "lib/zss_locale%s", get_release()); }

// ---------------------------------------------------------------- switches

int ZSSenablewarnings(int v) {
    zss_keep_warnings = v;
    return v;
}

// Has to be called before ZSSsetlocale to have an effect there: that call then clears both Unicode
// table pointers instead of loading the tables. Nothing here switches it off again.
int ZSSdontreadunicode(void) {
    sNoUnicode = true;
    return 1;
}

int ZSSis_shared(void) { return sShared; }
// Bits are added and not removed, so passing 0 just reads the current state.
int ZSSset_shared(int bits) {
    sShared |= bits;
    return sShared;
}

// ------------------------------------------------------ the current locale

ZssSetInfo *ZSSsetinfo(int n) {
    // Sets count from 1: n = 1 gives set_infos[0], and n = set_info_count gives the last entry. A
    // number outside that range is a warning and yields null.
    if (n < 1 || n > locale.set_info_count || !locale.set_infos) {
        zss_error("ZSSsetinfo", ZSS_WARNING, 37, n);
        return nullptr;
    }
    return &locale.set_infos[n - 1];
}

// These read the working copy. In a single-byte locale the database bounds may have been replaced
// by AdaptMaxSortValues; the forms bounds stay as the record gave them.
ZssWideChar ZSSmin(void) { return locale.db_min; }
ZssWideChar ZSSmax(void) { return locale.db_max; }
ZssWideChar ZSSfmin(void) { return locale.forms_min; }
ZssWideChar ZSSfmax(void) { return locale.forms_max; }
ZssWideChar ZSS_1B_min(void) { return locale.db_min_1b; }
ZssWideChar ZSS_1B_max(void) { return locale.db_max_1b; }
ZssWideChar ZSS_1B_fmin(void) { return locale.forms_min_1b; }
ZssWideChar ZSS_1B_fmax(void) { return locale.forms_max_1b; }

// ---------------------------------------------------------- default locale

int ZSSset_default_locale(void) {
    // The guard protects sKeptTable: a second pass would store the built-in table there and lose
    // the loaded one. The result is 1 after a switch and 0 when nothing had to change.
    if (sDefaultInForce) return 0;
    sDefaultInForce = true;
    is_iso88591 = 1;
    al_setres_by_name("locale", "ISO-8859-1", 0);
    locale = kDefaultLocale;
    // The loaded table must be saved before zss is overwritten on the next line.
    sKeptTable = zss;
    zss = ZSSbuiltin_table();
    curset = zss->sets[0];
    init_iso_defaults();
    return 1;
}

// Returns -1 when the built-in locale was not in force, which callers here ignore. Afterwards
// curset is null and the set information is empty, so a new selection has to follow; the remaining
// fields of locale keep their built-in values until then.
int ZSSreset_default_locale(void) {
    if (!sDefaultInForce) return -1;
    // Without a kept table, as when the built-in locale was chosen before anything was loaded, zss
    // stays on the built-in table and does not become null.
    zss = sKeptTable ? sKeptTable : ZSSbuiltin_table();
    sKeptTable = nullptr;
    locale.set_infos = nullptr;
    locale.set_info_count = 0;
    curset = nullptr;
    is_iso88591 = 0;
    sDefaultInForce = false;
    return 0;
}

// ---------------------------------------------------------------- start-up

int ZSSinitialize(ZssErrorHandler handler) {
    // Done before the early return, so a later ZSSsetlocale call can still change the handler
    // although start-up runs once.
    zss_set_error_handler(handler);
    if (sInitialised) return 0;

    const ZssShmHooks *area = zss_shm();
    const bool bound = area->linked() > 0 && area->bind() == 0;
    if (!bound && zss_trace()) {
        std::fprintf(stderr, "ZSSinitialize: no shared memory available\n");
        std::fprintf(stderr, "\tCharactersets and locales will be loaded in process memory\n");
    }

    // Has to precede the load: a reset after it would put sKeptTable back into zss over whatever
    // the load had stored there.
    ZSSreset_default_locale();
    zss_old_bidi = std::getenv("OLD_BIDI") != nullptr;

    char path[256];
    GetZssOFilename(path);
    if (ZSSread_compiled_data(path, 0, 0) != 0) {
        zss_error("ZSSsetlocale", ZSS_FATAL, 24, path);
        return -1;
    }
    // Needs the character sets read above, because each list entry is resolved to a set number
    // through them.
    if (ZSSread_locales(0, 0) != 0) return -1;

    // Looks at the byte with the lowest address: the value 1 is stored as 01 00 on a
    // least-significant-first host and as 00 01 otherwise.
    const uint16_t probe = 1;
    zss_host_order = *reinterpret_cast<const unsigned char *>(&probe) ? ZSS_ORDER_LSB_FIRST
                                                                      : ZSS_ORDER_MSB_FIRST;
    sInitialised = true;
    return 0;
}

// --------------------------------------------------------------- selection

int read_fonts(const char *name) {
    char path[512];
    std::snprintf(path, sizeof path, "lib/locale/%s", name ? name : "");
    // A refused name leaves the stream null and so takes the same error path as a file that cannot
    // be opened.
    Stream *st = ZSSis_safe_name(name) ? open_vse_file("lib/locale/%s", name) : nullptr;
    if (!st) {
        zss_error("read_fonts", ZSS_FATAL, 33, path);
        return -1;
    }
    StreamCloser closer{st};
    char line[kLineSize];
    auto is_comment = [](const char *l) { return !*l || *l == '\n' || *l == '\r' || *l == '!' || *l == '#'; };

    // The first pass counts the entries so that the array can be allocated in one piece; the
    // second pass fills it. Both use the same comment test, so they see the same lines.
    int count = 0, lineno = 0;
    while (sgets(line, sizeof line, st)) {
        lineno++;
        if (is_comment(line)) continue;
        char font[kLineSize];
        int width = 0;
        if (std::sscanf(line, "%255s %d", font, &width) != 2 || width <= 0)
            zss_error("read_fonts", ZSS_FATAL, 34, lineno, get_last_exploded_fname_ptr());
        // A malformed line is counted too if the error handler returns, which keeps the count in
        // step with the second pass.
        count++;
    }

    ZssSetInfo *infos = count ? static_cast<ZssSetInfo *>(mal_allocater(long(count) * long(sizeof(ZssSetInfo)), 0x21, 0))
                              : nullptr;
    if (sseek(st, 0, SEEK_SET) < 0) {
        zss_error("read_fonts", ZSS_FATAL, 35);
        return -1;
    }
    int k = 0;
    // The bound on k keeps the writes within the array sized by the first pass.
    while (k < count && sgets(line, sizeof line, st)) {
        if (is_comment(line)) continue;
        char font[kLineSize] = "";
        int width = 0;
        std::sscanf(line, "%255s %d", font, &width);
        infos[k].name = mal_strsave(font, 0x01, 0);
        infos[k].width = width > 0 ? width : 1;   // a bad line was reported; keep widths usable
        // Matches anywhere in the font name: "iso8859-6" (Arabic) and "iso8859-8" (Hebrew) get 1,
        // while "iso8859-1" gets -1.
        infos[k].bidi = (std::strstr(font, "8859-6") || std::strstr(font, "8859-8")) ? 1 : -1;
        k++;
    }
    locale.set_infos = infos;
    locale.set_info_count = k;
    return 0;
}

// Finds the bytes that sort lowest and highest under iso_weight, so the database bounds follow the
// sort order and not the code order. The comparisons are strict: on equal weight the starting
// bytes 1 and 247 stay, and between other bytes the higher code wins because the scan runs
// downwards. If 255 alone outweighs 247, the maximum becomes 255.
void AdaptMaxSortValues(void) {
    if (!(locale.locale_flags & ZSS_LOCALE_SINGLE_BYTE)) return;
    int lo = 1, hi = 247;
    int wlo = iso_weight(lo), whi = iso_weight(hi);
    for (int b = 255; b >= 1; b--) {
        int w = iso_weight(b);
        if (w < wlo) {
            lo = b;
            wlo = w;
        } else if (w > whi) {
            hi = b;
            whi = w;
        }
    }
    // In a single-byte locale both groups of bounds share the result; the external values are
    // derived anew below to match.
    locale.db_min = locale.db_min_1b = ZssWideChar(lo);
    locale.db_max = locale.db_max_1b = ZssWideChar(hi);
    locale.ext_db_min = locale.ext_db_min_1b = ZSSzsswc2extwc(ZssWideChar(lo));
    locale.ext_db_max = locale.ext_db_max_1b = ZSSzsswc2extwc(ZssWideChar(hi));
}

// Selects a locale in stages: start-up, record and character set, Unicode tables, fonts, C library
// locale, sort bounds. A null name selects the built-in locale and skips the later stages. A stage
// that fails returns -1 without undoing the earlier ones, so `locale` and curset may already have
// changed.
int ZSSsetlocale(const char *name, ZssErrorHandler handler) {
    if (ZSSinitialize(handler) != 0) return -1;
    // Brings the loaded table back into zss, from which curset is picked below.
    ZSSreset_default_locale();

    if (!name) {
        ZSSset_default_locale();
        zss_bidi_init();
        return 0;
    }

    // A name that cannot be a file name has no national table either.
    if (ZSSis_safe_name(name)) init_iso(name);
    is_iso88591 = !std::strcmp(name, "ISO88591") || !std::strcmp(name, "ISO-8859-1");

    if (ZssLocale *record = ZSSfind_locale(name)) {
        // Copies the structure but shares the strings it points to. The record itself may lie in
        // shared memory, so the changes further down must go to the copy.
        locale = *record;
        int n = locale.charset_number;
        curset = (zss && n >= 0 && n < ZSS_SET_SLOTS) ? zss->sets[n] : nullptr;
    } else {
        // An unknown name is not an error in itself: the built-in locale takes over, and the call
        // returns 0 once the Unicode step is done.
        ZSSset_default_locale();
        zss_bidi_init();
    }

    // Catches a set number outside the table, an empty slot and a set without allocations; the
    // code below relies on all three being excluded.
    if (!curset || curset->allocation_count <= 0 || !curset->allocations) {
        zss_error("ZSSsetlocale", ZSS_FATAL, 50, locale.charset_name ? locale.charset_name : "",
                  locale.name ? locale.name : "");
        return -1;
    }

    if (!sNoUnicode) zss_read_unicode();
    else zss_clear_unicode();
    // The built-in locale brings its own set information.
    if (sDefaultInForce) return 0;

    if (read_fonts(name) != 0) return -1;

    // Assumes single bytes and lets an allocation wider than one byte clear the flag.
    // AdaptMaxSortValues reads the result, so it has to run after this loop.
    locale.locale_flags |= ZSS_LOCALE_SINGLE_BYTE;
    for (int i = 0; i < curset->allocation_count; i++) {
        const ZssAllocation &a = curset->allocations[i];
        // Allocation set numbers count from 1 like those of ZSSsetinfo: with two font entries,
        // setno 3 has no set information and the locale is refused.
        if (a.setno > locale.set_info_count) {
            zss_error("ZSSsetlocale", ZSS_FATAL, 36, int(a.setno), locale.charset_name, locale.name);
            return -1;
        }
        if (a.bytes > 1) locale.locale_flags &= ~ZSS_LOCALE_SINGLE_BYTE;
    }

    // The text "NULL" or a missing name becomes "", which tells setlocale to take the locale from
    // the environment.
    const char *nls = locale.nls_locale && std::strcmp(locale.nls_locale, "NULL") ? locale.nls_locale : "";
    if (!std::setlocale(LC_ALL, nls)) {
        zss_error("ZSSsetlocale", ZSS_FATAL, 26, locale.nls_locale ? locale.nls_locale : "");
        return -1;
    }
    // Must follow the LC_ALL call, which sets this category as well. It keeps the period as
    // decimal point in C library number conversion, whatever the locale.
    std::setlocale(LC_NUMERIC, "C");
    setenv("LANG", nls, 1);

    AdaptMaxSortValues();
    if (zss_trace()) std::fprintf(stderr, "Current locale = %s\n", locale.name);
    zss_bidi_init();
    return 0;
}

// ---------------------------------------------------------- the locale list

void check_locale(ZssLocale *record) {
    // Fills the internal bounds from the external ones. Conversion names the record's own set,
    // because curset need not be that set while the list is being read.
    ZSSsilent(1);
    zss_set_default_error_locale_name(record->name);
    for (int k = 0; k < 8; k++) {
        // Zero means that the list gave no value; the loop below then supplies one.
        uint32_t ext = *zss_ext_bound(record, k);
        if (ext) *zss_bound(record, k) = ZSSextwc2zsswc_id(ext, record->charset_number);
    }
    ZSSsilent(0);
    for (int k = 0; k < 8; k++) {
        // Also catches a given bound whose conversion came out as zero. Both forms get the default
        // so that they agree: k = 5, the single-byte database maximum, takes kDefaultBounds[1],
        // which is 247.
        if (*zss_bound(record, k)) continue;
        *zss_bound(record, k) = kDefaultBounds[k % 4];
        *zss_ext_bound(record, k) = kDefaultBounds[k % 4];
    }
}

// The result points into the table, which may be shared memory; copy the record before changing
// it.
ZssLocale *ZSSfind_locale(const char *name) {
    if (!sLocales || !name) return nullptr;
    return static_cast<ZssLocale *>(hash_search(sLocales, name));
}

int ZSSenumerate_locales(ZssLocaleEnumFunction fn, void *arg) {
    if (!sLocales || !fn) return 0;
    EnumCall call{fn, arg};
    return loop_hash_ext(sLocales, zss_enum_trampoline, &call);
}

void ZSSloop_locales(ZssLocaleLoopFunction fn) {
    if (!sLocales || !fn) return;
    // Saving the previous function lets a callback start a loop of its own without breaking the
    // outer one.
    ZssLocaleLoopFunction saved = sLoopFunction;
    sLoopFunction = fn;
    loop_hash(sLocales, zss_loop_trampoline);
    sLoopFunction = saved;
}

// Decimal only: text that does not start with a number gives 0, which check_locale treats as a
// bound not given.
static long zss_number(const char *field) { return std::strtol(field, nullptr, 10); }

// Fills sLocales from the list file, or adopts the table already in shared memory. Bad entries are
// skipped with a warning, but a factor out of range ends the read with -1, leaving the entries
// linked so far in the table.
int ZSSread_locales(int to_shared, int verbose) {
    static const char *const fn = "ZSSread_locales";
    const ZssShmHooks *area = zss_shm();
    const bool attached = area->linked() > 0;
    char path[256];
    GetZssLocFilename(path);
    Stream *st = open_vse_file("%s", path);
    if (!st) {
        zss_error(fn, ZSS_WARNING, 23, path);
        return -1;
    }
    StreamCloser closer{st};

    struct stat status = {};
    const bool have_status = fstat(sfileno(st), &status) == 0;
    if (attached) {
        // Tried for process-memory requests as well, so an attached process shares the existing
        // table and does not build its own.
        void *found = area->find(path, have_status ? &status : nullptr);
        if (found) {
            ZSSset_shared(ZSS_SHARED_LOCALES);
            sLocales = static_cast<HashTable *>(found);
            if (zss_trace()) std::fprintf(stderr, "Found locales in shared memory\n");
            if (verbose) std::fprintf(stderr, "ZSS: locales already loaded\n");
            return 0;
        }
    }
    if (to_shared && !attached) {
        if (verbose) std::fprintf(stderr, "ZSS: no shared memory\n");
        return -1;
    }
    if (verbose) std::fprintf(stderr, "ZSS: loading locales...\n");
    if (to_shared) {
        // Must come before the table is created, since the table, its records and their strings
        // are allocated through the ZSS allocator.
        ZSSset_alloc(area->allocate);
        if (zss_trace()) std::fprintf(stderr, "Loading locales in shared memory\n");
    }
    // An existing table is kept and extended; names already in it are skipped below.
    if (!sLocales) {
        // Serves to show where the link and the key lie within a record; it is not an entry
        // itself.
        ZssLocale sample{};
        sLocales = creat_hash_tbl(&sample, &sample.link, &sample.name, kLocaleBuckets,
                                  HASH_KEY_POINTER | HASH_OWN_ALLOC, ZSSmalloc);
        if (!sLocales) return -1;
    }

    char line[kLineSize];
    while (sgets(line, sizeof line, st)) {
        zss_chomp(line);
        char *p = line;
        while (*p == ' ' || *p == '\t') p++;
        if (!*p || *p == '#' || *p == '!') continue;
        char *colon = std::strchr(p, ':');
        if (!colon) continue;
        *colon = '\0';
        const char *name = p;
        char *rest = colon + 1;
        if (zss_trace()) std::fprintf(stderr, "%s ... ", name);
        // The first entry for a name wins; later duplicates are ignored.
        if (hash_search(sLocales, name)) {
            if (zss_trace()) std::fprintf(stderr, "already loaded.\n");
            continue;
        }
        char *fields[kMaxFields + 1] = {};
        char buffer[kLineSize];
        int nfields = 0;
        if (fill_arglist(fields, kMaxFields, buffer, sizeof buffer, rest, ",:;", " \t", 0))
            while (nfields < kMaxFields && fields[nfields]) nfields++;
        // Fields after the name: 0 character set, 1 national locale, 2-5 multi-byte bounds, 6-9
        // single-byte bounds, 10 right-to-left mark, 11 and 12 the factors. The first two are
        // required. The others count by complete group: with 8 fields, the two single-byte bounds
        // present are ignored and all four get defaults.
        if (nfields < 2) {
            zss_error(fn, ZSS_WARNING, 27, path, name);
            continue;
        }
        int setno = zss_find_set(fields[0]);
        if (setno < 0) {
            zss_error(fn, ZSS_WARNING, 25, fields[0], name);
            continue;
        }
        ZssCharacterSet *set = zss->sets[setno];
        // Just a warning here: the locale is still stored, and ZSSsetlocale refuses it if it is
        // selected.
        if (!set->allocation_count) zss_error(fn, ZSS_WARNING, 50, fields[0], name);
        if (zss_trace()) std::fprintf(stderr, "set %d (%s) ...", setno, set->name);

        auto *record = static_cast<ZssLocale *>(ZSSmalloc(sizeof(ZssLocale)));
        if (!record) return -1;
        record->name = ZSSstrsave(name);
        record->charset_name = ZSSstrsave(fields[0]);
        record->nls_locale = ZSSstrsave(fields[1]);
        record->charset_number = setno;
        if (nfields >= 6)
            for (int k = 0; k < 4; k++) *zss_ext_bound(record, k) = uint32_t(zss_number(fields[2 + k]));
        if (nfields >= 10)
            for (int k = 0; k < 4; k++) *zss_ext_bound(record, 4 + k) = uint32_t(zss_number(fields[6 + k]));
        if (nfields >= 11 && fields[10][0] == '1') record->locale_flags |= ZSS_LOCALE_RTL;
        record->internal_factor = record->database_factor = 1;
        if (nfields >= 13) {
            long in = zss_number(fields[11]), db = zss_number(fields[12]);
            if (in < 1 || in > 4) {
                zss_error(fn, ZSS_FATAL, 48, int(in));
                return -1;
            }
            if (db < 1 || db > 4) {
                zss_error(fn, ZSS_FATAL, 49, int(db));
                return -1;
            }
            record->internal_factor = int32_t(in);
            record->database_factor = int32_t(db);
        }
        // One right-to-left locale marks its whole character set, and later entries for that set
        // do not clear the mark.
        set->set_flags |= uint32_t(record->locale_flags & ZSS_LOCALE_RTL);
        // Done before linking, so the table receives records with their bounds complete.
        check_locale(record);
        hash_link(sLocales, record);
        if (zss_trace()) {
            std::fprintf(stderr, "stored.\n");
            zss_dump_locale(record);
        }
    }

    // Registered after the last entry, so another process that finds the table gets it filled.
    if (to_shared) area->add(path, have_status ? &status : nullptr, sLocales);
    return 0;
}

// Loads everything into process memory first and then a second time for the area. Within each
// round the character sets precede the locales that refer to them.
int ZSSload_in_shared_memory(int verbose) {
    static const char *const fn = "ZSSload_in_shared_memory";
    char path[256];
    GetZssOFilename(path);
    if (ZSSread_compiled_data(path, 0, 0) != 0) {
        zss_error(fn, ZSS_FATAL, 24, path);
        return -1;
    }
    if (ZSSread_locales(0, 0) != 0) return -1;
    // Forces the shared round to create a new table. With the old one still in place its names
    // would count as already loaded, and the process-memory table would be registered in the area.
    sLocales = nullptr;
    if (ZSSread_compiled_data(path, 1, verbose) != 0) {
        zss_error(fn, ZSS_FATAL, 24, path);
        return -1;
    }
    return ZSSread_locales(1, verbose) != 0 ? -1 : 0;
}
