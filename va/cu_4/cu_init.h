// Library start-up, the calls on the standard display and the trace log.
//
// Invariants: init_curses does its work once per process; cleanup_curses
// restores every terminal's line settings; the trace log file is created
// 0600 and never through a symbolic link.
#pragma once

#include "va/cu_4/cu_win.h"

int init_curses(const char *type, const char *default_tty);
void cleanup_curses();
void initscr();
void _initscr(const char *tty_name);
void endwin();
int std_display_open();
CuDisplay *get_std_display();

CuWindow *newwin(int lines, int cols, int row, int col);
int change_cols(int cols, int flags);
int getlines();
int getcols();
int on_cursor();
int off_cursor();
int reset_tty(int cols, int clear);
int set_tty(int wait);
int wrebuild(int clear);

int InitLog(const char *path);
void Log(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
void SetLogMask(const char *text, int mask);
int LevelIsSet(int level);
