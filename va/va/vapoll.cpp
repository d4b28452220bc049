// The poll loop: terminals, the VM connection, display timers, held key
// sequences, the screen lock and one internal timer; terminal input turned
// into display events; the default callbacks.
//
// The loop waits with poll(2) (descriptor sets of 1024 bits break on higher
// descriptors); deadlines are 64-bit monotonic milliseconds of the display
// clock. Signals reach the loop through a self-pipe in the poll set.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <vector>

#include "va/cu_4/cu_error.h"
#include "va/cu_4/cu_init.h"
#include "va/cu_4/cu_read.h"
#include "va/cu_4/cu_setup.h"
#include "va/cu_4/cu_tty.h"
#include "lib/ds_1/ds_connect.h"
#include "va/va/va.h"

int64_t last_tty_io = 0;

namespace {

std::vector<pollfd> all_fds;   // the poll set: terminals, the VM, the signal pipe
int no_tty_read = 0;
int tmo_msec = 500;
int64_t LockTimeout = 0;
int64_t internal_timeout = 0;
void (*internal_timer_function)(void) = nullptr;
int sSignalPipe[2] = {-1, -1};
int sPressed = -1;   // mouse button of the last press, -1 none

constexpr int kEventSize = 28, kPipeSize = 4096, kMinEvents = 73;

int64_t now_ms() { return int64_t(DsCurrentTime()); }

bool is_local(const CuDisplay *d) { return d && (d->mode & D_PROGRAM); }

void ring(CuTty *t)
{
    if (cu_td.bell) tty_puts(t, cu_td.bell);
    tty_flush(t);
}

// The terminal's foreground display and the display that receives its keys.
CuTty *owner_of(CuTty *t)
{
    if (t->mode & TTY_SHADOW) return t->kb_link ? t->kb_link : t->master;
    return t->kb_link ? t->kb_link : t;
}

void drain(CuTty *t)
{
    int status = 0;
    for (int n = 0; n < 4096; n++) {
        getkey(t, 0, &status);
        if (status < 0) break;
    }
    clear_kb_buffer(t);
}

// Whether the terminal record is still one of the open terminals: handling
// a key can close the last display of its terminal (a message display goes
// with any key), which frees the record.
bool tty_alive(const CuTty *t)
{
    for (CuTty *x = tty_hash_start(); x; x = tty_hash_next())
        if (x == t) return true;
    return false;
}

bool readable(const std::vector<pollfd> &set, int fd)
{
    for (const pollfd &p : set)
        if (p.fd == fd) return p.revents & (POLLIN | POLLHUP | POLLERR);
    return false;
}

std::vector<pollfd> sReady;   // the poll set of the current cycle

// After the answer of a field the VM takes a few microseconds to its next
// request: the loop watches for input awake (ds_poll_awake) until
// kSpinMicros have passed, rather than sleeping.
constexpr int64_t kSpinMicros = 200;
int64_t sSpinUntil = 0;   // monotonic microseconds

int64_t now_us()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// poll(2) on the set, first without sleeping while the spin lasts.
int poll_set(std::vector<pollfd> &set, int timeout)
{
    if (timeout != 0 && sSpinUntil) {
        int64_t left = sSpinUntil - now_us();
        sSpinUntil = 0;
        int r = ds_poll_awake(set.data(), nfds_t(set.size()), left);
        if (r != 0) return r;
    }
    return poll(set.data(), nfds_t(set.size()), timeout);
}

}  // namespace

void va_expect_request(void) { sSpinUntil = now_us() + kSpinMicros; }

// ------------------------------------------------------------------ signals

