#!/usr/bin/env bash
# SFZ import against Polyphone's: installs what bench_sfz_import needs
# (FluidSynth, Polyphone and a virtual display for it, the banks, the two
# libraries sfizz_render needs) and runs it, under one virtual display, on
# the hand-written instruments of bench/sfz-instruments, on the body
# percussion kit of ../shared/sfz-instruments piece by piece, on TimGM6mb,
# then on a spread of 40 presets of FluidR3_GM.
#
#   bench/sfz_import.sh [build folder]   (default: build)
#   SFIZZ_RENDER=path/to/sfizz_render (default: ../shared/tools/sfizz/sfizz_render beside
#   the source tree)
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh" # ROOT, ensure_packages
BUILD=$(realpath "${1:-$ROOT/build}")
BENCH=$BUILD/bench/bench_sfz_import
[ -x "$BENCH" ] ||
    { echo "sfz_import.sh: no $BENCH; build the target bench_sfz_import first" >&2; exit 1; }

ensure_packages fluidsynth polyphone xvfb xauth timgm6mb-soundfont fluid-soundfont-gm \
    libabsl20220623 libpugixml1v5

# One display for the whole run, so that Polyphone's times are its own and
# not a display's start-up.
KIT=$ROOT/../shared/sfz-instruments/body_percussion
if [ -d "$KIT" ]; then
    nice xvfb-run -a "$BENCH" --sfz "$ROOT/bench/sfz-instruments" --kit "$KIT" Programs/body.sfz
else
    nice xvfb-run -a "$BENCH" --sfz "$ROOT/bench/sfz-instruments"
fi
nice xvfb-run -a "$BENCH" /usr/share/sounds/sf2/TimGM6mb.sf2
nice xvfb-run -a "$BENCH" --presets 40 /usr/share/sounds/sf2/FluidR3_GM.sf2
