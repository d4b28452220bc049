| ORDER BY the number of a COUNT(*) item orders the groups by their count:
| the rows, not an error that ends the process.
| (sqlite3 on the same rows: select grp, count(*) from t group by grp
| order by 2, 1; ... order by 2 desc, 1; select tag, count(*), sum(val)
| from t group by tag order by 2 desc, 1.)
table ttsgrp000
long g, n, s
string tag(6)

function main()
{
  select t.grp:g, count(*):n from tsgrp000 t group by t.grp order by 2, 1
  selectdo
    vsh.mesg$(sprintf$("up %d %d", g, n))
  selecterror
    vsh.mesg$(sprintf$("up: error %d", e))
  endselect
  select t.grp:g, count(*):n from tsgrp000 t group by t.grp order by 2 desc, 1
  selectdo
    vsh.mesg$(sprintf$("down %d %d", g, n))
  selecterror
    vsh.mesg$(sprintf$("down: error %d", e))
  endselect
  select t.tag:tag, count(*):n, sum(t.val):s from tsgrp000 t group by t.tag order by 2 desc, 1
  selectdo
    vsh.mesg$(sprintf$("tag %s %d %d", strip$(tag), n, s))
  selecterror
    vsh.mesg$(sprintf$("tag: error %d", e))
  endselect
  exit()
}
