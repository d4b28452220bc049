// Helpers the tools share: the driver and company options, the common
// start, the commit-rate resource, the dumpable columns of a table, row
// buffer loads and stores, UTC texts, and the sequential query that reads
// every row of one table of one company.
#include "vdb_tools/vdb_tools.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/base.h"
#include "lib/al_1/date.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/user.h"
#include "lib/dbc/dbc_client.h"
#include "lib/mb/zss_locale.h"
#include "lib/qp/qp.h"

// ---------------------------------------------------------------- options

int init_driver(const char **name)
{
    static const struct { char letter; const char *driver; } drivers[] = {
        {'O', "oracle7"}, {'I', "informix"}, {'S', "sybase"}, {'D', "db2"}, {'M', "msql"}, {'N', "nssql"},
    };
    // Without a name nothing is selected and specify_server is not called; this is not an error.
    if (!name || !*name) return 0;
    // A single letter is a shorthand in either case ("o" gives "oracle7"), and *name is then
    // replaced by the full name. Longer text may be a host or a driver with options and is passed
    // on as it stands.
    if (std::strlen(*name) == 1) {
        char c = char(std::toupper(static_cast<unsigned char>(**name)));
        const char *full = nullptr;
        for (const auto &d : drivers)
            if (d.letter == c) full = d.driver;
        if (!full) {
            std_err("Illegal driver type defined ('%s')\n", *name);
            return 1;
        }
        *name = full;
    }
    specify_server(*name);
    return 0;
}

// Wants three leading digits: "001" gives 1, while "12" and "abc" give VDB_NO_COMPANY. The end of
// a short text is itself no digit, so the check stops there. Conversion ends at the first
// non-digit, so "001-100" also gives 1.
int W_chk_atoi(const char *text)
{
    if (!text) return VDB_NO_COMPANY;
    for (int i = 0; i < 3; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return VDB_NO_COMPANY;
    long v = std::strtol(text, nullptr, 10);
    // The cap keeps a huge number within int and still far above 999, so the caller's range test
    // refuses it.
    return v > 100000 ? 100000 : int(v);
}

int get_cust_info(char **args, int n, int *low, int *high, int *is_range)
{
    *low = 0;
    *high = 999;
    *is_range = 0;
    if (n <= 0 || !args[0]) return 0;
    // Glued to the option: "-C001-100" reads as a plain number afterwards.
    if (std::strncmp(args[0], "-C", 2) == 0) {
        // Overwrites the option letters in the caller's own argument: "-C001-100" becomes
        // "00001-100", and the first dash found below is then the one between the two numbers.
        args[0][0] = '0';
        args[0][1] = '0';
    }
    const char *dash = std::strchr(args[0], '-');
    if (n == 1 && dash && dash != args[0]) {
        *low = W_chk_atoi(args[0]);
        *high = W_chk_atoi(dash + 1);
        *is_range = 1;
    } else if (n == 3 && std::strcmp(args[1], "-") == 0) {
        *low = W_chk_atoi(args[0]);
        *high = W_chk_atoi(args[2]);
        *is_range = 1;
    } else {
        // Other shapes, such as a list of companies, are not an error: the caller gets 0 to 999
        // with is_range 0 and has to read the arguments itself.
        return 0;
    }
    // Catches malformed numbers as well, since W_chk_atoi returns 1000 for them.
    if (*high >= 1000 || *low >= 1000) {
        std_err("Customer number should be in the range 000-999\n");
        return 1;
    }
    return 0;
}

void init_ssts(void)
{
    // A value already in the environment wins over this default.
    if (!std::getenv("SSTS_SET_ROWS")) setenv("SSTS_SET_ROWS", "9999999", 1);
}

void vdb_common_start(int argc, char **argv)
{
    vdb_set_progname(argv[0]);
    log_set_progname(argv[0], LOG_DEST_FILE);
    // Handled before the user is looked up, so the version can be printed by someone without a
    // user file. It counts only as the sole argument.
    if (argc == 2 && (std::strncmp(argv[1], "-v", 2) == 0 || std::strncmp(argv[1], "-V", 2) == 0)) {
        print_version(0);
        std::exit(0);
    }
    set_signals();
    // Must come before the locale call, which uses the user_info.locale of this user.
    int u = init_user();
    if (u == USER_ERROR || u == USER_NOT_ALLOWED) fatal("Can't find user file '%s'", user_info.user_name);
    if (u != 0) fatal("You have no permission according to dd");
    ZSSsetlocale(user_info.locale, ZSS_err_handler);
    init_local_dd();
}

// "name: value" lines of one resource file; the value of name or empty.
static std::string vdb_resource_in(const std::string &path, const char *name)
{
    std::string value;
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f) return value;
    char line[1024];
    size_t n = std::strlen(name);
    while (std::fgets(line, sizeof line, f)) {
        // The colon must follow at once, so a longer name that merely begins with this one is not
        // taken.
        if (std::strncmp(line, name, n) != 0 || line[n] != ':') continue;
        const char *v = line + n + 1;
        while (*v == ' ' || *v == '\t') ++v;
        // There is no break: when a name occurs twice in the file, the last line wins.
        value = v;
        while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' '))
            value.pop_back();
    }
    std::fclose(f);
    return value;
}

