// vls: lists a binary trace file as text, one line per record: time, host,
// process, duration, kind and the fields of the record. Standard input is
// read unless -log names a file.
//
// The reader checks every record against its layout; a truncated or damaged
// file stops the listing with the reader's error and a non-zero status,
// after everything read before the damage has been printed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/al_1/args.h"
#include "lib/al_1/base.h"
#include "lib/al_1/log.h"
#include "lib/al_1/user.h"
#include "lib/vlat/tools/vlat_print.h"
#include "lib/vlat/vlat.h"

// Reads trace records one at a time and prints each before fetching the next, so memory use does
// not grow with the trace. The option table writes straight into the static variables below, and
// the printing functions read them from there. For each record main calls vls_record, which takes
// off a threshold wrapper, applies the threshold, prints the leading columns and leaves the rest
// of the line to vls_fields. Options must be parsed before the kind filters are passed to the
// library, and both must happen before the first vlat_read.
static char vls_log[1024];
// Record durations are in microseconds, so vls_record multiplies this value by 1000 before it
// compares. With the default 0 no record is hidden.
static int32_t vls_threshold = 0;            // milliseconds
// Indexed by the VLAT_KIND_ constants. main hands the values to vlat_set_state, and vls_record
// does not look at them itself.
static int32_t vls_filter[VLAT_KINDS] = {32767, 32767, 32767, 32767, 32767};
static int32_t vls_hostname = 0;
static char vls_fs[64] = ":";
static char vls_rs[64] = "\n";
// vls_record tests this as bits: 1 selects the hexadecimal dump, 2 the character dump, and 0
// leaves both out.
static int32_t vls_dump = 0;                 // 1 hexadecimal, 2 characters

static void vls_usage();
static void vls_version() { print_version(1); }
static void vls_help();

// Several names may share one target, as th and threshold do, and dump and cdump store different
// values in the same variable. For string options the value is the size of the target buffer, so
// it must change together with the array. The empty entry closes the table. An option added here
// also needs a line in vls_groups to appear in the help.
static const ArgumentOption vls_options[] = {
    {.name = "u", .kind = ARG_FUNCTION, .target = (void *)vls_usage, .value = 1},
    {.name = "U", .kind = ARG_FUNCTION, .target = (void *)vls_usage, .value = 1},
    {.name = "v", .kind = ARG_FUNCTION, .target = (void *)vls_version, .value = 1},
    {.name = "V", .kind = ARG_FUNCTION, .target = (void *)vls_version, .value = 1},
    {.name = "help", .kind = ARG_FUNCTION, .target = (void *)vls_help, .value = 1},
    {.name = "log", .kind = ARG_STRING, .target = vls_log, .value = sizeof vls_log},
    {.name = "th", .kind = ARG_INT, .target = &vls_threshold},
    {.name = "threshold", .kind = ARG_INT, .target = &vls_threshold},
    {.name = "proc", .kind = ARG_INT, .target = &vls_filter[VLAT_KIND_PROC]},
    {.name = "sess", .kind = ARG_INT, .target = &vls_filter[VLAT_KIND_SESS]},
    {.name = "retry", .kind = ARG_INT, .target = &vls_filter[VLAT_KIND_RETRY]},
    {.name = "trans", .kind = ARG_INT, .target = &vls_filter[VLAT_KIND_TRANS]},
    {.name = "sql", .kind = ARG_INT, .target = &vls_filter[VLAT_KIND_SQL]},
    {.name = "hn", .kind = ARG_FLAG, .target = &vls_hostname, .value = 1},
    {.name = "hostname", .kind = ARG_FLAG, .target = &vls_hostname, .value = 1},
    {.name = "fs", .kind = ARG_STRING, .target = vls_fs, .value = sizeof vls_fs},
    {.name = "rs", .kind = ARG_STRING, .target = vls_rs, .value = sizeof vls_rs},
    {.name = "dump", .kind = ARG_FLAG, .target = &vls_dump, .value = 1},
    {.name = "xdump", .kind = ARG_FLAG, .target = &vls_dump, .value = 1},
    {.name = "cdump", .kind = ARG_FLAG, .target = &vls_dump, .value = 2},
    {},
};

