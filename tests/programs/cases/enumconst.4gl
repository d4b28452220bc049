| Enumeration constants of the installation's dictionary keep their value
| on every textual use: twice in one function, in a second function, in a
| loop, in a comparison and as a value stored in a variable of the domain.
long n, i
domain xqspst stat

function other()
{
  vsh.mesg$(sprintf$("other %d %d", etol(xqspst.error), etol(xqdevt.printer)))
}

function main()
{
  vsh.mesg$(sprintf$("%d", etol(xqspst.error)))
  vsh.mesg$(sprintf$("%d", etol(xqspst.error)))
  vsh.mesg$(sprintf$("%d %d", etol(xqdevt.printer), etol(xqdevt.logical)))
  vsh.mesg$(sprintf$("%d %d", etol(xqdevt.printer), etol(xqdevt.logical)))
  vsh.mesg$(sprintf$("as written %d %d", xqspst.error, xqdevt.printer))
  vsh.mesg$(sprintf$("as written %d %d", xqspst.error, xqdevt.printer))
  other()
  n = 0
  for i = 1 to 3
    stat = xqspst.waiting
    n = n + etol(stat)
  endfor
  stat = xqspst.waiting
  n = n + etol(stat)
  vsh.mesg$(sprintf$("sum %d", n))
  if stat = xqspst.waiting then
    vsh.mesg$("still waiting")
  endif
  other()
  exit()
}
