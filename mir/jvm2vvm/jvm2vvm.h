// The bridge between the embedded Java VM and the virtual machine's Java
// queues: the exports the VM binds by name when it loads libjvm2vvm (in
// headers/jvm2vvm_bridge.h, shared with the VM), and the library's own
// version and ident exports.
#pragma once

#include "headers/jvm2vvm_bridge.h"

extern "C" {

// Item n of the library's version block (as the runtime's get_version), and
// the whole block on standard error.
const char *jvm2vvm_get_version(int n);
// The exports every library of the system carries for the ident tool
// (get_version as the runtime declares it).
const char *const *get_libjvm2vvm_ident(void);
const char *const *get_libjvm2vvm_csident(void);
const char *get_version(int n);
void jvm2vvm_print_version(int flag);

}
