| The order the processes of one VM run in around the post box: a sender
| goes on after its send, a woken receiver runs only once the sender waits
| or its slice ends, and when a receiver blocks the process with the best
| credit runs next. Each step logs itself, so the log is the order they ran.
long who, a, b, c, t1, t2, n, next
string text(40), role(10)

function main()
{
  role = argv$(1)
  if role = "relay" then
    | Passes each text on to the process named by argument 2 (0: to its
    | parent), until "stop".
    next = val(argv$(2))
    while 1
      text = receive.bucket$(who)
      vsh.mesg$(sprintf$("%s got %s", argv$(3), text))
      if text = "stop" then
        exit()
      endif
      if next = 0 then
        send.bucket(parent, text & argv$(3))
      else
        send.bucket(next, text & argv$(3))
      endif
      vsh.mesg$(sprintf$("%s sent", argv$(3)))
    endwhile
  endif
  if role = "talker" then
    | Sends three texts to its parent without waiting between them.
    n = 1
    while n <= 3
      send.bucket(parent, sprintf$("%s%d", argv$(2), n))
      vsh.mesg$(sprintf$("%s sent %d", argv$(2), n))
      n = n + 1
    endwhile
    exit()
  endif

  | A ring: main -> c -> b -> a -> main, the text growing at each hop.
  a = activate("bucket_order", "relay", "0", "a")
  b = activate("bucket_order", "relay", sprintf$("%d", a), "b")
  c = activate("bucket_order", "relay", sprintf$("%d", b), "c")
  n = 0
  while n < 3
    send.bucket(c, sprintf$("r%d:", n))
    vsh.mesg$("main sent")
    text = receive.bucket$(who)
    if who = a then
      vsh.mesg$(sprintf$("main got %s from a", text))
    endif
    n = n + 1
  endwhile

  | Two texts queued before anyone waits: both receivers are woken by
  | one sender's slice, and they run in the order the credit gives.
  send.bucket(a, "x")
  send.bucket(b, "y")
  vsh.mesg$("main sent x and y")
  text = receive.bucket$(who)
  vsh.mesg$(sprintf$("main got %s", text))
  text = receive.bucket$(who)
  vsh.mesg$(sprintf$("main got %s", text))

  | Two talkers that do not wait: their texts arrive in the order they ran.
  t1 = activate("bucket_order", "talker", "p")
  t2 = activate("bucket_order", "talker", "q")
  n = 0
  while n < 6
    text = receive.bucket$(who)
    vsh.mesg$(sprintf$("main got %s", text))
    n = n + 1
  endwhile
  vsh.mesg$("main ends")
  exit()
}
