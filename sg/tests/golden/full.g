#include <vic_interface>

# 0 "full.s"

| full.s: every family of labels of a standard program
# - 7 "out.g"
# 4 "full.s"

  long counter
  string name$(20)

# - 13 "out.g"
# 7 "full.s"

| start and end of the program
# - 17 "out.g"
function extern before.program()
{
# 9 "full.s"

  counter = 0

# - 24 "out.g"
}

function extern after.program()
{
# 11 "full.s"

  display

# - 33 "out.g"
}

function extern on.error()
{
# 13 "full.s"

  counter = counter + 1

# - 42 "out.g"
}

function extern before.read()
{
# 16 "full.s"

  counter = 1

# - 51 "out.g"
}

function extern before.write()
{
# 18 "full.s"

  skip.io

# - 60 "out.g"
}

function extern read.view()
{
# 20 "full.s"

  counter = 2

# - 69 "out.g"
}

function extern before.choice.start.set()
{
# 23 "full.s"

  execute

# - 78 "out.g"
}

function extern on.choice.start.set()
{
# 25 "full.s"

  to.key

# - 87 "out.g"
}

function extern after.choice.update.db()
{
# 28 "full.s"

  counter = 3

# - 96 "out.g"
}

function extern on.choice.my.own()
{
# 31 "full.s"

  choice.again

# - 105 "out.g"
}

function extern before.form.all()
{
# 34 "full.s"

  set.fields.default

# - 114 "out.g"
}

function extern init.form.1()
{
# 37 "full.s"

  check.all.input

# - 123 "out.g"
}

function extern after.group.all()
{
# 40 "full.s"

  make.current

# - 132 "out.g"
}

function extern init.group.100()
{
# 43 "full.s"

  to.key

# - 141 "out.g"
}

function extern before.input.all()
{
# 46 "full.s"

  counter = 4

# - 150 "out.g"
}

function extern after.field.other()
{
# 49 "full.s"

  in.ret

# - 159 "out.g"
}

function extern before.input.custno()
{
# 52 "full.s"

  choice.again
# - 167 "out.g"
}

# 53 "full.s"

	| a comment inside a section
# - 173 "out.g"
function extern check.input.custno()
{
# 55 "full.s"

  before.update.check

# - 180 "out.g"
}

function extern on.input.name()
{
# 58 "full.s"

  activate.search

# - 189 "out.g"
}

function extern check.input.city()
{
# 61 "full.s"

  counter = 5

# - 198 "out.g"
}

function extern on.entry.zoom.from.all()
{
# 64 "full.s"

  execute

# - 207 "out.g"
}

function extern on.exit.zoom.from.cust()
{
# 67 "full.s"

  marked

# - 216 "out.g"
}

function extern before.zoom.zoom.from.cust()
{
# 69 "full.s"

  do.occ

# - 225 "out.g"
}

# 73 "full.s"

function helper()
{
	counter = counter * 2
}
# - 234 "out.g"


function extern long library_has_maintable()
{
	return( 0 )
}


function extern long g_check_input_funcs(long count, ref string fld())
{
	on case count
	case 1:
		fld = "custno"
		return( 0 )
	case 2:
		fld = "city"
		return( 0 )
	default:
		return( 1 )
	endcase
}

#include <vic_scriptend>
