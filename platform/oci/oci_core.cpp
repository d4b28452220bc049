// The stand-in's core: its message texts, the OCI_STANDIN settings, the
// database of a connect string, the catalog and its users, and the
// seven-byte dates.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/oci/oci_int.h"

namespace oci {

namespace {

// Rows are searched by code in ora_text, which scans the whole table, so their order has no effect
// on the lookup. If a code appeared twice, the later row would win.
struct Message {
    int code;
    const char *text;
};

// A code without a row here still formats, with the word "error" as its text: 51 gives "ORA-00051:
// error".
constexpr Message messages[] = {
    {1, "unique constraint violated"},
    {54, "resource busy and acquire with NOWAIT specified or timeout expired"},
    {600, "internal error code"},
    {604, "error occurred at recursive SQL level 1"},
    {900, "invalid SQL statement"},
    {902, "invalid datatype"},
    {904, "invalid identifier"},
    {907, "missing right parenthesis"},
    {918, "column ambiguously defined"},
    {922, "missing or invalid option"},
    {932, "inconsistent datatypes"},
    {933, "SQL command not properly ended"},
    {936, "missing expression"},
    {942, "table or view does not exist"},
    {955, "name is already used by an existing object"},
    {1000, "maximum open cursors exceeded"},
    {1002, "fetch out of sequence"},
    {1003, "no statement parsed"},
    {1007, "variable not in select list"},
    {1008, "not all variables bound"},
    {1012, "not logged on"},
    {1013, "user requested cancel of current operation"},
    {1017, "invalid username/password; logon denied"},
    {1036, "illegal variable name/number"},
    {1400, "cannot insert NULL"},
    {1403, "no data found"},
    {1405, "fetched column value is NULL"},
    {1406, "fetched column value was truncated"},
    {1418, "specified index does not exist"},
    {1430, "column being added already exists in table"},
    {1439, "column to be modified must be empty to change datatype"},
    {1441, "cannot decrease column length because some value is too big"},
    {1455, "converting column overflows integer datatype"},
    {1456, "may not perform insert/delete/update operation inside a READ ONLY transaction"},
    {1460, "unimplemented or unreasonable conversion requested"},
    {1465, "invalid hex number"},
    {1653, "unable to extend table"},
    {1722, "invalid number"},
    {1727, "numeric precision specifier is out of range"},
    {1756, "quoted string not properly terminated"},
    {1758, "table must be empty to add mandatory (NOT NULL) column"},
    {1841, "(full) year must be between -4713 and +9999, and not be 0"},
    {1843, "not a valid month"},
    {1847, "day of month must be between 1 and last day of month"},
    {1850, "hour must be between 0 and 23"},
    {1851, "minutes must be between 0 and 59"},
    {1852, "seconds must be between 0 and 59"},
    {1861, "literal does not match format string"},
    {1917, "user or role does not exist"},
    {1918, "user does not exist"},
    {1919, "role does not exist"},
    {1920, "user name conflicts with another user or role name"},
    {1921, "role name conflicts with another user or role name"},
    {1922, "CASCADE must be specified to drop this user"},
    {2091, "transaction rolled back"},
    {2290, "check constraint violated"},
    {3113, "end-of-file on communication channel"},
    {12705, "cannot access NLS data files or invalid environment specified"},
    {12154, "could not resolve the connect identifier specified"},
    {12899, "value too large for column"},
    {24315, "illegal attribute type"},
    {24333, "zero iteration count"},
    {24345, "a truncation or null fetch error occurred"},
    {28002, "the password will expire soon"},
    {30006, "resource busy; acquire with WAIT timeout expired"},
};

struct Charset {
    const char *name;
    ub2 id;
};
constexpr Charset charsets[] = {
    {"US7ASCII", OCI_STANDIN_CS_US7ASCII},         {"WE8ISO8859P1", OCI_STANDIN_CS_WE8ISO8859P1},
    {"WE8MSWIN1252", OCI_STANDIN_CS_WE8MSWIN1252}, {"UTF8", OCI_STANDIN_CS_UTF8},
    {"AL32UTF8", OCI_STANDIN_CS_AL32UTF8},
};

// ---- OCI_STANDIN ----

struct Fail {
    // Compared exactly, case included, with the name passed to standin_fail.
    std::string call;
    int code = 0;
    int n = 0;       // 604: the wrapped number; else how many calls fail (0 all)
    // Failures already delivered by this entry. It lives in the parsed settings, so a new parse
    // starts it at 0 again.
    int done = 0;
};

// The parsed form of OCI_STANDIN. source keeps the text it was parsed from, and parsed tells "not
// read yet" from "read and empty", since both have an empty source.
struct Settings {
    std::string source;
    bool parsed = false;
    std::string banner, charset;
    std::vector<Fail> fails;
};

// Guards settings, including the done counters. The public functions that read settings take it
// and then call refresh_settings, which must not lock it again because a std::mutex is not
// recursive.
std::mutex settings_mutex;
Settings settings;

// Brings settings up to date with the environment; the caller holds settings_mutex. For example
// "charset=UTF8;fail=abc:54:2" sets the charset and makes the first two calls named abc fail with
// 54. Items with an unknown key are skipped.
void refresh_settings()
{
    const char *env = getenv("OCI_STANDIN");
    std::string now = env ? env : "";
    // An unchanged text must return here. Parsing it again would reset the done counters, and a
    // failure limited to n calls would never run out.
    if (settings.parsed && now == settings.source) return;
    settings = Settings{};
    settings.source = now;
    settings.parsed = true;
    size_t pos = 0;
    // The last item has no semicolon after it, so pos is then set past the end to stop the loop.
    // With "a;b" pos goes 0, 2, 4. A trailing semicolon gives one empty item, which matches no
    // key.
    while (pos <= now.size()) {
        size_t semi = now.find(';', pos);
        std::string item = now.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos);
        pos = semi == std::string::npos ? now.size() + 1 : semi + 1;
        if (item.rfind("banner=", 0) == 0) settings.banner = item.substr(7);
        else if (item.rfind("charset=", 0) == 0) settings.charset = item.substr(8);
        else if (item.rfind("fail=", 0) == 0) {
            Fail f;
            std::string rest = item.substr(5);
            size_t c1 = rest.find(':');
            if (c1 == std::string::npos) continue;
            f.call = rest.substr(0, c1);
            char *end = nullptr;
            // end stops at the first character that is no digit, so the count is read only when a
            // colon follows the code directly. Otherwise n stays 0, which means no limit.
            f.code = int(strtol(rest.c_str() + c1 + 1, &end, 10));
            if (end && *end == ':') f.n = int(strtol(end + 1, nullptr, 10));
            // An entry whose code is zero, negative or not a number is dropped, because code 0
            // would report a failure that looks like success.
            if (f.code > 0) settings.fails.push_back(f);
        }
    }
}

}  // namespace

