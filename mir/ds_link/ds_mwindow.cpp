// Main-window state and window queries (see ds_mwindow.h).
#include "mir/ds_link/ds_mwindow.h"

#include <cstring>
#include <unistd.h>

#include "headers/ds_proto.h"
#include "lib/ds_1/ds_request.h"
#include "lib/mb/zss_locale.h"
#include "mir/ds_link/ds_dispatch.h"
#include "mir/ds_link/ds_server.h"
#include "mir/ds_link/ds_vm.h"

namespace {

// Sets and queries the state of windows on the display server, using one request form for a
// character server and another for the rest. The waiting queries send their request and stay in
// blocking_reply until it is answered. The polling ones pass theirs to ds_request_reply and are
// called again while CPU_INPUT_WAIT or CPU_REPLY_WAIT is set, which tells the repeated call not to
// build the request anew. Answers are read by attribute id once the status is 1. Outside a
// character server, size calls first ask for the window's mode, which decides between cells and
// pixels.
constexpr int kMainWindowAttributes = 17;
constexpr int kWindowAttributes = 8;
// Object classes of windows.
constexpr int kCharacterWindow = 3, kGraphicWindow = 4;

bool sending() { return ds_server_is_running == 1 && ds_user_pref.server_type != DS_SERVER_NONE; }
bool character_server() { return ds_user_pref.server_type == DS_SERVER_CHARACTER; }

// An attribute missing from the reply reads as 0.
int value_of(int pid, int id)
{
    intptr_t v = 0;
    DsGetAttribute(pid, id, &v);
    return int(v);
}

// Flushes first, since the server cannot answer a request still held on this side. It then polls
// every 500 microseconds, and gives -1 if the server stops running so that the loop cannot last
// for ever.
int blocking_reply(int pid)
{
    ds_flush();
    for (;;) {
        int status = DsNextReply(pid);
        if (status != 0) return status;
        if (ds_server_is_running != 1) return -1;
        usleep(500);
    }
}

// Only starts the request; the caller adds its attributes and sends it. A character server is told
// the operation by `sub`, the others by the attributes that follow.
void change_mwindow(int pid, int window, int sub)
{
    if (character_server()) {
        DsSetRequest(DsMsgChangeMainWindow, pid, window);
        DsSetAttribute(DsNtype, sub);
    } else {
        DsSetRequest(DsMsgChangeObject, pid, window);
    }
}

// The query counterpart of change_mwindow, likewise left open for the caller to complete.
void get_mwindow(int pid, int window, int sub)
{
    if (character_server()) {
        DsSetRequest(DsMsgGetMainWindow, pid, window);
        DsSetAttribute(DsNtype, sub);
    } else {
        DsSetRequest(DsMsgGetObject, pid, window);
    }
}

// The size request's attributes by flags and mode, for the requests of a
// pixel server; the mode comes from a blocking query first.
bool size_attributes(int pid, int window, int flags, int *width_id, int *height_id)
{
    int mode = 0;
    // This query builds and sends a request of its own, so it must be finished before the caller
    // starts the size request.
    if (ds_get_wait_mwindow_mode(pid, window, &mode) != 1) return false;
    *width_id = ds_size_width_attribute(flags, mode);
    *height_id = ds_size_height_attribute(flags, mode);
    return true;
}

void build_size_query(int pid, int window, int flags, int width_id, int height_id)
{
    get_mwindow(pid, window, 30);
    DsSetAttribute(DsNflags, flags);
    // Here the attributes only name what is wanted, and their value 0 is a placeholder. An id of 0
    // means that the flags chose no size in that direction.
    if (!character_server()) {
        if (width_id) DsSetAttribute(width_id, 0);
        if (height_id) DsSetAttribute(height_id, 0);
        DsSetAttribute(DsNmode, 0);
    }
}

void read_size(int pid, int *flags, int *width, int *height, int width_id, int height_id)
{
    // A character server answers under these two ids whichever size the flags asked for.
    if (character_server()) {
        width_id = DsNwidth;
        height_id = DsNheight;
    }
    intptr_t v = 0;
    // The caller's flags are kept when the reply has none.
    if (DsGetAttribute(pid, DsNflags, &v)) *flags = int(v);
    *width = width_id ? value_of(pid, width_id) : 0;
    *height = height_id ? value_of(pid, height_id) : 0;
}

// Copies a long-array answer of at most `room` words.
int long_array(int pid, int32_t *list, int room)
{
    intptr_t v = 0;
    if (!DsGetAttribute(pid, DsNlongArray, &v) || !v) return 0;
    int n = DsGetAttributeSize(pid, DsNlongArray);
    // The count comes from the reply, so it is held to the caller's room, and a negative one to 0
    // before it becomes an unsigned copy length.
    if (n > room) n = room;
    if (n < 0) n = 0;
    std::memcpy(list, reinterpret_cast<const int32_t *>(v), sizeof(int32_t) * size_t(n));
    return n;
}

// The width and height pair ids per size bit, in the order that counts.
struct SizeChoice {
    int bit;
    int cells, pixels;
};
constexpr SizeChoice width_choices[] = {
    {DS_SIZE_WIDTH, DsNcolumns, DsNwidth},
    {DS_SIZE_MAX_WIDTH, DsNmaxColumns, DsNmaxWidth},
    {DS_SIZE_MIN_WIDTH, DsNminColumns, DsNminWidth},
};
constexpr SizeChoice height_choices[] = {
    {DS_SIZE_HEIGHT, DsNrows, DsNheight},
    {DS_SIZE_MAX_HEIGHT, DsNmaxRows, DsNmaxHeight},
    {DS_SIZE_MIN_HEIGHT, DsNminRows, DsNminHeight},
};

// The first table entry whose bit is set wins. Flags with both DS_SIZE_MAX_WIDTH and
// DS_SIZE_MIN_WIDTH give DsNmaxColumns in mode 1 and DsNmaxWidth in any other mode; no matching
// bit gives 0.
template <size_t N> int choose(const SizeChoice (&choices)[N], int flags, int mode)
{
    for (const SizeChoice &c : choices)
        if (flags & c.bit) return mode == 1 ? c.cells : c.pixels;
    return 0;
}

// The 17 attributes of a main window's list, in its order.
constexpr int mwindow_list_ids[kMainWindowAttributes] = {
    DsNmode,      DsNflags,     DsNbackground, DsNprocessGroup, DsNrows,      DsNcolumns,
    DsNminRows,   DsNminColumns, DsNmaxRows,   DsNmaxColumns,   DsNwidth,     DsNheight,
    DsNminWidth,  DsNminHeight, DsNmaxWidth,   DsNmaxHeight,    DsNdisplay,
};

}  // namespace

