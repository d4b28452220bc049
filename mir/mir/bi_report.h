// Report-process fields and enumeration texts: vrp.build selects another
// 4GL process of the VM, vrp.field assigns a variable of it by name (how a
// program feeds the fields of a report process it runs), and enum.descr$
// turns a value of an enumeration or set domain into its description.
//
// Invariant: the selection is kept as a process id and looked up on every
// call, so a process that has ended is never reached through a stale record.
#pragma once

int vrp_build(int argc);
int vrp_field(int argc);
int frm_enum_descr(int argc);
