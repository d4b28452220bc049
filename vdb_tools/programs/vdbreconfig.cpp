// vdbreconfig: brings tables in line with their changed (".new")
// dictionary. For every table and company it asks the database client how
// the change can be made and makes it: in place, after an export of the
// rows to a reconfiguration dump (re-imported after the change), or by
// re-creating the table in the new layout and converting every exported
// row. A check mode only reports what would be needed; a reorganize mode
// exports, re-creates and re-imports a table in the same layout.
//
// A failed change after the export re-creates the table in its old layout
// from the dump, so that no row is lost; the dump stays when that fails
// too, and a later run re-imports it with the name "<table><company>+".
//
// Table names make dump paths: only letters and digits are taken.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "lib/al_1/base.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/user.h"
#include "lib/compnr/compnr.h"
#include "lib/dbc/dbc.h"
#include "lib/dbc/dbc_alter.h"
#include "lib/dbc/dbc_client.h"
#include "lib/dbc/dbc_cursor.h"
#include "lib/hal/hal.h"
#include "vdb_tools/vdb_convert.h"
#include "vdb_tools/vdb_tools.h"

namespace {

#define SRC "vdb_tools/vdb_reconfig"

enum Mode { kReconfigure, kCheck, kReorganize };

// The values index the code table in getStatus, so a new status needs its code at the same
// position there. RS values without "Check" belong to the changing modes, the others to check
// mode.
enum ReconfStatus {
    RSReconfOk, RSReconfError, RSReconfCreateIndexError, RSCheckNoReconfig, RSCheckError, RSCheckAtomicReconfig,
    RSCheckNonAtomicReconfig, RSCheckConvertReconfig,
};

// Maps a status to its report code by position: RSCheckAtomicReconfig is the sixth enumerator,
// value 5, and gives "C2".
const char *getStatus(ReconfStatus s)
{
    static const char *const codes[] = {"R0", "R1", "R2", "C0", "C1", "C2", "C3", "C4"};
    return codes[s];
}

// Matches the table heading printed by reconfigureTables, where "Messages" starts at column 32.
// The 12 and 23 used for the export and import progress are the columns of "D" and "New".
constexpr int MSG_COL = 32;

// Options plus the state of the run. ofp and efp are opened by the first line written to them,
// ofail and efail remember that opening failed, and processed holds the table and company pairs
// already handled.
struct Settings {
    Mode mode = kReconfigure;
    std::vector<std::string> names;
    std::vector<int> companies;
    bool have_companies = false, ignore = false, no_domain = false;
    std::string directory = ".";
    int32_t max_size = DUMP_DEFAULT_SIZE;
    const char *driver = nullptr;
    const char *package = nullptr;
    int commit_rate = 100, counter_rate = 100;
    bool rate_given = false;
    std::string ofile, efile;
    FILE *ofp = nullptr, *efp = nullptr;
    bool ofail = false, efail = false;
    std::set<std::string> processed;
    int session = 0;
    FILE *report = nullptr;
};

Settings opt;

// The export of a table: a binary dump of raw row records (the row without
// its hidden columns) with validity bytes, split into sequence files at the
// -M size, named "<dir>/R.<table><company>".
struct ReconfigDumpFile {
    std::string name;
};

// What one table and company comes to.
struct Job {
    std::string table;
    int company = 0;     // physical
    bool plus = false;
    ReconfigDumpFile file;
    std::string message;
    int error = 0;       // the client error of the operation
    ReconfStatus status = RSReconfOk;
};

// Formats once and uses the text three times: on the screen, in j.message for the report line and,
// when a keyword is given, in the log. Text beyond 1023 characters is cut off.
void vmess_keep(Job &j, bool newline, const char *keyword, const char *format, va_list ap)
{
    char text[1024];
    std::vsnprintf(text, sizeof text, format, ap);
    j.message = text;
    vdb_mess(MSG_COL, newline, "%s", text);
    if (keyword) log_mesg(SRC, __LINE__, keyword, 0, "%s: %s", j.table.c_str(), text);
}

// A message at the message column that becomes the line's report text.
void say(Job &j, bool newline, const char *keyword, const char *format, ...) __attribute__((format(printf, 4, 5)));
// A later call replaces the message of an earlier one. Callers that go on printing or repairing
// after a failure therefore save j.message first and put it back.
void say(Job &j, bool newline, const char *keyword, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vmess_keep(j, newline, keyword, format, ap);
    va_end(ap);
}

// Ends the line only if something stands on it, so that calling it twice leaves no blank line.
void end_line()
{
    if (vdb_mess_column() != 0) vdb_mess(0, 1, "%s", "");
}

// Appends a line to the -o or -e file, creating the file on first use: without a line to write, no
// file appears. A failed creation is reported once and not tried again. The company is passed in
// every case; the check mode format "%s\n" simply does not use it.
void result_line(FILE **fp, bool *failed, const std::string &name, const char *format, const char *table, int company)
{
    if (name.empty()) return;
    if (!*fp && !*failed) {
        *fp = std::fopen(name.c_str(), "wt+");
        if (!*fp) {
            *failed = true;
            std::fprintf(stderr, "Cannot create file '%s' (errno %d)\n", name.c_str(), errno);
        }
    }
    if (!*fp) return;
    std::fprintf(*fp, format, table, company);
    // Flushed after each line, so the lists are up to date even if the run ends early.
    std::fflush(*fp);
}

void report_line(const char *table, int company, ReconfStatus status, int error, const std::string &message)
{
    if (!opt.report) return;
    // A null table stands for a name that could not be decoded. The eleven blanks take the place
    // of eight characters of table name and three company digits, which keeps the codes lined up.
    if (table) std::fprintf(opt.report, "%s%03d", table, company);
    else std::fprintf(opt.report, "           ");
    std::fprintf(opt.report, " %s %d %s\n", getStatus(status), error, message.c_str());
    std::fflush(opt.report);
}

// ---------------------------------------------------------------- options

void usage()
{
    std::fprintf(stderr, "Usage: %s [options] -N <tablename> -C <compnr>\n", vdb_progname());
    static const char *const lines[] = {
        "Options:",
        " -C <compnr>      Reconfigure tables in companies <compnr>. <compnr> may be:",
        "                  1. List of one or more company numbers: -C 112 113 ...",
        "                  2. Range of company numbers: -C 112-114",
        " -c               Check if reconfiguration is required",
        " -E <file>        Redirect error output to <file>",
        " -e               File with unsuccesfully reconfigured tables",
        " -I <file>        Reconfigure tables listed in file. Each line in the file must",
        "                  contain exactly one table name.",
        " -i               Ignore errors during reconfiguration (e.g. duplicates)",
        "                  Warning: Ignoring errors may result in loss of data.",
        " -m               Ignore domain constraints",
        " -M <size>        Create sequences with maximum size <size>",
        "                  <size> can be specified as just a number or a number",
        "                  followed by 'K', 'M' or 'G' for Kilo, Mega or Giga bytes",
        " -N <table names> Reconfigure tables in list <table names>. For example:",
        "                  -N dbtst100 dbtst120",
        " -o               File with succesfully reconfigured tables",
        " -p <pack. comb>  Use package combination <pack. comb>",
        " -r <rows/trans>  Number of inserted rows per transaction",
        " -s               Suppress messages",
        " -t <dir>         Use directory <dir> for dump files",
        " -u/-U            Print usage information",
        " -v/-V            Print version information",
        " -Z               Reorganize the tables specified by the -N and -I option",
        " -f/-n/-O/-R/-T   Obsolete options maintained for backward interface compatibility",
    };
    for (const char *l : lines) std::fprintf(stderr, "%s\n", l);
}

[[noreturn]] void error_exit(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Ends the program without logging off, so it is meant for failures before the logon. From the
// logon on, main uses logoff_and_exit.
void error_exit(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
    std::exit(1);
}

// A company: digits only, below 1000; -1 otherwise.
int company_number(const char *text)
{
    // At most three characters, all of them digits, keep the value between 0 and 999, so atoi
    // cannot overflow. A sign or an empty text is refused.
    if (!*text || std::strlen(text) > 3) return -1;
    for (const char *p = text; *p; ++p)
        if (!std::isdigit(static_cast<unsigned char>(*p))) return -1;
    return std::atoi(text);
}

void add_range(int lo, int hi)
{
    for (int c = lo; c <= hi; ++c) opt.companies.push_back(c);
}

// Accepts "112-114" as one argument, "112 - 114" as three, or a list such as "112 113". It starts
// from getopt's optarg and moves optind past what it takes. Repeated companies are kept here and
// sorted out later through opt.processed.
void parse_companies(int argc, char **argv)
{
    opt.have_companies = true;
    const char *first = optarg;
    if (const char *dash = std::strchr(first, '-')) {
        std::string lo(first, size_t(dash - first)), hi(dash + 1);
        // An empty side, as in "-114" or "112-", gives -1 and is refused, and so is a range that
        // runs backwards.
        int l = company_number(lo.c_str()), h = company_number(hi.c_str());
        if (l < 0 || h < 0 || l > h) error_exit("Error: Invalid company number range: '%s'\n", first);
        add_range(l, h);
        return;
    }
    // The dash stands alone, so the upper limit is the next argument. It has to exist and must not
    // look like an option.
    if (optind < argc && std::strcmp(argv[optind], "-") == 0) {
        ++optind;
        if (optind >= argc || argv[optind][0] == '-') error_exit("Error: Incomplete company number range: '%s -'\n", first);
        const char *last = argv[optind++];
        int l = company_number(first), h = company_number(last);
        if (l < 0 || h < 0 || l > h) error_exit("Error: Invalid company number range: '%s - %s'\n", first, last);
        add_range(l, h);
        return;
    }
    std::vector<const char *> list{first};
    while (optind < argc && argv[optind][0] != '-') list.push_back(argv[optind++]);
    for (const char *a : list) {
        int c = company_number(a);
        if (c < 0) error_exit("Error: Invalid company number specified: '%s'\n", a);
        opt.companies.push_back(c);
    }
}

// Adds one table name per line to opt.names, without trailing blanks and without empty lines. The
// names are not checked here; decode_name does that during the run, so a bad line costs only that
// entry.
void read_name_file(const char *path)
{
    FILE *f = std::fopen(path, "r");
    if (!f) error_exit("Error: Error reading file '%s' (errno %d)\n", path, errno);
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        size_t n = std::strcspn(line, "\r\n");
        // strcspn stops at the line end or at the terminating zero. A zero before the end of the
        // file means that the line did not fit into the 255 characters fgets can deliver.
        bool whole = line[n] != 0 || std::feof(f);
        line[n] = 0;
        if (!whole) {   // longer than a line may be: one invalid name
            int c;
            while ((c = std::fgetc(f)) != EOF && c != '\n') {
            }
            // The cut keeps the reported name short. A name that still has 63 characters after
            // trimming is refused by decode_name, which takes lengths of 8, 11 and 12 only.
            line[63] = 0;
        }
        std::string name(line, std::min<size_t>(std::strlen(line), 63));
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
        if (!name.empty()) opt.names.push_back(name);
    }
    if (std::ferror(f)) {
        // errno is saved because fclose may change it before the message is printed.
        int e = errno;
        std::fclose(f);
        error_exit("Error: Error reading file '%s' (errno %d)\n", path, e);
    }
    std::fclose(f);
}

// Collects the settings, then checks that there is something to work on. getopt's own messages are
// switched off, and unknown options fall into the default case together with the obsolete ones.
void parse_options(int argc, char **argv)
{
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, "C:cd:E:e:fI:iM:mN:nO:o:p:Rr:st:TuUvVZ")) != -1) {
        switch (c) {
        case 'C': parse_companies(argc, argv); break;
        case 'c': opt.mode = kCheck; break;
        case 'Z': opt.mode = kReorganize; break;
        case 'd': opt.driver = optarg; break;
        case 'E':
            if (HAL_redirect('e', optarg) != 0)
                error_exit("Error: failed to redirect error ouput to '%s' (errno %d)\n", optarg, errno);
            break;
        case 'e': opt.efile = optarg; break;
        case 'o': opt.ofile = optarg; break;
        case 'I': read_name_file(optarg); break;
        case 'i': opt.ignore = true; break;
        case 'M': opt.max_size = handle_seq_size_arg(optarg); break;
        case 'm': opt.no_domain = true; break;
        case 'N':
            opt.names.push_back(optarg);
            while (optind < argc && argv[optind][0] != '-') opt.names.push_back(argv[optind++]);
            break;
        case 'p':
            if (std::strlen(optarg) > 8)
                error_exit("Error: package combination name '%s' exceeds maximum length (%d)\n", optarg, 8);
            opt.package = optarg;
            break;
        case 'r': {
            long v = std::strtol(optarg, nullptr, 10);
            // Values are forced into 100 to 1000000000, which also fits an int: "-r 10" gives 100,
            // and so does a text without a number, for which strtol returns 0.
            opt.commit_rate = int(std::clamp(v, 100L, 1000000000L));
            opt.rate_given = true;
            break;
        }
        case 's': vdb_mess_suppress(); break;
        case 't':
            // The limit keeps dump paths well inside the 512 byte buffer in reconfigureTables: 128
            // for the directory, 3 for "/R.", 8 for the table and 3 for the company make 142
            // characters.
            if (std::strlen(optarg) > 128)
                error_exit("Error: dump directory '%s' exceeds maximum length (%d)\n", optarg, 128);
            opt.directory = optarg;
            break;
        case 'u': case 'U': usage(); std::exit(0);
        case 'v': case 'V': print_version(0); std::exit(0);
        default: break;   // obsolete and unknown options
        }
    }
    if (opt.names.empty()) error_exit("Error: No table specified. Use -N to specify a table.\n");
    // Only a bare eight-character name needs -C, as longer names carry their company. Check mode
    // can do without and then uses company 0.
    if (opt.mode != kCheck && !opt.have_companies)
        for (const std::string &n : opt.names)
            if (n.size() == 8)
                error_exit("Error: No company number specified. Use -C to specify a company number.\n");
}

