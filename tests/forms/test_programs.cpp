// The form and status-bar built-ins in a program compiled with the real vic
// and run by the real vshell without a display: their prototypes come from
// the generated standard include, and without forms every move and every
// output gives its failure value.
#include "mir/mir/tests/vm_run.h"

namespace {

TEST(FormPrograms, WithoutFormsEveryMoveAndOutputFails)
{
    vm_run::Vm vm;
    ASSERT_TRUE(vm.v.includes_ok);
    std::string error;
    ASSERT_TRUE(vm.compile("noform", R"(
long r, id, occ
function main()
{
  r = form.control(1)
  vsh.mesg$(sprintf$("first.form %d", r))
  vsh.mesg$(sprintf$("select.field %d", form.control(10, "name")))
  vsh.mesg$(sprintf$("get.selected.field %d", form.control(24, 1, 1, id, occ)))
  vsh.mesg$(sprintf$("next.field %d %d", next.field(), next.field(1)))
  vsh.mesg$(sprintf$("init %d %d %d %d", init.first(), init.last(), init.next(), init.prev()))
  print.form()
  vsh.mesg$(sprintf$("output %d %d %d", output.field(), output.field(3), print.const("x")))
  vsh.mesg$(sprintf$("blank %d mark %d put %d", set.field.blank(1, 2), mark.occurrence(1, 17), put.var.to.field(5)))
  status.on()
  status.mess("hello")
  status.mess(3)
  status.field(2, "there")
  status.off(1)
  vsh.mesg$("done")
  exit()
}
)", &error)) << error;
    auto r = vm.run("noform");
    EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
    EXPECT_EQ(r.messages,
              "first.form -1\nselect.field -1\nget.selected.field -1\nnext.field -1 -1\ninit -1 -1 -1 -1\n"
              "output -1 -1 -1\nblank 0 mark -1 put -1\ndone\n")
        << r.log;
}

}  // namespace
