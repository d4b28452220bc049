| Record sort and search: long records searched by every mode, byte records
| of the column types built with store.*, double records, and the
| descriptor and key errors.
long a(5), d(3, 4), r, i, bad(33, 4), three(1, 3)
string recs(8, 3), key(8), one(4), two(8, 2)
double x(4)

function dscr(long row, long off, long flags, long type, long length)
{
  d(row, 1) = off
  d(row, 2) = flags
  d(row, 3) = type
  d(row, 4) = length
}

function main()
{
  a(1) = 30
  a(2) = 10
  a(3) = 20
  a(4) = 20
  a(5) = 20
  dscr(1, 1, 0, 0, 0)
  vsh.mesg$(sprintf$("linear: %d %d", qss.search(6, 15, a, d, 3), qss.search(6, 10, a, d, 3)))
  r = qss.sort(a, d)
  vsh.mesg$(sprintf$("sorted %d: %d %d %d %d %d", r, a(1), a(2), a(3), a(4), a(5)))
  a(1) = 10
  a(5) = 30
  vsh.mesg$(sprintf$("first probe %d, run %d, after run %d, before run %d", qss.search(7 + 64, 20, a, d), qss.search(7 + 64 + 256, 20, a, d), qss.search(5 + 64 + 256, 20, a, d), qss.search(8 + 64 + 256, 20, a, d)))
  vsh.mesg$(sprintf$("nearest %d %d %d", qss.search(6 + 64, 25, a, d), qss.search(9 + 64, 35, a, d), qss.search(5 + 64, 35, a, d)))

  | Byte records: a descending long, then an ascending 3-character text.
  store.long(5, recs(1, 1))
  recs(5, 1) = "bcd"
  store.long(7, recs(1, 2))
  recs(5, 2) = "zzz"
  store.long(5, recs(1, 3))
  recs(5, 3) = "abc"
  dscr(1, 1, 1, 3, 0)
  dscr(2, 5, 0, 6, 3)
  r = qss.sort(recs, d)
  vsh.mesg$(sprintf$("bytes %d: %d%s %d%s %d%s", r, load.long(recs(1, 1)), recs(5, 1), load.long(recs(1, 2)), recs(5, 2), load.long(recs(1, 3)), recs(5, 3)))
  key = "abc"
  dscr(1, 5, 0, 6, 3)
  dscr(2, 0, 0, 0, 0)
  vsh.mesg$(sprintf$("text key %d, whole record %d", qss.search(7, key, recs, d), qss.search(7 + 128, recs(1, 3), recs, d)))

  | Every column type: two records in falling order sort into rising order.
  for i = 1 to 14
    dscr(1, 1, 0, i, 4)
    on case i
    case 1:
    case 11:
      store.byte(200, two(1, 1))
      store.byte(100, two(1, 2))
      r = qss.sort(two, d)
      vsh.mesg$(sprintf$("type %d: %d %d %d", i, r, load.byte(two(1, 1)), load.byte(two(1, 2))))
      break
    case 2:
      store.short(1, two(1, 1))
      store.short(-2, two(1, 2))
      r = qss.sort(two, d)
      vsh.mesg$(sprintf$("type %d: %d %d %d", i, r, load.short(two(1, 1)), load.short(two(1, 2))))
      break
    case 4:
      store.float(2.5, two(1, 1))
      store.float(-1.5, two(1, 2))
      r = qss.sort(two, d)
      vsh.mesg$(sprintf$("type %d: %d %s %s", i, r, load.float(two(1, 1)), load.float(two(1, 2))))
      break
    case 5:
      store.double(1e300, two(1, 1))
      store.double(-3, two(1, 2))
      r = qss.sort(two, d)
      vsh.mesg$(sprintf$("type %d: %d %g %g", i, r, load.double(two(1, 1)), load.double(two(1, 2))))
      break
    case 6:
    case 14:
      two(1, 1) = "b"
      two(1, 2) = "ab"
      r = qss.sort(two, d)
      vsh.mesg$(sprintf$("type %d: %d %s %s", i, r, two(1, 1), two(1, 2)))
      break
    case 13:
      vsh.mesg$(sprintf$("type %d: %d", i, qss.sort(two, d)))
      break
    default:
      store.long(3, two(1, 1))
      store.long(-5, two(1, 2))
      r = qss.sort(two, d)
      vsh.mesg$(sprintf$("type %d: %d %d %d", i, r, load.long(two(1, 1)), load.long(two(1, 2))))
    endcase
  endfor

  | Double records with two keys.
  x(1) = 2.5
  x(2) = -1
  x(3) = 1e10
  x(4) = 0
  dscr(1, 1, 1, 0, 0)
  r = qss.sort(x, d)
  vsh.mesg$(sprintf$("doubles %d: %s %s %s %s", r, x(1), x(2), x(3), x(4)))

  | Descriptor and key errors.
  dscr(1, 1, 0, 13, 0)
  dscr(2, 0, 0, 0, 0)
  vsh.mesg$(sprintf$("errors: %d %d %d %d", qss.sort(recs, d), qss.sort(a, d, -2), qss.sort(a, d, 6), qss.sort(one, d)))
  for i = 1 to 33
    bad(i, 1) = 1
  endfor
  dscr(1, 0, 0, 0, 0)
  vsh.mesg$(sprintf$("errors: %d %d %d %d", qss.sort(a, bad), qss.sort(a, three), qss.sort(a, d), qss.sort(r, d)))
  dscr(1, 9, 0, 3, 0)
  vsh.mesg$(sprintf$("errors: %d", qss.sort(recs, d)))
  dscr(1, 1, 0, 3, 0)
  dscr(2, 5, 0, 6, 3)
  vsh.mesg$(sprintf$("key errors: %d %d %d", qss.search(7 + 128, 5, recs, d), qss.search(7, "abc", recs, d), qss.search(7, 5, recs, d)))
  exit()
}
