// UPDATE STATISTICS of one table. A statistics file holds one statement per
// line behind a company prefix ("100,200:", "*:" or ":" for every company);
// "%t" in it stands for the table's physical name. Without a file the
// driver runs the level-1 set (the table as a whole) or, at Level 2, the
// level-2 set (medium distributions, high ones on each index's leading
// column once, and the columns of each index).
#include "servers/INFORMIX_1/inf_stats.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "lib/al_1/log.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_log.h"
#include "servers/INFORMIX_1/inf.h"

namespace {

const char *column_name(const DbsColumn *c) { return c->dbms_name ? c->dbms_name : c->name; }

// Whether a company prefix names the company: empty or "*" names every
// one, else a comma-separated list of numbers of up to three digits.
bool company_matches(std::string_view prefix, int company)
{
    auto trim = [](std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
        return s;
    };
    prefix = trim(prefix);
    if (prefix.empty() || prefix == "*")
        return true;
    while (true) {
        size_t comma = prefix.find(',');
        std::string_view p = trim(prefix.substr(0, comma));
        if (!p.empty() && p.size() <= 3 && p.find_first_not_of("0123456789") == std::string_view::npos &&
            std::atoi(std::string(p).c_str()) == company)
            return true;
        if (comma == std::string_view::npos)
            return false;
        prefix.remove_prefix(comma + 1);
    }
}

// A file line's statement with "%t" replaced by the table's name; any
// other "%" is copied as it is.
std::string with_table(std::string_view line, const char *table)
{
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '%' && i + 1 < line.size() && line[i + 1] == 't') {
            out += table;
            ++i;
        } else {
            out += line[i];
        }
    }
    return out;
}

// The statistics file of the table: 1 and its text, 0 when there is none,
// -1 when it cannot be read.
int read_statistics_file(const std::string &path, std::string *text)
{
    struct stat st{};
    if (stat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
    std::ifstream in(path, std::ios::binary);
    if (!in || !S_ISREG(st.st_mode))
        return -1;
    std::ostringstream all;
    all << in.rdbuf();
    if (in.bad())
        return -1;
    *text = all.str();
    return 1;
}

int statistics_from_file(const std::string &path, const std::string &text, const DbsTableDD *dd, const char *table)
{
    dbs_debug("UPDATE STATISTICS from file : %s\n", path.c_str());
    int executed = 0, number = 0;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        size_t colon = line.find(':');
        if (colon == std::string::npos) {
            dbs_debug("statistics file '%s' line #%d has no company prefix\n", path.c_str(), number);
            continue;
        }
        if (!company_matches(std::string_view(line).substr(0, colon), dd->physical_company))
            continue;
        std::string stmt = with_table(std::string_view(line).substr(colon + 1), table);
        if (execute_immediate(stmt.c_str()) < 0) {
            log_mesg(__FILE__, __LINE__, "UPDATE_STATISTICS", 0, "update statistics from file failed ('%s' line #%d')",
                     path.c_str(), number);
            dbs_debug("update statistics from file failed ('%s' line #%d')\n", path.c_str(), number);
            return -1;
        }
        ++executed;
    }
    return executed ? 0 : 1;
}

int automatic(const std::string &stmt, const char *table)
{
    if (execute_immediate(stmt.c_str()) == 0)
        return 0;
    log_mesg(__FILE__, __LINE__, "UPDATE_STATISTICS", 0, "Automatic update statistics failed on '%s'.", table);
    return -1;
}

}  // namespace

int update_statistics(DbsCursor *cursor)
{
    const DbsTableDD *dd = cursor && cursor->table ? cursor->table->dictionary : nullptr;
    if (!dd)
        return dbs_errno = DBS_ILLEGAL_STATE, -1;
    const char *table = dd->physical_name ? dd->physical_name : dd->table;
    const char *vse = std::getenv("VSE");
    std::string path = std::string(vse ? vse : "") + "/lib/informix/statistics/" + dd->table;
    std::string text;
    switch (read_statistics_file(path, &text)) {
    case 1: return statistics_from_file(path, text, dd, table);
    case 0: break;
    default:
        log_mesg(__FILE__, __LINE__, "UPDATE_STATISTICS", 0, "Statistics file '%s' cannot be read (errno %d).",
                 path.c_str(), errno);
        return dbs_errno = DBS_ILLEGAL_STATE, -1;
    }
    std::string whole = std::string("update statistics for table ") + table;
    if (!check_init(INF_LEVEL2)) {
        dbs_debug("Automatic UPDATE STATISTIC level 1 '%s'\n", table);
        return automatic(whole, table);
    }
    dbs_debug("Automatic UPDATE STATISTIC level 2 '%s'\n", table);
    if (automatic(whole, table) < 0 ||
        automatic(std::string("update statistics medium for table ") + table + " distributions only", table) < 0)
        return -1;
    std::set<const DbsColumn *> leading;
    for (int i = 0; i < dd->index_count; ++i) {
        const DbsIndex &x = dd->indexes[i];
        if (x.part_count < 1 || !leading.insert(x.parts[0]).second)
            continue;
        if (automatic(std::string("update statistics high for table ") + table + "(" + column_name(x.parts[0]) + ")",
                      table) < 0)
            return -1;
    }
    for (int i = 0; i < dd->index_count; ++i) {
        const DbsIndex &x = dd->indexes[i];
        if (x.part_count < 1)
            continue;
        std::string columns;
        for (int k = 0; k < x.part_count; ++k)
            columns += std::string(k ? "," : "") + column_name(x.parts[k]);
        if (automatic(std::string("update statistics for table ") + table + "(" + columns + ")", table) < 0)
            return -1;
    }
    return 0;
}
