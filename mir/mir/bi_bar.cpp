// Tool-bar built-ins (see bi_bar.h).
#include "mir/mir/bi_bar.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "mir/ds_link/ds_bar.h"
#include "mir/mir/interp.h"
#include "mir/mir/process.h"
#include "mir/mir/value.h"

namespace {

// Each built-in returns the kind of its result: 1 once vm_result_long has set a long, 5 when no
// result was set. The code must match what was done.
constexpr int kLong = 1, kNone = 5;
constexpr int kMaxName = 512;

int pid() { return proces_header ? proces_header->pid : 0; }
// An argument the caller left out reads as 0, so vm_arg is not asked for a position beyond argc.
int32_t arg(int argc, int k) { return argc >= k ? get_lval(vm_arg(k)) : 0; }
int long_result(int32_t value)
{
    vm_result_long(value);
    return kLong;
}

}  // namespace

int gfx_create_bar(int argc) { return long_result(ds_create_bar(pid(), arg(argc, 1), 0, arg(argc, 2))); }

int gfx_current_bar(int) { return long_result(proces_header ? proces_header->current_bar : 0); }

// Only the process's field changes; the display link is not told, and the number is stored
// unchecked.
int gfx_change_bar(int argc)
{
    int32_t bar = arg(argc, 1);
    if (proces_header) proces_header->current_bar = bar;
    return kNone;
}

int gfx_change_bar_attr(int argc)
{
    ds_change_bar_attr(pid(), arg(argc, 1), arg(argc, 2));
    return kNone;
}

int gfx_destroy_bar(int argc)
{
    ds_destroy_bar(pid(), arg(argc, 1));
    return kNone;
}

int gfx_create_bar_button(int argc)
{
    std::string name;
    if (argc >= 4) {
        char *text = nullptr;
        int length = 0;
        // The copy ends at the first NUL, at the reported length or at 512 bytes, whichever comes
        // first: a length of 600 is cut to 512, and zero or less gives an empty name.
        if (get_sval(vm_arg(4), &text, &length, 1) >= 0 && text)
            name.assign(text, strnlen(text, size_t(length > 0 ? (length < kMaxName ? length : kMaxName) : 0)));
    }
    int32_t return_value = arg(argc, 2);
    // The preceding item is read and not sent.
    ds_create_bar_button(pid(), arg(argc, 1), return_value, arg(argc, 3), name.c_str(), arg(argc, 5));
    // The button's own number is the answer, whatever the display link did with the request.
    return long_result(return_value);
}

int gfx_change_bar_item_attr(int argc)
{
    ds_change_bar_item_attr(pid(), arg(argc, 1), arg(argc, 2), arg(argc, 3));
    return kNone;
}

int gfx_destroy_bar_item(int argc)
{
    ds_destroy_bar_item(pid(), arg(argc, 1), arg(argc, 2));
    return kNone;
}
