| Dates in IN and NOT IN lists are compared as the stored dates, whoever
| evaluates the list: a day the rows hold and one they do not, a list of
| one, and a NOT IN list together with another condition.
| (sqlite3 on the same rows: select numb from t where dt in (739311, 5);
| ... where dt not in (739311); ... where dt in (739312, 700000, 739000);
| ... where dt not in (739000, 5) and numb > 2; all ordered by numb.)
table ttsdat000
long k

function main()
{
  select t.numb:k from tsdat000 t where t.dt in (739311, 5) order by t.numb
  selectdo
    vsh.mesg$(sprintf$("in %d", k))
  selectempty
    vsh.mesg$("in: none")
  endselect
  select t.numb:k from tsdat000 t where t.dt not in (739311) order by t.numb
  selectdo
    vsh.mesg$(sprintf$("not in %d", k))
  selectempty
    vsh.mesg$("not in: none")
  endselect
  select t.numb:k from tsdat000 t where t.dt in (739312, 700000, 739000) order by t.numb
  selectdo
    vsh.mesg$(sprintf$("in three %d", k))
  selectempty
    vsh.mesg$("in three: none")
  endselect
  select t.numb:k from tsdat000 t where t.dt not in (739000, 5) and t.numb > 2 order by t.numb
  selectdo
    vsh.mesg$(sprintf$("not in and %d", k))
  selectempty
    vsh.mesg$("not in and: none")
  endselect
  exit()
}
