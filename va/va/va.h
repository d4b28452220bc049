// The character display server: shared state and the functions its parts
// call of each other.
//
//   va.cpp          start-up, options, resources, terminal, connection menu
//   vareqhand.cpp   InitServer, the request handler and its dispatcher
//   vapoll.cpp      the poll loop, terminal input to events, callbacks
//   vaproc.cpp      process and object tables, process/window requests
//   vaprimitive.cpp the character-window primitive stream
//   vaerror.cpp     reports, message displays, signals, server requests, exit
//
// Invariants: one thread; signal handlers only note the signal (a byte on a
// self-pipe that is part of the poll set) and the loop acts on it; every way
// out of the program restores the terminals first.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/ds_1/ds.h"
#include "va/cu_4/cu_win.h"

// The server's settings (zeroed at start; resources fill the defaults).
struct VaServerInfo {
    char *term;
    char *tty;
    char *extra_ttys;
    char *shadow_ttys;
    char *vse;
    char *logfile;
    int32_t max_mess;
    int32_t vshell;
    int32_t lock_mode;
    int32_t logmask;
    char mess_color[32];
    char fg_color[32];
    char bg_color[32];
    char curr_color[32];
    char hot_color[32];
    char hdr_color[32];
    int32_t logical_display;
    int32_t push_mode;
    int32_t insert_mode;
    int32_t append_mode;
    int32_t max_input;
};
extern VaServerInfo vaServerInfo;
extern const char *va_progname;
extern int VaShowMessages;
extern int Delay;
extern int va_manual;                  // connection type 0: no broken-connection handler
extern int64_t last_tty_io;            // display clock, milliseconds
extern CuDisplay *va_intro;

// Colour number of a colour resource (blue when the name is unknown).
int va_color(const char *name);

// --- start-up and connection (va.cpp) -------------------------------------------
// The program: start-up, connection, then the poll loop (returns only when
// the connection can't be made).
int va_main(int argc, char **argv, char **envp);
int va_init_curses(void);
const char *VaGetInitialTty(void);
const char *VaGetTty(int n);
void va_split_terminals(void);
int connection_menu(void);
void broken_connection(Stream *stream, void *data);
int VaIntro(void);
void VaCloseIntro(void);

// --- requests (vareqhand.cpp) ---------------------------------------------------------
void VaInitServer(int process);
// Serves the VM's pending requests, up to the budget: 0 when it ran out,
// -2 when a request could not be read, else what was left. `readable`: the
// caller's poll saw the link readable and polls it again before it sleeps,
// so neither end of the run asks the descriptor.
int VaRequestHandler(bool readable = false);
void vaswitch(int type, int process, int object);
void VaSetMaxMess(int n);
// An attribute of the current request, `fallback` when it is absent.
intptr_t va_attr(int id, intptr_t fallback = 0);
// 1 when field input is offered to the VM.
int field_input_on(void);
void no_fields(void);
// Field debug mode 1 (logical order line) or 2 (debug window) toggled for
// the display's current field; 0 when it has none.
int va_field_debug(CuDisplay *display, int mode);
void VaFieldInput(int process, int object);
// The window whose field the display edits, or null; an event for a display
// with an active field goes to it (1), else 0.
CuWindow *va_field_window(CuDisplay *display);
int va_field_event(CuDisplay *display, DsEvent *event);
// Ends a window's field edit, unanswered, before the window goes.
void va_field_window_gone(CuWindow *window);
// The lines of the developer menu's field information for the field the
// display edits (empty without one); a hidden field's input as asterisks.
std::vector<std::string> va_field_info(CuDisplay *display);

// --- the poll loop and terminal input (vapoll.cpp) -----------------------------------
[[noreturn]] void VaPoll(void);
// The VM has been answered and is likely to send its next request at once:
// the loop stays awake a short while for it before it sleeps.
void va_expect_request(void);
void VaCreatePollSet(void);
void VaSetNoTtyRead(int flag);
int VaSetLockTimeout(int seconds);
void VaSetInternalTimer(int milliseconds, void (*function)(void));
void VaProcessTtyInput(int *ready);
void VaSendKey(CuTty *terminal, int key);
void VaSendMouseClick(CuTty *terminal, int button, int x, int y, int root_x, int root_y);
void VaSendTimedOutChars(void);
void VaCheckFieldFocus(void);
void VaKill(CuTty *terminal);
int space_to_vshell(void);
void VaLock(void);
void VaUnlock(void);
int DefDisplayCallback(CuDisplay *display, DsEvent *event);
int DefWindowCallback(CuWindow *window, DsEvent *event);
// The keys sent to a process group of the VM after the first `received` of
// all keys sent to it, in order; `all` tells whether the keys kept reach
// back so far (not for a count the VM cannot have). At most `limit` of them
// are returned, the first ones; `missing` gets how many there are.
std::vector<int32_t> va_keys_in_flight(int group, uint32_t received, bool *all, size_t limit = SIZE_MAX,
                                       size_t *missing = nullptr);
