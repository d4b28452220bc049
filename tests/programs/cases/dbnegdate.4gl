| A negative day number in an IN or NOT IN list of a date column is the
| day it is: no row holds it, so NOT IN finds every row and IN only the
| rows of the list's other day.
| (sqlite3 on the same rows: select numb from t where dt not in (-1);
| ... where dt in (-1, 739311); both ordered by numb.)
table ttsngd000
long k

function main()
{
  select t.numb:k from tsngd000 t where t.dt not in (-1) order by t.numb
  selectdo
    vsh.mesg$(sprintf$("not in -1: %d", k))
  selectempty
    vsh.mesg$("not in -1: none")
  selecterror
    vsh.mesg$(sprintf$("not in -1: error %d", e))
  endselect
  select t.numb:k from tsngd000 t where t.dt in (-1, 739311) order by t.numb
  selectdo
    vsh.mesg$(sprintf$("in -1, 739311: %d", k))
  selectempty
    vsh.mesg$("in -1, 739311: none")
  selecterror
    vsh.mesg$(sprintf$("in -1, 739311: error %d", e))
  endselect
  exit()
}
