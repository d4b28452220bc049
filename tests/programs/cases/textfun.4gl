| The string built-ins: trimming, classification, lengths, codes, joining,
| repetition, scanning into variables, alignment, case and search.
string s(10), w(6), parts(3)
long n, k, i
double x

function main()
{
  s = "ab  "
  vsh.mesg$("[" & strip$(s) & "]")
  vsh.mesg$("[" & strip$("   ") & "][" & strip$(12) & "]")
  vsh.mesg$(sprintf$("%d%d%d%d", isdigit("-12"), isdigit("-"), isdigit(""), isdigit("1 ")))
  vsh.mesg$(sprintf$("%d%d", isspace(""), isspace(" x")))
  w = "A"
  vsh.mesg$(sprintf$("%d %d %d", asc("A"), asc("AB"), asc(w)))
  vsh.mesg$(sprintf$("%d %d %d", len("abc"), len(s), len.in.bytes(w)))
  vsh.mesg$(concat$(",", "a", 1, 2.5))
  vsh.mesg$(concat$("-", s, w))
  vsh.mesg$("[" & string.set$("ab", 3) & "][" & string.set$("x", 0) & "][" & string.set$("=", 5) & "]")
  n = string.scan("12,ab", "%d,%s", k, w)
  vsh.mesg$(sprintf$("%d %d [%s]", n, k, w))
  n = string.scan("3.25;-7", "%f;%d", x, k)
  vsh.mesg$(sprintf$("%d %.2f %d", n, x, k))
  vsh.mesg$(sprintf$("%d", string.scan("abc", "abc", k)))
  vsh.mesg$("[" & shiftl$("  ab ") & "][" & shiftr$("ab  ") & "][" & shiftc$("ab    ") & "][" & shiftc$("ab   ") & "]")
  vsh.mesg$(toupper$("Mixed Case 1") & " " & tolower$("Mixed Case 1"))
  vsh.mesg$(sprintf$("%s%s|%d", chr$(65), chr$(97), len.in.bytes(chr$(300))))
  vsh.mesg$(sprintf$("%d %d %d %d %d", pos("abcabc", "bc"), rpos("abcabc", "bc"), pos("abc", ""), pos("ab", "abc"), rpos("aaaa", "aa")))
  s = "x.y.z"
  i = rpos(s, ".")
  vsh.mesg$(s(1; i - 1) & " " & s(i + 1))
  exit()
}
