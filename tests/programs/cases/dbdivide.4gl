| "/" divides as doubles, also where the database evaluates the condition:
| -15 / 7 is not -2 and 7 / 2 is 3.5; a quotient of two columns too.
| (sqlite3 on the same rows: ... where val * 1.0 / 7 = -2;
| ... where val * 1.0 / 2 = 3.5; ... where val * 1.0 / numb > 1;
| ... where val * 1.0 / 7 > 2; all ordered by numb.)
table ttsval000
long k

function main()
{
  select t.numb:k from tsval000 t where t.val / 7 = -2 order by t.numb
  selectdo
    vsh.mesg$(sprintf$("by 7 is -2: %d", k))
  selectempty
    vsh.mesg$("by 7 is -2: none")
  endselect
  select t.numb:k from tsval000 t where t.val / 2 = 3.5 order by t.numb
  selectdo
    vsh.mesg$(sprintf$("by 2 is 3.5: %d", k))
  selectempty
    vsh.mesg$("by 2 is 3.5: none")
  endselect
  select t.numb:k from tsval000 t where t.val / t.numb > 1 order by t.numb
  selectdo
    vsh.mesg$(sprintf$("by numb above 1: %d", k))
  selectempty
    vsh.mesg$("by numb above 1: none")
  endselect
  select t.numb:k from tsval000 t where t.val / 7 > 2 order by t.numb
  selectdo
    vsh.mesg$(sprintf$("by 7 above 2: %d", k))
  selectempty
    vsh.mesg$("by 7 above 2: none")
  endselect
  exit()
}
