// Compiled character-set file: writer and reader of "lib/zss_c<release>".
//
// Owns the module's current stream and, while a file is read, the table
// being built. The reader never touches `zss` until the whole file has been
// read and checked: the new table is built aside (from the ZSS allocator, in
// process memory or in the shared-memory area) and swapped in at the end, so
// that a damaged or short file leaves the previous table in force. Every
// value is read through one of three checked primitives that notice the end
// of the data, and every count is bounded by the bytes the file still holds
// before anything is allocated for it.
#include "lib/mb/zss_cfile.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "lib/al_1/debug.h"
#include "lib/al_1/env.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/table.h"
#include "lib/mb/zss_alloc.h"
#include "lib/mb/zss_charset.h"
#include "lib/mb/zss_hooks.h"
#include "lib/mb/zss_locale.h"
#include "lib/mb/zss_unicode.h"

enum : uint32_t {
    ZSS_TRACE_BIT = 0x100000,         // text-system bit of DEBUG_LEVEL
    ZSS_ALLOC_RECORD_MIN = 46,        // bytes of an allocation record with empty texts
    ZSS_SET_HEADER_MIN = 8,           // bytes of a set header with empty strings
};

static Stream *zss_stream = nullptr;        // the module's current stream
static ZssSetTable *zss_reading = nullptr;  // the table being read
static bool zss_damaged = false;            // the current read met damage
static int64_t zss_left = 0;                // bytes of the file not read yet

// ------------------------------------------------------------ primitives

int w_ulong(Stream *stream, uint32_t value) {
    unsigned char b[4] = {static_cast<unsigned char>(value >> 24),
                          static_cast<unsigned char>(value >> 16),
                          static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    return swrite_blok(b, 4, stream) == 4 ? 0 : -1;
}

uint32_t r_ulong(Stream *stream) {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) {
        int c = sgetc(stream);
        v = (v << 8) | static_cast<uint32_t>(c < 0 ? 0xFF : c);
    }
    return v;
}

int WRITE_STRING(Stream *stream, const char *text) {
    size_t n = text ? std::strlen(text) : 0;
    if (n && swrite_blok(text, static_cast<int>(n), stream) != static_cast<int>(n)) return -1;
    return sputc(0, stream) < 0 ? -1 : 0;
}

static bool zss_stream_bad(Stream *s) { return (s->flags & (STREAM_EOF | STREAM_ERROR)) != 0; }

static void zss_consume(int64_t n) {
    zss_left -= n;
    if (zss_left < 0 || zss_stream_bad(zss_stream)) zss_damaged = true;
}

static int zss_rd16(void) {
    int v = r_short(zss_stream);
    zss_consume(2);
    return v;
}

static uint32_t zss_rd32(void) {
    uint32_t v = r_ulong(zss_stream);
    zss_consume(4);
    return v;
}

char *READ_STRING(Stream *stream) {
    char buf[ZSS_CFILE_STRING_MAX + 1];
    int n = 0;
    for (;;) {
        int c = sgetc(stream);
        if (c < 0) {
            zss_damaged = true;
            return nullptr;
        }
        if (stream == zss_stream) zss_left--;
        if (c == 0) break;
        if (n >= ZSS_CFILE_STRING_MAX) {
            zss_damaged = true;   // longer than any string the writer produces
            return nullptr;
        }
        buf[n++] = static_cast<char>(c);
    }
    buf[n] = '\0';
    char *copy = ZSSstrsave(buf);
    if (!copy) zss_damaged = true;
    return copy;
}

// --------------------------------------------------------------- writing

static int zss_filled_slots(const ZssSetTable *t) {
    int n = 0;
    for (ZssCharacterSet *s : t->sets)
        if (s) n++;
    return n;
}

int write_hdr_format(void) {
    static const unsigned char zeros[256] = {};
    // The block count is the number of sets actually written, so that the
    // header always agrees with the blocks that follow it.
    if (w_short(zss_stream, ZSS_CFILE_VERSION) < 0) return -1;
    if (w_short(zss_stream, zss_filled_slots(zss)) < 0) return -1;
    for (int i = 0; i < 3; i++)
        if (swrite_blok(zeros, 256, zss_stream) != 256) return -1;
    for (int i = 0; i < 2; i++)
        if (swrite_blok(zeros, 32, zss_stream) != 32) return -1;
    return 0;
}

