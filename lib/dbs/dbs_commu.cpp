// The driver's half of the request protocol: one reader and one writer per
// request type, in two tables indexed by the type.
//
// Readers fill at most a field's limit and consume the rest, so a request
// with an oversized field is read in pieces and dropped, never copied past
// in_buf or allocated whole. Writers send exactly the reply fields of their
// type; neither side flushes (the loop does).
#include <cstring>

#include "lib/al_1/stream.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_session.h"

// Readers call this at the point where the session id stands in their request; besides filling the
// request it makes that session the current one of the server.
static void dbs_take_session(DbRequest *r, Stream *in)
{
    r->session_id = r_long(in);
    static_server.current_session_id = r->session_id;
}

static int dbs_read_text(Stream *in, char *buffer, int limit) { return r_string_n(in, buffer, limit + 1); }

// A 16-bit length and its block into in_buf.
static void dbs_read_block16(DbRequest *r, Stream *in)
{
    // claimed keeps the length the client announced and length the bytes really stored, so a
    // caller can tell from the two that a block was cut.
    r->claimed = static_cast<uint32_t>(r_short(in));
    int kept = db_read_block(in, in_buf, r->claimed, DB_BLOCK_MAX);
    // The block is not copied: it points into the shared in_buf and holds until the next block is
    // read there.
    r->block = in_buf;
    r->length = static_cast<uint16_t>(kept < 0 ? 0 : kept);
}

// ---------------------------------------------------------------- readers

static int server_get_commu_attach_server(DbRequest *r, Stream *in)
{
    r->float_format = static_cast<int16_t>(r_short(in));
    dbs_read_text(in, r->user, DB_USER_MAX);
    dbs_read_text(in, r->compnr_env, DB_COMPNR_ENV_MAX);
    dbs_read_text(in, r->attach_line, DB_ATTACH_LINE_MAX);
    // The first text may be a marker instead of the attach line. In that case the real line
    // follows it in the stream and is read into the same buffer, replacing the marker.
    if (std::strcmp(r->attach_line, DB_NO_REFS) == 0) {
        r->no_refs = 1;
        static_server.references_off = 1;
        dbs_read_text(in, r->attach_line, DB_ATTACH_LINE_MAX);
    }
    return 0;
}

static int server_get_commu_detach_server(DbRequest *, Stream *) { return 0; }

static int server_get_commu_attach_session(DbRequest *r, Stream *in)
{
    dbs_read_text(in, r->session_name, DB_SESSION_NAME_MAX);
    return 0;
}

static int server_get_commu_detach_session(DbRequest *r, Stream *in)
{
    dbs_take_session(r, in);
    // A negative result means that no byte could be read; it becomes mode 0 instead of being cut
    // to 255 by the cast.
    int mode = sgetc(in);
    r->mode = static_cast<uint8_t>(mode < 0 ? 0 : mode);
    return 0;
}

static int server_get_commu_exec_table(DbRequest *r, Stream *in)
{
    dbs_take_session(r, in);
    dbs_read_text(in, r->table, DB_TABLE_NAME_MAX);
    r->company = static_cast<uint16_t>(r_short(in));
    r->action = r_long(in);
    r->argument = r_long(in);
    r->sequence = r_long(in);
    return 0;
}

static int server_get_commu_exec_db(DbRequest *r, Stream *in)
{
    dbs_take_session(r, in);
    r->action = r_long(in);
    // The audit words are read for every action, since they are a fixed part of this request and
    // skipping them would leave the stream out of step.
    for (int32_t &a : r->audit)
        a = r_long(in);
    return 0;
}

static int server_get_commu_exec_session(DbRequest *r, Stream *in)
{
    dbs_take_session(r, in);
    r->code = r_long(in);
    dbs_read_block16(r, in);
    return 0;
}

// A block cut at its limit is not what the client meant: the request is
// answered with 102 instead of being run on part of its data.
static void dbs_refuse_cut(const DbRequest *r, uint32_t kept)
{
    // If the client claims 5000 bytes and 4000 were kept, the error is set here, but the reader
    // still returns 0 because the request itself was read to its end.
    if (r->claimed > kept)
        dbs_errno = DBS_ILLEGAL_ARGUMENT;
}

static int server_get_commu_exec_server(DbRequest *r, Stream *in)
{
    r->code = r_long(in);
    dbs_read_block16(r, in);
    dbs_refuse_cut(r, r->length);
    return 0;
}

// The view id comes ahead of the session id in this request, so the two reads cannot be swapped;
// dbs_sql_read takes the rest.
static int server_get_commu_sql(DbRequest *r, Stream *in)
{
    r->view_id = r_long(in);
    dbs_take_session(r, in);
    return dbs_sql_read(r, in);
}

