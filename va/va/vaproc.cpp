// The processes and display objects the VM names, mapped onto the terminal
// library's displays and windows, and the process, window and drawing
// requests.
//
// Every record carries a self pointer as its first field: it is valid only
// while that field points at the record itself; it is cleared before the
// record is freed and every lookup checks it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/al_1/mal.h"
#include "va/cu_4/cu_error.h"
#include "va/cu_4/cu_init.h"
#include "va/cu_4/cu_tty.h"
#include "va/va/va.h"

// One object is shared by the entries of the processes linked to it. Because the display or window
// pointer sits in a separate cell, setting that cell to null once makes the loss visible through
// all those links.
struct VaObject {
    VaObject *self;
    int32_t id;
    int32_t type;     // DsCmwindow, DsCcwindow (DsCshellWindow accepted as a main window)
    void **handle;    // the cell holding the CuDisplay or CuWindow
    // Number of process entries that point at this object: 1 on creation, one more per
    // VaLinkCCTypeEntry that adds an entry, one less per drop_link. At zero the object is freed
    // together with its display or window.
    int32_t links;
};

// One process's link to an object, chained in a bucket of that process's table. The head of a
// chain has a null prev, and VaRemoveObjectEntry relies on this to know when the bucket pointer
// itself must move.
struct VaObjectEntry {
    VaObjectEntry *self;
    int32_t process;
    int32_t object;
    VaObject *target;
    VaObjectEntry *next, *prev;
};

constexpr int kObjectBuckets = 101, kProcessBuckets = 29;

struct VaProcessEntry {
    VaProcessEntry *self;
    int32_t process;
    int32_t event_flags;
    int32_t timer_interval;
    // Time of the last timer start noted by VaChangeProcess. Zero, as left by calloc, means none
    // was noted, and the dump prints it as "none".
    int64_t timer_last;
    VaObjectEntry *objects[kObjectBuckets];
    VaProcessEntry *next;
};

