// The object writer: walks the compiler's lists after the finishing passes
// and writes them as the thirteen sections of an object file, then the
// descriptions trailer and, last, the header into the space left at offset 0.
//
// It owns the in-memory header and the object stream `vic.object_stream`.
// Invariants: every byte from offset 0 to the end of section 12 passes
// through one of the write_obj_* primitives, whose unsigned byte totals add
// up to the header's checksum; the trailer's bytes do not count. A section's
// start and size are stream positions, so the sections follow each other
// without gaps from offset 182.
#include "vic/objwrite.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "headers/itab.h"
#include "lib/al_1/date.h"
#include "lib/al_1/lfn.h"
#include "lib/al_1/path.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/user.h"
#include "lib/dbc/dbc.h"
#include "vic/diag.h"

int vic_verbose = 0;

static ObjectFileHeader objw_header;

// The system error of the last call, as "<word>: <text>" on standard error.
static void objw_syserror(const char *word)
{
    int saved = errno;
    fprintf(stderr, "%s: %s\n", word, strerror(saved));
    errno = saved;
}

static uint32_t objw_checksum;          // running total of the bytes written so far
static std::string objw_path;           // resolved path of the object being written
static VicObjectSources objw_sources{};

// Attributes the symbol-table entry keeps: USED, DECLARED, STATIC,
// REF_TO_DLL, WHERE_USED, REF_ARG, IDENT, GLOBAL and CONST_ARG are cleared.
static constexpr uint32_t OBJW_SYMBOL_MASK = 0x81ECFFFF;

void vic_set_object_sources(const VicObjectSources *sources)
{
    objw_sources = sources ? *sources : VicObjectSources{};
}

const ObjectFileHeader *vic_object_header() { return &objw_header; }

const char *vic_object_path() { return objw_path.c_str(); }

// ------------------------------------------------------------ primitives

uint32_t write_obj_char(Stream *stream, uint32_t value)
{
    unsigned char b = static_cast<unsigned char>(value);
    sputc(b, stream);
    return b;
}

uint32_t write_obj_short(Stream *stream, uint32_t value)
{
    return write_obj_char(stream, value >> 8) + write_obj_char(stream, value);
}

uint32_t write_obj_long(Stream *stream, uint32_t value)
{
    return write_obj_short(stream, value >> 16) + write_obj_short(stream, value);
}

uint32_t write_obj_block(Stream *stream, const void *bytes, size_t length)
{
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    // The byte sum eight bytes at a time: the bytes of a word go into four
    // 16-bit lanes, two each, which 128 words cannot overflow; the lanes are
    // folded into the sum after each run (the code section is most of an
    // object's bytes).
    constexpr uint64_t even = 0x00FF00FF00FF00FFull, pairs = 0x0000FFFF0000FFFFull;
    uint64_t sum = 0;
    size_t i = 0;
    while (length - i >= 8) {
        size_t end = i + std::min<size_t>((length - i) / 8, 128) * 8;
        uint64_t lanes = 0;
        for (; i < end; i += 8) {
            uint64_t x;
            memcpy(&x, p + i, 8);
            lanes += (x & even) + ((x >> 8) & even);
        }
        lanes = (lanes & pairs) + ((lanes >> 16) & pairs);
        sum += (lanes & 0xFFFFFFFFu) + (lanes >> 32);
    }
    for (; i < length; i++)
        sum += p[i];
    uint32_t total = static_cast<uint32_t>(sum);
    if (length > 0)
        swrite_blok(p, static_cast<int>(length), stream);
    return total;
}

uint32_t write_obj_string(Stream *stream, const char *text)
{
    // Bytes count as unsigned values: a non-ASCII byte adds 128 to 255.
    return write_obj_block(stream, text, strlen(text) + 1);
}

// A counted string: u16 length with the zero, then the text and the zero;
// a missing text is the length 0 alone.
static uint32_t objw_counted(Stream *stream, const char *text)
{
    if (!text)
        return write_obj_short(stream, 0);
    size_t n = strlen(text) + 1;
    if (n > 0xFFFF)
        n = 0xFFFF;   // a field of 16 bits; longer names cannot come from the scanner
    uint32_t total = write_obj_short(stream, static_cast<uint32_t>(n));
    total += write_obj_block(stream, text, n - 1);
    return total + write_obj_char(stream, 0);
}