static int server_get_commu_exec_row(DbRequest *r, Stream *in)
{
    dbs_take_session(r, in);
    dbs_read_text(in, r->table, DB_TABLE_NAME_MAX);
    r->company = static_cast<uint16_t>(r_short(in));
    r->action = r_long(in);
    dbs_read_block16(r, in);
    dbs_refuse_cut(r, r->length);
    return 0;
}

static int server_get_commu_alter_table(DbRequest *r, Stream *in)
{
    dbs_read_text(in, r->table, DB_TABLE_NAME_MAX);
    // This request sends the company as a 32-bit number, unlike the table and row requests. The
    // mask keeps the low half, so 0x00010005 becomes 5.
    r->company = static_cast<uint16_t>(r_long(in) & 0xffff);
    r->option = r_long(in);
    r->session_id = r_long(in);
    // The text has a 32-bit length and a limit of its own, so dbs_read_block16 cannot be used,
    // though the bytes land in the same in_buf.
    r->claimed = static_cast<uint32_t>(r_long(in));
    int kept = db_read_block(in, in_buf, r->claimed, DB_ALTER_TEXT_MAX);
    r->text = reinterpret_cast<char *>(in_buf);
    r->text_length = static_cast<uint32_t>(kept < 0 ? 0 : kept);
    dbs_refuse_cut(r, r->text_length);
    return 0;
}

// ---------------------------------------------------------------- writers

static int dbs_write_retval(DbRequest *r, Stream *out) { return w_long(out, r->retval); }

// The count is forced into 0 to DB_MISSING_MAX before it is sent, so a negative or too large count
// cannot make the writer read outside the missing array.
static int dbs_write_missing_list(DbRequest *r, Stream *out)
{
    int n = r->missing_count;
    if (n < 0)
        n = 0;
    if (n > DB_MISSING_MAX)
        n = DB_MISSING_MAX;
    return db_write_missing(out, r->missing, n);
}

static int server_send_commu_attach_server(DbRequest *r, Stream *out)
{
    w_long(out, r->max_sessions);
    w_long(out, r->pid);
    w_long(out, r->level);
    sputc(r->schedule, out);
    return dbs_write_retval(r, out);
}

static int server_send_commu_detach_server(DbRequest *r, Stream *out) { return dbs_write_retval(r, out); }
static int server_send_commu_detach_session(DbRequest *r, Stream *out) { return dbs_write_retval(r, out); }
static int server_send_commu_ddinfo(DbRequest *r, Stream *out) { return dbs_write_retval(r, out); }
static int server_send_commu_permission(DbRequest *r, Stream *out) { return dbs_write_retval(r, out); }
static int server_send_commu_compnr(DbRequest *r, Stream *out) { return dbs_write_retval(r, out); }

static int server_send_commu_attach_session(DbRequest *r, Stream *out)
{
    w_long(out, r->session_id);
    return dbs_write_retval(r, out);
}

// The list follows only when the return value is DBS_DD_NOT_FOUND, so the client must look at that
// value to know whether more is coming.
static int server_send_commu_exec_table(DbRequest *r, Stream *out)
{
    w_long(out, r->argument);
    dbs_write_retval(r, out);
    if (r->retval == DBS_DD_NOT_FOUND)
        dbs_write_missing_list(r, out);
    return 0;
}

static int server_send_commu_exec_db(DbRequest *r, Stream *out)
{
    dbs_write_retval(r, out);
    // The two commit actions are the ones with an audit part behind the return value; other
    // actions end here.
    if (r->action != DB_COMMIT_TRANS && r->action != DB_AUDIT_COMMIT_TABLE_ACTION)
        return 0;
    // A server that is not an audit server sends a single -1 in place of the audit words and the
    // list.
    if (!dbs_is_audit_server())
        return w_long(out, -1);
    for (int32_t a : r->audit)
        w_long(out, a);
    // Each entry goes out as its name, a zero byte, two 16-bit numbers and a 32-bit one. A null
    // list or a count of zero leaves just the closing zero byte.
    for (int i = 0; r->audit_list && i < r->audit_count; ++i) {
        const DbAuditEntry &e = r->audit_list[i];
        if (!e.name[0])
            break;   // an empty text would end the list early
        swrite_blok(e.name, static_cast<int>(strnlen(e.name, DB_AUDIT_NAME_MAX)), out);
        sputc(0, out);
        w_short(out, e.first);
        w_short(out, e.second);
        w_long(out, e.value);
    }
    // This zero byte is an empty name, which marks the end of the list for the client.
    return sputc(0, out) < 0 ? -1 : 0;
}