int write_cs_hdr_format(int n) {
    const ZssCharacterSet *set = zss->sets[n];
    if (w_short(zss_stream, n) < 0) return -1;
    if (w_short(zss_stream, set->allocations ? set->allocation_count : 0) < 0) return -1;
    if (w_short(zss_stream, static_cast<int>(set->max_bytes)) < 0) return -1;
    if (WRITE_STRING(zss_stream, set->name) < 0) return -1;
    return WRITE_STRING(zss_stream, set->description);
}

int write_cs_alloc_format(int n, int i) {
    const ZssAllocation *a = &zss->sets[n]->allocations[i];
    const uint32_t words1[] = {a->first, a->last, a->zss_first, a->zss_last,
                               a->intrinsic_first, a->intrinsic_last};
    for (uint32_t w : words1)
        if (w_ulong(zss_stream, w) < 0) return -1;
    if (w_short(zss_stream, a->bytes) < 0 || w_short(zss_stream, a->setno) < 0) return -1;
    if (w_ulong(zss_stream, a->store) < 0) return -1;
    // The kinds travel sign-extended to 16 bits.
    if (w_short(zss_stream, static_cast<int8_t>(a->in_kind)) < 0) return -1;
    if (w_short(zss_stream, static_cast<int8_t>(a->out_kind)) < 0) return -1;
    if (w_ulong(zss_stream, a->in_operand) < 0 || w_ulong(zss_stream, a->out_operand) < 0) return -1;
    if (WRITE_STRING(zss_stream, a->in_text) < 0) return -1;
    return WRITE_STRING(zss_stream, a->out_text);
}

static bool zss_string_fits(const char *s) { return !s || std::strlen(s) <= ZSS_CFILE_STRING_MAX; }

// A table the reader could not read back is not written at all.
static bool zss_writable(const ZssSetTable *t) {
    for (const ZssCharacterSet *s : t->sets) {
        if (!s) continue;
        if (!zss_string_fits(s->name) || !zss_string_fits(s->description)) return false;
        int count = s->allocations ? s->allocation_count : 0;
        if (count < 0 || count > 0xFFFF || s->max_bytes > 0xFFFF) return false;
        for (int i = 0; i < count; i++)
            if (!zss_string_fits(s->allocations[i].in_text) ||
                !zss_string_fits(s->allocations[i].out_text))
                return false;
    }
    return true;
}

int ZSSwrite_compiled_data(const char *path) {
    if (!zss || !path || !zss_writable(zss)) return -1;
    Stream *s = sopen(path, "w+");
    if (!s) return -1;
    zss_stream = s;
    bool bad = write_hdr_format() < 0;
    for (int n = 0; n < ZSS_SET_SLOTS && !bad; n++) {
        if (const ZssCharacterSet *set = zss->sets[n]) {
            bad = write_cs_hdr_format(n) < 0;
            int count = set->allocations ? set->allocation_count : 0;
            for (int i = 0; i < count && !bad; i++) bad = write_cs_alloc_format(n, i) < 0;
        }
        if (s->flags & STREAM_ERROR) bad = true;
    }
    zss_stream = nullptr;
    if (bad) {
        sclose(s);
        return -1;
    }
    return sclose(s) == 0 ? 0 : -1;
}

// --------------------------------------------------------------- reading

int read_hdr_format(void) {
    int version = zss_rd16();
    int count = zss_rd16();
    if (zss_damaged) return -1;
    if (version != ZSS_CFILE_VERSION) return -2;
    // The 832 reserved bytes are not looked at.
    for (int i = 0; i < ZSS_CFILE_HEADER_SIZE - 4; i++) sgetc(zss_stream);
    zss_consume(ZSS_CFILE_HEADER_SIZE - 4);
    if (zss_damaged || count > ZSS_SET_SLOTS || count * int64_t(ZSS_SET_HEADER_MIN) > zss_left) {
        zss_damaged = true;
        return -1;
    }
    zss_reading->count = count;
    return 0;
}

