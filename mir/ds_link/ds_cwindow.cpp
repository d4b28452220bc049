// Character windows and the shared window state operations used by the
// screen built-ins.
#include "mir/ds_link/ds_cwindow.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "headers/ds_proto.h"
#include "lib/ds_1/ds_request.h"
#include "mir/ds_link/ds_dispatch.h"
#include "mir/ds_link/ds_process.h"
#include "mir/ds_link/ds_server.h"
#include "mir/ds_link/ds_vm.h"

namespace {

// Without a display the void operations do nothing, while functions with a result return 0 or -1,
// except ds_wprintw(), ds_keyin() and ds_transform_key(), whose results do not depend on this
// test.
bool sending() { return ds_server_is_running == 1 && ds_user_pref.server_type != DS_SERVER_NONE; }
// Decides between two request forms for the same operation: a character server gets a
// sub-operation number in DsNtype, other servers get an object attribute such as DsNsetState.
bool character_server() { return ds_user_pref.server_type == DS_SERVER_CHARACTER; }

// One ChangeCWindow request with its sub-operation; false without a display.
bool change(int pid, int window, int sub)
{
    if (!sending()) return false;
    // The request is still open when this returns true: the caller adds its attributes and must
    // then call send(). After false no request was started, so nothing may be added.
    DsSetRequest(DsMsgChangeCWindow, pid, window);
    DsSetAttribute(DsNtype, sub);
    return true;
}

// Ends the open request. With flush, ds_flush() follows at once, as the cursor, move and resize
// operations ask for; plain output passes false.
void send(bool flush)
{
    DsSendRequest();
    if (flush) ds_flush();
}

void simple(int pid, int window, int sub, bool flush)
{
    if (change(pid, window, sub)) send(flush);
}

void with_attribute(int pid, int window, int sub, int id, int value, bool flush = false)
{
    if (!change(pid, window, sub)) return;
    DsSetAttribute(id, value);
    send(flush);
}

void from_to(int pid, int window, int row, int column, int columns, int attribute, int mode)
{
    // Three operations share sub-operation 20 and differ only in mode: 1 switches on, 2 switches
    // off, 3 is ds_switch_attribute().
    if (!change(pid, window, 20)) return;
    DsSetAttribute(DsNrow, row);
    DsSetAttribute(DsNcolumn, column);
    DsSetAttribute(DsNcolumns, columns);
    DsSetAttribute(DsNmode, mode);
    DsSetAttribute(DsNattribute, attribute);
    send(false);
}

// The sub numbers belong to DsMsgDrawCPrim and are separate from those of change(): 5 is a box
// here but the foreground colour there.
void prim(int pid, int window, int sub, int x, int y, int width, int height, int attribute)
{
    if (!sending()) return;
    DsSetRequest(DsMsgDrawCPrim, pid, window);
    DsSetAttribute(DsNtype, sub);
    DsSetAttribute(DsNx, x);
    DsSetAttribute(DsNy, y);
    DsSetAttribute(DsNwidth, width);
    DsSetAttribute(DsNheight, height);
    DsSetAttribute(DsNattribute, attribute);
    send(false);
}

// Waits with the whole VM for the reply of pid's request: its status.
int blocking_reply(int pid)
{
    // The request must be on its way before the loop starts to wait for its answer.
    ds_flush();
    for (;;) {
        // 0 means that no reply has come yet. There is no time limit: the loop ends only with a
        // reply or, as -1, when the server is no longer running. Callers take 1 as success.
        int status = DsNextReply(pid);
        if (status != 0) return status;
        if (ds_server_is_running != 1) return -1;
        // Pauses 500 microseconds between polls so that the wait does not keep the processor busy.
        usleep(500);
    }
}

int attribute_of(int pid, int id)
{
    // Preset so that the result is defined even if the call stores nothing. The result is narrowed
    // to int, so this suits numbers only; ds_dump_window() fetches its data pointer itself.
    intptr_t value = 0;
    DsGetAttribute(pid, id, &value);
    return int(value);
}

// The window-state sub-operations shared by every window kind.
void window_state(int pid, int window, int character_sub, int set_state)
{
    // Callers pass both encodings of one operation and the server type picks one. Mapping a
    // window, for example, is sub-operation 33 on a character server and state 1 elsewhere.
    if (!sending()) return;
    if (character_server()) {
        DsSetRequest(DsMsgChangeWindow, pid, window);
        DsSetAttribute(DsNtype, character_sub);
    } else {
        DsSetRequest(DsMsgChangeObject, pid, window);
        DsSetAttribute(DsNsetState, set_state);
    }
    send(false);
}

// Starts the creation request shared by the three window kinds and returns the new id with the
// request still open, so that the caller can add its own attributes and send it. 0 means that
// there is no display and no request was started.
int create(int pid, int parent, int type, int context, int rows, int columns, int row, int column)
{
    if (!sending()) return 0;
    int id = DsAllocID();
    DsSetRequest(DsMsgCreateCWindow, pid, id);
    DsSetAttribute(DsNparent, parent);
    // Type 1 has no context; the 0 that ds_newwin() passes is only a placeholder and is not sent.
    if (type != 1) DsSetAttribute(DsNcontext, context);
    DsSetAttribute(DsNtype, type);
    DsSetAttribute(DsNcolumn, column);
    DsSetAttribute(DsNrow, row);
    DsSetAttribute(DsNcolumns, columns);
    DsSetAttribute(DsNrows, rows);
    return id;
}

}  // namespace

