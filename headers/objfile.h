// The compiled 4GL object file: a 182-byte header, thirteen sections that
// the header describes, and a trailer of descriptions.
//
// This module owns the byte layout and nothing else: it encodes and decodes
// the header and every section field by field, most significant byte first,
// between a memory buffer and the record `ObjectFile`; a thin file layer
// loads and saves whole files. The reader trusts nothing: every count, size
// and offset is checked against the bytes at hand, and a damaged object is
// refused with a clear error instead of being read past its end. The
// additive checksum is computed by `objfile_checksum`; whether to verify it
// is the caller's decision.
//
// Invariants: sections follow each other without gaps in index order from
// offset 182; an object written by `objfile_write` reads back with
// `objfile_read` into an equal record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

constexpr int OBJ_HEADER_SIZE = 182;
constexpr int OBJ_SECTIONS = 13;
constexpr uint32_t OBJ_RELNO = 61;
constexpr uint32_t OBJ_OPTIONS = 1;
// DateNumber of 1 January 9999, the end date of every object.
constexpr uint32_t OBJ_ENDDATE = 3651695;
// Offset of the checksum word inside the header.
constexpr int OBJ_CHECKSUM_OFFSET = 178;

// Magic texts (each stored as 12 bytes with its zero).
extern const char OBJ_MAGIC_OBJ[12];   // "[_vic_obj_]"
extern const char OBJ_MAGIC_DLL[12];   // "[_vic_dll_]"

// Object flags (header offset 32).
enum ObjectFlags : uint32_t {
    OBJ_NOTRANSACTIONS = 1,
    OBJ_DEBUG = 2,
    OBJ_PROFILE = 4,
    OBJ_DLL = 8,
    OBJ_STICKY = 16,
};

// Section indexes.
enum ObjectSection {
    OBJ_SEC_PROTOTYPES = 0,
    OBJ_SEC_USED_DLLS = 1,
    OBJ_SEC_CODE = 2,
    OBJ_SEC_INTEGRITY1 = 3,
    OBJ_SEC_SYMTAB = 4,
    OBJ_SEC_INTEGRITY2 = 5,
    OBJ_SEC_FUNTAB = 6,
    OBJ_SEC_GLOBFUN = 7,
    OBJ_SEC_STRINGS = 8,
    OBJ_SEC_INTEGRITY3 = 9,
    OBJ_SEC_DOUBLES = 10,
    OBJ_SEC_DOMAINS = 11,
    OBJ_SEC_IDENTS = 12,
};

// Names under which the sections are printed ("" for the integrity words).
extern const char *const obj_section_names[OBJ_SECTIONS];

// Compiler-encoding bit of a prototype argument that carries a where-used number.
constexpr uint32_t OBJ_PROTO_WHERE_USED = 0x4000000;

struct ObjectSectionDescriptor {
    uint32_t start;
    uint32_t size;
    uint16_t count;
};

struct ObjectFileHeader {
    char magic[12];
    uint32_t relno;
    uint32_t bytesheader;
    uint32_t startdate;
    uint32_t enddate;
    uint32_t options;
    uint32_t flags;          // ObjectFlags
    uint32_t count_extern;
    uint32_t obj_revision;
    uint32_t fsm;
    ObjectSectionDescriptor section[OBJ_SECTIONS];
    uint32_t checksum;
};

// One argument of an exported function's prototype.
struct ObjectPrototypeArg {
    std::string name;
    std::optional<std::string> domain;      // none: counted length 0
    uint32_t attributes = 0;                // compiler encoding
    std::optional<std::string> reserved;    // written empty (none)
    uint16_t where_used = 0;                // stored only with WHERE_USED and obj_revision != 0
    std::vector<uint32_t> values;           // u8 count + u32 values
    bool operator==(const ObjectPrototypeArg &) const = default;
};