static const char *objw_domain_name(const CompilerSymbol *s)
{
    if (!s->body || (s->flags & MACRO))
        return nullptr;
    return static_cast<const DdDomain *>(s->body)->name;
}

static bool objw_has_domain(const CompilerSymbol *s)
{
    return (s->flags & STRING) && objw_domain_name(s);
}

// The name of the domain token a symbol's domain was declared by: the
// dictionary keeps a domain's name without its package, the compiler's
// token has the name as written (package and name).
static const char *objw_domain_token_name(const CompilerSymbol *s)
{
    for (const CompilerSymbol *d = vic.list_head[VIC_LIST_DOMAIN]; d; d = d->next)
        if (d->body == s->body && d->token == TOK_DOMAIN_NAME)
            return d->name;
    return objw_domain_name(s);
}

// The function whose function-table entry is being written from a copy:
// the library-object number is kept by the original record.
static const CompilerSymbol *objw_entry_of = nullptr;

// The attribute table's index of `flags`: the compiler's table is made once
// and never changes, and an object's symbols use a few attribute sets over
// and over, so the answers of the linear search are kept, a few by their
// value (another table is searched every time).
static int objw_attr_index(const ObjectAttributeTable *table, uint32_t flags)
{
    struct Kept {
        uint32_t flags = 0;
        int index = -1;   // -1: nothing kept
    };
    static Kept kept[64];
    if (table != obj_attr_compiler_table())
        return obj_attr_index(table, flags);
    Kept &e = kept[(flags ^ (flags >> 6) ^ (flags >> 12) ^ (flags >> 18) ^ (flags >> 24)) & 63];
    if (e.index >= 0 && e.flags == flags)
        return e.index;
    int index = obj_attr_index(table, flags);
    if (index >= 0)
        e = {flags, index};
    return index;
}

int64_t write_obj_symbol(Stream *stream, const CompilerSymbol *symbol)
{
    const ObjectAttributeTable *table = obj_attr_compiler_table();
    const ObjectAttributeBits &b = obj_compiler_bits;
    uint32_t flags = symbol->flags;
    uint32_t values[4] = {0, 0, 0, 0};
    int count = 0;          // values written
    int width = 0;          // bytes per value
    bool counted = false;   // ARRAY: count byte before the values

    if (flags & FUNCTION) {
        // the u32 value follows below
    } else if (!(flags & DD_NAME)) {
        int dims = symbol->dims > 4 ? 4 : symbol->dims;
        if (flags & ARRAY) {
            uint32_t w = 0;
            for (int i = 0; i < dims; i++) {
                uint32_t v = static_cast<uint32_t>(symbol->dim[i]);
                if (v > 0xFFFF) {
                    w = b.WIDTH32;
                    break;
                }
                if (v >= 256)
                    w = b.WIDTH16;
            }
            if (!w && (flags & STRING) && objw_has_domain(symbol))
                w = b.WIDTH16;
            flags |= w;
            width = w == b.WIDTH32 ? 4 : w == b.WIDTH16 ? 2 : 1;
            counted = true;
            count = dims;
            int n = 0;
            if (flags & STRING) {
                // The string length first, then the dimensions from the last.
                if (dims > 0)
                    values[n++] = static_cast<uint32_t>(symbol->dim[0]);
                for (int i = dims - 1; i >= 1; i--)
                    values[n++] = static_cast<uint32_t>(symbol->dim[i]);
            } else {
                for (int i = dims - 1; i >= 0; i--)
                    values[n++] = static_cast<uint32_t>(symbol->dim[i]);
            }
        } else if (flags & STRING) {
            uint32_t length = static_cast<uint32_t>(symbol->dim[0]);
            if (objw_has_domain(symbol)) {
                flags |= b.WIDTH16;
                width = 2;
            } else if (length > 0xFFFF) {
                flags |= b.WIDTH32;
                width = 4;
            } else if (length > 255) {
                flags |= b.WIDTH16;
                width = 2;
            } else {
                width = 1;
            }
            values[0] = length;
            count = 1;
        }
    }
    int index = objw_attr_index(table, flags);
    if (index < 0) {
        fprintf(stderr, "flag %011o\n", flags);
        return -1;
    }
    int64_t total = write_obj_char(stream, static_cast<uint32_t>(index));
    if (flags & FUNCTION) {
        if (flags & EXTERN) {
            const CompilerSymbol *named = objw_entry_of ? objw_entry_of : symbol;
            uint16_t dll = objw_sources.dll_number ? objw_sources.dll_number(named) : 0;
            total += write_obj_short(stream, 0);
            total += write_obj_short(stream, dll);
        } else {
            total += write_obj_long(stream, static_cast<uint32_t>(symbol->offset));
        }
        return total;
    }
    if (counted)
        total += write_obj_char(stream, static_cast<uint32_t>(count));
    for (int i = 0; i < count; i++) {
        switch (width) {
        case 1: total += write_obj_char(stream, values[i]); break;
        case 2: total += write_obj_short(stream, values[i]); break;
        default: total += write_obj_long(stream, values[i]); break;
        }
    }
    return total;
}

