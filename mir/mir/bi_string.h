// The string built-ins of the 4GL (strip$, len, concat$, string.scan, pos
// and their family); see bi_string.cpp.
#pragma once

int vis_strip(int argc);
int vis_isdigit(int argc);
int vis_isspace(int argc);
int vis_asc(int argc);
int vis_len(int argc);
int vis_len_in_bytes(int argc);
int vis_concat(int argc);
int vis_str_set(int argc);
int vis_scan(int argc);
int vis_lshift(int argc);
int vis_rshift(int argc);
int vis_cshift(int argc);
int vis_tolower(int argc);
int vis_toupper(int argc);
int vis_chr(int argc);
int vis_pos(int argc);
int vis_rpos(int argc);
