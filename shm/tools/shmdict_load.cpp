// shmdict_load: fills the shared-memory area with what many processes would
// otherwise each read from disk: compiled 4GL objects and the compiled
// character sets, named one a line in $VSE/lib/srdd_tab<release>, each
// registered where the VM's loader looks (the static object directory with
// SHMTYPE=static, else the shared data store keyed by file identity and
// modification stamp), and lists what the area holds.
//
// An object's stored checksum is verified and the object read and checked
// whole by the VM's own loader (counts, offsets, code) before one byte goes
// into the area, and is copied by the loader's one writer of area entries;
// a damaged object is reported and skipped. Dictionary dumps (domain lists and table dumps) are read by
// the dictionary's readers straight into the area, where every process's
// dictionary finds them first.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "headers/objfile.h"
#include "lib/al_1/base.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/rstream.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/table.h"
#include "lib/al_1/user.h"
#include "lib/mb/zss_locale.h"
#include "lib/qpd/qpd.h"
#include "mir/mir/loader.h"
#include "mir/mir/symbol.h"
#include "shm/shm.h"
#include "shm/shmdir.h"
#include "shm/tools/shmdict_load.h"

static constexpr size_t LOAD_LINE_MAX = 255;

static bool load_verbose = false;
static bool load_no_zss = false;

const char *ShmLoadStatusString(int status)
{
    switch (status) {
    case 0: return "is loaded";
    case 1: return "Reload dump";
    case 2: return "was loaded";
    case -2: return "can't be reloaded";
    case -1: return "not loaded";
    default: return "<Unknown status>";
    }
}

// Area allocation that ends the loader when the area is exhausted.
static void *load_brk(size_t size)
{
    void *p = shm_brk(size);
    if (!p) {
        log_mesg(__FILE__, __LINE__, "shm_BREAK", 0, "FATAL ERROR: Not enough shared memory available.");
        exit(1);
    }
    return p;
}

static bool load_static(void) { return shmGetShmType() == SHM_KIND_STATIC; }

// The packages whose domains an object uses (first two letters of each
// domain name), each with its domain list, in the order first used; false
// when the object needs more packages than the list has room for.
static bool load_collect_packages(const LoadedObject *o, std::vector<ShmObjectPackage> &out)
{
    out.clear();
    for (int i = 0; i < o->domain_count; ++i) {
        const char *name = o->domains[i].name;
        if (!name || !name[0] || !name[1]) continue;
        bool known = false;
        for (const ShmObjectPackage &p : out) known = known || (p.package[0] == name[0] && p.package[1] == name[1]);
        if (known) continue;
        char code[3] = {name[0], name[1], '\0'};
        DdDomainList *list = dddomain_list(code);
        if (!list) {
            log_mesg(__FILE__, __LINE__, "register_package()", 0, "Unknown program domain %s", name);
            continue;
        }
        if (out.size() >= size_t(SHM_LOAD_MAX_PACKAGES)) return false;
        ShmObjectPackage p {};
        std::memcpy(p.package, code, sizeof p.package);
        p.domain_list = list;
        out.push_back(p);
    }
    return true;
}

// Puts the package list into the area and hangs it on the loaded object.
static void load_store_packages(ObjectHeaderRecord *entry, const std::vector<ShmObjectPackage> &packages)
{
    auto *record = static_cast<ShmObjectPackageList *>(load_brk(sizeof(ShmObjectPackageList)));
    record->count = int32_t(packages.size());
    record->packages = nullptr;
    if (!packages.empty()) {
        record->packages = static_cast<ShmObjectPackage *>(load_brk(sizeof(ShmObjectPackage) * packages.size()));
        std::memcpy(record->packages, packages.data(), sizeof(ShmObjectPackage) * packages.size());
    }
    entry->object->word = reinterpret_cast<intptr_t>(record);
}

