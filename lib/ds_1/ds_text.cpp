// Display library error reporting and keyword texts (see ds_text.h).
#include "lib/ds_1/ds_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "lib/al_1/log.h"
#include "lib/mb/zss.h"
#include "lib/mb/zss_convert.h"

// Keeps the display library's texts and turns errors and messages into calls of replaceable
// handlers. This list is the single source of the texts: it is expanded once into variables and
// once into the table that links keyword, variable and default. Formatting goes through ds_format,
// and _DsError and _DsErrorMsg both end in ds_report, which calls the log handler and then the
// error handler. A text is recognised by its address and not its content, so DsVsprintf remembers
// the keyword of what it formatted last for _DsError to pick up.
#define DS_TEXT_VARIABLES(X)                                                                 \
    X(DS_TEXT0, "Text number 0")                                                             \
    X(DS_ERRORIN, "** Error in function %s\n\t")                                           \
    X(DS_WARNINGIN, "** Warning in function")                                                \
    X(DS_NOCREATEFILE, "Cannot create %s\n")                                                \
    X(DS_NOCREATEPIPE, "Failed to create pipe\n")                                           \
    X(DS_NORESPONSE, "No response of display server\n")                                     \
    X(DS_NOUSERDIRFILE, "Can't open session file %s/lib/user/%s\n")                         \
    X(DS_OPENFAILED, "Open on %s failed\n")                                                 \
    X(DS_OPENLOGFAILED, "Cannot open logfile %s\n")                                         \
    X(DS_CONNECTFAILED, "%s failed to connect to %s\n")                                     \
    X(DS_STARTFAILED, "Failed to start %s\n")                                               \
    X(DS_FORKFAILED, "Fork failed\n")                                                       \
    X(DS_UNKNOWNSERVER, "Unkown display server\n")                                          \
    X(DS_SIGTABLECORRUPT, "Signal table corrupted\n")                                       \
    X(DS_EVTTABLECORRUPT, "Event table is corrupted\n")                                     \
    X(DS_MESSTBLECORRUPT, "Message table is corrupted\n")                                   \
    X(DS_REPLYNOTCURRENT, "Reply %s is not the current type %s\n")                          \
    X(DS_REQNOTCURRENT, "Request %s is not the current type %s\n")                          \
    X(DS_REQNOTSET, "Request type not set\n")                                               \
    X(DS_REPLYNOTSET, "Reply type not set\n")                                               \
    X(DS_NOWRITEMESS, "Unable to write message, stream is closed\n")                        \
    X(DS_ATTRNOTLIST, "Attribute %s not in attribute list\n")                               \
    X(DS_UNKNOWNMESSCLASS, "Message class %d unknown\n")                                    \
    X(DS_UNKNOWNEVENT, "Unknown event type %d\n")                                           \
    X(DS_UNKNOWNMESS, "Unknown message type %d\n")                                          \
    X(DS_UNKNOWNATTR, "Attribute of unknown type %d\n")                                     \
    X(DS_UNKNOWNOBJ, "Object of unknown type %d\n")                                         \
    X(DS_UNKNOWNDATA, "Unknown data type : %d\n")                                           \
    X(DS_UNKNOWNACTION, "Unknown action %s\n")                                              \
    X(DS_UNKNOWNSIG, "Unknown signal type %d\n")                                            \
    X(DS_NOMESS, "No message found in stream\n")                                            \
    X(DS_ATTRNOFREE, "Previous  attribute was not freed\n")                                 \
    X(DS_TOOLONGSTR, "Received string is too long\n")                                       \
    X(DS_TOOMANYSTR, "Receiving too many strings\n")                                        \
    X(DS_CANNOTALLOC, "Cannot allocate  %d bytes\n")                                        \
    X(DS_SELECTFAILED, "Select failed on stream %d - fileno %d\n")                          \
    X(DS_DUBLICATETIMERS, "dublicate timer id %d in process %d\n")                          \
    X(DS_UNKNOWNTIMER, "unknown timer id %d in process %d\n")                               \
    X(DS_NOPROC, "Unknown process %d\n")                                                    \
    X(DS_NOPGRP, "Unknown process group %d\n")                                              \
    X(DS_NOPGRPEVT, "Unknown process group %d in event type %s\n")                          \
    X(DS_EVTLOAD, "Event queue overloading, size=%d\n")                                     \
    X(DS_INTERR, "Internal error\n")                                                        \
    X(DS_CONNECTMANUAL, "Debug mode - connect %s manual (hint: use the -manual option)\n")   \
    X(DS_MANUALCONNECTED, "Debug mode - %s is connected\n")                                 \
    X(DS_RECEIVER, "  receiver:%d \n")                                                      \
    X(DS_VALUE, "  value  : %d\n")                                                          \
    X(DS_ATTR, "  attribute %20s : ")                                                        \
    X(DS_ELEMENTNULL, "element NULL\n")                                                     \
    X(DS_SENDSIGNAL, "sending signal %s\n")                                                 \
    X(DS_SENDEVENT, "<< Event type: %s, process: %d, object: %d\n")                         \
    X(DS_SENDEXTEVENT, "<< Extended event type: %s, process: %d, object: %d\n")             \
    X(DS_SENDATTR, "sending attribute %s\n")                                                \
    X(DS_RECREQ, "** Request %s received for process %ld,object %ld\n")                     \
    X(DS_WAITSTARTSERVER, "Waiting for server to connect ")                                  \
    X(DS_OKSTARTSERVER, "\nServer is connected\n")                                         \
    X(DS_WAITENDSERVER, "Waiting for server to end ")                                        \
    X(DS_OKENDSERVER, "\nServer has ended\n")                                              \
    X(DS_KEYWORDMESS, "keyword : %s\n\tmessage : %s")                                      \
    X(DS_KEYWORDDEBUGMESS, "keyword : %s\n\tfile    : %s\n\tline    : %d\n\tmessage : %s") \
    X(DS_REQERR, "** Request Error **\n")                                                   \
    X(DS_REQERRMESS, "process terminated by display server")                                 \
    X(DS_HELLO, "Display Server started\n")                                                 \
    X(DS_GOODBY, "Display Server ended -- %s\n")                                            \
    X(DS_DUPLICATEATTR, "Attribute %s is already set\n")

