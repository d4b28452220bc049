// The release 7 data-area interface over the stand-in's sessions and
// cursors. A logon or cursor data area is the caller's 64 bytes; the
// stand-in keeps its own record behind the area's handle field and leaves
// the outcome in the area (rc, rpc, peo, ft, fc).
#include <cstring>

#include "platform/oci/oci_int.h"

using namespace oci;

namespace {

// Both record types carry this mark. logon_of, cursor_of and obreak accept a record only while it
// is there, and ologof and oclose zero it just before the delete.
constexpr ub4 MAGIC7 = 0x0c17da7a;

struct Logon7 {
    ub4 magic = MAGIC7;
    Session *s = nullptr;
    // Survives later successful calls, because outcome copies only nonzero codes here. oerhms
    // takes its detailed text from it.
    OraError last;
    // Raised by oopen and lowered by oclose, so it has to change in step with the Cursor7 records
    // or the limit check in oopen drifts.
    int open_areas = 0;
};

struct Cursor7 {
    ub4 magic = MAGIC7;
    // Borrowed, not owned: cursor_of reads through it, so the logon record has to outlive its
    // cursors.
    Logon7 *lda = nullptr;
    Cursor cur;
};

// Function codes of the calls (the area's fc).
enum : ub1 { FC_OPEN = 2, FC_PARSE = 54, FC_BIND = 28, FC_DEFINE = 6, FC_EXEC = 4, FC_FETCH = 5, FC_CLOSE = 8,
             FC_COMMIT = 12, FC_ROLLBACK = 13, FC_LOGON = 52, FC_LOGOFF = 15, FC_CANCEL = 59 };

// A negative length means the text ends at its NUL, while zero or more is an exact byte count:
// "abc" with -1 gives "abc", with 2 gives "ab", with 0 gives an empty string. A null pointer gives
// an empty string whatever the length.
std::string text_of(const text *t, sword len)
{
    if (!t) return {};
    const char *p = reinterpret_cast<const char *>(t);
    return len < 0 ? std::string(p) : std::string(p, size_t(len));
}

Logon7 *logon_of(Lda_Def *lda)
{
    if (!lda || !lda->handle) return nullptr;
    auto *l = static_cast<Logon7 *>(lda->handle);
    return l->magic == MAGIC7 ? l : nullptr;
}

// Besides the mark, this demands a logon with a session, so callers may use c->lda->s without
// checking it again.
Cursor7 *cursor_of(Cda_Def *cda)
{
    if (!cda || !cda->handle) return nullptr;
    auto *c = static_cast<Cursor7 *>(cda->handle);
    return c->magic == MAGIC7 && c->lda && c->lda->s ? c : nullptr;
}

// Common exit of the calls: it stamps the area and hands the code back as the return value. The
// area's fields hold 16 bits, while the returned code keeps its full width. A null l is allowed
// and means that no record exists to remember the error.
sword outcome(Cda_Def *area, Logon7 *l, ub1 fc, int code, const OraError &e)
{
    area->fc = fc;
    area->rc = static_cast<ub2>(code);
    area->v2_rc = static_cast<ub2>(code);
    if (code && l) l->last = e;
    return code;
}

sword fail(Cda_Def *area, Logon7 *l, ub1 fc, int code)
{
    OraError e;
    set_error(&e, code);
    return outcome(area, l, fc, code, e);
}

// An OCI_STANDIN fail= switch for the call.
bool switched(const char *call, Cda_Def *area, Logon7 *l, ub1 fc, sword *rc, bool *warned = nullptr)
{
    // True means the caller must return *rc at once. A warning lets the call go on only if the
    // caller passed warned, as olog does; for the others it ends the call with the warning's code,
    // like an error.
    OraError e;
    bool warning = false;
    if (!standin_fail(call, &e, &warning)) return false;
    if (warning && warned) {
        *warned = true;
        if (l) l->last = e;
        return false;
    }
    *rc = outcome(area, l, fc, e.code, e);
    return true;
}

}  // namespace

