// The object reader of the compiler and its tools.
//
// While compiling, the compiler reads the prototypes section of every
// library object (4GL DLL) a source uses, to learn the functions it exports
// and to check them against the source's own declarations. The object
// tools (vic_info, vic_cstub) read a whole object back into the compiler's
// tables and print from there.
//
// Every byte is decoded by the checked reader of headers/objfile.h: a file
// is loaded whole, its header and sections are checked against its size,
// and only then are the compiler's tables filled from the decoded records
// through the callbacks below. The running byte total is the unsigned sum
// of every byte read from offset 0 to the end of the last section,
// checksum word included; it must equal the stored checksum plus the values
// of the checksum's own four bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "headers/objfile.h"
#include "vic/state.h"

// The reader's record of one object being read.
struct VicObjectReader {
    ObjectFileHeader header{};
    std::string name;                  // the object name the caller passed
    std::string path;                  // the resolved path it was opened on
    std::vector<unsigned char> bytes;  // the whole file
    uint32_t integrity[3] = {0, 0, 0};
    uint32_t expected = 0;             // stored checksum plus its own bytes
    ObjectFile object;                 // the decoded sections read so far
};

// Callbacks run per prototype: the function callback creates or updates the
// function symbol (null: the prototype is ignored); the argument callback
// chains an argument after `previous`; the checks run after the arguments.
using VicProtoFunctionFn = CompilerSymbol *(*)(VicObjectReader *reader, VicListLink *dll,
                                               const ObjectPrototype &prototype);
using VicProtoArgFn = CompilerSymbol *(*)(CompilerSymbol *function, CompilerSymbol *previous,
                                          const ObjectPrototypeArg &argument);
using VicProtoCheckFn = void (*)(CompilerSymbol *function);

// Running byte total of the bytes read so far.
extern uint32_t vic_obj_total;
// Set by a tool whose only job is the checksum test: a mismatch ends the
// program at once with status 1 and no message.
extern int vic_obj_check_only;

// Opens "{nofdlog}F_OBJ:<name>" and loads the whole file. 0; -1 when it
// cannot be opened, -2 when reading it fails (errno set either way).
int vic_obj_open(VicObjectReader *reader, const char *name);
// 0, -1 (not an object: fewer than 182 bytes, magic, relno, header size,
// or sections that do not fit the file) or -2 (fsm does not match the path).
int read_header(VicObjectReader *reader);
// Reads section 0 and runs the callbacks per prototype. 0, or -1 when the
// section is damaged.
int read_prototypes(VicObjectReader *reader, VicListLink *dll, VicProtoFunctionFn function,
                    VicProtoArgFn argument, VicProtoCheckFn check, VicProtoCheckFn second);

// The compiler's callbacks.
CompilerSymbol *create_function_symbol(VicObjectReader *reader, VicListLink *dll,
                                       const ObjectPrototype &prototype);
CompilerSymbol *create_function_arg(CompilerSymbol *function, CompilerSymbol *previous,
                                    const ObjectPrototypeArg &argument);
void check_function_symbol(CompilerSymbol *function);

// Loads the next used library object not loaded yet; its exported functions
// become REF_TO_DLL. The record, or null when every one is loaded.
VicListLink *load_next_dll();
// Whether a used library object has been loaded.
bool vic_dll_loaded(const VicListLink *dll);

// The library object a function was taken from (null: none).
const char *vic_function_dll_name(const CompilerSymbol *function);

// What the whole-object reader hands a tool after reading.
struct VicObjectContents {
    VicObjectReader *reader;
    const char *usage;                              // DLL usage description, or null
    std::vector<const char *> function_usage;       // per function index, null when none
};

// Reads the whole object `name` into the compiler's tables and calls
// `print`, then checks the checksum. The failures are fatal with the
// reader's messages.
void object_info(const char *name, void (*print)(const VicObjectContents &contents));

// Whole-object section readers, in the order object_info calls them. Each
// reads its section through the checked reader into reader->object and
// fills the compiler's tables; a damaged section ends the run with
// "object '%s' not in proper format.". alloc_funtab_symtab sizes the index
// arrays by the header's counts; read_integrity takes 0, 1 or 2.
void alloc_funtab_symtab(VicObjectReader *reader);
void read_used_dlls(VicObjectReader *reader);
void read_object_code(VicObjectReader *reader);
void read_integrity(VicObjectReader *reader, int which);
void read_symtab(VicObjectReader *reader);
void read_funtab(VicObjectReader *reader);
void read_global_functions(VicObjectReader *reader);
void read_strings(VicObjectReader *reader);
void read_doubles(VicObjectReader *reader);
void read_domains(VicObjectReader *reader);
void read_idents(VicObjectReader *reader);
void read_descriptions(VicObjectReader *reader, VicObjectContents *contents);

// The checksum test: nothing when the totals agree; else status 1 at once
// with vic_obj_check_only, or the fatal "Illegal checksum %d expected %d".
void check_checksum(const VicObjectReader *reader, uint32_t total);

// Forgets the loaded marks (a new compile).
void vic_objread_reset();
