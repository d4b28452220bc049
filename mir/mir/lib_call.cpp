// Calls of functions of 4GL library objects: load_dll, exec_dll_function,
// get_function, exec_function, parse_and_exec_function, their return
// handlers and the replies of the library-serving process.
//
// A call set-up never runs the function. It checks everything first, then
// switches the interpreter to the library instance, pushes one frame on the
// address stack (the frame's `drop` is the number of the built-in's own
// cells below the call arguments), sets CPU_CALL_STARTED and ends the slice.
// The interpreter enters the function at its next step; on return it calls
// the frame's handler, then drops the call arguments and the built-in's
// cells except the first, which holds the built-in's result 0.
//
// What a set-up allocates for one call (the heap copies of string literals
// of a call text, the length limit) is kept in a pending record keyed by the
// frame and the process; every handler takes its record and frees it, so no
// form of call leaks. A frame that never returned (its process ended) leaves
// a record whose memory went with the process: it is dropped, not freed,
// when its frame is used again.
#include "mir/mir/lib_call.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/debug.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/strhelp.h"
#include "lib/ds_1/ds.h"
#include "lib/yy_1/yy.h"
#include "mir/ds_link/ds_dispatch.h"
#include "mir/mir/dbg_debug.h"
#include "mir/mir/interp.h"
#include "mir/mir/loader.h"
#include "mir/mir/symbol.h"
#include "mir/mir/value.h"
#include "mir/mir/vms.h"
#include "mir/mir/vmservices.h"
#include "mir/mir/vshell.h"
#include "mir/mir/vm_debug.h"

long _dllinfo[4] = {0, 0, 0, 0};
long parse_and_exec_nesting = 0;

// ------------------------------------------------------------------ replies

static void lc_send_recvdll(const char *call_text, const char *return_text, long status)
{
    DsSetRequest(DsMsgRecvDLL, 0, 0);
    DsSetAttribute(DsNstring, call_text);
    DsSetAttribute(DsNreturnString, return_text);
    DsSetAttribute(DsNmode, int(status));
    DsSendRequest();
    DsFlush();
}
static const DllReplyFunctions lc_display_reply = {.send = lc_send_recvdll};
const DllReplyFunctions *dll_reply_functions = &lc_display_reply;

static inline bool lc_serving(void)
{
    return _dllinfo[3] != 0 && proces_header && proces_header->pid == _dllinfo[3];
}

static bool lc_trace_fun(void) { return (DEBUG_LEVEL & VM_DBG_FUN) && tracelevel > 0; }
// The nesting and reply traces: debug bit 0x400000, or -dbgfun with a trace
// level above 1.
static bool lc_trace_nesting(void)
{
    return (DEBUG_LEVEL & VM_DBG_LIB_CALL) != 0 || ((DEBUG_LEVEL & VM_DBG_FUN) && tracelevel > 1);
}

static void lc_send(const char *call_text, const char *return_text)
{
    if (dll_reply_functions && dll_reply_functions->send)
        dll_reply_functions->send(call_text ? call_text : "", return_text ? return_text : "",
                                  _dllinfo[2]);
    _dllinfo[2] = 0;
}

void check_ORB_call(VmValueCell *value, const char *call_text)
{
    if (!lc_serving() || parse_and_exec_nesting != 0) return;
    std::string text;
    if (value) {
        char buffer[64];
        switch (_dllinfo[1] & SYM_KIND) {
        case SYM_LONG:
            std::snprintf(buffer, sizeof buffer, "%ld", long(get_lval(value)));
            text = buffer;
            break;
        case SYM_DOUBLE:
            std::snprintf(buffer, sizeof buffer, "%.*e", 15, get_dval(value));
            text = buffer;
            break;
        case SYM_STRING: {
            char *data = nullptr;
            int length = 0;
            if (get_sval(value, &data, &length, 0) == 0 && data) {
                size_t n = 0;
                size_t max = size_t(length < DLL_CALL_TEXT_SIZE - 1 ? length : DLL_CALL_TEXT_SIZE - 1);
                while (n < max && data[n]) ++n;
                if (value->flags & SYM_FIXED)
                    while (n > 0 && data[n - 1] == ' ') --n;
                text.assign(data, n);
            }
            break;
        }
        default:
            break;
        }
    }
    if (lc_trace_nesting())
        vsh_mesg("check_ORB_call() return[%s] args[%s]\n", text.c_str(), call_text ? call_text : "");
    lc_send(call_text, text.c_str());
}

void send_dll_emsg(const char *text)
{
    if (lc_trace_fun()) vsh_mesg("DLL ERROR: %s\n", text ? text : "");
    if (!lc_serving()) return;
    lc_send("", text);
}

// A failed text call: its status, its reply, its result.
static int lc_fail(int status, const char *text)
{
    _dllinfo[2] = status;
    send_dll_emsg(text);
    _dllinfo[2] = 0;
    vm_result_long(status);
    return 1;
}

