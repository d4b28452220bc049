| The post box between processes of one VM: a text sent to a process that
| waits in receive.bucket$ wakes it; texts sent to a process that does not
| wait stay queued in the order they came, whichever process sent them; a
| text of any length arrives whole up to 16384 bytes, whatever was sent
| before it; a process that ended, or was killed with texts queued, is no
| longer there to send to; a thousand round trips arrive in order.
long who, a, b, n, r, sum, wrong
string text(20000), role(10), big(20000)

function main()
{
  role = argv$(1)
  if role = "echo" then
    while 1
      text = receive.bucket$(who)
      if text = "stop" then
        exit("echo stopped")
      endif
      send.bucket(who, text)
    endwhile
  endif
  if role = "two" then
    send.bucket(parent, argv$(2) & "1")
    send.bucket(parent, argv$(2) & "2")
    exit()
  endif
  if role = "sizes" then
    n = 0
    while n < 5
      text = receive.bucket$(who)
      send.bucket(who, sprintf$("%d", len(text)))
      n = n + 1
    endwhile
    text = receive.bucket$(who)
    send.bucket(who, "[" & text & "]")
    exit()
  endif
  if role = "held" then
    text = receive.bucket$(who)
    send.bucket(parent, "held got " & text)
    suspend(60000)
    exit()
  endif

  | A receiver that waits, woken by each text.
  a = activate("buckets", "echo")
  r = send.bucket(a, "hello")
  if r = a then
    vsh.mesg$("send.bucket returns the receiver")
  endif
  text = receive.bucket$(who)
  vsh.mesg$(sprintf$("back: %s", text))
  if who = a then
    vsh.mesg$("the sender is the echo")
  endif

  | A thousand round trips, each with its own text.
  n = 0
  sum = 0
  wrong = 0
  while n < 1000
    send.bucket(a, sprintf$("%d", n))
    text = receive.bucket$(who)
    if text <> sprintf$("%d", n) or who <> a then
      wrong = wrong + 1
    endif
    sum = sum + val(text)
    n = n + 1
  endwhile
  vsh.mesg$(sprintf$("round trips: sum %d, wrong %d", sum, wrong))
  send.bucket(a, "stop")
  text = wait(who, 0)
  vsh.mesg$(text)
  r = send.bucket(a, "after")
  vsh.mesg$(sprintf$("to an ended process: %d", r))

  | A receiver that does not wait: the texts of two senders and its own in
  | the order they came.
  a = activate("buckets", "two", "a")
  text = wait(who, 0)
  b = activate("buckets", "two", "b")
  text = wait(who, 0)
  send.bucket(pid, "self")
  n = 0
  while n < 5
    text = receive.bucket$(who)
    if who = a then
      vsh.mesg$(sprintf$("%s from the first", text))
    endif
    if who = b then
      vsh.mesg$(sprintf$("%s from the second", text))
    endif
    if who = pid then
      vsh.mesg$(sprintf$("%s from myself", text))
    endif
    n = n + 1
  endwhile

  | Lengths, large after small and small after large, and the cut at 16384.
  big = ""
  n = 1
  while n <= 17000
    big(n; 1) = "z"
    n = n + 1
  endwhile
  a = activate("buckets", "sizes")
  send.bucket(a, big(1; 300))
  send.bucket(a, "ab")
  send.bucket(a, big)
  send.bucket(a, "")
  send.bucket(a, big(1; 16384))
  send.bucket(a, "tail")
  n = 0
  while n < 6
    text = receive.bucket$(who)
    vsh.mesg$(text)
    n = n + 1
  endwhile
  text = wait(who, 0)

  | A process killed with a text still queued.
  a = activate("buckets", "held")
  send.bucket(a, "first")
  text = receive.bucket$(who)
  vsh.mesg$(text)
  send.bucket(a, "never read")
  kill(a)
  suspend(10)
  r = send.bucket(a, "after kill")
  vsh.mesg$(sprintf$("to a killed process: %d", r))
  r = send.bucket(4711, "nobody")
  vsh.mesg$(sprintf$("to no process: %d", r))
  exit()
}