namespace {

VaProcessEntry *process_table[kProcessBuckets];

// Ids are bucketed as unsigned: a negative id never indexes before a table.
unsigned process_bucket(int id) { return unsigned(id) % kProcessBuckets; }
// For example, id -1 becomes 4294967295, which gives object bucket 67 and process bucket 15, while
// a signed remainder would give -1.
unsigned object_bucket(int id) { return unsigned(id) % kObjectBuckets; }

// A corrupted entry ends the search, because its next pointer can no longer be followed, so
// entries behind it in the chain are not found either. Null means missing or corrupted, and just
// the corruption is reported here; callers report the missing process if it matters to them.
VaProcessEntry *VaFindProcessEntry(int process)
{
    for (VaProcessEntry *p = process_table[process_bucket(process)]; p; p = p->next) {
        if (p->self != p) {
            VaError("VaFindProcessEntry", CU_CORRPROCTBL);
            return nullptr;
        }
        if (p->process == process) return p;
    }
    return nullptr;
}

// Searches one process's table by object id and returns the link, not the object, for callers that
// must unlink it or test for it. It stops at a corrupted entry in the same way as
// VaFindProcessEntry.
VaObjectEntry *find_entry(VaProcessEntry *p, int object)
{
    for (VaObjectEntry *e = p->objects[object_bucket(object)]; e; e = e->next) {
        if (e->self != e) {
            VaError("VaFindObjectEntry", CU_CORROBJTBL);
            return nullptr;
        }
        if (e->object == object) return e;
    }
    return nullptr;
}

VaObject *VaFindObjectEntry(VaProcessEntry *p, int object)
{
    VaObjectEntry *e = find_entry(p, object);
    return e ? e->target : nullptr;
}

// Frees the record and the cell, not the display or window the cell pointed to; drop_link must
// have closed that first. The self check turns away null and records whose self pointer is no
// longer their own address.
void VaDestroyObject(VaObject *o)
{
    if (!o || o->self != o) {
        VaError("VaDestroyObject", CU_BADADDRESS, long(o ? o->id : 0));
        return;
    }
    o->self = nullptr;
    std::free(o->handle);
    std::free(o);
}

// Unlinks and frees the entry without touching the object's link count. The bucket is worked out
// again from e->object, so that id must not change while the entry is in the table.
void VaRemoveObjectEntry(VaProcessEntry *p, VaObjectEntry *e)
{
    unsigned b = object_bucket(e->object);
    if (e->prev) {
        e->prev->next = e->next;
    } else if (p->objects[b] == e) {
        p->objects[b] = e->next;
    } else {
        VaError("VaRemoveObjectEntry", CU_NOPREVLNK, long(e->object), long(e->process));
        return;
    }
    if (e->next) e->next->prev = e->prev;
    e->self = nullptr;
    std::free(e);
}

// The caller must already have given up the object's link through drop_link, since the count is
// not changed here.
void VaDestroyObjectEntry(VaProcessEntry *p, VaObjectEntry *e)
{
    if (!e) {
        VaError("VaDestroyObjectEntry", CU_OBJDEST);
        return;
    }
    VaRemoveObjectEntry(p, e);
}

// Drops one link of an object: at the last one its display or window goes.
// True when the object itself was freed.
bool drop_link(VaObject *o)
{
    // With links at 2, the first drop leaves 1: the display stays open for the other process, its
    // terminal is flagged for redraw, and false is returned. The second drop reaches 0 and goes on
    // to the closing code below.
    if (--o->links > 0) {
        if (o->type == DsCmwindow || o->type == DsCshellWindow) {
            auto *d = static_cast<CuDisplay *>(*o->handle);
            if (d && d->tty) d->tty->redraw = 1;
        }
        return false;
    }
    if (o->type == DsCmwindow || o->type == DsCshellWindow) {
        auto *d = static_cast<CuDisplay *>(*o->handle);
        // The display's windows go with it: the character-window objects
        // that still name one of them (in any process) are left without
        // a window, so that their own DestroyWindow frees nothing twice.
        for (CuWindow *w = d->top; w; w = w->down) va_field_window_gone(w);
        // This scan has to run before close_display, because it reads the display field of each
        // window to see whether it belongs to the closing display. Objects already emptied are
        // skipped by the test on the cell.
        for (auto *bucket : process_table)
            for (VaProcessEntry *p = bucket; p; p = p->next)
                for (auto *eb : p->objects)
                    for (VaObjectEntry *e = eb; e; e = e->next) {
                        VaObject *other = e->target;
                        if (!other || other->self != other || other->type != DsCcwindow || !*other->handle) continue;
                        if (static_cast<CuWindow *>(*other->handle)->display == d) *other->handle = nullptr;
                    }
        close_display(d, 0);
    } else if (o->type == DsCcwindow) {
        // The cell is null when the window's display was closed earlier. There is then no window
        // left to delete, and just the record is freed below.
        if (auto *w = static_cast<CuWindow *>(*o->handle)) {
            va_field_window_gone(w);
            delwin(w);
        }
    }
    else
        VaError("VaDestroyWindow", CU_UNKOBJ, int(o->type));
    // Runs for an unknown type as well, after the report, so the record does not outlive its last
    // link. The caller must not use the object after a true result.
    VaDestroyObject(o);
    return true;
}

// Gives up all links of a process, closing those displays and windows that no other process still
// holds. The rebuild check waits until the whole table is empty, so it runs once and not after
// each object.
void VaDestroyObjectTable(VaProcessEntry *p)
{
    for (auto &bucket : p->objects) {
        while (VaObjectEntry *e = bucket) {
            // The entry is taken off the chain before its object is dropped, because drop_link
            // walks all the tables again when it closes a display. The new head gets a null prev
            // to keep the chain valid during that walk.
            bucket = e->next;
            if (bucket) bucket->prev = nullptr;
            if (e->target && e->target->self == e->target) drop_link(e->target);
            e->self = nullptr;
            std::free(e);
        }
    }
    check_rebuild();
}

// The process stays in process_table while its objects go. When one of its main windows closes,
// the scan in drop_link must still reach the character windows of this same process and empty
// their cells; unlinked earlier, they would keep pointers to windows that went with the display
// and delete them again.
void destroy_process_entry(VaProcessEntry *p)
{
    p->event_flags = -1;
    DsDestroyProcessTimers(p->process);
    VaDestroyObjectTable(p);
    VaProcessEntry **link = &process_table[process_bucket(p->process)];
    while (*link && *link != p) link = &(*link)->next;
    if (*link) *link = p->next;
    p->self = nullptr;
    std::free(p);
}

const char *object_type_name(int type)
{
    switch (type) {
    case DsCshellWindow: return "DsCshellWindow";
    case DsCmwindow: return "DsCmwindow";
    case DsCcwindow: return "DsCcwindow";
    default: return "unknown";
    }
}

// The range is symmetric: 40000 becomes 32767, and -32768 becomes -32767. The sum of two clipped
// values therefore still fits an int, which the column arithmetic in VaChangeCWindow depends on.
int clip16(intptr_t v) { return v < -32767 ? -32767 : v > 32767 ? 32767 : int(v); }

// The attribute of the request as a 16-bit coordinate.
int coord(int id, int fallback = 0) { return clip16(va_attr(id, fallback)); }

}  // namespace

// ------------------------------------------------------------------ tables

void VaCreateProcessEntry(int process, int event_flags)
{
    auto *p = static_cast<VaProcessEntry *>(std::calloc(1, sizeof(VaProcessEntry)));
    if (!p) return;
    p->self = p;
    p->process = process;
    p->event_flags = event_flags;
    unsigned b = process_bucket(process);
    p->next = process_table[b];
    process_table[b] = p;
}

