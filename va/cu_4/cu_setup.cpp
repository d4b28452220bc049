// Terminal descriptions: the process-wide capability values, their name
// tables and the reading of one terminal type's description file.
#include "va/cu_4/cu_setup.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "lib/al_1/env.h"

// Holds the capabilities of one terminal type in a single global and fills it from a description
// file. The name tables pair each capability name with the address of its field, so a reader can
// store a value without knowing the layout of `cu_td`. Defaults are restored before each read, so
// a capability absent from the file does not keep the value of an earlier type. The lookups search
// the tables row by row up to the null name.
TerminalDescription cu_td;

InfoFileEntry tc_b_tbl[] = {
    {"aux_dual", &cu_td.aux_dual}, {"aux_cr", &cu_td.aux_cr}, {"mcf", &cu_td.mcf},
    {"mgr", &cu_td.mgr},           {"vt100", &cu_td.vt100},   {"xhp", &cu_td.xhp},
    {"nclrwc", &cu_td.nclrwc},     {"color_sep", &cu_td.col_sep},
    {"color_cf", &cu_td.col_cf},   {"mb_corr", &cu_td.mb_corr}, {nullptr, nullptr},
};

InfoFileEntry tc_n_tbl[] = {
    {"cols", &cu_td.cols},
    {"lines", &cu_td.lines},
    {"cf_pos", &cu_td.cf_pos},
    {"gr_pos", &cu_td.gr_pos},
    {"disp_vt100", &cu_td.disp_vt100},
    {"c_intr", &cu_td.c_intr},
    {"c_quit", &cu_td.c_quit},
    {"tmo", &cu_td.tmo},
    {"black", &cu_td.color_map[0]},
    {"red", &cu_td.color_map[1]},
    {"green", &cu_td.color_map[2]},
    {"yellow", &cu_td.color_map[3]},
    {"blue", &cu_td.color_map[4]},
    {"magenta", &cu_td.color_map[5]},
    {"cyan", &cu_td.color_map[6]},
    {"white", &cu_td.color_map[7]},
    {"hp_enhanced_off", &cu_td.hp_enhanced_off},
    {"obufsize", &cu_td.obufsize},
    {nullptr, nullptr},
};

#include "va/cu_4/cu_tables.inc"

static const char *const cu_colour_names[8] = {"black", "red",     "green", "yellow",
                                               "blue",  "magenta", "cyan",  "white"};

void cu_reset_description()
{
    cu_td = TerminalDescription{};
    cu_td.lines = 24;
    cu_td.cols = 132;
    cu_td.tmo = 10;
    cu_td.c_intr = 31;
    cu_td.c_quit = 28;
    for (int i = 0; i < 8; i++)
        cu_td.color_map[i] = int16_t(i);
    // Key sequences live in the `value` of their table rows, not in `cu_td`, so the assignment
    // above does not reach them. The rows share one static empty text, which keeps the rule that a
    // key is never null.
    static char empty[] = "";
    for (InfoFileEntry *e = tc_k_tbl; e->name; e++)
        e->value = empty;
}

const char *cu_terminf_dir()
{
    static char dir[4096];
    const char *t = getvar("TERMINF");
    if (t && *t)
        std::snprintf(dir, sizeof dir, "%s", t);
    else
        std::snprintf(dir, sizeof dir, "%s/lib/terminf", get_vse());
    return dir;
}

int cu_setup(const char *type)
{
    cu_reset_description();
    // Without a type the defaults stay in force, and the result is the same 0 as for a file that
    // could not be opened.
    if (type == nullptr || *type == 0)
        return 0;
    return read_info_file(cu_terminf_dir(), type, tc_b_tbl, tc_n_tbl, tc_s_tbl, tc_k_tbl, 0);
}

const InfoFileEntry *cu_find_string(const char *name)
{
    for (const InfoFileEntry *e = tc_s_tbl; e->name; e++)
        if (std::strcmp(e->name, name) == 0)
            return e;
    return nullptr;
}

const char *cu_key_sequence(const char *name)
{
    for (const InfoFileEntry *e = tc_k_tbl; e->name; e++)
        if (std::strcmp(e->name, name) == 0)
            return e->value ? static_cast<const char *>(e->value) : "";
    return nullptr;
}

int get_color_by_name(const char *name)
{
    if (name == nullptr)
        return 0;
    for (int i = 0; i < 8; i++)
        if (strcasecmp(name, cu_colour_names[i]) == 0)
            return i;
    // An unknown name gives the same 0 as "black", so a caller cannot tell the two apart.
    return 0;
}

const char *get_name_by_color(int number)
{
    return number >= 0 && number < 8 ? cu_colour_names[number] : nullptr;
}
