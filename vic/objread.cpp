// The object reader of the compiler and its tools: library-object
// prototypes while compiling, whole objects for vic_info.
//
// The file is loaded whole and decoded only by the checked reader of
// headers/objfile.h; this module turns the decoded records into compiler
// symbols. Invariant: nothing here indexes the file's bytes itself except
// the checksum's four bytes, which the checked header read guarantees.
#include "vic/objread.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "headers/itab.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/stream.h"
#include "vic/codegen.h"
#include "vic/diag.h"
#include "vic/optim.h"
#include "vic/typecheck.h"
#include "lib/dbc/dbc.h"

// Running checksum of the object being read. read_header adds to it and does not clear it, so
// load_next_dll and object_info set it to 0 before they open a file.
uint32_t vic_obj_total = 0;
// When non-zero, check_checksum answers a mismatch with exit code 1 and no message.
int vic_obj_check_only = 0;

void pa_compare_function_header(CompilerSymbol *f, uint32_t flags, const DdDomain *domain);

// The link's address is the key, not the library's name. The set must be cleared before a later
// compile could reuse such an address.
static std::unordered_set<const VicListLink *> rd_loaded;

// What a source said of a function before its library object was read:
// its own declaration (checked against the prototype), or the calls made
// before any declaration (checked once the prototype's arguments exist).
struct RdAside {
    // Head of the argument chain from the source, detached from the function so that the library's
    // chain can take its place.
    CompilerSymbol *arguments = nullptr;
    // The source's limits on the argument count, taken from `dim[0]` and `dim[1]` of the function.
    int minimum = 0, maximum = 0;
    uint32_t flags = 0;
    const DdDomain *domain = nullptr;
    // Tells which part is filled: true for the declaration fields above, false for `pending`.
    bool declared = false;
    PendingCallCheck *pending = nullptr;
};
// An entry lives from create_function_symbol, which overwrites the function's fields, to
// check_function_symbol, which compares and removes it.
static std::unordered_map<const CompilerSymbol *, RdAside> rd_aside;

void vic_objread_reset()
{
    // Both containers hold addresses of links and symbols and do not own them, so they must not
    // outlive the compile.
    rd_loaded.clear();
    rd_aside.clear();
}

bool vic_dll_loaded(const VicListLink *dll) { return rd_loaded.count(dll) != 0; }

const char *vic_function_dll_name(const CompilerSymbol *function)
{
    // Null when no library is recorded for the function; otherwise the link's value is the
    // library's name.
    const VicListLink *l = optim_function_dll(function);
    return l ? static_cast<const char *>(l->value) : nullptr;
}

static const char *rd_save(const char *text) { return mal_strsave(text, MAL_FLAG_OWN | MAL_FLAG_HEADER, 0); }

static void rd_syserror(const char *word)
{
    // Keeps errno intact for the caller, as rd_read_error and the open failures may still report
    // it.
    int saved = errno;
    fprintf(stderr, "%s: %s\n", word, strerror(saved));
    errno = saved;
}

// ------------------------------------------------------------- the file

int vic_obj_open(VicObjectReader *r, const char *name)
{
    r->name = name;
    r->bytes.clear();
    // A name that contains '!' is opened as it stands. Other names get the prefix, so "abc"
    // becomes "{nofdlog}F_OBJ:abc".
    std::string logical = strchr(name, '!') ? std::string(name) : std::string("{nofdlog}F_OBJ:") + name;
    Stream *s = sopen(logical.c_str(), "r");
    // Returns -1 for a file that can't be opened and -2 for one that fails while being read;
    // callers give each its own message.
    if (!s)
        return -1;
    // The path that was really opened is kept, because read_header checks the name in the object
    // against it. Without one, the name as given serves.
    const char *opened = get_last_exploded_fname_ptr();
    r->path = opened && opened[0] ? opened : name;
    unsigned char buffer[65536];
    int failed = 0;
    for (;;) {
        // Cleared before each read, so that a non-zero value after a count of 0 belongs to this
        // read and not to an earlier call.
        errno = 0;
        int n = sread_blok(buffer, int(sizeof buffer), s);
        // The end of the file leaves errno alone; a failed read (a directory,
        // an I/O error) sets it, whatever count the stream layer returns.
        if (n < 0 || (n == 0 && errno != 0)) {
            // EIO stands in when the stream reports failure without setting errno, so `failed`
            // can't stay 0.
            failed = errno ? errno : EIO;
            break;
        }
        if (n == 0)
            break;
        r->bytes.insert(r->bytes.end(), buffer, buffer + n);
    }
    sclose(s);
    if (failed) {
        // Set after sclose, which may itself change errno.
        errno = failed;
        return -2;
    }
    return 0;
}

