// client: the measuring half of the throughput test pair. It starts or
// attaches the logical server "server<release>" (on another host with -h),
// sends it series of blocks, checks every echoed block, and prints the
// client's and the server's processor seconds per series with a summary.
//
// Invariants: random series are drawn only from -r values that can be met
// (a minimum below its maximum, a maximum of at most 32767); the rate
// uses a sub-second clock and processor seconds the system's clock ticks.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/times.h>
#include <unistd.h>
#include <vector>

#include "lib/al_1/base.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/user.h"
#include "lib/nw_1/ipc.h"

namespace {

struct Series {
    uint32_t blocks, size;
};

// Used when neither -b with -s, -r nor -f chooses the series. A full run sends 200 * 16261 =
// 3252200 bytes one way.
constexpr Series default_series[] = {{200, 5},    {200, 128},  {200, 256},  {200, 512},
                                     {200, 1024}, {200, 2048}, {200, 4096}, {200, 8192}};

// The fields stand in the order of the -r text, which cl_parse_random relies on when it fills them
// by position.
struct RandomSpec {
    unsigned count = 0, minblks = 0, maxblks = 0, minsiz = 0, maxsiz = 0;
};

void cl_usage()
{
    std::fprintf(stderr,
                 "Usage: client -ncu -h hostname -b blocks -s size -f filelist\n\t-i intervalcount -r "
                 "count,minblks,maxblks,minsiz,maxsiz -o file\n\n\tOptions:\n\n\t-v:\tPrint version\n\t-u:\tThis "
                 "text\n\t-h:\tThe name of the host to connect to\n\t-l:\tLogname on the (remote) host\n\t-n:\tThe "
                 "server doesn't echo the sent records\n\t-b:\tNumber of blocks to send\n\t-s:\tSize of the "
                 "block\n\t-r:\tBlocks and size will be randomly generated 'count' times\n\t-f:\tInputfile for "
                 "'blocks' and 'size'\n\t-o:\tOutput results to file\n");
    std::printf("\t-i:\tInterval to display the record counter (0 = don't show)\n");
    std::fflush(stdout);
}

[[noreturn]] void cl_usage_exit()
{
    cl_usage();
    std::exit(1);
}

// Five non-zero numbers whose draws can succeed.
bool cl_parse_random(const char *text, RandomSpec *r)
{
    unsigned v[5];
    char tail;
    // The extra %c catches trailing text: "3,1,10,1,100" converts five items and passes,
    // "3,1,10,1,100x" converts six and is refused.
    if (std::sscanf(text, "%u,%u,%u,%u,%u%c", &v[0], &v[1], &v[2], &v[3], &v[4], &tail) != 5)
        return false;
    for (unsigned x : v)
        if (x == 0)
            return false;
    *r = {v[0], v[1], v[2], v[3], v[4]};
    // The upper limit matches the 15-bit mask in cl_draw. With a minimum beyond the mask's reach,
    // the redraw loop there would never end.
    return r->minblks < r->maxblks && r->maxblks <= 0x7fff && r->minsiz < r->maxsiz && r->maxsiz <= 0x7fff;
}

// Draws from min up to max - 1 by throwing away remainders below min. With 100 and 200 the
// remainder is 0 to 199, and 0 to 99 are drawn again. It ends only for bounds that cl_parse_random
// accepted.
unsigned cl_draw(unsigned min, unsigned max)
{
    unsigned v;
    do
        v = static_cast<unsigned>(std::rand() & 0x7fff) % max;
    while (v < min);
    return v;
}

double cl_ticks() { return static_cast<double>(sysconf(_SC_CLK_TCK)); }

// The monotonic clock keeps the measured interval right when the system time is set during a run.
double cl_now()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Runs when the input stream reports the end of the other side, so a blocked read does not leave
// the client waiting for an echo.
void cl_server_gone(Stream *, void *)
{
    std::printf("Server terminated\n");
    std::fflush(stdout);
    std::exit(1);
}

void cl_hangup(int)
{
    // Only write and _exit are used because a signal handler may interrupt stdio halfway. The
    // array's closing zero is not sent.
    static const char text[] = "SIGHUP\n";
    if (write(1, text, sizeof text - 1) < 0) {
    }
    _exit(0);
}

// Word j becomes j ^ 0xA55AA55A, so neighbouring words differ and a shifted echo shows up. Up to
// three bytes at the end keep the zero they were created with: a block of 5 has one pattern word
// and byte 4 stays 0.
void cl_fill(std::vector<unsigned char> &block)
{
    size_t words = block.size() / 4;
    for (size_t j = 0; j < words; ++j) {
        uint32_t w = static_cast<uint32_t>(j) ^ 0xA55AA55Au;
        std::memcpy(block.data() + 4 * j, &w, 4);
    }
}

// Reads the next series of the -f file; false at its end or at a size of 0.
bool cl_next_line(FILE *f, Series *s)
{
    char line[256];
    if (!std::fgets(line, sizeof line, f))
        return false;
    unsigned b = 0, z = 0;
    if (std::sscanf(line, "%u %u", &b, &z) != 2 || z == 0)
        return false;
    *s = {b, z};
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    const char *host = nullptr, *logname = nullptr, *random_text = nullptr, *list_file = nullptr,
               *out_file = nullptr;
    bool no_echo = false;
    // Zero means "not given" for blocks and size. For interval it is a real value that turns the
    // counter off.
    unsigned blocks = 0, size = 0, interval = 100;
    int c;
    while ((c = getopt(argc, argv, "vVunh:l:b:s:r:f:i:o:")) != -1) {
        switch (c) {
        case 'v':
        case 'V':
            print_version(0);
            return 1;
        case 'n':
            no_echo = true;
            break;
        case 'h':
            host = optarg;
            break;
        case 'l':
            logname = optarg;
            break;
        case 'b':
            blocks = static_cast<unsigned>(std::strtoul(optarg, nullptr, 10));
            break;
        case 's':
            size = static_cast<unsigned>(std::strtoul(optarg, nullptr, 10));
            break;
        case 'r':
            random_text = optarg;
            break;
        case 'f':
            list_file = optarg;
            break;
        case 'i':
            interval = static_cast<unsigned>(std::strtoul(optarg, nullptr, 10));
            break;
        case 'o':
            out_file = optarg;
            break;
        default:
            cl_usage_exit();
        }
    }
    if (logname) {
        std::string entry = std::string("USER=") + logname;
        // putenv keeps the pointer itself, so the entry must outlive this block. It is a heap copy
        // that is deliberately not freed, and it is in place before init_user and attach_process
        // run.
        char *copy = strdup(entry.c_str());
        if (!copy || putenv(copy) != 0) {
            std::perror("malloc");
            return 1;
        }
    }
    RandomSpec rnd;
    // Checked before the -o file is opened, so a bad -r text does not empty an existing result
    // file.
    if (random_text && !cl_parse_random(random_text, &rnd))
        cl_usage_exit();
    FILE *out = nullptr;
    if (out_file && !(out = std::fopen(out_file, "w"))) {
        std::perror(out_file);
        return 1;
    }
    log_set_progname(argv[0], 1);
    init_user();
    // Both values are needed. With only one of them the choice falls through to -r, -f or the
    // default table.
    bool one_series = blocks && size;
    if (one_series && random_text) {
        std::fprintf(stderr, "-b,-s and -r argument clash\n");
        return 1;
    }
    FILE *list = nullptr;
    Series pending{};
    if (list_file) {
        if (!(list = std::fopen(list_file, "r"))) {
            std::perror(list_file);
            return 1;
        }
        char line[256];
        unsigned b = 0, z = 0;
        // The first line is read before connecting, so an empty or malformed list is reported
        // without starting a server. It is kept in pending because the file position has moved
        // past it.
        if (!std::fgets(line, sizeof line, list) || std::sscanf(line, "%u %u", &b, &z) != 2 || !b || !z) {
            std::fprintf(stderr, "Input file corrupt\n");
            return 1;
        }
        pending = {b, z};
    }
    std::signal(SIGHUP, cl_hangup);

    std::string name = std::string("server") + get_release();
    if (host)
        name = std::string(host) + "!" + name;
    std::printf("Connecting with %s...\n", name.c_str());
    std::fflush(stdout);
    // Element 0 is the stream to read from, element 1 the stream to write to.
    Stream *streams[2] = {};
    if (attach_process(name.c_str(), streams, 0, 0, nullptr) < 0) {
        std::printf("Connect failed\n");
        return 1;
    }
    Stream *in = streams[0], *to = streams[1];
    std::printf("OK.\r");
    ipc_control(in, IPC_CTL_ON_TERMINATION, reinterpret_cast<void *>(cl_server_gone));

    std::printf("-------------------------+---------------------------------------------------\n"
                "                         |           Statistics\n"
                "  Blocks    Size CurBlock|Client utime|Client stime|Server utime|Server stime\n"
                "-------------------------+------------+------------+------------+------------\n");
    std::fflush(stdout);
    // Taken after the connection stands, so starting the server does not count in the real time or
    // the totals.
    double start = cl_now();
    struct tms t_start, t_before, t_after;
    times(&t_start);
    if (random_text)
        std::srand(static_cast<unsigned>(time(nullptr) & 0x7fff));
    // The server reads this number once, before the first series, and echoes only when it is 0.
    w_long(to, no_echo ? 1 : 0);

    // The series in order: one, random, from the file, or the default table.
    size_t next_default = 0;
    unsigned drawn = 0;
    bool file_first = true;
    // One source serves the whole run, tested in this order: -b with -s, -r, -f, default table.
    // Its position lives in the captured variables, so each call moves on by one series.
    auto next_series = [&](Series *s) -> bool {
        if (one_series) {
            // The first call sees 0 and delivers the series, the second sees 1 and ends the run.
            if (drawn++)
                return false;
            *s = {blocks, size};
            return true;
        }
        if (random_text) {
            if (drawn++ >= rnd.count)
                return false;
            unsigned b = cl_draw(rnd.minblks, rnd.maxblks);
            *s = {b, cl_draw(rnd.minsiz, rnd.maxsiz)};
            return true;
        }
        if (list) {
            if (file_first) {
                file_first = false;
                *s = pending;
                return true;
            }
            return cl_next_line(list, s);
        }
        if (next_default >= sizeof default_series / sizeof default_series[0])
            return false;
        *s = default_series[next_default++];
        return true;
    };

    double bytes = 0, best_cost = 0;
    int best_size = -1;
    const double ticks = cl_ticks();
    char line[128];
    Series s;
    while (next_series(&s)) {
        // The cast comes before the product, which could pass 32 bits: 1000000 blocks of 8192 are
        // 8192000000 bytes. Echoed bytes are not counted.
        bytes += static_cast<double>(s.blocks) * s.size;
        std::printf("%8u%8u          ", s.blocks, s.size);
        // Count before size, the order in which the server reads them.
        w_long(to, static_cast<int32_t>(s.blocks));
        w_long(to, static_cast<int32_t>(s.size));
        // Allocated before the first times() call, so the cost of it stays out of the series.
        std::vector<unsigned char> block(s.size), back(s.size);
        times(&t_before);
        for (unsigned i = 1; i <= s.blocks; ++i) {
            bool show = interval && i % interval == 0;
            // Nine backspaces go back over the eight-digit counter and its space. The letter after
            // it shows the step: w written, r waiting for the length, R reading the data, C
            // comparing. Each is followed by a backspace, so the next one replaces it. This output
            // costs processor time that is counted in the series.
            if (show)
                std::printf("\b\b\b\b\b\b\b\b\b%8u w\b", i);
            if (!no_echo)
                cl_fill(block);
            swrite_blok(block.data(), static_cast<int>(s.size), to);
            // The server answers only after it has the whole block. Without the flush both sides
            // could wait for each other.
            sflush(to);
            if (no_echo)
                continue;
            if (show)
                std::printf("r\b");
            // The server sends the number of bytes it read, so a short read there shows up here
            // before any data is compared.
            if (r_long(in) != static_cast<int32_t>(s.size)) {
                std::printf(" Received incorrect size\n");
                return 1;
            }
            if (show)
                std::printf("R\b");
            if (sread_blok(back.data(), static_cast<int>(s.size), in) != static_cast<int>(s.size)) {
                std::printf(" Read incorrect block\n");
                return 1;
            }
            if (show)
                std::printf("C\b");
            if (back != block) {
                std::printf(" Received bad block\n");
                return 1;
            }
            if (show)
                std::printf(" \b");
        }
        std::printf("\b\b\b\b\b\b\b\b\b%8u ", s.blocks);
        times(&t_after);
        // times() counts clock ticks: 3 ticks at 100 per second give 0.030 seconds.
        double user = (t_after.tms_utime - t_before.tms_utime) / ticks;
        double sys = (t_after.tms_stime - t_before.tms_stime) / ticks;
        std::printf("\b|      %6.3f|      %6.3f| ", user, sys);
        double volume = static_cast<double>(s.blocks) * s.size;
        // The client's processor seconds per byte; the server's share is not in it.
        double cost = volume > 0 ? (user + sys) / volume : 0;
        // The strict comparison keeps the earlier series on a tie, and a negative best_size marks
        // that none was measured yet.
        if (best_size < 0 || cost < best_cost) {
            best_cost = cost;
            best_size = static_cast<int>(s.size);
        }
        // Fifteen decimals, since the costs are tiny: 0.01 seconds for 200 blocks of 8192 give
        // 200:8192:0.000000006103516.
        if (out)
            std::fprintf(out, "%u:%u:%.15f\n", s.blocks, s.size, cost);
        // The server builds this text in 64 bytes, so it fits. It must be read in both modes to
        // keep the stream in step.
        r_string(in, line);
        std::printf("%s\n", line);
        std::fflush(stdout);
    }
    // A block count of 0 ends the server's series loop and makes it send the totals read below.
    w_long(to, 0);
    sflush(to);
    double real = cl_now() - start;
    times(&t_after);
    std::printf("TOTAL                    ");
    std::printf("|      %6.3f|      %6.3f| ", (t_after.tms_utime - t_start.tms_utime) / ticks,
                (t_after.tms_stime - t_start.tms_stime) / ticks);
    r_string(in, line);
    std::printf("%s\n\n", line);
    std::printf("Bytes transferred          : %.0f\n", bytes);
    // Shown in whole seconds, while the rate below uses the fraction: 3252200 bytes in 2.0 seconds
    // give 1587.99.
    std::printf("Real time                  : %ld\n", static_cast<long>(real));
    std::printf("Average Kb/sec (real time) : %.2f\n", real > 0 ? bytes / 1024 / real : 0.0);
    if (best_size >= 0)
        std::printf("Optimal block size         : %d\n", best_size);
    std::fflush(stdout);
    // The server waits for one more number before it closes. Sending it only now keeps the server
    // up until its totals have been read.
    w_long(to, 0);
    sflush(to);
    sclose(in);
    sclose(to);
    if (list)
        std::fclose(list);
    if (out)
        std::fclose(out);
    return 0;
}
