#!/usr/bin/env bash
# Times veldran.exe on a real 148 MB bank (FluidR3_GM, 1 418 samples) against
# copying the same bytes, in one run, and prints the two ratios (goal: 2 or
# less each).
#
#   bench/converter.sh [path/to/veldran.exe]      (default: build/bin/veldran.exe)
#
# Decompile is timed against copying the bank with cp plus writing the same
# audio files again (cp -r of the waveform folder it made); compile against
# reading the text and every waveform and writing them out as one file of the
# bank's size (cat). Every output is removed before each timed run, so that
# nothing is found unchanged; the page cache is warm for both sides. Each
# figure is the best of $RUNS runs.
set -euo pipefail
shopt -s inherit_errexit # a failing timed command stops the script

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
EXE=$(realpath "${1:-$ROOT/build/bin/veldran.exe}")
BANK=/usr/share/sounds/sf2/FluidR3_GM.sf2
RUNS=${RUNS:-3}

[ -x "$EXE" ] || { echo "converter.sh: no converter at $EXE; build it first" >&2; exit 1; }

if ! dpkg-query -W -f='${db:Status-Status}' fluid-soundfont-gm 2>/dev/null | grep -qx installed; then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "Installing fluid-soundfont-gm"
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
        fluid-soundfont-gm
fi
[ -f "$BANK" ] || { echo "converter.sh: $BANK is missing" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/veldran-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
cp "$BANK" bank.sf2
cat bank.sf2 >/dev/null

now() { date +%s%N; }
# Best of $RUNS: prepare (untimed) and timed commands as two strings.
best() {
    local prepare=$1 timed=$2 best= t0 t1 i
    for ((i = 0; i < RUNS; i++)); do
        eval "$prepare"
        t0=$(now)
        eval "$timed"
        t1=$(now)
        local ms=$(((t1 - t0) / 1000000))
        if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
    done
    echo "$best"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# A first decompile makes the files that the copies and the compile use.
"$EXE" d bank.sf2 >/dev/null
mv bank-samples samples-ref
mv bank.txt text-ref
WAVE_BYTES=$(du -sb samples-ref | cut -f1)
WAVES=$(find samples-ref -type f | wc -l)

d_tool=$(best 'rm -rf bank-samples bank.txt' '"$EXE" d bank.sf2 >/dev/null')
d_copy=$(best 'rm -rf copy.sf2 copy-samples' 'cp bank.sf2 copy.sf2 && cp -r samples-ref copy-samples')
d_cp_only=$(best 'rm -f copy.sf2' 'cp bank.sf2 copy.sf2')

# Compile needs the text and its waveforms under their own names, and no bank
# of the same name beside them.
rm -rf bank-samples bank.txt copy.sf2 copy-samples
mv samples-ref bank-samples
mv text-ref bank.txt
mv bank.sf2 original.sf2
c_tool=$(best 'rm -f bank.sf2' '"$EXE" c -i -v bank.txt >/dev/null')
cmp -s original.sf2 bank.sf2 || { echo "converter.sh: the compiled bank differs from the original" >&2; exit 1; }
c_copy=$(best 'rm -f joined.bin' 'cat bank.txt bank-samples/* > joined.bin')

echo "bank: $(basename "$BANK"), $(stat -c %s original.sf2) bytes; $WAVES waveforms, $WAVE_BYTES bytes"
echo "decompile: ${d_tool} ms; cp of the bank + cp -r of the waveforms: ${d_copy} ms; ratio $(ratio "$d_tool" "$d_copy")"
echo "           (against cp of the bank alone, ${d_cp_only} ms: ratio $(ratio "$d_tool" "$d_cp_only"))"
echo "compile:   ${c_tool} ms; cat of the text and waveforms into one file: ${c_copy} ms; ratio $(ratio "$c_tool" "$c_copy")"
