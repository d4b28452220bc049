#!/usr/bin/env bash
# Whole-program timing of compress and compress -d on 64 MiB of mixed text
# against the system's compress (Debian ncompress). Runs each program several
# times and prints the best wall time of each and the ratio ours / theirs.
# (SHA-1 and base64 against sha1sum and base64: build/bench/bench_codec.)
#
#   bench/compress_vs_ncompress.sh [build-dir] [rounds]
set -euo pipefail
build=${1:-"$(dirname "$0")/../build"}
rounds=${2:-5}
ours="$build/bin/compress"
theirs=/usr/bin/compress
[ -x "$ours" ] || { echo "no $ours: build first" >&2; exit 1; }
[ -x "$theirs" ] || { echo "no $theirs: apt-get install ncompress" >&2; exit 1; }

work=$(mktemp -d /tmp/compress_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
export VSE="$work/vse"
mkdir -p "$VSE/log" "$VSE/lib/defaults" "$VSE/lib/user" "$VSE/tmp" "$VSE/bin"

# 64 MiB of mixed text: prose, program lines, table rows and dates.
python3 - "$work/text" <<'PY'
import random, sys
r = random.Random(1)
words = ("the customer order invoice amount total of and record select from where update "
         "set value return if else while int char struct account balance date report line "
         "page number name address city country price quantity").split()
out, size = [], 0
while size < 64 << 20:
    k = r.randrange(4)
    if k == 0:
        s = " ".join(r.choice(words) for _ in range(r.randrange(8, 18))) + ".\n"
    elif k == 1:
        s = "    if (%s > %d) { %s++; }\n" % (r.choice(words), r.randrange(1000), r.choice(words))
    elif k == 2:
        s = "%06d|%-12s|%10.2f|%4d\n" % (r.randrange(10**6), r.choice(words), r.randrange(10**7) / 100, r.randrange(500))
    else:
        s = "2026-%d-%d %d:%d ok\n" % (r.randrange(1, 13), r.randrange(1, 29), r.randrange(24), r.randrange(60))
    out.append(s)
    size += len(s)
open(sys.argv[1], "w").write("".join(out)[:64 << 20])
PY

best() {   # best wall time in seconds of "$@" over $rounds runs
    local b=999 t
    for _ in $(seq "$rounds"); do
        t=$( { /usr/bin/time -f %e "$@" >/dev/null; } 2>&1 | tail -1)
        b=$(python3 -c "print(min($b, $t))")
    done
    echo "$b"
}
ratio() { python3 -c "print('%.2f' % ($1 / $2))"; }

"$ours" -c "$work/text" >"$work/ours.Z"
"$theirs" -c "$work/text" >"$work/theirs.Z"
cmp -s <("$theirs" -dc "$work/ours.Z") "$work/text" || { echo "system compress cannot read ours" >&2; exit 1; }

c_ours=$(best "$ours" -c "$work/text");   c_theirs=$(best "$theirs" -c "$work/text")
d_ours=$(best "$ours" -dc "$work/ours.Z"); d_theirs=$(best "$theirs" -dc "$work/theirs.Z")
printf 'input %d bytes; ours.Z %d bytes, theirs.Z %d bytes\n' \
    "$(stat -c %s "$work/text")" "$(stat -c %s "$work/ours.Z")" "$(stat -c %s "$work/theirs.Z")"
printf 'compress     ours %6.2fs  ncompress %6.2fs  ratio %s\n' "$c_ours" "$c_theirs" "$(ratio "$c_ours" "$c_theirs")"
printf 'compress -d  ours %6.2fs  ncompress %6.2fs  ratio %s\n' "$d_ours" "$d_theirs" "$(ratio "$d_ours" "$d_theirs")"
