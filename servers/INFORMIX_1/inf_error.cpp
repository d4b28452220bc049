// Informix error mapping: the SQL code and ISAM code of the outcome area to
// one driver error number, the diagnostic log entries of an error, and the
// Level-2 cursor state that follows a mapped error.
//
// An Informix error without an equivalent is passed on as 1000 plus its
// magnitude, so that its number is never lost. Message texts of the client
// library are never used as formats: their first placeholder is replaced by
// a bounded copy of the message parameter.
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/al_1/log.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_log.h"
#include "servers/INFORMIX_1/inf.h"

namespace {

bool in_list(int32_t code, std::initializer_list<int32_t> list)
{
    for (int32_t c : list)
        if (c == code)
            return true;
    return false;
}

// Only the first five characters are compared, so the state needs no terminator after them.
bool connection_exception(const char *state)
{
    for (const char *s : {"08000", "08001", "08003", "08004", "08S01"})
        if (std::strncmp(state, s, 5) == 0)
            return true;
    return false;
}

// Reports a lost connection under two numbers: 510 while logging on, 522 for a session that was
// already running. A null caption counts as a running session. The log entry is written in both
// cases, the debug line only outside logon.
int inf_connection_lost(const char *caption, const sqlca_s *ca)
{
    bool logon = caption && std::strcmp(caption, "INFORMIX_LOGON") == 0;
    log_mesg(__FILE__, __LINE__, "CONNECT", 0, "Informix connection lost. SQL error %ld\n",
             static_cast<long>(ca->sqlcode));
    if (!logon)
        dbs_debug("Informix connection lost. SQL error %ld SQLSTATE %.5s\n", static_cast<long>(ca->sqlcode),
                  SQLSTATE);
    return logon ? 510 : 522;
}

}  // namespace

// ISAM codes are negative, so a code without its own case ends above 1000: -131 gives 1000 -
// (-131) = 1131. Zero maps to 0, meaning no error.
int map_isam_to_dbs(int32_t isam)
{
    switch (isam) {
    case 0: return 0;
    case -100: return 100;
    case -107: case -143: case -144: case -154: return 107;
    case -108: return 108;
    case -110: return 110;
    case -111: return 111;
    case -106: case -113: return 113;
    case -123:
        log_mesg(__FILE__, __LINE__, "INFORMIX_MEMORY", 0, "Informix shared memory not up !!. ISAM Error %d\n", isam);
        return 510;
    case -129:
        log_mesg(__FILE__, __LINE__, "INFORMIX_LIMIT", 0, "Too many users !!. ISAM Error %d\n", isam);
        return 505;
    default:
        return 1000 - isam;
    }
}

// The order of the tests matters. Lost-connection codes come first, then SQL codes with a fixed
// meaning, then those whose cause is in the ISAM code, then the SQLSTATE, and last the generic
// number. For example -239 gives 100 at once, -244 with ISAM code -107 gives 107, and -201 outside
// a connection exception gives 1201.
int map_error(const char *caption, const sqlca_s *ca)
{
    int32_t code = ca->sqlcode;
    bool logon = caption && std::strcmp(caption, "INFORMIX_LOGON") == 0;
    if (in_list(code, {-1803, -2999, -25580}))
        return inf_connection_lost(caption, ca);
    switch (code) {
    case -1260: return 512;
    case -999:
        log_mesg(__FILE__, __LINE__, "LONG_TRANSACTION", 0, "Long Transaction is aborted\n");
        return 850;
    case -406:
        log_mesg(__FILE__, __LINE__, "INFORMIX_MEMORY", 0, "Insufficient memory to run query. SQL error %ld\n",
                 static_cast<long>(code));
        return 501;
    case -377: return 203;
    case -371: case -239: return 100;
    case -350: case -316: return 108;
    case -319: return 103;
    case -314: case -291: case -289: return 113;
    case -310: return 507;
    case -257: return 509;
    case -233: return 107;
    case -217: return 512;
    case -213: return 313;
    case -206: return 506;
    case 100: return 111;
    default: break;
    }
    // These codes, success included, say too little alone, so sqlerrd[1] decides the result. Code
    // 0 with ISAM code 0 therefore returns 0.
    if (in_list(code, {0, -212, -214, -215, -216, -240, -242, -243, -244, -245, -246, -250, -252, -263, -268, -271,
                       -346, -347, -348, -378, -529}))
        return map_isam_to_dbs(ca->sqlerrd[1]);
    // During logon the SQLSTATE is not consulted, so a failed logon keeps its own number in the
    // 1000 range.
    if (!logon && connection_exception(SQLSTATE))
        return inf_connection_lost(caption, ca);
    return 1000 - code;
}

