// The system and clock built-ins: `exit`, which ends the running 4GL
// process (every compiled object ends through it), the local and UTC clocks,
// the VM's millisecond clock, and the user and host name of a graphical
// display client.
//
// Invariants: the exit value of a process is a freeable block of the VM's
// own memory group, not of the process's, because it outlives the process
// (its parent reads it after the child's memory is gone); a clock reading
// that fails ends the VM in the runtime's fatal path, so no built-in here
// returns a made-up time.
#include "mir/mir/bi_system.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "lib/al_1/base.h"
#include "lib/al_1/date.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/hal/hal.h"
#include "mir/ds_link/ds_process.h"
#include "mir/mir/sched.h"
#include "mir/mir/value.h"

SysServices sys_services = {
    .display_server_type = ds_get_server_type,
    .profiled_exit = nullptr,
};

// Server type of the graphical display client.
constexpr int SYS_SERVER_WINDOWS = 3;
// What of the client identity text the two built-ins look at.
constexpr size_t SYS_USER_MAX = 127;
constexpr size_t SYS_HOST_MAX = 63;

int sys_exit(int argc)
{
    if ((_cpu.status & CPU_TIMING) && !(_cpu.status & SYS_PRINTER_WAIT)) {
        if (sys_services.profiled_exit && sys_services.profiled_exit() == 1) return 5;
    }
    _cpu.status &= ~SYS_PRINTER_WAIT;

    ProcessHeader *proc = proces_header;
    if (!proc) return 5;
    free_exit_val(proc);
    if (argc >= 1) {
        char text[SYS_EXIT_VALUE_MAX + 1];
        if (_get_sval(vm_arg(1), text, sizeof text, 2) >= 0 && text[0] != '\0')
            proc->exit_value = mal_strsave(text, MAL_FLAG_OWN | MAL_FLAG_HEADER, 0);
    }
    terminate_process(proc);
    return 5;
}

int sys_dte(int)
{
    char text[16];
    int n = dte(text);
    s_assign_top(text, n);
    return 3;
}

int sys_date_num(int)
{
    vm_result_long(date_num());
    return 1;
}

int sys_time_num(int)
{
    const struct tm *tm = al_getdate();
    vm_result_long(tm->tm_hour * 3600 + tm->tm_min * 60 + tm->tm_sec);
    return 1;
}

int date_time_utc(int argc)
{
    // One reading of the clock for both values, so that they never straddle
    // midnight.
    const struct tm *tm = al_getdate_utc();
    DateNumber day = date_to_num(tm->tm_year + 1900, tm->tm_mon, tm->tm_mday);
    int32_t seconds = tm->tm_hour * 3600 + tm->tm_min * 60 + tm->tm_sec;
    if (argc >= 1) put_lval(vm_arg(1), day);
    if (argc >= 2) put_lval(vm_arg(2), seconds);
    vm_result_long(0);
    return 1;
}

int utc_num(int)
{
    time_t now = al_time(nullptr);
    if (now == time_t(-1)) {
        // The same end as every other reading of the clock that fails.
        log_mesg(__FILE__, __LINE__, "utc_num", 0, "Fatal error getting current time (error %d)",
                 errno);
        abort();
    }
    vm_result_long(int32_t(now));
    return 1;
}

int mtime(int)
{
    // A 4GL long is 32 bits: the clock wraps after about 24 days, which
    // leaves differences of two readings correct.
    vm_result_long(int32_t(uint32_t(HAL_mtime())));
    return 1;
}

// The client identity text ("user@host:..."), or null when the display is
// not the graphical client.
static const char *sys_client_identity(void)
{
    if (!sys_services.display_server_type ||
        sys_services.display_server_type() != SYS_SERVER_WINDOWS)
        return nullptr;
    return log_get_process_set();
}

int get_vw_username(int argc)
{
    const char *id = sys_client_identity();
    int found = 0;
    if (id) {
        size_t n = strnlen(id, SYS_USER_MAX);
        const char *at = static_cast<const char *>(std::memchr(id, '@', n));
        if (at) {
            if (argc >= 1) put_sval(vm_arg(1), id, int(at - id));
            found = 1;
        }
    }
    vm_result_long(found);
    return 1;
}

int get_vw_hostname(int argc)
{
    const char *id = sys_client_identity();
    int found = 0;
    if (id) {
        const char *at = std::strchr(id, '@');
        if (at) {
            const char *host = at + 1;
            size_t n = strnlen(host, SYS_HOST_MAX);
            const char *colon = static_cast<const char *>(std::memchr(host, ':', n));
            if (colon) {
                if (argc >= 1) put_sval(vm_arg(1), host, int(colon - host));
                found = 1;
            }
        }
    }
    vm_result_long(found);
    return 1;
}
