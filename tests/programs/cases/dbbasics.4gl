| The database built-ins that need no driver: the retry limit, the last
| error of a process that has made no database call, the detail error of a
| process without transaction (empty values), the child-transaction flag
| and the client's message.
long r, c
string t(20), m(40)

function main()
{
  vsh.mesg$(db.max.retry())
  vsh.mesg$(db.error())
  t = "x"
  m = "y"
  c = 5
  r = db.detail.error(t, c, m)
  vsh.mesg$(sprintf$("%d '%s' %d '%s'", r, strip$(t), c, strip$(m)))
  vsh.mesg$(db.get.child.transaction())
  db.set.child.transaction(1)
  vsh.mesg$(db.get.child.transaction())
  vsh.mesg$(sprintf$("'%s'", db.error.message()))
  exit()
}
