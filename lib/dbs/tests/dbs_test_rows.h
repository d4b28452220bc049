// Rows of a data set in the reduced form the fetch replies and the buffered
// updates carry, written and read here on their own so that the tests do
// not check the result sets against themselves: per row its number (32,
// from 1), then per changed column its number (16, from 1), its state byte
// and, with a value, the value (a text of type 7 as a 16-bit length and the
// text without its trailing blanks, anything else at its full size); the
// last entry has bit 0x10, and a row that changes nothing is the entry of
// column 1 with state 0x30.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/dbs/tests/dbs_test_wire.h"

namespace dbs_test {

// A column: its result-set type and its bytes (size times count).
struct RdsCol {
    int type, size;
};
// A column's value in a row: its bytes (blank-padded texts, numbers as
// stored) and its state (1 value, 2 cleared, 4 NULL, 0x40 unreferenced).
struct RdsValue {
    std::string bytes;
    int state = 1;
    bool operator==(const RdsValue &o) const { return state == o.state && (state != 1 || bytes == o.bytes); }
};

inline std::string reduced_rows(const std::vector<RdsCol> &cols, const std::vector<std::vector<RdsValue>> &rows)
{
    Wire out;
    std::vector<RdsValue> prev;
    for (size_t r = 0; r < rows.size(); ++r) {
        out.be32(static_cast<int64_t>(r + 1));
        Wire entries;
        int last = -1;
        std::vector<size_t> at;
        for (size_t c = 0; c < cols.size(); ++c) {
            RdsValue v = rows[r][c];
            if (v.state == 1)
                v.bytes.resize(static_cast<size_t>(cols[c].size), cols[c].type >= 6 ? ' ' : '\0');
            if (r > 0 && prev[c].state == v.state && (v.state != 1 || prev[c].bytes == v.bytes))
                continue;
            at.push_back(entries.b.size());
            entries.be16(static_cast<int>(c + 1)).u8(v.state);
            last = static_cast<int>(c);
            if (v.state == 1) {
                if (cols[c].type == 7) {
                    std::string t = v.bytes;
                    while (!t.empty() && t.back() == ' ') t.pop_back();
                    entries.be16(static_cast<int>(t.size())).raw(t);
                } else {
                    entries.raw(v.bytes);
                }
            }
        }
        if (last < 0) {
            out.be16(1).u8(0x30);
        } else {
            entries.b[at.back() + 2] = static_cast<char>(static_cast<unsigned char>(entries.b[at.back() + 2]) | 0x10);
            out.raw(entries.b);
        }
        prev.resize(cols.size());
        for (size_t c = 0; c < cols.size(); ++c) {
            RdsValue v = rows[r][c];
            if (v.state == 1)
                v.bytes.resize(static_cast<size_t>(cols[c].size), cols[c].type >= 6 ? ' ' : '\0');
            prev[c] = v;
        }
    }
    return out.b;
}

// All rows plain values: each row its columns' bytes.
inline std::string reduced_rows(const std::vector<RdsCol> &cols, const std::vector<std::vector<std::string>> &rows)
{
    std::vector<std::vector<RdsValue>> values;
    for (const auto &r : rows) {
        values.emplace_back();
        for (const std::string &v : r) values.back().push_back({v, 1});
    }
    return reduced_rows(cols, values);
}

// The stream form: used (32), rows (32), the bytes; used 0 alone for none.
inline std::string rds_stream(const std::string &data, size_t rows)
{
    if (data.empty())
        return Wire().be32(0).b;
    return Wire().be32(static_cast<int64_t>(data.size())).be32(static_cast<int64_t>(rows)).b + data;
}

// Reads `rows` reduced rows of the columns; false when the bytes are not
// such rows (a column number out of range, a value past the bytes, a text
// longer than its column, fewer rows or bytes left over).
inline bool read_reduced(const std::string &data, int32_t rows, const std::vector<RdsCol> &cols,
                         std::vector<std::vector<RdsValue>> &out)
{
    std::vector<RdsValue> cur(cols.size());
    size_t at = 0;
    auto need = [&](size_t n) { return at + n <= data.size(); };
    auto be = [&](size_t n) {
        uint32_t v = 0;
        for (size_t i = 0; i < n; ++i) v = v << 8 | static_cast<unsigned char>(data[at + i]);
        at += n;
        return v;
    };
    for (int32_t r = 0; r < rows; ++r) {
        if (!need(4) || be(4) != static_cast<uint32_t>(r + 1))
            return false;
        for (;;) {
            if (!need(3))
                return false;
            uint32_t c = be(2);
            int state = static_cast<unsigned char>(data[at++]);
            if (c < 1 || c > cols.size())
                return false;
            RdsValue &v = cur[c - 1];
            if (state & 0x47)
                v.state = state & 0x47;
            if (state & 0x01) {
                size_t size = static_cast<size_t>(cols[c - 1].size);
                if (cols[c - 1].type == 7) {
                    if (!need(2))
                        return false;
                    size_t n = be(2);
                    if (n > size || !need(n))
                        return false;
                    v.bytes = data.substr(at, n) + std::string(size - n, ' ');
                    at += n;
                } else {
                    if (!need(size))
                        return false;
                    v.bytes = data.substr(at, size);
                    at += size;
                }
            }
            if (state & 0x10)
                break;
        }
        out.push_back(cur);
    }
    return at == data.size();
}

}  // namespace dbs_test
