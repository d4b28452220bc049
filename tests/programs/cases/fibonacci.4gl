| Functions calling functions (the language has no recursion), iterative
| Fibonacci numbers, a double accumulator and a step loop.
long k
double f

function long fib(long n)
{
  long a, b, t, i
  a = 0
  b = 1
  for i = 1 to n
    t = add(a, b)
    a = b
    b = t
  endfor
  return(a)
}

function long add(long x, long y)
{
  return(x + y)
}

function double factorial(long n)
{
  double r
  r = 1
  while n > 1
    r = r * n
    n = n - 1
  endwhile
  return(r)
}

function main()
{
  for k = 0 to 10 step 5
    vsh.mesg$(fib(k))
  endfor
  f = factorial(10)
  vsh.mesg$(f)
  vsh.mesg$(fib(40) - fib(39))
}
