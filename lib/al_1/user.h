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

// 1 when the OS user and the system's user name are known, else 0.
int initUsernames(void);
// The operating-system user name of the process's real user ("" before
// `initUsernames`).
const char *al_os_user_name(void);

UserInfo *vdb_get_user_info(void);
const char *get_tty_name(void);
const char *alGetPacComb(void);
