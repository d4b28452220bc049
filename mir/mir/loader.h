// The object loader of the virtual machine.
//
// Loading has two levels. An object is read once per VM into a
// `LoadedObject` (the object in core), shared by every process that uses it
// and kept in the objects-in-core hash by name; it comes from the shared-
// memory area when the object directory holds a current copy, else from the
// object file on disk. Each process that runs or calls the object then gets
// its own `ObjectInProcess`: symbol table, function table, built-in table,
// constants and its external variables.
//
// Invariants:
//  - Nothing of an object is used before it has been checked: a disk object
//    is validated as a whole (every count, index, offset and every operand
//    of its code against its sections) before any record is built, and a
//    damaged object is refused with "Corrupted Object header %s" or
//    "corrupted object (%s)"; a shared-memory copy was validated the same way
//    when it was put there and is only checked for its frame.
//  - What the interpreter's paths take for granted of the code holds: every
//    path of every function stays in it and ends in a RET or a branch,
//    takes no more from the evaluation stack than the function pushed, and
//    names only symbols that have their cells when it runs (the walk of
//    ldr_check_flow; a function using fields of tables is walked again
//    once they have their cells).
//  - A shared-memory copy is used in place: the image (code, symbols,
//    constants) and the prototypes stay in the area; only the two small
//    records are copied into the VM.
//  - Every part of a `LoadedObject` lives in its own memory group, freed as a
//    whole when its last user lets go (unless STICKY or flag 32 keeps it).
#pragma once

#include <cstdint>

#include "headers/objfile.h"
#include "mir/mir/process.h"
#include "mir/mir/symbol.h"

struct Stream;
struct HashTable;
struct LoadedObject;
struct DdDomain;

// Flag word of a LoadedObject: bit 32 keeps it in core without users.
constexpr uint32_t OIC_KEEP = 32;

// The parsed object header: the file header's fields plus what the loader
// keeps beside them.
struct ObjectHeaderRecord {
    ObjectFileHeader file;
    const char *name;            // object name
    const char *path;            // path of the file read
    Stream *stream;              // open stream while loading; null otherwise
    uint32_t integrity[3];       // the three integrity words
    LoadedObject *object;        // back to its object
};

// One argument descriptor of a prototype.
struct FunctionArgDescriptor {
    uint32_t flags;
    const DdDomain *domain;
    uint8_t dims;
};

// One exported function's prototype (section 0).
struct FunctionPrototype {
    const char *name;
    uint32_t flags;              // the file's type flags with bit 25 added
    const DdDomain *result_domain;
    uint8_t required_args;
    uint8_t declared_args;       // 255: variable
    FunctionArgDescriptor *args;
    LoadedObject *object;
    uint16_t function_number;
    FunctionPrototype *next;     // next prototype of the same name
    int32_t arg_count;           // descriptors in args (filled so far)
};

// A domain whose length was written into the image, recorded so that a
// shared-memory copy can be checked against the dictionary in force.
struct ObjectDomainRecord {
    const char *name;
    int32_t length;
    int32_t type;
};

// The object in core.
struct LoadedObject {
    const char *name;
    ObjectHeaderRecord *header;
    unsigned char *image;        // image + file offset addresses sections 1..10
    uint32_t flags;              // OIC_KEEP
    int32_t use_count;
    FunctionPrototype **prototypes;   // sorted by name
    int32_t prototype_count;
    int32_t memory_id;
    int64_t mtime;               // modification stamp of the file
    intptr_t word;               // carried
    // Beyond the record of the file format: the loader's own bookkeeping.
    uint32_t image_size;         // bytes from offset 0 to the end of section 10
    ObjectDomainRecord *domains;
    int32_t domain_count;
    int32_t from_shm;            // 1: image and prototypes lie in the area
    LoadedObject *hash_link;     // chain of the objects-in-core hash
    // Changes whenever the code may have changed (a read of the object into
    // this record, a patch of its bytes): what the interpreter decoded from
    // the code before (its quickened forms) is not used again. Distinct
    // for every record made in this process.
    uint32_t generation;
};

// A list of instances (a process's objects, an overload list).
struct OipList {
    ObjectInProcess **items;
    int32_t count;
    int32_t capacity;
    int32_t memory_id;
    int32_t first_count;         // overload list: entries loaded overload-first
};

// One object's instance in a process.
struct InterpQuickArea;
struct ObjectInProcess {
    const char *name;
    LoadedObject *object;
    void **symbols;              // record address in the image, or the cell
    DllFunctionEntry *functions;
    unsigned char *code;         // code base
    char *strings_start;
    char *strings_end;
    double *doubles;
    BuiltinFunctionPtr *builtins;
    OipList *overload;           // library objects this instance loaded explicitly
    HashTable *overload_hash;    // carried (the list is searched in order)
    int32_t id;
    int32_t refcount;
    const char **library_names;  // own name, one per used library, null
    ObjectInProcess **libraries; // this instance, one per library (null until loaded), null
    HashTable *symbol_hash;      // named statics (only when names are kept)
    int32_t *line_table;
    int32_t line_count;
    // Counts of the tables above.
    int32_t symbol_count;
    int32_t function_count;
    int32_t builtin_count;
    int32_t library_count;
    ObjectInProcess *process_link;   // chain of the process's object hash
    // The instance's quickened forms (interp.h), made on its first run with
    // quickening on; private to this process, released with the instance.
    InterpQuickArea *quick;
};

