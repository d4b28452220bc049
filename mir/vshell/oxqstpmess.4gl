| The VM's message program: a message sent to a running VM from outside
| (vshcmd -M), or a message of the VM itself, starts it as a session of its
| own with the text as its first argument; the VM's own messages bring the
| text that asks for a key as the second. It shows the text to the user as
| a message of the display and writes it into the VM's log, where a VM
| without a display keeps it, then ends.
string text(512), ask(256)

function main()
{
  text = argv$(1)
  ask = argv$(2)
  vsh.mesg$(strip$(text))
  if strip$(ask) <> "" then
    dialog(1, "%s %s", strip$(text), strip$(ask))
  else
    dialog(1, "%s", strip$(text))
  endif
}
