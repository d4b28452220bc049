| The print engine of sprintf$: conversions, flags, widths and precisions,
| argument indexes and '*', edit masks, inline date and time layouts, and
| the messages of formats that ask for more than they are given.
string s(40), t(3)
long n

function string fmt(string f(40), ...)
{
  return(vsprintf$(f, 2))
}

function main()
{
  vsh.mesg$(sprintf$("[%5.2f|%-5d|%05d|%+d]", 3.14159, 42, -42, 7))
  vsh.mesg$(sprintf$("[%2$s %1$s]", "a", "b"))
  vsh.mesg$(sprintf$("[%-8x|%8o|%08x]", 255, 8, 255))
  vsh.mesg$(sprintf$("[%d]", -2147483647 - 1))
  vsh.mesg$(sprintf$("[%600d|%.0s|%.2s]", 5, "whole", "cut"))
  vsh.mesg$(sprintf$("[%k|%]", 1))
  vsh.mesg$(sprintf$("[%g|%g|%e|%E|%G]", 0.00001234, 1234567.0, 12345.678, 0.5, 0.000001))
  vsh.mesg$(sprintf$("[%*d|%-*d|%.*f]", 6, 12, 4, 3, 2, 2.0 / 3.0))
  vsh.mesg$(sprintf$("[%2$*1$d]", 5, 42))
  vsh.mesg$(sprintf$("[%s|%s|%8s|%-6s]", 12, 2.5, "right", "left"))
  vsh.mesg$(sprintf$("[%@ZZZ9V99@|%@ZZ9@]", 12.345, 12345))
  vsh.mesg$(sprintf$("[%f|%.3f|%+.1f|%f]", 1.0 / 3.0, -0.0004, 2.25, 1e15))
  vsh.mesg$(sprintf$("[%D(%02d-%02m-%04Y)]", 732000))
  vsh.mesg$(sprintf$("[%D(%A %a %H %h %j %e)]", 732312))
  vsh.mesg$(sprintf$("[%D(%-10H|)|%D(%.3A)|%D(%q)]", 732312, 732312, 732312))
  vsh.mesg$(sprintf$("[%D(%04Y-W%02W)|%D(%04Y-%02w)]", 732311, 732311))
  vsh.mesg$(sprintf$("[%D(%d)|%D(%d.%m.%Y)]", 0, 5000000))
  vsh.mesg$(sprintf$("[%U(%02H%x%02m%x%02s)|%U(%2h%x%02m %a)]", 1136073600 + 3723, 1136073600 + 300))
  vsh.mesg$(sprintf$("[%u(%d %H %Y)]", 1136073600))
  vsh.mesg$(sprintf$("[%t|%T|%10T]", 732312, 732312, 732312))
  vsh.mesg$(sprintf$("[%D(%d]", 732312))
  vsh.mesg$(sprintf$("%d %d", 1))
  vsh.mesg$(sprintf$("[%1$s %s]", "a", "b"))
  vsh.mesg$(fmt("[%s-%d]", "x", 9))
  vsh.mesg$(fmt("[%s]"))
  n = 3
  s = "abc"
  vsh.mesg$(sprintf$(s & "%d|%s", n, s))
  t = "%d"
  vsh.mesg$(sprintf$(t, 77))
  exit()
}
