// Trail parameters and audit set (see audit_spec.h).
//
// Numbers in both files are read in 64 bits and checked against their
// limits before use, so a value past 32 bits is invalid rather than wrapped
// into range.
#include "servers/AUDIT/audit_spec.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/dbs/dbs.h"
#include "servers/AUDIT/audit_log.h"

namespace {

// ---------------------------------------------------------------- trail parameters

bool spec_read = false;
// The whole parameter file after joining, kept for the life of the process. audit_get_spec cuts
// string_views out of it, so the text must not change while a lookup is running.
std::string spec_text;

// Reads the file at most once until audit_reset_spec. The flag is set before the open, so a
// missing file is logged once and later calls go on with an empty text, which leaves every table
// on its defaults.
void audit_load_spec()
{
    if (spec_read) return;
    spec_read = true;
    spec_text.clear();
    char path[4096];
    std::snprintf(path, sizeof path, "%s/%s", get_vse(), "lib/audit_spec");
    FILE *f = std::fopen(path, "r");
    if (!f) {
        log_mesg(__FILE__, __LINE__, "AUDIT_SPECS", 0, "Cannot read file '%s': errno %d", path, errno);
        return;
    }
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) spec_text.append(buffer, n);
    std::fclose(f);
    // Continued lines are joined and tabs read as blanks.
    for (size_t i = 0; i < spec_text.size(); ++i) {
        if (spec_text[i] == '\t') spec_text[i] = ' ';
        else if (spec_text[i] == '\\' && i + 1 < spec_text.size() && spec_text[i + 1] == '\n') {
            // Two blanks replace the two characters, so the length and the index stay right. The
            // join happens only when the newline directly follows the backslash.
            spec_text[i] = ' ';
            spec_text[i + 1] = ' ';
        }
    }
}

// Whether one table-list entry names the table.
bool spec_table_entry_matches(std::string_view entry, std::string_view table)
{
    if (entry == "*" || entry == table) return true;
    // Only lengths 2 and 5 act as prefixes: "tc" and "tccom" both match table tccom001, while
    // "tcc" matches nothing but a table of exactly that name.
    if ((entry.size() == 2 || entry.size() == 5) && table.size() >= entry.size() &&
        table.substr(0, entry.size()) == entry)
        return true;
    return false;
}

bool is_three_digits(std::string_view s)
{
    return s.size() == 3 && s[0] >= '0' && s[0] <= '9' && s[1] >= '0' && s[1] <= '9' && s[2] >= '0' && s[2] <= '9';
}