// ------------------------------------------------------------------ start-up

// Every VM hands the library calls its display sends to the process that
// serves them, whatever kind of server it is. A message that could not be
// read tells a VM without a serving process to end; for a serving process
// there is no call to hand on.
static void lc_post_dll_text(const char *text, int)
{
    if (!text && _dllinfo[3] == 0) text = "vms.exit";
    if (text) vms_send_dll(text, int(std::strlen(text)));
}

void dll_init_info(int special_server)
{
    _dllinfo[0] = special_server ? 1 : 0;
    _dllinfo[3] = 0;
    ds_post_dll_text = lc_post_dll_text;
}

void dll_set_serving_process(int pid)
{
    if (_dllinfo[0]) _dllinfo[3] = pid;
}

int is_vja_call(void)
{
    static int known = -1;
    if (known < 0) {
        const char *v = getvar("VJA_SERVER");
        known = v && std::strcmp(v, "1") == 0 ? 1 : 0;
    }
    return known;
}

// ------------------------------------------------------------------ pending records

struct LcPending {
    AddressStackFrame *frame;
    int32_t pid;
    int fixed;              // the built-in's own cells below the call arguments
    int limit;
    std::vector<char *> copies;
};
static std::vector<LcPending> lc_pending;

static AddressStackFrame *lc_next_frame(void)
{
    return (_cpu.frame ? _cpu.frame : _cpu.frame_base) + 1;
}

static void lc_free_copies(LcPending &p)
{
    for (char *c : p.copies) mal_free(c);
    p.copies.clear();
}

static void lc_register(LcPending &&p)
{
    // A record left by a frame that never returned (its process ended) is
    // dropped; its memory went with the process.
    for (size_t i = 0; i < lc_pending.size();)
        if (lc_pending[i].frame == p.frame) lc_pending.erase(lc_pending.begin() + long(i));
        else ++i;
    lc_pending.push_back(std::move(p));
}

static LcPending lc_take(AddressStackFrame *frame)
{
    int32_t pid = proces_header ? proces_header->pid : 0;
    if (!(frame->reserved & 0x100)) return LcPending{frame, pid, int(frame->reserved & 0xFF), -1, {}};
    for (size_t i = lc_pending.size(); i-- > 0;)
        if (lc_pending[i].frame == frame && lc_pending[i].pid == pid) {
            LcPending p = std::move(lc_pending[i]);
            lc_pending.erase(lc_pending.begin() + long(i));
            return p;
        }
    return LcPending{frame, pid, int(frame->reserved & 0xFF), -1, {}};
}

// ------------------------------------------------------------------ arguments

// A long argument of the running built-in: a plain long cell is read in
// place, every other form through the value API.
static inline int32_t lc_long_arg(int k)
{
    VmValueCell *c = _cpu.stack_top ? _cpu.stack_top[k - 1].cell : nullptr;
    if (c && (c->flags & SYM_KIND_ARRAY) == SYM_LONG) return c->value.l;
    return get_lval(c);
}

static bool lc_read_name(int k, char *buffer, int size)
{
    VmValueCell *c = vm_arg(k);
    if (!c || _get_sval(c, buffer, size, 3) < 0) {
        buffer[0] = 0;
        return false;
    }
    return true;
}

static void lc_read_function_name(int k, char *buffer, int size)
{
    lc_read_name(k, buffer, size);
    str_tolower(buffer);
}

// ------------------------------------------------------------------ overload list

static inline ObjectInProcess *lc_find_handle(ObjectInProcess *caller, int handle)
{
    OipList *l = caller ? caller->overload : nullptr;
    if (!l || handle == 0) return nullptr;
    for (int i = 0; i < l->count; ++i)
        if (l->items[i] && l->items[i]->id == handle) return l->items[i];
    return nullptr;
}

static bool lc_list_room(OipList *l)
{
    if (l->count < l->capacity) return true;
    int cap = l->capacity ? 2 * l->capacity : 4;
    auto **items = static_cast<ObjectInProcess **>(
        mal_allocater(long(cap) * long(sizeof(void *)), MAL_FLAG_ID | MAL_FLAG_ZERO, l->memory_id));
    if (!items) return false;
    if (l->count) std::memcpy(items, l->items, sizeof(void *) * size_t(l->count));
    l->items = items;
    l->capacity = cap;
    return true;
}

// Puts the library into the caller's overload list once. With `place` the
// element moves to the head (front) or the tail; without it an element
// already there stays where it is.
void dll_overload_add(ObjectInProcess *caller, ObjectInProcess *lib, bool place, bool front)
{
    OipList *l = caller ? caller->overload : nullptr;
    if (!l || !lib || lib == caller) return;
    int at = -1;
    for (int i = 0; i < l->count; ++i)
        if (l->items[i] == lib) at = i;
    if (at >= 0) {
        if (!place) return;
        std::memmove(l->items + at, l->items + at + 1, sizeof(void *) * size_t(l->count - at - 1));
        l->count--;
        if (at < l->first_count) l->first_count--;
    }
    if (!lc_list_room(l)) return;
    int to = front ? 0 : l->count;
    std::memmove(l->items + to + 1, l->items + to, sizeof(void *) * size_t(l->count - to));
    l->items[to] = lib;
    l->count++;
    if (front) l->first_count++;
}

