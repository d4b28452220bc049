// The compiler state record and the symbol operations the front end needs:
// making, copying and finding symbols, string constants, and the simple
// lists. Symbols and names come from the runtime allocator's own group and
// live for the whole compile (macros excepted, see vic_unlink_symbol).
#include "vic/state.h"

#include <cstring>

#include "lib/al_1/hash.h"
#include "lib/al_1/mal.h"
#include "vic/diag.h"

CompilerState vic;
int (*vic_function_name_test)(const char *name) = nullptr;

// The symbol table: one record per name (the first made) in the runtime's
// intrusive hash table, keyed by a pointer to the record's name.
static HashTable *vic_symbol_table()
{
    if (!vic.hash) {
        CompilerSymbol sample{};
        vic.hash = creat_hash_tbl(&sample, &sample.hash_next, &sample.name, VIC_HASH_BUCKETS,
                                  HASH_KEY_POINTER, nullptr);
    }
    return vic.hash;
}

void init_vic_struct()
{
    HashTable *hash = vic.hash;
    memset(&vic, 0, sizeof vic);
    vic.hash = hash;
    vic.lookup_class = VIC_LOOKUP_NAMES;
    vic.text_write = vic.token_text;
    vic.transactions_switch = 1;
    vic.library_switch = 1;
    vic.debug_switch = 1;
    vic.warnings_off_after_error = 1;
    vic.tools_version = 1;
    vic.context = nullptr;
}

CompilerSymbol *vic_hash_first(const char *name)
{
    return static_cast<CompilerSymbol *>(hash_search(vic_symbol_table(), name));
}

void vic_hash_link(CompilerSymbol *symbol)
{
    CompilerSymbol *first = vic_hash_first(symbol->name);
    if (first) {
        // Another record of the name is first already: chain behind it.
        CompilerSymbol *p = first;
        while (p->same_name)
            p = p->same_name;
        p->same_name = symbol;
        symbol->same_name = nullptr;
        return;
    }
    symbol->same_name = nullptr;
    hash_link(vic_symbol_table(), symbol);
}

void vic_unlink_symbol(CompilerSymbol *symbol)
{
    CompilerSymbol *first = vic_hash_first(symbol->name);
    if (!first)
        return;
    if (first != symbol) {
        for (CompilerSymbol *p = first; p->same_name; p = p->same_name)
            if (p->same_name == symbol) {
                p->same_name = symbol->same_name;
                break;
            }
        symbol->same_name = nullptr;
        return;
    }
    // The first record goes: its successor (if any) takes its place in the
    // table. Same-name records share the first one's text, which stays alive.
    hash_unlink(vic_symbol_table(), symbol);
    if (symbol->same_name)
        hash_link(vic_symbol_table(), symbol->same_name);
    symbol->same_name = nullptr;
}

static CompilerSymbol *vic_new_record(CompilerSymbol *owner, uint32_t flags, int32_t token)
{
    auto *s = static_cast<CompilerSymbol *>(mal_allocater(sizeof(CompilerSymbol),
                                                          MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0));
    s->token = token;
    s->flags = flags;
    s->owner = owner;
    s->file = vic.file_symbol ? vic.file_symbol->name : "";
    s->line = vic.line;
    return s;
}

CompilerSymbol *addsymbol_pd(CompilerSymbol *owner, const char *name, uint32_t flags,
                             int32_t token, CompilerSymbol *first)
{
    if (!first)
        first = vic_hash_first(name);
    CompilerSymbol *s = vic_new_record(owner, flags, token);
    if (first) {
        s->name = first->name;
        s->same_name = first->same_name;
        first->same_name = s;
        return s;
    }
    s->name = mal_strsave(name, MAL_FLAG_OWN | MAL_FLAG_HEADER, 0);
    hash_link(vic_symbol_table(), s);
    return s;
}

CompilerSymbol *addsymbol(CompilerSymbol *owner, const char *name, uint32_t flags, int32_t token)
{
    return addsymbol_pd(owner, name, flags, token, nullptr);
}

CompilerSymbol *copy_symbol(CompilerSymbol *owner, CompilerSymbol *symbol)
{
    if (!symbol)
        fatal_error("Null Pointer to copy_symbol().");
    CompilerSymbol *s = vic_new_record(owner, symbol->flags, symbol->token);
    s->name = symbol->name;
    s->dims = symbol->dims;
    memcpy(s->dim, symbol->dim, sizeof s->dim);
    s->body = symbol->body;
    s->next_param = symbol->next_param;
    s->same_name = symbol->same_name;
    symbol->same_name = s;
    return s;
}

CompilerSymbol *lookflags_pd(CompilerSymbol *owner, CompilerSymbol *first, uint32_t flags)
{
    for (CompilerSymbol *s = first; s; s = s->same_name)
        if (s->owner == owner && (s->flags & flags))
            return s;
    return nullptr;
}

CompilerSymbol *lookflags(CompilerSymbol *owner, const char *name, uint32_t flags)
{
    return lookflags_pd(owner, vic_hash_first(name), flags);
}

CompilerSymbol *looktoken_pd(CompilerSymbol *owner, CompilerSymbol *first, int32_t token)
{
    for (CompilerSymbol *s = first; s; s = s->same_name)
        if (s->owner == owner && s->token == token)
            return s;
    return nullptr;
}

CompilerSymbol *looktoken(CompilerSymbol *owner, const char *name, int32_t token)
{
    return looktoken_pd(owner, vic_hash_first(name), token);
}

CompilerSymbol *constant(const char *text, int32_t token)
{
    CompilerSymbol *first = vic_hash_first(text);
    for (CompilerSymbol *s = first; s; s = s->same_name)
        if (!s->owner && s->token == token && (s->flags & CONSTANT))
            return s;
    CompilerSymbol *s = addsymbol_pd(nullptr, text, CONSTANT, token, first);
    if (token == TOK_STRING_CONST) {
        s->dims = 1;
        s->dim[0] = static_cast<int32_t>(strlen(text));
    }
    return s;
}

static VicListLink *vic_new_link(void *value)
{
    auto *l = static_cast<VicListLink *>(
        mal_allocater(sizeof(VicListLink), MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0));
    l->value = value;
    return l;
}

void add_ident_list2(const char *text)
{
    VicListLink *l = vic_new_link(mal_strsave(text, MAL_FLAG_OWN | MAL_FLAG_HEADER, 0));
    if (vic.ident_tail)
        vic.ident_tail->next = l;
    else
        vic.ident_head = l;
    vic.ident_tail = l;
}

void add_dll_list(const char *name)
{
    VicListLink **pp = &vic.dll_list;
    while (*pp) {
        if (strcmp(static_cast<const char *>((*pp)->value), name) == 0)
            return;
        pp = &(*pp)->next;
    }
    *pp = vic_new_link(mal_strsave(name, MAL_FLAG_OWN | MAL_FLAG_HEADER, 0));
}

int vic_strcmp(const char *a, const char *b)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *q = reinterpret_cast<const unsigned char *>(b);
    while (*p && *p == *q) {
        p++;
        q++;
    }
    return int(*p) - int(*q);
}

void *vic_malloc(size_t n)
{
    // Individually freeable, so the expression language may release its buffers.
    return mal_allocater(n, MAL_FLAG_OWN | MAL_FLAG_HEADER, 0);
}
