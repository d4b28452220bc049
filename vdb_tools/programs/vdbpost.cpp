// vdbpost: loads sequential dumps into the database: a standard dump (from
// standard input or -I, with dictionary sections and any number of tables
// and companies) or a directory of per-table files in the separated (.S)
// or fixed (.F) form. For each table and company it checks or installs the
// dictionary, decides whether to create, replace or append to the table,
// inserts the rows in transactions of the commit rate, and reports one line
// per table and company on standard error.
//
// Names taken from a dump never make paths of their own: a dictionary
// section names eight letters and digits, a table line eight letters and
// digits and a three-digit company; anything else is a corrupt section.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/escape.h"
#include "lib/al_1/lfn.h"
#include "lib/al_1/log.h"
#include "lib/al_1/user.h"
#include "lib/al_1/env.h"
#include "lib/dbc/dbc.h"
#include "lib/dbc/dbc_client.h"
#include "lib/dbc/dbc_cursor.h"
#include "lib/qpd/qpd_domain.h"
#include "lib/hal/hal.h"
#include "vdb_tools/vdb_tools.h"

namespace {

#define SRC "vdb_tools/vdb_vdbpost"

// One instance, `opt`, serves the whole run. parse_options fills most of it; main sets the commit
// rate, counter rate and session; and the fields of the open dump are set again for every dump
// opened, so they must not be read before a dump is open.
struct Settings {
    bool separated = false, fixed = false, fast = false, list_only = false, dir_given = false, append = false,
         replace = false, drop = false, backup = false, no_refs = false, skip_domain = false, show_dups = false,
         no_domain_checks = false;
    // Byte between the columns of a row. 0 stands when -t is not given, and check_pre_header
    // compares it with the separator in the dump's header.
    int separator = 0;
    std::string directory, input = "standard input", error_file;
    // Negative means -c was not given and each table keeps the company of its dump. 0 cannot serve
    // for that, since it is a valid company number.
    int target_company = -1;
    const char *driver = nullptr;
    // Both are starting values only: main replaces commit_rate before the options are read and
    // derives counter_rate after them.
    int commit_rate = 100, counter_rate = 100;
    bool have_companies = false;
    // get_cust_info fills these from -C. is_range tells whether low and high apply or the separate
    // numbers in company_list.
    int low = 0, high = 999, is_range = 0;
    std::vector<std::string> company_list;
    std::vector<std::string> patterns;
    int session = 0;
    // of the open dump
    int version = 3;
    // Set when open_dump returns 2. Such a dump is read by the older converters,
    // old_aski_to_normal and compat_fixed_row_len, and has no pre-header to check.
    bool old = false;
};

Settings opt;
FILE *error_fp = nullptr;
// The one buffer for everything read from the dump. The functions hand the current section line on
// to each other in it, so each extra read discards a line that a caller may still need.
char line[DUMP_LINE_BUFFER];
bool line_is_section = false;   // line holds a "#$" line not yet handled
// `line` still holds the table line of the table being loaded: nothing of
// its rows has been read yet.
bool on_table_line = false;
// Set by the readers at the end of input. It ends the loop of load_standard_dump, and
// load_directory clears it for each file it opens.
bool dump_ended = false;
// True only while the dictionary file at installed_path was created for the table now being
// handled. It permits that file to be unlinked again, so it must be cleared before moving on: left
// set, it would let the failure of a later table remove a dictionary that an earlier one uses.
bool installed_from_dump = false;
std::string installed_path;

// The format attribute has the compiler check the arguments against the format string at each
// call.
void to_error_file(const char *format, ...) __attribute__((format(printf, 1, 2)));
void to_error_file(const char *format, ...)
{
    // The file is opened at the first entry, so a run without failures neither creates nor
    // truncates it. If it cannot be opened the entry is dropped silently, and the next call tries
    // again.
    if (opt.error_file.empty()) return;
    if (!error_fp) error_fp = std::fopen(opt.error_file.c_str(), "wt+");
    if (!error_fp) return;
    va_list ap;
    va_start(ap, format);
    std::vfprintf(error_fp, format, ap);
    va_end(ap);
    // Flushed after each entry, so that the list is complete on disk even when the run ends
    // through an exit elsewhere.
    std::fflush(error_fp);
}

void short_usage(FILE *f)
{
    std::fprintf(f,
                 "Usage: %s [-I input-file][-O output-file][-E output-file] [-uUvVARfilxnmkK]"
                 "[-p pack_comb][-e file][-d driver type][-D seq_dir][-t sep][-r row/trans]"
                 "[-c compnr][-C compnr range][pattern]\n",
                 vdb_progname());
}

void long_usage()
{
    short_usage(stderr);
    static const char *const a[] = {
        "\n -A : Append rows (skip duplicates) or Create new table",
        " -a : Show total of duplicates. This option is only effective in combination with the -A option.",
        "      Note that when using this option performance will be decreased.",
        " -I <file>: Redirects input from input-file <file>",
        " \t( Use this option if vdbpre dump is created with -M option)",
        " -O <file>: Redirects standard output device data to <file>.",
        " -E <file>: Redirects information to <file>",
        " -R : Append rows (replace and show total duplicates) or Create new table",
        " -f : Fast mode (first rows, then indexes)",
        " -K/-k : Backup/Drop existing table",
        " -l : Display contents of input",
        " -e : File to store unsuccessfully 'posted' tables",
    };
    for (const char *l : a) std::fprintf(stderr, "%s\n", l);
    print_db();
    std::fprintf(stderr, "      Options -x, -t and -D described below are required while\n");
    std::fprintf(stderr, "      uploading ASCII files from other database to vshell format\n");
    std::fprintf(stderr, " -x : To load fix length ASCII file (%s) from other database\n\n", ".F");
    std::fprintf(stderr, " -t : Separator\n");
    std::fprintf(stderr, "      Needed while loading an ASCII file (%s) from other database\n\n", ".S");
    static const char *const b[] = {
        " -m : Disable domain constraints",
        " -n : Ignore referential integrity constraints",
        " -D : Directory name for ASCII files to be uploaded",
        " -c : Tables will be created with specified company number ",
        " -C : Range of company numbers for which vdbpost will be done (ex:000-100)",
        " -i : Ignore domain range error and skip record",
        " -p <pack_comb>: define package combination",
        " <pattern> pattern to specify tables for which vdbpost will be done",
        "           (wildcards allowed)",
        " -r <rows/transaction>: The number of inserted rows per transaction",
        " -M : The input consist off multiple files",
        " -u : Short usage",
        " -U : Usage",
        " -V/-v : Version information",
    };
    for (const char *l : b) std::fprintf(stderr, "%s\n", l);
}

// Converts the -t argument with make_string, which may turn several typed characters into one
// byte, and accepts the result only if exactly one byte remains.
int check_separator(const char *arg)
{
    std::vector<char> out(std::strlen(arg) + 1);
    int n = make_string(arg, out.data());
    if (n != 1) fatal("Separator too long: '%s'", arg);
    if (out[0] == '\\') fatal("Separator '\\' not allowed");
    // Variable-form rows are read line by line, so a newline cannot also separate columns.
    if (out[0] == '\n') fatal("Separator 'new line' not allowed");
    // The cast keeps bytes above 127 positive: 0xE9 gives 233, not a negative number that would
    // differ from the separator in the header.
    return static_cast<unsigned char>(out[0]);
}

// Reads all options first and tests their combinations afterwards, so the order in which they are
// given does not matter to those tests. Bad input ends the program here, before main logs on to
// the database.
void parse_options(int argc, char **argv)
{
    const char *sep_arg = nullptr;
    int c;
    opterr = 1;
    // The leading '+' stops getopt at the first argument that is not an option; what follows is
    // taken as table patterns after the loop.
    while ((c = getopt(argc, argv, "+ufUxnmKkAaRlE:O:I:D:t:p:d:C:c:e:r:iM")) != -1) {
        switch (c) {
        case 'u': short_usage(stderr); std::exit(0);
        case 'U': long_usage(); std::exit(0);
        case 'f': opt.fast = true; break;
        case 'x': opt.fixed = true; break;
        case 'n': opt.no_refs = true; break;
        case 'm': opt.no_domain_checks = true; break;
        // Sets both flags, because bld_table looks at backup only on the path where it drops the
        // table.
        case 'K': opt.backup = opt.drop = true; break;
        case 'k': opt.drop = true; break;
        case 'A': opt.append = true; break;
        case 'a': opt.show_dups = true; break;
        case 'R': opt.replace = true; break;
        case 'l': opt.list_only = true; break;
        case 'E':
            if (HAL_redirect('e', optarg) != 0) fatal("%s open failed errno %d", optarg, errno);
            break;
        case 'O':
            warning("option -O will be removed in the future");
            if (HAL_redirect('o', optarg) != 0) fatal("%s open failed errno %d", optarg, errno);
            break;
        case 'I': opt.input = optarg; break;
        case 'D': opt.dir_given = true; opt.directory = optarg; break;
        case 't': opt.separated = true; sep_arg = optarg; break;
        case 'p': std::snprintf(user_info.pacc, sizeof user_info.pacc, "%.8s", optarg); break;
        case 'd': opt.driver = optarg; break;
        case 'c': {
            char *end = nullptr;
            // `end` must reach the terminator and the argument must not be empty, so "12a" and ""
            // are refused instead of being read as 12 and 0.
            long v = std::strtol(optarg, &end, 10);
            if (!*optarg || *end || v < 0 || v > 999) fatal("company number must be >= 0 & <= 999");
            opt.target_company = int(v);
            break;
        }
        // getopt delivers only the first company, so this case takes the remaining arguments
        // itself and moves optind past them. Hence -C has to come last: an argument such as "-A"
        // after it is refused, and a table pattern there would be taken for a company. A dash
        // followed by a digit is let through to get_cust_info.
        case 'C': {
            opt.have_companies = true;
            std::vector<char *> list{optarg};
            for (; optind < argc; ++optind) {
                const char *a = argv[optind];
                if (a[0] == '-' && a[1] && !std::isdigit(static_cast<unsigned char>(a[1]))) {
                    std::fprintf(stderr, "-C option should be given at the end\n");
                    std::exit(1);
                }
                list.push_back(argv[optind]);
            }
            if (get_cust_info(list.data(), int(list.size()), &opt.low, &opt.high, &opt.is_range) != 0) std::exit(1);
            if (!opt.is_range)
                for (char *a : list) opt.company_list.push_back(a);
            break;
        }
        case 'e': opt.error_file = optarg; break;
        case 'r': {
            long v = std::strtol(optarg, nullptr, 10);
            // A value of 100 or less leaves the rate main took from vdb_commit_rate. The upper
            // bound keeps the long within the range of an int.
            if (v > 100) opt.commit_rate = int(std::min(v, 100000000L));
            break;
        }
        case 'i': opt.skip_domain = true; break;
        case 'M': break;
        default: short_usage(stderr); std::exit(1);
        }
    }
    for (; optind < argc; ++optind) opt.patterns.push_back(argv[optind]);
    if (sep_arg) opt.separator = check_separator(sep_arg);
    if (opt.separated && opt.fixed) fatal("-t & -x are mutually exclusive options");
    // Append and replace work on the rows of the existing table, while -k and -K remove it.
    // bld_table tests append and replace first, so a combination would silently ignore the drop.
    if ((opt.append || opt.replace) && opt.drop) fatal("-A or -R cannot be combined with -k");
    if (opt.append && opt.replace) fatal("-A & -R are mutually exclusive options");
    // -D and the choice of a form need each other: main picks load_directory by -t or -x alone,
    // and that function needs the directory.
    if (opt.dir_given && !opt.separated && !opt.fixed) fatal("-x or -t should be specified");
    if ((opt.separated || opt.fixed) && !opt.dir_given) fatal("seqdir must be specified with -x or -t option");
}

bool is_alnum_name(const char *s, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (!std::isalnum(static_cast<unsigned char>(s[i]))) return false;
    return s[n] == 0 || true;
}

// Looks at the line last read, whose length the reader holds. The length is tested first, so that
// bytes left from a longer earlier line are not taken for a marker. Not meaningful for fixed-form
// records, whose raw bytes might begin the same way.
bool section_line() { return dump_last_line_length() >= 2 && line[0] == '#' && line[1] == '$'; }

// The next line of the dump into `line`; false at the end of the dump.
bool next_line()
{
    // After this read the former content of `line` is gone, including a section line that nobody
    // has handled yet.
    int r = read_dump_line(line, sizeof line);
    vdb_check_signal();
    // Cleared whatever the read returns, because the buffer no longer holds the table line in any
    // case.
    on_table_line = false;
    if (r != 1) {
        // The empty string makes section_line false for callers that test the buffer without
        // looking at the result.
        dump_ended = true;
        line[0] = 0;
        return false;
    }
    // Only part of an overlong line fits the buffer. It is emptied so that the fragment is not
    // parsed; conv_wrtable asks dump_line_was_overlong and reports the record as corrupt.
    if (dump_line_was_overlong()) line[0] = 0;
    return true;
}

// Skips to the next "#$" line (the buffer then holds it); false at the end.
bool skip_to_section()
{
    // Reads before it tests, so a section line already in the buffer is passed over. Callers that
    // want to keep the current section must not call this.
    while (next_line())
        if (!dump_line_was_overlong() && section_line()) return true;
    return false;
}

// ---------------------------------------------------------------- dictionary

bool tagged(const char *l)
{
    // Only dictionary lines that begin with one of these five characters take part in the
    // comparison of chk_curr_dd; other lines may differ freely.
    static const char *const tags[] = {":NAME", ":DEPT", ":DOMA", ":IDNO", ":KEYL", ":KEYF"};
    for (const char *t : tags)
        if (std::strncmp(l, t, 5) == 0) return true;
    return false;
}

// Resolves the logical name "F_BRDD:d" plus the table, for example F_BRDD:dttadv100, to a path on
// disk. An empty string means that it could not be resolved, which chk_curr_dd reports as an
// error.
std::string dictionary_path(const char *table)
{
    char name[64], out[EXPLODE_PATH_MAX];
    std::snprintf(name, sizeof name, "F_BRDD:d%s", table);
    ExplodeState st{};
    if (_explode_fname("vdbpost", name, out, 0, &st) != 1) return "";
    return out;
}

// Creates a directory and its missing parents, parents first. With only /a present, "/a/b/c"
// recurses to "/a/b", finds "/a", makes b and then c. The result is false when a component exists
// but is not a directory.
bool make_dirs(const std::string &dir)
{
    if (dir.empty()) return true;
    struct stat sb;
    if (stat(dir.c_str(), &sb) == 0) return S_ISDIR(sb.st_mode);
    // A slash at position 0 is the root and is not recursed into; a name without a slash has no
    // parent to make.
    size_t slash = dir.rfind('/');
    if (slash != std::string::npos && slash > 0 && !make_dirs(dir.substr(0, slash))) return false;
    // EEXIST counts as success, since another process may have made the directory after the stat
    // above.
    return mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST;
}

// Compares the dump's dictionary section (after the "#$d" line) with the
// current dictionary file, or installs it when there is none. On return
// `line` holds the next "#$" line (or the dump ended).
int chk_curr_dd(const char *table)
{
    // Returns 0 when the dictionary matches or was installed, 2 when it could not be installed and
    // 6 when it differs. The flag is reset first, so that an early return does not leave the one
    // of a former table standing.
    installed_from_dump = false;
    std::string path = dictionary_path(table);
    char name[64];
    std::snprintf(name, sizeof name, "F_BRDD:d%s", table);
    FILE *cur = path.empty() ? nullptr : std::fopen(path.c_str(), "rt");
    // Any failure to open counts as no dictionary. If the file does exist but cannot be read, the
    // exclusive create below fails and the result is 2; the file is not overwritten.
    if (!cur) {
        size_t slash = path.rfind('/');
        if (path.empty() || (slash != std::string::npos && !make_dirs(path.substr(0, slash)))) {
            vdb_mess(31, 1, "%s mkdir error %d\n", path.c_str(), errno);
            to_error_file("d%s\n", table);
            // The rest of the section is read past on failure too, because the caller goes on from
            // the next "#$" line.
            skip_to_section();
            return 2;
        }
        // O_EXCL refuses a file that has appeared in the meantime and O_NOFOLLOW a symbolic link,
        // so that installing cannot change an existing file.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
        FILE *out = fd >= 0 ? fdopen(fd, "wt") : nullptr;
        if (!out) {
            vdb_mess(31, 1, "%s creat error %d\n", path.c_str(), errno);
            to_error_file("d%s\n", table);
            skip_to_section();
            return 2;
        }
        // The section line that ends the dictionary stays in `line` for the caller. The newline is
        // written again because the lines are held without it.
        while (next_line()) {
            if (section_line()) break;
            std::fprintf(out, "%s\n", line);
        }
        std::fclose(out);
        // From here create_db or load_standard_dump may remove the file again, if its table cannot
        // be read or is not selected.
        installed_from_dump = true;
        installed_path = path;
        return 0;
    }
    char fl[DUMP_LINE_BUFFER];
    int result = 0;
    while (next_line()) {
        if (section_line()) break;
        // After the first difference the loop only reads on, so that one message is given and
        // `line` still ends at the next section.
        if (result || !tagged(line)) continue;
        bool paired = false;
        // Moves the file forward to its next tagged line. The tagged lines of both sides are thus
        // paired by order: the third of the dump is compared with the third of the file, whatever
        // untagged lines lie between.
        while (std::fgets(fl, sizeof fl, cur)) {
            size_t n = std::strlen(fl);
            while (n && (fl[n - 1] == '\n' || fl[n - 1] == '\r')) fl[--n] = 0;
            if (!tagged(fl)) continue;
            paired = true;
            break;
        }
        // The text after the tag and the tag itself must both agree. The length tests keep a line
        // holding only a tag from being read beyond its end. A dump line with no partner left in
        // the file is a difference as well.
        if (!paired || std::strcmp(std::strlen(line) > 5 ? line + 5 : "", std::strlen(fl) > 5 ? fl + 5 : "") != 0 ||
            std::strncmp(line, fl, 5) != 0) {
            vdb_mess(0, 0, "d%s", table);
            vdb_mess(31, 1, "%s not matching with the dump", path.c_str());
            to_error_file("d%s\n", table);
            result = 6;
        }
    }
    std::fclose(cur);
    return result;
}

// ---------------------------------------------------------------- one table

// A row of the transaction not yet committed, with its record number in
// the dump.
struct KeptRow {
    // Position in the dump, counting corrupt records too, so that a message leads to the right
    // line.
    int record;
    std::vector<unsigned char> row;
};

// Everything one call of create_db needs, passed by reference to its helpers. create_db allocates
// row and conv_wrtable allocates keep, and create_db frees both along with columns. `table` is
// borrowed from the caller and must outlive the load.
struct Load {
    const char *table;
    int company;       // target
    DdTable *dd = nullptr;
    DdColumn **columns = nullptr;
    // `row` is handed to the cursor when it is opened, and each insert takes its values from
    // there. It must stay at the same address until the cursor is closed. `keep` exists only with
    // -R.
    unsigned char *row = nullptr, *keep = nullptr;
    DbCursor *cursor = nullptr;
    // `count` includes rows that turn out to be duplicates or out of range, since it is raised
    // before the insert. The others break those cases down for the final message.
    int count = 0, dups = 0, replaced = 0, failed = 0, domain_errors = 0;
    bool fast = false;
    int dup_arg = 16;
    // With -i the rows since the last commit (see commit_rows).
    std::vector<KeptRow> kept;
};

// Commits and ignores the outcome. Where a failure must reach the user, vdb_exec_db is called
// directly and its result tested.
void commit() { vdb_exec_db(1, opt.session); }

int err_handle(Load &L, int record);

// Opens the cursor and leaves the table present and locked, ready for the inserts. The attempt to
// lock also serves as the test whether the table exists. Any result but 0 means that no rows may
// be loaded; 214 is kept apart for a mapped table.
int bld_table(Load &L)
{
    if (vdb_open_record(&L.cursor, L.table, L.company, L.row, opt.session) != 0) {
        vdb_mess(31, 1, "Can't open cursor (error %d)", vdb_errno);
        log_mesg(SRC, __LINE__, "vdbpost", 0, "Can't open cursor (error %d)", vdb_errno);
        // create_db closes the cursor after a failure only if it is not null.
        L.cursor = nullptr;
        return 11;
    }
    int arg = 0;
    bool exists = vdb_exec_table(L.cursor, 7, &arg, -1) == 0;
    if (!exists) {
        int e = vdb_errno;
        // 506 is taken to mean that there is no table, and 512 too when the user asked for a drop.
        // Both lead to creating it without a drop; other errors end this table.
        if (!(e == 506 || (e == 512 && opt.drop))) {
            if (e == 113) vdb_mess(31, 1, "Table locked");
            else {
                vdb_mess(31, 1, "Can't lock table (error %d)", e);
                log_mesg(SRC, __LINE__, "vdbpost", 0, "Can't lock table %s%03d (error %d)", L.table, L.company, e);
            }
            return 4;
        }
    }
    bool create = !exists;
    if (exists) {
        if (opt.append || opt.replace) {
            L.fast = false;   // its indexes stay
        } else if (opt.drop) {
            // Ends the transaction in which the table was locked before the table is dropped.
            if (vdb_exec_db(1, opt.session) != 0) {
                vdb_mess(31, 1, "Can not commit transaction (error %d)", vdb_errno);
                return 10;
            }
            // 1 with -K, which asks for a backup of the old table, and 0 with -k.
            int keep = opt.backup ? 1 : 0;
            // 506 is accepted here: a table that is already absent needs no drop.
            if (vdb_exec_table(L.cursor, 6, &keep, -1) != 0 && vdb_errno != 506) {
                int e = vdb_errno;
                if (e == 214) {
                    vdb_mess(31, 1, "Can't drop mapped table");
                    log_mesg(SRC, __LINE__, "vdbpost", 0, "Can not drop mapped %s%03d (error %d)", L.table, L.company, e);
                    // A code of its own, which create_db keeps out of the error file and both
                    // loaders leave out of the exit status.
                    return 214;
                }
                vdb_mess(31, 1, "Can't drop table (error %d)", e);
                log_mesg(SRC, __LINE__, "vdbpost", 0, "Can not drop %s%03d (error %d)", L.table, L.company, e);
                return 10;
            }
            create = true;
        } else {
            // Without -A, -R, -k or -K an existing table is left untouched.
            vdb_mess(31, 1, "Table already exists");
            return 6;
        }
    }
    if (create) {
        // 1 asks for the fast form of creation; create_db then adds the indexes after the rows are
        // in.
        int a = L.fast ? 1 : 0;
        if (vdb_exec_table(L.cursor, 4, &a, -1) != 0) {
            vdb_mess(31, 1, "Can't create table (error %d)", vdb_errno);
            log_mesg(SRC, __LINE__, "vdbpost", 0, "Can not build %s%03d (error %d)", L.table, L.company, vdb_errno);
            return 10;
        }
        // The lock tried at the top either failed or ended with the commit before the drop, so the
        // new table has to be locked itself.
        arg = 0;
        if (vdb_exec_table(L.cursor, 7, &arg, -1) != 0) {
            vdb_mess(31, 1, "Can't lock table (error %d)", vdb_errno);
            log_mesg(SRC, __LINE__, "vdbpost", 0, "Can not lock table %s%03d (error %d)", L.table, L.company, vdb_errno);
            return 10;
        }
    }
    return 0;
}

// A failed insert of the dump's record `record`: 0 to go on, else the
// fatal code.
int err_handle(Load &L, int record)
{
    // Saved at once, since the database calls below set vdb_errno anew. Callers must have the
    // error of the row in vdb_errno: commit_rows and the domain check put it there by hand.
    int e = vdb_errno;
    if (e == 100) {
        ++L.dups;
        // Without -R the row already in the table stays and the new one is dropped.
        if (!opt.replace) return 0;
        // Replacing works through the single row buffer: save the new row, read the existing one,
        // delete it, put the new row back and insert it. The read overwrites L.row, which is why
        // the copy is needed.
        std::memcpy(L.keep, L.row, L.dd->int_len);
        if (vdb_exec_row(L.cursor, 13, 0, -1) != 0) {
            if (vdb_errno == 111) {
                // The row that stands in the way could not be read under error 111. The new row is
                // given up and counted as failed, and the load goes on.
                ++L.failed;
                std::memcpy(L.row, L.keep, L.dd->int_len);
                return 0;
            }
            vdb_mess(31, 1, "read error %d", vdb_errno);
            to_error_file("=> Read error %d %s%03d\n", vdb_errno, L.table, L.company);
            return 11;
        }
        if (vdb_exec_row(L.cursor, 21, 0, -1) != 0) {
            vdb_mess(31, 1, "delete error %d", vdb_errno);
            to_error_file("=> Delete error %d %s%03d\n", vdb_errno, L.table, L.company);
            return 11;
        }
        // Without this the insert would write back the old row just deleted.
        std::memcpy(L.row, L.keep, L.dd->int_len);
        if (vdb_exec_row(L.cursor, 22, 0, -1) != 0) {
            vdb_mess(31, 1, "insert error %d", vdb_errno);
            to_error_file("=> Insert error %d %s%03d\n", vdb_errno, L.table, L.company);
            return 11;
        }
        ++L.replaced;
        return 0;
    }
    // Without -i an out-of-range value falls through to the write error below and ends the table.
    if (e == 205) {
        ++L.domain_errors;
        if (opt.skip_domain) {
            // Named on the report and in the log, so that the row can be
            // mended and loaded later; the table's line starts again.
            counter(L.count);
            vdb_mess(31, 1, "  skipped record %d, value out of range (error %d)", record, e);
            log_mesg(SRC, __LINE__, "vdbpost", 0, "Record (%d) skipped in %s%03d - value out of range (error %d)",
                     record, L.table, L.company, e);
            vdb_mess(0, 0, "%s%03d", L.table, L.company);
            vdb_mess(29, 0, "%s", "");
            return 0;
        }
    }
    // Brings the displayed row count up to date before the message, as it is otherwise refreshed
    // only every counter_rate rows.
    counter(L.count);
    vdb_mess(31, 1, "  write error %d", e);
    to_error_file("=> Write error %d %s%03d\n", e, L.table, L.company);
    return 11;
}

// The error of a failed commit: the refusal of one of its rows (205 for a
// value out of range) where the database named one.
int commit_error()
{
    // A refused commit reports 520 in general, with the cause kept in the transaction. The cause
    // is returned when there is one, so that commit_rows can recognise a 205.
    DbTransaction *t = vdb_get_trans_by_id(opt.session);
    if (vdb_errno == 520 && t && t->detail_errno) return t->detail_errno;
    return vdb_errno;
}

// A commit gives up the table lock, so every new transaction has to take it again before its first
// insert.
int relock(Load &L)
{
    int arg = 0;
    return vdb_exec_table(L.cursor, 7, &arg, -1);
}

// Commits the rows since the last commit: 0, or -1 with vdb_errno set.
// A database may refuse a row only when it receives it, at the commit,
// which then fails as a whole. With -i the rows are kept until they are
// committed: after such a failure they go again one at a time, each
// committed on its own, so that the one out of range (205) is skipped and
// named like one refused at its insert, and the others load.
int commit_rows(Load &L)
{
    if (vdb_exec_db(1, opt.session) == 0) {
        L.kept.clear();
        return 0;
    }
    int e = commit_error();
    // Only an out-of-range row under -i is worth a second attempt. Any other cause, or no kept
    // rows to send again, is a failure of the table.
    if (!opt.skip_domain || e != 205 || L.kept.empty()) return -1;
    // The rows move to a local list, which leaves L.kept empty for the next transaction. Suppose
    // records 101 to 103 are kept and 102 is out of range: the joint commit fails, then 101 and
    // 103 are each inserted and committed, and 102 goes to err_handle. The row count stays as it
    // is, because all three were counted at their first insert.
    std::vector<KeptRow> rows;
    rows.swap(L.kept);
    for (const KeptRow &k : rows) {
        if (relock(L) != 0) return -1;
        std::memcpy(L.row, k.row.data(), k.row.size());
        // The commit runs only if the insert succeeded. A refusal at either step is handled below.
        if (vdb_exec_row(L.cursor, 62, L.dup_arg, -1) == 0 && vdb_exec_db(1, opt.session) == 0) continue;
        e = commit_error();
        // err_handle and the messages of the caller read vdb_errno, so the resolved cause has to
        // stand there.
        vdb_errno = e;
        if (e != 205 && e != 100) return -1;
        if (err_handle(L, k.record) != 0) return -1;
    }
    return 0;
}

// The rows of one table and company: from `line` on (variable form) or by
// records of the fixed length.
int conv_wrtable(Load &L, int dump_company)
{
    set_signal_rownum(&L.count);
    vdb_mess(29, 0, "%s", "");
    // Length of a fixed record without its newline; 0 in the variable form, where each line
    // carries its own length.
    int reclen = opt.fixed ? (opt.old ? compat_fixed_row_len(L.columns) : fixed_row_len(L.columns)) : 0;
    // The fixed form is read by records of exactly the row length and the
    // newline: its strings are raw bytes and may hold newlines.
    int record_length = 0;
    // Reads one record in either form and is false when there are no more. Both forms clear
    // on_table_line, which load_standard_dump relies on.
    auto next_record = [&]() {
        if (!opt.fixed) return next_line();
        if (reclen + 2 > int(sizeof line)) return false;
        int got = 0;
        on_table_line = false;
        // A read may deliver only part of the record, so pieces are gathered until row and newline
        // are complete. The size passed is one more than the bytes still wanted: for a row of 80,
        // 82 at first and 52 after a piece of 30.
        while (got < reclen + 1) {
            int r = read_dump_nbytes(line + got, reclen + 2 - got);
            vdb_check_signal();
            if (r != 1) break;
            got += dump_last_line_length();
        }
        // An incomplete last record still counts as read, so that the loop below reports its
        // length as an error instead of taking it for a normal end.
        record_length = got;
        if (got == 0) {
            dump_ended = true;
            return false;
        }
        return true;
    };
    // A section line or the end of the dump directly after the table line means an empty table,
    // which is a success. The section line stays in the buffer for load_standard_dump.
    bool have = next_record();
    if (!have || (!opt.fixed && section_line())) {
        counter(0);
        vdb_mess(31, 1, "No rows in table");
        set_signal_rownum(nullptr);
        return 0;
    }
    if (opt.replace) {
        L.keep = static_cast<unsigned char *>(std::calloc(size_t(L.dd->int_len) + 1, 1));
        if (!L.keep) {
            vdb_mess(31, 1, "Malloc error (%d bytes)\n", int(L.dd->int_len));
            return 8;
        }
    }
    // Duplicates have to come back as error 100 when they are to be replaced or counted, and the 1
    // selects that. The usage text warns that counting them with -a costs speed.
    int dup_arg = L.dup_arg = (opt.replace || (opt.append && opt.show_dups)) ? 1 : 16;
    // Counts every record of the dump, whereas L.count leaves out the corrupt ones. If the second
    // of three records is corrupt, the loop ends with record 3 and count 2.
    int record = 0;
    int since_commit = 0;
    int result = 0;
    for (; have; have = next_record()) {
        if (!opt.fixed && section_line()) break;
        ++record;
        int length = opt.fixed ? reclen : dump_last_line_length();
        // There is no marker from which to find the next record once the length is off, so the
        // table ends with 12 instead of skipping one record. create_db then aborts what has not
        // been committed.
        if (opt.fixed && (record_length != reclen + 1 || line[reclen] != '\n')) {
            vdb_mess(31, 1, "Dump corrupt: record %d of table %s%03d has incorrect length (expected %d bytes)", record,
                     L.table, L.company, reclen + 1);
            log_mesg(SRC, __LINE__, "vdbpost", 0,
                     "Dump corrupt: record %d of table %s%03d has incorrect length (expected %d bytes)", record, L.table,
                     L.company, reclen + 1);
            to_error_file("%s%03d\n", L.table, L.company);
            result = 12;
            break;
        }
        // Starts each row from the defaults, so that values of the previous row do not linger in
        // the shared buffer.
        if (L.dd->default_row) std::memcpy(L.row, L.dd->default_row, L.dd->int_len);
        const char *bad_column = nullptr;
        if (!opt.fixed && dump_line_was_overlong()) {
            // The content of an overlong line is gone, so the first column is named for want of a
            // better one.
            bad_column = L.columns[0] ? L.columns[0]->name : "";
        } else if (parse_row_line(L.columns, line, length, L.row, opt.separator, opt.version, opt.fixed, opt.old) != 0) {
            bad_column = "";
            // name the column the row broke at
            std::vector<char> copy(line, line + length);
            // The parser says only that the row failed. This second pass converts column by column
            // over a copy and stops at the first that gives no new position; the values left in
            // L.row do not matter, since the row is skipped.
            char *pos = copy.data(), *end = copy.data() + length;
            for (int i = 0; L.columns[i]; ++i) {
                char *next = opt.old ? old_aski_to_normal(L.columns[i], pos, end, L.row, opt.separator)
                                     : aski_to_normal(L.columns[i], pos, end, L.row, opt.separator, opt.version >= 2,
                                                      opt.version >= 3);
                if (!next) { bad_column = L.columns[i]->name; break; }
                pos = next;
                // Every column converted singly although the row as a whole was refused: the last
                // column is named.
                if (!L.columns[i + 1]) bad_column = L.columns[i]->name;
            }
        }
        if (bad_column) {
            counter(L.count);
            vdb_mess(31, 1, "  skipped corrupt record");
            log_mesg(SRC, __LINE__, "vdbpost", 0, "Corrupt record (%d) skipped in %s%03d - column = %s", record, L.table,
                     L.company, bad_column);
            // The message has ended the progress line, so the table name is printed again for the
            // counter to continue behind it.
            vdb_mess(0, 0, "%s%03d", L.table, L.company);
            vdb_mess(29, 0, "%s", "");
            to_error_file("%s%03d\n", L.table, L.company);
            // A corrupt record is skipped without failing the table; the result can still be 0.
            continue;
        }
        ++L.count;
        // The user's domain checks (off with -m): a value outside its
        // domain is the out-of-range error of the insert.
        bool domain_ok = opt.no_domain_checks || vdb_dd_check(L.dd, L.row);
        // Makes a refusal by the local check look like one by the database, so that err_handle
        // treats both alike.
        if (!domain_ok) vdb_errno = 205;
        if (!domain_ok || vdb_exec_row(L.cursor, 62, dup_arg, -1) != 0) {
            int r = err_handle(L, record);
            if (r) {
                log_mesg(SRC, __LINE__, "vdbpost", 0, "%s%03d: Error for write row: %d", L.table, L.company, vdb_errno);
                to_error_file("%s%03d\n", L.table, L.company);
                result = r;
                break;
            }
        } else if (opt.skip_domain) {
            // A copy is needed because the next record overwrites L.row. Only rows accepted at the
            // insert are kept, and the list is emptied at each commit, so it holds at most one
            // transaction.
            L.kept.push_back({record, std::vector<unsigned char>(L.row, L.row + L.dd->int_len)});
        }
        if (L.count % opt.counter_rate == 0) counter(L.count);
        // Counts attempted rows, refused ones included. At a rate of 100 the commits fall after
        // rows 100, 200 and so on, and the rest is left for the end.
        if (++since_commit >= opt.commit_rate) {
            since_commit = 0;
            if (commit_rows(L) != 0) {
                vdb_mess(31, 1, "Can not commit transaction (error %d)", vdb_errno);
                log_mesg(SRC, __LINE__, "vdbpost", 0, "%s%03d: Error for commit %d", L.table, L.company, vdb_errno);
                result = 11;
                break;
            }
            // The commit has released the table lock; it is taken again before the next insert.
            int arg = 0;
            if (vdb_exec_table(L.cursor, 7, &arg, -1) != 0) {
                vdb_mess(31, 1, "Can't re-lock table (error %d)", vdb_errno);
                log_mesg(SRC, __LINE__, "vdbpost", 0, "%s%03d: Error for lock %d", L.table, L.company, vdb_errno);
                result = 11;
                break;
            }
        }
        vdb_check_signal();
    }
    // With -i the last rows are committed here, so that the rows skipped at
    // the commit are in the table's counts.
    if (result == 0 && opt.skip_domain && !L.kept.empty() && commit_rows(L) != 0) {
        vdb_mess(31, 1, "Can not commit transaction (error %d)", vdb_errno);
        log_mesg(SRC, __LINE__, "vdbpost", 0, "%s%03d: Error for commit %d", L.table, L.company, vdb_errno);
        result = 11;
    }
    (void)dump_company;
    if (result == 0 || result == 12) {
        if (result == 0) {
            counter(L.count);
            log_mesg(SRC, __LINE__, "vdbpost", LOG_KIND_INFO, "%s%03d: completed (%d rows)", L.table, L.company, L.count);
            if (L.dups == 0 && L.domain_errors == 0) {
                // In fast mode the report line is left open here, because create_db still adds its
                // message about the indexes to it.
                if (!L.fast) vdb_mess(31, 1, "%s", "");
            } else if (opt.replace) {
                vdb_mess(31, !L.fast, "%0d dups total (replaced: %d failed: %d), %d domain errors ignored", L.dups,
                         L.replaced, L.failed, L.domain_errors);
            } else if (opt.show_dups) {
                vdb_mess(31, !L.fast, "%0d dups total, %d domain errors ignored", L.dups, L.domain_errors);
            } else {
                vdb_mess(31, !L.fast, "%d domain errors ignored", L.domain_errors);
            }
            if (L.dups || L.domain_errors) {
                if (opt.show_dups || opt.replace)
                    log_mesg(SRC, __LINE__, "vdbpost", LOG_KIND_INFO, "%0d dups total%s (failed %d), %d domain errors ignored",
                             L.dups, opt.replace ? " replaced" : "", L.failed, L.domain_errors);
                else
                    log_mesg(SRC, __LINE__, "vdbpost", LOG_KIND_INFO, "%d domain errors ignored", L.domain_errors);
            }
        }
    }
    // L is a local variable of create_db, so its address must be withdrawn before that function
    // returns.
    set_signal_rownum(nullptr);
    return result;
}

// Loads one table into one company and returns 0 or the code of the failure. The order is fixed:
// definition and columns, row buffer, table, rows, commit or abort, indexes, close. `company` is
// the target and may differ from the company in the dump.
int create_db(const char *table, int company, int dump_company)
{
    Load L;
    L.table = table;
    L.company = company;
    L.fast = opt.fast;
    L.dd = ddtable(table);
    if (!L.dd) {
        vdb_mess(31, 1, "Can not read table definition (error %d)", vdb_errno);
        to_error_file("%s%03d\n", table, company);
        // A dictionary this run installed from the dump and that cannot be
        // read (a domain the target lacks) would stand in the way of the
        // next run: the site's dictionary stays as it was.
        if (installed_from_dump) {
            if (unlink(installed_path.c_str()) != 0) perror(installed_path.c_str());
            installed_from_dump = false;
        }
        return 7;
    }
    L.columns = sort_columns(L.dd);
    if (!L.columns) {
        vdb_mess(31, 1, "Can not sort columns");
        to_error_file("%s%03d\n", table, company);
        return 9;
    }
    L.row = static_cast<unsigned char *>(std::calloc(size_t(L.dd->int_len) + 1, 1));
    if (!L.row) {
        vdb_mess(31, 1, "Malloc error (%d bytes)\n", int(L.dd->int_len));
        std::free(L.columns);
        return 8;
    }
    // Gives the buffer defined content before the cursor is opened on it.
    if (L.dd->default_row) std::memcpy(L.row, L.dd->default_row, L.dd->int_len);
    if (opt.append) vdb_mess(13, 0, "A");
    else if (opt.replace) vdb_mess(13, 0, "R");
    vdb_mess(16, 0, "%3d", int(L.dd->key_count));
    set_signal_table(table, company);
    int result = bld_table(L);
    // The commit ends whatever transaction bld_table left open, before the cursor is closed and
    // its buffer is freed.
    if (result != 0) {
        commit();
        if (L.cursor) vdb_close(L.cursor);
        if (result != 214) to_error_file("%s%03d\n", table, company);
        std::free(L.row);
        std::free(L.columns);
        set_signal_table(nullptr, 0);
        // a mapped table that cannot be dropped is left as it is
        return result;
    }
    int arg = 0;
    vdb_exec_table(L.cursor, 11, &arg, -1);
    result = conv_wrtable(L, dump_company);
    arg = 0;
    vdb_exec_table(L.cursor, 12, &arg, -1);
    // Commits the rows since the last commit point, as conv_wrtable commits only at full
    // transactions unless -i is set.
    if (result == 0) {
        if (vdb_exec_db(1, opt.session) != 0) {
            vdb_mess(31, 1, "Can not commit transaction (error %d)", vdb_errno);
            to_error_file("%s%03d\n", table, company);
            result = 11;
        } else if (L.fast) {
            vdb_mess(31, 0, "Adding indexes ...");
            // The argument asks for all indexes at once. They are built after the rows are
            // committed, so a failure here reports the table but keeps its rows.
            int all = 9999;
            if (vdb_exec_table(L.cursor, 1, &all, -1) != 0) {
                vdb_mess(31, 1, "Can not create index %d (error %d)", 9999, vdb_errno);
                to_error_file("%s%03d\n", table, company);
                result = 11;
            } else {
                vdb_mess(0, 1, "%s", "");
            }
            commit();
        }
    } else {
        // Takes back only the rows since the last commit. With a rate of 100 and a failure at row
        // 250, the first 200 remain in the table.
        if (vdb_exec_db(3, opt.session) != 0) vdb_mess(31, 1, "Can not abort transaction (error %d)", vdb_errno);
    }
    arg = 0;
    vdb_exec_table(L.cursor, 13, &arg, -1);
    commit();
    if (vdb_close(L.cursor) != 0) {
        vdb_mess(31, 1, "Can not close cursor (error %d)", vdb_errno);
        to_error_file("%s%03d\n", table, company);
        // A failure to close counts only if nothing failed earlier, so that the first cause is the
        // one returned.
        if (result == 0) result = 11;
    }
    // Freed after the cursor is closed, since the cursor works on L.row. Without -R, keep is null
    // and free does nothing.
    std::free(L.keep);
    std::free(L.row);
    std::free(L.columns);
    set_signal_table(nullptr, 0);
    return result;
}

// Judges the company number in the dump, not the target given by -c. Without -C all are selected.
bool company_selected(int company)
{
    if (!opt.have_companies) return true;
    if (opt.is_range) return company >= opt.low && company <= opt.high;
    for (const std::string &s : opt.company_list)
        if (W_chk_atoi(s.c_str()) == company) return true;
    return false;
}

// One matching pattern is enough, and having no patterns selects everything.
bool pattern_selected(const std::string &text)
{
    if (opt.patterns.empty()) return true;
    for (const std::string &p : opt.patterns)
        if (wildmat(text.c_str(), p.c_str())) return true;
    return false;
}

// "#$d" + eight letters and digits.
bool valid_dict_line(std::string *table)
{
    int n = dump_last_line_length();
    // The length is tested first: 3 + 8 = 11, as in "#$dttadv100". Shorter lines are thus not
    // indexed beyond their text, and trailing characters are refused.
    if (n != 11 || line[2] != 'd' || !is_alnum_name(line + 3, 8)) return false;
    table->assign(line + 3, 8);
    return true;
}

// "#$t" + eight letters and digits + three digits.
bool valid_table_line(std::string *table, int *company)
{
    int n = dump_last_line_length();
    // 3 + 8 + 3 = 14 characters, as in "#$tttadv100000" for table ttadv100 of company 0. Nothing
    // is stored unless the whole line is valid.
    if (n != 14 || line[2] != 't' || !is_alnum_name(line + 3, 8)) return false;
    for (int i = 11; i < 14; ++i)
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) return false;
    table->assign(line + 3, 8);
    *company = W_chk_atoi(line + 11);
    return true;
}

