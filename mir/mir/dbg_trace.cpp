// The flow, stack and call traces (see dbg_trace.h).
//
// A frame's arguments lie on the evaluation stack below its stack mark:
// argument k of n at mark - (n - k). Texts are built in bounded buffers;
// a call text that would pass 1018 characters ends in "...".
#include "mir/mir/dbg_trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "headers/itab.h"
#include "headers/objfile.h"
#include "lib/al_1/log.h"
#include "lib/al_1/path.h"
#include "mir/mir/dbg_debug.h"
#include "mir/mir/builtin.h"
#include "mir/mir/dbg_value.h"
#include "mir/mir/loader.h"
#include "mir/mir/process.h"
#include "mir/mir/symbol.h"
#include "mir/mir/value.h"
#include "mir/mir/vshell.h"
#include "mir/mir/vm_debug.h"

int64_t HAL_mtime(void);
extern int32_t DEBUG_LEVEL;

// Longest call text before "..." ends it.
constexpr size_t DBG_CALL_TEXT_MAX = 1018;

// The text goes out as an argument to "%s" and not as the format, so a percent sign inside a
// traced value is printed as it stands. Window text is dropped when no writer is installed.
static void dbg_out(int mode, const std::string &text)
{
    if (mode == DBG_TO_WINDOW) {
        if (dbg_info_writer) dbg_info_writer(text.c_str());
    } else if (mode == DBG_TO_DUMP_LOG) {
        log_printf("%s", text.c_str());
    } else {
        vsh_mesg("%s", text.c_str());
    }
}

