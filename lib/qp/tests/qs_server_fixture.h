// The in-process driver the query-server tests run against: the framework's
// static server with plain properties (strings and raw columns of up to 255
// bytes, 1000 columns, arrays as separate columns, "_._" separators, the
// client's float format 2), no company map, an empty dictionary list and
// the operator table; then a session of the given name.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "lib/compnr/compnr.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_session.h"
#include "lib/qp/qs.h"

namespace qs_test {

inline void reset_server()
{
    dbs_server = &static_server;
    DbsDriverProperties &p = static_server.properties;
    p = DbsDriverProperties{};
    p.max_string_length = 255;
    p.max_raw_length = 255;
    p.max_columns = 1000;
    p.array_mode = 2;
    std::memcpy(p.separators, "_._", 3);
    static_server.client_float_format = 2;
    compnrSetList(nullptr);
    dbs_create_dd_hash_list();
    qp_define_oper();
    QP_DBG = 0;
}

// Attaches a session; its id, or 0 (with a test failure) when refused.
inline int32_t attach_session(const char *name)
{
    DbRequest r = {};
    std::strncpy(r.session_name, name, sizeof r.session_name - 1);
    EXPECT_EQ(dbs_attach_session(&r), 0);
    dbs_errno = 0;
    return r.session_id;
}

}  // namespace qs_test
