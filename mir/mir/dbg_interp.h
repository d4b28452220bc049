// The debugging interpreter `vorn_cpu_debug`: the same instructions as
// `vorn_cpu`, by the same labels, fused steps and quickened forms (its own
// copy of the forms), with the checks of the three stacks, the instruction
// trace, the outside stop request, and the trace and trap around every
// built-in call. The checks are made where something can change what they
// find: at every instruction the fast paths leave to the instruction table
// (built-in calls, lines, everything that is not a plain case) and at the
// start of a slice; when one of them asks for it (the instruction trace, an
// outside stop, a stack beyond its bounds, a slice nearer the evaluation
// stack's end than it has ticks) the rest of the slice runs one instruction
// at a time with every check before each. Also the flow traces at 4GL
// function entry and return that both loops write, and the hand-over of a
// process to the debugger.
//
// Invariant: nothing here runs unless `DEBUG_LEVEL` asks for it; the fast
// loop only tests one flag per slice to leave entry and return to the
// instruction table while the flow trace is on.
#pragma once

#include <cstdint>

struct ProcessHeader;
struct DllFunctionEntry;
struct VmValueCell;

// Non-zero: the twin hands the running process to the debugger, which
// stops it at its next line instruction (set from outside, e.g. by a native
// debugger). It is looked at before every line instruction, every
// instruction the fast paths leave to the table and at every slice start.
extern int32_t global_stop_debug_flag;
// Non-zero: the twin hands the process to the debugger before every
// built-in call (the command `trap`).
extern int32_t global_trap_debug_flag;

// The debugging interpreter loop (chosen by the main loop under -dbgcpu).
void vorn_cpu_debug(void);
// The same with another scheduler (null: the one vorn_cpu uses).
void vorn_cpu_debug_with(int (*scheduler)(void));

// The instruction's mnemonic, or " *** error *** " above opcode 121.
const char *pr_instruction_name(int opcode);

// Events of the flow hook the instruction semantics call.
enum DbgFlowEvent {
    DBG_FLOW_ENTRY = 0,      // SUB_TEXT, frame made, before the arguments are bound
    DBG_FLOW_BOUND = 1,      // SUB_TEXT, after binding
    DBG_FLOW_RETURN = 2,     // RET, the returning frame still current
    DBG_FLOW_RETURNED = 3,   // RET, the value copied to the caller (value non-null)
};
void dbg_flow_hook(int event, DllFunctionEntry *entry, VmValueCell *value);
// The flow-trace line of a frame left by the jump to a retry point.
struct AddressStackFrame;
void dbg_retry_flow(AddressStackFrame *frame);

// Asks the debugger to stop the process at its next line instruction
// (dbg_debug.h).
void control_to_debugger(ProcessHeader *process);
