| repeat/until, nested loops with break, reference arguments and the
| conditional expression.
long i, j, hits, x

function swap(reference long a, reference long b)
{
  long t
  t = a
  a = b
  b = t
}

function main()
{
  i = 0
  repeat
    i = i + 1
  until i >= 4
  vsh.mesg$(i)

  hits = 0
  for i = 1 to 5
    for j = 1 to 5
      if j > i then
        break
      endif
      hits = hits + 1
    endfor
  endfor
  vsh.mesg$(hits)

  i = 1
  j = 2
  swap(i, j)
  vsh.mesg$(i)
  vsh.mesg$(j)

  x = i > j ? 10 : 20
  vsh.mesg$(x)
}
