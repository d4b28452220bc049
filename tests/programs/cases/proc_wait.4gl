| Waiting for two children: without accepting child ends the parent's wait
| returns after the later one; after signal(5, 2) after the first. Then the
| timer, priorities, the process walk, zoom sessions, process groups and
| an unknown signal type.
long who, first, second, n, visits, t, status(12), group
string text(40), role(20), session(20)

function main()
{
  role = argv$(1)
  if role = "quick" then
    exit("quick")
  endif
  if role = "slow" then
    suspend(300)
    exit("slow")
  endif
  if parent <> 0 and argc() = 1 then
    exit("zoomed " & argv$(0))
  endif
  if role = "member" then
    suspend(60000)
    exit("member")
  endif

  first = activate("proc_wait", "slow")
  second = activate("proc_wait", "quick")
  text = wait(who, 0)
  vsh.mesg$(text)
  if who = first then
    vsh.mesg$("the later child")
  endif

  signal(5, 2)
  first = activate("proc_wait", "slow")
  second = activate("proc_wait", "quick")
  text = wait(who, 0)
  vsh.mesg$(text)
  text = wait(who, 0)
  vsh.mesg$(text)
  signal(5, 0)

  t = mtime()
  suspend(1500)
  t = mtime() - t
  if t >= 1400 and t <= 2000 then
    vsh.mesg$("suspend 1500 ok")
  endif
  suspend(0)

  vsh.mesg$(renice(pid, 5))
  vsh.mesg$(renice(pid, 25))
  vsh.mesg$(renice(pid, 0))
  vsh.mesg$(renice(0, 3))

  first = activate("proc_wait", "member")
  n = 0
  visits = 0
  while 1
    n = pstat(n, session, status)
    visits = visits + 1
    if n = 0 then
      break
    endif
  endwhile
  vsh.mesg$(visits)
  n = 4711
  if pstat(n, session, status) = -1 then
    vsh.mesg$("pstat of an unknown pid gives -1")
  endif
  if pstat(first, session, status) = 0 and status(3) = pid then
    vsh.mesg$("pstat of the child")
  endif

  group = set.pgrp(first, first)
  if get.pgrp(first) = first and get.pgrp(4711) = -1 then
    vsh.mesg$("own process group")
  endif
  kill.pgrp(first)
  text = wait(who, 0)
  if who = -1 then
    vsh.mesg$("kill.pgrp ends the group")
  endif

  text = zoom.to$("proc_wait", 0, "zfield", "rfield", 1)
  vsh.mesg$(text)

  signal(12, 2)
  vsh.mesg$("unknown signal ignored")
}