// Makes the object and its first link. On a null result the handle still belongs to the caller,
// which has to close it, as VaCreateMainWindow and VaCreateCWindow do; on success it belongs to
// the object and goes with its last link.
VaObjectEntry *VaCreateCCTypeEntry(int process, int object, void *handle, int type)
{
    VaProcessEntry *p = VaFindProcessEntry(process);
    if (!p) {
        VaError("VaCreateCCTypeEntry", CU_UNKPROC, long(process));
        return nullptr;
    }
    auto *o = static_cast<VaObject *>(std::calloc(1, sizeof(VaObject)));
    auto *e = static_cast<VaObjectEntry *>(std::calloc(1, sizeof(VaObjectEntry)));
    auto **cell = static_cast<void **>(std::malloc(sizeof(void *)));
    // The three allocations are checked together, before anything is linked, so a partial failure
    // leaves the tables as they were. Freeing a null pointer does nothing, so it does not matter
    // which of them failed.
    if (!o || !e || !cell) {
        std::free(o);
        std::free(e);
        std::free(cell);
        return nullptr;
    }
    *cell = handle;
    *o = {o, object, type, cell, 1};
    unsigned b = object_bucket(object);
    *e = {e, process, object, o, p->objects[b], nullptr};
    if (p->objects[b]) p->objects[b]->prev = e;
    p->objects[b] = e;
    // The display or window is stamped with its process and object id, so that code starting from
    // the library's structure can name the object again, as the top window query in
    // VaGetMainWindowData does. Linking another process later does not change the stamp.
    if (type == DsCmwindow || type == DsCshellWindow) {
        auto *d = static_cast<CuDisplay *>(handle);
        d->owner = process;
        d->object = object;
    } else if (type == DsCcwindow) {
        auto *w = static_cast<CuWindow *>(handle);
        w->process = process;
        w->object = object;
    }
    return e;
}

// Gives a second process its own entry for an object the owner holds. Both entries share one
// VaObject, so the object lasts until the last of them is destroyed, whichever process goes first.
VaObjectEntry *VaLinkCCTypeEntry(int owner, int process, int object)
{
    VaProcessEntry *from = VaFindProcessEntry(owner);
    VaProcessEntry *to = VaFindProcessEntry(process);
    VaObject *o = from ? VaFindObjectEntry(from, object) : nullptr;
    if (!o || !to) {
        VaError("VaLinkCCTypeEntry", CU_CANTLINK, long(object), long(owner), long(process));
        return nullptr;
    }
    // Linking twice returns the existing entry and leaves the count alone. One DestroyWindow from
    // that process is then enough to give up its link, and the count keeps matching the number of
    // entries.
    if (VaObjectEntry *e = find_entry(to, object)) return e;   // linked already
    auto *e = static_cast<VaObjectEntry *>(std::calloc(1, sizeof(VaObjectEntry)));
    if (!e) return nullptr;
    unsigned b = object_bucket(object);
    *e = {e, process, object, o, to->objects[b], nullptr};
    if (to->objects[b]) to->objects[b]->prev = e;
    to->objects[b] = e;
    o->links++;
    return e;
}

VaObject *VaFindObjectInProcess(int process, int object)
{
    VaProcessEntry *p = VaFindProcessEntry(process);
    if (!p) {
        VaError("VaFindObjectInProcess", CU_PROCNF, long(process), long(object));
        return nullptr;
    }
    VaObject *o = VaFindObjectEntry(p, object);
    if (!o) VaError("VaFindObjectInProcess", CU_OBJNF, long(process), long(object));
    return o;
}

// Returns the cell and not its content, so the caller sees the pointer become null if the display
// closes. The cell is freed with the object, so it must not be kept beyond the object's last link.
void **VaGetCCType(int process, int object)
{
    VaObject *o = VaFindObjectInProcess(process, object);
    return o ? o->handle : nullptr;
}

int VaGetObjectType(int process, int object)
{
    VaProcessEntry *p = VaFindProcessEntry(process);
    VaObject *o = p ? VaFindObjectEntry(p, object) : nullptr;
    return o ? o->type : 0;
}

// The caller's name is passed in so that a failure is reported under the request that asked for
// the window. A missing object and an object of the wrong type give different errors, and both
// return null.
CuDisplay *VaGetMainWindow(int process, int object, const char *caller)
{
    VaProcessEntry *p = VaFindProcessEntry(process);
    VaObject *o = p ? VaFindObjectEntry(p, object) : nullptr;
    if (!o) {
        VaError(caller, CU_NOMWIN, long(object), long(process));
        return nullptr;
    }
    if (o->type != DsCmwindow && o->type != DsCshellWindow) {
        VaError(caller, CU_NOTAMWIN, long(process), long(object));
        return nullptr;
    }
    return static_cast<CuDisplay *>(*o->handle);
}

// Null has two meanings here: a failed lookup, which is reported, or an object whose window went
// with its display, which is silent because the object itself is still valid. Callers have to test
// the result in both cases.
CuWindow *VaGetCWindow(int process, int object, const char *caller)
{
    VaProcessEntry *p = VaFindProcessEntry(process);
    VaObject *o = p ? VaFindObjectEntry(p, object) : nullptr;
    if (!o) {
        VaError(caller, CU_OBJNF, long(process), long(object));
        return nullptr;
    }
    if (o->type != DsCcwindow) {
        VaError(caller, CU_NOTACWIN, long(process), long(object));
        return nullptr;
    }
    return static_cast<CuWindow *>(*o->handle);
}

// Tells whether the next DestroyWindow for this object would really close it. An unknown process
// or object gives 0, the same as an object with several links.
int VaLastCCTypeLink(int process, int object)
{
    VaProcessEntry *p = VaFindProcessEntry(process);
    VaObject *o = p ? VaFindObjectEntry(p, object) : nullptr;
    return o && o->links == 1 ? 1 : 0;
}