// A read error after the file was opened ends the run.
[[noreturn]] static void rd_read_error(const char *who, const char *name)
{
    // Saved so that the system text and the number in the fatal message describe the same error.
    int saved = errno;
    rd_syserror(who);
    fatal_error("Error %d while reading '%s'", saved, name);
}

int read_header(VicObjectReader *r)
{
    // The size is checked first because the four checksum bytes are indexed directly below.
    if (r->bytes.size() < size_t(OBJ_HEADER_SIZE))
        return -1;
    ObjectFileError error;
    if (objfile_read_header(r->bytes, &r->header, &error) != OBJ_OK)
        return -1;
    // Drops sections left from an earlier read before the new header is stored.
    r->object = ObjectFile{};
    r->object.header = r->header;
    const unsigned char *c = r->bytes.data() + OBJ_CHECKSUM_OFFSET;
    // The field's own four bytes are added here and to the running total, so they cancel out. If
    // they are 1, 2, 3 and 4, both sides grow by 10 and the comparison still rests on the sum of
    // the rest.
    r->expected = r->header.checksum + c[0] + c[1] + c[2] + c[3];
    vic_obj_total += uint32_t(objfile_checksum(r->bytes, &r->header)) + c[0] + c[1] + c[2] + c[3];
    // Returns -2 for a wrong name, apart from -1 for a bad header. The header and the total are
    // already set by then.
    if (objfile_check_name(&r->header, r->path.c_str()) != 0)
        return -2;
    return 0;
}

int read_prototypes(VicObjectReader *r, VicListLink *dll, VicProtoFunctionFn function, VicProtoArgFn argument,
                    VicProtoCheckFn check, VicProtoCheckFn second)
{
    ObjectFileError error;
    if (objfile_read_section(r->bytes, &r->header, OBJ_SEC_PROTOTYPES, &r->object, &error) != OBJ_OK)
        return -1;
    for (const ObjectPrototype &p : r->object.prototypes) {
        // A null result means the prototype is not wanted: its arguments and checks are skipped
        // and the loop goes on.
        CompilerSymbol *f = function(r, dll, p);
        if (!f)
            continue;
        // Starts as null for each function, which tells the argument callback to hang the first
        // one on the function itself. Each result is passed on as the predecessor of the next.
        CompilerSymbol *previous = nullptr;
        for (const ObjectPrototypeArg &a : p.args)
            if (argument)
                previous = argument(f, previous, a);
        // Runs after the last argument, since check_function_symbol walks the finished chain.
        if (check)
            check(f);
        if (second)
            second(f);
    }
    return 0;
}

// ----------------------------------------------------- compiler callbacks

static const DdDomain *rd_domain(const std::optional<std::string> &name)
{
    // A missing name and an empty one both mean "no domain".
    return name && !name->empty() ? search_domain(name->c_str()) : nullptr;
}

