// SQL query results as XML: xmlexecutesql runs a query of the 4GL query
// language described by an XML request and writes the selected rows into
// the request's dataset element; parsed queries and open cursors are kept
// in a cache shared by all 4GL processes of the VM, so that a request can
// go on where an earlier one stopped (paging by position and numRows).
//
// Invariants: the cache's two pools are allocated once when it is made;
// a query slot is free, in use by exactly one cursor, or idle in the query
// table; a cursor slot is free, in use during one request, or held between
// requests. The query interface's callbacks are this module's only while
// xmlexecutesql runs. Cache slots hold native pointers (parsed queries,
// layouts, the outer cursor): the cache never leaves the VM's memory.
#pragma once

#include <cstdint>

// Longest query text, string parameter and dd name a request may give: a
// longer one is refused with an error-list entry (cutting it would run
// another query than the one asked for).
inline constexpr int XS_QUERY_MAX = 4095;
inline constexpr int XS_STRING_MAX = 2047;
inline constexpr int XS_DD_MAX = 17;
inline constexpr int XS_BUCKETS = 257;
inline constexpr int XS_DEFAULT_ROWS = 5000;
inline constexpr int XS_NEST_LIMIT = 16;

// The counters of the cache, in the order xmlstatisticssqlcache gives them.
struct XsCounters {
    int32_t misses;
    int32_t hits;
    int32_t parsed;
    int32_t reused;
};

// The built-ins.
int xml_executeSql(int argc);           // xmlexecutesql(request node, company)
int xml_initSql(int argc);              // xmlinitsql(cursors, queries, cursor s, query s)
int xml_refreshSqlCache(int argc);      // xmlrefreshsqlcache()
int xml_statisticsSqlCache(int argc);   // xmlstatisticssqlcache(long array)

// One request node run against the company: 0, -1 on failure (the
// error list then follows the request node).
long xsExecuteSql(int32_t request, int company);
// Made on first use (or by xmlinitsql): 0, -2 when memory or the context
// cannot be had.
int xsInitSqlCache(void);
// Ends every held cursor, frees every idle query and releases both pools;
// the VM's exit and stop paths call it. The next use makes a new cache.
void xmlSqlDestroyCache(void);

// For tests: whether the cache exists, its pool sizes, the counters, and
// the number of held cursors and idle queries.
bool xs_initialised(void);
int xs_cursor_slots(void);
int xs_query_slots(void);
XsCounters xs_counters(void);
int xs_held_cursors(void);
int xs_idle_queries(void);
// The normalised form of a query text (the cache's key).
void xs_normalise(const char *text, char *out, int size);