struct ObjectPrototype {
    std::string name;
    uint16_t function_number = 0;
    std::optional<std::string> return_domain;
    uint32_t attributes = 0;                // compiler encoding, without USED
    uint8_t required_args = 0;
    uint8_t max_args = 0;                   // 255: variable; then `required_args` records
    std::vector<ObjectPrototypeArg> args;
    bool operator==(const ObjectPrototype &) const = default;
};

// One entry of the symbol table or the function table. `values` stand in
// file order: for a FUNCTION the one u32 value (code offset, or the DLL
// number for FUNCTION|EXTERN); for an ARRAY its N values; for a STRING its
// length; otherwise none. `name` is stored when the combination holds
// EXTERN or the header's flags ask for names; else it is empty.
struct ObjectSymbolEntry {
    uint8_t attr = 0;                       // index into the attribute table
    std::vector<uint32_t> values;
    std::string name;
    uint32_t offset = 0;                    // entry offset within its section (set by reader and writer)
    bool operator==(const ObjectSymbolEntry &o) const {
        return attr == o.attr && values == o.values && name == o.name;
    }
};

struct ObjectDomain {
    std::string name;
    std::vector<uint32_t> symbol_offsets;   // entry offsets within the symbol table section
    bool operator==(const ObjectDomain &) const = default;
};

struct ObjectFunctionDescription {
    uint16_t function_number = 0;
    std::string text;
    bool operator==(const ObjectFunctionDescription &) const = default;
};

// The descriptions trailer after section 12.
struct ObjectDescriptions {
    bool present = false;                   // false: the file ends after section 12
    std::optional<std::string> dll_usage;   // none: D = 0
    std::vector<ObjectFunctionDescription> functions;
    bool operator==(const ObjectDescriptions &) const = default;
};

// A whole object, as read or to be written. The header's section table,
// count_extern and checksum follow from the sections and are computed by the
// writer; the other header fields are written as they stand. The record
// owns its memory through standard containers and is meant for tools, tests
// and loaders that copy what they keep into their own structures.
struct ObjectFile {
    ObjectFileHeader header{};
    std::vector<ObjectPrototype> prototypes;      // section 0
    std::vector<std::string> used_dlls;           // section 1
    std::vector<unsigned char> code;              // section 2
    uint32_t integrity[3] = {0, 0, 0};            // sections 3, 5, 9
    std::vector<ObjectSymbolEntry> symbols;       // section 4
    std::vector<ObjectSymbolEntry> functions;     // section 6
    std::vector<std::string> global_functions;    // section 7
    std::vector<std::string> strings;             // section 8
    std::vector<std::string> doubles;             // section 10
    std::vector<ObjectDomain> domains;            // section 11
    std::vector<std::string> idents;              // section 12
    ObjectDescriptions descriptions;              // trailer
};

// Error codes.
enum ObjectFileStatus {
    OBJ_OK = 0,
    OBJ_ERR_NOT_OBJECT = -1,   // too short, wrong magic, relno or header size
    OBJ_ERR_DAMAGED = -2,      // a count, size or offset disagrees with the bytes
    OBJ_ERR_INVALID = -3,      // the writer was given a record it cannot encode
    OBJ_ERR_IO = -4,           // the file layer failed (errno is kept)
    OBJ_ERR_NOMEM = -5,
};

// Why a read or a write failed: the status, the section (-1: header or
// trailer), the file offset where the fault was found and a message.
struct ObjectFileError {
    int status = OBJ_OK;
    int section = -1;
    uint64_t offset = 0;
    char text[256] = "";
};

// Header: 182 bytes, field by field.
void obj_header_encode(const ObjectFileHeader *header, unsigned char out[OBJ_HEADER_SIZE]);
void obj_header_decode(const unsigned char in[OBJ_HEADER_SIZE], ObjectFileHeader *header);
// Decodes and checks the header of a file image: OBJ_OK, OBJ_ERR_NOT_OBJECT
// or OBJ_ERR_DAMAGED (a section beyond the file, a gap or an overlap).
int objfile_read_header(std::span<const unsigned char> file, ObjectFileHeader *header,
                        ObjectFileError *error);

