// The display-menu built-ins: bar, pull-down and pop-up menus that the
// display server draws, with their menu buttons and cascade buttons.
//
// Each reads its arguments through the value interface, passes the
// process's display id with them to one menu operation of the display link
// and gives back a long or nothing. Menu ids come from the display link;
// an item's id is its return value. `current.menu` and `change.menu` only
// read and set the process's current menu. `get.cascade.menu` waits for
// its reply: while none is there the call repeats without reading its
// arguments or sending again.
#pragma once

int mnu_create_menu(int argc);
int mnu_load_menu(int argc);
int mnu_current_menu(int argc);
int mnu_change_menu(int argc);
int mnu_popup_menu(int argc);
int mnu_set_menu(int argc);
int mnu_refresh_bar_menu(int argc);
int mnu_change_menu_attr(int argc);
int mnu_destroy_menu(int argc);
int mnu_create_menu_button(int argc);
int mnu_create_cascade_button(int argc);
int mnu_get_cascade_menu(int argc);
int mnu_change_item_name(int argc);
int mnu_change_cascade_menu(int argc);
int mnu_change_item_attr(int argc);
int mnu_destroy_item(int argc);
