| A concatenation that reaches the end of the string scratch area
| (131072 bytes) is cut where the area ends, as a concatenation list is:
| with 60,000 and 69,999 characters a & b & a & b keeps a, b and as much of
| the second a as fits; never an empty string. The same text through a
| concatenation list, and the area free again in the next statement.
string a(60000) fixed, b(69999) fixed, s(300000)

function main()
{
  a = "a"
  b = "b"
  s = a & b & a & b
  vsh.mesg$(sprintf$("%d %s%s%s", len(s), s(1; 1), s(60001; 1), s(129999 + 1; 1)))
  s = a & b
  s = s & a & b
  vsh.mesg$(sprintf$("%d", len(s)))
  s = "x" & a
  vsh.mesg$(sprintf$("%d", len(s)))
  exit()
}
