#!/usr/bin/env bash
# Whole-process timings of txtsieve against the tools people use instead, and
# against two floors (cat, and a one-pass getc/putc copy), on one core:
#   - a folder of small pages, converted as users do it (txtsieve once for the
#     whole list, the others once per page), and
#   - one large page made of the corpus's pages put end to end.
# Each time is the median of several runs with the files in the page cache.
#
#   bench/compare.sh [--install] CORPUS_DIR
#
# --install installs the peers with apt first. Settings, from the environment:
#   TXTSIEVE      the binary to time          (build/release/txtsieve)
#   PAGES         pages in the folder          (3000)
#   LARGE_MB      size of the large page, MB   (100)
#   RUNS          runs per measurement         (5; 1 for a run over 20 s)
#   LIMIT         seconds before a run is cut  (300)
set -euo pipefail

if [ "${1:-}" = --install ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq html2text lynx w3m python3-html2text >/dev/null
    shift
fi
[ $# -eq 1 ] && [ -d "$1" ] || { echo "usage: $0 [--install] CORPUS_DIR" >&2; exit 2; }
corpus=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
txtsieve=$(realpath "${TXTSIEVE:-$here/build/release/txtsieve}")
pages=${PAGES:-3000}
large_mb=${LARGE_MB:-100}
runs=${RUNS:-5}
limit=${LIMIT:-300}
[ -x "$txtsieve" ] || make -C "$here" release >/dev/null
pin="taskset -c 0"
$pin true 2>/dev/null || pin=""

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The floor of a byte-at-a-time program: one pass through stdio's inline macros.
cat > "$work/copy.c" <<'C'
#include <stdio.h>
int main(int argc, char **argv) {
    FILE *in = fopen(argv[1], "rb"), *out = fopen(argv[2], "wb");
    int c;
    if (!in || !out) return 2;
    while ((c = getc_unlocked(in)) != EOF) putc_unlocked(c, out);
    return fclose(out) != 0;
}
C
cc -O2 -o "$work/copy" "$work/copy.c"

# The corpus: small pages, flat and numbered, and one large page.
mkdir -p "$work/folder"
find "$corpus" -type f \( -name '*.htm' -o -name '*.html' \) -size -1000k | sort > "$work/found"
head -n "$pages" "$work/found" > "$work/sources"
[ -s "$work/sources" ] || { echo "no .htm or .html files in $corpus" >&2; exit 2; }
n=0
while read -r f; do cp "$f" "$work/folder/$(printf 'p%05d.htm' "$n")"; n=$((n + 1)); done < "$work/sources"
(cd "$work/folder" && ls) > "$work/list"
folder_bytes=$(cat "$work/folder"/*.htm | wc -c)
while [ "$(stat -c %s "$work/large.htm" 2>/dev/null || echo 0)" -lt $((large_mb * 1000000)) ]; do
    cat "$work/folder"/*.htm >> "$work/large.htm"
done
head -c $((large_mb * 1000000)) "$work/large.htm" > "$work/large.tmp" && mv "$work/large.tmp" "$work/large.htm"
large_bytes=$(stat -c %s "$work/large.htm")
cat "$work/large.htm" "$work/folder"/*.htm > /dev/null  # into the page cache

# Each tool as a command over the folder and over the large page ($1 = file).
declare -A folder_cmd large_cmd
tools=()
add() { tools+=("$1"); folder_cmd[$1]=$2; large_cmd[$1]=$3; }
add txtsieve "$txtsieve < ../list > /dev/null" "echo large.htm | $txtsieve > /dev/null"
command -v html2text >/dev/null && add html2text \
    'for f in *.htm; do html2text "$f" > "$f.out"; done' 'html2text large.htm > large.out'
command -v lynx >/dev/null && add "lynx -dump" \
    'for f in *.htm; do lynx -dump -force_html "$f" > "$f.out"; done' 'lynx -dump -force_html large.htm > large.out'
command -v w3m >/dev/null && add "w3m -dump" \
    'for f in *.htm; do w3m -dump -T text/html "$f" > "$f.out"; done' 'w3m -dump -T text/html large.htm > large.out'
# Debian's module, whichever python3 comes first on PATH.
/usr/bin/python3 -c 'import html2text' 2>/dev/null && add "python3 -m html2text" \
    'for f in *.htm; do /usr/bin/python3 -m html2text "$f" > "$f.out"; done' '/usr/bin/python3 -m html2text large.htm > large.out'
add "cat (floor)" 'for f in *.htm; do cat "$f" > "$f.out"; done' 'cat large.htm > large.out'
add "getc/putc copy (floor)" 'for f in *.htm; do ../copy "$f" "$f.out"; done' './copy large.htm large.out'

# Median wall-clock seconds of a command run in $2; "-" when it hit the limit.
# Outputs of the run before are removed first (untimed): replacing a file by
# truncation makes ext4 write it back at once, which would time the disk.
measure() {
    local cmd=$1 dir=$2 times=() i t0 t1
    for ((i = 0; i < runs; i++)); do
        clean
        sync
        t0=$(date +%s.%N)
        if ! (cd "$dir" && timeout "$limit" $pin bash -c "$cmd") 2>/dev/null; then echo "-"; return; fi
        t1=$(date +%s.%N)
        times+=("$(echo "$t1 - $t0" | bc)")
        [ "$(echo "${times[-1]} > 20" | bc)" = 1 ] && break
    done
    printf '%s\n' "${times[@]}" | sort -g | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'
}

clean() { rm -f "$work"/large.out "$work"/large.htm.txt "$work"/large.htm.url "$work/folder"/*.out "$work/folder"/*.txt "$work/folder"/*.url; }

# Peak resident set of the large-page run, in MiB.
peak_rss() {
    clean
    (cd "$work" && /usr/bin/time -f '%M' -o "$work/rss" timeout "$limit" bash -c "$1" >/dev/null 2>&1) || { echo "-"; return; }
    echo $(($(cat "$work/rss") / 1024))
}

rate() { [ "$2" = - ] && echo "-" || echo "scale=1; $1 / $2 / 1000000" | bc; }
ratio() { [ "$1" = - ] || [ "$2" = - ] && echo "-" || echo "scale=2; $1 / $2" | bc; }

echo "Folder: $n pages, $folder_bytes bytes. Large page: $large_bytes bytes. $(nproc) cores; timed on ${pin:+core 0 (}${pin:-any core}${pin:+)}."
echo "Ratio: the tool's time divided by txtsieve's (above 1: txtsieve is faster)."
echo
printf '| %-24s | %11s | %6s | %11s | %6s | %8s |\n' tool "folder MB/s" ratio "large MB/s" ratio "RSS MiB"
printf '|%s|%s|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..26})" "-------------" "--------" "-------------" "--------" "----------"
declare -A tf tl
for tool in "${tools[@]}"; do
    tf[$tool]=$(measure "${folder_cmd[$tool]}" "$work/folder")
    tl[$tool]=$(measure "${large_cmd[$tool]}" "$work")
    rss=$(peak_rss "${large_cmd[$tool]}")
    printf '| %-24s | %11s | %6s | %11s | %6s | %8s |\n' "$tool" \
        "$(rate "$folder_bytes" "${tf[$tool]}")" "$(ratio "${tf[$tool]}" "${tf[txtsieve]}")" \
        "$(rate "$large_bytes" "${tl[$tool]}")" "$(ratio "${tl[$tool]}" "${tl[txtsieve]}")" "$rss"
done
