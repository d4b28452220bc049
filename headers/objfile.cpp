// Reader and writer of the object file format: header, section table,
// every section and the descriptions trailer, field by field, most
// significant byte first; the additive checksum; and a thin file layer.
//
// The reader walks each section through a cursor confined to that section's
// bytes, so no item can be read past its section or the file; a section
// whose items do not fill it exactly, or a count that disagrees with its
// items, is a damaged object. The writer refuses a record that does not fit
// the format's field widths instead of truncating it.
#include "headers/objfile.h"

#include "headers/itab.h"
#include "lib/al_1/path.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

// The 11 visible characters and the terminator fill the 12-byte field exactly, so the 12-byte
// copies and compares of the magic include the zero.
const char OBJ_MAGIC_OBJ[12] = "[_vic_obj_]";
const char OBJ_MAGIC_DLL[12] = "[_vic_dll_]";

// Indexed by section number and used for the writer's messages. Where a name is empty,
// obj_write_section says "items" instead, so the entries must stay in section order.
const char *const obj_section_names[OBJ_SECTIONS] = {
    "prototypes", "used DLL's", "object", "", "symtab", "", "funtab",
    "glob fun", "strings", "", "doubles", "domains", "idents",
};

// The attribute makes the compiler check the arguments against the format. The numbers are 5 and 6
// here, while the member functions below count from 2 because the hidden object pointer is
// argument 1.
static void obj_error(ObjectFileError *error, int status, int section, uint64_t offset,
                      const char *format, ...) __attribute__((format(printf, 5, 6)));

static void obj_error(ObjectFileError *error, int status, int section, uint64_t offset,
                      const char *format, ...)
{
    // A null error is allowed, so callers such as objfile_verify_checksum can ask for the result
    // alone. Because a later report is dropped, a caller that reuses an error record must reset it
    // first, as the public entry points that start a whole operation do.
    if (error == nullptr || error->status != OBJ_OK) return;   // keep the first fault
    error->status = status;
    error->section = section;
    error->offset = offset;
    va_list ap;
    va_start(ap, format);
    vsnprintf(error->text, sizeof error->text, format, ap);
    va_end(ap);
}

// --- byte primitives --------------------------------------------------------

static void obj_put_u32(unsigned char *p, uint32_t v)
{
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}

