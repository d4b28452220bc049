// What the query server's own sources share and nobody else uses: the
// bounded, traced readers of the query stream, the allocator of the query
// being built, and the break of a request that violated the stream's rules.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/qp/qs.h"

// The query whose records are being built (Qps_top, or the scratch query of
// a request whose id names no query).
extern QpsQuery *qs_cur;
// Set when the stream ended early or broke one of its rules (an index past
// its count, an unknown tag, a name too long): the request ends as an
// undefined item.
extern int qs_bad;
// The line of the first violation, for the trace.
void qs_violation(int line);
#define QS_VIOLATION() qs_violation(__LINE__)

// Zeroed memory under the current query's allocation id; null (and a
// violation) when none is left.
void *qs_alloc(size_t n);
template <typename T> T *qs_new(size_t count = 1) { return static_cast<T *>(qs_alloc(sizeof(T) * count)); }
char *qs_strdup(const char *text);

// Readers: fields most significant byte first, traced under QP_DBG 0x4000.
// At the end of the stream they give 0 and set qs_bad.
int qs_tag(Stream *stream);
int qs_u8(Stream *stream);
int qs_u16(Stream *stream);
int32_t qs_u32(Stream *stream);
// A zero-terminated text of at most `limit` bytes before the zero into a
// new block; a longer one is a violation.
char *qs_text(Stream *stream, int limit);
// A block of n bytes.
int qs_block(Stream *stream, void *buffer, int n);

// Nesting of subqueries, lists and operands is bounded.
inline constexpr int QS_MAX_DEPTH = 64;
extern int qs_depth;

// Names of the stream: tables 8 bytes, columns at most 8 characters.
inline constexpr int QS_NAME_MAX = 8;
inline constexpr int QS_TEXT_MAX = 32767;

// The source path the traces and exceptions name.
inline constexpr const char *QS_PARSE_SOURCE = "lib/qp/qs_parse";
inline constexpr const char *QS_MAIN_SOURCE = "lib/qp/qs_main";

// Parts of the server the request cycle calls: planning, views and rows,
// permissions (the database's update handling is qs_update, the dumps
// qs_dump).
int complete_sql(QpsQuery *query);
int count_star_optim(QpsQuery *query);
int fetch_count_star(QpsQuery *query);
int get_next_from_query(QpsQuery *query);
int qps_compnr_permissions(QpsQuery *query);
int qps_sql_action_allowed(QpsQuery *query);
void qps_detach_cursors(QpsQuery *query);
void qps_reset_views(QpsQuery *query);
void qps_search_init(void);
