// The table planner: which driver serves each table of a query, in which
// order the tables are joined (the dependency matrix and its ordering), the
// access path and cost of a table's columns, and the cut of the query into
// database views, each a run of consecutive tables in join order that one
// driver can evaluate for one company set, with the columns it delivers and
// the input columns it takes from earlier views.
//
// Invariants: the matrix and the views live in the query's allocation ids;
// every fixed work array is checked before it is written, and a query that
// needs more is refused with a query error.
#include "lib/qp/qc_int.h"
#include "lib/qp/qpc_dump.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/user.h"
#include "lib/compnr/compnr.h"
#include "lib/qp/qpc_client.h"
#include "lib/qp/qp_rds.h"
#include "lib/qpd/qpd.h"

// Planning runs in a fixed order. The tables get matrix numbers and the dependencies queued so far
// are replayed into the matrix, reorder_tables turns the matrix into a place per table, and
// build_db_views resolves drivers and cuts each query part into views by place and driver. Each
// view first gathers its conditions and columns in a draft, which is then copied into arrays and
// given its row sets; a top view per part passes rows on or collects them. bind_select_parts comes
// last, since it points select items at the finished output columns. The current query is shared
// through Qpc_top.
QpcDriver unknown_driver = {nullptr, nullptr, "<unknown>", nullptr, nullptr};
// Head of a process-wide list with one entry per server spec. New entries go in front, and
// qpc_driver_for_spec is the place that adds them.
QpcDriver *all_drivers;

// Compares the address, not the name, so tables without a settled driver must point at this very
// object.
int is_unknown_driver(const QpcDriver *driver) { return driver == &unknown_driver; }

// ------------------------------------------------------------- the matrix

static const char *qpc_level_name(int level)
{
    // Wording for the conflict message; levels without a text of their own, such as 1, give an
    // empty string.
    switch (level) {
    case 2: case 3: return "Fixed order";
    case 4: return "Refers to";
    case 5: return "Subquery";
    case 6: return "Compnr";
    default: return "";
    }
}

// Works in two stages. Without a matrix the dependency is queued in the current query, and
// make_table_matrix later calls here again with the matrix to store it. A null table, a table
// depending on itself or the absence of a current query is accepted and ignored with 0.
int set_dependency(TableMatrix *matrix, QpcRefTable *table, QpcRefTable *on, int level)
{
    if (!table || !on || table == on || !Qpc_top) return 0;
    if (QP_DBG & 0x200) qp_trace("Table '%s' depends on '%s' val %d\n", table->alias, on->alias, level);
    if (matrix) {
        // The row is the dependent table and the column the one it waits for: with 3 tables, table
        // 2 depending on table 0 lands in cell 2*3+0 = 6.
        uint8_t &cell = matrix->cells[table->matrix_index * matrix->n + on->matrix_index];
        // Only a stronger level replaces the stored one, so recording 2 after 4 leaves 4, and the
        // order of the calls does not matter.
        if (level > cell) cell = static_cast<uint8_t>(level);
        return 0;
    }
    SqlQuery *q = Qpc_top;
    if (q->pending_count == q->pending_capacity) {
        // The queue grows in steps of ten: 0, 10, 20. On the first step there is no old array,
        // hence the test before the copy.
        int cap = q->pending_capacity + 10;
        auto *p = static_cast<PendingDependency *>(qpc_alloc(sizeof(PendingDependency) * static_cast<size_t>(cap)));
        if (!p) return -1;
        if (q->pending) std::memcpy(p, q->pending, sizeof(PendingDependency) * static_cast<size_t>(q->pending_count));
        q->pending = p;
        q->pending_capacity = cap;
    }
    q->pending[q->pending_count++] = {table, on, level};
    return 0;
}

// Parts keep their chain order, but the tables within a part come out reversed: a part whose list
// reads c, b, a contributes a, b, c. The positions in this vector become the matrix indexes.
static std::vector<QpcRefTable *> qpc_all_tables(QpcQuery *first)
{
    std::vector<QpcRefTable *> v;
    for (QpcQuery *q = first; q; q = q->next) {
        std::vector<QpcRefTable *> part;
        for (QpcRefTable *t = q->tables; t; t = t->next) part.push_back(t);
        v.insert(v.end(), part.rbegin(), part.rend());
    }
    return v;
}

// Numbers the tables of the whole chain of parts and builds the n by n matrix. It has to run
// before reorder_tables and before anything calls set_dependency with a matrix, because
// matrix_index is assigned here. Failure returns -1.
int make_table_matrix(QpcQuery *first_part)
{
    SqlQuery *q = Qpc_top;
    if (!q) return -1;
    std::vector<QpcRefTable *> tables = qpc_all_tables(first_part);
    for (size_t i = 0; i < tables.size(); ++i) {
        tables[i]->matrix_index = static_cast<int16_t>(i);
        tables[i]->place = static_cast<int16_t>(i);
    }
    // With no table or a single one there is nothing to order; the null matrix tells
    // reorder_tables to take its one-table path.
    if (tables.size() <= 1) {
        if (!tables.empty()) tables[0]->place = 1;
        q->matrix = nullptr;
        return 0;
    }
    // Checked before the allocations, which grow with the square of the table count.
    if (tables.size() > static_cast<size_t>(QP_MAX_TABLES)) {
        sql_error("More than %d tables in query", QP_MAX_TABLES);
        return -1;
    }
    auto *m = static_cast<TableMatrix *>(qpc_alloc(sizeof(TableMatrix)));
    int n = static_cast<int>(tables.size());
    if (!m) return -1;
    m->n = n;
    // Neither the cells nor the levels are cleared here, yet set_dependency compares against what
    // a cell holds, so both blocks have to come zeroed from qpc_alloc.
    m->cells = static_cast<uint8_t *>(qpc_alloc(static_cast<size_t>(n) * static_cast<size_t>(n)));
    m->tables = static_cast<QpcRefTable **>(qpc_alloc(sizeof(QpcRefTable *) * static_cast<size_t>(n)));
    m->level = static_cast<uint8_t *>(qpc_alloc(static_cast<size_t>(n)));
    if (!m->cells || !m->tables || !m->level) return -1;
    for (int i = 0; i < n; ++i) m->tables[i] = tables[static_cast<size_t>(i)];
    q->matrix = m;
    // Replays what was queued while no matrix existed. The queue is left as it is; replaying it
    // again would change nothing, since a cell only ever takes a higher level here.
    for (int i = 0; i < q->pending_count; ++i)
        set_dependency(m, q->pending[i].table, q->pending[i].on, q->pending[i].level);
    return 0;
}

// Each row shows the matrix number, place, cost and current level of a table, followed by its
// dependency levels on the tables numbered in the header. A null matrix prints nothing.
void dump_matrix(const TableMatrix *m)
{
    if (!m) return;
    std::string line = "Table      Nr Id Cst Dep |";
    std::string rule = "---------- -- -- --- --- +";
    char buf[64];
    for (int j = 0; j < m->n; ++j) {
        std::snprintf(buf, sizeof buf, " %2d |", j);
        line += buf;
        rule += "----+";
    }
    qp_trace("%s\n%s\n", line.c_str(), rule.c_str());
    for (int i = 0; i < m->n; ++i) {
        const QpcRefTable *t = m->tables[i];
        std::string row;
        // A table without an alias is shown by its dictionary name in parentheses.
        if (t->alias && *t->alias) std::snprintf(buf, sizeof buf, "%-10s", t->alias);
        else std::snprintf(buf, sizeof buf, "(%s)", t->dd->name);
        row = buf;
        std::snprintf(buf, sizeof buf, " %2d %2d %3d %3d |", i, t->place, t->cost, m->level[i]);
        row += buf;
        for (int j = 0; j < m->n; ++j) {
            std::snprintf(buf, sizeof buf, " %2d |", m->cells[i * m->n + j]);
            row += buf;
        }
        qp_trace("%s\n", row.c_str());
    }
    qp_trace("%s\n", rule.c_str());
}

// ---------------------------------------------------------- access paths

// The columns of an index with combined columns expanded: the parts of its
// "_index<n>" column.
static DdColumn *const *qpc_key_parts(const DdTable *table, const DdKey &key)
{
    // The key's own part list is the fallback when the table has no such column or the column has
    // no parts.
    char name[16];
    std::snprintf(name, sizeof name, "_index%d", key.number);
    DdColumn *ix = ddcolumn_by_ddtable(table, name);
    return ix && ix->parts ? ix->parts : key.parts;
}