// Reads the header that stands before the first line of a newer dump, so it must run after
// open_dump and before next_line. On success it sets the version by which parse_row_line converts
// the rows. `column` only places the messages.
int check_pre_header(int column)
{
    int version = 0, sep = 0, fixed = 0;
    if (!read_pre_header(&version, &sep, &fixed)) {
        vdb_mess(column, 1, "Reading dump header failed");
        return 0;
    }
    if (version > 3 || version < 1) {
        vdb_mess(column, 1, "Version %d of dump file not supported", version);
        return 0;
    }
    // The standard dump is loaded without -x, so a fixed-form header is refused there too.
    if (fixed && !opt.fixed) {
        vdb_mess(column, 1, "Dump is in fixed format, but option -x is not specified");
        return 0;
    }
    if (!opt.fixed && sep != opt.separator) {
        vdb_mess(column, 1, "Separator of dump ('%c') does not match with -t option ('%c')", sep, opt.separator);
        return 0;
    }
    opt.version = version;
    return 1;
}

// At the top of each pass `line` holds a section line not yet handled, and every path back to the
// top must leave the next one there or the end of the dump. One failed table does not stop the
// others; the result is the code of the last failure, or 0.
int load_standard_dump()
{
    char fd_table[1024];
    // The package combination is checked through its file before the dump is opened.
    std::snprintf(fd_table, sizeof fd_table, "%s/lib/fd%s.%s", get_vse(), VSE_RELEASE, user_info.pacc);
    if (access(fd_table, R_OK) != 0) {
        std_err("Package Combination \"%s\" does not exist.\n", user_info.pacc);
        return 5;
    }
    int r = open_dump(opt.input.c_str(), "r", 0, 2);
    if (r == 0) {
        vdb_mess(31, 1, "Can't open dump %s : error %d", opt.input.c_str(), errno);
        return 2;
    }
    opt.old = r == 2;
    if (opt.old) {
        // Older dumps name their version at offset 5 of the first line, so at least 5 + 3 = 8
        // characters are needed. That line is used up by the check.
        if (!next_line() || dump_last_line_length() < 8 ||
            !(std::strncmp(line + 5, "5.0", 3) == 0 || std::strncmp(line + 5, "5.1", 3) == 0 ||
              std::strncmp(line + 5, "6.0", 3) == 0 || std::strncmp(line + 5, "6.1", 3) == 0)) {
            vdb_mess(0, 1, "Corrupted dump, or: Incorrect version (should be 5.? or 6.?)");
            to_error_file("Corruption in dump %s%03d\n", "", 0);
            close_dump();
            return 3;
        }
    } else if (!check_pre_header(31)) {
        fatal("Not a valid dump file");
    }
    if (!opt.list_only) {
        vdb_mess(0, 1, "Table        M  Idx  RowCount  Messages");
        vdb_mess(0, 1, "-----------  -  ---  --------  ----------------------");
    }
    int status = 0;
    // Fetches the first section line for the loop.
    if (!next_line()) {
        close_dump();
        return 2;
    }
    while (!dump_ended && section_line()) {
        std::string table;
        int company = 0;
        line_is_section = true;
        // a table without a dictionary section of its own installs none
        if (line[2] != 'd') installed_from_dump = false;
        if (line[2] == 'd') {
            if (!valid_dict_line(&table)) {
                vdb_mess(0, 1, "     Corrupted dump ");
                to_error_file("Corruption in dump\n");
                status = 3;
                if (!skip_to_section()) break;
                continue;
            }
            if (!opt.list_only) {
                int rc = chk_curr_dd(table.c_str());
                if (rc != 0) {
                    status = rc;
                    // the rows of that table go unread
                    if (!dump_ended && section_line() && line[2] == 't') skip_to_section();
                    continue;
                }
            } else {
                // Listing neither compares nor installs dictionaries.
                skip_to_section();
            }
            if (dump_ended) {
                vdb_mess(0, 1, "     Corrupted dump ");
                break;
            }
        }
        // valid_table_line overwrites `table`, so the name from the dictionary line is saved. It
        // is empty when there was no such line; otherwise the table that follows must be the same
        // one.
        std::string dtable = table;
        if (!valid_table_line(&table, &company) || (!dtable.empty() && dtable != table)) {
            vdb_mess(0, 1, "     Corrupted dump ");
            to_error_file("Corruption in dump\n");
            status = 3;
            if (!skip_to_section()) break;
            continue;
        }
        char tc[32];
        std::snprintf(tc, sizeof tc, "%s%03d", table.c_str(), company);
        // With -C the patterns are not consulted here.
        bool selected = opt.have_companies ? company_selected(company) : pattern_selected(tc);
        if (!selected) {
            // A dictionary installed a moment ago for a table the patterns leave out is removed
            // again, so the site does not gain definitions for tables it did not ask for.
            if (installed_from_dump && !opt.have_companies) {
                if (unlink(installed_path.c_str()) != 0) perror(installed_path.c_str());
            }
            installed_from_dump = false;
            skip_to_section();
            continue;
        }
        if (opt.list_only) {
            vdb_mess(0, 1, "%s", tc);
            skip_to_section();
            continue;
        }
        // -c redirects the rows only now, after the selection was made by the company in the dump.
        int target = opt.target_company >= 0 ? opt.target_company : company;
        vdb_mess(0, 0, "%s%03d", table.c_str(), target);
        line_is_section = false;
        // Tells a failure before the first read from a later one. If bld_table fails, `line` still
        // holds this table's own "#$t" line; without the flag it would pass for the next section
        // and the same table would be tried again without end.
        on_table_line = true;
        int rc = create_db(table.c_str(), target, company);
        installed_from_dump = false;
        // The rows of a table that failed are passed over, also when the
        // failure came before the first of them was read.
        if (rc != 0 && !dump_ended && (on_table_line || !section_line())) skip_to_section();
        // Done after the rows were skipped: a mapped table is passed over, but it does not make
        // the run fail.
        if (rc == 214) rc = 0;
        if (rc != 0) status = rc;
    }
    close_dump();
    return status;
}

