| Control flow: break inside a case inside a loop leaves the case only,
| continue inside a case goes on with the loop, a forward goto skips code,
| repeat with continue, and a return from inside nested loops.
long i, j, n, evens, fives

function long find(long target)
{
  long a, b
  for a = 1 to 9
    for b = 1 to 9
      if a * b = target then
        return(a * 10 + b)
      endif
    endfor
  endfor
  return(0)
}

function main()
{
  evens = 0
  fives = 0
  for i = 1 to 10
    on case i \ 5
    case 0:
      fives = fives + 1
      break
    case 1:
      continue
    endcase
    if i \ 2 = 0 then
      evens = evens + 1
    endif
  endfor
  vsh.mesg$(evens)
  vsh.mesg$(fives)

  n = 0
  goto skip
  n = 100
skip:
  n = n + 1
  vsh.mesg$(n)

  j = 0
  n = 0
  repeat
    j = j + 1
    if j = 2 then
      continue
    endif
    n = n + j
  until j >= 4
  vsh.mesg$(n)

  vsh.mesg$(find(42))
  vsh.mesg$(find(97))
}
