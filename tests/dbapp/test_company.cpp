// The VM's company-table accessor over the real database client and the
// test driver: company entries found by their key, a missing one answered
// with 111 and no message, keys cut to 30 characters, and the table opened
// again after a close on the shared transaction "vshell(main)". Beside it,
// the query callback that registers a row selected for update: the row's
// delayed-lock id goes into the table record's buffer.
#include <cstring>
#include <string>

#include "lib/al_1/hash.h"
#include "lib/al_1/mal.h"
#include "mir/mir/prtable.h"
#include "mir/mir/value.h"
#include "mir/mir/vdb_compnr.h"
#include "mir/mir/vdb_fun.h"
#include "mir/mir/vdb_sql.h"
#include "tests/dbdrv_mem/tests/mem_client_fixture.h"

namespace {

struct CompanyTable : mem_client::Fixture {
    void add_tables() override
    {
        root.write("XQ7.2/dxq.pd/dxq.pd", "D\n:NAME:xqkeyf\n:TYPE:s\n:CLEN:30\nD\n:NAME:xqvalu\n:TYPE:s\n:CLEN:40\n");
        root.write("XQ7.2/dxqadv/dxqadv999", "F\n:NAME:xqadv999.keyf\n:DOMA:xqkeyf\nF\n:NAME:xqadv999.valu\n"
                                             ":DOMA:xqvalu\nI\n:IDNO:001\n:ACTI:1\n:KEYF:xqadv999.keyf    \n");
    }
};

// Makes the table in the driver, stores one entry through the client and
// commits it.
int put_entry(int transaction, const std::string &key, const std::string &value)
{
    DdTable *t = ddtable("xqadv999");
    if (!t) return -1;
    std::string row(t->int_len + 1, '\0');
    std::string k = key + std::string(30 - key.size(), ' ');
    std::string v = value + std::string(40 - value.size(), ' ');
    std::memcpy(row.data(), k.data(), 30);
    std::memcpy(row.data() + 30, v.data(), 40);
    DbCursor *c = nullptr;
    if (vdb_open_record(&c, "xqadv999", 0, reinterpret_cast<unsigned char *>(row.data()), transaction) != 0) return -1;
    int arg = 0;
    int rc = vdb_exec_table(c, 4, &arg, 0);
    if (rc == 0) rc = vdb_exec_row(c, 22, 0, 0);
    if (rc == 0) rc = vdb_exec_db(1, transaction);
    vdb_close(c);
    return rc;
}

TEST_F(CompanyTable, EntriesAreFoundByTheirKeyAndAMissingOneIsNotShown)
{
    int rc = in_child([] {
        // The VM's shared session, started once as the VM's start does.
        int id = session_id_notrans = vdb_start_session("vshell(main)");
        CHILD_CHECK(1, id > 0);
        CHILD_CHECK(2, put_entry(id, "        comp100", "Main company") == 0);
        char *value = nullptr;
        CHILD_CHECK(3, tadv999_compnr(100, &value) == 0 && value && std::strcmp(value, "Main company") == 0);
        CHILD_CHECK(4, session_id_notrans == id);
        // A missing entry: 111, the value cleared, no message.
        value = reinterpret_cast<char *>(1);
        CHILD_CHECK(5, tadv999_compnr(200, &value) == 111 && value == nullptr);
        // A key longer than 30 characters counts by its first 30.
        std::string long_key = "        comp100" + std::string(15, ' ') + "beyond";
        CHILD_CHECK(6, tadv999_io(&value, TADV_FIND, "%s", long_key.c_str()) == 0 && value &&
                           std::strncmp(value, "Main company", 12) == 0);
        // Closed, the next call opens the table again.
        CHILD_CHECK(7, tadv999_io(nullptr, TADV_CLOSE, "") == 0);
        CHILD_CHECK(8, tadv999_compnr(100, &value) == 0 && std::strcmp(value, "Main company") == 0);
        tadv999_io(nullptr, TADV_CLOSE, "");
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages();
    EXPECT_EQ(messages().find("vdb_errno"), std::string::npos) << messages();
}

TEST_F(CompanyTable, ARowSelectedForUpdateGetsItsDelayedLockInTheRecord)
{
    int rc = in_child([] {
        int id = vdb_start_session("forupdate");
        CHILD_CHECK(1, id > 0);
        // A 4GL process working in that transaction, in company 1.
        static ProcessHeader p{};
        static VmValueCell sample{};
        p.pid = 3;
        p.memory_id = mal_reserve_id(0, 16384);
        p.db_session = id;
        p.company = 1;
        p.cpu.symbol_hash = creat_hash_tbl(&sample, &sample.hash_link, &sample.name, 31, HASH_KEY_POINTER, nullptr);
        _cpu.symbol_hash = p.cpu.symbol_hash;
        proces_header = &p;
        PrTable *entry = find_or_creat_pr_table(&p, "tccom000", 1);
        CHILD_CHECK(2, entry && !entry->cursor);
        const DdTable *t = entry->table;
        std::string row = mem_client::row_of(t, 5, "five");
        put_compnr_in_row(t, reinterpret_cast<unsigned char *>(row.data()), 1);
        int32_t first = mir_sql_for_update(entry, reinterpret_cast<unsigned char *>(row.data()), 0, 0);
        CHILD_CHECK(3, first > 0 && entry->cursor);
        CHILD_CHECK(4, get_dlock_from_row(t, entry->record) == first);
        std::string other = mem_client::row_of(t, 6, "six");
        put_compnr_in_row(t, reinterpret_cast<unsigned char *>(other.data()), 1);
        int32_t second = mir_sql_for_update(entry, reinterpret_cast<unsigned char *>(other.data()), 0, 0);
        CHILD_CHECK(5, second > 0 && second != first && get_dlock_from_row(t, entry->record) == second);
        CHILD_CHECK(6, mir_sql_for_update(nullptr, reinterpret_cast<unsigned char *>(row.data()), 0, 0) == -1);
        free_all_pr_tables(&p);
        proces_header = nullptr;
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages();
}

}  // namespace
