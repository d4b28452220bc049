| Jumps to a retry point from calls nested in the arguments of other calls:
| the point's statement runs again on the operands it had pending when it
| was set (its assignment target, an enclosing call's arguments, a text
| made in the scratch area), and the statements the jump interrupted leave
| nothing behind, so their later passes give their usual text.
long r, tries, rounds
string a$(8), b$(8)

function long f()
{
  tries = tries + 1
  if tries < 2 then
    r = jump.retry.point(2)
  endif
  return(tries)
}

function long again()
{
  rounds = rounds + 1
  if rounds < 3 then
    jump.retry.point(3)
  endif
  return(rounds)
}

function main()
{
  tries = 0
  r = retry.point(2)
  vsh.mesg$(r)
  vsh.mesg$(sprintf$("x %d", f()))
  vsh.mesg$("x %d")
  vsh.mesg$(sprintf$("y %d", f()))
  for r = 1 to 2
    vsh.mesg$(sprintf$("x %d", f()))
  endfor

  a$ = "ab"
  b$ = "cd"
  rounds = 0
  vsh.mesg$(sprintf$("%s %d %d %s", a$ & b$, retry.point(3), rounds, b$ & a$))
  vsh.mesg$(sprintf$("%s=%d", a$ & b$, again()))
  vsh.mesg$(retry.level(3))
}
