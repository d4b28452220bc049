| The built-ins of the virtual machine that stand so far: argument access
| in a function with a variable argument list, the clock, the date text and
| exit. Results that change from run to run are checked, not shown.
long d, t

function long count(...)
{
  return(get.argc())
}

function string describe(...)
{
  string r(60)
  long k
  r = ""
  for k = 1 to get.argc()
    on case get.arg.type(k)
    case 3:
      r = r & "long "
      break
    case 5:
      r = r & "double "
      break
    case 6:
      r = r & get.string.arg(k) & " "
      break
    endcase
  endfor
  return(r)
}

function long total(...)
{
  long k, s
  s = 0
  for k = 1 to get.argc()
    s = s + get.long.arg(k)
  endfor
  return(s)
}

function main()
{
  vsh.mesg$(count())
  vsh.mesg$(count(1, "a", 2.5))
  vsh.mesg$(describe(7, "text", 1.5))
  vsh.mesg$(total(1, 2, 3, 4))
  d = date.num()
  t = time.num()
  if d > 0 and t >= 0 then
    vsh.mesg$("clock ok")
  endif
  if utc.num() > 1000000000 then
    vsh.mesg$("utc ok")
  endif
  exit()
  vsh.mesg$("not reached")
}