int va_signal_fd(void)
{
    if (sSignalPipe[0] < 0) {
        if (pipe2(sSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) sSignalPipe[0] = sSignalPipe[1] = -1;
    }
    return sSignalPipe[0];
}

void va_note_signal(int signal)
{
    if (sSignalPipe[1] < 0) return;
    unsigned char b = static_cast<unsigned char>(signal);
    int saved = errno;
    ssize_t n = write(sSignalPipe[1], &b, 1);
    (void)n;
    errno = saved;
}

// ------------------------------------------------------------------ settings

void VaSetNoTtyRead(int flag) { no_tty_read = flag; }

int VaSetLockTimeout(int seconds)
{
    if (get_curses_mode() & 1) return -1;
    if (seconds < 1) return 0;
    LockTimeout = int64_t(seconds) * 1000;
    return 0;
}

void VaSetInternalTimer(int milliseconds, void (*function)(void))
{
    if (milliseconds <= 0 || !function) {
        internal_timeout = 0;
        internal_timer_function = nullptr;
        return;
    }
    internal_timeout = now_ms() + milliseconds;
    internal_timer_function = function;
}

void VaCreatePollSet(void)
{
    all_fds.clear();
    if (!no_tty_read) {
        for (CuTty *t = tty_hash_start(); t; t = tty_hash_next()) {
            if (t->mode < 0 || (t->mode & (0x40 | 0x200)) || !t->opened || t->in_fd < 0) continue;
            all_fds.push_back({t->in_fd, POLLIN, 0});
        }
    }
    if (DsInputFileNo() >= 0) all_fds.push_back({DsInputFileNo(), POLLIN, 0});
    if (va_signal_fd() >= 0) all_fds.push_back({va_signal_fd(), POLLIN, 0});
    tmo_msec = get_tty_tmo();
    if (VaShowMessages) Log(0, "poll set of %d descriptors", int(all_fds.size()));
}

// ------------------------------------------------------------------ callbacks

namespace {

// Every key sent to a group of the VM is counted, and the last of them
// kept: a field request names how many the VM had, and the ones it did not
// have yet belong to that field. The link's pipe holds far fewer keys than
// are kept.
constexpr size_t kKeysKept = 65536;
struct SentKeys {
    uint32_t count = 0;
    std::deque<int32_t> last;
};
std::unordered_map<int, SentKeys> sent_keys;

// Keys read in one pass over the terminals travel to the VM in one write
// instead of one each: the pass flushes them when it ends or before it
// waits for room on the link.
bool sHoldKeys = false;
int sKeysHeld = 0;

}  // namespace

int DefWindowCallback(CuWindow *, DsEvent *event)
{
    if (event->word[0] == DsNkeyPress) {
        SentKeys &k = sent_keys[event->word[1]];
        k.count++;
        k.last.push_back(event->word[3]);
        if (k.last.size() > kKeysKept) k.last.pop_front();
        if (sHoldKeys) {
            sKeysHeld++;
            return DsSendEventFlush(event, 0);
        }
    }
    return DsSendEvent(event);
}

std::vector<int32_t> va_keys_in_flight(int group, uint32_t received, bool *all, size_t limit, size_t *missing_out)
{
    auto it = sent_keys.find(group);
    uint32_t count = it == sent_keys.end() ? 0 : it->second.count;
    uint32_t missing = count - received;   // counts wrap together
    *all = it == sent_keys.end() ? received == 0 : missing <= it->second.last.size();
    if (missing_out) *missing_out = *all ? missing : 0;
    if (!*all || missing == 0) return {};
    const std::deque<int32_t> &last = it->second.last;
    auto from = last.end() - std::ptrdiff_t(missing);
    return std::vector<int32_t>(from, from + std::ptrdiff_t(std::min<size_t>(missing, limit)));
}

int DefDisplayCallback(CuDisplay *d, DsEvent *event)
{
    if (!d || is_local(d)) return 0;
    // While a field is edited every event of the display goes to it.
    if (va_field_event(d, event)) return 1;
    for (CuWindow *w = d->top; w; w = w->down)
        if (w->object) {
            event->word[2] = event->word[0] == DsNkeyPress ? d->object : w->object;
            return DefWindowCallback(w, event);
        }
    return 0;
}

void DefDisplayResizeCallback(CuDisplay *d)
{
    if (!d || !d->tty) return;
    DsEvent e{};
    e.word[0] = DsNresizeWindow;
    e.word[1] = d->process;
    e.word[2] = d->object;
    e.word[3] = d->tty->width;
    e.word[4] = d->tty->lines;
    e.word[5] = d->tty->width;
    e.word[6] = d->tty->lines;
    DsSendEvent(&e);
    DsFlush();
}

// ------------------------------------------------------------------ keys and the mouse

// Waits until a key event can be written to the VM without blocking, serving
// the VM's requests meanwhile: a VM that writes its screen output while va
// writes keys must never find both pipes full with each side waiting on the
// other.
void wait_for_room_to_vshell()
{
    int out = DsOutputFileNo();
    if (out < 0) return;
    for (;;) {
        pollfd p{out, POLLOUT, 0};
        if (poll(&p, 1, 0) < 0 && errno != EINTR) return;
        if (p.revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) return;
        if (VaRequestHandler() == -2 && DsLinkBroken()) return;
        pollfd q[2] = {{DsInputFileNo(), POLLIN, 0}, {out, POLLOUT, 0}};
        poll(q, 2, 10);
    }
}

// Sends the keys held back by a pass over the terminals once the link has
// room for them (they are fewer than a pipe's atomic write).
void flush_held_keys()
{
    if (sKeysHeld) wait_for_room_to_vshell();
    sKeysHeld = 0;
    DsFlush();
}

void VaSendKey(CuTty *t, int key)
{
    CuDisplay *d = t ? t->current_display : nullptr;
    if (!d) return;
    if (!is_local(d) && !sHoldKeys) wait_for_room_to_vshell();
    DsEvent e{};
    e.word[0] = DsNkeyPress;
    // The VM queues keys by process group: the group that grabbed the main
    // window, else the display's process.
    e.word[1] = d->process_group ? d->process_group : d->process;
    e.word[2] = d->object;
    e.word[3] = key;
    e.word[6] = 0;
    if (VaShowMessages) Log(0, "key %d to process %d object %d", key, int(e.word[1]), int(e.word[2]));
    DefDisplayCallback(d, &e);
}

void VaSendMouseClick(CuTty *t, int button, int x, int y, int root_x, int root_y)
{
    CuDisplay *d = t ? t->current_display : nullptr;
    if (!d || is_local(d) || button < 0) return;
    DsEvent e{};
    if (button == 0 || button == 1) {
        e.word[0] = DsNbuttonPress;
        e.word[5] = button + 1;
        sPressed = button + 1;
    } else if (button == 3) {
        if (sPressed < 0) return;
        e.word[0] = DsNbuttonRelease;
        e.word[5] = sPressed;
        sPressed = -1;
    } else {
        return;
    }
    e.word[1] = d->process;
    e.word[2] = d->top ? d->top->object : 0;
    e.word[3] = x + 1;
    e.word[4] = y + 1;
    e.word[6] = 0;
    e.word[7] = root_x + 1;
    e.word[8] = root_y + 1;
    DefDisplayCallback(d, &e);
}

int space_to_vshell(void)
{
    int fd = DsOutputFileNo();
    if (fd >= 0 && fd != DsInputFileNo()) {
        int waiting = 0;
        if (ioctl(fd, FIONREAD, &waiting) != 0) waiting = 0;
        int free_events = (kPipeSize - waiting) / kEventSize;
        return free_events < kMinEvents ? 0 : free_events;
    }
    VaRequestHandler();
    return kPipeSize / kEventSize;
}

void VaKill(CuTty *t)
{
    CuTty *owner = owner_of(t);
    CuDisplay *d = owner ? owner->current_display : nullptr;
    if (!d) return;
    if (!is_local(d)) {
        DsSendSignal(DsNkillProcessGroup, d->process, 0);
        DsFlush();
    } else if (VaIsAMessageDisplay(d)) {
        VaCloseMessageHandler(d);
    }
}

void VaProcessTtyInput(int *ready)
{
    int limit = vaServerInfo.max_input > 0 ? vaServerInfo.max_input : 20;
    int keys = 0;
    int last_key = 0;
    std::vector<CuTty *> ttys;
    for (CuTty *t = tty_hash_start(); t; t = tty_hash_next()) ttys.push_back(t);
    struct Hold {
        Hold() { sHoldKeys = true; }
        ~Hold()
        {
            sHoldKeys = false;
            flush_held_keys();
        }
    } hold;
    for (CuTty *t : ttys) {
        if (*ready <= 0) break;
        if (!tty_alive(t) || !t->opened || t->in_fd < 0 || !readable(sReady, t->in_fd)) continue;
        t->mode |= TTY_READ;
        for (;;) {
            // What the last key did may have closed this terminal.
            if (!tty_alive(t)) {
                (*ready)--;
                break;
            }
            keys++;
            int status = 0;
            int key = getkey(t, 0, &status);
            if (status < 0) {
                // A non-blocking read that finds nothing is no error.
                if (status != -2 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
                    Log(0, "ABORT: read error: %d\n", key);
                    VaStopVaAndVshell(-1);
                }
                (*ready)--;
                break;
            }
            last_key = key;
            if (key == 0) continue;
            if (VaShowMessages)
                Log(0, "key %d read on %s (display '%s')", key, t->name.c_str(),
                    t->current_display ? t->current_display->title.c_str() : "none");
            CuTty *owner = owner_of(t);
            if (t->mode & TTY_SHADOW) {
                if (!owner || (key >= 850 && key <= 858) || is_local(owner->current_display)) {
                    ring(t);
                    continue;
                }
            } else if (!owner) {
                ring(t);
                continue;
            }
            // What a key does besides going to the VM comes after the keys
            // before it have gone.
            bool plain = !(owner->mode & TTY_LOCKED) && !is_local(owner->current_display) &&
                         !(key >= 850 && key <= 858);
            if (!plain) flush_held_keys();
            if (owner->mode & TTY_LOCKED) {
                drain(t);
                VaMainMenu(owner);
                continue;
            }
            if (is_local(owner->current_display) && key != 854) {
                drain(t);
                // A message display goes with any key (its display
                // callback); other local displays open the server menu.
                if (VaIsAMessageDisplay(owner->current_display))
                    VaCloseMessageHandler(owner->current_display);
                else
                    VaMainMenu(owner);
                continue;
            }
            switch (key) {
            case 850:
                if (!va_menu_active(owner)) VaMainMenu(owner);
                last_tty_io = now_ms();
                return;
            case 853:
                if (CuDisplay *d = owner->current_display) {
                    DsSendSignal(DsNshell, d->process, 0);
                    DsFlush();
                }
                continue;
            case 854: VaKill(t); continue;
            case 855:
                if (!va_menu_active(owner)) VaSwitchMenu(owner);
                last_tty_io = now_ms();
                return;
            case 858:
                if (!(t->mode & TTY_SHADOW)) {
                    int button, x, y, rx, ry;
                    get_mouse_pos(&button, &x, &y, &rx, &ry);
                    if (button == 1) {
                        if (!va_menu_active(owner)) VaMainMenu(owner);
                    } else {
                        VaSendMouseClick(owner, button, x, y, rx, ry);
                    }
                }
                continue;
            default: break;
            }
            last_tty_io = now_ms();
            VaSendKey(owner, key);
            if (keys > limit) {
                flush_held_keys();
                // The VM's input pipe is full: serve its requests until it
                // has room again.
                // A request the VM is still writing (-2 with the link
                // intact) is no reason to stop: sending the key now could
                // block va on the full pipe while the VM blocks on its
                // output to va.
                int room = 0;
                while ((room = space_to_vshell()) == 0) {
                    if (VaRequestHandler() == -2 && DsLinkBroken()) break;
                    pollfd p[2] = {{DsInputFileNo(), POLLIN, 0}, {DsOutputFileNo(), POLLOUT, 0}};
                    poll(p, 2, 10);
                }
                limit += room - limit;
                keys = 0;
            }
        }
    }
    if (last_key) last_tty_io = now_ms();
}

void VaSendTimedOutChars(void)
{
    // (Sending a key may serve the VM's requests, which may close a
    // terminal: the terminals are taken first and looked up again.)
    std::vector<CuTty *> ttys;
    for (CuTty *t = tty_hash_start(); t; t = tty_hash_next()) ttys.push_back(t);
    for (CuTty *t : ttys) {
        if (!tty_alive(t) || !(t->mode & TTY_TIMEDOUT)) continue;
        int status = 0;
        if (t->mode & TTY_LOCKED) {
            getkey(t, 1, &status);
            continue;
        }
        CuTty *owner = owner_of(t);
        if (!owner) continue;
        int key = getkey(t, 1, &status);
        if (key > 0) VaSendKey(owner, key);
    }
    DsFlush();
}

void va_wait_for_key(CuTty *t)
{
    if (!t || !t->opened || t->in_fd < 0 || (get_curses_mode() & 1)) return;
    tty_flush(t);
    clear_kb_buffer(t);
    int status = 0;
    for (int n = 0; n < 4096; n++) {
        pollfd p{t->in_fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL))) break;
        t->mode |= TTY_READ;
        getkey(t, 0, &status);
        if (status < 0) break;
    }
    clear_kb_buffer(t);
    for (;;) {
        pollfd p[2] = {{t->in_fd, POLLIN, 0}, {va_signal_fd(), POLLIN, 0}};
        int r = poll(p, p[1].fd >= 0 ? 2 : 1, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[1].fd >= 0 && p[1].revents) return;
        if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return;
        t->mode |= TTY_READ;
        for (;;) {
            int key = getkey(t, 0, &status);
            if (status < 0) {
                if (status != -2 && errno != EINTR && errno != EAGAIN) return;
                break;
            }
            if (key != 0) return;
        }
    }
}

