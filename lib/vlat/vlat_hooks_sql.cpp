// Per-query SQL tracing, shared by the client and the driver: the start and
// end of each action of a query, its per-action records (written at once, or
// held until the action has lasted the SQL threshold), its info record, and
// its summary at close.
//
// Invariants: a query's state exists from its first traced action to the
// end of its close action; the variant (off, immediate, held) is chosen by
// the first traced call of the process and kept; a held record is written
// at most once and dropped at the end of its action either way.
#include <algorithm>
#include <cstring>

#include "lib/al_1/mal.h"
#include "lib/vlat/vlat.h"
#include "lib/vlat/vlat_hooks.h"
#include "lib/vlat/vlat_hooks_int.h"

// ---------------------------------------------------------------- bodies

VlatBody::VlatBody(int length)
    : data_(length > 0 && length <= VLAT_MAX_BODY
                ? static_cast<unsigned char *>(mal_allocater(length, 0x32, 0))
                : nullptr),
      length_(length)
{
    // Callers rely on the zeros: they copy text without a terminator and leave the reserved bytes
    // untouched.
    if (data_)
        std::memset(data_, 0, static_cast<size_t>(length));
}

VlatBody::~VlatBody()
{
    if (data_)
        mal_free(data_);
}

void VlatBody::write(int kind)
{
    // A body that was not allocated is skipped silently. Conversion changes the bytes in place, so
    // write a body once and do not read it afterwards.
    if (data_)
        vlat_write(kind, data_, length_);
}

size_t vlat_hooks_fit(std::string_view text, int used, int reserve)
{
    long room = static_cast<long>(VLAT_MAX_BODY) - used - reserve;
    // Tested while still signed, as a negative room cast to size_t would become huge and let the
    // whole text through.
    if (room <= 0)
        return 0;
    return std::min(text.size(), static_cast<size_t>(room));
}

// ---------------------------------------------------------------- tracing

static VlatSqlQuery &vlat_sql_query(VlatSqlTracer &t, int qid)
{
    // An existing query is returned unchanged. References into a std::map survive other
    // insertions, so callers may hold one until the query is erased.
    auto [it, created] = t.queries.try_emplace(qid);
    if (created)
        it->second.qid = qid;
    return it->second;
}

VlatSqlQuery *vlat_sql_trace_find(VlatSqlTracer &t, int qid)
{
    auto it = t.queries.find(qid);
    return it == t.queries.end() ? nullptr : &it->second;
}

// Off concerns the per-action records only. A state with just the summary bit still times the
// actions and writes a summary at close.
static void vlat_sql_choose(VlatSqlTracer &t, int32_t state)
{
    if (t.variant != VLAT_SQL_UNDECIDED)
        return;
    if (!(state & t.side->action_bit))
        t.variant = VLAT_SQL_OFF;
    else if (vlat_get_threshold(VLAT_KIND_SQL) < 0)
        t.variant = VLAT_SQL_IMMEDIATE;
    else
        t.variant = VLAT_SQL_HELD;
}

