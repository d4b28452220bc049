// Error reporting and message texts of the display protocol library.
//
// Everything the library reports goes through four replaceable handlers:
// errors (with a level and a composed report), plain messages (traces), log
// lines and fatal errors. The texts are keyword texts: each keyword of the
// table `ds_text` has a global text variable of the same name holding its
// current text, the English default until a language file of base name "ds"
// replaces it.
//
// Invariants: after DsInitDefaultText every text variable points at a valid
// zero-terminated text; the buffer DsVsprintf returns is valid until its next
// call (it is one static buffer); `ds_aborted` is set only by DsFatalError
// with a handler installed.
#pragma once

#include "lib/al_1/altext.h"

typedef void (*DsErrorHandler)(int level, const char *text, const char *report);
typedef void (*DsMessageHandler)(const char *message);
typedef void (*DsLogHandler)(const char *file, int line, const char *keyword, int flags,
                             const char *text);
typedef void (*DsFatalErrorHandler)(const char *text);

// The keyword table: name, variable, default; a null entry ends it.
extern TextTableEntry ds_text[];
constexpr int DS_TEXT_COUNT = 65;

extern const char *DS_TEXT0, *DS_ERRORIN, *DS_WARNINGIN, *DS_NOCREATEFILE, *DS_NOCREATEPIPE,
    *DS_NORESPONSE, *DS_NOUSERDIRFILE, *DS_OPENFAILED, *DS_OPENLOGFAILED, *DS_CONNECTFAILED,
    *DS_STARTFAILED, *DS_FORKFAILED, *DS_UNKNOWNSERVER, *DS_SIGTABLECORRUPT, *DS_EVTTABLECORRUPT,
    *DS_MESSTBLECORRUPT, *DS_REPLYNOTCURRENT, *DS_REQNOTCURRENT, *DS_REQNOTSET, *DS_REPLYNOTSET,
    *DS_NOWRITEMESS, *DS_ATTRNOTLIST, *DS_UNKNOWNMESSCLASS, *DS_UNKNOWNEVENT, *DS_UNKNOWNMESS,
    *DS_UNKNOWNATTR, *DS_UNKNOWNOBJ, *DS_UNKNOWNDATA, *DS_UNKNOWNACTION, *DS_UNKNOWNSIG,
    *DS_NOMESS, *DS_ATTRNOFREE, *DS_TOOLONGSTR, *DS_TOOMANYSTR, *DS_CANNOTALLOC,
    *DS_SELECTFAILED, *DS_DUBLICATETIMERS, *DS_UNKNOWNTIMER, *DS_NOPROC, *DS_NOPGRP,
    *DS_NOPGRPEVT, *DS_EVTLOAD, *DS_INTERR, *DS_CONNECTMANUAL, *DS_MANUALCONNECTED, *DS_RECEIVER,
    *DS_VALUE, *DS_ATTR, *DS_ELEMENTNULL, *DS_SENDSIGNAL, *DS_SENDEVENT, *DS_SENDEXTEVENT,
    *DS_SENDATTR, *DS_RECREQ, *DS_WAITSTARTSERVER, *DS_OKSTARTSERVER, *DS_WAITENDSERVER,
    *DS_OKENDSERVER, *DS_KEYWORDMESS, *DS_KEYWORDDEBUGMESS, *DS_REQERR, *DS_REQERRMESS,
    *DS_HELLO, *DS_GOODBY, *DS_DUPLICATEATTR;

// Set when the fatal-error handler ran: the VM then sends no more requests.
extern int ds_aborted;

void DsSetErrorHandler(DsErrorHandler handler);
void DsSetFatalErrorHandler(DsFatalErrorHandler handler);
void DsSetMessageHandler(DsMessageHandler handler);
void DsSetLogHandler(DsLogHandler handler);
void DsResetErrorHandler(void);
void DsResetMessageHandler(void);
void DsResetLogHandler(void);
void DsResetFatalErrorHandler(void);

void DsFatalError(const char *text);
// Formats a keyword text into the static 256-byte buffer and remembers the
// keyword for the next error report.
char *DsVsprintf(const char *text, ...);
void DsMessage(const char *format, ...);
void DsDebugMsg(const char *source, const char *format, ...);
void _DsError(const char *file, int line, const char *function, const char *text);
void _DsErrorMsg(const char *file, int line, const char *function, int level,
                 const char *keyword, const char *text);
void DsStandardError(int level, const char *text, const char *report);
void DsStandardMessage(const char *message);

void DsInitDefaultText(void);
void DsInitText(int language);
// Keyword whose current or default text is exactly `text` (same address).
const char *DsKeyword(const char *text);
void DsDumpDefaultText(void);

// Report helpers of the library's own modules.
#define DsError(function, ...) _DsError(__FILE__, __LINE__, function, DsVsprintf(__VA_ARGS__))
#define DsWarning(function, level, keyword_text, ...)                                     \
    _DsErrorMsg(__FILE__, __LINE__, function, level, DsKeyword(keyword_text),             \
                DsVsprintf(keyword_text, ##__VA_ARGS__))
