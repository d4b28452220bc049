| EXISTS and NOT EXISTS on a table the session has not used yet, as the
| program's very first query: the rows, not an error that ends the process.
| (sqlite3 on the same rows: select numb from o where exists (select i.numb
| from i where i.ord = o.numb) order by numb; and with not exists.)
table ttsord000
table ttsitm000
long k

function main()
{
  select o.numb:k from tsord000 o where exists (select i.numb from tsitm000 i where i.ord = o.numb)
    order by o.numb
  selectdo
    vsh.mesg$(sprintf$("exists %d", k))
  selectempty
    vsh.mesg$("exists: none")
  selecterror
    vsh.mesg$(sprintf$("exists: error %d", e))
  endselect
  select o.numb:k from tsord000 o where not exists (select i.numb from tsitm000 i where i.ord = o.numb)
    order by o.numb
  selectdo
    vsh.mesg$(sprintf$("not exists %d", k))
  selectempty
    vsh.mesg$("not exists: none")
  selecterror
    vsh.mesg$(sprintf$("not exists: error %d", e))
  endselect
  exit()
}
