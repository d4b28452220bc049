| The number built-ins: conversions, rounding modes, edit masks, tolerant
| comparison, mathematics and the random generators.
long n, i, bad
double x

function main()
{
  vsh.mesg$(sprintf$("%d %d %d", int(2.99999999), int(-2.5), int(7)))
  vsh.mesg$(sprintf$("%d %s %s", abs(-3), str$(abs(-2.5)), str$(abs(-3) + 1)))
  vsh.mesg$(sprintf$("%.2f %.2f %.2f %.2f %.2f", round(2.345, 2, 1), round(2.349, 2, 0), round(2.341, 2, 2), round(2.34, 2, 7), round(-2.345, 2, 1)))
  vsh.mesg$(sprintf$("%.0f %.2f %.3f", halfadj(-2.5, 0), halfadj(2.675, 2), halfadj(1.0005, 3)))
  vsh.mesg$(sprintf$("%.2f %.5f", format.round(3.14159, "ZZ9V99"), format.round(3.14159, "abc")))
  vsh.mesg$(sprintf$("%d %d %d", double.cmp(1.0, 1.00001, 0.001), double.cmp(1.0, 2.0, 0.5), double.cmp(5.0, 5.0, 0)))
  vsh.mesg$(str$(2.50) & " " & str$(1e-7) & " " & str$(-4) & " " & str$(1.0 / 3.0))
  vsh.mesg$(sprintf$("%.1f %d %d", val("2.5"), lval("42"), lval(3.9)))
  vsh.mesg$(sprintf$("%d %d %d %d", lval(1, LVAL_QUERY_VM), lval(1, LVAL_QUERY_RESERVED1), lval(1, LVAL_QUERY_RESERVED2), lval(1, 5)))
  vsh.mesg$("[" & edit$(12.5, "ZZ9V99") & "][" & edit$(-7, "ZZ9-") & "][" & edit$(12345, "Z9") & "]")
  vsh.mesg$(sprintf$("%g %g %g %g", sqrt(16), pow(2, 0.5), exp(1), log10(1000)))
  vsh.mesg$(sprintf$("%.6f %.6f %.6f", atan2(1, 1), cos(0), sin(0)))
  vsh.mesg$(sprintf$("%g %g", max(2, 2.5), min(2, 2.5)))
  vsh.mesg$(sprintf$("%d %d %d", lpow(2, 10), lpow(-1, 3), lpow(3, 0)))
  rnd.init(7)
  bad = 0
  for i = 1 to 1000
    n = rnd.i(10)
    if n < 0 or n > 9 then
      bad = bad + 1
    endif
    n = random()
    if n < 0 or n > 32767 then
      bad = bad + 1
    endif
    x = rnd.d()
    if x <= 0 or x > 1 then
      bad = bad + 1
    endif
  endfor
  vsh.mesg$(sprintf$("random values out of range: %d", bad))
  exit()
}
