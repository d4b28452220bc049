// A driver dictionary made by hand for the Informix layer's tests: one
// column of every driver type, a unique index 1, an index 2 with
// duplicates (made unique by index 1's column) and an index 3 stored as
// one hash column, completed by the layer's map_column and handle_ddinfo.
#pragma once

#include <cstring>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "lib/al_1/mal.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/qdb/qdb_info.h"
#include "servers/INFORMIX_1/inf.h"
#include "servers/INFORMIX_1/inf_later.h"
#include "servers/INFORMIX_1/inf_map.h"

namespace inf_test {

struct ColumnSpec {
    const char *name;
    uint8_t type;
    uint16_t size;
};

// Row layout: the columns one after another in the driver row.
inline const ColumnSpec every_type[] = {
    {"cb", DBS_T_BYTE, 1},   {"cs", DBS_T_SHORT, 2},   {"cl", DBS_T_LONG, 4}, {"cf", DBS_T_FLOAT, 4},
    {"cd", DBS_T_DOUBLE, 8}, {"cstr", DBS_T_STRING, 8}, {"cdt", DBS_T_DATE, 4}, {"craw", DBS_T_RAW, 4},
    {"cmb", DBS_T_ZSTRING, 6}, {"ctm", DBS_T_TIME, 4},
};

class Table {
public:
    // real: the real columns; hash: whether index 3 is stored as one hash column.
    Table(const char *owner, const char *table, int company, std::vector<ColumnSpec> real = {std::begin(every_type), std::end(every_type)},
          bool hash = true)
    {
        std::memset(&dd, 0, sizeof dd);
        if (!dbs_server->mal_id)
            dbs_server->mal_id = mal_reserve_id(0, 32768);
        dd.mal_id = dbs_server->mal_id;
        std::snprintf(dd.table, sizeof dd.table, "%s", table);
        owner_ = owner;
        dd.owner = owner_.data();
        dd.physical_company = static_cast<int16_t>(company);
        columns.resize(real.size() + (hash ? 1 : 0));
        uint16_t offset = 0;
        for (size_t i = 0; i < real.size(); ++i) {
            DbsColumn &c = columns[i];
            std::snprintf(c.name, sizeof c.name, "%s", real[i].name);
            c.dbms_name = c.name;
            c.type = real[i].type;
            c.size = real[i].size;
            c.offset = offset;
            c.flags = DBS_C_BASE;
            offset = static_cast<uint16_t>(offset + c.size);
        }
        dd.row_length = offset;
        if (hash) {
            DbsColumn &h = columns.back();
            std::snprintf(h.name, sizeof h.name, "hash3");
            h.dbms_name = h.name;
            h.type = DBS_T_RAW;
            h.size = 12;   // the raw key of a string of 8 and a date
            h.flags = DBS_C_HASH;
            h.element = 3;
        }
        dd.columns = columns.data();
        dd.column_count = static_cast<uint16_t>(columns.size());
        dd.real_count = static_cast<uint16_t>(real.size());
        dd.hash_count = hash ? 1 : 0;
        // index 1 unique on the long column, 2 on short and string with
        // duplicates, 3 hashed over string and date.
        part1 = {col("cl")};
        part2 = {col("cs"), col("cstr")};
        part3 = {col("cstr"), col("cdt")};
        unique2 = {col("cl")};
        std::erase(unique2, nullptr);
        uinfo.columns = unique2.data();
        uinfo.count = static_cast<int32_t>(unique2.size());
        hinfo.hash_column = hash ? &columns.back() : nullptr;
        hinfo.key_hash_size = 12;
        dbs_server->properties.idxopt_info = inf_idxopt_question;
        indexes.resize(hash ? 3 : 2);
        set_index(indexes[0], 1, part1, false, 0);
        set_index(indexes[1], 2, part2, true, 0);
        indexes[1].key_info = &uinfo;
        if (hash) {
            set_index(indexes[2], 3, part3, false, 1);
            indexes[2].key_info = &hinfo;
        }
        dd.indexes = indexes.data();
        dd.index_count = static_cast<uint16_t>(indexes.size());
    }
    Table(const Table &) = delete;

    // The layer's completion, as the framework asks for it.
    int complete()
    {
        for (DbsColumn &c : columns)
            if (inf_map_column(nullptr, &c, nullptr) < 0)
                return -1;
        return inf_handle_ddinfo(nullptr, &dd, nullptr);
    }

    DbsColumn *col(const char *name)
    {
        for (DbsColumn &c : columns)
            if (std::strcmp(c.name, name) == 0)
                return &c;
        return nullptr;
    }
    DbsIndex *index(int number) { return search_index(&dd, number); }
    // Index 3 with duplicates: its hash column holds the key's 12 bytes and
    // then the primary key's (a long: 5). Before complete().
    void hash_with_duplicates()
    {
        DbsIndex *x = index(3);
        x->duplicates = 1;
        hinfo.primary_parts = part1.data();
        hinfo.primary_part_count = static_cast<int32_t>(part1.size());
        hinfo.primary_hash_size = 5;
        columns.back().size = static_cast<uint16_t>(hinfo.key_hash_size + hinfo.primary_hash_size);
    }
    // Gives an index other key columns.
    void set_parts(int number, std::initializer_list<const char *> names, bool duplicates)
    {
        auto &v = extra_.emplace_back();
        for (const char *n : names)
            v.push_back(col(n));
        DbsIndex *x = index(number);
        x->parts = v.data();
        x->part_count = static_cast<uint16_t>(v.size());
        x->duplicates = duplicates ? 1 : 0;
    }

    DbsTableDD dd;
    std::vector<DbsColumn> columns;
    std::vector<DbsIndex> indexes;

private:
    static void set_index(DbsIndex &x, int number, std::vector<DbsColumn *> &parts, bool duplicates, uint32_t options)
    {
        std::erase(parts, nullptr);   // a table without the column of a default index
        std::memset(&x, 0, sizeof x);
        x.number = static_cast<uint8_t>(number);
        x.parts = parts.data();
        x.part_count = static_cast<uint16_t>(parts.size());
        x.duplicates = duplicates ? 1 : 0;
        x.status = 1;
        x.options = options;
    }
    std::string owner_;
    std::vector<DbsColumn *> part1, part2, part3, unique2;
    std::deque<std::vector<DbsColumn *>> extra_;
    DbsUniqueInfo uinfo{};
    DbsHashInfo hinfo{};
};

}  // namespace inf_test
