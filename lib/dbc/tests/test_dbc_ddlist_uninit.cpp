// The dictionary debug listing of a process whose dictionary was never set
// up: the first header only.
#include <gtest/gtest.h>

#include <string>

#include "lib/dbc/dbc_ddlist.h"

namespace {

std::string listing;
void keep(const char *text) { listing += text; }

TEST(DbcDdListUninitialised, OnlyTheFirstHeader)
{
    dict_debug(keep);
    EXPECT_EQ(listing, "DD description\n");
}

}  // namespace
