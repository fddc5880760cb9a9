#!/usr/bin/env bash
# What the progress line costs: `c -z` of a bank (TimGM6mb by default: 520
# samples, some 4 s of encoding on two cores) and `d` of it, with standard
# error on a pseudo-terminal that `script` gives it (the line is drawn), on
# the same with -q (the terminal without the line), and on /dev/null (no
# line, as in a log or a pipe). The three take turns, run after run, so that
# a busy machine slows them alike; medians of RUNS runs (default 7) of the
# wall time and of the converter's own processor time (user and system, from
# GNU time), which a busy machine disturbs less.
#
#   bench/progress.sh [veldran.exe [bank.sf2]]
set -euo pipefail
shopt -s inherit_errexit

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
EXE=$(realpath "${1:-$ROOT/build/bin/veldran.exe}")
BANK=$(realpath "${2:-/usr/share/sounds/sf2/TimGM6mb.sf2}")
RUNS=${RUNS:-7}
[ -x "$EXE" ] || { echo "progress.sh: no converter at $EXE; build it first" >&2; exit 1; }
[ -f "$BANK" ] || { echo "progress.sh: no bank at $BANK" >&2; exit 1; }
command -v script >/dev/null || { echo "progress.sh: needs script (bsdutils)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "progress.sh: needs GNU time (package time)" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/veldran-progress-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
cp "$BANK" bank.sf2
"$EXE" d bank.sf2 >/dev/null

# seconds WHERE ARGS...: "WALL CPU" of one run of the converter, its standard
# error on a terminal (WHERE=tty) or on /dev/null.
seconds() {
    local where=$1 start=$EPOCHREALTIME
    shift
    local run=(/usr/bin/time -f '%U %S' -o "$WORK/cpu" "$EXE" "$@")
    if [ "$where" = tty ]; then
        script -qec "$(printf '%q ' "${run[@]}")" /dev/null >/dev/null 2>&1
    else
        "${run[@]}" >/dev/null 2>&1
    fi
    awk -v a="$start" -v b="$EPOCHREALTIME" '{ printf "%.3f %.2f\n", b - a, $1 + $2 }' "$WORK/cpu"
}
median() { sort -g | awk '{ t[NR] = $1 } END { print (NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2) }'; }

# bench NAME PREPARE ARGS...
bench() {
    local name=$1 prepare=$2 i
    shift 2
    : >tty.times; : >quiet.times; : >null.times
    for ((i = 0; i < RUNS; i++)); do
        eval "$prepare"; seconds tty "$@" >>tty.times
        eval "$prepare"; seconds tty "$1" -q "${@:2}" >>quiet.times
        eval "$prepare"; seconds null "$@" >>null.times
    done
    local f
    for f in tty quiet null; do
        printf '  %-6s %-12s wall %7.3f s (%s)   processor %6.2f s\n' "$name" \
            "$(case $f in tty) echo terminal ;; quiet) echo 'terminal -q' ;; *) echo /dev/null ;; esac)" \
            "$(cut -d' ' -f1 $f.times | median)" "$(cut -d' ' -f1 $f.times | sort -g | paste -sd' ')" \
            "$(cut -d' ' -f2 $f.times | median)"
    done
}

echo "$(basename "$BANK"), medians of $RUNS runs:"
bench "c -z" 'rm -f bank.sf3' c -z -nb bank.txt
bench "d" 'rm -rf bank-samples bank.txt' d bank.sf2
