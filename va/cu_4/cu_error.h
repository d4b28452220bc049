// The terminal library's error report and the message texts it uses.
//
// Every report of the library goes through CuError, which logs "ERROR: %s\n"
// under the keyword "curses".
#pragma once

#include <cstdarg>
#include <cstddef>

#include "lib/al_1/altext.h"

extern const char *CU_CANTOPEN;
extern const char *CU_ERROR;
extern const char *CU_ILLFIELD;
extern const char *CU_ILLTMO;
extern const char *CU_ILL_HP;
extern const char *CU_MENLOCKED1;
extern const char *CU_MENLOCKED2;
extern const char *CU_PRESSRET;
extern const char *CU_NOTALLOWED;
extern const char *CU_PLEASEENTER;
extern const char *CU_DFLT_MSG;
extern const char *CU_CHECK_JN;
extern const char *CU_MSG_J_NE;
extern const char *CU_INTMSG;
extern const char *CU_GETALMSG;
extern const char *CU_TKRT_MSG;
extern const char *CU_TEKENMSG;
extern const char *CU_ZSSTEKENMSG;

extern TextTableEntry cu_text[];

// Fills the table with its built-in texts, once.
void init_default_text();
// Defaults first, then the texts of the language file "cu".
void init_mess_text(int language);
void dump_all_default_text();

void CuError(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Formats into buffer (size bytes, always terminated); returns the length.
int vsprintf_tssmbs(char *buffer, const char *format, size_t size, va_list args);
