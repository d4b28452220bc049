// The VM's bits of the trace word DEBUG_LEVEL, one per -dbg option of the
// option table (vshell.cpp), named after the option. A module tests the bit
// of the option that switches its trace.
#pragma once

#include <cstdint>

enum VmDebugBit : int32_t {
    VM_DBG_DATA = 0x1,             // -dbgdata
    VM_DBG_OBJ = 0x2,              // -dbgobj
    VM_DBG_REF = 0x4,              // -dbgref
    VM_DBG_YY = 0x8,               // -dbgyy
    VM_DBG_FUN = 0x10,             // -dbgfun
    VM_DBG_SRV = 0x20,             // -dbgsrv
    VM_DBG_LCK = 0x40,             // -dbglck
    VM_DBG_MULACT = 0x80,          // -dbgmulact
    VM_DBG_REFER = 0x100,          // -dbgrefer
    VM_DBG_VDBACT = 0x200,         // -dbgvdbact
    VM_DBG_FDEV = 0x400,           // -dbgfdev
    VM_DBG_RES = 0x800,            // -dbgres
    VM_DBG_ENUMS = 0x1000,         // -dbgenums
    VM_DBG_INSTR = 0x2000,         // -dbginstr
    VM_DBG_CPU = 0x4000,           // -dbgcpu
    VM_DBG_SRDDUSE = 0x8000,       // -dbgsrdduse
    VM_DBG_GPVAR = 0x10000,        // -dbggpvar
    VM_DBG_SCHED = 0x20000,        // -dbgsched
    VM_DBG_PTY = 0x40000,          // -dbgpty
    VM_DBG_FILE = 0x80000,         // -dbgfile
    VM_DBG_ZSS = 0x100000,         // -dbgzss
    VM_DBG_SYM = 0x200000,         // -dbgsym
    VM_DBG_LIB_CALL = 0x400000,    // (no option: the library calls' trace)
    VM_DBG_STACK = 0x800000,       // -dbgstack
    VM_DBG_MESG = 0x1000000,       // -dbgmesg
    VM_DBG_FLOW = 0x2000000,       // -dbgflow
    VM_DBG_SOCK = 0x4000000,       // -dbgsock
    VM_DBG_JVMI = 0x8000000,       // -dbgjvmi
    VM_DBG_AMS = 0x20000000,       // -dbgams
};
