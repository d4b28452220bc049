// Shared-library interface (see shlib.h).
//
// Owns the first directory and the added directories of the search path
// (own-group texts, replaced as a whole) and the flag that the library
// directory has been handed to setSystemVarsEx. The search path is built
// anew for every search; only absolute directories of it are searched, so
// that no library is ever taken from wherever the process happens to run.
#include "lib/al_1/shlib.h"

#include "lib/al_1/base.h"
#include "lib/al_1/debug.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <string_view>
#include <unistd.h>

static constexpr int sxl_text_flags = 50;        // own group, freeable, zero-filled
static constexpr size_t sxl_name_max = 1023;     // searched file names and copied values
static constexpr size_t sxl_dotpath_max = 255;   // a path prefixed with "./"
static constexpr size_t sxl_libdir_part_max = 2047;

static char *sFirstLibPath;
static char *sAddedLibPath;
static bool sxl_libdir_exported;
// Text of the loader's last failure: dlerror() forgets it once read.
static std::string sxl_last_error;

static void sxl_note_error(void)
{
    const char *e = dlerror();
    sxl_last_error = e ? e : "";
}

static void *sxl_dlopen(const char *file)
{
    void *h = dlopen(file, RTLD_NOW | RTLD_GLOBAL);
    if (!h) {
        int saved = errno;
        sxl_note_error();
        errno = saved;
    }
    if (DEBUG_LEVEL & DBG_OPEN) std::fprintf(stderr, "sxl_open(%s) (errno=%d)\n", file, errno);
    return h;
}

// The library directory: VSE_SHLIB (and VSE_LIB_PATH behind it when that
// differs), else VSE_LIB_PATH, else $VSE/shlib; may hold several entries.
static std::string sxl_library_dir(void)
{
    const char *shlib = getvar("VSE_SHLIB");
    const char *libpath = getvar("VSE_LIB_PATH");
    std::string dir;
    if (shlib) {
        dir = shlib;
        if (libpath && std::strcmp(libpath, shlib) != 0) {
            dir += ':';
            dir += std::string_view(libpath).substr(0, sxl_libdir_part_max);
        }
    } else if (libpath) {
        dir = libpath;
    } else {
        const char *root = get_vse();
        if (root && *root) dir = std::string(root) + "/shlib";
    }
    if (!dir.empty() && !sxl_libdir_exported) {
        sxl_libdir_exported = true;
        setSystemVarsEx(dir.c_str(), 1);
    }
    return dir;
}

// The search path: first directory, library directory and LD_LIBRARY_PATH,
// added directories, "/usr/lib"; every part followed by ':'.
static std::string sxl_search_path(void)
{
    std::string path;
    auto add = [&path](std::string_view part) {
        if (part.empty()) return;
        path += part;
        path += ':';
    };
    if (sFirstLibPath) add(sFirstLibPath);
    std::string dir = sxl_library_dir();
    const char *env = getvar("LD_LIBRARY_PATH");
    if (env) {
        if (dir.empty() || std::string_view(env).starts_with(dir)) {
            add(env);
        } else {
            add(dir);
            add(env);
        }
    } else {
        add(dir);
    }
    if (sAddedLibPath) add(sAddedLibPath);
    path += "/usr/lib";
    return path;
}

// Searches `name` along the search path and loads the first readable,
// executable file of an absolute directory, else the name itself through
// the loader's own search. 0 (handle set on success, null when no
// directory held the file and the bare name did not load), -1 when a file
// found in a directory failed to load.
static int SearchAndLoad(const char *name, const char *rest, void **handle)
{
    (void)rest;
    *handle = nullptr;
    std::string search = sxl_search_path();
    if (DEBUG_LEVEL & DBG_OPEN) std::fprintf(stderr, "sxl_open(%s), searching with path '%s'\n", name, search.c_str());

    std::string file;
    bool found = false;
    for (size_t start = 0; start <= search.size() && !found;) {
        size_t end = search.find(':', start);
        if (end == std::string::npos) end = search.size();
        std::string_view dir(search.data() + start, end - start);
        start = end + 1;
        if (dir.empty() || dir[0] != '/') continue;   // relative directories are never searched
        std::string candidate = std::string(dir) + "/" + name;
        if (candidate.size() > sxl_name_max) continue;
        if (access(candidate.c_str(), R_OK | X_OK) == 0) {
            file = candidate;
            found = true;
        }
    }
    if (!found) file = name;

    *handle = sxl_dlopen(file.c_str());
    if (*handle) {
        if (DEBUG_LEVEL & DBG_FILES) std::fprintf(stderr, "sxl_open(%s) OK\n", file.c_str());
        return 0;
    }
    if (!found) return 0;
    if (!sxl_last_error.empty())
        log_mesg(__FILE__, __LINE__, "shl", 0, "Load of shared library failed '%s'\n'%s'\n", file.c_str(),
                 sxl_last_error.c_str());
    return -1;
}

