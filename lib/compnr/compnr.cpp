// Company-number mapping: reading the mapping file, the consistency rules,
// inheritance from packages to modules to tables, the lookups, and the
// SEND_COMPNR body that carries a mapping to a driver.
//
// The process keeps one list for its whole life once it is made; a file
// found inconsistent leaves the process without a mapping (each number is
// its own), after one framed report in the process log.
#include "lib/compnr/compnr.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/stream.h"

// Turns company mapping text into a list of specs and answers lookups from logical to physical
// numbers and back. Pairs enter a mapping through `compnrAddMapping`, which checks them against
// those already there. Inheritance is merged in once, at load time, so a lookup needs only the
// most specific spec. The list, its ready flag and the environment string are process-wide statics
// with no locking here, filled on first use. `dbc_send_compnrs` and `compnrServerRead` are two
// ends of one layout and must change together.
static CompnrSpec *compnr_list = nullptr;
// Kept apart from the list pointer because a null list is a valid loaded state: no mapping, so
// each number is its own.
static bool compnr_ready = false;
static char compnr_env[COMPNR_ENV_MAX + 1];
static bool compnr_env_made = false;
// Shared answer for tables without a spec. Lookups hand out its address, so callers must not add
// pairs to it.
static CompnrMapping compnr_empty = {COMPNR_MAGIC, 0, 0, nullptr, 0, 0, nullptr};

// ---------------------------------------------------------------- the records

static void compnr_free_mapping(CompnrMapping &m)
{
    std::free(m.pairs);
    for (int i = 0; i < m.reverse_count; ++i)
        std::free(m.reverse[i].logical);
    std::free(m.reverse);
    m = CompnrMapping{COMPNR_MAGIC, 0, 0, nullptr, 0, 0, nullptr};
}

void compnrFreeList(CompnrSpec *list)
{
    while (list) {
        // The link is fetched first because the record holding it is freed two steps later.
        CompnrSpec *next = list->next;
        compnr_free_mapping(list->mapping);
        std::free(list);
        list = next;
    }
}

static CompnrSpec *compnr_find_spec(CompnrSpec *list, const char *name)
{
    for (CompnrSpec *s = list; s; s = s->next)
        if (std::strcmp(s->name, name) == 0)
            return s;
    return nullptr;
}

// Puts a zeroed spec at the head of the list. A name over 8 characters would be cut here, so both
// readers check the length before calling.
static CompnrSpec *compnr_new_spec(CompnrSpec **list, const char *name)
{
    auto *s = static_cast<CompnrSpec *>(std::calloc(1, sizeof(CompnrSpec)));
    if (!s)
        return nullptr;
    std::snprintf(s->name, sizeof s->name, "%s", name);
    s->mapping.magic = COMPNR_MAGIC;
    s->next = *list;
    *list = s;
    return s;
}

// Set when `compnrAddMapping` returns -1 and not cleared on success, so it is meaningful only
// right after a failure.
static const char *compnr_reason = "";

// Stores a pair without checking it and keeps the reverse index in step. Capacities are 16-bit, so
// the pair array grows 0, 1, 5, 13 and so on, and refuses to pass 65535.
static int compnr_append(CompnrMapping *m, int physical, int logical)
{
    if (m->count == m->capacity) {
        unsigned cap = m->capacity ? m->capacity * 2u + 3u : 1u;
        if (cap > 0xFFFF)
            return -1;
        auto *p = static_cast<CompnrPair *>(std::realloc(m->pairs, cap * sizeof(CompnrPair)));
        if (!p)
            return -1;
        m->pairs = p;
        m->capacity = static_cast<uint16_t>(cap);
    }
    m->pairs[m->count++] = CompnrPair{static_cast<int16_t>(logical), static_cast<int16_t>(physical)};
    // Identity pairs stay out of the reverse index, which is why the index lists only numbers
    // other than the physical one itself.
    if (physical == logical)
        return 0;
    CompnrReverse *r = nullptr;
    for (int i = 0; i < m->reverse_count; ++i)
        if (m->reverse[i].physical == physical)
            r = &m->reverse[i];
    if (!r) {
        if (m->reverse_count == m->reverse_capacity) {
            unsigned cap = m->reverse_capacity * 2u + 2u;
            auto *p = static_cast<CompnrReverse *>(std::realloc(m->reverse, cap * sizeof(CompnrReverse)));
            if (!p)
                return -1;
            m->reverse = p;
            m->reverse_capacity = static_cast<uint16_t>(cap);
        }
        r = &m->reverse[m->reverse_count++];
        *r = CompnrReverse{static_cast<int16_t>(physical), 0, 0, nullptr};
    }
    if (r->count == r->capacity) {
        unsigned cap = r->capacity * 2u + 2u;
        auto *p = static_cast<int16_t *>(std::realloc(r->logical, cap * sizeof(int16_t)));
        if (!p)
            return -1;
        r->logical = p;
        r->capacity = static_cast<uint16_t>(cap);
    }
    r->logical[r->count++] = static_cast<int16_t>(logical);
    return 0;
}

