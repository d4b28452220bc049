// Shell lookup of the pseudo-terminal support. The directories of the
// search path are split from PATH once and kept; a shell counts as runnable
// when it is a regular file this process may execute.
#include "lib/al_1/shell.h"

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

static std::vector<std::string> shell_path_dirs;
static bool shell_path_kept;

static bool shell_runnable(const std::string &path)
{
    struct stat st;
    // A directory passes the execute test too, but cannot be run.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

static bool shell_split_path(void)
{
    const char *path = getvar("PATH");
    if (path == nullptr || *path == '\0')
        return false;
    std::string_view rest(path);
    while (!rest.empty()) {
        size_t colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        // An empty element would otherwise turn into the root directory.
        if (!dir.empty())
            shell_path_dirs.emplace_back(dir);
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
    shell_path_kept = true;
    return true;
}

int check_shell(const char *name)
{
    if (name == nullptr || *name == '\0')
        return -1;
    if (name[0] == '/')
        return shell_runnable(name) ? 0 : -1;
    if (!shell_path_kept && !shell_split_path()) {
        log_mesg(__FILE__, __LINE__, "check_shell", 0, "PATH is not set");
        return -1;
    }
    for (const std::string &dir : shell_path_dirs)
        if (shell_runnable(dir + "/" + name))
            return 0;
    return -1;
}

const char *get_shell(void)
{
    static const char *const shells[] = {"/bin/sh", "/bin/ksh", "/usr/bin/sh", "sh", "ksh"};
    for (const char *shell : shells)
        if (check_shell(shell) == 0)
            return shell;
    return "";
}
