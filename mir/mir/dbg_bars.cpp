// The debugger's button bars (see dbg_bars.h).
#include "mir/mir/dbg_bars.h"

#include "lib/ds_1/ds_wire.h"
#include "mir/ds_link/ds_bar.h"
#include "mir/ds_link/ds_server.h"
#include "mir/mir/mir_txt.h"
#include "mir/mir/process.h"

namespace {

// `text` points at the variable holding the translated text, not at the text itself, so a bar
// takes whatever the variable holds when it is built. `fixed` is read when `text` is null, so each
// entry needs one of the two.
struct DebugButton {
    int id;
    const char *const *text;   // a translatable text, or null for `fixed`
    const char *fixed;
};

const DebugButton kMainButtons[] = {
    {6, &MR_DBG_QUIT_BUT, nullptr},   {1, &MR_DBG_CONTINUE_BUT, nullptr}, {2148, nullptr, "Break"},
    {3, &MR_DBG_NEXT_BUT, nullptr},   {2, &MR_DBG_STEP_BUT, nullptr},     {4, &MR_DBG_RETURN_BUT, nullptr},
    {8, &MR_DBG_STATUS_BUT, nullptr}, {11, &MR_DBG_STACK_BUT, nullptr},   {5, &MR_DBG_BACK_BUT, nullptr},
    {15, nullptr, "Split+5"},         {16, nullptr, "Split-5"},           {7, &MR_DBG_HELP_BUT, nullptr},
};
const DebugButton kStackButtons[] = {
    {14, nullptr, "Close"},
    {11, &MR_DBG_STACK_BUT, nullptr},
    {12, nullptr, "Stack Detailed"},
};

template <size_t N>
int make_bar(ProcessHeader *process, int window, const DebugButton (&buttons)[N])
{
    if (!process) return 0;
    const int pid = process->pid;
    int bar = ds_create_bar(pid, window, 0, 0);
    int previous = 0;
    // Each button is created after the id of the one before it, 0 for the first, so the bar
    // follows the table's order: the stack bar makes 14 after 0, 11 after 14 and 12 after 11.
    for (const DebugButton &b : buttons) {
        ds_create_bar_button(pid, bar, b.id, previous, b.text ? *b.text : b.fixed, 0);
        previous = b.id;
    }
    // Sent at once when a display runs, without waiting for later output.
    if (ds_server_is_running == 1) DsFlush();
    return bar;
}

}  // namespace

int create_debug_buttons(ProcessHeader *process, int window) { return make_bar(process, window, kMainButtons); }

int create_debug_buttons_s(ProcessHeader *process, int window) { return make_bar(process, window, kStackButtons); }

int dbg_create_bars(ProcessHeader *process)
{
    const int type = ds_user_pref.server_type;
    if (!process || ds_server_is_running != 1 || type == 2 || type == 5) return 0;
    return create_debug_buttons(process, process->main_window);
}