// The casts come before the shifts: a byte promoted to int and shifted left by 24 could reach the
// sign bit.
static uint32_t obj_get_u32(const unsigned char *p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

static uint16_t obj_get_u16(const unsigned char *p) { return (uint16_t)((p[0] << 8) | p[1]); }

// Unsigned total of a block of bytes, eight at a time: the bytes of each
// word are added pairwise into 16-bit lanes, which are folded into the total
// before they can overflow.
static uint32_t obj_sum(const unsigned char *p, size_t n)
{
    uint32_t total = 0;
    // Fewer than 8 remaining bytes are left to the byte loop at the end, so the block needs
    // neither a particular length nor an alignment.
    while (n >= 8) {
        size_t words = n / 8 < 128 ? n / 8 : 128;     // 128 x 2 x 255 fits 16 bits
        uint64_t lanes = 0;
        for (size_t i = 0; i < words; i++, p += 8) {
            uint64_t w;
            // memcpy reads the word without requiring p to be aligned to 8 bytes.
            memcpy(&w, p, 8);
            // The first mask picks bytes 0, 2, 4 and 6 and the shifted one bytes 1, 3, 5 and 7, so
            // a 16-bit lane grows by at most 510 per word. After 128 words it holds at most 65280,
            // still below 65536.
            lanes += (w & 0x00FF00FF00FF00FFull) + ((w >> 8) & 0x00FF00FF00FF00FFull);
        }
        n -= words * 8;
        // Folds four 16-bit lanes into two 32-bit lanes; the next line adds the upper one to the
        // lower one and keeps the low 32 bits. Skipping this step would add lanes of different
        // weight to the total.
        lanes = (lanes & 0x0000FFFF0000FFFFull) + ((lanes >> 16) & 0x0000FFFF0000FFFFull);
        total += (uint32_t)(lanes + (lanes >> 32));
    }
    while (n--) total += *p++;
    return total;
}

// A cursor over the bytes of one section. The first fault is reported with
// its file offset; later reads return zeros and leave the cursor in place.
struct ObjIn {
    // A view into the caller's buffer, not a copy; the buffer must outlive the cursor.
    std::span<const unsigned char> bytes;
    uint64_t base;      // file offset of bytes[0]
    int section;
    ObjectFileError *error;
    // Stays at or below bytes.size(): readers advance it after a successful check, and the places
    // that set it back use an earlier value.
    size_t pos = 0;
    // Once set, it stays set for the life of the cursor. Loops test it so that a damaged count
    // does not keep them running over zeros.
    bool failed = false;

    // Tests for n more bytes without consuming them. Comparing n with the bytes left, instead of
    // pos + n with the size, keeps a huge n from wrapping round; the subtraction cannot go below
    // zero because pos never passes the end.
    bool need(size_t n, const char *what)
    {
        if (failed) return false;
        if (n <= bytes.size() - pos) return true;
        fail("%s runs past the end of section %d (%zu bytes needed at offset %zu of %zu)", what,
             section, n, pos, bytes.size());
        return false;
    }
    void fail(const char *format, ...) __attribute__((format(printf, 2, 3)))
    {
        if (failed) return;
        failed = true;
        char text[200];
        va_list ap;
        va_start(ap, format);
        vsnprintf(text, sizeof text, format, ap);
        va_end(ap);
        // The fault is reported at the current position. A caller that has read part of an item
        // and wants its start reported sets pos back before calling.
        obj_error(error, OBJ_ERR_DAMAGED, section, base + pos, "%s", text);
    }
    // A zero may be a stored value or the result of a fault, so a caller that acts on the value
    // has to look at `failed` as well.
    uint32_t u8(const char *what)
    {
        if (!need(1, what)) return 0;
        return bytes[pos++];
    }
    uint32_t u16(const char *what)
    {
        if (!need(2, what)) return 0;
        uint32_t v = obj_get_u16(bytes.data() + pos);
        pos += 2;
        return v;
    }
    uint32_t u32(const char *what)
    {
        if (!need(4, what)) return 0;
        uint32_t v = obj_get_u32(bytes.data() + pos);
        pos += 4;
        return v;
    }
    // A width other than 1 or 2 reads four bytes, so a caller must not come here with width 0;
    // obj_read_entries then asks for no values at all.
    uint32_t value(int width, const char *what)
    {
        switch (width) {
        case 1: return u8(what);
        case 2: return u16(what);
        default: return u32(what);
        }
    }
    // A zero-terminated text; its zero must lie inside the section.
    std::string zstr(const char *what)
    {
        if (failed) return {};
        // The search is limited to the bytes left in the section. At the very end it covers
        // nothing, finds no zero and so reports a fault instead of returning an empty text.
        const void *zero = memchr(bytes.data() + pos, 0, bytes.size() - pos);
        if (zero == nullptr) {
            fail("%s has no terminating zero byte in section %d", what, section);
            return {};
        }
        size_t n = (const unsigned char *)zero - (bytes.data() + pos);
        std::string s((const char *)bytes.data() + pos, n);
        // Steps over the zero as well, so the next read begins at the following item.
        pos += n + 1;
        return s;
    }
    // `n` bytes whose last one must be the terminating zero (n >= 1).
    std::string terminated(size_t n, const char *what)
    {
        // With n = 0 the index below would point before the item, so callers test for 0 or add 1
        // to the length first. Zeros before the last byte are kept as part of the text.
        if (!need(n, what)) return {};
        if (bytes[pos + n - 1] != 0) {
            fail("%s does not end in a zero byte", what);
            return {};
        }
        std::string s((const char *)bytes.data() + pos, n - 1);
        pos += n;
        return s;
    }
    // A counted string: u16 L, then L bytes ending in a zero; L = 0: none.
    std::optional<std::string> counted(const char *what)
    {
        uint32_t n = u16(what);
        if (failed || n == 0) return std::nullopt;
        return terminated(n, what);
    }
    // Closes a section: fewer bytes than the items need were already reported by the reads, so
    // what remains to be caught here is bytes left over.
    bool at_end()
    {
        if (failed) return false;
        if (pos == bytes.size()) return true;
        fail("section %d holds %zu bytes after its last item", section, bytes.size() - pos);
        return false;
    }
};

// The writer's output: appends bytes and keeps their unsigned total.
struct ObjOut {
    // Refers to the caller's vector, which may already hold bytes. The total covers just what this
    // writer appends, not what stood there before.
    std::vector<unsigned char> &buf;
    uint32_t total = 0;

    void u8(uint32_t v)
    {
        buf.push_back((unsigned char)v);
        // Adds the truncated byte, not v, because the checksum is taken over the bytes as stored;
        // u16 and u32 rely on this when they pass the shifted value.
        total += (unsigned char)v;
    }
    void u16(uint32_t v)
    {
        u8(v >> 8);
        u8(v);
    }
    void u32(uint32_t v)
    {
        u8(v >> 24);
        u8(v >> 16);
        u8(v >> 8);
        u8(v);
    }
    void value(int width, uint32_t v)
    {
        switch (width) {
        case 1: u8(v); break;
        case 2: u16(v); break;
        default: u32(v); break;
        }
    }
    void block(const void *p, size_t n)
    {
        const unsigned char *b = (const unsigned char *)p;
        buf.insert(buf.end(), b, b + n);
        total += obj_sum(b, n);
    }
    void zstr(const std::string &s)
    {
        block(s.data(), s.size());
        u8(0);
    }
    // The length counts the terminator, so the text can have at most 65534 bytes;
    // ObjCheck::counted has to pass before this is called, or the length would be cut to 16 bits.
    void counted(const std::optional<std::string> &s)
    {
        if (!s) {
            u16(0);
            return;
        }
        u16((uint32_t)s->size() + 1);
        zstr(*s);
    }
    size_t size() const { return buf.size(); }
};

// --- header -----------------------------------------------------------------

void obj_header_encode(const ObjectFileHeader *h, unsigned char out[OBJ_HEADER_SIZE])
{
    memcpy(out, h->magic, 12);
    const uint32_t words[9] = {h->relno, h->bytesheader, h->startdate, h->enddate, h->options,
                               h->flags, h->count_extern, h->obj_revision, h->fsm};
    unsigned char *p = out + 12;
    for (uint32_t w : words) {
        obj_put_u32(p, w);
        p += 4;
    }
    for (const ObjectSectionDescriptor &s : h->section) {
        obj_put_u32(p, s.start);
        obj_put_u32(p + 4, s.size);
        p[8] = (unsigned char)(s.count >> 8);
        p[9] = (unsigned char)s.count;
        p += 10;
    }
    obj_put_u32(p, h->checksum);
}

void obj_header_decode(const unsigned char in[OBJ_HEADER_SIZE], ObjectFileHeader *h)
{
    memcpy(h->magic, in, 12);
    // The order must match the word list in obj_header_encode, since position alone tells the
    // words apart. Count_extern, for example, is the seventh word and so lies at offset 12 + 6 x 4
    // = 36.
    uint32_t *words[9] = {&h->relno, &h->bytesheader, &h->startdate, &h->enddate, &h->options,
                          &h->flags, &h->count_extern, &h->obj_revision, &h->fsm};
    const unsigned char *p = in + 12;
    for (uint32_t *w : words) {
        *w = obj_get_u32(p);
        p += 4;
    }
    for (ObjectSectionDescriptor &s : h->section) {
        s.start = obj_get_u32(p);
        s.size = obj_get_u32(p + 4);
        s.count = obj_get_u16(p + 8);
        p += 10;
    }
    h->checksum = obj_get_u32(p);
}

// Sets the fixed fields and leaves the start date, revision, name sum, section table and checksum
// as they are. For a DLL the flag is added to those already set; for an ordinary object an OBJ_DLL
// bit already present is not removed.
void objfile_init_header(ObjectFileHeader *h, bool dll)
{
    memcpy(h->magic, dll ? OBJ_MAGIC_DLL : OBJ_MAGIC_OBJ, 12);
    h->relno = OBJ_RELNO;
    h->bytesheader = OBJ_HEADER_SIZE;
    h->enddate = OBJ_ENDDATE;
    h->options = OBJ_OPTIONS;
    if (dll) h->flags |= OBJ_DLL;
}

// Added in 64 bits, because start and size are 32-bit values from the file and their sum could
// wrap to a small offset. The descriptions trailer, if there is one, begins here.
static uint64_t obj_end_of_sections(const ObjectFileHeader *h)
{
    const ObjectSectionDescriptor &last = h->section[OBJ_SECTIONS - 1];
    return (uint64_t)last.start + last.size;
}

// Separates "not an object of this format" from "damaged object": magic, release and header size
// give the first status, the section table the second. A file that is too short leaves *h
// untouched; on later failures it holds the decoded fields.
int objfile_read_header(std::span<const unsigned char> file, ObjectFileHeader *h,
                        ObjectFileError *error)
{
    if (file.size() < (size_t)OBJ_HEADER_SIZE) {
        obj_error(error, OBJ_ERR_NOT_OBJECT, -1, file.size(),
                  "file of %zu bytes is shorter than an object header (%d bytes)", file.size(),
                  OBJ_HEADER_SIZE);
        return OBJ_ERR_NOT_OBJECT;
    }
    obj_header_decode(file.data(), h);
    if (memcmp(h->magic, OBJ_MAGIC_OBJ, 12) != 0 && memcmp(h->magic, OBJ_MAGIC_DLL, 12) != 0) {
        obj_error(error, OBJ_ERR_NOT_OBJECT, -1, 0, "no object magic at offset 0");
        return OBJ_ERR_NOT_OBJECT;
    }
    if (h->relno != OBJ_RELNO) {
        obj_error(error, OBJ_ERR_NOT_OBJECT, -1, 12, "object release %u, expected %u", h->relno,
                  OBJ_RELNO);
        return OBJ_ERR_NOT_OBJECT;
    }
    if (h->bytesheader != (uint32_t)OBJ_HEADER_SIZE) {
        obj_error(error, OBJ_ERR_NOT_OBJECT, -1, 16, "header size %u, expected %d",
                  h->bytesheader, OBJ_HEADER_SIZE);
        return OBJ_ERR_NOT_OBJECT;
    }
    // The sections must follow one another without gap or overlap, beginning right after the
    // header. If section 0 has 10 bytes, section 1 must start at OBJ_HEADER_SIZE + 10, even when
    // it is empty.
    uint64_t expect = OBJ_HEADER_SIZE;
    for (int i = 0; i < OBJ_SECTIONS; i++) {
        const ObjectSectionDescriptor &s = h->section[i];
        // File offset of the descriptor at fault, not of the section's data: for section 2 it is
        // 48 + 20 = 68.
        uint64_t field = 48 + 10 * i;
        if (s.start != expect) {
            obj_error(error, OBJ_ERR_DAMAGED, i, field,
                      "section %d starts at %u, expected %llu", i, s.start,
                      (unsigned long long)expect);
            return OBJ_ERR_DAMAGED;
        }
        // Start equals the running end at this point, so once the loop has finished the last
        // section's end is also the end of all sections, which obj_end_of_sections uses.
        expect = (uint64_t)s.start + s.size;
        if (expect > file.size()) {
            obj_error(error, OBJ_ERR_DAMAGED, i, field,
                      "section %d ends at %llu, beyond the end of the file (%zu bytes)", i,
                      (unsigned long long)expect, file.size());
            return OBJ_ERR_DAMAGED;
        }
    }
    return OBJ_OK;
}

// Adds the bytes before the checksum field and those from the end of the header to the end of the
// last section. The checksum itself and the descriptions trailer are left out. The result is 64
// bits wide so that -1 cannot be mistaken for a total.
int64_t objfile_checksum(std::span<const unsigned char> file, const ObjectFileHeader *h)
{
    uint64_t end = obj_end_of_sections(h);
    // The header may come from a caller who did not check it, so the range is tested before the
    // subtraction below, which would otherwise wrap.
    if (end < (uint64_t)OBJ_HEADER_SIZE || end > file.size()) return -1;
    const unsigned char *p = file.data();
    return (uint32_t)(obj_sum(p, OBJ_CHECKSUM_OFFSET) + obj_sum(p + OBJ_HEADER_SIZE, end - OBJ_HEADER_SIZE));
}

// A separate step: objfile_read does not compare the checksum, so a caller who wants that check
// has to make this call. A file whose header is refused also gives -1.
int objfile_verify_checksum(std::span<const unsigned char> file)
{
    ObjectFileHeader h;
    if (objfile_read_header(file, &h, nullptr) != OBJ_OK) return -1;
    int64_t total = objfile_checksum(file, &h);
    return total >= 0 && (uint32_t)total == h.checksum ? 0 : -1;
}

// --- entry layout -------------------------------------------------------------

int objfile_entry_layout(uint8_t attr, uint32_t flags, bool function_table,
                         ObjectEntryLayout *layout)
{
    const ObjectAttributeTable *table = obj_attr_compiler_table();
    if (attr >= table->count) return -1;
    const ObjectAttributeBits &b = obj_compiler_bits;
    uint32_t a = table->entry[attr];
    // The wider bit wins if both are set. With neither, a value takes one byte.
    int width = (a & b.WIDTH32) ? 4 : (a & b.WIDTH16) ? 2 : 1;
    *layout = {};
    // The order of the tests matters because the bits combine: DD_NAME also occurs together with
    // ARRAY or STRING and must then suppress the values, and an array of strings must be taken as
    // a counted array, not as a single string value.
    if (a & b.FUNCTION) {
        layout->function = true;
        layout->value_width = 4;
    } else if (a & b.DD_NAME) {
        // the name is all
    } else if (a & b.ARRAY) {
        layout->counted = true;
        layout->value_width = width;
    } else if (a & b.STRING) {
        layout->value_width = width;
    }
    // Names of entries without EXTERN are stored just when the object's flags ask for them.
    // OBJ_PROFILE alone brings them into the function table but not into the symbol table, so the
    // same attribute byte can have different layouts in the two.
    uint32_t name_flags = function_table ? (OBJ_DEBUG | OBJ_PROFILE) : OBJ_DEBUG;
    layout->named = (a & b.EXTERN) || (flags & name_flags);
    return 0;
}

// --- section readers ----------------------------------------------------------

static void obj_read_prototypes(ObjIn &in, unsigned count, uint32_t revision,
                                std::vector<ObjectPrototype> *out)
{
    // The count comes from a 16-bit header field, so even a damaged one reserves room for no more
    // than 65535 records.
    out->reserve(count);
    for (unsigned i = 0; i < count && !in.failed; i++) {
        ObjectPrototype p;
        p.name = in.counted("prototype name").value_or("");
        p.function_number = (uint16_t)in.u16("prototype function number");
        p.return_domain = in.counted("prototype return domain");
        p.attributes = in.u32("prototype attributes");
        p.required_args = (uint8_t)in.u8("prototype argument count");
        p.max_args = (uint8_t)in.u8("prototype argument count");
        // A maximum of 255 is not a number of records: then one record per required argument
        // follows. With required 2 and maximum 255 two records are read, with required 2 and
        // maximum 5 there are five.
        unsigned nargs = p.max_args == 255 ? p.required_args : p.max_args;
        for (unsigned k = 0; k < nargs && !in.failed; k++) {
            ObjectPrototypeArg a;
            a.name = in.counted("argument name").value_or("");
            a.domain = in.counted("argument domain");
            a.attributes = in.u32("argument attributes");
            a.reserved = in.counted("argument reserved text");
            // The number is in the file only under both conditions. The writer tests the same two,
            // and changing one side alone would shift the fields that follow.
            if ((a.attributes & OBJ_PROTO_WHERE_USED) && revision != 0)
                a.where_used = (uint16_t)in.u16("argument where-used number");
            unsigned nvalues = in.u8("argument value count");
            for (unsigned v = 0; v < nvalues && !in.failed; v++)
                a.values.push_back(in.u32("argument value"));
            p.args.push_back(std::move(a));
        }
        out->push_back(std::move(p));
    }
}

static void obj_read_names(ObjIn &in, unsigned count, std::vector<std::string> *out,
                           const char *what)
{
    out->reserve(count);
    // A failing read still appends one empty name before the loop ends. The section is refused by
    // at_end, so a caller must not use the list after an error.
    for (unsigned i = 0; i < count && !in.failed; i++) out->push_back(in.zstr(what));
}

static void obj_read_entries(ObjIn &in, unsigned count, uint32_t flags, bool function_table,
                             std::vector<ObjectSymbolEntry> *out)
{
    const char *what = function_table ? "function entry" : "symbol entry";
    out->reserve(count);
    for (unsigned i = 0; i < count && !in.failed; i++) {
        ObjectSymbolEntry e;
        // Section-relative start of the entry, taken before its first byte is read. Domains name
        // symbols by this offset, not by index.
        e.offset = (uint32_t)in.pos;
        e.attr = (uint8_t)in.u8(what);
        // After a failed read attr is 0, which is a valid index, so going on would interpret an
        // entry that is not there.
        if (in.failed) break;
        ObjectEntryLayout layout;
        if (objfile_entry_layout(e.attr, flags, function_table, &layout) < 0) {
            // Puts the cursor back on the attribute byte, so that the reported file offset is the
            // start of the entry.
            in.pos = e.offset;
            in.fail("%s %u has attribute index %u, beyond the attribute table", what, i, e.attr);
            break;
        }
        // Together with the layout rule for FUNCTION this guarantees that an accepted function
        // entry has exactly one value. The reference checks read values[0] on the strength of it.
        if (function_table && !layout.function) {
            in.pos = e.offset;
            in.fail("function entry %u has attribute index %u, which is no function", i, e.attr);
            break;
        }
        // Three cases: an array states its count in one byte, 0 to 255; another entry with a value
        // width has one value; the rest have none.
        unsigned nvalues = layout.counted ? in.u8(what) : layout.value_width ? 1 : 0;
        for (unsigned v = 0; v < nvalues && !in.failed; v++)
            e.values.push_back(in.value(layout.value_width, what));
        if (layout.named) e.name = in.zstr(function_table ? "function name" : "symbol name");
        out->push_back(std::move(e));
    }
}

static void obj_read_strings(ObjIn &in, unsigned count, std::vector<std::string> *out)
{
    out->reserve(count);
    for (unsigned i = 0; i < count && !in.failed; i++) {
        // This length does not include the terminator, unlike that of a counted string. "ab" is
        // stored as length 2, two characters and a zero, 5 bytes in all; objfile_check_code relies
        // on this size when it works out string offsets.
        uint32_t n = in.u16("string length");
        out->push_back(in.terminated((size_t)n + 1, "string constant"));
    }
}

static void obj_read_domains(ObjIn &in, unsigned count, std::vector<ObjectDomain> *out)
{
    out->reserve(count);
    for (unsigned i = 0; i < count && !in.failed; i++) {
        ObjectDomain d;
        d.name = in.zstr("domain name");
        unsigned k = in.u16("domain symbol count");
        // Checks the room for the whole list first, so a false count ends here instead of
        // appending up to 65535 zeros.
        if (!in.need((size_t)k * 4, "domain symbol offsets")) break;
        for (unsigned j = 0; j < k; j++) d.symbol_offsets.push_back(in.u32("domain symbol offset"));
        out->push_back(std::move(d));
    }
    if (in.failed) return;
    // Remembered so that a wrong end marker is reported where it begins, since zstr has moved past
    // it by the time it is judged.
    size_t at = in.pos;
    if (!in.zstr("end of domains").empty()) {
        in.pos = at;
        in.fail("domains section does not end in an empty name");
    }
}

// The trailer: everything after section 12 up to the end of the file.
static int obj_read_descriptions(std::span<const unsigned char> rest, uint64_t base,
                                 uint32_t functions, ObjectDescriptions *out,
                                 ObjectFileError *error)
{
    *out = {};
    // No bytes after the sections is a normal object without descriptions; `present` then stays
    // false.
    if (rest.empty()) return OBJ_OK;
    if (rest.size() < 4) {
        obj_error(error, OBJ_ERR_DAMAGED, -1, base,
                  "%zu stray bytes after the last section, too few for a descriptions trailer",
                  rest.size());
        return OBJ_ERR_DAMAGED;
    }
    uint32_t length = obj_get_u32(rest.data());
    // The length does not count its own four bytes and must match the rest of the file exactly, so
    // bytes appended to an object make it a damaged one.
    if ((uint64_t)length != rest.size() - 4) {
        obj_error(error, OBJ_ERR_DAMAGED, -1, base,
                  "descriptions trailer says %u bytes, the file holds %zu", length,
                  rest.size() - 4);
        return OBJ_ERR_DAMAGED;
    }
    ObjIn in{rest.subspan(4), base + 4, -1, error};
    unsigned n = in.u16("description count");
    uint32_t d = in.u32("usage description length");
    // Length 0 means there is no usage text. An empty text would have length 1 for its zero byte.
    if (d != 0) out->dll_usage = in.terminated(d, "usage description");
    for (unsigned i = 0; i < n && !in.failed; i++) {
        ObjectFunctionDescription f;
        uint32_t len = in.u32("function description length");
        f.function_number = (uint16_t)in.u16("function description number");
        // A function description has no absent form, and terminated needs at least one byte. The
        // test also catches a length that reads as 0 because the bytes ran out; the first fault is
        // then kept.
        if (len == 0) {
            in.fail("function description %u has length 0", i);
            break;
        }
        f.text = in.terminated(len, "function description");
        out->functions.push_back(std::move(f));
    }
    if (in.failed) return OBJ_ERR_DAMAGED;
    for (const ObjectFunctionDescription &f : out->functions)
        if (f.function_number >= functions) {
            in.fail("description of function %u, the object has %u", f.function_number, functions);
            return OBJ_ERR_DAMAGED;
        }
    if (in.pos != in.bytes.size()) {
        in.fail("descriptions trailer holds %zu bytes after its last description",
                in.bytes.size() - in.pos);
        return OBJ_ERR_DAMAGED;
    }
    // Set last, so a trailer that was refused halfway is not marked as present even though some of
    // its texts have been stored.
    out->present = true;
    return OBJ_OK;
}

// The code section may have any size but counts as one item. The other sections sent here hold a
// single 32-bit word, so their size must be 4.
static bool obj_fixed_section(const ObjectFileHeader &h, int index, ObjectFileError *error)
{
    const ObjectSectionDescriptor &s = h.section[index];
    bool integrity = index != OBJ_SEC_CODE;
    if (s.count != 1 || (integrity && s.size != 4)) {
        obj_error(error, OBJ_ERR_DAMAGED, index, 48 + 10 * index,
                  "section %d has size %u and count %u, expected %scount 1", index, s.size,
                  s.count, integrity ? "size 4 and " : "");
        return false;
    }
    return true;
}

// Can be used alone to load one section, given a decoded header. It adds to `error` without
// resetting it, so in a sequence of calls the first fault survives. A refused section may leave
// the items read so far in the object.
int objfile_read_section(std::span<const unsigned char> file, const ObjectFileHeader *h,
                         int index, ObjectFile *o, ObjectFileError *error)
{
    if (index < 0 || index >= OBJ_SECTIONS) {
        obj_error(error, OBJ_ERR_INVALID, index, 0, "no section %d", index);
        return OBJ_ERR_INVALID;
    }
    const ObjectSectionDescriptor &s = h->section[index];
    // Repeats the bound that objfile_read_header enforces, because the header may have been
    // obtained another way and subspan below requires the range to be inside the file.
    if ((uint64_t)s.start + s.size > file.size()) {
        obj_error(error, OBJ_ERR_DAMAGED, index, 48 + 10 * index,
                  "section %d ends at %llu, beyond the end of the file (%zu bytes)", index,
                  (unsigned long long)s.start + s.size, file.size());
        return OBJ_ERR_DAMAGED;
    }
    if (index == OBJ_SEC_CODE || index == OBJ_SEC_INTEGRITY1 || index == OBJ_SEC_INTEGRITY2 ||
        index == OBJ_SEC_INTEGRITY3) {
        if (!obj_fixed_section(*h, index, error)) return OBJ_ERR_DAMAGED;
    }
    try {
        ObjIn in{file.subspan(s.start, s.size), s.start, index, error};
        unsigned count = s.count;
        switch (index) {
        case OBJ_SEC_PROTOTYPES:
            // The target list is emptied first, here and in the cases below, so reading a section
            // twice replaces the items instead of appending them.
            o->prototypes.clear();
            obj_read_prototypes(in, count, h->obj_revision, &o->prototypes);
            break;
        case OBJ_SEC_USED_DLLS:
            o->used_dlls.clear();
            obj_read_names(in, count, &o->used_dlls, "used DLL name");
            break;
        case OBJ_SEC_CODE:
            o->code.assign(in.bytes.begin(), in.bytes.end());
            // Returns directly: the block was copied without moving the cursor, so at_end would
            // report all of it as left over.
            return OBJ_OK;
        case OBJ_SEC_INTEGRITY1: o->integrity[0] = in.u32("integrity word"); break;
        case OBJ_SEC_INTEGRITY2: o->integrity[1] = in.u32("integrity word"); break;
        case OBJ_SEC_INTEGRITY3: o->integrity[2] = in.u32("integrity word"); break;
        case OBJ_SEC_SYMTAB:
            o->symbols.clear();
            obj_read_entries(in, count, h->flags, false, &o->symbols);
            break;
        case OBJ_SEC_FUNTAB:
            o->functions.clear();
            obj_read_entries(in, count, h->flags, true, &o->functions);
            break;
        case OBJ_SEC_GLOBFUN:
            o->global_functions.clear();
            obj_read_names(in, count, &o->global_functions, "global function name");
            break;
        case OBJ_SEC_STRINGS:
            o->strings.clear();
            obj_read_strings(in, count, &o->strings);
            break;
        case OBJ_SEC_DOUBLES:
            o->doubles.clear();
            obj_read_names(in, count, &o->doubles, "floating-point constant");
            break;
        case OBJ_SEC_DOMAINS:
            o->domains.clear();
            obj_read_domains(in, count, &o->domains);
            break;
        case OBJ_SEC_IDENTS:
            o->idents.clear();
            obj_read_names(in, count, &o->idents, "identification string");
            break;
        }
        return in.at_end() ? OBJ_OK : OBJ_ERR_DAMAGED;
    } catch (const std::bad_alloc &) {
        obj_error(error, OBJ_ERR_NOMEM, index, s.start, "out of memory while reading section %d", index);
        return OBJ_ERR_NOMEM;
    }
}

// Symbol-table entries that hold EXTERN but neither DD_NAME nor TABLE.
static uint32_t obj_count_extern(const ObjectFile *o)
{
    const ObjectAttributeTable *table = obj_attr_compiler_table();
    const ObjectAttributeBits &b = obj_compiler_bits;
    uint32_t externs = 0;
    for (const ObjectSymbolEntry &e : o->symbols) {
        // An index beyond the table counts as having no attributes, which keeps the lookup in
        // bounds for entries that have not been checked.
        uint32_t a = e.attr < table->count ? table->entry[e.attr] : 0;
        if ((a & b.EXTERN) && !(a & (b.DD_NAME | b.TABLE))) externs++;
    }
    return externs;
}

// Whether a symbol-table entry starts at `offset` (entry offsets ascend).
static bool obj_symbol_at(const std::vector<ObjectSymbolEntry> &symbols, uint32_t offset)
{
    size_t lo = 0, hi = symbols.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (symbols[mid].offset < offset) lo = mid + 1;
        else hi = mid;
    }
    return lo < symbols.size() && symbols[lo].offset == offset;
}

