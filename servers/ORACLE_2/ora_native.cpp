// The native layer: the only code that calls the client library. Each
// routine takes the driver's records, calls the release-8 interface or,
// under use_oci7_interface, the release-7 one, measures the call for the
// statistics, maps a failure to a driver error number and returns it.
//
// All sessions of the process share one server attach: the first logon
// makes it, the last logoff drops it.
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_mesg.h"
#include "lib/dbs/dbs_prof.h"
#include "lib/dbs/dbs_stat.h"
#include "servers/ORACLE_2/ora.h"

// Carries a session from logon through cursors and transactions to logoff, against either of two
// client interfaces chosen by oci7(). A cursor goes through ora_open_cursor, ora_parse, then
// ora_bind and ora_define, ora_multi_execute, ora_multi_fetch and ora_close_cursor; the one-shot
// statements and the character set check run through the same routines. Most routines return 0 or
// an error number that ora_error_handle made from the library's code. The globals below are shared
// by all sessions: the server version, the count of logons on the attach, and the context used
// last.
int OracleServerVersion[5];
// The service context used last, or null. A successful logon fills it when it is null, and
// release-8 executes, commits and rollbacks move it to their own session. ora_logoff clears it
// when it points to the context about to be freed, because logon8 begins new sessions on it.
OCISvcCtx *PrevCtx;
// Counts the service contexts linked to the shared attach. oci_link_server raises it only on
// success, so each success needs exactly one oci_unlink_server; the attach is dropped when the
// count reaches 0.
int NrConnections;
// Becomes 1 once a logon has passed the character set check, and later logons of the process skip
// it. A failed check leaves it 0, so the next logon checks again.
int nls_checked;
// Points into last_parsed_text, so it holds good only until the next ora_parse on any cursor. Code
// that needs the text for longer must copy it, as ora_parse does for the cursor's profile_text.
char *last_parsed;

const char *const call_desc[16] = {
    "logon", "open cursor", "parse", "bind", "define", "execute", "fetch", "commit", "rollback", "close cursor",
    "logoff", "execute_fetch", "multi_fetch", "multi_execute", "cancel", "set trans readonly",
};

namespace {

constexpr int NLS_MISMATCH = 402;
// Returned by ora_multi_fetch in place of a mapped 2013. ora_multi_execute instead lets its caller
// choose the replacement through timeout_error.
constexpr int TIMEOUT_QUERY = 313;
// Not a failure of the fetch: rows may have arrived together with this code, so a caller has to
// look at the row count as well.
constexpr int END_OF_SET = 110;
// Release-7 host data area.
constexpr size_t HDA_SIZE = 512;

std::string local_connect;
bool local_built;
std::string ops_prefix;
bool ops_read;
std::string last_parsed_text;

bool oci7() { return ora_env.use_oci7_interface != 0; }

OCIError *err_handle()
{
    OraServerContext *c = ora_server_context();
    return c ? c->err : nullptr;
}

// One library call measured for the statistics while they are on.
class OraMeasure {
public:
    // The decision to measure is taken once, here, so that statistics switched on or off during
    // the call can't leave a timer half handled. timer_ stays -1 when nothing is measured, which
    // event() and sql() test before they report.
    OraMeasure() : on_(dbs_server && (dbs_server->stat_active || dbs_server->prof_active))
    {
        if (on_)
            dbs_timer_on(&timer_);
    }
    // Stops the timer on paths that leave before event(), such as the DBS_MEMORY return in
    // ora_open_cursor. Nothing is reported to the statistics in that case.
    ~OraMeasure() { stop(); }
    OraMeasure(const OraMeasure &) = delete;
    OraMeasure &operator=(const OraMeasure &) = delete;
    void event(int n)
    {
        stop();
        if (on_ && timer_ >= 0)
            dbs_stat_event(n, timer_);
    }
    // The call's time as an SQL statement of the profile.
    void sql(const char *text, const char *label)
    {
        stop();
        if (on_ && timer_ >= 0)
            dbs_prof_sql(timer_, text ? text : "", label);
    }

private:
    // The timer is switched off at the first call only. event() followed by sql() therefore
    // reports the same time twice, without the work done between them.
    void stop()
    {
        if (on_ && timer_ >= 0 && !stopped_)
            dbs_timer_off(timer_);
        stopped_ = true;
    }
    bool on_;
    bool stopped_ = false;
    int timer_ = -1;
};

// Skips leading blanks, then opening parentheses, and compares without regard to case. The
// character after the word must not be a letter or digit: "(select*" matches SELECT, "SELECTED"
// does not. Reading text[n] stays inside the string because the comparison before it has already
// matched n characters.
bool first_word_is(const char *text, const char *word)
{
    while (*text && std::isspace(static_cast<unsigned char>(*text))) ++text;
    while (*text == '(') ++text;
    size_t n = std::strlen(word);
    return strncasecmp(text, word, n) == 0 && !std::isalnum(static_cast<unsigned char>(text[n]));
}

// The alarm around one call: the session is remembered before the alarm is
// armed and forgotten before it is disarmed, so a late alarm breaks nothing.
class OraAlarm {
public:
    // A timeout of 0 or less arms nothing, and done() then has nothing to undo.
    OraAlarm(OraSession *s, int timeout) : armed_(timeout > 0)
    {
        if (armed_) {
            ora_alarm_session(s);
            set_alarm(static_cast<unsigned>(timeout));
        }
    }
    ~OraAlarm() { done(); }
    // Called by hand right after the library call, so that the alarm covers that call and not the
    // error mapping after it. armed_ is cleared first, which makes the destructor's second call do
    // nothing.
    void done()
    {
        if (!armed_)
            return;
        armed_ = false;
        ora_alarm_session(nullptr);
        reset_alarm();
        ora_alarm_report();
    }

private:
    bool armed_;
};

}  // namespace

