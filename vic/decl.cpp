// Declarations and name resolution: the grammar's declaration actions, the
// resolution of names used in expressions, and the dictionary lookups
// behind both (columns, record buffers, enumeration constants, domains).
//
// A declaration builds one flags word in the compiler state from its storage
// class and type; each declarator takes that word, then its dimensions and
// string attributes. Errors are reported and the declaration goes on, so a
// name never draws follow-up errors. An enumeration constant keeps its value
// (for a bit set: its bit number) in the symbol's offset field.
#include "vic/decl.h"
#include "vic/codegen.h"

#include <cstdio>
#include <cstring>

#include "lib/al_1/mal.h"
#include "lib/dbc/dbc.h"
#include "vic/diag.h"
#include "vic/keywords.h"

// ------------------------------------------------------------ dictionary

static const DdColumn *decl_no_column(const char *) { return nullptr; }
static const DdTable *decl_no_table(const char *) { return nullptr; }
static const DdDomain *decl_no_domain(const char *) { return nullptr; }
static const void *decl_no_list(const char *) { return nullptr; }
static const DdDomain *decl_no_enum(const char *, int32_t *) { return nullptr; }
// The caller's buffer comes back holding an empty string, so the result can be used as text even
// when no dictionary is installed.
static char *decl_no_domain_name(const DdDomain *, char *out)
{
    out[0] = 0;
    return out;
}

static const VicDictionary decl_empty_dictionary = {
    .ddcolumn = decl_no_column,
    .ddtable = decl_no_table,
    .dddomain = decl_no_domain,
    .read_domain_list = decl_no_list,
    .dddomain_from_enum_keyw = decl_no_enum,
    .dddomainname_from_domain = decl_no_domain_name,
};
static const VicDictionary *decl_dictionary = &decl_empty_dictionary;

void vic_set_dictionary(const VicDictionary *dictionary)
{
    decl_dictionary = dictionary ? dictionary : &decl_empty_dictionary;
}

const VicDictionary *vic_dictionary() { return decl_dictionary; }

// The package code is the first two characters of the name; shorter names are skipped. The
// returned list is ignored: what counts is that a lookup repeated afterwards may now succeed.
static void decl_read_package(const char *name)
{
    if (!name[0] || !name[1])
        return;
    char package[3] = {name[0], name[1], 0};
    decl_dictionary->read_domain_list(package);
}

// -------------------------------------------------- hooks of other modules

void (*vic_where_used_fn)(const char *name, int kind) = nullptr;

static void decl_where_used(const char *name, int kind)
{
    if (vic_where_used_fn)
        vic_where_used_fn(name, kind);
}

// Type bits handled as a group: copied from a domain into a declaration, and compared with LONG
// when a subscript is checked.
static constexpr uint32_t DECL_TYPE_MASK = 0x600007;

// The global variable of the name other than `self`: no keyword, macro or function.
static CompilerSymbol *decl_global_variable(const char *name, const CompilerSymbol *self)
{
    // Walks the symbols of this name and skips those owned by a scope, so a local variable of the
    // same name is not returned.
    for (CompilerSymbol *s = vic_owner_first(vic_hash_first(name), nullptr); s; s = vic_owner_next(s))
        if (!s->owner && s != self && (s->flags & (IDENT | DD_NAME))
            && !(s->flags & (KEYWORD | MACRO | FUNCTION))
            && s->token != TOK_FUNCTION && s->token != TOK_DOMAIN_NAME)
            return s;
    return nullptr;
}

// ----------------------------------------------------- named operations

int bit_no(uint32_t value)
{
    // Counts the shifts until the value is empty, which gives the position of the highest set bit
    // counting from 1: 8 gives 4, 1 gives 1, and 0 gives 0.
    int n = 0;
    while (value) {
        n++;
        value >>= 1;
    }
    return n;
}

