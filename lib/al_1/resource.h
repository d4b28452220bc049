// Resources: the named settings of a program.
//
// A module declares its settings in an array of ResourceDescriptor records
// (name, variable, type, default text, overriding environment variable) and
// registers it with al_add_resources. Resource files ("name: value" lines,
// optionally prefixed by a program class) then set them by name, an
// environment variable may override a resource and receive it, command
// strings change resources at run time, and the current text of any resource
// can be asked for by name.
//
// Invariants: at most RES_MAX_ARRAYS arrays are registered, for the life of
// the process (a specified load only hides the others while it runs); the
// table of undefined resources always ends with an empty entry.
#pragma once

#include <cstdint>

#include "lib/al_1/debug.h"

// Flag word of a descriptor. The type is the word masked with RES_TYPE_MASK.
enum ResourceFlags : uint32_t {
    RES_CHAR = 0x01,          // char: first character
    RES_SHORT = 0x02,         // int16_t
    RES_INT = 0x04,           // int32_t
    RES_LONG = 0x08,          // long integer, 32 bits in this system (int32_t)
    RES_FLOAT = 0x10,         // float, through vorn_atof
    RES_DOUBLE = 0x20,        // double, through vorn_atof
    RES_ARRAY = 0x40,         // char[size]: at most size - 1 characters
    RES_STRING = 0x80,        // char *: a freeable copy (the previous one is kept)
    RES_SETFUN = 0x100,       // stored by the set function
    RES_BYTE = 0x200,         // unsigned char holding a number
    RES_OCTAL = 0x400,        // integer written in octal
    RES_HEX = 0x800,          // integer written in hexadecimal
    RES_RAW = 0x1000,         // no escape decoding
    RES_ENV = 0x2000,         // environment may override / receive it
    RES_CHANGED = 0x4000,     // state: set from a text other than its default
    RES_MUTABLE = 0x8000,     // state: may be changed at run time
    RES_RESERVED = 0x10000,   // free slot for al_addres_reserved
    RES_EXPORT = 0x20000,     // export on every setting
    RES_EXPORT_CHANGED = 0x40000,  // export on settings that make it changed
    RES_EXPORTED_DEFAULT = 0x80000,  // state: the exported variable holds our default
    RES_TYPE_MASK = 0x2ff,
};

struct ResourceDescriptor;

// Called instead of storing when RES_SETFUN is set and functions are allowed;
// does the storing itself. 0 on success, negative on failure.
typedef int (*ResourceSetFunction)(ResourceDescriptor *descriptor, const char *text);
// Called after every successful change at run time; negative fails the change.
typedef int (*ResourceChangeFunction)(void);

// One setting; a descriptor with an empty (or null) name ends an array.
// Fields left out of a designated initialiser are null or 0.
struct ResourceDescriptor {
    const char *name = nullptr;
    void *address = nullptr;              // the variable that receives the value
    uint32_t flags = 0;                   // ResourceFlags
    int size = 0;                         // bytes of a RES_ARRAY variable
    const char *default_text = nullptr;   // or null for none
    ResourceSetFunction set_function = nullptr;
    const char *env_name = nullptr;       // null: name in upper case; "": none
    ResourceChangeFunction change_function = nullptr;  // installed by al_setres_mutfun
};

enum { RES_MAX_ARRAYS = 5 };

// The registered arrays and the table of undefined resources (names met in a
// file read by al_loadres that no registered array declares).
struct ResourceTable {
    ResourceDescriptor *added_resources[RES_MAX_ARRAYS];
    ResourceDescriptor *undef_resources;   // ends with an empty entry
    int undef_capacity;                    // entries of undef_resources
    int AllowUndefResources;               // set only while al_loadres reads
};

// Registers an array and sets its unchanged resources that have a default.
// 0, or -1 when all slots are taken.
int al_add_resources(ResourceDescriptor *array);
// Copies a descriptor into the first reserved free slot; 0 or -1.
int al_addres_reserved(const ResourceDescriptor *descriptor, ResourceDescriptor *array);
// Makes a resource changeable at run time and installs its change function.
int al_setres_mutfun(const char *name, ResourceChangeFunction function, ResourceDescriptor *array);

// Loads a resource file ('@' prefix: path as it stands, else below $VSE).
// Number of lines set, or -1 (program name unknown, file not openable).
int al_load_specified_res(const char *path, ResourceDescriptor *array);
// al_load_specified_res(path, null) with undefined resources allowed.
int al_loadres(const char *path);

int al_setres_by_name(const char *name, const char *text, int functions);
int al_setres(ResourceDescriptor *descriptor, const char *text, int functions);

// Current value of a resource as text in `out`: 1, or -1 when unknown.
int al_getres_by_name(const char *name, char *out);

// Run-time changes: "NAME=value NAME+bits NAME-bits ..."; 0, or -1 when an
// item failed.
int al_updreses_by_comstring(const char *commands, ResourceDescriptor *array);

// Writes every registered resource with its default, as a resource file, to
// standard error.
void al_dump_res(void);

// The class of a program name: '.' and '*' dropped, capitals made small.
char *cvt_class_name(char *out, const char *program);
