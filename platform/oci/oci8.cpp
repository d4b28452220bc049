// The release 8 handle interface over the stand-in's sessions and cursors.
//
// Handles are records of ours, known in a registry so that a handle the
// caller already freed or never had is refused (OCI_INVALID_HANDLE) rather
// than used. OCIBreak is the exception: it may be called from a signal
// handler, so it takes no lock and only checks the handle's own marks.
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_set>

#include "platform/oci/oci_int.h"

using namespace oci;

namespace {

// Lets OCIBreak judge a handle without the registry. OCIHandleFree zeroes it, and the bind and
// define handles carry it too.
constexpr ub4 MAGIC = 0x0c15a7d1;

// Common head of the handle records. It has no virtual destructor, so a record must be deleted as
// its real type, which is why OCIHandleFree switches on the type.
struct Handle {
    ub4 magic = MAGIC;
    ub4 type = 0;
};

struct EnvH : Handle {
    ub2 charset = OCI_STANDIN_CS_US7ASCII;
};
// Holds one error at a time. A successful call does not clear it, so its content means something
// only after a status that reports an error or a warning.
struct ErrH : Handle {
    OraError err;
};
struct ServerH : Handle {
    std::string path;
    // OCISessionBegin refuses a server without this flag. Detaching clears the flag but leaves the
    // path.
    bool attached = false;
};
struct SessionH : Handle {
    std::string user, password;
    // Not null from a successful OCISessionBegin until OCISessionEnd. The handle owns the session,
    // and freeing the handle logs it off.
    Session *s = nullptr;
};
// Both pointers are borrowed. They are set through OCIAttrSet or OCISessionBegin and become null
// when the handle they point at is freed.
struct SvcH : Handle {
    ServerH *server = nullptr;
    SessionH *session = nullptr;
};
struct StmtH : Handle {
    Cursor cur;
    // Kept for OCIAttrSet and OCIAttrGet; OCIStmtFetch passes on the caller's own row count
    // instead.
    ub4 prefetch = 1;
    // A deque, because push_back leaves the addresses of its earlier elements valid, and callers
    // hold those addresses. A vector would move them as it grew.
    std::deque<Handle> children;   // the bind and define handles given out
};

// Guards the set and the unlinking of contexts, not the work done on a handle. Callers must not
// free a handle while another thread is using it.
std::mutex registry_mutex;
std::unordered_set<const Handle *> registry;

// T must derive from Handle. The type is set before the insert, so a lookup cannot meet a
// registered handle whose type is still 0.
template <class T>
T *make(ub4 type)
{
    T *h = new T;
    h->type = type;
    std::lock_guard<std::mutex> g(registry_mutex);
    registry.insert(h);
    return h;
}

// Membership is tested first, and the type is read only for a pointer found in the set, so an
// unknown address is compared but not dereferenced. A live handle of another type is refused as
// well.
bool live(const void *p, ub4 type)
{
    if (!p) return false;
    std::lock_guard<std::mutex> g(registry_mutex);
    auto *h = static_cast<const Handle *>(p);
    return registry.count(h) && h->type == type;
}

// A freed server or session leaves no service context pointing at it (a
// break on that context then breaks nothing).
void unlink_from_contexts(const Handle *h)
{
    // Runs with registry_mutex held by forget. The mutex is not recursive, so calling live from
    // here would deadlock.
    if (h->type != OCI_HTYPE_SERVER && h->type != OCI_HTYPE_SESSION) return;
    for (const Handle *x : registry) {
        if (x->type != OCI_HTYPE_SVCCTX) continue;
        auto *svc = const_cast<SvcH *>(static_cast<const SvcH *>(x));
        if (svc->server == h) svc->server = nullptr;
        if (svc->session == h) svc->session = nullptr;
    }
}

// Must run before the record is deleted, since the unlinking reads its type. Erasing and unlinking
// share one lock, so no lookup falls between them.
void forget(const Handle *h)
{
    std::lock_guard<std::mutex> g(registry_mutex);
    registry.erase(h);
    unlink_from_contexts(h);
}

void wipe(std::string &s)
{
    if (!s.empty()) {
        // clear alone would only reset the length and leave the characters in memory. Writing
        // through volatile keeps the zeroing from being optimised away.
        volatile char *p = &s[0];
        for (size_t i = 0; i < s.size(); i++) p[i] = 0;
    }
    s.clear();
}

// The status of an ORA number: the error goes into the error handle.
sword fail(OCIError *errhp, const OraError &e, sword status = OCI_ERROR)
{
    // A missing or freed error handle loses the text but not the status, so calls that do not
    // check errhp themselves can still report through here.
    if (live(errhp, OCI_HTYPE_ERROR)) reinterpret_cast<ErrH *>(errhp)->err = e;
    return status;
}

sword fail_code(OCIError *errhp, int code, std::string_view detail = {})
{
    OraError e;
    set_error(&e, code, detail);
    return fail(errhp, e);
}

// An OCI_STANDIN fail= switch for the call: an error status, or
// OCI_SUCCESS_WITH_INFO for a warning (then *warned and the call goes on).
bool switched(const char *call, OCIError *errhp, sword *status, bool *warned = nullptr)
{
    // True means the caller returns *status without doing its work. That includes a warning when
    // no warned pointer was given; OCISessionBegin is the caller that gives one.
    OraError e;
    bool warning = false;
    if (!standin_fail(call, &e, &warning)) return false;
    if (warning && warned) {
        *warned = true;
        // Only the stored error matters here. The returned status is dropped because the call
        // carries on.
        fail(errhp, e);
        return false;
    }
    *status = fail(errhp, e, warning ? OCI_SUCCESS_WITH_INFO : OCI_ERROR);
    return true;
}

// Null covers a dead context, a context without a session, and a session not begun or already
// ended. The calls that need a session answer each of these with 1012.
Session *session_of(OCISvcCtx *svchp)
{
    if (!live(svchp, OCI_HTYPE_SVCCTX)) return nullptr;
    auto *svc = reinterpret_cast<SvcH *>(svchp);
    if (!svc->session || !live(svc->session, OCI_HTYPE_SESSION)) return nullptr;
    return svc->session->s;
}

sword new_env(OCIEnv **envp, ub2 charset)
{
    if (!envp) return OCI_INVALID_HANDLE;
    auto *env = make<EnvH>(OCI_HTYPE_ENV);
    // Zero, which is what OCIEnvCreate passes, selects the default character set.
    env->charset = charset ? charset : OCI_STANDIN_CS_US7ASCII;
    *envp = reinterpret_cast<OCIEnv *>(env);
    return OCI_SUCCESS;
}

}  // namespace

