| A statement made at run time (sql.parse) takes its host variables and
| its select variable from the program's variables of those names: the
| value a variable holds at each sql.exec, without a bind. Such variables
| are external (an object names its plain globals only when it is compiled
| for debugging). A host variable the program does not have fails sql.exec
| with the error in e.
| (sqlite3 on the same rows: select numb from t where tag = 'abc'; ...
| tag = 'abcdef'; each ordered by numb.)
extern long error.bypass
table ttstag000
long h, r
extern long k
extern string s1(6)

function rows(string what(10))
{
  s1 = what
  r = sql.exec(h)
  if r <> 0 then
    vsh.mesg$(sprintf$("%s: exec %d, e %d", strip$(what), r, e))
  endif
  while r = 0
    r = sql.fetch(h)
    if r = 0 then
      vsh.mesg$(sprintf$("%s: %d", strip$(what), k))
    endif
  endwhile
}

function main()
{
  error.bypass = 1
  h = sql.parse("select t.numb:k from tstag000 t where t.tag = :s1 order by t.numb")
  if h = 0 then
    vsh.mesg$(sprintf$("parse: e %d", e))
  endif
  rows("abc")
  rows("abcdef")
  r = sql.close(h)
  h = sql.parse("select t.numb:k from tstag000 t where t.tag = :nosuch order by t.numb")
  if h <> 0 then
    r = sql.exec(h)
    if r = 0 then
      vsh.mesg$("nosuch: exec ran")
    endif
    if r <> 0 and e = 0 then
      vsh.mesg$("nosuch: exec failed, e is 0")
    endif
    if r <> 0 and e <> 0 then
      vsh.mesg$("nosuch: exec failed with the error in e")
    endif
    r = sql.close(h)
  endif
  if h = 0 and e <> 0 then
    vsh.mesg$("nosuch: parse failed with the error in e")
  endif
  exit()
}
