// A client library for the driver's tests: the entry points the driver
// binds, with just enough behind them to log on, run the character-set
// query and fail on request. Variants leave entry points out as older
// installations do. Switches come from the environment:
//   STUB_BANNER   server banner (default "Oracle Database Release 10.2.0.1.0 - stub")
//   STUB_CHARSET  the server character set (default US7ASCII)
//   STUB_FAIL     "<call>:<oracle error>[:<nth call>]": that call fails once
//   STUB_WRAP     with error 604: the number its second line carries
//   STUB_LOG      file that receives one line per call
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Imitates the Oracle call interface in memory, with no server behind it. One Handle structure
// serves as every kind of handle: attribute calls fill the session, prepare stores the SQL text,
// execute decides from that text how many rows are pending, and fetch counts them down. A call
// that can fail asks fails() first, which logs it and leaves the error in the error handle for
// OCIErrorGet to report. The environment is read again at each call, so a test can change a switch
// while the library stays loaded.
typedef unsigned char ub1;
typedef uint16_t ub2;
typedef int16_t sb2;
typedef uint32_t ub4;
typedef int32_t sb4;
typedef int sword;

namespace {

// Fields of all handle types side by side; which ones are used depends on the handle's role. The
// server and session pointers are borrowed, so freeing a service context leaves both alive.
struct Handle {
    ub4 type;
    Handle *server = nullptr;       // service context
    Handle *session = nullptr;      // service context
    std::string user, password;     // session
    std::string sql;                // statement
    void *define = nullptr;
    sb4 define_size = 0;
    ub4 rows = 0;
    int pending = 0;                // rows left to fetch
    int err_code = 0;               // error handle
    std::string err_text;
};

// The handle is owned by the caller and goes away through OCIHandleFree.
Handle *make(ub4 type)
{
    auto *h = new Handle;
    h->type = type;
    return h;
}

Handle *last_error;
// Counts the calls that matched the current STUB_FAIL value, not all calls.
int calls_seen;

void trace(const char *call)
{
    if (const char *f = std::getenv("STUB_LOG")) {
        // Opening in append mode and closing after each line keeps the log complete even if the
        // process dies in the next call.
        if (FILE *fp = std::fopen(f, "a")) {
            std::fprintf(fp, "%s\n", call);
            std::fclose(fp);
        }
    }
}

// Whether this call is to fail; the error goes into err.
bool fails(const char *call, Handle *err)
{
    // Logged before the decision, so a call that is made to fail appears in the log too.
    trace(call);
    const char *spec = std::getenv("STUB_FAIL");
    if (!spec)
        return false;
    std::string s = spec;
    // The counter restarts when the text of STUB_FAIL changes. Setting the same text again does
    // not rearm a failure that has already happened.
    static std::string last;
    if (s != last) {
        last = s;
        calls_seen = 0;
    }
    size_t c1 = s.find(':');
    // The part before the colon must equal the whole call name; a value without a colon makes
    // nothing fail.
    if (c1 == std::string::npos || s.compare(0, c1, call) != 0)
        return false;
    int code = std::atoi(s.c_str() + c1 + 1);
    size_t c2 = s.find(':', c1 + 1);
    int nth = c2 == std::string::npos ? 1 : std::atoi(s.c_str() + c2 + 1);
    // With "OCIStmtExecute:942:2" the first execute counts 1 and passes, the second counts 2 and
    // fails with ORA-00942, and the third counts 3 and passes again.
    if (++calls_seen != nth)
        return false;
    char text[512];
    // Error 604 wraps another error: the handle's code stays 604, and the inner number is found
    // only in the second line of the text.
    if (code == 604) {
        const char *w = std::getenv("STUB_WRAP");
        std::snprintf(text, sizeof text, "ORA-00604: error occurred at recursive SQL level 1\nORA-%05d: wrapped", w ? std::atoi(w) : 0);
    } else {
        std::snprintf(text, sizeof text, "ORA-%05d: stub error", code);
    }
    if (err) {
        err->err_code = code;
        err->err_text = text;
    }
    return true;
}

}  // namespace

