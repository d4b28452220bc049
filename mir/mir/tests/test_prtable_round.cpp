// Float columns read back from the record buffer are rounded to their
// domain's decimals: the values that need no rounding take a shorter path,
// which must give exactly what the full rounding gives, for every mode and
// for values on both sides of the shortcut.
#include "mir/mir/prtable.h"

#include <cmath>
#include <cstring>
#include <random>

#include "lib/al_1/decimal.h"
#include "lib/al_1/env.h"
#include "lib/al_1/user.h"
#include "lib/qpd/qpd.h"
#include "mir/mir/tests/bi_call.h"
#include "tests/support/dd_fixture.h"

namespace {

// A float domain and field for each number of decimals and rounding mode.
[[maybe_unused]] vse_test::LocalDictionary *installation = vse_test::add_local_dictionary([] {
    std::string domains, table;
    for (int decimals : {0, 2, 3, 5})
        for (int mode : {0, 1, 2}) {
            std::string name = "trf" + std::to_string(decimals) + std::to_string(mode);
            domains += "D\n:NAME:" + name + "\n:TYPE:f\n:DIGV:9\n:DIGA:" + std::to_string(decimals) + "\n:RNNO:" +
                       std::to_string(mode) + "\n";
            table += "F\n:NAME:trflt000." + name.substr(2) + "\n:DOMA:" + name + "\n";
        }
    return vse_test::LocalDictionary::Files{{"dd/dtr.pd/dtr.pd", domains}, {"dd/dtrflt/dtrflt000", table}};
});

struct FloatRounding : bi_test::Call {
    void TearDown() override
    {
        free_all_pr_tables(&process);
        bi_test::Call::TearDown();
    }
};

TEST_F(FloatRounding, EveryValueComesBackAsTheFullRoundingGivesIt)
{
    PrTable *t = find_or_creat_pr_table(nullptr, "trflt000", 1);
    ASSERT_NE(t, nullptr);
    std::mt19937 random(61);
    std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 0.5, 0.25, 0.125, 1.005, 2.345, -2.345, 1234.5,
                                  16777216.0, 3e9, -7.0625, 0.001, 99.995, 1e-7, 123456.789};
    for (int i = 0; i < 4000; ++i) {
        values.push_back(double(int(random() % 2000000) - 1000000) / 100.0);   // two-decimal values
        values.push_back(double(int(random() % 20000)) / 8.0);                // exact binary fractions
        values.push_back(std::ldexp(double(random() % 1000000), -int(random() % 30)));
    }
    int checked = 0;
    for (double v : values) {
        std::vector<double> stored;
        for (int i = 0; i < t->table->column_count; ++i) {
            put_dval(t->columns[i], v);
            stored.push_back(get_dval(t->columns[i]));
        }
        fill_record(t);
        extract_fields(t);
        for (int i = 0; i < t->table->column_count; ++i) {
            if ((t->columns[i]->flags & SYM_KIND) != SYM_DOUBLE) continue;   // the company number
            ++checked;
            const DdDomain *d = t->table->columns[i].domain;
            ASSERT_NE(d, nullptr);
            double want = b_round(double(float(stored[size_t(i)])), d->digits_after, d->rn_number);
            double got = get_dval(t->columns[i]);
            ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0)
                << v << " decimals " << int(d->digits_after) << " mode " << int(d->rn_number) << ": " << got
                << " != " << want;
        }
    }
    EXPECT_EQ(checked, 12 * int(values.size()));
}

}  // namespace
