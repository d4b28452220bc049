// Framework SQL statements over a DBMS layer that only records what it is
// given: the cache of five statements per table, the open records, the
// packed bind addresses, the array-insert flush before a drop, and the
// internal errors of statements used out of order.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "lib/al_1/log.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_sqlstmt.h"

// The framework's start-up asks its layer for this; these tests start none.
int db_initialize_driver(DbsServer *) { return 0; }

namespace {

// What fake_open saw of one open record, in one shape for all four kinds. The bind tables are kept
// as pointers, not copied, so a test may follow them only while the statement that made them is
// still cached.
struct Opened {
    int kind;
    intptr_t option;
    DbsBindTable *where, *values, *output;
    bool reserved_zero;
};
std::map<intptr_t, Opened> opened;
std::vector<std::string> calls;
// Starts at 1 so that no cursor handle is null. SetUp does not reset it, so ids differ between
// tests and expectations are built from id(s), not from fixed numbers.
intptr_t next_id = 1;
// The row count fake_exec reports. A test sets it to 0 to play a row that has vanished; SetUp puts
// it back to 1.
int32_t processed_rows = 1;

// Reads the record through the member that belongs to the kind; a kind that is not select, insert
// or update is taken as a delete. The new id serves both as key in opened and, cast to a pointer,
// as the cursor handle the later calls receive.
int fake_open(void *kind, void *record, void *out)
{
    int k = *static_cast<int *>(kind);
    Opened o{k, 0, nullptr, nullptr, nullptr, true};
    auto *r = static_cast<DbsSqlOpenRecord *>(record);
    if (k == DBS_SQL_SELECT) {
        o = {k, r->select.option, r->select.where, nullptr, r->select.output, true};
        // One nonzero word in either reserved array turns the flag false for good.
        for (intptr_t w : r->select.reserved) o.reserved_zero = o.reserved_zero && w == 0;
        for (intptr_t w : r->select.reserved_2) o.reserved_zero = o.reserved_zero && w == 0;
    } else if (k == DBS_SQL_INSERT) {
        o = {k, 0, nullptr, r->insert.values, nullptr, r->insert.reserved == 0};
    } else if (k == DBS_SQL_UPDATE) {
        o = {k, 0, r->update.where, r->update.values, nullptr, r->update.zero == 0 && r->update.reserved == 0};
    } else {
        o = {k, 0, r->remove.where, nullptr, nullptr, r->remove.zero == 0 && r->remove.reserved == 0};
    }
    intptr_t id = next_id++;
    opened[id] = o;
    *static_cast<void **>(out) = reinterpret_cast<void *>(id);
    calls.push_back("open " + std::to_string(id));
    return 0;
}
// Returns success even when it reports zero rows, so a missing row shows only in the processed
// count.
int fake_exec(void *cursor, void *mode, void *processed)
{
    calls.push_back("exec " + std::to_string(reinterpret_cast<intptr_t>(cursor)) + " mode " +
                    std::to_string(*static_cast<int32_t *>(mode)));
    *static_cast<int32_t *>(processed) = processed_rows;
    return 0;
}
int fake_fetch(void *cursor, void *, void *)
{
    calls.push_back("fetch " + std::to_string(reinterpret_cast<intptr_t>(cursor)));
    return 0;
}
int fake_close(void *cursor, void *, void *)
{
    calls.push_back("close " + std::to_string(reinterpret_cast<intptr_t>(cursor)));
    return 0;
}
int fake_break(void *cursor, void *, void *)
{
    calls.push_back("break " + std::to_string(reinterpret_cast<intptr_t>(cursor)));
    return 0;
}

struct SqlStatements : ::testing::Test {
    DbsColumn columns[3]{};
    DbsColumn *key[1] = {&columns[0]};
    DbsColumn *text[1] = {&columns[1]};
    DbsColumn *both[2] = {&columns[1], &columns[2]};
    // The columns of both in reverse order, to show whether order matters when a cached update is
    // looked up.
    DbsColumn *counters[2] = {&columns[2], &columns[1]};
    DbsTableDD dd{};
    DbsSession session{};
    DbsAttachedTable table{};
    // Taken when the fixture is constructed, before SetUp points dbs_server at static_server.
    DbsServer *saved = dbs_server;

