| Positions and sizes beyond 2^31 - 1 in a sparse file of 3 GiB: seek,
| skip and tell refuse them with e = EOVERFLOW and leave the position
| where it was; fstat.info refuses a size for a long output and gives it
| exactly to a double one.
long h, r, size, k
double dsize

function main()
{
  k = pipe.open("truncate -s 3G sparse.dat", "r")
  pipe.close(k)
  h = seq.open("sparse.dat", "r")
  e = 0
  r = seq.seek(0, 2, h)
  vsh.mesg$(sprintf$("seek to the end %d e=%d, tell %d", r, e, seq.tell(h)))
  vsh.mesg$(sprintf$("skip to the last long position %d", seq.skip(2147483647, h)))
  e = 0
  r = seq.skip(1, h)
  vsh.mesg$(sprintf$("one more %d e=%d, tell %d", r, e, seq.tell(h)))
  e = 0
  size = -1
  r = fstat.info(h, size)
  vsh.mesg$(sprintf$("fstat into a long %d e=%d size %d", r, e, size))
  e = 0
  r = fstat.info(h, dsize)
  vsh.mesg$(sprintf$("fstat into a double %d e=%d size %.0f", r, e, dsize))
  seq.close(h)
  seq.unlink("sparse.dat")
}
