| Variables made at run time and the packing of arrays: create.new.symbol
| and its refusals, array.info and byte sizes, array.to.string with its
| flags, and many.to.string's byte layouts (integers most significant byte
| first, doubles little-endian).
string names(3, 2, 2), flat(40), bin(40), txt(3, 2)
long info(4), k(2), rc, i, dims
double d(1)

function main()
{
  vsh.mesg$(sprintf$("%d %d %d %d", create.new.symbol("dyn", 6, 10), create.new.symbol("dyn", 6, 10), create.new.symbol("x2", 4, 1), create.new.symbol("", 6, 1)))
  vsh.mesg$(sprintf$("%d %d %d", create.new.symbol("arr", 3, 5, 2), create.new.symbol("neg", 3, 0), create.new.symbol("huge", 5, 65536, 65536)))
  array.info(names, dims, info)
  vsh.mesg$(sprintf$("%d: %d %d %d %d", dims, info(1), info(2), info(3), info(4)))
  vsh.mesg$(sprintf$("%d %d %d", array.get.size.in.bytes(names), array.get.size.in.bytes(info), array.get.size.in.bytes(d)))
  names(1, 1, 1) = "a"
  names(1, 1, 2) = "b"
  names(1, 2, 1) = "c"
  names(1, 2, 2) = "d"
  rc = array.to.string(names, flat, 1, chr$(10), ",", "")
  vsh.mesg$(sprintf$("%d %d %d %d", rc, asc(flat(1; 1)), asc(flat(4; 1)), asc(flat(8; 1))))
  k(1) = 258
  txt(1, 1) = "ab"
  rc = many.to.string(bin, "LS", 1, k, txt)
  vsh.mesg$(sprintf$("%d: %d %d %d %d %d %d %d", rc, asc(bin(1; 1)), asc(bin(2; 1)), asc(bin(3; 1)), asc(bin(4; 1)), asc(bin(5; 1)), asc(bin(6; 1)), asc(bin(7; 1))))
  d(1) = 1.0
  rc = many.to.string(bin, "D", 1, d)
  vsh.mesg$(sprintf$("%d: %d %d %d", rc, asc(bin(1; 1)), asc(bin(7; 1)), asc(bin(8; 1))))
  k(2) = -1
  rc = many.to.string(bin, "BI", 2, k, k)
  vsh.mesg$(sprintf$("%d: %d %d %d %d %d %d", rc, asc(bin(1; 1)), asc(bin(2; 1)), asc(bin(3; 1)), asc(bin(4; 1)), asc(bin(5; 1)), asc(bin(6; 1))))
  exit()
}
