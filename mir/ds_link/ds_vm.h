// What the display link needs of the virtual machine: the running process
// and its live status word, the process table, the scheduler's calls, the
// VM's settings and texts, and the arguments of the built-in being run.
//
// The VM sits above the display link, so it hands these over as a table of
// calls that it installs at its start (vm_install_display_hooks, which the
// VM defines). The display link reaches the VM only through the ds_vm_*
// calls below; a call the table leaves null, or every call while no table
// is installed, behaves as a VM without processes: there is no initial
// process and no current one but what a caller sets, lookups find nothing, the scheduler's calls and the stop
// do nothing, a new process cannot be made, the status word is the link's
// own, the settings are 0 (the menu poll limit 1, as the VM's default) and
// the texts their defaults.
//
// Invariants:
//  - ds_vm_cpu_status() always names a valid status word: the VM's live
//    word of the running process, else the link's own.
#pragma once

#include <cstdint>
#include <ctime>

#include "headers/vm_process.h"

// The VM's run-time texts the display link shows.
enum DsVmText : int {
    DS_VM_TEXT_NOT_ALLOWED,   // "'%s' is not allowed"
    DS_VM_TEXT_EMPTY,         // "You have to enter something"
    DS_VM_TEXT_YES_NO,
    DS_VM_TEXT_YES_NO_KEYS,
    DS_VM_TEXT_INTEGER,
    DS_VM_TEXT_DIGIT,
    DS_VM_TEXT_TOO_SHORT,
    DS_VM_TEXT_PRESS_RETURN,  // "Press <RETURN>"
    DS_VM_TEXT_COUNT
};

struct DsVmHooks {
    // The running process and its live status word.
    ProcessHeader *(*current_process)(void);
    void (*set_current_process)(ProcessHeader *process);
    uint32_t *(*cpu_status)(void);
    // The initial process (id 0).
    ProcessHeader *(*initial_process)(void);

    // The process table.
    ProcessHeader *(*get_process)(int pid);
    ProcessHeader *(*find_first_process)(void);
    ProcessHeader *(*find_next_process)(ProcessHeader *process);
    ProcessHeader *(*find_active_process_by_group)(int group, int need_debugger);
    void (*set_pgrp)(int pid, int group);

    // Making and ending processes, and the scheduler.
    ProcessHeader *(*exec_process)(const char *object_name, int mode);
    void (*gen_arg_tbl_ptr)(ProcessHeader *process, char **argv);
    int (*create_session_mwindow)(const char *title, const char *geometry);
    void (*make_running)(ProcessHeader *process);
    void (*make_sleeping)(ProcessHeader *process);
    void (*terminate_process)(ProcessHeader *process);
    void (*terminate_process_id)(int pid);
    void (*terminate_process_group_id)(int group, int ignored);
    void (*activate_blocking_list)(int group);
    void (*activate_blocking_process)(int pid);
    void (*end_slice)(void);
    // The VM's stop path (-1: not for a signal).
    void (*stop)(int signal);

    // The scheduler's state and the VM's settings.
    int (*no_runnable_process)(void);
    time_t (*last_schedule)(void);
    void (*set_last_schedule)(time_t when);
    int (*poll_limit)(void);
    int (*has_ui)(void);
    int (*insert_mode)(void);
    int (*append_mode)(void);
    // The object that shows a message for ds_message ("" for the default).
    const char *(*message_program)(void);

    // Texts and messages.
    const char *(*text)(DsVmText which);
    // Status text 1..50 of the dictionary (null when none).
    const char *(*status_text)(int number);
    // Where the running 4GL process stands, for warnings (at most 511 bytes).
    void (*location)(char *buffer);
    // A line for the VM's log.
    void (*log_message)(const char *text);

    // Argument k (from 1) of the built-in being run: its number, or, for a
    // text argument, the text copied into buffer (null for a number).
    int32_t (*arg_number)(int k);
    const char *(*arg_text)(int k, char *buffer, int size);
};

// Installs the VM's table (kept by pointer; null takes it away) and returns
// the previous one.
const DsVmHooks *ds_vm_set_hooks(const DsVmHooks *hooks);

// Defined by the VM: installs its table; called once at its start.
void vm_install_display_hooks(void);

// ------------------------------------------------------------ the calls

ProcessHeader *ds_vm_current(void);
void ds_vm_set_current(ProcessHeader *process);
uint32_t &ds_vm_cpu_status(void);
// The status word of process: the live one for the running process.
uint32_t &ds_vm_status_of(ProcessHeader *process);
ProcessHeader *ds_vm_initial(void);

ProcessHeader *ds_vm_get_process(int pid);
ProcessHeader *ds_vm_find_first_process(void);
ProcessHeader *ds_vm_find_next_process(ProcessHeader *process);
ProcessHeader *ds_vm_find_active_process_by_group(int group, int need_debugger);
void ds_vm_set_pgrp(int pid, int group);

ProcessHeader *ds_vm_exec_process(const char *object_name, int mode);
void ds_vm_gen_arg_tbl_ptr(ProcessHeader *process, char **argv);
int ds_vm_create_session_mwindow(const char *title, const char *geometry);
void ds_vm_make_running(ProcessHeader *process);
void ds_vm_make_sleeping(ProcessHeader *process);
void ds_vm_terminate_process(ProcessHeader *process);
void ds_vm_terminate_process_id(int pid);
void ds_vm_terminate_process_group_id(int group, int ignored);
void ds_vm_activate_blocking_list(int group);
void ds_vm_activate_blocking_process(int pid);
void ds_vm_end_slice(void);
void ds_vm_stop(int signal);

int ds_vm_no_runnable_process(void);
time_t ds_vm_last_schedule(void);
void ds_vm_set_last_schedule(time_t when);
int ds_vm_poll_limit(void);
int ds_vm_has_ui(void);
int ds_vm_insert_mode(void);
int ds_vm_append_mode(void);
const char *ds_vm_message_program(void);

const char *ds_vm_text(DsVmText which);
const char *ds_vm_status_text(int number);
// False when the VM gives no location (buffer is then empty).
bool ds_vm_location(char *buffer, int size);
void ds_vm_log_message(const char *text);

int32_t ds_vm_arg_number(int k);
const char *ds_vm_arg_text(int k, char *buffer, int size);