void DefDisplayResizeCallback(CuDisplay *display);
// The server's menu (the password prompt on a locked terminal), the
// display-switch menu, and their boxes.
void VaMainMenu(CuTty *terminal);
void VaSwitchMenu(CuTty *terminal);
CuDisplay *select_display(CuTty *terminal, const char *action);
// A one-line question; the answer's length (0 when left without one).
int _ask(CuDisplay *display, const char *prompt, char *answer, int max_length, const char *options);
// A message box that waits for Return.
void _mess(CuDisplay *display, const char *text);
// 1 when the answer unlocks: the user's unscrambled password, compared in
// constant time, or any answer without a stored password.
int check_password(const char *answer);
// 1 while the terminal's server menu runs (keys open no second one).
int va_menu_active(CuTty *terminal);
// The signal self-pipe: handlers write the signal number, the loop reads it.
int va_signal_fd(void);
void va_note_signal(int signal);
void va_handle_signals(void);
// The handlers of signals noted since they last ran, the pipe left as it is
// (its byte only wakes the loop's next wait).
void va_run_pending_signals(void);

// --- process and object tables (vaproc.cpp) -----------------------------------------
struct VaObject;
struct VaObjectEntry;
struct VaProcessEntry;
void VaCreateProcessEntry(int process, int event_flags);
VaObjectEntry *VaCreateCCTypeEntry(int process, int object, void *handle, int type);
VaObjectEntry *VaLinkCCTypeEntry(int owner, int process, int object);
VaObject *VaFindObjectInProcess(int process, int object);
void **VaGetCCType(int process, int object);
int VaGetObjectType(int process, int object);
CuDisplay *VaGetMainWindow(int process, int object, const char *caller);
CuWindow *VaGetCWindow(int process, int object, const char *caller);
int VaLastCCTypeLink(int process, int object);
int VxGetProcessFlags(int process);
void VaDestroyAllProcessEntries(void);
void VaDumpProcessTable(int extended);

void VaCreateProcess(int process);
void VaChangeProcess(int process);
void VaDestroyProcess(int process);
void VaCreateMainWindow(int process, int object);
void VaChangeMainWindow(int process, int object);
void VaGetMainWindowData(int process, int object);
void VaSetStatusField(int process, int object);
void VaCreateCWindow(int process, int object);
void VaChangeCWindow(int process, int object);
void VaGetCWindowData(int process, int object);
void VaChangeWindow(int process, int object);
void VaGetWindow(int process, int object);
int VaDestroyWindow(int process, int object);
void VaReuseWindow(int process, int object);
void VaPrintString(int process, int object);
void VaPrintPrimitive(int process, int object);
void VaDrawCPrim(int process, int object);

// --- the primitive stream (vaprimitive.cpp) ----------------------------------------
void VaCWinPrimitive(CuWindow *window, const unsigned char *data, int size);

// --- reports, messages, signals, exit (vaerror.cpp) ---------------------------------
typedef void (*VaErrorHandlerFn)(const char *text);
void VaError(const char *function, const char *format, ...);
void VaWarning(const char *function, const char *format, ...);
void VaMessage(const char *format, ...);
void VaNotice(const char *format, ...);
void VaSetErrorHandler(VaErrorHandlerFn handler);
void VaResetErrorHandler(void);
void StandardError(const char *text);
void VaErrorHandler(const char *text);
void VaVshellMessage(const char *format, ...);
void MessageHandler(int slot, const char *text);
void VaCloseMessageHandler(CuDisplay *display);
int VaIsAMessageDisplay(CuDisplay *display);
void VaLogInfo(void);
void VaSetSignals(void);
void VaStopVshell(int signal);
void VaStopVaAndVshell(int signal);
void VaStopVa(int signal);
void VaAbort(int signal);
void VaIgnore(int signal);
void VaKillCurrentProcess(int signal);
[[noreturn]] void VaCloseServer(int status);
[[noreturn]] void VaExit(int status);
void VaErrorMessage(void);
// A fatal error message for a process, and the end of a process: the VM's
// session ends fatally when the last process to end had a fatal error.
void va_fatal_message(int process);
void va_process_ended(int process);
// At CloseServer: after a fatal end the message waits for a key; the exit
// status of va (1 after a fatal end, else 0).
int va_session_end(void);
// Waits for a key typed on the terminal (keys typed before are dropped);
// returns at once without terminal input, and on a signal.
void va_wait_for_key(CuTty *terminal);
void VaChangeServer(int process, int object);
void VaGetServer(int process, int object);
void VaPrintAux(int process, int object);
extern int logcount;