// An unknown process gives 0 after an error report, so the value alone does not separate it from a
// process whose flags are 0.
int VxGetProcessFlags(int process)
{
    VaProcessEntry *p = VaFindProcessEntry(process);
    if (!p) {
        VaError("VxGetProcessFlags", CU_UNKPROC, long(process));
        return 0;
    }
    return p->event_flags;
}

void VaDestroyAllProcessEntries(void)
{
    // The loop ends because destroy_process_entry unlinks the entry it is given, which moves the
    // bucket head on to the next one.
    for (auto &bucket : process_table)
        while (bucket) destroy_process_entry(bucket);
}

void VaDumpProcessTable(int extended)
{
    Log(0, "PROCESS TABLE");
    Log(0, "-------------");
    for (auto *bucket : process_table) {
        int depth = 0;
        for (VaProcessEntry *p = bucket; p; p = p->next, depth++) {
            // A bad self pointer ends just this chain, as its next field cannot be followed; the
            // dump goes on with the next bucket. The object chains below are handled the same way.
            if (p->self != p) {
                Log(0, " - previous entry corrupted - ");
                break;
            }
            Log(0, "Process %ld Depth %d", long(p->process), depth);
            Log(0, "\tevent_flags: 0%o", unsigned(p->event_flags));
            Log(0, "\ttimer_interval: %d", p->timer_interval);
            Log(0, "\ttimer_last_time: %s", p->timer_last ? "set" : "none");
            for (auto *eb : p->objects) {
                int d = 0;
                for (VaObjectEntry *e = eb; e; e = e->next, d++) {
                    if (e->self != e || !e->target || e->target->self != e->target) {
                        Log(0, "VaDumpObject");
                        break;
                    }
                    VaObject *o = e->target;
                    Log(0, "\tObject: %7ld, type: %10s, links: %2d, depth: %d", long(o->id), object_type_name(o->type),
                        o->links, d);
                    if (!extended) continue;
                    if (o->type == DsCcwindow && *o->handle) {
                        auto *w = static_cast<CuWindow *>(*o->handle);
                        Log(0, "\t\t_curl, _curc  : %3d, %3d", w->cur_row, w->cur_col);
                        Log(0, "\t\t_maxl, _maxc  : %3d, %3d", w->last_row, w->last_col);
                        Log(0, "\t\t_begl, _begc  : %3d, %3d", w->first_row, w->first_col);
                        Log(0, "\t\tflags         : 0%o", unsigned(w->mode));
                        Log(0, "\t\t_attrs        : 0%o", unsigned(w->attr));
                        Log(0, "\t\tback          : 0%o", unsigned(w->back));
                        Log(0, "\t\tcursor        : %s", w->cursor_wanted ? "ON" : "OFF");
                        Log(0, "\t\tdisplay id    : %d", w->display && w->display->tty ? w->display->tty->id : 0);
                    } else if (o->type != DsCcwindow) {
                        auto *disp = static_cast<CuDisplay *>(*o->handle);
                        Log(0, "\t\ttitle : %s", disp->title.c_str());
                        Log(0, "\t\tw_current id: %ld", long(disp->top ? disp->top->object : 0));
                        Log(0, "\t\tw_last id: %ld", long(disp->bottom ? disp->bottom->object : 0));
                        Log(0, "\t\ttty           : %s", disp->tty ? disp->tty->name.c_str() : "");
                        Log(0, "\t\tcursor        : %d", disp->cursor_wanted);
                        Log(0, "\t\tmode          : %d", disp->mode);
                    }
                }
            }
        }
    }
    Log(0, "END OF PROCESS TABLE");
}

// ------------------------------------------------------------------ processes

void VaCreateProcess(int process) { VaCreateProcessEntry(process, int(va_attr(DsNinputMask))); }

// Starts or stops a timer for the process. The start codes 1, 7, 2 and 8 are translated to the
// last argument of DsSetTimer as 2, 4, 1 and 3. Code 4 passes timer 0 whatever the request names,
// while code 5 passes the requested id.
void VaChangeProcess(int process)
{
    int code = int(va_attr(DsNtype));
    int timer = int(va_attr(DsNtimerId));
    int interval = int(va_attr(DsNinterval));
    switch (code) {
    case 1: DsSetTimer(process, timer, interval, 2); break;
    case 7: DsSetTimer(process, timer, interval, 4); break;
    case 2: DsSetTimer(process, timer, interval, 1); break;
    case 8: DsSetTimer(process, timer, interval, 3); break;
    case 4: DsKillTimer(process, 0); break;
    case 5: DsKillTimer(process, timer); break;
    case 3:
    case 6: break;
    default: VaError("VaChangeProcess", CU_UNKSW, code);
    }
    if (VaProcessEntry *p = VaFindProcessEntry(process)) {
        // Interval and time are noted for the four start codes alone, so stopping a timer leaves
        // the values of the last start in the entry and in the dump.
        if (code == 1 || code == 2 || code == 7 || code == 8) {
            p->timer_interval = interval;
            p->timer_last = DsCurrentTime();
        }
    }
}

