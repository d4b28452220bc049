// The for-update mark of a view's definition: a view reading a table
// selected for update ends its hint set with kind 8, alone or after the
// query's other hints, so that the driver does not read its rows ahead; a
// view of the same query over a table not selected for update, and a plain
// select, send no such mark.
#include <gtest/gtest.h>

#include <string>

#include "lib/al_1/stream.h"
#include "lib/dbc/dbc_client.h"
#include "lib/qp/qc_int.h"
#include "lib/qp/tests/qc_fixture.h"
#include "lib/qp/tests/qs_stream.h"

namespace {

using qc_test::QueryTest;
using qs_test::Q;

::testing::Environment *const installation = ::testing::AddGlobalTestEnvironment(new qc_test::Installation);

std::string hex(const std::string &b)
{
    std::string h;
    char x[4];
    for (unsigned char c : b) {
        std::snprintf(x, sizeof x, "%02x ", c);
        h += x;
    }
    return h;
}

class ForUpdateMark : public QueryTest {
protected:
    QpcDriverSession ds{};
    SqlQuery *plan(const std::string &text)
    {
        SqlQuery *q = parse(text);
        EXPECT_NE(q, nullptr) << text << qc_test::all_errors();
        if (!q) return nullptr;
        Qpc_top = q;
        q->compnr = 0;
        EXPECT_EQ(reorder_tables(q, q->matrix), 0);
        EXPECT_EQ(build_db_views(q), 0) << qc_test::all_errors();
        for (DatabaseView *v = q->db_views; v; v = v->next) v->session = &ds;
        return q;
    }
    // The definition's bytes up to and with its end tag.
    std::string definition(DatabaseView *v)
    {
        Stream *s = sopenVariableByteArray("w+", 0, 0);
        EXPECT_EQ(qpc_to_server(v, &ds, s), 0);
        sflush(s);
        unsigned char *start = nullptr;
        int length = 0;
        getByteArrayProperties(s, &start, &length);
        std::string out(reinterpret_cast<char *>(start), static_cast<size_t>(length));
        sclose(s);
        return out;
    }
    static DatabaseView *view_of(SqlQuery *q, const std::string &table)
    {
        for (DatabaseView *v = q->db_views; v; v = v->next)
            if (table == v->tables[0]->dd->name) return v;
        return nullptr;
    }
};

TEST_F(ForUpdateMark, AViewOfATableSelectedForUpdateEndsItsHintsWithKind8)
{
    struct Case {
        const char *text;
        const char *table;
        std::string hints;   // the hint set the view's definition ends with; empty: none
    };
    const Case cases[] = {
        {"select nama from tccom000 for update", "tccom000", Q().u8(186).u8(1).u8(8).end_query().b},
        {"select nama from tccom000 for update hint array size 5", "tccom000",
         Q().u8(186).u8(2).u8(3).be32(5).u8(8).end_query().b},
        {"select nama from tccom000", "tccom000", ""},
        {"select tccom000.nama, code from tccom000 for update, tcoth000 where tcoth000.numb = tccom000.numb",
         "tccom000", Q().u8(186).u8(1).u8(8).end_query().b},
        {"select tccom000.nama, code from tccom000 for update, tcoth000 where tcoth000.numb = tccom000.numb",
         "tcoth000", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.table);
        SqlQuery *q = plan(c.text);
        ASSERT_NE(q, nullptr);
        DatabaseView *v = view_of(q, c.table);
        ASSERT_NE(v, nullptr);
        std::string def = definition(v);
        size_t end = def.rfind(Q().end_query().b);
        ASSERT_NE(end, std::string::npos);
        def.resize(end + 1);
        if (c.hints.empty()) {
            EXPECT_EQ(def.find(Q().u8(186).b), std::string::npos) << hex(def);
        } else {
            ASSERT_GE(def.size(), c.hints.size());
            EXPECT_EQ(hex(def.substr(def.size() - c.hints.size())), hex(c.hints));
        }
        sql_close_all();
    }
}

}  // namespace
