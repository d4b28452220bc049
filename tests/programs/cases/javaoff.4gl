| The java built-ins where no Java side is installed: the start fails with
| -2 (no bridge library) once and every later start gives the same answer
| without trying again; the queue built-ins find no queue.
long r
string data(10), hdr(10)

function main()
{
  vsh.mesg$(sprintf$("new queue %d", java.new.queue()))
  vsh.mesg$(sprintf$("again %d", java.new.queue()))
  vsh.mesg$(sprintf$("sync %d", java.execute.static.method.sync("Any", "call", 1)))
  vsh.mesg$(sprintf$("async %d", java.execute.static.method.async("Any", "call")))
  vsh.mesg$(sprintf$("no result %d", java.execute.static.method("Any", "call", "text")))
  hdr = "kept"
  vsh.mesg$(sprintf$("get %d lookup %d [%s]", java.get.bucket(1, data, 10, hdr), java.lookup.queue(1, hdr), hdr))
  vsh.mesg$(sprintf$("put %d destroy %d", java.put.bucket(1, data, 3, "h"), java.destroy.queue(1)))
  vsh.mesg$(sprintf$("install %d uninstall %d", java.install.listener(1, 0), java.uninstall.listener(1)))
}
