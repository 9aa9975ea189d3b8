#!/usr/bin/env bash
# txtsieve --warc against zcat of the same WARC.gz (the floor of reading it),
# on real pages: the corpus of corpus.sh written as crawl archives are, one
# gzip member per record, by examples/make_warc.py:
#   WORK_DIR/warc/folder.warc.gz     the folder's 3000 pages, one file
#   WORK_DIR/warc/tree-NN.warc.gz    the tree's 42,000 pages in 30 files, dealt
#                                    out in turn so that the files weigh alike
# Then, taking turns run after run (outputs of the run before removed untimed):
#   - one file on one core: zcat > /dev/null, txtsieve --warc (the layout) and
#     txtsieve --warc --classic; then txtsieve --warc -j 0 on all cores, its
#     records converted on other threads while one thread reads the file;
#   - the 30 files: txtsieve --warc -j 1 and -j 0.
# Each time is the median and the range over the runs.
#
#   bench/warc.sh [-n RUNS] [WORK_DIR]      (build/compare by default)
set -euo pipefail

runs=${RUNS:-5}
if [ "${1:-}" = -n ]; then runs=$2; shift 2; fi
RUNS=$runs
# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
bench_setup "${1:-$(dirname "$0")/../build/compare}"
"$here/bench/corpus.sh" "$work"

cd "$work"
mkdir -p warc
if [ ! -s warc/folder.warc.gz ] || [ ! -s warc/tree-29.warc.gz ] || [ "$here/examples/make_warc.py" -nt warc/folder.warc.gz ]; then
    echo "writing the WARC files" >&2
    (cd folder && python3 "$here/examples/make_warc.py" --gzip --base http://docs.example/ -o ../warc/folder.warc.gz --list ../folder.list)
    rm -f warc/tree-*.warc.gz warc/tree-*.list
    split -n r/30 -d tree.list warc/tree-
    for part in warc/tree-[0-9][0-9]; do
        python3 "$here/examples/make_warc.py" --gzip --base http://docs.example/ -o "$part.warc.gz" --list "$part" &
    done
    wait
    rm -f warc/tree-[0-9][0-9]
fi
files=(warc/tree-*.warc.gz)
folder_in=$(stat -c %s warc/folder.warc.gz)
folder_out=$(zcat warc/folder.warc.gz | wc -c)
tree_in=$(cat "${files[@]}" | wc -c)
cat warc/*.warc.gz > /dev/null

clean() { rm -rf "$work/warc-out"; mkdir -p "$work/warc-out"; }
for ((r = 0; r < runs; r++)); do
    measure zcat "$work" /dev/null clean $pin zcat warc/folder.warc.gz
    measure warc "$work" /dev/null clean $pin "$txtsieve" --warc -o warc-out warc/folder.warc.gz
    measure classic "$work" /dev/null clean $pin "$txtsieve" --warc --classic -o warc-out warc/folder.warc.gz
    measure "one j 0" "$work" /dev/null clean "$txtsieve" --warc -j 0 -o warc-out warc/folder.warc.gz
    measure "j 1" "$work" /dev/null clean "$txtsieve" --warc -j 1 -o warc-out "${files[@]}"
    measure "j 0" "$work" /dev/null clean "$txtsieve" --warc -j 0 -o warc-out "${files[@]}"
done

row() { # LABEL BYTES
    read -r m lo hi <<< "$(stats ${times[$1]})"
    printf '  %-34s %7s s  (%s-%s)  %7s MB/s  peak %6d KiB\n' "$2" "$m" "$lo" "$hi" \
        "$(awk -v b="$3" -v s="$m" 'BEGIN { printf "%.1f", b / s / 1e6 }')" "${peak[$1]}"
}
echo "one file: warc/folder.warc.gz, $((folder_in / 1000000)) MB ($((folder_out / 1000000)) MB unpacked), $runs runs, one core"
row zcat "zcat > /dev/null" "$folder_in"
row warc "txtsieve --warc" "$folder_in"
row classic "txtsieve --warc --classic" "$folder_in"
read -r m lo hi <<< "$(paired zcat warc)"
echo "  speed of txtsieve --warc / zcat: $m ($lo-$hi)"
read -r m lo hi <<< "$(paired zcat classic)"
echo "  speed of txtsieve --warc --classic / zcat: $m ($lo-$hi)"
row "one j 0" "txtsieve --warc -j 0 (all cores)" "$folder_in"
read -r m lo hi <<< "$(paired warc "one j 0")"
echo "  -j 0 on the one file against one core: $m times as fast ($lo-$hi)"
echo "${#files[@]} files: $((tree_in / 1000000)) MB, $cores cores"
row "j 1" "txtsieve --warc -j 1" "$tree_in"
row "j 0" "txtsieve --warc -j 0" "$tree_in"
read -r m lo hi <<< "$(paired "j 1" "j 0")"
echo "  -j 0 against -j 1: $m times as fast ($lo-$hi)"