// Compares the new pair with the stored ones, newest first. File mode accepts an exact repeat
// silently and rejects a contradiction with -1. Inherit mode returns 0 without adding when the
// spec's own pairs already decide the matter, so the more specific spec wins.
int compnrAddMapping(CompnrMapping *m, int physical, int logical, int mode)
{
    for (int i = m->count - 1; i >= 0; --i) {
        const CompnrPair &p = m->pairs[i];
        if (mode == COMPNR_INHERIT_MODE) {
            if (p.logical == logical || (p.physical == logical && p.logical != p.physical) ||
                (p.logical == physical && p.logical != p.physical))
                return 0;
            continue;
        }
        if (p.logical == logical && p.physical == physical)
            return 0;
        if (p.logical == logical) {
            compnr_reason = "logical company number already mapped to another physical company";
            return -1;
        }
        // With 200 -> 100 stored, adding 100 -> 50 fails here, since 100 would be both physical
        // and logical. Adding 100 -> 100 passes, because an identity pair creates no chain.
        if (p.physical == logical && logical != physical) {
            compnr_reason = "logical company number already used as a physical company";
            return -1;
        }
        // The same rule from the other side: with 200 -> 100 stored, adding 300 -> 200 fails.
        // Lookups follow a single step, so a chain 300 -> 200 -> 100 must never form.
        if (p.logical == physical && p.physical != p.logical) {
            compnr_reason = "physical company number already used as a logical company";
            return -1;
        }
    }
    if (compnr_append(m, physical, logical) < 0) {
        compnr_reason = "no memory";
        return -1;
    }
    return 0;
}

// Copies pairs from specs with `from_len` character names into those with `to_len` character names
// that start with them. An identity pair shields a spec: given `tt:100:200` and `ttabc:200:200`,
// the module keeps 200 as its own.
static void compnr_inherit(CompnrSpec *list, size_t from_len, size_t to_len)
{
    for (CompnrSpec *s = list; s; s = s->next) {
        if (std::strlen(s->name) != to_len)
            continue;
        char parent[9];
        std::snprintf(parent, sizeof parent, "%.*s", static_cast<int>(from_len), s->name);
        CompnrSpec *p = compnr_find_spec(list, parent);
        if (!p)
            continue;
        for (int i = p->mapping.count - 1; i >= 0; --i)
            compnrAddMapping(&s->mapping, p->mapping.pairs[i].physical, p->mapping.pairs[i].logical,
                             COMPNR_INHERIT_MODE);
    }
}

void compnrSetInherit(CompnrSpec *list)
{
    // Packages go into modules before modules go into tables, so that package pairs reach a table
    // through its module's spec.
    compnr_inherit(list, 2, 5);
    compnr_inherit(list, 5, 8);
}

// ---------------------------------------------------------------- the file

// A company number of the file: decimal digits, 0..999.
static bool compnr_number(const std::string &text, int *out)
{
    size_t a = text.find_first_not_of(" \t"), b = text.find_last_not_of(" \t\r");
    if (a == std::string::npos)
        return false;
    std::string t = text.substr(a, b - a + 1);
    // A lone carriage return ends up here as an empty string: it is not in the leading set, `b` is
    // npos and the length wraps to 0. The size limit counts leading zeros, so "007" is 7 but
    // "0007" is refused.
    if (t.empty() || t.size() > 3)
        return false;
    for (char c : t)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    *out = std::atoi(t.c_str());
    return *out >= 0 && *out <= 999;
}

// Opens the log frame at the first problem and adds later ones to it. `open` also serves the
// reader as its flag that the file is inconsistent; whoever sees it set has to close the frame
// with `log_stop_mesg`.
struct CompnrReport {
    const char *path;
    bool open = false;
    void add(const std::string &line, int physical, int logical, const char *reason)
    {
        if (!open) {
            log_start_mesg(__FILE__, __LINE__, "Inconsistent company mapping", 0);
            log_printf("\nCompany mapping %s will be ignored.\n", path);
            open = true;
        }
        log_printf("\n%s (phys = %03d, log = %03d):", line.c_str(), physical, logical);
        log_printf("\n%s.", reason);
    }
};

