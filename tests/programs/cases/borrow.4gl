| Memory borrowed from another process: at.base by process id and name and
| base.extern share the owner's variables while the owner lives (writes go
| both ways); once the owner ends, the borrower's use is the zero-pointer
| error, which ends only the borrower, and the VM goes on. A name or
| process that does not exist is an error that ends the caller.
| exit status 4: the faults end their processes, the VM runs on to its end.
long who, child, owner, n
string text(40), role(20)
extern long shared(10)
extern string label(8)
long b(1) based
string t(8) based, u(8) based

function run(string r(20))
{
  child = activate("borrow", r)
  text = wait(who, 0)
  if who = child then
    vsh.mesg$(r & " child ended, parent goes on")
  endif
}

function main()
{
  role = argv$(1)
  if role = "owner" then
    for n = 1 to 10
      shared(n) = n * 11
    endfor
    label = "owned"
    send.bucket(parent, "ready")
    text = receive.bucket$(who)
    vsh.mesg$(sprintf$("owner sees %d %d [%s]", shared(3), shared(4), label))
    exit()
  endif
  if role = "borrower" or role = "extern" then
    owner = activate("borrow", "owner")
    text = receive.bucket$(who)
    n = at.base(owner, "shared", 3, b, 2)
    vsh.mesg$(sprintf$("at.base %d: %d %d", n, b(1), b(2)))
    b(2) = 99
    n = base.extern(t, "label", owner)
    vsh.mesg$(sprintf$("base.extern %d [%s]", n, t))
    t = "changed"
    send.bucket(owner, "go")
    text = wait(who, 0)
    vsh.mesg$("owner ended")
    if role = "extern" then
      vsh.mesg$(t)
    endif
    n = b(1)
    vsh.mesg$("not reached")
    exit()
  endif

  if role = "noname" then
    n = at.base(parent, "no.such", 1, b, 1)
    vsh.mesg$("not reached")
    exit()
  endif
  if role = "noproc" then
    n = base.extern(u, "label", 999999)
    vsh.mesg$("not reached")
    exit()
  endif

  run("borrower")
  run("extern")
  run("noname")
  run("noproc")
  exit()
}