void ora_native_reset_for_tests(void)
{
    // Resets the variables only: no handle is freed and no server detached here. Clearing
    // local_built and ops_read makes the connect string and the prefix be worked out again from
    // the current settings.
    PrevCtx = nullptr;
    NrConnections = 0;
    nls_checked = 0;
    local_built = false;
    local_connect.clear();
    ops_read = false;
    std::memset(OracleServerVersion, 0, sizeof OracleServerVersion);
}

// ---------------------------------------------------------------- environment

int ora_initialize(OraServerContext *context)
{
    int saved = dbs_errno;
    // Cleared so that a nonzero value after a failure must have been set during the calls below.
    // Such a more exact error is kept, otherwise 510 is reported. On success the caller's earlier
    // value is put back.
    dbs_errno = 0;
    ub2 charset = 0;
    size_t rsize = 0;
    // The client character set is read from the NLS environment first, because the environment
    // handle is created with it and it applies to the handles allocated from that environment.
    sword rc = OCINlsEnvironmentVariableGet(&charset, sizeof charset, OCI_NLS_CHARSET_ID, 0, &rsize);
    if (rc == OCI_SUCCESS)
        rc = OCIEnvNlsCreate(&context->env, OCI_DEFAULT, nullptr, nullptr, nullptr, nullptr, 0, nullptr, charset,
                             1000);
    if (rc != OCI_SUCCESS || !context->env) {
        if (dbs_errno == 0) {
            dbs_errno = 510;
            dbs_new_message(__FILE__, __LINE__, "Oracle initialization");
            dbs_mesg("\nInitialization of the Oracle client libraries failed.");
            dbs_flush_message(__FILE__, __LINE__);
            // Set a second time so that the caller finds 510 whatever the message calls above
            // leave in dbs_errno.
            dbs_errno = 510;
        }
        context->env = nullptr;
        return -1;
    }
    if (OCIHandleAlloc(context->env, reinterpret_cast<void **>(&context->err), OCI_HTYPE_ERROR, 0, nullptr) !=
        OCI_SUCCESS) {
        dbs_debug("ora_initialize: ERROR Handle allocation failed.\n");
        // Frees the environment handle already made and sets the context's pointers to null, so a
        // failed start leaves no half-built context behind.
        ora_finalize(context);
        dbs_errno = 510;
        return -1;
    }
    dbs_debug("\noracle client version = %d.%d.%d.%d.%d", OracleClientVersion[0], OracleClientVersion[1],
              OracleClientVersion[2], OracleClientVersion[3], OracleClientVersion[4]);
    dbs_errno = saved;
    return 0;
}

// Frees the error handle before the environment it was allocated from. The server pointer is
// merely forgotten; detaching is the work of oci_unlink_server at the last logoff, so sessions
// have to be logged off before this runs.
int ora_finalize(OraServerContext *context)
{
    if (!oci_bound())
        return 0;
    if (context->err)
        OCIHandleFree(context->err, OCI_HTYPE_ERROR);
    if (context->env)
        OCIHandleFree(context->env, OCI_HTYPE_ENV);
    context->err = nullptr;
    context->env = nullptr;
    context->server = nullptr;
    OCITerminate(OCI_DEFAULT);
    return 0;
}

// Tells whether a user logs on through the operating system: the name must start with the prefix,
// in any case. With OS_AUTHENT_PREFIX unset the prefix is "ops$", so "OPS$ANNA" matches and "anna"
// does not. A variable that is set but empty makes every name match, even a null one. The variable
// is read once per process.
int is_ops_logon(const char *user)
{
    if (!ops_read) {
        ops_read = true;
        const char *p = std::getenv("OS_AUTHENT_PREFIX");
        ops_prefix = p ? p : "ops$";
    }
    if (ops_prefix.empty())
        return 1;
    return user && strncasecmp(user, ops_prefix.c_str(), ops_prefix.size()) == 0;
}

// Builds the connect string for a local server when no service name is set. The result is kept, so
// later changes of the home, the sid or the template have no effect, and the pointer stays owned
// by local_connect.
const char *oci_local_connect_string(void)
{
    if (local_built)
        return local_connect.c_str();
    static const char default_template[] =
        "(DESCRIPTION =\n"
        "  (SDU=8192)(TDU=8192)\n"
        "  (ADDRESS =\n"
        "    (PROTOCOL = beq) \n"
        "    (PROGRAM  = ?/bin/oracle )\n"
        "    (ARGV0    = oracle@ )\n"
        "    (ARGS='(DESCRIPTION=(LOCAL=YES)(SDU=8192)(TDU=8192)(ADDRESS=(PROTOCOL=beq)))')\n"
        "    (ENVS='ORACLE_SID=@')\n"
        "  )\n"
        "  (CONNECT_DATA = (SID = @))\n"
        ")";
    const char *t = ora_env.oracle_local_template && *ora_env.oracle_local_template ? ora_env.oracle_local_template
                                                                                     : default_template;
    const char *home = ora_env.oracle_home ? ora_env.oracle_home : "";
    const char *sid = ora_env.oracle_sid ? ora_env.oracle_sid : "";
    local_connect.clear();
    // Blanks and line ends of the template are dropped, "?" becomes the Oracle home and "@" the
    // sid. With home /u1 and sid T1, "(PROGRAM  = ?/bin/oracle )" turns into
    // "(PROGRAM=/u1/bin/oracle)" and "oracle@ " into "oracleT1". Inserted values go in whole, so
    // blanks inside them survive.
    for (; *t; ++t) {
        switch (*t) {
        case '\t': case '\n': case '\r': case ' ': break;
        case '?': local_connect += home; break;
        case '@': local_connect += sid; break;
        default: local_connect += *t;
        }
    }
    local_built = true;
    return local_connect.c_str();
}

// ---------------------------------------------------------------- server attach