CompilerSymbol *create_function_symbol(VicObjectReader *, VicListLink *dll, const ObjectPrototype &p)
{
    const char *dll_name = dll ? static_cast<const char *>(dll->value) : "";
    // USED is taken out because it must reflect use in this compile, not in the one that made the
    // library.
    const uint32_t attributes = (p.attributes & ~USED) | FUNCTION | REF_TO_DLL;
    const DdDomain *domain = rd_domain(p.return_domain);
    CompilerSymbol *f = looktoken(nullptr, p.name.c_str(), TOK_FUNCTION);
    // The first library to supply a function keeps it. A later one is ignored, with a warning only
    // if the function has been used.
    if (f && (f->flags & REF_TO_DLL)) {
        if (f->flags & USED) {
            const char *from = vic_function_dll_name(f);
            warning(19, "Function '%s' in DLL '%s' ignored. Taken from DLL '%s'", f->name, dll_name,
                    from ? from : "");
        }
        return nullptr;
    }
    // A function with a non-zero offset stays with the file and line named in the warning, and the
    // library's prototype is dropped.
    if (f && f->offset) {
        if (f->flags & USED)
            warning(19, "Function '%s' in DLL '%s' ignored. Taken from %s(%d)", f->name, dll_name,
                    f->file ? f->file : "", f->line);
        return nullptr;
    }
    if (f && (f->flags & (GLOBAL | KEYWORD | MACRO)))
        return nullptr;   // a built-in of the system keeps its own prototype
    // The source knows the name but has not defined it. What it said is set aside before the
    // library's prototype overwrites the same fields.
    if (f) {
        RdAside aside;
        if (f->flags & DECLARED) {
            aside.declared = true;
            aside.arguments = f->next_param;
            aside.minimum = f->dim[0];
            aside.maximum = f->dim[1];
            aside.flags = f->flags;
            aside.domain = static_cast<const DdDomain *>(f->body);
        } else {
            // No declaration yet, so only earlier calls can be checked against the prototype.
            aside.pending = vic_pending_checks(f);
        }
        rd_aside[f] = aside;
        // Without this, create_function_arg would find the source's chain and return its arguments
        // instead of making the library's.
        f->next_param = nullptr;
        // The function's own USED flag is the one thing kept from the old flags.
        f->flags = attributes | (f->flags & USED) | DECLARED;
    } else {
        f = addsymbol(nullptr, p.name.c_str(), attributes | DECLARED, TOK_FUNCTION);
        f->file = rd_save(dll_name);
        f->line = 0;
    }
    // For a function, `body` holds the domain of the return value; check_function_symbol reads it
    // back from there.
    f->body = const_cast<DdDomain *>(domain);
    f->dims = (attributes & STRING) ? 1 : 0;
    // `dim[0]` is the smallest and `dim[1]` the largest number of arguments, as the checks expect.
    f->dim[0] = p.required_args;
    f->dim[1] = p.max_args;
    optim_set_function_dll(f, dll);
    return f;
}

CompilerSymbol *create_function_arg(CompilerSymbol *function, CompilerSymbol *previous, const ObjectPrototypeArg &a)
{
    CompilerSymbol *chain = previous ? previous : function;
    // A successor that already exists is returned as it is, so no second symbol is made for the
    // same place.
    if (chain->next_param)
        return chain->next_param;
    CompilerSymbol *s = addsymbol(function, a.name.c_str(), a.attributes & ~USED, TOK_NAME);
    s->body = const_cast<DdDomain *>(rd_domain(a.domain));
    s->number2 = a.where_used;
    // At most four values are kept; further ones are dropped. They go in file order, so 10, 20
    // gives dim[0] = 10 and dim[1] = 20, the reverse of rd_values.
    size_t k = a.values.size() < 4 ? a.values.size() : 4;
    s->dims = uint16_t(k);
    for (size_t i = 0; i < k; i++)
        s->dim[i] = int32_t(a.values[i]);
    add_fun_arg(function, previous, s);
    // The function's own `next_param` is the head of the chain, from which check_function_symbol
    // starts.
    if (!previous)
        function->next_param = s;
    return s;
}

static const char *rd_domain_name(const DdDomain *d)
{
    const char *name = d ? d->name : nullptr;
    return name ? name : "";
}