// Rates how well a null-terminated column list is served by the table's keys. Mode 1 is a fully
// covered unique key, 2 a fully covered key with duplicates, 3 means all given columns lead a
// longer key, 4 means only the first few of them do, and 5 means no key starts with the first
// column. A lower mode is better. The mode is both returned and stored, together with a column
// count and the key number.
int key_for_cols(const DdTable *table, DdColumn *const *columns, int *mode, int *count, int *index)
{
    int n = 0;
    while (columns && columns[n]) ++n;
    // An index column names its key directly: "x._index2" selects the key numbered 2, and the
    // count is then that key's number of parts. If no key has that number, the general search
    // below still runs.
    if (n == 1 && columns[0]->type == DD_COMBINED) {
        const char *dot = std::strchr(columns[0]->name, '.');
        const char *part = dot ? dot + 1 : columns[0]->name;
        if (std::strncmp(part, "_index", 6) == 0) {
            int number = std::atoi(part + 6);
            for (int k = 0; k < table->key_count; ++k)
                if (table->keys[k].number == number) {
                    *mode = table->keys[k].duplicates ? 2 : 1;
                    *count = get_nr_columns(qpc_key_parts(table, table->keys[k]));
                    *index = number;
                    return *mode;
                }
        }
    }
    // Starts from "no key fits". With mode 5 the count stays 0 and the index is the first key's
    // number, or 0 for a table without keys.
    int best_mode = 5, best_count = 0, best_index = 0;
    for (int k = 0; k < table->key_count; ++k) {
        const DdKey &key = table->keys[k];
        if (best_mode == 5 && k == 0) best_index = key.number;
        DdColumn *const *kp = qpc_key_parts(table, key);
        int parts = get_nr_columns(kp);
        // Counts the leading parts that match position by position. Columns are compared by
        // descriptor address, so the caller must pass the table's own DdColumn objects. For key
        // (a,b,c), columns (a,b) give 2 and columns (b,a) give 0.
        int j = 0;
        while (j < n && j < parts && kp[j] == columns[j]) ++j;
        if (j == 0) continue;
        int cand;
        if (j == parts) {
            // Nothing rates better than a complete unique key, so the search ends. The count is
            // the number of given columns, even when they go beyond the key.
            if (!key.duplicates) {
                *mode = 1;
                *count = n;
                *index = key.number;
                return 1;
            }
            cand = 2;
        } else {
            // For key (a,b,c), columns (a,b) match 2 of 2 and rate 3, while columns (a,x) match 1
            // of 2 and rate 4.
            cand = j == n ? 3 : 4;
        }
        // Equal modes keep the earlier key, except that a longer match wins in mode 4: for columns
        // (a,b,x), key (a,b,d) with 2 matches replaces key (a,c) with 1. Mode 3 matches all have
        // the full length n, so there the first key stays.
        if (cand < best_mode || ((cand == 3 || cand == 4) && cand == best_mode && j > best_count)) {
            best_mode = cand;
            best_count = cand == 2 ? n : j;
            best_index = key.number;
        }
    }
    *mode = best_mode;
    *count = best_count;
    *index = best_index;
    return best_mode;
}

// Returns 1 when no key starts with the first of the columns, that is for mode 5; a partial match
// already counts as key access.
int fts_on_columns(const DdTable *table, DdColumn *const *columns)
{
    int mode, count, index;
    key_for_cols(table, columns, &mode, &count, &index);
    return mode == 5 ? 1 : 0;
}

// The access path is worked out on the first call and kept in the column, so later calls only
// translate the stored mode into a cost. A null column costs 6.
int qpc_cost_of_column(QpcCol *column)
{
    if (!column) return 6;
    if (!column->access_done) {
        // key_for_cols counts up to a null pointer, so even a single column needs the terminator.
        DdColumn *one[2] = {column->column, nullptr};
        std::vector<DdColumn *> list;
        DdColumn **cols = one;
        const char *dot = std::strchr(column->column->name, '.');
        bool index_col = dot && std::strncmp(dot + 1, "_index", 6) == 0;
        // An ordinary combined column is rated by its parts. An index column must go through
        // unexpanded, because key_for_cols reads the key number from its name.
        if (column->column->type == DD_COMBINED && !index_col) {
            for (DdColumn **p = column->column->parts; p && *p; ++p) list.push_back(*p);
            // The list needs its own terminator, also when the combined column has no parts.
            list.push_back(nullptr);
            cols = list.data();
        }
        int mode, count, index;
        key_for_cols(column->table->dd, cols, &mode, &count, &index);
        column->mode = static_cast<int8_t>(mode);
        column->count = static_cast<int8_t>(count);
        column->index = static_cast<int8_t>(index);
        column->access_done = 1;
        if (QP_DBG & 0x40)
            qp_trace("Srch mode for %s: index %d mode %d eq %d\n", column->column->name, index, mode, count);
    }
    return map_mode_to_cost(column->mode);
}

// ---------------------------------------------------------- join order

namespace {

// The order-by items all on one table.
bool order_on_table(SqlQuery *query, QpcRefTable *t)
{
    // Looks at the first query part only. No ORDER BY, an item without a select part or one item
    // on another table gives false.
    QpcQuery *q = query->query;
    if (!q || !q->order) return false;
    for (QpcOrder *o = q->order; o; o = o->next)
        if (!o->part || o->part->table != t) return false;
    return true;
}

// Picks the table with the lowest cost among those at the given level. On equal cost the earlier
// one in the matrix stays, unless a later one carries the whole ORDER BY. A negative cost aborts
// with null, which the caller treats as an illegal state.
QpcRefTable *get_cheapest_table(SqlQuery *query, TableMatrix *m, int level)
{
    QpcRefTable *best = nullptr;
    // Start value above the expected costs; if every candidate costs more than this, the result is
    // null as well.
    int best_cost = 9999;
    for (int i = 0; i < m->n; ++i) {
        QpcRefTable *t = m->tables[i];
        if (m->level[i] != level) continue;
        int c = calc_table_cost(t, t->query);
        if (c < 0) return nullptr;
        if (c < best_cost) {
            best = t;
            // With two tables at cost 4, the one that all order items belong to is taken, which
            // puts it earlier in the join order.
            best_cost = c;
        } else if (c == best_cost && order_on_table(query, t)) {
            if (QP_DBG & 0x2) qp_trace("Order by defined on table %s; handle this table first\n", t->alias);
            best = t;
        }
    }
    return best;
}

// The level of a table is its strongest dependency on a table that has no place yet. Level 99
// marks a placed table, which neither gets a new level nor counts for the others.
void compute_levels(TableMatrix *m)
{
    for (int i = 0; i < m->n; ++i) {
        if (m->level[i] == 99) continue;
        int level = 0;
        for (int j = 0; j < m->n; ++j)
            if (m->level[j] != 99 && m->cells[i * m->n + j] > level) level = m->cells[i * m->n + j];
        m->level[i] = static_cast<uint8_t>(level);
    }
}

// Gives a table its place and takes it out of the ordering. The others' levels are stale
// afterwards, so compute_levels has to run before the next choice.
void handle_table(TableMatrix *m, int i, int place)
{
    QpcRefTable *t = m->tables[i];
    t->place = static_cast<int16_t>(place);
    t->flags |= TBL_PLACED;
    m->level[i] = 99;
    // Clears the column, since tables waiting for this one need not wait any longer. If row 1 held
    // only a 4 in column 0, placing table 0 drops table 1 to level 0 at the next computation. The
    // table's own row may stay, as level 99 keeps it out.
    for (int r = 0; r < m->n; ++r) m->cells[r * m->n + i] = 0;
    if (QP_DBG & 0x200) {
        qp_trace("New Matrix after handling Table: %s\n", t->alias);
        dump_matrix(m);
    }
}

// Depth-first search for a cycle of edges of at least `level` through `start`.
bool find_cycle(const TableMatrix *m, const std::vector<uint8_t> &cells, int start, int at, int level,
                std::vector<int> &path, std::vector<bool> &seen)
{
    // On success the path ends with the start index again, so neighbouring entries are the edges
    // of the cycle.
    for (int j = 0; j < m->n; ++j) {
        if (cells[static_cast<size_t>(at * m->n + j)] < level) continue;
        // Has to come before the test for visited tables: the caller marks the start as visited,
        // and the closing edge would otherwise be skipped.
        if (j == start) {
            path.push_back(j);
            return true;
        }
        if (seen[static_cast<size_t>(j)]) continue;
        seen[static_cast<size_t>(j)] = true;
        path.push_back(j);
        if (find_cycle(m, cells, start, j, level, path, seen)) return true;
        // Dropped from the path but left marked as visited: a table that led nowhere once need not
        // be searched again.
        path.pop_back();
    }
    return false;
}

// Reports one cycle to the user and the same text, with the query, to the log. The levels come
// from the current matrix, but the edges come from the copy taken before columns were cleared. The
// result is -1 in every case.
int output_dependency_conflict(SqlQuery *query, TableMatrix *m, const std::vector<uint8_t> &cells, int level)
{
    std::string text = "Unsupported cross dependency detected in query:";
    sql_error("Unsupported cross dependency detected in query:");
    if (query->text) text += "\n" + std::string(query->text);
    for (int i = 0; i < m->n; ++i) {
        // A table can be stuck merely because it waits for a cycle, so each table at this level is
        // tried as a start until one turns out to lie on a cycle.
        if (m->level[i] != level) continue;
        std::vector<int> path{i};
        std::vector<bool> seen(static_cast<size_t>(m->n), false);
        seen[static_cast<size_t>(i)] = true;
        if (!find_cycle(m, cells, i, i, level, path, seen)) continue;
        // A path 0, 2, 0 gives two messages: table 0 depends on 2, and table 2 depends on 0.
        for (size_t k = 0; k + 1 < path.size(); ++k) {
            int a = path[k], b = path[k + 1];
            char line[160];
            std::snprintf(line, sizeof line, "\nTable %s depends on table %s (%s)", m->tables[a]->alias,
                          m->tables[b]->alias, qpc_level_name(cells[static_cast<size_t>(a * m->n + b)]));
            sql_error("%s", line);
            text += line;
        }
        break;
    }
    log_mesg(__FILE__, __LINE__, "SQL cross dependency", 0, "%s", text.c_str());
    return -1;
}

}  // namespace

