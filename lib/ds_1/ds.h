// The display protocol library, both halves: include this for all of it.
//
//   ds_text     error reporting, the four handlers and the "ds" texts
//   ds_tables   type tables, lookups, table checks, trace switches
//   ds_list     intrusive linked list      ds_hash   intrusive hash table
//   ds_wire     framing, attribute encodings, slots, the display streams
//   ds_request  VM half: requests, sync, replies, DLL messages
//   ds_event    events and signals         ds_server server half
//   ds_connect  connection and acknowledgement handshake
//   ds_timer    the display server's timers
#pragma once

#include "headers/ds_proto.h"
#include "lib/ds_1/ds_connect.h"
#include "lib/ds_1/ds_event.h"
#include "lib/ds_1/ds_hash.h"
#include "lib/ds_1/ds_list.h"
#include "lib/ds_1/ds_request.h"
#include "lib/ds_1/ds_server.h"
#include "lib/ds_1/ds_tables.h"
#include "lib/ds_1/ds_text.h"
#include "lib/ds_1/ds_timer.h"
#include "lib/ds_1/ds_wire.h"
