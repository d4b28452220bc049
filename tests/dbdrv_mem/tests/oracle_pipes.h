// The test driver run by hand over its named pipes with the random oracle's
// tables: a session, the tables made and filled through the driver protocol
// (table action, buffered inserts, commit), and every row of a query fetched
// to its end; dbdrv_ifx over a root's pipes the same way. The driver's further environment comes from driver_env(), run
// in the driver's process before it starts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "lib/qp/tests/qs_oracle.h"
#include "tests/dbdrv_mem/tests/driver_pipes.h"
#include "tests/support/db_root.h"
#include "tests/support/vse_root.h"

namespace oracle_pipes {

using namespace qs_oracle;

// Every row of a query over a driver's pipes, fetch after fetch, then its
// close.
inline Reply fetch_all(driver_pipes::DriverPipes &d, int32_t session, const Q &query,
                       const std::vector<OutCol> &layout)
{
    Reply r;
    Q next = query;
    for (int round = 0; round < 10000; ++round) {
        d.put(qs_test::request(r.id < 0 ? 0 : r.id, session, next));
        r.id = d.get32();
        std::string tag = d.get(1);
        if (tag.empty())
            return r;
        r.item = static_cast<unsigned char>(tag[0]);
        if (r.item == 229) {
            r.error = d.get32();
            r.message = d.text();
            break;
        }
        if (r.item != 221 && r.item != 222)
            break;
        std::string used = d.get(4), block = used;
        if (be32(used, 0)) {
            block += d.get(4);
            block += d.get(static_cast<size_t>(be32(used, 0)));
        }
        read_rows(block, 0, layout, r.rows);
        if (r.item == 222)
            break;
        next = Q().fetch().end_msg();
    }
    d.put(qs_test::request(r.id, session, Q().close({r.id}).end_msg()));
    d.get32();
    return r;
}

// dbdrv_ifx over a root's pipes, at the level INF_LEVEL1 names, with one
// session.
struct IfxPipes : driver_pipes::DriverPipes {
    int32_t session = 0;
    bool up = false;

    void open(vse_test::DbRoot &db, const char *level1)
    {
        std::string l = level1;
        start(db.root(), "dbdrv_ifx", [l] { setenv("INF_LEVEL1", l.c_str(), 1); });
        put(Q().u8(0).be16(2).text(db.user()).text("test-env").text("line").b);
        ASSERT_EQ(get(17).size(), 17u);
        put(Q().u8(13).text("test-env").be32(1).text("zz").be32(0).b);
        ASSERT_EQ(get32(), 0);
        put(Q().u8(2).text("s1").b);
        session = get32();
        ASSERT_GT(session, 0);
        ASSERT_EQ(get32(), 0);
        up = true;
    }
    void dictionary(const DdPayload &p)
    {
        put(p.request(session));
        ASSERT_EQ(get32(), 0) << p.table;
    }
    Reply run(const Q &query, const std::vector<OutCol> &layout) { return fetch_all(*this, session, query, layout); }
};

class OracleDriver : public ::testing::Test, protected driver_pipes::DriverPipes {
protected:
    vse_test::VseRoot root;
    int32_t session = 0, sequence = 0;
    Sqlite lite;
    uint32_t seed = 0;

    // The driver's environment beyond the installation root.
    virtual void driver_env() {}
    // The driver's call log, for the drivers that keep one (DBDRV_MEM_LOG).
    std::string calls_path() const { return root.path("tmp/calls"); }

    void SetUp() override
    {
        start(root, "dbdrv_mem", [this] { driver_env(); });
        put(Q().u8(0).be16(2).text("user").text("test-env").text("line").b);
        ASSERT_EQ(get(17).size(), 17u);
        put(Q().u8(13).text("test-env").be32(1).text("zz").be32(0).b);
        ASSERT_EQ(get32(), 0);
        put(Q().u8(2).text("s1").b);
        session = get32();
        ASSERT_GT(session, 0);
        ASSERT_EQ(get32(), 0);
        seed = oracle_seed();
        fill_tables(seed, lite, [this](const DdPayload &p, const std::vector<std::string> &rows) { table(p, rows); });
        // Commit: the return value and the transaction id a driver that is
        // no audit server answers -1.
        put(Q().u8(5).be32(session).be32(1).be32(0).be32(0).be32(0).b);
        ASSERT_EQ(get32(), 0);
        get32();
    }
    void TearDown() override { EXPECT_EQ(stop(), 0) << "the driver ends cleanly at the end of input"; }
    // The dictionary, the table and its rows as buffered inserts.
    void table(const DdPayload &p, const std::vector<std::string> &rows)
    {
        put(p.request(session));
        ASSERT_EQ(get32(), 0) << p.table;
        put(Q().u8(4).be32(session).text(p.table).be16(p.company).be32(4).be32(0).be32(0).b);
        get32();
        ASSERT_EQ(get32(), 0) << "create " << p.table;
        std::vector<dbs_test::UpdateRow> inserts;
        for (const std::string &r : rows) inserts.push_back({++sequence, 1, 0, r});
        std::string name = p.table;
        name.resize(8, '\0');
        put(Q().u8(11).be32(session).be16(1).raw(name).be16(p.company).raw(p.update_rows(inserts)).b);
        ASSERT_EQ(get32(), 0) << "insert into " << p.table;
    }
    // Every row of a query, fetch after fetch, then its close.
    Reply run(const Q &query, const std::vector<OutCol> &layout) { return fetch_all(*this, session, query, layout); }
    // The statement texts the driver was handed since the last call.
    std::vector<std::string> texts()
    {
        std::ifstream in(calls_path());
        std::vector<std::string> out;
        size_t n = 0;
        for (std::string line; std::getline(in, line);)
            if (line.compare(0, 9, "sql_open ") == 0 && n++ >= seen)
                out.push_back(line.substr(9));
        seen = n;
        return out;
    }
    size_t seen = 0;
};

}  // namespace oracle_pipes