void VaDestroyProcess(int process)
{
    // Runs before the lookup, so it is called even for a process that has no entry.
    va_process_ended(process);
    VaProcessEntry *p = VaFindProcessEntry(process);
    if (!p) return;
    destroy_process_entry(p);
    mal_collect_garbage();
}

// ------------------------------------------------------------------ main windows

void VaCreateMainWindow(int process, int object)
{
    const char *terminal = VaGetTty(int(va_attr(DsNdisplay)));
    CuDisplay *d = open_display(terminal, 0);
    if (!d) {
        // If the requested terminal cannot be opened, the window falls back to the initial one.
        // When that fails too, there is nowhere to show anything: the process is sent a kill
        // signal and the program is told to stop.
        VaError("VaCreateMainWindow", CU_CANTOPDISP, terminal, long(process), long(object));
        d = open_display(VaGetInitialTty(), 0);
        if (!d) {
            VaError("VaCreateMainWindow", CU_CANTOPDISP, VaGetInitialTty(), long(process), long(object));
            VaError("VaCreateMainWindow", CU_PROCKILLED, long(process));
            DsSendSignal(DsNkillProcess, process, 0);
            VaStopVaAndVshell(-1);
            return;
        }
    }
    intptr_t title = va_attr(DsNtitle);
    if (title) set_display_title(d, reinterpret_cast<const char *>(title));
    // Until this call succeeds no object refers to the display, so a failure has to close it here.
    if (!VaCreateCCTypeEntry(process, object, d, DsCmwindow)) {
        close_display(d, 0);
        return;
    }
    set_process(d, process);
    set_process_group(d, int(va_attr(DsNprocessGroup)));
    set_resize_callback(d, DefDisplayResizeCallback);
    if (!va_attr(DsNiconic)) put_display_on_foreground(d);
}

void VaChangeMainWindow(int process, int object)
{
    CuDisplay *d = VaGetMainWindow(process, object, "VaChangeMainWindow");
    if (!d) return;
    int code = int(va_attr(DsNtype));
    switch (code) {
    case 1: _wrebuild(d, int(va_attr(DsNattribute))); break;
    case 25:
    case 28:
    case 29:
    case 38:
    case 40:
    case 41: break;
    case 31: set_process(d, process); break;
    case 42:
        if (intptr_t t = va_attr(DsNtitle)) set_display_title(d, reinterpret_cast<const char *>(t));
        break;
    case 43: set_process_group(d, int(va_attr(DsNprocessGroup))); break;
    case 44: set_status_bar(d, 1); break;
    case 45: set_status_bar(d, 0); break;
    default: VaError("VaChangeMainWindow", CU_UNKSW, code);
    }
}

// Once past the switch a prepared reply is sent and flushed, and the failing paths send an error
// reply instead, so a requester waiting for an answer gets one whichever way the request ends.
void VaGetMainWindowData(int process, int object)
{
    CuDisplay *d = VaGetMainWindow(process, object, "VaGetMainWindowData");
    if (!d) {
        DsSendReplyError(DsMsgGetMainWindow, process, object);
        DsFlush();
        return;
    }
    CuTty *t = d->tty;
    // A display without a terminal is reported as 24 lines by 80 columns.
    int lines = t ? t->lines : 24, cols = t ? t->width : 80;
    int code = int(va_attr(DsNtype));
    // The reply holds the array by address until it is sent below.
    int32_t longs[17] = {};
    switch (code) {
    case 21: {
        int found = 0;
        // Walks from the top window down to the first one carrying an object id. Windows with id 0
        // are passed over, and the reply holds 0 if none has an id.
        for (CuWindow *w = d->top; w; w = w->down)
            if (w->object) {
                found = w->object;
                break;
            }
        DsSetReply(DsMsgGetMainWindow, process, object);
        DsSetAttribute(DsNobject, found);
        break;
    }
    case 23: {
        intptr_t size = va_attr(DsNsize);
        // The size comes from the request and sets the allocation, so it is held between 1 and
        // 16777216 bytes: 0 or a negative value becomes 1.
        if (size < 1 || size > (1 << 24)) size = size < 1 ? 1 : (1 << 24);
        CuWindow *w = nullptr;
        // Object 0 leaves the window null, and so does a failed lookup; dump_window is called with
        // null in both cases.
        if (int which = int(va_attr(DsNobject))) w = VaGetCWindow(process, which, "VaGetMainWindowData");
        char *buffer = static_cast<char *>(std::calloc(size_t(size), 1));
        if (!buffer) {
            DsSendReplyError(DsMsgGetMainWindow, process, object);
            DsFlush();
            return;
        }
        int rows = 0, columns = 0;
        dump_window(d, w, buffer, size_t(size), &rows, &columns);
        DsSetReply(DsMsgGetMainWindow, process, object);
        DsSetAttribute(DsNrows, rows);
        DsSetAttribute(DsNcolumns, columns);
        DsSetAttribute(DsNdata, buffer, int(size));
        DsSendReply();
        DsFlush();
        // The buffer is freed after the reply has been sent and flushed, since the reply was given
        // its address.
        std::free(buffer);
        return;
    }
    case 30:
        DsSetReply(DsMsgGetMainWindow, process, object);
        DsSetAttribute(DsNflags, int(va_attr(DsNflags)));
        DsSetAttribute(DsNheight, lines);
        DsSetAttribute(DsNwidth, cols);
        break;
    case 39:
        DsSetReply(DsMsgGetMainWindow, process, object);
        DsSetAttribute(DsNmode, 1);
        DsSetAttribute(DsNflags, 0);
        break;
    case 46: {
        const int32_t v[17] = {0, 0, 0, d->process, lines, cols, 24, 80, 24, 132, lines, cols, 80, 24, 132, 24,
                               t ? t->id : 0};
        // The values are copied out because v ends with this case block, while the reply is sent
        // after the switch and still needs the array then.
        std::memcpy(longs, v, sizeof longs);
        DsSetReply(DsMsgGetMainWindow, process, object);
        DsSetAttribute(DsNlongArray, longs, 17);
        break;
    }
    default:
        DsSendReplyError(DsMsgGetMainWindow, process, object);
        DsFlush();
        return;
    }
    DsSendReply();
    DsFlush();
}

