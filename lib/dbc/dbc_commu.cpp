// Client senders and receivers of the driver request protocol.
//
// Senders refuse a field over its limit instead of cutting it, so the
// driver never sees a value the client did not mean. Receivers keep at most
// the room of their buffers and consume the rest of the reply.
#include "lib/dbc/dbc_commu.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/log.h"
#include "lib/al_1/stream.h"
#include "lib/dbc/dbc_client.h"
#include "lib/qpd/qpd.h"

// Runs one driver request from start to end: dbc_exchange picks a sender by the request's type,
// flushes, lets an in-process driver run, and picks the receiver by the same type. Both halves
// share one DbRequest, so a receiver can look at what was sent, such as the action, to know how
// the reply is laid out. Senders that test limits do so before their first byte; after that they
// drop single write results and look at the stream's error flag once at the end. Blocks and
// missing-dictionary lists land in the static buffers here, so the next reply that carries one
// overwrites them.
unsigned char dbc_in_buf[DB_IN_BUF_SIZE];
MissingDictionaryEntry dbc_missing[DB_MISSING_MAX];

static constexpr int DBC_ILLEGAL_ARGUMENT = 102;
static constexpr int DBC_STREAM_ERROR = 215;

// Records the error and gives -1, so that a caller can fail in one return statement.
static int dbc_fail(int number)
{
    vdb_errno = number;
    return -1;
}

// The scan stops at limit + 1 characters, so an overlong text is not read to its end. With a limit
// of 8, a text of 8 gives 8 and fits, while one of 9 or 900 gives 9 and is refused.
static bool dbc_text_fits(const char *text, int limit) { return strnlen(text, limit + 1) <= static_cast<size_t>(limit); }

static int dbc_put_text(Stream *out, const char *text)
{
    // The terminating zero is sent too: no length goes ahead of a text, so the zero marks its end.
    return swrite_blok(text, static_cast<int>(std::strlen(text) + 1), out) < 0 ? -1 : 0;
}

// Senders finish here. The error flag stands for all the writes before it, whose own results they
// drop.
static int dbc_done(Stream *out) { return out->flags & STREAM_ERROR ? dbc_fail(DBC_STREAM_ERROR) : 0; }

static int dbc_put_block16(Stream *out, const DbRequest *r)
{
    // Callers test the same limit before their type byte, because at this point part of the
    // request is already written.
    if (r->length > DB_BLOCK_MAX)
        return dbc_fail(DBC_ILLEGAL_ARGUMENT);
    w_short(out, r->length);
    // An empty block is just the count 0, with no bytes after it.
    if (r->length)
        swrite_blok(r->block, r->length, out);
    return 0;
}

static void dbc_put_payload(Stream *out, const DbRequest *r)
{
    // No length is written, so the payload's own encoding has to show where it ends. A null or
    // empty payload writes nothing.
    if (r->payload && r->payload_length > 0)
        swrite_blok(r->payload, r->payload_length, out);
}

// ---------------------------------------------------------------- senders

static int client_send_attach_server(DbRequest *r, Stream *out)
{
    // All three texts are tested before the type byte goes out, so a refused request leaves
    // nothing half written on the stream.
    if (!dbc_text_fits(r->user, DB_USER_MAX) || !dbc_text_fits(r->compnr_env, DB_COMPNR_ENV_MAX) ||
        !dbc_text_fits(r->attach_line, DB_ATTACH_LINE_MAX))
        return dbc_fail(DBC_ILLEGAL_ARGUMENT);
    sputc(ATT_SERVER, out);
    w_short(out, r->float_format);
    dbc_put_text(out, r->user);
    dbc_put_text(out, r->compnr_env);
    // The marker is sent only when no_refs is set, so the attach line is the third or the fourth
    // text, and no count on the wire says which.
    if (r->no_refs)
        dbc_put_text(out, DB_NO_REFS);
    dbc_put_text(out, r->attach_line);
    return dbc_done(out);
}

