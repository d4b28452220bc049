| Based memory: alloc.mem and its resize with blank fill, raw copies, fills and comparisons in the byte layouts, a based array placed
| on part of another with at.base and stepped with base.next, and a
| placement that ends when its owner frees the memory.
string s(10) based, t(5), u(3), v(3)
long a(10), c(4), b(1) based, w(2) based, n, i
double x(2)

function main()
{
  vsh.mesg$(sprintf$("%d", alloc.mem(s, 10)))
  s = "abcdefghij"
  n = alloc.mem(s, 20)
  vsh.mesg$(sprintf$("%d [%s] %d", n, s, len(s)))
  for i = 1 to 10
    a(i) = i * 11
  endfor
  vsh.mesg$(sprintf$("%d", copy.mem(c, a)))
  vsh.mesg$(sprintf$("%d %d %d %d", c(1), c(2), c(3), c(4)))
  c(1) = 0
  c(2) = 0
  n = copy.mem(c, a, 1)
  vsh.mesg$(sprintf$("%d %d %d", n, c(1), c(2)))
  t = "12345"
  n = set.mem(t, "ab")
  vsh.mesg$("[" & t & "]")
  u = "abc"
  v = "abd"
  vsh.mesg$(sprintf$("%d %d %d", cmp.mem(u, u), cmp.mem(u, v), cmp.mem(n, a)))
  n = at.base(a, 3, b, -1)
  vsh.mesg$(sprintf$("%d %d %d", n, b(1), b(8)))
  b(1) = 99
  vsh.mesg$(sprintf$("%d", a(3)))
  base.next(b, 2)
  vsh.mesg$(sprintf$("%d", b(1)))
  n = alloc.mem(w, 4)
  w(1) = 5
  w(4) = 8
  n = at.base(w, 2, b, 2)
  vsh.mesg$(sprintf$("%d %d", n, b(2)))
  free.mem(w)
  vsh.mesg$("owner freed")
  exit()
}
