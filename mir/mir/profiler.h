// The call-graph profiler of 4GL processes: per profiled process a context
// of records (4GL functions, built-ins, special sections, recursion depths,
// timers), call arcs per call site, and the clocks that fill them while the
// interpreter, the built-ins, the display link and the scheduler call the
// hooks.
//
// Invariants: everything of a context lives under its process's memory id
// and goes with the process; the record stack holds A_STACK + 2 entries (a
// built-in and a special section above the open calls) and the recursion
// pool grows by blocks, so neither is written past its end; after
// `closed` no hook changes the context.
//
// 64-bit: seconds are 64-bit (real time in 32 bits ends in 2038); the arc
// table starts with 5,000 arcs of sizeof(ProfArc); the per-code-offset
// entries stay 32-bit; the tick rate comes from sysconf(_SC_CLK_TCK).
#pragma once

#include <cstdint>
#include <string>

struct ProcessHeader;
struct ObjectInProcess;
struct AddressStackFrame;
struct DllFunctionEntry;

struct ProfTime {
    int64_t sec;
    int64_t nsec;
};
struct ProfTimes {
    ProfTime utime, stime, rtime;
};

struct ProfResource {
    ProfTime utime, stime, rtime;
    int64_t memory;   // bytes in use under the process's memory id
    int32_t error;    // 1: a clock could not be read
    int64_t ticks;    // slice ticks used
};

enum ProfRecordKind { PROF_FUNCTION = 0, PROF_BUILTIN = 1, PROF_SPECIAL = 2 };

struct ProfRecord {
    int32_t count, count_total;
    int32_t mem_alloc, mem_free, mem_alloc_total, mem_free_total;
    ProfTimes tot_self, tot_self_b, cur_self, cur_desc, tot_desc;
    ProfRecord **depth_records;   // by depth; index 0 unused
    int32_t depth_capacity;       // -1: a recursion-depth record
    ProfRecord *depth_inline[5];
    int32_t max_depth, depth;
    ProfResource start;
    DllFunctionEntry *function_entry;
    const char *name;
    const char *object_name;
    int64_t ticks, ticks_total;
    uint8_t running;
    int32_t rank;
    int32_t kind;
    int32_t index;
    int32_t special_active;
    int32_t query_kind;
    ProfRecord *object_records;
    int32_t object_record_count;
    // The call graph of the report: arc indexes; the lists by their first
    // (and last) arc, the arrays as the report builds them.
    int32_t first_parent_arc, last_child_arc, first_child_arc;
    int32_t parent_count, child_count;
    int32_t *parent_arcs, *child_arcs;
    int32_t merged_parent_count, merged_child_count;
    int32_t *merged_parents, *merged_children;
    int32_t done;
};

struct ProfArc {
    int32_t count;
    int32_t next_at_site;
    ProfRecord *self, *parent;
    int32_t next_sibling, next_parent;
    ProfTimes tot_self, tot_desc;
    char *tag;
};

// The records of one object instance in the process.
struct ProfObject {
    ObjectInProcess *instance;
    ProfRecord *header;       // the object header record, then the function records
    ProfRecord *functions;
    int32_t function_count;
    ProfRecord *builtins;
    int32_t builtin_count;
    int32_t *sites;           // per code offset: the first arc of the site (0: none)
    uint32_t code_size;
    ProfObject *next;
};

struct ProfPoolBlock;
struct ProfQueryId;

constexpr int PROF_TIMERS = 200;
constexpr int PROF_SPECIALS = 5;

struct ProfContext {
    ProfRecord **stack_base, **stack_top;
    int32_t stack_capacity;
    ProfRecord *timers[PROF_TIMERS];
    ProfRecord *current;
    ProfRecord **list;
    int32_t list_count;
    ProfRecord *last_timer;
    ProfRecord root;
    ProfRecord specials[PROF_SPECIALS];
    ProfArc *arcs;
    int32_t arc_capacity;
    int32_t prof_arc_free;
    ProfPoolBlock *pool;
    int32_t pool_used;
    double total_utime, total_stime, total_rtime;
    int32_t record_count;
    int32_t closed;
    ProfObject *objects, *last_object;
    ProfQueryId **query_ids;   // by SQL text, 797 buckets
    int32_t memory_id;
    ProcessHeader *process;
    int32_t merged_arc_count;   // merged arcs the report appended behind prof_arc_free
    int32_t root_linked;        // the code walk has tied arc 0 to the root
};

// Ticks per second of times().
extern long kernel_hz;

uint32_t init_profile_mode(const char *object_name, uint32_t object_flags, ProcessHeader *process);
ProfContext *alloc_prof_new(void);
ProfObject *alloc_prof_tbl(ObjectInProcess *object);
void prof_resource(ProfResource *snapshot, int keep_real_time);
void add_resource(ProfRecord *record, const ProfResource *now);
void add_prof_time(ProfTime *accumulator, const ProfTime *now, const ProfTime *start);
void sum_prof_time(ProfTimes *destination, const ProfTimes *source, const char *trace_format, ...);
const char *generate_fun_obj_name(const ProfRecord *record, int with_object, int with_depth);

void sys_t_auto_on(int function_number);
void sys_t_auto_off(AddressStackFrame *frame);
void sys_b_auto_on(void);
void sys_b_auto_off(const char *format, ...) __attribute__((format(printf, 1, 2)));
void sys_s_auto_on(int id);
void sys_s_auto_off(int id, const char *name, const char *tag, const char *detail);
void prof_schedule_switch_out(void);
void prof_schedule_switch_in(void);
void vdb_profile_callback(int flag);
int prof_close(ProcessHeader *process);
// The query id shared by every query of one SQL text (without a text: the
// id stored in the query).
int prof_map_qid(void *query, const char *sql_text);
// The order of the closed record list.
bool compar_self_ustime_count(const ProfRecord *a, const ProfRecord *b);
// The profiled exit of the running process: closes its profile and writes
// the report; 1 when the process was handed to the profile printer (its
// exit runs again when it is woken), else 0 and the exit goes on.
int prof_profiled_exit(void);

// The profile printer object (set.profprint; at most 16 characters).
extern char profile_object[17];
// The report of the running process into file_name: 0, or -1 when the file
// cannot be made (a fatal 4GL error says so).
int dump_prof_arc_info(const char *file_name);
// The report's file name for the running process: the directory by
// prof_dir (absolute, or below HOME), else the temporary directory.
std::string prof_report_name(void);

// Sort orders of the report (true: a before b).
bool compar_self_rtime_count(const ProfRecord *a, const ProfRecord *b);
bool compar_tot_ustime_count(const ProfRecord *a, const ProfRecord *b);
bool compar_tot_rtime_count(const ProfRecord *a, const ProfRecord *b);
// The record named `name` (function or built-in) in a closed context's
// list, or null.
ProfRecord *prof_find_record(ProfContext *context, const char *name, int depth);
