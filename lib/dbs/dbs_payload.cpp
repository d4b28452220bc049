// The driver's readers of the four structured payloads: the dictionary of
// DD_INFO_TABLE, the roles of PERMISSION, the buffered rows of EXE_UPDATE
// and the company map of SEND_COMPNR. For these types the reader does the
// work; the handlers only confirm (EXE_UPDATE excepted).
//
// Invariant: every reader consumes its whole payload, whatever fails, so
// that the next type byte is read where the client put it. A program that
// uses the readers without a driver record (a scripted peer that reads the
// payloads itself) gets only the fixed fields; the payload stays unread. Counts and
// column numbers come from the wire and are checked against the records'
// limits before anything is built from them.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/role.h"
#include "lib/al_1/stream.h"
#include "lib/compnr/compnr.h"
#include "lib/yy_1/yy.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_mbstore.h"
#include "lib/dbs/dbs_roles.h"
#include "lib/dbs/dbs_session.h"

static bool dbs_broken(Stream *s) { return (s->flags & (STREAM_EOF | STREAM_ERROR)) != 0; }

// A text field: true when it fits `limit` characters (the rest is consumed).
static bool dbs_read_name(Stream *in, char *out, int limit)
{
    char buf[64];
    r_string_n(in, buf, sizeof buf);
    size_t n = std::strlen(buf);
    std::snprintf(out, static_cast<size_t>(limit) + 1, "%s", buf);
    return n <= static_cast<size_t>(limit) && !dbs_broken(in);
}

// ---------------------------------------------------------------- DD_INFO_TABLE

struct DbsDDInfoBuffers {
    std::vector<DbsDDColumnRecord> columns;
    std::vector<DbsDDCombinedRecord> combined;
    std::vector<DbsDDIndexRecord> indexes;
    std::vector<uint16_t> relations;
    std::vector<DbsDDReferenceRecord> references;
    std::vector<DbsDDCounterRecord> counters;
};

void dbs_free_ddinfo_buffers(DbsDDInfoBuffers *b) { delete b; }

// Reads a part list; parts beyond the record's 32 are read and dropped.
static bool dbs_read_parts(Stream *in, uint16_t *parts, uint16_t *count, int columns)
{
    int n = static_cast<uint16_t>(r_short(in));
    bool ok = n <= DBS_DD_PARTS_MAX;
    *count = static_cast<uint16_t>(ok ? n : 0);
    for (int k = 0; k < n && !dbs_broken(in); ++k) {
        int v = static_cast<uint16_t>(r_short(in));
        if (v >= columns)   // 65535 is the client's "not found"
            ok = false;
        if (k < DBS_DD_PARTS_MAX)
            parts[k] = static_cast<uint16_t>(v);
    }
    return ok;
}

