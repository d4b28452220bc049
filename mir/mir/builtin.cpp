// The built-in function table, its name hash and the stand-ins for names
// that have no implementation.
//
// The table lists every standard built-in under its 4GL name, grouped by the
// subsystem that implements it. A subsystem that is not part of this build
// has its names pointed at `vsh_builtin_not_built`, so that a call of one
// of them is reported exactly like a name that is not a built-in.
#include "mir/mir/builtin.h"
#include "mir/mir/vshell.h"

#include <cstdint>
#include <cstring>
#include <iterator>

#include "lib/al_1/hash.h"
#include "mir/mir/bi_bits.h"
#include "mir/mir/bi_date.h"
#include "mir/mir/bi_dirsvc.h"
#include "mir/mir/bi_event.h"
#include "mir/mir/bi_fileops.h"
#include "mir/mir/bi_bar.h"
#include "mir/mir/bi_gfx.h"
#include "mir/mir/bi_expr.h"
#include "mir/mir/bi_hash.h"
#include "mir/mir/bi_java.h"
#include "mir/mir/bi_host.h"
#include "mir/mir/bi_mb.h"
#include "mir/mir/bi_memory.h"
#include "mir/mir/bi_number.h"
#include "mir/mir/bi_passwd.h"
#include "mir/mir/bi_print.h"
#include "mir/mir/bi_process.h"
#include "mir/mir/bi_prof.h"
#include "mir/mir/bi_arm.h"
#include "mir/mir/bi_ftp.h"
#include "mir/mir/bi_post.h"
#include "mir/mir/bi_pty.h"
#include "mir/mir/bi_report.h"
#include "mir/mir/bi_session.h"
#include "mir/mir/bi_runprog.h"
#include "mir/mir/bi_shell.h"
#include "mir/mir/bi_sio.h"
#include "mir/mir/bi_socket.h"
#include "mir/mir/bi_sort.h"
#include "mir/mir/bi_string.h"
#include "mir/mir/bi_symbol.h"
#include "mir/mir/bi_zone.h"
#include "mir/mir/bi_system.h"
#include "mir/mir/bi_table.h"
#include "mir/mir/form_read.h"
#include "mir/mir/frm_attr.h"
#include "mir/mir/frm_ctrl.h"
#include "mir/mir/frm_out.h"
#include "mir/mir/frm_input.h"
#include "mir/mir/frm_zoom.h"
#include "mir/ds_link/ui_status.h"
#include "mir/mir/ui_option.h"
#include "mir/mir/bi_menu.h"
#include "mir/mir/bi_window.h"
#include "mir/mir/mnu_bidi.h"
#include "mir/mir/mnu_page.h"
#include "mir/mir/bi_xml.h"
#include "mir/mir/dom_fun.h"
#include "mir/mir/rdi_fun.h"
#include "mir/mir/vdb_fun.h"
#include "mir/mir/vdb_perm.h"
#include "mir/mir/vdb_compnr.h"
#include "mir/mir/vdb_sql.h"
#include "mir/mir/xml_convert.h"
#include "mir/mir/xml_listen.h"
#include "mir/mir/xml_query.h"
#include "mir/mir/loader.h"
#include "mir/mir/mir_roles.h"
#include "mir/mir/mir_txt.h"
#include "mir/mir/retry.h"
#include "mir/mir/varx.h"
#include "mir/mir/value.h"
#include "mir/mir/vms.h"

// The calls of library objects.
#include "mir/mir/lib_call.h"

#define BI(name, function, result, args) {name, function, nullptr, result, args}
#define NOT_BUILT(name) {name, vsh_builtin_not_built, nullptr, BI_UNKNOWN, nullptr}
// Declared to the compiler, but its subsystem is not part of this build yet.
#define NOT_BUILT_ARGS(name, result, args) {name, vsh_builtin_not_built, nullptr, result, args}

BuiltinFunction fun_tbl[] = {
#include "mir/mir/builtin_list.inc"
    {nullptr, nullptr, nullptr, BI_UNKNOWN, nullptr},
};

#undef BI
#undef NOT_BUILT
#undef NOT_BUILT_ARGS

