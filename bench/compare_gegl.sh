#!/usr/bin/env bash
# Compares the lumenfold command's render stage with GEGL's gegl:supernova, the nearest free
# peer, on the same 6000 × 4000 8-bit picture (or the one given). The peer's operation time is
# its run minus a plain copy through gegl:nop (both read and write the same files); ours is
# the render stage `--timings` reports. Medians of REPETITIONS runs, at 1 and 2 threads.
# Usage: bench/compare_gegl.sh [REPETITIONS] [PICTURE]   (after `make build`)
set -euo pipefail
cd "$(dirname "$0")/.."
reps=${1:-3}
cli=build/release/hosts/lumenfold
command -v gegl > /dev/null || { echo "gegl is not installed (scripts/install-deps)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
picture=${2:-}
if [ -z "$picture" ]; then
    picture="$work/in.tif"
    oiiotool --pattern fill:topleft=0.1,0.1,0.3:bottomright=0.9,0.5,0.1 6000x4000 3 -d uint8 \
        -o "$picture"
fi
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
seconds() { # the wall time of a command, in seconds
    local start end
    start=$(date +%s.%N)
    "$@" > /dev/null 2>&1
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN {print b - a}'
}
for threads in 1 2; do
    ours=() nova=() nop=()
    for _ in $(seq "$reps"); do
        line=$("$cli" render "$picture" -o "$work/ours.tif" --compression none --threads "$threads" \
            --set glue=screen --timings -q 2>&1)
        ours+=("$(sed -E 's/.*render ([0-9.]+) s.*/\1/' <<<"$line")")
        nova+=("$(GEGL_THREADS=$threads seconds gegl "$picture" -o "$work/nova.tif" -- \
            gegl:supernova center-x=0.65 center-y=0.5 radius=120 spokes-count=100)")
        nop+=("$(GEGL_THREADS=$threads seconds gegl "$picture" -o "$work/nop.tif" -- gegl:nop)")
    done
    o=$(printf '%s\n' "${ours[@]}" | median)
    n=$(printf '%s\n' "${nova[@]}" | median)
    c=$(printf '%s\n' "${nop[@]}" | median)
    awk -v o="$o" -v n="$n" -v c="$c" -v t="$threads" 'BEGIN {
        peer = n - c
        printf "threads %d: lumenfold render %.3f s; gegl:supernova %.3f s (run %.3f s - copy %.3f s);", t, o, peer, n, c
        printf " ours / peer = %.2f\n", o / peer }'
done