int dbs_read_ddinfo_payload(Stream *in, DbsDDInfoRequest *r, DbsDDInfoBuffers **out)
{
    std::memset(r, 0, sizeof *r);
    auto b = std::make_unique<DbsDDInfoBuffers>();
    bool ok = true;
    char name[9];
    sread_blok(name, 9, in);
    if (name[8] != 0)
        ok = false;   // a name of 9 or more characters names no table
    name[8] = 0;
    std::memcpy(r->table, name, sizeof r->table);
    r->column_count = static_cast<uint16_t>(r_short(in));
    r->combined_count = static_cast<uint16_t>(r_short(in));
    r->index_count = static_cast<uint16_t>(r_short(in));
    r->relation_words = static_cast<uint16_t>(r_short(in));
    r->company = static_cast<uint16_t>(r_short(in));
    r->reference_count = static_cast<uint16_t>(r_short(in));
    r->counter_count = static_cast<uint16_t>(r_short(in));
    r->reference_flags = static_cast<uint16_t>(r_short(in));
    if (dbs_broken(in))
        return -1;
    const int C = r->column_count;

    b->columns.resize(C);
    for (int i = 0; i < C && !dbs_broken(in); ++i) {
        DbsDDColumnRecord &c = b->columns[static_cast<size_t>(i)];
        ok = dbs_read_name(in, c.name, DBS_DD_NAME_MAX) && ok;
        c.size = static_cast<uint16_t>(r_short(in));
        c.offset = static_cast<uint16_t>(r_short(in));
        c.type = static_cast<uint8_t>(sgetc(in));
        c.flags = static_cast<uint8_t>(sgetc(in));
        c.depth = static_cast<uint8_t>(sgetc(in));
        c.digits_before = static_cast<uint8_t>(sgetc(in));
        c.digits_after = static_cast<uint8_t>(sgetc(in));
        if (c.type == 14 && !convert_to_local_format(name, c.name, r->company))
            c.type = 6;
        if ((c.flags & 0x01) && c.depth == 0)
            ok = false;
    }
    b->combined.resize(r->combined_count);
    for (auto &m : b->combined) {
        if (dbs_broken(in))
            break;
        ok = dbs_read_name(in, m.name, DBS_DD_NAME_MAX) && ok;
        std::snprintf(m.prefix, sizeof m.prefix, "%s.", name);
        ok = dbs_read_parts(in, m.parts, &m.part_count, C) && ok;
    }
    b->indexes.resize(r->index_count);
    for (auto &x : b->indexes) {
        if (dbs_broken(in))
            break;
        x.number = static_cast<uint8_t>(sgetc(in));
        x.duplicates = static_cast<uint8_t>(sgetc(in));
        x.active = static_cast<uint8_t>(sgetc(in));
        ok = dbs_read_parts(in, x.parts, &x.part_count, C) && ok;
    }
    b->relations.resize(r->relation_words);
    for (auto &w : b->relations) {
        if (dbs_broken(in))
            break;
        w = static_cast<uint16_t>(r_short(in));
    }
    // The relation list must describe itself exactly, with valid column numbers.
    if (r->relation_words) {
        const auto &w = b->relations;
        size_t at = 1;
        int groups = w[0];
        for (int g = 0; g < groups && ok; ++g) {
            if (at >= w.size()) {
                ok = false;
                break;
            }
            int n = w[at++];
            if (at + static_cast<size_t>(n) > w.size()) {
                ok = false;
                break;
            }
            for (int k = 0; k < n; ++k)
                if (w[at++] >= C)
                    ok = false;
        }
        if (at != w.size())
            ok = false;
    }
    b->references.resize(r->reference_count);
    for (auto &f : b->references) {
        if (dbs_broken(in))
            break;
        ok = dbs_read_name(in, f.table, DBS_DD_REF_NAME_MAX) && ok;
        f.mode = static_cast<uint16_t>(r_short(in));
    }
    b->counters.resize(r->counter_count);
    for (auto &t : b->counters) {
        if (dbs_broken(in))
            break;
        ok = dbs_read_name(in, t.table, DBS_DD_REF_NAME_MAX) && ok;
        ok = dbs_read_name(in, t.second, DBS_DD_REF_NAME_MAX) && ok;
        t.value = static_cast<uint16_t>(r_short(in));
    }
    if (dbs_broken(in))
        return -1;
    r->columns = b->columns.data();
    r->combined = b->combined.data();
    r->indexes = b->indexes.data();
    r->relations = b->relations.data();
    r->references = b->references.data();
    r->counters = b->counters.data();
    if (out)
        *out = b.release();
    if (!ok) {
        dbs_errno = DBS_CORRUPT_DD;
        return -1;
    }
    return 0;
}

int server_get_commu_ddinfo(DbRequest *request, Stream *in)
{
    request->session_id = r_long(in);
    if (!dbs_server)
        return 0;
    DbsSession *session = dbs_find_session(request->session_id);
    if (!session)
        log_mesg(__FILE__, __LINE__, "dbs_read_ddinfo", 0, "Invalid session id %d received.", request->session_id);
    DbsDDInfoRequest r;
    DbsDDInfoBuffers *buffers = nullptr;
    int rc = dbs_read_ddinfo_payload(in, &r, &buffers);
    if (dbs_server)
        dbs_server->current_session_id = request->session_id;
    if (rc == 0 && session) {
        // The builder also files the result in the shared dictionary cache.
        dbs_handle_ddinfo(session, &r);
    } else if (!session && dbs_errno == DBS_CORRUPT_DD) {
        dbs_errno = 0;   // no session: nothing kept, nothing to report
    }
    dbs_free_ddinfo_buffers(buffers);
    return 0;
}