extern "C" {

ub4 vsnnum = 0x0A200100;   // 10.2.0.1.0

void OCIClientVersion(sword *major_version, sword *minor_version, sword *update_num, sword *patch_num,
                      sword *port_update_num)
{
    // These numbers have to agree with vsnnum above. Each pointer may be null if the caller does
    // not want that part.
    if (major_version) *major_version = 10;
    if (minor_version) *minor_version = 2;
    if (update_num) *update_num = 0;
    if (patch_num) *patch_num = 1;
    if (port_update_num) *port_update_num = 0;
}

sword OCIEnvCreate(OCIEnv **envp, ub4, void *, void *(*)(void *, size_t), void *(*)(void *, void *, size_t),
                   void (*)(void *, void *), size_t, void **)
{
    return new_env(envp, 0);
}

sword OCIEnvNlsCreate(OCIEnv **envp, ub4, void *, void *(*)(void *, size_t), void *(*)(void *, void *, size_t),
                      void (*)(void *, void *), size_t, void **, ub2 charset, ub2)
{
    return new_env(envp, charset);
}

sword OCINlsEnvironmentVariableGet(void *valp, size_t size, ub2 item, ub2, size_t *rsize)
{
    if (!valp || size < sizeof(ub2) || (item != OCI_NLS_CHARSET_ID && item != OCI_NLS_NCHARSET_ID))
        return OCI_ERROR;
    ub2 id = OCI_STANDIN_CS_US7ASCII;
    if (item == OCI_NLS_CHARSET_ID) {
        const char *lang = getenv("NLS_LANG");
        std::string v = lang ? lang : "";
        size_t dot = v.find('.');
        // The character set is what follows the first dot: "AMERICAN_AMERICA.WE8ISO8859P1" gives
        // "WE8ISO8859P1". Without a dot the whole value is taken as the name, and an unset or
        // empty variable keeps the US7ASCII default.
        std::string cs = dot == std::string::npos ? v : v.substr(dot + 1);
        if (!cs.empty()) id = charset_id(cs);
        // A name that charset_id answers with 0 fails the call before valp or rsize is written.
        if (!id) return OCI_ERROR;
    } else {
        id = 2000;   // the national character set
    }
    // Copied as bytes because valp need not be aligned for a ub2.
    memcpy(valp, &id, sizeof id);
    if (rsize) *rsize = sizeof id;
    return OCI_SUCCESS;
}

sword OCITerminate(ub4)
{
    return OCI_SUCCESS;
}

sword OCIHandleAlloc(const void *parenth, void **hndlpp, ub4 type, size_t, void **)
{
    // The parent is checked but not recorded, so freeing an environment does not free the handles
    // allocated under it.
    if (!hndlpp || !live(parenth, OCI_HTYPE_ENV)) return OCI_INVALID_HANDLE;
    switch (type) {
    case OCI_HTYPE_ERROR: *hndlpp = make<ErrH>(type); break;
    case OCI_HTYPE_SVCCTX: *hndlpp = make<SvcH>(type); break;
    case OCI_HTYPE_STMT: *hndlpp = make<StmtH>(type); break;
    case OCI_HTYPE_SERVER: *hndlpp = make<ServerH>(type); break;
    case OCI_HTYPE_SESSION: *hndlpp = make<SessionH>(type); break;
    // An unsupported type leaves *hndlpp as it was.
    default: return OCI_ERROR;
    }
    return OCI_SUCCESS;
}

sword OCIHandleFree(void *hndlp, ub4 type)
{
    if (!live(hndlp, type)) return OCI_INVALID_HANDLE;
    auto *h = static_cast<Handle *>(hndlp);
    // The handle leaves the registry and the contexts before anything is torn down, so from here
    // on live refuses it and no context leads to it.
    forget(h);
    // OCIBreak does not look at the registry, so it needs this mark gone.
    h->magic = 0;
    switch (type) {
    case OCI_HTYPE_ENV: delete static_cast<EnvH *>(h); break;
    case OCI_HTYPE_ERROR: delete static_cast<ErrH *>(h); break;
    case OCI_HTYPE_SVCCTX: delete static_cast<SvcH *>(h); break;
    case OCI_HTYPE_SERVER: delete static_cast<ServerH *>(h); break;
    case OCI_HTYPE_STMT: {
        auto *st = static_cast<StmtH *>(h);
        cursor_release(&st->cur);
        delete st;
        break;
    }
    case OCI_HTYPE_SESSION: {
        auto *s = static_cast<SessionH *>(h);
        // Covers a handle freed without OCISessionEnd. After OCISessionEnd the pointer is null,
        // and the logoff is not repeated.
        if (s->s) session_logoff(s->s);
        wipe(s->password);
        delete s;
        break;
    }
    // Bind and define handles do not get this far: they are not registered, so live refuses them
    // above. They go when their statement is deleted.
    default: return OCI_INVALID_HANDLE;
    }
    return OCI_SUCCESS;
}

sword OCIServerAttach(OCIServer *srvhp, OCIError *errhp, const OraText *dblink, sb4 dblink_len, ub4)
{
    if (!live(srvhp, OCI_HTYPE_SERVER) || !live(errhp, OCI_HTYPE_ERROR)) return OCI_INVALID_HANDLE;
    sword status;
    if (switched("OCIServerAttach", errhp, &status)) return status;
    // A length of zero or less gives an empty name here, unlike text_of in the release 7 calls,
    // where a negative length means text ending in a NUL.
    std::string link = dblink ? std::string(reinterpret_cast<const char *>(dblink),
                                            dblink_len > 0 ? size_t(dblink_len) : 0)
                              : std::string();
    auto *srv = reinterpret_cast<ServerH *>(srvhp);
    OraError e;
    // Attaching only turns the name into a path; the logon to it comes in OCISessionBegin. The
    // flag is set after success, so a name that fails does not mark a fresh handle as attached.
    if (resolve_database(link, &srv->path, &e) != 0) return fail(errhp, e);
    srv->attached = true;
    return OCI_SUCCESS;
}

sword OCIServerDetach(OCIServer *srvhp, OCIError *errhp, ub4)
{
    if (!live(srvhp, OCI_HTYPE_SERVER)) return OCI_INVALID_HANDLE;
    // Sessions already begun on this server are not touched; the flag is looked at only when a new
    // one begins.
    reinterpret_cast<ServerH *>(srvhp)->attached = false;
    return OCI_SUCCESS;
}

sword OCISessionBegin(OCISvcCtx *svchp, OCIError *errhp, OCISession *usrhp, ub4 credt, ub4)
{
    if (!live(svchp, OCI_HTYPE_SVCCTX) || !live(errhp, OCI_HTYPE_ERROR) || !live(usrhp, OCI_HTYPE_SESSION))
        return OCI_INVALID_HANDLE;
    sword status;
    bool warned = false;
    if (switched("OCISessionBegin", errhp, &status, &warned)) return status;
    auto *svc = reinterpret_cast<SvcH *>(svchp);
    auto *usr = reinterpret_cast<SessionH *>(usrhp);
    // The path comes from the server set in the context, so the order is attach, set
    // OCI_ATTR_SERVER, then begin the session.
    if (!svc->server || !live(svc->server, OCI_HTYPE_SERVER) || !svc->server->attached)
        return fail_code(errhp, 12154);
    // A second logon would overwrite usr->s and lose the only pointer to the first session.
    if (usr->s) return fail_code(errhp, 600, "session already begun");
    OraError e;
    if (session_logon(svc->server->path, usr->user, usr->password, credt == OCI_CRED_EXT, &usr->s, &e) != 0)
        return fail(errhp, e);
    // A service context that has a session of its own keeps it: the new
    // session only borrows its server.
    if (!svc->session) svc->session = usr;
    // The switched warning is reported only now, when the session really exists. A failure above
    // returns its own error, which has replaced the warning in the handle.
    return warned ? OCI_SUCCESS_WITH_INFO : OCI_SUCCESS;
}

sword OCISessionEnd(OCISvcCtx *svchp, OCIError *errhp, OCISession *usrhp, ub4)
{
    if (!live(svchp, OCI_HTYPE_SVCCTX)) return OCI_INVALID_HANDLE;
    auto *svc = reinterpret_cast<SvcH *>(svchp);
    // A null usrhp means the context's own session.
    SessionH *usr = usrhp ? reinterpret_cast<SessionH *>(usrhp) : svc->session;
    if (!usr || !live(usr, OCI_HTYPE_SESSION)) return OCI_INVALID_HANDLE;
    if (!usr->s) return fail_code(errhp, 1012);
    session_logoff(usr->s);
    // Keeps OCIHandleFree from logging off twice and makes session_of return null. The context
    // still points at the handle, so the same handle can begin again.
    usr->s = nullptr;
    return OCI_SUCCESS;
}

sword OCIStmtPrepare(OCIStmt *stmtp, OCIError *errhp, const OraText *stmt, ub4 stmt_len, ub4, ub4)
{
    if (!live(stmtp, OCI_HTYPE_STMT) || !live(errhp, OCI_HTYPE_ERROR)) return OCI_INVALID_HANDLE;
    sword status;
    if (switched("OCIStmtPrepare", errhp, &status)) return status;
    auto *st = reinterpret_cast<StmtH *>(stmtp);
    // Releases what the previous statement held before its text, binds and defines go. The
    // children stay, so bind and define handles given out earlier still point at valid memory.
    cursor_release(&st->cur);
    // Takes exactly stmt_len bytes, so the text needs no NUL at its end. A null stmt gives an
    // empty text.
    st->cur.text.assign(stmt ? reinterpret_cast<const char *>(stmt) : "", stmt ? stmt_len : 0);
    st->cur.parsed = true;
    st->cur.rw = Rewrite{};
    st->cur.binds.clear();
    st->cur.defines.clear();
    // Otherwise OCI_ATTR_ROW_COUNT would still report the previous statement's rows.
    st->cur.row_count = 0;
    return OCI_SUCCESS;
}

sword OCIBindByName(OCIStmt *stmtp, OCIBind **bindp, OCIError *errhp, const OraText *placeholder, sb4 placeh_len,
                    void *valuep, sb4 value_sz, ub2 dty, void *indp, ub2 *, ub2 *, ub4, ub4 *, ub4)
{
    if (!live(stmtp, OCI_HTYPE_STMT) || !live(errhp, OCI_HTYPE_ERROR)) return OCI_INVALID_HANDLE;
    sword status;
    if (switched("OCIBindByName", errhp, &status)) return status;
    auto *st = reinterpret_cast<StmtH *>(stmtp);
    // The length must be given: -1 for a name ending in a NUL is refused with 1036.
    if (!placeholder || placeh_len <= 0) return fail_code(errhp, 1036, "illegal variable name");
    OraError e;
    std::string_view name(reinterpret_cast<const char *>(placeholder), size_t(placeh_len));
    if (cursor_bind(&st->cur, name, valuep, value_sz, dty, static_cast<sb2 *>(indp), &e) != 0) return fail(errhp, e);
    // Added only after the bind succeeded, and added even when the caller passes no bindp. The
    // bind data itself lives in the cursor; this record is just an address to give out.
    st->children.push_back(Handle{MAGIC, OCI_HTYPE_BIND});
    if (bindp) *bindp = reinterpret_cast<OCIBind *>(&st->children.back());
    return OCI_SUCCESS;
}

sword OCIDefineByPos(OCIStmt *stmtp, OCIDefine **defnp, OCIError *errhp, ub4 position, void *valuep, sb4 value_sz,
                     ub2 dty, void *indp, ub2 *rlenp, ub2 *rcodep, ub4)
{
    if (!live(stmtp, OCI_HTYPE_STMT) || !live(errhp, OCI_HTYPE_ERROR)) return OCI_INVALID_HANDLE;
    sword status;
    if (switched("OCIDefineByPos", errhp, &status)) return status;
    auto *st = reinterpret_cast<StmtH *>(stmtp);
    OraError e;
    if (cursor_define(&st->cur, position, valuep, value_sz, dty, static_cast<sb2 *>(indp), rlenp, rcodep, &e) != 0)
        return fail(errhp, e);
    st->children.push_back(Handle{MAGIC, OCI_HTYPE_DEFINE});
    if (defnp) *defnp = reinterpret_cast<OCIDefine *>(&st->children.back());
    return OCI_SUCCESS;
}

sword OCIStmtExecute(OCISvcCtx *svchp, OCIStmt *stmtp, OCIError *errhp, ub4 iters, ub4 rowoff, const OCISnapshot *,
                     OCISnapshot *, ub4 mode)
{
    if (!live(svchp, OCI_HTYPE_SVCCTX) || !live(stmtp, OCI_HTYPE_STMT) || !live(errhp, OCI_HTYPE_ERROR))
        return OCI_INVALID_HANDLE;
    sword status;
    if (switched("OCIStmtExecute", errhp, &status)) return status;
    Session *s = session_of(svchp);
    if (!s) return fail_code(errhp, 1012);
    auto *st = reinterpret_cast<StmtH *>(stmtp);
    OraError e;
    CallGuard guard(s);
    // iters is passed on as given, whereas oexn forces 0 for a query.
    if (cursor_execute(s, &st->cur, iters, rowoff, &e) != 0) return fail(errhp, e);
    // If this commit fails, the call returns an error although the statement itself has already
    // run.
    if ((mode & OCI_COMMIT_ON_SUCCESS) && session_commit(s, &e) != 0) return fail(errhp, e);
    return OCI_SUCCESS;
}

sword OCIStmtFetch(OCIStmt *stmtp, OCIError *errhp, ub4 nrows, ub2, ub4)
{
    if (!live(stmtp, OCI_HTYPE_STMT) || !live(errhp, OCI_HTYPE_ERROR)) return OCI_INVALID_HANDLE;
    sword status;
    if (switched("OCIStmtFetch", errhp, &status)) return status;
    auto *st = reinterpret_cast<StmtH *>(stmtp);
    OraError e;
    ub4 got = 0;
    // Fetching has no service context argument, so the session is the one held in the cursor.
    CallGuard guard(st->cur.session);
    int rc = cursor_fetch(&st->cur, nrows, &got, &e);
    if (rc == 0) return OCI_SUCCESS;
    // The cursor layer's 100 becomes the status OCI_NO_DATA, with 1403 left in the error handle
    // for callers that read it.
    if (rc == 100) {
        set_error(&e, 1403);
        fail(errhp, e);
        return OCI_NO_DATA;
    }
    // A cut value is a warning here, and the caller sees it in the status; ofen turns the same
    // code into 0.
    if (rc == 24345) {
        set_error(&e, 24345);
        return fail(errhp, e, OCI_SUCCESS_WITH_INFO);
    }
    return fail(errhp, e);
}

sword OCITransStart(OCISvcCtx *svchp, OCIError *errhp, uword, ub4 flags)
{
    if (!live(svchp, OCI_HTYPE_SVCCTX) || !live(errhp, OCI_HTYPE_ERROR)) return OCI_INVALID_HANDLE;
    sword status;
    if (switched("OCITransStart", errhp, &status)) return status;
    Session *s = session_of(svchp);
    if (!s) return fail_code(errhp, 1012);
    OraError e;
    CallGuard guard(s);
    // Only the read-only flag leads to any work. With other flags the call succeeds once a session
    // is found.
    if ((flags & OCI_TRANS_READONLY) && session_read_only(s, &e) != 0) return fail(errhp, e);
    return OCI_SUCCESS;
}

sword OCITransCommit(OCISvcCtx *svchp, OCIError *errhp, ub4)
{
    if (!live(svchp, OCI_HTYPE_SVCCTX) || !live(errhp, OCI_HTYPE_ERROR)) return OCI_INVALID_HANDLE;
    sword status;
    if (switched("OCITransCommit", errhp, &status)) return status;
    Session *s = session_of(svchp);
    if (!s) return fail_code(errhp, 1012);
    OraError e;
    CallGuard guard(s);
    return session_commit(s, &e) == 0 ? OCI_SUCCESS : fail(errhp, e);
}

sword OCITransRollback(OCISvcCtx *svchp, OCIError *errhp, ub4)
{
    if (!live(svchp, OCI_HTYPE_SVCCTX) || !live(errhp, OCI_HTYPE_ERROR)) return OCI_INVALID_HANDLE;
    sword status;
    if (switched("OCITransRollback", errhp, &status)) return status;
    Session *s = session_of(svchp);
    if (!s) return fail_code(errhp, 1012);
    OraError e;
    CallGuard guard(s);
    return session_rollback(s, &e) == 0 ? OCI_SUCCESS : fail(errhp, e);
}

sword OCIErrorGet(void *hndlp, ub4 recordno, OraText *sqlstate, sb4 *errcodep, OraText *bufp, ub4 bufsiz, ub4 type)
{
    if (type != OCI_HTYPE_ERROR || !live(hndlp, OCI_HTYPE_ERROR)) return OCI_INVALID_HANDLE;
    const OraError &e = static_cast<ErrH *>(hndlp)->err;
    // There is a single record, so a caller that loops over recordno gets the error at 1 and
    // OCI_NO_DATA at 2. Reading does not clear the error.
    if (recordno != 1 || e.code == 0) return OCI_NO_DATA;
    if (errcodep) *errcodep = e.code;
    // Copies five characters and the NUL, so the caller's buffer needs room for 6 bytes.
    if (sqlstate) memcpy(sqlstate, "HY000", 6);
    // The test for zero also protects the subtraction: with an unsigned bufsiz of 0, bufsiz - 1
    // would wrap to a huge length.
    if (bufp && bufsiz > 0) {
        size_t n = std::min<size_t>(e.text.size(), bufsiz - 1);
        memcpy(bufp, e.text.data(), n);
        bufp[n] = '\0';
    }
    return OCI_SUCCESS;
}

sword OCIBreak(void *hndlp, OCIError *)
{
    // Signal-safe: no lock, no allocation; only the handle's own marks.
    auto *h = static_cast<Handle *>(hndlp);
    if (!h || h->magic != MAGIC || h->type != OCI_HTYPE_SVCCTX) return OCI_INVALID_HANDLE;
    auto *svc = static_cast<SvcH *>(h);
    // Read once into a local, so that the pointer tested on the next line is the one used.
    SessionH *usr = svc->session;
    session_break(usr && usr->magic == MAGIC ? usr->s : nullptr);
    return OCI_SUCCESS;
}

sword OCIServerVersion(void *hndlp, OCIError *errhp, OraText *bufp, ub4 bufsz, ub1 hndltype)
{
    // Either a server or a service context will do, and neither has to be attached or logged on,
    // because the banner does not depend on them.
    if (!live(hndlp, hndltype) || (hndltype != OCI_HTYPE_SERVER && hndltype != OCI_HTYPE_SVCCTX))
        return OCI_INVALID_HANDLE;
    sword status;
    if (switched("OCIServerVersion", errhp, &status)) return status;
    std::string banner = standin_banner();
    if (bufp && bufsz > 0) {
        size_t n = std::min<size_t>(banner.size(), bufsz - 1);
        memcpy(bufp, banner.data(), n);
        bufp[n] = '\0';
    }
    return OCI_SUCCESS;
}

sword OCIAttrGet(const void *trgthndlp, ub4 trghndltyp, void *attributep, ub4 *sizep, ub4 attrtype,
                 OCIError *errhp)
{
    if (!live(trgthndlp, trghndltyp) || !attributep) return OCI_INVALID_HANDLE;
    if (trghndltyp == OCI_HTYPE_SVCCTX) {
        // Either pointer may come back null, if it was never set or if its handle has been freed.
        auto *svc = static_cast<const SvcH *>(trgthndlp);
        if (attrtype == OCI_ATTR_SERVER) {
            *static_cast<OCIServer **>(attributep) = reinterpret_cast<OCIServer *>(svc->server);
            return OCI_SUCCESS;
        }
        if (attrtype == OCI_ATTR_SESSION) {
            *static_cast<OCISession **>(attributep) = reinterpret_cast<OCISession *>(svc->session);
            return OCI_SUCCESS;
        }
    } else if (trghndltyp == OCI_HTYPE_STMT) {
        auto *st = static_cast<const StmtH *>(trgthndlp);
        if (attrtype == OCI_ATTR_ROW_COUNT || attrtype == OCI_ATTR_PREFETCH_ROWS) {
            // Both attributes are ub4 values and share one copy, so the caller's buffer must hold
            // 4 bytes.
            ub4 v = attrtype == OCI_ATTR_ROW_COUNT ? st->cur.row_count : st->prefetch;
            memcpy(attributep, &v, sizeof v);
            if (sizep) *sizep = sizeof v;
            return OCI_SUCCESS;
        }
    } else if (trghndltyp == OCI_HTYPE_SESSION && attrtype == OCI_ATTR_USERNAME) {
        // The user name only: a password never leaves the library.
        auto *usr = static_cast<const SessionH *>(trgthndlp);
        *static_cast<const char **>(attributep) = usr->user.c_str();
        // The pointer handed out belongs to the handle: it is good until the user name is set
        // again or the handle is freed. The size leaves out the NUL.
        if (sizep) *sizep = ub4(usr->user.size());
        return OCI_SUCCESS;
    }
    return fail_code(errhp, 24315, "illegal attribute type");
}

sword OCIAttrSet(void *trgthndlp, ub4 trghndltyp, void *attributep, ub4 size, ub4 attrtype, OCIError *errhp)
{
    if (!live(trgthndlp, trghndltyp)) return OCI_INVALID_HANDLE;
    if (trghndltyp == OCI_HTYPE_SVCCTX) {
        auto *svc = static_cast<SvcH *>(trgthndlp);
        // A null attribute unsets the link. A pointer that is not a live server falls through to
        // the error at the end and leaves the old link in place.
        if (attrtype == OCI_ATTR_SERVER && (!attributep || live(attributep, OCI_HTYPE_SERVER))) {
            svc->server = static_cast<ServerH *>(attributep);
            return OCI_SUCCESS;
        }
        if (attrtype == OCI_ATTR_SESSION && (!attributep || live(attributep, OCI_HTYPE_SESSION))) {
            svc->session = static_cast<SessionH *>(attributep);
            return OCI_SUCCESS;
        }
    } else if (trghndltyp == OCI_HTYPE_SESSION && (attrtype == OCI_ATTR_USERNAME || attrtype == OCI_ATTR_PASSWORD)) {
        auto *usr = static_cast<SessionH *>(trgthndlp);
        // Copies exactly size bytes, so the value needs no NUL; a null attribute sets an empty
        // value.
        std::string v = attributep ? std::string(static_cast<const char *>(attributep), size) : std::string();
        if (attrtype == OCI_ATTR_USERNAME) {
            usr->user = v;
        } else {
            // The old password is zeroed before the new one is stored, since assignment could
            // leave its characters in memory. The local copy is wiped afterwards for the same
            // reason.
            wipe(usr->password);
            usr->password = v;
            wipe(v);
        }
        return OCI_SUCCESS;
    } else if (trghndltyp == OCI_HTYPE_STMT && attrtype == OCI_ATTR_PREFETCH_ROWS && attributep) {
        memcpy(&static_cast<StmtH *>(trgthndlp)->prefetch, attributep, sizeof(ub4));
        return OCI_SUCCESS;
    }
    return fail_code(errhp, 24315, "illegal attribute type");
}

sword OCIConnectionPoolCreate(OCIEnv *, OCIError *errhp, OCICPool *, OraText **, sb4 *, const OraText *, sb4, ub4,
                              ub4, ub4, const OraText *, sb4, const OraText *, sb4, ub4)
{
    // Fails on each call and leaves the pool and name outputs untouched.
    return fail_code(errhp, 600, "connection pools are not kept by the stand-in");
}

sword OCIPing(OCISvcCtx *svchp, OCIError *errhp, ub4)
{
    if (!live(svchp, OCI_HTYPE_SVCCTX)) return OCI_INVALID_HANDLE;
    sword status;
    if (switched("OCIPing", errhp, &status)) return status;
    // Tests only that the context has a begun session; nothing is sent to the database.
    return session_of(svchp) ? OCI_SUCCESS : fail_code(errhp, 1012);
}

}  // extern "C"
