// dbdrv_script: a test driver that records every request it is sent and
// answers from a scenario, so that tests can show the client's request
// sequences over real pipes.
//
// Started through the server table like any driver (init_server), or with
// "-manual <dir>" on the two named pipes a client made there. The scenario
// file ($DBDRV_SCRIPT) has one answer per line:
//     [@<server>] <REQUEST> <retval> [sid=<n>] [arg=<n>] [missing=<table>:<compnr>,...] [die]
// The first unused line naming a request's type (and, with "@", the
// logical server name the client gave in EXE_SYSTEM code 6) answers it; a
// request without a line is answered 0. With $DBDRV_SCRIPT_NAMES set, each
// recorded line starts with that server name and ": ". "die" ends the driver in the middle of the
// request, without a reply. Each request is recorded as one line of
// $DBDRV_SCRIPT_LOG. Fixed fields are read and replies written with the
// driver framework's readers and writers; the payloads of dictionaries,
// roles and company maps are read here, field by field.
#include "lib/al_1/stream.h"
#include "lib/dbs/dbs.h"
#include "lib/nw_1/ipc.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char *const script_names[DB_REQUEST_TYPES] = {
    "ATT_SERVER", "DET_SERVER", "ATT_SESSION", "DET_SESSION", "EXE_TBL_CNTR", "EXE_DB_CNTR", "EXE_SESSION",
    "EXE_SYSTEM", "DD_INFO_TABLE", "PERMISSION", "SQL_MESSAGE", "EXE_UPDATE", "EXE_ROW_CNTR", "SEND_COMPNR",
    "ALTER_TABLE",
};

struct Answer {
    std::string server;
    std::string request;
    int retval = 0;
    int sid = -1;
    int arg = -1;
    bool die = false;
    std::vector<MissingDictionaryEntry> missing;
    bool used = false;
};

std::vector<Answer> script_answers;
FILE *script_log;

void script_load(const char *path)
{
    std::ifstream in(path ? path : "");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        Answer a;
        if (!(words >> a.request)) continue;
        if (a.request[0] == '@') {
            a.server = a.request.substr(1);
            if (!(words >> a.request)) continue;
        }
        if (!(words >> a.retval)) continue;
        std::string w;
        while (words >> w) {
            if (w == "die") a.die = true;
            else if (w.compare(0, 4, "sid=") == 0) a.sid = std::atoi(w.c_str() + 4);
            else if (w.compare(0, 4, "arg=") == 0) a.arg = std::atoi(w.c_str() + 4);
            else if (w.compare(0, 8, "missing=") == 0) {
                std::istringstream list(w.substr(8));
                std::string item;
                while (std::getline(list, item, ',')) {
                    size_t colon = item.find(':');
                    MissingDictionaryEntry e{};
                    db_missing_set(&e, item.substr(0, colon).c_str(),
                                   uint16_t(colon == std::string::npos ? 0 : std::atoi(item.c_str() + colon + 1)));
                    a.missing.push_back(e);
                }
            }
        }
        script_answers.push_back(a);
    }
}

std::string script_server;   // the logical name from EXE_SYSTEM code 6

Answer *script_answer(int type)
{
    for (Answer &a : script_answers)
        if (!a.used && a.request == script_names[type] && (a.server.empty() || a.server == script_server)) {
            a.used = true;
            return &a;
        }
    return nullptr;
}

