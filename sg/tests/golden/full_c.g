#include <vic_interface>


| full.s: every family of labels of a standard program

  long counter
  string name$(20)


| start and end of the program
function extern before.program()
{

  counter = 0

}

function extern after.program()
{

  display

}

function extern on.error()
{

  counter = counter + 1

}

function extern before.read()
{

  counter = 1

}

function extern before.write()
{

  skip.io

}

function extern read.view()
{

  counter = 2

}

function extern before.choice.start.set()
{

  execute

}

function extern on.choice.start.set()
{

  to.key

}

function extern after.choice.update.db()
{

  counter = 3

}

function extern on.choice.my.own()
{

  choice.again

}

function extern before.form.all()
{

  set.fields.default

}

function extern init.form.1()
{

  check.all.input

}

function extern after.group.all()
{

  make.current

}

function extern init.group.100()
{

  to.key

}

function extern before.input.all()
{

  counter = 4

}

function extern after.field.other()
{

  in.ret

}

function extern before.input.custno()
{

  choice.again
}


	| a comment inside a section
function extern check.input.custno()
{

  before.update.check

}

function extern on.input.name()
{

  activate.search

}

function extern check.input.city()
{

  counter = 5

}

function extern on.entry.zoom.from.all()
{

  execute

}

function extern on.exit.zoom.from.cust()
{

  marked

}

function extern before.zoom.zoom.from.cust()
{

  do.occ

}


function helper()
{
	counter = counter * 2
}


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
