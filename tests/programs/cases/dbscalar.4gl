| A scalar subquery without a row is the null value, which equals nothing
| (not 0, which group 0 holds), correlated or not; one with a row compares
| with its value. Both levels select the same rows.
| (sqlite3 on the same rows: select numb from v t where grp = (select
| max(u.grp) from w u where u.wt > 1000); ... u.wt > 10 ...; select numb
| from v t where grp = (select max(u.grp) from w u where u.wt > 1000 and
| u.numb = t.numb); each ordered by numb.)
table ttsval000
table ttswgt000
long k

function main()
{
  select t.numb:k from tsval000 t where t.grp = (select max(u.grp) from tswgt000 u where u.wt > 1000)
    order by t.numb
  selectdo
    vsh.mesg$(sprintf$("empty: %d", k))
  selectempty
    vsh.mesg$("empty: none")
  endselect
  select t.numb:k from tsval000 t where t.grp = (select max(u.grp) from tswgt000 u where u.wt > 10)
    order by t.numb
  selectdo
    vsh.mesg$(sprintf$("max: %d", k))
  selectempty
    vsh.mesg$("max: none")
  endselect
  select t.numb:k from tsval000 t
    where t.grp = (select max(u.grp) from tswgt000 u where u.wt > 1000 and u.numb = t.numb) order by t.numb
  selectdo
    vsh.mesg$(sprintf$("correlated: %d", k))
  selectempty
    vsh.mesg$("correlated: none")
  endselect
  exit()
}
