| Many live processes in one VM: 3000 children stay alive together, each
| answers its parent's text, and all end; then 1000 more start and end in
| the memory the first ones left. Nobody holds a notice's mask, so starts
| and ends post no notices; a holder of vms.exit still gets every end.
long who, k, n, kids(3000), answers, ends, r
string text(20)

function main()
{
  if argv$(1) = "child" then
    text = receive.bucket$(who)
    r = send.bucket(who, "answer")
    text = receive.bucket$(who)
    exit()
  endif
  for k = 1 to 3000
    kids(k) = activate("liveprocs", "child")
  endfor
  for k = 1 to 3000
    r = send.bucket(kids(k), "question")
  endfor
  for k = 1 to 3000
    text = receive.bucket$(who)
    if text = "answer" then
      answers = answers + 1
    endif
  endfor
  for k = 1 to 3000
    r = send.bucket(kids(k), "end")
  endfor
  for k = 1 to 3000
    text = wait(who, 0)
  endfor
  vsh.mesg$(sprintf$("%d answers from 3000 live children", answers))
  vms.add.mask("vms.exit")
  for k = 1 to 1000
    kids(k) = activate("liveprocs", "child")
    r = send.bucket(kids(k), "question")
    text = receive.bucket$(who)
    r = send.bucket(kids(k), "end")
    text = wait(who, 0)
  endfor
  for k = 1 to 1000
    who = 0
    text = vms.receive$(who, 1)
    if text(1; 4) = "exit" then
      ends = ends + 1
    endif
  endfor
  vsh.mesg$(sprintf$("%d end notices", ends))
  exit()
}
