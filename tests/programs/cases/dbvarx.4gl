| A table field is a variable of the process that binds the table: get.var
| and put.var of another process find it by name (in capitals or with
| trailing blanks too) when the process has no plain variable of that
| name; a column no dictionary knows gives 0.
table ttsgrp000
long mine, who, child
string role(20), text(40)

function main()
{
  role = argv$(1)
  if role = "holder" then
    tsgrp000.grp = 41
    tsgrp000.tag = "abc"
    send.bucket(parent, "ready")
    text = receive.bucket$(who)
    vsh.mesg$(tsgrp000.grp)
    vsh.mesg$(tsgrp000.tag)
    exit("done")
  endif

  child = activate("dbvarx", "holder")
  text = receive.bucket$(who)
  vsh.mesg$(get.var(child, "tsgrp000.grp", mine))
  vsh.mesg$(mine)
  text = ""
  vsh.mesg$(get.var(child, "TSGRP000.TAG  ", text))
  vsh.mesg$(text)
  mine = 77
  vsh.mesg$(put.var(child, "tsgrp000.grp", mine))
  text = "xyz"
  vsh.mesg$(put.var(child, "tsgrp000.tag", text))
  mine = 5
  vsh.mesg$(get.var(child, "tsgrp000.val", mine))
  vsh.mesg$(mine)
  vsh.mesg$(get.var(child, "tsgrp000.nosuch", mine, 1))
  send.bucket(child, "go")
  text = wait(who, 0)
  vsh.mesg$(text)
}