// Returns 1 when the domain is resolved and 0 after reporting an error. DOMA marks a finished
// lookup, so a second call returns at once; a failed one leaves the symbol unmarked and is tried
// and reported again.
int lookdomain(CompilerSymbol *symbol)
{
    if (symbol->flags & DOMA)
        return 1;
    const DdDomain *d = decl_dictionary->dddomain(symbol->name);
    if (!d) {
        // The domain may belong to a package not read yet, so its package is read and the lookup
        // repeated once before the error is given.
        decl_read_package(symbol->name);
        d = decl_dictionary->dddomain(symbol->name);
    }
    if (!d) {
        error("Domain '%s' not found in data dictionary.", symbol->name);
        give_message("Possible missing declaration of table or missing program domain");
        return 0;
    }
    uint32_t f = vicflag_of_domain(d);
    if (f & COMBINED) {
        error("Use of COMBINED type domain '%s' not allowed.", symbol->name);
        return 0;
    }
    symbol->flags |= f | DOMA;
    if (f & STRING) {
        // A string domain's length is stored as the first dimension, the place where string
        // lengths are kept throughout the declarations.
        symbol->dims = 1;
        symbol->dim[0] = d->length;
    }
    symbol->body = const_cast<DdDomain *>(d);
    add_doma_list(symbol);
    return 1;
}

// The declared global table of that name, or null.
static CompilerSymbol *decl_table(const char *name)
{
    for (CompilerSymbol *s = vic_owner_first(vic_hash_first(name), nullptr); s; s = vic_owner_next(s))
        if (!s->owner && (s->flags & TABLE) && (s->flags & DECLARED))
            return s;
    return nullptr;
}

static bool decl_is_record_buffer(const char *name)
{
    return strncmp(name, "rcd.", 4) == 0 && decl_table(name + 4);
}

// Turns the symbol into a global one with exactly the given flags and no dimensions. Old flags are
// lost, so callers pass on the IDENT bit they want to keep.
static void decl_make_global(CompilerSymbol *s, uint32_t flags)
{
    vic_set_owner(s, nullptr);
    s->flags = flags;
    s->dims = 0;
    memset(s->dim, 0, sizeof s->dim);
}

// Tries the undeclared name as a column, then as a record buffer, then as an enumeration constant.
// On success the symbol itself is rewritten as a global and 0 is returned; otherwise the error is
// reported and the result is -1.
int check_dd_field(CompilerSymbol *s)
{
    const char *name = s->name;
    if (const DdColumn *col = decl_dictionary->ddcolumn(name)) {
        char table[10];
        // The table name is "t" plus at most the first eight characters of the column name, so
        // "abcdefgh.xy" needs table "tabcdefgh". Ten bytes hold these nine characters and the
        // terminator.
        snprintf(table, sizeof table, "t%.8s", name);
        if (!decl_table(table)) {
            error("Table '%s' not declared for column '%s'", table, name);
            return -1;
        }
        uint32_t f = vicflag_of_column(col);
        if (f & COMBINED) {
            error("Use of COMBINED type column '%s' not allowed.", name);
            return -1;
        }
        decl_make_global(s, (s->flags & IDENT) | f | DECLARED | DD_NAME | EXTERN);
        int elements = col->elements > 1 ? col->elements : 1;
        // The column length covers all its elements, so it is divided to get the length of one
        // string. A length of 60 with 3 elements gives the dimensions 20 and 3; a numeric column
        // with 3 elements gets only the 3.
        if (f & STRING) {
            s->flags |= FIXED;
            s->dim[s->dims++] = col->length / elements;
        }
        if (col->elements > 1)
            s->dim[s->dims++] = col->elements;
        if (f & (ENUM | BITSET))
            s->body = const_cast<DdDomain *>(col->domain);
        return 0;
    }
    if (decl_is_record_buffer(name)) {
        decl_make_global(s, (s->flags & IDENT) | STRING | EXTERN | FIXED | DD_NAME | DECLARED);
        s->dims = 1;
        return 0;
    }
    // Only a name with a dot and at least five characters can be an enumeration constant; anything
    // else is rejected before a package is read for it.
    if (!strchr(name, '.') || strlen(name) < 5) {
        error("'%s' not declared", name);
        return -1;
    }
    decl_read_package(name);
    int32_t value = 0;
    const DdDomain *d = decl_dictionary->dddomain_from_enum_keyw(name, &value);
    if (!d) {
        error("'%s' not declared", name);
        return -1;
    }
    decl_make_global(s, vicflag_of_domain(d) | IDENT);
    s->token = TOK_ENUM_CONST;
    s->body = const_cast<DdDomain *>(d);
    // The new flags must be in place before this test. A value of 8 is stored as 4 for a bit set,
    // but stays 8 for a plain enumeration.
    s->offset = (s->flags & BITSET) ? bit_no(static_cast<uint32_t>(value)) : value;
    return 0;
}