// Default type of the object directory / static type (shmGetShmType).
enum { LOADER_SHM_SDS = 1, LOADER_SHM_STATIC = 2 };

// Callbacks of the prototype reader.
typedef FunctionPrototype *(*PrototypeCallback)(LoadedObject *object, const char *name,
                                                uint16_t number, const DdDomain *result,
                                                uint32_t flags, uint8_t required,
                                                uint8_t declared);
typedef int (*PrototypeArgCallback)(FunctionPrototype *prototype, const DdDomain *domain,
                                    uint32_t flags, uint8_t dims);

// The parameter callback of a description read: the parameter's name and
// its dimension sizes (depth of them) as well. Non-zero stops the read.
typedef int (*PrototypeParamCallback)(FunctionPrototype *prototype, const char *name,
                                      const DdDomain *domain, uint32_t flags, uint8_t depth,
                                      const uint32_t *sizes);

// ------------------------------------------------------------------ objects in core
void init_dll__hash_tables(void);
LoadedObject *search_object_in_core(const char *name);
LoadedObject *object_in_core(const char *name, int *error, int quiet,
                             PrototypeCallback prototype_callback,
                             PrototypeArgCallback argument_callback, int prototypes_only,
                             int no_shared_memory);
int read_object_in_core(LoadedObject *object, int quiet, PrototypeCallback prototype_callback,
                        PrototypeArgCallback argument_callback, int prototypes_only,
                        int no_shared_memory);
// A private, quiet read of an object's header and prototypes from its file
// (not entered among the objects in core, no permission test): the method
// callback per prototype, the parameter callback per parameter. Released
// with release_object_in_core_described.
LoadedObject *object_in_core_described(const char *name, int *error, PrototypeCallback method_cb,
                                       PrototypeParamCallback param_cb);
void release_object_in_core_described(LoadedObject *object);
int read_header(ObjectHeaderRecord *header, Stream *stream, const char *name, const char *path);
int check_header(ObjectHeaderRecord *header);
FunctionPrototype *create_function_symbol(LoadedObject *object, const char *name,
                                          uint16_t number, const DdDomain *result,
                                          uint32_t flags, uint8_t required, uint8_t declared);
int create_function_arg(FunctionPrototype *prototype, const DdDomain *domain, uint32_t flags,
                        uint8_t dims);
void update_oic(LoadedObject *object);
void update_oics(ProcessHeader *process);
// The object's code was changed in place (patched, read again): a new
// generation, so that its instances' quickened forms are made anew.
void object_code_changed(LoadedObject *object);
int get_objects_in_core(char **text);

// Copies an object in core, validated and patched, into the shared-memory
// area as one directory entry: the header record, the object record and the
// image one after the other, then the prototypes; `alloc` takes memory in
// the area. The entry (its header record, the object record right after it),
// or null when the area has no room. The shared-memory loader registers it.
ObjectHeaderRecord *copy_object_to_shm(const LoadedObject *object, void *(*alloc)(size_t));

// ------------------------------------------------------------------ instances
int make_process_new(const char *name, uint32_t *flags);
ObjectInProcess *load_dll(const char *name, int quiet);
// The count of instances linked into or taken out of the processes' object
// hashes (it changes with every one).
uint32_t ldr_instance_epoch();
// What load_dll gives again, its reference count raised the same way, for
// the instance `known` it gave in the running process (same object hash)
// while the count was `epoch`; null when the count has changed since.
ObjectInProcess *load_dll_again(ObjectInProcess *known, uint32_t epoch);
int init_prochead4mainobj(LoadedObject *object);
ObjectInProcess *object_in_process(LoadedObject *object);
int read_object_from_core(ObjectInProcess *instance);
// Makes the instance the running one: the interpreter's object registers
// (code, symbols, functions, built-ins, constants) point into it.
void ldr_set_registers(ObjectInProcess *instance);
ObjectInProcess *search_object_in_process(const char *name);
int link_function(DllFunctionEntry *entry);
int allocate_function_symbols(ObjectInProcess *instance, int function_number);
int count_LINE_instr(ObjectInProcess *instance);
FunctionPrototype *bin_dll_srch(const LoadedObject *object, const char *name);
// The process's list of objects (the CPU state's object list).
OipList *process_object_list(void);

// ------------------------------------------------------------------ queries
int get_tiv_from_object_header(const ObjectHeaderRecord *header);
int get_tiv_from_object(const LoadedObject *object);
int get_tiv_from_object_name(const char *name);
void dump_proc_info(ProcessHeader *process);
void print_header(const ObjectHeaderRecord *header);
int has_funnames(const ObjectHeaderRecord *header);
int has_symnames(const ObjectHeaderRecord *header);

// The loader's message texts (MR_E_READNG, MR_RELEASE, MR_ILL_OBJ1,
// MR_UNK_PDOM, MR_OBJ_CURP) are those of the VM's message table.
#include "mir/mir/mir_txt.h"
