#!/usr/bin/env bash
# The SFZ export's sound against Polyphone's: installs what bench_sfz needs
# (FluidSynth, Polyphone and a virtual display for it, the banks, the two
# libraries sfizz_render needs) and runs it on TimGM6mb, then on a spread of
# 40 presets of MuseScore_General_Lite and FluidR3_GM, each export rendered
# twice for sfizz's run-to-run spread.
#
#   bench/sfz.sh [build folder]   (default: build)
#   SFIZZ_RENDER=path/to/sfizz_render (default: ../shared/tools/sfizz/sfizz_render beside
#   the source tree)
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh" # ROOT, ensure_packages
BUILD=$(realpath "${1:-$ROOT/build}")
[ -x "$BUILD/bench/bench_sfz" ] ||
    { echo "sfz.sh: no $BUILD/bench/bench_sfz; build the target bench_sfz first" >&2; exit 1; }

ensure_packages fluidsynth polyphone xvfb xauth timgm6mb-soundfont fluid-soundfont-gm \
    musescore-general-soundfont-small libabsl20220623 libpugixml1v5

nice "$BUILD/bench/bench_sfz" --repeat /usr/share/sounds/sf2/TimGM6mb.sf2
nice "$BUILD/bench/bench_sfz" --repeat --presets 40 /usr/share/sounds/sf3/MuseScore_General_Lite.sf3
nice "$BUILD/bench/bench_sfz" --repeat --presets 40 /usr/share/sounds/sf2/FluidR3_GM.sf2