// Each variable starts on its default, so that reports made before
// DsInitDefaultText (or without it) read well.
#define DS_DEFINE(name, text) const char *name = text;
// The variables have to be defined before ds_text, because each table row takes the address of its
// variable. That indirection lets a text be replaced while code goes on using the same name.
DS_TEXT_VARIABLES(DS_DEFINE)
#undef DS_DEFINE

TextTableEntry ds_text[] = {
#define DS_ENTRY(name, text) {#name, &name, text},
    DS_TEXT_VARIABLES(DS_ENTRY)
#undef DS_ENTRY
    {nullptr, nullptr, nullptr},
};
// The extra one is the null row that ends the scan in DsKeyword. Adding or removing a text without
// adjusting DS_TEXT_COUNT stops the build here.
static_assert(sizeof(ds_text) / sizeof(ds_text[0]) == DS_TEXT_COUNT + 1);

// Becomes 1 only when DsFatalError runs with a handler installed, and is not reset in this module.
int ds_aborted = 0;

// Errors and messages have working handlers from the start, so they reach standard error without
// any setup. The fatal handler starts as null, which makes DsFatalError do nothing.
static DsErrorHandler ds_error_handler = DsStandardError;
static DsMessageHandler ds_message_handler = DsStandardMessage;
static DsFatalErrorHandler ds_fatal_handler = nullptr;

static void ds_default_log(const char *file, int line, const char *keyword, int flags,
                           const char *text)
{
    // The finished text is passed as an argument and not as the format, so a percent sign in it is
    // not taken for a conversion.
    log_mesg(file, line, keyword, flags, "%s", text);
}
static DsLogHandler ds_log_handler = ds_default_log;

static bool ds_text_ready = false;
// Starts at -1 so that the first DsInitText for language 0 is not mistaken for a repetition.
static int ds_text_language = -1;
// Numbers the lines of DsDebugMsg only; ordinary error reports do not advance it.
static int ds_error_count = 1;

