| A zero divisor in a condition the query server evaluates is an error of
| the select, "Divide by 0 in expression" (for "\" "Modulo 0 in
| expression"), 304 in e, whoever evaluates the condition: a divisor that
| may be zero keeps the condition with the query server also at Level 2
| and on dbdrv_ora, where the database would give NULL. With error.bypass
| the error section runs and the program goes on, and a later query of the
| same rows works; a host variable as divisor is a divisor that may be 0.
| (sqlite3 on the same rows gives NULL for the quotient, so that a row
| with a zero divisor is not selected: select numb from t where
| num * 1.0 / den > 1 gives 1; ... where num % den = 1 gives none;
| ... where den <> 0 gives 1 and 3; ... where num * 1.0 / 2 > 1 gives 1
| and 2, and by 0 none; all ordered by numb.)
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
  select t.numb:k from tsdvz000 t where t.num / t.den > 1 order by t.numb
  selectdo
    vsh.mesg$(sprintf$("quotient above 1: %d", k))
  selectempty
    vsh.mesg$("quotient above 1: none")
  selecterror
    vsh.mesg$(sprintf$("quotient above 1: error %d", e))
  endselect
  select t.numb:k from tsdvz000 t where t.num \ t.den = 1 order by t.numb
  selectdo
    vsh.mesg$(sprintf$("remainder 1: %d", k))
  selectempty
    vsh.mesg$("remainder 1: none")
  selecterror
    vsh.mesg$(sprintf$("remainder 1: error %d", e))
  endselect
  select t.numb:k from tsdvz000 t where t.den <> 0 order by t.numb
  selectdo
    vsh.mesg$(sprintf$("divisor not 0: %d", k))
  selectempty
    vsh.mesg$("divisor not 0: none")
  selecterror
    vsh.mesg$(sprintf$("divisor not 0: error %d", e))
  endselect
  by(2)
  by(0)
  vsh.mesg$("goes on")
  exit()
}