// Cross-checks between sections: what the loader would otherwise trust.
static int obj_check_references(const ObjectFile *o, ObjectFileError *error)
{
    const ObjectAttributeTable *table = obj_attr_compiler_table();
    const ObjectAttributeBits &b = obj_compiler_bits;
    uint32_t externs = obj_count_extern(o);
    if (externs != o->header.count_extern) {
        obj_error(error, OBJ_ERR_DAMAGED, -1, 36,
                  "header counts %u external symbols, the symbol table holds %u",
                  o->header.count_extern, externs);
        return OBJ_ERR_DAMAGED;
    }
    const ObjectSectionDescriptor &funtab = o->header.section[OBJ_SEC_FUNTAB];
    for (size_t i = 0; i < o->functions.size(); i++) {
        const ObjectSymbolEntry &f = o->functions[i];
        uint32_t value = f.values[0];
        // The single value has two meanings: with EXTERN it is a number that may go up to and
        // including the count of used DLLs, otherwise a code offset.
        if (table->entry[f.attr] & b.EXTERN) {
            if (value > o->used_dlls.size()) {
                obj_error(error, OBJ_ERR_DAMAGED, OBJ_SEC_FUNTAB, funtab.start + f.offset,
                          "function %zu is taken from DLL %u, the object uses %zu", i, value,
                          o->used_dlls.size());
                return OBJ_ERR_DAMAGED;
            }
        } else if (value >= o->code.size() || o->code[value] != SUB_TEXT) {
            obj_error(error, OBJ_ERR_DAMAGED, OBJ_SEC_FUNTAB, funtab.start + f.offset,
                      "function %zu starts at code offset %u, where no function starts", i,
                      value);
            return OBJ_ERR_DAMAGED;
        }
    }
    // Loaders find an exported function by binary search over the names.
    for (size_t i = 1; i < o->prototypes.size(); i++)
        if (o->prototypes[i].name < o->prototypes[i - 1].name) {
            obj_error(error, OBJ_ERR_DAMAGED, OBJ_SEC_PROTOTYPES,
                      o->header.section[OBJ_SEC_PROTOTYPES].start,
                      "prototype '%s' stands after '%s': prototypes are not in name order",
                      o->prototypes[i].name.c_str(), o->prototypes[i - 1].name.c_str());
            return OBJ_ERR_DAMAGED;
        }
    for (const ObjectPrototype &p : o->prototypes)
        if (p.function_number >= o->functions.size()) {
            obj_error(error, OBJ_ERR_DAMAGED, OBJ_SEC_PROTOTYPES,
                      o->header.section[OBJ_SEC_PROTOTYPES].start,
                      "prototype '%s' names function %u of %zu", p.name.c_str(),
                      p.function_number, o->functions.size());
            return OBJ_ERR_DAMAGED;
        }
    const ObjectSectionDescriptor &symtab = o->header.section[OBJ_SEC_SYMTAB];
    for (const ObjectDomain &d : o->domains)
        for (uint32_t offset : d.symbol_offsets) {
            // An offset inside the section is not enough: one that points into the middle of an
            // entry is refused as well.
            if (!obj_symbol_at(o->symbols, offset)) {
                obj_error(error, OBJ_ERR_DAMAGED, OBJ_SEC_DOMAINS,
                          o->header.section[OBJ_SEC_DOMAINS].start,
                          "domain '%s' names symbol entry offset %u, where no entry of the "
                          "symbol table (%u bytes) starts",
                          d.name.c_str(), offset, symtab.size);
                return OBJ_ERR_DAMAGED;
            }
        }
    return OBJ_OK;
}

