| vshell's exit status as a script sees it: 0 for a normal end, 3 when the
| start object cannot be loaded, 4 when a 4GL process met a fatal run-time
| error although the VM ran on to its end. The case runs itself again as
| those VMs (as the user of the process, not the one the VM names in USER).
long r, zero, who
string text(20)

function long run(string how(40))
{
  return(shell("env -u USER $PROCESS_SET_INFO -server -install -logfile inner.log " & strip$(how), 0))
}

function main()
{
  if argv$(1) = "normal" then
    exit()
  endif
  if argv$(1) = "fatal" then
    r = activate("exitstatus", "divide")
    text = wait(who, 0)
    exit()
  endif
  if argv$(1) = "divide" then
    zero = 0
    r = 1 / zero
  endif
  vsh.mesg$(sprintf$("normal end %d", run("exitstatus normal")))
  vsh.mesg$(sprintf$("no start object %d", run("no.such.object")))
  vsh.mesg$(sprintf$("fatal error %d", run("exitstatus fatal")))
  exit()
}
