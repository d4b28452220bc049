// reportgen's entry: options, start-up, the generation passes and the
// assembly of the output file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "lib/al_1/base.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/user.h"
#include "lib/hal/hal.h"
#include "lib/mb/zss_locale.h"
#include "lib/qpd/qpd.h"
#include "reportgen/rg.h"
#include "shm/shm.h"

namespace {

// Generates a report program from a 25-character report code. Declarations go straight to the
// output file, while functions and aggregate statements collect in two temporary files, because
// generating the layouts still changes flags and adds declarations. main runs the passes in a
// fixed order: options, user data, shared memory, dictionary and database, then fields, script,
// layouts and control functions. Once the streams are closed and no error was counted, assemble
// appends the temporary files to the output. The passes share the global rg and script records, so
// a pass may rely on what earlier ones stored there.
const char *progname = "reportgen";

[[noreturn]] void usage()
{
    print_version(0);
    std::fprintf(stderr,
                 "\nUsage: %s 'lppvvvvrrccccmmmrrrrrrrrr' [-c 'ppvvvvrrcccc'] [ -pacc pack_comb ] -o output [ -qo "
                 "stdout ] [ -qe stderr ] [-z]\n",
                 progname);
    std::fputs("       -z : Ignore the VORN_SCM_GRP\n"
               "\tl = 1 pos. language\tstartpos  1\n"
               "       pp = 2 pos. package\tstartpos  2\n"
               "     vvvv = 4 pos. version\tstartpos  4\n"
               "       rr = 2 pos. release\tstartpos  8\n"
               "     cccc = 4 pos. customer\tstartpos 10\n"
               "      mmm = 3 pos. module\tstartpos 14\n"
               "rrrrrrrrr = 9 pos. report\tstartpos 17\n",
               stderr);
    std::exit(1);
}

[[noreturn]] void fail(const char *text)
{
    std::fputs(text, stderr);
    std::exit(1);
}

// A command-line value that does not fit its field gives the usage.
const char *fitting(const char *value, size_t field)
{
    // A value as long as the field is refused too, which leaves room for a terminating zero: a
    // field of 13 takes 12 characters.
    if (std::strlen(value) >= field) usage();
    return value;
}

// An argument without a dash is the report code, and a later one replaces an earlier one. Letters
// may be combined behind one dash until one takes a value, so -zofile is -z followed by -o with
// the value file.
void parse_options(int argc, char **argv)
{
    bool have_c = false, have_o = false, have_x = false;
    for (int i = 1; i < argc; ++i) {
        char *a = argv[i];
        if (a[0] != '-') {
            rg.report_code = fitting(a, RG_NAME_SIZE);
            continue;
        }
        // This has to be tested before the loop over letters, which would reject the p as an
        // illegal option.
        if (std::strcmp(a, "-pacc") == 0) {
            if (i + 1 >= argc) usage();
            const char *pacc = fitting(argv[++i], RG_PACC_SIZE);
            // The user record keeps the 8 characters of a package combination.
            size_t n = std::min(std::strlen(pacc), sizeof user_info.pacc - 1);
            std::memcpy(user_info.pacc, pacc, n);
            user_info.pacc[n] = '\0';
            continue;
        }
        for (char *p = a + 1; *p; ++p) {
            char letter = *p;
            // The value: the rest of this argument, or the next one.
            auto value = [&]() -> const char * {
                if (p[1]) {
                    const char *v = p + 1;
                    // Moving to the last character of the argument makes the loop's own increment
                    // reach the end, so the value is not read as further option letters.
                    p += std::strlen(p) - 1;
                    return v;
                }
                if (i + 1 >= argc) usage();
                return argv[++i];
            };
            switch (letter) {
            case 'v': case 'V': print_version(0); std::exit(0);
            case 'c': {
                if (have_c) fail("-c option already defined\n");
                have_c = true;
                rg.package_vrc = fitting(value(), RG_VRC_SIZE);
                // The package VRC is 2 + 4 + 2 + 4 characters, and rg_read_label_vrc cuts it by
                // these positions.
                if (rg.package_vrc.size() != 12) usage();
                break;
            }
            case 'o':
                if (have_o) fail("-o option already defined\n");
                have_o = true;
                rg.output_name = fitting(value(), RG_NAME_SIZE);
                break;
            case 'x':
                if (have_x) fail("-x option already defined\n");
                have_x = true;
                rg.xml_header = fitting(value(), RG_NAME_SIZE);
                break;
            case 'q': {
                char which = p[1];
                if (which != 'o' && which != 'e') {
                    std::fprintf(stderr, "%s: illegal option '-q%s'\n", progname, p + 1);
                    usage();
                }
                // Steps onto the o or e, so that value() takes what follows it: -qolog and -qo log
                // both name the file log.
                ++p;
                const char *file = fitting(value(), RG_NAME_SIZE);
                if (HAL_redirect(which, file) != 0) {
                    std::fprintf(stderr, "Cannot redirect output: %s open failed errno %d\n", file, errno);
                    std::exit(1);
                }
                break;
            }
            case 'z':
                // The variable is replaced only if it is already set; otherwise the environment
                // stays as it is.
                if (getvar("VORN_SCM_GRP")) vorn_setenv("VORN_SCM_GRP", ".", 1);
                break;
            default:
                std::fprintf(stderr, "%s: illegal option %c\n", progname, letter);
                usage();
            }
        }
    }
    // One language character, 12 for the package VRC, 3 for the module and 9 for the report make
    // 25, so short report names have to be padded with blanks.
    if (rg.report_code.size() != 25 || !have_o) usage();
    // Without -c the labels come from the report's own package VRC, which follows the language
    // character.
    if (!have_c) rg.package_vrc = rg.report_code.substr(1, 12);
}

extern "C" void on_quit(int)
{
    // Only recorded: the abort closes tables and logs off, which must not
    // run inside a signal handler.
    std::signal(SIGQUIT, SIG_IGN);
    // The work goes on until rg_check_quit is called, as the loops over specials and label rows do
    // for each row.
    rg_quit_signal = 1;
}

void locale_error(int level, const char *text)
{
    rg_error("%s", text);
    // Level 1 ends the run; other levels are reported and start-up continues.
    if (level == 1) rg_abort();
}

// A temporary file made exclusively, readable by its owner only: a name
// planted in the shared directory is never followed.
FILE *open_temporary(const std::string &name)
{
    // O_EXCL makes the open fail if the name already exists, so a leftover file with the same
    // process number stops the run instead of being overwritten.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    return fd < 0 ? nullptr : ::fdopen(fd, "w");
}

void open_streams()
{
    const char *tmp = get_vse_tmp();
    rg.code_name = std::string(tmp ? tmp : "/tmp") + "/cs_" + std::to_string(getpid());
    rg.aggr_name = std::string(tmp ? tmp : "/tmp") + "/ca_" + std::to_string(getpid());
    auto failed = [](std::string &name) {
        // errno is saved first, because building the string and printing can change it before
        // strerror is called.
        int e = errno;
        std::string shown = name;
        std::fprintf(stderr, "Can't open output-file '%s'.\n", shown.c_str());
        std::fprintf(stderr, "%s: %s\n", shown.c_str(), std::strerror(e));
        rg_abort();
    };
    if (!(rg.code = open_temporary(rg.code_name))) failed(rg.code_name);
    rg.made_code = true;
    if (!(rg.aggr = open_temporary(rg.aggr_name))) failed(rg.aggr_name);
    rg.made_aggr = true;
    // This opens a function whose closing lines are written by assemble. In between, the passes
    // add their aggregate statements to its body.
    rg_puts(rg.aggr, "\nfunction extern r.aggr.control()\n{\n");
    rg_puts(rg.aggr, "\tstatic long minmax.init\n");
    if (!(rg.output = std::fopen(rg.output_name.c_str(), "w"))) failed(rg.output_name);
    rg.made_output = true;
}

void header_block()
{
    dgenv("|************************************************************");
    dgenv("|* %s", rg.output_name.c_str());
    dgenv("|* %s ( report name )", rg.report_code.c_str());
    if (!rg.script_name.empty()) dgenv("|* %s ( source report-script ) ", rg.script_name.c_str());
    std::time_t now = std::time(nullptr);
    std::tm tm {};
    localtime_r(&now, &tm);
    char d[5][16];
    std::snprintf(d[0], 16, "%02d", tm.tm_mday % 100);
    std::snprintf(d[1], 16, "%02d", (tm.tm_mon + 1) % 100);
    // tm_year counts from 1900, so 124 is shown as 24.
    std::snprintf(d[2], 16, "%02d", tm.tm_year % 100);
    std::snprintf(d[3], 16, "%02d", tm.tm_hour % 100);
    std::snprintf(d[4], 16, "%02d", tm.tm_min % 100);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%.2s-%.2s-%.2s  %.2s:%.2s", d[0], d[1], d[2], d[3], d[4]);
    dgenv("|* %-20.20s ( Generated by reportgen ) ", stamp);
    dgenv("|************************************************************");
    rg_puts(rg.output, "\n");
    dgenv("|************************************************************");
    dgenv("|* Declarations: tables / input fields / Script declarations ");
    dgenv("|* Report writer control variables");
    dgenv("|************************************************************");
    rg_puts(rg.output, "\n");
}

void extern_fields()
{
    rg_puts(rg.output, "\n");
    rg_puts(rg.output, "\t|* Extern input fields (not dd)\n");
    // The field table is numbered from 1, so the loop includes field_count itself. Fields flagged
    // RG_COLUMN get no declaration here, and a depth above 1 makes the field an array.
    for (int i = 1; i <= rg.field_count; ++i) {
        const ReportInputField *f = rg.field_table[i];
        if (!f || (f->flags & RG_COLUMN)) continue;
        if (f->depth > 1) dgenv("extern\tdomain\t%s\t%s(%d)", f->domain_name.c_str(), f->name.c_str(), f->depth);
        else dgenv("extern\tdomain\t%s\t%s", f->domain_name.c_str(), f->name.c_str());
    }
    rg_puts(rg.output, "\n");
}

void defines_and_main()
{
    bool xml = !rg.xml_header.empty();
    // Without an XML header the five-argument calls written by rg_write_special become plain
    // string concatenation: the text is placed with tab$ between its two attribute strings, and
    // the last argument is dropped.
    if (!xml)
        rg_puts(rg.code, "\n|Adding non-XML workaround\n"
                         "#define\tr_append_line(T,CF1,S,CF2,FT) spool.pr.line = spool.pr.line & tab$(T) & CF1 & S & CF2 \n"
                         "#define\tr_enclose_line(X,Y) spool.pr.line = X & spool.pr.line & Y \n"
                         "#define\tr_sprintf$\tsprintf$\n"
                         "#define\tr_num_to_date$(X,Y)\tnum.to.date$(X,Y)\n");
    rg_puts(rg.code, "\n|Adding pre-XML wrappers\n#ifndef\tR_XML_VERSION_2\n#define\tr_sprintf$\tsprintf$\n#endif\n");
    rg_puts(rg.code, "\nfunction main()\n{\n\tr_general_initialisations()\n");
    if (xml) rg_puts(rg.code, "\tif spool.xml then\n\t\tr.xml.header()\n\tendif\n");
    rg_puts(rg.code, "\tr_rdi_domain_init()\n");
    if (xml) rg_puts(rg.code, "\tr_before_body()\n");
    // The call is written only when the script has the section. control_functions tests the same
    // pointer before it writes the function, so the two conditions must stay in step.
    if (script.before_program) rg_puts(rg.code, "\tr.s.before.program()\n");
    rg_puts(rg.code, "\tr.main()\n");
    if (script.after_program) rg_puts(rg.code, "\tr.s.after.program()\n");
    if (xml) rg_puts(rg.code, "\tr_after_body()\n\tr_after_report()\n");
    rg_puts(rg.code, "}\n\n");
}

// A program section of the script as the body of its function.
void program_section(const char *function, const ScriptSection *section)
{
    genv("\nfunction %s()\n{\n", function);
    section_gen(section);
    genv("return");
    rg_puts(rg.code, "}\n");
}

// The control functions, in their order, after all layouts.
void control_functions()
{
    rg_puts(rg.code, "\nfunction extern set_lattr_recordtimes()\n{\n");
    genv("lattr.recordtimes = %s", rg.record_times.empty() ? "1" : rg.record_times.c_str());
    rg_puts(rg.code, "}\n");
    rg_record_file_functions();

    rg_puts(rg.code, "\nfunction extern r_set_fixed_font()\n{\n");
    if (rg.fixed_font) {
        genv("| Only print font if report font is fixed");
        genv("spool.buf(pf$(%d),0)", rg.font);
    }
    rg_puts(rg.code, "}\n");
    if (rg.sort_count > 0) {
        rg_break_control();
        rg_dispatchers();
    }
    rg_suppression_functions();

    // A report without a footer or header layout still gets an empty function, so that calls to
    // these names resolve.
    if (!(rg.flags & b_r_foot)) rg_puts(rg.code, "\nfunction extern r.s.footer(){}\n");
    if (!(rg.flags & b_r_head)) rg_puts(rg.code, "\nfunction extern r.s.header(){}\n");

    rg_puts(rg.code, "\nfunction extern r_general_initialisations()\n{\n");
    genv("R_MULTICOL_COUNT\t= %d", rg.label_count);
    rg_puts(rg.code, "\tr_vic_reportgen_init()\t\t\t| From 'vic_reportgen'\n");
    genv("_report_flags\t= %u", rg.flags);
    genv("R_PRINT_WIDTH\t= %d", rg.print_width);
    genv("r.bottom.mrg\t= %d", rg.bottom_margin);
    genv("r.top.mrg\t\t= %d", rg.top_margin);
    genv("r.head.line\t= %d", rg.top_margin + 1);
    // The footer margin must be final by now, which is why main replaces it first. Margins of 3
    // and 2 give spool.pg.length-(4).
    genv("r.foot.line\t= (spool.pg.length-(%d))", rg.footer_margin + rg.bottom_margin - 1);
    genv("r.sortcount\t= %d", rg.sort_count);
    static constexpr struct { const char *name; unsigned bit; } bits[] = {
        {"b_r_befr\t\t", b_r_befr}, {"b_r_head\t\t", b_r_head}, {"b_r_befn\t\t", b_r_befn},
        {"b_r_deta\t\t", b_r_deta}, {"b_r_aftn\t\t", b_r_aftn}, {"b_r_foot\t\t", b_r_foot},
        {"b_r_aftr\t\t", b_r_aftr}, {"b_r_aggregates\t", b_r_aggregates}, {"b_r_dtes\t\t", b_r_dtes},
        {"b_r_cbreaks\t", b_r_cbreaks}, {"b_r_to_sort\t", b_r_to_sort}, {"b_r_sort_suppr\t", b_r_sort_suppr},
        {"b_r_text\t\t", b_r_text}, {"b_r_befp\t\t", b_r_befp},
    };
    // The masked value is written, so a set flag appears as its own bit value and not as 1.
    for (const auto &b : bits) genv("%s= %u", b.name, rg.flags & b.bit);
    genv("b_r_sortcount\t= %d", rg.sort_count);
    genv("b_r_first_difo\t= %d", rg_has_domain_formats() ? 1 : 0);
    genv("b_r_top_mrg\t= %d", rg.top_margin);
    genv("b_r_bottom_mrg\t= %d", rg.bottom_margin);
    genv("b_r_foot_mrg\t= %d", rg.footer_margin);
    genv("b_r_aft_receive\t= %d", script.after_receive ? 1 : 0);
    // At least one element is requested, so a report without input fields does not ask for an
    // empty array.
    genv("alloc.mem( r.get.tbl, %d, 3 )", std::max(rg.field_count, 1));
    genv("alloc.mem( r.fieldtab, %d, 3 )", std::max(rg.field_count, 1));
    genv("_rep_name\t\t= prog.name$");
    rg_puts(rg.code, "\tr_suppress_init()\n");
    rg_puts(rg.code, "}\n");

    rg_domain_init_function();
    if (script.functions) section_gen(script.functions);
    if (script.before_program) program_section("r.s.before.program", script.before_program);
    if (script.after_program) program_section("r.s.after.program", script.after_program);

    genv("\nfunction extern r.s.after.receive()\n{\n");
    // The function is written even without a script section and then just returns.
    if (script.after_receive) section_gen(script.after_receive);
    genv("return");
    rg_puts(rg.code, "}\n");
    rg_text_output_function();
    rg_before_print_dispatcher();
    rg_layout_section_functions();
}

void copy_file(FILE *to, const std::string &name)
{
    FILE *from = std::fopen(name.c_str(), "r");
    if (!from) {
        std::fprintf(stderr, "Can't open output-file '%s'.\n%s: %s\n", name.c_str(), name.c_str(), std::strerror(errno));
        rg_abort();
    }
    char block[1024];
    size_t n;
    // The copy goes by blocks, so line lengths and zero bytes do not matter. A short write ends
    // the run instead of leaving a truncated program behind unnoticed.
    while ((n = std::fread(block, 1, sizeof block, from)) > 0)
        if (std::fwrite(block, 1, n, to) != n) {
            std::fclose(from);
            std::fprintf(stderr, "write: %s\n", std::strerror(errno));
            rg_abort();
        }
    std::fclose(from);
}

void close_stream(FILE *&f)
{
    // Buffered data may reach the disk only at fclose, so a full disk can show up here first. The
    // pointer is cleared before the abort because a stream must not be closed twice.
    if (f && std::fclose(f) != 0) {
        f = nullptr;
        std::fprintf(stderr, "write: %s\n", std::strerror(errno));
        rg_abort();
    }
    f = nullptr;
}

void assemble()
{
    // Appending keeps the declarations that main has already written and closed.
    rg.output = std::fopen(rg.output_name.c_str(), "a");
    if (!rg.output) {
        std::fprintf(stderr, "Can't open output-file '%s'.\n", rg.output_name.c_str());
        rg_abort();
    }
    copy_file(rg.output, rg.code_name);
    // Without aggregates the temporary file holds nothing but the opening of its function, and it
    // is left out together with the closing lines.
    if (rg.flags & b_r_aggregates) {
        copy_file(rg.output, rg.aggr_name);
        rg_puts(rg.output, "\treturn\n}\n");
    }
    if (!rg.xml_header.empty()) copy_file(rg.output, rg.xml_header);
    else rg_puts(rg.output, "\nfunction extern long r.xml.header()\n{\n\treturn(0)\n}\n");
    close_stream(rg.output);
    ::unlink(rg.code_name.c_str());
    ::unlink(rg.aggr_name.c_str());
    // The flags set by open_streams are cleared once the output is complete and the temporary
    // names are gone.
    rg.made_code = rg.made_aggr = rg.made_output = false;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 0 && argv[0]) {
        const char *slash = std::strrchr(argv[0], '/');
        progname = slash ? slash + 1 : argv[0];
    }
    log_set_progname(progname, LOG_DEST_FILE);
    // Options come before the start-up steps, so wrong usage ends the program before shared memory
    // or the database is touched.
    parse_options(argc, argv);
    if (init_user() != 0) {
        std::fputs("Unable to initialise user data.\n", stderr);
        rg_abort();
    }
    user_info.compnr = 0;
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGQUIT, on_quit);
    ZSSsetlocale(user_info.locale, locale_error);
    if (link_shm() != 0) {
        std::fputs("Shared memory not available.\n", stderr);
        rg_abort();
    }
    // Records that shared memory is linked; it is cleared again after unlink_shm.
    rg.shm = true;
    init_local_dd();
    init_dd_mode(4);
    rg_open_database();
    rg_find_report();
    // The streams are opened after the report has been looked up, and must be open before
    // header_block writes the first lines.
    open_streams();

    header_block();
    rg_read_input_fields();
    extern_fields();
    rg_read_report_options();
    rg_sort_call_and_breaks();
    rg_puts(rg.code, "\n");
    rg_read_script();
    if (script.declaration) {
        rg_puts(rg.output, "\n\t|* Script declarations:");
        // The section is written by its stored length, so its body needs no terminating zero.
        rg_puts(rg.output, std::string_view(script.declaration->body, script.declaration->length));
        rg_puts(rg.output, "\n");
    }
    rg_puts(rg.output, "\n");
    defines_and_main();
    rg_puts(rg.code, "|************************************************************\n"
                     "|* User defined layouts and sections \n"
                     "|************************************************************\n\n");
    rg_generate_layouts();
    rg_puts(rg.code, "\n");
    rg_puts(rg.code, "\n|************************************************************\n"
                     "|* Script control subroutines\n"
                     "|************************************************************\n\n");
    // A margin that is not set takes the number of footer rows, which has to happen before
    // control_functions computes r.foot.line.
    if (rg.footer_margin <= 0) rg.footer_margin = rg.footer_rows;
    control_functions();
    rg_puts(rg.output, "\n\t|* Script control variables\n\n");
    dgenv("#pragma\tnowarnings");
    // These declarations depend on the sort count, flags and record length gathered by the passes
    // above, so they come near the end of the declaration part.
    if (rg.sort_count > 0) dgenv("long\tr.sorttab(%d)", rg.sort_count);
    if (rg.flags & b_r_to_sort) dgenv("string\tr.recbuf$(%d)", rg.record_length);
    dgenv("#include <vic_reportgen>");
    rg_puts(rg.output, "\n\n");

    // The temporary files must be closed, and thereby flushed, before assemble reads them back by
    // name.
    close_stream(rg.code);
    close_stream(rg.aggr);
    close_stream(rg.output);
    rg_close_database();
    // Errors counted by the passes stop the run here, before the generated functions are appended
    // to the output.
    if (rg.error_count != 0) rg_abort();
    assemble();
    unlink_shm();
    rg.shm = false;
    return 0;
}