// Later sources override earlier ones: the built-in 100, the installation's file, then the user's.
// A missing file or an empty value leaves the previous one in place.
int vdb_commit_rate(void)
{
    std::string v = "100";
    std::string s = vdb_resource_in(std::string(get_vse()) + "/lib/defaults/db_resource", "vdbtool_commit_rate");
    if (!s.empty()) v = s;
    if (const char *usr = std::getenv("USR_DBC_RES"); usr && *usr) {
        s = vdb_resource_in(usr, "vdbtool_commit_rate");
        if (!s.empty()) v = s;
    }
    long rate = std::strtol(v.c_str(), nullptr, 10);
    // Text that is no number converts to 0 and so ends up as 100 too, as does "50".
    if (rate < 100) rate = 100;
    if (rate > 100000000) rate = 100000000;
    return int(rate);
}

// ---------------------------------------------------------------- dictionary and rows

DdColumn **sort_columns(const DdTable *table)
{
    if (!table) return nullptr;
    DdColumn **all = sort_columns_by_offset(table, nullptr);
    if (!all) return nullptr;
    // The reference counters are the database's bookkeeping, not data.
    std::string refu = std::string(table->name) + ".Refcntu", refd = std::string(table->name) + ".Refcntd";
    // The array is filtered in place: out never runs ahead of i, so no entry is overwritten before
    // it is read, and the offset order is kept.
    int out = 0;
    for (int i = 0; all[i]; ++i) {
        if (refu == all[i]->name || refd == all[i]->name) continue;
        if (all[i]->type == DD_COMBINED || (all[i]->flags & DD_F_HIDDEN)) continue;
        all[out++] = all[i];
    }
    all[out] = nullptr;
    return all;
}