static void lc_trace_overload(ObjectInProcess *caller, ObjectInProcess *lib)
{
    if (!lc_trace_fun() || !caller || !caller->overload) return;
    OipList *l = caller->overload;
    vsh_mesg("DLL --------Overload List search-order:\n");
    for (int i = 0; i < l->count; ++i)
        vsh_mesg("DLL    --------%d %s\n", i < l->first_count ? 1 : 0,
                 l->items[i] && l->items[i]->name ? l->items[i]->name : "");
    vsh_mesg("DLL    Load Dll %s refcount = %d\n", lib->name ? lib->name : "", int(lib->refcount));
}

// ------------------------------------------------------------------ call set-up

// The row of a function with code, found by name; null when there is none.
DllFunctionEntry *dll_find_function(ObjectInProcess *lib, const char *name)
{
    if (!lib || !lib->object) return nullptr;
    FunctionPrototype *p = bin_dll_srch(lib->object, name);
    if (!p || p->function_number >= lib->function_count) return nullptr;
    DllFunctionEntry *e = &lib->functions[p->function_number];
    return e->code ? e : nullptr;
}

// The return type of a function row: the low three bits of its prototype's
// flags (LONG, DOUBLE, STRING; anything else is no value).
static inline long lc_return_type(ObjectInProcess *lib, DllFunctionEntry *e)
{
    LoadedObject *o = lib ? lib->object : nullptr;
    if (!o || !o->prototypes) return 0;
    long number = long(e - lib->functions);
    // A function number belongs to one prototype: the one found last for a
    // number is looked at first (a slot per low bits of the number), since
    // a program calls the same few functions in a loop, and a slot another
    // object or number has taken since is simply searched again.
    static int hints[16];
    int &hint = hints[number & 15];
    if (hint < o->prototype_count && o->prototypes[hint] && o->prototypes[hint]->function_number == number)
        return long(o->prototypes[hint]->flags & SYM_KIND);
    for (int i = 0; i < o->prototype_count; ++i)
        if (o->prototypes[i] && o->prototypes[i]->function_number == number) {
            hint = i;
            return long(o->prototypes[i]->flags & SYM_KIND);
        }
    return 0;
}

// Pushes the frame and hands the process to the function. False (nothing
// switched) when the address stack is full. `pending` (may be null) holds
// what the call allocated for its arguments and its length limit.
static inline __attribute__((always_inline)) bool lc_start(const DllCall &call, LcPending *pending,
                                                           const char *who, bool count = true)
{
    AddressStackFrame *f = lc_next_frame();
    long index = long(f - _cpu.frame_base);
    int limit = A_STACK > 0 ? A_STACK : 500;
    if (__builtin_expect(!_cpu.frame_base || index >= limit, 0)) {
        if (pending) lc_free_copies(*pending);
        interp_fatal("adres_stack overflow entries > %d\n", limit);
        return false;
    }
    ldr_set_registers(call.library);
    // The frame carries the built-in's cell count (low byte) and whether a
    // pending record belongs to it (0x100), so that a plain call needs none.
    bool keep = pending && (!pending->copies.empty() || call.limit >= 0);
    *f = AddressStackFrame{.string_mark = _cpu.scratch_free,
                           .return_position = nullptr,
                           .entry = call.function->code,
                           .object = call.library,
                           .stack_mark = nullptr,
                           .argc = uint8_t(call.argc),
                           .drop = uint8_t(call.fixed),
                           .return_handler = call.handler,
                           .reserved = uint32_t(call.fixed & 0xFF) | (keep ? 0x100u : 0u),
                           .call_time = 0};
    _cpu.frame = f;
    _cpu.pc = call.function->code;
    _dllinfo[1] = lc_return_type(call.library, call.function);
    if (keep) {
        pending->frame = f;
        pending->pid = proces_header ? proces_header->pid : 0;
        pending->fixed = call.fixed;
        pending->limit = call.limit;
        lc_register(std::move(*pending));
    }
    _cpu.status |= CPU_CALL_STARTED;
    interp_end_slice();
    if (!count) return true;
    if (lc_serving()) ++parse_and_exec_nesting;
    if (__builtin_expect(lc_trace_nesting(), 0))
        vsh_mesg("%s() call nesting[%ld] pid[%d]\n", who, parse_and_exec_nesting,
                 proces_header ? int(proces_header->pid) : 0);
    return true;
}

static FrameReturnHandler lc_handler_for(int argc) { return argc == 2 ? ret_none : ret_arg; }

