| Library calls of the program's own exported functions: by name, from
| call texts with the text handed back, the limits of a call text, and the
| results of calls that cannot start.
long h, st, r
double d
string txt(80), out(40), short(6)

function extern long add2(long a, long b)
{
  return(a + b)
}

function extern double scale(double x, long n)
{
  return(x * n)
}

function extern string greet(string who(20))
{
  return("hello " & who)
}

function extern nothing()
{
}

function main()
{
  h = load_dll("libcall")
  vsh.mesg$(sprintf$("own object %d", h > 0))
  st = exec_dll_function("libcall", "ADD2", r, 40, 2)
  vsh.mesg$(sprintf$("by name %d %d", st, r))
  st = parse_and_exec_function("libcall", "add2(-1, -2)", r, txt)
  vsh.mesg$(sprintf$("text %d %d %s", st, r, strip$(txt)))
  st = parse_and_exec_function("libcall", "scale(-1.5, 4)", d, txt)
  vsh.mesg$(sprintf$("double %d %.2f %s", st, d, strip$(txt)))
  st = parse_and_exec_function("libcall", "greet(" & chr$(34) & "a " & chr$(34) & chr$(34) & "b" & chr$(34) & chr$(34) & chr$(34) & ")", out, txt)
  vsh.mesg$(sprintf$("string %d [%s] %s", st, strip$(out), strip$(txt)))
  r = 99
  st = parse_and_exec_function("libcall", "nothing()", r)
  vsh.mesg$(sprintf$("no value %d %d", st, r))
  r = 1
  st = parse_and_exec_function("libcall", "add2(123456, 654321)", h, short, r)
  vsh.mesg$(sprintf$("bounded %d [%s] %d", st, short, r))
  vsh.mesg$(sprintf$("unknown function %d", parse_and_exec_function("libcall", "nosuch(1)", r)))
  vsh.mesg$(sprintf$("unknown object %d", parse_and_exec_function("nosuchlib", "add2(1, 2)", r)))
  vsh.mesg$(sprintf$("syntax %d %d %d", parse_and_exec_function("libcall", "add2 1", r), parse_and_exec_function("libcall", "add2(1)2", r), parse_and_exec_function("libcall", "", r)))
  | The caller is not in its own overload list: its handle is not found.
  vsh.mesg$(sprintf$("own handle %d", exec_function(h, 1, r)))
}