int read_cs_hdr_format(void) {
    int n = zss_rd16();
    int count = zss_rd16();
    int max_bytes = zss_rd16();
    if (zss_damaged || n >= ZSS_SET_SLOTS || zss_reading->sets[n] ||
        count * int64_t(ZSS_ALLOC_RECORD_MIN) > zss_left) {
        zss_damaged = true;
        return -1;
    }
    auto *set = static_cast<ZssCharacterSet *>(ZSSmalloc(sizeof(ZssCharacterSet)));
    if (!set) {
        zss_damaged = true;
        return -1;
    }
    set->number = n;
    set->max_bytes = static_cast<uint32_t>(max_bytes);
    set->name = READ_STRING(zss_stream);
    if (!zss_damaged) set->description = READ_STRING(zss_stream);
    if (zss_damaged) return -1;
    if (count) {
        set->allocations = static_cast<ZssAllocation *>(ZSSmalloc(sizeof(ZssAllocation) * count));
        if (!set->allocations) {
            zss_damaged = true;
            return -1;
        }
    }
    set->allocation_count = count;
    zss_reading->sets[n] = set;
    return n;
}

static void *zss_compile(const char *text) {
    return zss_expressions()->compile(text ? text : "", ZSSmalloc);
}

int read_cs_alloc_format(int n, int i) {
    ZssAllocation *a = &zss_reading->sets[n]->allocations[i];
    a->first = zss_rd32();
    a->last = zss_rd32();
    a->zss_first = zss_rd32();
    a->zss_last = zss_rd32();
    a->intrinsic_first = zss_rd32();
    a->intrinsic_last = zss_rd32();
    a->bytes = static_cast<int16_t>(zss_rd16());
    a->setno = static_cast<int16_t>(zss_rd16());
    a->store = zss_rd32();
    a->in_kind = static_cast<uint8_t>(zss_rd16() & 0xFF);
    a->out_kind = static_cast<uint8_t>(zss_rd16() & 0xFF);
    a->in_operand = zss_rd32();
    a->out_operand = zss_rd32();
    if (zss_damaged) return -1;
    a->in_text = READ_STRING(zss_stream);
    if (!zss_damaged) a->out_text = READ_STRING(zss_stream);
    if (zss_damaged) return -1;
    if (a->first > a->last || a->zss_first > a->zss_last) {
        zss_damaged = true;   // no range the compiler accepts looks like this
        return -1;
    }
    if (i > 0 && a[-1].last >= a->first) {
        zss_damaged = true;   // native ranges are ascending and disjoint
        return -1;
    }
    a->in_compiled = zss_compile(a->in_text);
    a->out_compiled = zss_compile(a->out_text);
    return 0;
}

int qcmp(const void *pa, const void *pb) {
    const ZssAllocation *a = *static_cast<ZssAllocation *const *>(pa);
    const ZssAllocation *b = *static_cast<ZssAllocation *const *>(pb);
    if (a->zss_first != b->zss_first) return a->zss_first < b->zss_first ? -1 : 1;
    if (a->zss_last != b->zss_last) return a->zss_last < b->zss_last ? -1 : 1;
    return 0;
}

int qicmp(const void *pa, const void *pb) {
    const ZssAllocation *a = *static_cast<ZssAllocation *const *>(pa);
    const ZssAllocation *b = *static_cast<ZssAllocation *const *>(pb);
    if (a->setno != b->setno) return a->setno < b->setno ? -1 : 1;
    if (a->intrinsic_first != b->intrinsic_first) return a->intrinsic_first < b->intrinsic_first ? -1 : 1;
    return 0;
}

static ZssAllocation **zss_sorted(ZssCharacterSet *set, int (*cmp)(const void *, const void *)) {
    int count = set->allocation_count;
    auto **v = static_cast<ZssAllocation **>(ZSSmalloc(sizeof(ZssAllocation *) * count));
    if (!v) return nullptr;
    for (int i = 0; i < count; i++) v[i] = &set->allocations[i];
    std::qsort(v, count, sizeof *v, cmp);
    return v;
}

int create_sorted_oalloc(int n) {
    ZssCharacterSet *set = zss_reading->sets[n];
    set->by_zss_code = zss_sorted(set, qcmp);
    if (!set->by_zss_code) return -1;
    // ZSS ranges of one set are disjoint; a file where they meet is damaged.
    for (int i = 1; i < set->allocation_count; i++)
        if (set->by_zss_code[i - 1]->zss_last >= set->by_zss_code[i]->zss_first) return -1;
    return 0;
}