// Whether the object on the stream (read from its start to its end) holds
// the checksum its header states. The VM's loader checks everything else
// of an object; what goes into the area for every process must also be
// the object as it was written.
static bool load_checksum_holds(Stream *s)
{
    std::vector<unsigned char> bytes;
    unsigned char piece[65536];
    int n;
    while ((n = sread_blok(piece, int(sizeof piece), s)) > 0) {
        bytes.insert(bytes.end(), piece, piece + n);
        if (bytes.size() > 0x7fff0000u) return false;
    }
    return objfile_verify_checksum(bytes) == 0;
}

// Reads one object and registers its copy; 0 loaded, 2 skipped as loaded,
// -1 not loaded.
static int read_object_in_shm(const char *pac, const char *name)
{
    std::string logical = strchr(name, '!') || name[0] == '/'
                              ? std::string(name)
                              : "{package=" + std::string(pac) + "}F_OBJ:" + name + ";" + name;
    Stream *s = sopen(logical.c_str(), "r");
    if (!s) {
        fprintf(stderr, "Can't find object (%s) errno %d\n", name, errno);
        return -1;
    }
    char path[STREAM_FNAME_SIZE + 1];
    if (logical[0] == '/' || strchr(name, '!')) snprintf(path, sizeof path, "%s", name);
    else get_last_exploded_fname(path, sizeof path);
    struct stat st {};
    bool stat_ok = stream_fstat(s, &st) == 0;
    if (!load_static()) {
        if (!stat_ok) {
            sclose(s);
            fprintf(stderr, "stream_fstat failed (%s)\n", name);
            return -1;
        }
        if (sds_search(path, &st)) {
            sclose(s);
            if (load_verbose) fprintf(stderr, "object (%s) already loaded; skipped\n", name);
            return 2;
        }
    } else if (shmObjectIsLoaded(pac, name)) {
        sclose(s);
        if (load_verbose) fprintf(stderr, "object (%s) already loaded; skipped\n", name);
        return 2;
    }
    bool sum_ok = load_checksum_holds(s);
    sclose(s);
    if (!sum_ok) {
        fprintf(stderr, "Unable to load object (%s) checksum corrupt\n", name);
        return -1;
    }
    int error = 0;
    // Read by its resolved path: the combination of the list, not the
    // process's, chose the file.
    LoadedObject *o = object_in_core(strchr(name, '!') ? name : path, &error, 1, create_function_symbol,
                                     create_function_arg, 0, 1);
    if (!o) {
        fprintf(stderr, "Unable to load object (%s) checksum corrupt\n", name);
        return -1;
    }
    std::vector<ShmObjectPackage> packages;
    if (!load_collect_packages(o, packages)) {
        fprintf(stderr, "object (%s) uses domains of more than %d packages; skipped\n", name, SHM_LOAD_MAX_PACKAGES);
        mal_free_id(o->memory_id);
        return -1;
    }
    ObjectHeaderRecord *entry = copy_object_to_shm(o, load_brk);
    mal_free_id(o->memory_id);
    if (!entry) return -1;
    load_store_packages(entry, packages);
    if (load_static()) {
        int type = name[0] == 'r' ? SHM_TYPE_OBJECT_R : SHM_TYPE_OBJECT;
        int rc = shmAddObjectToShm(pac, name, path, type, entry);
        if (rc < 0) return rc;
        if (load_verbose) fprintf(stderr, "load object (%s) path (%s)\n", name, path);
        return 0;
    }
    if (sds_add(path, &st, entry)) {
        if (load_verbose) fprintf(stderr, "load object (%s) path (%s)\n", name, path);
    } else if (sds_change(path, &st, entry)) {
        if (load_verbose) fprintf(stderr, "Warning !! reload object (%s) path (%s)\n", name, path);
    } else {
        fprintf(stderr, "object (%s) can't be reloaded; skipped\n", name);
        return -1;
    }
    return 0;
}