int ds_newwin(int pid, int parent, int rows, int columns, int row, int column, int foreground, int background)
{
    int id = create(pid, parent, 1, 0, rows, columns, row, column);
    // Without an id no request is open, so the attributes below must not be set.
    if (!id) return 0;
    DsSetAttribute(DsNforeground, foreground);
    DsSetAttribute(DsNbackground, background);
    send(false);
    return id;
}

int ds_subwin(int pid, int parent, int context, int rows, int columns, int row, int column)
{
    int id = create(pid, parent, 2, context, rows, columns, row, column);
    if (!id) return 0;
    DsSetAttribute(DsNborderWidth, 0);
    send(false);
    return id;
}

int ds_framewin(int pid, int parent, int context, int rows, int columns, int row, int column, int frame_y,
                int frame_x)
{
    // Type 3 differs from the type 2 of ds_subwin() in also carrying a frame position, sent as x
    // and y next to the row and column.
    int id = create(pid, parent, 3, context, rows, columns, row, column);
    if (!id) return 0;
    DsSetAttribute(DsNborderWidth, 0);
    DsSetAttribute(DsNx, frame_x);
    DsSetAttribute(DsNy, frame_y);
    send(false);
    return id;
}

void ds_wrefresh(int pid, int window, int kind)
{
    if (!sending()) return;
    if (character_server()) {
        DsSetRequest(DsMsgChangeWindow, pid, window);
        DsSetAttribute(DsNtype, kind);
    } else {
        DsSetRequest(DsMsgChangeObject, pid, window);
        // Here kind is reduced to two states: 37 gives 3 and every other value 11. A character
        // server gets kind unchanged.
        DsSetAttribute(DsNsetState, kind == 37 ? 3 : 11);
    }
    DsSendRequest();
    // This second request depends on the flag and on kind 1, not on the server type, and follows
    // the refresh itself. One flush below covers both.
    if ((ds_user_pref.server_flags & 0x10) && kind == 1) {
        DsSetRequest(DsMsgChangeObject, pid, window);
        DsSetAttribute(DsNsetState, 6);
        DsSendRequest();
    }
    ds_flush();
}

