| Retry points: setting one gives 0, a jump comes back to it with 1 and the
| calls made in between unwound (the functions left can be called again);
| levels count the jumps; the point of a function that has returned is no
| longer valid; point 1 pauses before the retry and still comes back.
long r, tries, depth, lvl

function long inner()
{
  depth = depth + 1
  if tries < 2 then
    return(jump.retry.point(2))
  endif
  return(0)
}

function long middle()
{
  depth = depth + 1
  return(inner())
}

function long outer()
{
  depth = depth + 1
  return(middle())
}

function long set.and.return()
{
  return(retry.point(7))
}

function main()
{
  tries = 0
  depth = 0
  vsh.mesg$(retry.level(2))
  r = retry.point(2)
  vsh.mesg$(r)
  vsh.mesg$(retry.level(2))
  tries = tries + 1
  r = outer()
  vsh.mesg$(depth)

  vsh.mesg$(set.and.return())
  vsh.mesg$(jump.retry.point(7))
  vsh.mesg$(retry.level(7))
  vsh.mesg$(jump.retry.point(99))

  lvl = 0
  r = retry.point(1)
  lvl = lvl + 1
  if lvl = 1 then
    r = jump.retry.point(1)
  endif
  vsh.mesg$(r)
  vsh.mesg$(retry.level(1))
}
