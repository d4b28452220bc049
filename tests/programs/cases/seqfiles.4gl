| Sequential files: a text file written and read back with seq.gets in its
| three modes (cut, split, strict), carriage returns dropped, a last line
| without its newline; binary longs and shorts checked byte by byte with
| xxd; seek, tell, skip, getc$, ungetc$ and the end-of-file flag; puts of a
| fixed and a plain string and spool.line; fstat.info; removal and the
| errors of missing files, bad handles, over-long paths and lock ranges.
long h, r, n, flag, size, mode, p, q, k
string buf(5), line(40), plain(10), fx(10) fixed, spool(12), c(1), full(200)
double dsize
string longpath(600)

function show(string what(20))
{
  vsh.mesg$(sprintf$("%s: r=%d [%s] flag=%d", what, r, buf, flag))
}

| The output of a command, one line.
function string run(string command(200))
{
  long ph
  line = ""
  ph = pipe.open(command, "r")
  pipe.gets(line, 40, ph)
  pipe.close(ph)
  return(line)
}

function main()
{
  h = seq.open("lines.txt", "w")
  seq.puts("abcdefg", h)
  seq.puts("xyz", h)
  seq.puts("fivel", h)
  seq.puts("cr" & chr$(13), h)
  seq.write("end", 3, h)
  r = seq.close(h)
  vsh.mesg$(sprintf$("written %d", r))
  vsh.mesg$(run("printf 'abcdefg\nxyz\nfivel\ncr\r\nend' | cmp - lines.txt && echo same"))

  for mode = 0 to 2
    h = seq.open("lines.txt", "r")
    repeat
      buf = ""
      flag = -1
      r = seq.gets(buf, 5, h, mode, flag)
      show(sprintf$("mode %d", mode))
    until r < 0
    vsh.mesg$(sprintf$("eof %d", seq.eof(h)))
    r = seq.gets(buf, 5, h, mode, flag)
    show("after the end")
    seq.close(h)
  endfor

  | Binary integers, most significant byte first.
  h = seq.open("bin.dat", "w+")
  seq.w.long(-2, h)
  seq.w.short(258, h)
  seq.w.long(305419896, h)
  vsh.mesg$(sprintf$("tell %d", seq.tell(h)))
  seq.rewind(h)
  vsh.mesg$(sprintf$("r.long %d", seq.r.long(h)))
  vsh.mesg$(sprintf$("r.short %d", seq.r.short(h)))
  vsh.mesg$(sprintf$("seek %d", seq.seek(-4, 2, h)))
  vsh.mesg$(sprintf$("r.long %d", seq.r.long(h)))
  vsh.mesg$(sprintf$("eof %d", seq.eof(h)))
  vsh.mesg$(sprintf$("r.long at the end %d r.short %d eof %d", seq.r.long(h), seq.r.short(h), seq.eof(h)))
  vsh.mesg$(sprintf$("seek %d skip %d", seq.seek(1, 0, h), seq.skip(2, h)))
  c = seq.getc$(h)
  vsh.mesg$(sprintf$("getc %d ungetc [%s] again %d", asc(c), seq.ungetc$("Q", h), asc(seq.getc$(h))))
  seq.close(h)
  vsh.mesg$(run("xxd -p bin.dat"))

  | puts writes a plain string up to its text, a fixed one whole;
  | spool.line drops the blanks and empties its variable.
  h = seq.open("puts.txt", "w")
  plain = "ab"
  fx = "ab"
  seq.puts(plain, h)
  seq.puts(fx, h)
  spool = "cd   "
  r = seq.spool.line(spool, h)
  vsh.mesg$(sprintf$("spool %d [%s] %d", r, spool, len(spool)))
  seq.close(h)
  vsh.mesg$(run("xxd -p puts.txt"))

  | fstat.info: size and mode only with three arguments, a double size.
  h = seq.open("lines.txt", "r")
  size = -1
  mode = -1
  r = fstat.info(h, size, mode)
  vsh.mesg$(sprintf$("fstat %d size %d regular %d", r, size, mode / 4096))
  r = fstat.info(h, dsize)
  vsh.mesg$(sprintf$("fstat %d double size %.0f", r, dsize))
  e = 0
  vsh.mesg$(sprintf$("fstat of a bad handle %d e=%d", fstat.info(353, size), e))
  r = seq.lock(1, 0, 0, h)
  vsh.mesg$(sprintf$("lock of no bytes %d", r))
  r = seq.lock(7, 0, 1, h)
  vsh.mesg$(sprintf$("lock mode 7 %d", r))
  seq.close(h)

  | The path opened, the errors of opening and closing.
  h = seq.open("lines.txt", "r", full)
  vsh.mesg$(sprintf$("opened as [%s]", full))
  seq.close(h)
  h = seq.open("missing.txt", "r")
  vsh.mesg$(sprintf$("missing %d", h))
  q = seq.open("lines.txt", "r")
  h = seq.open("lines.txt", "r")
  vsh.mesg$(sprintf$("handles %d %d", q, h))
  seq.close(h)
  seq.close(q)
  for k = 1 to 59
    longpath = longpath & "abcdefghij"
  endfor
  vsh.mesg$(sprintf$("over-long path %d", seq.open(longpath, "w")))
  vsh.mesg$(sprintf$("over-long unlink %d", seq.unlink(longpath)))
  e = 0
  vsh.mesg$(sprintf$("close 0: %d e=%d", seq.close(0), e))
  e = 0
  vsh.mesg$(sprintf$("close 353: %d e=%d", seq.close(353), e))
  vsh.mesg$(sprintf$("close of a closed handle: %d", seq.close(q)))
  e = 0
  r = seq.r.long(q)
  vsh.mesg$(sprintf$("read of a closed handle: %d e=%d", r, e))
  e = 0
  r = seq.gets(buf, 5, q)
  vsh.mesg$(sprintf$("gets of a closed handle: %d e=%d", r, e))
  vsh.mesg$(sprintf$("unlink %d then %d", seq.unlink("puts.txt"), seq.unlink("puts.txt")))
}