// Hands out places from 1 upwards until no table is left, always looking at the lowest remaining
// level. Level 0 places all such tables together, 2 and 3 place one table at a time, 1 leaves the
// rest in matrix order, and 4 to 6 end in a dependency error.
int reorder_tables(SqlQuery *query, TableMatrix *m)
{
    if (!m) {
        // One table: place 1.
        for (QpcQuery *q = query->query; q; q = q->next)
            for (QpcRefTable *t = q->tables; t; t = t->next) {
                t->place = 1;
                t->flags |= TBL_PLACED;
            }
        return 0;
    }
    if (QP_DBG & 0x200) {
        qp_trace("Initial Matrix\n");
        dump_matrix(m);
    }
    // Runs for every table before the copy and the levels are made, so that dependencies it enters
    // into the matrix count in both.
    for (int i = 0; i < m->n; ++i)
        if (calc_table_dependency(m->tables[i]->query, m->tables[i]) < 0) return -1;
    // handle_table wipes columns while the ordering runs, and a conflict message needs the
    // dependencies as they were.
    std::vector<uint8_t> original(m->cells, m->cells + m->n * m->n);
    compute_levels(m);
    if (QP_DBG & 0x200) {
        qp_trace("After Calculating Dependencies\n");
        dump_matrix(m);
    }
    int p = 0;
    // Example: table 1 depends on 0 with level 4, and table 2 on 1 with level 5. The first pass
    // sees levels 0, 4, 5 and gives table 0 place 1; clearing its column makes table 1 level 0 for
    // place 2, and table 2 follows with place 3.
    for (;;) {
        ++p;
        compute_levels(m);
        // Placed tables stand at 99 and are passed over, so the value stays 98 once all are placed
        // and the last branch ends the loop.
        int L = 98;
        for (int i = 0; i < m->n; ++i)
            if (m->level[i] != 99 && m->level[i] < L) L = m->level[i];
        if (L == 0) {
            // Every table at level 0, cheapest first, gets this place.
            std::vector<int> zero;
            for (int i = 0; i < m->n; ++i)
                if (m->level[i] == 0) zero.push_back(i);
            // These tables all receive the same place, so the cost settles only the order in which
            // they are handled; the stable sort keeps matrix order for equal costs.
            std::stable_sort(zero.begin(), zero.end(), [&](int a, int b) {
                return calc_table_cost(m->tables[a], m->tables[a]->query) <
                       calc_table_cost(m->tables[b], m->tables[b]->query);
            });
            for (int i : zero) m->level[i] = 0;
            for (int i : zero) {
                m->tables[i]->place = static_cast<int16_t>(p);
                m->tables[i]->flags |= TBL_PLACED;
            }
            for (int i : zero) handle_table(m, i, p);
        } else if (L == 2 || L == 3) {
            // These levels may be broken by choice. If two tables wait for each other at level 2,
            // the cheaper is placed now, its column is cleared, and the other reaches level 0 in
            // the next pass.
            QpcRefTable *t = get_cheapest_table(query, m, L);
            if (!t) {
                vdb_errno = QPC_ERR_ILLEGAL_STATE;
                log_mesg(__FILE__, __LINE__, "Illegal", 0, "No cheapest table");
                return -1;
            }
            handle_table(m, t->matrix_index, p);
        } else if (L == 1) {
            for (int i = 0; i < m->n; ++i)
                if (m->level[i] != 99) m->tables[i]->place = static_cast<int16_t>(i);
            break;
        } else if (L >= 4 && L <= 6) {
            // With 4 or more as the lowest level, every remaining table waits for another
            // remaining one, which is only possible with a cycle. These dependencies cannot be
            // broken, so the query is refused.
            output_dependency_conflict(query, m, original, L);
            vdb_errno = QPC_ERR_QUERY;
            qpc_errno(QPC_ERR_QUERY);
            return -1;
        } else {
            break;
        }
    }
    if (QP_DBG & 0x200) {
        qp_trace("After Ordering Tables\n");
        dump_matrix(m);
    }
    return 0;
}

// ---------------------------------------------------------------- drivers

static QpcDriver *qpc_driver_for_spec(DbServerSpec *spec, ServerLink *link = nullptr)
{
    // One driver object per spec, found by address. An entry created without a link takes the
    // first one a caller brings; a link it already has is kept.
    for (QpcDriver *d = all_drivers; d; d = d->next)
        if (d->spec == spec) {
            if (!d->link) d->link = link;
            return d;
        }
    // Allocated outside the query's ids, since the global list keeps the entry after the query is
    // gone.
    auto *d = static_cast<QpcDriver *>(mal_allocater(sizeof(QpcDriver), MAL_FLAG_BASE | MAL_FLAG_ZERO, 0));
    if (!d) return nullptr;
    d->spec = spec;
    d->link = link;
    std::snprintf(d->name, sizeof d->name, "%s", spec && spec->driver ? spec->driver : "");
    d->next = all_drivers;
    all_drivers = d;
    return d;
}

// Maps the company to the one that physically holds the table, asks for the table's server list
// and uses its first link. A failed lookup, an empty list or a link without a spec gives an error
// message and null.
QpcDriver *get_driver_one_table(QpcRefTable *table, int company)
{
    int physical = vdb_get_physical_compnr(table->dd->name, company);
    DbServerList list{};
    if (physical < 0 || client_get_tabledef(table->dd->name, physical, &list) != 0 || list.count == 0 ||
        !list.link[0] || !list.link[0]->spec) {
        sql_error("No database specified for '%s' (company %03d)", table->dd->name, company);
        return nullptr;
    }
    return qpc_driver_for_spec(list.link[0]->spec, list.link[0]);
}

static int qpc_query_company(SqlQuery *q)
{
    // A negative company means the query sets none; 0 counts as a real company.
    return q->compnr >= 0 ? q->compnr : user_info.compnr;
}

// The companies a table's company condition names; false when a value is only
// known at run time.
static bool qpc_spec_companies(QpcRefTable *t, std::vector<int> &out, bool *constant)
{
    *constant = true;
    // Collects the numbers in list order without removing duplicates. An operand that yields no
    // number now gives false, and the caller then treats the driver as unknown.
    for (QpOperandList *l = t->compnr_spec; l; l = l->next) {
        QpOperand *o = l->operand ? l->operand->inner : nullptr;
        if (!o) return false;
        if (o->kind == QP_LONG) {
            out.push_back(o->lval);
        } else if (o->kind == QP_STRING) {
            // The text is expanded into a temporary set that is closed here. The set of a QP_SET
            // operand belongs to that operand and is only read.
            QpOperand tmp{};
            if (make_compnr_set(&tmp, o->sval, 1) != 0) return false;
            unsigned char row[4];
            rds_start_get_seq(tmp.set);
            while (rds_get_seq(tmp.set, row) == 0) out.push_back(static_cast<int>(long_from_rds(tmp.set, row)));
            rds_close(tmp.set);
        } else if (o->kind == QP_SET && o->set) {
            unsigned char row[8];
            rds_start_get_seq(o->set);
            while (rds_get_seq(o->set, row) == 0) out.push_back(static_cast<int>(long_from_rds(o->set, row)));
        } else if (o->kind == QPC_HOSTVAR && o->hostvar && o->hostvar->kind == QP_LONG) {
            // The value is the one the host variable has now. Reporting the list as not constant
            // keeps the driver open for another look once the variable changes.
            out.push_back(o->hostvar->lval);
            *constant = false;
        } else {
            return false;
        }
    }
    return true;
}

// Settles the driver of one table and returns 1 if it differs from before, 0 if not and -1 on
// error. build_db_views relies on this answer to decide whether existing views can be kept.
static int driver_one_table(SqlQuery *q, QpcRefTable *t)
{
    // These two results are final for the table; later calls return "unchanged" at once.
    if (t->flags & (TBL_DRIVER_FIXED | TBL_DRIVER_UNKNOWN)) return 0;
    QpcDriver *before = t->driver;
    if (!(t->flags & TBL_COMPNR_SPEC)) {
        // The query promises to stay with its company, so a driver found earlier is reused without
        // another lookup.
        if ((q->mode & SQL_SAME_COMPNR) && t->driver) return 0;
        int company = qpc_query_company(q);
        QpcDriver *d = get_driver_one_table(t, company);
        if (!d) return -1;
        t->driver = d;
        t->driver_compnr = static_cast<int16_t>(company);
        return d != before;
    }
    // The question for a fixed driver is put once per table. The flag is set before the answer is
    // known, so a table without a fixed driver is not asked about again either.
    if (!(t->flags & TBL_FIXED_DONE)) {
        t->flags |= TBL_FIXED_DONE;
        if (DbServerSpec *spec = table_fixed_driver(t->dd->name)) {
            t->driver = qpc_driver_for_spec(spec);
            // The driver needs its server link to be bound; a driver met
            // first as a table's fixed one has none yet.
            if (t->driver && !t->driver->link) {
                DbServerList list{};
                int physical = vdb_get_physical_compnr(t->dd->name, qpc_query_company(q));
                // The link is adopted only if it belongs to the same spec, since the query company
                // may be served by another server than the fixed one.
                if (physical >= 0 && client_get_tabledef(t->dd->name, physical, &list) == 0 && list.count > 0 &&
                    list.link[0] && list.link[0]->spec == spec)
                    t->driver->link = list.link[0];
            }
            t->flags |= TBL_DRIVER_FIXED;
            return t->driver != before;
        }
    }
    std::vector<int> companies;
    bool constant = true;
    // Unreadable or empty company lists put the table on the placeholder driver, and the flag
    // keeps later calls from trying again.
    if (!qpc_spec_companies(t, companies, &constant) || companies.empty()) {
        t->driver = &unknown_driver;
        t->driver_compnr = -1;
        t->flags |= TBL_DRIVER_UNKNOWN;
        return t->driver != before;
    }
    QpcDriver *first = nullptr;
    // Companies may live on different servers. If 100 and 200 share a driver the table gets it; if
    // they do not, the table falls to the placeholder. That outcome is not final: the next call
    // resolves the companies anew.
    for (int c : companies) {
        QpcDriver *d = get_driver_one_table(t, c);
        if (!d) return -1;
        if (!first) first = d;
        else if (d != first) {
            t->driver = &unknown_driver;
            t->driver_compnr = -1;
            t->flags |= TBL_MULTI_DRIVER;
            return t->driver != before;
        }
    }
    t->driver = first;
    // All listed companies share the driver at this point, so the last one can stand for the rest.
    t->driver_compnr = static_cast<int16_t>(companies.back());
    // A list with a host variable stays open: with value 100 now and 200 at the next execution,
    // the driver may change and the views must then be rebuilt.
    if (constant) t->flags |= TBL_DRIVER_FIXED;
    return t->driver != before;
}