// One buffer shared by all DsVsprintf calls, so a result lasts only until the next call. Its
// address also serves _DsError as the sign that the keyword below applies.
static char ds_vsprintf_buffer[256];
static const char *ds_vsprintf_keyword = nullptr;

// Null is accepted and silences this output, as ds_report tests the pointer before the call; the
// log handler is still called. The message and log handlers work the same way.
void DsSetErrorHandler(DsErrorHandler handler) { ds_error_handler = handler; }
void DsSetFatalErrorHandler(DsFatalErrorHandler handler) { ds_fatal_handler = handler; }
void DsSetMessageHandler(DsMessageHandler handler) { ds_message_handler = handler; }
void DsSetLogHandler(DsLogHandler handler) { ds_log_handler = handler; }
void DsResetErrorHandler(void) { ds_error_handler = DsStandardError; }
void DsResetMessageHandler(void) { ds_message_handler = DsStandardMessage; }
void DsResetLogHandler(void) { ds_log_handler = ds_default_log; }
void DsResetFatalErrorHandler(void) { ds_fatal_handler = nullptr; }

void DsFatalError(const char *text)
{
    if (!ds_fatal_handler) return;
    // Set before the handler is called, so the handler can see it, and it is set even if the
    // handler does not return.
    ds_aborted = 1;
    ds_fatal_handler(text);
}

void DsInitDefaultText(void)
{
    // Runs init_text_array at most once, so that texts loaded later by DsInitText are not
    // processed again as defaults.
    if (ds_text_ready) return;
    init_text_array(ds_text);
    ds_text_ready = true;
}

// The texts are used before DsInitDefaultText by programs that never call it
// (tests, the VM before its start-up is complete).
static void ds_text_check(void)
{
    if (!ds_text_ready) DsInitDefaultText();
}

// Does nothing when the language is the one already recorded. The defaults are prepared before the
// file is read; otherwise the next ds_text_check would run init_text_array over the loaded texts.
void DsInitText(int language)
{
    if (language == ds_text_language) return;
    ds_text_check();
    read_text_file(ds_text, "ds", language);
    ds_text_language = language;
}

// Finds the keyword by comparing pointers, first with the variable's current text and then with
// the table's default, so a default pointer kept from before a language change can still match. A
// copy with equal characters gives null.
const char *DsKeyword(const char *text)
{
    if (!text) return nullptr;
    for (const TextTableEntry *e = ds_text; e->key; e++)
        if (*e->variable == text || e->text == text) return e->key;
    return nullptr;
}

void DsDumpDefaultText(void) { dump_text(ds_text); }

// Formats `format` (ZSS text) into `out` (at most `size` bytes): the '%'
// bytes inside four-byte characters are hidden from printf first and brought
// back afterwards.
static void ds_format(char *out, size_t size, const char *format, va_list args)
{
    char prepared[1024];
    // A negative result means the format could not be prepared; it is then used as it stands, cut
    // to 1023 bytes.
    if (ZSSprep_fmt(prepared, format, int(sizeof prepared), 1) < 0)
        std::snprintf(prepared, sizeof prepared, "%s", format);
    char formatted[1024];
    // The limit is the smaller of the local buffer and the caller's: for a 256-byte target at most
    // 255 bytes and the terminator are produced.
    std::vsnprintf(formatted, sizeof formatted < size ? sizeof formatted : size, prepared, args);
    if (ZSSprep_fmt(out, formatted, int(size), 0) < 0) {
        // Fallback when the hidden bytes cannot be restored. The size must be at least 1, and the
        // length is capped at size - 1 so that the terminator fits.
        size_t n = strnlen(formatted, size - 1);
        std::memcpy(out, formatted, n);
        out[n] = 0;
    }
}

// The same for a report built from two keyword formats.
static int ds_format_n(char *out, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    ds_format(out, size, format, args);
    va_end(args);
    // This is the length actually stored, after any cut, and not the length wanted as snprintf
    // would return. ds_report can therefore use it as an offset.
    return int(std::strlen(out));
}

