| The library object the C programs of the C interface's tests call.
function extern long add3(long a, long b, long c)
{
  return(a + b + c)
}
function extern double scale(double x, long n)
{
  return(x * n)
}
function extern string greet(string who(300))
{
  return("hello " & who)
}
function extern long swap(reference long l, reference double d, reference string s())
{
  l = l * 2
  d = d / 4
  | A string passed in a call text keeps the length it came with.
  s = toupper$(s)
  return(l)
}
function extern string fill.with(string c(1), long n)
{
  string out(1100)
  long i
  i = 1
  while i <= n
    out(i; 1) = c
    i = i + 1
  endwhile
  return(out)
}
function extern long slow(long seconds)
{
  return(shell(sprintf$("sleep %d", seconds), 0))
}
function extern double twice(double x)
{
  return(x * 2)
}
function extern long third(reference double d)
{
  d = d / 3
  return(0)
}
