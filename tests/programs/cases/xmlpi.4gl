| XML the VM writes is read back by xmllint and by the VM itself: a
| processing instruction comes out as <?target data?> without escapes, an
| attribute value keeps its tab, line feed and carriage return as
| character references.
long root, pi, el, back, h, r
string out(300), err(200), value(40), line(100)

function main()
{
  root = xmlnewnode("r")
  pi = xmlnewnode("style href='a.css' & more", 4, root)
  el = xmlnewnode("e", 2, root)
  value = "tab" & chr$(9) & "lf" & chr$(10) & "cr" & chr$(13) & "<&>"
  xmlsetattribute(el, "v", value)
  r = xmlwritetostring(out, root)
  vsh.mesg$(strip$(out))
  h = seq.open("doc.xml", "w")
  xmlwrite(h, root)
  seq.close(h)
  h = pipe.open("xmllint --noout doc.xml 2>&1; echo xmllint $?", "r")
  while pipe.gets(line, 100, h) = 0
    vsh.mesg$(strip$(line))
  endwhile
  pipe.close(h)
  back = xmlreadfromstring(out, err)
  pi = xmlgetfirstchild(back)
  vsh.mesg$(sprintf$("type %d [%s]", xmlgettype(pi), xmldata$(pi)))
  if xmlattribute$(xmlgetrightsibling(pi), "v") = value then
    vsh.mesg$("the attribute value came back whole")
  endif
  exit()
}
