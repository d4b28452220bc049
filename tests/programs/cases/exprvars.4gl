| Variables in run-time expressions: longs, doubles, strings and array
| elements read and assigned by name; an array without subscripts, an
| element out of range and an unknown name are errors of the expression
| with the value 0. Only extern variables keep their names.
extern long n, grid(2, 3)
extern double x
extern string s(10)
long id

function main()
{
  n = 6
  x = 1.5
  s = "abc"
  grid(2, 3) = 23
  vsh.mesg$(l.expr(expr.compile("n * 7")))
  vsh.mesg$(s.expr$(expr.compile("x * 2")))
  vsh.mesg$(s.expr$(expr.compile("s & " & chr$(34) & "!" & chr$(34))))
  vsh.mesg$(l.expr(expr.compile("grid(2, 3) + 1")))
  l.expr(expr.compile("n := n + 1"))
  vsh.mesg$(n)
  l.expr(expr.compile("grid(1, 2) := 12"))
  vsh.mesg$(grid(1, 2))
  l.expr(expr.compile("x := 0.25"))
  vsh.mesg$(x)
  vsh.mesg$(sprintf$("%d %d", l.expr(expr.compile("grid + 1")), e))
  vsh.mesg$(sprintf$("%d %d", l.expr(expr.compile("grid := 5")), e))
  vsh.mesg$(sprintf$("%d %d", l.expr(expr.compile("grid(3, 1)")), e))
  vsh.mesg$(sprintf$("%d %d", l.expr(expr.compile("nothing + 1")), e))
  exit()
}
