// The character-screen built-ins: character windows, printing, boxes and
// clearing, cursor and colours, keys, cursor positions and window sizes, the
// auxiliary printer, the screen dump, and the in-band control sequences the
// character display server interprets when they are printed.
//
// Row and column arguments count from 1 and are sent less 1. The window
// that printing, cursor and input address is the process's current window;
// the window-creating built-ins make their new window current.
#pragma once

int scr_new_window(int argc);
int scr_sub_window(int argc);
int scr_frame_window(int argc);
int scr_change_window(int argc);
int scr_current_window(int argc);
int scr_del_window(int argc);
int scr_free_win(int argc);
int scr_move_window(int argc);
int scr_resize_window(int argc);
int scr_map_window(int argc);
int scr_unmap_window(int argc);
int scr_first_win(int argc);
int scr_last_win(int argc);
int scr_scroll(int argc);
int scr_no_scroll(int argc);
int scr_set_background_color(int argc);
int scr_set_foreground_color(int argc);
int scr_cursor_on(int argc);
int scr_cursor_off(int argc);
int scr_refresh(int argc);
int scr_wrebuild(int argc);
int scr_box(int argc);
int scr_cl_screen(int argc);
int scr_output(int argc);
int scr_window_size(int argc);
int scr_get_cp(int argc);
int scr_get_row(int argc);
int scr_get_column(int argc);
int scr_keyin(int argc);
int scr_dump_screen(int argc);
int scr_open_aux(int argc);
int scr_aux(int argc);
int scr_close_aux(int argc);
// Field input: data.input and get.
int scr_data_input(int argc);
int scr_get(int argc);
// Line input for each argument, the whole VM waiting.
int scr_input(int argc);

// In-band control sequences.
int scr_bs(int argc);
int scr_rfs(int argc);
int scr_lf(int argc);
int scr_cs(int argc);
int scr_cf(int argc);
int scr_cp(int argc);
int scr_fg(int argc);
int scr_bg(int argc);
int scr_sf(int argc);
int scr_tab(int argc);
int scr_pc(int argc);
int scr_pf(int argc);
int scr_pp(int argc);
int scr_delch(int argc);
int scr_deleteln(int argc);
int scr_insch(int argc);
int scr_insertln(int argc);
int scr_bc(int argc);