void ds_print_primitive(int pid, int window, const char *text, int length)
{
    // A negative length is refused, but 0 still sends a request with empty data.
    if (!sending() || length < 0) return;
    DsSetRequest(DsMsgPrintPrimitive, pid, window);
    // The length goes along explicitly, so the text needs no terminating zero; ds_waddch() relies
    // on this when it passes the address of a single char.
    DsSetAttribute(DsNdata, text ? text : "", length);
    send(false);
}

void ds_waddstr(int pid, int window, const char *text)
{
    ds_print_primitive(pid, window, text, text ? int(std::strlen(text)) : 0);
}

void ds_waddch(int pid, int window, int character)
{
    char c = char(character);
    ds_print_primitive(pid, window, &c, 1);
}

void ds_wnaddch(int pid, int window, int character, int count)
{
    // Also keeps a negative count from turning into a huge size_t below.
    if (count < 1) return;
    char local[511];
    // Declared outside the if because buffer may point into it until the text has been printed. Up
    // to 511 characters use the local array; 512 is the first count that allocates.
    std::vector<char> big;
    char *buffer = local;
    if (count > int(sizeof local)) {
        big.resize(size_t(count));
        buffer = big.data();
    }
    std::memset(buffer, character & 0xFF, size_t(count));
    ds_print_primitive(pid, window, buffer, count);
}

int ds_wprintw(int pid, int window, const char *format, ...)
{
    char buffer[5132];
    va_list ap;
    va_start(ap, format);
    // The result is the length the full text would have, not what was stored. With 6000 characters
    // the buffer holds 5131 and a zero, hence the cut below before n is used as a length.
    int n = std::vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    if (n < 0) return 0;
    // A longer text is cut to the buffer rather than written past it.
    if (n >= int(sizeof buffer)) n = int(sizeof buffer) - 1;
    ds_print_primitive(pid, window, buffer, n);
    // The length after any cut, returned even when there is no display and nothing was sent.
    return n;
}

void ds_print_string(int pid, int window, int x, int y, const char *text, int attribute)
{
    if (!sending()) return;
    DsSetRequest(DsMsgPrintString, pid, window);
    DsSetAttribute(DsNx, x);
    DsSetAttribute(DsNy, y);
    DsSetAttribute(DsNattribute, attribute);
    DsSetAttribute(DsNstring, text ? text : "");
    send(false);
}

// Column comes before row and columns before rows, the reverse of ds_wmove() and
// ds_resize_window(); swapped arguments would compile without complaint.
void ds_cl_screen(int pid, int window, int column, int row, int columns, int rows)
{
    if (!change(pid, window, 2)) return;
    DsSetAttribute(DsNrow, row);
    DsSetAttribute(DsNcolumn, column);
    DsSetAttribute(DsNrows, rows);
    DsSetAttribute(DsNcolumns, columns);
    send(false);
}

void ds_set_foreground(int pid, int window, int colour) { with_attribute(pid, window, 5, DsNforeground, colour); }
void ds_set_background(int pid, int window, int colour) { with_attribute(pid, window, 6, DsNbackground, colour); }
// The cursor pair is flushed at once so that the change shows without waiting for later output.
// ds_keyin() sends the same sub-operations, 8 before waiting and 7 once it has a key.
void ds_off_cursor(int pid, int window) { simple(pid, window, 7, true); }
void ds_on_cursor(int pid, int window) { simple(pid, window, 8, true); }

void ds_wmove(int pid, int window, int row, int column)
{
    if (!change(pid, window, 9)) return;
    DsSetAttribute(DsNrow, row);
    DsSetAttribute(DsNcolumn, column);
    send(false);
}

