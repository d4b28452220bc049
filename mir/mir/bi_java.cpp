// The java built-ins: queue operations for 4GL processes and the calls of
// static Java methods through the request and return queues.
//
// A call that wants a result puts its request, then sleeps its process with
// the repeat bit (CPU_ENTRY) and the Java-wait marker (RE_ENTRY); the return
// queue's listener wakes it when its result is first, and the repeated call
// takes it. A put into a full limited queue likewise repeats the call later
// instead of blocking the VM thread, on which every process runs.
#include "mir/mir/bi_java.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <vector>

#include "lib/al_1/debug.h"
#include "lib/mb/zss_unicode.h"
#include "mir/mir/builtin.h"
#include "mir/mir/interp.h"
#include "mir/mir/java_fun.h"
#include "mir/mir/java_integr.h"
#include "mir/mir/process.h"
#include "mir/mir/sched.h"
#include "mir/mir/value.h"

static bool bj_debug_on() { return (DEBUG_LEVEL & JAVA_DEBUG_FLAG) != 0; }

// The arguments are evaluated only while the Java debug bit is set, so they must have no side
// effects the code relies on. The do-while makes a call a single statement, usable in an if
// without braces.
#define BJ_DEBUG(...)                             \
    do {                                          \
        if (bj_debug_on()) jsh_mesg(__VA_ARGS__); \
    } while (0)

static int bj_long(int32_t value)
{
    vm_result_long(value);
    return BI_LONG;
}

// Null stands for an absent cell as well as an unknown queue id. Callers test argc first, so k
// always names a passed argument.
static JavaQueue *bj_queue(int k)
{
    VmValueCell *cell = vm_arg(k);
    return cell ? javaQueueByQueueId(get_lval(cell)) : nullptr;
}

// Copies at most max bytes and stops at the first zero byte. A longer text is cut without an
// error: 2000 bytes with max 1023 give 1023. An absent or unreadable cell gives the empty text.
static std::string bj_text(VmValueCell *cell, size_t max)
{
    char *text = nullptr;
    int length = 0;
    if (!cell || get_sval(cell, &text, &length, 0) < 0 || !text || length <= 0) return {};
    size_t n = size_t(length) < max ? size_t(length) : max;
    const void *nul = std::memchr(text, 0, n);
    if (nul) n = size_t(static_cast<const char *>(nul) - text);
    return std::string(text, n);
}

// A negative answer from the JVM check is passed on unchanged; -4 means that no queue could be
// made.
int java_new_queue(int)
{
    int rc = checkForJvmIsRunning();
    if (rc < 0) return bj_long(rc);
    JavaQueue *q = newJavaQueue(proces_header);
    return bj_long(q ? q->id : -4);
}

// A missing argument is looked up as id 0. The program gets -4 for an unknown queue and -5 when
// the queue exists but cannot be destroyed.
int java_destroy_queue(int argc)
{
    int32_t id = argc >= 1 ? get_lval(vm_arg(1)) : 0;
    JavaQueue *q = javaQueueByQueueId(id);
    if (!q) {
        BJ_DEBUG("Specified queue %d not found", int(id));
        return bj_long(-4);
    }
    if (destroyJavaQueue(q) < 0) {
        BJ_DEBUG("Unable to destroy queue %d", int(id));
        return bj_long(-5);
    }
    return bj_long(0);
}

int java_install_listener(int argc)
{
    JavaQueue *q = argc >= 1 ? bj_queue(1) : nullptr;
    if (!q) return bj_long(-4);
    // Without a second argument the owner value is 1.
    int owner = argc >= 2 ? get_lval(vm_arg(2)) : 1;
    return bj_long(installVvmListenerOnJavaQueue(q, proces_header, owner, 1) < 0 ? -5 : 0);
}

int java_uninstall_listener(int argc)
{
    JavaQueue *q = argc >= 1 ? bj_queue(1) : nullptr;
    if (!q) return bj_long(-4);
    return bj_long(uninstallVvmListenerOnJavaQueue(q, proces_header) < 0 ? -5 : 0);
}

// The put waits for room by running again later: only its process waits.
static int bj_repeat_later(void)
{
    // CPU_ENTRY makes the built-in run again from its start, so nothing may have been queued
    // before this point. The process is not put to sleep and RE_ENTRY stays clear, which separates
    // this from waiting for a Java result. No result value is set yet.
    _cpu.status |= CPU_ENTRY;
    interp_end_slice();
    return BI_LONG;
}

