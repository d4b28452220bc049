// The VM's resource table and its registration (see vmres.h), the user
// preferences, and the first version of the loader's table-field hook.
#include "mir/mir/vmres.h"

#include <cstdlib>
#include <cstring>

#include "lib/al_1/log.h"
#include "lib/al_1/resource.h"
#include "mir/ds_link/ds_dispatch.h"
#include "mir/ds_link/ds_server.h"
#include "mir/mir/interp.h"
#include "mir/mir/process.h"
#include "mir/mir/sched.h"
#include "mir/mir/vmservices.h"

// Counterpart of the default "500" of max_a_stack in the table; vmres_set_bound and set_resources
// both keep it at 100 or more.
int A_STACK = 500;
// Positional values, which must follow the member order of UserPreferences. The 1024 is repeated
// as the default text of the timeslice setting, so change both together.
UserPreferences user_pref = {
    "oxqstpmenu", "oxqstpmess", 1024, 100, 1, "oxqstpdebughelp",
};
// Declared by hand as int, which must match the definition: the linker does not check the type of
// a variable.
extern int bonus_timeout_warning;

// Where a setting also has a default text in the table, the number here repeats it (check_on_input
// is 1 and "1"). Keep the two equal, so that the value does not depend on whether registration has
// run.
int32_t fgproc = 0, check_on_input = 1, logical_display = 0, push_mode = 0, insert_mode = 0, append_mode = 0;
int32_t cvt_ldc_cf = -1, page_mode = 0, art_trace = 0, art_enable = 0, nieh = 1, disable_debugger_resource = 0;
int32_t xml_numCursors = 0, xml_numQueries = 0, xml_intervalCursors = 0, xml_intervalQueries = 0;
int32_t java_queue_size = -1, override_java_signals = 1, override_java_sigusr1 = 1, override_java_sigusr2 = 0;
int32_t java_max_heap_size = 64000000, java_jit_compiler_on = 1, dbg_swin = -1, dem_and_ams_combined = 0;
int32_t rp_ipcinfo_implemented = 1, vshell_max_strbuf_size = 0x20000, profile_all = 0;
// One byte wide, so its table entry is written out with RES_BYTE; R_INT would describe it as a
// full int and let a store reach the bytes behind it.
int8_t vshell_poll_limit = 1;
// These start as null, even where the table names a default text, so code that runs before
// registration must accept null.
char *vshell_logfile = nullptr, *pty_term = nullptr, *pty_ps1 = nullptr, *pty_lang = nullptr, *pty_lc_all = nullptr,
     *debug_tool = nullptr;
char *vw_get_username_implemented = nullptr, *prof_device = nullptr, *prof_file = nullptr, *art_user = nullptr,
     *worktop_trees = nullptr;
char *prof_dir = nullptr, *prof_client = nullptr;

// ------------------------------------------------------------------ stack bounds

static bool vmres_fixed = false;

struct StackBound {
    const char *name;
    int *variable;
    int minimum;
};

// Setter for the R_BOUND entries. It returns -1 for null, empty or malformed text and leaves the
// variable alone; it returns 0 when the value is stored, and also when it is ignored because the
// bounds are fixed.
static int vmres_set_bound(ResourceDescriptor *d, const char *text)
{
    auto *variable = static_cast<int *>(d->address);
    char *end = nullptr;
    // Null is replaced by an empty string because strtol may not be given null. Base 10 with the
    // check on the end pointer accepts "500" but rejects "500k" and "0x200".
    long v = std::strtol(text ? text : "", &end, 10);
    if (!text || !*text || (end && *end)) return -1;
    // Comes after the syntax check, so malformed text is still an error once the bounds are fixed.
    // An unchanged value is accepted without a log line.
    if (vmres_fixed) {
        if (v != *variable)
            log_mesg(__FILE__, __LINE__, "set_resources", LOG_DEST_FILE,
                     "resource %s stays %d: the stacks exist already (%ld ignored)", d->name, *variable, v);
        return 0;
    }
    // The minimum is chosen by the variable's address, since all bounds share this function: "50"
    // becomes 100 for A_STACK, and "-5" becomes 0 for vshell_max_strbuf_size.
    int minimum = variable == &A_STACK ? 100 : variable == &S_STACK ? 2560 : 0;
    if (v < minimum) v = minimum;
    // Where long has 64 bits, the cast to int below could otherwise change the value: 3000000000
    // is stored as 2147483647.
    if (v > 0x7FFFFFFF) v = 0x7FFFFFFF;
    *variable = int(v);
    return 0;
}

