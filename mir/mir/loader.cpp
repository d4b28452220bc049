// The object loader: objects in core (one per VM, shared by its processes)
// and their per-process instances.
//
// A disk object is read whole into its object's memory group and validated
// as a whole by the object-format reader (every count, index and offset of
// every section, every operand of the code) before any record is built
// from it; what follows then walks the image with the bounded readers of
// the symbol module only. A shared-memory copy was made from such a checked
// object (copy_object_to_shm) and is used in place: its frame is checked,
// its image, prototypes and recorded domains stay in the area.
//
// Invariants: the objects-in-core hash holds only complete objects; a
// failed load frees its memory group and leaves no trace; an instance's
// symbol table entry is either the address of its record in the image's
// symbol section or the materialised cell.
#include "mir/mir/loader.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "headers/itab.h"
#include "lib/al_1/debug.h"
#include "lib/al_1/decimal.h"
#include "lib/al_1/hash.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/stream.h"
#include "lib/dbc/dbc.h"
#include "mir/ds_link/ds_link.h"
#include "mir/mir/builtin.h"
#include "mir/mir/interp.h"
#include "mir/mir/value.h"
#include "mir/mir/vmservices.h"
#include "shm/shm.h"
#include "shm/shmdir.h"
#include "lib/al_1/table.h"
#include "mir/mir/vm_debug.h"


// Six characters are compared, in read_header and in ldr_shm_entry_ok; the array's closing zero
// byte takes no part in the comparison.
static const char ldr_magic_prefix[] = "[_vic_";
// ldr_prototypes ORs this bit into the attributes of each prototype, so a prototype callback sees
// it set whatever the object file says.
constexpr uint32_t LDR_PROTO_BIT = 1u << 25;
// This and LDR_DEBUG_SHM are bits of DEBUG_LEVEL: the first prints headers and ident lists, the
// second tells for each load whether the copy in shared memory or the disk file was used.
constexpr int LDR_DEBUG_HEADER = 0x2;
constexpr int LDR_DEBUG_SHM = 0x8000;

// Null until init_dll__hash_tables runs, which search_object_in_core and object_in_core see to.
// Code that can come earlier, such as get_objects_in_core and update_oic, tests it first.
static HashTable *oic_hash = nullptr;

// ------------------------------------------------------------------ small helpers

