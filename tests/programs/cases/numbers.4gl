| Numbers: double arrays, mixed long and double arithmetic, negatives,
| the logical operators, continue in a for loop, keyed and divided switch
| tables, and a procedure with reference arguments.
double v(5), sum
long i, odd, k

function long code(long x)
{
  on case x
  case 1:
    return(10)
  case 1000:
    return(20)
  default:
    return(0)
  endcase
  return(-1)
}

function long tens(long x)
{
  long r
  r = 0
  on case x
  case 10:
    r = 1
  case 20:
    r = r + 2
    break
  case 30:
    r = 3
  endcase
  return(r)
}

function minmax(double a, double b, reference double lo, reference double hi)
{
  if a < b then
    lo = a
    hi = b
  else
    lo = b
    hi = a
  endif
}

function main()
{
  double lo, hi
  for i = 1 to 5
    v(i) = i / 2.0
  endfor
  sum = 0
  for i = 1 to 5
    sum = sum + v(i)
  endfor
  vsh.mesg$(sum)
  vsh.mesg$(-7 + 3 * -2)
  vsh.mesg$(7 \ 2)
  odd = 0
  for i = 1 to 10
    if i - i / 2 * 2 = 0 then
      continue
    endif
    odd = odd + 1
  endfor
  vsh.mesg$(odd)
  if odd = 5 and not (sum > 10 or sum < 0) then
    vsh.mesg$("logic ok")
  endif
  vsh.mesg$(code(1))
  vsh.mesg$(code(1000))
  vsh.mesg$(code(500))
  vsh.mesg$(tens(10))
  vsh.mesg$(tens(20))
  vsh.mesg$(tens(30))
  vsh.mesg$(tens(40))
  minmax(2.5, -1.25, lo, hi)
  vsh.mesg$(lo)
  vsh.mesg$(hi)
  k = 2147483647
  vsh.mesg$(k)
}
