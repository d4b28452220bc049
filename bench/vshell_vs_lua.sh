#!/usr/bin/env bash
# Whole-program timing of the VM against Lua 5.4 on four small programs
# written the same way for both: a sum to 10^8, 10^7 calls of a two-argument
# function, an iterative Fibonacci (fib(90) on doubles, 10^6 times) and 10^5
# one-character string concatenations. The VM programs are object
# descriptions assembled with objasm and run with vshell -server -install;
# each program prints its result, and the two results must agree. The first
# row times only the start and stop of each program.
# Prints the best wall time of 3 runs, the ratio lua / vshell and the VM's
# byte-code instructions per second (instructions per iteration counted
# from the descriptions below).
#
#   bench/vshell_vs_lua.sh [build-dir] [rounds]
set -euo pipefail
build=${1:-"$(dirname "$0")/../build"}
rounds=${2:-3}
vshell="$build/bin/vshell"
objasm="$build/bin/objasm"
for p in "$vshell" "$objasm"; do
  [ -x "$p" ] || { echo "no $p: build first (targets vshell objasm)" >&2; exit 1; }
done
if ! command -v lua5.4 >/dev/null; then
  echo "installing lua5.4" >&2
  if [ "$(id -u)" = 0 ]; then apt-get install -y lua5.4 >/dev/null
  else sudo apt-get install -y lua5.4 >/dev/null; fi
fi