// ------------------------------------------------------------ open, close

static int64_t objw_tell(Stream *stream) { return stream_stell(stream, 0); }

// The first candidate path of a logical object name.
static std::string objw_resolve(const char *logical)
{
    ExplodeState state{};
    char candidate[EXPLODE_PATH_MAX];
    if (!_explode_fname("open_object", logical, candidate, 0, &state))
        return logical;
    std::string first = candidate;
    _explode_fname("open_object", logical, candidate, 1, &state);   // ends the iteration
    return first;
}

int open_object()
{
    const char *path = vic.output_name;
    std::string name = strchr(path, '!') ? std::string(path) : std::string("F_OBJ:") + path;
    objw_path = objw_resolve(name.c_str());
    Stream *stream = sopen(name.c_str(), "w");
    if (!stream && errno != EACCES && errno != EPERM) {
        // The object's directory may not exist yet: make it and try again.
        std::string dir = objw_path;
        size_t slash = dir.rfind('/');
        if (slash != std::string::npos && slash > 0) {
            dir.resize(slash);
            if (make_dir(dir.c_str()) == 1)
                fprintf(stderr, "Directory '%s' Created\n", dir.c_str());
            stream = sopen(name.c_str(), "w");
        }
    }
    if (!stream) {
        objw_syserror(path);
        fatal_error("Can't open output file '%s'.\n", objw_path.c_str());
    }
    if (sseek(stream, OBJ_HEADER_SIZE, SEEK_SET) < 0) {
        objw_syserror(path);
        sclose(stream);
        fatal_error("Can't open output file '%s'.\n", objw_path.c_str());
    }
    // The checksum of the name goes by the path the stream layer opened.
    if (const char *opened = get_last_exploded_fname_ptr(); opened && opened[0])
        objw_path = opened;
    vic.object_stream = stream;
    return 0;
}

void close_object()
{
    if (!vic.object_stream)
        return;
    Stream *stream = vic.object_stream;
    vic.object_stream = nullptr;
    if (sclose(stream) < 0) {
        objw_syserror("sclose");
        fatal_error("Write error");
    }
    if (vic_verbose)
        printf("Generated: '%s' Objectfile\n", vic.output_name);
}

// ------------------------------------------------------------ sections

static void objw_flush(Stream *stream)
{
    if (sflush(stream) < 0 || (stream->flags & STREAM_ERROR)) {
        objw_syserror("sflush");
        fatal_error("Write error");
    }
}

// Opens a section: its start is the current position.
static void objw_begin(Stream *stream, int index)
{
    objw_header.section[index].start = static_cast<uint32_t>(objw_tell(stream));
}

// Closes a section with its item count and flushes it out.
static void objw_end(Stream *stream, int index, uint32_t count)
{
    objw_flush(stream);
    ObjectSectionDescriptor &s = objw_header.section[index];
    s.size = static_cast<uint32_t>(objw_tell(stream) - s.start);
    s.count = static_cast<uint16_t>(count);
}

static void objw_add(uint32_t total) { objw_checksum += total; }

