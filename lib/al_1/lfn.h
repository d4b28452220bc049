// Logical file names and file-device tables.
//
// A logical file name names a component by kind and name ("F_OBJ:order",
// "{package=std}F_FORM:custom", "F_AUD:cust") or is a path with ${NAME}
// references; this module turns it into candidate paths, one per call of
// _explode_fname, using the file-device tables of the installation
// ("lib/fd<release>.<combination>", "lib/auditdef<release>",
// "lib/isamdef<release>").
//
// Invariants: tables are loaded on first use and kept for the process;
// find_path keeps one module-wide cursor into the chosen directory list, so
// one iteration must finish its attempts before another starts.
#pragma once

#include <cstddef>

// Kinds of component (bits of explode_list).
enum : int {
    F_OBJ = 0x01,   // compiled objects
    F_FORM = 0x02,  // forms
    F_MENU = 0x04,  // menus
    F_BRDD = 0x08,  // data-dictionary dumps
    F_SRC = 0x10,   // 4GL sources
    F_AUD = 0x20,   // audit files
    F_TABL = 0x40,  // ISAM table files
};

struct ExplodeKind {
    const char *name;
    int bit;
    int length;
};
extern const ExplodeKind explode_list[7];

// One (directory list, key) pair of a table; sorted by key.
struct FileDeviceItem {
    char *dirs;  // ':'-separated directories
    char *key;   // name pattern, "{user}" prefix, "|ccc" company suffix
};

struct FileDeviceTable {
    FileDeviceItem *items;
    int count;               // -1 while unloaded or after a failed load
    char host[32];           // host part when the table file lives elsewhere
    char combination[32];    // package-combination name of the table
    int loaded;              // set once read
    FileDeviceTable *next;   // next loaded table
};

// Option flags of an explode state.
enum : int {
    EXPLODE_STARTED = 0x01,
    EXPLODE_NOLOG = 0x02,
    EXPLODE_NOFDLOG = 0x04,
    EXPLODE_NOSYSLOG = 0x08,
};

enum : int { EXPLODE_PATH_MAX = 256 };

// Iteration state of _explode_fname; zero it before the first call and keep
// it between calls.
struct ExplodeState {
    int in_progress;        // the current alternative has started
    int attempt;            // attempt counter of the current alternative
    int tried;              // the current attempt has been made
    int had_kind;           // some alternative named a kind
    int options;            // EXPLODE_* flags; 0 before the first call
    int kind;               // matched kind, 0 for a path
    const char *current;    // the current alternative inside the name
    char last[EXPLODE_PATH_MAX];  // last candidate produced
    FileDeviceTable *table; // table in use
    int company;            // from {cnum=}, else the user's
    char combination[32];   // from {package=}
    char host[32];          // host part of the current alternative
    int text_offset;        // where the component name starts in it
};

// The next candidate path of name into out (at least EXPLODE_PATH_MAX
// bytes): 1, or 0 when there is none or done is true.
int _explode_fname(const char *caller, const char *name, char *out, int done, ExplodeState *state);
// The candidate of one attempt (1-based) of one kind: 1 or 0.
int explode_name(FileDeviceTable *table, const char *name, char *out, int kind, int attempt,
                 int company, const char *host);

FileDeviceTable *load_filedev(FileDeviceTable *head, const char *combination);
FileDeviceTable *load_auditdev(FileDeviceTable *head, const char *file);
int init_filepath(FileDeviceTable *table, const char *path, int definition_format, int no_remote);

int find_path(const char *name, char *out, int attempt, FileDeviceTable *table, int company);
int init_path(const char *name, FileDeviceTable *table, int company);
FileDeviceItem *path_node(const char *key);
int compar(const void *a, const void *b);

// Copies path with ${NAME} references replaced into out (at least
// EXPLODE_PATH_MAX bytes): 1, or 0 with out empty when a reference cannot
// be resolved or the result would not fit.
int expand_fname(const char *path, char *out);
int expand_fname_ex(const char *path, char *out, int mode);
int _expand_fname(const char *path, char *out, int mode);

int explode_aname(const char *table_name, char *out, int company);
int explode_tname(const char *table_name, char *out);
