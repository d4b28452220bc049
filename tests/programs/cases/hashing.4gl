| SHA-1 and base64: digests of short texts, of a string's whole declared
| size, of data added in pieces and of 10 MiB, the handles a process gets,
| and destinations too short for the result.
long h, h2, n, i
string out(20), hex(40), small(19), text(10), block(65536), b64(12), b64l(24), shortb64(7), dec(3), tiny(2)

function string tohex(reference string digest)
{
  long j
  for j = 1 to 20
    hex(2 * j - 1; 2) = sprintf$("%02x", load.byte(digest(j; 1)))
  endfor
  return(hex)
}

function main()
{
  vsh.mesg$(sprintf$("handles %d %d %d %d", sha.create(), sha.create(), sha.create(), sha.create()))
  sha.destroy(1)
  vsh.mesg$(sprintf$("after destroy %d %d %d", sha.create(), sha.create(), sha.create()))
  h = 2
  sha.initialize(h)
  sha.add.data(h, "abc")
  vsh.mesg$(sprintf$("%d abc %s", sha.compute.output(h, out), tohex(out)))
  sha.initialize(h)
  vsh.mesg$(sprintf$("%d empty %s", sha.compute.output(h, out), tohex(out)))
  text = "abc"
  sha.initialize(h)
  sha.add.data(h, text)
  vsh.mesg$(sprintf$("declared size %s", tohex(out)))
  n = sha.compute.output(h, out)
  vsh.mesg$(sprintf$("declared size %s", tohex(out)))
  sha.initialize(h)
  sha.add.data(h, "The quick brown fox ")
  sha.add.data(h, "jumps over ")
  sha.add.data(h, "the lazy dog")
  n = sha.compute.output(h, out)
  vsh.mesg$(sprintf$("pieces %s", tohex(out)))
  for i = 1 to 65536
    block(i; 1) = chr$(97 + (i - 1) - ((i - 1) / 26) * 26)
  endfor
  sha.initialize(h)
  for i = 1 to 160
    sha.add.data(h, block)
  endfor
  n = sha.compute.output(h, out)
  vsh.mesg$(sprintf$("10 MiB %s", tohex(out)))
  small = "untouched"
  vsh.mesg$(sprintf$("short %d %s, unknown %d", sha.compute.output(h, small), small, sha.compute.output(99, out)))

  vsh.mesg$(sprintf$("encode %d %s", base64.encode("abcd", b64), b64))
  vsh.mesg$(sprintf$("encode %d %s", base64.encode("Hello, world!", b64), b64))
  vsh.mesg$(sprintf$("encode %d %s", base64.encode("Hello, world!", b64l), b64l))
  shortb64 = "keep"
  vsh.mesg$(sprintf$("short %d %s", base64.encode("abcd", shortb64), shortb64))
  vsh.mesg$(sprintf$("decode %d %s", base64.decode("YWJj", dec), dec))
  tiny = "--"
  vsh.mesg$(sprintf$("decode short %d %s", base64.decode("YWJj", tiny), tiny))
  dec = ""
  vsh.mesg$(sprintf$("decode skips %d %s", base64.decode("Y W J*j", dec), dec))
  exit()
}
