| AND and OR are taken from left to right, and a right side the left one
| decides is not evaluated: a guard written before a quotient keeps the
| rows with a zero divisor from the division, whoever evaluates which
| part, also where the key's range is taken from a later condition.
| (sqlite3 on the same rows: select numb from t where den <> 0 and
| num * 1.0 / den > 1; ... where den = 0 or num * 1.0 / den > 1;
| ... where den <> 0 and num * 1.0 / den > 1 and numb >= 3;
| ... where (den <> 0 and num * 1.0 / den < 1) or numb = 2;
| ... where not (den = 0 or num * 1.0 / den <= 1); ... where numb = 2 or
| numb = 4 or (numb >= 1 and num * 1.0 / den > 1); all ordered by numb.)
extern long error.bypass
table ttsgrd000
long k

function main()
{
  error.bypass = 1
  select t.numb:k from tsgrd000 t where t.den <> 0 and t.num / t.den > 1 order by t.numb
  selectdo
    vsh.mesg$(sprintf$("and: %d", k))
  selectempty
    vsh.mesg$("and: none")
  selecterror
    vsh.mesg$(sprintf$("and: error %d", e))
  endselect
  select t.numb:k from tsgrd000 t where t.den = 0 or t.num / t.den > 1 order by t.numb
  selectdo
    vsh.mesg$(sprintf$("or: %d", k))
  selectempty
    vsh.mesg$("or: none")
  selecterror
    vsh.mesg$(sprintf$("or: error %d", e))
  endselect
  select t.numb:k from tsgrd000 t where t.den <> 0 and t.num / t.den > 1 and t.numb >= 3 order by t.numb
  selectdo
    vsh.mesg$(sprintf$("and key: %d", k))
  selectempty
    vsh.mesg$("and key: none")
  selecterror
    vsh.mesg$(sprintf$("and key: error %d", e))
  endselect
  select t.numb:k from tsgrd000 t where (t.den <> 0 and t.num / t.den < 1) or t.numb = 2 order by t.numb
  selectdo
    vsh.mesg$(sprintf$("nested: %d", k))
  selectempty
    vsh.mesg$("nested: none")
  selecterror
    vsh.mesg$(sprintf$("nested: error %d", e))
  endselect
  select t.numb:k from tsgrd000 t where not (t.den = 0 or t.num / t.den <= 1) order by t.numb
  selectdo
    vsh.mesg$(sprintf$("not or: %d", k))
  selectempty
    vsh.mesg$("not or: none")
  selecterror
    vsh.mesg$(sprintf$("not or: error %d", e))
  endselect
  select t.numb:k from tsgrd000 t where t.numb = 2 or t.numb = 4 or (t.numb >= 1 and t.num / t.den > 1) order by t.numb
  selectdo
    vsh.mesg$(sprintf$("keys or: %d", k))
  selectempty
    vsh.mesg$("keys or: none")
  selecterror
    vsh.mesg$(sprintf$("keys or: error %d", e))
  endselect
  exit()
}