// Goes on after a bad line so that one run reports every problem, then drops the whole list. A
// text with no entries gives null with `*error` 0, so null alone does not mean failure.
CompnrSpec *compnrClientRead(const char *text, const char *path, int *error)
{
    *error = 0;
    CompnrSpec *list = nullptr;
    CompnrReport report{path};
    const char *p = text;
    while (*p) {
        const char *end = std::strchr(p, '\n');
        size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
        std::string line(p, n);
        // The last line may lack a newline; then nothing extra is skipped and `p` stops on the
        // terminating zero.
        p += n + (end ? 1 : 0);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        if (line.size() > COMPNR_LINE_MAX) {
            report.add(line.substr(0, 40) + "...", 0, 0, "line longer than 255 characters");
            continue;
        }
        size_t c1 = line.find(':');
        size_t c2 = c1 == std::string::npos ? c1 : line.find(':', c1 + 1);
        std::string spec = line.substr(0, c1);
        int physical = -1;
        // For `ttabc:100:200,201` the spec is `ttabc`, the physical number 100, and the rest holds
        // two logical numbers. The test for the second colon comes first because the number's
        // length is computed from its position.
        if (c2 == std::string::npos || spec.empty() || spec.size() > 8 ||
            !compnr_number(line.substr(c1 + 1, c2 - c1 - 1), &physical)) {
            report.add(line, physical < 0 ? 0 : physical, 0, "line is not spec:physical:logical,...");
            continue;
        }
        // Several lines may name the same spec; they share one record, so the consistency checks
        // span all of them.
        CompnrSpec *s = compnr_find_spec(list, spec.c_str());
        if (!s && !(s = compnr_new_spec(&list, spec.c_str()))) {
            compnrFreeList(list);
            *error = 501;
            return nullptr;
        }
        std::string rest = line.substr(c2 + 1);
        size_t at = 0;
        for (;;) {
            size_t comma = rest.find(',', at);
            std::string item = rest.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            int logical;
            // An empty item, as left by a trailing comma, is not a number and makes the file
            // inconsistent.
            if (!compnr_number(item, &logical))
                report.add(line, physical, 0, "company number outside 0..999");
            else if (compnrAddMapping(&s->mapping, physical, logical, COMPNR_FILE_MODE) < 0)
                report.add(line, physical, logical, compnr_reason);
            if (comma == std::string::npos)
                break;
            at = comma + 1;
        }
    }
    if (report.open) {
        log_stop_mesg();
        compnrFreeList(list);
        *error = 401;
        return nullptr;
    }
    // Runs only after the last line, so the order of specs in the file does not affect what is
    // inherited.
    compnrSetInherit(list);
    return list;
}

static std::string compnr_path(void)
{
    return std::string(get_vse()) + "/lib/compnr" + get_release();
}

// Builds the key once, as root, host and file time. A file changed at 07:08:09 UTC on 5 March 2024
// gives "240305 07:08:09". UTC keeps the key equal for processes in different time zones, and a
// changed file gets a new key.
static void compnr_make_env(void)
{
    if (compnr_env_made)
        return;
    compnr_env_made = true;
    std::string path = compnr_path();
    char host[64] = "";
    // The last byte is left out so that a truncated host name still ends in zero.
    gethostname(host, sizeof host - 1);
    char when[32] = "no-time";
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        struct tm tm;
        gmtime_r(&st.st_mtime, &tm);
        std::snprintf(when, sizeof when, "%02d%02d%02d %02d:%02d:%02d", tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday,
                      tm.tm_hour, tm.tm_min, tm.tm_sec);
    }
    int n = std::snprintf(compnr_env, sizeof compnr_env, "%s@%s %s", get_vse(), host, when);
    if (n < 0 || n >= static_cast<int>(sizeof compnr_env))
        compnr_env[0] = 0;   // too long to name: empty
}

const char *compnrGetEnv(void)
{
    compnr_make_env();
    return compnr_env;
}

