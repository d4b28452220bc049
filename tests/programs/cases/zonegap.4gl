| A local time in the spring-forward gap: with "DST_OFF" or "DST_ON" it is
| read with the offset of that state (Central Europe on 28 March 2021 and
| New York on 14 March 2021, 02:30), with the state unknown it gives -1;
| utc.add of a day onto 27 March 02:30 lands in the gap and converts
| exactly (status 0). The values are those of the time-zone database.
long u, st, r

function main()
{
  st = set.time.zone("CET-1CEST,M3.5.0,M10.5.0/3")
  st = local.to.utc(date.to.num(2021, 3, 28), 9000, u, "DST_OFF")
  vsh.mesg$(sprintf$("%d %d", st, u))
  st = local.to.utc(date.to.num(2021, 3, 28), 9000, u, "DST_ON")
  vsh.mesg$(sprintf$("%d %d", st, u))
  vsh.mesg$(sprintf$("%d", local.to.utc(date.to.num(2021, 3, 28), 9000, u)))
  st = local.to.utc(date.to.num(2021, 3, 27), 9000, u)
  st = utc.add(u, 0, 0, 1, 0, 0, 0, r)
  vsh.mesg$(sprintf$("%d %d", st, r))
  st = set.time.zone("EST5EDT,M3.2.0,M11.1.0")
  st = local.to.utc(date.to.num(2021, 3, 14), 9000, u, "DST_OFF")
  vsh.mesg$(sprintf$("%d %d", st, u))
  st = local.to.utc(date.to.num(2021, 3, 14), 9000, u, "DST_ON")
  vsh.mesg$(sprintf$("%d %d", st, u))
  exit()
}