// Splits at ',' (empty entries kept).
std::vector<std::string_view> split_list(std::string_view list)
{
    // The result has at least one entry: an empty list gives one empty entry and "a,,b" gives
    // three. The views point into the caller's text and live no longer than it does.
    std::vector<std::string_view> out;
    size_t start = 0;
    for (;;) {
        size_t comma = list.find(',', start);
        out.push_back(list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

// Strips blanks, carriage returns and newlines at both ends, but not tabs. The result is a view
// into the same text.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

// A matching line's parameter text, or false when the line does not match.
bool spec_line_matches(std::string_view line, const char *table, int company, std::string_view *parameters)
{
    // A line reads tables:companies:parameters, for example "tccom,tfgld:000,100:TOSEQ 500". The
    // second colon may be missing; the parameters are then empty and the line can still match.
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        log_mesg(__FILE__, __LINE__, "BAD_SPEC_TABLE", 0, "audit_spec file has invalid table name\n");
        return false;
    }
    bool table_hit = false;
    // The loop runs on after a hit, so an entry starting with '{' is warned about wherever it
    // stands. Such an entry is only skipped; the other names in the list still count.
    for (std::string_view entry : split_list(line.substr(0, colon))) {
        entry = trim(entry);
        if (!entry.empty() && entry.front() == '{') {
            log_mesg(__FILE__, __LINE__, "BAD_SPEC_USER", LOG_KIND_WARNING,
                     "WARNING : audit_spec file can not have user specific entry. Ignored\n");
            continue;
        }
        if (spec_table_entry_matches(entry, table)) table_hit = true;
    }
    std::string_view rest = line.substr(colon + 1);
    size_t end = rest.find(':');
    std::string_view companies = trim(rest.substr(0, end));
    *parameters = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // An empty company field stands for every company, just as "*" does.
    bool company_hit = companies.empty();
    if (!companies.empty()) {
        char own[12];
        // Companies are compared as three-digit text: 7 becomes "007", and 1007 becomes "007" too
        // because only the last three digits are kept.
        std::snprintf(own, sizeof own, "%03d", company % 1000);
        for (std::string_view entry : split_list(companies)) {
            entry = trim(entry);
            if (entry == "*") company_hit = true;
            else if (is_three_digits(entry)) {
                if (entry == own) company_hit = true;
            } else {
                // One malformed company rejects the whole line, even when an earlier entry has
                // already matched. An empty entry, as in "100,,200", counts as malformed.
                log_mesg(__FILE__, __LINE__, "BAD_SPEC_COMPNR", 0, "audit_spec file has invalid company number\n");
                return false;
            }
        }
    }
    return table_hit && company_hit;
}

// The value after a keyword ("TOSEQ 500"): the digits after blanks, in 64
// bits, and where they end; 0 when there are none.
long long spec_value(std::string_view text, size_t at, size_t *end)
{
    while (at < text.size() && text[at] == ' ') ++at;
    // Remembers where the sign would be, while the later `digits` marks the first place after it.
    // Comparing `at` with `digits` tells a lone sign from a number.
    size_t start = at;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
    long long v = 0;
    bool overflow = false;
    size_t digits = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        // The limit leaves room for one more digit: any v up to (LLONG_MAX - 9) / 10 can be
        // multiplied by 10 and have 9 added. Past it v stays unchanged, so the flag stays set and
        // the result becomes LLONG_MAX, but the remaining digits are still consumed so that `end`
        // lands behind them.
        if (v > (LLONG_MAX - 9) / 10) overflow = true;
        else v = v * 10 + (text[at] - '0');
        ++at;
    }
    *end = at;
    if (at == digits) return 0;
    if (overflow) v = LLONG_MAX;
    return text[start] == '-' ? -v : v;
}

// The position of the keyword written in capitals or in small letters.
size_t spec_find(std::string_view text, const char *upper, const char *lower)
{
    // The capital spelling is looked for in the whole text first and wins even if the small one
    // comes earlier. Mixed case such as "ToSeq" is not found.
    size_t a = text.find(upper);
    if (a != std::string_view::npos) return a;
    return text.find(lower);
}

// Only for the log messages, whose %d takes an int; the range checks use the full 64-bit value.
int clamp_int(long long v) { return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v); }

// Sets the error code and returns the 1 that spec_apply hands on, so that audit_get_spec fails
// with dbs_errno already filled in.
int spec_fail()
{
    dbs_errno = AUDIT_ERR_SETUP;
    return 1;
}

