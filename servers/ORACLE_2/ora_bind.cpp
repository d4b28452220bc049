// Binding of the client library: it is loaded by name from the installation
// at the first call of the process and every entry point is looked up into
// a slot. The driver's own functions of the same names call through the
// slots, so one program serves client releases with and without the
// release-7 interface and starts with a clear error when the library is
// missing.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/al_1/log.h"
#include "lib/al_1/shlib.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_mesg.h"
#include "servers/ORACLE_2/ora.h"

// Loads the Oracle client library on demand and routes OCI calls through a table of looked-up
// addresses. InitOci picks the library directory, opens the library, fills the slots from the
// function tables and then works out the client version kept here. The forwarders at the end cast
// a slot back to the declared type of the function they stand for and pass the arguments on
// unchanged. Apart from OCINlsEnvironmentVariableGet they neither bind nor test their slot, so a
// successful InitOci has to come first. A failed binding clears every slot and the version again,
// so a later call starts afresh.
int OracleClientVersion[5];

namespace {

constexpr int DRIVER_NOT_ON = 510;

// Stays open for as long as the slots are in use, since they point into it; closed only by
// oci_unbind_for_tests.
SharedLibrary oci_library;
// Set as the last step of a successful InitOci, so it is never true while slots are half filled.
bool bound;

}  // namespace

// ---------------------------------------------------------------- slots
#define ORA_SLOT(name) void *DLL_##name
// Slots hold untyped addresses and are null until bind_table fills them. This one may stay null
// after a successful binding, because its table entry is optional.
ORA_SLOT(OCIEnvNlsCreate);
// Written out without the macro because the slot name is shorter than the name of the entry point
// it holds.
void *DLL_OCINlsEnvVarGet;
ORA_SLOT(OCITerminate);
ORA_SLOT(OCIEnvCreate);
ORA_SLOT(OCIHandleAlloc);
ORA_SLOT(OCIHandleFree);
ORA_SLOT(OCIServerAttach);
ORA_SLOT(OCIServerDetach);
ORA_SLOT(OCISessionBegin);
ORA_SLOT(OCISessionEnd);
ORA_SLOT(OCIStmtPrepare);
ORA_SLOT(OCIBindByName);
ORA_SLOT(OCIStmtExecute);
ORA_SLOT(OCIDefineByPos);
ORA_SLOT(OCIStmtFetch);
ORA_SLOT(OCITransStart);
ORA_SLOT(OCITransCommit);
ORA_SLOT(OCITransRollback);
ORA_SLOT(OCIErrorGet);
ORA_SLOT(OCIBreak);
ORA_SLOT(OCIServerVersion);
ORA_SLOT(OCIAttrGet);
ORA_SLOT(OCIAttrSet);
// Holds the address of a data word, not of a function: derive_client_version reads four bytes from
// it.
ORA_SLOT(vsnnum);
// This slot and the next are release markers. They receive OCIConnectionPoolCreate and OCIPing,
// and derive_client_version only asks whether they are null; no forwarder calls through them.
void *DLL_OCI_9_0;
void *DLL_OCI_10_1;
ORA_SLOT(OCIClientVersion);
ORA_SLOT(ocom);
ORA_SLOT(obreak);
ORA_SLOT(oclose);
ORA_SLOT(oexn);
ORA_SLOT(oopen);
ORA_SLOT(oerhms);
ORA_SLOT(ofen);
ORA_SLOT(obndrn);
ORA_SLOT(obndrv);
ORA_SLOT(ologof);
ORA_SLOT(olog);
ORA_SLOT(oparse);
ORA_SLOT(orol);
ORA_SLOT(ocan);
ORA_SLOT(odefin);
#undef ORA_SLOT