// Exported functions in name order (byte-wise; equal names keep their order).
static std::vector<CompilerSymbol *> objw_exported()
{
    std::vector<CompilerSymbol *> all;
    if (objw_sources.exported_count && objw_sources.exported) {
        int n = objw_sources.exported_count();
        for (int i = 0; i < n; i++)
            if (CompilerSymbol *f = objw_sources.exported(i))
                all.push_back(f);
    } else {
        // The object's own functions declared extern.
        for (CompilerSymbol *f = vic.list_head[VIC_LIST_FUNCTION]; f; f = f->next)
            if ((f->flags & (FUNCTION | EXTERN)) == (FUNCTION | EXTERN) && !(f->flags & (REF_TO_DLL | GLOBAL)))
                all.push_back(f);
    }
    std::vector<CompilerSymbol *> out;
    for (CompilerSymbol *f : all) {
        // Only functions that stand in the function table can be exported.
        if (!(f->flags & USED))
            continue;
        auto at = out.end();
        while (at != out.begin() && vic_strcmp((*(at - 1))->name, f->name) > 0)
            --at;
        out.insert(at, f);
    }
    return out;
}

static void objw_prototypes(Stream *stream, const std::vector<CompilerSymbol *> &exported)
{
    objw_begin(stream, OBJ_SEC_PROTOTYPES);
    const uint32_t revision = objw_header.obj_revision;
    for (CompilerSymbol *f : exported) {
        // The declared arguments, or the required ones for a variable list.
        int required = f->dim[0] < 0 ? 0 : f->dim[0] > 255 ? 255 : f->dim[0];
        int maximum = f->dim[1] < 0 ? 0 : f->dim[1] > 255 ? 255 : f->dim[1];
        int records = maximum == 255 ? required : maximum;
        std::vector<CompilerSymbol *> args;
        for (CompilerSymbol *a = f->next_param; a && int(args.size()) < records; a = a->next_param)
            args.push_back(a);
        if (int(args.size()) < records) {
            // The counts must match the records that follow.
            records = static_cast<int>(args.size());
            if (maximum != 255)
                maximum = records;
            if (required > records)
                required = records;
        }
        objw_add(objw_counted(stream, f->name));
        objw_add(write_obj_short(stream, f->number));
        objw_add(objw_counted(stream, objw_domain_name(f)));
        objw_add(write_obj_long(stream, f->flags & ~USED));
        objw_add(write_obj_char(stream, static_cast<uint32_t>(required)));
        objw_add(write_obj_char(stream, static_cast<uint32_t>(maximum)));
        for (CompilerSymbol *a : args) {
            uint32_t flags = a->flags;
            bool number = (flags & WHERE_USED) && revision != 0;
            if (revision == 0)
                flags &= ~WHERE_USED;
            objw_add(objw_counted(stream, a->name));
            objw_add(objw_counted(stream, objw_domain_name(a)));
            objw_add(write_obj_long(stream, flags));
            objw_add(write_obj_short(stream, 0));   // the reserved counted string, empty
            if (number)
                objw_add(write_obj_short(stream, objw_sources.where_used_number
                                                      ? objw_sources.where_used_number(a)
                                                      : a->number2));
            int k = a->dims > 4 ? 4 : a->dims;
            objw_add(write_obj_char(stream, static_cast<uint32_t>(k)));
            for (int i = 0; i < k; i++)
                objw_add(write_obj_long(stream, static_cast<uint32_t>(a->dim[i])));
        }
    }
    objw_end(stream, OBJ_SEC_PROTOTYPES, static_cast<uint32_t>(exported.size()));
}

static void objw_used_dlls(Stream *stream)
{
    objw_begin(stream, OBJ_SEC_USED_DLLS);
    uint32_t count = 0;
    int n = objw_sources.dll_count ? objw_sources.dll_count() : 0;
    for (int i = 0; i < n; i++) {
        const char *name = objw_sources.dll_name ? objw_sources.dll_name(i) : nullptr;
        if (!name)
            continue;
        objw_add(write_obj_string(stream, name));
        count++;
    }
    objw_end(stream, OBJ_SEC_USED_DLLS, count);
}

static void objw_code(Stream *stream)
{
    objw_begin(stream, OBJ_SEC_CODE);
    size_t length = vic.code_buffer && vic.code_write > vic.code_buffer
                        ? static_cast<size_t>(vic.code_write - vic.code_buffer)
                        : 0;
    objw_add(write_obj_block(stream, vic.code_buffer, length));
    objw_end(stream, OBJ_SEC_CODE, 1);
}

