| XML trees built, written, read back, searched and taken apart by the
| xml built-ins: golden compact and pretty texts, the readers of names,
| data and attributes in their four forms, moves and copies, two
| documents read one after the other from one file and a pipe, bad input, stale
| handles and the retired names.
long root, a, b, c, t, n, r, h, cnt, en, copy, doc2
string out(200), small(10), mid(40), err(200), s(60)
string bv(1) based, nb(5)

function main()
{
  root = xmlnewnode("a")
  b = xmlnewdataelement("b", "x", root)
  c = xmlnewnode("c", 2, root)
  vsh.mesg$(sprintf$("types %d %d %d", xmlgettype(root), xmlgettype(b), xmlgettype(xmlgetfirstchild(b))))
  vsh.mesg$(sprintf$("bad type %d", xmlnewnode("a", 7)))
  r = xmlwritetostring(out, root)
  vsh.mesg$(sprintf$("compact %d [%s]", r, strip$(out)))
  vsh.mesg$(sprintf$("length %d string [%s]", xmlgetstringlength(root), xmlstring$(root)))
  vsh.mesg$(sprintf$("pretty length %d", xmlgetprettystringlength(root)))
  vsh.mesg$(sprintf$("into 10 bytes %d, into 40 bytes %d", xmlwritetostring(small, root), xmlwritetostring(mid, xmlnewdataelement("long", "0123456789012345678901234567890123456789"))))

  | Attributes and the four forms of the readers.
  xmlsetattribute(c, "k", "v<&>")
  xmlsetattribute(c, "l", "2")
  vsh.mesg$(sprintf$("attributes %d first %s second %s value %s", xmlgetnumattributes(c), xmlattributename$(c, 1), xmlattributename$(c, 2), xmlattribute$(c, "k")))
  vsh.mesg$(sprintf$("missing [%s] [%s] length %d", xmlattribute$(c, "zz"), xmlattribute$(c, "zz", "dflt"), xmlgetattributelength(c, "zz")))
  t = xmlgetfirstchild(b)
  vsh.mesg$(sprintf$("name of data [%s] length %d", xmlname$(t, "none"), xmlgetnamelength(t)))
  vsh.mesg$(sprintf$("get %d [%s]", xmlgetname(b, s) = b, strip$(s)))
  vsh.mesg$(sprintf$("data [%s] %d element [%s]", xmldata$(root), xmlgetdatalength(root), xmldataelement$(root, "b")))
  vsh.mesg$(sprintf$("alloc %d len %d [%s]", xmlallocdata(bv, root), len(bv), bv))
  vsh.mesg$(sprintf$("alloc into a plain string %d [%s]", xmlallocdata(nb, root), nb))
  xmlrewritedataelement(root, "b", "y")
  xmlsetname(c, "d")
  vsh.mesg$(xmlstring$(root))

  | Moves, copies, deletes.
  n = xmlnewnode("n")
  vsh.mesg$(sprintf$("insert %d", xmlinsert(b, n) = n))
  vsh.mesg$(sprintf$("into itself %d", xmlappendtochilds(b, root)))
  copy = xmlduplicate(root)
  vsh.mesg$(sprintf$("copy differs %d equal text %d", copy <> root, xmlstring$(copy) = xmlstring$(root)))
  vsh.mesg$(sprintf$("delete %d %d", xmldelete(copy), xmldelete(copy)))
  vsh.mesg$(sprintf$("stale %d %d", xmlgettype(copy), xmlgetparent(copy)))
  vsh.mesg$(sprintf$("unlink %d children %d", xmlunlink(n) = n, xmlgetnumchilds(root)))
  vsh.mesg$(sprintf$("pretty %d length %d", len(xmlprettystring$(root)), xmlgetprettystringlength(root)))

  | Searching.
  r = xmlfindnodes(root, "b", 0, cnt)
  vsh.mesg$(sprintf$("found %d first [%s]", cnt, xmldataelement$(r, "e0") = str$(b)))
  vsh.mesg$(sprintf$("nothing %d count %d", xmlfindnodes(root, "zz", 0, cnt), cnt))
  vsh.mesg$(sprintf$("match %d", xmlfindfirstmatch("<a><d k=""v<&>"">", root) = c))
  en = xmlfindmatch("?<zz>", root)
  vsh.mesg$(sprintf$("empty enumeration [%s] children %d", xmlattribute$(en, "TYPE"), xmlgetnumchilds(en)))

  | Two documents on one file.
  h = seq.open("two.xml", "w")
  xmlwrite(h, root)
  xmlwritepretty(h, xmlnewdataelement("second", "2"))
  seq.close(h)
  h = seq.open("two.xml", "r")
  r = xmlread(h, err)
  vsh.mesg$(sprintf$("first [%s] tell %d", xmlname$(r), seq.tell(h)))
  doc2 = xmlread(h, err)
  vsh.mesg$(sprintf$("second [%s] [%s]", xmlname$(doc2), xmldata$(doc2)))
  vsh.mesg$(sprintf$("end %d [%s]", xmlread(h, err), strip$(err)))
  seq.close(h)
  | The same through a pipe, which cannot seek back.
  h = pipe.open("cat two.xml", "r")
  r = xmlread(h, err)
  doc2 = xmlread(h, err)
  vsh.mesg$(sprintf$("through a pipe [%s] [%s] then %d", xmlname$(r), xmlname$(doc2), xmlread(h, err)))
  pipe.close(h)
  vsh.mesg$(sprintf$("bad %d [%s]", xmlreadfromstring("<a><b></a>", err), strip$(err)))
  r = xmlreadfromstring("<p>" & chr$(10) & "  x" & chr$(10) & "</p>", err, 2)
  vsh.mesg$(sprintf$("collapsed [%s]", xmldata$(r)))
  vsh.mesg$(sprintf$("valid %d %d", xmlcontainsvalidcharactersonly("abc"), xmlcontainsvalidcharactersonly("a" & chr$(1))))
  vsh.mesg$(sprintf$("retired %d", xml.newnode("a")))
  vsh.mesg$("done")
}
