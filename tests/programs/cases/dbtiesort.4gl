| Rows ordered by an indexed first key that has duplicates are sorted by
| the second key within each first key, ascending and descending.
| (sqlite3 on the same rows: select numb, grp, val from t order by grp, val;
| ... order by grp, val desc.)
table ttssrt000
long k, g, v

function main()
{
  select t.numb:k, t.grp:g, t.val:v from tssrt000 t order by t.grp, t.val
  selectdo
    vsh.mesg$(sprintf$("up %d %d %d", g, v, k))
  endselect
  select t.numb:k, t.grp:g, t.val:v from tssrt000 t order by t.grp, t.val desc
  selectdo
    vsh.mesg$(sprintf$("down %d %d %d", g, v, k))
  endselect
  exit()
}