int java_put_bucket_into_queue(int argc)
{
    JavaQueue *q = argc >= 1 ? bj_queue(1) : nullptr;
    if (!q) return bj_long(-4);
    VmValueCell *data = argc >= 2 ? vm_arg(2) : nullptr;
    char *address = nullptr;
    int32_t bytes = 0;
    std::string number;
    // A string is sent straight from its own storage. Any other value is sent as its text, so the
    // number 42 goes as the two bytes "42", held in number until the put is done.
    if (data && (data->flags & SYM_STRING)) {
        if (get_adrs_and_size(data, &address, &bytes) < 0 || !address) return bj_long(-5);
    } else if (data) {
        char *text = nullptr;
        int length = 0;
        if (get_sval(data, &text, &length, 1) < 0 || !text) return bj_long(-5);
        number.assign(text, size_t(length));
        address = number.data();
        bytes = int32_t(number.size());
    } else {
        return bj_long(-5);
    }
    // The length is brought into the range 0 to bytes: for a 10-byte value, 50 becomes 10 and -3
    // becomes 0. A missing length counts as 0 and puts an empty bucket.
    int32_t length = argc >= 3 ? get_lval(vm_arg(3)) : 0;
    if (length > bytes) length = bytes;
    if (length < 0) length = 0;
    std::string header;
    bool has_header = argc >= 4;
    if (has_header) header = bj_text(vm_arg(4), 1 << 20);
    int rc = putJavaQueueBucket(q, address, length, has_header ? header.c_str() : nullptr, false);
    // Tested before the error mapping below, because a full queue is a reason to try again and not
    // a failure for the program to see.
    if (rc == -EAGAIN) return bj_repeat_later();
    // Moved down by 5 so that queue errors stay apart from the -4 and -5 given above: -1 becomes
    // -6.
    return bj_long(rc < 0 ? rc - 5 : 0);
}

int java_get_bucket_from_queue(int argc)
{
    JavaQueue *q = argc >= 1 ? bj_queue(1) : nullptr;
    if (!q) return bj_long(-1);
    char *address = nullptr;
    int32_t bytes = 0;
    if (argc < 2 || get_adrs_and_size(vm_arg(2), &address, &bytes) < 0 || !address) return bj_long(-2);
    // The destination's size is both the default and the upper limit, so a larger maximum from the
    // program is lowered to it.
    int32_t maximum = argc >= 3 ? get_lval(vm_arg(3)) : bytes;
    if (maximum > bytes) maximum = bytes;
    if (maximum < 0) maximum = 0;
    char header[JAVA_HEADER_MAX];
    int rc = getJavaQueueBucket(q, address, maximum, header);
    // Queue errors start below the two argument errors: -1 becomes -3. The header argument is
    // written only after a successful get.
    if (rc < 0) return bj_long(rc - 2);
    if (argc >= 4) put_sval(vm_arg(4), header, -1);
    return bj_long(rc);
}

// Reports on the first bucket without taking it, so a later get still finds it. An empty queue
// gives -4 and other lookup errors -3.
int java_lookup_queue(int argc)
{
    JavaQueue *q = argc >= 1 ? bj_queue(1) : nullptr;
    if (!q) return bj_long(-1);
    char header[JAVA_HEADER_MAX];
    int rc = lookupJavaQueue(q, header);
    if (rc == -ENOENT) return bj_long(-4);
    if (rc < 0) return bj_long(-3);
    if (argc >= 2) put_sval(vm_arg(2), header, -1);
    return bj_long(rc);
}

// ------------------------------------------------------------------ requests

static void bj_put_u8(std::string *out, int v) { out->push_back(char(uint8_t(v))); }

// Integers of a request are 32-bit little-endian, whatever the host.
static void bj_put_i32(std::string *out, int32_t v)
{
    // The lowest byte goes first, so 258 is written as 02 01 00 00. Shifting an unsigned copy
    // keeps this well defined for negative values.
    uint32_t u = uint32_t(v);
    for (int i = 0; i < 4; i++) out->push_back(char(uint8_t(u >> (8 * i))));
}

// The length counts bytes and no terminator follows: "abc" is written as 03 00 00 00 and then the
// three letters.
static void bj_put_text(std::string *out, const std::string &text)
{
    bj_put_i32(out, int32_t(text.size()));
    out->append(text);
}

// A text of the process's character set as UTF-8, in which the Java side
// reads every text of a request: the characters travel, not the bytes.
// Where the text system cannot convert, the bytes go as they are.
static std::string bj_utf8(const char *text, size_t n)
{
    if (!text || n == 0) return {};
    // A character takes at least one byte of input and at most four in UTF-8, so four times the
    // input is enough room.
    std::vector<char> out(4 * n + 4);
    int r = ZSSzssmbs_n2utf8_n(out.data(), text, int(out.size()), int(n), 0);
    if (r < 0) return std::string(text, n);
    return std::string(out.data(), size_t(r));
}
static std::string bj_utf8(const std::string &text) { return bj_utf8(text.data(), text.size()); }