int compnrClientInit(void)
{
    if (compnr_ready)
        return 0;
    // Set before any work, so a failed load is not retried: the first call returns -1 and later
    // ones return 0, until `compnrReset`.
    compnr_ready = true;
    compnr_make_env();
    // Another process of this machine may have read the same file already.
    if (const void *info = compnr_env[0] ? compnrFindInfo(compnr_env) : nullptr) {
        // The copy is made of process memory, so `compnrFreeList` can release it like a list read
        // from the file. If copying fails, the file is read instead.
        compnr_list = compnrListFromShm(info);
        if (compnr_list)
            return 0;
    }
    std::string path = compnr_path();
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f)
        return errno == ENOENT ? 0 : -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    std::fclose(f);
    int error = 0;
    compnr_list = compnrClientRead(text.c_str(), ("$VSE/lib/compnr" + std::string(get_release())).c_str(), &error);
    // The result is ignored because this process already has its own list; the published copy only
    // spares others the reading.
    if (compnr_list && compnr_env[0])
        compnrToShMemory(compnr_env, compnr_list);
    // An inconsistent file (401) still counts as success, since running without a mapping is a
    // valid state. Only lack of memory is reported.
    return error == 501 ? -1 : 0;
}

CompnrSpec *compnrGetList(void)
{
    if (!compnr_ready)
        compnrClientInit();
    return compnr_list;
}

// Takes ownership of the list and blocks the later reading of the file. Mapping pointers obtained
// earlier from `compnrGetCompnrData` dangle once the old list is freed.
void compnrSetList(CompnrSpec *list)
{
    if (list != compnr_list)
        compnrFreeList(compnr_list);
    compnr_list = list;
    compnr_ready = true;
}

void compnrReset(void)
{
    compnrFreeList(compnr_list);
    compnr_list = nullptr;
    compnr_ready = false;
    // The key must be rebuilt too, or a changed file would be looked up under its old time.
    compnr_env_made = false;
    compnr_env[0] = 0;
}


// ---------------------------------------------------------------- lookups

CompnrMapping *compnrGetCompnrData(const char *table)
{
    CompnrSpec *list = compnr_ready ? compnr_list : compnrGetList();
    if (!table || !list)
        return &compnr_empty;
    char name[9];
    // Longest name first: `ttabc001` is tried as such, then as `ttabc`, then as `tt`. The first
    // hit ends the search even if its mapping is empty, because inherited pairs were merged
    // earlier.
    for (int len : {8, 5, 2}) {
        std::snprintf(name, sizeof name, "%.*s", len, table);
        // A table name shorter than this length would repeat a shorter prefix, so the step is
        // skipped.
        if (static_cast<int>(std::strlen(name)) != len)
            continue;
        if (CompnrSpec *s = compnr_find_spec(list, name))
            return &s->mapping;
    }
    return &compnr_empty;
}

int compnrLogicToPhysic(const CompnrMapping *m, int logical)
{
    for (int i = m ? m->count - 1 : -1; i >= 0; --i)
        if (m->pairs[i].logical == logical)
            return m->pairs[i].physical;
    return logical;
}

// The client's error numbers of vdb_get_physical_compnr.
static constexpr int COMPNR_ILLEGAL_ARGUMENT = 102;   // "Illegal argument"
static constexpr int COMPNR_ILLEGAL_COMPNR = 519;     // "No company number specified or illegal company number"

// Accepts full 8-character table names only, unlike `compnrGetCompnrData`. The first call may load
// the mapping; `vdb_errno` is not reset here on success.
int vdb_get_physical_compnr(const char *table, int compnr)
{
    if (!table || std::strlen(table) != 8) {
        vdb_errno = COMPNR_ILLEGAL_ARGUMENT;
        return -1;
    }
    if (compnr < 0 || compnr >= 1000) {
        vdb_errno = COMPNR_ILLEGAL_COMPNR;
        return -1;
    }
    return compnrLogicToPhysic(compnrGetCompnrData(table), compnr);
}

// Returns how many numbers were written, without the physical one itself. The result is cut at
// `capacity`, so a full buffer may mean there are more.
int compnrGetLogicCompnrs(const CompnrMapping *m, int physical, int16_t *out, int capacity)
{
    for (int i = 0; m && i < m->reverse_count; ++i)
        if (m->reverse[i].physical == physical) {
            int n = m->reverse[i].count < capacity ? m->reverse[i].count : capacity;
            for (int k = 0; k < n; ++k)
                out[k] = m->reverse[i].logical[k];
            return n;
        }
    return 0;
}

// With 200 -> 100 stored, 200 gives 0, while 100 and an unmentioned 300 give 1.
int compnrIsPhysic(const CompnrMapping *m, int number)
{
    for (int i = 0; m && i < m->count; ++i)
        if (m->pairs[i].logical == number && m->pairs[i].physical != number)
            return 0;
    return 1;
}

// ---------------------------------------------------------------- SEND_COMPNR

