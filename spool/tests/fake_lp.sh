#!/bin/sh
# A print interface script for the daemon's tests. Every call appends one
# line to $VSE/tmp/lp_calls: the user id it runs as, then each argument in
# brackets. It answers from $VSE/tmp/lp_scenario, whose first line that
# begins with the call's operation (-p, -k, -d, -e, -s, -q) and a blank
# gives the answer: NOTHING prints nothing, "SLEEP n" sleeps n seconds
# first (and prints nothing), "WAIT n text" answers text after n seconds,
# any other text is printed with "|" as the line break.
dir="$VSE/tmp"
{
    printf '%s' "$(id -u)"
    for a in "$@"; do printf ' [%s]' "$a"; done
    echo
} >> "$dir/lp_calls"
op="$2"
answer=""
if [ -r "$dir/lp_scenario" ]; then
    while IFS= read -r line; do
        case "$line" in
        "$op "*) answer="${line#"$op "}"; break ;;
        esac
    done < "$dir/lp_scenario"
fi
case "$answer" in
NOTHING) exit 0 ;;
"SLEEP "*) sleep "${answer#SLEEP }"; exit 0 ;;
"WAIT "*)
    answer="${answer#WAIT }"
    sleep "${answer%% *}"
    answer="${answer#* }"
    ;;
esac
printf '%s\n' "$answer" | tr '|' '\n'
