| Processes of one VM: a child started with three arguments swaps post-box
| texts with its parent and leaves an exit value that the parent's wait
| returns; a sleeping child runs once reactivated; wait without waiting
| and without children; wait.and.activate sleeps until the child ends; a
| child that divides by zero ends alone.
| exit status 4: the faults end their processes, the VM runs on to its end.
long who, child, zero
string text(40), role(20)

function child_role()
{
  vsh.mesg$(argc())
  vsh.mesg$(argv$(3))
  send.bucket(parent, "hello parent")
  text = receive.bucket$(who)
  vsh.mesg$(text)
  exit("done 42")
}

function main()
{
  role = argv$(1)
  if role = "child" then
    child_role()
  endif
  if role = "sleeper" then
    vsh.mesg$("sleeper runs")
    exit("slept")
  endif
  if role = "divider" then
    zero = 0
    who = 7 / zero
    vsh.mesg$("not reached")
    exit()
  endif

  text = wait(who, 0)
  vsh.mesg$(who)
  child = activate("proc_family", "child", "b", "third")
  text = receive.bucket$(who)
  vsh.mesg$(text)
  if who = child then
    vsh.mesg$("sender is the child")
  endif
  send.bucket(child, "hello child")
  text = wait(who, 0)
  vsh.mesg$(text)
  if who = child then
    vsh.mesg$("wait names the child")
  endif

  child = act.and.sleep("proc_family", "sleeper")
  text = wait(who, 1)
  vsh.mesg$(who)
  reactivate(child)
  text = wait(who, 0)
  vsh.mesg$(text)

  child = wait.and.activate("proc_family", "sleeper")
  vsh.mesg$("woken by the end")
  text = wait(who, 0)
  vsh.mesg$(text)
  if wait.and.activate("no_such_object") = 0 then
    vsh.mesg$("no child, no sleep")
  endif

  child = activate("proc_family", "divider")
  text = wait(who, 0)
  if who = child then
    vsh.mesg$("parent goes on")
  endif
  if activate("no_such_object") = 0 then
    vsh.mesg$("missing object gives 0")
  endif
  if send.bucket(4711, "nobody") = -1 then
    vsh.mesg$("unknown pid gives -1")
  endif
}
