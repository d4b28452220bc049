| A negative constant in an IN or NOT IN list is the negative value it is,
| for an integer and for a real column, an integer written for a real, and
| under NOT.
| (sqlite3 on the same rows: select numb from t where qty in (-3, 5);
| ... where qty not in (-1); ... where qty in (-1, -3, 0);
| ... where amt in (-2.5, 1.5); ... where amt not in (-1.0, 0);
| ... where amt in (-1); ... where not qty in (-3); all ordered by numb.)
table ttsneg000
long k

function main()
{
  select t.numb:k from tsneg000 t where t.qty in (-3, 5) order by t.numb
  selectdo
    vsh.mesg$(sprintf$("qty in -3, 5: %d", k))
  selectempty
    vsh.mesg$("qty in -3, 5: none")
  endselect
  select t.numb:k from tsneg000 t where t.qty not in (-1) order by t.numb
  selectdo
    vsh.mesg$(sprintf$("qty not in -1: %d", k))
  selectempty
    vsh.mesg$("qty not in -1: none")
  endselect
  select t.numb:k from tsneg000 t where t.qty in (-1, -3, 0) order by t.numb
  selectdo
    vsh.mesg$(sprintf$("qty in -1, -3, 0: %d", k))
  selectempty
    vsh.mesg$("qty in -1, -3, 0: none")
  endselect
  select t.numb:k from tsneg000 t where t.amt in (-2.5, 1.5) order by t.numb
  selectdo
    vsh.mesg$(sprintf$("amt in -2.5, 1.5: %d", k))
  selectempty
    vsh.mesg$("amt in -2.5, 1.5: none")
  endselect
  select t.numb:k from tsneg000 t where t.amt not in (-1.0, 0) order by t.numb
  selectdo
    vsh.mesg$(sprintf$("amt not in -1.0, 0: %d", k))
  selectempty
    vsh.mesg$("amt not in -1.0, 0: none")
  endselect
  select t.numb:k from tsneg000 t where t.amt in (-1) order by t.numb
  selectdo
    vsh.mesg$(sprintf$("amt in -1: %d", k))
  selectempty
    vsh.mesg$("amt in -1: none")
  endselect
  select t.numb:k from tsneg000 t where not t.qty in (-3) order by t.numb
  selectdo
    vsh.mesg$(sprintf$("not qty in -3: %d", k))
  selectempty
    vsh.mesg$("not qty in -3: none")
  endselect
  exit()
}
