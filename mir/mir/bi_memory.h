// The memory and based-variable built-ins of the 4GL: memory for BASED
// variables, placing a based variable on another variable's memory,
// stepping through it, and raw copies, fills and comparisons.
#pragma once

int vis_alloc_mem(int argc);
int vis_free_mem(int argc);
int vis_copy_mem(int argc);
int vis_set_mem(int argc);
int vis_cmp_mem(int argc);
int vis_at_base(int argc);
int vis_base_extern(int argc);
int vis_next_base(int argc);
int nullify_symbol(int argc);
int vis_not_fixed(int argc);

struct ProcessHeader;
// Called as a 4GL process ends: variables placed on its memory by other
// processes are left without data, and its own records go.
void mem_process_ended(const ProcessHeader *p);
