| The SQL cache of the XML query functions from a program outside the
| tools package: xmlexecutesql refuses it, xmlinitsql sizes the cache
| once, the statistics fill as much of the array as it has, a refresh
| within the intervals sweeps nothing.
long root, req, r
long two(2), four(4)
double d(4)
string err(200)

function main()
{
  root = xmlreadfromstring("<dataset><constructor language=""VornSQL""><query>select a from b</query></constructor></dataset>", err)
  req = xmlgetfirstchild(root)
  vsh.mesg$(sprintf$("execute outside the tools package %d", xmlexecutesql(req, 0)))
  vsh.mesg$(sprintf$("init %d", xmlinitsql(2, 3, 0, 0)))
  vsh.mesg$(sprintf$("init again %d", xmlinitsql(5, 5, 5, 5)))
  two(2) = 7
  four(4) = 7
  vsh.mesg$(sprintf$("statistics %d %d %d", xmlstatisticssqlcache(two), two(1), two(2)))
  vsh.mesg$(sprintf$("statistics %d %d %d %d %d", xmlstatisticssqlcache(four), four(1), four(2), four(3), four(4)))
  vsh.mesg$(sprintf$("statistics of doubles %d", xmlstatisticssqlcache(d)))
  vsh.mesg$(sprintf$("refresh %d", xmlrefreshsqlcache()))
}
