#!/usr/bin/env bash
# Whole-process timings of txtsieve against the floors of what it does, on the
# real pages that corpus.sh puts in WORK_DIR (build/compare by default):
#   - the 100 MB page, against copy_floor (one getc/putc pass, file to file);
#   - the folder of 3000 pages in one process, against batch_floor (the same
#     copy per page, plus the empty .url file), by the old console and by the
#     layout (any argument: -j 1);
#   - the same pages held in memory, through the library: one txtsieve_stream
#     reused page after page (bench/stream_pages.c), in MB/s;
#   - the tree of 42,000 pages on all cores: txtsieve -j 0 (when the binary
#     has it), GNU parallel, and xargs -P over one slice of the list per core,
#     with one txtsieve process over the whole list for scale; then the same
#     over the Rust documentation alone (32,000 pages, half of them in a few
#     large folders), all with the old rules;
#   - the small pages of the tree (under 6 KB, 10,000 of them): one process
#     against batch_floor on one core, with the system calls each makes a
#     page (where strace is), and on all cores, then on SMALL_JOBS threads
#     (fewer than a shared machine's cores), one flat folder of them against
#     the same pages spread over 8 folders (the kernel takes one folder's lock
#     for each file made in it);
#   - in each tree section, txtsieve -r -j 0 walking the tree itself beside
#     the list-fed contenders;
#   - with --peers, the other converters people use (html2text, lynx, w3m, all
#     Debian packages), as the table of before, and how many times the layout
#     is faster than the fastest of them, beside how many times batch_floor
#     (the same file work with a stdio byte copy in place of the conversion) is.
# The contenders of a section take turns, run after run, with the outputs of
# the run before removed untimed; each time is the median and the range over
# the runs. Single-process runs are pinned to one core where taskset works.
#
#   bench/compare.sh [-n RUNS] [--trees] [--rust] [--small] [--peers] [--peers-only] [--install] [WORK_DIR]
#   make compare                      # the same, with the defaults
#
# --trees times the trees only, --rust the Rust tree only, --small the small pages only, --peers-only the peers only; --install installs the peers with apt first. Settings, from the environment:
#   TXTSIEVE   the binary to time             (build/release/txtsieve)
#   CORE       the core for pinned runs        (0)
#   LIMIT      seconds before a run is cut     (300)
#   SMALL_JOBS threads for the small pages' second pair (4)
#   TREE_JOBS  txtsieve's -j in the tree sections (0: one thread a core)
#   PAGES, LARGE_MB: the corpus, see corpus.sh
set -euo pipefail

runs=${RUNS:-5}
peers=0
install=0
trees_only=0
small_only=0
rust_only=0
peers_only=0
while [ $# -gt 0 ]; do
    case $1 in
        -n) runs=$2; shift 2 ;;
        --peers) peers=1; shift ;;
        --trees) trees_only=1; shift ;;
        --small) trees_only=1; small_only=1; shift ;;
        --rust) trees_only=1; rust_only=1; shift ;;
        --peers-only) peers=1; peers_only=1; shift ;;
        --install) install=1; shift ;;
        -*) echo "usage: $0 [-n RUNS] [--trees] [--rust] [--small] [--peers] [--peers-only] [--install] [WORK_DIR]" >&2; exit 2 ;;
        *) break ;;
    esac