int ora_parse_server_banner(const char *banner, int version[5])
{
    // Fills version from the first banner line that begins with "Oracle" and holds " Release" or "
    // Version", and returns how many numbers were read. "Oracle Database Release 11.2.0.4.0 -
    // Production" gives 11, 2, 0, 4, 0 and returns 5; "Oracle8i Release 8.1.7" gives 8, 1, 7, 0, 0
    // and returns 3. Without such a line the array stays all zero and 0 is returned.
    for (int i = 0; i < 5; ++i) version[i] = 0;
    const char *line = banner;
    while (line && *line) {
        const char *end = std::strchr(line, '\n');
        std::string l(line, end ? static_cast<size_t>(end - line) : std::strlen(line));
        line = end ? end + 1 : nullptr;
        if (l.compare(0, 6, "Oracle") != 0)
            continue;
        size_t at = l.find(" Release");
        // Length of " Release" and of " Version" alike, so one skip serves both words.
        size_t skip = 8;
        if (at == std::string::npos) {
            at = l.find(" Version");
        }
        if (at == std::string::npos)
            continue;
        size_t p = at + skip;
        while (p < l.size() && l[p] == ' ') ++p;
        size_t q = p;
        while (q < l.size() && l[q] != ' ') ++q;
        std::string word = l.substr(p, q - p);
        int n = 0;
        const char *w = word.c_str();
        while (n < 5 && std::isdigit(static_cast<unsigned char>(*w))) {
            long v = std::strtol(w, const_cast<char **>(&w), 10);
            // Very large numbers are capped before the cast so that they can't overflow the int.
            version[n++] = v > 100000 ? 100000 : static_cast<int>(v);
            if (*w != '.')
                break;
            ++w;
        }
        return n;
    }
    return 0;
}

// Ties a service context to the shared server handle, which the first caller allocates and
// attaches. On any failure the context is not counted, so the caller must not call
// oci_unlink_server for it.
sword oci_link_server(OCISvcCtx *svc, const char *connect_string)
{
    OraServerContext *c = ora_server_context();
    if (!c)
        return OCI_INVALID_HANDLE;
    sword rc;
    if (!c->server) {
        dbs_debug(" : first time linked");
        rc = OCIHandleAlloc(c->env, reinterpret_cast<void **>(&c->server), OCI_HTYPE_SERVER, 0, nullptr);
        if (rc == OCI_SUCCESS) {
            dbs_debug(" : attach connection");
            rc = OCIServerAttach(c->server, c->err, reinterpret_cast<const text *>(connect_string),
                                 static_cast<sb4>(std::strlen(connect_string)), OCI_DEFAULT);
        }
        if (rc != OCI_SUCCESS) {
            dbs_debug(" : OCI error");
            if (c->server)
                OCIHandleFree(c->server, OCI_HTYPE_SERVER);
            // The pointer doubles as the mark that an attach exists. It must be null after a
            // failure, or the next logon would skip the attach and use a freed handle.
            c->server = nullptr;
            return rc;
        }
        static char banner[10240];
        banner[0] = 0;
        rc = OCIServerVersion(c->server, c->err, reinterpret_cast<text *>(banner), sizeof banner,
                              static_cast<ub1>(OCI_HTYPE_SERVER));
        banner[sizeof banner - 1] = 0;
        if (rc != OCI_SUCCESS) {
            dbs_debug(" : OCI error");
            OCIServerDetach(c->server, c->err, OCI_DEFAULT);
            OCIHandleFree(c->server, OCI_HTYPE_SERVER);
            c->server = nullptr;
            return rc;
        }
        ora_parse_server_banner(banner, OracleServerVersion);
        dbs_debug("\noracle server version = %d.%d.%d.%d.%d\n", OracleServerVersion[0], OracleServerVersion[1],
                  OracleServerVersion[2], OracleServerVersion[3], OracleServerVersion[4]);
    }
    rc = OCIAttrSet(svc, OCI_HTYPE_SVCCTX, c->server, 0, OCI_ATTR_SERVER, c->err);
    if (rc != OCI_SUCCESS) {
        dbs_debug(" : OCI error");
        // The attach is taken down only when no other session is counted on it; otherwise they
        // would lose their connection because of this one's failure.
        if (NrConnections == 0) {
            OCIServerDetach(c->server, c->err, OCI_DEFAULT);
            OCIHandleFree(c->server, OCI_HTYPE_SERVER);
            c->server = nullptr;
        }
        return rc;
    }
    ++NrConnections;
    dbs_debug(" : # logon = %d", NrConnections);
    dbs_debug(" : OK");
    return OCI_SUCCESS;
}

// Gives back one link. The count is held at 0 or above, and the handle is detached before it is
// freed. A caller has to end its session first, while the server is still attached.
sword oci_unlink_server(void)
{
    OraServerContext *c = ora_server_context();
    if (NrConnections > 0)
        --NrConnections;
    if (NrConnections == 0 && c && c->server) {
        OCIServerDetach(c->server, c->err, OCI_DEFAULT);
        OCIHandleFree(c->server, OCI_HTYPE_SERVER);
        c->server = nullptr;
        dbs_debug(" : detach connection");
    }
    return OCI_SUCCESS;
}

// ---------------------------------------------------------------- logon

