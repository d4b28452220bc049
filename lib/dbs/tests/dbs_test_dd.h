// A DD_INFO_TABLE payload built field by field for the driver's tests: the
// table's columns, combined columns, indexes, relations, references and
// reference-counter entries, written exactly as the client writes them.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/stream.h"
#include "lib/dbs/dbs_session.h"
#include "lib/dbs/tests/dbs_test_rows.h"
#include "lib/dbs/tests/dbs_test_wire.h"

namespace dbs_test {

// The properties the dictionary tests' driver declares: strings of up to 10
// and raw values of up to 100 bytes, 1000 columns, arrays in mode 2, "_._"
// as separators, and idxopt for what an index's options mean.
inline void driver_properties(DbsDriverProperties &p, int (*idxopt)(uint32_t options, int query))
{
    p = DbsDriverProperties{};
    p.max_string_length = 10;
    p.max_raw_length = 100;
    p.max_columns = 1000;
    p.array_mode = 2;
    std::memcpy(p.separators, "_._", 3);
    p.idxopt_info = idxopt;
}

struct DdCol {
    std::string name;
    int size, offset, type, flags = 0, depth = 0, before = 0, after = 0;
};
struct DdIndex {
    int number, duplicates, active;
    std::vector<int> parts;
};
struct DdCombined {
    std::string name;
    std::vector<int> parts;
};

// One buffered row action: its header and the table's row image.
struct UpdateRow {
    int32_t sequence, action, flags;
    std::string row;
};

struct DdPayload {
    std::string table;
    int company = 1;
    std::vector<DdCol> columns;
    std::vector<DdCombined> combined;
    std::vector<DdIndex> indexes;
    std::vector<int> relations;       // the words as sent
    // Tables referencing this one: the referencing column "table.column"
    // and the reference's modes.
    std::vector<std::pair<std::string, int>> to_refs;
    // References of this table: its column, the referenced key
    // "table.column" and the modes.
    struct FromRef {
        std::string column, referenced;
        int mode;
    };
    std::vector<FromRef> from_refs;
    int flags = 0;
    std::string raw_name;             // when set: the 9 name bytes as they are

    // Columns one behind the other from offset 0.
    DdPayload &col(const std::string &name, int size, int type, int flags = 0, int depth = 0)
    {
        int offset = 0;
        for (const DdCol &c : columns) offset = std::max(offset, c.offset + c.size);
        columns.push_back(DdCol{name, size, offset, type, flags, depth});
        return *this;
    }
    DdPayload &index(int number, int duplicates, std::vector<int> parts, int active = 1)
    {
        indexes.push_back(DdIndex{number, duplicates, active, std::move(parts)});
        return *this;
    }
    int row_length() const
    {
        int n = 0;
        for (const DdCol &c : columns) n = std::max(n, c.offset + c.size);
        return n;
    }

    // The bytes after the type byte and the session id.
    std::string body() const
    {
        Wire w;
        if (!raw_name.empty()) {
            w.raw(raw_name);
        } else {
            std::string n = table;
            n.resize(9, '\0');
            w.raw(n);
        }
        w.be16(static_cast<int>(columns.size())).be16(static_cast<int>(combined.size()))
            .be16(static_cast<int>(indexes.size())).be16(static_cast<int>(relations.size())).be16(company)
            .be16(static_cast<int>(to_refs.size())).be16(static_cast<int>(from_refs.size())).be16(flags);
        for (const DdCol &c : columns)
            w.text(c.name).be16(c.size).be16(c.offset).u8(c.type).u8(c.flags).u8(c.depth).u8(c.before).u8(c.after);
        for (const DdCombined &m : combined) {
            w.text(m.name).be16(static_cast<int>(m.parts.size()));
            for (int p : m.parts) w.be16(p);
        }
        for (const DdIndex &x : indexes) {
            w.u8(x.number).u8(x.duplicates).u8(x.active).be16(static_cast<int>(x.parts.size()));
            for (int p : x.parts) w.be16(p);
        }
        for (int r : relations) w.be16(r);
        for (const auto &r : to_refs) w.text(r.first).be16(r.second);
        for (const FromRef &f : from_refs) w.text(f.column).text(f.referenced).be16(f.mode);
        return w.b;
    }
    std::string request(int session_id) const { return Wire().u8(8).be32(session_id).b + body(); }

    // The columns of the table's buffered row actions: three longs
    // (sequence, action, flags), then every column in row order as a
    // result set keeps it.
    std::vector<RdsCol> update_columns() const
    {
        std::vector<RdsCol> cols(3, RdsCol{3, 4});
        for (const DdCol &c : columns) {
            int type;
            switch (c.type) {
            case 1: case 11: type = 1; break;
            case 2: type = 2; break;
            case 4: type = 4; break;
            case 5: type = 5; break;
            case 6: case 14: type = c.depth <= 1 && c.size > 8 ? 7 : 6; break;
            case 13: type = 6; break;   // raw bytes in the driver's request
            default: type = 3; break;
            }
            cols.push_back({type, c.size});
        }
        return cols;
    }
    // Buffered row actions in the stream form EXE_UPDATE carries them:
    // reduced records of the header and the row image's columns.
    std::string update_rows(const std::vector<UpdateRow> &rows) const
    {
        std::vector<std::vector<std::string>> records;
        for (const UpdateRow &r : rows) {
            std::vector<std::string> rec = {Wire().be32(r.sequence).b, Wire().be32(r.action).b, Wire().be32(r.flags).b};
            for (const DdCol &c : columns) {
                std::string v = r.row.size() >= static_cast<size_t>(c.offset) ? r.row.substr(static_cast<size_t>(c.offset),
                                                                                              static_cast<size_t>(c.size))
                                                                              : std::string();
                v.resize(static_cast<size_t>(c.size), '\0');
                rec.push_back(v);
            }
            records.push_back(rec);
        }
        return rds_stream(reduced_rows(update_columns(), records), rows.size());
    }
    // Hands the payload to the driver's dictionary reader in this process,
    // as the request loop does with a DD_INFO_TABLE request; the reader's result.
    int read_in_process(int session_id) const
    {
        std::string bytes = request(session_id).substr(1);
        Stream *s = sopenFixedByteArray(bytes.data(), static_cast<int>(bytes.size()), "r");
        DbRequest r = {};
        int rc = server_get_commu_ddinfo(&r, s);
        sclose(s);
        return rc;
    }
};

}  // namespace dbs_test
