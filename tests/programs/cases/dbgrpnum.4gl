| ORDER BY n names the n-th select item, an aggregate too, when the rows of
| a join are grouped: "order by 3" is the sum, not the weight before it.
| (sqlite3 on the same rows: select a.grp, b.wt, sum(b.wt) from v a, w b
| where a.grp = b.grp group by a.grp, b.wt order by 3, 1, 2; and order by
| 3 desc, 2, 1.)
table ttsval000
table ttswgt000
long g, w, n1

function main()
{
  select a.grp:g, b.wt:w, sum(b.wt):n1 from tsval000 a, tswgt000 b where a.grp = b.grp
    group by a.grp, b.wt order by 3, 1, 2
  selectdo
    vsh.mesg$(sprintf$("up %d %d %d", g, w, n1))
  endselect
  select a.grp:g, b.wt:w, sum(b.wt):n1 from tsval000 a, tswgt000 b where a.grp = b.grp
    group by a.grp, b.wt order by 3 desc, 2, 1
  selectdo
    vsh.mesg$(sprintf$("down %d %d %d", g, w, n1))
  endselect
  exit()
}
