| A session that has read and committed sees what another session commits
| afterwards: this program reads by key (leaving its scan after the first
| row), commits, runs itself as the writer in a second vshell, which
| inserts the key 2 and commits, and reads again: it finds 2 as sqlite3
| then shows the table (select numb from t order by numb: 2, 5, 7, 9).
table ttsrow000
long r
string role(10)

function reads(string when(10))
{
  tsrow000.numb = 0
  r = db.ge(ttsrow000)
  vsh.mesg$(sprintf$("%s ge: %d %d", strip$(when), r, tsrow000.numb))
  tsrow000.numb = 2
  r = db.eq(ttsrow000)
  vsh.mesg$(sprintf$("%s eq 2: %d", strip$(when), r))
  r = db.first(ttsrow000)
  vsh.mesg$(sprintf$("%s first: %d %d", strip$(when), r, tsrow000.numb))
  r = db.next(ttsrow000)
  vsh.mesg$(sprintf$("%s next: %d %d", strip$(when), r, tsrow000.numb))
}

function main()
{
  role = argv$(1)
  if role = "writer" then
    tsrow000.numb = 2
    tsrow000.qnty = 20
    r = db.insert(ttsrow000)
    r = commit.transaction()
    exit()
  endif
  reads("before")
  r = commit.transaction()
  r = shell("unset USER; $VSE/bin/vshell -server -install -logfile ../tmp/writer.log dbcommits writer", 0)
  vsh.mesg$(sprintf$("writer: %d", r))
  reads("after")
  r = commit.transaction()
  exit()
}
