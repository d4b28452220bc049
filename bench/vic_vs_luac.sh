#!/usr/bin/env bash
# Compile speed: vic on a generated 4GL source of about 20,000 lines against
# luac5.4 on a Lua source of the same functions (about the same number of
# lines). vic writes a real object (-o) in an installation root with its
# shared-memory area; luac writes its byte code (-o). Prints the best wall
# time of 3 runs of each and the ratio luac / vic.
#
#   bench/vic_vs_luac.sh [build-dir] [rounds] [functions]
set -euo pipefail
build=$(cd "${1:-"$(dirname "$0")/../build"}" && pwd)
rounds=${2:-3}
functions=${3:-1110}
# The compiler attaches the shared-memory area: make one in a private IPC
# namespace, which takes it away again when the script ends.
if [ -z "${VIC_BENCH_NS:-}" ]; then
  exec unshare --ipc env VIC_BENCH_NS=1 "$0" "$build" "$rounds" "$functions"
fi
for p in vic fixture_root; do
  [ -x "$build/bin/$p" ] || { echo "no $build/bin/$p: build first (targets vic fixture_root vic_includes)" >&2; exit 1; }
done
[ -f "$build/include6.2/vic_vshell" ] || { echo "no $build/include6.2/vic_vshell: build vic_includes" >&2; exit 1; }
if ! command -v luac5.4 >/dev/null; then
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

# The same function, n times, in both languages: arithmetic, an if/else, a
# while loop, a for loop and a call of the previous function.
awk -v n="$functions" 'BEGIN {
  print "long g"
  for (k = 1; k <= n; k++) {
    printf "function long f%d(long a, long b)\n{\n  long t, i\n", k
    print "  t = a + b * 2"
    print "  if t > 100 then\n    t = t - 100\n  else\n    t = t + 1\n  endif"
    print "  while t > 10\n    t = t - 3\n  endwhile"
    print "  for i = 1 to 3\n    t = t + i\n  endfor"
    if (k > 1) printf "  t = t + f%d(t, 1)\n", k - 1
    print "  return(t)\n}"
  }
  printf "function main()\n{\n  g = f%d(1, 2)\n  vsh.mesg$(g)\n}\n", n
}' >"$work/src/big.4gl"
awk -v n="$functions" 'BEGIN {
  print "local g"
  for (k = 1; k <= n; k++) {
    printf "function f%d(a, b)\n  local t, i\n", k
    print "  t = a + b * 2"
    print "  if t > 100 then\n    t = t - 100\n  else\n    t = t + 1\n  end"
    print "  while t > 10 do\n    t = t - 3\n  end"
    print "  for i = 1, 3 do\n    t = t + i\n  end"
    if (k > 1) printf "  t = t + f%d(t, 1)\n", k - 1
    print "  return t\nend"
  }
  printf "g = f%d(1, 2)\nprint(g)\n", n
}' >"$work/src/big.lua"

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
# One checked run of each: both compile without errors.
"$build/bin/vic" -o big big.4gl >/dev/null 2>"$work/vic.err" || { echo "vic failed:" >&2; cat "$work/vic.err" >&2; exit 1; }
[ -s big ] || { echo "vic wrote no object" >&2; exit 1; }
luac5.4 -o big.luac big.lua
tv=$(best_of "$rounds" "$build/bin/vic" -o big big.4gl)
tl=$(best_of "$rounds" luac5.4 -o big.luac big.lua)
printf '%-8s %8s %10s %12s\n' compiler lines seconds object_bytes
printf '%-8s %8d %10.3f %12d\n' vic "$(wc -l <big.4gl)" "$tv" "$(stat -c %s big)"
printf '%-8s %8d %10.3f %12d\n' luac5.4 "$(wc -l <big.lua)" "$tl" "$(stat -c %s big.luac)"
awk -v tv="$tv" -v tl="$tl" 'BEGIN { printf("luac / vic = %.2f\n", tv > 0 ? tl / tv : 0) }'
"$build/bin/fixture_root" remove >/dev/null 2>&1 || true
