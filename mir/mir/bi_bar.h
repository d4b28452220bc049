// The tool-bar built-ins: speed bars of a window and their buttons.
//
// Each reads its arguments through the value interface and passes the
// process's display id with them to one bar operation of the display link.
// A button's id is its return value, the number its selection reports.
// `current.bar` and `change.bar` only read and set the process's current
// bar.
#pragma once

int gfx_create_bar(int argc);
int gfx_current_bar(int argc);
int gfx_change_bar(int argc);
int gfx_change_bar_attr(int argc);
int gfx_destroy_bar(int argc);
int gfx_create_bar_button(int argc);
int gfx_change_bar_item_attr(int argc);
int gfx_destroy_bar_item(int argc);
