// Pack archives (".vpk"): files, directories and symbolic links below
// relative paths bundled into one file of text lines with the contents of
// regular files stored raw between them, and the pack command that packs,
// unpacks and lists them.
//
// Invariants: sizes and counts travel as 32-bit decimal numbers, so no file
// of 2 GiB or more is packed and no larger size is read; unpacking writes
// only below its target directory, never through a symbolic link, and never
// into a file it did not create itself.
#pragma once

#include <cstdint>

// Status codes of the pack command.
enum PackStatus : int {
    PACK_OK = 0,
    PACK_BAD_ARGUMENTS = 1,
    PACK_BAD_FORMAT = 2,
    PACK_READ_FAILED = 3,
    PACK_WRITE_FAILED = 4,
    PACK_CANNOT_CREATE = 5,
    PACK_CANNOT_ACCESS = 6,
    PACK_WOULD_OVERWRITE = 7,
    PACK_NO_MEMORY = 8,
    PACK_NO_CWD = 9,
    PACK_LINK_FAILED = 10,
    PACK_CONTENT_FAILED = 11,
};

// One element of a tree to pack: kind 'd' directory, 'f' file, 's' link.
struct PackElement {
    char *path;
    uint32_t size;
    char kind;
};

constexpr int PACK_MAX_INPUTS = 32;
constexpr int PACK_VERSION = 2;

// Runs one pack command ("-p -i path... -o archive.vpk", "-u -i archive.vpk
// [-o dir] [-f]", "-l -i archive.vpk"); returns a PackStatus. One command
// per process.
int parse_vpack_arguments(int argc, char **argv);
// Appends an input path: 0, or -1 after a message (too many, or the same as
// the one before).
int AddArgToArray(const char *path);
// The message of a status code on standard error (flag 1: a line feed
// before it, 2: after it).
void PrintError(int code, int flags, const char *path);