// Each entry gives the exported name, the slot to fill and whether binding fails without it.
// Entries marked 0 either have a fallback in a forwarder or serve to find the version. The name
// must match the library's export exactly, and the null name at the end stops the loops.
OciFuncEntry Oci8FuncArr[] = {
    {"OCIEnvNlsCreate", &DLL_OCIEnvNlsCreate, 0},
    {"OCINlsEnvironmentVariableGet", &DLL_OCINlsEnvVarGet, 0},
    {"OCITerminate", &DLL_OCITerminate, 1},
    {"OCIEnvCreate", &DLL_OCIEnvCreate, 1},
    {"OCIHandleAlloc", &DLL_OCIHandleAlloc, 1},
    {"OCIHandleFree", &DLL_OCIHandleFree, 1},
    {"OCIServerAttach", &DLL_OCIServerAttach, 1},
    {"OCIServerDetach", &DLL_OCIServerDetach, 1},
    {"OCISessionBegin", &DLL_OCISessionBegin, 1},
    {"OCISessionEnd", &DLL_OCISessionEnd, 1},
    {"OCIStmtPrepare", &DLL_OCIStmtPrepare, 1},
    {"OCIBindByName", &DLL_OCIBindByName, 1},
    {"OCIStmtExecute", &DLL_OCIStmtExecute, 1},
    {"OCIDefineByPos", &DLL_OCIDefineByPos, 1},
    {"OCIStmtFetch", &DLL_OCIStmtFetch, 1},
    {"OCITransStart", &DLL_OCITransStart, 1},
    {"OCITransCommit", &DLL_OCITransCommit, 1},
    {"OCITransRollback", &DLL_OCITransRollback, 1},
    {"OCIErrorGet", &DLL_OCIErrorGet, 1},
    {"OCIBreak", &DLL_OCIBreak, 1},
    {"OCIServerVersion", &DLL_OCIServerVersion, 1},
    {"OCIAttrGet", &DLL_OCIAttrGet, 1},
    {"OCIAttrSet", &DLL_OCIAttrSet, 1},
    {"vsnnum", &DLL_vsnnum, 0},
    {"OCIConnectionPoolCreate", &DLL_OCI_9_0, 0},
    {"OCIPing", &DLL_OCI_10_1, 0},
    {"OCIClientVersion", &DLL_OCIClientVersion, 0},
    {nullptr, nullptr, 0},
};

// All of these are required, but the table is bound only when ora_env.use_oci7_interface is set.
// Otherwise the slots stay null and the release-7 forwarders must not be called.
OciFuncEntry Oci7FuncArr[] = {
    {"ocom", &DLL_ocom, 1},     {"obreak", &DLL_obreak, 1}, {"oclose", &DLL_oclose, 1}, {"oexn", &DLL_oexn, 1},
    {"oopen", &DLL_oopen, 1},   {"oerhms", &DLL_oerhms, 1}, {"ofen", &DLL_ofen, 1},     {"obndrn", &DLL_obndrn, 1},
    {"obndrv", &DLL_obndrv, 1}, {"ologof", &DLL_ologof, 1}, {"olog", &DLL_olog, 1},     {"oparse", &DLL_oparse, 1},
    {"orol", &DLL_orol, 1},     {"ocan", &DLL_ocan, 1},     {"odefin", &DLL_odefin, 1}, {nullptr, nullptr, 0},
};

