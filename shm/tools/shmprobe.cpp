// shmprobe: finds how large a shared-memory segment may be on this machine
// and how many fit at consecutive fixed addresses, and prints a proposal for
// $VSE/lib/shm_param on standard output.
//
// The system places segments attached without an address in the randomised
// mapping area beside the libraries, a place that differs between processes.
// The proposal therefore starts in the area's default region, which every
// program of the system keeps free, and proves that each segment attaches at
// start + i * step; where the system placed free segments is kept as
// comments only. Every probe segment is private (0600) and is detached and
// removed before the program ends, on every path.
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include "lib/al_1/base.h"
#include "lib/al_1/env.h"
#include "shm/shm.h"

static constexpr int PROBE_DEFAULT_KB = 16384;
static constexpr int PROBE_DEFAULT_MB = 16;
static constexpr int PROBE_MAX_SEGMENTS = SHM_MAX_SEGMENTS;
static constexpr long PROBE_MB = 1024 * 1024;

static bool probe_debug = false;
static bool probe_fill = false;
static const char *probe_name = "shmprobe";

static void probe_trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void probe_trace(const char *format, ...)
{
    if (!probe_debug) return;
    va_list ap;
    va_start(ap, format);
    vfprintf(stderr, format, ap);
    va_end(ap);
}

[[noreturn]] static void probe_fail(const char *text)
{
    fprintf(stderr, "%s%s\n", text, strerror(errno));
    exit(1);
}

static unsigned long probe_hex(const void *p) { return (unsigned long)(uintptr_t)p; }

// The segments of one probe; the destructor detaches and removes them, last
// first, so that no exit path leaves one behind.
struct ProbeSegments {
    struct Segment {
        int id;
        char *address;
    };
    std::vector<Segment> list;
    ~ProbeSegments() { release(); }
    void release()
    {
        while (!list.empty()) {
            Segment s = list.back();
            list.pop_back();
            if (s.address && shmdt(s.address) != 0) {
                fprintf(stderr, "Error while detaching shmid %d (0x%lx): %s\n", s.id, probe_hex(s.address),
                        strerror(errno));
                shmctl(s.id, IPC_RMID, nullptr);
                list.clear();
                release_rest_and_exit();
            }
            if (shmctl(s.id, IPC_RMID, nullptr) != 0) {
                fprintf(stderr, "Error while removing shmid %d: %s\n", s.id, strerror(errno));
                release_rest_and_exit();
            }
        }
    }
    [[noreturn]] void release_rest_and_exit()
    {
        for (const Segment &s : list) {
            if (s.address) shmdt(s.address);
            shmctl(s.id, IPC_RMID, nullptr);
        }
        list.clear();
        exit(1);
    }
};

static int probe_create(long kb) { return shmget(IPC_PRIVATE, (size_t)kb * 1024, IPC_CREAT | 0600); }

// True when a segment of `kb` kilobytes can be created (it is removed again).
static bool probe_size_ok(long kb)
{
    int id = probe_create(kb);
    if (id < 0) return false;
    if (shmctl(id, IPC_RMID, nullptr) != 0) {
        fprintf(stderr, "Error while removing shmid %d: %s\n", id, strerror(errno));
        exit(1);
    }
    return true;
}

// Largest creatable segment in kilobytes: doubling from 128 KB, then eighths.
static long probe_max_size(long wanted)
{
    long good = 128;
    if (!probe_size_ok(good)) probe_fail("Couldn't create any id of any size: ");
    // Nothing above the wanted size matters for the proposal beyond the
    // report; stop doubling at 64 times it, which keeps the probe short.
    while (good < wanted * 64 && probe_size_ok(good * 2)) good *= 2;
    long best = good;
    for (int k = 1; k < 8; ++k) {
        long next = good + good * k / 8;
        if (!probe_size_ok(next)) break;
        best = next;
    }
    probe_trace("maximum segment size %ld KB\n", best);
    return best;
}

// Where the system places two free segments (comments of the proposal).
static void probe_observe(long kb, char **first, long *step)
{
    ProbeSegments s;
    for (int i = 0; i < 2; ++i) {
        int id = probe_create(kb);
        if (id < 0) {
            if (i == 0) probe_fail("Failed to get a first segment: ");
            probe_trace("Unable to allocate a second segment\nError occured: aborted\n");
            exit(1);
        }
        s.list.push_back({id, nullptr});
        void *p = shmat(id, nullptr, 0);
        if (p == (void *)-1) {
            if (i == 0) probe_fail("Failed to attach first segment");
            probe_trace("Warning no address reconfiguration\n");
            break;
        }
        s.list.back().address = (char *)p;
    }
    *first = s.list[0].address;
    *step = s.list.size() > 1 && s.list[1].address ? (long)(s.list[1].address - s.list[0].address) : 0;
}

struct ProbeLayout {
    char *start = nullptr;
    long step = 0;
    int count = 0;
};

// Attaches up to `max` segments at start + i * step; prints their lines.
static ProbeLayout probe_layout(long kb, char *start, long step, int max, bool print)
{
    ProbeSegments s;
    ProbeLayout out;
    char *previous = nullptr;
    for (int i = 0; i < max; ++i) {
        char *want = start + (long)i * step;
        int id = probe_create(kb);
        if (id < 0) break;
        void *p = shmat(id, want, 0);
        if (p == (void *)-1 || p != want) {
            if (p != (void *)-1) shmdt(p);
            shmctl(id, IPC_RMID, nullptr);
            probe_trace("segment %d not attached at 0x%lx\n", i, probe_hex(want));
            break;
        }
        s.list.push_back({id, (char *)p});
        if (probe_fill) {
            fprintf(stderr, "testing [%02d]: 0x%lx...\n", i, probe_hex(p));
            memset(p, 64, (size_t)kb * 1024);
        }
        long d = previous ? (long)((char *)p - previous) : 0;
        long gap = previous ? labs(d) - kb * 1024 : 0;
        if (print) printf("# %2d: 0x%012lx step %08lx gap %08lx\n", i, probe_hex(p), (unsigned long)d, (unsigned long)gap);
        previous = (char *)p;
    }
    if (s.list.empty()) probe_fail("Failed to attach any segment: ");
    out.start = s.list[0].address;
    out.step = s.list.size() > 1 ? (long)(s.list[1].address - s.list[0].address) : 0;
    out.count = (int)s.list.size();
    return out;
}

