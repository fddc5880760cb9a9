#!/usr/bin/env bash
# DLS both ways against spessasynth: installs spessasynth_core (npm) into the
# build folder, puts FluidSynth 2.6 (which reads DLS) first on PATH and runs
# bench_dls on TimGM6mb, then on a spread of 40 presets of FluidR3_GM.
#
#   bench/dls.sh [build folder]   (default: build)
#   FLUIDSYNTH_DIR=folder of FluidSynth 2.6 (default: ../shared/tools/fluidsynth beside
#   the source tree)
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh" # ROOT, ensure_packages
BUILD=$(realpath "${1:-$ROOT/build}")
BENCH=$BUILD/bench/bench_dls
[ -x "$BENCH" ] || { echo "dls.sh: no $BENCH; build the target bench_dls first" >&2; exit 1; }
FLUIDSYNTH_DIR=${FLUIDSYNTH_DIR:-$ROOT/../shared/tools/fluidsynth}
[ -x "$FLUIDSYNTH_DIR/fluidsynth" ] || { echo "dls.sh: no FluidSynth 2.6 in $FLUIDSYNTH_DIR" >&2; exit 1; }

ensure_packages timgm6mb-soundfont fluid-soundfont-gm
# A Node of its own (NodeSource's carries npm) serves as well as Debian's,
# whose npm package cannot be installed beside it.
command -v node >/dev/null && command -v npm >/dev/null || ensure_packages nodejs npm
NODE_DIR=$BUILD/bench/dls-node
mkdir -p "$NODE_DIR"
[ -d "$NODE_DIR/node_modules/spessasynth_core" ] ||
    npm install --prefix "$NODE_DIR" --no-save --silent spessasynth_core
cp "$ROOT/bench/dls_convert.mjs" "$NODE_DIR/"

export PATH="$FLUIDSYNTH_DIR:$PATH"
nice "$BENCH" --spessa "$NODE_DIR/dls_convert.mjs" /usr/share/sounds/sf2/TimGM6mb.sf2
nice "$BENCH" --spessa "$NODE_DIR/dls_convert.mjs" --presets 40 /usr/share/sounds/sf2/FluidR3_GM.sf2