void VaSetStatusField(int process, int object)
{
    CuDisplay *d = VaGetMainWindow(process, object, "VaSetStatusField");
    // A display without a status bar ignores the request silently. Field numbers run from 0 to 4,
    // and a missing text is written as an empty string.
    if (!d || !d->status) return;
    int field = int(va_attr(DsNfieldNumber));
    if (field < 0 || field > 4) {
        VaError("VaSetStatusField", CU_ILLFIELD, field);
        return;
    }
    intptr_t text = va_attr(DsNstring);
    set_status_field(d->status, field, text ? reinterpret_cast<const char *>(text) : "");
}

// ------------------------------------------------------------------ character windows

void VaCreateCWindow(int process, int object)
{
    // Geometry from the VM: beyond the 16-bit fields, or a window too large
    // to allocate, gets the defaults like a negative value.
    constexpr intptr_t kMax = 32767, kMaxCells = intptr_t(1) << 22;
    intptr_t col = va_attr(DsNcolumn), row = va_attr(DsNrow);
    intptr_t cols = va_attr(DsNcolumns), rows = va_attr(DsNrows);
    if (col < 0 || col > kMax) {
        VaError("VaCreateCWindow", CU_BADPARM, CU_COL, int(clip16(col)), 0);
        col = 0;
    }
    if (row < 0 || row > kMax) {
        VaError("VaCreateCWindow", CU_BADPARM, CU_ROW, int(clip16(row)), 0);
        row = 0;
    }
    // A bad width becomes what is left of an 80-column line: column 10 gives 70 columns. From
    // column 80 onwards the result is 1, so the width never falls to zero or below.
    if (cols < 1 || cols > kMax) {
        intptr_t d = col < 80 ? 80 - col : 1;
        VaError("VaCreateCWindow", CU_BADPARM, CU_COLS, int(clip16(cols)), int(d));
        cols = d;
    }
    // The product is tested last, when both factors are known to be at most 32767, so it cannot
    // overflow. A request for 3000 rows by 2000 columns makes 6000000 cells, over the limit of
    // 4194304, and at row 4 the height becomes 20.
    if (rows < 1 || rows > kMax || rows * cols > kMaxCells) {
        intptr_t d = row < 24 ? 24 - row : 1;
        VaError("VaCreateCWindow", CU_BADPARM, CU_ROWS, int(clip16(rows)), int(d));
        rows = d;
    }
    if (rows * cols > kMaxCells) {
        intptr_t d = col < 80 ? 80 - col : 1;
        VaError("VaCreateCWindow", CU_BADPARM, CU_COLS, int(clip16(cols)), int(d));
        cols = d;
    }
    // Colours are reduced to 0 to 7 by their low three bits, so 9 becomes 1. They apply to windows
    // made directly on a display; subwin gets none.
    int fg = int(va_attr(DsNforeground, 7)) & 7, bg = int(va_attr(DsNbackground)) & 7;
    CuWindow *w = nullptr;
    int kind = int(va_attr(DsNtype, 1));
    switch (kind) {
    case 1: {
        VaProcessEntry *p = VaFindProcessEntry(process);
        int parent = int(va_attr(DsNparent));
        // The parent must be a main window that this same process holds, either as its creator or
        // through a link. A parent known to another process alone is refused.
        VaObject *o = p ? VaFindObjectEntry(p, parent) : nullptr;
        if (!o || (o->type != DsCmwindow && o->type != DsCshellWindow)) {
            VaError("VaCreateCWindow", CU_POERR1, long(process), long(object), CU_NOPARDISP);
            return;
        }
        w = __newwin(static_cast<CuDisplay *>(*o->handle), int(rows), int(cols), int(row), int(col), fg, bg);
        VaCloseIntro();
        break;
    }
    case 2: {
        CuWindow *context = VaGetCWindow(process, int(va_attr(DsNcontext)), "VaCreateCWindow");
        if (!context) return;
        w = subwin(context, int(rows), int(cols), int(row), int(col));
        break;
    }
    case 3: VaError("VaCreateCWindow", CU_FWINNOTSUPP, long(process)); return;
    default: VaError("VaCreateCWindow", CU_POERR2, long(process), long(object), CU_UNKTYPE, kind); return;
    }
    // A window that could not be made names no object.
    if (!w) return;
    // Without an entry no later request could reach the window, so it is deleted at once.
    if (!VaCreateCCTypeEntry(process, object, w, DsCcwindow)) delwin(w);
}