// ---------------------------------------------------------------- names

bool alnum8(const std::string &s)
{
    // Only the first eight characters are tested, which keeps separators and dots out of the dump
    // path. decode_name checks what follows them.
    if (s.size() < 8) return false;
    for (int i = 0; i < 8; ++i)
        if (!std::isalnum(static_cast<unsigned char>(s[size_t(i)]))) return false;
    return true;
}

// Splits a name: "dbtst100" leaves the company at -1, "dbtst100112" gives company 112, and
// "dbtst100112+" also sets plus, which means that the rows come from an existing dump. The table
// is stored only when the whole name is valid.
bool decode_name(const std::string &name, std::string *table, int *company, bool *plus)
{
    *company = -1;
    *plus = false;
    if (!alnum8(name)) return false;
    if (name.size() != 8 && name.size() != 11 && name.size() != 12) return false;
    if (name.size() >= 11) {
        for (int i = 8; i < 11; ++i)
            if (!std::isdigit(static_cast<unsigned char>(name[size_t(i)]))) return false;
        *company = std::atoi(name.substr(8, 3).c_str());
        if (name.size() == 12) {
            if (name[11] != '+') return false;
            *plus = true;
        }
    }
    table->assign(name, 0, 8);
    return true;
}

// ---------------------------------------------------------------- export and import