// ---------------------------------------------------------------- PERMISSION

// The roles of the user, in the client's order. Roles of an earlier request
// stay (the store keeps a name once taken); a role sent again keeps what it
// has and its entries are read and dropped. A role whose entries do not all
// read and compile is removed again after its last entry: 302 (or 501)
// becomes the answer, and the other roles stay.
int server_get_commu_permission(DbRequest *, Stream *in)
{
    if (!dbs_server)
        return 0;
    // The list of kind 1 is made once; an earlier request's roles stay in it.
    rpl_init_role_type(ROLE_TABLE);
    int error = 0;
    for (;;) {
        int length = static_cast<uint16_t>(r_short(in));
        if (dbs_broken(in))
            break;
        // The name is read whole whatever its length field says, so that a
        // damaged field cannot put the rest of the request out of step.
        std::vector<char> name(65537);
        int got = r_string_n(in, name.data(), static_cast<int>(name.size()));
        if (dbs_broken(in) || !name[0])
            break;
        if (got + 1 != length) {
            log_mesg(__FILE__, __LINE__, "Permission syntax", 0, "Role name '%.64s' does not have its length %d",
                     name.data(), length);
            error = 302;
            read_perms_one_role(in, nullptr);
            continue;
        }
        Role *role = nullptr;
        char *kept_name = dbs_keep_role_name(name.data());
        if (!kept_name || rpl_new_role(ROLE_TABLE, kept_name, &role) != 1) {
            if (kept_name)
                mal_free(kept_name);
            else
                error = 501;
            read_perms_one_role(in, nullptr);
            continue;
        }
        dbs_errno = 0;
        if (!read_perms_one_role(in, role)) {
            error = dbs_errno == 501 ? 501 : 302;
            dbs_destroy_role(role);
        }
    }
    if (dbs_broken(in))
        log_mesg(__FILE__, __LINE__, "Permission syntax", 0, "PERMISSION request ends before its end mark");
    dbs_errno = error;
    return 0;
}

// ---------------------------------------------------------------- EXE_UPDATE

static bool dbs_trace_updates(void) { return dbs_server && (dbs_server->xq_sql_trace & 0x40); }

// The serialised rows of one table: (used, rows, bytes). Reads everything;
// keeps the bytes when `keep`.
static int dbs_read_rows(Stream *in, std::vector<unsigned char> *keep, uint32_t *used_out, int32_t *rows_out)
{
    uint32_t used = static_cast<uint32_t>(r_long(in));
    int32_t rows = used ? r_long(in) : 0;
    if (dbs_trace_updates())
        dbs_printf("(Bu4)%u (Bu4)%d ", used, rows);
    *used_out = used;
    *rows_out = rows;
    unsigned char buf[4096];
    for (uint64_t at = 0; at < used && !dbs_broken(in);) {
        int k = used - at < sizeof buf ? static_cast<int>(used - at) : static_cast<int>(sizeof buf);
        int got = sread_blok(buf, k, in);
        if (got != k)
            return -1;
        if (keep)
            keep->insert(keep->end(), buf, buf + k);
        at += static_cast<uint64_t>(k);
    }
    return dbs_broken(in) ? -1 : 0;
}

static DbsPostponed *dbs_postpone(DbsSession *s, const char *name, uint16_t company, int32_t rows,
                                  std::vector<unsigned char> &&bytes)
{
    auto *p = new DbsPostponed;
    std::snprintf(p->name, sizeof p->name, "%s", name);
    p->company = company;
    p->rows = rows;
    p->bytes = std::move(bytes);
    p->next = s->postponed;
    s->postponed = p;
    return p;
}

