// The root `cmake --install` lays, as a site gets it: the server table with
// the servers the installed programs attach, the drivers' storage files,
// the release-suffixed names the system starts programs by, and the
// national tables of the installed locales, by which `sort` collates Greek
// and Hebrew text alphabetically and the tools select those locales
// without a conversion error.
#include <sys/stat.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "tests/support/installed_root.h"

namespace {

using vse_test::InstalledRoot;

bool executable(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) == 0111;
}

// UTF-8 lines in a one-byte set and back, through iconv.
std::string convert(const std::string &text, const std::string &from, const std::string &to)
{
    return vse_test::run_program("/usr/bin/iconv", {"-f", from, "-t", to}, text).out;
}

TEST(InstalledRoot, ServersStorageFilesAndReleaseNamesAreInPlace)
{
    InstalledRoot root;
    ASSERT_TRUE(root.ok()) << root.error();
    std::map<std::string, std::string> servers;
    std::istringstream table(root.read("lib/ipc_info"));
    for (std::string l; std::getline(table, l);) {
        std::istringstream words(l);
        std::string name, protocol, path;
        if (l.empty() || l[0] == '#' || !(words >> name >> protocol >> path)) continue;
        if (path.rfind("${VSE}/", 0) == 0) path = root.root() + path.substr(6);
        servers[name] = path;
    }
    for (const char *name : {"vshell", "cmdserver", "informix", "oracle", "audit"}) {
        ASSERT_TRUE(servers.count(name)) << name << "\n" << root.read("lib/ipc_info");
        EXPECT_TRUE(executable(servers[name])) << servers[name];
    }
    for (const char *f : {"lib/informix/inf_storage", "lib/ora/ora_storage"}) {
        EXPECT_TRUE(root.exists(f)) << f;
        EXPECT_EQ(root.read(f), "");
    }
    for (const char *p : {"sort", "va", "vadmin", "lp", "filter", "shmclock", "shmdict_load", "procboot"})
        EXPECT_TRUE(executable(root.path(std::string("bin/") + p + VSE_RELEASE))) << p;
    // The installation's own files are kept: a second install changes none.
    root.write("lib/ipc_info", "vshell p /site/vshell\n");
    root.write("bin/lp" VSE_RELEASE, "#!/bin/sh\necho site\n");
    const std::string build = std::filesystem::path(vse_test::bin_dir()).parent_path().string();
    auto i = vse_test::run_program("/usr/bin/unshare", {"--ipc", CMAKE_COMMAND, "--install", build, "--prefix", root.root()},
                                   "", {}, 600);
    ASSERT_EQ(i.status, 0) << i.err;
    EXPECT_EQ(root.read("lib/ipc_info"), "vshell p /site/vshell\n");
    EXPECT_EQ(root.read("bin/lp" VSE_RELEASE), "#!/bin/sh\necho site\n");
}

// Words in alphabetical order as a Greek or Hebrew reader orders them; the
// test hands them to sort in another order.
struct Collation {
    const char *locale, *charset;
    std::vector<std::string> ordered;
};
const Collation collations[] = {
    {"el_GR", "ISO-8859-7",
     {"Άλφα", "Βήτα", "Ωμέγα", "αλφα", "άλφα", "βήτα", "γάμμα", "έψιλον", "ζήτα", "ιώτα", "ϊ", "σίγμα", "ς", "ωμέγα"}},
    {"he_IL", "ISO-8859-8", {"Zebra", "abc", "אב", "טל", "כף", "ךף", "נר", "קול", "רב", "תו"}},
};

TEST(InstalledRoot, SortCollatesByTheLocalesNationalTable)
{
    InstalledRoot root;
    ASSERT_TRUE(root.ok()) << root.error();
    for (const Collation &c : collations) {
        std::string expected, shuffled;
        for (const std::string &w : c.ordered) expected += w + "\n";
        std::vector<std::string> words = c.ordered;
        std::shuffle(words.begin(), words.end(), std::mt19937(7));
        for (const std::string &w : words) shuffled += w + "\n";
        root.write("tmp/in", convert(shuffled, "UTF-8", c.charset));
        std::remove(root.path("log/log.sort").c_str());
        auto r = root.run("sort", {root.path("tmp/in")}, "", {{"VSE_LOCALE", c.locale}});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(convert(r.out, c.charset, "UTF-8"), expected) << c.locale;
        for (const std::string &text : {r.err, root.read("log/log.sort")})
            EXPECT_EQ(text.find("Can't convert ZSS character"), std::string::npos) << c.locale << ": " << text;
        auto z = root.run("zssinfo", {}, "", {{"VSE_LOCALE", c.locale}});
        EXPECT_NE(z.out.find("ZSS locale         : " + std::string(c.locale)), std::string::npos) << z.out << z.err;
        if (std::string(c.locale) == "el_GR") EXPECT_EQ(z.err + z.out, z.out) << z.err;
    }
}

}  // namespace
