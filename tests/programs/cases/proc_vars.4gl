| Variables by name and id: get.symbol gives an id that link.on.stack turns
| back into the variable, push.by.name finds it by name; change checks see
| an assignment and not.curr undoes it. Names are kept for extern
| variables.
extern long counter
long id

function main()
{
  counter = 41
  id = get.symbol("counter")
  if id <> 0 and id = get.symbol("counter") then
    vsh.mesg$("one id per variable")
  endif
  vsh.mesg$(link.on.stack(id))
  vsh.mesg$(push.by.name("counter"))
  vsh.mesg$(get.symbol("no.such.variable"))
  on.change.check(counter)
  vsh.mesg$(changed(counter))
  counter = 42
  vsh.mesg$(changed(counter))
  not.curr(counter)
  vsh.mesg$(counter)
  off.change.check(counter)
}