// The order is fixed: the header gives the section bounds, the cross-checks need all the sections,
// and the trailer's function numbers are checked against the function table. On failure the object
// holds whatever was read up to that point.
int objfile_read(std::span<const unsigned char> file, ObjectFile *object, ObjectFileError *error)
{
    if (error) *error = ObjectFileError{};
    *object = ObjectFile{};
    try {
        int rc = objfile_read_header(file, &object->header, error);
        // rc in the condition stops the loop at the first section that fails.
        for (int i = 0; i < OBJ_SECTIONS && rc == OBJ_OK; i++)
            rc = objfile_read_section(file, &object->header, i, object, error);
        if (rc == OBJ_OK) rc = obj_check_references(object, error);
        if (rc == OBJ_OK) {
            uint64_t end = obj_end_of_sections(&object->header);
            rc = obj_read_descriptions(file.subspan(end), end, (uint32_t)object->functions.size(),
                                       &object->descriptions, error);
        }
        return rc;
    } catch (const std::bad_alloc &) {
        obj_error(error, OBJ_ERR_NOMEM, -1, 0, "out of memory while reading an object");
        return OBJ_ERR_NOMEM;
    }
}

// --- writer -------------------------------------------------------------------

// Validation of one record before it is written; sets the error and returns
// false when the record does not fit its field.
struct ObjCheck {
    ObjectFileError *error;
    // obj_write_section sets this for the section it is encoding, so one checker serves them all
    // and messages still name the right place.
    int section;
    bool ok = true;