// The option groups of the usage line, each with its help text.
static const VlatOptionGroup vls_groups[] = {
    {{"u", "U"}, "", "print usage string"},
    {{"v", "V"}, "", "print version number"},
    {{"help"}, "", "print this information"},
    {{"log"}, " <str>", "specify the input file containing the data"},
    {{"th", "threshold"}, " <n>",
     "same as -th\n\t\tFilter all data with a duration shorter than the specified threshold\n\t\tThe threshold is "
     "specified in milli-seconds."},
    {{"proc"}, " <n>", "Filter process related data\n\t\t== 0\tlog type disabled\n\t\t!= 0\tlog type enabled"},
    {{"sess"}, " <n>", "Filter session related data\n\t\t== 0\tlog type disabled\n\t\t!= 0\tlog type enabled"},
    {{"trans"}, " <n>", "Filter transaction related data\n\t\t== 0\tlog type disabled\n\t\t!= 0\tlog type enabled"},
    {{"retry"}, " <n>", "Filter retry point related data\n\t\t== 0\tlog type disabled\n\t\t!= 0\tlog type enabled"},
    {{"sql"}, " <n>", "Filter query related data\n\t\t== 0\tlog type disabled\n\t\t!= 0\tlog type enabled"},
    {{"hn", "hostname"}, "", "same as -hn\n\t\tshow the hostname instead of the IP adress"},
    {{"fs"}, " <str>", "set field separator (default \":\") "},
    {{"rs"}, " <str>", "set record separator (default \"\\n\") "},
    {{"dump", "xdump"}, "", "dump every record in hexadecimal"},
    {{"cdump"}, "", "dump the printable characters of every record"},
};

// main calls this one for bad arguments, while vls_usage is the target of -u and -U.
static void vls_usage_line() { vlat_usage_line(vls_groups); }
static void vls_usage() { vlat_usage_line(vls_groups); }
static void vls_help() { vlat_option_help(vls_groups); }

// ------------------------------------------------------------- printing

static std::string vls_set(const std::string &s) { return s.empty() ? "not_set" : s; }

// Prints the body it is given, which for a timed record is the part behind the wrapper. Both modes
// use two columns per byte, so a hexadecimal dump and a character dump of the same body line up.
static void vls_dump_body(const VlatBody &b, bool characters)
{
    fputs("\n\t", stdout);
    for (int i = 0; i < b.length; i++) {
        unsigned char c = b.data[i];
        if (characters) {
            // Only the printable ASCII range is sent to the terminal; control bytes and bytes from
            // 0x7f up become blanks.
            if (c >= 0x20 && c < 0x7f)
                printf(" %c", c);
            else
                fputs("  ", stdout);
        } else {
            printf("%02x", c);
        }
        // One space follows each second byte and two follow each fourth. The bytes 01 02 03 04 05
        // come out as "0102 0304  05".
        if ((i + 1) % 4 == 0)
            fputs("  ", stdout);
        else if ((i + 1) % 2 == 0)
            fputs(" ", stdout);
    }
    fputs("\n", stdout);
}

// Indexed by the action subtypes 1 to 5. The driver subtypes 101 to 105 use the same names after
// 100 is subtracted, and slot 0 only fills the place before "parse".
static const char *const vls_sql_actions[] = {"", "parse", "exec", "fetch", "break", "close"};

