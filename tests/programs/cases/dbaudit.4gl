| An embedded-SQL UPDATE or DELETE of an audited table is refused with 215
| before anything is sent: the database would change the rows without the
| audit server seeing which, so nothing may change unaudited. The program
| sees the error in e; the table and the trail stay as they were (sqlite3:
| 1|10, 2|20, 3|30).
extern long error.bypass
table ttsrow000
long r, k, q

function trail(string what(20))
{
  r = shell("exit $($VSE/bin/audtool -t tsrow000 -C 100 -i -s 000 2>&1 | grep -c '" & strip$(what) & "')", 0)
  vsh.mesg$(sprintf$("%s in the trail: %d", strip$(what), r))
}

function main()
{
  error.bypass = 1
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