namespace {

// Follows symbolic links, so a link to a directory counts; a path that cannot be examined counts
// as absent.
bool dir_exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// These two names appear only in the load error message. The library itself is opened by its bare
// name.
char lib_name[32];
char alt_name[32];

// Fills the slots in table order and stops at the first required name that is missing, returning
// -1 with dbs_errno set. Slots filled before that point keep their addresses, so the caller has to
// undo the binding. The directory is used only in the message.
int bind_table(OciFuncEntry *table, const std::string &dir)
{
    for (OciFuncEntry *e = table; e->name; ++e) {
        // Logging is off just for the lookup, because a missing optional symbol is a normal result
        // and should not show up as an error. It must be on again before the message below is
        // built.
        al_disable_log_mesg();
        *e->slot = sxl_trysym(oci_library, e->name);
        al_enable_log_mesg();
        if (!*e->slot && e->required) {
            dbs_errno = DRIVER_NOT_ON;
            dbs_new_message(__FILE__, __LINE__, "OCI error");
            dbs_mesg("\nMissing symbols in Shared Oracle library");
            dbs_mesg("\npath = %s", dir.c_str());
            dbs_mesg(", library = lib%s.so", "clntsh");
            dbs_mesg(" or lib%s.a", "clntsh");
            dbs_mesg("\nMissing symbol: %s", e->name);
            dbs_flush_message(__FILE__, __LINE__);
            return -1;
        }
    }
    return 0;
}

// Takes the most exact source first: the version call, then the packed version word, then the
// presence of entry points. It needs the first function table to be bound already. The guessed
// cases set only two numbers and rely on the other three being zero.
void derive_client_version(void)
{
    int *v = OracleClientVersion;
    if (DLL_OCIClientVersion) {
        // The call writes sword values, so they go through a local array before being stored as
        // int.
        sword n[5] = {};
        OCIClientVersion(&n[0], &n[1], &n[2], &n[3], &n[4]);
        for (int i = 0; i < 5; ++i) v[i] = n[i];
    } else if (DLL_vsnnum) {
        uint32_t word;
        // Copied as bytes, since the slot is an untyped address.
        std::memcpy(&word, DLL_vsnnum, sizeof word);
        // The word is split into fields of 8, 4, 8, 4 and 8 bits from the top. For example,
        // 0x09200800 gives 9, 2, 0, 8, 0.
        v[0] = static_cast<int>(word >> 24);
        v[1] = static_cast<int>((word >> 20) & 0xF);
        v[2] = static_cast<int>((word >> 12) & 0xFF);
        v[3] = static_cast<int>((word >> 8) & 0xF);
        v[4] = static_cast<int>(word & 0xFF);
    } else if (DLL_OCI_10_1) {
        // The newest marker has to be tested first: a later client also exports the older entry
        // points, so the reverse order would report 10.1 as 9.0.
        v[0] = 10, v[1] = 1;
    } else if (DLL_OCIEnvNlsCreate) {
        v[0] = 9, v[1] = 2;
    } else if (DLL_OCI_9_0) {
        v[0] = 9, v[1] = 0;
    } else {
        // None of the markers is there, so the lowest release of this chain is assumed.
        v[0] = 8, v[1] = 1;
    }
}

}  // namespace

int oci_bound(void) { return bound ? 1 : 0; }

// Also the cleanup path of InitOci when a required symbol is missing, despite its name. It can be
// called when nothing is bound.
void oci_unbind_for_tests(void)
{
    // Both tables are cleared whichever were bound, and before the library is closed, so no slot
    // is left pointing into an unloaded library.
    for (OciFuncEntry *t : {Oci8FuncArr, Oci7FuncArr})
        for (OciFuncEntry *e = t; e->name; ++e) *e->slot = nullptr;
    if (oci_library)
        sxl_close(oci_library);
    oci_library = nullptr;
    bound = false;
    // The guessed cases of derive_client_version count on these zeros at the next binding.
    std::memset(OracleClientVersion, 0, sizeof OracleClientVersion);
}

