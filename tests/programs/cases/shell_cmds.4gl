| Operating-system commands: the exit status of the command, 128 plus the
| signal that ended it, a background command that returns at once and
| leaves no zombie behind.
long r, t

function main()
{
  vsh.mesg$(shell("exit 3", 0))
  vsh.mesg$(shell("kill -9 $$", 0))
  t = mtime()
  r = shell("sleep 2", 1)
  t = mtime() - t
  vsh.mesg$(r)
  if t < 1000 then
    vsh.mesg$("background returns at once")
  endif
  vsh.mesg$(shell("exit $(ps -o stat= --ppid $PPID | grep -c Z)", 0))
  vsh.mesg$(shell("test x$VSHELL = x1", 0))
}