// Covers all parts of the current query and returns 1 if at least one driver changed. The first
// error stops the walk, with the tables before it already updated.
int get_driver_for_tables(void)
{
    SqlQuery *q = Qpc_top;
    if (!q) return -1;
    int changed = 0;
    for (QpcQuery *part = q->query; part; part = part->next)
        for (QpcRefTable *t = part->tables; t; t = t->next) {
            int r = driver_one_table(q, t);
            if (r < 0) return -1;
            changed |= r;
        }
    return changed;
}

// ------------------------------------------------------------------ views

int table_id_in_view(const DatabaseView *view, const QpcRefTable *table)
{
    // The table array ends with a null pointer; a view without an array gives -1, like an unknown
    // table.
    for (int i = 0; view->tables && view->tables[i]; ++i)
        if (view->tables[i] == table) return i;
    return -1;
}

namespace {

// Columns of an operand, for the view's input and output lists.
void node_columns(QpExprNode *n, std::vector<QpcCol *> &out, std::vector<QpcHostvar *> *vars);

// Walks an operand recursively and appends what it finds, duplicates included, so callers remove
// them where it matters. With a null host variable list only columns are gathered.
void operand_columns(QpOperand *o, std::vector<QpcCol *> &out, std::vector<QpcHostvar *> *vars)
{
    if (!o) return;
    switch (o->kind) {
    case QPC_COL: case QPC_HAVING:
        if (o->col) out.push_back(o->col);
        return;
    case QPC_COMBCOL:
        // A combined column with a part list counts as its parts, otherwise as the column itself.
        if (o->list)
            for (QpOperandList *l = o->list; l; l = l->next) operand_columns(l->operand, out, vars);
        else if (o->col)
            out.push_back(o->col);
        return;
    case QPC_HOSTVAR:
        if (vars && o->hostvar) vars->push_back(o->hostvar);
        return;
    case QP_COMPNR_OPER: operand_columns(o->inner, out, vars); return;
    case QP_SUBEXPR:
        if (o->sub)
            for (QpOperand *x : {o->sub->left, o->sub->right, o->sub->third, o->sub->length}) operand_columns(x, out, vars);
        return;
    case QPC_COMBINED:
        for (QpOperandList *l = o->list; l; l = l->next) operand_columns(l->operand, out, vars);
        return;
    case QPC_SUBQUERY:
        // A subquery travels inside its view's stream: the host variables
        // of its conditions are the view's.
        if (o->subquery && vars) {
            // The subquery's columns land in a scratch vector that is dropped; only its host
            // variables reach the caller.
            std::vector<QpcCol *> own;
            node_columns(o->subquery->where, own, vars);
            node_columns(o->subquery->having, own, vars);
        }
        return;
    default: return;
    }
}

// Follows the sibling chain and descends into inner nodes; the leaf flag decides whether the child
// is a predicate or another node. Since siblings are followed, a caller interested in a single
// condition has to cut its next pointer first.
void node_columns(QpExprNode *n, std::vector<QpcCol *> &out, std::vector<QpcHostvar *> *vars)
{
    for (; n; n = n->next) {
        if (n->flags & QP_NODE_LEAF) {
            auto *p = static_cast<QpPredicate *>(n->child);
            if (p) {
                operand_columns(p->left, out, vars);
                operand_columns(p->right, out, vars);
            }
        } else {
            node_columns(static_cast<QpExprNode *>(n->child), out, vars);
        }
    }
}

}  // namespace

int rds_type_of(int dd_type, int size)
{
    // DD_INT is stored as a short here. Types without a case of their own go by size: 1 gives a
    // byte, 2 a short and any other size a long.
    switch (dd_type) {
    case DD_FLOAT: return RDS_FLOAT;
    case DD_DOUBLE: return RDS_DOUBLE;
    case DD_STRING: case DD_MBSTRING: case DD_COMBINED: return RDS_STRING;
    case DD_BYTE: return RDS_BYTE;
    case DD_INT: return RDS_SHORT;
    default: return size == 1 ? RDS_BYTE : size == 2 ? RDS_SHORT : RDS_LONG;
    }
}

