#!/usr/bin/env bash
# veldran.exe against copying the same bytes, with the peak resident memory of
# every run, on two banks: FluidR3_GM (148 MB, 1 418 samples) and a bank
# generated near the format's limit (3 samples of 600 million points, 3.6 GB);
# then Polyphone's SFZ export of FluidR3_GM beside it. Goals: decompile and
# compile each within 1.5 times the copy and 1.6 times one cp of the bank,
# every run under 64 MiB.
#
#   bench/converter.sh [veldran.exe [bench_make_large_bank]]
#       (defaults: build/bin/veldran.exe, build/bench/bench_make_large_bank)
#   LARGE=0 leaves the generated bank out; LARGE_Z=1 adds c -z on it (Vorbis
#   encoding of 1.8 billion points: minutes); RUNS=n takes the median of n
#   runs on FluidR3_GM (default 5: the machine is shared; the generated bank
#   runs once).
#
# Two floors: the copy, what a decompile writes and reads done by cp (cp of
# the bank plus cp -r of the waveform folder, whose thousand files cost cp
# more than the bank's bytes), and one cp of the bank alone. Every output is
# removed before each timed run, so nothing is found unchanged, except for
# the compile over the identical bank, which finds it so and writes nothing;
# the page cache is warm for both sides. The work folder is made under
# $TMPDIR (or /tmp) and removed at the end; the generated bank needs about
# 11 GB there.
set -euo pipefail
shopt -s inherit_errexit

source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh" # ROOT, ensure_packages
EXE=$(realpath "${1:-$ROOT/build/bin/veldran.exe}")
MAKE_LARGE=$(realpath "${2:-$ROOT/build/bench/bench_make_large_bank}")
FLUID=/usr/share/sounds/sf2/FluidR3_GM.sf2
RUNS=${RUNS:-5}
LARGE=${LARGE:-1}
LIMIT_KIB=$((64 * 1024))
export EXE # the timed commands run in a shell of their own

[ -x "$EXE" ] || { echo "converter.sh: no converter at $EXE; build it first" >&2; exit 1; }
[ "$LARGE" = 0 ] || [ -x "$MAKE_LARGE" ] ||
    { echo "converter.sh: no bank generator at $MAKE_LARGE; build it first" >&2; exit 1; }

