| Time zones of a 4GL process and UTC arithmetic: local dates and times of
| UTC times in three zones around their daylight-saving changes, the way
| back, calendar steps of utc.add with their status, and the zone itself.
long utc, d, t, st, r, ud, ut
string dst(8), zone(50)

function show(long u)
{
  st = utc.to.local(u, d, t, dst)
  vsh.mesg$(sprintf$("%d %D(%04Y-%02m-%02d) %02d:%02d:%02d %s", st, d, t / 3600, mod(t / 60, 60), mod(t, 60), dst))
}

function long mod(long a, long b)
{
  return(a - (a / b) * b)
}

function move(long u, long y, long m, long dd, long h)
{
  st = utc.add(u, y, m, dd, h, 0, 0, r)
  st = utc.to.local(r, d, t)
  vsh.mesg$(sprintf$("%D(%04Y-%02m-%02d) %02d:%02d", d, t / 3600, mod(t / 60, 60)))
}

function main()
{
  vsh.mesg$(sprintf$("%d", set.time.zone("CET-1CEST,M3.5.0,M10.5.0/3")))
  st = get.time.zone(zone)
  vsh.mesg$(zone)
  | 26 March 2006 01:59:59 and 02:00:00 UTC: the spring change in Europe.
  show(1143334799)
  show(1143334800)
  show(1162083599)
  show(1162083600)
  st = local.to.utc(date.to.num(2006, 3, 26), 3 * 3600, utc)
  vsh.mesg$(sprintf$("%d %d", st, utc))
  st = local.to.utc(date.to.num(2006, 10, 29), 2 * 3600 + 1800, utc, "DST_ON")
  vsh.mesg$(sprintf$("%d %d", st, utc))
  st = local.to.utc(date.to.num(2006, 10, 29), 2 * 3600 + 1800, utc, "DST_OFF")
  vsh.mesg$(sprintf$("%d %d", st, utc))
  st = local.to.utc(date.to.num(2006, 1, 1), 90000, utc)
  vsh.mesg$(sprintf$("%d %d", st, utc))
  st = local.to.utc(ud, ut, date.to.num(2006, 7, 1), 12 * 3600)
  vsh.mesg$(sprintf$("%d %D(%04Y-%02m-%02d) %d", st, ud, ut))
  st = utc.to.local(d, t, date.to.num(2006, 7, 1), 12 * 3600)
  vsh.mesg$(sprintf$("%d %D(%04Y-%02m-%02d) %d", st, d, t))

  vsh.mesg$(sprintf$("%d", set.time.zone("EST5EDT,M3.2.0,M11.1.0")))
  | 11 March and 4 November 2007 in New York.
  show(1173596399)
  show(1173596400)
  show(1194155999)
  show(1194156000)
  vsh.mesg$(sprintf$("%d", set.time.zone("AEST-10AEDT,M10.1.0,M4.1.0/3")))
  | 7 October 2007 and 6 April 2008 in Sydney.
  show(1191686399)
  show(1191686400)
  show(1207411199)
  show(1207411200)
  vsh.mesg$(sprintf$("%d", set.time.zone("UTC0")))
  show(1136073600)

  | utc.add: 31 January 2007 plus a month, leap years, month steps back.
  st = local.to.utc(date.to.num(2007, 1, 31), 36000, utc)
  vsh.mesg$(sprintf$("%d", utc.add(utc, 0, 1, 0, 0, 0, 0, r)))
  move(utc, 0, 1, 0, 0)
  st = local.to.utc(date.to.num(2008, 1, 31), 36000, utc)
  move(utc, 0, 1, 0, 0)
  st = local.to.utc(date.to.num(2008, 2, 29), 36000, utc)
  vsh.mesg$(sprintf$("%d %d", utc.add(utc, 1, 0, 0, 0, 0, 0, r), utc.add(utc, 4, 0, 0, 0, 0, 0, r)))
  move(utc, 1, 0, 0, 0)
  move(utc, 4, 0, 0, 0)
  st = local.to.utc(date.to.num(2007, 1, 15), 36000, utc)
  move(utc, 0, -12, 0, 0)
  move(utc, 0, -1, 0, 0)
  move(utc, 0, 0, 20, 0)
  vsh.mesg$(sprintf$("%d %d", utc.add(utc, 0, 0, 0, 25, 0, 0, r), r - utc))
  vsh.mesg$(sprintf$("%d %d", utc.add(utc, 31, 0, 3, 0, 0, 0, r), r))
  vsh.mesg$(sprintf$("%d %d", utc.add(-1, 0, 0, 0, 1, 0, 0, r), r))
  vsh.mesg$(sprintf$("%d %d", set.time.zone(""), set.time.zone(":No/Such_Zone")))
  st = get.time.zone(zone)
  vsh.mesg$(zone)
  exit()
}
