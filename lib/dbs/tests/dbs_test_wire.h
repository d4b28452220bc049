// Helpers of the driver framework's tests: request bytes built field by
// field, byte-array streams, and a test DBMS layer whose exec_server slot
// can be told to fail.
#pragma once

#include <cstdint>
#include <string>

#include "headers/dbs_commu.h"
#include "lib/al_1/stream.h"

namespace dbs_test {

// Bytes on the wire, built most significant byte first.
struct Wire {
    std::string b;
    Wire &u8(int v) { b.push_back(static_cast<char>(v & 0xff)); return *this; }
    Wire &be16(int v) { return u8(v >> 8).u8(v); }
    Wire &be32(int64_t v) { return u8(static_cast<int>(v >> 24)).u8(static_cast<int>(v >> 16)).u8(static_cast<int>(v >> 8)).u8(static_cast<int>(v)); }
    Wire &text(const std::string &t) { b += t; b.push_back('\0'); return *this; }
    Wire &raw(const std::string &t) { b += t; return *this; }
    Wire &fill(size_t n, char c) { b.append(n, c); return *this; }
    Wire &missing(const char *table, int company)
    {
        std::string name(table);
        name.resize(8, '\0');
        return raw(name).be16(company);
    }
};

// What a marshalling function writes.
inline std::string written(DbCommuFunction f, DbRequest *r)
{
    Stream *s = sopenVariableByteArray("w+", 0, 0);
    f(r, s);
    sflush(s);
    unsigned char *start = nullptr;
    int length = 0;
    getByteArrayProperties(s, &start, &length);
    std::string out(reinterpret_cast<char *>(start), static_cast<size_t>(length));
    sclose(s);
    return out;
}

// Runs a reading function on bytes; returns the bytes it left unread.
inline std::string fed(DbCommuFunction f, DbRequest *r, const std::string &bytes)
{
    std::string copy = bytes;
    Stream *s = sopenFixedByteArray(copy.data(), static_cast<int>(copy.size()), "r");
    f(r, s);
    std::string rest;
    for (int c; (c = sgetc(s)) >= 0;)
        rest.push_back(static_cast<char>(c));
    sclose(s);
    return rest;
}

}  // namespace dbs_test
