| A shell-command server that dies in the middle of a session is an error
| of the run it owed (the waiting process gets -1), not the end of the VM:
| another process goes on and the next run.prog attaches a new server.
| The case names the build's cmdserver in the root's server table first.
long r, who, child
string role(10), text(40)

function main()
{
  role = argv$(1)
  if role = "counter" then
    suspend(500)
    vsh.mesg$("the other process goes on")
    exit()
  endif
  r = shell("echo ""cmdserver s $(dirname $PROCESS_SET_INFO)/cmdserver"" > $VSE/lib/ipc_info", 0)
  child = activate("deadserver", "counter")
  r = run.prog("/bin/sh", "-c 'kill -9 $PPID'", 1)
  vsh.mesg$(sprintf$("waiting on a dead server: %d", r))
  text = wait(who, 0)
  r = run.prog("/bin/sh", "-c 'exit 3'", 1)
  vsh.mesg$(sprintf$("a new server: %d", r))
  vsh.mesg$("the VM goes on")
  exit()
}