// Builds the message, with detail in parentheses when there is one: code 904 and detail "c" give
// "ORA-00904: invalid identifier (c)". Step::error in oci_alter.cpp relies on the "ORA-" prefix
// and reads the number from the fifth character on, so this layout must stay.
std::string ora_text(int code, std::string_view detail)
{
    const char *t = "error";
    for (const auto &m : messages)
        if (m.code == code) t = m.text;
    char head[32];
    snprintf(head, sizeof head, "ORA-%05d: ", code);
    std::string r = std::string(head) + t;
    if (!detail.empty()) r += std::string(" (") + std::string(detail) + ")";
    return r;
}

// Replaces both the code and the text of *e. A null e is accepted and ignored, for callers that
// want no details.
void set_error(OraError *e, int code, std::string_view detail)
{
    if (!e) return;
    e->code = code;
    e->text = ora_text(code, detail);
}

std::string standin_banner()
{
    std::lock_guard<std::mutex> g(settings_mutex);
    refresh_settings();
    if (!settings.banner.empty()) return settings.banner;
    return "Oracle Database Release 10.2.0.1.0 - Production (stand-in)";
}

std::string standin_charset()
{
    std::lock_guard<std::mutex> g(settings_mutex);
    refresh_settings();
    return settings.charset;
}

