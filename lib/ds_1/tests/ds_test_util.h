// Helpers of the display library tests: big-endian byte builders, memory
// streams as the display streams, and a recorder of what the library reports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/al_1/stream.h"
#include "lib/ds_1/ds.h"

namespace ds_test {

// Builds wire bytes by hand.
struct Bytes {
    std::string s;
    Bytes &u8(int v) { s.push_back(char(v & 0xFF)); return *this; }
    Bytes &u16(int v) { return u8(v >> 8).u8(v); }
    Bytes &u32(int64_t v) { return u16(int(v >> 16)).u16(int(v & 0xFFFF)); }
    Bytes &raw(const std::string &t) { s += t; return *this; }
    Bytes &text(const std::string &t) { s += t; s.push_back('\0'); return *this; }
    Bytes &magic() { return u8(0x9A).u8(0xEA); }
    Bytes &header(int cls, int type, int process, int object, int count)
    {
        return magic().u16(cls).u16(type).u32(process).u32(object).u32(count);
    }
};

// What the library reported through its handlers.
struct Reports {
    std::vector<std::string> errors, reports, messages, fatals;
    std::vector<int> levels;
    bool any(const std::string &needle) const
    {
        for (const auto &e : errors)
            if (e.find(needle) != std::string::npos) return true;
        return false;
    }
};
Reports &reports();
// Installs recording handlers (and no log handler) and clears the record.
void record_reports();

// Makes a growable memory stream the output stream.
void capture_output();
// Everything written since capture_output.
std::string output();
// Makes `bytes` the input stream (kept alive by the helper).
void feed(const std::string &bytes);
// Resets the library's per-connection state between tests.
void reset_link();

}  // namespace ds_test