extern "C" {

sword olog(Lda_Def *lda, ub1 *, const text *uid, sword uidl, const text *pswd, sword pswdl, const text *conn,
           sword connl, ub4)
{
    if (!lda) return 1012;
    memset(lda, 0, sizeof *lda);
    auto *l = new Logon7;
    // The handle is set before the outcome is known, so each failing path below has to delete the
    // record and null the handle together.
    lda->handle = l;
    sword rc;
    bool warned = false;
    if (switched("olog", lda, l, FC_LOGON, &rc, &warned)) {
        delete l;
        lda->handle = nullptr;
        return rc;
    }
    std::string user = text_of(uid, uidl), password = text_of(pswd, pswdl);
    std::string path;
    OraError e;
    int code = resolve_database(text_of(conn, connl), &path, &e);
    // An empty user name sets the same argument that OCISessionBegin sets for OCI_CRED_EXT.
    if (code == 0) code = session_logon(path, user, password, user.empty(), &l->s, &e);
    // The volatile pointer keeps the compiler from dropping these writes as dead stores to a
    // string about to be destroyed. They run before the code is tested, so a refused logon clears
    // the copy too.
    volatile char *p = password.empty() ? nullptr : &password[0];
    for (size_t i = 0; p && i < password.size(); i++) p[i] = 0;
    if (code != 0) {
        // The caller frees a refused area without logging off.
        delete l;
        lda->handle = nullptr;
        // l is already deleted, so null goes in its place. With the handle null as well, oerhms
        // falls back on the general text for the code.
        return outcome(lda, nullptr, FC_LOGON, code, e);
    }
    // The logon did succeed, so the record and its session stay in place although the returned
    // code is not zero. outcome is bypassed because the warning already sits in l->last.
    if (warned) {
        lda->rc = static_cast<ub2>(l->last.code);
        return l->last.code;
    }
    return outcome(lda, l, FC_LOGON, 0, e);
}

sword ologof(Lda_Def *lda)
{
    Logon7 *l = logon_of(lda);
    if (!l) return 1012;
    session_logoff(l->s);
    l->magic = 0;
    delete l;
    lda->handle = nullptr;
    lda->rc = 0;
    return 0;
}

sword oopen(Cda_Def *cursor, Lda_Def *lda, const text *, sword, sword, const text *, sword)
{
    Logon7 *l = logon_of(lda);
    if (!cursor) return 1012;
    memset(cursor, 0, sizeof *cursor);
    // The cursor area has just been cleared, so the refusal can be left in it even though there is
    // no logon to hold the error text.
    if (!l || !l->s) return fail(cursor, nullptr, FC_OPEN, 1012);
    sword rc;
    if (switched("oopen", cursor, l, FC_OPEN, &rc)) return rc;
    // Checked before the allocation, so a refused open leaves nothing to undo. The open that would
    // make the count exceed OPEN_CURSOR_LIMIT gets 1000.
    if (l->open_areas >= OPEN_CURSOR_LIMIT) return fail(cursor, l, FC_OPEN, 1000);
    auto *c = new Cursor7;
    c->lda = l;
    cursor->handle = c;
    l->open_areas++;
    return 0;
}

sword oclose(Cda_Def *cursor)
{
    Cursor7 *c = cursor_of(cursor);
    if (!c) return 1012;
    // The cursor is released while the record and its logon are still reachable; the count and the
    // mark follow, and the delete comes last.
    cursor_release(&c->cur);
    c->lda->open_areas--;
    c->magic = 0;
    delete c;
    cursor->handle = nullptr;
    cursor->rc = 0;
    return 0;
}

sword oparse(Cda_Def *cursor, const text *sqlstm, sb4 sqllen, sword, ub4)
{
    Cursor7 *c = cursor_of(cursor);
    if (!c) return 1012;
    sword rc;
    if (switched("oparse", cursor, c->lda, FC_PARSE, &rc)) return rc;
    // Whatever the area held from an earlier statement is let go before its text is replaced, so
    // one area can be parsed again and again.
    cursor_release(&c->cur);
    // The text is only stored here, and oparse returns 0 whatever it says. The statement itself is
    // first worked on in oexn.
    c->cur.text = text_of(sqlstm, sqllen);
    c->cur.parsed = true;
    // Resetting rw matters to oexn, which would otherwise judge the new statement by the kind of
    // the old one.
    c->cur.rw = Rewrite{};
    c->cur.binds.clear();
    c->cur.defines.clear();
    cursor->peo = 0;
    cursor->rpc = 0;
    return outcome(cursor, c->lda, FC_PARSE, 0, {});
}

sword obndrv(Cda_Def *cursor, const text *sqlvar, sword sqlvl, ub1 *progv, sword progvl, sword ftype, sword,
             sb2 *indp, const text *, sword, sword)
{
    Cursor7 *c = cursor_of(cursor);
    if (!c) return 1012;
    sword rc;
    if (switched("obndrv", cursor, c->lda, FC_BIND, &rc)) return rc;
    OraError e;
    int code = cursor_bind(&c->cur, text_of(sqlvar, sqlvl), progv, progvl, static_cast<ub2>(ftype), indp, &e);
    return outcome(cursor, c->lda, FC_BIND, code, e);
}

sword obndrn(Cda_Def *cursor, sword sqlvn, ub1 *progv, sword progvl, sword ftype, sword, sb2 *indp, const text *,
             sword, sword)
{
    Cursor7 *c = cursor_of(cursor);
    if (!c) return 1012;
    sword rc;
    if (switched("obndrn", cursor, c->lda, FC_BIND, &rc)) return rc;
    OraError e;
    // A numbered placeholder is bound as a name, so 2 becomes ":2" and takes the same path as
    // obndrv.
    int code = cursor_bind(&c->cur, ":" + std::to_string(sqlvn), progv, progvl, static_cast<ub2>(ftype), indp, &e);
    return outcome(cursor, c->lda, FC_BIND, code, e);
}

sword odefin(Cda_Def *cursor, sword pos, ub1 *buf, sword bufl, sword ftype, sword, sb2 *indp, const text *, sword,
             sword, ub2 *rlen, ub2 *rcode)
{
    Cursor7 *c = cursor_of(cursor);
    if (!c) return 1012;
    sword rc;
    if (switched("odefin", cursor, c->lda, FC_DEFINE, &rc)) return rc;
    OraError e;
    // A position of zero or less is passed as 0; cast directly, -1 would turn into 4294967295.
    int code = cursor_define(&c->cur, pos > 0 ? ub4(pos) : 0, buf, bufl, static_cast<ub2>(ftype), indp, rlen, rcode,
                             &e);
    return outcome(cursor, c->lda, FC_DEFINE, code, e);
}

sword oexn(Cda_Def *cursor, sword iters, sword rowoff)
{
    Cursor7 *c = cursor_of(cursor);
    if (!c) return 1012;
    sword rc;
    if (switched("oexn", cursor, c->lda, FC_EXEC, &rc)) return rc;
    OraError e;
    Session *s = c->lda->s;
    CallGuard guard(s);
    // A query is opened here and read by ofen.
    bool query = c->cur.rw.kind == Kind::Select ||
                 (c->cur.rw.sql.empty() && (c->cur.text.find_first_not_of(" \t\n") != std::string::npos) &&
                  strncasecmp(c->cur.text.c_str() + c->cur.text.find_first_not_of(" \t\n"), "select", 6) == 0);
    // A query runs with 0 iterations, so no row is asked for until ofen. When rw.sql is empty, the
    // kind is judged from the text: for "  SELECT 1" the first non-blank is at index 2 and the six
    // letters from there match in any case. For other statements, negative counts become 0.
    int code = cursor_execute(s, &c->cur, query ? 0 : ub4(iters > 0 ? iters : 0), ub4(rowoff > 0 ? rowoff : 0), &e);
    cursor->rpc = c->cur.row_count;
    cursor->ft = static_cast<ub2>(c->cur.rw.kind);
    return outcome(cursor, c->lda, FC_EXEC, code, e);
}

sword ofen(Cda_Def *cursor, sword nrows)
{
    Cursor7 *c = cursor_of(cursor);
    if (!c) return 1012;
    sword rc;
    if (switched("ofen", cursor, c->lda, FC_FETCH, &rc)) return rc;
    OraError e;
    ub4 got = 0;
    CallGuard guard(c->lda->s);
    // A row count of zero or less still asks for one row.
    int code = cursor_fetch(&c->cur, ub4(nrows > 0 ? nrows : 1), &got, &e);
    cursor->rpc = c->cur.row_count;
    // The cursor layer reports the end of the rows as 100, while callers of this interface get
    // 1403. The error is filled in too, so that oerhms finds a matching text.
    if (code == 100) {
        set_error(&e, 1403);
        code = 1403;
    } else if (code == 24345) {
        code = 0;   // the rows' codes tell which value was cut
    }
    return outcome(cursor, c->lda, FC_FETCH, code, e);
}

sword ocom(Lda_Def *lda)
{
    Logon7 *l = logon_of(lda);
    if (!l || !l->s) return 1012;
    sword rc;
    if (switched("ocom", lda, l, FC_COMMIT, &rc)) return rc;
    OraError e;
    CallGuard guard(l->s);
    // outcome takes e by reference, so it sees what session_commit wrote although both are
    // arguments of one call.
    return outcome(lda, l, FC_COMMIT, session_commit(l->s, &e), e);
}

sword orol(Lda_Def *lda)
{
    Logon7 *l = logon_of(lda);
    if (!l || !l->s) return 1012;
    sword rc;
    if (switched("orol", lda, l, FC_ROLLBACK, &rc)) return rc;
    OraError e;
    CallGuard guard(l->s);
    return outcome(lda, l, FC_ROLLBACK, session_rollback(l->s, &e), e);
}

sword ocan(Cda_Def *cursor)
{
    Cursor7 *c = cursor_of(cursor);
    if (!c) return 1012;
    // The handle and the open count stay as they are, so the area remains open and still needs
    // oclose.
    cursor_cancel(&c->cur);
    return outcome(cursor, c->lda, FC_CANCEL, 0, {});
}

sword obreak(Lda_Def *lda)
{
    // Signal-safe: only the area's own record.
    if (!lda || !lda->handle) return 1012;
    auto *l = static_cast<Logon7 *>(lda->handle);
    if (l->magic != MAGIC7) return 1012;
    // The area is left unwritten, since the call being interrupted puts its own outcome there.
    session_break(l->s);
    return 0;
}

sword oerhms(Lda_Def *lda, sb2 rcode, text *buf, sword bufsiz)
{
    if (!buf || bufsiz <= 0) return 0;
    Logon7 *l = logon_of(lda);
    // The remembered text is used only if its code is the one asked about; a later error may have
    // replaced it, and then the general text is given.
    std::string t = l && l->last.code == rcode ? l->last.text : ora_text(rcode);
    // One byte is kept for the NUL: a bufsiz of 10 yields at most 9 characters, and the returned
    // length does not count the NUL.
    size_t n = std::min<size_t>(t.size(), size_t(bufsiz) - 1);
    memcpy(buf, t.data(), n);
    buf[n] = '\0';
    return sword(n);
}

}  // extern "C"
