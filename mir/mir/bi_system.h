// The system and clock built-ins: ending a 4GL process, the clocks, and the
// identity of the graphical display client.
//
// Each takes the argument count and gives the result type code of the
// value interface (1 long, 3 string, 5 none).
#pragma once

int sys_exit(int argc);          // exit([value$])
int sys_dte(int argc);           // dte$
int sys_date_num(int argc);      // date.num
int sys_time_num(int argc);      // time.num
int date_time_utc(int argc);     // date.time.utc(date, time)
int utc_num(int argc);           // utc.num
int mtime(int argc);             // mtime
int get_vw_hostname(int argc);   // get.vw.hostname(host$)
int get_vw_username(int argc);   // get.vw.username(user$)

// The services of other modules these built-ins call, as one table so that
// a VM built without one of them (and the tests) can put its own in place.
struct SysServices {
    // The display link's server type (3: the graphical client).
    int (*display_server_type)(void);
    // The profiler's exit for the running profiled process: 1 when it has
    // handed the process to the profile printer (the process must not end
    // yet), 0 otherwise. Null while no profiler is linked.
    int (*profiled_exit)(void);
};
extern SysServices sys_services;

// Longest exit value a process keeps.
constexpr int SYS_EXIT_VALUE_MAX = 1023;
// Status bit of a profiled process that has handed its report to the
// profile printer and waits for it to finish.
constexpr unsigned SYS_PRINTER_WAIT = 0x8;