    void SetUp() override
    {
        const char *names[] = {"numb", "text", "count"};
        const uint16_t sizes[] = {4, 20, 4};
        uint16_t offset = 0;
        for (int i = 0; i < 3; ++i) {
            std::snprintf(columns[i].name, sizeof columns[i].name, "%s", names[i]);
            columns[i].size = sizes[i];
            // Columns lie back to back: numb at 0, text at 4, count at 24, which leaves a row
            // length of 28.
            columns[i].offset = offset;
            columns[i].type = i == 1 ? DBS_T_STRING : DBS_T_LONG;
            offset = uint16_t(offset + sizes[i]);
        }
        dd.columns = columns;
        dd.column_count = dd.real_count = 3;
        dd.row_length = offset;
        table.dictionary = &dd;
        table.session = &session;
        static_server.functions.open_sql_cursor = fake_open;
        static_server.functions.exec_sql_cursor = fake_exec;
        static_server.functions.fetch_sql_cursor = fake_fetch;
        static_server.functions.close_sql_cursor = fake_close;
        static_server.functions.break_sql_cursor = fake_break;
        dbs_server = &static_server;
        opened.clear();
        calls.clear();
        processed_rows = 1;
    }
    void TearDown() override
    {
        // Must run while the fakes are still installed, because closing the cached statements
        // calls close_sql_cursor, and the next line empties the function table.
        EXPECT_EQ(dbs_close_statements(&table), 0);
        static_server.functions = DriverFunctionTable{};
        dbs_server = saved;
    }
    intptr_t id(DbsSqlStatement *s) { return reinterpret_cast<intptr_t>(s->cursor_id); }
    DbsSqlStatement *select(int32_t flags) { return get_sql_stmt(&table, key, 1, nullptr, 0, DBS_SQL_SELECT, flags); }
};

// Five shapes fill the cache with 584 as the oldest. Asking for 584 again moves it to the front,
// which leaves 840 as the one the sixth shape pushes out.
TEST_F(SqlStatements, ASixthShapeClosesTheLeastRecentlyUsed)
{
    DbsSqlStatement *s584 = select(584), *s840 = select(840), *s1672 = select(1672);
    DbsSqlStatement *ins = get_sql_stmt(&table, nullptr, 0, nullptr, 0, DBS_SQL_INSERT, 2);
    DbsSqlStatement *del = get_sql_stmt(&table, key, 1, nullptr, 0, DBS_SQL_DELETE, 8);
    ASSERT_TRUE(s584 && s840 && s1672 && ins && del);
    EXPECT_EQ(table.statement_count, 5);
    EXPECT_EQ(select(584), s584) << "a cached shape is reused";
    EXPECT_EQ(table.statements, s584) << "and becomes the most recently used";
    // Noted now because s840 must not be followed once its statement has been dropped.
    intptr_t lru = id(s840);
    calls.clear();
    DbsSqlStatement *upd = get_sql_stmt(&table, key, 1, text, 1, DBS_SQL_UPDATE, 9);
    ASSERT_TRUE(upd);
    EXPECT_EQ(table.statement_count, 5);
    // The new cursor is opened before the old one is closed.
    std::vector<std::string> want = {"open " + std::to_string(id(upd)), "close " + std::to_string(lru)};
    EXPECT_EQ(calls, want);
    // The select options: none, for update, and the reference lock.
    EXPECT_EQ(opened[id(s584)].option, 0);
    // The entry can still be read after the close, since fake_close only logs and leaves the map
    // alone.
    EXPECT_EQ(opened[lru].option, 2);
    EXPECT_EQ(opened[id(s1672)].option, 130);
    for (auto &[n, o] : opened) EXPECT_TRUE(o.reserved_zero) << "statement " << n;
    EXPECT_EQ(opened[id(ins)].values->marker, 0);
    EXPECT_EQ(opened[id(ins)].values->count, 3) << "an insert binds every real column";
    EXPECT_EQ(opened[id(upd)].values->marker, 1);
    EXPECT_EQ(opened[id(upd)].where->marker, 1);
}

// With flags 9 the set of columns decides, so a and b are one statement and c another. With flags
// 13 the columns are ignored, so the request for text gets the statement made for counters. That
// makes three statements in all.
TEST_F(SqlStatements, UpdatesShareAStatementOnlyForTheSameColumns)
{
    DbsSqlStatement *a = get_sql_stmt(&table, key, 1, both, 2, DBS_SQL_UPDATE, 9);
    DbsSqlStatement *b = get_sql_stmt(&table, key, 1, counters, 2, DBS_SQL_UPDATE, 9);
    DbsSqlStatement *c = get_sql_stmt(&table, key, 1, text, 1, DBS_SQL_UPDATE, 9);
    EXPECT_EQ(a, b) << "the same columns in another order";
    EXPECT_NE(a, c);
    // Adding to counters matches whatever the columns.
    DbsSqlStatement *add = get_sql_stmt(&table, key, 1, counters, 2, DBS_SQL_UPDATE, 13);
    EXPECT_EQ(get_sql_stmt(&table, key, 1, text, 1, DBS_SQL_UPDATE, 13), add);
    auto *e = static_cast<DbsInputBind *>(add->values->entries);
    EXPECT_EQ(e[0].operation, 17);
    EXPECT_EQ(table.statement_count, 3);
}

TEST_F(SqlStatements, ValuesArePackedInBindOrderAndAVanishedRowGives111)
{
    DbsSqlStatement *u = get_sql_stmt(&table, key, 1, both, 2, DBS_SQL_UPDATE, 9);
    ASSERT_TRUE(u);
    // The values hold only the bound columns, text (20) and count (4), so 24 bytes and not the
    // full row of 28.
    unsigned char where[4] = {0, 0, 0, 7}, values[24] = {};
    ASSERT_EQ(sql_exec_statement(u, where, values, 0), 0);
    auto *v = static_cast<DbsInputBind *>(u->values->entries);
    EXPECT_EQ(v[0].data, values);
    // The second value follows the 20 bytes of text directly; its place in the row, offset 24,
    // plays no part.
    EXPECT_EQ(v[1].data, values + 20);
    EXPECT_EQ(static_cast<DbsInputBind *>(u->where->entries)[0].data, where);
    processed_rows = 0;
    // The layer itself returned 0 here; the framework turns the count of zero rows into -1 with
    // error 111.
    EXPECT_EQ(sql_exec_statement(u, where, values, 0), -1);
    EXPECT_EQ(dbs_errno, 111);
    EXPECT_EQ(sql_break_statement(u), 0);
    EXPECT_EQ(sql_break_statement(u), 0);
    size_t breaks = 0;
    // Searching backwards from position 0 can match only at the start, so this counts the calls
    // that begin with "break ".
    for (const std::string &c : calls) breaks += c.rfind("break ", 0) == 0;
    EXPECT_EQ(breaks, 1u) << "breaking twice does nothing the second time";
}

TEST_F(SqlStatements, StatementsUsedOutOfOrderAreInternalErrors)
{
    DbsSqlStatement *s = select(584);
    ASSERT_TRUE(s);
    unsigned char row[28];
    EXPECT_EQ(sql_fetch_statement(s, row), -1);
    EXPECT_EQ(dbs_errno, 215);
    // get_sql_stmt has already opened s, so opening it again is refused.
    EXPECT_EQ(sql_open_statement(&table, s), -1);
    EXPECT_EQ(dbs_errno, 215);
    // A where part named by the flags needs columns.
    EXPECT_EQ(get_sql_stmt(&table, nullptr, 0, nullptr, 0, DBS_SQL_DELETE, 8), nullptr);
    EXPECT_EQ(dbs_errno, 215);
    // A layer without SQL cursors cannot open one.
    static_server.functions.open_sql_cursor = nullptr;
    // Flags 840 are not cached yet, so this request has to open a cursor and runs into the null
    // entry.
    EXPECT_EQ(get_sql_stmt(&table, key, 1, nullptr, 0, DBS_SQL_SELECT, 840), nullptr);
    EXPECT_EQ(dbs_errno, 215);
}

TEST_F(SqlStatements, BufferedInsertsAreFlushedBeforeTheirStatementGoes)
{
    DbsSqlStatement *ins = get_sql_stmt(&table, nullptr, 0, nullptr, 0, DBS_SQL_INSERT, 2);
    ASSERT_TRUE(ins);
    unsigned char row[28] = {};
    ASSERT_EQ(sql_exec_statement(ins, nullptr, row, DBS_SQLX_BUFFER), 0);
    // Set by hand: this bit marks the table as having buffered inserts, and the drop below must
    // find it set.
    table.sql_state |= DBS_SQL_INSERT_PENDING;
    // Four more shapes fill the cache to five and make the insert the least recently used.
    for (int32_t f : {584, 840, 1672, 320}) ASSERT_TRUE(select(f));
    intptr_t ins_id = id(ins);   // the statement itself goes with the drop
    calls.clear();
    ASSERT_TRUE(get_sql_stmt(&table, key, 1, nullptr, 0, DBS_SQL_DELETE, 8));
    ASSERT_GE(calls.size(), 4u);
    // calls[0] is the open of the new delete, as a new cursor is opened before the old one goes;
    // the end of the insert therefore starts at index 1.
    EXPECT_EQ(calls[1], "exec " + std::to_string(ins_id) + " mode 8") << "flushed before the drop";
    // The flush breaks the statement once its rows are sent; then it goes.
    EXPECT_EQ(calls[2], "break " + std::to_string(ins_id));
    EXPECT_EQ(calls[3], "close " + std::to_string(ins_id));
    EXPECT_EQ(table.sql_state & DBS_SQL_INSERT_PENDING, 0);
}

}  // namespace
