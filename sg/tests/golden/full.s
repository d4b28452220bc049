| full.s: every family of labels of a standard program
source.header:
  this text is dropped
declaration:
  long counter
  string name$(20)

| start and end of the program
before.program:
  counter = 0
after.program:
  display
on.error:
  counter = counter + 1
main.table.io:
before.read:
  counter = 1
before.write:
  skip.io
read.view:
  counter = 2
choice.start.set:
before.choice:
  execute
on.choice:
  to.key
choice.update.db:
after.choice:
  counter = 3
choice.my.own:
on.choice:
  choice.again
form.all:
before.form:
  set.fields.default
form.1:
init.form:
  check.all.input
group.all:
after.group:
  make.current
group.100:
init.group:
  to.key
field.all:
before.input:
  counter = 4
field.other:
after.field:
  in.ret
field.custno:
before.input:
  choice.again
	| a comment inside a section
check.input:
  before.update.check
field.name:
on.input:
  activate.search
field.city:
check.input:
  counter = 5
zoom.from.all:
on.entry:
  execute
zoom.from.cust:
on.exit:
  marked
before.zoom:
  do.occ
type.1:
  dropped as well
functions:
function helper()
{
	counter = counter * 2
}