int ds_size_width_attribute(int flags, int mode) { return choose(width_choices, flags, mode); }
int ds_size_height_attribute(int flags, int mode) { return choose(height_choices, flags, mode); }

void ds_set_mwindow_mode(int pid, int window, int mode, int flags)
{
    if (!sending()) return;
    change_mwindow(pid, window, 38);
    DsSetAttribute(DsNmode, mode);
    DsSetAttribute(DsNflags, flags);
    DsSendRequest();
    ds_flush();
}

void ds_set_mwindow_size(int pid, int window, int flags, int width, int height)
{
    if (!sending()) return;
    // A character server gets the flags and both sizes as they are. For the others the flags are
    // not sent but pick the attributes, after a mode query that blocks; if that query fails,
    // nothing is changed.
    if (character_server()) {
        change_mwindow(pid, window, 25);
        DsSetAttribute(DsNflags, flags);
        DsSetAttribute(DsNwidth, width);
        DsSetAttribute(DsNheight, height);
        DsSendRequest();
        return;
    }
    int width_id = 0, height_id = 0;
    if (!size_attributes(pid, window, flags, &width_id, &height_id)) return;
    DsSetRequest(DsMsgChangeObject, pid, window);
    if (width_id) DsSetAttribute(width_id, width);
    if (height_id) DsSetAttribute(height_id, height);
    DsSendRequest();
}

