// The where-used list and the not-used reports.
//
// The where-used table (`vic.where_used_table`, 512 buckets keyed by the
// referenced name) exists only with -u; its entries and their texts come
// from the runtime allocator and live for the whole compile. Recording is
// reached from the front end through its two hook pointers, which this
// module fills. The not-used warnings and the reachability marks work on
// the symbol table alone.
//
// Invariant: one entry per (name, kind, file); an entry's name and file are
// the module's own copies, so callers may pass temporary texts.
#include "vic/whereused.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/hash.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/path.h"
#include "lib/al_1/stream.h"
#include "vic/decl.h"
#include "vic/diag.h"
#include "vic/preproc.h"


// The system error of the last call, as "<name>: <text>" on standard error.
static void wu_syserror(const char *name)
{
    int saved = errno;
    fprintf(stderr, "%s: %s\n", name, strerror(saved));
    errno = saved;
}

static WhereUsedEntry *wu_last;   // the entry recorded last (for the language mark)

static HashTable *wu_table()
{
    if (!vic.where_used_table && (vic.options & VIC_OPT_WHEREUSED)) {
        WhereUsedEntry sample{};
        vic.where_used_table = creat_hash_tbl(&sample, &sample.hash_next, &sample.name,
                                              VIC_WHERE_USED_BUCKETS, HASH_KEY_POINTER, nullptr);
    }
    return static_cast<HashTable *>(vic.where_used_table);
}

// The file a reference is made in: the current file.
static const char *wu_current_file()
{
    if (vic.file_symbol && vic.file_symbol->name)
        return vic.file_symbol->name;
    return vic.file_name;
}

static bool wu_same(const char *a, const char *b) { return strcmp(a ? a : "", b ? b : "") == 0; }

WhereUsedEntry *look_wused(const char *name, int kind, const char *file)
{
    HashTable *table = static_cast<HashTable *>(vic.where_used_table);
    if (!table || !name)
        return nullptr;
    for (auto *e = static_cast<WhereUsedEntry *>(hash_search(table, name)); e;
         e = static_cast<WhereUsedEntry *>(hash_next(table, e)))
        if (e->kind == kind && wu_same(e->file, file))
            return e;
    return nullptr;
}

static WhereUsedEntry *wu_add(const char *name, int kind);

WhereUsedEntry *where_used(const char *name, int kind)
{
    // The language mark of a following argument belongs to this reference only.
    return wu_last = wu_add(name, kind);
}

static WhereUsedEntry *wu_add(const char *name, int kind)
{
    if (!name || kind < 1 || kind > 32 || !(vic.whereused_mask & (1u << (kind - 1))))
        return nullptr;
    HashTable *table = wu_table();
    if (!table)
        return nullptr;
    // A physical table name ("t" and eight letters) stands for its table.
    if (kind == WU_TABLE && strlen(name) == 9 && name[0] == 't')
        name++;
    const char *file = wu_current_file();
    if (WhereUsedEntry *e = look_wused(name, kind, file))
        return e;
    // References made inside the standard includes are not the source's.
    if (strncmp(al_basename(file), "vic_", 4) == 0)
        return nullptr;
    auto *e = static_cast<WhereUsedEntry *>(
        mal_allocater(sizeof(WhereUsedEntry), MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0));
    e->file = mal_strsave(file, MAL_FLAG_OWN | MAL_FLAG_HEADER, 0);
    e->name = mal_strsave(name, MAL_FLAG_OWN | MAL_FLAG_HEADER, 0);
    e->kind = kind;
    e->language = 0;
    hash_link(table, e);
    return e;
}

void vic_sql_where_used(const char *name, int kind)
{
    // where_used keeps its own copy of the name.
    where_used(name, kind);
}

// The front end's hooks. Kind 108 is no entry: it marks the entry of the
// argument before it as language-dependent.
static void wu_record(const char *name, int kind)
{
    if (kind == WU_LANGUAGE) {
        if (!(vic.options & VIC_OPT_WHEREUSED))
            return;
        // The name is the language argument's own; the mark goes to the
        // entry of the argument before it, when that one was recorded.
        if (wu_last)
            wu_last->language = 1;
        return;
    }
    where_used(name, kind);
}

static void wu_record_pp(int kind, const char *name) { wu_record(name, kind); }

// Linking this module installs the hooks; recording still needs -u.
static const bool wu_hooks_installed = [] {
    if (!vic_where_used_fn)
        vic_where_used_fn = wu_record;
    if (!vic_where_used_hook)
        vic_where_used_hook = wu_record_pp;
    return true;
}();

void vic_where_used_init()
{
    wu_last = nullptr;
    wu_table();
    vic_where_used_fn = wu_record;
    vic_where_used_hook = wu_record_pp;
}

