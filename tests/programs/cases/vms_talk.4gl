| Messages and post boxes: a negative selector takes the types up to its
| value and leaves the others; a no-wait receive of an empty queue; a
| broadcast reaches both holders of a mask in queue order; a mask nobody
| holds starts the object the mask file names (a mask-file line over 254
| characters is left out whole); the explicit length of vms.send may only
| shorten the text; send.wait; unknown ids.
long who, first, second, n, r
string text(60), role(20)

function main()
{
  role = argv$(1)
  if role = "holder" then
    vms.add.mask("news")
    send.bucket(parent, "ready")
    text = vms.receive$(who)
    send.bucket(parent, argv$(2) & " got " & text)
    exit()
  endif
  if role = "answerer" then
    text = receive.bucket$(who)
    send.bucket(who, "answer to " & text)
    exit()
  endif
  if pid <> 1 and argc() = 1 then
    text = vms.receive$(who)
    send.bucket(1, "mask object got " & text)
    exit()
  endif

  r = vms.send("seven", 7, "", pid)
  r = vms.send("three", 3, "", pid)
  n = -5
  text = vms.receive$(n, 1)
  vsh.mesg$(text)
  n = -5
  text = vms.receive$(n, 1)
  vsh.mesg$("[" & text & "]")
  vsh.mesg$(n)
  n = 7
  text = vms.receive$(n, 1)
  vsh.mesg$(text)

  r = vms.send("abcdef", 1, "", pid, 3)
  n = 0
  vsh.mesg$(vms.receive$(n, 1))
  r = vms.send("abcdef", 1, "", pid, 99)
  vsh.mesg$(vms.receive$(n, 1))
  r = vms.send("abcdef", 1, "", pid, -4)
  vsh.mesg$("[" & vms.receive$(n, 1) & "]")
  if n = pid then
    vsh.mesg$("an empty message from myself")
  endif

  first = activate("vms_talk", "holder", "A")
  text = receive.bucket$(who)
  second = activate("vms_talk", "holder", "B")
  text = receive.bucket$(who)
  r = vms.send("hi", 1, "news", 0)
  if r = second then
    vsh.mesg$("broadcast returns the last holder")
  endif
  text = receive.bucket$(who)
  vsh.mesg$(text)
  text = receive.bucket$(who)
  vsh.mesg$(text)

  r = shell("echo orphan.mask:vms_talk:n > $VSE/lib/vms_mask; printf 'orphan.mask:bad%0300d:y' 0 >> $VSE/lib/vms_mask", 0)
  r = vms.send("boot", 2, "orphan.mask", 0)
  if r > 0 then
    vsh.mesg$("mask file object started")
  endif
  text = receive.bucket$(who)
  vsh.mesg$(text)

  first = activate("vms_talk", "answerer")
  n = first
  vsh.mesg$(send.wait(n, "question"))
  if n = first then
    vsh.mesg$("send.wait names the answerer")
  endif

  vsh.mesg$(vms.send("x", 1, "", 4711))
  vsh.mesg$(vms.send("x", 1, "", 0))
  n = 4711
  vsh.mesg$(send.wait(n, "nobody"))
}
