// ocidb: makes and queries the call-interface stand-in's databases.
//
//   ocidb create HOME SID [CHARSET]   makes HOME/dbs/SID.db with the user
//                                     system, whose password is the first
//                                     line of standard input
//   ocidb run HOME SID USER           logs on as USER (password: first line
//                                     of standard input; "/" logs on
//                                     externally) and runs the statements
//                                     of the rest of standard input, each
//                                     ending with ";" at the end of a line;
//                                     rows go to standard output, tab-
//                                     separated, NULL as nothing
//
// Each statement that succeeds is committed. Errors go to standard error
// as "ORA-nnnnn: ..."; the exit status is 1 when any statement failed, 2
// for a usage or logon error.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/oci/oci_int.h"

using namespace oci;

namespace {

// Returns the exit status as well as printing, so main can hand it straight back.
int usage()
{
    fprintf(stderr, "usage: ocidb create HOME SID [CHARSET]\n       ocidb run HOME SID USER\n");
    return 2;
}

// The SID becomes part of a file name below dbs/, so '/' and '.' must not pass: "../x" fails at
// its first character. Lengths 1 to 63 are accepted.
bool valid_sid(const std::string &sid)
{
    if (sid.empty() || sid.size() > 63) return false;
    for (char c : sid)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

void wipe(std::string &s)
{
    // Writing through a volatile pointer keeps the compiler from dropping the zeroing as dead
    // stores, since the string is cleared right after. An empty string gives a null pointer, which
    // stops the loop at once.
    volatile char *p = s.empty() ? nullptr : &s[0];
    for (size_t i = 0; p && i < s.size(); i++) p[i] = 0;
    s.clear();
}

// Returns 0 or 2. The arguments and the password are checked before the database is opened, so a
// refused call leaves no file behind.
int create(const std::string &home, const std::string &sid, const std::string &charset)
{
    if (!valid_sid(sid)) {
        fprintf(stderr, "ocidb: bad SID '%s'\n", sid.c_str());
        return 2;
    }
    if (charset_id(charset) == 0) {
        fprintf(stderr, "ocidb: unknown character set '%s'\n", charset.c_str());
        return 2;
    }
    std::string password;
    if (!std::getline(std::cin, password) || password.empty()) {
        fprintf(stderr, "ocidb: the password of system is the first line of standard input\n");
        return 2;
    }
    // getline strips the '\n' but leaves the '\r' of a CRLF line, which would otherwise become
    // part of the password.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    std::string path = home + "/dbs/" + sid + ".db";
    struct stat st{};
    // lstat does not follow links, so a symbolic link at this path counts as existing even when
    // its target is gone.
    if (lstat(path.c_str(), &st) == 0) {
        fprintf(stderr, "ocidb: database %s exists\n", path.c_str());
        wipe(password);
        return 2;
    }
    SqcConnection *conn = nullptr;
    SqcError err;
    if (sqc_open(path, &conn, &err, SQC_OPEN_CREATE) != 0) {
        fprintf(stderr, "ocidb: cannot make %s: %s\n", path.c_str(), err.text.c_str());
        wipe(password);
        return 2;
    }
    OraError e;
    // rc is kept while the password is wiped and the connection closed, so both happen whether or
    // not the catalog could be made.
    int rc = catalog_create(conn, charset, password, &e);
    wipe(password);
    sqc_close(conn);
    if (rc != 0) {
        fprintf(stderr, "%s\n", e.text.c_str());
        // Without this, a half-made database would stay behind and the next create would stop at
        // the "exists" check.
        unlink(path.c_str());
        return 2;
    }
    return 0;
}

// Ends with ';' outside literals and quoted names.
bool complete(const std::string &text)
{
    // Holds the quote character that is open, or 0. A doubled quote closes and reopens the
    // literal, so 'it''s' needs no case of its own, and a ';' inside it does not count.
    char quote = 0;
    size_t last = std::string::npos;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (!isspace(static_cast<unsigned char>(c))) {
            last = i;
        }
    }
    return !quote && last != std::string::npos && text[last] == ';';
}

// Returns 0 once the statement has run, its rows are printed and the commit has succeeded;
// otherwise prints the error, rolls back and returns 1.
int run_one(Session *s, const std::string &text)
{
    Cursor c;
    c.text = text;
    c.parsed = true;
    OraError e;
    bool query = false;
    {
        // This rewrite serves just to learn whether the text is a query. Text that fails here
        // counts as no query and still goes to cursor_execute.
        Rewrite rw;
        OraError ignored;
        query = rewrite(text, s->user, &rw, &ignored) == 0 && rw.kind == Kind::Select;
    }
    int rc;
    {
        // The block ends this guard before the fetch loop makes its own.
        CallGuard g(s);
        rc = cursor_execute(s, &c, query ? 0 : 1, 0, &e);
    }
    if (rc == 0 && query) {
        int cols = sqlite3_column_count(c.stmt);
        // SQLT_STR values end with a zero byte, so 4001 leaves room for 4000 bytes of data.
        constexpr sb4 width = 4001;
        // The cursor is given raw pointers into buf and ind, so neither may be resized while rows
        // are fetched.
        std::vector<std::vector<char>> buf(static_cast<size_t>(cols), std::vector<char>(width));
        std::vector<sb2> ind(static_cast<size_t>(cols));
        for (int i = 0; i < cols; i++)
            cursor_define(&c, ub4(i + 1), buf[size_t(i)].data(), width, SQLT_STR, &ind[size_t(i)], nullptr, nullptr,
                          &e);
        for (;;) {
            ub4 got = 0;
            CallGuard g(s);
            rc = cursor_fetch(&c, 1, &got, &e);
            // The row is printed before rc is examined, so one that arrives together with 24345, a
            // truncation or null fetch, still gets its line.
            if (got == 1) {
                std::string line;
                for (int i = 0; i < cols; i++) {
                    if (i) line += '\t';
                    // An indicator of -1 means NULL. The tab is written regardless, so 1, NULL, 5
                    // prints as 1, two tabs and 5.
                    if (ind[size_t(i)] != -1) line += buf[size_t(i)].data();
                }
                printf("%s\n", line.c_str());
            }
            // 100 is OCI_NO_DATA, the normal end of the rows; it becomes 0 so that the commit
            // below runs.
            if (rc == 100) {
                rc = 0;
                break;
            }
            if (rc == 24345) continue;
            if (rc != 0) break;
        }
    }
    cursor_release(&c);
    if (rc == 0) rc = session_commit(s, &e);
    if (rc != 0) {
        fprintf(stderr, "%s\n", e.text.c_str());
        OraError ignored;
        session_rollback(s, &ignored);
        return 1;
    }
    return 0;
}

int run(const std::string &home, const std::string &sid, const std::string &user)
{
    if (!valid_sid(sid)) {
        fprintf(stderr, "ocidb: bad SID '%s'\n", sid.c_str());
        return 2;
    }
    // resolve_database below gets just the SID; home is handed on through the environment alone.
    setenv("ORACLE_HOME", home.c_str(), 1);
    std::string password;
    // This line is consumed even for an external logon, so the statements start at the second line
    // of input in both cases.
    std::getline(std::cin, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    std::string path;
    OraError e;
    Session *s = nullptr;
    int rc = resolve_database(sid, &path, &e);
    if (rc == 0) rc = session_logon(path, user == "/" ? "" : user, password, user == "/", &s, &e);
    wipe(password);
    if (rc != 0) {
        fprintf(stderr, "%s\n", e.text.c_str());
        return 2;
    }
    // Stays 1 after the first failure, while the statements that follow are still run.
    int status = 0;
    std::string text, line;
    while (std::getline(std::cin, line)) {
        // The newline is put back so that a literal spanning several lines keeps its line breaks.
        text += line + "\n";
        if (!complete(text)) continue;
        if (run_one(s, text) != 0) status = 1;
        text.clear();
    }
    // A last statement without its ';' is run too; a rest of nothing but blanks is dropped.
    if (text.find_first_not_of(" \t\r\n") != std::string::npos && run_one(s, text) != 0) status = 1;
    session_logoff(s);
    fflush(stdout);
    return status;
}

}  // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() >= 3 && a.size() <= 4 && a[0] == "create") return create(a[1], a[2], a.size() == 4 ? a[3] : "US7ASCII");
    if (a.size() == 4 && a[0] == "run") return run(a[1], a[2], a[3]);
    return usage();
}