static void ldr_log(int flags, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The text is formatted here and then handed on as the argument of "%s", so a percent sign inside
// an object or domain name is not read as a format a second time. Anything beyond 2047 characters
// is cut off.
static void ldr_log(int flags, const char *format, ...)
{
    char text[2048];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    log_mesg(__FILE__, __LINE__, "OIC", flags, "%s", text);
}

// Messages sent before a process exists carry pid 0.
static int ldr_pid(void) { return proces_header ? proces_header->pid : 0; }

// Each byte is widened to 32 unsigned bits before the shift; as a plain int, a first byte of 0x80
// or more would be shifted into the sign bit. The bytes 00 00 01 2C give 300.
static uint32_t ldr_be32(const unsigned char *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
static uint16_t ldr_be16(const unsigned char *p) { return uint16_t(p[0] << 8 | p[1]); }

// A size of zero or less becomes one byte, so an empty table still asks for a real block. Callers
// rely on the clearing: ldr_new_object, create_function_symbol and object_in_process set only some
// fields and expect the other counts and links to be zero.
static void *ldr_alloc(int id, long bytes)
{
    return mal_allocater(bytes > 0 ? bytes : 1, MAL_FLAG_ID | MAL_FLAG_ZERO, id);
}

// The same without clearing, for areas that are written before they are read.
static void *ldr_alloc_uncleared(int id, long bytes)
{
    return mal_allocater(bytes > 0 ? bytes : 1, MAL_FLAG_ID, id);
}

// Takes memory from the running process's group, so instance tables belong to the process and not
// to the shared object. With no process the base group is used instead.
static void *ldr_proc_alloc(long bytes)
{
    if (proces_header) return ldr_alloc(proces_header->memory_id, bytes);
    return mal_allocater(bytes > 0 ? bytes : 1, MAL_FLAG_BASE | MAL_FLAG_ZERO, 0);
}

// The copy includes the terminating zero and belongs to memory group id; null comes back only when
// the allocation fails.
static char *ldr_strsave(int id, const char *text)
{
    size_t n = std::strlen(text);
    char *p = static_cast<char *>(ldr_alloc(id, long(n + 1)));
    if (p) std::memcpy(p, text, n + 1);
    return p;
}

// The end of section `index` as an offset into the file.
static uint32_t ldr_sec_end(const ObjectFileHeader *h, int index)
{
    // The sum is formed in 32 bits, so this is for headers whose sections are known to lie inside
    // the file. ldr_shm_entry_ok, which makes that very check for a shared copy, widens to 64 bits
    // first.
    return h->section[index].start + h->section[index].size;
}

// Usable only once o->image is set, which ldr_read_disk does after validation and
// fill_object_struct does for a shared-memory copy.
static const unsigned char *ldr_sec(const LoadedObject *o, int index)
{
    return o->image + o->header->file.section[index].start;
}
static const unsigned char *ldr_sec_limit(const LoadedObject *o, int index)
{
    return o->image + ldr_sec_end(&o->header->file, index);
}

// Reports a damaged object in the one way the readers do.
static void ldr_corrupted(const char *name, const char *why)
{
    // The reason goes to the log only; the message raised on the next line carries just the
    // object's name.
    ldr_log(0, "corrupted object (%s): %s", name, why);
    mul_vsh_error(MR_OBJ_CURP, name);
}

// A zero-terminated text at p that ends before limit, or null.
static const char *ldr_text(const unsigned char *p, const unsigned char *limit)
{
    // limit is exclusive, and this test also keeps the subtraction below from wrapping to a huge
    // length. A loop that expects more names than its section holds therefore gets null at the
    // section's end instead of reading on.
    if (p >= limit) return nullptr;
    const void *z = std::memchr(p, 0, size_t(limit - p));
    return z ? reinterpret_cast<const char *>(p) : nullptr;
}

// ------------------------------------------------------------------ list of instances

static OipList *ldr_list_new(int memory_id)
{
    // The group id is kept in the list because ldr_list_add takes its larger arrays from the same
    // group. Count and capacity start at zero through the clearing.
    auto *l = static_cast<OipList *>(ldr_alloc(memory_id, sizeof(OipList)));
    if (l) l->memory_id = memory_id;
    return l;
}

// Appends at the end, so the order of the list is the order of loading. The capacity goes 8, 16,
// 32 and so on; the outgrown array is not released here and stays in the memory group. If the
// larger array cannot be had, the list is left as it was and -1 is returned.
static int ldr_list_add(OipList *l, ObjectInProcess *o)
{
    if (!l) return -1;
    if (l->count == l->capacity) {
        int cap = l->capacity ? 2 * l->capacity : 8;
        auto **items = static_cast<ObjectInProcess **>(
            ldr_alloc(l->memory_id, long(cap) * long(sizeof(void *))));
        if (!items) return -1;
        if (l->count) std::memcpy(items, l->items, sizeof(void *) * size_t(l->count));
        l->items = items;
        l->capacity = cap;
    }
    l->items[l->count++] = o;
    return 0;
}

// Entry 0 is the main object: read_object_from_core recognises it by that position, so nothing may
// be put in front of it.
OipList *process_object_list(void) { return static_cast<OipList *>(_cpu.object_list); }

// ------------------------------------------------------------------ objects in core

void init_dll__hash_tables(void)
{
    // May be called any number of times; only the first call builds the table.
    if (oic_hash) return;
    // The sample only shows the table where the link and the name lie within a record. It is a
    // local that is gone on return and is never entered itself.
    LoadedObject sample{};
    oic_hash = creat_hash_tbl(&sample, &sample.hash_link, &sample.name, 31, HASH_KEY_POINTER,
                              nullptr);
}

// Finds only what object_in_core entered, that is complete loads. An object read for its
// prototypes alone, or with no_shared_memory set, is not found here even while it exists.
LoadedObject *search_object_in_core(const char *name)
{
    if (!name) return nullptr;
    init_dll__hash_tables();
    return static_cast<LoadedObject *>(hash_search(oic_hash, name));
}

// A new empty object with its own memory group; its name is stored right
// after the record, the header record after that.
// Counts the instances linked into or taken out of a process's object
// hash. Every new process links its main object before it runs, so an
// instance found by name while this count stayed the same is still the one
// that name gives in that process, and still alive.
static uint32_t ldr_instance_changes;

// The last generation given to an object record (LoadedObject::generation).
static uint32_t ldr_generations;

// Must be called whenever an object's image is replaced, so that anything remembered under the old
// number can be told from the new. The counter is common to all objects and is raised before use:
// the first number given is 1, and a new record at a reused address does not get its predecessor's
// number.
void object_code_changed(LoadedObject *o)
{
    if (o) o->generation = ++ldr_generations;
}

// Each object gets a memory group of its own, and its image, prototypes and domain records are
// later taken from the same group, so freeing the group undoes a load at any stage. On failure the
// reserved group is given back and null returned.
static LoadedObject *ldr_new_object(const char *name)
{
    int id = mal_reserve_id(0, 0);
    if (id == 0) return nullptr;
    size_t n = std::strlen(name);
    long bytes = long(sizeof(LoadedObject) + sizeof(ObjectHeaderRecord) + n + 1);
    auto *o = static_cast<LoadedObject *>(ldr_alloc(id, bytes));
    if (!o) {
        mal_free_id(id);
        return nullptr;
    }
    // One block holds three things in this order: the LoadedObject, the header record, the name
    // with its zero. The object and its header share that one name text, so neither may free or
    // change it alone.
    auto *h = reinterpret_cast<ObjectHeaderRecord *>(o + 1);
    char *text = reinterpret_cast<char *>(h + 1);
    std::memcpy(text, name, n + 1);
    o->name = text;
    o->header = h;
    o->memory_id = id;
    o->generation = ++ldr_generations;
    h->name = text;
    h->object = o;
    return o;
}

// Frees the whole memory group, including the name that serves as hash key. An object that is in
// oic_hash must be unlinked before this, as update_oic does.
static void ldr_free_object(LoadedObject *o)
{
    if (o) mal_free_id(o->memory_id);
}

void print_header(const ObjectHeaderRecord *h)
{
    if (!h) return;
    ldr_log(LOG_KIND_INFO,
            "\n---------------------------OBJECT HEADER--------------------------------\n"
            "Object\t= %s\nPathname\t= %s\nMagic\t\t= %.12s\nrelno\t\t= %d\n"
            "obj_revision\t= %d\nobject_flags\t= %o\n",
            h->name ? h->name : "", h->path ? h->path : "", h->file.magic, int(h->file.relno),
            int(h->file.obj_revision), unsigned(h->file.flags));
}

// Tells whether a name follows the function records, so the section walk in ldr_function_pass
// depends on it: a wrong answer would make the cursor take a name for a record or the reverse. An
// object with only OBJ_PROFILE has function names but no symbol names. External entries carry a
// name in either case.
int has_funnames(const ObjectHeaderRecord *h)
{
    return h && (h->file.flags & (OBJ_DEBUG | OBJ_PROFILE)) ? 1 : 0;
}
int has_symnames(const ObjectHeaderRecord *h) { return h && (h->file.flags & OBJ_DEBUG) ? 1 : 0; }

// Returns 0 for a decoded header, -1 with a message for a short read, and -2 without a message
// when the magic does not match. On success the stream stands just behind the header, where
// ldr_read_disk goes on.
int read_header(ObjectHeaderRecord *h, Stream *stream, const char *name, const char *path)
{
    unsigned char bytes[OBJ_HEADER_SIZE];
    int n = read_obj_block(bytes, OBJ_HEADER_SIZE, stream);
    // The length test below deals with a short read, so the global error flag is cleared here and
    // does not spill into a later read.
    obj_read_error = 0;
    h->name = name;
    h->stream = stream;
    if (path) {
        // The path can be stored only for a header that belongs to an object, since it goes into
        // that object's memory group. read_object_in_core passes null because it has stored the
        // path already, and a null argument leaves h->path alone.
        int id = h->object ? h->object->memory_id : 0;
        h->path = id ? ldr_strsave(id, path) : nullptr;
    }
    if (n != OBJ_HEADER_SIZE) {
        mul_vsh_error("Corrupted Object header %s", name);
        return -1;
    }
    if (std::memcmp(bytes, ldr_magic_prefix, 6) != 0) return -2;
    obj_header_decode(bytes, &h->file);
    if (DEBUG_LEVEL & LDR_DEBUG_HEADER) print_header(h);
    return 0;
}

int check_header(ObjectHeaderRecord *h)
{
    if (h->file.relno != OBJ_RELNO) {
        // The file's release is shown in two parts: a relno of 52 appears as 5 and 2.
        mul_vsh_error(MR_RELEASE, h->name, int(h->file.relno / 10), int(h->file.relno % 10), 6, 1);
        return -1;
    }
    if (h->file.bytesheader != OBJ_HEADER_SIZE) {
        mul_vsh_error("Illegal number of bytes in Object header.");
        return -1;
    }
    // The header is checked against the path it was opened by, so h->path must be set before this
    // call. A missing path, for instance after a failed allocation, refuses the object, and the
    // message then falls back on the name.
    if (!h->path || objfile_check_name(&h->file, h->path) != 0) {
        ds_send_message(ldr_pid(), DS_MSG_FATAL, MR_ILL_OBJ1, h->path ? h->path : h->name);
        return -1;
    }
    return 0;
}

// The callback behind a normal load. It builds one prototype and files it in o->prototypes so that
// the array has one entry per run of equal names, with further prototypes of the same name chained
// through next. Only the last entry is compared, so equal names must come one after another.
FunctionPrototype *create_function_symbol(LoadedObject *o, const char *name, uint16_t number,
                                          const DdDomain *result, uint32_t flags,
                                          uint8_t required, uint8_t declared)
{
    // A declared count of 255 is no real count: only the required arguments get descriptors then.
    // With required 2 and declared 255 there is room for 2; with required 2 and declared 4 there
    // is room for 4. create_function_arg and copy_object_to_shm use the same rule and must change
    // together with this one.
    int nargs = declared == 255 ? required : declared;
    long bytes = long(sizeof(FunctionPrototype) + sizeof(FunctionArgDescriptor) * size_t(nargs));
    auto *p = static_cast<FunctionPrototype *>(ldr_alloc(o->memory_id, bytes));
    if (!p) return nullptr;
    p->name = ldr_strsave(o->memory_id, name);
    p->flags = flags;
    p->result_domain = result;
    p->required_args = required;
    p->declared_args = declared;
    // The descriptors lie directly behind the prototype in the same block, which is why a copy of
    // the record must have this pointer set anew.
    p->args = reinterpret_cast<FunctionArgDescriptor *>(p + 1);
    p->object = o;
    p->function_number = number;
    if (!o->prototypes) return p;   // prototypes only for a caller without the array
    if (o->prototype_count > 0) {
        FunctionPrototype *last = o->prototypes[o->prototype_count - 1];
        if (std::strcmp(last->name, name) == 0) {
            while (last->next) last = last->next;
            last->next = p;
            return p;
        }
    }
    // The array was sized by ldr_prototypes for every prototype in the file, so chaining can only
    // leave slots over and this store stays inside it.
    o->prototypes[o->prototype_count++] = p;
    return p;
}

// Fills the descriptors from left to right, with arg_count as the next free one. An argument
// without room is dropped and still reported as success, so the load goes on.
int create_function_arg(FunctionPrototype *p, const DdDomain *domain, uint32_t flags, uint8_t dims)
{
    int room = p->declared_args == 255 ? p->required_args : p->declared_args;
    if (p->arg_count >= room) return 0;   // beyond the descriptors the prototype keeps
    FunctionArgDescriptor &a = p->args[p->arg_count++];
    a.flags = flags;
    a.domain = domain;
    a.dims = dims;
    return 0;
}

// Set only while object_in_core_described reads: the parameter callback that
// also gets each parameter's name and dimension sizes.
static PrototypeParamCallback ldr_param_cb = nullptr;

static int ldr_prototypes(LoadedObject *o, const ObjectFile &file, PrototypeCallback proto_cb,
                          PrototypeArgCallback arg_cb, int prototypes_only)
{
    // Without a callback nobody wants the prototypes, as when get_tiv_from_object_name reads only
    // a header.
    if (!proto_cb) return 0;
    size_t n = file.prototypes.size();
    // The array is made for a full load or when the standard callback will fill it. With another
    // callback in a prototypes-only read o->prototypes stays null, and create_function_symbol, if
    // that callback calls it, then builds the record without filing it.
    if (!prototypes_only || proto_cb == create_function_symbol) {
        o->prototypes = static_cast<FunctionPrototype **>(
            ldr_alloc(o->memory_id, long(sizeof(void *) * (n ? n : 1))));
        if (!o->prototypes) return -1;
    }
    for (const ObjectPrototype &p : file.prototypes) {
        // A prototype without a return domain passes null. The result of the dictionary lookup is
        // passed on untested; a domain that must exist is enforced by ldr_patch_domains and not
        // here.
        const DdDomain *result = p.return_domain ? dddomain_with_read(p.return_domain->c_str())
                                                 : nullptr;
        FunctionPrototype *fp = proto_cb(o, p.name.c_str(), p.function_number, result,
                                         p.attributes | LDR_PROTO_BIT, p.required_args,
                                         p.max_args);
        if (!fp) return -1;
        // While this callback is set it takes the place of arg_cb: it gets each parameter's name
        // and dimension sizes too, and any result but 0 ends the whole read with -1.
        if (ldr_param_cb) {
            for (const ObjectPrototypeArg &a : p.args) {
                const DdDomain *d = a.domain ? dddomain_with_read(a.domain->c_str()) : nullptr;
                if (ldr_param_cb(fp, a.name.c_str(), d, a.attributes, uint8_t(a.values.size()),
                                 a.values.data()) != 0)
                    return -1;
            }
            continue;
        }
        if (!arg_cb) continue;
        for (const ObjectPrototypeArg &a : p.args) {
            const DdDomain *d = a.domain ? dddomain_with_read(a.domain->c_str()) : nullptr;
            arg_cb(fp, d, a.attributes, uint8_t(a.values.size()));
        }
    }
    return 0;
}

// Writes the dictionary's current length of every program domain into the
// symbol records that use it, and records the domains for later checks of
// a shared-memory copy.
static int ldr_patch_domains(LoadedObject *o, const ObjectFile &file, int quiet)
{
    // Runs on the private image after validation. Suppose a domain was compiled with length 20 and
    // the dictionary now says 24: the symbol records get 24 and 24 is recorded. If the dictionary
    // later says 30, ldr_check_domains refuses a shared copy that still records 24 and the object
    // is read from disk again.
    size_t n = file.domains.size();
    if (n == 0) return 0;
    o->domains = static_cast<ObjectDomainRecord *>(
        ldr_alloc(o->memory_id, long(sizeof(ObjectDomainRecord) * n)));
    if (!o->domains) return -1;
    unsigned char *symbols = o->image + o->header->file.section[OBJ_SEC_SYMTAB].start;
    unsigned char *limit = o->image + ldr_sec_end(&o->header->file, OBJ_SEC_SYMTAB);
    for (const ObjectDomain &d : file.domains) {
        const DdDomain *dom = dddomain_with_read(d.name.c_str());
        // A domain the dictionary does not know fails the load; quiet suppresses only the message.
        if (!dom) {
            if (!quiet) mul_vsh_error(MR_UNK_PDOM, d.name.c_str());
            return -1;
        }
        for (uint32_t off : d.symbol_offsets) {
            // A record that cannot hold the new length is no reason to fail: it keeps its compiled
            // length and a warning is logged.
            if (patch_symbol_in_core(symbols + off, limit, dom->length, dom->type) != 0)
                ldr_log(LOG_KIND_WARNING,
                        "object %s: length %d of domain '%s' does not fit its record; "
                        "compiled length kept",
                        o->name, dom->length, d.name.c_str());
        }
        // The count grows only as records are filled, so it never covers an entry that was
        // allocated but not written.
        ObjectDomainRecord &r = o->domains[o->domain_count++];
        r.name = ldr_strsave(o->memory_id, d.name.c_str());
        r.length = dom->length;
        r.type = dom->type;
    }
    return 0;
}

static void ldr_list_idents(const ObjectFile &file)
{
    if (!(DEBUG_LEVEL & LDR_DEBUG_HEADER)) return;
    // The whole list goes out as one log entry, so ldr_log's buffer limits how much of it is
    // shown.
    std::string text = "Idents:\n";
    for (const std::string &s : file.idents) text += "\t\"" + s + "\"\n";
    ldr_log(LOG_KIND_INFO, "%s", text.c_str());
}

// ------------------------------------------------------------------ flow of the code
//
// What the interpreter's paths take for granted of the code they run, so
// that no byte of an object can make them read outside the object, its
// stacks or its variables: every function's code is walked from its
// SUB_TEXT along every path the interpreter can take, and on each path
//  - control stays inside the function, on instruction starts, and ends in
//    a RET or a branch (it never runs into the descriptor, another
//    function or past the code);
//  - no instruction takes more entries from the evaluation stack than the
//    function has pushed above its frame's mark (a lower bound of the
//    depth is carried along each path, the smaller one where paths join);
//  - every symbol an instruction names has its cell when it runs: one of
//    the function's own (its descriptor lists it, SUB_TEXT makes it) or an
//    external the loader made;
//  - a switch table is one the interpreter reads as the walker does;
// and each SUB_TEXT is the entry of the function its number names.

namespace {

// What one instruction does to the walk.
struct LdrStep {
    int pops = 0;          // entries it needs above the mark (and removes)
    int pushes = 0;
    bool falls = true;     // goes on with the next instruction
    int64_t target = -1;   // a branch's target
    int target_pops = -1;  // entries the branch removes when they differ (EQ21)
};

// Everything one walk needs. The caller fills the code, the symbol tables, function_at and
// doubles, from the parsed file in ldr_check_flow or from a live instance in
// ldr_check_function_flow; ldr_flow_prepare then sizes the remaining tables. The walk itself does
// not know which of the two it is checking.
struct LdrFlow {
    std::span<const unsigned char> code;
    std::vector<uint32_t> length;      // instruction length at its start, else 0
    std::vector<uint32_t> symbol_vm;   // VM flags per symbol
    std::vector<int8_t> symbol_dims;   // dimension count per symbol
    std::vector<int64_t> function_at;  // code offset per function; -1 for an external one
    size_t doubles = 0;                // floating-point constants
    std::vector<uint32_t> own;         // symbol -> stamp of the function that lists it
    std::vector<int32_t> depth;        // lowest depth met at an instruction in this walk
    std::vector<uint32_t> visit;       // stamp of the walk that met the instruction
    // Offsets of instructions still to be looked at; an instruction can be put here again when it
    // is reached with a lower depth.
    std::vector<uint32_t> work;
    // Raised before each walk, which makes all entries of own and visit from earlier walks stale
    // at once without clearing them. The tables start at 0 and the first walk uses 1, so 0 means
    // never seen.
    uint32_t stamp = 0;
    const char *why = nullptr;
    uint32_t where = 0;

    // Returns false so that a check can record its reason and leave in one statement. The text is
    // kept as a pointer, so it has to outlive the walk, as string literals do.
    bool fail(uint32_t at, const char *text)
    {
        why = text;
        where = at;
        return false;
    }
    // Decides whether a symbol has its cell when the current function runs. The condition for
    // externals mirrors the one in ldr_symbol_pass, which leaves dictionary fields and tables as
    // records; those count only if the function lists them. If the rule changes there, it must
    // change here.
    bool available(uint32_t index) const
    {
        if (index >= symbol_vm.size()) return false;
        uint32_t f = symbol_vm[index];
        bool made_at_load = (f & SYM_EXTERN) && !(f & (SYM_DD_NAME | SYM_TABLE));
        return made_at_load || own[index] == stamp;
    }
};

// Reads n bytes, highest first, for n up to 4. The result is unsigned, so a caller that wants a
// signed distance casts it: FF FE gives 65534, which as int16_t is -2.
uint32_t ldr_flow_be(const unsigned char *p, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

// The switch table as op_SWITCH_T reads it: its value source (1: the stack,
// 2 and 3: a symbol), four numbers, the key and target kinds and the
// entries. Only what the compiler writes and the interpreter reads the way
// the walker measures it is taken; the targets go into *targets.
bool ldr_flow_switch(LdrFlow &w, uint32_t at, uint32_t length, LdrStep *step,
                     std::vector<int64_t> *targets)
{
    // The cursor starts behind the opcode, and end comes from the length table. The table is
    // accepted only if the entries finish exactly at end.
    const unsigned char *p = w.code.data() + at + 1;
    const unsigned char *end = w.code.data() + at + length;
    int source = *p++;
    if (source == 1) {
        step->pops = 1;
    } else if (source == 2 || source == 3) {
        uint32_t index = ldr_flow_be(p, source == 2 ? 1 : 2);
        p += source == 2 ? 1 : 2;
        if (!w.available(index)) return w.fail(at, "switch on a symbol without a cell");
    } else {
        return w.fail(at, "switch value of a kind the interpreter does not take");
    }
    uint32_t num[4];
    // Each number is preceded by a byte that gives its width. Only the first two are used below,
    // the count of entries and the distance of the default case; the other two are read just to
    // get past them.
    for (uint32_t &v : num) {
        int kind = *p++;
        if (kind < 7 || kind > 10) return w.fail(at, "switch number of an unknown width");
        int n = size_in_instructions[kind];
        v = ldr_flow_be(p, n);
        p += n;
    }
    int key = *p++, target = *p++;
    if (key != 0 && key != 4 && key != 5 && key != 6 && key != 7 && key != 8 && key != 10 && key != 11 &&
        key != 12)
        return w.fail(at, "switch keys of a kind the interpreter does not take");
    if (target < 7 || target > 10) return w.fail(at, "switch targets of an unknown width");
    int ks = size_in_instructions[key], ts = size_in_instructions[target];
    // The product is formed in 64 bits: a count of 0x20000000 with 8 bytes per entry is 2 to the
    // power 32, which 32 bits would hold as 0. Demanding equality also guarantees that the loop
    // below stays inside the instruction.
    if (p + uint64_t(num[0]) * uint64_t(ks + ts) != end) return w.fail(at, "switch table of another length");
    int64_t base = int64_t(at) + 1;
    int64_t after = int64_t(at) + length;
    // Distances are subtracted from the offset behind the opcode. For a switch at 100 the base is
    // 101: a distance of 21 leads back to 80, and 0xFFFFFFEC, which is -20, leads on to 121.
    // Narrower numbers are zero-extended and so point backwards. A default of 0 means the
    // instruction after the switch.
    int64_t fallback = num[1] ? base - int64_t(int32_t(num[1])) : after;
    targets->push_back(fallback);
    for (uint32_t i = 0; i < num[0]; ++i, p += ks + ts) {
        // These two key kinds hold an index into the floating-point constants, so the index must
        // lie below their number.
        if (key == 11 || key == 12) {
            if (ldr_flow_be(p, ks) >= w.doubles) return w.fail(at, "switch key without its constant");
        }
        uint32_t t = ldr_flow_be(p + ks, ts);
        // An entry with target 0 adds no path of its own.
        if (t) targets->push_back(base - int64_t(int32_t(t)));
    }
    // The way to the following instruction, where there is one, is already among the targets as
    // the fallback.
    step->falls = false;
    return true;
}

// The effect of the instruction at `at`; false for one the interpreter
// must not meet.
bool ldr_flow_insn(LdrFlow &w, uint32_t at, LdrStep *step, std::vector<int64_t> *targets)
{
    const unsigned char *p = w.code.data() + at;
    const uint32_t length = w.length[at];
    const unsigned char op = p[0];
    *step = LdrStep{};
    // The caller reuses one vector for all instructions, so the targets of the previous one must
    // go first.
    targets->clear();
    if (op > INTERP_LAST_OPCODE) return w.fail(at, "opcode above the instruction set");
    // When the symbol is missing, fail stores the reason and its false becomes the result, so
    // callers need only test it.
    auto sym = [&](uint32_t index) { return w.available(index) || w.fail(at, "symbol without a cell"); };
    auto branch = [&](int64_t target) {
        step->target = target;
        targets->push_back(target);
    };
    // The opcode is looked at twice. This switch checks the symbols its operands name; the next
    // one works out the effect on the stack and the branches. Operand kinds without a symbol pass
    // through the default.
    switch (itab[op].operand_kind) {
    case OPK_SYM16:
        if (op == S_JSR_0 || op == S_JSR_0P) break;               // a function number
        if (op == I_JSR_0 || op == I_JSR_0P) {                    // a FUNCTION symbol, read as it is
            if (ldr_flow_be(p + 1, 2) >= w.symbol_vm.size()) return w.fail(at, "no such symbol");
            break;
        }
        if (!sym(ldr_flow_be(p + 1, 2))) return false;
        break;
    case OPK_SYM8:
        if (!sym(p[1])) return false;
        break;
    case OPK_SYM16_SYM16:
        if (!sym(ldr_flow_be(p + 1, 2)) || !sym(ldr_flow_be(p + 3, 2))) return false;
        break;
    case OPK_SYM8_SYM8:
        if (!sym(p[1]) || !sym(p[2])) return false;
        break;
    case OPK_NUM16_SYM16:
        return w.fail(at, "instruction the interpreter does not execute");
    case OPK_ARGS_FUNC:
        // The byte before the index is the argument count, so the symbol index starts at p + 2.
        // Only its range is checked because, as with I_JSR_0, the record is read and no cell is
        // needed.
        if ((op == I_JSR || op == I_JSR_P) && ldr_flow_be(p + 2, 2) >= w.symbol_vm.size())
            return w.fail(at, "no such symbol");
        break;
    default:
        break;
    }
    const int64_t base = int64_t(at) + 1;   // a distance counts from its operand
    switch (op) {
    // These leave the step at its defaults: nothing taken, nothing put back, on to the next
    // instruction.
    case NOP: case RESETBUF: case XY_MOVE: case XY_MOV_B: case LINE:
    case XXY_ADD: case XXY_SUB: case XXY_MUL: case XXY_DIV: case XXY_MOD: case XXY_CAT:
    case X_NEG: case X_INCR: case X_DECR:
        break;
    case PUSH: case PUSH_B: case PUSHBYTE: case PUSHINT: case PUSHLONG: case PUSHNEGB: case PUSHNEGI:
    case PUSHNEGL: case PUSHFP_B: case PUSHFP: case PUSHS_B: case PUSHS: case PUSHS_3B:
    case TXY_ADD: case TXY_SUB: case TXY_MUL: case TXY_DIV: case TXY_MOD: case TXY_CAT:
    case TX_NEG: case TX_INCR: case TX_DECR:
        step->pushes = 1;
        break;
    case MOVE: case BASE:
        step->pops = 2;
        break;
    case POP:
        step->pops = 1;
        break;
    case ADD: case SUB: case MUL: case DIV: case MOD: case CAT:
        step->pops = 2;
        step->pushes = 1;
        break;
    case NEG: case INCR: case DECR: case TO_LONG:
    case TTX_ADD: case TTX_SUB: case TTX_MUL: case TTX_DIV: case TTX_MOD: case TTX_CAT:
        step->pops = 1;
        step->pushes = 1;
        break;
    case POFF: case POES: {
        // The indexes (and a substring's length) come from the stack: as
        // many as the variable has dimensions. A field of a table is a
        // plain value, its one dimension its text.
        uint32_t index = ldr_flow_be(p + 1, 2);
        uint32_t f = w.symbol_vm[index];
        int d = (f & SYM_DD_NAME) ? 1 : w.symbol_dims[index];
        if (!(f & SYM_DD_NAME) && (!(f & (SYM_STRING | SYM_ARRAY)) || d < 1))
            return w.fail(at, "element of a variable that is neither an array nor a string");
        if (op == POES && (f & SYM_ARRAY) && d < 2) return w.fail(at, "substring of an array of numbers");
        // For a string array of two dimensions POFF takes 2 entries and POES takes 3, the third
        // being the length; each puts one result back.
        step->pops = d + (op == POES ? 1 : 0);
        step->pushes = 1;
        break;
    }
    case TBGT: case TBLE: case TBEQ: case TBNE:
        step->pops = 1;
        branch(base + int16_t(ldr_flow_be(p + 1, 2)));
        break;
    case F_TBGT: case F_TBLE: case F_TBEQ: case F_TBNE:
        step->pops = 1;
        // The F_ forms add an unsigned byte and the B_ forms subtract it, while the long forms
        // carry a signed 16-bit distance. At offset 100 the base is 101, so an operand of 10 leads
        // to 111 in the F_ form and to 91 in the B_ form.
        branch(base + p[1]);
        break;
    case B_TBGT: case B_TBLE: case B_TBEQ: case B_TBNE:
        step->pops = 1;
        branch(base - p[1]);
        break;
    case CBGT: case CBGE: case CBLT: case CBLE: case CBEQ: case CBNE:
        step->pops = 2;
        branch(base + int16_t(ldr_flow_be(p + 1, 2)));
        break;
    case F_CBGT: case F_CBGE: case F_CBLT: case F_CBLE: case F_CBEQ: case F_CBNE:
        step->pops = 2;
        branch(base + p[1]);
        break;
    case B_CBGT: case B_CBGE: case B_CBLT: case B_CBLE: case B_CBEQ: case B_CBNE:
        step->pops = 2;
        branch(base - p[1]);
        break;
    case EQ21: case F_EQ21: case B_EQ21:
        // Both compared; the value stays unless the case matched.
        step->pops = 1;
        // With a depth of 2 the next instruction starts at 1, the value still there for the next
        // comparison, while the branch arrives at 0. Because the branch needs more than pops says,
        // ldr_flow_function tests this number separately.
        step->target_pops = 2;
        branch(op == EQ21 ? base + int16_t(ldr_flow_be(p + 1, 2)) : op == F_EQ21 ? base + p[1] : base - p[1]);
        break;
    case BRA: case F_BRA: case B_BRA:
        step->falls = false;
        branch(op == BRA ? base + int16_t(ldr_flow_be(p + 1, 2)) : op == F_BRA ? base + p[1] : base - p[1]);
        break;
    case F_JSR: case F_JSR_P: case B_JSR: case B_JSR_P: case I_JSR: case I_JSR_P: case S_JSR: case S_JSR_P:
        // These call forms carry the argument count directly behind the opcode. The variants with
        // P put no value back on the stack.
        step->pops = p[1];
        step->pushes = (op == F_JSR || op == B_JSR || op == I_JSR || op == S_JSR) ? 1 : 0;
        break;
    case F_JSR_0: case B_JSR_0: case I_JSR_0: case S_JSR_0:
        step->pushes = 1;
        break;
    case F_JSR_0P: case B_JSR_0P: case I_JSR_0P: case S_JSR_0P:
        break;
    case JSR: case JSR_P: case JSR_B: case JSR_P_B: {
        // Here the argument count comes after the other operand, which takes two bytes in the long
        // forms and one byte in the _B forms.
        int argc = op == JSR || op == JSR_P ? p[3] : p[2];
        bool value = op == JSR || op == JSR_B;
        step->pops = argc;
        step->pushes = value ? 1 : 0;
        break;
    }
    // Calls without arguments have no count to read; they differ only in whether a value is left.
    case JSR_0: case JSR_0_B:
        step->pushes = 1;
        break;
    case JSR_0P: case JSR_0P_B:
        break;
    case RET:
        step->falls = false;
        break;
    case SWITCH_T:
        return ldr_flow_switch(w, at, length, step, targets);
    case SUB_TEXT:
        // The entry of a function: entered like a call with the current
        // frame (it makes its symbols and marks the frame), checked as a
        // function of its own.
        step->falls = false;
        break;
    case SUB_LINK:
        return w.fail(at, "a function runs into its descriptor");
    // Any opcode not named above is refused, so an instruction added to the interpreter must be
    // given its effect here before objects using it can be loaded.
    default:
        return w.fail(at, "instruction the interpreter does not execute");
    }
    return true;
}

// Walks the code from `first` at depth 0, staying in [lo, hi) but for the
// entries of functions, which every path may reach.
bool ldr_flow_function(LdrFlow &w, uint32_t first, uint32_t lo, uint32_t hi)
{
    w.work.clear();
    // Takes one arrival at an instruction. An arrival at any SUB_TEXT ends the path there, because
    // that function is walked separately from depth 0; anything else must lie inside the bounds
    // and on the start of an instruction.
    auto reach = [&](uint32_t from, int64_t at, int32_t d) {
        if (at >= 0 && size_t(at) < w.code.size() && w.length[size_t(at)] != 0 && w.code[size_t(at)] == SUB_TEXT)
            return true;
        if (at < int64_t(lo) || at >= int64_t(hi))
            return w.fail(from, "control leaves its function");
        if (w.length[size_t(at)] == 0) return w.fail(from, "branch into the middle of an instruction");
        int32_t &have = w.depth[size_t(at)];
        // An instruction is queued on its first visit and again only when met with a lower depth.
        // If one path brings 3 and another then brings 1, it is checked again with 1; a later 4
        // changes nothing. Depths never go below 0 and each repeat lowers one, so the walk ends
        // even on loops.
        if (w.visit[size_t(at)] != w.stamp || d < have) {
            w.visit[size_t(at)] = w.stamp;
            have = d;
            w.work.push_back(uint32_t(at));
        }
        return true;
    };
    // Covers a function whose body would begin at or behind its descriptor, and code that ends
    // right after the entry. The reported offset is kept inside the code where it can be.
    if (first >= w.code.size() || first < lo || first >= hi || w.length[first] == 0)
        return w.fail(first < w.code.size() ? first : lo, "control leaves its function");
    w.depth[first] = 0;
    w.visit[first] = w.stamp;
    w.work.push_back(first);
    LdrStep step;
    std::vector<int64_t> targets;
    while (!w.work.empty()) {
        uint32_t at = w.work.back();
        w.work.pop_back();
        int32_t d = w.depth[at];
        if (!ldr_flow_insn(w, at, &step, &targets)) return false;
        // Tested before the new depth is formed, so the depth is never negative.
        if (d < step.pops) return w.fail(at, "takes more from the evaluation stack than its function put there");
        int32_t next = d - step.pops + step.pushes;
        if (step.falls && !reach(at, int64_t(at) + w.length[at], next)) return false;
        // Most branches leave the same depth as falling through; target_pops replaces that only
        // where it is set, that is for the EQ21 forms.
        int32_t taken = step.target_pops >= 0 ? d - step.target_pops : next;
        if (step.target_pops > d) return w.fail(at, "takes more from the evaluation stack than its function put there");
        for (int64_t t : targets)
            if (!reach(at, t, taken)) return false;
    }
    return true;
}

}  // namespace

// Sets up the walk over `code`: the instruction starts (the code walks, as
// objfile_check_code found) and the tables sized for it.
static bool ldr_flow_prepare(LdrFlow &w)
{
    // Goes through the code from its first byte, one instruction after the other, and notes each
    // length at its start. Instructions of 3 and 2 bytes give 3, 0, 0, 2, 0, so a nonzero entry is
    // the test for a valid branch target. A length of 0 from the table means the bytes form no
    // instruction, and the preparation fails.
    const size_t n = w.code.size();
    w.length.assign(n, 0);
    for (size_t at = 0; at < n;) {
        uint32_t len = itab_instruction_length(w.code, at);
        if (len == 0) return false;
        w.length[at] = len;
        at += len;
    }
    w.own.assign(w.symbol_vm.size(), 0);
    w.depth.assign(n, 0);
    w.visit.assign(n, 0);
    return true;
}

// The symbols' flags and dimension counts as the walk takes them. A field
// of a table (DD_NAME) gets its cell from the dictionary when its function
// first runs; until then it counts as a plain field of one dimension, its
// text (allocate_function_symbols looks again once the cell is there).
static void ldr_flow_symbol(LdrFlow &w, size_t i, uint32_t flags, int dims)
{
    w.symbol_vm[i] = flags;
    // The count is brought into 0 to 8 before it is narrowed to a signed byte; a count of 200
    // would otherwise turn into -56.
    w.symbol_dims[i] = int8_t(dims < 0 ? 0 : dims > 8 ? 8 : dims);
    if (flags & SYM_DD_NAME) w.symbol_dims[i] = 1;
}

// Walks the function whose SUB_TEXT stands at `at`; false (w.why set) when
// it is not as the interpreter takes it.
static bool ldr_flow_one(LdrFlow &w, uint32_t at)
{
    const size_t n = w.code.size();
    const size_t symbols = w.symbol_vm.size();
    const unsigned char *p = w.code.data() + at;
    // SUB_TEXT carries a four-byte distance from its own opcode to the function's SUB_LINK and
    // then the two-byte function number. With the entry at 40 and a distance of 60, control has to
    // stay within offsets 40 to 99.
    uint32_t link = at + ldr_flow_be(p + 1, 4);
    uint32_t number = ldr_flow_be(p + 5, 2);
    if (link >= n || w.length[link] == 0 || w.code[link] != SUB_LINK)
        return w.fail(at, "function without its descriptor");
    // The function table must point back at this very entry, so two entries cannot both pass under
    // one number.
    if (number >= w.function_at.size() || w.function_at[number] != int64_t(at))
        return w.fail(at, "function entry of another function's number");
    // The function's own symbols: its parameters, locals and externals.
    ++w.stamp;
    const unsigned char *d = w.code.data() + link;
    // The descriptor counts parameters in one byte and locals and externals in two bytes each; the
    // symbol indexes follow from offset 10.
    uint32_t listed = uint32_t(d[5]) + ldr_flow_be(d + 6, 2) + ldr_flow_be(d + 8, 2);
    for (uint32_t k = 0; k < listed; ++k) {
        // In a parameter's entry the top bit is not part of the index: 0x8005 stands for symbol 5.
        // Locals and externals use all 16 bits. allocate_function_symbols decodes the list the
        // same way.
        uint32_t index = ldr_flow_be(d + 10 + 2 * k, 2) & (k < d[5] ? 0x7FFF : 0xFFFF);
        // An index beyond the symbol table is passed over here; an instruction that names it is
        // refused by available.
        if (index < symbols) w.own[index] = w.stamp;
    }
    // The walk begins behind the entry instruction but may branch back to it, and the descriptor's
    // offset is the exclusive upper bound, so running into the descriptor counts as leaving the
    // function.
    return ldr_flow_function(w, at + w.length[at], at, link);
}

static std::string ldr_flow_reason(const LdrFlow &w)
{
    char text[160];
    size_t n = w.code.size();
    // The offset can equal the code size when there is no code, so it is tested before the
    // mnemonic is looked up.
    std::snprintf(text, sizeof text, "code offset %u (%s): %s", w.where,
                  w.where < n && w.code[w.where] < ITAB_SIZE ? itab[w.code[w.where]].mnemonic : "?", w.why);
    return text;
}

// The code of a disk object as the interpreter's paths take it; false with
// the reason and the code offset otherwise.
static bool ldr_check_flow(const ObjectFile &file, std::string *why)
{
    // Takes three steps: build the tables from the parsed file, walk every function from its
    // SUB_TEXT, then walk what stands before the first function. The first failure ends it, and
    // its reason goes to the caller.
    LdrFlow w;
    w.code = std::span<const unsigned char>(file.code);
    const size_t symbols = file.symbols.size();
    w.symbol_vm.resize(symbols);
    w.symbol_dims.resize(symbols);
    for (size_t i = 0; i < symbols; ++i) {
        const ObjectSymbolEntry &e = file.symbols[i];
        uint32_t f = read_symbol_flag_from_core(&e.attr);
        // An array has as many dimensions as values stored with it, a plain string counts as one
        // for its text, and everything else has none.
        ldr_flow_symbol(w, i, f, (f & SYM_ARRAY) ? int(e.values.size()) : (f & SYM_STRING) ? 1 : 0);
    }
    // A function's first stored value is its code offset. Externals get -1, which no offset can
    // equal, so an entry claiming an external's number is refused in ldr_flow_one.
    for (const ObjectSymbolEntry &fe : file.functions)
        w.function_at.push_back((read_symbol_flag_from_core(&fe.attr) & SYM_EXTERN) || fe.values.empty()
                                    ? -1
                                    : int64_t(fe.values[0]));
    w.doubles = file.doubles.size();
    if (!ldr_flow_prepare(w)) return false;   // (objfile_check_code walked it already)
    // Stepping by the instruction lengths keeps an operand byte that happens to equal SUB_TEXT
    // from being taken for a function.
    for (size_t at = 0; at < w.code.size(); at += w.length[at])
        if (w.code[at] == SUB_TEXT && !ldr_flow_one(w, uint32_t(at))) {
            *why = ldr_flow_reason(w);
            return false;
        }
    // The start-up code before the first function (a process of the object
    // starts there, with its first frame): no symbols of its own.
    if (!w.code.empty() && w.code[0] != SUB_TEXT) {
        // A new stamp with nothing marked leaves this code only the externals that are made at
        // load. Its bounds are the whole code.
        ++w.stamp;
        if (!ldr_flow_function(w, 0, 0, uint32_t(w.code.size()))) {
            *why = ldr_flow_reason(w);
            return false;
        }
    }
    return true;
}

// The same for one function of an instance, once its symbols have their
// cells: fields of tables with their dimensions as the dictionary gave them.
static bool ldr_check_function_flow(const ObjectInProcess *inst, uint32_t at, std::string *why)
{
    // Builds the same tables as ldr_check_flow, but from an instance whose symbols may be part
    // records and part cells. It is called by allocate_function_symbols after the function's own
    // symbols have been replaced by cells.
    const LoadedObject *o = inst->object;
    const ObjectFileHeader &h = o->header->file;
    LdrFlow w;
    w.code = std::span<const unsigned char>(inst->code, h.section[OBJ_SEC_CODE].size);
    const unsigned char *records = ldr_sec(o, OBJ_SEC_SYMTAB);
    const unsigned char *limit = ldr_sec_limit(o, OBJ_SEC_SYMTAB);
    size_t symbols = size_t(inst->symbol_count);
    w.symbol_vm.resize(symbols);
    w.symbol_dims.resize(symbols);
    for (size_t i = 0; i < symbols; ++i) {
        const void *entry = inst->symbols[i];
        auto *rp = static_cast<const unsigned char *>(entry);
        // An entry inside the symbol section is a record whose function has not run yet, so flags
        // and dimensions are decoded from the image; any other entry is a cell and is asked
        // directly.
        if (rp >= records && rp < limit) {
            VmValueCell scratch{};
            const unsigned char *cur = rp;
            if (skip_symbol_from_core(&cur, limit, &scratch) != 0) return false;
            ldr_flow_symbol(w, i, scratch.flags, scratch.dims);
        } else {
            auto *c = static_cast<const VmValueCell *>(entry);
            // SYM_DD_NAME is masked out so that a table field is treated by its real shape. Left
            // in, it would make ldr_flow_symbol and the POFF case force one dimension again, and
            // this second walk would find nothing new.
            ldr_flow_symbol(w, i, c->flags & ~SYM_DD_NAME, (c->flags & (SYM_ARRAY | SYM_STRING)) ? c->dims : 0);
        }
    }
    for (int i = 0; i < inst->function_count; ++i) {
        const DllFunctionEntry &e = inst->functions[i];
        // An external that link_function has resolved points into another object's code, where a
        // difference from this code's start would mean nothing; it counts as -1.
        w.function_at.push_back(e.code && e.owner == inst ? int64_t(e.code - inst->code) : -1);
    }
    w.doubles = h.section[OBJ_SEC_DOUBLES].count;
    if (!ldr_flow_prepare(w) || !ldr_flow_one(w, at)) {
        *why = w.why ? ldr_flow_reason(w) : std::string("code does not walk");
        return false;
    }
    return true;
}

// Reads and validates the rest of a disk object after its header.
static int ldr_read_disk(LoadedObject *o, Stream *s, int quiet, PrototypeCallback proto_cb,
                         PrototypeArgCallback arg_cb, int prototypes_only)
{
    ObjectHeaderRecord *h = o->header;
    // The rest of the file after the header: at once when its size is known
    // (a local file), else in pieces up to its end (a remote stream).
    unsigned char *bytes = nullptr;
    long size = 0;
    struct stat st {};
    if (fstat(sfileno(s), &st) == 0 && S_ISREG(st.st_mode)) {
        // The upper bound also keeps the remaining length within an int, which read_obj_block
        // takes.
        if (st.st_size < OBJ_HEADER_SIZE || st.st_size > 0x7fff0000) {
            ldr_corrupted(o->name, "size of the file");
            return -1;
        }
        size = long(st.st_size);
        // Taken from the object's own memory group, so the error returns below need not free it:
        // object_in_core releases the group when the load fails.
        bytes = static_cast<unsigned char *>(mal_allocater(size, MAL_FLAG_ID, o->memory_id));
        if (!bytes) return -1;
        int rest = int(size - OBJ_HEADER_SIZE);
        // read_header has already consumed the header from the stream, so the rest goes behind the
        // space kept for it.
        if (rest > 0 && read_obj_block(bytes + OBJ_HEADER_SIZE, rest, s) != rest) {
            obj_read_error = 0;
            ldr_corrupted(o->name, "file shorter than its size");
            return -1;
        }
    } else {
        std::vector<unsigned char> rest;
        unsigned char piece[65536];
        int n;
        while ((n = read_obj_block(piece, int(sizeof piece), s)) > 0) {
            rest.insert(rest.end(), piece, piece + n);
            // The limit is applied as the pieces arrive, so an endless stream is stopped after at
            // most one piece too many.
            if (rest.size() > 0x7fff0000u) {
                ldr_corrupted(o->name, "size of the file");
                return -1;
            }
        }
        obj_read_error = 0;
        size = long(rest.size()) + OBJ_HEADER_SIZE;
        bytes = static_cast<unsigned char *>(mal_allocater(size, MAL_FLAG_ID, o->memory_id));
        if (!bytes) return -1;
        if (!rest.empty()) std::memcpy(bytes + OBJ_HEADER_SIZE, rest.data(), rest.size());
    }
    // Section offsets count from the start of the file, so the header that was read separately is
    // written back to the front of the block. After this the block is the complete file again.
    obj_header_encode(&h->file, bytes);
    std::span<const unsigned char> all(bytes, size_t(size));
    ObjectFile file;
    ObjectFileError err;
    // A read for the prototypes alone skips both the check of the code and the walk of its flow,
    // since such an object is not entered for execution.
    if (objfile_read(all, &file, &err) != OBJ_OK ||
        (!prototypes_only && objfile_check_code(&file, &err) != OBJ_OK)) {
        ldr_corrupted(o->name, err.text);
        return -1;
    }
    std::string why;
    if (!prototypes_only && !ldr_check_flow(file, &why)) {
        ldr_corrupted(o->name, why.c_str());
        return -1;
    }
    o->image = bytes;
    // The size reaches to the end of the floating-point section. Bytes behind that are not part of
    // the image, so copy_object_to_shm does not copy them.
    o->image_size = ldr_sec_end(&h->file, OBJ_SEC_DOUBLES);
    h->integrity[0] = file.integrity[0];
    h->integrity[1] = file.integrity[1];
    h->integrity[2] = file.integrity[2];
    if (ldr_prototypes(o, file, proto_cb, arg_cb, prototypes_only) != 0) return -1;
    // The domains are patched only for a full load; after a prototypes-only read the symbol
    // records still hold their compiled lengths.
    if (prototypes_only) return 0;
    if (ldr_patch_domains(o, file, quiet) != 0) return -1;
    ldr_list_idents(file);
    return 0;
}

// The frame of a shared-memory copy: what the loader relies on before using
// it in place.
static bool ldr_shm_entry_ok(const ObjectHeaderRecord *h)
{
    if (!h || std::memcmp(h->file.magic, ldr_magic_prefix, 6) != 0) return false;
    const LoadedObject *o = reinterpret_cast<const LoadedObject *>(h + 1);
    // The copy holds absolute pointers. They agree with the addresses seen here only if the area
    // is mapped where it was when the copy was made, so this comparison has to come before any
    // other pointer of the copy is followed.
    if (h->object != o || o->header != h || !o->image) return false;
    if (h->file.relno != OBJ_RELNO || h->file.bytesheader != OBJ_HEADER_SIZE) return false;
    // Added in 64 bits: a start of 0xFFFFFFF0 with a size of 0x20 would come out as 0x10 in 32
    // bits and seem to fit.
    for (int i = 1; i <= OBJ_SEC_DOUBLES; ++i)
        if (uint64_t(h->file.section[i].start) + h->file.section[i].size > o->image_size)
            return false;
    if (o->prototype_count < 0 || (o->prototype_count > 0 && !o->prototypes)) return false;
    if (o->domain_count < 0 || (o->domain_count > 0 && !o->domains)) return false;
    return true;
}

// Every domain length recorded with a shared-memory copy still holds.
static bool ldr_check_domains(const LoadedObject *o)
{
    // One changed length or type, or one domain that is gone, rejects the whole copy, because the
    // lengths are written into its symbol records. An object without domains passes.
    for (int i = 0; i < o->domain_count; ++i) {
        const DdDomain *d = dddomain_with_read(o->domains[i].name);
        if (!d || d->length != o->domains[i].length || d->type != o->domains[i].type) return false;
    }
    return true;
}

// Takes the records of a shared-memory copy; the image, the prototypes and
// the domain records stay in the area.
static void fill_object_struct(LoadedObject *o, const ObjectHeaderRecord *entry)
{
    const LoadedObject *so = reinterpret_cast<const LoadedObject *>(entry + 1);
    ObjectHeaderRecord *h = o->header;
    // The assignment of the whole header below overwrites this private path with the pointer into
    // the area, so it is saved first and put back. Name, stream and object are set again for the
    // same reason.
    const char *path = h->path;
    *h = *entry;
    h->name = o->name;
    h->path = path;
    h->stream = nullptr;
    h->object = o;
    o->image = so->image;
    o->image_size = so->image_size;
    o->prototypes = so->prototypes;
    o->prototype_count = so->prototype_count;
    o->domains = so->domains;
    o->domain_count = so->domain_count;
    o->word = so->word;
    // Marks the image as belonging to the area: copy_object_to_shm will not copy such an object
    // again. Its own memory group holds just the record, the name and the path, so freeing it does
    // not touch the area.
    o->from_shm = 1;
}

static const ObjectHeaderRecord *ldr_shm_lookup(LoadedObject *o, Stream *s, const char *path,
                                                int *failed)
{
    *failed = 0;
    // A null result means two things: with *failed at 0 there is no copy and the disk file is
    // used, with *failed at 1 the load must end.
    if (shm_linked() <= 0) return nullptr;
    // With this type the copy is found by object name alone and the file on disk is not consulted;
    // otherwise the path and the state of the opened file select it.
    if (shmGetShmType() == LOADER_SHM_STATIC)
        return static_cast<const ObjectHeaderRecord *>(shmGetObject(o->name));
    struct stat st {};
    if (fstat(sfileno(s), &st) != 0) {
        ldr_log(0, "Stream_fstat failed '%s'", path);
        ds_send_message(ldr_pid(), DS_MSG_FATAL, "Stream_fstat failed '%s'", path);
        *failed = 1;
        return nullptr;
    }
    // Kept in the object so that copy_object_to_shm can pass the file's time on to a copy.
    o->mtime = int64_t(st.st_mtime);
    return static_cast<const ObjectHeaderRecord *>(sds_search(path, &st));
}

int read_object_in_core(LoadedObject *o, int quiet, PrototypeCallback proto_cb,
                        PrototypeArgCallback arg_cb, int prototypes_only, int no_shared_memory)
{
    obj_checksum = 0;
    obj_read_error = 0;
    obj_set_reading_name(o->name);
    // The image is replaced: forms decoded from the one before go.
    object_code_changed(o);
    Stream *s;
    // A name with an exclamation mark is opened as it stands; any other is looked up through the
    // F_OBJ: prefix, and the path actually found is then asked for.
    if (std::strchr(o->name, '!')) {
        s = sopen(o->name, "r");
    } else {
        std::string logical = std::string("F_OBJ:") + o->name;
        s = sopen(logical.c_str(), "r");
    }
    if (!s) {
        if (!quiet) ds_send_message(ldr_pid(), DS_MSG_ERROR, MR_E_READNG, o->name);
        return -1;
    }
    char path[STREAM_FNAME_SIZE + 1];
    if (std::strchr(o->name, '!'))
        std::snprintf(path, sizeof path, "%s", o->name);
    else
        get_last_exploded_fname(path, sizeof path);
    // Has to be stored before check_header, which compares the header with it.
    o->header->path = ldr_strsave(o->memory_id, path);

    // Only a normal full load may use a shared copy. The other kinds want the file itself, and
    // their callbacks would never be called for a copy.
    if (!prototypes_only && !no_shared_memory) {
        int failed = 0;
        const ObjectHeaderRecord *entry = ldr_shm_lookup(o, s, path, &failed);
        if (failed) {
            sclose(s);
            return -1;
        }
        bool usable = false, domains_ok = true;
        // A copy that fails the frame check or whose domains have changed is no error: usable
        // stays false and the load goes on from the stream, of which nothing has been read yet.
        if (entry && ldr_shm_entry_ok(entry)) {
            domains_ok = ldr_check_domains(reinterpret_cast<const LoadedObject *>(entry + 1));
            usable = domains_ok;
        }
        if (DEBUG_LEVEL & LDR_DEBUG_SHM)
            ldr_log(LOG_KIND_INFO, "Object %s load from %s %s\n", path,
                    usable ? "srdd" : "disk", domains_ok ? "" : "(domains not equal)");
        if (usable) {
            sclose(s);
            fill_object_struct(o, entry);
            if (DEBUG_LEVEL & LDR_DEBUG_HEADER) print_header(o->header);
            return 0;
        }
    }

    int rc = read_header(o->header, s, o->name, nullptr);
    // A prototypes-only read accepts other releases and a header that does not match its path, as
    // far as objfile_read takes the file.
    if (rc == 0 && !prototypes_only) rc = check_header(o->header);
    // With neither a callback nor a full load the header is enough, which is how
    // get_tiv_from_object_name gets by without reading the body.
    if (rc == 0 && (proto_cb || !prototypes_only))
        rc = ldr_read_disk(o, s, quiet, proto_cb, arg_cb, prototypes_only);
    // The stream is about to be closed, so the header must not keep the pointer.
    o->header->stream = nullptr;
    sclose(s);
    return rc;
}

LoadedObject *object_in_core(const char *name, int *error, int quiet, PrototypeCallback proto_cb,
                             PrototypeArgCallback arg_cb, int prototypes_only, int no_shared_memory)
{
    int dummy;
    if (!error) error = &dummy;
    *error = -1;
    if (!name || !*name) return nullptr;
    LoadedObject *o = ldr_new_object(name);
    if (!o) return nullptr;
    *error = read_object_in_core(o, quiet, proto_cb, arg_cb, prototypes_only, no_shared_memory);
    // One release is enough for a failure at any point, because everything the load allocated for
    // the object is in its memory group and the hash has not seen it yet.
    if (*error != 0) {
        ldr_free_object(o);
        return nullptr;
    }
    // Only here does an object become visible to others, after it is complete. A prototypes-only
    // or unshared object stays private to the caller, who has to free it.
    if (!prototypes_only && !no_shared_memory) {
        init_dll__hash_tables();
        hash_link(oic_hash, o);
    }
    return o;
}

LoadedObject *object_in_core_described(const char *name, int *error, PrototypeCallback method_cb,
                                       PrototypeParamCallback param_cb)
{
    // A plain global stands in for an extra parameter through object_in_core. It must be set back
    // whatever the outcome, or the next ordinary load would send its arguments to this callback; a
    // nested call would also clear it too early.
    ldr_param_cb = param_cb;
    LoadedObject *o = object_in_core(name, error, 1, method_cb, nullptr, 1, 1);
    ldr_param_cb = nullptr;
    return o;
}

void release_object_in_core_described(LoadedObject *o)
{
    // The object was never entered into the hash and has no instances, so it is freed directly and
    // not through update_oic.
    if (o) ldr_free_object(o);
}

// Finds or reads an object for an instance; entered into the hash.
static LoadedObject *ldr_object_for_instance(const char *name, int quiet, int *error)
{
    // A hit shares the record already in core without reading anything. The use count is not
    // raised here; object_in_process does that when it makes the instance.
    if (LoadedObject *o = search_object_in_core(name)) {
        *error = 0;
        return o;
    }
    return object_in_core(name, error, quiet, create_function_symbol, create_function_arg, 0, 0);
}

// Gives up one use of an object. At zero it is removed, unless its file flags have OBJ_STICKY or
// its own flags have OIC_KEEP, in which case it stays in the hash for the next process.
void update_oic(LoadedObject *o)
{
    if (!o) return;
    if (--o->use_count < 0) {
        log_mesg(__FILE__, __LINE__, "OIC", 0, "Object reference count less than 0");
        o->use_count = 0;
    }
    if (o->use_count > 0) return;
    if ((o->header->file.flags & OBJ_STICKY) || (o->flags & OIC_KEEP)) return;
    // The lookup makes sure that the entry under this name is this very object and not another of
    // the same name. Unlinking comes before freeing because the key text lies in the memory that
    // is freed.
    if (oic_hash && hash_search(oic_hash, o->name) == o) hash_unlink(oic_hash, o);
    ldr_free_object(o);
}

void update_oics(ProcessHeader *process)
{
    if (!process) return;
    // The running process keeps its registers in _cpu; for any other process they are in the saved
    // copy in its header.
    OipList *l = static_cast<OipList *>(process == proces_header ? _cpu.object_list
                                                                 : process->cpu.object_list);
    if (!l) return;
    for (int i = 0; i < l->count; ++i) {
        LoadedObject *o = l->items[i]->object;
        // The link is cleared before update_oic, which may free the object, so no instance is left
        // pointing at released memory.
        l->items[i]->object = nullptr;
        interp_quick_release(l->items[i]);
        update_oic(o);
    }
    l->count = 0;
}

int get_objects_in_core(char **text)
{
    if (!text) return -1;
    *text = nullptr;
    std::string out;
    int count = 0;
    if (oic_hash) {
        int32_t index = 0;
        // At most 1024 objects are listed, and the returned count is the number listed, not
        // necessarily the number in core.
        for (void *r = hash_seq(oic_hash, nullptr, &index); r && count < 1024;
             r = hash_seq(oic_hash, r, &index), ++count) {
            auto *o = static_cast<LoadedObject *>(r);
            // Both flag words are joined, so a bit shows as Y whether it was set in the file or on
            // the record in core.
            uint32_t all = o->flags | o->header->file.flags;
            // Rounded up to whole kilobytes: 1 byte and 1024 bytes show as 1, 1025 bytes as 2.
            long kb = (malloc_totals(o->memory_id) + 1023) / 1024;
            char line[128];
            std::snprintf(line, sizeof line, "%6s %4s %4d %5d  %-20.20s;",
                          (all & OBJ_STICKY) ? "Y" : "N", (all & OIC_KEEP) ? "Y" : "N",
                          int(o->use_count), int(kb), o->name);
            out += line;
        }
    }
    *text = mal_strsave(out.c_str(), MAL_FLAG_OWN | MAL_FLAG_HEADER, 0);
    return count;
}

ObjectHeaderRecord *copy_object_to_shm(const LoadedObject *o, void *(*alloc)(size_t))
{
    // An object that itself came from the area is refused, and so is one without an image. Any
    // allocation that fails gives null, and the blocks already taken are left to the owner of
    // alloc.
    if (!o || !alloc || !o->image || o->from_shm) return nullptr;
    // The header comes first and the LoadedObject directly behind it, the reverse of the order in
    // ldr_new_object. ldr_shm_entry_ok and fill_object_struct find the object as entry + 1 and
    // depend on this.
    auto *h = static_cast<ObjectHeaderRecord *>(alloc(sizeof(ObjectHeaderRecord) +
                                                      sizeof(LoadedObject)));
    unsigned char *image = static_cast<unsigned char *>(alloc(o->image_size ? o->image_size : 1));
    auto *name = static_cast<char *>(alloc(std::strlen(o->name) + 1));
    const char *opath = o->header->path ? o->header->path : "";
    auto *path = static_cast<char *>(alloc(std::strlen(opath) + 1));
    if (!h || !image || !name || !path) return nullptr;
    std::memcpy(image, o->image, o->image_size);
    std::strcpy(name, o->name);
    std::strcpy(path, opath);
    auto *so = reinterpret_cast<LoadedObject *>(h + 1);
    *h = *o->header;
    *so = LoadedObject{};
    // The record was copied whole, so every pointer in it still leads into this process's memory
    // and is replaced by one into the area. The LoadedObject starts empty instead, so use count,
    // memory group and hash link are not carried over.
    h->name = name;
    h->path = path;
    h->stream = nullptr;
    h->object = so;
    so->name = name;
    so->header = h;
    so->image = image;
    so->image_size = o->image_size;
    so->mtime = o->mtime;
    so->word = o->word;
    so->flags = o->flags;
    if (o->prototype_count > 0) {
        so->prototypes = static_cast<FunctionPrototype **>(
            alloc(sizeof(void *) * size_t(o->prototype_count)));
        if (!so->prototypes) return nullptr;
        for (int i = 0; i < o->prototype_count; ++i) {
            // link points at the place where the next copy must be hung: first the array slot,
            // then the next field of the copy before. This keeps the order within a chain of equal
            // names.
            FunctionPrototype **link = &so->prototypes[i];
            for (const FunctionPrototype *p = o->prototypes[i]; p; p = p->next) {
                int room = p->declared_args == 255 ? p->required_args : p->declared_args;
                auto *c = static_cast<FunctionPrototype *>(
                    alloc(sizeof(FunctionPrototype) + sizeof(FunctionArgDescriptor) * size_t(room)));
                auto *pn = static_cast<char *>(alloc(std::strlen(p->name) + 1));
                if (!c || !pn) return nullptr;
                *c = *p;
                std::strcpy(pn, p->name);
                c->name = pn;
                // The copied pointer still leads to the original's descriptors, so it is set to
                // the space behind the copy before they are copied.
                c->args = reinterpret_cast<FunctionArgDescriptor *>(c + 1);
                std::memcpy(c->args, p->args, sizeof(FunctionArgDescriptor) * size_t(room));
                // Domains live in this process's dictionary, not in the area:
                // another process must not follow them.
                c->result_domain = nullptr;
                for (int k = 0; k < room; ++k) c->args[k].domain = nullptr;
                c->object = so;
                c->next = nullptr;
                *link = c;
                link = &c->next;
            }
        }
        // The count is set after the array is filled, as with the domains below.
        so->prototype_count = o->prototype_count;
    }
    if (o->domain_count > 0) {
        so->domains = static_cast<ObjectDomainRecord *>(
            alloc(sizeof(ObjectDomainRecord) * size_t(o->domain_count)));
        if (!so->domains) return nullptr;
        for (int i = 0; i < o->domain_count; ++i) {
            auto *dn = static_cast<char *>(alloc(std::strlen(o->domains[i].name) + 1));
            if (!dn) return nullptr;
            std::strcpy(dn, o->domains[i].name);
            so->domains[i] = o->domains[i];
            so->domains[i].name = dn;
        }
        so->domain_count = o->domain_count;
    }
    return h;
}

// ------------------------------------------------------------------ queries

int get_tiv_from_object_header(const ObjectHeaderRecord *h)
{
    return h ? int(h->file.obj_revision) : -1;
}
int get_tiv_from_object(const LoadedObject *o) { return o ? get_tiv_from_object_header(o->header) : -1; }

int get_tiv_from_object_name(const char *name)
{
    // A load resets obj_checksum, so the caller's value is put back afterwards; this query can
    // then be made in the middle of other work.
    uint32_t kept = obj_checksum;
    al_disable_log_mesg();
    int err = 0;
    // Reads the header only, quietly and without callbacks. The temporary object is not in the
    // hash and is freed below, and -1 stands for an object that could not be read.
    LoadedObject *o = object_in_core(name, &err, 1, nullptr, nullptr, 1, 1);
    al_enable_log_mesg();
    obj_checksum = kept;
    if (!o) return -1;
    int tiv = get_tiv_from_object(o);
    ldr_free_object(o);
    return tiv;
}

void dump_proc_info(ProcessHeader *p)
{
    if (!p) return;
    // The 64-bit tick count is limited to INT32_MAX before it is narrowed for the %8d field, so a
    // very long run shows the maximum and not a negative number.
    ldr_log(LOG_KIND_INFO,
            "proc info: pid %5d parent %5d %.14s ticks %8d alloc %8d\n", p->pid, p->parent,
            p->session_code, int(std::min<int64_t>(p->used_ticks, INT32_MAX)),
            int(malloc_totals(p->memory_id)));
}

// ------------------------------------------------------------------ instances

static HashTable *ldr_cell_hash(void)
{
    // Used for the process's external symbols and for the symbols of each instance that has names.
    // The sample shows only the layout, as in init_dll__hash_tables.
    VmValueCell sample{};
    return creat_hash_tbl(&sample, &sample.hash_link, &sample.name, 1999, HASH_KEY_POINTER,
                          nullptr);
}

int init_prochead4mainobj(LoadedObject *)
{
    // Sets up everything a process needs before its first instance: object_in_process needs the
    // list, and ldr_symbol_pass needs the symbol hash. It must therefore run before either.
    ProcessHeader *p = proces_header;
    if (!p) return -1;
    reset_symbol_pool();
    if (p->domain_list[0]) read_domain_list(p->domain_list);
    _cpu.word26 = 0;   // retry word
    _cpu.symbol_hash = ldr_cell_hash();
    _cpu.object_list = ldr_list_new(p->memory_id);
    ObjectInProcess sample{};
    _cpu.object_hash = creat_hash_tbl(&sample, &sample.process_link, &sample.name, 31,
                                      HASH_KEY_POINTER, nullptr);
    // The address stack is written before it is read (a call fills its
    // whole frame), so it is not cleared: its pages are then touched only
    // as deep as the calls go. The base frame, below the first call, is read
    // as the caller of that call and stays all zero. (The scratch area stays
    // cleared: not every built-in that reads its texts is known to stop at
    // what was stored there.)
    int frames = (A_STACK > 0 ? A_STACK : 500) + 1;
    _cpu.frame_base = static_cast<AddressStackFrame *>(
        ldr_alloc_uncleared(p->memory_id, long(sizeof(AddressStackFrame)) * frames));
    if (_cpu.frame_base) std::memset(_cpu.frame_base, 0, sizeof(AddressStackFrame));
    // The guard entries come on top of the configured size; the fallback is 4000 plus
    // INTERP_STACK_GUARD.
    int entries = (S_STACK > 0 ? S_STACK : 4000) + INTERP_STACK_GUARD;
    auto *stack = static_cast<VmStackEntry *>(
        ldr_alloc(p->memory_id, long(sizeof(VmStackEntry)) * entries));
    _cpu.scratch_base = static_cast<char *>(ldr_alloc(p->memory_id, VM_SCRATCH_SIZE));
    if (!_cpu.symbol_hash || !_cpu.object_list || !_cpu.object_hash || !_cpu.frame_base ||
        !stack || !_cpu.scratch_base)
        return -1;
    // The evaluation stack's entries are made ready as it grows: only its
    // first part now, so that a process that stays shallow never has the
    // rest of its pages.
    interp_stack_new(stack, entries);
    _cpu.stack_base = stack;
    _cpu.stack_top = stack;
    _cpu.frame = nullptr;
    _cpu.scratch_free = _cpu.scratch_base;
    _cpu.status |= init_profile_mode(p->object_name, 0, p);
    return 0;
}

ObjectInProcess *object_in_process(LoadedObject *o)
{
    ProcessHeader *p = proces_header;
    OipList *list = process_object_list();
    if (!p || !o || !list) return nullptr;
    auto *inst = static_cast<ObjectInProcess *>(ldr_alloc(p->memory_id, sizeof(ObjectInProcess)));
    if (!inst) return nullptr;
    o->use_count++;
    inst->name = o->name;
    inst->object = o;
    inst->id = alloc_oip_id(p);
    inst->overload = ldr_list_new(p->memory_id);
    if (has_symnames(o->header)) inst->symbol_hash = ldr_cell_hash();
    // Library names: section 1 holds one zero-terminated name per used library.
    const ObjectFileHeader &f = o->header->file;
    int n = f.section[OBJ_SEC_USED_DLLS].count;
    inst->library_count = n;
    inst->library_names = static_cast<const char **>(
        ldr_alloc(p->memory_id, long(sizeof(char *)) * (n + 2)));
    inst->libraries = static_cast<ObjectInProcess **>(
        ldr_alloc(p->memory_id, long(sizeof(void *)) * (n + 2)));
    if (!inst->overload || !inst->library_names || !inst->libraries) return nullptr;
    inst->library_names[0] = o->name;
    inst->libraries[0] = inst;
    const unsigned char *cur = ldr_sec(o, OBJ_SEC_USED_DLLS);
    const unsigned char *limit = ldr_sec_limit(o, OBJ_SEC_USED_DLLS);
    for (int i = 1; i <= n; ++i) {
        const char *t = ldr_text(cur, limit);
        if (!t) {
            ldr_corrupted(o->name, "library names");
            return nullptr;
        }
        inst->library_names[i] = t;
        cur += std::strlen(t) + 1;
    }
    ldr_list_add(list, inst);
    if (_cpu.object_hash) hash_link(static_cast<HashTable *>(_cpu.object_hash), inst);
    ++ldr_instance_changes;
    return inst;
}

// Is this symbol table entry still the address of a record in the image?
static bool ldr_is_record(const ObjectInProcess *inst, const void *entry)
{
    auto *p = static_cast<const unsigned char *>(entry);
    // The cells come from other memory than the image, so the address alone tells the two apart.
    // allocate_function_symbols uses this to see what it still has to make.
    return p >= ldr_sec(inst->object, OBJ_SEC_SYMTAB) &&
           p < ldr_sec_limit(inst->object, OBJ_SEC_SYMTAB);
}

// The name that follows a record, when the object keeps it; null otherwise.
static const char *ldr_record_name(const unsigned char **cursor, const unsigned char *limit,
                                   bool named)
{
    // The cursor moves only over a name that is really there. Without names it already stands at
    // the next record, and moving it would break the walk through the section.
    if (!named) return nullptr;
    const char *t = ldr_text(*cursor, limit);
    if (t) *cursor += std::strlen(t) + 1;
    return t;
}

static void *ldr_cell_block(long bytes) { return ldr_proc_alloc(bytes); }

// The symbol pass: external cells are made now, every other record waits
// until its function first runs.
static int ldr_symbol_pass(ObjectInProcess *inst, bool main_object,
                           std::vector<VmValueCell *> *new_cells)
{
    // Visits the symbol records in order and leaves in each table slot either the record's address
    // or a cell. Storage for the new cells is not allocated here: they are collected in new_cells,
    // and read_object_from_core gives them their memory in one go.
    LoadedObject *o = inst->object;
    const unsigned char *cur = ldr_sec(o, OBJ_SEC_SYMTAB);
    const unsigned char *limit = ldr_sec_limit(o, OBJ_SEC_SYMTAB);
    bool names = has_symnames(o->header);
    for (int i = 0; i < inst->symbol_count; ++i) {
        const unsigned char *record = cur;
        VmValueCell scratch{};
        // The record is decoded into a throwaway cell, because its length is only known by reading
        // through it and the flags decide what happens next.
        if (skip_symbol_from_core(&cur, limit, &scratch) != 0) {
            ldr_corrupted(o->name, "symbol table");
            return -1;
        }
        uint32_t flags = scratch.flags;
        bool ext = flags & SYM_EXTERN;
        const char *name = ldr_record_name(&cur, limit, names || ext);
        if ((names || ext) && !name) {
            ldr_corrupted(o->name, "symbol name");
            return -1;
        }
        inst->symbols[i] = const_cast<unsigned char *>(record);
        // Internal symbols, dictionary fields and tables keep their record address here;
        // allocate_function_symbols makes them when a function that lists them first runs.
        if (!ext || (flags & (SYM_DD_NAME | SYM_TABLE))) continue;
        if (!main_object) {
            // An external of the same name already in the process is shared, provided the two
            // declarations agree; if they do not, the load of the library fails. The main object
            // comes first and finds an empty table, so it skips the search.
            auto *have = static_cast<VmValueCell *>(hash_search(_cpu.symbol_hash, name));
            if (have && (have->flags & SYM_EXTERN)) {
                if (compare_ext_symbol_in_core(have, record, limit) != 0) {
                    mul_vsh_error("Dynamic Link failure external symbol '%s' in DLL object '%s'",
                                  name, o->name);
                    return -1;
                }
                inst->symbols[i] = have;
                continue;
            }
        }
        VmValueCell *cell = _new_symbol();
        // cur has moved on past the name, so the record is read again from its start with a cursor
        // of its own.
        const unsigned char *rc = record;
        if (!cell || read_symbol_from_core(&rc, limit, cell) != 0) {
            ldr_corrupted(o->name, "external symbol");
            return -1;
        }
        cell->name = name;
        // The size must be changed before alloc_symbols hands out the storage. A plain string of
        // this name declared with 80 characters gets 800.
        if (std::strcmp(name, "spool.pr.line") == 0 && (cell->flags & SYM_STRING) &&
            !(cell->flags & SYM_ARRAY))
            cell->size *= 10;
        // The hash takes its key from cell->name, so the name has to be set before this.
        hash_link(_cpu.symbol_hash, cell);
        inst->symbols[i] = cell;
        new_cells->push_back(cell);
    }
    return 0;
}

static int ldr_function_pass(ObjectInProcess *inst)
{
    LoadedObject *o = inst->object;
    ProcessHeader *p = proces_header;
    const unsigned char *cur = ldr_sec(o, OBJ_SEC_FUNTAB);
    const unsigned char *limit = ldr_sec_limit(o, OBJ_SEC_FUNTAB);
    bool names = has_funnames(o->header);
    uint32_t code_size = o->header->file.section[OBJ_SEC_CODE].size;
    for (int i = 0; i < inst->function_count; ++i) {
        DllFunctionEntry &e = inst->functions[i];
        if (read_function_from_core(&cur, limit, &e) != 0) {
            ldr_corrupted(o->name, "function table");
            return -1;
        }
        bool ext = e.flags & SYM_EXTERN;
        const char *name = ldr_record_name(&cur, limit, names || ext);
        if ((names || ext) && !name) {
            ldr_corrupted(o->name, "function name");
            return -1;
        }
        if (!ext) {
            // After reading, the code field holds an offset and not yet an address. It is checked
            // against the code size and then turned into a pointer into this instance's code.
            uintptr_t off = reinterpret_cast<uintptr_t>(e.code);
            if (off >= code_size) {
                ldr_corrupted(o->name, "function entry");
                return -1;
            }
            e.code = inst->code + off;
        } else {
            // A null code marks the function as unresolved, and link_function fills it on demand.
            // The library number must not exceed the list; 0 names no particular library.
            e.code = nullptr;
            if (e.library > inst->library_count) {
                ldr_corrupted(o->name, "function library");
                return -1;
            }
        }
        e.owner = inst;
        e.number = i;
        // A function without a stored name gets its number as one, for instance <12>, so name is
        // never left null for messages.
        if (!name) {
            char text[16];
            std::snprintf(text, sizeof text, "<%d>", i);
            name = ldr_strsave(p->memory_id, text);
        }
        e.name = name;
    }
    // Without stored function names the prototypes can still name the object's own functions,
    // replacing the numbers given above. Externals are left alone because they carry their real
    // name in the record. The whole chain is followed, since each prototype of one name has its
    // own function number.
    if (!names) {   // link_prototype_names
        for (int i = 0; i < o->prototype_count; ++i)
            for (const FunctionPrototype *fp = o->prototypes[i]; fp; fp = fp->next)
                if (fp->function_number < inst->function_count &&
                    !(inst->functions[fp->function_number].flags & SYM_EXTERN))
                    inst->functions[fp->function_number].name = fp->name;
    }
    return 0;
}

static int ldr_builtin_pass(ObjectInProcess *inst)
{
    LoadedObject *o = inst->object;
    const unsigned char *cur = ldr_sec(o, OBJ_SEC_GLOBFUN);
    const unsigned char *limit = ldr_sec_limit(o, OBJ_SEC_GLOBFUN);
    for (int i = 0; i < inst->builtin_count; ++i) {
        const char *name = ldr_text(cur, limit);
        if (!name) {
            ldr_corrupted(o->name, "built-in names");
            return -1;
        }
        // The name is resolved once at load; the code then reaches the function by its position,
        // so the order of the section must be kept.
        inst->builtins[i] = builtin_by_name(name);
        cur += std::strlen(name) + 1;
    }
    return 0;
}

static int ldr_constants(ObjectInProcess *inst)
{
    LoadedObject *o = inst->object;
    // Strings are used where they stand in the image, with no copy for the instance. With a
    // shared-memory object these pointers lead into the area.
    inst->strings_start = reinterpret_cast<char *>(const_cast<unsigned char *>(ldr_sec(o, OBJ_SEC_STRINGS)));
    inst->strings_end = reinterpret_cast<char *>(const_cast<unsigned char *>(ldr_sec_limit(o, OBJ_SEC_STRINGS)));
    int n = o->header->file.section[OBJ_SEC_DOUBLES].count;
    inst->doubles = static_cast<double *>(ldr_proc_alloc(long(sizeof(double)) * (n ? n : 1)));
    if (!inst->doubles) return -1;
    const unsigned char *cur = ldr_sec(o, OBJ_SEC_DOUBLES);
    const unsigned char *limit = ldr_sec_limit(o, OBJ_SEC_DOUBLES);
    for (int i = 0; i < n; ++i) {
        const char *t = ldr_text(cur, limit);
        if (!t) {
            ldr_corrupted(o->name, "floating-point constants");
            return -1;
        }
        // The constants are stored as texts and converted once for each instance; the number in an
        // instruction is the position in this array, which ldr_flow_switch checks for switch keys.
        inst->doubles[i] = vorn_atof(t);
        cur += std::strlen(t) + 1;
    }
    return 0;
}

int count_LINE_instr(ObjectInProcess *inst)
{
    // A repeated call returns the earlier count. Code without debug or profile information, in a
    // process that is not being timed, gets -1 and no table.
    if (!inst || inst->line_table || inst->line_count > 0) return inst ? inst->line_count : -1;
    const ObjectHeaderRecord *h = inst->object->header;
    if (!(h->file.flags & (OBJ_DEBUG | OBJ_PROFILE)) && !(_cpu.status & CPU_TIMING)) {
        inst->line_count = -1;
        return -1;
    }
    uint32_t size = h->file.section[OBJ_SEC_CODE].size;
    // One zeroed entry for every byte of code and not for every line: 10000 bytes of code take
    // 40000 bytes here.
    inst->line_table = static_cast<int32_t *>(ldr_proc_alloc(long(sizeof(int32_t)) * (size ? size : 1)));
    if (!inst->line_table) return -1;
    std::span<const unsigned char> code(inst->code, size);
    int count = 0;
    for (uint32_t off = 0; off < size;) {
        uint32_t n = itab_instruction_length(code, off);
        if (n == 0) break;   // validated code always walks; never loop on bad bytes
        if (code[off] == LINE) ++count;
        off += n;
    }
    inst->line_count = count;
    return count;
}

// The numbers in the code are positions in the tables of the object it belongs to. All these
// registers must therefore change together whenever control passes to another instance, or the
// code would reach the wrong symbols and functions.
void ldr_set_registers(ObjectInProcess *inst)
{
    if (proces_header) proces_header->code_base = inst->code;
    _cpu.object = inst;
    _cpu.symbols = inst->symbols;
    _cpu.functions = inst->functions;
    _cpu.builtins = inst->builtins;
    _cpu.strings_start = inst->strings_start;
    _cpu.strings_end = inst->strings_end;
    _cpu.doubles = inst->doubles;
}

// Builds the tables of an instance that object_in_process has already put in the list. The passes
// depend on order: cells before their storage, storage before fill_extern, constants before the
// registers are final. On -1 the instance is left half built, and the caller must remove it with
// ldr_forget_instance.
int read_object_from_core(ObjectInProcess *inst)
{
    ProcessHeader *p = proces_header;
    if (!p || !inst || !inst->object) return -1;
    LoadedObject *o = inst->object;
    const ObjectFileHeader &f = o->header->file;
    if (DEBUG_LEVEL & LDR_DEBUG_HEADER)
        ldr_log(LOG_KIND_INFO, "new object for session %s, object %s, pid %d\n",
                p->session_code, o->name, p->pid);
    inst->symbol_count = f.section[OBJ_SEC_SYMTAB].count;
    inst->function_count = f.section[OBJ_SEC_FUNTAB].count;
    inst->builtin_count = f.section[OBJ_SEC_GLOBFUN].count;
    // Each table has one zeroed slot more than its count, so an object with no entries still gets
    // a real array.
    inst->symbols = static_cast<void **>(ldr_proc_alloc(long(sizeof(void *)) * (inst->symbol_count + 1)));
    inst->functions = static_cast<DllFunctionEntry *>(
        ldr_proc_alloc(long(sizeof(DllFunctionEntry)) * (inst->function_count + 1)));
    inst->builtins = static_cast<BuiltinFunctionPtr *>(
        ldr_proc_alloc(long(sizeof(BuiltinFunctionPtr)) * (inst->builtin_count + 1)));
    if (!inst->symbols || !inst->functions || !inst->builtins) return -1;
    inst->code = o->image + f.section[OBJ_SEC_CODE].start;
    OipList *list = process_object_list();
    bool main_object = list && list->count > 0 && list->items[0] == inst;
    // Set this early so that the symbol steps below already see the main object in _cpu. The
    // strings and constants are still missing at this point, so the registers are loaded again
    // after ldr_constants.
    if (main_object) ldr_set_registers(inst);

    std::vector<VmValueCell *> cells;
    if (ldr_symbol_pass(inst, main_object, &cells) != 0) return -1;
    if (main_object) {
        // Room for the process's external variables beside the object's.
        std::vector<VmValueCell *> ext(VM_EXTERN_ROOM);
        VmValueCell **cursor = ext.data();
        // The call moves cursor forward past what it stored, so the range from ext.data() to
        // cursor holds exactly the cells added; ext itself is only a temporary list.
        init_extern_ptr(&cursor);
        cells.insert(cells.end(), ext.data(), cursor);
    }
    if (!cells.empty() &&
        alloc_symbols(ldr_cell_block, cells.data(), int(cells.size()), o->name) != 0)
        return -1;
    if (main_object) {
        fill_extern();
        if (_cpu.frame_base) {
            // Frame 0 describes the caller of the first call: the main object, with its position
            // at the start of the code.
            AddressStackFrame &fr = _cpu.frame_base[0];
            fr.string_mark = _cpu.scratch_free;
            fr.entry = inst->code;
            fr.return_position = inst->code;
            fr.object = inst;
        }
    }
    link_quick_access();
    if (ldr_function_pass(inst) != 0) return -1;
    if (ldr_builtin_pass(inst) != 0) return -1;
    if (ldr_constants(inst) != 0) return -1;
    if (main_object) ldr_set_registers(inst);
    count_LINE_instr(inst);
    return 0;
}

ObjectInProcess *search_object_in_process(const char *name)
{
    if (!name || !_cpu.object_hash) return nullptr;
    return static_cast<ObjectInProcess *>(hash_search(static_cast<HashTable *>(_cpu.object_hash), name));
}

// Takes an instance out of the process's list and hash again (a failed build).
static void ldr_forget_instance(ObjectInProcess *inst)
{
    OipList *l = process_object_list();
    if (l)
        for (int i = 0; i < l->count; ++i)
            if (l->items[i] == inst) {
                std::memmove(l->items + i, l->items + i + 1, sizeof(void *) * size_t(l->count - i - 1));
                l->count--;
                break;
            }
    if (_cpu.object_hash) hash_unlink(static_cast<HashTable *>(_cpu.object_hash), inst);
    ++ldr_instance_changes;
    LoadedObject *o = inst->object;
    inst->object = nullptr;
    update_oic(o);
}

int make_process_new(const char *name, uint32_t *flags)
{
    ProcessHeader *p = proces_header;
    if (!p || !name || !*name) return -1;
    const char *slash = std::strrchr(name, '/');
    if (slash) {
        // The fields take 16 characters and a zero. From a/b/prog only prog is kept; without a
        // slash the name itself is used and session_code is left as it is.
        std::snprintf(p->object_name, 17, "%.16s", slash + 1);
        std::snprintf(p->session_code, 17, "%.16s", slash + 1);
    } else {
        if (check_perm(name) != 0) {
            log_mesg(__FILE__, __LINE__, "OIC", 0, MR_NO_PERMS, name);
            ds_send_message(p->pid, DS_MSG_FATAL, MR_NO_PERMS, name);
            return -1;
        }
        std::snprintf(p->object_name, 17, "%.16s", name);
    }
    int error = 0;
    LoadedObject *o = ldr_object_for_instance(name, 0, &error);
    if (!o) return error ? error : -1;
    // A process starts at the first byte of its main object's code.
    if (o->header->file.section[OBJ_SEC_CODE].size == 0) {
        ldr_corrupted(o->name, "the object has no code to start");
        return -1;
    }
    if (init_prochead4mainobj(o) != 0) return -1;
    // From here on the object has an instance and a use count, so a failure in the next step is
    // undone through ldr_forget_instance.
    ObjectInProcess *inst = object_in_process(o);
    if (!inst) return -1;
    if (read_object_from_core(inst) != 0) {
        ldr_forget_instance(inst);
        return -1;
    }
    _cpu.object = inst;
    if (flags) *flags = o->header->file.flags | o->flags;
    return 0;
}

uint32_t ldr_instance_epoch() { return ldr_instance_changes; }

ObjectInProcess *load_dll_again(ObjectInProcess *known, uint32_t epoch)
{
    if (!proces_header || !known || !_cpu.object_list || epoch != ldr_instance_changes) return nullptr;
    known->refcount++;   // as load_dll counts a load of an instance it finds
    return known;
}

ObjectInProcess *load_dll(const char *name, int quiet)
{
    if (!proces_header || !name || !*name || !_cpu.object_list) return nullptr;
    // A library is instantiated once per process; a further request only raises refcount. That
    // counter is for requests within this process, while the object's use_count is for instances
    // across all processes.
    if (ObjectInProcess *have = search_object_in_process(name)) {
        have->refcount++;
        return have;
    }
    if (!lib_permission(name)) {
        if (!quiet) ds_send_message(proces_header->pid, DS_MSG_ERROR, MR_NO_PERMS, name);
        return nullptr;
    }
    int error = 0;
    LoadedObject *o = ldr_object_for_instance(name, quiet, &error);
    if (!o) return nullptr;
    ObjectInProcess *inst = object_in_process(o);
    if (!inst) return nullptr;
    // A failed build takes the instance out of the list and hash again, so that a later search
    // cannot find it unfinished.
    if (read_object_from_core(inst) != 0) {
        ldr_forget_instance(inst);
        return nullptr;
    }
    inst->refcount++;
    return inst;
}

// A binary search, so the prototypes must stand in the object in exactly this order. It returns
// the head of the chain when several prototypes share the name, and null for an object without an
// array.
FunctionPrototype *bin_dll_srch(const LoadedObject *o, const char *name)
{
    if (!o || !name || !o->prototypes) return nullptr;
    int lo = 0, hi = o->prototype_count - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        const char *n = o->prototypes[mid]->name;
        // The first characters are compared as signed: a name beginning with byte 0xE9 counts as
        // -23 and sorts before all ASCII names, while strcmp compares the rest as unsigned.
        // Changing either half would make the search miss names in objects sorted this way.
        int c = int(static_cast<signed char>(name[0])) - int(static_cast<signed char>(n[0]));
        if (c == 0 && name[0]) c = std::strcmp(name + 1, n + 1);
        if (c == 0) return o->prototypes[mid];
        if (c < 0) hi = mid - 1;
        else lo = mid + 1;
    }
    return nullptr;
}

// The prototype of `name` in an instance's object, with a function that
// exists in the instance.
static FunctionPrototype *ldr_find_in(ObjectInProcess *inst, const char *name)
{
    if (!inst || !inst->object) return nullptr;
    FunctionPrototype *p = bin_dll_srch(inst->object, name);
    // A prototype alone is not enough: its number must lie in the function table and the function
    // must have code, so an external that is still unresolved is not taken.
    if (!p || p->function_number >= inst->function_count ||
        !inst->functions[p->function_number].code)
        return nullptr;
    return p;
}

static ObjectInProcess *ldr_library(ObjectInProcess *running, int index)
{
    // A library is loaded only when a search first needs it. A failed load leaves the slot null,
    // so the next search tries again.
    if (index < 1 || index > running->library_count) return nullptr;
    if (!running->libraries[index]) running->libraries[index] = load_dll(running->library_names[index], 0);
    return running->libraries[index];
}

// Finds the code for a function the running object calls and makes its object the current one. The
// search goes through the first overload entries, then all loaded objects if dll_word is set, then
// the library named in the entry, then every library in order, and last the remaining overload
// entries.
int link_function(DllFunctionEntry *entry)
{
    if (!entry) return -1;
    ObjectInProcess *running = _cpu.object;
    ObjectInProcess *found = nullptr;
    FunctionPrototype *proto = nullptr;
    const char *name = entry->name ? entry->name : "";
    // Resolved earlier or the object's own: no search is needed, only the change of registers
    // below.
    if (entry->code) {
        found = entry->owner;
    } else if (running) {
        auto try_in = [&](ObjectInProcess *cand) {
            // Once something is found later candidates are ignored, so the order of the calls
            // below is the order of precedence.
            if (found || !cand) return;
            if ((proto = ldr_find_in(cand, name))) found = cand;
        };
        OipList *ov = running->overload;
        if (ov)
            for (int i = 0; i < ov->first_count && i < ov->count; ++i) try_in(ov->items[i]);
        if (!found && _cpu.dll_word) {
            OipList *all = process_object_list();
            for (int i = 0; all && i < all->count; ++i) try_in(all->items[i]);
        }
        if (!found && entry->library) try_in(ldr_library(running, entry->library));
        for (int i = 1; !found && i <= running->library_count; ++i) try_in(ldr_library(running, i));
        if (ov)
            for (int i = ov->first_count; !found && i < ov->count; ++i) try_in(ov->items[i]);
        if (found) {
            // The result is stored in the entry, so the next call takes the short way above.
            entry->code = found->functions[proto->function_number].code;
            entry->owner = found;
        }
    }
    // A function that was found still counts as a failure when the process has been stopped or is
    // in state 4, for instance because of what happened while a library was loading.
    if (!found || (_cpu.status & CPU_STOPPED) || (proces_header && proces_header->state == 4)) {
        mul_vsh_error("Dynamic Link failure function '%s'", name);
        return -1;
    }
    ldr_set_registers(found);
    return 0;
}

// Makes the cells of a function's symbols from the list in its descriptor. Slots that already hold
// a cell are skipped, so symbols shared between functions are made once and calling this again
// changes nothing.
int allocate_function_symbols(ObjectInProcess *inst, int number)
{
    if (!inst || number < 0 || number >= inst->function_count) return -1;
    LoadedObject *o = inst->object;
    DllFunctionEntry &e = inst->functions[number];
    const unsigned char *code = inst->code;
    uint32_t code_size = o->header->file.section[OBJ_SEC_CODE].size;
    // The code must lie in this instance: for an external resolved elsewhere the call has to be
    // made with the owning instance and its number.
    if (!e.code || e.code < code || e.code >= code + code_size) return -1;
    uint32_t at = uint32_t(e.code - code);
    // Seven bytes are the opcode, the four-byte distance and the two-byte function number; fewer
    // than that cannot be read.
    if (code[at] != SUB_TEXT || code_size - at < 7) {
        ldr_corrupted(o->name, "function entry");
        return -1;
    }
    uint32_t link = at + ldr_be32(code + at + 1);
    // link < at catches a distance so large that the 32-bit sum wrapped around. The subtraction
    // tests that the ten fixed bytes of the descriptor are still inside the code.
    if (link < at || link >= code_size || code_size - link < 10 || code[link] != SUB_LINK) {
        ldr_corrupted(o->name, "function frame");
        return -1;
    }
    const unsigned char *sl = code + link;
    uint32_t len = ldr_be32(sl + 1);
    int nargs = sl[5], nlocals = ldr_be16(sl + 6), nexterns = ldr_be16(sl + 8);
    // The stored length must fit the three counts: 2 parameters, 3 locals and 1 external give 10 +
    // 2 * 6 = 22. This covers every index read in the loop below.
    if (len != 10u + 2u * uint32_t(nargs + nlocals + nexterns) || len > code_size - link) {
        ldr_corrupted(o->name, "function frame");
        return -1;
    }
    const unsigned char *limit = ldr_sec_limit(o, OBJ_SEC_SYMTAB);
    bool names = has_symnames(o->header);
    bool trace = (DEBUG_LEVEL & (VM_DBG_SYM | VM_DBG_OBJ)) == (VM_DBG_SYM | VM_DBG_OBJ) && tracelevel > 1;
    if (trace) {
        ldr_log(LOG_KIND_INFO, "\tallocating function arguments %d\n", nargs);
        ldr_log(LOG_KIND_INFO, "\tallocating function locals %d\n", nlocals);
        ldr_log(LOG_KIND_INFO, "\tallocating function externals %d\n", nexterns);
    }
    std::vector<VmValueCell *> cells;
    // A field of a table whose cell is not a plain text: the code's walk at
    // load counted it as one (the dictionary gives its shape only now).
    bool fields_shaped = false;
    int total = nargs + nlocals + nexterns;
    for (int k = 0; k < total; ++k) {
        int index = ldr_be16(sl + 10 + 2 * k);
        if (k < nargs) index &= 0x7FFF;
        if (index >= inst->symbol_count) {
            ldr_corrupted(o->name, "function frame symbol");
            return -1;
        }
        void *entry = inst->symbols[index];
        if (!ldr_is_record(inst, entry)) continue;   // materialised already
        const unsigned char *cur = static_cast<const unsigned char *>(entry);
        VmValueCell *cell = _new_symbol();
        if (!cell || read_symbol_from_core(&cur, limit, cell) != 0) {
            ldr_corrupted(o->name, "symbol table");
            return -1;
        }
        bool ext = cell->flags & SYM_EXTERN;
        const char *name = ldr_record_name(&cur, limit, names || ext);
        // The position in the list decides as much as the flags: parameters and locals go here
        // whatever they are, and a static listed among the externals does too. These cells are not
        // entered in the process-wide hash, so equal names in different objects stay apart.
        if (k < nargs + nlocals || (!ext && !(cell->flags & SYM_DD_NAME))) {
            // Argument, local, or a static used as external: named in the instance.
            cell->name = names && name ? name : vm_empty_name;
            if (names && name && inst->symbol_hash) hash_link(inst->symbol_hash, cell);
            inst->symbols[index] = cell;
            cells.push_back(cell);
            continue;
        }
        if (!name) {
            ldr_corrupted(o->name, "symbol name");
            return -1;
        }
        if (cell->flags & SYM_DD_NAME) {
            // The cell of a table field belongs to the dictionary side, so it is only linked into
            // the slot and is not added to the list that gets storage below.
            VmValueCell *field = file_field_link(proces_header, name, 0);
            if (!field) {
                mul_vsh_error("Undefined symbol dd_name '%s'\n", name);
                return -1;
            }
            inst->symbols[index] = field;
            if ((field->flags & (SYM_STRING | SYM_ARRAY)) != SYM_STRING || field->dims != 1) fields_shaped = true;
            continue;
        }
        // What reaches this point is an external that ldr_symbol_pass left as a record because it
        // is a table. If the process already has one of that name it is shared, otherwise the new
        // cell is entered for others to find.
        auto *have = static_cast<VmValueCell *>(hash_search(_cpu.symbol_hash, name));
        if (have && (have->flags & SYM_EXTERN)) {
            inst->symbols[index] = have;
            continue;
        }
        cell->name = name;
        hash_link(_cpu.symbol_hash, cell);
        inst->symbols[index] = cell;
        cells.push_back(cell);
    }
    if (!cells.empty() &&
        alloc_symbols(ldr_cell_block, cells.data(), int(cells.size()), o->name) != 0)
        return -1;
    // Done after the loop because the walk looks at the cells of the whole function. Fields that
    // turned out to be plain one-dimensional texts match what the walk at load assumed, so it is
    // repeated only for others: a field with two dimensions takes two indexes where one was
    // counted.
    if (fields_shaped) {
        std::string why;
        if (!ldr_check_function_flow(inst, at, &why)) {
            ldr_corrupted(o->name, why.c_str());
            return -1;
        }
    }
    return 0;
}