// Decides whether the named call is to fail now, and fills *e if so. The first entry for the call
// that still has failures left is used, so "fail=abc:54:1;fail=abc:942" gives 54 once and 942 from
// then on. *warning is set on every path and is true just for 28002. e must not be null, since the
// 604 branch writes to it directly.
bool standin_fail(const char *call, OraError *e, bool *warning)
{
    std::lock_guard<std::mutex> g(settings_mutex);
    refresh_settings();
    *warning = false;
    for (auto &f : settings.fails) {
        if (f.call != call) continue;
        // For 604, n holds the wrapped error number and not a limit, so such an entry never runs
        // out.
        if (f.code != 604 && f.n > 0 && f.done >= f.n) continue;
        f.done++;
        if (f.code == 604) {
            // A 604 entry without a second number wraps 1653. The text then has two lines, the
            // outer error first and the inner one below it.
            int inner = f.n > 0 ? f.n : 1653;
            e->code = 604;
            e->text = ora_text(604) + "\n" + ora_text(inner);
        } else {
            set_error(e, f.code);
        }
        *warning = f.code == 28002;
        return true;
    }
    return false;
}

// Finds a character set's number by name, ignoring case; 0 means unknown. The comparison covers
// name.size() characters, so the length test is needed as well: "UTF" agrees with the start of
// "UTF8" but is refused, as 3 is not 4.
ub2 charset_id(std::string_view name)
{
    for (const auto &c : charsets)
        if (strncasecmp(c.name, name.data(), name.size()) == 0 && strlen(c.name) == name.size()) return c.id;
    return 0;
}

// The reverse of charset_id. The result points to constant text that the caller must not free, and
// is null for an unknown id.
const char *charset_name(ub2 id)
{
    for (const auto &c : charsets)
        if (c.id == id) return c.name;
    return nullptr;
}

// Turns a connect string into the path $ORACLE_HOME/dbs/<sid>.db and checks that the file exists.
// Returns 0, or 12154 with *e set for every kind of failure. *path is written before the file
// check, so it may hold a path even when the result is 12154.
int resolve_database(std::string_view connect, std::string *path, OraError *e)
{
    std::string c(connect);
    std::string sid;
    auto trim = [](std::string s) {
        size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
        return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
    };
    // A parenthesis anywhere marks a descriptor. Anything else is taken as a plain name or a
    // host/service form.
    if (c.find('(') != std::string::npos) {
        // A descriptor: its (SID = x) or (SERVICE_NAME = x), blanks allowed.
        std::string up;
        // Keys are found in an upper-case copy. It has the same length as c, so positions found in
        // it also hold in c, from which the value is cut with its own case.
        for (char ch : c) up += char(std::toupper(static_cast<unsigned char>(ch)));
        // SERVICE_NAME is tried just when SID gave no value, so SID wins if a descriptor has both.
        for (const char *key : {"SID", "SERVICE_NAME"}) {
            size_t at = 0;
            while ((at = up.find(key, at)) != std::string::npos) {
                // The key must follow a parenthesis or a blank, so that the end of a longer word
                // such as MYSID is not taken for SID.
                bool starts = at > 0 && (up[at - 1] == '(' || up[at - 1] == ' ');
                size_t p = at + strlen(key);
                while (p < up.size() && (up[p] == ' ' || up[p] == '\t')) p++;
                if (starts && p < up.size() && up[p] == '=') {
                    size_t close = c.find(')', p);
                    sid = trim(c.substr(p + 1, close == std::string::npos ? std::string::npos : close - p - 1));
                    break;
                }
                // p lies beyond the key just examined, so the search moves forward and ends.
                at = p;
            }
            if (!sid.empty()) break;
        }
    } else {
        sid = trim(c);
        // What follows the last slash is the service: "host:1521/orcl.example.com" becomes
        // "orcl.example.com" here and "orcl" after the cut at the dot.
        size_t slash = sid.find_last_of('/');
        if (slash != std::string::npos) sid = sid.substr(slash + 1);
        size_t dot = sid.find('.');   // orcl.example.com names orcl
        if (dot != std::string::npos) sid = sid.substr(0, dot);
        // ORACLE_SID fills in for an empty name in this branch alone; a descriptor without a
        // usable key fails below.
        if (sid.empty()) {
            const char *env = getenv("ORACLE_SID");
            sid = env ? env : "";
        }
    }
    // The name becomes part of a file name, so it must have 1 to 63 characters, all letters,
    // digits or underscores. A slash or dot would let it point outside the dbs directory.
    bool ok = !sid.empty() && sid.size() < 64;
    for (char ch : sid)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_') ok = false;
    const char *home = getenv("ORACLE_HOME");
    if (!ok || !home || !*home) {
        set_error(e, 12154);
        return 12154;
    }
    *path = std::string(home) + "/dbs/" + sid + ".db";
    struct stat st{};
    // lstat does not follow a symbolic link in the last part of the path, so a link to a database
    // is refused like a missing file.
    if (lstat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        set_error(e, 12154);
        return 12154;
    }
    return 0;
}