// Treats each matching file as a dump of its own, with its own header. A file that cannot be
// opened or has a wrong header sets the status and the next one is tried.
int load_directory()
{
    struct stat sb;
    if (stat(opt.directory.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) fatal("Can't find %s", opt.directory.c_str());
    DIR *d = opendir(opt.directory.c_str());
    if (!d) {
        vdb_mess(0, 1, "error %d for open %s\n", errno, opt.directory.c_str());
        to_error_file("%s\n", opt.directory.c_str());
        return 2;
    }
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) names.push_back(e->d_name);
    closedir(d);
    // readdir gives no fixed order; sorting makes the order of loading and of the report the same
    // on each run.
    std::sort(names.begin(), names.end());
    vdb_mess(0, 1, "Table        M  Idx  RowCount  Messages");
    vdb_mess(0, 1, "-----------  -  ---  --------  ----------------------");
    const char *suffix = opt.fixed ? ".F" : ".S";
    int status = 0;
    for (const std::string &n : names) {
        // t<eight letters and digits><three digits><suffix>, nothing else
        if (n.size() != 14 || n[0] != 't' || n.compare(12, 2, suffix) != 0 || !is_alnum_name(n.c_str() + 1, 8)) continue;
        if (!std::isdigit(static_cast<unsigned char>(n[9])) || !std::isdigit(static_cast<unsigned char>(n[10])) ||
            !std::isdigit(static_cast<unsigned char>(n[11])))
            continue;
        std::string table = n.substr(1, 8);
        int company = W_chk_atoi(n.c_str() + 9);
        if (opt.have_companies && opt.is_range && (company < opt.low || company > opt.high)) continue;
        int times = 1;
        if (!opt.patterns.empty()) {
            times = 0;
            // Patterns are matched here against the file name without its suffix, so the leading
            // 't' belongs to the text, unlike in a standard dump, where it is table and company
            // alone.
            std::string text = n.substr(0, 12);
            for (const std::string &p : opt.patterns)
                if (wildmat(text.c_str(), p.c_str())) ++times;
        }
        for (int k = 0; k < times; ++k) {
            std::string path = opt.directory + "/" + n;
            int r = open_dump(path.c_str(), "r", 0, 2);
            if (r == 0) {
                vdb_mess(31, 1, "%s open error %d", n.c_str(), errno);
                to_error_file("%s\n", table.c_str());
                status = 2;
                continue;
            }
            opt.old = r == 2;
            // Set back for every file, since an older file has no header to set it and would
            // otherwise inherit the version of the file before.
            opt.version = 3;
            if (!opt.old && !check_pre_header(31)) {
                vdb_mess(31, 1, "Header not correct for dump '%s'", n.c_str());
                close_dump();
                status = 2;
                continue;
            }
            // The previous file was read to its end and left this set.
            dump_ended = false;
            int target = opt.target_company >= 0 ? opt.target_company : company;
            vdb_mess(0, 0, "%s%03d", table.c_str(), target);
            int rc = create_db(table.c_str(), target, company);
            if (rc != 0 && rc != 214) status = rc;
            close_dump();
        }
    }
    return status;
}

}  // namespace