// A dictionary dump of the list: read into the area by the dictionary's
// own readers, which put the model there through the loader's allocator.
static void load_dump(const char *pac, const char *line)
{
    size_t n = strlen(line);
    bool domains = n == 6 && strcmp(line + 3, ".pd") == 0;
    const char *what = domains ? "domain" : "ddtable";
    int rc = domains ? read_dd_domain_list_in_sds(pac, line) : read_dd_table_in_sds(pac, line);
    switch (rc) {
    case -2:
        log_mesg(__FILE__, __LINE__, domains ? "Read domain" : "Read ddtable", 0, "%s dump (%s) can't be reloaded\n",
                 domains ? "Domain" : "ddtable", line);
        break;
    case -1:
        log_mesg(__FILE__, __LINE__, domains ? "Read domain" : "Read ddtable", 0, "%s dump '%s' not loaded\n", what,
                 line);
        break;
    case 0:
        if (load_verbose) fprintf(stderr, "%s dump '%s' is loaded\n", what, line);
        break;
    case 1:
        if (load_verbose) fprintf(stderr, "Warning !! Reload %s dump (%s)\n", what, line);
        break;
    case 2:
        if (load_verbose) fprintf(stderr, "%s dump '%s' was loaded\n", what, line);
        break;
    default: break;
    }
}

// Switches the package combination of the following lines, also for this
// process's own lookups through the file-device tables.
static void load_set_package(const char *value, char *pac, size_t size)
{
    while (*value == ' ' || *value == '\t') ++value;
    std::string v(value);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
    snprintf(pac, size, "%s", v.c_str());
    snprintf(user_info.pacc, sizeof user_info.pacc, "%s", pac);
    char buffer[32];
    shmNewPackage(("package=" + std::string(user_info.pacc)).c_str(), buffer, sizeof buffer);
}

// One line of the list; the line is complete and at most 255 characters.
static void load_line(const char *raw, char *pac, size_t pac_size)
{
    const char *line = raw;
    if (!load_static()) {
        while (*line == ' ' || *line == '\t') ++line;
        if (!*line || *line == '#') return;
    }
    if (strncmp(line, "package=", 8) == 0) {
        load_set_package(line + 8, pac, load_static() ? 9 : pac_size);
        return;
    }
    if (strchr(line, '!') || line[0] == 'o' || line[0] == 'r' || (!load_static() && line[0] == '/')) {
        read_object_in_shm(pac, line);
        return;
    }
    if (line[0] == 'd') {
        load_dump(pac, line);
        return;
    }
    if (!load_static()) fprintf(stderr, "line '%s' skipped\n", line);
}

static int ShmLoadAll(void)
{
    init_object_flags();
    init_dll__hash_tables();
    void **root_slot = &vshellptrs[SHM_SLOT_OBJECTS];
    if (load_static()) {
        if (!shmInitGlobals(load_brk, root_slot)) return -1;
    } else {
        sds_set_alloc(load_brk);
        sds_set_base(static_cast<SdsDeviceNode *>(shm_slot_get(SHM_SLOT_OBJECTS)));
    }
    // The dictionary of the dumps is built in the area itself.
    init_global_dd(load_brk);
    std::string list = std::string(get_vse()) + "/lib/srdd_tab" + get_release();
    FILE *f = fopen(list.c_str(), "r");
    if (!f) log_mesg(__FILE__, __LINE__, "SHM", 0, "Error in reading '%s': Error %d", list.c_str(), errno);
    if (load_static()) {
        struct stat st {};
        if (f && fstat(fileno(f), &st) != 0) {
            log_mesg(__FILE__, __LINE__, "SHM", 0, "fstat() failed: Error %d", errno);
            fclose(f);
            return -2;
        }
        shmdictLoadNodeArrays(f ? (long)st.st_size : 0);
    }
    if (!load_no_zss) ZSSload_in_shared_memory(load_verbose ? 1 : 0);
    char pac[32];
    snprintf(pac, sizeof pac, "%s", user_info.pacc);
    char line[LOAD_LINE_MAX + 2];
    int number = 0;
    while (f && fgets(line, sizeof line, f)) {
        ++number;
        size_t n = strlen(line);
        if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
        else if (!feof(f)) {
            // Longer than a list line may be: reported, and the rest skipped.
            fprintf(stderr, "line %d longer than %zu characters skipped\n", number, LOAD_LINE_MAX);
            int c;
            while ((c = fgetc(f)) != EOF && c != '\n') {
            }
            continue;
        }
        if (n > 0 && line[n - 1] == '\r') line[--n] = '\0';
        load_line(line, pac, sizeof pac);
    }
    if (f) fclose(f);
    if (!load_static()) {
        SdsDeviceNode *root = nullptr;
        sds_get_base(&root);
        shm_slot_set(SHM_SLOT_OBJECTS, root);
    }
    return 0;
}