    // Returns false in every case, so a caller can report and leave in one statement. Only the
    // first message is kept.
    bool fail(const char *format, ...) __attribute__((format(printf, 2, 3)))
    {
        if (!ok) return false;
        ok = false;
        char text[200];
        va_list ap;
        va_start(ap, format);
        vsnprintf(text, sizeof text, format, ap);
        va_end(ap);
        obj_error(error, OBJ_ERR_INVALID, section, 0, "%s", text);
        return false;
    }
    bool zstr(const std::string &s, const char *what)
    {
        // A text that is stored without a length would end at an inner zero when read back, and
        // the bytes after it would be taken for the next item.
        if (memchr(s.data(), 0, s.size()) == nullptr) return true;
        return fail("%s '%s' holds a zero byte", what, s.c_str());
    }
    bool counted(const std::optional<std::string> &s, const char *what)
    {
        if (!s) return true;
        // The length is explicit, so the text may hold any byte.
        if (s->size() + 1 > 0xFFFF) return fail("%s of %zu bytes is too long", what, s->size());
        return true;
    }
    // Counts are stored in 16 bits, so 65535 items fit and 65536 would be written as 0.
    bool count(size_t n, const char *what)
    {
        if (n <= 0xFFFF) return true;
        return fail("%zu %s do not fit a 16-bit count", n, what);
    }
};

// The entry is checked completely before its first byte is written. The layout comes from the same
// function the reader uses, so both agree on which fields exist.
static bool obj_write_entry(ObjOut &out, ObjCheck &check, const ObjectSymbolEntry &e,
                            uint32_t flags, bool function_table, size_t index)
{
    const char *what = function_table ? "function entry" : "symbol entry";
    ObjectEntryLayout layout;
    if (objfile_entry_layout(e.attr, flags, function_table, &layout) < 0)
        return check.fail("%s %zu has attribute index %u, beyond the attribute table", what,
                          index, e.attr);
    if (function_table && !layout.function)
        return check.fail("function entry %zu has attribute index %u, which is no function",
                          index, e.attr);
    // For an array the wanted number is the number it has, so just the limit of 255 from the
    // one-byte count applies. For other entries the comparison demands exactly one value or none.
    size_t want = layout.counted ? e.values.size() : layout.value_width ? 1 : 0;
    if (e.values.size() != want || want > 255)
        return check.fail("%s %zu has %zu values, its attributes call for %s", what, index,
                          e.values.size(), layout.counted ? "at most 255" : want ? "1" : "none");
    uint64_t limit = layout.value_width == 1 ? 0xFF : layout.value_width == 2 ? 0xFFFF : 0xFFFFFFFF;
    for (uint32_t v : e.values)
        if (v > limit)
            return check.fail("%s %zu: value %u does not fit %d byte(s)", what, index, v,
                              layout.value_width);
    // A name that the layout has no room for would be lost without notice, so it is an error. A
    // caller who wants it stored must set the object flags accordingly.
    if (!layout.named && !e.name.empty())
        return check.fail("%s %zu ('%s'): its attributes and the object flags store no name",
                          what, index, e.name.c_str());
    if (layout.named && !check.zstr(e.name, what)) return false;
    out.u8(e.attr);
    if (layout.counted) out.u8((uint32_t)e.values.size());
    for (uint32_t v : e.values) out.value(layout.value_width, v);
    if (layout.named) out.zstr(e.name);
    return true;
}

static bool obj_write_names(ObjOut &out, ObjCheck &check, const std::vector<std::string> &names,
                            const char *what)
{
    for (const std::string &n : names) {
        if (!check.zstr(n, what)) return false;
        out.zstr(n);
    }
    return true;
}

// Arguments are checked and written by turns, so a refusal can leave part of a prototype in the
// buffer. The callers discard those bytes.
static bool obj_write_prototypes(ObjOut &out, ObjCheck &check, const ObjectFile *o)
{
    for (const ObjectPrototype &p : o->prototypes) {
        size_t nargs = p.max_args == 255 ? p.required_args : p.max_args;
        if (p.args.size() != nargs)
            return check.fail("prototype '%s' has %zu argument records, its counts call for %zu",
                              p.name.c_str(), p.args.size(), nargs);
        if (!check.counted(p.name, "prototype name") ||
            !check.counted(p.return_domain, "return domain"))
            return false;
        out.counted(p.name);
        out.u16(p.function_number);
        out.counted(p.return_domain);
        out.u32(p.attributes);
        out.u8(p.required_args);
        out.u8(p.max_args);
        for (const ObjectPrototypeArg &a : p.args) {
            if (!check.counted(a.name, "argument name") ||
                !check.counted(a.domain, "argument domain") ||
                !check.counted(a.reserved, "argument reserved text"))
                return false;
            if (a.values.size() > 255)
                return check.fail("argument '%s' has %zu values", a.name.c_str(), a.values.size());
            out.counted(a.name);
            out.counted(a.domain);
            out.u32(a.attributes);
            out.counted(a.reserved);
            // The revision is taken from the object's own header here, so it must be set before
            // the prototypes are written.
            if ((a.attributes & OBJ_PROTO_WHERE_USED) && o->header.obj_revision != 0)
                out.u16(a.where_used);
            out.u8((uint32_t)a.values.size());
            for (uint32_t v : a.values) out.u32(v);
        }
    }
    return true;
}

static bool obj_write_domains(ObjOut &out, ObjCheck &check, const ObjectFile *o)
{
    for (const ObjectDomain &d : o->domains) {
        if (!check.zstr(d.name, "domain name") || !check.count(d.symbol_offsets.size(), "offsets"))
            return false;
        // The search uses the offsets kept in the symbol entries. They are valid after the symbol
        // table has been read or written; if entries were added or changed since, it has to be
        // written again before this section.
        for (uint32_t offset : d.symbol_offsets)
            if (!obj_symbol_at(o->symbols, offset))
                return check.fail("domain '%s' names offset %u, where no symbol entry starts",
                                  d.name.c_str(), offset);
        out.zstr(d.name);
        out.u16((uint32_t)d.symbol_offsets.size());
        for (uint32_t offset : d.symbol_offsets) out.u32(offset);
    }
    // The empty name that the reader expects at the end, written even when there are no domains.
    out.u8(0);
    return true;
}

