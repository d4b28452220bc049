// vdbpre: dumps database tables of a list of companies into a sequential
// dump (standard form, with dictionary sections) or into one file per
// table and company (separated or fixed form), reporting one line per
// table and company on standard error; optionally drops each table once its
// rows are safe in the dump.
//
// The exit status is the last non-zero table result, 7 when a row write
// stopped the run.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/escape.h"
#include "lib/al_1/log.h"
#include "lib/al_1/user.h"
#include "lib/dbc/dbc.h"
#include "lib/dbc/dbc_client.h"
#include "lib/dbc/dbc_cursor.h"
#include "lib/hal/hal.h"
#include "vdb_tools/vdb_tools.h"

namespace {

// Filled by parse_options, apart from session, which main sets after the logon, and driver, which
// init_driver may also set. The companies come in one of two forms: low to high when is_range is
// set, otherwise the texts in company_list, which proces_arg turns into numbers.
struct Settings {
    bool separated = false, fixed = false, directory_given = false, drop = false, backup = false;
    int separator = 0;
    std::string output = "standard output", directory;
    const char *driver = nullptr;
    int32_t max_size = DUMP_DEFAULT_SIZE;
    std::vector<std::string> tables;
    std::string table_file;
    bool have_companies = false;
    int low = 0, high = 999, is_range = 0;
    std::vector<std::string> company_list;
    int session = 0;
};

Settings opt;

void short_usage(FILE *f)
{
    std::fprintf(f,
                 "Usage: %s [-uUvVsxkK][-p pack_comb][-t sep][-o dir][-d driver type][-N table [table ..]][-I file]"
                 "[-E file][-O file][-M size][-C company number list/range]\n",
                 vdb_progname());
}

void long_usage()
{
    short_usage(stderr);
    static const char *const lines[] = {
        "\n -s : Suppress messages",
        " -K/-k : Backup/Drop table after creating dump",
    };
    for (const char *l : lines) std::fprintf(stderr, "%s\n", l);
    print_db();
    static const char *const more[] = {
        " -N : Table name (list) (ex: xqadv200)",
        " -I : File with table names",
        " -E file: Redirects informations to file",
        " -O file: Redirects dump to file",
        " -C : Company number for given table (2 formats)",
        "      1. specific company number (ex: 000 001 ...)",
        "      2. Range of company number (ex: 001-999)",
        " -t : Separator (Default: '\\0')",
        " -x : To create ASCII File with fix length record and without separator",
        " -M <number>: <number> is the maximum size per sequence",
        "      <number> can be specified as any number or a number",
        "      followed by 'K', 'M' or 'G', for Kilo, Mega, Giga bytes",
    };
    for (const char *l : more) std::fprintf(stderr, "%s\n", l);
    std::fprintf(stderr, " -o : Directory name to create seq file (%s or %s)\n\n", ".S", ".F");
    static const char *const rest[] = {
        "      Only useful when -t or -x is used",
        " -p <pack_comb>: define package combination",
        " -u : Short usage",
        " -U : Usage",
        " -V/-v : Version information",
    };
    for (const char *l : rest) std::fprintf(stderr, "%s\n", l);
}

// Returns the single separator byte of the -t argument after make_string has converted it into
// out. The result goes through unsigned char, so a byte above 127 stays positive: 0xE9 gives 233
// and not -23.
int check_separator(const char *arg)
{
    std::vector<char> out(std::strlen(arg) + 1);
    int n = make_string(arg, out.data());
    if (n != 1) fatal("Separator too long: '%s'", arg);
    if (out[0] == '\\') fatal("Separator '\\' not allowed");
    if (out[0] == '\n') fatal("Separator 'new line' not allowed");
    return static_cast<unsigned char>(out[0]);
}

// Reads the options with getopt and checks their combinations only after the loop, so the order of
// -t, -x, -o, -N and -I does not matter. -N and -C take several values by moving optind themselves
// past the arguments they use up.
void parse_options(int argc, char **argv)
{
    bool have_N = false, have_I = false;
    const char *sep_arg = nullptr;
    opterr = 1;
    int c;
    // The leading '+' makes getopt stop at the first argument that is no option. Such a leftover
    // keeps optind below argc and ends in the usage text after the loop.
    while ((c = getopt(argc, argv, "+Kksxd:o:p:E:I:O:t:uUN:C:M:")) != -1) {
        switch (c) {
        case 'K': opt.backup = true; break;
        case 'k': opt.drop = true; break;
        case 's': opterr = 0; break;
        case 'x': opt.fixed = true; break;
        case 'd': opt.driver = optarg; break;
        case 'o': opt.directory_given = true; opt.directory = optarg; break;
        case 'p': std::snprintf(user_info.pacc, sizeof user_info.pacc, "%.8s", optarg); break;
        case 'E':
            if (HAL_redirect('e', optarg) != 0) fatal("%s open failed errno %d", optarg, errno);
            break;
        case 'I': have_I = true; opt.table_file = optarg; break;
        case 'O': opt.output = optarg; break;
        case 't': opt.separated = true; sep_arg = optarg; break;
        case 'u': short_usage(stderr); std::exit(0);
        case 'U': long_usage(); std::exit(0);
        case 'M': opt.max_size = handle_seq_size_arg(optarg); break;
        case 'N':
            have_N = true;
            // getopt delivers only the first name in optarg. For "-N dbtst100 dbtst120 -C 000" the
            // loop below adds dbtst120 and stops at -C, which getopt then reads as the next
            // option.
            opt.tables.push_back(optarg);
            while (optind < argc && argv[optind][0] != '-') opt.tables.push_back(argv[optind++]);
            break;
        case 'C': {
            opt.have_companies = true;
            std::vector<char *> list{optarg};
            for (; optind < argc; ++optind) {
                const char *a = argv[optind];
                // A lone "-" and a "-" followed by a digit pass, since they can belong to a range.
                // A "-" followed by another character is an option after the company list, and
                // that is refused.
                if (a[0] == '-' && a[1] && !std::isdigit(static_cast<unsigned char>(a[1])))
                    fatal("-C option should be given at the end");
                list.push_back(argv[optind]);
            }
            // Either form of the company argument is decoded here: a range sets low, high and
            // is_range, while a plain list is kept as text by the loop below.
            if (get_cust_info(list.data(), int(list.size()), &opt.low, &opt.high, &opt.is_range) != 0) std::exit(1);
            if (!opt.is_range)
                for (char *a : list) opt.company_list.push_back(a);
            break;
        }
        default: short_usage(stderr); std::exit(1);
        }
    }
    if (optind < argc) {
        short_usage(stderr);
        std::exit(1);
    }
    if (sep_arg) opt.separator = check_separator(sep_arg);
    if (opt.separated && opt.fixed) fatal("-t & -x are mutually exclusive option");
    if (have_N && have_I) fatal("-N & -I are mutually exclusive option");
    if (!have_N && !have_I) fatal("either the -N or the -I option should be specified");
    if (opt.directory_given && !opt.separated && !opt.fixed) fatal("-o option allowed only with -x or -t option");
    if (!opt.have_companies) fatal("company number not specified");
}

// Decides who owns the dump: with -t or -x crt_seq_file opens and closes a file for each table and
// company, otherwise main opens one dump that all tables share.
bool per_table() { return opt.separated || opt.fixed; }

// Action 1 commits. Action 3 is used here when a row could not be written to the dump.
void end_transaction(int action) { vdb_exec_db(action, opt.session); }

// The rows of one table and company into the open dump.
int rdtbl_conv(const char *table, int company, DdColumn **columns, unsigned char *row)
{
    // The address of this local is handed to the signal code, so each way out of the function has
    // to reset it to nullptr, or the pointer would outlive the stack frame.
    int count = 0;
    set_signal_rownum(&count);
    vdb_mess(22, 0, "%s", "");
    vdb_errno = 0;
    // The query is tied to the row buffer here. Each fetch fills that buffer and conv_to_aski
    // reads the same one, so the caller must keep it alive until sql_seq_close.
    SqlQuery *q = sql_seq_open(table, row, opt.session);
    if (!q) {
        vdb_mess(25, 1, "Open: error %d", vdb_errno);
        log_mesg("vdb_tools/vdb_vdbpre", __LINE__, "vdbpre", 0, "%s%03d: Open failed (error %d)", table, company, vdb_errno);
        set_signal_rownum(nullptr);
        return -1;
    }
    if (sql_seq_exec(q, company) < 0) {
        vdb_mess(25, 1, "Exec: error %d", vdb_errno);
        log_mesg("vdb_tools/vdb_vdbpre", __LINE__, "vdbpre", 0, "%s%03d: Exec failed (error %d)", table, company, vdb_errno);
        sql_seq_close(q);
        set_signal_rownum(nullptr);
        return -1;
    }
    for (;;) {
        if (sql_seq_fetch(q) != 0) {
            // Error 110 is the normal end of the rows. With no row fetched the table is empty,
            // which counts as success: the result is 0, so with -k an empty table is dropped as
            // well.
            if (vdb_errno == 110 && count == 0) {
                vdb_mess(25, 1, "No rows in table");
                end_transaction(1);
                sql_seq_close(q);
                set_signal_rownum(nullptr);
                return 0;
            }
            if (vdb_errno == 110) break;
            vdb_mess(25, 1, "Read (error %d)", vdb_errno);
            log_mesg("vdb_tools/vdb_vdbpre", __LINE__, "vdbpre", 0, "%s%03d: Fetch failed (error %d)", table, company,
                     vdb_errno);
            sql_seq_close(q);
            set_signal_rownum(nullptr);
            // A read error gives -1, which does not end the company loop in proces_arg: the next
            // company is still tried.
            return -1;
        }
        ++count;
        if (conv_to_aski(columns, row, opt.separator) != 0) {
            // The write error is fetched first, before the log and message calls below have a
            // chance to change it.
            int e = dump_last_errno();
            log_mesg("vdb_tools/vdb_vdbpre", __LINE__, "vdbpre", 0, "Write to dump %s failed : error %d",
                     dump_current_name(), e);
            vdb_mess(25, 1, "Incorrect data in table");
            if (e == EFBIG) std_err("\nWrite failed, errno %d (File too large). Check ulimit.\n", e);
            end_transaction(3);
            sql_seq_close(q);
            set_signal_rownum(nullptr);
            // 7 ends the whole run, because proces_arg leaves its company loop on it and main
            // stops taking further tables.
            return 7;
        }
        // Progress is shown every 100 rows and once more after the loop: 250 rows show 100, 200
        // and finally 250.
        if (count % 100 == 0) counter(count);
        // Signals are looked at between rows, when the current row has been converted and counted,
        // and not in the middle of one.
        vdb_check_signal();
    }
    counter(count);
    vdb_mess(25, 1, "%s", "");
    end_transaction(1);
    set_signal_rownum(nullptr);
    // A failed close turns the result into -1 although all rows were written, and with that
    // crt_seq_file does not drop the table.
    if (sql_seq_close(q) != 0) {
        vdb_mess(25, 1, "SQL close : error %d)", vdb_errno);
        log_mesg("vdb_tools/vdb_vdbpre", __LINE__, "vdbpre", 0, "%s%03d: sql close failed (error %d)", table, company,
                 vdb_errno);
        return -1;
    }
    return 0;
}

// Dumps one table and company and returns 0 or a code: 1 no cursor, 3 table absent, 4 table not
// locked, 6 per-table file not created or its header not written, 7 dump write failed, -1 the rows
// could not be read to the end. The cursor stays open throughout, because the drop at the end goes
// through it.
int crt_seq_file(const char *table, int company, DdColumn **columns, unsigned char *row)
{
    vdb_mess(0, 0, "%s%03d", table, company);
    DbCursor *cursor = nullptr;
    if (vdb_open_record(&cursor, table, company, row, opt.session) != 0) {
        vdb_mess(25, 1, "Can't open cursor (error %d)", vdb_errno);
        return 1;
    }
    int arg = 0;
    if (vdb_exec_table(cursor, 7, &arg, -1) != 0) {
        // The error is saved because ending the transaction and closing the cursor can overwrite
        // vdb_errno. It is put back before the return, since proces_arg looks at it when the
        // result is 4.
        int e = vdb_errno;
        if (e == 506) vdb_mess(25, 1, "Table doesn't exist");
        else vdb_mess(25, 1, "Can't lock table (error %d)", e);
        end_transaction(1);
        vdb_close(cursor);
        vdb_errno = e;
        return e == 506 ? 3 : 4;
    }
    std::string file;
    if (per_table()) {
        char name[2048];
        // Table dbtst100 and company 12 with -t and -o /out give "/out/tdbtst100012.S"; with -x
        // the suffix is ".F", and without -o the file lands in the current directory.
        const char *suffix = opt.separated ? ".S" : ".F";
        if (opt.directory_given)
            std::snprintf(name, sizeof name, "%s/t%s%03d%s", opt.directory.c_str(), table, company, suffix);
        else
            std::snprintf(name, sizeof name, "t%s%03d%s", table, company, suffix);
        file = name;
        if (!open_dump(name, "w+", opt.max_size, 2)) {
            vdb_mess(25, 1, "Can't create dump %s : error %d", name, dump_last_errno());
            log_mesg("vdb_tools/vdb_vdbpre", __LINE__, "vdbpre", 0, "Can't create dump %s (error %d)", name,
                     dump_last_errno());
            end_transaction(1);
            vdb_close(cursor);
            return 6;
        }
        if (!write_pre_header(3, opt.separator, opt.fixed)) {
            vdb_mess(32, 1, "Write dump error %d", dump_last_errno());
            close_dump();
            end_transaction(1);
            vdb_close(cursor);
            return 6;
        }
    } else {
        // In the shared dump the dictionary section comes first, then a line such as
        // "#$tdbtst100012" that tells a reader which table and company the following rows belong
        // to.
        dump_ddfl(table);
        char line[64];
        int n = std::snprintf(line, sizeof line, "#$t%s%03d\n", table, company);
        if (!write_to_dump(line, n)) {
            vdb_mess(32, 1, "Write dump error %d", dump_last_errno());
            end_transaction(1);
            vdb_close(cursor);
            return 7;
        }
    }
    // conv_to_aski receives the separator but no flag for the fixed form, so this global has to be
    // set before the rows are converted.
    Dump_fixed = opt.fixed;
    int result = rdtbl_conv(table, company, columns, row);
    // The table goes only once its rows are safe: the per-table file forced
    // to the disk and closed, the standard dump flushed (and forced to the
    // disk when it is a file).
    bool closed = false;
    if (result == 0 && per_table()) {
        // The sync result is kept instead of returning at once, because finish_dump must run in
        // either case to close the file. Setting closed keeps close_dump below from closing it a
        // second time.
        bool ok = sync_dump();
        closed = true;
        if (!finish_dump() || !ok) {
            vdb_mess(25, 1, "Write dump error %d", dump_last_errno());
            result = 7;
        }
    } else if (result == 0 && opt.drop && !sync_dump()) {
        vdb_mess(25, 1, "Write dump error %d", dump_last_errno());
        result = 7;
    }
    // Reached with result 0 only, so after a read, write or sync error the table stays. A drop
    // that fails is reported but leaves the result at 0, as the dump itself is complete.
    if (result == 0 && opt.drop) {
        int keep = opt.backup ? 1 : 0;
        if (vdb_exec_table(cursor, 6, &keep, -1) != 0) vdb_mess(25, 1, "Can't drop table (error %d)", vdb_errno);
        end_transaction(1);
    }
    if (per_table() && !closed) close_dump();
    if (vdb_close(cursor) != 0) vdb_mess(25, 0, "Can't close cursor (error %d)", vdb_errno);
    return result;
}

// Dumps one table for all chosen companies. Column order and row buffer are prepared once and
// shared by the companies; both are released with free at the end. Returns 1 for a bad name, 2 for
// a dictionary problem, 8 for lack of memory, otherwise the last non-zero company result.
int proces_arg(const char *table)
{
    if (std::strlen(table) != 8) {
        vdb_mess(0, 0, "%s", table);
        vdb_mess(25, 1, "Incorrect name (format: xqadv200)");
        return 1;
    }
    DdTable *t = ddtable(table);
    if (!t) {
        vdb_mess(0, 0, "%s", table);
        vdb_mess(25, 1, "Can't read DD (error %d)", vdb_errno);
        return 2;
    }
    DdColumn **columns = sort_columns(t);
    if (!columns) {
        vdb_mess(0, 0, "%s", table);
        vdb_mess(25, 1, "Can't sort columns");
        return 2;
    }
    auto *row = static_cast<unsigned char *>(std::calloc(size_t(t->int_len) + 1, 1));
    if (!row) {
        vdb_mess(0, 0, "%s", table);
        vdb_mess(25, 1, "Malloc error (%d bytes)", int(t->int_len));
        std::free(columns);
        return 8;
    }
    std::vector<int> companies;
    if (opt.is_range) {
        for (int c = opt.low; c <= opt.high; ++c) companies.push_back(c);
    } else {
        for (const std::string &s : opt.company_list) {
            int c = W_chk_atoi(s.c_str());
            // List entries outside 0 to 999 are left out without a message. The three-digit
            // company in file names and section lines relies on this range.
            if (c >= 0 && c <= 999) companies.push_back(c);
        }
    }
    int last = 0;
    for (int c : companies) {
        set_signal_table(table, c);
        int r = crt_seq_file(table, c, columns, row);
        set_signal_table(nullptr, 0);
        // Later failures replace earlier ones, and successes do not clear them: results 3, 0, 1
        // give 1.
        if (r != 0) last = r;
        vdb_check_signal();
        // 6 and 7, and a lock failure with error 505 or 510, end the loop for this table. Of these
        // only 7 also keeps main from going on to the next table.
        if (r == 7 || r == 6 || (r == 4 && (vdb_errno == 505 || vdb_errno == 510))) break;
    }
    std::free(row);
    std::free(columns);
    return last;
}

}  // namespace

