// The terminal library's error report and message texts.
#include "va/cu_4/cu_error.h"

#include <cstdio>

#include "lib/al_1/log.h"

// Each text holds its built-in form from the start, so that a report made
// before the table is set up still has its format.

const char *CU_CANTOPEN = "Can't open %s: error %d";
// CuError hands this to log_mesg as the format, with the finished report as its one argument. A
// replacement text must keep a single %s. The newline is added here, so report texts passed to
// CuError need none of their own.
const char *CU_ERROR = "ERROR: %s\n";
// Conversions are a contract with the code that prints the text: %d takes an int, %ld a long, %s a
// string. Changing one here, in the table or in a translation requires the matching change in the
// arguments.
const char *CU_ILLFIELD = "set_status_field: illegal field number (%d)";
const char *CU_ILLTMO = "tmo set to illegal value (%d); set to 5";
const char *CU_ILL_HP = "Illegal number for hp_enhanced_off: %d";
const char *CU_MENLOCKED1 = "This display has been locked";
const char *CU_MENLOCKED2 = "Press any key to unlock";
const char *CU_PRESSRET = "Press <RETURN>";
const char *CU_NOTALLOWED = "%c not allowed";
const char *CU_PLEASEENTER = "Please enter something";
const char *CU_DFLT_MSG = "You have to enter something";
// Holds the same four letters as CU_YYNN, but with lower case first in each pair. Code that goes
// by position cannot exchange the two.
const char *CU_CHECK_JN = "yYnN";
const char *CU_MSG_J_NE = "Please enter Y or N";
const char *CU_INTMSG = "Integer expected";
const char *CU_GETALMSG = "Digit expected";
const char *CU_TKRT_MSG = "Too short";
const char *CU_TEKENMSG = "'%c' is not allowed";
// Takes a string where CU_TEKENMSG takes one character. They are not interchangeable, since a
// character passed for %s would be read as a pointer.
const char *CU_ZSSTEKENMSG = "'%s' is not allowed";
// The display server's texts. Names without a built-in text get theirs from
// the language file "cu".
const char *CU_BADADDRESS = "Object %ld: bad adress\n";
const char *CU_BADSETNO = "";
const char *CU_VAMESS = "VA MESSAGES";
const char *CU_VASTART = "";
const char *CU_VSHELLMESS = "VSHELL MESSAGES";
const char *CU_CANTCONN = "Can't connect to vshell\n";
// The arguments go object, parent, process. All three are longs, so a wrong order compiles and
// prints misleading numbers.
const char *CU_CANTLINK = "Can't link object %ld (parent %ld process %ld)\n";
// Here the process comes before the object, the reverse of CU_CANTLINK.
const char *CU_CANTOPDISP = "Can't open display on %s for process %ld, object %ld\n";
const char *CU_CLOSEMESS = "";
const char *CU_CORROBJTBL = "Object table corrupted\n";
const char *CU_CORRPROCTBL = "Process table corrupted\n";
const char *CU_DISCARD = "";
const char *CU_ERANGE = "";
// The blanks pad the label to 13 characters, the same width as in CU_ERRWARN, so that the messages
// of both line up.
const char *CU_ERRERR = "Error:       %s";
const char *CU_ERRNO = "errno %d";
const char *CU_ERRWARN = "Warning:     %s";
const char *CU_FWINNOTSUPP = "Process %ld: frame.window not supported\n";
const char *CU_GOTSIG = "Received signal: %s\n";
const char *CU_IDENTICAL = "";
const char *CU_ILLCLASS = "";
const char *CU_ILLDATE = "";
const char *CU_ILLOBJ = "";
const char *CU_ILLPROC = "";
// Takes three strings and then an int, and prints two lines. The error number should be saved
// before other library calls can change errno.
const char *CU_INITCUFAIL = "init_curses failed\nTERM=%s; TTY=%s: %s; errno = %d\n";
const char *CU_VAMENU = "Va6.2 Menu";
const char *CU_VACMENU = "Va6.2 Connection Menu";
// In the menu texts from here to CU_QUIT_SEL the letter after the tilde differs from entry to
// entry, apart from the q shared by CU_MENQUIT and CU_QUIT_SEL. Keep the letters distinct when a
// text is added or reworded.
const char *CU_MENSWITCH = "~switch to another display";
const char *CU_MENKILL = "~kill process";
const char *CU_MENMOVE = "~move display";
const char *CU_MENDEBUG = "~interrupt debug process";
const char *CU_MENFGONREF = "~toggle auto raise";
const char *CU_CH_FOCUS = "change ~focus";
const char *CU_CH_KB = "~change keyboard";
const char *CU_MENPROCESS = "start ~process";
const char *CU_MENREBUILD = "~rebuild displays";
const char *CU_MENLOCK = "~lock all terminals";
const char *CU_MENQUIT = "~quit menu";
const char *CU_MENABOUT = "va ~version";
const char *CU_MENABORT = "~abort va";
const char *CU_QUIT_SEL = "~quit selection";
const char *CU_SELECT = "Select display";
const char *CU_SELFOCUS = "Select focus tty";
const char *CU_SELKB = "Select keyboard";
const char *CU_SWITCH = "Switch";
const char *CU_KILL = "Kill";
const char *CU_MOVE = "Move";
const char *CU_INT = "Interrupt";
const char *CU_ARAISE = "Auto raise";
// The prompts end in a blank, which keeps typed input apart from the colon. CU_AREYOUSURE does the
// same after its question mark.
const char *CU_MENMASK = "Enter logmask: ";
const char *CU_MENPWD = "Enter password: ";
const char *CU_MENTTY = "Enter tty: ";
const char *CU_MENUKEY = "";
const char *CU_MESSAGES = "Messages";
// The window comes first and the process second, whereas CU_NOTAMWIN wants the process first.
const char *CU_NOMWIN = "Main window %ld doesn't exists in process %ld\n";
const char *CU_NOOBJTBL = "Process %ld has no object table\n";
const char *CU_NOPARDISP = "Parent display not found\n";
// Object first, then process; the neighbouring texts that name both mostly have them the other way
// round.
const char *CU_NOPREVLNK = "Object %ld (process %ld) doesn't have a prev-link\n";
const char *CU_NOTACWIN = "Process %ld, Object %ld is not a cwindow\n";
const char *CU_NOTAMWIN = "Process %ld, Object %ld is not a main window\n";
const char *CU_OBJDEST = "Object already destroyed\n";
const char *CU_OBJENTNF = "Process %ld: object entry not found\n";
const char *CU_OBJNF = "Process %ld: object %ld not found\n";
const char *CU_OVERLAP = "";
const char *CU_POERR1 = "Process %ld, Object %ld, Error: %s\n";
// Extends CU_POERR1 by an int at the end; the first three arguments are the same in both.
const char *CU_POERR2 = "Process %ld, Object %ld, Error: %s (%d)\n";
const char *CU_POLLFATAL = "";
const char *CU_PROCKILLED = "Process %ld killed\n";
const char *CU_PROCNF = "Process %ld not found (object is %ld)\n";
const char *CU_SMCLOSE = "";
const char *CU_SMMAXIM = "";
const char *CU_SMMINIM = "";
const char *CU_SMMOVE = "";
const char *CU_SMRESTORE = "";
const char *CU_SMSIZE = "";
// Prints a ready text as an argument rather than as a format, so percent signs inside it come out
// as they are.
const char *CU_STR = "%s";
// Expects int, int, long, long, int. The seconds and microseconds need a cast to long where the
// platform's time fields have another type.
const char *CU_SYSERR = "Select error %d [fds:%d sec:%ld usec:%ld mode:%d]\n";
const char *CU_TERMFAIL = "Environment variable TERM is not set\n";
const char *CU_TEXT0 = "";
const char *CU_TOOSHORT = "";
const char *CU_UNEXCHAR = "";
const char *CU_UNEXEOL = "";
const char *CU_UNKOBJ = "Unknown object type: %d\n";
const char *CU_UNKPROC = "Unknown process %ld\n";
const char *CU_UNKSW = "Unknown switch: %d\n";
const char *CU_UNKTYPE = "Unknown type in switch";
const char *CU_WANTDIGIT = "";
const char *CU_WANTINT = "";
const char *CU_WANTNUMB = "";
const char *CU_YESORNO = "";
const char *CU_YYNN = "YyNn";
const char *CU_AREYOUSURE = "Are you sure you want to abort VA (y/n)? ";
const char *CU_ERRFATAL = "Fatal error: %s";
// The string comes first and the message count, an int, second.
const char *CU_LOGINFO = "%s: the logfile has been updated with %d message(s)";
const char *CU_ILLPASSWD = "Password incorrect";
const char *CU_NO_PASSWD = "";
// Takes a string and two ints; the last is the value used instead of the bad one.
const char *CU_BADPARM = "Bad parameter (%s:%d) - defaulting to %d";
// Singular and plural are separate texts, as a translation cannot in general derive one from the
// other.
const char *CU_ROWS = "rows";
const char *CU_COLS = "columns";
const char *CU_ROW = "row";
const char *CU_COL = "column";
const char *CU_CANTOPENTTY = "Can't open tty";
const char *CU_SHUTDOWN = "Shutting down VA...";
const char *CU_SIZEERROR = "terminal must have the same size (%d)";
const char *CU_REMOVE = "Press any key to remove this window";
const char *CU_LOST_CONN = "Lost connection with %s";
// The entries from here to CU_INSERT_OF come in pairs: the ON text offers to switch a mode on, the
// OF text to switch it off. Both texts of a pair keep the same letter after the tilde.
const char *CU_LOGORDER_ON = "Show logical ~order display for BIDI fields";
const char *CU_LOGORDER_OF = "Don't show logical ~order display for BIDI fields";
// The tilde stands before u rather than p, which CU_MENPROCESS already has. In the same way the
// append texts mark e and the insert texts n, because a and i are taken by CU_MENABORT and
// CU_MENDEBUG.
const char *CU_PUSHMODE_ON = "Set p~ush mode for BIDI fields";
const char *CU_PUSHMODE_OF = "Reset p~ush mode for BIDI fields";
const char *CU_APPEND_ON = "Set automatic app~end mode for fields";
const char *CU_APPEND_OF = "Reset automatic app~end mode for fields";
const char *CU_INSERT_ON = "Set automatic i~nsert mode for fields";
const char *CU_INSERT_OF = "Reset automatic i~nsert mode for fields";
const char *CU_WAITING = "Waiting for the vshell to end...";