void ds_beep(int pid, int window) { simple(pid, window, 10, false); }
void ds_wtab(int pid, int window, int column) { with_attribute(pid, window, 12, DsNcolumn, column); }
void ds_wclrtoeol(int pid, int window) { simple(pid, window, 13, false); }
void ds_wattron(int pid, int window, int attribute) { with_attribute(pid, window, 14, DsNattribute, attribute); }
void ds_wattroff(int pid, int window, int attribute) { with_attribute(pid, window, 15, DsNattribute, attribute); }
void ds_wattrset(int pid, int window, int attribute) { with_attribute(pid, window, 16, DsNattribute, attribute); }
void ds_cf_on(int pid, int window, int attribute) { with_attribute(pid, window, 17, DsNattribute, attribute); }
void ds_wclrtobot(int pid, int window) { simple(pid, window, 19, false); }

void ds_cf_on_from_to(int pid, int window, int row, int column, int columns, int attribute)
{
    from_to(pid, window, row, column, columns, attribute, 1);
}
void ds_cf_off_from_to(int pid, int window, int row, int column, int columns, int attribute)
{
    from_to(pid, window, row, column, columns, attribute, 2);
}
void ds_switch_attribute(int pid, int window, int row, int column, int columns, int attribute)
{
    from_to(pid, window, row, column, columns, attribute, 3);
}

void ds_woverlay(int pid, int window, int other) { with_attribute(pid, window, 22, DsNobject, other, true); }

void ds_move_window(int pid, int window, int row, int column)
{
    if (!change(pid, window, 24)) return;
    DsSetAttribute(DsNrow, row);
    DsSetAttribute(DsNcolumn, column);
    send(true);
}

void ds_resize_window(int pid, int window, int rows, int columns)
{
    if (!change(pid, window, 25)) return;
    DsSetAttribute(DsNrows, rows);
    DsSetAttribute(DsNcolumns, columns);
    send(true);
}

void ds_scroll_on(int pid, int window) { simple(pid, window, 26, false); }
void ds_scroll_off(int pid, int window) { simple(pid, window, 27, false); }
void ds_cursor_shape(int pid, int window, int shape) { with_attribute(pid, window, 47, DsNmode, shape, true); }

void ds_draw_line(int pid, int window, int x, int y, int width, int height, int attribute)
{
    prim(pid, window, 2, x, y, width, height, attribute);
}
void ds_box(int pid, int window, int x, int y, int width, int height, int attribute)
{
    prim(pid, window, 5, x, y, width, height, attribute);
}

void ds_runtime_box(int pid, int window, int feature, int attribute)
{
    // Builds its own request because prim() would always add a position and size, while type 20
    // takes a feature number instead.
    if (!sending()) return;
    DsSetRequest(DsMsgDrawCPrim, pid, window);
    DsSetAttribute(DsNtype, 20);
    DsSetAttribute(DsNcodeFeature, feature);
    DsSetAttribute(DsNattribute, attribute);
    send(false);
}

// The three aux functions share one message and differ in DsNtype: 1 opens, 2 prints, 3 closes.
// Only opening waits for a reply, and it holds up the whole VM meanwhile.
int ds_open_aux(int pid, int window)
{
    if (!sending()) return -1;
    DsSetRequest(DsMsgPrintAux, pid, window);
    DsSetAttribute(DsNtype, 1);
    DsSendRequest();
    if (blocking_reply(pid) != 1) return -1;
    // On success the result is the type value of the reply; -1 stands for no display as well as
    // for a failed reply.
    return attribute_of(pid, DsNtype);
}

void ds_print_aux(int pid, int window, const char *text, int size, int mode)
{
    if (!sending()) return;
    DsSetRequest(DsMsgPrintAux, pid, window);
    DsSetAttribute(DsNtype, 2);
    DsSetAttribute(DsNstring, text ? text : "");
    DsSetAttribute(DsNsize, size);
    DsSetAttribute(DsNmode, mode);
    send(false);
}

void ds_close_aux(int pid, int window)
{
    if (!sending()) return;
    DsSetRequest(DsMsgPrintAux, pid, window);
    DsSetAttribute(DsNtype, 3);
    send(false);
}

