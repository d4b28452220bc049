// What the embedded-SQL tests share: a throw-away installation root, host
// variables in a descriptor, and a connection opened and closed by the test.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/esql/esql.h"
#include "tests/support/vse_root.h"

// A descriptor whose variables own their buffers.
class Desc {
public:
    Desc &add(int16_t type, int32_t len)
    {
        // Eight zero bytes follow the declared length, so a string variable filled to its full
        // length still ends in a zero.
        buffers_.emplace_back(size_t(len > 0 ? len : 1) + 8, '\0');
        inds_.push_back(0);
        sqlvar_struct v{};
        v.sqltype = type;
        v.sqllen = len;
        v.sqldata = buffers_.back().data();
        vars_.push_back(v);
        relink();
        return *this;
    }
    Desc &shorts() { return add(ESQL_SHORT, 2); }
    Desc &longs() { return add(ESQL_LONG, 4); }
    Desc &doubles() { return add(ESQL_DOUBLE, 8); }
    Desc &text(int32_t len) { return add(ESQL_STRING, len); }
    Desc &fixed(int32_t len) { return add(ESQL_FIXCHAR, len); }

    // Setting a value clears the indicator, so set_null has to come after the setter, not before
    // it.
    void set_long(int i, int32_t v) { memcpy(vars_[i].sqldata, &v, sizeof v), inds_[i] = 0; }
    void set_short(int i, int16_t v) { memcpy(vars_[i].sqldata, &v, sizeof v), inds_[i] = 0; }
    void set_double(int i, double v) { memcpy(vars_[i].sqldata, &v, sizeof v), inds_[i] = 0; }
    void set_text(int i, const std::string &s)
    {
        // A fixed-length variable is padded with blanks, others with zeros; text beyond sqllen is
        // cut.
        memset(vars_[i].sqldata, vars_[i].sqltype == ESQL_FIXCHAR ? ' ' : 0, size_t(vars_[i].sqllen));
        memcpy(vars_[i].sqldata, s.data(), std::min(s.size(), size_t(vars_[i].sqllen)));
        inds_[i] = 0;
    }
    void set_null(int i) { inds_[i] = -1; }

    int32_t get_long(int i) const { int32_t v; memcpy(&v, vars_[i].sqldata, sizeof v); return v; }
    int16_t get_short(int i) const { int16_t v; memcpy(&v, vars_[i].sqldata, sizeof v); return v; }
    double get_double(int i) const { double v; memcpy(&v, vars_[i].sqldata, sizeof v); return v; }
    std::string get_text(int i) const
    {
        if (vars_[i].sqltype == ESQL_FIXCHAR) return std::string(vars_[i].sqldata, size_t(vars_[i].sqllen));
        return std::string(vars_[i].sqldata);
    }
    bool is_null(int i) const { return inds_[i] == -1; }
    // Besides -1 for null, the indicator can hold the full length of a value that was cut on
    // fetch.
    int16_t ind(int i) const { return inds_[i]; }

    // The pointer lasts as long as this object, but sqlvar inside it may move with the next add.
    sqlda *get() { return &da_; }

private:
    // Growing vars_ can move its elements, so the descriptor is pointed at them anew after each
    // add.
    void relink()
    {
        for (size_t i = 0; i < vars_.size(); i++) vars_[i].sqlind = &inds_[i];
        da_.sqld = int16_t(vars_.size());
        da_.sqlvar = vars_.data();
    }
    // A deque leaves its elements in place when one is added at the end. That matters because
    // sqldata and sqlind point into these two.
    std::deque<std::string> buffers_;
    std::deque<int16_t> inds_;
    std::vector<sqlvar_struct> vars_;
    sqlda da_{};
};

class EsqlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A setting left in the environment would inject failures into the test, so it is cleared
        // before the switches are read.
        unsetenv("ESQL_STANDIN");
        esql_reload_switches();
        ASSERT_EQ(esql_create_database("stores"), 0) << sqlca.sqlerrm;
        ASSERT_EQ(esql_connect("stores", "conn_1", "grp", "secret"), 0) << sqlca.sqlerrm;
    }
    void TearDown() override
    {
        // Results are ignored, as a test may not have opened these names. The connections close
        // here, before the root member is destroyed.
        for (const char *c : {"conn_1", "conn_2", "conn_3"}) esql_disconnect(c);
        unsetenv("ESQL_STANDIN");
        esql_reload_switches();
    }
    // EXECUTE IMMEDIATE that must work.
    void run(const char *sql) { ASSERT_EQ(esql_execute_immediate(sql), 0) << sql << ": " << sqlca.sqlerrm; }

    vse_test::VseRoot root;
};