// ---- passwords ----

std::string password_salt() { return sqc_password_salt(); }

std::string password_hash(std::string_view salt, std::string_view password)
{
    return sqc_password_hash(salt, password);
}

// ---- dates ----

namespace {
// y counts as the dates here do, with -1 for 1 BC. Adding 1 to negative years restores the even
// four-year step: -1 becomes 0 and -5 becomes -4, both leap.
bool leap(long long y)
{
    long long a = y < 0 ? y + 1 : y;   // no year 0: 1 BC is leap like year 0
    return (a % 4 == 0 && a % 100 != 0) || a % 400 == 0;
}
// m must be from 1 to 12, as it indexes the table. date_from_bytes keeps to this by testing the
// month before the day.
int month_days(long long y, int m)
{
    static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : d[m - 1];
}
}  // namespace

// Checks seven date bytes and packs them into one integer with the decimal digits YYYYMMDDHHMISS.
// The century and year bytes are offset by 100, the three time bytes by 1: 120, 124, 2, 29, 13,
// 31, 1 is 2024-02-29 12:30:00 and gives 20240229123000. On failure *ora gets the number for the
// first bad field and *stored is left alone; on success *ora is left alone.
bool date_from_bytes(const ub1 *b, long long *stored, int *ora)
{
    long long y = 100LL * (int(b[0]) - 100) + (int(b[1]) - 100);
    int m = b[2], d = b[3], h = b[4] - 1, mi = b[5] - 1, s = b[6] - 1;
    int err = 0;
    if (y == 0 || y < -4712 || y > 9999) err = 1841;
    else if (m < 1 || m > 12) err = 1843;
    else if (d < 1 || d > month_days(y, m)) err = 1847;
    else if (h < 0 || h > 23) err = 1850;
    else if (mi < 0 || mi > 59) err = 1851;
    else if (s < 0 || s > 59) err = 1852;
    // For a negative year the month-to-second part is still added as a positive amount, so the
    // packed integers sort in time order across both eras. date_to_bytes has to undo this.
    if (err) {
        *ora = err;
        return false;
    }
    *stored = y * 10000000000LL + m * 100000000LL + d * 1000000LL + h * 10000LL + mi * 100LL + s;
    return true;
}