namespace {

// Working copy of a view whose lists can still grow, because later views may ask an earlier one
// for more output columns. tables_for_view copies the lists into arrays of exact size once they
// are complete.
struct ViewDraft {
    DatabaseView *view;
    std::vector<QpcRefTable *> tables;
    std::vector<QpExprNode *> where;
    std::vector<QpcCol *> inputs;
    std::vector<QpcHostvar *> vars;
    std::vector<ViewOutColumn> out;
};

// Callers pass the count including the entry or terminator about to be added, and the limit itself
// is already too much. With a limit of 10, 8 existing columns plus one give 9 and pass, while 9
// plus one give 10 and are refused with "more than 9".
bool too_many(size_t n, int limit, const char *what)
{
    if (n < static_cast<size_t>(limit)) return false;
    sql_error("Query too complex: more than %d %s in one view", limit - 1, what);
    return true;
}

// Adds a column with its function unless that pair is already there; the same column may appear
// twice with different functions, such as minimum and maximum. Returns 0 for added or present and
// -1 on failure, so callers can treat nonzero as an error.
int add_outcol(ViewDraft &d, QpcCol *c, int function)
{
    for (const ViewOutColumn &o : d.out)
        if (o.operand && o.operand->col == c && o.function == function) return 0;
    if (too_many(d.out.size() + 1, QP_MAX_WORK, "output columns")) return -1;
    QpOperand *op = qpc_operand(QPC_COL);
    if (!op) return -1;
    op->col = c;
    ViewOutColumn o{};
    o.operand = op;
    o.function = function;
    int t = c->column->type;
    // The function fixes the result type: a sum over a short column, function 3, takes a 4-byte
    // long, and a sum over a float, function 4, an 8-byte double. Minimum, maximum and plain reads
    // keep the column's own type and length.
    if (function == 3 || function == 5 || function == 7 || function == 10) {
        o.size = 4;
        o.rds_type = RDS_LONG;
    } else if (function == 4 || function == 6) {
        o.size = 8;
        o.rds_type = RDS_DOUBLE;
    } else {
        o.size = c->column->length;
        o.rds_type = static_cast<uint8_t>(rds_type_of(t, c->column->length));
    }
    d.out.push_back(o);
    return 0;
}

// Translates a select aggregate into a view function. Sum and average depend on the column type:
// SEL_SUM gives 4 for a float or double column and 3 otherwise, also when no column is given. No
// aggregate gives 0.
int dbv_function(int aggr, const DdColumn *c)
{
    bool f = c && (c->type == DD_FLOAT || c->type == DD_DOUBLE);
    switch (aggr) {
    case SEL_COUNT: return 7;
    case SEL_MIN: return 1;
    case SEL_MAX: return 2;
    case SEL_AVG: return f ? 6 : 5;
    case SEL_SUM: return f ? 4 : 3;
    default: return 0;
    }
}

// Whether `q` is `part` or lies inside it.
bool within(const QpcQuery *q, const QpcQuery *part)
{
    for (; q; q = q->parent)
        if (q == part) return true;
    return false;
}

// A subquery of the part whose tables all live on the view's driver, and
// that uses no table of the part outside the view, runs inside the view: its
// tables are taken with the view's.
void take_subqueries_on_driver(QpcQuery *part, QpcDriver *drv, std::vector<QpcRefTable *> &tables)
{
    if (!Qpc_top || is_unknown_driver(drv)) return;
    for (QpcQuery *sq = Qpc_top->query; sq; sq = sq->next) {
        // Only direct subqueries are candidates; deeper ones are judged and taken along with them.
        // A view set already present means that the subquery has been planned.
        if (sq->parent != part || sq->view_set) continue;
        if (QP_DBG & 0x2) qp_trace("Check if subquery operates on same driver ..");
        bool same = true;
        std::vector<QpcRefTable *> own;
        std::vector<QpcCol *> used;
        for (QpcQuery *x = Qpc_top->query; x; x = x->next) {
            if (!within(x, sq)) continue;
            for (QpcRefTable *t = x->tables; t; t = t->next) {
                // One table on another driver, or one whose driver is not settled, rules out the
                // whole subquery, nested levels included.
                if (t->driver != drv || (t->flags & (TBL_MULTI_DRIVER | TBL_DRIVER_UNKNOWN))) same = false;
                own.push_back(t);
            }
            node_columns(x->where, used, nullptr);
        }
        // A column from outside the subquery must belong to a table of this view, marked taken, or
        // of an earlier view. A table still waiting for its view could not supply the value.
        for (QpcCol *c : used)
            if (!within(c->table->query, sq) && !(c->table->flags & (TBL_TAKEN | TBL_IN_VIEW))) same = false;
        if (QP_DBG & 0x2) qp_trace(same ? " .. ok\n" : " .. not ok\n");
        if (!same) continue;
        for (QpcRefTable *t : own) {
            // The caller turns this mark into "in view" together with the view's other tables,
            // after the conditions have been chosen.
            t->flags |= TBL_TAKEN;
            tables.push_back(t);
        }
        // Planned with the enclosing part's view.
        for (QpcQuery *x = Qpc_top->query; x; x = x->next)
            if (within(x, sq)) x->view_set = part->view_set;
    }
}

// GROUP BY, decided once per part at its first view: the view groups when
// it holds every table of the part.
void groupby_in_view(QpcQuery *part, DatabaseView *v, bool all_tables)
{
    ViewSet *set = part->view_set;
    // Called for every view of the part, but the decision bit lets only the first call decide. A
    // part cut into two views is thus grouped at the client, even if one of them could group its
    // own rows.
    if (!(part->flags & QPC_GROUPED) || (set->decisions & 0x4)) return;
    set->decisions |= 0x4;
    if (QP_DBG & 0x2) qp_trace("Try to eliminatie GroupBy:\n");
    if (all_tables) {
        v->flags |= VIEW_GROUPBY;
        set->groupby_by_view = 1;
        // The view travels with the part's group list and HAVING condition:
        // without them the driver would answer every row as one group.
        int n = 0;
        for (QpcGroupEntry *g = part->group; g; g = g->next) ++n;
        // One extra entry holds the null that ends the list.
        v->group = static_cast<QpcGroupEntry **>(qpc_exec_alloc(sizeof(QpcGroupEntry *) * static_cast<size_t>(n + 1)));
        int i = 0;
        for (QpcGroupEntry *g = part->group; v->group && g; g = g->next) v->group[i++] = g;
        if (v->group) v->group[i] = nullptr;
        v->having = part->having;
        if (QP_DBG & 0x2) qp_trace("-> GroupBy done by db_view\n");
    } else if (QP_DBG & 0x2) {
        qp_trace("-> GroupBy done at client level\n");
    }
}

// ORDER BY, decided once per part: by the view when it holds every order
// item's table, does the grouping the part needs and runs on one company
// set; else the client sorts.
void orderby_in_view(QpcQuery *part, DatabaseView *v, bool all_tables)
{
    ViewSet *set = part->view_set;
    // Bit 1 records sorting by the view and bit 2 sorting by the client; either one closes the
    // question. make_top_view later reads bit 2.
    if (!part->order || (set->decisions & 0x3)) return;
    // If the client does the grouping, the rows to be sorted only exist there, so the sorting must
    // happen there as well.
    if ((part->flags & QPC_GROUPED) && !(v->flags & VIEW_GROUPBY)) {
        set->decisions |= 0x2;
        return;
    }
    bool own = all_tables && !(v->flags & VIEW_COMPNR_SET);
    if (!(v->flags & VIEW_COMPNR_SET)) {
        if (QP_DBG & 0x2) qp_trace("Try to eliminatie OrderBy:\n");
        // Compares the tables' view pointers, so the views must already be attached to their
        // tables when this is called.
        for (QpcOrder *o = part->order; own && o; o = o->next)
            if (!o->part || !o->part->table || o->part->table->view != v) own = false;
        if (QP_DBG & 0x2) qp_trace(own ? "-> OrderBy done by db_view\n" : "-> OrderBy at client level\n");
    }
    set->decisions |= own ? 0x1 : 0x2;
    if (own) {
        int n = 0;
        for (QpcOrder *o = part->order; o; o = o->next) ++n;
        v->order = static_cast<QpcOrder **>(qpc_exec_alloc(sizeof(QpcOrder *) * static_cast<size_t>(n + 1)));
        int i = 0;
        for (QpcOrder *o = part->order; v->order && o; o = o->next) v->order[i++] = o;
    }
}

// The output column of a part's views that reads a column with a function.
ViewOutColumn *view_column_for(QpcQuery *part, const QpcCol *c, int function)
{
    // Prefers an exact match of column and function and otherwise accepts the column with any
    // function. Row-number columns have no operand and are skipped in both rounds. Null means that
    // no view of the part delivers the column.
    for (DatabaseView *v = part->view_set ? part->view_set->views : nullptr; v; v = v->next_in_part)
        for (int i = 0; i < v->nr_outcols; ++i)
            if (v->outcols[i].operand && v->outcols[i].operand->col == c && v->outcols[i].function == function)
                return &v->outcols[i];
    for (DatabaseView *v = part->view_set ? part->view_set->views : nullptr; v; v = v->next_in_part)
        for (int i = 0; i < v->nr_outcols; ++i)
            if (v->outcols[i].operand && v->outcols[i].operand->col == c) return &v->outcols[i];
    return nullptr;
}

// Decides which select items need a value from a row. Both the building of the top view and the
// later binding use it, so the two agree on the items. A company item counts only if its table has
// a company condition.
bool needed_item(const QpcSelect *p)
{
    if (!(p->flags & SEL_VAR) || (p->flags & SEL_DLOCK) || (p->flags & SEL_KIND) != SEL_COLUMN) return false;
    if (p->flags & SEL_COMPNR) return p->table && (p->table->flags & TBL_COMPNR_SPEC);
    return true;
}

// The top view of a part: it passes the rows of the database views on, or
// sorts, groups or keeps them itself into a result set of its own.
int make_top_view(SqlQuery *q, QpcQuery *part, size_t views)
{
    // Must run after the views of the part are complete, since it reads the grouping and sorting
    // decisions and points at their output columns.
    ViewSet *set = part->view_set;
    auto *top = static_cast<QpcTopView *>(qpc_exec_alloc(sizeof(QpcTopView)));
    if (!top) return -1;
    set->top_view = top;
    // The rows are kept for a subquery, and for a prepared part that consists of more than one
    // view.
    if (part->parent || ((part->flags & QPC_PREPARED) && views > 1)) top->flags |= 0x100;
    if (set->decisions & 0x2) top->flags |= 0x40;
    if ((part->flags & QPC_GROUPED) && !set->groupby_by_view) top->flags |= 0x80;
    // No reason to collect rows: the top view gets no result set, and bind_select_parts sees that
    // and binds to the views' own columns.
    if (!top->flags) {
        top->flags = 0x5;
        return 0;
    }
    std::vector<ViewOutColumn> out;
    auto add = [&](ViewOutColumn *source, int function, const QpcCol *c) {
        ViewOutColumn o{};
        o.source = source;
        o.function = function;
        if (source) {
            o.operand = source->operand;
            o.size = source->size;
            o.rds_type = source->rds_type;
        }
        // Counts are 4-byte longs whatever the source column is. Functions 3 to 6 become a double
        // for a float or double column and a long otherwise; everything else keeps the size and
        // type of the source.
        if (function == 7 || function == 10) {
            o.size = 4;
            o.rds_type = RDS_LONG;
        } else if (function >= 3 && function <= 6) {
            bool f = c && (c->column->type == DD_FLOAT || c->column->type == DD_DOUBLE);
            o.size = f ? 8 : 4;
            o.rds_type = f ? RDS_DOUBLE : RDS_LONG;
        }
        out.push_back(o);
    };
    // Grouping at the client takes plain values from the views and aggregates them here, hence the
    // source is looked up with function 0 while the output column carries the real function.
    if (top->flags & 0x80) {
        for (QpcRefTable *t = part->tables; t; t = t->next)
            for (QpcGroupEntry *g = t->aggr; g; g = g->next) {
                int fn = dbv_function(g->function, g->col ? g->col->column : nullptr);
                add(view_column_for(part, g->col, 0), fn, g->col);
            }
    } else {
        for (QpcSelect *p = part->select; p; p = p->next)
            if (needed_item(p) && p->col) add(view_column_for(part, p->col, 0), 0, p->col);
        // A whole row travels with the sorted row: each of its columns.
        for (QpcSelect *p = part->select; p; p = p->next) {
            if ((p->flags & SEL_KIND) != SEL_ROW || !(p->flags & SEL_VAR) || !p->table || !p->table->view) continue;
            DatabaseView *v = p->table->view;
            for (int i = 0; i < v->nr_outcols; ++i) {
                ViewOutColumn *o = &v->outcols[i];
                if (!o->operand || !o->operand->col || o->operand->col->table != p->table || o->function != 0) continue;
                // A column may already have been added as a single select item; comparing the
                // source pointer keeps it from travelling twice.
                bool present = false;
                for (const ViewOutColumn &x : out) present |= x.source == o;
                if (!present) add(o, 0, o->operand->col);
            }
        }
    }
    if (too_many(out.size() + 1, QP_MAX_WORK, "output columns")) return -1;
    top->outcols = static_cast<ViewOutColumn *>(qpc_exec_alloc(sizeof(ViewOutColumn) * (out.size() + 1)));
    if (!top->outcols) return -1;
    for (size_t k = 0; k < out.size(); ++k) {
        top->outcols[k] = out[k];
        top->outcols[k].index = static_cast<uint16_t>(k);
    }
    top->nr_outcols = static_cast<int16_t>(out.size());
    // Reads the output array and its count, so both must be set before this call.
    if (rds_open_view(top) != 0) return -1;
    (void)q;
    return 0;
}

// The database views of one query part.
int tables_for_view(SqlQuery *q, QpcQuery *part, std::vector<DatabaseView *> &all)
{
    // Plans one part in two passes: the first cuts tables into drafts and assigns conditions, the
    // second settles output columns, input groups and row sets. The table list is reversed before
    // the stable sort, so tables at the same place come in the reverse of their list order.
    std::vector<QpcRefTable *> tables;
    for (QpcRefTable *t = part->tables; t; t = t->next) tables.push_back(t);
    std::reverse(tables.begin(), tables.end());
    std::stable_sort(tables.begin(), tables.end(),
                     [](const QpcRefTable *a, const QpcRefTable *b) { return a->place < b->place; });
    if (tables.empty()) return 0;
    auto *set = static_cast<ViewSet *>(qpc_exec_alloc(sizeof(ViewSet)));
    if (!set) return -1;
    // Attached before any view is built, because subqueries taken into a view are given this same
    // set.
    part->view_set = set;
    std::vector<ViewDraft> drafts;
    std::vector<QpcRefTable *> rest = tables;
    while (!rest.empty()) {
        ViewDraft d;
        QpcDriver *drv = rest.front()->driver;
        int16_t position = rest.front()->place;
        d.tables.push_back(rest.front());
        rest.erase(rest.begin());
        // The tables of the driver at this place join the view; when every
        // table of the place joined, the next place is scanned the same way.
        // A table whose driver is known only at run time stays alone.
        while (!is_unknown_driver(drv)) {
            // Example: A on driver 1 and B on driver 2 share place 1, C on driver 1 has place 2. A
            // starts a view, B spoils the place, and the view closes without C, which may depend
            // on B. Without B, the scan would move on to place 2 and C would join A.
            bool spoiled = false;
            for (size_t k = 0; k < rest.size();) {
                if (rest[k]->place != position) {
                    ++k;
                    continue;
                }
                if (rest[k]->driver == drv) {
                    d.tables.push_back(rest[k]);
                    rest.erase(rest.begin() + static_cast<long>(k));
                } else {
                    spoiled = true;
                    ++k;
                }
            }
            if (spoiled || rest.empty()) break;
            position = rest.front()->place;
            if (rest.front()->driver != drv) break;
        }
        // Marks the tables of the view under construction, as opposed to those of finished views;
        // the subquery check and the choice of conditions run while this mark is set.
        for (QpcRefTable *t : d.tables) t->flags |= TBL_TAKEN;
        take_subqueries_on_driver(part, drv, d.tables);
        if (too_many(d.tables.size() + 1, QP_MAX_WORK, "tables")) return -1;
        // A subquery with views of its own is a value the client sends
        // along: its tables count as available for the conditions.
        std::vector<QpcRefTable *> lent;
        for (QpcQuery *sq = q->query; sq; sq = sq->next)
            if (sq != part && within(sq, part) && !sq->view_set)
                for (QpcRefTable *t = sq->tables; t; t = t->next)
                    if (!(t->flags & (TBL_IN_VIEW | TBL_TAKEN))) {
                        t->flags |= TBL_IN_VIEW;
                        lent.push_back(t);
                    }
        std::vector<QpExprNode *> where(QP_MAX_WORK + 1);
        int n = expr_per_view(part, 0, where.data(), QP_MAX_WORK);
        // The borrowed mark is removed before the result is checked, so an error does not leave it
        // on tables that have no view yet.
        for (QpcRefTable *t : lent) t->flags &= ~TBL_IN_VIEW;
        if (n < 0) return -1;
        d.where.assign(where.begin(), where.begin() + n);
        // From here on the tables count as supplied by an earlier view, which lets later views use
        // their columns.
        for (QpcRefTable *t : d.tables) t->flags = (t->flags & ~TBL_TAKEN) | TBL_IN_VIEW;
        auto *v = static_cast<DatabaseView *>(qpc_exec_alloc(sizeof(DatabaseView)));
        if (!v) return -1;
        v->part = part;
        v->query = q;
        v->driver = drv;
        v->send_state = 1;
        v->fetch_state = 2;
        v->compnr = q->compnr;
        v->rds_full = q->rds_full;
        v->flags = 0x408;
        // A delete or update part swaps the select bit for its own and keeps the other bits.
        if (part->flags & QPC_DELETE) v->flags = (v->flags & ~VIEW_SELECT) | VIEW_DELETE;
        if (part->flags & QPC_UPDATE) v->flags = (v->flags & ~VIEW_SELECT) | VIEW_UPDATE;
        // Every view after the first takes input rows from the earlier ones.
        if (!drafts.empty()) v->flags |= VIEW_INPUT;
        if (part->subq_oper == QP_EXISTS || part->subq_oper == QP_NOT_EXISTS) v->flags |= VIEW_EXISTS;
        // Testing the first table is enough: a table without a settled driver sits alone in its
        // view, and no subquery tables are added to it.
        if (d.tables[0]->flags & (TBL_MULTI_DRIVER | TBL_DRIVER_UNKNOWN)) v->flags |= VIEW_COMPNR_SET;
        for (QpcRefTable *t : d.tables) t->view = v;
        d.view = v;
        drafts.push_back(std::move(d));
    }
    // Input columns: columns of tables of earlier views that a view's
    // conditions use; they become output columns of the supplying view.
    for (ViewDraft &d : drafts) {
        // This pass completes the inputs of all drafts before outputs are settled, since an
        // earlier view has to deliver what any later one asks for.
        std::vector<QpcCol *> cols;
        for (QpExprNode *n : d.where) {
            QpExprNode *next = n->next;
            // Cut from its siblings for the call, because node_columns would otherwise also gather
            // conditions that may belong to another view. The link is restored right after.
            n->next = nullptr;
            node_columns(n, cols, &d.vars);
            n->next = next;
        }
        if (too_many(d.vars.size() + 1, QP_MAX_WORK, "host variables")) return -1;
        // Only columns of this part's tables in another view become inputs, each once. Columns of
        // a subquery taken into the view belong to another part and are left out.
        for (QpcCol *c : cols)
            if (c->table->view != d.view && c->table->query == part &&
                std::find(d.inputs.begin(), d.inputs.end(), c) == d.inputs.end())
                d.inputs.push_back(c);
        if (too_many(d.inputs.size() + 1, QP_MAX_WORK, "input columns")) return -1;
    }
    bool one_view = drafts.size() == 1;
    // Second pass, in join order. The outputs of a draft are final only after the inputs of every
    // other draft have been added to it, along with the select items and row numbers.
    for (ViewDraft &d : drafts) {
        DatabaseView *v = d.view;
        // Columns other views read from this one.
        for (ViewDraft &other : drafts)
            for (QpcCol *c : other.inputs)
                if (c->table->view == v && add_outcol(d, c, 0)) return -1;
        for (QpcRefTable *t : d.tables)
            if ((t->flags & TBL_COMPNR_SELECTED) && (t->flags & (TBL_COMPNR_SPEC | TBL_MULTI_COMPNR)) &&
                !(v->flags & VIEW_EXISTS))
                if (DdColumn *c = ddcolumn_by_ddtable(t->dd, "_compnr")) {
                    // Uses the column object the query already has for the company column; without
                    // one, nothing is added.
                    QpcCol *qc = nullptr;
                    for (QpcCol *x = t->cols; x; x = x->next)
                        if (x->column == c) qc = x;
                    if (qc && add_outcol(d, qc, 0)) return -1;
                }
        // Has to come before the select items, whose functions depend on whether the view groups.
        groupby_in_view(part, v, one_view);
        // A view fed by earlier views delivers plain rows: an aggregate per
        // input row would give a row for an outer row without partners.
        bool grouping = (v->flags & VIEW_GROUPBY) || (v->flags & VIEW_EXISTS);
        for (QpcSelect *p = part->select; p; p = p->next) {
            if ((p->flags & SEL_KIND) != SEL_COLUMN || !p->table || p->table->view != v) continue;
            if (p->flags & SEL_DLOCK) continue;
            QpcCol *c = p->col;
            // A count may name no column. The table's own count entry then supplies one; without
            // such an entry the item is skipped.
            if (!c && (p->flags & SEL_AGGR) == SEL_COUNT) {
                for (QpcGroupEntry *g = p->table->aggr; g; g = g->next)
                    if (g->function == SEL_COUNT) c = g->col;
            }
            if (!c || (c->column->flags & DD_F_HIDDEN && !(p->flags & SEL_COMPNR))) continue;
            // If the view does not group, it delivers the plain column and the aggregate is formed
            // later from the top view's columns.
            int fn = grouping ? dbv_function(p->flags & SEL_AGGR, c->column) : 0;
            if (add_outcol(d, c, fn)) return -1;
        }
        // A whole-row part: every stored column of its table.
        for (QpcSelect *p = part->select; p; p = p->next) {
            if ((p->flags & SEL_KIND) != SEL_ROW || !p->table || p->table->view != v || !p->table->dd) continue;
            const DdTable *dd = p->table->dd;
            for (int k = 0; k < dd->column_count; ++k) {
                DdColumn *c = &dd->columns[k];
                // Combined columns are left out because only the stored columns are sent, and
                // hidden ones are not part of the row.
                if (c->type == DD_COMBINED || (c->flags & DD_F_HIDDEN)) continue;
                QpcCol *qc = nullptr;
                for (QpcCol *x = p->table->cols; x; x = x->next)
                    if (x->column == c) qc = x;
                // The query may never mention this column, so an object is made for it. It is not
                // linked into the table's column list.
                if (!qc) {
                    qc = static_cast<QpcCol *>(qpc_alloc(sizeof(QpcCol)));
                    if (!qc) return -1;
                    qc->table = p->table;
                    qc->column = c;
                }
                if (add_outcol(d, qc, 0)) return -1;
            }
        }
        // One row-number column per view that supplies input rows.
        if (v->flags & VIEW_INPUT) {
            std::vector<DatabaseView *> suppliers;
            for (QpcCol *c : d.inputs)
                if (std::find(suppliers.begin(), suppliers.end(), c->table->view) == suppliers.end())
                    suppliers.push_back(c->table->view);
            // An earlier view that supplies no column still gets a group with just a row number,
            // so the input row identifies its row there too. The walk stops at the view itself,
            // since later views cannot feed it.
            for (ViewDraft &e : drafts) {
                if (e.view == v) break;
                if (std::find(suppliers.begin(), suppliers.end(), e.view) == suppliers.end())
                    suppliers.push_back(e.view);
            }
            ViewInputGroup **link = &v->input_groups;
            // Numbers run through all groups, each group's columns first and its row number last.
            // Groups with 2 and 1 columns give 0, 1 and row number 2, then 3 and row number 4.
            // rds_open_for_db_view lays out the input row in the same order.
            int16_t in_col = 0;
            for (DatabaseView *s : suppliers) {
                auto *g = static_cast<ViewInputGroup *>(qpc_exec_alloc(sizeof(ViewInputGroup)));
                if (!g) return -1;
                g->view = s;
                int count = 0;
                for (QpcCol *c : d.inputs)
                    if (c->table->view == s) ++count;
                // A group without columns still asks for room for one, so that a null result
                // always means failure.
                g->columns = static_cast<ViewInputColumn *>(
                    qpc_exec_alloc(sizeof(ViewInputColumn) * static_cast<size_t>(count ? count : 1)));
                if (!g->columns) return -1;
                for (QpcCol *c : d.inputs)
                    if (c->table->view == s) {
                        ViewInputColumn &ic = g->columns[g->count];
                        ic.number = in_col;
                        ic.rds_column = in_col++;
                        ic.operand = qpc_operand(QPC_COL);
                        if (ic.operand) ic.operand->col = c;
                        ++g->count;
                    }
                g->rownr_column = in_col++;
                // Has no operand, which is why searches by column pass over it; it is found
                // through the index stored in the group.
                ViewOutColumn rownr{};
                rownr.function = 0;
                rownr.size = 4;
                rownr.rds_type = RDS_LONG;
                if (too_many(d.out.size() + 1, QP_MAX_WORK, "output columns")) return -1;
                // Taken before the column is appended, so the size is the index it will get.
                g->rownr_out = static_cast<int16_t>(d.out.size());
                d.out.push_back(rownr);
                *link = g;
                link = &g->next;
            }
        }
        // A view may be needed only for the existence of its rows. It then delivers a small
        // stand-by column: a reference counter if the table has one, otherwise the first part of
        // its first key.
        if (d.out.empty()) {
            const DdTable *dd = d.tables[0]->dd;
            DdColumn *dummy = dd->refcnt_u ? dd->refcnt_u : dd->refcnt_d ? dd->refcnt_d
                              : (dd->key_count && dd->keys[0].parts) ? dd->keys[0].parts[0] : nullptr;
            if (dummy) {
                QpcCol *qc = nullptr;
                for (QpcCol *x = d.tables[0]->cols; x; x = x->next)
                    if (x->column == dummy) qc = x;
                if (!qc) {
                    qc = static_cast<QpcCol *>(qpc_alloc(sizeof(QpcCol)));
                    if (!qc) return -1;
                    qc->table = d.tables[0];
                    qc->column = dummy;
                }
                if (add_outcol(d, qc, 0)) return -1;
            }
        }
        // A HAVING the view took over sends its host variables too.
        if (v->having) {
            std::vector<QpcCol *> cols;
            node_columns(v->having, cols, &d.vars);
            if (too_many(d.vars.size() + 1, QP_MAX_WORK, "host variables")) return -1;
        }
        // Fill the view's arrays.
        v->tables = static_cast<QpcRefTable **>(qpc_exec_alloc(sizeof(QpcRefTable *) * (d.tables.size() + 1)));
        v->where = static_cast<QpExprNode **>(qpc_exec_alloc(sizeof(QpExprNode *) * (d.where.size() + 1)));
        v->hostvars = static_cast<QpcHostvar **>(qpc_exec_alloc(sizeof(QpcHostvar *) * (d.vars.size() + 1)));
        v->outcols = static_cast<ViewOutColumn *>(qpc_exec_alloc(sizeof(ViewOutColumn) * (d.out.size() + 1)));
        if (!v->tables || !v->where || !v->hostvars || !v->outcols) return -1;
        std::copy(d.tables.begin(), d.tables.end(), v->tables);
        std::copy(d.where.begin(), d.where.end(), v->where);
        size_t nv = 0;
        // Each host variable is sent once, even if several conditions use it.
        for (QpcHostvar *h : d.vars)
            if (std::find(v->hostvars, v->hostvars + nv, h) == v->hostvars + nv) v->hostvars[nv++] = h;
        for (size_t k = 0; k < d.out.size(); ++k) {
            v->outcols[k] = d.out[k];
            v->outcols[k].index = static_cast<uint16_t>(k);
        }
        v->nr_outcols = static_cast<int16_t>(d.out.size());
        // Stores value pointers in the output columns and reads the input groups, so it has to
        // follow both; the output array must not move afterwards.
        if (rds_open_for_db_view(v) != 0) return -1;
        // Follows the grouping decision made for this view, which the sorting decision depends on.
        orderby_in_view(part, v, one_view);
        all.push_back(v);
        v->next_in_part = nullptr;
        if (!set->views) set->views = v;
        else {
            // Appended at the end, so the part's views stay in join order.
            DatabaseView *last = set->views;
            while (last->next_in_part) last = last->next_in_part;
            last->next_in_part = v;
        }
    }
    if (!drafts.empty()) drafts.back().view->flags |= VIEW_LAST;
    if (part->parent && drafts.size() == 1) drafts[0].view->flags |= VIEW_ONLY_SUBQ;
    return make_top_view(q, part, drafts.size());
}

void trace_views(SqlQuery *q)
{
    qp_trace("Expression Tree (QID : %d):\n", q->qid);
    for (DatabaseView *v = q->db_views; v; v = v->next) {
        qp_trace("  view flags 0x%x driver %s:", v->flags, v->driver ? v->driver->name : "?");
        for (int i = 0; v->tables && v->tables[i]; ++i) qp_trace(" %s", v->tables[i]->alias);
        qp_trace(" (%d output columns)\n", v->nr_outcols);
    }
    qp_trace("-- End of Tree --\n");
}

}  // namespace

