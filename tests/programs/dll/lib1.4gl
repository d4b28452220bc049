dllusage
Arithmetic helpers.
enddllusage
function extern long lsum(long a, long b)
{
  functionusage
  Adds two longs.
  endfunctionusage
  return(a + b)
}
function extern double half(double d)
{
  return(d / 2)
}
function extern string shout(string s(20))
{
  string r(40)
  r = s & "!"
  return(r)
}
function extern twice(reference long x)
{
  x = x * 2
}
function extern long both()
{
  return(1)
}
function extern long opt.total(long a, [long b])
{
  return(a)
}
function extern long calc.total(long a, long b)
{
  return(a * b)
}
function extern fill(reference string s(), reference double d, string q(10))
{
  s = q & "'"
  d = 1.5
}