std::string script_hex(const unsigned char *p, int n)
{
    std::string s;
    char b[3];
    for (int i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

std::string script_text(Stream *in)
{
    std::string s;
    for (int c; (c = sgetc(in)) > 0;) s += char(c);
    return s;
}

// Reads a DD_INFO_TABLE payload after the session id.
std::string script_read_ddinfo(Stream *in)
{
    char name[9] = {};
    sread_blok(name, 9, in);
    name[8] = 0;
    int v[8];
    for (int &x : v) x = r_short(in);
    for (int i = 0; i < v[0]; ++i) {
        script_text(in);
        r_short(in);
        r_short(in);
        for (int k = 0; k < 5; ++k) sgetc(in);
    }
    for (int i = 0; i < v[1]; ++i) {
        script_text(in);
        int n = r_short(in);
        for (int k = 0; k < n; ++k) r_short(in);
    }
    for (int i = 0; i < v[2]; ++i) {
        for (int k = 0; k < 3; ++k) sgetc(in);
        int n = r_short(in);
        for (int k = 0; k < n; ++k) r_short(in);
    }
    for (int i = 0; i < v[3]; ++i) r_short(in);
    for (int i = 0; i < v[5]; ++i) {
        script_text(in);
        r_short(in);
    }
    for (int i = 0; i < v[6]; ++i) {
        script_text(in);
        script_text(in);
        r_short(in);
    }
    char out[128];
    std::snprintf(out, sizeof out, " name=%s compnr=%d columns=%d indexes=%d", name, v[4], v[0], v[2]);
    return out;
}

std::string script_read_permission(Stream *in)
{
    int roles = 0;
    for (;;) {
        int len = r_short(in);
        std::string role = script_text(in);
        (void)len;
        if (role.empty() || (in->flags & STREAM_EOF)) break;
        ++roles;
        // Groups of entries, each ended by an empty text; one more ends the role.
        for (;;) {
            std::string entry = script_text(in);
            if (entry.empty()) break;
            do {
                r_short(in);
                if (int cl = r_short(in)) script_text(in), (void)cl;
                entry = script_text(in);
            } while (!entry.empty());
        }
    }
    return " roles=" + std::to_string(roles);
}

// Reads an EXE_UPDATE payload after the session id: per table its name,
// company and rows (the stream form of a result set).
std::string script_read_updates(Stream *in)
{
    int count = r_short(in);
    std::string out = " tables=" + std::to_string(count);
    for (int i = 0; i < count && !(in->flags & STREAM_EOF); ++i) {
        char name[9] = {};
        sread_blok(name, 8, in);
        int company = r_short(in);
        uint32_t used = uint32_t(r_long(in));
        int32_t rows = 0;
        if (used) {
            rows = r_long(in);
            db_skip_bytes(in, used);
        }
        out += std::string(" ") + name + "/" + std::to_string(company) + "/" + std::to_string(rows);
    }
    return out;
}

std::string script_read_compnr(Stream *in)
{
    std::string env = script_text(in);
    int32_t n = r_long(in);
    for (int32_t i = 0; i < n && !(in->flags & STREAM_EOF); ++i) {
        script_text(in);
        int32_t entries = r_long(in);
        for (int32_t k = 0; k < entries && !(in->flags & STREAM_EOF); ++k) {
            r_short(in);
            int c = r_short(in);
            for (int j = 0; j < c; ++j) r_short(in);
        }
    }
    return " env='" + env + "' mappings=" + std::to_string(n);
}

// The fields a test looks at, after the request's name.
std::string script_fields(int type, const DbRequest &r)
{
    char b[256];
    switch (type) {
    case ATT_SERVER:
        std::snprintf(b, sizeof b, " fformat=%d user=%s norefs=%d", r.float_format, r.user, r.no_refs);
        return b + std::string(" line='") + r.attach_line + "'";
    case ATT_SESSION: return std::string(" name='") + r.session_name + "'";
    case DET_SESSION: std::snprintf(b, sizeof b, " sid=%d mode=%d", r.session_id, r.mode); return b;
    case EXE_TBL_CNTR:
        std::snprintf(b, sizeof b, " sid=%d table=%s compnr=%d action=%d arg=%d", r.session_id, r.table, r.company,
                      r.action, r.argument);
        return b;
    case EXE_DB_CNTR: std::snprintf(b, sizeof b, " sid=%d action=%d", r.session_id, r.action); return b;
    case EXE_SESSION:
    case EXE_SYSTEM:
        std::snprintf(b, sizeof b, " sid=%d code=%d len=%d data=", r.session_id, r.code, r.length);
        return b + script_hex(r.block, r.length);
    case EXE_ROW_CNTR:
        std::snprintf(b, sizeof b, " sid=%d table=%s compnr=%d len=%d", r.session_id, r.table, r.company, r.length);
        return b;
    case ALTER_TABLE:
        std::snprintf(b, sizeof b, " sid=%d table=%s compnr=%d option=%d len=%u", r.session_id, r.table, r.company,
                      r.option, r.text_length);
        return b;
    default: return "";
    }
}

int script_open_manual(const char *dir, Stream **st)
{
    std::string to_client = std::string(dir) + "/dbs.to.client", to_dbs = std::string(dir) + "/client.to.dbs";
    int out = open(to_client.c_str(), O_WRONLY);
    int in = open(to_dbs.c_str(), O_RDONLY);
    if (in < 0 || out < 0) return -1;
    st[0] = sdopen(in, "r");
    st[1] = sdopen(out, "w");
    return st[0] && st[1] ? 0 : -1;
}

}  // namespace

// The framework asks every driver for its DBMS layer; this one answers
// from its scenario and has none.
int db_initialize_driver(DbsServer *) { return 0; }

int main(int argc, char **argv)
{
    Stream *st[2] = {nullptr, nullptr};
    if (argc > 2 && std::strcmp(argv[1], "-manual") == 0) {
        if (script_open_manual(argv[2], st) < 0) return 2;
    } else if (init_server(argc, argv, nullptr, st) != 0) {
        return 2;
    }
    script_load(std::getenv("DBDRV_SCRIPT"));
    const char *log = std::getenv("DBDRV_SCRIPT_LOG");
    script_log = std::fopen(log ? log : "/dev/null", "a");
    if (!script_log) return 2;
    const DbCommuFunction *get = server_get_commu_funcs();
    const DbCommuFunction *send = server_send_commu_funcs();
    static MissingDictionaryEntry missing[DB_MISSING_MAX];
    int next_sid = 1;
    for (;;) {
        int type = sgetc(st[0]);
        if (type < 0) return 0;
        if (type >= DB_REQUEST_TYPES || type == SQL_MESSAGE) {
            std::fprintf(script_log, "UNSUPPORTED %d\n", type);
            std::fclose(script_log);
            return 3;
        }
        DbRequest r{};
        r.type = uint8_t(type);
        get[type](&r, st[0]);
        if (type == EXE_SYSTEM && r.code == 6 && r.length > 0 && r.block[0] < r.length)
            script_server.assign(reinterpret_cast<const char *>(r.block + 1), r.block[0]);
        std::string line = script_names[type] + script_fields(type, r);
        if (std::getenv("DBDRV_SCRIPT_NAMES")) line = script_server + ": " + line;
        if (type == DD_INFO_TABLE) line += std::string(" sid=") + std::to_string(r.session_id) + script_read_ddinfo(st[0]);
        if (type == PERMISSION) line += script_read_permission(st[0]);
        if (type == SEND_COMPNR) line += script_read_compnr(st[0]);
        if (type == EXE_UPDATE) line += " sid=" + std::to_string(r.session_id) + script_read_updates(st[0]);
        std::fprintf(script_log, "%s\n", line.c_str());
        std::fflush(script_log);
        Answer *a = script_answer(type);
        if (a && a->die) return 4;
        r.retval = a ? a->retval : 0;
        if (type == ATT_SERVER) {
            r.pid = int32_t(getpid());
            r.max_sessions = 255;
            r.level = 0;
            r.schedule = 3;
        }
        if (type == ATT_SESSION) r.session_id = a && a->sid >= 0 ? a->sid : next_sid++;
        if (a && a->arg >= 0) r.argument = a->arg;
        if (a && !a->missing.empty()) {
            std::memcpy(missing, a->missing.data(), a->missing.size() * sizeof missing[0]);
            r.missing = missing;
            r.missing_count = int32_t(a->missing.size());
        }
        if (type == ALTER_TABLE) {
            // The reply has room for two missing entries; arg= is the alter result.
            r.missing_count = std::min<int32_t>(r.missing_count, 2);
            for (int i = 0; i < r.missing_count; ++i) r.alter_missing[i] = missing[i];
            r.alter_result = a && a->arg >= 0 ? a->arg : 0;
        }
        send[type](&r, st[1]);
        sflush(st[1]);
        if (type == DET_SERVER) return 0;
    }
}
