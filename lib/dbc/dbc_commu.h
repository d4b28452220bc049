// The client's half of the driver request protocol: one sender and one
// receiver per request type, in two tables indexed by the type.
//
// A sender writes the type byte and the request's fields and returns 0, or
// -1 with `vdb_errno` set (102 for a field over its limit, 215 when the
// stream failed); it does not flush. A receiver stores the reply's fields in
// the record and returns 0, or -1 when the stream ended. Variable reply data
// (blocks, missing-dictionary lists) is kept in the client's own buffers.
#pragma once

#include <vector>

#include "headers/dbs_commu.h"

const DbCommuFunction *client_send_commu_funcs(void);
const DbCommuFunction *client_get_commu_funcs(void);

// The client's buffers behind DbRequest::block and ::missing.
extern unsigned char dbc_in_buf[DB_IN_BUF_SIZE];
extern MissingDictionaryEntry dbc_missing[DB_MISSING_MAX];

// Sends one request, flushes, and reads its reply: the return value, or -1
// when sending or receiving failed (vdb_errno tells why). `pump`, when not
// null, is called after the flush (the in-process kind serves the request
// there).
int dbc_exchange(DbRequest *request, Stream *in, Stream *out, int (*pump)(void));

// The reference records of a table's DD_INFO_TABLE payload (the referencing
// tables whose rows its deletes and key changes reach, then the table's own
// references with their columns), appended to `out`, with their two counts.
// The sender writes them in place of what the payload carried.
struct DdTable;
void dbc_ddinfo_references(const DdTable *table, bool new_layout, std::vector<unsigned char> &out, int *to_count,
                           int *from_count);