// Writes a type letter, the number of dimensions, the counts and then the data. On -4 the request
// may already hold part of the argument, so the caller has to drop it as a whole.
static int bj_put_argument(std::string *out, VmValueCell *cell)
{
    if (!cell) return -4;
    uint32_t kind = cell->flags & SYM_KIND;
    char letter = kind == SYM_LONG ? 'l' : kind == SYM_DOUBLE ? 'd' : kind == SYM_STRING ? 's' : 0;
    if (!letter) return -4;
    bool array = (cell->flags & SYM_ARRAY) != 0;
    if (!array) {
        bj_put_u8(out, letter);
        if (letter == 's') {
            // A single string is written as one dimension whose count is its byte length, while
            // single numbers have none. The long 5 is thus 'l', 0, 05 00 00 00.
            bj_put_u8(out, 1);
            char *address = nullptr;
            int32_t bytes = 0;
            if (get_adrs_and_size(cell, &address, &bytes) < 0 || (!address && bytes)) return -4;
            size_t n = size_t(bytes);
            // The storage is searched only within its own size; without a zero byte all of it
            // counts as text.
            if (const void *nul = address ? std::memchr(address, 0, n) : nullptr)
                n = size_t(static_cast<const char *>(nul) - address);
            bj_put_text(out, bj_utf8(address, n));
        } else if (letter == 'l') {
            bj_put_u8(out, 0);
            bj_put_i32(out, get_lval(cell));
        } else {
            bj_put_u8(out, 0);
            double d = get_dval(cell);
            char raw[8];
            std::memcpy(raw, &d, 8);
            out->append(raw, 8);
        }
        return 0;
    }
    int32_t counts[256] = {};
    int dims = get_dims_4GL_notation(cell, counts);
    char *address = nullptr;
    int32_t bytes = 0;
    // The number of dimensions travels in a single byte, hence the limit of 255.
    if (dims <= 0 || dims > 255 || get_adrs_and_size(cell, &address, &bytes) < 0 || !address) return -4;
    bj_put_u8(out, letter);
    bj_put_u8(out, dims);
    if (letter == 's') {
        // The strings of an array in UTF-8, each padded with zero bytes to
        // the longest: the first count is the length of one string.
        int64_t strings = 1;
        // counts[0] is the length of one string, so only the later counts are multiplied. Counts
        // of 10 and 3 over 30 bytes give 3 strings with a stride of 10.
        for (int i = 1; i < dims; i++) strings *= counts[i];
        if (strings <= 0 || bytes < 0) return -4;
        const size_t stride = size_t(bytes) / size_t(strings);
        std::vector<std::string> texts;
        size_t longest = 0;
        for (int64_t k = 0; k < strings; k++) {
            const char *p = address + size_t(k) * stride;
            size_t n = stride;
            if (const void *nul = std::memchr(p, 0, n)) n = size_t(static_cast<const char *>(nul) - p);
            // Each string is converted by itself because UTF-8 can change its length; the common
            // length is known only after the last one.
            texts.push_back(bj_utf8(p, n));
            longest = std::max(longest, texts.back().size());
        }
        // An array of empty strings still gets a length of one, so each element takes one zero
        // byte.
        if (longest == 0) longest = 1;
        // Takes the place of counts[0]. If the longest of 3 strings grew from 10 to 12 bytes, the
        // counts written are 12 and 3, followed by 36 bytes.
        bj_put_i32(out, int32_t(longest));
        for (int i = 1; i < dims; i++) bj_put_i32(out, counts[i]);
        for (std::string &t : texts) {
            t.resize(longest, '\0');
            out->append(t);
        }
        return 0;
    }
    for (int i = 0; i < dims; i++) bj_put_i32(out, counts[i]);
    if (letter == 'l') {
        // memcpy reads each value without relying on its alignment, and bj_put_i32 then fixes the
        // byte order, which a plain append would leave to the host.
        for (int32_t i = 0; i + 4 <= bytes; i += 4) {
            int32_t v;
            std::memcpy(&v, address + i, 4);
            bj_put_i32(out, v);
        }
    } else {
        out->append(address, size_t(bytes));
    }
    return 0;
}