// ------------------------------------------------------------------ load_dll

int dll_load_dll(int argc)
{
    char name[255];
    lc_read_name(1, name, int(sizeof name));
    int flags = argc == 2 ? get_lval(vm_arg(2)) : 0;
    if (_cpu.dll_word == 0) _cpu.dll_word = (flags & 4) ? 1 : 0;
    ObjectInProcess *caller = _cpu.object;
    bool quiet = (flags & 2) != 0;
    if (quiet) al_disable_log_mesg();
    ObjectInProcess *lib = name[0] ? load_dll(name, quiet ? 1 : 0) : nullptr;
    if (quiet) al_enable_log_mesg();
    if (!lib) {
        vm_result_long(0);
        return 1;
    }
    dll_overload_add(caller, lib, true, (flags & 1) != 0);
    lc_trace_overload(caller, lib);
    vm_result_long(lib->id);
    return 1;
}

// ------------------------------------------------------------------ by name, by number

// The text of a string argument as lc_read_name copies it into a buffer of
// `size` bytes (up to a zero byte, at most size - 1 bytes, trailing blanks
// dropped), seen in place. False for any other argument, which is read the
// ordinary way.
static bool lc_name_view(int k, int size, const char **text, int *length)
{
    VmValueCell *c = vm_arg(k);
    if (!c || !c->value.p.data) return false;
    uint32_t kind = c->flags & SYM_KIND_ARRAY;
    if (kind != SYM_STRING && kind != (SYM_STRING | SYM_POINTER)) return false;
    const char *data = c->value.p.data;
    int limit = c->size > 0 ? c->size : 0;
    if (limit > size - 1) limit = size - 1;
    const void *nul = std::memchr(data, 0, size_t(limit));
    int n = nul ? int(static_cast<const char *>(nul) - data) : limit;
    while (n > 0 && data[n - 1] == ' ') --n;
    *text = data;
    *length = n;
    return true;
}

// By-name calls resolved before. A program calls the same few functions by
// name again and again (a report its layout functions at every record), and
// folding the name and searching the object's function index gives the same
// row as long as the object record is the same: its generation changes with
// every read of the object and every patch of its code, and a library
// instance of another process, or one loaded anew, is told apart by the
// instance and its object record. The object's name is looked up again
// only when an instance has joined or left a process since it was found;
// its reference count is raised at every call, as a load does.
namespace {
struct LcByName {
    void *process_objects = nullptr;        // the process's object hash
    ObjectInProcess *lib = nullptr;
    LoadedObject *object = nullptr;
    uint32_t generation = 0;
    uint32_t instances = 0;                 // ldr_instance_epoch when lib was found by name
    DllFunctionEntry *functions = nullptr;
    char *(*fold)(char *, int) = nullptr;   // the case folding the name went through
    int number = 0;
    std::string object_name, function_text, function;   // function: folded
};
constexpr int LC_BY_NAME = 8;
LcByName lc_by_name[LC_BY_NAME];
int lc_by_name_next = 0;
}  // namespace

static LcByName *lc_by_name_find(const char *object, int object_length, const char *function,
                                 int function_length)
{
    for (LcByName &c : lc_by_name)
        if (c.lib && c.process_objects == _cpu.object_hash && c.fold == al_text_hooks()->to_lower &&
            c.object_name.size() == size_t(object_length) && c.function_text.size() == size_t(function_length) &&
            std::memcmp(c.object_name.data(), object, size_t(object_length)) == 0 &&
            std::memcmp(c.function_text.data(), function, size_t(function_length)) == 0)
            return &c;
    return nullptr;
}

// The row of the cached resolution when it still holds for the instance
// the name gives now; null otherwise.
static DllFunctionEntry *lc_by_name_row(const LcByName &c, ObjectInProcess *lib)
{
    if (lib != c.lib || lib->object != c.object || !c.object || c.object->generation != c.generation ||
        lib->functions != c.functions || c.number >= lib->function_count)
        return nullptr;
    DllFunctionEntry *e = &lib->functions[c.number];
    return e->code ? e : nullptr;
}

static void lc_by_name_keep(const char *object, int object_length, const char *function_text,
                            int function_length, const char *function, ObjectInProcess *lib,
                            DllFunctionEntry *e)
{
    if (!lib->object) return;
    LcByName *c = lc_by_name_find(object, object_length, function_text, function_length);
    if (!c) {
        c = &lc_by_name[lc_by_name_next];
        lc_by_name_next = (lc_by_name_next + 1) % LC_BY_NAME;
    }
    c->process_objects = _cpu.object_hash;
    c->lib = lib;
    c->object = lib->object;
    c->generation = lib->object->generation;
    c->instances = ldr_instance_epoch();
    c->functions = lib->functions;
    c->fold = al_text_hooks()->to_lower;
    c->number = int(e - lib->functions);
    c->object_name.assign(object, size_t(object_length));
    c->function_text.assign(function_text, size_t(function_length));
    c->function = function;
}

