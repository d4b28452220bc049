// Main-window mode, size, status bar and queries, and the attribute
// queries and refresh shared by every window kind.
//
// A character server (server type 2) takes the main-window and window
// requests with a DsNtype sub-operation; every other server the generic
// object requests with attributes. Sizes are addressed by size flags: of
// the width bits the first set one of 0x80 (current), 0x20 (maximum), 0x08
// (minimum) counts, of the height bits the first of 0x100, 0x40, 0x10;
// main-window mode 1 counts in rows and columns, other modes in pixels.
#pragma once

#include <cstdint>

// Size-flag bits.
enum : int {
    DS_SIZE_MIN_WIDTH = 0x08,
    DS_SIZE_MIN_HEIGHT = 0x10,
    DS_SIZE_MAX_WIDTH = 0x20,
    DS_SIZE_MAX_HEIGHT = 0x40,
    DS_SIZE_WIDTH = 0x80,
    DS_SIZE_HEIGHT = 0x100,
};

// The attribute ids a size request uses for the flags and mode (0: that
// dimension is not addressed).
int ds_size_width_attribute(int flags, int mode);
int ds_size_height_attribute(int flags, int mode);

void ds_set_mwindow_mode(int pid, int window, int mode, int flags);
void ds_set_mwindow_size(int pid, int window, int flags, int width, int height);
void ds_set_status_bar(int pid, int window, int on);
void ds_status_field(int pid, int window, int number, const char *text);
// Resumable (marker CPU_INPUT_WAIT): 1 with the values, 0 while waiting
// or after an error reply.
int ds_get_mwindow_mode(int pid, int window, int *mode, int *flags);
// Blocking: 1 with the mode, -1 after an error reply.
int ds_get_wait_mwindow_mode(int pid, int window, int *mode);
// Resumable (marker CPU_INPUT_WAIT): the reply status; *flags becomes the
// reply's DsNflags. -1 when the mode query of a pixel server fails.
int ds_get_mwindow_size(int pid, int window, int *flags, int *width, int *height);
// Blocking: 0, or -1 after an error reply.
int ds_get_wait_mwindow_size(int pid, int window, int *flags, int *width, int *height);
// Resumable (marker CPU_REPLY_WAIT): 1 with *count words in list (17 for
// a main window, 8 for a window; room for 17), else 0 while waiting or -1.
int ds_get_mwindow_attributes(int pid, int window, int *count, int32_t *list);
int ds_get_window_attributes(int pid, int window, int *count, int32_t *list);
void ds_refresh(int pid, int window);
// Option masks are not kept by any display server: nothing is sent.
void ds_set_option_mask(int pid, int window, int mask);
void ds_clear_option_mask(int pid, int window, int mask);
