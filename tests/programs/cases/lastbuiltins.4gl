| The built-ins that answered fixed values or were missing, as a VM without
| a display runs them: mb.locale.enumerate builds its XML tree (such a VM
| loads no locales, so both the whole enumeration and that of a name are
| the bare element), mb.kb.lang has no display to ask and the program goes on,
| get.ref.var and put.ref.var tell an unknown process (-1) from processes
| without main tables (-2), and sput.fld.attr, whatever its arguments,
| changes nothing.
long en, none, r, child, who
string out(2000), text(20), role(10)

function main()
{
  role = argv$(1)
  if role = "child" then
    send.bucket(parent, "ready")
    text = receive.bucket$(who)
    exit()
  endif
  en = mb.locale.enumerate()
  r = xmlwritetostring(out, en)
  vsh.mesg$(sprintf$("element %d %s", en > 0, strip$(out)))
  none = mb.locale.enumerate("xx_XX")
  r = xmlwritetostring(out, none)
  vsh.mesg$(strip$(out))
  mb.kb.lang(1)
  vsh.mesg$("keyboard language asked")
  child = activate("lastbuiltins", "child")
  text = receive.bucket$(who)
  vsh.mesg$(sprintf$("ref.var: unknown %d %d, no main tables %d %d %d", get.ref.var(child + 100), put.ref.var(child + 100), get.ref.var(child), put.ref.var(child), put.ref.var(child, "xqspl000.prnt")))
  r = iget.fld.attr(10)
  sput.fld.attr()
  sput.fld.attr(10, 5)
  sput.fld.attr(100, "text", 3.5, out)
  vsh.mesg$(sprintf$("sput.fld.attr: tab %d before, %d after", r, iget.fld.attr(10)))
  send.bucket(child, "go")
  text = wait(who, 0)
}