int dll_exec_dll_function(int argc)
{
    ObjectInProcess *caller = _cpu.object;
    int fixed = argc >= 3 ? 3 : 2;
    const char *object_text = nullptr, *function_text = nullptr;
    int object_length = 0, function_length = 0;
    bool viewed = lc_name_view(1, 255, &object_text, &object_length) &&
                  lc_name_view(2, 511, &function_text, &function_length) && object_length > 0;
    LcByName *c = viewed ? lc_by_name_find(object_text, object_length, function_text, function_length) : nullptr;
    char object[255], function[511];
    object[0] = 0;
    ObjectInProcess *lib = c ? load_dll_again(c->lib, c->instances) : nullptr;
    if (!lib || lc_trace_fun()) {
        if (c) {
            std::memcpy(object, c->object_name.data(), c->object_name.size());
            object[c->object_name.size()] = 0;
        } else {
            lc_read_name(1, object, int(sizeof object));
        }
    }
    if (!lib && object[0]) {
        lib = load_dll(object, 0);
        if (c && lib == c->lib) c->instances = ldr_instance_epoch();
    }
    if (!lib) {
        vm_result_long(-1);
        return 1;
    }
    dll_overload_add(caller, lib, false, false);
    DllFunctionEntry *e = c ? lc_by_name_row(*c, lib) : nullptr;
    const char *name = function;
    if (e) {
        name = c->function.c_str();
    } else {
        // Not resolved before, or the object changed under the name: its row
        // is searched (loading it once more would count the load twice).
        lc_read_function_name(2, function, int(sizeof function));
        e = dll_find_function(lib, function);
        if (!e) {
            if (c) c->lib = nullptr;
            vm_result_long(-2);
            return 1;
        }
        if (viewed) lc_by_name_keep(object_text, object_length, function_text, function_length, function, lib, e);
    }
    if (lc_trace_fun()) vsh_mesg("DLL exec_dll_function (%s) in dll (%s)\n", name, object);
    vm_result_long(0);
    lc_start(DllCall{lib, e, argc - fixed, fixed, lc_handler_for(argc), -1}, nullptr, "dll_exec_dll_function");
    return 1;
}

int dll_get_function(int)
{
    char function[511];
    int handle = get_lval(vm_arg(1));
    lc_read_function_name(2, function, int(sizeof function));
    ObjectInProcess *lib = lc_find_handle(_cpu.object, handle);
    DllFunctionEntry *e = lib ? dll_find_function(lib, function) : nullptr;
    vm_result_long(e ? int32_t(e - lib->functions) : 0);
    return 1;
}

int dll_exec_function(int argc)
{
    int handle = lc_long_arg(1);
    int number = lc_long_arg(2);
    ObjectInProcess *lib = lc_find_handle(_cpu.object, handle);
    if (!lib) {
        vm_result_long(-1);
        return 1;
    }
    if (number < 1 || number >= lib->function_count || !lib->functions[number].code) {
        vm_result_long(-2);
        return 1;
    }
    DllFunctionEntry *e = &lib->functions[number];
    int fixed = argc >= 3 ? 3 : 2;
    if (lc_trace_fun())
        vsh_mesg("DLL exec_function(%s) in dll (%s)\n", e->name ? e->name : "", lib->name ? lib->name : "");
    vm_result_long(0);
    lc_start(DllCall{lib, e, argc - fixed, fixed, lc_handler_for(argc), -1}, nullptr, "dll_exec_function");
    return 1;
}

// ------------------------------------------------------------------ call texts

namespace {

// The walk over a compiled call text: pushes one stack entry per argument
// above the built-in's own cells.
struct TextCall {
    YyExpression tokens = nullptr;
    const YyToken *t = nullptr;
    VmStackEntry *base = nullptr;   // first entry above the built-in's cells
    int room = 0;                   // entries that may be pushed
    int pushed = 0;
    LcPending pending;
    bool heap = true;

