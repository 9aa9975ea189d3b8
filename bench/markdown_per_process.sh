#!/bin/sh
# One process per page: txtsieve --format=markdown, /bin/true (the cost of
# starting a process) and pandoc -f html -t gfm, taking turns over the same
# pages, each page read from standard input and the output thrown away.
# Prints the seconds of each contender's pass, ROUNDS times.
#
#     bench/markdown_per_process.sh TXTSIEVE ROUNDS PAGE...
set -eu
txtsieve=$1 rounds=$2
shift 2
pass() {
    start=$(date +%s.%N)
    for page in "$@"; do $contender < "$page" > /dev/null 2>&1; done
    end=$(date +%s.%N)
    printf '%-40s %8.2f s\n' "$contender" "$(echo "$end - $start" | bc)"
}
round=0
while [ "$round" -lt "$rounds" ]; do
    for contender in "$txtsieve --format=markdown -" /bin/true "pandoc -f html -t gfm"; do pass "$@"; done
    round=$((round + 1))
done