// Returns 0 once the library is bound and -1 with dbs_errno set otherwise. Repeated calls after a
// success cost one test; after a failure the whole search runs again.
int InitOci(void)
{
    // Because of this early return, switching on use_oci7_interface after the first binding does
    // not fill the release-7 slots.
    if (bound)
        return 0;
    const char *home = std::getenv("ORACLE_HOME");
    // Without ORACLE_HOME the base is empty and the search falls to /lib32 or /lib.
    std::string base = home ? home : "";
    std::string dir = base + "/lib32";
    // lib32 wins when it exists. The fallback is not checked here; a wrong directory shows up as a
    // failed open.
    if (!dir_exists(dir))
        dir = base + "/lib";
    std::snprintf(lib_name, sizeof lib_name, "lib%s.so", "clntsh");
    std::snprintf(alt_name, sizeof alt_name, "lib%s.a", "clntsh");
    // Comes before the open, which is given only a bare name and no directory.
    sxl_addenvpath(dir.c_str());
    oci_library = sxl_open("clntsh", nullptr);
    if (!oci_library) {
        dbs_errno = DRIVER_NOT_ON;
        dbs_new_message(__FILE__, __LINE__, "OCI error");
        dbs_mesg("\nCould not load shared Oracle library");
        dbs_mesg("\npath = %s", dir.c_str());
        dbs_mesg("\nlibrary = %s", lib_name);
        dbs_mesg("\nalternative library = %s", alt_name);
        dbs_flush_message(__FILE__, __LINE__);
        return -1;
    }
    // The second table is tried only if the first one bound and the release-7 interface is wanted.
    if (bind_table(Oci8FuncArr, dir) < 0 || (ora_env.use_oci7_interface && bind_table(Oci7FuncArr, dir) < 0)) {
        oci_unbind_for_tests();
        return -1;
    }
    // Calls the OCIClientVersion forwarder while bound is still false, which works because that
    // forwarder does not call InitOci itself.
    derive_client_version();
    bound = true;
    return 0;
}

// ---------------------------------------------------------------- forwarders
#define ORA_CALL(name, ...) reinterpret_cast<decltype(&name)>(DLL_##name)(__VA_ARGS__)

// The one forwarder that binds by itself, so it can be the first client call of the process.
sword OCINlsEnvironmentVariableGet(void *value, size_t size, ub2 item, ub2 charset, size_t *rsize)
{
    if (InitOci() < 0)
        return OCI_ERROR;
    if (!DLL_OCINlsEnvVarGet) {
        // A library without the call: a character-set id no server has, so
        // the environment is created with the library's own default.
        if (value && size >= sizeof(ub2)) {
            ub2 id = 19999;
            std::memcpy(value, &id, sizeof id);
        }
        if (rsize)
            *rsize = 2;
        return OCI_SUCCESS;
    }
    // The cast is spelled out because ORA_CALL would build a slot name that does not exist.
    return reinterpret_cast<decltype(&OCINlsEnvironmentVariableGet)>(DLL_OCINlsEnvVarGet)(value, size, item, charset,
                                                                                            rsize);
}

// Without the newer call the environment comes from OCIEnvCreate, which is a required entry;
// charset and ncharset are then dropped and have no effect.
sword OCIEnvNlsCreate(OCIEnv **env, ub4 mode, void *ctx, void *(*malocfp)(void *, size_t),
                      void *(*ralocfp)(void *, void *, size_t), void (*mfreefp)(void *, void *), size_t xtramem,
                      void **usrmem, ub2 charset, ub2 ncharset)
{
    if (DLL_OCIEnvNlsCreate)
        return ORA_CALL(OCIEnvNlsCreate, env, mode, ctx, malocfp, ralocfp, mfreefp, xtramem, usrmem, charset,
                        ncharset);
    return ORA_CALL(OCIEnvCreate, env, mode, ctx, malocfp, ralocfp, mfreefp, xtramem, usrmem);
}

