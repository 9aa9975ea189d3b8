#!/usr/bin/env bash
# Builds the corpus of real pages that compare.sh and pathological.sh time,
# from Debian's HTML documentation, as copies in WORK_DIR (so that the outputs
# written beside each page never land in /usr/share/doc):
#
#   WORK_DIR/folder/        PAGES pages, flat and numbered (p00000.htm ...): all
#                           of Python's manual, the rest picked evenly from the
#                           Rust and Java pages
#   WORK_DIR/folder.list    their names, relative to folder/
#   WORK_DIR/tree/          the Rust documentation and the Java API as installed,
#                           HTML files only: over 40,000 small pages in over a
#                           thousand folders
#   WORK_DIR/tree.list      their paths, relative to WORK_DIR
#   WORK_DIR/large.htm      LARGE_MB MB of all these pages end to end, in a
#                           fixed shuffled order, cut at the size
#
#   bench/corpus.sh WORK_DIR
#
# Installs rust-doc, openjdk-17-doc and python3-doc (Debian 12) with apt-get
# when they are missing. A second call with the same settings keeps what is
# there. Settings, from the environment:
#   PAGES      pages in the folder           (3000)
#   LARGE_MB   size of the large page, MB    (100)
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 WORK_DIR" >&2; exit 2; }
pages=${PAGES:-3000}
large_mb=${LARGE_MB:-100}
mkdir -p "$1"
work=$(cd "$1" && pwd)
settings="pages=$pages large_mb=$large_mb"
if [ "$(cat "$work/.corpus" 2>/dev/null)" = "$settings" ]; then
    exit 0
fi

packages=(rust-doc openjdk-17-doc python3-doc)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f '${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing ${missing[*]}" >&2
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

rust=/usr/share/doc/rust-doc/html
java=$(realpath /usr/share/doc/openjdk-17-doc/api)
python=$(ls -d /usr/share/doc/python3.*/html | sort -V | tail -n 1)
for d in "$rust" "$java" "$python"; do
    [ -d "$d" ] || { echo "$0: $d is missing" >&2; exit 1; }
done

rm -rf "$work/folder" "$work/tree" "$work/.corpus"
mkdir -p "$work/folder" "$work/tree/rust" "$work/tree/java"

# Copies the HTML files under $1 into $2, keeping the folders.
copy_tree() {
    (cd "$1" && find . -type f -name '*.html' | sort) > "$work/tree.part"
    tar -C "$1" -cf - -T "$work/tree.part" | tar -C "$2" -xf -
}
copy_tree "$rust" "$work/tree/rust"
copy_tree "$java" "$work/tree/java"
(cd "$work" && find tree -type f -name '*.html' | sort) > "$work/tree.list"
rm -f "$work/tree.part"

# The folder: Python's manual is prose, so all of it; the API pages fill the
# rest, every k-th one so that both languages and every part are in.
find "$python" -type f -name '*.html' -size -1000k | sort > "$work/folder.sources"
have=$(wc -l < "$work/folder.sources")
want=$((pages > have ? pages - have : 0))
if [ "$want" -gt 0 ]; then
    total=$(wc -l < "$work/tree.list")
    awk -v k="$total" -v n="$want" -v root="$work/" \
        'int((NR - 1) * n / k) != int(NR * n / k) { print root $0 }' "$work/tree.list" >> "$work/folder.sources"
fi
head -n "$pages" "$work/folder.sources" | awk '{ printf "%s\tp%05d.htm\n", $0, NR - 1 }' |
    while IFS=$'\t' read -r from to; do cp "$from" "$work/folder/$to"; done
(cd "$work/folder" && ls) > "$work/folder.list"
rm -f "$work/folder.sources"

# The large page: every page once at most, in an order fixed by a seeded
# shuffle, so that runs on other machines time the same bytes.
bytes=$((large_mb * 1000000))
(cd "$work" && find "$python" -type f -name '*.html' && cat tree.list) |
    shuf --random-source=<(yes txtsieve) > "$work/large.sources"
(cd "$work" && xargs -d '\n' cat < large.sources 2>/dev/null | head -c "$bytes" > large.htm) || true
rm -f "$work/large.sources"
[ "$(stat -c %s "$work/large.htm")" -eq "$bytes" ] || { echo "$0: the pages make less than $large_mb MB" >&2; exit 1; }

echo "$settings" > "$work/.corpus"
