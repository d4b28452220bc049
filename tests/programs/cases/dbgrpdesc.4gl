| A grouped ORDER BY holds where the query server groups as well: groups
| by their key descending, by a SUM descending, and so with a LIKE that
| makes the query server evaluate.
| (sqlite3 on the same rows: select tag, sum(val) from t group by tag
| order by 1 desc; ... order by 2 desc; ... where tag like '%' group by
| tag order by 2 desc.)
table ttsgrp000
long s
string tag(6)

function main()
{
  select t.tag:tag, sum(t.val):s from tsgrp000 t group by t.tag order by 1 desc
  selectdo
    vsh.mesg$(sprintf$("by tag %s %d", strip$(tag), s))
  endselect
  select t.tag:tag, sum(t.val):s from tsgrp000 t group by t.tag order by 2 desc
  selectdo
    vsh.mesg$(sprintf$("by sum %s %d", strip$(tag), s))
  endselect
  select t.tag:tag, sum(t.val):s from tsgrp000 t where t.tag like ".*" group by t.tag order by 2 desc
  selectdo
    vsh.mesg$(sprintf$("like %s %d", strip$(tag), s))
  endselect
  exit()
}
