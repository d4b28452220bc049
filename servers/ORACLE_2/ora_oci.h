// The call interface of the database client library as this driver uses it:
// the scalar types, handle, attribute, data-type and status numbers, the
// release-7 data areas, and the signatures of the entry points the driver
// binds by name at run time (ora_bind.cpp). The driver never links the
// library; the functions declared here are the driver's own forwarders,
// each calling through its slot.
#pragma once

#include <cstddef>
#include <cstdint>

typedef unsigned char ub1;
typedef signed char sb1;
typedef uint16_t ub2;
typedef int16_t sb2;
typedef uint32_t ub4;
typedef int32_t sb4;
typedef int sword;
typedef unsigned int uword;
typedef unsigned char text;
typedef void dvoid;

struct OCIEnv;
struct OCIError;
struct OCISvcCtx;
struct OCIServer;
struct OCISession;
struct OCIStmt;
struct OCIBind;
struct OCIDefine;
struct OCISnapshot;

// Status values of the release-8 calls.
enum : sword {
    OCI_SUCCESS = 0, OCI_SUCCESS_WITH_INFO = 1, OCI_NO_DATA = 100, OCI_ERROR = -1, OCI_INVALID_HANDLE = -2,
    OCI_NEED_DATA = 99, OCI_STILL_EXECUTING = -3123,
};
enum : ub4 { OCI_DEFAULT = 0 };
// Handle types.
enum : ub4 {
    OCI_HTYPE_ENV = 1, OCI_HTYPE_ERROR = 2, OCI_HTYPE_SVCCTX = 3, OCI_HTYPE_STMT = 4, OCI_HTYPE_SERVER = 8,
    OCI_HTYPE_SESSION = 9,
};
// Attributes.
enum : ub4 {
    OCI_ATTR_SERVER = 6, OCI_ATTR_SESSION = 7, OCI_ATTR_ROW_COUNT = 9, OCI_ATTR_PREFETCH_ROWS = 11,
    OCI_ATTR_USERNAME = 22, OCI_ATTR_PASSWORD = 23,
};
enum : ub4 { OCI_CRED_RDBMS = 1, OCI_CRED_EXT = 2 };
enum : ub4 { OCI_NTV_SYNTAX = 1 };
enum : ub2 { OCI_FETCH_NEXT = 2 };
enum : ub4 { OCI_TRANS_READONLY = 0x100 };
enum : ub2 { OCI_NLS_CHARSET_ID = 93 };
// External data types.
enum : ub2 {
    SQLT_CHR = 1, SQLT_NUM = 2, SQLT_INT = 3, SQLT_FLT = 4, SQLT_STR = 5, SQLT_VNU = 6, SQLT_LNG = 8,
    SQLT_VCS = 9, SQLT_DAT = 12, SQLT_BIN = 23, SQLT_LBI = 24, SQLT_UIN = 68, SQLT_AFC = 96,
};

// Release-7 data area: logon and cursor areas are both 64 bytes. The fields
// the driver reads sit at the head; the rest belongs to the library.
struct OraCda {
    ub2 v2_rc;        // release-2 return code
    ub2 ft;           // SQL function code
    ub4 rpc;          // rows processed
    ub2 peo;          // parse error offset
    ub1 fc;           // call-interface function code
    ub1 rcs1;
    ub2 rc;           // ORA number of the last call, 0 success
    ub1 wrn;          // warning flags
    ub1 rcs2;
    ub4 ose;          // operating-system error
    ub4 rcs3;
    void *handle;     // the library's own record behind the area
    ub1 rcs4[32];
};
static_assert(sizeof(OraCda) == 64, "release-7 data areas are 64 bytes");
typedef OraCda Cda_Def;
typedef OraCda Lda_Def;

// ---------------------------------------------------------------- release 8
sword OCIEnvNlsCreate(OCIEnv **env, ub4 mode, void *ctx, void *(*malocfp)(void *, size_t),
                      void *(*ralocfp)(void *, void *, size_t), void (*mfreefp)(void *, void *), size_t xtramem,
                      void **usrmem, ub2 charset, ub2 ncharset);
sword OCINlsEnvironmentVariableGet(void *value, size_t size, ub2 item, ub2 charset, size_t *rsize);
sword OCITerminate(ub4 mode);
sword OCIEnvCreate(OCIEnv **env, ub4 mode, void *ctx, void *(*malocfp)(void *, size_t),
                   void *(*ralocfp)(void *, void *, size_t), void (*mfreefp)(void *, void *), size_t xtramem,
                   void **usrmem);