namespace {

int logon7(const char *user, const char *password, const char *conn, OraSession *s)
{
    s->lda = static_cast<Lda_Def *>(std::calloc(1, sizeof(Lda_Def)));
    s->hda = static_cast<ub1 *>(std::calloc(1, HDA_SIZE));
    if (!s->lda || !s->hda) {
        std::free(s->lda), std::free(s->hda);
        s->lda = nullptr, s->hda = nullptr;
        return DBS_MEMORY;
    }
    // An operating system logon passes an empty user name, and the server then takes the identity
    // from the system. The lengths of -1 below mean that the strings end with a null byte.
    const char *u = is_ops_logon(user) ? "" : user;
    sword rc = olog(s->lda, s->hda, reinterpret_cast<text *>(const_cast<char *>(u)), -1,
                    reinterpret_cast<text *>(const_cast<char *>(password)), -1,
                    reinterpret_cast<text *>(const_cast<char *>(conn)), -1, OCI_DEFAULT);
    if (rc == 0)
        return 0;
    int mapped = ora_error_handle(ORA_OP_LOGON, s, s->lda->rc ? s->lda->rc : rc);
    // A mapped value of 0 means that Oracle only warned, and the session stays usable. With any
    // other value both areas are freed and set to null, so a later ora_logoff finds nothing to do.
    if (mapped == 0) {
        dbs_debug("\nora_logon warning returned by Oracle.");
        return 0;
    }
    std::free(s->lda), std::free(s->hda);
    s->lda = nullptr, s->hda = nullptr;
    return mapped;
}

// Builds service context, session handle and server link in that order. A failing step sets result
// and breaks out of the do block to the common cleanup, where linked tells whether a link must
// still be given back.
int logon8(const char *user, const char *password, const char *conn, OraSession *s)
{
    OraServerContext *c = ora_server_context();
    if (!c || !c->env)
        return 510;
    ub4 cred = is_ops_logon(user) ? OCI_CRED_EXT : OCI_CRED_RDBMS;
    OCISession *sess = nullptr;
    if (OCIHandleAlloc(c->env, reinterpret_cast<void **>(&s->svc), OCI_HTYPE_SVCCTX, 0, nullptr) != OCI_SUCCESS)
        return ora_error_handle(ORA_OP_LOGON, s, 0);
    int result = 0;
    bool linked = false;
    do {
        if (OCIHandleAlloc(c->env, reinterpret_cast<void **>(&sess), OCI_HTYPE_SESSION, 0, nullptr) != OCI_SUCCESS) {
            result = ora_error_handle(ORA_OP_LOGON, s, 0);
            break;
        }
        if (OCIAttrSet(sess, OCI_HTYPE_SESSION, const_cast<char *>(user), static_cast<ub4>(std::strlen(user)),
                       OCI_ATTR_USERNAME, c->err) != OCI_SUCCESS ||
            OCIAttrSet(sess, OCI_HTYPE_SESSION, const_cast<char *>(password), static_cast<ub4>(std::strlen(password)),
                       OCI_ATTR_PASSWORD, c->err) != OCI_SUCCESS) {
            result = ora_error_handle(ORA_OP_LOGON, s, 0);
            break;
        }
        if (oci_link_server(s->svc, conn) != OCI_SUCCESS) {
            result = ora_error_handle(ORA_OP_LOGON, s, 0);
            break;
        }
        linked = true;
        int v = OracleServerVersion[0], r = OracleServerVersion[1];
        // Servers up to 8.0 are refused, while 8.1 passes. A banner with no readable version
        // leaves zeros and is refused as well.
        if (v <= 7 || (v == 8 && r == 0)) {
            oci_unlink_server();
            // The link has just been given back, so the flag must drop too; otherwise the cleanup
            // would lower NrConnections a second time and could detach a server that other
            // sessions use.
            linked = false;
            result = NLS_MISMATCH;
            dbs_new_message(__FILE__, __LINE__, "Configuration");
            dbs_mesg("Support for Oracle %d.%d has been withdrawn\n", v, r);
            break;
        }
        // The session begins on the last used context, whose own session is
        // put back afterwards: it must go on running as its own user.
        OCISvcCtx *on = PrevCtx ? PrevCtx : s->svc;
        OCISession *prev_session = nullptr;
        if (PrevCtx)
            OCIAttrGet(PrevCtx, OCI_HTYPE_SVCCTX, &prev_session, nullptr, OCI_ATTR_SESSION, c->err);
        sword rc = OCISessionBegin(on, c->err, sess, cred, OCI_DEFAULT);
        int mapped = 0;
        if (rc != OCI_SUCCESS)
            mapped = ora_error_handle(ORA_OP_LOGON, s, 0);
        if (PrevCtx && prev_session)
            OCIAttrSet(PrevCtx, OCI_HTYPE_SVCCTX, prev_session, 0, OCI_ATTR_SESSION, c->err);
        if (mapped != 0) {
            oci_unlink_server();
            linked = false;
            result = mapped;
            break;
        }
        if (rc == OCI_SUCCESS_WITH_INFO)
            dbs_debug("\nora_logon warning returned by Oracle.");
        // The session may have begun on another session's context, so it has to be attached to
        // this one explicitly before s->svc can run statements under this user.
        if (OCIAttrSet(s->svc, OCI_HTYPE_SVCCTX, sess, 0, OCI_ATTR_SESSION, c->err) != OCI_SUCCESS) {
            result = ora_error_handle(ORA_OP_LOGON, s, 0);
            // The session is already running on the server at this point, so it must be ended
            // there before the cleanup frees its handle. linked is still true and the cleanup
            // gives back the link.
            OCISessionEnd(on, c->err, sess, OCI_DEFAULT);
            break;
        }
        if (!PrevCtx)
            PrevCtx = s->svc;
    } while (false);
    if (result != 0) {
        if (linked)
            oci_unlink_server();
        if (sess)
            OCIHandleFree(sess, OCI_HTYPE_SESSION);
        OCIHandleFree(s->svc, OCI_HTYPE_SVCCTX);
        s->svc = nullptr;
    }
    return result;
}

}  // namespace

// An empty service name selects the local connect string. Null user or password counts as an empty
// string, since the logon routines take their lengths.
int ora_logon(const char *user, const char *password, OraSession *session)
{
    const char *service = ora_service_name();
    const char *conn;
    if (*service) {
        dbs_debug("\nusing service name : '%s'", service);
        conn = service;
    } else {
        dbs_debug("\nusing resource oracle_local_template");
        conn = oci_local_connect_string();
    }
    OraMeasure m;
    int rc = oci7() ? logon7(user ? user : "", password ? password : "", conn, session)
                    : logon8(user ? user : "", password ? password : "", conn, session);
    // Reported before the character set check, so the queries of that check don't count as logon
    // time.
    m.event(15);
    if (rc == 0 && !nls_checked) {
        rc = ora_check_nls_settings(session);
        if (rc == 0) {
            nls_checked = 1;
        } else {
            // The session is not used: its logon is taken back.
            int keep = dbs_errno;
            ora_logoff(session);
            dbs_errno = keep;
        }
    }
    if (rc != 0)
        dbs_debug("\nora_logon error: ora_session %#lx err %d", reinterpret_cast<unsigned long>(session), rc);
    return rc;
}

