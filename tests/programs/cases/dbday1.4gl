| The first day, 1, compared with a date column: no row holds it (a row
| without a date holds 0), so IN finds none, NOT IN every row, and a
| bound of a range counts as the day it is.
| (sqlite3 on the same rows: select numb from t where dt in (1, 739311);
| ... where dt not in (1); ... where dt > 1; ... where dt < 2; ordered by numb.)
table ttsdat000
long k

function main()
{
  select t.numb:k from tsdat000 t where t.dt in (1, 739311) order by t.numb
  selectdo
    vsh.mesg$(sprintf$("in %d", k))
  selectempty
    vsh.mesg$("in: none")
  endselect
  select t.numb:k from tsdat000 t where t.dt not in (1) order by t.numb
  selectdo
    vsh.mesg$(sprintf$("not in %d", k))
  selectempty
    vsh.mesg$("not in: none")
  endselect
  select t.numb:k from tsdat000 t where t.dt > 1 order by t.numb
  selectdo
    vsh.mesg$(sprintf$("after %d", k))
  selectempty
    vsh.mesg$("after: none")
  endselect
  select t.numb:k from tsdat000 t where t.dt < 2 order by t.numb
  selectdo
    vsh.mesg$(sprintf$("before %d", k))
  selectempty
    vsh.mesg$("before: none")
  endselect
  exit()
}