void check_function_symbol(CompilerSymbol *f)
{
    // No entry means that the source had not mentioned the function, so there is nothing to
    // compare.
    auto it = rd_aside.find(f);
    if (it == rd_aside.end())
        return;
    // Copied before the erase, which makes the iterator invalid. Each entry is used up by one
    // check.
    RdAside aside = it->second;
    rd_aside.erase(it);
    if (aside.declared) {
        // The source's declaration against the library's prototype.
        const char *file = f->file ? f->file : "";
        // Other flags, such as REF_TO_DLL, differ by design between a declaration and a library
        // prototype.
        constexpr uint32_t compared = OPTIONAL | VIC_TYPE_MASK;
        if ((aside.flags & compared) != (f->flags & compared)) {
            error("Inconsistency in type of function '%s' line %s(%d)", f->name, file, f->line);
            std::string now = print_flags(aside.flags & compared);
            std::string before = print_flags(f->flags & compared);
            error("Flags: %s  Expected %s.", now.c_str(), before.c_str());
        }
        // Domains are compared by address, so both sides must come from the same dictionary record
        // to agree.
        if (aside.domain != f->body) {
            auto *expected = static_cast<const DdDomain *>(f->body);
            error("Inconsistency in domain of function '%s' line %s(%d)", f->name, file, f->line);
            error("Domain '%s'  expected '%s'.", rd_domain_name(aside.domain), rd_domain_name(expected));
        }
        if (aside.minimum != f->dim[0] || aside.maximum != f->dim[1])
            error("Inconsistent number of args function '%s' line %s(%d)", f->name, file, f->line);
        // Walks both chains in step and stops at the end of the shorter one; differing limits have
        // been reported just above.
        CompilerSymbol *mine = aside.arguments;
        for (CompilerSymbol *theirs = f->next_param; theirs && mine; theirs = theirs->next_param, mine = mine->next_param) {
            // Only what the object keeps of an argument is compared.
            constexpr uint32_t kept = ~(USED | DECLARED | IDENT);
            // The XOR leaves the bits in which the two differ, and the mask removes those that
            // don't count.
            if (strcmp(mine->name, theirs->name) != 0 || ((mine->flags ^ theirs->flags) & kept) != 0
                || mine->body != theirs->body)
                error("Argument '%s' of function '%s' differs from line %s(%d)", mine->name, f->name,
                      mine->file ? mine->file : "", mine->line);
        }
        return;
    }
    // Earlier calls are checked now, because the argument limits and types are known only after
    // the prototype has been read.
    if (aside.pending)
        check_arg_decl(f, f->dim[0], f->dim[1], 1, aside.pending);
}

VicListLink *load_next_dll()
{
    // Libraries load in list order. That order matters, as the first one to supply a function wins
    // in create_function_symbol.
    VicListLink *l = vic.dll_list;
    while (l && vic_dll_loaded(l))
        l = l->next;
    if (!l)
        return nullptr;
    const char *name = static_cast<const char *>(l->value);
    // Marked before the file is opened, so a library with a bad format is not tried again by the
    // next call.
    rd_loaded.insert(l);
    vic_obj_total = 0;
    VicObjectReader r;
    if (int opened = vic_obj_open(&r, name); opened == -1) {
        rd_syserror(name);
        fatal_error("Can't open DLL '%s' for reading", name);
    } else if (opened < 0) {
        rd_read_error("load_next_dll", name);
    }
    // The prototypes are read only if the header was good. A wrong name (-2) and a bad header (-1)
    // get the same message here.
    if (read_header(&r) != 0
        || read_prototypes(&r, l, create_function_symbol, create_function_arg, check_function_symbol, nullptr) != 0)
        error("DLL '%s' not in proper format.", name);
    // Returned even after a format error, so a caller can go on to the next library; null means
    // that none is left.
    return l;
}

// ------------------------------------------------------------ whole object

void check_checksum(const VicObjectReader *r, uint32_t total)
{
    if (total == r->expected)
        return;
    if (vic_obj_check_only)
        exit(1);
    // The total found first, then the one the header promises.
    fatal_error("Illegal checksum %d expected %d\n", int(total), int(r->expected));
}

static uint32_t rd_attributes(uint8_t index)
{
    // The object stores a table index, not the flags themselves. An index past the table gives no
    // flags.
    const ObjectAttributeTable *t = obj_attr_compiler_table();
    if (index >= t->count)
        return 0;
    // The two width bits are masked out so that they don't end up among the symbol's flags.
    return t->entry[index] & ~(obj_compiler_bits.WIDTH16 | obj_compiler_bits.WIDTH32);
}

