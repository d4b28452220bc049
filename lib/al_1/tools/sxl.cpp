// sxl: prints the version idents, the component version or the product
// version of one shared library of the system.
//
// The library is loaded by its path; its idents come from the functions
// "get_<name>_ident" and "get_<name>_csident" (name: the file's base name up
// to its first '.') and its versions from its "get_version".
#include "lib/al_1/args.h"
#include "lib/al_1/base.h"
#include "lib/al_1/log.h"
#include "lib/al_1/path.h"
#include "lib/al_1/shlib.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

// Each value is its own bit because main tests them one by one with &. A mask of 0x5, for example,
// prints the idents and the product version and skips the component version.
enum SxlWanted : int32_t {
    SXL_WANT_IDENTS = 0x1,
    SXL_WANT_COMPONENT = 0x2,
    SXL_WANT_PRODUCT = 0x4,
};

static int32_t sxl_wanted;

static void sxl_show_version(void) { print_version(1); }

// The table is handed to parse_arguments without a length, so the empty entry has to stay last.
static const ArgumentOption sxl_args[] = {
    {.name = "v", .kind = ARG_FUNCTION, .target = (void *)sxl_show_version, .value = 1},
    {.name = "V", .kind = ARG_FUNCTION, .target = (void *)sxl_show_version, .value = 1},
    {.name = "lv", .kind = ARG_FLAG, .target = &sxl_wanted, .value = SXL_WANT_IDENTS},
    {.name = "lV", .kind = ARG_FLAG, .target = &sxl_wanted, .value = SXL_WANT_IDENTS},
    {.name = "cv", .kind = ARG_FLAG, .target = &sxl_wanted, .value = SXL_WANT_COMPONENT},
    {.name = "cV", .kind = ARG_FLAG, .target = &sxl_wanted, .value = SXL_WANT_COMPONENT},
    {.name = "pv", .kind = ARG_FLAG, .target = &sxl_wanted, .value = SXL_WANT_PRODUCT},
    {.name = "pV", .kind = ARG_FLAG, .target = &sxl_wanted, .value = SXL_WANT_PRODUCT},
    {},
};

// The addresses from sxl_sym are cast to these types unchecked, so the signatures must match the
// functions the libraries really export.
typedef const char *const *(*SxlIdentFunction)(void);
typedef const char *(*SxlVersionFunction)(int);

static void sxl_usage(void)
{
    std::fprintf(stderr, "Usage: %s <options [options...]> <shared library>\n", log_get_progname());
    std::fprintf(stderr, "options:\n\n-vV\t\t: show program version\n-lv|V\t\t: show shared library version info\n"
                         "-cv|V\t\t: show shared library component version\n-pv|V\t\t: show shared library product "
                         "version\n\t\n");
}

static void sxl_missing(const char *path) { std::fprintf(stderr, "Unable to find required symbols in library %s\n", path); }

// Prints the idents of the library; false when its name is too long.
static bool sxl_print_idents(SharedLibrary lib, const char *path)
{
    const char *base = al_basename(path);
    // The limit applies to the whole base name, extension included: 127 characters pass, 128 do
    // not.
    if (std::strlen(base) >= 128) {
        std::fprintf(stderr, "Error: String %s is too long\n", base);
        return false;
    }
    // strcspn gives the full length when there is no '.', so such a name is used whole.
    // "/usr/lib/libabc.so.1" gives "libabc", and the lookups are then for "get_libabc_ident" and
    // "get_libabc_csident".
    std::string name(base, std::strcspn(base, "."));
    std::string ident = "get_" + name + "_ident";
    std::string csident = "get_" + name + "_csident";
    auto get_ident = reinterpret_cast<SxlIdentFunction>(sxl_sym(lib, ident.c_str()));
    auto get_csident = reinterpret_cast<SxlIdentFunction>(sxl_sym(lib, csident.c_str()));
    // A missing ident function is reported but still returns true, so main goes on to any
    // requested versions. Only an overlong name ends the run.
    if (!get_ident) {
        sxl_missing(path);
        return true;
    }
    print_lib_version(get_ident());
    // The configuration spec is printed only when the library carries one.
    print_lib_configspec(get_csident ? get_csident() : nullptr);
    return true;
}

// The format must hold exactly one %s, which receives the string that the library's get_version
// returns for which.
static void sxl_print_version(SharedLibrary lib, const char *path, int which, const char *format)
{
    auto get_version_of_lib = reinterpret_cast<SxlVersionFunction>(sxl_sym(lib, "get_version"));
    if (!get_version_of_lib) {
        sxl_missing(path);
        return;
    }
    std::fprintf(stderr, format, get_version_of_lib(which));
}

int main(int argc, char **argv)
{
    log_set_progname(argv[0], 3);
    int first = parse_arguments(argc, argv, sxl_args);
    // Besides a parse failure, this catches a command line that asks for nothing to print and one
    // without a library path.
    if (first < 0 || sxl_wanted == 0 || first >= argc) {
        sxl_usage();
        return 1;
    }
    const char *path = argv[first];
    struct stat st;
    if (stat(path, &st) != 0) {
        std::fprintf(stderr, "Could not access file %s, exiting...\n", path);
        return 1;
    }
    SharedLibrary lib = sxl_load(path, nullptr, SXL_LOAD_PATH);
    if (!lib) return 1;

    // The output order is fixed here, whatever the order of the options.
    if ((sxl_wanted & SXL_WANT_IDENTS) && !sxl_print_idents(lib, path)) return 1;
    if (sxl_wanted & SXL_WANT_COMPONENT) sxl_print_version(lib, path, 12, "Component version : %s\n");
    if (sxl_wanted & SXL_WANT_PRODUCT) sxl_print_version(lib, path, 13, "Product version   : %s\n");
    // Closing comes last because the functions called above, and strings they return, may live
    // inside the library. Its result becomes the exit status, so missing symbols alone do not
    // change it.
    return sxl_close(lib);
}