// A second call finds a null pointer and changes nothing in the session. Only the release-7 path
// can return an error; the release-8 path always returns 0.
int ora_logoff(OraSession *session)
{
    OraMeasure m;
    int result = 0;
    if (oci7()) {
        if (session->lda) {
            if (ologof(session->lda) != 0)
                result = ora_error_handle(ORA_OP_LOGOFF, session, session->lda->rc);
            std::free(session->lda);
            std::free(session->hda);
            session->lda = nullptr;
            session->hda = nullptr;
            dbs_debug("\nLogoff '%s' done.", user_name() ? user_name() : "");
        }
    } else if (session->svc) {
        OCISvcCtx *svc = session->svc;
        session->svc = nullptr;
        // Without this the next logon would begin its session on a freed context.
        if (PrevCtx == svc)
            PrevCtx = nullptr;
        OCIError *err = err_handle();
        OCISession *sess = nullptr;
        // The session handle is kept nowhere but in the service context, so it is fetched from
        // there before that is freed. The order then matters: end the session, give back the
        // server link, free the handles.
        OCIAttrGet(svc, OCI_HTYPE_SVCCTX, &sess, nullptr, OCI_ATTR_SESSION, err);
        if (sess)
            OCISessionEnd(svc, err, sess, OCI_DEFAULT);
        oci_unlink_server();
        if (sess)
            OCIHandleFree(sess, OCI_HTYPE_SESSION);
        OCIHandleFree(svc, OCI_HTYPE_SVCCTX);
        dbs_debug("\nora_logoff: OCISvcCtx  %p Freed", static_cast<void *>(svc));
    }
    m.event(16);
    return result;
}

// ---------------------------------------------------------------- cursors

int ora_open_cursor(OraCursor *cursor, OraSession *session)
{
    OraMeasure m;
    int result = 0;
    if (oci7()) {
        cursor->cda = static_cast<Cda_Def *>(std::calloc(1, sizeof(Cda_Def)));
        if (!cursor->cda)
            return DBS_MEMORY;
        if (oopen(cursor->cda, session->lda, nullptr, -1, -1, nullptr, -1) != 0) {
            result = ora_error_handle(ORA_OP_OPEN, session, cursor->cda->rc);
            std::free(cursor->cda);
            cursor->cda = nullptr;
        }
    } else {
        OraServerContext *c = ora_server_context();
        if (!c || OCIHandleAlloc(c->env, reinterpret_cast<void **>(&cursor->stmt), OCI_HTYPE_STMT, 0, nullptr) !=
                      OCI_SUCCESS) {
            result = ora_error_handle(ORA_OP_OPEN, session, 0);
            cursor->stmt = nullptr;
        }
    }
    m.event(1);
    // Printed before the count is raised, so the number shown is that of the cursors already open,
    // without the one that failed.
    if (result == 2000)
        dbs_mesg("\nCurrent open cursors for this session: %d", session->open_cursors);
    if (result == 0)
        ++session->open_cursors;
    return result;
}

int ora_parse(OraCursor *cursor, OraSession *session, const char *sql)
{
    // The remembered text and the trace show passwords masked; the library
    // gets the statement as it is.
    last_parsed_text = ora_masked(sql);
    last_parsed = last_parsed_text.data();
    dbs_log(DBSLOG_SQL, "\nSQL> ora_parse( \"%s\" ) ", last_parsed);
    // Steers later steps: exec_text uses it to choose the iterations, ora_cancel_cursor cancels
    // only queries, and the release-7 execute raises 0 iterations to 1 for them.
    cursor->is_select = first_word_is(sql, "SELECT") || first_word_is(sql, "WITH");
    OraMeasure m;
    int result = 0;
    if (oci7()) {
        if (oparse(cursor->cda, reinterpret_cast<text *>(const_cast<char *>(sql)), -1, 1, 2) != 0) {
            result = ora_error_handle(ORA_OP_PARSE, session, cursor->cda->rc);
            if (result > 999) {
                dbs_mesg("\nParse error offset: %d ", cursor->cda->peo);
                log_cursor_info(cursor->cda);
            }
        }
    } else if (OCIStmtPrepare(cursor->stmt, err_handle(), reinterpret_cast<const text *>(sql),
                              static_cast<ub4>(std::strlen(sql)), OCI_NTV_SYNTAX, OCI_DEFAULT) != OCI_SUCCESS) {
        // OCIStmtPrepare works locally and does not ask the server, so a wrong table name, for
        // example, shows up only in ora_multi_execute.
        result = ora_error_handle(ORA_OP_PARSE, session, 0);
    }
    m.event(2);
    m.sql(last_parsed, "parse");
    // The profile names the statement again at its executes and fetches.
    std::free(cursor->profile_text);
    // The cursor owns this copy, because last_parsed changes as soon as another cursor is parsed.
    // It is replaced by the next parse and freed in ora_close_cursor.
    cursor->profile_text = strdup(last_parsed);
    return result;
}