float ldfloat(const unsigned char *p)
{
    // Row buffers hold the low byte first. Building the integer by shifts makes the result
    // independent of the machine's byte order, and memcpy then takes over the bits unchanged: 00
    // 00 80 3F loads as 1.0.
    uint32_t u = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

double lddbl(const unsigned char *p)
{
    uint64_t u = 0;
    // Starts at p[7], the highest byte, which the later shifts move to the top.
    for (int i = 7; i >= 0; --i) u = u << 8 | p[i];
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}

void stfloat(float value, unsigned char *p)
{
    uint32_t u;
    std::memcpy(&u, &value, 4);
    // The mirror of ldfloat: byte i takes bits 8*i upwards, so a stored value loads back bit for
    // bit.
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(u >> (8 * i));
}

void stdbl(double value, unsigned char *p)
{
    uint64_t u;
    std::memcpy(&u, &value, 8);
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(u >> (8 * i));
}

// The byte is signed whatever the platform's plain char is: 0xFF loads as -1.
int ldchar(const unsigned char *p) { return static_cast<signed char>(p[0]); }

int32_t str_to_utctime(const char *text)
{
    // Fourteen digits exactly at the front: a shorter text or a non-digit is
    // no time (reading on would take bytes past the text).
    for (int i = 0; i < 14; ++i)
        if (!text || !std::isdigit(static_cast<unsigned char>(text[i]))) return -1;
    auto num = [&](int at, int n) {
        int v = 0;
        for (int i = 0; i < n; ++i) v = v * 10 + (text[at + i] - '0');
        return v;
    };
    UtcTime t = 0;
    // The text has the time first, the call wants the year first: "13450025122023" is passed as
    // 2023, 12, 25, 13, 45, 0.
    if (al_pack_utc(num(10, 4), num(8, 2), num(6, 2), num(0, 2), num(2, 2), num(4, 2), &t) != 0) {
        log_mesg("vdb_tools/vdb_util", __LINE__, "UTC Conversion", 0, "UTC Conversion Error");
        return -1;
    }
    return t;
}

// ---------------------------------------------------------------- sequential query

static unsigned char *seq_row = nullptr;
// Set by sql_seq_open together with seq_row. Both are shared by the callbacks, so only one
// sequential query can be open at a time.
static int seq_row_len = 0;
// There is one set of saved callbacks, so SeqCallbacks must not be nested: an inner one would save
// the tool's callbacks over the caller's.
static SqlCallback seq_saved[3];

static void sql_seq_error(int code, const char *text) { std::fprintf(stderr, "[%d] %s\n", code, text ? text : ""); }

// Whatever variable is asked for, the answer is the caller's row buffer and its length.
static void *sql_seq_crt_var(const char *, int, void **, int *size, int)
{
    if (size) *size = seq_row_len;
    return seq_row;
}

static void sql_seq_put_var(void *handle, const void *data, int, int length, const int *)
{
    if (!handle || !data || length <= 0) return;
    // The copy is capped at the table's row length, so a longer value cannot run past the buffer.
    // For a table the dictionary does not know the length is 0 and nothing is copied.
    std::memcpy(handle, data, size_t(length < seq_row_len ? length : seq_row_len));
}

namespace {
// The tool's callbacks for the length of one query call, the caller's again after it.
struct SeqCallbacks {
    SeqCallbacks()
    {
        seq_saved[0] = sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<SqlCallback>(sql_seq_error));
        seq_saved[1] = sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<SqlCallback>(sql_seq_crt_var));
        seq_saved[2] = sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<SqlCallback>(sql_seq_put_var));
    }
    ~SeqCallbacks()
    {
        sql_init_func(SQL_FUNC_ERROR, seq_saved[0]);
        sql_init_func(SQL_CRT_EXTVAR, seq_saved[1]);
        sql_init_func(SQL_PUT_EXTVAR, seq_saved[2]);
    }
};
}  // namespace

SqlQuery *sql_seq_open(const char *table, unsigned char *row_buffer, int session)
{
    DdTable *t = ddtable(table);
    // The buffer must hold int_len bytes and stay valid until sql_seq_close, because fetched rows
    // are written straight into it. It is set before the parse, when the callbacks are already in
    // place.
    seq_row = row_buffer;
    seq_row_len = t ? t->int_len : 0;
    char text[64];
    std::snprintf(text, sizeof text, "select * from %s", table);
    SeqCallbacks swap;
    // The query compiler delivers a "select *" of one table as one whole-row
    // value through the put-value callback in its plain mode. The whole
    // table is read, so the driver sends its rows in large blocks.
    SqlQuery *q = sql_parse(text, session, 0);
    // A failed parse returns null to the caller, with the previous callbacks restored.
    if (q) sql_set_rds_full(q, 5000);
    return q;
}

int sql_seq_exec(SqlQuery *query, int company)
{
    SeqCallbacks swap;
    return sql_exec(query, company);
}

int sql_seq_fetch(SqlQuery *query)
{
    SeqCallbacks swap;
    int rc = sql_fetch(query);
    // A fetch that returns non-zero with vdb_errno 0 or 111 is reported as 110, so callers need to
    // test one value; other error numbers stay as they are.
    if (rc != 0 && (vdb_errno == 0 || vdb_errno == 111)) vdb_errno = 110;
    return rc;
}

int sql_seq_close(SqlQuery *query)
{
    SeqCallbacks swap;
    int rc = sql_close(query);
    // Cleared only after sql_close. From then on sql_seq_crt_var hands out null, and
    // sql_seq_put_var ignores a null handle.
    seq_row = nullptr;
    return rc;
}