bool ignorable(int error) { return opt.ignore && error != 523; }

// Owns an open cursor together with the row buffer it was opened on. importDump changes the buffer
// and then inserts without passing it again, so row must not be resized while the cursor is open.
// The destructor closes the cursor before the buffer goes; code that closes it by hand has to set
// it to nullptr.
struct Cursor {
    DbCursor *cursor = nullptr;
    std::vector<unsigned char> row;
    ~Cursor()
    {
        if (cursor) vdb_close(cursor);
    }
};

// Length of a row as it stands in the dump, or -1 with a message when the dictionary does not know
// the table. Callers must test for the negative value before using it as a size.
int table_record_length(Job &j)
{
    DdTable *t = ddtable(j.table.c_str());
    if (!t) {
        say(j, false, nullptr, "Unknown table '%s'", j.table.c_str());
        return -1;
    }
    return t->real_len;
}

// Rows of the table into a new reconfiguration dump, marked valid once all
// are written.
bool createTableDump(Job &j, Cursor &c)
{
    int arg = 0;
    // Locks the table before the export. For a missing table j.error becomes 506, which the
    // callers treat as success, since there is nothing to convert.
    if (vdb_exec_table(c.cursor, 7, &arg, -1) != 0) {
        j.error = vdb_errno;
        say(j, false, "Create Dump", "Can't access/lock table (error %d)", j.error);
        return false;
    }
    struct stat sb;
    // An existing dump is never overwritten, because it may hold the only copy of rows from an
    // earlier failed run. lstat also notices a symbolic link whose target is gone.
    if (lstat(j.file.name.c_str(), &sb) == 0) {
        say(j, false, "Create Dump", "Cannot create dump file '%s'. File already exists", j.file.name.c_str());
        vdb_exec_db(3, opt.session);
        return false;
    }
    int reclen = table_record_length(j);
    if (reclen < 0) {
        vdb_exec_db(3, opt.session);
        return false;
    }
    if (!open_dump(j.file.name.c_str(), "w+", opt.max_size, 5)) {
        say(j, false, "Create Dump", "Cannot create dump file '%s' (error %d)", j.file.name.c_str(), dump_last_errno());
        vdb_exec_db(3, opt.session);
        return false;
    }
    DdTable *t = ddtable(j.table.c_str());
    // The buffer takes the full internal row, hidden columns included, while only its first reclen
    // bytes are written to the dump.
    std::vector<unsigned char> row(size_t(t->int_len) + 8);
    bool ok = true;
    SqlQuery *q = sql_seq_open(j.table.c_str(), row.data(), opt.session);
    if (!q) {
        j.error = vdb_errno;
        say(j, false, "Create Dump", "Cannot read from table %s%03d. Open failed (error %d)", j.table.c_str(),
            j.company, j.error);
        // From here on failures only clear ok, so that query, dump file and transaction are all
        // cleaned up in one place below.
        ok = false;
    } else if (sql_seq_exec(q, j.company) < 0) {
        j.error = vdb_errno;
        say(j, false, "Create Dump", "Cannot read from table %s%03d. Exec failed (error %d)", j.table.c_str(),
            j.company, j.error);
        ok = false;
    }
    int count = 0;
    if (ok) {
        vdb_mess(12, 0, "*         ");
        for (;;) {
            if (sql_seq_fetch(q) != 0) {
                // 110 is the normal end of the rows. Another error makes the export incomplete,
                // and an incomplete dump must not be marked valid.
                if (vdb_errno != 110) {
                    j.error = vdb_errno;
                    say(j, false, "Create Dump", "Error reading from table %s%03d (error %d)", j.table.c_str(),
                        j.company, j.error);
                    ok = false;
                }
                break;
            }
            if (!write_to_dump(row.data(), reclen)) {
                say(j, false, "Create Dump", "Error writing to dump file '%s' (errno %d)", j.file.name.c_str(),
                    dump_last_errno());
                ok = false;
                break;
            }
            if (++count % opt.counter_rate == 0) counter(count);
        }
        if (ok) counter(count);
    }
    // The mark is set last, after all rows. checkReconfigTableDump tests for it before a later run
    // relies on the dump.
    if (ok && !mark_dump_oke()) {
        say(j, false, "Create Dump", "Failed to mark dump file '%s' as valid (errno %d)", j.file.name.c_str(), errno);
        ok = false;
    }
    if (q) sql_seq_close(q);
    close_dump();
    // The table itself has not been touched yet, so a partial dump can be thrown away. It is
    // closed first and then removed.
    if (!ok) {
        remove_dump(j.file.name.c_str());
        vdb_exec_db(3, opt.session);
        return false;
    }
    // The transaction that locked and read the table ends here, before the callers change or drop
    // anything.
    vdb_exec_db(1, opt.session);
    return true;
}