static int probe_usage(void)
{
    fprintf(stderr,
            "Usage: %s [-dtvV][-s KB][-m Mb][-n <nseg>]\n\n\t-d : Show debugging information\n\t-t : Test "
            "allocated segments (this may be slow)\n\t-s : segment size (default = %d)\n\t-m : preallocated "
            "memory (default = %d)\n\t-n : maximum number of segments (default = %d)\n",
            probe_name, PROBE_DEFAULT_KB, PROBE_DEFAULT_MB, PROBE_MAX_SEGMENTS);
    return 1;
}

static void probe_warnings(FILE *out, const char *prefix, long kb, int count)
{
    if (kb < 512) fprintf(out, "%sSHM_BUFSIZE is below recommendations; try tuning the kernel\n", prefix);
    if (kb * count < 15360)
        fprintf(out, "%sShared memory on this system is below recommendations; try tuning the kernel\n", prefix);
}

int main(int argc, char **argv)
{
    probe_name = argv[0];
    long wanted = PROBE_DEFAULT_KB, megabytes = PROBE_DEFAULT_MB;
    int max = PROBE_MAX_SEGMENTS;
    int c;
    while ((c = getopt(argc, argv, "dtvVs:m:n:")) != -1) {
        switch (c) {
        case 'd': probe_debug = true; break;
        case 't': probe_fill = true; break;
        case 'v':
        case 'V': print_version(0); return 0;
        case 's': wanted = strtol(optarg, nullptr, 10); break;
        case 'm': megabytes = strtol(optarg, nullptr, 10); break;
        case 'n': max = (int)strtol(optarg, nullptr, 10); break;
        default: return probe_usage();
        }
    }
    if (optind != argc) return probe_usage();
    if (wanted <= 0) wanted = PROBE_DEFAULT_KB;
    if (max <= 0 || max > PROBE_MAX_SEGMENTS) max = PROBE_MAX_SEGMENTS;
    if (megabytes < 0) megabytes = 0;

    // The heap a real program grows, so that the proposal stays clear of it.
    char *heap = nullptr;
    if (megabytes > 0) {
        heap = (char *)sbrk(0);
        if (sbrk((intptr_t)(megabytes * PROBE_MB)) == (void *)-1) {
            fprintf(stderr, "Can't allocate %ldMb of memory: %s\nPlease try tuning the kernel or lower the value\n",
                    megabytes, strerror(errno));
            return 1;
        }
    }
    printf("# shm_param generated by %s\n\n", probe_name);
    printf("# Preallocated memory for this setup: %ldMb\n", megabytes);
    long maxkb = probe_max_size(wanted);
    printf("# Maximum segment size: %2.1fMb (%ld)\n", maxkb / 1024.0, maxkb);
    long kb = wanted < maxkb ? wanted : maxkb;

    char *observed = nullptr;
    long observed_step = 0;
    probe_observe(kb, &observed, &observed_step);
    printf("# System placement of free segments: 0x%012lx step %lx (not used: it differs per process)\n",
           probe_hex(observed), (unsigned long)observed_step);
    unsigned long space_mb = (unsigned long)labs((long)((uintptr_t)SHM_DEFAULT_START - (uintptr_t)heap)) / PROBE_MB;
    printf("# Address space: %luMb (may depend on the system/kernel settings)\n", space_mb);
    if (space_mb < 16) fprintf(stderr, "WARNING: address space is smaller than %dMb\n", 16);

    // Consecutive segments one segment size apart, rounded to whole megabytes.
    auto step_for = [](long k) { return (k * 1024 + PROBE_MB - 1) / PROBE_MB * PROBE_MB; };
    printf("# Segment layout: (%ldKb per segment)\n", kb);
    ProbeLayout layout = probe_layout(kb, (char *)SHM_DEFAULT_START, step_for(kb), max, true);
    if (kb > 1024 && kb * layout.count <= 15359) {
        long half = kb / 2;
        ProbeLayout second = probe_layout(half, (char *)SHM_DEFAULT_START, step_for(half), max, false);
        if (half * second.count > kb * layout.count) {
            kb = half;
            layout = second;
        }
    }
    probe_warnings(stdout, "# ", kb, layout.count);
    printf("\ndefault:;\n{\n}\n");
    const char *machine = get_version(3);
    printf("%s:;\n{\n}\n\n", machine ? machine : "");
    printf("%s/%s/%s/%d:;\n{\n", getsyshostsysname(), getsyshostrelease(), getsyshostversion(), 100);
    printf("\tSHM_START   = 0x%lx\n", probe_hex(layout.start));
    printf("\tSHM_STEP    = %lx\n", (unsigned long)layout.step);
    printf("\tSHM_BUFSIZE = %ld\n", kb);
    printf("\tSHM_MAXMEM  = %d\n}\n", layout.count);
    fflush(stdout);
    fputc('\n', stderr);
    probe_warnings(stderr, "", kb, layout.count);
    return 0;
}