void ds_set_status_bar(int pid, int window, int on)
{
    if (!sending() || !character_server()) return;
    change_mwindow(pid, window, on ? 44 : 45);
    DsSendRequest();
    ds_flush();
}

void ds_status_field(int pid, int window, int number, const char *text)
{
    if (!sending()) return;
    // Right-to-left locales mirror the fields: 1 becomes 3, 2 stays and 3 becomes 1.
    if (locale.locale_flags & ZSS_LOCALE_RTL) number = 4 - number;
    DsSetRequest(DsMsgSetStatusField, pid, window);
    DsSetAttribute(DsNfieldNumber, number);
    DsSetAttribute(DsNstring, text ? text : "");
    DsSendRequest();
}

// The result 0 covers both "no reply yet" and failure; a caller tells them apart by
// CPU_INPUT_WAIT, not by the result. The outputs are written only when it is 1.
int ds_get_mwindow_mode(int pid, int window, int *mode, int *flags)
{
    if (!sending()) return 0;
    if (!(ds_vm_cpu_status() & CPU_INPUT_WAIT)) {
        get_mwindow(pid, window, 39);
        if (!character_server()) {
            DsSetAttribute(DsNmode, 0);
            DsSetAttribute(DsNflags, 0);
        }
    }
    int status = ds_request_reply(CPU_INPUT_WAIT);
    if (status != 1) return 0;
    *mode = value_of(pid, DsNmode);
    *flags = value_of(pid, DsNflags);
    return 1;
}

int ds_get_wait_mwindow_mode(int pid, int window, int *mode)
{
    if (!sending()) return -1;
    get_mwindow(pid, window, 39);
    if (!character_server()) DsSetAttribute(DsNmode, 0);
    DsSendRequest();
    if (blocking_reply(pid) != 1) return -1;
    *mode = value_of(pid, DsNmode);
    return 1;
}

int ds_get_mwindow_size(int pid, int window, int *flags, int *width, int *height)
{
    // Static because the reply is read in a later call than the one that chose the ids, and it
    // must be read with those same ids.
    static int width_id = 0, height_id = 0;   // of the query in progress
    if (!sending()) return -1;
    if (!(ds_vm_cpu_status() & CPU_INPUT_WAIT)) {
        width_id = height_id = 0;
        // Even this polling query blocks for the mode before its own request is built.
        if (!character_server() && !size_attributes(pid, window, *flags, &width_id, &height_id)) return -1;
        build_size_query(pid, window, *flags, width_id, height_id);
    }
    int status = ds_request_reply(CPU_INPUT_WAIT);
    if (status == 1) read_size(pid, flags, width, height, width_id, height_id);
    return status;
}

// Success is 0 here, unlike ds_get_mwindow_size, which gives 1.
int ds_get_wait_mwindow_size(int pid, int window, int *flags, int *width, int *height)
{
    if (!sending()) return -1;
    int width_id = 0, height_id = 0;
    if (!character_server() && !size_attributes(pid, window, *flags, &width_id, &height_id)) return -1;
    build_size_query(pid, window, *flags, width_id, height_id);
    DsSendRequest();
    if (blocking_reply(pid) != 1) return -1;
    read_size(pid, flags, width, height, width_id, height_id);
    return 0;
}

// The list needs room for 17 words. Both kinds of server fill it, one with a ready array and the
// other attribute by attribute in the order of mwindow_list_ids.
int ds_get_mwindow_attributes(int pid, int window, int *count, int32_t *list)
{
    *count = 0;
    if (!sending()) return -1;
    if (!(ds_vm_cpu_status() & CPU_REPLY_WAIT)) {
        get_mwindow(pid, window, 46);
        if (!character_server())
            for (int id : mwindow_list_ids) DsSetAttribute(id, 0);
    }
    int status = ds_request_reply(CPU_REPLY_WAIT);
    if (status != 1) return status;
    if (character_server()) {
        *count = long_array(pid, list, kMainWindowAttributes);
    } else {
        for (int i = 0; i < kMainWindowAttributes; i++) list[i] = value_of(pid, mwindow_list_ids[i]);
        *count = kMainWindowAttributes;
    }
    return 1;
}

