| Two live processes of one object have a transaction each: A inserts the
| key 1 and waits; B inserts the key 2 and commits; A sends its row to the
| database and ends without committing, which rolls its work back. Only
| B's row is committed (sqlite3: select numb, qnty from t: 2|20). The
| parent accepts child ends (signal 5), so that each wait returns at the
| end of one child while the other lives.
table ttsrow000
long r, who, a, b, k, q
string text(40), role(10)

function main()
{
  role = argv$(1)
  if role = "A" then
    tsrow000.numb = 1
    tsrow000.qnty = 10
    vsh.mesg$(sprintf$("A insert: %d", db.insert(ttsrow000)))
    send.bucket(parent, "inserted")
    text = receive.bucket$(who)
    vsh.mesg$(sprintf$("A flush: %d", db.flush()))
    exit()
  endif
  if role = "B" then
    tsrow000.numb = 2
    tsrow000.qnty = 20
    vsh.mesg$(sprintf$("B insert: %d", db.insert(ttsrow000)))
    vsh.mesg$(sprintf$("B commit: %d", commit.transaction()))
    exit()
  endif
  signal(5, 2)
  a = activate("dbtwotx", "A")
  text = receive.bucket$(who)
  b = activate("dbtwotx", "B")
  text = wait(who, 0)
  if who = b then
    vsh.mesg$("B ended")
  endif
  send.bucket(a, "flush")
  text = wait(who, 0)
  if who = a then
    vsh.mesg$("A ended")
  endif
  select t.numb:k, t.qnty:q from tsrow000 t order by t.numb
  selectdo
    vsh.mesg$(sprintf$("row %d %d", k, q))
  selectempty
    vsh.mesg$("no rows")
  endselect
  exit()
}
