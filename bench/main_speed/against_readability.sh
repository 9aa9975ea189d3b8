#!/usr/bin/env bash
# --main in the library against the Readability algorithm in node, each in
# one process over the same pages held in memory, taking turns run after run
# on one core: bench/stream_pages.c with TXTSIEVE_LAYOUT | TXTSIEVE_MAIN (80,
# best of 3 rounds), and readability_pages.js (@mozilla/readability on
# linkedom, the versions pinned in package-lock.json, installed by npm ci
# under WORK_DIR; one round, since it runs minutes). Prints each run's MB/s
# and how many times as fast --main is, then the range over the runs.
#
#   bench/main_speed/against_readability.sh [-n RUNS] [WORK_DIR]   (3 runs; build/main-speed)
#
# Settings, from the environment:
#   CORPUS   a folder made by bench/corpus.sh (build/compare, made when absent):
#            its folder/ and folder.list are the pages
#   LIST     the page list instead, names relative to PAGES_DIR (with it)
#   CORE     the core to pin to (5)
set -euo pipefail

runs=3
if [ "${1:-}" = -n ]; then runs=$2; shift 2; fi
here=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-$here/build/main-speed}
mkdir -p "$work"
work=$(cd "$work" && pwd)
core=${CORE:-5}
pin="taskset -c $core"
$pin true 2>/dev/null || pin=""

if [ -n "${LIST:-}" ]; then
    list=$(realpath "$LIST")
    pages=$(realpath "${PAGES_DIR:?PAGES_DIR names the folder of LIST\'s pages}")
else
    corpus=${CORPUS:-$here/build/compare}
    "$here/bench/corpus.sh" "$corpus"
    list=$(realpath "$corpus/folder.list")
    pages=$(realpath "$corpus/folder")
fi

# The node packages, as pinned.
if [ ! -d "$work/node_modules" ] || [ "$here/bench/main_speed/package-lock.json" -nt "$work/node_modules" ]; then
    cp "$here/bench/main_speed/package.json" "$here/bench/main_speed/package-lock.json" "$work/"
    (cd "$work" && npm ci --no-audit --no-fund --loglevel=error)
fi
lib=$here/build/release/libtxtsieve.a
[ -f "$lib" ] || make -C "$here" release >/dev/null
cc -std=c11 -O2 -I"$here/include" -o "$work/stream_pages" "$here/bench/stream_pages.c" "$lib" \
    -lstdc++ -lm $(pkg-config --libs liburiparser zlib libbrotlidec)

rate() { sed -n 's/.*: \([0-9.]*\) MB\/s.*/\1/p'; }
mains=() readabilities=() ratios=()
for ((r = 1; r <= runs; r++)); do
    m=$(cd "$pages" && $pin "$work/stream_pages" 3 80 < "$list" | rate)
    n=$(cd "$pages" && NODE_PATH="$work/node_modules" $pin node "$here/bench/main_speed/readability_pages.js" 1 < "$list" | rate)
    x=$(awk -v a="$m" -v b="$n" 'BEGIN { printf "%.0f", a / b }')
    printf 'run %d: --main %s MB/s, Readability %s MB/s: %s times as fast\n' "$r" "$m" "$n" "$x"
    mains+=("$m") readabilities+=("$n") ratios+=("$x")
done
range() { printf '%s\n' "$@" | sort -g | sed -n '1p;$p' | paste -sd- | sed 's/-/–/'; }
echo "$(wc -l < "$list") pages, $(cd "$pages" && xargs -d '\n' cat < "$list" | wc -c) bytes, $runs runs, core ${core}:"
echo "  --main $(range "${mains[@]}") MB/s, Readability $(range "${readabilities[@]}") MB/s, $(range "${ratios[@]}") times as fast"