// Encodes one section; *count gets its item count. The symbol table sets
// the entries' offsets, which the domains section names.
static bool obj_write_section(ObjectFile *o, int index, ObjOut &out, ObjCheck &check, size_t *count)
{
    check.section = index;
    // The buffer may already hold the header and earlier sections, so offsets and sizes are taken
    // relative to this point.
    size_t start = out.size();
    switch (index) {
    case OBJ_SEC_PROTOTYPES:
        *count = o->prototypes.size();
        if (!obj_write_prototypes(out, check, o)) return false;
        break;
    case OBJ_SEC_USED_DLLS:
        *count = o->used_dlls.size();
        if (!obj_write_names(out, check, o->used_dlls, "used DLL name")) return false;
        break;
    case OBJ_SEC_CODE:
        *count = 1;
        if (o->code.size() > 0xFFFFFFF0u) return check.fail("%zu bytes of code", o->code.size());
        out.block(o->code.data(), o->code.size());
        break;
    case OBJ_SEC_INTEGRITY1: *count = 1; out.u32(o->integrity[0]); break;
    case OBJ_SEC_INTEGRITY2: *count = 1; out.u32(o->integrity[1]); break;
    case OBJ_SEC_INTEGRITY3: *count = 1; out.u32(o->integrity[2]); break;
    case OBJ_SEC_SYMTAB:
    case OBJ_SEC_FUNTAB: {
        bool function_table = index == OBJ_SEC_FUNTAB;
        std::vector<ObjectSymbolEntry> &entries = function_table ? o->functions : o->symbols;
        *count = entries.size();
        for (size_t i = 0; i < entries.size(); i++) {
            // Set before the entry is written, when the size is still that of the entries before
            // it. The first entry gets 0; if it takes 6 bytes, the second gets 6.
            entries[i].offset = (uint32_t)(out.size() - start);
            if (!obj_write_entry(out, check, entries[i], o->header.flags, function_table, i))
                return false;
        }
        break;
    }
    case OBJ_SEC_GLOBFUN:
        *count = o->global_functions.size();
        if (!obj_write_names(out, check, o->global_functions, "global function name")) return false;
        break;
    case OBJ_SEC_STRINGS:
        *count = o->strings.size();
        for (const std::string &str : o->strings) {
            // The length leaves out the zero, so 65535 bytes are allowed. Inner zeros are allowed
            // too, because the reader goes by the length.
            if (str.size() > 0xFFFF) return check.fail("string constant of %zu bytes", str.size());
            out.u16((uint32_t)str.size());
            out.block(str.data(), str.size());
            out.u8(0);
        }
        break;
    case OBJ_SEC_DOUBLES:
        *count = o->doubles.size();
        if (!obj_write_names(out, check, o->doubles, "floating-point constant")) return false;
        break;
    case OBJ_SEC_DOMAINS:
        *count = o->domains.size();
        if (!obj_write_domains(out, check, o)) return false;
        break;
    case OBJ_SEC_IDENTS:
        *count = o->idents.size();
        if (!obj_write_names(out, check, o->idents, "identification string")) return false;
        break;
    default:
        return check.fail("no section %d", index);
    }
    // Size and count are judged after encoding, when both are known. The bytes are in the buffer
    // by then, and the caller drops them on failure.
    if (out.size() - start > 0xFFFFFFF0u) return check.fail("section %d too large", index);
    return check.count(*count, obj_section_names[index][0] ? obj_section_names[index] : "items");
}

// Expects the buffer to begin with room for the header, so that a position in it is also the file
// offset. Writing the sections back to back gives the gapless table that objfile_read_header
// demands.
static bool obj_write_sections(ObjectFile *o, ObjOut &out, ObjectFileError *error)
{
    ObjCheck check{error, 0};
    for (int i = 0; i < OBJ_SECTIONS; i++) {
        size_t start = out.size(), count = 0;
        if (!obj_write_section(o, i, out, check, &count)) return false;
        o->header.section[i] = {(uint32_t)start, (uint32_t)(out.size() - start), (uint16_t)count};
    }
    // Counted after the loop, when the symbol entries have passed their checks, so the header
    // agrees with the table whatever value the caller left in it.
    o->header.count_extern = obj_count_extern(o);
    return true;
}

// Encodes one section on its own and appends it to *out. The header's section table is not
// updated, so a caller who assembles an object this way fills in start, size and count.
int objfile_write_section(ObjectFile *object, int index, std::vector<unsigned char> *out,
                          uint16_t *count, uint32_t *total, ObjectFileError *error)
{
    if (error) *error = ObjectFileError{};
    try {
        ObjOut o{*out};
        ObjCheck check{error, index};
        size_t before = out->size(), n = 0;
        if (!obj_write_section(object, index, o, check, &n)) {
            // Takes away the partly encoded section, so after a refused record *out is as long as
            // before, and *count and *total are unchanged.
            out->resize(before);
            return OBJ_ERR_INVALID;
        }
        if (count) *count = (uint16_t)n;
        // Added to the caller's value, not assigned, so that calls for several sections can build
        // up one checksum. The caller starts it at zero.
        if (total) *total += o.total;
        return OBJ_OK;
    } catch (const std::bad_alloc &) {
        obj_error(error, OBJ_ERR_NOMEM, index, 0, "out of memory while writing section %d", index);
        return OBJ_ERR_NOMEM;
    }
}

// Runs after the checksum has been computed, which agrees with objfile_checksum: the trailer lies
// behind the last section and is not part of the total.
static bool obj_write_descriptions(const ObjectDescriptions &d, std::vector<unsigned char> &buf,
                                   ObjectFileError *error)
{
    if (!d.present) return true;
    ObjCheck check{error, -1};
    if (!check.count(d.functions.size(), "function descriptions")) return false;
    ObjOut out{buf};
    size_t at = out.size();
    out.u32(0);     // length, filled in below
    out.u16((uint32_t)d.functions.size());
    if (d.dll_usage) {
        out.u32((uint32_t)d.dll_usage->size() + 1);
        out.zstr(*d.dll_usage);
    } else {
        out.u32(0);
    }
    for (const ObjectFunctionDescription &f : d.functions) {
        out.u32((uint32_t)f.text.size() + 1);
        out.u16(f.function_number);
        out.zstr(f.text);
    }
    // The four bytes of the length field itself are not counted, as the reader expects.
    uint64_t length = out.size() - at - 4;
    if (length > 0xFFFFFFFFu) return check.fail("descriptions trailer too large");
    // Finds the field again by its index, because appending may have moved the buffer since the
    // placeholder was written.
    obj_put_u32(buf.data() + at, (uint32_t)length);
    return true;
}

// Also updates the object: entry offsets, section table, external count and checksum in its header
// then describe the written file. The other header fields are taken as given, so they must have
// come from objfile_init_header or from a file that was read.
int objfile_write(ObjectFile *object, std::vector<unsigned char> *bytes, ObjectFileError *error)
{
    if (error) *error = ObjectFileError{};
    try {
        std::vector<unsigned char> buf;
        buf.reserve(OBJ_HEADER_SIZE + object->code.size() + 1024);
        // Reserves the header's place with zeros that do not pass through ObjOut, so they are not
        // in its total.
        buf.resize(OBJ_HEADER_SIZE);
        ObjOut out{buf};
        if (!obj_write_sections(object, out, error)) return OBJ_ERR_INVALID;
        // Starts and sizes were stored as 32-bit values, and this test on the total length is what
        // ensures that none of the starts was cut.
        if (buf.size() > 0xFFFFFFFFu) {
            obj_error(error, OBJ_ERR_INVALID, -1, 0, "object larger than 4 GiB");
            return OBJ_ERR_INVALID;
        }
        ObjectFileHeader &h = object->header;
        h.checksum = 0;
        unsigned char head[OBJ_HEADER_SIZE];
        // The header is encoded twice: first into a scratch copy to add up its bytes, then with
        // the finished checksum into the buffer. The sum stops before the checksum field, so the
        // field does not influence itself.
        obj_header_encode(&h, head);
        uint32_t total = out.total;
        for (int i = 0; i < OBJ_CHECKSUM_OFFSET; i++) total += head[i];
        h.checksum = total;
        obj_header_encode(&h, buf.data());
        // What the reader would refuse is not written either.
        ObjectFileError refused;
        // Stands after the header fields have been filled in, since the check compares the
        // external count and reads section starts from the header.
        if (obj_check_references(object, &refused) != OBJ_OK) {
            obj_error(error, OBJ_ERR_INVALID, refused.section, 0, "%s", refused.text);
            return OBJ_ERR_INVALID;
        }
        for (const ObjectFunctionDescription &f : object->descriptions.functions)
            if (f.function_number >= object->functions.size()) {
                obj_error(error, OBJ_ERR_INVALID, -1, 0, "description of function %u, the object has %zu",
                          f.function_number, object->functions.size());
                return OBJ_ERR_INVALID;
            }
        // Last step before success. *bytes is replaced only after it, so on any failure the
        // caller's previous contents remain.
        if (!obj_write_descriptions(object->descriptions, buf, error)) return OBJ_ERR_INVALID;
        *bytes = std::move(buf);
        return OBJ_OK;
    } catch (const std::bad_alloc &) {
        obj_error(error, OBJ_ERR_NOMEM, -1, 0, "out of memory while writing an object");
        return OBJ_ERR_NOMEM;
    }
}