work=$(mktemp -d /tmp/vshell_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
export VSE="$work/vse"
unset VSE_TMP VSE_BIN VSE_LOG VSE_LIB_PATH VSE_SHLIB
mkdir -p "$VSE/log" "$VSE/lib/defaults" "$VSE/lib/user/u" "$VSE/tmp" "$VSE/bin"
printf 'timezone: UTC\npacc: Install\n' >"$VSE/lib/user/uroot"
printf 'timezone: UTC\npacc: Install\n' >"$VSE/lib/user/u/uroot"

# ---------------------------------------------------------------- programs
# Each: name, iterations, VM instructions per iteration, description, Lua.

# s = s + i for i = 1..10^8, in a double (the sum exceeds 32 bits).
# Per iteration: XXY_ADD X_INCR PUSH PUSHLONG CBLE = 5.
cat >"$work/sum.d" <<'D'
object
var i long
var s double
function main locals i s
    PUSH s
    PUSHBYTE 0
    MOVE
    PUSH i
    PUSHBYTE 1
    MOVE
loop:
    XXY_ADD s i
    X_INCR i
    PUSH i
    PUSHLONG 100000000
    CBLE loop
    PUSH s
    JSR_P vsh.mesg$ 1
    JSR_0P exit
    RET
end
D
cat >"$work/sum.lua" <<'L'
local s, i = 0.0, 1
while i <= 100000000 do
  s = s + i
  i = i + 1
end
print(string.format("%.6f", s))
L

# r = add(r, 1) 10^7 times, add(a, b) returning a + b.
# Per iteration: PUSH PUSH PUSHBYTE F_JSR (SUB_TEXT TXY_ADD RET) MOVE X_INCR PUSH
# PUSHLONG CBLT = 12.
cat >"$work/call.d" <<'D'
object
var i long
var r long
var a long
var b long
function main locals i r
    PUSH r
    PUSHBYTE 0
    MOVE
    PUSH i
    PUSHBYTE 0
    MOVE
loop:
    PUSH r
    PUSH r
    PUSHBYTE 1
    F_JSR 2 add
    MOVE
    X_INCR i
    PUSH i
    PUSHLONG 10000000
    CBLT loop
    PUSH r
    JSR_P vsh.mesg$ 1
    JSR_0P exit
    RET
end
function add args a b
    TXY_ADD a b
    RET
end
D
cat >"$work/call.lua" <<'L'
local function add(a, b)
  return a + b
end
local r, i = 0, 0
while i < 10000000 do
  r = add(r, 1)
  i = i + 1
end
print(r)
L

# fib(90) on doubles, iteratively, 10^6 times (9*10^7 inner iterations).
# Per inner iteration: PUSH TXY_ADD MOVE XY_MOVE XY_MOVE X_INCR PUSH PUSHBYTE
# CBLT = 9; per outer one 13 more, counted as 13/90 per inner iteration.
cat >"$work/fib.d" <<'D'
object
var n long
var k long
var a double
var b double
var t double
function main locals n k a b t
    PUSH n
    PUSHBYTE 0
    MOVE
outer:
    PUSH a
    PUSHBYTE 0
    MOVE
    PUSH b
    PUSHBYTE 1
    MOVE
    PUSH k
    PUSHBYTE 0
    MOVE
inner:
    PUSH t
    TXY_ADD a b
    MOVE
    XY_MOVE a b
    XY_MOVE b t
    X_INCR k
    PUSH k
    PUSHBYTE 90
    CBLT inner
    X_INCR n
    PUSH n
    PUSHLONG 1000000
    CBLT outer
    PUSH a
    JSR_P vsh.mesg$ 1
    JSR_0P exit
    RET
end
D
cat >"$work/fib.lua" <<'L'
local n, a, b = 0, 0.0, 1.0
while n < 1000000 do
  a, b = 0.0, 1.0
  local k = 0
  while k < 90 do
    local t = a + b
    a = b
    b = t
    k = k + 1
  end
  n = n + 1
end
print(string.format("%.6f", a))
L

# s = s & "x" 10^5 times into a string of 100000 (a new text each time,
# then assigned, as in Lua). The text itself is longer than a message, so
# both print the loop count (Lua also checks the length).
# Per iteration: PUSH PUSH PUSHS CAT MOVE X_INCR PUSH PUSHLONG CBLT = 9.
cat >"$work/cat.d" <<'D'
object
var i long
var s string 100000
function main locals i s
    PUSH i
    PUSHBYTE 0
    MOVE
loop:
    PUSH s
    PUSH s
    PUSHS "x"
    CAT
    MOVE
    X_INCR i
    PUSH i
    PUSHLONG 100000
    CBLT loop
    PUSH i
    JSR_P vsh.mesg$ 1
    JSR_0P exit
    RET
end
D
cat >"$work/cat.lua" <<'L'
local s, i = "", 0
while i < 100000 do
  s = s .. "x"
  i = i + 1
end
assert(#s == 100000)
print(i)
L

# The start and stop alone: an object that ends at once, an empty script.
printf 'object\nfunction main\n    JSR_0P exit\n    RET\nend\n' >"$work/empty.d"
printf 'print("")\n' >"$work/empty.lua"

# name iterations instructions-per-iteration
programs=(
  "empty 0 0"
  "sum 100000000 5"
  "call 10000000 12"
  "fib 90000000 9.144444"
  "cat 100000 9"
)

# ---------------------------------------------------------------- timing
TIMEFORMAT=%R
# best_of <rounds> <command...>: the least wall time in seconds.
best_of() {
  local n=$1 best="" t
  shift
  for ((r = 0; r < n; r++)); do
    t=$({ time "$@" >/dev/null 2>&1; } 2>&1)
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}

printf '%-6s %12s %10s %10s %12s %14s\n' program iterations vshell_s lua_s lua/vshell vm_instr/s
for entry in "${programs[@]}"; do
  read -r name iters per <<<"$entry"
  "$objasm" "$work/$name.d" "$work/$name.o"
  # One checked run: exit status 0 and the same result as Lua.
  log="$work/$name.log"
  "$vshell" -server -install -keeplog -logfile "$log" "$work/$name.o" || {
    echo "$name: vshell exited $?" >&2; cat "$log" >&2; exit 1; }
  got=$(sed -n 's/^S:[0-9]*:[^(]*([0-9]*)://p' "$log" | tail -1)
  want=$(lua5.4 "$work/$name.lua")
  [ "$got" = "$want" ] || { echo "$name: vshell printed '$got', lua '$want'" >&2; exit 1; }

  tv=$(best_of "$rounds" "$vshell" -server -install "$work/$name.o")
  tl=$(best_of "$rounds" lua5.4 "$work/$name.lua")
  awk -v n="$name" -v it="$iters" -v per="$per" -v tv="$tv" -v tl="$tl" 'BEGIN {
    ips = (it > 0 && tv > 0) ? sprintf("%14.3g", it * per / tv) : sprintf("%14s", "-")
    ratio = (tv > 0) ? tl / tv : 0
    printf("%-6s %12d %10.3f %10.3f %12.2f %s\n", n, it, tv, tl, ratio, ips) }'
done