// Fills the header fields a writer takes from the object's kind: magic,
// relno, bytesheader, enddate and options; flags get DLL for a DLL object.
void objfile_init_header(ObjectFileHeader *header, bool dll);

// Checksum of a file image whose section table is given: the unsigned total
// of every byte from offset 0 to the end of section 12 except the four bytes
// of the checksum word. The image must hold that many bytes (checked by
// objfile_read_header); -1 when it does not.
int64_t objfile_checksum(std::span<const unsigned char> file, const ObjectFileHeader *header);
// 0 when the stored checksum matches the bytes, -1 otherwise.
int objfile_verify_checksum(std::span<const unsigned char> file);

// Reads a whole object image: the header, every section (each must hold
// exactly its count of items and nothing more) and the trailer, and checks
// what the sections say of each other: count_extern, function entries at a
// SUB_TEXT or of a used DLL, prototypes in name order and of existing
// functions, domain offsets at symbol entries. The checksum and the code's
// operands are left to objfile_verify_checksum and objfile_check_code.
// OBJ_OK or an error status with *error filled.
int objfile_read(std::span<const unsigned char> file, ObjectFile *object, ObjectFileError *error);

// Checks the code against the other sections, for a loader that is about to
// run it: the code walks instruction by instruction to its exact end, every
// function entry points at a SUB_TEXT, and every operand names a symbol,
// function, global function, floating-point constant or string the object
// holds and every branch, call or switch target an instruction (a call: a
// function) of the code. OBJ_OK or OBJ_ERR_DAMAGED with *error filled.
int objfile_check_code(const ObjectFile *object, ObjectFileError *error);

// 0 when the header's fsm word is the file-name checksum of `path`, else -1
// (an object copied or renamed after compiling).
int objfile_check_name(const ObjectFileHeader *header, const char *path);

// One section at a time, for readers that need only part of an object (the
// prototypes of a DLL, say) and writers that stream sections out. The
// reader fills the section's member of *object from the bytes the header
// describes, with the checks of objfile_read for that section alone. The
// writer appends the section's bytes to *out, gives its item count and adds
// the bytes' unsigned total to *total; writing the symbol table sets the
// entry offsets that the domains section names.
int objfile_read_section(std::span<const unsigned char> file, const ObjectFileHeader *header,
                         int index, ObjectFile *object, ObjectFileError *error);
int objfile_write_section(ObjectFile *object, int index, std::vector<unsigned char> *out,
                          uint16_t *count, uint32_t *total, ObjectFileError *error);

// Writes a whole object: computes the section table, count_extern, the
// symbol entry offsets and the checksum (stored into object->header), and
// replaces `out` with the file's bytes. A record that objfile_read would
// refuse is not written: OBJ_ERR_INVALID with *error filled.
int objfile_write(ObjectFile *object, std::vector<unsigned char> *out, ObjectFileError *error);

// Payload rule of an entry: the number of value bytes per value (0: none),
// whether a count byte precedes them (ARRAY) and whether a name follows.
struct ObjectEntryLayout {
    int value_width;     // 1, 2, 4, or 0 for no values
    bool counted;        // ARRAY: u8 count, then count values
    bool function;       // FUNCTION: one u32
    bool named;          // a zero-terminated name follows
};
// The layout of attribute-table entry `attr` in an object with `flags`;
// `function_table` selects the function-table naming rule (DEBUG or PROFILE).
// -1 when the index is not in the table.
int objfile_entry_layout(uint8_t attr, uint32_t flags, bool function_table,
                         ObjectEntryLayout *layout);

// Thin file layer: whole files in and out of memory.
int objfile_load(const char *path, std::vector<unsigned char> *bytes, ObjectFileError *error);
int objfile_save(const char *path, std::span<const unsigned char> bytes, ObjectFileError *error);
