// Unicode mapping tables: the loader of the per-set native-to-Unicode and
// Unicode-to-native tables, into the process or into the shared-memory area.
//
// Owns pNat2Uni and pUni2Nat. A loaded table always has 65536 entries (the
// file's 65535 and a zero entry for 0xFFFF), so that any 16-bit code indexes
// it. A table shared through the area is only read once it is registered.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include "lib/mb/zss_hooks.h"
#include "lib/mb/zss_locale.h"
#include "lib/mb/zss_unicode.h"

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

// Copies `len` bytes of big-endian entries from `from` to `to` (the same
// place or apart) in native order, a word at a time: a loop the compiler turns
// into vector shuffles (it runs at every start). An odd last byte is copied
// as it is.
void uni_store(unsigned char *to, const unsigned char *from, int len) {
    const size_t words = size_t(len) / 2;
    for (size_t k = 0; k < words; ++k) {
        uint16_t w;
        std::memcpy(&w, from + 2 * k, 2);
        if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap16(w);
        std::memcpy(to + 2 * k, &w, 2);
    }
    if (len & 1) to[len - 1] = from[len - 1];
}

}  // namespace

int UNIread_mapping_table(char *path, int to_shared, int verbose, int direction) {
    if (!path) return -1;
    const ZssShmHooks *area = zss_shm();
    const bool attached = area->linked() > 0;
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
        void *found = area->find(path, &status);
        if (found) {
            ZSSset_shared(1);
            if (DEBUG_LEVEL & DBG_MULTIBYTE) std::fprintf(stderr, "UNI: Found unicode mapping table\n");
            if (verbose) std::fprintf(stderr, "UNI: unicode mapping table already loaded\n");
            target = static_cast<uint16_t *>(found);
            return 0;
        }
    }
    if (verbose) std::fprintf(stderr, "UNI: loading mapping tables... \n");
    if (shared) ZSSset_alloc(area->allocate);

    // The process's own allocation comes zero-filled and untouched; a table
    // holds mostly zeros (a one-byte set maps 256 codes of 65536), so only
    // the file's blocks with a mapping are written into it, through a small
    // buffer: the table's other pages are never touched. A shared table is
    // written whole.
    const bool zeroed = !shared && sMallocFun == zss_malloc;
    auto *table = static_cast<uint16_t *>(ZSSmalloc(UNI_TABLE_MEMORY_ENTRIES * sizeof(uint16_t)));
    if (!table) return -1;
    auto *bytes = reinterpret_cast<unsigned char *>(table);
    int got = 0;
    if (zeroed) {
        constexpr int block = 4096;
        alignas(16) unsigned char buffer[4 * block];
        while (got < UNI_TABLE_FILE_BYTES) {
            int n = sread_blok(buffer, std::min<int>(int(sizeof buffer), UNI_TABLE_FILE_BYTES - got), s);
            if (n <= 0) break;
            for (int at = 0; at < n; at += block) {
                int len = std::min(block, n - at);
                const unsigned char *b = buffer + at;
                bool empty = b[0] == 0 && std::memcmp(b, b + 1, size_t(len - 1)) == 0;
                if (!empty) uni_store(bytes + got + at, b, len);
            }
            got += n;
        }
    } else {
        // The file is read into the table's own memory and converted in place.
        got = sread_blok(bytes, UNI_TABLE_FILE_BYTES, s);
        if (got < 0) got = 0;
        uni_store(bytes, bytes, got);
    }
    // An odd last byte is no complete entry: it must not stay as half of one.
    if (got & 1) bytes[got - 1] = 0;
    if (got < UNI_TABLE_FILE_BYTES) {
        std::fprintf(stderr, "UNI: Unable to read mapping table. \n");
        if (!zeroed) std::memset(bytes + (got & ~1), 0, size_t(UNI_TABLE_MEMORY_ENTRIES * 2 - (got & ~1)));
    }
    table[UNI_LEAD_MARK] = 0;

    if (shared) area->add(path, &status, table);
    target = table;
    return 0;
}