// Peeks at the source text after the name without moving the read position. A parenthesis after
// blanks or tabs suggests a call, unless the name is a column or record buffer, where it opens a
// subscript.
int candidate_funname(CompilerSymbol *symbol)
{
    const char *p = vic.read_pos;
    if (!p)
        return 0;
    while (*p == ' ' || *p == '\t')
        p++;
    if (*p != '(')
        return 0;
    if (decl_dictionary->ddcolumn(symbol->name) || decl_is_record_buffer(symbol->name))
        return 0;
    return 1;
}

// ------------------------------------------------------ declarations

// A declarator whose name is declared already works on a scratch record:
// for a repeated extern it is matched with the global table at the end,
// otherwise it is dropped, so the first declaration stays as it was.
static CompilerSymbol *decl_scratch = nullptr;
// Meaningful only while `decl_scratch` is set; tells the end of the declarator whether to match
// the scratch record or drop it.
static bool decl_scratch_extern = false;

static bool decl_base_name_is_system(const char *path)
{
    const char *base = strrchr(path, '/');
    base = base ? base + 1 : path;
    return strncmp(base, "vic_", 4) == 0;
}

void decl_storage_class(int32_t token)
{
    // Flags and domain are cleared here, so this must run before the type is added; otherwise bits
    // of the previous declaration would carry over.
    vic.decl_flags = 0;
    vic.decl_domain = nullptr;
    vic.decl_storage = token;
    switch (token) {
    case 309: vic.decl_flags = EXTERN; break;
    case 341: vic.decl_flags = STATIC; break;
    case 298:
        if (decl_base_name_is_system(vic.file_name))
            vic.decl_flags = GLOBAL;
        else
            error("GLOBAL only expected in system header.");
        break;
    default: break;
    }
}

void decl_type(int32_t token, CompilerSymbol *domain)
{
    switch (token) {
    case 335: vic.decl_flags |= IDENT; break;
    case 306: case 300: vic.decl_flags |= IDENT | DOUBLE; break;
    case 299: vic.decl_flags |= IDENT | LONG; break;
    case 297: vic.decl_flags |= IDENT | STRING; break;
    case 338: vic.decl_flags |= IDENT | ENUM | BITSET; break;
    case 301: vic.decl_flags |= IDENT | TABLE | EXTERN | LONG; break;
    case 302:
        vic.decl_flags |= IDENT;
        // With an unresolved domain the declaration goes on with IDENT alone, as the error was
        // already given by the lookup.
        if (domain && (domain->flags & DOMA)) {
            vic.decl_flags |= (domain->flags & (DECL_TYPE_MASK | ZSS_STRING)) | DOMA;
            vic.decl_domain = static_cast<const DdDomain *>(domain->body);
        }
        break;
    default: break;
    }
}

// The symbol is returned even when the lookup fails, so callers must test DOMA to learn whether
// the domain is known.
CompilerSymbol *decl_domain_name(CompilerSymbol *name)
{
    if (name->token != TOK_DOMAIN_NAME) {
        name->token = TOK_DOMAIN_NAME;
        vic_set_owner(name, nullptr);
    }
    decl_where_used(name->name, VIC_WU_DOMAIN);
    lookdomain(name);
    return name;
}

void decl_declarator_mark() { vic.parser_state |= VIC_PS_DECLARATION; }

// Copies only the identity of the symbol, including the place of its first declaration; flags,
// dimensions and body start at zero. The name text is shared with the original.
static CompilerSymbol *decl_new_scratch(CompilerSymbol *of)
{
    auto *s = static_cast<CompilerSymbol *>(
        mal_allocater(sizeof(CompilerSymbol), MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0));
    s->token = of->token;
    s->name = of->name;
    s->owner = of->owner;
    s->file = of->file;
    s->line = of->line;
    return s;
}

