| A statement whose last execution ended in an error (a zero divisor)
| runs again with a divisor that is not zero and gives its rows.
| (sqlite3 on the same rows: select numb from t where num * 1.0 / 3 > 1
| gives 1 and 2; ... / 0 > 1 none; ordered by numb.)
extern long error.bypass
table ttsdvz000
long k, d

function by(long divisor)
{
  d = divisor
  select t.numb:k from tsdvz000 t where t.num / :d > 1 order by t.numb
  selectdo
    vsh.mesg$(sprintf$("by %d above 1: %d", d, k))
  selectempty
    vsh.mesg$(sprintf$("by %d above 1: none", d))
  selecterror
    vsh.mesg$(sprintf$("by %d above 1: error %d", d, e))
  endselect
}

function main()
{
  error.bypass = 1
  by(0)
  by(3)
  by(0)
  by(3)
  vsh.mesg$("goes on")
  exit()
}
