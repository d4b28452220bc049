| Built-ins of feature families this build does not provide answer with
| fixed results, whatever their arguments, and touch none of them.
long n
string s(10)

function main()
{
  s = "keep"
  n = 5
  vsh.mesg$(sprintf$("directory service: %d %d", dir.is.available(), dir.get.last.error(s, n)))
  dir.set.server("host", 389)
  vsh.mesg$(sprintf$("objects: %d %d %d %d", dir.init.object(n), dir.create.object(s), dir.get.object(1, 2, s), dir.update.object()))
  vsh.mesg$(sprintf$("searches: %d %d %d %d", dir.init.search(s, n), dir.execute.search(n), dir.get.first.row(n, s), dir.abandon.search(n)))
  vsh.mesg$(sprintf$("elements: %d %d %d %d", dir.add.element.str(n, "cn", "x"), dir.get.value.str(n, "cn", s), dir.set.value.time(n, 1), dir.find.element(n, s)))
  vsh.mesg$(sprintf$("types and containers: %d %d %d %d", type.define("t", 1), container.create(n), container.get.fields(n, s), container.free(n)))
  vsh.mesg$(sprintf$("xma and corba: %d %d %d %d %d", xma.init_instance(), fini.service(1), corba.orb.string_to_object(s), corba.request.invoke(n), corba.available()))
  dummy(1, "two", 3.0)
  start.mark("x")
  end.mark()
  vsh.mesg$(sprintf$("untouched: %s %d", s, n))
  exit()
}