// Ties a name to the address of its variable and a default text; the address lets code that walks
// the table replace what the variable points to. A new text needs a variable above and a row here,
// with both wordings kept in step. The rows spell a newline as a backslash and an n, two
// characters, where the variables hold a real newline. The functions below pass the table on
// without a count, so new rows go before the closing null row.
TextTableEntry cu_text[] = {
    {"CU_CANTOPEN", &CU_CANTOPEN, "Can't open %s: error %d"},
    {"CU_ERROR", &CU_ERROR, "ERROR: %s\\n"},
    {"CU_ILLFIELD", &CU_ILLFIELD, "set_status_field: illegal field number (%d)"},
    {"CU_ILLTMO", &CU_ILLTMO, "tmo set to illegal value (%d); set to 5"},
    {"CU_ILL_HP", &CU_ILL_HP, "Illegal number for hp_enhanced_off: %d"},
    {"CU_MENLOCKED1", &CU_MENLOCKED1, "This display has been locked"},
    {"CU_MENLOCKED2", &CU_MENLOCKED2, "Press any key to unlock"},
    {"CU_PRESSRET", &CU_PRESSRET, "Press <RETURN>"},
    {"CU_NOTALLOWED", &CU_NOTALLOWED, "%c not allowed"},
    {"CU_PLEASEENTER", &CU_PLEASEENTER, "Please enter something"},
    {"CU_DFLT_MSG", &CU_DFLT_MSG, "You have to enter something"},
    {"CU_CHECK_JN", &CU_CHECK_JN, "yYnN"},
    {"CU_MSG_J_NE", &CU_MSG_J_NE, "Please enter Y or N"},
    {"CU_INTMSG", &CU_INTMSG, "Integer expected"},
    {"CU_GETALMSG", &CU_GETALMSG, "Digit expected"},
    {"CU_TKRT_MSG", &CU_TKRT_MSG, "Too short"},
    {"CU_TEKENMSG", &CU_TEKENMSG, "'%c' is not allowed"},
    {"CU_ZSSTEKENMSG", &CU_ZSSTEKENMSG, "'%s' is not allowed"},
    {"CU_BADADDRESS", &CU_BADADDRESS, "Object %ld: bad adress\\n"},
    {"CU_BADSETNO", &CU_BADSETNO, ""},
    {"CU_VAMESS", &CU_VAMESS, "VA MESSAGES"},
    {"CU_VASTART", &CU_VASTART, ""},
    {"CU_VSHELLMESS", &CU_VSHELLMESS, "VSHELL MESSAGES"},
    {"CU_CANTCONN", &CU_CANTCONN, "Can't connect to vshell\\n"},
    {"CU_CANTLINK", &CU_CANTLINK, "Can't link object %ld (parent %ld process %ld)\\n"},
    {"CU_CANTOPDISP", &CU_CANTOPDISP, "Can't open display on %s for process %ld, object %ld\\n"},
    {"CU_CLOSEMESS", &CU_CLOSEMESS, ""},
    {"CU_CORROBJTBL", &CU_CORROBJTBL, "Object table corrupted\\n"},
    {"CU_CORRPROCTBL", &CU_CORRPROCTBL, "Process table corrupted\\n"},
    {"CU_DISCARD", &CU_DISCARD, ""},
    {"CU_ERANGE", &CU_ERANGE, ""},
    {"CU_ERRERR", &CU_ERRERR, "Error:       %s"},
    {"CU_ERRNO", &CU_ERRNO, "errno %d"},
    {"CU_ERRWARN", &CU_ERRWARN, "Warning:     %s"},
    {"CU_FWINNOTSUPP", &CU_FWINNOTSUPP, "Process %ld: frame.window not supported\\n"},
    {"CU_GOTSIG", &CU_GOTSIG, "Received signal: %s\\n"},
    {"CU_IDENTICAL", &CU_IDENTICAL, ""},
    {"CU_ILLCLASS", &CU_ILLCLASS, ""},
    {"CU_ILLDATE", &CU_ILLDATE, ""},
    {"CU_ILLOBJ", &CU_ILLOBJ, ""},
    {"CU_ILLPROC", &CU_ILLPROC, ""},
    {"CU_INITCUFAIL", &CU_INITCUFAIL, "init_curses failed\\nTERM=%s; TTY=%s: %s; errno = %d\\n"},
    {"CU_VAMENU", &CU_VAMENU, "Va6.2 Menu"},
    {"CU_VACMENU", &CU_VACMENU, "Va6.2 Connection Menu"},
    {"CU_MENSWITCH", &CU_MENSWITCH, "~switch to another display"},
    {"CU_MENKILL", &CU_MENKILL, "~kill process"},
    {"CU_MENMOVE", &CU_MENMOVE, "~move display"},
    {"CU_MENDEBUG", &CU_MENDEBUG, "~interrupt debug process"},
    {"CU_MENFGONREF", &CU_MENFGONREF, "~toggle auto raise"},
    {"CU_CH_FOCUS", &CU_CH_FOCUS, "change ~focus"},
    {"CU_CH_KB", &CU_CH_KB, "~change keyboard"},
    {"CU_MENPROCESS", &CU_MENPROCESS, "start ~process"},
    {"CU_MENREBUILD", &CU_MENREBUILD, "~rebuild displays"},
    {"CU_MENLOCK", &CU_MENLOCK, "~lock all terminals"},
    {"CU_MENQUIT", &CU_MENQUIT, "~quit menu"},
    {"CU_MENABOUT", &CU_MENABOUT, "va ~version"},
    {"CU_MENABORT", &CU_MENABORT, "~abort va"},
    {"CU_QUIT_SEL", &CU_QUIT_SEL, "~quit selection"},
    {"CU_SELECT", &CU_SELECT, "Select display"},
    {"CU_SELFOCUS", &CU_SELFOCUS, "Select focus tty"},
    {"CU_SELKB", &CU_SELKB, "Select keyboard"},
    {"CU_SWITCH", &CU_SWITCH, "Switch"},
    {"CU_KILL", &CU_KILL, "Kill"},
    {"CU_MOVE", &CU_MOVE, "Move"},
    {"CU_INT", &CU_INT, "Interrupt"},
    {"CU_ARAISE", &CU_ARAISE, "Auto raise"},
    {"CU_MENMASK", &CU_MENMASK, "Enter logmask: "},
    {"CU_MENPWD", &CU_MENPWD, "Enter password: "},
    {"CU_MENTTY", &CU_MENTTY, "Enter tty: "},
    {"CU_MENUKEY", &CU_MENUKEY, ""},
    {"CU_MESSAGES", &CU_MESSAGES, "Messages"},
    {"CU_NOMWIN", &CU_NOMWIN, "Main window %ld doesn't exists in process %ld\\n"},
    {"CU_NOOBJTBL", &CU_NOOBJTBL, "Process %ld has no object table\\n"},
    {"CU_NOPARDISP", &CU_NOPARDISP, "Parent display not found\\n"},
    {"CU_NOPREVLNK", &CU_NOPREVLNK, "Object %ld (process %ld) doesn't have a prev-link\\n"},
    {"CU_NOTACWIN", &CU_NOTACWIN, "Process %ld, Object %ld is not a cwindow\\n"},
    {"CU_NOTAMWIN", &CU_NOTAMWIN, "Process %ld, Object %ld is not a main window\\n"},
    {"CU_OBJDEST", &CU_OBJDEST, "Object already destroyed\\n"},
    {"CU_OBJENTNF", &CU_OBJENTNF, "Process %ld: object entry not found\\n"},
    {"CU_OBJNF", &CU_OBJNF, "Process %ld: object %ld not found\\n"},
    {"CU_OVERLAP", &CU_OVERLAP, ""},
    {"CU_POERR1", &CU_POERR1, "Process %ld, Object %ld, Error: %s\\n"},
    {"CU_POERR2", &CU_POERR2, "Process %ld, Object %ld, Error: %s (%d)\\n"},
    {"CU_POLLFATAL", &CU_POLLFATAL, ""},
    {"CU_PROCKILLED", &CU_PROCKILLED, "Process %ld killed\\n"},
    {"CU_PROCNF", &CU_PROCNF, "Process %ld not found (object is %ld)\\n"},
    {"CU_SMCLOSE", &CU_SMCLOSE, ""},
    {"CU_SMMAXIM", &CU_SMMAXIM, ""},
    {"CU_SMMINIM", &CU_SMMINIM, ""},
    {"CU_SMMOVE", &CU_SMMOVE, ""},
    {"CU_SMRESTORE", &CU_SMRESTORE, ""},
    {"CU_SMSIZE", &CU_SMSIZE, ""},
    {"CU_STR", &CU_STR, "%s"},
    {"CU_SYSERR", &CU_SYSERR, "Select error %d [fds:%d sec:%ld usec:%ld mode:%d]\\n"},
    {"CU_TERMFAIL", &CU_TERMFAIL, "Environment variable TERM is not set\\n"},
    {"CU_TEXT0", &CU_TEXT0, ""},
    {"CU_TOOSHORT", &CU_TOOSHORT, ""},
    {"CU_UNEXCHAR", &CU_UNEXCHAR, ""},
    {"CU_UNEXEOL", &CU_UNEXEOL, ""},
    {"CU_UNKOBJ", &CU_UNKOBJ, "Unknown object type: %d\\n"},
    {"CU_UNKPROC", &CU_UNKPROC, "Unknown process %ld\\n"},
    {"CU_UNKSW", &CU_UNKSW, "Unknown switch: %d\\n"},
    {"CU_UNKTYPE", &CU_UNKTYPE, "Unknown type in switch"},
    {"CU_WANTDIGIT", &CU_WANTDIGIT, ""},
    {"CU_WANTINT", &CU_WANTINT, ""},
    {"CU_WANTNUMB", &CU_WANTNUMB, ""},
    {"CU_YESORNO", &CU_YESORNO, ""},
    {"CU_YYNN", &CU_YYNN, "YyNn"},
    {"CU_AREYOUSURE", &CU_AREYOUSURE, "Are you sure you want to abort VA (y/n)? "},
    {"CU_ERRFATAL", &CU_ERRFATAL, "Fatal error: %s"},
    {"CU_LOGINFO", &CU_LOGINFO, "%s: the logfile has been updated with %d message(s)"},
    {"CU_ILLPASSWD", &CU_ILLPASSWD, "Password incorrect"},
    {"CU_NO_PASSWD", &CU_NO_PASSWD, ""},
    {"CU_BADPARM", &CU_BADPARM, "Bad parameter"},
    {"CU_BADPARM", &CU_BADPARM, "Bad parameter (%s:%d) - defaulting to %d"},
    {"CU_ROWS", &CU_ROWS, "rows"},
    {"CU_COLS", &CU_COLS, "columns"},
    {"CU_ROW", &CU_ROW, "row"},
    {"CU_COL", &CU_COL, "column"},
    {"CU_CANTOPENTTY", &CU_CANTOPENTTY, "Can't open tty"},
    {"CU_SHUTDOWN", &CU_SHUTDOWN, "Shutting down VA..."},
    {"CU_SIZEERROR", &CU_SIZEERROR, "terminal must have the same size (%d)"},
    {"CU_REMOVE", &CU_REMOVE, "Press any key to remove this window"},
    {"CU_LOST_CONN", &CU_LOST_CONN, "Lost connection with %s"},
    {"CU_LOGORDER_ON", &CU_LOGORDER_ON, "Show logical ~order display for BIDI fields"},
    {"CU_LOGORDER_OF", &CU_LOGORDER_OF, "Don't show logical ~order display for BIDI fields"},
    {"CU_PUSHMODE_ON", &CU_PUSHMODE_ON, "Set p~ush mode for BIDI fields"},
    {"CU_PUSHMODE_OF", &CU_PUSHMODE_OF, "Reset p~ush mode for BIDI fields"},
    {"CU_APPEND_ON", &CU_APPEND_ON, "Set automatic app~end mode for fields"},
    {"CU_APPEND_OF", &CU_APPEND_OF, "Reset automatic app~end mode for fields"},
    {"CU_INSERT_ON", &CU_INSERT_ON, "Set automatic i~nsert mode for fields"},
    {"CU_INSERT_OF", &CU_INSERT_OF, "Reset automatic i~nsert mode for fields"},
    {"CU_WAITING", &CU_WAITING, "Waiting for the vshell to end..."},
    {nullptr, nullptr, nullptr},
};

