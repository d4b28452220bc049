// The VM's resource settings: one table of 57 settings registered at
// start-up, each with its default and, where named, the environment
// variable that overrides it. The variables belong to the modules that read
// them; those without another home live here.
//
// Invariant: the stack bounds (max_a_stack, max_s_stack,
// vshell_max_strbuf_size) are fixed once the stacks exist; a later resource
// file cannot move them past what was allocated.
#pragma once

#include <cstdint>

struct ResourceDescriptor;
extern ResourceDescriptor vshell_resources[];

// Settings kept here (the others live in their modules).
extern int32_t fgproc, check_on_input, logical_display, push_mode, insert_mode, append_mode;
extern int32_t cvt_ldc_cf, page_mode, art_trace, art_enable, nieh, disable_debugger_resource;
extern int32_t xml_numCursors, xml_numQueries, xml_intervalCursors, xml_intervalQueries;
extern int32_t java_queue_size, override_java_signals, override_java_sigusr1, override_java_sigusr2;
extern int32_t java_max_heap_size, java_jit_compiler_on, dbg_swin, dem_and_ams_combined;
extern int32_t rp_ipcinfo_implemented, vshell_max_strbuf_size, profile_all;
extern int8_t vshell_poll_limit;   // resource "timeout": repeated menu queries before yielding
extern char *vshell_logfile, *pty_term, *pty_ps1, *pty_lang, *pty_lc_all, *debug_tool;
extern char *vw_get_username_implemented, *prof_device, *prof_file, *art_user, *worktop_trees;
extern char *prof_dir, *prof_client;

// After this the stack bounds no longer change (a change is logged and
// ignored).
void vmres_fix_stack_sizes(void);
