/* A C program over the stubs that vic_cstub writes for cilib: what the
 * tests of the C interface run against the installed archive. The first
 * argument names the scenario; results go to standard output. */
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/types.h>
#include <unistd.h>

#include "c_interface.h"

long add3();
double scale();
UCHAR *greet();
long swap();
UCHAR *fill_with();
long slow();
double twice();
long third();

extern pid_t ui_pid;
extern int vsh_queue;

struct request {
    long mtype;
    char mtext[256];
};

/* Puts one raw request text into the request queue. */
static void raw(long type, const char *text, size_t n)
{
    struct request m;
    memset(&m, 0, sizeof m);
    m.mtype = type;
    memcpy(m.mtext, text, n);
    msgsnd(vsh_queue, &m, sizeof m.mtext, 0);
}

static void own_alarm(int sig) { (void)sig; }

static int calls(void)
{
    long l = 21;
    double d = 10.5;
    UCHAR s[2 * MAXSTRLEN + 1] = "a\"b";
    char who[300];
    UCHAR *r;
    long r2;
    char call[FN_LENGTH], result[FN_LENGTH];
    struct sigaction sa, now;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = own_alarm;
    sigaction(SIGALRM, &sa, NULL);
    alarm(300);

    if (start_ci("ciprog") != 0) {
        printf("start_ci failed\n");
        return 1;
    }
    printf("messtype %d\n", messtype);
    printf("add3 %ld %d\n", add3(1L, -2L, 40L), ci_errno);
    printf("scale %g %d\n", scale(-1.25, 4L), ci_errno);
    /* A whole number goes over as a double too. */
    printf("scale %g %d\n", scale(2.0, 4L), ci_errno);
    r = greet((UCHAR *)"wor\"ld");
    printf("greet [%s] %d\n", (char *)r, ci_errno);
    r2 = swap(&l, &d, s);
    printf("swap %ld %ld %g [%s] %d\n", r2, l, d, (char *)s, ci_errno);
    /* Call texts of 241 and 242 bytes: with the object's name 246 and 247. */
    memset(who, 'w', 233);
    who[232] = '\0';
    r = greet((UCHAR *)who);
    printf("greet232 %d %d\n", (int)strlen((char *)r), ci_errno);
    who[232] = 'w';
    who[233] = '\0';
    r = greet((UCHAR *)who);
    printf("greet233 %d %d %d\n", (int)strlen((char *)r), strncmp((char *)r, "hello www", 9), ci_errno);
    r = fill_with((UCHAR *)"z", 1000L);
    printf("fill %d %c%c %d\n", (int)strlen((char *)r), r[0], r[999], ci_errno);
    /* Calls the VM side cannot start: their result codes. */
    strcpy(call, "nosuch(1)");
    printf("unknown function %d", ci_execute("cilib", call, result));
    printf(" %d [%s]\n", ci_errno, call);
    strcpy(call, "add3(1,2,3)");
    printf("unknown object %d", ci_execute("nosuchlib", call, result));
    printf(" %d\n", ci_errno);
    strcpy(call, "add3 1");
    printf("no call %d", ci_execute("cilib", call, result));
    printf(" %d\n", ci_errno);
    sigaction(SIGALRM, NULL, &now);
    printf("own alarm kept %d %d\n", now.sa_handler == own_alarm, alarm(0) > 200);
    stop_ci();
    printf("stopped %d\n", messtype);
    r2 = add3(1L, 2L, 3L);
    printf("after stop %ld %d\n", r2, ci_errno);
    return 0;
}

static int killed(void)
{
    long r;
    pid_t killer;
    if (start_ci("ciprog") != 0) {
        printf("start_ci failed\n");
        return 1;
    }
    killer = fork();
    if (killer == 0) {
        sleep(2);
        kill(ui_pid, SIGKILL);
        _exit(0);
    }
    /* The VM would answer after a minute; the watch ends the wait long
     * before that, with the receive error. */
    r = slow(60L);
    printf("slow %ld %d\n", r, ci_errno);
    stop_ci();
    return 0;
}

/* The request queue removed under the server: it answers with the end
 * message, which clears messtype. */
static int ended(void)
{
    long r;
    if (start_ci("ciprog") != 0) {
        printf("start_ci failed\n");
        return 1;
    }
    msgctl(vsh_queue, IPC_RMID, NULL);
    r = add3(1L, 2L, 3L);
    printf("ended %ld %d %d\n", r, ci_errno, messtype);
    r = add3(1L, 2L, 3L);
    printf("next %ld %d\n", r, ci_errno);
    stop_ci();
    return 0;
}

/* Requests the server must drop without ending. */
static int bad(void)
{
    char text[256];
    long r;
    if (start_ci("ciprog") != 0) {
        printf("start_ci failed\n");
        return 1;
    }
    raw(messtype, "9 0   0  ", 9);
    raw(messtype, "2 abc", 5);
    raw(messtype, "2 50  60 ", 9);
    raw(messtype, "2 50  5  cilib", 14);
    memset(text, 'x', sizeof text);
    memcpy(text, "2 300 5  ", 9);
    raw(messtype, text, sizeof text);
    raw(messtype, "x not a continuation", 20);
    raw(messtype, "6 stray", 7);
    r = add3(4L, 5L, 6L);
    printf("still answering %ld %d\n", r, ci_errno);
    stop_ci();
    return 0;
}

/* A double as the VM hands it back: written with 15 digits after the point
 * of its exponent form and read again. */
static double carried(double v)
{
    char text[64];
    snprintf(text, sizeof text, "%.*e", 15, v);
    return strtod(text, NULL);
}

/* Doubles there and back, as a return value and by reference: small ones,
 * thirds, and random values of every magnitude from a fixed seed. */
static int doubles(void)
{
    double d = 1.0;
    long i, n = 300, wrong = 0;
    unsigned long long seed = 78;
    if (start_ci("ciprog") != 0) {
        printf("start_ci failed\n");
        return 1;
    }
    printf("twice %.17g %d\n", twice(1e-7), ci_errno);
    third(&d);
    printf("third %.17g %d\n", d, ci_errno);
    for (i = 0; i < n; i++) {
        double x, y, t;
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        x = ldexp((double)(seed >> 11) / 9007199254740992.0 + 0.5, (int)((seed >> 3) % 400) - 200);
        if (seed & 4) x = -x;
        y = x;
        t = twice(x);
        third(&y);
        if (t != carried(x * 2) || y != carried(x / 3)) {
            if (wrong < 3) printf("x %.17g: twice %.17g third %.17g\n", x, t, y);
            wrong++;
        }
    }
    printf("random %ld wrong %ld\n", n, wrong);
    stop_ci();
    return 0;
}

int main(int argc, char **argv)
{
    const char *what = argc > 1 ? argv[1] : "calls";
    if (strcmp(what, "calls") == 0) return calls();
    if (strcmp(what, "killed") == 0) return killed();
    if (strcmp(what, "ended") == 0) return ended();
    if (strcmp(what, "bad") == 0) return bad();
    if (strcmp(what, "doubles") == 0) return doubles();
    if (strcmp(what, "start") == 0) {
        int r = start_ci(NULL);
        printf("start %d %d\n", r, messtype);
        return 0;
    }
    return 2;
}