// Takes the keywords in a fixed order, whatever their order in the text, and stores a value only
// after its range check. The first bad value ends the work with 1, and info then holds a mix of
// new values and defaults. The three flags tell the caller which defaults were replaced.
int spec_apply(std::string_view parameters, AuditInfoFile *info, bool *set_toseq, bool *set_security,
               bool *set_size)
{
    const char *t = info->table;
    int c = info->compnr;
    size_t end = 0;
    size_t at = spec_find(parameters, "TOSEQ", "toseq");
    if (at != std::string_view::npos) {
        // The 5 skips the keyword itself. A keyword without a number reads as 0, which is below
        // the minimum and is refused like any other bad value.
        long long v = spec_value(parameters, at + 5, &end);
        if (v < 2 || v > 999) {
            log_mesg(__FILE__, __LINE__, "BAD_TO_SEQ", 0,
                     "For table %s%03d, invalid TOSEQ ( %d ) specified. Valid Range is %d-%d.\n", t, c, clamp_int(v),
                     2, 999);
            return spec_fail();
        }
        info->to_seq = static_cast<int16_t>(v);
        *set_toseq = true;
    }
    at = spec_find(parameters, "SECURITY", "security");
    if (at != std::string_view::npos) {
        long long v = spec_value(parameters, at + 8, &end);
        if (v < 4 || v > 48) {
            log_mesg(__FILE__, __LINE__, "BAD_SECURITY", 0, "For table %s%03d, invalid SECURITY(%d) specified.\n", t,
                     c, clamp_int(v));
            return spec_fail();
        }
        info->security = static_cast<int16_t>(v);
        *set_security = true;
    }
    at = spec_find(parameters, "MAXSEQSIZE", "maxseqsize");
    if (at != std::string_view::npos) {
        long long v = spec_value(parameters, at + 10, &end);
        if (end < parameters.size()) {
            char unit = parameters[end];
            // The unit must directly follow the last digit: "2M" gives 2 * 1048576 = 2097152, but
            // in "2 M" the next character is a blank and the value stays 2. The limits below apply
            // to the size in bytes, after this scaling.
            long long factor = unit == 'K' || unit == 'k' ? 1024 : unit == 'M' || unit == 'm' ? 1048576 : 1;
            // A product that would not fit in 64 bits is set to LLONG_MAX instead of wrapping
            // round to a smaller size.
            if (factor > 1) v = v > LLONG_MAX / factor ? LLONG_MAX : v * factor;
        }
        if (v > static_cast<long long>(AUDIT_MAX_MAXSEQSIZE)) {
            log_mesg(__FILE__, __LINE__, "BAD_MAXSEQSIZE", 0,
                     "For table %s%03d, invalid MAXSEQSIZE(%d) specified. Largest allowed is %d.\n", t, c,
                     clamp_int(v), static_cast<int>(AUDIT_MAX_MAXSEQSIZE));
            return spec_fail();
        }
        // The presence of the variable is what counts, whatever its value; it lowers the minimum
        // to 1 byte. The upper limit is not affected.
        bool no_minimum = std::getenv("AUD_NO_MINSEQSIZE") != nullptr;
        if (v < (no_minimum ? 1 : static_cast<long long>(AUDIT_MIN_MAXSEQSIZE))) {
            log_mesg(__FILE__, __LINE__, "BAD_MAXSEQSIZE", 0,
                     "For table %s%03d, invalid MAXSEQSIZE(%d) specified. Smallest allowed is %d.\n", t, c,
                     clamp_int(v), no_minimum ? 1 : static_cast<int>(AUDIT_MIN_MAXSEQSIZE));
            return spec_fail();
        }
        info->max_seq_size = static_cast<uint32_t>(v);
        *set_size = true;
    }
    // The flag is accepted with a warning and changes nothing in info.
    if (spec_find(parameters, "SEQREUSE", "seqreuse") != std::string_view::npos)
        log_mesg(__FILE__, __LINE__, "SEQREUSE", LOG_KIND_WARNING,
                 "For table %s%03d, the obsolete 'SEQREUSE' flag was used.\n", t, c);
    return 0;
}

// ---------------------------------------------------------------- audit set

enum class SetState { NotRead, Entries, Empty };
// Empty means that reading was tried and gave no usable entry, because the file was missing or
// held none. Both NotRead and Empty lead to the default, but only NotRead makes
// audit_is_column_always_logged warn.
SetState set_state = SetState::NotRead;
// Keys are "table:company" for a whole table and "table:company:column" for one column. The
// company is three digits or "*", and in a table key the table may also be a prefix or "*".
std::unordered_map<std::string, bool> set_entries;   // key -> always logged
bool set_warned_uninitialised = false;

