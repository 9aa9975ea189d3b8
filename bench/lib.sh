# shellcheck shell=bash disable=SC2034
# Helpers for the benchmark scripts; sourced, not run.
#
# After bench_setup WORK_DIR: $here (the source tree), $work, $txtsieve,
# $runs, $limit, $pin (empty where taskset cannot pin), $bin (the floors and
# runstat, built with cc) and $cores.

bench_setup() {
    here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    mkdir -p "$1"
    work=$(cd "$1" && pwd)
    txtsieve=${TXTSIEVE:-$here/build/release/txtsieve}
    [ -x "$txtsieve" ] || [ -n "${TXTSIEVE:-}" ] || make -C "$here" release >/dev/null
    txtsieve=$(realpath "$txtsieve")
    [ -x "$txtsieve" ] || { echo "$0: $txtsieve is not a program" >&2; exit 2; }
    runs=${RUNS:-5}
    limit=${LIMIT:-300}
    core=${CORE:-0}
    cores=$(nproc)
    pin="taskset -c $core"
    $pin true 2>/dev/null || pin=""
    bin=$work/bin
    mkdir -p "$bin"
    local prog
    for prog in copy_floor batch_floor runstat; do
        if [ ! -x "$bin/$prog" ] || [ "$here/bench/$prog.c" -nt "$bin/$prog" ]; then
            cc -std=c11 -O2 -Wall -Wextra -Wpedantic -o "$bin/$prog" "$here/bench/$prog.c"
        fi
    done
}

# bench_corpus [-n RUNS] [WORK_DIR], for a script that takes just these:
# bench_setup on WORK_DIR (build/compare by default), the corpus made there,
# and the shell in $work.
bench_corpus() {
    runs=${RUNS:-5}
    if [ "${1:-}" = -n ]; then runs=$2; shift 2; fi
    [ $# -le 1 ] || { echo "usage: $0 [-n RUNS] [WORK_DIR]" >&2; exit 2; }
    RUNS=$runs
    bench_setup "${1:-$(dirname "$0")/../build/compare}"
    "$here/bench/corpus.sh" "$work"
    cd "$work" || exit
}

# Times of each contender, one word a run ("-" for a failed run), and its
# largest peak resident set in KiB.
declare -A times peak

# measure LABEL DIR INPUT CLEAN COMMAND...: runs CLEAN untimed (removing the
# outputs of the run before: replacing a file by truncation makes ext4 write
# it back at once, which would time the disk), then COMMAND in DIR with INPUT
# as standard input, and records its time and peak.
measure() {
    local label=$1 dir=$2 input=$3 clean=$4 s kib status
    shift 4
    $clean
    sync
    rm -f "$work/stat"
    (cd "$dir" && "$bin/runstat" -i "$input" -o "$work/stat" -- timeout "$limit" "$@" >/dev/null 2>>"$work/errors") || true
    read -r s kib status < "$work/stat"
    if [ "$status" != 0 ]; then
        echo "$0: $label: exit status $status$([ "$status" = 124 ] && echo ", cut after $limit s"); see $work/errors" >&2
        s=-
    fi
    times[$label]+="$s "
    [ "$kib" -gt "${peak[$label]:-0}" ] && peak[$label]=$kib
    return 0
}

# stats WORD...: "median min max" of the numbers, or "- - -" if a run failed.
stats() {
    printf '%s\n' "$@" | sort -g | awk '
        $1 == "-" { failed = 1 } { t[NR] = $1 }
        END {
            if (failed || NR == 0) { print "- - -"; exit }
            m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
            printf "%.3f %.3f %.3f\n", m, t[1], t[NR]
        }'
}

# paired A B: "median min max" over the runs of A's time / B's time, run by run.
paired() {
    local -a a b
    read -ra a <<< "${times[$1]}"
    read -ra b <<< "${times[$2]}"
    local i out=()
    for ((i = 0; i < ${#a[@]} && i < ${#b[@]}; i++)); do
        if [ "${a[i]}" = - ] || [ "${b[i]}" = - ]; then out+=(-); else out+=("$(awk -v x="${a[i]}" -v y="${b[i]}" 'BEGIN { printf "%.3f", x / y }')"); fi
    done
    stats "${out[@]}"
}

# rate BYTES SECONDS: MB/s, or "-".
rate() { [ "$2" = - ] && echo - || awk -v b="$1" -v s="$2" 'BEGIN { printf "%.1f", b / s / 1e6 }'; }

# mib LABEL: the contender's largest peak resident set in MiB.
mib() { awk -v k="${peak[$1]:-0}" 'BEGIN { printf "%.0f", k / 1024 }'; }

# row LABEL BYTES: one table row of the contender's times.
row() {
    local m lo hi
    # shellcheck disable=SC2086
    read -r m lo hi <<< "$(stats ${times[$1]})"
    printf '| %-36s | %8s | %15s | %8s | %8s |\n' "$1" "$m" "$lo-$hi" "$(rate "$2" "$m")" "$(mib "$1")"
}

header() {
    printf '| %-36s | %8s | %15s | %8s | %8s |\n' program "median s" "min-max s" "MB/s" "peak MiB"
    printf '|%s|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..38})" ---------- ----------------- ---------- ----------
}
