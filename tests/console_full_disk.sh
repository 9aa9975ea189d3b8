#!/bin/bash
# The old console's final states on a full disk, for one or more builds side
# by side: for each size, a fresh disk of that size gets the same few pages
# and the same names list, each build runs on one of its own, and what is
# left is recorded: every file's name, size and hash, the console's bytes
# and the status. A line per size says whether each build's state is the
# first's.
#
#   tests/console_full_disk.sh [-l] [-s SHIM] [-k FIRST:LAST:STEP] [-o DIR] LABEL=BINARY...
#
# The disks are tmpfs mounts (root only), sizes in KiB, 68:160:4 by default.
# With -s SHIM, the full disk shim the tests build
# (build/test/libtxtsieve_full_disk_shim.so) gives a plain folder a disk of
# that many bytes instead, without root: sizes in bytes, 55900:111000:199 by
# default. With -l the third page is large (text and links past the buffers
# and the converter's pieces, so that both go out while the page is read):
# 348:696:12, or 324000:645000:1201 bytes. The whole states are kept in DIR
# (build/full_disk by default), one file per size and build, for diff.
# Status 1 when any build's state differs from the first's.
set -euo pipefail

sizes=
paragraphs=400
shim=
out=$(dirname "$0")/../build/full_disk
while getopts ls:k:o: opt; do
    case $opt in
        s) shim=$(realpath "$OPTARG") ;;
        l) paragraphs=3000 ;;
        k) sizes=$OPTARG ;;
        o) out=$OPTARG ;;
        *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
if [ -z "$sizes" ]; then
    if [ -n "$shim" ]; then
        [ "$paragraphs" = 400 ] && sizes=55900:111000:199 || sizes=324000:645000:1201
    else
        [ "$paragraphs" = 400 ] && sizes=68:160:4 || sizes=348:696:12
    fi
fi
[ $# -ge 1 ] || { echo "usage: $0 [-l] [-s SHIM] [-k FIRST:LAST:STEP] [-o DIR] LABEL=BINARY..." >&2; exit 2; }
[ -n "$shim" ] || [ "$(id -u)" = 0 ] || { echo "$0: mounting needs root (or -s SHIM)" >&2; exit 2; }
IFS=: read -r first last step <<<"$sizes"

mkdir -p "$out"
out=$(cd "$out" && pwd)
pages=$out/pages
mnt=$out/mnt
mkdir -p "$pages" "$mnt"
trap '[ -z "$shim" ] && mountpoint -q "$mnt" && umount "$mnt"' EXIT

# Two small pages, then one whose outputs are the disk's size (24 KB of
# text, 15 KB of links; with -l 190 KB and 125 KB), then a small one
# again, and a page of links alone.
make_pages() {
    printf '<title>One</title><p>First page, <a href="http://a.example/1">a link</a>.\n' >"$pages/p1.htm"
    printf '<h1>Two</h1><ul><li>caf\xe9 &amp; cr\xe8me<li><a href=two.htm>two</a></ul>\n' >"$pages/p2.htm"
    {
        printf '<html><head><title>Three</title></head><body>\n'
        for i in $(seq 1 "$paragraphs"); do
            printf '<p>Paragraph %d of the third page, with <a href="http://three.example/p/%d">link %d</a> and text.\n' "$i" "$i" "$i"
        done
        printf '</body></html>\n'
    } >"$pages/p3.htm"
    printf '<p>Four: <a href="/four">four</a>\n' >"$pages/p4.htm"
    {
        for i in $(seq 1 300); do printf '<a href="http://links.example/only/%05d.html">.</a>' "$i"; done
        printf '\n'
    } >"$pages/p5.htm"
    printf 'p1.htm\np2.htm\np3.htm\np4.htm\np5.htm\n' >"$pages/names"
}

# A fresh disk of $1 (KiB, or bytes with the shim) holding the pages; false
# when they do not fit.
make_disk() {
    if [ -n "$shim" ]; then
        rm -rf "$mnt" && mkdir "$mnt" && cp "$pages"/*.htm "$mnt"/
        [ "$(cat "$pages"/*.htm | wc -c)" -le "$1" ]
    else
        mount -t tmpfs -o "size=${1}k,mode=0755" tmpfs "$mnt"
        cp "$pages"/*.htm "$mnt"/ 2>/dev/null || { umount "$mnt"; return 1; }
    fi
}

# One build's final state on a fresh disk of $1.
state_of() {
    local size=$1 binary=$2 status=0
    make_disk "$size" || { echo "pages do not fit"; return; }
    (
        cd "$mnt"
        [ -z "$shim" ] || export LD_PRELOAD="$shim" TXTSIEVE_SHIM_DISK="$mnt $size"
        LC_ALL=C "$binary" <"$pages/names" >"$out/console" 2>"$out/errors"
    ) || status=$?
    echo "status $status"
    printf 'last %s\n' "$(tail -n 1 "$out/console" | tr -d '\r')"
    printf 'console '; od -An -c "$out/console" | tr -s ' \n' ' '; echo
    printf 'errors '; od -An -c "$out/errors" | tr -s ' \n' ' '; echo
    (cd "$mnt" && for f in *; do
        [ -e "$f" ] || continue
        printf '%s %s %s\n' "$f" "$(stat -c %s "$f")" "$(sha256sum <"$f" | cut -c1-12)"
    done)
    [ -n "$shim" ] || umount "$mnt"
}

# A short summary of a state: the console's last line, and the outputs of
# the page it names that are left, with their sizes.
summary() {
    local file=$1 message outputs
    message=$(sed -n 's/^last //p' "$file")
    outputs=$(awk '$1 ~ /^p3\.htm\./ {printf "%s=%s ", substr($1, 8), $2}' "$file")
    printf '%s [%s%s]' "$(sed -n 's/^status //p' "$file")" "$message" "${outputs:+ p3:${outputs% }}"
}

make_pages
labels=()
binaries=()
for arg; do
    labels+=("${arg%%=*}")
    binaries+=("$(realpath "${arg#*=}")")
done

differs=0
printf '%-6s' "$([ -n "$shim" ] && echo bytes || echo KiB)"
for label in "${labels[@]}"; do printf ' | %-52s' "$label"; done
echo
for ((size = first; size <= last; size += step)); do
    printf '%-6s' "$size"
    for i in "${!binaries[@]}"; do
        state_of "$size" "${binaries[$i]}" >"$out/$size.${labels[$i]}"
        mark=""
        if [ "$i" -gt 0 ] && ! cmp -s "$out/$size.${labels[0]}" "$out/$size.${labels[$i]}"; then
            mark="DIFFERS "
            differs=1
        fi
        printf ' | %-52s' "$mark$(summary "$out/$size.${labels[$i]}")"
    done
    echo
done
exit $differs
