#!/usr/bin/env bash
# Times the native Windows shell's start-up under Wine against a bare
# Windows-API window, on an Xvfb display of its own, and prints the ratio:
#
#   bench/win32_startup.sh [runs]
#
# Uses the Windows build and the Wine prefix that scripts/test-windows made
# (run that first); builds only the benchmark's programs there.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
WINDOWS_BUILD_DIR=${WINDOWS_BUILD_DIR:-$ROOT/build/windows}
WINE_DIR=/usr/lib/wine
export WINEPREFIX=$WINDOWS_BUILD_DIR/wine WINEDEBUG=-all

[ -f "$WINDOWS_BUILD_DIR/CMakeCache.txt" ] && [ -d "$WINEPREFIX" ] \
    || { echo "win32_startup.sh: run scripts/test-windows first" >&2; exit 1; }
cmake -S "$ROOT" -B "$WINDOWS_BUILD_DIR" -DVELDRAN_BUILD_BENCH=ON >/dev/null
cmake --build "$WINDOWS_BUILD_DIR" --target bench_win32_startup >/dev/null

display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" </dev/null >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; "$WINE_DIR/wineserver" -k >/dev/null 2>&1 || true' EXIT
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$display_file")"
rm -f "$display_file"

"$WINE_DIR/wineserver" -p </dev/null >/dev/null 2>&1
"$WINE_DIR/wine64" wineboot --init </dev/null >/dev/null 2>&1
"$WINE_DIR/wine64" "$WINDOWS_BUILD_DIR/bin/bench_win32_startup.exe" "${1:-15}" </dev/null
