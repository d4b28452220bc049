// The diagnostic message block and internal exceptions.
//
// Invariant: the block's text never passes its 2048 bytes: an append that
// would is cut, and the cut text ends in DBS_MESG_CUT.
#include "lib/dbs/dbs_mesg.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "headers/vse_assert.h"
#include "lib/al_1/log.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_log.h"

// A failing operation builds its text in this one global block: dbs_new_message opens it, dbs_mesg
// appends, and dbs_flush_message writes it to the process log and closes it by setting length to
// -1. Opening again before a flush discards what was collected. dbs_exception drives the same
// steps for internal errors, and installed hooks can replace any of the three.
DbsMessageBlock log_info;

static const char *const keyw[] = {"Illegal condition", "Unexpected condition", "Not implemented"};

static const DbsMessageHooks *dbs_mesg_hooks = nullptr;

const DbsMessageHooks *dbs_set_message_hooks(const DbsMessageHooks *hooks)
{
    const DbsMessageHooks *previous = dbs_mesg_hooks;
    dbs_mesg_hooks = hooks;
    return previous;
}

const DbsMessageHooks *dbs_message_hooks(void) { return dbs_mesg_hooks; }

void dbs_new_message(const char *file, int line, const char *caption)
{
    // Each hook is tested on its own, so a record with a null member falls back to the built-in
    // function for that step only.
    if (dbs_mesg_hooks && dbs_mesg_hooks->new_message)
        return dbs_mesg_hooks->new_message(file, line, caption);
    log_info.text[0] = 0;
    log_info.length = 0;
    log_info.cut = false;
    log_info.caption = caption;
    log_info.open_file = file;
    log_info.open_line = line;
    log_info.flush_file = nullptr;
    log_info.flush_line = 0;
    // The error is kept as it stood at opening, because dbs_errno may change before the flush,
    // which prints both values.
    log_info.saved_errno = dbs_errno;
}

static int dbs_vmesg(const char *format, va_list ap)
{
    if (log_info.length < 0)
        dbs_new_message(__FILE__, 134, "Message");
    // Nothing may follow the mark, so later appends are dropped until a new block is opened.
    if (log_info.cut)
        return 0;
    constexpr int mark = sizeof DBS_MESG_CUT - 1;
    int room = DBS_MESG_SIZE - log_info.length;
    int n = std::vsnprintf(log_info.text + log_info.length, static_cast<size_t>(room), format, ap);
    if (n < 0)
        return 0;
    // vsnprintf returns the length the whole text needs, without its terminator. At length 2040
    // the room is 8: 7 characters fit, 8 are cut.
    if (n < room) {
        log_info.length += n;
        VSE_ASSERT(log_info.length < DBS_MESG_SIZE);
        return n;
    }
    // Cut: keep what fits in front of the mark.
    int keep = DBS_MESG_SIZE - 1 - mark;
    // The 9-byte mark starts at 2048 - 1 - 9 = 2038. At length 2000, 38 new characters survive; at
    // 2040 the mark overwrites the last two old ones and the difference of -2 is returned as 0.
    int added = keep - log_info.length;
    std::memcpy(log_info.text + keep, DBS_MESG_CUT, mark + 1);
    log_info.length = DBS_MESG_SIZE - 1;
    log_info.cut = true;
    return added > 0 ? added : 0;
}

int dbs_mesg(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = dbs_mesg_hooks && dbs_mesg_hooks->vmesg ? dbs_mesg_hooks->vmesg(format, ap) : dbs_vmesg(format, ap);
    va_end(ap);
    return n;
}

// Passing the text as an argument keeps a percent sign in it from being read as a format.
static int dbs_mesg_text(const char *text) { return dbs_mesg("%s", text); }

const char *dbs_message_text(void) { return log_info.length < 0 ? "" : log_info.text; }

int dbs_flush_message(const char *file, int line)
{
    if (dbs_mesg_hooks && dbs_mesg_hooks->flush_message)
        return dbs_mesg_hooks->flush_message(file, line);
    // A flush with no open block still writes a framed, empty entry.
    if (log_info.length < 0)
        dbs_new_message(__FILE__, __LINE__, "Message");
    log_info.flush_file = file;
    log_info.flush_line = line;
    log_start_mesg(log_info.open_file, log_info.open_line, log_info.caption ? log_info.caption : "", 0);
    log_printf("\ndbs_errno = %d, ", log_info.saved_errno);
    log_printf("Error %d occurred: %s", dbs_errno, log_info.text[0] == '\n' ? "" : "\n");
    log_printf("%s", log_info.text);
    log_printf("\nFlushed at %s : #%d.", file, line);
    log_stop_mesg();
    if (log_level & DBSLOG_DEBUG)
        dbs_printf("\nFATAL %s:#%d :\n%s", log_info.open_file, log_info.open_line, log_info.text);
    log_info.length = -1;
    return -1;
}

// The variable arguments are `count` pairs of a DBS_ARG code and its value; a value must have the
// type its code names, since va_arg cannot check it.
int dbs_exception(const char *file, int line, int kind, int count, ...)
{
    dbs_errno = DBS_ILLEGAL_STATE;
    // The flush bit is masked off to get the caption index: 66 gives 2, "Not implemented".
    int k = kind & 63;
    dbs_new_message(file, line, k < 3 ? keyw[k] : nullptr);
    log_info.saved_errno = DBS_ILLEGAL_STATE;
    dbs_mesg_text("\nInternal exception error :");
    dbs_mesg("\n%s, args [%d] : ", k < 3 ? keyw[k] : "", count);
    va_list ap;
    va_start(ap, count);
    for (int i = 0; i < count; ++i) {
        int type = va_arg(ap, int);
        switch (type) {
        case DBS_ARG_OCT: dbs_mesg("[0%o] ", va_arg(ap, unsigned)); break;
        case DBS_ARG_INT: dbs_mesg("[%d] ", va_arg(ap, int)); break;
        case DBS_ARG_HEX: dbs_mesg("[%#x] ", va_arg(ap, unsigned)); break;
        case DBS_ARG_STR: { const char *s = va_arg(ap, const char *); dbs_mesg("[%s] ", s ? s : "(null)"); break; }
        case DBS_ARG_DBL: dbs_mesg("[%f] ", va_arg(ap, double)); break;
        case DBS_ARG_PTR: dbs_mesg("[%p] ", va_arg(ap, void *)); break;
        case DBS_ARG_CHAR: dbs_mesg("[%c] ", va_arg(ap, int)); break;
        // The size of a value with an unknown code is not known, so the pairs after it cannot be
        // found.
        default: va_end(ap); return -1;
        }
    }
    va_end(ap);
    if (kind & DBS_EXC_FLUSH)
        dbs_flush_message(file, line);
    return -1;
}

int dbs_not_implemented(const char *file, int line, const char *what)
{
    return dbs_exception(file, line, DBS_EXC_NOT_IMPLEMENTED | DBS_EXC_FLUSH, 1, DBS_ARG_STR, what);
}
