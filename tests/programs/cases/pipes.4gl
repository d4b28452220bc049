| Pipes to commands: reading a command's output line by line with its exit
| code at the close, a command killed by a signal (-2), writing a command's
| input, both directions through one handle, the mode table and the flags
| of each side.
long h, r, k
string line(40), buf(8)

function main()
{
  h = pipe.open("echo one; echo two; exit 3", "r")
  repeat
    line = ""
    r = pipe.gets(line, 40, h)
    vsh.mesg$(sprintf$("gets %d [%s]", r, line))
  until r < 0
  vsh.mesg$(sprintf$("eof %d error %d", pipe.eof(h), pipe.error(h)))
  vsh.mesg$(sprintf$("close gives the exit code %d", pipe.close(h)))

  h = pipe.open("kill -9 $$", "r")
  r = pipe.gets(line, 40, h)
  vsh.mesg$(sprintf$("killed: gets %d close %d", r, pipe.close(h)))

  h = pipe.open("cat > piped.txt", "w")
  pipe.puts("first", h)
  r = pipe.write("second" & chr$(10), 7, h)
  vsh.mesg$(sprintf$("write %d error %d", r, pipe.error(h)))
  e = 0
  vsh.mesg$(sprintf$("clearerr of a one-sided pipe %d e=%d", pipe.clearerr(h), e))
  vsh.mesg$(sprintf$("close %d", pipe.close(h)))
  h = seq.open("piped.txt", "r")
  while seq.gets(line, 40, h) = 0
    vsh.mesg$(sprintf$("file [%s]", line))
  endwhile
  seq.close(h)

  h = pipe.open("cat", "rw")
  pipe.puts("there and back", h)
  pipe.flush(h)
  line = ""
  r = pipe.gets(line, 40, h)
  vsh.mesg$(sprintf$("both ways %d [%s] clearerr %d", r, line, pipe.clearerr(h)))
  pipe.puts("raw", h)
  pipe.flush(h)
  buf = ""
  r = pipe.read(buf, 3, h)
  vsh.mesg$(sprintf$("read %d [%s]", r, strip$(buf)))
  vsh.mesg$(sprintf$("close %d", pipe.close(h)))

  vsh.mesg$(sprintf$("mode x %d, empty mode %d", pipe.open("true", "x"), pipe.open("true", "")))
  h = pipe.open("exit 0", "r")
  vsh.mesg$(sprintf$("the failed modes took no handle: %d", h))
  pipe.close(h)
}