void ds_get_row_column(int pid, int window, int *row, int *column)
{
    *row = *column = 0;
    // Row and column are already 0 here and stay so without a display or on a failed reply, which
    // the caller cannot tell from a real position 0, 0.
    if (!sending()) return;
    DsSetRequest(DsMsgGetCWindow, pid, window);
    DsSetAttribute(DsNtype, 11);
    DsSendRequest();
    if (blocking_reply(pid) != 1) return;
    *row = attribute_of(pid, DsNrow);
    *column = attribute_of(pid, DsNcolumn);
}

int ds_rget_row_column(int pid, int window, int *row, int *column)
{
    if (!sending()) return -1;
    // Made to be called again while the reply is outstanding: a set wait bit means that the
    // request was already issued, so it must not be built twice. The request is left open for
    // ds_request_reply() below.
    if (!(ds_vm_cpu_status() & CPU_FIELD_REPLY_WAIT)) {
        DsSetRequest(DsMsgGetCWindow, pid, window);
        DsSetAttribute(DsNtype, 11);
    }
    int status = ds_request_reply(CPU_FIELD_REPLY_WAIT);
    // Row and column are written only on status 1; otherwise the caller's values stay as they
    // were.
    if (status == 1) {
        *row = attribute_of(pid, DsNrow);
        *column = attribute_of(pid, DsNcolumn);
    }
    return status;
}

int ds_get_window_size(int pid, int window, int *rows, int *columns)
{
    if (!sending()) return -1;
    // Same scheme as ds_rget_row_column(), but the bit is CPU_INPUT_WAIT, which ds_keyin() also
    // uses to recognise a repeated call.
    if (!(ds_vm_cpu_status() & CPU_INPUT_WAIT)) {
        DsSetRequest(DsMsgGetCWindow, pid, window);
        DsSetAttribute(DsNtype, 30);
    }
    int status = ds_request_reply(CPU_INPUT_WAIT);
    if (status == 1) {
        *rows = attribute_of(pid, DsNrows);
        *columns = attribute_of(pid, DsNcolumns);
    }
    return status;
}

// Maps five key codes to small character codes, for example 512 to 10; every other key passes
// unchanged, so 65 stays 65.
int ds_transform_key(int key)
{
    switch (key) {
    case 512: return 10;
    case 513: return 11;
    case 514: return 8;
    case 515: return 12;
    case 554: return 25;
    default: return key;
    }
}

// Returns 1 when finished. Without a key it returns 0 after marking the process as waiting and
// ending its time slice, and has to be called again. Mode 99 only polls: it returns 1 at once,
// with key 0 if there was none.
int ds_keyin(int pid, int window, int *key, int mode)
{
    ProcessHeader *p = ds_vm_current();
    // A set wait bit means that an earlier call already switched the cursor on, so it is sent only
    // on the first call. Polling leaves it alone.
    if (!(ds_vm_cpu_status() & CPU_INPUT_WAIT) && mode != 99) simple(pid, window, 8, true);
    int32_t event[12] = {};
    for (;;) {
        // Events other than key presses are taken from the queue and dropped while looking for a
        // key.
        if (!p || !ds_next_event(p, event)) break;
        if (event[0] == DsNkeyPress) {
            *key = ds_transform_key(event[3]);
            simple(pid, window, 7, true);
            // Must be cleared, or the next read would take itself for a repeated call and not show
            // the cursor.
            ds_vm_cpu_status() &= ~CPU_INPUT_WAIT;
            return 1;
        }
    }
    *key = 0;
    if (mode == 99) {
        ds_vm_cpu_status() &= ~CPU_EVENT_WAIT;
        return 1;
    }
    // Set before the slice ends, so that the next call finds the bit and skips the cursor request.
    ds_vm_cpu_status() |= CPU_INPUT_WAIT;
    ds_vm_end_slice();
    return 0;
}