void VaLock(void)
{
    lock_ttys(vaServerInfo.lock_mode != 1);
}

void VaUnlock(void)
{
    unlock_ttys();
    last_tty_io = now_ms();
}

// ------------------------------------------------------------------ the loop

void VaPoll(void)
{
    int budget = 256, cycles = 0;
    bool pending = false;
    int64_t tty_deadline = 0, alarm = 0;
    last_tty_io = now_ms();
    for (;;) {
        // The self-pipe is read only when the wait says it holds a byte.
        va_run_pending_signals();
        // Terminals opened or closed by any request since the last cycle
        // (a display on a new terminal, ChangeServer) join the poll set.
        if (tty_changed()) VaCreatePollSet();
        int64_t now = now_ms();
        int mode = 0;
        if (!tty_time_out()) {
            tty_deadline = 0;
        } else if (tty_deadline == 0) {
            tty_deadline = now + tmo_msec;
            mode = 4;
        } else if (tty_deadline <= now) {
            int many = 10000;
            sReady = all_fds;
            for (pollfd &p : sReady) p.revents = POLLIN;
            VaProcessTtyInput(&many);
            tty_deadline = 0;
            continue;
        } else {
            mode = 4;
        }
        if (DsAnyTimerSet()) {
            alarm = int64_t(DsAlarmTime());
            if (alarm <= now) {
                DsProcessTimers(DsTime(now));
                DsFlush();
                if (budget > 32) {
                    budget /= 2;
                    VaSetMaxMess(budget);
                    cycles = 1000;
                }
                continue;
            }
            mode |= 2;
        } else {
            alarm = 0;
        }
        if (budget < 512) {
            if (cycles == 0) {
                budget *= 2;
                cycles = 1000;
                VaSetMaxMess(budget);
            } else {
                cycles--;
            }
        }
        int timeout = -1;
        if (pending) {
            timeout = 0;
            mode = 8;
        } else {
            int64_t deadline = 0;
            if (tty_deadline) {
                deadline = tty_deadline;
                mode = (mode & ~0x3E) | 4;
            }
            if (alarm && (!deadline || alarm < deadline)) {
                deadline = alarm;
                mode = (mode & ~0x3C) | 2;
            }
            if (internal_timer_function) {
                if (internal_timeout <= now) {
                    void (*f)(void) = internal_timer_function;
                    internal_timer_function = nullptr;
                    internal_timeout = 0;
                    f();
                } else if (!deadline || internal_timeout < deadline) {
                    deadline = internal_timeout;
                    mode = 32;
                }
            }
            if (LockTimeout > 0 && !ttys_locked()) {
                int64_t lock_at = last_tty_io + LockTimeout;
                if (!deadline || lock_at < deadline) {
                    deadline = lock_at;
                    mode = 16;
                }
            }
            if (deadline) {
                if (deadline <= now) {
                    if (mode == 16) {
                        VaLock();
                        continue;
                    }
                    timeout = 0;
                } else {
                    int64_t wait = deadline - now;
                    timeout = wait > 1000000000 ? 1000000000 : int(wait);
                }
            } else {
                mode = 1;
            }
        }
        sReady = all_fds;
        for (pollfd &p : sReady) p.revents = 0;
        int result = poll_set(sReady, timeout);
        if (result < 0) {
            if (errno == EINTR) continue;
            VaError("VaPoll", CU_SYSERR, errno, int(sReady.size()), long(timeout / 1000), long(timeout % 1000 * 1000),
                    mode);
            VaError("VaPoll", CU_SHUTDOWN);
            sleep(5);
            VaCloseServer(1);
        }
        now = now_ms();
        if (result == 0) {
            if ((mode & 4) && tty_deadline && tty_deadline <= now) {
                VaSendTimedOutChars();
                tty_deadline = 0;
            }
            if ((mode & 2) && alarm && alarm <= now) {
                DsProcessTimers(DsTime(now));
                DsFlush();
            }
            if (mode & 8) pending = VaRequestHandler() == 0;
            if (mode == 16) VaLock();
            if (mode >= 32 && internal_timer_function) {
                void (*f)(void) = internal_timer_function;
                internal_timer_function = nullptr;
                internal_timeout = 0;
                f();
            }
            continue;
        }
        if (va_signal_fd() >= 0 && readable(sReady, va_signal_fd())) {
            result--;
            va_handle_signals();
        }
        int ready = result;
        VaProcessTtyInput(&ready);
        tty_deadline = 0;
        if (DsAnyTimerSet() && int64_t(DsAlarmTime()) <= now) {
            DsProcessTimers(DsTime(now));
            DsFlush();
        }
        if (ready > 0 && readable(sReady, DsInputFileNo())) pending = VaRequestHandler(true) == 0;
        else if (pending) pending = VaRequestHandler() == 0;
        if (tty_changed()) VaCreatePollSet();
        VaCheckFieldFocus();
    }
}