static int client_send_detach_server(DbRequest *, Stream *out)
{
    sputc(DET_SERVER, out);
    return dbc_done(out);
}

static int client_send_attach_session(DbRequest *r, Stream *out)
{
    if (!dbc_text_fits(r->session_name, DB_SESSION_NAME_MAX))
        return dbc_fail(DBC_ILLEGAL_ARGUMENT);
    sputc(ATT_SESSION, out);
    dbc_put_text(out, r->session_name);
    return dbc_done(out);
}

static int client_send_detach_session(DbRequest *r, Stream *out)
{
    sputc(DET_SESSION, out);
    w_long(out, r->session_id);
    sputc(r->mode, out);
    return dbc_done(out);
}

static int client_send_exec_table(DbRequest *r, Stream *out)
{
    if (!dbc_text_fits(r->table, DB_TABLE_NAME_MAX))
        return dbc_fail(DBC_ILLEGAL_ARGUMENT);
    sputc(EXE_TBL_CNTR, out);
    w_long(out, r->session_id);
    dbc_put_text(out, r->table);
    // Order and widths are the wire format: the company is a short here but a long in the
    // ALTER_TABLE request.
    w_short(out, r->company);
    w_long(out, r->action);
    w_long(out, r->argument);
    w_long(out, r->sequence);
    return dbc_done(out);
}

static int client_send_exec_db(DbRequest *r, Stream *out)
{
    sputc(EXE_DB_CNTR, out);
    w_long(out, r->session_id);
    w_long(out, r->action);
    // The audit values go out for every action, whether or not it uses them, which keeps this
    // request at one layout.
    for (int32_t a : r->audit)
        w_long(out, a);
    return dbc_done(out);
}

static int client_send_exec_session(DbRequest *r, Stream *out)
{
    // Tested here because dbc_put_block16 would refuse the block only after the type, session and
    // code were written, and its result is not looked at below.
    if (r->length > DB_BLOCK_MAX)
        return dbc_fail(DBC_ILLEGAL_ARGUMENT);
    sputc(EXE_SESSION, out);
    w_long(out, r->session_id);
    w_long(out, r->code);
    dbc_put_block16(out, r);
    return dbc_done(out);
}

static int client_send_exec_server(DbRequest *r, Stream *out)
{
    if (r->length > DB_BLOCK_MAX)
        return dbc_fail(DBC_ILLEGAL_ARGUMENT);
    sputc(EXE_SYSTEM, out);
    w_long(out, r->code);
    dbc_put_block16(out, r);
    return dbc_done(out);
}

// Session id, then the payload encoded by its own module.
static int dbc_send_session_payload(DbRequest *r, Stream *out, DbRequestType type)
{
    sputc(type, out);
    w_long(out, r->session_id);
    dbc_put_payload(out, r);
    return dbc_done(out);
}
// The reference records of a dictionary payload, as the driver reads
// them: the tables referencing this one whose rows its deletes and key
// changes reach (update or delete mode 2 to 4: the referencing column
// "table.column" and the modes), then every reference of this table with
// its own column, the referenced key and the modes, which the driver's
// parent checks and reference counters follow. Names get an upper-case
// first letter for a new layout.
void dbc_ddinfo_references(const DdTable *t, bool new_layout, std::vector<unsigned char> &out, int *to_count,
                           int *from_count)
{
    // Appends at most limit characters and a zero. The start is kept as an index because the
    // insert may move the vector's storage.
    auto text = [&](const char *name, size_t limit) {
        size_t n = strnlen(name, limit);
        size_t at = out.size();
        out.insert(out.end(), name, name + n);
        out.push_back(0);
        if (new_layout && n)
            out[at] = static_cast<unsigned char>(std::toupper(out[at]));
    };
    // High byte first: 0x0124 is appended as 01 24.
    auto u16 = [&](int v) {
        out.push_back(static_cast<unsigned char>(v >> 8));
        out.push_back(static_cast<unsigned char>(v));
    };
    *to_count = *from_count = 0;
    for (int i = 0; i < t->to_count; ++i) {
        const DdToRef &r = t->to_refs[i];
        // Bits 2 to 4 hold the update mode and bits 5 to 7 the delete mode. A mode of 72 gives 2
        // and 2 and is written; 36 gives 1 and 1 and is skipped. One of the two within 2 to 4 is
        // enough.
        int up = (r.mode >> 2) & 7, del = (r.mode >> 5) & 7;
        if ((up < 2 || up > 4) && (del < 2 || del > 4))
            continue;
        text(r.column_name, sizeof r.column_name - 1);
        u16(r.mode);
        // Counted only when written, so this can be less than t->to_count but agrees with the
        // records in out.
        ++*to_count;
    }
    for (int i = 0; i < t->from_count; ++i) {
        // The table's own references are written whatever their modes, unlike those in the loop
        // above.
        const DdFromRef &r = t->from_refs[i];
        text(r.column_name, sizeof r.column_name - 1);
        text(r.ref_name, sizeof r.ref_name - 1);
        u16(r.mode);
        ++*from_count;
    }
}

