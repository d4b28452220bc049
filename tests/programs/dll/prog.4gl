long n
function main()
{
  vsh.mesg$(lsum(2, 3))
  vsh.mesg$(half(5.0))
  vsh.mesg$(shout("hey"))
  n = 21
  twice(n)
  vsh.mesg$(n)
  vsh.mesg$(both())
}