CompilerSymbol *decl_declared_name(CompilerSymbol *name)
{
    CompilerSymbol *s = name;
    decl_scratch = nullptr;
    if (name->flags & DECLARED) {
        // A table type sets EXTERN by itself, so it is excluded here: declaring a table twice is
        // an error, while repeating an extern variable is allowed.
        decl_scratch_extern = (vic.decl_flags & EXTERN) && !(vic.decl_flags & TABLE);
        if (!decl_scratch_extern)
            error("'%s' already declared at %s(%d).", name->name, name->file, name->line);
        s = decl_scratch = decl_new_scratch(name);
    }
    if (vic.decl_flags & TABLE) {
        const char *t = name->name;
        // Nine characters are the "t" and the eight-character code that the dictionary is asked
        // for.
        if (strlen(t) == 9 && t[0] == 't') {
            if (!decl_dictionary->ddtable(t + 1))
                error("Can't read dd for table '%s'.", t);
        } else {
            error("Illegal Table name '%s'; syntax: tppmmmxxx.", t);
        }
        decl_where_used(t, VIC_WU_TABLE);
    }
    CompilerSymbol *builtin = decl_global_variable(name->name, name);
    if (builtin && (builtin->flags & GLOBAL) && (builtin->flags & DECLARED))
        error("Built in variable '%s' is already declared.", name->name);
    // The flags are replaced, not added to. On a redeclaration this hits the scratch record, so
    // the first symbol keeps its own.
    s->flags = vic.decl_flags | DECLARED;
    s->dims = 0;
    memset(s->dim, 0, sizeof s->dim);
    // The domain's string length is put in the first slot while the dimension count is still 0;
    // `decl_dimensions` relies on finding it there.
    if (vic.decl_domain && (vic.decl_flags & STRING))
        s->dim[0] = vic.decl_domain->length;
    s->body = const_cast<DdDomain *>(vic.decl_domain);
    if (s == name) {
        // The declaration is where the name counts as made (for messages).
        s->file = vic.file_symbol ? vic.file_symbol->name : "";
        s->line = vic.line;
    }
    vic.parser_state &= ~VIC_PS_DECLARATION;
    return s;
}

// Errors yield the size 1, so the declaration can continue with a usable dimension. A size given
// for a reference argument is reported, but still checked and returned.
int32_t decl_dimension_size(int empty, uint32_t type, int32_t value, int reference)
{
    if (empty) {
        if (!reference)
            error("Empty subscript size not allowed.");
        return 1;
    }
    if (reference)
        error("Use empty subscript () for reference argument.");
    if (!(type & CONSTANT) || (type & DECL_TYPE_MASK) != LONG) {
        error("Only constants allowed for subscript.");
        return 1;
    }
    if (value == 0) {
        error("Subscript '0' not allowed.");
        return 1;
    }
    return value;
}

void decl_dimension_add(VicDimList *list, CompilerSymbol *, int32_t size)
{
    // The count stops at five: a fifth size is stored, and further ones are dropped. That is
    // enough for `decl_dimensions` to notice that four were exceeded.
    if (list->count <= VIC_MAX_DIMS)
        list->size[list->count] = size;
    if (list->count <= VIC_MAX_DIMS)
        list->count++;
}

void decl_dimensions(CompilerSymbol *s, const VicDimList *list)
{
    bool string = s->flags & STRING;
    if (!list || list->count == 0) {
        // A string without sizes still has one dimension, its length. It becomes 1 when neither a
        // domain nor an earlier step supplied one.
        if (string) {
            s->dims = 1;
            if (!s->body && s->dim[0] == 0)
                s->dim[0] = 1;
        } else {
            s->dims = 0;
        }
        return;
    }
    // The length of a domain string already fills the first slot, so the listed sizes follow it: a
    // domain of length 20 declared with (5) gets 20 and 5. It also uses up one of the four places,
    // leaving room for three sizes.
    int start = (string && s->body) ? 1 : 0;
    int n = list->count;
    if (start + n > VIC_MAX_DIMS) {
        error("'%s' Max. 4 subscript allowed.", s->name);
        n = VIC_MAX_DIMS - start;
    }
    for (int i = 0; i < n; i++)
        s->dim[start + i] = list->size[i];
    s->dims = static_cast<uint16_t>(start + n);
    // For a string the first dimension is its length, so it is an array only from the second
    // dimension on, and its elements are then of fixed length. For other types a single size makes
    // an array.
    if (!string)
        s->flags |= ARRAY;
    else if (s->dims > 1)
        s->flags |= ARRAY | FIXED;
}

