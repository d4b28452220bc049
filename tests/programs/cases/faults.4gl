| Bad input to the built-ins ends only the 4GL process that gave it: the
| parent waits for each child and goes on.
long who, child, n
string text(40), role(20)

function main()
{
  role = argv$(1)
  if role = "lpow" then
    n = lpow(2, -1)
    vsh.mesg$("not reached")
    exit()
  endif

  child = activate("faults", "lpow")
  text = wait(who, 0)
  if who = child then
    vsh.mesg$("lpow child ended, parent goes on")
  endif
  exit()
}