// The integrity words hold 0: readers take them as they stand.
static void objw_integrity(Stream *stream, int index)
{
    objw_begin(stream, index);
    objw_add(write_obj_long(stream, 0));
    objw_end(stream, index, 1);
}

// A domain of the domains section and the entry offsets of its string symbols.
struct ObjwDomain {
    const char *name;
    std::vector<uint32_t> offsets;
};

// The name written behind an entry: "scope.name" for a symbol of a function.
static uint32_t objw_symbol_name(Stream *stream, const CompilerSymbol *s)
{
    if (s->owner && s->owner != vic.global_scope) {
        std::string text = std::string(s->owner->name) + "." + s->name;
        return write_obj_string(stream, text.c_str());
    }
    return write_obj_string(stream, s->name);
}

// Restores the compiler's position after a message placed at a symbol.
struct ObjwPosition {
    uint32_t line = vic.line;
    std::string file = vic.file_name;
    ~ObjwPosition()
    {
        vic.line = line;
        snprintf(vic.file_name, sizeof vic.file_name, "%s", file.c_str());
    }
};

static void objw_place_at(const CompilerSymbol *s)
{
    vic.line = s->line;
    if (s->file && s->file[0])
        snprintf(vic.file_name, sizeof vic.file_name, "%s", s->file);
}

static void objw_symbols(Stream *stream, std::vector<ObjwDomain> *domains)
{
    objw_begin(stream, OBJ_SEC_SYMTAB);
    const uint32_t start = objw_header.section[OBJ_SEC_SYMTAB].start;
    uint32_t count = 0;
    for (CompilerSymbol *s = vic.list_head[VIC_LIST_SYMBOL]; s; s = s->next) {
        if (!(s->flags & USED))
            continue;
        const char *domain = objw_has_domain(s) ? objw_domain_token_name(s) : nullptr;
        // Only a domain's entries need their offset: asking the stream costs a seek.
        uint32_t offset = domain ? static_cast<uint32_t>(objw_tell(stream)) - start : 0;
        if (domain && !looktoken(nullptr, domain, TOK_DOMAIN_NAME)) {
            objw_place_at(s);
            fatal_error("Domain '%s' not found.", domain);
        }
        uint32_t flags = s->flags;
        if (flags & (ENUM | BITSET))
            flags = (flags & ~(ENUM | BITSET)) | LONG;
        if (flags & GLOBAL)
            flags |= EXTERN;
        flags &= OBJW_SYMBOL_MASK;
        CompilerSymbol entry = *s;
        entry.flags = flags;
        int64_t total = write_obj_symbol(stream, &entry);
        if (total < 0) {
            ObjwPosition keep;
            objw_place_at(s);
            error("Illegal symbol '%s' in object. flag %011o", s->name, flags);
            continue;
        }
        objw_add(static_cast<uint32_t>(total));
        if ((objw_header.flags & OBJ_DEBUG) || (flags & EXTERN))
            objw_add(objw_symbol_name(stream, s));
        count++;
        if ((flags & EXTERN) && !(flags & (DD_NAME | TABLE)))
            objw_header.count_extern++;
        if (domain) {
            // The domain's symbols are named by their entries' offsets.
            ObjwDomain *d = nullptr;
            for (ObjwDomain &e : *domains)
                if (strcmp(e.name, domain) == 0)
                    d = &e;
            if (!d) {
                domains->push_back({domain, {}});
                d = &domains->back();
            }
            d->offsets.push_back(offset);
        }
    }
    objw_end(stream, OBJ_SEC_SYMTAB, count);
}

