// The embedded-database installation root of the VM's database tests.
#include "tests/support/db_root.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>

#include "tests/support/shm_fixture.h"

namespace vse_test {

namespace fs = std::filesystem;

namespace {

// Falls back to "root" when the user id has no passwd entry. The cast to unsigned char is needed
// because tolower is undefined for negative char values.
std::string lower_os_user()
{
    const passwd *pw = getpwuid(getuid());
    std::string name = pw ? pw->pw_name : "root";
    for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

// The scrambled form of a password, as a site makes it with `encrypt`.
bool scrambled(const std::string &clear, std::string *out, std::string *error)
{
    // The clear text is passed as the program's argument. *out is written only on success and
    // *error only on failure, so a caller can chain calls with || and report the first reason.
    auto r = run_program(bin_dir() + "/encrypt", {clear});
    // The scrambled text is the last line of the output.
    std::string text = r.out;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // With the trailing line ends already gone, the last newline left is the one before the last
    // line: "note\nabc\n" becomes "note\nabc" and then "abc".
    if (size_t nl = text.rfind('\n'); nl != std::string::npos) text.erase(0, nl + 1);
    if (r.status != 0 || text.empty()) {
        *error = "encrypt failed (" + std::to_string(r.status) + "): " + r.err;
        return false;
    }
    *out = text;
    return true;
}

}  // namespace

// vroot_ is declared first and built with false, so by the time this body runs its constructor has
// asked for the private IPC namespace and written a basic root, but made no shared-memory area.
// Each early return leaves ok_ false and the reason in error_, so a test has to check ok() before
// using the root.
DbRoot::DbRoot(const std::string &group) : group_(group), user_(lower_os_user())
{
    VseRoot &r = vroot_.root;
    // Taken before shmadmin makes anything, since the destructor compares against these sets to
    // find objects left behind.
    shm_before_ = sysv_ids("shm");
    sem_before_ = sysv_ids("sem");
    if (!vroot_.includes_ok) {
        error_ = "the compiler's standard includes are missing";
        return;
    }
    // The user works in company 100; the package combination names the
    // file-device table through which the dictionary dumps are found.
    const passwd *pw = getpwuid(getuid());
    // The user file is named with the login name as the system spells it, while user_ holds the
    // lower-case form for the driver's files. The paths are those VicRoot has already written; the
    // text now carries the company as well.
    std::string os = pw ? pw->pw_name : "root";
    for (const char *dir : {"lib/user/u", "lib/user"})
        r.write(std::string(dir) + "/u" + os, "timezone: UTC\npacc: b61\ncompnr: 100\n");
    // The character sets of the installation, when the build has them.
    fs::path data = fs::path(bin_dir()).parent_path() / "share/zss/lib";
    std::error_code ec;
    if (fs::is_directory(data, ec))
        for (const auto &e : fs::recursive_directory_iterator(data)) {
            if (!e.is_regular_file()) continue;
            std::string rel = "lib/" + fs::relative(e.path(), data).string();
            // VicRoot has already put character sets below lib; those files stay as they are and
            // the build's data only fills the gaps.
            if (r.exists(rel)) continue;
            std::ifstream in(e.path(), std::ios::binary);
            r.write(rel, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        }
    // Every table is served by the informix driver of the group.
    r.write("lib/tabledef" VSE_RELEASE, "*::informix(" + group_ + ")\n");
    r.write("lib/ipc_info", "informix p " + bin_dir() + "/dbdrv_ifx\n");
    std::string user_pw, group_pw;
    // On failure scrambled has already filled error_, and the area has not been made yet, so the
    // destructor has nothing to remove.
    if (!scrambled("dbsecret", &user_pw, &error_) || !scrambled("owner", &group_pw, &error_)) return;
    r.write("lib/informix/inf_users", user_ + ":" + user_ + ":" + user_pw + ":" + group_ + "\n");
    r.write("lib/informix/inf_groups", group_ + ":" + group_pw + "\n");
    r.write("lib/informix/inf_storage", "");
    fs::create_directories(r.path("db/informix"), ec);
    // The group's database, made empty as a site makes it (the driver's
    // catalog comes with its first connection).
    r.write("db/informix/" + group_ + ".db", "");

    // The shared-memory area, made by the administrator's command; it starts
    // its clock daemon by the installed name.
    r.write("lib/shm_param", shm_param_text(shm_area_body(4096, 4)));
    for (const std::string &p : {std::string("shmadmin"), std::string("shmclock")})
        fs::create_symlink(bin_dir() + "/" + p, r.path("bin/" + p), ec);
    fs::create_symlink(bin_dir() + "/shmclock", r.path("bin/shmclock" VSE_RELEASE), ec);
    auto a = run_program(r.path("bin/shmadmin"), {"-i"}, "", {{"VSE", r.root()}});
    if (a.status != 0) {
        error_ = "shmadmin -i failed (" + std::to_string(a.status) + "): " + a.err;
        return;
    }
    // Set only after shmadmin -i succeeded; this flag is what makes the destructor run shmadmin
    // -k.
    area_ = true;
    ok_ = true;
}

// The body runs before vroot_ is destroyed, so the root and its bin/shmadmin link still exist
// here. VicRoot's own cleanup does nothing for this area because its flag stayed false. Without an
// area the leak checks are skipped too.
DbRoot::~DbRoot()
{
    if (area_) {
        auto k = run_program(root().path("bin/shmadmin"), {"-k"}, "", {{"VSE", root().root()}});
        EXPECT_EQ(k.status, 0) << "shmadmin -k: " << k.err;
        EXPECT_EQ(sysv_ids("shm"), shm_before_) << "shared-memory segments left behind";
        EXPECT_EQ(sysv_ids("sem"), sem_before_) << "semaphore sets left behind";
    }
}

std::string DbRoot::database() const { return root().path("db/informix/" + group_ + ".db"); }

void DbRoot::domains(const std::string &package, const std::string &text) const
{
    root().write("obj/d" + package + ".pd/d" + package + ".pd", text);
}

void DbRoot::table_dump(const std::string &table, const std::string &text) const
{
    // The folder takes the first five characters of the table name: "xqaud110" goes to
    // obj/dxqaud/dxqaud110.
    root().write("obj/d" + table.substr(0, 5) + "/d" + table, text);
}

// Call it after the constructor, because it replaces the table definitions and ipc_info written
// there. The result is that of the last step, creating the table.
bool DbRoot::audit_setup(std::string *error)
{
    // Pads to the 17 characters of a key field: "xqaud110.trid" has 13 and gets 4 spaces. A name
    // must not be longer than 17, as the unsigned subtraction would wrap.
    auto nm = [](const std::string &n) { return n + std::string(17 - n.size(), ' '); };
    // The notification table itself is not audited.
    root().write("lib/tabledef6.2", "xqaud::informix(" + group_ + ")\n*::informix(" + group_ + "):Y\n");
    // The file is written whole, so the informix line has to be repeated beside the new audit
    // line.
    root().write("lib/ipc_info", "informix p " + bin_dir() + "/dbdrv_ifx\naudit p " + bin_dir() + "/dbdrv_aud\n");
    root().write("lib/auditdef6.2", "*:*:" + root().root() + "/audit/#\n");
    root().write("lib/audit_spec", "");
    domains("xq", "D\n:NAME:xqtrid\n:TYPE:s\n:CLEN:20\nD\n:NAME:xqtsnr\n:TYPE:i\n"
                  "D\n:NAME:xqsess\n:TYPE:s\n:CLEN:13\nD\n:NAME:xquser\n:TYPE:s\n:CLEN:8\n"
                  "D\n:NAME:xqcomt\n:TYPE:k\nD\n:NAME:xqtabl\n:TYPE:s\n:CLEN:8\n"
                  "D\n:NAME:xqcomp\n:TYPE:i\nD\n:NAME:xqseqn\n:TYPE:i\nD\n:NAME:xqtrof\n:TYPE:l\n");
    std::string dump;
    // Each suffix serves twice: "trid" gives the field xqaud110.trid and its domain xqtrid. The
    // list must therefore match the domain names above, and the columns created below.
    for (const char *f : {"trid", "tsnr", "sess", "user", "comt", "tabl", "comp", "seqn", "trof"})
        dump += std::string("F\n:NAME:xqaud110.") + f + "\n:DOMA:xq" + f + "\n";
    // The padded names are joined without a separator. The two key fields are the same as the
    // unique columns passed to create_table.
    dump += "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + nm("xqaud110.trid") + nm("xqaud110.tsnr") + "\n";
    table_dump("xqaud110", dump);
    return create_table("xqaud110", 0,
                        "t_trid text, t_tsnr integer, t_sess text, t_user text, t_comt integer, t_tabl text, "
                        "t_comp integer, t_seqn integer, t_trof integer",
                        "t_trid, t_tsnr", error);
}

// Switches a root that the constructor set up from informix to oracle by replacing the table
// definitions and ipc_info. Returns an empty string on success, otherwise the reason.
std::string DbRoot::oracle(const std::string &library, const std::string &ocidb) const
{
    const VseRoot &r = root();
    std::string home = r.path("orahome");
    std::error_code ec;
    fs::create_directories(home + "/lib", ec);
    // This call resets ec, so a lib folder that could not be created shows up here as a failed
    // copy.
    fs::copy_file(library, home + "/lib/libclntsh.so", fs::copy_options::overwrite_existing, ec);
    if (ec) return "copy of the library: " + ec.message();
    auto c = run_program(ocidb, {"create", home, "ORCL"}, "manager\n");
    if (c.status != 0) return "ocidb create: " + c.err;
    // The first input line answers the password prompt and the SQL follows. The passwords given to
    // the two users must equal the clear texts scrambled below.
    auto s = run_program(ocidb, {"run", home, "ORCL", "system"},
                         "manager\nCREATE USER " + group_ + " IDENTIFIED BY owner;\nCREATE USER " + user_ +
                             " IDENTIFIED BY dbsecret;\nCREATE ROLE R_" + group_ + ";\n");
    if (s.status != 0) return "ocidb users: " + s.err;
    std::string error, user_pw, group_pw;
    if (!scrambled("dbsecret", &user_pw, &error) || !scrambled("owner", &group_pw, &error)) return error;
    r.write("lib/tabledef" VSE_RELEASE, "*::oracle(" + group_ + ")\n");
    r.write("lib/ipc_info", "oracle p " + bin_dir() + "/dbdrv_ora\n");
    r.write("lib/ora/ora_users", user_ + ":" + user_ + ":" + user_pw + ":" + group_ + "\n");
    r.write("lib/ora/ora_groups", group_ + ":" + group_pw + "\n");
    r.write("lib/ora/ora_storage", "");
    r.write("lib/defaults/db_resource", "oracle_home: " + home + "\noracle_service_name: ORCL\n");
    return "";
}

bool DbRoot::link_program(const std::string &name) const
{
    std::error_code ec;
    fs::create_symlink(bin_dir() + "/" + name, root().path("bin/" + name), ec);
    // A link left by an earlier call makes create_symlink fail, yet counts as success as long as
    // its target exists.
    return !ec || fs::exists(root().path("bin/" + name));
}

bool DbRoot::create_table(const std::string &table, int company, const std::string &columns,
                          const std::string &unique, std::string *error) const
{
    char code[8];
    // Company 0 becomes "000", so table xqaud110 is created as txqaud110000.
    std::snprintf(code, sizeof code, "%03d", company);
    std::string name = "t" + table + code;
    std::string text = "create table " + name + " (" + columns + ");";
    if (!unique.empty()) text += "create unique index " + name + "_1 on " + name + " (" + unique + ");";
    auto r = sql(text);
    if (r.status != 0 && error) *error = r.err;
    return r.status == 0;
}

ProgramResult DbRoot::sql(const std::string &text) const
{
    // A driver that is still ending after its program (its connection closed,
    // its last transaction being rolled back) may hold the database a moment
    // longer: sqlite3 waits for it instead of answering "database is locked".
    return run_program("/usr/bin/sqlite3", {"-cmd", ".timeout 20000", database(), text});
}

ProgramResult DbRoot::compile(const std::string &object, const std::string &source) const
{
    // The source lands in the src folder, where vic also runs, so plain file names are enough on
    // its command line.
    vroot_.source(object + ".4gl", source);
    return vroot_.vic({"-o", object, object + ".4gl"});
}

ProgramResult DbRoot::vshell(const std::string &object, std::string *messages, std::string *log_text,
                             const std::map<std::string, std::string> &env, int timeout) const
{
    std::string log = root().path("tmp/run.log");
    // Removes the log of an earlier run so that its messages cannot be taken for this one's.
    std::remove(log.c_str());
    // "sh" fills $0 and the src folder $1; shift drops the folder and exec replaces the shell with
    // vshell, so the status is the program's own. If cd fails, vshell is not started.
    auto r = run_program("/bin/sh",
                         {"-c", "cd \"$1\" && shift && exec \"$@\"", "sh", root().path("src"), bin_dir() + "/vshell",
                          "-server", "-install", "-logfile", log, "-keeplog", object},
                         "", env, timeout);
    std::string text = root().read("tmp/run.log");
    if (log_text) *log_text = text;
    if (messages) {
        messages->clear();
        // Captures all that follows the parenthesised five-digit number, further colons included:
        // "S:0000001:a:b:(00000):x:y" yields "x:y". Lines of another shape are left out of
        // *messages but remain in *log_text.
        static const std::regex line(R"(^S:\d{7}:[^:]*:[^:]*:\(\d{5}\):(.*)$)");
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            // A last line without a newline is still examined; start then passes the end of the
            // text and the loop stops.
            if (end == std::string::npos) end = text.size();
            std::string one = text.substr(start, end - start);
            std::smatch m;
            if (std::regex_match(one, m, line)) *messages += m[1].str() + "\n";
            start = end + 1;
        }
    }
    return r;
}

std::string DbRoot::driver_log() const
{
    std::string out;
    std::error_code ec;
    // With ec given, a missing log folder yields no entries and so an empty result. The order of
    // the files is unspecified.
    for (const auto &e : fs::directory_iterator(root().path("log"), ec)) {
        std::string name = e.path().filename().string();
        if (name != "log.informix" && name.find("dbdrv") == std::string::npos && name.find("dbs") == std::string::npos)
            continue;
        out += "log/" + name + ":\n" + root().read("log/" + name);
    }
    return out;
}

}  // namespace vse_test
