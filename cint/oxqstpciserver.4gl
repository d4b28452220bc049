| The server object of the C interface. va starts it in the virtual machine
| with the key file of a C program's request queue as its argument. It
| answers the initial request with the message type of all later requests,
| runs every execute request as a call text in its library object and hands
| back the return value and the call text with the values of the arguments
| after the call, and on the stop request removes the request queue and ends.
|
| A message text is 256 bytes; its numbers are decimal, left-justified and
| blank-padded. A request: kind (2), total payload length (4), length of the
| first part (3), the payload. A reply: kind 4 (2), result code (2), total
| length (4), length of the first part (4), the payload. A payload longer
| than one message goes on in messages of kind 6 with up to 253 bytes each.
| A request that does not keep to this is logged and dropped.

long rq, aq, mt, kind, total, first, second, st, t
string reqfile(512), msg(300), payload(10200), object(1000), calltext(9000)
string result(1100), after(9000), answer(10200), piece(300), head(20)

| The number in a field of the message text, -1 when it is none.
function long msg.number(string text(300), long from, long width)
{
  long i, v, digits, negative
  string c(1)
  v = 0
  digits = 0
  negative = 0
  i = from
  if text(i; 1) = "-" then
    negative = 1
    i = i + 1
  endif
  while i < from + width
    c = text(i; 1)
    if c < "0" or c > "9" then
      break
    endif
    v = v * 10 + asc(c) - 48
    digits = digits + 1
    i = i + 1
  endwhile
  while i < from + width
    if text(i; 1) <> " " then
      return(-1)
    endif
    i = i + 1
  endwhile
  if digits = 0 or negative = 1 then
    return(-1)
  endif
  return(v)
}

| Reads the rest of a long request into payload; 0, or -1 when a piece
| is missing or of another kind.
function long continuation(long have)
{
  long n
  while have < total
    t = recv.message(rq, 0, -1, msg)
    if t = -1 then
      return(-1)
    endif
    if msg.number(msg, 1, 2) <> 6 then
      vsh.mesg$(sprintf$("oxqstpciserver: continuation expected, kind [%s]", msg(1; 2)))
      return(-1)
    endif
    n = total - have
    if n > 253 then
      n = 253
    endif
    if len.in.bytes(msg) < 2 + n then
      vsh.mesg$("oxqstpciserver: continuation too short")
      return(-1)
    endif
    payload(have + 1; n) = msg(3; n)
    have = have + n
  endwhile
  return(0)
}

| Sends a reply: kind 4, the code, the first part and the second part.
function reply(long code, long n1, long n2)
{
  long sent, n, all
  all = n1 + n2
  if n1 > 0 then
    answer(1; n1) = result(1; n1)
  endif
  if n2 > 0 then
    answer(n1 + 1; n2) = after(1; n2)
  endif
  head = sprintf$("4 %-2d%-4d%-4d", code, all, n1)
  n = all
  if n > 243 then
    n = 243
  endif
  piece = head
  if n > 0 then
    piece(13; n) = answer(1; n)
  endif
  t = send.message(aq, 1, piece(1; 12 + n))
  sent = n
  while sent < all
    n = all - sent
    if n > 253 then
      n = 253
    endif
    piece = "6 "
    piece(3; n) = answer(sent + 1; n)
    t = send.message(aq, 1, piece(1; 2 + n))
    sent = sent + n
  endwhile
}

function main()
{
  reqfile = argv$(1)
  rq = open.message(1, reqfile, 2)
  if rq = -1 then
    vsh.mesg$(sprintf$("oxqstpciserver: no request queue on [%s] (%d)", reqfile, e))
    exit("")
  endif
  aq = -1
  mt = 2
  while 1
    t = recv.message(rq, 0, -1, msg)
    if t = -1 then
      break
    endif
    kind = msg.number(msg, 1, 2)
    total = msg.number(msg, 3, 4)
    first = msg.number(msg, 7, 3)
    if kind < 1 or kind > 3 or total < 0 or first < 0 or first > total then
      vsh.mesg$(sprintf$("oxqstpciserver: illegal request [%s]", msg(1; 9)))
      continue
    endif
    if total > 0 then
      second = total
      if second > 246 then
        second = 246
      endif
      if len.in.bytes(msg) < 9 + second then
        vsh.mesg$("oxqstpciserver: request shorter than announced")
        continue
      endif
      payload(1; second) = msg(10; second)
      if continuation(second) <> 0 then
        continue
      endif
    endif
    second = total - first
    if kind = 3 then
      close.message(rq)
      exit("")
    endif
    calltext = ""
    if second > 0 then
      calltext = payload(first + 1; second)
    endif
    if kind = 1 then
      aq = open.message(1, calltext, 2)
      if aq = -1 then
        vsh.mesg$(sprintf$("oxqstpciserver: no reply queue on [%s] (%d)", calltext, e))
        continue
      endif
      result = ""
      after = ""
      reply(mt, 0, 0)
      continue
    endif
    if aq = -1 or first = 0 then
      vsh.mesg$("oxqstpciserver: execute request without connection or object")
      continue
    endif
    object = payload(1; first)
    result = ""
    after = calltext
    st = parse_and_exec_function(object, calltext, result, after)
    | The C side takes at most 1024 bytes of return value and 4095 of call text.
    first = len.in.bytes(result)
    if first > 1024 then
      vsh.mesg$(sprintf$("oxqstpciserver: return value of %d bytes cut to 1024", first))
      first = 1024
    endif
    second = len.in.bytes(after)
    if second > 4095 then
      vsh.mesg$(sprintf$("oxqstpciserver: call text of %d bytes cut to 4095", second))
      second = 4095
    endif
    reply(st, first, second)
  endwhile
  | The request queue is gone: the C program is told that the server ended.
  if aq <> -1 then
    t = send.message(aq, 1, "5 ")
  endif
}
