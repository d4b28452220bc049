| Post boxes between two processes of one VM: message types 0, 1 and -5,
| receiving without waiting and with a time-out of two seconds, the own
| post box of a process, queue ids, the queue's mode and group as ipcs
| shows them (0660, the group of the installation root) and no queue left
| after close.message, and the refusals.
long key, own, q, r, t, child, who, i
string text(100), role(10), got(10), big(5000)

function main()
{
  role = argv$(1)
  if role = "sender" then
    key = open.message(7, ".", 2)
    r = send.message(key, 3, "three")
    r = send.message(key, 0, "one")
    exit("sent")
  endif

  key = open.message(7, ".", 0)
  vsh.mesg$(sprintf$("opened %d %d", key <> -1, e))
  child = activate("post_box", "sender")
  got = wait(who, 0)
  vsh.mesg$(got)
  r = recv.message(key, -5, 0, text)
  vsh.mesg$(sprintf$("%d %s %d", r, text, e))
  r = recv.message(key, 0, 0, text)
  vsh.mesg$(sprintf$("%d %s", r, text))
  r = recv.message(key, 0, 0, text)
  vsh.mesg$(sprintf$("empty %d %d", r, e))
  t = mtime()
  r = recv.message(key, 1, 2, text)
  t = mtime() - t
  vsh.mesg$(sprintf$("time-out %d %d", r, t >= 1900 and t < 4000))

  vsh.mesg$(sprintf$("mode 660 %d", shell("ipcs -q | awk '$4 == 660' | grep -q .", 0)))
  vsh.mesg$(sprintf$("group of the root %d", shell("ipcs -q -c | awk 'NR > 3 && $1 != """" { print $6 }' | grep -qx $(stat -c %G $VSE)", 0)))
  close.message(key)
  vsh.mesg$(sprintf$("none left %d", shell("ipcs -q | awk '$4 == 660' | grep -q .", 0)))
  r = send.message(key, 1, "after")
  vsh.mesg$(sprintf$("send after close %d %d", r, e))

  own = open.message(1, "", 1)
  vsh.mesg$(sprintf$("own %d %d", own <> -1, shell("ls $VSE/tmp | grep -q PostB", 0)))
  r = send.message(own, 0, "mine")
  r = recv.message(own, 0, 0, text)
  vsh.mesg$(sprintf$("%d %s", r, text))
  r = send.message(own, 4, "kept?")
  own = open.message(1, "", 1)
  r = recv.message(own, 0, 0, text)
  vsh.mesg$(sprintf$("emptied %d", r))
  close.message(own)

  vsh.mesg$(sprintf$("attach nothing %d", open.message(9, ".", 2)))
  vsh.mesg$(sprintf$("no path %d %d", open.message(9, "no/such/file", 0), e))

  q = open.message(8, ".", 0, 1)
  r = send.message(q, 2, "byid", 1)
  vsh.mesg$(sprintf$("by id %d", r))
  r = recv.message(q, 2, 0, text, 1)
  vsh.mesg$(sprintf$("%d %s", r, text))
  i = 1
  while i <= 4200
    big(i; 1) = "y"
    i = i + 1
  endwhile
  r = send.message(q, 1, big, 1)
  vsh.mesg$(sprintf$("too long %d %d", r, e))
  r = send.message(q, 1, big(1; 4096), 1)
  vsh.mesg$(sprintf$("4096 bytes %d", r))
  r = recv.message(q, 1, 0, text, 1)
  vsh.mesg$(sprintf$("received %d [%s]", r, text(1; 3)))
  r = send.message(-1, 1, "x", 1)
  vsh.mesg$(sprintf$("id -1 %d", r))
  close.message(q, 1)
}