// Each known subtype prints its fields and returns. A break from an inner switch therefore means
// an unknown subtype and leads to the line at the end. The numbers are byte offsets into the
// unwrapped body, counted from the subtype at 0. No case ends with a record separator, because
// vls_record adds it.
static void vls_fields(int kind, const VlatBody &b)
{
    const char *fs = vls_fs;
    const bool hn = vls_hostname != 0;
    const int st = b.subtype();
    switch (kind) {
    case VLAT_KIND_PROC:
        switch (st) {
        // Strings start at a fixed base, and the body stores their offsets from it. With "tester"
        // as user, offset 2 holds 0 and offset 4 holds 7, so the user is read at 16 and the
        // program at 16 + 7 = 23, just past the terminating zero.
        case 0: printf("start%suser %s%sprog %s", fs, vls_set(b.str(16, 2)).c_str(), fs, vls_set(b.str(16, 4)).c_str()); return;
        case 1: printf("exit%s", fs); return;
        case 2: printf("ppid%s%s%spid %d", fs, vlat_host_text(b.u32(4), hn).c_str(), fs, b.i32(8)); return;
        case 3: {
            std::string s = b.str(4, 2);
            // An empty state string means that tracing is switched off, so it gets its own word
            // instead of "not_set".
            printf("state%sstate %s", fs, s.empty() ? "off" : s.c_str());
            return;
        }
        case 4: printf("text%stext %s", fs, vls_set(b.str(14, 12)).c_str()); return;
        }
        break;
    case VLAT_KIND_SESS:
        switch (st) {
        case 0:
        case 1:
            printf("%s%ssid %d%sname %s%sloc %s", st == 0 ? "start" : "reuse", fs, b.i32(12), fs,
                   vls_set(b.str(20, 16)).c_str(), fs, vls_set(b.str(20, 18)).c_str());
            return;
        case 2: printf("stop%ssid %d", fs, b.i32(12)); return;
        case 3:
        case 4:
            printf("vdb_%s%ssid %d%s%s%sdbs pid %d%sdbs sid %d", st == 3 ? "start" : "stop", fs, b.i32(12), fs,
                   vlat_host_text(b.u32(16), hn).c_str(), fs, b.i32(20), fs, b.i32(24));
            return;
        case 5:
        case 6:
        case 7:
            printf("dbs_%s%sdbs sid %d", st == 5 ? "start" : st == 6 ? "reuse" : "stop", fs, b.i32(12));
            return;
        }
        break;
    case VLAT_KIND_RETRY:
        switch (st) {
        case 0:
            printf("set%svshell pid %d%sretry point %d%ssid %d%sloc %s", fs, b.i32(12), fs, b.i32(24), fs, b.i32(16),
                   fs, vls_set(b.str(28, 20)).c_str());
            return;
        case 1:
            printf("jump%svshell pid %d%sretry point %d%sloc %s", fs, b.i32(12), fs, b.i32(20), fs,
                   vls_set(b.str(24, 16)).c_str());
            return;
        }
        break;
    case VLAT_KIND_TRANS:
        switch (st) {
        case 0:
        case 1:
            printf("%s%ssid %d%sloc %s", st == 0 ? "commit" : "abort", fs, b.i32(12), fs, vls_set(b.str(18, 16)).c_str());
            return;
        // This subtype carries no time, so the session id stands at 4 and not at 12 as in the
        // other transaction records.
        case 2: printf("commit failed%ssid %d", fs, b.i32(4)); return;
        case 3:
        case 4:
            printf("vdb_%s%ssid %d%s%s%sdbs pid %d%sdbs sid %d", st == 3 ? "commit" : "abort", fs, b.i32(12), fs,
                   vlat_host_text(b.u32(16), hn).c_str(), fs, b.i32(20), fs, b.i32(24));
            return;
        case 5:
        case 6: printf("dbs_%s%sdbs sid %d", st == 5 ? "commit" : "abort", fs, b.i32(12)); return;
        }
        break;
    case VLAT_KIND_SQL:
        switch (st) {
        case 0: {
            // The query text is printed as it was recorded, line breaks included, so such a record
            // can cover several output lines. Without text the line ends after the field
            // separator.
            printf("info%ssid %d%sqid %d%sloc %s%s", fs, b.i32(8), fs, b.i32(4), fs, vls_set(b.str(16, 12)).c_str(), fs);
            std::string text = b.str(16, 14);
            if (!text.empty())
                printf("text:\n%s", text.c_str());
            return;
        }
        case 1: case 2: case 3: case 4: case 5:
            printf("%s%sqid %d", vls_sql_actions[st], fs, b.i32(12));
            return;
        case 9: printf("retry%sqid %d", fs, b.i32(12)); return;
        case 10: printf("netid%sqid %d%snqid %d", fs, b.i32(4), fs, b.i32(8)); return;
        case 100: {
            printf("dbs_info%sdbs sid %d%snqid %d%sdbs_qid %d %s", fs, b.i32(12), fs, b.i32(4), fs, b.i32(8), fs);
            std::string text = b.str(18, 16);
            if (!text.empty())
                printf("text:\n%s", text.c_str());
            return;
        }
        case 101: case 102: case 103: case 104: case 105:
            printf("dbs_%s%sdbs_qid %d", vls_sql_actions[st - 100], fs, b.i32(12));
            return;
        case 208:
            // The three times are stored in microseconds and printed in seconds: a stored total of
            // 8000 appears as 0.0080.
            printf("db_calls%sqid %d%s#db_calls %d%stotal %9.4f%sfirst %9.4f%smax %9.4f", fs, b.i32(4), fs, b.i32(8), fs,
                   vlat_time_to_secs(b.i32(12)), fs, vlat_time_to_secs(b.i32(16)), fs, vlat_time_to_secs(b.i32(20)));
            return;
        case 8:
        case 108:
            // The heading ends with a newline because the table follows on lines of its own. The
            // table's last row has none, so the record separator written by vls_record ends it.
            printf("%s%s%s %d\n", st == 8 ? "aggr" : "dbs_aggr", fs, st == 8 ? "qid" : "dbs_qid", b.i32(4));
            vlat_print_summary(stdout, vlat_summary_of(b), "");
            return;
        }
        break;
    }
    printf("----%s Unknown type %d", fs, st);
}

