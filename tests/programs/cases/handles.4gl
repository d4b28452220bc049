| The handle table: 352 handles, the open after them refused (-11) for
| files, pipes, byte arrays and directories, a closed handle coming back
| first; a child process that ends with files open has them closed while
| its parent's stay usable.
long h(352), k, r, n, x
string role(10), text(40), line(40)

function main()
{
  role = argv$(1)
  if role = "child" then
    for k = 1 to 5
      x = seq.open("child.txt", "w")
    endfor
    seq.puts("from the child", x)
    vsh.mesg$(sprintf$("child opened up to %d", x))
    exit()
  endif

  h(1) = seq.open("parent.txt", "w")
  seq.puts("from the parent", h(1))
  n = activate("handles", "child")
  text = wait(k, 0)
  x = seq.open("again.txt", "w")
  vsh.mesg$(sprintf$("after the child: parent %d, next %d", h(1), x))
  seq.close(x)
  x = seq.open("child.txt", "r")
  seq.gets(line, 40, x)
  vsh.mesg$(sprintf$("the child's file holds [%s]", line))
  seq.close(x)
  seq.puts("still writable", h(1))
  seq.close(h(1))
  x = seq.open("parent.txt", "r")
  while seq.gets(line, 40, x) = 0
    vsh.mesg$(sprintf$("parent [%s]", line))
  endwhile
  seq.close(x)

  for k = 1 to 352
    h(k) = ims.openvba("w+")
    if h(k) <> k then
      vsh.mesg$(sprintf$("open %d gave %d", k, h(k)))
    endif
  endfor
  vsh.mesg$(sprintf$("file %d pipe %d array %d fixed %d listing %d", seq.open("x", "w"), pipe.open("true", "r"), ims.openvba("w+"), ims.openfba(text, 4, "r"), dir.open(".")))
  r = ims.close(h(100))
  vsh.mesg$(sprintf$("close %d, next open %d", r, seq.open("handles.4gl", "r")))
  for k = 1 to 352
    r = seq.close(k)
    if r <> 0 then
      vsh.mesg$(sprintf$("close %d gave %d", k, r))
    endif
  endfor
  vsh.mesg$("all closed")
}
