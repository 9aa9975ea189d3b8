#!/usr/bin/env bash
# A 1 GB page under --main: bench/corpus.sh's 100 MB large.htm ten times end
# to end, piped into txtsieve --main - (never held on disk). Past the bound
# the page is written whole: the script checks the notice on standard error
# and that the text is byte for byte what txtsieve - writes of the same bytes
# (by their SHA-256), and prints the time and peak resident set of each.
#
#   bench/main_speed/large_page.sh [-n TIMES]      (10 copies: 1 GB)
#
# Settings, from the environment: CORPUS (a folder made by bench/corpus.sh,
# build/compare by default, made when absent), TXTSIEVE (build/release/txtsieve).
set -euo pipefail

times=10
if [ "${1:-}" = -n ]; then times=$2; shift 2; fi
here=$(cd "$(dirname "$0")/../.." && pwd)
corpus=${CORPUS:-$here/build/compare}
"$here/bench/corpus.sh" "$corpus"
large=$(realpath "$corpus/large.htm")
txtsieve=$(realpath "${TXTSIEVE:-$here/build/release/txtsieve}")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

page() { for ((i = 0; i < times; i++)); do cat "$large"; done; }
run() { # LABEL ARGS...
    page | /usr/bin/time -f '%e %M' -o "$tmp/time" "$txtsieve" "${@:2}" - 2> "$tmp/err" | sha256sum | cut -c1-16 > "$tmp/sum"
    read -r s kib < <(tail -1 "$tmp/time")
    printf '  %-16s %6.1f s  peak %4d MiB  text %s\n' "$1" "$s" $((kib / 1024)) "$(cat "$tmp/sum")"
    cp "$tmp/sum" "$tmp/sum.$1"
}
echo "one page of $((times * $(stat -c %s "$large") / 1000000)) MB on standard input:"
run --main --main
grep -q 'too large for --main: written whole' "$tmp/err" || { echo "$0: no notice from --main:" >&2; cat "$tmp/err" >&2; exit 1; }
echo "  (--main said: $(head -1 "$tmp/err"))"
run layout
cmp -s "$tmp/sum.--main" "$tmp/sum.layout" || { echo "$0: --main did not write the page whole" >&2; exit 1; }
echo "  the same text both ways"