static const char *const vls_labels[VLAT_KINDS] = {"PROC", "SESS", "RETR", "TRAN", "SQL "};

// One record; false when the threshold hides it.
static bool vls_record(uint32_t hid, int32_t pid, int kind, unsigned char *data, int length)
{
    VlatBody whole{data, length};
    int32_t duration = -1;
    // Only known kinds are unwrapped; the body of an unknown kind is left as it was read. From
    // here on b is the inner body, while data still points at the start of the record.
    VlatBody b = kind < VLAT_KINDS ? vlat_unwrap(whole, &duration) : whole;
    // The product is formed in 64 bits because a large threshold would overflow 32. With -th 500
    // the limit is 500000, so a record of 300000 is hidden and one of 600000 is shown. Records
    // without a duration (-1) or with a duration of 0 pass at any threshold.
    if (duration > 0 && int64_t(duration) < int64_t(vls_threshold) * 1000)
        return false;
    // Dumps come before the record's own line, and after the threshold test, so a hidden record
    // leaves no output at all.
    if (vls_dump & 1)
        vls_dump_body(b, false);
    if (vls_dump & 2)
        vls_dump_body(b, true);
    // The time is looked up in the record as read, wrapper included, and not in b. When there is
    // none, 23 blanks take its place and the following columns stay aligned.
    const VlatTime *t = kind < VLAT_KINDS ? vlat_get_timestamp_from_buf(kind, data) : nullptr;
    if (t)
        printf("%-23.23s", vlat_time_str(t, nullptr));
    else
        printf("%23s", "");
    printf("%s%s%spid %5d%s", vls_fs, vlat_host_text(hid, vls_hostname != 0).c_str(), vls_fs, pid, vls_fs);
    if (duration >= 0)
        printf("%9.4f", vlat_time_to_secs(duration));
    else
        printf("%9s", "");
    // This test must come before vls_labels is indexed, as the array has just VLAT_KINDS entries.
    if (kind >= VLAT_KINDS) {
        printf("%s----%sUnknown data: Type = %d, len = %dn", vls_fs, vls_fs, kind, length);
    } else {
        printf("%s%s%s", vls_fs, vls_labels[kind], vls_fs);
        vls_fields(kind, b);
    }
    fputs(vls_rs, stdout);
    return true;
}

int main(int argc, char **argv)
{
    log_set_progname(argv[0], 0);
    init_user();
    vlat_initiate_readonly();
    vlat_file_name("");
    int first = parse_arguments(argc, argv, vls_options);
    // Options are the only arguments accepted. A parse error or a leftover word, such as a file
    // name given without -log, prints the usage and ends with status 1.
    if (first < 0 || first < argc) {
        vls_usage_line();
        return 1;
    }
    if (vls_log[0])
        vlat_file_name(vls_log);
    // The filters reach the library before the first read. A value of 0 disables a kind; other
    // values are passed on unchanged.
    for (int k = 0; k < VLAT_KINDS; k++)
        vlat_set_state(k, vls_filter[k]);

    int result;
    for (;;) {
        uint32_t hid = 0;
        int32_t pid = 0;
        int kind = 0, length = 0;
        unsigned char *body = nullptr;
        result = vlat_read(&hid, &pid, &kind, &body, &length);
        // Zero is the normal end of the trace and a negative value is an error. Both leave the
        // loop, and result keeps the difference for the exit status.
        if (result <= 0)
            break;
        vls_record(hid, pid, kind, body, length);
    }
    // Standard output is flushed first so that the error message appears after the records when
    // both streams go to the same place.
    fflush(stdout);
    if (result < 0)
        fprintf(stderr, "%s: the trace cannot be read further (error %d)\n", argv[0], result);
    return result < 0 ? 1 : 0;
}
