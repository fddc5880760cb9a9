#!/usr/bin/env bash
# What the progress line costs: `c -z` of a bank (TimGM6mb by default: 520
# samples, some 4 s of encoding on two cores) and `d` of it, with standard
# error on a pseudo-terminal that `script` gives it (the line is drawn), on
# the same with -q (the terminal without the line), and on /dev/null (no
# line, as in a log or a pipe). The three take turns, run after run, so that
# a busy machine slows them alike; medians of RUNS runs (default 7).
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

WORK=$(mktemp -d "${TMPDIR:-/tmp}/veldran-progress-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
cp "$BANK" bank.sf2
"$EXE" d bank.sf2 >/dev/null

# seconds COMMAND...: wall time of one run, to the millisecond.
seconds() {
    local start=$EPOCHREALTIME
    "$@" >/dev/null 2>&1
    awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f\n", b - a }'
}
on_terminal() { script -qec "$(printf '%q ' "$@")" /dev/null; }
median() { sort -g | awk '{ t[NR] = $1 } END { print (NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2) }'; }

# bench NAME PREPARE ARGS...
bench() {
    local name=$1 prepare=$2 i
    shift 2
    : >tty.times; : >quiet.times; : >null.times
    for ((i = 0; i < RUNS; i++)); do
        eval "$prepare"; seconds on_terminal "$EXE" "$@" >>tty.times
        eval "$prepare"; seconds on_terminal "$EXE" "$1" -q "${@:2}" >>quiet.times
        eval "$prepare"; seconds "$EXE" "$@" >>null.times
    done
    printf '  %-22s terminal %7.3f s   terminal -q %7.3f s   /dev/null %7.3f s\n' "$name" \
        "$(median <tty.times)" "$(median <quiet.times)" "$(median <null.times)"
    printf '  %-22s (runs: terminal %s; -q %s; /dev/null %s)\n' "" \
        "$(sort -g tty.times | paste -sd' ')" "$(sort -g quiet.times | paste -sd' ')" \
        "$(sort -g null.times | paste -sd' ')"
}

echo "$(basename "$BANK"), medians of $RUNS runs:"
bench "c -z" 'rm -f bank.sf3' c -z -nb bank.txt
bench "d" 'rm -rf bank-samples bank.txt' d bank.sf2
