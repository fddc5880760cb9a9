#!/usr/bin/env bash
# veldran.exe l, x and m on real banks: FluidR3_GM (148 MB, plain samples)
# and MuseScore_General_Lite (SF3, Ogg Vorbis samples).
#
# - Split: x -each of every preset of each bank, timed against cp of the
#   bytes written (goal: 1.5 times at most) with its peak memory (goal: under
#   64 MiB); every single-preset bank holds no instrument, sample or byte
#   that its preset does not use (checked on its `l -json`).
# - Sound: a tour of every preset (a program change and three notes each) is
#   rendered by FluidSynth with the whole bank, and again with all the
#   single-preset banks loaded at once, each preset then coming from its own
#   small bank; the audio bytes must be equal. The same for the presets of a
#   merge (m -l of both banks: an SF3 whose plain samples stay plain), each
#   against its source bank with its samples loaded as FluidSynth loads those
#   of an SF3, one by one (see render); the merge holds only what its
#   presets use.
# - List: l and l -json of a generated bank near the format's 4 GiB limit
#   (goal: well under a second; it reads the records only).
# - Polyphone beside it: its load and save of FluidR3_GM as SF2, against
#   x of every preset (the same bank rewritten) and m of the bank alone.
#
#   bench/bank_tools.sh [veldran.exe [bench_make_large_bank]]
#   LARGE=0 leaves the generated bank out; POLYPHONE=0 leaves Polyphone out;
#   RUNS=n times the split n times and takes the best (default 3).
#
# cp copies within the kernel (copy_file_range); x reads the samples into
# its memory and writes them out, two copies of each byte, but keeps the
# samples of the banks it has just made in a ring of 24 MiB (FluidR3_GM's
# split reads 210 MB of the bank where it writes 577 MB), and writes two
# banks at a time where there are two cores. The floor favours cp a little
# more: it reads files just written, where x reads the installed bank, and
# here the same reads took a third less time from a fresh copy of the bank.
set -euo pipefail
shopt -s inherit_errexit

source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh" # ROOT, ensure_packages
EXE=$(realpath "${1:-$ROOT/build/bin/veldran.exe}")
MAKE_LARGE=$(realpath "${2:-$ROOT/build/bench/bench_make_large_bank}")
FLUID=/usr/share/sounds/sf2/FluidR3_GM.sf2
LITE=/usr/share/sounds/sf3/MuseScore_General_Lite.sf3
LARGE=${LARGE:-1}
POLYPHONE=${POLYPHONE:-1}
RUNS=${RUNS:-3}
LIMIT_KIB=$((64 * 1024))

[ -x "$EXE" ] || { echo "bank_tools.sh: no converter at $EXE; build it first" >&2; exit 1; }
ensure_packages fluid-soundfont-gm musescore-general-soundfont-small fluidsynth polyphone time jq