void VaChangeCWindow(int process, int object)
{
    CuWindow *w = VaGetCWindow(process, object, "VaChangeCWindow");
    if (!w) return;
    int code = int(va_attr(DsNtype));
    switch (code) {
    case 2: cl_screen(w, coord(DsNcolumn), coord(DsNrow), coord(DsNcolumns), coord(DsNrows)); break;
    case 5: set_color(w, int(va_attr(DsNforeground))); break;
    case 6: set_back(w, int(va_attr(DsNbackground))); break;
    case 7:
        wcursor(w, 0);
        // The flush follows the cursor change directly, so the change does not wait in the
        // terminal's output for a later request.
        if (w->display && w->display->tty) tty_flush(w->display->tty);
        break;
    case 8:
        wcursor(w, 1);
        if (w->display && w->display->tty) tty_flush(w->display->tty);
        break;
    case 9: wmove(w, coord(DsNrow), coord(DsNcolumn)); break;
    case 10: wbeep(w); break;
    case 12: wtab(w, coord(DsNcolumn)); break;
    case 13: wclrtoeol(w); break;
    case 14: wattron(w, uint32_t(va_attr(DsNattribute))); break;
    case 15: wattroff(w, uint32_t(va_attr(DsNattribute))); break;
    case 16: wattrset(w, uint32_t(va_attr(DsNattribute))); break;
    case 17: cf_on(w, int(va_attr(DsNattribute))); break;
    case 19: wclrtobot(w); break;
    case 20: {
        // The request gives a start and a count, and the calls below take a start and an end:
        // column 5 with 10 columns gives 5 and 15.
        int row = coord(DsNrow), from = coord(DsNcolumn), to = from + coord(DsNcolumns);
        uint32_t bits = uint32_t(va_attr(DsNattribute));
        switch (int(va_attr(DsNmode))) {
        case 1: cf_on_from_to(w, row, from, to, bits); break;
        case 2: cf_off_from_to(w, row, from, to, bits); break;
        case 3: cf_switch_from_to(w, row, from, to, bits); break;
        default: break;
        }
        break;
    }
    case 22: {
        int other = int(va_attr(DsNobject));
        CuWindow *source = VaGetCWindow(process, other, "VaChangeCWindow");
        if (source) woverlay(w, source);
        break;
    }
    case 24: break;
    case 25: {
        intptr_t rows = va_attr(DsNrows), cols = va_attr(DsNcolumns);
        // Unlike creation, a bad size is not replaced by a default: it is reported with the
        // current number of rows and the window keeps its size.
        if (rows < 1 || cols < 1 || rows > 32767 || cols > 32767 || rows * cols > (intptr_t(1) << 22)) {
            VaError("VaChangeCWindow", CU_BADPARM, CU_ROWS, int(clip16(rows)), w->last_row + 1);
            break;
        }
        c_size_window(w, int(rows), int(cols));
        break;
    }
    case 26: scroll_oke(w, 1); break;
    case 27: scroll_oke(w, 0); break;
    case 47: break;
    default: VaError("VaChangeCWindow", CU_POERR2, long(process), long(object), CU_UNKTYPE, code);
    }
}

void VaGetCWindowData(int process, int object)
{
    CuWindow *w = VaGetCWindow(process, object, "VaGetCWindowData");
    int code = int(va_attr(DsNtype));
    if (w && code == 11) {
        int row, col;
        getlc(w, &row, &col);
        DsSetReply(DsMsgGetCWindow, process, object);
        DsSetAttribute(DsNrow, row);
        DsSetAttribute(DsNcolumn, col);
    } else if (w && code == 30) {
        DsSetReply(DsMsgGetCWindow, process, object);
        // last_row and last_col are indexes counted from 0, so one is added to get sizes: a last
        // row of 23 means 24 rows.
        DsSetAttribute(DsNrows, w->last_row + 1);
        DsSetAttribute(DsNcolumns, w->last_col + 1);
    } else {
        DsSendReplyError(DsMsgGetCWindow, process, object);
        DsFlush();
        return;
    }
    DsSendReply();
    DsFlush();
}

