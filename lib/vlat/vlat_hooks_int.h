// What the client and driver hooks share: a record body taken from the
// runtime allocator, and the per-query SQL tracer that both sides run with
// their own state bits, subtypes and info record.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "lib/vlat/vlat.h"

// A record body of a given length, zero-filled, freed on every path.
class VlatBody {
public:
    explicit VlatBody(int length);
    ~VlatBody();
    VlatBody(const VlatBody &) = delete;
    VlatBody &operator=(const VlatBody &) = delete;
    unsigned char *data() { return data_; }
    int length() const { return length_; }
    bool ok() const { return data_ != nullptr; }
    // Writes the body as one record of `kind`; the bytes are converted.
    void write(int kind);

private:
    unsigned char *data_;
    int length_;
};

// The length a string may have in a body that already holds `used` bytes
// and needs `reserve` more after the string (its zero, filler, other strings).
size_t vlat_hooks_fit(std::string_view text, int used, int reserve);

inline constexpr int VLAT_SQL_ACTION_SLOTS = 10;   // action number modulo 100
inline constexpr int VLAT_SQL_HELD_SIZE = VLAT_WRAPPER_SIZE + 16;

struct VlatSqlStats {
    int32_t count = 0;
    int64_t total = 0;
    int32_t first = 0;
    int32_t max = 0;
};

// One query while it is traced.
struct VlatSqlQuery {
    int32_t qid = 0;
    VlatTime start[VLAT_SQL_ACTION_SLOTS] = {};
    VlatTime end[VLAT_SQL_ACTION_SLOTS] = {};
    bool started[VLAT_SQL_ACTION_SLOTS] = {};
    bool held[VLAT_SQL_ACTION_SLOTS] = {};
    unsigned char held_body[VLAT_SQL_ACTION_SLOTS][VLAT_SQL_HELD_SIZE] = {};
    bool info_written = false;
    std::string location;    // client: taken at parse
    int32_t net_qid = 0;     // driver: the client's query id
    int32_t sid = 0;         // driver: the cursor's session
    std::string text;        // driver: the cursor's SQL text
    int32_t parse = 0;
    VlatSqlStats exec, fetch, brk;
    int32_t close = 0;
};

// What differs between the client's and the driver's SQL tracing.
struct VlatSqlSide {
    int32_t summary_bit;           // per-query summary at close
    int32_t action_bit;            // per-action records with the info record
    int parse_action;              // the action that opens a query
    int close_action;              // the action that ends it
    int retry_action;              // counted as an execution; 0 for none
    int aggr_subtype;              // the summary record
    bool (*valid_action)(int action);
    void (*on_parse)(VlatSqlQuery &query);           // at the start of the parse action
    void (*write_info)(int32_t qid, VlatSqlQuery *query);   // marks it written
};

enum VlatSqlVariant { VLAT_SQL_UNDECIDED, VLAT_SQL_OFF, VLAT_SQL_IMMEDIATE, VLAT_SQL_HELD };

struct VlatSqlTracer {
    const VlatSqlSide *side;
    VlatSqlVariant variant = VLAT_SQL_UNDECIDED;   // fixed by the first traced call
    std::map<int32_t, VlatSqlQuery> queries;
};

void vlat_sql_trace_start(VlatSqlTracer &tracer, int qid, int action);
void vlat_sql_trace_end(VlatSqlTracer &tracer, int qid, int action);
VlatSqlQuery *vlat_sql_trace_find(VlatSqlTracer &tracer, int qid);
