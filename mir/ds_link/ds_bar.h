// Tool bars (speed bars) of the display link and their buttons.
//
// A bar is a display object with an id from DsAllocID; a button is a
// sub-object of its bar whose id is its return value, the number that a
// buttonSelect event of it reports. Every operation takes the 4GL
// process's display id first; none waits for a reply.
#pragma once

int ds_create_bar(int pid, int parent, int ignored, int attribute);
void ds_destroy_bar(int pid, int bar);
void ds_change_bar_attr(int pid, int bar, int attribute);
void ds_create_bar_button(int pid, int bar, int return_value, int ignored, const char *name, int attribute);
void ds_change_bar_item_attr(int pid, int bar, int item, int attribute);
void ds_destroy_bar_item(int pid, int bar, int item);
