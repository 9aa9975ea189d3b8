#!/usr/bin/env bash
# txtsieve on pages built to hit its slow paths, each the size of the large
# real page that corpus.sh makes (100 MB), timed in the same run as that page,
# all of them taking turns run after run, on one core. The target: every page
# at no less than a quarter of the real page's MB/s.
#
#   bench/pathological.sh [-n RUNS] [WORK_DIR]
#   make pathological                 # the same, with the defaults
#
# WORK_DIR is the corpus folder (build/compare by default); the pages are
# generated once into WORK_DIR/pathological. Settings, from the environment:
#   TXTSIEVE   the binary to time             (build/release/txtsieve)
#   CORE       the core to pin to              (0)
#   LIMIT      seconds before a run is cut     (300); a cut page is not run again
#   LARGE_MB   the size of every page, MB      (100)
set -euo pipefail

# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
bench_corpus "$@"
bytes=$(stat -c %s large.htm)

# Each page: a name, and the bytes (in hex) repeated to fill it.
cases=(
    "all <"               3c
    "all &"               26
    "<!-- repeated"       3c212d2d
    "<a href= repeated"   3c6120687265663d
    "CR only"             0d
    "LF only"             0a
    "NUL only"            00
    "0x1A only"           1a
    "one line of letters" 6162636465666768696a6b6c6d6e6f707172737475767778797a
    "ab LF repeated"      61620a
)
mkdir -p pathological
labels=()
declare -A page
for ((i = 0; i < ${#cases[@]}; i += 2)); do
    label=${cases[i]}
    file=pathological/page$((i / 2)).htm
    if [ "$(stat -c %s "$file" 2>/dev/null || echo 0)" != "$bytes" ]; then
        python3 -c 'import sys; t = bytes.fromhex(sys.argv[1]); n = int(sys.argv[2]); sys.stdout.buffer.write((t * (n // len(t) + 1))[:n])' \
            "${cases[i + 1]}" "$bytes" > "$file"
    fi
    echo "$file" > "$file.list"
    labels+=("$label")
    page[$label]=$file
done
cat large.htm pathological/*.htm > /dev/null  # into the page cache

clean() { rm -f large.htm.txt large.htm.url pathological/*.txt pathological/*.url; }

real="real pages"
echo large.htm > large.list
declare -A cut
for ((r = 0; r < runs; r++)); do
    measure "$real" . large.list clean $pin "$txtsieve"
    for label in "${labels[@]}"; do
        if [ -n "${cut[$label]:-}" ]; then times[$label]+="- "; continue; fi
        measure "$label" . "${page[$label]}.list" clean $pin "$txtsieve"
        case ${times[$label]} in *"- ") cut[$label]=1 ;; esac
    done
done
clean

where=${pin:+core $core}
echo "txtsieve: $txtsieve"
echo "Pages of $bytes bytes; ${where:-any core}; $runs runs, pages taking turns."
echo "Ratio: the page's MB/s over the real page's, run by run (target: at least 0.25)."
echo
printf '| %-20s | %8s | %15s | %8s | %6s | %11s | %6s | %8s |\n' page "median s" "min-max s" "MB/s" ratio "ratio range" target "peak MiB"
printf '|%s|%s|%s|%s|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..22})" ---------- ----------------- ---------- -------- ------------- -------- ----------
for label in "$real" "${labels[@]}"; do
    # shellcheck disable=SC2086
    read -r m lo hi <<< "$(stats ${times[$label]})"
    read -r q qlo qhi <<< "$(paired "$real" "$label")"
    if [ "$q" = - ]; then verdict=-; else verdict=$(awk -v q="$q" 'BEGIN { print (q >= 0.25 ? "met" : "MISSED") }'); fi
    printf '| %-20s | %8s | %15s | %8s | %6s | %11s | %6s | %8s |\n' "$label" "$m" "$lo-$hi" \
        "$(rate "$bytes" "$m")" "$q" "$qlo-$qhi" "$verdict" "$(mib "$label")"
done