    VmStackEntry *next_entry()
    {
        if (pushed >= room) return nullptr;
        VmStackEntry *e = base + pushed++;
        e->temp = VmValueCell{};
        e->temp.name = vm_empty_name;
        e->cell = &e->temp;
        return e;
    }
    const char *push_long(int64_t v)
    {
        VmStackEntry *e = next_entry();
        if (!e) return "Superfluous tokens.";
        e->temp.flags = SYM_LONG;
        e->temp.value.l = int32_t(uint32_t(uint64_t(v)));
        return nullptr;
    }
    const char *push_double(double d)
    {
        VmStackEntry *e = next_entry();
        if (!e) return "Superfluous tokens.";
        e->temp.flags = SYM_DOUBLE;
        e->temp.value.d = d;
        return nullptr;
    }
    const char *push_string(const char *text)
    {
        VmStackEntry *e = next_entry();
        if (!e) return "Superfluous tokens.";
        size_t n = std::strlen(text);
        int id = proces_header ? proces_header->memory_id : 0;
        auto *copy = static_cast<char *>(mal_allocater(long(n) + 1, MAL_FLAG_ID | MAL_FLAG_HEADER, id));
        if (!copy) return "General syntax error.";
        std::memcpy(copy, text, n + 1);
        pending.copies.push_back(copy);
        e->temp.flags = SYM_STRING | SYM_BASED;
        e->temp.value.p.data = copy;
        e->temp.value.p.base = copy;
        e->temp.data_end = copy + n;
        e->temp.size = int32_t(n);
        return nullptr;
    }
    const char *push_element(VmValueCell *array);
    const char *walk();
};

const char *TextCall::push_element(VmValueCell *array)
{
    uint32_t kind = array->flags & SYM_KIND;
    if (kind != SYM_LONG && kind != SYM_DOUBLE && kind != SYM_STRING)
        return "Expected a LONG, DOUBLE or STRING array";
    int32_t counts[256];
    int dims = get_dims_4GL_notation(array, counts);
    if (dims <= 0 || dims > 250) return "Expected a LONG, DOUBLE or STRING array";
    int32_t indexes[256];
    t += 2;   // the name and its "("
    for (int i = 0; i < dims; ++i) {
        if (i > 0) {
            if (t->token != YY_T_COMMA) return "',' expected";
            ++t;
        }
        // A minus sign before a number makes it negative: out of range.
        bool negative = t->token == YY_T_MINUS && t[1].token == YY_T_LONG;
        if (negative) ++t;
        if (t->token != YY_T_LONG) return "Subscript value expected";
        int64_t v = negative ? -t->v.l : t->v.l;
        if (v < 1 || v > counts[i]) return "Subscript out of range";
        indexes[i] = int32_t(v);
        ++t;
    }
    if (kind == SYM_STRING) {
        int32_t length = counts[0];
        if (t->token == YY_T_SEMICOLON) {
            ++t;
            if (t->token == YY_T_MINUS && t[1].token == YY_T_LONG) return "Length value out of range";
            if (t->token != YY_T_LONG) return "Length value expected";
            if (t->v.l < 0) return "Length value out of range";
            length = t->v.l > counts[0] ? counts[0] : int32_t(t->v.l);
            ++t;
        }
        indexes[dims] = length;
    }
    if (t->token != YY_T_RPAREN) return "')' expected";
    VmStackEntry *e = next_entry();
    if (!e) return "Superfluous tokens.";
    if (set_point(&e->temp, array, indexes) != 0) return "Subscript out of range";
    e->temp.name = vm_empty_name;
    return nullptr;
}

const char *TextCall::walk()
{
    bool minus = false;
    for (;;) {
        int k = t->token;
        if (k == YY_T_END) return nullptr;
        if (k == YY_T_RPAREN) return t[1].token == YY_T_END ? nullptr : "Superfluous tokens.";
        if (k == YY_T_MINUS) {
            minus = true;
            ++t;
            continue;
        }
        const char *error = nullptr;
        switch (k) {
        case YY_T_LONG:
            error = push_long(minus ? -t->v.l : t->v.l);
            break;
        case YY_T_DOUBLE:
            error = push_double(minus ? -t->v.d : t->v.d);
            break;
        case YY_T_STRING:
            error = push_string(yy_token_text(tokens, t));
            break;
        case YY_T_NAME: {
            VmValueCell *v = get_symbol_in_debug_mode(yy_token_text(tokens, t));
            if (!v) return "Symbol is unknown or inaccessible";
            if ((v->flags & SYM_ARRAY) && t[1].token == YY_T_LPAREN) {
                error = push_element(v);
            } else {
                VmStackEntry *e = next_entry();
                if (!e) return "Superfluous tokens.";
                e->cell = v;
            }
            break;
        }
        default:
            return "Unexpected token, expected INT, REAL or STR.";
        }
        if (error) return error;
        // A minus sign belongs to the one token after it.
        minus = false;
        ++t;
        if (t->token == YY_T_COMMA) {
            ++t;
            continue;
        }
        if (t->token == YY_T_RPAREN) return t[1].token == YY_T_END ? nullptr : "')' not expected, expected ','";
        if (t->token == YY_T_END) return nullptr;
        return "Unexpected token, expected ','";
    }
}

}  // namespace