void set_store(const std::string &key, bool always)
{
    // emplace leaves an existing entry alone, so for duplicate keys Y wins in whichever order the
    // lines come.
    auto [it, fresh] = set_entries.emplace(key, always);
    if (!fresh && always) it->second = true;   // a later N never clears a Y
}

void set_bad_shape(int line_no, const char *line)
{
    log_mesg(__FILE__, __LINE__, "Reading auditset file", 0, "Error while reading auditset at line %d\n%s", line_no,
             line);
}

void set_ignored(const char *line)
{
    log_mesg(__FILE__, __LINE__, "Load auditset", LOG_KIND_WARNING, "Entry ingnored: %s", line);
}

// One well-shaped-or-not line of the audit set.
void set_read_line(int line_no, const char *text)
{
    // A line reads table:companies:flag with an optional fourth field of columns. For example,
    // "tccom001:100,200:Y:aaa,bbb" stores four keys, one for each pair of company and column.
    std::string_view line = trim(text);
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (;;) {
        size_t colon = line.find(':', start);
        fields.push_back(trim(line.substr(start, colon == std::string_view::npos ? std::string_view::npos
                                                                                 : colon - start)));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    // The flag must be a single capital Y or N. A trailing colon with nothing behind it is a bad
    // shape, not an empty column list. An empty table name passes here and is caught by the name
    // check below.
    if (fields.size() < 3 || fields.size() > 4 || fields[2].size() != 1 ||
        (fields[2][0] != 'Y' && fields[2][0] != 'N') || fields[1].empty() ||
        (fields.size() == 4 && fields[3].empty())) {
        set_bad_shape(line_no, text);
        return;
    }
    std::string_view table = fields[0];
    bool always = fields[2][0] == 'Y';
    std::string table_text(table);
    if (table.empty() || table.size() > 8) {
        log_mesg(__FILE__, __LINE__, "Reading auditset file", LOG_KIND_WARNING, "Warning tablename '%s' invalid",
                 table_text.c_str());
        set_ignored(text);
        return;
    }
    std::vector<std::string_view> columns;
    if (fields.size() == 4) columns = split_list(fields[3]);
    bool has_column = false;
    // Trims the entries in place, because the store loop below uses them again as they are.
    for (auto &c : columns) {
        c = trim(c);
        if (c != "*") has_column = true;
    }
    for (std::string_view company : split_list(fields[1])) {
        company = trim(company);
        std::string company_text(company);
        if (company != "*" && !is_three_digits(company)) {
            log_mesg(__FILE__, __LINE__, "Reading auditset file", LOG_KIND_WARNING,
                     "Warning company number '%s' invalid", company_text.c_str());
            set_ignored(text);
            return;
        }
        if (columns.empty()) {
            set_store(table_text + ":" + company_text, always);
            continue;
        }
        // Column keys are looked up under the full table name only, so one stored under a prefix
        // or "*" would never be found. A column list made up of "*" alone is allowed, as it
        // becomes a plain table key.
        if (has_column && table.size() != 8) {
            log_mesg(__FILE__, __LINE__, "Reading auditset file", LOG_KIND_WARNING,
                     "Warning no columns allowed with a partial table name");
            set_ignored(text);
            return;
        }
        for (std::string_view column : columns) {
            std::string column_text(column);
            if (column.empty() || column.size() > 8) {
                log_mesg(__FILE__, __LINE__, "Reading auditset file", LOG_KIND_WARNING,
                         "Warning columnname '%s' invalid", column_text.c_str());
                set_ignored(text);
                return;
            }
            if (column == "*") set_store(table_text + ":" + company_text, always);
            else set_store(table_text + ":" + company_text + ":" + column_text, always);
        }
    }
}

// Null means that there is no entry, which callers must tell apart from an entry whose flag is N.
// The pointer goes into the map and is valid only until the entries are cleared.
const bool *set_find(const std::string &key)
{
    auto it = set_entries.find(key);
    return it == set_entries.end() ? nullptr : &it->second;
}

}  // namespace

