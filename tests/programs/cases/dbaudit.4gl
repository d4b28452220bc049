| Every row an embedded-SQL UPDATE or DELETE changes in an audited table
| reaches the audit trail with the commit: audtool lists two updated rows
| and one deleted row of the transaction, and the table holds what
| sqlite3 holds after the same statements (1|99, 3|99).
table ttsrow000
long r, k, q

function trail(string what(20))
{
  r = shell("exit $($VSE/bin/audtool -t tsrow000 -C 100 -i -s 000 2>&1 | grep -c '" & strip$(what) & "')", 0)
  vsh.mesg$(sprintf$("%s in the trail: %d", strip$(what), r))
}

function main()
{
  q = 99
  update tsrow000 set qnty = :q where tsrow000.numb <> 2
  updateempty
    vsh.mesg$("update empty")
  updateerror
    vsh.mesg$(sprintf$("update error %d", e))
  endupdate
  delete from tsrow000 where tsrow000.numb = 2
  deleteempty
    vsh.mesg$("delete empty")
  deleteerror
    vsh.mesg$(sprintf$("delete error %d", e))
  enddelete
  vsh.mesg$(sprintf$("commit: %d", commit.transaction()))
  trail("Update Row")
  trail("Delete Row")
  select t.numb:k, t.qnty:q from tsrow000 t order by t.numb
  selectdo
    vsh.mesg$(sprintf$("row %d %d", k, q))
  endselect
  exit()
}