static void objw_functions(Stream *stream)
{
    objw_begin(stream, OBJ_SEC_FUNTAB);
    uint32_t count = 0;
    for (CompilerSymbol *f = vic.list_head[VIC_LIST_FUNCTION]; f; f = f->next) {
        if (!(f->flags & USED))
            continue;
        CompilerSymbol entry = *f;
        bool from_dll = (f->flags & REF_TO_DLL) != 0;
        entry.flags = from_dll ? (FUNCTION | EXTERN) : FUNCTION;
        objw_entry_of = f;
        int64_t total = write_obj_symbol(stream, &entry);
        objw_entry_of = nullptr;
        if (total < 0) {
            ObjwPosition keep;
            objw_place_at(f);
            error("Illegal function '%s' in object. flag %011o", f->name, entry.flags);
            continue;
        }
        objw_add(static_cast<uint32_t>(total));
        if ((objw_header.flags & (OBJ_DEBUG | OBJ_PROFILE)) || from_dll)
            objw_add(write_obj_string(stream, f->name));
        count++;
    }
    objw_end(stream, OBJ_SEC_FUNTAB, count);
}

static void objw_global_functions(Stream *stream)
{
    objw_begin(stream, OBJ_SEC_GLOBFUN);
    int highest = -1;
    for (CompilerSymbol *g = vic.list_head[VIC_LIST_GLOB_FUN]; g; g = g->next)
        if (g->number > highest)
            highest = g->number;
    // Index order; a number that no record holds is an empty name.
    for (int i = 0; i <= highest; i++) {
        const char *name = "";
        for (CompilerSymbol *g = vic.list_head[VIC_LIST_GLOB_FUN]; g; g = g->next)
            if (g->number == i) {
                name = g->name;
                break;
            }
        objw_add(write_obj_string(stream, name));
    }
    objw_end(stream, OBJ_SEC_GLOBFUN, static_cast<uint32_t>(highest + 1));
}

static void objw_strings(Stream *stream)
{
    objw_begin(stream, OBJ_SEC_STRINGS);
    uint32_t count = 0;
    for (CompilerSymbol *s = vic.list_head[VIC_LIST_STRING]; s; s = s->next) {
        if (!(s->flags & USED))
            continue;
        size_t n = strlen(s->name);
        objw_add(write_obj_short(stream, static_cast<uint32_t>(n)));
        objw_add(write_obj_block(stream, s->name, n + 1));
        count++;
    }
    objw_end(stream, OBJ_SEC_STRINGS, count);
}

static void objw_doubles(Stream *stream)
{
    objw_begin(stream, OBJ_SEC_DOUBLES);
    uint32_t count = 0;
    for (CompilerSymbol *d = vic.list_head[VIC_LIST_DOUBLE]; d; d = d->next) {
        objw_add(write_obj_string(stream, d->name));
        count++;
    }
    objw_end(stream, OBJ_SEC_DOUBLES, count);
}

static void objw_domains(Stream *stream, const std::vector<ObjwDomain> &domains)
{
    objw_begin(stream, OBJ_SEC_DOMAINS);
    for (const ObjwDomain &d : domains) {
        objw_add(write_obj_string(stream, d.name));
        objw_add(write_obj_short(stream, static_cast<uint32_t>(d.offsets.size())));
        for (uint32_t offset : d.offsets)
            objw_add(write_obj_long(stream, offset));
    }
    objw_add(write_obj_string(stream, ""));
    objw_end(stream, OBJ_SEC_DOMAINS, static_cast<uint32_t>(domains.size()));
}

static const char *objw_user_name()
{
    if (user_info.user_name[0])
        return user_info.user_name;
    const char *os = al_os_user_name();
    return os ? os : "";
}

static void objw_idents(Stream *stream)
{
    objw_begin(stream, OBJ_SEC_IDENTS);
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    char stamp[64];
    snprintf(stamp, sizeof stamp, "%02d%02d%02d%02d%02d", tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min);
    const char *source = vic.main_source_path[0] ? vic.main_source_path : vic.source_name;
    std::string ident(strlen(source) + 64 + sizeof user_info.user_name, '\0');
    int n = snprintf(ident.data(), ident.size(), "@(#)%s, %.2s/%.2s/%.2s [%.2s:%.2s], From %s", source,
                     stamp, stamp + 2, stamp + 4, stamp + 6, stamp + 8, objw_user_name());
    ident.resize(n < 0 ? 0 : size_t(n) < ident.size() ? size_t(n) : ident.size() - 1);
    objw_add(write_obj_string(stream, ident.c_str()));
    uint32_t count = 1;
    for (VicListLink *l = vic.ident_head; l; l = l->next) {
        objw_add(write_obj_string(stream, static_cast<const char *>(l->value)));
        count++;
    }
    objw_end(stream, OBJ_SEC_IDENTS, count);
}