static int client_send_commu_ddinfo(DbRequest *r, Stream *out) { return dbc_send_session_payload(r, out, DD_INFO_TABLE); }
static int client_send_commu_update(DbRequest *r, Stream *out) { return dbc_send_session_payload(r, out, EXE_UPDATE); }

static int dbc_send_payload(DbRequest *r, Stream *out, DbRequestType type)
{
    // There is no session id in these requests: the payload follows the type byte directly.
    sputc(type, out);
    dbc_put_payload(out, r);
    return dbc_done(out);
}
static int client_send_commu_permission(DbRequest *r, Stream *out) { return dbc_send_payload(r, out, PERMISSION); }
static int client_send_commu_compnr(DbRequest *r, Stream *out) { return dbc_send_payload(r, out, SEND_COMPNR); }

static int client_send_sql(DbRequest *r, Stream *out)
{
    sputc(SQL_MESSAGE, out);
    w_long(out, r->view_id);
    w_long(out, r->session_id);
    dbc_put_payload(out, r);
    return dbc_done(out);
}

static int client_send_exec_row(DbRequest *r, Stream *out)
{
    if (!dbc_text_fits(r->table, DB_TABLE_NAME_MAX) || r->length > DB_BLOCK_MAX)
        return dbc_fail(DBC_ILLEGAL_ARGUMENT);
    sputc(EXE_ROW_CNTR, out);
    w_long(out, r->session_id);
    dbc_put_text(out, r->table);
    w_short(out, r->company);
    w_long(out, r->action);
    dbc_put_block16(out, r);
    return dbc_done(out);
}

static int client_send_alter_table(DbRequest *r, Stream *out)
{
    if (!dbc_text_fits(r->table, DB_TABLE_NAME_MAX) || r->text_length > DB_ALTER_TEXT_MAX)
        return dbc_fail(DBC_ILLEGAL_ARGUMENT);
    sputc(ALTER_TABLE, out);
    dbc_put_text(out, r->table);
    w_long(out, r->company);
    w_long(out, r->option);
    w_long(out, r->session_id);
    // The text length is a long, not the short of dbc_put_block16, and no terminator is added
    // after the bytes.
    w_long(out, static_cast<int32_t>(r->text_length));
    if (r->text_length)
        swrite_blok(r->text, static_cast<int>(r->text_length), out);
    return dbc_done(out);
}

// ---------------------------------------------------------------- receivers

static int dbc_got(Stream *in) { return in->flags & (STREAM_EOF | STREAM_ERROR) ? dbc_fail(DBC_STREAM_ERROR) : 0; }

// Serves as the whole receiver for replies that hold just a return value, and as one step of the
// longer ones.
static int dbc_get_retval(DbRequest *r, Stream *in)
{
    r->retval = r_long(in);
    return dbc_got(in);
}