// --- code references ----------------------------------------------------------

namespace {

// What the operands of the code may name, and the walk's findings.
struct ObjCodeCheck {
    const ObjectFile *o;
    ObjectFileError *error;
    // One mark per code byte, 0 for a byte inside an instruction. The first walk fills it and the
    // second tests targets against it.
    std::vector<unsigned char> starts;      // 1: an instruction starts here, 2: a SUB_TEXT
    // The order is needed for the binary search in string(). An offset must match the start of a
    // stored string exactly; one into its middle is refused.
    std::vector<uint32_t> string_offsets;   // ascending
    uint32_t bad = 0;

    // Adds code offset and mnemonic to the message. The offset must be that of a walked
    // instruction, because its opcode byte is used as an index into itab.
    bool fail(uint32_t offset, const char *format, ...) __attribute__((format(printf, 3, 4)))
    {
        char text[200];
        va_list ap;
        va_start(ap, format);
        vsnprintf(text, sizeof text, format, ap);
        va_end(ap);
        obj_error(error, OBJ_ERR_DAMAGED, OBJ_SEC_CODE,
                  (uint64_t)o->header.section[OBJ_SEC_CODE].start + offset, "code offset %u (%s): %s",
                  offset, itab[o->code[offset]].mnemonic, text);
        return false;
    }
    bool symbol(uint32_t at, uint32_t index)
    {
        return index < o->symbols.size() ||
               fail(at, "symbol %u, the object has %zu", index, o->symbols.size());
    }
    bool function(uint32_t at, uint32_t index)
    {
        return index < o->functions.size() ||
               fail(at, "function %u, the object has %zu", index, o->functions.size());
    }
    bool global(uint32_t at, uint32_t index)
    {
        return index < o->global_functions.size() ||
               fail(at, "global function %u, the object has %zu", index,
                    o->global_functions.size());
    }
    bool string(uint32_t at, uint32_t offset)
    {
        return std::binary_search(string_offsets.begin(), string_offsets.end(), offset) ||
               fail(at, "string offset %u, where no string starts", offset);
    }
    // A call needs mark 2, while a branch accepts 1 or 2. The sign is tested before the conversion
    // to unsigned, so a backward distance that leads below offset 0 is refused and not used as an
    // index.
    bool target(uint32_t at, int64_t to, bool function)
    {
        if (to >= 0 && (uint64_t)to < starts.size() && starts[to] >= (function ? 2 : 1)) return true;
        return fail(at, "%s at %lld, where no %s starts", function ? "call" : "branch",
                    (long long)to, function ? "function" : "instruction");
    }
};

}  // namespace

// Reads most significant byte first: the bytes 01 2C give 1 x 256 + 44 = 300. Width 0 gives 0, and
// the result has room for at most four bytes.
static uint32_t obj_be(const unsigned char *p, int width)
{
    uint32_t v = 0;
    for (int i = 0; i < width; i++) v = (v << 8) | p[i];
    return v;
}

// Reads the table without bounds checks of its own; the first walk must already have accepted the
// instruction's length. The table has five kind-coded values, two kind codes, then n pairs of key
// and distance.
static bool obj_check_switch(ObjCodeCheck &c, uint32_t at, const unsigned char *p)
{
    const unsigned char *q = p + 1;
    // Reads one kind code and the value bytes that size_in_instructions gives for it, then moves
    // to the next. The order of the calls is therefore the order of the fields.
    auto value = [&](uint32_t *kind) {
        *kind = *q;
        uint32_t v = obj_be(q + 1, size_in_instructions[*q]);
        q += 1 + size_in_instructions[*kind];
        return v;
    };
    uint32_t kind, v = value(&kind);
    if ((kind == 2 || kind == 3) && !c.symbol(at, v)) return false;
    uint32_t n = value(&kind);
    for (int i = 0; i < 3; i++) {
        v = value(&kind);
        // Of these three values the first is a distance. Distances here count backwards from the
        // byte after the opcode: for an instruction at 100, a distance of 41 leads to 60. Zero is
        // accepted without a target.
        if (i == 0 && kind != 0 && v != 0 && !c.target(at, (int64_t)at + 1 - v, false)) return false;
    }
    // The two kinds are stated once for the whole list, so the pairs below have no kind bytes of
    // their own, and key and distance have a fixed width.
    unsigned s = q[0], a = q[1];
    q += 2;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t key = obj_be(q, size_in_instructions[s]);
        q += size_in_instructions[s];
        uint32_t to = obj_be(q, size_in_instructions[a]);
        q += size_in_instructions[a];
        // Keys of kinds 4 to 6 are string offsets and must name a stored string; keys of other
        // kinds are not checked.
        if (s >= 4 && s <= 6 && !c.string(at, key)) return false;
        if (to != 0 && !c.target(at, (int64_t)at + 1 - to, false)) return false;
    }
    return true;
}

// Second pass, called once per instruction. The operand kind selects what the bytes name.
// Returning -1 ends the walk, and the fault has been recorded by then.
static int obj_check_instruction(void *context, uint32_t at, const unsigned char *p, uint32_t length)
{
    ObjCodeCheck &c = *static_cast<ObjCodeCheck *>(context);
    // A distance counts from its own first byte, which is usually the one after the opcode. For a
    // backward byte of 11 at offset 50 the target is 51 - 11 = 40.
    int64_t base = (int64_t)at + 1;
    bool ok = true;
    switch (itab[p[0]].operand_kind) {
    case OPK_SYM16:
        ok = (p[0] == S_JSR_0 || p[0] == S_JSR_0P) ? c.function(at, obj_be(p + 1, 2))
                                                   : c.symbol(at, obj_be(p + 1, 2));
        break;
    case OPK_SYM8: ok = c.symbol(at, p[1]); break;
    // The conversion to int16_t restores the sign: the bytes FF FD are -3, so a branch at offset
    // 10 leads to 11 - 3 = 8.
    case OPK_BRANCH16: ok = c.target(at, base + (int16_t)obj_be(p + 1, 2), false); break;
    case OPK_FWD8: ok = c.target(at, base + p[1], false); break;
    case OPK_BWD8: ok = c.target(at, base - p[1], false); break;
    case OPK_FWD_FUNC: ok = c.target(at, base + obj_be(p + 1, 2), true); break;
    case OPK_BWD_FUNC: ok = c.target(at, base - obj_be(p + 1, 2), true); break;
    // The argument count stands between opcode and distance, so the base is one byte further on.
    // At offset 20 with distance 16 the target is 20 + 1 + 1 + 16 = 38.
    case OPK_ARGS_FWD_FUNC: ok = c.target(at, base + 1 + obj_be(p + 2, 2), true); break;
    case OPK_ARGS_BWD_FUNC: ok = c.target(at, base + 1 - obj_be(p + 2, 2), true); break;
    case OPK_GLOB8: case OPK_GLOB8_ARGS: ok = c.global(at, p[1]); break;
    case OPK_GLOB16: case OPK_GLOB16_ARGS: ok = c.global(at, obj_be(p + 1, 2)); break;
    case OPK_SYM16_SYM16: ok = c.symbol(at, obj_be(p + 1, 2)) && c.symbol(at, obj_be(p + 3, 2)); break;
    case OPK_SYM8_SYM8: ok = c.symbol(at, p[1]) && c.symbol(at, p[2]); break;
    case OPK_NUM16_SYM16: ok = c.symbol(at, obj_be(p + 3, 2)); break;
    case OPK_ARGS_FUNC: ok = c.function(at, obj_be(p + 2, 2)); break;
    case OPK_SUB_TEXT:
        // The size counts from the opcode byte itself: a function of 60 bytes at offset 100 needs
        // at least 160 bytes of code. The sum is made in 64 bits because the stored size can be
        // any 32-bit number.
        if ((uint64_t)at + obj_be(p + 1, 4) > c.o->code.size())
            ok = c.fail(at, "function of %u bytes runs past the end of the code", obj_be(p + 1, 4));
        else ok = c.function(at, obj_be(p + 5, 2));
        break;
    case OPK_SUB_LINK:
        // The symbol indexes are 16-bit words from byte 10 to the end of the instruction. In the
        // first p[5] words the top bit is not part of the index and is masked off. With p[5] = 2,
        // the words at 10 and 12 are masked, so 80 05 names symbol 5, and from 14 on the full
        // value counts.
        for (uint32_t k = 10; ok && k < length; k += 2)
            ok = c.symbol(at, obj_be(p + k, 2) & (k < 10 + 2u * p[5] ? 0x7FFF : 0xFFFF));
        break;
    case OPK_DOUBLE8: case OPK_DOUBLE16: {
        // The instruction's length without the opcode is the operand's width, so one line serves
        // both encodings; the string kinds below do the same for one to three bytes.
        uint32_t index = obj_be(p + 1, length - 1);
        ok = index < c.o->doubles.size() ||
             c.fail(at, "floating-point constant %u, the object has %zu", index, c.o->doubles.size());
        break;
    }
    case OPK_STR8: case OPK_STR16: case OPK_STR24: ok = c.string(at, obj_be(p + 1, length - 1)); break;
    case OPK_LINE: ok = c.string(at, obj_be(p + 3, 3)); break;
    case OPK_SWITCH: ok = obj_check_switch(c, at, p); break;
    // The remaining kinds name nothing in the object, for instance constants, so there is nothing
    // to compare.
    default: break;
    }
    return ok ? 0 : -1;
}

