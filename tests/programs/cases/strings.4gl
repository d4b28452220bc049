| Strings: concatenation, substrings, comparisons, a string switch table,
| string arrays and string results.
string s(20), t(20), names(8, 3), key(4)
long i

function string pick(string k)
{
  string r(10)
  on case k
  case "a":
    r = "alpha"
    break
  case "b":
    r = "beta"
    break
  default:
    r = "none"
  endcase
  return(r)
}

function main()
{
  s = "abcdef"
  vsh.mesg$(s(2; 3))
  t = s(4)
  vsh.mesg$(t)
  s(1; 2) = "XY"
  vsh.mesg$(s)
  names(1, 1) = "one"
  names(1, 2) = "two"
  names(1, 3) = "three"
  for i = 1 to 3
    vsh.mesg$(names(1, i))
  endfor
  vsh.mesg$(pick("a") & "/" & pick("b") & "/" & pick("z"))
  if "abc" < "abd" then
    vsh.mesg$("less")
  endif
  key = "b"
  vsh.mesg$(pick(key))
  exit()
  vsh.mesg$("not reached")
}
