// Menus of the display link: bar, pull-down and pop-up menus drawn by the
// display server, their menu buttons and cascade buttons, and the menu
// description files that build a bar menu with its pull-downs.
//
// Menus are display objects with ids from DsAllocID; an item is a
// sub-object of its menu whose id is the item's return value, the number a
// selection of it reports, so an item is addressed by menu and return value
// together. Every operation takes the 4GL process's display id first.
//
// The process record keeps the process's bar menu (the last bar menu made
// here), its current menu and its main window; a pull-down menu hangs off
// the bar menu, or the current menu when the process has none, a pop-up
// menu off the main window.
//
// A description file "lib/<name><language character>" below the
// installation holds one item a line (at most 255 bytes; the rest of a
// longer line is dropped): a keyword, a label up to the next tab or comma
// (escapes decoded), a decimal return value and an optional mnemonic (else
// the label's first character). Until the first "menu" line everything is
// ignored; "menu" makes the bar menu once, "popup" a pull-down with its
// cascade button in the bar menu, "menuitem" a button of the last
// pull-down. Empty lines and lines starting with "#" are skipped.
#pragma once

#include <cstdint>

// Kinds of ds_create_menu; any other kind makes a pop-up menu.
enum : int { DS_MENU_BAR = 6, DS_MENU_POPUP = 7, DS_MENU_PULLDOWN = 8 };

// The bar menu id, or 0 when the file cannot be opened (the process gets
// the error message "Open on %s failed").
int ds_load_menu(int pid, int parent, const char *name);
int ds_create_menu(int pid, int parent, int kind);
int ds_create_menu_button(int pid, int menu, int return_value, int previous, const char *label,
                          const char *mnemonic, int attribute);
int ds_create_cascade_button(int pid, int menu, int return_value, int previous, const char *label, int sub_menu,
                             const char *mnemonic, int attribute);
void ds_change_menu_attribute(int pid, int menu, int attribute);
void ds_set_menu(int pid, int window, int menu);
void ds_popup_menu(int pid, int menu, int window, int x, int y);
void ds_destroy_menu(int pid, int menu);
void ds_change_menu_item_name(int pid, int menu, int item, const char *name);
void ds_change_menu_item_menu(int pid, int menu, int item, int sub_menu);
void ds_change_menu_item_attribute(int pid, int menu, int item, int attribute);
// The sub-menu of a cascade button through the polling reply wait: the
// request goes out once; while no reply is there the call gives 0 with
// CPU_REPLY_WAIT and CPU_INPUT_WAIT set, keeping the processor for as many
// repeated calls as the resource "timeout" allows before it yields. Then 1
// with *sub_menu, or 0 (and *sub_menu 0) after an error reply.
int ds_get_cascade_menu(int pid, int menu, int item, int *sub_menu);
void ds_destroy_menu_item(int pid, int menu, int item);
