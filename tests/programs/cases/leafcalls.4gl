| Functions whose whole body returns one operation on two numbers, called
| in loops: the interpreter enters, computes and returns such a call in one
| step once it has run. Each operation of longs and doubles, a product
| that wraps, a constant argument, an expression as argument, a result
| used in an expression and a long result assigned to a double.
long i, r, t, q, k
double u, w, d, m, x

function long add(long a, long b)
{
  return(a + b)
}

function long sub(long a, long b)
{
  return(a - b)
}

function long mul(long a, long b)
{
  return(a * b)
}

function double addd(double y, double z)
{
  return(y + z)
}

function double subd(double y, double z)
{
  return(y - z)
}

function double muld(double y, double z)
{
  return(y * z)
}

function double divd(double y, double z)
{
  return(y / z)
}

function main()
{
  r = 0
  t = 0
  q = 1
  k = 0
  u = 0
  w = 7
  x = 0
  i = 0
  while i < 1000
    r = add(r, i)
    t = sub(t, r)
    q = mul(q + 7, 100003)
    k = k + add(i, 1)
    u = addd(u, w)
    d = divd(u, w)
    m = muld(d, 0.5)
    x = subd(x, muld(m, d))
    i = i + 1
  endwhile
  vsh.mesg$(sprintf$("%d %d %d %d", r, t, q, k))
  vsh.mesg$(sprintf$("%.4f %.4f %.4f %.4f", u, d, m, x))
  d = add(40, 2)
  vsh.mesg$(sprintf$("%.1f", d))
}