extern "C" {

#if !defined(STUB_PING_ONLY) && !defined(STUB_VSNNUM_ONLY)
// A build with STUB_PING_ONLY drops this group and vsnnum but keeps OCIPing; one with
// STUB_VSNNUM_ONLY drops this group and OCIPing but keeps vsnnum. Without either macro all of them
// are present.
sword OCIEnvNlsCreate(Handle **env, ub4, void *, void *, void *, void *, size_t, void **, ub2, ub2)
{
    trace("OCIEnvNlsCreate");
    *env = make(1);
    return 0;
}
// Gives the same two-byte id, 1, whichever item is asked for.
sword OCINlsEnvironmentVariableGet(void *value, size_t, ub2, ub2, size_t *rsize)
{
    trace("OCINlsEnvironmentVariableGet");
    ub2 id = 1;
    std::memcpy(value, &id, sizeof id);
    if (rsize)
        *rsize = 2;
    return 0;
}
void OCIClientVersion(sword *a, sword *b, sword *c, sword *d, sword *e)
{
    *a = 11, *b = 2, *c = 0, *d = 3, *e = 0;
}
#endif
#if !defined(STUB_VSNNUM_ONLY)
sword OCIPing(void *, void *, ub4) { return 0; }
#endif
#if !defined(STUB_PING_ONLY)
// 9.2.0.4.0
uint32_t vsnnum = (9u << 24) | (2u << 20) | (0u << 12) | (4u << 8) | 0u;
#endif

sword OCITerminate(ub4) { trace("OCITerminate"); return 0; }
sword OCIEnvCreate(Handle **env, ub4, void *, void *, void *, void *, size_t, void **)
{
    trace("OCIEnvCreate");
    *env = make(1);
    return 0;
}
sword OCIHandleAlloc(const void *, Handle **h, ub4 type, size_t, void **)
{
    *h = make(type);
    if (type == 2)
        last_error = *h;
    return 0;
}
sword OCIHandleFree(Handle *h, ub4)
{
    if (h == last_error)
        last_error = nullptr;
    delete h;
    return 0;
}
sword OCIServerAttach(Handle *, Handle *err, const ub1 *, sb4, ub4)
{
    return fails("OCIServerAttach", err) ? -1 : 0;
}
sword OCIServerDetach(Handle *, Handle *, ub4) { trace("OCIServerDetach"); return 0; }
// The checks run in a fixed order: a requested failure, then the password, then the expiry
// warning. STUB_PASSWORD, when set, is the one password accepted.
sword OCISessionBegin(Handle *svc, Handle *err, Handle *session, ub4 cred, ub4)
{
    if (fails("OCISessionBegin", err))
        return -1;
    trace(cred == 2 ? "external" : "database");
    if (const char *pw = std::getenv("STUB_PASSWORD"); pw && session->password != pw) {
        err->err_code = 1017;
        err->err_text = "ORA-01017: invalid username/password; logon denied";
        return -1;
    }
    // Set before the warning below, because a return of 1 is success with information: the session
    // is usable and the caller may go on with it.
    svc->session = session;
    const char *w = std::getenv("STUB_28002");
    if (w) {
        err->err_code = 28002;
        err->err_text = "ORA-28002: the password will expire within 7 days";
        return 1;
    }
    return 0;
}
sword OCISessionEnd(Handle *, Handle *, Handle *, ub4) { trace("OCISessionEnd"); return 0; }
sword OCIStmtPrepare(Handle *stmt, Handle *err, const ub1 *sql, ub4 len, ub4, ub4)
{
    if (fails("OCIStmtPrepare", err))
        return -1;
    // Copied by length, as the text need not end in a zero byte. The trace that follows puts the
    // statement itself into the log.
    stmt->sql.assign(reinterpret_cast<const char *>(sql), len);
    trace(stmt->sql.c_str());
    return 0;
}
sword OCIBindByName(Handle *, void **, Handle *err, const ub1 *, sb4, void *, sb4, ub2, void *, ub2 *, ub2 *, ub4,
                    ub4 *, ub4)
{
    return fails("OCIBindByName", err) ? -1 : 0;
}
sword OCIStmtExecute(Handle *, Handle *stmt, Handle *err, ub4 iters, ub4, const void *, void *, ub4)
{
    if (fails("OCIStmtExecute", err))
        return -1;
    bool nls = stmt->sql.find("v$nls_parameters") != std::string::npos;
    // Only lower-case "select" at the very start counts as a query; other text reports iters as
    // its row count.
    bool select = stmt->sql.compare(0, 6, "select") == 0;
    const char *n = std::getenv("STUB_ROWS");
    stmt->rows = select ? 0 : iters;
    // The character-set query has one row. Another select has STUB_ROWS rows, or none when that is
    // unset.
    stmt->pending = nls ? 1 : select && n ? std::atoi(n) : 0;
    return 0;
}
sword OCIDefineByPos(Handle *stmt, void **, Handle *err, ub4, void *value, sb4 size, ub2, void *, ub2 *, ub2 *, ub4)
{
    if (fails("OCIDefineByPos", err))
        return -1;
    // One output buffer is remembered per statement, so a later define replaces the earlier one
    // whatever its position.
    stmt->define = value;
    stmt->define_size = size;
    return 0;
}
sword OCIStmtFetch(Handle *stmt, Handle *err, ub4 rows, ub2, ub4)
{
    if (fails("OCIStmtFetch", err))
        return -1;
    if (rows == 0 || stmt->pending == 0)
        return 100;
    const char *cs = std::getenv("STUB_CHARSET");
    // Data is written for the character-set query alone; rows of other selects are counted but
    // leave the buffer as it was.
    if (stmt->define && stmt->sql.find("v$nls_parameters") != std::string::npos)
        std::snprintf(static_cast<char *>(stmt->define), static_cast<size_t>(stmt->define_size), "%s", cs ? cs : "US7ASCII");
    int n = static_cast<int>(rows) < stmt->pending ? static_cast<int>(rows) : stmt->pending;
    stmt->pending -= n;
    stmt->rows += static_cast<ub4>(n);
    // A short batch returns 100 (no data) although its rows count. With 3 rows pending and batches
    // of 2, the first fetch returns 0, the second delivers 1 row and returns 100, and the row
    // count ends at 3.
    return n < static_cast<int>(rows) ? 100 : 0;
}
sword OCITransStart(Handle *, Handle *, unsigned, ub4) { return 0; }
sword OCITransCommit(Handle *, Handle *err, ub4) { return fails("OCITransCommit", err) ? -1 : 0; }
sword OCITransRollback(Handle *, Handle *, ub4) { return 0; }
// The record number is ignored and the error is not cleared, so repeated calls give the same code
// and text.
sword OCIErrorGet(Handle *err, ub4, ub1 *, sb4 *code, ub1 *buf, ub4 size, ub4)
{
    if (!err)
        return -2;
    *code = err->err_code;
    std::snprintf(reinterpret_cast<char *>(buf), size, "%s", err->err_text.c_str());
    return 0;
}
sword OCIBreak(Handle *, Handle *) { trace("OCIBreak"); return 0; }
sword OCIServerVersion(Handle *, Handle *err, ub1 *buf, ub4 size, ub1)
{
    if (fails("OCIServerVersion", err))
        return -1;
    const char *b = std::getenv("STUB_BANNER");
    std::snprintf(reinterpret_cast<char *>(buf), size, "%s", b ? b : "Oracle Database Release 10.2.0.1.0 - stub");
    return 0;
}
// Attribute 7 is the session and 9 the row count. Other attributes also return 0 but leave the
// caller's value untouched.
sword OCIAttrGet(const Handle *h, ub4, void *value, ub4 *, ub4 attr, Handle *)
{
    if (attr == 7)
        *static_cast<Handle **>(value) = h->session;
    else if (attr == 9)
        *static_cast<ub4 *>(value) = h->rows;
    return 0;
}
sword OCIAttrSet(Handle *h, ub4, void *value, ub4 size, ub4 attr, Handle *)
{
    switch (attr) {
    case 6: h->server = static_cast<Handle *>(value); break;
    case 7: h->session = static_cast<Handle *>(value); break;
    // User and password arrive with an explicit length, which assign uses instead of looking for a
    // terminator.
    case 22: h->user.assign(static_cast<const char *>(value), size); break;
    case 23: h->password.assign(static_cast<const char *>(value), size); break;
    default: break;
    }
    return 0;
}
sword OCIConnectionPoolCreate(void) { return 0; }

// Release 7: every call succeeds.
sword ocom(void *) { return 0; }
sword obreak(void *) { return 0; }
sword oclose(void *) { return 0; }
sword oexn(void *, sword, sword) { return 0; }
sword oopen(void *, void *, ub1 *, sword, sword, ub1 *, sword) { return 0; }
// Builds the text from the code alone: 942 gives "ORA-00942: stub error".
sword oerhms(void *, sb2 code, ub1 *buf, sword size)
{
    std::snprintf(reinterpret_cast<char *>(buf), static_cast<size_t>(size), "ORA-%05d: stub error", code);
    return 0;
}
sword ofen(void *, sword) { return 0; }
sword obndrn(void *, sword, ub1 *, sword, sword, sword, sb2 *, ub1 *, sword, sword) { return 0; }
#if !defined(STUB_NO_OBNDRV)
sword obndrv(void *, ub1 *, sword, ub1 *, sword, sword, sword, sb2 *, ub1 *, sword, sword) { return 0; }
#endif
sword ologof(void *) { return 0; }
sword olog(void *, ub1 *, ub1 *, sword, ub1 *, sword, ub1 *, sword, ub4) { return 0; }
sword oparse(void *, ub1 *, sb4, sword, ub4) { return 0; }
sword orol(void *) { return 0; }
sword ocan(void *) { return 0; }
sword odefin(void *, sword, ub1 *, sword, sword, sword, sb2 *, ub1 *, sword, sword, ub2 *, ub2 *) { return 0; }

}  // extern "C"