static int32_t vlat_sql_clamp(int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

static void vlat_sql_count(VlatSqlStats &s, int32_t duration)
{
    ++s.count;
    if (s.count == 1)
        s.first = duration;
    s.max = std::max(s.max, duration);
    s.total += duration;
}

// The remainder maps both sides to the same cases: action 103 is folded like action 3. A retry
// action has no case of its own and adds to the executions.
static void vlat_sql_fold(const VlatSqlSide &side, VlatSqlQuery &q, int action, int32_t d)
{
    switch (action % 100) {
    case VLAT_SQL_PARSE: q.parse = d; break;
    case VLAT_SQL_EXEC: vlat_sql_count(q.exec, d); break;
    case VLAT_SQL_FETCH: vlat_sql_count(q.fetch, d); break;
    case VLAT_SQL_BREAK: vlat_sql_count(q.brk, d); break;
    case VLAT_SQL_CLOSE: q.close = d; break;
    default:
        if (side.retry_action != 0 && action == side.retry_action)
            vlat_sql_count(q.exec, d);
        break;
    }
}

static void vlat_sql_write_held(VlatSqlQuery &q, int slot, int32_t duration)
{
    unsigned char copy[VLAT_SQL_HELD_SIZE];
    // The stored body begins with an empty wrapper, filled in here now that the duration is known.
    // Working on a copy keeps the stored bytes from being converted.
    std::memcpy(copy, q.held_body[slot], sizeof copy);
    VlatWrapper wrapper{VLAT_THRESHOLD_SUBTYPE, 0, duration};
    std::memcpy(copy, &wrapper, sizeof wrapper);
    vlat_write(VLAT_KIND_SQL, copy, sizeof copy);
}

static void vlat_sql_summary(VlatSqlTracer &t, VlatSqlQuery &q, int32_t threshold)
{
    int32_t largest = std::max({q.parse, q.exec.max, q.fetch.max, q.brk.max, q.close});
    // With a threshold of 500, a query whose longest action took 700 is written in a wrapper
    // carrying 700, and one that peaked at 400 is dropped. A threshold of 0 or below writes the
    // plain record without a wrapper.
    bool wrapped = threshold >= 1;
    if (wrapped && largest < threshold)
        return;
    if (!q.info_written)
        t.side->write_info(q.qid, &q);
    unsigned char body[VLAT_WRAPPER_SIZE + sizeof(VlatSqlAggr)] = {};
    VlatSqlAggr aggr{};
    aggr.subtype = static_cast<int16_t>(t.side->aggr_subtype);
    aggr.qid = q.qid;
    aggr.parse = q.parse;
    const VlatSqlStats *stats[] = {&q.exec, &q.fetch, &q.brk};
    // Each pointer is the first of four adjacent 32-bit fields, in the order count, total, first,
    // longest.
    int32_t *out[] = {&aggr.exec_count, &aggr.fetch_count, &aggr.break_count};
    for (int i = 0; i < 3; ++i) {
        out[i][0] = stats[i]->count;
        out[i][1] = vlat_sql_clamp(stats[i]->total);
        out[i][2] = stats[i]->first;
        out[i][3] = stats[i]->max;
    }
    aggr.close = q.close;
    int at = 0;
    if (wrapped) {
        VlatWrapper wrapper{VLAT_THRESHOLD_SUBTYPE, 0, largest};
        std::memcpy(body, &wrapper, sizeof wrapper);
        at = VLAT_WRAPPER_SIZE;
    }
    std::memcpy(body + at, &aggr, sizeof aggr);
    vlat_write(VLAT_KIND_SQL, body, at + static_cast<int>(sizeof aggr));
}

void vlat_sql_trace_start(VlatSqlTracer &t, int qid, int action)
{
    const VlatSqlSide &side = *t.side;
    int32_t state = vlat_get_state(VLAT_KIND_SQL);
    if (state == 0 || !side.valid_action(action))
        return;
    vlat_sql_choose(t, state);
    // Creates the query on its first action even when per-action records are off, because the
    // summary needs it.
    VlatSqlQuery &q = vlat_sql_query(t, qid);
    // Runs before the clock is read, so its work does not count as parse time.
    if (action == side.parse_action && side.on_parse)
        side.on_parse(q);
    int slot = action % 100;
    VlatTime now{};
    vlat_get_time(&now);
    // The start is kept whenever the end might need a duration. Plain immediate records carry
    // their own time and do not.
    if ((state & side.summary_bit) || vlat_get_threshold(VLAT_KIND_SQL) >= 0 ||
        t.variant == VLAT_SQL_HELD) {
        q.start[slot] = now;
        q.started[slot] = true;
    }
    VlatTimeId record{static_cast<int16_t>(action), 0, now, qid};
    switch (t.variant) {
    case VLAT_SQL_IMMEDIATE:
        vlat_write(VLAT_KIND_SQL, &record, sizeof record);
        break;
    case VLAT_SQL_HELD:
        // Room for the wrapper is left in front, so the end of the action can fill it in without
        // moving the record.
        std::memset(q.held_body[slot], 0, VLAT_WRAPPER_SIZE);
        std::memcpy(q.held_body[slot] + VLAT_WRAPPER_SIZE, &record, sizeof record);
        q.held[slot] = true;
        break;
    default:
        break;
    }
}

void vlat_sql_trace_end(VlatSqlTracer &t, int qid, int action)
{
    const VlatSqlSide &side = *t.side;
    if (!side.valid_action(action))
        return;
    int32_t state = vlat_get_state(VLAT_KIND_SQL);
    if (state == 0) {
        // Switched off while the query ran: its state goes with its close.
        if (action == side.close_action)
            t.queries.erase(qid);
        return;
    }
    // The end can be the first traced call, when tracing was switched on while the action ran. It
    // then has no start, and its duration counts as 0.
    vlat_sql_choose(t, state);
    VlatSqlQuery &q = vlat_sql_query(t, qid);
    int slot = action % 100;
    int32_t threshold = vlat_get_threshold(VLAT_KIND_SQL);
    int32_t duration = 0;
    if ((state & side.summary_bit) || threshold >= 0 || q.held[slot]) {
        vlat_get_time(&q.end[slot]);
        if (q.started[slot])
            duration = vlat_time_diff(&q.start[slot], &q.end[slot]);
    }
    q.started[slot] = false;
    if (state & side.summary_bit)
        vlat_sql_fold(side, q, action, duration);
    // Immediate start records are already out, so only the info record follows, once the parse has
    // ended and the query's details are known.
    if (t.variant == VLAT_SQL_IMMEDIATE && action == side.parse_action) {
        side.write_info(q.qid, &q);
    } else if (t.variant == VLAT_SQL_HELD && q.held[slot]) {
        // A threshold that has since been removed lets the held record through whatever its
        // duration. The info record goes first if the query has none yet.
        if (threshold < 0 || duration >= threshold) {
            if (!q.info_written)
                side.write_info(q.qid, &q);
            vlat_sql_write_held(q, slot, duration);
        }
        q.held[slot] = false;
    }
    if (action != side.close_action)
        return;
    // The summary reads the query, so it must come before the erase, which also ends the life of
    // q.
    if (state & side.summary_bit)
        vlat_sql_summary(t, q, threshold);
    t.queries.erase(qid);
}
