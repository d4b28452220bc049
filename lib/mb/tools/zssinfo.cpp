// zssinfo: shows the current or a chosen locale, its bounds, whether the
// tables are shared, its Unicode tables and, on request, the allocations of
// its character set or of every set and its font assignments.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/al_1/base.h"
#include "lib/al_1/log.h"
#include "lib/al_1/path.h"
#include "lib/al_1/user.h"
#include "lib/mb/zss_charset.h"
#include "lib/mb/zss_locale.h"
#include "lib/mb/zss_unicode.h"

namespace {

const char *sProgram = "zssinfo";

// Reports go to stderr, so the listing on stdout stays clean for redirection. A warning returns to
// the caller and loading goes on, while a report of class ZSS_FATAL ends the program with exit
// code 1.
void info_handler(int error_class, const char *text) {
    std::fputs(text, stderr);
    if (error_class == ZSS_FATAL) std::exit(1);
}

// Never returns, which is why the default case in main needs no break after calling it.
[[noreturn]] void info_usage(void) {
    std::fprintf(stderr, "Usage: %s [-vs][-l locale]\n\n", sProgram);
    std::fprintf(stderr, "This program provides you with information about your locale.\nOptions are:\n '-V|v': show "
                         "version\n '-s'  : show the current characterset\n '-a'  : show all charactersets\n '-f'  : "
                         "show font assignments\n '-l'  : select another locale\n");
    std::exit(1);
}

// The four values share one type, so the compiler can't catch a swapped pair: callers pass
// database minimum and maximum first, then forms minimum and maximum.
void info_four(const char *head, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    std::printf("%s\n", head);
    std::printf(" Database min.     : 0x%x\n", a);
    std::printf(" Database max.     : 0x%x\n", b);
    std::printf(" Forms min.        : 0x%x\n", c);
    std::printf(" Forms max.        : 0x%x\n", d);
}

// Called back by ZSSenum_charset_n, with the native range first and its ZSS range after it. The
// width of 8 fits a full 32-bit value such as 9b9c9d00, which keeps the columns under the headings
// of info_set_table.
int info_row(uint32_t first, uint32_t last, ZssWideChar zss_first, ZssWideChar zss_last) {
    std::printf("|%8x|%8x|%8x|%8x|\n", first, last, zss_first, zss_last);
    return 1;
}

void info_set_table(int n) {
    ZssCharacterSet *set = ZSSget_setinfo(n);
    // A number without a set prints nothing, so the loop over all sets in main can pass every
    // number without checking it first.
    if (!set) return;
    std::printf("\nCharacter set definition for %s\n", set->name ? set->name : "");
    std::printf("+-----------------+-----------------+\n");
    std::printf("|      NATIVE     |        ZSS      |\n");
    std::printf("|-----------------+-----------------|\n");
    std::printf("|  from  |   to   |  from  |    to  |\n");
    std::printf("+-----------------+-----------------+\n");
    ZSSenum_charset_n(n, info_row);
    std::printf("+-----------------+-----------------+\n");
}

// Prints the table's path if it can be read, otherwise 0. The read serves only as a test: both
// target arguments are 0 and just the result is looked at. A set named X with suffix .U2N gives
// lib/unicode/X.U2N.
void info_table_line(const char *head, const char *suffix, int direction) {
    char path[UNI_PATH_ROOM];
    std::snprintf(path, sizeof path, "lib/unicode/%s%s", locale.charset_name ? locale.charset_name : "", suffix);
    std::printf("%s", head);
    // The name check stands first so that a rejected name never reaches the file reader.
    if (ZSSis_safe_name(locale.charset_name) && UNIread_mapping_table(path, 0, 0, direction) == 0)
        std::printf("%s\n", path);
    else
        std::printf("0\n");
}

}  // namespace

int main(int argc, char **argv) {
    // Set before the options are parsed, because info_usage prints it.
    sProgram = al_basename(argv[0]);
    bool show_set = false, show_all = false, show_fonts = false;
    const char *name = nullptr;
    int c;
    while ((c = getopt(argc, argv, "vVsafl:")) != -1) {
        switch (c) {
        case 'v':
        case 'V':
            print_version(1);
            return 0;
        case 's': show_set = true; break;
        case 'a': show_all = true; break;
        case 'f': show_fonts = true; break;
        // optarg points into argv, which lives as long as the process, so no copy is needed. If
        // the option is repeated, the last one wins.
        case 'l': name = optarg; break;
        default: info_usage();
        }
    }
    log_set_progname(argv[0], LOG_DEST_FILE | LOG_DEST_STDERR);
    init_user();
    ZSSenablewarnings(1);
    // The user's own locale is only a fallback and is read after init_user.
    if (!name) name = user_info.locale;
    // Everything printed below comes from the global locale, so a failed load stops here before
    // any line reaches stdout.
    if (ZSSsetlocale(name, info_handler) != 0) return 1;

    std::printf("User               : %s\n", user_info.user_name);
    std::printf("ZSS locale         : %s\n", locale.name);
    std::printf("ZSS characterset   : %s\n", locale.charset_name);
    std::printf("NLS locale         : %s\n", locale.nls_locale);
    std::printf("Internal Factor    : %d\n", locale.internal_factor);
    std::printf("Database Factor    : %d\n", locale.database_factor);
    info_four("Multi byte strings (external):", locale.ext_db_min, locale.ext_db_max, locale.ext_forms_min,
              locale.ext_forms_max);
    info_four("Single byte strings (external):", locale.ext_db_min_1b, locale.ext_db_max_1b, locale.ext_forms_min_1b,
              locale.ext_forms_max_1b);
    info_four("Multi byte strings (zss):", locale.db_min, locale.db_max, locale.forms_min, locale.forms_max);
    info_four("Single byte strings (zss):", locale.db_min_1b, locale.db_max_1b, locale.forms_min_1b,
              locale.forms_max_1b);
    // The result is a bit mask. The two bits are tested separately, so both lines, one or neither
    // can appear.
    int shared = ZSSis_shared();
    if (shared & ZSS_SHARED_CHARSETS) std::printf("Charactersets are shared.\n");
    if (shared & ZSS_SHARED_LOCALES) std::printf("Locales are shared.\n");
    info_table_line("Unicode to Native Mapping Table:\t", ".U2N", 1);
    info_table_line("Native to Unicode Mapping Table:\t", ".N2U", 2);

    // Option -a takes precedence over -s, so giving both doesn't print the current set twice.
    if (show_all) {
        for (int n = 0; n < ZSSget_nsets(); n++) info_set_table(n);
    } else if (show_set) {
        info_set_table(locale.charset_number);
    }
    if (show_fonts) {
        std::printf("\nFont assignments:\n");
        std::printf("--------------------------------------------\n");
        std::printf("Font  Display Size  Font string\n");
        std::printf("--------------------------------------------\n");
        // Both the count and the pointer are tested, so a locale without font assignments shows
        // just the heading.
        for (int i = 0; i < locale.set_info_count && locale.set_infos; i++)
            std::printf("%4d  %12d  %s\n", i, locale.set_infos[i].width,
                        locale.set_infos[i].name ? locale.set_infos[i].name : "");
    }
    // Buffered output that can't be written, for instance to a full disk, turns into exit code 1.
    return std::fflush(stdout) == 0 ? 0 : 1;
}
