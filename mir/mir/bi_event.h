// The event built-ins and the 4GL event record: an array of 12 longs whose
// element 0 is the event type, element 1 word 2 of the display event (the
// window or object it concerns), and the rest laid out by type. Also the
// process's event timers.
#pragma once

#include <cstdint>

// The 4GL event record: 12 longs, element 0 the type.
typedef int32_t EventRecord[12];

// One display event (12 words) into a 12-element record, and back; the
// way back leaves word 1 and every word the type does not name alone.
void evt_get_event(const int32_t *event, int32_t *record);
void evt_put_event(const int32_t *record, int32_t *event);

int evt_next_event(int argc);
int evt_peek_event(int argc);
int evt_send_event(int argc);
int evt_pending_events(int argc);
int evt_select_event_input(int argc);
int evt_send_signal(int argc);

int bi_set_timer(int argc);
int bi_set_alarm(int argc);
int bi_kill_timer(int argc);
