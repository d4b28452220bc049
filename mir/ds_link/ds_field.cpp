// Field input of 4GL processes (see ds_field.h).
#include "mir/ds_link/ds_field.h"

#include <cstdint>
#include <cstring>

#include "headers/ds_proto.h"
#include "lib/ds_1/ds_request.h"
#include "mir/ds_link/ds_dispatch.h"
#include "mir/ds_link/ds_link.h"
#include "mir/ds_link/ds_process.h"
#include "mir/ds_link/ds_server.h"
#include "mir/mir/interp.h"
#include "mir/mir/process.h"

int ds_server_edits_fields(void) { return ds_user_pref.server_type == 2 && ds_user_pref.capability[8] != 0; }

namespace {

// The key presses queued for the process's group, each as its code in four
// bytes, most significant first; other events met on the way are dropped.
// Keys beyond the limit stay queued.
std::string queued_keys(ProcessHeader *p)
{
    std::string keys;
    int32_t event[12];
    while (int(keys.size()) < 4 * DS_FIELD_MAX_KEYS && ds_peek_pgrp_event(p, event)) {
        ds_next_pgrp_event(p, event);
        if (event[0] != DsNkeyPress) continue;
        auto code = uint32_t(event[3]);
        for (int shift = 24; shift >= 0; shift -= 8) keys.push_back(char((code >> shift) & 0xFF));
    }
    return keys;
}

}  // namespace

int ds_field_input(int window, int row, int column, std::string *text, const char *initial, int min_length,
                   int max_length, int max_bytes, const char *options, int *end_key)
{
    ProcessHeader *p = proces_header;
    if (!p || ds_server_is_running != 1) return DS_FIELD_SERVER_DONE;
    // The request holds the keys by address until it is sent below.
    std::string keys;
    if (!(_cpu.status & CPU_FIELD_REPLY_WAIT)) {
        keys = queued_keys(p);
        DsSetRequest(DsMsgFieldInput, p->pid, window);
        DsSetAttribute(DsNrow, row);
        DsSetAttribute(DsNcolumn, column);
        DsSetAttribute(DsNdata, keys.data(), int(keys.size()));
        DsSetAttribute(DsNoinp, initial ? initial : "");
        DsSetAttribute(DsNminl, min_length);
        DsSetAttribute(DsNmaxl, max_length);
        DsSetAttribute(DsNmaxbytes, max_bytes);
        DsSetAttribute(DsNoptions, options ? options : "");
    }
    int status = ds_request_reply(CPU_FIELD_REPLY_WAIT);
    if (status == 0) return DS_FIELD_WAITING;
    if (status == 1) {
        intptr_t value = 0;
        if (DsGetAttribute(p->pid, DsNoinp, &value) && value) {
            const char *answer = reinterpret_cast<const char *>(value);
            int size = DsGetAttributeSize(p->pid, DsNoinp);
            size_t n = size > 0 ? strnlen(answer, size_t(size)) : std::strlen(answer);
            text->assign(answer, n);
        }
        intptr_t key = 0;
        DsGetAttribute(p->pid, DsNreturnValue, &key);
        if (end_key) *end_key = int(key);
    }
    return DS_FIELD_SERVER_DONE;
}

int ds_rwinput(int window, int row, int column, std::string *text, const char *initial, int min_length,
               int max_length, int max_bytes, const char *options, int *end_key)
{
    if (ds_server_edits_fields())
        return ds_field_input(window, row, column, text, initial, min_length, max_length, max_bytes, options,
                              end_key);
    ds_send_message(proces_header ? proces_header->pid : 0, DS_MSG_ERROR,
                    "Field input needs a display server that edits fields");
    return DS_FIELD_UNSUPPORTED;
}
