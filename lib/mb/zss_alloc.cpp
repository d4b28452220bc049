// ZSS allocation and error reports.
//
// Owns the ZSS allocation function, the compiler's pool id, the message
// table, the installed/saved error handlers and the abort countdown. A report
// never reports through itself; a report text handed to a handler is cut to
// ZSS_REPORT_SIZE bytes rather than overrun.
#include "lib/mb/zss_alloc.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/strhelp.h"
#include "lib/mb/zss.h"
#include "lib/mb/zss_convert.h"
#include "lib/mb/zss_locale.h"
#include "lib/mb/zss_width.h"

// ---------------------------------------------------------------- allocation

ZssAllocFunction sMallocFun = zss_malloc;

static int zss_pool_id = 0;
// Tells whether zss_pool_id holds a reserved id; the number itself is not used for that test.
static bool zss_pool_reserved = false;

void *zss_malloc(size_t len) {
    return mal_allocater(long(len), MAL_FLAG_ZERO | MAL_FLAG_BASE, 0);
}

// Bypasses sMallocFun, so the copy comes from the same base memory as zss_malloc even while
// another allocation function is set. Use ZSSstrsave for a copy that must follow the function in
// force.
char *zss_strsave(const char *s) {
    if (!s) return nullptr;
    return mal_strsave(s, MAL_FLAG_BASE, 0);
}

void ZSSset_alloc(ZssAllocFunction fn) { sMallocFun = fn ? fn : zss_malloc; }

// The function is looked up at each call, so a change through ZSSset_alloc affects the next
// allocation and leaves earlier blocks where they are.
void *ZSSmalloc(size_t len) { return sMallocFun(len); }

char *ZSSstrsave(const char *s) {
    if (!s) return nullptr;
    // The count includes the terminator: "abc" takes 4 bytes.
    size_t len = strlen(s) + 1;
    char *copy = static_cast<char *>(sMallocFun(len));
    if (!copy) return nullptr;
    memcpy(copy, s, len);
    return copy;
}

// The pool id is reserved at the first allocation, and again at the first one after zss_free_pool,
// so callers need no separate start call.
void *zss_pool_alloc(size_t len) {
    if (!zss_pool_reserved) {
        zss_pool_id = mal_reserve_id(0, 4096);
        zss_pool_reserved = true;
    }
    return mal_allocater(long(len), MAL_FLAG_ZERO | MAL_FLAG_HEADER | MAL_FLAG_ID, zss_pool_id);
}

void *zss_pool_realloc(void *p, size_t len) { return mal_realloc(p, long(len)); }

// Every pointer obtained from the pool is invalid afterwards. Clearing the flag makes a second
// call do nothing and lets the next zss_pool_alloc reserve a new id.
int zss_free_pool(void) {
    if (zss_pool_reserved) {
        mal_free_id(zss_pool_id);
        zss_pool_reserved = false;
        zss_pool_id = 0;
    }
    return 0;
}

// ------------------------------------------------------------ error reports

const char *const zss_errors[ZSS_ERROR_COUNT] = {
    "Error 0",
    "Set number 0 is reserved for ISO Latin 1.\n",
    "Illegal character value for set 0 (ISO Latin 1).\n",
    "Bad token: %s.\n",
    "syntax error.\n",
    "Bad escape character: %s.\n",
    "Bad character set declaration.\n",
    "%s: Too many sort items.\n",
    "%s: Too many case items.\n",
    "%s: Too many digit items.\n",
    "%s: Too many space items.\n",                                       // 10
    "Bad allocation syntax\n",
    "Bad expression construct\n",
    "Bad header\n",
    "Bad allocation syntax error\n",
    "%d : bad set number; must be between 0 and %d\n",
    "set %d already used by %s\n",
    "Expression error\n",
    "Range 0x%x-0x%x overlaps 0x%x-0x%x (%s)\n",
    "Range 0x%x-0x%x overlaps 0x%x-0x%x after conversion (%s)\n",
    "*** Error at line %d:\n",                                           // 20
    "*** Error in %s:\n",
    "Write error %d\n",
    "Can't open %s\n",
    "Can't open or read %s\n",
    "Can't find ZSS characterset '%s' for locale '%s'\n",
    "Can't set NLS locale '%s'\n",
    "Bad line in %s (%s)\n",
    "Can't find locale '%s' in %s\n",
    "Can't convert EXT character 0x%x\n",
    "Can't convert ZSS character 0x%x\n",                                // 30
    "Can't convert intrinsic character 0x%x (set %d)\n",
    "Error in locale '%s'\n",
    "Can't open or read %s\n",
    "Error at line %d of %s\n",
    "Seek error\n",
    "Set number %d referenced in %s not available in %s\n",
    "Bad set number: %d\n",
    "Illegal switch value: %d\n",
    "Partial multibyte character at end of string\n",
    "Incomplete multibyte character\n",                                  // 40
    "Target string (%d) not big enough (source %d)\n",
    "Incomplete multibyte string detected\n",
    "Scanner: %s\n",
    "Can't determine weight of character 0x%x\n",
    "Too many code features (>%d)\n",
    "Bad range\n",
    "Unexpected end of string detected during conversion\n",
    "Invalid internal factor: %d\n",
    "Invalid external factor: %d\n",
    "Characterset '%s' defined but empty (locale = '%s')\n",             // 50
    "Couldn't link shared memory\n",
    "IMPLEMENTATION ERROR (%s[%d])\n",
    "Database error %d while opening xqaad110 in company 000\n",
};

