// Retry points: numbered places in a 4GL function to which a process jumps
// back later, discarding every call made since, typically to repeat a
// database transaction that failed on a lock.
//
// A retry point holds a copy of the whole call frame that was current when
// it was set, with that frame's address, and of the operands its statement
// had pending then. It is valid while that frame is
// still on the address stack unchanged: its address is not above the
// current frame and every field there equals the copy. Records are never
// removed; a record whose frame has returned is simply invalid.
#pragma once

#include <cstdint>

#include "mir/mir/interp.h"

struct RetryPoint {
    RetryPoint *next;            // newest first
    int32_t number;
    int32_t level;               // jumps made to it since it was set
    char *scratch_free;          // string scratch free pointer
    unsigned char *pc;           // the "retry.point" call instruction
    AddressStackFrame frame;     // copy of the frame current at setting
    AddressStackFrame *frame_at; // where that frame lies
    VmStackEntry *stack_top;     // evaluation stack before the call
    // What the statement of the call had pending when the point was set:
    // the evaluation-stack entries of its frame up to stack_top (assignment
    // targets, arguments of enclosing calls, the call's own argument) and
    // the texts of its frame in the scratch area. The statements run after
    // it reuse both, so a jump puts them back before the call runs again.
    // Allocated in the process's group like the record; null when empty.
    VmStackEntry *entries;
    int32_t entry_count;
    int32_t text_size;
    char *texts;
};

// For the database built-ins: 0, or -1 when the point is unknown or invalid.
int jump_to_retry_point(int ignored, int number);
// The level; -1 unknown, -2 no longer valid.
int level_of_retry_point(int number);
void reset_level_of_retry_point(int number);

// The built-ins "retry.point", "jump.retry.point" and "retry.level".
int bi_retry_point(int argc);
int bi_jump_retry_point(int argc);
int bi_retry_level(int argc);