WORK=$(mktemp -d "${TMPDIR:-/tmp}/veldran-bank-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
FAILED=0

# measure COMMAND: runs it under GNU time; sets SECONDS_TAKEN and PEAK_KIB.
measure() {
    /usr/bin/time -f '%e %M' -o "$WORK/time.out" bash -c "$1" >/dev/null
    read -r SECONDS_TAKEN PEAK_KIB <"$WORK/time.out"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
fail() { echo "  FAILED: $*"; FAILED=1; }

# ---- MIDI: a tour of presets ----
# One tick is one millisecond (division 480, tempo 480 000 us a quarter).
vlq() {
    local n=$1 out
    out=$(printf '\\x%02x' $((n & 0x7f)))
    while ((n >>= 7)); do out=$(printf '\\x%02x' $(((n & 0x7f) | 0x80)))$out; done
    printf '%s' "$out"
}
byte() { printf '\\x%02x' "$1"; }
# tour_midi OUT < "bank program" lines: per preset a bank select (or the drum
# channel for bank 128), a program change, three notes of 200 ms, 100 ms of
# release, then all sound off.
tour_midi() {
    local track='\x00\xff\x51\x03\x07\x53\x00' bank program channel key
    while read -r bank program; do
        if [ "$bank" = 128 ]; then channel=9; else channel=0; fi
        [ "$channel" = 0 ] && track+='\x00'$(byte 0xb0)'\x00'$(byte "$bank")
        track+='\x00'$(byte $((0xc0 | channel)))$(byte "$program")
        for key in 36 60 84; do
            [ "$channel" = 9 ] && key=$((key / 2 + 18))
            track+='\x00'$(byte $((0x90 | channel)))$(byte "$key")'\x64'
            track+=$(vlq 200)$(byte $((0x80 | channel)))$(byte "$key")'\x40'
        done
        track+=$(vlq 100)$(byte $((0xb0 | channel)))'\x78\x00'
    done
    track+='\x00\xff\x2f\x00'
    local body size
    body=$(printf '%b' "$track" | od -An -v -tx1 | tr -d ' \n')
    size=$((${#body} / 2))
    {
        printf 'MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xe0MTrk'
        printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((size >> 24 & 255)) $((size >> 16 & 255)) \
            $((size >> 8 & 255)) $((size & 255)))"
        printf '%b' "$track"
    } >"$1"
}
# The presets of a bank MIDI can select, each bank:program once.
presets_of() {
    "$EXE" l -json "$1" | jq -r '[.presets[] | select(.bank <= 128 and .program <= 127)]
        | group_by([.bank, .program]) | map(select(length == 1) | .[0])[] | "\(.bank) \(.program)"'
}
# render ON_DEMAND WAV MIDI BANK...: ON_DEMAND 1 loads the samples of a preset
# when it is chosen, one by one, which spares decoding every stream of a whole
# SF3 bank. FluidSynth 2.3 loads a plain sample on its own together with the
# 46 points after it and plays those as part of it, where a whole load stops
# at the sample's last point: the two sound alike only where those points are
# zeros, and even then differ slightly at the end of a sample played through
# (its last points are interpolated towards them). It loads every sample of an
# SF3 file one by one in any case.
# A whole load of an SF3 runs on several threads, and FluidSynth up to 2.4.1
# reads its plain samples from one shared file position without a lock
# (FluidSynth issue 1457, mended in December 2024): it then fails now and then ("Out of memory",
# "Failed to load sample") or, worse, silently loads the wrong points. One
# thread loads them right.
render() {
    local demand=$1 wav=$2 midi=$3
    shift 3
    OMP_NUM_THREADS=1 fluidsynth -ni -q -R 0 -C 0 -O float -o synth.dynamic-sample-loading="$demand" -F "$wav" \
        "$@" "$midi" >/dev/null 2>>"$WORK/fluidsynth.log"
}
# Equal audio: the float WAV's PEAK chunk holds a time stamp at bytes 60-63.
same_audio() { cmp -s -i 64 "$1" "$2"; }
# differing_presets A B: how many presets of the tour (700 ms each, 8 bytes a
# frame at 44 100 Hz) sound otherwise in B than in A.
differing_presets() {
    local data
    data=$(grep -obUa -m1 data "$1" | head -1 | cut -d: -f1)
    { cmp -l -i $((data + 8)) "$1" "$2" || true; } |
        awk '{ print int(($1 - 1) / (8 * 30870)) }' | sort -u | wc -l
}

# check_unused FILE: the bank holds only instruments its presets play, only
# samples those play (and their stereo partners), and only their bytes: each
# plain sample followed by its 46 zero points, each stream once, and where
# plain samples precede an odd run of streams, the one byte that makes the
# data whole points.
check_unused() {
    "$EXE" l -json "$1" | jq -e '
        ([.presets[].instruments[]] | unique) as $inst
        | ([$inst[] as $i | .instruments[$i].samples[]] | unique) as $direct
        | (($direct + [$direct[] as $s | .samples[$s].link | select(. != null)]) | unique) as $smp
        | ([.samples[] | .bytes + (if .compressed then 0 else 92 end)] | add // 0) as $used
        | (if any(.samples[]; .compressed | not) then $used % 2 else 0 end) as $pad
        | $inst == [range(0; .instruments | length)]
          and $smp == [range(0; .samples | length)]
          and .sampleDataBytes == $used + $pad
    ' >/dev/null
}

# ---- split ----
split_bank() { # LABEL BANK
    local label=$1 bank=$2 name folder written
    name=$(basename "$bank")
    mkdir -p "$WORK/split"
    ln -sf "$bank" "$WORK/split/$name"
    folder="$WORK/split/${name%.*}-presets"
    rm -rf "$folder"
    cat "$bank" >/dev/null
    # The best of RUNS runs of each, written afresh each time.
    local t= m=0 floor= i
    for ((i = 0; i < RUNS; i++)); do
        rm -rf "$folder" "$WORK/copy"
        sync
        measure "'$EXE' x -each -nb '$WORK/split/$name'"
        { [ -z "$t" ] || awk -v a="$SECONDS_TAKEN" -v b="$t" 'BEGIN { exit !(a < b) }'; } &&
            t=$SECONDS_TAKEN
        [ "$PEAK_KIB" -gt "$m" ] && m=$PEAK_KIB
        sync
        measure "cp -r '$folder' '$WORK/copy'"
        { [ -z "$floor" ] || awk -v a="$SECONDS_TAKEN" -v b="$floor" 'BEGIN { exit !(a < b) }'; } &&
            floor=$SECONDS_TAKEN
    done
    rm -rf "$WORK/copy"
    written=$(du -cb "$folder" | tail -1 | cut -f1)
    local count
    count=$(find "$folder" -type f | wc -l)
    printf '  %-26s %4d banks, %6.1f MB written in %6.2f s, %s x cp (%.2f s), peak %s\n' \
        "$label" "$count" "$(awk -v b="$written" 'BEGIN { print b / 1e6 }')" "$t" \
        "$(ratio "$t" "$floor")" "$floor" "$(mib "$m")"
    awk -v a="$t" -v b="$floor" 'BEGIN { exit !(a <= 1.5 * b + 0.05) }' ||
        fail "$label: split slower than 1.5 times the copy"
    [ "$m" -lt "$LIMIT_KIB" ] || fail "$label: peak memory $(mib "$m")"

    local f bad=0
    for f in "$folder"/*; do
        check_unused "$f" || { bad=$((bad + 1)); echo "    holds what it does not use: $f"; }
    done
    [ "$bad" = 0 ] && echo "    every bank holds only what its preset uses" ||
        fail "$label: $bad banks hold more than their preset uses"

    presets_of "$bank" >"$WORK/tour.txt"
    tour_midi "$WORK/tour.mid" <"$WORK/tour.txt"
    local demand=0
    [[ "$bank" == *.sf3 ]] && demand=1
    render "$demand" "$WORK/whole.wav" "$WORK/tour.mid" "$bank"
    mapfile -t parts < <(find "$folder" -type f | sort)
    render "$demand" "$WORK/parts.wav" "$WORK/tour.mid" "${parts[@]}"
    if same_audio "$WORK/whole.wav" "$WORK/parts.wav"; then
        echo "    $(wc -l <"$WORK/tour.txt") presets sound the same from their own banks (audio bytes equal)"
    else
        fail "$label: the single-preset banks sound different"
    fi
}

echo "Split every preset into a bank of its own (x -each):"
split_bank "FluidR3_GM.sf2" "$FLUID"
split_bank "MuseScore_General_Lite.sf3" "$LITE"
rm -rf "$WORK/split"

# ---- merge ----
echo "Merge (m -l MuseScore_General_Lite.sf3 FluidR3_GM.sf2):"
mkdir "$WORK/merge"
cat "$FLUID" "$LITE" >/dev/null
measure "'$EXE' m -l -nb '$WORK/merge/both.sf3' '$LITE' '$FLUID'"
t=$SECONDS_TAKEN
m=$PEAK_KIB
size=$(stat -c %s "$WORK/merge/both.sf3")
measure "cat '$FLUID' '$LITE' >'$WORK/merge/copy'"
printf '  %.1f MB in %.2f s (cat of both banks: %.2f s), peak %s\n' \
    "$(awk -v b="$size" 'BEGIN { print b / 1e6 }')" "$t" "$SECONDS_TAKEN" "$(mib "$m")"
rm -f "$WORK/merge/copy"
[ "$m" -lt "$LIMIT_KIB" ] || fail "merge: peak memory $(mib "$m")"
kinds=$("$EXE" l -json "$WORK/merge/both.sf3" |
    jq -r '[.samples[] | .compressed] | "\(map(select(.)) | length) compressed, \(map(select(. | not)) | length) plain"')
echo "  samples: $kinds"
# -l: FluidR3_GM's presets all stay, MuseScore's where FluidR3_GM has none.
check_unused "$WORK/merge/both.sf3" && echo "  it holds only what its presets use" ||
    fail "merge: holds more than its presets use"
presets_of "$FLUID" >"$WORK/fluid.txt"
presets_of "$LITE" | grep -vxF -f "$WORK/fluid.txt" >"$WORK/lite.txt" || true
# The merge is loaded whole, as players load it; FluidSynth loads its samples
# one by one all the same (see render), so each source is judged loaded one
# by one too: FluidR3_GM has zeros after every sample, as the merge has. Its
# whole load, which stops each sample at its last point, is shown beside.
for source in fluid lite; do
    bank=$FLUID
    [ "$source" = lite ] && bank=$LITE
    tour_midi "$WORK/$source.mid" <"$WORK/$source.txt"
    render 1 "$WORK/$source-alone.wav" "$WORK/$source.mid" "$bank"
    render 0 "$WORK/$source-merged.wav" "$WORK/$source.mid" "$WORK/merge/both.sf3"
    if same_audio "$WORK/$source-alone.wav" "$WORK/$source-merged.wav"; then
        echo "  $(wc -l <"$WORK/$source.txt") presets of $(basename "$bank") sound the same in the merge"
    else
        fail "merge: the presets of $(basename "$bank") sound different"
    fi
done
render 0 "$WORK/fluid-whole.wav" "$WORK/fluid.mid" "$FLUID"
echo "  FluidR3_GM.sf2 loaded whole instead: $(differing_presets "$WORK/fluid-whole.wav" "$WORK/fluid-merged.wav")" \
    "presets differ at the ends of their samples, as many as from the bank itself loaded one by one" \
    "($(differing_presets "$WORK/fluid-whole.wav" "$WORK/fluid-alone.wav"))"
rm -rf "$WORK/merge"

# ---- list ----
if [ "$LARGE" != 0 ] && [ -x "$MAKE_LARGE" ]; then
    echo "List a generated bank near 4 GiB (3 x 715 million points):"
    mkdir "$WORK/large"
    "$MAKE_LARGE" "$WORK/large/bank.sf2" 715000000 >/dev/null
    printf '  %s bytes\n' "$(stat -c %s "$WORK/large/bank.sf2")"
    for switch in "" "-json"; do
        measure "'$EXE' l $switch '$WORK/large/bank.sf2'"
        printf '  l %-5s %6.2f s, peak %s\n' "$switch" "$SECONDS_TAKEN" "$(mib "$PEAK_KIB")"
        awk -v a="$SECONDS_TAKEN" 'BEGIN { exit !(a < 0.5) }' || fail "listing took $SECONDS_TAKEN s"
    done
    rm -rf "$WORK/large"
fi

# ---- Polyphone ----
if [ "$POLYPHONE" != 0 ]; then
    echo "FluidR3_GM.sf2 loaded and saved whole, beside Polyphone $(dpkg-query -W -f='${Version}' polyphone):"
    mkdir -p "$WORK/poly/out"
    ln -s "$FLUID" "$WORK/poly/bank.sf2"
    measure "'$EXE' x -nb '$WORK/poly/bank.sf2'"
    printf '  %-28s %6.2f s, peak %s\n' "veldran.exe x (all presets)" "$SECONDS_TAKEN" "$(mib "$PEAK_KIB")"
    measure "'$EXE' m -nb '$WORK/poly/merged.sf2' '$WORK/poly/bank.sf2'"
    printf '  %-28s %6.2f s, peak %s\n' "veldran.exe m (one bank)" "$SECONDS_TAKEN" "$(mib "$PEAK_KIB")"
    measure "QT_QPA_PLATFORM=offscreen polyphone -1 -i '$WORK/poly/bank.sf2' -d '$WORK/poly/out' -o bank 2>/dev/null"
    printf '  %-28s %6.2f s, peak %s\n' "polyphone -1 (SF2)" "$SECONDS_TAKEN" "$(mib "$PEAK_KIB")"
    rm -rf "$WORK/poly"
fi

if [ "$FAILED" != 0 ]; then
    echo "Some goals were missed (see FAILED above)."
    [ -s "$WORK/fluidsynth.log" ] && sort -u "$WORK/fluidsynth.log" | head -5
    exit 1
fi
echo "All goals met."