// Contains no conversions, so zss_error can use it as a format whatever arguments came with the
// unknown number.
static const char zss_unknown_error[] = "Unknown error code\n";
// Index into zss_errors. If entries are inserted or moved before it, this must change too, since
// zss_error passes exactly one string to that format.
static constexpr int ZSS_HEADING = 21;   // "*** Error in %s:\n"

int zss_errno = 0;
int zss_debug_level = 0;

static ZssErrorHandler zss_handler = nullptr;
static ZssErrorHandler zss_saved_handler = nullptr;
// A separate flag is needed because the saved handler may itself be null, meaning reports go to
// stderr.
static bool zss_handler_saved = false;
static const char *zss_default_locale_name = nullptr;

// The abort countdown for debugging, read from ZSSABORT at the first report.
static bool zss_abort_read = false;
static bool zss_abort_armed = false;
static int8_t zss_abort_count = 0;

const char *ZSSerrorstr(int number) {
    if (number < 0 || number >= ZSS_ERROR_COUNT) return zss_unknown_error;
    return zss_errors[number];
}

// Runs once, as the flag is set before the variable is looked at, so later changes to the
// environment have no effect. Only the low byte counts, taken as signed: 3 aborts at the third
// report, 257 becomes 1, and 200 becomes -56 and leaves the countdown off.
static void zss_read_abort_setting(void) {
    zss_abort_read = true;
    const char *value = getvar("ZSSABORT");
    if (!value || !*value) return;
    long n = strtol(value, nullptr, 10);
    zss_abort_count = static_cast<int8_t>(static_cast<uint8_t>(n & 0xff));
    zss_abort_armed = zss_abort_count > 0;
}

