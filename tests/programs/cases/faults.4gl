| Bad input to the built-ins ends only the 4GL process that gave it: the
| parent waits for each child and goes on. A based variable whose owner
| freed the memory, or that was stepped past its end, has no data: its use
| is the zero-pointer error, never a read of freed memory.
| exit status 4: the faults end their processes, the VM runs on to its end.
long who, child, n
string text(40), role(20), t(5), s(10) based
long a(10), b(1) based, w(2) based
double x(2)

function run(string r(20))
{
  child = activate("faults", r)
  text = wait(who, 0)
  if who = child then
    vsh.mesg$(r & " child ended, parent goes on")
  endif
}

function main()
{
  role = argv$(1)
  if role = "lpow" then
    n = lpow(2, -1)
    vsh.mesg$("not reached")
    exit()
  endif

  if role = "alloc0" then
    n = alloc.mem(s, 0)
    vsh.mesg$("not reached")
  endif
  if role = "allocneg" then
    n = alloc.mem(s, -5)
    vsh.mesg$("not reached")
  endif
  if role = "allocplain" then
    n = alloc.mem(t, 4)
    vsh.mesg$("not reached")
  endif
  if role = "atbig" then
    n = at.base(a, 3, b, 9)
    vsh.mesg$("not reached")
  endif
  if role = "atindex" then
    n = at.base(a, 11, b, 1)
    vsh.mesg$("not reached")
  endif
  if role = "detached" then
    n = alloc.mem(w, 4)
    n = at.base(w, 2, b, 2)
    free.mem(w)
    n = b(1)
    vsh.mesg$("not reached")
  endif
  if role = "copytype" then
    n = copy.mem(a, x)
    vsh.mesg$("not reached")
  endif
  if role = "manyrows" then
    n = many.to.string(text, "L", 11, a)
    vsh.mesg$("not reached")
  endif
  if role = "stepped" then
    n = at.base(a, 9, b, 2)
    base.next(b, 2)
    n = b(1)
    vsh.mesg$("not reached")
  endif
  if role <> "" then
    exit()
  endif

  run("lpow")
  run("alloc0")
  run("allocneg")
  run("allocplain")
  run("atbig")
  run("atindex")
  run("detached")
  run("stepped")
  run("copytype")
  run("manyrows")
  exit()
}
