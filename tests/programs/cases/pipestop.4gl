| SIGTERM stops a VM whose process holds a pipe to a command that does not
| end ("sleep 600"): the stop closes the pipe without waiting for it. A
| watchdog started first ends the command after 5 seconds in any case, and
| adds a line to the log when the VM is still running then (a VM that has
| ended but is not reaped yet shows as a zombie).
long h, r
string line(40)

function main()
{
  h = pipe.open("echo $$ > sleep.pid; exec sleep 600", "r")
  r = shell("(sleep 5; s=$(awk '{print $3}' /proc/$PPID/stat 2>/dev/null); [ -n ""$s"" ] && [ ""$s"" != Z ] && printf '\nS:0000000:::(00001):the stop waited for the pipe\n' >&2; kill $(cat sleep.pid)) &", 0)
  vsh.mesg$(sprintf$("pipe %d watchdog %d", h > 0, r))
  vsh.mesg$("kill 15")
  vsh.mesg$("not reached")
}