// Kinds are tried in the order s, d, c over the whole text, so in "%d of %s" the later "%s" is
// replaced and "%d" stays. In "Table (%-10s)" the match starts at 7 and is 5 characters long. A
// null text counts as empty, and a result longer than size - 1 is cut.
void inf_fill_placeholder(const char *text, const char *parameter, char *out, int size)
{
    std::string t = text ? text : "";
    size_t at = std::string::npos, length = 0;
    for (char kind : {'s', 'd', 'c'}) {
        // A placeholder with flags or a width ("%ld", "%-10s") counts too.
        for (size_t i = t.find('%'); i != std::string::npos; i = t.find('%', i + 1)) {
            size_t j = i + 1;
            if (j < t.size() && t[j] == '%') {
                // Stepping onto the second percent sign makes the next search start behind it, so
                // "%%s" is not taken for a placeholder.
                i = j;
                continue;
            }
            while (j < t.size() && std::strchr("-+ #0123456789.lh", t[j]))
                ++j;
            if (j < t.size() && t[j] == kind) {
                at = i;
                length = j + 1 - i;
                break;
            }
        }
        if (at != std::string::npos)
            break;
    }
    if (at != std::string::npos) {
        // The copy is limited to the size of the sqlca message field; a null parameter just
        // removes the placeholder.
        char bounded[sizeof(sqlca_s::sqlerrm)];
        std::snprintf(bounded, sizeof bounded, "%s", parameter ? parameter : "");
        t.replace(at, length, bounded);
    }
    std::snprintf(out, static_cast<size_t>(size), "%s", t.c_str());
}

void inf_message_text(int32_t code, const char *parameter, char *out, int size)
{
    char text[1024];
    // Emptied beforehand so that the test after the call can tell whether a failing rgetmsg still
    // left some text, which is then kept.
    text[0] = 0;
    if (rgetmsg(code, text, sizeof text) < 0 && !text[0])
        std::snprintf(text, sizeof text, "SQL error %d", code);
    text[sizeof text - 1] = 0;
    inf_fill_placeholder(text, parameter, out, size);
}

void error_analyse(const char *caption, const sqlca_s *ca)
{
    const char *warning = nullptr;
    static const char *const warnings[] = {"sqlwarn1 set", "sqlwarn2 set", "sqlwarn3 set", "sqlwarn4 set",
                                           "sqlwarn5 set", "sqlwarn6 set", "sqlwarn7 set"};
    // The eight warning flags are read as one array from sqlwarn0, which must be 'W' for the
    // others to count. The scan runs downwards, so with sqlwarn2 and sqlwarn4 set the entry names
    // sqlwarn4.
    const char *flags = &ca->sqlwarn.sqlwarn0;
    if (flags[0] == 'W')
        for (int i = 7; i >= 1 && !warning; --i)
            if (flags[i] == 'W')
                warning = warnings[i - 1];
    char message[512];
    inf_message_text(ca->sqlcode, ca->sqlerrm, message, 500);
    log_mesg(__FILE__, __LINE__, caption ? caption : "", 0, "Code %ld ISAM err %ld #rows %ld Lrow %ld Offset %ld\n",
             static_cast<long>(ca->sqlcode), static_cast<long>(ca->sqlerrd[1]), static_cast<long>(ca->sqlerrd[2]),
             static_cast<long>(ca->sqlerrd[5]), static_cast<long>(ca->sqlerrd[4]));
    if (warning)
        log_mesg(__FILE__, __LINE__, "INFORMIX_ERROR_MESSAGE", 0, "%s !!! WARNING !!! %s\n", message, warning);
    else
        log_mesg(__FILE__, __LINE__, "INFORMIX_ERROR_MESSAGE", 0, "%s\n", message);
}

// The return value is -1 on every path; the outcome is left in dbs_errno and the cursor's state.
// Errors above 1000 have no driver meaning and change nothing.
int infl2_err_analyse(InfL2Cursor *cursor, int operation, int error)
{
    if (!cursor || error > 1000 || operation >= 6)
        return -1;
    if (operation == 2) {
        if (!cursor->is_select && error == 113)
            dbs_errno = 107;
    } else if (operation == 3) {
        if (error == 113)
            dbs_errno = 107;
        // The test uses the error passed in, not dbs_errno, so 113 is handled like 107: fetching
        // stops and buffered rows are dropped, but end of data is not set.
        if (error == 113 || error == 107) {
            cursor->state |= INF_L2_NO_MORE_FETCH;
            cursor->buffered_rows = 0;
        } else if (error == 110) {
            cursor->state |= INF_L2_NO_MORE_FETCH | INF_L2_END_OF_DATA;
            cursor->buffered_rows = 0;
        } else if (error == 111) {
            // Must be tested before the bit is set below: the first 111 stays 111, and a repeated
            // one becomes 110. Unlike the branches above, buffered_rows is left alone.
            if (cursor->state & INF_L2_NO_MORE_FETCH)
                dbs_errno = 110;
            cursor->state |= INF_L2_NO_MORE_FETCH | INF_L2_END_OF_DATA;
        }
    }
    return -1;
}