int dbc_send_compnrs(Stream *out)
{
    CompnrSpec *list = compnrGetList();
    const char *env = compnrGetEnv();
    swrite_blok(env, static_cast<int>(std::strlen(env)) + 1, out);
    int32_t specs = 0;
    for (CompnrSpec *s = list; s; s = s->next)
        ++specs;
    w_long(out, specs);
    for (CompnrSpec *s = list; s; s = s->next) {
        // A spec with no groups is still sent: on the other side it must stop the lookup from
        // falling back to its module or package.
        swrite_blok(s->name, static_cast<int>(std::strlen(s->name)) + 1, out);
        // Identity pairs are not sent: they change nothing.
        w_long(out, s->mapping.reverse_count);
        for (int i = 0; i < s->mapping.reverse_count; ++i) {
            const CompnrReverse &r = s->mapping.reverse[i];
            w_short(out, r.physical);
            w_short(out, static_cast<int16_t>(r.count));
            for (int k = 0; k < r.count; ++k)
                w_short(out, r.logical[k]);
        }
    }
    return (out->flags & STREAM_ERROR) ? -1 : 0;
}

static bool compnr_broken(Stream *s) { return (s->flags & (STREAM_EOF | STREAM_ERROR)) != 0; }

// Starts at the spec count, so the environment string must already have been consumed. Inherited
// pairs arrive as ordinary ones, and the caller owns the returned list. Null with `*error` 0 means
// that no specs were sent.
CompnrSpec *compnrServerRead(Stream *in, int *error)
{
    *error = 0;
    CompnrSpec *list = nullptr;
    int32_t specs = r_long(in);
    // The whole body is read whatever fails, so the stream stays in step.
    for (int32_t i = 0; i < specs && !compnr_broken(in); ++i) {
        // Wider than the 8 characters allowed, so that an overlong name can be noticed and
        // refused.
        char name[32];
        r_string_n(in, name, sizeof name);
        CompnrSpec *s = nullptr;
        if (!*error) {
            if (std::strlen(name) > 8 || !name[0])
                *error = 401;
            else if (!(s = compnr_new_spec(&list, name)))
                *error = 501;
        }
        int32_t reverse = r_long(in);
        for (int32_t k = 0; k < reverse && !compnr_broken(in); ++k) {
            int physical = r_short(in);
            // The count travels as a signed short; the cast restores values above 32767, so -25536
            // becomes 40000 again.
            int count = static_cast<uint16_t>(r_short(in));
            for (int j = 0; j < count && !compnr_broken(in); ++j) {
                int logical = r_short(in);
                if (*error || !s)
                    continue;
                if (physical < 0 || physical > 999 || logical < 0 || logical > 999 ||
                    compnrAddMapping(&s->mapping, physical, logical, COMPNR_FILE_MODE) < 0)
                    *error = 401;
            }
        }
    }
    // A body cut short counts as inconsistent, so a partial mapping is never returned.
    if (compnr_broken(in) && !*error)
        *error = 401;
    if (*error) {
        compnrFreeList(list);
        return nullptr;
    }
    return list;
}

// ---------------------------------------------------------------- printing

static void compnr_print_stderr(const char *text) { std::fputs(text, stderr); }

// Hands out text in fragments that begin with their newline, so `print` must not add any. The
// buffer is reused between calls, so a callback that keeps text has to copy it.
void compnrPrintDataList(const CompnrSpec *list, void (*print)(const char *text))
{
    if (!print)
        print = compnr_print_stderr;
    char line[64];
    for (const CompnrSpec *s = list; s; s = s->next) {
        std::snprintf(line, sizeof line, "\n\t-- spec: '%s'", s->name);
        print(line);
        print("\n\t   Logic to Physic:");
        for (int i = 0; i < s->mapping.count; ++i) {
            std::snprintf(line, sizeof line, "\n\t\t%03d --> %03d", s->mapping.pairs[i].logical,
                          s->mapping.pairs[i].physical);
            print(line);
        }
        for (int i = 0; i < s->mapping.reverse_count; ++i) {
            const CompnrReverse &r = s->mapping.reverse[i];
            print("\n\t   Physic to Logic:");
            std::snprintf(line, sizeof line, "\n\t\t%03d <--", r.physical);
            print(line);
            for (int k = 0; k < r.count; ++k) {
                std::snprintf(line, sizeof line, " %03d", r.logical[k]);
                print(line);
            }
        }
    }
}

void compnrPrintData(void)
{
    std::fputs("\n==== company numbers: internal data ====", stderr);
    std::fputs("\n** PROCESS USES LOCAL DATA  **", stderr);
    // Uses the list directly rather than `compnrGetList`, so that printing does not itself trigger
    // a load.
    compnrPrintDataList(compnr_list, nullptr);
}