static void rd_values(CompilerSymbol *s, const std::vector<uint32_t> &values)
{
    // The first value read goes into the last slot, and so on down.
    size_t k = values.size() < 4 ? values.size() : 4;
    // With the values 10, 20 `dims` is 2, dim[1] becomes 10 and dim[0] becomes 20. Values after
    // the fourth are dropped.
    s->dims = uint16_t(k);
    for (size_t i = 0; i < k; i++)
        s->dim[k - 1 - i] = int32_t(values[i]);
}

// Links a prototype to the function table entry of the same number, so that read_funtab reuses its
// record.
static std::unordered_map<int, CompilerSymbol *> rd_proto_by_number;

static CompilerSymbol *rd_tool_function(VicObjectReader *, VicListLink *, const ObjectPrototype &p)
{
    // Unlike create_function_symbol, this makes a new record without looking for an existing one,
    // since a tool has no source to conflict with.
    CompilerSymbol *f = addsymbol(nullptr, p.name.c_str(), (p.attributes & ~USED) | FUNCTION | DECLARED, TOK_FUNCTION);
    f->body = const_cast<DdDomain *>(rd_domain(p.return_domain));
    f->dims = (f->flags & STRING) ? 1 : 0;
    f->dim[0] = p.required_args;
    f->dim[1] = p.max_args;
    rd_proto_by_number[p.function_number] = f;
    add_dllfunc_list(f);
    return f;
}

[[noreturn]] static void rd_not_proper(const VicObjectReader &r)
{
    fatal_error("object '%s' not in proper format.", r.name.c_str());
}

// One section through the checked reader into r->object; a damaged
// section ends the run.
static void rd_section(VicObjectReader *r, int index)
{
    ObjectFileError fault;
    if (objfile_read_section(r->bytes, &r->header, index, &r->object, &fault) != OBJ_OK)
        rd_not_proper(*r);
}

// What the section readers of one object share: the index arrays.
static std::vector<CompilerSymbol *> rd_symbols, rd_functions;

void alloc_funtab_symtab(VicObjectReader *r)
{
    const uint32_t flags = MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO;
    // The sizes come from the header, before the tables are read; read_symtab and read_funtab stop
    // at these bounds.
    const size_t symbols = r->header.section[OBJ_SEC_SYMTAB].count;
    const size_t functions = r->header.section[OBJ_SEC_FUNTAB].count;
    rd_symbols.assign(symbols, nullptr);
    rd_functions.assign(functions, nullptr);
    // The extra slot also gives an object without symbols a real allocation.
    vic.symbol_index = static_cast<CompilerSymbol **>(mal_allocater(long((symbols + 1) * sizeof(CompilerSymbol *)), int(flags), 0));
    vic.function_index = static_cast<CompilerSymbol **>(mal_allocater(long((functions + 1) * sizeof(CompilerSymbol *)), int(flags), 0));
    vic.indexed = 1;
}

void read_used_dlls(VicObjectReader *r)
{
    // The order must be kept, because read_funtab refers to these libraries by position.
    rd_section(r, OBJ_SEC_USED_DLLS);
    for (const std::string &d : r->object.used_dlls)
        add_dll_list(d.c_str());
}

void read_object_code(VicObjectReader *r)
{
    rd_section(r, OBJ_SEC_CODE);
    // Room behind the code for the listing's look at a last operand.
    const std::vector<unsigned char> &code = r->object.code;
    vic.code_buffer = static_cast<unsigned char *>(
        mal_allocater(long(code.size() + 16), MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0));
    if (!code.empty())
        memcpy(vic.code_buffer, code.data(), code.size());
    // Marks the end of the real code, so write_assembler does not run into the extra bytes.
    vic.code_write = vic.code_buffer + code.size();
}

void read_integrity(VicObjectReader *r, int which)
{
    // `which` must be 0, 1 or 2; it indexes this table and both arrays below without a check.
    static const int sections[3] = {OBJ_SEC_INTEGRITY1, OBJ_SEC_INTEGRITY2, OBJ_SEC_INTEGRITY3};
    rd_section(r, sections[which]);
    r->integrity[which] = r->object.integrity[which];
}

