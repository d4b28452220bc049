| Float and double columns read back as they were written: by key as the
| single the float column holds (1e-30 is not 0, 3.5 is not 3), a double
| of 1.0e300 as it is, also for a row the program writes itself; through a
| query as well. (The singles as Python's struct rounds them: '%.9g' %
| struct.unpack('<f', struct.pack('<f', x))[0].)
table ttsflt000
long r, n, k
double x, y

function main()
{
  tsflt000.numb = 5
  tsflt000.fl = 0.5
  tsflt000.db = 1.0e300
  r = db.insert(ttsflt000)
  vsh.mesg$(sprintf$("insert %d, commit %d", r, commit.transaction()))
  for n = 1 to 5
    tsflt000.numb = n
    tsflt000.fl = 0
    tsflt000.db = 0
    r = db.eq(ttsflt000)
    vsh.mesg$(sprintf$("eq %d: %d %.9g %.15g", n, r, tsflt000.fl, tsflt000.db))
  endfor
  r = commit.transaction()
  select t.numb:k, t.fl:x, t.db:y from tsflt000 t where t.numb <> 3 order by t.numb
  selectdo
    vsh.mesg$(sprintf$("row %d: %.6g %.15g", k, x, y))
  selecterror
    vsh.mesg$(sprintf$("select error %d", e))
  endselect
  exit()
}