// First pass: records the start of the instruction and whether it is a SUB_TEXT. The index is
// within range because the table was sized to the code beforehand.
static int obj_mark_instruction(void *context, uint32_t at, const unsigned char *p, uint32_t)
{
    static_cast<ObjCodeCheck *>(context)->starts[at] = p[0] == SUB_TEXT ? 2 : 1;
    return 0;
}

// Walks the code twice, because a forward branch can be judged only when the starts behind it are
// known. The object must have been read or written before, so that its entries, offsets and
// section table are consistent.
int objfile_check_code(const ObjectFile *object, ObjectFileError *error)
{
    if (error) *error = ObjectFileError{};
    try {
        ObjCodeCheck c{object, error, {}, {}, 0};
        c.starts.assign(object->code.size(), 0);
        uint32_t bad = 0;
        if (itab_walk(object->code, obj_mark_instruction, &c, &bad) != 0) {
            obj_error(error, OBJ_ERR_DAMAGED, OBJ_SEC_CODE,
                      (uint64_t)object->header.section[OBJ_SEC_CODE].start + bad,
                      "code offset %u: opcode 0x%02x cannot be walked (unknown, without a "
                      "length or cut short)", bad, object->code[bad]);
            return OBJ_ERR_DAMAGED;
        }
        uint32_t offset = 0;
        // Rebuilds the offsets of the strings within their section: two length bytes, the text and
        // a zero. The strings "ab", "" and "xyz" lie at 0, 5 and 8.
        for (const std::string &s : object->strings) {
            c.string_offsets.push_back(offset);
            offset += (uint32_t)s.size() + 3;
        }
        for (const ObjectSymbolEntry &f : object->functions) {
            const ObjectAttributeTable *table = obj_attr_compiler_table();
            // An entry without a value gets an offset beyond any code, so for a function of this
            // object the range test below refuses it.
            uint32_t at = f.values.empty() ? UINT32_MAX : f.values[0];
            if (!(table->entry[f.attr] & obj_compiler_bits.EXTERN) &&
                (at >= c.starts.size() || c.starts[at] != 2)) {
                obj_error(error, OBJ_ERR_DAMAGED, OBJ_SEC_FUNTAB,
                          object->header.section[OBJ_SEC_FUNTAB].start + f.offset,
                          "function at code offset %u, where no function starts", at);
                return OBJ_ERR_DAMAGED;
            }
        }
        // No offset is requested, since the code has walked once and a failure can only come from
        // the callback, which has reported it.
        if (itab_walk(object->code, obj_check_instruction, &c, nullptr) != 0) return OBJ_ERR_DAMAGED;
        return OBJ_OK;
    } catch (const std::bad_alloc &) {
        obj_error(error, OBJ_ERR_NOMEM, -1, 0, "out of memory while checking code");
        return OBJ_ERR_NOMEM;
    }
}

// Compares sums, not names: a different path with the same fname_sum passes too.
int objfile_check_name(const ObjectFileHeader *header, const char *path)
{
    return header->fsm == fname_sum(path) ? 0 : -1;
}

// --- file layer -----------------------------------------------------------------

int objfile_load(const char *path, std::vector<unsigned char> *bytes, ObjectFileError *error)
{
    if (error) *error = ObjectFileError{};
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // errno is saved at once and restored before returning, because building the message may
        // change it and callers may want to read it.
        int e = errno;
        obj_error(error, OBJ_ERR_IO, -1, 0, "cannot open '%s': %s", path, strerror(e));
        errno = e;
        return OBJ_ERR_IO;
    }
    struct stat st;
    // Only a regular file has a size that says how much to read, so a directory or a pipe is
    // refused with EINVAL.
    int e = fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
    if (e != 0) {
        close(fd);
        obj_error(error, OBJ_ERR_IO, -1, 0, "'%s' is not a readable file", path);
        errno = e;
        return OBJ_ERR_IO;
    }
    try {
        // The size is fixed here; bytes added to the file afterwards are not read.
        bytes->assign((size_t)st.st_size, 0);
    } catch (const std::bad_alloc &) {
        close(fd);
        obj_error(error, OBJ_ERR_NOMEM, -1, 0, "out of memory for '%s'", path);
        return OBJ_ERR_NOMEM;
    }
    size_t got = 0;
    while (got < bytes->size()) {
        ssize_t n = read(fd, bytes->data() + got, bytes->size() - got);
        // An interrupted read has delivered nothing and is simply repeated. A short read is normal
        // too, and the loop continues from where it ended.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            close(fd);
            obj_error(error, OBJ_ERR_IO, -1, got, "read error on '%s': %s", path, strerror(e));
            errno = e;
            return OBJ_ERR_IO;
        }
        if (n == 0) break;      // the file shrank meanwhile: take what is there
        got += (size_t)n;
    }
    // Cuts off the zeros of the part that was not delivered, so a shortened file is judged by its
    // true length and not as one padded with zeros.
    bytes->resize(got);
    close(fd);
    return OBJ_OK;
}

// Writes beside the target and renames, so that a failed save never leaves
// a half-written object under the object's name.
int objfile_save(const char *path, std::span<const unsigned char> bytes, ObjectFileError *error)
{
    if (error) *error = ObjectFileError{};
    // The process id keeps two processes that save the same object from sharing a temporary file:
    // "a.obj" becomes "a.obj.tmp" followed by the id. Staying in the same directory matters
    // because rename does not work across file systems.
    std::string tmp = std::string(path) + ".tmp" + std::to_string(getpid());
    // O_TRUNC empties a leftover of the same name, so old bytes cannot remain behind the new ones.
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        int e = errno;
        obj_error(error, OBJ_ERR_IO, -1, 0, "cannot create '%s': %s", tmp.c_str(), strerror(e));
        errno = e;
        return OBJ_ERR_IO;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += (size_t)n;
    }
    // Taken before close can change errno. It matters only when the loop ended early.
    int e = errno;
    bool ok = done == bytes.size();
    // Closing may be the first moment at which a delayed write error shows, so its result decides
    // too. An earlier write error keeps its own errno.
    if (close(fd) != 0 && ok) {
        ok = false;
        e = errno;
    }
    // Reached only when all bytes were written and the file closed without error. The rename
    // replaces an existing object in one step, so a reader sees either the old contents or the new
    // ones.
    if (ok && rename(tmp.c_str(), path) != 0) {
        ok = false;
        e = errno;
    }
    if (!ok) {
        // Removes the temporary file before errno is put back, since unlink may change it. The
        // object under the target name has not been touched.
        unlink(tmp.c_str());
        obj_error(error, OBJ_ERR_IO, -1, done, "write error on '%s': %s", path, strerror(e));
        errno = e;
        return OBJ_ERR_IO;
    }
    return OBJ_OK;
}
