| The HTML profile report: every link leads to an anchor of the report,
| the query summary's anchor "query" included (the query ids and the
| manual timers, whose rank is 0, have no anchors by the format). The case
| runs itself again as a profiled VM (as the user of the process, not the
| one the VM names in USER) and checks that VM's report with grep, sed,
| sort and comm.
long h, r
string line(100)

function long g(long x)
{
  return(x + 1)
}

function main()
{
  if argv$(1) = "profiled" then
    r = g(g(1))
    exit()
  endif
  r = shell("mkdir -p prof && env -u USER PROFILE_ALL=1 VSE_TMP=$PWD/prof $PROCESS_SET_INFO -server -install -logfile prof.log profanchor profiled", 0)
  vsh.mesg$(sprintf$("profiled run %d", r))
  h = pipe.open("f=$(ls prof/profile.*.html); grep -o 'HREF=""#[^""]*""' $f | sed 's/^HREF=""#//; s/""$//' | grep -v '^query id' | grep -v '^[0-9]*[.][0-9]*[.]0$' | LC_ALL=C sort -u > links; grep -o 'NAME=""[^""]*""' $f | sed 's/^NAME=""//; s/""$//' | LC_ALL=C sort -u > names; echo links $(test -s links && echo some) missing $(LC_ALL=C comm -23 links names | wc -l) query $(grep -c '^query$' names)", "r")
  while pipe.gets(line, 100, h) = 0
    vsh.mesg$(strip$(line))
  endwhile
  pipe.close(h)
  exit()
}
