// The loop tests' fixture: requests served one at a time from a byte
// array, with a driver whose code 77 fails without an error number.
// Header-only, for the framework's tests and those served with the query
// server.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/al_1/debug.h"
#include "lib/al_1/log.h"
#include "lib/al_1/tests/fork_child.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/tests/dbs_test_wire.h"

using dbs_test::Wire;

namespace {

std::string log_lines;
void keep_log(const char *text) { log_lines += text; log_lines += "\n"; }

// Code 77 fails without an error number; every other code goes to the
// framework's generic operation.
int test_exec_server(DbsServer *server, int32_t code, unsigned char **block, uint16_t *length)
{
    if (code == 77)
        return -1;
    return vdb_exec_server(server, code, block, length);
}

// Serves the requests in `bytes` and returns what was written back.
std::string serve(const std::string &bytes, int count = 1)
{
    std::string copy = bytes;
    Stream *in = sopenFixedByteArray(copy.data(), static_cast<int>(copy.size()), "r");
    Stream *out = sopenVariableByteArray("w+", 0, 0);
    for (int i = 0; i < count; ++i)
        dbs_serve_request(in, out);
    sflush(out);
    unsigned char *start = nullptr;
    int length = 0;
    getByteArrayProperties(out, &start, &length);
    std::string reply(reinterpret_cast<char *>(start), static_cast<size_t>(length));
    sclose(in);
    sclose(out);
    return reply;
}

class DbsLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        dbs_server = &static_server;
        static_server.functions.exec_server = test_exec_server;
        log_set_log_hook(keep_log);
        log_lines.clear();
    }
    void TearDown() override { log_set_log_hook(nullptr); }
};

struct SystemCase {
    const char *what;
    std::string request;
    std::string reply;
};

}  // namespace