int ora_bind(OraCursor *cursor, OraSession *session, int number, void *address, int size, int external_type,
             int by_name, int16_t *indicator)
{
    // Number 3 gives ":b3" by name and ":3" otherwise, and the statement text must use the same
    // form. The release-8 branch binds by this name in both cases; release 7 passes the bare
    // number when by_name is not 1. Sixteen bytes hold even the longest int.
    char name[16];
    if (by_name == 1)
        std::snprintf(name, sizeof name, ":%c%d", 'b', number);
    else
        std::snprintf(name, sizeof name, ":%d", number);
    OraMeasure m;
    int result = 0;
    if (oci7()) {
        sword rc = by_name == 1
                       ? obndrv(cursor->cda, reinterpret_cast<text *>(name), -1, static_cast<ub1 *>(address), size,
                                external_type, -1, indicator, nullptr, -1, -1)
                       : obndrn(cursor->cda, number, static_cast<ub1 *>(address), size, external_type, -1, indicator,
                                nullptr, -1, -1);
        if (rc != 0)
            result = ora_error_handle(ORA_OP_BIND, session, cursor->cda->rc);
    } else {
        // The library allocates the bind handle and frees it with the statement. It remembers the
        // addresses and reads value and indicator at execute time, so both must stay in place
        // until then.
        OCIBind *bind = nullptr;
        if (OCIBindByName(cursor->stmt, &bind, err_handle(), reinterpret_cast<const text *>(name),
                          static_cast<sb4>(std::strlen(name)), address, size, static_cast<ub2>(external_type),
                          indicator, nullptr, nullptr, 0, nullptr, OCI_DEFAULT) != OCI_SUCCESS)
            result = ora_error_handle(ORA_OP_BIND, session, 0);
    }
    m.event(3);
    if (result != 0)
        dbs_mesg("\nCursor %#lx, nr %d, addr %#lx, size %d, ext_type %d, mode %d ",
                 reinterpret_cast<unsigned long>(cursor), number, reinterpret_cast<unsigned long>(address), size,
                 external_type, by_name);
    return result;
}

int ora_define(OraCursor *cursor, OraSession *session, int position, void *address, int size, int external_type,
               int16_t *indicator, uint16_t *return_codes)
{
    OraMeasure m;
    int result = 0;
    if (oci7()) {
        if (odefin(cursor->cda, position, static_cast<ub1 *>(address), size, external_type, -1, indicator, nullptr,
                   -1, -1, nullptr, return_codes) != 0)
            result = ora_error_handle(ORA_OP_DEFINE, session, cursor->cda->rc);
    } else {
        // As with a bind, the handle belongs to the statement. The value, indicator and return
        // code buffers are written by later fetches and must live as long as the cursor is fetched
        // from.
        OCIDefine *define = nullptr;
        if (OCIDefineByPos(cursor->stmt, &define, err_handle(), static_cast<ub4>(position), address, size,
                           static_cast<ub2>(external_type), indicator, nullptr, return_codes,
                           OCI_DEFAULT) != OCI_SUCCESS)
            result = ora_error_handle(ORA_OP_DEFINE, session, 0);
    }
    m.event(4);
    if (result != 0)
        dbs_mesg("\nCursor %#lx, nr %d, addr %#lx, size %d, ext_type %d, ind %#lx, rcode %#lx.",
                 reinterpret_cast<unsigned long>(cursor), position, reinterpret_cast<unsigned long>(address), size,
                 external_type, reinterpret_cast<unsigned long>(indicator),
                 reinterpret_cast<unsigned long>(return_codes));
    return result;
}

int ora_multi_execute(OraCursor *cursor, OraSession *session, int timeout, int timeout_error, int iterations,
                      int row_offset, int32_t *rows_out)
{
    dbs_debug("\nSQL> ora_multi_execute( %#lx ) do %d", reinterpret_cast<unsigned long>(cursor), iterations);
    if (row_offset)
        dbs_debug(", offset %d", row_offset);
    if (timeout)
        dbs_debug(", timeout %d", timeout);
    int result = 0;
    int32_t rows = 0;
    OraMeasure m;
    if (oci7()) {
        int n = iterations;
        // A query passed with 0 iterations is only executed under release 8, with no row fetched,
        // but this interface gets at least 1. The same holds for a cursor without an owner.
        if (n < 1 && (!cursor->owner || cursor->is_select))
            n = 1;
        OraAlarm alarm(session, timeout);
        sword rc = oexn(cursor->cda, n, row_offset);
        alarm.done();
        if (rc != 0) {
            result = ora_error_handle(ORA_OP_MULTI_EXECUTE, session, cursor->cda->rc);
            if (result > 999)
                log_cursor_info(cursor->cda);
        }
        rows = static_cast<int32_t>(cursor->cda->rpc);
    } else {
        OCIError *err = err_handle();
        // One row is the library's own default, so the attribute is set only for another value. It
        // has to be set before the execute to affect its first round trip.
        if (ora_env.vorn_oracle_prefetch != 1) {
            ub4 prefetch = static_cast<ub4>(ora_env.vorn_oracle_prefetch);
            OCIAttrSet(cursor->stmt, OCI_HTYPE_STMT, &prefetch, 0, OCI_ATTR_PREFETCH_ROWS, err);
            dbs_debug(", prefetch %d", ora_env.vorn_oracle_prefetch);
        }
        OraAlarm alarm(session, timeout);
        // For statements other than queries the library runs iterations minus row_offset times: 10
        // with offset 4 handles array elements 4 to 9. This lets a caller go on in the middle of a
        // bound array.
        sword rc = OCIStmtExecute(session->svc, cursor->stmt, err, static_cast<ub4>(iterations),
                                  static_cast<ub4>(row_offset), nullptr, nullptr, OCI_DEFAULT);
        alarm.done();
        if (rc != OCI_SUCCESS && rc != OCI_SUCCESS_WITH_INFO)
            result = ora_error_handle(ORA_OP_MULTI_EXECUTE, session, 0);
        ub4 count = 0;
        // Read after a failure too, so that the caller learns how many rows were handled before
        // the failing one.
        OCIAttrGet(cursor->stmt, OCI_HTYPE_STMT, &count, nullptr, OCI_ATTR_ROW_COUNT, err);
        rows = static_cast<int32_t>(count);
        PrevCtx = session->svc;
    }
    m.event(5);
    m.sql(cursor->profile_text, "multi_exec");
    // With timeout_error 0 the 2013 goes to the caller unchanged.
    if (result == 2013 && timeout_error) {
        result = timeout_error;
        dbs_errno = result;
    }
    if (rows_out)
        *rows_out = rows;
    dbs_debug("\nora_multi_execute( %#lx ) done - rows %d", reinterpret_cast<unsigned long>(cursor), rows);
    return result;
}