// Finds the first output column for the operand's column, whatever its function. A column that is
// not there is reported as an illegal state and gives -1.
int col_id_in_outcols(const DatabaseView *view, const QpOperand *node)
{
    for (int i = 0; view && i < view->nr_outcols; ++i)
        if (view->outcols[i].operand && node && view->outcols[i].operand->col == node->col) return i;
    QP_ILLEGAL("lib/qp/qp_plan");
    return -1;
}

// Here the function must match too, which tells a minimum and a maximum of the same column apart.
ViewOutColumn *get_outcol_in_view(ViewOutColumn *columns, int n, const QpcCol *column, int function)
{
    for (int i = 0; i < n; ++i)
        if (columns[i].operand && columns[i].operand->col == column && columns[i].function == function)
            return &columns[i];
    QP_ILLEGAL("lib/qp/qp_plan");
    return nullptr;
}

// Searches the view that holds the column's table and ignores the function; a column whose table
// has no view yet ends in the illegal state report.
ViewOutColumn *get_outcol(const QpcCol *column)
{
    DatabaseView *v = column && column->table ? column->table->view : nullptr;
    for (int i = 0; v && i < v->nr_outcols; ++i)
        if (v->outcols[i].operand && v->outcols[i].operand->col == column) return &v->outcols[i];
    QP_ILLEGAL("lib/qp/qp_plan");
    return nullptr;
}

