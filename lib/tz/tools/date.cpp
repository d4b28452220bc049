// date: shows the current local time in a format, sets the system clock from
// a date-time value, or makes the kernel adjust the clock gradually. Local
// time is that of the user's time-zone setting (never TZ), through the
// runtime's own zone code and `vorn_strftime`.
//
// A value that was set is checked for ambiguity (year at the start or the
// end, a standard and a summer-time reading, a local time that occurs twice)
// and the administrator is told how to state it unambiguously. Every error
// ends the program; there is no partial success.
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>
#include <utmp.h>

#include "lib/al_1/base.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/user.h"
#include "lib/tz/tz.h"

static int retval = 0;

static void date_errensure(void)
{
    if (retval == 0) retval = 1;
}

[[noreturn]] static void date_usage(void)
{
    std::fprintf(stderr, "date: usage is date [-u] [-c] [-n] [-d dst] [-t min-west] [-a sss.fff] "
                         "[[yyyy]mmddhhmm[yyyy][.ss]] [+format] [-v|-V]\n");
    date_errensure();
    std::exit(retval);
}

[[noreturn]] static void date_wildinput(const char *item, const char *value, const char *reason)
{
    std::fprintf(stderr, "date: error: bad command line %s \"%s\", %s\n", item, value, reason);
    date_usage();
}

static const char *date_nondigit(const char *cp)
{
    while (std::isdigit((unsigned char)*cp)) ++cp;
    return cp;
}

// Writes `tm` formatted by `format` to `out`; an empty format writes nothing.
static void date_timeout(FILE *out, const char *format, const struct tm *tm)
{
    if (!*format) return;
    // An expansion that is empty cannot be told from one that does not fit;
    // no expansion is longer than this, so growing stops here.
    const size_t limit = 1024 + 128 * std::strlen(format);
    size_t size = 1024;
    char *buf = static_cast<char *>(mal_allocater((long)size, MAL_FLAG_OWN | MAL_FLAG_HEADER, 0));
    size_t len = 0;
    while (buf) {
        len = vorn_strftime(buf, size, format, tm);
        if (len != 0 || size >= limit) break;
        size += 1024;
        buf = static_cast<char *>(mal_realloc(buf, (long)size));
    }
    if (!buf) {
        std::fprintf(stderr, "date: error: can't get memory\n");
        date_errensure();
        std::exit(retval);
    }
    std::fwrite(buf, 1, len, out);
    mal_free(buf);
}

// Shows the current local time and ends the program.
[[noreturn]] static void date_display(const char *format)
{
    time_t now = time(nullptr);
    struct tm tm = *vorn_localtime(&now);
    date_timeout(stdout, format ? format : "%+", &tm);
    std::putchar('\n');
    std::fflush(stdout);
    std::fflush(stderr);
    if (std::ferror(stdout) || std::ferror(stderr)) {
        std::fprintf(stderr, "date: error: couldn't write results\n");
        date_errensure();
    }
    std::exit(retval);
}

// A failed system call: its error, then the current time.
[[noreturn]] static void date_oops(const char *call)
{
    int e = errno;
    std::fprintf(stderr, "date: error: ");
    errno = e;
    std::perror(call);
    date_errensure();
    date_display(nullptr);
}

static int date_two(const char *cp) { return (cp[0] - '0') * 10 + (cp[1] - '0'); }

// Two digits of a year are a year of the century of `year` (the current
// one): a value that does not fit there is out of range rather than quietly
// a century earlier or later.
static int date_century_year(int yy, int year) { return year / 100 * 100 + yy; }