// Runs the table setup on the first call and does nothing afterwards, which lets the functions
// below call it freely.
void init_default_text()
{
    static bool done = false;
    if (!done) {
        // The flag is set only after this returns. Nothing reached from init_text_array may
        // therefore report through CuError, which would enter here again with the flag still
        // false.
        init_text_array(cu_text);
        done = true;
    }
}

// The language counts only on the first call: after a call with 1, a call with 2 reads nothing
// more. The flag is this function's own, separate from the one in init_default_text, so an earlier
// report does not stop the language file from being read.
void init_mess_text(int language)
{
    static bool done = false;
    // The defaults go in before the file is read, so that texts from the file are laid over them.
    // Doing the setup afterwards could put the defaults back.
    init_default_text();
    if (!done) {
        read_text_file(cu_text, "cu", language);
        // Set without looking at how the read went, so the file is not tried a second time.
        done = true;
    }
}

// Makes sure the table is set up before it is printed. It does not read the language file itself;
// that takes an earlier call of init_mess_text.
void dump_all_default_text()
{
    init_default_text();
    dump_text(cu_text);
}

// Returns the number of characters stored, without the closing null, where vsnprintf returns the
// length the full text would have had. The argument list is used up by the call; the caller still
// has to end it with va_end and must not read from it again.
int vsprintf_tssmbs(char *buffer, const char *format, size_t size, va_list args)
{
    // With no room there is not even space for the closing null, and the last line would give -1.
    if (size == 0)
        return 0;
    int n = std::vsnprintf(buffer, size, format, args);
    // A negative result means the formatting failed, and the buffer's contents cannot be relied
    // on. Storing a null gives the caller an empty string.
    if (n < 0) {
        buffer[0] = 0;
        return 0;
    }
    // With a size of 1024, a text of 2000 characters is cut to 1023, and 1023 is returned. A
    // length of exactly 1024 is cut as well, because the null takes one place.
    return n < int(size) ? n : int(size) - 1;
}

// Formats the report into a local buffer and then logs it through CU_ERROR. The arguments must
// match the conversions in format, which the compiler may not be able to check when the format is
// one of the variables above.
void CuError(const char *format, ...)
{
    // Comes before CU_ERROR is read below. It is too late for the format argument, whose pointer
    // the caller has already fetched; on a first report that is the built-in text.
    init_default_text();
    // Holds 1023 characters and the null; a longer report is cut, not refused.
    char text[1024];
    va_list args;
    va_start(args, format);
    // The returned length is not needed, as the buffer ends in a null even when the text is cut or
    // the formatting fails.
    vsprintf_tssmbs(text, format, sizeof text, args);
    va_end(args);
    // The file and line logged are those of this call, not of the code that called CuError, so the
    // report text itself has to tell where the trouble arose.
    log_mesg(__FILE__, __LINE__, "curses", 0, CU_ERROR, text);
}