// Appends formatted text to a report area, never past its end.
static void zss_report_append(char *text, size_t &used, const char *fmt, ...) {
    if (used + 1 >= ZSS_REPORT_SIZE) return;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(text + used, ZSS_REPORT_SIZE - used, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, not what it wrote, hence the clamp. With used at 500
    // and 40 more characters, 540 is cut to 523, the position of the terminator.
    if (n > 0) used = std::min(used + size_t(n), size_t(ZSS_REPORT_SIZE - 1));
}

// The format is picked by number at run time, so the compiler can't check the arguments: they must
// match the conversions of that message. With a handler, locale "C", name "conv", number 23 and
// argument "x", the text is "(C) *** Error in conv:", a line break, then "Can't open x". Without a
// handler the locale prefix is left out and the text is not cut.
void zss_error(const char *name, int error_class, int number, ...) {
    if (!zss_abort_read) zss_read_abort_setting();
    // Stored before the report goes out, so a handler can already read the number.
    zss_errno = number;
    const char *message = ZSSerrorstr(number);
    bool named = name && *name;

    va_list ap;
    // Each branch below uses ap exactly once; a second formatting pass would need va_copy.
    va_start(ap, number);
    if (zss_handler) {
        char text[ZSS_REPORT_SIZE];
        size_t used = 0;
        text[0] = '\0';
        const char *locale_name = locale.name ? locale.name : zss_default_locale_name;
        if (locale_name)
            zss_report_append(text, used, "(%s) ", locale_name);
        else
            zss_report_append(text, used, "%s", "(Unknown locale) ");
        if (named) zss_report_append(text, used, zss_errors[ZSS_HEADING], name);
        if (used + 1 < ZSS_REPORT_SIZE) {
            int n = vsnprintf(text + used, ZSS_REPORT_SIZE - used, message, ap);
            if (n > 0) used = std::min(used + size_t(n), size_t(ZSS_REPORT_SIZE - 1));
        }
        zss_handler(error_class, text);
    } else {
        if (named) fprintf(stderr, zss_errors[ZSS_HEADING], name);
        vfprintf(stderr, message, ap);
        fflush(stderr);
    }
    va_end(ap);

    // Counts after the report is delivered, so the text that triggers the abort has been handed on
    // first. It also stands before the fatal exit, so the abort wins when both apply. A handler
    // that ends the process never gets here.
    if (zss_abort_armed && --zss_abort_count <= 0) {
        const char *prog = log_get_progname();
        fprintf(stderr, "%s: zss_error: aborting process...\n", prog ? prog : "");
        fflush(stderr);
        abort();
    }
    // With a handler installed, ending the process is the handler's decision, and a fatal report
    // returns to the caller if the handler does.
    if (!zss_handler && (error_class & ZSS_FATAL)) exit(1);
}

// Returns the handler just installed, not the previous one. To get the previous one back, call
// zss_save_error_handler first.
ZssErrorHandler zss_set_error_handler(ZssErrorHandler h) {
    zss_handler = h;
    return h;
}

// There is one slot, not a stack: until a restore, further saves are ignored and the first saved
// handler is kept.
void zss_save_error_handler(void) {
    if (zss_handler_saved) return;
    zss_saved_handler = zss_handler;
    zss_handler_saved = true;
}

void zss_restore_error_handler(void) {
    if (!zss_handler_saved) return;
    zss_handler = zss_saved_handler;
    zss_saved_handler = nullptr;
    zss_handler_saved = false;
}

// Keeps the pointer without copying, so the string must stay valid as long as reports may be made.
// It is used only while locale.name is null.
void zss_set_default_error_locale_name(const char *name) { zss_default_locale_name = name; }

// Drops every report except a fatal one, which still ends the process.
static void zss_silent_handler(int error_class, const char *text) {
    if (!(error_class & ZSS_FATAL)) return;
    fputs(text, stderr);
    fflush(stderr);
    exit(1);
}

// Shares the single save slot with zss_save_error_handler. Switching on twice therefore doesn't
// save the silent handler over the real one, and one call with 0 brings the real one back. While
// zss_keep_warnings is set, nothing changes in either direction.
int ZSSsilent(int on) {
    if (zss_keep_warnings) return on;
    if (on) {
        zss_save_error_handler();
        zss_handler = zss_silent_handler;
    } else {
        zss_restore_error_handler();
    }
    return on;
}

// Mask 0 prints regardless of the level; otherwise one common bit is enough. At level 4, mask 6
// prints and mask 3 doesn't. Returns the characters written, or 0 when suppressed or failed.
int zss_debug(int mask, const char *fmt, ...) {
    if (mask != 0 && !(mask & zss_debug_level)) return 0;
    va_list ap;
    va_start(ap, fmt);
    int n = vfprintf(stderr, fmt, ap);
    va_end(ap);
    return n < 0 ? 0 : n;
}

// ------------------------------------------------------- the runtime's texts

// The runtime library's logs, case changes, widths and start-up go through
// the text system wherever it is linked: installed before main, and asked
// for by name on the library's link line.
static void zss_al_default_locale(void) { ZSSset_default_locale(); }
// Passes no message arguments, so it suits only numbers whose text has no conversions, such as 39.
static void zss_al_warning(const char *name, int number) { zss_error(name, ZSS_WARNING, number); }
static const AlTextHooks zss_al_text = {
    .set_default_locale = zss_al_default_locale,
    .prep_fmt = ZSSprep_fmt,
    .to_native = ZSSzssmbs2extmbs,
    .width_n = ZSSmbs_width_n,
    .to_upper = ZSSstr_toupper,
    .to_lower = ZSSstr_tolower,
    .warning = zss_al_warning,
};
// The initializer makes the call that installs the hooks. The extern "C" gives this const external
// linkage and an unmangled name, without which the link line couldn't ask for it.
extern "C" const AlTextHooks *const zss_al_installed = al_set_text_hooks(&zss_al_text);