bool createReconfigTableDump(Job &j, Cursor &c) { return createTableDump(j, c); }

// Used for names with "+", where the rows come from the dump of an earlier run. It must succeed
// before reCreateTable is called, because that drops the table before it reads the dump.
bool checkReconfigTableDump(Job &j)
{
    if (table_record_length(j) < 0) return false;
    if (!open_dump(j.file.name.c_str(), "r", 0, 5)) {
        say(j, false, nullptr, "Cannot open dump '%s' (errno %d, error %d)", j.file.name.c_str(), dump_last_errno() ? dump_last_errno() : errno, vdb_errno);
        return false;
    }
    bool valid = check_dump();
    close_dump();
    if (!valid) {
        say(j, false, nullptr, "Invalid dump file '%s'", j.file.name.c_str());
        return false;
    }
    return true;
}

// Inserts the records of the dump through target, converted when a schema is given and copied as
// they are otherwise. reclen is the record length of the layout that was exported, not of the new
// one. After the dump is open each path runs to the end, where the domain check setting is
// restored.
bool importDump(Job &j, Cursor &target, int reclen, const ConversionSchema *schema)
{
    if (!open_dump(j.file.name.c_str(), "r", 0, 5)) {
        say(j, false, nullptr, "Cannot open dump file '%s' (errno %d)", j.file.name.c_str(),
            dump_last_errno() ? dump_last_errno() : errno);
        return false;
    }
    // Conversion starts from the default row of the new layout. Without a schema open_cursor has
    // already filled the row with defaults, and the bytes beyond reclen keep them during the copy
    // below.
    if (schema) std::memcpy(target.row.data(), schema->default_row, size_t(schema->row_length));
    int16_t saved_check = user_info.domaincheck;
    if (opt.no_domain) user_info.domaincheck = 0;
    vdb_mess(23, 0, "        ");
    std::vector<unsigned char> record(size_t(reclen) + 1);
    int count = 0, skipped = 0;
    bool ok = true;
    for (;;) {
        // 1 is a record, -1 the end of the dump, and another value a read error, which must not
        // pass for the end or rows would go missing unnoticed.
        int r = read_from_dump(reinterpret_cast<char *>(record.data()), reclen);
        if (r == -1) break;
        if (r != 1) {
            ok = false;
            j.message = "Error reading dump file '" + j.file.name + "' (errno " + std::to_string(dump_last_errno()) + ")";
            break;
        }
        if (schema) convertRow(record.data(), target.row.data(), schema);
        else std::memcpy(target.row.data(), record.data(), size_t(reclen));
        if (vdb_exec_row(target.cursor, 62, 0, -1) != 0) {
            j.error = vdb_errno;
            // With -i a refused row is counted and left out and the import goes on. Error 523 is
            // the exception: it ends the import even then.
            if (ignorable(j.error)) {
                ++skipped;
                continue;
            }
            ok = false;
            char b[64];
            std::snprintf(b, sizeof b, "Insert failed (error %d)", j.error);
            j.message = b;
            break;
        }
        ++count;
        if (count % opt.counter_rate == 0) counter(count);
        // Commits after every commit_rate inserted rows. With a rate of 100 and a failure at row
        // 251, 200 rows remain in the table, which is why the callers recover by building the
        // table again from the dump and not by undoing the inserts.
        if (count % opt.commit_rate == 0 && vdb_exec_db(1, opt.session) != 0) {
            j.error = vdb_errno;
            char b[64];
            std::snprintf(b, sizeof b, "Commit failed (error %d)", j.error);
            j.message = b;
            ok = false;
            break;
        }
    }
    close_dump();
    if (!ok) {
        // The messages of the loop were stored directly in j.message, so they still have to be
        // shown here. say is not used, and these texts do not go to the log.
        vdb_mess(MSG_COL, 0, "%s", j.message.c_str());
        vdb_exec_db(3, opt.session);
    } else {
        counter(count);
        // Commits the rows since the last full batch. The import counts as done only when this
        // succeeds too.
        if (vdb_exec_db(1, opt.session) != 0) {
            j.error = vdb_errno;
            say(j, false, nullptr, "Commit failed (error %d)", j.error);
            ok = false;
        }
    }
    if (skipped) {
        end_line();
        vdb_mess(MSG_COL, 1, "%d row%s not inserted because of ignored errors", skipped, skipped > 1 ? "s" : "");
    }
    user_info.domaincheck = saved_check;
    return ok;
}

