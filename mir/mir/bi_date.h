// The date built-ins of the 4GL: day numbers, calendar dates, weeks and the
// user's date layouts and field input formats.
#pragma once

int vis_gregdate(int argc);
int vis_w_to_dat(int argc);
int vis_ntdate(int argc);
int vis_dtnum(int argc);
int vis_ntweek(int argc);
int vis_wtnum(int argc);
int vis_ntstr(int argc);
int vis_inputstr_to_date(int argc);
int vis_date_to_inputstr(int argc);
