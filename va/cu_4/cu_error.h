// The terminal library's error report and the message texts it uses.
//
// Every report of the library goes through CuError, which logs "ERROR: %s\n"
// under the keyword "curses".
#pragma once

#include <cstdarg>
#include <cstddef>

#include "lib/al_1/altext.h"

// Gives the library one named pointer per message text, so that callers refer to a text instead of
// spelling it out. The characters are const but the pointers are not, so a text can be replaced
// while the program runs, and code that reads the pointer at each use, such as op_text, picks up
// the new one. The texts have to be filled before use: cu_open_std calls init_mess_text ahead of
// init_curses, which itself calls init_default_text. That later call must leave loaded texts
// alone, which is why the defaults go in once.
extern const char *CU_CANTOPEN;
extern const char *CU_ERROR;
extern const char *CU_ILLFIELD;
// A printf format: init_curses passes one int, the rejected tmo value, so a translated text must
// keep exactly one int conversion.
extern const char *CU_ILLTMO;
// Also a format with one int, the hp_enhanced_off value found outside 0 to 15.
extern const char *CU_ILL_HP;
extern const char *CU_MENLOCKED1;
extern const char *CU_MENLOCKED2;
// The prompt of a message box. It starts at column 60 of a 79-column window, so it has at most 19
// columns before the right edge.
extern const char *CU_PRESSRET;
extern const char *CU_NOTALLOWED;
extern const char *CU_PLEASEENTER;
extern const char *CU_DFLT_MSG;
// Holds the keys for a yes/no field, which op_text returns for FT_YES_NO_KEYS; the sentence shown
// to the user is CU_MSG_J_NE.
extern const char *CU_CHECK_JN;
extern const char *CU_MSG_J_NE;
extern const char *CU_INTMSG;
extern const char *CU_GETALMSG;
extern const char *CU_TKRT_MSG;
extern const char *CU_TEKENMSG;
extern const char *CU_ZSSTEKENMSG;
// Texts of the display server.
extern const char *CU_BADADDRESS;
extern const char *CU_BADSETNO;
extern const char *CU_VAMESS;
extern const char *CU_VASTART;
extern const char *CU_VSHELLMESS;
extern const char *CU_CANTCONN;
extern const char *CU_CANTLINK;
extern const char *CU_CANTOPDISP;
extern const char *CU_CLOSEMESS;
extern const char *CU_CORROBJTBL;
extern const char *CU_CORRPROCTBL;
extern const char *CU_DISCARD;
extern const char *CU_ERANGE;
extern const char *CU_ERRERR;
extern const char *CU_ERRNO;
extern const char *CU_ERRWARN;
extern const char *CU_FWINNOTSUPP;
extern const char *CU_GOTSIG;
extern const char *CU_IDENTICAL;
extern const char *CU_ILLCLASS;
extern const char *CU_ILLDATE;
extern const char *CU_ILLOBJ;
extern const char *CU_ILLPROC;
extern const char *CU_INITCUFAIL;
extern const char *CU_VAMENU;
extern const char *CU_VACMENU;
extern const char *CU_MENSWITCH;
extern const char *CU_MENKILL;
extern const char *CU_MENMOVE;
extern const char *CU_MENDEBUG;
extern const char *CU_MENFGONREF;
extern const char *CU_CH_FOCUS;
extern const char *CU_CH_KB;
extern const char *CU_MENPROCESS;
extern const char *CU_MENREBUILD;
extern const char *CU_MENLOCK;
extern const char *CU_MENQUIT;
extern const char *CU_MENABOUT;
extern const char *CU_MENABORT;
extern const char *CU_QUIT_SEL;
extern const char *CU_SELECT;
extern const char *CU_SELFOCUS;
extern const char *CU_SELKB;
extern const char *CU_SWITCH;
extern const char *CU_KILL;
extern const char *CU_MOVE;
extern const char *CU_INT;
extern const char *CU_ARAISE;
extern const char *CU_MENMASK;
extern const char *CU_MENPWD;
extern const char *CU_MENTTY;
extern const char *CU_MENUKEY;
extern const char *CU_MESSAGES;
extern const char *CU_NOMWIN;
extern const char *CU_NOOBJTBL;
extern const char *CU_NOPARDISP;
extern const char *CU_NOPREVLNK;
extern const char *CU_NOTACWIN;
extern const char *CU_NOTAMWIN;
extern const char *CU_OBJDEST;
extern const char *CU_OBJENTNF;
extern const char *CU_OBJNF;
extern const char *CU_OVERLAP;
extern const char *CU_POERR1;
extern const char *CU_POERR2;
extern const char *CU_POLLFATAL;
extern const char *CU_PROCKILLED;
extern const char *CU_PROCNF;
extern const char *CU_SMCLOSE;
extern const char *CU_SMMAXIM;
extern const char *CU_SMMINIM;
extern const char *CU_SMMOVE;
extern const char *CU_SMRESTORE;
extern const char *CU_SMSIZE;
extern const char *CU_STR;
extern const char *CU_SYSERR;
extern const char *CU_TERMFAIL;
extern const char *CU_TEXT0;
extern const char *CU_TOOSHORT;
extern const char *CU_UNEXCHAR;
extern const char *CU_UNEXEOL;
extern const char *CU_UNKOBJ;
extern const char *CU_UNKPROC;
extern const char *CU_UNKSW;
extern const char *CU_UNKTYPE;
extern const char *CU_WANTDIGIT;
extern const char *CU_WANTINT;
extern const char *CU_WANTNUMB;
extern const char *CU_YESORNO;
extern const char *CU_YYNN;
extern const char *CU_AREYOUSURE;
extern const char *CU_ERRFATAL;
extern const char *CU_LOGINFO;
extern const char *CU_ILLPASSWD;
extern const char *CU_NO_PASSWD;
extern const char *CU_BADPARM;
extern const char *CU_ROWS;
extern const char *CU_COLS;
extern const char *CU_ROW;
extern const char *CU_COL;
extern const char *CU_CANTOPENTTY;
extern const char *CU_SHUTDOWN;
extern const char *CU_SIZEERROR;
extern const char *CU_REMOVE;
extern const char *CU_LOST_CONN;
extern const char *CU_LOGORDER_ON;
extern const char *CU_LOGORDER_OF;
extern const char *CU_PUSHMODE_ON;
extern const char *CU_PUSHMODE_OF;
extern const char *CU_APPEND_ON;
extern const char *CU_APPEND_OF;
extern const char *CU_INSERT_ON;
extern const char *CU_INSERT_OF;
extern const char *CU_WAITING;

// The array has no bound here, so sizeof does not work on it outside the file that defines it.
extern TextTableEntry cu_text[];

// Fills the table with its built-in texts, once.
void init_default_text();
// Defaults first, then the texts of the language file "cu".
void init_mess_text(int language);
void dump_all_default_text();

// The attribute lets the compiler check literal formats against their arguments. A format passed
// through one of the pointers above is not checked, so the caller must match its conversions by
// hand.
void CuError(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Formats into buffer (size bytes, always terminated); returns the length.
int vsprintf_tssmbs(char *buffer, const char *format, size_t size, va_list args);