void read_symtab(VicObjectReader *r)
{
    rd_section(r, OBJ_SEC_SYMTAB);
    const std::vector<ObjectSymbolEntry> &entries = r->object.symbols;
    for (size_t i = 0; i < entries.size() && i < rd_symbols.size(); i++) {
        const ObjectSymbolEntry &e = entries[i];
        char made[16];
        // A nameless symbol is named after its index, so entry 7 becomes "<7>".
        snprintf(made, sizeof made, "<%d>", int(i));
        const char *text = e.name.empty() ? made : e.name.c_str();
        // USED makes lst_find prefer this record when the listing looks for it.
        CompilerSymbol *s = addsymbol(nullptr, text, rd_attributes(e.attr) | IDENT | USED, TOK_NAME);
        rd_values(s, e.values);
        // read_domains finds symbols by this offset, so it must be set before that section is
        // read.
        s->offset = int32_t(e.offset);
        add_symbol_list(s);
        rd_symbols[i] = vic.symbol_index[i] = s;
    }
}

void read_funtab(VicObjectReader *r)
{
    rd_section(r, OBJ_SEC_FUNTAB);
    const std::vector<ObjectSymbolEntry> &entries = r->object.functions;
    for (size_t i = 0; i < entries.size() && i < rd_functions.size(); i++) {
        const ObjectSymbolEntry &e = entries[i];
        uint32_t attributes = rd_attributes(e.attr);
        // The meaning depends on the flags tested below: a library's position for an external
        // function, a code offset for the others.
        uint32_t value = e.values.empty() ? 0 : e.values[0];
        char made[16];
        snprintf(made, sizeof made, "<%d>", int(i));
        const char *text = e.name.empty() ? made : e.name.c_str();
        CompilerSymbol *f = nullptr;
        // The prototype's record already has arguments and a return domain, so it is taken in
        // place of a new one.
        if (auto it = rd_proto_by_number.find(int(i)); it != rd_proto_by_number.end())
            f = it->second;
        else
            f = addsymbol(nullptr, text, attributes | IDENT, TOK_FUNCTION);
        if ((attributes & (FUNCTION | EXTERN)) == (FUNCTION | EXTERN)) {
            // Taken from the used library object of that number.
            f->flags |= REF_TO_DLL;
            // Positions count from 1: a value of 2 takes one step and lands on the second library.
            // The loop also stays on the first for 0, which is why the value is tested again
            // below.
            VicListLink *l = vic.dll_list;
            for (uint32_t n = 1; l && n < value; n++)
                l = l->next;
            if (value && l)
                optim_set_function_dll(f, l);
            // An external function has no code here, so the library position must not be left as
            // an offset.
            f->offset = 0;
        } else {
            f->offset = int32_t(value);
        }
        add_fun_list(f);
        rd_functions[i] = vic.function_index[i] = f;
    }
}

void read_global_functions(VicObjectReader *r)
{
    rd_section(r, OBJ_SEC_GLOBFUN);
    for (const std::string &g : r->object.global_functions)
        add_glob_fun_list(addsymbol(nullptr, g.c_str(), FUNCTION | USED | IDENT, TOK_FUNCTION));
}

void read_strings(VicObjectReader *r)
{
    rd_section(r, OBJ_SEC_STRINGS);
    for (const std::string &t : r->object.strings) {
        // Not `constant`, which would fold equal texts into one record.
        CompilerSymbol *s = addsymbol(nullptr, t.c_str(), CONSTANT, TOK_STRING_CONST);
        s->dims = 1;
        // The length of the text without its terminating zero.
        s->dim[0] = int32_t(t.size());
        add_str_list(s);
    }
}

void read_doubles(VicObjectReader *r)
{
    rd_section(r, OBJ_SEC_DOUBLES);
    // The number stays as text, which the listing prints unchanged.
    for (const std::string &t : r->object.doubles)
        add_dbl_list(addsymbol(nullptr, t.c_str(), CONSTANT, TOK_DOUBLE_CONST));
}