// Operands in the code are big-endian and may start at an odd address, so they are put together
// byte by byte: 01 02 03 read by dbg_be24 gives 0x010203. None of the three checks a bound; the
// caller must have done so.
static uint32_t dbg_be16(const unsigned char *p) { return uint32_t(p[0]) << 8 | p[1]; }
static uint32_t dbg_be24(const unsigned char *p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
static uint32_t dbg_be32(const unsigned char *p) { return dbg_be24(p) << 8 | p[3]; }

// An object without a loaded header counts as having no code. dbg_in_code then refuses every
// pointer, which keeps the decoders below from reading anything.
static uint32_t dbg_code_size(const ObjectInProcess *o)
{
    const LoadedObject *lo = o ? o->object : nullptr;
    return lo && lo->header ? lo->header->file.section[OBJ_SEC_CODE].size : 0;
}

// The range is half open: the byte just past the code is already outside.
static bool dbg_in_code(const ObjectInProcess *o, const unsigned char *p)
{
    return o && o->code && p >= o->code && p < o->code + dbg_code_size(o);
}

// The function of the frame's object whose entry is the highest at or
// below the frame's function start.
static DllFunctionEntry *dbg_frame_function(const AddressStackFrame *f)
{
    ObjectInProcess *o = f ? f->object : nullptr;
    if (!o || !o->functions || !f->entry) return nullptr;
    DllFunctionEntry *best = nullptr;
    for (int i = 0; i < o->function_count; ++i) {
        DllFunctionEntry *e = &o->functions[i];
        // Entries whose code lies outside this object are passed over before the comparison. With
        // functions at offsets 0x10, 0x40 and 0x90 and a frame entry at 0x50, the one at 0x40
        // wins.
        if (!dbg_in_code(o, e->code) || e->code > f->entry) continue;
        if (!best || e->code > best->code) best = e;
    }
    return best;
}

// A function without a name is shown by its number, so number 12 becomes "<12>".
static std::string dbg_function_name(const DllFunctionEntry *e)
{
    if (e->name && *e->name) return e->name;
    return "<" + std::to_string(e->number) + ">";
}

// The result lies in one static buffer that the next call overwrites, so a caller that keeps it
// must copy it, as print_function_3gl does. It is never null, but it may be empty in the log mode
// when no line is known.
const char *get_function_position(AddressStackFrame *frame, const unsigned char *pc, int mode)
{
    static char text[600];
    text[0] = '\0';
    ObjectInProcess *o = frame ? frame->object : nullptr;
    const char *object = o && o->name ? o->name : "";
    if (mode == DBG_TO_DUMP_LOG) {
        std::snprintf(text, sizeof text, "no debug (in %s)", object);
        return text;
    }
    // The last line instruction from the function's first instruction up
    // to the program counter.
    int line = -1;
    const char *source = nullptr;
    // Both the function start and the program counter must lie in this object's code. Otherwise
    // the walk is skipped and line stays -1, which the texts below treat as unknown.
    if (o && frame->entry && dbg_in_code(o, frame->entry) && pc && dbg_in_code(o, pc)) {
        std::span<const unsigned char> code(o->code, dbg_code_size(o));
        size_t at = size_t(frame->entry - o->code), end = size_t(pc - o->code);
        // The walk goes from instruction to instruction, since an operand byte may have the same
        // value as LINE. It stops before pc, so a line instruction that pc still points at does
        // not count yet.
        while (at < end) {
            uint32_t n = itab_instruction_length(code, at);
            // A length of zero gives no next instruction, and going on would loop forever. The
            // last line found so far is kept.
            if (n == 0) break;
            if (code[at] == LINE && n >= 6) {
                line = int(dbg_be16(&code[at + 1]));
                // The name offset is an unsigned 24-bit number.
                uint32_t offset = dbg_be24(&code[at + 3]);
                // An offset beyond the strings sets the name back to null, so that the new line
                // number is never paired with the file name of an earlier line instruction.
                source = o->strings_start && o->strings_start + offset + 2 < o->strings_end
                             ? o->strings_start + offset + 2
                             : nullptr;
            }
            at += n;
        }
    }
    const LoadedObject *lo = o ? o->object : nullptr;
    const bool debug_object = lo && lo->header && (lo->header->file.flags & 2);
    if (mode == DBG_TO_WINDOW) {
        if (line >= 0 && source)
            std::snprintf(text, sizeof text, "at %c%s:%d%c", 140, source, line, 139);
        else
            std::snprintf(text, sizeof text, "no debug (in %c%s%c)", 140, object, 139);
    } else if (debug_object && line >= 0 && source) {
        std::snprintf(text, sizeof text, "at %s:%d", source, line);
    }
    return text;
}

// The declared name of parameter k (from 1) of the frame's function, "" when
// the variable has no name, null when k is beyond the declared ones.
static const char *dbg_param_name(const AddressStackFrame *f, int k, int *index)
{
    // The 32-bit operand of SUB_TEXT is the distance from that instruction to the function's
    // SUB_LINK record, which holds the parameter count at byte 5 and one 16-bit word per parameter
    // from byte 10. The opcode tests at both ends keep other code from being read as such a
    // record.
    ObjectInProcess *o = f->object;
    const unsigned char *e = f->entry;
    if (!o || !e || !dbg_in_code(o, e) || e[0] != SUB_TEXT) return nullptr;
    uint32_t size = dbg_code_size(o);
    uint32_t at = uint32_t(e - o->code) + dbg_be32(e + 1);
    if (at + 10 > size || o->code[at] != SUB_LINK) return nullptr;
    const unsigned char *d = o->code + at;
    // The whole word must lie inside the code: for k = 3 it is bytes 14 and 15 of the record, so
    // 16 bytes must be there.
    if (k > d[5] || at + 10 + 2 * uint32_t(k) > size) return nullptr;
    *index = int(dbg_be16(d + 10 + 2 * (k - 1)) & 0x7FFF);
    // From here on the parameter is known to be declared. A failure returns "" and not null, and
    // the caller can show the index already stored.
    if (*index >= o->symbol_count) return "";
    auto *p = static_cast<const unsigned char *>(o->symbols[*index]);
    const LoadedObject *lo = o->object;
    // A slot that points into the loaded image is not read as a value cell; only other pointers
    // are followed to a name.
    if (!p || (lo && p >= lo->image && p < lo->image + lo->image_size)) return "";
    const char *name = static_cast<const VmValueCell *>(o->symbols[*index])->name;
    if (!name) return "";
    // What stands before the first dot is cut off: "main.count" gives "count".
    if (const char *dot = std::strchr(name, '.')) return dot + 1;
    return name;
}

// The program counter inside the function of frame number n: the current
// one for the innermost frame, else where the frame inside it was called.
static const unsigned char *dbg_frame_pc(AddressStackFrame *frame, int frame_number)
{
    // frame[1] may be read only for a frame below the current one. For the innermost frame the
    // entry above is not in use, and the live program counter is taken.
    if (frame_number == 1 || frame >= _cpu.frame) return _cpu.pc;
    return frame[1].return_position;
}

// Asks the pager before a window line; false when the listing stops.
static bool dbg_page(int mode, int *scroll_state, size_t length)
{
    if (mode != DBG_TO_WINDOW || !scroll_state || !dbg_page_hook) return true;
    return dbg_page_hook(scroll_state, int(length) + 5) != 0;
}

// Returns 1 after printing and 0 when no function is found or the pager stops; dbg_frames ends its
// listing on 0. The frame must not be null even when function_entry is given, because its object
// and arguments are read from it.
int print_function_3gl(AddressStackFrame *frame, int detail, int frame_number, int *scroll_state,
                       int mode, const char *prefix, DllFunctionEntry *function_entry)
{
    DllFunctionEntry *e = function_entry ? function_entry : dbg_frame_function(frame);
    if (!e) return 0;
    if (!prefix) prefix = "";
    std::string name = dbg_function_name(e);
    if (mode == DBG_TO_WINDOW) name = std::string(1, char(140)) + name + char(139);
    std::string position = get_function_position(frame, dbg_frame_pc(frame, frame_number), mode);
    const ObjectInProcess *owner = frame->object;
    const char *object = owner && owner->name ? owner->name : nullptr;
    // The number shown counts from the outermost frame: at depth 5 the innermost frame (number 1)
    // is #004 and the outermost (number 5) is #000.
    const int level = int(_cpu.frame - _cpu.frame_base) - frame_number;
    char line[2200];
    // Level 0 ends here without reading an argument. The flow hook relies on this at function
    // entry, where the arguments are not bound yet.
    if (detail <= 0) {
        if (mode == DBG_TO_VM_LOG)
            std::snprintf(line, sizeof line, "%s %s() (object %s)\n", prefix, name.c_str(),
                          object ? object : "--unknown--");
        else if (mode == DBG_TO_DUMP_LOG)
            std::snprintf(line, sizeof line, "%s %s() (object %s)\n", prefix, name.c_str(),
                          object ? object : "");
        else
            std::snprintf(line, sizeof line, "\n\r %c%c#%3.3d%c%c %s %s()", 27, 52, level, 27, 48,
                          prefix, name.c_str());
        if (!dbg_page(mode, scroll_state, std::strlen(line))) return 0;
        dbg_out(mode, line);
        return 1;
    }
    std::string call = std::string(prefix) + " " + name + "(";
    const int argc = frame->argc;
    const VmStackEntry *mark = frame->stack_mark;
    for (int k = 1; k <= argc && mark; ++k) {
        VmValueCell *arg = (mark - (argc - k))->cell;
        std::string item;
        // Level 1 shows bare values, level 2 puts the declared name before them, and level 3 adds
        // the type. A null name stands for an argument beyond the declared ones, but also for a
        // link record that could not be read.
        if (detail >= 2) {
            int index = 0;
            const char *declared = dbg_param_name(frame, k, &index);
            if (!declared)
                item = std::string("[VarArg ") + get_type(arg) + "]";
            else if (!*declared)
                item = "[<" + std::to_string(index) + "> " + get_type(arg) + "]";
            else
                item = std::string(declared) + "=";
            if (const char *type = detail >= 3 ? debug_print_sym_type(arg) : ""; *type)
                item += std::string(type) + " ";
        }
        char value[DBG_SYM_TEXT_SIZE];
        print_sym_contents(arg, 0, value);
        item += value;
        if (k > 1) item = "," + item;
        // An item, its comma included, goes in whole or not at all: at 1010 characters an item of
        // 8 still fits, and one of 9 is replaced by the dots and ends the list.
        if (call.size() + item.size() > DBG_CALL_TEXT_MAX) {
            call += "...";
            break;
        }
        call += item;
    }
    call += ")";
    if (mode == DBG_TO_VM_LOG)
        std::snprintf(line, sizeof line, "%s, %s (in object %s)\n", call.c_str(), position.c_str(),
                      object ? object : "--unknown--");
    else if (mode == DBG_TO_DUMP_LOG)
        std::snprintf(line, sizeof line, "   %s, %s (in object %s)\n", call.c_str(),
                      position.c_str(), object ? object : "");
    else
        std::snprintf(line, sizeof line, "\n\r %c%c#%3.3d%c%c %s %s", 27, 52, level, 27, 48,
                      call.c_str(), position.c_str());
    // The pager is asked with the finished line, as it needs the length, and before anything of
    // the line is written.
    if (!dbg_page(mode, scroll_state, std::strlen(line))) return 0;
    dbg_out(mode, line);
    return 1;
}

// Depth of the address stack: frames between its base and its pointer.
static int dbg_depth(void)
{
    if (!_cpu.frame || !_cpu.frame_base || _cpu.frame < _cpu.frame_base) return 0;
    return int(_cpu.frame - _cpu.frame_base);
}

// Prints the innermost count frames in mode, the first with entry.
static void dbg_frames(int count, int detail, int mode, const char *prefix, DllFunctionEntry *entry,
                       int *scroll_state = nullptr)
{
    int depth = dbg_depth();
    // Only -1 means the whole stack; zero and other negative counts print nothing.
    if (count == -1) count = depth;
    if (count < 1) return;
    AddressStackFrame *f = _cpu.frame;
    // The base entry itself is not a function frame and is never printed, so a count larger than
    // the depth does no harm.
    for (int n = 1; n <= count && f > _cpu.frame_base; ++n, --f) {
        // The given entry describes the innermost frame only; the outer ones look up their own
        // function.
        if (!print_function_3gl(f, detail, n, scroll_state, mode, prefix, n == 1 ? entry : nullptr)) return;
    }
}

// The scroll state lives for one listing: the pager hook gets the same variable before each line
// and starts from 0 at the next call.
void stacktrace(int count, int detail)
{
    int scroll = 0;
    dbg_frames(count, detail, DBG_TO_WINDOW, "", nullptr, &scroll);
}

// The indent grows with the depth, so nested calls step to the right: depth 3 gives " (depth 03):
// " and four blanks. Nothing is printed on an empty address stack.
void flowtrace_dump(int count, int detail, const char *prefix, DllFunctionEntry *function_entry)
{
    int depth = dbg_depth();
    if (depth < 1) return;
    std::string p = prefix ? prefix : "";
    char head[64];
    std::snprintf(head, sizeof head, " (depth %02d): ", depth);
    p += head;
    p.append(size_t(depth + 1), ' ');
    dbg_frames(count, detail, DBG_TO_VM_LOG, p.c_str(), function_entry);
}

// The two frame lines are written even when there is nothing between them.
void stacktrace_dump(int count, int detail)
{
    dbg_out(DBG_TO_VM_LOG, "Stack trace:\n");
    dbg_frames(count, detail, DBG_TO_VM_LOG, "", nullptr);
    dbg_out(DBG_TO_VM_LOG, "End Stack trace\n");
}

void stacktrace_log(int count, int detail)
{
    // A database error left over must not be taken for one of the trace.
    vdb_errno = 0;
    dbg_frames(count, detail, DBG_TO_DUMP_LOG, "", nullptr);
}

// ------------------------------------------------------------- the temporary file

static FILE *dbg_dd_file = nullptr;

// Returns null without a process under the debugger, or while spool_file still holds a name. On
// success the path is kept in spool_file and the stream in dbg_dd_file, where pr_dd_out writes.
// Closing the stream does not clear the name, so a new file can be made only after spool_file has
// been emptied.
FILE *create_debug_tmp_file(void)
{
    DebuggerState *s = proces_header ? proces_header->debugger : nullptr;
    if (!s || !s->spool_file.empty()) return nullptr;
    char path[AL_PATH_MAX];
    if (creat_tmp_file(nullptr, "dbg", proces_header->pid, path) != 0) return nullptr;
    // The file was just made by us: opened again without following a link
    // and kept for its owner only.
    int fd = open(path, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || fchmod(fd, 0600) != 0) {
        if (fd >= 0) close(fd);
        unlink(path);
        return nullptr;
    }
    FILE *file = fdopen(fd, "w");
    // Until fdopen succeeds the descriptor is still ours to close; afterwards the stream owns it
    // and fclose closes both.
    if (!file) {
        close(fd);
        unlink(path);
        return nullptr;
    }
    s->spool_file = path;
    dbg_dd_file = file;
    return file;
}

void pr_dd_out(const char *text)
{
    if (dbg_dd_file && text) std::fputs(text, dbg_dd_file);
}

void close_debug_tmp_file(void)
{
    if (dbg_dd_file) std::fclose(dbg_dd_file);
    // With the pointer cleared, a second close and any later pr_dd_out do nothing.
    dbg_dd_file = nullptr;
}

// The names of the set bits are joined with "|", so a status of 0x9 gives "CPU_ENTRY|RE_ENTRY";
// bits not in the table are left out. The text is static and holds until the next call.
const char *print_cpu_flags(void)
{
    static char text[128];
    static const struct { uint32_t bit; const char *name; } names[] = {
        {0x1, "CPU_ENTRY"}, {0x8, "RE_ENTRY"}, {0x10, "DS_RETRY"}, {0x20, "AWAIT_EVENT"},
        {0x800000, "DS_RESTART"},
    };
    text[0] = '\0';
    for (const auto &n : names) {
        if (!(_cpu.status & n.bit)) continue;
        if (text[0]) std::strncat(text, "|", sizeof text - std::strlen(text) - 1);
        std::strncat(text, n.name, sizeof text - std::strlen(text) - 1);
    }
    return text;
}

// ------------------------------------------------------------- built-in call trace

static int64_t dbg_call_started;   // milliseconds at the last before-call line
static std::string dbg_call_head;  // the head print_function_cpu appends to

// stack_top is the entry of the last argument, not of the first. Returns -1 without printing for a
// null stack top or a negative count, which vshelltrace_dump reports as a "BAD: " line.
int print_function_cpu(VmStackEntry *stack_top, int detail, int argument_count, int *,
                       const char *prefix, int result_used)
{
    if (!stack_top || argument_count < 0) return -1;
    std::string call = std::string(prefix ? prefix : "") + "(";
    VmStackEntry *first = stack_top - (argument_count - 1);
    for (int k = 0; k < argument_count; ++k) {
        VmStackEntry *entry = first + k;
        VmValueCell *cell = entry->cell;
        std::string item;
        // After the call the first argument's entry holds the result, so the value it replaced is
        // shown instead. If that value was the entry's own temporary cell, a fixed text stands in
        // for it.
        if (k == 0 && result_used && _cpu.replaced) {
            if (_cpu.replaced == &entry->temp) item = "[ tmp sym ]";
            else cell = _cpu.replaced;
        }
        if (item.empty()) {
            char value[DBG_SYM_TEXT_SIZE];
            print_sym_contents(cell, 0, value);
            if (detail >= 2) {
                if (cell && cell->name && *cell->name) item = std::string(cell->name) + "=" + value;
                else item = std::string("[") + get_type(cell) + "]=" + value;
            } else {
                item = value;
            }
        }
        if (k > 0) item = "," + item;
        if (call.size() + item.size() > DBG_CALL_TEXT_MAX) {
            call += "...";
            break;
        }
        call += item;
    }
    call += ")";
    char flags[160];
    std::snprintf(flags, sizeof flags, " vshell call %s", print_cpu_flags());
    dbg_out(DBG_TO_VM_LOG, call + ", " + flags + " \n");
    return 0;
}

// Works in pairs around one built-in call, with _cpu.stack_top and _cpu.builtin_number set by the
// caller before each. The first line shows the clock, the second the time between them: 5000 and
// 5012 give 12. A built-in that runs again writes a new first line, so only its last run is timed.
void vshelltrace_dump(int argument_count, int detail, int after, int result_used)
{
    int64_t now = HAL_mtime();
    if (!after) {
        dbg_call_started = now;
        // Cleared before the call so that what an earlier built-in left here is not shown as
        // belonging to this one.
        _cpu.replaced = nullptr;
        _cpu.trace = 0;
    }
    int shown = after ? int(now - dbg_call_started) : int(now);
    std::string tail = "\n";
    if (after && _cpu.trace) {
        tail = "\tE=" + std::to_string(int(_cpu.trace)) + "\n";
        _cpu.trace = 0;
    }
    BuiltinFunctionPtr f = nullptr;
    // The upper bound is known only through the current object; without one just the lower bound
    // is tested. A number out of range leaves the name empty.
    if (_cpu.builtins && _cpu.builtin_number >= 0 &&
        (!_cpu.object || _cpu.builtin_number < _cpu.object->builtin_count))
        f = _cpu.builtins[_cpu.builtin_number];
    const char *name = f ? get_fun_name(f) : "";
    std::string indent(size_t(dbg_depth() + 2), ' ');
    const bool flow = (DEBUG_LEVEL & VM_DBG_FLOW) != 0;
    char head[512];
    std::snprintf(head, sizeof head, flow ? "%8d: Flow:       %s %s %s %s" : "%8d: %s %s %s %s", shown,
                  after ? "after  fun:" : "before fun:", indent.c_str(), name ? name : "", "");
    if (detail <= 0) {
        dbg_out(DBG_TO_VM_LOG, std::string(head) + "()\n");
        return;
    }
    // After the call the result lies in the first argument's entry, the
    // other arguments above it as they were.
    VmStackEntry *last = _cpu.stack_top;
    // With 3 arguments and the result in entry 5, the last argument is in entry 7. Without
    // arguments the pointer stays on the result's entry.
    if (after && last && argument_count > 0) last += argument_count - 1;
    if (print_function_cpu(last, detail, argument_count, nullptr, head, after ? result_used : 0) != 0)
        dbg_out(DBG_TO_VM_LOG, std::string("BAD: ") + head + "\n");
    if (!after) return;
    char value[DBG_SYM_TEXT_SIZE];
    VmStackEntry *result = _cpu.stack_top;
    print_sym_contents(result ? result->cell : nullptr, 0, value);
    char line[900];
    std::snprintf(line, sizeof line, flow ? "%8d: Flow:       %s %s %s %s" : "%8d: %s %s %s %s", 0,
                  "returns   : (", indent.c_str(), value, result_used ? ")" : ") NOT USED");
    // The tail is added outside the bounded buffer, so the "E=" part and the line end survive when
    // a long value is cut.
    dbg_out(DBG_TO_VM_LOG, line + tail);
}

// ------------------------------------------------------------- location texts

int get_curr_3gl_func_name(char *out)
{
    // The caller's buffer must hold 64 bytes; a longer name is cut to 63 characters. On failure a
    // text is stored as well, so the buffer can be used without looking at the result.
    DllFunctionEntry *e = _cpu.frame && _cpu.frame > _cpu.frame_base ? dbg_frame_function(_cpu.frame) : nullptr;
    if (!e) {
        std::snprintf(out, 64, " No Function ");
        return -1;
    }
    std::snprintf(out, 64, "%s", dbg_function_name(e).c_str());
    return 0;
}

void get_curr_3gl_location(char *out)
{
    if (!_cpu.object) {
        std::snprintf(out, 320, " !!!! CANNOT DETERMINE LOCATION !!!! ");
        return;
    }
    char name[64];
    get_curr_3gl_func_name(name);
    // The limits keep the text at 279 characters at most (63 for the function, 200 for the object,
    // 16 fixed), within the 320 bytes the caller must provide.
    std::snprintf(out, 320, " (%.63s() in object %.200s)", name, _cpu.object->name ? _cpu.object->name : "");
}