// The layout is a kind byte (2 with a result, 1 without), the reply fields for kind 2 only, class,
// method, argument count and arguments. The kind decides whether the reply fields are there, so
// the reader has to look at it first.
int java_build_request(std::string *out, int argc, int result_wanted, int synchronous, int return_queue, int pid)
{
    out->clear();
    if (argc < 2) return -4;
    std::string cls = bj_text(vm_arg(1), 1023), method = bj_text(vm_arg(2), 1023);
    bj_put_u8(out, result_wanted ? 2 : 1);
    if (result_wanted) {
        bj_put_i32(out, return_queue);
        bj_put_i32(out, 0);
        bj_put_i32(out, pid);
        bj_put_u8(out, synchronous ? 1 : 0);
    }
    bj_put_text(out, bj_utf8(cls));
    bj_put_text(out, bj_utf8(method));
    // The count takes one byte. Arguments 1 and 2 are class and method, so argc 5 writes a count
    // of 3 and then arguments 3 to 5.
    if (argc - 2 > 255) return -4;
    bj_put_u8(out, argc - 2);
    for (int k = 3; k <= argc; k++)
        if (int rc = bj_put_argument(out, vm_arg(k)); rc < 0) return rc;
    return 0;
}


// Runs at least twice for a call with a result: the first run sends the request and sleeps, and
// the repeated ones only look for the answer. The RE_ENTRY bit tells them apart, so a repeated run
// does not send the request again.
int _java_exec_static_method(int argc, int result_wanted, int synchronous)
{
    int rc = checkForJvmIsRunning();
    if (rc < 0) return bj_long(rc);
    if (!execJavaRequestQueue) return bj_long(-ENOENT);
    if (result_wanted && !execJavaReturnQueue) {
        BJ_DEBUG("java_exec_method: waitForResult suppressed\n");
        // Without a return queue no answer can arrive, so the call goes out as one without a
        // result and returns 0 once it is queued.
        result_wanted = 0;
    }
    const char *how = synchronous ? "Synchronous" : "Asynchronous";
    int32_t pid = proces_header ? proces_header->pid : 0;
    if (result_wanted && (_cpu.status & RE_ENTRY)) {
        BJ_DEBUG("java.execute.static.method: checking %s result from java\n", how);
        char header[JAVA_HEADER_MAX];
        // The first bucket is looked at before it is taken, because the queue is shared by all
        // waiting processes. The number after the colon names the receiver: a header ending in
        // ":1234" is for process 1234, and others leave it in place and sleep again.
        if (lookupJavaQueue(execJavaReturnQueue, header) < 0) {
            BJ_DEBUG("lookupJavaQueue(execJavaReturnQueue, msgHeader) < 0\n");
        } else if (const char *colon = std::strchr(header, ':'); !colon || std::atol(colon + 1) != pid) {
            BJ_DEBUG("bufProcId != proces_header->pid\n");
        } else {
            // One byte more than the get may deliver, for the terminator that strtol needs.
            char body[1025];
            int n = getJavaQueueBucket(execJavaReturnQueue, body, 1024, nullptr);
            // Cleared before the error check, so that after a failure too the next Java call of
            // this process sends a new request instead of waiting for an answer.
            _cpu.status &= ~RE_ENTRY;
            if (n < 0) return bj_long(-4);
            body[n] = 0;
            // A body that does not start with a number gives 0.
            int32_t value = int32_t(std::strtol(body, nullptr, 10));
            BJ_DEBUG("java.execute.static.method: got result (%d) from java\n", int(value));
            // The next result may be another waiter's: wake it.
            javaWakeResultWaiter();
            return bj_long(value);
        }
    } else {
        std::string request;
        rc = java_build_request(&request, argc, result_wanted, synchronous,
                                result_wanted ? execJavaReturnQueue->id : 0, pid);
        if (rc < 0) return bj_long(rc);
        if (putJavaQueueBucket(execJavaRequestQueue, request.data(), int(request.size()), nullptr) < 0)
            return bj_long(-4);
        if (!result_wanted) {
            BJ_DEBUG("java.execute.static.method: not waiting for result value, assuming success\n");
            return bj_long(0);
        }
    }
    BJ_DEBUG("java.execute.static.method: waiting for result (proc %d)\n", int(pid));
    // CPU_ENTRY repeats the built-in and RE_ENTRY makes that run look for the answer; both are
    // needed.
    _cpu.status |= CPU_ENTRY | RE_ENTRY;
    if (proces_header) {
        // The new bits are copied to the process's own cpu record before it sleeps, so that record
        // carries the repeat and wait marks too.
        proces_header->cpu.status = _cpu.status;
        make_sleeping(proces_header);
    }
    interp_end_slice();
    // No result has been set yet; the repeated call sets it.
    return BI_LONG;
}

// Returns as soon as the request is queued, so 0 says nothing about how the method ended.
int java_execute_static_method(int argc) { return _java_exec_static_method(argc, 0, 0); }
int java_execute_static_method_sync(int argc) { return _java_exec_static_method(argc, 1, 1); }
// The calling process sleeps until the result arrives here as well. The two variants differ only
// in one byte of the request and in the debug text.
int java_execute_static_method_async(int argc) { return _java_exec_static_method(argc, 1, 0); }