ensure_packages fluid-soundfont-gm polyphone time
[ -f "$FLUID" ] || { echo "converter.sh: $FLUID is missing" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/veldran-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# measure TIMED: runs it under GNU time, for its peak memory, and times it to
# the millisecond (GNU time's own figure is in hundredths, too coarse for the
# tens of milliseconds a copy takes here), less what starting GNU time and a
# shell costs (OVERHEAD); sets SECONDS_TAKEN and PEAK_KIB.
OVERHEAD=0
measure() {
    local start=$EPOCHREALTIME end
    /usr/bin/time -f '%M' -o "$WORK/time.out" bash -c "$1" >/dev/null
    end=$EPOCHREALTIME
    SECONDS_TAKEN=$(awk -v a="$start" -v b="$end" -v o="$OVERHEAD" \
        'BEGIN { t = b - a - o; printf "%.3f", (t > 0 ? t : 0) }')
    read -r PEAK_KIB <"$WORK/time.out"
}
# median PREPARE TIMED RUNS: the median time of RUNS runs, with the peak
# memory of the largest of them; sets SECONDS_TAKEN and PEAK_KIB.
median() {
    local prepare=$1 timed=$2 runs=$3 times=() m=0 i
    for ((i = 0; i < runs; i++)); do
        eval "$prepare"
        measure "$timed"
        times+=("$SECONDS_TAKEN")
        [ "$PEAK_KIB" -gt "$m" ] && m=$PEAK_KIB
    done
    SECONDS_TAKEN=$(printf '%s\n' "${times[@]}" | sort -g |
        awk '{ t[NR] = $1 } END { print (NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2) }')
    PEAK_KIB=$m
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
FAILED=0
CHECK_LIMIT=1
# report STEP SECONDS PEAK_KIB [FLOOR [ONE_CP]]
report() {
    local line
    line=$(printf '  %-36s %8.3f s  peak %10s' "$1" "$2" "$(mib "$3")")
    if [ -n "${4:-}" ]; then
        line+="  $(ratio "$2" "$4") x the copy"
        if awk -v a="$2" -v b="$4" 'BEGIN { exit !(a > 1.5 * b) }'; then
            line+=" (over 1.5)"
        fi
    fi
    if [ -n "${5:-}" ]; then
        line+=", $(ratio "$2" "$5") x one cp"
        if awk -v a="$2" -v b="$5" 'BEGIN { exit !(a > 1.6 * b) }'; then
            line+=" (over 1.6)"
        fi
    fi
    if [ "$CHECK_LIMIT" = 1 ] && [ "$3" -ge "$LIMIT_KIB" ]; then
        line+="  (over 64 MiB)"
        FAILED=1
    fi
    echo "$line"
}

# bench_bank NAME FOLDER RUNS Z: the bank is FOLDER/bank.sf2; Z=1 measures c -z too.
bench_bank() {
    local name=$1 dir=$2 runs=$3 z=$4
    cd "$dir"
    cat bank.sf2 >/dev/null
    echo "$name: $(stat -c %s bank.sf2) bytes"

    median 'rm -rf bank-samples bank.txt' '"$EXE" d bank.sf2' "$runs"
    local d_time=$SECONDS_TAKEN d_peak=$PEAK_KIB
    local waves wave_bytes
    waves=$(find bank-samples -type f | wc -l)
    wave_bytes=$(du -sb bank-samples | cut -f1)

    # The floor, in two parts so that no more than one copy exists at a time.
    median 'rm -f copy.sf2' 'cp bank.sf2 copy.sf2' "$runs"
    local floor_bank=$SECONDS_TAKEN
    rm -f copy.sf2
    median 'rm -rf copy-samples' 'cp -r bank-samples copy-samples' "$runs"
    local floor=$(awk -v a="$floor_bank" -v b="$SECONDS_TAKEN" 'BEGIN { print a + b }')
    rm -rf copy-samples

    mv bank.sf2 original.sf2
    median 'rm -f bank.sf2' '"$EXE" c -i -v bank.txt' "$runs"
    local c_time=$SECONDS_TAKEN c_peak=$PEAK_KIB
    if ! cmp -s original.sf2 bank.sf2; then
        echo "converter.sh: $name: the compiled bank differs from the original" >&2
        exit 1
    fi
    median '' '"$EXE" c -i -v bank.txt' "$runs"
    local same_time=$SECONDS_TAKEN same_peak=$PEAK_KIB
    if ! cmp -s original.sf2 bank.sf2 || compgen -G 'bank.sf2.bak*' >/dev/null; then
        echo "converter.sh: $name: the compile over the identical bank changed it" >&2
        exit 1
    fi
    rm -f bank.sf2
    median 'rm -f bank.sf2' '"$EXE" c -p -nb bank.txt' 1
    local p_time=$SECONDS_TAKEN p_peak=$PEAK_KIB
    local resampled
    resampled=$("$EXE" c -p -nb bank.txt | grep -o '[0-9]* resampled' || true)
    rm -f bank.sf2 bank.sf2.bak*
    local z_time= z_peak=
    if [ "$z" = 1 ]; then
        median 'rm -f bank.sf3' '"$EXE" c -z -nb bank.txt' 1
        z_time=$SECONDS_TAKEN z_peak=$PEAK_KIB
        rm -f bank.sf3
    fi

    echo "  $waves waveforms, $wave_bytes bytes; the copy (cp of the bank + cp -r of the waveforms): ${floor} s; one cp: ${floor_bank} s"
    report "decompile (d)" "$d_time" "$d_peak" "$floor" "$floor_bank"
    report "compile (c -i -v)" "$c_time" "$c_peak" "$floor" "$floor_bank"
    report "compile (c -i -v) over the same bank" "$same_time" "$same_peak" "$floor" "$floor_bank"
    report "compile (c -p), ${resampled:-0 resampled}" "$p_time" "$p_peak"
    [ -z "$z_time" ] || report "compile (c -z)" "$z_time" "$z_peak"
    cd "$WORK"
    rm -rf "$dir"
}

median '' 'true' 11
OVERHEAD=$SECONDS_TAKEN
echo "veldran.exe: $EXE (times less ${OVERHEAD} s of starting a timed shell)"
mkdir "$WORK/FluidR3_GM"
cp "$FLUID" "$WORK/FluidR3_GM/bank.sf2"
bench_bank FluidR3_GM "$WORK/FluidR3_GM" "$RUNS" 1

echo "Polyphone $(dpkg-query -W -f='${Version}' polyphone), SFZ export of FluidR3_GM:"
mkdir "$WORK/polyphone"
cp "$FLUID" "$WORK/polyphone/bank.sf2"
cat "$WORK/polyphone/bank.sf2" >/dev/null
median "rm -rf '$WORK/polyphone/out'; mkdir '$WORK/polyphone/out'" \
    "QT_QPA_PLATFORM=offscreen polyphone -3 -i '$WORK/polyphone/bank.sf2' -d '$WORK/polyphone/out' -o bank 2>'$WORK/polyphone.log'" \
    "$RUNS"
CHECK_LIMIT=0
report "polyphone -3 (SFZ)" "$SECONDS_TAKEN" "$PEAK_KIB"
CHECK_LIMIT=1
rm -rf "$WORK/polyphone"

if [ "$LARGE" != 0 ]; then
    mkdir "$WORK/generated"
    measure "'$MAKE_LARGE' '$WORK/generated/bank.sf2'"
    echo "(generated in ${SECONDS_TAKEN} s, peak $(mib "$PEAK_KIB"))"
    bench_bank "generated, 3 x 600 million points" "$WORK/generated" 1 "${LARGE_Z:-0}"
fi
exit "$FAILED"
