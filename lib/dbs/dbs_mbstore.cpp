// The multibyte storage list (see dbs_mbstore.h).
//
// Lines of up to 255 characters: leading blanks are skipped, empty lines and
// lines starting with "#" are comments, trailing blanks are removed. "*"
// makes every table qualify; any other line names a table, a table and
// column ("table.column"), a table in one company (the table name followed
// by the three-digit company) or such a column. A line that cannot name
// anything (too long, blanks or control characters inside, a part of the
// wrong length) is reported in the process log and skipped; the rest of the
// list still counts.
//
// Traces under VDB_DEBUG bit 040 (the client's trace word, which the driver
// inherits through its environment) go to standard error.
#include "lib/dbs/dbs_mbstore.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"

namespace {

constexpr int MBSTORE_LINE_MAX = 255;
constexpr int MBSTORE_BUCKETS = 16;
constexpr size_t MBSTORE_TABLE_MAX = 8;    // a table code
constexpr size_t MBSTORE_COLUMN_MAX = 12;  // the column part of a name
constexpr int MBSTORE_TRACE = 040;

struct MbStoreList {
    bool all = false;
    int count = 0;
    std::vector<std::string> buckets[MBSTORE_BUCKETS];

    static unsigned bucket(std::string_view s)
    {
        unsigned h = 0;
        for (unsigned char c : s) h = h * 31u + c;
        return h % MBSTORE_BUCKETS;
    }
    bool has(std::string_view s) const
    {
        for (const std::string &e : buckets[bucket(s)])
            if (e == s) return true;
        return false;
    }
    void add(std::string_view s)
    {
        if (has(s)) return;
        buckets[bucket(s)].emplace_back(s);
        ++count;
    }
};

std::unique_ptr<MbStoreList> mbstore_list;

bool mbstore_trace(void)
{
    const char *v = std::getenv("VDB_DEBUG");
    return v && (std::strtol(v, nullptr, 8) & MBSTORE_TRACE) != 0;
}

bool mbstore_name_chars(std::string_view s)
{
    for (unsigned char c : s)
        if (!std::isalnum(c) && c != '_') return false;
    return !s.empty();
}

// Whether an entry can name a table, table column or company: the head is
// a table code of at most 8 characters, or an 8-character code followed by
// three digits; a column part after "." is a plain name.
bool mbstore_entry_ok(std::string_view e)
{
    size_t dot = e.find('.');
    std::string_view head = e.substr(0, dot);
    if (!mbstore_name_chars(head)) return false;
    if (head.size() > MBSTORE_TABLE_MAX) {
        if (head.size() != MBSTORE_TABLE_MAX + 3) return false;
        for (char c : head.substr(MBSTORE_TABLE_MAX))
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    if (dot == std::string_view::npos) return true;
    std::string_view column = e.substr(dot + 1);
    return column.size() <= MBSTORE_COLUMN_MAX && mbstore_name_chars(column);
}

void mbstore_bad_line(const std::string &path, int number, const char *why)
{
    log_mesg(__FILE__, __LINE__, "zss_mbstore", LOG_KIND_WARNING, "%s line %d %s; line skipped", path.c_str(),
             number, why);
}

void mbstore_take_line(MbStoreList &list, const std::string &path, int number, std::string_view line, bool trace)
{
    size_t a = line.find_first_not_of(" \t");
    if (a == std::string_view::npos) return;
    line.remove_prefix(a);
    if (line[0] == '#') return;
    size_t b = line.find_last_not_of(" \t\r\n");
    line = line.substr(0, b + 1);
    if (line == "*") {
        list.all = true;
        if (trace) std::fprintf(stderr, "DBG_MBSTORE: Adding %s\n", "*");
        return;
    }
    if (!mbstore_entry_ok(line)) {
        mbstore_bad_line(path, number, "names no table or column");
        return;
    }
    if (trace) std::fprintf(stderr, "DBG_MBSTORE: Adding %.*s\n", int(line.size()), line.data());
    list.add(line);
}

MbStoreList &mbstore_read(bool trace)
{
    if (mbstore_list) return *mbstore_list;
    mbstore_list = std::make_unique<MbStoreList>();
    std::string path = std::string(get_vse()) + "/lib/zss_mbstore" + get_release();
    if (trace) std::fprintf(stderr, "DBG_MBSTORE: Reading %s\n", path.c_str());
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f) return *mbstore_list;
    char *buffer = nullptr;
    size_t capacity = 0;
    ssize_t n;
    for (int number = 1; (n = getline(&buffer, &capacity, f)) >= 0; ++number) {
        std::string_view line(buffer, size_t(n));
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        if (line.find('\0') != std::string_view::npos) {
            mbstore_bad_line(path, number, "holds a zero byte");
            continue;
        }
        if (line.size() > MBSTORE_LINE_MAX) {
            mbstore_bad_line(path, number, "is longer than 255 characters");
            continue;
        }
        mbstore_take_line(*mbstore_list, path, number, line, trace);
    }
    std::free(buffer);
    std::fclose(f);
    return *mbstore_list;
}

}  // namespace

void dbs_reset_mbstore(void) { mbstore_list.reset(); }

int convert_to_local_format(const char *table, const char *column, int compnr)
{
    bool trace = mbstore_trace();
    const MbStoreList &list = mbstore_read(trace);
    std::string t(table ? table : "");
    const char *c = column ? column : "";
    if (const char *dot = std::strchr(c, '.')) c = dot + 1;
    int answer = 0;
    if (list.all) {
        answer = 1;
    } else if (list.count > 0) {
        char company[16];
        std::snprintf(company, sizeof company, "%.03d", compnr);
        std::string with = t + company;
        answer = list.has(t) || list.has(t + "." + c) || list.has(with) || list.has(with + "." + c);
    }
    if (trace) std::fprintf(stderr, "DBG_MBSTORE: search(%s, %s, %d) -> %d\n", t.c_str(), c, compnr, answer);
    return answer;
}