int force_flushing(DatabaseView *view)
{
    // A view reads what its transaction changed: the session's buffered
    // updates go first. Without a session there is nothing buffered.
    if (!view || is_unknown_driver(view->driver) || !view->session || !view->session->db_session) return 0;
    return qpc_client()->flush_updates(view->session->db_session);
}

// Packs the output columns without gaps, opens the view's row set and points each column's value
// into one shared row buffer. It does the same layout for the input row if the view has input
// groups.
int rds_open_for_db_view(DatabaseView *view)
{
    // At least one element, so that the array exists even for a view without output columns.
    std::vector<RdsColumn> cols(static_cast<size_t>(view->nr_outcols > 0 ? view->nr_outcols : 1));
    int offset = 0;
    for (int i = 0; i < view->nr_outcols; ++i) {
        cols[static_cast<size_t>(i)].type = view->outcols[i].rds_type;
        cols[static_cast<size_t>(i)].size = view->outcols[i].size;
        cols[static_cast<size_t>(i)].offset = static_cast<uint16_t>(offset);
        cols[static_cast<size_t>(i)].dept = 1;
        offset += view->outcols[i].size;
    }
    if (offset > RDS_MAX_SIZE) {
        sql_error("Row of database view too large (%d bytes, max. %d)", offset, RDS_MAX_SIZE);
        return -1;
    }
    // The driver's rows come reduced: each row holds the columns that
    // changed since the row before, with their states.
    int reduce = 4 + offset;
    for (int i = 0; i < view->nr_outcols; ++i)
        reduce += 3 + (cols[static_cast<size_t>(i)].type == RDS_VSTRING ? 2 : 0);
    if (reduce > RDS_MAX_SIZE) {
        sql_error("Row of database view too large (%d bytes, max. %d)", reduce, RDS_MAX_SIZE);
        return -1;
    }
    view->out_rds = rds_open(reduce, offset, view->nr_outcols, cols.data(), 0, RDS_REDUCED);
    if (!view->out_rds) return -1;
    view->row = static_cast<unsigned char *>(qpc_exec_alloc(static_cast<size_t>(offset ? offset : 1)));
    if (!view->row) return -1;
    // The addresses stay the same from row to row, so whoever holds an output column reads the
    // current row through it.
    for (int i = 0; i < view->nr_outcols; ++i) view->outcols[i].value = view->row + cols[static_cast<size_t>(i)].offset;
    // The input rows of a view fed by earlier views: one column per input
    // column and one row number per group.
    if (view->input_groups) {
        std::vector<RdsColumn> in;
        int off = 0;
        for (ViewInputGroup *g = view->input_groups; g; g = g->next) {
            for (int k = 0; k < g->count; ++k) {
                const DdColumn *c = g->columns[k].operand ? g->columns[k].operand->col->column : nullptr;
                RdsColumn rc{};
                // A column without an operand is laid out as a 4-byte long, like a row number.
                rc.size = c ? c->length : 4;
                rc.type = c ? rds_type_of(c->type, c->length) : RDS_LONG;
                rc.offset = static_cast<uint16_t>(off);
                rc.dept = 1;
                off += rc.size;
                in.push_back(rc);
            }
            // The row number closes each group, matching the numbers handed out in
            // tables_for_view.
            RdsColumn rn{};
            rn.type = RDS_LONG;
            rn.size = 4;
            rn.offset = static_cast<uint16_t>(off);
            rn.dept = 1;
            off += 4;
            in.push_back(rn);
        }
        if (off > RDS_MAX_SIZE) {
            sql_error("Row of database view too large (%d bytes, max. %d)", off, RDS_MAX_SIZE);
            return -1;
        }
        // Input rows travel reduced: the server reads each column's state.
        view->in_rds = rds_open(off, off, static_cast<int>(in.size()), in.data(), 0, RDS_REDUCED);
        if (!view->in_rds) return -1;
    }
    return 0;
}

