#!/usr/bin/env bash
# What a month of a web crawl would cost under --main: txtsieve --warc --main
# -j 1 against txtsieve --warc -j 1 (the layout) on bench/warc.sh's 30 files
# of the tree's pages, taking turns run after run, outputs of the run before
# removed untimed. Prints the MB/s of compressed input by the wall clock and
# by the CPU time (user + system), and the core-hours that 90,000 WARC files
# of 1 GB would take at the CPU time's rate.
#
#   bench/main_speed/warc_cost.sh [-n RUNS] [WARC_DIR]   (3 runs; build/compare/warc)
#
# WARC_DIR holds warc.sh's tree-NN.warc.gz (bench/warc.sh WORK_DIR writes
# them into WORK_DIR/warc). Outputs go to a temporary folder beside them,
# or under OUT. TXTSIEVE names the binary (build/release/txtsieve).
set -euo pipefail

runs=3
if [ "${1:-}" = -n ]; then runs=$2; shift 2; fi
here=$(cd "$(dirname "$0")/../.." && pwd)
dir=$(realpath "${1:-$here/build/compare/warc}")
txtsieve=$(realpath "${TXTSIEVE:-$here/build/release/txtsieve}")
files=("$dir"/tree-*.warc.gz)
[ -f "${files[0]}" ] || { echo "$0: no tree-NN.warc.gz in $dir (bench/warc.sh makes them)" >&2; exit 2; }
out=${OUT:-$(mktemp -d)}
trap 'rm -rf "$out"' EXIT
input=$(cat "${files[@]}" | wc -c)
unpacked=$(zcat "${files[@]}" | wc -c)
cat "${files[@]}" > /dev/null

# time_one LABEL ARGS...: "wall cpu" seconds of one run.
time_one() {
    rm -rf "$out/o" && mkdir -p "$out/o" && sync
    /usr/bin/time -f '%e %U %S' -o "$out/t" "$txtsieve" --warc -j 1 -o "$out/o" "$@" "${files[@]}" > /dev/null 2>> "$out/errors"
    awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$out/t"
}
declare -A walls cpus
for ((r = 1; r <= runs; r++)); do
    for mode in layout main; do
        if [ $mode = main ]; then read -r w c <<< "$(time_one --main)"; else read -r w c <<< "$(time_one)"; fi
        walls[$mode]+="$w " cpus[$mode]+="$c "
        printf 'run %d, %-6s: %6.2f s wall, %6.2f s CPU\n' "$r" $mode "$w" "$c"
    done
done
range() { # MB/s over the runs' seconds, slowest-fastest
    printf '%s\n' $1 | awk -v b="$input" '{ r = b / $1 / 1e6; if (NR == 1 || r < lo) lo = r; if (NR == 1 || r > hi) hi = r }
        END { printf "%.1f-%.1f", lo, hi }'
}
hours() { # core-hours for 90,000 files of 1 GB at the CPU time's rates, least-most
    printf '%s\n' $1 | awk -v b="$input" '{ h = 90000 * 1e9 / (b / $1) / 3600; if (NR == 1 || h < lo) lo = h; if (NR == 1 || h > hi) hi = h }
        END { printf "%.0f-%.0f", lo, hi }'
}
echo "${#files[@]} files, $((input / 1000000)) MB compressed ($((unpacked / 1000000)) MB unpacked), $runs runs, txtsieve --warc -j 1:"
for mode in layout main; do
    printf '  %-7s %s MB/s wall, %s MB/s CPU: %s core-hours for 90,000 files of 1 GB\n' \
        "$( [ $mode = main ] && echo --main || echo layout)" "$(range "${walls[$mode]}")" "$(range "${cpus[$mode]}")" "$(hours "${cpus[$mode]}")"
done
