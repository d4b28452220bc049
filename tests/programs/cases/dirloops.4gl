| A tree whose links lead back into its own folders at several depths (to
| the root, to a parent, to the folder itself, a cycle between siblings):
| the whole tree (depth 0, 256 levels) and a depth of 16 list every file
| and link once where it stands; no folder on the path is entered again.
long h, kind
string name(100), line(100)

function sorted(long h)
{
  long out
  out = pipe.open("LC_ALL=C sort > listing.txt", "w")
  name = dir.entry(h, 0, kind)
  while name <> ""
    pipe.puts(sprintf$("%s kind %d", name, kind), out)
    name = dir.entry(h, 0, kind)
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
  h = pipe.open("mkdir -p t/a/b/c t/x && : > t/f0 && : > t/a/f1 && : > t/a/b/f2 && : > t/a/b/c/f3 && : > t/x/f4 && ln -s . t/top && ln -s .. t/a/up && ln -s . t/a/b/self && ln -s ../../.. t/a/b/c/root && ln -s ../../x t/a/b/tox && ln -s ../a/b t/x/y", "r")
  pipe.close(h)
  h = dir.open.tree("t", 0)
  vsh.mesg$("whole tree:")
  sorted(h)
  dir.close(h)
  h = dir.open.tree("t", 16)
  vsh.mesg$("depth 16:")
  sorted(h)
  dir.close(h)
  exit()
}