// Fills info with the defaults and then applies the first line that matches info->table and
// info->compnr, which the caller must have set. Returns 1 with dbs_errno set when that line holds
// a bad value, otherwise 0, also when the file is missing or no line matches.
int audit_get_spec(AuditInfoFile *info)
{
    audit_load_spec();
    info->from_seq = 0;
    info->to_seq = AUDIT_DEFAULT_TOSEQ;
    info->security = AUDIT_DEFAULT_SECURITY;
    info->max_seq_size = AUDIT_DEFAULT_MAXSEQSIZE;
    bool set_toseq = false, set_security = false, set_size = false;
    std::string_view text = spec_text;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        start = nl == std::string_view::npos ? text.size() : nl + 1;
        std::string_view body = trim(line);
        // A '#' starts a comment only in the first column. Calling front() is allowed here because
        // a non-empty body means the line is not empty either.
        if (body.empty() || line.front() == '#') continue;
        std::string_view parameters;
        if (!spec_line_matches(line, info->table, info->compnr, &parameters)) continue;
        if (spec_apply(parameters, info, &set_toseq, &set_security, &set_size) != 0) return 1;
        // The first matching line ends the search, even if it sets nothing, and later lines are
        // not merged in. A line for a single table must therefore stand before a general "*" line.
        break;
    }
    if (!set_toseq)
        audit_debug("DEFAULT_TO_SEQ: For table %s%03d, default TO sequence %03d will be used\n", info->table,
                    info->compnr, AUDIT_DEFAULT_TOSEQ);
    if (!set_security)
        audit_debug("DEFAULT_SECURITY: For table %s%03d, default SECURITY %d will be used\n", info->table,
                    info->compnr, AUDIT_DEFAULT_SECURITY);
    if (!set_size)
        audit_debug("DEFAULT_SEQ_SIZE: For table %s%03d, default seq. size of %d bytes will be used.\n", info->table,
                    info->compnr, static_cast<int>(AUDIT_DEFAULT_MAXSEQSIZE));
    return 0;
}

// Makes the next audit_get_spec read the file again; infos already filled keep their values.
void audit_reset_spec(void)
{
    spec_read = false;
    spec_text.clear();
}

// Has to be called before audit_is_column_always_logged can give anything but the default, since
// nothing here loads the set on demand. A second call only warns and keeps the entries until
// audit_reset_auditset.
void audit_read_auditset(void)
{
    if (set_state != SetState::NotRead) {
        log_mesg(__FILE__, __LINE__, "Load auditset", LOG_KIND_WARNING, "auditset already read");
        return;
    }
    set_entries.clear();
    char path[4096];
    std::snprintf(path, sizeof path, "%s/%s", get_vse(), "lib/audit_set");
    FILE *f = std::fopen(path, "r");
    if (!f) {
        set_state = SetState::Empty;
        audit_debug("no audit_set file; using default\n");
        return;
    }
    char line[4097];
    int line_no = 0;
    while (std::fgets(line, sizeof line, f)) {
        ++line_no;
        size_t len = std::strlen(line);
        // A missing newline means either that the buffer was full or that this is the last line of
        // the file; the end-of-file test separates the two.
        if (len > 0 && line[len - 1] != '\n' && !std::feof(f)) {
            // A line past 4095 characters: its rest is not a line of its own.
            int ch;
            while ((ch = std::fgetc(f)) != EOF && ch != '\n') {}
        }
        if (len > 0 && line[len - 1] == '\n') line[--len] = 0;
        std::string_view body = trim(line);
        if (body.empty() || line[0] == '#') continue;
        set_read_line(line_no, line);
    }
    std::fclose(f);
    // A file with nothing but comments or refused lines ends up here as well and is treated like a
    // missing one.
    if (set_entries.empty()) {
        set_state = SetState::Empty;
        audit_debug("audit_set file is empty; using default\n");
        return;
    }
    set_state = SetState::Entries;
}