static bool date_sametm(const struct tm &a, const struct tm &b)
{
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday && a.tm_hour == b.tm_hour &&
           a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

// The time value of a command-line value, read with the year at the end or
// at the start; fields not given are those of the local time of `t`.
static time_t date_convert(const char *value, bool year_at_end, time_t t)
{
    struct tm now = *vorn_localtime(&t);
    int year = now.tm_year + 1900, month = now.tm_mon + 1, day = now.tm_mday;
    int hour = now.tm_hour, mins = now.tm_min, secs = 0;

    const char *dotp = std::strchr(value, '.');
    for (const char *cp = value; *cp; ++cp)
        if (!std::isdigit((unsigned char)*cp) && cp != dotp) date_wildinput("time", value, "contains a nondigit");
    if (!dotp) {
        dotp = value + std::strlen(value);
    } else {
        if (std::strlen(dotp + 1) != 2) date_wildinput("time", value, "seconds part is not two digits");
        secs = date_two(dotp + 1);
    }
    const char *cp = value;
    switch (dotp - value) {
    case 4:
        break;
    case 6:
        day = date_two(cp);
        cp += 2;
        break;
    case 8:
    case 10:
    case 12:
        if (!year_at_end && dotp - value == 12) {
            year = date_two(cp) * 100 + date_two(cp + 2);
            cp += 4;
        } else if (!year_at_end && dotp - value == 10) {
            year = date_century_year(date_two(cp), year);
            cp += 2;
        }
        month = date_two(cp);
        day = date_two(cp + 2);
        cp += 4;
        break;
    default:
        date_wildinput("time", value, "main part is wrong length");
    }
    hour = date_two(cp);
    mins = date_two(cp + 2);
    cp += 4;
    if (year_at_end && dotp - cp == 4) year = date_two(cp) * 100 + date_two(cp + 2);
    if (year_at_end && dotp - cp == 2) year = date_century_year(date_two(cp), year);

    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = mins;
    tm.tm_sec = secs;
    tm.tm_isdst = -1;
    struct tm out = tm;
    time_t outt = vorn_mktime(&out);
    return date_sametm(tm, out) ? outt : -1;
}

// Warns that the value set could be read another way, shows both readings
// and ends the program.
[[noreturn]] static void date_iffy(time_t thist, time_t thatt, const char *value, const char *reason)
{
    std::fprintf(stderr, "date: warning: ambiguous time \"%s\", %s.\n", value, reason);
    struct tm tm = *vorn_gmtime(&thist);
    date_timeout(stderr, "Time was set as if you used\n\tdate -u %m%d%H%M%Y.%S\n", &tm);
    tm = *vorn_localtime(&thist);
    date_timeout(stderr, "to get %c", &tm);
    std::fprintf(stderr, " (%s).  Use\n", tm.tm_isdst ? "summer time" : "standard time");
    tm = *vorn_gmtime(&thatt);
    date_timeout(stderr, "\tdate -u %m%d%H%M%Y.%S\n", &tm);
    tm = *vorn_localtime(&thatt);
    date_timeout(stderr, "to get %c", &tm);
    std::fprintf(stderr, " (%s).\n", tm.tm_isdst ? "summer time" : "standard time");
    date_errensure();
    std::exit(retval);
}

static void date_checkfinal(const char *value, bool year_at_end, time_t t, time_t oldnow)
{
    time_t othert = date_convert(value, !year_at_end, oldnow);
    if (othert != -1 && othert != t) date_iffy(t, othert, value, "year could be at start or end");

    struct tm original = *vorn_localtime(&t);
    struct tm tm = original;
    tm.tm_isdst = !tm.tm_isdst;
    int flipped = tm.tm_isdst;
    othert = vorn_mktime(&tm);
    if (othert != -1 && tm.tm_isdst == flipped && date_sametm(tm, original))
        date_iffy(t, othert, value, "both standard and summer time versions exist");

    for (int offset = 1; offset <= 60; ++offset) {
        const time_t others[] = {t + offset, t - offset, t + 60 * offset, t - 60 * offset};
        for (time_t other : others) {
            struct tm othertm = *vorn_localtime(&other);
            if (date_sametm(original, othertm)) date_iffy(t, other, value, "multiple matching times exist");
        }
    }
}

// Sets the system clock and records the change in the login accounting.
static void date_reset(time_t newt)
{
    time_t oldt = time(nullptr);
    struct timespec ts = {newt, 0};
    if (clock_settime(CLOCK_REALTIME, &ts) != 0) date_oops("stime");

    struct utmp records[2];
    std::memset(records, 0, sizeof records);
    records[0].ut_type = OLD_TIME;
    std::strncpy(records[0].ut_line, "old time", sizeof records[0].ut_line);
    records[0].ut_tv.tv_sec = (int32_t)oldt;
    records[1].ut_type = NEW_TIME;
    std::strncpy(records[1].ut_line, "new time", sizeof records[1].ut_line);
    records[1].ut_tv.tv_sec = (int32_t)newt;

    int fd = open("/var/log/wtmp", O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) date_oops("log file open");
    if (write(fd, records, sizeof records) != (ssize_t)sizeof records) date_oops("log file write");
    if (close(fd) != 0) date_oops("log file close");
    setutent();
    pututline(&records[0]);
    pututline(&records[1]);
    endutent();
}

int main(int argc, char **argv)
{
    std::setlocale(LC_TIME, "");
    time_t now = time(nullptr);

    bool dogmt = false, aflag = false, dflag = false, tflag = false;
    double adjust = 0;
    const char *format = nullptr, *value = nullptr;
    int ch;
    while ((ch = getopt(argc, argv, "ucnd:t:a:vV")) != -1) {
        switch (ch) {
        case 'u':
        case 'c':
            dogmt = true;
            break;
        case 'n':
            break;
        case 'd':
            if (dflag) {
                std::fprintf(stderr, "date: error: multiple -d's used");
                date_usage();
            }
            dflag = true;
            if (!*optarg || *date_nondigit(optarg)) date_wildinput("-d value", optarg, "must be a non-negative number");
            break;
        case 't': {
            if (tflag) {
                std::fprintf(stderr, "date: error: multiple -t's used");
                date_usage();
            }
            tflag = true;
            const char *cp = optarg;
            if (*cp == '+' || *cp == '-') ++cp;
            if (!*cp || *date_nondigit(cp)) date_wildinput("-t value", optarg, "must be a number");
            break;
        }
        case 'a': {
            if (aflag) {
                std::fprintf(stderr, "date: error: multiple -a's used");
                date_usage();
            }
            aflag = true;
            const char *cp = optarg;
            if (*cp == '+' || *cp == '-') ++cp;
            bool digits = std::isdigit((unsigned char)*cp);
            cp = date_nondigit(cp);
            if (*cp == '.') {
                digits = digits || std::isdigit((unsigned char)cp[1]);
                cp = date_nondigit(cp + 1);
            }
            if (!digits || *cp) date_wildinput("-a value", optarg, "must be a number");
            adjust = std::atof(optarg);
            break;
        }
        case 'v':
        case 'V':
            print_version(1);
            return 0;
        default:
            date_usage();
        }
    }
    for (; optind < argc; ++optind) {
        const char *arg = argv[optind];
        if (*arg == '+') {
            if (format) {
                std::fprintf(stderr, "date: error: multiple formats in command line\n");
                date_usage();
            }
            format = arg + 1;
        } else if (!value) {
            value = arg;
        } else {
            std::fprintf(stderr, "date: error: multiple values in command line\n");
            date_usage();
        }
    }

    log_set_progname(argv[0], LOG_DEST_FILE | LOG_DEST_STDERR);
    init_user();
    if (dogmt) vorn_timezone_set("GMT0");

    time_t t = -1;
    bool year_at_end = true;
    if (value) {
        t = date_convert(value, year_at_end, now);
        if (t == -1) t = date_convert(value, year_at_end = false, now);
        if (t == -1) {
            const char *dot = std::strchr(value, '.');
            if (dot && std::atoi(dot + 1) >= 60) date_wildinput("time", value, "out of range seconds given");
            vorn_timezone_set("GMT0");
            t = date_convert(value, false, now);
            if (t == -1) t = date_convert(value, true, now);
            date_wildinput("time", value, t == -1 ? "out of range value given" : "time skipped when clock springs forward");
        }
    }

    if (aflag) {
        struct timeval tv;
        tv.tv_sec = (time_t)adjust;
        tv.tv_usec = (suseconds_t)((adjust - (double)tv.tv_sec) * 1000000.0);
        if (adjtime(&tv, nullptr) != 0) date_oops("adjtime");
        return retval;
    }
    if (dflag || tflag) std::fprintf(stderr, "date: warning: kernel doesn't keep -d/-t information, option ignored\n");
    if (!value) date_display(format);

    date_reset(t);
    date_checkfinal(value, year_at_end, t, now);
    date_display(format);
}