int dbs_read_updates(Stream *in, int32_t session_id, DbRequest *request)
{
    DbsSession *s = dbs_find_session(session_id);
    if (!s)
        log_mesg(__FILE__, __LINE__, "Illegal session id", 0, "Illegal session id %d mapped to %#p.", session_id,
                 vdb_id_to_ptr(session_id));
    int tables = r_short(in);
    if (dbs_broken(in))
        return -1;
    if (dbs_trace_updates())
        dbs_printf("(Bu2)%d ", tables);
    int32_t remembered = 0;
    for (int i = 0; i < tables && !dbs_broken(in); ++i) {
        char name[9] = {};
        sread_blok(name, 8, in);
        uint16_t company = static_cast<uint16_t>(r_short(in));
        if (dbs_trace_updates())
            dbs_printf("(M%d)%.*s (Bu2)%d ", 8, 8, name, company);
        std::vector<unsigned char> bytes;
        uint32_t used = 0;
        int32_t rows = 0;
        if (!s || (remembered && remembered != DBS_DD_NOT_FOUND)) {
            dbs_read_rows(in, nullptr, &used, &rows);
            continue;
        }
        if (dbs_read_rows(in, &bytes, &used, &rows) < 0)
            break;
        int32_t saved = dbs_errno;
        dbs_errno = 0;
        DbsCursor *c = attach_cursor(s, name, company, 2);
        if (c) {
            DbsAttachedTable *t = c->table;
            if (dbs_ensure_update_buffer(t) < 0 || dbs_append_updates(t, bytes.data(), used, rows) < 0) {
                remembered = dbs_errno ? dbs_errno : DBS_MEMORY;
            } else {
                check_dd_references_complete_for_update(t->dictionary);
            }
            dbs_errno = saved;
            continue;
        }
        if (dbs_errno == DBS_DD_NOT_FOUND) {
            // Nothing of the request is lost while the client sends the dictionary.
            dbs_postpone(s, name, company, rows, std::move(bytes));
            int count = request->missing_count;
            fill_missing_dd(dbs_missing, name, company, &count);
            request->missing_count = count;
            request->missing = dbs_missing;
            if (!remembered)
                remembered = DBS_DD_NOT_FOUND;
        } else {
            remembered = dbs_errno ? dbs_errno : DBS_ILLEGAL_STATE;
        }
        dbs_errno = saved;
    }
    if (!s) {
        dbs_errno = DBS_NO_SERVER;
        return -1;
    }
    if (remembered) {
        dbs_errno = remembered;
        return -1;
    }
    return 0;
}

int server_get_commu_exec_update(DbRequest *request, Stream *in)
{
    request->session_id = r_long(in);
    if (!dbs_server)
        return 0;
    dbs_server->current_session_id = request->session_id;
    request->missing_count = 0;
    request->missing = dbs_missing;
    dbs_read_updates(in, request->session_id, request);
    return 0;
}

// ---------------------------------------------------------------- SEND_COMPNR

int server_get_commu_compnr(DbRequest *, Stream *in)
{
    if (!dbs_server)
        return 0;
    char env[COMPNR_ENV_MAX + 1];
    r_string_n(in, env, sizeof env);
    int error = 0;
    CompnrSpec *list = compnrServerRead(in, &error);
    if (dbs_broken(in))
        return 0;
    if (error) {
        dbs_errno = error;
        return 0;
    }
    if (!list)
        return 0;   // an empty map installs nothing: a later one still can
    compnrToShMemory(env, list);
    if (dbs_server->compnr_env) {
        // A later mapping would change what the dictionaries were built with.
        compnrFreeList(list);
        return 0;
    }
    dbs_server->compnr_env = mal_strsave(env, MAL_FLAG_OWN | MAL_FLAG_HEADER, 0);
    compnrSetList(list);
    if ((log_level & DBSLOG_DEBUG) && (log_level & DBSLOG_DICT)) {
        dbs_printf("\nUsed company number mappings:");
        compnrPrintDataList(list, [](const char *text) { dbs_printf("%s", text); });
    }
    return 0;
}

// ---------------------------------------------------------------- handlers

int dbs_read_ddinfo(DbRequest *) { return 0; }
int dbs_permission(DbRequest *) { return 0; }
int dbs_compnrs(DbRequest *) { return 0; }
