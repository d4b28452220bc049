| The death of a VM's driver: the VM logs "Detected database server
| termination", waits five seconds and stops without logging off, so it
| tries no rollback over the dead connection. This program runs itself as
| the victim in a second vshell, which sends an insert to its driver, kills
| the driver and reads a row; then it looks at the time the victim took and
| at its log.
table ttsrow000
long r, t
string role(10)

function main()
{
  role = argv$(1)
  if role = "victim" then
    tsrow000.numb = 4
    tsrow000.qnty = 40
    r = db.insert(ttsrow000)
    vsh.mesg$(sprintf$("victim insert: %d, flush: %d", r, db.flush()))
    r = shell("for d in /proc/[0-9]*; do test $(cut -d' ' -f4 $d/stat 2>/dev/null)0 = ${PPID}0 && grep -qs '^dbdrv' $d/comm && kill -9 ${d#/proc/}; done", 0)
    tsrow000.numb = 2
    r = db.eq(ttsrow000)
    vsh.mesg$(sprintf$("victim goes on: %d", r))
    exit()
  endif
  t = mtime()
  r = shell("unset USER; $VSE/bin/vshell -server -install -logfile ../tmp/victim.log -keeplog dbdeath victim", 0)
  t = mtime() - t
  if t >= 4500 then
    vsh.mesg$("the victim waited before it stopped")
  else
    vsh.mesg$("the victim stopped at once")
  endif
  if shell("grep -q 'Detected database server termination' ../tmp/victim.log", 0) = 0 then
    vsh.mesg$("the termination is logged")
  endif
  if shell("grep -q 'abort_trans' ../tmp/victim.log", 0) = 0 then
    vsh.mesg$("a rollback was tried after the termination")
  endif
  if shell("grep -q 'victim goes on' ../tmp/victim.log", 0) = 0 then
    vsh.mesg$("the victim went on")
  endif
  exit()
}
