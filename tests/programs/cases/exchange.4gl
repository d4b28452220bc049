| Variables of another process by name: get.var and put.var follow the
| assignment rule (a long put into a string becomes its text), names in
| capitals or with trailing blanks find the variable, unknown processes
| and names give 0; array
| elements by index with the result codes for a wrong index count and an
| index out of range; key fields and report pools (a row for a partner
| of the same name, none for an unnamed variable). Only extern variables
| keep their names.
extern long num, grid(3, 8)
extern string txt(20)
long mine, who, child, pool(2, 3), pool1(1, 3)
string role(20), text(40)

function main()
{
  role = argv$(1)
  if role = "holder" then
    num = 41
    txt = "child text"
    grid(2, 3) = 23
    send.bucket(parent, "ready")
    text = receive.bucket$(who)
    vsh.mesg$(txt)
    vsh.mesg$(grid(1, 1))
    exit("done")
  endif

  child = activate("exchange", "holder")
  text = receive.bucket$(who)
  vsh.mesg$(get.var(child, "NUM", mine))
  vsh.mesg$(mine)
  mine = 0
  vsh.mesg$(get.var(child, "nUm   ", mine))
  vsh.mesg$(mine)
  vsh.mesg$(get.var(child, "no.such", mine, 1))
  vsh.mesg$(get.var(child + 100, "num", mine))
  mine = 77
  vsh.mesg$(put.var(child, "txt", mine))
  vsh.mesg$(get.indexed.var(child, "grid", mine, 2, 3))
  vsh.mesg$(mine)
  vsh.mesg$(get.indexed.var(child, "grid", mine, 2))
  vsh.mesg$(get.indexed.var(child, "grid", mine, 2, 9))
  vsh.mesg$(get.indexed.var(child, "nothing", mine, 1))
  vsh.mesg$(get.indexed.var(child, "num", mine, 1))
  vsh.mesg$(get.indexed.var(child, "num", mine, 2))
  mine = 11
  vsh.mesg$(put.indexed.var(child, "grid", mine, 1, 1))
  vsh.mesg$(get.indexed.var(child, "Grid  ", mine, 2, 3))
  vsh.mesg$(mine)
  vsh.mesg$(get.ref.var(child))
  vsh.mesg$(get.ref.var(child + 100))
  vsh.mesg$(handle.report.pool(1, child, pool1, num))
  if pool1(1, 1) <> 0 then
    vsh.mesg$("row enabled")
  endif
  vsh.mesg$(handle.report.pool(2, pool1))
  vsh.mesg$(num)
  vsh.mesg$(handle.report.pool(1, child, pool1, mine))
  vsh.mesg$(pool1(1, 1))
  vsh.mesg$(handle.report.pool(1, child, pool, num))
  vsh.mesg$(handle.report.pool(1, child + 100, pool1, num))
  vsh.mesg$(handle.report.pool(9, pool1))
  send.bucket(child, "go")
  text = wait(who, 0)
  vsh.mesg$(text)
}
