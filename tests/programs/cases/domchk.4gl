| The field domain checks where there is nothing to check against: no
| current form for check.domain, a table without dictionary entry for
| check.all.domain; the out-arguments stay as they were.
long r
string f(20), t(20)

function main()
{
  f = "field"
  t = "text"
  r = check.domain(f, t)
  vsh.mesg$(sprintf$("check.domain %d '%s' '%s'", r, strip$(f), strip$(t)))
  r = check.all.domain("tnosuch000", f, t)
  vsh.mesg$(sprintf$("check.all.domain %d '%s' '%s'", r, strip$(f), strip$(t)))
  exit()
}
