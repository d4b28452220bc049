// The response-time measurement built-ins (see bi_arm.h).
#include "mir/mir/bi_arm.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/al_1/base.h"
#include "lib/al_1/shlib.h"
#include "lib/hal/hal.h"
#include "mir/mir/process.h"
#include "mir/mir/value.h"
#include "mir/mir/vmres.h"
#include "mir/mir/vshell.h"

// Lets 4GL programs report transactions to an ARM library through six function pointers, which
// lead either to the loaded library or to internal stubs. art_init chooses the target and stores
// the application id, the enabled levels and the description that the later built-ins use, so it
// has to run first. A class id from art_define_transaction_class goes into art_begin_transaction,
// whose handle goes into update and end. These built-ins pack their metric arguments into a
// fixed-layout buffer, trace the call and return the ARM answer or an ART error code. art_exit
// ends the application and clears art_enable, which turns the built-ins off.
int32_t art_global_id = -1;
int32_t art_transaction_level_enables = 0;
char art_vse_description[32];

// ---------------------------------------------------------------- tracing

static bool art_tracing(void) { return (art_trace & (1 | 2)) != 0; }
// Bit 2 alone turns on the trace text as well as the dump; bit 1 gives the text only. Bit 4 is
// separate: it makes art_init choose the stubs.
static bool art_dumping(void) { return (art_trace & 2) != 0; }