// Searches the file "lib<stem>.<suffix>" made of `short_name` cut at its first '!'.
static int sxl_search_short(std::string_view short_name, const char *suffix, void **handle)
{
    size_t bang = short_name.find('!');
    std::string_view stem = short_name.substr(0, bang);
    std::string file = "lib" + std::string(stem) + "." + suffix;
    if (file.size() > sxl_name_max) {
        *handle = nullptr;
        sxl_last_error = "name too long";
        return 0;
    }
    const char *rest = bang == std::string_view::npos ? nullptr : short_name.data() + bang + 1;
    return SearchAndLoad(file.c_str(), rest, handle);
}

SharedLibrary sxl_load(const char *path, const char *var, int flags)
{
    void *handle = nullptr;
    sxl_last_error.clear();
    const char *value = var && *var ? getvar(var) : nullptr;
    if (value && !*value) value = nullptr;
    std::string copy;

    if (value) {
        copy = std::string_view(value).substr(0, sxl_name_max);
        if (copy.find('/') != std::string::npos) SearchAndLoad(copy.c_str(), nullptr, &handle);
        else sxl_search_short(copy, "so", &handle);
    } else if (path && *path) {
        bool has_slash = std::strchr(path, '/') != nullptr;
        if (flags & SXL_LOAD_PATH) {
            if (access(path, R_OK | X_OK) == 0) {
                handle = sxl_dlopen(path);
                // A plain name is looked for by the loader along its own
                // directories; the file that passed the test is in the working one.
                if (!handle && !has_slash && std::strlen(path) + 2 <= sxl_dotpath_max) {
                    std::string dotted = std::string("./") + path;
                    handle = sxl_dlopen(dotted.c_str());
                }
            }
            if (handle) return handle;
            log_mesg(__FILE__, __LINE__, "shl", 0, "Load of shared library failed '%s'; %s\n", path,
                     sxl_last_error.c_str());
        }
        if ((flags & SXL_LOAD_SEARCH) && !has_slash) {
            if (sxl_search_short(path, "so", &handle) == 0 && !handle) sxl_search_short(path, "a", &handle);
        }
    }

    if (handle) return handle;
    log_mesg(__FILE__, __LINE__, "shl", 0, "Load of shared library failed '%s','%s'; %s\n", path ? path : "NULL",
             value ? copy.c_str() : (var ? var : "-"), sxl_last_error.c_str());
    return nullptr;
}

SharedLibrary sxl_open(const char *path, const char *var) { return sxl_load(path, var, SXL_LOAD_SEARCH); }

SharedLibrary sxl_access(const char *path, const char *var)
{
    al_disable_log_mesg();
    SharedLibrary handle = sxl_open(path, var);
    al_enable_log_mesg();
    return handle;
}

void *sxl_sym(SharedLibrary handle, const char *name)
{
    void *address = nullptr;
    const char *error = "no library";
    // A null handle would make the loader search the whole process.
    if (handle && name) {
        dlerror();
        address = dlsym(handle, name);
        if (!address) error = dlerror();
    }
    if (!address)
        log_mesg(__FILE__, __LINE__, "shl", 0, "Load of symbol failed '%s' (%s)\n", name ? name : "NULL",
                 error ? error : "NULL");
    return address;
}

void *sxl_trysym(SharedLibrary handle, const char *name)
{
    al_disable_log_mesg();
    void *address = sxl_sym(handle, name);
    al_enable_log_mesg();
    return address;
}

int sxl_close(SharedLibrary handle)
{
    if (!handle) return 0;
    return dlclose(handle);
}

void sxl_1st_libpath(const char *dir)
{
    if (sFirstLibPath) mal_free(sFirstLibPath);
    sFirstLibPath = dir && *dir ? mal_strsave(dir, sxl_text_flags, 0) : nullptr;
}

void sxl_addlibpath(const char *dir)
{
    if (!dir) return;
    std::string joined = sAddedLibPath && *sAddedLibPath ? std::string(sAddedLibPath) + ":" + dir : std::string(dir);
    if (sAddedLibPath) mal_free(sAddedLibPath);
    sAddedLibPath = mal_strsave(joined.c_str(), sxl_text_flags, 0);
}

void sxl_addenvpath(const char *dir)
{
    if (!dir || !*dir) return;
    const char *old = getenv("LD_LIBRARY_PATH");
    std::string entry = std::string("LD_LIBRARY_PATH=") + dir;
    if (old && *old) {
        entry += ':';
        entry += old;
    }
    // putenv keeps the text itself: it belongs to the environment from now on.
    putenv(mal_strsave(entry.c_str(), sxl_text_flags, 0));
}
