// Compression and decompression of files in the .Z format (LZW with code
// widths growing from 9 bits to a maximum of 9..16, block mode with the
// clear code 256 and an adaptive reset when the compression ratio drops).
//
// `parse_compress_arguments` turns a command line into a flag word, an
// action word and a file list; `process_compress_filelist` compresses or
// decompresses each file (or standard input to standard output) and replaces
// the file by its other form with the same permissions, owner and times.
// All file input and output goes through the buffered streams, so logical
// and remote names work too.
//
// Invariants: the code tables live only during one `process_compress_filelist`
// call; the name of the output file in progress is empty between files (a
// signal handler may remove the file it names).
#pragma once

#include <cstdint>

// CompressFlags: one 32-bit word shared by parsing, header, coder, decoder.
enum CompressFlags : uint32_t {
    COMPRESS_MAXBITS = 0x3F,    // maximum code width, 9..16 (default 16)
    COMPRESS_FORCE = 0x40,      // overwrite without asking, keep larger output
    COMPRESS_BLOCK = 0x80,      // block mode: the coder may emit the clear code
    COMPRESS_STATS = 0x100,     // statistics on standard error
    COMPRESS_NOHEADER = 0x200,  // neither write nor read the three header bytes
    COMPRESS_STDOUT = 0x400,    // write to standard output, keep the input
    COMPRESS_DEBUG = 0x800,     // debug output on standard error
};

// CompressActions
enum CompressActions : uint32_t {
    COMPRESS_ACTION_DECOMPRESS = 1,
    COMPRESS_ACTION_VERSION = 2,
    COMPRESS_ACTION_USAGE = 4,
};

// Result codes of process_compress_filelist.
enum CompressResult : int {
    COMPRESS_OK = 0,
    COMPRESS_NOT_SMALLER = 2,   // output not smaller than input (not forced)
    COMPRESS_HAS_Z = 3,         // file to compress already ends in ".Z"
    COMPRESS_NO_Z = 4,          // file to decompress does not end in ".Z"
    COMPRESS_OPEN_INPUT = 5,    // name expansion or opening an input failed
    COMPRESS_OUTPUT = 7,        // opening or writing the output failed
    COMPRESS_NOT_Z = 8,         // not in compressed format, or read error
    COMPRESS_TOO_WIDE = 9,      // header names a width above 16
    COMPRESS_DECLINED = 10,     // the user declined to overwrite
    COMPRESS_NOT_REGULAR = 12,  // status not readable or not a regular file
    COMPRESS_LINKS = 13,        // the input has other hard links
    COMPRESS_CORRUPT = 14,      // corrupt compressed input
};

// Answer 'y'/'Y' to overwrite output_name, 'n'/'N' to skip the file.
typedef int (*CompressAskFunction)(const char *output_name);

// When positive it fixes the buffer size of input streams.
extern int32_t compress_iobuf_size;

// 0, or 1 with an error text in message (at least 256 bytes). file_list has
// room for argc entries and stays null-terminated.
int parse_compress_arguments(int argc, char **argv, char **file_list, uint32_t *flags,
                             uint32_t *actions, char *message);
// Processes each name in order and stops at the first non-zero result; an
// empty list filters standard input to standard output.
int process_compress_filelist(char **file_list, uint32_t flags, uint32_t actions,
                              CompressAskFunction ask);
// Name of the output file in progress, or null.
const char *get_ofile(void);
