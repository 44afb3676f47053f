#!/usr/bin/env bash
# Compares the lumenfold command's render stage (file reading and writing excluded) with the
# filter's own render benchmark, on a 6000 × 4000 8-bit picture, at 1 and 2 threads.
# Usage: bench/compare_host.sh [REPETITIONS]   (after `make build bench`)
set -euo pipefail
cd "$(dirname "$0")/.."
reps=${1:-3}
cli=build/release/hosts/lumenfold
bench=build/bench/bench/lumenfold_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
oiiotool --pattern fill:topleft=0.1,0.1,0.3:bottomright=0.9,0.5,0.1 6000x4000 3 -d uint8 \
    -o "$work/in.png"
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
for threads in 1 2; do
    host_times=()
    timing_lines=()
    for _ in $(seq "$reps"); do
        line=$("$cli" render "$work/in.png" -o "$work/out.png" --threads "$threads" --timings -q 2>&1)
        timing_lines+=("$line")
        host_times+=("$(sed -E 's/.*render ([0-9.]+) s.*/\1/' <<<"$line")")
    done
    plugin=$("$bench" --benchmark_filter="BM_Sun/width:6000/height:4000/threads:$threads/sun:0" \
        --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true 2>/dev/null |
        awk '/median/ {print $2 / 1000}')
    host=$(printf '%s\n' "${host_times[@]}" | median)
    echo "threads $threads: plugin ${plugin} s, lumenfold render ${host} s," \
        "overhead $(awk -v h="$host" -v p="$plugin" 'BEGIN {printf "%.1f%%", (h / p - 1) * 100}')"
    echo "  last run: ${timing_lines[-1]}"
done
