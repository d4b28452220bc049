// Query streams for the query server's tests, written item by item the way
// a client writes them: the request framing of type 10, the sections of a
// query definition, condition lists and operands, variable values, and the
// reply items read back.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lib/dbs/tests/dbs_test_rows.h"

namespace qs_test {

// Bytes of a query stream, most significant byte first.
struct Q {
    std::string b;
    Q &u8(int v) { b.push_back(static_cast<char>(v & 0xff)); return *this; }
    Q &be16(int v) { return u8(v >> 8).u8(v); }
    Q &be32(int64_t v)
    {
        return u8(static_cast<int>(v >> 24)).u8(static_cast<int>(v >> 16)).u8(static_cast<int>(v >> 8)).u8(static_cast<int>(v));
    }
    Q &text(const std::string &t) { b += t; b.push_back('\0'); return *this; }
    Q &raw(const std::string &t) { b += t; return *this; }
    Q &add(const Q &other) { b += other.b; return *this; }

    // ------------------------------------------------ request items
    Q &select() { return u8(200); }
    Q &del() { return u8(212); }
    Q &update() { return u8(213); }
    Q &fetch() { return u8(203); }
    Q &exec() { return u8(214); }
    Q &end_msg() { return u8(206); }
    Q &prepared() { return u8(209); }
    Q &nr_rows(int n) { return u8(208).be32(n); }
    Q &compnr(int c) { return u8(207).be16(c); }
    Q &timeout(int s) { return u8(215).be32(s); }
    Q &close(const std::vector<int32_t> &ids) { u8(205).be32(static_cast<int64_t>(ids.size())); for (int32_t i : ids) be32(i); return *this; }
    Q &brk(const std::vector<int32_t> &ids) { u8(204).be32(static_cast<int64_t>(ids.size())); for (int32_t i : ids) be32(i); return *this; }
    Q &allowed(const std::vector<int> &companies)
    {
        u8(211).be16(static_cast<int>(companies.size()));
        for (int c : companies) be16(c);
        return *this;
    }
    // Host-variable values: slot, kind tag and value are written by the caller.
    Q &hvars(int count) { return u8(201).u8(count); }
    Q &subq_result(int count) { return u8(210).u8(count); }
    // Input rows: the stream form of a set of `rows` rows of `row_size` bytes.
    Q &incol_rows(const std::string &bytes, int rows) { return u8(202).be32(static_cast<int64_t>(bytes.size())).be32(rows).raw(bytes); }

    // ------------------------------------------------ sections
    Q &tables(int company, const std::vector<std::string> &names)
    {
        u8(170).be16(company).u8(static_cast<int>(names.size()));
        for (size_t i = 0; i < names.size(); ++i) {
            std::string n = names[i];
            n.resize(8, '\0');
            raw(n).u8(static_cast<int>(i + 1));
        }
        return *this;
    }
    Q &query_tbl(const std::vector<int> &indexes)
    {
        u8(179).u8(static_cast<int>(indexes.size()));
        for (int i : indexes) u8(i);
        return *this;
    }
    struct Out { int kind, table; std::string name; int type, size, count; };
    Q &outcols(const std::vector<Out> &cols)
    {
        u8(171).be16(static_cast<int>(cols.size()));
        for (const Out &c : cols) u8(c.kind).u8(c.table).text(c.name).be16(0).u8(c.type).be16(c.size).be16(c.count);
        return *this;
    }
    struct In { int number, type, size, count; };
    Q &incols(const std::vector<In> &cols)
    {
        u8(172).be16(static_cast<int>(cols.size()));
        for (const In &c : cols) be16(c.number).u8(c.type).be16(c.size).be16(c.count);
        return *this;
    }
    Q &hostvars(int n) { return u8(175).u8(n); }
    Q &subq_vars(int n) { return u8(182).u8(n); }
    Q &rds_full(int n) { return u8(185).be32(n); }
    Q &qid(int n) { return u8(183).be32(n); }
    Q &where() { return u8(173); }
    Q &group_by(const std::vector<int> &numbers)
    {
        u8(177).u8(static_cast<int>(numbers.size()));
        for (int n : numbers) be16(n);
        return *this;
    }
    Q &having() { return u8(174); }
    Q &order_by(const std::vector<std::pair<int, int>> &entries)
    {
        u8(176).u8(static_cast<int>(entries.size()));
        for (auto &e : entries) be16(e.first).u8(e.second);
        return *this;
    }
    Q &end_query() { return u8(178); }