void read_domains(VicObjectReader *r)
{
    rd_section(r, OBJ_SEC_DOMAINS);
    for (const ObjectDomain &d : r->object.domains) {
        const DdDomain *domain = search_domain(d.name.c_str());
        CompilerSymbol *ds = addsymbol(nullptr, d.name.c_str(), CONSTANT, TOK_DOMAIN_NAME);
        // Added before the lookup result is tested, so an unknown domain still appears in the
        // list.
        add_doma_list(ds);
        if (!domain) {
            error("Domain '%s' not found in data dictionary.", d.name.c_str());
            continue;
        }
        ds->body = const_cast<DdDomain *>(domain);
        // The object names a domain's symbols by offset, not by index, so rd_symbols must be
        // filled already. Each symbol with that offset gets the domain.
        for (uint32_t off : d.symbol_offsets)
            for (CompilerSymbol *s : rd_symbols)
                if (s && uint32_t(s->offset) == off)
                    s->body = const_cast<DdDomain *>(domain);
    }
}

void read_idents(VicObjectReader *r)
{
    rd_section(r, OBJ_SEC_IDENTS);
    for (const std::string &t : r->object.idents)
        add_ident_list2(t.c_str());
}

void read_descriptions(VicObjectReader *r, VicObjectContents *contents)
{
    // The trailer does not count in the running total.
    ObjectFile whole;
    ObjectFileError fault;
    if (objfile_read(r->bytes, &whole, &fault) != OBJ_OK)
        rd_not_proper(*r);
    // Copied into the reader because the pointers stored below must outlive `whole`, which ends
    // with this function.
    r->object.descriptions = whole.descriptions;
    const ObjectDescriptions &d = r->object.descriptions;
    contents->usage = d.dll_usage ? d.dll_usage->c_str() : nullptr;
    // Indexed by function number, with null for a function without a description. A number outside
    // the table is ignored.
    contents->function_usage.assign(rd_functions.size(), nullptr);
    for (const ObjectFunctionDescription &f : d.functions)
        if (f.function_number < contents->function_usage.size())
            contents->function_usage[f.function_number] = f.text.c_str();
}

void object_info(const char *name, void (*print)(const VicObjectContents &))
{
    vic_obj_total = 0;
    VicObjectReader r;
    if (int opened = vic_obj_open(&r, name); opened == -1) {
        rd_syserror(name);
        fatal_error("Can't open object '%s' for reading", name);
    } else if (opened < 0) {
        rd_read_error("object_info", name);
    }
    int h = read_header(&r);
    if (h == -1)
        rd_not_proper(r);
    if (h == -2)
        fatal_error("object '%s' has incorrect path or name.", name);
    // The whole object through the checked reader first: every section must
    // hold exactly its items and agree with the others.
    {
        ObjectFile whole;
        ObjectFileError fault;
        if (objfile_read(r.bytes, &whole, &fault) != OBJ_OK)
            rd_not_proper(r);
    }
    // Must come before the table readers, which store into these arrays and stop at their size.
    alloc_funtab_symtab(&r);
    // Function numbers mean something only within one object, so entries from an earlier one must
    // go.
    rd_proto_by_number.clear();
    // Read ahead of the function table, which looks up these records by number. There is no source
    // to compare with, hence no checks.
    if (read_prototypes(&r, nullptr, rd_tool_function, create_function_arg, nullptr, nullptr) != 0)
        rd_not_proper(r);
    // Needed before read_funtab, which resolves library positions against this list.
    read_used_dlls(&r);
    read_object_code(&r);
    read_integrity(&r, 0);
    read_symtab(&r);
    read_integrity(&r, 1);
    read_funtab(&r);
    read_global_functions(&r);
    read_strings(&r);
    read_integrity(&r, 2);
    read_doubles(&r);
    read_domains(&r);
    read_idents(&r);
    VicObjectContents contents{};
    // The contents point into this local reader, so `print` must not keep them after it returns.
    contents.reader = &r;
    read_descriptions(&r, &contents);
    if (print)
        print(contents);
    // Compared last, so on a mismatch `print` has already run when the run ends.
    check_checksum(&r, vic_obj_total);
}