// ------------------------------------------------------------------ listing

static bool load_is_object(const char *path, const void *value)
{
    const char *base = strrchr(path, '/');
    base = base ? base + 1 : path;
    if (base[0] == 'o' || strchr(path, '!')) return true;
    auto *h = static_cast<const ObjectHeaderRecord *>(value);
    return h && (memcmp(h->file.magic, "[_vic_obj_]", 11) == 0 || memcmp(h->file.magic, "[_vic_dll_]", 11) == 0);
}

static void load_list_one(const char *path, const void *value)
{
    const char *base = strrchr(path, '/');
    base = base ? base + 1 : path;
    if (base[0] == 'd') {
        size_t n = strlen(base);
        fprintf(stderr, n > 3 && strcmp(base + n - 3, ".pd") == 0 ? "Domain dump '%s'\n" : "Table dump '%s'\n", base);
        return;
    }
    if (load_is_object(path, value)) print_header(static_cast<const ObjectHeaderRecord *>(value));
}

static void load_list_static(void *, const char *path, const char *, const char *, void *entry, int type)
{
    if (type == SHM_TYPE_OBJECT || type == SHM_TYPE_OBJECT_R) print_header(static_cast<ObjectHeaderRecord *>(entry));
    else if (type == SHM_TYPE_DOMAINS || type == SHM_TYPE_TABLE) load_list_one(path, entry);
}

static void load_list_sds(const char *name, const struct stat *, void *value)
{
    // Character sets share the store; only objects and dumps are listed.
    const char *base = strrchr(name, '/');
    base = base ? base + 1 : name;
    if (base[0] == 'd' || load_is_object(name, nullptr) ||
        (value && memcmp(static_cast<const ObjectHeaderRecord *>(value)->file.magic, "[_vic_", 6) == 0))
        load_list_one(name, value);
}

static void ShmListAll(void)
{
    fprintf(stderr, "Srdd Contents\n");
    int old = log_set_dest(LOG_DEST_STDERR);
    if (load_static()) {
        if (shmSetShmContents(&vshellptrs[SHM_SLOT_OBJECTS])) SshmLoop(load_list_static, nullptr);
    } else {
        sds_set_base(static_cast<SdsDeviceNode *>(shm_slot_get(SHM_SLOT_OBJECTS)));
        sds_loop(load_list_sds);
    }
    log_set_dest(old);
}

static int load_usage(const char *argv0, int status)
{
    fprintf(stderr,
            "usage: %s [-liptv]\n\t-l:\tshow information while loading\n\t-i:\tinitialize (load)\n\t-p:\tshow list "
            "of objects in shared memory\n\t-t:\tdo not load ZSS data in shared memory\n\t-v:\tprint version\n",
            argv0);
    return status;
}

int main(int argc, char **argv)
{
    if (argc < 2) return load_usage(argv[0], 0);
    bool load = false, list = false;
    int c;
    while ((c = getopt(argc, argv, "liptuUvV")) != -1) {
        switch (c) {
        case 'l': load_verbose = true; break;
        case 'i': load = true; break;
        case 'p': list = true; break;
        case 't': load_no_zss = true; break;
        case 'u':
        case 'U': return load_usage(argv[0], 0);
        case 'v':
        case 'V': print_version(0); return 0;
        default: return load_usage(argv[0], 1);
        }
    }
    log_set_progname(argv[0], LOG_DEST_FILE | LOG_DEST_STDERR);
    if (init_user() != 0) {
        fprintf(stderr, "Error in init_user\n");
        return 1;
    }
    if (link_shm_nolog() != 0) {
        fprintf(stderr, "Link to Shared Memory failed: error errno %d shm_errno %d\n", errno, shm_errno);
        return 1;
    }
    if (load) ShmLoadAll();
    if (list) ShmListAll();
    unlink_shm();
    return 0;
}