int create_sorted_ialloc(int n) {
    ZssCharacterSet *set = zss_reading->sets[n];
    set->by_font_code = zss_sorted(set, qicmp);
    return set->by_font_code ? 0 : -1;
}

// Set names become one path component below "lib/unicode".
static bool zss_plain_component(const char *name) {
    if (!name || !*name) return false;
    std::string_view v(name);
    if (v == "." || v == ".." || v.size() > 200) return false;
    for (unsigned char c : v)
        if (!std::isalnum(c) && c != '_' && c != '.' && c != '@' && c != '-') return false;
    return true;
}

static void zss_load_unicode_tables(const ZssCharacterSet *set) {
    ZSSsilent(1);
    static const struct { const char *suffix; int direction; } kinds[] = {{".U2N", 1}, {".N2U", 2}};
    for (const auto &k : kinds) {
        char path[1100];
        std::snprintf(path, sizeof path, "lib/unicode/%s%s", set->name ? set->name : "", k.suffix);
        bool ok = zss_plain_component(set->name) && UNIread_mapping_table(path, 1, 0, k.direction) == 0;
        if (!ok) zss_error("ZSSread_compiled_data", ZSS_WARNING, 24, path);
    }
    ZSSsilent(0);
}

// Reads every set block into the table being built; false for a damaged file.
static bool zss_read_sets(int to_shared) {
    for (int k = 0; k < zss_reading->count; k++) {
        int n = read_cs_hdr_format();
        if (n < 0) return false;
        ZssCharacterSet *set = zss_reading->sets[n];
        for (int i = 0; i < set->allocation_count; i++)
            if (read_cs_alloc_format(n, i) < 0) return false;
        if (set->allocation_count > 0 && (create_sorted_oalloc(n) < 0 || create_sorted_ialloc(n) < 0))
            return false;
        if (zss_damaged || (zss_stream->flags & STREAM_ERROR)) return false;
        if (to_shared) zss_load_unicode_tables(set);
    }
    return true;
}

// Closes the file and forgets the read state; returns rc.
static int zss_read_end(Stream *s, int rc) {
    sclose(s);
    zss_stream = nullptr;
    zss_reading = nullptr;
    return rc;
}

int ZSSread_compiled_data(const char *path, int to_shared, int verbose) {
    if (!path) return -1;
    const ZssShmHooks *area = zss_shm();
    bool attached = area->linked() > 0;
    Stream *s = open_vse_file_ext("%s", "rb", path);
    if (!s) return -1;
    struct stat status;
    int fd = sfileno(s);
    if (fd < 0 || fstat(fd, &status) != 0) return zss_read_end(s, -1);
    if (to_shared && !attached) {
        if (verbose) std::fprintf(stderr, "ZSS: no shared memory available\n");
        return zss_read_end(s, -1);
    }
    if (attached) {
        void *found = area->find(path, &status);
        if (found) {
            ZSSset_shared(1);
            if (DEBUG_LEVEL & ZSS_TRACE_BIT)
                std::fprintf(stderr, "ZSS: Found charactersets in shared memory\n");
            if (verbose) std::fprintf(stderr, "ZSS: characterset already loaded\n");
            zss = static_cast<ZssSetTable *>(found);
            return zss_read_end(s, 0);
        }
    }
    if (verbose) std::fprintf(stderr, "ZSS: loading charactersets...\n");
    if (to_shared) ZSSset_alloc(area->allocate);

    auto *table = static_cast<ZssSetTable *>(ZSSmalloc(sizeof(ZssSetTable)));
    if (!table) return zss_read_end(s, -1);
    zss_stream = s;
    zss_reading = table;
    zss_damaged = false;
    zss_left = status.st_size;

    int rc = read_hdr_format();
    if (rc == -2) {
        zss_read_end(s, -1);
        zss_error("ZSSread_compiled_data", ZSS_WARNING, 13);
        return -1;
    }
    if (rc < 0 || !zss_read_sets(to_shared)) return zss_read_end(s, -1);
    zss_read_end(s, 0);
    zss = table;
    if (!to_shared) return 0;

    area->add(path, &status, table);
    return 0;
}