// The attribute lets the compiler check the arguments against the format. It stands on a
// declaration of its own because GCC does not accept it after the parameter list of a definition.
static void art_trace_text(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void art_trace_text(const char *format, ...)
{
    if (!art_tracing()) return;
    char text[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // The finished text goes through "%s", so a percent sign in a traced name is not read as a
    // format.
    vsh_mesg("%s", text);
}

// One line per 16 bytes: offset, the bytes in hexadecimal, the printable ones.
static void art_hex_dump(const unsigned char *data, int size)
{
    for (int at = 0; at < size; at += 16) {
        std::string line = "\t";
        char piece[8];
        std::snprintf(piece, sizeof piece, "%04X ", at);
        line += piece;
        for (int i = 0; i < 16; i++) {
            if (at + i < size) {
                std::snprintf(piece, sizeof piece, "%02X ", data[at + i]);
                line += piece;
            } else {
                // Blanks as wide as one byte keep the printable column aligned on a short last
                // row: 20 bytes give a second row of 4 bytes and 12 such gaps.
                line += "   ";
            }
        }
        for (int i = 0; i < 16 && at + i < size; i++) line += std::isprint(data[at + i]) ? char(data[at + i]) : '.';
        line += "\n";
        vsh_mesg("%s", line.c_str());
    }
}

// Describes the flags and buffer arguments of the ARM call being traced. The flags are printed as
// 0 because the calls here pass 0; a null buffer shows its pointer and size but no dump.
static void art_trace_buffer(const char *data, int size)
{
    art_trace_text("\tflags              = %08x\n", 0);
    art_trace_text("\tdata pointer       = %p\n", static_cast<const void *>(data));
    art_trace_text("\tdata size          = %d\n", size);
    if (art_dumping() && data) art_hex_dump(reinterpret_cast<const unsigned char *>(data), size);
}

// ---------------------------------------------------------------- stubs

static int32_t art_stub_applications = 1, art_stub_classes = 1, art_stub_transactions = 1;

// The stub ids nest, so a trace shows what belongs together: the first application is 10000000,
// its first class 10010000 and the first transaction of that 10010001 (hexadecimal). Without
// tracing the answer is -1, which makes art_init return 0 and the class and start stubs refuse
// too.
static int32_t art_stub_init(char *, char *, int32_t, char *, int32_t)
{
    if (!art_tracing()) return -1;
    return int32_t(uint32_t(art_stub_applications++) << 28);
}
static int32_t art_stub_getid(int32_t application, char *, char *, int32_t, char *, int32_t)
{
    if (!art_tracing() || application < 0) return -1;
    return int32_t((uint32_t(art_stub_classes++) << 16) | uint32_t(application));
}
static int32_t art_stub_start(int32_t class_id, int32_t, char *, int32_t)
{
    if (!art_tracing() || class_id < 0) return -1;
    return class_id | art_stub_transactions++;
}
// Update and stop hand the handle back unchanged, so a refused start (-1) stays -1 through the
// whole transaction.
static int32_t art_stub_update(int32_t handle, int32_t, char *, int32_t) { return handle; }
static int32_t art_stub_stop(int32_t handle, int32_t, int32_t, char *, int32_t) { return handle; }
static int32_t art_stub_end(int32_t application, int32_t, char *, int32_t) { return application >= 0 ? 0 : -1; }
static const char *art_stub_version(void) { return "Vorn internal ARM tracing stubs binded"; }
static const char *art_no_version(void) { return "ARM shared library loaded, but no version function"; }

// The pointers start on the stubs, so a call made before art_init has a target instead of null.
ArtInitFunction art_arm_init = art_stub_init;
ArtGetidFunction art_arm_getid = art_stub_getid;
ArtStartFunction art_arm_start = art_stub_start;
ArtUpdateFunction art_arm_update = art_stub_update;
ArtStopFunction art_arm_stop = art_stub_stop;
ArtEndFunction art_arm_end = art_stub_end;
ArtVersionFunction art_arm_get_ver = art_stub_version;

// Resets all seven pointers, since an earlier art_init may have bound the library.
static void art_bind_stubs(void)
{
    art_arm_init = art_stub_init;
    art_arm_getid = art_stub_getid;
    art_arm_start = art_stub_start;
    art_arm_update = art_stub_update;
    art_arm_stop = art_stub_stop;
    art_arm_end = art_stub_end;
    art_arm_get_ver = art_stub_version;
}

// ---------------------------------------------------------------- the exit

static bool art_exit_registered;

// Adapts art_exit to the int parameter of an emergency handler.
static void art_exit_at_emergency(int) { art_exit(); }

void art_exit(void)
{
    // art_exit can be reached both as an emergency handler and from atexit. Clearing art_enable at
    // the end makes the second run return here, so arm_end is called once.
    if (!art_enable) return;
    art_trace_text("arm_end called (time stamp %ld ms)\n", long(HAL_mtime()));
    art_trace_text("\tapplication id     = %08x (%d)\n", unsigned(art_global_id), art_global_id);
    art_trace_buffer(nullptr, 0);
    int32_t result = art_arm_end(art_global_id, 0, nullptr, 0);
    art_trace_text("\treturned           = %08x\n\n", unsigned(result));
    art_enable = 0;
}

// Loads the library and binds its six functions; false (nothing bound) when
// the library or one of them is missing.
static bool art_bind_library(void)
{
    SharedLibrary library = sxl_open("arm", "VORN_ARM_LIB");
    if (!library) return false;
    // The addresses are collected first and assigned only when all six are found, so a failed load
    // never leaves a mixture of library and earlier functions.
    void *found[6];
    static const char *const names[6] = {"arm_init", "arm_getid", "arm_start", "arm_update", "arm_stop", "arm_end"};
    for (int i = 0; i < 6; i++) {
        found[i] = sxl_sym(library, names[i]);
        if (!found[i]) {
            sxl_close(library);
            return false;
        }
    }
    art_arm_init = reinterpret_cast<ArtInitFunction>(found[0]);
    art_arm_getid = reinterpret_cast<ArtGetidFunction>(found[1]);
    art_arm_start = reinterpret_cast<ArtStartFunction>(found[2]);
    art_arm_update = reinterpret_cast<ArtUpdateFunction>(found[3]);
    art_arm_stop = reinterpret_cast<ArtStopFunction>(found[4]);
    art_arm_end = reinterpret_cast<ArtEndFunction>(found[5]);
    // The version function is optional, and its text is used only in a trace line, so it is looked
    // up only while tracing.
    void *version = art_tracing() ? sxl_trysym(library, "arm_get_version") : nullptr;
    art_arm_get_ver = version ? reinterpret_cast<ArtVersionFunction>(version) : art_no_version;
    // The library stays open on success, because the pointers lead into it.
    return true;
}

// ---------------------------------------------------------------- arguments

static int art_result(int32_t value)
{
    vm_result_long(value);
    return 1;
}

// Reads argument k as text of at most max bytes. The string is cut at its first zero byte, so
// size() is the text length, and data() gives the writable pointer that the ARM functions take.
static std::string art_text(int k, int max)
{
    std::string buffer(size_t(max) + 1, '\0');
    _get_sval(vm_arg(k), buffer.data(), max + 1, 1 | 2);
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

// Copies the bytes in native order; memcpy is used because a char buffer promises no alignment for
// an int32_t.
static void art_put32(char *at, int32_t value) { std::memcpy(at, &value, sizeof value); }

// The presence bit of metric k (1..7) in byte 5: bit 7 for metric 1 down to bit 1 for metric 7.
static void art_present(char *buffer, int k) { buffer[5] = char(uint8_t(buffer[5]) | uint8_t(1u << (8 - k))); }

static void art_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Messages appear only while tracing; otherwise the program learns of an error from the returned
// code alone.
static void art_error(const char *format, ...)
{
    if (!art_tracing()) return;
    char text[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    vsh_mesg("%s", text);
}

// The 4GL metric codes 1..4 and the ARM types of their definitions.
static const int32_t art_arm_types[5] = {0, 1, 4, 7, 9};

// The meta-data buffer from the (type, name) pairs from argument `first` on.
static int32_t art_gather_metric_types(char *buffer, int first, int argc)
{
    // Zeroing leaves unused metrics without a type or presence bit, and supplies the terminators
    // of the names copied below without one.
    std::memset(buffer, 0, ART_META_SIZE);
    int metric = 0;
    for (int k = first; k <= argc; k += 2, metric++) {
        const int number = metric + 1;
        if (metric >= ART_MAX_METRICS) {
            art_error("ART Error: %s() maximumof %d metrics exceeded\n", "art_define_transaction_class", ART_MAX_METRICS);
            return ART_TOO_MANY;
        }
        const int32_t type = get_lval(vm_arg(k));
        // Unlike in the value buffer, 0 cannot skip a metric here: each definition needs a type
        // and a name.
        if (type == 0) {
            art_error("ART Error: %s() ART.SKIP is no definition type for metric %d.\n", "art_define_transaction_class",
                      number);
            return ART_OUT_OF_RANGE;
        }
        if (k + 1 > argc) {
            art_error("ART Error: %s() no name supplied for metric %d.\n", "art_define_transaction_class", number);
            return ART_MISSING;
        }
        if (type < 1 || type > 4) {
            art_error("ART Error: %s() metric type %d out of range\n", "art_define_transaction_class", type);
            return ART_OUT_OF_RANGE;
        }
        // Each definition takes 48 bytes from byte 8 on: 4 for the type, 44 for the name. The
        // third metric (index 2) has its type at byte 104 and its name at 108.
        art_put32(buffer + 8 + 48 * metric, art_arm_types[type]);
        // 43 bytes leave room for a zero byte at the end of the 44-byte name.
        std::string name = art_text(k + 1, 43);
        std::memcpy(buffer + 12 + 48 * metric, name.data(), name.size());
        art_present(buffer, number);
    }
    // Slots 6 and 7 are filled by the system, not from arguments, so ART_MAX_METRICS must not
    // exceed 5. The value buffer puts the company and the description in the same two places.
    art_put32(buffer + 8 + 48 * 5, 9);
    std::memcpy(buffer + 12 + 48 * 5, "Company number", 14);
    art_put32(buffer + 8 + 48 * 6, 10);
    std::memcpy(buffer + 12 + 48 * 6, "VSE description", 15);
    // With two metrics from the program, byte 5 becomes C6 in hexadecimal: 80 and 40 for theirs,
    // 04 and 02 for these.
    art_present(buffer, 6);
    art_present(buffer, 7);
    art_put32(buffer, 101);
    return 0;
}

// The value buffer from the (type, value) pairs from argument `first` on.
// A skip code (0) takes no value: its metric stays absent and the next pair
// fills the next metric.
static int32_t art_gather_metric_values(char *buffer, int first, int argc, const char *function)
{
    std::memset(buffer, 0, ART_VALUE_SIZE);
    int metric = 0;
    // The loop step advances only the metric, because a skip uses one argument and a pair two. The
    // arguments 1, 10, 0, 2, 20 put 10 at byte 8, leave metric 2 absent and put 20 at byte 24;
    // byte 5 ends as A6 in hexadecimal.
    for (int k = first; k <= argc; metric++) {
        const int number = metric + 1;
        if (metric >= ART_MAX_METRICS) {
            art_error("ART Error: %s() maximum of %d metrics exceeded\n", function, ART_MAX_METRICS);
            return ART_TOO_MANY;
        }
        const int32_t type = get_lval(vm_arg(k));
        if (type == 0) {
            k += 1;
            continue;
        }
        if (k + 1 > argc) {
            art_error("ART Error: %s() no value supplied for metric %d\n", function, number);
            return ART_MISSING;
        }
        char *slot = buffer + 8 + 8 * metric;
        // Types 1 to 3 fill the first four bytes of the eight-byte slot; the other four stay zero.
        if (type >= 1 && type <= 3) {
            art_put32(slot, get_lval(vm_arg(k + 1)));
        } else if (type == 4) {
            char text[9];
            // A text fills the slot with blanks and gets no terminator there: "ab" is stored with
            // six blanks after it.
            std::snprintf(text, sizeof text, "%-*.*s", 8, 8, art_text(k + 1, 8).c_str());
            std::memcpy(slot, text, 8);
        } else {
            art_error("ART Error: %s() metric type %d out of range\n", function, type);
            return ART_OUT_OF_RANGE;
        }
        art_present(buffer, number);
        k += 2;
    }
    // At least three digits, left-aligned and blank-padded to eight.
    char digits[16], company[24];
    // Company 7 becomes "007" and five blanks; without a process header the number is 0, giving
    // "000".
    std::snprintf(digits, sizeof digits, "%.3d", proces_header ? int(proces_header->company) : 0);
    std::snprintf(company, sizeof company, "%-8.8s", digits);
    std::memcpy(buffer + 48, company, 8);
    char description[40];
    std::snprintf(description, sizeof description, "%-*.*s", 32, 32, art_vse_description);
    // Bytes 56 to 87 hold the description, four slots wide, so ART_VALUE_SIZE must be at least 88.
    // The stored text has at most 31 characters, so the last byte is a blank.
    std::memcpy(buffer + 56, description, 32);
    art_present(buffer, 6);
    art_present(buffer, 7);
    art_put32(buffer, 1);
    return 0;
}

// ---------------------------------------------------------------- the built-ins

int art_init(int argc)
{
    // Answers 0 when disabled, the same as for a failed arm_init, while the other built-ins answer
    // ART_OFF.
    if (!art_enable) return art_result(0);
    if (!(art_trace & 4) && art_bind_library()) {
        // The handlers are registered once, however often art_init runs, and only after the
        // library was bound.
        if (!art_exit_registered) {
            art_exit_registered = true;
            std::atexit(art_exit);
            add_emergency(art_exit_at_emergency, 0);
        }
    } else {
        art_bind_stubs();
    }
    std::string application = argc >= 1 ? art_text(1, 255) : "";
    std::string description = argc >= 2 ? art_text(2, 255) : "";
    const int32_t levels = argc >= 3 ? get_lval(vm_arg(3)) : 0;
    // Refuses any bit outside 0..3, negative values included. The functions are already bound by
    // then, but the levels and the application id keep their earlier values.
    if (levels & ~3) {
        art_error("ART Error: art.init()enabled.levels out of range (%d)\n", levels);
        return art_result(ART_OUT_OF_RANGE);
    }
    art_transaction_level_enables = levels;
    art_trace_text("arm loaded: %s\n", art_arm_get_ver());
    art_trace_text("arm_init called (time stamp %ld ms)\n", long(HAL_mtime()));
    art_trace_text("\tapplication name   = %s\n", application.c_str());
    art_trace_text("\tuser name          = %s\n", art_user ? art_user : "");
    art_trace_buffer(nullptr, 0);
    // A copy, because the init function takes a writable char pointer.
    std::string user = art_user ? art_user : "";
    art_global_id = art_arm_init(application.data(), user.data(), 0, nullptr, 0);
    art_trace_text("\treturned global id = %08x\n\n", unsigned(art_global_id));
    std::snprintf(art_vse_description, sizeof art_vse_description, "%.31s", description.c_str());
    // The program gets only 1 or 0; the id itself stays in art_global_id for the calls that need
    // it.
    return art_result(art_global_id >= 0 ? 1 : 0);
}

int art_define_transaction_class(int argc)
{
    if (!art_enable) return art_result(ART_OFF);
    const int32_t level = argc >= 3 ? get_lval(vm_arg(3)) : 0;
    if (level < 0 || level > 3) {
        art_error("ART Error: art_define_transaction_class()enabled.levels out of range (%d)\n", level);
        return art_result(ART_OUT_OF_RANGE);
    }
    std::string name = argc >= 1 ? art_text(1, 255) : "";
    // The levels are bit masks: a class of level 2 is ignored when only 1 is enabled, while level
    // 3 passes. A missing level counts as 0 and is always ignored.
    if (!(level & art_transaction_level_enables)) {
        art_error("ART Warning: art_define_transaction_class() transaction '%s' ignored (Trans.level not active)\n",
                  name.c_str());
        return art_result(ART_OFF);
    }
    char buffer[ART_META_SIZE];
    // The pairs start at argument 4, after name, detail and level. A faulty pair returns its code
    // before the ARM function is called.
    int32_t error = art_gather_metric_types(buffer, 4, argc);
    if (error) return art_result(error);
    std::string detail = argc >= 2 ? art_text(2, 255) : "";
    art_trace_text("arm_getid called (time stamp %ld ms)\n", long(HAL_mtime()));
    art_trace_text("\tapplication id     = %08x (%d)\n", unsigned(art_global_id), art_global_id);
    art_trace_text("\ttransaction name   = %s\n", name.c_str());
    art_trace_text("\ttransaction detail = %s\n", detail.c_str());
    art_trace_buffer(buffer, ART_META_SIZE);
    int32_t id = art_arm_getid(art_global_id, name.data(), detail.data(), 0, buffer, ART_META_SIZE);
    art_trace_text("\treturned class id  = %08x\n\n", unsigned(id));
    return art_result(id);
}

int art_begin_transaction(int argc)
{
    if (!art_enable) return art_result(ART_OFF);
    // A missing class id becomes -1, which the start stub refuses.
    const int32_t class_id = argc >= 1 ? get_lval(vm_arg(1)) : -1;
    char buffer[ART_VALUE_SIZE];
    // The buffer is passed even without pairs, since it then still carries the company and the
    // description.
    int32_t error = art_gather_metric_values(buffer, 2, argc, "art.begin.transaction");
    if (error) return art_result(error);
    art_trace_text("arm_start called (time stamp %ld ms)\n", long(HAL_mtime()));
    art_trace_text("\tclass id           = %08x (%d)\n", unsigned(class_id), class_id);
    art_trace_buffer(buffer, ART_VALUE_SIZE);
    int32_t handle = art_arm_start(class_id, 0, buffer, ART_VALUE_SIZE);
    art_trace_text("\treturned trans id  = %08x\n\n", unsigned(handle));
    return art_result(handle);
}

int art_update_transaction(int argc)
{
    if (!art_enable) return art_result(ART_OFF);
    const int32_t handle = argc >= 1 ? get_lval(vm_arg(1)) : -1;
    char buffer[ART_VALUE_SIZE];
    int32_t error = art_gather_metric_values(buffer, 2, argc, "art.update.transaction");
    if (error) return art_result(error);
    art_trace_text("arm_update called (time stamp %ld ms)\n", long(HAL_mtime()));
    art_trace_text("\tapplication id     = %08x (%d)\n", unsigned(handle), handle);
    art_trace_buffer(buffer, ART_VALUE_SIZE);
    int32_t result = art_arm_update(handle, 0, buffer, ART_VALUE_SIZE);
    art_trace_text("\treturned           = %08x\n\n", unsigned(result));
    return art_result(result);
}

int art_end_transaction(int argc)
{
    if (!art_enable) return art_result(ART_OFF);
    const int32_t handle = argc >= 1 ? get_lval(vm_arg(1)) : -1;
    const int32_t status = argc >= 2 ? get_lval(vm_arg(2)) : 0;
    // The status is checked before the metrics are read, so a wrong one returns without arm_stop
    // being called and the transaction is not ended.
    if (status < 0 || status > 2) {
        art_error("ART Error: art.end.transaction()trans.status out of range (%d)\n", status);
        return art_result(ART_OUT_OF_RANGE);
    }
    char buffer[ART_VALUE_SIZE];
    // The pairs start at argument 3 here, because argument 2 is the status.
    int32_t error = art_gather_metric_values(buffer, 3, argc, "art.end.transaction");
    if (error) return art_result(error);
    art_trace_text("arm_stop called (time stamp %ld ms)\n", long(HAL_mtime()));
    art_trace_text("\tapplication id     = %08x (%d)\n", unsigned(handle), handle);
    art_trace_buffer(buffer, ART_VALUE_SIZE);
    int32_t result = art_arm_stop(handle, status, 0, buffer, ART_VALUE_SIZE);
    art_trace_text("\treturned           = %08x\n\n", unsigned(result));
    return art_result(result);
}