void ds_rebuild(int pid, int window, int attribute)
{
    if (!sending()) return;
    if (character_server()) {
        DsSetRequest(DsMsgChangeMainWindow, pid, window);
        DsSetAttribute(DsNtype, 1);
        DsSetAttribute(DsNattribute, attribute);
    } else {
        DsSetRequest(DsMsgChangeObject, pid, window);
        // Only zero or not matters here: 0 gives state 12, anything else 13. The character server
        // gets the attribute's value itself.
        DsSetAttribute(DsNsetState, attribute ? 13 : 12);
    }
    send(true);
}

void ds_map_window(int pid, int window) { window_state(pid, window, 33, 1); }
void ds_unmap_window(int pid, int window) { window_state(pid, window, 34, 2); }
// The two encodings do not run in the same order: first is 36 and 4, last is 35 and 5.
void ds_make_first_window(int pid, int window) { window_state(pid, window, 36, 4); }
void ds_make_last_window(int pid, int window) { window_state(pid, window, 35, 5); }

void ds_set_wevent_mask(int pid, int window, int mask)
{
    if (!sending()) return;
    if (character_server()) {
        DsSetRequest(DsMsgChangeWindow, pid, window);
        // The mask is the same for both kinds of server but travels under different attributes,
        // DsNinputMask here and DsNeventMask below.
        DsSetAttribute(DsNtype, 32);
        DsSetAttribute(DsNinputMask, mask);
    } else {
        DsSetRequest(DsMsgChangeObject, pid, window);
        DsSetAttribute(DsNeventMask, mask);
    }
    send(false);
}

int ds_current_window(int pid, int main_window, int *current)
{
    *current = 0;
    if (!sending()) return -1;
    // On a repeated call the request is already out, and only the reply is asked for again.
    if (!(ds_vm_cpu_status() & CPU_REPLY_WAIT)) {
        if (character_server()) {
            DsSetRequest(DsMsgGetMainWindow, pid, main_window);
            DsSetAttribute(DsNtype, 21);
        } else {
            DsSetRequest(DsMsgGetObject, pid, main_window);
            DsSetAttribute(DsNwindow, 0);
        }
    }
    int status = ds_request_reply(CPU_REPLY_WAIT);
    // The window comes back under the attribute that belongs to the request form chosen above, so
    // both choices must stay in step. On any other status current remains 0.
    if (status == 1) *current = attribute_of(pid, character_server() ? DsNobject : DsNwindow);
    return status;
}

// Copies at most size bytes of the window's contents to data and returns the row count of the
// reply, or 0 on failure. It waits with the whole VM; the last two parameters are ignored.
int ds_dump_window(int pid, int window, int object, unsigned char *data, int size, int, int)
{
    if (!sending() || size <= 0 || !data) return 0;
    // Object 0 stands for the window itself.
    if (!object) object = window;
    if (character_server()) {
        DsSetRequest(DsMsgGetMainWindow, pid, window);
        DsSetAttribute(DsNtype, 23);
        DsSetAttribute(DsNobject, object);
    } else {
        DsSetRequest(DsMsgGetObject, pid, window);
        DsSetAttribute(DsNdata, "", 0);
        DsSetAttribute(DsNwindow, object);
    }
    DsSetAttribute(DsNsize, size);
    DsSendRequest();
    if (blocking_reply(pid) != 1) return 0;
    intptr_t bytes = 0;
    int length = DsGetAttributeSize(pid, DsNdata);
    // For this attribute the value is the address of the reply's data, carried in an intptr_t; its
    // length has to be asked for separately.
    if (!DsGetAttribute(pid, DsNdata, &bytes) || !bytes) return 0;
    // Keeps the copy inside the caller's buffer: with size 100 and a reply of 250 bytes, 100 are
    // copied. The row count returned is not reduced to match.
    if (length > size) length = size;
    if (length > 0) std::memcpy(data, reinterpret_cast<const unsigned char *>(bytes), size_t(length));
    return attribute_of(pid, DsNrows);
}