void decl_string_attributes(CompilerSymbol *s, VicStringAttribute attribute)
{
    struct Rule { uint32_t flags; const char *message; };
    static const Rule rules[] = {
        [VIC_ATTR_NONE] = {0, nullptr},
        [VIC_ATTR_FIXED] = {FIXED, "'FIXED' only allowed for strings."},
        [VIC_ATTR_BASED] = {BASED, nullptr},
        [VIC_ATTR_MB] = {ZSS_STRING, "'MULTIBYTE' only allowed for strings."},
        [VIC_ATTR_MB_BASED] = {BASED | ZSS_STRING, "'MULTIBYTE BASED' only allowed for strings."},
        [VIC_ATTR_BASED_MB] = {BASED | ZSS_STRING, "'BASED MULTIBYTE' only allowed for strings."},
        [VIC_ATTR_MB_FIXED] = {FIXED | ZSS_STRING, "'MULTIBYTE FIXED' only allowed for strings."},
        [VIC_ATTR_FIXED_MB] = {FIXED | ZSS_STRING, "'FIXED MULTIBYTE' only allowed for strings."},
    };
    // The attribute indexes the table below, so values outside the enumeration are turned away
    // first.
    if (attribute < VIC_ATTR_NONE || attribute > VIC_ATTR_FIXED_MB)
        return;
    const Rule &r = rules[attribute];
    // The flags are set even after the message. Plain "based" has no message because its rule also
    // depends on the dimensions and is checked in `decl_end_declarator`.
    if (r.message && !(s->flags & STRING))
        error("%s", r.message);
    s->flags |= r.flags;
}

// Must run after the dimensions and string attributes, because the BASED rule needs the ARRAY flag
// set by one and the BASED flag set by the other.
void decl_end_declarator(CompilerSymbol *s)
{
    if (s->flags & BASED) {
        if (s->flags & STRING)
            s->flags |= FIXED;
        else if (!(s->flags & ARRAY))
            error("BASED variable should be an array.");
    }
    // DOMA tells `lookdomain` that a domain name is resolved; a variable only inherited it from
    // its type. The domain itself stays reachable through `body`.
    s->flags &= ~DOMA;
    if (s == decl_scratch) {
        if (decl_scratch_extern)
            check_extern_in_globtab(s);
        decl_scratch = nullptr;
        return;
    }
    // An extern declared outside a function is entered in the symbol list at once, even if never
    // used; inside a function it is checked against the global table instead.
    if ((s->flags & EXTERN) && !(s->flags & USED)) {
        if (!vic.current_scope)
            add_symbol_list(s);
        else
            check_extern_in_globtab(s);
    }
}

void decl_common_variable(CompilerSymbol *s)
{
    if (!(s->flags & BASED) || !(s->flags & (ARRAY | STRING)))
        error("Commonvariable '%s' should be based array with specified length.", s->name);
    if (s->owner)
        error("Commonvariable '%s' should be extern.", s->name);
    // The flags are set even after an error, so the variable is treated as common from here on.
    s->flags |= COMMON | EXTERN;
}

// ---------------------------------------------------- name resolution

int32_t vic_resolve_name(CompilerSymbol *s)
{
    // Four cases follow: already resolved, declared in the source, standing for a global variable,
    // or known only to the dictionary. USED separates the first from the rest, so the lists are
    // not extended again on later uses.
    CompilerSymbol *scope = vic.current_scope;
    if (s->flags & USED) {
        // resolved already
    } else if (s->flags & DECLARED) {
        add_symbol_list(s);
        if (scope && s->owner == scope) {
            // A variable declared inside the function but stored outside its frame (global, static
            // or extern) goes to the function's extern list; only the others count as locals.
            if (s->flags & (GLOBAL | STATIC | EXTERN))
                add_fun_extern(scope, s);
            else
                add_fun_local(scope, s);
        } else if (scope) {
            add_fun_extern(scope, s);
        }
    } else {
        CompilerSymbol *global = s->owner ? decl_global_variable(s->name, s) : nullptr;
        if (global) {
            // The global must be in the symbol list before its number is copied. The scoped symbol
            // then shares that number, while the function's extern list receives the global
            // itself.
            if (!(global->flags & USED))
                add_symbol_list(global);
            s->number = global->number;
            s->flags |= USED;
            add_fun_extern(scope, global);
            if (global->flags & DD_NAME)
                decl_where_used(s->name, VIC_WU_FIELD);
            return s->token;
        }
        if (check_dd_field(s) < 0) {
            // Reported once: later uses in this scope find the name resolved.
            s->flags |= USED;
            return -1;
        }
        // An enumeration constant is only a value, so it returns before any symbol list or
        // function list is touched.
        if (s->token == TOK_ENUM_CONST)
            return TOK_ENUM_CONST;
        add_symbol_list(s);
        if (scope) {
            // `check_dd_field` has made the symbol global, so the function gets its own copy with
            // the same number, already marked as resolved.
            CompilerSymbol *copy = copy_symbol(scope, s);
            copy->number = s->number;
            copy->flags |= USED;
            add_fun_extern(scope, s);
        }
    }
    if (s->flags & DD_NAME)
        decl_where_used(s->name, VIC_WU_FIELD);
    return s->token;
}