// One-way: nothing here clears the flag. It guards only vmres_set_bound; set_resources assigns the
// bounds directly, so that call belongs before this one.
void vmres_fix_stack_sizes(void) { vmres_fixed = true; }

// ------------------------------------------------------------------ the table

#define R_INT(n, var, def, env) {.name = n, .address = &(var), .flags = RES_INT | ((env)[0] ? RES_ENV : 0u), .default_text = def, .env_name = env}
// The address is that of the pointer variable, not of its text. The env argument must be a string,
// "" for none, because its first character decides whether RES_ENV is set.
#define R_STR(n, var, def, env) {.name = n, .address = &(var), .flags = RES_STRING | ((env)[0] ? RES_ENV : 0u), .default_text = def, .env_name = env}
// Needs a real array: given a pointer, sizeof would yield the pointer's size instead of the room
// for the text.
#define R_ARR(n, arr) {.name = n, .address = (arr), .flags = RES_ARRAY, .size = int(sizeof(arr)), .env_name = ""}
// RES_SETFUN with vmres_set_bound brings in the minimum and the freeze. Use it for int variables
// only, as the setter casts the address to int.
#define R_BOUND(n, var, def, env) {.name = n, .address = &(var), .flags = RES_INT | RES_SETFUN | ((env)[0] ? RES_ENV : 0u), .default_text = def, .set_function = vmres_set_bound, .env_name = env}

