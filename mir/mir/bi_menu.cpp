// Display-menu built-ins (see bi_menu.h).
#include "mir/mir/bi_menu.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "mir/ds_link/ds_dispatch.h"
#include "mir/ds_link/ds_menu.h"
#include "mir/mir/interp.h"
#include "mir/mir/process.h"
#include "mir/mir/value.h"

namespace {

// The code a built-in returns names what it leaves behind: kLong goes with a value stored through
// vm_result_long, kNone with no result at all.
constexpr int kLong = 1, kNone = 5;
constexpr int kMaxName = 256, kMaxMnemonic = 10, kMaxFileName = 128;

int pid() { return proces_header ? proces_header->pid : 0; }
int main_window() { return proces_header ? proces_header->main_window : 0; }
// Arguments count from 1. A missing one reads as 0, so a short call still goes through with zeros
// in the open places.
int32_t arg(int argc, int k) { return argc >= k ? get_lval(vm_arg(k)) : 0; }
int long_result(int32_t value)
{
    vm_result_long(value);
    return kLong;
}

// Gives a copy of the argument's text, ended by whichever comes first: a zero byte, the reported
// length or limit. A 300-byte name with limit 256 keeps its first 256 bytes. A missing or
// unreadable argument gives an empty string.
std::string text_arg(int argc, int k, int limit)
{
    if (argc < k) return {};
    char *text = nullptr;
    int length = 0;
    if (get_sval(vm_arg(k), &text, &length, 1) < 0 || !text) return {};
    size_t n = strnlen(text, size_t(length > 0 ? length : 0));
    if (n > size_t(limit)) n = size_t(limit);
    return std::string(text, n);
}

}  // namespace

int mnu_create_menu(int argc)
{
    int kind = arg(argc, 1);
    (void)arg(argc, 2);
    // Without a main window, or without a process header, nothing is sent and the program gets
    // menu id 0.
    if (!main_window()) return long_result(0);
    return long_result(ds_create_menu(pid(), main_window(), kind));
}

int mnu_load_menu(int argc)
{
    std::string name = text_arg(argc, 1, kMaxFileName);
    if (!main_window()) return long_result(0);
    return long_result(ds_load_menu(pid(), main_window(), name.c_str()));
}

int mnu_current_menu(int) { return long_result(proces_header ? proces_header->current_menu : 0); }

int mnu_change_menu(int argc)
{
    int32_t menu = arg(argc, 1);
    // Without a process header the new value is dropped, and mnu_current_menu goes on answering 0.
    if (proces_header) proces_header->current_menu = menu;
    return kNone;
}

int mnu_popup_menu(int argc)
{
    int32_t menu = arg(argc, 1);
    ds_popup_menu(pid(), menu, arg(argc, 2), arg(argc, 3), arg(argc, 4));
    // The result is the id that was passed in; it does not tell whether the menu was shown.
    return long_result(menu);
}

int mnu_set_menu(int argc)
{
    ds_set_menu(pid(), main_window(), arg(argc, 1));
    return kNone;
}

int mnu_refresh_bar_menu(int argc) { return mnu_set_menu(argc); }

int mnu_change_menu_attr(int argc)
{
    ds_change_menu_attribute(pid(), arg(argc, 1), arg(argc, 2));
    return kNone;
}

int mnu_destroy_menu(int argc)
{
    ds_destroy_menu(pid(), arg(argc, 1));
    return kNone;
}

// menu, return value, preceding item, name, [mnemonic,] attribute: the
// mnemonic is there when the call has `with` arguments, else it is the
// name's first byte.
int mnu_create_menu_button(int argc)
{
    std::string name = text_arg(argc, 4, kMaxName);
    // With six arguments, 5 is the mnemonic and 6 the attribute. With five, "File" gets the
    // mnemonic "F" and argument 5 is the attribute. An empty name gives an empty mnemonic.
    std::string mnemonic = argc >= 6 ? text_arg(argc, 5, kMaxMnemonic) : name.substr(0, 1);
    int32_t attribute = arg(argc, argc >= 6 ? 6 : 5);
    return long_result(ds_create_menu_button(pid(), arg(argc, 1), arg(argc, 2), arg(argc, 3), name.c_str(),
                                             mnemonic.c_str(), attribute));
}

int mnu_create_cascade_button(int argc)
{
    std::string name = text_arg(argc, 4, kMaxName);
    // Argument 5 is passed on in its own right here, so the optional mnemonic is argument 6 and
    // the attribute moves from 6 to 7.
    std::string mnemonic = argc >= 7 ? text_arg(argc, 6, kMaxMnemonic) : name.substr(0, 1);
    int32_t attribute = arg(argc, argc >= 7 ? 7 : 6);
    return long_result(ds_create_cascade_button(pid(), arg(argc, 1), arg(argc, 2), arg(argc, 3), name.c_str(),
                                                arg(argc, 5), mnemonic.c_str(), attribute));
}

int mnu_get_cascade_menu(int argc)
{
    // Read before the call below, which may change the flag: if it is already set, this is a
    // repeat of a waiting call and the arguments must not be read again.
    const bool repeated = (_cpu.status & CPU_REPLY_WAIT) != 0;
    int32_t menu = repeated ? 0 : arg(argc, 1), item = repeated ? 0 : arg(argc, 2);
    int sub_menu = 0;
    int status = ds_get_cascade_menu(pid(), menu, item, &sub_menu);
    // Still waiting: CPU_REPEAT makes the call run again, and no long is stored yet.
    if (_cpu.status & CPU_REPLY_WAIT) {
        _cpu.status |= CPU_REPEAT;
        return kNone;
    }
    // Any status but 1 answers 0, whatever sub_menu holds.
    return long_result(status == 1 ? sub_menu : 0);
}

int mnu_change_item_name(int argc)
{
    std::string name = text_arg(argc, 3, kMaxName);
    ds_change_menu_item_name(pid(), arg(argc, 1), arg(argc, 2), name.c_str());
    return kNone;
}

int mnu_change_cascade_menu(int argc)
{
    ds_change_menu_item_menu(pid(), arg(argc, 1), arg(argc, 2), arg(argc, 3));
    return kNone;
}

int mnu_change_item_attr(int argc)
{
    ds_change_menu_item_attribute(pid(), arg(argc, 1), arg(argc, 2), arg(argc, 3));
    return kNone;
}

int mnu_destroy_item(int argc)
{
    // An item is addressed by its menu's id together with its own, as in the change calls above.
    ds_destroy_menu_item(pid(), arg(argc, 1), arg(argc, 2));
    return kNone;
}