static int dbs_write_block16(DbRequest *r, Stream *out)
{
    // The length is sent even when it is zero, and no block follows it then.
    w_short(out, r->length);
    if (r->length)
        swrite_blok(r->block, r->length, out);
    return 0;
}

// EXE_SESSION and EXE_SYSTEM answer alike: length, block, return value.
static int server_send_commu_exec_session(DbRequest *r, Stream *out)
{
    dbs_write_block16(r, out);
    return dbs_write_retval(r, out);
}
static int server_send_commu_exec_server(DbRequest *r, Stream *out) { return server_send_commu_exec_session(r, out); }

static int server_send_commu_sql(DbRequest *r, Stream *out)
{
    w_long(out, r->view_id);
    return dbs_sql_write(r, out);
}

static int server_send_commu_exec_update(DbRequest *r, Stream *out)
{
    dbs_write_retval(r, out);
    if (r->retval == DBS_DD_NOT_FOUND)
        return dbs_write_missing_list(r, out);
    // The failure details go out for DBS_BUFFERED_UPDATE alone: error, table, company and the text
    // with its length in front.
    if (r->retval == DBS_BUFFERED_UPDATE) {
        w_long(out, r->fail_errno);
        // The table name is sent as exactly eight bytes filled up with zeros, so "ab" is followed
        // by six of them. A name of eight characters has no terminator on the wire.
        char name[8] = {};
        std::memcpy(name, r->fail_table, strnlen(r->fail_table, sizeof name));
        swrite_blok(name, 8, out);
        w_short(out, r->fail_company);
        int n = r->fail_text_length;
        if (n < 0)
            n = 0;
        if (n > DB_FAIL_TEXT_MAX)
            n = DB_FAIL_TEXT_MAX;
        w_long(out, n);
        if (n)
            swrite_blok(r->fail_text, n, out);
    }
    return 0;
}

static int server_send_commu_exec_row(DbRequest *r, Stream *out)
{
    if (r->retval != 0)
        r->length = 0;   // a failed read or a check sends no row
    dbs_write_block16(r, out);
    dbs_write_retval(r, out);
    // The length was set to zero before the block was written, so here an empty block and the
    // return value are already out. A row request reports at most one missing table.
    if (r->retval == DBS_DD_NOT_FOUND) {
        if (r->missing_count > 1)
            r->missing_count = 1;
        dbs_write_missing_list(r, out);
    }
    return 0;
}

static int server_send_commu_alter_table(DbRequest *r, Stream *out)
{
    dbs_write_retval(r, out);
    // The count is limited to 0 to 2, but the loop below writes the whole alter_missing array
    // whatever the count is; n tells the client about the entries, it does not shorten the reply.
    int n = r->missing_count < 0 ? 0 : r->missing_count > 2 ? 2 : r->missing_count;
    w_long(out, n);
    for (const MissingDictionaryEntry &e : r->alter_missing)
        db_write_missing_entry(out, &e);
    return w_long(out, r->alter_result);
}

// ---------------------------------------------------------------- tables

static const DbCommuFunction server_get_commu_fun_tbl[DB_REQUEST_TYPES] = {
    server_get_commu_attach_server, server_get_commu_detach_server, server_get_commu_attach_session,
    server_get_commu_detach_session, server_get_commu_exec_table,  server_get_commu_exec_db,
    server_get_commu_exec_session,  server_get_commu_exec_server,  server_get_commu_ddinfo,
    server_get_commu_permission,    server_get_commu_sql,          server_get_commu_exec_update,
    server_get_commu_exec_row,      server_get_commu_compnr,       server_get_commu_alter_table,
};

// The position is the request type, so both tables must keep the same order: entry 5, for example,
// is exec_db in each. A type inserted in one table only would pair a request with the wrong reply.
static const DbCommuFunction server_send_commu_fun_tbl[DB_REQUEST_TYPES] = {
    server_send_commu_attach_server,  server_send_commu_detach_server, server_send_commu_attach_session,
    server_send_commu_detach_session, server_send_commu_exec_table,    server_send_commu_exec_db,
    server_send_commu_exec_session,   server_send_commu_exec_server,   server_send_commu_ddinfo,
    server_send_commu_permission,     server_send_commu_sql,           server_send_commu_exec_update,
    server_send_commu_exec_row,       server_send_commu_compnr,        server_send_commu_alter_table,
};

const DbCommuFunction *server_get_commu_funcs(void) { return server_get_commu_fun_tbl; }
const DbCommuFunction *server_send_commu_funcs(void) { return server_send_commu_fun_tbl; }
