| The end-to-end program: functions with arguments and results, for and
| while loops, if/else, on case as a switch table and as a comparison
| chain, strings, longs, doubles, arrays, break, continue and a label.
long i, total, squares(10), evens, n, code, limit
double avg, half
string name(20), text(40)

function long add(long a, long b)
{
  return(a + b)
}

function double mean(long s, long count)
{
  return(s * 1.0 / count)
}

| Dense constants: a direct switch table.
function string weekday(long d)
{
  string w(10)
  on case d
  case 1:
    w = "monday"
    break
  case 2:
    w = "tuesday"
    break
  case 3:
    w = "wednesday"
    break
  case 5:
    w = "friday"
    break
  default:
    w = "other"
  endcase
  return(w)
}

| A case value that is a variable: a chain of comparisons.
function long classify(long v)
{
  long r
  r = 0
  on case v
  case limit:
    r = 100
    break
  case 7:
    r = 7
    break
  default:
    r = -1
  endcase
  return(r)
}

function main()
{
  total = 0
  for i = 1 to 10
    total = add(total, i)
    squares(i) = i * i
  endfor
  vsh.mesg$(total)

  | while with continue and break: the sum of the even numbers below 20.
  evens = 0
  i = 0
  while i < 100
    i = i + 1
    if i - (i / 2) * 2 = 1 then
      continue
    endif
    if i >= 20 then
      break
    endif
    evens = evens + i
  endwhile
  vsh.mesg$(evens)

  if squares(7) = 49 then
    vsh.mesg$("square ok")
  else
    vsh.mesg$("square wrong")
  endif

  avg = mean(total, 10)
  vsh.mesg$(avg)

  name = "world"
  text = "hello " & name
  vsh.mesg$(text)
  if text = "hello world" then
    vsh.mesg$("strings equal")
  endif

  for code = 1 to 5
    vsh.mesg$(weekday(code))
  endfor

  limit = 42
  vsh.mesg$(classify(42))
  vsh.mesg$(classify(7))
  vsh.mesg$(classify(3))

  | A label and goto: count down from 3.
  n = 3
again:
  vsh.mesg$(n)
  n = n - 1
  if n > 0 then
    goto again
  endif
  vsh.mesg$("done")
}