static void dbc_get_missing_list(DbRequest *r, Stream *in)
{
    uint32_t n = static_cast<uint32_t>(r_long(in));
    r->missing = dbc_missing;
    r->missing_count = 0;
    // The count comes from the reply, so the loop also ends as soon as the stream has ended or
    // failed.
    for (uint32_t i = 0; i < n && !(in->flags & (STREAM_EOF | STREAM_ERROR)); ++i) {
        MissingDictionaryEntry e;
        if (db_read_missing_entry(in, &e) < 0)
            break;
        // Entries over DB_MISSING_MAX are still read and then dropped, so that the stream stands
        // behind the list when the next reply is read.
        if (r->missing_count < DB_MISSING_MAX)
            dbc_missing[r->missing_count++] = e;
    }
}

static void dbc_get_block16(DbRequest *r, Stream *in)
{
    // The announced length stays in claimed and the stored one in length, so a caller can see that
    // a block was cut. A failed read leaves length 0.
    r->claimed = static_cast<uint32_t>(r_short(in));
    int kept = db_read_block(in, dbc_in_buf, r->claimed, DB_BLOCK_MAX);
    r->block = dbc_in_buf;
    r->length = static_cast<uint16_t>(kept < 0 ? 0 : kept);
}

static int client_get_attach_server(DbRequest *r, Stream *in)
{
    r->max_sessions = r_long(in);
    r->pid = r_long(in);
    r->level = r_long(in);
    // A negative result means no byte was read; it is stored as 0, and the stream flags are tested
    // with the return value below.
    int s = sgetc(in);
    r->schedule = static_cast<uint8_t>(s < 0 ? 0 : s);
    return dbc_get_retval(r, in);
}

static int client_get_attach_session(DbRequest *r, Stream *in)
{
    r->session_id = r_long(in);
    return dbc_get_retval(r, in);
}

static int client_get_exec_table(DbRequest *r, Stream *in)
{
    r->argument = r_long(in);
    dbc_get_retval(r, in);
    // Only the value 513 has a missing-dictionary list behind it; reading one after another value
    // would wait for, or take, bytes that are not part of this reply.
    if (r->retval == 513)
        dbc_get_missing_list(r, in);
    return dbc_got(in);
}

static int client_get_exec_db(DbRequest *r, Stream *in)
{
    dbc_get_retval(r, in);
    // Only these two actions have audit data in the reply. The test uses the action of the
    // request, so the record must still hold what was sent.
    if (r->action != DB_COMMIT_TRANS && r->action != DB_AUDIT_COMMIT_TABLE_ACTION)
        return dbc_got(in);
    int32_t first = r_long(in);
    // A first value of -1 stands for no audit data, and nothing follows it.
    if (first == -1)
        return dbc_got(in);
    r->audit[0] = first;
    r->audit[1] = r_long(in);
    r->audit[2] = r_long(in);
    r->audit_count = 0;
    for (;;) {
        char name[DB_AUDIT_NAME_MAX + 1];
        // The entries come without a count: the first name read that gives 0 or less ends the
        // list.
        if (r_string_n(in, name, sizeof name) <= 0 || (in->flags & (STREAM_EOF | STREAM_ERROR)))
            break;
        DbAuditEntry e = {};
        std::memcpy(e.name, name, sizeof e.name);
        e.first = static_cast<uint16_t>(r_short(in));
        e.second = static_cast<uint16_t>(r_short(in));
        e.value = r_long(in);
        // Entries without room, or without a list to hold them, are read and dropped, so
        // audit_count counts the stored ones.
        if (r->audit_list && r->audit_count < r->audit_capacity)
            r->audit_list[r->audit_count++] = e;
    }
    return dbc_got(in);
}

static int client_get_exec_message(DbRequest *r, Stream *in)
{
    dbc_get_block16(r, in);
    return dbc_get_retval(r, in);
}

static int client_get_sql(DbRequest *r, Stream *in)
{
    r->view_id = r_long(in);
    // This reply has no return value. Without the 0, dbc_exchange would return whatever an earlier
    // request left in the record.
    r->retval = 0;
    return dbc_got(in);
}