// Drops the table through one cursor, builds it through the other, loads the dump, adds the
// indexes and updates the statistics. Both cursors may be the same when the layout stays; for a
// conversion target has the new layout and drop the old one. Once the drop is done the dump holds
// the rows, so callers must have a complete one before.
bool reCreateTable(Job &j, Cursor &target, Cursor &drop, int reclen, const ConversionSchema *schema)
{
    int arg = 0;
    const char *t = j.table.c_str();
    // 506 is accepted: the table may already be gone, for instance after an earlier run that
    // failed between drop and create.
    if (vdb_exec_table(drop.cursor, 6, &arg, -1) != 0 && vdb_errno != 506) {
        j.error = vdb_errno;
        say(j, false, "Recreate Table", "Drop table %s compnr %d failed (error %d)", t, j.company, j.error);
        return false;
    }
    arg = 1;
    if (vdb_exec_table(target.cursor, 4, &arg, -1) != 0) {
        j.error = vdb_errno;
        say(j, false, "Recreate Table", "Create table %s compnr %d failed (error %d)", t, j.company, j.error);
        return false;
    }
    arg = 0;
    if (vdb_exec_table(target.cursor, 11, &arg, -1) != 0) {
        j.error = vdb_errno;
        say(j, false, "Recreate Table", "Start table load on %s compnr %d failed (error %d)", t, j.company, j.error);
        return false;
    }
    bool imported = importDump(j, target, reclen, schema);
    arg = 0;
    if (!imported) {
        // The load is ended after a failed import too, so that its start does not stay open. The
        // result is ignored to keep the import error in j.
        vdb_exec_table(target.cursor, 12, &arg, -1);
        return false;
    }
    if (vdb_exec_table(target.cursor, 12, &arg, -1) != 0) {
        j.error = vdb_errno;
        say(j, false, "Recreate Table", "End table load on %s compnr %d failed (error %d)", t, j.company, j.error);
        return false;
    }
    vdb_mess(MSG_COL, 0, "Adding indexes ... ");
    arg = 9999;
    if (vdb_exec_table(target.cursor, 1, &arg, -1) == 0) {
        vdb_mess(0, 0, "done.");
    } else {
        int e = vdb_errno;
        vdb_mess(0, 0, "failed (errno %d)", e);
        if (!ignorable(e)) {
            // Whatever the client reported, 114 now means that the rows are loaded and only
            // indexes are missing. Callers then remove the dump or choose the R2 status by it; the
            // real code survives in the message.
            j.error = 114;
            char b[64];
            std::snprintf(b, sizeof b, "Create indexes failed (errno %d)", e);
            j.message = b;
            return false;
        }
    }
    arg = 0;
    // A failure here fails the whole step although rows and indexes are in place, and a conversion
    // then goes back to the old layout.
    if (vdb_exec_table(target.cursor, 13, &arg, -1) != 0) {
        j.error = vdb_errno;
        end_line();
        say(j, false, "Recreate Table", "Update table statistics on %s compnr %d failed (error %d)", t, j.company,
            j.error);
        return false;
    }
    return true;
}

