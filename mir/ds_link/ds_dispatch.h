// The VM's receiving side of the display connection: reading everything
// pending and dispatching it by message class, one reply status per 4GL
// process, whether a waiting process may run again, display object ids, the
// display watchdog and the session time-out.
//
// The resumable reply wait: a built-in that needs a reply sends its request
// once, marks the process (CPU_REPLY_WAIT) and yields; the scheduler blocks
// it until the reply's arrival makes it running, and the repeated call takes
// the reply without sending again.
//
// Invariant: a reply status is set only by reading input and cleared only by
// DsNextReply.
#pragma once

#include <cstdint>

#include "lib/ds_1/ds_event.h"
#include "lib/ds_1/ds_request.h"

struct ProcessHeader;

// Status-word bits the display link sets and tests (the interpreter's own
// names for them are CPU_ENTRY, RE_ENTRY, DS_RETRY, AWAIT_EVENT,
// CPU_IN_DEBUGGER and DS_RESTART).
constexpr uint32_t CPU_REPEAT = 0x1;
constexpr uint32_t CPU_REPLY_WAIT = 0x8;
constexpr uint32_t CPU_INPUT_WAIT = 0x10;
constexpr uint32_t CPU_EVENT_WAIT = 0x20;
constexpr uint32_t CPU_DEBUG_GROUP = 0x200;
constexpr uint32_t CPU_FIELD_REPLY_WAIT = 0x800000;

// Registers the reply, input and event-attribute lookups and the handler of
// a process terminated by the server with the protocol library.
void ds_dispatch_register(void);

int DsReadInput(void);
int ds_input_present(ProcessHeader *process);
int DsNextReply(int pid);
void DsSetReplyError(int pid);
int32_t *DsGetCurrentEvent(int pid);
DsEventAttr *DsGetProcEventAttributes(int pid);
int DsAllocID(void);
int DsAllocPID(int pid);
// The dispatch of one event element (see ds_process.h): the id that took it.
struct DsEventElement;
int DsDispatchEvent(DsEventElement *element);
// The key presses received for a process group since the connection began
// (bindings included), counted as the display server counts those it sent:
// a field request tells the server how far the VM got, so that keys still
// on their way reach the field they were typed for.
uint32_t ds_keys_received(int group);
// The serial (as ds_keys_received counts) of the last key press of the
// group that a key binding took instead of queueing it; false when none
// did yet. The display server knows nothing of the bindings: the keys it
// sent after such a key are not the keys the group's fields get.
bool ds_last_bound_key(int group, uint32_t *serial);

typedef void (*DsTimeoutCallback)(void);
void ds_set_ds_timeout_timer(int seconds, DsTimeoutCallback callback);
void ds_set_session_timeout_timer(int seconds, DsTimeoutCallback callback);
int modify_active_applock(int how);
// The timer callbacks (the VM's timer list calls them).
struct Timer;
void CallbackDsTimeoutEvent(Timer *timer);
void CallbackSessionTimeoutEvent(Timer *timer);
void CallbackTerminateVshell(Timer *timer);

// Seconds that the watchdog waits for its probe (resource ds_max_wait) and
// the display time-out in minutes (resource ds_timeout_detect).
extern int ds_max_wait;
extern int ds_timeout_detect;
// The effective probe wait for a display time-out: ds_max_wait, or 30 when
// it is not positive, above 3000 or not below the time-out.
int ds_probe_wait(int timeout);

// The resumable wait's steps 2 to 4 for the current process after a request
// was sent (or not, when the marker was set): 0 when the process must yield
// (the marker and CPU_INPUT_WAIT are set and the slice ended), 1 reply, -1
// error reply (the marker cleared in both cases).
int ds_reply_wait(uint32_t marker);
// Sends the open request unless the marker is set (a repeated call builds
// none), then ds_reply_wait.
int ds_request_reply(uint32_t marker);

// The message posted for a library-call message (the VM's message system);
// a null text for one that could not be read.
extern void (*ds_post_dll_text)(const char *text, int mode);
// Signals from the display server.
extern void (*ds_signal_handler)(int signal, int process, int value);
