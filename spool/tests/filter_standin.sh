#!/bin/sh
# A stand-in for filter in the daemon's tests: appends its arguments (one
# bracketed word each, and the user id) to $VSE/tmp/filter_calls and
# writes "<<" + the input + ">>" to the -o file. An input whose first line
# is "EXIT n" makes it exit with n; "SLEEP n" makes it sleep first.
in="" out=""
for a in "$@"; do
    case "$a" in
    -i*) in="${a#-i}" ;;
    -o*) out="${a#-o}" ;;
    esac
done
{
    printf '%s' "$(id -u)"
    for a in "$@"; do printf ' [%s]' "$a"; done
    echo
} >> "$VSE/tmp/filter_calls"
first=$(head -n 1 "$in")
case "$first" in
"SLEEP "*) sleep "${first#SLEEP }" ;;
"EXIT "*) exit "${first#EXIT }" ;;
esac
{ printf '<<'; cat "$in"; printf '>>'; } > "$out" || exit 2