int main(int argc, char **argv)
{
    vdb_set_progname(argv[0]);
    vdb_common_start(argc, argv);
    init_dd_mode(4);
    // Must come before parse_options, so that -r can override it.
    opt.commit_rate = vdb_commit_rate();
    parse_options(argc, argv);
    // About twenty counter updates for each transaction, but not more often than every 100 rows: a
    // rate of 10000 gives 500, a rate of 1000 gives 100.
    opt.counter_rate = std::max(100, opt.commit_rate / 20);
    // -l makes no logon and opens no session.
    if (!opt.list_only) {
        if (vdb_logon(user_info.user_name) != 0) fatal("Logon: to server failed errno %d", vdb_errno);
        if (opt.no_refs) vdb_disable_references();
        opt.session = vdb_start_session("vdbpost");
        if (!opt.separated) vdb_mess(0, 1, "Default separator ('\\0') taken");
        if (init_driver(&opt.driver) != 0) {
            vdb_logoff();
            return 1;
        }
    }
    // Switches off the check on the library's side; conv_wrtable leaves out its own by the same
    // option.
    if (opt.no_domain_checks) user_info.domaincheck = 0;
    int status = (opt.separated || opt.fixed) ? load_directory() : load_standard_dump();
    if (!opt.list_only) vdb_logoff();
    if (error_fp) std::fclose(error_fp);
    return status;
}
