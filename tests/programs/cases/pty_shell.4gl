| Pseudo-terminals: a shell on slot 0 answers what is written to it, sees
| the terminal's environment and window size, and its exit status is the
| result of the close; a reader sleeps while another process counts on;
| bad slots, the 65th terminal, a process that ends with its terminal
| open, and a pipe command whose exit status a terminal's close leaves alone.
long slot, n, i, r, child, who, slots(64), p
string buf(2048), all(8000), role(10), text(40)

function long read_until(long s, string want(40))
{
  all = ""
  i = 0
  while i < 400
    n = pty.read(buf, 2048, s)
    if n > 0 then
      all = strip$(all) & buf(1; n)
    endif
    if pos(all, want) > 0 then
      return(1)
    endif
    if n < 0 then
      return(0)
    endif
    i = i + 1
  endwhile
  return(0)
}

function main()
{
  role = argv$(1)
  if role = "count" then
    n = 0
    while n < 200000
      n = n + 1
    endwhile
    vsh.mesg$(sprintf$("counted to %d", n))
    exit("count")
  endif
  if role = "leave" then
    r = pty.open("sleep 60", 24, 80)
    vsh.mesg$(sprintf$("child opens %d", r))
    exit("leave")
  endif

  vsh.mesg$(sprintf$("%d %d", pty.ok(), pty.winsize.ok()))
  slot = pty.open("/bin/sh", 24, 80)
  vsh.mesg$(sprintf$("slot %d", slot))
  r = pty.write("echo T=$TERM L=x${LANG}x A=x${LC_ALL}x S=$VSHELL_PTY_SLOT" & chr$(10), 200, slot)
  if r > 0 and read_until(slot, "T=vt100 L=xx A=xx S=0") then
    vsh.mesg$("environment seen")
  endif

  vsh.mesg$(pty.winsize(slot, 132, 50))
  r = pty.write("stty size" & chr$(10), 10, slot)
  if read_until(slot, "50 132") then
    vsh.mesg$("window 50 rows 132 columns")
  endif

  r = pty.write("sleep 1; echo W=$((40+2))" & chr$(10), 100, slot)
  child = activate("pty_shell", "count")
  if read_until(slot, "W=42") then
    vsh.mesg$("reader woke")
  endif
  text = wait(who, 0)

  r = pty.write("exit 2" & chr$(10), 7, slot)
  r = pty.close(slot)
  vsh.mesg$(sprintf$("close %d", r))

  slot = pty.open("echo M=$((6*7)); exit 5", 24, 80, 1)
  if read_until(slot, "M=42") then
    vsh.mesg$("shell mode runs the command")
  endif
  r = pty.close(slot)
  vsh.mesg$(sprintf$("close %d", r))

  r = pty.close(64)
  vsh.mesg$(sprintf$("%d %d", r, e))
  r = pty.close(-1)
  vsh.mesg$(sprintf$("%d %d", r, e))
  r = pty.read(buf, 10, 3)
  vsh.mesg$(sprintf$("%d %d", r, e))
  r = pty.write("x", 1, 70)
  vsh.mesg$(sprintf$("%d %d", r, e))
  r = pty.winsize(63, 80, 24)
  vsh.mesg$(sprintf$("%d %d", r, e))

  i = 1
  while i <= 64
    slots(i) = pty.open("true", 24, 80)
    i = i + 1
  endwhile
  vsh.mesg$(sprintf$("last %d", slots(64)))
  r = pty.open("sleep 60", 24, 80)
  vsh.mesg$(sprintf$("%d %d", r, e))
  i = 1
  while i <= 64
    r = pty.close(slots(i))
    i = i + 1
  endwhile
  vsh.mesg$(sprintf$("closed after its end %d", r))
  slot = pty.open("sleep 60", 24, 80)
  r = pty.close(slot)
  vsh.mesg$(sprintf$("closed by hang-up %d", r))

  child = activate("pty_shell", "leave")
  text = wait(who, 0)
  slot = pty.open("sleep 60", 24, 80)
  vsh.mesg$(sprintf$("slot after the child ended %d", slot))
  r = pty.close(slot)

  p = pipe.open("exit 7", "r")
  suspend(300)
  slot = pty.open("true", 24, 80)
  r = pty.close(slot)
  vsh.mesg$(sprintf$("pipe status %d", pipe.close(p)))
}
