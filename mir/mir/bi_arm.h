// Response-time measurement built-ins: 4GL programs report transaction
// times through the ARM 2.0 programming interface of a library the VM loads
// on the first art.init (VORN_ARM_LIB, or the library "arm"), with stubs of
// its own when the library or one of its functions is missing or loading is
// switched off. The resources art_enable, art_trace and art_user steer it.
//
// Invariants: ids are 32-bit as ARM 2.0 has them; the buffers keep their
// published sizes (344 bytes of metric meta-data, 256 of metric values) and
// a metric's 32-bit number sits in the first four bytes of its 8-byte slot
// in the machine's own (little-endian) order; an argument error passes
// nothing to the library; once `art_exit` has run, every built-in is off.
#pragma once

#include <cstdint>

constexpr int ART_META_SIZE = 344;
constexpr int ART_VALUE_SIZE = 256;
constexpr int ART_MAX_METRICS = 5;

// Results of the built-ins.
enum ArtResult : int32_t {
    ART_OFF = -1000,             // switched off, or the level is not enabled
    ART_OUT_OF_RANGE = -1001,    // a type, level or status out of range
    ART_TOO_MANY = -1002,        // more than five metrics
    ART_MISSING = -1003,         // a metric type without its name or value
};

typedef int32_t (*ArtInitFunction)(char *, char *, int32_t, char *, int32_t);
typedef int32_t (*ArtGetidFunction)(int32_t, char *, char *, int32_t, char *, int32_t);
typedef int32_t (*ArtStartFunction)(int32_t, int32_t, char *, int32_t);
typedef int32_t (*ArtUpdateFunction)(int32_t, int32_t, char *, int32_t);
typedef int32_t (*ArtStopFunction)(int32_t, int32_t, int32_t, char *, int32_t);
typedef int32_t (*ArtEndFunction)(int32_t, int32_t, char *, int32_t);
typedef const char *(*ArtVersionFunction)(void);

extern ArtInitFunction art_arm_init;
extern ArtGetidFunction art_arm_getid;
extern ArtStartFunction art_arm_start;
extern ArtUpdateFunction art_arm_update;
extern ArtStopFunction art_arm_stop;
extern ArtEndFunction art_arm_end;
extern ArtVersionFunction art_arm_get_ver;

extern int32_t art_global_id;
extern int32_t art_transaction_level_enables;
extern char art_vse_description[32];

int art_init(int argc);                          // art.init(application, description, levels)
int art_define_transaction_class(int argc);      // art.define.transaction.class(name, detail, level [, type, name]...)
int art_begin_transaction(int argc);             // art.begin.transaction(class [, type, value]...)
int art_update_transaction(int argc);            // art.update.transaction(handle [, type, value]...)
int art_end_transaction(int argc);               // art.end.transaction(handle, status [, type, value]...)

// Ends the measurement (arm_end) once, at the VM's exit or emergency exit.
void art_exit(void);
