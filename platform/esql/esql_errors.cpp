// The error table and the message texts.
//
// Message texts carry at most one "%s", which the driver fills with the
// message parameter; the texts are this library's own.
#include "platform/esql/esql_errors.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/esql/esql.h"

namespace {

// SQLite's text after a fixed prefix ("no such table: t" gives "t").
bool text_after(const std::string &text, std::string_view prefix, std::string *rest)
{
    // On a mismatch *rest keeps its value, so a caller can try one prefix after another on the
    // same string. A text shorter than the prefix simply compares unequal.
    if (text.compare(0, prefix.size(), prefix) != 0) return false;
    *rest = text.substr(prefix.size());
    return true;
}

// The name in "table t already exists" / "index i already exists".
bool name_between(const std::string &text, std::string_view head, std::string_view tail, std::string *name)
{
    // The length is checked first, because the subtraction of the tail's size would wrap around on
    // a short text, and head and tail must not overlap. "table t already exists" has 22
    // characters, less 6 and 15 leaves the one of "t".
    if (text.size() < head.size() + tail.size() || text.compare(0, head.size(), head) != 0 ||
        text.compare(text.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    *name = text.substr(head.size(), text.size() - head.size() - tail.size());
    return true;
}

int lock_code(EsqlKind kind)
{
    // Zero means that the kind has no lock error of its own; esql_outcome_of then falls back to
    // -242.
    switch (kind) {
    case ESQL_K_INSERT: return -271;
    case ESQL_K_UPDATE: return -346;
    case ESQL_K_DELETE: return -240;
    case ESQL_K_LOCK_TABLE: return -289;
    case ESQL_K_SELECT: return -244;
    default: return 0;
    }
}

struct Message {
    int code;
    const char *text;
};

// Searched from end to end by rgetmsg, so the order is free, but a code must appear once: of two
// entries the later would win. Each fixed code that esql_outcome_of sets needs an entry here, or
// rgetmsg reports it as unknown.
constexpr Message messages[] = {
    {-201, "The statement text is not valid SQL: %s"},
    {-206, "The table %s is not in the database."},
    {-208, "No memory was left while the statement ran."},
    {-213, "The statement was interrupted."},
    {-217, "The column %s is not in any table of the statement."},
    {-239, "A row with this unique key is already in the table (%s)."},
    {-240, "The row could not be deleted: another transaction holds the table's lock."},
    {-242, "The statement could not open its table: another transaction holds the database's lock."},
    {-244, "The row could not be read: another transaction holds the table's lock."},
    {-254, "The statement got more or fewer values than it has places for."},
    {-255, "No transaction is open."},
    {-257, "No more statements can be prepared."},
    {-259, "The cursor is not open."},
    {-271, "The row could not be inserted: another transaction holds the table's lock."},
    {-284, "The query gave more than one row."},
    {-289, "The table %s could not be locked: another transaction holds its lock."},
    {-310, "A table named %s is already in the database."},
    {-316, "An index named %s is already in the database."},
    {-329, "The database %s is not there, or its file is not a database."},
    {-330, "The database %s is there already."},
    {-346, "The row could not be updated: another transaction holds the table's lock."},
    {-354, "The database name %s is not valid."},
    {-389, "The user %s may set only its own password: it has no DBA privilege."},
    {-391, "A null value was given for the column %s, which does not take one."},
    {-404, "The cursor or statement %s is not available."},
    {-406, "There is not enough memory for the statement."},
    {-439, "A request is still running on the connection."},
    {-535, "A transaction is already open."},
    {-710, "The table %s has changed since the statement was prepared."},
    {-908, "The database %s cannot be opened."},
    {-951, "The password is not right, or the user %s is not known to the database."},
    {-999, "The database ended the transaction by itself; it must be rolled back."},
    {-1214, "The value does not fit in a short integer."},
    {-1215, "The value does not fit in a long integer."},
    {-1260, "The value cannot be converted to the variable's type."},
    {-1262, "The date-time text is not valid."},
    {-1802, "The connection name %s is in use."},
    {-1803, "The connection %s does not exist."},
};

}  // namespace

EsqlOutcome esql_outcome_of(int code, const std::string &text, EsqlKind kind)
{
    EsqlOutcome o;
    std::string name;
    // The low byte of an extended code is its primary code: 2067, a UNIQUE failure, gives 19,
    // SQLITE_CONSTRAINT. The cases below that need the finer reason compare the whole code.
    switch (code & 0xff) {
    case SQLITE_CONSTRAINT:
        // SQLite words both failures as "UNIQUE constraint failed: t.a", so one prefix serves for
        // the two and the parameter becomes "t.a". With another text the code is still set and the
        // parameter stays empty.
        if (code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY) {
            o.sqlcode = -239;
            o.isam = -100;
            text_after(text, "UNIQUE constraint failed: ", &o.param);
            return o;
        }
        if (code == SQLITE_CONSTRAINT_NOTNULL) {
            o.sqlcode = -391;
            text_after(text, "NOT NULL constraint failed: ", &o.param);
            return o;
        }
        // Other constraints, such as CHECK or a foreign key, go on to the general code at the end.
        break;
    // SQLite gives this one code for many different mistakes, so only the message text tells them
    // apart. A text that fits none of the patterns gets the general code at the end.
    case SQLITE_ERROR:
        if (text_after(text, "no such table: ", &o.param)) {
            o.sqlcode = -206;
            o.isam = -111;
            // The name may come with its schema: "main.t" is reported as "t".
            if (o.param.compare(0, 5, "main.") == 0) o.param.erase(0, 5);
            return o;
        }
        if (text_after(text, "no such column: ", &o.param)) {
            o.sqlcode = -217;
            return o;
        }
        if (name_between(text, "table ", " already exists", &o.param)) {
            o.sqlcode = -310;
            return o;
        }
        if (name_between(text, "index ", " already exists", &o.param)) {
            o.sqlcode = -316;
            return o;
        }
        break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        // The same refused lock reads differently by statement: an insert gives -271, an update
        // -346, both with ISAM code -107.
        if (lock_code(kind) != 0) {
            o.sqlcode = lock_code(kind);
            o.isam = -107;
            return o;
        }
        // Any other statement (a connect that makes the catalog or switches
        // the file to its log, DDL, a commit) met the lock of the whole file:
        // a locked table, which a caller waits for and tries again.
        o.sqlcode = -242;
        o.isam = -113;
        return o;
    case SQLITE_INTERRUPT: o.sqlcode = -213; return o;
    case SQLITE_NOMEM: o.sqlcode = -406; return o;
    // The one case that replaces the default SQLSTATE: class 08 stands for connection errors.
    case SQLITE_CANTOPEN:
        o.sqlcode = -908;
        o.sqlstate = "08001";
        return o;
    case SQLITE_NOTADB: o.sqlcode = -329; return o;
    default: break;
    }
    // Uses the whole extended code, not the low byte, so the exact reason survives: 13 gives
    // -30013 and 266 gives -30266. rgetmsg knows these codes by their range, from -30000 down to
    // -39999. Any parameter set above is replaced by SQLite's full text.
    o.sqlcode = -(30000 + code);
    o.param = text;
    return o;
}

int rgetmsg(int msgnum, char *buf, int buflen, int *msglen)
{
    // Refused before anything is written, so *msglen is left unset as well.
    if (!buf || buflen <= 0) return -1;
    const char *text = nullptr;
    for (const Message &m : messages)
        if (m.code == msgnum) text = m.text;
    int rc = 0;
    if (text) {
        // The text is passed as an argument, not as the format, so its own "%s" reaches the caller
        // unfilled. A text too long for the buffer is cut and still ends in a null.
        snprintf(buf, size_t(buflen), "%s", text);
    } else if (msgnum <= -30000 && msgnum > -40000) {
        // Here the text is the format itself, so the doubled percent sign is what leaves a plain
        // "%s" in the buffer, the place for SQLite's text from the parameter.
        snprintf(buf, size_t(buflen), "The database reported an error: %%s");
    } else {
        // An unknown code returns -1 but still fills the buffer, so the caller has a text to show
        // in either case.
        snprintf(buf, size_t(buflen), "No message is known for the code %d.", msgnum);
        rc = -1;
    }
    // Measures what is in the buffer, so after a cut it is the shortened length, at most buflen -
    // 1.
    if (msglen) *msglen = int(strlen(buf));
    return rc;
}
