| XML log listeners: a parent watches its child, collects three messages
| put into the child's log as mesg(1.1) to mesg(1.3), fetches copies,
| empties the log so that the next message starts log 2; a copy made in
| the child's context cannot be linked under the parent's node, and once
| the child has ended its handles read as gone and its log is empty.
long child, l, n, copy, node, who
string text(40), role(20)

function main()
{
  role = argv$(1)
  if role = "child" then
    text = receive.bucket$(who)
    exit("child done")
  endif
  child = activate("xmllog", "child")
  vsh.mesg$(sprintf$("install %d %d", xmlinstallloglistener(child), xmlinstallloglistener(child)))
  vsh.mesg$(sprintf$("no message yet %d", xmlgetlog(child)))
  xmlputstringtolog(child, "one")
  xmlputstringtolog(child, "two")
  xmlputstringtolog(child, "three")
  l = xmlgetlog(child)
  n = l
  while n <> 0
    vsh.mesg$(xmlname$(n) & " " & xmldata$(n))
    n = xmlgetrightsibling(n)
  endwhile
  xmldelete(l, 0)
  l = xmlgetlog(child)
  vsh.mesg$(sprintf$("after deleting the copy %d", xmlgetnumsiblings(l) + 1))
  xmlcleanuplog(child)
  xmlputstringtolog(child, "four")
  l = xmlgetlog(child)
  vsh.mesg$(xmlname$(l) & " " & xmldata$(l))
  node = xmlnewdataelement("d", "v")
  copy = xmlduplicatetoprocess(child, node)
  vsh.mesg$(sprintf$("copy to the child %d, to nobody %d", copy <> 0, xmlduplicatetoprocess(4711, node)))
  vsh.mesg$(sprintf$("cross-process move %d, copy read %s", xmlappendtochilds(node, copy), xmldata$(copy)))
  send.bucket(child, "go")
  text = wait(who, 0)
  vsh.mesg$(text)
  vsh.mesg$(sprintf$("after the end %d %d", xmlgettype(copy), xmlgetlog(child)))
  xmlputstringtolog(child, "lost")
  xmlcleanuplog(child)
  xmldeinstallloglistener(child)
  vsh.mesg$("done")
}