    // ------------------------------------------------ conditions
    Q &op(int code) { return u8(code); }
    Q &and_() { return u8(161); }
    Q &or_() { return u8(160); }
    Q &end_list() { return u8(166); }
    Q &end_expr() { return u8(164); }

    // ------------------------------------------------ operands
    Q &str(const std::string &s) { return u8(33).text(s); }
    Q &lng(int32_t v) { return u8(34).be32(v); }
    Q &dbl(double v, int digits = 2, int rounding = 1)
    {
        unsigned char bytes[8];
        std::memcpy(bytes, &v, 8);   // the driver's own format: this host's order
        u8(35);
        b.append(reinterpret_cast<char *>(bytes), 8);
        return u8(digits).u8(rounding);
    }
    Q &col(int table, const std::string &name) { return u8(40).u8(table).text(name); }
    // A group's aggregate in HAVING: kind 7 (COUNT(*), no column) or the
    // function number as in the output columns.
    Q &aggregate(int table, const std::string &name, int kind) { return u8(42).u8(table).text(name).u8(kind); }
    Q &hostvar(int slot) { return u8(43).u8(slot); }
    Q &compnr_tbl(int table) { return u8(46).u8(table); }
    Q &compnr_oper() { return u8(47); }
    // A subquery header; its query definition follows.
    Q &subquery(int kind, int table = -1, const std::string &name = "")
    {
        u8(48).u8(kind);
        if (kind != 7 && kind != 10) u8(table).text(name);
        return *this;
    }
    // A set of fixed-size elements (`type` a result-set column type).
    Q &set(int type, int size, const std::vector<std::string> &elements)
    {
        u8(36).u8(type).be16(size).be32(0);
        std::string bytes;
        for (std::string e : elements) {
            e.resize(static_cast<size_t>(size), type == 6 ? ' ' : '\0');
            bytes += e;
        }
        return be32(static_cast<int64_t>(bytes.size())).be32(static_cast<int64_t>(elements.size())).raw(bytes);
    }
    Q &range() { return u8(156); }
    Q &incol(int n) { return u8(165).be16(n); }
};

// Reduced rows of replies and buffered updates (lib/dbs/tests).
using dbs_test::RdsCol;
using dbs_test::RdsValue;
using dbs_test::reduced_rows;
using dbs_test::rds_stream;
using dbs_test::read_reduced;

// The bytes of request type 10.
inline std::string request(int32_t id, int32_t session, const Q &items)
{
    return Q().u8(10).be32(id).be32(session).b + items.b;
}

// Reads a reply: the id, then the items.
struct Reply {
    const std::string &b;
    size_t at = 0;
    bool ok = true;
    int u8() { if (at >= b.size()) { ok = false; return -1; } return static_cast<unsigned char>(b[at++]); }
    int32_t be32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint32_t>(u8() & 0xff);
        return static_cast<int32_t>(v);
    }
    std::string text()
    {
        std::string t;
        for (int c; (c = u8()) > 0;) t.push_back(static_cast<char>(c));
        return t;
    }
    bool done() const { return at == b.size(); }
};

// Whether bytes are one reply of type 10: the id, then no item or one item
// with exactly its fields. `item` gets the item's tag (-1 for none) and
// `error` the number of an error item.
inline bool well_formed(const std::string &bytes, int *item = nullptr, int32_t *error = nullptr)
{
    Reply r{bytes};
    r.be32();
    if (!r.ok)
        return false;
    int tag = r.done() ? -1 : r.u8();
    if (item)
        *item = tag;
    switch (tag) {
    case -1: case 223: break;
    case 220: {
        int32_t n = r.be32();
        if (n < 0 || static_cast<size_t>(n) * 10 != bytes.size() - r.at)
            return false;
        r.at = bytes.size();
        break;
    }
    case 221: case 222: {
        uint32_t used = static_cast<uint32_t>(r.be32());
        if (used) {
            r.be32();
            if (bytes.size() - r.at != used)
                return false;
            r.at = bytes.size();
        }
        break;
    }
    case 229: {
        int32_t e = r.be32();
        if (error)
            *error = e;
        r.text();
        break;
    }
    default: return false;
    }
    return r.ok && r.done();
}

}  // namespace qs_test