// Columns already resolved are not touched: their mode is no longer AUDIT_SET_UNKNOWN, so they
// keep the old answer even after the set is read again.
void audit_reset_auditset(void)
{
    set_state = SetState::NotRead;
    set_entries.clear();
    set_warned_uninitialised = false;
}

void init_auditset_column_info(AuditSetColumns *t)
{
    // The mode doubles as the mark that the work is done, so the lookups below run once per
    // AuditSetColumns.
    if (t->mode != AUDIT_SET_UNKNOWN) return;
    if (set_state != SetState::Entries) {
        t->mode = AUDIT_SET_CHANGED_ONLY;
        return;
    }
    char company[8];
    std::snprintf(company, sizeof company, "%03d", t->compnr % 1000);
    const std::string &name = t->table;
    // From the most to the least specific name, and for each name the own company before "*". For
    // tccom001 and company 100 the order is tccom001:100, tccom001:*, tccom:100, tccom:*, tc:100,
    // tc:*, *:100, *:*. The first entry found decides, so an N at tccom001:* beats a Y at
    // tccom:100.
    const std::string prefixes[] = {name, name.substr(0, 5), name.substr(0, 2), "*"};
    bool table_always = false;
    bool found = false;
    for (const std::string &p : prefixes) {
        for (const char *c : {static_cast<const char *>(company), "*"}) {
            if (const bool *flag = set_find(p + ":" + c)) {
                table_always = *flag;
                found = true;
                break;
            }
        }
        if (found) break;
    }
    t->mode = table_always ? AUDIT_SET_ALL : AUDIT_SET_CHANGED_ONLY;
    for (size_t i = 0; i < t->columns.size(); ++i) {
        // A column entry for the own company goes before one for all companies, and either
        // overrides the table's flag for that column.
        const bool *flag = set_find(name + ":" + company + ":" + t->columns[i]);
        if (!flag) flag = set_find(name + ":*:" + t->columns[i]);
        if (!flag) continue;
        if (t->mode != AUDIT_SET_BITMAP) {
            try {
                // The bitmap is made only at the first column entry and starts with the table's
                // flag everywhere. With a table entry Y and one column entry N, all columns stay 1
                // except that one.
                t->bitmap.assign(t->columns.size(), table_always ? 1 : 0);
            } catch (const std::bad_alloc &) {
                // This state is final like the others: the allocation is not tried again, and each
                // later query logs a warning and answers false.
                t->mode = AUDIT_SET_FAILED;
                return;
            }
            t->mode = AUDIT_SET_BITMAP;
        }
        t->bitmap[i] = *flag ? 1 : 0;
    }
}

bool audit_is_column_always_logged(AuditSetColumns *t, int position)
{
    // Answering before init_auditset_column_info leaves the mode unknown, so the columns can still
    // be resolved properly once the set has been read. The warning appears once until
    // audit_reset_auditset.
    if (set_state == SetState::NotRead) {
        if (!set_warned_uninitialised)
            log_mesg(__FILE__, __LINE__, "IsColumnAlwaysLogged", LOG_KIND_WARNING,
                     "auditset info not initialized; using default");
        set_warned_uninitialised = true;
        return false;
    }
    init_auditset_column_info(t);
    switch (t->mode) {
    case AUDIT_SET_ALL:
        return true;
    case AUDIT_SET_BITMAP:
        // The position counts in the order of t->columns, from which the bitmap was built; one
        // outside it gives false. With AUDIT_SET_ALL the position is not looked at.
        return position >= 0 && static_cast<size_t>(position) < t->bitmap.size() && t->bitmap[position];
    case AUDIT_SET_FAILED:
        log_mesg(__FILE__, __LINE__, "IsColumnAlwaysLogged", LOG_KIND_WARNING,
                 "Could not initialize auditset column info; using default");
        return false;
    default:
        return false;
    }
}