int ora_multi_fetch(OraCursor *cursor, OraSession *session, int timeout, int32_t *rows_in_out)
{
    // On entry the number of rows wanted, on return the number fetched; a null pointer asks for
    // one row.
    int wanted = rows_in_out ? *rows_in_out : 1;
    int result = 0;
    int32_t rows = 0;
    OraMeasure m;
    if (oci7()) {
        ub4 before = cursor->cda->rpc;
        OraAlarm alarm(session, timeout);
        sword rc = ofen(cursor->cda, wanted);
        alarm.done();
        int code = cursor->cda->rc;
        if (rc == 0 || code == 1403) {
            // The library's counter runs over the whole life of the execute, so the rows of this
            // fetch are the difference. If 200 were fetched before and 230 after a request for
            // 100, rows is 30 and the result is END_OF_SET: the last rows come together with the
            // end.
            rows = static_cast<int32_t>(cursor->cda->rpc - before);
            if (code == 1403)
                result = END_OF_SET;
        } else {
            result = ora_error_handle(ORA_OP_MULTI_FETCH, session, code);
            if (result == 2013)
                result = TIMEOUT_QUERY;
        }
    } else {
        OCIError *err = err_handle();
        ub4 before = 0, after = 0;
        OCIAttrGet(cursor->stmt, OCI_HTYPE_STMT, &before, nullptr, OCI_ATTR_ROW_COUNT, err);
        OraAlarm alarm(session, timeout);
        sword rc = OCIStmtFetch(cursor->stmt, err, static_cast<ub4>(wanted), OCI_FETCH_NEXT, OCI_DEFAULT);
        alarm.done();
        if (rc == OCI_SUCCESS || rc == OCI_SUCCESS_WITH_INFO || rc == OCI_NO_DATA) {
            OCIAttrGet(cursor->stmt, OCI_HTYPE_STMT, &after, nullptr, OCI_ATTR_ROW_COUNT, err);
            rows = static_cast<int32_t>(after - before);
            if (rc == OCI_NO_DATA)
                result = END_OF_SET;
        } else {
            result = ora_error_handle(ORA_OP_MULTI_FETCH, session, 0);
            if (result == 2013)
                result = TIMEOUT_QUERY;
        }
    }
    m.event(6);
    m.sql(cursor->profile_text, "multi_fetch");
    // dbs_errno is set for END_OF_SET as well, and left alone when the fetch returns 0.
    if (result)
        dbs_errno = result;
    if (rows_in_out)
        *rows_in_out = rows;
    dbs_debug("\nora_multi_fetch( %#lx ) done - rows fetched %d %s", reinterpret_cast<unsigned long>(cursor), rows,
              result == END_OF_SET ? "- End of Fetch" : "");
    return result;
}

int ora_close_cursor(OraCursor *cursor, OraSession *session)
{
    OraMeasure m;
    int result = 0;
    bool had = false;
    if (oci7()) {
        if (cursor->cda) {
            had = true;
            if (oclose(cursor->cda) != 0)
                result = ora_error_handle(ORA_OP_CLOSE, session, cursor->cda->rc);
            std::free(cursor->cda);
            cursor->cda = nullptr;
        }
    } else if (cursor->stmt) {
        had = true;
        OCIHandleFree(cursor->stmt, OCI_HTYPE_STMT);
        cursor->stmt = nullptr;
    }
    m.event(7);
    std::free(cursor->profile_text);
    cursor->profile_text = nullptr;
    // The count drops only if a handle was really there, so closing twice, or closing a cursor
    // whose open failed, doesn't disturb it.
    if (had && session && session->open_cursors > 0)
        --session->open_cursors;
    return result;
}

int ora_cancel_cursor(OraCursor *cursor, OraSession *session)
{
    dbs_debug("\nora_cancel_cursor( %#lx )", reinterpret_cast<unsigned long>(cursor));
    OraMeasure m;
    int result = 0;
    if (oci7()) {
        if (check_init(ORA_OCI7_CANCEL)) {
            if (ocan(cursor->cda) != 0)
                result = ora_error_handle(ORA_OP_CANCEL, session, cursor->cda->rc);
        } else {
            dbs_debug(" - disabled");
        }
    } else if (cursor->is_select) {
        // A fetch of 0 rows tells the library to cancel the cursor and release what the query
        // holds, while the statement can still be executed again.
        sword rc = OCIStmtFetch(cursor->stmt, err_handle(), 0, OCI_FETCH_NEXT, OCI_DEFAULT);
        if (rc == OCI_NO_DATA)
            result = END_OF_SET;
        else if (rc != OCI_SUCCESS && rc != OCI_SUCCESS_WITH_INFO)
            result = ora_error_handle(ORA_OP_CANCEL, session, 0);
    } else {
        dbs_debug(" - not done (no SELECT)");
    }
    m.event(18);
    // Cleared on every path, even when the cancel failed or was not done, so the cursor no longer
    // counts as having a fetch pending.
    cursor->state &= ~ORA_C_FETCH_PENDING;
    return result;
}

// ---------------------------------------------------------------- one-shot statements

