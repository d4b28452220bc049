#!/usr/bin/env bash
# Whole-program timing of compiled 4GL against Lua 5.4: the four programs of
# bench/vshell_vs_lua.sh (a sum to 10^8, 10^7 calls of a two-argument
# function, an iterative Fibonacci - fib(90) on doubles, 10^6 times - and
# 10^5 one-character string concatenations), here written in 4GL, compiled
# by vic and run with vshell -server -install. Each program logs its result,
# which must equal Lua's. The variables are locals of main, as in the
# assembler versions of bench/vshell_vs_lua.sh. Prints the best wall time of 3 runs and the ratio
# lua / vshell; the first row times only the start and stop of a program.
#
#   bench/vic_programs_vs_lua.sh [build-dir] [rounds]
set -euo pipefail
build=$(cd "${1:-"$(dirname "$0")/../build"}" && pwd)
rounds=${2:-3}
if [ -z "${VIC_BENCH_NS:-}" ]; then
  exec unshare --ipc env VIC_BENCH_NS=1 "$0" "$build" "$rounds"
fi
for p in vic vshell fixture_root; do
  [ -x "$build/bin/$p" ] || { echo "no $build/bin/$p: build first (targets vic vshell fixture_root vic_includes)" >&2; exit 1; }
done
if ! command -v lua5.4 >/dev/null; then
  echo "installing lua5.4" >&2
  if [ "$(id -u)" = 0 ]; then apt-get install -y lua5.4 >/dev/null
  else sudo apt-get install -y lua5.4 >/dev/null; fi
fi

work=$(mktemp -d /tmp/vic_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
export VSE="$work/vse"
unset VSE_TMP VSE_BIN VSE_LOG VSE_LIB_PATH VSE_SHLIB
mkdir -p "$VSE/log" "$VSE/lib/user/u" "$VSE/tmp" "$VSE/include6.2" "$work/src"
# The user's package combination names the file-device table through which
# the compiler finds its objects.
user=$(id -un)
printf 'timezone: UTC\npacc: b61\n' >"$VSE/lib/user/u$user"
printf 'timezone: UTC\npacc: b61\n' >"$VSE/lib/user/u/u$user"
echo "*:$VSE/obj" >"$VSE/lib/fd6.2.b61"
cp "$build/include6.2/vic_vshell" "$build/include6.2/vic_stdlib" "$VSE/include6.2/"
"$build/bin/fixture_root" charsets
"$build/bin/fixture_root" area

cat >"$work/src/sum.4gl" <<'G'
function main()
{
  long i
  double s
  s = 0
  i = 1
  while i <= 100000000
    s = s + i
    i = i + 1
  endwhile
  vsh.mesg$(s)
}
G
cat >"$work/sum.lua" <<'L'
local s, i = 0.0, 1
while i <= 100000000 do
  s = s + i
  i = i + 1
end
print(string.format("%.6f", s))
L

cat >"$work/src/call.4gl" <<'G'
function long add(long a, long b)
{
  return(a + b)
}
function main()
{
  long i, r
  r = 0
  i = 0
  while i < 10000000
    r = add(r, 1)
    i = i + 1
  endwhile
  vsh.mesg$(r)
}
G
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

cat >"$work/src/fib.4gl" <<'G'
function main()
{
  long n, k
  double a, b, t
  n = 0
  while n < 1000000
    a = 0
    b = 1
    k = 0
    while k < 90
      t = a + b
      a = b
      b = t
      k = k + 1
    endwhile
    n = n + 1
  endwhile
  vsh.mesg$(a)
}
G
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

cat >"$work/src/cat.4gl" <<'G'
function main()
{
  long i
  string s(100000)
  i = 0
  while i < 100000
    s = s & "x"
    i = i + 1
  endwhile
  vsh.mesg$(i)
}
G
cat >"$work/cat.lua" <<'L'
local s, i = "", 0
while i < 100000 do
  s = s .. "x"
  i = i + 1
end
assert(#s == 100000)
print(i)
L

printf 'function main()\n{\n}\n' >"$work/src/empty.4gl"
printf 'print("")\n' >"$work/empty.lua"

TIMEFORMAT=%R
best_of() {
  local n=$1 best="" t
  shift
  for ((r = 0; r < n; r++)); do
    t=$({ time "$@" >/dev/null 2>&1; } 2>&1)
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}

cd "$work/src"
printf '%-6s %10s %10s %12s\n' program vshell_s lua_s lua/vshell
for name in empty sum call fib cat; do
  "$build/bin/vic" -o "$name" "$name.4gl" >/dev/null 2>"$work/$name.err" || {
    echo "$name: vic failed" >&2; cat "$work/$name.err" >&2; exit 1; }
  log="$work/$name.log"
  "$build/bin/vshell" -server -install -keeplog -logfile "$log" "$work/src/$name" || {
    echo "$name: vshell exited $?" >&2; cat "$log" >&2; exit 1; }
  got=$(sed -n 's/^S:[0-9]*:[^(]*([0-9]*)://p' "$log" | tail -1)
  want=$(lua5.4 "$work/$name.lua")
  [ "$got" = "$want" ] || { echo "$name: vshell logged '$got', lua printed '$want'" >&2; exit 1; }
  tv=$(best_of "$rounds" "$build/bin/vshell" -server -install "$work/src/$name")
  tl=$(best_of "$rounds" lua5.4 "$work/$name.lua")
  awk -v n="$name" -v tv="$tv" -v tl="$tl" 'BEGIN {
    printf("%-6s %10.3f %10.3f %12.2f\n", n, tv, tl, tv > 0 ? tl / tv : 0) }'
done
"$build/bin/fixture_root" remove >/dev/null 2>&1 || true
