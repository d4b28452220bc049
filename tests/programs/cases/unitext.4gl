| Multibyte text in the ISO 8859-1 locale of the test installation: UTF-8
| and UTF-16 of an accented text and back (iconv gives the same bytes),
| widths, positions, reversal, display copies, casts and locale facts.
string u(20), z(20), w(20), d(10), t(8), e1(1)
long n

function main()
{
  e1 = chr$(233)
  t = "caf" & e1
  n = utf8.export(u, t, 0)
  vsh.mesg$(sprintf$("%d %d %d %d", n, len.in.bytes(u), asc(u(4; 1)), asc(u(5; 1))))
  n = utf8.import(z, u, 0)
  vsh.mesg$(sprintf$("%d %d %d", n, len.in.bytes(z), asc(z(4; 1))))
  n = uni.export(w, "A" & e1)
  vsh.mesg$(sprintf$("%d %d %d %d %d", n, asc(w(1; 1)), asc(w(2; 1)), asc(w(3; 1)), asc(w(4; 1))))
  n = uni.import(z, w(1; 4))
  vsh.mesg$(sprintf$("%d %d %d", n, asc(z(1; 1)), asc(z(2; 1))))
  n = mb.import.raw(z, "plain")
  vsh.mesg$(sprintf$("%d %s %d", n, z, mb.export.raw(u, "back")))
  vsh.mesg$(sprintf$("%d %d %d %d", mb.width("abc"), mb.char(65), mb.char(0), mb.char(300)))
  vsh.mesg$(mb.rev$("abc") & " " & mb.rev$("abc", 8) & " " & mb.rev$("abc", 0))
  vsh.mesg$(sprintf$("[%s] %s %s", mb.locale.info(0), mb.locale.info(4), mb.long.to.str$(65)))
  n = mb.display("abcdef", d, 0)
  vsh.mesg$(sprintf$("%d [%s]", n, d))
  n = mb.display("abcdef", d, 3)
  vsh.mesg$(sprintf$("%d [%s]", n, d))
  vsh.mesg$(sprintf$("%d %d %d", mb.strpos("abc", 2), mb.scrpos("abc", 3), mb.type(mb.cast$("x"))))
  vsh.mesg$(sprintf$("%d %d %d", mb.type("x"), mb.type(mb.cast.to.str$(mb.cast$("x"))), mb.hasbidi("abc")))
  vsh.mesg$(sprintf$("%d %d", mb.char.info(""), mb.isbidi()))
  exit()
}