namespace {

// The same names alone, in the same order.
#define BI(name, function, result, args) name
#define NOT_BUILT(name) name
#define NOT_BUILT_ARGS(name, result, args) name
constexpr const char *bi_names[] = {
#include "mir/mir/builtin_list.inc"
};
#undef BI
#undef NOT_BUILT
#undef NOT_BUILT_ARGS

constexpr int BI_HASH_BUCKETS = 797;
constexpr int BI_COUNT = int(std::size(bi_names));
static_assert(BI_COUNT < INT16_MAX);

// The chains of the standard records in the name hash, as hash_link makes
// them when it links fun_tbl in table order: the first record of every
// bucket and each record's successor, as indexes (-1: none). Computed while
// the program is compiled, so that a VM start only stores the pointers
// instead of hashing and comparing some nine hundred names.
struct BiHashChains {
    int16_t head[BI_HASH_BUCKETS];
    int16_t next[BI_COUNT];
};

constexpr BiHashChains bi_chains = [] {
    BiHashChains c{};
    for (int16_t &h : c.head) h = -1;
    for (int i = 0; i < BI_COUNT; ++i) {
        const char *key = bi_names[i];
        int16_t *at = &c.head[hash_text_value(key, true) % BI_HASH_BUCKETS];
        while (*at >= 0 && hash_text_compare(bi_names[*at], key) < 0) at = &c.next[*at];
        c.next[i] = *at;
        *at = int16_t(i);
    }
    return c;
}();

BuiltinFunction *bi_record(int index) { return index < 0 ? nullptr : &fun_tbl[index]; }

}  // namespace

static_assert(std::size(fun_tbl) == size_t(BI_COUNT) + 1, "one name per record of fun_tbl");

HashTable *fun_hash_tbl = nullptr;

// Default text of the undefined-function report.

void init_fhash(void)
{
    if (fun_hash_tbl) return;
    BuiltinFunction sample{};
    fun_hash_tbl = creat_hash_tbl(&sample, &sample.chain, &sample.name, BI_HASH_BUCKETS, HASH_KEY_POINTER,
                                  nullptr);
    if (!fun_hash_tbl) return;
    for (int b = 0; b < BI_HASH_BUCKETS; ++b)
        if (bi_chains.head[b] >= 0) fun_hash_tbl->buckets[b] = bi_record(bi_chains.head[b]);
    for (int i = 0; i < BI_COUNT; ++i) fun_tbl[i].chain = bi_record(bi_chains.next[i]);
    for (BuiltinFunction *f = ext_fun_tbl; f->name; ++f) hash_link(fun_hash_tbl, f);
}

BuiltinFunction *builtin_lookup(const char *name)
{
    if (!name) return nullptr;
    if (!fun_hash_tbl) init_fhash();
    if (!fun_hash_tbl) return nullptr;
    return static_cast<BuiltinFunction *>(hash_psearch(fun_hash_tbl, name));
}

BuiltinFunctionPtr builtin_by_name(const char *name)
{
    BuiltinFunction *f = builtin_lookup(name);
    return f && f->function ? f->function : undefined_vshell_function;
}

static const char *bi_name_in(const BuiltinFunction *table, BuiltinFunctionPtr function)
{
    for (const BuiltinFunction *f = table; f->name; ++f)
        if (f->function == function) return f->name;
    return nullptr;
}

const char *get_fun_name(BuiltinFunctionPtr function)
{
    // The stand-ins are shared by many names; none of them is "the" name.
    if (!function || function == vsh_builtin_not_built || function == undefined_vshell_function)
        return vm_empty_name;
    if (const char *n = bi_name_in(fun_tbl, function)) return n;
    if (const char *n = bi_name_in(ext_fun_tbl, function)) return n;
    return vm_empty_name;
}

// The name of global function `index` of the running object, or null when
// the object holds no such name.
static const char *bi_global_name(int index)
{
    const ObjectInProcess *inst = _cpu.object;
    if (!inst || !inst->object || !inst->object->header || !inst->object->image) return nullptr;
    const ObjectSectionDescriptor &sec = inst->object->header->file.section[OBJ_SEC_GLOBFUN];
    if (index < 0 || index >= int(sec.count)) return nullptr;
    const char *p = reinterpret_cast<const char *>(inst->object->image) + sec.start;
    const char *end = p + sec.size;
    for (int i = 0; p < end; ++i) {
        const void *nul = std::memchr(p, '\0', size_t(end - p));
        if (!nul) return nullptr;
        if (i == index) return p;
        p = static_cast<const char *>(nul) + 1;
    }
    return nullptr;
}

int undefined_vshell_function(int)
{
    if (const char *name = bi_global_name(_cpu.builtin_number))
        mul_vsh_error(MR_UNDEFLBL, name);
    return 5;
}

int vsh_builtin_not_built(int argc)
{
    return undefined_vshell_function(argc);
}

int builtin_args_valid(const BuiltinFunction *record)
{
    if (!record || !record->args) return 0;
    bool optional = false;
    for (const char *p = record->args; *p; ++p) {
        switch (*p) {
        case 'l': case 'd': case 's': case 'n': case 'x':
        case 'L': case 'D': case 'S': case 'N': case 'X': case 'A':
            break;
        case '[':
            if (optional) return -1;
            optional = true;
            break;
        case '*':
            if (p[1] != '\0') return -1;
            break;
        default:
            return -1;
        }
    }
    return record->result == BI_UNKNOWN ? -1 : 0;
}
