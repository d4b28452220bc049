// Session roles of the virtual machine: which sessions a user may start,
// in which companies a session may run, which library objects a process may
// load, and at what time of day.
//
// The roles are the files "lib/roles/session/<c>/<name>" named by the
// user's `roles` setting, loaded once at start into the role store (kind 0,
// lib/al_1/role.h). A permission line is "object:company:bits[:hhmmhhmm]":
// a session code or its prefix (5 or 2 characters, or "*") with a company
// ("*" or three digits), or a library object with "l" in place of its first
// letter and an empty company; the bits are a decimal number (31 every
// right); the time frame runs from the first hhmm up to, not including, the
// second, in quarter hours.
//
// Invariants:
//  - A super user (type "S") is never checked and has no roles loaded; the
//    checks answer from the roles loaded by `mir_load_roles`, and a VM whose
//    start-up never loaded them (the VM's modules linked into a test)
//    checks nothing.
//  - A session is granted only by an entry with a time frame that holds the
//    current local time; a library object only by an entry without one.
//  - The document-management override lets every session, library and
//    company check pass; it is on only while its object file
//    "F_OBJ:otgbrg9299" exists.
#pragma once

#include <cstdint>

struct Role;
struct tm;

// A time frame: bit n (bit n % 8 of byte n / 8) stands for the quarter hour
// from minute 15n to 15n + 14 of the day; 96 bits are used.
constexpr int MIR_TIME_FRAME_BYTES = 12;

// The value of one permission name of a session role.
struct SessionPermEntry {
    int permission;              // bit set
    unsigned char *time_frame;   // MIR_TIME_FRAME_BYTES, or null: no frame
};

// Loads the user's session roles: 1, or 0 when they cannot be loaded (the
// VM then refuses to start). A super user: 1 with no roles.
int mir_load_roles(void);

// Where the role traces go (the VM's log lines of component "A").
void mir_roles_print_function(void (*function)(const char *format, ...));

// 1 when some role grants the session in the current process's company now.
int permission_for_session(const char *session);
// 1 when the session (an object "o...": always; a report "r...": its
// parent's session) may run in the company now.
int allowed_to_start_session_in_company(const char *session, int company);
// 1 when the user may load the library object.
int lib_permission(const char *object);

// The bits of the first entry over the eight lookup levels whose time frame
// holds now; 0 when none does.
int get_session_perm_from_role(Role *role, const char *name, int company);

// The time frame of "hhmmhhmm" into frame: 0, or -1 (frame cleared) for a
// text that is not 8 digits of two times from 0000 to 2400.
int fill_time_frame(const char *text, unsigned char *frame);
// 1 when the frame's bit of the current local time is set.
int time_in_time_frame(const unsigned char *frame);
// Minutes of the day of a broken-down time.
int conv_time2mins(const struct tm *time);

// The override switch: mir_init_dms_overrules_ams(flag) sets it to flag
// when "F_OBJ:otgbrg9299" opens, else switches it off; the state (31 on,
// 0 off) also follows the database client's flag (init_dms_overrules_ams)
// that the process start sets.
void mir_init_dms_overrules_ams(int flag);
int mir_dms_overrules_ams(void);

// get.session.permission(session): the OR of the roles' bits for the
// session in the process's company now (31 for a super user or under the
// override).
int ses_permission(int argc);
// ams.control(flag): sets the override; no result.
int ams_control(int argc);
