| Messages with an event: vms.send with a long array reaches its receiver
| and returns the receiver's id, the receiver's next.event gives the
| message event (type 18, the sender, the array's third and fourth
| elements); the VM's own start and end notices reach a parent that holds
| vms.startup.child and vms.exit.child, and a child's end reaches, as a
| process event, a parent that selected child ends. (The sender's variable
| is also the selector of vms.receive$: it is set to 0, any type, first.)
long who, child, r, n, ev(12), got(12)
string text(60), role(20)

function main()
{
  role = argv$(1)
  if role = "sender" then
    ev(3) = 42
    ev(4) = 43
    r = vms.send("with an event", ev, "", parent)
    if r = parent then
      send.bucket(parent, "vms.send returned the receiver")
    endif
    exit("7")
  endif

  vms.add.mask("vms.startup.child")
  vms.add.mask("vms.exit.child")
  child = activate("vms_events", "sender")
  who = 0
  text = vms.receive$(who)
  if who = child then
    vsh.mesg$(text & " from the child")
  endif
  who = 0
  text = vms.receive$(who)
  vsh.mesg$(text)
  who = 0
  text = vms.receive$(who)
  vsh.mesg$(text)
  text = receive.bucket$(who)
  vsh.mesg$(text)
  for r = 1 to 3
    n = next.event(got)
    vsh.mesg$(sprintf$("event %d: %d %d %d", n, got(1), got(3), got(4)))
    if got(2) = child then
      vsh.mesg$("the event names the child")
    endif
  endfor
  vsh.mesg$(sprintf$("%d", pending.events()))

  vms.delete.mask("vms.startup.child")
  vms.delete.mask("vms.exit.child")
  select.event.input(0, 65536)
  child = activate("vms_events", "sender")
  who = 0
  text = vms.receive$(who)
  vsh.mesg$(text)
  text = receive.bucket$(who)
  r = next.event(got)
  r = next.event(got)
  vsh.mesg$(sprintf$("%d %d", got(1), got(2)))
  if got(3) = child then
    vsh.mesg$("the child end names the child")
  endif
  exit()
}
