| SUM, AVG and COUNT side by side, whoever evaluates them: over the whole
| table, with a LIKE that makes the query server evaluate, and per group.
| The AVG of an integer column is the integer quotient of its sum and its
| count; here every quotient is whole.
| (sqlite3 on the same rows: select sum(id), sum(id) / count(id),
| sum(code), count(*) from t; ... where tag like 'a%'; select code,
| sum(id), sum(id) / count(id), count(*) from t group by code order by code.)
table ttsagg000
long n1, n3, n4, g
double x

function main()
{
  select sum(t.id):n1, avg(t.id):x, sum(t.code):n3, count(*):n4 from tsagg000 t
  selectdo
    vsh.mesg$(sprintf$("all: %d %g %d %d", n1, x, n3, n4))
  endselect
  select sum(t.id):n1, avg(t.id):x, sum(t.code):n3, count(*):n4 from tsagg000 t where t.tag like "a.*"
  selectdo
    vsh.mesg$(sprintf$("like: %d %g %d %d", n1, x, n3, n4))
  endselect
  select t.code:g, sum(t.id):n1, avg(t.id):x, count(*):n4 from tsagg000 t group by t.code order by t.code
  selectdo
    vsh.mesg$(sprintf$("code %d: %d %g %d", g, n1, x, n4))
  endselect
  exit()
}
