// Host and installation facts for 4GL programs.
//
// Texts are read as zero-terminated copies; a text longer than the buffer
// the operation allows is refused (ENAMETOOLONG in the error variable), never
// cut. Results that are texts go to the string work area.
#include "mir/mir/bi_host.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/base.h"
#include "lib/al_1/debug.h"
#include "lib/al_1/env.h"
#include "lib/al_1/passwd.h"
#include "lib/al_1/path.h"
#include "lib/al_1/resource.h"
#include "lib/al_1/user.h"
#include "lib/hal/hal.h"
#include "lib/nw_1/asm.h"
#include "mir/ds_link/ds_dispatch.h"
#include "mir/mir/process.h"
#include "mir/mir/value.h"

namespace {

constexpr size_t HOST_DIR_MAX = 1023;
constexpr size_t HOST_FSUM_MAX = 255;
constexpr int HOST_RESOURCE_SIZE = 65536;
// Bits of DEBUG_LEVEL that 4GL programs may not change (the debugger bit among them).
constexpr uint32_t HOST_DEBUG_KEPT = 0xf4444000u;
// Exact complement of HOST_DEBUG_KEPT: together they cover all 32 bits and share none, so a bit
// moved into one has to leave the other.
constexpr uint32_t HOST_DEBUG_OPEN = 0xbbbbfffu;
constexpr uint32_t HOST_DEBUG_UNDER_DEBUGGER = 0x4000u;

// The value itself goes through vm_result_long; the returned 1 tells that a long was set, as 3
// does for a text and 5 for no result.
int host_long(int32_t v)
{
    vm_result_long(v);
    return 1;
}
int host_text(const char *text)
{
    s_assign_top(text ? text : "", -1);
    return 3;
}

// Argument k as a zero-terminated copy; false when absent.
bool host_arg(int argc, int k, std::string *out)
{
    // Callers here ignore the returned flag: an absent argument leaves this empty text, which they
    // handle like an empty one.
    out->clear();
    if (k > argc) return false;
    char *text = nullptr;
    int length = 0;
    if (get_sval(vm_arg(k), &text, &length, 1) != 0 || !text) return true;
    // The given length bounds the search for the terminator, and a zero byte before it ends the
    // copy early.
    out->assign(text, strnlen(text, size_t(length > 0 ? length : 0)));
    return true;
}

// Removes trailing blanks only. A name made of blanks becomes empty, which the user, group and
// resource lookups answer without asking the system.
std::string host_strip(std::string s)
{
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

}  // namespace

// Only a terminal name made wholly of digits counts: "12" gives 12, while "pts/3" and an empty
// name give 0.
int vis_ttyname(int)
{
    const char *t = user_info.tty;
    if (!*t) return host_long(0);
    for (const char *p = t; *p; ++p)
        if (*p < '0' || *p > '9') return host_long(0);
    return host_long(int32_t(std::strtol(t, nullptr, 10)));
}

int vis_sttyname(int) { return host_text(get_tty_name()); }

int vis_creat_tmp_file(int argc)
{
    std::string dir;
    host_arg(argc, 1, &dir);
    if (dir.size() > HOST_DIR_MAX) {
        qput_lval(0, ENAMETOOLONG);
        return host_text("");
    }
    char path[1100] = "";
    // The file holds data of one user: nobody else may read it.
    mode_t saved = umask(077);
    int err = creat_tmp_file(dir.c_str(), "tmp", proces_header ? proces_header->pid : 0, path);
    // The mask belongs to the whole VM, so it is put back before the error is looked at and both
    // ways out leave it restored.
    umask(saved);
    if (err) {
        qput_lval(0, err);
        return host_text("");
    }
    return host_text(path);
}

int vis_vse_dir(int) { return host_text(get_vse()); }
int vis_vse_tmp_dir(int) { return host_text(get_vse_tmp()); }
int vis_vse_release(int) { return host_text(get_release()); }
int vis_vse_portset(int) { return host_text(get_version(0)); }

int vis_getenv(int argc)
{
    std::string name;
    host_arg(argc, 1, &name);
    // An unset variable, an empty one and an empty name all give the empty text, so a program
    // cannot tell them apart.
    const char *v = name.empty() ? nullptr : std::getenv(name.c_str());
    return host_text(v ? v : "");
}

// The first source with a non-empty name wins: the VSE_HOSTNAME variable, the "hostname" resource,
// gethostname, then the node name of uname.
int vis_hostname(int)
{
    const char *v = getvar("VSE_HOSTNAME");
    if (v && *v) return host_text(v);
    std::vector<char> res(HOST_RESOURCE_SIZE, '\0');
    if (al_getres_by_name("hostname", res.data()) > 0 && res[0]) return host_text(res.data());
    char name[257] = "";
    // The size passed is one less than the array, which keeps the last byte free for the
    // terminator set below.
    if (gethostname(name, 256) == 0 && name[0]) {
        name[256] = '\0';
        return host_text(name);
    }
    struct utsname u {};
    if (uname(&u) == 0 && u.nodename[0]) return host_text(u.nodename);
    return host_text("");
}

int vis_getcwd(int)
{
    char dir[HOST_DIR_MAX + 1];
    // Cleared so that an old error is not reported as this one; a failure that sets no errno is
    // reported as ERANGE.
    errno = 0;
    if (!HAL_getcwd(dir, sizeof dir)) {
        qput_lval(0, errno ? errno : ERANGE);
        return host_text("");
    }
    return host_text(dir);
}

int os(int) { return host_long(HAL_os()); }

int vshell_pid(int)
{
    // Read at the first call and kept, so later calls make no system call.
    static pid_t pid = getpid();
    return host_long(int32_t(pid));
}

int vis_get_compnr(int) { return host_long(proces_header ? proces_header->company : 0); }

int user_exists(int argc)
{
    std::string name;
    host_arg(argc, 1, &name);
    name = host_strip(name);
    return host_long(name.empty() ? 0 : HAL_user_exists(name.c_str()) ? 1 : 0);
}

int group_exists(int argc)
{
    std::string name;
    host_arg(argc, 1, &name);
    name = host_strip(name);
    return host_long(name.empty() ? 0 : HAL_group_exists(name.c_str()) ? 1 : 0);
}

int is_administrator(int) { return host_long(HAL_is_administrator() ? 1 : 0); }

int vis_fsum(int argc)
{
    std::string text;
    host_arg(argc, 1, &text);
    // A longer text is summed over its first 255 bytes, so two texts that differ only after those
    // give the same result.
    size_t n = text.size() < HOST_FSUM_MAX ? text.size() : HOST_FSUM_MAX;
    return host_long(int32_t(fsum16(text.data(), n)));
}

int vis_get_resource(int argc)
{
    std::string name;
    host_arg(argc, 1, &name);
    name = host_strip(name);
    std::vector<char> value(HOST_RESOURCE_SIZE, '\0');
    // A negative return means failure. Zero is accepted here and gives whatever the zero-filled
    // buffer then holds, whereas vis_hostname goes on to its next source.
    if (name.empty() || al_getres_by_name(name.c_str(), value.data()) < 0) return host_text("");
    return host_text(value.data());
}

int vis_asm_put_instance_id(int argc)
{
    std::string id;
    host_arg(argc, 1, &id);
    int port = argc >= 2 ? get_lval(vm_arg(2)) : 0;
    // Turns the callee's 0 for success into 1 for the program, and everything else into 0. A
    // missing port is passed as 0.
    return host_long(ASM_PutInstanceID(port, 2, id.c_str()) == 0 ? 1 : 0);
}

int app_lock_count_incr(int)
{
    modify_active_applock(1);
    return 5;
}

int app_lock_count_decr(int)
{
    modify_active_applock(2);
    return 5;
}

int set_dbg_opts(int argc)
{
    uint32_t old = uint32_t(DEBUG_LEVEL);
    uint32_t wanted = argc >= 1 ? uint32_t(get_lval(vm_arg(1))) : 0;
    // With old 0x4001 and wanted 0x4002, bit 0x4000 stays from old and 0x2 comes from wanted,
    // which gives 0x4002. The program gets back 0x1, the former value without the kept bits, and
    // can pass it in again to restore its options.
    DEBUG_LEVEL = int32_t((old & HOST_DEBUG_KEPT) | (wanted & HOST_DEBUG_OPEN));
    return host_long(int32_t(old & HOST_DEBUG_OPEN));
}

int get_dbg_opts(int) { return host_long(int32_t(uint32_t(DEBUG_LEVEL) & HOST_DEBUG_OPEN)); }

// Tests a bit outside HOST_DEBUG_OPEN, so set_dbg_opts cannot alter the answer and get_dbg_opts
// does not show it.
int cpu_is_debug(int) { return host_long((uint32_t(DEBUG_LEVEL) & HOST_DEBUG_UNDER_DEBUGGER) ? 1 : 0); }

int CORBA_available(int) { return host_long(0); }

int vis_dummy(int) { return 5; }

int MW_dummy(int) { return host_long(-100); }