// The reverse of date_from_bytes, without its checks, so v must be a value that function could
// have made.
void date_to_bytes(long long v, ub1 *b)
{
    long long y = v / 10000000000LL;
    long long r = v - y * 10000000000LL;
    // Division rounds toward zero, which is one year too high here. The first of January of year
    // -1 is -9899000000: y starts as 0 and r as -9899000000, and the correction gives -1 and
    // 101000000, month 1 and day 1.
    if (r < 0) {   // a negative year carries its rest as a positive part
        y -= 1;
        r += 10000000000LL;
    }
    // Quotient and remainder both take the sign of y, as the format wants: -4712 gives -47 and
    // -12, stored as 53 and 88.
    b[0] = static_cast<ub1>(100 + y / 100);
    b[1] = static_cast<ub1>(100 + y % 100);
    b[2] = static_cast<ub1>(r / 100000000LL);
    b[3] = static_cast<ub1>(r / 1000000LL % 100);
    b[4] = static_cast<ub1>(r / 10000LL % 100 + 1);
    b[5] = static_cast<ub1>(r / 100LL % 100 + 1);
    b[6] = static_cast<ub1>(r % 100 + 1);
}

// ---- SQL functions ----

namespace {

// TO_DATE(text[, format]): YYYY, MM, DD, HH24, HH, MI, SS and separators.
void fn_to_date(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    // A NULL text gives NULL, not an error.
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const char *txt = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
    std::string fmt = argc > 1 && sqlite3_value_type(argv[1]) != SQLITE_NULL
                          ? reinterpret_cast<const char *>(sqlite3_value_text(argv[1]))
                          : "YYYY-MM-DD HH24:MI:SS";
    // Upper-casing the format lets its elements be written in either case.
    for (char &c : fmt) c = char(std::toupper(static_cast<unsigned char>(c)));
    // Fields the format does not name keep these values: January, the first, midnight. A format
    // without a year leaves y at 0, which date_from_bytes refuses with 1841.
    long long y = 0, m = 1, d = 1, h = 0, mi = 0, s = 0;
    const char *p = txt ? txt : "";
    size_t f = 0;
    // Reads up to width digits at p and moves past them. One digit is enough, so "3" is accepted
    // for MM; none at all is a failure. A minus sign is accepted for the four-digit year only.
    auto num = [&](int width, long long *out) {
        int n = 0;
        long long v = 0;
        bool neg = false;
        if (width == 4 && *p == '-') {
            neg = true;
            p++;
        }
        while (n < width && *p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0'), n++;
        *out = neg ? -v : v;
        return n > 0;
    };
    bool ok = true;
    // Walks the format and the text together. Longer elements are tested before their own
    // beginnings: HH before HH24 would leave "24" to be matched as literal text. A text that ends
    // where the format has a separator is accepted, so "2024-01-02" under the default format stops
    // at the blank before HH24.
    while (ok && f < fmt.size()) {
        if (fmt.compare(f, 5, "SYYYY") == 0) {
            // The signed year: "-4712", "+2024" or "2024".
            bool neg = *p == '-';
            if (*p == '-' || *p == '+') p++;
            // The sign has been consumed already, so a second minus is refused here before num
            // could take it as its own. The comma operator makes f advance whether or not the
            // number was read.
            ok = *p != '-' && num(4, &y), f += 5;
            if (neg) y = -y;
        } else if (fmt.compare(f, 4, "YYYY") == 0) ok = num(4, &y), f += 4;
        else if (fmt.compare(f, 4, "HH24") == 0) ok = num(2, &h), f += 4;
        else if (fmt.compare(f, 2, "MM") == 0) ok = num(2, &m), f += 2;
        else if (fmt.compare(f, 2, "DD") == 0) ok = num(2, &d), f += 2;
        else if (fmt.compare(f, 2, "HH") == 0) ok = num(2, &h), f += 2;
        else if (fmt.compare(f, 2, "MI") == 0) ok = num(2, &mi), f += 2;
        else if (fmt.compare(f, 2, "SS") == 0) ok = num(2, &s), f += 2;
        else if (*p == '\0' && f > 0) break;   // a shorter text leaves the time at midnight
        else if (*p == fmt[f]) p++, f++;
        else ok = false;
    }
    // Text left over after the whole format has been used is an error as well.
    if (!ok || *p) {
        // The full ORA text becomes the SQLite error message. That is how the number survives the
        // trip through SQLite: Step::error in oci_alter.cpp recognises the prefix and reads 1861
        // back from it.
        std::string t = ora_text(1861);
        sqlite3_result_error(ctx, t.c_str(), -1);
        return;
    }
    if (y < -4712 || y > 9999) y = 0;   // refused below
    // The fields go through the byte form so that date_from_bytes does the range checks. They have
    // at most two digits, so no cast wraps: hour 99 becomes byte 100 and is refused with 1850.
    ub1 b[7] = {static_cast<ub1>(100 + y / 100), static_cast<ub1>(100 + y % 100), static_cast<ub1>(m),
                static_cast<ub1>(d),             static_cast<ub1>(h + 1),         static_cast<ub1>(mi + 1),
                static_cast<ub1>(s + 1)};
    long long v = 0;
    int ora = 0;
    if (y < -4712 || y > 9999 || !date_from_bytes(b, &v, &ora)) {
        std::string t = ora_text(ora ? ora : 1861);
        sqlite3_result_error(ctx, t.c_str(), -1);
        return;
    }
    sqlite3_result_int64(ctx, v);
}

// Gives the local time in the same packed integer form as fn_to_date, so the two can be compared
// directly.
void fn_sysdate(sqlite3_context *ctx, int, sqlite3_value **)
{
    time_t now = time(nullptr);
    tm t{};
    localtime_r(&now, &t);
    // tm_year counts from 1900 and tm_mon from 0, hence the two corrections.
    long long v = (t.tm_year + 1900LL) * 10000000000LL + (t.tm_mon + 1) * 100000000LL + t.tm_mday * 1000000LL +
                  t.tm_hour * 10000LL + t.tm_min * 100LL + t.tm_sec;
    sqlite3_result_int64(ctx, v);
}

// The server character set: OCI_STANDIN's charset= before the database's.
void fn_charset(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    std::string cs = standin_charset();
    // cs is a local string, so SQLite is told to make its own copy.
    if (!cs.empty()) sqlite3_result_text(ctx, cs.c_str(), -1, SQLITE_TRANSIENT);
    else sqlite3_result_value(ctx, argv[0]);
}

// REPLACE(text, search): the text without every occurrence of search (the
// two-argument form; SQLite's own takes three).
void fn_replace2(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const char *t = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
    // The byte count is asked for after the text, because fetching the text may convert the value
    // and change its length.
    std::string text(t ? t : "", size_t(sqlite3_value_bytes(argv[0])));
    std::string search;
    // A NULL search is treated like an empty one and leaves the text unchanged.
    if (sqlite3_value_type(argv[1]) != SQLITE_NULL) {
        const char *x = reinterpret_cast<const char *>(sqlite3_value_text(argv[1]));
        search.assign(x ? x : "", size_t(sqlite3_value_bytes(argv[1])));
    }
    // An empty search would be found at the same place forever. The scan goes on from the point of
    // removal, so a match formed by joining the two sides across it is not removed: "aabb" without
    // "ab" gives "ab".
    if (!search.empty())
        for (size_t at = text.find(search); at != std::string::npos; at = text.find(search, at))
            text.erase(at, search.size());
    sqlite3_result_text(ctx, text.data(), int(text.size()), SQLITE_TRANSIENT);
}

}  // namespace

// SQLite keeps such functions per connection and not in the database file, so each connection
// needs this call before it runs SQL that uses them, such as the v$nls_parameters view or the
// defaults that expression() rewrites in oci_alter.cpp.
void register_functions(SqcConnection *conn)
{
    // SQLite tells functions apart by argument count too, so the built-in three-argument replace
    // stays available.
    sqlite3_create_function(conn->db, "replace", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fn_replace2, nullptr,
                            nullptr);
    sqlite3_create_function(conn->db, "oci_to_date", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fn_to_date,
                            nullptr, nullptr);
    sqlite3_create_function(conn->db, "oci_to_date", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fn_to_date,
                            nullptr, nullptr);
    // This function and oci_charset are not marked deterministic, since their results follow the
    // clock and the environment.
    sqlite3_create_function(conn->db, "oci_sysdate", 0, SQLITE_UTF8, nullptr, fn_sysdate, nullptr, nullptr);
    sqlite3_create_function(conn->db, "oci_charset", 1, SQLITE_UTF8, nullptr, fn_charset, nullptr, nullptr);
}

// Fills a new database with the catalog tables, the settings, dual, the three roles and the system
// user. The tables must not exist yet, as the plain CREATE TABLE statements would fail. Returns 0,
// or -1 with the ORA number in *e, unlike resolve_database, which returns the number itself.
int catalog_create(SqcConnection *conn, std::string_view charset, std::string_view system_password, OraError *e)
{
    std::string salt = password_salt();
    std::string hash = password_hash(salt, system_password);
    std::string cs(charset);
    // The name is placed inside a quoted SQL literal below, so it is limited to 1 to 31 letters,
    // digits and underscores. It is not looked up in charsets.
    bool ok = !cs.empty() && cs.size() < 32;
    for (char c : cs)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') ok = false;
    if (!ok) {
        set_error(e, 12705, "invalid character set");
        return -1;
    }
    // One transaction covers everything, so a failure leaves no half-made catalog. The view calls
    // oci_charset when it is queried, so OCI_STANDIN can change the reported character set without
    // changing the stored one.
    std::string sql =
        "BEGIN;"
        "CREATE TABLE oci_users(name TEXT PRIMARY KEY, salt TEXT, hash TEXT, external INTEGER NOT NULL DEFAULT 0);"
        "CREATE TABLE oci_roles(name TEXT PRIMARY KEY);"
        "CREATE TABLE oci_grants(grantee TEXT NOT NULL, privilege TEXT NOT NULL, object TEXT NOT NULL DEFAULT '',"
        " PRIMARY KEY(grantee, privilege, object));"
        "CREATE TABLE oci_settings(name TEXT PRIMARY KEY, value TEXT);"
        "INSERT INTO oci_settings VALUES('NLS_CHARACTERSET', '" + cs + "'), ('NLS_LANGUAGE', 'AMERICAN'),"
        " ('NLS_TERRITORY', 'AMERICA'), ('NLS_NCHAR_CHARACTERSET', 'AL16UTF16');"
        "CREATE TABLE dual(dummy TEXT);"
        "INSERT INTO dual VALUES('X');"
        "CREATE VIEW \"v$nls_parameters\" AS SELECT name AS parameter,"
        " CASE WHEN name = 'NLS_CHARACTERSET' THEN oci_charset(value) ELSE value END AS value"
        " FROM oci_settings WHERE name LIKE 'NLS%';"
        "INSERT INTO oci_roles VALUES('connect'), ('resource'), ('dba');"
        "INSERT INTO oci_users VALUES('system', '" + salt + "', '" + hash + "', 0);"
        "INSERT INTO oci_grants VALUES('system', 'dba', '');"
        "COMMIT;";
    SqcError err;
    if (sqc_exec(conn, sql.c_str(), &err) != 0) {
        // A statement that fails midway leaves the transaction open, so it is ended here. The null
        // error argument keeps err with the first failure's text for the message below.
        sqc_exec(conn, "ROLLBACK", nullptr);
        set_error(e, 600, err.text);
        return -1;
    }
    return 0;
}

}  // namespace oci