// The same request code means different things for the two kinds of object, so the type is looked
// up first. Code 36, for example, brings a display to the foreground and rebuilds it, but for a
// character window it makes that window the first one.
void VaChangeWindow(int process, int object)
{
    int code = int(va_attr(DsNtype));
    int type = VaGetObjectType(process, object);
    if (type == DsCmwindow || type == DsCshellWindow) {
        CuDisplay *d = VaGetMainWindow(process, object, "VaChangeWindow");
        if (!d) return;
        switch (code) {
        case 1:
        case 32:
        case 33:
        case 34:
        case 35:
        case 37: break;
        case 36:
            put_display_on_foreground(d);
            _wrebuild(d, 1);
            break;
        default: VaError("VaChangeWindow", CU_POERR2, long(process), long(object), CU_UNKTYPE, code);
        }
    } else if (type == DsCcwindow) {
        CuWindow *w = VaGetCWindow(process, object, "VaChangeWindow");
        if (!w) return;
        switch (code) {
        case 1: wrefresh(w); break;
        case 32: break;
        case 33: reset_mode(w, W_HIDDEN); break;
        case 34: set_mode(w, W_HIDDEN); break;
        case 35: make_last_window(w); break;
        case 36: make_first_window(w, 1); break;
        case 37:
            // A window that is not on top may be partly covered, so its whole display is rebuilt.
            // The top window can be refreshed alone.
            if (w->display && w->display->top && w->display->top->object != w->object)
                _wrebuild(w->display, 0);
            else
                wrefresh(w);
            break;
        default: VaError("VaChangeWindow", CU_POERR2, long(process), long(object), CU_UNKTYPE, code);
        }
    } else {
        VaError("VaChangeWindow", CU_UNKOBJ, type);
    }
}

void VaGetWindow(int process, int object)
{
    int code = int(va_attr(DsNtype));
    int type = VaGetObjectType(process, object);
    if (type == DsCcwindow && code == 46) {
        CuWindow *w = VaGetCWindow(process, object, "VaGetWindow");
        if (w) {
            // The array gives columns before rows, both for the cursor and for the last position.
            // It is sent inside this block because the reply refers to it by address.
            int32_t v[8] = {w->display && w->display->tty ? w->display->tty->id : 0, w->cur_col, w->cur_row,
                            w->last_col, w->last_row, 0, 0, 0};
            DsSetReply(DsMsgGetWindow, process, object);
            DsSetAttribute(DsNlongArray, v, 8);
            DsSendReply();
            DsFlush();
            return;
        }
    }
    VaError("VaGetWindow", CU_UNKTYPE, type);
    DsSendReplyError(DsMsgGetWindow, process, object);
    DsFlush();
}

int VaDestroyWindow(int process, int object)
{
    VaProcessEntry *p = VaFindProcessEntry(process);
    VaObjectEntry *e = p ? find_entry(p, object) : nullptr;
    if (!e || !e->target) {
        VaError("VaDestroyWindow", CU_OBJNF, long(process), long(object));
        return 0;
    }
    // The object's link goes first, while the entry still names it, and then the entry itself. The
    // target is cleared in between because drop_link may have freed the object. The rebuild check
    // comes last, when the tables no longer hold the entry.
    drop_link(e->target);
    e->target = nullptr;
    VaDestroyObjectEntry(p, e);
    check_rebuild();
    return 1;
}

void VaReuseWindow(int process, int object)
{
    int owner = int(va_attr(DsNprocess));
    VaProcessEntry *p = VaFindProcessEntry(owner);
    // The owner is checked here so that a missing object is reported as not found.
    // VaLinkCCTypeEntry still reports the case where the requesting process itself has no entry.
    if (!p || !VaFindObjectEntry(p, object)) {
        VaError("VaReuseWindow", CU_OBJNF, long(owner), long(object));
        return;
    }
    VaLinkCCTypeEntry(owner, process, object);
}

// ------------------------------------------------------------------ drawing

void VaPrintString(int process, int object)
{
    CuWindow *w = VaGetCWindow(process, object, "VaPrintString");
    if (!w) return;
    intptr_t text = va_attr(DsNstring);
    // The request's attribute holds for this string alone: the window's own attribute word is put
    // back afterwards. The cursor is not restored, so it stays where the text left it.
    uint32_t saved = w->attr;
    wset_attr_and_color(w, uint32_t(va_attr(DsNattribute)));
    wmove(w, coord(DsNy), coord(DsNx));
    if (text) waddstr(w, reinterpret_cast<const char *>(text));
    w->attr = saved;
}

void VaPrintPrimitive(int process, int object)
{
    CuWindow *w = VaGetCWindow(process, object, "VaPrintPrimitive");
    if (!w) return;
    intptr_t data = va_attr(DsNdata);
    int size = DsGetAttributeSize(DsNdata);
    // The data is passed on with the size of the attribute as it arrived, and an empty or missing
    // block draws nothing.
    if (data && size > 0) VaCWinPrimitive(w, reinterpret_cast<const unsigned char *>(data), size);
}

void VaDrawCPrim(int process, int object)
{
    CuWindow *w = VaGetCWindow(process, object, "VaDrawCPrim");
    if (!w) return;
    int code = int(va_attr(DsNtype));
    // Position and size are read and clipped for all codes, although the frame drawn by code 20
    // does not use them.
    int x = coord(DsNx), y = coord(DsNy), width = coord(DsNwidth), height = coord(DsNheight);
    intptr_t attribute = va_attr(DsNattribute);
    switch (code) {
    case 2: draw_line(w, x, y, width, height, uint32_t(attribute)); break;
    case 5: box(w, x, y, width, height, int(attribute)); break;
    // The VM sends the box type as the code feature (1 draws the frame,
    // another type only recolours it) and the frame's colour word as the
    // attribute.
    case 20: runtime_box(w, uint32_t(attribute), int(va_attr(DsNcodeFeature))); break;
    default: VaError("VaDrawCPrim", CU_UNKSW, code);
    }
}
