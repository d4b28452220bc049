// input.field with the display server's own field editor: the server
// answers each FieldInput with a text and a return value. An answer ended
// normally (-fieldreturn 0) is converted and stored (a price typed in cents
// becomes 12.5), a text that does not convert keeps the user in the field
// until the next answer does; an answer ended by a key (the server's
// default, 13) stores nothing and gives the key in last.input.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "lib/ds_1/ds_wire.h"
#include "mir/ds_link/ds_dispatch.h"
#include "tests/forms/session.h"

namespace {

using form_gen::Field;

void write_form(vse_test::VseRoot &root)
{
    root.write("lib/fd6.2.std", "*:" + root.root() + "/dd\n");
    form_gen::FormFile f;
    f.rows = 6;
    f.columns = 40;
    f.positions = {{1, 1}};
    f.fields = {
        Field{.row = 1, .column = 10, .name = "amount", .type_letter = 'l', .digv = 6, .echo = 1, .seqnr = 1},
        Field{.row = 2, .column = 10, .name = "price", .type_letter = 'd', .adju = 'r', .digv = 8, .echo = 1,
              .seqnr = 2, .divisor = "100", .diga = 2},
    };
    root.write(form_gen::form_path("dd", "ftpansw1"), f.bytes(false));
}

struct Case {
    const char *field_return;
    const char *script;     // the texts of the answers, in order
    const char *expected;   // what the session reports
};

const Case cases[] = {
    {"0", "at start field \"42\"\nat start field \"1250\"\n",
     "amount 0 42 last 0\nprice 0 12.50 last 0\nrequests 2\n"},
    // "12.345" has three decimals: the user stays in the field, and the
    // next answer is taken.
    {"0", "at start field \"7\"\nat start field \"12.345\"\nat start field \"3.5\"\n",
     "amount 0 7 last 0\nprice 0 3.50 last 0\nrequests 3\n"},
    {"13", "at start field \"42\"\nat start field \"1250\"\n",
     "amount 0 5 last 13\nprice 0 1.25 last 13\nrequests 2\n"},
};

TEST(FieldAnswers, AnAnswerEndedNormallyIsConvertedAndStoredOneEndedByAKeyIsNot)
{
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string("-fieldreturn ") + k.field_return + "\n" + k.script);
        vse_test::VseRoot root;
        write_form(root);
        root.write("script", k.script);
        std::string results = root.path("results");
        int status = forms_test::run_session(
            root,
            {"-manual", "-fieldedit", "-fieldreturn", k.field_return, "-script", root.path("script"), "-log",
             root.path("server.log")},
            [&](forms_test::Caller &c, ProcessHeader *p) {
                VmValueCell *amount = c.lng(5);
                amount->name = "amount";
                hash_link(_cpu.symbol_hash, amount);
                VmValueCell *price = c.cell(SYM_DOUBLE);
                price->value.d = 1.25;
                price->name = "price";
                hash_link(_cpu.symbol_hash, price);
                VmValueCell *record = c.cell(SYM_LONG | SYM_ARRAY);
                record->dims = 1;
                int32_t counts[1] = {12};
                pre_load_array(record, counts);
                static int32_t event[12];
                record->value.p.data = reinterpret_cast<char *>(event);
                record->data_end = record->value.p.data + sizeof event;
                std::string out;
                std::string forms = std::string("xxtpansw1") + std::string(7, ' ') + "00";
                frm_create_session_forms(p, forms.c_str(), 0);
                c.call("read.form");
                c.call("form.control", {c.lng(1)});
                for (int seq : {1, 2}) {
                    c.call("form.control", {c.lng(10), c.lng(seq)});
                    int r = -100;
                    // The call is repeated while the process waits for the
                    // answer, as the scheduler repeats it.
                    for (int i = 0; i < 5000 && r == -100; ++i) {
                        _cpu.status &= ~CPU_REPEAT;
                        r = c.call("input.field", {record});
                        if (!(_cpu.status & CPU_REPEAT)) break;
                        r = -100;
                        DsSomeThingPending(50);
                        DsReadInput();
                    }
                    char line[96];
                    if (seq == 1)
                        std::snprintf(line, sizeof line, "amount %d %d last %d\n", r, amount->value.l, qget_lval(12));
                    else
                        std::snprintf(line, sizeof line, "price %d %.2f last %d\n", r, price->value.d, qget_lval(12));
                    out += line;
                }
                std::ofstream(results) << out;
            });
        EXPECT_EQ(status, 0) << root.read("server.out");
        std::string log = root.read("server.log");
        int requests = 0;
        for (size_t at = log.find("Request FieldInput"); at != std::string::npos;
             at = log.find("Request FieldInput", at + 1))
            ++requests;
        EXPECT_EQ(root.read("results") + "requests " + std::to_string(requests) + "\n", k.expected) << log;
    }
}

}  // namespace
