| Common variables: a string and an array declared common are shared by a
| parent and its child; the child inherits "spool.device" but has its own
| "pid".
string cs(20) based
long ca(3) based
common cs, ca
string role(20), text(40)
long who, child

function main()
{
  role = argv$(1)
  if role = "child" then
    vsh.mesg$(cs)
    vsh.mesg$(ca(2))
    vsh.mesg$(spool.device)
    if pid <> parent then
      vsh.mesg$("own pid")
    endif
    cs = "from child"
    ca(2) = 99
    exit()
  endif
  cs = "from parent"
  ca(2) = 42
  spool.device = "printer7"
  child = activate("commons", "child")
  text = wait(who, 0)
  vsh.mesg$(cs)
  vsh.mesg$(ca(2))
}