static int dbc_read_updates(DbRequest *r, Stream *in)
{
    dbc_get_retval(r, in);
    // The return value decides the rest of the reply: 513 brings a missing list, 520 the details
    // of a failed update, and other values nothing.
    if (r->retval == 513) {
        dbc_get_missing_list(r, in);
    } else if (r->retval == 520) {
        r->fail_errno = r_long(in);
        char name[8];
        sread_blok(name, 8, in);
        // The name is a fixed field of eight bytes on the wire; the zero that ends it is added
        // here.
        std::memcpy(r->fail_table, name, 8);
        r->fail_table[8] = 0;
        r->fail_company = static_cast<uint16_t>(r_short(in));
        uint32_t n = static_cast<uint32_t>(r_long(in));
        // The text is cut at DB_FAIL_TEXT_MAX, and fail_text needs one byte more than that for the
        // zero written below.
        int kept = db_read_block(in, reinterpret_cast<unsigned char *>(r->fail_text), n, DB_FAIL_TEXT_MAX);
        r->fail_text_length = kept < 0 ? 0 : kept;
        r->fail_text[r->fail_text_length] = 0;
    }
    return dbc_got(in);
}

static int client_get_exec_row(DbRequest *r, Stream *in)
{
    // The block comes first here, whatever the return value turns out to be.
    dbc_get_block16(r, in);
    dbc_get_retval(r, in);
    if (r->retval == 513)
        dbc_get_missing_list(r, in);
    return dbc_got(in);
}

static int client_get_alter_table(DbRequest *r, Stream *in)
{
    dbc_get_retval(r, in);
    r->missing_count = r_long(in);
    // One entry is read for each slot of alter_missing, whatever missing_count says, because
    // alter_result follows the last slot.
    for (MissingDictionaryEntry &e : r->alter_missing)
        db_read_missing_entry(in, &e);
    r->alter_result = r_long(in);
    return dbc_got(in);
}

// ---------------------------------------------------------------- tables

static const DbCommuFunction client_send_commu_fun_tbl[DB_REQUEST_TYPES] = {
    client_send_attach_server,    client_send_detach_server, client_send_attach_session,
    client_send_detach_session,   client_send_exec_table,    client_send_exec_db,
    client_send_exec_session,     client_send_exec_server,   client_send_commu_ddinfo,
    client_send_commu_permission, client_send_sql,           client_send_commu_update,
    client_send_exec_row,         client_send_commu_compnr,  client_send_alter_table,
};

// The position is the request type, as in the sender table, so both tables have to change together
// when a type is added or moved.
static const DbCommuFunction client_get_commu_fun_tbl[DB_REQUEST_TYPES] = {
    client_get_attach_server, dbc_get_retval,          client_get_attach_session,
    dbc_get_retval,           client_get_exec_table,   client_get_exec_db,
    client_get_exec_message,  client_get_exec_message, dbc_get_retval,
    dbc_get_retval,           client_get_sql,          dbc_read_updates,
    client_get_exec_row,      dbc_get_retval,          client_get_alter_table,
};

const DbCommuFunction *client_send_commu_funcs(void) { return client_send_commu_fun_tbl; }
const DbCommuFunction *client_get_commu_funcs(void) { return client_get_commu_fun_tbl; }

int dbc_exchange(DbRequest *r, Stream *in, Stream *out, int (*pump)(void))
{
    // The type indexes both tables, so it is tested before either is used.
    if (r->type >= DB_REQUEST_TYPES)
        return dbc_fail(DBC_ILLEGAL_ARGUMENT);
    if (client_send_commu_fun_tbl[r->type](r, out) < 0)
        return -1;
    // Senders may leave bytes in the stream's buffer. Without the flush the driver would not see
    // the whole request, and the read below could wait for a reply that never comes.
    if (sflush(out) < 0)
        return dbc_fail(DBC_STREAM_ERROR);
    if (pump)
        pump();
    if (client_get_commu_fun_tbl[r->type](r, in) < 0)
        return -1;
    return r->retval;
}
