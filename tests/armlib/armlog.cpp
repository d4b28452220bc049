// The tests' response-time measurement library: the functions and
// signatures of the ARM 2.0 C interface. Each call appends one line to the
// file named by ARMLOG_FILE: the function, its arguments and the bytes of
// its data buffer in hexadecimal. Ids: the application 7, the classes from
// 100 up, the transactions from 1000 up; update, stop and end give 0.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Stands in for a response-time measurement library and records how it is called. Each arm_
// function with handles or names formats its arguments and passes them with the data buffer to
// armlog_line, which appends one line to the log. The ids returned come from two counters shared
// by the whole process, so a test can predict them from the order of the calls. Ids passed in are
// logged but not checked.
typedef int32_t arm_int32_t;

namespace {

// The separate ranges let a reader of the log tell a class from a transaction: the first arm_getid
// gives 100, the first arm_start 1000.
int next_class = 100;
int next_transaction = 1000;

// Does nothing when the variable is unset or the file cannot be opened, so the caller still gets
// its normal return value. Closing the file after each line keeps it complete even if the program
// never calls arm_end.
void armlog_line(const char *function, const char *arguments, const char *data, arm_int32_t size)
{
    const char *name = std::getenv("ARMLOG_FILE");
    if (!name) return;
    FILE *f = std::fopen(name, "a");
    if (!f) return;
    std::fprintf(f, "%s %s size=%d data=", function, arguments, static_cast<int>(size));
    // A null buffer prints no bytes although size is still logged. The cast keeps a byte such as
    // 0x80 from being sign-extended and printed as ffffff80.
    for (arm_int32_t i = 0; data && i < size; i++) std::fprintf(f, "%02x", static_cast<unsigned char>(data[i]));
    std::fprintf(f, "\n");
    std::fclose(f);
}

}  // namespace

extern "C" {

arm_int32_t arm_init(char *appl_name, char *appl_user_id, arm_int32_t flags, char *data, arm_int32_t data_size)
{
    char text[512];
    // Null names are replaced before formatting, and text longer than the buffer is cut off.
    std::snprintf(text, sizeof text, "app=%s user=%s flags=%d", appl_name ? appl_name : "(null)",
                  appl_user_id ? appl_user_id : "(null)", static_cast<int>(flags));
    armlog_line("arm_init", text, data, data_size);
    return 7;
}

arm_int32_t arm_getid(arm_int32_t appl_id, char *tran_name, char *tran_detail, arm_int32_t flags, char *data,
                      arm_int32_t data_size)
{
    char text[512];
    std::snprintf(text, sizeof text, "appl=%d name=%s detail=%s flags=%d", static_cast<int>(appl_id),
                  tran_name ? tran_name : "(null)", tran_detail ? tran_detail : "(null)", static_cast<int>(flags));
    armlog_line("arm_getid", text, data, data_size);
    // A repeated name gets a new id as well, since names are not remembered.
    return next_class++;
}

arm_int32_t arm_start(arm_int32_t tran_id, arm_int32_t flags, char *data, arm_int32_t data_size)
{
    char text[128];
    std::snprintf(text, sizeof text, "class=%d flags=%d", static_cast<int>(tran_id), static_cast<int>(flags));
    armlog_line("arm_start", text, data, data_size);
    return next_transaction++;
}

arm_int32_t arm_update(arm_int32_t start_handle, arm_int32_t flags, char *data, arm_int32_t data_size)
{
    char text[128];
    std::snprintf(text, sizeof text, "handle=%d flags=%d", static_cast<int>(start_handle), static_cast<int>(flags));
    armlog_line("arm_update", text, data, data_size);
    return 0;
}

arm_int32_t arm_stop(arm_int32_t start_handle, arm_int32_t tran_status, arm_int32_t flags, char *data,
                     arm_int32_t data_size)
{
    char text[128];
    std::snprintf(text, sizeof text, "handle=%d status=%d flags=%d", static_cast<int>(start_handle),
                  static_cast<int>(tran_status), static_cast<int>(flags));
    armlog_line("arm_stop", text, data, data_size);
    return 0;
}

#ifndef ARMLOG_WITHOUT_END
// Building with ARMLOG_WITHOUT_END gives a library that lacks this symbol.
arm_int32_t arm_end(arm_int32_t appl_id, arm_int32_t flags, char *data, arm_int32_t data_size)
{
    char text[128];
    std::snprintf(text, sizeof text, "appl=%d flags=%d", static_cast<int>(appl_id), static_cast<int>(flags));
    armlog_line("arm_end", text, data, data_size);
    return 0;
}
#endif

const char *arm_get_version(void) { return "armlog test library 2.0"; }

}  // extern "C"
