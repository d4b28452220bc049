// SHA-1 digests and base64 for 4GL programs: the sha.* built-ins keep hash
// states behind handles in a table of the 4GL process; base64.encode and
// base64.decode convert between bytes and base64 text.
//
// Invariants: the table and every state live in the memory group of their
// process, so they go with it; a handle is a slot index, and a handle that
// is negative, too large or names an empty slot is ignored. Destinations are
// written in place and never past their size.
#pragma once

struct ProcessHeader;
struct SecureHash;

int sha_create(int argc);
int sha_initialize(int argc);
int sha_add_data(int argc);
int sha_compute_output(int argc);
int sha_destroy(int argc);
int base64_encode(int argc);
int base64_decode(int argc);

// Enters a state into the running process's table: its handle. The first
// free slot from the top is taken; a full table doubles.
int IdFromSecureHashState(SecureHash *state);
