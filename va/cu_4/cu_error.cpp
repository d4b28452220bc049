// The terminal library's error report and message texts.
#include "va/cu_4/cu_error.h"

#include <cstdio>

#include "lib/al_1/log.h"

// Each text holds its built-in form from the start, so that a report made
// before the table is set up still has its format.

const char *CU_CANTOPEN = "Can't open %s: error %d";
const char *CU_ERROR = "ERROR: %s\n";
const char *CU_ILLFIELD = "set_status_field: illegal field number (%d)";
const char *CU_ILLTMO = "tmo set to illegal value (%d); set to 5";
const char *CU_ILL_HP = "Illegal number for hp_enhanced_off: %d";
const char *CU_MENLOCKED1 = "This display has been locked";
const char *CU_MENLOCKED2 = "Press any key to unlock";
const char *CU_PRESSRET = "Press <RETURN>";
const char *CU_NOTALLOWED = "%c not allowed";
const char *CU_PLEASEENTER = "Please enter something";
const char *CU_DFLT_MSG = "You have to enter something";
const char *CU_CHECK_JN = "yYnN";
const char *CU_MSG_J_NE = "Please enter Y or N";
const char *CU_INTMSG = "Integer expected";
const char *CU_GETALMSG = "Digit expected";
const char *CU_TKRT_MSG = "Too short";
const char *CU_TEKENMSG = "'%c' is not allowed";
const char *CU_ZSSTEKENMSG = "'%s' is not allowed";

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
    {nullptr, nullptr, nullptr},
};

void init_default_text()
{
    static bool done = false;
    if (!done) {
        init_text_array(cu_text);
        done = true;
    }
}

void init_mess_text(int language)
{
    static bool done = false;
    init_default_text();
    if (!done) {
        read_text_file(cu_text, "cu", language);
        done = true;
    }
}

void dump_all_default_text()
{
    init_default_text();
    dump_text(cu_text);
}

int vsprintf_tssmbs(char *buffer, const char *format, size_t size, va_list args)
{
    if (size == 0)
        return 0;
    int n = std::vsnprintf(buffer, size, format, args);
    if (n < 0) {
        buffer[0] = 0;
        return 0;
    }
    return n < int(size) ? n : int(size) - 1;
}

void CuError(const char *format, ...)
{
    init_default_text();
    char text[1024];
    va_list args;
    va_start(args, format);
    vsprintf_tssmbs(text, format, sizeof text, args);
    va_end(args);
    log_mesg(__FILE__, __LINE__, "curses", 0, CU_ERROR, text);
}