// Opens a cursor for the job's table in the layout of the current dictionary mode and presets its
// row buffer with the default row. The format must take table, company and error, in that order; a
// null format keeps a failure silent.
bool open_cursor(Job &j, Cursor &c, bool with_row, const char *keyword, const char *format)
{
    DdTable *t = ddtable(j.table.c_str());
    // The buffer gets its final size before the open call, since the cursor works on its address.
    // An unknown table still gets 8 bytes, and the open call then decides.
    c.row.assign(t ? size_t(t->int_len) + 8 : 8, 0);
    if (t && t->default_row) std::memcpy(c.row.data(), t->default_row, t->int_len);
    int r = with_row ? vdb_open_record(&c.cursor, j.table.c_str(), j.company, c.row.data(), opt.session)
                     : vdb_open(&c.cursor, j.table.c_str(), j.company, nullptr, 0, opt.session);
    if (r != 0) {
        // Cleared so that the destructor does not close a cursor that was never opened.
        c.cursor = nullptr;
        j.error = vdb_errno;
        if (format) say(j, false, keyword, format, j.table.c_str(), j.company, j.error);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- the modes

bool checkAlterTable(Job &j)
{
    Cursor c;
    if (!open_cursor(j, c, false, nullptr, "Cannot open table %s compnr %d (error %d)")) {
        j.status = RSCheckError;
        return false;
    }
    vdb_errno = 0;
    // The last argument selects the step: 1 here only asks, alterTable passes 2 to make the change
    // in place, and alterTableNotAtomic passes 3 after the export.
    int r = vdb_alter_table(c.cursor, j.company, opt.no_domain, 1);
    j.error = vdb_errno;
    bool ok = true;
    switch (r) {
    // A table that needs a change is a successful check: ok stays true and only the status tells.
    // Only a failed check affects the exit status.
    case 0: j.status = RSCheckAtomicReconfig; j.message = "Reconfiguration is required"; break;
    case 1: j.status = RSCheckNoReconfig; j.message = "No reconfiguration is required"; break;
    case 2: j.status = RSCheckNonAtomicReconfig; j.message = "Reconfiguration with export is required"; break;
    case 3: j.status = RSCheckConvertReconfig; j.message = "Reconfiguration with export/import is required."; break;
    default: {
        j.status = RSCheckError;
        char b[64];
        std::snprintf(b, sizeof b, "Check for reconfiguration failed (error %d)", j.error);
        j.message = b;
        ok = false;
    }
    }
    vdb_close(c.cursor);
    c.cursor = nullptr;
    vdb_mess(MSG_COL, 0, "%s", j.message.c_str());
    return ok;
}

// Rebuilds the table in its old layout from the dump, without a schema. The dump is removed only
// when that worked; otherwise it stays as the source for a later "+" run. Message and error of the
// first failure are restored, so the report names the cause and not the repair.
bool recreate_old_layout(Job &j, Cursor &old_cursor, Cursor &drop)
{
    int reclen = table_record_length(j);
    std::string kept = j.message;
    int kept_error = j.error;
    bool ok = reclen >= 0 && reCreateTable(j, old_cursor, drop, reclen, nullptr);
    if (ok) remove_dump(j.file.name.c_str());
    j.message = kept;
    j.error = kept_error;
    return ok;
}

// The converted rows must be in the table under its own name before the
// dump goes: a driver that files the new layout under another name would
// otherwise leave the table dropped and its rows out of reach.
bool converted_table_in_place(Job &j)
{
    Cursor probe;
    // The probe works on a copy, so its own errors do not replace the result of the conversion in
    // j.
    Job quiet = j;
    int mode = get_dd_mode();
    // Mode 1 looks the table up in the layout used for normal access. The former mode is put back
    // as soon as the cursor is open.
    init_dd_mode(1);
    bool opened = open_cursor(quiet, probe, true, nullptr, nullptr);
    init_dd_mode(mode == 3 ? 3 : 1);
    // Only 506 proves that the table is absent. With other errors it is taken to be there, as they
    // say nothing about its existence.
    if (!opened) return quiet.error != 506;
    int arg = 0;
    bool there = vdb_exec_table(probe.cursor, 7, &arg, -1) == 0 || vdb_errno != 506;
    vdb_exec_db(1, opt.session);
    return there;
}

// Converts by export, re-creation and import. The cursor for the new layout is opened first, so a
// table that cannot be opened in it fails before a dump is written or anything is dropped.
bool alterTableConvertRows(Job &j, Cursor &old_cursor)
{
    Cursor fresh;
    // Mode 3 makes the dictionary deliver the new layout for fresh. Switching back to 1 at once
    // matters, because the export and the record length below must use the old one.
    init_dd_mode(3);
    bool opened = open_cursor(j, fresh, true, "Convert Rows", "Cannot open new table %s compnr %d (error %d)");
    init_dd_mode(1);
    if (!opened) return false;
    if (j.plus) {
        if (!checkReconfigTableDump(j)) return false;
    } else if (!createReconfigTableDump(j, old_cursor)) {
        // A table that does not exist has no rows to convert, so the job is done.
        return j.error == 506;
    }
    ConversionSchema *schema = createConversionSchema(j.table.c_str());
    if (!schema) {
        say(j, false, "Convert Rows", "Unknown table '%s'", j.table.c_str());
        return false;
    }
    // Taken in mode 1 and therefore the length of an old record, which is what the dump contains.
    int reclen = table_record_length(j);
    bool ok = reclen >= 0 && reCreateTable(j, fresh, old_cursor, reclen, schema);
    destroyConversionSchema(schema);
    if (ok && !converted_table_in_place(j)) {
        end_line();
        say(j, false, "Convert Rows", "Converted table %s compnr %d not found under its name", j.table.c_str(),
            j.company);
        ok = false;
    }
    if (ok) {
        remove_dump(j.file.name.c_str());
        return true;
    }
    // Only the indexes failed: all rows are in the new table and the dump is no longer needed. The
    // false return still puts the table in the error list.
    if (j.error == 114) {
        remove_dump(j.file.name.c_str());
        return false;
    }
    std::string kept = j.message;
    end_line();
    vdb_mess(MSG_COL, 1, "Recreating original table ...");
    // The cursors change places: the table in the new layout is dropped through fresh and the old
    // one is created through old_cursor.
    recreate_old_layout(j, old_cursor, fresh);
    j.message = kept;
    return false;
}

// Lets the client change the table, with the export only as a copy to fall back on. The dump is
// read again only if the change fails; after a success, or when just the indexes failed, it is
// removed.
bool alterTableNotAtomic(Job &j, Cursor &c)
{
    if (!createReconfigTableDump(j, c)) return j.error == 506;
    vdb_errno = 0;
    if (vdb_alter_table(c.cursor, j.company, opt.no_domain, 3) == 0) {
        remove_dump(j.file.name.c_str());
        return true;
    }
    j.error = vdb_errno;
    if (j.error == 114) {
        say(j, false, "Alter Table", "Create indexes failed (error %d)", 114);
        remove_dump(j.file.name.c_str());
        return false;
    }
    say(j, true, "Alter Table", "Reconfiguration failed (error %d)", j.error);
    std::string kept = j.message;
    // The same cursor drops and creates, since it was opened in the old layout.
    recreate_old_layout(j, c, c);
    j.message = kept;
    return false;
}

// Makes the change by the cheapest way the client offers: first in place, then with an export,
// then by converting rows. The answer of vdb_alter_table picks the way.
bool alterTable(Job &j)
{
    Cursor c;
    if (!open_cursor(j, c, true, nullptr, "Cannot open table %s compnr %d (error %d)")) return false;
    // With "+" the rows are in the dump and not in the table, so trying the change in place would
    // be pointless.
    if (j.plus) return alterTableConvertRows(j, c);
    vdb_errno = 0;
    int r = vdb_alter_table(c.cursor, j.company, opt.no_domain, 2);
    // The call can return 114 itself, and that value takes precedence over vdb_errno.
    j.error = r == 114 ? 114 : vdb_errno;
    switch (r) {
    // 0 means changed and 1 means that nothing had to change.
    case 0: case 1: return true;
    case 2: return alterTableNotAtomic(j, c);
    case 3: return alterTableConvertRows(j, c);
    default: break;
    }
    if (j.error == 114) say(j, false, "Alter Table", "Create indexes failed (error %d)", j.error);
    else say(j, false, "Alter Table", "Reconfiguration failed (error %d)", j.error);
    // A missing table counts as done, although the failure text stays in the report line.
    if (j.error == 506) return true;
    if (j.error != 114) {
        std::string kept = j.message;
        end_line();
        vdb_mess(MSG_COL, 1, "Recreating dropped indexes ... ");
        DdTable *t = ddtable(j.table.c_str());
        // The failed attempt may have dropped indexes, so each active key is created again. Error
        // 108 passes without a message, other errors are shown, and the loop goes on with the next
        // key in both cases.
        for (int k = 0; t && k < t->key_count; ++k) {
            DdKey *key = &t->keys[k];
            if (!key->active) continue;
            int n = key->number;
            if (vdb_exec_table(c.cursor, 1, &n, -1) != 0 && vdb_errno != 108)
                vdb_mess(MSG_COL, 1, "Create index %d failed (error %d)", key->number, vdb_errno);
        }
        vdb_mess(MSG_COL, 0, "done");
        j.message = kept;
    }
    return false;
}

// Rebuilds the table in the layout it already has, with one cursor for drop and create. There is
// no second attempt after a failure: the dump stays, and a run with the name "<table><company>+"
// can import it again.
bool reorganizeTable(Job &j)
{
    Cursor c;
    if (!open_cursor(j, c, true, "Reorganize Table", "Cannot open table %s compnr %d (error %d)\n")) return false;
    if (j.plus) {
        if (!checkReconfigTableDump(j)) return false;
    } else if (!createReconfigTableDump(j, c)) {
        return j.error == 506;
    }
    int reclen = table_record_length(j);
    if (reclen < 0 || !reCreateTable(j, c, c, reclen, nullptr)) return false;
    remove_dump(j.file.name.c_str());
    return true;
}

// ---------------------------------------------------------------- the run

bool reconfigureTables()
{
    bool all_ok = true;
    vdb_mess(0, 1, "Table       D Old      New      Messages");
    vdb_mess(0, 1, "----------- - -------- -------- ----------------------");
    bool check = opt.mode == kCheck;
    for (const std::string &name : opt.names) {
        std::string table;
        int own = -1;
        bool plus = false;
        // A bad name is reported and counted as a failure, but the remaining names are still
        // processed.
        if (!decode_name(name, &table, &own, &plus)) {
            Job j;
            say(j, true, nullptr, "Invalid table name '%s'", name.c_str());
            report_line(nullptr, 0, check ? RSCheckError : RSReconfError, 0, j.message);
            all_ok = false;
            continue;
        }
        std::vector<int> companies;
        // A company in the name wins over -C: "dbtst100112" is handled for 112 only, whatever the
        // list contains.
        if (own >= 0) companies.push_back(own);
        else if (opt.have_companies) companies = opt.companies;
        else companies.push_back(0);
        // Check mode looks at the first company only, and its result lines carry the table name
        // without a company.
        if (check && companies.size() > 1) companies.resize(1);
        for (int logical : companies) {
            Job j;
            j.table = table;
            j.plus = plus;
            vdb_mess(0, 0, "%s%03d", table.c_str(), logical);
            int physical = compnrLogicToPhysic(compnrGetCompnrData(table.c_str()), logical);
            // Logical companies can share the table of another physical one. If 200 maps to 100,
            // the rows belong to 100 and must be handled under that number, so 200 is skipped and
            // listed as good.
            if (physical != logical) {
                say(j, true, nullptr, "Unallowed (logical) compnr %03d (physical %03d) for reconfig", logical,
                    physical);
                report_line(table.c_str(), logical, check ? RSCheckNoReconfig : RSReconfOk, 0, j.message);
                result_line(&opt.ofp, &opt.ofail, opt.ofile, check ? "%s\n" : "%s%03d\n", table.c_str(), logical);
                continue;
            }
            char key[16];
            std::snprintf(key, sizeof key, "%s%03d", table.c_str(), physical);
            // insert returns false in second for a key that is already there. "-N dbtst100
            // dbtst100112 -C 112" names the same table twice, and the second one stops here.
            if (!opt.processed.insert(key).second) {
                say(j, true, nullptr, "Already Processed!");
                report_line(table.c_str(), logical, check ? RSCheckNoReconfig : RSReconfOk, 0, j.message);
                continue;
            }
            j.company = physical;
            char dump[512];
            // Company 112 of dbtst100 in the default directory gives "./R.dbtst100112". A later
            // "+" run must use the same -t directory to find this file.
            std::snprintf(dump, sizeof dump, "%s/R.%s%03d", opt.directory.c_str(), table.c_str(), physical);
            j.file.name = dump;
            vdb_errno = 0;
            bool ok;
            if (check) {
                ok = checkAlterTable(j);
            } else {
                ok = opt.mode == kReorganize ? reorganizeTable(j) : alterTable(j);
                // With -i a failure whose code may be ignored counts as success, so it also gets
                // R0 and goes to the -o list.
                if (!ok && ignorable(j.error)) ok = true;
                j.status = ok ? RSReconfOk : j.error == 114 ? RSReconfCreateIndexError : RSReconfError;
            }
            // In check mode only the exit status profits from -i. j.status stays at C1, so the
            // table is still listed in the -e file.
            if (check && !ok && ignorable(j.error)) ok = true;
            end_line();
            if (!ok) all_ok = false;
            if (check) {
                // Tables that need a reconfiguration go to the -e file along with failed checks.
                // Only those with nothing to do are listed in the -o file.
                bool good = j.status == RSCheckNoReconfig;
                result_line(good ? &opt.ofp : &opt.efp, good ? &opt.ofail : &opt.efail, good ? opt.ofile : opt.efile,
                            "%s\n", table.c_str(), logical);
            } else {
                bool good = j.status == RSReconfOk;
                result_line(good ? &opt.ofp : &opt.efp, good ? &opt.ofail : &opt.efail, good ? opt.ofile : opt.efile,
                            "%s%03d\n", table.c_str(), logical);
            }
            report_line(table.c_str(), logical, j.status, j.error, j.message);
        }
    }
    return all_ok;
}

// For failures from the logon up to the start of the session. The exit code is 1 whether or not
// the logoff succeeds.
void logoff_and_exit()
{
    if (vdb_logoff() != 0) std::fprintf(stderr, "Error: Failed to logoff from VDB (vdb_errno=%d)\n", vdb_errno);
    std::exit(1);
}

}  // namespace

// Parses the options, sets up the client, logs on, starts the session and runs all tables. The
// session is stopped and the logoff done after failed tables as well, and an error in either also
// makes the exit status 1.
int main(int argc, char **argv)
{
    vdb_set_progname(argv[0]);
    parse_options(argc, argv);
    if (vdb_init_api(vdb_progname(), "1", 0, nullptr) != 0) error_exit("Error: Failed to initialize VDB API\n");
    // after the user's settings, which name a combination of their own
    if (opt.package) std::snprintf(user_info.pacc, sizeof user_info.pacc, "%s", opt.package);
    // Without -r the rate configured for the client applies, but not less than 100 rows.
    if (!opt.rate_given) opt.commit_rate = std::max(100, vdb_commit_rate());
    // About 20 progress updates per commit, at least 100 rows apart: a commit rate of 10000 gives
    // 500, while 100 would give 5 and is raised to 100.
    opt.counter_rate = std::max(100, opt.commit_rate / 20);
    if (vdb_logon("vdbreconfig") != 0) {
        std::fprintf(stderr, "Error: Failed to logon to VDB (vdb_errno=%d)\n", vdb_errno);
        logoff_and_exit();
    }
    // Check mode changes nothing and needs no driver.
    if (opt.mode != kCheck && init_driver(&opt.driver) != 0) {
        std::fprintf(stderr, "Error: init_driver failed\n");
        logoff_and_exit();
    }
    vdb_disable_references();
    opt.session = vdb_start_session("vdbreconfig");
    if (opt.session <= 0) {
        std::fprintf(stderr, "Error: Failed to start VDB session (vdb_errno=%d)\n", vdb_errno);
        logoff_and_exit();
    }
    init_dd_mode(1);
    std::string report = std::string(get_vse()) + "/log/reconfig_report";
    opt.report = std::fopen(report.c_str(), "wt+");
    // The report is optional: without the file the run goes on, and report_line returns at once on
    // the null pointer.
    if (!opt.report) std::fprintf(stderr, "Warning: Cannot create file '%s' (errno %d) -- ignored\n", report.c_str(), errno);
    bool ok = reconfigureTables();
    if (opt.report) std::fclose(opt.report);
    if (opt.ofp) std::fclose(opt.ofp);
    if (opt.efp) std::fclose(opt.efp);
    int status = ok ? 0 : 1;
    if (vdb_stop_session(opt.session) != 0) {
        std::fprintf(stderr, "Error: Failed to stop VDB session (vdb_errno=%d)\n", vdb_errno);
        status = 1;
    }
    if (vdb_logoff() != 0) {
        std::fprintf(stderr, "Error: Failed to logoff from VDB (vdb_errno %d)\n", vdb_errno);
        status = 1;
    }
    return status;
}