char *DsVsprintf(const char *text, ...)
{
    ds_text_check();
    // The keyword must be taken from the format now, since the formatted result has an address
    // that DsKeyword cannot find in the table. It is null for a format that is not a table text.
    ds_vsprintf_keyword = DsKeyword(text);
    va_list args;
    va_start(args, text);
    ds_format(ds_vsprintf_buffer, sizeof ds_vsprintf_buffer, text ? text : "", args);
    va_end(args);
    return ds_vsprintf_buffer;
}

// Formats into its own buffer and so leaves a pending DsVsprintf result and its keyword alone.
// Messages are cut at 255 bytes, and a null format gives an empty message.
void DsMessage(const char *format, ...)
{
    ds_text_check();
    char buffer[256];
    va_list args;
    va_start(args, format);
    ds_format(buffer, sizeof buffer, format ? format : "", args);
    va_end(args);
    if (ds_message_handler) ds_message_handler(buffer);
}

void DsDebugMsg(const char *source, const char *format, ...)
{
    // Writes straight to standard error, without the handlers or the conversion to external text.
    // The format must not be null, while a null source is printed as empty.
    std::fprintf(stderr, "(%4d)%s:\t", ds_error_count++, source ? source : "");
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

static void ds_report(const char *file, int line, const char *function, int level,
                      const char *keyword, const char *text)
{
    // The texts are readied here because DS_ERRORIN and DS_KEYWORDDEBUGMESS are used as formats
    // below. A replacement text must keep the same conversions in the same order, as the arguments
    // are fixed.
    ds_text_check();
    if (!text) text = "";
    if (!file) file = "";
    if (!function) function = "";
    // The log comes before the error handler, so the entry has been passed on even if that handler
    // does not return.
    if (ds_log_handler) ds_log_handler(file, line, keyword ? keyword : "DS_NOKEYWORD", 0, text);
    char report[512];
    // With the default text and function DsMessageName this stores 21 + 13 + 2 = 36 bytes, so the
    // second part starts at offset 36 with 476 bytes left.
    int used = ds_format_n(report, sizeof report, DS_ERRORIN, function);
    // Skips the second part when a long function name leaves no room for even one character and
    // the terminator.
    if (size_t(used) + 1 < sizeof report)
        ds_format_n(report + used, sizeof report - size_t(used), DS_KEYWORDDEBUGMESS,
                    keyword ? keyword : "", file, line, text);
    if (ds_error_handler) ds_error_handler(level, text, report);
}

void _DsError(const char *file, int line, const char *function, const char *text)
{
    // A text still in the shared buffer takes the keyword saved by DsVsprintf; any other text is
    // looked up by its address. The buffer must not be reused between formatting and this call, or
    // both text and keyword belong to the later one.
    const char *keyword = (text == ds_vsprintf_buffer) ? ds_vsprintf_keyword : DsKeyword(text);
    ds_report(file, line, function, 3, keyword, text);
}

void _DsErrorMsg(const char *file, int line, const char *function, int level,
                 const char *keyword, const char *text)
{
    // Takes the level and keyword from the caller, where _DsError uses level 3 and finds the
    // keyword itself. A null keyword is logged as DS_NOKEYWORD and printed as empty.
    ds_report(file, line, function, level, keyword, text);
}

// Writes ZSS text to standard error in the external multibyte form.
static void ds_write_external(const char *text)
{
    char external[2048];
    int n = ZSSzssmbs2extmbs_n(external, text, int(sizeof external));
    // If the conversion fails, the unconverted text is written, so the message is not lost.
    std::fputs(n >= 0 ? external : text, stderr);
    std::fflush(stderr);
}

// Ignores the level and the bare text, because the report already contains the text along with
// function, keyword, file and line.
void DsStandardError(int level, const char *text, const char *report)
{
    ds_write_external(report ? report : "");
    ds_write_external("\n");
}

// Adds no line end, unlike DsStandardError, so messages bring their own, as the one in
// DsSynchronize does.
void DsStandardMessage(const char *message) { ds_write_external(message ? message : ""); }