sword OCITerminate(ub4 mode) { return ORA_CALL(OCITerminate, mode); }
sword OCIEnvCreate(OCIEnv **env, ub4 mode, void *ctx, void *(*malocfp)(void *, size_t),
                   void *(*ralocfp)(void *, void *, size_t), void (*mfreefp)(void *, void *), size_t xtramem,
                   void **usrmem)
{
    return ORA_CALL(OCIEnvCreate, env, mode, ctx, malocfp, ralocfp, mfreefp, xtramem, usrmem);
}
sword OCIHandleAlloc(const void *parent, void **handle, ub4 type, size_t xtramem, void **usrmem)
{
    return ORA_CALL(OCIHandleAlloc, parent, handle, type, xtramem, usrmem);
}
sword OCIHandleFree(void *handle, ub4 type) { return ORA_CALL(OCIHandleFree, handle, type); }
sword OCIServerAttach(OCIServer *server, OCIError *err, const text *dblink, sb4 dblink_len, ub4 mode)
{
    return ORA_CALL(OCIServerAttach, server, err, dblink, dblink_len, mode);
}
sword OCIServerDetach(OCIServer *server, OCIError *err, ub4 mode)
{
    return ORA_CALL(OCIServerDetach, server, err, mode);
}
sword OCISessionBegin(OCISvcCtx *svc, OCIError *err, OCISession *session, ub4 credentials, ub4 mode)
{
    return ORA_CALL(OCISessionBegin, svc, err, session, credentials, mode);
}
sword OCISessionEnd(OCISvcCtx *svc, OCIError *err, OCISession *session, ub4 mode)
{
    return ORA_CALL(OCISessionEnd, svc, err, session, mode);
}
// The text is not copied here, and OCI expects it to stay in place while the statement is in use.
sword OCIStmtPrepare(OCIStmt *stmt, OCIError *err, const text *sql, ub4 sql_len, ub4 language, ub4 mode)
{
    return ORA_CALL(OCIStmtPrepare, stmt, err, sql, sql_len, language, mode);
}
// OCI keeps the addresses of value, indicator and lengths and reads them at execution, so the
// caller's buffers must live until then.
sword OCIBindByName(OCIStmt *stmt, OCIBind **bind, OCIError *err, const text *name, sb4 name_len, void *value,
                    sb4 value_size, ub2 type, void *indicator, ub2 *lengths, ub2 *rcodes, ub4 maxarr,
                    ub4 *curele, ub4 mode)
{
    return ORA_CALL(OCIBindByName, stmt, bind, err, name, name_len, value, value_size, type, indicator, lengths,
                    rcodes, maxarr, curele, mode);
}
sword OCIStmtExecute(OCISvcCtx *svc, OCIStmt *stmt, OCIError *err, ub4 iters, ub4 rowoff, const OCISnapshot *in,
                     OCISnapshot *out, ub4 mode)
{
    return ORA_CALL(OCIStmtExecute, svc, stmt, err, iters, rowoff, in, out, mode);
}
// The output buffers are written by later fetches, not by this call, so they have to outlive it.
sword OCIDefineByPos(OCIStmt *stmt, OCIDefine **define, OCIError *err, ub4 position, void *value, sb4 value_size,
                     ub2 type, void *indicator, ub2 *lengths, ub2 *rcodes, ub4 mode)
{
    return ORA_CALL(OCIDefineByPos, stmt, define, err, position, value, value_size, type, indicator, lengths, rcodes,
                    mode);
}
sword OCIStmtFetch(OCIStmt *stmt, OCIError *err, ub4 rows, ub2 orientation, ub4 mode)
{
    return ORA_CALL(OCIStmtFetch, stmt, err, rows, orientation, mode);
}
sword OCITransStart(OCISvcCtx *svc, OCIError *err, uword timeout, ub4 flags)
{
    return ORA_CALL(OCITransStart, svc, err, timeout, flags);
}
sword OCITransCommit(OCISvcCtx *svc, OCIError *err, ub4 flags) { return ORA_CALL(OCITransCommit, svc, err, flags); }
sword OCITransRollback(OCISvcCtx *svc, OCIError *err, ub4 flags)
{
    return ORA_CALL(OCITransRollback, svc, err, flags);
}
sword OCIErrorGet(void *handle, ub4 record, text *sqlstate, sb4 *code, text *buffer, ub4 size, ub4 type)
{
    return ORA_CALL(OCIErrorGet, handle, record, sqlstate, code, buffer, size, type);
}
// Takes no lock and changes no state of its own, so it can be called while another call is waiting
// on the server.
sword OCIBreak(void *handle, OCIError *err) { return ORA_CALL(OCIBreak, handle, err); }
sword OCIServerVersion(void *handle, OCIError *err, text *buffer, ub4 size, ub1 type)
{
    return ORA_CALL(OCIServerVersion, handle, err, buffer, size, type);
}
sword OCIAttrGet(const void *handle, ub4 type, void *value, ub4 *size, ub4 attribute, OCIError *err)
{
    return ORA_CALL(OCIAttrGet, handle, type, value, size, attribute, err);
}
sword OCIAttrSet(void *handle, ub4 type, void *value, ub4 size, ub4 attribute, OCIError *err)
{
    return ORA_CALL(OCIAttrSet, handle, type, value, size, attribute, err);
}
// Its entry is optional, so callers have to test the slot first, as derive_client_version does.
void OCIClientVersion(sword *version, sword *release, sword *update, sword *port_release, sword *port_update)
{
    ORA_CALL(OCIClientVersion, version, release, update, port_release, port_update);
}