// The entry with the empty name ends the table, so new settings go before it. Members not named in
// an entry are zero. Entries written out in full need flags that no macro gives, such as RES_BYTE
// or RES_RAW.
ResourceDescriptor vshell_resources[] = {
    R_INT("dbg_disp", user_pref.dbg_disp, nullptr, ""),
    R_ARR("sessions", ds_user_pref.session_file),
    R_ARR("keymap", ds_user_pref.keymap),
    R_STR("logfile", vshell_logfile, nullptr, ""),
    R_ARR("3gl_shell", ds_user_pref.shell_object),
    R_ARR("3gl_menu_shell", user_pref.menu_shell),
    R_ARR("3gl_message_prog", user_pref.message_prog),
    R_INT("timeslice", user_pref.timeslice, "1024", "VSE_TIMESLICE"),
    {.name = "timeout", .address = &vshell_poll_limit, .flags = RES_BYTE, .env_name = ""},
    R_INT("fgproc", fgproc, nullptr, ""),
    R_INT("maxinterval", user_pref.maxinterval, nullptr, ""),
    R_INT("check_on_input", check_on_input, "1", ""),
    R_STR("term", pty_term, nullptr, ""),
    R_STR("ps1", pty_ps1, nullptr, ""),
    R_STR("lang", pty_lang, nullptr, ""),
    R_STR("lc_all", pty_lc_all, nullptr, ""),
    R_INT("logical_display", logical_display, nullptr, ""),
    R_STR("vw_get_username_implemented", vw_get_username_implemented, "vgu_implemented", ""),
    R_INT("push_mode", push_mode, nullptr, ""),
    R_INT("insert_mode", insert_mode, nullptr, ""),
    R_INT("append_mode", append_mode, nullptr, ""),
    R_INT("cvt_ldc_cf", cvt_ldc_cf, "-1", ""),
    R_INT("bonus_enable", bonus_enable, "0", "VSE_BONUS_ENABLE"),
    R_INT("bonus_time_slice", bonus_time_slice, "1073741824", "VSE_BONUS_TIME_SLICE"),
    R_INT("bonus_timeout_warning", bonus_timeout_warning, "0", "VSE_BONUS_TIMEOUT_WARNING"),
    R_STR("prof_device", prof_device, "", "PROF_DEVICE"),
    R_STR("prof_file", prof_file, "", "PROF_FILE"),
    R_INT("ds_timeout_detect", ds_timeout_detect, "30", "DS_TIMEOUT_DETECT"),
    R_STR("debug_tool", debug_tool, nullptr, ""),
    R_INT("page_mode", page_mode, "0", "PAGE_MODE"),
    R_INT("art_trace", art_trace, "0", "VORN_ART_TRACE"),
    R_INT("art_enable", art_enable, "0", "VORN_ART_ENABLE"),
    R_STR("art_user", art_user, "VORN", "VORN_ART_USER"),
    R_INT("nieh", nieh, "1", ""),
    R_INT("disable_debugger", disable_debugger_resource, "0", "DISABLE_DEBUGGER"),
    R_INT("ds_max_wait", ds_max_wait, "30", "DS_MAX_WAIT"),
    R_INT("session_timeout", session_timeout, "0", "SESSION_TIMEOUT"),
    R_INT("xml_numCursors", xml_numCursors, "0", "XML_NUMCURSORS"),
    R_INT("xml_numQueries", xml_numQueries, "0", "XML_NUMQUERIES"),
    R_INT("xml_intervalCursors", xml_intervalCursors, "0", "XML_INTERVALCURSORS"),
    R_INT("xml_intervalQueries", xml_intervalQueries, "0", "XML_INTERVALQUERIES"),
    R_INT("java_queue_size", java_queue_size, "-1", "JAVA_QUEUE_SIZE"),
    R_INT("override_java_signals", override_java_signals, "1", "OVERRIDE_JAVA_SIGNALS"),
    R_INT("override_java_sigusr1", override_java_sigusr1, "1", "OVERRIDE_JAVA_SIGUSR1"),
    R_INT("override_java_sigusr2", override_java_sigusr2, "0", "OVERRIDE_JAVA_SIGUSR2"),
    R_INT("java_max_heap_size", java_max_heap_size, "64000000", "JAVA_MAX_HEAP_SIZE"),
    R_INT("java_jit_compiler_on", java_jit_compiler_on, "1", "JAVA_JIT"),
    R_STR("worktop_trees", worktop_trees, "", ""),
    R_INT("dbg_swin", dbg_swin, "-1", "DBG_SWIN"),
    R_BOUND("max_a_stack", A_STACK, "500", "MAX_A_STACK"),
    R_BOUND("max_s_stack", S_STACK, "4000", "MAX_S_STACK"),
    R_INT("dem_and_ams_combined", dem_and_ams_combined, "0", ""),
    R_INT("rp_ipcinfo_implemented", rp_ipcinfo_implemented, "1", ""),
    R_BOUND("vshell_max_strbuf_size", vshell_max_strbuf_size, nullptr, ""),
    R_INT("profile_all", profile_all, "0", "PROFILE_ALL"),
    {.name = "prof_dir", .address = &prof_dir, .flags = RES_STRING | RES_RAW | RES_ENV, .default_text = "", .env_name = "PROF_DIR"},
    {.name = "prof_client", .address = &prof_client, .flags = RES_STRING | RES_RAW | RES_ENV, .default_text = "", .env_name = "PROF_CLIENT"},
    {.name = ""},
};

// May be called repeatedly: the table is registered on the first call only, while the assignments
// below it run each time.
void set_resources(void)
{
    static bool registered = false;
    if (!registered) {
        registered = true;
        al_add_resources(vshell_resources);
    }
    // Repeats the minimums of vmres_set_bound for values that did not come through it, such as the
    // variables' initial ones. Change both places together.
    if (A_STACK < 100) A_STACK = 100;
    if (S_STACK < 2560) S_STACK = 2560;
    vshell_max_strbuf_size = 0x20000;
}