namespace {

// Runs the text in sql_cmd on a cursor of its own and closes it again. A query is executed but
// none of its rows is handed back. dbs_errno ends equal to the returned value, which means 0 after
// success.
int exec_text(OraSession *session, int timeout)
{
    // The empty braces matter: ora_parse frees profile_text before it sets it, so that pointer
    // must start as null.
    OraCursor c{};
    int rc = ora_open_cursor(&c, session);
    if (rc == 0) {
        rc = ora_parse(&c, session, sql_cmd);
        if (rc == 0)
            rc = ora_multi_execute(&c, session, timeout, 107, c.is_select ? 0 : 1, 0, nullptr);
        int keep = dbs_errno;
        ora_close_cursor(&c, session);
        dbs_errno = keep;
    }
    dbs_errno = rc;
    return rc;
}

// Writes into sql_cmd, the one buffer shared by the one-shot statements, so no argument may point
// into that buffer.
int format_sql(const char *format, va_list ap)
{
    if (!sql_cmd || ora_env.max_sql_buffer <= 0)
        return dbs_errno = DBS_ILLEGAL_STATE;
    int n = std::vsnprintf(sql_cmd, static_cast<size_t>(ora_env.max_sql_buffer), format, ap);
    // vsnprintf returns the length the full text needs without its null byte. With a buffer of 100
    // a text of 99 fits, and one of 100 is refused.
    if (n < 0 || n >= ora_env.max_sql_buffer) {
        // Never run a statement cut short.
        sql_cmd[0] = 0;
        dbs_printf("\nSQL statement of %d bytes exceeds max_sql_buffer %d: not executed.", n, ora_env.max_sql_buffer);
        return dbs_errno = DBS_ILLEGAL_STATE;
    }
    return 0;
}

}  // namespace

// The format follows printf, so a percent sign meant for SQL, as in a LIKE pattern, has to be
// doubled. If formatting fails, nothing is sent to the server.
int ora_exec_sql(OraSession *session, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int rc = format_sql(format, ap);
    va_end(ap);
    return rc ? rc : exec_text(session, 0);
}

int ora_exec_sql_timeout(OraSession *session, int timeout, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int rc = format_sql(format, ap);
    va_end(ap);
    return rc ? rc : exec_text(session, timeout);
}

// ---------------------------------------------------------------- transactions

int ora_commit(OraSession *session)
{
    int result = 0;
    if (oci7()) {
        if (ocom(session->lda) != 0)
            result = ora_error_handle(ORA_OP_COMMIT, session, session->lda->rc);
    } else {
        if (OCITransCommit(session->svc, err_handle(), OCI_DEFAULT) != OCI_SUCCESS)
            result = ora_error_handle(ORA_OP_COMMIT, session, 0);
        // Moved even when the commit failed, since the context was used all the same; ora_rollback
        // does likewise.
        PrevCtx = session->svc;
    }
    return result;
}

int ora_rollback(OraSession *session)
{
    int result = 0;
    if (oci7()) {
        if (orol(session->lda) != 0)
            result = ora_error_handle(ORA_OP_ROLLBACK, session, session->lda->rc);
    } else {
        if (OCITransRollback(session->svc, err_handle(), OCI_DEFAULT) != OCI_SUCCESS)
            result = ora_error_handle(ORA_OP_ROLLBACK, session, 0);
        PrevCtx = session->svc;
    }
    return result;
}

int ora_trans_readonly(OraSession *session)
{
    // This way goes through sql_cmd and overwrites the text there. Oracle accepts a read-only
    // start only at the beginning of a transaction, so an open one must be committed or rolled
    // back first.
    if (oci7())
        return ora_exec_sql(session, "SET TRANSACTION READ ONLY");
    if (OCITransStart(session->svc, err_handle(), 0, OCI_TRANS_READONLY) != OCI_SUCCESS)
        return ora_error_handle(ORA_OP_READONLY, session, 0);
    return 0;
}

// ---------------------------------------------------------------- character sets

int ora_check_nls_settings(OraSession *session)
{
    // Compares the server's character set with that of NLS_LANG and returns 0 only if the names
    // are equal. It needs a session that is logged on, and ora_logon logs that session off again
    // when this fails.
    static const char query[] = "select upper(value) from v$nls_parameters where parameter = 'NLS_CHARACTERSET'";
    char server_set[31] = {};
    int16_t indicator = 0;
    uint16_t rcode = 0;
    OraCursor c{};
    int rc = ora_open_cursor(&c, session);
    if (rc != 0)
        return rc;
    rc = ora_parse(&c, session, query);
    if (rc > 999)
        log_fatal_sql_statement(query);
    if (rc == 0) {
        rc = ora_define(&c, session, 1, server_set, sizeof server_set, SQLT_STR, &indicator, &rcode);
        if (rc)
            log_fatal_sql_statement(query);
    }
    if (rc == 0) {
        // No iterations: the query is executed here and its single row is fetched below into the
        // buffer defined above.
        rc = ora_multi_execute(&c, session, 0, 107, 0, 0, nullptr);
        if (rc > 999)
            log_fatal_sql_statement(query);
    }
    if (rc == 0) {
        int32_t rows = 1;
        rc = ora_multi_fetch(&c, session, 0, &rows);
        // Any nonzero result counts as failure here, END_OF_SET included, so a server that returns
        // no row for the parameter fails the logon.
        if (rc)
            log_fatal_sql_statement(query);
    }
    // The close may change dbs_errno, and the caller should see the error of the query instead.
    int keep = dbs_errno;
    ora_close_cursor(&c, session);
    dbs_errno = keep;
    if (rc)
        return rc;
    server_set[sizeof server_set - 1] = 0;
    const char *nls = ora_env.nls_lang ? ora_env.nls_lang : "";
    std::string client;
    if (!*nls) {
        client = "US7ASCII";
    } else {
        const char *dot = std::strchr(nls, '.');
        // The character set follows the dot: "american_america.we8iso8859p1" gives "WE8ISO8859P1".
        // Without a dot the whole setting is taken as the name. Upper case matches the upper() in
        // the query, so the comparison doesn't depend on case.
        client = dot ? dot + 1 : nls;
        for (char &ch : client) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    if (client == server_set)
        return 0;
    dbs_errno = NLS_MISMATCH;
    dbs_new_message(__FILE__, __LINE__, "Oracle NLS configuration");
    dbs_mesg("\nIncompatible NLS Characterset settings:");
    dbs_mesg("\nClient: NLS_LANG = '%s' --> characterset '%s'", nls, client.c_str());
    dbs_mesg("\nServer: NLS_CHARACTERSET = '%s'", server_set);
    return NLS_MISMATCH;
}