int dll_parse_and_exec_function(int argc)
{
    _dllinfo[2] = 0;
    char object[255];
    lc_read_name(1, object, int(sizeof object));
    ObjectInProcess *caller = _cpu.object;
    ObjectInProcess *lib = object[0] ? load_dll(object, 0) : nullptr;
    if (!lib) return lc_fail(-1, object);
    dll_overload_add(caller, lib, false, false);
    if (lc_trace_fun()) vsh_mesg("DLL Load DLL %s refcount = %d\n", object, int(lib->refcount));

    // The call text as long as the argument's storage, trailing blanks off.
    std::string text;
    {
        char *data = nullptr;
        int length = 0;
        if (get_sval(vm_arg(2), &data, &length, 0) == 0 && data && length > 0) {
            size_t n = 0;
            while (n < size_t(length) && data[n]) ++n;
            text.assign(data, n);
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
    }
    YyExpression tokens = yy_expr_compile(text.c_str(), nullptr);
    struct Tokens {
        YyExpression e;
        ~Tokens() { if (yy_is_token_buffer(e)) yy_free_express(e); }
    } hold{tokens};
    bool compiled = yy_is_token_buffer(tokens);
    if (!compiled && lc_trace_fun())
        vsh_mesg("DLL parse_and_exec_function: yy_expr_compile() returned %d\n",
                 int(reinterpret_cast<uintptr_t>(tokens)));
    if (lc_trace_fun()) vsh_mesg("DLL parse_and_exec_function: %s\n", text.c_str());

    if (!compiled || tokens[0].token != YY_T_NAME) return lc_fail(-3, "General syntax error.");
    char function[511];
    std::snprintf(function, sizeof function, "%s", yy_token_text(tokens, &tokens[0]));
    str_tolower(function);
    DllFunctionEntry *e = dll_find_function(lib, function);
    if (!e) return lc_fail(-2, "Function not found.");
    if (lc_trace_fun()) vsh_mesg("DLL parse_and_exec_function (%s) in dll (%s)\n", function, object);
    if (tokens[1].token != YY_T_LPAREN) return lc_fail(-3, "'(' not expected.");

    TextCall call;
    call.tokens = tokens;
    call.t = &tokens[2];
    call.base = _cpu.stack_top + argc;
    long used = long(call.base - _cpu.stack_base);
    long free_entries = long(S_STACK) - INTERP_STACK_RESERVE - used;
    call.room = int(free_entries < 0 ? 0 : free_entries > 255 - argc ? 255 - argc : free_entries);
    interp_stack_reach(call.base + call.room, 0);   // the entries the walk may push
    call.heap = true;
    if (const char *error = call.walk()) {
        lc_free_copies(call.pending);
        return lc_fail(-3, error);
    }
    FrameReturnHandler handler = argc == 2 ? ret_none : argc == 3 ? ret_arg : ret_arg_parse;
    int limit = argc >= 5 ? get_lval(vm_arg(5)) : -1;
    _dllinfo[2] = 0;
    vm_result_long(0);
    lc_start(DllCall{lib, e, call.pushed, argc, handler, limit}, &call.pending,
             "dll_parse_and_exec_function");
    return 1;
}

// ------------------------------------------------------------------ return handlers

// The cell of the built-in's argument k (1-based) of a returning frame.
static VmValueCell *lc_fixed_cell(AddressStackFrame *f, const LcPending &p, int k)
{
    return (f->stack_mark - f->argc - p.fixed + k)->cell;
}

static inline void lc_uncount(const char *who)
{
    if (!lc_serving()) return;
    if (parse_and_exec_nesting > 0) --parse_and_exec_nesting;
    if (lc_trace_nesting())
        vsh_mesg("%s() call nesting[%ld] pid[%d]\n", who, parse_and_exec_nesting, int(proces_header->pid));
}

// The assignment of a returned value: long to long in place, every other
// pair by the VM's assignment rule.
static inline void lc_assign(VmValueCell *target, VmValueCell *source)
{
    constexpr uint32_t kind = SYM_KIND_ARRAY | SYM_COMBINED;
    if (target && source && (target->flags & kind) == SYM_LONG && (source->flags & kind) == SYM_LONG) {
        target->value.l = source->value.l;
        return;
    }
    mv_symbols(target, source);
}

// The returns of a call by name or number; `fixed` is the built-in's cell
// count, the copies (of a text call) are freed after the reply.
static inline __attribute__((always_inline)) void lc_return(AddressStackFrame *f, VmStackEntry *value,
                                                            int fixed, const char *who, LcPending *p)
{
    bool serving = lc_serving();
    if (serving) lc_uncount(who);
    if (value && fixed >= 3) lc_assign((f->stack_mark - f->argc - fixed + 3)->cell, value->cell);
    if (serving && parse_and_exec_nesting == 0) check_ORB_call(value ? value->cell : nullptr, nullptr);
    if (p) lc_free_copies(*p);
}

void ret_none(AddressStackFrame *f, VmStackEntry *, VmStackEntry *value)
{
    if (!(f->reserved & 0x100)) return lc_return(f, value, 2, "ret_none", nullptr);
    LcPending p = lc_take(f);
    lc_return(f, value, 2, "ret_none", &p);
}

void ret_arg(AddressStackFrame *f, VmStackEntry *, VmStackEntry *value)
{
    // A plain call keeps its cell count in the frame and has no record.
    if (!(f->reserved & 0x100)) return lc_return(f, value, int(f->reserved & 0xFF), "ret_arg", nullptr);
    LcPending p = lc_take(f);
    lc_return(f, value, p.fixed, "ret_arg", &p);
}

namespace {

// The call text of a returning frame, at most DLL_CALL_TEXT_SIZE - 1 bytes.
struct CallText {
    std::string s;
    bool full = false;
    void add(const char *p, size_t n)
    {
        size_t room = size_t(DLL_CALL_TEXT_SIZE - 1) - s.size();
        if (n > room) {
            n = room;
            full = true;
        }
        s.append(p, n);
    }
    void add(const std::string &t) { add(t.data(), t.size()); }
};

}  // namespace

static std::string lc_call_text(AddressStackFrame *f, int limit)
{
    CallText out;
    ObjectInProcess *callee = f->object;
    const char *name = "?";
    if (callee && f->entry) {
        uint32_t number = (uint32_t(f->entry[5]) << 8) | f->entry[6];
        if (number < uint32_t(callee->function_count) && callee->functions[number].name)
            name = callee->functions[number].name;
    }
    out.add(name, std::strlen(name));
    out.add("(", 1);
    for (int k = 1; k <= f->argc; ++k) {
        if (k > 1) out.add(",", 1);
        VmValueCell *c = (f->stack_mark - f->argc + k)->cell;
        uint32_t kind = c ? c->flags & SYM_KIND : 0;
        if (kind == SYM_STRING) {
            char *data = nullptr;
            int length = 0;
            if (get_sval(c, &data, &length, 0) != 0 || !data) length = 0;
            out.add("\"", 1);
            if (limit > 0) {
                out.add(data, size_t(length));
            } else {
                size_t n = 0;
                while (n < size_t(length) && data[n]) ++n;
                if (c->flags & SYM_FIXED)
                    while (n > 0 && data[n - 1] == ' ') --n;
                std::string q;
                for (size_t i = 0; i < n; ++i) {
                    unsigned char ch = static_cast<unsigned char>(data[i]);
                    if (ch == 0x9B && i + 3 < n) {
                        q.append(data + i, 4);   // a multibyte escape stays as it is
                        i += 3;
                        continue;
                    }
                    if (ch == '"') q.push_back('"');
                    q.push_back(char(ch));
                }
                out.add(q);
            }
            out.add("\"", 1);
        } else {
            // The text is read again by whoever made the call: a double keeps
            // all its digits (%.*e, 15) there, as the outside callers take it.
            char buffer[512];
            _get_sval(c, buffer, int(sizeof buffer), limit <= 0 ? 2 | 4 : 2);
            out.add(buffer, std::strlen(buffer));
        }
    }
    out.add(")", 1);
    return out.s;
}

void ret_arg_parse(AddressStackFrame *f, VmStackEntry *, VmStackEntry *value)
{
    LcPending p = lc_take(f);
    int limit = p.limit;
    if (value) {
        // A double handed back as text with the call text keeps its digits too.
        VmValueCell *result = lc_fixed_cell(f, p, 3);
        if (result && value->cell && (result->flags & SYM_KIND) == SYM_STRING &&
            (value->cell->flags & SYM_KIND) == SYM_DOUBLE) {
            char number[64];
            int n = std::snprintf(number, sizeof number, "%.*e", 15, get_dval(value->cell));
            put_sval(result, number, n);
        } else {
            mv_symbols(result, value->cell);
        }
    }
    std::string text = lc_call_text(f, limit);
    lc_uncount("ret_arg_parse");
    if (lc_serving() && parse_and_exec_nesting == 0) check_ORB_call(value ? value->cell : nullptr, text.c_str());
    VmValueCell *target = lc_fixed_cell(f, p, 4);
    VmValueCell *length = p.fixed >= 5 ? lc_fixed_cell(f, p, 5) : nullptr;
    if (limit > 0 && target && (target->flags & SYM_KIND) == SYM_STRING) {
        // The bytes as they are, bounded by the variable's own storage.
        char *address = nullptr;
        int32_t size = 0;
        if (get_adrs_and_size(target, &address, &size) != 0 || !address) {
            zero_error_handler(target, "ret_arg_parse");
        } else {
            size_t n = text.size() < size_t(size) ? text.size() : size_t(size);
            std::memcpy(address, text.data(), n);
            if (length) put_lval(length, int32_t(n));
        }
    } else if (limit > 0) {
        put_sval(target, text.c_str(), int(text.size()));
        if (length) put_lval(length, int32_t(text.size()));
    } else {
        put_sval(target, text.c_str(), int(text.size()));
        if (length) put_lval(length, int32_t(text.size()));
    }
    lc_free_copies(p);
}

bool dll_start_call(const DllCall &call)
{
    return lc_start(call, nullptr, "xml_executeDllMethod", false);
}