void update_where_used_dlls()
{
    for (VicListLink *l = vic.dll_list; l; l = l->next)
        where_used(static_cast<const char *>(l->value), WU_LIBRARY);
}

void print_where_used()
{
    HashTable *table = static_cast<HashTable *>(vic.where_used_table);
    if (!(vic.options & VIC_OPT_WHEREUSED) || !table)
        return;
    Stream *out = sopen(vic.whereused_file, "w");
    if (!out) {
        wu_syserror(vic.whereused_file);
        return;
    }
    // Includes first, then every other kind, each pass in table order.
    for (int pass = 0; pass < 2; pass++) {
        int32_t index = 0;
        for (void *r = hash_seq(table, nullptr, &index); r; r = hash_seq(table, r, &index)) {
            auto *e = static_cast<WhereUsedEntry *>(r);
            if (!e->name || !e->name[0])
                continue;
            if (pass == 0 && e->kind == WU_INCLUDE)
                stream_printf(out, "%s|%d|%s\n", e->file, WU_INCLUDE, e->name);
            else if (pass == 1 && e->kind != WU_INCLUDE)
                stream_printf(out, "%s|%d|%s%s\n", e->file, e->kind, e->name, e->language ? "|lang" : "");
        }
    }
    if (sclose(out) < 0)
        wu_syserror(vic.whereused_file);
}

// ------------------------------------------------------------ not used

// The string constant of a file name, which carries the no-warnings mark.
static CompilerSymbol *wu_file_symbol(const char *file)
{
    if (!file)
        return nullptr;
    for (CompilerSymbol *s = vic_owner_first(vic_hash_first(file), nullptr); s; s = vic_owner_next(s))
        if (!s->owner && s->token == TOK_STRING_CONST && (s->flags & CONSTANT))
            return s;
    return nullptr;
}

void check_not_used()
{
    if (!vic.hash)
        return;
    const uint32_t line = vic.line;
    const std::string file = vic.file_name;
    CompilerSymbol *const file_symbol = vic.file_symbol;
    const std::string macro = vic.macro_name;
    vic.macro_name[0] = 0;
    int32_t index = 0;
    for (void *r = hash_seq(vic.hash, nullptr, &index); r; r = hash_seq(vic.hash, r, &index)) {
        for (auto *s = static_cast<CompilerSymbol *>(r); s; s = s->same_name) {
            if (!(s->flags & DECLARED) || (s->flags & (USED | GLOBAL | REF_TO_DLL)))
                continue;
            if (s->owner && !(s->owner->flags & DECLARED))
                continue;
            vic.line = s->line;
            snprintf(vic.file_name, sizeof vic.file_name, "%s", s->file ? s->file : "");
            if (CompilerSymbol *f = wu_file_symbol(s->file))
                vic.file_symbol = f;
            if (s->flags & FUNCTION)
                warning(2, "Function '%s' never used.", s->name);
            else if (s->flags & LABEL_NAME)
                warning(1, "Label '%s' declared but never used.", s->name);
            else
                warning(1, "'%s' declared but never used.", s->name);
            vic.file_symbol = file_symbol;
        }
    }
    vic.line = line;
    snprintf(vic.file_name, sizeof vic.file_name, "%s", file.c_str());
    vic.file_symbol = file_symbol;
    snprintf(vic.macro_name, sizeof vic.macro_name, "%s", macro.c_str());
}

// ------------------------------------------------------------ reachability

void make_fun_used(CompilerSymbol *function)
{
    if (!function)
        return;
    // An explicit stack: a long call chain must not exhaust the C stack.
    std::vector<CompilerSymbol *> pending{function};
    function->flags |= USED;
    while (!pending.empty()) {
        CompilerSymbol *f = pending.back();
        pending.pop_back();
        for (auto *l = static_cast<VicListLink *>(f->calls); l; l = l->next) {
            auto *callee = static_cast<CompilerSymbol *>(l->value);
            if (callee && !(callee->flags & USED)) {
                callee->flags |= USED;
                pending.push_back(callee);
            }
        }
    }
}

int check_fun_not_used()
{
    CompilerSymbol *main = vic.main_function;
    if (main) {
        main->flags |= USED;
        for (auto *l = static_cast<VicListLink *>(main->calls); l; l = l->next) {
            auto *callee = static_cast<CompilerSymbol *>(l->value);
            if (callee && !(callee->flags & USED))
                make_fun_used(callee);
        }
    }
    for (VicListLink *l = vic.funlist_head; l; l = l->next) {
        auto *f = static_cast<CompilerSymbol *>(l->value);
        if (f && !(f->flags & USED))
            return 1;
    }
    return 0;
}