// The descriptions trailer: not part of the checksum.
static void objw_descriptions(Stream *stream, const std::vector<CompilerSymbol *> &exported)
{
    int64_t at = objw_tell(stream);
    write_obj_long(stream, 0);
    write_obj_short(stream, 0);
    const char *usage = objw_sources.dll_description ? objw_sources.dll_description() : nullptr;
    if (usage) {
        write_obj_long(stream, static_cast<uint32_t>(strlen(usage) + 1));
        write_obj_string(stream, usage);
    } else {
        write_obj_long(stream, 0);
    }
    uint32_t count = 0;
    for (CompilerSymbol *f : exported) {
        const char *text = objw_sources.function_description ? objw_sources.function_description(f) : nullptr;
        if (!text)
            continue;
        write_obj_long(stream, static_cast<uint32_t>(strlen(text) + 1));
        write_obj_short(stream, f->number);
        write_obj_string(stream, text);
        count++;
    }
    objw_flush(stream);
    int64_t end = objw_tell(stream);
    if (sseek(stream, at, SEEK_SET) < 0)
        objw_flush(stream);
    write_obj_long(stream, static_cast<uint32_t>(end - at - 4));
    write_obj_short(stream, count);
    objw_flush(stream);
    if (sseek(stream, end, SEEK_SET) < 0)
        objw_flush(stream);
}

static void objw_fill_header()
{
    const bool dll = (vic.parser_state & 0x100) != 0;
    objw_header = ObjectFileHeader{};
    objfile_init_header(&objw_header, dll);
    objw_header.startdate = static_cast<uint32_t>(date_num());
    objw_header.enddate = OBJ_ENDDATE;
    objw_header.count_extern = 0;
    objw_header.obj_revision = static_cast<uint32_t>(vic.tools_version);
    objw_header.fsm = fname_sum(objw_path.empty() ? vic.output_name : objw_path.c_str());
    objw_header.checksum = 0;
    if (vic.options & VIC_OPT_DEBUG)
        objw_header.flags |= OBJ_DEBUG;
    if (vic.options & VIC_OPT_PROFILE)
        objw_header.flags |= OBJ_PROFILE;
    if (!vic.transactions_switch)
        objw_header.flags |= OBJ_NOTRANSACTIONS;
    if (vic.sticky_switch)
        objw_header.flags |= OBJ_STICKY;
    if (dll)
        objw_header.flags |= OBJ_DLL;
}

static void objw_write_header(Stream *stream)
{
    unsigned char bytes[OBJ_HEADER_SIZE];
    objw_header.checksum = 0;
    obj_header_encode(&objw_header, bytes);
    if (sseek(stream, 0, SEEK_SET) < 0)
        objw_flush(stream);
    objw_add(write_obj_block(stream, bytes, OBJ_CHECKSUM_OFFSET));
    objw_header.checksum = objw_checksum;
    write_obj_long(stream, objw_checksum);
    objw_flush(stream);
}

int write_object()
{
    Stream *stream = vic.object_stream;
    if (!stream)
        return -1;
    if (objw_path.empty())
        objw_path = vic.output_name;
    objw_fill_header();
    objw_checksum = 0;
    if (sseek(stream, OBJ_HEADER_SIZE, SEEK_SET) < 0)
        objw_flush(stream);

    std::vector<CompilerSymbol *> exported = objw_exported();
    std::vector<ObjwDomain> domains;
    objw_prototypes(stream, exported);
    objw_used_dlls(stream);
    objw_code(stream);
    objw_integrity(stream, OBJ_SEC_INTEGRITY1);
    objw_symbols(stream, &domains);
    objw_integrity(stream, OBJ_SEC_INTEGRITY2);
    objw_functions(stream);
    objw_global_functions(stream);
    objw_strings(stream);
    objw_integrity(stream, OBJ_SEC_INTEGRITY3);
    objw_doubles(stream);
    objw_domains(stream, domains);
    objw_idents(stream);
    objw_descriptions(stream, exported);
    objw_write_header(stream);
    return 0;
}