int main(int argc, char **argv)
{
    vdb_set_progname(argv[0]);
    if (argc < 2) {
        short_usage(stderr);
        return 1;
    }
    vdb_common_start(argc, argv);
    // A dump that reaches the file-size limit fails its write with EFBIG
    // (reported with the ulimit hint) instead of killing the run.
    signal(SIGXFSZ, SIG_IGN);
    parse_options(argc, argv);
    init_ssts();
    if (vdb_logon(user_info.user_name) != 0) fatal("Logon: to server failed errno %d", vdb_errno);
    opt.session = vdb_start_session("vdbpre");
    if (init_driver(&opt.driver) != 0) {
        vdb_logoff();
        return 1;
    }
    // The shared dump is opened and given its header once, before the first table, and finished
    // after the last one. In per-table mode nothing is opened here.
    if (!per_table()) {
        if (!open_dump(opt.output.c_str(), "w+", opt.max_size, 2)) {
            vdb_mess(25, 1, "Can't create dump '%s' : error %d", opt.output.c_str(), dump_last_errno());
            log_mesg("vdb_tools/vdb_vdbpre", __LINE__, "vdbpre", 0, "Can't create dump %s (error %d)",
                     opt.output.c_str(), dump_last_errno());
            vdb_logoff();
            return 6;
        }
        if (!write_pre_header(3, 0, 0)) {
            vdb_mess(32, 1, "Write dump error %d", dump_last_errno());
            vdb_logoff();
            return 6;
        }
    }
    vdb_mess(0, 1, "Table         RowCount   Messages");
    vdb_mess(0, 1, "-----------   --------   ----------------------------");
    int status = 0;
    // Runs one table, remembers its non-zero result as exit status and returns false when the run
    // has to stop.
    auto one = [&](const char *name) {
        int r = proces_arg(name);
        if (r != 0) status = r;
        return r != 7;
    };
    if (!opt.table_file.empty()) {
        FILE *f = std::fopen(opt.table_file.c_str(), "r");
        if (!f) fatal("%s open failed errno %d", opt.table_file.c_str(), errno);
        char line[128];
        while (std::fgets(line, sizeof line, f)) {
            size_t n = std::strlen(line);
            // No newline and not yet at the end of the file means that fgets filled the buffer.
            // The 127 characters read are still passed on and then refused by proces_arg, which
            // wants exactly 8.
            if (n && line[n - 1] != '\n' && !std::feof(f)) {
                // a line past 127 characters: its rest is no table name
                int ch;
                while ((ch = std::fgetc(f)) != EOF && ch != '\n') {}
            }
            while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
            if (n == 0) continue;
            if (!one(line)) break;
        }
        std::fclose(f);
    } else {
        for (const std::string &t : opt.tables)
            if (!one(t.c_str())) break;
    }
    // The status test stands last so that finish_dump runs after a failed table too. Its own
    // failure becomes 7 only when no table has set a status before.
    if (!per_table() && !finish_dump() && status == 0) status = 7;
    if (vdb_logoff() < 0) std_err("Logoff failed errno %d\n", vdb_errno);
    return status;
}
