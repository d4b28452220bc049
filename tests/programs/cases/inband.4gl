| The in-band control sequences the character display server interprets:
| each result shown as its length and bytes in hex.
string long_text(300), seq(300)
long i

function string hex(string v(300))
{
  string out(1200)
  long k
  out = sprintf$("%d:", len(v))
  for k = 1 to len(v)
    out = out & sprintf$(" %02x", asc(v(k; 1)))
  endfor
  return(out)
}

function main()
{
  vsh.mesg$(hex(bs$()))
  vsh.mesg$(hex(bs$(3)))
  vsh.mesg$(hex(bs$(-3)))
  vsh.mesg$(hex(lf$(2)))
  vsh.mesg$(hex(fs$(1)))
  vsh.mesg$(hex(cs$()))
  vsh.mesg$(hex(cs$(3)))
  vsh.mesg$(hex(cf$(118)))
  vsh.mesg$(hex(cf$(100)))
  vsh.mesg$(hex(cp$(5, 7)))
  vsh.mesg$(hex(fg$(2)))
  vsh.mesg$(hex(bg$(3)))
  vsh.mesg$(hex(sf$(1)))
  vsh.mesg$(hex(tab$(70)))
  vsh.mesg$(hex(pc$(2)))
  vsh.mesg$(hex(pf$(4)))
  vsh.mesg$(hex(pp$("ab")))
  vsh.mesg$(hex(delch$(3)))
  vsh.mesg$(hex(deleteln$(2)))
  vsh.mesg$(hex(insch$("xy")))
  vsh.mesg$(hex(insertln$("z")))
  vsh.mesg$(hex(bc$(65, 2, "ab")))
  vsh.mesg$(hex(bc$(1, 2, "ab", 3, 4)))
  | The four-argument form carries its numbers as base64.
  seq = bc$(1, 2, "ab", 3)
  vsh.mesg$(hex(seq(1; 2)))
  vsh.mesg$(seq(3; 24))
  vsh.mesg$(hex(seq(27)))
  | Texts too long for one sequence give the empty string.
  for i = 1 to 223
    long_text(i; 1) = "x"
  endfor
  vsh.mesg$(len(pp$(long_text)))
  vsh.mesg$(len(bc$(1, 2, long_text)))
  long_text(224; 1) = "x"
  vsh.mesg$(len(pp$(long_text)))
  vsh.mesg$(len(bc$(1, 2, long_text)))
  vsh.mesg$(len(bc$(1, 2, long_text, 3, 4)))
  | A count beyond the string work area is cut to it, never written past it.
  vsh.mesg$(len(bs$(200000)) < 131073)
  vsh.mesg$("done")
}
