| Buffered inserts are all or nothing: the writer inserts the keys 5, 1
| (which the table holds) and 6, and reads the key 2, which sends the
| buffered rows; the duplicate ends the writer, which has no retry point,
| and its transaction is rolled back, so the table holds the three rows it
| held (sqlite3: select numb, qnty from t order by numb).
| exit status 4: the writer's fault ends its process, the VM runs on to its end.
table ttsrow000
long r, who, child, k, q
string text(40), role(10)

function insert(long n)
{
  tsrow000.numb = n
  tsrow000.qnty = n * 10
  r = db.insert(ttsrow000)
  vsh.mesg$(sprintf$("insert %d: %d", n, r))
}

function main()
{
  role = argv$(1)
  if role = "writer" then
    insert(5)
    insert(1)
    insert(6)
    tsrow000.numb = 2
    r = db.eq(ttsrow000)
    vsh.mesg$(sprintf$("eq 2: %d %d", r, tsrow000.qnty))
    vsh.mesg$(sprintf$("commit: %d", commit.transaction()))
    exit()
  endif
  child = activate("dbdupkey", "writer")
  text = wait(who, 0)
  if who = child then
    vsh.mesg$("the writer ended")
  endif
  select t.numb:k, t.qnty:q from tsrow000 t order by t.numb
  selectdo
    vsh.mesg$(sprintf$("row %d %d", k, q))
  endselect
  exit()
}
