| In-memory byte arrays: a variable array written, read back, positioned
| and lent to a based variable; a fixed array over a string variable cut
| at its end; the lent memory taken back when the array grows, and a
| fixed array whose variable's memory was freed no longer usable (e = 9).
| exit status 4: the faults end their processes, the VM runs on to its end.
long h, f, r, n, k
string buf(8), v(10), role(10), text(40), t5(5)
string b(1) based, m(1) based

function main()
{
  role = argv$(1)
  if role = "grow" then
    h = ims.openvba("w+", 16, 16)
    ims.puts("hello", h)
    r = ims.getproperties(h, b, n)
    t5 = b
    vsh.mesg$(sprintf$("lent %d length %d [%s]", r, n, t5))
    for k = 1 to 10
      ims.puts("more text than the array has room for", h)
    endfor
    ims.flush(h)
    vsh.mesg$("grown")
    vsh.mesg$(len(b))
    vsh.mesg$("not reached")
    exit()
  endif
  if role = "freed" then
    n = alloc.mem(m, 20)
    f = ims.openfba(m, 20, "w")
    vsh.mesg$(sprintf$("over allocated memory %d", f > 0))
    free.mem(m)
    e = 0
    r = ims.puts("x", f)
    vsh.mesg$(sprintf$("after free.mem: puts %d e=%d", r, e))
    exit()
  endif

  h = ims.openvba("w+")
  e = 0
  vsh.mesg$(sprintf$("never written: %d", ims.getproperties(h, b)))
  ims.puts("hello", h)
  ims.w.long(-2, h)
  ims.w.short(7, h)
  vsh.mesg$(sprintf$("tell %d", ims.tell(h)))
  ims.rewind(h)
  buf = ""
  r = ims.gets(buf, 8, h)
  vsh.mesg$(sprintf$("gets %d [%s] r.long %d r.short %d", r, buf, ims.r.long(h), ims.r.short(h)))
  vsh.mesg$(sprintf$("eof %d getc [%s] eof %d", ims.eof(h), ims.getc$(h), ims.eof(h)))
  vsh.mesg$(sprintf$("seek %d getc [%s]", ims.seek(1, 0, h), ims.getc$(h)))
  r = ims.getproperties(h, b, n)
  t5 = b
  vsh.mesg$(sprintf$("properties %d length %d [%s]", r, n, t5))
  vsh.mesg$(sprintf$("increment %d", ims.setvbaproperties(h, 100)))
  vsh.mesg$(sprintf$("close %d", ims.close(h)))

  v = "0123456789"
  f = ims.openfba(v, 100, "w")
  r = ims.write("abcdefghijklmnop", 16, f)
  vsh.mesg$(sprintf$("increment of a fixed array %d", ims.setvbaproperties(f, 100)))
  ims.close(f)
  vsh.mesg$(sprintf$("fixed array over 10 bytes [%s]", v))
  f = ims.openfba(v, 4, "r")
  text = ""
  r = ims.read(text, 40, f)
  vsh.mesg$(sprintf$("read %d [%s]", r, strip$(text)))
  ims.close(f)
  e = 0
  vsh.mesg$(sprintf$("properties of a bad handle %d e=%d", ims.getproperties(f, b), e))

  n = activate("bytearrays", "grow")
  text = wait(k, 0)
  vsh.mesg$("grow child ended")
  n = activate("bytearrays", "freed")
  text = wait(k, 0)
  vsh.mesg$("freed child ended")
}
