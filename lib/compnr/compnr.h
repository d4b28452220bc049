// Company-number mapping: logical company numbers that share the rows of
// one physical company, per table, module (first 5 characters) or package
// (first 2 characters).
//
// The client reads "lib/compnr<release>" below the installation root once
// per process and names the version of what it read in a short environment
// string; a driver gets the same mapping in the SEND_COMPNR request and
// keeps the first one it is given.
//
// Invariants:
//  - a spec's pairs are consistent: a logical number maps to one physical
//    number, and no number is a logical number of one pair and a physical
//    number of another (identity pairs excepted); a file that breaks this
//    anywhere is ignored whole and every number maps to itself;
//  - numbers are 0..999 and lines at most 255 characters: anything else
//    makes the file inconsistent, never a shortened mapping.
#pragma once

#include <cstdint>

struct Stream;

inline constexpr uint16_t COMPNR_MAGIC = 0xC0DA;
inline constexpr int COMPNR_LINE_MAX = 255;
inline constexpr int COMPNR_ENV_MAX = 267;

struct CompnrPair {
    int16_t logical;
    int16_t physical;
};

// The logical numbers of one physical number (other than itself).
struct CompnrReverse {
    int16_t physical;
    uint16_t count, capacity;
    int16_t *logical;
};

struct CompnrMapping {
    uint16_t magic;
    uint16_t capacity, count;
    CompnrPair *pairs;
    uint16_t reverse_count, reverse_capacity;
    CompnrReverse *reverse;
};

// One spec (table, module or package name) and its mapping; newest first.
struct CompnrSpec {
    CompnrSpec *next;
    char name[9];
    CompnrMapping mapping;
};

// Modes of compnrAddMapping.
enum : int { COMPNR_FILE_MODE = 0, COMPNR_INHERIT_MODE = 1 };

int compnrClientInit(void);
const char *compnrGetEnv(void);
CompnrMapping *compnrGetCompnrData(const char *table);
int compnrLogicToPhysic(const CompnrMapping *mapping, int logical);
int compnrGetLogicCompnrs(const CompnrMapping *mapping, int physical, int16_t *out, int capacity);
int compnrIsPhysic(const CompnrMapping *mapping, int number);
// The physical company that holds the rows of table (8 characters) in
// logical company compnr (0..999); -1 with vdb_errno 102 for a bad table
// name, 519 for a bad company.
int vdb_get_physical_compnr(const char *table, int compnr);
// Drivers: the mapping of an environment from the shared-memory area; -1
// when the area has none for it.
int compnrInit(const char *environment);
// The area's directory exists and is valid; -1 on a wrong magic or no room.
int compnrCheckShmData(void);
// The specs kept in the area for an environment (null: none, or the area
// is not used).
const void *compnrFindInfo(const char *environment);
// A process copy of specs found by compnrFindInfo.
CompnrSpec *compnrListFromShm(const void *info);
// Copies a list into the area under the environment: 0; -1 when it cannot
// (the directory stayed busy, no room); -2 once the area was full before.
int compnrToShMemory(const char *environment, const CompnrSpec *list);
// Whether the area is used for the mapping at all (the client's setting).
void compnrSetUseShm(int on);
int compnrAddMapping(CompnrMapping *mapping, int physical, int logical, int mode);
void compnrSetInherit(CompnrSpec *list);
// Reads a mapping file's text; the list, or null with the error number 401
// (inconsistent) in *error. The reasons go to the process log, framed.
CompnrSpec *compnrClientRead(const char *text, const char *path, int *error);
int dbc_send_compnrs(Stream *out);
CompnrSpec *compnrServerRead(Stream *in, int *error);
void compnrPrintData(void);
void compnrPrintDataList(const CompnrSpec *list, void (*print)(const char *text));
// The process's mapping: the list it uses (null: every number is its own).
CompnrSpec *compnrGetList(void);
void compnrSetList(CompnrSpec *list);
void compnrFreeList(CompnrSpec *list);
// Forgets the process's mapping, so that the next lookup reads again.
void compnrReset(void);
