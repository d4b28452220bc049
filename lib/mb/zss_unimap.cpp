// Unicode mapping tables: the loader of the per-set native-to-Unicode and
// Unicode-to-native tables, into the process or into the shared-memory area.
//
// Owns pNat2Uni and pUni2Nat. A loaded table always has 65536 entries (the
// file's 65535 and a zero entry for 0xFFFF), so that any 16-bit code indexes
// it. A table shared through the area is only read once it is registered.
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/al_1/debug.h"
#include "lib/al_1/env.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/table.h"
#include "lib/mb/zss_alloc.h"
#include "lib/mb/zss_locale.h"
#include "lib/mb/zss_unicode.h"
#include "shm/shm.h"
#include "shm/shmdir.h"

uint16_t *pNat2Uni = nullptr;
uint16_t *pUni2Nat = nullptr;

namespace {

struct StreamCloser {
    Stream *s;
    ~StreamCloser() {
        if (s) sclose(s);
    }
};

// An override path from the environment is not trusted in a program that
// runs with ids other than its caller's.
bool uni_privileged(void) { return getuid() != geteuid() || getgid() != getegid(); }

// Copies a non-empty override into the caller's path buffer when it fits.
void uni_apply_override(char *path, int direction) {
    if (uni_privileged()) return;
    const char *value = std::getenv(direction == 1 ? "UNI_2_NAT" : "NAT_2_UNI");
    if (!value || !*value) return;
    size_t len = std::strlen(value);
    if (len >= size_t(UNI_PATH_ROOM)) return;
    std::memcpy(path, value, len + 1);
}

}  // namespace

int UNIread_mapping_table(char *path, int to_shared, int verbose, int direction) {
    if (!path) return -1;
    const bool attached = shm_linked() > 0;
    uint16_t *&target = direction == 1 ? pUni2Nat : pNat2Uni;
    target = nullptr;
    uni_apply_override(path, direction);

    // LOAD_UNI_MAP asks for a shared load; without an attached area there is
    // nothing to share, and the table is loaded into the process instead.
    const bool shared = (to_shared || std::getenv("LOAD_UNI_MAP")) && attached;

    Stream *s = open_vse_file_ext("%s", "rb", path);
    if (!s) return -1;
    StreamCloser closer{s};
    struct stat status;
    int fd = sfileno(s);
    if (fd < 0 || fstat(fd, &status) != 0) return -1;

    if (to_shared && !attached) {
        if (verbose) std::fprintf(stderr, "UNI: no shared memory available\n");
        return -1;
    }
    if (attached) {
        void *found = shmGetShmType() == 1 ? sds_search(path, &status) : shmGetZssObject(path);
        if (found) {
            ZSSset_shared(1);
            if (DEBUG_LEVEL & DBG_MULTIBYTE) std::fprintf(stderr, "UNI: Found unicode mapping table\n");
            if (verbose) std::fprintf(stderr, "UNI: unicode mapping table already loaded\n");
            target = static_cast<uint16_t *>(found);
            return 0;
        }
    }
    if (verbose) std::fprintf(stderr, "UNI: loading mapping tables... \n");
    if (shared) ZSSset_alloc(shm_brk);

    auto *table = static_cast<uint16_t *>(ZSSmalloc(UNI_TABLE_MEMORY_ENTRIES * sizeof(uint16_t)));
    if (!table) return -1;
    // The file is read into the table's own memory and converted in place.
    auto *bytes = reinterpret_cast<unsigned char *>(table);
    int got = sread_blok(bytes, UNI_TABLE_FILE_BYTES, s);
    if (got < 0) got = 0;
    // Entries are big-endian in the file: swapped a word at a time, a loop
    // the compiler turns into vector shuffles (it runs at every start).
    if constexpr (std::endian::native == std::endian::little) {
        const size_t words = size_t(got) / 2;
        for (size_t k = 0; k < words; ++k) table[k] = __builtin_bswap16(table[k]);
    }
    // An odd last byte is no complete entry: it must not stay as half of one.
    if (got & 1) bytes[got - 1] = 0;
    if (got < UNI_TABLE_FILE_BYTES) {
        std::fprintf(stderr, "UNI: Unable to read mapping table. \n");
        std::memset(bytes + (got & ~1), 0, size_t(UNI_TABLE_MEMORY_ENTRIES * 2 - (got & ~1)));
    }
    table[UNI_LEAD_MARK] = 0;

    if (shared) {
        if (shmGetShmType() == 1) {
            sds_add(path, &status, table);
        } else {
            std::string file = std::string(get_vse()) + "/" + path;
            shmAddObjectToShm(nullptr, path, file.c_str(), SHM_TYPE_ZSS, table);
        }
    }
    target = table;
    return 0;
}