sword OCIHandleAlloc(const void *parent, void **handle, ub4 type, size_t xtramem, void **usrmem);
sword OCIHandleFree(void *handle, ub4 type);
sword OCIServerAttach(OCIServer *server, OCIError *err, const text *dblink, sb4 dblink_len, ub4 mode);
sword OCIServerDetach(OCIServer *server, OCIError *err, ub4 mode);
sword OCISessionBegin(OCISvcCtx *svc, OCIError *err, OCISession *session, ub4 credentials, ub4 mode);
sword OCISessionEnd(OCISvcCtx *svc, OCIError *err, OCISession *session, ub4 mode);
sword OCIStmtPrepare(OCIStmt *stmt, OCIError *err, const text *sql, ub4 sql_len, ub4 language, ub4 mode);
sword OCIBindByName(OCIStmt *stmt, OCIBind **bind, OCIError *err, const text *name, sb4 name_len, void *value,
                    sb4 value_size, ub2 type, void *indicator, ub2 *lengths, ub2 *rcodes, ub4 maxarr,
                    ub4 *curele, ub4 mode);
sword OCIStmtExecute(OCISvcCtx *svc, OCIStmt *stmt, OCIError *err, ub4 iters, ub4 rowoff, const OCISnapshot *in,
                     OCISnapshot *out, ub4 mode);
sword OCIDefineByPos(OCIStmt *stmt, OCIDefine **define, OCIError *err, ub4 position, void *value, sb4 value_size,
                     ub2 type, void *indicator, ub2 *lengths, ub2 *rcodes, ub4 mode);
sword OCIStmtFetch(OCIStmt *stmt, OCIError *err, ub4 rows, ub2 orientation, ub4 mode);
sword OCITransStart(OCISvcCtx *svc, OCIError *err, uword timeout, ub4 flags);
sword OCITransCommit(OCISvcCtx *svc, OCIError *err, ub4 flags);
sword OCITransRollback(OCISvcCtx *svc, OCIError *err, ub4 flags);
sword OCIErrorGet(void *handle, ub4 record, text *sqlstate, sb4 *code, text *buffer, ub4 size, ub4 type);
sword OCIBreak(void *handle, OCIError *err);
sword OCIServerVersion(void *handle, OCIError *err, text *buffer, ub4 size, ub1 type);
sword OCIAttrGet(const void *handle, ub4 type, void *value, ub4 *size, ub4 attribute, OCIError *err);
sword OCIAttrSet(void *handle, ub4 type, void *value, ub4 size, ub4 attribute, OCIError *err);
void OCIClientVersion(sword *version, sword *release, sword *update, sword *port_release, sword *port_update);

// ---------------------------------------------------------------- release 7
sword ocom(Lda_Def *lda);
sword obreak(Lda_Def *lda);
sword oclose(Cda_Def *cda);
sword oexn(Cda_Def *cda, sword iterations, sword row_offset);
sword oopen(Cda_Def *cda, Lda_Def *lda, text *dbn, sword dbn_len, sword arsize, text *uid, sword uid_len);
sword oerhms(Lda_Def *lda, sb2 code, text *buffer, sword size);
sword ofen(Cda_Def *cda, sword rows);
sword obndrn(Cda_Def *cda, sword number, ub1 *value, sword size, sword type, sword scale, sb2 *indicator,
             text *fmt, sword fmt_len, sword fmt_type);
sword obndrv(Cda_Def *cda, text *name, sword name_len, ub1 *value, sword size, sword type, sword scale,
             sb2 *indicator, text *fmt, sword fmt_len, sword fmt_type);
sword ologof(Lda_Def *lda);
sword olog(Lda_Def *lda, ub1 *hda, text *user, sword user_len, text *password, sword password_len, text *conn,
           sword conn_len, ub4 mode);
sword oparse(Cda_Def *cda, text *sql, sb4 sql_len, sword deferred, ub4 language);
sword orol(Lda_Def *lda);
sword ocan(Cda_Def *cda);
sword odefin(Cda_Def *cda, sword position, ub1 *buffer, sword size, sword type, sword scale, sb2 *indicator,
             text *fmt, sword fmt_len, sword fmt_type, ub2 *lengths, ub2 *rcodes);