// Lays out the top view's rows like those of a database view, but stores them whole, so the row
// size equals the data size.
int rds_open_view(QpcTopView *top)
{
    std::vector<RdsColumn> cols(static_cast<size_t>(top->nr_outcols > 0 ? top->nr_outcols : 1));
    int offset = 0;
    for (int i = 0; i < top->nr_outcols; ++i) {
        RdsColumn &c = cols[static_cast<size_t>(i)];
        c.type = top->outcols[i].rds_type;
        c.size = top->outcols[i].size;
        c.offset = static_cast<uint16_t>(offset);
        c.dept = 1;
        offset += c.size;
    }
    if (offset > RDS_MAX_SIZE) {
        sql_error("Row of database view too large (%d bytes, max. %d)", offset, RDS_MAX_SIZE);
        return -1;
    }
    // Sorting (0x40) and grouping (0x80) need the index; rows that are merely kept are read in
    // sequence.
    int flags = (top->flags & 0xC0) ? RDS_INDEXED | RDS_SEQUENTIAL : RDS_SEQUENTIAL;
    top->rds = rds_open(offset, offset, top->nr_outcols, cols.data(), 0, flags);
    top->row = static_cast<unsigned char *>(qpc_exec_alloc(static_cast<size_t>(offset ? offset : 1)));
    if (!top->rds || !top->row) return -1;
    for (int i = 0; i < top->nr_outcols; ++i) top->outcols[i].value = top->row + cols[static_cast<size_t>(i)].offset;
    return 0;
}

// Connects the select items of the first part to the output columns that will hold their values.
// It has to run again after every rebuild of the views, since the old columns are then no longer
// in use. An item with a column that no view delivers gives -1.
int bind_select_parts(SqlQuery *query)
{
    QpcQuery *q = query->query;
    if (!q || !q->view_set) return -1;
    QpcTopView *top = q->view_set->top_view;
    for (QpcSelect *p = q->select; p; p = p->next) {
        if (!needed_item(p)) continue;
        // Cleared first, because the searches below stop at or test for a column already found.
        p->outcol = nullptr;
        if (top && top->rds) {
            // The function is compared only if the top view groups. A collected but ungrouped row
            // holds each column once, with function 0.
            int fn = dbv_function(p->flags & SEL_AGGR, p->col ? p->col->column : nullptr);
            for (int i = 0; i < top->nr_outcols; ++i)
                if (p->col && top->outcols[i].operand && top->outcols[i].operand->col == p->col &&
                    (!(top->flags & 0x80) || top->outcols[i].function == fn))
                    p->outcol = &top->outcols[i];
            // COUNT(*) names no column: the top view's count column.
            if (!p->outcol && !p->col && (p->flags & SEL_AGGR) == SEL_COUNT && (top->flags & 0x80))
                for (int i = 0; i < top->nr_outcols && !p->outcol; ++i)
                    if (top->outcols[i].function == 7) p->outcol = &top->outcols[i];
        } else if (p->col) {
            // A grouping view has one output column per aggregate, so the function must be asked
            // for; any other view delivers the plain value.
            p->outcol = view_column_for(q, p->col, p->table && p->table->view && (p->table->view->flags & VIEW_GROUPBY)
                                                       ? dbv_function(p->flags & SEL_AGGR, p->col->column) : 0);
        } else if (query->db_views && query->db_views->nr_outcols) {
            // COUNT(*) of a grouping view is its count column, not the first
            // (a group column's) one.
            DatabaseView *v = query->db_views;
            if ((p->flags & SEL_AGGR) == SEL_COUNT && (v->flags & VIEW_GROUPBY))
                for (int i = 0; i < v->nr_outcols && !p->outcol; ++i)
                    if (v->outcols[i].function == 7) p->outcol = &v->outcols[i];
            // An item without a column reads the first output column if no count column was found.
            if (!p->outcol) p->outcol = &v->outcols[0];
        }
        if (!p->outcol && p->col) {
            QP_ILLEGAL("lib/qp/qp_plan");
            return -1;
        }
    }
    return 0;
}

// Safe to call repeatedly: the pointer is cleared after closing, so a result set is released once.
void close_top_views(SqlQuery *query)
{
    for (QpcQuery *part = query->query; part; part = part->next)
        if (part->view_set && part->view_set->top_view && part->view_set->top_view->rds) {
            rds_close(part->view_set->top_view->rds);
            part->view_set->top_view->rds = nullptr;
        }
}

// Returns 1 if the existing views still fit, 0 after building new ones and -1 on error. With a 1
// the caller's bindings remain valid; after a 0 the select items have to be bound again.
int build_db_views(SqlQuery *query)
{
    if (query->db_views) {
        // Views depend on the companies of this execution, for instance through a host variable.
        // If every table keeps its driver, the earlier cut is still right.
        int changed = get_driver_for_tables();
        if (changed < 0) return -1;
        if (!changed) return 1;
    } else if (get_driver_for_tables() < 0) {
        return -1;
    }
    // (Re)build: the earlier views' server queries are closed and their
    // result sets released.
    for (DatabaseView *v = query->db_views; v; v = v->next)
        if (v->send_state != 6) qpc_close_db_view(v, nullptr, 0);
    // Runs after all server queries are closed, so no open query loses the row sets it works with.
    for (DatabaseView *v = query->db_views; v; v = v->next) {
        if (v->out_rds) rds_close(v->out_rds);
        if (v->in_rds) rds_close(v->in_rds);
    }
    query->db_views = nullptr;
    // Reaches the top views through the parts' view sets, so it must come before those pointers
    // are cleared.
    close_top_views(query);
    cleanup_tree(query->query);
    for (QpcQuery *part = query->query; part; part = part->next)
        for (QpcRefTable *t = part->tables; t; t = t->next) {
            // Marks left from the earlier plan would make tables look as if a view already
            // supplied them.
            t->flags &= ~(TBL_IN_VIEW | TBL_TAKEN);
            t->view = nullptr;
        }
    std::vector<DatabaseView *> all;
    // Cleared for all parts before any is planned. Planning a part may hand its view set to a
    // subquery that runs inside its view, and the loop below skips such a part; clearing on the
    // way would lose that.
    for (QpcQuery *part = query->query; part; part = part->next) part->view_set = nullptr;
    for (QpcQuery *part = query->query; part; part = part->next)
        if (!part->view_set && tables_for_view(query, part, all) < 0) {
            // Views finished before the failure still own open row sets, which are released here;
            // query->db_views is still null, so no half-built plan becomes visible.
            for (DatabaseView *v : all) {
                if (v->out_rds) rds_close(v->out_rds);
                if (v->in_rds) rds_close(v->in_rds);
                v->out_rds = v->in_rds = nullptr;
            }
            close_top_views(query);
            return -1;
        }
    DatabaseView **link = &query->db_views;
    // Chains the views of all parts in planning order; next_in_part keeps the separate chain
    // within a part.
    for (DatabaseView *v : all) {
        *link = v;
        link = &v->next;
    }
    *link = nullptr;
    query->views_built = 1;
    if (QP_DBG & 0x800) trace_views(query);
    if (QP_DBG & 0x10000) qpc_dump_distr(query);
    return 0;
}