done
[ $# -le 1 ] || { echo "usage: $0 [-n RUNS] [--trees] [--rust] [--small] [--peers] [--peers-only] [--install] [WORK_DIR]" >&2; exit 2; }
RUNS=$runs
# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
bench_setup "${1:-$(dirname "$0")/../build/compare}"
"$here/bench/corpus.sh" "$work"

if [ $install = 1 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq html2text lynx w3m python3-html2text parallel >/dev/null
fi
command -v parallel >/dev/null || {
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq parallel >/dev/null
}

cd "$work"
echo large.htm > large.list
large_bytes=$(stat -c %s large.htm)
folder_pages=$(wc -l < folder.list)
folder_bytes=$(cat folder/*.htm | wc -c)
cat large.htm folder/*.htm > /dev/null  # into the page cache

clean_large() { rm -f large.htm.txt large.htm.url large.out; }
clean_folder() { rm -f folder/*.txt folder/*.url folder/*.out; }
clean_tree() { find tree -type f \( -name '*.txt' -o -name '*.url' \) -delete; }

echo "txtsieve: $txtsieve"
where=${pin:+core $core}
echo "$cores cores; single-process runs on ${where:-any core}; $runs runs, contenders alternating."
echo "Ratio: the floor's time divided by txtsieve's, run by run (above 1: txtsieve is faster)."

if [ $trees_only = 0 ] && [ $peers_only = 0 ]; then
echo
echo "## One page of $large_bytes bytes (real pages end to end)"
echo
for ((r = 0; r < runs; r++)); do
    measure txtsieve . large.list clean_large $pin "$txtsieve"
    measure copy_floor . /dev/null clean_large $pin "$bin/copy_floor" large.htm large.out
done
header
row txtsieve "$large_bytes"
row copy_floor "$large_bytes"
read -r m lo hi <<< "$(paired copy_floor txtsieve)"
echo
echo "copy_floor / txtsieve: median $m, range $lo-$hi"

echo
times=() peak=()
echo "## A folder of $folder_pages pages, $folder_bytes bytes, in one process"
echo
layout="txtsieve -j 1 (the layout)"
for ((r = 0; r < runs; r++)); do
    measure txtsieve folder ../folder.list clean_folder $pin "$txtsieve"
    measure "$layout" folder ../folder.list clean_folder $pin "$txtsieve" -j 1
    measure batch_floor folder ../folder.list clean_folder $pin "$bin/batch_floor"
done
header
row txtsieve "$folder_bytes"
row "$layout" "$folder_bytes"
row batch_floor "$folder_bytes"
read -r m lo hi <<< "$(paired batch_floor txtsieve)"
echo
echo "batch_floor / txtsieve: median $m, range $lo-$hi"
read -r m lo hi <<< "$(paired batch_floor "$layout")"
echo "batch_floor / $layout: median $m, range $lo-$hi"

echo
echo "## The library: the same $folder_pages pages held in memory, one stream reused, flags 0, one core"
echo
# Built against the release tree's static library, beside the binary timed.
lib_dir=$(dirname "$txtsieve")
if [ -f "$lib_dir/libtxtsieve.a" ] && cc -std=c11 -O2 -I"$here/include" -o "$bin/stream_pages" \
        "$here/bench/stream_pages.c" "$lib_dir/libtxtsieve.a" -lstdc++ -lm $(pkg-config --libs liburiparser libunibreak 2>/dev/null); then
    rates=()
    for ((r = 0; r < runs; r++)); do
        rates+=("$(cd folder && $pin "$bin/stream_pages" 5 < ../folder.list | sed -n 's/.*: \([0-9.]*\) MB\/s.*/\1/p')")
    done
    read -r m lo hi <<< "$(stats "${rates[@]}")"
    echo "MB/s of page bytes, the best of 5 passes over the pages in each run: median $m, range $lo-$hi"
else
    echo "(left out: no $lib_dir/libtxtsieve.a to build bench/stream_pages.c against)"
fi
fi

# tree_section LIST TITLE [FOLDER]: the pages LIST names on all cores,
# txtsieve -j 0 against GNU parallel and xargs -P over one slice of the list
# per core, with one txtsieve process over the whole list for scale; with
# FOLDER (which holds those pages and no others), txtsieve -r -j 0 on it too.
tree_section() {
    local list=$1 title=$2 tree=${3:-} pages bytes folders label m lo hi
    pages=$(wc -l < "$list")
    bytes=$(xargs -d '\n' cat < "$list" | wc -c)
    folders=$(xargs -d '\n' -n 1000 dirname < "$list" | sort -u | wc -l)
    echo
    times=() peak=()
    echo "## $title: $pages pages, $bytes bytes, $folders folders, on all $cores cores"
    echo
    echo "Folders with the most pages: $(xargs -d '\n' -n 1000 dirname < "$list" | sort | uniq -c | sort -rn | head -n 4 | awk '{ printf "%s%s", sep, $1; sep = ", " }')."
    echo
    rm -rf slices && mkdir slices && split -n "r/$cores" "$list" slices/s
    for ((r = 0; r < runs; r++)); do
        measure "$one" . "$list" clean_tree "$txtsieve"
        # --classic: the old rules, as the old console that the others run has them.
        [ $has_jobs = 1 ] && measure "$jobs" . "$list" clean_tree "$txtsieve" --classic -j "$tree_jobs"
        [ -n "$tree" ] && [ $has_tree = 1 ] && measure "$walk" . /dev/null clean_tree "$txtsieve" --classic -r -j "$tree_jobs" "$tree"
        measure "$par" . "$list" clean_tree parallel --will-cite --pipe -N 2000 "$txtsieve"
        measure "$xar" . /dev/null clean_tree bash -c \
            'printf "%s\n" slices/s* | xargs -P "$1" -n 1 sh -c "exec \"\$0\" < \"\$1\"" "$2"' - "$cores" "$txtsieve"
    done
    header
    row "$one" "$bytes"
    [ $has_jobs = 1 ] && row "$jobs" "$bytes"
    [ -n "$tree" ] && [ $has_tree = 1 ] && row "$walk" "$bytes"
    row "$par" "$bytes"
    row "$xar" "$bytes"
    echo
    [ $has_jobs = 1 ] || echo "(txtsieve -j left out: this binary's --help does not offer it.)"
    for label in "$jobs" "$walk" "$par" "$xar"; do
        [ -n "${times[$label]:-}" ] || continue
        read -r m lo hi <<< "$(paired "$one" "$label")"
        echo "speed-up of $label over one process: median $m, range $lo-$hi"
    done
    if [ $has_jobs = 1 ]; then
        for label in "$par" "$xar"; do
            read -r m lo hi <<< "$(paired "$label" "$jobs")"
            echo "$label / $jobs, run by run: median $m, range $lo-$hi"
        done
    fi
    if [ -n "${times[$walk]:-}" ]; then
        read -r m lo hi <<< "$(paired "$xar" "$walk")"
        echo "$xar / $walk, run by run: median $m, range $lo-$hi"
    fi
    rm -rf slices
    clean_tree
}

# small_section: the tree's pages under 6 KB (10,000 at most), linked flat
# into small/flat and round-robin into the 8 folders of small/eight, so that
# the list alternates between folders.
small_section() {
    local n=0 name pages bytes m lo hi
    rm -rf small && mkdir -p small/flat small/eight/{0,1,2,3,4,5,6,7}
    : > small/flat.list
    : > small/eight.list
    # Hard links: the same bytes, and the same page cache, in both layouts.
    while IFS= read -r f; do
        printf -v name 'p%05d.html' $n
        ln "$f" "small/flat/$name"
        ln "$f" "small/eight/$((n % 8))/$name"
        echo "$name" >> small/flat.list
        echo "$((n % 8))/$name" >> small/eight.list
        n=$((n + 1))
    done < <(xargs -d '\n' stat -c '%s %n' < tree.list | awk '$1 < 6144 && n < 10000 { print $2; n++ }')
    pages=$(wc -l < small/flat.list)
    bytes=$(cat small/flat/*.html | wc -c)
    clean_small() { rm -rf small/flat/*.txt small/flat/*.url small/eight/*/*.txt small/eight/*/*.url; }
    echo
    times=() peak=()
    echo "## $pages small pages (under 6 KB), $bytes bytes"
    echo
    local j=${SMALL_JOBS:-4}
    for ((r = 0; r < runs; r++)); do
        measure "small: txtsieve -j 1" small/flat ../flat.list clean_small $pin "$txtsieve" --classic -j 1
        measure "small: batch_floor" small/flat ../flat.list clean_small $pin "$bin/batch_floor"
        measure "flat folder: -j 0" small/flat ../flat.list clean_small "$txtsieve" --classic -j 0
        measure "8 folders: -j 0" small/eight ../eight.list clean_small "$txtsieve" --classic -j 0
        measure "flat folder: -j $j" small/flat ../flat.list clean_small "$txtsieve" --classic -j "$j"
        measure "8 folders: -j $j" small/eight ../eight.list clean_small "$txtsieve" --classic -j "$j"
    done
    header
    for label in "small: txtsieve -j 1" "small: batch_floor" "flat folder: -j 0" "8 folders: -j 0" \
            "flat folder: -j $j" "8 folders: -j $j"; do
        row "$label" "$bytes"
    done
    echo
    read -r m lo hi <<< "$(paired "small: txtsieve -j 1" "small: batch_floor")"
    echo "txtsieve -j 1 / batch_floor: median $m, range $lo-$hi"
    read -r m lo hi <<< "$(paired "8 folders: -j 0" "flat folder: -j 0")"
    echo "speed of the flat folder over that of 8 folders, -j 0: median $m, range $lo-$hi"
    read -r m lo hi <<< "$(paired "8 folders: -j $j" "flat folder: -j $j")"
    echo "speed of the flat folder over that of 8 folders, -j $j: median $m, range $lo-$hi"
    # Untimed: what each asks of the kernel a page, by strace's count.
    if command -v strace > /dev/null; then
        local who
        for who in txtsieve batch_floor; do
            clean_small
            if [ $who = txtsieve ]; then set -- "$txtsieve" --classic -j 1; else set -- "$bin/batch_floor"; fi
            (cd small/flat && strace -f -c -o "$work/strace.$who" "$@" < ../flat.list > /dev/null 2>&1) || true
            awk -v n="$pages" -v who=$who '$1 ~ /^[0-9.]+$/ && $NF != "total" { calls += $4 }
                END { printf "system calls a page, %s: %.1f\n", who, calls / n }' \
                "$work/strace.$who"
        done
    fi
    clean_small
}

has_jobs=0 has_tree=0
help=$("$txtsieve" --help < /dev/null 2>&1 || true)
[[ $help == *-j* ]] && has_jobs=1
[[ $help == *--recursive* ]] && has_tree=1
tree_jobs=${TREE_JOBS:-0}
walk="txtsieve --classic -r -j $tree_jobs FOLDER"
one="txtsieve, one process"
jobs="txtsieve --classic -j $tree_jobs"
par="parallel --pipe -N 2000 txtsieve"
xar="xargs -P $cores, $cores slices"
if [ $peers_only = 0 ] && [ $small_only = 0 ]; then
[ $rust_only = 1 ] || tree_section tree.list "A tree (Rust and Java documentation)" tree
# Debian's rust-doc alone: a few large folders (the architecture intrinsics)
# hold half of the pages, where workers crowd onto one folder's lock.
grep '^tree/rust/' tree.list > rust.list
tree_section rust.list "The Rust documentation alone" tree/rust
fi
[ $peers_only = 0 ] && [ $rust_only = 0 ] && small_section

[ $peers = 1 ] || exit 0

echo
times=() peak=()
echo "## Peers: the folder and the large page, one core"
echo
echo "The others take one file a run, so they run once per page; txtsieve converts"
echo "the whole list in one process. Ratio: the tool's time divided by the layout's."
echo
declare -A folder_cmd large_cmd
tools=()
add() { tools+=("$1"); folder_cmd[$1]=$2; large_cmd[$1]=$3; }
add "txtsieve (layout)" '"$T" -j 1 < ../folder.list' 'echo large.htm | "$T" -j 1'
add "txtsieve (old console)" '"$T" < ../folder.list' 'echo large.htm | "$T"'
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
add "getc/putc copy (floor)" 'for f in *.htm; do "$B"/copy_floor "$f" "$f.out"; done' '"$B"/copy_floor large.htm large.out'
# The file work of txtsieve's own run with a stdio byte copy in place of the
# conversion: every page read and copied, its two outputs created, in one
# process. Of the peers' time it leaves about what a converter may spend.
add "batch_floor, one process" '"$B"/batch_floor < ../folder.list' 'echo large.htm | "$B"/batch_floor'
export T=$txtsieve B=$bin
clean_both() { clean_large; clean_folder; }
for ((r = 0; r < runs; r++)); do
    for tool in "${tools[@]}"; do
        measure "folder: $tool" folder /dev/null clean_both $pin bash -c "${folder_cmd[$tool]}"
        measure "large: $tool" . /dev/null clean_both $pin bash -c "${large_cmd[$tool]}"
    done
done
ratio() { [ "$1" = - ] || [ "$2" = - ] && echo - || awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
median() { stats $1 | cut -d' ' -f1; }
printf '| %-24s | %11s | %6s | %11s | %6s | %8s |\n' tool "folder MB/s" ratio "large MB/s" ratio "peak MiB"
printf '|%s|%s|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..26})" "-------------" "--------" "-------------" "--------" "----------"
base_f=$(median "${times[folder: txtsieve (layout)]}")
base_l=$(median "${times[large: txtsieve (layout)]}")
for tool in "${tools[@]}"; do
    f=$(median "${times[folder: $tool]}")
    l=$(median "${times[large: $tool]}")
    printf '| %-24s | %11s | %6s | %11s | %6s | %8s |\n' "$tool" \
        "$(rate "$folder_bytes" "$f")" "$(ratio "$f" "$base_f")" \
        "$(rate "$large_bytes" "$l")" "$(ratio "$l" "$base_l")" "$(mib "large: $tool")"
done
clean_both

# The fastest peer on the folder, run by run: its time over the layout's.
echo
fastest=""
for tool in html2text "lynx -dump" "w3m -dump"; do
    [ -n "${times[folder: $tool]:-}" ] || continue
    read -r m lo hi <<< "$(paired "folder: $tool" "folder: txtsieve (layout)")"
    echo "folder, $tool / txtsieve (layout): median $m, range $lo-$hi"
    if [ -z "$fastest" ] || awk -v a="$m" -v b="$fastest" 'BEGIN { exit !(a < b) }'; then fastest=$m; fastest_tool=$tool; fi
done
[ -z "$fastest" ] || echo "the fastest of them, $fastest_tool, takes $fastest times the layout's time"
if [ -n "$fastest" ]; then
    read -r m lo hi <<< "$(paired "folder: $fastest_tool" "folder: batch_floor, one process")"
    echo "folder, $fastest_tool / batch_floor, one process: median $m, range $lo-$hi"
fi