// The list needs room for 17 words although other servers fill only 8, because a character
// server's array is copied up to the main-window length.
int ds_get_window_attributes(int pid, int window, int *count, int32_t *list)
{
    static int kind = 0;   // the class of the window being asked
    *count = 0;
    if (!sending()) return -1;
    if (character_server()) {
        if (!(ds_vm_cpu_status() & CPU_REPLY_WAIT)) {
            DsSetRequest(DsMsgGetWindow, pid, window);
            DsSetAttribute(DsNtype, 46);
        }
        int status = ds_request_reply(CPU_REPLY_WAIT);
        if (status == 1) *count = long_array(pid, list, kMainWindowAttributes);
        return status;
    }
    if (!(ds_vm_cpu_status() & CPU_REPLY_WAIT)) {
        DsSetRequest(DsMsgGetObject, pid, window);
        DsSetAttribute(DsNobjectType, 0);
        DsSendRequest();
        // The class must be known before the real query is built, since graphic and character
        // windows have different geometry attributes. A window of another class ends the call with
        // -1.
        kind = blocking_reply(pid) == 1 ? value_of(pid, DsNobjectType) : 0;
        if (kind != kCharacterWindow && kind != kGraphicWindow) return -1;
        DsSetRequest(DsMsgGetObject, pid, window);
        DsSetAttribute(DsNparent, 0);
        DsSetAttribute(DsNobjectType, 0);
        if (kind == kGraphicWindow) {
            for (int id : {DsNx, DsNy, DsNwidth, DsNheight, DsNborderWidth}) DsSetAttribute(id, 0);
        } else {
            for (int id : {DsNrow, DsNcolumn, DsNrows, DsNcolumns}) DsSetAttribute(id, 0);
        }
        DsSetAttribute(DsNbackground, 0);
        DsSetAttribute(DsNeventMask, 0);
    }
    int status = ds_request_reply(CPU_REPLY_WAIT);
    if (status != 1) return status;
    // The class is taken again from this reply, so the layout below matches the answer being read.
    kind = value_of(pid, DsNobjectType);
    if (kind != kCharacterWindow && kind != kGraphicWindow) return -1;
    list[0] = value_of(pid, DsNparent);
    if (kind == kGraphicWindow) {
        const int ids[] = {DsNx, DsNy, DsNwidth, DsNheight, DsNborderWidth};
        for (int i = 0; i < 5; i++) list[1 + i] = value_of(pid, ids[i]);
    } else {
        // Column comes before row to line up with x and y in the graphic layout, and columns
        // before rows with width and height. Slot 5, the border width there, is 0 here, so the
        // background and event mask keep the same places.
        const int ids[] = {DsNcolumn, DsNrow, DsNcolumns, DsNrows};
        for (int i = 0; i < 4; i++) list[1 + i] = value_of(pid, ids[i]);
        list[5] = 0;
    }
    list[6] = value_of(pid, DsNbackground);
    list[7] = value_of(pid, DsNeventMask);
    *count = kWindowAttributes;
    return 1;
}

void ds_refresh(int pid, int window)
{
    if (!sending()) return;
    // A character server takes the refresh as a window change with a type, the others as a state
    // set on the object.
    if (character_server()) {
        DsSetRequest(DsMsgChangeWindow, pid, window);
        DsSetAttribute(DsNtype, 1);
    } else {
        DsSetRequest(DsMsgChangeObject, pid, window);
        DsSetAttribute(DsNsetState, 11);
    }
    DsSendRequest();
    ds_flush();
}

void ds_set_option_mask(int, int, int) {}
void ds_clear_option_mask(int, int, int) {}
