// The object writer: turns the compiler's lists (prototypes, used library
// objects, code, symbols, functions, global functions, strings, doubles,
// domains, identification strings, descriptions) into one object file.
//
// It owns the in-memory header (section table and running checksum) and the
// output stream `vic.object_stream` while an object is written. Every byte
// from offset 0 to the end of the last section goes through the primitives
// below, which return the unsigned byte total that the checksum adds up; the
// header is written last, at offset 0, into the space kept free for it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "headers/objfile.h"
#include "vic/state.h"

struct Stream;

// Opens the object named by `vic.output_name` for writing and positions it
// behind the header. 0 on success; on failure the system error is reported
// and the compile ends with "Can't open output file '%s'.".
int open_object();
// Writes all sections, the descriptions trailer and the header. 0 on
// success; a stream error ends the compile with "Write error".
int write_object();
// Closes the object stream ("Generated: '%s' Objectfile" in verbose mode).
void close_object();

// Primitives: each writes its bytes and returns their unsigned total.
uint32_t write_obj_char(Stream *stream, uint32_t value);
uint32_t write_obj_short(Stream *stream, uint32_t value);
uint32_t write_obj_long(Stream *stream, uint32_t value);
uint32_t write_obj_string(Stream *stream, const char *text);
uint32_t write_obj_block(Stream *stream, const void *bytes, size_t length);
// One symbol-table or function-table entry (attribute index and values,
// not the name); -1 and nothing written when the attributes have no entry
// in the attribute table.
int64_t write_obj_symbol(Stream *stream, const CompilerSymbol *symbol);

// The header of the object being (or last) written.
const ObjectFileHeader *vic_object_header();
// The path the object stream was opened on (the resolved logical name);
// empty before open_object.
const char *vic_object_path();

// Set by the driver: the writer and the listing report what they generated.
extern int vic_verbose;

// Where the writer finds what the code generator keeps beside the compiler
// state. Every hook may be left null: the writer then takes the exported
// functions from the function list (the object's own functions declared
// extern), a parameter's where-used number from its `number2`, and sees no
// library objects and no descriptions.
struct VicObjectSources {
    // Exported functions (section 0), in any order; the writer sorts by name.
    int (*exported_count)();
    CompilerSymbol *(*exported)(int index);
    // Argument-level where-used number of a prototype argument.
    uint16_t (*where_used_number)(const CompilerSymbol *argument);
    // Number (from 1) of the library object a function is taken from; 0 none.
    uint16_t (*dll_number)(const CompilerSymbol *function);
    // Used library objects (section 1), in DLL-number order.
    int (*dll_count)();
    const char *(*dll_name)(int index);
    // The library object's usage description, or null.
    const char *(*dll_description)();
    // The description of an exported function, or null.
    const char *(*function_description)(const CompilerSymbol *function);
};
// Installs the sources; null restores the built-in ones.
void vic_set_object_sources(const VicObjectSources *sources);
