// What the two halves of the DDC link share inside the library: taking one
// message off a slot into a terminated text, sending one text, and the log
// of malformed input.
#pragma once

#include "cint/ddc/ddc_vorn.h"

// A received message: its text is terminated within DDC_MSGLEN bytes.
struct DdcReceived {
    long type = 0;
    int length = 0;
    char text[DDC_MSGLEN + 1] = {};
};

// drv_msgrcv on queue; the message type, or -1 with errno (ENOMSG when
// nothing came without waiting).
long ddc_receive(int queue, long type, int wait, DdcReceived *out);
// drv_msgsnd of text (with its terminating zero) as type; 0 sent, -1 failed
// (also for a text that does not fit a message).
int ddc_send_text(int queue, long type, const char *text);
// Writes a line about bad input to the program's log.
void ddc_log_bad(const char *what, const char *text);
// The text of field n of text, cut to size - 1 bytes (empty when missing).
int ddc_field(int n, const char *text, char *buffer, int size);
// Field n as a number: -1 when missing, empty or not a number (logged).
long ddc_field_number(int n, const char *text, long missing = -1);
