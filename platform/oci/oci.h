// The call interface of our client-library stand-in (libclntsh.so): the
// release 8 handle interface and the release 7 data-area interface, over an
// embedded SQLite database per SID ($ORACLE_HOME/dbs/<sid>.db).
//
// Only what the database driver and its administration tool pass and rely
// on is here: the entry points they bind by name, the handle, attribute,
// external type and status numbers they use. Programs that load the
// library at run time bind the same names with dlsym; ocidb links it.
//
// 64-bit layout: release 7 logon and cursor data areas are 64 bytes of
// our own layout (Cda_Def below); bind and define addresses are native
// pointers; external integers (type 3) are 1, 2, 4 or 8 bytes, floats
// (type 4) 4 or 8 bytes, all in the host's byte order.
#ifndef PLATFORM_OCI_OCI_H
#define PLATFORM_OCI_OCI_H

#include <cstddef>
#include <cstdint>

extern "C" {

typedef unsigned char ub1;
typedef signed char sb1;
typedef uint16_t ub2;
typedef int16_t sb2;
typedef uint32_t ub4;
typedef int32_t sb4;
typedef int sword;
typedef unsigned int uword;
typedef unsigned char OraText;
typedef unsigned char text;

struct OCIEnv;
struct OCIError;
struct OCISvcCtx;
struct OCIStmt;
struct OCIBind;
struct OCIDefine;
struct OCIServer;
struct OCISession;
struct OCISnapshot;
struct OCICPool;

// Statuses.
constexpr sword OCI_SUCCESS = 0;
constexpr sword OCI_SUCCESS_WITH_INFO = 1;
constexpr sword OCI_NO_DATA = 100;
constexpr sword OCI_ERROR = -1;
constexpr sword OCI_INVALID_HANDLE = -2;

// Modes and flags.
constexpr ub4 OCI_DEFAULT = 0;
constexpr ub4 OCI_COMMIT_ON_SUCCESS = 0x20;
constexpr ub4 OCI_NTV_SYNTAX = 1;
constexpr ub2 OCI_FETCH_NEXT = 2;
constexpr ub4 OCI_TRANS_READONLY = 0x100;
constexpr ub4 OCI_CRED_RDBMS = 1;
constexpr ub4 OCI_CRED_EXT = 2;

// Handle types.
constexpr ub4 OCI_HTYPE_ENV = 1;
constexpr ub4 OCI_HTYPE_ERROR = 2;
constexpr ub4 OCI_HTYPE_SVCCTX = 3;
constexpr ub4 OCI_HTYPE_STMT = 4;
constexpr ub4 OCI_HTYPE_BIND = 5;
constexpr ub4 OCI_HTYPE_DEFINE = 6;
constexpr ub4 OCI_HTYPE_SERVER = 8;
constexpr ub4 OCI_HTYPE_SESSION = 9;

// Attributes.
constexpr ub4 OCI_ATTR_SERVER = 6;
constexpr ub4 OCI_ATTR_SESSION = 7;
constexpr ub4 OCI_ATTR_ROW_COUNT = 9;
constexpr ub4 OCI_ATTR_PREFETCH_ROWS = 11;
constexpr ub4 OCI_ATTR_USERNAME = 22;
constexpr ub4 OCI_ATTR_PASSWORD = 23;

// Items of OCINlsEnvironmentVariableGet.
constexpr ub2 OCI_NLS_CHARSET_ID = 93;
constexpr ub2 OCI_NLS_NCHARSET_ID = 94;

// External types.
constexpr ub2 SQLT_CHR = 1;    // characters, no terminator
constexpr ub2 SQLT_INT = 3;    // native signed integer
constexpr ub2 SQLT_FLT = 4;    // native float or double
constexpr ub2 SQLT_STR = 5;    // zero-terminated characters
constexpr ub2 SQLT_DAT = 12;   // seven-byte date
constexpr ub2 SQLT_BIN = 23;   // raw bytes
constexpr ub2 SQLT_AFC = 96;   // blank-padded characters

// Character-set ids of the stand-in (OCINlsEnvironmentVariableGet,
// OCIEnvNlsCreate).
constexpr ub2 OCI_STANDIN_CS_US7ASCII = 1;
constexpr ub2 OCI_STANDIN_CS_WE8ISO8859P1 = 31;
constexpr ub2 OCI_STANDIN_CS_WE8MSWIN1252 = 178;
constexpr ub2 OCI_STANDIN_CS_UTF8 = 871;
constexpr ub2 OCI_STANDIN_CS_AL32UTF8 = 873;

// Release 8.
sword OCIEnvCreate(OCIEnv **envp, ub4 mode, void *ctxp, void *(*malocfp)(void *, size_t),
                   void *(*ralocfp)(void *, void *, size_t), void (*mfreefp)(void *, void *), size_t xtramem_sz,
                   void **usrmempp);
sword OCIEnvNlsCreate(OCIEnv **envp, ub4 mode, void *ctxp, void *(*malocfp)(void *, size_t),
                      void *(*ralocfp)(void *, void *, size_t), void (*mfreefp)(void *, void *), size_t xtramem_sz,
                      void **usrmempp, ub2 charset, ub2 ncharset);
sword OCINlsEnvironmentVariableGet(void *valp, size_t size, ub2 item, ub2 charset, size_t *rsize);
sword OCITerminate(ub4 mode);
sword OCIHandleAlloc(const void *parenth, void **hndlpp, ub4 type, size_t xtramem_sz, void **usrmempp);
sword OCIHandleFree(void *hndlp, ub4 type);
sword OCIServerAttach(OCIServer *srvhp, OCIError *errhp, const OraText *dblink, sb4 dblink_len, ub4 mode);
sword OCIServerDetach(OCIServer *srvhp, OCIError *errhp, ub4 mode);
sword OCISessionBegin(OCISvcCtx *svchp, OCIError *errhp, OCISession *usrhp, ub4 credt, ub4 mode);
sword OCISessionEnd(OCISvcCtx *svchp, OCIError *errhp, OCISession *usrhp, ub4 mode);
sword OCIStmtPrepare(OCIStmt *stmtp, OCIError *errhp, const OraText *stmt, ub4 stmt_len, ub4 language, ub4 mode);
sword OCIBindByName(OCIStmt *stmtp, OCIBind **bindp, OCIError *errhp, const OraText *placeholder, sb4 placeh_len,
                    void *valuep, sb4 value_sz, ub2 dty, void *indp, ub2 *alenp, ub2 *rcodep, ub4 maxarr_len,
                    ub4 *curelep, ub4 mode);
sword OCIStmtExecute(OCISvcCtx *svchp, OCIStmt *stmtp, OCIError *errhp, ub4 iters, ub4 rowoff,
                     const OCISnapshot *snap_in, OCISnapshot *snap_out, ub4 mode);
sword OCIDefineByPos(OCIStmt *stmtp, OCIDefine **defnp, OCIError *errhp, ub4 position, void *valuep, sb4 value_sz,
                     ub2 dty, void *indp, ub2 *rlenp, ub2 *rcodep, ub4 mode);
sword OCIStmtFetch(OCIStmt *stmtp, OCIError *errhp, ub4 nrows, ub2 orientation, ub4 mode);
sword OCITransStart(OCISvcCtx *svchp, OCIError *errhp, uword timeout, ub4 flags);
sword OCITransCommit(OCISvcCtx *svchp, OCIError *errhp, ub4 flags);
sword OCITransRollback(OCISvcCtx *svchp, OCIError *errhp, ub4 flags);
sword OCIErrorGet(void *hndlp, ub4 recordno, OraText *sqlstate, sb4 *errcodep, OraText *bufp, ub4 bufsiz, ub4 type);
// Breaks the call running on the service context (from another thread or a
// signal handler): it only raises a flag and interrupts the database; the
// broken call fails with 1013.
sword OCIBreak(void *hndlp, OCIError *errhp);
sword OCIServerVersion(void *hndlp, OCIError *errhp, OraText *bufp, ub4 bufsz, ub1 hndltype);
sword OCIAttrGet(const void *trgthndlp, ub4 trghndltyp, void *attributep, ub4 *sizep, ub4 attrtype,
                 OCIError *errhp);
sword OCIAttrSet(void *trgthndlp, ub4 trghndltyp, void *attributep, ub4 size, ub4 attrtype, OCIError *errhp);
sword OCIConnectionPoolCreate(OCIEnv *envhp, OCIError *errhp, OCICPool *poolhp, OraText **poolName,
                              sb4 *poolNameLen, const OraText *dblink, sb4 dblinkLen, ub4 connMin, ub4 connMax,
                              ub4 connIncr, const OraText *poolUsername, sb4 poolUserLen,
                              const OraText *poolPassword, sb4 poolPassLen, ub4 mode);
sword OCIPing(OCISvcCtx *svchp, OCIError *errhp, ub4 mode);
void OCIClientVersion(sword *major_version, sword *minor_version, sword *update_num, sword *patch_num,
                      sword *port_update_num);

// The library's version word: version in the top byte, release in bits
// 20-23, update in bits 12-19, port release in bits 8-11, port update in the
// low byte.
extern ub4 vsnnum;

// Release 7: a logon or cursor data area, 64 bytes. rc is the last ORA
// number of the area (0 success), rpc the rows processed, peo the parse
// error offset, ft the statement's function code, fc the call's function
// code, wrn warning flags, ose an operating-system error.
struct Cda_Def {
    ub2 v2_rc;
    ub2 ft;
    ub4 rpc;
    ub2 peo;
    ub1 fc;
    ub1 rcs1;
    ub2 rc;
    ub1 wrn;
    ub1 rcs2;
    ub4 ose;
    ub4 rcs3;
    void *handle;   // the stand-in's own record behind the area
    ub1 rcs4[32];
};
static_assert(sizeof(Cda_Def) == 64, "release 7 data areas are 64 bytes");
typedef Cda_Def Lda_Def;

// Each returns 0 or the ORA number, which is also left in the area's rc.
sword olog(Lda_Def *lda, ub1 *hda, const text *uid, sword uidl, const text *pswd, sword pswdl, const text *conn,
           sword connl, ub4 mode);
sword ologof(Lda_Def *lda);
sword oopen(Cda_Def *cursor, Lda_Def *lda, const text *dbn, sword dbnl, sword arsize, const text *uid, sword uidl);
sword oclose(Cda_Def *cursor);
sword oparse(Cda_Def *cursor, const text *sqlstm, sb4 sqllen, sword defflg, ub4 lngflg);
sword obndrv(Cda_Def *cursor, const text *sqlvar, sword sqlvl, ub1 *progv, sword progvl, sword ftype, sword scale,
             sb2 *indp, const text *fmt, sword fmtl, sword fmtt);
sword obndrn(Cda_Def *cursor, sword sqlvn, ub1 *progv, sword progvl, sword ftype, sword scale, sb2 *indp,
             const text *fmt, sword fmtl, sword fmtt);
sword odefin(Cda_Def *cursor, sword pos, ub1 *buf, sword bufl, sword ftype, sword scale, sb2 *indp, const text *fmt,
             sword fmtl, sword fmtt, ub2 *rlen, ub2 *rcode);
sword oexn(Cda_Def *cursor, sword iters, sword rowoff);
sword ofen(Cda_Def *cursor, sword nrows);
sword ocom(Lda_Def *lda);
sword orol(Lda_Def *lda);
sword ocan(Cda_Def *cursor);
sword obreak(Lda_Def *lda);
sword oerhms(Lda_Def *lda, sb2 rcode, text *buf, sword bufsiz);

}  // extern "C"

#endif