// From here on the release-7 calls, whose slots are filled only if that interface was switched on
// when InitOci bound the library.
sword ocom(Lda_Def *lda) { return ORA_CALL(ocom, lda); }
sword obreak(Lda_Def *lda) { return ORA_CALL(obreak, lda); }
sword oclose(Cda_Def *cda) { return ORA_CALL(oclose, cda); }
sword oexn(Cda_Def *cda, sword iterations, sword row_offset) { return ORA_CALL(oexn, cda, iterations, row_offset); }
sword oopen(Cda_Def *cda, Lda_Def *lda, const text *dbn, sword dbn_len, sword arsize, const text *uid, sword uid_len)
{
    return ORA_CALL(oopen, cda, lda, dbn, dbn_len, arsize, uid, uid_len);
}
sword oerhms(Lda_Def *lda, sb2 code, text *buffer, sword size) { return ORA_CALL(oerhms, lda, code, buffer, size); }
sword ofen(Cda_Def *cda, sword rows) { return ORA_CALL(ofen, cda, rows); }
sword obndrn(Cda_Def *cda, sword number, ub1 *value, sword size, sword type, sword scale, sb2 *indicator,
             const text *fmt, sword fmt_len, sword fmt_type)
{
    return ORA_CALL(obndrn, cda, number, value, size, type, scale, indicator, fmt, fmt_len, fmt_type);
}
sword obndrv(Cda_Def *cda, const text *name, sword name_len, ub1 *value, sword size, sword type, sword scale,
             sb2 *indicator, const text *fmt, sword fmt_len, sword fmt_type)
{
    return ORA_CALL(obndrv, cda, name, name_len, value, size, type, scale, indicator, fmt, fmt_len, fmt_type);
}
sword ologof(Lda_Def *lda) { return ORA_CALL(ologof, lda); }
sword olog(Lda_Def *lda, ub1 *hda, const text *user, sword user_len, const text *password, sword password_len,
           const text *conn, sword conn_len, ub4 mode)
{
    return ORA_CALL(olog, lda, hda, user, user_len, password, password_len, conn, conn_len, mode);
}
// With deferred set, a faulty statement is reported by a later call such as oexn rather than here.
sword oparse(Cda_Def *cda, const text *sql, sb4 sql_len, sword deferred, ub4 language)
{
    return ORA_CALL(oparse, cda, sql, sql_len, deferred, language);
}
sword orol(Lda_Def *lda) { return ORA_CALL(orol, lda); }
sword ocan(Cda_Def *cda) { return ORA_CALL(ocan, cda); }
// As with OCIDefineByPos, the buffers are filled by the later ofen and must still exist then.
sword odefin(Cda_Def *cda, sword position, ub1 *buffer, sword size, sword type, sword scale, sb2 *indicator,
             const text *fmt, sword fmt_len, sword fmt_type, ub2 *lengths, ub2 *rcodes)
{
    return ORA_CALL(odefin, cda, position, buffer, size, type, scale, indicator, fmt, fmt_len, fmt_type, lengths,
                    rcodes);
}
