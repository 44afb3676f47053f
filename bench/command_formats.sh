#!/usr/bin/env bash
# The lumenfold command on a 6000 × 4000 8-bit photo-like picture in each usual format: the
# read, render and write times it reports, and its peak memory (`/usr/bin/time -v`) against the
# budget of the 8-bit picture's size twice plus 64 MB. (The OpenEXR picture is held as floats,
# twice over for the light laid over it: it has no such budget.)
# Usage: bench/command_formats.sh [THREADS]   (after `make build`)
set -euo pipefail
cd "$(dirname "$0")/.."
threads=${1:-2}
cli=build/release/hosts/lumenfold
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
oiiotool --pattern fill:topleft=0.1,0.1,0.3:bottomright=0.9,0.5,0.1 6000x4000 3 \
    --noise:type=gaussian:stddev=0.05 -d uint8 -o "$work/in.png"
oiiotool "$work/in.png" -o "$work/in.tif"
oiiotool "$work/in.png" --compression none -o "$work/in-none.tif"
oiiotool "$work/in.png" -o "$work/in.jpg"
oiiotool "$work/in.png" -d half -o "$work/in.exr"
budget_kb=$(((6000 * 4000 * 3 * 2 + (64 << 20)) / 1024))
run() { # input output extra...
    local in=$1 out=$2
    shift 2
    local line peak
    line=$(/usr/bin/time -o "$work/time.txt" -v "$cli" render "$work/$in" -o "$work/$out" --threads "$threads" \
        --timings "$@" 2>&1 | grep '^lumenfold: read')
    peak=$(awk -F': ' '/Maximum resident/ {print $2}' "$work/time.txt")
    printf '%-12s -> %-12s %-20s %s, peak %d MB (budget %d MB)\n' "$in" "$out" "$*" \
        "${line#lumenfold: }" $((peak / 1024)) $((budget_kb / 1024))
}
run in.png out.png
run in.tif out.tif
run in-none.tif out-none.tif --compression none
run in.tif out-zip1.tif --compression zip:1
run in.jpg out.jpg
run in.exr out.exr
