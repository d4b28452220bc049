// The form built-ins in a program compiled with the real vic and run by the
// real vshell: a session without forms reads none, number.forms says so, and
// neither the field defaults nor the current form's options (group 100)
// exist.
#include "mir/mir/tests/vm_run.h"

namespace {

TEST(FormPrograms, ASessionWithoutFormsReadsNone)
{
    vm_run::Vm vm;
    ASSERT_TRUE(vm.v.includes_ok);
    std::string error;
    ASSERT_TRUE(vm.compile("noforms", R"(
long r, f
extern long number.forms
function main()
{
  number.forms = 5
  r = read.form()
  vsh.mesg$(sprintf$("read.form %d forms %d", r, number.forms))
  number.forms = 5
  f = read.fast.form()
  vsh.mesg$(sprintf$("read.fast.form %d forms %d", f, number.forms))
  vsh.mesg$(sprintf$("defaults %d options %d", set.fields.default(), rdi.option.short(100)))
  exit()
}
)", &error)) << error;
    auto r = vm.run("noforms");
    EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
    EXPECT_EQ(r.messages, "read.form -1 forms 0\nread.fast.form -1 forms 0\ndefaults -1 options -1\n") << r.log;
}

}  // namespace
