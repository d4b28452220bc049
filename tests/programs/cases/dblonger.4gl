| A comparison value longer than its six-character column never equals it,
| as a literal and as a host variable, also when one statement runs again
| with a value that fits; trailing blanks are not significant.
| (sqlite3 on the same rows, the column with COLLATE RTRIM: ... where
| tag = 'abcdefgh'; ... tag = 'abcdefXYZ'; ... tag = 'abcdef  ';
| ... tag = 'abcdef'; all ordered by numb.)
table ttstag000
long k
string v(20)

function equal(string s(20))
{
  v = s
  select t.numb:k from tstag000 t where t.tag = :v order by t.numb
  selectdo
    vsh.mesg$(sprintf$("'%s': %d", strip$(v), k))
  selectempty
    vsh.mesg$(sprintf$("'%s': none", strip$(v)))
  endselect
}

function main()
{
  select t.numb:k from tstag000 t where t.tag = 'abcdefgh' order by t.numb
  selectdo
    vsh.mesg$(sprintf$("abcdefgh: %d", k))
  selectempty
    vsh.mesg$("abcdefgh: none")
  endselect
  select t.numb:k from tstag000 t where t.tag = 'abcdef  ' order by t.numb
  selectdo
    vsh.mesg$(sprintf$("abcdef and blanks: %d", k))
  selectempty
    vsh.mesg$("abcdef and blanks: none")
  endselect
  equal("abcdefXYZ")
  equal("abcdef")
  equal("abcdefgh")
  exit()
}
