| Bit sets and binary buffers: the bit built-ins on 32-bit patterns, and
| the byte images of store.* read back byte by byte and with load.* in both
| orders, also through a substring.
| exit status 4: the faults end their processes, the VM runs on to its end.
string b(8), rec(12)
long i

function string bytes(reference string buf, long n)
{
  string t(40)
  long j
  t = ""
  for j = 1 to n
    t(3 * j - 2; 3) = sprintf$("%02x ", load.byte(buf(j; 1)))
  endfor
  return(t)
}

function main()
{
  vsh.mesg$(sprintf$("and %d or %d exor %d inv %d", bit.and(12, 10), bit.or(12, 10), bit.exor(12, 10), bit.inv(0)))
  vsh.mesg$(sprintf$("in %d %d shiftr %d shiftl %d %d", bit.in(5, 7), bit.in(5, 6), bit.shiftr(-8, 1), bit.shiftl(1, 33), bit.shiftl(1, 31)))
  store.long(16909060, b)
  vsh.mesg$(sprintf$("long: %s= %d, reversed %d", bytes(b, 4), load.long(b), load.long(b, 1)))
  store.short(-2, b)
  vsh.mesg$(sprintf$("short: %s= %d, reversed %d, order 2 %d", bytes(b, 2), load.short(b), load.short(b, 1), load.short(b, 2)))
  store.byte(300, b)
  vsh.mesg$(sprintf$("byte: %s= %d", bytes(b, 1), load.byte(b)))
  store.double(1.5, b)
  vsh.mesg$(sprintf$("double: %s= %s, reversed %g", bytes(b, 8), load.double(b), load.double(b, 1)))
  store.float(0.1, b)
  vsh.mesg$(sprintf$("float: %s= %.15f", bytes(b, 4), load.float(b)))
  store.float(-2, b)
  vsh.mesg$(sprintf$("float: %s= %s, reversed %g", bytes(b, 4), load.float(b), load.float(b, 1)))
  rec = ""
  store.long(-1, rec(5; 4))
  store.short(258, rec(9; 2))
  vsh.mesg$(sprintf$("layout: %s", bytes(rec, 12)))
  vsh.mesg$(sprintf$("read back %d %d %d", load.long(rec(5; 4)), load.short(rec(9; 2)), load.long(rec(1; 4))))
  | A buffer shorter than the value ends the process; nothing is written.
  b = "12345678"
  vsh.mesg$("too short next")
  store.double(1, b(5; 4))
  vsh.mesg$(sprintf$("not reached %s", b))
  exit()
}
