| Expressions compiled at run time: evaluated as long, double and string,
| with a value handed in as $$, their errors in e, freed ids not found.
long id, cat, bad, n
string q(1)

function main()
{
  id = expr.compile("$$ * 3 + 1")
  vsh.mesg$(sprintf$("%d %d %.2f", e, l.expr(id, 5), d.expr(id, 2.5)))
  q = chr$(34)
  cat = expr.compile("$$ & " & q & "!" & q)
  vsh.mesg$(s.expr$(cat, "hi"))
  vsh.mesg$(sprintf$("%d %s", l.expr(expr.compile("7 * 6")), s.expr$(expr.compile("1.5 + 1"))))
  bad = expr.compile("$$ in " & q & "a{3,2}" & q)
  vsh.mesg$(sprintf$("%d %d", bad, e))
  n = l.expr(expr.compile("(1 +"))
  vsh.mesg$(sprintf$("%d %d", n, e))
  expr.free(id)
  n = l.expr(id, 0, 1)
  vsh.mesg$(sprintf$("%d %d [%s]", n, e, s.expr$(id, 0, 1)))
  vsh.mesg$(s.expr$(expr.compile("$$ + 1"), 4) & " " & s.expr$(expr.compile("$$ * 2"), 1.25))
  exit()
}
