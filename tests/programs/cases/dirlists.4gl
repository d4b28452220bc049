| Directory listings: one directory with the kind filters and the kind,
| size and access outputs, a whole tree below a folder, rewinding, and the
| errors of a depth above 256, a missing folder and a handle that is no
| listing. The names go through sort, as a listing has no order.
long h, r, kind, size, access, k, n
string name(100), line(100)

function sorted(long h, long kinds)
{
  long out
  out = pipe.open("sort > listing.txt", "w")
  name = dir.entry(h, kinds, kind, size, access)
  while name <> ""
    pipe.puts(sprintf$("%s kind %d size %d access %d", name, kind, size, access), out)
    name = dir.entry(h, kinds, kind, size, access)
  endwhile
  pipe.close(out)
  out = seq.open("listing.txt", "r")
  while seq.gets(line, 100, out) = 0
    vsh.mesg$(line)
  endwhile
  seq.close(out)
}

function main()
{
  h = pipe.open("mkdir -p t/a/b t/c && printf 12345 > t/f1 && : > t/a/f2 && : > t/a/b/f3 && chmod 640 t/f1", "r")
  pipe.close(h)
  h = dir.open("t")
  vsh.mesg$("kinds 0:")
  sorted(h, 0)
  dir.rewind(h)
  vsh.mesg$("kinds 1:")
  sorted(h, 1)
  dir.rewind(h)
  vsh.mesg$("kinds 4:")
  sorted(h, 4)
  dir.rewind(h)
  vsh.mesg$("kinds 2:")
  sorted(h, 2)
  vsh.mesg$(sprintf$("close %d", dir.close(h)))

  h = dir.open.tree("t", 0)
  vsh.mesg$("tree:")
  sorted(h, 4)
  dir.close(h)
  h = dir.open.tree("t")
  vsh.mesg$("tree of depth 1:")
  sorted(h, 0)
  dir.close(h)

  vsh.mesg$(sprintf$("depth 257 %d, missing %d", dir.open.tree("t", 257), dir.open("no.such")))
  h = seq.open("t/f1", "r")
  e = 0
  name = dir.entry(h, 0)
  vsh.mesg$(sprintf$("entry of a file handle [%s] e=%d", name, e))
  e = 0
  vsh.mesg$(sprintf$("rewind of a file handle %d e=%d", dir.rewind(h), e))
  seq.close(h)
}
