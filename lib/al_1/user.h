// User settings: who runs the program (the operating-system user and the
// system's own user name it maps to) and that user's settings, all in one
// record, `user_info`, filled once per process.
//
// Invariant: the user name is known (and at most 8 characters) once
// `initUsernames` returned 1; `log_set_progname` ends a program for which it
// cannot be found.
#pragma once

#include <cstdint>

struct UserInfo {
    char usertype;              // 'S' is the super user
    unsigned char exec_perms;   // bits 1/2, 4, 8 from the resource exec_perms
    char locale[15];            // ZSS locale name
    char language;
    char datesep, timesep, thousep, radixchar;
    unsigned char history;
    char first_dow;             // resource 1st_dow
    char startmenu[17];
    char dateformat[7];         // three two-letter components, e.g. YYMMDD
    char date_pattern[9];       // components joined by datesep
    char date_pattern_long[9];  // without separator, year written YYYY
    char date_pattern_long_sep[11];
    char user_name[9];          // the system's user name
    char passwd[33];
    unsigned char compauth[125];  // bit n: the user may switch to company n (0..999)
    char company[31];
    char tty[11];               // short terminal name
    char std_program[17];
    int16_t compnr;
    int16_t starttime, endtime;  // allowed working window, HHMM
    int16_t lockdelay;
    char *appl_server;
    char *unixuser;             // OS users allowed to act as this user
    char pacc[9];               // package combination
    char *datecurr;             // contents of $VSE/lib/datecurr
    char *datecurr_lines[5][2]; // per tag A, C, D, T, U: first line, line last found
    char shell[21];
    unsigned char max_main;
    int16_t domaincheck;
    int32_t mapped;             // 1: name from USER or the map file; 0: from the OS user
    char overflow_ch, hide_ch, noref_ch, input_ch;
    int16_t timer;
    char **vrc_path;
    int16_t n_vrc_path;
    int16_t termauth;
    char ghoststart, ghostend;
    int32_t bidi;
    char *startprogram, *startprogram_gui, *system_shell;
    char timeam[16], timepm[16];
    char timezone[51];
    int32_t stp_win_def;
    char *text_auth, *def_textg, *def_textf, *roles;
    int32_t stp_old_options, stp_session_code, all_dev, print_delay;
    char *startprogram_inet;
    int32_t toolbar1, toolbar2;
};

extern UserInfo user_info;

struct ResourceDescriptor;
// The user resources, registered by every program.
extern ResourceDescriptor al_resources[];

// Variables of other layers that the user resources set.
extern int32_t unicode_l2d;         // resource unicode_l2d (NEWBIDI), 1 on

extern int32_t hide_combo_errors;   // resource hide_combo_errors

// Result codes of the user initialisation.
enum UserInitResult : int {
    USER_OK = 0,
    USER_ERROR = 1,
    USER_BAD_TERMINAL = 2,
    USER_BAD_TIME = 3,
    USER_NOT_ALLOWED = 4,   // no user file, or the OS user may not act as this user
};

// 1 when the OS user and the system's user name are known, else 0.
int initUsernames(void);
// The operating-system user name of the process's real user ("" before
// `initUsernames`).
const char *al_os_user_name(void);

// The user initialisation of plain programs, the VM and servers: 0, or one of
// UserInitResult. Only the first call of a process acts.
int init_user(void);
int init_vshell_user(void);
int init_server_user(void);
// Loads the user file of `name` and applies the checks; UserInitResult.
int read_user_info(const char *name);
// Registers al_resources and loads lib/defaults/all and lib/defaults/<program>.
void al_load_default_res(void);
// Not 0 when the user may switch to company n.
int compnr_change_allowed(int n);

// Reads $VSE/lib/datecurr into the user record (once the buffer is set, the
// lookups below work on it).
int read_datecurr_info(void);
// Fields 0..3 of the A line of company n: 0 with the text in `out`, or 1.
int get_default_currency_code(char *out, int n);
int get_default_date_code(char *out, int n);
int get_default_time_code(char *out, int n);
int get_default_utc_code(char *out, int n);
// Field 0 and field k of the C, D, T or U line of `code` (the default code of
// company n when null); 0 when found, else 1. Null outputs are not written.
int get_currency_format(const char *code, int k, char *out, char *out_k, int n);
int get_date_format(const char *code, int k, char *out, char *out_k, int n);
int get_time_format(const char *code, int k, char *out, char *out_k, int n);
int get_utc_format(const char *code, int k, char *out, char *out_k, int n);

// The path of a package's vrc_path entry (after "<code> "), or null.
const char *get_vrc_path(const char *code);
// Rebuilds the three date patterns from dateformat and datesep.
void set_formatted_date(void);

UserInfo *vdb_get_user_info(void);
const char *get_tty_name(void);
const char *alGetPacComb(void);
void dump_resources(void);
int vorn_putenv(char *text);
