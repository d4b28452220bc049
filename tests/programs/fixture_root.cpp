// fixture_root: prepares $VSE for the scripts (demo, benchmarks) that run
// the compiler before the installation tools exist. Test support only.
//
//   fixture_root charsets   the compiled character sets and the locale list
//                           of the text-system tests (the compiler selects
//                           the user's locale at start)
//   fixture_root area       the shared-memory area from $VSE/lib/shm_param
//                           (written with a 4 MB default when missing)
//   fixture_root remove     removes the area again
//
// Run the area commands inside `unshare --ipc` so that the area vanishes
// with the namespace whatever happens.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "lib/al_1/env.h"
#include "lib/mb/tests/locale_data.h"
#include "shm/shm.h"
#include "tests/support/shm_fixture.h"
#include "tests/support/vse_root.h"

static int fixture_area()
{
    std::string param = std::string(get_vse()) + "/lib/shm_param";
    if (FILE *f = fopen(param.c_str(), "r")) {
        fclose(f);
    } else if (FILE *out = fopen(param.c_str(), "w")) {
        fputs(vse_test::shm_param_text(vse_test::shm_area_body(4096, 4)).c_str(), out);
        fclose(out);
    }
    long size = 0, step = 0;
    int max = 0;
    char *start = nullptr;
    if (shm_read_param(param.c_str(), &size, &max, &start, &step) != 0) return 1;
    if (alloc_m_seg(size, max, start, step) != 1) {
        fprintf(stderr, "fixture_root: cannot create the shared-memory area\n");
        return 1;
    }
    unlink_shm();
    return 0;
}

int main(int argc, char **argv)
{
    const char *what = argc == 2 ? argv[1] : "";
    if (strcmp(what, "charsets") == 0) {
        std::string target = get_vse();
        // The test data is written into a scratch root and copied over.
        vse_test::VseRoot scratch;
        set_vse(scratch.root().c_str());
        locale_test::make_installation(scratch, "iso88591: ISO88591, NULL\n");
        namespace fs = std::filesystem;
        std::error_code ec;
        for (const char *name : {"lib/zss_c" VSE_RELEASE, "lib/zss_locale" VSE_RELEASE, "lib/locale"}) {
            fs::create_directories(fs::path(target) / "lib", ec);
            fs::copy(fs::path(scratch.root()) / name, fs::path(target) / name,
                     fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
            if (ec) {
                fprintf(stderr, "fixture_root: cannot copy %s: %s\n", name, ec.message().c_str());
                return 1;
            }
        }
        return 0;
    }
    if (strcmp(what, "area") == 0) return fixture_area();
    if (strcmp(what, "remove") == 0) return clean_shm() == 0 ? 0 : 1;
    fprintf(stderr, "usage: %s charsets|area|remove\n", argv[0]);
    return 1;
}
